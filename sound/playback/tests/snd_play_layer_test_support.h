// Shared by the play layer and container tests: the play layer started over
// a renderer whose mix is pulled by hand, constant-level samples that tell
// by ear which resource played, and the frame's update as the layer runs it.
#pragma once

#include <algorithm>
#include <vector>

#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/tests/snd_playback_test_support.h"

namespace sndtest {

class PlayLayerTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSnd(&init), 1);
    }
    void TearDown() override {
        SND_fn_vDesInitSnd();
        PlaybackTest::TearDown();
    }
    static _tduRefRes Ref(const SndResourceRef& resource) { return _tduRefRes{resource.GetInternalIndex()}; }
    // A mono PCM sample holding one level for all its frames.
    SndResourceRef LoadLevel(uint32_t id, int16_t level, uint32_t frames = 256, int32_t volume = 0) {
        SndPackageWriter::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000;
        sample.volume = volume;
        sample.wave.samples.assign(frames, level);
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        return Load(id, images.resource);
    }
    void* Play(const SndResourceRef& resource) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        return SND_fn_lPlaySnd(Ref(resource), -1, &param, 0, 0, m_fx);
    }
    // The left channel of the next frames of the mix.
    static std::vector<int16_t> Mix(uint32_t frames) {
        std::vector<int16_t> out(2 * frames, 0);
        static_cast<DUdi*>(SndManager::Instance()->GetRenderer())->GetData(out.data(), frames);
        std::vector<int16_t> left(frames);
        for (uint32_t i = 0; i < frames; ++i) left[i] = out[2 * i];
        return left;
    }
    // Plays the handle's sound through at most `pulls` frame updates of 128
    // frames: the levels heard in turn (a level repeated without a pause
    // counts once, the pauses between elements not at all), and whether it
    // still plays at the end.
    struct Heard {
        std::vector<int16_t> levels;
        bool playing = true;
    };
    static Heard Listen(void* h, int pulls) {
        Heard heard;
        int16_t last = 0;
        SndManager::Instance()->Synchro();
        for (int i = 0; i < pulls && heard.playing; ++i) {
            for (const int16_t v : Mix(128)) {
                if (v != 0 && v != last) heard.levels.push_back(v);
                last = v;
            }
            heard.playing = SND_fn_bTestIsPlayingSnd(h, nullptr) != 0;
            SndManager::Instance()->Synchro();
        }
        return heard;
    }
    VUSKFXCHAININFO m_fx;
};

}  // namespace sndtest
