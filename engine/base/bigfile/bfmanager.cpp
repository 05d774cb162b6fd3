// The bigfile manager: the open archives in opening order, the default and
// the streaming archive, speed-mode fetches with the key check, and the
// key <-> address record of loaded files. Archives are opened and closed by
// the loading thread; the record is used under critical section 2.
#include <strings.h>

#include <new>

#include "engine/base/bigfile/big_local.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"

// Routes file requests to the open archives and keeps a two-way record of loaded files.
// OpenArchive fills the list and CloseArchive empties it; most lookups walk it in opening order,
// so an earlier archive wins. A speed-mode load runs from BeginSpeedMode, which selects the
// archive, through IOFetchFile and IOFetchBuffer, which take records from it, to EndSpeedMode,
// which drops the selection. BeforeLoading prepares the record, AddAddressWithKey writes both its
// halves, and AfterLoading releases them.
BFManager* BFManager::sm_pInstance = nullptr;

BFManager* BFManager::CreateInstance() {
    if (sm_pInstance != nullptr) return sm_pInstance;
    void* memory = _MEM_p_Alloc(sizeof(BFManager), "BFManager");
    if (memory != nullptr) sm_pInstance = new (memory) BFManager();
    return sm_pInstance;
}

void BFManager::DestroyInstance() {
    if (sm_pInstance == nullptr) return;
    // The object was built by placement new in memory from _MEM_p_Alloc, so it is destroyed by
    // hand and its memory freed separately. Clearing the pointer lets a later CreateInstance build
    // a new one.
    sm_pInstance->~BFManager();
    _MEM_Free(sm_pInstance);
    sm_pInstance = nullptr;
}

BFManager::BFManager() : m_pDefault(nullptr), m_pCurrent(nullptr), m_astKeyToAddress{}, m_stAddressToKey{} {}

BFManager::~BFManager() {
    Shutdown();
    for (BAS_tdst_barray_& bucket : m_astKeyToAddress) {
        BAS_bfree(&bucket);
        bucket = BAS_tdst_barray_{};
    }
    BIG_AddressArrayFree(&m_stAddressToKey);
}

// Ends because CloseArchive erases the entry it is given, so the list is one shorter on each pass.
void BFManager::Shutdown() {
    while (m_oArchives.Size() > 0) CloseArchive(m_oArchives[0]);
}

BFArchive* BFManager::FindArchive(const char* name) {
    if (name == nullptr) return nullptr;
    for (BFArchive* archive : m_oArchives) {
        if (strcasecmp(archive->GetName(), name) == 0) return archive;
    }
    return nullptr;
}

BFArchive* BFManager::OpenArchive(const char* name, int32_t searchable) {
    if (name == nullptr) return nullptr;
    // An archive that is already open is returned as it stands; the searchable argument then has
    // no effect.
    if (BFArchive* open = FindArchive(name)) return open;
    void* memory = _MEM_p_Alloc(sizeof(BFArchive), "BFManager::OpenArchive");
    if (memory == nullptr) return nullptr;
    auto* archive = new (memory) BFArchive(searchable);
    const bool madeDefault = m_pDefault == nullptr;
    // Set before Open runs, so GetDefaultBF can already return the first archive while it is being
    // opened. The failure path below has to undo this before the memory is freed.
    if (madeDefault) m_pDefault = archive;
    // PushBack runs only after Open has succeeded, so the list holds only opened archives. The 0
    // makes Open read the index files too.
    if (!archive->Open(name, 0) || !m_oArchives.PushBack(archive)) {
        if (madeDefault) m_pDefault = nullptr;
        archive->~BFArchive();
        _MEM_Free(archive);
        return nullptr;
    }
    return archive;
}

void BFManager::CloseArchive(BFArchive* archive) {
    if (archive == nullptr) return;
    // Both pointers are cleared before the archive is freed, so GetDefaultBF cannot return it
    // afterwards. No other archive is promoted to default; the next newly opened one takes the
    // free place.
    if (m_pDefault == archive) m_pDefault = nullptr;
    if (m_pCurrent == archive) m_pCurrent = nullptr;
    bool found = false;
    for (uint32_t i = 0; i < m_oArchives.Size(); ++i) {
        if (m_oArchives[i] == archive) {
            m_oArchives.Erase(i);
            found = true;
            break;
        }
    }
    assert(found && "BFManager::CloseArchive: the archive was not opened by this manager");
    if (!found) return;
    archive->~BFArchive();
    _MEM_Free(archive);
}

