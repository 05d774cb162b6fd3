// Poses (one rotation and translation per bone, read from and written to
// the bones' local matrices), the pool of differential-blend poses, the
// bone-mask test and the eased coefficients. Main thread.
#include <cstring>

#include "engine/anim/ani_local.h"
#include "engine/base/mem.h"

namespace {

// Bit i of the mask below is set while pool entry i is handed out, so the loops over four entries
// and the array size have to change together.
ANI_cl_Pose sgast_DifferentialBlendPosePool[4];
uint32_t sgul_allocatedDifferentialBlendPoses = 0;

// Takes the smallest of the gizmo count, the skeleton's table size and ANI_C_MaxBones, so one
// index can serve both the bones and the pose entries. An owner without a base or matrices gives
// 0.
uint32_t BoneLimit(OBJ_tdst_GameObject_* owner, const TAB_tdst_PFtable_& skeleton) {
    const OBJ_tdst_AddMatrix_* giz = owner != nullptr && owner->pst_Base != nullptr ? owner->pst_Base->pst_AddMatrix : nullptr;
    uint32_t n = giz != nullptr ? giz->l_Number : 0;
    if (n > skeleton.ul_NbElems) n = skeleton.ul_NbElems;
    return n < ANI_C_MaxBones ? n : ANI_C_MaxBones;
}

void RotateByQuat(MATH_tdst_Vector_* out, const MATH_tdst_Quaternion_* q, const MATH_tdst_Vector_* v) {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    MATH_ConvertQuaternionToMatrix(&m, q);
    MATH_TransformVector(out, &m, v);
}

}  // namespace

void ANI_cl_Pose::GetFromBones(OBJ_tdst_GameObject_* owner, const TAB_tdst_PFtable_& skeleton) {
    const uint32_t n = BoneLimit(owner, skeleton);
    uint32_t read = 0;
    for (uint32_t i = 0; i < n && skeleton.p_Table != nullptr; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton.p_Table[i].p_Pointer);
        ANI_tdst_QuatTransform& e = ast_Entries[i];
        // Holes count as read too: they get the identity below, which keeps entry i on bone i. A
        // null table leaves the count at 0.
        read = i + 1;
        const MATH_tdst_Matrix_* local = TAB_b_IsAHole(bone) ? nullptr : OBJ_pst_GetLocalMatrix(bone);
        if (local == nullptr) {
            e.q = {0, 0, 0, 1};
            e.t = {0, 0, 0};
            continue;
        }
        MATH_ConvertMatrixToQuaternion(&e.q, local);
        e.t = local->T;
    }
    ul_Count = read;
}

void ANI_cl_Pose::StoreToBones(OBJ_tdst_GameObject_* owner, const TAB_tdst_PFtable_& skeleton) const {
    uint32_t n = BoneLimit(owner, skeleton);
    // A bone beyond the entries the pose holds keeps its local matrix.
    if (n > ul_Count) n = ul_Count;
    for (uint32_t i = 0; i < n && skeleton.p_Table != nullptr; ++i) {
        auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton.p_Table[i].p_Pointer);
        MATH_tdst_Matrix_* local = TAB_b_IsAHole(bone) ? nullptr : OBJ_pst_GetLocalMatrix(bone);
        if (local == nullptr) continue;
        MATH_ConvertQuaternionToMatrix(local, &ast_Entries[i].q);
        MATH_SetTranslation(local, &ast_Entries[i].t);
    }
}

// A weight of 1 or more takes the other pose whole, count included. Between 0 and 1 the count
// stays, and that many entries are read from the other pose.
void ANI_cl_Pose::MixInPose(const ANI_cl_Pose& other, float w) {
    if (w <= 0.0f) return;
    if (w >= 1.0f) {
        ul_Count = other.ul_Count;
        std::memcpy(ast_Entries, other.ast_Entries, sizeof(ast_Entries));
        return;
    }
    for (uint32_t i = 0; i < ul_Count; ++i) ANI_BlendQuatTransform(&ast_Entries[i], &ast_Entries[i], &other.ast_Entries[i], w);
}

// Multiplies each entry by the inverse of the other's, so with unit quaternions two equal entries
// give the identity and no translation. PreapplyScaledPose with s = 1 on that other pose undoes
// this.
void ANI_cl_Pose::MakeRelativeToPose(const ANI_cl_Pose& other) {
    for (uint32_t i = 0; i < ul_Count; ++i) {
        const ANI_tdst_QuatTransform& o = other.ast_Entries[i];
        ANI_tdst_QuatTransform inv;
        inv.q = {-o.q.x, -o.q.y, -o.q.z, o.q.w};
        inv.t = {-o.t.x, -o.t.y, -o.t.z};
        if (ANI_b_IsVectorNotZero(&inv.t)) {
            const MATH_tdst_Vector_ t = inv.t;
            RotateByQuat(&inv.t, &inv.q, &t);
        }
        // The product writes its result while still reading its inputs, so the entry is copied
        // first.
        const ANI_tdst_QuatTransform copy = ast_Entries[i];
        ANI_MultiplyQuatTransform(&ast_Entries[i], &copy, &inv);
    }
}

