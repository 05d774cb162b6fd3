// The registry of loaded sound objects: one table entry per object id with
// its record pointer, a reference count, a load count and the loader's user
// data word, reached through small index handles. Only the load count loads:
// references keep an entry alive, and dereferencing never loads. Entries whose
// counts both reach 0 are recycled through a free-index list (last freed,
// first reused), so a handle stays a plain index into the table. One
// recursive data lock guards the manager and every handle operation; the tool
// lock, where both are needed, is taken first.
#pragma once

#include <cstdint>

#include "sound/base/snd_string.h"
#include "sound/base/sndvorn.h"

constexpr uint32_t SND_C_NullObjectId = 0xFFFFFFFFu;
constexpr uint32_t SND_C_ProjectObjectId = 0x7FFFFFFFu;
constexpr uint32_t SND_C_FirstRunTimeObjectId = 0x80000000u;

constexpr int32_t SND_C_ResultNothingDone = 1;
constexpr int32_t SND_C_ResultFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t SND_C_ResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t SND_C_ResultUnexpected = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t SND_C_ResultUnknownObject = static_cast<int32_t>(0x80005005u);

// A loaded object's class stands in the top four bits of its user data; the
// low two bits say where its memory is and whether the factory owns it.
constexpr uint32_t SND_C_ObjectClassMask = 0xF0000000u;
constexpr uint32_t SND_C_ObjectClassEvent = 0x10000000u;
constexpr uint32_t SND_C_ObjectClassResource = 0x20000000u;
constexpr uint32_t SND_C_ObjectClassSoundData = 0x30000000u;
constexpr uint32_t SND_C_ObjectClassProject = 0x40000000u;
constexpr uint32_t SND_C_ObjectClassStreamedData = 0x50000000u;
constexpr uint32_t SND_C_ObjectClassRolloff = 0x70000000u;
// Sound data living inside a resource record: nothing to free on unload.
constexpr uint32_t SND_C_UserDataNotOwnedSoundData = 0x30000001u;

// The event record as the playback reads it: 32-bit words, word 0 the event's
// object id, word 1 its kind, the rest by kind; the bound flag is the word at
// offset 52, and the event's variable data follows the record.
struct SND_tdstBlockEvent {
    uint32_t aulWords[17];
};
static_assert(sizeof(SND_tdstBlockEvent) == 68, "the stored event record is 68 bytes");

// Record types whose loaders live with the atomic object factory.
struct _tdstProjectDesc;
struct _tdstBlockResourceMem;
struct _tdstMidiBankMem;
struct SndData;
struct VUSKObject;
struct tdstRolloff;

// The object manager's data lock; the holding thread may take it again.
void VuskDataLock();
void VuskDataUnLock();
class VuskDataAutoLock {
public:
    VuskDataAutoLock() { VuskDataLock(); }
    ~VuskDataAutoLock() { VuskDataUnLock(); }
    VuskDataAutoLock(const VuskDataAutoLock&) = delete;
    VuskDataAutoLock& operator=(const VuskDataAutoLock&) = delete;
};

enum ObjectManagerUnloadType : int32_t {
    OBJECT_UNLOAD_ORDINARY = 0,
    OBJECT_UNLOAD_DISCARD_NEW_COPY = 1,  // after a soft reload
    OBJECT_UNLOAD_REPLACED_COPY = 2,     // the old copy in a hard reload
};

// What the object manager asks of the loaders. Load builds the record of the
// id, from the given memory when data is not null (the registered next-load
// data) or else from the object's own file, and fills the user data; null on
// failure. The manager calls these under the data lock.
struct VuskObjectLoaderHooks {
    void* (*Load)(uint32_t id, const void* data, uint32_t size, uint32_t* userData);
    void (*Unload)(uint32_t id, void* record, uint32_t userData, ObjectManagerUnloadType type);
    // Updates current in place from fresh when the difference allows it.
    bool (*SoftReload)(uint32_t id, void* current, uint32_t currentUserData, const void* fresh, uint32_t freshUserData);
    // The object's dependencies are loaded (check) or made loaded (load).
    bool (*VerifyDependencies)(uint32_t id, bool checkStreams);
    bool (*LoadDependencies)(uint32_t id);
};
// The atomic object factory (snd_atomic.h) unless a test installs loaders of
// its own.
extern VuskObjectLoaderHooks SND_g_ObjectLoader;

