// Collision sticking (col_pass.h): after the main pass, every actor that
// asks for it sends a short sphere probe along its sticking direction
// against the triangle cobs of its detection list; the nearest surface of
// the wanted kind becomes its one sticking report and the actor is moved
// onto it. Main thread, between the collision pass and the impulses.
#include <cmath>

#include "engine/base/math/tab.h"
#include "engine/physics/col_int.h"
#include "engine/physics/col_pass_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

using namespace colv;
using namespace colp;

namespace {

// The probe starts this far behind the actor, against the sticking direction, so a surface the
// actor already touches still lies ahead of the sweep.
constexpr float kProbeBack = 0.075f;
constexpr uint8_t kCameraFlag = 0x8;
constexpr uint8_t kCobCameraPass = 0x2;

// A record without a direction of its own probes along its gravity, else
// straight down.
V StickingDirection(DYN_tdst_Dyna_* dyna) {
    // Later writes win: straight down, then gravity, then the record's own direction, which
    // DYN_GetStickingProbeDirection writes only when it is not zero. Gravity is normalised here,
    // but the record's direction is used at its stored length, which scales the probe.
    V direction{0.0f, 0.0f, -1.0f};
    if (dyna == nullptr) return direction;
    if (dyna->pst_Forces != nullptr && !MATH_b_IsExactlyNulVector(&dyna->pst_Forces->st_Gravity))
        direction = Normalised(dyna->pst_Forces->st_Gravity);
    DYN_GetStickingProbeDirection(dyna, &direction);
    return direction;
}

// Borrows the two matrices from the caller's stack, so it must not outlive the loop turn that
// built them.
struct Probe {
    const MATH_tdst_Matrix_* start;
    const MATH_tdst_Matrix_* end;
};

// The zone sphere's centre is placed by both probe matrices and brought into B's space, so the
// triangles can be tested as stored. Expects pst_A_ZDx to be a sphere with a shape, which
// ActorGameObject checks first.
void ComputeZDxInfo(COL_tdst_GlobalVars_* s, const Probe& probe) {
    const auto* sphere = static_cast<const COL_tdst_Sphere_*>(s->pst_A_ZDx->p_Shape);
    V p1, p2;
    MATH_TransformVertex(&p1, probe.start, &sphere->st_Center);
    MATH_TransformVertex(&p2, probe.end, &sphere->st_Center);
    s->f_ZoneRadius = sphere->f_Radius * MaxScale(s->pst_A_GlobalMatrix);
    MATH_TransformVertex(&s->st_A_BCS_OldCenter, &s->st_B_InvMatrix, &p1);
    MATH_TransformVertex(&s->st_A_BCS_Center, &s->st_B_InvMatrix, &p2);
    s->st_Move = Sub(s->st_A_BCS_Center, s->st_A_BCS_OldCenter);
    // A zero move keeps a zero unit vector; its dot product with a normal is then 0, which
    // TriangleQuickly and ComputeReport both reject.
    s->st_MoveUnit = Normalised(s->st_Move);
    s->st_SweepCenter = Scale(Add(s->st_A_BCS_Center, s->st_A_BCS_OldCenter), 0.5f);
    s->f_SweepRadius =
        (std::sqrt(Len2(Sub(s->st_SweepCenter, s->st_A_BCS_OldCenter))) + sphere->f_Radius) * MaxScale(probe.start);
}

// Turns a hit from B's space to world space and classes it; returns 0 for a surface that does not
// face the move. The push stays zero because COL_ComputeStickingReports moves the actor itself.
int ComputeReport(const V& localPoint, const V& localNormal, V* point, V* normal, V* push, uint32_t* flags,
                  const COL_tdst_GlobalVars_* s) {
    if (Dot(localNormal, s->st_MoveUnit) >= 0.0f) return 0;
    *push = {0, 0, 0};
    MATH_TransformVectorNoScale(normal, s->pst_B_GlobalMatrix, &localNormal);
    MATH_TransformVertexNoScale(point, s->pst_B_GlobalMatrix, &localPoint);
    *flags |= COL_Cul_Sticking;
    // With f_WallCosAngle at 0.5, a normal z of 0.7 is a floor, 0 a wall and -0.9 a ceiling.
    // COL_ComputeStickingReports splits its wanted kind at the same bounds, so the two have to
    // change together.
    if (normal->z >= s->f_WallCosAngle)
        *flags |= COL_Cul_Floor;
    else if (normal->z >= -0.5f)
        *flags |= COL_Cul_Wall;
    else
        *flags |= COL_Cul_Ceiling;
    return 1;
}

void Triangle(COL_tdst_GlobalVars_* s, const COL_tdst_IndexedTriangles_* g, const COL_tdst_IndexedTriangle_* triangle,
              const V& n, uint32_t index, uint32_t element) {
    const V& a = g->dst_Point[triangle->auw_Index[0]];
    const V& b = g->dst_Point[triangle->auw_Index[1]];
    const V& c = g->dst_Point[triangle->auw_Index[2]];
    float t = 0.0f;
    V point, normal;
    uint32_t flags = 0;
    // The test assigns the flags instead of adding to them, so the swept bit can only be added
    // afterwards.
    if (!INT_DynamicSphere_Triangle(&s->st_A_BCS_OldCenter, &s->st_A_BCS_Center, s->f_ZoneRadius, &a, &b, &c, &n, &t,
                                    &point, &normal, &flags))
        return;
    flags |= COL_Cul_Swept;
    V wp, wn, push;
    if (ComputeReport(point, normal, &wp, &wn, &push, &flags, s) == 0) return;
    COL_ReportCollision(&wp, &wn, &push, t, flags, index, element, s, nullptr);
}

// Throws out triangles by cheap tests before the exact one: no usable normal, facing away from the
// probe, an index outside the points, or a box clear of the sweep's box.
void TriangleQuickly(COL_tdst_GlobalVars_* s, const COL_tdst_IndexedTriangles_* g,
                     const COL_tdst_IndexedTriangle_* triangle, const V& rawNormal, uint32_t index, uint32_t element,
                     const V& min, const V& max) {
    V n = rawNormal;
    // Tiny components are cleared so that a degenerate face's normal becomes exactly zero and
    // IsZero can catch it.
    for (int k = 0; k < 3; ++k)
        if (std::fabs(Axis(n, k)) < 1e-5f) AxisRef(n, k) = 0.0f;
    if (IsZero(n) || Dot(n, s->st_MoveUnit) >= 0.0f) return;
    for (uint16_t p : triangle->auw_Index)
        if (p >= g->ul_NbPoints) return;
    const V& a = g->dst_Point[triangle->auw_Index[0]];
    const V& b = g->dst_Point[triangle->auw_Index[1]];
    const V& c = g->dst_Point[triangle->auw_Index[2]];
    for (int k = 0; k < 3; ++k) {
        if (fMax3(Axis(a, k), Axis(b, k), Axis(c, k)) < Axis(min, k)) return;
        if (Axis(max, k) < fMin(Axis(a, k), fMin(Axis(b, k), Axis(c, k)))) return;
    }
    Triangle(s, g, triangle, n, index, element);
}

void ElementTriangles(COL_tdst_GlobalVars_* s) {
    COL_tdst_Cob_* cob = s->pst_B_Cob;
    COL_tdst_IndexedTriangles_* g = cob->pst_TriangleCob;
    s->ul_FirstReportOfPair = s->pst_World->ul_NbReports;
    if (g == nullptr || g->dst_Element == nullptr) return;
    const V& centre = s->st_SweepCenter;
    const float r = s->f_SweepRadius;
    const V min{centre.x - r, centre.y - r, centre.z - r};
    const V max{centre.x + r, centre.y + r, centre.z + r};
    // Face normals lie in one array over all elements, and start counts the triangles of the
    // elements before e. With elements of 4 and 6 triangles, triangle 2 of element 1 uses normal 4
    // + 2 = 6.
    auto testOne = [&](uint32_t e, uint32_t t, uint32_t start) {
        COL_tdst_ElementIndexedTriangles_* element = &g->dst_Element[e];
        if (t >= element->uw_NbTriangles || start + t >= g->ul_NbFaces) return;
        s->pst_B_Element = element;
        s->pst_B_Triangle = &element->dst_Triangle[t];
        TriangleQuickly(s, g, s->pst_B_Triangle, g->dst_FaceNormal[start + t], t, e, min, max);
    };
    if (g->dst_SavedPoint != nullptr || g->pst_OK3 == nullptr) {
        uint32_t start = 0;
        for (uint32_t e = 0; e < g->ul_NbElements; ++e) {
            const uint32_t count = g->dst_Element[e].uw_NbTriangles;
            if (!COL_GMat_Skip(COL_pst_GMat_Get(cob, &g->dst_Element[e]), s))
                for (uint32_t t = 0; t < count; ++t) testOne(e, t, start);
            // A skipped element still advances start, or the normals of the elements after it
            // would be off.
            start += count;
        }
        return;
    }
    const COL_tdst_OK3_* tree = g->pst_OK3;
    for (uint32_t bx = 0; bx < tree->ul_NumBox; ++bx) {
        const COL_tdst_OK3_Box_* box = &tree->pst_OK3_Boxes[bx];
        bool overlaps = true;
        for (int k = 0; k < 3; ++k)
            overlaps = overlaps && Axis(box->st_Min, k) <= Axis(max, k) && Axis(min, k) <= Axis(box->st_Max, k);
        if (!overlaps) continue;
        for (uint32_t k = 0; k < box->ul_NbElements; ++k) {
            const COL_tdst_OK3_Element_* entry = &box->pst_OK3_Element[k];
            if (entry->uw_Element >= g->ul_NbElements) continue;
            if (COL_GMat_Skip(COL_pst_GMat_Get(cob, &g->dst_Element[entry->uw_Element]), s)) continue;
            // A box names its elements by number, so the offset of the first normal is counted
            // afresh for each entry instead of being carried along.
            uint32_t start = 0;
            for (uint32_t e = 0; e < entry->uw_Element; ++e) start += g->dst_Element[e].uw_NbTriangles;
            for (uint32_t t = 0; t < entry->uw_NbTriangles; ++t) testOne(entry->uw_Element, entry->puw_Triangles[t], start);
        }
    }
}

// Runs the sweep once per zone that ForEachZDMOnMap offers; zones other than spheres are passed
// over. A cob takes part when its bit in uc_Activation is set, so cob 2 needs the bit of value 4.
void ActorGameObject(COL_tdst_GlobalVars_* s, const Probe& probe) {
    (void)ForEachZDMOnMap(s, [s, &probe](COL_tdst_ColMap_* map) {
        if (s->pst_A_ZDx->uc_Type != COL_C_Zone_Sphere || s->pst_A_ZDx->p_Shape == nullptr) return;
        ComputeZDxInfo(s, probe);
        for (uint8_t c = 0; c < map->uc_NbOfCob && c < COL_C_MaxCobs; ++c) {
            COL_tdst_Cob_* cob = map->dpst_Cob[c];
            if ((map->uc_Activation & (1u << c)) == 0 || cob == nullptr || cob->uc_Type != COL_C_Cob_Triangles) continue;
            s->pst_B_Cob = cob;
            ElementTriangles(s);
        }
    });
}

}  // namespace

