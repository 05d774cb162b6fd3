// What the visibility tree and the world's draw pass need of the layers
// above the world: the display device and its camera, the render model's
// drawing, lights, fog and texture projection, and a few calls of the
// script, animation, dynamics, collision, effects, interface and video
// layers. The world sits below them, so it declares here the calls it makes
// (VIS_g_Services, each entry named after the call it stands for) and a
// snapshot of the display camera in its own terms; the render model fills
// the table at its start (GRO_ConnectToVisibility). A null entry (a layer
// not started, as in tests and tools) is skipped: that draw step simply
// does nothing.
// Main thread; filled before the first frame and read-only afterwards.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GRO_tdst_Struct_;
struct DYN_tdst_Dyna_;
struct GFX_tdst_List_;
struct LOA_tdst_Handle_;
class GDInterface;
class MDF_Modifier;

// The display camera as the visibility code reads it. Side planes are in
// the camera's axes and point into the frustum; the first and second are one
// opposite pair, the third and fourth the other. Doors and occluders copy
// the whole record and replace the four planes in their copy.
struct VIS_tdst_Camera_ {
    uint32_t ul_Flags;              // VIS_Cul_Camera_Perspective
    float f_NearPlane;
    float f_FarPlane;
    float f_ScreenScaleX;           // horizontal and vertical screen scales
    float f_ScreenScaleY;
    float f_DoubledWidth;           // the stored doubled viewport width and height
    float f_DoubledHeight;
    float f_OrthoFactorA;           // the two orthographic extent factors
    float f_OrthoFactorB;
    MATH_tdst_Vector_ ast_SidePlanes[4];
    MATH_tdst_Matrix_ st_Matrix;         // camera to world; its third row is the sight axis
    MATH_tdst_Matrix_ st_InverseMatrix;  // world to camera
};
constexpr uint32_t VIS_Cul_Camera_Perspective = 0x1;

// Display flags the world's passes set or test (the display's flag word).
constexpr uint32_t VIS_Cul_DF_DrawingObject = 0x00400000;   // set around one object's draw
constexpr uint32_t VIS_Cul_DF_ScreenSpacePass = 0x00000800; // set while the screen-space list draws
constexpr uint32_t VIS_Cul_DF_NoScreenSpacePass = 0x04000000;
constexpr uint32_t VIS_Cul_DF_NoClears = 0x20000000;
// Bits of the display's second flag word cleared after each object.
constexpr uint32_t VIS_Cul_DF2_AfterObject = 0x00020000 | 0x00000100;

// Display requests made by the draw pass.
constexpr uint32_t VIS_Cul_Request_ScreenSpaceBegin = 31;
constexpr uint32_t VIS_Cul_Request_ScreenSpaceEnd = 32;
constexpr uint32_t VIS_Cul_Clear_DepthOnly = 2;
constexpr uint32_t VIS_Cul_Clear_ColourAndDepth = 6;

// Effect lists of a world (WOR_tdst_World_::apst_GFX) and the pass argument
// GFX_Render takes for each.
constexpr int32_t VIS_Cl_GFX_WorldBefore = 0;
constexpr int32_t VIS_Cl_GFX_ScreenSpace = 1;
constexpr int32_t VIS_Cl_GFX_WorldAfter = 2;

// Graphic object kind of a texture projector.
constexpr int32_t VIS_Cl_GRO_TextureProjector = 15;

// Light record words the draw pass reads (the light code's record).
constexpr uint32_t VIS_Cul_Light_TypeMask = 0xF;
constexpr uint32_t VIS_Cul_Light_TypeFog = 3;
constexpr uint32_t VIS_Cul_Light_TypeExcluded = 5;
constexpr uint32_t VIS_Cul_Light_LightsObjects = 0x200;
constexpr uint32_t VIS_Cul_Light_FogNoBlend = 0x4000;
constexpr uint32_t VIS_Cul_Light_SectorLight = 0x40000;
constexpr uint32_t VIS_Cul_Light_SwitchedOn = 0x200000;
constexpr uint32_t VIS_Cul_Light_NotListed = 0x800000;

