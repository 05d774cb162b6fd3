// World lists and world files: expansion of a list into world keys, the
// world and object-list load callbacks, loading one world with everything it
// references, and the finishing of each loaded object. Runs on the main
// thread (direct road) or on the loader thread; table changes inside the
// loader's critical section.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/loader.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "engine/world/wor_pointer_set.h"
#include "engine/world/grid.h"
#include "engine/world/text/text.h"
#include "engine/world/way.h"
#include "platform/os/os.h"

namespace {

// Turns a world key into a filled world in stages. Resolving the key runs the world callback,
// which parses the file and requests what it names; the object list's callback then requests each
// object into a pending slot. Once all is resolved, the slots are emptied into the world's table
// and each object is finished and attached. Scripts wait for a separate pass,
// WOR_World_ResolveAIRef. The stages share the world being loaded into, the pending lists and the
// last result. Expanding a world list stands apart: it gathers keys and loads no world.
constexpr uint32_t kListEntryBytes = 8;
constexpr int64_t kYieldEveryMicroseconds = 4000;
// Reading the clock costs more than attaching an object on some hosts; it is
// read once every so many objects.
constexpr uint32_t kObjectsPerClockRead = 16;
constexpr uint32_t kLoadFlag = LOA_C_ReportMissing;
constexpr uint8_t kGridFlags = 17;
constexpr uint8_t kObjectListFlags = 5;

// Each parse resets this to ok before its checks, so it describes the latest world file only.
WOR_tden_LoadResult_ s_eLastResult = WOR_e_LoadOk;
bool s_bBoneVisualSwitch = true;

// The object-list entries of the world being loaded: the key references
// fill these slots, which never move, and the world's table receives them
// once the resolution is over (the table may grow meanwhile).
struct PendingObjects {
    WOR_tdst_World_* world;
    // Moving the structure into the vector hands over the array without relocating it, so slot
    // addresses already given to the loader stay valid when the vector grows.
    std::unique_ptr<uintptr_t[]> slots;
    // Slots in use, which can be fewer than were allocated because zero keys take none.
    uint32_t count;
};
// Created by the first object list and deleted by the flush, so it is null when nothing is
// waiting.
std::vector<PendingObjects>* s_pPending = nullptr;

bool TagIs(const char* tag, const char* what) { return std::memcmp(tag, what, 4) == 0; }

// The reader advances the cursor it is given; working on a copy leaves the caller's position
// unchanged.
uint32_t ReadWord(const char* p) {
    char* cursor = const_cast<char*>(p);
    return _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
}

// Returns null so that a failed check can record, log and leave in one statement.
WOR_tdst_World_* Refuse(WOR_tden_LoadResult_ result, uint32_t key) {
    s_eLastResult = result;
    LOG_Msg(0, 2, "WOR: world file %x: %s\n", key, WOR_LoadResultText(result));
    return nullptr;
}

// Bytes a world file of this version holds, in this data form.
uint32_t WorldFileBytes(uint32_t version, bool binary) {
    // The fixed part adds up to 176 bytes. Version 7 needs 184 in binary form and 240 as text.
    // These sums must follow the reads in WOR_pst_World_LoadFromBuffer, which checks the length
    // once and then reads without looking at it again.
    uint32_t n = 4 + 4 + 4 + 60 + 4 + 68 + 4 + 4 + 4 + 5 * 4;  // always present
    if (version == 6 || version == 7) n += 4;
    if (version == 7) n += 4;
    if (!binary) n += 4 + (version >= 4 ? 4 : 0) + 4 + 36 + 4 + 4;
    return n;
}

// Walks a list and its nested lists; `open` holds the lists being expanded.
uint32_t Expand(uint32_t key, std::set<uint32_t>* set, std::set<uint32_t>* open) {
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr) return 0;
    if (!LOA_IsBinaryData() && !manager->IsFilePresent(key)) return 0;
    BFArchive* archive = manager->GetDefaultBF();
    uint32_t length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    if (data == nullptr) return 0;
    // The key is marked open only after a successful read, so the early returns above leave
    // nothing to undo.
    open->insert(key);
    // The read buffer is reused by the nested reads: keep the entries.
    std::vector<uint32_t> nested;
    uint32_t last = WOR_C_NoKey;
    // An entry is a key followed by a four-character tag. A partial entry at the end is ignored:
    // 20 bytes hold two entries.
    for (uint32_t at = 0; at + kListEntryBytes <= length; at += kListEntryBytes) {
        const uint32_t entry = ReadWord(data + at);
        const char* tag = data + at + 4;
        if (TagIs(tag, ".wol")) {
            if (open->count(entry) != 0) {
                LOG_Msg(0, 2, "WOR: world list %x includes list %x, which is being expanded: entry refused\n", key,
                        entry);
                continue;
            }
            nested.push_back(entry);
            // A nested list cancels the world seen before it, so this value survives only for a
            // world placed after the last nested list.
            last = WOR_C_NoKey;
        } else if (TagIs(tag, ".wow")) {
            set->insert(entry);
            last = entry;
        }
    }
    uint32_t nestedLast = WOR_C_NoKey;
    for (const uint32_t list : nested) {
        if (open->count(list) != 0) {
            LOG_Msg(0, 2, "WOR: world list %x includes list %x, which is being expanded: entry refused\n", key, list);
            continue;
        }
        nestedLast = Expand(list, set, open);
        WOR_LoaderCheckUsedTime();
    }
    // Only the lists on the current path stay open. A list reached through two different parents
    // is therefore expanded twice, and the set absorbs the repeated worlds.
    open->erase(key);
    // The result is the last world in reading order. World A, list L, world B gives B; world A,
    // list L gives whatever L returned, which is 0 if L could not be read.
    return last == WOR_C_NoKey ? nestedLast : last;
}

}  // namespace

