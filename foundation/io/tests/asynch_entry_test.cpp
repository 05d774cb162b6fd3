// The open-file cache (one entry per name, shared clusters, hash collisions,
// a balanced tree) and MBuf chains.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/memory/mem_poison.h"
#include "foundation/io/tests/io_test_rig.h"
#include "foundation/text/hash.h"

namespace {

using Vorn::AsynchDevice;
using Vorn::AsynchFile;
using Vorn::MBuf;

// The cluster size in bytes; the device is told it in 32-byte units, so Start passes 65536 / 32 =
// 2048. The small files in these tests lie together in the first cluster.
constexpr uint32_t kCluster = 65536;

class AsynchEntryTest : public testing::Test {
protected:
    void Start() {
        Vorn::AsynchDeviceConfig config;
        config.clusterUnits = kCluster / 32;
        config.clusterCount = 4;
        config.mbufCount = 16;
        config.requestCount = 8;
        ASSERT_TRUE(m_device.Init(config));
    }
    // Seeks to the start before each read, so the result doesn't depend on how far an earlier read
    // moved the same file. A short read fails the count check even if the bytes that came are
    // right.
    std::vector<uint8_t> ReadAll(AsynchFile* file, uint32_t size) {
        std::vector<uint8_t> out(size);
        uint64_t start = 0;
        EXPECT_TRUE(file->Seek(start));
        uint32_t n = 0;
        EXPECT_TRUE(file->Read(out.data(), size, &n));
        EXPECT_EQ(n, size);
        return out;
    }

