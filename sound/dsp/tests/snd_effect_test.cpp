// Effects: the registry's ids and refusals, the built-in filters (when a
// filter is active, clamping with an unclamped history, the occlusion
// effect's flags), and the chain tool (the private effects bypassed by
// default, a rebuild only on a chain change, a converter that cannot be made
// failing the chain, occlusion presets mixed into one band, obstruction on
// the low-pass, occlusion moving at once or over a transition).
#include <cmath>
#include <vector>

#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_effect_builtin.h"
#include "sound/dsp/snd_effect_chain.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::PullSamples;
using sndtest::ScriptedTool;

// Reports success yet hands back no effect, so a caller that trusts the return code alone would go
// on with a null pointer. The registry tests need it just as an address to register.
int32_t CreateNothing(const void*, IVuskEffect*& out) {
    out = nullptr;
    return 0;
}
int32_t DestroyNothing(const void*, IVuskEffect*) { return 0; }
// Same behaviour as CreateNothing under another address. The registry refuses a repeated
// create/destroy pair, so this gives a second pair that differs in its create function alone.
int32_t CreateNothingElse(const void*, IVuskEffect*& out) {
    out = nullptr;
    return 0;
}

// Shared set-up for the effect tests: a hand-driven clock, and a teardown that takes down the
// effect globals whether or not the test created them. The project settings' object manager and
// repository are released just when Project asked for them.
class EffectTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // The clock starts at 0 and moves when a test advances it, so occlusion transitions can be
        // checked at exact times.
        OSSetClockMode(OSClockMode::Manual, 0);
    }
    void TearDown() override {
        OSSetClockMode(OSClockMode::Real);
        // The effect globals go in the reverse of their layering: the chain layer first, then the
        // private effects, then the manager that holds their registrations. The base fixture is
        // torn down last.
        TEffectChain::DestroyEffectChain();
        SND_fn_vDestroyPrivateEffects();
        SND_fn_vDestroyEffectManager();
        SND_vDestroyProjectSettings();
        if (m_objects) {
            Vusk::Private::ObjManager()->ReleaseInstance();
            CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        }
        SoundBaseTest::TearDown();
    }
    // The private effects register first, so on a fresh manager they take the ids from 0. A failed
    // ASSERT here leaves this helper, not the calling test, which still records the failure.
    void RegisterBuiltIns() {
        ASSERT_EQ(SND_fn_pGetPrivateEffects()->RegisterEffects(), 0);
        ASSERT_TRUE(TEffectChain::CreateEffectChain());
    }
    void Project(const SndProjectWriter::Project& project) {
        // Set before the settings are loaded, so that TearDown also releases the objects when the
        // load fails halfway.
        m_objects = true;
        ASSERT_TRUE(sndtest::InitProjectSettings(project));
    }
    bool m_objects = false;
};

// A planar float block of one channel through a built-in effect.
std::vector<float> Filter(IVuskEffect& effect, std::vector<float> samples, uint32_t rate = 32000) {
    // The effect works in place on the by-value copy, so the caller's vector stays as the
    // reference to compare with. The effect object keeps its filter history: two calls on the same
    // effect are two consecutive blocks of one signal.
    effect.Process(VUSKFRAMEBUFDATA{0, 1, rate, static_cast<uint32_t>(samples.size()), samples.data()});
    return samples;
}

