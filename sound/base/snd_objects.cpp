// The object manager: its tables, the counting rules and the reloads.
#include "sound/base/snd_objects.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_timer.h"

// Keeps the table of sound objects, from handle operations down to the loader's build and free
// calls. Handles carry a table index and forward through an index view to the manager, which
// changes an entry's counts under the data lock. Requests by id find or register an entry first.
// The first load calls the loader, the last unload gives the record back, and the entry's slot is
// recycled once references and loads are both 0. Loader calls can re-enter the manager and grow
// the table, so code here looks an entry up again by index after them.
VuskObjectLoaderHooks SND_g_ObjectLoader = SND_C_AtomicObjectLoader;

namespace {

// The lock is built on the first call, so it is ready even for a handle used during the start-up
// of static objects. It must stay recursive: a handle operation locks, and the manager it calls
// drops further handles that lock again.
SndVorn::BlockingLock& DataLock() {
    static SndVorn::BlockingLock lock;
    return lock;
}

// Read and written under the data lock. Null before the first Instance() and again after
// ReleaseInstance().
Vusk::Private::ObjectManager* g_pManager = nullptr;

// The manager when it exists; handles that outlive it release nothing.
Vusk::Private::ObjectManager* Live() { return g_pManager; }

}  // namespace

void VuskDataLock() { DataLock().Lock(); }
void VuskDataUnLock() { DataLock().Unlock(); }

// Compares byte by byte and gives up at the first difference outside the ranges. With size 12 and
// one range from 4 to 8, a change at byte 7 passes and one at byte 8 refuses. Without ranges the
// two records must be identical.
bool IsSoftReloadPossible(const void* oldRecord, const void* newRecord, uint32_t size,
                          const _SND_tdstValidDataAddress* ranges, uint32_t rangeCount) {
    const auto* a = static_cast<const uint8_t*>(oldRecord);
    const auto* b = static_cast<const uint8_t*>(newRecord);
    for (uint32_t i = 0; i < size; ++i) {
        if (a[i] == b[i]) continue;
        bool inside = false;
        for (uint32_t r = 0; r < rangeCount && !inside; ++r) inside = i >= ranges[r].ulStart && i < ranges[r].ulEnd;
        if (!inside) return false;
    }
    return true;
}

namespace Vusk::Private {

// --- handles -------------------------------------------------------------------------
ObjectInfoHandle::ObjectInfoHandle(uint32_t index) : m_ulIndex(index) { IncRefCount(); }

ObjectInfoHandle& ObjectInfoHandle::operator=(const ObjectInfoHandle& other) {
    // Both handles already hold their own reference on the same entry, so the counts are right as
    // they stand.
    if (m_ulIndex == other.m_ulIndex) return *this;
    VuskDataAutoLock lock;
    // The new reference comes before the old one is dropped, because the drop may unload an object
    // and run loader code. The lock around both keeps other threads from seeing the state between
    // them.
    other.IncRefCount();
    Release();
    m_ulIndex = other.m_ulIndex;
    return *this;
}

ObjectInfoHandle& ObjectInfoHandle::operator=(ObjectInfoHandle&& other) noexcept {
    if (this == &other) return *this;
    // The other handle's reference is taken over without counting. If both name the same entry,
    // two references become one here, and the other's keeps the entry alive through this release.
    Release();
    m_ulIndex = other.m_ulIndex;
    other.m_ulIndex = 0;
    return *this;
}

void ObjectInfoHandle::Release() {
    if (m_ulIndex == 0) return;
    DecRefCount();
    // Zeroing the index makes a second Release, such as the destructor's after an explicit one, do
    // nothing.
    m_ulIndex = 0;
}

void ObjectIndexView::IncRefCount() const {
    if (index == 0) return;
    VuskDataAutoLock lock;
    if (Live() != nullptr) Live()->IncRef(index);
}
void ObjectIndexView::DecRefCount() const {
    if (index == 0) return;
    VuskDataAutoLock lock;
    if (Live() != nullptr) Live()->DecRef(index);
}
// The lock covers just the lookup. The returned pointer is good while the object stays loaded,
// which a reference alone does not ensure: the last unload frees the record even if handles
// remain.
void* ObjectIndexView::GetObjectInternal() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(index) : nullptr;
    return info != nullptr ? info->GetObjectInternal() : nullptr;
}
uint32_t ObjectIndexView::GetObjectId() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(index) : nullptr;
    return info != nullptr ? info->GetObjectId() : SND_C_NullObjectId;
}
uint32_t ObjectIndexView::GetUserData() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(index) : nullptr;
    return info != nullptr ? info->GetUserData() : 0;
}
bool ObjectIndexView::IsLoaded() const { return index == 0 || GetObjectInternal() != nullptr; }

