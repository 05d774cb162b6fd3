// The tool base (states, formats, the byte pull over a sample tool, the
// single-child rules) and the renderer base (one child, its id, the batched
// hardware-voice calls).
#include <string>
#include <vector>

#include "sound/dsp/snd_tool_renderer.h"
#include "sound/dsp/tests/snd_tool_test_support.h"

namespace {

using sndtest::Pcm;
using sndtest::ScriptedTool;

TEST(ToolBaseTest, StatesAnswerPullsAndResumeOnlyLeavesPause) {
    ScriptedTool tool(Pcm(1, 32000));
    tool.Pause();
    EXPECT_EQ(tool.GetState(), SND_TOOL_STATE_PAUSED);
    tool.Resume();
    EXPECT_EQ(tool.GetState(), SND_TOOL_STATE_RUNNING);
    tool.Reset();
    // DoneTool sets the protected state directly, which puts the tool in the finished state
    // without playing anything to its end.
    class DoneTool : public ScriptedTool {
    public:
        DoneTool() : ScriptedTool(Pcm(1, 32000)) { m_lState = SND_TOOL_STATE_DONE; }
    } done;
    done.Pause();
    done.Resume();
    EXPECT_TRUE(done.IsDone()) << "pause and resume leave a finished tool finished";
    // Reset, unlike Resume, does bring a finished tool back to running.
    done.Reset();
    EXPECT_EQ(done.GetState(), SND_TOOL_STATE_RUNNING);
}

TEST(ToolBaseTest, InvalidOutputFormatsKeepThePreviousOne) {
    ScriptedTool tool(Pcm(2, 32000));
    // Each entry breaks one rule and is otherwise well formed: no channels, three channels, and no
    // sample type. The tool starts as stereo at 32000, and that format must survive every refusal.
    const _SND_tdstToolFormat bad[] = {
        {SND_TOOL_SAMPLE_PCM16, 1, 0, 32000},
        {SND_TOOL_SAMPLE_PCM16, 1, 3, 32000},
        {SND_TOOL_SAMPLE_UNSET, 1, 2, 32000},
    };
    for (const _SND_tdstToolFormat& f : bad) {
        // Channels x 10 plus sample type gives each case its own number in a failure message.
        SCOPED_TRACE(f.ulNbChannels * 10 + f.ulSampleType);
        EXPECT_FALSE(tool.SetOutputFormat(f));
        EXPECT_EQ(tool.OutputFormat(), Pcm(2, 32000));
    }
}

TEST(ToolBaseTest, ABytePullDeliversWholeFramesOnly) {
    ScriptedTool tool(Pcm(2, 32000));
    std::vector<uint8_t> bytes(64, 0xEE);
    // 30 bytes hold 7.5 stereo frames. The half frame is dropped, so the sample tool is asked for
    // 7 frames and 28 bytes are reported.
    _SND_tdstToolBufferByte buffer{30, bytes.data()};
    uint32_t delivered = 0;
    EXPECT_EQ(tool.GetDataByte(&buffer, &delivered, nullptr, SND_C_ToolByteModeStrict), SND_TOOL_DATA);
    EXPECT_EQ(delivered, 28u) << "7 stereo frames of 4 bytes";
    ASSERT_EQ(tool.asked.size(), 1u);
    EXPECT_EQ(tool.asked[0], 7u);
    // Bytes 28 and 29 fit the request but would be half of an eighth frame, so the filler has to
    // be intact there.
    EXPECT_EQ(bytes[28], 0xEE) << "nothing written past the last whole frame";
}

// A renderer with the platform slots answered by recorders.
class RecordingRenderer : public CAudioRenderer {
public:
    // Mode 3 is the single mode this renderer refuses, which gives the base class something to
    // turn down.
    bool IsHardwareAudioModeSupported(_SND_tdeAudioMode m) const override { return m != static_cast<_SND_tdeAudioMode>(3); }
    int32_t GetHardwareModuleId(const _tdstBlockResourceMem&) const override { return 0; }
    float GetMaxLatency() const override { return 0.1f; }
    uint32_t GetMaxAudibleVoices() const override { return 64; }
    bool IsSpeakerBusSupportedByHardware() const override { return false; }
    float GetSpeakerBusAngle(_tdeSpeaker) const override { return 0.0f; }
    uint32_t GetNbRequiredHardwareVoices(uint32_t, _SND_tdeTypeZip) const override { return 1; }
    bool IsUserEffectsSupportedByHardware() const override { return false; }
    bool IsOccObstSupportedByHardware() const override { return false; }
    bool IsHardwareStreamToolSupported() const override { return false; }
    int32_t GetHardwareModuleIdForHardwareStreamTool(const _tdstBlockResourceMem&) const override { return 0; }
    // The stream tool, micro and effect slots give fixed answers; they are here because the base
    // class needs them to be instantiated.
    void* GetNewHardwareStreamTool(CTool*, _tdstBlockResourceMem*, int32_t, int32_t, const _SoundParam&,
                                   const VUSKFXCHAININFO&) override { return nullptr; }
    void RemoveHardwareStreamTool(void*) override {}
    bool SetParamHardwareStreamTool(void*, _SoundParam*, const VUSKFXCHAININFO&) override { return false; }
    void UpdateResHardwareStreamTool(void*, _tdstBlockResourceMem*) const override {}
    int32_t CreateMicro(_MicroParam*) override { return 0; }
    int32_t SetMicroParam(_MicroParam*) override { return 0; }
    void DestroyMicro() override {}
    void Synchro() override {}
    void SetDopplerFactor(float) const override {}
    void SetEffect(uint32_t) override {}
    bool LoadSampleResource(_tdstBlockResourceDisk*, _tdstBlockResourceMem*, char*, char*) const override { return false; }
    // Counts every attempt, failed ones included, and makes the attempt's number the voice handle.
    // Counting starts at 1, so failOn = 0 never fails.
    bool CreateHardwareVoice(const _sHardwareVoiceParam*, void** voice) override {
        if (++m_created == failOn) return false;
        *voice = reinterpret_cast<void*>(static_cast<uintptr_t>(m_created));
        return true;
    }
    bool Play(void**, const _sHardwareVoiceAudioParam*) override { return true; }
    // Reads the number back out of the handle, so stopped lists voices by creation order. The
    // handle is no real address and must not be followed.
    void Stop(void** voice) override { stopped.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(*voice))); }
    bool SetParam(void**, const _sHardwareVoiceAudioParam*) override { return true; }
    void Pause(void*) const override {}
    void Resume(void*) override {}
    bool TestIsPlaying(void**) override { return false; }
    float GetPos(void*) const override { return -1.0f; }
    void* Play(const SndResourceRef&, _SoundParam*, int32_t, int32_t, const VUSKFXCHAININFO&) override { return nullptr; }
    bool SetParam(void*, _SoundParam*, const VUSKFXCHAININFO&) override { return false; }
    // The id AddChild returns, and the one RemoveChild and ChangeChild must be given.
    int32_t GetChildID() const override { return 7; }
    _tdePositionFormat GetPositionFormatForRenderer() const override { return static_cast<_tdePositionFormat>(0); }

    int failOn = 0;
    std::vector<int> stopped;

