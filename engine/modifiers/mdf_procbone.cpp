// The procedural bone (mdf_procbone.h).
#include "engine/modifiers/mdf_procbone.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/object/obj_reader.h"

namespace {

// Load turns a versioned record into settings that name bones by their index in the skeleton
// table, and Refresh resolves those indices to objects through UpdatePointers. Apply then picks
// one of three drivers by ul_Kind. Each driver rewrites the owner's global matrix from other bones
// and ends in GAO_MDFComputeLocalWhenHie, which brings the local matrix in line with it. After a
// Load, a Refresh has to come before Apply, because the drivers work on the resolved pointers and
// not on the indices.
constexpr float kProcNoHit = 10000.0f;

// Gives null unless the object is animated and each link to the skeleton exists. The table inside
// may still be empty, so callers test p_Table themselves.
TAB_tdst_PFtable_* SkeletonOf(OBJ_tdst_GameObject_* o) {
    if (o == nullptr || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || o->pst_Base == nullptr ||
        o->pst_Base->pst_GameObjectAnim == nullptr)
        return nullptr;
    return o->pst_Base->pst_GameObjectAnim->pst_Skeleton;
}

// The position record: its fields, of which the caller keeps what it needs.
struct PositionRecord {
    uint8_t a = 0, b = 0, c = 0, d = 0, aim1 = 0, aim2 = 0;
    float blend = 0.0f;
    MATH_tdst_Vector_ offsetA{}, offsetB{};
};
// The order of the reads is the record's layout, with the blend lying between b and c. Versions
// below 2 carry 12 more bytes at the end, skipped so that the cursor stops after the record.
PositionRecord ReadPosition(OBJ_cl_Reader& r, uint32_t version) {
    PositionRecord p;
    p.a = r.U8();
    p.b = r.U8();
    p.blend = r.F32();
    p.c = r.U8();
    p.d = r.U8();
    p.aim1 = r.U8();
    p.aim2 = r.U8();
    r.Vector(&p.offsetA);
    r.Vector(&p.offsetB);
    if (version < 2) r.Skip(12);
    return p;
}

// The stored initial matrix counts only when the object also has the HasInitialPos flag. Otherwise
// the current local matrix serves if asked for and present, and the current global one as the last
// resort.
MATH_tdst_Matrix_ InitialOr(OBJ_tdst_GameObject_* o, bool local) {
    const MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(o);
    if (init != nullptr && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos)) return *init;
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(o);
    return local && h != nullptr ? h->st_LocalMatrix : *o->pst_GlobalMatrix;
}

}  // namespace

// Computes local = global * inverse(father's global). With an unrotated father at x = 5 and the
// object at x = 7, the local x is 2. An object without a father is left alone.
void GAO_MDFComputeLocalWhenHie(OBJ_tdst_GameObject_* o, eMDFComputeLocal mode) {
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(o);
    if (h == nullptr || h->pst_Father == nullptr) return;
    MATH_tdst_Matrix_ inverse, local;
    MATH_InvertMatrix(&inverse, h->pst_Father->pst_GlobalMatrix);
    MATH_MulMatrixMatrix(&local, o->pst_GlobalMatrix, &inverse);
    switch (mode) {
        case eMDFLocalWhole:
            MATH_Orthonormalize(&local);
            h->st_LocalMatrix = local;
            break;
        case eMDFLocalRotation: {
            // The old offset is saved first because the assignment below replaces the whole
            // matrix, translation included.
            const MATH_tdst_Vector_ at = h->st_LocalMatrix.T;
            MATH_Orthonormalize(&local);
            h->st_LocalMatrix = local;
            MATH_SetTranslation(&h->st_LocalMatrix, &at);
            break;
        }
        default:
            MATH_SetTranslation(&h->st_LocalMatrix, &local.T);
            break;
    }
}

// On failure the output becomes the modifier's owner, so no pointer from an earlier table remains.
// Callers must use the return value to tell this from a real find.
int lookupBone(unsigned long, OBJ_tdst_GameObject_*& out, MDF_Modifier* m, TAB_tdst_PFtable_* table, unsigned int index) {
    if (table == nullptr || table->p_Table == nullptr || index >= table->ul_NbElems ||
        TAB_b_IsAHole(table->p_Table[index].p_Pointer)) {
        out = m->pst_GO;
        return 1;
    }
    out = static_cast<OBJ_tdst_GameObject_*>(table->p_Table[index].p_Pointer);
    return 0;
}

