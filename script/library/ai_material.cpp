// The script dynamics, light and material functions (ai_material.h) over
// the dynamics record, the light record and the materials of the render
// model. Main thread.
#include "script/library/ai_material.h"

#include "engine/anim/ani.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"

namespace {

// Each function here follows its arguments down to one record and changes a few fields or bits of
// it, mostly doing nothing when a step of that lookup finds no record. The dynamics and light
// functions end at the object's own record. The material functions go through the object's visual
// or through MAT_ValidateSUBMAT_C, which also accepts a material key, and the layer functions go
// one step further, to a texture level. Some entry points pass the object through Redirected first
// and others take it as given. Materials are reference counted, and a visual holds one reference
// to the material it points to.
constexpr uint8_t kSkeletonCanal = 255;
// A sub-material argument with any of these bits set is read as a material key, so a plain index
// must stay below 0x01000000.
constexpr uint32_t kKeyTopByte = 0xFF000000u;
constexpr uint32_t kLocalAlphaShift = 11;
constexpr uint32_t kLocalAlphaMask = 0x1Fu << kLocalAlphaShift;
constexpr uint32_t kThresholdShift = 24;
constexpr uint32_t kThresholdMask = 0xFFu << kThresholdShift;
constexpr uint32_t kLastMode = 7;

// The identity flag, both pointers and the structure type are all checked before the cast, because
// the extended slot is typed only as a general render structure.
LIGHT_tdst_Light_* LightOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights) == 0) return nullptr;
    if (object->pst_Extended == nullptr || object->pst_Extended->pst_Light == nullptr) return nullptr;
    GRO_tdst_Struct_* light = object->pst_Extended->pst_Light;
    if (GRO_ul_Struct_GetType(light) != GRO_Cul_Light) return nullptr;
    return reinterpret_cast<LIGHT_tdst_Light_*>(light);
}

// An animated object's material lives on the skeleton object of canal 255.
OBJ_tdst_GameObject_* Redirected(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0) return object;
    // A null result needs no test here: VisualOf and MAT_ValidateSUBMAT_C, where the callers take
    // it, both accept a null object.
    return ANI_pst_GetObjectByAICanal(ANI_pst_GetReference(object), kSkeletonCanal);
}

GRO_tdst_Visu_* VisualOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0) return nullptr;
    return object->pst_Base != nullptr ? object->pst_Base->pst_Visu : nullptr;
}

// A material loaded under the key; null for a key not loaded, or loaded as
// anything but a material (a mesh comes by the same loader).
GRO_tdst_Struct_* ResidentMaterial(uint32_t key) {
    // This only searches among what is already loaded; it never starts a load.
    const uintptr_t address = LOA_ul_SearchAddressOfKind(key, &GEO_ul_Load_ObjectCallback);
    if (address == BAS_Cul_NotFound || address == 0) return nullptr;
    auto* material = reinterpret_cast<GRO_tdst_Struct_*>(address);
    const uint32_t type = MAT_ul_Type(material);
    return type == GRO_Cul_MaterialMulti || type == GRO_Cul_MaterialMultiTexture ? material : nullptr;
}

MAT_tdst_MTLevel_* Layer(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int subIndex) {
    GRO_tdst_Struct_* material = MAT_ValidateSUBMAT_C(object, subMaterial);
    if (material == nullptr) return nullptr;
    // The lookup's return value is ignored, so level must start as null: callers recognise a
    // missing layer by the pointer alone. The lookup takes the sub-index before the layer, the
    // reverse of this function's own order.
    MAT_tdst_MTLevel_* level = nullptr;
    (void)MAT_GetMtxLvlPtr(material, &level, static_cast<uint32_t>(subIndex), static_cast<uint32_t>(layer));
    return level;
}

// The old reference is released before the new one is taken, so callers must first rule out that
// both are the same material; otherwise its last reference could go before it is taken again. A
// null material leaves the visual without one.
void ReplaceMaterial(GRO_tdst_Visu_* visual, GRO_tdst_Struct_* material) {
    if (visual->pst_Material != nullptr) GRO_Release(visual->pst_Material);
    visual->pst_Material = material;
    if (material != nullptr) GRO_AddRef(material);
}

// The value as an unsigned integer; a value no integer holds (negative,
// too large, not a number) converts to 0 rather than wrapping unpredictably.
uint32_t FixedRotation(float value) {
    // The negated comparison also catches a value that is not a number, since every comparison
    // with it is false. The upper limit is 2 to the power 32, the first value that no longer fits.
    if (!(value >= 0.0f) || value >= 4294967296.0f) return 0;
    return static_cast<uint32_t>(value);
}

}  // namespace

