// The soft body's record, binding and step (mdf_softbody.h); its collision
// passes are in mdf_softbody_coll.cpp.
#include "engine/modifiers/mdf_softbody.h"

#include <algorithm>
#include <new>

#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/modifiers/wind.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"

namespace {

// Simulates a body of points by Verlet steps, each point being the translation of a group object's
// matrix or of one of the owner's gizmo matrices. Load reads the record into a temporary body and
// takes it over only when it is whole; Reinit then binds the points, chooses the seam vertex that
// pins the body and hangs the body on its attach object. Each Apply gathers wind and forces, steps
// the points, and lets the collision and distance passes correct them in place. Points are kept in
// the owner's space, so Apply refreshes the inverse owner matrix before anything else uses it. A
// table shared by all bodies records which owner hangs on which bone.
constexpr LOA_eBinFlags_ kSoftNotInBinary =
    static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);
// Taking this off the growing noise offsets keeps them small enough for a float to go on resolving
// a frame's small increments.
constexpr float kNoiseWrap = 512.0f;
constexpr uint32_t kVertexBytes = 16;      // the least a vertex takes in the record
// Two indices and a rest length; a plane is a normal and a distance. Load multiplies the counts by
// these sizes to compare them with the bytes left before it allocates.
constexpr uint32_t kConstraintBytes = 12;
constexpr uint32_t kPlaneBytes = 16;

struct LinkPair {
    OBJ_tdst_GameObject_* owner;
    OBJ_tdst_GameObject_* bone;
};
// One table for all soft bodies, grown in steps of 8 and filled under the BeamsAndSoftBodies lock.
LinkPair* s_dstSoftBodyLinks = nullptr;
uint32_t s_ulSoftBodyLinksCount = 0;
uint32_t s_ulSoftBodyLinksCapacity = 0;

// The gizmo table has two layouts, and the AddMatArePointer flag says which: an array of pointers
// to matrices or an array of matrices. Reading one as the other would use the wrong stride, so the
// flag is tested before indexing. Null means no table, an index past its end or an empty pointer.
MATH_tdst_Vector_* GizmoTranslation(OBJ_tdst_GameObject_* owner, uint32_t index) {
    if ((owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) == 0 || owner->pst_Base == nullptr) return nullptr;
    OBJ_tdst_AddMatrix_* table = owner->pst_Base->pst_AddMatrix;
    if (table == nullptr || table->dst_Gizmo == nullptr || index >= table->l_Number) return nullptr;
    if (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) {
        MATH_tdst_Matrix_* m = static_cast<OBJ_tdst_GizmoPtr_*>(table->dst_Gizmo)[index].pst_Matrix;
        return m != nullptr ? &m->T : nullptr;
    }
    return &static_cast<MATH_tdst_Matrix_*>(table->dst_Gizmo)[index].T;
}

bool HasGizmoTable(OBJ_tdst_GameObject_* owner) {
    return (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) != 0 && owner->pst_Base != nullptr &&
           owner->pst_Base->pst_AddMatrix != nullptr && owner->pst_Base->pst_AddMatrix->dst_Gizmo != nullptr;
}

// The owner's own gizmo matrices start from its skeleton's bone positions,
// mirrored through the owner's origin. Gizmos on bones point at the bones'
// matrices, which are not the soft body's to rewrite.
void PlaceGizmosOnSkeleton(OBJ_tdst_GameObject_* owner) {
    if (owner == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) != 0) return;
    if (!HasGizmoTable(owner) || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 ||
        owner->pst_Base->pst_GameObjectAnim == nullptr || owner->pst_Base->pst_GameObjectAnim->pst_Skeleton == nullptr)
        return;
    const OBJ_tdst_AddMatrix_* table = owner->pst_Base->pst_AddMatrix;
    auto* gizmos = static_cast<MATH_tdst_Matrix_*>(table->dst_Gizmo);
    for (uint32_t i = 0; i < table->l_Number; ++i) {
        OBJ_tdst_GameObject_* bone = MDF_BoneMeca::GetGO_From_Skeleton(owner, i);
        if (bone == nullptr || bone->pst_GlobalMatrix == nullptr) continue;
        gizmos[i].T = bone->pst_GlobalMatrix->T;
        gizmos[i].lType |= MATH_Ci_Translation;
    }
    for (uint32_t i = 0; i < table->l_Number; ++i) gizmos[i].T = {-gizmos[i].T.x, -gizmos[i].T.y, -gizmos[i].T.z};
}

// Null without an object or while the animation service is not installed, so callers must cope
// with a missing bone. The channel is cut to its low 8 bits.
OBJ_tdst_GameObject_* BoneByChannel(OBJ_tdst_GameObject_* object, uint32_t channel) {
    if (object == nullptr || OBJ_g_Services.ANI_pst_GetObjectByAICanal == nullptr) return nullptr;
    return OBJ_g_Services.ANI_pst_GetObjectByAICanal(object, static_cast<uint8_t>(channel));
}