    // Declared before the device, so it is destroyed after it: the device's shutdown still finds
    // the memory system and the managers running.
    iotest::Rig m_rig;
    iotest::ErrorRecorder m_errors;
    iotest::MemoryDevice m_device;
};

TEST_F(AsynchEntryTest, OneNameOpenedTwiceSharesItsEntryAndClusters) {
    const auto bytes = iotest::Pattern(1000, 9);
    m_device.AddFile("a.bin", bytes);
    Start();
    AsynchFile* first = m_device.Open("mem:a.bin", 4);
    AsynchFile* second = m_device.Open("mem:a.bin", 4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetHandle(), second->GetHandle());
    // Opens counts successful LLOpen calls, so 1 shows that the second Open was answered from the
    // cache without asking the device again.
    EXPECT_EQ(m_device.Opens(), 1u);
    EXPECT_EQ(m_device.CountOpenFileEntries(), 1u);
    // Numbers count from 0, so with two open files 1 is the second and 2 is past the end.
    EXPECT_EQ(m_device.GetFileByNo(1), second);
    EXPECT_EQ(m_device.GetFileByNo(2), nullptr);

    EXPECT_EQ(ReadAll(first, 1000), bytes);
    // The log has one item per low-level read. If its size is the same after the second file has
    // read all 1000 bytes, none of them came from the device again.
    const size_t reads = m_device.Log().size();
    m_device.Close(first);
    EXPECT_EQ(ReadAll(second, 1000), bytes);
    EXPECT_EQ(m_device.Log().size(), reads) << "the second file reads the shared cluster";
    EXPECT_EQ(m_device.Closes(), 0u);
    // 96 is the device offset of a.bin: MemoryDevice lays out its first file at 3 * 32. The count
    // is 0 for a cached cluster that never failed and -1 once no cluster holds that offset.
    EXPECT_EQ(m_device.GetClusterRetryCount(96), 0) << "still cached";

    m_device.Close(second);
    EXPECT_EQ(m_device.Closes(), 1u);
    EXPECT_EQ(m_device.CountOpenFileEntries(), 0u);
    EXPECT_EQ(m_device.GetClusterRetryCount(96), -1) << "clusters go back emptied";
}

TEST_F(AsynchEntryTest, NamesWithTheSameHashKeepTheirOwnEntries) {
    // Two formatted names with one fast hash, found by counting up.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // Runs until two names collide. emplace leaves the stored name alone when the hash is already
    // there, so it->second is the earlier name and name the later one. With a 32-bit hash that
    // spreads well, this takes on the order of 2^16 names, not 2^32.
    for (uint32_t i = 0; a.empty(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mem:%07x", i);
        const uint32_t h = Vorn::Hash::Fast(reinterpret_cast<const unsigned char*>(name),
                                            static_cast<uint32_t>(std::strlen(name)));
        auto [it, fresh] = seen.emplace(h, name);
        if (!fresh) {
            a = it->second;
            b = name;
        }
    }
    const auto bytesA = iotest::Pattern(500, 1);
    const auto bytesB = iotest::Pattern(500, 2);
    // LLOpen compares what follows the drive, so the stored name must lack the four characters of
    // "mem:".
    m_device.AddFile(a.substr(4), bytesA);
    m_device.AddFile(b.substr(4), bytesB);
    Start();
    AsynchFile* fileA = m_device.Open(a.c_str(), 4);
    AsynchFile* fileB = m_device.Open(b.c_str(), 4);
    AsynchFile* againB = m_device.Open(b.c_str(), 4);
    ASSERT_NE(fileA, nullptr);
    ASSERT_NE(fileB, nullptr);
    EXPECT_NE(fileA->GetHandle(), fileB->GetHandle());
    EXPECT_EQ(fileB->GetHandle(), againB->GetHandle()) << "found again in the overflow list";
    EXPECT_EQ(m_device.CountOpenFileEntries(), 2u);
    EXPECT_EQ(ReadAll(fileA, 500), bytesA);
    EXPECT_EQ(ReadAll(fileB, 500), bytesB);
    m_device.Close(fileA);
    AsynchFile* thirdB = m_device.Open(b.c_str(), 4);
    EXPECT_EQ(thirdB->GetHandle(), fileB->GetHandle()) << "the tree's entry went, the overflow's stays";
    // B was opened three times, and its entry goes only when all three files are closed.
    for (AsynchFile* f : {fileB, againB, thirdB}) m_device.Close(f);
    EXPECT_EQ(m_device.CountOpenFileEntries(), 0u);
}

TEST_F(AsynchEntryTest, TheEntryTreeStaysBalancedThroughOpensAndCloses) {
    constexpr int kFiles = 64;
    for (int i = 0; i < kFiles; ++i) m_device.AddFile(std::string("f").append(std::to_string(i)), {1, 2, 3});
    Start();
    std::vector<AsynchFile*> files;
    int32_t depth = 0;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(m_device.Open(std::string("mem:f").append(std::to_string(i)).c_str(), 4));
        ASSERT_NE(files.back(), nullptr);
        ASSERT_TRUE(m_device.CheckEntryTree(depth)) << "after open " << i;
    }
    EXPECT_EQ(m_device.CountOpenFileEntries(), static_cast<uint32_t>(kFiles));
    // Counting edges, so that an empty tree has depth -1 as at the end of this test, 64 entries
    // need a depth of at least 6. A tree whose subtrees differ in height by at most one needs 88
    // entries to reach 8, so 7 is the most it can have.
    EXPECT_LE(depth, 7) << "64 entries";
    // Closing every second file takes entries out from all over the tree, not from one end, with
    // the balance checked after each. The odd ones then empty it.
    for (int i = 0; i < kFiles; i += 2) {
        m_device.Close(files[static_cast<size_t>(i)]);
        ASSERT_TRUE(m_device.CheckEntryTree(depth)) << "after close " << i;
    }
    for (int i = 1; i < kFiles; i += 2) m_device.Close(files[static_cast<size_t>(i)]);
    EXPECT_TRUE(m_device.CheckEntryTree(depth));
    EXPECT_EQ(depth, -1);
}

TEST(MBufTest, FreeingAChainReturnsEveryPieceAndDropsEachReferenceOnce) {
    iotest::Rig rig;
    Vorn::MBufPool pool(nullptr);
    ASSERT_TRUE(pool.IncreasePool(4));
    uint8_t data[2][64];
    Vorn::MBlock blocks[2];
    blocks[0].data = data[0];
    blocks[0].capacity = 64;
    blocks[1].data = data[1];
    blocks[1].capacity = 64;
    MBuf* a = pool.Alloc();
    MBuf* b = pool.Alloc();
    MBuf* c = pool.Alloc();
    // a and b both hold blocks[0], so its count is 2 although they cover different ranges: a has
    // 10 bytes from offset 5, b has all 64.
    a->Attach(10, &blocks[0], data[0] + 5);
    b->Attach(0, &blocks[0], nullptr);
    c->Attach(20, &blocks[1], data[1]);
    a->next = b;
    b->next = c;
    EXPECT_EQ(b->length, 64u) << "no data: the whole block";
    EXPECT_EQ(blocks[0].references.load(), 2);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    // Only the head is freed. The three linked MBufs join the one still free, 1 + 3 = 4, while
    // blocks[0] drops from 2 to 0 and blocks[1] from 1 to 0.
    a->Free();
    EXPECT_EQ(pool.GetFreeCount(), 4u);
    EXPECT_EQ(blocks[0].references.load(), 0);
    EXPECT_EQ(blocks[1].references.load(), 0);
    EXPECT_EQ(pool.GetTotal(), 4u);
}

// A free MBuf is poisoned for AddressSanitizer up to its free-list link, so
// that a reader that keeps an MBuf it gave back is reported: one never handed
// out, and every one of a chain given back. One handed out is addressable.
TEST(MBufTest, FreeMBufsArePoisonedUpToTheirLink) {
    if (!Vorn::kMemPoisoning) GTEST_SKIP() << "built without AddressSanitizer";
    // The bytes in front of the link. The link itself is left out because the free list has to
    // read it while the MBuf is free.
    constexpr size_t kGuarded = offsetof(MBuf, next);
    const auto poisoned = [](const MBuf* m) {
        size_t n = 0;
        for (size_t i = 0; i < kGuarded; ++i) n += Vorn::MemIsPoisoned(reinterpret_cast<const char*>(m) + i);
        return n;
    };
    iotest::Rig rig;
    Vorn::MBufPool pool(nullptr);
    ASSERT_TRUE(pool.IncreasePool(3));
    MBuf* a = pool.Alloc();
    MBuf* b = pool.Alloc();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // The check on b + 1 below relies on this: only if the pool hands out neighbours is b + 1 the
    // third MBuf, still in the free list.
    ASSERT_EQ(b, a + 1) << "one array, in order";
    EXPECT_EQ(poisoned(a) + poisoned(b), 0u);
    EXPECT_EQ(poisoned(b + 1), kGuarded) << "one never handed out";
    a->next = b;
    a->Free();
    EXPECT_EQ(poisoned(a), kGuarded);
    EXPECT_EQ(poisoned(b), kGuarded) << "the whole chain";
    MBuf* again = pool.Alloc();
    // The head of the freed chain is handed out first, so this is a again; b and the third MBuf
    // stay free, which makes the count 2.
    ASSERT_EQ(again, a);
    EXPECT_EQ(poisoned(again), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
}

}  // namespace
