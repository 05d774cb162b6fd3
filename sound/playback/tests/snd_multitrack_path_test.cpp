// The multitrack paths over multitracks made by the package writer: tracks
// summed with their static volumes, the game's track fades on the path's
// channel only, a re-target to more tracks, and the 3-D kinds' outputs.
#include <gtest/gtest.h>

#include "sound/playback/snd_multitrack3d_path.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using sndtest::Constant;
using sndtest::PullSamples;

constexpr SndReal kMute = SND_C_VolumeFloordB;
// LoadMultiTrack gives its tracks this channel by default, so a fade sent to kChannel + 1 must
// miss them all.
constexpr uint32_t kChannel = 0x100;

class MultiTrackPathTest : public sndtest::MusicTest {
protected:
    // The value the path's last tool gives on both channels, well after the
    // start of the pull.
    int16_t Heard(CPath* path, uint32_t output = 0) {
        // 256 stereo frames are 512 interleaved samples, and indexes 400 and 401 are the two sides
        // of frame 200. Each call also moves the path on by 256 frames, so the tracks must be long
        // enough for all the calls of a test.
        const sndtest::PullResult pull = PullSamples(*path->GetLastTool(output), 256, 2);
        EXPECT_EQ(pull.frames, 256u);
        EXPECT_EQ(pull.samples[400], pull.samples[401]) << "left and right";
        return pull.samples[400];
    }
    const _SND_tdstToolFormat m_stereo = sndtest::Pcm(2, 32000);
};

TEST_F(MultiTrackPathTest, FourTracksSumWithTheirVolumesAndFadesAndKeepThemWhenRetargetedToSix) {
    // Each value is double the one before, so a sum tells which tracks are in it. All four would
    // give 1500, and with track 2 at the floor 1100 is left.
    const SndResourceRef four = LoadMultiTrack(0x20000010, 0x30000010,
                                               {Constant(100, 20000), Constant(200, 20000), Constant(400, 20000),
                                                Constant(800, 20000)},
                                               {0, 0, kMute, 0});
    _SoundParam param = SND_fn_stDefaultSoundParam();
    OneShotPath* path = nullptr;
    ASSERT_EQ(Create_OneShotPath(&path, SourceFormat(four), const_cast<_SND_tdstToolFormat*>(&m_stereo), four,
                                 &param, nullptr),
              0);
    // The cast is right only because a multitrack source makes the creator build this kind of
    // path.
    auto* mtt = static_cast<OneShotMULTITRACKPath*>(path);
    ASSERT_EQ(mtt->GetNbTracks(), 4u);
    EXPECT_EQ(Heard(path), 100 + 200 + 800) << "track 2's static volume is the floor";

    struct Fade {
        const char* why;
        bool indexed;  // the track's own fader, else its branch
        int32_t track;
        uint32_t channel;
        int16_t heard;
    };
    // The rows build on one another because no fade is undone: 1100 stays through the two that
    // miss, falls to 1000 when track 0 goes, then to 200 when track 3 takes its 800 away.
    // Reordering them changes the expected values.
    const Fade fades[] = {
        {"another channel changes nothing", false, 0, kChannel + 1, 1100},
        {"track 16 of four changes nothing", false, 16, kChannel, 1100},
        {"the branch of track 0", false, 0, kChannel, 1000},
        {"the fader of track 3", true, 3, kChannel, 200},
    };
    for (const Fade& f : fades) {
        SCOPED_TRACE(f.why);
        if (f.indexed) path->IndexedFadeTrack(kMute, 0, 0, f.track, f.channel);
        else path->SetTrackVolume(kMute, 0, 0, f.track, f.channel);
        EXPECT_EQ(Heard(path), f.heard);
    }

    // The six add up to 630, and the faded tracks 0 and 3 take away 10 and 80, leaving 540. Track
    // 2 sounds again with its 40, because its silence came from the first resource's stored volume
    // and not from a fade on the path.
    const SndResourceRef six = LoadMultiTrack(0x20000011, 0x30000011,
                                              {Constant(10, 20000), Constant(20, 20000), Constant(40, 20000),
                                               Constant(80, 20000), Constant(160, 20000), Constant(320, 20000)});
    // A re-target takes two calls in this order, both with the new resource and its format, and
    // both must succeed before the new track count is read.
    ASSERT_TRUE(path->PreSetResource(SourceFormat(six), six));
    ASSERT_TRUE(path->SetResource(SourceFormat(six), six));
    ASSERT_EQ(mtt->GetNbTracks(), 6u);
    // Tracks 0 and 3 keep their fades; 4 and 5 start at full volume.
    EXPECT_EQ(Heard(path), 20 + 40 + 160 + 320);
    SND_DeletePath(path);
}

TEST_F(MultiTrackPathTest, TrackCountsOutsideTwoToSixteenAreRefused) {
    SndPackageWriter::MultiTrack one;
    one.tracks.resize(1);
    SndPackageWriter::SampleImages images;
    std::string error;
    // The lower limit is enforced by the writer itself, which makes no image from a single track.
    EXPECT_FALSE(SndPackageWriter::BuildMultiTrack(one, &images, &error));
    // A resource whose stored count is 17 is refused by the loader.
    const SndResourceRef two = LoadMultiTrack(0x20000012, 0x30000012, {Constant(1, 64), Constant(2, 64)});
    SndPackageWriter::MultiTrack m;
    m.id = 0x20000013;
    // The data id is that of the two-track resource loaded just above, so the image refers to data
    // that exists and the refusal below can't be put down to missing data.
    m.dataId = 0x30000012;
    m.tracks.resize(2);
    m.tracks[0].wave = m.tracks[1].wave = Constant(1, 64);
    ASSERT_TRUE(SndPackageWriter::BuildMultiTrack(m, &images, &error));
    // The image holds its words high byte first. After the 40-byte header, the count is the word
    // at 32, and its low byte is 3 further on. Changing 2 to 17 there leaves the rest of a valid
    // image as it was.
    images.resource[40 + 32 + 3] = 17;
    EXPECT_FALSE(Vusk::Private::ObjManager()->LoadObject(m.id, images.resource.data(),
                                                         static_cast<uint32_t>(images.resource.size())));
    (void)two;
}

