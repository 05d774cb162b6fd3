// The voices behind the sound manager, end to end with the mixer: which
// kind a resource gets, a pure tool voice heard at once and freed at its
// end, a positional mono sample on a hardware stream tool that waits for the
// virtual player, virtual and back again at the same place, a quiet voice
// made virtual, a resource no voice can play dropped, the atomic-object
// test, the speaker placement and the tool side's audio modes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sound/base/snd_project.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_hardware_voice.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_tool_voice.h"
#include "sound/playback/tests/snd_music_test_support.h"
#include "sound/playback/tests/snd_playback_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::Ramp;

// Runs each test against a real manager with a 32 kHz stereo renderer. Nothing advances by itself:
// Mix pulls the output, and Manager().Synchro() lets the virtual player decide which voices are
// heard, so a test chooses the order of the two.
class ManagerVoiceTest : public sndtest::PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(Pcm(2, 32000), nullptr), 1);
        SND_fn_vInstallSoundManagerHooks();
        _MicroParam listener{};
        // The listener looks along +z, which is what puts the position {0, 0, 1} of InTheWorld
        // straight ahead.
        listener.stNormal = {0.0f, 0.0f, 1.0f};
        listener.stTangent = {1.0f, 0.0f, 0.0f};
        m_micro = SND_fn_hCreateMicroSxdMic(&listener);
    }
    // Undoes SetUp in reverse: the listener and the hooks go while the manager still exists, and
    // the base fixture goes last.
    void TearDown() override {
        SND_fn_vDestroyMicroSxdMic(m_micro);
        SND_fn_vRemoveSoundManagerHooks();
        SndManager::DestroyInstance();
        PlaybackTest::TearDown();
    }
    SndManager& Manager() { return *SndManager::Instance(); }
    // The cast is unchecked and needs a manager whose Init succeeded; after a failed one
    // GetRenderer() is null.
    DUdi& Udi() { return *static_cast<DUdi*>(Manager().GetRenderer()); }
    std::vector<int16_t> Mix(uint32_t frames) {
        // The buffer is filled with a non-zero pattern, so a pass that wrote nothing could not be
        // taken for silence. It holds two samples per frame.
        std::vector<int16_t> out(2 * frames, 0x5A5A);
        Udi().GetDataRenderer(out.data(), frames);
        return out;
    }
    // The request is taken by value, so whatever the manager writes into it does not reach the
    // caller's copy. A resource that cannot be started gives SND_C_InvalidVoice instead of a
    // handle.
    void* Play(const SndResourceRef& resource, _SoundParam param, int32_t quiet = 0) {
        return Manager().Play(_tduRefRes{resource.GetInternalIndex()}, &param, 0, quiet, m_fx);
    }
    // A sound in the world one unit ahead of the listener, heard through it.
    static _SoundParam InTheWorld() {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        // Clearing the flags also clears SND_C_SoundParamNoPosition, without which the position
        // counts. A test that later sets ulMicroLinked to 0 makes the same sound unheard.
        param.ulFlags = 0;
        param.ulMicroLinked = 1;
        param.stPosition = {0.0f, 0.0f, 1.0f};
        return param;
    }
    // A handle is a ManagerVoice address kept as void*, so it is cast back to that type first and
    // then down; going straight to the derived class could give a wrong address. Nothing checks
    // the kind, so use it for tool voices only.
    static ManagerToolVoice* AsTool(void* voice) {
        return static_cast<ManagerToolVoice*>(static_cast<ManagerVoice*>(voice));
    }
    // Gives write access to the loaded resource itself, not to a copy. Tests that change a field
    // through it put the old value back before they end.
    static _tdstBlockResourceMem& Mem(const SndResourceRef& resource) { return *resource.GetNativePtr(); }

    VUSKFXCHAININFO m_fx;
    void* m_micro = nullptr;
};

bool AnyNonZero(const std::vector<int16_t>& v) {
    return std::any_of(v.begin(), v.end(), [](int16_t s) { return s != 0; });
}

