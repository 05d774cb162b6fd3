// The memory road: entry functions, the hook chain and its maintenance, the
// generic free through the page marker, the user memory-hook callback, and
// starting the memory system twice in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemHook;
using Vorn::MemoryHook;

// Passes everything down and records what it saw.
class RecordingHook final : public MemoryHook {
public:
    // The call is recorded before it is passed on, so a request that fails further down still
    // shows. The hook must sit above another one, because it uses the lower hook without testing
    // it for null.
    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context,
                const char* tag, const char* text, uint32_t line, const char* file) override {
        calls.push_back({'a', kind, &allocator});
        return GetLowerHook()->Alloc(kind, size, allocator, context, tag, text, line, file);
    }
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment,
                       Vorn::MemInterface& allocator, const void* context, const char* tag,
                       const char* text, uint32_t line, const char* file) override {
        calls.push_back({'A', kind, &allocator});
        return GetLowerHook()->AllocAligned(kind, size, alignment, allocator, context, tag, text,
                                            line, file);
    }
    void* Realloc(void* p, uint32_t size, Vorn::MemInterface& allocator, uint32_t line,
                  const char* file) override {
        // Reallocation carries no kind, so 0 stands in its place in the record.
        calls.push_back({'r', 0, &allocator});
        return GetLowerHook()->Realloc(p, size, allocator, line, file);
    }
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                         Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        calls.push_back({'R', 0, &allocator});
        return GetLowerHook()->ReallocAligned(p, size, alignment, allocator, line, file);
    }
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line,
              const char* file) override {
        calls.push_back({'f', kind, &allocator});
        GetLowerHook()->Free(kind, p, allocator, line, file);
    }

    // Lower-case letters stand for the plain calls and upper-case for their aligned forms: 'a' and
    // 'A' allocate, 'r' and 'R' reallocate, 'f' frees. The allocator is kept as a bare address for
    // comparing identity; the record does not own it.
    struct Call {
        char op;
        int32_t kind;
        Vorn::MemInterface* allocator;
    };
    // Grows over the life of the hook, so tests clear it just before the step they want to
    // measure.
    std::vector<Call> calls;
};

class MemRoadTest : public memtest::MemSystemTest {
protected:
    // The hook joins the chain after the base set-up and leaves it before the base tear-down, so
    // it is linked only between the two.
    void SetUp() override {
        MemSystemTest::SetUp();
        MemHook::Instance().PushHook(hook);
    }
    // Expects the hook to be on the chain, so a test that takes it off has to push it again before
    // it ends.
    void TearDown() override {
        MemHook::Instance().RemoveHook(hook);
        MemSystemTest::TearDown();
    }
    // The chain links to this member directly and the fixture owns it, so it must be off the chain
    // before the fixture is destroyed.
    RecordingHook hook;
};

TEST(MemStartTest, TheDefaultHookIsTheWholeChainAfterStart) {
    // No fixture stands behind this test, so it resets the arenas, starts the system and shuts it
    // down itself.
    OSResetArenas();
    Vorn::MemStartUp();
    MemoryHook* top = MemHook::Instance().GetTopHook();
    EXPECT_EQ(top, &MemHook::Instance().GetDefaultHook());
    EXPECT_EQ(top->GetLowerHook(), nullptr);
    void* p = Vorn::Private::MemHelperAlloc(1, 100, 8, Vorn::DefaultAllocator(), nullptr, nullptr,
                                            nullptr, 0, nullptr);
    // The free below is given no allocator. It relies on what is checked here: the page mark of
    // the block leads back to the default allocator.
    EXPECT_EQ(Vorn::MemPageMarker::GetAllocatorFromData(p), &Vorn::DefaultAllocator());
    EXPECT_TRUE(OSIsMEM1Address(p));
    Vorn::MemHelperFree(4, p, 0, nullptr);
    Vorn::MemShutDown();
}

