// Decoders: the encoding picks the class; PCM keeps whole frames; IMA ADPCM
// over a hand-made stream (its raw frames, the kept sample across pulls, the
// final sample held back by a full buffer) and its refused headers; Ogg
// Vorbis against libvorbisfile's own decoding of the same stream, with the
// source starving during the headers, and bad streams.

#include <cstring>
#include <vector>

#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "tools/sndaudio/sndaudio_writer.h"

namespace {

using sndtest::ByteFeed;
using sndtest::Pcm;
using sndtest::PullSamples;

// The hook is a plain function with no state of its own, so a test passes the encoding it wants
// through this global. It must be set before Create_TDecoder, because creation picks the class
// from it.
uint32_t g_encoding = 0;
uint32_t EncodingHook(const SndResourceRef&, uint32_t) { return g_encoding; }

class DecoderTest : public sndtest::SoundBaseTest {
protected:
    void TearDown() override {
        // The hook table outlives a single test, so it is emptied here; otherwise EncodingHook
        // would still answer in tests that run later.
        SND_g_ToolObjectHooks = {};
        SoundBaseTest::TearDown();
    }
    // A decoder of that kind over the feed.
    template <class T>
    TDecoder* Make(ByteFeed& feed, uint32_t channels, uint32_t rate = 32000) {
        // Starts as null so that a failed creation shows up below. The checks are EXPECTs because
        // a gtest ASSERT cannot be used in a function that returns a value. The caller owns the
        // decoder and ends it with Destroy_TDecoder, while the feed stays a local of the test.
        TDecoder* decoder = nullptr;
        SND_g_ToolObjectHooks.GetResourceEncoding = &EncodingHook;
        g_encoding = std::is_same_v<T, TPCM> ? SND_C_EncodingPcm
                     : std::is_same_v<T, TImaAdpcm> ? SND_C_EncodingImaAdpcm
                                                    : SND_C_EncodingOggVorbis;
        EXPECT_EQ(TDecoder::Create_TDecoder(&decoder, Pcm(channels, rate), 0, SndResourceRef()), 0);
        if (decoder != nullptr) {
            EXPECT_EQ(decoder->AddChild(&feed), 0);
        }
        return decoder;
    }
};

TEST_F(DecoderTest, OnlyPcmImaAndVorbisEncodingsGetADecoder) {
    SND_g_ToolObjectHooks.GetResourceEncoding = &EncodingHook;
    const struct {
        uint32_t encoding;
        int32_t result;
    } cases[] = {{0, -1}, {1, 0}, {2, -1}, {3, 0}, {4, 0}, {5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        g_encoding = c.encoding;
        TDecoder* decoder = nullptr;
        EXPECT_EQ(TDecoder::Create_TDecoder(&decoder, Pcm(1, 32000), 0, SndResourceRef()), c.result);
        // A refused encoding must leave the out pointer null, not half built.
        EXPECT_EQ(decoder != nullptr, c.result == 0);
        // Runs for the refused encodings too, so destroying through a null pointer has to be
        // harmless and leave it null.
        TDecoder::Destroy_TDecoder(&decoder);
        EXPECT_EQ(decoder, nullptr);
    }
}

TEST_F(DecoderTest, PcmReadsLittleEndianAndKeepsWholeFrames) {
    // A stereo frame takes 4 bytes. 34 12 gives 0x1234 and FE FF gives -2; the remaining 00 80 01
    // is one byte short of a second frame and is dropped.
    ByteFeed stereo({0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0x01});
    TDecoder* decoder = Make<TPCM>(stereo, 2);
    const auto pull = PullSamples(*decoder, 4, 2);
    // The pull that meets the end still delivers its frame and answers END. Only the pull after it
    // answers DONE, with nothing more to give.
    EXPECT_EQ(pull.result, SND_TOOL_END);
    ASSERT_EQ(pull.frames, 1u) << "7 bytes hold one whole stereo frame";
    EXPECT_EQ(pull.samples[0], 0x1234);
    EXPECT_EQ(pull.samples[1], -2);
    EXPECT_TRUE(decoder->IsDone());
    EXPECT_EQ(PullSamples(*decoder, 4, 2).result, SND_TOOL_DONE);
    TDecoder::Destroy_TDecoder(&decoder);

    // Mono frames take 2 bytes: 01 00 gives 1, and the lone 02 is half a sample, so it never comes
    // out.
    ByteFeed mono({1, 0, 2});
    decoder = Make<TPCM>(mono, 1);
    const auto three = PullSamples(*decoder, 2, 1);
    EXPECT_EQ(three.frames, 1u) << "3 mono bytes are 1 frame";
    EXPECT_EQ(three.samples[0], 1);
    TDecoder::Destroy_TDecoder(&decoder);
}

// Header: predicted 100 at step index 0, a final sample of -777; raw frames
// 1000..1009; code bytes 0x47 0x80, which decode (high nibble first) to
// 107, 123, 121, 123.
std::vector<uint8_t> HandStream(uint8_t magic = 5, uint8_t stereo = 0) {
    // The header is 28 bytes. Bytes left at zero matter too: the step index stays 0, which the
    // decoded values below depend on.
    std::vector<uint8_t> s(28, 0);
    s[0] = magic;
    s[12] = stereo;
    s[16] = 100;
    s[24] = 1;
    const int16_t last = -777;
    std::memcpy(&s[26], &last, 2);
    for (int16_t v = 1000; v < 1010; ++v) {
        s.push_back(static_cast<uint8_t>(v & 0xFF));
        s.push_back(static_cast<uint8_t>(v >> 8));
    }
    // Nibble 4 at step 7 adds 7 to 100, giving 107, and moves the index to 2. Nibble 7 at step 9
    // adds 1+9+4+2, giving 123, index 10. Nibble 8 at step 19 subtracts 2, giving 121, index 9.
    // Nibble 0 at step 17 adds 2, giving 123.
    s.push_back(0x47);
    s.push_back(0x80);
    return s;
}

TEST_F(DecoderTest, ImaKeepsTheTwelfthSampleAndHoldsTheFinalOneForARoomyPull) {
    ByteFeed feed(HandStream());
    TDecoder* decoder = Make<TImaAdpcm>(feed, 1);

    // Eleven frames are 10 raw ones and one code, but a code byte holds two samples. The second
    // one, 123, has to be kept inside the decoder for the next pull.
    auto pull = PullSamples(*decoder, 11, 1);
    EXPECT_EQ(pull.result, SND_TOOL_DATA);
    EXPECT_EQ(feed.asked, std::vector<uint32_t>{49}) << "28 header bytes, 10 raw frames, one code byte";
    const std::vector<int16_t> first = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 107};
    EXPECT_EQ(pull.samples, first);

    // The kept 123 fills one of the three places, so a single byte, 0x80, supplies the other two.
    // That uses up the stream and the buffer together, leaving -777 waiting.
    pull = PullSamples(*decoder, 3, 1);
    EXPECT_EQ(feed.asked.back(), 1u);
    EXPECT_EQ(pull.result, SND_TOOL_DATA) << "the stream ended but the final sample found no room";
    EXPECT_EQ(pull.samples, (std::vector<int16_t>{123, 121, 123})) << "the kept sample comes first";
    EXPECT_FALSE(decoder->IsDone());

    // One frame of room would be enough; asking for four shows that the final sample comes alone
    // and carries the END.
    pull = PullSamples(*decoder, 4, 1);
    EXPECT_EQ(pull.result, SND_TOOL_END);
    ASSERT_EQ(pull.frames, 1u);
    EXPECT_EQ(pull.samples[0], -777);
    EXPECT_EQ(PullSamples(*decoder, 4, 1).result, SND_TOOL_DONE);
    // A finished decoder answers -2, which cannot be mistaken for a place in the stream.
    EXPECT_FLOAT_EQ(decoder->GetPos(), -2.0f);
    TDecoder::Destroy_TDecoder(&decoder);
}

TEST_F(DecoderTest, ImaRefusesABadHeaderAndAShortStream) {
    const std::vector<uint8_t> whole = HandStream();
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t channels;
        const char* why;
    } cases[] = {
        {HandStream(4), 1, "the first byte is not 5"},
        {HandStream(5, 1), 1, "a stereo stream under a mono decoder"},
        {HandStream(5, 0), 2, "a mono stream under a stereo decoder"},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + 20), 1, "shorter than its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ByteFeed feed(c.bytes);
        // Creating the decoder and attaching the feed succeed even for these streams, as Make
        // checks. The header is judged at the first pull, so that is where the error appears.
        TDecoder* decoder = Make<TImaAdpcm>(feed, c.channels);
        EXPECT_EQ(PullSamples(*decoder, 11, c.channels).result, SND_TOOL_ERROR);
        // An error finishes the decoder just as a normal end does.
        EXPECT_TRUE(decoder->IsDone());
        TDecoder::Destroy_TDecoder(&decoder);
    }
}

