// The visibility manager: once per drawn world and frame it decides which
// game objects are shown, how large they look (visibility factor) and how
// opaque they are (fading), then has them drawn. It owns the root of the
// visibility tree (vis_node.h). The public operations enter critical section
// 6 (re-entered by RefreshAll); main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/visibility/vis_services.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct WOR_tdst_View_;

namespace VisibilityManagement {

class NodeUniverse;
class NodeSector;

constexpr float VIZ_SAFE_DISTANCE = 15.0f;
constexpr float VIZ_MAX_DISTANCE = 200.0f;
constexpr float VIZ_DISTANCE_FACTOR_THRESHOLD = 0.03f;
constexpr float VIZ_FACTOR_INVISIBLE_GRO = 0.0002f;
constexpr float VIZ_FACTOR_INVISIBLE_ANI = 0.0005f;
constexpr float VIZ_INVISIBLE_THRESHOLD = 4.0f / 255.0f;
constexpr float VIZ_BOX_EPSILON = 0.005f;
constexpr uint32_t VIZ_MAX_ACTIVE_OCCLUDERS = 16;
constexpr float VIZ_OCCLUDER_VISIBILITY_THRESHOLD = 0.05f;
// Near and far square distances of priority classes 1 to 12.
constexpr float VIZ_SQUARE_DISTANCES[12][2] = {
    {900.0f, 1600.0f},       {1600.0f, 3600.0f},       {3600.0f, 6400.0f},       {6400.0f, 10000.0f},
    {10000.0f, 14400.0f},    {160000.0f, 176400.0f},   {302500.0f, 324900.0f},   {422500.0f, 490000.0f},
    {640000.0f, 672400.0f},  {1960000.0f, 2560000.0f}, {2890000.0f, 4410000.0f}, {22500.0f, 36100.0f},
};
// 3.402822e38: the largest distance (the float 0x7F7FFFF8).
constexpr float VIZ_HUGE = 3.402822e38f;
// 15.00005: the safe distance as the opacity rule compares it (0x41700034).
constexpr float VIZ_OPACITY_SAFE_DISTANCE = 15.00005f;

// Priority classes (low four bits of the visibility byte).
constexpr uint8_t VIZ_CLASS_SCREEN_RATIO = 13;
constexpr uint8_t VIZ_CLASS_SCREEN_RATIO_FAR = 14;
constexpr uint8_t VIZ_CLASS_ALWAYS = 15;
// Visibility-byte bits.
constexpr uint8_t VIZ_VISI_NEVER_OCCLUDED = 0x10;
constexpr uint8_t VIZ_VISI_ALWAYS_REFLECTED = 0x20;
// File byte C: outside sectorisation.
constexpr uint8_t VIZ_FILEC_NO_SECTOR = 0x80;

extern float s_fFadeSpeedFactor;
extern uint32_t s_bUseSightBasedFade;
extern uint32_t s_ulDisableFade;
// The world list key whose loading asks for sight-weighted fading.
constexpr uint32_t VIZ_SIGHT_FADE_WORLD_LIST = 0x51002A02;

struct ObjectArray {
    uint32_t capacity = 0;
    uint32_t count = 0;
    OBJ_tdst_GameObject_** items = nullptr;
    ObjectArray() = default;
    ObjectArray(const ObjectArray&) = delete;
    ObjectArray& operator=(const ObjectArray&) = delete;
    ~ObjectArray();
};

class VisibilityManager {
public:
    static VisibilityManager sm_Instance;

    // Creates the root and registers the sector-element modifier kind.
    void Initialize();
    void Shutdown();
    void AddObject(OBJ_tdst_GameObject_* object);
    void RemoveObject(OBJ_tdst_GameObject_* object);
    void UpdateVisibility(GDInterface* display, WOR_tdst_World_* world);
    // Takes the display camera: its world-to-camera matrix and the clip
    // projection built from it (the first step of each update).
    void TakeCamera(const VIS_tdst_Camera_& camera);
    void Render(GDInterface* display, WOR_tdst_World_* world);
    void RenderAfter(GDInterface* display, WOR_tdst_World_* world);
    void RefreshAll();
    void AddSector(OBJ_tdst_GameObject_* object);
    void AddOccluder(OBJ_tdst_GameObject_* object);
    void AddQuadtree(OBJ_tdst_GameObject_* object);
    void AddDoor(OBJ_tdst_GameObject_* object);
    void RemoveSector(OBJ_tdst_GameObject_* object);
    void RemoveOccluder(OBJ_tdst_GameObject_* object);
    void RemoveQuadtree(OBJ_tdst_GameObject_* object);
    void RemoveDoor(OBJ_tdst_GameObject_* object);
    void RemoveSectorizationElement(OBJ_tdst_GameObject_* object);
    NodeSector* GetSectorOfObject(OBJ_tdst_GameObject_* object);
    // The light object of the sector at an object's sector index; null for
    // an index no sector has.
    OBJ_tdst_GameObject_* GetSectorLightObject(int32_t index);

    // Through the camera matrix and the clip projection. A point behind the
    // eye, on the eye plane or that projects to depth 0 gives (0, 0, 0); an
    // orthographic camera takes no perspective division. out may be point.
    void TransformToClipSpace(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* point);
    // The eight corners are transformed in place.
    float ComputeScreenRatio(MATH_tdst_Vector_ corners[8], int* offScreen);

    NodeUniverse* root = nullptr;
    MATH_tdst_Matrix_ cameraMatrix{};
    MATH_tdst_Matrix_ clipProjection{};
    MATH_tdst_Vector_ previousEye{};
    MATH_tdst_Vector_ previousSight{};

    // The display camera as seen by the last update, and the frame's eye.
    VIS_tdst_Camera_ displayCamera{};
    MATH_tdst_Vector_ eye{};
};

// The camera snapshot of a display (through VIS_g_Services), and the eye of
// a world (the translation of its current view's matrix).
void GetDisplayCamera(GDInterface* display, VIS_tdst_Camera_* out);
MATH_tdst_Vector_ GetEye(WOR_tdst_World_* world);

int ExtractBV(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* min, MATH_tdst_Vector_* max);
void ComputeObjectBounds(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_ corners[8]);
void ComputeVisibilityFactor(OBJ_tdst_GameObject_* object, float squareDistance, int* offScreen, int animated);
float ComputeOpacity(float factor, float current, float distance, float threshold);
// Zero square distance: returned as is (no direction to weigh).
float GetSightBasedDistance(GDInterface* display, const MATH_tdst_Vector_& toObject, float squareDistance);
void AssignVisibilityPriority(OBJ_tdst_GameObject_* object);
int CB_GatherObjects(OBJ_tdst_GameObject_* object, void* array);

}  // namespace VisibilityManagement

// The level-of-detail value the culling asks for (the view is not used):
// 255 for a distance argument of 0 or without a display, never 0.
uint8_t OBJ_uc_CalcLODVis(OBJ_tdst_GameObject_* object, WOR_tdst_View_* view, float distance);
