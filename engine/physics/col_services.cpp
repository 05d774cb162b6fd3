// What the layers below reach of collision: COL_InitModule fills the game
// objects' service table (allocation, loading, freeing, duplication,
// resolution of collision data), the visibility and world tables (the first
// cob's flag, the old matrix, the intersection tests the portals use) and
// the render model's hooks (bounding-volume overlap and the tests of the
// projectors' culling). Main thread, at start.
#include <utility>

#include "engine/physics/col.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "render/model/gdi_hooks.h"
#include "render/model/pro.h"

namespace {

// Points of the map's triangle cobs, in cob order.
uint32_t ColMapPointCount(void* colMap) {
    // The null test sits in the loop condition, so a missing map simply counts 0 points. The
    // filter has to stay the same as in ColMapPoint, or the count and the indices would stop
    // matching.
    auto* map = static_cast<COL_tdst_ColMap_*>(colMap);
    uint32_t n = 0;
    for (uint8_t i = 0; map != nullptr && i < map->uc_NbOfCob; ++i) {
        const COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if (cob != nullptr && cob->uc_Type == COL_C_Cob_Triangles && cob->pst_TriangleCob != nullptr)
            n += cob->pst_TriangleCob->ul_NbPoints;
    }
    return n;
}

// Indices run through the triangle cobs as one sequence. With cobs of 10 and 5 points, index 12
// fails 12 < 10, becomes 2 and picks the third point of the second cob. An index past the end, or
// a null map, leaves *out untouched, so callers keep below ColMapPointCount.
void ColMapPoint(void* colMap, uint32_t index, MATH_tdst_Vector_* out) {
    auto* map = static_cast<COL_tdst_ColMap_*>(colMap);
    for (uint8_t i = 0; map != nullptr && i < map->uc_NbOfCob; ++i) {
        const COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if (cob == nullptr || cob->uc_Type != COL_C_Cob_Triangles || cob->pst_TriangleCob == nullptr) continue;
        const COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
        if (index < t->ul_NbPoints) {
            *out = t->dst_Point[index];
            return;
        }
        index -= t->ul_NbPoints;
    }
}

// Looks at cob 0 alone, whatever the map holds after it; a missing or empty map answers false.
bool FirstElementExcluded(OBJ_tdst_GameObject_* object) {
    COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    return map != nullptr && map->uc_NbOfCob > 0 && map->dpst_Cob[0] != nullptr &&
           (map->dpst_Cob[0]->uc_Flags & COL_C_Cob_TwoSided) != 0;
}

// Hands out the instance's own matrix, not a copy, and null for an object without the ZDM flag or
// without an instance, so callers have to test the result.
const MATH_tdst_Matrix_* OldGlobalMatrix(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM) == 0) return nullptr;
    COL_tdst_Instance_* instance = COL_pst_GetInstance(object);
    return instance != nullptr ? instance->pst_OldMatrix : nullptr;
}

// Adapts the argument order of the hook, where the distance comes before the length, to
// INT_FullRayAABBox, which takes the length first.
bool RayAABBox(const MATH_tdst_Vector_* start, const MATH_tdst_Vector_* direction, const MATH_tdst_Vector_* minimum,
               const MATH_tdst_Vector_* maximum, MATH_tdst_Vector_* hit, float* distance, float length) {
    const INT_tdst_Box_ box{*minimum, *maximum};
    return INT_FullRayAABBox(start, direction, &box, hit, length, distance) != 0;
}

}  // namespace

// Each volume is placed by the translation of its object's matrix alone; rotation and scale play
// no part. An object without a volume or a matrix overlaps nothing.
bool COL_b_SingleBVOverlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    if (a == nullptr || b == nullptr || a->pst_BV == nullptr || b->pst_BV == nullptr || a->pst_GlobalMatrix == nullptr ||
        b->pst_GlobalMatrix == nullptr) {
        return false;
    }
    // Both readings of the volume's floats are filled whatever the kind: min and max serve a box;
    // centre, radius and half serve a sphere or cylinder. The tests below use the reading that
    // fits.
    struct Volume {
        int32_t kind;
        MATH_tdst_Vector_ min, max, centre;
        float radius, half;
    };
    auto place = [](OBJ_tdst_GameObject_* o) {
        const float* bv = o->pst_BV;
        const MATH_tdst_Vector_& t = o->pst_GlobalMatrix->T;
        Volume v{};
        v.kind = OBJ_BV_GetType(bv);
        v.min = {bv[0] + t.x, bv[1] + t.y, bv[2] + t.z};
        v.max = {bv[3] + t.x, bv[4] + t.y, bv[5] + t.z};
        // A box's minimum and a round volume's centre share the first three floats, so the placed
        // minimum is also the placed centre.
        v.centre = v.min;
        v.radius = bv[3];
        v.half = bv[4];
        return v;
    };
    Volume va = place(a), vb = place(b);
    // Sorting by kind halves the mixed cases. The tests below expect box before sphere before
    // cylinder, so the kind values must rise in that order; a pair sorted otherwise would fall
    // through to false.
    if (va.kind > vb.kind) std::swap(va, vb);
    if (va.kind == OBJ_C_BV_AABBox && vb.kind == OBJ_C_BV_AABBox) {
        // Boxes that only touch count as overlapping: a maximum x of 2 against a minimum x of 2
        // passes.
        return va.min.x <= vb.max.x && vb.min.x <= va.max.x && va.min.y <= vb.max.y && vb.min.y <= va.max.y &&
               va.min.z <= vb.max.z && vb.min.z <= va.max.z;
    }
    if (va.kind == OBJ_C_BV_AABBox && vb.kind == OBJ_C_BV_Sphere)
        return INT_SphereAABBox(&vb.centre, vb.radius, &va.min, &va.max);
    if (va.kind == OBJ_C_BV_AABBox && vb.kind == OBJ_C_BV_Cylinder)
        return INT_CylinderAABBox(&vb.centre, vb.radius, vb.half, &va.min, &va.max);
    if (va.kind == OBJ_C_BV_Sphere && vb.kind == OBJ_C_BV_Sphere)
        return INT_SphereSphere(&va.centre, va.radius, &vb.centre, vb.radius);
    if (va.kind == OBJ_C_BV_Sphere && vb.kind == OBJ_C_BV_Cylinder)
        return INT_CylinderSphere(&vb.centre, vb.radius, vb.half, &va.centre, va.radius);
    if (va.kind == OBJ_C_BV_Cylinder && vb.kind == OBJ_C_BV_Cylinder)
        return INT_CylinderCylinder(&va.centre, va.radius, va.half, &vb.centre, vb.radius, vb.half);
    return false;
}

