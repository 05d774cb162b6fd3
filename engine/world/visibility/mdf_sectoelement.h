// The sector-element modifier (type 36): makes its game object a sector, a
// door between two sectors, an occluder or a quadtree of the visibility
// tree. Read from the object's modifier list, registered with the
// visibility manager once the world has attached the object, unregistered
// when the modifier is destroyed. Draws nothing. Main thread.
//
// File record, 32-bit words in the file's byte order; which are present
// depends on the version v and the element kind k:
//   version                        always
//   element kind                   v != 0
//   first key, second key          v == 1 or v == 2
//   element flags                  v != 0
//   spare word (ignored)           v == 2 and k == 0 (sector)
//   first key, second key          v >= 3 and k == 1 (door)
//   first depth, second depth      v >= 4 and k == 1 (door)
// Lengths: v0 4 bytes; v1 20; v2 20 (24 for a sector); v3 12 (20 for a
// door); v4 and above 12 (28 for a door).
#pragma once

#include <cstdint>

#include "engine/world/object/mdf.h"

class MDF_SectoElement : public MDF_Modifier {
public:
    enum ElementKind : uint32_t { Sector = 0, Door = 1, Occluder = 2, Quadtree = 3 };
    // Record versions.
    static constexpr uint32_t VersionEmpty = 0;      // the version word alone
    static constexpr uint32_t VersionKeysFirst = 1;  // keys before the flags, for every kind
    static constexpr uint32_t VersionSpareWord = 2;  // as 1, a sector adds a spare word
    static constexpr uint32_t VersionDoorKeys = 3;   // keys after the flags, doors only
    static constexpr uint32_t VersionDoorDepths = 4; // as 3, doors add their two depths
    static constexpr uint32_t VersionNewest = VersionDoorDepths;

    static constexpr uint32_t FlagRegistered = 0x1;
    static constexpr uint32_t NoKey = 0xFFFFFFFFu;
    static constexpr uint32_t DefaultDepth = 4;

    // source: the element being duplicated, or null when loading.
    MDF_SectoElement(OBJ_tdst_GameObject_* owner, MDF_SectoElement* source);
    ~MDF_SectoElement() override;

    void Apply(GRO_tdst_Struct_*) override {}
    // Bytes read; more than `available` when the record does not fit.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override {}

    uint32_t ul_ElementKind = Sector;
    uint32_t ul_ElementFlags = 0;
    uint32_t ul_FirstKey = NoKey;
    uint32_t ul_SecondKey = NoKey;
    uint32_t ul_FirstDepth = DefaultDepth;
    uint32_t ul_SecondDepth = DefaultDepth;
    void* pst_LightPartition = nullptr;  // LIGHT_Partition, owned
};

// Registers kind 36 with the modifier framework (and, with remove, takes it
// out again).
void MDF_SectoElement_RegisterKind(bool remove = false);
// Registers the element with the visibility manager unless it already is.
void GAO_ModifierSectorisationElement_Register(MDF_Modifier* modifier);
// The light partition under an object: the one its sector's element carries
// (an object of a hierarchy in no sector takes its father's sector, and so on
// up); null when there is none. A sector builds its partition through the
// render model on the first query. The render model's light occlusion reads it.
void* MDF_SectoElement_pv_LightPartitionOf(OBJ_tdst_GameObject_* object);
