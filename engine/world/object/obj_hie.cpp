// The hierarchy: the per-frame pass that computes fathers before sons,
// local and global matrices of children, attaching and detaching, and the
// gizmo tables. The world's hierarchy tables are walked and changed under
// critical section 1.
#include "engine/base/cs.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"

// Keeps attached objects' matrices in step with their fathers and fills gizmo entries that point
// at bone matrices. A hierarchy record holds a father and a local matrix, and the child's global
// matrix is its local times the father's global. OBJ_HierarchySet stores the father and derives
// the local from where the child stands; OBJ_HierarchyMainCall then rebuilds globals from locals,
// and OBJ_HierarchyPostEngine computes the children of bones again. OBJ_ChangeIdentityFlags
// creates and frees the records, so attaching and detaching are changes of the Hierarchy flag.
static OBJ_tdst_Hierarchy_* HierarchyOf(OBJ_tdst_GameObject_* object) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 || object->pst_Base == nullptr) return nullptr;
    return object->pst_Base->pst_Hierarchy;
}

// Takes the father's stored global matrix as it stands, so the father has to be computed first.
void OBJ_Fast_ComputeGlobalWhenHie(OBJ_tdst_GameObject_* child) {
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(child);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    MATH_MulMatrixMatrixForScaledAnim(child->pst_GlobalMatrix, &hie->st_LocalMatrix, hie->pst_Father->pst_GlobalMatrix);
}

// Multiplies the locals from the object up to its topmost ancestor, using no global stored in
// between. For C under F under T the result is C local x F local, then x T global if withTopGlobal
// is set; otherwise it stays relative to T. Without a father, out is left untouched.
void OBJ_ComputeGlobalWithLocal(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* out, bool withTopGlobal) {
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(object);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    OBJ_tdst_GameObject_* current = object;
    // The limit ends the climb should the fathers form a loop.
    for (int guard = 0; guard < 1024; ++guard) {
        OBJ_tdst_Hierarchy_* h = HierarchyOf(current);
        if (h == nullptr || h->pst_Father == nullptr) break;
        MATH_tdst_Matrix_ product;
        MATH_MulMatrixMatrix(&product, &m, &h->st_LocalMatrix);
        m = product;
        current = h->pst_Father;
    }
    if (withTopGlobal) {
        MATH_tdst_Matrix_ product;
        MATH_MulMatrixMatrix(&product, &m, current->pst_GlobalMatrix);
        m = product;
    }
    *out = m;
}

void OBJ_ComputeGlobalWhenHie(OBJ_tdst_GameObject_* child) {
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(child);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    // Only the direct father is tested: a bone higher up still leads to the fast path.
    if (hie->pst_Father->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) {
        MATH_tdst_Matrix_ global;
        OBJ_ComputeGlobalWithLocal(child, &global, true);
        *child->pst_GlobalMatrix = global;
        return;
    }
    OBJ_Fast_ComputeGlobalWhenHie(child);
}

// Solves global = local x father global for the local, so the child keeps its place in the world
// under a new father. A father that is itself a child has its global rebuilt from the chain,
// whether or not this frame's pass has reached it.
void OBJ_ComputeLocalWhenHie(OBJ_tdst_GameObject_* child) {
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(child);
    if (hie == nullptr || hie->pst_Father == nullptr) return;
    OBJ_tdst_GameObject_* father = hie->pst_Father;
    MATH_tdst_Matrix_ fatherGlobal = *father->pst_GlobalMatrix;
    if (OBJ_b_IsChild(father)) OBJ_ComputeGlobalWithLocal(father, &fatherGlobal, true);
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrixForScaledAnim(&inverse, &fatherGlobal);
    MATH_MulMatrixMatrixForScaledAnim(&hie->st_LocalMatrix, child->pst_GlobalMatrix, &inverse);
    MATH_tdst_Matrix_* local = &hie->st_LocalMatrix;
    // A scale of 1.0004 is within 0.001 of one and is dropped, so the matrix counts as unscaled:
    // values at 0 and the type bit clear. A scale near zero is treated alike.
    if (local->lType & MATH_Ci_Scale) {
        const MATH_tdst_Vector_ scale = {local->Sx, local->Sy, local->Sz};
        const MATH_tdst_Vector_ one = {1.0f, 1.0f, 1.0f};
        const MATH_tdst_Vector_ zero = {0.0f, 0.0f, 0.0f};
        if (MATH_b_EqVectorWithEpsilon(&scale, &one, 0.001f) || MATH_b_EqVectorWithEpsilon(&scale, &zero, 0.001f)) {
            local->Sx = local->Sy = local->Sz = 0.0f;
            local->lType &= ~MATH_Ci_Scale;
        }
    }
    MATH_Orthonormalize(local);
}

