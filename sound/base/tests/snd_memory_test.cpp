// The sound memory: allocator choice by memory type, the hook operation each
// alignment reaches, refusals with their reports, the start count, and
// frees before the start.
#include <cstring>

#include "foundation/testing/forwarding_hook.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

using VuskExt::Memory;

// Counts what reaches the top of the hook chain and passes it on.
class CountingHook final : public memtest::ForwardingHook {
public:
    // The two allocation forms have separate counters, because the tests tell from them which
    // operation a request reached.
    int allocs = 0;
    int alignedAllocs = 0;
    uint32_t lastAlignment = 0;
    int32_t lastFreeKind = 0;
    int frees = 0;
    // Set by both allocation forms but not by Free, so it still names the allocator of the last
    // allocation after a block is freed.
    Vorn::MemInterface* lastAllocator = nullptr;

    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context, const char* tag,
                const char* text, uint32_t line, const char* file) override {
        // Counted before it is passed on, so a request that then fails is counted as well.
        ++allocs;
        lastAllocator = &allocator;
        // The base class is named because a plain Alloc would call this override again without
        // end.
        return ForwardingHook::Alloc(kind, size, allocator, context, tag, text, line, file);
    }
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment, Vorn::MemInterface& allocator,
                       const void* context, const char* tag, const char* text, uint32_t line,
                       const char* file) override {
        ++alignedAllocs;
        lastAlignment = alignment;
        lastAllocator = &allocator;
        return ForwardingHook::AllocAligned(kind, size, alignment, allocator, context, tag, text, line, file);
    }
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line, const char* file) override {
        lastFreeKind = kind;
        ++frees;
        ForwardingHook::Free(kind, p, allocator, line, file);
    }
};

class SoundMemoryTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // Pushed after the base fixture has started, so allocations made during that start are not
        // counted.
        Vorn::MemHook::Instance().PushHook(m_hook);
    }
    void TearDown() override {
        // The hook is a member of the fixture, so it has to leave the chain before the fixture is
        // destroyed. Taking it out first also keeps the base teardown out of the counts.
        Vorn::MemHook::Instance().RemoveHook(m_hook);
        SoundBaseTest::TearDown();
    }
    CountingHook m_hook;
};

