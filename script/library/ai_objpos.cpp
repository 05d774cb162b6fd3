// The script position, orientation and hierarchy functions (ai_objpos.h).
// Main thread.
#include "script/library/ai_objpos.h"

#include "engine/anim/ani.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/dynload.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_runtime.h"

namespace {

constexpr uint32_t kDynMovedDirectly = 0x00800000u;
constexpr int kFlashAll = 3;

// A missing hook counts as no event running, so moves and angles are then applied in full.
bool EventsRunning() {
    return AI_g_EngineHooks.pfn_IsEventRunning != nullptr && AI_g_EngineHooks.pfn_IsEventRunning();
}

bool InHierarchy(const OBJ_tdst_GameObject_* o) { return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0; }
bool HasFlash(const OBJ_tdst_GameObject_* o) { return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) != 0; }

// Only objects with a physics body are marked; for the others, or without the physics service,
// this quietly does nothing, so callers need no test of their own.
void MarkMovedDirectly(OBJ_tdst_GameObject_* o) {
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) == 0 || o->pst_Base == nullptr ||
        o->pst_Base->pst_Dyna == nullptr || OBJ_g_Services.DYN_SetFlags == nullptr) {
        return;
    }
    OBJ_g_Services.DYN_SetFlags(o->pst_Base->pst_Dyna, kDynMovedDirectly, kDynMovedDirectly);
}

void UpdateFlash(OBJ_tdst_GameObject_* o) {
    if (HasFlash(o) && OBJ_g_Services.ANI_UpdateFlash != nullptr) OBJ_g_Services.ANI_UpdateFlash(o, kFlashAll);
}

// Around a change of a child's global matrix: the global matrix is first
// refreshed from the local one, and afterwards the local matrix follows the
// new global one, with its translation kept when asked.
class HierarchyBracket {
public:
    HierarchyBracket(OBJ_tdst_GameObject_* o, bool keepTranslation) : m_o(o), m_keep(keepTranslation) {
        // For an object outside a hierarchy, or without a local matrix, the bracket stays inactive
        // and its destructor does nothing. The change then applies to the global matrix alone.
        if (!InHierarchy(o) || OBJ_pst_GetLocalMatrix(o) == nullptr) return;
        m_active = true;
        m_translation = OBJ_pst_GetLocalMatrix(o)->T;
        // The change must start from a current global matrix; with a stale one, the destructor
        // would carry old values back into the local matrix.
        OBJ_ComputeGlobalWithLocal(o, o->pst_GlobalMatrix, true);
    }
    ~HierarchyBracket() {
        if (!m_active) return;
        OBJ_ComputeLocalWhenHie(m_o);
        // Recomputing the local matrix overwrites its translation too, so the saved one goes back
        // last.
        if (m_keep) OBJ_pst_GetLocalMatrix(m_o)->T = m_translation;
    }
    // A copy would run the closing step a second time, so copying is ruled out.
    HierarchyBracket(const HierarchyBracket&) = delete;
    HierarchyBracket& operator=(const HierarchyBracket&) = delete;

private:
    OBJ_tdst_GameObject_* m_o;
    bool m_keep;
    bool m_active = false;
    MATH_tdst_Vector_ m_translation{};
};

// A change of a child's global matrix made on its matrix fresh from the
// whole hierarchy, its local matrix following.
template <class Change>
void ChangeGlobal(OBJ_tdst_GameObject_* o, Change change) {
    // Unlike the bracket, this does not put the local translation back, which is what a change of
    // position needs: the child's offset from its father has to follow. The answer is kept in a
    // variable so that both halves agree even if the change touches the flags.
    const bool child = InHierarchy(o);
    if (child) OBJ_ComputeGlobalWhenHie(o);
    change(o);
    if (child) OBJ_ComputeLocalWhenHie(o);
}

using RotateAround = void (*)(MATH_tdst_Matrix_*, float);
// Indexed 0, 1, 2 for X, Y, Z, in the same order as the angles array in Rotate; the two must stay
// in step.
constexpr RotateAround kLocalAxes[3] = {&MATH_RotateMatrix_AroundLocalXAxis, &MATH_RotateMatrix_AroundLocalYAxis,
                                        &MATH_RotateMatrix_AroundLocalZAxis};
constexpr RotateAround kGlobalAxes[3] = {&MATH_RotateMatrix_AroundGlobalXAxis, &MATH_RotateMatrix_AroundGlobalYAxis,
                                         &MATH_RotateMatrix_AroundGlobalZAxis};

