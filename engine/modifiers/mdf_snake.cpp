// The snake chain and the spring (mdf_snake.h).
#include "engine/modifiers/mdf_snake.h"

#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/wind.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/object/obj_reader.h"

namespace {

// Moves chains of objects and single spring-hung objects at render time by writing their matrices
// directly. A snake's record names its links by group rank; GAO_ModifierSNAKE_UpdatePointers turns
// the ranks into objects and measures the rest lengths, and Apply then walks outwards from the
// head, placing each link from the one before it. A spring keeps its last two world positions and
// its last target between frames and steps on from them. Both need their pointer update after
// loading and before Apply. A record that either Load refuses leaves the modifier's fields as they
// were.
constexpr uint32_t kOldRankCount = 20;
constexpr float kOldBox = 1000.0f;
constexpr LOA_eBinFlags_ kNotInBinary = static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);

float SnakeClamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

// Linear mix of a and b. The share t is held to 0..1, so a rate multiplied by a long frame time
// reaches b at most and does not overshoot. With t = 0.25, a = 0 and b = 8 give 2.
void SnakeBlend(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, float t) {
    t = SnakeClamp01(t);
    MATH_InitVector(out, a->x * (1.0f - t) + b->x * t, a->y * (1.0f - t) + b->y * t, a->z * (1.0f - t) + b->z * t);
}

// Leaves a zero vector as it is, since it has no direction to scale.
void SnakeSetLength(MATH_tdst_Vector_* v, float length) {
    const float n = MATH_f_NormVector(v);
    if (n > 0.0f) MATH_ScaleVector(v, v, length / n);
}

MATH_tdst_Vector_ LinkPosition(const OBJ_tdst_GameObject_* o) { return o->pst_GlobalMatrix->T; }

// Records older than version 3 have no box; theirs becomes 1000 units to each side of the object's
// origin, so the box test passes for all but far points. Only the object's rank is read here, and
// the object is looked up later.
bool ReadSnakePlane(OBJ_cl_Reader& r, MDF_tdst_CollisionPlaneWithAABBox* plane, bool withBox) {
    plane->uc_ObjectRank = r.U8();
    r.Vector(&plane->st_Normal);
    plane->f_Distance = r.F32();
    if (withBox) {
        r.Vector(&plane->st_BoxMin);
        r.Vector(&plane->st_BoxMax);
    } else {
        MATH_InitVector(&plane->st_BoxMin, -kOldBox, -kOldBox, -kOldBox);
        MATH_InitVector(&plane->st_BoxMax, kOldBox, kOldBox, kOldBox);
    }
    return !r.Failed();
}

}  // namespace

// Code 4 gives 4 % 3 = 1, so row J, and is then negated because it is at least 3. Larger codes
// would wrap round quietly, which is why MDF_Snake::Load refuses anything above 5.
void GetAxis(MATH_tdst_Vector_* out, const MATH_tdst_Matrix_* m, uint32_t code) {
    switch (code % 3) {
        case 0: MATH_GetRowI(out, m); break;
        case 1: MATH_GetRowJ(out, m); break;
        default: MATH_GetRowK(out, m); break;
    }
    if (code >= 3) MATH_NegVector(out, out);
}

void OBJMY_ComputeLocalWhenHie(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(object);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, hie->pst_Father->pst_GlobalMatrix);
    // Vectors are rows, so global = local x father; multiplying by the father's inverse on the
    // right leaves the local matrix.
    MATH_MulMatrixMatrix(&hie->st_LocalMatrix, object->pst_GlobalMatrix, &inverse);
    // This drops the scale as well, so a caller that needs the old scale saves it first, as
    // MDF_Snake::Apply does.
    MATH_Orthonormalize(&hie->st_LocalMatrix);
}

