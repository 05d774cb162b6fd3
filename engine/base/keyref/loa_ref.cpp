// The key-reference ring and its resolution. Every operation on the ring
// holds LOA_g_Mutex, which LOA_Resolve keeps for the whole resolution; load
// callbacks run with it held and file further references through it.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"

Vorn::BlockingLock LOA_g_Mutex;
LOA_tdst_Ref_* LOA_gast_Stack = nullptr;
int32_t LOA_gi_CurRef = 0;
int32_t LOA_gi_LastRef = 0;
uint32_t LOA_g_KeyOverride = BIG_C_InvalidKey;
bool LOA_g_OverrideKeyChecks = false;

namespace {

using Guard = Vorn::AutoLock<Vorn::BlockingLock>;

int32_t NextIndex(int32_t index) { return index + 1 == LOA_C_RingSize ? 0 : index + 1; }

void StoreAddress(void* destination, uintptr_t address) {
    if (destination != nullptr) std::memcpy(destination, &address, sizeof address);
}

void LockRing() { LOA_g_Mutex.Lock(); }
void UnlockRing() { LOA_g_Mutex.Unlock(); }
uint32_t ExpectedKey() {
    return LOA_g_KeyOverride != BIG_C_InvalidKey ? LOA_g_KeyOverride : LOA_ul_GetCurrentKey();
}
bool AnyKey() { return LOA_g_OverrideKeyChecks; }
// The key whose load callback runs (under LOA_g_Mutex): what names the keys
// its file refers to.
uint32_t s_loadingKey = BIG_C_InvalidKey;
thread_local uint32_t t_keyBeingRead = BIG_C_InvalidKey;

// The kinds of loaded files the record tells apart: a load callback's number
// is its place here plus one, taken at its first use. The few types of the
// game's files fit; a callback beyond them gets 0 (no kind), which every
// reference takes. Lock-free: a script's look-up on the main thread must not
// wait for the loading thread's whole resolution.
constexpr int32_t kKindCount = 128;
std::atomic<LOA_tdpfnul_Callback> s_kinds[kKindCount] = {};

uint32_t KindOf(LOA_tdpfnul_Callback load) {
    if (load == nullptr) return 0;
    for (int32_t i = 0; i < kKindCount; ++i) {
        LOA_tdpfnul_Callback there = s_kinds[i].load(std::memory_order_acquire);
        // A failed exchange leaves the callback another thread put there.
        if (there == nullptr && s_kinds[i].compare_exchange_strong(there, load)) return static_cast<uint32_t>(i + 1);
        if (there == load) return static_cast<uint32_t>(i + 1);
    }
    return 0;
}

// A pending reference behind the current one that will call its load
// callback for the key (its key not loaded yet, or kept out of the record).
bool LoadsLater(uint32_t key) {
    Guard lock(&LOA_g_Mutex);
    BFManager* manager = BFManager::GetInstance();
    if (LOA_gast_Stack == nullptr || LOA_gi_CurRef == LOA_gi_LastRef || manager == nullptr) return false;
    for (int32_t i = NextIndex(LOA_gi_CurRef); i != LOA_gi_LastRef; i = NextIndex(i)) {
        const LOA_tdst_Ref_& ref = LOA_gast_Stack[i];
        if (ref.ul_Key != key || (ref.uc_Options & LOA_C_LookUpOnly) != 0) continue;
        if ((ref.uc_Options & LOA_C_DontRecord) != 0 || manager->SearchAddressWithKey(key) == BAS_Cul_NotFound) {
            return true;
        }
    }
    return false;
}

// The key's recorded address (BAS_Cul_NotFound: not loaded), and whether it
// was recorded as a kind other than `kind`.
uintptr_t Loaded(uint32_t key, LOA_tdpfnul_Callback kind, bool* otherKind) {
    BFManager* manager = BFManager::GetInstance();
    uint32_t recorded = 0;
    const uintptr_t address = manager != nullptr ? manager->SearchAddressWithKey(key, &recorded) : BAS_Cul_NotFound;
    const uint32_t asked = KindOf(kind);
    *otherKind = address != BAS_Cul_NotFound && recorded != 0 && asked != 0 && recorded != asked;
    return address;
}

// Who had a loaded key loaded (under LOA_g_Mutex): when another field asks
// for it as another kind, the line names the field that took it, which may
// be the one at fault (a key naming a file the world loads later). A
// direct-mapped table: a slot taken by another key only loses that hint.
struct Taker {
    uint32_t ul_Key;
    uint32_t ul_NamedBy;
    const LOA_tdst_Field_* pst_Field;
};
constexpr uint32_t kTakerSlots = 4096;
Taker s_takers[kTakerSlots] = {};
Taker& TakerSlot(uint32_t key) { return s_takers[(key ^ (key >> 12) ^ (key >> 24)) % kTakerSlots]; }
void ForgetTakers() {
    for (Taker& t : s_takers) t = Taker{BIG_C_InvalidKey, BIG_C_InvalidKey, nullptr};
}

// withTaker: another reference loaded the file (else this one did, just now).
void SayOtherKind(const LOA_tdst_Ref_& ref, bool withTaker) {
    char taker[160] = "";
    const Taker& found = TakerSlot(ref.ul_Key);
    const bool known = withTaker && found.ul_Key == ref.ul_Key;
    if (known && found.pst_Field != nullptr) {
        char named[128];
        LOA_FormatField(named, sizeof named, *found.pst_Field, found.ul_NamedBy);
        std::snprintf(taker, sizeof taker, ", taken first by %s", named);
    } else if (known && found.ul_NamedBy != BIG_C_InvalidKey) {
        std::snprintf(taker, sizeof taker, ", taken first by file %x", found.ul_NamedBy);
    }
    char left[160] = "that part is";
    if (ref.pst_Field != nullptr) {
        char named[128];
        LOA_FormatField(named, sizeof named, *ref.pst_Field, ref.ul_NamedBy);
        std::snprintf(left, sizeof left, "%s is", named);
    }
    if (ref.ul_NamedBy != BIG_C_InvalidKey) {
        LOG_Msg(0, 2,
                "LOA: file %x names %x as a file of a kind it is not (it is loaded as another kind%s); %s left out\n",
                ref.ul_NamedBy, ref.ul_Key, taker, left);
    } else {
        LOG_Msg(0, 2, "LOA: key %x is loaded as a file of another kind than asked%s; it is left out\n", ref.ul_Key,
                taker);
    }
}

bool FieldTakes(const LOA_tdst_Ref_& ref, uintptr_t address) {
    return address == 0 || ref.pst_Field == nullptr || ref.pst_Field->pfn_Takes == nullptr ||
           ref.pst_Field->pfn_Takes(address);
}

// Files loaded by a reference whose field did not take them (under
// LOA_g_Mutex): given back at the end of the outermost resolution unless a
// reference took them meanwhile.
struct Untaken {
    uintptr_t address;
    const LOA_tdst_Field_* field;
};
std::vector<Untaken> s_untaken;
int32_t s_resolveDepth = 0;

void NoteTaken(uintptr_t address) {
    for (size_t i = 0; i < s_untaken.size(); ++i) {
        if (s_untaken[i].address != address) continue;
        s_untaken.erase(s_untaken.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void GiveBackUntaken() {
    std::vector<Untaken> untaken;
    untaken.swap(s_untaken);
    for (const Untaken& u : untaken) {
        if (u.field->pfn_GiveBack != nullptr) u.field->pfn_GiveBack(u.address);
    }
}

}  // namespace

void LOA_FormatField(char* out, uint32_t size, const LOA_tdst_Field_& field, uint32_t record) {
    if (size != 0) std::snprintf(out, size, "the %s of %s %x", field.sz_Field, field.sz_Record, record);
}

void LOA_SayKeyLeftOut(const LOA_tdst_Field_& field, uint32_t record, uint32_t key, const char* why) {
    char named[160];
    LOA_FormatField(named, sizeof named, field, record);
    LOG_Msg(0, 2, "LOA: %s: key %x %s\n", named, key, why);
}

void LOA_InitModule() {
    BIG_g_LoaderHooks = BIG_tdst_LoaderHooks_{&LockRing, &UnlockRing, &LOA_ResetRing, &ExpectedKey, &AnyKey, &LoadsLater};
    if (LOA_gast_Stack == nullptr) {
        LOA_gast_Stack = static_cast<LOA_tdst_Ref_*>(
            _MEM_p_Alloc(LOA_C_RingSize * sizeof(LOA_tdst_Ref_), "LOA_InitModule"));
    }
    if (BFManager* manager = BFManager::GetInstance()) {
        manager->BeforeLoading();
    } else {
        LOA_ResetRing();
    }
}

void LOA_CloseModule() {
    if (BFManager* manager = BFManager::GetInstance()) manager->AfterLoading();
    Guard lock(&LOA_g_Mutex);
    _MEM_Free(LOA_gast_Stack);
    LOA_gast_Stack = nullptr;
    LOA_gi_CurRef = LOA_gi_LastRef = 0;
    ForgetTakers();
    BIG_g_LoaderHooks = BIG_tdst_LoaderHooks_{};
}

void LOA_ResetRing() {
    Guard lock(&LOA_g_Mutex);
    LOA_gi_CurRef = LOA_gi_LastRef = 0;
}

int32_t LOA_i_PendingCount() {
    Guard lock(&LOA_g_Mutex);
    const int32_t n = LOA_gi_LastRef - LOA_gi_CurRef;
    return n >= 0 ? n : n + LOA_C_RingSize;
}

bool _LOA_MakeFileRef(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options,
                      LOA_tdpfnv_PostCallback post) {
    return _LOA_MakeFieldRef(key, destination, load, options, post, nullptr);
}

bool _LOA_MakeFieldRef(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options,
                       LOA_tdpfnv_PostCallback post, const LOA_tdst_Field_* field) {
    if (key == 0 || key == BIG_C_InvalidKey) {
        StoreAddress(destination, 0);
        return false;
    }
    assert(load != nullptr && "_LOA_MakeFileRef: a reference needs the load callback of its type");
    Guard lock(&LOA_g_Mutex);
    if (LOA_gast_Stack == nullptr || NextIndex(LOA_gi_LastRef) == LOA_gi_CurRef) {
        // A full ring keeps its pending references; the new one is refused.
        LOG_Msg(0, 2, "LOA: no room for the reference to key %x\n", key);
        StoreAddress(destination, 0);
        return false;
    }
    LOA_gast_Stack[LOA_gi_LastRef] = LOA_tdst_Ref_{key, destination, load, options, post, s_loadingKey, field};
    LOA_gi_LastRef = NextIndex(LOA_gi_LastRef);
    return true;
}

uint32_t LOA_ul_KeyBeingRead() { return t_keyBeingRead; }

uint32_t LOA_ul_GetCurrentKey() {
    Guard lock(&LOA_g_Mutex);
    if (LOA_gast_Stack == nullptr || LOA_gi_CurRef == LOA_gi_LastRef) return BIG_C_InvalidKey;
    return LOA_gast_Stack[LOA_gi_CurRef].ul_Key;
}

void LOA_ChangeRef(void* from, void* to) {
    Guard lock(&LOA_g_Mutex);
    if (LOA_gast_Stack == nullptr) return;
    for (int32_t i = LOA_gi_CurRef; i != LOA_gi_LastRef; i = NextIndex(i)) {
        if (LOA_gast_Stack[i].p_Destination == from) {
            LOA_gast_Stack[i].p_Destination = to;
            return;
        }
    }
}

int32_t LOA_i_RingMark() {
    Guard lock(&LOA_g_Mutex);
    return LOA_gi_LastRef;
}

void LOA_WithdrawRefsSince(int32_t mark) {
    Guard lock(&LOA_g_Mutex);
    if (LOA_gast_Stack == nullptr || mark < 0 || mark >= LOA_C_RingSize) return;
    // Only a mark among the pending references (or at their end) is one of
    // this resolution's: the ring runs in a circle.
    for (int32_t i = LOA_gi_CurRef;; i = NextIndex(i)) {
        if (i == mark) {
            LOA_gi_LastRef = mark;
            return;
        }
        if (i == LOA_gi_LastRef) return;
    }
}

void LOA_OverrideCurrentKey(uint32_t key) { LOA_g_KeyOverride = key; }

void LOA_OverrideKeyChecks(bool override) { LOA_g_OverrideKeyChecks = override; }

uintptr_t LOA_ul_SearchAddressOfKind(uint32_t key, LOA_tdpfnul_Callback kind) {
    bool otherKind = false;
    const uintptr_t address = Loaded(key, kind, &otherKind);
    return otherKind ? 0 : address;
}

void LOA_RecordAddressOfKind(uint32_t key, uintptr_t address, LOA_tdpfnul_Callback kind) {
    if (BFManager* manager = BFManager::GetInstance()) manager->AddAddressWithKey(key, address, KindOf(kind));
}

void LOA_Resolve() {
    Guard lock(&LOA_g_Mutex);
    BFManager* manager = BFManager::GetInstance();
    ++s_resolveDepth;
    while (LOA_gast_Stack != nullptr && LOA_gi_CurRef != LOA_gi_LastRef) {
        const LOA_tdst_Ref_ ref = LOA_gast_Stack[LOA_gi_CurRef];
        const bool valid = manager != nullptr && manager->IsFileValid(ref.ul_Key);
        if (!valid && (ref.uc_Options & LOA_C_ReportMissing) != 0) {
            LOG_Msg(0, 2, "Key does not exists (%x)", ref.ul_Key);
        }
        if (valid) {
            bool otherKind = false;
            uintptr_t address = Loaded(ref.ul_Key, ref.pfn_Load, &otherKind);
            if (otherKind) {
                address = 0;
                SayOtherKind(ref, true);
            } else if (address != BAS_Cul_NotFound && !FieldTakes(ref, address)) {
                address = 0;
                SayOtherKind(ref, true);
            } else if (address == BAS_Cul_NotFound) {
                if ((ref.uc_Options & LOA_C_LookUpOnly) != 0) {
                    address = 0;
                } else {
                    const uint32_t outer = s_loadingKey;
                    const uint32_t said = LOG_ul_ErrorsSaidOnThisThread();
                    s_loadingKey = t_keyBeingRead = ref.ul_Key;
                    address = ref.pfn_Load(ref.ul_Key);
                    s_loadingKey = t_keyBeingRead = outer;
                    // A reader that refuses a file says why; one that only
                    // found nothing to read leaves the line to the field.
                    if (address == 0 && ref.pst_Field != nullptr && said == LOG_ul_ErrorsSaidOnThisThread()) {
                        char why[96];
                        std::snprintf(why, sizeof why, "names no %s that the bigfile gives; it is left out",
                                      ref.pst_Field->sz_Names);
                        LOA_SayKeyLeftOut(*ref.pst_Field, ref.ul_NamedBy, ref.ul_Key, why);
                    }
                    if (BIG_g_Hooks.pfn_CheckConsoleReset != nullptr) BIG_g_Hooks.pfn_CheckConsoleReset();
                    const bool takes = FieldTakes(ref, address);
                    if ((ref.uc_Options & LOA_C_DontRecord) == 0 && address != 0) {
                        manager->AddAddressWithKey(ref.ul_Key, address, KindOf(ref.pfn_Load));
                        if (takes) TakerSlot(ref.ul_Key) = Taker{ref.ul_Key, ref.ul_NamedBy, ref.pst_Field};
                    }
                    if (!takes) {
                        SayOtherKind(ref, false);
                        if (address != 0) s_untaken.push_back({address, ref.pst_Field});
                        address = 0;
                    }
                }
            }
            if (address != 0 && !s_untaken.empty()) NoteTaken(address);
            // The callback may have moved this reference's slot (LOA_ChangeRef).
            StoreAddress(LOA_gast_Stack[LOA_gi_CurRef].p_Destination, address);
            if (address != 0 && address != BAS_Cul_NotFound && ref.pfn_Post != nullptr) {
                ref.pfn_Post(address);
            }
        }
        LOA_gi_CurRef = NextIndex(LOA_gi_CurRef);
        if (LOA_gb_SpeedMode && BIG_g_Hooks.pfn_LoaderYield != nullptr) BIG_g_Hooks.pfn_LoaderYield();
    }
    if (--s_resolveDepth == 0) GiveBackUntaken();
    LOA_g_HandleManager.LinkHandles();
    BIG_FreeGlobalBuffer();
}
