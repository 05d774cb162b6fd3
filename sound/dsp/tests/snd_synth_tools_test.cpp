// The synthesis tools measured by their samples: the modal resonator against
// the closed form of a struck two-pole mode, its silence and retuning, banks
// shared by excitations, the low-pass's response, the all-pole filter the
// same whatever the block size, and the tic and noise generators' edge
// numbers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sound/dsp/snd_tool_excitation.h"
#include "sound/dsp/snd_tool_resonator.h"
#include "sound/dsp/snd_tool_synth_filter.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::PullSamples;

constexpr uint32_t kRate = 32000;
const _SND_tdstToolFormat kMono = Pcm(1, kRate);

// Delivers its samples from an absolute position (so any block size sees
// the same stream), then silence.
class StreamTool : public CSynthSourceTool {
public:
    // The format is set here because parents compare it when the tool is added; the shared-bank
    // test has a child refused for its rate.
    explicit StreamTool(std::vector<int16_t> samples) : m_Samples(std::move(samples)) { SetOutputFormat(kMono); }
    // The block in which the samples run out is padded with zeros and still counts as data;
    // silence is reported from the next pull on. A one-sample impulse pulled by 256 gives the
    // sample and 255 zeros, then silence. The frame count is set before either return, so silence
    // takes up time too.
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) override {
        ++pulls;
        *framesOut = buffer->ulNbFrames;
        if (m_ulAt >= m_Samples.size()) return SND_TOOL_SILENCE;
        for (uint32_t i = 0; i < buffer->ulNbFrames; ++i, ++m_ulAt) {
            buffer->pSamples[i] = m_ulAt < m_Samples.size() ? m_Samples[m_ulAt] : 0;
        }
        // Samples appended later come next.
        m_ulAt = std::min(m_ulAt, m_Samples.size());
        return SND_TOOL_DATA;
    }
    // Works after the end as well: the position stands at the old size, so the next pull reports
    // data again.
    void Append(const std::vector<int16_t>& more) { m_Samples.insert(m_Samples.end(), more.begin(), more.end()); }
    // Counts silent pulls too, which lets a test see that a filter with no parameters still pulls
    // its child.
    uint32_t pulls = 0;

private:
    std::vector<int16_t> m_Samples;
    size_t m_ulAt = 0;
};

std::vector<int16_t> Impulse(int16_t height) { return {height}; }

// A struck mode of amplitude m, frequency f and decay d answers an impulse
// X with m X r^(n+1) sin((n+1) theta), r = e^(d/fs), theta = 2 pi f / fs.
double StruckMode(const _tdstSynthHarmonic& h, double x, uint32_t n) {
    // The decay is a negative rate per second, so r is just below 1: -30 at 32 kHz gives about
    // 0.99906 per frame.
    const double r = std::exp(h.fDecay / kRate), theta = 2.0 * M_PI * h.fFrequency / kRate;
    // The exponent and the angle start at 1, so the frame of the strike already sounds, with m X r
    // sin(theta).
    return h.fAmplitude * x * std::pow(r, n + 1.0) * std::sin((n + 1.0) * theta);
}

// Frames of a tool pulled in blocks until count frames are heard; silent
// blocks count as zeros.
std::vector<int16_t> Hear(CTool& tool, uint32_t count, uint32_t block, std::vector<int32_t>* results = nullptr) {
    // Every pull must report at least one frame, or the loop would not end.
    std::vector<int16_t> heard;
    while (heard.size() < count) {
        const sndtest::PullResult r = PullSamples(tool, block, 1);
        if (results != nullptr) results->push_back(r.result);
        if (r.result == SND_TOOL_SILENCE) {
            // A silent pull may leave its buffer unfilled, so zeros are added for its length to
            // keep later frames at their right index.
            heard.insert(heard.end(), r.frames, 0);
        } else {
            heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
        }
    }
    // The last block may run past the count: 700 frames in blocks of 64 take 11 pulls, 704 frames,
    // and the last 4 are cut off.
    heard.resize(count);
    return heard;
}

