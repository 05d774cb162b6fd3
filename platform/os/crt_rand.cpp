// One generator state for the whole program, as the console's C library kept.
#include "platform/os/crt.h"

#include <atomic>

namespace crt {
namespace {
std::atomic<unsigned int> g_next{1};
}

int rand() {
    unsigned int prev = g_next.load(std::memory_order_relaxed);
    unsigned int next;
    do {
        next = prev * 1103515245u + 12345u;
    } while (!g_next.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return static_cast<int>((next / 65536u) % 32768u);
}

void srand(unsigned int seed) { g_next.store(seed, std::memory_order_relaxed); }

}  // namespace crt