const char* WOR_LoadResultText(WOR_tden_LoadResult_ result) {
    switch (result) {
        case WOR_e_LoadOk: return "ok";
        case WOR_e_LoadNoFile: return "the file cannot be read";
        case WOR_e_LoadBadMagic: return "not a world file";
        case WOR_e_LoadBadVersion: return "a version this program does not read";
        case WOR_e_LoadTruncated: return "the file is shorter than its version's fields";
        case WOR_e_LoadNoMemory: return "no memory for the world";
    }
    return "unknown";
}

WOR_tden_LoadResult_ WOR_e_LastLoadResult() { return s_eLastResult; }

// The set of open lists starts empty for each call, and the last argument is ignored.
uint32_t WOR_ExpandWorldList(uint32_t key, std::set<uint32_t>* set, int) {
    std::set<uint32_t> open;
    return Expand(key, set, &open);
}

// A key known to the manager as a list adds the worlds recorded for it; any other key is taken to
// be a world and added as it is.
void WOR_AddWorldToSet(std::set<uint32_t>* set, uint32_t key) {
    if (key == WOR_C_NoKey) return;
    BFManager* manager = BFManager::GetInstance();
    const BIG_tdst_WOLInfo_* info = manager != nullptr ? manager->GetWOLInfo(key) : nullptr;
    if (info == nullptr) {
        set->insert(key);
        return;
    }
    for (int32_t i = 0; i < info->i_Count; ++i) set->insert(info->pul_Keys[i]);
}