// Moves the centre into the frame's own space, where the line is the z axis and x*x + y*y is the
// squared distance to it. The result is the z where the line first enters the sphere. Radius 5 and
// a local centre of (3, 0, 2) give d = 25 - 9 = 16 and a result of 2 - 4 = -2. A line that misses
// gives kProcNoHit.
float LineToSphere(const MATH_tdst_Matrix_& bone, const MATH_tdst_Vector_& centre, float radius,
                   const MATH_tdst_Matrix_& frame) {
    MATH_tdst_Vector_ c, l;
    MATH_TransformVertex(&c, &bone, &centre);
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, &frame);
    MATH_TransformVertex(&l, &inverse, &c);
    const float d = radius * radius - l.x * l.x - l.y * l.y;
    return d >= 0.0f ? l.z - std::sqrt(d) : kProcNoHit;
}

float getBoneElevation(const MATH_tdst_Matrix_* m) { return -std::atan2(m->Kx, m->Ix); }
// Rounding can push the matrix element slightly past 1, where asin would return NaN; the clamp
// prevents that.
float getBoneHeading(const MATH_tdst_Matrix_* m) { return std::asin(std::clamp(m->Jz, -1.0f, 1.0f)); }

MDF_ProceduralBone::MDF_ProceduralBone(OBJ_tdst_GameObject_* owner, const MDF_ProceduralBone* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_ProceduralBone;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from != nullptr)
        CopyFrom(from);
    else
        Refresh();
}

// The resolved bone pointers are copied along with the settings, so the copy is driven by the
// source's bones until its own Refresh.
void MDF_ProceduralBone::CopyFrom(const MDF_ProceduralBone* s) {
    ul_BoneFlags = s->ul_BoneFlags;
    ul_Kind = s->ul_Kind;
    pst_SkeletonOwner = s->pst_SkeletonOwner;
    uc_Level = s->uc_Level;
    st_Rotation = s->st_Rotation;
    st_Collar = s->st_Collar;
    st_Position = s->st_Position;
}

// Everything is read into locals and stored only at the end, so a failed load leaves the modifier
// unchanged. Failure is reported as available + 1, a size that no good read can return.
uint32_t MDF_ProceduralBone::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    const uint32_t flags = r.U32();
    const uint8_t kind = r.U8();
    ProceduralBone_Rotation rotation;
    ProceduralBone_Collar collar;
    ProceduralBone_Position position;
    if (kind == MDF_C_ProcBone_Position) {
        const PositionRecord p = ReadPosition(r, version);
        position.uc_A = p.a, position.uc_B = p.b, position.uc_C = p.c, position.uc_D = p.d;
        position.f_Blend = p.blend;
        position.ul_Aim1 = p.aim1, position.ul_Aim2 = p.aim2;
        position.st_OffsetA = p.offsetA, position.st_OffsetB = p.offsetB;
    } else if (kind == MDF_C_ProcBone_Rotation) {
        // Up to version 1 the record has the position layout whatever the kind, so the rotation
        // takes its three values from that.
        if (version > 1) {
            rotation.uc_A = r.U8();
            rotation.uc_B = r.U8();
            rotation.f_Blend = r.F32();
        } else {
            const PositionRecord p = ReadPosition(r, version);
            rotation.uc_A = p.a, rotation.uc_B = p.b, rotation.f_Blend = p.blend;
        }
    } else if (kind == MDF_C_ProcBone_Collar) {
        // An old record holds nothing for the collar. It is read only to move the cursor past it,
        // and the collar keeps its defaults.
        if (version <= 1) {
            (void)ReadPosition(r, version);
        } else {
            // Version 2 alone has 12 extra bytes before the push limit.
            if (version == 2) r.Skip(12);
            collar.f_PushLimit = r.F32();
            collar.uc_Bone1 = r.U8();
            collar.uc_Bone2 = r.U8();
            r.Vector(&collar.st_Centre1);
            collar.f_Radius1 = r.F32();
            r.Vector(&collar.st_Centre2);
            collar.f_Radius2 = r.F32();
            r.Vector(&collar.st_ElevationFactor);
            r.Vector(&collar.st_HeadingFactor);
            collar.f_RefElevation = r.F32();
            collar.f_RefHeading = r.F32();
        }
    } else if (version < 2) {
        (void)ReadPosition(r, version);
    }
    if (r.Failed()) return available + 1;
    // Codes 0 to 5 stand for three matrix rows with two signs. Other kinds leave both codes at 0
    // and pass this test.
    if (position.ul_Aim1 > 5 || position.ul_Aim2 > 5) {
        LOG_Msg(0x1000, 2, "MDF_ProceduralBone: aim axes %u and %u name no row; the object is refused", position.ul_Aim1,
                position.ul_Aim2);
        return available + 1;
    }
    ul_BoneFlags = flags;
    ul_Kind = kind;
    st_Rotation = rotation;
    st_Collar = collar;
    st_Position = position;
    return r.Offset();
}

