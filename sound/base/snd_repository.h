// The sound engine's shared state tables between the side that executes
// commands and the side that answers the game's queries. Each repository is a
// keyed table with a lock of its own, so a query never waits for the command
// side; new keys come from a lock-free counter. Lock order: a repository's
// lock, then the data lock. The engine-state words beside them are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound/base/snd_fastmap.h"
#include "sound/base/sndvorn.h"

namespace Vusk {

// Keys run from the counter's start + 1: 0, 1, 2, ... for -1; 1, 2, ... for 0.
// After 0x7FFFFFFF they go on through the negative values, -1 included.
int32_t AllocateRepositoryKey(std::atomic<int32_t>& counter);

template <class Value, bool Counted>
struct RepositoryEntry {
    Value value{};
    int32_t lCount = 0;  // references, when counted
};

template <class Key, class Value, bool Counted>
class SynchronizedRepository {
public:
    SynchronizedRepository(uint32_t capacity, int32_t counterStart) : m_lIdCounter(counterStart), m_Map(capacity) {}
    virtual ~SynchronizedRepository() = default;
    SynchronizedRepository(const SynchronizedRepository&) = delete;
    SynchronizedRepository& operator=(const SynchronizedRepository&) = delete;

    // Present: one count more; absent: a default entry with count 1. False
    // only when the memory has no room for the entry.
    bool CreateEntry(const Key& key) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        Entry* entry = m_Map.Find(key);
        if (entry != nullptr) {
            if (Counted) ++entry->lCount;
            return true;
        }
        Entry fresh;
        fresh.lCount = 1;
        return m_Map.InternalInsert(key, fresh) != nullptr;
    }
    // One count less; the entry goes at zero (uncounted: at once).
    void DeleteEntry(const Key& key) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        Entry* entry = m_Map.Find(key);
        if (entry == nullptr) return;
        if (Counted && --entry->lCount > 0) return;
        m_Map.Remove(key);
    }
    bool DoesEntryExist(const Key& key) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        return m_Map.Find(key) != nullptr;
    }
    // 1 for an absent key; else the setter's or getter's result, run under
    // the lock.
    template <class A>
    int32_t InvokeSetter(int32_t (*setter)(Value&, A), const Key& key, A argument) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        Entry* entry = m_Map.Find(key);
        return entry != nullptr ? setter(entry->value, argument) : 1;
    }
    template <class A>
    int32_t InvokeGetter(int32_t (*getter)(const Value&, A&), const Key& key, A& out) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        Entry* entry = m_Map.Find(key);
        return entry != nullptr ? getter(entry->value, out) : 1;
    }
    void Cleanup() {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        while (!m_Map.IsEmpty()) m_Map.Remove((m_Map.End() - 1)->key);
    }
    // The entry's count (0 when absent); for inspection.
    int32_t GetCount(const Key& key) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        Entry* entry = m_Map.Find(key);
        return entry != nullptr ? entry->lCount : 0;
    }
    uint32_t Size() {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        return m_Map.Size();
    }
    uint32_t Capacity() {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
        return m_Map.Capacity();
    }
    int32_t GetIdCounter() const { return m_lIdCounter.load(); }

protected:
    using Entry = RepositoryEntry<Value, Counted>;
    // Only by the owning repository's allocation; see AllocateRepositoryKey.
    int32_t NewKey() { return AllocateRepositoryKey(m_lIdCounter); }

    SndVorn::BlockingLock m_Lock;
    std::atomic<int32_t> m_lIdCounter;
    VuskFastMap<Key, Entry> m_Map;
};

// --- the values and their operations (each answers 0) -----------------------------
struct SoundRequest {
    float fPos = 0.0f;
    float fLength = -1.0f;
    static int32_t SetPos(SoundRequest& r, float pos);
    static int32_t GetPos(const SoundRequest& r, float& pos);
    static int32_t SetLength(SoundRequest& r, float length);
};

struct ObjectTypeData {
    float fCurrentVolume = 0.0f;
    float fTargetVolume = 0.0f;
    int32_t lRequestCount = 0;
    uint32_t ulLastEventId = 0xFFFFFFFFu;
};

struct VolumePair {
    float fCurrent;
    float fTarget;
};

struct GameObjectKey {
    void* pType;
    void* pObject;
    bool operator==(const GameObjectKey&) const = default;
};

struct GameObjectData {
    int32_t lRequestCount = 0;
    float fCurrentVolume = 0.0f;
    float fTargetVolume = 0.0f;
};

struct VolumeLineData {
    float fVolume = 0.0f;
};