TEST_F(DecoderTest, ImaRoundTripsTheWritersStreamInAnyPullSizes) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // The odd length is useful in mono: after 10 raw frames 991 remain, which codes at two per
        // byte cannot cover exactly, so the header's final sample has to supply the last one.
        const std::vector<int16_t> signal = SndAudioWriter::TestSignal(1001, channels, 32000, 3);
        SndAudioWriter::Bytes bytes;
        std::string error;
        ASSERT_TRUE(SndAudioWriter::BuildIma(signal, channels, &bytes, &error)) << error;
        // Every pull size must give the same samples as one big pull.
        std::vector<int16_t> reference;
        // 2000 must come first, since the first result becomes the reference and only a size above
        // 1001 fetches everything in one pull. Sizes 7 and 1 split code bytes between pulls in
        // mono.
        for (uint32_t size : {2000u, 7u, 1u, 64u}) {
            ByteFeed feed(bytes);
            TDecoder* decoder = Make<TImaAdpcm>(feed, channels);
            std::vector<int16_t> all;
            // Size 1 needs about a thousand pulls; the limit only stops a decoder that never
            // reports its end.
            for (int guard = 0; guard < 5000; ++guard) {
                const auto pull = PullSamples(*decoder, size, channels);
                // Appended before the result is looked at, because the pull that answers END can
                // still carry frames.
                all.insert(all.end(), pull.samples.begin(), pull.samples.begin() + pull.frames * channels);
                if (pull.result != SND_TOOL_DATA) break;
            }
            TDecoder::Destroy_TDecoder(&decoder);
            // An ASSERT, because the comparisons below index the reference by the signal's length.
            ASSERT_EQ(all.size(), signal.size()) << size;
            if (reference.empty()) reference = all;
            EXPECT_EQ(all, reference) << size;
        }
        // The raw frames and the final sample come back exactly; the codes
        // follow the signal closely.
        EXPECT_TRUE(std::equal(signal.begin(), signal.begin() + 10 * channels, reference.begin()));
        if (channels == 1) {
            EXPECT_EQ(reference.back(), signal.back());
        }
        // Once the step has adapted (from index 0) the codes follow closely.
        int32_t worst = 0;
        for (size_t i = 200 * channels; i < signal.size(); ++i) {
            worst = std::max(worst, std::abs(signal[i] - reference[i]));
        }
        EXPECT_LT(worst, 2000);
    }
}