// Looks in every archive, also those not marked searchable, which IsFilePresent passes over. When
// none has the key, an earlier selection stays, and the default is taken only if there was none.
void BFManager::SelectBinaryArchive(uint32_t key) {
    for (BFArchive* archive : m_oArchives) {
        if (archive->IsFilePresent(key)) {
            m_pCurrent = archive;
            return;
        }
    }
    if (m_pCurrent == nullptr) m_pCurrent = m_pDefault;
}

void BFManager::BeginSpeedMode(uint32_t key) {
    if (!LOA_gb_SpeedMode) return;
    SelectBinaryArchive(key);
    if (BFArchive* archive = GetDefaultBF()) archive->BeginSpeedMode(key);
}

void BFManager::EndSpeedMode() {
    if (LOA_gb_SpeedMode) {
        if (BFArchive* archive = GetDefaultBF()) archive->EndSpeedMode();
    }
    // Done last, because GetDefaultBF must still return the selected archive when its stream is
    // ended above. It also runs with speed mode off.
    m_pCurrent = m_pDefault;
}

uint32_t BFManager::IsReadyToRead() {
    BFArchive* archive = GetDefaultBF();
    return archive != nullptr ? archive->ReadyToRead() : 0;
}

BIG_tdst_WOLInfo_* BFManager::GetWOLInfo(uint32_t worldListKey) {
    for (BFArchive* archive : m_oArchives) {
        if (BIG_tdst_WOLInfo_* info = archive->GetWOLInfo(worldListKey)) return info;
    }
    return nullptr;
}

int BFManager::IsFilePresent(uint32_t key) {
    for (BFArchive* archive : m_oArchives) {
        if (archive->GetSearchable() != 0 && archive->IsFilePresent(key)) return 1;
    }
    return 0;
}

// Does not look the key up: one searchable archive is enough for every key but BIG_C_InvalidKey.
// IsFilePresent tells whether the file exists.
int BFManager::IsFileValid(uint32_t key) {
    if (key == BIG_C_InvalidKey) return 0;
    for (BFArchive* archive : m_oArchives) {
        if (archive->GetSearchable() != 0) return 1;
    }
    return 0;
}

namespace {

// The loader's ring lock for a scope, when the loader is started.
class LoaderLock {
public:
    // The unlock hook is copied at the start, so the lock is still released if the hooks are
    // removed within the scope, and hooks installed meanwhile cause no unlock without a lock.
    LoaderLock() : m_unlock(BIG_g_LoaderHooks.pfn_Unlock) {
        if (BIG_g_LoaderHooks.pfn_Lock != nullptr) BIG_g_LoaderHooks.pfn_Lock();
    }
    ~LoaderLock() {
        if (m_unlock != nullptr) m_unlock();
    }
    LoaderLock(const LoaderLock&) = delete;
    LoaderLock& operator=(const LoaderLock&) = delete;

private:
    void (*m_unlock)();
};

void ResetLoaderRing() {
    if (BIG_g_LoaderHooks.pfn_ResetRing != nullptr) BIG_g_LoaderHooks.pfn_ResetRing();
}

}  // namespace

void BFManager::BeforeLoading() {
    LoaderLock lock;
    for (BAS_tdst_barray_& bucket : m_astKeyToAddress) {
        // Frees the cells of an earlier load first, so a second BeforeLoading without AfterLoading
        // between them does not lose that memory.
        BAS_bfree(&bucket);
        BAS_binit(&bucket, Cl_BucketGranularity);
    }
    BIG_AddressArrayFree(&m_stAddressToKey);
    BIG_AddressArrayInit(&m_stAddressToKey, Cl_ReverseGranularity);
    ResetLoaderRing();
}

void BFManager::AfterLoading() {
    LoaderLock lock;
    for (BAS_tdst_barray_& bucket : m_astKeyToAddress) {
        BAS_bfree(&bucket);
        bucket = BAS_tdst_barray_{};
    }
    BIG_AddressArrayFree(&m_stAddressToKey);
    ResetLoaderRing();
}

uintptr_t BFManager::SearchAddressWithKey(uint32_t key) {
    CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
    // BucketOf adds the two lowest bytes of the key and keeps 8 bits: 0x12345678 gives 0x78 + 0x56
    // = 0xCE, bucket 206. Insert, search and delete must all use it, or a key is sought in the
    // wrong bucket.
    return BAS_bsearch(key, &m_astKeyToAddress[BucketOf(key)]);
}

