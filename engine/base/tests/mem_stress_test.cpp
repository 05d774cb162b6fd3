// Eight threads allocating, reallocating and freeing through the engine's
// entry points at once, handing blocks to each other to free, with MEM1 kept
// small so that the switch to MEM2 happens under load. Every block carries
// its size and a pattern that is checked before it is touched again; at the
// end both banks hold nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/testing/engine_memory.h"

namespace {

constexpr int kThreads = 8;
constexpr int kSlots = 48;
constexpr int kOps = 20000;
constexpr int kMailboxes = 16;
constexpr uint32_t kChecked = 192;  // bytes patterned at each end of a block

struct Header {
    uint32_t size;
    uint32_t seed;
};

// The tail pattern starts after the head pattern ends.
uint32_t TailStart(uint32_t size) {
    return size > 2 * kChecked ? size - kChecked : (size < kChecked ? size : kChecked);
}

void Stamp(uint8_t* p, uint32_t size, uint32_t seed) {
    const Header header{size, seed};
    std::memcpy(p, &header, sizeof header);
    const uint32_t head = size < kChecked ? size : kChecked;
    for (uint32_t i = sizeof header; i < head; ++i) p[i] = static_cast<uint8_t>(seed + i);
    for (uint32_t i = TailStart(size); i < size; ++i) p[i] = static_cast<uint8_t>(seed ^ i);
}

bool Intact(const uint8_t* p, uint32_t size, uint32_t seed) {
    Header header;
    std::memcpy(&header, p, sizeof header);
    if (header.size != size || header.seed != seed) return false;
    const uint32_t head = size < kChecked ? size : kChecked;
    for (uint32_t i = sizeof header; i < head; ++i) {
        if (p[i] != static_cast<uint8_t>(seed + i)) return false;
    }
    for (uint32_t i = TailStart(size); i < size; ++i) {
        if (p[i] != static_cast<uint8_t>(seed ^ i)) return false;
    }
    return true;
}

// Checks a block whose size and seed are read from its own header.
bool IntactByHeader(const uint8_t* p) {
    Header header;
    std::memcpy(&header, p, sizeof header);
    return Intact(p, header.size, header.seed);
}

struct Shared {
    std::atomic<uint8_t*> mailbox[kMailboxes];
    std::atomic<int> failures{0};
};

struct Worker {
    Shared* shared;
    uint32_t id;
};

uint32_t PickSize(uint32_t& rng) {
    rng = rng * 1664525u + 1013904223u;
    const uint32_t r = rng >> 8;
    const uint32_t kind = r % 1000;
    if (kind < 5) return 256 * 1024 + r % 100000;  // direct chunks
    if (kind < 60) return 16 * 1024 + r % 60000;
    return sizeof(Header) + r % 2000;
}

void StressWorker(Worker* worker) {
    Shared& shared = *worker->shared;
    uint32_t rng = 0x9E3779B9u * (worker->id + 1);
    uint8_t* blocks[kSlots] = {};
    uint32_t sizes[kSlots] = {};
    uint32_t seeds[kSlots] = {};
    for (int op = 0; op < kOps; ++op) {
        rng = rng * 1664525u + 1013904223u;
        const int slot = static_cast<int>((rng >> 8) % kSlots);
        const uint32_t action = (rng >> 20) % 10;
        uint8_t*& block = blocks[slot];
        if (block != nullptr && !Intact(block, sizes[slot], seeds[slot])) {
            shared.failures.fetch_add(1);
            block = nullptr;
            continue;
        }
        if (block == nullptr) {
            const uint32_t size = PickSize(rng);
            block = static_cast<uint8_t*>(_MEM_p_Alloc(size, "Stress::Alloc"));
            if (block == nullptr) continue;
            sizes[slot] = size;
            seeds[slot] = rng;
            Stamp(block, size, seeds[slot]);
        } else if (action < 4) {
            const uint32_t size = PickSize(rng);
            auto* moved = static_cast<uint8_t*>(_MEM_p_Realloc(block, size));
            if (moved == nullptr) continue;  // the old block stays valid
            const uint32_t kept = size < sizes[slot] ? size : sizes[slot];
            const uint32_t head = kept < kChecked ? kept : kChecked;
            for (uint32_t i = sizeof(Header); i < head; ++i) {
                if (moved[i] != static_cast<uint8_t>(seeds[slot] + i)) {
                    shared.failures.fetch_add(1);
                    break;
                }
            }
            block = moved;
            sizes[slot] = size;
            seeds[slot] = rng;
            Stamp(block, size, seeds[slot]);
        } else if (action < 7) {
            // Hand the block to whoever comes next; free what was there.
            uint8_t* other = shared.mailbox[rng % kMailboxes].exchange(block);
            block = nullptr;
            if (other != nullptr) {
                if (!IntactByHeader(other)) shared.failures.fetch_add(1);
                _MEM_Free(other);
            }
        } else {
            _MEM_Free(block);
            block = nullptr;
        }
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (blocks[slot] == nullptr) continue;
        if (!Intact(blocks[slot], sizes[slot], seeds[slot])) shared.failures.fetch_add(1);
        _MEM_Free(blocks[slot]);
    }
}

class MemStressTest : public memtest::EngineMemoryTest {};

TEST_F(MemStressTest, EightThreadsLoseNothing) {
    const uint32_t mem2Footprint = Mem2().GetFootprint();
    Shared shared;
    for (auto& box : shared.mailbox) box.store(nullptr);
    // Host threads joined directly: a join orders everything the workers did
    // before the checks below.
    Worker workers[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        workers[i] = {&shared, static_cast<uint32_t>(i)};
        threads.emplace_back(&StressWorker, &workers[i]);
    }
    for (std::thread& thread : threads) thread.join();
    for (auto& box : shared.mailbox) {
        uint8_t* left = box.exchange(nullptr);
        if (left == nullptr) continue;
        EXPECT_TRUE(IntactByHeader(left));
        _MEM_Free(left);
    }
    EXPECT_EQ(shared.failures.load(), 0);
    const Vorn::MemDlStats mem1 = Mem1().Walk();
    const Vorn::MemDlStats mem2 = Mem2().Walk();
    EXPECT_TRUE(mem1.consistent);
    EXPECT_TRUE(mem2.consistent);
    EXPECT_EQ(mem1.inUseChunks, 0u);
    EXPECT_EQ(mem2.inUseChunks, 0u);
    EXPECT_GT(Mem2().GetMaxFootprint(), mem2Footprint) << "MEM1 never overflowed";
    // Every direct chunk went back: the footprints are the segments alone
    // (each segment spends 16 bytes on its lead and its fence).
    EXPECT_EQ(mem1.freeBytes + 16 * mem1.segments, Mem1().GetFootprint());
    EXPECT_EQ(mem2.freeBytes + 16 * mem2.segments, Mem2().GetFootprint());
}

}  // namespace