// A byte range [start, end) of a record that a soft reload may change.
struct _SND_tdstValidDataAddress {
    uint32_t ulStart;
    uint32_t ulEnd;
};
// Every byte among the first size that differs lies inside one of the ranges.
bool IsSoftReloadPossible(const void* oldRecord, const void* newRecord, uint32_t size,
                          const _SND_tdstValidDataAddress* ranges, uint32_t rangeCount);

namespace Vusk::Private {

class ObjectInfo {
public:
    ObjectInfo() = default;
    ObjectInfo(void* record, uint32_t id, uint32_t userData) : m_ulId(id), m_pObject(record), m_ulUserData(userData) {}

    uint32_t GetObjectId() const { return m_ulId; }
    uint32_t GetUserData() const { return m_ulUserData; }
    void SetUserData(uint32_t userData) { m_ulUserData = userData; }
    void* GetObjectInternal() const { return m_pObject; }
    void SetObjectInternal(void* record) { m_pObject = record; }
    uint32_t GetRefCount() const { return m_ulCounts >> 8; }
    uint32_t GetLoadCount() const { return m_ulCounts & 0xFFu; }
    void Clear() { *this = ObjectInfo(); }

    static constexpr uint32_t kMaxRefCount = 0xFFFFFFu;
    static constexpr uint32_t kMaxLoadCount = 0xFFu;

private:
    friend class ObjectManager;
    void SetCounts(uint32_t refs, uint32_t loads) { m_ulCounts = (refs << 8) | (loads & 0xFFu); }

    uint32_t m_ulId = SND_C_NullObjectId;
    void* m_pObject = nullptr;
    uint32_t m_ulCounts = 0;  // references in the high 24 bits, loads in the low 8
    uint32_t m_ulUserData = 0;
};

// A counted table index; 0 is the null handle. Every operation takes the data
// lock.
class ObjectInfoHandle {
public:
    ObjectInfoHandle() = default;
    explicit ObjectInfoHandle(uint32_t index);  // takes one reference
    ObjectInfoHandle(const ObjectInfoHandle& other) : ObjectInfoHandle(other.m_ulIndex) {}
    ObjectInfoHandle(ObjectInfoHandle&& other) noexcept : m_ulIndex(other.m_ulIndex) { other.m_ulIndex = 0; }
    ObjectInfoHandle& operator=(const ObjectInfoHandle& other);
    ObjectInfoHandle& operator=(ObjectInfoHandle&& other) noexcept;
    ~ObjectInfoHandle() { Release(); }

    explicit operator bool() const { return m_ulIndex != 0; }
    bool operator==(const ObjectInfoHandle& other) const { return m_ulIndex == other.m_ulIndex; }
    uint32_t GetInternalIndex() const { return m_ulIndex; }
    uint32_t GetObjectId() const;
    uint32_t GetUserData() const;
    // The record, or null when the object is not loaded (never loads it).
    void* GetObjectInternal() const;
    uint32_t GetRefCount() const;
    uint32_t GetLoadCount() const;
    // A null handle counts as loaded.
    bool IsLoaded() const;
    bool IsValid() const { return IsLoaded(); }
    void Prefetch() const {}
    // 1 for a null or not loaded handle, else the manager's reload result.
    int32_t Reload() const;
    // The count operations of the entry; nothing on a null handle.
    void IncRefCount() const;
    void DecRefCount() const;
    int32_t IncLoadCount() const;
    void DecLoadCount() const;
    void Release();

private:
    uint32_t m_ulIndex = 0;
};

// A view on a table index that neither takes nor drops a reference by itself.
struct ObjectIndexView {
    uint32_t index;
    void IncRefCount() const;
    void DecRefCount() const;
    void* GetObjectInternal() const;
    uint32_t GetObjectId() const;
    uint32_t GetUserData() const;
    bool IsLoaded() const;
};

// A typed, automatically counted handle.
template <class T>
class ObjectHandle {
public:
    ObjectHandle() = default;
    explicit ObjectHandle(ObjectInfoHandle handle) : m_Handle(static_cast<ObjectInfoHandle&&>(handle)) {}
    explicit operator bool() const { return static_cast<bool>(m_Handle); }
    bool operator==(const ObjectHandle& other) const { return m_Handle == other.m_Handle; }
    bool IsLoaded() const { return m_Handle.IsLoaded(); }
    bool IsValid() const { return m_Handle.IsValid(); }
    int32_t Reload() const { return m_Handle.Reload(); }
    void Prefetch() const {}
    uint32_t GetObjectId() const { return m_Handle.GetObjectId(); }
    uint32_t GetUserData() const { return m_Handle.GetUserData(); }
    T* GetNativePtr() const { return static_cast<T*>(m_Handle.GetObjectInternal()); }
    T* operator->() const { return GetNativePtr(); }
    uint32_t GetInternalIndex() const { return m_Handle.GetInternalIndex(); }
    const ObjectInfoHandle& GetInfoHandle() const { return m_Handle; }

private:
    ObjectInfoHandle m_Handle;
};

// A typed handle that counts only when asked, so that it can live inside
// loaded records: the owner pairs every AddRef with one ReleaseRef.
template <class T>
class UnionFriendlyObjectHandle {
public:
    static UnionFriendlyObjectHandle FromIndex(uint32_t index) {
        UnionFriendlyObjectHandle handle;
        handle.m_ulIndex = index;
        return handle;
    }
    void AddRef() const { Info().IncRefCount(); }
    void ReleaseRef() const { Info().DecRefCount(); }
    T* GetNativePtr() const { return static_cast<T*>(Info().GetObjectInternal()); }
    T* operator->() const { return GetNativePtr(); }
    uint32_t GetObjectId() const { return Info().GetObjectId(); }
    uint32_t GetUserData() const { return Info().GetUserData(); }
    bool IsLoaded() const { return Info().IsLoaded(); }
    bool IsValid() const { return IsLoaded(); }
    explicit operator bool() const { return m_ulIndex != 0; }
    bool operator==(const UnionFriendlyObjectHandle& other) const { return m_ulIndex == other.m_ulIndex; }
    uint32_t GetInternalIndex() const { return m_ulIndex; }