TEST_F(EffectTest, TheRegistryCountsIdsUpAndRefusesTheSamePairOrMissingFunctions) {
    CEffectManager& m = *SND_fn_pGetEffectManager();
    // 99 is a marker no registration here would give; a refused call must leave the caller's id as
    // it was.
    uint32_t id = 99;
    EXPECT_EQ(m.RegisterEffect({&CreateNothing, nullptr}, id), SND_C_EffectFailed);
    EXPECT_EQ(id, 99u);
    ASSERT_EQ(m.RegisterEffect({&CreateNothing, &DestroyNothing}, id), 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(m.RegisterEffect({&CreateNothing, &DestroyNothing}, id), SND_C_EffectFailed) << "the same pair twice";
    ASSERT_EQ(m.RegisterEffect({&CreateNothingElse, &DestroyNothing}, id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(m.UnregisterEffect(0), 0);
    EXPECT_FALSE(m.IsEffectRegistered(0));
    EXPECT_EQ(m.UnregisterEffect(0), SND_C_EffectFailed);
    IVuskEffect* effect = nullptr;
    // Id 0 was handed out and then unregistered above, so this asks for an id that was once valid.
    EXPECT_EQ(m.CreateRegisteredEffect({0, nullptr}, effect), SND_C_EffectFailed) << "not registered";
    // Starts as a non-null dummy, so the check below proves that the failing call itself cleared
    // the handle. It is not dereferenced here.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(m.CreateEffectChain(0, nullptr, handle), SND_C_EffectFailed);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(EffectTest, TheFourBuiltInsRegisterInOrderAndAnEffectThatIsNotMadeFailsItsTool) {
    RegisterBuiltIns();
    const CVUSKPrivateEffects& ids = *SND_fn_pGetPrivateEffects();
    EXPECT_EQ(ids.LowPassId(), 0u);
    EXPECT_EQ(ids.BandPassId(), 1u);
    EXPECT_EQ(ids.OcclusionId(), 2u);
    EXPECT_EQ(ids.SnifferId(), 3u);
    // A create function that reports success without an effect.
    uint32_t nothing = 0;
    ASSERT_EQ(SND_fn_pGetEffectManager()->RegisterEffect({&CreateNothing, &DestroyNothing}, nothing), 0);
    TEffect* tool = nullptr;
    ASSERT_EQ(TEffect::Create_TEffect(&tool, {SND_TOOL_SAMPLE_FLOAT, 0, 1, 32000}), 0);
    // CreateNothing returns 0 with a null effect; the tool has to look at the pointer as well as
    // the code. The refusal does not spoil the tool, which takes the low-pass two lines further
    // on.
    EXPECT_EQ(tool->SetVuskEffect({nothing, nullptr}), SND_C_EffectFailed);
    EXPECT_EQ(tool->GetInstance(), nullptr);
    EXPECT_EQ(tool->SetVuskEffect({ids.LowPassId(), nullptr}), 0);
    TEffect::Destroy_TEffect(&tool);
}

TEST_F(EffectTest, ALowPassIsActiveOnlyBelowHalfTheRateAndBelowItsTopOrWithAGain) {
    IVuskEffect* lp = nullptr;
    ASSERT_EQ(CVUSKLowPassEffect::Create(nullptr, lp), 0);
    const std::vector<float> step(64, 0.5f);
    // Cutoffs are judged against half of the 32 kHz rate, 16000 Hz, and the limit itself is out:
    // 16000 is inactive even with 3 dB of gain, while 15990 (f = 0.4997) is active with none.
    struct Case {
        float cutoff, gain;
        bool active;
    } cases[] = {{20000, 0, false}, {16000, 3, false}, {15990, 0, true}, {1000, 0, true}, {20000, -6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz, " << c.gain << " dB");
        ASSERT_EQ(lp->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(c.cutoff)), 0);
        ASSERT_EQ(lp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(c.gain)), 0);
        // The sample rate comes in with this call, not with SetParam, so the same cutoff can be
        // active at one rate and inactive at another.
        auto* record = static_cast<CButterworthParams*>(lp->GetProcessParams(32000));
        EXPECT_EQ((record->ulFlags & CButterworthParams::kValid) != 0, c.active);
    }
    // 20 kHz at 32 kHz is f = 0.625: beyond half the rate, inactive whatever the gain.
    EXPECT_EQ(lp->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(20001)), SND_C_EffectFailed);
    // 7 dB is over the gain's upper limit. The next line sends a harmless value to parameter 2, so
    // what is refused there is the id: the low-pass has parameters 0 and 1.
    EXPECT_EQ(lp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(7)), SND_C_EffectFailed);
    EXPECT_EQ(lp->SetParam(2, SND_C_EffectParamFloat, VUSKFXPARAM::Float(0)), SND_C_EffectFailed);
    // Inactive: the block passes unchanged.
    lp->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(20000));
    lp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(0));
    // Exact float equality is intended: an inactive filter must leave the samples alone, not run
    // them through a section that nearly cancels out.
    EXPECT_EQ(Filter(*lp, step), step);
    CVUSKLowPassEffect::Destroy(nullptr, lp);
}