// The search starts with the object itself, so one that is not an attached bone comes back
// unchanged. A chain that ends in a bone without a father returns that bone.
OBJ_tdst_GameObject_* OBJ_GetFirstFatherNotBone(OBJ_tdst_GameObject_* object) {
    for (int guard = 0; object != nullptr && guard < 1024; ++guard) {
        if ((object->ul_IdentityFlags & (OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_Bone)) !=
            (OBJ_C_IdentityFlag_Hierarchy | OBJ_C_IdentityFlag_Bone)) {
            break;
        }
        OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
        if (father == nullptr) break;
        object = father;
    }
    return object;
}

void OBJ_HierarchyMainCall(WOR_tdst_World_* world) {
    CriticalSections::AutoSection section(CriticalSections::ObjectTables);
    // Objects marked with this number are done for the pass; adding one at the end makes them due
    // again.
    const uint32_t frame = world->ul_HieCounter;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_Hierarchy;
    if (table->p_Table != nullptr) {
        // The loop reads the cells without a hole test, so the holes must go first.
        TAB_PFtable_RemoveHoles(table);
        TAB_tdst_PFelem_* cells = table->p_Table;
        const int64_t n = table->p_NextElem - table->p_Table;
        for (int64_t i = 0; i < n; ++i) {
            auto* object = static_cast<OBJ_tdst_GameObject_*>(cells[i].p_Pointer);
            if ((object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0 ||
                OBJ_b_HasBeenProcess(object, frame, OBJ_C_ProcessedHie)) {
                continue;
            }
            bool climbed = false;
            for (int guard = 0; guard < 1024; ++guard) {
                OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
                if (father == nullptr || OBJ_b_HasBeenProcess(father, frame, OBJ_C_ProcessedHie)) break;
                object = father;
                climbed = true;
            }
            // After a climb it was an ancestor that got computed, so the same cell is visited
            // again. With C under F under T and none done, the cell of C takes three rounds: T, F,
            // then C. Each round marks one object, which ends the repetition.
            if (climbed) --i;
            OBJ_SetProcess(object, frame, OBJ_C_ProcessedHie);
            OBJ_Fast_ComputeGlobalWhenHie(object);
        }
    }
    world->ul_HieCounter = frame + 1;
}

void OBJ_HierarchyPostEngine(WOR_tdst_World_* world) {
    CriticalSections::AutoSection section(CriticalSections::ObjectTables);
    TAB_tdst_PFtable_* table = &world->st_EOT.st_ChildrenOfBones;
    if (table->p_Table == nullptr) return;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (!TAB_b_IsAHole(e->p_Pointer)) OBJ_ComputeGlobalWhenHie(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer));
    }
}

void OBJ_HierarchyReset(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || HierarchyOf(object) == nullptr) return;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) &&
        OBJ_g_Services.ANI_RemoveHierarchyOnFlash != nullptr) {
        // Runs while the record and its father pointer still exist; the flag change below frees
        // them.
        OBJ_g_Services.ANI_RemoveHierarchyOnFlash(object);
    }
    OBJ_ChangeIdentityFlags(object, object->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Hierarchy, object->ul_IdentityFlags);
}

