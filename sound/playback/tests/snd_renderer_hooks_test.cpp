// What the playback layer gives the console's renderer: a request's volume,
// pan, pitch and obstruction reach a hardware voice through the conversion
// (and only with the hooks in place), and the render pass delivers the
// queued theme callbacks, oldest first, also those queued meanwhile.
#include "sound/playback/snd_renderer_hooks.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/sc/sc.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_udi.h"
#include "sound/dsp/tests/snd_tool_test_support.h"
#include "sound/playback/snd_sound_param.h"
#include "sound/playback/snd_theme_ext.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

using Vusk::Private::ObjManager;
using Vusk::Private::ObjectInfoHandle;
namespace W = SndPackageWriter;

alignas(8) const unsigned char g_noFx[8] = {};
const VUSKFXCHAININFO& NoFx() { return *reinterpret_cast<const VUSKFXCHAININFO*>(g_noFx); }

class RendererHooks : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        // The host settings go in before Create_DUdi makes the renderer. With no output thread
        // started, the tests run the render pass themselves through GetDataRenderer.
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
        ASSERT_EQ(Create_DUdi(&m_renderer, sndtest::Pcm(2, 32000), nullptr), 1);
        SND_fn_vInstallRendererHooks();
    }
    void TearDown() override {
        // The hooks go before the theme object, so that no render pass can reach for its queue
        // once it is destroyed.
        SND_fn_vRemoveRendererHooks();
        SND_fn_vDestroyThemeExt();
        // The fixture lets go of its own handle before it asks for the unload, as PlaybackTest
        // does with its list of handles.
        m_resource = ObjectInfoHandle();
        // The callback test loads no sample and has nothing to unload.
        if (m_loaded) {
            EXPECT_EQ(ObjManager()->UnloadObject(kId), SND_C_ResultOk);
            EXPECT_EQ(ObjManager()->UnloadObject(kData), SND_C_ResultOk);
            ObjManager()->ReleaseInstance();
            CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        }
        Destroy_DUdi(&m_renderer);
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    // A hardware sample of the console's ADPCM, loaded.
    SndResourceRef LoadSample() {
        const W::Sample sample = sndtest::SineAdpcmSample(kId, kData, 14000, 9000);
        W::SampleImages images;
        std::string error;
        EXPECT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        auto load = [](uint32_t id, const W::Bytes& image) {
            return ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
        };
        // The data goes in before the resource that plays from it; TearDown unloads them the other
        // way round.
        EXPECT_TRUE(load(kData, images.data));
        m_resource = load(kId, images.resource);
        m_loaded = true;
        return SndResourceRef(m_resource);
    }
    static constexpr uint32_t kId = 0x20000091, kData = 0x30000091;
    CAudioRenderer* m_renderer = nullptr;
    ObjectInfoHandle m_resource;
    bool m_loaded = false;
};

// The renderer's handle carries a voice index in the pointer's value, not an address. The test
// takes a negative one as a failed Play.
int32_t IndexOf(void* handle) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)); }

