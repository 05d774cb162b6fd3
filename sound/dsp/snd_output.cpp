// The sample layer: its start and end, the output stream thread, the reverb
// on auxiliary A and the remotes' speaker feed. Three contexts meet here: the
// output stream thread runs the passes (under the sound thread's critical
// section), the audio interrupt counts frames, wakes the stream thread once a
// block has played and reports dropped stream voices (it only sets flags,
// which the pass reads under the interrupt lock), and the speaker alarm reads
// the remotes' mix.
#include "sound/dsp/snd_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "platform/os/os_host_thread.h"
#include "platform/sc/sc.h"
#include "platform/wpad/wenc.h"
#include "platform/wpad/wpad.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_hwvoice.h"
#include "sound/dsp/snd_output_local.h"

SND_tdstOutputHooks SND_g_OutputHooks = {};
SND_tdstOutputHostConfig SND_g_OutputHostConfig;

namespace snd_output {
std::atomic<bool> g_bStereo{true};
std::atomic<uint32_t> g_ulFrameNum{0};
NVoice* g_stVoicesArray = nullptr;
SilenceProvider* g_pSilenceProvider = nullptr;
}  // namespace snd_output

using snd_output::g_bStereo;
using snd_output::g_stVoicesArray;
using snd_output::g_ulFrameNum;

