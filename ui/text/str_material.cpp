// What the text visuals read of a material to find their fonts: a
// multi-material's sub-materials and a single material's first texture
// layer. Only these first fields of the two records are read here:
//   multi-material (type 4): header, s32 sub-material count, pointer to the
//     array of sub-material pointers (entries may be null)
//   multi-texture material (type 5): header, u32 lighting colour, u32
//     constant colour, u32 second colour, f32 parameter, u32 flags, pointer
//     to the first layer, whose first word is its texture-list index (-1:
//     none)
// Main thread.
#include "ui/text/str.h"

namespace {

struct MultiHead {
    GRO_tdst_Struct_ st_Id;
    int32_t l_NbSubMaterials;
    GRO_tdst_Struct_** dpst_SubMaterial;
};

struct LayerHead {
    int32_t l_Texture;
};

struct MultiTextureHead {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_LightingColor;
    uint32_t ul_ConstantColor;
    uint32_t ul_SecondColor;
    float f_Parameter;
    uint32_t ul_Flags;
    LayerHead* pst_FirstLayer;
};

uint32_t TypeOf(const GRO_tdst_Struct_* material) {
    return material != nullptr && material->i != nullptr ? GRO_ul_Struct_GetType(material) : GRO_Cul_Empty;
}

}  // namespace

int32_t STR_l_MaterialFontCount(GRO_tdst_Struct_* material) {
    if (material == nullptr) return 0;
    if (TypeOf(material) != GRO_Cul_MaterialMulti) return 1;
    const int32_t count = reinterpret_cast<const MultiHead*>(material)->l_NbSubMaterials;
    if (count <= 0) return 0;
    return count > static_cast<int32_t>(STR_Cul_MaxFonts) ? static_cast<int32_t>(STR_Cul_MaxFonts) : count;
}

GRO_tdst_Struct_* STR_pst_MaterialOfFont(GRO_tdst_Struct_* material, int32_t font) {
    if (TypeOf(material) != GRO_Cul_MaterialMulti) return material;
    const auto* multi = reinterpret_cast<const MultiHead*>(material);
    if (multi->l_NbSubMaterials <= 0 || multi->dpst_SubMaterial == nullptr) return nullptr;
    return multi->dpst_SubMaterial[font >= 0 && font < multi->l_NbSubMaterials ? font : 0];
}

int32_t STR_l_MaterialTexture(GRO_tdst_Struct_* material) {
    if (TypeOf(material) != GRO_Cul_MaterialMultiTexture) return -1;
    const LayerHead* layer = reinterpret_cast<const MultiTextureHead*>(material)->pst_FirstLayer;
    // A chain's end is null or the value -1.
    if (layer == nullptr || reinterpret_cast<uintptr_t>(layer) == ~uintptr_t{0}) return -1;
    return layer->l_Texture;
}