// Pulls until END and joins the frames. A starving pull is counted and simply repeated, so the
// caller can compare the joined output with a run that never starved.
std::vector<int16_t> DecodeWithTool(TDecoder& decoder, uint32_t channels, uint32_t size, int32_t* starvedPulls,
                                    uint32_t* decodingFromPull) {
    std::vector<int16_t> all;
    *starvedPulls = 0;
    *decodingFromPull = 0;
    for (uint32_t pull = 0; pull < 10000; ++pull) {
        const auto got = PullSamples(decoder, size, channels);
        all.insert(all.end(), got.samples.begin(), got.samples.begin() + got.frames * channels);
        if (got.result == SND_TOOL_STARVING) {
            ++*starvedPulls;
            continue;
        }
        if (*decodingFromPull == 0 && got.frames > 0) *decodingFromPull = pull;
        if (got.result == SND_TOOL_END) break;
        EXPECT_EQ(got.result, SND_TOOL_DATA);
    }
    return all;
}

TEST_F(DecoderTest, VorbisEqualsVorbisfileAndWaitsOutAStarvingSource) {
    const uint32_t channels = 2;
    const std::vector<int16_t> signal = SndAudioWriter::TestSignal(6000, channels, 32000, 1);
    SndAudioWriter::Bytes bytes;
    std::string error;
    ASSERT_TRUE(SndAudioWriter::BuildOggVorbis(signal, channels, 32000, 0.3f, &bytes, &error)) << error;
    const std::vector<int16_t> expected = SndAudioWriter::DecodeOggVorbis(bytes, channels);
    // Makes sure the reference decoding returns every frame, so that matching it also proves
    // nothing was lost at either end.
    ASSERT_EQ(expected.size(), signal.size());

    ByteFeed feed(bytes);
    TDecoder* decoder = Make<TOggVorbis>(feed, channels);
    int32_t starved = 0;
    uint32_t firstData = 0;
    EXPECT_EQ(DecodeWithTool(*decoder, channels, 700, &starved, &firstData), expected);
    EXPECT_EQ(starved, 0);
    // Unlike the PCM and IMA decoders, which answer DONE after their END, this one repeats END.
    EXPECT_EQ(PullSamples(*decoder, 700, channels).result, SND_TOOL_END) << "it keeps answering the end";
    TDecoder::Destroy_TDecoder(&decoder);

    // The headers take several 512-byte pieces (the codebooks are large);
    // every second piece starves first.
    ByteFeed slow(bytes);
    slow.starving = {0, 2, 4, 6, 8};
    decoder = Make<TOggVorbis>(slow, channels);
    EXPECT_EQ(DecodeWithTool(*decoder, channels, 700, &starved, &firstData), expected);
    // Each starved request ends its pull, so five starved requests make five starved pulls. Equal
    // output above shows that the decoder resumes its headers without losing bytes.
    EXPECT_EQ(starved, 5);
    // If all five fall within the headers, pulls 0 to 4 bring nothing and pull 5 is the earliest
    // that can deliver.
    EXPECT_GE(firstData, 5u);
    TDecoder::Destroy_TDecoder(&decoder);
}

