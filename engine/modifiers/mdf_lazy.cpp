// The lazy follower (mdf_lazy.h).
#include "engine/modifiers/mdf_lazy.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"

// These shared statics pass settings down the hierarchy: Apply publishes its own values here, then
// runs the father's lazy modifiers, which overwrite them, and finally reads them back if an
// inherit flag is set. With no lazy modifier on the father, the owner reads back what it just
// published, so inheriting changes nothing.
float MDF_Lazy::UpperFactor = 0.0f;
float MDF_Lazy::UpperFriction = 0.0f;
float MDF_Lazy::UpperGravity = 0.0f;
uint32_t MDF_Lazy::UpperFlag = 0;
MATH_tdst_Vector_ MDF_Lazy::UpperMin{};
MATH_tdst_Vector_ MDF_Lazy::UpperMax{};
// Head of the frame's list of applied modifiers, linked through pst_UnapplyNext. Apply pushes onto
// it and UnapplyAll empties it.
MDF_Lazy* MDF_Lazy::p_FirsToUnapply = nullptr;

namespace {

constexpr float kLazyPi = 3.14159265358979f;
// Step length MDF_Lazy_f_Beta uses to turn a frame time into a whole number of smoothing steps.
constexpr float kLazySubstep = 1.0f / 300.0f;
constexpr uint32_t kLazyNoModifiers = 0x04000000;
constexpr LOA_eBinFlags_ kLazyNotInBinary =
    static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);

// For a unit quaternion the conjugate is the inverse rotation, so callers normalize first.
void Conjugate(MATH_tdst_Quaternion_* q) { q->x = -q->x, q->y = -q->y, q->z = -q->z; }

// The offset of p from the frame's origin on its three axes, each clamped
// to [min, max], and p rebuilt from them.
void ClampInFrame(MATH_tdst_Vector_* p, const MATH_tdst_Matrix_* frame, const MATH_tdst_Vector_& lo,
                  const MATH_tdst_Vector_& hi) {
    MATH_tdst_Vector_ axes[3], d;
    MATH_GetRowI(&axes[0], frame);
    MATH_GetRowJ(&axes[1], frame);
    MATH_GetRowK(&axes[2], frame);
    MATH_SubVector(&d, p, &frame->T);
    const float* l = &lo.x;
    const float* h = &hi.x;
    MATH_tdst_Vector_ rebuilt = frame->T;
    for (int k = 0; k < 3; ++k) {
        // Unit axes keep any scale in the frame out of the measured offsets, so the limits are
        // plain distances. Rebuilding p from the three projections relies on the axes being
        // perpendicular.
        MATH_NormalizeEqualVector(&axes[k]);
        // std::clamp needs its low bound not above its high one. If the limits are inverted, the
        // high bound is raised to the low one and the offset is pinned there.
        const float c = std::clamp(MATH_f_DotProduct(&d, &axes[k]), l[k], std::max(l[k], h[k]));
        MATH_AddScaleVector(&rebuilt, &rebuilt, &axes[k], c);
    }
    *p = rebuilt;
}

}  // namespace

// Hamilton product a * b. The result is built in a local first, so out may be the same object as a
// or b; Compute_Rotation relies on that.
void MATH_MulQuaternion(MATH_tdst_Quaternion_* out, const MATH_tdst_Quaternion_* a, const MATH_tdst_Quaternion_* b) {
    const MATH_tdst_Quaternion_ r{a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y,
                                  a->w * b->y - a->x * b->z + a->y * b->w + a->z * b->x,
                                  a->w * b->z + a->x * b->y - a->y * b->x + a->z * b->w,
                                  a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z};
    *out = r;
}

// Fraction of the remaining gap to close this frame. Each substep leaves b = 1 - (1 - factor)^2 of
// the gap, and k substeps leave b^k. With factor 0.5 and a frame of 1/60, b is 0.75 and k is 5, so
// 0.75^5 = 0.237 remains and the result is 0.763. Factor 0 follows at once, factor 1 or more never
// moves.
float MDF_Lazy_f_Beta(float factor, float frameTime) {
    const float a = std::max(0.0f, 1.0f - factor);
    const float b = 1.0f - a * a;
    // The small subtraction stops rounding error from turning an exact 5 substeps into 6. A frame
    // of no time gives k = 0, hence a result of 0: nothing moves while the clock stands still.
    const int k = frameTime > 0.0f ? std::max(1, static_cast<int>(std::ceil(frameTime / kLazySubstep - 1e-4f))) : 0;
    return std::clamp(1.0f - std::pow(b, static_cast<float>(k)), 0.0f, 1.0f);
}

