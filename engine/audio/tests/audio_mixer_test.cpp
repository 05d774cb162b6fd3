// The audio mixer: script and engine levels on the sound engine's volume
// lines, ramps on the engine clock, presets as differences, gates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_mixer.h"
#include "engine/audio/tests/audio_test_engine.h"
#include "engine/base/timemanager.h"
#include "foundation/memory/memory.h"

namespace audiotest {
namespace {

// Fixture for the mixer over a running sound engine. It adds a time manager, since the ramps
// advance by the clock's step, and sets every master type to 0 dB on both the script and the
// engine side, so the tests can expect absolute levels.
class AudioMixer : public AudioEngineTest {
protected:
    void SetUp() override {
        AudioEngineTest::SetUp();
        // The clock's timer list lives in the engine's memory.
        m_pages = !Vorn::MemIsRunning() || Vorn::MemDefaultAllocator::pRef == nullptr;
        // Starts only the parts of the memory system that are not up yet and remembers it, so that
        // TearDown shuts the pages down only if this fixture started them.
        if (m_pages) {
            if (!Vorn::MemIsRunning()) Vorn::MemStartUpLockAndHooks();
            Vorn::MemStartUpPagesAndAllocators();
        }
        m_clock = std::make_unique<CTimeManager>();
        CAudioMixer::CreateInstance();
        // A gain of 1 is 0 dB, and a ramp without duration applies at once, so each line stands at
        // 0 before the test begins.
        for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) {
            CAudioMixer::SetAIVolume(type, 1.0f);
            CAudioMixer::InterpolateVolume(type, 0.0f, 0.0f);
        }
    }
    // The mixer goes before the clock it reads, and the clock before the pages that hold its timer
    // list.
    void TearDown() override {
        CAudioMixer::DeleteInstance();
        m_clock.reset();
        if (m_pages) Vorn::MemShutDownPagesAndAllocators();
        AudioEngineTest::TearDown();
    }
    // Reads the level back from the sound engine's own repository, to show that the mixer passed
    // it on and did not just store it.
    static float Line(int32_t type) {
        float level = 1.0f;
        EXPECT_EQ(Vusk::TheRepository()->m_VolumeLines.GetVolume(CAudioMixer::GetVolumeLine(type), level), 0);
        return level;
    }
    std::unique_ptr<CTimeManager> m_clock;
    bool m_pages = false;
};

TEST_F(AudioMixer, AScriptGainBecomesDecibelsOnTheTypesLine) {
    struct Case {
        float gain, dB;
    };
    // The gain becomes 20 * log10(gain): 0.5 gives -6.0206. The result is held between -96 and 0:
    // gain 4 would be about +12 and 1e-9 would be -180, and gain 0 has no logarithm at all.
    const Case cases[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {0.0f, -96.0f}, {4.0f, 0.0f}, {1e-9f, -96.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        CAudioMixer::SetAIVolume(3, c.gain);
        EXPECT_NEAR(CAudioMixer::GetAIVolume(3), c.dB, 1e-3f);
        EXPECT_NEAR(Line(3), c.dB, 1e-3f);
    }
    CAudioMixer::SetAIVolume(3, 0.5f);
    CAudioMixer::InterpolateVolume(3, -10.0f, 0.0f);
    EXPECT_NEAR(Line(3), -16.0206f, 1e-3f) << "the line carries the engine level plus the script level";
    EXPECT_EQ(Line(4), 0.0f) << "other types keep theirs";
    // Master types run from 0 to 6; a set outside them is dropped and the read answers 0.
    CAudioMixer::SetAIVolume(7, 0.5f);
    EXPECT_EQ(CAudioMixer::GetAIVolume(7), 0.0f) << "no master type 7";
}

TEST_F(AudioMixer, ARampFromMinusTenToMinusTwentyMovesInEqualStepsAndEndsOnTheTarget) {
    CAudioMixer::InterpolateVolume(1, -10.0f, 0.0f);
    EXPECT_EQ(CAudioMixer::GetEngineVolume(1), -10.0f) << "no duration: at once";
    // A change of -10 over 1 s in steps of 0.125 s is -1.25 a frame, so eight frames cover the
    // whole ramp.
    m_clock->SetDT(0.125f);
    CAudioMixer::InterpolateVolume(1, -20.0f, 1.0f);
    EXPECT_EQ(CAudioMixer::GetEngineVolume(1), -10.0f) << "a ramp waits for the frames";
    float previous = -10.0f;
    for (int frame = 1; frame <= 8; ++frame) {
        SCOPED_TRACE(frame);
        CAudioMixer::Update(0.0f);
        EXPECT_NEAR(CAudioMixer::GetEngineVolume(1) - previous, -1.25f, 1e-5f);
        EXPECT_NEAR(Line(1), CAudioMixer::GetEngineVolume(1), 1e-6f);
        previous = CAudioMixer::GetEngineVolume(1);
    }
    // The ninth frame is past the duration: the level is set to the target itself, which removes
    // the rounding of the added steps, and the ramp is marked inactive. That is why the checks
    // below can be exact.
    CAudioMixer::Update(0.0f);
    EXPECT_EQ(CAudioMixer::GetEngineVolume(1), -20.0f) << "exactly the target once the time is past";
    EXPECT_EQ(Line(1), -20.0f);
    EXPECT_EQ(CAudioMixer::GetInterpolation(1)->m_bActive, 0);
    CAudioMixer::Update(0.0f);
    EXPECT_EQ(CAudioMixer::GetEngineVolume(1), -20.0f) << "an ended ramp moves nothing";
}

TEST_F(AudioMixer, ARampRequestedWhileOneRunsLosesTheOldRampsRestAndEndsOnItsOwnTarget) {
    m_clock->SetDT(0.25f);
    CAudioMixer::InterpolateVolume(2, -40.0f, 1.0f);
    CAudioMixer::Update(0.0f);
    ASSERT_NEAR(CAudioMixer::GetEngineVolume(2), -10.0f, 1e-5f);
    // Change asked -20 - (-10) = -10, less the -30 not yet applied: +20.
    CAudioMixer::InterpolateVolume(2, -20.0f, 1.0f);
    EXPECT_NEAR(CAudioMixer::GetInterpolation(2)->m_fTotalChange, 20.0f, 1e-5f);
    // Five frames of 0.25 s pass the 1 s duration, so the level comes from the target set at the
    // end and not from the sum of the steps.
    for (int frame = 0; frame < 5; ++frame) CAudioMixer::Update(0.0f);
    EXPECT_EQ(CAudioMixer::GetEngineVolume(2), -20.0f);
}

TEST_F(AudioMixer, PresetsAddUpAsDifferencesAndAMissingOneMovesBack) {
    // Each master type ramps over its own time; every ramp ends within
    // the frames of the longest.
    float longest = 0.0f;
    for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type)
        longest = std::max(longest, CAudioInfo::GetMasterType_VolumeInterpTime(type));
    m_clock->SetDT(0.1f);
    // The 2 makes up for the cut-off fraction and adds a frame: a longest time of 0.55 s gives 5 +
    // 2 = 7 frames, 0.7 s in all.
    const int frames = static_cast<int>(longest / 0.1f) + 2;
    const auto settle = [frames] {
        for (int frame = 0; frame < frames; ++frame) CAudioMixer::Update(0.0f);
    };
    CAudioMixer::CreatePresets(2);
    CAudioMixer::CreatePresets(5);
    ASSERT_EQ(CAudioMixer::GetPresetCount(), 2) << "a second call keeps the presets";
    CAudioMixer::SetVolumePresetValue(0, 0, -6.0f);
    CAudioMixer::SetVolumePresetValue(1, 0, -10.0f);
    CAudioMixer::SetVolumePresetValue(1, 6, -3.0f);
    // There are only presets 0 and 1, so this value is dropped and cannot reach any line later.
    CAudioMixer::SetVolumePresetValue(2, 0, -50.0f);
    EXPECT_EQ(CAudioMixer::GetVolumePresetValue(2, 0), 0.0f) << "no preset 2";
    CAudioMixer::InterpolateVolume(0, -2.0f, 0.0f);

    // Presets are added to the engine level: -2 - 6 = -8.
    CAudioMixer::LoadPreset(0);
    settle();
    EXPECT_FLOAT_EQ(CAudioMixer::GetEngineVolume(0), -8.0f) << "on top of the level already there";
    CAudioMixer::LoadPreset(1);
    settle();
    EXPECT_FLOAT_EQ(CAudioMixer::GetEngineVolume(0), -12.0f) << "-8 moved by -10 - -6";
    EXPECT_FLOAT_EQ(CAudioMixer::GetEngineVolume(6), -3.0f);
    EXPECT_EQ(CAudioMixer::GetLastPreset(), 1);
    // An unknown preset counts as all zeros, so the applied values are taken back: -12 + 10 = -2
    // for type 0 and -3 + 3 = 0 for type 6. Its number is still remembered as the last preset.
    CAudioMixer::LoadPreset(9);
    settle();
    EXPECT_FLOAT_EQ(CAudioMixer::GetEngineVolume(0), -2.0f) << "back by the applied -10";
    EXPECT_EQ(CAudioMixer::GetLastPreset(), 9);
    EXPECT_FLOAT_EQ(CAudioMixer::GetEngineVolume(6), 0.0f);
}

TEST_F(AudioMixer, AGateStoresItsStateAndNeverSilencesTheDefaultType) {
    EXPECT_TRUE(CAudioMixer::IsMasterTypeGateOn(4)) << "opened at initialisation";
    // The request names no master type, so the closed gate of type 4 must not touch it.
    const int32_t request = CVuskInterface::SendRequestSoundId(kTone, nullptr, nullptr, 0.0f, nullptr);
    ASSERT_NE(request, -1);
    CAudioMixer::SetMasterTypeGate(4, false);
    EXPECT_FALSE(CAudioMixer::IsMasterTypeGateOn(4));
    EXPECT_GT(Listen().left, 1000.0) << "sounds without a master type play on";
    CAudioMixer::SetMasterTypeGate(4, true);
    EXPECT_TRUE(CAudioMixer::IsMasterTypeGateOn(4));
}

TEST_F(AudioMixer, ScriptVolumesReachTheMixThroughTheMasterAudioTypesLine) {
    void* const type = CVuskInterface::CreateMasterAudioType(2, CAudioMixer::GetVolumeLine(2));
    ASSERT_NE(type, reinterpret_cast<void*>(intptr_t{-1}));
    ASSERT_NE(CVuskInterface::SendRequestSoundId(kTone, nullptr, type, 0.0f, nullptr), -1);
    // The unattenuated level serves as reference; the later checks compare ratios, where -6.02 dB
    // is 0.5 and -20 dB is 0.1.
    const double full = Listen().left;
    ASSERT_GT(full, 1000.0);
    CAudioMixer::SetAIVolume(2, 0.5f);
    EXPECT_NEAR(Listen().left / full, 0.5, 0.05) << "-6 dB from the script";
    CAudioMixer::SetAIVolume(5, 0.0f);
    EXPECT_NEAR(Listen().left / full, 0.5, 0.05) << "another master type's line changes nothing here";
    // Takes the script's half away first, so the engine level alone accounts for the expected 0.1.
    CAudioMixer::SetAIVolume(2, 1.0f);
    CAudioMixer::InterpolateVolume(2, -20.0f, 0.0f);
    EXPECT_NEAR(Listen().left / full, 0.1, 0.02) << "-20 dB from the engine level";
}

}  // namespace
}  // namespace audiotest
