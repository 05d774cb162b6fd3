// The collision main pass (col_pass.h): bounding volumes stretched along the
// frame's motion, the broad phase updated, every actor's sphere zones swept
// against the cobs of its detection list in each object's unscaled local
// space (triangles are never transformed), then the reports' rounds and the
// old matrices. Cheap rejections run first: resting and unmoved actors, the
// box tree, each triangle's box and facing.
#include <cmath>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col_int.h"
#include "engine/physics/col_pass_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/physics/snp.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

using namespace colv;

// Runs one frame's collisions for a world, entered through COL_MainCall. COL_Compute chooses the
// actors worth testing and, for each object on an actor's list, fills the shared state
// COL_gst_GlobalVars; COL_Actor_GameObject then pairs the actor's sphere zones with the active
// cobs, and COL_ZDM_ZDR sends each pair to the test for the cob's kind. Contacts go through
// COL_ComputeReport to COL_ReportCollision. The steps read what earlier ones left in that single
// state, so the order matters and two passes must not run at once. The old matrices are refreshed
// last, since motion is measured against them.
COL_tdst_GlobalVars_ COL_gst_GlobalVars;
uint8_t COL_uc_RecomputingLoop = 0;
bool COL_gb_LastLoop = false;
bool COL_gb_AfterEngine = false;

namespace colp {

COL_tdst_ZDx_* FirstZDM(const COL_tdst_Instance_* instance) {
    if (instance == nullptr || instance->dpst_ZDx == nullptr) return nullptr;
    for (uint32_t i = 0; i < instance->uc_NbOfZDx; ++i) {
        COL_tdst_ZDx_* zone = Zone(instance, i);
        if (zone != nullptr && (zone->uc_Flags & COL_C_ZoneFlag_ZDM) != 0 && COL_b_Instance_IsActive(instance, i))
            return zone;
    }
    return nullptr;
}

float SphereRadius(const COL_tdst_ZDx_* zone) {
    if (zone == nullptr || zone->uc_Type != COL_C_Zone_Sphere || zone->p_Shape == nullptr) return 0.0f;
    return static_cast<const COL_tdst_Sphere_*>(zone->p_Shape)->f_Radius;
}

// Without an old matrix the present position is returned, so Motion gives zero for such an object.
V OldTranslation(OBJ_tdst_GameObject_* o) {
    COL_tdst_Instance_* instance = COL_pst_GetInstance(o);
    if (instance != nullptr && instance->pst_OldMatrix != nullptr) return instance->pst_OldMatrix->T;
    return o->pst_GlobalMatrix->T;
}

V Motion(OBJ_tdst_GameObject_* o) { return Sub(o->pst_GlobalMatrix->T, OldTranslation(o)); }

// Moves the object by d in world space. For one with a father the local matrix is worked out again
// from the global one, and the animation service is told the change of the local translation, not
// d itself.
void Translate(OBJ_tdst_GameObject_* o, const V& d) {
    V animationMove = d;
    if (Hierarchy(o) && OBJ_pst_GetFather(o) != nullptr) {
        MATH_tdst_Matrix_* local = OBJ_pst_GetLocalMatrix(o);
        const V before = local != nullptr ? local->T : V{0, 0, 0};
        o->pst_GlobalMatrix->T = Add(o->pst_GlobalMatrix->T, d);
        OBJ_ComputeLocalWhenHie(o);
        if (local != nullptr) animationMove = Sub(local->T, before);
    } else {
        o->pst_GlobalMatrix->T = Add(o->pst_GlobalMatrix->T, d);
    }
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 &&
        OBJ_g_Services.ANI_UpdateFlashAfterMagicBoxTranslation != nullptr)
        OBJ_g_Services.ANI_UpdateFlashAfterMagicBoxTranslation(o, &animationMove, 3);
}

OBJ_tdst_GameObject_* CameraObject(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_View == nullptr || world->ul_NbViews == 0) return nullptr;
    return world->pst_View[0].pst_Father;
}

}  // namespace colp

using namespace colp;

