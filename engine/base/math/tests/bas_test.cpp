// The CRC-32 against its check values and zlib, and sorted arrays against a
// map.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/base/math/bas.h"
#include "engine/testing/engine_memory.h"

namespace {

// Checks the CRC-32 and the key-sorted arrays. The CRC test needs no engine memory, while the
// array tests allocate and so run on the base fixture. They compare lookups, predecessors,
// overwrites and deletions with hand-made cases and with a std::map, then load unsorted entries in
// bulk. The sort mode is a global that the bulk test switches to 0, so TearDown restores 1 before
// handing over to the base fixture.
class BasTest : public EngineBaseMemoryTest {
protected:
    void TearDown() override {
        BAS_bsortmode = 1;
        EngineBaseMemoryTest::TearDown();
    }
};

::testing::AssertionResult Sorted(const BAS_tdst_barray_& a) {
    for (int32_t i = 1; i < a.num; ++i) {
        // Equal neighbours fail too, so passing also means that no key is stored twice.
        if (a.base[i - 1].ul_Key >= a.base[i].ul_Key)
            return ::testing::AssertionFailure() << "keys out of order at " << i;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BasCrc, CheckValuesAndTheCommonCrcComplement) {
    // The expected sums are complements of the common CRC-32: that gives 0xCBF43926 for 123456789,
    // and inverting its bits yields 0x340BC6D9.
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {{"123456789", 0x340BC6D9u}, {"abc", 0xCADBBE3Du}, {"", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BAS_g_CRC32.Get_CRC(c.text, uint32_t(std::strlen(c.text))), c.crc);
    }
    // Reflect mirrors the lowest bits of the given width: with 8 bits, bit 0 lands in bit 7.
    EXPECT_EQ(BAS_CRC32::Reflect(0x1u, 8), 0x80u);
    EXPECT_EQ(BAS_CRC32::Reflect(0xF0000001u, 32), 0x8000000Fu);
    EXPECT_EQ(BAS_CRC32::Reflect(0x1234u, 0), 0x1234u);
    EXPECT_EQ(BAS_g_CRC32.Entry(1), 0x77073096u);

    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(17);
    std::vector<uint8_t> buffer(4099);
    for (uint8_t& b : buffer) b = uint8_t(rng());
    for (uint32_t length : {1u, 3u, 64u, 1000u, 4099u}) {
        SCOPED_TRACE(length);
        const uint32_t common = uint32_t(crc32(0, buffer.data(), length));
        EXPECT_EQ(BAS_g_CRC32.Get_CRC(buffer.data(), length), ~common);
    }
}

TEST_F(BasTest, SearchOnEmptyAndPredecessors) {
    BAS_tdst_barray_ a;
    BAS_binit(&a, 0);
    EXPECT_EQ(a.base, nullptr);
    // Starts non-null, so the null expected below has to be written by the search.
    BAS_tdst_Key_* before = reinterpret_cast<BAS_tdst_Key_*>(1);
    EXPECT_EQ(BAS_bsearch(5, &a, &before), BAS_Cul_NotFound);
    EXPECT_EQ(before, nullptr);

    BAS_binit(&a, 2);
    for (uint32_t k : {30u, 10u, 20u}) BAS_binsert(k, k * 100, &a);
    EXPECT_EQ(a.num, 3);
    // The third entry does not fit in one step of 2, hence a size of 4.
    EXPECT_EQ(a.size, 4) << "grows by its step";
    EXPECT_TRUE(Sorted(a));
    // The predecessor is the entry with the next lower key, on a hit as on a miss: 25 falls
    // between 20 and 30 and yields index 1, while 5 has nothing below it.
    struct Case {
        uint32_t key;
        uintptr_t value;
        int32_t predecessor;  // index, -1 for none
    } cases[] = {{10, 1000, -1}, {20, 2000, 0}, {25, BAS_Cul_NotFound, 1},
                 {5, BAS_Cul_NotFound, -1}, {99, BAS_Cul_NotFound, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(BAS_bsearch(c.key, &a, &before), c.value);
        EXPECT_EQ(before, c.predecessor < 0 ? nullptr : &a.base[c.predecessor]);
    }

    BAS_binsert(20, 7, &a);
    EXPECT_EQ(a.num, 3) << "an existing key takes the new value";
    EXPECT_EQ(BAS_bsearch(20, &a), 7u);

    // Preset, so the 0 for a missing key must come from the call.
    uintptr_t value = 123;
    BAS_bdeletegetval(25, &a, &value);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(a.num, 3);
    BAS_bdeletegetval(10, &a, &value);
    EXPECT_EQ(value, 1000u);
    EXPECT_EQ(a.num, 2);
    EXPECT_EQ(a.base[0].ul_Key, 20u);
    BAS_bfree(&a);
    EXPECT_EQ(a.base, nullptr);
    EXPECT_EQ(a.gran, 2) << "the growth step stays";
}

TEST_F(BasTest, RandomisedAgainstAMap) {
    std::mt19937 rng(23);
    BAS_tdst_barray_ a;
    BAS_binit(&a, 40);
    std::map<uint32_t, uintptr_t> reference;
    // With 20000 steps over 3000 keys each key comes up about six or seven times, which exercises
    // overwrites and deletions of missing keys. The largest key, 2999 * 1431655 = 4293533345,
    // still fits in 32 bits, so keys stay distinct.
    for (int step = 0; step < 20000; ++step) {
        // Keys span the whole unsigned range, so ordering must be unsigned.
        const uint32_t key = uint32_t(rng() % 3000) * 1431655u;
        if (rng() % 4 != 0) {
            const uintptr_t value = uintptr_t(rng()) << 8;
            BAS_binsert(key, value, &a);
            reference[key] = value;
        } else {
            uintptr_t value;
            BAS_bdeletegetval(key, &a, &value);
            const auto it = reference.find(key);
            EXPECT_EQ(value, it == reference.end() ? 0u : it->second);
            if (it != reference.end()) reference.erase(it);
        }
    }
    ASSERT_EQ(size_t(a.num), reference.size());
    EXPECT_TRUE(Sorted(a));
    // Walks the whole key set, so absent keys are looked up as well as present ones.
    for (uint32_t probe = 0; probe < 3000; ++probe) {
        const uint32_t key = probe * 1431655u;
        const auto it = reference.find(key);
        ASSERT_EQ(BAS_bsearch(key, &a), it == reference.end() ? BAS_Cul_NotFound : it->second);
    }
    BAS_bfree(&a);
}

TEST_F(BasTest, BulkAppendThenSort) {
    BAS_tdst_barray_ a;
    BAS_binit(&a, 0);
    BAS_bsortmode = 0;
    // A signed comparison would sort 0x80000000 first; unsigned, it belongs fourth.
    std::vector<uint32_t> keys = {0xFFFFFFF0u, 7u, 0x80000000u, 3u, 0x7FFFFFFFu};
    for (uint32_t k : keys) BAS_binsert(k, k ^ 0x55, &a);
    EXPECT_EQ(a.num, 5) << "a growth step of 0 still makes room";
    EXPECT_EQ(a.base[0].ul_Key, 0xFFFFFFF0u) << "appended in call order";
    BAS_bsort(&a);
    BAS_bsortmode = 1;
    EXPECT_TRUE(Sorted(a));
    // Each value derives from its key, so a sort that moved keys without their values would fail
    // here.
    for (uint32_t k : keys) EXPECT_EQ(BAS_bsearch(k, &a), uintptr_t(k ^ 0x55));
    BAS_bfree(&a);
}