TEST_F(ManagerVoiceTest, AStereoToolSampleIsHeardAtOnceAndItsEndDeletesTheVoice) {
    // 2 * 1024 samples in two channels are 1024 frames, which is two passes of 512.
    const SndResourceRef sample = LoadPcm(0x20000301, 0x30000301, Ramp(2 * 1024), 2);
    void* handle = Play(sample, SND_fn_stDefaultSoundParam());
    ASSERT_NE(handle, SND_C_InvalidVoice);
    ManagerToolVoice* voice = AsTool(handle);
    EXPECT_TRUE(voice->IsPureTool()) << "stereo, not placed in the world, no speaker";
    EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kAudible) << "connected without the virtual player";
    EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 0u);
    EXPECT_TRUE(AnyNonZero(Mix(512))) << "heard in the first mixing pass, before any update";
    int passes = 0;
    // TestIsPlaying does more than ask: when the voice has ended it deletes it and returns 0. From
    // then on the handle must not be used, which is why the checks below look at counts and at the
    // mix.
    while (Manager().TestIsPlaying(handle, nullptr) != 0) {
        ASSERT_LT(++passes, 10) << "the sample ends";
        (void)Mix(512);
    }
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "the ended voice was deleted";
    EXPECT_EQ(Mix(512), std::vector<int16_t>(1024, 0));
}

// The software mix has no obstruction filter: an obstruction of one half
// lowers the track by about 6 dB, so it is heard at about half its level.
TEST_F(ManagerVoiceTest, AnObstructedSoftwareTrackIsMixedAtAboutHalfItsLevel) {
    const SndResourceRef sample = LoadPcm(0x2000030E, 0x3000030E, std::vector<int16_t>(2 * 1024, 8000), 2);
    // Plays the sample with the given obstruction and returns the largest level of its first pass.
    // It then mixes until the voice has ended, so that the next measurement does not have this one
    // in its mix.
    const auto peak = [&](float obstruction) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.stOccObst.fObstruction = obstruction;
        void* handle = Play(sample, param);
        EXPECT_NE(handle, SND_C_InvalidVoice);
        int32_t most = 0;
        for (int16_t v : Mix(512)) most = std::max<int32_t>(most, std::abs(v));
        for (int passes = 0; Manager().TestIsPlaying(handle, nullptr) != 0 && passes < 10; ++passes) (void)Mix(512);
        return most;
    };
    const int32_t clear = peak(0.0f);
    const int32_t obstructed = peak(0.5f);
    // Guards the division below and makes sure there was a real signal to compare.
    ASSERT_GT(clear, 1000);
    // Comparing two measurements cancels every gain they share. Six decibels down is a factor of
    // 10^(-6/20), about 0.501, hence one half with a small margin.
    EXPECT_NEAR(static_cast<double>(obstructed) / clear, 0.5, 0.03);
    SND_vDestroyProjectSettings();
}

TEST_F(ManagerVoiceTest, AMonoSampleInTheWorldWaitsForTheVirtualPlayerOnAHardwareStreamTool) {
    const SndResourceRef sample = LoadPcm(0x20000302, 0x30000302, Ramp(32000));
    void* handle = Play(sample, InTheWorld());
    ASSERT_NE(handle, SND_C_InvalidVoice);
    ManagerToolVoice* voice = AsTool(handle);
    ASSERT_EQ(voice->GetNbTracks(), 1u);
    // lSoftware 0 sends a track to a hardware stream tool, 1 to the software mix. The first kind
    // needs a parameter set of its own, hence the count of one below.
    EXPECT_EQ(voice->GetTrack(0).lSoftware, 0) << "one hardware-stream track";
    EXPECT_EQ(voice->GetNbHwParams(), 1u);
    EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kHanded);
    EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 1u);
    ASSERT_NE(voice->GetPath(), nullptr) << "built, not connected";
    // Taken before the pass so that an unchanged position afterwards proves that the mixer did not
    // pull the path.
    const float start = voice->GetPath()->GetPos();
    (void)Mix(512);
    EXPECT_EQ(Udi().GetNbStreamVoices(), 0u) << "nothing plays before the player decides";
    EXPECT_EQ(voice->GetPath()->GetPos(), start);
    EXPECT_EQ(voice->GetTrack(0).lConnection, ManagerToolVoice::kNoStreamTool);

    // The virtual player makes its choice here. The voice goes from kHanded to kAudible, takes a
    // stream voice, and its track's lConnection changes from kNoStreamTool to a value of zero or
    // more.
    Manager().Synchro();
    EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kAudible);
    EXPECT_GE(voice->GetTrack(0).lConnection, 0);
    ASSERT_EQ(Udi().GetNbStreamVoices(), 1u);
    (void)Mix(512);
    EXPECT_GT(voice->GetPath()->GetPos(), start) << "the stream tool pulls the path";
    // Stopping acts at once: the stream voice and the player's entry are both gone without another
    // Synchro.
    Manager().Stop(handle);
    EXPECT_EQ(Udi().GetNbStreamVoices(), 0u);
    EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 0u);
}