class SynthToolsTest : public sndtest::SoundBaseTest {
protected:
    // Failures are reported with EXPECT because ASSERT needs a function returning void. The
    // resonator is remembered for TearDown, so tests do not destroy it themselves.
    TModalResonator* Resonator(CTool* child, const _tdstSynthHarmonicList* list, float gain = 1.0f) {
        TModalResonator* r = nullptr;
        EXPECT_EQ(TModalResonator::Create_TModalResonator(&r, kMono), 0);
        EXPECT_EQ(r->AddChild(child), 0);
        r->SetParam(gain, list);
        m_resonators.push_back(r);
        return r;
    }
    void TearDown() override {
        // The loop takes references because the destroy call needs the address of the stored
        // pointer.
        for (TModalResonator*& r : m_resonators) TModalResonator::Destroy_TModalResonator(&r);
        sndtest::SoundBaseTest::TearDown();
    }
    std::vector<TModalResonator*> m_resonators;
};

TEST_F(SynthToolsTest, AStruckResonatorRingsAtItsModesAndDecaysAsTheyDo) {
    const _tdstSynthHarmonic modes[] = {{440.0f, 1.0f, -30.0f}, {1250.0f, 0.5f, -60.0f}};
    const _tdstSynthHarmonicList list{modes, 2};
    StreamTool strike(Impulse(20000));
    TModalResonator* r = Resonator(&strike, &list, 0.75f);
    std::vector<int32_t> results;
    const std::vector<int16_t> heard = Hear(*r, 4096, 256, &results);
    for (uint32_t n = 0; n < heard.size(); ++n) {
        // The modes are independent and simply add up, with the bank's gain applied to the sum.
        const double expected = 0.75 * (StruckMode(modes[0], 20000, n) + StruckMode(modes[1], 20000, n));
        ASSERT_NEAR(heard[n], expected, 2.0) << "frame " << n;
    }
    // The strike is used up in pull 0, so every later pull has silent input.
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i], SND_TOOL_DATA) << "pull " << i << ": its input is silent, its modes still ring";
    }
    // The lower mode outlasts the higher one: its zero crossings a quarter
    // second on give its frequency.
    uint32_t crossings = 0;
    // By frame 2,000 the 440 Hz mode is down to about 0.15 of its start and the other to about
    // 0.012, so the zero crossings follow the lower mode.
    for (uint32_t n = 2001; n < 4096; ++n) crossings += (heard[n - 1] < 0) != (heard[n] < 0);
    // There are two crossings to a period. One crossing more or less over 2,095 frames moves the
    // result by about 7.6 Hz, which the tolerance covers.
    EXPECT_NEAR(crossings * kRate / 2.0 / (4096 - 2001), 440.0, 12.0);
    EXPECT_FALSE(r->IsDone());
}

TEST_F(SynthToolsTest, ARingingResonatorFallsSilentBelow32AndWakesOnNewInput) {
    const _tdstSynthHarmonic mode[] = {{1000.0f, 1.0f, -200.0f}};
    const _tdstSynthHarmonicList list{mode, 1};
    StreamTool strike(Impulse(10000));
    TModalResonator* r = Resonator(&strike, &list);
    uint32_t frames = 0;
    sndtest::PullResult pull{};
    // Only audible blocks are counted, so frames is where the first silent block starts.
    for (pull = PullSamples(*r, 128, 1); pull.result == SND_TOOL_DATA; pull = PullSamples(*r, 128, 1)) frames += 128;
    EXPECT_EQ(pull.result, SND_TOOL_SILENCE);
    EXPECT_EQ(pull.frames, 128u);
    EXPECT_TRUE(r->IsDone());
    // Silent only once the envelope m X r^n is near 32: between 32 and 32 /
    // sin(theta) at the last audible block, below it at the silent one.
    const double r1 = std::exp(-200.0 / kRate), sinTheta = std::sin(2.0 * M_PI * 1000.0 / kRate);
    // The envelope 10000 e^(-200 n / 32000) passes 32 near frame 919. The sine factor, about
    // 0.195, widens the bounds because the state sampled at a block's end depends on the phase.
    EXPECT_LT(10000.0 * std::pow(r1, frames) * sinTheta, 32.0);
    EXPECT_GE(10000.0 * std::pow(r1, frames - 128) / sinTheta, 32.0);
    strike.Append(std::vector<int16_t>(1, 5000));
    EXPECT_EQ(PullSamples(*r, 128, 1).result, SND_TOOL_DATA);
    EXPECT_FALSE(r->IsDone()) << "audible input wakes it";
}

