// The shadow modifier (mdf_shadow.h). The list and the picture drawing run
// at the display device's start of frame, before the world is drawn, and
// hold the device for themselves while they run. Main thread.
#include "engine/modifiers/mdf_shadow.h"

#include <cmath>
#include <new>

#include "engine/base/math/mth_rotation.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "platform/gx/gx.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_texture.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "render/model/soft.h"
#include "render/model/tex_list.h"

// Casts a shadow for each modified owner through a texture projector hung above it. Constructing
// an MDF_Shadow links it into a global list, and GAO_ModifierShadow_Apply_All walks that list
// calling Update. Update creates the projector on first need, aims it at the owner, works out the
// fade by camera distance and sizes the cone. Unless the picture is a fixed texture, RefreshShadow
// then draws the owner in one flat colour into the shadow's own texture. All shadows share the
// material used for that drawing, so its colour is set again before each one.
const MATH_tdst_Vector_ MDF_gst_ShadowLookAt = {0.0f, 0.0f, -8.0f};
MAT_tdst_MultiTexture_ SDW_gst_ShadowMaterial{};
int MDF_Shadow::b_IsRendering = 0;

namespace {

// Head of the list of live shadows, newest first; constructors add to it and destructors unlink
// from it.
MDF_Shadow* s_firstShadow = nullptr;

constexpr uint32_t kVersionMask = 0x7FFFFFFFu;
constexpr uint32_t kNewRecordVersion = 4;
constexpr uint32_t kProjectorIdentity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
constexpr uint32_t kProjectorStatus = 0x10000 | 0x40000;
constexpr uint32_t kProjectorReady = 0x400000;
constexpr uint32_t kOwnerDrawn = 0x40000;
constexpr uint32_t kProjectionSource = 0x8000;   // bits 13..15 = 0b100
constexpr uint32_t kMultiplyBlending = 7u << 16;
constexpr float kHeightAbove = 8.0f;
constexpr float kFarMargin = 5.0f;
constexpr float kRadiansToDegrees = 57.295826f;
// pi / 360 turns a full angle in degrees into half of it in radians: 90 becomes 0.785, whose
// tangent is 1.
constexpr float kHalfDegreeToRadians = 0.0087266462f;

// Both 0 and all ones stand for no texture; SetTexture then stores index -1, which makes
// CreateMaterial ask for a render target.
bool ValidKey(uint32_t key) { return key != 0 && key != 0xFFFFFFFFu; }

// data must point to an MDF_Modifier or be null. Its type is checked before the downcast, and a
// source of another kind gives a shadow with default settings. A failed allocation returns null.
MDF_Modifier* CreateShadow(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_Shadow* source =
        from != nullptr && from->i_Type == MDF_C_Modifier_Shadow ? static_cast<const MDF_Shadow*>(from) : nullptr;
    return new (std::nothrow) MDF_Shadow(owner, source);
}

// The first bone of an animated object's skeleton.
OBJ_tdst_GameObject_* RootBone(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_GameObjectAnim == nullptr)
        return nullptr;
    TAB_tdst_PFtable_* skeleton = object->pst_Base->pst_GameObjectAnim->pst_Skeleton;
    // A table whose start equals its next free element is empty, so there is no first entry to
    // read.
    if (skeleton == nullptr || skeleton->p_Table == nullptr || skeleton->p_Table == skeleton->p_NextElem) return nullptr;
    void* first = skeleton->p_Table->p_Pointer;
    return TAB_b_IsAHole(first) ? nullptr : static_cast<OBJ_tdst_GameObject_*>(first);
}

float Distance(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &a, &b);
    return MATH_f_NormVector(&d);
}

}  // namespace