TEST_F(ManagerVoiceTest, AQuietLoopingVoiceGoesVirtualAndComesBackWhereItStopped) {
    const SndResourceRef sample = LoadPcm(0x20000303, 0x30000303, Ramp(32000));
    // The loop flag decides the outcome of this test: a looping voice may go virtual and return,
    // while a one-shot voice that is too quiet is killed. It is set before Play and cleared again
    // before the end.
    Mem(sample).stSample.ulLoop = 1;
    _SoundParam param = InTheWorld();
    void* handle = Play(sample, param, 1);
    ASSERT_NE(handle, SND_C_InvalidVoice);
    ManagerToolVoice* voice = AsTool(handle);
    Manager().Synchro();
    ASSERT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kAudible);
    for (int i = 0; i < 4; ++i) (void)Mix(512);
    // The path's position at the moment it is last pulled; both later comparisons are exact
    // because nothing may move it while the voice is virtual.
    const float heard = voice->GetPath()->GetPos();

    // Not heard through the listener: the roll-off floor, -96 dB.
    param.ulMicroLinked = 0;
    ASSERT_EQ(Manager().SetParam(handle, &param, m_fx), 1);
    // SetParam hands over the new level; the state is checked after Synchro, where the player
    // ranks its voices again.
    Manager().Synchro();
    EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kVirtualAgain) << "looping: virtual, not killed";
    EXPECT_FALSE(voice->IsChildConnected());
    EXPECT_EQ(Udi().GetNbStreamVoices(), 0u);
    ASSERT_NE(voice->GetPath(), nullptr) << "the path stays";
    // The manager answers -1 for a virtual voice, yet the voice still counts as playing and its
    // path keeps the real position. A caller must not read -1 as the end of the sound.
    EXPECT_EQ(Manager().GetPos(handle), -1.0f) << "no position while virtual";
    EXPECT_EQ(Manager().TestIsPlaying(handle, nullptr), 1);
    for (int i = 0; i < 4; ++i) (void)Mix(512);
    EXPECT_EQ(voice->GetPath()->GetPos(), heard) << "a path nobody pulls does not advance";

    param.ulMicroLinked = 1;
    ASSERT_EQ(Manager().SetParam(handle, &param, m_fx), 1);
    Manager().Synchro();
    EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kAudible);
    EXPECT_EQ(Udi().GetNbStreamVoices(), 1u);
    // Checked before any further mixing, so the position must equal the stored one exactly.
    EXPECT_EQ(Manager().GetPos(handle), heard) << "on from where it was disconnected";
    Mem(sample).stSample.ulLoop = 0;
    Manager().Stop(handle);
}

// Two reasons for a voice to be dropped, with the same course: Play still returns a valid handle,
// Synchro decides against the voice, and the next TestIsPlaying deletes it.
TEST_F(ManagerVoiceTest, AQuietOneShotVoiceIsKilledAndAKind10ResourceNeverBecomesAudible) {
    struct Case {
        const char* why;
        uint32_t kind;
        uint32_t software;
        // Set for the first case only, so that the kind 10 voice cannot owe its end to being
        // quiet.
        bool quiet;
    } cases[] = {
        {"a one-shot sample below -48 dB with the quiet flag", SND_RESOURCE_SAMPLE, 1, true},
        {"kind 10: a hardware voice the renderer cannot play", 10, 1, false},
    };
    uint32_t id = 0x20000310;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const SndResourceRef resource = LoadPcm(id, id + 0x10000000, Ramp(32000));
        ++id;
        Mem(resource).ulKind = c.kind;
        _SoundParam param = InTheWorld();
        param.ulMicroLinked = 0;
        void* handle = Play(resource, param, c.quiet ? 1 : 0);
        ASSERT_NE(handle, SND_C_InvalidVoice);
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 1u);
        Manager().Synchro();
        // The handle can still be followed here because deletion is put off until TestIsPlaying.
        // After that call the test uses only the counts.
        EXPECT_NE(static_cast<ManagerVoice*>(handle)->GetVirtualState(), VirtualVoiceExt::kAudible);
        EXPECT_EQ(Udi().GetNbStreamVoices(), 0u);
        EXPECT_EQ(Manager().TestIsPlaying(handle, nullptr), 0);
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "deleted at the next is-playing test";
        EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 0u);
        // The resource was loaded as a sample, so its kind is put back before the fixture takes it
        // down.
        Mem(resource).ulKind = SND_RESOURCE_SAMPLE;
    }
}