bool MDF_tdst_CollisionPlaneWithAABBox::AdjustPointForCollision(const MATH_tdst_Vector_* p, MATH_tdst_Vector_* v,
                                                                float length) const {
    // Works in the plane object's frame: the segment is taken there, its end q is tested, and the
    // corrected vector returns to world space in v. With q in front of the plane or outside the
    // box v is not touched.
    if (pst_Object == nullptr) return false;
    const MATH_tdst_Matrix_* m = pst_Object->pst_GlobalMatrix;
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, m);
    MATH_tdst_Vector_ lp, lv, q;
    MATH_TransformVertex(&lp, &inverse, p);
    MATH_TransformVector(&lv, &inverse, v);
    MATH_AddVector(&q, &lp, &lv);
    MATH_tdst_Vector_ n = st_Normal;
    MATH_NormalizeEqualVector(&n);
    // Signed distance of the end from the plane, negative behind it. With normal (0, 0, 1),
    // f_Distance 2 and an end at z = 1.5, d is -0.5.
    const float d = MATH_f_DotProduct(&n, &q) - f_Distance;
    if (d >= 0.0f) return false;
    if (!INT_LocalPointAABBox(&st_BoxMin, &st_BoxMax, &q)) return false;
    MATH_tdst_Vector_ w;
    // Moving the end by -d along the normal puts it on the plane. The vector is then rescaled,
    // because the link has to keep the length the chain gave it.
    MATH_AddScaleVector(&w, &lv, &n, -d);
    MATH_NormalizeEqualVector(&w);
    MATH_ScaleVector(&w, &w, length);
    MATH_tdst_Vector_ end;
    MATH_AddVector(&end, &lp, &w);
    if (INT_LocalPointAABBox(&st_BoxMin, &st_BoxMax, &end)) {
        MATH_VectorLocalToGlobal(v, m, &w);
        return true;
    }
    // The slid end has left the box while the unslid one is inside, so the two directions are
    // mixed. Four halving steps look for the largest share of w that keeps the end inside: if each
    // probe is inside, c runs 0.5, 0.75, 0.875, 0.9375. The last direction probed is the one used.
    float c = 0.5f, step = 0.25f;
    MATH_tdst_Vector_ u{};
    for (int i = 0; i < 4; ++i) {
        SnakeBlend(&u, &lv, &w, c);
        MATH_NormalizeEqualVector(&u);
        MATH_ScaleVector(&u, &u, length);
        MATH_AddVector(&end, &lp, &u);
        c += INT_LocalPointAABBox(&st_BoxMin, &st_BoxMax, &end) ? step : -step;
        step *= 0.5f;
    }
    MATH_VectorLocalToGlobal(v, m, &u);
    return true;
}

// ---------------------------------------------------------------------------
// Snake
// ---------------------------------------------------------------------------