TEST_F(EffectTest, ALowPassFollowsTheButterworthSectionAndClampsOnlyWhatItWrites) {
    IVuskEffect* lp = nullptr;
    ASSERT_EQ(CVUSKLowPassEffect::Create(nullptr, lp), 0);
    lp->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(4000));
    lp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(6));
    // The section worked by hand in double precision.
    const double C = 1.0 / std::tan(M_PI * 4000.0 / 32000.0), g = std::pow(10.0, 6.0 / 20.0);
    // With 4000 Hz at 32 kHz, C = 1 / tan(pi / 8) = 2.4142, which gives c0 = 0.0976, c3 = 0.9428
    // and c4 = -0.3333. The gain for a constant input is 4 x c0 / (1 - c3 - c4) = 1, so a steady
    // signal settles at its own level times g.
    const double c0 = 1.0 / (1.0 + std::sqrt(2.0) * C + C * C), c3 = -2.0 * (1.0 - C * C) * c0,
                 c4 = -c0 * (C * C + 1.0 - std::sqrt(2.0) * C);
    // A step of 0.9 times g (1.995 at +6 dB) settles near 1.80, well past full scale, so the clamp
    // is exercised. The zero in front makes the first output 0 and starts the step at index 1.
    std::vector<float> in(40, 0.9f);
    in[0] = 0.0f;
    const std::vector<float> out = Filter(*lp, in);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool clamped = false;
    for (size_t i = 0; i < in.size(); ++i) {
        // The gain is applied on the way in, so the input history x1, x2 holds samples already
        // multiplied by g.
        const double s = in[i] * g, y = c0 * s + 2 * c0 * x1 + c0 * x2 + c3 * y1 + c4 * y2;
        // The older value of each pair is moved before the newer one is overwritten. y1 takes y
        // itself, not the clamped value compared below.
        x2 = x1, x1 = s, y2 = y1, y1 = y;
        clamped |= y > 1.0;
        EXPECT_NEAR(out[i], std::clamp(y, -1.0, 1.0), 1e-4) << i;
    }
    EXPECT_TRUE(clamped) << "0.9 at +6 dB goes past full scale";
    // The history keeps the unclamped output, so the next block continues
    // from it: a block of zeros starts from the overshoot, not from 1.0.
    const std::vector<float> next = Filter(*lp, std::vector<float>(1, 0.0f));
    // The new input is zero, so its c0 term drops out and what remains comes from the history of
    // the block before. This relies on Filter having been called on the same effect.
    EXPECT_NEAR(next[0], std::clamp(2 * c0 * x1 + c0 * x2 + c3 * y1 + c4 * y2, -1.0, 1.0), 1e-4);
    CVUSKLowPassEffect::Destroy(nullptr, lp);
}