TEST_F(ManagerVoiceTest, EachResourceGetsTheVoiceKindItAsksFor) {
    const SndResourceRef tool = LoadPcm(0x20000320, 0x30000320, Ramp(64));
    const SndResourceRef hardware = LoadPcm(0x20000321, 0x30000321, Ramp(64));
    // With this flag at 0 a sample gets a hardware voice. The silence below has no such choice
    // made for it and is expected to get a tool voice.
    Mem(hardware).stSample.ulSoftware = 0;
    const SndResourceRef silence = LoadSilence(0x20000322, 1.0f);
    const _SoundParam param = SND_fn_stDefaultSoundParam();
    struct Case {
        const char* why;
        const SndResourceRef* resource;
        int32_t toolVoice;
    } cases[] = {
        {"a sample with its tool flag", &tool, 1}, {"a sample without it", &hardware, 0}, {"a silence", &silence, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Creating the voice directly leaves the manager's Play and the virtual player out of it,
        // so it stays kIdle and the test itself has to delete it.
        ManagerVoice* voice = ManagerVoice::CreateManagerVoice(*c.resource, param, m_fx, 0, 0);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->IsToolVoice(), c.toolVoice);
        // Checks the object's real class, so that IsToolVoice and the class that was built cannot
        // disagree.
        EXPECT_EQ(dynamic_cast<ManagerHardwareVoice*>(voice) != nullptr, c.toolVoice == 0);
        EXPECT_EQ(voice->GetVirtualState(), VirtualVoiceExt::kIdle);
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 1u);
        ManagerVoice::DeleteManagerVoice(voice);
    }
    // Deleting null is allowed and must not count a voice down: the number stays at 0.
    ManagerVoice::DeleteManagerVoice(nullptr);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
    Mem(hardware).stSample.ulSoftware = 1;
}

TEST_F(ManagerVoiceTest, AVoiceReferencesItsResourceAndTheSoundDataOfItsOwnClassOnly) {
    const SndResourceRef sample = LoadPcm(0x20000330, 0x30000330, Ramp(64));
    ManagerVoice* voice = ManagerVoice::CreateManagerVoice(sample, SND_fn_stDefaultSoundParam(), m_fx, 0, 0);
    ASSERT_NE(voice, nullptr);
    struct Case {
        const char* why;
        uint32_t streamed;
        uint32_t id;
        uint32_t objectClass;
        int32_t referenced;
    } cases[] = {
        {"its own resource", 0, 0x20000330, SND_C_ObjectClassResource, 1},
        {"another resource", 0, 0x20000331, SND_C_ObjectClassResource, 0},
        {"its sound data", 0, 0x30000330, SND_C_ObjectClassSoundData, 1},
        {"the same id as streamed data of an unstreamed sample", 0, 0x30000330, SND_C_ObjectClassStreamedData, 0},
        {"streamed: the stream is its data", 1, 0x30000330, SND_C_ObjectClassStreamedData, 1},
        {"streamed without a preloaded head: no sound data", 1, 0x30000330, SND_C_ObjectClassSoundData, 0},
        {"any other class", 0, 0x30000330, SND_C_ObjectClassRolloff, 0},
    };
    // One voice serves all cases while the streamed flag changes under it. The same sound data id
    // is referenced with the flag at 0 and no longer with it at 1, so the answer follows the
    // resource's present state and not what it was when the voice was made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Mem(sample).stSample.ulStreamed = c.streamed;
        EXPECT_EQ(voice->IsAtomicObjectReferenced(c.id, c.objectClass), c.referenced);
    }
    Mem(sample).stSample.ulStreamed = 0;
    ManagerVoice::DeleteManagerVoice(voice);
}

