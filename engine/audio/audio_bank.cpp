// Sound banks and inaudible-sector lists: their load callbacks, the bank's
// references, and the current world's list found from the first main
// actor's collision contacts.
#include "engine/audio/audio_bank.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col_pass.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"

namespace {

// The report flag of a contact with another world's objects.
constexpr uint32_t kContactReportFlag = 0x40;
// Load checks the room for all of an event's words at once, so this count must equal the number of
// words it then reads.
constexpr uint32_t kEventWords = 9;

// The length is zeroed first, so a missing manager or archive reads as an empty file. Both callers
// copy what they need and keep no pointer into the data.
const char* ReadTmp(uint32_t key, uint32_t* length) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    *length = 0;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

// Called before an object is freed, so that a lookup by key cannot return its dead address.
void ForgetAddress(const void* address) {
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(address));
}

// A cursor that knows where its bytes end: the readers themselves do not.
struct Cursor {
    char* at;
    const char* end;
    // Holds only while `at` has not passed `end`: a negative distance would turn into a huge
    // size_t. Hence each read in Load comes after a check that covers it.
    bool Has(uint32_t bytes) const { return static_cast<size_t>(end - at) >= bytes; }
    uint32_t Word() { return _LOA_ReadULong(&at, LOA_eBinFlags_Field); }
};

// The list GetCurrent last chose and the clock reading it chose it at. The pointer is borrowed, so
// Destroy clears it when that list goes.
CInaudibleSectors* g_current = nullptr;
double g_currentTime = 0.0;

}  // namespace

CAudioBank::CAudioBank(uint32_t slots) {
    // The trailing parentheses set every slot to null, which FreeSlots and the index lookup rely
    // on. If the allocation fails, the bank simply has no slots.
    ppst_Slots = slots != 0 ? new (std::nothrow) SSoundEvent*[slots]() : nullptr;
    ul_SlotCount = ppst_Slots != nullptr ? slots : 0;
}

CAudioBank::~CAudioBank() { FreeSlots(); }

// Deleting an empty slot's null is harmless, and the reset lets both Load and the destructor call
// this.
void CAudioBank::FreeSlots() {
    for (uint32_t i = 0; i < ul_SlotCount; ++i) delete ppst_Slots[i];
    delete[] ppst_Slots;
    ppst_Slots = nullptr;
    ul_SlotCount = 0;
}

// Returns the bytes consumed: 0 for no data or less than a version word, 4 for another version.
// Trouble is told through sz_Damage, which stays empty for a whole file, and the slots read before
// a break are kept.
uint32_t CAudioBank::Load(const char* data, uint32_t length) {
    sz_Damage[0] = 0;
    if (data == nullptr) return 0;
    Cursor c{const_cast<char*>(data), data + length};
    if (!c.Has(4)) {
        std::snprintf(sz_Damage, sizeof(sz_Damage), "%u bytes: shorter than its version word", length);
        return 0;
    }
    const uint32_t version = c.Word();
    if (version != kVersion) {
        std::snprintf(sz_Damage, sizeof(sz_Damage), "version %u is not read (only %u)", version, kVersion);
        return 4;
    }
    if (!c.Has(kNameBytes + 4)) {
        std::snprintf(sz_Damage, sizeof(sz_Damage), "cut short in its name or slot count (%u bytes)", length);
        return static_cast<uint32_t>(c.at - data);
    }
    _LOA_ReadString(&c.at, sz_Name, kNameBytes, LOA_eBinFlags_Field);
    // The old slots go only once the header has passed its checks, so a file refused earlier
    // leaves the bank's slots as they were.
    FreeSlots();
    const uint32_t announced = c.Word();
    uint32_t count = announced;
    // Each slot takes at least its present word: a count the file cannot
    // hold is cut to what it can.
    const uint32_t fits = static_cast<uint32_t>(c.end - c.at) / 4;
    // With 10 bytes left, two present words fit, so an announced 5 is cut to 2. `announced` keeps
    // the 5 for the damage text.
    if (count > fits) count = fits;
    ppst_Slots = count != 0 ? new (std::nothrow) SSoundEvent*[count]() : nullptr;
    ul_SlotCount = ppst_Slots != nullptr ? count : 0;
    if (count != 0 && ppst_Slots == nullptr) std::snprintf(sz_Damage, sizeof(sz_Damage), "no memory for %u slots", count);
    uint32_t read = 0;
    // `read` rises with `i`, also on the `continue` of an empty slot, but not on a `break`, so it
    // counts the slots read in full.
    for (uint32_t i = 0; i < ul_SlotCount && c.Has(4); ++i, ++read) {
        if (c.Word() == 0) continue;
        // One check covers the name and all the words, so the reads below need none of their own.
        if (!c.Has(kNameBytes + 4 * kEventWords)) break;
        // The event's name is read past and not kept.
        _LOA_ReadString(&c.at, nullptr, kNameBytes, LOA_eBinFlags_Field);
        auto* event = new (std::nothrow) SSoundEvent;
        if (event == nullptr) break;
        event->l_Word0 = static_cast<int32_t>(c.Word());
        event->ul_SoundId = c.Word();
        event->i_AudioType = static_cast<int32_t>(c.Word());
        event->l_Word3 = static_cast<int32_t>(c.Word());
        for (int32_t& w : event->al_Words) w = static_cast<int32_t>(c.Word());
        ppst_Slots[i] = event;
    }
    // An earlier message, such as the one for lack of memory, is not overwritten. In the example
    // of 5 announced slots in 10 bytes, two empty slots are read and the text says 2 of 5.
    if (sz_Damage[0] == 0 && read < announced)
        std::snprintf(sz_Damage, sizeof(sz_Damage), "%u of its %u slots are in the file", read, announced);
    return static_cast<uint32_t>(c.at - data);
}