namespace {

constexpr uint32_t kDynFlagHierarchyCollide = DYN_C_Flag_WallReport;  // 0x800000: must be collided
// Zone bits are matched with cob bits in COL_ZDM_ZDR: 0x80 refuses cobs with kCob10, 0x20 accepts
// only cobs with kCob20, and 0x2 refuses those. A zone with both 0x20 and 0x2 meets no cob.
constexpr uint8_t kZoneIgnores10 = 0x80;
constexpr uint8_t kZoneOnly20 = 0x20;
constexpr uint8_t kZoneIgnores20 = 0x2;
constexpr uint8_t kZoneMaterial200000 = 0x10;
constexpr uint8_t kCob10 = 0x10;
constexpr uint8_t kCob20 = 0x20;
constexpr uint32_t kGMatNeedsZone = 0x200000;

const V kBaseZ{0.0f, 0.0f, 1.0f};

bool ChildOf(OBJ_tdst_GameObject_* child, OBJ_tdst_GameObject_* father) {
    return Hierarchy(child) && OBJ_pst_GetFather(child) == father;
}

// Snaps tiny components to zero so that rounding noise does not decide the sign of a later dot
// product: with e = 1e-5, (1e-6, 0, 1) becomes (0, 0, 1).
V CleanSmall(V v, float e) {
    if (std::fabs(v.x) < e) v.x = 0.0f;
    if (std::fabs(v.y) < e) v.y = 0.0f;
    if (std::fabs(v.z) < e) v.z = 0.0f;
    return v;
}

float EngineDT() { return CTimeManager::GetInstance() != nullptr ? CTimeManager::GetInstance()->GetDT() : 0.0f; }

// Speed and up of the actor for one cob (the fast test and the back faces);
// true when the hierarchy case makes the contact fast.
bool SetSpeedAndUp(COL_tdst_GlobalVars_* s) {
    OBJ_tdst_GameObject_* a = s->pst_A;
    DYN_tdst_Dyna_* dyna = Dyna(a);
    // Defaults for an actor without computed dynamics: up is +z and the speed is zero. The speed
    // also stays zero for an actor with a father.
    s->pst_Up = &kBaseZ;
    s->st_A_Speed = {0, 0, 0};
    if (dyna == nullptr || (dyna->ul_DynFlags & DYN_C_Flag_Computed) == 0) return false;
    bool fromHierarchy = false;
    if (Hierarchy(a) && OBJ_pst_GetFather(a) != nullptr) {
        OBJ_ComputeGlobalWhenHie(a);
        fromHierarchy = true;
    } else {
        // Actors without gravity take their speed too: the fast and
        // back-face tests need it whatever moves them.
        MATH_TransformVector(&s->st_A_Speed, &s->st_B_InvMatrix, &dyna->st_Momentum);
        // Momentum times inverse mass is the speed, already turned into the object's local space
        // by the line above. st_B_InvMatrix must therefore belong to the current object.
        s->st_A_Speed = CleanSmall(Scale(s->st_A_Speed, dyna->f_InvMass), 1e-5f);
    }
    const DYN_tdst_Forces_* forces = dyna->pst_Forces;
    if (forces != nullptr && !MATH_b_IsExactlyNulVector(&forces->st_Gravity) &&
        (dyna->ul_DynFlags & DYN_C_Flag_NoGravity) == 0) {
        s->st_Up = Scale(Normalised(forces->st_Gravity), -1.0f);
        s->pst_Up = &s->st_Up;
    }
    return fromHierarchy;
}

// Fast means the actor may pass its own radius in one frame, so a test at the end position alone
// could miss a thin wall. At a speed of 30 and a step of 0.02 it covers 0.6, which is fast for a
// radius of 0.5.
bool IsFast(COL_tdst_GlobalVars_* s, bool fromHierarchy) {
    if (fromHierarchy) return true;
    DYN_tdst_Dyna_* dyna = Dyna(s->pst_A);
    if (dyna == nullptr || (dyna->ul_DynFlags & DYN_C_Flag_Computed) == 0) return false;
    float dt = EngineDT();
    // A real-time actor is not slowed with the world: at a speed factor of 0.5, a step of 0.02
    // becomes 0.04. A factor of zero is left out to avoid the division.
    if ((dyna->ul_DynFlags & DYN_C_Flag_RealTime) != 0 && CTimeManager::GetInstance() != nullptr &&
        CTimeManager::GetInstance()->GetWorldSpeedFactor() != 0.0f)
        dt /= CTimeManager::GetInstance()->GetWorldSpeedFactor();
    if (dt * std::sqrt(Len2(s->st_A_Speed)) > s->f_ZoneRadius) return true;
    return std::sqrt(Len2(Motion(s->pst_A))) > s->f_ZoneRadius;
}

// The global normal index of each element's first triangle.
void ElementStarts(const COL_tdst_IndexedTriangles_* g, std::vector<uint32_t>& starts) {
    // Normals lie in one array across all elements. Elements of 10, 4 and 7 triangles start at 0,
    // 10 and 14.
    starts.resize(g->ul_NbElements);
    uint32_t n = 0;
    for (uint32_t e = 0; e < g->ul_NbElements; ++e) {
        starts[e] = n;
        n += g->dst_Element[e].uw_NbTriangles;
    }
}

void TestElementTriangle(COL_tdst_GlobalVars_* s, COL_tdst_IndexedTriangles_* g, uint32_t element, uint32_t index,
                         uint32_t start, const V& min, const V& max, bool fast) {
    COL_tdst_ElementIndexedTriangles_* e = &g->dst_Element[element];
    if (index >= e->uw_NbTriangles || start + index >= g->ul_NbFaces) return;
    s->pst_B_Element = e;
    s->pst_B_Triangle = &e->dst_Triangle[index];
    COL_TestAndCollideTriangleIfNeeded(s, s->pst_B_Triangle, &g->dst_FaceNormal[start + index], element, index, &min,
                                       &max, fast);
}

// Walks the box tree when there is one and the geometry has no saved points, and otherwise every
// element. A triangle listed in several touched boxes is tested once for each of them.
void TriangleWalk(COL_tdst_GlobalVars_* s) {
    COL_tdst_Cob_* cob = s->pst_B_Cob;
    COL_tdst_IndexedTriangles_* g = cob->pst_TriangleCob;
    if (g == nullptr || g->dst_Element == nullptr) return;
    if ((cob->uc_Flags & COL_C_Cob_TwoSided) != 0 && s->pst_A_Instance != nullptr)
        s->pst_A_Instance->uw_Flags &= static_cast<uint16_t>(~COL_Cul_State_Resting);
    s->ul_FirstReportOfPair = s->pst_World->ul_NbReports;
    const bool fast = IsFast(s, Hierarchy(s->pst_A) && OBJ_pst_GetFather(s->pst_A) != nullptr &&
                                    OBJ_b_IsDynActive(s->pst_A));
    const V centre = fast ? s->st_SweepCenter : s->st_A_BCS_Center;
    const float radius = fast ? s->f_SweepRadius : s->f_ZoneRadius;
    const V min{centre.x - radius, centre.y - radius, centre.z - radius};
    const V max{centre.x + radius, centre.y + radius, centre.z + radius};
    static thread_local std::vector<uint32_t> starts;
    ElementStarts(g, starts);
    if (g->pst_OK3 != nullptr && g->dst_SavedPoint == nullptr) {
        const COL_tdst_OK3_* tree = g->pst_OK3;
        for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
            const COL_tdst_OK3_Box_* box = &tree->pst_OK3_Boxes[b];
            if (!INT_SphereAABBox(&s->st_SweepCenter, s->f_SweepRadius, &box->st_Min, &box->st_Max)) continue;
            for (uint32_t k = 0; k < box->ul_NbElements; ++k) {
                const COL_tdst_OK3_Element_* entry = &box->pst_OK3_Element[k];
                if (entry->uw_Element >= g->ul_NbElements) continue;
                COL_tdst_ElementIndexedTriangles_* e = &g->dst_Element[entry->uw_Element];
                if (COL_GMat_Skip(COL_pst_GMat_Get(cob, e), s)) continue;
                s->pst_B_Element = e;
                for (uint32_t t = 0; t < entry->uw_NbTriangles; ++t)
                    TestElementTriangle(s, g, entry->uw_Element, entry->puw_Triangles[t], starts[entry->uw_Element],
                                        min, max, fast);
            }
        }
        return;
    }
    for (uint32_t e = 0; e < g->ul_NbElements; ++e) {
        if (COL_GMat_Skip(COL_pst_GMat_Get(cob, &g->dst_Element[e]), s)) continue;
        for (uint32_t t = 0; t < g->dst_Element[e].uw_NbTriangles; ++t)
            TestElementTriangle(s, g, e, t, starts[e], min, max, fast);
    }
}

