// Collision impulses (col_pass.h): the reports of the frame turned into new
// speeds. An actor loses the part of its speed that goes into a surface
// (keeping a share of its slide, rebounding by its coefficient); an actor
// hitting a wall of a body that accepts impulses exchanges one with it.
// Only momenta, angular momenta and dynamics flags change. Main thread.
#include <cmath>
#include <utility>

#include "engine/physics/col_pass_local.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/wor.h"

using namespace colv;
using namespace colp;

namespace {

// Reports with one of these flags take no part in the ordering; the apply mask below also drops
// shallow contacts and those marked by WinsWalls, which may still be moved by the ordering.
constexpr uint32_t kOrderSkip = COL_Cul_ReportOnly | COL_Cul_Sticking | COL_Cul_Crossed | COL_Cul_Ignored;
constexpr uint32_t kApplySkip = kOrderSkip | COL_Cul_Shallow | COL_Cul_WinsWalls;
constexpr uint32_t kPairSkip = COL_Cul_Sticking | COL_Cul_Shallow | COL_Cul_Crossed | COL_Cul_Ignored | COL_Cul_WinsWalls;

uint32_t Kind(uint32_t flags) { return flags & (COL_Cul_Floor | COL_Cul_Wall | COL_Cul_Ceiling); }

// Rescaling after z is dropped keeps the full strength of the impulse: a normal of (0.6, 0, 0.8)
// becomes (1, 0, 0), not (0.6, 0, 0).
V Horizontal(V n) {
    n.z = 0.0f;
    return Normalised(n);
}

// An inverse mass of 0 gives a mass of 0 here, which avoids the division; SetSpeed then stores a
// zero momentum for such a body whatever speed it is given.
float Mass(const DYN_tdst_Dyna_* d) { return d->f_InvMass != 0.0f ? 1.0f / d->f_InvMass : 0.0f; }

// Speeds are kept as momentum, so the new speed is multiplied by the mass first; the limit runs
// afterwards because it must act on the value just stored.
void SetSpeed(DYN_tdst_Dyna_* d, const V& v) {
    d->st_Momentum = Scale(v, Mass(d));
    DYN_ApplySpeedLimit(d);
}

// The lever arm of a body at the contact point.
V Lever(const DYN_tdst_Solid_* solid, const MATH_tdst_Matrix_* m, const V& point) {
    // The centre of mass is stored in the body's own space, so it goes through the matrix before
    // it is subtracted from the contact point.
    V centre;
    MATH_TransformVertex(&centre, m, &solid->st_CenterOfMass);
    return Sub(point, centre);
}

// Gives how much speed along n the contact point of one body gains per unit of impulse: the
// inverse mass plus a share from the spin the impulse causes. When r is parallel to n the cross
// product is zero and the inverse mass alone remains.
float AngularTerm(const DYN_tdst_Dyna_* d, const MATH_tdst_Matrix_* m, const V& r, const V& n) {
    MATH_tdst_Matrix_ inverse;
    DYN_GetInvInertiaTensor(&inverse, d->pst_Solid, m);
    V spin;
    const V rn = Cross(r, n);
    MATH_TransformVector(&spin, &inverse, &rn);
    return d->f_InvMass + Dot(n, Cross(spin, r));
}

}  // namespace

// A selection pass that brings forward, for each actor, the report its speed runs into hardest,
// meaning the most negative product with the normal. Swaps happen between reports of the same
// actor, so each slot keeps its actor. The order matters because REC_MainCall applies reports one
// after another and each changes the speed the next one sees.
void REC_OrderReports(WOR_tdst_World_* world) {
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    if (reports == nullptr) return;
    const uint32_t n = world->ul_NbReports;
    for (uint32_t i = 0; i < n; ++i) {
        if ((reports[i].ul_Flag & kOrderSkip) != 0) continue;
        DYN_tdst_Dyna_* dyna = Dyna(reports[i].pst_A);
        if (dyna == nullptr) continue;
        const V v = Speed(dyna);
        // The margin keeps near ties in place: with -2.0 here the bar is -2.001, so a later report
        // at -2.0005 does not displace this one.
        float best = Dot(v, reports[i].st_Normal) - 0.001f;
        uint32_t pick = COL_C_NoIndex;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (reports[j].pst_A != reports[i].pst_A || (reports[j].ul_Flag & kOrderSkip) != 0) continue;
            const float along = Dot(v, reports[j].st_Normal);
            if (along < best) {
                pick = j;
                best = along - 0.001f;
            }
        }
        if (pick != COL_C_NoIndex) std::swap(reports[i], reports[pick]);
    }
}