    uint32_t m_ulIndex;  // plain data: lives inside records and unions

private:
    ObjectIndexView Info() const { return ObjectIndexView{m_ulIndex}; }
};

// A reference to an object of one class over one of the two handle forms:
// CObjectReference counts like ObjectHandle, CObjectUFReference is plain
// data like UnionFriendlyObjectHandle (its owner counts). Both are one word;
// every operation forwards to the handle, which takes the data lock.
template <class T, class Handle, uint32_t Class>
class CObjectReference {
public:
    static constexpr uint32_t kClass = Class;

    CObjectReference() = default;
    explicit CObjectReference(ObjectInfoHandle handle) : m_Handle(static_cast<ObjectInfoHandle&&>(handle)) {}
    static CObjectReference NullRef() { return CObjectReference(); }

    explicit operator bool() const { return static_cast<bool>(m_Handle); }
    bool operator==(const CObjectReference& other) const { return m_Handle == other.m_Handle; }
    bool IsLoaded() const { return m_Handle.IsLoaded(); }
    bool IsValid() const { return m_Handle.IsValid(); }
    // Loaded and of the class the reference expects (the loader keeps the
    // class in the entry's user data).
    bool IsOfExpectedClass() const {
        return m_Handle.GetNativePtr() != nullptr && (m_Handle.GetUserData() & SND_C_ObjectClassMask) == Class;
    }
    uint32_t GetObjectId() const { return m_Handle.GetObjectId(); }
    uint32_t GetUserData() const { return m_Handle.GetUserData(); }
    T* GetNativePtr() const { return m_Handle.GetNativePtr(); }
    T* operator->() const { return GetNativePtr(); }
    uint32_t GetInternalIndex() const { return m_Handle.GetInternalIndex(); }
    const ObjectInfoHandle& GetInfoHandle() const { return m_Handle.GetInfoHandle(); }
    const Handle& GetHandle() const { return m_Handle; }

private:
    Handle m_Handle;
};

template <class T, class Handle, uint32_t Class>
struct CObjectUFReference {
    static constexpr uint32_t kClass = Class;

    static CObjectUFReference NullRef() { return FromIndex(0); }
    static CObjectUFReference FromIndex(uint32_t index) { return CObjectUFReference{Handle::FromIndex(index)}; }