// Hangs the simulated object on the attach object's bone.
void HangOnAttach(MDF_SoftBody* b) {
    // The father may still be null here. The body is marked attached all the same, and Apply calls
    // again each frame as long as the father is missing.
    OBJ_tdst_GameObject_* father = BoneByChannel(b->pst_Attach, b->ul_AttachChannel);
    OBJ_tdst_GameObject_* o = b->pst_Simulated;
    if (o == nullptr) return;
    // The object needs its hierarchy part before a father can be stored, so the flag is added
    // before MDF_pst_HierarchyOf is asked.
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0)
        OBJ_ChangeIdentityFlags(o, o->ul_IdentityFlags | OBJ_C_IdentityFlag_Hierarchy, o->ul_IdentityFlags);
    // Solver tests this flag: without it, it would take the father away again and carry the fixed
    // vertices itself.
    b->ul_SoftFlags |= MDF_C_SoftBody_Attached;
    if (OBJ_tdst_Hierarchy_* hie = MDF_pst_HierarchyOf(o)) {
        hie->pst_Father = father;
        hie->pst_FatherInit = father;
    }
}

// Only entries without a bone are looked up, so Apply can call this each frame and pick up bones
// that were not there earlier.
void ResolveBones(MDF_SoftBody* b) {
    for (CSoftBodyBoneConstraint& c : b->dst_Bones)
        if (c.pst_Bone == nullptr && c.ul_Channel != MDF_C_SoftBodyNoChannel)
            c.pst_Bone = BoneByChannel(b->pst_Attach, c.ul_Channel);
}

// After the arrays are copied, seam pointers still point into the source's vertices. Each is
// turned into an index there and back into a pointer here: a partner at the source's vertex 7
// becomes this body's vertex 7. Both arrays must have the same length and order when this runs.
void Rebase(MDF_SoftBody* b, const MDF_SoftBody* from) {
    auto map = [&](const CSoftBodyVertex* v) -> CSoftBodyVertex* {
        return v == nullptr ? nullptr : &b->dst_Vertices[static_cast<size_t>(v - from->dst_Vertices.data())];
    };
    for (CSoftBodyVertex& v : b->dst_Vertices) v.pst_Partner = map(v.pst_Partner);
    for (CSoftBodyVertex*& s : b->st_Seams) s = map(s);
    b->pst_Pivot = map(from->pst_Pivot);
}

// Joins each seam vertex without a partner to the vertex its index names,
// both ways. The indices were checked when read.
void JoinSeams(MDF_SoftBody* b) {
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        // A vertex that an earlier one has already joined is passed over, so a pair is made once,
        // from whichever of the two comes first.
        if ((v.ul_Flags & MDF_C_SoftVertex_Seam) == 0 || v.pst_Partner != nullptr) continue;
        CSoftBodyVertex* other = &b->dst_Vertices[v.ul_PartnerIndex];
        v.pst_Partner = other;
        other->pst_Partner = &v;
    }
}

// Adds to each free vertex's wind force, which AccumulateForces consumes and clears, so this has
// to run before it. st_WindA has two uses: with wind blowing it scales the wind per axis, and
// without wind it is one end of a range of forces that ends at st_WindB. Equal ends and no wind
// leave nothing to do.
void UpdateWind(MDF_SoftBody* b, float h) {
    OBJ_tdst_GameObject_* o = b->pst_Simulated;
    MATH_tdst_Vector_ wind{};
    CWindManager* manager = CWindManager::GetInstance();
    const bool blowing = o != nullptr && manager != nullptr &&
                         manager->GetWind(o, o->pst_Extended != nullptr ? o->pst_Extended->pst_Wind : nullptr, &wind) != 0;
    const bool idle = !blowing && (b->st_WindA.x != b->st_WindB.x || b->st_WindA.y != b->st_WindB.y ||
                                   b->st_WindA.z != b->st_WindB.z);
    if (!blowing && !idle) return;
    MATH_tdst_Vector_ w{};
    if (blowing) {
        MATH_TransformVector(&w, &b->st_InvOwner, &wind);
        w = {w.x * b->st_WindA.x, w.y * b->st_WindA.y, w.z * b->st_WindA.z};
    }
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        const float n = MDF_f_Noise2(b->f_NoiseFreqU * v.f_NoiseU + b->f_NoiseOffsetU,
                                     b->f_NoiseFreqV * v.f_NoiseV + b->f_NoiseOffsetV);
        // Maps noise from -1..1 to a share of 0..1, so -1 gives 0 and 0.5 gives 0.75. Each vertex
        // has its own noise coordinates, which lets neighbours flutter differently.
        const float k = 0.5f * n + 0.5f;
        if (blowing) {
            MATH_AddScaleVector(&v.st_WindForce, &v.st_WindForce, &w, k);
        } else {
            MATH_tdst_Vector_ span;
            MATH_SubVector(&span, &b->st_WindB, &b->st_WindA);
            MATH_AddVector(&v.st_WindForce, &v.st_WindForce, &b->st_WindA);
            MATH_AddScaleVector(&v.st_WindForce, &v.st_WindForce, &span, k);
        }
    }
    // Shifting the offsets by speed x step moves the noise pattern across the body over time.
    b->f_NoiseOffsetU += b->f_NoiseSpeedU * h;
    b->f_NoiseOffsetV += b->f_NoiseSpeedV * h;
    if (b->f_NoiseOffsetU > kNoiseWrap) b->f_NoiseOffsetU -= kNoiseWrap;
    if (b->f_NoiseOffsetV > kNoiseWrap) b->f_NoiseOffsetV -= kNoiseWrap;
}