uintptr_t BFManager::SearchAddressWithKey(uint32_t key, uint32_t* kind) {
    CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
    const uintptr_t address = BAS_bsearch(key, &m_astKeyToAddress[BucketOf(key)]);
    // Both halves are read within one section so that they match. If address p was added under key
    // A and then under key B, its cell names B, so a search for A that finds p reports kind 0.
    const BIG_tdst_AddressKey_* cell =
        address != BAS_Cul_NotFound ? BIG_AddressArraySearch(&m_stAddressToKey, address) : nullptr;
    *kind = cell != nullptr && cell->ul_Key == key ? cell->ul_Kind : 0;
    return address;
}

uint32_t BFManager::SearchKeyFromAddress(uintptr_t address) {
    CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
    const BIG_tdst_AddressKey_* cell = BIG_AddressArraySearch(&m_stAddressToKey, address);
    return cell != nullptr ? cell->ul_Key : static_cast<uint32_t>(BAS_Cul_NotFound);
}

void BFManager::AddAddressWithKey(uint32_t key, uintptr_t address, uint32_t kind) {
    CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
    BAS_binsert(key, address, &m_astKeyToAddress[BucketOf(key)]);
    BIG_AddressArrayInsert(&m_stAddressToKey, address, key, kind);
}

void BFManager::DeleteAddress(uintptr_t address) {
    CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
    // The address half supplies the key, which then picks the bucket. An unrecorded address gives
    // 0 and leaves the buckets alone.
    const uint32_t key = BIG_AddressArrayDelete(&m_stAddressToKey, address);
    if (key != 0) {
        uintptr_t ignored = 0;
        BAS_bdeletegetval(key, &m_astKeyToAddress[BucketOf(key)], &ignored);
    }
}

char* BFManager::IOFetchBuffer(uint32_t n, BFArchive* archive) {
    if (!BIG_b_BinaryReadMode()) return nullptr;
    if (archive == nullptr) archive = GetDefaultBF();
    char* data = nullptr;
    return archive != nullptr && archive->Read_SpeedMode(&data, n) ? data : nullptr;
}

// Takes records until one carries the expected key (or any record, with the
// key checks overridden); records of other keys are consumed and skipped.
// A record that a later reference will load ends the search instead: the
// stream holds the records in the order the references ask for them, so
// the expected key is not in it (a damaged key), and skipping on would take
// every later reference's record. That record stays for its reference.
char* BFManager::IOFetchFile(uint32_t* size, BFArchive* archive) {
    *size = 0;
    if (!BIG_b_BinaryReadMode()) return nullptr;
    const uint32_t expected = BIG_g_LoaderHooks.pfn_ExpectedKey != nullptr
                                  ? BIG_g_LoaderHooks.pfn_ExpectedKey()
                                  : BIG_C_InvalidKey;
    const bool anyKey = BIG_g_LoaderHooks.pfn_AnyKey != nullptr && BIG_g_LoaderHooks.pfn_AnyKey();
    if (archive == nullptr) archive = GetDefaultBF();
    if (archive == nullptr) return nullptr;
    for (;;) {
        // The header is copied into record because head points into the stream's window and is
        // valid only until the content is fetched.
        char* head = IOFetchBuffer(sizeof(LOA_tdstBinFileHeader_), archive);
        if (head == nullptr) return nullptr;
        LOA_tdstBinFileHeader_ record{};
        _LOA_ReadBinFileHeader(&head, &record, LOA_eBinFlags_Field);
        // With key 5 expected and key 9 in the stream, 9 is put back if a later reference loads
        // it, and the result is null with size 0. Otherwise its content is fetched and dropped,
        // and the loop goes on to the next record.
        if (!anyKey && record.ul_Key != expected && BIG_g_LoaderHooks.pfn_LoadsLater != nullptr &&
            BIG_g_LoaderHooks.pfn_LoadsLater(record.ul_Key)) {
            // Must come before the content is fetched, since only bytes of the last fetch can be
            // given back. The next fetch then starts at this header again.
            archive->Unread_SpeedMode(sizeof(LOA_tdstBinFileHeader_));
            return nullptr;
        }
        char* data = IOFetchBuffer(record.ul_Size, archive);
        if (data == nullptr) return nullptr;
        // data is still returned after this yield, so nothing run by the yield may fetch from the
        // stream.
        BIG_LoaderYield();
        if (record.ul_Key == expected || anyKey) {
            *size = record.ul_Size;
            return data;
        }
    }
}
