// Playing through the sound manager: a packaged sample heard whole in the
// mix, paused and resumed without losing a frame, its position behind the
// renderer's latency, its end freeing the voice; a stopped voice silent at
// once; a silence resource of no length refused; the branch's position never
// running back by the latency's jitter.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/tests/snd_playback_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::Ramp;

class SoundManagerTest : public sndtest::PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_EQ(SndManager::Instance()->Init(Pcm(2, 32000), nullptr), 1);
        SND_fn_vInstallSoundManagerHooks();
    }
    void TearDown() override {
        SND_fn_vRemoveSoundManagerHooks();
        SndManager::DestroyInstance();
        PlaybackTest::TearDown();
    }
    SndManager& Manager() { return *SndManager::Instance(); }
    // The next frames of the mix, left then right.
    std::vector<int16_t> Mix(uint32_t frames) {
        std::vector<int16_t> out(2 * frames, 0x5A5A);
        static_cast<DUdi*>(Manager().GetRenderer())->GetData(out.data(), frames);
        return out;
    }
    void* Play(const SndResourceRef& resource) {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        return Manager().Play(_tduRefRes{resource.GetInternalIndex()}, &param, 0, 0, m_fx);
    }
    VUSKFXCHAININFO m_fx;
};

std::vector<int16_t> Left(const std::vector<int16_t>& mix) { return {mix.begin(), mix.begin() + mix.size() / 2}; }
std::vector<int16_t> Right(const std::vector<int16_t>& mix) { return {mix.begin() + mix.size() / 2, mix.end()}; }

TEST_F(SoundManagerTest, APackagedSampleIsHeardWholeWithPauseResumePositionAndItsEnd) {
    constexpr uint32_t kFrames = 2048, kPull = 512;
    const std::vector<int16_t> ramp = Ramp(kFrames);
    const SndResourceRef sample = LoadPcm(0x20000201, 0x30000201, ramp);
    void* voice = Play(sample);
    ASSERT_NE(voice, SND_C_InvalidVoice);
    EXPECT_EQ(Manager().TestIsPlaying(voice, nullptr), 1);

    std::vector<int16_t> heard;
    std::vector<int16_t> mix = Mix(kPull);
    EXPECT_EQ(Left(mix), Right(mix)) << "centred at full volume";
    heard = Left(mix);
    const float latency = Manager().GetRendererLatency();
    const float at = Manager().GetPos(voice);
    EXPECT_GT(at, 0.0f);
    EXPECT_NEAR(at, kPull / 32000.0f - latency, 4 / 32000.0f) << "what was heard, less the latency";

    Manager().Pause(voice);
    mix = Mix(kPull);
    EXPECT_EQ(mix, std::vector<int16_t>(2 * kPull, 0)) << "paused: silence";
    EXPECT_EQ(Manager().GetPos(voice), at);
    Manager().Resume(voice);

    int pulls = 0;
    while (Manager().TestIsPlaying(voice, nullptr) != 0) {
        ASSERT_LT(++pulls, 10) << "the sample ends";
        mix = Mix(kPull);
        const std::vector<int16_t> left = Left(mix);
        heard.insert(heard.end(), left.begin(), left.end());
        Manager().Synchro();
    }
    ASSERT_GE(heard.size(), ramp.size());
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + kFrames), ramp) << "every frame once, in order";
    EXPECT_TRUE(std::all_of(heard.begin() + kFrames, heard.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "the ended voice was freed";
    EXPECT_EQ(Manager().GetVirtualPlayer().GetNbVoices(), 0u);
}

TEST_F(SoundManagerTest, AStoppedVoiceIsSilentAtOnceAndAResourceWithoutAVoiceKindIsRefused) {
    const SndResourceRef sample = LoadPcm(0x20000202, 0x30000202, Ramp(32000));
    void* voice = Play(sample);
    ASSERT_NE(voice, SND_C_InvalidVoice);
    Manager().Synchro();
    EXPECT_NE(Left(Mix(256)), std::vector<int16_t>(256, 0));
    Manager().Stop(voice);
    EXPECT_EQ(Mix(256), std::vector<int16_t>(512, 0));
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);

    EXPECT_EQ(Manager().Play(_tduRefRes{0}, nullptr, 0, 0, m_fx), SND_C_InvalidVoice) << "no parameters";
    _SoundParam param = SND_fn_stDefaultSoundParam();
    EXPECT_EQ(Manager().Play(_tduRefRes{0}, &param, 0, 0, m_fx), SND_C_InvalidVoice) << "no resource";
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
}

