// Collision reports (col_pass.h): contacts turned into world reports with
// the push that moves the actor out, the arbitration of a round's reports
// (at most one floor and one wall push per actor), the pushes applied, the
// recomputation rounds with the sending back after the sixth, and the
// queries the script library and the loader make. Main thread.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/physics/col_pass_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

using namespace colv;
using namespace colp;

namespace {

// A report carrying a bit of a sweep's mask is passed over by that sweep. The first-sweep and
// wall-sweep masks both contain kSkipApply, so a report a sweep selects carries nothing that would
// keep its push from being applied, unless it is marked afterwards.
constexpr uint32_t kSkipApply = 0x800F3000u;
constexpr uint32_t kSkipFirstSweep = 0x800F3080u | COL_Cul_Ceiling;
constexpr uint32_t kSkipWallSweep = 0x800F3040u;
constexpr uint32_t kSkipNudge = 0x80043850u;
// The reason bits are ORed into the actor's instance state by COL_NeedRecomputation, so one actor
// can gather several reasons in a round.
constexpr uint16_t kReasonNeighbourEdge = 0x20;
constexpr uint16_t kReasonWallDropped = 0x10;
constexpr uint16_t kReasonWall = 0x40;
constexpr uint16_t kReasonSweptFloor = 0x80;
constexpr uint16_t kReasonMirror = 0x100;
constexpr uint16_t kReasonCamera = 0x200;
constexpr int32_t kModifierFloorKeeps = 0x2D;
constexpr uint16_t kExtraSlowActor = 0x10;
// Same bit as kReasonMirror: an actor listed because it received a mirrored report counts as
// treated, which keeps two impulse-woken objects from handing one contact back and forth.
constexpr uint16_t kStateTreated = 0x100;

float Len(const V& v) { return std::sqrt(Len2(v)); }

// An object without a collision instance reads as state 0, and AddState and ClearState do nothing
// for it, so callers need no null test.
uint16_t State(OBJ_tdst_GameObject_* o) {
    COL_tdst_Instance_* instance = COL_pst_GetInstance(o);
    return instance != nullptr ? instance->uw_Flags : uint16_t{0};
}
void AddState(OBJ_tdst_GameObject_* o, uint16_t bits) {
    if (COL_tdst_Instance_* instance = COL_pst_GetInstance(o); instance != nullptr) instance->uw_Flags |= bits;
}
void ClearState(OBJ_tdst_GameObject_* o, uint16_t bits) {
    if (COL_tdst_Instance_* instance = COL_pst_GetInstance(o); instance != nullptr)
        instance->uw_Flags = static_cast<uint16_t>(instance->uw_Flags & ~bits);
}

uint32_t CrossingMask(OBJ_tdst_GameObject_* o) {
    COL_tdst_Instance_* instance = COL_pst_GetInstance(o);
    return instance != nullptr ? instance->uw_Crossable : 0u;
}

// One shared bit between the material flags and the actor's crossing mask is enough. An actor
// without an instance has mask 0 and so crosses nothing.
bool Crossed(const COL_tdst_GameMat_* material, OBJ_tdst_GameObject_* actor) {
    return material != nullptr && (material->ul_Flags & CrossingMask(actor)) != 0;
}

bool HasDyn(OBJ_tdst_GameObject_* o) { return Dyna(o) != nullptr; }
uint16_t ExtraFlags(OBJ_tdst_GameObject_* o) { return o->pst_Extended != nullptr ? o->pst_Extended->uw_ExtraFlags : 0; }

// Reports are marked instead of removed, because the sweeps hold indices and references into the
// table while they run.
void Ignore(COL_tdst_Report_& r) { r.ul_Flag |= COL_Cul_Ignored; }
void ReportOnly(COL_tdst_Report_& r) {
    r.ul_Flag |= COL_Cul_ReportOnly | COL_Cul_Ignored;
    r.st_Recal = {0, 0, 0};
}

// A contact with a face bit is not an edge contact, even when edge bits are set as well.
bool IsEdge(uint32_t flags) { return (flags & COL_Cul_Edges) != 0 && (flags & COL_Cul_Face) == 0; }

// The neighbour slot of an edge contact, or -1.
int NeighbourSlot(uint32_t flags) {
    // The lowest bit wins when several are set: flags 0xA give slot 0, not slot 2.
    if ((flags & 0x2) != 0) return 0;
    if ((flags & 0x4) != 0) return 1;
    if ((flags & 0x8) != 0) return 2;
    return -1;
}

// The neighbour's normal over the contact's edge, or null.
const V* NeighbourNormal(const COL_tdst_GlobalVars_* s, uint32_t flags) {
    const int slot = NeighbourSlot(flags);
    if (slot < 0 || s->pst_B_Triangle == nullptr || s->pst_B_Cob == nullptr ||
        s->pst_B_Cob->uc_Type != COL_C_Cob_Triangles || s->pst_B_Cob->pst_TriangleCob == nullptr)
        return nullptr;
    const uint16_t n = s->pst_B_Triangle->auw_Prox[slot];
    const COL_tdst_IndexedTriangles_* g = s->pst_B_Cob->pst_TriangleCob;
    // The neighbour index is checked against the face count before it is used, so a border edge or
    // an out-of-range index gives null.
    if (n == COL_C_NoNeighbour || n >= g->ul_NbFaces) return nullptr;
    return &g->dst_FaceNormal[n];
}

// The zone centre through a matrix (world space).
V ZoneCentre(const COL_tdst_ZDx_* zone, const MATH_tdst_Matrix_* m) {
    // Zones that are not spheres, or that have no shape, fall back to the matrix translation.
    V out{0, 0, 0};
    if (zone == nullptr || zone->uc_Type != COL_C_Zone_Sphere || zone->p_Shape == nullptr) return m->T;
    MATH_TransformVertex(&out, m, &static_cast<const COL_tdst_Sphere_*>(zone->p_Shape)->st_Center);
    return out;
}

// Appends a whole report when the table has room; false otherwise.
bool Append(COL_tdst_GlobalVars_* s, const COL_tdst_Report_& r) {
    // The report is written in place in the world's table, so references to earlier reports stay
    // valid across the call. The world's count and the pass's own count advance together.
    WOR_tdst_World_* world = s->pst_World;
    if (world->ul_NbReports >= COL_C_MaxReports) return false;
    COL_pst_Reports(world)[world->ul_NbReports] = r;
    ++world->ul_NbReports;
    ++s->ul_NbReports;
    return true;
}

// Outside the recomputation rounds the search starts at the first report of the table. Within a
// round it stays clear of the reports earlier rounds left behind.
uint32_t RoundStart(const COL_tdst_GlobalVars_* s) { return s->ul_Recomputing != 0 ? s->ul_FirstReportOfRound : 0u; }

// Also guards COL_b_SlowActorVsFastActor, which reads the flags of both objects: a null b stops
// here.
bool SlowFastApplies(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    return b != nullptr && (((ExtraFlags(a) & kExtraSlowActor) != 0 && HasDyn(b)) || (HasDyn(a) && HasDyn(b)));
}

// Step 5 of the first sweep: a floor and a wall met at one edge keep one
// of the two, the other loses its push. True when F became report-only.
bool FloorAgainstEdgeWall(COL_tdst_GlobalVars_* s, COL_tdst_Report_* reports, uint32_t f, uint32_t start) {
    COL_tdst_Report_& F = reports[f];
    OBJ_tdst_GameObject_* a = F.pst_A;
    const V u = Normalised(Motion(a));
    const float radius = SphereRadius(F.pst_Zone);
    for (uint32_t w = start; w < s->pst_World->ul_NbReports; ++w) {
        if (w == f) continue;
        COL_tdst_Report_& W = reports[w];
        if ((W.ul_Flag & COL_Cul_Wall) == 0 || (W.ul_Flag & (COL_Cul_ReportOnly | 0x3000)) != 0) continue;
        if (W.pst_Zone == nullptr || F.pst_Zone == nullptr || W.pst_Zone->uc_Type != F.pst_Zone->uc_Type ||
            W.pst_B != F.pst_B || !IsEdge(W.ul_Flag) || !IsEdge(F.ul_Flag))
            continue;
        // The two contact points must lie less than 0.1 apart (squared distance 0.01), and the
        // normals must be between 60 and 120 degrees apart, to count as one corner.
        if (Len2(Sub(W.st_CollidedPoint, F.st_CollidedPoint)) >= 0.01f) continue;
        const float cosine = Dot(W.st_Normal, F.st_Normal);
        if (cosine <= -0.5f || cosine >= 0.5f) continue;
        COL_tdst_Report_* kept;
        // Motion within 60 degrees of straight into the wall keeps the floor and drops the wall.
        // Otherwise the floor loses its push and the wall stays.
        if (Dot(W.st_Normal, u) <= -0.5f) {
            Ignore(W);
            kept = &F;
        } else {
            F.ul_Flag |= COL_Cul_ReportOnly | COL_Cul_Ignored;
            kept = &W;
        }
        const V centre = ZoneCentre(F.pst_Zone, a->pst_GlobalMatrix);
        const V surface = Add(kept->st_CollidedPoint, Scale(kept->st_Normal, radius));
        const float depth = radius - Dot(Sub(surface, Add(centre, kept->st_Recal)), kept->st_Normal);
        if (depth > 0.0f) kept->st_Recal = Scale(Normalised(kept->st_Recal), depth);
        // Once the floor is report-only it has no push left to weigh against further walls, and
        // the caller skips the rest of its floor handling. A floor that was kept goes on to the
        // next wall.
        if ((F.ul_Flag & COL_Cul_ReportOnly) != 0) return true;
    }
    return false;
}

// The pinch sweep: two opposed contacts of one zone squeeze the actor; it is
// pushed back toward where it came from, and its other reports of the round
// are dropped. Each pinched actor is listed in `pinched`.
void Pinch(COL_tdst_GlobalVars_* s, COL_tdst_Report_* reports, uint32_t start,
           std::vector<OBJ_tdst_GameObject_*>* pinched) {
    // The end is taken before the loop, so the push-back reports appended below are not paired in
    // their turn.
    const uint32_t end = s->pst_World->ul_NbReports;
    uint32_t candidates = 0;
    for (uint32_t i = start; i < end; ++i)
        if ((reports[i].ul_Flag & kSkipWallSweep) == 0) ++candidates;
    if (candidates <= 1) return;
    auto firstCobIsCylinder = [](OBJ_tdst_GameObject_* o) {
        COL_tdst_ColMap_* map = COL_pst_GetColMap(o);
        return map != nullptr && map->uc_NbOfCob > 0 && map->dpst_Cob[0] != nullptr &&
               map->dpst_Cob[0]->uc_Type == COL_C_Zone_Cylinder;
    };
    auto isPinched = [&](OBJ_tdst_GameObject_* o) {
        return std::find(pinched->begin(), pinched->end(), o) != pinched->end();
    };
    for (uint32_t i = start; i < end; ++i) {
        for (uint32_t j = i + 1; j < end; ++j) {
            if ((reports[i].ul_Flag & kSkipWallSweep) != 0) break;
            const COL_tdst_Report_ r1 = reports[i];
            const COL_tdst_Report_ r2 = reports[j];
            if ((r2.ul_Flag & kSkipWallSweep) != 0 || r1.pst_Zone != r2.pst_Zone || r2.pst_Zone == nullptr ||
                r1.pst_A != r2.pst_A || isPinched(r2.pst_A))
                continue;
            // The normals must be more than about 110 degrees apart to squeeze the zone.
            if (Dot(r1.st_Normal, r2.st_Normal) >= -0.34f) continue;
            // The second point must lie in front of the first surface, so that the two face each
            // other. Walls at x = 0 facing +x and at x = 2 facing -x give 2 and pass; the opposite
            // sides of one slab give a negative value and are skipped.
            if (Dot(Sub(r2.st_CollidedPoint, r1.st_CollidedPoint), r1.st_Normal) < 0.0f) continue;
            // Two reports of practically the same point on the same object are one contact, not a
            // squeeze.
            if (r1.pst_B == r2.pst_B && Len2(Sub(r2.st_CollidedPoint, r1.st_CollidedPoint)) < 1e-7f) continue;
            if (firstCobIsCylinder(r1.pst_B) || firstCobIsCylinder(r2.pst_B)) continue;
            OBJ_tdst_GameObject_* actor = r2.pst_A;
            const V c = ZoneCentre(r2.pst_Zone, actor->pst_GlobalMatrix);
            COL_tdst_Instance_* instance = COL_pst_GetInstance(actor);
            // Without an old matrix the current one stands in. The movement m is then zero, and
            // the length test below skips the pair, as there is no direction to push back in.
            const MATH_tdst_Matrix_* old =
                instance != nullptr && instance->pst_OldMatrix != nullptr ? instance->pst_OldMatrix : actor->pst_GlobalMatrix;
            const V m = Sub(ZoneCentre(r2.pst_Zone, old), c);
            if (Len2(m) < 1e-4f) continue;
            const V u = Normalised(m);
            // Distance along u that leaves the contact point one radius behind the centre. With
            // the centre at 0, u = -x, the point at x = 0.3 and radius 0.5, e = -0.3 + 0.5 = 0.2,
            // which puts the centre at -0.2. A negative e means the actor is already clear.
            const float e = Dot(Sub(r2.st_CollidedPoint, c), u) + SphereRadius(r2.pst_Zone);
            if (e < 0.0f) continue;
            COL_tdst_Report_ back = r2;
            back.ul_Flag &= ~COL_Cul_Ignored;
            back.st_Normal = u;
            back.st_Recal = Scale(u, e);
            const bool written = Append(s, back);
            DYN_tdst_Dyna_* dyna = Dyna(actor);
            // The inverse mass is a divisor below, so a body with inverse mass 0 keeps its
            // momentum untouched.
            if (dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Computed) != 0 && dyna->f_InvMass != 0.0f) {
                const V v = Speed(dyna);
                // Three quarters of the speed is kept. Dividing by the inverse mass turns it back
                // into momentum: speed 4 with inverse mass 0.5 gives 3 / 0.5 = 6.
                const float speed = 0.75f * Len(v);
                if (speed > 1e-4f) {
                    const V w = Scale(v, 1.0f / Len(v));
                    dyna->st_Momentum = Scale(Normalised(Add(w, Scale(u, Dot(u, w)))), speed / dyna->f_InvMass);
                }
            }
            // Only this actor's round ends here: the other actors' reports
            // keep their pushes and go through the wall sweep.
            const uint32_t added = written ? s->pst_World->ul_NbReports - 1 : COL_C_NoIndex;
            for (uint32_t k = start; k < s->pst_World->ul_NbReports; ++k)
                if (k != added && reports[k].pst_A == actor && (reports[k].ul_Flag & kSkipWallSweep) == 0)
                    Ignore(reports[k]);
            // The push-back moves the actor to a place that has not been tested yet, so it must go
            // through another round.
            COL_NeedRecomputation(s, actor, kReasonWall);
            pinched->push_back(actor);
            break;
        }
    }
}