// The forwarding calls build a temporary view, which has no counting constructor or destructor, so
// asking for a value leaves the reference count alone.
uint32_t ObjectInfoHandle::GetObjectId() const { return ObjectIndexView{m_ulIndex}.GetObjectId(); }
uint32_t ObjectInfoHandle::GetUserData() const { return ObjectIndexView{m_ulIndex}.GetUserData(); }
void* ObjectInfoHandle::GetObjectInternal() const { return ObjectIndexView{m_ulIndex}.GetObjectInternal(); }
bool ObjectInfoHandle::IsLoaded() const { return ObjectIndexView{m_ulIndex}.IsLoaded(); }
void ObjectInfoHandle::IncRefCount() const { ObjectIndexView{m_ulIndex}.IncRefCount(); }
void ObjectInfoHandle::DecRefCount() const { ObjectIndexView{m_ulIndex}.DecRefCount(); }

// Gives 0 for a null handle too, since Entry() answers null for index 0.
uint32_t ObjectInfoHandle::GetRefCount() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(m_ulIndex) : nullptr;
    return info != nullptr ? info->GetRefCount() : 0;
}
uint32_t ObjectInfoHandle::GetLoadCount() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(m_ulIndex) : nullptr;
    return info != nullptr ? info->GetLoadCount() : 0;
}
int32_t ObjectInfoHandle::IncLoadCount() const {
    // Succeeds without counting, in line with a null handle passing as loaded.
    if (m_ulIndex == 0) return SND_C_ResultOk;
    VuskDataAutoLock lock;
    return Live() != nullptr ? Live()->IncLoad(m_ulIndex) : SND_C_ResultFail;
}
void ObjectInfoHandle::DecLoadCount() const {
    if (m_ulIndex == 0) return;
    VuskDataAutoLock lock;
    if (Live() != nullptr) Live()->DecLoad(m_ulIndex);
}
int32_t ObjectInfoHandle::Reload() const {
    VuskDataAutoLock lock;
    if (m_ulIndex == 0 || Live() == nullptr) return SND_C_ResultNothingDone;
    const ObjectInfo* info = Live()->Entry(m_ulIndex);
    if (info == nullptr || info->GetObjectInternal() == nullptr) return SND_C_ResultNothingDone;
    // The id is passed by value, so the entry pointer is not needed once the reload starts and may
    // move the table.
    return Live()->ReloadObjectInternal(info->GetObjectId());
}

// --- the manager ---------------------------------------------------------------------
ObjectManager* ObjectManager::Instance() {
    VuskDataAutoLock lock;
    // While the pointer is null, each call tries the creation again, so callers have to check the
    // result.
    if (g_pManager == nullptr) g_pManager = VuskExt::Memory::New<ObjectManager>();
    return g_pManager;
}

bool ObjectManager::IsInstanceCreated() {
    VuskDataAutoLock lock;
    return g_pManager != nullptr;
}

void ObjectManager::ReleaseInstance() {
    VuskDataAutoLock lock;
    // Deletion and reset happen under one lock, so no other thread can reach the manager between
    // them. Handles released later find null and do nothing.
    VuskExt::Memory::Delete(g_pManager);
    g_pManager = nullptr;
}