TEST_F(EffectTest, TheBandPassChecksItsRangesAndTheOcclusionEffectFiltersOnlyWithItsFilterFlag) {
    IVuskEffect* bp = nullptr;
    ASSERT_EQ(CVUSKBandPassEffect::Create(nullptr, bp), 0);
    // Parameter 1 is the width and parameter 0 the centre: a width of 30 is refused and 40 is
    // taken, and a centre of 19 is refused.
    EXPECT_EQ(bp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(30)), SND_C_EffectFailed);
    EXPECT_EQ(bp->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(40)), 0);
    EXPECT_EQ(bp->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(19)), SND_C_EffectFailed);
    CVUSKBandPassEffect::Destroy(nullptr, bp);

    IVuskEffect* occ = nullptr;
    ASSERT_EQ(CVUSKOcclusionEffect::Create(nullptr, occ), 0);
    occ->SetParam(0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(500));
    occ->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(200));
    occ->SetParam(2, SND_C_EffectParamFloat, VUSKFXPARAM::Float(-12));
    // Parameter 3 holds the flags and takes an integer: 1 selects the band filter, 2 the volume
    // alone. 4 is outside the accepted values.
    EXPECT_EQ(occ->SetParam(3, SND_C_EffectParamInteger, VUSKFXPARAM::Integer(4)), SND_C_EffectFailed);
    const std::vector<float> tone(64, 0.25f);
    ASSERT_EQ(occ->SetParam(3, SND_C_EffectParamInteger, VUSKFXPARAM::Integer(2)), 0);
    EXPECT_EQ(Filter(*occ, tone), tone) << "volume only: no processing";
    // Flags 2 reset the width (no filter); flags 1 keep it but reset the gain.
    ASSERT_EQ(occ->SetParam(3, SND_C_EffectParamInteger, VUSKFXPARAM::Integer(1)), 0);
    EXPECT_EQ(Filter(*occ, tone), tone) << "a band as wide as the top at 0 dB is inactive";
    // The width has to be given again, because selecting flags 2 earlier reset it to the top and
    // selecting flags 1 kept that. With 200 Hz back in place the band is narrow enough to filter.
    occ->SetParam(1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(200));
    EXPECT_NE(Filter(*occ, tone), tone) << "the band filter runs";
    // State 0 bypasses the effect although its flags and its narrow band still ask for filtering.
    occ->SetState(0);
    EXPECT_EQ(Filter(*occ, tone), tone) << "bypassed";
    CVUSKOcclusionEffect::Destroy(nullptr, occ);
}

// A block holds its channels one after the other: each channel of a stereo
// block is filtered exactly as a mono block of that channel alone would be,
// with a history of its own that carries over to the next block.
TEST_F(EffectTest, EachChannelOfAStereoBlockIsFilteredAsItsOwnMonoBlock) {
    // One row per filtering effect: its create and destroy functions and the parameters that make
    // it active. For the occlusion effect the flags come first, since setting them resets other
    // parameters and would undo a width or gain given before.
    struct Kind {
        const char* what;
        int32_t (*create)(const void*, IVuskEffect*&);
        int32_t (*destroy)(const void*, IVuskEffect*);
        std::vector<std::pair<uint8_t, VUSKFXPARAM>> params;
    } kinds[] = {
        {"low-pass", &CVUSKLowPassEffect::Create, &CVUSKLowPassEffect::Destroy,
         {{0, VUSKFXPARAM::Float(3000)}, {1, VUSKFXPARAM::Float(-3)}}},
        {"band-pass", &CVUSKBandPassEffect::Create, &CVUSKBandPassEffect::Destroy,
         {{0, VUSKFXPARAM::Float(1500)}, {1, VUSKFXPARAM::Float(600)}, {2, VUSKFXPARAM::Float(-3)}}},
        {"occlusion band", &CVUSKOcclusionEffect::Create, &CVUSKOcclusionEffect::Destroy,
         {{3, VUSKFXPARAM::Integer(1)}, {0, VUSKFXPARAM::Float(1500)}, {1, VUSKFXPARAM::Float(600)}}},
    };
    constexpr uint32_t kFrames = 48;
    // Two different signals, so that a channel read at the wrong place or
    // sharing the other's history shows.
    std::vector<float> left(2 * kFrames), right(2 * kFrames);
    for (uint32_t i = 0; i < 2 * kFrames; ++i) {
        left[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
        right[i] = i % 7 < 3 ? 0.4f : -0.2f;
    }
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        // Three instances with equal settings: one for the stereo block, one for the left signal
        // alone and one for the right alone. The mono pair needs separate instances because each
        // carries a history.
        IVuskEffect* effects[3] = {};
        for (IVuskEffect*& e : effects) {
            ASSERT_EQ(k.create(nullptr, e), 0);
            e->SetState(1);
            for (const auto& [id, value] : k.params) {
                // Id 3 appears just in the occlusion row, where it is the integer flags; the ids 0
                // to 2 used in this table are floats.
                const uint8_t type = id == 3 ? SND_C_EffectParamInteger : SND_C_EffectParamFloat;
                ASSERT_EQ(e->SetParam(id, type, value), 0);
            }
        }
        IVuskEffect& stereo = *effects[0];
        // The second block is what tests the history: its first outputs depend on the last samples
        // of the first block, per channel.
        for (uint32_t block = 0; block < 2; ++block) {
            SCOPED_TRACE(block);
            const std::vector<float> l(left.begin() + block * kFrames, left.begin() + (block + 1) * kFrames);
            const std::vector<float> r(right.begin() + block * kFrames, right.begin() + (block + 1) * kFrames);
            std::vector<float> both = l;
            // Planar layout: samples 0 to 47 are the left channel and 48 to 95 the right, while
            // the frame count handed to Process stays 48.
            both.insert(both.end(), r.begin(), r.end());
            stereo.Process(VUSKFRAMEBUFDATA{0, 2, 32000, kFrames, both.data()});
            const std::vector<float> monoLeft = Filter(*effects[1], l);
            const std::vector<float> monoRight = Filter(*effects[2], r);
            // Guards the two comparisons below, which would also hold if the effects were bypassed
            // and passed their input through.
            ASSERT_NE(monoLeft, l) << "the filter runs";
            EXPECT_EQ(std::vector<float>(both.begin(), both.begin() + kFrames), monoLeft);
            EXPECT_EQ(std::vector<float>(both.begin() + kFrames, both.end()), monoRight);
        }
        for (IVuskEffect* e : effects) k.destroy(nullptr, e);
    }
}