TEST_F(MemRoadTest, AlignmentAboveEightTakesTheAlignedRoad) {
    struct Case {
        uint32_t alignment;
        char op;
    };
    // The border lies between 8 and 16. An alignment of 0 asks for nothing special and takes the
    // plain road too.
    const Case cases[] = {{0, 'a'}, {4, 'a'}, {8, 'a'}, {16, 'A'}, {64, 'A'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        // The free at the end of the previous round left an 'f' in the record, which would spoil
        // the count of one.
        hook.calls.clear();
        void* p = Vorn::Private::MemHelperAlloc(1, 40, c.alignment, Vorn::DefaultAllocator(),
                                                nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(hook.calls.size(), 1u);
        EXPECT_EQ(hook.calls[0].op, c.op);
        // An alignment of 0 has to skip this check, since a remainder by zero is undefined.
        if (c.alignment > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        }
        Vorn::MemHelperFree(4, p, 0, nullptr);
    }
    // Typed: count x size overflowing 32 bits never reaches the chain.
    hook.calls.clear();
    // 0x40000000 elements of 8 bytes make 2^33 bytes, which is 0 in 32 bits. Without the overflow
    // check the request would pass as one for zero bytes instead of returning null.
    EXPECT_EQ(Vorn::MemHelperAlloc<uint64_t>(1, 0x40000000u, Vorn::DefaultAllocator(), nullptr,
                                             nullptr, nullptr, 0, nullptr),
              nullptr);
    EXPECT_TRUE(hook.calls.empty());
}

TEST_F(MemRoadTest, GenericFreeFindsTheOwnerThroughThePageMarker) {
    // A second allocator over other pages makes the owner distinguishable from the default one.
    // Were everything allocated from the default allocator, a free that ignored the marker would
    // pass as well.
    Vorn::MemAllocDl283 mem2(Vorn::MemSecondaryPageAlloc::Instance());
    void* p = Vorn::Private::MemHelperAlloc(1, 500, 8, mem2, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_TRUE(OSIsMEM2Address(p));
    hook.calls.clear();
    Vorn::MemHelperFree(4, p, 0, nullptr);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].allocator, &mem2);
    // Shows that the chunk really returned to this allocator, beyond the hook being told its name.
    EXPECT_EQ(mem2.Walk().inUseChunks, 0u);

    // Null never reaches the chain; a pointer no allocator owns is fatal.
    memtest::FatalRecorder fatal;
    hook.calls.clear();
    Vorn::MemHelperFree(4, nullptr, 0, nullptr);
    int onStack = 0;
    Vorn::MemHelperFree(4, &onStack, 0, nullptr);
    EXPECT_TRUE(hook.calls.empty());
    // One report in total: freeing null is silent, so the single count belongs to the address of
    // the local variable.
    EXPECT_EQ(fatal.Fired(), 1);
}

TEST_F(MemRoadTest, FastDeleteRunsTheDestructorAndFreesAsAnObject) {
    // The destructor counts through a pointer to an int outside the object, so the result can
    // still be read once the object's memory is gone.
    struct Counted {
        explicit Counted(int* d) : destroyed(d) {}
        ~Counted() { ++*destroyed; }
        int* destroyed;
    };
    int destroyed = 0;
    auto* mem = Vorn::MemHelperAlloc<Counted>(2, 1, Vorn::DefaultAllocator(), nullptr, nullptr,
                                              nullptr, 0, nullptr);
    ASSERT_NE(mem, nullptr);
    // The typed helper gives raw memory for one element and runs no constructor; placement new
    // does that here, so the delete below has a live object to destroy.
    Counted* object = new (mem) Counted(&destroyed);
    hook.calls.clear();
    Vorn::MemHelperFastDelete(object, Vorn::DefaultAllocator(), 0, nullptr);
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].kind, Vorn::MEM_KIND_FREE_OBJECT);
    // Deleting null runs no destructor and makes no call into the chain, so the record stays at
    // the one entry from before.
    Vorn::MemHelperFastDelete<Counted>(nullptr, Vorn::DefaultAllocator(), 0, nullptr);
    EXPECT_EQ(hook.calls.size(), 1u);
    // The header in front of an array depends on the element type: 4 bytes for uint8_t, 8 for
    // uint64_t, so that elements aligned to 8 still start on a multiple of 8.
    EXPECT_EQ(Vorn::MemArrayHeaderSize<uint8_t>(), 4u);
    EXPECT_EQ(Vorn::MemArrayHeaderSize<uint64_t>(), 8u);
}