MDF_Lazy::MDF_Lazy(OBJ_tdst_GameObject_* owner, const MDF_Lazy* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Lazy;
    MATH_SetIdentityMatrix(&st_Saved);
    MATH_SetIdentityMatrix(&st_Lazy);
    MATH_SetIdentityMatrix(&st_Tip);
    if (from != nullptr) {
        // The applied bit belongs to the source's place in the unapply list. Copied here, it would
        // make this modifier's Apply return early although it was never listed.
        ul_LazyFlags = from->ul_LazyFlags & ~MDF_C_Lazy_Applied;
        f_Factor = from->f_Factor;
        st_Saved = from->st_Saved;
        st_Lazy = from->st_Lazy;
        st_Tip = from->st_Tip;
        st_AngularVelocity = from->st_AngularVelocity;
        st_Min = from->st_Min;
        st_Max = from->st_Max;
        f_Gravity = from->f_Gravity;
        st_Velocity = from->st_Velocity;
        f_Friction = from->f_Friction;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    // Runs after the copy, so when the owner has a global matrix the lagged pose starts from the
    // owner's own position and not from the source's.
    Reinit();
}

uint32_t MDF_Lazy::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(kLazyNotInBinary);
    (void)r.U32();
    const float factor = r.F32();
    const uint32_t flags = r.U32();
    MATH_tdst_Vector_ lo{}, hi{};
    r.Vector(&lo);
    r.Vector(&hi);
    const float gravity = r.F32(), friction = r.F32();
    // Fields are read into locals and stored only once the whole record has been read, so a
    // truncated record leaves the settings as they were. The value returned is larger than the
    // space given, which no successful read produces.
    if (r.Failed()) return available + 1;
    f_Factor = factor;
    ul_LazyFlags = flags & ~MDF_C_Lazy_Applied;
    st_Min = lo;
    st_Max = hi;
    f_Gravity = gravity;
    f_Friction = friction;
    return r.Offset();
}

// Drops the lag: the remembered poses snap to the owner's current global matrix. With a father,
// that matrix is first recomputed from the local one so the snap does not use a stale pose.
void MDF_Lazy::Reinit() {
    st_AngularVelocity = {0.0f, 0.0f, 0.0f};
    if (pst_GO == nullptr || pst_GO->pst_GlobalMatrix == nullptr) return;
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(pst_GO);
    if (hie != nullptr && hie->pst_Father != nullptr) OBJ_ComputeGlobalWhenHie(pst_GO);
    st_Lazy = *pst_GO->pst_GlobalMatrix;
    st_Tip = st_Lazy;
}

// Deliberately empty: poses are restored together by UnapplyAll, because children applied later
// still need their father's lagged pose.
void MDF_Lazy::Unapply(GRO_tdst_Struct_*) {}

