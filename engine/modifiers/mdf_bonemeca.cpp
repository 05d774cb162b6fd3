// The bone refiner and the bone mechanics (mdf_lazy.h).
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"

namespace {

// Poses bones after the hierarchy has been evaluated, in two ways. The refiner turns its object
// part of the way between its grandfather's and father's orientations. The mechanics treat listed
// skeleton bones as points: gravity and damping move them in substeps, ellipsoids push them out
// and rest lengths pull them back, then the resulting positions are turned into bone matrices.
// Velocities and the expected frame number persist between calls, so the simulation carries on
// only across consecutive frames. Both loaders read a record into locals and commit it only once
// it has been read in full.
constexpr float kMecaSubstep = 0.005f;
// Compared with a squared distance in ellipsoid space, where the surface is at 1; points on or
// barely under the surface are left alone.
constexpr float kMecaInside = 0.99999f;
// One bone index (4 bytes) plus the radius and offset vectors (12 bytes each).
constexpr uint32_t kMecaEntryBytes = 28;

OBJ_tdst_GameObject_* MecaFather(OBJ_tdst_GameObject_* o) {
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(o);
    return h != nullptr ? h->pst_Father : nullptr;
}

// The initial local matrix of a bone (its hierarchy's, or its local one
// when it has no initial matrix).
const MATH_tdst_Matrix_* InitialLocal(OBJ_tdst_GameObject_* bone) {
    // The initial matrix is preferred because it does not change with the simulation, which makes
    // it usable as the rest length and rest direction.
    if ((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) && bone->pst_Base != nullptr) {
        const MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(bone);
        if (init != nullptr) return init;
    }
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(bone);
    return h != nullptr ? &h->st_LocalMatrix : bone->pst_GlobalMatrix;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bone refine
// ---------------------------------------------------------------------------

MDF_BoneRefine::MDF_BoneRefine(OBJ_tdst_GameObject_* owner, const MDF_BoneRefine* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_BoneRefine;
    if (from != nullptr) ul_Mode = from->ul_Mode;
    f_Blend = 0.5f;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

// The first two words are consumed but not kept. Fields are assigned only after the Failed test,
// so a refused record leaves them unchanged; a result above available is the refusal signal.
uint32_t MDF_BoneRefine::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    (void)r.U32();
    const uint32_t mode = r.U32();
    const float blend = r.F32();
    if (r.Failed()) return available + 1;
    ul_Mode = mode;
    f_Blend = blend;
    return r.Offset();
}

void MDF_BoneRefine::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* a0 = pst_GO;
    OBJ_tdst_GameObject_* a1 = MecaFather(a0);
    OBJ_tdst_GameObject_* a2 = MecaFather(a1);
    if (a0 == nullptr || a1 == nullptr || a2 == nullptr) return;
    // Ancestors are refreshed first, so that each object is computed from an up-to-date father.
    OBJ_ComputeGlobalWhenHie(a2);
    OBJ_ComputeGlobalWhenHie(a1);
    OBJ_ComputeGlobalWhenHie(a0);
    MATH_tdst_Matrix_* out = a0->pst_GlobalMatrix;
    MATH_SetIdentityMatrix(out);
    if (ul_Mode != 0) {
        MATH_tdst_Quaternion_ q2, q1, d, r;
        MATH_ConvertMatrixToQuaternion(&q2, a2->pst_GlobalMatrix);
        MATH_ConvertMatrixToQuaternion(&q1, a1->pst_GlobalMatrix);
        // For a unit quaternion the conjugate is the inverse, so d becomes the father's rotation
        // as seen from the grandfather.
        const MATH_tdst_Quaternion_ c2{-q2.x, -q2.y, -q2.z, q2.w};
        MATH_MulQuaternion(&d, &c2, &q1);
        // Only the Z part of the relative turn is kept, and scaling it approximates scaling the
        // angle. For a 90 degree turn d.z is 0.707; with a blend of 0.5 z becomes 0.354 and w
        // 0.935, a turn of about 41 degrees. The clamp keeps the square root below from going
        // negative.
        float z = std::clamp(d.z * f_Blend, -1.0f, 1.0f);
        // A quaternion and its negation are the same rotation. As w is rebuilt as positive, z has
        // to change sign here to keep the direction of the turn.
        if (d.w < 0.0f) z = -z;
        d = {0.0f, 0.0f, z, std::sqrt(1.0f - z * z)};
        MATH_MulQuaternion(&r, &q2, &d);
        MATH_ConvertQuaternionToMatrix(out, &r);
    } else {
        MATH_MatrixBlend(out, a2->pst_GlobalMatrix, a1->pst_GlobalMatrix, f_Blend, 1);
    }
    // In both modes the object sits at the grandfather's position; the father contributes
    // orientation only.
    MATH_SetTranslation(out, &a2->pst_GlobalMatrix->T);
}

// ---------------------------------------------------------------------------
// Bone mechanics
// ---------------------------------------------------------------------------

MDF_BoneMeca::MDF_BoneMeca(OBJ_tdst_GameObject_* owner, const MDF_BoneMeca* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_BoneMeca;
    if (from != nullptr) {
        ul_NbEntries = from->ul_NbEntries;
        std::copy(std::begin(from->ast_Entries), std::end(from->ast_Entries), std::begin(ast_Entries));
        ul_NbBones = from->ul_NbBones;
        std::copy(std::begin(from->aul_Bones), std::end(from->aul_Bones), std::begin(aul_Bones));
        std::copy(std::begin(from->ast_Velocity), std::end(from->ast_Velocity), std::begin(ast_Velocity));
        f_Gravity = from->f_Gravity;
        f_Damping = from->f_Damping;
        f_FatherShare = from->f_FatherShare;
    }
    // Normally matches no frame counter, so the first Apply restarts with zero velocities,
    // including those copied from the source.
    ul_LastFrame = 0xFFFFFFFFu;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_BoneMeca::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    (void)r.U32();
    const uint32_t entries = r.U32();
    // The count is checked before the loop, so a count too large for the record is refused instead
    // of being iterated.
    if (!r.NeedCount(entries, kMecaEntryBytes)) return available + 1;
    MDF_tdst_BoneMecaEntry_ e[MDF_C_BoneMecaEntries] = {};
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries beyond the array are still read, all into the last slot, to keep the cursor in
        // step with the record. That slot therefore ends up holding the final entry read.
        MDF_tdst_BoneMecaEntry_& slot = e[std::min(i, MDF_C_BoneMecaEntries - 1)];
        slot.ul_Bone = r.U32();
        r.Vector(&slot.st_Radius);
        r.Vector(&slot.st_Offset);
    }
    const uint32_t bones = r.U32();
    if (!r.NeedCount(bones, 4)) return available + 1;
    uint32_t b[MDF_C_BoneMecaBones] = {};
    for (uint32_t j = 0; j < bones; ++j) b[std::min(j, MDF_C_BoneMecaBones - 1)] = r.U32();
    const float gravity = r.F32(), damping = r.F32();
    (void)r.U32();
    const float share = r.F32();
    if (r.Failed()) return available + 1;
    ul_NbEntries = std::min(entries, MDF_C_BoneMecaEntries);
    std::copy(std::begin(e), std::end(e), std::begin(ast_Entries));
    ul_NbBones = std::min(bones, MDF_C_BoneMecaBones);
    std::copy(std::begin(b), std::end(b), std::begin(aul_Bones));
    f_Gravity = gravity;
    f_Damping = damping;
    f_FatherShare = share;
    // New data must not inherit motion from the old bones, so the next Apply is made to restart.
    ul_LastFrame = 0xFFFFFFFFu;
    return r.Offset();
}