void Inertia(MDF_SoftBody* b) {
    OBJ_tdst_GameObject_* o = b->pst_Simulated;
    // Without an attachment the points simply keep their places in the owner's space and follow
    // it.
    if (b->pst_Attach == nullptr || b->ul_AttachChannel == MDF_C_SoftBodyNoChannel || o == nullptr) return;
    const MATH_tdst_Matrix_* current = o->pst_GlobalMatrix;
    if (b->ul_ResetPrevious != 0) {
        b->st_PreviousAttach = *current;
        b->ul_ResetPrevious = 0;
    }
    MATH_tdst_Vector_ moved;
    MATH_SubVector(&moved, &current->T, &b->st_PreviousAttach.T);
    // A move of more than 1 unit in a frame counts as a jump: the body goes along whole, and the
    // zero move gives no lag and no speed.
    if (MATH_f_SqrNormVector(&moved) > 1.0f) {
        b->st_PreviousAttach = *current;
        MATH_SubVector(&moved, &current->T, &b->st_PreviousAttach.T);
    }
    MATH_tdst_Matrix_ m = *current;
    MATH_MatrixBlend(&m, &b->st_PreviousAttach, current, b->f_InertiaBlend, 1);
    const float t = b->f_InertiaBlend < 0.0f ? 0.0f : (b->f_InertiaBlend > 1.0f ? 1.0f : b->f_InertiaBlend);
    // The translation is blended apart from the rest, with the share held to 0..1. A share of 0
    // stays at the previous place, and 1 goes to the current one.
    MATH_tdst_Vector_ at;
    MATH_SubVector(&at, &current->T, &b->st_PreviousAttach.T);
    MATH_AddScaleVector(&at, &b->st_PreviousAttach.T, &at, t);
    MATH_SetTranslation(&m, &at);
    float limit = b->f_InertiaLimit;
    if (b->f_InertiaSpeed > 0.0f) {
        const float frame = MDF_f_ClockDT();
        // A frame time of zero falls back to 1/30 s, so the division holds.
        float speed = MATH_f_NormVector(&moved) / (frame != 0.0f ? frame : 1.0f / 30.0f);
        speed = std::clamp(speed, 0.0f, b->f_InertiaSpeed);
        // The limit runs from f_InertiaLimit at rest to f_InertiaLimitAtSpeed at f_InertiaSpeed
        // and above. With 0.1, 0.5 and a full speed of 4, a speed of 2 gives 0.1 + 2 x 0.4 / 4 =
        // 0.3.
        const float target =
            b->f_InertiaLimit + speed * (b->f_InertiaLimitAtSpeed - b->f_InertiaLimit) / b->f_InertiaSpeed;
        // The limit eases towards its target from frame to frame; with a smoothing of 0.5 it goes
        // from 0.1 to 0.2 on the way to 0.3.
        b->f_SmoothedInertiaLimit =
            target * b->f_InertiaSmoothing + b->f_SmoothedInertiaLimit * (1.0f - b->f_InertiaSmoothing);
        limit = b->f_SmoothedInertiaLimit;
    }
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_tdst_Vector_ w;
        // Places each point as if the owner stood at the blended matrix and brings it back to the
        // owner's space, which leaves it behind. If the owner moved 0.4 without turning and the
        // share is 0.25, the point shifts by -0.3. The previous position gets the same treatment,
        // so the lag itself adds no speed.
        MATH_TransformVertex(&w, &m, v.pst_Position);
        MATH_TransformVertex(v.pst_Position, &b->st_InvOwner, &w);
        MATH_TransformVertex(&w, &m, &v.st_Previous);
        MATH_TransformVertex(&v.st_Previous, &b->st_InvOwner, &w);
        MATH_tdst_Vector_ d;
        MATH_SubVector(&d, v.pst_Position, &v.st_Previous);
        const float sq = MATH_f_SqrNormVector(&d);
        // Speed in a Verlet step is the gap between the two positions, so pulling the previous one
        // closer slows the vertex without moving it. A gap of 2 with a limit of 1 is cut by the
        // fraction (4 - 1) / 4 and leaves 0.5.
        if (sq > limit * limit) MATH_AddScaleVector(&v.st_Previous, &v.st_Previous, &d, (sq - limit * limit) / sq);
    }
    b->st_PreviousAttach = *current;
}

void AccumulateForces(MDF_SoftBody* b) {
    MATH_tdst_Vector_ g;
    // Gravity is given in world space and is turned into the owner's; st_LocalForce is in the
    // owner's space already and is added after.
    MATH_TransformVector(&g, &b->st_InvOwner, &b->st_Gravity);
    MATH_AddVector(&g, &g, &b->st_LocalForce);
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_AddVector(&v.st_Acceleration, &g, &v.st_WindForce);
        // Wind is gathered anew each frame; left in place it would pile up.
        v.st_WindForce = {0.0f, 0.0f, 0.0f};
    }
    // Runs after the forces and before Solver, because it shifts the positions that the Verlet
    // step then reads.
    Inertia(b);
}