void MDF_Lazy::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (owner == nullptr || owner->pst_GlobalMatrix == nullptr) return;
    // Publishing comes before the early return below, so a child whose father was already applied
    // this frame still finds the father's values in the shared statics.
    UpperFriction = f_SavedFriction = f_Friction;
    UpperGravity = f_SavedGravity = f_Gravity;
    UpperFactor = f_SavedFactor = f_Factor;
    UpperFlag = ul_SavedFlags = ul_LazyFlags;
    UpperMax = st_SavedMax = st_Max;
    UpperMin = st_SavedMin = st_Min;
    // A father is reached once through its own Apply and again from each lazy child; this keeps
    // the lag from advancing twice in a frame.
    if (ul_LazyFlags & MDF_C_Lazy_Applied) return;
    const bool skip = (owner->ul_StatusAndControlFlags & kLazyNoModifiers) != 0;
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(owner);
    if (hie != nullptr && hie->pst_Father != nullptr) {
        OBJ_tdst_GameObject_* father = hie->pst_Father;
        if (father->pst_Extended != nullptr) {
            // The father's lazy modifiers must run first, since the owner's global matrix is
            // computed from the father's. The call recurses, so a chain of lazy objects is settled
            // from the top down.
            for (MDF_Modifier* m = father->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
                if (m->i_Type != MDF_C_Modifier_Lazy || m == this) continue;
                if (m->ul_Flags & (MDF_C_Modifier_Inactive | MDF_C_Modifier_Paused)) continue;
                if ((m->ul_Flags & MDF_C_Modifier_ApplyGao) == 0) continue;
                m->Apply(nullptr);
            }
        }
        // Flags are inherited before the factor and the limits, so the two tests that follow read
        // the inherited flags, not the owner's own.
        if (ul_LazyFlags & MDF_C_Lazy_InheritFlags) ul_LazyFlags = UpperFlag & ~MDF_C_Lazy_Applied;
        if (ul_LazyFlags & MDF_C_Lazy_InheritFactor) {
            f_Factor = UpperFactor;
            f_Gravity = UpperGravity;
            f_Friction = UpperFriction;
        }
        if (ul_LazyFlags & MDF_C_Lazy_InheritLimits) {
            st_Max = UpperMax;
            st_Min = UpperMin;
        }
        if (ul_LazyFlags & (MDF_C_Lazy_CopyPosition | MDF_C_Lazy_CopyAxes | MDF_C_Lazy_CopyScale)) Inherit(father, owner);
        OBJ_ComputeGlobalWhenHie(owner);
        // Taken after Inherit, so parts copied from the father outlast the frame and only the lag
        // is undone. It must also precede Compute, which uses this local matrix as the rest pose
        // under the father.
        st_Saved = hie->st_LocalMatrix;
        if (!skip) {
            Compute(owner->pst_GlobalMatrix, father->pst_GlobalMatrix);
            // Compute changes only the global matrix. Without this, the next recomputation from
            // the local matrix would lose the lag.
            OBJ_ComputeLocalWhenHie(owner);
        }
    } else {
        // Without a father st_Saved holds a global matrix, with one a local matrix. UnApply_Local
        // chooses by the same test, so the owner must not gain or lose its father between the two.
        st_Saved = *owner->pst_GlobalMatrix;
        if (!skip) Compute(owner->pst_GlobalMatrix, nullptr);
    }
    ul_LazyFlags |= MDF_C_Lazy_Applied;
    // The base's next pointer already links the object's modifier list:
    // the frame's list has a link of its own.
    pst_UnapplyNext = p_FirsToUnapply;
    p_FirsToUnapply = this;
}

void MDF_Lazy::UnapplyAll() {
    for (MDF_Lazy* m = p_FirsToUnapply; m != nullptr;) {
        // The link is read before it is cleared, as the entry is detached before being restored.
        MDF_Lazy* next = m->pst_UnapplyNext;
        m->pst_UnapplyNext = nullptr;
        m->UnApply_Local();
        m = next;
    }
    p_FirsToUnapply = nullptr;
}

// Settings come back before the owner is checked, so the applied bit is cleared even if the owner
// has no matrix; otherwise Apply would keep returning early. This also undoes inherited values and
// the flag and friction changes made by the Compute methods. With a father only the local matrix
// is restored; the global one stays lagged until recomputed.
void MDF_Lazy::UnApply_Local() {
    f_Gravity = f_SavedGravity;
    f_Friction = f_SavedFriction;
    f_Factor = f_SavedFactor;
    ul_LazyFlags = ul_SavedFlags & ~MDF_C_Lazy_Applied;
    st_Max = st_SavedMax;
    st_Min = st_SavedMin;
    if (pst_GO == nullptr || pst_GO->pst_GlobalMatrix == nullptr) return;
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(pst_GO);
    if (hie != nullptr && hie->pst_Father != nullptr)
        hie->st_LocalMatrix = st_Saved;
    else
        *pst_GO->pst_GlobalMatrix = st_Saved;
}

void MDF_Lazy::Inherit(OBJ_tdst_GameObject_* father, OBJ_tdst_GameObject_* owner) {
    OBJ_tdst_Hierarchy_* ownHie = MDF_pst_HierarchyOf(owner);
    OBJ_tdst_Hierarchy_* fatherHie = MDF_pst_HierarchyOf(father);
    const bool inHierarchy = ownHie != nullptr && fatherHie != nullptr;
    MATH_tdst_Matrix_* to = inHierarchy ? &ownHie->st_LocalMatrix : owner->pst_GlobalMatrix;
    const MATH_tdst_Matrix_* from = inHierarchy ? &fatherHie->st_LocalMatrix : father->pst_GlobalMatrix;
    if ((ul_LazyFlags & MDF_C_Lazy_CopyPosition) && inHierarchy) to->T = from->T;
    if (ul_LazyFlags & MDF_C_Lazy_CopyAxes) {
        const MATH_tdst_Matrix_ keep = *to;
        MATH_Copy33Matrix(to, from);
        // Axes and scale are copied under separate flags, so the owner's scale and its scale bit
        // are put back after the axes are taken.
        to->Sx = keep.Sx, to->Sy = keep.Sy, to->Sz = keep.Sz;
        to->lType = (to->lType & ~MATH_Ci_Scale) | (keep.lType & MATH_Ci_Scale);
    }
    if (ul_LazyFlags & MDF_C_Lazy_CopyScale) {
        if (from->lType & MATH_Ci_Scale) {
            to->Sx = from->Sx, to->Sy = from->Sy, to->Sz = from->Sz;
            to->lType |= MATH_Ci_Scale;
        } else {
            // Clearing the bit is enough to mean no scale; the stored factors are left in place.
            to->lType &= ~MATH_Ci_Scale;
        }
    }
}