// Angles already scaled by the event ratio. Local turns keep a child's
// local translation (it turns in place relative to its father).
void Rotate(OBJ_tdst_GameObject_* o, const float angles[3], bool local) {
    // The bracket has to live until the end of the function: its destructor writes the turned
    // global matrix back to the local one after the loop.
    HierarchyBracket bracket(o, local);
    const RotateAround* axes = local ? kLocalAxes : kGlobalAxes;
    for (int axis = 0; axis < 3; ++axis) {
        if (angles[axis] == 0.0f) continue;
        // The turns are applied one after another, X, Y, then Z, each on the result of the one
        // before. Changing the order changes the final orientation when more than one angle is
        // non-zero.
        axes[axis](o->pst_GlobalMatrix, angles[axis]);
        if (HasFlash(o)) {
            // The flash matrix receives the same turn directly, so it stays in line with the
            // object without a separate update.
            if (MATH_tdst_Matrix_* flash = OBJ_pst_GetFlashMatrix(o)) axes[axis](flash, angles[axis]);
        }
    }
}

void RotateThree(OBJ_tdst_GameObject_* o, const MATH_tdst_Vector_* v, bool local) {
    // The angles are copied, so the script's vector keeps its values even when the event ratio
    // scales them.
    float angles[3] = {v->x, v->y, v->z};
    if (EventsRunning()) {
        const float ratio = EVE_f_GetCurrentRatio();
        for (float& a : angles) a *= ratio;
    }
    Rotate(o, angles, local);
}

void RotateOne(OBJ_tdst_GameObject_* o, int axis, float angle, bool local) {
    if (angle == 0.0f) return;
    // In an event, only the share for the current step is applied: an angle of 2.0 at a ratio of
    // 0.25 turns by 0.5.
    if (EventsRunning()) angle *= EVE_f_GetCurrentRatio();
    float angles[3] = {0.0f, 0.0f, 0.0f};
    angles[axis] = angle;
    Rotate(o, angles, local);
}

// Scales the caller's vector in place. At a ratio of 0.25, a move of (4, 0, 0) is left as (1, 0,
// 0), and passing it on again would scale it again, so a script must refill it for each call.
void ScaleByEventRatio(MATH_tdst_Vector_* v) {
    if (EventsRunning()) MATH_ScaleVector(v, v, EVE_f_GetCurrentRatio());
}

// Getters read a child's global matrix fresh from its local one.
void RefreshFromLocal(OBJ_tdst_GameObject_* o) {
    if (InHierarchy(o) && OBJ_pst_GetLocalMatrix(o) != nullptr) {
        OBJ_ComputeGlobalWithLocal(o, o->pst_GlobalMatrix, true);
    }
}

// The bone's matrix composed up to its skeleton's reference object; false
// when the bone has no reference (no skeleton answers for it), and the
// bone is then read as any other object.
bool BoneMatrix(OBJ_tdst_GameObject_* bone, MATH_tdst_Matrix_* out) {
    OBJ_tdst_GameObject_* reference =
        OBJ_g_Services.ANI_pst_GetReference != nullptr ? OBJ_g_Services.ANI_pst_GetReference(bone) : nullptr;
    if (reference == nullptr) return false;
    MATH_tdst_Matrix_ accumulated;
    MATH_SetIdentityMatrix(&accumulated);
    OBJ_tdst_GameObject_* current = bone;
    // A chain that never reaches the reference (or loops) stops at its top
    // instead of running on.
    for (int depth = 0; current != nullptr && current != reference && depth < 256; ++depth) {
        MATH_tdst_Matrix_* local = OBJ_pst_GetLocalMatrix(current);
        if (local == nullptr) break;
        MATH_tdst_Matrix_ product;
        // The walk goes from the bone towards its ancestors, each local matrix being multiplied on
        // after those below it. For a bone whose father hangs from the reference, the product is
        // bone, then father. It goes to a separate matrix so that the inputs are not overwritten
        // while being read.
        MATH_MulMatrixMatrixForScaledAnim(&product, &accumulated, local);
        accumulated = product;
        current = OBJ_pst_GetFather(current);
    }
    // The loop stops at the reference without using its local matrix; its global matrix places the
    // whole chain in the world instead.
    MATH_MulMatrixMatrixForScaledAnim(out, &accumulated, reference->pst_GlobalMatrix);
    return true;
}

}  // namespace