void Solver(MDF_SoftBody* b, float h) {
    OBJ_tdst_GameObject_* o = b->pst_Simulated;
    const bool first = (b->ul_SoftFlags & MDF_C_SoftBody_Rebound) != 0;
    bool carried = false;
    MATH_tdst_Matrix_ r{};
    OBJ_tdst_Hierarchy_* hie = o != nullptr ? MDF_pst_HierarchyOf(o) : nullptr;
    // A body that is not attached is taken off its father. The father's motion then reaches it
    // only through the fixed vertices, which drag the free ones along. The initial father is
    // remembered in pst_FatherInit, so this works on each later step too.
    if ((b->ul_SoftFlags & MDF_C_SoftBody_Attached) == 0 && hie != nullptr && hie->pst_FatherInit != nullptr) {
        MATH_tdst_Matrix_ a;
        MATH_MulMatrixMatrix(&a, &hie->st_LocalMatrix, hie->pst_FatherInit->pst_GlobalMatrix);
        // `a` is where the object would stand if it still hung on its father. Multiplied by the
        // inverse owner matrix, it carries a point from that place into the owner's present space.
        MATH_MulMatrixMatrix(&r, &a, &b->st_InvOwner);
        MATH_Orthonormalize(&r);
        hie->pst_Father = nullptr;
        carried = true;
    }
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (v.pst_Position == nullptr) continue;
        if (v.ul_Flags & MDF_C_SoftVertex_Fixed) {
            if (!carried) continue;
            // For a fixed vertex st_Previous is no history but its rest point, stored on the first
            // step after a rebind. Each step starts from it again, so the transform does not build
            // up.
            if (first) v.st_Previous = *v.pst_Position;
            MATH_TransformVertex(v.pst_Position, &r, &v.st_Previous);
            continue;
        }
        // The partner came first in the array and has already written this vertex's step; a second
        // step would break the seam.
        if (v.ul_Flags & MDF_C_SoftVertex_MovedByPartner) continue;
        // The first step after a rebind starts without speed. This also covers points that Reinit
        // moved after the vertices were bound.
        if (first) v.st_Previous = *v.pst_Position;
        MATH_tdst_Vector_ next;
        // Verlet: next = 2 x position - previous + acceleration x h x h. From 1.0 to 1.1 with an
        // acceleration of -10 and h = 1/30, next is 2.2 - 1.0 - 0.0111 = 1.1889.
        MATH_ScaleVector(&next, v.pst_Position, 2.0f);
        MATH_SubVector(&next, &next, &v.st_Previous);
        MATH_AddScaleVector(&next, &next, &v.st_Acceleration, h * h);
        v.st_Previous = *v.pst_Position;
        *v.pst_Position = next;
        if ((v.ul_Flags & MDF_C_SoftVertex_Seam) && v.pst_Partner != nullptr && v.pst_Partner->pst_Position != nullptr) {
            // The partner gets the same position and history, so both sides of the seam stay one
            // point and move at one speed.
            v.pst_Partner->st_Previous = v.st_Previous;
            *v.pst_Partner->pst_Position = next;
            v.pst_Partner->ul_Flags |= MDF_C_SoftVertex_MovedByPartner;
        }
    }
    b->ul_SoftFlags &= ~MDF_C_SoftBody_Rebound;
}

// Called after a correction to close the seam again. Only the position is copied, and the
// partner's history stays.
void CopyToPartner(CSoftBodyVertex& v) {
    if ((v.ul_Flags & MDF_C_SoftVertex_Seam) && v.pst_Partner != nullptr && v.pst_Partner->pst_Position != nullptr)
        *v.pst_Partner->pst_Position = *v.pst_Position;
}

}  // namespace

void CSoftBodyVertex::Reinit() {
    // Equal positions mean no speed. An unbound vertex keeps its old history.
    if (pst_Position != nullptr) st_Previous = *pst_Position;
    st_Acceleration = {0.0f, 0.0f, 0.0f};
    st_WindForce = {0.0f, 0.0f, 0.0f};
}

