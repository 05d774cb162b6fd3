// Resolution after load, re-initialisation and the queries over collision
// data (col.h). Main thread.
#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/world/object/obj.h"

namespace {

// Either bit says that the object has a collision instance. The code tests and clears them as one
// mask, because both kinds of zone hang from the single pst_Instance record.
constexpr uint32_t kInstanceIdentities = OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE;

// The flag goes together with the map, so that later code testing the identity bits does not
// expect a map that has been freed.
void DropMap(OBJ_tdst_GameObject_* object, COL_tdst_Base_* base) {
    object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_ColMap;
    COL_FreeColMap(base);
}

// Used on the failure paths of ResolveInstance. These must all run before the set's instance count
// is raised, since nothing here lowers it.
void DropInstance(OBJ_tdst_GameObject_* object, COL_tdst_Base_* base) {
    object->ul_IdentityFlags &= ~kInstanceIdentities;
    auto* instance = static_cast<COL_tdst_Instance_*>(base->pst_Instance);
    // The record took no reference on its set yet.
    if (instance != nullptr) COL_DestroyInstance(instance);
    base->pst_Instance = nullptr;
}

void ResolveMap(OBJ_tdst_GameObject_* object, COL_tdst_Base_* base) {
    auto* map = static_cast<COL_tdst_ColMap_*>(base->pst_ColMap);
    // A map without cobs counts as no map: the object gets a newly allocated one with a single
    // triangles cob and skips the rest of the resolution.
    if (map == nullptr || map->uc_NbOfCob == 0) {
        COL_AllocColMap(object);
        COL_ColMap_AddCob(object, COL_C_Cob_Triangles, nullptr, nullptr, nullptr);
        return;
    }
    // A nonzero owner count doubles as the "already resolved" mark. Testing it first keeps a
    // shared record from having its cobs counted a second time.
    if (map->ul_Owners != 0) {
        // Another object resolved this record already.
        base->pst_ColMap = COL_pst_CopyColMap(map);
        // The copy's result has already replaced the shared pointer, so on failure the base holds
        // null and the original stays with its first owner.
        if (base->pst_ColMap == nullptr) {
            object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_ColMap;
            return;
        }
        static_cast<COL_tdst_ColMap_*>(base->pst_ColMap)->ul_Owners = 1;
        return;
    }
    // References first, so that dropping the map releases what it holds.
    bool missing = false;
    for (uint8_t i = 0; i < map->uc_NbOfCob; ++i) {
        COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if (cob == nullptr) {
            missing = true;
            // Going on after a gap lets each cob that is present get its count, which the release
            // in DropMap then balances.
            continue;
        }
        // A cob takes one reference on its material list, at its first use. Further maps using the
        // same cob raise only the cob's own count, so the test must come before the increment.
        if (cob->pst_GMatList != nullptr && cob->uw_NbOfInstances == 0) ++cob->pst_GMatList->ul_NbRef;
        ++cob->uw_NbOfInstances;
    }
    if (missing) {
        LOG_Msg(0, 2, "COL: a cob of the collision map could not be loaded; the object loses its map\n");
        DropMap(object, base);
        return;
    }
    map->ul_Owners = 1;
    for (uint8_t i = 0; i < map->uc_NbOfCob; ++i) {
        COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if (cob->uc_Type != COL_C_Cob_Triangles) continue;
        if (!LOA_IsBinaryData()) COL_ComputeProximity(cob);
        COL_OK3_Build(object, 1, 0);
    }
}

void ResolveInstance(OBJ_tdst_GameObject_* object, COL_tdst_Base_* base) {
    auto* instance = static_cast<COL_tdst_Instance_*>(base->pst_Instance);
    if (instance == nullptr || instance->pst_ColSet == nullptr) {
        object->ul_IdentityFlags &= ~kInstanceIdentities;
        return;
    }
    if (instance->ul_Owners != 0) {
        // Another object resolved this record already: this one gets a
        // record of its own.
        COL_tdst_Instance_* copy = COL_pst_CopyInstance(instance);
        if (copy == nullptr) {
            object->ul_IdentityFlags &= ~kInstanceIdentities;
            // The pointer still names the other object's record; clearing it keeps this object
            // from using or freeing what it does not own.
            base->pst_Instance = nullptr;
            return;
        }
        copy->uc_Priority = instance->uc_Priority;
        copy->uw_Crossable = instance->uw_Crossable;
        copy->uw_Flags = instance->uw_Flags;
        copy->ul_Loaded = instance->ul_Loaded;
        copy->ul_Owners = 1;
        base->pst_Instance = copy;
        if (object->pst_GlobalMatrix != nullptr) *copy->pst_OldMatrix = *object->pst_GlobalMatrix;
        return;
    }
    // The old matrix starts equal to the current one, so the object shows no movement between the
    // two right after loading.
    if (object->pst_GlobalMatrix != nullptr) *instance->pst_OldMatrix = *object->pst_GlobalMatrix;
    COL_tdst_ColSet_* set = instance->pst_ColSet;
    // When the record and its set disagree on the zone count, the loaded table is discarded and
    // rebuilt as a plain one-to-one mapping. With 3 zones in the set, the entries become 0, 1, 2,
    // and the cleared mask makes them all refer to the set.
    if (instance->uc_NbOfZDx != set->uc_NbOfZDx) {
        COL_FreeZones(instance->past_Specific, instance->uc_NbOfSpecific);
        instance->past_Specific = nullptr;
        instance->uc_NbOfSpecific = 0;
        instance->uc_NbOfZDx = instance->uc_NbOfShared = set->uc_NbOfZDx;
        _MEM_Free(instance->dpst_ZDx);
        instance->dpst_ZDx = nullptr;
        if (set->uc_NbOfZDx > 0) {
            instance->dpst_ZDx = static_cast<uintptr_t*>(
                COL_p_AllocZero(set->uc_NbOfZDx * static_cast<uint32_t>(sizeof(uintptr_t))));
            if (instance->dpst_ZDx == nullptr) {
                DropInstance(object, base);
                return;
            }
            for (uint32_t i = 0; i < set->uc_NbOfZDx; ++i) instance->dpst_ZDx[i] = i;
        }
        instance->uw_SpecificMask = 0;
    }
    // Entries arrive as indexes and are overwritten in place by zone addresses, so this loop may
    // run only once per record; the owner count ensures that. With mask 0x0004, slot 2 holding
    // index 1 becomes the address of past_Specific[1], while the other slots point into the set.
    // Slots from 16 up have no mask bit and use the set.
    for (uint32_t i = 0; i < instance->uc_NbOfZDx; ++i) {
        const uintptr_t index = instance->dpst_ZDx[i];
        const bool own = i < 16 && (instance->uw_SpecificMask & (1u << i)) != 0;
        const uint32_t limit = own ? instance->uc_NbOfSpecific : set->uc_NbOfZDx;
        if (index >= COL_C_ActivationEntries || index >= limit) {
            LOG_Msg(0, 2, "COL: a collision instance names zone %u past its side's count; the object loses it\n",
                    static_cast<uint32_t>(index));
            DropInstance(object, base);
            return;
        }
        instance->dpst_ZDx[i] =
            reinterpret_cast<uintptr_t>(own ? &instance->past_Specific[index] : &set->past_ZDx[index]);
    }
    // The set is counted only once all entries have been converted, as the failure paths above do
    // not give a reference back.
    ++set->uw_NbOfInstances;
    instance->ul_Owners = 1;
}

}  // namespace