// Chooses the modes for this frame. Relative needs a father and excludes rotation; spring excludes
// all other modes and does nothing without a father. With no mode set, Reinit keeps the remembered
// pose on the target, so a mode switched on later starts without a jump.
void MDF_Lazy::Compute(MATH_tdst_Matrix_* m, MATH_tdst_Matrix_* f) {
    if (f == nullptr) ul_LazyFlags &= ~MDF_C_Lazy_Relative;
    if (ul_LazyFlags & MDF_C_Lazy_Relative) ul_LazyFlags &= ~MDF_C_Lazy_Rotation;
    if (ul_LazyFlags & MDF_C_Lazy_Spring) {
        if (f != nullptr) Compute_SemiMecanical_Model(m, f);
        return;
    }
    const float beta = MDF_Lazy_f_Beta(f_Factor, MDF_f_ClockDT());
    const uint32_t modes = ul_LazyFlags & (MDF_C_Lazy_Position | MDF_C_Lazy_Relative | MDF_C_Lazy_Rotation | MDF_C_Lazy_Scale);
    if (ul_LazyFlags & (MDF_C_Lazy_Position | MDF_C_Lazy_Relative)) Compute_Trans(m, f, beta);
    if (ul_LazyFlags & MDF_C_Lazy_Rotation) Compute_Rotation(m);
    if (ul_LazyFlags & MDF_C_Lazy_Scale) Compute_Scale(m, beta);
    if (modes == 0) Reinit();
}

// Keeps P at the distance of M's position from the father and turns M's
// axes by the rotation taking that direction onto P's.
static void HangAtDistance(MATH_tdst_Matrix_* m, const MATH_tdst_Matrix_* f, MATH_tdst_Vector_* p) {
    MATH_tdst_Vector_ u, v;
    MATH_SubVector(&u, &m->T, &f->T);
    MATH_SubVector(&v, p, &f->T);
    const float lu = MATH_f_NormVector(&u), lv = MATH_f_NormVector(&v);
    // P lies on the father, so there is no direction to turn towards: M is moved there with its
    // axes unchanged.
    if (lv == 0.0f) {
        MATH_SetTranslation(m, p);
        return;
    }
    MATH_AddScaleVector(p, &f->T, &v, lu / lv);
    if (lu != 0.0f) {
        MATH_tdst_Vector_ uh, vh, n, axis;
        MATH_ScaleVector(&uh, &u, 1.0f / lu);
        MATH_ScaleVector(&vh, &v, 1.0f / lv);
        // The normalized sum is the bisector of the two directions, so its cross and dot products
        // with uh are the sine and cosine of half the angle, just what a quaternion needs, without
        // trigonometry. From x to y the bisector is (0.707, 0.707, 0), giving (0, 0, 0.707,
        // 0.707), a quarter turn about z. Opposite directions sum to zero and leave the axes
        // alone.
        MATH_AddVector(&n, &uh, &vh);
        if (MATH_f_SqrNormVector(&n) > 0.0f) {
            MATH_NormalizeEqualVector(&n);
            MATH_CrossProduct(&axis, &uh, &n);
            const MATH_tdst_Quaternion_ q{axis.x, axis.y, axis.z, MATH_f_DotProduct(&uh, &n)};
            MATH_tdst_Matrix_ turn, turned;
            MATH_ConvertQuaternionToMatrix(&turn, &q);
            MATH_Mul33MatrixMatrix(&turned, m, &turn, 1);
            MATH_Copy33Matrix(m, &turned);
        }
    }
    MATH_SetTranslation(m, p);
}

