// The adder (silence without children, the 100/60-frame mix in its two- and
// many-children procedures, 32-bit accumulation, result combination, a
// channel mismatch) and the converter (float to 16-bit with saturation, the
// planar layout, and the linked pair writing back into the caller's buffer).
#include <vector>

#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::PullSamples;
using sndtest::ScriptedTool;

class MixerTest : public sndtest::SoundBaseTest {};

TEST_F(MixerTest, AnAdderWithoutChildrenIsSilentAndWritesNothing) {
    TAdder* adder = nullptr;
    ASSERT_EQ(TAdder::Create_TAdder(&adder, Pcm(2, 32000)), 0);
    const auto pull = PullSamples(*adder, 64, 2);
    EXPECT_EQ(pull.result, SND_TOOL_SILENCE);
    EXPECT_EQ(pull.frames, 64u);
    // 0x5A5A is what the buffer held before the pull. SILENCE reports 64 frames without touching
    // the samples, so a caller must act on the result and not read the buffer.
    EXPECT_EQ(pull.samples, std::vector<int16_t>(128, 0x5A5A));
    TAdder::Destroy_TAdder(&adder);
    EXPECT_EQ(adder, nullptr);
}

TEST_F(MixerTest, ChildrenOf100And60FramesMixSaturateAndEndInZeros) {
    // 100 + i and 32600 + i: the sum passes 32767 at frame 34.
    std::vector<int16_t> expected(128, 0);
    // Both children sound for frames 0 to 59: frame 33 gives 32766, and frame 34 would give 32768
    // and is held at 32767. From 60 to 99 only the first is left, 160 up to 199, and the rest
    // stays zero.
    for (int i = 0; i < 100; ++i) expected[i] = static_cast<int16_t>(i < 60 ? std::min(32700 + 2 * i, 32767) : 100 + i);
    // The silent child adds nothing to the sum but moves the adder to its procedure for many
    // children, so both procedures must give the same samples.
    for (bool withSilentThird : {false, true}) {
        SCOPED_TRACE(withSilentThird ? "three children: 32-bit accumulation" : "two children");
        TAdder* adder = nullptr;
        ASSERT_EQ(TAdder::Create_TAdder(&adder, Pcm(1, 32000)), 0);
        ScriptedTool first(Pcm(1, 32000), 100);
        ScriptedTool second(Pcm(1, 32000), 32600);
        ScriptedTool silent(Pcm(1, 32000));
        first.script = {{100, SND_TOOL_DATA}};
        second.script = {{60, SND_TOOL_DATA}};
        silent.script = {{-1, SND_TOOL_SILENCE}};
        // The adder answers with an id counted from 1, which RemoveChild takes later.
        EXPECT_EQ(adder->AddChild(&first), 1);
        EXPECT_EQ(adder->AddChild(&second), 2);
        if (withSilentThird) {
            EXPECT_EQ(adder->AddChild(&silent), 3);
        }
        const auto pull = PullSamples(*adder, 128, 1);
        EXPECT_EQ(pull.result, SND_TOOL_DATA);
        // The adder reports the full 128 frames although its longest child gave 100, having filled
        // the remainder with zeros.
        EXPECT_EQ(pull.frames, 128u);
        EXPECT_EQ(pull.samples, expected);
        TAdder::Destroy_TAdder(&adder);
    }
}

TEST_F(MixerTest, ThreeChildrenAccumulateBeyond16BitsAndSaturateOnce) {
    TAdder* adder = nullptr;
    ASSERT_EQ(TAdder::Create_TAdder(&adder, Pcm(2, 32000)), 0);
    // The last argument is the step between samples; 0 makes each child constant, so the expected
    // mix is one number.
    ScriptedTool a(Pcm(2, 32000), 20000, 0), b(Pcm(2, 32000), 20000, 0), c(Pcm(2, 32000), -25000, 0);
    adder->AddChild(&a);
    adder->AddChild(&b);
    const int32_t third = adder->AddChild(&c);
    // 20000 + 20000 - 25000: a 16-bit running sum would have clipped at 32767
    // first and given 7767.
    auto pull = PullSamples(*adder, 8, 2);
    EXPECT_EQ(pull.samples, std::vector<int16_t>(16, 15000));
    EXPECT_TRUE(adder->RemoveChild(third));
    // An id is good for one removal; using it again is refused.
    EXPECT_FALSE(adder->RemoveChild(third));
    ScriptedTool d(Pcm(2, 32000), 20000, 0);
    // The freed id 3 is not handed out again, so an old id cannot come to mean a newer child.
    EXPECT_EQ(adder->AddChild(&d), 4);
    pull = PullSamples(*adder, 8, 2);
    EXPECT_EQ(pull.samples, std::vector<int16_t>(16, 32767)) << "60000 comes out as 32767";
    TAdder::Destroy_TAdder(&adder);
}

