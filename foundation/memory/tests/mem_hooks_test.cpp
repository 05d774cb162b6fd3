// The memory road: entry functions, the hook chain and its maintenance, the
// generic free through the page marker, the user memory-hook callback, and
// starting the memory system twice in one process.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/memory/mem_allocators.h"
#include "foundation/memory/tests/mem_test_support.h"

namespace {

using Vorn::MemHook;
using Vorn::MemoryHook;

// Passes everything down and records what it saw.
class RecordingHook final : public MemoryHook {
public:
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

    struct Call {
        char op;
        int32_t kind;
        Vorn::MemInterface* allocator;
    };
    std::vector<Call> calls;
};

class MemRoadTest : public memtest::MemSystemTest {
protected:
    void SetUp() override {
        MemSystemTest::SetUp();
        MemHook::Instance().PushHook(hook);
    }
    void TearDown() override {
        MemHook::Instance().RemoveHook(hook);
        MemSystemTest::TearDown();
    }
    RecordingHook hook;
};

TEST(MemStartTest, TheDefaultHookIsTheWholeChainAfterStart) {
    OSResetArenas();
    Vorn::MemStartUp();
    MemoryHook* top = MemHook::Instance().GetTopHook();
    EXPECT_EQ(top, &MemHook::Instance().GetDefaultHook());
    EXPECT_EQ(top->GetLowerHook(), nullptr);
    void* p = Vorn::Private::MemHelperAlloc(1, 100, 8, Vorn::DefaultAllocator(), nullptr, nullptr,
                                            nullptr, 0, nullptr);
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
    const Case cases[] = {{0, 'a'}, {4, 'a'}, {8, 'a'}, {16, 'A'}, {64, 'A'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        hook.calls.clear();
        void* p = Vorn::Private::MemHelperAlloc(1, 40, c.alignment, Vorn::DefaultAllocator(),
                                                nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(hook.calls.size(), 1u);
        EXPECT_EQ(hook.calls[0].op, c.op);
        if (c.alignment > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        }
        Vorn::MemHelperFree(4, p, 0, nullptr);
    }
    // Typed: count x size overflowing 32 bits never reaches the chain.
    hook.calls.clear();
    EXPECT_EQ(Vorn::MemHelperAlloc<uint64_t>(1, 0x40000000u, Vorn::DefaultAllocator(), nullptr,
                                             nullptr, nullptr, 0, nullptr),
              nullptr);
    EXPECT_TRUE(hook.calls.empty());
}

TEST_F(MemRoadTest, GenericFreeFindsTheOwnerThroughThePageMarker) {
    Vorn::MemAllocDl283 mem2(Vorn::MemSecondaryPageAlloc::Instance());
    void* p = Vorn::Private::MemHelperAlloc(1, 500, 8, mem2, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_TRUE(OSIsMEM2Address(p));
    hook.calls.clear();
    Vorn::MemHelperFree(4, p, 0, nullptr);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].allocator, &mem2);
    EXPECT_EQ(mem2.Walk().inUseChunks, 0u);

    // Null never reaches the chain; a pointer no allocator owns is fatal.
    memtest::FatalRecorder fatal;
    hook.calls.clear();
    Vorn::MemHelperFree(4, nullptr, 0, nullptr);
    int onStack = 0;
    Vorn::MemHelperFree(4, &onStack, 0, nullptr);
    EXPECT_TRUE(hook.calls.empty());
    EXPECT_EQ(fatal.Fired(), 1);
}

TEST_F(MemRoadTest, FastDeleteRunsTheDestructorAndFreesAsAnObject) {
    struct Counted {
        explicit Counted(int* d) : destroyed(d) {}
        ~Counted() { ++*destroyed; }
        int* destroyed;
    };
    int destroyed = 0;
    auto* mem = Vorn::MemHelperAlloc<Counted>(2, 1, Vorn::DefaultAllocator(), nullptr, nullptr,
                                              nullptr, 0, nullptr);
    ASSERT_NE(mem, nullptr);
    Counted* object = new (mem) Counted(&destroyed);
    hook.calls.clear();
    Vorn::MemHelperFastDelete(object, Vorn::DefaultAllocator(), 0, nullptr);
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].kind, Vorn::MEM_KIND_FREE_OBJECT);
    Vorn::MemHelperFastDelete<Counted>(nullptr, Vorn::DefaultAllocator(), 0, nullptr);
    EXPECT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(Vorn::MemArrayHeaderSize<uint8_t>(), 4u);
    EXPECT_EQ(Vorn::MemArrayHeaderSize<uint64_t>(), 8u);
}

TEST_F(MemRoadTest, HooksComeOffTheChainFromAnyPlace) {
    RecordingHook upper;
    MemHook& chain = MemHook::Instance();
    chain.PushHook(upper);
    EXPECT_EQ(chain.GetTopHook(), &upper);
    EXPECT_EQ(upper.GetLowerHook(), &hook);
    EXPECT_EQ(hook.GetUpperHook(), &upper);
    EXPECT_EQ(upper.GetOwnerSlot(), hook.GetOwnerSlot());
    // The middle hook leaves; its neighbours join.
    chain.RemoveHook(hook);
    EXPECT_EQ(upper.GetLowerHook(), &chain.GetDefaultHook());
    EXPECT_EQ(chain.GetDefaultHook().GetUpperHook(), &upper);
    EXPECT_EQ(hook.GetLowerHook(), nullptr);
    EXPECT_EQ(hook.GetOwnerSlot(), nullptr);
    void* p = Vorn::Private::MemHelperAlloc(1, 8, 8, Vorn::DefaultAllocator(), nullptr, nullptr,
                                            nullptr, 0, nullptr);
    EXPECT_EQ(upper.calls.size(), 1u);
    EXPECT_TRUE(hook.calls.empty());
    Vorn::MemHelperFree(4, p, 0, nullptr);
    chain.RemoveHook(upper);
    EXPECT_EQ(chain.GetTopHook(), &chain.GetDefaultHook());
    chain.PushHook(hook);  // for TearDown
}

std::vector<bool> g_userHookCalls;
void RecordUserHook(bool install) { g_userHookCalls.push_back(install); }

TEST(MemStartTest, StartsTwiceInOneProcessAndCallsTheUserHook) {
    ASSERT_FALSE(Vorn::MemIsRunning());
    const Vorn::RunTimeConfig saved = Vorn::RunTimeConfig::Get();
    Vorn::RunTimeConfig::Get().userMemoryHook = &RecordUserHook;
    g_userHookCalls.clear();
    uint32_t freePages[2] = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        OSResetArenas();
        Vorn::MemStartUp();
        freePages[round] = Vorn::MemSysPage::Instance().GetReserve().GetFreePageCount();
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
    EXPECT_EQ(freePages[0], freePages[1]);
    EXPECT_EQ(g_userHookCalls, (std::vector<bool>{true, false, true, false}));
    Vorn::RunTimeConfig::Get() = saved;
}

TEST(MemStartTest, AConfiguredReserveSizeBoundsMem1AndNoCLibraryHeapMeansOneHeap) {
    const Vorn::RunTimeConfig saved = Vorn::RunTimeConfig::Get();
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