// Copies the settings but not the projector, material or render texture, which belong to the
// source and are freed by its destructor; the copy builds its own in Update.
MDF_Shadow::MDF_Shadow(OBJ_tdst_GameObject_* owner, const MDF_Shadow* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Shadow;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from != nullptr) {
        st_Offset = from->st_Offset;
        ul_TextureKey = from->ul_TextureKey;
        i_TextureIndex = from->i_TextureIndex;
        // Two modifiers now hold the same index, so the copy takes its own reference; Load drops
        // one when it replaces the index.
        if (i_TextureIndex >= 0) TEX_List_AddRefTexture(static_cast<int16_t>(i_TextureIndex));
        ul_ShadowFlags = from->ul_ShadowFlags;
        ul_Colour = from->ul_Colour;
        f_Far = from->f_Far;
        f_Near = from->f_Near;
    }
    pst_NextShadow = s_firstShadow;
    s_firstShadow = this;
}

// The projector leaves its world and the visibility system before it is removed, since both calls
// need the live object. Unlinking keeps the next list walk from reaching freed memory. The final
// release gives back the reference taken in CreateMaterial.
MDF_Shadow::~MDF_Shadow() {
    if (p_ShadowTexture != nullptr && GDInterface::GetCurrent() != nullptr)
        GDInterface::GetCurrent()->FreeCustomTexture(p_ShadowTexture);
    if (pst_Projector != nullptr) {
        WOR_tdst_World_* world = pst_Projector->pst_World;
        if (world != nullptr) WOR_World_DetachObject(world, pst_Projector);
        if (WOR_g_Services.Visibility_RemoveObject != nullptr) WOR_g_Services.Visibility_RemoveObject(pst_Projector);
        OBJ_GameObject_Remove(pst_Projector, 0);
        pst_Projector = nullptr;
    }
    GAO_ModifierShadow_RemoveFromSDWList(this);
    if (pst_Material != nullptr) GRO_Release(&pst_Material->st_Id);
}

// Overwrites the index without dropping the reference held for the old one, so the caller must
// release it first, as Load does.
void MDF_Shadow::SetTexture(uint32_t key) {
    ul_TextureKey = key;
    i_TextureIndex = ValidKey(key) ? MDF_w_AddRefTextureByKey(key) : -1;
}

// Reads everything into locals first; a short record returns available + 1 and changes nothing.
// Version 4 and later carry the far and near distances, while older records leave both at their
// present values. The top bit of the version word is masked off before any comparison.
uint32_t MDF_Shadow::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32() & kVersionMask;
    const uint32_t flags = r.U32();
    const uint32_t key = r.U32();
    uint32_t colour = 0;
    MATH_tdst_Vector_ offset{};
    float farDistance = f_Far, nearDistance = f_Near;
    if (version >= kNewRecordVersion) {
        r.Skip(4);
        colour = r.U32();
        r.Vector(&offset);
        farDistance = r.F32();
        nearDistance = r.F32();
    } else {
        r.Skip(4 * 3 + 4);
        colour = r.U32();
        r.Skip(4);
        r.Vector(&offset);
        // Passes over 4 + 4 + 1 + 24 = 33 bytes, or 37 for version 3; a wrong size would make the
        // returned offset wrong for whatever follows.
        r.Skip(4 + 4 + 1 + 6 * 4 + (version == 3 ? 4 : 0));
    }
    if (r.Failed()) return available + 1;
    if (i_TextureIndex >= 0) TEX_List_DestroyTexture(static_cast<int16_t>(i_TextureIndex));
    ul_ShadowFlags = flags;
    ul_Colour = colour;
    st_Offset = offset;
    f_Far = farDistance;
    f_Near = nearDistance;
    SetTexture(key);
    return r.Offset();
}

void MDF_Shadow::Reinit() {
    f_Fade = 0.0f;
    // Restarting the count makes the second Update measure f_HeightOffset again.
    i_UpdateCount = 0;
    f_HeightOffset = 0.0f;
    if (pst_Projector != nullptr) {
        MATH_SetIdentityMatrix(pst_Projector->pst_GlobalMatrix);
        pst_Projector->pst_GlobalMatrix->lType &= ~0x3Cu;
    }
}

void MDF_Shadow::GetUsedTextures(char* used) {
    if (used != nullptr && i_TextureIndex >= 0) used[i_TextureIndex] = 1;
}

