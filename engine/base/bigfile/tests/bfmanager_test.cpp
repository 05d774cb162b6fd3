// The bigfile manager: opening archives once, the default and streaming
// archives, presence across archives, the key <-> address record, and the
// module's buffers.
#include "engine/base/bigfile/tests/big_test_rig.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;

constexpr uint32_t kA = 0x11000001;
constexpr uint32_t kBin = 0x33000001;

// Builds an archive with one 64-byte file, its bytes seeded by its own key, and one world list
// naming just that file, so file lookup and list lookup can be checked separately.
BigWriter::ArchiveWriter Plain(uint32_t key, uint32_t listKey) {
    BigWriter::ArchiveWriter w;
    w.AddFile(key, Pattern(64, key));
    w.AddWorldList({listKey, "list", {key}});
    return w;
}

TEST_F(BigfileTest, ManagerOpensEachArchiveOnceAndKeepsTheFirstAsDefault) {
    WriteArchive("Main.bf", Plain(kA, 0x3E000001));
    WriteArchive("second.bf", Plain(0x11000002, 0x3E000002));
    Start();
    BFManager& m = Manager();
    // Both failures come before the first good open, so the default check after them shows that
    // neither a null name nor a missing file claims the default slot.
    EXPECT_EQ(m.OpenArchive(nullptr, 1), nullptr);
    EXPECT_EQ(m.OpenArchive("missing.bf", 1), nullptr);
    EXPECT_EQ(m.GetDefaultArchive(), nullptr) << "a failed first open leaves no default";

    BFArchive* main = m.OpenArchive("Main.bf", 1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(m.OpenArchive("mAIN.BF", 1), main) << "the same name in any letter case";
    EXPECT_EQ(m.FindArchive("main.bf"), main);
    // The 0 opens second.bf as not searchable; it still counts as open and still serves its world
    // list.
    BFArchive* second = m.OpenArchive("second.bf", 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m.GetArchiveCount(), 2u);
    EXPECT_EQ(m.GetDefaultBF(), main);

    // Presence counts only searchable archives; world lists come from any.
    EXPECT_EQ(m.IsFilePresent(kA), 1);
    EXPECT_EQ(m.IsFilePresent(0x11000002), 0) << "second.bf is not searchable";
    // The key counts as valid although IsFilePresent has just answered 0 for it, so the two calls
    // are not interchangeable.
    EXPECT_EQ(m.IsFileValid(0x11000002), 1);
    EXPECT_EQ(m.IsFileValid(BIG_C_InvalidKey), 0);
    ASSERT_NE(m.GetWOLInfo(0x3E000002), nullptr);
    EXPECT_EQ(m.GetWOLInfo(0x3E000002)->pul_Keys[0], 0x11000002u);

    // second.bf is still open here, yet closing the default archive does not promote it: the
    // default becomes null.
    m.CloseArchive(main);
    EXPECT_EQ(m.GetDefaultArchive(), nullptr);
    EXPECT_EQ(m.IsFileValid(kA), 0) << "no searchable archive is left";
    m.Shutdown();
    EXPECT_EQ(m.GetArchiveCount(), 0u);
}

TEST_F(BigfileTest, SpeedModeStreamsFromTheFirstArchiveHoldingTheKey) {
    WriteArchive("main.bf", Plain(kA, 0x3E000001));
    BigWriter::ArchiveWriter w;
    BigWriter::BinWriter bin;
    // kA is in both archives with different bytes: 64 in main.bf, 500 in the bin of level.bf.
    // Comparing the data therefore shows which archive the read came from.
    bin.AddRecord(kA, Pattern(500, 9, 4));
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    WriteArchive("level.bf", w);
    Start();
    BFManager& m = Manager();
    BFArchive* main = m.OpenArchive("main.bf", 1);
    BFArchive* level = m.OpenArchive("level.bf", 1);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(level, nullptr);

    // main.bf was opened first but does not hold kBin, so the search has to pass over it and
    // settle on level.bf.
    m.BeginSpeedMode(kBin);
    EXPECT_EQ(m.GetCurrentArchive(), level);
    EXPECT_EQ(m.GetDefaultBF(), level);
    LOA_OverrideCurrentKey(kA);
    uint32_t size = 0;
    char* data = m.GetDefaultBF()->ReadFileTmp(kA, &size, 1, 0);
    // The override is global state, so it is put back before the ASSERT below can leave the test.
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + size), Pattern(500, 9, 4));
    m.EndSpeedMode();
    EXPECT_EQ(m.GetCurrentArchive(), main);
    EXPECT_EQ(m.GetDefaultBF(), main);

    // A key no archive holds keeps the current archive, or takes the default.
    m.SelectBinaryArchive(0x12345678);
    EXPECT_EQ(m.GetCurrentArchive(), main);
    // Moves the current archive off main.bf first; otherwise the last check would hold even if
    // EndSpeedMode did nothing. TearDown sets the cleared flag back to 1.
    m.SelectBinaryArchive(kBin);
    LOA_gb_SpeedMode = 0;
    m.EndSpeedMode();
    EXPECT_EQ(m.GetCurrentArchive(), main) << "with speed mode off too";
}

