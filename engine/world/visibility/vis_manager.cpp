// The visibility manager's entry points and the frame update: the clip
// projection built from the display camera, the fade speed taken from the
// main actor, camera cuts that make opacities jump, and the refresh of the
// whole tree. Main thread, under critical section 6.
#include <cstdlib>

#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/mdf.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis_local.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"

// Passes the world's requests on to the root of the tree and prepares the state that culling
// reads. Initialize has to run first: it creates the root and fills the world's service table, and
// without a root requests about objects and sectors are dropped. UpdateVisibility stores the
// camera, the eye and the fade globals before it walks the tree, because the nodes read them from
// sm_Instance and measure their boxes with ComputeScreenRatio. RefreshAll gathers the objects,
// empties the tree and files them again with fresh bounds.
VIS_tdst_Services_ VIS_g_Services = {};

namespace VisibilityManagement {

float s_fFadeSpeedFactor = 1.0f;
uint32_t s_bUseSightBasedFade = 0;
// Counts updates, not seconds: a camera cut sets it to 4 and UpdateVisibility takes one off after
// each walk of the tree.
uint32_t s_ulDisableFade = 0;

VisibilityManager VisibilityManager::sm_Instance;

ObjectArray::~ObjectArray() {
    if (items != nullptr) _MEM_Free(items);
}

// Leaves out as it was when there is no display or no camera service, so the caller has to fill it
// beforehand.
void GetDisplayCamera(GDInterface* display, VIS_tdst_Camera_* out) {
    if (display != nullptr && VIS_g_Services.GDI_GetCamera != nullptr) {
        VIS_g_Services.GDI_GetCamera(display, out);
    }
}

MATH_tdst_Vector_ GetEye(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_CurrentView == nullptr) return {0.0f, 0.0f, 0.0f};
    return world->pst_CurrentView->st_ViewPoint.T;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

void VisibilityManager::Initialize() {
    MDF_SectoElement_RegisterKind();
    if (root == nullptr) root = new NodeUniverse();
    // The world tells the manager of objects that appear, go and carry
    // sector elements; it sits below and reaches it through its table.
    WOR_g_Services.Visibility_AddObject = [](OBJ_tdst_GameObject_* object) { sm_Instance.AddObject(object); };
    WOR_g_Services.Visibility_RemoveObject = [](OBJ_tdst_GameObject_* object) { sm_Instance.RemoveObject(object); };
    WOR_g_Services.Visibility_RemoveSectorizationElement = [](OBJ_tdst_GameObject_* object) {
        sm_Instance.RemoveSectorizationElement(object);
    };
    WOR_g_Services.GAO_ModifierSectorisationElement_Register = &GAO_ModifierSectorisationElement_Register;
    WOR_g_Services.VisibilityManagement_AssignVisibilityPriority = &AssignVisibilityPriority;
}

void VisibilityManager::Shutdown() {
    // The hooks go before the root, so the world cannot reach the tree through them once it is
    // deleted.
    WOR_g_Services.Visibility_AddObject = nullptr;
    WOR_g_Services.Visibility_RemoveObject = nullptr;
    WOR_g_Services.Visibility_RemoveSectorizationElement = nullptr;
    WOR_g_Services.GAO_ModifierSectorisationElement_Register = nullptr;
    WOR_g_Services.VisibilityManagement_AssignVisibilityPriority = nullptr;
    if (root != nullptr) {
        delete root;
        root = nullptr;
    }
    MDF_SectoElement_RegisterKind(true);
}

void VisibilityManager::AddObject(OBJ_tdst_GameObject_* object) {
    VisSection section;
    if (root == nullptr) return;
    MATH_tdst_Vector_ min, max;
    (void)ExtractBV(object, &min, &max);
    root->AddObject(object, min, max);
}

void VisibilityManager::RemoveObject(OBJ_tdst_GameObject_* object) {
    VisSection section;
    if (root != nullptr) root->RemoveObject(object);
}

void VisibilityManager::Render(GDInterface* display, WOR_tdst_World_* world) {
    VisSection section;
    if (root != nullptr) root->Render(display, world);
}

void VisibilityManager::RenderAfter(GDInterface* display, WOR_tdst_World_* world) {
    VisSection section;
    if (root != nullptr) root->RenderAfter(display, world);
}

#define VIS_ELEMENT_OPERATION(name)                                    \
    void VisibilityManager::name(OBJ_tdst_GameObject_* object) {       \
        VisSection section;                                            \
        if (root != nullptr) root->name(object);                       \
    }
VIS_ELEMENT_OPERATION(AddSector)
VIS_ELEMENT_OPERATION(AddOccluder)
VIS_ELEMENT_OPERATION(AddQuadtree)
VIS_ELEMENT_OPERATION(AddDoor)
VIS_ELEMENT_OPERATION(RemoveSector)
VIS_ELEMENT_OPERATION(RemoveOccluder)
VIS_ELEMENT_OPERATION(RemoveQuadtree)
VIS_ELEMENT_OPERATION(RemoveDoor)
#undef VIS_ELEMENT_OPERATION

void VisibilityManager::RemoveSectorizationElement(OBJ_tdst_GameObject_* object) {
    // The kind stored in the modifier picks the removal, so the modifier must still be attached to
    // the object here; without it the tree is left unchanged.
    auto* element = static_cast<MDF_SectoElement*>(MDF_pst_GetByType(object, MDF_C_Modifier_SectoElement, 1, 0));
    if (element == nullptr) return;
    VisSection section;
    if (root == nullptr) return;
    switch (element->ul_ElementKind) {
        case MDF_SectoElement::Sector: root->RemoveSector(object); break;
        case MDF_SectoElement::Door: root->RemoveDoor(object); break;
        case MDF_SectoElement::Occluder: root->RemoveOccluder(object); break;
        case MDF_SectoElement::Quadtree: root->RemoveQuadtree(object); break;
        default: break;
    }
}

NodeSector* VisibilityManager::GetSectorOfObject(OBJ_tdst_GameObject_* object) {
    return root != nullptr ? root->GetSectorOfObject(object) : nullptr;
}

OBJ_tdst_GameObject_* VisibilityManager::GetSectorLightObject(int32_t index) {
    // The index is a position in m_sectors; a slot that holds no sector gives null as well.
    if (root == nullptr || index < 0 || static_cast<size_t>(index) >= root->m_sectors.size()) return nullptr;
    const NodeSector* sector = root->m_sectors[static_cast<size_t>(index)];
    return sector != nullptr ? sector->m_lightObject : nullptr;
}

// ---------------------------------------------------------------------------
// Frame update
// ---------------------------------------------------------------------------

static void BuildClipProjection(MATH_tdst_Matrix_* p, const VIS_tdst_Camera_& camera) {
    const float n = 0.05f * camera.f_NearPlane;
    const float f = camera.f_FarPlane;
    if ((camera.ul_Flags & VIS_Cul_Camera_Perspective) != 0) {
        MATH_SetIdentityMatrix(p);
        p->lType &= ~0x3C;
        // A zero width or height gives a scale of 0 instead of a division by zero. The y scale is
        // negative, which flips the vertical axis.
        p->Ix = camera.f_DoubledWidth != 0.0f ? 2.0f * camera.f_ScreenScaleX / camera.f_DoubledWidth : 0.0f;
        p->Jy = camera.f_DoubledHeight != 0.0f ? -2.0f * camera.f_ScreenScaleY / camera.f_DoubledHeight : 0.0f;
        p->Kz = (f - n) != 0.0f ? (f + n) / (f - n) : 1.0f;
        // Sz carries the camera depth into w, the divisor in TransformToClipSpace. With n = 0.05
        // and f = 10.05, Kz is 10.1 / 10 = 1.01, so depth 10 gives z = 10.1 - 0.05 = 10.05 and w =
        // 10.
        p->Sz = 1.0f;  // element (2,3)
        p->T.z = -n;   // element (3,2)
        p->w = 0.0f;   // element (3,3)
        return;
    }
    *p = MATH_tdst_Matrix_{};
    const float k = camera.f_OrthoFactorA * camera.f_OrthoFactorB;
    p->Ix = k != 0.0f ? 1.0f / k : 0.0f;
    p->Jy = k != 0.0f ? -1.0f / k : 0.0f;
    p->Kz = f != 0.0f ? 2.0f / f : 0.0f;
    p->w = 1.0f;
}

static void UpdateFadeSpeed() {
    s_fFadeSpeedFactor = 1.0f;
    OBJ_tdst_GameObject_* actor = VIS_g_Services.AI_GetFirstMainActor ? VIS_g_Services.AI_GetFirstMainActor() : nullptr;
    if (actor == nullptr || (actor->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) == 0) return;
    if (actor->pst_Base == nullptr || VIS_g_Services.DYN_GetSpeedVector == nullptr) return;
    MATH_tdst_Vector_ speed = {0.0f, 0.0f, 0.0f};
    VIS_g_Services.DYN_GetSpeedVector(actor->pst_Base->pst_Dyna, &speed);
    speed.z = 0.0f;
    float s = MATH_f_NormVector(&speed);
    // Only horizontal speed counts, as z was cleared. Up to 7.5 the factor is 1, from 15 on it is
    // 2, and it is linear between: speed 10 gives t = 2.5 / 7.5 = 0.333 and a factor of 0.667 +
    // 0.667 = 1.333.
    s = std::fmin(std::fmax(s, 7.5f), 15.0f);
    float t = std::fmin(std::fmax((s - 7.5f) / 7.5f, 0.0f), 1.0f);
    s_fFadeSpeedFactor = (1.0f - t) * 1.0f + 2.0f * t;
}

void VisibilityManager::TakeCamera(const VIS_tdst_Camera_& camera) {
    displayCamera = camera;
    cameraMatrix = displayCamera.st_InverseMatrix;
    BuildClipProjection(&clipProjection, displayCamera);
}

void VisibilityManager::UpdateVisibility(GDInterface* display, WOR_tdst_World_* world) {
    VisSection section;
    // Starts from the last camera, so an update without a display or camera service keeps the
    // previous view.
    VIS_tdst_Camera_ camera = displayCamera;
    GetDisplayCamera(display, &camera);
    TakeCamera(camera);

    UpdateFadeSpeed();
    uint32_t listKey = 0;
    const bool loader = VIS_g_Services.Loader_GetLastWorldListKey != nullptr &&
                        VIS_g_Services.Loader_GetLastWorldListKey(&listKey);
    // Needs the factor computed just above: it exceeds 1 only while the main actor moves faster
    // than 7.5 horizontally.
    s_bUseSightBasedFade = (loader && listKey == VIZ_SIGHT_FADE_WORLD_LIST && s_fFadeSpeedFactor > 1.0f) ? 1 : 0;

    eye = GetEye(world);
    MATH_tdst_Vector_ moved;
    MATH_SubVector(&moved, &previousEye, &eye);
    // A move of 10 units or more (square 100) counts as a cut. The 4 covers this update and the
    // next three, since the counter drops after the walk.
    if (MATH_f_SqrNormVector(&moved) >= 100.0f) s_ulDisableFade = 4;
    previousEye = eye;
    MATH_tdst_Vector_ sight;
    MATH_GetRowK(&sight, &displayCamera.st_Matrix);
    // 0.866 is the cosine of 30 degrees, so a unit sight vector that turns further than that
    // between two updates counts as a cut. previousSight starts at zero, so the first update is a
    // cut too.
    if (MATH_f_DotProduct(&sight, &previousSight) < 0.866f) s_ulDisableFade = 4;
    previousSight = sight;

    if (root != nullptr) root->UpdateVisibility(display, world);
    if (s_ulDisableFade != 0) --s_ulDisableFade;
}

void VisibilityManager::TransformToClipSpace(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* point) {
    MATH_tdst_Vector_ c;
    MATH_TransformVertexNoScale(&c, &cameraMatrix, point);
    const MATH_tdst_Matrix_& p = clipProjection;
    const float x = p.Ix * c.x;
    const float y = p.Jy * c.y;
    const float z = p.Kz * c.z + p.T.z;
    if ((displayCamera.ul_Flags & VIS_Cul_Camera_Perspective) == 0) {
        // Orthographic: the coordinates are already scaled to the screen.
        *out = {x, y, z};
        return;
    }
    const float w = p.Sz * c.z;
    if (w <= 0.0f) {
        *out = {0.0f, 0.0f, 0.0f};
        return;
    }
    const float depth = z / w;
    if (depth == 0.0f) {
        *out = {0.0f, 0.0f, 0.0f};
        return;
    }
    out->z = depth;
    // Dividing by w and then by depth leaves x / z: with z = 10.05, w = 10 and x = 5 the result is
    // 0.5 / 1.005 = 0.4975.
    out->x = (x / w) / depth;
    out->y = (y / w) / depth;
}

float VisibilityManager::ComputeScreenRatio(MATH_tdst_Vector_ corners[8], int* offScreen) {
    float minX = VIZ_HUGE, maxX = -VIZ_HUGE, minY = VIZ_HUGE, maxY = -VIZ_HUGE;
    for (int i = 0; i < 8; ++i) {
        // A corner behind the eye becomes (0, 0, 0), the centre of the screen. The extents then
        // include 0, so such a box is not reported as off screen.
        TransformToClipSpace(&corners[i], &corners[i]);
        minX = std::fmin(minX, corners[i].x);
        maxX = std::fmax(maxX, corners[i].x);
        minY = std::fmin(minY, corners[i].y);
        maxY = std::fmax(maxY, corners[i].y);
    }
    *offScreen = (maxX <= -1.0f || minX >= 1.0f || maxY <= -1.0f || minY >= 1.0f) ? 1 : 0;
    // Each side is capped at the full screen width of 2, which keeps the ratio at 1 or below. A
    // box 0.5 wide and 0.4 high gives 0.5 * 0.4 * 0.25 = 0.05.
    return std::fmin(maxX - minX, 2.0f) * std::fmin(maxY - minY, 2.0f) * 0.25f;
}

// ---------------------------------------------------------------------------
// Refresh
// ---------------------------------------------------------------------------

int CB_GatherObjects(OBJ_tdst_GameObject_* object, void* user) {
    auto* array = static_cast<ObjectArray*>(user);
    if (array->count == array->capacity) {
        const uint32_t capacity = array->capacity + 32;
        void* grown = array->items == nullptr
                          ? _MEM_p_Alloc(capacity * sizeof(OBJ_tdst_GameObject_*), "VIS::Gather")
                          : _MEM_p_Realloc(array->items, capacity * sizeof(OBJ_tdst_GameObject_*));
        if (grown == nullptr) return 0;  // out of memory: stop gathering
        // The fields change only once the larger block exists, so a failure keeps the entries
        // gathered so far. The 33rd object grows the table from 32 to 64.
        array->items = static_cast<OBJ_tdst_GameObject_**>(grown);
        array->capacity = capacity;
    }
    array->items[array->count++] = object;
    return 1;
}

void VisibilityManager::RefreshAll() {
    // Declared ahead of the section, so the table is allocated before entering it and freed after
    // leaving it.
    ObjectArray array;
    array.capacity = 32;
    array.items = static_cast<OBJ_tdst_GameObject_**>(_MEM_p_Alloc(32 * sizeof(OBJ_tdst_GameObject_*), "VIS::Gather"));
    if (array.items == nullptr) array.capacity = 0;
    VisSection section;
    if (root == nullptr) return;
    // Gathering has to come before RemoveAll, since the tree holds the list of what must be put
    // back. The array borrows the objects and owns only its table.
    root->EnumerateObjects(&CB_GatherObjects, &array);
    root->RemoveAll(1);
    root->RefreshSectoElements();
    for (uint32_t i = 0; i < array.count; ++i) {
        VisSection inner;
        MATH_tdst_Vector_ min, max;
        (void)ExtractBV(array.items[i], &min, &max);
        root->AddObject(array.items[i], min, max);
    }
}

}  // namespace VisibilityManagement