// A contact of a mathematical cob to its report.
int ReportMathContact(COL_tdst_GlobalVars_* s, const V& point, const V& normal, uint32_t flags) {
    V wp, wn, push;
    // The return value says that the shapes touch. It is 1 even when COL_ComputeReport turns the
    // contact down and nothing is reported.
    if (COL_ComputeReport(&point, &normal, &wp, &wn, &push, &flags, COL_C_NoIndex, COL_C_NoIndex, s, nullptr, 0) == 0)
        return 1;
    COL_ReportCollision(&wp, &wn, &push, 0.0f, flags, COL_C_NoIndex, COL_C_NoIndex, s, nullptr);
    return 1;
}

// Local space carries no scale (COL_ComputeInverse), so a mathematical shape has to be enlarged by
// its object's scale to match the actor's sphere.
V ScaleOf(const MATH_tdst_Matrix_* m) {
    if ((m->lType & kMatrixScale) == 0) return {1, 1, 1};
    V scale;
    MATH_GetScale(&scale, m);
    return scale;
}

}  // namespace

bool OBJ_b_IsDynActive(OBJ_tdst_GameObject_* object) {
    DYN_tdst_Dyna_* dyna = Dyna(object);
    return dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Computed) != 0;
}

bool OBJ_b_TestCameraSlaveSphere(OBJ_tdst_GameObject_* object) {
    DYN_tdst_Dyna_* dyna = Dyna(object);
    return (object->c_MiscFlags & 0x8) != 0 && dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Sticks) != 0;
}

void COL_ComputeInverse(MATH_tdst_Matrix_* inverse, const MATH_tdst_Matrix_* global) {
    MATH_tdst_Matrix_ unscaled;
    // Works on a copy, so the object keeps its scale. With the scale cleared, a length in local
    // space equals the same length in the world, and radii can be compared directly.
    MATH_CopyMatrix(&unscaled, global);
    if ((unscaled.lType & kMatrixScale) != 0) MATH_ClearScale(&unscaled);
    MATH_InvertMatrix(inverse, &unscaled);
}