ObjectManager::ObjectManager() {
    VuskDataAutoLock lock;
    (void)m_Entries.PushBack(ObjectInfo());  // index 0: no object
}

// Nothing is unloaded: at shutdown the loaders' memory goes with the engine's.
ObjectManager::~ObjectManager() {
    VuskDataAutoLock lock;
    m_Entries.Clear();
}

// The pointer is into the table's storage and is stale once the table grows. A recycled slot is
// still returned, but with its counts at 0, so a further DecRef or DecLoad on it does nothing.
ObjectInfo* ObjectManager::Entry(uint32_t index) {
    return index != 0 && index < m_Entries.Size() ? &m_Entries[index] : nullptr;
}

// 0 can stand for unknown because slot 0 is never given to an id.
uint32_t ObjectManager::Find(uint32_t id) const {
    auto& map = const_cast<SndVorn::SacMap<uint32_t, uint32_t>&>(m_IdMap);
    auto it = map.Find(id);
    return it != map.end() ? it->second : 0;
}

// A linear search of the free list, run for each slot an iterator passes; a full walk gets slow
// when many slots are free.
bool ObjectManager::IsFree(uint32_t index) const {
    for (const uint32_t free : m_FreeIndexes) {
        if (free == index) return true;
    }
    return false;
}

// Finds the id's entry or makes one, then fills in what the caller brought. A known id keeps its
// slot and counts, so existing handles stay valid. On a null result nothing was registered and the
// record still belongs to the caller.
ObjectInfoHandle ObjectManager::RegisterObjectInfo(const ObjectInfo& info, bool setUserData) {
    uint32_t index = Find(info.GetObjectId());
    if (index == 0) {
        if (!m_FreeIndexes.Empty()) {
            index = m_FreeIndexes[m_FreeIndexes.Size() - 1];
            m_FreeIndexes.PopBack();
            m_Entries[index] = ObjectInfo(nullptr, info.GetObjectId(), 0);
        } else {
            // The free list must be able to take every index back without
            // growing at a release, where a failure could not be reported.
            const uint32_t needed = m_Entries.Size();
            // With 4 slots in the table, needed is 4: the slot about to be added makes indexes 1
            // to 4 recyclable, and slot 0 never is. The reserve asks for 6, so that it does not
            // run at every registration.
            if ((m_FreeIndexes.Capacity() < needed && !m_FreeIndexes.Reserve(needed + needed / 2)) ||
                !m_Entries.PushBack(ObjectInfo(nullptr, info.GetObjectId(), 0))) {
                return ObjectInfoHandle();
            }
            index = m_Entries.Size() - 1;
        }
        // Find has just shown the id to be absent, so a refused insertion means failure and not a
        // duplicate. The slot then goes to the free list, or it would be lost with no id leading
        // to it.
        if (info.GetObjectId() != SND_C_NullObjectId && !m_IdMap.Insert(info.GetObjectId(), index).second) {
            m_FreeIndexes.PushBack(index);
            m_Entries[index].Clear();
            return ObjectInfoHandle();
        }
    }
    ObjectInfo& entry = m_Entries[index];
    // A null record leaves the present one in place, so asking for a handle on a loaded object
    // does not make it look unloaded.
    if (info.GetObjectInternal() != nullptr) entry.SetObjectInternal(info.GetObjectInternal());
    if (setUserData) entry.SetUserData(info.GetUserData());
    // The handle takes its reference here. For a new entry it is the first one, and dropping it
    // without a load recycles the slot.
    return ObjectInfoHandle(index);
}

// Both counts must be 0 and the record already unloaded, because clearing forgets the pointer.
void ObjectManager::ReuseObjectInfo(uint32_t index) {
    ObjectInfo& entry = m_Entries[index];
    // Has to come before the clear, which resets the id to the null id and would leave the map
    // pointing at a recycled slot.
    if (entry.GetObjectId() != SND_C_NullObjectId) m_IdMap.Erase(entry.GetObjectId());
    (void)m_FreeIndexes.PushBack(index);  // room was reserved at registration
    entry.Clear();
}