// Every check comes before the world is created, so a refusal leaves nothing to release. After
// that the fields must be read in file order, since each read moves the shared cursor.
WOR_tdst_World_* WOR_pst_World_LoadFromBuffer(const char* data, uint32_t length, uint32_t key) {
    s_eLastResult = WOR_e_LoadOk;
    if (data == nullptr) return Refuse(WOR_e_LoadNoFile, key);
    // Fewer than 4 bytes cannot hold the tag and count as a wrong file; 4 to 7 bytes hold the tag
    // but not the version and count as truncated.
    if (length < 8) return Refuse(length < 4 ? WOR_e_LoadBadMagic : WOR_e_LoadTruncated, key);
    if (std::memcmp(data, ".wow", 4) != 0) return Refuse(WOR_e_LoadBadMagic, key);
    const uint32_t version = ReadWord(data + 4);
    if (version > WOR_C_WorldFileLastVersion) return Refuse(WOR_e_LoadBadVersion, key);
    if (length < WorldFileBytes(version, LOA_IsBinaryData())) return Refuse(WOR_e_LoadTruncated, key);

    WOR_tdst_World_* world = WOR_pst_World_Create();
    if (world == nullptr) return Refuse(WOR_e_LoadNoMemory, key);
    world->ul_Key = key;
    char* cursor = const_cast<char*>(data) + 8;
    const auto field = LOA_eBinFlags_Field;
    // Fields read with this flag exist only in the text form. The calls must stay even where the
    // value is dropped, or every later field of a text file would be read from the wrong place.
    const auto textOnly = LOA_eBinFlags_NotInBinary;
    if (version == 6 || version == 7) world->ul_FileWord = _LOA_ReadULong(&cursor, field);
    uint32_t capacity = _LOA_ReadULong(&cursor, field);
    if (capacity > WOR_C_MaxFileCapacity) {
        LOG_Msg(0, 2, "WOR: world file %x asks for %u objects; the table starts at %u and grows\n", key, capacity,
                WOR_C_MaxFileCapacity);
        // The count in the file is only a starting size, so capping it loses no objects and keeps
        // a damaged value from asking for a huge table.
        capacity = WOR_C_MaxFileCapacity;
    }
    WOR_World_Init(world, capacity, WOR_C_InitTablesOnly);
    (void)_LOA_ReadULong(&cursor, textOnly);
    _LOA_ReadString(&cursor, world->sz_Name, sizeof(world->sz_Name), field);
    const uint32_t inaudibleKey = _LOA_ReadULong(&cursor, field);
    // Both 0 and WOR_C_NoKey mean that the file names nothing here; the grid and waypoint keys
    // below follow the same rule.
    if (inaudibleKey != 0 && inaudibleKey != WOR_C_NoKey && WOR_g_Services.CInaudibleSectors_Callback != nullptr) {
        _LOA_MakeFileRef(inaudibleKey, &world->pst_InaudibleSectors,
                         WOR_g_Services.CInaudibleSectors_Callback, kLoadFlag, nullptr);
    }
    _LOA_ReadMatrix(&cursor, &world->st_StartMatrix, field);
    // The object list's callback receives only a key and finds its world through this global, so
    // it must be set before that list is resolved.
    WOR_gpst_WorldToLoadIn = world;
    (void)_LOA_ReadFloat(&cursor, field);
    // The view gets the default focal value; the float read from the file just before is
    // discarded.
    if (world->pst_View != nullptr) WOR_View_SetFocale(&world->pst_View[0], WOR_C_DefaultFocale);
    world->ul_BackgroundColor = _LOA_ReadULong(&cursor, field);
    if (version == 7) world->b_BackgroundColorValid = _LOA_ReadULong(&cursor, field);
    if (version >= 4) (void)_LOA_ReadULong(&cursor, textOnly);
    (void)_LOA_ReadULong(&cursor, textOnly);
    const uint32_t option = _LOA_ReadULong(&cursor, field);
    // Values above 255 are replaced by 0 rather than cut to their low byte: 300 becomes 0, not 44.
    world->ul_WorldOption = option > 255 ? 0 : option;
    _LOA_ReadCharArray(&cursor, nullptr, 36, textOnly);
    _LOA_ReadCharArray(&cursor, nullptr, 4, textOnly);
    (void)_LOA_ReadULong(&cursor, textOnly);
    const uint32_t gridA = _LOA_ReadULong(&cursor, field);
    const uint32_t gridB = _LOA_ReadULong(&cursor, field);
    const uint32_t objectList = _LOA_ReadULong(&cursor, field);
    const uint32_t waypoints = _LOA_ReadULong(&cursor, field);
    const uint32_t text = _LOA_ReadULong(&cursor, field);

    // The second grid key wins when it names something; the first is the fallback.
    const uint32_t grid = (gridB != 0 && gridB != WOR_C_NoKey) ? gridB : gridA;
    if (grid != 0 && grid != WOR_C_NoKey) {
        // Worlds that name one group share it; each counts as a holder.
        _LOA_MakeFileRef(grid, &world->pst_Grids, &GRID_ul_GridGroupCallback, kGridFlags, &GRID_AddGroupUser);
    }
    if (objectList == key) {
        // Its own bytes read as a list of object keys would name objects
        // that are not there: the world is left empty, and says so.
        LOG_Msg(0, 2, "WOR: world %x names itself as its object list; it is left without objects\n", key);
    } else {
        // No destination is given because the callback returns 0 and leaves its objects in the
        // pending lists.
        _LOA_MakeFileRef(objectList, nullptr, &WOR_ul_GameObjectGroupCallback, kObjectListFlags, nullptr);
    }
    if (waypoints != 0 && waypoints != WOR_C_NoKey) {
        _LOA_MakeFileRef(waypoints, &world->pst_AllNetworks, &WAY_ul_AllNetWorksCallback, kLoadFlag,
                         &WAY_AddNetworkListUser);
    }
    BFManager* manager = BFManager::GetInstance();
    // Only the key is kept here; WOR_pst_LoadWorld queues the text itself once the world is
    // resolved.
    world->ul_TextKey = (manager != nullptr && manager->IsFileValid(text)) ? text : WOR_C_NoKey;
    return world;
}