GRO_tdst_Struct_* MAT_ValidateSUBMAT_C(OBJ_tdst_GameObject_* object, int32_t value) {
    // The object plays no part when a key is given, so it may be null. Negative values also take
    // this path: -1 has its top byte set.
    if ((static_cast<uint32_t>(value) & kKeyTopByte) != 0) return ResidentMaterial(static_cast<uint32_t>(value));
    GRO_tdst_Visu_* visual = VisualOf(object);
    if (visual == nullptr || visual->pst_Material == nullptr) return nullptr;
    GRO_tdst_Struct_* material = visual->pst_Material;
    // A material without sub-materials is returned whatever the value is.
    if (MAT_ul_Type(material) != GRO_Cul_MaterialMulti) return material;
    auto* multi = reinterpret_cast<MAT_tdst_Multi_*>(material);
    // The count test also keeps the modulo below from dividing by zero.
    if (multi->l_NumberOfSubMaterials <= 0 || multi->dpst_SubMaterial == nullptr) return nullptr;
    // With 3 sub-materials, a value of 5 selects index 2.
    int32_t index = value % multi->l_NumberOfSubMaterials;
    // A negative remainder would index before the array.
    if (index < 0) return nullptr;
    MAT_tdst_Material_* sub = multi->dpst_SubMaterial[index];
    return sub != nullptr ? &sub->st_Id : nullptr;
}

int AI_EvalFunc_DYNOn_C(OBJ_tdst_GameObject_* object) {
    DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object);
    if (dyna == nullptr) return 0;
    dyna->ul_DynFlags |= DYN_C_Flag_Computed;
    return 1;
}

int AI_EvalFunc_DYNOff_C(OBJ_tdst_GameObject_* object) {
    if (DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object)) dyna->ul_DynFlags &= ~DYN_C_Flag_Computed;
    return 1;
}

int AI_EvalFunc_DYNFlagsSet_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    if (object == nullptr) return -1;
    DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object);
    if (dyna == nullptr) return 0;
    const uint32_t old = dyna->ul_DynFlags;
    // Clearing comes before setting, so a bit named in both ends up set: old 0110, clear 0010 and
    // set 1010 give 1110.
    const uint32_t flags = (old & ~static_cast<uint32_t>(clear)) | static_cast<uint32_t>(set);
    // The flags are not written here directly; DYN_ChangeDynFlags receives the new and the old
    // word, and the inertia tensor is set after it.
    DYN_ChangeDynFlags(dyna, flags, old);
    DYN_SetInertiaTensor(object);
    return static_cast<int>(flags);
}

void AI_EvalFunc_LightSetColor_C(OBJ_tdst_GameObject_* object, int colour) {
    if (LIGHT_tdst_Light_* light = LightOf(object)) light->ul_Color = static_cast<uint32_t>(colour);
}

void AI_EvalFunc_LightSetNearFar_C(OBJ_tdst_GameObject_* object, float nearDistance, float farDistance) {
    LIGHT_tdst_Light_* light = LightOf(object);
    if (light == nullptr) return;
    const uint32_t type = light->ul_Flags & LIGHT_Cul_TypeMask;
    if (type != LIGHT_Cul_Omni && type != LIGHT_Cul_Spot && type != LIGHT_Cul_Fog) return;
    // Each distance is tested on its own, so passing -1 for one changes only the other.
    if (nearDistance >= 0.0f) light->f_Near = nearDistance;
    if (farDistance >= 0.0f) light->f_Far = farDistance;
}

void AI_EvalFunc_OBJ_DuplicateMaterial_C(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = VisualOf(Redirected(object));
    if (visual == nullptr || visual->pst_Material == nullptr) return;
    GRO_tdst_Struct_* copy = MAT_DuplicateMaterial(visual->pst_Material);
    // What is not a material comes back as itself: nothing was copied.
    if (copy == nullptr || copy == visual->pst_Material) return;
    // The visual gives up its reference to the old material and takes the copy without a further
    // GRO_AddRef, which ReplaceMaterial would have added.
    GRO_Release(visual->pst_Material);
    visual->pst_Material = copy;
}

void AI_EvalFunc_MATSetMat_C(OBJ_tdst_GameObject_* object, unsigned long key) {
    GRO_tdst_Visu_* visual = VisualOf(Redirected(object));
    if (visual == nullptr) return;
    GRO_tdst_Struct_* material = ResidentMaterial(static_cast<uint32_t>(key));
    // Setting the material already in place must stop here, as ReplaceMaterial requires two
    // different ones.
    if (material == nullptr || material == visual->pst_Material) return;
    ReplaceMaterial(visual, material);
}

void AI_EvalFunc_MATCopyMATFromGAO_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* source) {
    GRO_tdst_Visu_* visual = VisualOf(object);
    GRO_tdst_Visu_* from = source != nullptr && source->pst_Base != nullptr ? source->pst_Base->pst_Visu : nullptr;
    // A target without a material is left alone, but a source visual without one clears the
    // target's.
    if (visual == nullptr || visual->pst_Material == nullptr || from == nullptr) return;
    if (from->pst_Material == visual->pst_Material) return;
    ReplaceMaterial(visual, from->pst_Material);
}