// Gives null for an object without animation data, an index past the skeleton or a hole in the
// table. Apply treats such a bone as absent and skips it.
OBJ_tdst_GameObject_* MDF_BoneMeca::GetGO_From_Skeleton(OBJ_tdst_GameObject_* owner, unsigned long index) {
    if (owner == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || owner->pst_Base == nullptr ||
        owner->pst_Base->pst_GameObjectAnim == nullptr)
        return nullptr;
    TAB_tdst_PFtable_* skeleton = owner->pst_Base->pst_GameObjectAnim->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr || index >= skeleton->ul_NbElems) return nullptr;
    auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[index].p_Pointer);
    return TAB_b_IsAHole(bone) ? nullptr : bone;
}

// The index refers to the owner's additional matrices, not to the skeleton as in
// GetGO_From_Skeleton. Some paths return without writing out, so the caller must initialise it
// first.
void MDF_BoneMeca::GetBonePos(OBJ_tdst_GameObject_* owner, MATH_tdst_Matrix_* out, unsigned long index) {
    if (owner == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) == 0 ||
        owner->pst_Base == nullptr || owner->pst_Base->pst_AddMatrix == nullptr)
        return;
    const OBJ_tdst_AddMatrix_* table = owner->pst_Base->pst_AddMatrix;
    if (index >= table->l_Number || table->dst_Gizmo == nullptr) {
        *out = *owner->pst_GlobalMatrix;
        return;
    }
    // The table has two layouts: pointers to objects, whose global matrix is used directly, or
    // matrices relative to the owner, which need its global matrix applied.
    if (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) {
        OBJ_tdst_GameObject_* bone = static_cast<const OBJ_tdst_GizmoPtr_*>(table->dst_Gizmo)[index].pst_GO;
        if (bone != nullptr) *out = *bone->pst_GlobalMatrix;
        return;
    }
    MATH_MulMatrixMatrix(out, &static_cast<const MATH_tdst_Matrix_*>(table->dst_Gizmo)[index], owner->pst_GlobalMatrix);
}

