// Key references: a loader that meets a key files a reference (key, where
// to store the loaded object's address, the load callback of the file's
// type, options, a post-load callback) and LOA_Resolve later loads every
// pending reference in filing order, each key at most once, so that one
// call loads a whole tree of files breadth first. In speed mode that order
// is the order of the records in the bin file.
//
// The handle manager gives the script runtime and the world code stable
// handles on game objects named by key or by pointer.
//
// Threads: the ring is guarded by LOA_g_Mutex (re-entrant), held for a whole
// resolution; load callbacks run with it held. Handles are guarded by
// critical section 3.
#pragma once

#include <cstdint>

#include "foundation/thread/sync.h"

struct OBJ_tdst_GameObject_;

// A load callback reads the key's file and returns the address of the
// object it built, or 0 when it could not build one.
using LOA_tdpfnul_Callback = uintptr_t (*)(uint32_t key);
// Called with the address once it is stored (loaded now or earlier).
using LOA_tdpfnv_PostCallback = void (*)(uintptr_t address);

// Options of a reference.
constexpr uint8_t LOA_C_ReportMissing = 0x01;  // report an invalid key
constexpr uint8_t LOA_C_DontRecord = 0x04;     // keep the address out of the key record
constexpr uint8_t LOA_C_LookUpOnly = 0x08;     // never load: null when not loaded yet
constexpr uint8_t LOA_C_Carried = 0x10;        // carried along; no effect on resolution

constexpr int32_t LOA_C_RingSize = 10000;

// Where a key stands, for the one line that says it is left out: the kind
// of record holding it, the field, and what the field must name, e.g.
// {"game object", "visual's mesh", "graphic object"}. Static text only.
// pfn_Takes, when set, tells whether a file its load callback gives is one
// the field holds: one type of several that a callback reads (a material,
// not a mesh). A file it does not take is left out as a file of another
// kind; one that its own reference loaded, and that no other reference of
// the resolution takes, is freed at the resolution's end by pfn_GiveBack.
struct LOA_tdst_Field_ {
    const char* sz_Record;
    const char* sz_Field;
    const char* sz_Names;
    bool (*pfn_Takes)(uintptr_t address) = nullptr;
    void (*pfn_GiveBack)(uintptr_t address) = nullptr;
};

// One pending reference. The destination is a pointer-sized slot; the
// reference was filed while the file of key ul_NamedBy was being loaded
// (0xFFFFFFFF: outside a resolution). pst_Field, when set, names the field
// the key was read from.
struct LOA_tdst_Ref_ {
    uint32_t ul_Key;
    void* p_Destination;
    LOA_tdpfnul_Callback pfn_Load;
    uint8_t uc_Options;
    LOA_tdpfnv_PostCallback pfn_Post;
    uint32_t ul_NamedBy;
    const LOA_tdst_Field_* pst_Field;
};

extern Vorn::BlockingLock LOA_g_Mutex;
extern LOA_tdst_Ref_* LOA_gast_Stack;
extern int32_t LOA_gi_CurRef;   // next entry to resolve
extern int32_t LOA_gi_LastRef;  // next free entry
extern uint32_t LOA_g_KeyOverride;
extern bool LOA_g_OverrideKeyChecks;

// Files a reference. Keys 0 and 0xFFFFFFFF file nothing and a given
// destination receives 0; so does a reference that finds the ring full
// (9,999 pending), which is refused with a log line. Returns whether the
// reference was filed.
bool _LOA_MakeFileRef(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options,
                      LOA_tdpfnv_PostCallback post);
// The same for a key read from a field a user must hear about: a key whose
// load gives nothing, and whose reader said nothing of it, is said in one
// line naming the record, the field and the key (LOA_SayKeyLeftOut); a key
// that another field took first as a file of another kind is said naming
// that field.
bool _LOA_MakeFieldRef(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options,
                       LOA_tdpfnv_PostCallback post, const LOA_tdst_Field_* field);
