// The pitch shifter over a ramp child (sample k is 100 k), whose linear
// input makes every interpolated output exact: pitch clamping, rate
// conversion by the general and the whole-step procedures, history across
// pulls, a child that ends early, the half-step procedure's truncation, and
// the unity bypass.
#include <vector>

#include "sound/dsp/snd_tool_pitch.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::PullSamples;
using sndtest::ScriptedTool;

class PitchTest : public sndtest::SoundBaseTest {
protected:
    // The shifter holds a bare pointer to m_child, which lives until the fixture itself is
    // destroyed, so the shifter has to go first.
    void TearDown() override {
        TPitchShifter::Destroy_TPitchShifter(&m_shifter);
        SoundBaseTest::TearDown();
    }
    // Child sample k is start + k x step, and the output is mono at 32000. A second call in one
    // test needs the old shifter destroyed beforehand, since this replaces both the child and
    // m_shifter.
    void Make(uint32_t childRate, int32_t start = 0, int32_t step = 100) {
        m_child = std::make_unique<ScriptedTool>(Pcm(1, childRate), start, step);
        ASSERT_EQ(TPitchShifter::Create_TPitchShifter(&m_shifter, Pcm(1, 32000)), 0);
        ASSERT_EQ(m_shifter->AddChild(m_child.get()), 0);
    }
    // Element i is (from + i) x step, so Ramp(40, 40, 150) starts at 6000. Values must fit 16
    // bits; the largest in use is 199 x 150 = 29850.
    static std::vector<int16_t> Ramp(int from, int count, int step) {
        std::vector<int16_t> out;
        for (int i = 0; i < count; ++i) out.push_back(static_cast<int16_t>((from + i) * step));
        return out;
    }

    std::unique_ptr<ScriptedTool> m_child;
    TPitchShifter* m_shifter = nullptr;
};

