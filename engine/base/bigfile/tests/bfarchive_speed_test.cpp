// Speed mode over the disc: bin files of stored, packed and twice-packed
// blocks stream through the prefetching stream and decode byte-exact for
// fetches of every size; records of other keys are skipped; and bin files
// that cannot serve a fetch fail it cleanly instead of waiting or reading
// out of bounds.
#include <cstring>

#include "engine/base/bigfile/bigcomp.h"
#include "engine/base/bigfile/tests/big_test_rig.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;
using BigWriter::BlockMode;

constexpr uint32_t kBin = 0x33000001;

void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

BigWriter::BinWriter MixedBin(uint32_t blockSize, uint32_t records, uint32_t seed) {
    BigWriter::BinWriter bin(blockSize);
    bin.SetModes({BlockMode::Lzo, BlockMode::Stored, BlockMode::Twice, BlockMode::Lzo});
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t size = (i * 7919u + seed * 104729u) % 90'000u + (i % 5 == 0 ? 0 : 100);
        bin.AddRecord(0x11000000 + i, Pattern(size, seed + i, 1 + i % 9));
    }
    return bin;
}

class SpeedModeTest : public BigfileTest {
protected:
    // Every byte of the bin file's decoded stream through fetches of the
    // given sizes in turn; the stream's bytes as they came.
    Bytes FetchAll(BFArchive* archive, const std::vector<uint32_t>& sizes, size_t total) {
        Bytes got;
        for (size_t i = 0; got.size() < total; ++i) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[i % sizes.size()], total - got.size()));
            char* p = nullptr;
            if (!archive->Read_SpeedMode(&p, n)) {
                ADD_FAILURE() << "fetch " << i << " of " << n << " bytes at " << got.size() << ": "
                              << BFArchive::ErrorText(archive->GetLastError());
                break;
            }
            got.insert(got.end(), p, p + n);
        }
        return got;
    }
};

TEST_F(SpeedModeTest, MixedBlocksStreamByteExactForAnyFetchSize) {
    struct Case {
        const char* why;
        uint32_t blockSize;
        bool inSizeGroup;
        std::vector<uint32_t> fetches;
    };
    const Case cases[] = {
        {"small blocks, sized", 8192, true, {12, 1, 5000, 70'000, 300'000, 3}},
        // A fetch must fit the window with whole blocks behind the bytes not
        // yet taken: up to 1 MiB - 400,000 + 1 bytes here.
        {"large blocks, sized", 400'000, true, {600'000, 17, 250'000}},
        {"no size-group entry", 65'536, false, {12, 40'000, 131'072, 1}},
    };
    BigWriter::ArchiveWriter w;
    std::string error;
    w.AddFile(0x11000001, Pattern(100, 1));
    std::vector<BigWriter::BinWriter> bins;
    for (size_t i = 0; i < std::size(cases); ++i) {
        bins.push_back(MixedBin(cases[i].blockSize, 60, static_cast<uint32_t>(i)));
        ASSERT_TRUE(w.AddBin(kBin + static_cast<uint32_t>(i), bins.back(), &error, cases[i].inSizeGroup)) << error;
    }
    WriteArchive("speed.bf", w);
    Start();
    BFArchive* archive = Open("speed.bf");
    ASSERT_NE(archive, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        const auto& modes = bins[i].UsedModes();
        EXPECT_GE(std::count(modes.begin(), modes.end(), BlockMode::Twice), 1);
        EXPECT_GE(std::count(modes.begin(), modes.end(), BlockMode::Stored), 1);
        EXPECT_GE(std::count(modes.begin(), modes.end(), BlockMode::Lzo), 1);
        EXPECT_GT(bins[i].Decoded().size(), 2'000'000u) << "several refills and window moves";

        Manager().BeginSpeedMode(kBin + static_cast<uint32_t>(i));
        ASSERT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeBinary);
        EXPECT_EQ(FetchAll(archive, c.fetches, bins[i].Decoded().size()), bins[i].Decoded());
        char* untouched = reinterpret_cast<char*>(&error);
        char* p = untouched;
        EXPECT_EQ(archive->Read_SpeedMode(&p, 1), 0) << "nothing is left";
        EXPECT_EQ(p, untouched);
        EXPECT_EQ(archive->GetLastError(), BFArchive::e_BinExhausted);
        // Without a size-group entry the stream stops 4 bytes early, before
        // the end mark.
        EXPECT_EQ(BFArchive::sm_iDecodeStop == BIGcomp_e_EndMark, c.inSizeGroup);
        Manager().EndSpeedMode();
        EXPECT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeDirect);
        EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(100, 1)) << "direct mode again";
    }
}

