// The multitrack tool over streams made by the package writer: headers
// checked, each consumer served from its own track, headers before data,
// damaged size words refused.
#include <gtest/gtest.h>

#include <cstring>

#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using SndPackageWriter::Bytes;

// Byte i is seed + 7 x i cut to eight bits, so seed 1 gives 1, 8, 15. As 7 is odd, no value
// repeats within 256 bytes, and a slice taken a few bytes off does not compare equal.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Overwrites four bytes in place, lowest first: 0x00100008 becomes 08 00 10 00. The vector does
// not grow, so at + 4 must not pass its size.
void PutLe(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class MultiTrackTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        ASSERT_TRUE(CDataMemoryManager::InitializeDataBlockMemoryPool());
    }
    void TearDown() override {
        // The tool goes before the feed because AddChild gave it a bare pointer to the feed, and
        // the block pool goes after both. Some tests have already destroyed their tool, so this
        // call must also accept m_tool as they left it.
        TMultiTrack::Destroy_TMultiTrack(&m_tool);
        m_feed.reset();
        CDataMemoryManager::TerminateDataBlockMemoryPool();
        SoundBaseTest::TearDown();
    }
    // A tool of `tracks` tracks over the stream, consumer keys 1, 2, ...
    void Open(const Bytes& stream, uint32_t tracks) {
        // This frees any earlier feed, so a test that opens a second stream destroys its first
        // tool beforehand.
        m_feed = std::make_unique<sndtest::ByteFeed>(stream);
        ASSERT_EQ(TMultiTrack::Create_TMultiTrack(&m_tool, tracks), 0);
        ASSERT_EQ(m_tool->AddChild(m_feed.get()), 0);
        for (uint32_t t = 0; t < tracks; ++t) ASSERT_TRUE(m_tool->Associate(Key(t), t));
    }
    // One is added so that track 0 does not get a null key. The keys point at no object and must
    // not be dereferenced; they just tell the consumers apart.
    static void* Key(uint32_t track) { return reinterpret_cast<void*>(uintptr_t{track + 1}); }
    int32_t Pull(uint32_t track, uint32_t bytes, Bytes* out) {
        // The filler and the cut to the reported count let one comparison of out check length and
        // contents together; a byte counted but not written shows up as 0xEE.
        out->assign(bytes, 0xEE);
        _SND_tdstToolBufferByte buffer{bytes, out->data()};
        uint32_t got = 0;
        const int32_t r = m_tool->GetDataByte(&buffer, &got, Key(track), SND_C_ToolByteModeStrict);
        out->resize(got);
        return r;
    }

    TMultiTrack* m_tool = nullptr;
    std::unique_ptr<sndtest::ByteFeed> m_feed;
};