void MDF_ProceduralBone::UpdatePointers(MDF_Modifier* modifier) {
    auto* m = static_cast<MDF_ProceduralBone*>(modifier);
    OBJ_tdst_GameObject_* top = m->pst_GO != nullptr ? OBJ_GetFirstFatherNotBone(m->pst_GO) : nullptr;
    // The first ancestor that is not a bone counts only if it is animated; otherwise there is no
    // table and the lookups below fail.
    m->pst_SkeletonOwner = top != nullptr && (top->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) ? top : nullptr;
    TAB_tdst_PFtable_* table = SkeletonOf(m->pst_SkeletonOwner);
    // The level is the low four bits of the owner's own table entry, so flags of 0x23 give level
    // 3. If the owner is not in the table the old level stays.
    if (table != nullptr && table->p_Table != nullptr)
        for (uint32_t i = 0; i < table->ul_NbElems; ++i)
            if (table->p_Table[i].p_Pointer == m->pst_GO) m->uc_Level = static_cast<uint8_t>(table->p_Table[i].ul_Flags & 0xF);
    // Results are gathered with |=, which does not short-circuit, so each lookup runs and sets its
    // pointer even after an earlier one failed.
    int failed = 0;
    switch (m->ul_Kind) {
        case MDF_C_ProcBone_Rotation:
            failed |= lookupBone(0, m->st_Rotation.pst_A, m, table, m->st_Rotation.uc_A);
            failed |= lookupBone(0, m->st_Rotation.pst_B, m, table, m->st_Rotation.uc_B);
            break;
        case MDF_C_ProcBone_Position:
            failed |= lookupBone(0, m->st_Position.pst_A, m, table, m->st_Position.uc_A);
            failed |= lookupBone(0, m->st_Position.pst_B, m, table, m->st_Position.uc_B);
            // The aim bones are looked up only when the aim is on, so a missing one does not
            // disable a plain position blend.
            if (m->ul_BoneFlags & MDF_C_ProcBone_Aim) {
                failed |= lookupBone(0, m->st_Position.pst_C, m, table, m->st_Position.uc_C);
                failed |= lookupBone(0, m->st_Position.pst_D, m, table, m->st_Position.uc_D);
            }
            break;
        case MDF_C_ProcBone_Collar:
            failed |= lookupBone(0, m->st_Collar.pst_Bone1, m, table, m->st_Collar.uc_Bone1);
            failed |= lookupBone(0, m->st_Collar.pst_Bone2, m, table, m->st_Collar.uc_Bone2);
            break;
        default:
            break;
    }
    // The flag is set or cleared each time, so a later refresh that finds the bones switches the
    // modifier back on.
    m->ChangeFlags(failed ? (m->ul_Flags | MDF_C_Modifier_Inactive) : (m->ul_Flags & ~MDF_C_Modifier_Inactive));
}

// Replaces the reference angles that Load read with those of the second bone's initial pose.
// Without that bone the loaded angles stay.
void ProceduralBone_Collar::Refresh(MDF_Modifier*) {
    if (pst_Bone2 == nullptr) return;
    const MATH_tdst_Matrix_ m = InitialOr(pst_Bone2, false);
    f_RefElevation = getBoneElevation(&m);
    f_RefHeading = getBoneHeading(&m);
}

void MDF_ProceduralBone::Refresh() {
    // The pointers must come first, since the collar's refresh reads the second bone.
    UpdatePointers(this);
    if (ul_Kind == MDF_C_ProcBone_Collar) st_Collar.Refresh(this);
}