MDF_Snake::MDF_Snake(OBJ_tdst_GameObject_* owner, const MDF_Snake* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Snake;
    if (from == nullptr) {
        // A new snake has a count of 0, so this only clears the head, and Apply stays idle until a
        // record is loaded and its ranks are resolved.
        GAO_ModifierSNAKE_UpdatePointers(this);
    } else {
        // The copy takes over the source's resolved links and head, so it drives the same objects
        // until Reinit looks its ranks up again.
        for (uint32_t i = 0; i < MDF_C_SnakeMaxLinks; ++i) {
            apst_Links[i] = from->apst_Links[i];
            af_RestLength[i] = from->af_RestLength[i];
            aul_Rank[i] = from->aul_Rank[i];
        }
        pst_Head = from->pst_Head;
        ul_Count = from->ul_Count;
        f_BendRate = from->f_BendRate;
        f_TwistRate = from->f_TwistRate;
        f_StretchRate = from->f_StretchRate;
        f_BendStep = from->f_BendStep;
        f_GravityRate = from->f_GravityRate;
        ul_SnakeFlags = from->ul_SnakeFlags;
        st_Plane = from->st_Plane;
        uc_MainAxis = from->uc_MainAxis;
        uc_SecondaryAxis = from->uc_SecondaryAxis;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_Snake::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(kNotInBinary);
    // The sign of the first word tells the layouts apart. A value of 0 or more is the link count
    // itself, in version 1; a negative one is the negated version, with the count behind it: -5
    // and then 12 means version 5 with 12 links.
    const auto first = static_cast<int32_t>(r.U32());
    uint32_t version = 1, count = 0, ranks = kOldRankCount;
    if (first >= 0) {
        count = static_cast<uint32_t>(first);
    } else {
        // Negated in 64 bits, because the lowest 32-bit value has no positive 32-bit counterpart.
        // It comes out as a huge version and is refused below.
        version = static_cast<uint32_t>(-static_cast<int64_t>(first));
        count = r.U32();
        // Before version 4 the record holds 20 ranks whatever the count says, and all of them must
        // be read to reach the flags behind them.
        if (version >= 4) ranks = count;
    }
    if (r.Failed()) return available + 1;
    if (version > MDF_C_SnakeMaxVersion || count > MDF_C_SnakeMaxLinks) {
        LOG_Msg(0x1000, 2, "MDF_Snake: version %u with %u links does not fit; the object is refused", version, count);
        return available + 1;
    }
    const float bend = r.F32(), stretch = r.F32(), bendStep = r.F32();
    uint32_t rank[MDF_C_SnakeMaxLinks] = {};
    for (uint32_t i = 0; i < ranks; ++i) {
        const uint32_t value = r.U32();
        if (i < MDF_C_SnakeMaxLinks) rank[i] = value;
    }
    uint32_t flags = r.U32();
    // Before version 5 the twist has no rate of its own and takes the bend rate.
    float gravity = 0.0f, twist = bend;
    MDF_tdst_CollisionPlaneWithAABBox plane{};
    uint8_t mainAxis = 1, secondaryAxis = 2;
    if (version == 1) {
        // A version 1 record carries no plane, so its collision bit has nothing to act on.
        flags &= ~MDF_C_Snake_Collision;
    } else {
        gravity = r.F32();
        if (!ReadSnakePlane(r, &plane, version >= 3)) return available + 1;
    }
    if (version >= 5) {
        twist = r.F32();
        mainAxis = r.U8();
        secondaryAxis = r.U8();
    } else {
        // Older records have no axis codes; the flag chooses between codes 1 and 2 (rows J and K)
        // and codes 2 and 4 (row K and the reversed row J). Once turned into codes it is cleared.
        if ((flags & MDF_C_Snake_OldAxes) == 0) mainAxis = 2, secondaryAxis = 4;
        flags &= ~MDF_C_Snake_OldAxes;
    }
    if (r.Failed()) return available + 1;
    if (mainAxis > 5 || secondaryAxis > 5) {
        LOG_Msg(0x1000, 2, "MDF_Snake: axis codes %u and %u name no row; the object is refused", mainAxis,
                secondaryAxis);
        return available + 1;
    }
    ul_Count = count;
    for (uint32_t i = 0; i < MDF_C_SnakeMaxLinks; ++i) aul_Rank[i] = rank[i];
    f_BendRate = bend;
    f_StretchRate = stretch;
    f_BendStep = bendStep;
    f_GravityRate = gravity;
    f_TwistRate = twist;
    ul_SnakeFlags = flags;
    st_Plane = plane;
    uc_MainAxis = mainAxis;
    uc_SecondaryAxis = secondaryAxis;
    return r.Offset();
}

void MDF_Snake::Reinit() { GAO_ModifierSNAKE_UpdatePointers(this); }

// The head is cleared first and set only when each link has been found. Apply tests the head
// alone, so one missing link keeps the whole chain still. Fewer than two links make no segment and
// count as no chain.
void GAO_ModifierSNAKE_UpdatePointers(MDF_Modifier* modifier) {
    auto* s = static_cast<MDF_Snake*>(modifier);
    s->pst_Head = nullptr;
    if (s->ul_Count < 2) return;
    OBJ_tdst_Group_* group = MDF_Modifier_GetCurGroup(modifier);
    if (group == nullptr) return;
    for (uint32_t i = 0; i < s->ul_Count; ++i) {
        s->apst_Links[i] = OBJ_pst_GroupGetByRank(group, s->aul_Rank[i]);
        if (s->apst_Links[i] == nullptr || s->apst_Links[i]->pst_GlobalMatrix == nullptr) {
            s->apst_Links[i] = nullptr;
            return;
        }
        // Links return to their initial pose before the distances are taken; otherwise the stretch
        // of the moment would become the rest length.
        OBJ_RestoreInitialPos(s->apst_Links[i]);
    }
    if (s->ul_SnakeFlags & MDF_C_Snake_Collision)
        s->st_Plane.pst_Object = OBJ_pst_GroupGetByRank(group, s->st_Plane.uc_ObjectRank);
    s->pst_Head = s->apst_Links[0];
    s->af_RestLength[0] = 0.0f;
    // Entry i is the distance from link i - 1 to link i, so entry 0 stays 0 and Apply starts at 1.
    for (uint32_t i = 1; i < s->ul_Count; ++i) {
        MATH_tdst_Vector_ d;
        MATH_tdst_Vector_ a = LinkPosition(s->apst_Links[i]), b = LinkPosition(s->apst_Links[i - 1]);
        MATH_SubVector(&d, &a, &b);
        s->af_RestLength[i] = MATH_f_NormVector(&d);
    }
}

void MDF_Snake::Apply(GRO_tdst_Struct_*) {
    // Each segment runs from a parent already placed in this pass to the child's position as it
    // still stands, which makes the chain trail. Its direction is turned towards the segment
    // before it, then downwards, given its length, corrected against the plane, and at last
    // becomes the child's main axis.
    if (pst_Head == nullptr) return;
    OBJ_ComputeGlobalWithLocal(pst_Head, pst_Head->pst_GlobalMatrix, true);
    const float dt = MDF_f_ClockDT();
    // The head is refreshed even while the clock stands still; the links then keep their matrices.
    if (dt == 0.0f) return;
    // A plane whose object was not found has no frame to act in.
    const bool collision = (ul_SnakeFlags & MDF_C_Snake_Collision) != 0 &&
                           !MATH_b_NulVectorWithEpsilon(&st_Plane.st_Normal, 1e-9f) && st_Plane.pst_Object != nullptr;
    const MATH_tdst_Vector_ down{0.0f, 0.0f, -1.0f};
    float acc = 0.0f;
    for (uint32_t i = 1; i < ul_Count; ++i) {
        OBJ_tdst_GameObject_* p = apst_Links[i - 1];
        OBJ_tdst_GameObject_* c = apst_Links[i];
        if (p == nullptr || c == nullptr) break;
        if (p == c) continue;
        MATH_tdst_Vector_ sP, sC, v, r;
        GetAxis(&sP, p->pst_GlobalMatrix, uc_SecondaryAxis);
        GetAxis(&sC, c->pst_GlobalMatrix, uc_SecondaryAxis);
        const MATH_tdst_Vector_ pp = LinkPosition(p), pc = LinkPosition(c);
        MATH_SubVector(&v, &pc, &pp);
        const float current = MATH_f_NormVector(&v);
        // The chain straightens towards the line of the segment before this one. The first segment
        // has none before it and uses the head's main axis.
        if (i >= 2 && apst_Links[i - 2] != nullptr) {
            const MATH_tdst_Vector_ before = LinkPosition(apst_Links[i - 2]);
            MATH_SubVector(&r, &pp, &before);
        } else {
            GetAxis(&r, pst_Head->pst_GlobalMatrix, uc_MainAxis);
        }
        SnakeSetLength(&r, af_RestLength[i]);
        MATH_tdst_Vector_ turned;
        // These two turns overwrite v, so the distance `current` has to be measured before them.
        MATH_VectorBlendRotate(&v, &r, dt * (f_BendRate + acc), &turned, nullptr);
        MATH_VectorBlendRotate(&turned, &down, f_GravityRate * dt, &v, nullptr);
        // The bend rate changes by f_BendStep from link to link and stops at zero: a rate of 5
        // with a step of -2 gives 5, 3, 1, 0, 0 along the chain.
        acc += f_BendStep;
        if (f_BendRate + acc < 0.0f) acc = -f_BendRate;
        const float s = SnakeClamp01(f_StretchRate * dt);
        // The share s of the present distance is kept and the remainder goes back to the rest
        // length. With f_StretchRate 5 and dt 0.1, s is 0.5, and a link that rests at 2 but is now
        // 3 away is set to 2.5. A rate of 0 gives a stiff chain.
        float length = (1.0f - s) * af_RestLength[i] + s * current;
        // A length of exactly zero would wipe out v, whose direction is still needed for the
        // child's main axis.
        if (length > -1e-7f && length < 1e-7f) length = length >= 0.0f ? 1e-7f : -1e-7f;
        SnakeSetLength(&v, length);
        if (collision && st_Plane.AdjustPointForCollision(&pp, &v, length)) {
            MATH_tdst_Vector_ n, blended;
            MATH_VectorLocalToGlobal(&n, st_Plane.pst_Object->pst_GlobalMatrix, &st_Plane.st_Normal);
            // On contact the child's secondary axis leans three quarters of the way to the plane's
            // world normal, so the link rolls to suit the surface.
            SnakeBlend(&blended, &sC, &n, 0.75f);
            sC = blended;
        }
        MATH_tdst_Vector_ twisted;
        // Drawing the child's secondary axis towards its parent's passes roll down the chain; a
        // rate of 0 leaves each link its own.
        SnakeBlend(&twisted, &sC, &sP, f_TwistRate * dt);
        sC = twisted;
        MATH_tdst_Vector_ m, sn, t;
        MATH_NormalizeVector(&m, &v);
        MATH_NormalizeVector(&sn, &sC);
        MATH_CrossProduct(&t, &v, &sn);
        if (MATH_b_NulVectorWithEpsilon(&t, 1e-9f)) {
            sn.x += 1e-4f;
            MATH_CrossProduct(&t, &v, &sn);
        }
        if (t.x != 0.0f || t.y != 0.0f || t.z != 0.0f) MATH_NormalizeEqualVector(&t);
        // Rebuilding the secondary axis from the other two makes the frame square. The main axis
        // keeps its direction, and the secondary one gives way.
        MATH_CrossProduct(&sn, &t, &m);
        int mainCode = uc_MainAxis, secondCode = uc_SecondaryAxis;
        float sm = 1.0f, ss = 1.0f;
        // A code of 3 or more means that the reversed row is the wanted axis, so the row itself is
        // stored with a minus sign.
        if (mainCode >= 3) sm = -1.0f, mainCode -= 3;
        if (secondCode >= 3) ss = -1.0f, secondCode -= 3;
        float st = sm * ss;
        // The third row's sign keeps the matrix right-handed when rows are swapped or reversed.
        // For codes 2 and 4, sm = 1 and ss = -1 give st = -1; the row difference 1 - 2 = -1 flips
        // it to 1, and t goes into row I.
        if (secondCode - mainCode == 2 || secondCode - mainCode == -1) st = -st;
        MATH_ScaleVector(&m, &m, sm);
        MATH_ScaleVector(&sn, &sn, ss);
        MATH_ScaleVector(&t, &t, st);
        const MATH_tdst_Vector_* rows[3];
        for (int k = 0; k < 3; ++k) rows[k] = k == mainCode ? &m : (k == secondCode ? &sn : &t);
        MATH_Set33Matrix(c->pst_GlobalMatrix, rows[0], rows[1], rows[2]);
        c->pst_GlobalMatrix->lType |= MATH_Ci_Rotation;
        MATH_tdst_Vector_ at;
        MATH_AddVector(&at, &pp, &v);
        MATH_SetTranslation(c->pst_GlobalMatrix, &at);
        if (OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(c)) {
            // OBJMY_ComputeLocalWhenHie strips the scale, so it is saved before and put back
            // after. The local matrix must follow the global one, or a later rebuild from it would
            // undo the chain's placement.
            MATH_tdst_Vector_ scale;
            MATH_GetScale(&scale, &hie->st_LocalMatrix);
            OBJMY_ComputeLocalWhenHie(c);
            MATH_SetScale(&hie->st_LocalMatrix, &scale);
        }
    }
}

// ---------------------------------------------------------------------------
// Spring
// ---------------------------------------------------------------------------

MDF_Spring::MDF_Spring(OBJ_tdst_GameObject_* owner, const MDF_Spring* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Spring;
    if (from == nullptr) {
        GAO_ModifierSpring_UpdatePointers(this);
    } else {
        // Only settings are copied. The rest offset comes from GAO_ModifierSpring_UpdatePointers
        // and the position history from the first Apply after Reinit.
        ul_SpringFlags = from->ul_SpringFlags;
        f_Stiffness = from->f_Stiffness;
        f_Damping = from->f_Damping;
        f_WindFactor = from->f_WindFactor;
        st_BoxMin = from->st_BoxMin;
        st_BoxMax = from->st_BoxMax;
        st_Gravity = from->st_Gravity;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_Spring::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(kNotInBinary);
    const uint32_t version = r.U32();
    // Fields a version does not carry keep their values.
    uint32_t flags = ul_SpringFlags;
    float stiffness = f_Stiffness, damping = f_Damping, wind = f_WindFactor;
    MATH_tdst_Vector_ boxMin = st_BoxMin, boxMax = st_BoxMax, gravity = st_Gravity;
    // Version 1 brings the stiffness, damping, box and gravity, version 2 appends the wind factor,
    // and version 3 puts the flags in front, so the order of these reads matters.
    if (version >= 3) flags = r.U32();
    if (version >= 1) {
        stiffness = r.F32();
        damping = r.F32();
        r.Vector(&boxMin);
        r.Vector(&boxMax);
        r.Vector(&gravity);
    }
    if (version >= 2) wind = r.F32();
    if (r.Failed()) return available + 1;
    ul_SpringFlags = flags;
    f_Stiffness = stiffness;
    f_Damping = damping;
    st_BoxMin = boxMin;
    st_BoxMax = boxMax;
    st_Gravity = gravity;
    f_WindFactor = wind;
    return r.Offset();
}

void GAO_ModifierSpring_UpdatePointers(MDF_Modifier* modifier) {
    auto* s = static_cast<MDF_Spring*>(modifier);
    if (s->pst_GO == nullptr) return;
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(s->pst_GO);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    // The local translation at this moment becomes the rest point, so it has to be taken from the
    // initial pose and not after Apply has rewritten it.
    s->st_RestOffset = hie->st_LocalMatrix.T;
}

void MDF_Spring::Reinit() {
    GAO_ModifierSpring_UpdatePointers(this);
    // Keeps the gravity choice alone. With Started gone, the next Apply takes its history afresh
    // from where the owner then stands.
    ul_SpringFlags &= MDF_C_Spring_OwnGravity;
}

void MDF_Spring::Unapply(GRO_tdst_Struct_*) {}

void MDF_Spring::Apply(GRO_tdst_Struct_*) {
    if (ul_Flags & MDF_C_Modifier_Paused) return;
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (owner == nullptr) return;
    OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(owner);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    const MATH_tdst_Matrix_* f = hie->pst_Father->pst_GlobalMatrix;
    MATH_tdst_Matrix_* o = owner->pst_GlobalMatrix;
    if ((ul_SpringFlags & MDF_C_Spring_Started) == 0) {
        // Equal positions mean no speed, so the first step does not leap in from stale or zero
        // history.
        st_PreviousTarget = st_PositionBeforeLast = st_LastPosition = o->T;
        ul_SpringFlags |= MDF_C_Spring_Started;
    }
    MATH_tdst_Vector_ target;
    MATH_TransformVertex(&target, f, &st_RestOffset);
    const float dt = MDF_f_ClockDT();
    if (dt == 0.0f) return;
    MATH_tdst_Vector_ targetMove, ownMove, relative, off, g, a, u{};
    MATH_SubVector(&targetMove, &target, &st_PreviousTarget);
    MATH_SubVector(&ownMove, &st_LastPosition, &st_PositionBeforeLast);
    // Damping acts on the owner's last move relative to the target's, so an owner that keeps pace
    // with its father is not braked.
    MATH_SubVector(&relative, &ownMove, &targetMove);
    MATH_ScaleVector(&relative, &relative, 1.0f / dt);
    MATH_SubVector(&off, &st_LastPosition, &target);
    const float d = MATH_f_NormVector(&off);
    if (ul_SpringFlags & MDF_C_Spring_OwnGravity)
        MATH_TransformVector(&g, o, &st_Gravity);
    else
        g = st_Gravity;
    a = g;
    if (d > 0.0f) {
        MATH_ScaleVector(&u, &off, 1.0f / d);
        // Pull and damping act only along the line to the target, and the spring's own length is
        // zero. With stiffness 10, an owner 0.2 away and at rest is drawn back at 10 x 0.2 = 2. At
        // d = 0 there is no direction and gravity acts alone.
        MATH_AddScaleVector(&a, &g, &u, -(f_Stiffness * d + f_Damping * MATH_f_DotProduct(&relative, &u)));
    }
    OBJ_tdst_GameObject_* windObject = OBJ_GetFirstFatherNotBone(owner);
    if (windObject != nullptr && CWindManager::GetInstance() != nullptr) {
        CCurrentWind* current = windObject->pst_Extended != nullptr ? windObject->pst_Extended->pst_Wind : nullptr;
        MATH_tdst_Vector_ w{};
        if (CWindManager::GetInstance()->GetWind(windObject, current, &w) != 0) MATH_AddScaleVector(&a, &a, &w, f_WindFactor);
    }
    MATH_tdst_Vector_ next;
    // A Verlet step that carries on only the part of the last move lying along the line to the
    // target; sideways momentum is dropped. The acceleration adds a x dt x dt, so 10 at dt 0.1
    // moves the owner by 0.1.
    MATH_AddScaleVector(&next, &st_LastPosition, &u, MATH_f_DotProduct(&ownMove, &u));
    MATH_AddScaleVector(&next, &next, &a, dt * dt);
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, f);
    MATH_tdst_Vector_ l;
    MATH_TransformVertex(&l, &inverse, &next);
    // The box lies in the father's frame and bounds the local position itself, not its distance
    // from the rest point. With the default box a local x of 2.5 becomes 2.
    const float* lo = &st_BoxMin.x;
    const float* hi = &st_BoxMax.x;
    float* lc = &l.x;
    for (int k = 0; k < 3; ++k) {
        if (lc[k] > hi[k])
            lc[k] = hi[k];
        else if (lc[k] < lo[k])
            lc[k] = lo[k];
    }
    MATH_tdst_Vector_ world;
    MATH_TransformVertex(&world, f, &l);
    MATH_SetTranslation(o, &world);
    hie->st_LocalMatrix.T = l;
    // The history takes the clamped position, so the next step starts from the box's wall and not
    // from beyond it.
    st_PositionBeforeLast = st_LastPosition;
    st_PreviousTarget = target;
    st_LastPosition = o->T;
}

void MDF_Snake_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Snake, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_Snake, MDF_C_Modifier_Snake>);
    MDF_RegisterModifierKind(MDF_C_Modifier_Spring, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_Spring, MDF_C_Modifier_Spring>);
}
