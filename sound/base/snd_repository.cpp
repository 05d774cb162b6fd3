// The repositories' own operations and the key allocation.
#include "sound/base/snd_repository.h"

#include "sound/base/snd_singleton.h"

namespace Vusk {

// Gives each kind of shared sound state its operations on top of a locked, keyed table. A call
// normally passes a small free function to the table, which finds the entry under its lock and
// runs the function there, or answers 1 when the key is absent. Setters do not create entries, so
// the create or register call must come first. Keys for requests, object types and volume lines
// come from an atomic counter, and the last two carry theirs as pointers.
int32_t AllocateRepositoryKey(std::atomic<int32_t>& counter) {
    int32_t expected = -1;
    if (counter.compare_exchange_strong(expected, 0)) return 0;
    // Wraps through the negative values like the 32-bit word it is.
    const uint32_t previous = static_cast<uint32_t>(counter.fetch_add(1));
    // fetch_add returns the old value, so the new key is one more. The sum is unsigned because
    // 0x7FFFFFFF + 1 would overflow a signed int.
    return static_cast<int32_t>(previous + 1u);
}

namespace {
// The pointer only carries the number and must not be dereferenced. Going through uint32_t keeps a
// negative key from being sign-extended on 64-bit machines.
void* KeyToPointer(int32_t key) { return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(key))); }
}  // namespace

int32_t SoundRequest::SetPos(SoundRequest& r, float pos) {
    r.fPos = pos;
    return 0;
}
int32_t SoundRequest::GetPos(const SoundRequest& r, float& pos) {
    pos = r.fPos == -3.0f ? -1.0f : r.fPos;
    return 0;
}
int32_t SoundRequest::SetLength(SoundRequest& r, float length) {
    r.fLength = length;
    return 0;
}

// The handle is returned even when the table had no room for its entry; later setters then answer
// 1.
int32_t SoundRequestRepository::CreateRequestHandle() {
    const int32_t handle = NewKey();
    CreateEntry(handle);
    return handle;
}
int32_t SoundRequestRepository::SetPos(int32_t handle, float pos) { return InvokeSetter(&SoundRequest::SetPos, handle, pos); }
int32_t SoundRequestRepository::SetLength(int32_t handle, float length) {
    return InvokeSetter(&SoundRequest::SetLength, handle, length);
}
int32_t SoundRequestRepository::GetPos(int32_t handle, float& pos) {
    // InvokeGetter takes the same lock again, so the lock must allow re-entry by its owner.
    // Holding it here keeps the table unchanged between the lookup and the counter test.
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const int32_t result = InvokeGetter(&SoundRequest::GetPos, handle, pos);
    // The counter holds the last key given out. With the counter at 7, absent handle 9 reads -1.0
    // and absent handle 5 reads -2.0.
    if (result == 1) pos = handle > m_lIdCounter.load() ? -1.0f : -2.0f;
    return result;
}
int32_t SoundRequestRepository::GetIsPlaying(int32_t handle, bool& playing) {
    // Playing means only that the entry still exists, so the answer turns false when the last
    // reference is dropped.
    playing = DoesEntryExist(handle);
    return 0;
}

namespace {
// Object types and game objects count live requests and keep two volumes
// alike.
template <class D>
int32_t IncOrDecRequestCount(D& d, int32_t more) {
    // The argument is a direction, not an amount: any nonzero value adds one. This count is
    // separate from the entry's reference count and does not decide when the entry goes.
    d.lRequestCount += more != 0 ? 1 : -1;
    return 0;
}
template <class D>
int32_t SetBothVolumes(D& d, VolumePair v) {
    d.fCurrentVolume = v.fCurrent;
    d.fTargetVolume = v.fTarget;
    return 0;
}
int32_t SetTypeLastEvent(ObjectTypeData& d, uint32_t id) {
    d.ulLastEventId = id;
    return 0;
}
template <class V>
int32_t Copy(const V& v, V& out) {
    // Copies the whole value while the table's lock is held, so the caller gets a consistent
    // snapshot.
    out = v;
    return 0;
}
int32_t SetLineVolume(VolumeLineData& d, float volume) {
    d.fVolume = volume;
    return 0;
}
int32_t GetLineVolume(const VolumeLineData& d, float& volume) {
    volume = d.fVolume;
    return 0;
}
// Takes a pointer because InvokeSetter passes its argument by value, which would copy all 16
// volumes. The array need only live until the call returns.
int32_t SetChannelVolumes(MTTChannelData& d, const _tdstMTTrackVolume* volumes) {
    d.stVolumes = *volumes;
    return 0;
}
int32_t GetChannelVolumes(const MTTChannelData& d, _tdstMTTrackVolume& volumes) {
    volumes = d.stVolumes;
    return 0;
}
int32_t SetBufferPos(ClientBuffer& d, float pos) {
    d.fPos = pos;
    return 0;
}
}  // namespace