void COL_ResolveRefs(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    // The tests below use this copy of the flags, so changes made while resolving the map do not
    // affect whether the instance is handled.
    const uint32_t identity = object->ul_IdentityFlags;
    if ((identity & (OBJ_C_IdentityFlag_ColMap | kInstanceIdentities)) == 0) return;
    COL_tdst_Base_* base = COL_pst_GetBase(object);
    if ((identity & OBJ_C_IdentityFlag_ColMap) != 0) {
        if (base == nullptr) {
            COL_AllocColMap(object);
            base = COL_pst_GetBase(object);
        }
        if (base != nullptr) ResolveMap(object, base);
    }
    if ((identity & kInstanceIdentities) != 0) {
        if (base == nullptr) {
            object->ul_IdentityFlags &= ~kInstanceIdentities;
        } else {
            ResolveInstance(object, base);
        }
    }
}

void COL_Reinit(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    COL_tdst_Base_* base = COL_pst_GetBase(object);
    if ((object->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Detection) != 0 && base != nullptr &&
        base->pst_DetectionList != nullptr) {
        static_cast<COL_tdst_DetectionList_*>(base->pst_DetectionList)->ul_Count = 0;
    }
    auto* instance = base != nullptr ? static_cast<COL_tdst_Instance_*>(base->pst_Instance) : nullptr;
    if (instance != nullptr) {
        // All sixteen activation bits are set, so zones switched off during play are on again.
        instance->uw_ActivationSet = 0xFFFF;
        instance->uw_Crossable = 0;
        if (instance->pst_OldMatrix != nullptr && object->pst_GlobalMatrix != nullptr)
            *instance->pst_OldMatrix = *object->pst_GlobalMatrix;
    } else {
        object->ul_IdentityFlags &= ~kInstanceIdentities;
    }
    auto* map = base != nullptr ? static_cast<COL_tdst_ColMap_*>(base->pst_ColMap) : nullptr;
    if (map == nullptr) {
        object->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_ColMap;
        // This early return is why the detection list and the instance are reset before the map.
        return;
    }
    map->uc_Activation = 0xFF;
    EvtObj_Reinit(map->pst_EventObject);
    if (map->uc_NbOfCob > 0 && map->dpst_Cob[0] != nullptr) EvtObj_Reinit(map->dpst_Cob[0]->pst_EventObject);
    for (uint8_t i = 0; i < map->uc_NbOfCob; ++i) {
        COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if (cob == nullptr || cob->uc_Type != COL_C_Cob_Triangles || cob->pst_TriangleCob == nullptr) continue;
        COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
        // Restores the points from their saved copy, undoing any deformation. Both arrays must
        // hold ul_NbPoints entries.
        if (t->dst_SavedPoint != nullptr && t->dst_Point != nullptr)
            std::memcpy(t->dst_Point, t->dst_SavedPoint, t->ul_NbPoints * sizeof(MATH_tdst_Vector_));
    }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

COL_tdst_GameMat_* COL_pst_GMat_Get(COL_tdst_Cob_* cob, COL_tdst_ElementIndexedTriangles_* element) {
    if (cob == nullptr || cob->pst_GMatList == nullptr) return nullptr;
    uint32_t id = 0;
    if (element != nullptr) {
        id = element->ul_MaterialId;
    } else if (cob->uc_Type >= COL_C_Zone_Box && cob->uc_Type <= COL_C_Zone_Cylinder && cob->pst_MathCob != nullptr) {
        id = cob->pst_MathCob->ul_MaterialId;
    } else {
        return nullptr;
    }
    COL_tdst_GameMatList_* list = cob->pst_GMatList;
    if (list->ul_Count == 0) return nullptr;
    int64_t found = -1;
    if (list->ul_Count <= 10) {
        // Short lists are scanned in order and need no sorting; the first match wins.
        for (uint32_t i = 0; i < list->ul_Count && found < 0; ++i) {
            if (list->dul_Ids[i] == id) found = i;
        }
    } else {
        // Unsigned halving over the ascending identifiers down to one candidate.
        uint32_t lo = 0, hi = list->ul_Count;
        // With ids 2, 4, up to 24 and 10 wanted, the range [0, 12) shrinks to [0, 6), [3, 6), [4,
        // 6) and [4, 5), leaving index 4. An absent id also ends on one candidate, hence the
        // equality test afterwards.
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (list->dul_Ids[mid] <= id) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        if (list->dul_Ids[lo] == id) found = lo;
    }
    if (found < 0) return nullptr;
    COL_tdst_GameMat_* material = &list->dst_Materials[found];
    // The lookup writes to the shared material: it keeps the low 16 bits of the id, so 0x12345 is
    // stored as 0x2345.
    material->uw_LastId = static_cast<uint16_t>(id & 0xFFFF);
    return material;
}

uint8_t COL_uc_GetCobType(OBJ_tdst_GameObject_* object, int index) {
    COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    if (map == nullptr || index < 0 || index >= map->uc_NbOfCob || map->dpst_Cob[index] == nullptr) return COL_C_Cob_None;
    return map->dpst_Cob[index]->uc_Type;
}

COL_tdst_EventObject_* COL_pst_GetEventObject(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0) return nullptr;
    COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    if (map == nullptr || map->uc_NbOfCob == 0) return nullptr;
    // With this flag set the map's own pointer is the answer even when null; there is no fallback
    // to the first cob.
    if ((map->uc_Flags & COL_C_ColMap_OwnEventObject) != 0) return map->pst_EventObject;
    return map->dpst_Cob[0] != nullptr ? map->dpst_Cob[0]->pst_EventObject : nullptr;
}

void COL_Cob_CheckData(uint32_t, COL_tdst_Cob_*) {}

bool COL_b_Instance_IsActive(const COL_tdst_Instance_* instance, uint32_t slot) {
    if (instance == nullptr || instance->pst_ColSet == nullptr || instance->pst_ColSet->pauc_AI_Indexes == nullptr)
        return false;
    // The slot is not itself the bit number: its position in the set's index table is. If entry 2
    // holds slot 5, bit 2 (mask 4) decides. The first match settles it, and an unlisted slot
    // counts as inactive.
    for (uint32_t j = 0; j < COL_C_ActivationEntries; ++j) {
        if (instance->pst_ColSet->pauc_AI_Indexes[j] == slot) return (instance->uw_ActivationSet & (1u << j)) != 0;
    }
    return false;
}