// Applies the ordered reports from index first onwards, a negative first meaning from the start.
// When several reports describe the same pair and the same kind of surface, the earlier ones give
// way to the last, so one contact is not answered twice.
void REC_MainCall(WOR_tdst_World_* world, int first) {
    COL_tdst_Report_* reports = COL_pst_Reports(world);
    if (reports == nullptr) return;
    REC_OrderReports(world);
    const uint32_t n = world->ul_NbReports;
    for (uint32_t i = first < 0 ? 0u : static_cast<uint32_t>(first); i < n; ++i) {
        const COL_tdst_Report_& r = reports[i];
        if ((r.ul_Flag & kApplySkip) != 0) continue;
        bool later = false;
        for (uint32_t j = i + 1; j < n && !later; ++j) {
            const COL_tdst_Report_& q = reports[j];
            // The pair is compared both ways round, because two objects can report each other:
            // A=1, B=2 matches A=2, B=1.
            const bool samePair = (q.pst_A == r.pst_A && q.pst_B == r.pst_B) || (q.pst_A == r.pst_B && q.pst_B == r.pst_A);
            later = samePair && Kind(q.ul_Flag) == Kind(r.ul_Flag) && (q.ul_Flag & kPairSkip) == 0;
        }
        if (later) continue;
        DYN_tdst_Dyna_* a = Dyna(r.pst_A);
        if (a == nullptr) continue;
        const int wall = (r.ul_Flag & COL_Cul_Wall) != 0 ? 1 : 0;
        DYN_tdst_Dyna_* b = r.pst_B != nullptr && r.pst_B->pst_Base != nullptr ? Dyna(r.pst_B) : nullptr;
        // The two-sided exchange needs a wall contact and a body that accepts impulses; floors,
        // ceilings and other bodies are treated as immovable and change the actor alone.
        if (wall != 0 && b != nullptr && (b->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0) {
            b->ul_DynFlags |= DYN_C_Flag_Computed;
            REC_ApplyDyn(r.pst_A, r.pst_B, &r.st_Normal, &r.st_CollidedPoint);
            if ((a->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0) a->ul_DynFlags |= DYN_C_Flag_Computed;
        } else {
            REC_Apply(r.pst_A, r.pst_B, &r.st_Normal, wall);
        }
    }
}

void REC_Apply(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_*, const MATH_tdst_Vector_* normal, int horizontal) {
    DYN_tdst_Dyna_* dyna = Dyna(actor);
    if (dyna == nullptr) return;
    V n = *normal;
    if (horizontal != 0) n = Horizontal(n);
    V speed;
    REC_CalcImpulse(dyna, &speed, &n, 2);
    SetSpeed(dyna, speed);
}

// Splits the speed into a part along the surface, scaled by slide, and a part into it, reversed
// and scaled by rebound. With speed (3, 0, -4), an upward normal, slide 0.5 and rebound 0.25, the
// result is (1.5, 0, 1). Without the Col flag both factors stay 0, so a body moving into the
// surface stops dead.
void REC_CalcImpulse(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal, int) {
    const V v = Speed(dyna);
    V nr = *normal, nf = *normal;
    float slide = 0.0f, rebound = 0.0f;
    if ((dyna->ul_DynFlags & DYN_C_Flag_Col) != 0) {
        // Down follows the body's own gravity when it has one, so what counts as ground turns with
        // it; otherwise it is the negative z axis.
        V down{0.0f, 0.0f, -1.0f};
        if (dyna->pst_Forces != nullptr && !MATH_b_IsExactlyNulVector(&dyna->pst_Forces->st_Gravity))
            down = Normalised(dyna->pst_Forces->st_Gravity);
        REC_CalcNormalForImpulse(dyna, &nr, normal, &down, 1);
        nf = nr;
        slide = dyna->pst_Col != nullptr ? dyna->pst_Col->f_Slide : 1.0f;
        rebound = dyna->pst_Col != nullptr ? dyna->pst_Col->f_Rebound : 0.0f;
    }
    if (std::fabs(v.x) <= 1e-7f && std::fabs(v.y) <= 1e-7f && std::fabs(v.z) <= 1e-7f) {
        *out = {0, 0, 0};
        return;
    }
    // A body already leaving or moving along the surface keeps its speed; without this test a
    // second report could pull it back.
    if (Dot(v, nr) >= 0.0f) {
        *out = v;
        return;
    }
    const V tangent = Scale(Sub(v, Scale(nr, Dot(nr, v))), slide);
    // A rebound slower than 0.01 is dropped so that a body at rest settles instead of jittering;
    // the test compares squares to avoid a root.
    const V back = Scale(nf, -Dot(nf, v) * rebound);
    *out = Len2(back) > 0.01f * 0.01f ? Add(tangent, back) : tangent;
}

// Treats gentle slopes as level ground. The cosine c between the normal and up is compared with
// the threshold k: at k or more the result is straight up, below lo it is the real normal, and
// between them it is a blend. With k = 0.8, lo is 0.7, so c = 0.75 gives t = 0.5, half of each.
void REC_CalcNormalForImpulse(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal,
                              const MATH_tdst_Vector_* down, int which) {
    const float c = -Dot(*normal, *down);
    const DYN_tdst_Col_* col = dyna->pst_Col;
    const float k = col == nullptr ? 0.0f : (which == 1 ? col->f_GroundCosine : col->f_SecondCosine);
    const V up = Scale(*down, -1.0f);
    if (c >= k) {
        *out = up;
        return;
    }
    const float lo = 0.5f * (3.0f * k - 1.0f);
    if (c < lo) {
        *out = *normal;
        return;
    }
    // The width k - lo equals 0.5 * (1 - k). It is zero at k = 1, but lo is then 1 too and the
    // returns above have taken each case, so there is no division by zero.
    float t = (c - lo) / (k - lo);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    *out = Add(Scale(up, t), Scale(*normal, 1.0f - t));
}

void REC_ApplyDyn(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* normal,
                  const MATH_tdst_Vector_* point) {
    DYN_tdst_Dyna_* a = Dyna(actor);
    DYN_tdst_Dyna_* b = Dyna(object);
    V outA, outB;
    // Both new speeds are worked out from the old ones before either is stored. A body without the
    // ImpulseWakes flag has its new speed discarded, though its solid's angular momentum has
    // already been changed inside this call.
    REC_ApplyDynObj(&outA, &outB, a, b, actor->pst_GlobalMatrix, object->pst_GlobalMatrix, normal, point, 1);
    if (a != nullptr && (a->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0) SetSpeed(a, outA);
    if (b != nullptr && (b->ul_DynFlags & DYN_C_Flag_ImpulseWakes) != 0) SetSpeed(b, outB);
}

void REC_ApplyDynObj(MATH_tdst_Vector_* outA, MATH_tdst_Vector_* outB, DYN_tdst_Dyna_* a, DYN_tdst_Dyna_* b,
                     const MATH_tdst_Matrix_* ma, const MATH_tdst_Matrix_* mb, const MATH_tdst_Vector_* normal,
                     const MATH_tdst_Vector_* point, int horizontal) {
    const V va = a != nullptr ? Speed(a) : V{0, 0, 0};
    const V vb = b != nullptr ? Speed(b) : V{0, 0, 0};
    DYN_tdst_Solid_* sa = a != nullptr ? a->pst_Solid : nullptr;
    DYN_tdst_Solid_* sb = b != nullptr ? b->pst_Solid : nullptr;
    const V n = horizontal != 0 ? Horizontal(*normal) : *normal;
    // The speed of a relative to b along n; negative means they are closing, so n is taken to
    // point from b towards a.
    float rel = Dot(va, n) - Dot(vb, n);
    V ra{}, rb{};
    if (sa != nullptr) {
        ra = Lever(sa, ma, *point);
        rel += Dot(Cross(sa->st_AngularMomentum, ra), n);
    }
    if (sb != nullptr) {
        rb = Lever(sb, mb, *point);
        // With a horizontal n, a flat lever arm makes the turning effect on b purely vertical, so
        // a push against a wall does not tip it over.
        rb.z = 0.0f;
        rel -= Dot(Cross(sb->st_AngularMomentum, rb), n);
    }
    *outA = va;
    *outB = vb;
    // The outputs already hold the present speeds, so a separating pair leaves both bodies
    // unchanged.
    if (rel >= 0.0f) return;
    float denom = 0.0f;
    if (sa != nullptr) denom += AngularTerm(a, ma, ra, n);
    if (sb != nullptr) denom += AngularTerm(b, mb, rb, n);
    // The impulse that brings the closing speed to zero. With rel = -4 and two terms of 1, j is 2
    // along n: a body of inverse mass 1 gains 2 and the other loses 2. The denominator stays 0
    // when neither body has a solid, hence the second form.
    const V j = denom != 0.0f ? Scale(n, -rel / denom) : Scale(n, -rel);
    if (a != nullptr) *outA = Add(va, Scale(j, a->f_InvMass));
    if (b != nullptr) *outB = Sub(vb, Scale(j, b->f_InvMass));
    if (sa != nullptr) sa->st_AngularMomentum = Add(sa->st_AngularMomentum, Cross(ra, j));
    if (sb != nullptr) sb->st_AngularMomentum = Sub(sb->st_AngularMomentum, Cross(rb, j));
}
