// What the text visuals read of a material to find their fonts: a
// multi-material's sub-materials and a single material's first texture
// layer. Main thread.
#include "ui/text/str.h"

#include "render/model/mat.h"

namespace {

// Finds the texture a font is looked up by: from a text's material to one of its sub-materials,
// then to the texture of that one's first layer. A null material reads as the empty type, so it
// takes the path of a material that is not multi: it is handed back unchanged and gives texture
// -1.
uint32_t TypeOf(const GRO_tdst_Struct_* material) {
    return material != nullptr && material->i != nullptr ? GRO_ul_Struct_GetType(material) : GRO_Cul_Empty;
}

}  // namespace

int32_t STR_l_MaterialFontCount(GRO_tdst_Struct_* material) {
    if (material == nullptr) return 0;
    if (TypeOf(material) != GRO_Cul_MaterialMulti) return 1;
    const int32_t count = reinterpret_cast<const MAT_tdst_Multi_*>(material)->l_NumberOfSubMaterials;
    if (count <= 0) return 0;
    return count > static_cast<int32_t>(STR_Cul_MaxFonts) ? static_cast<int32_t>(STR_Cul_MaxFonts) : count;
}

GRO_tdst_Struct_* STR_pst_MaterialOfFont(GRO_tdst_Struct_* material, int32_t font) {
    if (TypeOf(material) != GRO_Cul_MaterialMulti) return material;
    const auto* multi = reinterpret_cast<const MAT_tdst_Multi_*>(material);
    if (multi->l_NumberOfSubMaterials <= 0 || multi->dpst_SubMaterial == nullptr) return nullptr;
    // A font number outside the list falls back to the first sub-material: with 3 sub-materials,
    // font 5 takes number 0.
    MAT_tdst_Material_* sub = multi->dpst_SubMaterial[font >= 0 && font < multi->l_NumberOfSubMaterials ? font : 0];
    return sub != nullptr ? &sub->st_Id : nullptr;
}

int32_t STR_l_MaterialTexture(GRO_tdst_Struct_* material) {
    if (TypeOf(material) != GRO_Cul_MaterialMultiTexture) return -1;
    const MAT_tdst_MTLevel_* layer = reinterpret_cast<const MAT_tdst_MultiTexture_*>(material)->pst_FirstLevel;
    // An end marker in first place means a material without layers, which gives -1 like a wrong
    // type.
    if (MAT_b_LayerEnd(layer)) return -1;
    return layer->s_TextureId;
}