TEST_F(ManagerVoiceTest, ASpeakerAssignedSampleIsPlacedAtItsSpeakerAndSpeaker5KeepsItsDistance) {
    const SndResourceRef sample = LoadPcm(0x20000340, 0x30000340, Ramp(64));
    // Selects the hardware voice, which the unchecked cast in the loop relies on.
    Mem(sample).stSample.ulSoftware = 0;
    // The length of the position vector, which is the distance from the listener, created at the
    // origin.
    const auto Distance = [](const _SoundParam& p) {
        return std::sqrt(p.stPosition.x * p.stPosition.x + p.stPosition.y * p.stPosition.y +
                         p.stPosition.z * p.stPosition.z);
    };
    // Each case gives the speaker, the distance asked for and the one expected. Speaker 5 keeps
    // the distance but not below a minimum, so 0.001 becomes 0.01; speaker 0 ignores the 4.0 and
    // gives its own 10.
    struct Case {
        const char* why;
        uint32_t speaker;
        float distance;  // of the request
        float placed;    // from the listener afterwards
        bool keepsRolloff;
    } cases[] = {
        {"speaker 5 keeps the request's distance", 5, 4.0f, 4.0f, true},
        {"and at least 0.01 of it", 5, 0.001f, 0.01f, true},
        // Speaker 0 stands ten units ahead of the listener.
        {"any other speaker: at the speaker, no roll-off", 0, 4.0f, 10.0f, false},
        {"speaker 7: none, the request's place", SND_C_SpeakerNone, 4.0f, 4.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Mem(sample).stSample.ulSpeaker = c.speaker;
        auto* voice = static_cast<ManagerHardwareVoice*>(
            ManagerVoice::CreateManagerVoice(sample, SND_fn_stDefaultSoundParam(), m_fx, 0, 0));
        ASSERT_NE(voice, nullptr);
        _SoundParam param = InTheWorld();
        // The request lies along y, away from the place of speaker 0, so a position left unchanged
        // would show in the distance: 4 instead of 10.
        param.stPosition = {0.0f, c.distance, 0.0f};
        // A recognisable roll-off id: afterwards it is either still there or replaced by
        // 0xFFFFFFFF, which means none.
        param.ulRolloff = 0x70000001;
        // Rewrites the request in place, so param holds the placed result from here on.
        voice->UpdateSoundParam(param);
        EXPECT_NEAR(Distance(param), c.placed, 1e-4f);
        EXPECT_EQ(param.ulFlags & SND_C_SoundParamNoPosition, 0u) << "placed in the world";
        EXPECT_EQ(param.ulRolloff, c.keepsRolloff ? 0x70000001u : 0xFFFFFFFFu);
        ManagerVoice::DeleteManagerVoice(voice);
    }
    Mem(sample).stSample.ulSpeaker = SND_C_SpeakerNone;
    Mem(sample).stSample.ulSoftware = 1;
}

// Modes 3 and 1 are accepted, 0 and 2 are refused with a result of 0 and leave the former mode
// standing. The order matters: both refused cases expect mode 1 and the pan format because the
// case before them set it.
TEST_F(ManagerVoiceTest, TheToolSideTakesStereoOrSurroundAndGivesThePathsTheirPositionFormat) {
    struct Case {
        int32_t mode;
        int32_t result;
        int32_t audioMode;
        _tdePositionFormat format;
    } cases[] = {{3, 1, 3, SND_POSITION_ANGLE},
                 {1, 1, 1, SND_POSITION_PAN},
                 {0, 0, 1, SND_POSITION_PAN},
                 {2, 0, 1, SND_POSITION_PAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(Manager().SetAudioModeTool(c.mode), c.result);
        EXPECT_EQ(Manager().GetAudioModeTool(), c.audioMode);
        EXPECT_EQ(Manager().GetPositionFormatForTool(), c.format);
        EXPECT_EQ(SND_fn_eGetToolPositionFormat(), c.format) << "what the paths convert with";
    }
}

TEST_F(ManagerVoiceTest, AfterDesinitTheMainAdderIsNoLongerPulledButStillExists) {
    TAdder* adder = Manager().GetMainMixer();
    ASSERT_NE(adder, nullptr);
    EXPECT_EQ(Manager().GetRenderer()->GetChild(), adder);
    // The qualified name calls the tool side's own Desinit and not an override in the manager. The
    // rest of the manager stays up for TearDown to destroy.
    Manager().ToolExt::Desinit(Manager().GetRenderer());
    EXPECT_EQ(Manager().GetRenderer()->GetChild(), nullptr);
    EXPECT_EQ(Manager().GetMainMixer(), adder);
    // -1 says that the adder is no child of the renderer any more, though the adder itself is
    // still there.
    EXPECT_EQ(Manager().GetAdderChildId(), -1);
}

// The virtual player calls its callbacks from inside manager operations,
// which already hold the tool lock: each takes it again and gives back only
// its own hold, so one release afterwards frees it for another thread.
TEST_F(ManagerVoiceTest, TheVirtualPlayersCallbacksReenterTheToolLockAndLeaveItHeldOnce) {
    const SndResourceRef sample = LoadPcm(0x20000350, 0x30000350, Ramp(32000));
    void* handle = Play(sample, InTheWorld());
    ASSERT_NE(handle, SND_C_InvalidVoice);
    // Stands for the manager operation from which the player would call back: the hold taken here
    // must survive the three calls below.
    EnterCriticalSectionTool_();
    EXPECT_EQ(VirtualPlayerExt::VirtGetHwModuleId(handle), 0u) << "the console has one module";
    EXPECT_EQ(VirtualPlayerExt::VirtIsVirtualisable(handle), 0) << "a one-shot sample";
    // No Synchro has run, so the path exists but nobody pulls it, and the two positions can be
    // compared exactly.
    EXPECT_EQ(VirtualPlayerExt::VirtGetPos(handle), AsTool(handle)->GetPath()->GetPos()) << "the path's, built";
    bool heldByOther = true;
    // The attempt has to come from another thread, because the holder may take this lock again and
    // would succeed in any case. Joining at once keeps the outcome in step with the test.
    std::thread([&] { heldByOther = !g_ToolLock.TryLock(); }).join();
    EXPECT_TRUE(heldByOther) << "still held by this thread";
    QuitCriticalSectionTool_();
    bool freed = false;
    // A lock belongs to the thread that took it, so the helper thread gives it back itself before
    // it ends.
    std::thread([&] {
        freed = g_ToolLock.TryLock();
        if (freed) g_ToolLock.Unlock();
    }).join();
    EXPECT_TRUE(freed) << "one release frees it";
    Manager().Stop(handle);
}

// The output thread mixes while the game thread starts, changes, ranks and
// stops voices of both kinds: the tool lock keeps every graph change out of
// the mixing pass.
TEST_F(ManagerVoiceTest, VoicesComeAndGoWhileTheOutputThreadMixes) {
    // 4096 frames last 16 passes of 256, so with the output thread running freely a voice may also
    // end by itself in the middle of a round.
    const SndResourceRef stereo = LoadPcm(0x20000360, 0x30000360, Ramp(2 * 4096), 2);
    const SndResourceRef mono = LoadPcm(0x20000361, 0x30000361, Ramp(4096));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> passes{0};
    // The thread owns its buffer and shares just the two atomics with the test; everything else it
    // touches lies behind the tool lock.
    std::thread output([&] {
        std::vector<int16_t> out(2 * 256);
        while (!stop.load()) {
            Udi().GetDataRenderer(out.data(), 256);
            passes.fetch_add(1);
        }
    });
    for (int round = 0; round < 40; ++round) {
        void* a = Play(stereo, SND_fn_stDefaultSoundParam());
        _SoundParam world = InTheWorld();
        void* b = Play(mono, world);
        ASSERT_NE(a, SND_C_InvalidVoice);
        ASSERT_NE(b, SND_C_InvalidVoice);
        Manager().Synchro();
        world.rVolume = -0x60000;
        // Either voice may already have ended, so each is stopped only if the call before it still
        // found it. When TestIsPlaying returns 0 it has deleted the voice, and stopping that
        // handle would use a dead one.
        if (Manager().SetParam(b, &world, m_fx) != 0) Manager().Stop(b);
        if (Manager().TestIsPlaying(a, nullptr) != 0) Manager().Stop(a);
    }
    // Waits for two more passes because one may be under way when the count is read. If it reads
    // 10, pass 11 may have begun before the last Stop, but pass 12 began after it and ran without
    // any voice.
    const uint32_t before = passes.load();
    while (passes.load() < before + 2) std::this_thread::yield();
    stop.store(true);
    // The thread must be finished before the counts are read and before TearDown destroys the
    // manager it mixes from.
    output.join();
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "every voice stopped or ended";
    EXPECT_EQ(Udi().GetNbStreamVoices(), 0u);
    EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 0u);
}

TEST_F(ManagerVoiceTest, AManagerWhoseRendererFailsStartsNeitherThePlayerNorTheAdder) {
    // Drops the manager that SetUp started; Instance() then makes a fresh one that has not been
    // initialised. TearDown destroys that one.
    SndManager::DestroyInstance();
    SndManager& manager = *SndManager::Instance();
    // A format the renderer refuses. Init returns 0 and stops there, so the adder is missing and
    // the player's budget stays at 0.
    EXPECT_EQ(manager.Init(_SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 2, 32000}, nullptr), 0);
    EXPECT_EQ(manager.GetRenderer(), nullptr);
    EXPECT_EQ(manager.GetMainMixer(), nullptr);
    EXPECT_EQ(manager.GetVirtualPlayer().GetBudget(), 0u);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    const SndResourceRef sample = LoadPcm(0x20000370, 0x30000370, Ramp(64));
    // Play must refuse without leaving a half-made voice behind, which the count below confirms.
    EXPECT_EQ(Play(sample, param), SND_C_InvalidVoice);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
}