MDF_SoftBody::MDF_SoftBody(OBJ_tdst_GameObject_* owner, const MDF_SoftBody* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SoftBody;
    MATH_SetIdentityMatrix(&st_InvOwner);
    MATH_SetIdentityMatrix(&st_PreviousAttach);
    if (from != nullptr) {
        // GAO_ModifierSoftBody_Duplicate: every array and setting, the seam
        // pointers rebased onto the new arrays, the step restarted.
        ul_SoftFlags = from->ul_SoftFlags;
        ul_Iterations = from->ul_Iterations;
        ul_Relaxation = from->ul_Relaxation;
        dst_Vertices = from->dst_Vertices;
        dst_Constraints = from->dst_Constraints;
        dst_Planes = from->dst_Planes;
        st_Gravity = from->st_Gravity;
        st_LocalForce = from->st_LocalForce;
        f_Smoothing = from->f_Smoothing;
        st_WindA = from->st_WindA;
        st_WindB = from->st_WindB;
        f_NoiseFreqU = from->f_NoiseFreqU;
        f_NoiseFreqV = from->f_NoiseFreqV;
        f_NoiseSpeedU = from->f_NoiseSpeedU;
        f_NoiseSpeedV = from->f_NoiseSpeedV;
        f_StaticFriction = from->f_StaticFriction;
        f_DynamicFriction = from->f_DynamicFriction;
        ul_HasSeams = from->ul_HasSeams;
        st_Seams = from->st_Seams;
        ul_PartnerCount = from->ul_PartnerCount;
        pst_Attach = from->pst_Attach;
        ul_AttachChannel = from->ul_AttachChannel;
        f_InertiaLimit = from->f_InertiaLimit;
        f_InertiaSpeed = from->f_InertiaSpeed;
        f_InertiaLimitAtSpeed = from->f_InertiaLimitAtSpeed;
        f_SmoothedInertiaLimit = from->f_SmoothedInertiaLimit;
        f_InertiaSmoothing = from->f_InertiaSmoothing;
        Rebase(this, from);
        // Only the channels are copied; the null bones make ResolveBones look each one up again
        // for this body.
        for (const CSoftBodyBoneConstraint& c : from->dst_Bones) dst_Bones.push_back({c.ul_Channel, nullptr});
    }
    pst_Simulated = owner;
    f_InertiaBlend = 0.0f;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_SoftBody::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(kSoftNotInBinary);
    const uint32_t v = r.U32();
    if (r.Failed()) return available + 1;
    if (v > MDF_C_SoftBodyMaxVersion) {
        LOG_Msg(0x1000, 2, "MDF_SoftBody: record version %u is unknown; the object is refused", v);
        return available + 1;
    }
    // Version 0 has nothing after the version word, so the modifier keeps its present settings.
    if (v == 0) return r.Offset();
    // A temporary body takes the values, so a refusal halfway through leaves this one whole.
    MDF_SoftBody n(nullptr, nullptr);
    n.ul_SoftFlags = v >= 3 ? r.U32() : 0;
    n.ul_Iterations = r.U32();
    n.ul_Relaxation = r.U32();
    // Each frame runs iterations x passes over every constraint: counts past
    // any body's need would stall the frame, so they are held at the cap.
    if (n.ul_Iterations > MDF_C_SoftBodyMaxPasses || n.ul_Relaxation > MDF_C_SoftBodyMaxPasses) {
        LOG_Msg(0x1000, 2, "MDF_SoftBody: %u iterations of %u passes held at %u each", n.ul_Iterations,
                n.ul_Relaxation, MDF_C_SoftBodyMaxPasses);
        n.ul_Iterations = std::min(n.ul_Iterations, MDF_C_SoftBodyMaxPasses);
        n.ul_Relaxation = std::min(n.ul_Relaxation, MDF_C_SoftBodyMaxPasses);
    }
    const uint32_t vertices = r.U32(), constraints = r.U32(), planes = r.U32();
    r.Vector(&n.st_Gravity);
    if (v >= 10) r.Vector(&n.st_LocalForce);
    n.f_Smoothing = r.F32();
    r.Vector(&n.st_WindA);
    r.Vector(&n.st_WindB);
    n.f_NoiseFreqU = r.F32();
    n.f_NoiseFreqV = r.F32();
    n.f_NoiseSpeedU = r.F32();
    n.f_NoiseSpeedV = r.F32();
    if (v >= 2) {
        n.f_StaticFriction = r.F32();
        n.f_DynamicFriction = r.F32();
    }
    if (v >= 5) r.Skip(24);
    uint32_t attachKey = 0, bones = 0;
    if (v >= 6) {
        n.ul_AttachChannel = r.U32();
        attachKey = r.U32();
        n.f_InertiaLimit = r.F32();
        n.f_InertiaBlend = r.F32();
    }
    if (v >= 7) bones = r.U32();
    if (v >= 8) {
        n.f_InertiaSpeed = r.F32();
        n.f_InertiaLimitAtSpeed = r.F32();
    }
    if (v >= 9) n.f_InertiaSmoothing = r.F32();
    // Smoothing starts from the limit for a body at rest.
    n.f_SmoothedInertiaLimit = n.f_InertiaLimit;
    // The counts come from the record, so they are checked against the bytes left before any array
    // is sized by them. The sum is made in 64 bits: 300 million vertices of 16 bytes are 4.8
    // thousand million, which would wrap in 32.
    if (r.Failed() || !r.NeedCount(vertices, kVertexBytes) ||
        !r.NeedCount(static_cast<uint64_t>(vertices) * kVertexBytes + static_cast<uint64_t>(constraints) * kConstraintBytes +
                         static_cast<uint64_t>(planes) * kPlaneBytes + static_cast<uint64_t>(v >= 7 ? bones : 0) * 4,
                     1))
        return available + 1;
    n.dst_Vertices.resize(vertices);
    for (CSoftBodyVertex& x : n.dst_Vertices) {
        x.ul_Flags = r.U32();
        x.ul_Bone = r.U32();
        x.f_NoiseU = r.F32();
        x.f_NoiseV = r.F32();
        // The partner index is present only for seam vertices from version 4 on, so a seam vertex
        // takes 20 bytes where others take 16.
        if (v >= 4 && (x.ul_Flags & MDF_C_SoftVertex_Seam)) {
            x.ul_PartnerIndex = r.U32();
            ++n.ul_PartnerCount;
        }
        // JoinSeams indexes the array with this number unchecked, so a number past the end has to
        // be refused here.
        if (x.ul_PartnerIndex >= vertices && (x.ul_Flags & MDF_C_SoftVertex_Seam)) {
            LOG_Msg(0x1000, 2, "MDF_SoftBody: seam partner %u names no vertex; the object is refused", x.ul_PartnerIndex);
            return available + 1;
        }
    }
    n.dst_Constraints.resize(constraints);
    for (CSoftBodyDistanceConstraint& c : n.dst_Constraints) {
        c.ul_A = r.U32();
        c.ul_B = r.U32();
        c.f_Rest = r.F32();
        // The distance passes index the vertices unchecked too. After a failed read the values
        // mean nothing, so the index test is skipped and the failure is caught after the arrays.
        if (!r.Failed() && (c.ul_A >= vertices || c.ul_B >= vertices)) {
            LOG_Msg(0x1000, 2, "MDF_SoftBody: a constraint names vertex %u of %u; the object is refused",
                    std::max(c.ul_A, c.ul_B), vertices);
            return available + 1;
        }
    }
    n.dst_Planes.resize(planes);
    for (CSoftBodyPlaneConstraint& p : n.dst_Planes) {
        r.Vector(&p.st_Normal);
        p.f_Distance = r.F32();
    }
    if (v >= 7) {
        n.dst_Bones.resize(bones);
        for (CSoftBodyBoneConstraint& b : n.dst_Bones) b.ul_Channel = r.U32();
    }
    if (r.Failed()) return available + 1;
    // The whole record is read: only now does the modifier change.
    ul_SoftFlags = n.ul_SoftFlags;
    ul_Iterations = n.ul_Iterations;
    ul_Relaxation = n.ul_Relaxation;
    dst_Vertices = std::move(n.dst_Vertices);
    dst_Constraints = std::move(n.dst_Constraints);
    dst_Planes = std::move(n.dst_Planes);
    dst_Bones = std::move(n.dst_Bones);
    st_Gravity = n.st_Gravity;
    st_LocalForce = n.st_LocalForce;
    f_Smoothing = n.f_Smoothing;
    st_WindA = n.st_WindA;
    st_WindB = n.st_WindB;
    f_NoiseFreqU = n.f_NoiseFreqU;
    f_NoiseFreqV = n.f_NoiseFreqV;
    f_NoiseSpeedU = n.f_NoiseSpeedU;
    f_NoiseSpeedV = n.f_NoiseSpeedV;
    f_StaticFriction = n.f_StaticFriction;
    f_DynamicFriction = n.f_DynamicFriction;
    ul_AttachChannel = n.ul_AttachChannel;
    f_InertiaLimit = n.f_InertiaLimit;
    f_InertiaBlend = n.f_InertiaBlend;
    f_InertiaSpeed = n.f_InertiaSpeed;
    f_InertiaLimitAtSpeed = n.f_InertiaLimitAtSpeed;
    f_InertiaSmoothing = n.f_InertiaSmoothing;
    f_SmoothedInertiaLimit = n.f_SmoothedInertiaLimit;
    ul_PartnerCount = n.ul_PartnerCount;
    // These pointers lead into the vertex array that has just been replaced. Reinit gathers the
    // seams and picks the pivot anew.
    st_Seams.clear();
    pst_Pivot = nullptr;
    // Joins after the move, so that partners point into this body's own array.
    JoinSeams(this);
    if (v >= 6) MDF_ReferObject(attachKey, &pst_Attach);
    pst_Simulated = pst_GO;
    return r.Offset();
}