// This counter starts at -1, so the first type has key 0 and is a null pointer; null is therefore
// a usable type here.
void* ObjectTypeRepository::CreateObjectType() {
    void* type = KeyToPointer(NewKey());
    CreateEntry(type);
    return type;
}
int32_t ObjectTypeRepository::IncSoundRequestCount(void* type) { return InvokeSetter(&IncOrDecRequestCount<ObjectTypeData>, type, 1); }
int32_t ObjectTypeRepository::DecSoundRequestCount(void* type) { return InvokeSetter(&IncOrDecRequestCount<ObjectTypeData>, type, 0); }
int32_t ObjectTypeRepository::SetVolumes(void* type, float current, float target) {
    // InvokeSetter carries one argument, so the two volumes travel as a pair and change under a
    // single lock.
    return InvokeSetter(&SetBothVolumes<ObjectTypeData>, type, VolumePair{current, target});
}
int32_t ObjectTypeRepository::SetLastEventId(void* type, uint32_t eventId) {
    return InvokeSetter(&SetTypeLastEvent, type, eventId);
}
int32_t ObjectTypeRepository::Get(void* type, ObjectTypeData& out) { return InvokeGetter(&Copy<ObjectTypeData>, type, out); }

void GameObjectRepository::RegisterGameObject(void* type, void* object, bool countRequest) {
    // Held across both steps so that no other thread sees the new entry before its request is
    // counted.
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const GameObjectKey key{type, object};
    CreateEntry(key);
    if (countRequest) (void)InvokeSetter(&IncOrDecRequestCount<GameObjectData>, key, 1);
}
int32_t GameObjectRepository::UnregisterGameObject(void* type, void* object, bool countRequest) {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_Lock);
    const GameObjectKey key{type, object};
    // The request count must drop first, because DeleteEntry may remove the entry. After two
    // counted registrations, the first call leaves both counts at 1 and the second removes the
    // entry. Without countRequest the answer is 0 even for an absent object.
    const int32_t result = countRequest ? InvokeSetter(&IncOrDecRequestCount<GameObjectData>, key, 0) : 0;
    DeleteEntry(key);
    return result;
}
int32_t GameObjectRepository::SetVolumes(void* type, void* object, float current, float target) {
    return InvokeSetter(&SetBothVolumes<GameObjectData>, GameObjectKey{type, object}, VolumePair{current, target});
}
int32_t GameObjectRepository::Get(void* type, void* object, GameObjectData& out) {
    return InvokeGetter(&Copy<GameObjectData>, GameObjectKey{type, object}, out);
}

// This counter starts at 0, so the first line has key 1 and null is left free to mean no line.
void* VolumeLineRepository::CreateVolumeLine() {
    void* line = KeyToPointer(NewKey());
    CreateEntry(line);
    return line;
}
int32_t VolumeLineRepository::SetVolume(void* line, float volume) {
    if (line == nullptr) return 0;
    return InvokeSetter(&SetLineVolume, line, volume);
}
int32_t VolumeLineRepository::GetVolume(void* line, float& volume) {
    // No line reads as 0.0, the same as a new line. An unknown line that is not null answers 1 and
    // leaves volume untouched.
    if (line == nullptr) {
        volume = 0.0f;
        return 0;
    }
    return InvokeGetter(&GetLineVolume, line, volume);
}

// The channel's entry must already exist; otherwise nothing is stored and the answer is 1.
int32_t MTTChannelRepository::SetMTTChannelVolumeArray(uint32_t channel, const _tdstMTTrackVolume& volumes) {
    return InvokeSetter(&SetChannelVolumes, channel, &volumes);
}
int32_t MTTChannelRepository::GetMTTChannelVolumeArray(uint32_t channel, _tdstMTTrackVolume& volumes) {
    return InvokeGetter(&GetChannelVolumes, channel, volumes);
}

// Keyed by the pointer the caller passes. These entries are not counted, so one DeleteEntry ends
// them however often they were created.
int32_t ClientBufferRepository::SetPos(void* buffer, float pos) { return InvokeSetter(&SetBufferPos, buffer, pos); }

// Creation can fail, so callers must test the result for null.
VuskRepository* TheRepository() { return CDynamicSingleton<VuskRepository>::Instance(); }

}  // namespace Vusk