// Returns the former father. Null can also mean that the child was null or that no record could be
// made. When detaching, the father is read before the reset frees the record.
OBJ_tdst_GameObject_* OBJ_HierarchySet(OBJ_tdst_GameObject_* child, OBJ_tdst_GameObject_* father) {
    if (child == nullptr) return nullptr;
    if (father == nullptr) {
        OBJ_tdst_GameObject_* old = OBJ_pst_GetFather(child);
        OBJ_HierarchyReset(child);
        return old;
    }
    OBJ_ChangeIdentityFlags(child, child->ul_IdentityFlags | OBJ_C_IdentityFlag_Hierarchy, child->ul_IdentityFlags);
    OBJ_tdst_Hierarchy_* hie = HierarchyOf(child);
    if (hie == nullptr) return nullptr;
    OBJ_tdst_GameObject_* old = hie->pst_Father;
    hie->pst_Father = father;
    OBJ_ComputeLocalWhenHie(child);
    if (old != father && (child->ul_IdentityFlags & OBJ_C_IdentityFlag_FlashMatrix) &&
        OBJ_g_Services.ANI_ApplyHierarchyOnFlash != nullptr) {
        OBJ_g_Services.ANI_ApplyHierarchyOnFlash(child, old);
    }
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    // Files the child for OBJ_HierarchyPostEngine. The ancestor test needs the father stored
    // above.
    if ((child->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active) &&
        (child->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0 && world != nullptr &&
        world->st_EOT.st_ChildrenOfBones.p_Table != nullptr && EOT_b_HasBoneAncestor(child)) {
        TAB_PFtable_AddElemWithDataAndResize(&world->st_EOT.st_ChildrenOfBones, child, 0);
        WOR_NoteFiledIn(child, world);
    }
    return old;
}

void OBJ_GameObject_AllocateGizmo(OBJ_tdst_GameObject_* object, uint32_t count, bool onBones) {
    uint32_t previous = object->ul_IdentityFlags;
    // Clearing both flags here makes the change below see them as gained, not as a switch of entry
    // kind.
    if (object->pst_Base != nullptr && object->pst_Base->pst_AddMatrix != nullptr &&
        object->pst_Base->pst_AddMatrix->l_Number != 0) {
        OBJ_FreeGizmo(object->pst_Base);
        object->ul_IdentityFlags &= ~(OBJ_C_IdentityFlag_AdditionalMatrix | OBJ_C_IdentityFlag_AddMatArePointer);
    }
    const uint32_t wanted = onBones ? (OBJ_C_IdentityFlag_AdditionalMatrix | OBJ_C_IdentityFlag_AddMatArePointer)
                                    : OBJ_C_IdentityFlag_AdditionalMatrix;
    OBJ_ChangeIdentityFlags(object, (previous & ~OBJ_C_IdentityFlag_AddMatArePointer) | wanted,
                            object->ul_IdentityFlags);
    OBJ_tdst_AddMatrix_* giz = object->pst_Base != nullptr ? object->pst_Base->pst_AddMatrix : nullptr;
    if (giz == nullptr) return;
    const uint32_t size = count * static_cast<uint32_t>(onBones ? sizeof(OBJ_tdst_GizmoPtr_)
                                                                : sizeof(MATH_tdst_Matrix_));
    _MEM_Free(giz->dst_Gizmo);
    giz->dst_Gizmo = count != 0 ? OBJ_p_AllocZero(size, "OBJ::Gizmo") : nullptr;
    // The number is 0 whenever the array is null, so a loop bounded by it touches nothing.
    giz->l_Number = giz->dst_Gizmo != nullptr ? count : 0;
}

// The addresses stored here hold until ResizeMatrixBlock or a new gizmo array moves the matrices;
// after that this has to run again.
void OBJ_Gizmo_UpdateGizmoPtr(OBJ_tdst_GameObject_* object) {
    const uint32_t both = OBJ_C_IdentityFlag_AdditionalMatrix | OBJ_C_IdentityFlag_AddMatArePointer;
    if ((object->ul_IdentityFlags & both) != both || object->pst_Base == nullptr ||
        object->pst_Base->pst_AddMatrix == nullptr)
        return;
    OBJ_tdst_AddMatrix_* giz = object->pst_Base->pst_AddMatrix;
    auto* entries = static_cast<OBJ_tdst_GizmoPtr_*>(giz->dst_Gizmo);
    for (uint32_t i = 0; i < giz->l_Number && entries != nullptr; ++i) {
        OBJ_tdst_GizmoPtr_& e = entries[i];
        // Cleared first, so an entry that cannot be resolved ends as null and not as an old
        // address.
        e.pst_Matrix = nullptr;
        OBJ_tdst_GameObject_* bone = e.pst_GO;
        if (bone == nullptr) continue;
        if (e.l_MatrixId == OBJ_C_GizmoGlobalMatrix) {
            e.pst_Matrix = bone->pst_GlobalMatrix;
            continue;
        }
        // A bone with the pointer flag holds OBJ_tdst_GizmoPtr_ entries, which must not be indexed
        // as matrices.
        if ((bone->ul_IdentityFlags & both) != OBJ_C_IdentityFlag_AdditionalMatrix ||
            bone->pst_Base == nullptr)
            continue;
        OBJ_tdst_AddMatrix_* boneGiz = bone->pst_Base->pst_AddMatrix;
        if (boneGiz != nullptr && e.l_MatrixId < boneGiz->l_Number && boneGiz->dst_Gizmo != nullptr) {
            e.pst_Matrix = static_cast<MATH_tdst_Matrix_*>(boneGiz->dst_Gizmo) + e.l_MatrixId;
        }
    }
}
