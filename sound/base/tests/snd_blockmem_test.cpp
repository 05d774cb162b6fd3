// Block memory managers: first-fit reuse, next-fit from the last hit, keys,
// data blocks' positions, and pool objects going back as managers go.
#include "sound/base/snd_blockmem.h"
#include "sound/base/tests/snd_test_support.h"

#include <memory>
#include <set>

namespace {

// Checks how the block managers hand out, take back and reuse blocks, with both pools started anew
// for each test. A test takes blocks from a manager, frees them by clearing their in-use mark, and
// tells a reused block from a new one by comparing pointers and the block count. The managers draw
// their block objects from the static pools, so a pool has to be started before the first manager
// and outlive the last. That holds here because the managers are locals, destroyed before TearDown
// runs.
class BlockMemoryTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        ASSERT_TRUE(CMemoryManager::InitializeBlockMemoryPool());
        ASSERT_TRUE(CDataMemoryManager::InitializeDataBlockMemoryPool());
    }
    void TearDown() override {
        // The reverse of SetUp: the data pool was started last and goes first, and the base
        // fixture stops only after both.
        CDataMemoryManager::TerminateDataBlockMemoryPool();
        CMemoryManager::TerminateBlockMemoryPool();
        EXPECT_EQ(CMemoryManager::ms_BlockMemoryPool, nullptr);
        SoundBaseTest::TearDown();
    }
};

TEST_F(BlockMemoryTest, FreedBlocksAreReusedFirstFit) {
    CMemoryManager manager;
    CBlockMemory* a = manager.GetBlockMemory(100, SND_C_BlockOwnsBuffer);
    CBlockMemory* b = manager.GetBlockMemory(100, SND_C_BlockOwnsBuffer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "the first is still in use";
    EXPECT_EQ(manager.GetBlockCount(), 2u);
    EXPECT_EQ(manager.GetTotalCapacity(), 200u);

    // A nonzero value is planted so that the 0 read after the reuse can only come from the
    // clearing.
    a->m_lExtra = 9;
    a->SetIsUsed(0);
    // 80 bytes fit in the freed 100-byte block, which keeps its full capacity, so m_ulCapacity can
    // exceed the size asked for.
    CBlockMemory* again = manager.GetBlockMemory(80, SND_C_BlockOwnsBuffer);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->m_ulCapacity, 100u);
    EXPECT_EQ(again->m_lExtra, 0) << "taking a block clears its extra word";
    EXPECT_EQ(manager.GetBlockCount(), 2u);

    // Now b is free but one byte short, and a is in use again, so a third block has to be added.
    b->SetIsUsed(0);
    CBlockMemory* bigger = manager.GetBlockMemory(101, SND_C_BlockOwnsBuffer);
    EXPECT_NE(bigger, b) << "too small for 101";
    EXPECT_EQ(manager.GetBlockCount(), 3u);
}

TEST_F(BlockMemoryTest, DataManagerSearchesOnFromTheLastHit) {
    CDataMemoryManager manager;
    auto* a = static_cast<CDataBlockMemory*>(manager.GetBlockMemory(64, SND_C_BlockOwnsBuffer));
    auto* b = static_cast<CDataBlockMemory*>(manager.GetBlockMemory(64, SND_C_BlockOwnsBuffer));
    auto* c = static_cast<CDataBlockMemory*>(manager.GetBlockMemory(64, SND_C_BlockOwnsBuffer));
    ASSERT_TRUE(a && b && c);
    // The last hit is an index in the order the blocks were added: a is 0, b is 1 and c is 2.
    EXPECT_EQ(manager.GetLastHit(), -1) << "new blocks are no hits";

    manager.SetMemoryBlockFree(b);
    EXPECT_EQ(manager.GetBlockMemory(10, SND_C_BlockOwnsBuffer), b);
    EXPECT_EQ(manager.GetLastHit(), 1);

    // With B the last hit, the search runs B, C, A: a free A and C give C.
    manager.SetMemoryBlockFree(a);
    manager.SetMemoryBlockFree(c);
    EXPECT_EQ(manager.GetUnusedBlockMemory(10, SND_C_BlockOwnsBuffer), c);
    EXPECT_EQ(manager.GetLastHit(), 2);
    // The search starts at the last hit itself, now c, so c has to be in use before the search
    // moves on to a.
    c->SetIsUsed(1);
    EXPECT_EQ(manager.GetUnusedBlockMemory(10, SND_C_BlockOwnsBuffer), a) << "wraps to the front";
    EXPECT_EQ(manager.GetLastHit(), 0);

    // Positions go back to 0 when a block is taken and when it is freed.
    for (int32_t used : {1, 0}) {
        SCOPED_TRACE(used);
        a->m_ulFillLevel = 40;
        a->m_ulReadPosition = 12;
        if (used) a->SetIsUsed(1);
        else manager.SetMemoryBlockFree(a);
        EXPECT_EQ(a->m_ulFillLevel, 0u);
        EXPECT_EQ(a->m_ulReadPosition, 0u);
    }
}

