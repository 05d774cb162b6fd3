// The hardware multitrack path built on its own, over resources made by the
// package writer: its graph for looping and non-looping multitracks, the
// track faders reached only through the path's channel, and each track's
// hardware voice description and binding.
#include <gtest/gtest.h>

#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/dsp/snd_tool_transition.h"
#include "sound/playback/snd_hardware_multitrack_path.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using sndtest::Constant;

// The channel every multitrack of FourTracks is built for; kHwChannel + 1 then serves as a channel
// that must not match.
constexpr uint32_t kHwChannel = 0x100;

class HardwareMultitrackPathTest : public sndtest::MusicTest {
protected:
    // Builds and loads a 16 kHz multitrack of 3000 frames whose tracks can be told apart: track t
    // holds the constant 100 * (t + 1) and has volume -0x10000 * t, so track 2 sits at -0x20000.
    // Track 3 is the stereo one.
    SndResourceRef FourTracks(uint32_t id, bool loop) {
        SndPackageWriter::MultiTrack m;
        m.id = id;
        // Data ids run 0x10000000 above resource ids (0x20000100 goes with 0x30000100), so callers
        // can count ids up without the two ranges meeting.
        m.dataId = id + 0x10000000u;
        m.channel = kHwChannel;
        m.loop = loop;
        for (int t = 0; t < 4; ++t) {
            SndPackageWriter::MultiTrack::Track track;
            track.wave = Constant(static_cast<int16_t>(100 * (t + 1)), 3000, 16000, t == 3 ? 2 : 1);
            track.volume = -0x10000 * t;
            m.tracks.push_back(track);
        }
        SndPackageWriter::SampleImages images;
        std::string error;
        EXPECT_TRUE(SndPackageWriter::BuildMultiTrack(m, &images, &error)) << error;
        Load(m.dataId, images.data);
        return Load(m.id, images.resource);
    }
};

TEST_F(HardwareMultitrackPathTest, ALoopingMultitrackEndsInATransitionAndAnotherInTheMultitrackTool) {
    struct Case {
        const char* why;
        bool loop;
    };
    const Case cases[] = {{"not looping", false}, {"looping", true}};
    uint32_t id = 0x20000100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CPath* made = nullptr;
        ASSERT_EQ(Create_HardwareMultitrackPath(&made, FourTracks(id++, c.loop)), 1);
        auto* path = static_cast<MultitrackHardwarePath*>(made);
        EXPECT_EQ(path->GetNbTracks(), 4u);
        EXPECT_EQ(path->IsLooping(), c.loop);
        ASSERT_NE(path->GetMultiTrack(), nullptr);
        // The cast gives both arms of the conditional the common type CTool*. All four tracks are
        // then expected to share this one tool.
        CTool* last = c.loop ? static_cast<CTool*>(path->GetTransition()) : path->GetMultiTrack();
        EXPECT_EQ(path->GetTransition() != nullptr, c.loop);
        for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(path->GetLastTool(t), last);
        EXPECT_EQ(path->GetPos(), 0.0f);
        // Just the addresses matter here: four distinct ones are enough to check that each voice
        // leads back to the track it was bound to.
        int voices[4] = {};
        for (uint32_t t = 0; t < 4; ++t) {
            ASSERT_TRUE(path->AssociateTracksToHardwareVoices(&voices[t], t));
            EXPECT_EQ(path->GetMultiTrack()->GetAssociatedTrack(&voices[t]), static_cast<int32_t>(t));
        }
        _sHardwareVoiceInitParam init;
        // Track 3 is asked for because it is stereo: two channels can only come from the track's
        // own description, not from that of track 0.
        path->GetTrackHardwareVoiceInitParam(init, 3);
        EXPECT_EQ(init.ulNbChannels, 2u);
        EXPECT_EQ(init.ulSampleRate, 16000u);
        EXPECT_EQ(init.ulLengthSamples, 3000u);
        EXPECT_EQ(init.ulLooping, c.loop ? 1u : 0u);
        EXPECT_EQ(init.pLastTool, last);
        EXPECT_NE(init.pSourceFormat, nullptr);
        SND_DeletePath(made);
    }
}

TEST_F(HardwareMultitrackPathTest, TrackVolumesReachOnlyThePathsChannelAndItsTracks) {
    CPath* made = nullptr;
    ASSERT_EQ(Create_HardwareMultitrackPath(&made, FourTracks(0x20000100, false)), 1);
    struct Change {
        const char* why;
        int32_t track;
        uint32_t channel;
        uint32_t heardTrack;
        SndReal volume;  // the request's volume (0) once the track's own and its fader are added
    };
    // The cases share one path, so the order counts: the three changes that must have no effect
    // come first, and the last one moves track 2's fader for good. Its result is 0 - 0x20000 -
    // 0x60000 = -0x80000. Index 4 is one past the last track and must leave track 3 at -0x30000.
    const Change changes[] = {
        {"untouched: the track's own volume", 0, kHwChannel + 1, 2, -0x20000},
        {"another channel", 2, kHwChannel + 1, 2, -0x20000},
        {"the track count itself", 4, kHwChannel, 3, -0x30000},
        {"track 2 of the path's channel", 2, kHwChannel, 2, -0x20000 - 0x60000},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.why);
        made->SetTrackVolume(-0x60000, 0, 0, c.track, c.channel);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.rVolume = 0;
        made->SetPublicSndParam(&param, c.heardTrack);
        EXPECT_EQ(param.rVolume, c.volume);
    }
    // Track 2's fader is still at -0x60000 from the last case, so a request already at the floor
    // would fall below it without the clamp.
    _SoundParam floor = SND_fn_stDefaultSoundParam();
    floor.rVolume = SND_C_VolumeFloordB;
    made->SetPublicSndParam(&floor, 2);
    EXPECT_EQ(floor.rVolume, SND_C_VolumeFloordB) << "never below the floor";
    SND_DeletePath(made);
}

TEST_F(HardwareMultitrackPathTest, ASampleIsOneTrackOutsideEveryChannelAndASilenceNoPathAtAll) {
    const SndResourceRef sample = LoadPcm(0x20000100, 0x30000100, sndtest::Ramp(2000));
    auto* path = SND_NewPath<MultitrackHardwarePath>(sample);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->GetNbTracks(), 1u);
    EXPECT_EQ(path->GetChannelId(), MultitrackHardwarePath::kNoChannel);
    // Track 0 does exist and the fader asks for the floor, so the channel mismatch alone keeps
    // this from being heard.
    path->SetTrackVolume(SND_C_VolumeFloordB, 0, 0, 0, kHwChannel);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    param.rVolume = -0x10000;
    path->SetPublicSndParam(&param, 0);
    EXPECT_EQ(param.rVolume, -0x10000) << "a sample adds nothing, and its fader was never reached";
    SND_DeletePath(path);
    // A non-null start value shows that a refused creation clears the caller's pointer itself. The
    // address is never followed here.
    CPath* none = reinterpret_cast<CPath*>(uintptr_t{1});
    EXPECT_EQ(Create_HardwareMultitrackPath(&none, LoadSilence(0x20000101, 0.5f)), 0);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