// True means the pair is left out. No material means collide; otherwise the material refuses
// either when it asks for a zone bit that is missing or when it is marked as not colliding.
bool COL_GMat_Skip(const COL_tdst_GameMat_* material, const COL_tdst_GlobalVars_* state) {
    const COL_tdst_ZDx_* zone = state->pst_A_ZDx;
    const uint8_t zoneFlags = zone != nullptr ? zone->uc_Flags : 0;
    if ((zoneFlags & kZoneIgnores10) != 0 && state->pst_B_Cob != nullptr && (state->pst_B_Cob->uc_Flags & kCob10) != 0)
        return true;
    if (material == nullptr) return false;
    if ((material->ul_Flags & kGMatNeedsZone) != 0 && (zoneFlags & kZoneMaterial200000) == 0) return true;
    return (material->ul_Flags & COL_Cul_GMat_NeverCollide) != 0;
}

// The order is fixed: boxes are stretched before the broad phase is updated, contacts are found
// before their reports are worked through, and the old matrices are replaced at the very end, as
// COL_UpdateBV and COL_Compute measure motion from them.
void COL_MainCall(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_Reports == nullptr) return;
    COL_uc_RecomputingLoop = 0;
    COL_gb_AfterEngine = false;
    COL_UpdateBV(&world->st_EOT.st_ZDM);
    if (SnP::Manager* snp = SnP::GetSnPManager(); snp != nullptr) snp->Update(0);
    COL_Compute(world);
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    if (world->ul_NbReports != 0) COL_ComputeReports(s);
    COL_RecomputeRounds(s);
    COL_UpdateOldMatrix(world);
}

void COL_UpdateBV(TAB_tdst_PFtable_* table) {
    if (table == nullptr || table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (TAB_b_IsAHole(cell->p_Pointer)) continue;
        auto* o = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM) == 0 || o->pst_BV == nullptr ||
            OBJ_BV_GetType(o->pst_BV) != OBJ_C_BV_AABBox || o->pst_GlobalMatrix == nullptr)
            continue;
        // Slots 0 to 2 and 3 to 5 hold the present min and max, 6 to 8 and 9 to 11 the saved ones.
        float* bv = o->pst_BV;
        // A box never saved has no initial copy yet: the present box is it.
        if (bv[6] > bv[9] || bv[7] > bv[10] || bv[8] > bv[11] ||
            (bv[6] == 0 && bv[7] == 0 && bv[8] == 0 && bv[9] == 0 && bv[10] == 0 && bv[11] == 0))
            OBJ_BV_CopyBoxToSave(bv);
        // Starting again from the saved box keeps the stretch of one frame from adding to that of
        // the next.
        for (int k = 0; k < 6; ++k) bv[k] = bv[6 + k];
        const V m = Motion(o);
        for (int k = 0; k < 3; ++k) {
            const float d = Axis(m, k);
            // Stretches the box backwards over the path. A move of +2 on x lowers the min by 2,
            // and a move of -2 raises the max by 2, so both start and end are covered.
            if (d > 0.0f)
                bv[k] -= d;
            else
                bv[3 + k] -= d;
        }
    }
}