// Adds a mono 32 kHz chain with a scripted child to the effect fixture. The built-ins must be
// registered before the chain is made, and the chain is destroyed before the base teardown removes
// the effect manager under it.
class ChainTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        RegisterBuiltIns();
        ASSERT_EQ(TEffectChain::Create_TEffectChain(&m_chain, Pcm(1, 32000)), 0);
        ASSERT_EQ(m_chain->AddChild(&m_child), 0);
    }
    void TearDown() override {
        TEffectChain::Destroy_TEffectChain(&m_chain);
        EffectTest::TearDown();
    }
    // Delivers a 16-bit ramp that starts at 1000 and rises by 37 per sample, so the tests can tell
    // an untouched signal by its exact values.
    ScriptedTool m_child{Pcm(1, 32000), 1000, 37};
    TEffectChain* m_chain = nullptr;
    VUSKFXCHAININFO m_none;
};

TEST_F(ChainTest, WithoutUserEffectsThePrivateOnesAreBuiltBypassedAndTheSoundPassesUnchanged) {
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(m_none));
    const CEffectPath& path = m_chain->GetEffectPath();
    // The two are the private occlusion effect at index 0 and the private low-pass at index 1.
    // Effects work on floats while the child delivers 16-bit PCM, hence a converter at both ends.
    ASSERT_EQ(path.GetNbEffects(), 2u);
    EXPECT_TRUE(path.HasInputConverter());
    EXPECT_TRUE(path.HasOutputConverter());
    EXPECT_TRUE(path.IsDisabled());
    const auto pull = PullSamples(*m_chain, 8, 1);
    EXPECT_EQ(pull.result, SND_TOOL_DATA);
    EXPECT_EQ(pull.samples, (std::vector<int16_t>{1000, 1037, 1074, 1111, 1148, 1185, 1222, 1259}));
}