private:
    int m_created = 0;
};

TEST(RendererBaseTest, OneChildOfItsFormatAndRemovalByItsId) {
    RecordingRenderer renderer;
    ASSERT_TRUE(renderer.SetOutputFormat(Pcm(2, 32000)));
    // Two channels of 16-bit samples are 2 x 2 = 4 bytes.
    EXPECT_EQ(renderer.GetBytesPerFrame(), 4u);
    ScriptedTool mono(Pcm(1, 32000));
    ScriptedTool first(Pcm(2, 32000));
    ScriptedTool second(Pcm(2, 32000));
    EXPECT_EQ(renderer.AddChild(&mono), -1) << "channel count differs";
    EXPECT_EQ(renderer.AddChild(&first), 7);
    EXPECT_EQ(renderer.AddChild(&second), -1) << "one child only";
    // An id that is not the child's removes nothing, so first is still attached afterwards.
    EXPECT_FALSE(renderer.RemoveChild(6));
    EXPECT_EQ(renderer.GetChild(), &first);
    // Changing the child keeps the id: second now answers to 7, and the removal below uses it.
    EXPECT_TRUE(renderer.ChangeChild(&second, 7));
    EXPECT_EQ(renderer.GetChild(), &second);
    EXPECT_FALSE(renderer.ChangeChild(&mono, 7)) << "a refused change puts the old child back";
    EXPECT_EQ(renderer.GetChild(), &second);
    EXPECT_TRUE(renderer.RemoveChild(7));
    EXPECT_EQ(renderer.GetNbChildren(), 0u);
    // A refused mode must not be stored; the getter still gives mode 1, which this test never set.
    EXPECT_FALSE(renderer.SetHardwareAudioMode(static_cast<_SND_tdeAudioMode>(3)));
    EXPECT_EQ(renderer.GetHardwareAudioMode(), static_cast<_SND_tdeAudioMode>(1));
}

TEST(RendererBaseTest, AFailedThirdVoiceStopsTheSecondThenTheFirst) {
    RecordingRenderer renderer;
    // Voices 1 and 2 are created, the third attempt fails and the fourth is not made. The call
    // then undoes its work newest first, so stopped reads 2, 1, and the failed voice, which got no
    // handle, is not stopped.
    renderer.failOn = 3;
    // The parameters stay unset because the recorder does not look at them.
    _sHardwareVoiceParam params[4];
    void* voices[4] = {};
    EXPECT_FALSE(renderer.MultipleCreateHardwareVoice(4, params, voices));
    EXPECT_EQ(renderer.stopped, (std::vector<int>{2, 1}));
}

}  // namespace
