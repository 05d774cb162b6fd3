// Draw-pass steps over the world's lights: the frame's light list and fog
// tables (the zone holding the camera, the blending of the other zones
// toward it) and the alpha occluders between the camera and the main actor.
// Main thread.
#include <cmath>

#include "engine/base/keyref/loa.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/wor.h"
#include "engine/world/wor_display.h"

namespace {

// Rebuilds the fog tables from the world's visible lights once per frame, and separately marks
// what stands between the camera and the main actor. The light walk fills one record per lit fog
// zone, passes ordinary lights to the display's list and notes which zone holds the camera.
// Blending has to wait for that walk to end, because any later zone may still take over as the
// camera's. The one thing kept between frames is the last camera fog pointer, which is only
// compared with this frame's objects. Services are optional function pointers, each tested before
// its call.
constexpr float kNoVolume = 3.4028220466166163e38f;
constexpr float kHiddenSphereRadius = 1.0f;
constexpr float kCloseConnection = 2.5f;
constexpr float kBlendGain = 3.0f;
constexpr int32_t kAlphaOccluderKind = 53;
constexpr uint8_t kMainActorTargetCanal = 3;
constexpr uint32_t kMaxRayHits = 16;

// The camera fog object of the previous frame.
OBJ_tdst_GameObject_* s_pstLastCameraFog = nullptr;

// Faces count as inside, so a camera exactly on the boundary of two touching boxes is in both.
bool InsideBox(const MATH_tdst_Vector_& p, const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

// A light that has boxes is judged by them alone, and the first box holding the camera ends the
// search. The object's own bounding volume is used only when there are no boxes or no way to read
// them.
bool CameraInsideZone(OBJ_tdst_GameObject_* zone, GRO_tdst_Struct_* light, const MATH_tdst_Vector_& camera) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    const uint32_t boxes = s.LIGHT_ul_GetBoxCount != nullptr ? s.LIGHT_ul_GetBoxCount(light) : 0;
    if (boxes != 0 && s.LIGHT_GetBox != nullptr) {
        for (uint32_t i = 0; i < boxes; ++i) {
            MATH_tdst_Matrix_ matrix;
            MATH_tdst_Vector_ min, max, local;
            s.LIGHT_GetBox(light, i, &matrix, &min, &max);
            // Taking the camera through the box's matrix lets a turned box be tested with plain
            // min and max comparisons.
            MATH_TransformVertex(&local, &matrix, &camera);
            if (InsideBox(local, min, max)) return true;
        }
        return false;
    }
    const float* bv = zone->pst_BV;
    if (bv == nullptr) return false;
    MATH_tdst_Vector_ local;
    // Only the zone's translation is removed, so its rotation and scale have no effect on this
    // fallback test.
    MATH_SubVector(&local, &camera, &zone->pst_GlobalMatrix->T);
    return InsideBox(local, {bv[0], bv[1], bv[2]}, {bv[3], bv[4], bv[5]});
}

// The volume comes from the bounding volume even when boxes decided that the camera is inside.
// Bounds from (-2, 0, -5) to (2, 3, 5) give 4 * 3 * 10 = 120. A zone without bounds counts as 0
// and so wins over any zone of positive volume.
float ZoneVolume(const OBJ_tdst_GameObject_* zone) {
    const float* bv = zone->pst_BV;
    if (bv == nullptr) return 0.0f;
    return (bv[3] - bv[0]) * (bv[4] - bv[1]) * (bv[5] - bv[2]);
}

// Blends record i toward the camera fog through the zone's connections.
void BlendTowardCameraFog(const VIS_tdst_FogTables_& t, uint32_t i, int32_t cameraFog, const VIS_tdst_Camera_& camera) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    OBJ_tdst_GameObject_* zone = t.ppst_FogObjects[i];
    OBJ_tdst_GameObject_* cameraZone = t.ppst_FogObjects[cameraFog];
    GRO_tdst_Struct_* light = zone->pst_Extended->pst_Light;
    const uint32_t count = s.LIGHT_ul_GetConnectionCount != nullptr ? s.LIGHT_ul_GetConnectionCount(light) : 0;
    // A zone with no connections keeps the values its light gave it.
    if (count == 0 || s.LIGHT_GetConnection == nullptr || s.LOA_GetGameObjectPtrFromHandle == nullptr) return;
    const MATH_tdst_Vector_& eye = camera.st_Matrix.T;
    MATH_tdst_Vector_ axis;
    MATH_GetRowK(&axis, &camera.st_Matrix);
    bool found = false;
    float depth = 0.0f, distance = 0.0f;
    bool hidden = false;
    for (uint32_t c = 0; c < count; ++c) {
        const LOA_tdst_Handle_* handle = nullptr;
        MATH_tdst_Vector_ position{};
        float offset = 0.0f;
        s.LIGHT_GetConnection(light, c, &handle, &position, &offset);
        // Only connections that lead to the camera's zone compete; of these, the loop keeps one,
        // with its depth along the camera's K row.
        if (s.LOA_GetGameObjectPtrFromHandle(handle) != cameraZone) continue;
        MATH_tdst_Vector_ d;
        MATH_SubVector(&d, &position, &eye);
        const float entryDistance = MATH_f_NormVector(&d);
        const bool entryHidden = OBJ_CullingSphere(&position, kHiddenSphereRadius) != 0;
        if (!found) {
            found = true;
            depth = MATH_f_DotProduct(&d, &axis) - offset;
            distance = entryDistance;
            hidden = entryHidden;
        } else if (entryDistance < distance && (!hidden || entryHidden || distance < kCloseConnection)) {
            depth = MATH_f_DotProduct(&d, &axis);
            distance = entryDistance;
            hidden = entryHidden;
        }
    }
    // The camera's own record is skipped by the blending loop, so it stays as loaded and the order
    // in which the others are blended does not matter.
    const LIGHT_tdst_FogRecord_& cam = t.pst_BlendedFogTable[cameraFog];
    // A connection no deeper than the camera fog's near distance leaves the record alone. The zero
    // density test also protects the division on the next line.
    if (!found || !(depth > cam.f_Near) || cam.f_Density == 0.0f) return;
    const float range = (cam.f_Far - cam.f_Near) / cam.f_Density;
    // This is the camera fog's density at the connection's depth. With near 10, far 50 and density
    // 0.8, range is 50; a depth of 20 gives 10 / 50 = 0.2. The next step caps it at the full
    // density.
    float tt = range != 0.0f ? (depth - cam.f_Near) / range : cam.f_Density;
    tt = std::fmin(tt, cam.f_Density);
    // The gain makes the blend complete once the fog there reaches a third: 0.2 gives 0.6, and
    // 0.34 or more gives 1.
    const float blend = std::fmin(kBlendGain * tt, 1.0f);
    LIGHT_tdst_FogRecord_& record = t.pst_BlendedFogTable[i];
    if (s.LIGHT_ul_Interpol2Colors != nullptr)
        record.ul_Color = s.LIGHT_ul_Interpol2Colors(record.ul_Color, cam.ul_Color, blend);
    // With a blend of 0.6, a density of 0.3 moves toward 0.8 and becomes 0.6. Near and far are not
    // blended.
    record.f_Density += (cam.f_Density - record.f_Density) * blend;
}

}  // namespace