// Which of two wall reports of one actor keeps its push (step 5 of the wall
// sweep): true when `challenger` wins over `holder`.
bool WallWins(const COL_tdst_Report_& holder, const COL_tdst_Report_& challenger) {
    // A report without the static flag counts as swept. The checks run in rank order, so push
    // lengths are compared only between reports of the same rank.
    const bool holderSwept = (holder.ul_Flag & COL_Cul_Static) == 0;
    const bool challengerSwept = (challenger.ul_Flag & COL_Cul_Static) == 0;
    const bool challenger800 = (challenger.ul_Flag & COL_Cul_WinsWalls) != 0;
    const float held = Len2(holder.st_Recal), pushed = Len2(challenger.st_Recal);
    // A swept holder gives way only to another swept report with a longer push. A static holder
    // with the wins-walls flag likewise yields only to a longer push carrying that flag.
    if (holderSwept) return challengerSwept && pushed > held;
    if ((holder.ul_Flag & COL_Cul_WinsWalls) != 0) return challenger800 && pushed > held;
    if (challengerSwept || challenger800) return true;
    // Between two plain static walls the shorter push wins: a challenger of length 0.1 (squared
    // 0.01) replaces a holder of length 0.2 (squared 0.04).
    return pushed < held;
}

// Records on the dynamics which kind of contact happened, then moves the actor. The translation is
// made whether or not the actor has dynamics. In a hierarchy, the wall flag also goes to the other
// object when both are dynamically active.
void ApplyPush(COL_tdst_Report_& r) {
    OBJ_tdst_GameObject_* a = r.pst_A;
    DYN_tdst_Dyna_* dyna = Dyna(a);
    if (Hierarchy(a)) {
        if (OBJ_b_IsDynActive(a) && OBJ_b_IsDynActive(r.pst_B)) {
            dyna->ul_DynFlags |= DYN_C_Flag_WallReport;
            Dyna(r.pst_B)->ul_DynFlags |= DYN_C_Flag_WallReport;
        }
    } else if ((r.ul_Flag & COL_Cul_Floor) != 0) {
        if (dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Computed) != 0) dyna->ul_DynFlags |= DYN_C_Flag_FloorReport;
    }
    if ((r.ul_Flag & (COL_Cul_Wall | COL_Cul_Ceiling)) != 0 && dyna != nullptr)
        dyna->ul_DynFlags |= DYN_C_Flag_WallReport;
    Translate(a, r.st_Recal);
}

}  // namespace