constexpr uint32_t SND_C_MaxTracks = 16;
struct _tdstMTTrackVolume {
    int32_t alVolume[SND_C_MaxTracks];
};
struct MTTChannelData {
    _tdstMTTrackVolume stVolumes{};
};

struct ClientBuffer {
    float fPos = 0.0f;
};
struct QueuedBuffer {};

// --- the repositories ------------------------------------------------------------
class SoundRequestRepository : public SynchronizedRepository<int32_t, SoundRequest, true> {
public:
    SoundRequestRepository() : SynchronizedRepository(512, -1) {}
    int32_t CreateRequestHandle();
    void DecRefCount(int32_t handle) { DeleteEntry(handle); }
    int32_t SetPos(int32_t handle, float pos);
    int32_t SetLength(int32_t handle, float length);
    // Present: the position (-3.0 reads as -1.0), 0. Absent: 1, with -1.0
    // for a handle not handed out yet and -2.0 for one that has ended.
    int32_t GetPos(int32_t handle, float& pos);
    int32_t GetIsPlaying(int32_t handle, bool& playing);
};

class ObjectTypeRepository : public SynchronizedRepository<void*, ObjectTypeData, true> {
public:
    ObjectTypeRepository() : SynchronizedRepository(65, -1) {}
    void* CreateObjectType();
    int32_t IncSoundRequestCount(void* type);
    int32_t DecSoundRequestCount(void* type);
    int32_t SetVolumes(void* type, float current, float target);
    int32_t SetLastEventId(void* type, uint32_t eventId);
    int32_t Get(void* type, ObjectTypeData& out);
};

class GameObjectRepository : public SynchronizedRepository<GameObjectKey, GameObjectData, true> {
public:
    GameObjectRepository() : SynchronizedRepository(256, -1) {}
    void RegisterGameObject(void* type, void* object, bool countRequest);
    int32_t UnregisterGameObject(void* type, void* object, bool countRequest);
    int32_t SetVolumes(void* type, void* object, float current, float target);
    int32_t Get(void* type, void* object, GameObjectData& out);
};

class VolumeLineRepository : public SynchronizedRepository<void*, VolumeLineData, true> {
public:
    VolumeLineRepository() : SynchronizedRepository(12, 0) {}
    void* CreateVolumeLine();
    int32_t SetVolume(void* line, float volume);
    int32_t GetVolume(void* line, float& volume);
};

class MTTChannelRepository : public SynchronizedRepository<uint32_t, MTTChannelData, true> {
public:
    MTTChannelRepository() : SynchronizedRepository(8, -1) {}
    int32_t SetMTTChannelVolumeArray(uint32_t channel, const _tdstMTTrackVolume& volumes);
    int32_t GetMTTChannelVolumeArray(uint32_t channel, _tdstMTTrackVolume& volumes);
};

class ClientBufferRepository : public SynchronizedRepository<void*, ClientBuffer, false> {
public:
    ClientBufferRepository() : SynchronizedRepository(6, 0) {}
    int32_t SetPos(void* buffer, float pos);
};

class QueuedBufferRepository : public SynchronizedRepository<void*, QueuedBuffer, false> {
public:
    QueuedBufferRepository() : SynchronizedRepository(2, 0) {}
};

// All repositories and the engine-state words; a lazy singleton.
class VuskRepository {
public:
    SoundRequestRepository m_SoundRequests;
    ObjectTypeRepository m_ObjectTypes;
    GameObjectRepository m_GameObjects;
    VolumeLineRepository m_VolumeLines;
    MTTChannelRepository m_MTTChannels;
    ClientBufferRepository m_ClientBuffers;
    QueuedBufferRepository m_QueuedBuffers;

    // Whether the output supports audio modes 0, 1 and 3, in that order.
    std::atomic<int32_t> m_alAudioModeSupported[3] = {0, 0, 0};
    std::atomic<int32_t> m_lEngineSettings{1};
    std::atomic<int32_t> m_lCurrentGlobalEffect{-1};
    std::atomic<int32_t> m_lNbLiveSoundRequests{0};
    std::atomic<int32_t> m_lProjectLocalised{0};
    std::atomic<int32_t> m_lProjectInitialised{0};
    std::atomic<int32_t> m_lProjectLoadingMode{-1};
    std::atomic<int32_t> m_lAtomicLoadingPolicy{1};
    std::atomic<int32_t> m_lFurther{0};
    std::atomic<int32_t> m_lPackageStackingWarning{0};
};

// Null only when the sound memory has no room.
VuskRepository* TheRepository();

constexpr int32_t SND_C_LoadingModeNone = -1;
constexpr int32_t SND_C_LoadingModeAtomic = 2;
constexpr int32_t SND_C_LoadingModePackage = 3;

}  // namespace Vusk
