// Not built yet: the object manager that registers the loaded sound objects
// by id. What the playback needs of it meanwhile: the data lock and a handle
// that resolves an object id to its loaded record at each access. Until the
// manager lands, the records come from SND_g_ObjectLookup, which the data
// loaders' tests fill; with it empty every object reads as not loaded.
#pragma once

#include <cstdint>

// The event record as the playback reads it: 32-bit words, word 0 the event's
// object id, word 1 its kind, the rest by kind.
struct SND_tdstBlockEvent {
    uint32_t aulWords[14];
};
static_assert(sizeof(SND_tdstBlockEvent) == 56, "the relocation flag is the word at offset 52");

struct VuskObjectLookup {
    // The loaded record of the id, or null; called under the data lock.
    const void* (*FindLoaded)(uint32_t id);
};
extern VuskObjectLookup SND_g_ObjectLookup;

// The object manager's data lock; the holding thread may take it again.
void VuskDataLock();
void VuskDataUnLock();

namespace Vusk::Private {

class ObjectInfoHandle {
public:
    ObjectInfoHandle() = default;
    explicit ObjectInfoHandle(uint32_t id) : m_id(id) {}
    uint32_t GetObjectId() const { return m_id; }
    bool IsEmpty() const { return m_id == kNoId; }
    // The loaded record, or null; the caller holds the data lock.
    template <class T>
    const T* Get() const {
        return static_cast<const T*>(Resolve());
    }

    static constexpr uint32_t kNoId = 0xFFFFFFFFu;

private:
    const void* Resolve() const;
    uint32_t m_id = kNoId;
};

// The handle of the loaded atomic object with that id (empty when none).
ObjectInfoHandle SND_GetAtomicObjectImpl(uint32_t id);

}  // namespace Vusk::Private