COL_tdst_Report_* COL_pst_Reports(WOR_tdst_World_* world) {
    static_assert(sizeof(COL_tdst_Report_) * COL_C_MaxReports <= WOR_C_ReportBytes,
                  "the world's report table must hold 1,000 reports");
    return world != nullptr ? static_cast<COL_tdst_Report_*>(world->pst_Reports) : nullptr;
}

// Classifies a contact given in the space of object B and works out the world push. Returns 0 when
// the contact must not be reported at all, and 1 when it should be, which includes contacts with a
// zero push.
int COL_ComputeReport(const MATH_tdst_Vector_* contact, const MATH_tdst_Vector_* normal, MATH_tdst_Vector_* point,
                      MATH_tdst_Vector_* worldNormal, MATH_tdst_Vector_* push, uint32_t* flags, uint32_t,
                      uint32_t element, COL_tdst_GlobalVars_* s, const MATH_tdst_Vector_* triangleNormal, int) {
    // An edge whose neighbouring triangle is nearly coplanar (within about 8 degrees) lies inside
    // a continuous surface. On a triangle too steep to be a floor, such a contact is dropped so
    // the actor does not catch on the seam.
    if (triangleNormal != nullptr && IsEdge(*flags)) {
        const V* neighbour = NeighbourNormal(s, *flags);
        if (neighbour != nullptr && Dot(*neighbour, *triangleNormal) > 0.99f && triangleNormal->z < s->f_WallCosAngle)
            return 0;
    }
    const MATH_tdst_Matrix_* bm = s->pst_B_GlobalMatrix;
    MATH_TransformVectorNoScale(worldNormal, bm, normal);
    MATH_TransformVertexNoScale(point, bm, contact);
    const float d = worldNormal->z;
    // With f_WallCosAngle at 0.7, for example, a normal z of 0.8 is a floor, 0.3 a wall and -0.6 a
    // ceiling. A contact flagged as a math cylinder is never a floor: its 0.8 falls through to
    // wall.
    const bool floor = d >= s->f_WallCosAngle && (*flags & COL_Cul_MathCylinder) == 0;
    if (floor)
        *flags |= COL_Cul_Floor;
    else if (d < -0.5f)
        *flags |= COL_Cul_Ceiling;
    else
        *flags |= COL_Cul_Wall;
    *push = {0, 0, 0};
    // The zone's report-only flag takes the push away from floors; walls and ceilings of the same
    // zone go on to the depth computation.
    if (floor && s->pst_A_ZDx != nullptr && (s->pst_A_ZDx->uc_Flags & COL_C_ZoneFlag_ReportOnly) != 0) {
        *flags |= COL_Cul_Ignored | COL_Cul_ReportOnly;
        return 1;
    }
    COL_tdst_ElementIndexedTriangles_* e = element != COL_C_NoIndex ? s->pst_B_Element : nullptr;
    const COL_tdst_GameMat_* material = s->pst_B_Cob != nullptr ? COL_pst_GMat_Get(s->pst_B_Cob, e) : nullptr;
    if (Crossed(material, s->pst_A)) {
        *flags |= COL_Cul_Ignored | COL_Cul_ReportOnly;
        return 1;
    }
    V direction;
    if (floor) {
        const V up{0.0f, 0.0f, 1.0f};
        // Floors push straight up in the world, not along their slope's normal, so world up is
        // brought into B's space, where the depth is measured. It is normalised again because the
        // inverse matrix may carry a scale.
        MATH_TransformVector(&direction, &s->st_B_InvMatrix, &up);
        direction = Normalised(direction);
    } else {
        direction = *normal;
        if (e != nullptr && (e->uw_Flags & COL_Cuw_Element_KeepAxisPush) != 0) {
            // Elements with this flag push along B's own axes: a ceiling loses the sideways part
            // of the push, a wall the vertical part.
            direction = (*flags & COL_Cul_Ceiling) != 0 ? V{0.0f, 0.0f, normal->z} : V{normal->x, normal->y, 0.0f};
            direction = Normalised(direction);
        }
    }
    const V& centre = s->st_A_BCS_Center;
    const float radius = s->f_ZoneRadius;
    const V offset = Sub(centre, *contact);
    float depth;
    // The centre is behind the surface. The depth is the way back to the plane along the push
    // direction, plus the radius scaled by the slope. A centre 0.2 behind, with radius 0.5 and a
    // push along the normal, gives 0.2 + 0.5 = 0.7. A direction nearly parallel to the surface
    // gives 0, since the division would blow up.
    if (Dot(offset, *normal) < 0.0f) {
        const float along = Dot(*normal, direction);
        depth = (!IsZero(offset) && along > 1e-4f) ? Dot(*normal, Sub(*contact, centre)) / along + radius * along : 0.0f;
        if (depth < 0.0f) depth = 0.0f;
    } else {
        // The centre is in front, so the depth is the part of the radius that reaches past the
        // contact: radius 0.5 at distance 0.3 gives about 0.2 along the normal. Beyond the radius
        // it turns negative and ends as shallow below.
        depth = (radius - Len(offset)) * (1e-7f + Dot(direction, *normal));
    }
    // A shallow contact is still reported, with the zero push set above and without the floor
    // state.
    if (depth < 0.001f) {
        *flags |= COL_Cul_Shallow;
        return 1;
    }
    // The small extra length moves the zone slightly past bare contact.
    const V local = Scale(direction, depth + 1e-5f);
    if (floor) {
        if (s->pst_A_Instance != nullptr) s->pst_A_Instance->uw_Flags |= COL_Cul_State_Floor;
        if (triangleNormal != nullptr && IsEdge(*flags)) {
            const V* neighbour = NeighbourNormal(s, *flags);
            // The surface bends by more than about 18 degrees at this edge, so the actor is tested
            // again after its push.
            if (neighbour != nullptr && Dot(*neighbour, *normal) < 0.95f)
                COL_NeedRecomputation(s, s->pst_A, kReasonNeighbourEdge);
        }
    }
    MATH_TransformVectorNoScale(push, bm, &local);
    return 1;
}

