// The speed-mode block decoder on blocks made by the writer and by hand:
// every block kind, end marks, blocks not wholly held or too big for the
// room, and malformed blocks, which stop decoding without output.
#include <lzo/lzo1x.h>

#include <cstring>

#include "engine/base/bigfile/bigcomp.h"
#include "engine/base/bigfile/tests/big_test_rig.h"
#include "engine/testing/engine_memory.h"

namespace {

using bigtest::Bytes;
using bigtest::Pattern;

// Appends the word low byte first: 0x04030201 becomes 01 02 03 04.
void Put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Lzo(const Bytes& data) {
    // LZO can enlarge data that does not compress, so the buffer takes its worst case: 3000 bytes
    // get 3000 + 187 + 67 = 3254. It is cut to the real size afterwards.
    Bytes out(data.size() + data.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out.size();
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    EXPECT_EQ(lzo1x_1_compress(data.data(), data.size(), out.data(), &n, work.data()), LZO_E_OK);
    out.resize(n);
    return out;
}

// Lays out an 8-byte head, the unpacked size and then the packed word, followed by the data.
// Nothing is checked against the data, so tests can build heads that lie.
Bytes Block(uint32_t unpacked, uint32_t packedWord, const Bytes& data) {
    Bytes b;
    Put32(&b, unpacked);
    Put32(&b, packedWord);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class BigCompTest : public EngineBaseMemoryTest {
protected:
    struct Result {
        BIGcomp_tden_Stop_ stop;
        int64_t consumed;  // bytes from the source start to the returned block
        Bytes output;
    };
    // Runs the decoder over the first `held` bytes of the source with `room` bytes of output, and
    // checks that its return value and its parameter block agree.
    static Result Decode(const Bytes& source, int64_t held, int64_t room) {
        Bytes window(static_cast<size_t>(room) + 16, 0xEE);
        // The -1 and 7 are junk, and `stop` likewise starts as Corrupt, so the values checked
        // later must have been set by the decoder.
        BIGcomp_tdst_DecompressParams_ params{source.data(), window.data(), -1, 7};
        BIGcomp_tden_Stop_ stop = BIGcomp_e_Corrupt;
        const uint8_t* next =
            BIGcomp_DecodeAllAvailableBlocks(&params, source.data() + held, room, &stop);
        EXPECT_EQ(params.p_Src, next);
        EXPECT_EQ(params.i_Zero, 0);
        EXPECT_EQ(params.p_Dst, window.data() + params.i_Total);
        window.resize(static_cast<size_t>(params.i_Total));
        return Result{stop, next - source.data(), window};
    }
};

TEST_F(BigCompTest, WriterBlocksOfEveryKindDecodeToTheRecords) {
    BigWriter::BinWriter bin(4096);
    bin.SetModes({BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored, BigWriter::BlockMode::Twice});
    for (uint32_t i = 0; i < 12; ++i) bin.AddRecord(0x11000000 + i, Pattern(1500 + 700 * i, i, 6));
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(bin.Build(&bytes, &error)) << error;
    const auto& modes = bin.UsedModes();
    // Makes sure the writer really used each of the three kinds; without this the test could pass
    // with one of them never decoded.
    for (auto mode : {BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored, BigWriter::BlockMode::Twice}) {
        EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << BigWriter::BlockModeName(mode);
    }
    const Result r = Decode(bytes, static_cast<int64_t>(bytes.size()), BIGcomp_Cul_MaxUnpacked);
    EXPECT_EQ(r.stop, BIGcomp_e_EndMark);
    EXPECT_EQ(r.consumed, static_cast<int64_t>(bytes.size())) << "just past the end mark";
    EXPECT_EQ(r.output, bin.Decoded());
}

TEST_F(BigCompTest, BlocksStopWhereTheyShould) {
    const Bytes text = Pattern(3000, 9, 8);
    const Bytes packed = Lzo(text);
    // The packed size must be the smaller one for `good` to be an LZO block: a packed size above
    // the unpacked size marks stored data, as in storedLonger.
    ASSERT_LT(packed.size(), text.size());
    const Bytes good = Block(3000, static_cast<uint32_t>(packed.size()), packed);
    Bytes twoGood = good;
    twoGood.insert(twoGood.end(), good.begin(), good.end());
    Bytes endMark;
    Put32(&endMark, 0);
    Bytes storedLonger = Block(4, 10, Pattern(10, 3));
    storedLonger.insert(storedLonger.end(), endMark.begin(), endMark.end());
    const int64_t n = static_cast<int64_t>(good.size());

    struct Case {
        const char* why;
        Bytes source;
        int64_t held;  // -1: all of it
        int64_t room;
        BIGcomp_tden_Stop_ stop;
        int64_t consumed;
        int64_t output;
    };
    // The limits are missed by one: room 5999 leaves 2999 bytes for a second block of 3000, 2 * n
    // - 1 lacks its last byte, and 7 bytes are one short of a head. The stored case consumes 8
    // head bytes, 10 data bytes and the 4 of the end mark, 22 in all, but yields 4.
    const Case cases[] = {
        {"two packed blocks", twoGood, -1, 6000, BIGcomp_e_NeedMore, 2 * n, 6000},
        {"the second has no room", twoGood, -1, 5999, BIGcomp_e_NeedMore, n, 3000},
        {"the second is not wholly held", twoGood, 2 * n - 1, 6000, BIGcomp_e_NeedMore, n, 3000},
        {"a head cut short", good, 7, 6000, BIGcomp_e_NeedMore, 0, 0},
        {"an end mark alone", endMark, -1, 10, BIGcomp_e_EndMark, 4, 0},
        {"stored, longer than unpacked", storedLonger, -1, 10, BIGcomp_e_EndMark, 22, 4},
        {"nothing held", good, 0, 6000, BIGcomp_e_NeedMore, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Result r = Decode(c.source, c.held < 0 ? static_cast<int64_t>(c.source.size()) : c.held, c.room);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(static_cast<int64_t>(r.output.size()), c.output);
    }
    // The table compares sizes only, so the stored block is decoded once more to check its bytes.
    const Result stored = Decode(storedLonger, static_cast<int64_t>(storedLonger.size()), 10);
    const Bytes ten = Pattern(10, 3);
    EXPECT_EQ(stored.output, Bytes(ten.begin(), ten.begin() + 4)) << "the first U bytes";
}

TEST_F(BigCompTest, MalformedBlocksStopWithoutOutput) {
    const Bytes text = Pattern(3000, 9, 8);
    const Bytes packed = Lzo(text);
    Bytes garbage = packed;
    // Flips bits in every third byte from the fifth on. The length stays the same, so the head
    // remains true and the fault lies in the LZO data alone.
    for (size_t i = 4; i < garbage.size(); i += 3) garbage[i] ^= 0x5A;
    // The middle stage of a twice-packed block that is larger than 128 KiB.
    const Bytes wide = Pattern(140'000, 4);
    // Pattern without runs hardly compresses, so the 140,000 bytes stay above the limit of 131,072
    // after the first packing.
    const Bytes middle = Lzo(wide);
    ASSERT_GT(middle.size(), BIGcomp_Cul_TwiceBuffer);
    const Bytes outer = Lzo(middle);

    struct Case {
        const char* why;
        Bytes block;
    };
    // After the good block, less room is left than MaxUnpacked + 1 asks for, so Corrupt instead of
    // NeedMore shows that the size limit is tested before the room. The 262,140 data bytes and
    // their head make 262,148, four more than 256 KiB. In the last case the first unpacking
    // succeeds and gives plain letters, which then fail as LZO input.
    const Case cases[] = {
        {"corrupt LZO data", Block(3000, static_cast<uint32_t>(garbage.size()), garbage)},
        {"LZO data shorter than its unpacked size", Block(3100, static_cast<uint32_t>(packed.size()), packed)},
        {"unpacked size past the window", Block(BIGcomp_Cul_MaxUnpacked + 1, 8, Pattern(8, 1))},
        {"head and data past the compressed area", Block(300'000, 262'140, Pattern(262'140, 2))},
        {"twice-packed middle stage too large",
         Block(200'000, static_cast<uint32_t>(outer.size()) | BIGcomp_Cul_TwiceFlag, outer)},
        {"twice-packed data that is not LZO",
         Block(3000, static_cast<uint32_t>(packed.size()) | BIGcomp_Cul_TwiceFlag, packed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A good block goes in front each time, so the checks can show that its output survives
        // and that the returned pointer rests on the start of the bad block.
        Bytes source = Block(3000, static_cast<uint32_t>(packed.size()), packed);
        const int64_t first = static_cast<int64_t>(source.size());
        source.insert(source.end(), c.block.begin(), c.block.end());
        const Result r = Decode(source, static_cast<int64_t>(source.size()), BIGcomp_Cul_MaxUnpacked + 8);
        EXPECT_EQ(r.stop, BIGcomp_e_Corrupt);
        EXPECT_EQ(r.consumed, first) << "stops at the bad block";
        EXPECT_EQ(r.output, text) << "the good block before it stays";
    }
}

TEST_F(BigCompTest, WordsAndChecksAtAnyAlignment) {
    // The leading 0xAA pushes both words to odd offsets, so they cannot be read as aligned words.
    const uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x08, 0, 0, 0x80};
    EXPECT_EQ(BIGcomp_ui_Read32(bytes + 1), 0x04030201u);
    EXPECT_EQ(BIGcomp_ui_Read32(bytes + 5), 0x80000008u);
    // U = 0x04030201 at +1, P = 0x80000008 (twice, 8 bytes).
    EXPECT_EQ(BIGcomp_CheckBlock(bytes + 1, 15), 0);
    // The block needs 8 head bytes and 8 data bytes. The array ends with the head, so the answer
    // for 16 has to come from the head alone.
    EXPECT_EQ(BIGcomp_CheckBlock(bytes + 1, 16), 1);
    EXPECT_EQ(BIGcomp_CheckBuffer(bytes + 1, 0x04030200), 0);
    // Room equal to the unpacked size is enough; one byte less is refused above.
    EXPECT_EQ(BIGcomp_CheckBuffer(bytes + 1, 0x04030201), 1);
    const uint8_t end[] = {0, 0, 0, 0};
    // The array has no second word, so a zero size must settle the answer before a packed word is
    // read.
    EXPECT_EQ(BIGcomp_CheckBlock(end, 4), 1) << "an end mark is its 4 bytes";
    EXPECT_EQ(BIGcomp_CheckBlock(end, 3), 0);
}

}  // namespace
