// The rotation constraint and the rotation return (mdf_rotc.h).
#include "engine/modifiers/mdf_rotc.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/wind.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"

namespace {

// Swings an object about its father as a weight on a rod of fixed length, and makes the local Z
// axis of another kind of modified object trail behind its motion. For the rod, Load fills the
// settings, Reinit measures length, starting direction and pointing axis from the current
// matrices, and Apply passes the matrices to GAO_ModifierRotC_Compute. That function keeps
// direction, velocity and last anchor in the MDF_RotC from one frame to the next, so Reinit has to
// come before the first useful Apply. MDF_RotR stores no velocity: its lag comes from comparing
// the global matrix it finds with one rebuilt from the local matrix.
constexpr float kRotCMinThreshold = 0.15f;
constexpr uint32_t kRotCStatusRecompute = 0x8;
constexpr LOA_eBinFlags_ kRotCNotInBinary =
    static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);

void Rotate(MATH_tdst_Vector_* out, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* v) {
    MATH_TransformVectorNoScale(out, m, v);
}
void Unrotate(MATH_tdst_Vector_* out, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* v) {
    MATH_VectorGlobalToLocal(out, m, v);
}

// v without its component along n (n need not be unit).
void ProjectOnPlane(MATH_tdst_Vector_* v, const MATH_tdst_Vector_* n) {
    // Dividing by n.n lets n have any length: v (3, 4, 0) and n (0, 2, 0) give 8 / 4 = 2, and
    // taking away 2 n leaves (3, 0, 0). A zero n defines no plane, so v stays as it is.
    const float nn = MATH_f_SqrNormVector(n);
    if (nn > 0.0f) MATH_AddScaleVector(v, v, n, -MATH_f_DotProduct(v, n) / nn);
}

// Trims v where it would carry the rod further out of one constraint. The signs of the unit
// direction against the two normals, then the two edges, choose the case, and the first match
// wins. A component is touched only if v points outward along the tested vector, so a rod already
// coming back is not slowed. The direction itself is read but never changed here; Compute corrects
// it afterwards.
void ConstrainVelocity(MDF_RotC* r, const CRotConstraint& c, MATH_tdst_Vector_* v) {
    MATH_tdst_Vector_ d = r->st_Direction;
    if (MATH_f_SqrNormVector(&d) == 0.0f) return;
    MATH_NormalizeEqualVector(&d);
    const float a = MATH_f_DotProduct(&d, &c.st_NormalA), b = MATH_f_DotProduct(&d, &c.st_NormalB);
    if (b < 0.0f && a < 0.0f) {
        if (MATH_f_DotProduct(v, &c.st_NormalB) < 0.0f) ProjectOnPlane(v, &c.st_NormalB);
        if (MATH_f_DotProduct(v, &c.st_NormalA) < 0.0f) ProjectOnPlane(v, &c.st_NormalA);
    } else if (b < 0.0f) {
        if (MATH_f_DotProduct(v, &c.st_NormalB) < 0.0f) ProjectOnPlane(v, &c.st_NormalB);
    } else if (a < 0.0f) {
        if (MATH_f_DotProduct(v, &c.st_NormalA) < 0.0f) ProjectOnPlane(v, &c.st_NormalA);
    } else if (const float k = MATH_f_DotProduct(&d, &c.st_EdgeA); k < 0.0f) {
        const float den = std::fabs(MATH_f_DotProduct(&c.st_NormalB, &c.st_EdgeA));
        // The part of v along NormalB is replaced by q times itself (for a unit normal), growing
        // with the distance past the edge: k = -0.1 and den = 0.5 give q = 0.2, so a part of 1.0
        // becomes 0.2. A den of 0 gives q = 0 and the part is removed.
        const float q = den > 0.0f ? -k / den : 0.0f;
        if (MATH_f_DotProduct(v, &c.st_EdgeA) < 0.0f) {
            const float along = MATH_f_DotProduct(v, &c.st_NormalB);
            ProjectOnPlane(v, &c.st_NormalB);
            MATH_AddScaleVector(v, v, &c.st_NormalB, q * along);
        }
    } else if (const float k2 = MATH_f_DotProduct(&d, &c.st_EdgeB); k2 < 0.0f) {
        const float den = std::fabs(MATH_f_DotProduct(&c.st_NormalA, &c.st_EdgeB));
        const float q = den > 0.0f ? -k2 / den : 0.0f;
        if (MATH_f_DotProduct(v, &c.st_EdgeB) < 0.0f) {
            const float along = MATH_f_DotProduct(v, &c.st_NormalA);
            ProjectOnPlane(v, &c.st_NormalA);
            MATH_AddScaleVector(v, v, &c.st_NormalA, q * along);
        }
    }
}

}  // namespace