// Only the translation differs between the two matrices. For direction (0, 0, -1), length 0.2 and
// height 1, the start lies at 1.075 and the end at 0.8.
void COL_SetStickingMatrix(const MATH_tdst_Vector_* direction, float length, const MATH_tdst_Matrix_* global,
                           MATH_tdst_Matrix_* start, MATH_tdst_Matrix_* end, MATH_tdst_Matrix_* inverseStart,
                           MATH_tdst_Matrix_* inverseEnd) {
    MATH_CopyMatrix(start, global);
    MATH_CopyMatrix(end, global);
    start->T = Add(global->T, Scale(*direction, -kProbeBack));
    end->T = Add(global->T, Scale(*direction, length));
    MATH_InvertMatrix(inverseStart, start);
    MATH_InvertMatrix(inverseEnd, end);
}

// The direction keeps its length, so t runs from 0 at the origin to 1 at the end of the segment.
// Surfaces seen from behind or nearly edge-on are refused.
bool IntersectLineWithFrontFaceTriangle(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                                        const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                                        const MATH_tdst_Vector_* c, const MATH_tdst_Vector_* normal, float* t,
                                        float* weightC, float* weightB) {
    const V& n = *normal;
    const V& d = *direction;
    const float nd = Dot(n, d);
    if (nd > -1e-4f) return false;
    const float num = Dot(n, Sub(*a, *origin));
    // nd is negative here, so these bounds keep t within 0..1 before the division: nd -2 with num
    // -0.5 gives 0.25, while num -3 lies beyond the end.
    if (num > 0.0f || num < nd) return false;
    *t = num / nd;
    int ia, ib;
    // The axis with the largest normal component is dropped and the triangle solved in the other
    // two, where its projection is widest.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az) {
        ia = 1, ib = 2;
    } else if (ay >= az) {
        ia = 2, ib = 0;
    } else {
        ia = 0, ib = 1;
    }
    const V p = Add(*origin, Scale(d, *t));
    const V e1 = Sub(*b, *a), e2 = Sub(*c, *a), q = Sub(p, *a);
    float wc, wb;
    // Solves q = wb * e1 + wc * e2 in two dimensions. When e1 has almost no extent along the first
    // axis, that axis gives wc alone, and dividing by e1's part there is avoided.
    if (std::fabs(Axis(e1, ia)) > 1e-4f) {
        wc = (Axis(q, ib) * Axis(e1, ia) - Axis(q, ia) * Axis(e1, ib)) /
             (Axis(e2, ib) * Axis(e1, ia) - Axis(e2, ia) * Axis(e1, ib));
        // Written as a negation so that a NaN from a degenerate triangle is rejected too.
        if (!(wc >= 0.0f && wc <= 1.0f)) return false;
        wb = (Axis(q, ia) - wc * Axis(e2, ia)) / Axis(e1, ia);
    } else {
        wc = Axis(q, ia) / Axis(e2, ia);
        if (!(wc >= 0.0f && wc <= 1.0f)) return false;
        wb = (Axis(q, ib) - wc * Axis(e2, ib)) / Axis(e1, ib);
    }
    if (!(wb >= 0.0f) || wb + wc > 1.0f) return false;
    if (weightC != nullptr) *weightC = wc;
    if (weightB != nullptr) *weightB = wb;
    return true;
}

