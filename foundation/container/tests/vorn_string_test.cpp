/*
 * Checks a string whose copies share one counted buffer until one of them is changed. The tests
 * compare buffer addresses, share counts and the number of allocations, which together show when a
 * copy is real and when it is only another owner. Further tests cover exact capacities, failed
 * allocations, copies made on several threads and 16-bit characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/container/tests/container_test_support.h"
#include "foundation/container/vorn_string.h"

namespace {

using containertest::ContainerTest;
using containertest::CountingInterface;

using String = Vorn::VornBasicString<char, Vorn::CStringTAG, CountingInterface>;

class VornStringTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        CountingInterface::Reset();
    }
    void TearDown() override {
        EXPECT_EQ(CountingInterface::Live(), 0) << "every buffer given back";
        ContainerTest::TearDown();
    }
};

TEST_F(VornStringTest, CopiesShareUntilOneWrites) {
    String a("hello");
    String b(a);
    String c;
    c = b;
    EXPECT_EQ(a.ShareCount(), 3);
    EXPECT_EQ(a.c_str(), c.c_str());
    // Three strings, one buffer: neither the copy constructor nor the assignment allocates.
    EXPECT_EQ(CountingInterface::allocations, 1);

    // Asking for write access gives b a buffer of its own, so a and c keep the old text and their
    // count drops from 3 to 2.
    char* writable = b.GetWritable();
    ASSERT_NE(writable, nullptr);
    writable[0] = 'j';
    EXPECT_STREQ(b.c_str(), "jello");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_EQ(a.ShareCount(), 2);
    EXPECT_EQ(b.ShareCount(), 1);
    EXPECT_EQ(b.GetWritable(), writable) << "a buffer of its own is written in place";

    ASSERT_TRUE(c.Append(" world"));
    EXPECT_STREQ(c.c_str(), "hello world");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a == String("hello"));
}

TEST_F(VornStringTest, InitReserveAndGrowAllocateExactly) {
    String s;
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.Capacity(), 0u);
    // Capacity counts the terminator: 3 characters, 2 extra and 1 for the terminator make 6.
    ASSERT_TRUE(s.Init(3, 2, 'x'));
    EXPECT_STREQ(s.c_str(), "xxx");
    EXPECT_EQ(s.Capacity(), 6u) << "length + extra + terminator";

    // The rows run in order on the same string. Reserve(4) needs 5 and fits in 6, Reserve(9)
    // raises the capacity to 10, and Reserve(2) must leave that 10 alone.
    const struct {
        const char* why;
        uint32_t reserve;
        uint32_t capacity;
    } rows[] = {{"room already there", 4, 6}, {"exactly the request", 9, 10}, {"never shrinks", 2, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        ASSERT_TRUE(s.Reserve(row.reserve));
        EXPECT_EQ(s.Capacity(), row.capacity);
        EXPECT_STREQ(s.c_str(), "xxx");
    }
    ASSERT_TRUE(s.InternalGrow(12));
    EXPECT_EQ(s.Length(), 12u);
    EXPECT_EQ(s.Capacity(), 13u);
    EXPECT_EQ(s.c_str()[12], '\0');
    // Only the first three characters are compared, since growing the length to 12 is not expected
    // to give the added ones a particular value.
    EXPECT_EQ(std::string(s.c_str(), 3), "xxx");

    String empty;
    ASSERT_TRUE(empty.Reserve(5));
    EXPECT_EQ(empty.Capacity(), 6u);
    EXPECT_EQ(empty.Length(), 0u);
}

TEST_F(VornStringTest, AppendingItselfAndFormatting) {
    String s("ab");
    // The source is the string's own buffer, which growth may replace, so the old characters have
    // to stay readable until they are copied.
    ASSERT_TRUE(s.Append(s.c_str()));
    EXPECT_STREQ(s.c_str(), "abab");
    // The library's own formatter: fixed floats without trailing zeros.
    ASSERT_TRUE(s.Format("%s=%f|%p", "x", 2.0, reinterpret_cast<void*>(0xBEEF)));
    // The pointer prints as eight uppercase hex digits without a prefix, so the length is 6 + 8 =
    // 14.
    EXPECT_STREQ(s.c_str(), "x=2.0|0000BEEF");
    EXPECT_EQ(s.Length(), 14u);
}

TEST_F(VornStringTest, NoMemoryLeavesTheStringUnchanged) {
    String s("abc");
    String shared(s);
    // The buffer has two owners, so even plain write access needs a new one. Each failed call must
    // leave s attached to the shared buffer, which the count of 2 confirms.
    CountingInterface::failAfter = 0;
    EXPECT_FALSE(s.Append("def"));
    EXPECT_EQ(s.GetWritable(), nullptr);
    EXPECT_FALSE(s.Format("%d", 12345));
    EXPECT_FALSE(s.Init(4, 0, 'q'));
    EXPECT_FALSE(s.Assign("zz"));
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(s.ShareCount(), 2);
    CountingInterface::failAfter = -1;
}

TEST_F(VornStringTest, CopiesOnManyThreadsKeepTheCount) {
    const String shared("shared across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 5000; ++i) {
                String copy(shared);
                String another = copy;
                if (another.Length() != 21) std::abort();
            }
        });
    }
    for (auto& t : threads) t.join();
    // Both copies die at the end of each round, so only the original owner is left. A lost update
    // of the count would leave another number or free the buffer early.
    EXPECT_EQ(shared.ShareCount(), 1);
    EXPECT_EQ(CountingInterface::allocations, 1);
}

TEST_F(VornStringTest, WideStrings) {
    Vorn::VornBasicString<char16_t, Vorn::CStringTAG, CountingInterface> w(u"d\u00e9j\u00e0");
    // Length counts 16-bit units, not bytes, so the four letters give 4 and the appended mark
    // lands at index 4.
    EXPECT_EQ(w.Length(), 4u);
    ASSERT_TRUE(w.Append(u"!"));
    EXPECT_EQ(w[4], u'!');
    EXPECT_EQ(w[1], u'\u00e9');
}

}  // namespace