float MATH_f_FloatBlend(float a, float b, float c) {
    // Callers pass speed * dt, which passes 1 on a long frame: 30 * 0.05 = 1.5 is cut to 1 and
    // gives exactly b instead of overshooting it.
    c = std::clamp(c, 0.0f, 1.0f);
    return (1.0f - c) * a + c * b;
}

OBJ_tdst_GameObject_* OBJ_pst_GetFatherInit(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(object);
    return h != nullptr ? h->pst_Father : nullptr;
}

// Copies settings, not motion: direction, velocity and previous anchor keep their zero defaults
// until Reinit measures them for the new owner. SkipNext is masked out because it concerns the
// source's own next frame.
MDF_RotC::MDF_RotC(OBJ_tdst_GameObject_* owner, const MDF_RotC* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_RotC;
    if (from != nullptr) {
        ul_RotFlags = from->ul_RotFlags & ~MDF_C_RotC_SkipNext;
        f_Length = from->f_Length;
        f_Follow = from->f_Follow;
        f_Speed = from->f_Speed;
        f_SettleTime = from->f_SettleTime;
        f_WindFactor = from->f_WindFactor;
        f_MotionRatio = from->f_MotionRatio;
        f_ThresholdFactor = from->f_ThresholdFactor;
        st_Gravity = from->st_Gravity;
        st_TipOffset = from->st_TipOffset;
        dst_Constraints = from->dst_Constraints;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

// Reads into locals and writes the members after the last check, so a refused record leaves the
// modifier as it was. Success returns the bytes consumed; failure returns available + 1, a size no
// valid record can have. Fields missing from older versions fall back to the locals' starting
// values, such as a wind factor of 2 for version 0.
uint32_t MDF_RotC::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    if (r.Failed()) return available + 1;
    if (version > MDF_C_RotCMaxVersion) {
        LOG_Msg(0x1000, 2, "MDF_RotC: record version %u is unknown; the object is refused", version);
        return available + 1;
    }
    const uint32_t flags = r.U32();
    const float follow = r.F32(), speed = r.F32();
    MATH_tdst_Vector_ gravity{}, tip{};
    r.Vector(&gravity);
    float settle = 0.0f, threshold = 0.0f, wind = 2.0f;
    if (version >= 2) {
        r.Vector(&tip);
        settle = r.F32();
    }
    if (version >= 3) threshold = r.F32();
    const uint32_t count = r.U32();
    // The count is checked before the vector is sized, so a corrupt count cannot cause a huge
    // allocation. 48 bytes are the four vectors of one constraint, without the two reads flagged
    // as not in binary.
    if (r.Failed() || !r.NeedCount(count, 4 * 12)) return available + 1;
    std::vector<CRotConstraint> constraints(count);
    for (CRotConstraint& c : constraints) {
        r.Vector(&c.st_NormalA);
        r.Vector(&c.st_NormalB);
        // The record holds EdgeB before EdgeA, the reverse of the struct's order; swapping these
        // reads would exchange the two edge cases of ConstrainVelocity.
        r.Vector(&c.st_EdgeB);
        r.Vector(&c.st_EdgeA);
        r.Skip(16, kRotCNotInBinary);
        (void)r.U32(kRotCNotInBinary);
    }
    if (version >= 1) wind = r.F32();
    if (r.Failed()) return available + 1;
    ul_RotFlags = flags;
    f_Follow = follow;
    f_Speed = speed;
    st_Gravity = gravity;
    st_TipOffset = tip;
    f_SettleTime = settle;
    f_ThresholdFactor = threshold;
    f_WindFactor = wind;
    f_MotionRatio = 1.0f;
    dst_Constraints = std::move(constraints);
    return r.Offset();
}

// Finds which row of the owner's matrix lies closest to the line from the weight to the father,
// and records it as 0x2, 0x4 or 0x8, with Invert if that row points the other way. Dots of (0.1,
// -0.9, 0.2) pick row 1: 0x4 plus Invert. On a tie the later row wins. Flags are only added, so
// the caller must clear the low four bits first, and st_PreviousAnchor must already hold the
// father's position.
void GAO_ModifierRotC_SetAxis(MDF_RotC* r, const MATH_tdst_Matrix_* owner, const MATH_tdst_Vector_* offset) {
    MATH_tdst_Vector_ v;
    MATH_SubVector(&v, &r->st_PreviousAnchor, &owner->T);
    MATH_AddVector(&v, &v, offset);
    MATH_tdst_Vector_ rows[3];
    MATH_GetRowI(&rows[0], owner);
    MATH_GetRowJ(&rows[1], owner);
    MATH_GetRowK(&rows[2], owner);
    float dots[3];
    for (int k = 0; k < 3; ++k) dots[k] = MATH_f_DotProduct(&v, &rows[k]);
    int best = std::fabs(dots[1]) >= std::fabs(dots[0]) ? 1 : 0;
    if (std::fabs(dots[2]) >= std::fabs(dots[best])) best = 2;
    r->ul_RotFlags |= 0x2u << best;
    if (dots[best] < 0.0f) r->ul_RotFlags |= MDF_C_RotC_Invert;
}

void GAO_ModifierRotC_Reinitialise(MDF_RotC* r, const MATH_tdst_Matrix_* owner, const MATH_tdst_Matrix_* local,
                                   const MATH_tdst_Matrix_* father) {
    r->ul_RotFlags &= ~0xFu;
    r->st_PreviousAnchor = father->T;
    // The tip offset is taken out, so the direction and length describe the bare rod in the
    // father's frame; Compute adds the offset back when it places the owner.
    MATH_SubVector(&r->st_Direction, &local->T, &r->st_TipOffset);
    r->f_Length = MATH_f_NormVector(&r->st_Direction);
    r->st_Velocity = {0.0f, 0.0f, 0.0f};
    r->f_MotionRatio = 1.0f;
    MATH_tdst_Vector_ offset;
    Rotate(&offset, father, &r->st_TipOffset);
    GAO_ModifierRotC_SetAxis(r, owner, &offset);
}

// Without a father there is nothing to hang from, so the modifier is marked inactive. Otherwise
// the simulation restarts from the present pose with zero velocity.
void MDF_RotC::Reinit() {
    OBJ_tdst_GameObject_* owner = pst_GO;
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(owner);
    if (h == nullptr || h->pst_Father == nullptr) {
        ChangeFlags(ul_Flags | MDF_C_Modifier_Inactive);
        LOG_Msg(0x1000, 2, "Modifier RotC: The gao (%s) is not a hierarchy", "");
        return;
    }
    GAO_ModifierRotC_Reinitialise(this, owner->pst_GlobalMatrix, &h->st_LocalMatrix, h->pst_Father->pst_GlobalMatrix);
    // The next Apply just clears this flag and leaves the matrices alone; the simulation starts on
    // the one after it.
    ul_RotFlags |= MDF_C_RotC_SkipNext;
    // The skeleton it hangs in recomputes all its bones the next frame.
    if (OBJ_tdst_GameObject_* top = OBJ_GetFirstFatherNotBone(owner)) top->ul_StatusAndControlFlags |= kRotCStatusRecompute;
}

void MDF_RotC::Unapply(GRO_tdst_Struct_*) {}

void MDF_RotC::Apply(GRO_tdst_Struct_*) {
    if (ul_Flags & MDF_C_Modifier_Paused) return;
    if (ul_RotFlags & MDF_C_RotC_SkipNext) {
        ul_RotFlags &= ~MDF_C_RotC_SkipNext;
        return;
    }
    OBJ_tdst_GameObject_* owner = pst_GO;
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(owner);
    if (h == nullptr || h->pst_Father == nullptr) return;
    const MATH_tdst_Matrix_* rest = OBJ_pst_GetInitialAbsoluteMatrix(owner);
    GAO_ModifierRotC_Compute(this, owner->pst_GlobalMatrix, rest != nullptr ? rest : owner->pst_GlobalMatrix,
                             h->pst_Father->pst_GlobalMatrix, OBJ_GetFirstFatherNotBone(owner), nullptr, 0);
    OBJ_ComputeLocalWhenHie(owner);
}

void GAO_ModifierRotC_Compute(MDF_RotC* r, MATH_tdst_Matrix_* owner, const MATH_tdst_Matrix_* restLocal,
                              const MATH_tdst_Matrix_* f, OBJ_tdst_GameObject_* windObject,
                              const MATH_tdst_Vector_* extraForce, int noWind) {
    const float dt = MDF_f_ClockDT();
    // A zero step would divide by zero in the anchor speed and in the length correction below, so
    // the whole state is left untouched.
    if (dt == 0.0f) return;
    // 1. The father's move, at most 16 units a second, across the rod.
    MATH_tdst_Vector_ delta, world;
    // Old position minus new one is the father's move reversed, which is why the weight lags
    // behind. In the father's frame it is capped at 16 * dt, or 0.32 units for dt = 0.02, so a
    // teleport does not fling the rod.
    MATH_SubVector(&world, &r->st_PreviousAnchor, &f->T);
    Unrotate(&delta, f, &world);
    const float most = MDF_C_RotCMaxAnchorSpeed * dt;
    if (MATH_f_NormVector(&delta) > most) MATH_SetNormVector(&delta, &delta, most);
    ProjectOnPlane(&delta, &r->st_Direction);
    MATH_ScaleVector(&delta, &delta, r->f_Follow / dt);
    const float s = MATH_f_NormVector(&delta);
    // 2. The motion ratio settles to 0 while the father rests.
    if (r->f_SettleTime > 0.0f) {
        const float tau = std::max(r->f_ThresholdFactor * r->f_Follow, kRotCMinThreshold);
        // Above tau the ratio jumps to 1; below it, it falls by dt / f_SettleTime but not under s
        // / tau. With dt = 0.02 and a settle time of 0.5, a ratio of 1 becomes 0.96, while s =
        // 0.03 and tau = 0.15 hold it at 0.2 or more.
        r->f_MotionRatio = s > tau ? 1.0f : std::max({r->f_MotionRatio - dt / r->f_SettleTime, 0.0f, s / tau});
    } else {
        r->f_MotionRatio = 1.0f;
    }
    // 3. Gravity, wind and an extra force, in world axes.
    MATH_tdst_Vector_ g = r->st_Gravity;
    // With this flag the gravity is given in the father's axes and is turned to world axes first,
    // so that wind and extra force can be added to it. The sum then goes back into the father's
    // frame, where velocity and direction live.
    if (r->ul_RotFlags & MDF_C_RotC_FatherGravity) Rotate(&g, f, &r->st_Gravity);
    if (!noWind && windObject != nullptr && CWindManager::GetInstance() != nullptr) {
        MATH_tdst_Vector_ w{};
        CCurrentWind* current = windObject->pst_Extended != nullptr ? windObject->pst_Extended->pst_Wind : nullptr;
        if (CWindManager::GetInstance()->GetWind(windObject, current, &w) != 0) MATH_AddScaleVector(&g, &g, &w, r->f_WindFactor);
    }
    if (extraForce != nullptr) MATH_AddVector(&g, &g, extraForce);
    MATH_tdst_Vector_ localG;
    Unrotate(&localG, f, &g);
    // 4. The velocity in the father's frame.
    MATH_AddScaleVector(&r->st_Velocity, &r->st_Velocity, &localG, dt);
    MATH_AddVector(&r->st_Velocity, &r->st_Velocity, &delta);
    // An exact test works because the max above yields 0 once the countdown has run out and s is 0
    // too. The direction then goes back to the rest position, ready for the next movement.
    if (r->f_MotionRatio == 0.0f) {
        r->st_Velocity.z = 0.0f;
        MATH_SubVector(&r->st_Direction, &restLocal->T, &r->st_TipOffset);
    } else {
        // The constraints run in list order on one velocity, so a later one sees what the earlier
        // ones left.
        for (const CRotConstraint& c : r->dst_Constraints) ConstrainVelocity(r, c, &r->st_Velocity);
        MATH_AddScaleVector(&r->st_Direction, &r->st_Direction, &r->st_Velocity, r->f_Speed * dt);
    }
    // 7. The direction back inside every cone it left on both sides.
    for (const CRotConstraint& c : r->dst_Constraints) {
        MATH_tdst_Vector_ d = r->st_Direction;
        const float len = MATH_f_NormVector(&d);
        if (len == 0.0f) break;
        MATH_ScaleVector(&d, &d, 1.0f / len);
        const float a = MATH_f_DotProduct(&d, &c.st_NormalA), b = MATH_f_DotProduct(&d, &c.st_NormalB);
        if (a < 0.0f && b < 0.0f) {
            // Of two negative dots the one nearer 0 needs the smaller correction: a = -0.1 and b =
            // -0.4 project onto NormalA's plane. Projection shortens the vector, so its former
            // length is put back next.
            ProjectOnPlane(&r->st_Direction, a > b ? &c.st_NormalA : &c.st_NormalB);
            if (MATH_f_SqrNormVector(&r->st_Direction) > 0.0f) MATH_SetNormVector(&r->st_Direction, &r->st_Direction, len);
        }
    }
    // 8. Back to the rod's length; the velocity loses what the length took.
    const float len = MATH_f_NormVector(&r->st_Direction);
    if (len > 0.0f) {
        MATH_tdst_Vector_ d;
        MATH_ScaleVector(&d, &r->st_Direction, 1.0f / len);
        const float e = len - r->f_Length;
        MATH_AddScaleVector(&r->st_Direction, &r->st_Direction, &d, -e);
        // Without this the velocity would keep pulling the rod out of length. With a length of 2,
        // len = 2.1 and dt = 0.02, the direction loses 0.1 and the velocity loses 0.1 / 0.02 = 5
        // along it.
        MATH_AddScaleVector(&r->st_Velocity, &r->st_Velocity, &d, -e / dt);
    }
    // 9. Between hanging straight and the simulated direction.
    const float ratio = std::clamp(r->f_MotionRatio, 0.0f, 1.0f);
    // Hanging follows the total force, so a steady wind tilts the rest pose too. The blend goes
    // into t and leaves st_Direction alone; it is stretched again because a mix of two vectors of
    // rod length is shorter than the rod unless they agree.
    MATH_tdst_Vector_ hanging = localG, t;
    if (MATH_f_SqrNormVector(&hanging) > 0.0f) MATH_SetNormVector(&hanging, &hanging, r->f_Length);
    MATH_ScaleVector(&t, &hanging, 1.0f - ratio);
    MATH_AddScaleVector(&t, &t, &r->st_Direction, ratio);
    if (MATH_f_SqrNormVector(&t) > 0.0f) MATH_SetNormVector(&t, &t, r->f_Length);
    // 10. Placed on the father and turned to point along the rod.
    MATH_tdst_Vector_ at;
    MATH_TransformVertex(&at, f, &t);
    MATH_tdst_Matrix_ rest;
    MATH_MulMatrixMatrix(&rest, restLocal, f);
    MATH_tdst_Vector_ p, a, axis;
    // Points from the weight to the father before the tip offset is added, matching the vector
    // SetAxis used to choose the row and the Invert flag.
    MATH_SubVector(&p, &f->T, &at);
    if (r->ul_RotFlags & MDF_C_RotC_Invert) MATH_NegVector(&p, &p);
    if (MATH_f_SqrNormVector(&p) > 0.0f) MATH_NormalizeEqualVector(&p);
    if (r->ul_RotFlags & 0x2)
        MATH_GetRowI(&a, &rest);
    else if (r->ul_RotFlags & 0x4)
        MATH_GetRowJ(&a, &rest);
    else
        MATH_GetRowK(&a, &rest);
    if (MATH_f_SqrNormVector(&a) > 0.0f) MATH_NormalizeEqualVector(&a);
    MATH_CrossProduct(&axis, &a, &p);
    // Rounding can lift the length of the cross product just above 1, where asin has no value.
    const float sine = std::clamp(MATH_f_NormVector(&axis), -1.0f, 1.0f);
    MATH_tdst_Matrix_ turned = rest;
    if (sine > 0.0f) {
        MATH_NormalizeEqualVector(&axis);
        MATH_tdst_Matrix_ turn;
        float angle = std::asin(sine);
        // asin alone stops at 90 degrees. For 120 degrees the sine is 0.866 and asin gives 60; the
        // negative dot turns that into 180 - 60 = 120.
        if (MATH_f_DotProduct(&a, &p) < 0.0f) angle = 3.14159265f - angle;
        MATH_MakeRotationMatrix_AxisAngle(&turn, &axis, angle, nullptr, 1);
        MATH_Mul33MatrixMatrix(&turned, &rest, &turn, 1);
    }
    // First write to owner. Apply may pass the same matrix as restLocal, so all reads of restLocal
    // have to come before this line.
    MATH_Copy33Matrix(owner, &turned);
    // The next call measures the father's move from here.
    r->st_PreviousAnchor = f->T;
    MATH_tdst_Vector_ offset;
    Rotate(&offset, f, &r->st_TipOffset);
    MATH_AddVector(&at, &at, &offset);
    MATH_SetTranslation(owner, &at);
}

// ---------------------------------------------------------------------------
// Rotation return
// ---------------------------------------------------------------------------

MDF_RotR::MDF_RotR(OBJ_tdst_GameObject_* owner, const MDF_RotR* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_RotR;
    if (from != nullptr) {
        ul_Kept = from->ul_Kept;
        st_Speed = from->st_Speed;
        f_Kept = from->f_Kept;
        st_Rest = from->st_Rest;
    } else {
        GAO_ModifierROTR_UpdatePointers(this);
    }
    // Cleared for copies and new modifiers alike, so Apply does nothing until Reinit looks the
    // father up.
    pst_Father = nullptr;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_RotR::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    const uint32_t kept = r.U32();
    MATH_tdst_Vector_ speed{};
    r.Vector(&speed);
    const float kept2 = r.F32();
    if (r.Failed()) return available + 1;
    ul_Kept = kept;
    st_Speed = speed;
    f_Kept = kept2;
    return r.Offset();
}

// Takes the current local Z axis as the rest axis, so it should run while the owner is in its rest
// pose. Without a hierarchy the father becomes null and st_Rest keeps its value.
void GAO_ModifierROTR_UpdatePointers(MDF_RotR* r) {
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(r->pst_GO);
    r->pst_Father = h != nullptr ? h->pst_Father : nullptr;
    if (h != nullptr) MATH_GetRowK(&r->st_Rest, &h->st_LocalMatrix);
}

void MDF_RotR::Reinit() { GAO_ModifierROTR_UpdatePointers(this); }

void MDF_RotR::Unapply(GRO_tdst_Struct_*) {}

// Aims the new Z axis at the point one unit along the old one, as seen from the owner's updated
// position, so the axis trails when the owner moves. Each component then blends toward st_Rest by
// its own speed: 0.5 toward 0 at speed 4 and dt = 0.05 gives 0.4.
void MDF_RotR::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* owner = pst_GO;
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(owner);
    if (pst_Father == nullptr || h == nullptr) return;
    // A copy is needed because the next call overwrites the global matrix in place.
    const MATH_tdst_Matrix_ saved = *owner->pst_GlobalMatrix;
    OBJ_ComputeGlobalWithLocal(owner, owner->pst_GlobalMatrix, true);
    MATH_tdst_Vector_ v, k, local;
    MATH_SubVector(&v, &saved.T, &owner->pst_GlobalMatrix->T);
    MATH_GetRowK(&k, &saved);
    MATH_AddVector(&v, &v, &k);
    if (MATH_f_SqrNormVector(&v) == 0.0f) return;
    MATH_SetNormVector(&v, &v, 1.0f);
    MATH_VectorGlobalToLocal(&local, pst_Father->pst_GlobalMatrix, &v);
    const float dt = MDF_f_ClockDT();
    MATH_tdst_Vector_ w{MATH_f_FloatBlend(local.x, st_Rest.x, st_Speed.x * dt),
                        MATH_f_FloatBlend(local.y, st_Rest.y, st_Speed.y * dt),
                        MATH_f_FloatBlend(local.z, st_Rest.z, st_Speed.z * dt)};
    if (MATH_f_SqrNormVector(&w) == 0.0f) return;
    MATH_SetNormVector(&w, &w, 1.0f);
    MATH_tdst_Matrix_* m = &h->st_LocalMatrix;
    MATH_tdst_Vector_ i, j;
    MATH_GetRowI(&i, m);
    MATH_CrossProduct(&j, &w, &i);
    if (MATH_f_SqrNormVector(&j) == 0.0f) return;
    MATH_NormalizeEqualVector(&j);
    MATH_CrossProduct(&i, &j, &w);
    MATH_NormalizeEqualVector(&i);
    MATH_SetRowI(m, &i);
    MATH_SetRowJ(m, &j);
    MATH_SetRowK(m, &w);
}

void MDF_RotC_Register(bool remove) {
    // Removing registers a null creator for the kind.
    MDF_RegisterModifierKind(MDF_C_Modifier_RotC, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_RotC, MDF_C_Modifier_RotC>);
    MDF_RegisterModifierKind(MDF_C_Modifier_RotR, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_RotR, MDF_C_Modifier_RotR>);
}