bool GAO_ModifierSoftBody_UpdatePointers(MDF_SoftBody* b) {
    // Set even when binding fails below, so the next Solver step takes its history from the
    // current positions.
    b->ul_SoftFlags |= MDF_C_SoftBody_Rebound;
    OBJ_tdst_GameObject_* owner = b->pst_GO;
    if (owner == nullptr) return false;
    // A group takes precedence; the owner's gizmos serve only when there is none. With neither
    // there is nothing to bind to, and false tells Reinit to leave the seams alone.
    OBJ_tdst_Group_* group = MDF_Modifier_GetCurGroup(b);
    if (group == nullptr && !HasGizmoTable(owner)) return false;
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (group != nullptr) {
            OBJ_tdst_GameObject_* bone = OBJ_pst_GroupGetByRank(group, v.ul_Bone);
            if (bone == nullptr || bone->pst_GlobalMatrix == nullptr) {
                LOG_Msg(0x1000, 2, "CSoftBodyVertex::UpdatePointer - Invalide Bone [%08X]\n", v.ul_Bone);
                continue;
            }
            // The vertex points straight at the matrix's translation, so each write by the solver
            // moves the bone itself and no copying back is needed.
            v.pst_Position = &bone->pst_GlobalMatrix->T;
        } else {
            // A gizmo number past the table leaves the vertex unbound.
            v.pst_Position = GizmoTranslation(owner, v.ul_Bone);
        }
        v.Reinit();
    }
    return true;
}