// Data given: the factory builds the id's next load from it.
void ObjectManager::SetNextLoadData(uint32_t id, const void* data, uint32_t size) {
    // A load without data leaves the slot untouched, and the loader then gets null.
    if (id != SND_C_NullObjectId && data == nullptr) return;
    m_ulNextLoadId = id;
    m_pNextLoadData = data;
    m_ulNextLoadSize = size;
}

void* ObjectManager::FactoryLoad(uint32_t id, uint32_t* userData) {
    const void* data = nullptr;
    uint32_t size = 0;
    // Only the id the data was given for may take it; a dependency loaded on the way gets null
    // data. The slot is emptied before the loader runs, so a nested load can neither use this data
    // again nor disturb it.
    if (m_ulNextLoadId == id) {
        data = m_pNextLoadData;
        size = m_ulNextLoadSize;
        SetNextLoadData(SND_C_NullObjectId, nullptr, 0);
    }
    *userData = 0;
    return SND_g_ObjectLoader.Load != nullptr ? SND_g_ObjectLoader.Load(id, data, size, userData) : nullptr;
}

void ObjectManager::FactoryUnload(uint32_t id, void* record, uint32_t userData, ObjectManagerUnloadType type) {
    if (SND_g_ObjectLoader.Unload != nullptr) SND_g_ObjectLoader.Unload(id, record, userData, type);
}

// Builds the record and stores it in the id's entry. The load count is left to IncLoad.
ObjectInfoHandle ObjectManager::LoadObjectInternal(uint32_t id) {
    uint32_t userData = 0;
    void* record = FactoryLoad(id, &userData);
    if (record == nullptr) return ObjectInfoHandle();
    ObjectInfoHandle handle = RegisterObjectInfo(ObjectInfo(record, id, userData), true);
    // Without an entry nobody would own the new record, so it goes straight back to the loader.
    if (!handle) FactoryUnload(id, record, userData, OBJECT_UNLOAD_ORDINARY);
    return handle;
}

// The pointer is cleared after the factory's unload: that unload first stops
// what plays the object, which finds it through the pointer. It may also
// register entries, so the entry is looked up again afterwards.
void ObjectManager::UnloadObjectInternal(uint32_t index, ObjectManagerUnloadType type) {
    void* record = m_Entries[index].GetObjectInternal();
    // An entry can have counts but no record, for instance after a failed reload; the loader is
    // then not called.
    if (record == nullptr) return;
    FactoryUnload(m_Entries[index].GetObjectId(), record, m_Entries[index].GetUserData(), type);
    m_Entries[index].SetObjectInternal(nullptr);
}

void ObjectManager::IncRef(uint32_t index) {
    ObjectInfo* entry = Entry(index);
    if (entry == nullptr) return;
    // References sit above the low 8 load bits: 2 references and 1 load are 0x201, and one more
    // reference makes 0x301.
    entry->SetCounts(entry->GetRefCount() + 1, entry->GetLoadCount());
}

void ObjectManager::DecRef(uint32_t index) {
    ObjectInfo* entry = Entry(index);
    if (entry == nullptr || entry->GetRefCount() == 0) return;
    entry->SetCounts(entry->GetRefCount() - 1, entry->GetLoadCount());
    // With 1 reference and 1 load, dropping the reference keeps the object loaded; the later
    // DecLoad recycles the entry.
    if (entry->GetRefCount() != 0 || entry->GetLoadCount() != 0) return;
    // A record can be present with a load count of 0 when it was registered directly, as for
    // run-time objects. The last reference is then what frees it.
    UnloadObjectInternal(index, OBJECT_UNLOAD_ORDINARY);
    ReuseObjectInfo(index);
}