// Changes only the global matrix, without the local matrix step that OBJ_SetPosition makes for a
// child. The move vector is scaled in place during an event.
void AI_EvalFunc_OBJMove_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* move) {
    ScaleByEventRatio(move);
    MATH_AddVector(&object->pst_GlobalMatrix->T, &object->pst_GlobalMatrix->T, move);
    MarkMovedDirectly(object);
}

void AI_EvalFunc_OBJMoveLocal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* move) {
    ScaleByEventRatio(move);
    MATH_tdst_Matrix_* m = object->pst_GlobalMatrix;
    MATH_tdst_Vector_ local;
    // The position is taken into the object's own axes, moved there and brought back, so the move
    // follows the object's orientation. If its X axis points along world Y, a move of (1, 0, 0)
    // raises the world Y by 1, for an unscaled object.
    MATH_VectorGlobalToLocal(&local, m, &m->T);
    MATH_AddVector(&local, &local, move);
    MATH_VectorLocalToGlobal(&m->T, m, &local);
    MarkMovedDirectly(object);
}

void AI_EvalFunc_OBJRotateLocal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* angles) {
    RotateThree(object, angles, true);
}
void AI_EvalFunc_OBJRotateLocalX_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 0, angle, true); }
void AI_EvalFunc_OBJRotateLocalY_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 1, angle, true); }
void AI_EvalFunc_OBJRotateLocalZ_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 2, angle, true); }
void AI_EvalFunc_OBJRotateGlobal_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* angles) {
    RotateThree(object, angles, false);
}
void AI_EvalFunc_OBJRotateGlobalX_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 0, angle, false); }
void AI_EvalFunc_OBJRotateGlobalY_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 1, angle, false); }
void AI_EvalFunc_OBJRotateGlobalZ_C(OBJ_tdst_GameObject_* object, float angle) { RotateOne(object, 2, angle, false); }

void AI_EvalFunc_OBJGetPos_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    MATH_tdst_Matrix_ m;
    // A bone's position is composed from its chain of local matrices. If no skeleton answers, m is
    // not filled in and the ordinary path below is taken.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) && BoneMatrix(object, &m)) {
        *out = m.T;
        return;
    }
    OBJ_ComputeGlobalWhenHie(object);
    *out = object->pst_GlobalMatrix->T;
}

void OBJ_SetPosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* position) {
    // Moving the first main actor this way drops the current loading portal, and this happens
    // before the position changes.
    if (object == AI_gpst_MainActors[0]) DynamicLoading::Manager::ResetCurrentPortal();
    ChangeGlobal(object, [position](OBJ_tdst_GameObject_* o) { OBJ_SetAbsolutePosition(o, position); });
    // While an event is running, the flash matrix is left as it is; the other setters here update
    // it in either case.
    if (!EventsRunning()) UpdateFlash(object);
    MarkMovedDirectly(object);
}

void AI_EvalFunc_OBJSetPos_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position) {
    OBJ_SetPosition(object, position);
}

void AI_EvalFunc_OBJ_RejoinAndOrient_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* target) {
    if (target == nullptr) return;
    // The target's global matrix may lag behind its fathers, so it is refreshed before being
    // copied.
    if (InHierarchy(target)) OBJ_ComputeGlobalWhenHie(target);
    // The orientation and the translation are copied separately, and nothing else of the target's
    // matrix is taken over. A child's local matrix is then derived from the result, so the object
    // stays at the target under its own father.
    MATH_Copy33Matrix(object->pst_GlobalMatrix, target->pst_GlobalMatrix);
    object->pst_GlobalMatrix->T = target->pst_GlobalMatrix->T;
    if (InHierarchy(object)) OBJ_ComputeLocalWhenHie(object);
    UpdateFlash(object);
    MarkMovedDirectly(object);
}

void AI_EvalFunc_OBJ_SightSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* sight) {
    {
        // The inner block ends the bracket before the flash update, so the local matrix is already
        // settled by then. The general sight and banking setters rely on the same block; in all
        // three a child turns without shifting relative to its father.
        HierarchyBracket bracket(object, true);
        OBJ_SightSet(object, sight);
    }
    UpdateFlash(object);
}