void AI_EvalFunc_MATSetConstant_C(OBJ_tdst_GameObject_* object, int colour, int subMaterial) {
    if (object == nullptr) return;
    // The mark is set even when no material is found below.
    object->l_ConstantColorSet = 1;
    GRO_tdst_Struct_* material = MAT_ValidateSUBMAT_C(object, subMaterial);
    if (material == nullptr) return;
    uint32_t* constant = nullptr;
    MAT_GetColorPtr(material, &constant, 0, 1);
    // The colour is written into the material itself, so every visual that shares it changes too,
    // unless the object was first given its own copy by AI_EvalFunc_OBJ_DuplicateMaterial_C.
    if (constant != nullptr) *constant = static_cast<uint32_t>(colour);
}

void AI_EvalFunc_MATEnableMltxtLvl_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int enable) {
    AI_EvalFunc_MATEnableMltxtLvlMT_C(Redirected(object), subMaterial, layer, 0, enable);
}

void AI_EvalFunc_MATEnableMltxtLvlMT_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int subIndex,
                                       int enable) {
    MAT_tdst_MTLevel_* level = Layer(object, subMaterial, layer, subIndex);
    if (level == nullptr) return;
    if (enable != 0) {
        // The flag means off, so enabling the layer clears it.
        level->ul_LayerFlags &= ~MAT_Cul_LF_Off;
    } else {
        level->ul_LayerFlags |= MAT_Cul_LF_Off;
    }
}

void AI_EvalFunc_SetLocalAlpha_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int alpha) {
    MAT_tdst_MTLevel_* level = Layer(Redirected(object), subMaterial, layer, 0);
    if (level == nullptr) return;
    // Alpha wraps rather than being clamped: 33 keeps only its low five bits, which is 1, and is
    // stored as 0x0800.
    level->ul_Flags = (level->ul_Flags & ~kLocalAlphaMask) | ((static_cast<uint32_t>(alpha) & 0x1F) << kLocalAlphaShift);
}

void AI_EvalFunc_SetALPHATRESH_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int threshold) {
    MAT_tdst_MTLevel_* level = Layer(object, subMaterial, layer, subMaterial);
    if (level == nullptr) return;
    // The threshold shares this word with the rotation settings, so only the top byte is replaced.
    // A threshold of 300 is stored as 44.
    level->ul_MotionWord =
        (level->ul_MotionWord & ~kThresholdMask) | ((static_cast<uint32_t>(threshold) & 0xFF) << kThresholdShift);
}

void AI_EvalFunc_MAT_MT_MovementSet_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int mode,
                                      float value) {
    MAT_tdst_MTLevel_* level = Layer(object, subMaterial, layer, 0);
    // The unsigned comparison rejects negative modes as well, which leaves mode 7 as the only one
    // to reach the default case.
    if (level == nullptr || static_cast<uint32_t>(mode) > kLastMode) return;
    uint32_t* u = &level->ScaleSPeedPosU;
    uint32_t* v = &level->ScaleSPeedPosV;
    switch (mode) {
        case 0:
            MAT_SetScale(u, value);
            MAT_SetScale(v, MAT_GetScale(*v));
            break;
        case 1:
            MAT_SetScale(v, value);
            MAT_SetScale(u, MAT_GetScale(*u));
            break;
        case 2:
            // The position modes clear the axis's scroll flag and the speed modes 4 and 5 set it,
            // so the latest call decides whether the axis scrolls.
            level->ul_LayerFlags &= ~MAT_Cul_LF_ScrollU;
            MAT_SetPos(u, value);
            break;
        case 3:
            level->ul_LayerFlags &= ~MAT_Cul_LF_ScrollV;
            MAT_SetPos(v, value);
            break;
        case 4:
            level->ul_LayerFlags |= MAT_Cul_LF_ScrollU;
            MAT_SetSpeed(u, value);
            break;
        case 5:
            level->ul_LayerFlags |= MAT_Cul_LF_ScrollV;
            MAT_SetSpeed(v, value);
            break;
        case 6:
            level->ul_MotionWord &= ~MAT_Cul_MW_Rotate;
            // The rotation takes both the U and the V word, unlike the fixed rotation of mode 7,
            // which lives in the motion word.
            MAT_SetRotation(u, v, value);
            break;
        default:
            // The value loses its fraction, so 12.7 counts as 12, and whatever exceeds the speed
            // field is cut off by the mask.
            level->ul_MotionWord =
                (level->ul_MotionWord & ~MAT_Cul_MW_SpeedMask) | MAT_Cul_MW_Rotate | (FixedRotation(value) & MAT_Cul_MW_SpeedMask);
            break;
    }
}