TEST_F(PitchTest, PitchIsClampedAndRounded) {
    Make(32000);
    // Unity is 65536 going in and 4096 coming out, so 1.5 gives 6144. Pitch 0.001 would round to 4
    // and 200.0 to 819200; both come back as the limits, 33 and 524288.
    const struct {
        double pitch;
        int32_t fixed;
    } cases[] = {{0.001, 33}, {200.0, 524288}, {1.0, 4096}, {1.5, 6144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        m_shifter->SetPitch(static_cast<SndReal>(c.pitch * 65536.0));
        EXPECT_EQ(m_shifter->GetPitch(), c.fixed);
        EXPECT_EQ(m_shifter->GetStep(), c.fixed) << "same rates: the step is the pitch";
    }
    m_shifter->SetPitch(static_cast<SndReal>(3000.0 / 4096.0 * 65536.0));
    EXPECT_EQ(m_shifter->GetStep(), 3000);
    // Fast mode is refused at this step of 3000, and the refusal leaves the general mode in force.
    // The half step further down accepts it.
    EXPECT_FALSE(m_shifter->SetPitchChangingMode(TPitchShifter::PITCH_CHANGE_FAST));
    EXPECT_EQ(m_shifter->GetPitchChangingMode(), TPitchShifter::PITCH_CHANGE_GENERAL);
}

TEST_F(PitchTest, ChildRatesSetTheStepAndTheProcedure) {
    // The step is 4096 x child rate / 32000: 48000 gives 6144, or 1.5 child frames per output
    // frame, and the ramp of 100 then climbs by 150.
    const struct {
        uint32_t rate;
        int32_t step;
        int outStep;
    } cases[] = {{48000, 6144, 150}, {64000, 8192, 200}, {16000, 2048, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TPitchShifter::Destroy_TPitchShifter(&m_shifter);
        Make(c.rate);
        EXPECT_EQ(m_shifter->GetStep(), c.step);
        EXPECT_EQ(PullSamples(*m_shifter, 40, 1).samples, Ramp(0, 40, c.outStep));
        EXPECT_EQ(PullSamples(*m_shifter, 40, 1).samples, Ramp(40, 40, c.outStep)) << "the next pull joins";
    }
}

TEST_F(PitchTest, AFirstPullAsksFor151FramesAndTheNextStartsWithTheHistory) {
    Make(32000);
    m_shifter->SetPitch(SND_C_RealOne * 3 / 2);
    EXPECT_EQ(PullSamples(*m_shifter, 100, 1).samples, Ramp(0, 100, 150));
    EXPECT_EQ(PullSamples(*m_shifter, 100, 1).samples, Ramp(100, 100, 150));
    // At 1.5, 100 outputs move the read position from 0 to 150, and frames 0 to 150 are 151. The
    // second pull runs from 150 to 300; frame 150 is already held, so 151 to 300 are the 150 asked
    // for.
    EXPECT_EQ(m_child->asked, (std::vector<uint32_t>{151, 150})) << "the newer frame of history leads the second";
}

TEST_F(PitchTest, AChildEndingEarlyGivesTheFramesItsDataReach) {
    Make(32000);
    m_shifter->SetPitch(SND_C_RealOne * 5 / 4);  // step 5120
    EXPECT_EQ(PullSamples(*m_shifter, 10, 1).samples, Ramp(0, 10, 125));
    // The read position is now half a frame in: both history frames lead.
    m_child->script = {{100, SND_TOOL_END}};
    const auto pull = PullSamples(*m_shifter, 200, 1);
    // Ten outputs at 1.25 left the position at 12.5, with frames 12 and 13 held. Another 200 end
    // at 262.5, which needs frames up to 263: 14 to 263 are 250.
    EXPECT_EQ(m_child->asked.back(), 250u);
    EXPECT_EQ(pull.result, SND_TOOL_END);
    // (0.5 + (102 x 4096 - 2048) / 5120) = 81 frames.
    ASSERT_EQ(pull.frames, 81u);
    // Just 81 of the 200 samples count. The last lies at 12.5 + 80 x 1.25 = 112.5, between frames
    // 112 and 113, and 113 is the last the child gave.
    EXPECT_EQ(std::vector<int16_t>(pull.samples.begin(), pull.samples.begin() + 81), Ramp(10, 81, 125));

    TPitchShifter::Destroy_TPitchShifter(&m_shifter);
    Make(32000);
    m_shifter->SetPitch(SND_C_RealOne * 3 / 2);
    // 151 is exactly what 100 outputs at 1.5 ask for, so the child's END arrives with nothing
    // missing and is passed on beside a full buffer.
    m_child->script = {{151, SND_TOOL_END}};
    const auto whole = PullSamples(*m_shifter, 100, 1);
    EXPECT_EQ(whole.result, SND_TOOL_END) << "every asked frame came: a normal pull";
    EXPECT_EQ(whole.samples, Ramp(0, 100, 150));
}

TEST_F(PitchTest, TheHalfStepProcedureTruncatesTowardZero) {
    // Child -3 k: halfway values are -1.5, -4.5, ...
    const struct {
        TPitchShifter::e_PitchInterpolationMode mode;
        std::vector<int16_t> out;
    } cases[] = {
        {TPitchShifter::PITCH_INTERPOLATION_FAST, {0, -1, -3, -4, -6, -7}},
        {TPitchShifter::PITCH_INTERPOLATION_GENERAL, {0, -2, -3, -5, -6, -8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TPitchShifter::Destroy_TPitchShifter(&m_shifter);
        Make(32000, 0, -3);
        m_shifter->SetPitch(SND_C_RealOne / 2);
        EXPECT_TRUE(m_shifter->SetPitchChangingMode(TPitchShifter::PITCH_CHANGE_FAST));
        m_shifter->SetInterpolationMode(c.mode);
        EXPECT_EQ(PullSamples(*m_shifter, 6, 1).samples, c.out);
    }
}

TEST_F(PitchTest, UnityPitchPassesThroughAndTheNextResamplingStartsAfresh) {
    Make(32000);
    auto pull = PullSamples(*m_shifter, 8, 1);
    EXPECT_EQ(pull.samples, Ramp(0, 8, 100));
    // Unity needs no frame beyond the 8 delivered, unlike a resampling pull, which asks for one
    // more to interpolate with.
    EXPECT_EQ(m_child->asked.back(), 8u);
    m_shifter->SetPitch(2 * SND_C_RealOne);
    pull = PullSamples(*m_shifter, 4, 1);
    // Four outputs at step 2 go from position 0 to 8, which takes frames 0 to 8. The child stands
    // at its sample 8 after the unity pull, hence the first value of 800.
    EXPECT_EQ(m_child->asked.back(), 9u) << "no history: all 9 frames from the child";
    EXPECT_EQ(pull.samples, (std::vector<int16_t>{800, 1000, 1200, 1400}));
}

}  // namespace