TEST_F(MemRoadTest, HooksComeOffTheChainFromAnyPlace) {
    RecordingHook upper;
    MemHook& chain = MemHook::Instance();
    // The chain now runs from upper through hook to the default hook, with links in both
    // directions. Both pushed hooks share one owner slot, which tells that they hang on the same
    // chain.
    chain.PushHook(upper);
    EXPECT_EQ(chain.GetTopHook(), &upper);
    EXPECT_EQ(upper.GetLowerHook(), &hook);
    EXPECT_EQ(hook.GetUpperHook(), &upper);
    EXPECT_EQ(upper.GetOwnerSlot(), hook.GetOwnerSlot());
    // The middle hook leaves; its neighbours join.
    chain.RemoveHook(hook);
    EXPECT_EQ(upper.GetLowerHook(), &chain.GetDefaultHook());
    EXPECT_EQ(chain.GetDefaultHook().GetUpperHook(), &upper);
    // A removed hook loses its links and its owner slot, so it can be pushed again later, as the
    // end of this test does.
    EXPECT_EQ(hook.GetLowerHook(), nullptr);
    EXPECT_EQ(hook.GetOwnerSlot(), nullptr);
    void* p = Vorn::Private::MemHelperAlloc(1, 8, 8, Vorn::DefaultAllocator(), nullptr, nullptr,
                                            nullptr, 0, nullptr);
    // Checked before the free, which would add a second entry to this record.
    EXPECT_EQ(upper.calls.size(), 1u);
    EXPECT_TRUE(hook.calls.empty());
    Vorn::MemHelperFree(4, p, 0, nullptr);
    // upper is a local variable, so it has to leave the chain before the test returns or the chain
    // would point at a dead object.
    chain.RemoveHook(upper);
    EXPECT_EQ(chain.GetTopHook(), &chain.GetDefaultHook());
    chain.PushHook(hook);  // for TearDown
}

// A hook that looks at the global lock from inside the chain, where every
// call holds it: the owner is the calling thread (one value per thread, a
// different one for each), the depth counts the entries' nesting, and no two
// calls are ever inside at once. Its own fields are guarded by that lock
// alone, so a lock that let two threads in is also a data race under
// ThreadSanitizer.
class LockCheckingHook final : public MemoryHook {
public:
    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context,
                const char* tag, const char* text, uint32_t line, const char* file) override {
        Enter();
        // Now and then an allocation nests a second entry, as a hook that
        // allocates for its own records does.
        if (++m_calls % 8 == 0) {
            Vorn::MemAutoLock nested;
            Check(2);
        }
        // The nested lock has gone out of scope by now, so the depth must be back from 2 to 1.
        // Only every eighth allocation went through the nested entry.
        Check(1);
        // The result waits in a local variable so that Leave runs after the lower hooks have
        // finished but still under the lock.
        void* p = GetLowerHook()->Alloc(kind, size, allocator, context, tag, text, line, file);
        Leave();
        return p;
    }
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment,
                       Vorn::MemInterface& allocator, const void* context, const char* tag,
                       const char* text, uint32_t line, const char* file) override {
        Enter();
        void* p = GetLowerHook()->AllocAligned(kind, size, alignment, allocator, context, tag, text,
                                               line, file);
        Leave();
        return p;
    }
    void* Realloc(void* p, uint32_t size, Vorn::MemInterface& allocator, uint32_t line,
                  const char* file) override {
        Enter();
        // The work of the lower hooks lies between Enter and Leave, which gives a second thread
        // time to be noticed inside if the lock let it through.
        void* q = GetLowerHook()->Realloc(p, size, allocator, line, file);
        Leave();
        return q;
    }
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                         Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        Enter();
        void* q = GetLowerHook()->ReallocAligned(p, size, alignment, allocator, line, file);
        Leave();
        return q;
    }
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line,
              const char* file) override {
        Enter();
        GetLowerHook()->Free(kind, p, allocator, line, file);
        Leave();
    }

    // This and the two accessors below read without the lock, so they are meant for after the
    // worker threads have been joined.
    int64_t calls() const { return m_calls; }
    int64_t faults() const { return m_faults; }
    const std::set<const void*>& owners() const { return m_owners; }

