// The looping path over samples and a multitrack made by the package writer:
// the attack once, the loop section again and again without a gap, and
// positions that count the attack once.
#include <gtest/gtest.h>

#include "sound/playback/snd_looping_path.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using sndtest::PullSamples;

class LoopingPathTest : public sndtest::MusicTest {
protected:
    // A mono PCM ramp (frame i is 1 + i) looping from loopStart.
    SndResourceRef LoadLoop(uint32_t id, uint32_t frames, uint32_t loopStart) {
        SndPackageWriter::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000u;
        sample.loop = true;
        sample.loopStart = loopStart;
        sample.wave.rate = 32000;
        sample.wave.channels = 1;
        // The ramp starts at 1 so that no frame looks like silence, and each frame has its own
        // value. The largest ramp used here, 32000 frames, ends at 32000 and still fits 16 bits.
        for (uint32_t i = 0; i < frames; ++i) sample.wave.samples.push_back(static_cast<int16_t>(1 + i));
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildSample(sample, &images, &error)) << error;
        Load(sample.dataId, images.data);
        return Load(id, images.resource);
    }
    // Pulls the path's last tool again and again and joins the results. Each pull must come back
    // full: a short one at the point where the loop starts over would be a gap.
    std::vector<int16_t> Play(LoopingPath* path, uint32_t pulls, uint32_t frames = 512) {
        std::vector<int16_t> heard;
        for (uint32_t p = 0; p < pulls; ++p) {
            const sndtest::PullResult r = PullSamples(*path->GetLastTool(0), frames, 1);
            EXPECT_EQ(r.frames, frames) << "pull " << p;
            heard.insert(heard.end(), r.samples.begin(), r.samples.begin() + r.frames);
        }
        return heard;
    }
    // The same rate and channel count as the ramps, so their samples can be compared one for one.
    const _SND_tdstToolFormat m_mono = sndtest::Pcm(1, 32000);
};

TEST_F(LoopingPathTest, TheAttackPlaysOnceAndTheLoopJoinsWithoutAGap) {
    struct Case {
        const char* why;
        uint32_t loopStart;
        float attack;
    };
    const Case cases[] = {{"loop from frame 1000", 1000, 1000.0f / 32000.0f}, {"loop from the start", 0, 0.0f}};
    uint32_t id = 0x20000020;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const SndResourceRef res = LoadLoop(id++, 3000, c.loopStart);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        LoopingPath* path = nullptr;
        // This creation returns 0 when it succeeds and -1 when it refuses the resource, so the
        // result cannot be tested as a truth value.
        ASSERT_EQ(LoopingPath::Create_LoopingPath(&path, m_mono, res, &param, nullptr), 0);
        EXPECT_FLOAT_EQ(path->GetAttackDuration(), c.attack);
        // 16 pulls of 512 are 8192 frames, enough to pass the end of the sample at least twice.
        // The first end, at frame 3000, falls inside the sixth pull (2560 to 3071), so the join is
        // tested within one pull.
        const std::vector<int16_t> heard = Play(path, 16);
        for (uint32_t i = 0; i < heard.size(); ++i) {
            const uint32_t loopLength = 3000 - c.loopStart;
            // The whole sample is heard once, then the part from loopStart repeats. With loopStart
            // 1000, i = 5000 gives 1000 + 2000 % 2000 = 1000, so the expected value is 1001.
            const uint32_t frame = i < 3000 ? i : c.loopStart + (i - 3000) % loopLength;
            ASSERT_EQ(heard[i], static_cast<int16_t>(1 + frame)) << "frame " << i;
        }
        EXPECT_TRUE(path->IsLooping());
        SND_DeletePath(path);
    }
}

TEST_F(LoopingPathTest, PositionsCountTheAttackOnceWhileLooping) {
    const SndResourceRef res = LoadLoop(0x20000030, 32000, 16000);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    LoopingPath* path = nullptr;
    ASSERT_EQ(LoopingPath::Create_LoopingPath(&path, m_mono, res, &param, nullptr), 0);
    EXPECT_FLOAT_EQ(path->GetAttackDuration(), 0.5f);
    // Nothing has been pulled yet, so the path is still in its attack although the sample is
    // marked as looping.
    EXPECT_FALSE(path->IsLooping());
    // One second and a quarter: the attack, the loop once, a quarter second
    // into its second pass.
    (void)Play(path, 80, 500);
    ASSERT_TRUE(path->IsLooping());
    // 40000 frames were pulled: 16000 of attack, 16000 for one pass and 8000 into the next. The
    // position is 0.5 + 0.25, where plain playing time would give 1.25.
    EXPECT_NEAR(path->GetPos(), 0.75f, 0.001f);
    // One second from the start is half a second into the loop section.
    path->SetPos(0x10000);
    // The sub-path counts from the loop's start, so the attack is taken off: 1.0 - 0.5 = 0.5.
    EXPECT_NEAR(path->GetSubPath()->GetPos(), 0.5f, 0.001f);
    SND_DeletePath(path);
}

TEST_F(LoopingPathTest, ALoopInMemoryKeepsItsPitchAndOtherKindsAreRefused) {
    const SndResourceRef res = LoadLoop(0x20000040, 3000, 100);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    param.rPitch = 0x14000;
    LoopingPath* path = nullptr;
    ASSERT_EQ(LoopingPath::Create_LoopingPath(&path, m_mono, res, &param, nullptr), 0);
    EXPECT_EQ(path->GetPitch(), 0x14000) << "a sample in memory keeps its pitch";
    SND_DeletePath(path);
    const SndResourceRef silence = LoadSilence(0x20000041, 1.0f);
    // After the refusal the result alone is checked; path still held the address of the deleted
    // path before the call.
    EXPECT_EQ(LoopingPath::Create_LoopingPath(&path, m_mono, silence, &param, nullptr), -1);
}

TEST_F(LoopingPathTest, ALoopingMultitrackStartsOverWithoutAGap) {
    SndPackageWriter::Wave a = sndtest::Constant(0, 2000), b = sndtest::Constant(0, 2000);
    for (uint32_t i = 0; i < 2000; ++i) {
        a.samples[i] = static_cast<int16_t>(1 + i);
        b.samples[i] = static_cast<int16_t>(10000);
    }
    // Track b is put at the volume floor, so the ramp of track a must come through unchanged. Any
    // trace of b's constant 10000 would shift the samples.
    const SndResourceRef res = LoadMultiTrack(0x20000050, 0x30000050, {a, b}, {0, SND_C_VolumeFloordB});
    _SoundParam param = SND_fn_stDefaultSoundParam();
    LoopingPath* path = nullptr;
    ASSERT_EQ(LoopingPath::Create_LoopingPath(&path, m_mono, res, &param, nullptr), 0);
    // 12 pulls of 512 are 6144 frames: three passes of 2000 and 144 frames of a fourth. There is
    // no attack here, so the whole wave repeats.
    const std::vector<int16_t> heard = Play(path, 12);
    for (uint32_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<int16_t>(1 + i % 2000)) << i;
    SND_DeletePath(path);
}

}  // namespace