TEST_F(SoundMemoryTest, MemoryTypesChooseTheirAllocator) {
    struct Case {
        Memory::eMemoryType type;
        int32_t allocatorType;
        bool mem2;
        const char* why;
    };
    const Case cases[] = {
        {Memory::MEMORY_DEFAULT, 0, false, "type 0 is the default allocator (MEM1)"},
        {Memory::MEMORY_MEM2, 7, true, "type 1 ignores the allocator type"},
        {Memory::MEMORY_MEM2_OTHER, 0, true, "type 2 is MEM2 as well"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        void* p = Memory::Alloc(256, 0, c.type, static_cast<Memory::eAllocatorType>(c.allocatorType));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(OSIsMEM2Address(p), c.mem2);
        EXPECT_EQ(m_hook.lastAllocator, c.mem2 ? GetMEM2Allocator() : &Vorn::DefaultAllocator());
        std::memset(p, 0xAB, 256);
        // Free is given the same alignment, memory type and allocator type as the allocation.
        Memory::Free(p, 0, c.type, static_cast<Memory::eAllocatorType>(c.allocatorType));
        EXPECT_EQ(m_hook.lastFreeKind, Vorn::MEM_KIND_FREE_RAW);
    }
}

TEST_F(SoundMemoryTest, RefusedTypesReportAndAllocateNothing) {
    sndtest::ErrorWriterRecorder errors;
    struct Case {
        int32_t type;
        int32_t allocatorType;
        const char* text;
    };
    // Type 0 takes allocator type 0 but not 1, while type 1 takes even 7 in the test above, so the
    // allocator type matters only together with the memory type. The values 3 and -1 lie just
    // outside the known types 0 to 2.
    const Case cases[] = {
        {0, 1, "Unsupported memory type or allocator for the current platform!"},
        {3, 0, "Unsupported memory type for the current platform!"},
        {-1, 0, "Unsupported memory type for the current platform!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        errors.Clear();
        // Both counters are added up, since a refused request has to stop before it reaches either
        // operation.
        const int before = m_hook.allocs + m_hook.alignedAllocs;
        EXPECT_EQ(Memory::Alloc(64, 0, static_cast<Memory::eMemoryType>(c.type),
                                static_cast<Memory::eAllocatorType>(c.allocatorType)),
                  nullptr);
        EXPECT_EQ(m_hook.allocs + m_hook.alignedAllocs, before);
        ASSERT_EQ(errors.Seen().size(), 1u);
        EXPECT_EQ(errors.Seen()[0], c.text);
    }
}

TEST_F(SoundMemoryTest, EveryNonZeroAlignmentGoesToAllocAligned) {
    for (uint32_t alignment : {0u, 4u, 8u, 32u}) {
        SCOPED_TRACE(alignment);
        const int plain = m_hook.allocs;
        const int aligned = m_hook.alignedAllocs;
        void* p = Memory::Alloc(100, alignment, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
        ASSERT_NE(p, nullptr);
        // Zero has its own branch for a second reason too: the remainder taken in the other branch
        // would divide by 0.
        if (alignment == 0) {
            EXPECT_EQ(m_hook.allocs, plain + 1);
            EXPECT_EQ(m_hook.alignedAllocs, aligned);
        } else {
            EXPECT_EQ(m_hook.alignedAllocs, aligned + 1);
            EXPECT_EQ(m_hook.lastAlignment, alignment);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        }
        Memory::Free(p, alignment, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
    }
}

TEST_F(SoundMemoryTest, ReallocKeepsTheContents) {
    auto* p = static_cast<uint8_t*>(Memory::Alloc(16, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT));
    ASSERT_NE(p, nullptr);
    for (uint8_t i = 0; i < 16; ++i) p[i] = i;
    // The second pass starts from the block the first one returned, so it moves a block made
    // without an alignment to one aligned to 32. The first pass does the growing, from 16 to 4096
    // bytes.
    for (uint32_t alignment : {0u, 32u}) {
        SCOPED_TRACE(alignment);
        // The result replaces p in each pass, because the old pointer may no longer be used once
        // the call has succeeded.
        p = static_cast<uint8_t*>(
            Memory::Realloc(p, 4096, alignment, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT));
        ASSERT_NE(p, nullptr);
        if (alignment != 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        }
        for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(p[i], i);
    }
    Memory::Free(p, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
}

TEST_F(SoundMemoryTest, InitCountsAndOnlyTheLastUninitStops) {
    ASSERT_EQ(Memory::g_ulSndMemNbInitCalled, 1u);  // the fixture's
    EXPECT_TRUE(Memory::Init());
    EXPECT_EQ(Memory::g_ulSndMemNbInitCalled, 2u);
    // Goes from 2 to 1, so the secondary allocator stays. Only the next call, from 1 to 0, clears
    // it.
    Memory::Uninit();
    EXPECT_EQ(Memory::g_ulSndMemNbInitCalled, 1u);
    EXPECT_EQ(Memory::gSecondaryMemoryAllocator, GetMEM2Allocator());
    Memory::Uninit();
    EXPECT_EQ(Memory::g_ulSndMemNbInitCalled, 0u);
    EXPECT_EQ(Memory::gSecondaryMemoryAllocator, nullptr);
    Memory::Uninit();  // a third does nothing
    EXPECT_EQ(Memory::g_ulSndMemNbInitCalled, 0u);
    EXPECT_TRUE(Vorn::IsEngineStarted()) << "the foundation the engine started stays up";
    // The sound memory was only lent this allocator. Stopping clears its own pointer and leaves
    // the allocator to the engine, as the allocation below confirms.
    ASSERT_NE(GetMEM2Allocator(), nullptr);
    void* p = _MEM_p_Alloc2(64, "after sound");
    EXPECT_NE(p, nullptr) << "the MEM2 allocator still serves the program";
    _MEM_Free(p);
}

TEST_F(SoundMemoryTest, FreeBeforeInitReportsAndKeepsTheBlock) {
    auto* p = static_cast<uint8_t*>(Memory::Alloc(32, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT));
    ASSERT_NE(p, nullptr);
    p[0] = 0x5A;
    // The fixture made the only Init, so this one call brings the count to 0 while p is still
    // allocated.
    Memory::Uninit();
    ASSERT_EQ(Memory::g_ulSndMemNbInitCalled, 0u);
    // Created after the stop, so the single entry expected below can only come from the Free.
    sndtest::ErrorWriterRecorder errors;
    Memory::Free(p, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
    ASSERT_EQ(errors.Seen().size(), 1u);
    EXPECT_EQ(errors.Seen()[0], "Malloc module has not been initialized");
    EXPECT_EQ(p[0], 0x5A) << "the block was not freed";

    // An allocation before Init starts the layer and leaves the count raised.
    void* q = Memory::Alloc(8, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
    EXPECT_NE(q, nullptr);
    // The implicit start counts like a call to Init and needs an Uninit to balance it. Here it
    // also makes up for the one this test used above.
    EXPECT_EQ(Memory::g_ulSndMemNbInitCalled, 1u);
    Memory::Free(q, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
    // The refused Free left p allocated, so it is still owed a free. That works now because the
    // layer runs again: a block survives a stop and restart of the sound memory.
    Memory::Free(p, 0, Memory::MEMORY_DEFAULT, Memory::ALLOCATOR_DEFAULT);
}

TEST_F(SoundMemoryTest, ContainerInterfaceFiltersNull) {
    using SndVorn::VuskVornContainerInterface;
    // The count is in elements, not bytes. The memory holds no values until Construct places one,
    // so values[3] is the only element read here.
    int* values = VuskVornContainerInterface::Alloc<int>(10);
    ASSERT_NE(values, nullptr);
    VuskVornContainerInterface::Construct(values + 3, 42);
    EXPECT_EQ(values[3], 42);
    // Taken just before the calls under test, so earlier frees do not matter.
    const int frees = m_hook.frees;
    VuskVornContainerInterface::Free<int>(nullptr);
    EXPECT_EQ(m_hook.frees, frees) << "a null pointer never reaches the hooks";
    VuskVornContainerInterface::DeleteArray(values);
    // The whole array goes back in one free, however many of its elements were constructed.
    EXPECT_EQ(m_hook.frees, frees + 1);
}

}  // namespace
