// Object groups and object lists: their files, membership, duplication of
// a group's objects with their hierarchy, and release when the last user
// leaves. Main thread or the loader thread (loading).
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/object/obj_reader.h"

// Loads, builds, copies and frees groups, each a record that points to a table of objects. A group
// file names its list by key, and the list file names its objects by key; both are handed to the
// loader as references with a callback and the address of the pointer to fill. ReadFile gives a
// null buffer and length 0 when there is no archive, and its callers then read nothing. Objects
// count as users of a group apart from the table, and the last one to detach frees both records.
static const char* ReadFile(uint32_t key, uint32_t* length) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    *length = 0;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

uintptr_t OBJ_ul_World_LoadGolCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    auto* table = OBJ_AllocZero<TAB_tdst_PFtable_>("OBJ::Gol");
    if (table == nullptr) return 0;
    // The byte length is passed as the table's size, which is more than the entries need: 24 bytes
    // hold 3 entries of 8. The cells should not move, since their addresses are given to the
    // loader below.
    TAB_PFtable_Init(table, length, 0.1f);
    OBJ_cl_Reader r(data, data != nullptr ? length : 0);
    // An entry is a key and a second word, which binary data may leave out, hence 4 or 8 bytes.
    const uint32_t entry = OBJ_cl_Reader::Absent(LOA_eBinFlags_NotInBinary) ? 4u : 8u;
    while (r.Remaining() >= entry) {
        TAB_PFtable_AddElemWithData(table, nullptr, 0);
        TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetLastElem(table);
        const uint32_t objectKey = r.U32();
        // The value is not used, but the read keeps the reader in step with the next key.
        r.U32(LOA_eBinFlags_NotInBinary);
        _LOA_MakeFileRef(objectKey, &cell->p_Pointer, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
    }
    if (r.Remaining() != 0) LOG_Msg(0, 2, "OBJ: object list %x ends with %u stray bytes\n", key, r.Remaining());
    return reinterpret_cast<uintptr_t>(table);
}

uintptr_t GRP_ul_LoadGrpCallback(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadFile(key, &length);
    OBJ_cl_Reader r(data, data != nullptr ? length : 0);
    const uint32_t listKey = r.U32();
    const uint32_t flags = r.U32();
    r.U32(LOA_eBinFlags_NotInBinary);
    r.U32(LOA_eBinFlags_NotInBinary);
    // One check covers the four reads above. It comes before the allocation, so a short record
    // leaves nothing to free.
    if (r.Failed()) {
        LOG_Msg(0, 2, "OBJ: group %x: the record is %u bytes, too short\n", key, length);
        return 0;
    }
    auto* group = OBJ_AllocZero<OBJ_tdst_Group_>("OBJ::Group");
    if (group == nullptr) return 0;
    group->ul_Flags = flags;
    _LOA_MakeFileRef(listKey, &group->pst_AllObjects, &OBJ_ul_World_LoadGolCallback, LOA_C_ReportMissing, nullptr);
    return reinterpret_cast<uintptr_t>(group);
}

// If the list cannot be allocated, the group is still returned with a null list. OBJ_AddInGroup
// and OBJ_pst_GroupGetByRank accept that and do nothing.
OBJ_tdst_Group_* GRP_pst_CreateNewGroup() {
    auto* group = OBJ_AllocZero<OBJ_tdst_Group_>("OBJ::Group");
    if (group == nullptr) return nullptr;
    group->pst_AllObjects = OBJ_AllocZero<TAB_tdst_PFtable_>("OBJ::Gol");
    if (group->pst_AllObjects != nullptr) TAB_PFtable_Init(group->pst_AllObjects, 0, 0.1f);
    return group;
}

// Adds the object to the table only; neither its group pointer nor the number of users changes.
// The table may be resized, so addresses of its cells should not be kept across a call.
void OBJ_AddInGroup(OBJ_tdst_Group_* group, OBJ_tdst_GameObject_* object) {
    if (group == nullptr || group->pst_AllObjects == nullptr) return;
    TAB_PFtable_AddElemWithDataAndResize(group->pst_AllObjects, object, 0);
}

OBJ_tdst_GameObject_* OBJ_pst_GroupGetByRank(OBJ_tdst_Group_* group, uint32_t rank) {
    if (group == nullptr || group->pst_AllObjects == nullptr ||
        group->pst_AllObjects->p_Table == nullptr)
        return nullptr;
    TAB_tdst_PFtable_* table = group->pst_AllObjects;
    // The used cells run from p_Table up to p_NextElem, so with 3 of them rank 3 already gives
    // null. Holes count as cells and are returned as they stand.
    if (rank >= static_cast<uint32_t>(table->p_NextElem - table->p_Table)) return nullptr;
    return static_cast<OBJ_tdst_GameObject_*>(table->p_Table[rank].p_Pointer);
}

