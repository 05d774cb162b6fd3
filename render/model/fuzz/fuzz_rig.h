// What the render model's fuzz targets share: the engine started once per
// process over an empty bigfile (with the critical sections a release
// takes and the little-endian readers the writers' files need), and the
// engine heap's bytes in use, which must come back after every input.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "foundation/memory/mem_allocators.h"

namespace fuzzrig {

// True the first time (the caller then fills the type table it needs).
inline bool StartOnce() {
    static BigfileSession session;
    static bool started = false;
    if (started) return false;
    started = session.Start(nullptr, 1u << 20);
    if (!started) std::abort();
    LOA_SetIsSwapperActive(1);
    // Freeing a resource forgets its bigfile address under a critical section.
    CriticalSections::Initialize();
    return true;
}

inline uint32_t HeapInUse() {
    uint32_t total = Vorn::MemDefaultAllocator::Instance().Walk().inUseBytes;
    if (auto* mem2 = static_cast<Vorn::MemAllocDl283*>(GetMEM2Allocator())) total += mem2->Walk().inUseBytes;
    return total;
}

}  // namespace fuzzrig