// Has to run before the layers below call through these tables. An entry added here also needs its
// reset in COL_CloseModule, or it would outlive the module.
void COL_InitModule() {
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.COL_AllocDetectionList = &COL_AllocDetectionList;
    s.COL_FreeDetectionList = &COL_FreeDetectionList;
    s.COL_AllocColMap = &COL_AllocColMap;
    s.COL_FreeColMap = &COL_FreeColMap;
    s.COL_FreeInstance = &COL_FreeInstance;
    s.COL_Free = &COL_Free;
    s.COL_DuplicateInstance = &COL_DuplicateInstance;
    s.COL_DuplicateColMap = &COL_DuplicateColMap;
    s.COL_ul_ColMapPointCount = &ColMapPointCount;
    s.COL_ColMapPoint = &ColMapPoint;
    s.COL_ul_CallBackLoadInstance = &COL_ul_CallBackLoadInstance;
    s.COL_ul_CallBackLoadColMap = &COL_ul_CallBackLoadColMap;
    s.COL_ResolveRefs = &COL_ResolveRefs;
    SnP_InitServices();
    COL_Ray_InitServices();
    VIS_g_Services.COL_b_ColMapFirstElementExcluded = &FirstElementExcluded;
    WOR_g_Services.COL_pst_GetOldGlobalMatrix = &OldGlobalMatrix;
    WOR_g_Services.INT_PointAABBox = &INT_PointAABBox;
    WOR_g_Services.INT_SegmentInfinitePlane = &INT_SegmentInfinitePlane;
    PRO_g_Hooks.COL_b_SingleBVOverlap = &COL_b_SingleBVOverlap;
    PRO_g_Hooks.INT_SphereBox = &INT_SphereBox;
    PRO_g_Hooks.INT_SphereSphere = &INT_SphereSphere;
    PRO_g_Hooks.INT_CylinderSphere = &INT_CylinderSphere;
    GDI_g_Hooks.pfn_INT_FullRayAABBox = &RayAABBox;
    WOR_g_Services.COL_Report_RemoveGAOFromReport = &COL_Report_RemoveGAOFromReport;
    // The cosine of 60 degrees: the sticking pass takes a surface whose normal has a z of at least
    // 0.5 as a floor.
    COL_gst_GlobalVars.f_WallCosAngle = 0.5f;
}

void COL_CloseModule() {
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.COL_AllocDetectionList = nullptr;
    s.COL_FreeDetectionList = nullptr;
    s.COL_AllocColMap = nullptr;
    s.COL_FreeColMap = nullptr;
    s.COL_FreeInstance = nullptr;
    s.COL_Free = nullptr;
    s.COL_DuplicateInstance = nullptr;
    s.COL_DuplicateColMap = nullptr;
    s.COL_ul_ColMapPointCount = nullptr;
    s.COL_ColMapPoint = nullptr;
    s.COL_ul_CallBackLoadInstance = nullptr;
    s.COL_ul_CallBackLoadColMap = nullptr;
    s.COL_ResolveRefs = nullptr;
    s.SnP_AddObject = nullptr;
    s.SnP_RemoveObject = nullptr;
    s.SnP_Update = nullptr;
    VIS_g_Services.COL_ColMap_RayCast = nullptr;
    VIS_g_Services.COL_b_ColMapFirstElementExcluded = nullptr;
    WOR_g_Services.COL_Report_RemoveGAOFromReport = nullptr;
    WOR_g_Services.COL_pst_GetOldGlobalMatrix = nullptr;
    WOR_g_Services.INT_PointAABBox = nullptr;
    WOR_g_Services.INT_SegmentInfinitePlane = nullptr;
    // The whole table is replaced here, so hooks set in it by others go too, whereas the other
    // tables lose only the named entries.
    PRO_g_Hooks = PRO_tdst_Hooks_{};
    GDI_g_Hooks.pfn_INT_FullRayAABBox = nullptr;
}