private:
    static const OSMutex& Lock() { return Vorn::SingleAccessMemoryLocker::Instance().Mutex(); }

    // Counts a fault if another call is still inside, then marks this one as inside. A call that
    // came back into the chain on the same thread would count too; the nested entry in Alloc takes
    // just the lock and leaves the flag alone.
    void Enter() {
        if (m_inside) ++m_faults;
        m_inside = true;
        Check(1);
        // The owner is a per-thread value: the same at each of this thread's
        // calls, never one another thread showed.
        const void* owner = Lock().owner.load(std::memory_order_relaxed);
        // One variable per thread, shared by all instances of this hook. A thread's first call
        // stores its owner value and adds it to the set; a failed insert means another thread has
        // already shown the same value. A thread that had used an earlier instance would add
        // nothing to a new set, so the threads have to be fresh ones.
        thread_local const void* t_owner = nullptr;
        if (t_owner == nullptr) {
            t_owner = owner;
            if (!m_owners.insert(owner).second) ++m_faults;
        } else if (t_owner != owner) {
            ++m_faults;
        }
    }
    // The depth must be 1 again, or some nested entry was not undone. The flag is cleared while
    // the lock is still held, so the next thread finds it down.
    void Leave() {
        Check(1);
        m_inside = false;
    }
    // Must be called with the lock held: the depth is a plain field that is read here without
    // other protection. The owner is only tested for null; Enter does the comparison between
    // calls.
    void Check(uint32_t depth) {
        if (Lock().owner.load(std::memory_order_relaxed) == nullptr || Lock().depth != depth) {
            ++m_faults;
        }
    }

    bool m_inside = false;
    int64_t m_calls = 0;
    int64_t m_faults = 0;
    std::set<const void*> m_owners;
};

class MemLockTest : public memtest::MemSystemTest {};

TEST_F(MemLockTest, OwnerAndDepthHoldUnderContention) {
    {
        // Lives on the stack of the test, so the threads must be finished and the hook removed
        // before this scope closes.
        LockCheckingHook hook;
        MemHook::Instance().PushHook(hook);
        constexpr int kThreads = 4;
        constexpr int kRounds = 4'000;
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Different fixed seeds give the threads different sequences that repeat from run
                // to run.
                memtest::Lcg random(static_cast<uint32_t>(77 + t));
                // Each thread has its own 16 slots, so no block is shared between threads; a null
                // slot is empty.
                std::vector<void*> live(16, nullptr);
                for (int i = 0; i < kRounds; ++i) {
                    void*& slot = live[random.Next() % live.size()];
                    // Sizes run from 8 to 607 bytes. An empty slot is filled; a full one is
                    // reallocated about one time in three and otherwise freed.
                    const uint32_t size = 8 + random.Next() % 600;
                    if (slot == nullptr) {
                        slot = Vorn::Private::MemHelperAlloc(1, size, 8, Vorn::DefaultAllocator(),
                                                             nullptr, nullptr, nullptr, 0, nullptr);
                        if (slot == nullptr) failed.store(true);
                    } else if (random.Next() % 3 == 0) {
                        slot = Vorn::MemHelperRealloc(slot, size, Vorn::DefaultAllocator(), 0,
                                                      nullptr);
                        if (slot == nullptr) failed.store(true);
                    } else {
                        Vorn::MemHelperFree(4, slot, 0, nullptr);
                        slot = nullptr;
                    }
                }
                // Slots still empty hold null, which the free accepts without entering the chain.
                for (void* p : live) Vorn::MemHelperFree(4, p, 0, nullptr);
            });
        }
        // Joining comes first: no thread can then be inside the hook when it is removed, and its
        // plain counters can be read without a race.
        for (std::thread& thread : threads) thread.join();
        MemHook::Instance().RemoveHook(hook);
        EXPECT_FALSE(failed.load());
        // Without this the zero faults below would also be reported for a hook that was never
        // called.
        EXPECT_GT(hook.calls(), 0);
        EXPECT_EQ(hook.faults(), 0) << "a call saw another inside, or a wrong owner or depth";
        // Four threads, each with one value of its own, leave exactly four entries in the set.
        EXPECT_EQ(hook.owners().size(), static_cast<size_t>(kThreads));
        const OSMutex& lock = Vorn::SingleAccessMemoryLocker::Instance().Mutex();
        EXPECT_EQ(lock.owner.load(), nullptr) << "free again after the last unlock";
        EXPECT_EQ(lock.depth, 0u);
    }
}