void COL_ReportCollision(const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* normal,
                         const MATH_tdst_Vector_* push, float value, uint32_t flags, uint32_t triangle,
                         uint32_t element, COL_tdst_GlobalVars_* s, COL_tdst_GameMat_* material) {
    WOR_tdst_World_* world = s->pst_World;
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    // A full table drops the contact silently; the caller is not told.
    if (reports == nullptr || world->ul_NbReports >= COL_C_MaxReports) return;
    COL_tdst_Report_ r{};
    r.pst_A = s->pst_A;
    r.pst_B = s->pst_B;
    r.st_CollidedPoint = *point;
    r.st_Recal = *push;
    r.st_Normal = *normal;
    r.ul_Flag = flags;
    r.ul_Triangle = triangle;
    r.ul_Element = element;
    r.f_Value = value;
    r.pst_Zone = s->pst_A_ZDx;
    r.pst_GM = material;
    // The caller may pass no material. It is then looked up from the cob, with the current element
    // taken into account only for contacts on a triangle cob.
    if (r.pst_GM == nullptr && s->pst_B_Cob != nullptr) {
        const bool onTriangles = (flags & 0x1F) != 0 && s->pst_B_Cob->uc_Type == COL_C_Cob_Triangles;
        r.pst_GM = COL_pst_GMat_Get(s->pst_B_Cob, onTriangles ? s->pst_B_Element : nullptr);
    }
    if (Crossed(r.pst_GM, r.pst_A)) r.ul_Flag |= COL_Cul_Crossed;
    const uint32_t n = world->ul_NbReports;
    reports[n] = r;
    ++world->ul_NbReports;
    ++s->ul_NbReports;
    constexpr uint32_t kStaticWall = COL_Cul_Static | COL_Cul_Wall;
    if ((r.ul_Flag & kStaticWall) != kStaticWall) return;
    // Two static wall contacts of one actor that face almost the same way (within about 11
    // degrees) on equal materials would push it twice, as with adjacent triangles of one wall. The
    // shorter push is ignored, or the older one on a tie. The search stops at the first match.
    for (uint32_t i = RoundStart(s); i < n; ++i) {
        COL_tdst_Report_& old = reports[i];
        if (old.pst_A != r.pst_A || (old.ul_Flag & kStaticWall) != kStaticWall) continue;
        const bool sameMaterial = old.pst_GM == r.pst_GM ||
                                  (old.pst_GM != nullptr && r.pst_GM != nullptr && old.pst_GM->ul_Flags == r.pst_GM->ul_Flags);
        if (!sameMaterial || Dot(old.st_Normal, r.st_Normal) <= 0.98f) continue;
        if (Len2(reports[n].st_Recal) < Len2(old.st_Recal))
            Ignore(reports[n]);
        else
            Ignore(old);
        return;
    }
}