void MDF_Shadow::CreateMaterial() {
    MAT_tdst_MTLevel_* level = MAT_pst_CreateLevel();
    if (level == nullptr) return;
    level->s_TextureId = i_TextureIndex;
    if (i_TextureIndex < 0) {
        // Only the GX device's textures take copies of the frame and carry
        // the handle a layer names a render target by.
        auto* device = dynamic_cast<GXInterface*>(GDInterface::GetCurrent());
        p_ShadowTexture =
            device != nullptr ? device->CreateShadowTexture(MDF_C_ShadowTextureSide, MDF_C_ShadowTextureSide) : nullptr;
        // For a render target the level holds the texture's handle rather than a texture list
        // index, and the flag set below marks the difference. If no texture could be made the id
        // is -1.
        level->s_TextureId =
            p_ShadowTexture != nullptr ? static_cast<int32_t>(static_cast<GXITexture*>(p_ShadowTexture)->Handle()) : -1;
        level->ul_Flags |= MAT_Cul_XFlag_RenderTarget;
    }
    // The projection source bits and the blending field are cleared before the new values go in,
    // because OR alone would mix them with the level's defaults.
    level->ul_LayerFlags = (level->ul_LayerFlags & ~(0xE000u | MDF_C_LayerBlendingField)) | kProjectionSource | kMultiplyBlending;
    pst_Material = MAT_pst_CreateMultiTexture("shadow");
    if (pst_Material == nullptr) {
        // No material has taken the level yet, so it has to be freed here.
        _MEM_Free(level);
        return;
    }
    // This reference is the shadow's own and lasts until the destructor; the projector's visual
    // takes another.
    GRO_AddRef(&pst_Material->st_Id);
    pst_Material->pst_FirstLevel = level;
}

// Builds the projector object with its material and its projector shape, and stores it in
// pst_Projector once it is complete. If the object cannot be created the pointer stays null, and
// Update returns early.
void MDF_Shadow::CreateProjector() {
    CreateMaterial();
    OBJ_tdst_GameObject_* projector = OBJ_GameObject_Create(kProjectorIdentity);
    if (projector == nullptr) return;
    projector->ul_StatusAndControlFlags |= kProjectorStatus;
    GRO_tdst_Visu_* visu = projector->pst_Base->pst_Visu;
    visu->pst_Material = pst_Material != nullptr ? &pst_Material->st_Id : nullptr;
    if (visu->pst_Material != nullptr) GRO_AddRef(visu->pst_Material);
    PRO_tdst_TextureProjector_* gro = PRO_TextureProjectorCreate();
    if (gro != nullptr) {
        GRO_AddRef(&gro->st_Id);
        // The fixed-texture option: the picture is not drawn every frame.
        gro->ul_Option = HasFixedTexture() ? 1u : 0u;
    }
    visu->pst_Object = gro != nullptr ? &gro->st_Id : nullptr;
    projector->ul_StatusAndControlFlags |= kProjectorReady;
    MATH_SetIdentityMatrix(projector->pst_GlobalMatrix);
    pst_Projector = projector;
    WOR_tdst_World_* world = pst_GO->pst_World;
    if (world != nullptr) {
        // The world counts the visual's references as for a loaded object;
        // the creation's own references go with them.
        WOR_World_AttachGameObject(world, projector, 1);
        // Attaching has to come first: releasing before the world has counted its references could
        // drop the last one on the projector shape.
        GRO_Release(visu->pst_Object);
        GRO_Release(visu->pst_Material);
        OBJ_SetWorldOfObject(projector, world);
        if (WOR_g_Services.Visibility_AddObject != nullptr) WOR_g_Services.Visibility_AddObject(projector);
    }
}