// The caller must hold a reference on the entry. The temporary handle from the load is dropped
// before the count rises, and without another reference that drop would unload the object again.
int32_t ObjectManager::IncLoad(uint32_t index) {
    ObjectInfo* entry = Entry(index);
    if (entry == nullptr) return SND_C_ResultFail;
    // A 256th load would wrap the count to 0 and let the next unload free an
    // object that 255 holders still use: it is refused instead.
    if (entry->GetLoadCount() == ObjectInfo::kMaxLoadCount) return SND_C_ResultFail;
    if (entry->GetLoadCount() == 0) {
        const ObjectInfoHandle loaded = LoadObjectInternal(entry->GetObjectId());
        if (!loaded) return SND_C_ResultFail;
        entry = Entry(index);  // loading may have grown the table
    }
    entry->SetCounts(entry->GetRefCount(), entry->GetLoadCount() + 1);
    return SND_C_ResultOk;
}

void ObjectManager::DecLoad(uint32_t index) {
    ObjectInfo* entry = Entry(index);
    if (entry == nullptr || entry->GetLoadCount() == 0) return;
    if (entry->GetLoadCount() == 1) {
        // The count is still 1 during the unload, so handles taken and dropped by the loader
        // cannot recycle the entry in the middle of it.
        UnloadObjectInternal(index, OBJECT_UNLOAD_ORDINARY);
        entry = Entry(index);
    }
    entry->SetCounts(entry->GetRefCount(), entry->GetLoadCount() - 1);
    // While references remain, the entry stays with a null record and can be loaded again.
    if (entry->GetRefCount() == 0 && entry->GetLoadCount() == 0) ReuseObjectInfo(index);
}

ObjectInfoHandle ObjectManager::GetObjectHandle(uint32_t id) {
    VuskDataAutoLock lock;
    if (id == SND_C_NullObjectId) return ObjectInfoHandle();
    return RegisterObjectInfo(ObjectInfo(nullptr, id, 0), false);
}

// Unlike GetObjectHandle, this adds no entry for an unknown id.
ObjectInfoHandle ObjectManager::GetObjectHandleNoCreate(uint32_t id) {
    VuskDataAutoLock lock;
    const uint32_t index = id == SND_C_NullObjectId ? 0 : Find(id);
    return index != 0 ? ObjectInfoHandle(index) : ObjectInfoHandle();
}

ObjectInfoHandle ObjectManager::GetObjectInfoHandle(uint32_t id, void* record) {
    VuskDataAutoLock lock;
    if (id == SND_C_NullObjectId) return ObjectInfoHandle();
    return RegisterObjectInfo(ObjectInfo(record, id, 0), false);
}

// The load it adds is separate from the returned handle: dropping the handle does not unload, so
// each success needs its own UnloadObject.
ObjectInfoHandle ObjectManager::LoadObject(uint32_t id, const void* data, uint32_t size) {
    VuskDataAutoLock lock;
    // Holds the reference IncLoad needs. If the load fails and no one else uses the id, its
    // release recycles the entry.
    const ObjectInfoHandle entry = GetObjectHandle(id);
    if (!entry) return ObjectInfoHandle();
    SetNextLoadData(id, data, size);
    const int32_t result = IncLoad(entry.GetInternalIndex());
    SetNextLoadData(SND_C_NullObjectId, nullptr, 0);  // a refused load leaves none behind
    if (result != SND_C_ResultOk) return ObjectInfoHandle();
    return entry;
}

int32_t ObjectManager::UnloadObject(uint32_t id) {
    // The tool lock comes before the data lock, and the inner block gives the data lock back
    // first. The reverse order could deadlock with a thread taking them this way.
    EnterCriticalSectionTool_();
    int32_t result = SND_C_ResultOk;
    {
        VuskDataAutoLock lock;
        const uint32_t index = id == SND_C_NullObjectId ? 0 : Find(id);
        if (index == 0) {
            result = SND_C_ResultUnknownObject;
        } else if (m_Entries[index].GetLoadCount() == 0) {
            // Stops an extra unload from taking the count below 0; handles alone do not count as
            // loads.
            result = SND_C_ResultUnexpected;
        } else {
            DecLoad(index);
        }
    }
    QuitCriticalSectionTool_();
    return result;
}

