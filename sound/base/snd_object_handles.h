// The public object handles' counts on the command side: per atomic id, the
// object manager's handle on the id's entry, kept while a public handle
// names the id. A hash of 1031 buckets under its own lock; lock order: this
// lock, then the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/base/sndvorn.h"

namespace Vusk {

class AsyncObjectHandleRepository {
public:
    static constexpr uint32_t kBuckets = 1031;

    AsyncObjectHandleRepository() = default;
    ~AsyncObjectHandleRepository();
    AsyncObjectHandleRepository(const AsyncObjectHandleRepository&) = delete;
    AsyncObjectHandleRepository& operator=(const AsyncObjectHandleRepository&) = delete;

    bool DoesEntryExist(uint32_t id);
    // A new entry with count 1, or for a known id the handle replaced and one
    // count more. False when the memory has no room.
    bool CreateEntry(uint32_t id, const Private::ObjectInfoHandle& handle);
    void AddRef(uint32_t id);
    // One count less; at 0 the entry goes with its handle.
    void DeleteEntry(uint32_t id);
    // 1 when the id has no entry, else 0.
    int32_t SetPrivateObjectHandle(uint32_t id, const Private::ObjectInfoHandle& handle);
    void Clear();
    int32_t GetCount(uint32_t id);
    uint32_t GetInternalIndex(uint32_t id);
    uint32_t Size();

private:
    struct Node {
        uint32_t id;
        Private::ObjectInfoHandle handle;
        int32_t count;
        Node* next;
    };
    Node* Find(uint32_t id);

    SndVorn::BlockingLock m_Lock;
    Node** m_pBuckets = nullptr;  // allocated at the first insertion
    uint32_t m_ulCount = 0;
};

// The repository, created on first use (null when the memory has no room),
// and its end with the engine.
AsyncObjectHandleRepository* TheObjectHandleRepository();
void SND_vDestroyObjectHandleRepository();
void SND_vClearObjectHandleRepository();

}  // namespace Vusk