uintptr_t WOR_ul_World_LoadCallback(uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    // The key the loader is currently resolving takes precedence over the argument, and it is the
    // one stored in the world. A failed read passes null data on, which is reported as an
    // unreadable file.
    const uint32_t worldKey = LOA_ul_GetCurrentKey() != WOR_C_NoKey ? LOA_ul_GetCurrentKey() : key;
    return reinterpret_cast<uintptr_t>(WOR_pst_World_LoadFromBuffer(data, length, worldKey));
}

uintptr_t WOR_ul_GameObjectGroupCallback(uint32_t key) {
    WOR_tdst_World_* world = WOR_gpst_WorldToLoadIn;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    if (world == nullptr || data == nullptr) return 0;
    // In text form each key is followed by four more bytes, which are skipped; binary data holds
    // the keys alone.
    const uint32_t entryBytes = LOA_IsBinaryData() ? 4 : 8;
    const uint32_t count = length / entryBytes;
    if (count == 0) return 0;
    // The slots start at zero, so a reference that yields no object stays zero and the flush
    // passes over it.
    PendingObjects pending{world, std::unique_ptr<uintptr_t[]>(new (std::nothrow) uintptr_t[count]()), 0};
    if (pending.slots == nullptr) return 0;
    // Makes room for the whole list at once, so the flush seldom has to grow the table.
    TAB_PFtable_Resize(&world->st_AllWorldObjects, world->st_AllWorldObjects.ul_NbElems + count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t objectKey = ReadWord(data + i * entryBytes);
        if (objectKey == 0) continue;
        _LOA_MakeFileRef(objectKey, &pending.slots[pending.count], &OBJ_ul_GameObjectCallback, kLoadFlag, nullptr);
        // Counting only the keys requested keeps the used slots contiguous when the list contains
        // zeros.
        ++pending.count;
    }
    if (s_pPending == nullptr) s_pPending = new std::vector<PendingObjects>();
    s_pPending->push_back(std::move(pending));
    return 0;
}

// The resolved objects of the object lists enter their worlds' tables.
static void FlushPendingObjects() {
    if (s_pPending == nullptr) return;
    // Each object enters once, as adding them one by one with the table's
    // own duplicate search would leave it, without that search per object.
    WOR_PointerSet present;
    WOR_tdst_World_* seenWorld = nullptr;
    for (PendingObjects& p : *s_pPending) {
        TAB_tdst_PFtable_* table = &p.world->st_AllWorldObjects;
        // Consecutive lists of the same world share one set; it is rebuilt from the table only
        // when the world changes.
        if (p.world != seenWorld) {
            seenWorld = p.world;
            present.Clear();
            for (const TAB_tdst_PFelem_* e = table->p_Table; e != nullptr && e < table->p_NextElem; ++e) {
                if (!TAB_b_IsAHole(e->p_Pointer)) present.Insert(e->p_Pointer);
            }
        }
        for (uint32_t i = 0; i < p.count; ++i) {
            void* object = reinterpret_cast<void*>(p.slots[i]);
            if (object == nullptr) continue;
            if (TAB_b_IsAHole(object)) {
                TAB_PFtable_AddElemWithDataAndResize(table, object, 0);
                continue;
            }
            // Insert reports false for an object already in the table or met earlier in these
            // lists, so a key listed twice adds one entry.
            if (!present.Insert(object)) continue;
            if (table->p_Table != nullptr && table->p_NextElem <= table->p_LastPointer) {
                TAB_PFtable_AddElemWithData(table, object, 0);
            } else {
                TAB_PFtable_AddElemWithDataAndResize(table, object, 0);
            }
        }
    }
    // This frees the slots the loader wrote to, so the flush must not run while any of those
    // references is still unresolved.
    delete s_pPending;
    s_pPending = nullptr;
}