namespace {

constexpr uint32_t kBlockBytes = SND_C_StreamBlockFrames * 2;  // per channel
constexpr uint32_t kStackBytes = 20480;
constexpr int32_t kThreadPriority = 8;
constexpr uint32_t kStreamPriority = 31;

struct SpeakerInfo {
    WENCInfo encoder;
    uint32_t firstBlock;
};

int16_t* g_vpToolBufferL = nullptr;
int16_t* g_vpToolBufferR = nullptr;
NVoice* g_streamL = nullptr;
NVoice* g_streamR = nullptr;
uint32_t ulStreamBufferWritePos = 0;
int16_t* pRamBuffer = nullptr;
// What the rings hold ahead of the mixer after the last pass, and the audio
// frame count then: a pass that finds more played than that knows the mixer
// ran past the refills (an underrun) and by how much. Under the pass's section.
constexpr uint32_t kBytesPerAudioFrame = AX_FRAME_SAMPLES * 2;  // per channel
uint32_t g_ulAheadBytes = 0;
uint32_t g_ulPassFrame = 0;
bool g_bPassFrameKnown = false;
std::atomic<uint32_t> g_ulUnderruns{0};
std::atomic<uint64_t> g_ulLongestWaitNs{0};
// Written by the pass, read by any thread.
std::atomic<uint64_t> g_ulMixPasses{0}, g_ulMixPassesAllocating{0}, g_ulMixAllocations{0}, g_ulMixMost{0};
// The longest stretch an underrun skips to catch up with the song; a longer
// stall (a debugger) only resumes the song, further on by this much.
constexpr uint32_t kMaxSkipBlocks = 2 * AX_SAMPLE_RATE / SND_C_StreamBlockFrames;
// Set in the audio interrupt, read by the pass; both under the interrupt lock.
bool g_bStreamLFreed = false, g_bStreamRFreed = false, g_bStreamFreed = false;

OSThread g_ToolThread;
alignas(32) uint8_t g_ThreadStack[kStackBytes];
std::atomic<bool> g_bThreadStop{false};
bool g_bThreadStarted = false;
// The stream thread sleeps until the audio interrupt says a block has played
// since its last pass (the console paced it by the video retrace; here the
// sound's own clock does, so a late video frame cannot starve the rings).
constexpr uint32_t kPassFrames = (SND_C_StreamBlockFrames + AX_FRAME_SAMPLES - 1) / AX_FRAME_SAMPLES;
std::mutex g_wakeLock;
std::condition_variable g_wakeCond;
bool g_bWake = false;  // under g_wakeLock
std::atomic<uint32_t> g_ulWakeFrame{0};

OSAlarm SpeakerAlarm;
SpeakerInfo g_SpeakerInfo[4];
int16_t g_AudioBuffer[4][SND_C_SpeakerSamples];
int16_t g_Silence[SND_C_SpeakerSamples];

AXFX_REVERBHI g_rev_param;
bool g_bReverbInUse = false;
uint8_t SND_g_b_SampleInitDone = 0;
uint8_t SND_g_b_SampleModuleSuspended = 0;

void* AXCallback_Malloc(uint32_t size) {
    return VuskExt::Memory::Alloc(size, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}
void AXCallback_Free(void* block) {
    if (block != nullptr)
        VuskExt::Memory::Free(block, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

void WakeStreamThread() {
    {
        std::lock_guard<std::mutex> guard(g_wakeLock);
        g_bWake = true;
    }
    g_wakeCond.notify_one();
}

void callbackAudioFrame() {
    const uint32_t frame = g_ulFrameNum.fetch_add(1) + 1;
    if (frame - g_ulWakeFrame.load(std::memory_order_relaxed) >= kPassFrames) WakeStreamThread();
}

void cbStreamDestroy(void* voice) {
    auto* v = static_cast<AXVPB*>(voice);
    if (g_streamL != nullptr && g_streamL->InvalidateVoice(v)) g_bStreamLFreed = true;
    else if (g_streamR != nullptr && g_streamR->InvalidateVoice(v)) g_bStreamRFreed = true;
}

void DeleteStreamVoice(NVoice*& voice) {
    if (voice == nullptr) return;
    voice->StopVoice();
    voice->Destroy();
    VuskExt::Memory::Delete(voice);
    voice = nullptr;
}

void SND_vAllocateVoicesStreamBuffer() {
    NVoice* left = VuskExt::Memory::New<NVoice>();
    NVoice* right = VuskExt::Memory::New<NVoice>();
    // The drop callback reads the pointers in the audio interrupt.
    BOOL level = OSDisableInterrupts();
    g_streamL = left;
    g_streamR = right;
    g_bStreamLFreed = g_bStreamRFreed = false;
    struct Channel {
        NVoice* voice;
        int16_t* buffer;
        _tdeChannel channel;
    } channels[2] = {{g_streamL, g_vpToolBufferL, SND_CHANNEL_LEFT}, {g_streamR, g_vpToolBufferR, SND_CHANNEL_RIGHT}};
    for (Channel& c : channels) {
        if (c.voice == nullptr || c.buffer == nullptr) continue;
        uint32_t start = AXHostPhysical(c.buffer);
        // The layer keeps the buffers: a recreated pair plays the same ones.
        c.voice->SetAddress(start, start + SND_C_StreamBufferBytes - 1, nullptr);
        c.voice->Create(cbStreamDestroy, nullptr);
        c.voice->SetParam(c.channel);
        c.voice->SetPriority(kStreamPriority);
    }
    if (g_streamL != nullptr) g_streamL->StartVoice();
    if (g_streamR != nullptr) g_streamR->StartVoice();
    OSRestoreInterrupts(level);
}

void fn_vFreeStreamAfterDestroyCallBack() {
    BOOL level = OSDisableInterrupts();
    if (g_bStreamLFreed || g_bStreamRFreed) {
        DeleteStreamVoice(g_streamL);
        DeleteStreamVoice(g_streamR);
        g_bStreamLFreed = g_bStreamRFreed = false;
        g_bStreamFreed = true;
    }
    OSRestoreInterrupts(level);
}

void fn_v_initStreamBuffer() {
    for (int16_t** buffer : {&g_vpToolBufferL, &g_vpToolBufferR}) {
        *buffer = static_cast<int16_t*>(VuskExt::Memory::Alloc(SND_C_StreamBufferBytes, 4, VuskExt::Memory::MEMORY_MEM2,
                                                               VuskExt::Memory::ALLOCATOR_DEFAULT));
        if (*buffer != nullptr) {
            std::memset(*buffer, 0, SND_C_StreamBufferBytes);
            DCFlushRange(*buffer, SND_C_StreamBufferBytes);
        }
    }
    pRamBuffer = static_cast<int16_t*>(VuskExt::Memory::Alloc(kBlockBytes * 2, 32, VuskExt::Memory::MEMORY_DEFAULT,
                                                              VuskExt::Memory::ALLOCATOR_DEFAULT));
    SND_vAllocateVoicesStreamBuffer();
    ulStreamBufferWritePos = g_streamL != nullptr ? g_streamL->GetStartAddress() : 0;
    // The rings start silent: all of them lies ahead of the mixer.
    g_ulAheadBytes = SND_C_StreamBufferBytes;
    g_bPassFrameKnown = false;
}

void* fn_v_updateStreamBufferThread(void*) {
    OSHostNameThread("snd-stream");
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(g_wakeLock);
            g_wakeCond.wait(guard, [] { return g_bWake || g_bThreadStop.load(); });
            g_bWake = false;
        }
        if (g_bThreadStop.load()) break;
        g_ulWakeFrame.store(g_ulFrameNum.load(), std::memory_order_relaxed);
        fn_v_updateStreamBuffer();
    }
    return nullptr;
}

// Copies bytes into both rings at the write position, across the rings' end.
void CopyToRings(uint32_t start, const uint8_t* left, const uint8_t* right, uint32_t bytes) {
    while (bytes > 0) {
        const uint32_t offset = ulStreamBufferWritePos - start;
        const uint32_t run = std::min(bytes, SND_C_StreamBufferBytes - offset);
        auto* l = reinterpret_cast<uint8_t*>(g_vpToolBufferL) + offset;
        auto* r = reinterpret_cast<uint8_t*>(g_vpToolBufferR) + offset;
        // The mixer reads these buffers in the audio interrupt: a run is
        // copied whole between two frames.
        BOOL level = OSDisableInterrupts();
        std::memcpy(l, left, run);
        std::memcpy(r, right, run);
        OSRestoreInterrupts(level);
        DCFlushRange(l, run);
        DCFlushRange(r, run);
        left += run;
        right += run;
        bytes -= run;
        ulStreamBufferWritePos += run;
        if (ulStreamBufferWritePos >= start + SND_C_StreamBufferBytes) ulStreamBufferWritePos = start;
    }
}

void RenderBlock() {
    const uint64_t before = VuskExt::Memory::ThreadAllocationCount();
    if (SND_g_OutputHooks.GetDataRenderer != nullptr)
        SND_g_OutputHooks.GetDataRenderer(pRamBuffer, SND_C_StreamBlockFrames);
    else
        std::memset(pRamBuffer, 0, kBlockBytes * 2);
    const uint64_t made = VuskExt::Memory::ThreadAllocationCount() - before;
    g_ulMixPasses.fetch_add(1, std::memory_order_relaxed);
    if (made == 0) return;
    g_ulMixPassesAllocating.fetch_add(1, std::memory_order_relaxed);
    g_ulMixAllocations.fetch_add(made, std::memory_order_relaxed);
    if (made > g_ulMixMost.load(std::memory_order_relaxed)) g_ulMixMost.store(made, std::memory_order_relaxed);
}

// The mixer played `lost` bytes past what the rings held: that stretch of
// the song is rendered and let go, and the song goes on at the play position,
// where the mixer is now, so that it keeps its time with the game.
void RecoverUnderrun(uint32_t start, uint32_t play, uint32_t lost) {
    const uint32_t count = g_ulUnderruns.fetch_add(1) + 1;
    const uint32_t lostMs = lost / 2 * 1000 / AX_SAMPLE_RATE;
    OSHostDetail("SND: the output stream ran dry for %u ms (underrun %u); the song goes on from where it is now\n",
                 lostMs, count);
    uint32_t blocks = lost / kBlockBytes;
    const uint32_t part = lost % kBlockBytes;
    for (uint32_t b = 0; b < std::min(blocks, kMaxSkipBlocks); ++b) RenderBlock();
    ulStreamBufferWritePos = play;
    RenderBlock();
    const auto* block = reinterpret_cast<const uint8_t*>(pRamBuffer);
    CopyToRings(start, block + part, block + kBlockBytes + part, kBlockBytes - part);
}

void StartSpeakerAlarm() {
    OSSetPeriodicAlarm(&SpeakerAlarm, OSGetTime(), OSNanosecondsToTicks(SND_C_SpeakerPeriodNs), UpdateSpeaker);
}

}  // namespace

uint32_t SND_GetAudioFrameCount() { return g_ulFrameNum.load(); }
uint32_t SND_GetStreamUnderrunCount() { return g_ulUnderruns.load(); }
SND_tdstMixAllocations SND_GetMixAllocations() {
    return {g_ulMixPasses.load(), g_ulMixPassesAllocating.load(), g_ulMixAllocations.load(), g_ulMixMost.load(),
            VuskExt::Memory::AllocationCount()};
}
uint64_t SND_GetLongestStreamLockWaitNs(bool reset) {
    return reset ? g_ulLongestWaitNs.exchange(0) : g_ulLongestWaitNs.load();
}
bool SND_IsOutputStereo() { return g_bStereo.load(); }

int32_t SND_fn_eInitSample(void*) {
    uint8_t mode = SCGetSoundMode();
    if (mode == SC_SOUND_MODE_STEREO || mode == SC_SOUND_MODE_SURROUND) g_bStereo = true;
    else if (mode == SC_SOUND_MODE_MONO) g_bStereo = false;
    AIInit(nullptr);
    AXInit();
    AXFXSetHooks(AXCallback_Malloc, AXCallback_Free);
    AXRegisterCallback(callbackAudioFrame);
    fn_v_initStreamBuffer();
    g_ulUnderruns = 0;
    g_ulLongestWaitNs = 0;
    if (SND_g_OutputHostConfig.bStartThread) {
        g_bThreadStop = false;
        {
            std::lock_guard<std::mutex> guard(g_wakeLock);
            g_bWake = true;  // the first pass at once
        }
        OSCreateThread(&g_ToolThread, fn_v_updateStreamBufferThread, nullptr, g_ThreadStack + kStackBytes, kStackBytes,
                       kThreadPriority, OS_THREAD_ATTR_DETACH);
        OSResumeThread(&g_ToolThread);
        g_bThreadStarted = true;
    }
    OSCreateAlarm(&SpeakerAlarm);
    StartSpeakerAlarm();
    std::memset(g_Silence, 0, sizeof(g_Silence));
    for (SpeakerInfo& info : g_SpeakerInfo) info = SpeakerInfo{{}, 1};
    void* block = VuskExt::Memory::Alloc(sizeof(NVoice) * SND_C_NbSampleVoices, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                         VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (block != nullptr) {
        g_stVoicesArray = static_cast<NVoice*>(block);
        for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) new (&g_stVoicesArray[i]) NVoice();
    }
    SND_g_b_SampleInitDone = 1;
    SND_g_b_SampleModuleSuspended = 0;
    return 1;
}

void SND_fn_vStopStreamThread() {
    if (!g_bThreadStarted) return;
    g_bThreadStop = true;
    WakeStreamThread();
    OSJoinThread(&g_ToolThread, nullptr);
    g_bThreadStarted = false;
    // Nothing refills the rings now: the mixer, which may go on until the
    // voices stop, plays silence rather than the last second again and again.
    BOOL level = OSDisableInterrupts();
    for (int16_t* buffer : {g_vpToolBufferL, g_vpToolBufferR}) {
        if (buffer != nullptr) std::memset(buffer, 0, SND_C_StreamBufferBytes);
    }
    OSRestoreInterrupts(level);
}

void SND_fn_vDesInitSample() {
    SND_fn_vStopStreamThread();
    OSCancelAlarm(&SpeakerAlarm);
    if (g_bReverbInUse) SND_fn_vSetEffectSample(0xFFFFFFFFu);
    AXQuit();
    AIReset();
    DeleteStreamVoice(g_streamL);
    DeleteStreamVoice(g_streamR);
    g_bStreamFreed = false;
    for (int16_t** buffer : {&g_vpToolBufferL, &g_vpToolBufferR}) {
        if (*buffer != nullptr)
            VuskExt::Memory::Free(*buffer, 4, VuskExt::Memory::MEMORY_MEM2, VuskExt::Memory::ALLOCATOR_DEFAULT);
        *buffer = nullptr;
    }
    if (pRamBuffer != nullptr)
        VuskExt::Memory::Free(pRamBuffer, 32, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    pRamBuffer = nullptr;
    if (g_stVoicesArray != nullptr) {
        for (int32_t i = 0; i < SND_C_NbSampleVoices; ++i) {
            g_stVoicesArray[i].StopVoice();
            g_stVoicesArray[i].~NVoice();
        }
        VuskExt::Memory::Free(g_stVoicesArray, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
        g_stVoicesArray = nullptr;
    }
    VuskExt::Memory::Delete(snd_output::g_pSilenceProvider);
    snd_output::g_pSilenceProvider = nullptr;
    SND_g_b_SampleInitDone = 0;
}

void fn_v_updateStreamBuffer() {
    // Without a command scheduler the public interface's lock is always used.
    // How long the pass waits for it (behind the command side) is kept.
    const auto asked = std::chrono::steady_clock::now();
    SND_fn_vEnterCriticalSectionThreadSnd_();
    const auto waited = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asked).count());
    uint64_t longest = g_ulLongestWaitNs.load(std::memory_order_relaxed);
    while (waited > longest && !g_ulLongestWaitNs.compare_exchange_weak(longest, waited)) {
    }
    fn_vFreeStreamAfterDestroyCallBack();
    if (g_bStreamFreed) {
        SND_vAllocateVoicesStreamBuffer();
        g_bStreamFreed = false;
        // What the new voices will play first is not known: no underrun is
        // counted until the next pass.
        g_ulAheadBytes = SND_C_StreamBufferBytes;
        g_bPassFrameKnown = false;
    }
    if (g_streamL != nullptr && g_streamL->IsHWVoiceValid() && pRamBuffer != nullptr && g_vpToolBufferR != nullptr) {
        uint32_t start = g_streamL->GetStartAddress();
        // The play position and the frames mixed are read together.
        BOOL level = OSDisableInterrupts();
        const uint32_t play = g_streamL->GetCurrentAddress();
        const uint32_t frame = g_ulFrameNum.load();
        OSRestoreInterrupts(level);
        const uint32_t played = g_bPassFrameKnown ? (frame - g_ulPassFrame) * kBytesPerAudioFrame : 0;
        uint32_t ahead = played <= g_ulAheadBytes ? g_ulAheadBytes - played : 0;
        if (played > g_ulAheadBytes) {
            RecoverUnderrun(start, play, played - g_ulAheadBytes);
            ahead = (ulStreamBufferWritePos + SND_C_StreamBufferBytes - play) % SND_C_StreamBufferBytes;
        }
        auto distance = [&] {
            int64_t d = int64_t{play} - ulStreamBufferWritePos;
            return static_cast<uint32_t>(d < 0 ? d + SND_C_StreamBufferBytes : d);
        };
        for (uint32_t d = distance(); d > 2 * kBlockBytes; d = distance()) {
            RenderBlock();
            const auto* block = reinterpret_cast<const uint8_t*>(pRamBuffer);
            CopyToRings(start, block, block + kBlockBytes, kBlockBytes);
            ahead += kBlockBytes;
        }
        // The ring's own measure, unless the write position sits on the
        // play position, where it cannot tell a full ring from an empty one.
        const uint32_t d = distance();
        g_ulAheadBytes = d != 0 ? SND_C_StreamBufferBytes - d : std::min(ahead, SND_C_StreamBufferBytes);
        g_ulPassFrame = frame;
        g_bPassFrameKnown = true;
    }
    SND_fn_vQuitCriticalSectionThreadSnd_();
}

void UpdateSpeaker(OSAlarm*, OSContext*) {
    BOOL level = OSDisableInterrupts();
    if (WPADGetStatus() == WPAD_STATUS_READY) {
        bool taken = false;
        for (int32_t channel = 0; channel < 4; ++channel) {
            if (WPADProbe(channel, nullptr) != WPAD_ERR_NONE) continue;
            if (AXRmtGetSamples(channel, g_AudioBuffer[channel], SND_C_SpeakerSamples) != SND_C_SpeakerSamples) continue;
            taken = true;
            if (std::memcmp(g_AudioBuffer[channel], g_Silence, sizeof(g_Silence)) == 0) continue;
            if (!WPADIsSpeakerEnabled(channel) || !WPADCanSendStreamData(channel)) continue;
            SpeakerInfo& info = g_SpeakerInfo[channel];
            uint8_t out[SND_C_SpeakerPacketBytes];
            WENCGetEncodeData(&info.encoder, info.firstBlock != 0 ? WENC_FLAG_FIRST : WENC_FLAG_CONT,
                              g_AudioBuffer[channel], SND_C_SpeakerSamples, out);
            info.firstBlock = 0;
            WPADSendStreamData(channel, out, SND_C_SpeakerPacketBytes);
        }
        if (taken) AXRmtAdvancePtr(SND_C_SpeakerSamples);
    }
    OSRestoreInterrupts(level);
}

void SND_fn_vSuspendSample() {
    if (SND_g_b_SampleInitDone == 0 || SND_g_b_SampleModuleSuspended != 0) return;
    SND_g_b_SampleModuleSuspended = 1;
    OSCancelAlarm(&SpeakerAlarm);
}

void SND_fn_vResumeSample() {
    if (SND_g_b_SampleInitDone == 0 || SND_g_b_SampleModuleSuspended == 0) return;
    SND_g_b_SampleModuleSuspended = 0;
    StartSpeakerAlarm();
}

void SND_fn_vSetEffectSample(uint32_t presetId) {
    if (presetId == 0xFFFFFFFFu) {
        if (g_bReverbInUse) {
            g_bReverbInUse = false;
            AXRegisterAuxACallback(nullptr, nullptr);
            AXFXReverbHiShutdown(&g_rev_param);
        }
        return;
    }
    VuskProjectSettings* settings = TheProjectSettings();
    const _tdstReverbPreset* preset = settings != nullptr ? settings->GetReverbPreset(presetId) : nullptr;
    if (preset == nullptr) return;
    auto value = [](uint32_t fixed) { return static_cast<float>(fixed) / 65536.0f; };
    g_rev_param.time = std::clamp(value(preset->ulReverbTime), 0.01f, 10.0f);
    g_rev_param.preDelay = std::clamp(value(preset->ulPreDelay), 0.0f, 0.1f);
    g_rev_param.coloration = std::clamp(value(preset->ulColoration), 0.0f, 1.0f);
    g_rev_param.damping = std::clamp(value(preset->ulDamping), 0.0f, 1.0f);
    g_rev_param.mix = std::clamp(value(preset->ulMix), 0.0f, 1.0f);
    g_rev_param.crosstalk = std::clamp(value(preset->ulCrosstalk), 0.0f, 100.0f);
    if (g_bReverbInUse) {
        AXFXReverbHiSettings(&g_rev_param);
    } else if (AXFXReverbHiInit(&g_rev_param)) {
        AXRegisterAuxACallback(AXFXReverbHiCallback, &g_rev_param);
        g_bReverbInUse = true;
    }
}

void SND_fn_vSynchroSample() {}
void fn_vInitVoiceArray() {}

void AllocHWStreamToolBuffer(int32_t index, uint32_t channels) {
    NVoice* voice = SND_fn_pGetSampleVoice(index);
    if (voice == nullptr) return;
    uint32_t length = channels * 8192;
    void* raw = VuskExt::Memory::Alloc(length + 32, 4, VuskExt::Memory::MEMORY_MEM2, VuskExt::Memory::ALLOCATOR_DEFAULT);
    uint32_t start = raw != nullptr ? (AXHostPhysical(raw) + 31) & ~31u : 0;
    voice->SetAddress(start, start != 0 ? start + length - 1 : 0, raw);
    if (start != 0) {
        std::memset(AXHostPointer(start), 0, length);
        DCFlushRange(AXHostPointer(start), length);
    }
}

NVoice* SND_fn_pGetStreamVoice(int32_t channel) { return channel == 0 ? g_streamL : g_streamR; }
// Under the section the passes hold, so that another thread may watch it.
uint32_t SND_fn_ulGetStreamWritePos() {
    SND_fn_vEnterCriticalSectionThreadSnd_();
    const uint32_t position = ulStreamBufferWritePos;
    SND_fn_vQuitCriticalSectionThreadSnd_();
    return position;
}
const AXFX_REVERBHI* SND_fn_pGetReverbParam() { return &g_rev_param; }
bool SND_fn_bIsReverbInUse() { return g_bReverbInUse; }
bool SND_fn_bIsSampleSuspended() { return SND_g_b_SampleModuleSuspended != 0; }