// Error beats data, end-soon beats data, data beats end, and end beats done. The adder therefore
// ends only when no child is still playing, and the pairs listed both ways round show that the
// order of attaching does not matter.
TEST_F(MixerTest, ChildResultsCombineWhateverTheirOrder) {
    const struct {
        std::vector<int32_t> children;
        int32_t adder;
        const char* why;
    } cases[] = {
        {{SND_TOOL_DATA, SND_TOOL_END}, SND_TOOL_DATA, "one ends while another plays"},
        {{SND_TOOL_END, SND_TOOL_DATA}, SND_TOOL_DATA, "the same, the other way round"},
        {{SND_TOOL_END, SND_TOOL_DONE, SND_TOOL_DONE}, SND_TOOL_END, "the last one ends"},
        {{SND_TOOL_DONE, SND_TOOL_DONE, SND_TOOL_END}, SND_TOOL_END, "the last one ends, listed last"},
        {{SND_TOOL_END_SOON, SND_TOOL_DATA}, SND_TOOL_END_SOON, "an end-soon notice is kept"},
        {{SND_TOOL_DATA, SND_TOOL_END_SOON}, SND_TOOL_END_SOON, "an end-soon notice after data is kept too"},
        {{SND_TOOL_DATA, SND_TOOL_ERROR}, SND_TOOL_ERROR, "a failure wins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TAdder* adder = nullptr;
        ASSERT_EQ(TAdder::Create_TAdder(&adder, Pcm(1, 32000)), 0);
        // The adder is given raw pointers, so the children are held by unique_ptr: their addresses
        // stay put while the vector grows, and they live until after the adder is destroyed.
        std::vector<std::unique_ptr<ScriptedTool>> children;
        for (int32_t r : c.children) {
            children.push_back(std::make_unique<ScriptedTool>(Pcm(1, 32000)));
            // Done and error children bring no frames. The others give 10 of the 16 asked for, so
            // a short child alone must not change the result.
            const bool delivers = r == SND_TOOL_DATA || r == SND_TOOL_END || r == SND_TOOL_END_SOON;
            children.back()->script = {{delivers ? 10 : 0, r}};
            adder->AddChild(children.back().get());
        }
        EXPECT_EQ(PullSamples(*adder, 16, 1).result, c.adder);
        TAdder::Destroy_TAdder(&adder);
    }
}

TEST_F(MixerTest, AChildOfOtherChannelsFailsThePull) {
    TAdder* adder = nullptr;
    ASSERT_EQ(TAdder::Create_TAdder(&adder, Pcm(1, 32000)), 0);
    ScriptedTool stereo(Pcm(2, 32000)), otherRate(Pcm(1, 48000));
    // Another rate is refused at once with -1 and uses up no id, as the next child still gets 1.
    EXPECT_EQ(adder->AddChild(&otherRate), -1);
    EXPECT_EQ(adder->AddChild(&stereo), 1) << "attaching compares type and rate only";
    // The channel count is compared only when samples are pulled, so the mismatch turns up here as
    // an error.
    EXPECT_EQ(PullSamples(*adder, 16, 1).result, SND_TOOL_ERROR);
    TAdder::Destroy_TAdder(&adder);
}

// With interleaved at 0 the samples lie channel after channel; the tests below use that layout for
// the float side.
_SND_tdstToolFormat Float(uint32_t channels, uint32_t interleaved) {
    return _SND_tdstToolFormat{SND_TOOL_SAMPLE_FLOAT, interleaved, channels, 32000};
}

// A child that delivers the given planar floats.
class FloatTool : public ScriptedTool {
public:
    explicit FloatTool(std::vector<float> planar) : ScriptedTool(Float(2, 0)), m_Planar(std::move(planar)) {}
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) override {
        // pSamples is typed as 16-bit but carries floats here. The whole vector is copied whatever
        // was asked for, so the buffer needs room for all of it and the request should be for half
        // as many frames as there are values.
        std::memcpy(buffer->pSamples, m_Planar.data(), m_Planar.size() * sizeof(float));
        *framesOut = buffer->ulNbFrames;
        return SND_TOOL_DATA;
    }

private:
    std::vector<float> m_Planar;
};