// Runs once per walk of the list. The early returns matter: a hidden owner also hides its
// projector unless KeepWhileHidden is set, and an owner without the kOwnerDrawn bit leaves the
// projector where it last stood. Beyond f_Far the projector is flagged and no picture is drawn.
void MDF_Shadow::Update() {
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (owner == nullptr || owner->pst_Extended == nullptr) return;
    MDF_Modifier* first = owner->pst_Extended->pst_Modifiers;
    if (first != nullptr && (first->ul_Flags & MDF_C_Modifier_Inactive) != 0) return;
    if ((owner->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible) == 0 &&
        (ul_ShadowFlags & MDF_C_Shadow_KeepWhileHidden) == 0) {
        if (pst_Projector != nullptr) pst_Projector->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
        return;
    }
    if (pst_Projector != nullptr) pst_Projector->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
    if ((owner->ul_StatusAndControlFlags & kOwnerDrawn) == 0) return;
    if (pst_Projector == nullptr) {
        CreateProjector();
        if (pst_Projector == nullptr) return;
        // The visible flag set above missed this projector, which did not exist yet.
        pst_Projector->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
    }

    const MATH_tdst_Vector_ ownerPosition = *OBJ_pst_GetAbsolutePosition(owner);
    OBJ_tdst_GameObject_* root = RootBone(owner);
    ++i_UpdateCount;
    if (i_UpdateCount == 2 && root != nullptr) {
        MATH_tdst_Vector_ middle;
        OBJ_BV_ComputeCenter(owner, &middle);
        // Taken once, at the second update, as the height of the bounding centre above the root
        // bone: 1.2 against 0.9 gives 0.3.
        f_HeightOffset = middle.z - OBJ_pst_GetAbsolutePosition(root)->z;
    }
    OBJ_BV_ComputeCenter(owner, &st_Centre);
    if ((ul_ShadowFlags & MDF_C_Shadow_FollowRootBone) != 0 && root != nullptr) {
        // Following the bone with a constant height offset keeps changes of the animated bounding
        // volume from shaking the shadow.
        st_Centre = *OBJ_pst_GetAbsolutePosition(root);
        st_Centre.z += f_HeightOffset;
    }
    // The same 8 units as the length of MDF_gst_ShadowLookAt, so with no offset the sight ends
    // exactly at the centre.
    st_Centre.z += kHeightAbove;
    MATH_tdst_Vector_ place = st_Centre;
    if (!HasFixedTexture()) {
        // The sight below is shortened by the same offset, so it still ends at the centre: an
        // offset of (2, 0, 1) puts the projector at centre + (2, 0, 9) with a sight of (-2, 0,
        // -9).
        MATH_AddVector(&place, &place, &st_Offset);
    } else {
        // A fixed picture is tilted rather than slid: the projector climbs
        // by the offset's height and leans out by its horizontal part,
        // scaled so that the sight keeps passing near the owner.
        const float lean = 1.0f + st_Offset.z * 0.125f;
        place.z += st_Offset.z;
        place.x += st_Offset.x * lean;
        place.y += st_Offset.y * lean;
    }
    MATH_tdst_Matrix_* matrix = pst_Projector->pst_GlobalMatrix;
    MATH_SetTranslation(matrix, &place);

    GDInterface* device = GDInterface::GetCurrent();
    // With no device the owner's own position stands in for the camera, making the distance 0.
    const MATH_tdst_Vector_ eye = device != nullptr ? device->st_Camera.st_Matrix.T : ownerPosition;
    const float d = Distance(ownerPosition, eye);
    if (d > f_Far) {
        pst_Projector->ul_StatusAndControlFlags |= MDF_C_Shadow_ProjectorTooFar;
        return;
    }
    pst_Projector->ul_StatusAndControlFlags &= ~MDF_C_Shadow_ProjectorTooFar;
    if (d >= f_Far) {
        f_Fade = 1.0f;
    } else if (d >= f_Near) {
        // Equal distances reach the branch above first: no division by 0.
        f_Fade = (d - f_Near) / (f_Far - f_Near);
        // Distances a record makes infinite give no ratio: no paling.
        if (!(f_Fade >= 0.0f)) f_Fade = 0.0f;
        if (f_Fade > 1.0f) f_Fade = 1.0f;
    } else {
        f_Fade = 0.0f;
    }

    MATH_tdst_Vector_ sight = MDF_gst_ShadowLookAt;
    sight.x -= st_Offset.x;
    sight.y -= st_Offset.y;
    if (!HasFixedTexture()) sight.z -= st_Offset.z;
    const MATH_tdst_Vector_ up = {0.0f, 0.0f, 1.0f};
    MATH_MakeRotationMatrix_UsingSight(matrix, &sight, &up, 0);

    if (pst_Projector->pst_Base->pst_Visu->pst_Object != nullptr && owner->pst_BV != nullptr) {
        auto* gro = reinterpret_cast<PRO_tdst_TextureProjector_*>(pst_Projector->pst_Base->pst_Visu->pst_Object);
        // Opens the cone until the owner's extent fits at the sight's distance: an extent of 8 at
        // distance 8 gives 2 * 45 = 90 degrees, and the half extent below becomes tan(45) = 1.
        const float angle = 2.0f * std::atan(OBJ_f_BV_GetExtentLength(owner->pst_BV) /
                                              MATH_f_NormVector(&sight)) * kRadiansToDegrees;
        gro->f_AngleH = gro->f_AngleV = angle;
        gro->f_HalfExtentH = gro->f_HalfExtentV = std::tan(angle * kHalfDegreeToRadians);
        // The projection ends 5 units past the owner's position, which leaves room for the ground
        // beneath it but not for distant floors.
        gro->f_Far = Distance(place, ownerPosition) + kFarMargin;
        gro->f_Near = 0.1f;
        // Comes after the matrix, angles and planes are set, so that the bounding volume is worked
        // out from this frame's cone.
        PRO_TextureProjectorUpdateBV(pst_Projector, matrix);
    }

    if (HasFixedTexture()) return;
    if ((ul_ShadowFlags & MDF_C_Shadow_EveryOtherFrame) != 0) {
        // The picture is redrawn on the calls that bring the toggle back to 0, every second one;
        // the projector itself has already moved this frame.
        i_Toggle ^= 1;
        if (i_Toggle != 0) return;
    }
    RefreshShadow();
}