TEST_F(RendererHooks, ARequestsVolumePanPitchAndObstructionReachTheVoiceOnlyThroughTheHooks) {
    const SndResourceRef sample = LoadSample();
    ASSERT_TRUE(m_resource);
    // The expected levels come from the engine's own conversion from decibels, so the cases check
    // which volume reaches which side, not the curve itself.
    const int32_t full = SND_fn_lConvertDb2LinearVolume(0, 16);
    const int32_t floor = SND_fn_lConvertDb2LinearVolume(SND_C_VolumeFloordB, 16);
    struct Case {
        bool hooks;
        double volume;
        uint8_t pan;
        SndReal pitch;
        float obstruction;
        // Pan 0 leaves the right side at the floor, 64 gives both sides in full, and 96 keeps the
        // right in full while the left drops by 6.02 dB, which is half the amplitude.
        int32_t left, right;
        // Kept apart from the pitch asked for, since without the hooks a request of 0x20000 is
        // heard at 0x10000, the unchanged pitch.
        SndReal pitchHeard;
        uint16_t cutoff;  // Hz of the voice's low-pass
    } cases[] = {
        {true, -6, 0, 0x20000, 0.0f, SND_fn_lConvertDb2LinearVolume(-6 << 16, 16), floor, 0x20000, 16000},
        {true, 0, 96, 0x10000, 0.0f, SND_fn_lConvertDb2LinearVolume(static_cast<SndReal>(-6.02 * 65536), 16), full,
         0x10000, 16000},
        // Fully obstructed: a cut-off of 0 Hz, which the platform gets as 3.
        {true, 0, 64, 0x8000, 1.0f, full, full, 0x8000, 3},
        // Without the hooks the renderer plays a request centred at full
        // volume and pitch, unobstructed.
        {false, -6, 0, 0x20000, 1.0f, full, full, 0x10000, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " dB, pan " << int{c.pan} << (c.hooks ? "" : ", no hooks"));
        // SetUp has already put the hooks in, so installing them again must do no harm; likewise
        // the last case leaves them removed and TearDown removes them once more.
        if (c.hooks) SND_fn_vInstallRendererHooks();
        else SND_fn_vRemoveRendererHooks();
        _SoundParam param = SND_fn_stDefaultSoundParam();
        // Decibels in 16.16 fixed point: -6 becomes -393216.
        param.rVolume = static_cast<SndReal>(std::lround(c.volume * 65536));
        param.ucPan = c.pan;
        param.rPitch = c.pitch;
        param.stOccObst.fObstruction = c.obstruction;
        void* handle = m_renderer->Play(sample, &param, 0, 0, NoFx());
        const int32_t index = IndexOf(handle);
        ASSERT_GE(index, 0);
        const NVoice* voice = SND_fn_pGetSampleVoice(index);
        // Read straight after Play with no render pass between, so the values must already stand
        // in the voice's parameter block by the time Play returns.
        const AXPB& pb = voice->GetFirstVoice()->pb;
        EXPECT_NEAR(pb.mix.vL, c.left, 2);
        EXPECT_NEAR(pb.mix.vR, c.right, 2);
        // The block holds the 16.16 ratio as two halves. It is the pitch times the sample's own
        // base ratio, so a pitch of 0x20000 doubles that base.
        const uint32_t ratio = (uint32_t{pb.src.ratioHi} << 16) | pb.src.ratioLo;
        EXPECT_EQ(ratio, static_cast<uint32_t>(SND_fn_rMulRealRealSnd(c.pitchHeard, voice->GetResource()->rPitchBaseRatio)));
        uint16_t a0 = 0, b0 = 0;
        AXGetLpfCoefs(c.cutoff, &a0, &b0);
        // The filter is expected on in the unobstructed cases too, with the coefficients for 16000
        // Hz.
        EXPECT_EQ(pb.lpf.on, AX_PB_LPF_ON);
        EXPECT_EQ(pb.lpf.a0, a0);
        EXPECT_EQ(pb.lpf.b0, b0);
        m_renderer->Stop(&handle);
    }
}

struct Heard {
    std::vector<int> order;
    ThemeExt* theme = nullptr;
};
// Global because a callback is handed nothing but its argument; Note needs the list to write to
// and the theme to queue on.
Heard g_heard;
void Note(void* argument) {
    // The argument is the number itself cast to a pointer, and is not to be dereferenced.
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    g_heard.order.push_back(n);
    // The first one queues another, heard in the same pass after the rest.
    if (n == 1) g_heard.theme->AddCallBack(Note, reinterpret_cast<void*>(intptr_t{4}));
}

TEST_F(RendererHooks, TheRenderPassDeliversQueuedThemeCallbacksOldestFirst) {
    g_heard = {};
    ThemeExt* theme = SND_fn_pGetThemeExt();
    ASSERT_NE(theme, nullptr);
    g_heard.theme = theme;
    DUdi& udi = *static_cast<DUdi*>(m_renderer);
    // Room for 512 frames of the two channels the renderer was created with.
    std::vector<int16_t> out(1024);
    for (intptr_t n : {1, 2, 9, 3}) EXPECT_TRUE(theme->AddCallBack(Note, reinterpret_cast<void*>(n)));
    // A null function is refused and takes no place in the queue, which is why the count below is
    // 3.
    EXPECT_FALSE(theme->AddCallBack(nullptr, nullptr));
    // Removal goes by the argument: 1, 2 and 3 share the function Note with 9 and stay queued.
    theme->RemoveCallbacks(reinterpret_cast<void*>(intptr_t{9}));  // its owner went
    EXPECT_EQ(theme->GetNbQueuedCallbacks(), 3u);
    udi.GetDataRenderer(out.data(), 512);
    // Note queues 4 while 1 is being delivered, behind 2 and 3. A pass that delivered just the
    // three entries it found at its start would leave 4 waiting.
    EXPECT_EQ(g_heard.order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(theme->GetNbQueuedCallbacks(), 0u);

    // Without the hooks the pass leaves the queue alone.
    SND_fn_vRemoveRendererHooks();
    EXPECT_TRUE(theme->AddCallBack(Note, reinterpret_cast<void*>(intptr_t{5})));
    udi.GetDataRenderer(out.data(), 512);
    // Still the four from before: 5 is queued but not heard.
    EXPECT_EQ(g_heard.order.size(), 4u);
    SND_fn_vInstallRendererHooks();
    udi.GetDataRenderer(out.data(), 512);
    // The callback held back is not lost; the first pass with the hooks in place again delivers
    // it.
    EXPECT_EQ(g_heard.order.back(), 5);
}

}  // namespace
