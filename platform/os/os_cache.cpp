// The data cache calls: the host's caches are coherent, so a write-back is a
// release fence.
#include <atomic>

#include "platform/os/os.h"

void DCFlushRange(void*, uint32_t) { std::atomic_thread_fence(std::memory_order_release); }
void DCStoreRange(void*, uint32_t) { std::atomic_thread_fence(std::memory_order_release); }