// Draws the owner as seen from the projector into p_ShadowTexture, using the frame buffer as
// workspace. Update must have placed the projector and set its cone first, because the camera is
// built from both. Nothing happens without a device, a render texture or a projector shape.
void MDF_Shadow::RefreshShadow() {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || pst_Projector == nullptr || p_ShadowTexture == nullptr) return;
    auto* gro = reinterpret_cast<PRO_tdst_TextureProjector_*>(pst_Projector->pst_Base->pst_Visu->pst_Object);
    if (gro == nullptr) return;
    CAM_tdst_Camera_ camera{};
    CAM_Engine_Init(&camera);
    camera.f_NearPlane = gro->f_Near;
    camera.f_FarPlane = gro->f_Far * 1000.0f;
    camera.f_FieldOfVision = gro->f_AngleH * 3.14159f / 180.0f;
    // The viewport is a fraction of the screen: a side of 64 on a width of 640 would give 0.1. If
    // the screen size is not known the side is divided by itself, giving 1 and avoiding a division
    // by zero.
    const float width = device->l_ScreenWidth > 0 ? float(device->l_ScreenWidth) : float(MDF_C_ShadowTextureSide);
    const float height = device->l_ScreenHeight > 0 ? float(device->l_ScreenHeight) : float(MDF_C_ShadowTextureSide);
    camera.f_ViewportWidth = float(MDF_C_ShadowTextureSide) / width;
    camera.f_ViewportHeight = float(MDF_C_ShadowTextureSide) / height;
    camera.f_AspectFactor = 0.5625f;
    CAM_SetCameraMatrix(&camera, pst_Projector->pst_GlobalMatrix);
    // Reverses the camera's K axis in the local camera alone, leaving the projector's matrix as it
    // was. It has to precede CAM_Inverse, whose result is loaded onto the matrix stack.
    camera.st_Matrix.Kx = -camera.st_Matrix.Kx;
    camera.st_Matrix.Ky = -camera.st_Matrix.Ky;
    camera.st_Matrix.Kz = -camera.st_Matrix.Kz;
    device->SetProjectionMatrix(&camera);
    CAM_Inverse(&camera);
    SOFT_MatrixStack_Reset(&device->st_MatrixStack, &camera.st_InverseMatrix);
    // White is the neutral value for a picture that is multiplied over the scene: texels the owner
    // does not cover darken nothing.
    device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_Depth | GDI_Cul_Clear_ByQuad, 0xFFFFFFFFu);

    // The owner is drawn in one flat colour through this material, which
    // the draw asks for its type: it must be a material before its first use.
    if (SDW_gst_ShadowMaterial.st_Id.i == nullptr) {
        GRO_Struct_Init(&SDW_gst_ShadowMaterial.st_Id, GRO_Cul_MaterialMultiTexture);
        MAT_Validate_Multitexture(&SDW_gst_ShadowMaterial);
    }
    // As f_Fade nears 1 the colour approaches the white of the background, so the shadow dissolves
    // with distance instead of vanishing at f_Far.
    SDW_gst_ShadowMaterial.ul_Diffuse = LIGHT_ul_Interpol2Colors(ul_Colour, 0xFFFFFFFFu, f_Fade);
    // The override is put back after the draw; otherwise the world would be drawn in the flat
    // shadow colour.
    GRO_tdst_Struct_* savedOverride = device->pst_OverrideMaterial;
    device->pst_OverrideMaterial = &SDW_gst_ShadowMaterial.st_Id;
    device->pst_ShadowMaterial = &SDW_gst_ShadowMaterial.st_Id;
    // Both flags must go back to 0 after the draw, so no return may be added between here and
    // their reset.
    b_IsRendering = 1;
    device->l_ShadowRendering = 1;
    // An owner with a visual is drawn directly, an animated one through the animation service. If
    // neither applies the texture is copied as plain white.
    if (MDF_VisuOf(pst_GO) != nullptr) {
        GRO_Render(pst_GO);
    } else if ((pst_GO->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && VIS_g_Services.ANI_Render != nullptr) {
        VIS_g_Services.ANI_Render(pst_GO);
    }
    b_IsRendering = 0;
    device->l_ShadowRendering = 0;
    device->pst_OverrideMaterial = savedOverride;
    // On GX a copy that clears the frame buffer uses this colour and depth, so white is set for
    // the copy and transparent black is restored after it.
    GXSetCopyClear(GXColor{255, 255, 255, 255}, 0xFFFFFF);
    device->CopyToTexture(p_ShadowTexture);
    GXSetCopyClear(GXColor{0, 0, 0, 0}, 0xFFFFFF);
    const uint32_t background = pst_GO->pst_World != nullptr ? pst_GO->pst_World->ul_BackgroundColor : 0;
    // The drawing took place in the frame the world will use, so its colour is wiped to the
    // world's background, or to 0 without a world.
    device->Clear(GDI_Cul_Clear_Color | GDI_Cul_Clear_ByQuad, background);
}