void ANI_cl_Pose::PreapplyScaledPose(const ANI_cl_Pose& other, float s) {
    for (uint32_t i = 0; i < ul_Count; ++i) {
        const ANI_tdst_QuatTransform& o = other.ast_Entries[i];
        ANI_tdst_QuatTransform scaled;
        const MATH_tdst_Quaternion_ unit = {0, 0, 0, 1};
        MATH_tdst_Quaternion_ target = o.q;
        MATH_QuaternionBlend(&scaled.q, &unit, &target, s, 1);
        // With s = 0.5 a translation of (4, 0, 0) becomes (2, 0, 0); the product then turns it by
        // the entry's own rotation and adds the entry's translation.
        scaled.t = {o.t.x * s, o.t.y * s, o.t.z * s};
        const ANI_tdst_QuatTransform copy = ast_Entries[i];
        ANI_MultiplyQuatTransform(&ast_Entries[i], &scaled, &copy);
    }
}

void ANI_BlendQuatTransform(ANI_tdst_QuatTransform* dst, const ANI_tdst_QuatTransform* a,
                            const ANI_tdst_QuatTransform* b, float w) {
    // These copies let dst be the same object as a or b, as MixInPose needs.
    const MATH_tdst_Quaternion_ qa = a->q;
    MATH_tdst_Quaternion_ qb = b->q;
    const MATH_tdst_Vector_ ta = a->t;
    const MATH_tdst_Vector_ tb = b->t;
    MATH_QuaternionBlend(&dst->q, &qa, &qb, w, 1);
    if (w < 0.0f) w = 0.0f;
    if (w > 1.0f) w = 1.0f;
    // With w = 0.25, x values of 0 and 8 give 2.
    dst->t = {ta.x * (1.0f - w) + tb.x * w, ta.y * (1.0f - w) + tb.y * w, ta.z * (1.0f - w) + tb.z * w};
}

// Forms the quaternion product a times b, and turns a's translation by b's rotation before adding
// b's. dst must be neither a nor b.
void ANI_MultiplyQuatTransform(ANI_tdst_QuatTransform* dst, const ANI_tdst_QuatTransform* a,
                               const ANI_tdst_QuatTransform* b) {
    const MATH_tdst_Quaternion_& p = a->q;
    const MATH_tdst_Quaternion_& q = b->q;
    dst->q.x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
    dst->q.y = p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z;
    dst->q.z = p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x;
    dst->q.w = p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z);
    if (ANI_b_IsVectorNotZero(&a->t)) {
        MATH_tdst_Vector_ r;
        RotateByQuat(&r, &b->q, &a->t);
        dst->t = {r.x + b->t.x, r.y + b->t.y, r.z + b->t.z};
    } else {
        dst->t = b->t;
    }
}

// Compares bits, not values, so -0.0 counts as non-zero. The answer only decides whether a
// rotation can be skipped.
bool ANI_b_IsVectorNotZero(const MATH_tdst_Vector_* v) {
    uint32_t words[3];
    std::memcpy(words, v, sizeof(words));
    return (words[0] | words[1] | words[2]) != 0;
}

// The mask is two 32-bit words: gizmo 37 is bit 5 of word 1.
bool ANI_b_GizmoInMask(unsigned long gizmo, const uint32_t* mask) {
    if (gizmo >= 64 || mask == nullptr) return false;
    return (mask[gizmo >> 5] >> (gizmo & 31)) & 1u;
}

// Hands out the lowest free entry without clearing it: with mask 0101 entry 1 goes out and the
// mask becomes 0111. With all four taken the result is null.
ANI_cl_Pose* ANI_po_AllocDifferentialBlendPose() {
    for (uint32_t i = 0; i < 4; ++i) {
        if (sgul_allocatedDifferentialBlendPoses & (1u << i)) continue;
        sgul_allocatedDifferentialBlendPoses |= 1u << i;
        return &sgast_DifferentialBlendPosePool[i];
    }
    return nullptr;
}

// A pointer from outside the pool, null included, matches no entry and changes nothing.
void ANI_FreeDifferentialBlendPose(ANI_cl_Pose* pose) {
    for (uint32_t i = 0; i < 4; ++i)
        if (pose == &sgast_DifferentialBlendPosePool[i]) sgul_allocatedDifferentialBlendPoses &= ~(1u << i);
}

// The result is the bit mask, not a count: entries 0 and 2 in use give 5.
uint32_t ANI_ul_DifferentialBlendPosesInUse() { return sgul_allocatedDifferentialBlendPoses; }

// Expects c from 0 to 1. With both flags 0.25 becomes 0.125 and 0.75 becomes 0.875, the halves
// meeting at 0.5; ease-in alone turns 0.5 into 0.25, ease-out alone into 0.75.
void ANI_ComputeEaseInOutCoeff(float& c, int easeIn, int easeOut) {
    if (easeIn && easeOut) {
        if (c < 0.5f) {
            c = 2.0f * c * c;
        } else if (c < 1.0f) {
            c = 1.0f - 2.0f * (1.0f - c) * (1.0f - c);
        }
    } else if (easeIn) {
        c = c * c;
    } else if (easeOut) {
        c = 1.0f - (1.0f - c) * (1.0f - c);
    }
}