// The order matters: bind the points, free the old pivot, gather the seams, place the gizmos, and
// only then choose the new pivot, because the choice compares the final heights. The attachment
// comes last.
void MDF_SoftBody::Reinit() {
    if (GAO_ModifierSoftBody_UpdatePointers(this)) {
        st_Seams.clear();
        if (pst_Pivot != nullptr) {
            // The pivot and its partner lost their Seam bit when they were pinned. It has to come
            // back before the loop below, or they would be missing from the seams gathered there.
            pst_Pivot->ul_Flags = MDF_C_SoftVertex_Seam;
            if (pst_Pivot->pst_Partner != nullptr) pst_Pivot->pst_Partner->ul_Flags = MDF_C_SoftVertex_Seam;
            pst_Pivot = nullptr;
        }
        for (CSoftBodyVertex& v : dst_Vertices) {
            v.Reinit();
            if (v.ul_Flags & MDF_C_SoftVertex_Seam) {
                st_Seams.push_back(&v);
                ul_HasSeams = 1;
            }
        }
    }
    f_NoiseOffsetU = f_NoiseOffsetV = 0.0f;
    f_SmoothedDT = 1.0f / 30.0f;
    PlaceGizmosOnSkeleton(pst_GO);
    if (ul_PartnerCount != 0 && !st_Seams.empty()) {
        // Sorts the seams by rising z, so the last is the highest and becomes the pivot; heights
        // of 1, 3 and 2 pick the vertex at 3. Equal heights keep vertex order, which makes the
        // choice repeatable. Unbound vertices count as 0.
        std::stable_sort(st_Seams.begin(), st_Seams.end(), [](const CSoftBodyVertex* a, const CSoftBodyVertex* b) {
            const float za = a->pst_Position != nullptr ? a->pst_Position->z : 0.0f;
            const float zb = b->pst_Position != nullptr ? b->pst_Position->z : 0.0f;
            return za < zb;
        });
        // Frees the whole seam before a single pair is pinned again, so the body hangs from one
        // point.
        for (CSoftBodyVertex* s : st_Seams) s->ul_Flags &= ~MDF_C_SoftVertex_Fixed;
        pst_Pivot = st_Seams.back();
        // Replacing all flags also takes the Seam bit off, so Solver treats both halves of the
        // pivot as plain fixed vertices and CopyToPartner passes them by.
        pst_Pivot->ul_Flags = MDF_C_SoftVertex_Fixed;
        if (pst_Pivot->pst_Partner != nullptr) pst_Pivot->pst_Partner->ul_Flags = MDF_C_SoftVertex_Fixed;
    }
    if (pst_Attach != nullptr) {
        HangOnAttach(this);
        // Makes Inertia take the present matrix as its previous one; otherwise the first frame
        // would see a false move.
        ul_ResetPrevious = 1;
        ResolveBones(this);
        OBJ_tdst_Hierarchy_* hie = pst_Simulated != nullptr ? MDF_pst_HierarchyOf(pst_Simulated) : nullptr;
        if (hie != nullptr && hie->pst_Father != nullptr) GAO_ModifierSoftBody_RegisterLink(pst_GO, hie->pst_Father);
    }
}

void MDF_SoftBody::Unapply(GRO_tdst_Struct_*) {}

void MDF_SoftBody::Apply(GRO_tdst_Struct_*) {
    // One step per call. The inverse owner matrix comes first because wind, forces, inertia and
    // solver use it; wind precedes the forces that consume it, and the constraints come last
    // because they correct the positions the solver has written.
    if (ul_Flags & MDF_C_Modifier_Paused) return;
    if (MDF_gpi_EngineRunning != nullptr && *MDF_gpi_EngineRunning == 0) return;
    if (pst_GO == nullptr || pst_GO->pst_GlobalMatrix == nullptr) return;
    if (pst_Attach != nullptr) {
        OBJ_tdst_Hierarchy_* hie = pst_Simulated != nullptr ? MDF_pst_HierarchyOf(pst_Simulated) : nullptr;
        if (hie == nullptr || hie->pst_Father == nullptr) HangOnAttach(this);
        ResolveBones(this);
    }
    const float dt = std::clamp(MDF_f_ClockDT(), MDF_C_SoftBodyMinDT, MDF_C_SoftBodyMaxDT);
    MATH_InvertMatrix(&st_InvOwner, pst_GO->pst_GlobalMatrix);
    // Smooths the frame time so that uneven frames do not jolt the body, then caps the step. With
    // f_Smoothing 0.25, a frame of 0.05 after 0.03 gives 0.0125 + 0.0225 = 0.035, and h is held at
    // 1/30.
    f_SmoothedDT = dt * f_Smoothing + f_SmoothedDT * (1.0f - f_Smoothing);
    const float h = std::min(f_SmoothedDT, 1.0f / 30.0f);
    UpdateWind(this, h);
    AccumulateForces(this);
    Solver(this, h);
    GAO_ModifierSoftBody_SatisfyConstraints(this);
    // The mark holds for a single step, so it goes before the next one.
    for (CSoftBodyVertex* s : st_Seams) s->ul_Flags &= ~MDF_C_SoftVertex_MovedByPartner;
}

// Collisions and distances disturb each other, so they take turns. The closing collision passes
// run after the last distance pass, so the frame ends with collisions having the last word, even
// when ul_Iterations is 0. The distance constraints are walked ul_Iterations x ul_Relaxation
// times: 3 and 4 make 12.
void GAO_ModifierSoftBody_SatisfyConstraints(MDF_SoftBody* b) {
    const bool objects = (b->ul_SoftFlags & MDF_C_SoftBody_NoObjects) == 0;
    for (uint32_t i = 0; i < b->ul_Iterations; ++i) {
        GAO_ModifierSoftBody_CollisionPlanes(b);
        if (objects) GAO_ModifierSoftBody_Collision(b);
        GAO_ModifierSoftBody_CollisionDress(b);
        GAO_ModifierSoftBody_Normalize(b);
    }
    if (objects) GAO_ModifierSoftBody_Collision(b);
    GAO_ModifierSoftBody_CollisionPlanes(b);
    GAO_ModifierSoftBody_CollisionDress(b);
}