// A known id that is not loaded gives Ok and stays unloaded.
int32_t ObjectManager::ReloadObject(uint32_t id, const void* data, uint32_t size) {
    EnterCriticalSectionTool_();
    int32_t result = SND_C_ResultOk;
    {
        VuskDataAutoLock lock;
        const uint32_t index = id == SND_C_NullObjectId ? 0 : Find(id);
        if (index == 0) {
            result = SND_C_ResultUnknownObject;
        } else if (m_Entries[index].GetObjectInternal() != nullptr) {
            SetNextLoadData(id, data, size);
            // The temporary handle keeps the entry referenced until the reload has returned.
            result = ObjectInfoHandle(index).Reload();
            SetNextLoadData(SND_C_NullObjectId, nullptr, 0);
        }
    }
    QuitCriticalSectionTool_();
    return result;
}

int32_t ObjectManager::ReloadObjectInternal(uint32_t id) {
    const uint32_t index = id == SND_C_NullObjectId ? 0 : Find(id);
    if (index == 0) return SND_C_ResultFail;
    uint32_t freshUserData = 0;
    void* fresh = FactoryLoad(id, &freshUserData);
    if (fresh == nullptr) {
        // If the new copy cannot be built, the old one is unloaded too. The counts stay, so
        // handles remain valid but see a null record.
        UnloadObjectInternal(index, OBJECT_UNLOAD_ORDINARY);
        return SND_C_ResultFail;
    }
    // Taken only after the load, which may have moved the table.
    ObjectInfo& entry = m_Entries[index];
    void* current = entry.GetObjectInternal();
    if (current != nullptr && SND_g_ObjectLoader.SoftReload != nullptr &&
        SND_g_ObjectLoader.SoftReload(id, current, entry.GetUserData(), fresh, freshUserData)) {
        // The present record was updated in place, so pointers to it stay valid, and it is the
        // fresh copy that is freed. The entry's user data does not change.
        FactoryUnload(id, fresh, freshUserData, OBJECT_UNLOAD_DISCARD_NEW_COPY);
        return SND_C_ResultOk;
    }
    if (current != nullptr) {
        // In a hard reload the new copy exists before the old one is freed. Pointers to the old
        // record end here, so users must fetch the pointer again through their handle.
        FactoryUnload(id, current, entry.GetUserData(), OBJECT_UNLOAD_REPLACED_COPY);
        m_Entries[index].SetObjectInternal(nullptr);
    }
    // The id is already registered, so its slot and counts carry over and just the record and user
    // data change.
    const ObjectInfoHandle handle = RegisterObjectInfo(ObjectInfo(fresh, id, freshUserData), true);
    return handle ? SND_C_ResultOk : SND_C_ResultFail;
}

int32_t ObjectManager::VerifyObject(uint32_t id, bool checkDependencies, bool checkStreams) {
    if (checkStreams && !checkDependencies) return SND_C_ResultInvalidArgument;
    VuskDataAutoLock lock;
    // An unknown id gets an entry for the length of this call; the handle's release recycles it.
    // The lock is declared first and so outlives the handle.
    const ObjectInfoHandle handle = GetObjectHandle(id);
    if (!handle || handle.GetObjectInternal() == nullptr) return SND_C_ResultFail;
    if (checkDependencies && (SND_g_ObjectLoader.VerifyDependencies == nullptr ||
                              !SND_g_ObjectLoader.VerifyDependencies(id, checkStreams))) {
        return SND_C_ResultFail;
    }
    return SND_C_ResultOk;
}