// The one line for a key of `field` in the record of key `record` that is
// left out; `why` ends the sentence that starts "key <key> " and says what
// becomes of the field.
void LOA_SayKeyLeftOut(const LOA_tdst_Field_& field, uint32_t record, uint32_t key, const char* why);
// "the <field> of <record kind> <record>" into out (always terminated): the
// words every such line names a field with.
void LOA_FormatField(char* out, uint32_t size, const LOA_tdst_Field_& field, uint32_t record);
// Resolves every pending reference, those filed meanwhile included, then
// links the handles. A key that is already loaded as a file of another kind
// (by another load callback), or whose file the reference's field does not
// take, is never handed to the reference: its destination receives 0 and
// one log line names the key, the file that named it and, when known, the
// field that took it first. A file loaded for a field that does not take it
// stays loaded under its key for the rest of the resolution, for a
// reference that does; untaken, its field gives it back at the end.
void LOA_Resolve();
// The address a key is loaded at when it was loaded as `kind`, the load
// callback of the file's type: BAS_Cul_NotFound when the key is not loaded,
// 0 when it is loaded as a file of another kind (its record must not be
// taken for one of this kind). A key recorded with no kind is taken as any.
uintptr_t LOA_ul_SearchAddressOfKind(uint32_t key, LOA_tdpfnul_Callback kind);
// Records `address` as the file loaded under `key` by `kind`, the load
// callback of its type, as a resolution records what its callbacks load
// (for tests, which file records of every kind without loading them).
void LOA_RecordAddressOfKind(uint32_t key, uintptr_t address, LOA_tdpfnul_Callback kind);
// The key of the reference being resolved (0xFFFFFFFF when none).
uint32_t LOA_ul_GetCurrentKey();
// The key whose load callback runs on the calling thread, that is the record
// being read (0xFFFFFFFF: none). Takes no lock.
uint32_t LOA_ul_KeyBeingRead();
// The first pending reference whose destination is `from` now stores to `to`.
void LOA_ChangeRef(void* from, void* to);
// Where the next reference will be filed. A reader that files references
// into a record and then refuses the record (freeing it) withdraws every
// reference filed since its mark, which would otherwise store into freed
// memory when resolved.
int32_t LOA_i_RingMark();
void LOA_WithdrawRefsSince(int32_t mark);
// The key the speed-mode fetch expects instead of the current one
// (0xFFFFFFFF: the current reference's key again).
void LOA_OverrideCurrentKey(uint32_t key);
// True: the speed-mode fetch takes the next record whatever its key.
void LOA_OverrideKeyChecks(bool override);
// Allocates the ring once and empties the record; LOA_CloseModule frees both.
void LOA_InitModule();
void LOA_CloseModule();
// Empties the ring (under LOA_g_Mutex).
void LOA_ResetRing();
// References waiting in the ring.
int32_t LOA_i_PendingCount();

// ---------------------------------------------------------------------------
// Handles (loa_handles.cpp)
// ---------------------------------------------------------------------------

// Word: bit 0 the mark given when the handle was made, bits 1..31 the
// reference count (a handle is free below 2).
struct LOA_tdst_Handle_ {
    uint32_t ul_Word;
    OBJ_tdst_GameObject_* p_GameObject;
    uint32_t ul_Key;
};

constexpr int32_t LOA_C_HandleCount = 384;
// The game object's runtime flag that says a handle holds it.
constexpr uint32_t LOA_C_HandledFlag = 0x0400;
extern LOA_tdst_Handle_ LOA_g_HandleBuffer[LOA_C_HandleCount];

// Sets a runtime flag of a game object; installed by the game-object module
// (null: handles are made without marking objects).
using LOA_tdpfnv_SetObjectFlag = void (*)(OBJ_tdst_GameObject_* object, uint32_t flag);
extern LOA_tdpfnv_SetObjectFlag LOA_gpfn_SetObjectRuntimeFlag;

class LOAHandleManager {
public:
    LOAHandleManager();

    // Null for key 0xFFFFFFFF or when all 384 handles are in use.
    LOA_tdst_Handle_* GetHandleForKey(uint32_t key, int mark);
    // Null for a null object or when all 384 handles are in use.
    LOA_tdst_Handle_* GetHandleForPtr(OBJ_tdst_GameObject_* object, int mark);
    void ReleaseHandle(LOA_tdst_Handle_* handle);
    void BaseObjectAdd(OBJ_tdst_GameObject_* object);
    void BaseObjectFree(OBJ_tdst_GameObject_* object);
    OBJ_tdst_GameObject_* GetGameObjectPtrFromHandle(const LOA_tdst_Handle_* handle,
                                                    OBJ_tdst_GameObject_** out) const;
    uint32_t GetKeyFromHandle(const LOA_tdst_Handle_* handle) const;
    void LinkHandles();
    // Every handle free again (engine restart and tests).
    void Reset();

    int32_t GetUsedCount() const { return m_iUsed; }
    int32_t GetHighest() const { return m_iHighest; }

private:
    LOA_tdst_Handle_* TakeFree(uint32_t key, OBJ_tdst_GameObject_* object, int mark);

    int32_t m_iUsed;
    int32_t m_iHighest;
};

extern LOAHandleManager LOA_g_HandleManager;
