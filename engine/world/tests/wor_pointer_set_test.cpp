// The loader's pointer set: each address is new once, and a member, across
// the growth of its array and after a clear.
#include <gtest/gtest.h>

#include <vector>

#include "engine/world/wor_pointer_set.h"

namespace {

TEST(WorPointerSetTest, EachAddressIsNewOnceAcrossGrowthAndClear) {
    // Object-like addresses, 16 bytes apart, more than the first array holds.
    std::vector<char> block(16 * 3000);
    WOR_PointerSet set;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < 3000; ++i) EXPECT_TRUE(set.Insert(block.data() + 16 * i)) << i;
        for (size_t i = 0; i < 3000; ++i) EXPECT_FALSE(set.Insert(block.data() + 16 * i)) << i;
        for (size_t i = 0; i < 3000; ++i) EXPECT_TRUE(set.Contains(block.data() + 16 * i)) << i;
        EXPECT_FALSE(set.Contains(block.data() + 8));
        EXPECT_TRUE(set.Insert(block.data() + 8)) << "an address between two members is not one";
        set.Clear();
        EXPECT_FALSE(set.Contains(block.data()));
    }
}

}  // namespace