// Gets true when the system starts and false when it shuts down, so two rounds leave four entries.
std::vector<bool> g_userHookCalls;
void RecordUserHook(bool install) { g_userHookCalls.push_back(install); }

TEST(MemStartTest, StartsTwiceInOneProcessAndCallsTheUserHook) {
    ASSERT_FALSE(Vorn::MemIsRunning());
    // The configuration is one object for the whole process. A copy is kept here and written back
    // at the end, so the user hook does not stay installed for later tests.
    const Vorn::RunTimeConfig saved = Vorn::RunTimeConfig::Get();
    Vorn::RunTimeConfig::Get().userMemoryHook = &RecordUserHook;
    g_userHookCalls.clear();
    uint32_t freePages[2] = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Both rounds begin from reset arenas, so the free page counts of the two starts can be
        // compared.
        OSResetArenas();
        Vorn::MemStartUp();
        freePages[round] = Vorn::MemSysPage::Instance().GetReserve().GetFreePageCount();
        // 5000 pages of 4096 bytes are about 19.5 of the 24 MB, which hold 6144 pages.
        EXPECT_GT(freePages[round], 5000u) << "MEM1 gives the page source most of its 24 MB";
        std::vector<void*> blocks;
        for (int i = 0; i < 1000; ++i) {
            blocks.push_back(Vorn::Private::MemHelperAlloc(1, 1000, 8, Vorn::DefaultAllocator(),
                                                           nullptr, nullptr, nullptr, 0, nullptr));
            ASSERT_NE(blocks.back(), nullptr);
        }
        for (void* p : blocks) Vorn::MemHelperFree(4, p, 0, nullptr);
        Vorn::MemShutDown();
        EXPECT_FALSE(Vorn::MemIsRunning());
    }
    // An equal count means that the first run, with its thousand blocks and its shutdown, took
    // nothing away from the second.
    EXPECT_EQ(freePages[0], freePages[1]);
    EXPECT_EQ(g_userHookCalls, (std::vector<bool>{true, false, true, false}));
    Vorn::RunTimeConfig::Get() = saved;
}

TEST(MemStartTest, AConfiguredReserveSizeBoundsMem1AndNoCLibraryHeapMeansOneHeap) {
    const Vorn::RunTimeConfig saved = Vorn::RunTimeConfig::Get();
    // 1 MB is 256 pages, the upper limit below. The lower limit of 250 leaves a few pages for what
    // the reserve spends on its own layout.
    Vorn::RunTimeConfig::Get().mem1ReserveSize = 1u << 20;
    Vorn::RunTimeConfig::Get().cLibraryHeapSize = 0;
    OSResetArenas();
    Vorn::MemStartUp();
    const uint32_t pages = Vorn::MemSysPage::Instance().GetReserve().GetPageCount();
    EXPECT_GE(pages, 250u);
    EXPECT_LE(pages, 256u);
    EXPECT_EQ(Vorn::MemHeap::SysAlloc(16), nullptr) << "no heap for the C library";
    Vorn::MemShutDown();
    Vorn::RunTimeConfig::Get() = saved;
}

}  // namespace
