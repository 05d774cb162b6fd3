/*
 * Checks the byte layers below the archive: order reversal, memory and counting transports, the
 * streams over them, and how long a shared transport lives. Written data goes from a stream
 * through a transport into a plain buffer prefilled with '#', so a byte that should stay untouched
 * shows at once. The transport tests run inside kitTest, which counts host blocks at close, so
 * streams, archives and transport handles must end within the test body. Where a test needs a
 * result after the stream has closed, it keeps a plain pointer to the transport beside the owning
 * handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "motion/base/kq_binary.h"
#include "motion/base/kq_stream.h"
#include "motion/base/tests/kq_test_kit.h"

namespace {

using namespace Kiviq;
using kqtest::kitTest;

TEST(KitByteOrder, ReversesWholeValues) {
    struct Case {
        std::vector<char> in;
        std::vector<char> out;
    } cases[] = {
        {{0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
        {{0x12}, {0x12}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        // One guard byte more than the input. It also gives the empty case a real output byte to
        // check when n is 0.
        std::vector<char> out(c.in.size() + 1, '#');
        uniEnd::gamecubeAdapterToTarget(out.data(), c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(std::vector<char>(out.begin(), out.end() - 1), c.out);
        EXPECT_EQ(out.back(), '#') << "nothing past n bytes";
    }
    EXPECT_FALSE(uniEnd::forHost().reverses()) << "the form is little-endian, like this host";
}

using KitTransport = kitTest;

TEST_F(KitTransport, MemoryTransportShowsEverythingThenRunsDry) {
    char buffer[100] = {};
    consoleMemorySerialIPC transport(buffer, sizeof buffer, false);
    void* data = nullptr;
    // n goes in as the amount asked for and comes back as the amount on show, so the read below
    // takes 100 bytes, not 4.
    unsigned long n = 4;
    transport.peek(data, n);
    EXPECT_EQ(data, buffer);
    EXPECT_EQ(n, 100u) << "a look shows all bytes whatever was asked";
    transport.read(data, n);
    EXPECT_EQ(transport.getPos(), 100u);
    transport.peek(data, n);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(transport.getState() & serialIPC::noDataFlag);
}

struct streamPass {
    std::vector<char> buffer;
    unsigned long position = 0;
    bool ok = true;
};

// Writes each buffer through a fresh output stream and memory transport.
streamPass writeThrough(size_t capacity, const std::vector<std::vector<char>>& writes) {
    streamPass pass;
    pass.buffer.assign(capacity, '#');
    // The plain pointer stays valid until return because the handle below owns the transport. It
    // is needed for getPos() once the stream is gone.
    auto* memory = kqNew<consoleMemorySerialIPC>(pass.buffer.data(), capacity, true);
    aptr<serialIPC> transport(memory);
    {
        outputDataStream stream;
        stream.setIPC(transport);
        for (const auto& bytes : writes) {
            // writeCopy stands left of && so that later writes are still tried after one has
            // failed; ok then stays false.
            pass.ok = stream.writeCopy(bytes.data(), bytes.size()) && pass.ok;
        }
        // Close comes before the position is read, so the result covers whatever the stream does
        // at its end.
        stream.close();
    }
    pass.position = memory->getPos();
    return pass;
}

TEST_F(KitTransport, OutputStreamWritesInOrderWithoutGaps) {
    std::vector<char> big(30000);
    // The pattern repeats every 256 bytes, so a lost or doubled run shifts the rest and shows,
    // unless its length is a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    struct Case {
        size_t capacity;
        const char* why;
    } cases[] = {
        {30000, "a buffer of exactly the data"},
        {70000, "a larger buffer: the rest untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        streamPass pass = writeThrough(c.capacity, {big});
        EXPECT_TRUE(pass.ok);
        EXPECT_EQ(pass.position, 30000u);
        EXPECT_TRUE(std::equal(big.begin(), big.end(), pass.buffer.begin()));
        if (c.capacity > 30000) {
            EXPECT_EQ(pass.buffer[30000], '#');
        }
    }
}

TEST_F(KitTransport, SmallWritesLeaveTheRestOfTheBuffer) {
    streamPass pass = writeThrough(100, {{1, 2}, {3, 4, 5}});
    EXPECT_EQ(pass.position, 5u);
    EXPECT_EQ(std::vector<char>(pass.buffer.begin(), pass.buffer.begin() + 6),
              (std::vector<char>{1, 2, 3, 4, 5, '#'}));
}

TEST_F(KitTransport, WriteThatDoesNotFitFailsBeforeWriting) {
    std::vector<char> twelve(12, 9);
    // 5 bytes fit, then 5 + 12 = 17 exceeds 16 by one. The last single byte would fit, yet the
    // position stays 5: a failed stream takes no more writes.
    streamPass pass = writeThrough(16, {{1, 2, 3, 4, 5}, twelve, {6}});
    EXPECT_FALSE(pass.ok);
    EXPECT_EQ(pass.position, 5u) << "only the write that fitted reached the buffer";
    EXPECT_EQ(pass.buffer[5], '#');
    EXPECT_EQ(pass.buffer[15], '#');
}

TEST_F(KitTransport, ReadingPastTheEndFailsAndZeroes) {
    char source[6] = {1, 2, 3, 4, 5, 6};
    aptr<serialIPC> transport(kqNew<consoleMemorySerialIPC>(source, sizeof source, false));
    inputDataStream stream;
    stream.setIPC(transport);
    char target[10];
    std::memset(target, '#', sizeof target);
    char first[2];
    EXPECT_TRUE(stream.readCopy(first, 2));
    EXPECT_EQ(stream.available(), 4u);
    // Asks for 10 with 4 left: the target gets 3, 4, 5, 6 and then six zeros in place of its '#'
    // filling, and the call returns false.
    EXPECT_FALSE(stream.readCopy(target, 10));
    EXPECT_EQ(std::vector<char>(target, target + 10), (std::vector<char>{3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(stream.failed());
    EXPECT_FALSE(stream.readCopy(first, 1)) << "a failed stream stays failed";
    // first[0] held 1 from the good read, so the 0 shows that a refused read clears its target
    // too.
    EXPECT_EQ(first[0], 0);
}

TEST_F(KitTransport, SizeFinderCountsWhatItIsGiven) {
    auto* counter = kqNew<consolePersistSizeFinderSerialIPC>(true);
    aptr<serialIPC> transport(counter);
    std::vector<char> big(25000, 1);
    {
        outputDataStream stream;
        stream.setIPC(transport);
        EXPECT_TRUE(stream.writeCopy(big.data(), big.size()));
        EXPECT_TRUE(stream.writeCopy(big.data(), 3));
        stream.close();
    }
    // 25000 + 3: the count runs on across writes, and the counter needs no buffer.
    EXPECT_EQ(counter->getCount(), 25003u);
}

// A global because the count must outlive the transport whose destructor raises it. The test
// resets it first.
int g_transportsDestroyed = 0;
struct countedTransport : consoleMemorySerialIPC {
    countedTransport(char* buffer, unsigned long size) : consoleMemorySerialIPC(buffer, size, true) {}
    ~countedTransport() override { ++g_transportsDestroyed; }
};

TEST_F(KitTransport, TransportLivesUntilItsLastHandle) {
    g_transportsDestroyed = 0;
    char buffer[64];
    aptr<serialIPC> mine(kqNew<countedTransport>(buffer, sizeof buffer));
    {
        consoleBinaryArchive ar(mine, true);
        int value = 5;
        ar.persist("value", value);
        EXPECT_EQ(mine.useCount(), 2) << "the archive's stream shares the transport";
    }
    EXPECT_EQ(g_transportsDestroyed, 0);
    EXPECT_EQ(mine.useCount(), 1);
    // Assigning an empty handle drops the last share, which must destroy the transport right here
    // and not at the end of the test.
    mine = aptr<serialIPC>();
    EXPECT_EQ(g_transportsDestroyed, 1);
}

}  // namespace