// A list may name as a world a key the disc loaded as something else: that
// is no world, loaded or not.
WOR_tdst_World_* WOR_pst_LoadedWorld(uint32_t key) {
    if (BFManager::GetInstance() == nullptr) return nullptr;
    const uintptr_t address = LOA_ul_SearchAddressOfKind(key, &WOR_ul_World_LoadCallback);
    return address == BAS_Cul_NotFound ? nullptr : reinterpret_cast<WOR_tdst_World_*>(address);
}

WOR_tdst_World_* WOR_pst_LoadWorld(uint32_t key) {
    uintptr_t slot = 0;
    _LOA_MakeFileRef(key, &slot, &WOR_ul_World_LoadCallback, kLoadFlag, nullptr);
    LOA_Resolve();
    // The flush comes before the null test so that pending lists are released even when the world
    // itself failed to load.
    FlushPendingObjects();
    auto* world = reinterpret_cast<WOR_tdst_World_*>(slot);
    if (world == nullptr) return nullptr;
    Text::QueueWorldTXTForLoading(world->ul_TextKey);
    WOR_gpst_CurrentWorld = WOR_GetSuperWorld();
    {
        cLoaderAutoCriticalSection section;
        int64_t lastYield = OSTicksToMicroseconds(OSGetTime());
        uint32_t attached = 0;
        TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
        // The element is located from the table's current base on every turn, so the walk stays
        // valid if finishing an object makes the table move.
        for (uint32_t i = 0; table->p_Table + i < table->p_NextElem; ++i) {
            void* p = table->p_Table[i].p_Pointer;
            if (TAB_b_IsAHole(p)) continue;
            auto* object = static_cast<OBJ_tdst_GameObject_*>(p);
            // Objects already merged in the super world or already in a world have been through
            // these steps and must not be attached twice.
            if ((object->uc_ProcessBits & OBJ_C_ProcessMergedInSuperWorld) ||
                (object->c_MiscFlags & OBJ_C_MiscFlag_InWorld)) {
                continue;
            }
            // Both options are 0: the attachment follows on the next line, and scripts are left to
            // WOR_World_ResolveAIRef.
            WOR_World_JustAfterLoadObject(world, object, 0, 0);
            WOR_World_AttachGameObject(world, object, 0);
            // With 40 objects attached, the clock is read after the 16th and the 32nd; the loader
            // gives way only if 4000 microseconds have passed since the last time.
            if (++attached % kObjectsPerClockRead != 0) continue;
            const int64_t now = OSTicksToMicroseconds(OSGetTime());
            if (now - lastYield >= kYieldEveryMicroseconds) {
                WOR_LoaderCheckUsedTime();
                lastYield = now;
            }
        }
    }
    if (WOR_g_Services.ENG_InitOneWorld != nullptr) WOR_g_Services.ENG_InitOneWorld(world);
    return world;
}

// An object reached again along its own chain of fathers: every walk up
// that chain (placement, matrices, the script's and the destroyer's order)
// would go round for ever. The link that closes the loop is dropped, with a
// line naming both objects.
static void BreakFatherLoop(OBJ_tdst_GameObject_* object) {
    // Holds the objects passed so far, from the starting one upward. If A's father is B, B's is C
    // and C's is B again, the walk stops on the second B with C at the back, and C loses its
    // father. A and B keep theirs.
    std::vector<OBJ_tdst_GameObject_*> chain;
    for (OBJ_tdst_GameObject_* o = object; o != nullptr; o = OBJ_pst_GetFather(o)) {
        if (std::find(chain.begin(), chain.end(), o) == chain.end()) {
            chain.push_back(o);
            continue;
        }
        OBJ_tdst_GameObject_* child = chain.back();
        OBJ_tdst_Hierarchy_* hie = child->pst_Base->pst_Hierarchy;
        BFManager* manager = BFManager::GetInstance();
        const auto key = [manager](const OBJ_tdst_GameObject_* x) {
            return manager != nullptr ? manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(x)) : 0u;
        };
        LOG_Msg(0, 2, "WOR: game object %08x has %08x as its father, which closes a loop of fathers; the link is dropped\n",
                key(child), key(o));
        hie->pst_Father = nullptr;
        // The initial father is cleared only if it is the same object, since it could restore the
        // loop; a different one is kept.
        if (hie->pst_FatherInit == o) hie->pst_FatherInit = nullptr;
        return;
    }
}