TEST_F(BigfileTest, KeyAndAddressRecordWorksBothWays) {
    Start();
    BFManager& m = Manager();
    struct Bucket {
        uint32_t key;
        int32_t bucket;
    };
    // The expected values fit the sum of the two low bytes cut to eight bits: 0xFF80 gives 0x80 +
    // 0xFF = 0x17F, kept as 0x7F, and 0x1FF gives 0x100, kept as 0. The top byte of 0xFC000001 has
    // no effect.
    for (const Bucket& b : {Bucket{0x00000100, 1}, Bucket{0x00000001, 1}, Bucket{0x000001FF, 0},
                            Bucket{0xFC000001, 1}, Bucket{0x0000FF80, 0x7F}}) {
        SCOPED_TRACE(b.key);
        EXPECT_EQ(BFManager::BucketOf(b.key), b.bucket);
    }
    // Host addresses above 4 GiB keep their every bit.
    const uintptr_t high = (uintptr_t{0x7F12} << 32) | 0x345678;
    const uintptr_t other = high + 0x100;
    m.AddAddressWithKey(0x100, high);
    m.AddAddressWithKey(0x1, other);  // the same bucket
    EXPECT_EQ(m.SearchAddressWithKey(0x100), high);
    EXPECT_EQ(m.SearchAddressWithKey(0x1), other);
    EXPECT_EQ(m.SearchKeyFromAddress(high), 0x100u);
    // The low half alone is 0x345678. Finding it would mean that addresses are compared in 32
    // bits.
    EXPECT_EQ(m.SearchKeyFromAddress(high & 0xFFFFFFFF), static_cast<uint32_t>(BAS_Cul_NotFound));
    EXPECT_EQ(m.SearchAddressWithKey(0x2), BAS_Cul_NotFound);

    m.AddAddressWithKey(0x100, high + 8);
    EXPECT_EQ(m.SearchAddressWithKey(0x100), high + 8) << "replaced";
    // Deletion goes by address, not by key, and has to clear both directions of the record.
    m.DeleteAddress(high + 8);
    EXPECT_EQ(m.SearchAddressWithKey(0x100), BAS_Cul_NotFound);
    EXPECT_EQ(m.SearchKeyFromAddress(high + 8), static_cast<uint32_t>(BAS_Cul_NotFound));
    m.DeleteAddress(0x999);
    EXPECT_EQ(m.SearchAddressWithKey(0x1), other) << "an unknown address changes nothing";

    // Keys are multiples of 7 and addresses lie 16 apart, so each pair is unique and its partner
    // can be computed. With 20,000 entries many keys share a bucket.
    for (uint32_t k = 1; k <= 20'000; ++k) m.AddAddressWithKey(k * 7, 0x100000 + k * 16);
    EXPECT_EQ(m.SearchAddressWithKey(7 * 12'345), 0x100000u + 12'345 * 16);
    EXPECT_EQ(m.SearchKeyFromAddress(0x100000 + 19'999 * 16), 19'999u * 7);
    m.BeforeLoading();
    EXPECT_EQ(m.SearchAddressWithKey(7), BAS_Cul_NotFound) << "a fresh record";
}

TEST_F(BigfileTest, ModuleBuffersAreMadeOnceAndRequestsMustFit) {
    Start(4096);
    uint8_t* buffer = BIG_BinBuffer;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 32, 0u);
    EXPECT_TRUE(OSIsMEM2Address(buffer));
    EXPECT_TRUE(BIG_InitBuffers());
    EXPECT_EQ(BIG_BinBuffer, buffer) << "allocated once";

    // The limit is inclusive: the 4096 bytes given to Start fit exactly, and one byte more is
    // refused with null.
    EXPECT_EQ(BIG_p_RequestBuffer(4096), BIG_gp_GlobalBuffer);
    EXPECT_EQ(BIG_p_RequestBuffer(0), BIG_gp_GlobalBuffer);
    EXPECT_EQ(BIG_p_RequestBuffer(4097), nullptr);
    EXPECT_EQ(BIG_p_RequestBuffer(-1), nullptr) << "a negative size never fits";

    BIG_gp_GlobalSpecialBuffer = static_cast<char*>(_MEM_p_Alloc(100, "test"));
    BIG_gi_GlobalSpecialBufferSize = 100;
    BIG_FreeGlobalBuffer();
    EXPECT_NE(BIG_gp_GlobalSpecialBuffer, nullptr) << "kept while the application runs";
    // The hook stays set until TearDown replaces the hooks, so it is still in force while the
    // session stops.
    BIG_g_Hooks.pfn_IsExitingApplication = [] { return true; };
    BIG_FreeGlobalBuffer();
    EXPECT_EQ(BIG_gp_GlobalSpecialBuffer, nullptr);
    EXPECT_EQ(BIG_gi_GlobalSpecialBufferSize, 0);
}

}  // namespace
