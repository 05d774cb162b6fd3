// Allocation, freeing and duplication of collision data (col.h). Main
// thread, except the loader's records, made on the thread resolving keys.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/world/object/obj.h"

namespace {

// Run on a record just before its memory goes, while the address still belongs to that record;
// freeing first would leave the bigfile manager knowing an address the allocator may hand out
// again. Does nothing when no manager exists.
void Forget(const void* address) {
    if (address == nullptr) return;
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(address));
}

// Zero marks a kind that has no primitive block, and COL_p_CopyShape turns that into a null shape.
// A new primitive kind needs its size here, or its zones are copied without their shape.
uint32_t ShapeBytes(uint8_t kind) {
    switch (kind) {
        case COL_C_Zone_Sphere: return sizeof(COL_tdst_Sphere_);
        case COL_C_Zone_Box: return sizeof(COL_tdst_Box_);
        case COL_C_Zone_Cylinder: return sizeof(COL_tdst_Cylinder_);
        default: return 0;
    }
}

// The matrix belongs to one instance and is freed by COL_DestroyInstance. The type flag is cleared
// as well, so that lType agrees with the identity just written.
MATH_tdst_Matrix_* NewOldMatrix() {
    auto* m = static_cast<MATH_tdst_Matrix_*>(_MEM_p_Alloc(sizeof(MATH_tdst_Matrix_), "COL::OldMatrix"));
    if (m == nullptr) return nullptr;
    MATH_SetIdentityMatrix(m);
    m->lType &= ~MATH_Ci_Not33Identity;
    return m;
}

// Copies zones with their shapes; null (nothing kept) without memory.
COL_tdst_ZDx_* CopyZones(const COL_tdst_ZDx_* zones, uint32_t count) {
    // Null stands both for "no zones" and for "no memory", so a caller has to look at the source
    // to tell the two apart, as COL_pst_CopyInstance does.
    if (count == 0 || zones == nullptr) return nullptr;
    auto* copy = static_cast<COL_tdst_ZDx_*>(COL_p_AllocZero(count * static_cast<uint32_t>(sizeof(COL_tdst_ZDx_))));
    if (copy == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // The assignment also copies the source's shape pointer, which the next line must replace:
        // each zone array frees its own shapes, and a pointer left shared would be freed twice.
        copy[i] = zones[i];
        copy[i].p_Shape = zones[i].p_Shape != nullptr ? COL_p_CopyShape(zones[i].uc_Type, zones[i].p_Shape) : nullptr;
    }
    return copy;
}

}  // namespace