void MDF_ProceduralBone::Reinit() { Refresh(); }

void MDF_ProceduralBone::Unapply(GRO_tdst_Struct_*) {}

void MDF_ProceduralBone::Apply(GRO_tdst_Struct_* object) {
    if (pst_GO == nullptr) return;
    // With the skeleton at LOD 2, a bone of level 3 is skipped and keeps the matrix it had.
    // Without a skeleton owner there is no such limit.
    if (pst_SkeletonOwner != nullptr && pst_SkeletonOwner->uc_LOD < uc_Level) return;
    switch (ul_Kind) {
        case MDF_C_ProcBone_Rotation: st_Rotation.Apply(this, object); break;
        case MDF_C_ProcBone_Collar: st_Collar.Apply(this, object); break;
        case MDF_C_ProcBone_Position: st_Position.Apply(this, object); break;
        default: break;
    }
}

void ProceduralBone_Rotation::Apply(MDF_Modifier* m, GRO_tdst_Struct_*) {
    if (pst_A == nullptr || pst_B == nullptr) return;
    MATH_tdst_Matrix_* o = m->pst_GO->pst_GlobalMatrix;
    MATH_MatrixBlend(o, pst_A->pst_GlobalMatrix, pst_B->pst_GlobalMatrix, f_Blend, 1);
    // Only the rotation is carried into the local matrix; the owner's local offset from its father
    // stays.
    GAO_MDFComputeLocalWhenHie(m->pst_GO, eMDFLocalRotation);
}

void ProceduralBone_Collar::Apply(MDF_Modifier* m, GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* owner = m->pst_GO;
    OBJ_tdst_Hierarchy_* h = MDF_pst_HierarchyOf(owner);
    if (h == nullptr || h->pst_Father == nullptr || pst_Bone1 == nullptr || pst_Bone2 == nullptr) return;
    const MATH_tdst_Matrix_* f = h->pst_Father->pst_GlobalMatrix;
    MATH_tdst_Matrix_* o = owner->pst_GlobalMatrix;
    // The matrix before the move is kept because both line tests, the turned shift and the sliding
    // axis must use the same frame.
    const MATH_tdst_Matrix_ copy = *o;
    MATH_tdst_Vector_ p0;
    // With an initial pose the slide starts from that rest point carried by the father, so pushes
    // do not add up from one call to the next. Otherwise it starts from the current position.
    if (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) {
        const MATH_tdst_Matrix_ init = InitialOr(owner, true);
        MATH_TransformVertex(&p0, f, &init.T);
    } else {
        p0 = o->T;
    }
    if (static_cast<MDF_ProceduralBone*>(m)->ul_BoneFlags & MDF_C_ProcBone_CollarFollows) {
        OBJ_tdst_Hierarchy_* h2 = MDF_pst_HierarchyOf(pst_Bone2);
        const MATH_tdst_Matrix_* local2 = h2 != nullptr ? &h2->st_LocalMatrix : pst_Bone2->pst_GlobalMatrix;
        // Each angle is taken relative to its reference and scales its own vector. A difference of
        // 0.5 with an elevation factor of (0, 0, 2) shifts by (0, 0, 1) before the owner's
        // rotation is applied.
        const float de = getBoneElevation(local2) - f_RefElevation, dh = getBoneHeading(local2) - f_RefHeading;
        MATH_tdst_Vector_ shift, turned;
        MATH_ScaleVector(&shift, &st_ElevationFactor, de);
        MATH_AddScaleVector(&shift, &shift, &st_HeadingFactor, dh);
        MATH_TransformVectorNoScale(&turned, &copy, &shift);
        MATH_AddVector(&p0, &p0, &turned);
    }
    float t = std::min(LineToSphere(*pst_Bone1->pst_GlobalMatrix, st_Centre1, f_Radius1, copy),
                       LineToSphere(*pst_Bone1->pst_GlobalMatrix, st_Centre2, f_Radius2, copy));
    // The collar only slides backwards along its K axis, by the limit at most. With a limit of 3,
    // -2 stays, -5 becomes -3, and a miss of both spheres (10000) becomes 0. The fabs keeps the
    // lower bound at or below 0, as std::clamp requires.
    t = std::clamp(t, -std::fabs(f_PushLimit), 0.0f);
    MATH_tdst_Vector_ k, at;
    MATH_GetRowK(&k, &copy);
    MATH_AddScaleVector(&at, &p0, &k, t);
    MATH_SetTranslation(o, &at);
    GAO_MDFComputeLocalWhenHie(owner, eMDFLocalPosition);
}