void COL_Compute(WOR_tdst_World_* world) {
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    s->ul_NbReports = 0;
    s->uc_NbRecompute = 0;
    s->ul_FirstReportOfRound = 0;
    s->ul_Recomputing = 0;
    s->pst_World = world;
    world->ul_NbReports = 0;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_ZDM;
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (TAB_b_IsAHole(cell->p_Pointer)) continue;
        auto* a = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        const uint32_t status = a->ul_StatusAndControlFlags;
        if ((status & kStatusInEngine) == 0 || (status & kStatusActive) == 0 || (status & kStatusKeptOut) != 0 ||
            OBJ_b_TestCameraSlaveSphere(a))
            continue;
        DYN_tdst_Dyna_* dyna = Dyna(a);
        if (dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Skipped) != 0) continue;
        if ((status & kStatusDetection) == 0) continue;
        COL_tdst_Instance_* instance = COL_pst_GetInstance(a);
        if (FirstZDM(instance) == nullptr) continue;
        if ((status & kStatusSnP) == 0 && WOR_gpst_CurrentWorld != nullptr) {
            if (SnP::Manager* snp = SnP::GetSnPManager(); snp != nullptr) snp->AddMissingObjectToSnP(a, "COL_Compute");
        }
        COL_tdst_DetectionList_* list = DetectionList(a);
        if (list == nullptr || list->ul_Count == 0) continue;
        // Clears every flag of the instance, COL_Cul_Instance_FrozenOldMatrix included, so a
        // freeze has to be set again after this point to reach COL_UpdateOldMatrix.
        instance->uw_Flags = 0;
        bool maySkip = true;
        if (Hierarchy(a)) {
            maySkip = false;
            if (dyna != nullptr) dyna->ul_DynFlags |= kDynFlagHierarchyCollide;
        } else if (dyna != nullptr) {
            // A solid actor, or one with an active dynamic object on its list, is tested even at
            // rest, because the other may move into it.
            bool dynamicNeighbour = (dyna->ul_DynFlags & DYN_C_Flag_Solid) != 0;
            for (uint32_t i = 0; i < list->ul_Count && !dynamicNeighbour; ++i) {
                OBJ_tdst_GameObject_* b = list->dpst_Objects[i];
                dynamicNeighbour = b != nullptr && (b->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) != 0 &&
                                   Active(b) && Dyna(b) != nullptr;
            }
            if (dynamicNeighbour) {
                maySkip = false;
                dyna->ul_DynFlags |= kDynFlagHierarchyCollide;
            }
        }
        const V d = Sub(OldTranslation(a), a->pst_GlobalMatrix->T);
        V v{0, 0, 0};
        const bool dynOn = dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Computed) != 0;
        if (dynOn) v = Speed(dyna);
        if (maySkip) {
            if (dynOn) {
                // Rest needs the wall flag to be off and then either next to no force and motion,
                // or a floor report with no sideways speed. A set flag thus forces a full test,
                // and it is cleared further down.
                const bool rests =
                    (dyna->ul_DynFlags & kDynFlagHierarchyCollide) == 0 &&
                    ((NullWithin(dyna->st_ForceSum, 0.001f) && NullWithin(d, 1e-5f)) ||
                     ((dyna->ul_DynFlags & DYN_C_Flag_FloorReport) != 0 && std::fabs(v.x) < 1e-5f &&
                      std::fabs(v.y) < 1e-5f));
                if (rests) {
                    // Puts the actor back where it was and drops its momentum, so small steps
                    // under gravity do not add up: after sinking 0.002, d is (0, 0, 0.002) and
                    // lifts it again. FloorReport is left as it was on this path, which can let
                    // the actor rest in the next pass too.
                    Translate(a, d);
                    dyna->st_Momentum = {0, 0, 0};
                    continue;
                }
            } else if (instance->pst_OldMatrix != nullptr && NullWithin(d, 1e-5f)) {
                // Unmoved since the last pass. An actor without an old matrix does not get here,
                // as its d is zero whatever happened.
                continue;
            }
        }
        if (dynOn) {
            // Looser limits than for rest above, and height is ignored. This has to read
            // FloorReport before it is cleared below.
            const bool resting = (dyna->ul_DynFlags & DYN_C_Flag_FloorReport) != 0 && std::fabs(v.x) < 0.001f &&
                                 std::fabs(v.y) < 0.001f && std::fabs(d.x) < 0.001f && std::fabs(d.y) < 0.001f;
            if (resting)
                instance->uw_Flags |= COL_Cul_State_Resting;
            else
                instance->uw_Flags &= static_cast<uint16_t>(~COL_Cul_State_Resting);
            dyna->ul_DynFlags &= ~(kDynFlagHierarchyCollide | DYN_C_Flag_FloorReport);
        }
        if (Hierarchy(a)) OBJ_ComputeGlobalWhenHie(a);
        for (uint32_t i = 0; i < list->ul_Count; ++i) {
            OBJ_tdst_GameObject_* b = list->dpst_Objects[i];
            if (b == nullptr || (b->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0 || !Active(b) || ChildOf(b, a))
                continue;
            COL_InitGlobalVars(a, b);
            COL_Actor_GameObject(s);
        }
    }
}

void COL_InitGlobalVars(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_* object) {
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    s->pst_A = actor;
    COL_tdst_Instance_* instance = COL_pst_GetInstance(actor);
    s->pst_A_OldMatrix = instance != nullptr ? instance->pst_OldMatrix : nullptr;
    s->pst_A_GlobalMatrix = actor->pst_GlobalMatrix;
    s->pst_B = object;
    s->pst_B_GlobalMatrix = object->pst_GlobalMatrix;
    // Zone, cob, element and triangle of the last pair are cleared here and filled in as the walk
    // goes down, so nothing stale is read. Up falls back to +z.
    s->pst_A_ZDx = nullptr;
    s->pst_A_Instance = nullptr;
    s->dpst_A_ZDx = nullptr;
    s->pst_B_ColMap = nullptr;
    s->pst_B_Cob = nullptr;
    s->pst_B_Element = nullptr;
    s->pst_B_Triangle = nullptr;
    s->pst_Up = &kBaseZ;
}

int COL_Actor_GameObject(COL_tdst_GlobalVars_* s) {
    (void)ForEachZDMOnMap(s, [s](COL_tdst_ColMap_* map) {
        if (s->pst_A_ZDx->uc_Type != COL_C_Zone_Sphere) {
            LOG_Msg(0, 2, "COL_Actor_GameObject, unsupported primitive type\n");
            return;
        }
        COL_A_BCS_ComputeZDxInfo(s);
        for (uint8_t c = 0; c < map->uc_NbOfCob && c < COL_C_MaxCobs; ++c) {
            // Bit c switches cob c: an activation of 0x0005 tests cobs 0 and 2.
            if ((map->uc_Activation & (1u << c)) == 0 || map->dpst_Cob[c] == nullptr) continue;
            s->pst_B_Cob = map->dpst_Cob[c];
            COL_ZDM_ZDR(s);
        }
    });
    return 1;
}