    void AddRef() const { m_Handle.AddRef(); }
    void ReleaseRef() const { m_Handle.ReleaseRef(); }
    explicit operator bool() const { return static_cast<bool>(m_Handle); }
    bool operator==(const CObjectUFReference& other) const { return m_Handle == other.m_Handle; }
    bool IsLoaded() const { return m_Handle.IsLoaded(); }
    bool IsValid() const { return m_Handle.IsValid(); }
    bool IsOfExpectedClass() const {
        return m_Handle.GetNativePtr() != nullptr && (m_Handle.GetUserData() & SND_C_ObjectClassMask) == Class;
    }
    uint32_t GetObjectId() const { return m_Handle.GetObjectId(); }
    T* GetNativePtr() const { return m_Handle.GetNativePtr(); }
    T* operator->() const { return GetNativePtr(); }
    uint32_t GetInternalIndex() const { return m_Handle.GetInternalIndex(); }

    Handle m_Handle;  // plain data: lives inside records and unions
};

class ObjectManager {
public:
    class const_iterator {
    public:
        uint32_t GetIndex() const { return m_ulIndex; }
        uint32_t GetObjectId() const;
        void* GetNativePtr() const;
        uint32_t GetUserData() const;
        uint32_t GetRefCount() const;
        uint32_t GetLoadCount() const;
        bool IsLoaded() const { return GetNativePtr() != nullptr; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_ulIndex == other.m_ulIndex; }
        bool operator!=(const const_iterator& other) const { return m_ulIndex != other.m_ulIndex; }

    private:
        friend class ObjectManager;
        explicit const_iterator(uint32_t index) : m_ulIndex(index) {}
        uint32_t m_ulIndex;
    };

    static ObjectManager* Instance();
    static bool IsInstanceCreated();
    static void ReleaseInstance();

    // The entry of the id, created empty when unknown; null id: null handle.
    ObjectInfoHandle GetObjectHandle(uint32_t id);
    ObjectInfoHandle GetObjectHandleNoCreate(uint32_t id);
    // Registers (id, record) without touching the user data or the counts.
    ObjectInfoHandle GetObjectInfoHandle(uint32_t id, void* record);
    // One load more; the data, when given, is what the object is built from.
    // Null handle on failure.
    ObjectInfoHandle LoadObject(uint32_t id, const void* data, uint32_t size);
    int32_t UnloadObject(uint32_t id);
    int32_t ReloadObject(uint32_t id, const void* data, uint32_t size);
    int32_t VerifyObject(uint32_t id, bool checkDependencies, bool checkStreams);
    int32_t PrefetchObject(uint32_t id, bool withDependencies);
    // Registers a run-time object under the next run-time id.
    ObjectInfoHandle CreateObjectInternal(void* record, uint32_t userData);

    uint32_t size() const;
    const_iterator get(uint32_t id) const;
    const_iterator begin() const;
    const_iterator end() const;

    // Called by the handles, under the data lock.
    ObjectInfo* Entry(uint32_t index);
    void IncRef(uint32_t index);
    void DecRef(uint32_t index);
    int32_t IncLoad(uint32_t index);
    void DecLoad(uint32_t index);
    int32_t ReloadObjectInternal(uint32_t id);

    ObjectManager();
    ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

private:
    ObjectInfoHandle RegisterObjectInfo(const ObjectInfo& info, bool setUserData);
    ObjectInfoHandle LoadObjectInternal(uint32_t id);
    void UnloadObjectInternal(uint32_t index, ObjectManagerUnloadType type);
    void ReuseObjectInfo(uint32_t index);
    bool IsFree(uint32_t index) const;
    uint32_t Find(uint32_t id) const;  // 0 when unknown
    void SetNextLoadData(uint32_t id, const void* data, uint32_t size);
    void* FactoryLoad(uint32_t id, uint32_t* userData);
    void FactoryUnload(uint32_t id, void* record, uint32_t userData, ObjectManagerUnloadType type);

    SndVorn::SacVector<ObjectInfo> m_Entries;
    SndVorn::SacVector<uint32_t> m_FreeIndexes;
    SndVorn::SacMap<uint32_t, uint32_t> m_IdMap;
    // The factory's state: the next run-time id and the next-load data.
    uint32_t m_ulNextRunTimeId = SND_C_FirstRunTimeObjectId;
    uint32_t m_ulNextLoadId = SND_C_NullObjectId;
    const void* m_pNextLoadData = nullptr;
    uint32_t m_ulNextLoadSize = 0;
};

inline ObjectManager* ObjManager() { return ObjectManager::Instance(); }

// The handle of the atomic object with that id: its entry, found or created,
// not loaded by this.
ObjectInfoHandle SND_GetAtomicObjectImpl(uint32_t id);

}  // namespace Vusk::Private