void AI_EvalFunc_OBJ_SightGeneralSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* sight,
                                       MATH_tdst_Vector_* reference) {
    {
        HierarchyBracket bracket(object, true);
        OBJ_SightGeneralSet(object, sight, reference);
    }
    UpdateFlash(object);
}

void AI_EvalFunc_OBJ_BankingSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* banking) {
    {
        HierarchyBracket bracket(object, true);
        OBJ_BankingSet(object, banking);
    }
    UpdateFlash(object);
}

void AI_EvalFunc_OBJ_OrientTo_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* target) {
    if (target == nullptr) return;
    {
        // The global matrix is refreshed from the whole hierarchy here.
        const bool child = InHierarchy(object) && OBJ_pst_GetLocalMatrix(object) != nullptr;
        // The translation is saved before anything is recomputed and put back at the end, so the
        // child only turns. This is the bracket's work done by hand, because the refresh differs.
        const MATH_tdst_Vector_ translation = child ? OBJ_pst_GetLocalMatrix(object)->T : MATH_tdst_Vector_{};
        if (child) OBJ_ComputeGlobalWhenHie(object);
        MATH_tdst_Vector_ sight;
        // The direction runs from the object to the target: from (1, 1, 0) to (4, 1, 0) it is (3,
        // 0, 0). World Z serves as the up reference.
        MATH_SubVector(&sight, OBJ_pst_GetAbsolutePosition(target), OBJ_pst_GetAbsolutePosition(object));
        const MATH_tdst_Vector_ up = {0.0f, 0.0f, 1.0f};
        OBJ_SightGeneralSet(object, &sight, &up);
        if (child) {
            OBJ_ComputeLocalWhenHie(object);
            OBJ_pst_GetLocalMatrix(object)->T = translation;
        }
    }
    UpdateFlash(object);
}

void AI_EvalFunc_OBJ_SightGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    MATH_tdst_Matrix_ m;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) && BoneMatrix(object, &m)) {
        // The sight is the matrix's J axis reversed, so a J of (0, 1, 0) gives (0, -1, 0).
        MATH_InitVector(out, -m.Jx, -m.Jy, -m.Jz);
        return;
    }
    RefreshFromLocal(object);
    OBJ_SightGet(object, out);
}

void AI_EvalFunc_OBJ_BankingGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    RefreshFromLocal(object);
    OBJ_BankingGet(object, out);
}

void AI_EvalFunc_OBJ_HorizonGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    RefreshFromLocal(object);
    OBJ_HorizonGet(object, out);
}

void AI_EvalFunc_OBJ_ZoomSet_C(OBJ_tdst_GameObject_* object, float zoom) {
    // Goes through ChangeGlobal, so a child's local matrix is derived again in full, its
    // translation included.
    ChangeGlobal(object, [zoom](OBJ_tdst_GameObject_* o) { OBJ_ZoomSet(o, zoom); });
}

void AI_EvalFunc_OBJ_ScaleSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* scale) { OBJ_ScaleSet(object, scale); }

OBJ_tdst_GameObject_* AI_EvalFunc_OBJ_HierarchyGet_C(OBJ_tdst_GameObject_* object) {
    return InHierarchy(object) ? OBJ_pst_GetFather(object) : nullptr;
}

void AI_EvalFunc_OBJ_HierarchySet_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* father) {
    (void)OBJ_HierarchySet(object, father);
}

void AI_EvalFunc_OBJ_HierarchyReset_C(OBJ_tdst_GameObject_* object) { OBJ_HierarchyReset(object); }

OBJ_tdst_GameObject_* AI_EvalFunc_OBJ_HierarchySetFather_C(OBJ_tdst_GameObject_* object,
                                                            OBJ_tdst_GameObject_* father) {
    // Only the father of an existing hierarchy can be swapped; this never creates one. Null is
    // returned for a refusal and also when the previous father was null, so it does not prove that
    // nothing changed.
    if (father == object || !InHierarchy(object) || object->pst_Base == nullptr ||
        object->pst_Base->pst_Hierarchy == nullptr) {
        return nullptr;
    }
    OBJ_tdst_Hierarchy_* hie = object->pst_Base->pst_Hierarchy;
    OBJ_tdst_GameObject_* previous = hie->pst_Father;
    hie->pst_Father = father;
    // The global matrix is left as it was and the local one is derived again against the new
    // father, so the object keeps its place in the world when it changes father.
    OBJ_ComputeLocalWhenHie(object);
    return previous;
}