TEST_F(SoundManagerTest, ASilenceResourceCountsItsTimeAndOneOfNoLengthIsRefused) {
    struct Case {
        float seconds;
        int32_t result;
    } cases[] = {{0.0f, -1}, {-1.0f, -1}, {1.0f, 0}};
    _SND_tdstToolFormat output = Pcm(2, 32000);
    _SoundParam param = SND_fn_stDefaultSoundParam();
    uint32_t id = 0x20000210;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const SndResourceRef silence = LoadSilence(id++, c.seconds);
        OneShotPath* path = nullptr;
        ASSERT_EQ(Create_OneShotPath(&path, {}, &output, silence, &param, &m_fx), c.result);
        if (path == nullptr) continue;
        // 32,000 frames in blocks of 4,000: less than half a second is left
        // after the fifth, the eighth ends exactly at the length.
        std::vector<int32_t> results;
        for (int i = 0; i < 9; ++i) results.push_back(sndtest::PullSamples(*path->GetLastTool(0), 4000, 2).result);
        EXPECT_EQ(results, (std::vector<int32_t>{SND_TOOL_SILENCE, SND_TOOL_SILENCE, SND_TOOL_SILENCE,
                                                 SND_TOOL_SILENCE, SND_TOOL_SILENCE_END_SOON, SND_TOOL_SILENCE,
                                                 SND_TOOL_SILENCE, SND_TOOL_SILENCE, SND_TOOL_SILENCE_END}));
        EXPECT_TRUE(path->IsDone());
        EXPECT_EQ(path->GetPos(), -2.0f);
        SND_DeletePath(path);
    }
}

float g_latency = 0.1f;
float TestLatency() { return g_latency; }

TEST_F(SoundManagerTest, TheBranchPositionIgnoresJitterOfTheLatencyButNotARealJumpBack) {
    const SndResourceRef sample = LoadPcm(0x20000220, 0x30000220, Ramp(32000));
    SND_fn_vSetRendererLatencySource(&TestLatency);
    g_latency = 0.1f;
    BranchPath* branch = nullptr;
    ASSERT_EQ(BranchPath::Create_BranchPath(&branch, Pcm(1, 32000), Pcm(2, 32000), 0, sample), 0);
    CSource* source = nullptr;
    _SND_tdstToolSourceFormat format{};
    {
        VuskDataAutoLock lock;
        format = SND_fn_stSampleSourceFormat(sample.GetNativePtr()->stSample);
    }
    ASSERT_EQ(CSource::Create_Source(&source, format, sample), 0);
    ASSERT_EQ(branch->AddChild(source), 0);
    EXPECT_EQ(branch->GetPos(), 0.0f) << "nothing heard yet";
    (void)sndtest::PullSamples(*branch->GetLastTool(), 16000, 2);
    const float p = branch->GetDecoder()->GetPos();
    ASSERT_GT(p, 0.2f);

    struct Step {
        const char* why;
        float latency;
        bool seekToStart;
        float expected;
    } steps[] = {
        {"the decoder less the latency", 0.1f, false, p - 0.1f},
        {"back by less than the latency's rise: the same answer", 0.1005f, false, p - 0.1f},
        {"back by the whole rise of the latency: still the same", 0.2f, false, p - 0.1f},
        {"a seek to the start: a real jump back", 0.2f, true, 0.0f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        g_latency = s.latency;
        if (s.seekToStart) {
            branch->SetPos(0);
            (void)sndtest::PullSamples(*branch->GetLastTool(), 1, 2);
        }
        EXPECT_NEAR(branch->GetPos(), s.expected, 1e-6);
    }
    BranchPath::Destroy_BranchPath(&branch);
    CSource::Destroy_Source(&source);
}

// The output's refill thread takes the tool lock in each pass. A pass woken
// just before the sound manager ends reaches for the lock while the end
// runs: the end must let it have it, not hold the lock while it waits for
// the thread (which hung a player's run at its end, now and then).
std::atomic<bool> g_passArrived{false};
void (*g_pass)(int16_t*, uint32_t) = nullptr;
void PassHeldAtTheLock(int16_t* out, uint32_t frames) {
    g_passArrived = true;
    // Held here until another thread takes the tool lock, or, when none
    // does, for a fifth of a second.
    for (int i = 0; i < 200; ++i) {
        if (!g_ToolLock.TryLock()) break;
        g_ToolLock.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_pass(out, frames);
}

class SoundManagerEnd : public sndtest::PlaybackTest {};

TEST_F(SoundManagerEnd, APassWokenJustBeforeTheEndStillGetsTheToolLock) {
    SND_g_OutputHostConfig.bStartThread = true;
    ASSERT_EQ(SndManager::Instance()->Init(Pcm(2, 32000), nullptr), 1);
    g_pass = SND_g_OutputHooks.GetDataRenderer;
    ASSERT_NE(g_pass, nullptr);
    SND_g_OutputHooks.GetDataRenderer = &PassHeldAtTheLock;
    g_passArrived = false;
    // The mixer plays until the thread is woken for a pass.
    for (int frames = 0; !g_passArrived; ++frames) {
        ASSERT_LT(frames, 100000) << "the refill thread never woke";
        AXHostMixFrames(1);
        std::this_thread::yield();
    }
    // The end in a thread of its own: a hang is said, not waited out.
    std::atomic<bool> ended{false};
    std::thread end([&ended] {
        SndManager::DestroyInstance();
        ended = true;
    });
    for (int i = 0; i < 60000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) {
        std::fprintf(stderr, "SoundManagerEnd: the sound manager's end waits for ever for the refill thread, "
                             "which waits for its lock\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    end.join();
    EXPECT_EQ(SND_g_OutputHooks.GetDataRenderer, nullptr) << "the output ended whole";
}

}  // namespace
