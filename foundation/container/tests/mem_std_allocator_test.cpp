/*
 * Fills two standard containers through MemStdAllocator and asks the page marker which allocator
 * owns their storage. The fixture starts the memory system first, since the containers draw from
 * it.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "foundation/container/mem_std_allocator.h"
#include "foundation/container/tests/container_test_support.h"
#include "foundation/memory/mem_pages.h"

namespace {

using containertest::ContainerTest;
using Vorn::MemStdAllocator;

using MemStdAllocatorTest = ContainerTest;

TEST_F(MemStdAllocatorTest, StandardContainersLiveInFoundationMemory) {
    std::vector<int, MemStdAllocator<int>> numbers;
    for (int i = 0; i < 1000; ++i) numbers.push_back(i);
    EXPECT_EQ(Vorn::MemPageMarker::GetAllocatorFromData(numbers.data()), &Vorn::DefaultAllocator());

    std::map<int, double, std::less<int>, MemStdAllocator<std::pair<const int, double>, Vorn::CMapTAG>> map;
    map[3] = 1.5;
    map[1] = 2.5;
    // The address looked up is that of the pair held inside a tree node.
    EXPECT_EQ(Vorn::MemPageMarker::GetAllocatorFromData(&*map.begin()), &Vorn::DefaultAllocator());
    EXPECT_EQ(map.begin()->first, 1);

    MemStdAllocator<double> allocator;
    // A request for zero elements gives null, and null with a count of zero can be handed back
    // below.
    EXPECT_EQ(allocator.allocate(0), nullptr);
    double* block = allocator.allocate(4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(double), 0u);
    allocator.deallocate(block, 4);
    allocator.deallocate(nullptr, 0);
}

}  // namespace