bool INT_DynamicSphere_Triangle(const MATH_tdst_Vector_* start, const MATH_tdst_Vector_* end, float radius,
                                const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* c,
                                const MATH_tdst_Vector_* normal, float* t, MATH_tdst_Vector_* point,
                                MATH_tdst_Vector_* outNormal, uint32_t* flags) {
    const V d = Sub(*end, *start);
    // The point of the sphere nearest the plane, given a unit normal. With radius 0.5, a centre
    // going from height 1 to 0 and a floor at 0, it starts at 0.5 and meets the face at t = 0.5.
    const V s = Sub(*start, Scale(*normal, radius));
    float ft = 0.0f;
    if (IntersectLineWithFrontFaceTriangle(&s, &d, a, b, c, normal, &ft, nullptr, nullptr)) {
        *t = ft;
        *point = Add(s, Scale(d, ft));
        *outNormal = *normal;
        *flags = COL_Cul_Face;
        return true;
    }
    const float length = std::sqrt(Len2(d));
    if (length > 0.0f) {
        const V unit = Scale(d, 1.0f / length);
        // A sphere sweeping past an edge is the same as its centre's ray meeting a cylinder of
        // that radius about the edge. The nearest of the three edges wins, and on a tie the
        // earlier one.
        const V* edges[3][2] = {{a, b}, {b, c}, {c, a}};
        bool hit = false;
        float best = 0.0f;
        V bestPoint{}, bestNormal{};
        for (const auto& e : edges) {
            const V along = Sub(*e[1], *e[0]);
            const float edgeLength = std::sqrt(Len2(along));
            if (edgeLength <= 0.0f) continue;
            const V axis = Scale(along, 1.0f / edgeLength);
            float distance = 0.0f, axial = 0.0f;
            V at;
            if (!INT_b_FullRayCylinderBase(start, &unit, e[0], &axis, radius, edgeLength, length, &distance, &at, &axial))
                continue;
            const float edgeT = distance / length;
            if (hit && !(edgeT < best)) continue;
            hit = true;
            best = edgeT;
            bestPoint = at;
            bestNormal = Normalised(Sub(at, Add(*e[0], Scale(axis, axial))));
        }
        if (hit) {
            *t = best;
            *point = bestPoint;
            *outNormal = bestNormal;
            *flags = COL_Cul_Edges;
            return true;
        }
    }
    // Corners come last, for a sweep that met neither the face nor an edge. The normal simply
    // opposes the move.
    for (const V* vertex : {a, b, c}) {
        float t1 = 0.0f, t2 = 0.0f;
        V p1, p2;
        const int crossings = INT_SegmentSphere(start, end, vertex, radius, &t1, &t2, &p1, &p2);
        if (crossings == 0) continue;
        *t = crossings == 2 ? fMin(t1, t2) : t1;
        *point = *vertex;
        *outNormal = Scale(Normalised(d), -1.0f);
        *flags = COL_Cul_Edges;
        return true;
    }
    return false;
}

