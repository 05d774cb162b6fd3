// Waypoint networks: waypoints are game objects (identity 0x40000) linked
// inside named networks; a world keeps the list of its networks and each
// waypoint, per network it belongs to, its links. After loading every
// link's weight becomes the distance between its two waypoints, by a
// depth-first walk of each network from its root. Loading runs on the
// loading thread inside LOA_Resolve; the walk on the main thread (the
// seen-set is a module global: one walk at a time).
#pragma once

#include <cstdint>

#include "engine/base/math/bas.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Zeroed when allocated.
struct WAY_tdst_Network_ {
    OBJ_tdst_GameObject_* pst_Root;  // the waypoint the network starts from, or null
    int32_t ul_Flags;                 // the network word
    int32_t l_Word1;                 // -1 when the network word is not negative
    int32_t l_Word2;
    // Holders of the network: the network lists whose references reached
    // it (two lists may name one network). 0 or 1: the next release frees.
    int32_t l_Users;
};

// Network word flag: set on the super world's networks when a loaded
// world's networks join them.
constexpr int32_t WAY_C_NetworkMerged = 0x4;

struct WAY_tdst_AllNetworks_ {
    WAY_tdst_Network_** ppst_AllNetworks;
    int32_t ul_Num;
    // Holders of the list: the worlds whose references reached it (two
    // worlds may name one list file). 0 or 1: the next release frees.
    int32_t l_Users;
};

struct WAY_tdst_Link_ {
    uint16_t uw_Value;               // reset from the initial value
    uint16_t uw_InitValue;
    float f_Pound;                   // the weight: distance between the two waypoints
    OBJ_tdst_GameObject_* pst_Next;  // the waypoint the link leads to
    uint8_t uc_Byte;                 // reset from the initial byte
    uint8_t uc_InitByte;
    uint16_t uw_Word;
};

struct WAY_tdst_LinkList_ {
    WAY_tdst_Network_* pst_Network;
    WAY_tdst_Link_* pst_Links;
    int32_t l_NbLinks;
};

// In a waypoint's extended part.
struct WAY_tdst_Struct_ {
    WAY_tdst_LinkList_* pst_AllLinks;
    int32_t ul_Num;
};

constexpr int32_t WAY_C_SeenCapacity = 1000;
extern BAS_tdst_barray_ WAY_gst_Seen;

// ---------------------------------------------------------------------------
// On-disc layouts (little-endian in the bigfile)
// ---------------------------------------------------------------------------
//
// Network list file: entries to the end of the file, each a network key
//   (u32) and, in ordinary data only, a text-only u32 (8-byte entries; 4 in
//   speed-mode binary data).
// Network file: root object key (u32; 0 or 0xFFFFFFFF: none), network word
//   (s32); when the word is negative: an ignored u32, then two s32 words.
// Link list file: entry count (u32); per entry: network key (u32), link
//   count (u32), then per link 9 bytes: value (u16), target object key
//   (u32), byte (u8), link word (u16).

constexpr uint32_t WAY_C_LinkFileBytes = 9;

// ---------------------------------------------------------------------------
// Module and load callbacks (way_load.cpp)
// ---------------------------------------------------------------------------

// Makes the seen-set and fills the object module's waypoint calls.
void WAY_InitModule();
void WAY_CloseModule();

// A WAY_tdst_AllNetworks_ (null when the file read gives no data).
uintptr_t WAY_ul_AllNetWorksCallback(uint32_t key);
// Post-load callback of a world's reference to its network list: one more
// holder of the list, whether the reference loaded it or found it loaded.
void WAY_AddNetworkListUser(uintptr_t address);
// A WAY_tdst_Network_ (0 when the file is cut short).
uintptr_t WAY_ul_NetWorkCallback(uint32_t key);
// A WAY_tdst_Struct_, queued by the object record (0 when the file is cut
// short or malformed: nothing is queued then).
uintptr_t WAY_ul_AllLinkListsCallback(uint32_t key);

// Frees every entry's links, the entries and the record; null ignored.
void WAY_FreeStruct(WAY_tdst_Struct_* links);
// One holder lets the list go; the last one lets each network go (a
// network another list still holds stays) and frees the record. Null
// ignored.
void WAY_RemoveAllNetworks(WAY_tdst_AllNetworks_* all);
// Current value and byte back to their initial ones; the int is not used.
void WAY_ReinitLinks(WAY_tdst_Struct_* links, int);

// ---------------------------------------------------------------------------
// Queries and weights (way_pound.cpp)
// ---------------------------------------------------------------------------

// The object's entry for the network, or null.
WAY_tdst_LinkList_* WAY_pst_SearchLinkList(OBJ_tdst_GameObject_* object, WAY_tdst_Network_* network);
void WAY_ComputePoundNetworks(WOR_tdst_World_* world);
void WAY_ComputePoundOneNetworkForObj(WAY_tdst_Network_* network, OBJ_tdst_GameObject_* stop);
void WAY_ComputePoundNetworksRec(WAY_tdst_Network_* network, OBJ_tdst_GameObject_* object,
                                 OBJ_tdst_GameObject_* stop);