TEST_F(DecoderTest, VorbisRefusesStreamsThatAreNotVorbis) {
    SndAudioWriter::Bytes good;
    std::string error;
    ASSERT_TRUE(SndAudioWriter::BuildOggVorbis(SndAudioWriter::TestSignal(500, 1, 32000, 2), 1, 32000, 0.3f, &good,
                                               &error));
    const struct {
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {sndtest::Pattern(3000, 4), "no Ogg page"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 600), "ends inside the headers"},
        {std::vector<uint8_t>(), "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ByteFeed feed(c.bytes);
        TDecoder* decoder = Make<TOggVorbis>(feed, 1);
        // The pattern is long enough to fill several 512-byte pieces, so it fails on content. The
        // 600-byte cut passes one full piece and then runs dry, which must count as an error here
        // and not as starving.
        EXPECT_EQ(PullSamples(*decoder, 256, 1).result, SND_TOOL_ERROR);
        EXPECT_TRUE(decoder->IsDone());
        TDecoder::Destroy_TDecoder(&decoder);
    }
}

TEST(VorbisSampleTest, FloatsAreScaledTruncatedAndClamped) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {{1.5f, 32767}, {-1.5f, -32768}, {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383}, {-0.00002f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TOggVorbis::FloatToSample(c.in), c.out);
    }
}

}  // namespace
