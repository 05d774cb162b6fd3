// Hierarchy (fathers computed before sons each frame), gizmos and object
// groups, and the object-list and group files. The world's hierarchy table
// and its table of children of bones are changed and walked under critical
// section 1, since the background loader merges worlds into them.
#pragma once

#include <cstdint>

#include "engine/world/object/obj.h"

// A reference-counted group of objects.
struct OBJ_tdst_Group_ {
    TAB_tdst_PFtable_* pst_AllObjects;
    uint32_t ul_Flags;          // read from the group file
    int32_t l_NbUsers;          // reference count
};

// Hierarchy (obj_hie.cpp)
void OBJ_HierarchyMainCall(WOR_tdst_World_* world);
void OBJ_HierarchyPostEngine(WOR_tdst_World_* world);
OBJ_tdst_GameObject_* OBJ_HierarchySet(OBJ_tdst_GameObject_* child, OBJ_tdst_GameObject_* father);
void OBJ_HierarchyReset(OBJ_tdst_GameObject_* object);
void OBJ_ComputeGlobalWhenHie(OBJ_tdst_GameObject_* child);
void OBJ_Fast_ComputeGlobalWhenHie(OBJ_tdst_GameObject_* child);
void OBJ_ComputeGlobalWithLocal(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* out, bool withTopGlobal);
void OBJ_ComputeLocalWhenHie(OBJ_tdst_GameObject_* child);
OBJ_tdst_GameObject_* OBJ_GetFirstFatherNotBone(OBJ_tdst_GameObject_* object);

// Gizmos (obj_hie.cpp)
void OBJ_GameObject_AllocateGizmo(OBJ_tdst_GameObject_* object, uint32_t count, bool onBones);
void OBJ_Gizmo_UpdateGizmoPtr(OBJ_tdst_GameObject_* object);

// Groups and object lists (obj_group.cpp)
uintptr_t OBJ_ul_World_LoadGolCallback(uint32_t key);
uintptr_t GRP_ul_LoadGrpCallback(uint32_t key);
OBJ_tdst_Group_* GRP_pst_CreateNewGroup();
void OBJ_AddInGroup(OBJ_tdst_Group_* group, OBJ_tdst_GameObject_* object);
OBJ_tdst_GameObject_* OBJ_pst_GroupGetByRank(OBJ_tdst_Group_* group, uint32_t rank);
void GRP_DuplicateGroupObjects(WOR_tdst_World_* world, OBJ_tdst_Group_* source, OBJ_tdst_Group_* target);
void GRP_RepercuteHierarchy(OBJ_tdst_Group_* source, OBJ_tdst_Group_* target);
OBJ_tdst_GameObject_* GRP_pst_CorresGAO(OBJ_tdst_Group_* source, OBJ_tdst_Group_* target,
                                       OBJ_tdst_GameObject_* object);
void GRP_ObjDetachGroup(OBJ_tdst_GameObject_* object, int checkTime);
void OBJ_FreeGroupGrl(TAB_tdst_PFtable_* table);
void OBJ_FreeGroup(OBJ_tdst_Group_* group);

// Duplication, deletion and the delayed release of visuals (obj_dup.cpp,
// obj_delete.cpp)

constexpr uint32_t OBJ_C_DelayedFreeSize = 1024;
constexpr uint32_t OBJ_C_DelayedFreeFrames = 4;
struct OBJ_tdst_DelayedFreeVisu_ {
    GRO_tdst_Visu_* pst_Visu;
    uint32_t ul_Frame;  // display frame at which it may go
};
extern OBJ_tdst_DelayedFreeVisu_ OBJ_g_DelayedFreeVisuList[OBJ_C_DelayedFreeSize];
extern uint32_t OBJ_g_StartDelayIndex;
extern uint32_t OBJ_g_CurrentDelayIndex;
extern bool OBJ_gb_DelayedVisualFreeActive;
extern bool OBJ_g_ForceVisuFreeDelay;
extern uint32_t sgul_ExtendedDuplicationOrder;
// The display frame counter the ring compares with; the display advances it.
extern uint32_t OBJ_gul_DisplayFrameCounter;

using OBJ_Duplicate_Flags = uint32_t;
constexpr OBJ_Duplicate_Flags OBJ_C_Duplicate_OwnLight = 0x1;

// Null when the engine heap cannot hold the copy (creation logs it).
OBJ_tdst_GameObject_* OBJ_GameObject_Duplicate(WOR_tdst_World_* world, OBJ_tdst_GameObject_* source,
                                              bool attach, bool keepInitialState,
                                              const MATH_tdst_Vector_* position, int unused,
                                              const char* name, OBJ_Duplicate_Flags flags);
void OBJ_GameObject_Remove(OBJ_tdst_GameObject_* object, int flag);
void OBJ_GameObject_Delete(OBJ_tdst_GameObject_* object, int flag);
void OBJ_GameObject_AddToDelayedVisualFree(OBJ_tdst_GameObject_* object);
void OBJ_GameObject_SetDelayedVisualFreeState(bool active);
void OBJ_GameObject_DoDelayedVisualFree(bool force);
void OBJ_GameObject_FreeVisual(GRO_tdst_Visu_* visual);
// Releases the visual's particle buffers (PAG_FreeBuffers, then their
// record) and clears the slot; nothing when it holds none or is null.
void OBJ_FreeVisuParticleBuffers(GRO_tdst_Visu_* visual);
void OBJ_GameObject_DestroyAIPersonalityInfo(OBJ_tdst_GameObject_* object);
void OBJ_DestroyAISystemContext(OBJ_tdst_GameObject_* object);
// Lets the engine clock's timers read their objects' state and mark them,
// so a deleted object takes its timers with it. Called at the world
// module's start and end.
void OBJ_ConnectTimers();
void OBJ_DisconnectTimers();
// Lets the loader's handles mark the objects they hold (runtime flag
// 0x0400), so that a world's deactivation and activation drop and find
// them again. Called at the world module's start and end.
void OBJ_ConnectLoaderHandles();
void OBJ_DisconnectLoaderHandles();
// Ring and serial back to their start state (module start and tests).
void OBJ_ResetDelayedVisualFree();
