#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/base/input/tests/ino_input_rig.h"

namespace {

using Vorn::GamePadInterface;

// The gamepad's rounding of each component: up to the hundredth.
float Rounded(float v) { return std::ceil(100.0f * v) / 100.0f; }

class Replay : public ino_test::EngineInputRig {};

// A recording of four remotes over 300 frames, written to a file and read
// back, is played through the remote model, the gamepads and the hooks: every
// sample the remotes sent reaches the engine's acceleration, rounded.
TEST_F(Replay, ARecordedSessionReachesTheEngineSampleBySample) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> g(-3.4f, 3.4f);
    WPADHostScript recorded;
    recorded.Connect(0, 0).Connect(20, 1).Connect(0, 2).Disconnect(150, 2).Connect(170, 2);
    recorded.Connect(50, 3).Disconnect(260, 3).Length(300);
    for (uint32_t f = 0; f < 300; ++f) {
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            if (f % 9 == 4) {
                recorded.Samples(f, ch, {{g(rng), g(rng), g(rng)}, {g(rng), g(rng), g(rng)},
                                         {g(rng), g(rng), g(rng)}});
            } else {
                recorded.Accel(f, ch, {g(rng), g(rng), g(rng)});
            }
            // HOME left out: a press of it ends the game's read for the
            // menu, so the samples after it would reach a later frame.
            if (f % 11 == 0) recorded.Buttons(f, ch, rng() & KPAD_BUTTON_MASK & ~uint32_t(KPAD_BUTTON_HOME));
        }
    }
    char dir[] = "/tmp/ino_replay_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/session.txt";
    ASSERT_EQ(WPADHostWriteRecording(&recorded, path.c_str()), WPADRecordingResult::Ok);
    const WPADRecordingResult loaded = WPADHostLoadRecording(path.c_str(), &script_, nullptr);
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_EQ(loaded, WPADRecordingResult::Ok);

    recorded.Rewind();
    WPADHostRemote expected[WPAD_MAX_CONTROLLERS];
    uint32_t compared = 0;
    for (uint32_t frame = 0; recorded.NextFrame(expected); ++frame) {
        Frame();
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            const WPADHostRemote& r = expected[ch];
            Vorn::WIIAccelerationHook* hook = Hook(ch);
            if (!r.present) {
                if (hook != nullptr) {
                    EXPECT_FALSE(hook->IsConnected());
                }
                continue;
            }
            SCOPED_TRACE(testing::Message() << "frame " << frame << " channel " << ch);
            ASSERT_NE(hook, nullptr);
            ASSERT_TRUE(hook->IsConnected());
            ASSERT_EQ(hook->GetActiveSampleCount(), r.sampleCount);
            auto* pad = static_cast<Vorn::GamePadWii*>(hook->GetAttachedDevice());
            // Newest first: sample i of the pad is the frame's sample count-1-i.
            for (uint32_t i = 0; i < r.sampleCount; ++i) {
                ASSERT_TRUE(pad->SetActiveSample(static_cast<uint8_t>(i)));
                const KPADVec3& s = r.accel[r.sampleCount - 1 - i];
                const Vorn::Vector3<float>& a = hook->GetAcceleration(GamePadInterface::kMainUnit);
                EXPECT_EQ(a.x, Rounded(s.x));
                EXPECT_EQ(a.y, Rounded(s.y));
                EXPECT_EQ(a.z, Rounded(s.z));
                ++compared;
            }
            ASSERT_TRUE(pad->SetActiveSample(0));
            EXPECT_EQ(hook->GetButtonDown(GamePadInterface::kButton3),
                      (r.buttons & KPAD_BUTTON_A) != 0);
        }
    }
    EXPECT_EQ(compared, 1306u) << "every sample of every connected remote";
    EXPECT_EQ(connections_, 5);
    EXPECT_EQ(disconnections_, 2);
    EXPECT_EQ(manager_->GetDeviceCount(), 4u);
}

}  // namespace