void ProceduralBone_Position::Apply(MDF_Modifier* m, GRO_tdst_Struct_*) {
    if (pst_A == nullptr || pst_B == nullptr) return;
    OBJ_tdst_GameObject_* owner = m->pst_GO;
    MATH_tdst_Matrix_* o = owner->pst_GlobalMatrix;
    // Weight 0 gives the point on A and 1 the point on B; 0.25 gives 0.75 * a + 0.25 * b.
    const float w = std::clamp(f_Blend, 0.0f, 1.0f);
    MATH_tdst_Vector_ a, b, at;
    MATH_TransformVertex(&a, pst_A->pst_GlobalMatrix, &st_OffsetA);
    MATH_TransformVertex(&b, pst_B->pst_GlobalMatrix, &st_OffsetB);
    MATH_ScaleVector(&at, &a, 1.0f - w);
    MATH_AddScaleVector(&at, &at, &b, w);
    // The position is set before the aim, because both aim directions start from the owner's new
    // place.
    MATH_SetTranslation(o, &at);
    const bool aim = (static_cast<MDF_ProceduralBone*>(m)->ul_BoneFlags & MDF_C_ProcBone_Aim) != 0 && pst_C != nullptr &&
                     pst_D != nullptr;
    if (aim) {
        MATH_tdst_Vector_ u, v, n;
        MATH_SubVector(&u, &pst_D->pst_GlobalMatrix->T, &o->T);
        MATH_SubVector(&v, &pst_C->pst_GlobalMatrix->T, &o->T);
        MATH_CrossProduct(&n, &u, &v);
        // The normal vanishes when the owner, C and D lie on one line or coincide. No orientation
        // follows from that, so the existing rotation is kept.
        if (!MATH_b_NulVectorWithEpsilon(&n, 1e-7f) && MATH_f_SqrNormVector(&v) > 0.0f) {
            MATH_NormalizeEqualVector(&v);
            MATH_NormalizeEqualVector(&n);
            MATH_tdst_Vector_ w2;
            MATH_CrossProduct(&w2, &v, &n);
            // The code modulo 3 is the row, and codes from 3 up reverse the sign: 4 means row 1
            // with -1.
            const int first = static_cast<int>(ul_Aim1 % 3), second = static_cast<int>(ul_Aim2 % 3);
            const float s1 = ul_Aim1 >= 3 ? -1.0f : 1.0f, s2 = ul_Aim2 >= 3 ? -1.0f : 1.0f;
            float f = s1 * s2;
            // The flip gives the three rows the same handedness for each pair of different rows.
            // With positive codes, rows 0 and 1 differ by -1 and give (v, -n, w2), while rows 1
            // and 0 give (n, v, w2).
            if (first - second == 2 || first - second == -1) f = -f;
            MATH_tdst_Vector_ rows[3];
            MATH_ScaleVector(&rows[first], &v, s1);
            MATH_ScaleVector(&rows[second], &n, f);
            // The three row numbers add up to 3, so rows 0 and 2 leave row 1. Equal rows give 3, 1
            // or -1, which the test below drops; the matrix is then not written, as not all rows
            // were filled.
            const int remaining = 3 - first - second;
            if (remaining >= 0 && remaining <= 2 && remaining != first && remaining != second)
                MATH_ScaleVector(&rows[remaining], &w2, s2);
            if (first != second) {
                MATH_Set33Matrix(o, &rows[0], &rows[1], &rows[2]);
                o->lType |= MATH_Ci_Rotation;
            }
        }
    }
    // With the aim on, the whole local matrix is recomputed, even if the rotation was left alone
    // above.
    GAO_MDFComputeLocalWhenHie(owner, aim ? eMDFLocalWhole : eMDFLocalPosition);
}

void MDF_ProceduralBone_Register(bool remove) {
    // A null creator under the same kind number withdraws the modifier.
    MDF_RegisterModifierKind(MDF_C_Modifier_ProceduralBone, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_ProceduralBone, MDF_C_Modifier_ProceduralBone>);
}