void MDF_BoneMeca::Apply(GRO_tdst_Struct_*) {
    // A null pointer counts as running. Leaving here does not advance ul_LastFrame, so if frames
    // pass meanwhile the next active call restarts from rest.
    if (MDF_gpi_EngineRunning != nullptr && *MDF_gpi_EngineRunning == 0) return;
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (owner == nullptr) return;
    float dt = MDF_f_ClockDT();
    GDInterface* device = GDInterface::GetCurrent();
    const uint32_t frame = device != nullptr ? device->ul_FrameCounter : 0;
    // ul_LastFrame holds the frame expected next: a call in frame 41 stores 42, so a call in 42
    // continues, while one in 44, or a second one in 41, clears the velocities and does not
    // simulate. With no device the frame is 0 against a stored 1, so each call takes this path.
    if (ul_LastFrame != frame) {
        for (MATH_tdst_Vector_& v : ast_Velocity) v = {0.0f, 0.0f, 0.0f};
        dt = 0.0f;
    }
    ul_LastFrame = frame + 1;
    const uint32_t n = std::min(ul_NbBones, MDF_C_BoneMecaBones);
    OBJ_tdst_GameObject_* bone[MDF_C_BoneMecaBones] = {};
    OBJ_tdst_GameObject_* father[MDF_C_BoneMecaBones] = {};
    // Index of the father within the simulated list, or -1 when the father is not simulated.
    int chainFather[MDF_C_BoneMecaBones];
    MATH_tdst_Vector_ p[MDF_C_BoneMecaBones], start[MDF_C_BoneMecaBones], f[MDF_C_BoneMecaBones];
    float rest[MDF_C_BoneMecaBones] = {};
    for (uint32_t i = 0; i < n; ++i) {
        chainFather[i] = -1;
        bone[i] = GetGO_From_Skeleton(owner, aul_Bones[i]);
        if (bone[i] == nullptr) continue;
        // p and start stay unset for bones that did not resolve, and f for those without a father,
        // so the later loops must test bone[i] or father[i] before reading them.
        p[i] = start[i] = bone[i]->pst_GlobalMatrix->T;
        father[i] = MecaFather(bone[i]);
        // Sampled once, so a father outside the list acts as a fixed anchor through all substeps.
        if (father[i] != nullptr) f[i] = father[i]->pst_GlobalMatrix->T;
        rest[i] = MATH_f_NormVector(&InitialLocal(bone[i])->T);
        // Fathers are matched by resolved object, not by index value. There is no early exit, so
        // if two list slots name the same bone the later one is taken.
        for (uint32_t j = 0; j < n; ++j)
            if (j != i && father[i] != nullptr && GetGO_From_Skeleton(owner, aul_Bones[j]) == father[i])
                chainFather[i] = static_cast<int>(j);
    }
    // A step of 0.012 is split into 0.005, 0.005 and 0.002. A step of 0 skips the simulation, but
    // the matrices are still rebuilt below.
    for (float left = dt; left > 0.0f;) {
        const float step = std::min(left, kMecaSubstep);
        left -= step;
        for (uint32_t i = 0; i < n; ++i) {
            if (bone[i] == nullptr) continue;
            // Gravity and damping are applied once per substep and are not scaled by its length.
            // From rest with gravity -1 and damping 0.9, the velocity is -0.9 after one substep
            // and -1.71 after two.
            ast_Velocity[i].z += f_Gravity;
            MATH_ScaleVector(&ast_Velocity[i], &ast_Velocity[i], f_Damping);
            MATH_AddScaleVector(&p[i], &p[i], &ast_Velocity[i], step);
        }
        // Each pass first gathers all corrections from unchanged positions and applies them
        // afterwards, so the result does not hinge on the order of bones or entries.
        for (int pass = 0; pass < 2; ++pass) {
            MATH_tdst_Vector_ collision[MDF_C_BoneMecaBones] = {}, length[MDF_C_BoneMecaBones] = {};
            for (uint32_t e = 0; e < std::min(ul_NbEntries, MDF_C_BoneMecaEntries); ++e) {
                const MDF_tdst_BoneMecaEntry_& entry = ast_Entries[e];
                // A zero radius switches the entry off, and would otherwise be a divisor below.
                if (entry.st_Radius.x == 0.0f || entry.st_Radius.y == 0.0f || entry.st_Radius.z == 0.0f) continue;
                MATH_tdst_Matrix_ m;
                // GetBonePos may leave the matrix unwritten; the ellipsoid is then placed around
                // the world origin.
                MATH_SetIdentityMatrix(&m);
                GetBonePos(owner, &m, entry.ul_Bone);
                MATH_tdst_Vector_ axes[3], c;
                MATH_GetRowI(&axes[0], &m);
                MATH_GetRowJ(&axes[1], &m);
                MATH_GetRowK(&axes[2], &m);
                c = m.T;
                // The offset runs along the bone's own axes, so the ellipsoid's centre follows its
                // rotation.
                for (int k = 0; k < 3; ++k) MATH_AddScaleVector(&c, &c, &axes[k], (&entry.st_Offset.x)[k]);
                const float* radius = &entry.st_Radius.x;
                for (uint32_t i = 0; i < n; ++i) {
                    if (bone[i] == nullptr) continue;
                    MATH_tdst_Vector_ d;
                    MATH_SubVector(&d, &p[i], &c);
                    // Projects onto the axes and divides by the radii, which turns the ellipsoid
                    // into a unit sphere: a squared length below 1 means inside.
                    MATH_tdst_Vector_ s{MATH_f_DotProduct(&d, &axes[0]) / radius[0],
                                        MATH_f_DotProduct(&d, &axes[1]) / radius[1],
                                        MATH_f_DotProduct(&d, &axes[2]) / radius[2]};
                    const float sq = MATH_f_SqrNormVector(&s);
                    // The negated comparison also rejects NaN. A point exactly at the centre has
                    // no direction to be pushed in and is skipped.
                    if (!(sq < kMecaInside) || sq == 0.0f) continue;
                    // Dividing by the radii a second time gives the direction of the ellipsoid's
                    // surface normal, expressed along the bone's axes.
                    MATH_tdst_Vector_ normal{s.x / radius[0], s.y / radius[1], s.z / radius[2]};
                    if (MATH_f_SqrNormVector(&normal) == 0.0f) continue;
                    MATH_NormalizeEqualVector(&normal);
                    const float m1 = fOptSqrt(sq);
                    MATH_tdst_Vector_ sh;
                    MATH_ScaleVector(&sh, &s, 1.0f / m1);
                    const float cosine = std::clamp(MATH_f_DotProduct(&normal, &sh), -1.0f, 1.0f);
                    // Solves for the distance t along the normal at which the point reaches the
                    // unit sphere. With all radii 2 and the point 1 from the centre, m1 is 0.5,
                    // cosine 1 and inner 1, so t is 0.5 and the point lands at 1, which is 2 in
                    // world units. The lower bound absorbs rounding under the root.
                    const float inner = std::max(0.0f, 1.0f - m1 * m1 * (1.0f - cosine * cosine));
                    const float t = fOptSqrt(inner) - m1 * cosine;
                    MATH_tdst_Vector_ offset;
                    MATH_ScaleVector(&offset, &sh, m1);
                    MATH_AddScaleVector(&offset, &offset, &normal, t);
                    MATH_tdst_Vector_ moved = c;
                    for (int k = 0; k < 3; ++k) MATH_AddScaleVector(&moved, &moved, &axes[k], (&offset.x)[k] * radius[k]);
                    MATH_tdst_Vector_ diff;
                    // Points from the surface to the bone, hence inward; subtracting it later
                    // pushes the bone out. Overlapping ellipsoids add their pushes.
                    MATH_SubVector(&diff, &p[i], &moved);
                    MATH_AddVector(&collision[i], &collision[i], &diff);
                }
            }
            for (uint32_t i = 0; i < n; ++i) {
                if (bone[i] == nullptr || father[i] == nullptr) continue;
                const MATH_tdst_Vector_ from = chainFather[i] >= 0 ? p[chainFather[i]] : f[i];
                MATH_tdst_Vector_ d;
                MATH_SubVector(&d, &p[i], &from);
                const float len = MATH_f_NormVector(&d);
                if (len == 0.0f) continue;
                // Removes half of the length error per pass. With a rest length of 1 and a fixed
                // father, a bone at 1.2 moves to 1.1 and then 1.05. A compressed bone gives a
                // negative factor and is pushed away.
                MATH_ScaleVector(&length[i], &d, (len - rest[i]) * 0.5f / len);
            }
            for (uint32_t i = 0; i < n; ++i) {
                if (bone[i] == nullptr) continue;
                MATH_SubVector(&p[i], &p[i], &length[i]);
                MATH_SubVector(&p[i], &p[i], &collision[i]);
                // A simulated father is drawn towards its child by this share of the child's
                // correction; an outside father is not moved.
                if (chainFather[i] >= 0)
                    MATH_AddScaleVector(&p[chainFather[i]], &p[chainFather[i]], &length[i], f_FatherShare);
            }
        }
    }
    // Velocity is taken from the distance actually covered in the frame, so pushes and length
    // corrections carry over into the next one. With a zero step the stored velocities are kept
    // and the division is avoided.
    if (dt != 0.0f)
        for (uint32_t i = 0; i < n; ++i) {
            if (bone[i] == nullptr) continue;
            MATH_SubVector(&ast_Velocity[i], &p[i], &start[i]);
            MATH_ScaleVector(&ast_Velocity[i], &ast_Velocity[i], 1.0f / dt);
        }
    for (uint32_t i = 0; i < n; ++i)
        if (bone[i] != nullptr) MATH_SetTranslation(bone[i]->pst_GlobalMatrix, &p[i]);
    // Writes the moved positions into the local matrices, whose translations the orientation step
    // below reads.
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t i = 0; i < n; ++i)
            if (bone[i] != nullptr) OBJ_ComputeLocalWhenHie(bone[i]);
    for (uint32_t i = 0; i < n; ++i) {
        OBJ_tdst_Hierarchy_* h = bone[i] != nullptr ? MDF_pst_HierarchyOf(bone[i]) : nullptr;
        if (h == nullptr || h->pst_Father == nullptr) continue;
        const MATH_tdst_Matrix_* init = InitialLocal(bone[i]);
        MATH_tdst_Vector_ a = init->T, b = h->st_LocalMatrix.T;
        // Without a length there is no direction to align, so the bone keeps its present
        // orientation.
        if (MATH_f_SqrNormVector(&a) == 0.0f || MATH_f_SqrNormVector(&b) == 0.0f) continue;
        MATH_NormalizeEqualVector(&a);
        MATH_NormalizeEqualVector(&b);
        MATH_tdst_Vector_ axis;
        MATH_CrossProduct(&axis, &a, &b);
        const float s = MATH_f_NormVector(&axis);
        // Starting from the initial orientation, not the current one, prevents turns from piling
        // up frame after frame.
        MATH_tdst_Matrix_ rotated = *init;
        // Parallel and exactly opposite directions give no usable axis; the initial orientation
        // then stands as it is.
        if (s > 1e-7f) {
            MATH_ScaleVector(&axis, &axis, 1.0f / s);
            MATH_tdst_Matrix_ turn;
            // atan2 covers the full range from 0 to 180 degrees. From (1,0,0) to (0,1,0) the axis
            // is (0,0,1), the sine 1 and the cosine 0, giving 90 degrees.
            MATH_MakeRotationMatrix_AxisAngle(&turn, &axis, std::atan2(s, MATH_f_DotProduct(&a, &b)), nullptr, 1);
            MATH_Mul33MatrixMatrix(&rotated, init, &turn, 1);
        }
        // The simulated offset from the father is kept while the rotation is replaced.
        const MATH_tdst_Vector_ at = h->st_LocalMatrix.T;
        MATH_Copy33Matrix(&h->st_LocalMatrix, &rotated);
        MATH_SetTranslation(&h->st_LocalMatrix, &at);
    }
    // The list need not be sorted father first. Repeating the pass lets a bone listed ahead of its
    // father be recomputed after it.
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t i = 0; i < n; ++i)
            if (bone[i] != nullptr) OBJ_ComputeGlobalWhenHie(bone[i]);
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t i = 0; i < n; ++i)
            if (bone[i] != nullptr) OBJ_ComputeLocalWhenHie(bone[i]);
}

// Also covers the refiner and the mechanics, which have no register function of their own here.
// Withdrawing a kind means registering a null constructor.
void MDF_Lazy_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Lazy,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_Lazy, MDF_C_Modifier_Lazy>);
    MDF_RegisterModifierKind(MDF_C_Modifier_BoneRefine,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_BoneRefine, MDF_C_Modifier_BoneRefine>);
    MDF_RegisterModifierKind(MDF_C_Modifier_BoneMeca,
                             remove ? nullptr : &MDF_pst_CreateOfKind<MDF_BoneMeca, MDF_C_Modifier_BoneMeca>);
    // The pointer is static and would otherwise keep its value across a withdrawal and a later
    // registration.
    if (remove) MDF_Lazy::p_FirsToUnapply = nullptr;
}