TEST_F(ChainTest, OnlyAChainChangeRebuildsTheEffectsAndSettingsReachTheSameEffects) {
    const CVUSKPrivateEffects& ids = *SND_fn_pGetPrivateEffects();
    VUSKFXINIT bandPass{ids.BandPassId(), nullptr};
    VUSKFXCHAININFO fx;
    // The chain description stores the address of bandPass, so that record has to outlive the
    // updates that read it.
    fx.Inits.PushBack(&bandPass);
    VUSKFXINFO info;
    // State 1 switches the sound's own effect on. That is enough for the path not to count as
    // disabled, although the private effects behind it are still bypassed.
    info.ucState = 1;
    info.SetParam(1, {SND_C_EffectParamFloat, VUSKFXPARAM::Float(400)});
    fx.Infos.PushBack(info);
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(fx));
    const CEffectPath& path = m_chain->GetEffectPath();
    ASSERT_EQ(path.GetNbEffects(), 3u) << "the sound's own, then the two private ones";
    IVuskEffect* first = path.GetEffect(0)->GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(path.IsDisabled());

    fx.Infos[0].ucState = 0;
    // Marks entry 0 as having new settings while ulChainChanged stays unset, so the update reaches
    // the existing effect. With its state now 0, none of the three effects is on and the path
    // reports itself disabled.
    fx.aulSettingsChanged[0] = 1;
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(fx));
    EXPECT_EQ(path.GetEffect(0)->GetInstance(), first) << "settings only: the same effect";
    EXPECT_TRUE(path.IsDisabled());

    // From here the list of effects itself counts as changed and is built again. Id 77 was not
    // registered, as the built-ins take 0 to 3.
    fx.ulChainChanged = 1;
    VUSKFXINIT unknown{77, nullptr};
    fx.Inits[0] = &unknown;
    // The update still returns true when the chain cannot be built; the failure shows as an empty
    // effect path. The tool then hands on its child's data, and as nothing was pulled before in
    // this test, the ramp begins at 1000.
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(fx));
    EXPECT_EQ(path.GetNbEffects(), 0u) << "an effect that is not registered fails the chain";
    EXPECT_EQ(PullSamples(*m_chain, 2, 1).samples, (std::vector<int16_t>{1000, 1037})) << "the child directly";
}

TEST_F(ChainTest, ObstructionSetsTheLowPassCutOffAndEnablesIt) {
    SndProjectWriter::Project project;
    project.obstructionSoftwareFilter = 1;
    project.cutoffFullObstruction = 500.0f;
    project.cutoffNoObstruction = 20000.0f;
    Project(project);
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(m_none));
    SND_tdstOccObstParam p{};
    p.fObstruction = 0.5f;
    // Saving takes over the occlusion and obstruction state; ApplyOccObstPropreties then carries
    // it into the chain's copy of the settings and into the effects.
    m_chain->SaveOccObstPropreties(&p);
    EXPECT_EQ(m_chain->ApplyOccObstPropreties(0), 1);
    // Without effects of the sound's own, the private ones begin at index 0, so index 1 is the
    // low-pass.
    const VUSKFXINFO& lowPass = m_chain->GetChainCopy().Infos[1];
    EXPECT_EQ(lowPass.ucState, 1);
    const VUSKFXPARAMINFO* cutoff = lowPass.FindParam(0);
    ASSERT_NE(cutoff, nullptr);
    // The cutoff runs from 20000 Hz with no obstruction down to 500 Hz at full obstruction, along
    // the amount to the power 0.1. At 0.5 that power is 0.933, so the result is 500 + 19500 x
    // 0.067, about 1806 Hz: half the amount already closes most of the range.
    EXPECT_NEAR(cutoff->stValue.AsFloat(), 500.0 + 19500.0 * (1.0 - std::pow(0.5, 0.1)), 0.01);
    const CEffectPath& path = m_chain->GetEffectPath();
    EXPECT_EQ(path.GetEffect(1)->GetStateByte(), 1);
    EXPECT_EQ(path.GetEffect(0)->GetStateByte(), 0) << "no occlusion";
    auto* record = static_cast<CButterworthParams*>(path.GetEffect(1)->GetInstance()->GetProcessParams(32000));
    EXPECT_EQ(record->ulFlags & CButterworthParams::kEnabled, CButterworthParams::kEnabled);
    // Unfiltered, sample 63 of the ramp would be 1000 + 63 x 37 = 3331; the low-pass lags behind
    // it.
    EXPECT_NE(PullSamples(*m_chain, 64, 1).samples[63], 1000 + 63 * 37) << "the ramp is filtered";
}