TEST_F(MixerTest, FloatTo16SaturatesAndInterleaves) {
    TConverter* converter = nullptr;
    ASSERT_EQ(TConverter::Create_TConverter(&converter, Pcm(2, 32000)), 0);
    // Left 1.0, 2.0, 0.5; right -1.0, -2.0, -0.5 (channel after channel).
    FloatTool child({1.0f, 2.0f, 0.5f, -1.0f, -2.0f, -0.5f});
    ASSERT_EQ(converter->AddChild(&child), 0);
    // The mode follows from the two formats once a child is attached: float below and 16-bit
    // above.
    EXPECT_EQ(converter->GetMode(), TConverter::MODE_FLOAT_TO_16);
    // Three stereo frames as floats take 24 bytes, twice what the 16-bit result needs, because the
    // child writes its floats before they are converted.
    std::vector<float> storage(6);
    _SND_tdstToolBufferSample buffer{3, reinterpret_cast<int16_t*>(storage.data())};
    uint32_t frames = 0;
    EXPECT_EQ(converter->GetDataSample(&buffer, &frames, nullptr), SND_TOOL_DATA);
    ASSERT_EQ(frames, 3u);
    // Read through buffer.pSamples as the call left it; only the linked pair below is required to
    // keep the caller's pointer.
    const std::vector<int16_t> got(buffer.pSamples, buffer.pSamples + 6);
    // Left and right now alternate. 2.0 and -2.0 clamp to 32767 and -32768, while -1.0 scales to
    // -32767 without clamping.
    EXPECT_EQ(got, (std::vector<int16_t>{32767, -32767, 32767, -32768, 16383, -16383}));
    TConverter::Destroy_TConverter(&converter);
}

TEST_F(MixerTest, ALinkedPairWritesBackIntoTheCallersBuffer) {
    TConverter* in = nullptr;
    TConverter* out = nullptr;
    ASSERT_EQ(TConverter::Create_TConverter(&in, Float(2, 0)), 0);
    ASSERT_EQ(TConverter::Create_TConverter(&out, Pcm(2, 32000)), 0);
    ScriptedTool source(Pcm(2, 32000), 1000, 1000);  // 1000, 2000, ...
    ASSERT_EQ(in->AddChild(&source), 0);
    EXPECT_EQ(in->GetMode(), TConverter::MODE_16_TO_FLOAT);
    // A pull on out runs through in to the source, so samples go from 16-bit to planar float and
    // back to interleaved 16-bit.
    ASSERT_EQ(out->AddChild(in), 0);
    out->SetLinkedInputConverter(in);

    std::vector<float> storage(8, 0.0f);  // room for the floats the source pull passes through
    int16_t* caller = reinterpret_cast<int16_t*>(storage.data());
    _SND_tdstToolBufferSample buffer{4, caller};
    uint32_t frames = 0;
    EXPECT_EQ(out->GetDataSample(&buffer, &frames, nullptr), SND_TOOL_DATA);
    // With the link set, the result must lie in the caller's own memory and not in a buffer of
    // either converter.
    EXPECT_EQ(buffer.pSamples, caller);
    // 16 to float scales by 3.0518509e-05, back by 32767 truncated: a sample
    // comes back as itself or one step toward zero.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const int expected = 1000 * (i + 1);
        EXPECT_GE(caller[i], expected - 1);
        EXPECT_LE(caller[i], expected);
    }
    // The outer converter goes first, as it still has the inner one as its child.
    TConverter::Destroy_TConverter(&out);
    TConverter::Destroy_TConverter(&in);
}

}  // namespace