TEST_F(SpeedModeTest, FetchesTakeTheExpectedRecordAndSkipOthers) {
    BigWriter::BinWriter bin(1000);
    bin.SetModes({BlockMode::Twice, BlockMode::Stored, BlockMode::Lzo});
    const uint32_t keys[] = {0x11000001, 0x99000001, 0x11000002, 0x11000003, 0x11000004};
    for (uint32_t i = 0; i < 5; ++i) bin.AddRecord(keys[i], Pattern(900 + 300 * i, i, 4), 0xABCD0000 + i);
    BigWriter::ArchiveWriter w;
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    WriteArchive("records.bf", w);
    Start();
    BFArchive* archive = Open("records.bf");
    ASSERT_NE(archive, nullptr);

    Manager().BeginSpeedMode(kBin);
    uint32_t size = 0;
    LOA_OverrideCurrentKey(0x11000002);
    char* data = archive->ReadFileTmp(0x55555555, &size, 1, 1);
    ASSERT_NE(data, nullptr) << "the first two records are skipped";
    EXPECT_EQ(Bytes(data, data + size), Pattern(1500, 2, 4));
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    LOA_OverrideKeyChecks(true);
    data = Manager().IOFetchFile(&size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + size), Pattern(1800, 3, 4)) << "the next record, whatever its key";
    LOA_OverrideKeyChecks(false);
    LOA_OverrideCurrentKey(0x77777777);
    EXPECT_EQ(Manager().IOFetchFile(&size, nullptr), nullptr) << "no record carries the key";
    EXPECT_EQ(size, 0u);
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    Manager().EndSpeedMode();
    EXPECT_EQ(Manager().IOFetchFile(&size, nullptr), nullptr) << "direct mode";

    // With speed mode switched off nothing streams.
    LOA_gb_SpeedMode = 0;
    Manager().BeginSpeedMode(kBin);
    EXPECT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeDirect);
    EXPECT_EQ(Manager().IOFetchBuffer(4, nullptr), nullptr);
}

// The first record ends 6 bytes before the first 1 MiB block does, so the
// second record's head straddles into the second block: when it is taken,
// the window holds those 6 bytes and has 1 MiB - 6 free. The second block
// holds the head's other 6 bytes and the second record's data.
TEST_F(SpeedModeTest, WriterRefusesBlocksTheReaderCannotTakeInOrder) {
    constexpr uint32_t kWindow = BigWriter::kMaxUnpacked;
    struct Case {
        const char* why;
        uint32_t secondData;
        bool accepted;
    };
    const Case cases[] = {
        {"the second block fills the free room exactly", kWindow - 12, true},
        {"the second block is one byte larger than the free room", kWindow - 11, false},
        {"a record larger than the window", kWindow + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        BigWriter::BinWriter bin(kWindow);
        bin.SetModes({BlockMode::Lzo});
        bin.AddRecord(0x11000001, Pattern(kWindow - 12 - 6, 1, 50));
        bin.AddRecord(0x11000002, Pattern(c.secondData, 2, 50));
        Bytes content;
        std::string error;
        EXPECT_EQ(bin.Build(&content, &error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(content.empty());
            continue;
        }
        ASSERT_EQ(bin.UsedModes().size(), 2u) << "two packed blocks of at most 1 MiB";
        BigWriter::ArchiveWriter w;
        ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
        WriteArchive("edge.bf", w);
        Start();
        BFArchive* archive = Open("edge.bf");
        ASSERT_NE(archive, nullptr);
        Manager().BeginSpeedMode(kBin);
        LOA_OverrideKeyChecks(true);
        for (uint32_t i = 0; i < 2; ++i) {
            uint32_t size = 0;
            char* data = Manager().IOFetchFile(&size, archive);
            ASSERT_NE(data, nullptr) << "record " << i << ": "
                                     << BFArchive::ErrorText(archive->GetLastError());
            EXPECT_TRUE(Bytes(data, data + size) ==
                        Pattern(i == 0 ? kWindow - 18 : c.secondData, i + 1, 50));
        }
        LOA_OverrideKeyChecks(false);
        Manager().EndSpeedMode();
    }
}

TEST_F(SpeedModeTest, StartingAndEndingLeavesDirectModeClean) {
    BigWriter::BinWriter bin;
    bin.AddRecord(0x11000001, Pattern(64, 1));
    BigWriter::ArchiveWriter w;
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    WriteArchive("start.bf", w);
    Start();
    BFArchive* archive = Open("start.bf");
    ASSERT_NE(archive, nullptr);

    archive->BeginSpeedMode(0x12345678);
    EXPECT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeDirect) << "an absent key stays in direct mode";
    archive->BeginSpeedMode(kBin);
    EXPECT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeBinary);
    archive->EndSpeedMode();
    EXPECT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeDirect) << "ended before any fetch";

    archive->BeginSpeedMode(kBin);
    EXPECT_EQ(archive->GetFileLength(kBin, 0), 64u) << "the record's size word, from the stream";
}