// The manager on top of the music fixture, without the listener and the hooks of the other
// fixture: these tests look at how tracks are split and placed, not at how loud they are.
class ManagerVoiceMusicTest : public sndtest::MusicTest {
protected:
    void SetUp() override {
        MusicTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(Pcm(2, 32000), nullptr), 1);
    }
    void TearDown() override {
        SndManager::DestroyInstance();
        // A 3-D multitrack voice made the callback server for its object.
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        MusicTest::TearDown();
    }
};

// A 3-D multitrack of a track at a speaker and one not placed: the first
// goes to a hardware stream tool through the virtual player with its own
// parameter set, the second is mixed in software, both once audible.
TEST_F(ManagerVoiceMusicTest, A3DMultitrackSplitsItsTracksBetweenAStreamToolAndTheMix) {
    const SndResourceRef multitrack =
        LoadMultiTrack(0x20000380, 0x30000380, {sndtest::Constant(3000, 8192), sndtest::Constant(5000, 8192)}, {}, 0);
    {
        VuskDataAutoLock lock;
        // Changes the second track in the loaded resource, under the data lock. It has to happen
        // before Play, because the new voice divides its tracks between stream tool and mix there.
        const_cast<_tdstMultiTrackElement*>(multitrack.GetNativePtr()->GetTracks())[1].ulPositioning = 3;
    }
    SndManager& manager = *SndManager::Instance();
    _SoundParam param = SND_fn_stDefaultSoundParam();
    VUSKFXCHAININFO fx;
    void* handle = manager.Play(_tduRefRes{multitrack.GetInternalIndex()}, &param, 0, 0, fx);
    ASSERT_NE(handle, SND_C_InvalidVoice);
    auto* voice = static_cast<ManagerToolVoice*>(static_cast<ManagerVoice*>(handle));
    ASSERT_TRUE(voice->IsMultitrack3D());
    ASSERT_EQ(voice->GetNbTracks(), 2u);
    EXPECT_EQ(voice->GetTrack(0).lSoftware, 0) << "a mono 3-D track: a stream tool";
    EXPECT_EQ(voice->GetTrack(1).lSoftware, 1) << "not placed: the mix";
    EXPECT_EQ(voice->GetNbHwParams(), 1u);

    _SoundParam derived[2];
    // One request gives each track its own parameter set: the track number selects the track's
    // rules and the result goes into the last argument, while param serves both tracks.
    voice->ConvertPublicToPrivateSoundParam(param, 0, derived[0]);
    voice->ConvertPublicToPrivateSoundParam(param, 1, derived[1]);
    EXPECT_EQ(derived[0].ulFlags & SND_C_SoundParamNoPosition, 0u) << "at its speaker: placed in the world";
    EXPECT_NE(derived[0].ulFlags & SND_C_SoundParamNoDoppler, 0u);
    EXPECT_EQ(derived[0].ulRolloff, 0xFFFFFFFFu) << "speaker 0 keeps no distance and no roll-off";
    EXPECT_NE(derived[1].ulFlags & SND_C_SoundParamNoPosition, 0u) << "mode 3 never placed";

    EXPECT_FALSE(voice->IsChildConnected()) << "waits for the player";
    manager.Synchro();
    // One Synchro connects both tracks. The software track could have been mixed earlier but
    // waited for the placed one, so the tracks of the multitrack start together.
    EXPECT_NE(voice->GetTrack(1).lConnection, ManagerToolVoice::kNoChild);
    EXPECT_EQ(manager.GetMainMixer()->GetNbChildren(), 1u) << "a child of the main adder";
    EXPECT_GE(voice->GetTrack(0).lConnection, 0);
    EXPECT_EQ(static_cast<DUdi*>(manager.GetRenderer())->GetNbStreamVoices(), 1u);
    // Stop must take the voice off both sides, the stream tool and the main adder.
    manager.Stop(handle);
    EXPECT_EQ(static_cast<DUdi*>(manager.GetRenderer())->GetNbStreamVoices(), 0u);
    EXPECT_EQ(manager.GetMainMixer()->GetNbChildren(), 0u);
}