int COL_NeedRecomputation(COL_tdst_GlobalVars_* s, OBJ_tdst_GameObject_* object, uint16_t reason) {
    // When the list is full nothing is recorded, not even the reason bits of an object already
    // listed. The result is 1 only when the object was newly added.
    if (s->uc_NbRecompute >= COL_C_MaxRecompute) return 0;
    for (uint32_t i = 0; i < s->uc_NbRecompute; ++i) {
        if (s->apst_Recompute[i] == object) {
            AddState(object, reason);
            return 0;
        }
    }
    s->apst_Recompute[s->uc_NbRecompute++] = object;
    AddState(object, reason);
    return 1;
}

// Decides whether b should be moved in place of a. If so, the report is ignored and a mirrored
// copy, with b as the actor and push and normal reversed, is appended. Returns 1 when that
// happened; callers then ask for a recomputation of b.
int COL_b_SlowActorVsFastActor(uint32_t index, COL_tdst_GlobalVars_* s) {
    COL_tdst_Report_* reports = COL_pst_Reports(s->pst_World);
    COL_tdst_Report_& r = reports[index];
    OBJ_tdst_GameObject_* a = r.pst_A;
    OBJ_tdst_GameObject_* b = r.pst_B;
    DYN_tdst_Dyna_* da = Dyna(a);
    DYN_tdst_Dyna_* db = Dyna(b);
    bool treated;
    if (da != nullptr && db != nullptr && (da->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0 &&
        (db->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0) {
        treated = (r.ul_Flag & (COL_Cul_Wall | COL_Cul_Ceiling)) != 0 && (State(a) & kStateTreated) == 0;
    } else if ((ExtraFlags(a) & kExtraSlowActor) != 0) {
        treated = true;
    } else {
        COL_tdst_Instance_* ia = COL_pst_GetInstance(a);
        COL_tdst_Instance_* ib = COL_pst_GetInstance(b);
        const float sa = da != nullptr ? std::fabs(da->st_Momentum.x) + std::fabs(da->st_Momentum.y) : 0.0f;
        const float sb = db != nullptr ? std::fabs(db->st_Momentum.x) + std::fabs(db->st_Momentum.y) : 0.0f;
        // The actor hands its push over when its priority is at least that of b and its horizontal
        // momentum is smaller. With equal priorities, a still and b at (3, -4), the sums are 0 and
        // 7, so b takes the push.
        treated = ia != nullptr && ib != nullptr && ib->uc_Priority <= ia->uc_Priority && sa < sb;
    }
    // A full table has no room for the mirror the sweeps count on: the
    // report is then left untreated.
    if (!treated || s->pst_World->ul_NbReports >= COL_C_MaxReports) return 0;
    // The pair in the shared state stays swapped after the return.
    s->pst_A = b;
    s->pst_B = a;
    COL_tdst_Report_ mirror = r;
    mirror.pst_A = b;
    mirror.pst_B = a;
    mirror.st_Recal = Scale(r.st_Recal, -1.0f);
    mirror.st_Normal = Scale(r.st_Normal, -1.0f);
    mirror.pst_GM = nullptr;
    mirror.f_Value = 0.0f;
    mirror.pst_Zone = FirstZDM(COL_pst_GetInstance(b));
    COL_tdst_ColMap_* map = COL_pst_GetColMap(a);
    if (map != nullptr && map->uc_NbOfCob > 0 && map->dpst_Cob[0] != nullptr) {
        COL_tdst_Cob_* cob = map->dpst_Cob[0];
        if (cob->pst_GMatList != nullptr && cob->uc_Type != COL_C_Cob_Triangles && cob->uc_Type != COL_C_Cob_None)
            mirror.pst_GM = COL_pst_GMat_Get(cob, nullptr);
    }
    // Index the mirror is about to take; the room was checked above, so the append succeeds.
    const uint32_t at = s->pst_World->ul_NbReports;
    Append(s, mirror);
    Ignore(r);
    // b may already have its own report against a in this round. Of that report and the mirror,
    // the one with the longer push stays, so b is not pushed twice for one contact.
    for (uint32_t i = RoundStart(s); i < at; ++i) {
        COL_tdst_Report_& own = reports[i];
        if ((own.ul_Flag & kSkipApply) != 0 || own.pst_A != b || own.pst_B != a) continue;
        if (Len2(own.st_Recal) > Len2(r.st_Recal))
            Ignore(reports[at]);
        else
            Ignore(own);
        break;
    }
    return 1;
}

// Settles which reports of the round keep their push, in three passes: floors, pinches, then walls
// and ceilings. The order matters, since a floor cancels its actor's walls before the later passes
// see them. Nothing is moved here; COL_ComputeReports applies what is left.
void COL_PreComputeReports(COL_tdst_GlobalVars_* s) {
    COL_tdst_Report_* reports = COL_pst_Reports(s->pst_World);
    const uint32_t start = s->ul_FirstReportOfRound;
    bool edgeWall = false;
    uint32_t floors = 0;
    // These counts gate the floor-against-edge-wall step, which runs only outside the
    // recomputation rounds.
    if (s->ul_Recomputing == 0) {
        for (uint32_t i = start; i < s->pst_World->ul_NbReports; ++i) {
            const uint32_t f = reports[i].ul_Flag;
            if ((f & COL_Cul_Floor) != 0) ++floors;
            if ((f & (COL_Cul_ReportOnly | COL_Cul_Crossed | COL_Cul_Ignored)) == 0 && (f & COL_Cul_Wall) != 0 &&
                IsEdge(f))
                edgeWall = true;
        }
    }
    // The first sweep: floors. The mirrored reports it adds join the sweep.
    for (uint32_t i = start; i < s->pst_World->ul_NbReports; ++i) {
        COL_tdst_Report_& F = reports[i];
        if ((F.ul_Flag & kSkipFirstSweep) != 0 || (F.ul_Flag & COL_Cul_Floor) == 0) continue;
        OBJ_tdst_GameObject_* a = F.pst_A;
        OBJ_tdst_GameObject_* b = F.pst_B;
        const V m = Motion(a);
        const bool bMoves = b != nullptr && OBJ_b_IsDynActive(b);
        // The actor is already leaving a floor that does not move by itself, so the contact is
        // kept for queries but gives no push.
        if (!bMoves && Dot(m, F.st_Normal) > 0.05f) {
            ReportOnly(F);
            continue;
        }
        // The longest push the actor's own motion can explain. A motion of 0.2 and a sphere of
        // radius 0.5 give 0.71, so a push of 1.0 from a nearly level, unmoving floor is dropped,
        // unless the floor object carries the modifier that keeps it.
        float limit = Len(m) + 0.01f;
        if (F.pst_Zone != nullptr && F.pst_Zone->uc_Type == COL_C_Zone_Sphere) limit += SphereRadius(F.pst_Zone);
        if (!bMoves && F.st_Normal.z > 0.9f && Len(F.st_Recal) > limit &&
            (b == nullptr || !MDF_b_IsUsingModifier(b, kModifierFloorKeeps))) {
            Ignore(F);
            F.st_Recal = {0, 0, 0};
            continue;
        }
        if (SlowFastApplies(a, b) && COL_b_SlowActorVsFastActor(i, s) != 0) {
            COL_NeedRecomputation(s, b, kReasonMirror);
            continue;
        }
        if (a == CameraObject(s->pst_World)) AddState(a, COL_Cul_State_WallOrCamera);
        if (edgeWall && F.pst_Zone != nullptr && F.pst_Zone->uc_Type == COL_C_Zone_Sphere && s->ul_Recomputing == 0 &&
            floors <= 2 && FloorAgainstEdgeWall(s, reports, i, start))
            continue;
        bool dropped = false;
        // The floor push moves the actor first, so its walls and ceilings of this round are
        // cancelled. The recomputation asked for below finds those that still touch at the new
        // position.
        for (uint32_t k = start; k < s->pst_World->ul_NbReports; ++k) {
            COL_tdst_Report_& w = reports[k];
            if (w.pst_A != a || (w.ul_Flag & (COL_Cul_Wall | COL_Cul_Ceiling)) == 0 || (w.ul_Flag & 0xF0000) != 0)
                continue;
            Ignore(w);
            dropped = true;
        }
        if (dropped) COL_NeedRecomputation(s, a, kReasonWallDropped);
        for (uint32_t k = i + 1; k < s->pst_World->ul_NbReports; ++k) {
            COL_tdst_Report_& R = reports[k];
            if (R.pst_A != a || (R.ul_Flag & COL_Cul_Floor) == 0 || (R.ul_Flag & (0x3080 | COL_Cul_Ceiling)) != 0)
                continue;
            // The remaining floors merge into F, which takes over the highest acceptable upward
            // push. A longer push than the limit needs a moving floor, a sloped F or the modifier
            // on F's object.
            if (R.st_Recal.z > F.st_Recal.z &&
                ((R.pst_B != nullptr && OBJ_b_IsDynActive(R.pst_B)) || Len(R.st_Recal) <= limit ||
                 F.st_Normal.z <= 0.9f || (F.pst_B != nullptr && MDF_b_IsUsingModifier(F.pst_B, kModifierFloorKeeps)))) {
                F.st_Recal = R.st_Recal;
                F.st_Normal = R.st_Normal;
                F.pst_B = R.pst_B;
                // The flags are copied before R is ignored, so F does not inherit the mark.
                F.ul_Flag = R.ul_Flag;
            }
            Ignore(R);
        }
        if ((State(a) & COL_Cul_State_WallOrCamera) != 0)
            COL_NeedRecomputation(s, a, kReasonCamera);
        else if ((F.ul_Flag & COL_Cul_Static) == 0)
            COL_NeedRecomputation(s, a, kReasonSweptFloor);
    }
    std::vector<OBJ_tdst_GameObject_*> pinched;
    Pinch(s, reports, start, &pinched);
    // The wall sweep: one wall or ceiling push per actor.
    for (uint32_t i = start; i < s->pst_World->ul_NbReports; ++i) {
        // Pinched actors already have their push-back for this round; a wall push on top would
        // disturb it.
        if ((reports[i].ul_Flag & kSkipWallSweep) != 0 ||
            std::find(pinched.begin(), pinched.end(), reports[i].pst_A) != pinched.end())
            continue;
        OBJ_tdst_GameObject_* a = reports[i].pst_A;
        OBJ_tdst_GameObject_* b = reports[i].pst_B;
        if (!(b != nullptr && OBJ_b_IsDynActive(b)) && Dot(Motion(a), reports[i].st_Normal) > 0.05f) {
            ReportOnly(reports[i]);
            continue;
        }
        AddState(a, COL_Cul_State_WallOrCamera);
        if (SlowFastApplies(a, b) && COL_b_SlowActorVsFastActor(i, s) != 0) {
            COL_NeedRecomputation(s, b, kReasonMirror);
            continue;
        }
        // Such a wall keeps its push but does not start a merge with the actor's later reports,
        // nor ask for a recomputation here.
        if ((reports[i].ul_Flag & COL_Cul_OutOfWallMerge) != 0) continue;
        for (uint32_t k = i + 1; k < s->pst_World->ul_NbReports; ++k) {
            if (reports[k].pst_A != a || (reports[k].ul_Flag & kSkipWallSweep) != 0) continue;
            // The winner moves to slot i and the loser to slot k, so reports[i] stays the best so
            // far and the line below marks the loser.
            if (WallWins(reports[i], reports[k])) std::swap(reports[i], reports[k]);
            Ignore(reports[k]);
        }
        COL_NeedRecomputation(s, a, kReasonWall);
    }
}

// Arbitrates the round's reports, applies the surviving pushes and, once no more rounds are due,
// nudges the actors off their contacts. An empty round skips the first two steps but can still
// reach the nudge.
void COL_ComputeReports(COL_tdst_GlobalVars_* s) {
    WOR_tdst_World_* world = s->pst_World;
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    if (world->ul_NbReports > s->ul_FirstReportOfRound) {
        COL_PreComputeReports(s);
        // Actors outside a hierarchy are moved first, those in one second.
        for (int sweep = 0; sweep < 2; ++sweep) {
            for (uint32_t i = s->ul_FirstReportOfRound; i < world->ul_NbReports; ++i) {
                COL_tdst_Report_& r = reports[i];
                if ((r.ul_Flag & kSkipApply) != 0 || Hierarchy(r.pst_A) != (sweep == 1)) continue;
                ApplyPush(r);
            }
        }
    }
    // While actors still wait for another round, their positions are not final and the nudge is
    // put off. The last loop nudges regardless, as no round follows.
    if (s->uc_NbRecompute != 0 && !COL_gb_LastLoop) return;
    OBJ_tdst_GameObject_* camera = CameraObject(world);
    for (uint32_t i = 0; i < world->ul_NbReports; ++i) {
        COL_tdst_Report_& r = reports[i];
        if ((r.ul_Flag & kSkipNudge) != 0 || r.pst_A == camera) continue;
        COL_tdst_Instance_* instance = COL_pst_GetInstance(r.pst_A);
        if (instance == nullptr || instance->ul_Loaded == 0 || (instance->uw_Flags & COL_Cul_State_Resting) != 0)
            continue;
        const bool sentBack = (instance->uw_Flags & COL_Cul_State_SentBack) != 0;
        // An actor that was sent back is nudged only by reports marked for it; other actors are
        // nudged by reports without the wins-walls flag.
        if (sentBack ? (r.ul_Flag & COL_Cul_NudgeWhenSentBack) == 0 : (r.ul_Flag & COL_Cul_WinsWalls) != 0) continue;
        Translate(r.pst_A, Scale(r.st_Normal, 0.005f));
    }
}

void COL_RecomputeRounds(COL_tdst_GlobalVars_* s) {
    WOR_tdst_World_* world = s->pst_World;
    uint32_t rounds = 0;
    COL_gb_LastLoop = false;
    while (s->uc_NbRecompute != 0 && rounds < COL_C_MaxRounds) {
        // Must be set before COL_ComputeReports runs, which reads it to decide on the final nudge.
        COL_gb_LastLoop = rounds == COL_C_MaxRounds - 1;
        ++rounds;
        COL_uc_RecomputingLoop = static_cast<uint8_t>(rounds);
        const uint32_t n = s->uc_NbRecompute;
        OBJ_tdst_GameObject_* listed[COL_C_MaxRecompute];
        // The list is copied and emptied first, because the tests and the arbitration below fill
        // it again for the next round.
        for (uint32_t i = 0; i < n; ++i) listed[i] = s->apst_Recompute[i];
        s->uc_NbRecompute = 0;
        s->ul_Recomputing = 1;
        // Reports of earlier rounds stay in the table for the queries; this round's sweeps start
        // behind them.
        s->ul_FirstReportOfRound = world->ul_NbReports;
        for (uint32_t i = 0; i < n; ++i) {
            OBJ_tdst_GameObject_* a = listed[i];
            ClearState(a, COL_Cul_State_Floor | COL_Cul_State_Reasons);
            COL_tdst_DetectionList_* list = DetectionList(a);
            if (list == nullptr) continue;
            for (uint32_t k = 0; k < list->ul_Count; ++k) {
                OBJ_tdst_GameObject_* b = list->dpst_Objects[k];
                // An object's own children are passed over, so a parent is not pushed by what is
                // attached to it.
                if (b == nullptr || COL_pst_GetColMap(b) == nullptr || !Active(b) ||
                    (Hierarchy(b) && OBJ_pst_GetFather(b) == a))
                    continue;
                COL_InitGlobalVars(a, b);
                COL_Actor_GameObject(s);
            }
        }
        COL_ComputeReports(s);
    }
    if (rounds == COL_C_MaxRounds) {
        for (uint32_t i = 0; i < s->uc_NbRecompute; ++i) {
            OBJ_tdst_GameObject_* a = s->apst_Recompute[i];
            // Actors still listed after the last round found no free place and return to their old
            // position. With a wall but no floor reported, the height is kept: from (0, 0, 5) to
            // (1, 0, 4), the actor ends at (0, 0, 4) and its fall goes on.
            V d = Sub(OldTranslation(a), a->pst_GlobalMatrix->T);
            if (COL_Report_CollideType(world, a, COL_Cul_Floor) == 0 && COL_Report_CollideType(world, a, COL_Cul_Wall) != 0)
                d.z = 0.0f;
            Translate(a, d);
            AddState(a, COL_Cul_State_SentBack);
        }
    }
    COL_gb_LastLoop = false;
    s->ul_Recomputing = 0;
}

int COL_Report_CollideType(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, uint32_t type) {
    if (object == nullptr) return 0;
    // This bit asks about the sent-back state of the object, not the table, and the other bits of
    // the type are then disregarded.
    if ((type & 0x10000) != 0) {
        COL_tdst_Instance_* instance = COL_pst_GetInstance(object);
        return instance != nullptr && (instance->uw_Flags & COL_Cul_State_SentBack) != 0 ? 1 : 0;
    }
    const COL_tdst_Report_* reports = COL_pst_Reports(world);
    if (reports == nullptr) return 0;
    // Bits of 0x80063800 act as permissions: present in the type they are tolerated but not
    // required, absent they rule a report out. Type 0x1001 requires 0x1 and forbids 0x80062800.
    const uint32_t required = type & 0x3FF9C7FFu;
    const uint32_t forbidden = ~type & 0x80063800u;
    for (uint32_t i = 0; i < world->ul_NbReports && i < COL_C_MaxReports; ++i)
        if (!COL_Report_bIsRejected(object, &reports[i], required, forbidden)) return 1;
    return 0;
}

bool COL_Report_bIsRejected(OBJ_tdst_GameObject_* object, const COL_tdst_Report_* report, uint32_t required,
                            uint32_t forbidden) {
    // The object may stand on either side of the contact. With no required bits, a report of the
    // object passes as long as it carries nothing forbidden.
    if (report->pst_A != object && report->pst_B != object) return true;
    if ((report->ul_Flag & forbidden) != 0) return true;
    return (report->ul_Flag & required) != required;
}

void COL_Report_RemoveGAOFromReport(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world) {
    if (object == nullptr ||
        (object->ul_IdentityFlags & (OBJ_C_IdentityFlag_ColMap | OBJ_C_IdentityFlag_ZDM)) == 0)
        return;
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    if (reports == nullptr) return;
    for (uint32_t i = 0; i < world->ul_NbReports;) {
        if (reports[i].pst_A == object || reports[i].pst_B == object) {
            // The last report fills the gap, so i stays put and the moved report is tested next:
            // removing slot 1 of 5 brings slot 4 there. This changes the table's order, so indices
            // held across the call are no longer valid.
            reports[i] = reports[--world->ul_NbReports];
            continue;
        }
        ++i;
    }
}