TEST_F(ChainTest, OcclusionPresetsMixIntoOneBandAndLargeChangesMoveOverATransition) {
    SndProjectWriter::Project project;
    // Two band filters whose bands, fully applied, do not meet.
    project.occlusions.push_back({1, 1, 0, 0, 0, 1000.0f, 200.0f, -6.0f, 3});
    // This band covers 7900 to 8100 Hz and the one before it 900 to 1100 Hz. With no common part,
    // the mix falls back to the narrowest band at the bottom, centre 20 and width 40, and takes a
    // further 96 dB off the volume.
    project.occlusions.push_back({2, 1, 0, 0, 0, 8000.0f, 200.0f, 0.0f, 1});
    project.occlusions.push_back({3, 1, 0, 0, 0, 1000.0f, 400.0f, -12.0f, 3});
    Project(project);
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(m_none));
    SND_tdstOccObstParam p{};
    // Entries name a preset by its id, the first field of the records above, with an amount. At
    // amount 1 the bands keep their own widths, so they really are disjoint.
    const SND_tdstOcclusionEntry disjoint[2] = {{1, 1.0f}, {2, 1.0f}};
    SND_fn_vSetOccGroup(p, 0, 1.0f, disjoint, 2);
    m_chain->SaveOccObstPropreties(&p);
    const _tdstOcclusionPreset& now = m_chain->GetCurrentOcclusion();
    EXPECT_FLOAT_EQ(now.fBandCentre, 20.0f);
    EXPECT_FLOAT_EQ(now.fBandWidth, 40.0f);
    EXPECT_FLOAT_EQ(now.fBandVolume, -96.0f) << "-6 - 96, clamped to the floor";
    EXPECT_FALSE(m_chain->IsOcclusionTransitionRunning()) << "the first state is taken at once";
    m_chain->ApplyOccObstPropreties(0);
    EXPECT_EQ(m_chain->GetEffectPath().GetEffect(0)->GetStateByte(), 1) << "occlusion enables its effect";

    // Each row is judged against the state saved before it. Two entries become one, so the count
    // alone starts a transition; then 1.0 to 0.8 is a change of 0.2 and is taken at once; then 0.8
    // to 0.2 is 0.6, over the 0.3 limit.
    struct Case {
        const char* why;
        SND_tdstOcclusionEntry entry;
        uint32_t count;
        bool transition;
    } cases[] = {
        {"one entry fewer", {3, 1.0f}, 1, true},
        {"the same count, a small change", {3, 0.8f}, 1, false},
        {"the same count, more than 0.3", {3, 0.2f}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (m_chain->IsOcclusionTransitionRunning()) {
            // Let the running one finish: a quarter of a second later.
            OSAdvanceVirtualClock(OSMillisecondsToTicks(300));
            // Saving the same parameters again starts nothing new; it lets the chain see the later
            // time and finish the running transition.
            m_chain->SaveOccObstPropreties(&p);
            ASSERT_FALSE(m_chain->IsOcclusionTransitionRunning());
        }
        SND_tdstOccObstParam q{};
        SND_fn_vSetOccGroup(q, 0, 1.0f, &c.entry, c.count);
        // Keeps the row's parameters, so that the next round can finish a transition by saving
        // them unchanged.
        p = q;
        m_chain->SaveOccObstPropreties(&p);
        EXPECT_EQ(m_chain->IsOcclusionTransitionRunning(), c.transition);
    }
}