TEST_F(BlockMemoryTest, KeysMustMatch) {
    CMemoryManager manager;
    CBlockMemory* foreign = manager.GetBlockMemory(32, 5);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(foreign->m_pBuffer, nullptr) << "only key -1 owns a buffer";
    EXPECT_EQ(foreign->m_ulCapacity, 0u);
    foreign->SetIsUsed(0);
    // A size of 0 fits the foreign block's capacity of 0, so only the key can rule that block out.
    // With a larger size the test would pass even without a key check.
    CBlockMemory* mine = manager.GetBlockMemory(0, SND_C_BlockOwnsBuffer);
    EXPECT_NE(mine, foreign) << "a free block of another key is never returned";
}

TEST_F(BlockMemoryTest, ABufferThatCannotBeHadGivesAnEmptyBlock) {
    CDataMemoryManager manager;
    // This is 256 bytes short of 4 GiB. The manager still returns a block, so a caller has to look
    // at the buffer or the capacity, not just at the returned pointer.
    CBlockMemory* block = manager.GetBlockMemory(0xFFFFFF00u, SND_C_BlockOwnsBuffer);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->m_pBuffer, nullptr);
    EXPECT_EQ(block->m_ulCapacity, 0u);
    EXPECT_EQ(block->m_lIsUsed, 1) << "returned in use in that call";
    block->SetIsUsed(0);
    CBlockMemory* next = manager.GetBlockMemory(1, SND_C_BlockOwnsBuffer);
    EXPECT_NE(next, block) << "never picked again for a size above 0";
}

// A manager's block objects go back to their pool as it goes: the next
// manager is served the very same objects.
TEST_F(BlockMemoryTest, ADestroyedManagersBlocksServeTheNextOne) {
    for (bool data : {false, true}) {
        SCOPED_TRACE(data ? "data blocks" : "blocks");
        auto make = [data]() -> std::unique_ptr<CMemoryManager> {
            if (data) return std::make_unique<CDataMemoryManager>();
            return std::make_unique<CMemoryManager>();
        };
        std::set<CBlockMemory*> first;
        {
            std::unique_ptr<CMemoryManager> manager = make();
            for (int i = 0; i < 10; ++i) first.insert(manager->GetBlockMemory(256, SND_C_BlockOwnsBuffer));
        }
        // The first manager is gone by now, so these pointers are only compared, never followed.
        // Ten distinct entries also show that no block was handed out twice.
        ASSERT_EQ(first.size(), 10u);
        std::unique_ptr<CMemoryManager> next = make();
        std::set<CBlockMemory*> second;
        for (int i = 0; i < 10; ++i) second.insert(next->GetBlockMemory(256, SND_C_BlockOwnsBuffer));
        EXPECT_EQ(second, first);
    }
}

TEST_F(BlockMemoryTest, ManagersGiveTheirBlockObjectsBack) {
    // Many short-lived managers: the pool keeps serving from its segments
    // instead of taking a slot per block for the whole run.
    for (int round = 0; round < 200; ++round) {
        // Destroyed at the end of each round, so 2000 blocks are served in all while at most 10
        // are held at once.
        CDataMemoryManager manager;
        for (int i = 0; i < 10; ++i) ASSERT_NE(manager.GetBlockMemory(256, SND_C_BlockOwnsBuffer), nullptr);
    }
    CDataMemoryManager last;
    EXPECT_NE(last.GetBlockMemory(256, SND_C_BlockOwnsBuffer), nullptr);
}

}  // namespace
