// Marks the bytes our own allocators do not hand out, so that AddressSanitizer
// reports a read or write of a freed block, with both stacks, as it does for
// the system heap: our pools take their memory from the system once and
// reuse it unseen. Without AddressSanitizer both calls compile to nothing.
// Shadow bytes cover 8-byte granules: poisoning never reaches a byte outside
// its range (a granule shared with a neighbour may stay addressable), so a
// neighbour in use is never reported.
#pragma once

#include <cstddef>

#include <sanitizer/asan_interface.h>

namespace Vorn {

// The general allocator's own files are compiled without the sanitizer's
// checks but still poison: their build defines VORN_MEM_POISONING.
#if defined(VORN_MEM_POISONING)
#elif defined(__SANITIZE_ADDRESS__)
#define VORN_MEM_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_MEM_POISONING 1
#endif
#endif
#ifdef VORN_MEM_POISONING
inline constexpr bool kMemPoisoning = true;
#else
inline constexpr bool kMemPoisoning = false;
#endif

inline void MemPoison(const void* p, size_t size) {
#ifdef VORN_MEM_POISONING
    __asan_poison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

inline void MemUnpoison(const void* p, size_t size) {
#ifdef VORN_MEM_POISONING
    __asan_unpoison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

// True when an access to p's byte would be reported; always false without
// AddressSanitizer.
inline bool MemIsPoisoned(const void* p) {
#ifdef VORN_MEM_POISONING
    return __asan_address_is_poisoned(p) != 0;
#else
    (void)p;
    return false;
#endif
}

}  // namespace Vorn
