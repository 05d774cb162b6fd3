// The engine camera: projection, viewport fitted to the screen, camera and
// inverse matrices, side planes, conversions between screen and 3-D points,
// and the camera graphic resource (type 6). The device owns one camera and
// fits it every frame; main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/gro.h"

struct VIS_tdst_Camera_;

// Camera flags.
constexpr uint32_t CAM_Cul_Flags_Perspective = 0x1;
constexpr uint32_t CAM_Cul_Flags_IsoNoClip = 0x2;

struct CAM_tdst_Camera_ {
    uint32_t ul_Flags;
    float f_NearPlane;
    float f_FarPlane;
    float f_FieldOfVision;  // full angle, radians
    float f_AspectFactor;   // times the screen's pixel ratio when fitting
    float f_FactorX;        // pixels per unit of x/z (perspective) or of x
    float f_FactorY;
    float f_CenterX;  // screen point of the camera axis, pixels
    float f_CenterY;
    float f_Width;  // viewport, pixels, always even
    float f_Height;
    float f_ViewportLeft;  // fractions of the screen, set by the world's view
    float f_ViewportTop;
    float f_ViewportWidth;   // 1.0: the whole screen
    float f_ViewportHeight;  // 1.0: the whole screen
    float f_ViewportRatio;   // width fraction / height fraction
    int32_t l_ViewportOffsetX;  // pixels, read by CAM_2Dto3DCamera2
    int32_t l_ViewportOffsetY;
    float f_IsoSize;
    float f_IsoZoom;
    MATH_tdst_Vector_ st_NormPlaneUp;  // side-plane normals, camera space
    MATH_tdst_Vector_ st_NormPlaneDown;
    MATH_tdst_Vector_ st_NormPlaneLeft;
    MATH_tdst_Vector_ st_NormPlaneRight;
    uint32_t aul_Unused[3];
    MATH_tdst_Matrix_ st_Matrix;         // camera to world
    MATH_tdst_Matrix_ st_InverseMatrix;  // world to camera
    MATH_tdst_Matrix_ st_ProjectionMatrix;
    // Takes points into camera space for SOFT_TransformAndProject; set by
    // its users (the device points it at the matrix stack's top).
    const MATH_tdst_Matrix_* pst_ObjectToCameraMatrix;
};

// The screen format the device fits its camera to.
constexpr uint32_t GDI_Cul_SFF_FitInside = 0x1;
constexpr uint32_t GDI_Cul_SFF_Fill = 0x2;
constexpr uint32_t GDI_Cul_SFF_HeightBased = 0x4;

// Aspect modes (index into GDI_gaf_ScreenRatio).
constexpr int32_t GDI_Cl_AspectMode_4_3 = 2;
constexpr int32_t GDI_Cl_AspectMode_16_9 = 3;

struct GDI_tdst_ScreenFormat_ {
    uint32_t ul_Flags;        // GDI_Cul_SFF_*; 4 at construction
    float f_PixelYoverX;      // pixel ratio, 1.0
    float f_ScreenYoverX;     // custom screen ratio, 1.0
    int32_t l_ScreenRatioConst;  // aspect mode: 2 for 4:3, 3 for 16:9
};

// Screen height over width by aspect mode 0 to 7.
extern const float GDI_gaf_ScreenRatio[8];

// The camera resource of GRO type 6. File form after the GRO header, in the
// bigfile's byte order:
//   +0 u32 flags   +4 f32   +8 f32   +12 f32        (16 bytes)
struct CAM_tdst_CameraObject_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_Flags;
    float af_Values[3];  // read and kept; their use belongs to the visual's readers
};
constexpr uint32_t CAM_Cul_CameraRecordSize = 16;

extern CAM_tdst_Camera_ CAM_gst_IsoNoClip;

// ---------------------------------------------------------------------------
// The resource (cam_object.cpp)
// ---------------------------------------------------------------------------

// Fills GRO entry 6 and the shared iso camera.
void CAM_Init();
// Reads the 16-byte record at the cursor and advances it.
GRO_tdst_Struct_* CAM_p_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor,
                                         WOR_tdst_World_* world, uint32_t version);
// Type 6 only: one reference less; at 0 or below the record is freed and its
// bigfile address forgotten.
void CAM_Free(GRO_tdst_Struct_* camera);
// Device flag 0x4; never a mesh.
int32_t CAM_l_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);

// ---------------------------------------------------------------------------
// The engine camera (cam_engine.cpp)
// ---------------------------------------------------------------------------

void CAM_Engine_Init(CAM_tdst_Camera_* camera);
// The camera as the visibility code reads it (gro_visibility.cpp).
void CAM_ToVisibilityCamera(const CAM_tdst_Camera_& camera, VIS_tdst_Camera_* out);
void CAM_Engine_ComputePlans(CAM_tdst_Camera_* camera);
// Fits the viewport and the projection to a screen of width x height pixels.
void CAM_AssignCameraToDevice(const GDI_tdst_ScreenFormat_* format, CAM_tdst_Camera_* camera,
                              int32_t width, int32_t height);
// Camera rows from an object-style matrix: -I, K, -J (the object's y axis
// becomes the depth axis), translation kept.
void CAM_SetCameraMatrix(CAM_tdst_Camera_* camera, const MATH_tdst_Matrix_* world);
void CAM_Inverse(CAM_tdst_Camera_* camera);
void CAM_ResizeViewport(CAM_tdst_Camera_* camera, float widthFraction, float heightFraction);
// World point to 0..1 across the viewport (y upwards), z as projected; all
// three SOFT_Cf_OffScreen for a point that does not project.
void CAM_3Dto2D(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* screen, const MATH_tdst_Vector_* world);
// Screen point (pixels) with its depth to world space.
void CAM_2Dto3D(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* screen);
// The same, in camera space.
void CAM_2Dto3DCamera(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out,
                      const MATH_tdst_Vector_* screen);
// Camera space with the viewport offsets (perspective only).
void CAM_2Dto3DCamera2(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out,
                       const MATH_tdst_Vector_* screen);