// One fog record of the frame's blended fog table.
struct LIGHT_tdst_FogRecord_ {
    uint8_t uc_Zero;      // always 0
    uint8_t uc_Flags;     // LIGHT_Cuc_Fog_*
    float f_Near;
    float f_Far;
    uint32_t ul_Color;
    float f_Density;
};
constexpr uint8_t LIGHT_Cuc_Fog_On = 0x1;
constexpr uint8_t LIGHT_Cuc_Fog_NoBlend = 0x4;

// The light code's per-frame fog tables, which the draw pass fills.
struct VIS_tdst_FogTables_ {
    LIGHT_tdst_FogRecord_* pst_BlendedFogTable;  // LIGHT_gst_BlendedFogTable
    OBJ_tdst_GameObject_** ppst_FogObjects;      // LIGHT_gst_FogObjects
    uint32_t ul_Capacity;                        // records in both tables
    uint32_t* pul_NbFogs;                        // LIGHT_gul_NbFogs
    int32_t* pl_CameraFog;                       // LIGHT_gul_CameraFog, -1: none
};

// A fog zone's values as the light record holds them.
struct VIS_tdst_FogZone_ {
    float f_Near;
    float f_Far;
    uint32_t ul_Color;
    float f_Density;
};

struct VIS_tdst_Services_ {
    // ---- the display and its camera ------------------------------------
    GDInterface* (*GDI_GetCurrent)();                 // GDInterface::pst_Instance
    void (*GDI_SetCurrent)(GDInterface* display);     // also the main handles' display
    void (*GDI_GetCamera)(GDInterface* display, VIS_tdst_Camera_* out);
    uint32_t (*GDI_ul_GetDisplayFlags)(GDInterface* display);
    void (*GDI_SetDisplayFlags)(GDInterface* display, uint32_t flags, int on);
    void (*GDI_ClearSecondFlags)(GDInterface* display, uint32_t mask);
    float (*GDI_f_GetLODScale)(GDInterface* display);
    float (*GDI_f_GetProjectionFactor)(GDInterface* display);  // the camera's projection factor
    void (*GDI_SetVisibilityPassByte)(GDInterface* display, uint8_t value);
    void (*GDI_SetProjectionWord)(GDInterface* display, uint32_t value);
    // GDInterface's virtual operations.
    void (*GDI_Clear)(GDInterface* display, uint32_t flags, uint32_t colour);
    void (*GDI_Request)(GDInterface* display, uint32_t request, uint32_t value);
    void (*GDI_SetProjectionMatrix)(GDInterface* display);  // on its camera
    void (*GDI_EnableLighting)(GDInterface* display, int on);
    // The display camera (WOR_SetCam and the screen-space pass).
    void (*CAM_SetCameraMatrix)(GDInterface* display, const MATH_tdst_Matrix_* matrix);
    void (*CAM_SetFocalAndViewport)(GDInterface* display, float focal, int32_t wordA, int32_t wordB);
    void (*CAM_ResizeViewport)(GDInterface* display, float widthFactor, float heightFactor);
    void (*CAM_Inverse)(GDInterface* display);
    void (*CAM_Engine_ComputePlans)(GDInterface* display);
    void (*SOFT_MatrixStack_Reset)(GDInterface* display);  // to the camera's inverse
    void (*GDI_SaveCamera)(GDInterface* display);
    void (*GDI_RestoreCamera)(GDInterface* display);

    // ---- drawing objects --------------------------------------------------
    void (*GRO_Render)(OBJ_tdst_GameObject_* object);
    void (*ANI_Render)(OBJ_tdst_GameObject_* object);
    void (*PRO_AddGAOToDynamicObjectsList)(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* matrix);
    void (*PRO_AddTextureProjector)(OBJ_tdst_GameObject_* object);
    void (*PRO_ClearTextureProjectorDynamicObjectsList)();
    void (*PRO_RenderTextureProjectionAllVisibleProjectors)();
    int (*PRO_TextureProjector_IsGOCulled)(OBJ_tdst_GameObject_* projector, OBJ_tdst_GameObject_* receiver,
                                           const VIS_tdst_Camera_* camera);
    void (*PRO_ComputeUVProjectionMatrix)(const MATH_tdst_Matrix_* receiver, const MATH_tdst_Matrix_* projection,
                                          MATH_tdst_Matrix_* out);
    void (*PRO_RenderTextureProjectionOnGAO)(GRO_tdst_Struct_* record, OBJ_tdst_GameObject_* projector,
                                             OBJ_tdst_GameObject_* receiver, const MATH_tdst_Matrix_* uv);
    void (*LIGHT_Partition_Delete)(void* partition);  // the deleting destructor
    // A new partition of the box over the objects given (never null).
    void* (*LIGHT_Partition_Build)(OBJ_tdst_GameObject_* const* objects, uint32_t count, const MATH_tdst_Vector_* min,
                                   const MATH_tdst_Vector_* max);

