// The console's renderer: the root of the software mix and the owner of the
// audio hardware. The output stream thread pulls its child 512 frames at a
// time (GetDataRenderer); sample resources of the console's ADPCM play on
// sample voices of their own; a tool graph may also play on its own voice
// through a ring buffer (a hardware stream tool). Voice handles hold a
// sample-voice index.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"
#include "sound/dsp/snd_hwvoice.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_tool_renderer.h"

struct _SND_tdstInitStruct;
class Voice;

// What the renderer needs of the playback layer above it, filled when that
// layer starts. Null entries: the request's parameters play centred at full
// volume and no theme callbacks are queued.
struct SND_tdstRendererHooks {
    // The voice parameters of a request for the renderer's position format
    // (0 pan, 1 pan with surround).
    void (*ToHwParam)(const _SoundParam* param, uint32_t positionFormat, SND_tdstHwVoiceParam* out);
    // Delivers the theme transition callbacks queued during a render pass.
    void (*SendThemeCallbacks)();
};
extern SND_tdstRendererHooks SND_g_RendererHooks;

// The voice parameters without a request: centred, full volume, unit pitch.
SND_tdstHwVoiceParam SND_fn_stDefaultHwParam();

// Reads the hardware-voice record of a loaded sample resource of the
// console's ADPCM: its data address and size and each channel's decoder
// record turned into this machine's order. False for another kind or
// encoding, or data that does not hold the sample.
bool SND_fn_bMakeHwSample(const _tdstBlockResourceMem& resource, SND_tdstHwSample* sample,
                          SND_tdstAdpcmChannel channels[2]);

constexpr uint32_t SND_C_ZeroLoopBytes = 1312;
constexpr uint32_t SND_C_ZeroLoopClearedBytes = 1280;
constexpr uint32_t SND_C_RendererMixBytes = 2048;
constexpr float SND_C_UserLatencyOffset = -0.12f;

class DUdi : public CAudioRenderer {
public:
    DUdi();
    ~DUdi() override;

    bool SetHardwareAudioMode(_SND_tdeAudioMode mode) override;
    bool IsHardwareAudioModeSupported(_SND_tdeAudioMode mode) const override;
    int32_t GetHardwareModuleId(const _tdstBlockResourceMem&) const override { return 0; }
    float GetLatency() const override { return GetMaxLatency() + SND_C_UserLatencyOffset; }
    float GetMaxLatency() const override { return 0.096f; }
    uint32_t GetMaxAudibleVoices() const override { return static_cast<uint32_t>(SND_fn_lGetNbVoiceWishedSample()); }
    bool IsSpeakerBusSupportedByHardware() const override { return false; }
    float GetSpeakerBusAngle(_tdeSpeaker speaker) const override;
    uint32_t GetNbRequiredHardwareVoices(uint32_t channels, _SND_tdeTypeZip zip) const override;
    bool IsUserEffectsSupportedByHardware() const override { return false; }
    bool IsOccObstSupportedByHardware() const override { return true; }
    bool IsHardwareStreamToolSupported() const override { return true; }
    int32_t GetHardwareModuleIdForHardwareStreamTool(const _tdstBlockResourceMem&) const override { return 0; }
    // The voice index as the handle; -1 when no voice is free, -2 on any
    // other failure.
    void* GetNewHardwareStreamTool(CTool* tool, _tdstBlockResourceMem* resource, int32_t a, int32_t b,
                                   const _SoundParam& param, const VUSKFXCHAININFO& fx) override;
    // The voice goes with Stop.
    void RemoveHardwareStreamTool(void*) override {}
    bool SetParamHardwareStreamTool(void* streamTool, _SoundParam* param, const VUSKFXCHAININFO& fx) override;
    void UpdateResHardwareStreamTool(void* streamTool, _tdstBlockResourceMem* resource) const override;
    int32_t CreateMicro(_MicroParam*) override { return 0; }
    int32_t SetMicroParam(_MicroParam*) override { return 0; }
    void DestroyMicro() override {}
    void Synchro() override { SND_fn_vSynchroSample(); }
    void SetDopplerFactor(float) const override {}
    void SetEffect(uint32_t effect) override { SND_fn_vSetEffectSample(effect); }
    bool PostInitEngineConf() override;
    bool LoadSampleResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* fileName,
                            char* data) const override;
    void UnLoadSampleResource(_tdstBlockResourceMem* mem) override;
    bool CreateHardwareVoice(const _sHardwareVoiceParam*, void**) override { return false; }
    bool MultipleCreateHardwareVoice(int32_t count, const _sHardwareVoiceParam* params, void** voices) override;
    bool Play(void**, const _sHardwareVoiceAudioParam*) override { return false; }
    bool MultiplePlay(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) override;
    void Stop(void** voice) override;
    void MultipleStop(int32_t count, void** voices) override;
    bool SetParam(void**, const _sHardwareVoiceAudioParam*) override { return false; }
    bool MultipleSetParam(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) override;
    void Pause(void* voice) const override;
    void MultiplePause(int32_t count, void** voices) const override;
    void Resume(void* voice) override;
    void MultipleResume(int32_t count, void** voices) override;
    bool TestIsPlaying(void** voice) override;
    float GetPos(void* voice) const override;
    // The voice index as the handle, or -1.
    void* Play(const SndResourceRef& resource, _SoundParam* param, int32_t a, int32_t b,
               const VUSKFXCHAININFO& fx) override;
    bool SetParam(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx) override;
    int32_t GetChildID() const override { return 0; }
    _tdePositionFormat GetPositionFormatForRenderer() const override;

    // Plays a loaded hardware sample resource on a free sample voice: its
    // index, or -1.
    int32_t PlayHwSample(const _tdstBlockResourceMem& resource, const SND_tdstHwVoiceParam& param);
    // The next frames of the mix: the left samples in out[0, frames), the
    // right ones in out[frames, 2 x frames).
    void GetData(int16_t* out, uint32_t frames);
    // The output stream thread's pass: the mix, the stream tools, the theme
    // callbacks, all under the tool lock.
    void GetDataRenderer(int16_t* out, uint32_t frames);
    void ProcessVoices();
    const uint8_t* GetZeroMemoryLoopBuffer() const { return m_pZeroLoop; }
    uint32_t GetNbStreamVoices() const { return m_StreamVoices.Size(); }
    Voice* GetStreamVoice(uint32_t i) const { return m_StreamVoices[i]; }
    // Stops every hardware stream tool, as Stop does one by one.
    void StopStreamTools();

private:
    uint8_t* m_pZeroLoop = nullptr;
    int16_t* m_pMix = nullptr;
    SndVorn::SacVector<Voice*> m_StreamVoices;
    // The records a sample voice reads while it plays, per voice index.
    SND_tdstHwSample m_aHwSample[SND_C_NbSampleVoices]{};
    SND_tdstAdpcmChannel m_aAdpcm[SND_C_NbSampleVoices][2]{};
    SND_tdstHwSample m_aStreamSample[SND_C_NbSampleVoices]{};
};

// 1 with the renderer in *out; 0 (and null) when the format is refused or the
// sample layer does not start.
int32_t Create_DUdi(CAudioRenderer** out, const _SND_tdstToolFormat& format, _SND_tdstInitStruct* init);
void Destroy_DUdi(CAudioRenderer** renderer);
