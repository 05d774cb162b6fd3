// Not built yet: the object manager. The data lock and the id lookup.
#include "sound/base/snd_objects.h"

#include "sound/base/sndvorn.h"

VuskObjectLookup SND_g_ObjectLookup = {nullptr};

namespace {
SndVorn::BlockingLock& DataLock() {
    static SndVorn::BlockingLock lock;
    return lock;
}
}  // namespace

void VuskDataLock() { DataLock().Lock(); }
void VuskDataUnLock() { DataLock().Unlock(); }

namespace Vusk::Private {

const void* ObjectInfoHandle::Resolve() const {
    if (m_id == kNoId || SND_g_ObjectLookup.FindLoaded == nullptr) return nullptr;
    return SND_g_ObjectLookup.FindLoaded(m_id);
}

ObjectInfoHandle SND_GetAtomicObjectImpl(uint32_t id) {
    VuskDataLock();
    const bool loaded = SND_g_ObjectLookup.FindLoaded != nullptr && SND_g_ObjectLookup.FindLoaded(id) != nullptr;
    VuskDataUnLock();
    return loaded ? ObjectInfoHandle(id) : ObjectInfoHandle();
}

}  // namespace Vusk::Private