    // ---- other layers the visibility rules read --------------------------
    OBJ_tdst_GameObject_* (*AI_GetFirstMainActor)();                       // AI_gpst_MainActors[0]
    void (*DYN_GetSpeedVector)(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out);
    // The key of the world list the background loader last switched to;
    // false when there is no loader.
    bool (*Loader_GetLastWorldListKey)(uint32_t* key);
    // Flag 0x4 in the second byte of the first element of a collision map.
    bool (*COL_b_ColMapFirstElementExcluded)(OBJ_tdst_GameObject_* object);

    // ---- the draw pass ------------------------------------------------------
    void (*Ambiance_Modifier_Manager)(WOR_tdst_World_* world);
    void (*LIGHT_List_Reset)(GDInterface* display);
    void (*LIGHT_List_AddLight)(GDInterface* display, OBJ_tdst_GameObject_* light);
    bool (*LIGHT_GetFogTables)(VIS_tdst_FogTables_* out);
    uint32_t (*LIGHT_ul_GetFlags)(GRO_tdst_Struct_* light);
    void (*LIGHT_GetFogZone)(GRO_tdst_Struct_* light, VIS_tdst_FogZone_* out);
    uint32_t (*LIGHT_ul_GetBoxCount)(GRO_tdst_Struct_* light);
    void (*LIGHT_GetBox)(GRO_tdst_Struct_* light, uint32_t index, MATH_tdst_Matrix_* matrix,
                         MATH_tdst_Vector_* minimum, MATH_tdst_Vector_* maximum);
    uint32_t (*LIGHT_ul_GetConnectionCount)(GRO_tdst_Struct_* light);
    void (*LIGHT_GetConnection)(GRO_tdst_Struct_* light, uint32_t index, const LOA_tdst_Handle_** handle,
                                MATH_tdst_Vector_* position, float* offset);
    void (*LIGHT_SetFogIndex)(GRO_tdst_Struct_* light, uint8_t index);
    void (*LIGHT_SetCameraInside)(GRO_tdst_Struct_* light, int inside);
    float (*LIGHT_GetDistanceToFogZone)(GDInterface* display, OBJ_tdst_GameObject_* zone);
    uint32_t (*LIGHT_ul_Interpol2Colors)(uint32_t a, uint32_t b, float t);
    OBJ_tdst_GameObject_* (*LOA_GetGameObjectPtrFromHandle)(const LOA_tdst_Handle_* handle);
    // Objects hit by a ray (COL_ColMap_RayCast with the draw pass's
    // arguments); returns the count written, at most `capacity`.
    uint32_t (*COL_ColMap_RayCast)(WOR_tdst_World_* world, OBJ_tdst_GameObject_* actor,
                                   const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction, float length,
                                   OBJ_tdst_GameObject_** hits, uint32_t capacity);
    // The alpha-occluder modifier (kind 53): its own flag word's bit 0x1, and
    // its occluding word.
    bool (*AlphaOccluder_IsEnabled)(MDF_Modifier* modifier);
    void (*AlphaOccluder_SetOccluding)(MDF_Modifier* modifier, int value);
    void (*GRA_GrassField_BeforeDraw)();
    void (*GFX_Render)(GFX_tdst_List_** list, int32_t pass);
    void (*DrawListManager_FlushTransparent)();
    void (*GAO_ModifierKROV_DRAW_ALL)();
    void (*GAO_ModifierBeamGen_DrawAllBeams)();
    void (*MDF_Lazy_UnapplyAll)();
    void (*GX_GXRestoreHwStates)();
    bool (*BIKHasRendered)();
    void (*BIKRenderForeground)();
    void (*GDI_AfterEffects_Before2D)();
    void (*GDI_AfterEffects_After2D)();
    void (*CInterfaceManager_Render)(GDInterface* display);
};

// Filled by the render model at its start; empty (nothing built) at first.
extern VIS_tdst_Services_ VIS_g_Services;