void WOR_Display_ResetFog() { s_pstLastCameraFog = nullptr; }

void WOR_Display_FogZonesAndLights(WOR_tdst_World_* world, GDInterface* display) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    VIS_tdst_FogTables_ t{};
    // Without usable tables the walk still runs, so ordinary lights reach the display's list; only
    // the fog work is skipped.
    const bool fogs = s.LIGHT_GetFogTables != nullptr && s.LIGHT_GetFogTables(&t) && t.pul_NbFogs != nullptr &&
                      t.pl_CameraFog != nullptr && t.pst_BlendedFogTable != nullptr && t.ppst_FogObjects != nullptr;
    OBJ_tdst_GameObject_* lastCameraFog = s_pstLastCameraFog;
    if (fogs) {
        *t.pul_NbFogs = 0;
        *t.pl_CameraFog = -1;
    }
    VIS_tdst_Camera_ camera{};
    VisibilityManagement::GetDisplayCamera(display, &camera);
    float smallest = kNoVolume;
    TAB_tdst_PFtable_* lights = &world->st_VisibleLights;
    for (TAB_tdst_PFelem_* e = lights->p_Table; e != nullptr && e < lights->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) continue;
        if (object->pst_Extended == nullptr || object->pst_Extended->pst_Light == nullptr) continue;
        GRO_tdst_Struct_* light = object->pst_Extended->pst_Light;
        const uint32_t flags = s.LIGHT_ul_GetFlags != nullptr ? s.LIGHT_ul_GetFlags(light) : 0;
        const uint32_t type = flags & VIS_Cul_Light_TypeMask;
        const bool on = (flags & VIS_Cul_Light_SwitchedOn) != 0;
        if (type == VIS_Cul_Light_TypeFog) {
            // A fog that is switched off gets index 0 and takes no record.
            if (!on) {
                if (s.LIGHT_SetFogIndex != nullptr) s.LIGHT_SetFogIndex(light, 0);
                continue;
            }
            // A zone past the table's room is left out rather than written
            // beyond it.
            if (!fogs || *t.pul_NbFogs >= t.ul_Capacity) continue;
            // The count is raised only at the end of this branch, so the record, the object
            // pointer and the light's index all use the same slot.
            const uint32_t index = *t.pul_NbFogs;
            VIS_tdst_FogZone_ zone{};
            if (s.LIGHT_GetFogZone != nullptr) s.LIGHT_GetFogZone(light, &zone);
            LIGHT_tdst_FogRecord_& record = t.pst_BlendedFogTable[index];
            record.uc_Zero = 0;
            record.uc_Flags = static_cast<uint8_t>(
                LIGHT_Cuc_Fog_On |
                ((flags & VIS_Cul_Light_FogNoBlend) ? LIGHT_Cuc_Fog_NoBlend : 0));
            record.f_Near = zone.f_Near;
            record.f_Far = zone.f_Far;
            record.ul_Color = zone.ul_Color;
            record.f_Density = zone.f_Density;
            t.ppst_FogObjects[index] = object;
            const bool inside = CameraInsideZone(object, light, camera.st_Matrix.T);
            if (inside) {
                const float volume = ZoneVolume(object);
                // The smallest zone around the camera wins, so a room inside a larger foggy area
                // uses its own fog: 30 beats 120. The strict comparison leaves a tie with the zone
                // met first.
                if (volume < smallest) {
                    *t.pl_CameraFog = static_cast<int32_t>(index);
                    smallest = volume;
                }
            }
            if (s.LIGHT_SetCameraInside != nullptr) s.LIGHT_SetCameraInside(light, inside ? 1 : 0);
            if (s.LIGHT_SetFogIndex != nullptr) s.LIGHT_SetFogIndex(light, static_cast<uint8_t>(index));
            ++*t.pul_NbFogs;
        } else if (on && (flags & VIS_Cul_Light_LightsObjects) != 0 && type != VIS_Cul_Light_TypeExcluded &&
                   (flags & VIS_Cul_Light_NotListed) == 0) {
            if (s.LIGHT_List_AddLight != nullptr) s.LIGHT_List_AddLight(display, object);
        }
    }
    if (!fogs) return;
    // A camera that has left every zone keeps last frame's fog, provided that zone was recorded
    // again this frame.
    if (*t.pl_CameraFog < 0 && lastCameraFog != nullptr) {
        for (uint32_t i = 0; i < *t.pul_NbFogs; ++i) {
            if (t.ppst_FogObjects[i] == lastCameraFog) {
                *t.pl_CameraFog = static_cast<int32_t>(i);
                break;
            }
        }
    }
    const int32_t cameraFog = *t.pl_CameraFog;
    // If the old zone is gone as well, null is stored, so it cannot come back as camera fog until
    // the camera enters it again.
    s_pstLastCameraFog = cameraFog >= 0 ? t.ppst_FogObjects[cameraFog] : nullptr;
    for (uint32_t i = 0; i < *t.pul_NbFogs; ++i) {
        if (static_cast<int32_t>(i) == cameraFog) continue;
        LIGHT_tdst_FogRecord_& record = t.pst_BlendedFogTable[i];
        if ((record.uc_Flags & LIGHT_Cuc_Fog_NoBlend) != 0) continue;
        if (cameraFog < 0) {
            const float d = s.LIGHT_GetDistanceToFogZone != nullptr
                                ? s.LIGHT_GetDistanceToFogZone(display, t.ppst_FogObjects[i])
                                : 0.0f;
            // With no camera fog, each range is pushed back by the distance to its zone: near 5
            // and far 40 at distance 12 become 17 and 52.
            record.f_Near += d;
            record.f_Far += d;
        } else {
            BlendTowardCameraFog(t, i, cameraFog, camera);
        }
    }
}