// The program's hooks: the disc-error check before every disc read, the
// background loader's time check at every chunk read and block decode of a
// streamed bin file, and never a time check in direct mode. Counts are
// lower bounds from the bin file's size: one chunk holds at most
// BIG_C_ChunkArea bytes, and every chunk is read and then decoded.
int g_mediaChecks = 0;
int g_loaderYields = 0;

TEST_F(SpeedModeTest, HooksRunAtEveryReadChunkAndDecode) {
    struct Case {
        const char* why;
        uint32_t blockSize;
        uint32_t records;
    };
    const Case cases[] = {
        {"one chunk, several blocks", 4096, 3},
        {"many chunks", 8192, 60},
    };
    BigWriter::ArchiveWriter w;
    std::string error;
    w.AddFile(0x11000001, Pattern(5000, 1));
    std::vector<size_t> binSizes;
    std::vector<size_t> decodedSizes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        BigWriter::BinWriter bin = MixedBin(cases[i].blockSize, cases[i].records, 9 + static_cast<uint32_t>(i));
        Bytes built;
        ASSERT_TRUE(bin.Build(&built, &error)) << error;
        binSizes.push_back(built.size());
        decodedSizes.push_back(bin.Decoded().size());
        ASSERT_TRUE(w.AddBin(kBin + static_cast<uint32_t>(i), bin, &error)) << error;
    }
    ASSERT_LT(binSizes[0], BIG_C_FirstChunk);
    ASSERT_GT(binSizes[1], 4u * BIG_C_ChunkArea);
    WriteArchive("hooks.bf", w);
    Start();
    BFArchive* archive = Open("hooks.bf");
    ASSERT_NE(archive, nullptr);
    BIG_g_Hooks.pfn_CheckMediaError = [] { ++g_mediaChecks; };
    BIG_g_Hooks.pfn_LoaderYield = [] { ++g_loaderYields; };

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        g_mediaChecks = 0;
        g_loaderYields = 0;
        Manager().BeginSpeedMode(kBin + static_cast<uint32_t>(i));
        ASSERT_EQ(FetchAll(archive, {70'000}, decodedSizes[i]).size(), decodedSizes[i]);
        Manager().EndSpeedMode();
        const int chunks = static_cast<int>((binSizes[i] + BIG_C_ChunkArea - 1) / BIG_C_ChunkArea);
        EXPECT_GE(g_mediaChecks, chunks) << "a disc-error check before each chunk's read";
        // Each chunk: at least one stream read, then a decode; each chunk
        // after the first: the refill's own check too.
        EXPECT_GE(g_loaderYields, 3 * chunks - 1) << "a time check at each chunk's read and decode";
    }

    g_mediaChecks = 0;
    g_loaderYields = 0;
    EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(5000, 1));
    EXPECT_GE(g_mediaChecks, 1) << "direct reads check for disc errors too";
    EXPECT_EQ(g_loaderYields, 0) << "no time check outside speed mode";
}