MDF_Shadow* MDF_pst_FirstShadow() { return s_firstShadow; }

void GAO_ModifierShadow_Apply_All() {
    // The next pointer is read after Update returns, so an Update must not destroy its own shadow.
    // A shadow created during the walk goes to the head and is first updated on the next one.
    for (MDF_Shadow* s = s_firstShadow; s != nullptr; s = s->pst_NextShadow) s->Update();
}

void GAO_ModifierShadow_DetectUsedTextures(char* used) {
    if (used == nullptr) return;
    // used is indexed by texture index and must be large enough for the highest one in use;
    // entries are set to 1 and never cleared here.
    for (MDF_Shadow* s = s_firstShadow; s != nullptr; s = s->pst_NextShadow)
        if (s->i_TextureIndex >= 0) used[s->i_TextureIndex] = 1;
}

void GAO_ModifierShadow_RemoveFromSDWList(MDF_Modifier* modifier) {
    // Walking the links rather than the nodes treats the head like any other entry. A modifier
    // that is not in the list changes nothing.
    for (MDF_Shadow** link = &s_firstShadow; *link != nullptr; link = &(*link)->pst_NextShadow) {
        if (*link == modifier) {
            *link = (*link)->pst_NextShadow;
            return;
        }
    }
}

void MDF_Shadow_Register(bool remove) {
    // Removing registers a null creator, after which this kind has no creation function.
    MDF_RegisterModifierKind(MDF_C_Modifier_Shadow, remove ? nullptr : &CreateShadow);
}