void GAO_ModifierSoftBody_Normalize(MDF_SoftBody* b) {
    for (uint32_t pass = 0; pass < b->ul_Relaxation; ++pass) {
        // Each constraint reads positions that earlier ones in the same pass have already changed,
        // so the order of the array affects the result.
        for (const CSoftBodyDistanceConstraint& c : b->dst_Constraints) {
            CSoftBodyVertex& a = b->dst_Vertices[c.ul_A];
            CSoftBodyVertex& e = b->dst_Vertices[c.ul_B];
            if (a.pst_Position == nullptr || e.pst_Position == nullptr) continue;
            MATH_tdst_Vector_ d;
            MATH_SubVector(&d, e.pst_Position, a.pst_Position);
            const float len = MATH_f_NormVector(&d);
            // Two points in one place have no direction to be pushed apart along, and the division
            // below needs a length.
            if (len == 0.0f) continue;
            const bool aFree = (a.ul_Flags & MDF_C_SoftVertex_Fixed) == 0;
            const bool bFree = (e.ul_Flags & MDF_C_SoftVertex_Fixed) == 0;
            // The share of d by which the pair is too long, negative when too short. At a length
            // of 3 and a rest of 2 it is 1/3, so two free ends move 0.5 each, while a free end
            // facing a fixed one moves the full 1.
            const float k = (len - c.f_Rest) / len;
            if (aFree && bFree) {
                MATH_AddScaleVector(a.pst_Position, a.pst_Position, &d, 0.5f * k);
                MATH_AddScaleVector(e.pst_Position, e.pst_Position, &d, -0.5f * k);
            } else if (aFree) {
                MATH_AddScaleVector(a.pst_Position, a.pst_Position, &d, k);
            } else if (bFree) {
                MATH_AddScaleVector(e.pst_Position, e.pst_Position, &d, -k);
            }
            // The other side of a seam follows at once, so later constraints on it see the
            // corrected place.
            CopyToPartner(a);
            CopyToPartner(e);
        }
    }
}

// Stores a pair once, however often Reinit runs. Both objects must exist, since their flags are
// set without a test.
void GAO_ModifierSoftBody_RegisterLink(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* bone) {
    // Before the critical sections are set up there is nothing to enter. The answer is kept, so
    // that entering and leaving match.
    const bool locked = CriticalSections::IsInitialized();
    if (locked) CriticalSections::Enter(CriticalSections::BeamsAndSoftBodies);
    bool present = false;
    for (uint32_t i = 0; i < s_ulSoftBodyLinksCount && !present; ++i)
        present = s_dstSoftBodyLinks[i].owner == owner && s_dstSoftBodyLinks[i].bone == bone;
    if (!present) {
        if (s_ulSoftBodyLinksCount == s_ulSoftBodyLinksCapacity) {
            const uint32_t capacity = s_ulSoftBodyLinksCapacity + 8;
            auto* grown = static_cast<LinkPair*>(_MEM_p_Realloc(s_dstSoftBodyLinks, capacity * sizeof(LinkPair)));
            // If the memory runs out, the old table stays valid and the new pair is left out by
            // the test below.
            if (grown != nullptr) {
                s_dstSoftBodyLinks = grown;
                s_ulSoftBodyLinksCapacity = capacity;
            }
        }
        if (s_ulSoftBodyLinksCount < s_ulSoftBodyLinksCapacity) s_dstSoftBodyLinks[s_ulSoftBodyLinksCount++] = {owner, bone};
    }
    if (locked) CriticalSections::Leave(CriticalSections::BeamsAndSoftBodies);
    owner->uw_RuntimeFlags |= OBJ_C_Runtime_Linked;
    bone->uw_RuntimeFlags |= OBJ_C_Runtime_Linked;
}

uint32_t GAO_ModifierSoftBody_LinkCount() { return s_ulSoftBodyLinksCount; }

void GAO_ModifierSoftBody_ClearLinks() {
    _MEM_Free(s_dstSoftBodyLinks);
    s_dstSoftBodyLinks = nullptr;
    // The capacity must go to zero with the pointer, so that the next RegisterLink allocates again
    // before it writes.
    s_ulSoftBodyLinksCount = s_ulSoftBodyLinksCapacity = 0;
}

MDF_SoftBodyColl::MDF_SoftBodyColl(OBJ_tdst_GameObject_* owner, const MDF_SoftBodyColl* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SoftBodyColl;
    if (from != nullptr) {
        st_Radii = from->st_Radii;
        st_Offset = from->st_Offset;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_SoftBodyColl::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    // Read into locals first, so a record that ends early changes neither field.
    MATH_tdst_Vector_ radii{}, offset{};
    r.Vector(&radii);
    r.Vector(&offset);
    if (r.Failed()) return available + 1;
    st_Radii = radii;
    st_Offset = offset;
    return r.Offset();
}

void MDF_SoftBody_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_SoftBody, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_SoftBody, MDF_C_Modifier_SoftBody>);
    MDF_RegisterModifierKind(MDF_C_Modifier_SoftBodyColl, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_SoftBodyColl, MDF_C_Modifier_SoftBodyColl>);
    // The link table outlives the single bodies and is freed when the kinds are taken out.
    if (remove) GAO_ModifierSoftBody_ClearLinks();
}