// Works on the reports from first onward, which this actor's probes have just added, and keeps the
// one with the smallest t. Without a winner, or with one at t 0, the list and the actor stay as
// they are.
void COL_ComputeStickingReports(OBJ_tdst_GameObject_* actor, uint32_t first, const MATH_tdst_Matrix_* start,
                                const MATH_tdst_Matrix_* end, COL_tdst_GlobalVars_* s) {
    WOR_tdst_World_* world = s->pst_World;
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    const V direction = StickingDirection(Dyna(actor));
    const float up = -direction.z;
    // The wanted surface faces against the sticking direction: probing straight down gives up = 1
    // and asks for a floor, probing sideways gives 0 and asks for a wall.
    const uint32_t wanted = up >= s->f_WallCosAngle ? COL_Cul_Floor : (up >= -0.5f ? COL_Cul_Wall : COL_Cul_Ceiling);
    const bool anyKind = s->pst_A_ZDx != nullptr && (s->pst_A_ZDx->uc_Flags & 0x80) != 0;
    uint32_t winner = COL_C_NoIndex;
    for (uint32_t i = first; i < world->ul_NbReports; ++i) {
        const COL_tdst_Report_& r = reports[i];
        if ((r.ul_Flag & COL_Cul_Crossed) != 0 || ((r.ul_Flag & wanted) == 0 && !anyKind)) continue;
        if (winner == COL_C_NoIndex || r.f_Value < reports[winner].f_Value) winner = i;
    }
    if (winner == COL_C_NoIndex || !(reports[winner].f_Value > 0.0f)) return;
    const float t = reports[winner].f_Value;
    reports[first] = reports[winner];
    world->ul_NbReports = first + 1;
    s->ul_NbReports = first + 1;
    // The actor goes to where the probe's matrix stood at contact. From height 1.075 to 0.8 with t
    // = 0.5 that is 0.9375.
    const V target = Add(Scale(start->T, 1.0f - t), Scale(end->T, t));
    Translate(actor, Sub(target, actor->pst_GlobalMatrix->T));
}

