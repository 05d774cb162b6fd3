// The event player held and let go: a held sound is not heard and goes on
// from where it stopped when let go (what the HOME menu and a disc error
// ask of the game's sound). The engine starts and runs its frames as the
// program does, through the public interface.
#include "sound/playback/snd_event_player.h"
#include "sound/playback/snd_play_layer.h"

#include "sound/api/snd_api.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

using Vusk::Private::ObjManager;
namespace W = SndPackageWriter;

class EventPlayer : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .capture = true}));
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
    }
    void TearDown() override {
        SND_fn_vStopAllEvents();
        for (const uint32_t id : m_loaded) EXPECT_EQ(ObjManager()->UnloadObject(id), SND_C_ResultOk);
        SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // A looping PCM sine of a second behind a sample event.
    void LoadLoopingSine() {
        W::Sample sample;
        sample.id = kResource;
        sample.dataId = kData;
        sample.loop = true;
        sample.wave.samples.resize(32000);
        for (size_t i = 0; i < sample.wave.samples.size(); ++i)
            sample.wave.samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 500.0 * double(i) / 32000.0));
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        W::Event event;
        event.id = kEvent;
        event.resource = kResource;
        Load(kData, images.data);
        Load(kResource, images.resource);
        Load(kEvent, W::EventImage(event));
    }
    void Load(uint32_t id, const W::Bytes& image) {
        ASSERT_TRUE(ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size())));
        m_loaded.insert(m_loaded.begin(), id);
    }
    // The largest sample level of a quarter second mixed, skipping the
    // stream rings' first 100 ms (what was mixed before the change).
    static int32_t Loudest() {
        for (int i = 0; i < 25; ++i) {
            Vusk::Private::SND_fn_vSynchroSoundImpl();
            fn_v_updateStreamBuffer();
            AXHostMixFrames(i % 3 == 2 ? 5 : 6);
        }
        (void)AXHostTakeOutput();
        for (int i = 0; i < 25; ++i) {
            Vusk::Private::SND_fn_vSynchroSoundImpl();
            fn_v_updateStreamBuffer();
            AXHostMixFrames(i % 3 == 2 ? 5 : 6);
        }
        int32_t loudest = 0;
        for (const int16_t s : AXHostTakeOutput()) loudest = std::max(loudest, std::abs(int32_t{s}));
        return loudest;
    }
    static constexpr uint32_t kEvent = 0x10000071, kResource = 0x20000071, kData = 0x30000071;
    std::vector<uint32_t> m_loaded;
};

TEST_F(EventPlayer, AHeldVoiceIsSilentAndGoesOnWhenLetGo) {
    LoadLoopingSine();
    ASSERT_EQ(SND_fn_lPlayEvent(kEvent), 1);
    EXPECT_GT(Loudest(), 8000) << "playing";
    SND_fn_vPauseAllEvents(true);
    EXPECT_EQ(Loudest(), 0) << "held";
    EXPECT_EQ(SND_fn_ulGetEventVoiceCount(), 1u) << "not ended, not started over";
    SND_fn_vPauseAllEvents(false);
    EXPECT_GT(Loudest(), 8000) << "let go";
}

}  // namespace