TEST_F(MultiTrackTest, ADamagedHeaderIsRefusedAndTheToolIsDone) {
    const Bytes t0 = Pattern(100, 1);
    const Bytes good = SndPackageWriter::MultiTrackStream({t0, Pattern(100, 2)}, {{}, {}}, {40, 40});
    struct Case {
        const char* why;
        uint32_t word;
        uint32_t value;
    };
    // Words are 32 bits wide and counted from the start of the stream, so word 4 is bytes 16 to
    // 19.
    const Case cases[] = {
        {"format tag", 0, 0x00100008},
        {"track count other than the tool's", 2, 3},
        {"no chunks", 3, 0},
        {"chunk header size of 12 for two tracks", 4, 12},
        {"no extra header", 5, 0},
        {"no first chunk", 6, 0},
        {"extra header larger than any track header", 5, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case damages a fresh copy, so exactly one word differs from the good stream.
        Bytes stream = good;
        PutLe(stream, 4 * c.word, c.value);
        Open(stream, 2);
        Bytes out;
        EXPECT_EQ(Pull(0, 10, &out), SND_TOOL_ERROR);
        EXPECT_TRUE(m_tool->IsDone());
        // The error ends the whole tool, not just the track that met it: the other consumer, on
        // its first pull, gets DONE instead of a second error.
        EXPECT_EQ(Pull(1, 10, &out), SND_TOOL_DONE);
        TMultiTrack::Destroy_TMultiTrack(&m_tool);
    }
    // The unmodified stream reads.
    Open(good, 2);
    Bytes out;
    // The same request as in the cases above now succeeds, which ties each error to its one
    // changed word.
    EXPECT_EQ(Pull(0, 10, &out), SND_TOOL_DATA);
    EXPECT_EQ(out, Bytes(t0.begin(), t0.begin() + 10));
}

TEST_F(MultiTrackTest, EachConsumerIsServedFromItsTrackAndTheOtherTracksBytesWait) {
    const Bytes t0 = Pattern(6000, 3), t1 = Pattern(3000, 9);
    Open(SndPackageWriter::MultiTrackStream({t0, t1}, {{}, {}}, {1000, 500}), 2);
    Bytes out;
    // Each chunk brings 1000 bytes of track 0 and 500 of track 1. The 4000 bytes therefore take
    // four chunks, and 4 x 500 = 2000 bytes of track 1 pile up in its buffer.
    ASSERT_EQ(Pull(0, 4000, &out), SND_TOOL_DATA);
    EXPECT_EQ(out, Bytes(t0.begin(), t0.begin() + 4000));
    EXPECT_EQ(m_tool->GetChunksRead(), 4u);
    EXPECT_EQ(m_tool->GetTrackBuffer(1).GetBuffered(), 2000u);
    const size_t pulls = m_feed->asked.size();
    ASSERT_EQ(Pull(1, 2000, &out), SND_TOOL_DATA);
    EXPECT_EQ(out, Bytes(t1.begin(), t1.begin() + 2000));
    EXPECT_EQ(m_feed->asked.size(), pulls) << "track 1 was served without reading";
    // The rest of each track ends it; once both ended the tool is done.
    ASSERT_EQ(Pull(0, 5000, &out), SND_TOOL_END);
    EXPECT_EQ(out, Bytes(t0.begin() + 4000, t0.end()));
    // Track 0 has ended, but track 1 still has 3000 - 2000 = 1000 bytes to hand out, so the tool
    // may not call itself done yet.
    EXPECT_FALSE(m_tool->IsDone());
    ASSERT_EQ(Pull(1, 5000, &out), SND_TOOL_END);
    EXPECT_EQ(out, Bytes(t1.begin() + 2000, t1.end()));
    EXPECT_TRUE(m_tool->IsDone());
    // A caller that no track names gets an error.
    TMultiTrack::Destroy_TMultiTrack(&m_tool);
    Open(SndPackageWriter::MultiTrackStream({t0, t1}, {{}, {}}, {1000, 500}), 2);
    _SND_tdstToolBufferByte buffer{4, out.data()};
    uint32_t got = 0;
    // Open associated Key(0) and Key(1), and the fixture's own address is neither. The buffer can
    // borrow out's storage, as the last pull left 1000 bytes in it.
    EXPECT_EQ(m_tool->GetDataByte(&buffer, &got, this, 1), SND_TOOL_ERROR);
}

TEST_F(MultiTrackTest, ATracksOwnHeaderComesFirstThenItsDataInTheSamePull) {
    const Bytes h0 = Pattern(28, 50), h1 = Pattern(12, 60), t0 = Pattern(400, 4), t1 = Pattern(400, 5);
    Open(SndPackageWriter::MultiTrackStream({t0, t1}, {h0, h1}, {100, 100}), 2);
    Bytes out;
    // A request smaller than the header gets part of it.
    ASSERT_EQ(Pull(1, 8, &out), SND_TOOL_DATA);
    EXPECT_EQ(out, Bytes(h1.begin(), h1.begin() + 8));
    // Eight of the 12 header bytes are gone, so ten bytes are the last 4 of the header and the
    // first 6 of the data.
    ASSERT_EQ(Pull(1, 10, &out), SND_TOOL_DATA);
    Bytes expected(h1.begin() + 8, h1.end());
    expected.insert(expected.end(), t1.begin(), t1.begin() + 6);
    EXPECT_EQ(out, expected);
    // Track 1 was read first, yet track 0 still starts with its full header: 28 header bytes and
    // 12 data bytes fill the 40.
    ASSERT_EQ(Pull(0, 40, &out), SND_TOOL_DATA);
    expected.assign(h0.begin(), h0.end());
    expected.insert(expected.end(), t0.begin(), t0.begin() + 12);
    EXPECT_EQ(out, expected);
}

TEST_F(MultiTrackTest, SizeWordsThatDisagreeWithTheStreamFailThePull) {
    const Bytes t0 = Pattern(300, 1), t1 = Pattern(300, 2);
    const Bytes good = SndPackageWriter::MultiTrackStream({t0, t1}, {Pattern(4, 7), {}}, {100, 100});
    // The extra header starts at byte 92 with one size word per track (8 bytes), then holds track
    // 0's 4-byte header; track 1 has none. The first chunk thus starts at 104, with its tag at
    // 104, the next chunk's size at 108 and track 0's byte count at 112.
    const size_t extra = 92, chunk = 92 + 8 + 4;
    struct Case {
        const char* why;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"a track header running past the extra header", extra, 100},
        {"a chunk's track bytes past the chunk", chunk + 8, 5000},
        {"a chunk without its tag", chunk, 4},
        {"a next chunk larger than the whole data", chunk + 4, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes stream = good;
        PutLe(stream, c.at, c.value);
        Open(stream, 2);
        Bytes out;
        int32_t r = SND_TOOL_DATA;
        // Damage may surface only after some good data, so the loop pulls on until another answer
        // comes. Track 0 has 304 bytes, header included, which four pulls of 100 would use up; the
        // bound of 8 stops a tool that never fails.
        for (int i = 0; i < 8 && (r == SND_TOOL_DATA || r == SND_TOOL_END_SOON); ++i) r = Pull(0, 100, &out);
        EXPECT_EQ(r, SND_TOOL_ERROR);
        TMultiTrack::Destroy_TMultiTrack(&m_tool);
    }
}

TEST_F(MultiTrackTest, AStarvingSourceKeepsWhatItReadAndTheHeaderIsDeliveredAgain) {
    const Bytes h0 = Pattern(16, 90), t0 = Pattern(200, 6), t1 = Pattern(200, 7);
    Open(SndPackageWriter::MultiTrackStream({t0, t1}, {h0, {}}, {100, 100}), 2);
    // The header reads; the first chunk's pull starves.
    m_feed->starving = {2};
    Bytes out;
    // The 16 header bytes were already at hand, but a starving pull delivers nothing, not even
    // those.
    EXPECT_EQ(Pull(0, 40, &out), SND_TOOL_STARVING);
    EXPECT_TRUE(out.empty());
    // The repeated request starts at the header's first byte again: 16 header bytes and 24 data
    // bytes make 40.
    ASSERT_EQ(Pull(0, 40, &out), SND_TOOL_DATA);
    Bytes expected(h0.begin(), h0.end());
    expected.insert(expected.end(), t0.begin(), t0.begin() + 24);
    EXPECT_EQ(out, expected);
}

TEST_F(MultiTrackTest, CountsOutsideTwoToSixteenLeaveAToolWithoutTracks) {
    TMultiTrack* tool = nullptr;
    EXPECT_EQ(TMultiTrack::Create_TMultiTrack(&tool, 0), -1);
    for (const uint32_t count : {1u, 17u}) {
        SCOPED_TRACE(count);
        // Unlike a count of 0, counts of 1 and 17 still create a tool. It has no tracks, so
        // associating a key fails and a pull answers with an error, and the caller must destroy it
        // as usual.
        ASSERT_EQ(TMultiTrack::Create_TMultiTrack(&tool, count), 0);
        EXPECT_EQ(tool->GetNbTracks(), 0u);
        EXPECT_FALSE(tool->Associate(Key(0), 0));
        uint8_t byte = 0;
        _SND_tdstToolBufferByte buffer{1, &byte};
        uint32_t got = 0;
        EXPECT_EQ(tool->GetDataByte(&buffer, &got, Key(0), 1), SND_TOOL_ERROR);
        TMultiTrack::Destroy_TMultiTrack(&tool);
    }
}

}  // namespace