void MDF_Lazy::Compute_Trans(MATH_tdst_Matrix_* m, MATH_tdst_Matrix_* f, float beta) {
    MATH_tdst_Vector_ p = st_Lazy.T, d;
    MATH_SubVector(&d, &m->T, &p);
    MATH_AddScaleVector(&p, &p, &d, beta);
    if ((ul_LazyFlags & MDF_C_Lazy_Relative) == 0 || f == nullptr) {
        st_Lazy.T = p;
        MATH_SetTranslation(m, &p);
        return;
    }
    // Gravity is scaled by beta like the pull, so before limits and distance are applied the point
    // balances f_Gravity away from the target along z, whatever the frame length.
    p.z += f_Gravity * beta;
    if (ul_LazyFlags & MDF_C_Lazy_Limit) {
        MATH_tdst_Matrix_ rest;
        MATH_MulMatrixMatrix(&rest, &st_Saved, f);
        // Limits are measured in the rest frame, the unlagged local pose under the father.
        // HangAtDistance comes afterwards, so the distance to the father has the last word over
        // the box.
        ClampInFrame(&p, &rest, st_Min, st_Max);
    }
    HangAtDistance(m, f, &p);
    st_Lazy.T = p;
}

// Damped spring towards the rest pose. Factor, gravity and friction act once per call, and only
// the position step uses the frame time. Friction here is the share of velocity kept: from rest,
// with a pull of 2, factor 0.5, no gravity and friction 0.9, the velocity becomes 0.9.
void MDF_Lazy::Compute_SemiMecanical_Model(MATH_tdst_Matrix_* m, MATH_tdst_Matrix_* f) {
    const float dt = MDF_f_ClockDT();
    MATH_tdst_Matrix_ rest;
    MATH_MulMatrixMatrix(&rest, &st_Saved, f);
    MATH_tdst_Vector_ p = st_Lazy.T, before = p, pull;
    MATH_SubVector(&pull, &rest.T, &p);
    MATH_AddScaleVector(&st_Velocity, &st_Velocity, &pull, f_Factor);
    st_Velocity.z += f_Gravity;
    MATH_ScaleVector(&st_Velocity, &st_Velocity, f_Friction);
    MATH_AddScaleVector(&p, &p, &st_Velocity, dt);
    if (ul_LazyFlags & MDF_C_Lazy_Limit) ClampInFrame(&p, &rest, st_Min, st_Max);
    HangAtDistance(m, f, &p);
    // A frame of no time keeps the velocity it had.
    if (dt != 0.0f) {
        // Velocity is rebuilt from the movement that really happened, so speed blocked by the
        // limits or by the fixed distance does not build up.
        MATH_SubVector(&st_Velocity, &p, &before);
        MATH_ScaleVector(&st_Velocity, &st_Velocity, 1.0f / dt);
    }
    st_Lazy.T = p;
    MATH_SetTranslation(m, &p);
}

// Returns the angle between the bent K axis and the one remembered in st_Tip, with the axis
// turning the first onto the second. The bend carries K towards straight down by the fraction
// f_Gravity of its angle: 0 leaves it, 0.5 goes halfway.
float MDF_Lazy::ComputeMove(MATH_tdst_Matrix_* m, MATH_tdst_Vector_* axis, MATH_tdst_Quaternion_* bend) {
    MATH_tdst_Vector_ a, n;
    const MATH_tdst_Vector_ down{0.0f, 0.0f, -1.0f};
    MATH_GetRowK(&a, m);
    MATH_CrossProduct(&n, &a, &down);
    const float ln = MATH_f_NormVector(&n);
    float theta = std::asin(std::min(ln, 1.0f));
    // asin covers only a quarter turn, so the dot product tells the far side apart. A K axis 30
    // degrees from straight up has sine 0.5, and the result is 180 - 30 = 150 degrees.
    if (MATH_f_DotProduct(&a, &down) < 0.0f) theta = kLazyPi - theta;
    const float half = theta * f_Gravity * 0.5f;
    *bend = {0.0f, 0.0f, 0.0f, 1.0f};
    if (ln > 0.0f) *bend = {n.x / ln * std::sin(half), n.y / ln * std::sin(half), n.z / ln * std::sin(half), std::cos(half)};
    MATH_tdst_Matrix_ b;
    MATH_ConvertQuaternionToMatrix(&b, bend);
    MATH_tdst_Vector_ bent, w, tipK;
    MATH_TransformVector(&bent, &b, &a);
    MATH_AddVector(&w, &bent, &m->T);
    // The point one unit along the bent axis is seen from last frame's position, so moving the
    // owner makes it lag as well as turning it.
    MATH_SubVector(&w, &w, &st_Tip.T);
    if (MATH_f_SqrNormVector(&w) > 0.0f) MATH_NormalizeEqualVector(&w);
    MATH_GetRowK(&tipK, &st_Tip);
    MATH_CrossProduct(axis, &w, &tipK);
    float phi = std::asin(std::min(MATH_f_NormVector(axis), 1.0f));
    if (MATH_f_DotProduct(&w, &tipK) < 0.0f) phi = kLazyPi - phi;
    return phi;
}