OBJ_tdst_GameObject_* GRP_pst_CorresGAO(OBJ_tdst_Group_* source, OBJ_tdst_Group_* target,
                                        OBJ_tdst_GameObject_* object) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    // The values 1 and 2 are not addresses, so they are passed on without a search.
    if (value == 1 || value == 2) return object;
    if (source == nullptr || target == nullptr || source->pst_AllObjects == nullptr) return nullptr;
    const uint32_t index = TAB_ul_PFtable_GetElemIndexWithPointer(source->pst_AllObjects, object);
    if (index == TAB_Cul_NotFound) return nullptr;
    // Relies on an object and its copy having the same index in both lists: an object at index 4
    // of the source is answered with cell 4 of the target.
    return OBJ_pst_GroupGetByRank(target, index);
}

void GRP_RepercuteHierarchy(OBJ_tdst_Group_* source, OBJ_tdst_Group_* target) {
    if (source == nullptr || target == nullptr || source->pst_AllObjects == nullptr ||
        target->pst_AllObjects == nullptr)
        return;
    TAB_tdst_PFtable_* s = source->pst_AllObjects;
    TAB_tdst_PFtable_* t = target->pst_AllObjects;
    TAB_tdst_PFelem_* a = s->p_Table;
    TAB_tdst_PFelem_* b = t->p_Table;
    // Both lists advance together, also over holes, so that the pairs keep their ranks; the walk
    // ends with the shorter list.
    for (; a != nullptr && b != nullptr && a < s->p_NextElem && b < t->p_NextElem; ++a, ++b) {
        if (TAB_b_IsAHole(a->p_Pointer) || TAB_b_IsAHole(b->p_Pointer)) continue;
        auto* original = static_cast<OBJ_tdst_GameObject_*>(a->p_Pointer);
        auto* copy = static_cast<OBJ_tdst_GameObject_*>(b->p_Pointer);
        if ((original->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 ||
            original->pst_Base == nullptr || original->pst_Base->pst_Hierarchy == nullptr ||
            original->pst_Base->pst_Hierarchy->pst_FatherInit == nullptr ||
            copy->pst_Base == nullptr || copy->pst_Base->pst_Hierarchy == nullptr) {
            continue;
        }
        OBJ_tdst_GameObject_* father =
            GRP_pst_CorresGAO(source, target, original->pst_Base->pst_Hierarchy->pst_FatherInit);
        // A father outside the source group has no counterpart and becomes null, so the copy no
        // longer hangs from the original's father.
        copy->pst_Base->pst_Hierarchy->pst_FatherInit = father;
        copy->pst_Base->pst_Hierarchy->pst_Father = father;
    }
}

// The target must be a different group: adding to it may move its table, and the loop is walking
// the source's.
void GRP_DuplicateGroupObjects(WOR_tdst_World_* world, OBJ_tdst_Group_* source, OBJ_tdst_Group_* target) {
    if (source == nullptr || target == nullptr) return;
    target->ul_Flags = source->ul_Flags;
    TAB_tdst_PFtable_* table = source->pst_AllObjects;
    if (table != nullptr && table->p_Table != nullptr) {
        for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            OBJ_tdst_GameObject_* copy =
                OBJ_GameObject_Duplicate(world, static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer),
                                         true, false, nullptr, 0, nullptr, 0xFF);
            if (copy == nullptr) continue;  // creation logged it; the group goes on without it
            // Duplication marks each copy as made at run time. Without the mark, its visual is
            // freed at once on delete unless the delay is forced.
            copy->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Generated;
            OBJ_AddInGroup(target, copy);
        }
    }
    // Done after the loop, because a father may stand later in the list than its child and has no
    // copy until then.
    GRP_RepercuteHierarchy(source, target);
}

// Frees the table but not the objects it points to. The bigfile manager forgets the address before
// the memory goes.
void OBJ_FreeGroupGrl(TAB_tdst_PFtable_* table) {
    if (table == nullptr) return;
    TAB_PFtable_Close(table);
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(table));
    _MEM_Free(table);
}

void OBJ_FreeGroup(OBJ_tdst_Group_* group) {
    if (group == nullptr) return;
    OBJ_FreeGroupGrl(group->pst_AllObjects);
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(group));
    _MEM_Free(group);
}

void GRP_ObjDetachGroup(OBJ_tdst_GameObject_* object, int checkTime) {
    if (checkTime && BIG_g_Hooks.pfn_LoaderYield != nullptr) BIG_g_Hooks.pfn_LoaderYield();
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext != nullptr && ext->pst_Group != nullptr) {
        // The count is lowered before the test: 2 becomes 1 and the group stays, 1 becomes 0 and
        // it is freed with its list.
        if (--ext->pst_Group->l_NbUsers == 0) OBJ_FreeGroup(ext->pst_Group);
        ext->pst_Group = nullptr;
    }
    // Cleared even if the object had no group pointer, so the flag never outlasts the membership.
    object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Group;
}
