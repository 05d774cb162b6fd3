// What the render model needs of the layers around it, as tables of function
// pointers. GRO_g_ObjectAccess is what the render model reads of a game
// object and a world (filled from the world layer's accessors); GDI_g_Hooks
// are calls up into the layers above (scripts, modifiers, effects, texts,
// the program), which they fill at start-up. A null entry is skipped:
// without object access an object counts as having no visual. Filled on the
// main thread before the first frame and read-only afterwards.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GRO_tdst_Visu_;
struct GRO_tdst_Struct_;
struct GEO_tdst_BoneGroup_;
struct ANI_st_GameObjectAnim;
class GDInterface;
struct TEX_tdst_File_Desc_;

// The object status flag read by GRO_Render: the object faces the camera.
constexpr uint32_t OBJ_Cul_CF_FacesCamera = 0x00800000;

struct GRO_tdst_ObjectAccess_ {
    // The object's visual record (OBJ_GetVisu), null without base part or
    // visual.
    GRO_tdst_Visu_* (*pfn_GetVisu)(OBJ_tdst_GameObject_* object);
    // The status-and-control word.
    uint32_t (*pfn_GetStatusFlags)(const OBJ_tdst_GameObject_* object);
    // The global matrix (its translation is the object's position).
    const MATH_tdst_Matrix_* (*pfn_GetGlobalMatrix)(const OBJ_tdst_GameObject_* object);
    // World-space centre of the bounding volume (OBJ_BV_ComputeCenter).
    void (*pfn_ComputeBVCenter)(const OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* centre);
    // The world's background colour (the clear colour).
    uint32_t (*pfn_GetWorldBackgroundColor)(const WOR_tdst_World_* world);
    // The identity word (0x01000000: the bones are game objects).
    uint32_t (*pfn_GetIdentityFlags)(const OBJ_tdst_GameObject_* object);
    // The detail value static levels of detail choose by (0 to 255).
    uint8_t (*pfn_GetDetailValue)(const OBJ_tdst_GameObject_* object);
    // The animation layer's bone group of a skinned object, null without
    // one (its meshes then draw in their bind pose).
    GEO_tdst_BoneGroup_* (*pfn_GetBoneGroup)(OBJ_tdst_GameObject_* object);
    // The light an object carries (its extended part's), null without one.
    GRO_tdst_Struct_* (*pfn_GetLight)(OBJ_tdst_GameObject_* object);
    // The bounding-volume words (engine/world/object/obj_bv.h: a box's
    // minimum and maximum relative to the object's position, or a sphere's
    // centre and radius), null without a volume.
    const float* (*pfn_GetBV)(const OBJ_tdst_GameObject_* object);
    // The animation record of an animated object, null otherwise.
    ANI_st_GameObjectAnim* (*pfn_GetAnimRecord)(OBJ_tdst_GameObject_* object);
    // The father of a hierarchy child, null otherwise.
    OBJ_tdst_GameObject_* (*pfn_GetFather)(OBJ_tdst_GameObject_* object);
    // The light object of the visibility sector that holds the object, null
    // when no sector holds it or the object lies outside sectorisation and
    // asFather is set.
    OBJ_tdst_GameObject_* (*pfn_GetSectorLight)(OBJ_tdst_GameObject_* object, bool asFather);
    // True with the direction of the object's dynamics probe when its
    // dynamics (or, for a hierarchy child without its own, its father's)
    // ask the light occlusion ray to follow it.
    bool (*pfn_GetOcclusionRay)(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* direction);
    // Whether the object carries render-time modifiers (its extended part
    // and a modifier list); without the entry none has.
    bool (*pfn_HasModifiers)(const OBJ_tdst_GameObject_* object);
};
extern GRO_tdst_ObjectAccess_ GRO_g_ObjectAccess;