// One entry's band widens toward the top as its amount falls (by the
// amount to the 0.1) and its volume scales with the amount; a later entry's
// band widens by the amount to the 0.3 before the two intersect. A
// transition starts at the state it leaves and reaches the new one after a
// quarter of a second.
TEST_F(ChainTest, AnOcclusionBandsWidthFollowsItsAmountsAndATransitionLeavesTheOldStateFirst) {
    SndProjectWriter::Project project;
    project.occlusions.push_back({1, 1, 0, 0, 0, 1000.0f, 200.0f, -12.0f, 3});
    project.occlusions.push_back({2, 1, 0, 0, 0, 3000.0f, 400.0f, -6.0f, 3});
    Project(project);
    ASSERT_TRUE(m_chain->UpdateVuskFXChainInfos(m_none));
    // At amount 0.5 the first band widens by 0.067 of the way from 200 to 20000, to about 1526 Hz.
    // The second uses the power 0.3 and goes 0.188 of the way from 400, to about 4080 Hz.
    const double firstWidth = 200.0 + (1.0 - std::pow(0.5, 0.1)) * 19800.0;
    const double secondWidth = 400.0 + (1.0 - std::pow(0.5, 0.3)) * 19600.0;
    // The common part runs from the second band's lower edge, about 960 Hz, to the first band's
    // upper edge, about 1763 Hz. The third row therefore expects a centre near 1362 and a width
    // near 803.
    const double low = 3000.0 - secondWidth / 2.0, high = 1000.0 + firstWidth / 2.0;
    struct Case {
        const char* why;
        std::vector<SND_tdstOcclusionEntry> entries;
        // The expected volumes are sums of preset volume times amount: the third row gives -12 x
        // 0.5 + -6 x 0.5 = -9 dB.
        double centre, width, volume;
    } cases[] = {
        {"one entry at half", {{1, 0.5f}}, 1000.0, firstWidth, -6.0},
        {"one entry whole", {{1, 1.0f}}, 1000.0, 200.0, -12.0},
        {"a second entry at half, mixed in series", {{1, 0.5f}, {2, 0.5f}}, (low + high) / 2.0, high - low, -9.0},
    };
    SND_tdstOccObstParam p{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SND_fn_vSetOccGroup(p, 0, 1.0f, c.entries.data(), static_cast<uint32_t>(c.entries.size()));
        m_chain->SaveOccObstPropreties(&p);
        // 300 ms is longer than a transition, so the second save lands on the final state whether
        // or not the first one started to move.
        OSAdvanceVirtualClock(OSMillisecondsToTicks(300));
        m_chain->SaveOccObstPropreties(&p);
        ASSERT_FALSE(m_chain->IsOcclusionTransitionRunning());
        const _tdstOcclusionPreset& now = m_chain->GetCurrentOcclusion();
        EXPECT_NEAR(now.fBandCentre, c.centre, 0.05);
        EXPECT_NEAR(now.fBandWidth, c.width, 0.05);
        EXPECT_NEAR(now.fBandVolume, c.volume, 1e-4);
    }

    // From the last state to no occlusion at all: a fifth of the way in,
    // the state is four fifths the old one.
    const _tdstOcclusionPreset from = m_chain->GetCurrentOcclusion();
    const SND_tdstOccObstParam none{};
    m_chain->SaveOccObstPropreties(&none);
    // Going from two entries to none changes the count, which starts a transition whatever the
    // amounts were.
    ASSERT_TRUE(m_chain->IsOcclusionTransitionRunning()) << "one entry fewer";
    EXPECT_FLOAT_EQ(m_chain->GetCurrentOcclusion().fBandVolume, from.fBandVolume) << "it starts where it was";
    // 50 ms of the 250 ms is the fifth used below.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(50));
    m_chain->SaveOccObstPropreties(&none);
    const _tdstOcclusionPreset& mid = m_chain->GetCurrentOcclusion();
    // From -9 dB toward 0 this gives -7.2 dB.
    EXPECT_NEAR(mid.fBandVolume, 0.8 * from.fBandVolume, 1e-3);
    // No occlusion means a band as wide as the top, 20000 Hz, so the width moves from about 803 to
    // 0.8 x 803 + 4000, about 4642 Hz.
    EXPECT_NEAR(mid.fBandWidth, 0.8 * from.fBandWidth + 0.2 * 20000.0, 0.05);
    // Brings the time since the start to exactly 250 ms, which already counts as finished.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(200));
    m_chain->SaveOccObstPropreties(&none);
    EXPECT_FALSE(m_chain->IsOcclusionTransitionRunning());
    // Compared exactly: at the end the state must equal the target itself, with no rounding left
    // over from the interpolation.
    EXPECT_EQ(m_chain->GetCurrentOcclusion().fBandVolume, 0.0f);
    EXPECT_EQ(m_chain->GetCurrentOcclusion().fBandWidth, 20000.0f);
}

}  // namespace