void MDF_Lazy::Compute_Rotation(MATH_tdst_Matrix_* m) {
    const float dt = MDF_f_ClockDT();
    MATH_tdst_Vector_ axis;
    MATH_tdst_Quaternion_ bend;
    float phi = ComputeMove(m, &axis, &bend);
    // In this mode only st_Max.x is used, as the largest lag in degrees: 45 gives 0.785 radians.
    // The capped angle also drives the acceleration below.
    if (ul_LazyFlags & MDF_C_Lazy_Limit) phi = std::min(phi, kLazyPi * st_Max.x / 180.0f);
    MATH_tdst_Vector_ unit{};
    if (MATH_f_SqrNormVector(&axis) > 0.0f) MATH_NormalizeVector(&unit, &axis);
    MATH_tdst_Quaternion_ q1{unit.x * std::sin(phi * 0.5f), unit.y * std::sin(phi * 0.5f), unit.z * std::sin(phi * 0.5f),
                             std::cos(phi * 0.5f)};
    MATH_NormalizeQuaternion(&q1, &q1);
    MATH_AddScaleVector(&st_AngularVelocity, &st_AngularVelocity, &unit, f_Factor * phi * dt);
    // Friction here is a percentage lost per call: 5 keeps 0.95 of the angular velocity. Values
    // above 100 would reverse its sign, so they are replaced first.
    if (f_Friction < 0.0f) f_Friction = 1.0f;
    if (f_Friction > 100.0f) f_Friction = 99.0f;
    MATH_ScaleVector(&st_AngularVelocity, &st_AngularVelocity, (100.0f - f_Friction) / 100.0f);
    // Small-angle form of the frame's rotation: half the angle in the vector part and 1 in the
    // scalar part, then normalized. At 1 radian per second over 0.1 second it turns 0.0998
    // radians.
    MATH_tdst_Quaternion_ qw{st_AngularVelocity.x * 0.5f * dt, st_AngularVelocity.y * 0.5f * dt,
                             st_AngularVelocity.z * 0.5f * dt, 1.0f};
    MATH_NormalizeQuaternion(&qw, &qw);
    MATH_tdst_Quaternion_ qm, left, right;
    MATH_ConvertMatrixToQuaternion(&qm, m);
    MATH_MulQuaternion(&left, &bend, &qm);
    // q1 turns the axis back to where it was last frame, and the angular velocity points the same
    // way round. Its conjugate therefore gives back the part of the turn already caught up.
    Conjugate(&qw);
    MATH_MulQuaternion(&right, &qw, &q1);
    MATH_MulQuaternion(&left, &left, &right);
    MATH_NormalizeQuaternion(&left, &left);
    MATH_tdst_Matrix_ r;
    MATH_ConvertQuaternionToMatrix(&r, &left);
    const MATH_tdst_Vector_ at = m->T;
    MATH_Copy33Matrix(m, &r);
    MATH_SetTranslation(m, &at);
    // The final pose is what ComputeMove measures the next frame's lag from, both position and K
    // axis.
    st_Tip = *m;
}

void MDF_Lazy::Compute_Scale(MATH_tdst_Matrix_* m, float beta) {
    if ((m->lType & MATH_Ci_Scale) == 0) return;
    // A remembered pose without scale starts from 1, so a scale appearing on the target is eased
    // in: with target 3 and beta 0.5 it goes 1, 2, 2.5.
    if ((st_Lazy.lType & MATH_Ci_Scale) == 0) {
        const MATH_tdst_Vector_ one{1.0f, 1.0f, 1.0f};
        MATH_SetScale(&st_Lazy, &one);
    }
    MATH_tdst_Vector_ lazy, target;
    MATH_GetScale(&lazy, &st_Lazy);
    MATH_GetScale(&target, m);
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &target, &lazy);
    MATH_AddScaleVector(&lazy, &lazy, &d, beta);
    MATH_SetScale(&st_Lazy, &lazy);
    MATH_SetScale(m, &lazy);
}