void COL_ComputeSticking(WOR_tdst_World_* world) {
    if (world == nullptr || world->pst_Reports == nullptr) return;
    COL_tdst_GlobalVars_* s = &COL_gst_GlobalVars;
    s->pst_World = world;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_ZDM;
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell < table->p_NextElem; ++cell) {
        if (cell->p_Pointer == nullptr || TAB_b_IsAHole(cell->p_Pointer)) continue;
        auto* x = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        const uint32_t status = x->ul_StatusAndControlFlags;
        if ((status & kStatusActive) == 0 || (status & kStatusKeptOut) != 0 || (status & kStatusDetection) == 0)
            continue;
        DYN_tdst_Dyna_* dyna = Dyna(x);
        if (dyna == nullptr || (dyna->ul_DynFlags & DYN_C_Flag_Sticks) == 0) continue;
        COL_tdst_Instance_* instance = COL_pst_GetInstance(x);
        COL_tdst_DetectionList_* list = DetectionList(x);
        if (FirstZDM(instance) == nullptr || list == nullptr || list->ul_Count == 0) continue;
        instance->uw_Flags = 0;
        if (Hierarchy(x)) OBJ_ComputeGlobalWhenHie(x);
        MATH_tdst_Matrix_ start, end, inverseStart, inverseEnd;
        const V direction = StickingDirection(dyna);
        COL_SetStickingMatrix(&direction, dyna->f_StickingProbeLength, x->pst_GlobalMatrix, &start, &end, &inverseStart,
                              &inverseEnd);
        // Marks where this actor's reports begin, so the choice afterwards leaves alone what was
        // reported earlier.
        const uint32_t first = world->ul_NbReports;
        const Probe probe{&start, &end};
        for (uint32_t i = 0; i < list->ul_Count; ++i) {
            OBJ_tdst_GameObject_* y = list->dpst_Objects[i];
            if (y == nullptr || (y->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0 || !Active(y)) continue;
            if ((x->c_MiscFlags & kCameraFlag) != 0) {
                COL_tdst_ColMap_* map = COL_pst_GetColMap(y);
                if (map != nullptr && map->uc_NbOfCob > 0 && map->dpst_Cob[0] != nullptr &&
                    (map->dpst_Cob[0]->uc_Flags & kCobCameraPass) != 0)
                    continue;
            }
            // An actor does not stick to its own direct children.
            if (Hierarchy(y) && OBJ_pst_GetFather(y) == x) continue;
            COL_InitGlobalVars(x, y);
            ActorGameObject(s, probe);
        }
        COL_ComputeStickingReports(x, first, &start, &end, s);
    }
}