// Finishes one object after its references are resolved. The loop check comes first because later
// steps may climb the chain of fathers. The caller chooses whether attaching and script resolution
// happen here, and attaching comes before the script.
void WOR_World_JustAfterLoadObject(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object,
                                   int resolveScript, int attach) {
    BreakFatherLoop(object);
    // A bone flagged as visible but with no material loses its visual flag before the object is
    // reinitialised.
    if (s_bBoneVisualSwitch && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) &&
        (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && object->pst_Base != nullptr &&
        object->pst_Base->pst_Visu != nullptr && object->pst_Base->pst_Visu->pst_Material == nullptr) {
        OBJ_ChangeIdentityFlags(object, object->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Visu, 0xFFFFFFFFu);
    }
    OBJ_Reinit(object);
    OBJ_Gizmo_UpdateGizmoPtr(object);
    if ((object->ul_IdentityFlags & (OBJ_C_IdentityFlag_ColMap | OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)) != 0 &&
        OBJ_g_Services.COL_ResolveRefs != nullptr) {
        OBJ_g_Services.COL_ResolveRefs(object);
    }
    // A character's skeleton loads while its world's bin still streams, so
    // the skeleton's records come from the bin and its bones' textures join
    // the world's texture pass.
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && object->pst_Base != nullptr &&
        object->pst_Base->pst_GameObjectAnim != nullptr && OBJ_g_Services.ANI_ResolveRefs != nullptr) {
        OBJ_g_Services.ANI_ResolveRefs(object);
    }
    if (attach) WOR_World_AttachGameObject(world, object, 1);
    if (resolveScript) OBJ_ResolveAIRef(object);
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext != nullptr && WOR_g_Services.GAO_ModifierSectorisationElement_Register != nullptr) {
        for (MDF_Modifier* m = ext->pst_Modifiers; m != nullptr; m = m->pst_Next) {
            if (m->i_Type == MDF_C_Modifier_SectoElement) WOR_g_Services.GAO_ModifierSectorisationElement_Register(m);
        }
    }
    // The flag on the world limits it to one reference on the AI system, however many of its
    // objects need the context.
    if (ext != nullptr && ext->pst_Modifiers != nullptr && !world->b_AISystemReferenced &&
        (ext->i_AIDataFlags & OBJ_C_AIData_SystemContext) != 0) {
        if (WOR_g_Services.AI_System_AddRef != nullptr) WOR_g_Services.AI_System_AddRef();
        world->b_AISystemReferenced = 1;
    }
    if (OBJ_g_Services.AG_LinkPossibleAGtoGAO != nullptr) OBJ_g_Services.AG_LinkPossibleAGtoGAO(object);
    // Only an object whose low four bits are all zero is given a priority: 0x30 qualifies, 0x32
    // keeps what it has.
    if ((object->uc_VisiByte & 0x0F) == 0 &&
        WOR_g_Services.VisibilityManagement_AssignVisibilityPriority != nullptr) {
        WOR_g_Services.VisibilityManagement_AssignVisibilityPriority(object);
    }
}

// Objects are gathered inside the critical section and resolved after it closes, so the lock is
// not held during script work and the table is not being walked if it changes.
void WOR_World_ResolveAIRef(WOR_tdst_World_* world) {
    if (world == nullptr || world->st_AllWorldObjects.p_Table == nullptr) return;
    std::vector<OBJ_tdst_GameObject_*> pending;
    {
        cLoaderAutoCriticalSection section;
        TAB_tdst_PFtable_* table = &world->st_AllWorldObjects;
        for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
            // Objects already resolved are passed over, so calling this again handles only
            // newcomers. Generated objects are left out altogether.
            if ((object->c_MiscFlags & OBJ_C_MiscFlag_RefsResolved) == 0 &&
                (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) == 0) {
                pending.push_back(object);
            }
        }
    }
    for (OBJ_tdst_GameObject_* object : pending) {
        // Marked before the work starts, so a nested call for the same world would not take this
        // object again.
        object->c_MiscFlags |= OBJ_C_MiscFlag_RefsResolved;
        OBJ_ResolveAIRef(object);
        WOR_ResolveDesignKeys(object);
    }
}
