// Not built yet: the public object handle and its counting in the object
// handle repository. What the project's data-load call needs of it: the
// atomic object id the handle names (the null id for a null handle).
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"

struct SNDObjectHandle {
    uint32_t ulAtomicId = SND_C_NullObjectId;
};

inline uint32_t GetAtomicIdFromPublicObjectHandle(const SNDObjectHandle& handle) { return handle.ulAtomicId; }