// The last release frees the bank, so the caller must not touch it afterwards, and the bank must
// have come from `new`.
void CAudioBank::RemoveRef() {
    if (--l_RefCount > 0) return;
    ForgetAddress(this);
    delete this;
}

// Null stands both for an index out of range and for a slot the file left empty.
SSoundEvent* CAudioBank::pst_GetSoundEventFromIndex(uint32_t index) const {
    return index < ul_SlotCount ? ppst_Slots[index] : nullptr;
}

uintptr_t SND_ul_CallbackLoadAudioBank(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadTmp(key, &length);
    if (data == nullptr || length == 0) return 0;
    // The default slots remain if Load refuses the header, so a file of another version still
    // yields a bank, with every slot empty.
    auto* bank = new (std::nothrow) CAudioBank(CAudioBank::kDefaultSlots);
    if (bank == nullptr) return 0;
    (void)bank->Load(data, length);
    if (const char* why = bank->Damage())
        LOG_Msg(0, 2, "AUDIO: sound bank %08x is damaged: %s; the slots not read are empty\n", key, why);
    return reinterpret_cast<uintptr_t>(bank);
}

uintptr_t CInaudibleSectors::Callback(uint32_t key) {
    uint32_t length = 0;
    const char* data = ReadTmp(key, &length);
    return reinterpret_cast<uintptr_t>(FromBytes(data, length, LOA_IsBinaryData()));
}

// In the binary form an entry is the id alone; otherwise a second word follows, which is read and
// dropped. 20 bytes hold 5 ids in the first form and 2 in the second, where the last 4 bytes are
// ignored. Too few bytes for one entry give null, not an empty list.
CInaudibleSectors* CInaudibleSectors::FromBytes(const char* data, uint32_t length, bool binary) {
    if (data == nullptr) return nullptr;
    const uint32_t entry = binary ? 4 : 8;
    const uint32_t count = length / entry;
    if (count == 0) return nullptr;
    auto* list = new (std::nothrow) CInaudibleSectors;
    if (list == nullptr) return nullptr;
    list->pul_Ids = new (std::nothrow) uint32_t[count];
    if (list->pul_Ids == nullptr) {
        delete list;
        return nullptr;
    }
    list->ul_Count = count;
    char* cursor = const_cast<char*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        list->pul_Ids[i] = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
        if (!binary) (void)_LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    }
    // The search wants them ascending; a file that does not keep its order
    // still answers for every id it names.
    std::qsort(list->pul_Ids, count, sizeof(uint32_t), &CompareULONG);
    return list;
}

void CInaudibleSectors::Destroy(CInaudibleSectors** list) {
    if (list == nullptr || *list == nullptr) return;
    // Otherwise GetCurrent could go on returning the freed list.
    if (g_current == *list) g_current = nullptr;
    ForgetAddress(*list);
    delete[] (*list)->pul_Ids;
    delete *list;
    *list = nullptr;
}

CInaudibleSectors* CInaudibleSectors::GetCurrent() {
    CTimeManager* clock = CTimeManager::GetInstance();
    const double now = clock != nullptr ? static_cast<double>(clock->GetTime_s64()) * 1e-6 : 0.0;
    OBJ_tdst_GameObject_* actor =
        WOR_g_Services.AI_pst_GetMainActor != nullptr ? WOR_g_Services.AI_pst_GetMainActor() : nullptr;
    // An exact comparison is enough, since the same clock reading gives the same double. Once a
    // contact has been found, further calls at that time reuse its list.
    if (now == g_currentTime || actor == nullptr) return g_current;
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    const COL_tdst_Report_* reports = world != nullptr ? COL_pst_Reports(world) : nullptr;
    if (reports == nullptr) return g_current;
    for (uint32_t i = 0; i < world->ul_NbReports; ++i) {
        const COL_tdst_Report_& r = reports[i];
        if ((r.ul_Flag & kContactReportFlag) == 0) continue;
        // The actor may be on either side of the contact; a report without it gives null and is
        // passed over.
        const OBJ_tdst_GameObject_* other = r.pst_A == actor ? r.pst_B : r.pst_B == actor ? r.pst_A : nullptr;
        if (other == nullptr || other->pst_World == nullptr) continue;
        // The first matching contact wins. Its world may have no list, and then g_current becomes
        // null and every sector counts as audible. If no contact matches, the previous list stays
        // and the time is not stamped, so the next call searches again.
        g_current = other->pst_World->pst_InaudibleSectors;
        g_currentTime = now;
        break;
    }
    return g_current;
}

bool CInaudibleSectors::IsAudibleInWorld(uint32_t sectorId) {
    const CInaudibleSectors* list = GetCurrent();
    if (list == nullptr || list->pul_Ids == nullptr) return true;
    // The list names the silent sectors, so not finding the id means audible: with ids 3 and 8,
    // sector 8 gives false and 5 gives true. The search depends on the sort in FromBytes.
    return std::bsearch(&sectorId, list->pul_Ids, list->ul_Count, sizeof(uint32_t), &CompareULONG) == nullptr;
}

// The time is cleared with the list, so that a stamp left from before cannot hold back the next
// search.
void CInaudibleSectors::ResetCurrent() {
    g_current = nullptr;
    g_currentTime = 0.0;
}

// Both the sort in FromBytes and the search in IsAudibleInWorld use this order; if they differed,
// the search could miss ids that are in the list.
int CompareULONG(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a);
    const uint32_t y = *static_cast<const uint32_t*>(b);
    // The signed difference breaks the order for keys more than 2^31 apart
    // (a world key above 0x80000000 beside a small one): compared instead.
    return x < y ? -1 : x > y ? 1 : 0;
}