// Brings the sphere's present and old centres into the object's local space. Both go through the
// object's present inverse, so its own motion does not show in st_Move.
void COL_A_BCS_ComputeZDxInfo(COL_tdst_GlobalVars_* s) {
    const auto* sphere = static_cast<const COL_tdst_Sphere_*>(s->pst_A_ZDx->p_Shape);
    if (sphere == nullptr) return;
    V world, before;
    MATH_TransformVertex(&world, s->pst_A_GlobalMatrix, &sphere->st_Center);
    MATH_TransformVertex(&s->st_A_BCS_Center, &s->st_B_InvMatrix, &world);
    const MATH_tdst_Matrix_* old = s->pst_A_OldMatrix != nullptr ? s->pst_A_OldMatrix : s->pst_A_GlobalMatrix;
    MATH_TransformVertex(&before, old, &sphere->st_Center);
    MATH_TransformVertex(&s->st_A_BCS_OldCenter, &s->st_B_InvMatrix, &before);
    s->f_ZoneRadius = sphere->f_Radius * MaxScale(s->pst_A_GlobalMatrix);
    s->st_Move = Sub(s->st_A_BCS_Center, s->st_A_BCS_OldCenter);
    s->st_MoveUnit = Normalised(s->st_Move);
    // The sweep sphere sits at the middle of the path. At scale 1, a move of 4 with a radius of
    // 0.5 gives a radius of 0.5 * 4 + 0.5 = 2.5, which covers both ends.
    s->st_SweepCenter = Scale(Add(s->st_A_BCS_Center, s->st_A_BCS_OldCenter), 0.5f);
    s->f_SweepRadius = (0.5f * std::sqrt(Len2(s->st_Move)) + sphere->f_Radius) * MaxScale(s->pst_A_GlobalMatrix);
}

// Speed and up are set before the switch because the triangle tests read them. The result is 0 on
// every path and carries no information.
int COL_ZDM_ZDR(COL_tdst_GlobalVars_* s) {
    const uint8_t zf = s->pst_A_ZDx->uc_Flags;
    const uint8_t cf = s->pst_B_Cob->uc_Flags;
    if (((zf & kZoneIgnores10) != 0 && (cf & kCob10) != 0) || ((zf & kZoneOnly20) != 0 && (cf & kCob20) == 0) ||
        ((zf & kZoneIgnores20) != 0 && (cf & kCob20) != 0))
        return 0;
    SetSpeedAndUp(s);
    switch (s->pst_B_Cob->uc_Type) {
        case COL_C_Zone_Sphere: COL_ZDM_Sphere(s); break;
        case COL_C_Zone_Box: COL_ZDM_Box(s); break;
        case COL_C_Zone_Cylinder: COL_ZDM_Cylinder(s); break;
        case COL_C_Cob_Triangles: TriangleWalk(s); break;
        default: break;
    }
    return 0;
}

// Rejects from cheap to costly: no usable normal, a point index out of range, bounds apart, a face
// turned the wrong way. COL_ZDM_Triangle gets the cleaned normal.
void COL_TestAndCollideTriangleIfNeeded(COL_tdst_GlobalVars_* s, COL_tdst_IndexedTriangle_* triangle,
                                        const MATH_tdst_Vector_* normal, uint32_t element, uint32_t index,
                                        const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max, bool fast) {
    const V n = CleanSmall(*normal, 1e-5f);
    if (IsZero(n)) return;
    const COL_tdst_IndexedTriangles_* g = s->pst_B_Cob->pst_TriangleCob;
    for (uint16_t p : triangle->auw_Index)
        if (p >= g->ul_NbPoints) return;
    const V& a = g->dst_Point[triangle->auw_Index[0]];
    const V& b = g->dst_Point[triangle->auw_Index[1]];
    const V& c = g->dst_Point[triangle->auw_Index[2]];
    for (int k = 0; k < 3; ++k) {
        const float lo = fMin(Axis(a, k), fMin(Axis(b, k), Axis(c, k)));
        const float hi = fMax3(Axis(a, k), Axis(b, k), Axis(c, k));
        if (hi < Axis(*min, k) || Axis(*max, k) < lo) return;
    }
    if (OBJ_b_IsDynActive(s->pst_A) && (s->pst_B_Cob->uc_Flags & COL_C_Cob_TwoSided) == 0) {
        // For an actor with a father SetSpeedAndUp leaves the speed at zero, so while
        // ul_Recomputing is 0 none of its triangles is rejected by facing.
        const V motion = (Hierarchy(s->pst_A) && s->ul_Recomputing == 0) ? s->st_A_Speed : s->st_Move;
        const bool upright = std::fabs(s->pst_B_GlobalMatrix->Kz - 1.0f) <= 0.001f;
        const float along = Dot(motion, n);
        if (upright && std::fabs(Dot(*s->pst_Up, n)) < s->f_WallCosAngle) {
            // A wall is dropped only when the sideways motion leaves it too. With n = (0.995, 0,
            // 0.1) and motion (-0.01, 0, 1), the full dot product is about 0.09 but the sideways
            // one about -0.01, so a rising actor that leans into the wall still collides.
            const V horizontal{motion.x, motion.y, 0.0f};
            if (Dot(horizontal, n) > 0.0f && along > 0.0f) return;
        } else if (along > 0.0f) {
            return;
        }
    }
    COL_ZDM_Triangle(s, triangle, &n, index, element, fast);
}