// Each bin file breaks one rule; the fetch fails and leaves the pointer.
TEST_F(SpeedModeTest, BinFilesThatCannotServeFailTheFetch) {
    const Bytes text = Pattern(600'000, 3, 50);
    struct Case {
        const char* why;
        std::vector<uint32_t> fetches;  // the last one fails
        BFArchive::eError error;
    };
    std::vector<BigWriter::BinWriter> bins;
    std::vector<Case> cases;
    auto add = [&](const char* why, BigWriter::BinWriter bin, std::vector<uint32_t> fetches,
                   BFArchive::eError error) {
        bins.push_back(std::move(bin));
        cases.push_back(Case{why, std::move(fetches), error});
    };
    {
        BigWriter::BinWriter bin;
        bin.AddRecord(1, Pattern(100, 1));
        Bytes block;
        Put32(&block, BIGcomp_Cul_MaxUnpacked + 1);
        Put32(&block, 8);
        Bytes eight = Pattern(8, 2);
        block.insert(block.end(), eight.begin(), eight.end());
        bin.AddRawBlock(block);
        add("a block larger than the window", std::move(bin), {112, 1}, BFArchive::e_BinCorrupt);
    }
    {
        BigWriter::BinWriter bin;
        bin.AddRecord(1, Pattern(100, 1));
        Bytes block;
        Put32(&block, 300'000);
        Put32(&block, 300'000);
        Bytes data = Pattern(300'000, 3);
        block.insert(block.end(), data.begin(), data.end());
        bin.AddRawBlock(block);
        add("a block larger than the compressed area", std::move(bin), {112, 1},
            BFArchive::e_BinCorrupt);
    }
    {
        BigWriter::BinWriter bin;
        bin.AddRecord(1, Pattern(100, 1));
        Bytes block;
        Put32(&block, 5000);
        Put32(&block, 64);
        Bytes junk = Pattern(64, 4);
        block.insert(block.end(), junk.begin(), junk.end());
        bin.AddRawBlock(block);
        add("corrupt LZO data", std::move(bin), {112, 1}, BFArchive::e_BinCorrupt);
    }
    {
        BigWriter::BinWriter bin(1'000'000);
        bin.SetModes({BlockMode::Lzo});
        bin.AddRecord(1, text);
        bin.EndBlock();
        bin.AddRecord(2, text);
        add("a block that does not fit behind the unconsumed bytes", std::move(bin),
            {10, 700'000}, BFArchive::e_WindowFull);
    }
    {
        BigWriter::BinWriter bin;
        bin.AddRecord(1, Pattern(100, 1));
        add("a fetch larger than the window", std::move(bin), {BIG_C_WindowSize + 1},
            BFArchive::e_WindowFull);
    }
    {
        BigWriter::BinWriter bin(512);
        bin.AddRecord(1, Pattern(3000, 1, 3));
        bin.OmitEndMark(true);
        add("a bin file cut short, without its end mark", std::move(bin), {3012, 1},
            BFArchive::e_BinExhausted);
    }

    // The size group is written by hand so that one entry can claim far more
    // than the archive holds: that bin file is the archive's last, and its
    // stream ends with the archive instead of waiting for ever.
    BigWriter::ArchiveWriter w;
    std::string error;
    Bytes sizes;
    for (size_t i = 0; i < bins.size(); ++i) {
        Bytes content;
        ASSERT_TRUE(bins[i].Build(&content, &error)) << error;
        Put32(&sizes, kBin + static_cast<uint32_t>(i));
        Put32(&sizes, static_cast<uint32_t>(content.size() + 4));
        ASSERT_TRUE(w.AddBin(kBin + static_cast<uint32_t>(i), bins[i], &error, false)) << error;
    }
    Put32(&sizes, 0x34000001);
    Put32(&sizes, 50'000'000);
    w.AddRawFile(BinFileSizeKey, static_cast<uint32_t>(sizes.size()), sizes);
    BigWriter::BinWriter lying(512);
    lying.AddRecord(1, Pattern(2000, 7, 3));
    lying.OmitEndMark(true);
    ASSERT_TRUE(w.AddBin(0x34000001, lying, &error, false)) << error;
    WriteArchive("bad.bf", w);
    Start();
    BFArchive* archive = Open("bad.bf");
    ASSERT_NE(archive, nullptr);
    cases.push_back(Case{"a size-group entry past the archive", {2012, 1}, BFArchive::e_BinExhausted});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        archive->BeginSpeedMode(i + 1 < cases.size() ? kBin + static_cast<uint32_t>(i) : 0x34000001);
        for (size_t f = 0; f + 1 < c.fetches.size(); ++f) {
            char* p = nullptr;
            ASSERT_EQ(archive->Read_SpeedMode(&p, c.fetches[f]), 1) << BFArchive::ErrorText(archive->GetLastError());
        }
        char* sentinel = reinterpret_cast<char*>(&error);
        char* p = sentinel;
        EXPECT_EQ(archive->Read_SpeedMode(&p, c.fetches.back()), 0);
        EXPECT_EQ(p, sentinel);
        EXPECT_EQ(archive->GetLastError(), c.error) << BFArchive::ErrorText(archive->GetLastError());
        if (c.error != BFArchive::e_WindowFull) {
            EXPECT_EQ(archive->Read_SpeedMode(&p, 1), 0) << "and stays failed";
        }
        archive->EndSpeedMode();
    }
}

}  // namespace