TEST_F(SynthToolsTest, ModesAtOrAboveHalfTheRateAreSilent) {
    struct Case {
        float hz;
        bool heard;
    };
    const Case cases[] = {{15999.0f, true}, {16000.0f, false}, {20000.0f, false}, {20.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const _tdstSynthHarmonic mode[] = {{c.hz, 1.0f, -10.0f}};
        const _tdstSynthHarmonicList list{mode, 1};
        StreamTool strike(Impulse(1000));
        TModalResonator* r = Resonator(&strike, &list);
        // The gain is worked out in SetParam, so nothing has to be pulled. Half the rate is 16,000
        // Hz: 15,999 keeps its gain, and 16,000 itself is already muted.
        EXPECT_EQ(r->GetModes()[0].g != 0.0f, c.heard);
    }
}

TEST_F(SynthToolsTest, RetuningToAListOfTheSameLengthKeepsTheRinging) {
    const _tdstSynthHarmonic two[] = {{500.0f, 1.0f, -5.0f}, {900.0f, 1.0f, -5.0f}};
    const _tdstSynthHarmonic twoOther[] = {{600.0f, 1.0f, -5.0f}, {700.0f, 1.0f, -5.0f}};
    const _tdstSynthHarmonic three[] = {{600.0f, 1.0f, -5.0f}, {700.0f, 1.0f, -5.0f}, {800.0f, 1.0f, -5.0f}};
    const _tdstSynthHarmonicList a{two, 2}, b{twoOther, 2}, c{three, 3};
    StreamTool strike(Impulse(10000));
    TModalResonator* r = Resonator(&strike, &a);
    (void)PullSamples(*r, 100, 1);
    // The mode's running state must be non-zero before the retuning, or the check that it is kept
    // would prove nothing.
    const float y1 = r->GetModes()[0].y1;
    ASSERT_NE(y1, 0.0f);
    r->SetParam(1.0f, &b);
    EXPECT_EQ(r->GetModes()[0].y1, y1) << "same count: the state stays";
    // The right-hand side is the old 500 Hz coefficient, 2 r cos(theta), so this only asks that it
    // has changed.
    EXPECT_NE(r->GetModes()[0].b, 2.0f * std::cos(2.0f * 3.14159274f * 500.0f / kRate) * std::exp(-5.0f / kRate))
        << "but the mode is retuned";
    r->SetParam(1.0f, &c);
    // All three states are zero, including the two that had counterparts in the old list.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r->GetModes()[i].y1, 0.0f) << "another count: the state restarts";
}

TEST_F(SynthToolsTest, ExcitationsOfOneListShareABankWhoseGainIsTheLastSet) {
    const _tdstSynthHarmonic lowModes[] = {{300.0f, 1.0f, -10.0f}};
    const _tdstSynthHarmonic highModes[] = {{3000.0f, 1.0f, -10.0f}};
    // high and other hold the same modes but are separate lists. Banks are matched by the address
    // of the list, not its contents, which the last part of this test depends on.
    const _tdstSynthHarmonicList low{lowModes, 1}, high{highModes, 1}, other{highModes, 1};
    TMultiModalResonator* mmr = nullptr;
    ASSERT_EQ(TMultiModalResonator::Create_TMultiModalResonator(&mmr, kMono), 0);
    StreamTool first({}), second(Impulse(8000)), third({});
    // AddChild returns the child's number, counted from 1, and SetParam takes that number to
    // choose the excitation.
    EXPECT_EQ(mmr->AddChild(&first, &low), 1);
    EXPECT_EQ(mmr->AddChild(&second, &low), 2);
    EXPECT_EQ(mmr->GetNbSharedResonators(), 1u) << "one bank for one list";
    // Kept to show later that the freed bank itself is used again, not a new one.
    TMultiModalResonator::CSharedResonator* lowBank = mmr->GetSharedResonator(&low);
    mmr->SetParam(1, 0.5f, &low);
    mmr->SetParam(2, 0.25f, &low);
    // Only the second excitation strikes; the gain heard is the last one set.
    const std::vector<int16_t> heard = Hear(*mmr, 512, 512);
    // Child 1 set 0.5 and child 2 then set 0.25 on the same bank, so the whole bank sounds at
    // 0.25.
    for (uint32_t n = 0; n < heard.size(); ++n) ASSERT_NEAR(heard[n], 0.25 * StruckMode(lowModes[0], 8000, n), 2.0);

    EXPECT_EQ(mmr->AddChild(&third, &high), 3);
    EXPECT_EQ(mmr->GetNbSharedResonators(), 2u);
    // Moving both children of the first bank away frees it for the next list.
    mmr->SetParam(1, 1.0f, &high);
    // A bank is freed only when its last child leaves; after child 1 alone had moved, child 2
    // would still hold it.
    mmr->SetParam(2, 1.0f, &high);
    EXPECT_EQ(lowBank->pList, nullptr) << "without children the bank is free";
    EXPECT_NE(mmr->GetSharedResonator(&high)->GetChild(2), nullptr);
    EXPECT_EQ(mmr->GetSharedResonator(&other), lowBank) << "the free bank takes the next list";
    EXPECT_EQ(lowBank->pList, &other);
    // Three lists have been used by now, but the third took over the freed bank, so the count has
    // not grown.
    EXPECT_EQ(mmr->GetNbSharedResonators(), 2u);

    StreamTool wrongRate({});
    wrongRate.SetOutputFormat(Pcm(1, 22050));
    EXPECT_EQ(mmr->AddChild(&wrongRate, &low), -1) << "another rate is refused";
    TMultiModalResonator::Destroy_TMultiModalResonator(&mmr);
}

TEST_F(SynthToolsTest, TheLowPassPassesLowSinesAndCutsHighOnes) {
    // A second-order Butterworth at 1 kHz: unity well below, -3 dB at the
    // cut-off, -40 dB at a quarter of the rate.
    struct Case {
        double hz;
        double tolerance;
    };
    const Case cases[] = {{100.0, 0.3}, {1000.0, 0.3}, {4000.0, 0.3}, {8000.0, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        std::vector<int16_t> sine(16000);
        for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int16_t>(16000.0 * std::sin(2 * M_PI * c.hz * i / kRate));
        StreamTool source(sine);
        TBW2LowPassFilter* lp = nullptr;
        ASSERT_EQ(TBW2LowPassFilter::Create_TBW2LowPassFilter(&lp, kMono), 0);
        ASSERT_EQ(lp->AddChild(&source), 0);
        lp->SetParam(1000.0f);
        const std::vector<int16_t> out = Hear(*lp, 16000, 500);
        double in2 = 0, out2 = 0;
        // Only the second half is measured, a quarter of a second after the start, when the
        // filter's settling has died away.
        for (size_t i = 8000; i < 16000; ++i) {
            in2 += double(sine[i]) * sine[i];
            out2 += double(out[i]) * out[i];
        }
        // The bilinear transform's Butterworth: 1 / (1 + (tan(pi f/fs) / tan(pi fc/fs))^4) in power.
        const double ratio = std::tan(M_PI * c.hz / kRate) / std::tan(M_PI * 1000.0 / kRate);
        // The expected levels are about -3.0 dB at 1,000 Hz, -25.0 at 4,000 and -40.3 at 8,000.
        // There the output peaks near 155 steps, so rounding to 16 bits weighs more and the
        // tolerance is wider.
        EXPECT_NEAR(10.0 * std::log10(out2 / in2), -10.0 * std::log10(1.0 + std::pow(ratio, 4.0)), c.tolerance);
        TBW2LowPassFilter::Destroy_TBW2LowPassFilter(&lp);
    }
}

TEST_F(SynthToolsTest, FiltersWithoutParametersAreSilentAndPassSilenceOn) {
    StreamTool lowSource(std::vector<int16_t>(64, 12000)), iirSource(std::vector<int16_t>(64, 12000));
    TBW2LowPassFilter* lp = nullptr;
    TIIRFilter* iir = nullptr;
    ASSERT_EQ(TBW2LowPassFilter::Create_TBW2LowPassFilter(&lp, kMono), 0);
    ASSERT_EQ(TIIRFilter::Create_TIIRFilter(&iir, kMono), 0);
    ASSERT_EQ(lp->AddChild(&lowSource), 0);
    ASSERT_EQ(iir->AddChild(&iirSource), 0);
    // The two filters have different types, so both are cast to the common base for the list.
    for (CTool* tool : {static_cast<CTool*>(lp), static_cast<CTool*>(iir)}) {
        const sndtest::PullResult first = PullSamples(*tool, 64, 1);
        EXPECT_EQ(first.result, SND_TOOL_DATA);
        EXPECT_EQ(first.samples, std::vector<int16_t>(64, 0)) << "no coefficients: zeros";
        const sndtest::PullResult after = PullSamples(*tool, 64, 1);
        EXPECT_EQ(after.result, SND_TOOL_SILENCE) << "the child's silence passes on";
    }
    // One pull with data and one with silence: having no coefficients does not stop the filter
    // from using up its input.
    EXPECT_EQ(iirSource.pulls, 2u) << "the child is pulled all the same";
    const _tdstSynthFilterCoefList none{nullptr, 0};
    iir->SetParam(&none);
    // The source had run dry; without new samples the filter would pass on silence, and the empty
    // list would not be tested.
    iirSource.Append(std::vector<int16_t>(64, 12000));
    EXPECT_EQ(PullSamples(*iir, 64, 1).samples, std::vector<int16_t>(64, 0)) << "no coefficients in the list: zeros";
    TBW2LowPassFilter::Destroy_TBW2LowPassFilter(&lp);
    TIIRFilter::Destroy_TIIRFilter(&iir);
}

TEST_F(SynthToolsTest, TheAllPoleFilterGivesTheSameOutputWhateverTheBlockSize) {
    const float a[] = {1.0f, -0.9f, 0.4f, -0.2f, 0.1f, -0.05f};
    const _tdstSynthFilterCoefList coefficients{a, 6};
    std::vector<int16_t> input(700);
    uint32_t seed = 7;
    // A constant seed gives the same noise on every run. The unsigned product wraps, and the top
    // 16 bits are brought into -4000..3999.
    for (int16_t& s : input) s = static_cast<int16_t>(static_cast<int32_t>((seed = seed * 1103515245u + 12345u) >> 16) % 8000 - 4000);
    // 1 / A(z) in double, directly.
    std::vector<double> y(input.size());
    for (size_t n = 0; n < input.size(); ++n) {
        y[n] = input[n];
        // The sum starts at a[1], since a[0] is the leading 1 of A(z). The bound k <= n treats
        // outputs before the first frame as zero.
        for (size_t k = 1; k < 6 && k <= n; ++k) y[n] -= a[k] * y[n - k];
    }
    // The filter looks back 5 outputs. Blocks of 3 and 1 are shorter than that, so its history
    // must reach over several earlier blocks.
    for (uint32_t block : {700u, 64u, 5u, 3u, 1u}) {
        SCOPED_TRACE(block);
        StreamTool source(input);
        TIIRFilter* iir = nullptr;
        ASSERT_EQ(TIIRFilter::Create_TIIRFilter(&iir, kMono), 0);
        ASSERT_EQ(iir->AddChild(&source), 0);
        iir->SetParam(&coefficients);
        const std::vector<int16_t> out = Hear(*iir, 700, block);
        for (size_t n = 0; n < out.size(); ++n) ASSERT_NEAR(out[n], y[n], 1.0) << "frame " << n;
        TIIRFilter::Destroy_TIIRFilter(&iir);
    }
}

TEST_F(SynthToolsTest, TicEdgeNumbers) {
    struct Case {
        const char* why;
        float amplitude;
        int16_t high, low;  // the click's two halves (rate 0)
    };
    const Case cases[] = {{"a quiet click", 0.1f, 16383, -16383},
                          {"0.2 of full scale is the loudest that fits", 0.2f, 32767, -32767},
                          {"louder clicks saturate instead of wrapping", 0.5f, 32767, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TTicGenerator* tic = nullptr;
        ASSERT_EQ(TTicGenerator::Create_TTicGenerator(&tic, kMono), 0);
        tic->StartTic(c.amplitude, 0.0f);
        const sndtest::PullResult pull = PullSamples(*tic, 16, 1);
        EXPECT_EQ(pull.result, SND_TOOL_DATA);
        std::vector<int16_t> expected(16, 0);
        // The click is 5 samples high and 7 low. The expected heights fit five times the
        // amplitude: 0.1 * 5 * 32767 is 16383.5, cut to 16383, and 0.2 reaches 32767.
        for (int i = 0; i < 12; ++i) expected[i] = i < 5 ? c.high : c.low;
        EXPECT_EQ(pull.samples, expected);
        EXPECT_TRUE(tic->IsDone());
        TTicGenerator::Destroy_TTicGenerator(&tic);
    }

    TTicGenerator* tic = nullptr;
    ASSERT_EQ(TTicGenerator::Create_TTicGenerator(&tic, kMono), 0);
    tic->StartTic(0.001f, 100.0f);
    const sndtest::PullResult quiet = PullSamples(*tic, 40, 1);
    EXPECT_EQ(quiet.result, SND_TOOL_SILENCE) << "0.001 starts nothing";
    EXPECT_EQ(quiet.frames, 40u);

    // A damped sine peaking at the amplitude, ending at the first sample
    // whose envelope is below 32.
    const float amplitude = 0.6f, rate = 200.0f;
    tic->StartTic(amplitude, rate);
    // e^(-wt) sin(wt) is largest at wt = pi/4, about 0.322. Dividing the amplitude by that makes
    // the sine peak at the amplitude asked for; at 200 Hz this falls on frame 20.
    const double w = 2 * M_PI * rate, peak = std::exp(-M_PI / 4) * std::sin(M_PI / 4);
    const double envelope0 = amplitude / peak * 32767.0;
    // The starting envelope is about 60,980, which drops below 32 after 192.3 frames, so end is
    // 193.
    const uint32_t end = static_cast<uint32_t>(std::ceil(std::log(envelope0 / 32.0) / w * kRate));
    const sndtest::PullResult strike = PullSamples(*tic, end + 100, 1);
    EXPECT_EQ(strike.result, SND_TOOL_DATA);
    int16_t loudest = 0;
    for (uint32_t n = 0; n < end + 100; ++n) {
        loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(strike.samples[n])));
        // Frames end - 1 and end are checked by neither branch, which leaves room for rounding in
        // where the tic stops.
        if (n + 1 < end) {
            ASSERT_NEAR(strike.samples[n], envelope0 * std::exp(-w * n / kRate) * std::sin(w * n / kRate), 2.0) << n;
        }
        if (n > end) {
            ASSERT_EQ(strike.samples[n], 0) << n;
        }
    }
    EXPECT_NEAR(loudest, amplitude * 32767.0, 0.01 * 32767.0);
    EXPECT_TRUE(tic->IsDone());
    EXPECT_EQ(tic->GetPos(), -1.0f);
    TTicGenerator::Destroy_TTicGenerator(&tic);
}

TEST_F(SynthToolsTest, NoiseEdgeNumbers) {
    TNoiseGenerator* noise = nullptr;
    ASSERT_EQ(TNoiseGenerator::Create_TNoiseGenerator(&noise, kMono), 0);
    noise->StartNoise(0.8f, -10.0f);
    noise->StartNoise(0.5f, -10.0f);
    EXPECT_EQ(noise->GetAmplitude(), 1.0f) << "0.8 still whole plus 0.5, at most full scale";

    // Each sample is the level times 1 - 2x / 2^32 of the next draw of the
    // engine's linear congruential state.
    CFastRandSnd::m_ulRandom = 0;
    // Starting adds to a level that is still sounding, so the noise is stopped first to make the
    // level exactly 0.5.
    noise->StopNoise();
    noise->StartNoise(0.5f, 0.0f);
    const sndtest::PullResult steady = PullSamples(*noise, 4, 1);
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) {
        // Repeats the generator from state 0, wrapping at 32 bits. The first draw, 1013904223, is
        // 0.23607 of the range, giving 16383.5 * 0.52786, or 8648.
        x = 1664525u * x + 1013904223u;
        EXPECT_EQ(steady.samples[i], static_cast<int16_t>(32767.0f * 0.5f * (1.0f - 2.0f * (x / 4294967296.0f)))) << i;
    }

    noise->StopNoise();
    noise->StartNoise(0.9f / 32767.0f, 0.0f);
    const sndtest::PullResult faint = PullSamples(*noise, 8, 1);
    EXPECT_EQ(faint.result, SND_TOOL_DATA);
    EXPECT_EQ(faint.samples, std::vector<int16_t>(8, 0));
    EXPECT_TRUE(noise->IsDone()) << "below one step of the 16-bit scale: inactive after its first pull";
    EXPECT_EQ(PullSamples(*noise, 8, 1).result, SND_TOOL_SILENCE);

    // A decaying noise stays inside its envelope and ends below 1.
    noise->StartNoise(1.0f, -400.0f);
    // The envelope falls below 1 near frame 832, so 1,000 frames take in the end of the noise as
    // well.
    const std::vector<int16_t> decaying = Hear(*noise, 1000, 100);
    for (uint32_t n = 0; n < decaying.size(); ++n) {
        ASSERT_LE(std::abs(decaying[n]), 32767.0 * std::exp(-400.0 * n / kRate) + 1.0) << n;
    }
    EXPECT_TRUE(noise->IsDone());
    TNoiseGenerator::Destroy_TNoiseGenerator(&noise);
}