// The game's user-bus callback places the tracks it positions: it hears the
// request's game object and emitter and the track's speaker, and what it
// writes is the track's position. Without one the request's position stays.
struct UserBusCall {
    void* gameObject;
    void* emitter;
    unsigned long speaker;
};
// The callback is a plain function without a context argument, so its calls are recorded in a
// global that each case clears first.
std::vector<UserBusCall> g_userBusCalls;
// Puts the speaker number into x, so the resulting position shows which track it was made for:
// speaker 4 gives {4, 2, -3}.
void PlaceBySpeaker(void* gameObject, void* emitter, unsigned long speaker, SND_tdstVectorFloat& position) {
    g_userBusCalls.push_back({gameObject, emitter, speaker});
    position = {static_cast<float>(speaker), 2.0f, -3.0f};
}

TEST_F(ManagerVoiceMusicTest, TracksPositionedByTheGameTakeTheUserBusCallbacksPlace) {
    const SndResourceRef multitrack =
        LoadMultiTrack(0x20000381, 0x30000381, {sndtest::Constant(3000, 8192), sndtest::Constant(5000, 8192)}, {}, 1);
    {
        VuskDataAutoLock lock;
        // Track 0 stays at speaker 0. The different number is what lets the test tell the two
        // calls apart.
        const_cast<_tdstMultiTrackElement*>(multitrack.GetNativePtr()->GetTracks())[1].ulSpeaker = 4;
    }
    SndManager& manager = *SndManager::Instance();
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // The request itself says it has no position, so a cleared flag in the result must come from
    // the track's own positioning.
    param.ulFlags = SND_C_SoundParamNoPosition;
    param.stPosition = {7.0f, 8.0f, 9.0f};
    // The first id reaches the callback as the game object and the third as the emitter, both
    // turned into pointers. The two values differ so that a swap would show.
    param.aulIds[0] = 0xA0;
    param.aulIds[2] = 0xE0;
    VUSKFXCHAININFO fx;
    void* handle = manager.Play(_tduRefRes{multitrack.GetInternalIndex()}, &param, 0, 0, fx);
    ASSERT_NE(handle, SND_C_InvalidVoice);
    auto* voice = static_cast<ManagerToolVoice*>(static_cast<ManagerVoice*>(handle));
    ASSERT_TRUE(voice->IsMultitrack3D());

    struct Case {
        const char* why;
        SND_tdfnUserBusCallback callback;
        SND_tdstVectorFloat track0, track1;
    } cases[] = {
        {"no callback: the request's place", nullptr, {7.0f, 8.0f, 9.0f}, {7.0f, 8.0f, 9.0f}},
        {"the callback's place per speaker", &PlaceBySpeaker, {0.0f, 2.0f, -3.0f}, {4.0f, 2.0f, -3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_userBusCalls.clear();
        // Set after Play and changed between the cases with the same voice: the callback is looked
        // up at each conversion and not kept from the voice's creation.
        manager.SetUserBusCallback(c.callback);
        _SoundParam derived[2];
        voice->ConvertPublicToPrivateSoundParam(param, 0, derived[0]);
        voice->ConvertPublicToPrivateSoundParam(param, 1, derived[1]);
        const SND_tdstVectorFloat expected[2] = {c.track0, c.track1};
        for (uint32_t t = 0; t < 2; ++t) {
            EXPECT_EQ(derived[t].ulFlags & SND_C_SoundParamNoPosition, 0u) << "track " << t << " is in the world";
            EXPECT_EQ(derived[t].stPosition.x, expected[t].x) << "track " << t;
            EXPECT_EQ(derived[t].stPosition.y, expected[t].y) << "track " << t;
            EXPECT_EQ(derived[t].stPosition.z, expected[t].z) << "track " << t;
        }
        if (c.callback == nullptr) continue;
        // One call per track, in the order of the conversions. The size is asserted first because
        // the lines below index into the list.
        ASSERT_EQ(g_userBusCalls.size(), 2u);
        EXPECT_EQ(g_userBusCalls[0].gameObject, reinterpret_cast<void*>(uintptr_t{0xA0}));
        EXPECT_EQ(g_userBusCalls[0].emitter, reinterpret_cast<void*>(uintptr_t{0xE0}));
        EXPECT_EQ(g_userBusCalls[0].speaker, 0u);
        EXPECT_EQ(g_userBusCalls[1].speaker, 4u);
    }
    // Takes the test's function out of the manager before the voice is stopped, so that nothing
    // calls it from here on.
    manager.SetUserBusCallback(nullptr);
    manager.Stop(handle);
}

}  // namespace