// A fast actor is tried along its path first; if that misses, or for a slow one, the sphere at its
// present place is tested. Contact points and normals are in local space until COL_ComputeReport.
void COL_ZDM_Triangle(COL_tdst_GlobalVars_* s, COL_tdst_IndexedTriangle_* triangle, const MATH_tdst_Vector_* normal,
                      uint32_t index, uint32_t element, bool fast) {
    const COL_tdst_IndexedTriangles_* g = s->pst_B_Cob->pst_TriangleCob;
    const V* a = &g->dst_Point[triangle->auw_Index[0]];
    const V* b = &g->dst_Point[triangle->auw_Index[1]];
    const V* c = &g->dst_Point[triangle->auw_Index[2]];
    const V& n = *normal;
    const V& now = s->st_A_BCS_Center;
    V point{}, contactNormal = n;
    uint32_t flags = 0;
    bool found = false;
    if (fast) {
        V hit;
        if (INT_DynamicHit(&s->st_SweepCenter, s->f_SweepRadius, &now, nullptr, &s->st_MoveUnit, a, b, c, normal, &hit,
                           nullptr)) {
            uint32_t kind = 0;
            V there;
            // A contact at the end position is preferred to the one on the path, since its point
            // and kind describe where the sphere is now.
            if (INT_FullSphereTriangle(&now, s->f_ZoneRadius, a, b, c, normal, &there, &kind)) {
                flags = COL_Cul_Static | kind;
                point = there;
            } else {
                // The swept hit crosses the face itself.
                flags = COL_Cul_Swept | COL_Cul_Face;
                point = hit;
            }
            const uint32_t kindBits = flags & (COL_Cul_Face | COL_Cul_Edges);
            if ((kindBits & COL_Cul_Edges) != 0 && (kindBits & COL_Cul_Face) == 0 && Dot(s->st_MoveUnit, n) > 0.0f) {
                // The actor is leaving the face but touches an edge: the push then goes from the
                // edge towards the centre, and there is no contact if that would lead behind the
                // face.
                const V toCentre = Sub(now, point);
                if (!IsZero(toCentre)) {
                    contactNormal = Normalised(toCentre);
                    if (Dot(contactNormal, n) <= 0.0f) return;
                }
            }
            found = true;
        }
    }
    if (!found) {
        uint32_t kind = 0;
        if (!INT_FullSphereTriangle(&now, s->f_ZoneRadius, a, b, c, normal, &point, &kind)) return;
        flags = COL_Cul_Static | kind;
        if ((kind & COL_Cul_Edges) != 0) {
            OBJ_tdst_GameObject_* main =
                WOR_g_Services.AI_pst_GetMainActor != nullptr ? WOR_g_Services.AI_pst_GetMainActor() : nullptr;
            if (main == s->pst_A && s->f_ZoneRadius < 0.4f) {
                // A small sphere of the main actor is pushed sideways off an edge rather than up:
                // the normal (0.6, 0, 0.8) becomes (1, 0, 0). The next test drops a face with no
                // sideways part.
                contactNormal = Normalised({n.x, n.y, 0.0f});
                if (IsZero(contactNormal)) return;
            } else if ((kind & COL_Cul_Face) == 0) {
                if (fast && Dot(s->st_MoveUnit, n) <= 0.0f) {
                    contactNormal = n;
                } else {
                    const V v = Sub(now, point);
                    if (!IsZero(v)) {
                        // The old centre tells which side the sphere came from. From behind the
                        // face, the edge gives no contact.
                        if (Dot(Sub(s->st_A_BCS_OldCenter, point), n) > 0.0f)
                            contactNormal = Normalised(v);
                        else
                            return;
                    }
                }
            }
        }
    }
    V wp, wn, push;
    if (COL_ComputeReport(&point, &contactNormal, &wp, &wn, &push, &flags, index, element, s, normal, 0) == 0) return;
    COL_ReportCollision(&wp, &wn, &push, 0.0f, flags, index, element, s, nullptr);
}