TEST_F(SynthToolsTest, TheImpactNoiseIsItsTicBesideTheFilteredNoise) {
    TImpactNoiseGenerator* crack = nullptr;
    ASSERT_EQ(TImpactNoiseGenerator::Create_TImpactNoiseGenerator(&crack, kMono), 0);
    const float a[] = {1.0f, -0.5f};
    const _tdstSynthFilterCoefList coefficients{a, 2};
    crack->StartImpact(0.5f, -300.0f, 0.0f, 0.5f, nullptr);
    EXPECT_TRUE(crack->IsDone()) << "no coefficients: nothing starts";
    // The coefficients are valid here, so only the tiny amplitude keeps it from starting, the same
    // threshold as for the tic alone.
    crack->StartImpact(0.001f, -300.0f, 0.0f, 0.5f, &coefficients);
    EXPECT_TRUE(crack->IsDone()) << "0.001: nothing starts";
    EXPECT_EQ(PullSamples(*crack, 32, 1).result, SND_TOOL_SILENCE);

    // With the noise at zero gain only the click is heard.
    crack->StartImpact(0.1f, -300.0f, 0.0f, 0.0f, &coefficients);
    EXPECT_FALSE(crack->IsDone());
    const sndtest::PullResult click = PullSamples(*crack, 16, 1);
    std::vector<int16_t> expected(16, 0);
    // The same click as the tic generator's at 0.1 and rate 0; any trace of noise or filter output
    // would change these exact values.
    for (int i = 0; i < 12; ++i) expected[i] = i < 5 ? 16383 : -16383;
    EXPECT_EQ(click.samples, expected);

    crack->Pause();
    EXPECT_EQ(PullSamples(*crack, 16, 1).result, SND_TOOL_PAUSED);
    crack->Resume();
    // Stopped after resuming, so the check that follows shows the stop at work and not the pause.
    crack->StopImpact();
    EXPECT_TRUE(crack->IsDone());
    TImpactNoiseGenerator::Destroy_TImpactNoiseGenerator(&crack);
}

}  // namespace