int32_t ObjectManager::PrefetchObject(uint32_t id, bool withDependencies) {
    VuskDataAutoLock lock;
    const ObjectInfoHandle handle = GetObjectHandle(id);
    // The object itself must already be loaded; only its dependencies may be loaded from here.
    if (!handle || handle.GetObjectInternal() == nullptr) return SND_C_ResultFail;
    if (withDependencies &&
        (SND_g_ObjectLoader.LoadDependencies == nullptr || !SND_g_ObjectLoader.LoadDependencies(id))) {
        return SND_C_ResultFail;
    }
    return SND_C_ResultOk;
}

// The load count starts at 0, so the object lives by its references: the returned handle must be
// kept, as dropping the last one unloads it.
ObjectInfoHandle ObjectManager::CreateObjectInternal(void* record, uint32_t userData) {
    VuskDataAutoLock lock;
    // The first ids are 0x80000000 and 0x80000001. A failed registration uses up its id as well.
    const uint32_t id = m_ulNextRunTimeId++;
    return RegisterObjectInfo(ObjectInfo(record, id, userData), true);
}

uint32_t ObjectManager::size() const {
    VuskDataAutoLock lock;
    // Takes off the free slots and slot 0: 5 slots with 1 free are 3 objects.
    return m_Entries.Size() - m_FreeIndexes.Size() - 1;
}

ObjectManager::const_iterator ObjectManager::get(uint32_t id) const {
    VuskDataAutoLock lock;
    const uint32_t index = id == SND_C_NullObjectId ? 0 : Find(id);
    return index != 0 ? const_iterator(index) : end();
}

ObjectManager::const_iterator ObjectManager::begin() const {
    // Starts on the reserved slot 0, so the step finds the first slot in use, or the end when
    // there is none.
    const_iterator it(0);
    return ++it;
}

ObjectManager::const_iterator ObjectManager::end() const {
    VuskDataAutoLock lock;
    // The end is the table size at the time of the call, so it moves when a registration grows the
    // table during a walk.
    return const_iterator(m_Entries.Size());
}

// With 5 slots and slot 2 free, a walk gives 1, 3, 4 and then 5, the end. The iterator holds
// neither a reference nor the lock between steps, so entries may change unless the caller holds
// the data lock.
ObjectManager::const_iterator& ObjectManager::const_iterator::operator++() {
    VuskDataAutoLock lock;
    const ObjectManager* manager = Live();
    const uint32_t count = manager != nullptr ? manager->m_Entries.Size() : 0;
    do {
        ++m_ulIndex;
    } while (m_ulIndex < count && manager->IsFree(m_ulIndex));
    // Keeps a step past the end, or one without a manager, from running beyond the end value.
    if (m_ulIndex > count) m_ulIndex = count;
    return *this;
}

uint32_t ObjectManager::const_iterator::GetObjectId() const { return ObjectIndexView{m_ulIndex}.GetObjectId(); }
void* ObjectManager::const_iterator::GetNativePtr() const { return ObjectIndexView{m_ulIndex}.GetObjectInternal(); }
uint32_t ObjectManager::const_iterator::GetUserData() const { return ObjectIndexView{m_ulIndex}.GetUserData(); }
uint32_t ObjectManager::const_iterator::GetRefCount() const {
    // At the end position the lookup finds no entry and the count reads 0.
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(m_ulIndex) : nullptr;
    return info != nullptr ? info->GetRefCount() : 0;
}
uint32_t ObjectManager::const_iterator::GetLoadCount() const {
    VuskDataAutoLock lock;
    const ObjectInfo* info = Live() != nullptr ? Live()->Entry(m_ulIndex) : nullptr;
    return info != nullptr ? info->GetLoadCount() : 0;
}

ObjectInfoHandle SND_GetAtomicObjectImpl(uint32_t id) {
    ObjectManager* manager = ObjManager();
    // Without a manager the caller gets a null handle, the same answer as for the null id.
    return manager != nullptr ? manager->GetObjectHandle(id) : ObjectInfoHandle();
}

}  // namespace Vusk::Private