struct GDI_tdst_Hooks_ {
    // Scripts: AI_ExecCallback(object, 0, 0), the render callback, and
    // AI_ExecCallback(object, 1, 0) after a mesh is drawn.
    void (*pfn_ExecRenderCallback)(OBJ_tdst_GameObject_* object);
    void (*pfn_ExecAfterRenderCallback)(OBJ_tdst_GameObject_* object);
    // Modifiers: GAO_ModifierShadow_Apply_All, GAO_ModifierShadow_DetectUsedTextures
    // (used[index] = 1 for each shadow's fixed texture; the table has an
    // entry for every texture-list index), GAO_ModifierPreDepthPass_GetCurrent
    // and GAO_ModifierPreDepthPass_Process.
    void (*pfn_ModifierShadowApplyAll)();
    void (*pfn_ModifierShadowDetectUsedTextures)(char* used);
    void* (*pfn_PreDepthPassGetCurrent)();
    void (*pfn_PreDepthPassProcess)(void* modifier);
    // Particles: true when the object carries a particle generator
    // (PAG_pst_GetGameObjectParticleGenerator), with its sort group and order.
    bool (*pfn_GetParticleSort)(OBJ_tdst_GameObject_* object, int32_t* group, int32_t* order);
    // Effects: GFX_Test on the world's effect lists; GFX_End.
    void (*pfn_EffectsTest)(WOR_tdst_World_* world);
    void (*pfn_EffectsEnd)();
    // The world: WOR_World_Attached.
    void (*pfn_WorldAttached)(WOR_tdst_World_* world);
    // The program: HBM_Loop and CHECK_MediaError.
    void (*pfn_HomeMenuLoop)();
    void (*pfn_CheckMediaError)();
    // Module start and close of the layers above: STR_Init, PAG_Init,
    // GRA_GrassField_Init, STR_Close, PAG_Close.
    void (*pfn_TextInit)();
    void (*pfn_ParticleInit)();
    void (*pfn_GrassFieldInit)();
    void (*pfn_TextClose)();
    void (*pfn_ParticleClose)();
    // The GX device's factory (GDInterface::Create).
    GDInterface* (*pfn_CreateDevice)();
    // The program: hides the HOME-menu icon when it is shown
    // (HBM_IsIconDisplayed, HBM_DrawIcon(false)), at the start of each flip.
    void (*pfn_HideHomeMenuIcon)();
    // Texts: STR_AddFont (a font texture's content was read),
    // STR_FontAddAlternativeKey and STR_FontResolveAlternativeKey (a font
    // texture converted from a paletted one answers for its raw texture).
    void (*pfn_FontAdd)(uint32_t key, TEX_tdst_File_Desc_* desc);
    void (*pfn_FontAddAlternativeKey)(uint32_t key, uint32_t alternative);
    void (*pfn_FontResolveAlternativeKey)();
    // The platform device: points the animated texture's texture object at
    // the image of its current frame (GXI_SetAnimatedTexture).
    void (*pfn_SetAnimatedTexture)(uint32_t texture, uint32_t frameTexture);
    // The platform device: the reflection plane of the object being drawn
    // (GXI_SetupReflectionPlane).
    void (*pfn_SetupReflectionPlane)();
    // The program: non-zero while the engine runs (ENG_gb_EngineRunning);
    // layer animation advances only then. Null counts as running.
    int32_t (*pfn_EngineRunning)();
    // Collision: INT_FullRayAABBox (ray start, unit direction, box corners;
    // true with the entry point and its distance when the ray meets the box
    // within length). Null: no ray meets a box.
    bool (*pfn_INT_FullRayAABBox)(const MATH_tdst_Vector_* start, const MATH_tdst_Vector_* direction,
                                  const MATH_tdst_Vector_* minimum, const MATH_tdst_Vector_* maximum,
                                  MATH_tdst_Vector_* hit, float* distance, float length);
};
extern GDI_tdst_Hooks_ GDI_g_Hooks;