void WOR_Display_MainActorOcclusion(WOR_tdst_World_* world, GDInterface* display) {
    const VIS_tdst_Services_& s = VIS_g_Services;
    OBJ_tdst_GameObject_* actor = s.AI_GetFirstMainActor != nullptr ? s.AI_GetFirstMainActor() : nullptr;
    if (actor == nullptr || s.COL_ColMap_RayCast == nullptr) return;
    // The ray aims at the object on the actor's canal when there is one, otherwise at the actor
    // itself.
    OBJ_tdst_GameObject_* target = actor;
    if (actor->pst_Base != nullptr && actor->pst_Base->pst_Visu != nullptr &&
        OBJ_g_Services.ANI_pst_GetObjectByAICanal != nullptr) {
        OBJ_tdst_GameObject_* canal = OBJ_g_Services.ANI_pst_GetObjectByAICanal(actor, kMainActorTargetCanal);
        if (canal != nullptr) target = canal;
    }
    VIS_tdst_Camera_ camera{};
    VisibilityManagement::GetDisplayCamera(display, &camera);
    const MATH_tdst_Vector_ origin = camera.st_Matrix.T;
    MATH_tdst_Vector_ direction;
    MATH_SubVector(&direction, &target->pst_GlobalMatrix->T, &origin);
    const float length = MATH_f_NormVector(&direction);
    // A camera exactly on the target has no direction to cast along, and scaling by 1 / length
    // would divide by zero.
    if (length == 0.0f) return;
    MATH_ScaleVector(&direction, &direction, 1.0f / length);
    OBJ_tdst_GameObject_* hits[kMaxRayHits] = {};
    // The direction has unit length, so passing the distance as the ray's length ends it at the
    // target and leaves out what lies behind.
    const uint32_t count = s.COL_ColMap_RayCast(world, actor, &origin, &direction, length, hits, kMaxRayHits);
    // Both limits are needed: the returned count is not trusted to stay within the array.
    for (uint32_t i = 0; i < count && i < kMaxRayHits; ++i) {
        if (hits[i] == nullptr) continue;
        MDF_Modifier* occluder = MDF_pst_GetByType(hits[i], kAlphaOccluderKind, 1, 0);
        if (occluder == nullptr || s.AlphaOccluder_IsEnabled == nullptr ||
            !s.AlphaOccluder_IsEnabled(occluder))
            continue;
        if (s.AlphaOccluder_SetOccluding != nullptr) s.AlphaOccluder_SetOccluding(occluder, 1);
    }
}
