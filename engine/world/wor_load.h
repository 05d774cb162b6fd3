// World lists and world loading. A world list (".wol") names world files
// (".wow") and nested lists; loading one expands it into a set of world
// keys, loads the worlds not loaded yet through the key references, merges
// them into the super world, removes the worlds the list no longer names and
// finishes with the super world's script references and activation. The
// direct road (WOR_pst_Universe_AddWorldListDyn) runs on the caller's
// thread; the background road is the loader (loader.h).
//
// World list, 8-byte entries, count = size / 8 (loader byte order):
//   +0 u32 key of a world file or a nested list
//   +4 4 tag bytes, raw: ".wow" world, ".wol" nested list, other: ignored
// World file (fields in brackets only outside native binary data):
//   ".wow", u32 version (< 8), u32 file word (versions 6, 7), u32 capacity,
//   [u32], char name[60], u32 inaudible-sectors key, matrix (68), f32 focal,
//   u32 background colour, u32 colour valid (version 7), [u32 (version >= 4)],
//   [u32], u32 option, [36 bytes], [4 bytes], [u32], u32 grid key A,
//   u32 grid key B, u32 object-list key, u32 waypoints key, u32 text key.
// Object list: u32 object key [+ u32 outside native data] per entry.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

constexpr uint32_t WOR_C_WorldFileLastVersion = 7;
constexpr uint32_t WOR_C_SuperWorldCapacity = 4000;
constexpr uint32_t WOR_C_MergeWorldCapacity = 4096;
// A capacity read from a file is clamped to this (the table grows past it).
constexpr uint32_t WOR_C_MaxFileCapacity = 65536;
constexpr uint32_t WOR_C_NoKey = 0xFFFFFFFFu;
// The display request the direct road makes when materials were added.
constexpr uint32_t WOR_C_RequestMaterialsAdded = 35;

// Why the last world file was refused (null world), with its text.
enum WOR_tden_LoadResult_ {
    WOR_e_LoadOk = 0,
    WOR_e_LoadNoFile,
    WOR_e_LoadBadMagic,
    WOR_e_LoadBadVersion,
    WOR_e_LoadTruncated,
    WOR_e_LoadNoMemory,
};
const char* WOR_LoadResultText(WOR_tden_LoadResult_ result);
WOR_tden_LoadResult_ WOR_e_LastLoadResult();

// Expansion. The result is the list's last world key (-1 when none, 0 when
// the file is absent). A list met again while it is being expanded (a list
// including itself directly or through others) is refused with a log line.
uint32_t WOR_ExpandWorldList(uint32_t key, std::set<uint32_t>* set, int unused);
void WOR_AddWorldToSet(std::set<uint32_t>* set, uint32_t key);

// Load callbacks of the key references.
uintptr_t WOR_ul_World_LoadCallback(uint32_t key);
uintptr_t WOR_ul_GameObjectGroupCallback(uint32_t key);
// The world file read from memory (the fuzzer and the load callback).
WOR_tdst_World_* WOR_pst_World_LoadFromBuffer(const char* data, uint32_t length, uint32_t key);

WOR_tdst_World_* WOR_pst_LoadWorld(uint32_t key);
void WOR_World_JustAfterLoadObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object, int resolveScript,
                                   int attach);
// Objects not resolved yet: their script references, and their design
// blocks' files (WOR_ResolveDesignKeys).
void WOR_World_ResolveAIRef(WOR_tdst_World_* world);
// A design block's files from its key words, the third and fourth first:
// null for a key of 0, and for one that names no loaded file (a log line
// names the object and the key).
void WOR_ResolveDesignKeys(OBJ_tdst_GameObject_* object);

// Around a script's world-list load (WOR_LoadListEx), main thread. Before:
// the world's objects let go of what they hold of files the load may
// destroy (null world: nothing): a visual's two light links and a design
// block's files, kept by key until after the load; an animation's loaded
// data and its loader handle, released for good. After: each of those
// objects still in the world (a skeleton's bone too) and not deleted
// meanwhile gets what its keys name now, a light link checked for its type
// again; an object the load destroyed is skipped.
void WOR_UnlinkObjectsBeforeLoad(WOR_tdst_World_* world);
void WOR_RelinkObjectsAfterLoad(WOR_tdst_World_* world);
// Every object record's free tells the pending relink, so that an object
// made at a deleted one's address is not taken for it. Whatever thread
// deletes (the loader's, while the main thread waits for its pass).
void WOR_NoteObjectDeleted(OBJ_tdst_GameObject_* object);
// The first light of a light display table marked main (light flag
// 0x10000); null when none is.
OBJ_tdst_GameObject_* WOR_pst_FirstMainLight(TAB_tdst_PFtable_* lights);

// The super world and the merge.
WOR_tdst_World_* WOR_pst_CreateSuperWorld();
void WOR_DestroySuperWorld();
void WOR_MergeWorld(WOR_tdst_World_* super, WOR_tdst_World_* loaded, int unused, WOR_tdst_World_* mergeWorld);
void WOR_RemoveWorld(WOR_tdst_World_* super, WOR_tdst_World_* loaded, int keepQueue);

// The roads. The first argument of AddWorldListDyn is not used.
WOR_tdst_World_* WOR_pst_Universe_AddWorldListDyn(WOR_tdst_World_* unused, uint32_t listKey, char speedModeBegun,
                                                  uint32_t prefetchKey, int keepGeneratedObjects);
WOR_tdst_World_* WOR_pst_Universe_LoadWOLSync(uint32_t listKey, uint32_t count, const uint32_t* prefetchKeys,
                                              int keepGeneratedObjects, int noPrefetch);

// The loaded world of a key, or null when the key's world is not loaded.
WOR_tdst_World_* WOR_pst_LoadedWorld(uint32_t key);

// Loading globals.
extern uint32_t gul_LastWOW;
extern uint32_t WOR_gul_CurrentWolKey;
extern std::vector<uint32_t>* gp_MergedWOW;
extern std::vector<uint32_t>* gp_LoadedWOW;
extern int WOR_gb_HasAddedMaterial;
// The direct road's first load (set again by WOR_ResetLoading).
extern int WOR_gb_FirstLoad;
// Back to the start state of the loading (module start and tests).
void WOR_ResetLoading();