int COL_ZDM_Sphere(COL_tdst_GlobalVars_* s) {
    const auto* math = s->pst_B_Cob->pst_MathCob;
    if (math == nullptr || math->p_Shape == nullptr) return 0;
    const auto* sphere = static_cast<const COL_tdst_Sphere_*>(math->p_Shape);
    // The centre is scaled per axis but the radius by one factor, so an uneven scale leaves a
    // sphere and not an ellipsoid.
    const V scale = ScaleOf(s->pst_B_GlobalMatrix);
    const V centre{sphere->st_Center.x * scale.x, sphere->st_Center.y * scale.y, sphere->st_Center.z * scale.z};
    const float radius = sphere->f_Radius * MaxScale(s->pst_B_GlobalMatrix);
    V normal, point;
    if (!INT_FullSphereSphere(&s->st_A_BCS_Center, s->f_ZoneRadius, &centre, radius, &normal, &point)) return 0;
    return ReportMathContact(s, point, normal, COL_Cul_Static | COL_Cul_MathSphere);
}

int COL_ZDM_Box(COL_tdst_GlobalVars_* s) {
    const auto* math = s->pst_B_Cob->pst_MathCob;
    if (math == nullptr || math->p_Shape == nullptr) return 0;
    const auto* box = static_cast<const COL_tdst_Box_*>(math->p_Shape);
    const V scale = ScaleOf(s->pst_B_GlobalMatrix);
    const V min{box->st_Min.x * scale.x, box->st_Min.y * scale.y, box->st_Min.z * scale.z};
    const V max{box->st_Max.x * scale.x, box->st_Max.y * scale.y, box->st_Max.z * scale.z};
    V normal, point;
    uint32_t kind = 0;
    if (!INT_FullSphereOBBox(&s->st_A_BCS_Center, s->f_ZoneRadius, &min, &max, &s->st_A_BCS_OldCenter,
                             &s->st_MoveUnit, &normal, &point, &kind))
        return 0;
    return ReportMathContact(s, point, normal, kind);
}

int COL_ZDM_Cylinder(COL_tdst_GlobalVars_* s) {
    const auto* math = s->pst_B_Cob->pst_MathCob;
    if (math == nullptr || math->p_Shape == nullptr) return 0;
    const auto* cylinder = static_cast<const COL_tdst_Cylinder_*>(math->p_Shape);
    const V scale = ScaleOf(s->pst_B_GlobalMatrix);
    // The larger of the x and y scales sets the radius, so the section stays a circle: 0.5 with
    // scales 1 and 2 becomes 1.
    const float radius = cylinder->f_Radius * fMax(scale.x, scale.y);
    const float half = cylinder->f_HalfHeight * scale.z;
    const V centre = cylinder->st_Center;
    V normal, point;
    uint32_t kind = 0;
    bool hit;
    COL_tdst_Instance_* bInstance = COL_pst_GetInstance(s->pst_B);
    if (OBJ_b_IsDynActive(s->pst_A) && OBJ_b_IsDynActive(s->pst_B) && bInstance != nullptr &&
        bInstance->pst_OldMatrix != nullptr) {
        // Where the cylinder's centre was a frame ago, expressed in its present local space; the
        // difference is the cylinder's own move. If it moved 1 along local x, oldLocal is 1 lower
        // in x and cylinderMove is (1, 0, 0).
        V oldWorld, oldLocal;
        MATH_TransformVertex(&oldWorld, bInstance->pst_OldMatrix, &centre);
        MATH_TransformVertex(&oldLocal, &s->st_B_InvMatrix, &oldWorld);
        const V cylinderMove = Sub(centre, oldLocal);
        hit = INT_FullSphereCylinderDynamic(nullptr, &s->st_A_BCS_OldCenter, s->f_ZoneRadius, &s->st_Move, nullptr,
                                            &centre, radius, half, &cylinderMove, &normal, &point, &kind);
    } else {
        hit = INT_FullSphereCylinder(&s->st_A_BCS_Center, s->f_ZoneRadius, &centre, radius, half,
                                     &s->st_A_BCS_OldCenter, &s->st_MoveUnit, &normal, &point, &kind);
    }
    if (!hit) return 0;
    return ReportMathContact(s, point, normal, kind);
}

// Has to run after the frame's uses of Motion; afterwards Motion is zero for the updated objects
// until they move again.
void COL_UpdateOldMatrix(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    TAB_tdst_PFtable_* tables[2] = {&world->st_EOT.st_ZDM, &world->st_EOT.st_ZDE};
    for (TAB_tdst_PFtable_* table : tables) {
        if (table->p_Table == nullptr) continue;
        for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
            if (TAB_b_IsAHole(cell->p_Pointer)) continue;
            auto* o = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
            COL_tdst_Instance_* instance = COL_pst_GetInstance(o);
            // An instance with the freeze flag keeps its old matrix, so its motion goes on adding
            // up from that older place.
            if (instance == nullptr || instance->pst_OldMatrix == nullptr || o->pst_GlobalMatrix == nullptr ||
                (instance->uw_Flags & COL_Cul_Instance_FrozenOldMatrix) != 0)
                continue;
            MATH_CopyMatrix(instance->pst_OldMatrix, o->pst_GlobalMatrix);
        }
    }
}