// Callers build on the zero fill: pointers start null and counts start at 0, so a record that is
// only partly built can already be passed to the free functions.
void* COL_p_AllocZero(uint32_t bytes) {
    void* p = _MEM_p_Alloc(bytes, "COL");
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// The shape is read without a null test once the kind has a size, so callers pass an existing
// shape. Null comes back for a kind without a block as well as without memory.
void* COL_p_CopyShape(uint8_t kind, const void* shape) {
    const uint32_t bytes = ShapeBytes(kind);
    if (bytes == 0) return nullptr;
    void* copy = _MEM_p_Alloc(bytes, "COL::Shape");
    if (copy != nullptr) std::memcpy(copy, shape, bytes);
    return copy;
}

// Frees the zones together with their shapes, so the array must own both. Instance slots pointing
// into it dangle afterwards.
void COL_FreeZones(COL_tdst_ZDx_* zones, uint32_t count) {
    if (zones == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) _MEM_Free(zones[i].p_Shape);
    _MEM_Free(zones);
}

COL_tdst_Base_* COL_pst_GetBase(OBJ_tdst_GameObject_* object) {
    return object != nullptr && object->pst_Extended != nullptr ? object->pst_Extended->pst_Col : nullptr;
}
COL_tdst_ColMap_* COL_pst_GetColMap(OBJ_tdst_GameObject_* object) {
    COL_tdst_Base_* base = COL_pst_GetBase(object);
    return base != nullptr ? static_cast<COL_tdst_ColMap_*>(base->pst_ColMap) : nullptr;
}
COL_tdst_Instance_* COL_pst_GetInstance(OBJ_tdst_GameObject_* object) {
    COL_tdst_Base_* base = COL_pst_GetBase(object);
    return base != nullptr ? static_cast<COL_tdst_Instance_*>(base->pst_Instance) : nullptr;
}

namespace {

// Finds the object's collision base, or makes an empty one on first use. createExtended governs
// only the extended part: once that exists, a missing base is allocated whatever its value. Null
// means no object, no extended part or no memory.
COL_tdst_Base_* BaseOf(OBJ_tdst_GameObject_* object, bool createExtended) {
    if (object == nullptr) return nullptr;
    if (object->pst_Extended == nullptr) {
        if (!createExtended || !OBJ_GameObject_CreateExtendedIfNot(object)) return nullptr;
        object->ul_IdentityFlags |= OBJ_C_IdentityFlag_ExtendedObject;
    }
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext->pst_Col == nullptr) ext->pst_Col = static_cast<COL_tdst_Base_*>(COL_p_AllocZero(sizeof(COL_tdst_Base_)));
    return ext->pst_Col;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

void COL_AllocDetectionList(OBJ_tdst_GameObject_* object) {
    COL_tdst_Base_* base = BaseOf(object, true);
    if (base == nullptr) return;
    // The old list goes before the new one is allocated, so the object has no list at all if an
    // allocation below fails.
    COL_FreeDetectionList(base);
    auto* list = static_cast<COL_tdst_DetectionList_*>(COL_p_AllocZero(sizeof(COL_tdst_DetectionList_)));
    if (list == nullptr) return;
    const uint32_t bytes = COL_C_DetectionListSize * static_cast<uint32_t>(sizeof(OBJ_tdst_GameObject_*));
    void* array = nullptr;
    // The second allocator is tried first when there is one, and the ordinary one serves both when
    // it is absent and when it is full. The array holds 100 pointers, 800 bytes where a pointer
    // takes 8.
    if (GetMEM2Allocator() != nullptr) array = _MEM_p_AllocAlign2(bytes, 4, "COL::Detection");
    if (array == nullptr) array = _MEM_p_Alloc(bytes, "COL::Detection");
    if (array == nullptr) {
        _MEM_Free(list);
        return;
    }
    std::memset(array, 0, bytes);
    list->dpst_Objects = static_cast<OBJ_tdst_GameObject_**>(array);
    // Attached only once the array exists, so a list found on a base has room for its 100 entries.
    base->pst_DetectionList = list;
}

// Makes an instance attached to no object. All 16 activation bits start set, while ul_Owners stays
// 0 until an object takes the record. An instance always has its old matrix: without memory for
// it, none is returned.
COL_tdst_Instance_* COL_pst_NewInstance() {
    auto* instance = static_cast<COL_tdst_Instance_*>(COL_p_AllocZero(sizeof(COL_tdst_Instance_)));
    if (instance == nullptr) return nullptr;
    instance->uw_ActivationSet = 0xFFFF;
    instance->pst_OldMatrix = NewOldMatrix();
    if (instance->pst_OldMatrix == nullptr) {
        _MEM_Free(instance);
        return nullptr;
    }
    return instance;
}

COL_tdst_Instance_* COL_AllocInstance(OBJ_tdst_GameObject_* object) {
    COL_tdst_Base_* base = BaseOf(object, true);
    if (base == nullptr) return nullptr;
    // An instance already present is returned untouched, so a repeated call neither resets its
    // state nor leaks it.
    if (base->pst_Instance != nullptr) return static_cast<COL_tdst_Instance_*>(base->pst_Instance);
    auto* instance = static_cast<COL_tdst_Instance_*>(COL_p_AllocZero(sizeof(COL_tdst_Instance_)));
    if (instance == nullptr) return nullptr;
    instance->pst_OldMatrix = NewOldMatrix();
    if (instance->pst_OldMatrix == nullptr) {
        _MEM_Free(instance);
        return nullptr;
    }
    base->pst_Instance = instance;
    return instance;
}

// The new set has a reference count of 0; whoever points an instance at it must raise
// uw_NbOfInstances, since COL_FreeInstance frees the set only when that count drops from 1 to 0.
COL_tdst_ColSet_* COL_AllocColSet() {
    auto* set = static_cast<COL_tdst_ColSet_*>(COL_p_AllocZero(sizeof(COL_tdst_ColSet_)));
    if (set == nullptr) return nullptr;
    set->pauc_AI_Indexes = static_cast<uint8_t*>(_MEM_p_Alloc(COL_C_ActivationEntries, "COL::Activation"));
    if (set->pauc_AI_Indexes == nullptr) {
        _MEM_Free(set);
        return nullptr;
    }
    // Zero is a valid zone index, so the entries must be filled with 255, the "none" value, rather
    // than left zeroed.
    std::memset(set->pauc_AI_Indexes, COL_C_NoZone, COL_C_ActivationEntries);
    return set;
}

void COL_AllocColMap(OBJ_tdst_GameObject_* object) {
    COL_tdst_Base_* base = BaseOf(object, true);
    if (base == nullptr || base->pst_ColMap != nullptr) return;
    auto* map = static_cast<COL_tdst_ColMap_*>(COL_p_AllocZero(sizeof(COL_tdst_ColMap_)));
    if (map == nullptr) return;
    // Bit i enables cob i, so 0xFF enables all eight possible cobs before any has been added, and
    // a cob added later needs no bit set for it.
    map->uc_Activation = 0xFF;
    base->pst_ColMap = map;
}

// ---------------------------------------------------------------------------
// Freeing
// ---------------------------------------------------------------------------

void COL_Free(OBJ_tdst_GameObject_* object) {
    // The three parts hang from the base and are released before it. The extended part stays with
    // the object, and clearing its pointer lets BaseOf make a fresh base later.
    COL_tdst_Base_* base = COL_pst_GetBase(object);
    if (base == nullptr) return;
    COL_FreeInstance(base);
    COL_FreeDetectionList(base);
    COL_FreeColMap(base);
    _MEM_Free(base);
    object->pst_Extended->pst_Col = nullptr;
}

// Does not look at the reference count: the caller must know that no instance still uses the set,
// because instance slots point straight into its zones.
void COL_FreeColSet(COL_tdst_ColSet_* set) {
    if (set == nullptr) return;
    Forget(set);
    COL_FreeZones(set->past_ZDx, set->uc_NbOfZDx);
    _MEM_Free(set->pauc_AI_Indexes);
    _MEM_Free(set);
}

// Frees only what the instance itself owns. The slot array goes, but the set zones its slots point
// to stay, and the set's count is not lowered. That suits records that never took a counted
// reference, such as a copy abandoned halfway; COL_FreeInstance drops the reference first.
void COL_DestroyInstance(COL_tdst_Instance_* instance) {
    if (instance == nullptr) return;
    Forget(instance);
    _MEM_Free(instance->pst_OldMatrix);
    COL_FreeZones(instance->past_Specific, instance->uc_NbOfSpecific);
    _MEM_Free(instance->dpst_ZDx);
    _MEM_Free(instance);
}

void COL_FreeLoadedInstance(COL_tdst_Instance_* instance) { COL_DestroyInstance(instance); }

void COL_FreeInstance(COL_tdst_Base_* base) {
    if (base == nullptr || base->pst_Instance == nullptr) return;
    auto* instance = static_cast<COL_tdst_Instance_*>(base->pst_Instance);
    COL_tdst_ColSet_* set = instance->pst_ColSet;
    // With a count of 2 the set drops to 1 and stays; with 1 it reaches 0 and is freed. A count
    // already at 0 is left alone, since decrementing it would wrap to 65535. The slots may dangle
    // from here on, but COL_DestroyInstance frees their array without following them.
    if (set != nullptr && set->uw_NbOfInstances > 0 && --set->uw_NbOfInstances == 0) COL_FreeColSet(set);
    COL_DestroyInstance(instance);
    base->pst_Instance = nullptr;
}

void COL_FreeDetectionList(COL_tdst_Base_* base) {
    if (base == nullptr || base->pst_DetectionList == nullptr) return;
    auto* list = static_cast<COL_tdst_DetectionList_*>(base->pst_DetectionList);
    _MEM_Free(list->dpst_Objects);
    _MEM_Free(list);
    base->pst_DetectionList = nullptr;
}

// Frees the table whatever its count says; the counting is done in COL_FreeGameMaterial.
void COL_FreeGameMatList(COL_tdst_GameMatList_* list) {
    if (list == nullptr) return;
    Forget(list);
    _MEM_Free(list->dul_Ids);
    _MEM_Free(list->dst_Materials);
    _MEM_Free(list);
}

void COL_FreeGameMaterial(COL_tdst_Cob_* cob) {
    if (cob == nullptr) return;
    COL_tdst_GameMatList_* list = cob->pst_GMatList;
    // A table with 3 cobs drops to 2 and stays; one with 1 is freed. A count of 0, a table no cob
    // was counted on, is freed too, and testing it first keeps the decrement from wrapping.
    if (list != nullptr && (list->ul_NbRef == 0 || --list->ul_NbRef == 0)) COL_FreeGameMatList(list);
    cob->pst_GMatList = nullptr;
    // The flag is cleared along with the pointer, so the cob no longer claims a material table.
    cob->uc_Flags &= static_cast<uint8_t>(~COL_C_Cob_GameMat);
}

void COL_OK3_Free(COL_tdst_OK3_* tree) {
    if (tree == nullptr) return;
    // Walks ul_NumBox and not ul_Capacity: the array may have room for more boxes than are in use.
    // The triangle lists go before the element arrays that hold their pointers, and those before
    // the boxes.
    for (uint32_t b = 0; b < tree->ul_NumBox && tree->pst_OK3_Boxes != nullptr; ++b) {
        COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
        for (uint32_t e = 0; e < box.ul_NbElements; ++e) _MEM_Free(box.pst_OK3_Element[e].puw_Triangles);
        _MEM_Free(box.pst_OK3_Element);
    }
    _MEM_Free(tree->pst_OK3_Boxes);
    _MEM_Free(tree);
}

void COL_FreeTrianglesIndexedCob(COL_tdst_Cob_* cob) {
    COL_tdst_IndexedTriangles_* t = cob != nullptr ? cob->pst_TriangleCob : nullptr;
    if (t == nullptr) return;
    // Each element owns its triangle array, so these are freed while the element array can still
    // be read.
    for (uint32_t e = 0; e < t->ul_NbElements && t->dst_Element != nullptr; ++e) _MEM_Free(t->dst_Element[e].dst_Triangle);
    _MEM_Free(t->dst_Element);
    _MEM_Free(t->dst_FaceNormal);
    _MEM_Free(t->dst_Point);
    _MEM_Free(t->dst_SavedPoint);
    // The tree goes with the record whether or not points were saved: no
    // other owner of it exists.
    COL_OK3_Free(t->pst_OK3);
    _MEM_Free(t);
    cob->pst_TriangleCob = nullptr;
}

// The cob must be of a primitive kind: pst_MathCob shares a union with the triangle geometry, and
// this call does not test uc_Type.
void COL_FreeMathematicalCob(COL_tdst_Cob_* cob) {
    if (cob == nullptr || cob->pst_MathCob == nullptr) return;
    _MEM_Free(cob->pst_MathCob->p_Shape);
    _MEM_Free(cob->pst_MathCob);
    cob->pst_MathCob = nullptr;
}

// Destroys the cob whatever its count; COL_ReleaseCob is the counted way in. The material table is
// only released, as other cobs may share it.
void COL_DestroyCob(COL_tdst_Cob_* cob) {
    if (cob == nullptr) return;
    COL_FreeEventObject(cob->pst_EventObject);
    cob->pst_EventObject = nullptr;
    COL_FreeGameMaterial(cob);
    Forget(cob);
    // The type says which union member is live, so it has to be intact until here. Kinds 1 to 3
    // hold a primitive block and 5 holds triangles; for another kind, such as 7 (none), the
    // geometry pointer is not touched.
    if (cob->uc_Type == COL_C_Cob_Triangles) {
        COL_FreeTrianglesIndexedCob(cob);
    } else if (cob->uc_Type >= COL_C_Zone_Box && cob->uc_Type <= COL_C_Zone_Cylinder) {
        COL_FreeMathematicalCob(cob);
    }
    _MEM_Free(cob);
}

void COL_ReleaseCob(COL_tdst_Cob_* cob) {
    if (cob == nullptr) return;
    // A cob used by 3 maps drops to 2 and lives on. Counts of 1 and 0 both destroy it, so a cob
    // that no map has counted yet can be released the same way.
    if (cob->uw_NbOfInstances > 1) {
        --cob->uw_NbOfInstances;
        return;
    }
    COL_DestroyCob(cob);
}

void COL_FreeColCob(COL_tdst_ColMap_* map) {
    if (map == nullptr) return;
    // The map owns the pointer array but only one reference on each cob, so cobs used by other
    // maps survive. Null entries are skipped by COL_ReleaseCob.
    for (uint8_t i = 0; i < map->uc_NbOfCob && map->dpst_Cob != nullptr; ++i) COL_ReleaseCob(map->dpst_Cob[i]);
    _MEM_Free(map->dpst_Cob);
    map->dpst_Cob = nullptr;
    // With the count and the array both cleared, the map is a valid empty one and a second call
    // finds nothing to release.
    map->uc_NbOfCob = 0;
}

void COL_FreeEventObjectColMap(COL_tdst_ColMap_* map) {
    if (map == nullptr) return;
    COL_FreeEventObject(map->pst_EventObject);
    map->pst_EventObject = nullptr;
}

void COL_FreeColMap(COL_tdst_Base_* base) {
    if (base == nullptr || base->pst_ColMap == nullptr) return;
    auto* map = static_cast<COL_tdst_ColMap_*>(base->pst_ColMap);
    // The map is forgotten while its address is still valid; its cobs and event object then go
    // before the map that points to them.
    Forget(map);
    COL_FreeColCob(map);
    COL_FreeEventObjectColMap(map);
    _MEM_Free(map);
    base->pst_ColMap = nullptr;
}

// ---------------------------------------------------------------------------
// Duplication
// ---------------------------------------------------------------------------

COL_tdst_Instance_* COL_pst_CopyInstance(const COL_tdst_Instance_* source) {
    // The copy starts with a fresh identity old matrix, not the source's, and with ul_Owners at 0,
    // which the caller sets. The set is shared, while own zones and slots are duplicated.
    COL_tdst_Instance_* copy = COL_pst_NewInstance();
    if (copy == nullptr) return nullptr;
    copy->pst_ColSet = source->pst_ColSet;
    copy->uc_NbOfZDx = source->uc_NbOfZDx;
    copy->uc_NbOfShared = source->uc_NbOfShared;
    copy->uc_NbOfSpecific = source->uc_NbOfSpecific;
    copy->uw_ActivationSet = source->uw_ActivationSet;
    copy->uw_SpecificMask = source->uw_SpecificMask;
    copy->uc_Byte1 = source->uc_Byte1;
    copy->uc_Byte2 = source->uc_Byte2;
    // Of the state flags only the frozen one carries over, so source flags of 0x2005 become
    // 0x2000.
    copy->uw_Flags = source->uw_Flags & COL_Cul_Instance_FrozenOldMatrix;
    copy->past_Specific = CopyZones(source->past_Specific, source->uc_NbOfSpecific);
    if (source->uc_NbOfZDx > 0 && source->dpst_ZDx != nullptr) {
        copy->dpst_ZDx = static_cast<uintptr_t*>(
            COL_p_AllocZero(source->uc_NbOfZDx * static_cast<uint32_t>(sizeof(uintptr_t))));
    }
    // Tells a failed allocation from a source that had nothing to copy: only an array the source
    // has and the copy lacks counts as failure. The set's count has not been raised yet, so
    // COL_DestroyInstance is the right call; COL_FreeInstance would drop a reference never taken.
    if ((source->uc_NbOfSpecific > 0 && source->past_Specific != nullptr && copy->past_Specific == nullptr) ||
        (source->uc_NbOfZDx > 0 && source->dpst_ZDx != nullptr && copy->dpst_ZDx == nullptr)) {
        COL_DestroyInstance(copy);
        return nullptr;
    }
    // Each slot is aimed at the same place in the copy's own zones or in
    // the shared set's zones.
    for (uint32_t i = 0; i < source->uc_NbOfZDx && copy->dpst_ZDx != nullptr; ++i) {
        const auto* zone = reinterpret_cast<const COL_tdst_ZDx_*>(source->dpst_ZDx[i]);
        const COL_tdst_ZDx_* own = source->past_Specific;
        // If a slot points to the source's own zone 2, zone - own is 2 and the copy's slot gets
        // its own zone 2. Left unchanged, it would dangle once the source is freed. A pointer
        // outside the range is kept, since both instances share the set.
        if (own != nullptr && zone >= own && zone < own + source->uc_NbOfSpecific) {
            copy->dpst_ZDx[i] = reinterpret_cast<uintptr_t>(copy->past_Specific + (zone - own));
        } else {
            copy->dpst_ZDx[i] = source->dpst_ZDx[i];
        }
    }
    // Taken last, after every step that can fail, so no early return has a reference to give back.
    if (copy->pst_ColSet != nullptr) ++copy->pst_ColSet->uw_NbOfInstances;
    return copy;
}

void COL_DuplicateInstance(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int) {
    COL_tdst_Instance_* from = COL_pst_GetInstance(source);
    COL_tdst_Base_* base = BaseOf(copy, true);
    if (from == nullptr || base == nullptr) return;
    // The old instance goes first, with its set reference. If both objects use one set, its count
    // goes from 2 to 1 here and back to 2 with the copy, the source's reference keeping the set
    // alive in between.
    COL_FreeInstance(base);
    auto* instance = COL_pst_CopyInstance(from);
    if (instance != nullptr) instance->ul_Owners = 1;
    // When the copy fails this stores null, and the object is left without an instance.
    base->pst_Instance = instance;
}

// Gives the new map its own pointer array over the same cobs. The source's event object is not
// carried over, and ul_Owners stays 0 for the caller to set.
COL_tdst_ColMap_* COL_pst_CopyColMap(const COL_tdst_ColMap_* from) {
    auto* map = static_cast<COL_tdst_ColMap_*>(COL_p_AllocZero(sizeof(COL_tdst_ColMap_)));
    if (map == nullptr) return nullptr;
    map->uc_Activation = from->uc_Activation;
    map->uc_Flags = from->uc_Flags;
    map->uc_Kept = from->uc_Kept;
    if (from->uc_NbOfCob > 0) {
        map->dpst_Cob = static_cast<COL_tdst_Cob_**>(COL_p_AllocZero(from->uc_NbOfCob * sizeof(COL_tdst_Cob_*)));
        if (map->dpst_Cob == nullptr) {
            _MEM_Free(map);
            return nullptr;
        }
        // Set only once the array exists, so the count never promises entries that are not there.
        map->uc_NbOfCob = from->uc_NbOfCob;
        for (uint8_t i = 0; i < from->uc_NbOfCob; ++i) {
            map->dpst_Cob[i] = from->dpst_Cob[i];
            // One reference per entry, matching the one COL_FreeColCob drops for each entry later;
            // without it, freeing either map could destroy cobs the other still uses.
            if (map->dpst_Cob[i] != nullptr) ++map->dpst_Cob[i]->uw_NbOfInstances;
        }
    }
    return map;
}

void COL_DuplicateColMap(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int) {
    COL_tdst_ColMap_* from = COL_pst_GetColMap(source);
    COL_tdst_Base_* base = BaseOf(copy, true);
    if (from == nullptr || base == nullptr) return;
    // Cobs common to both maps survive this, because the source map still holds its references on
    // them.
    COL_FreeColMap(base);
    base->pst_ColMap = COL_pst_CopyColMap(from);
    if (base->pst_ColMap != nullptr) static_cast<COL_tdst_ColMap_*>(base->pst_ColMap)->ul_Owners = 1;
}