TEST_F(MultiTrackPathTest, AThreeDMultitrackHasOneOutputPerTrackWithItsOwnVolume) {
    // The last argument is the positioning, 0 here in place of the default 3, and it is what makes
    // this a 3-D multitrack. The stored volumes are +1, 0 and -10 dB.
    const SndResourceRef res = LoadMultiTrack(0x20000014, 0x30000014,
                                              {Constant(300, 20000), Constant(500, 20000), Constant(700, 20000)},
                                              {0x10000, 0, -0xA0000}, 0);
    {
        // The lock is held while the native pointer is used, and the inner block releases it
        // before the path is created.
        VuskDataAutoLock lock;
        EXPECT_TRUE(SND_fn_bIsMultitrack3DResource(*res.GetNativePtr()));
    }
    // This kind takes one format and one parameter block per track, so both arrays must be as long
    // as the track count.
    _SND_tdstToolFormat formats[3] = {m_stereo, m_stereo, m_stereo};
    _SoundParam params[3] = {SND_fn_stDefaultSoundParam(), SND_fn_stDefaultSoundParam(), SND_fn_stDefaultSoundParam()};
    // Track 0: +2 dB asked over +1 dB stored plays at 0 dB; track 2: -90 dB
    // asked over -10 dB stored at the floor.
    params[0].rVolume = 0x20000;
    params[2].rVolume = -0x5A0000;
    OneShotPath* made = nullptr;
    ASSERT_EQ(Create_OneShotPath(&made, SourceFormat(res), formats, res, params, nullptr), 0);
    auto* path = static_cast<OneShotMULTITRACK3DPath*>(made);
    ASSERT_EQ(path->GetNbOutputs(), 3u);
    EXPECT_EQ(path->GetTrackVolume(0), 0);
    EXPECT_EQ(Heard(path, 0), 300);
    // Track 1 is heard at exactly its own 500, which shows that the outputs carry single tracks
    // and not the sum.
    EXPECT_EQ(Heard(path, 1), 500);
    EXPECT_EQ(path->GetTrackVolume(2), SND_C_VolumeFloordB);
    EXPECT_EQ(Heard(path, 2), 0);
    EXPECT_FALSE(path->SetResource(SourceFormat(res), res)) << "this kind is not re-targeted";
    SND_DeletePath(path);
}

TEST_F(MultiTrackPathTest, ALoopingThreeDMultitrackWrapsEachTrackWithoutAGap) {
    // Ramps that tell each frame apart; 3000 frames per pass.
    SndPackageWriter::Wave a = Constant(0, 3000), b = Constant(0, 3000);
    // One ramp runs from 1 to 3000 and the other from -1 to -3000. Neither contains 0, so inserted
    // silence, a repeated frame or a swap of the tracks each shows as a wrong value.
    for (uint32_t i = 0; i < 3000; ++i) {
        a.samples[i] = static_cast<int16_t>(1 + i);
        b.samples[i] = static_cast<int16_t>(-1 - static_cast<int16_t>(i));
    }
    const SndResourceRef res = LoadMultiTrack(0x20000015, 0x30000015, {a, b}, {}, 1);
    const _SND_tdstToolFormat mono = sndtest::Pcm(1, 32000);
    _SND_tdstToolFormat formats[2] = {mono, mono};
    _SoundParam params[2] = {SND_fn_stDefaultSoundParam(), SND_fn_stDefaultSoundParam()};
    CMultitrack3DLoopingPath* path = nullptr;
    ASSERT_EQ(CMultitrack3DLoopingPath::Create_Multitrack3DLoopingPath(&path, formats, res, params, nullptr), 0);
    std::vector<int16_t> heard[2];
    // 16 pulls of 512 make 8192 frames, enough to wrap at 3000 and again at 6000. Neither is a
    // multiple of 512, so both wraps fall inside a pull: 3000 is 440 frames into the sixth.
    for (int pull = 0; pull < 16; ++pull) {
        // The tracks are pulled in turn within each round, so they advance in step and neither
        // gets more than one pull ahead.
        for (uint32_t t = 0; t < 2; ++t) {
            const sndtest::PullResult r = PullSamples(*path->GetLastTool(t), 512, 1);
            ASSERT_EQ(r.frames, 512u) << "pull " << pull << " track " << t;
            heard[t].insert(heard[t].end(), r.samples.begin(), r.samples.end());
        }
    }
    // Frame 3000 must be 1 again, straight after the 3000 of frame 2999. The check stops at the
    // first mismatch and prints its frame.
    for (size_t i = 0; i < heard[0].size(); ++i) {
        ASSERT_EQ(heard[0][i], static_cast<int16_t>(1 + i % 3000)) << i;
        ASSERT_EQ(heard[1][i], static_cast<int16_t>(-1 - static_cast<int16_t>(i % 3000))) << i;
    }
    SND_DeletePath(path);
}

}  // namespace
