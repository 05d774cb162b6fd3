// The renderer base: the root of the tool graph. A platform renderer derives
// from it, pulls its one child (the main mix) on the output thread and plays
// hardware voices. The base keeps the child, the audio modes, the output
// format and the hardware module record; RemoveChild takes the tool lock
// itself, every other graph change runs with the tool lock held by the caller.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool.h"

// Audio modes (0 mono, 1 stereo, 3 surround); the values belong to the
// platform renderer.
enum _SND_tdeAudioMode : int32_t;
enum _tdeSpeaker : int32_t;
enum _SND_tdeTypeZip : int32_t;
enum _tdePositionFormat : uint32_t;
struct _tdstBlockResourceDisk;
struct _tdstMidiBankMem;
struct tdstMidiBankDisk;
struct _MicroParam;
struct _SoundParam;
struct VUSKFXCHAININFO;

// The records of the batched hardware-voice calls, consecutive in memory.
// The hardware voices give them their fields; the base only steps through.
struct _sHardwareVoiceParam {};
struct _sHardwareVoiceAudioParam {};

// One hardware module: its voice limit.
struct _tdstHwModuleInfo {
    uint32_t ulMaxVoices;
};

class CAudioRenderer {
public:
    CAudioRenderer();
    CAudioRenderer(const CAudioRenderer&) = delete;
    CAudioRenderer& operator=(const CAudioRenderer&) = delete;

    virtual ~CAudioRenderer() = default;
    // GetChildID() on success; -1 with a child already there or a refused
    // format.
    virtual int32_t AddChild(CTool* child);
    // 0 without a child or for another id.
    virtual bool RemoveChild(int32_t id);
    virtual bool ChangeChild(CTool* child, int32_t id);
    // Same sample type; for samples also the same channels and rate.
    virtual bool IsInputFormatValid(const _SND_tdstToolFormat& format) const;
    virtual void GetOutputFormat(_SND_tdstToolFormat& format) const { format = m_stOutputFormat; }
    virtual bool SetHardwareAudioMode(_SND_tdeAudioMode mode);
    virtual _SND_tdeAudioMode GetHardwareAudioMode() const { return m_eHardwareMode; }
    virtual _SND_tdeAudioMode GetSoftwareAudioMode() const { return m_eSoftwareMode; }
    virtual bool IsHardwareAudioModeSupported(_SND_tdeAudioMode mode) const = 0;
    virtual void GetHardwareModuleInfo(const _tdstHwModuleInfo** info, uint32_t* count) const;
    virtual int32_t GetHardwareModuleId(const _tdstBlockResourceMem& resource) const = 0;
    // Seconds.
    virtual float GetLatency() const { return GetMaxLatency(); }
    virtual float GetMaxLatency() const = 0;
    virtual uint32_t GetMaxAudibleVoices() const = 0;
    virtual void SetMaxAudibleVoices(uint32_t count) { (void)count; }
    virtual bool IsSpeakerBusSupportedByHardware() const = 0;
    virtual float GetSpeakerBusAngle(_tdeSpeaker speaker) const = 0;
    virtual uint32_t GetNbRequiredHardwareVoices(uint32_t channels, _SND_tdeTypeZip zip) const = 0;
    virtual bool IsUserEffectsSupportedByHardware() const = 0;
    virtual bool IsOccObstSupportedByHardware() const = 0;
    virtual bool IsHardwareStreamToolSupported() const = 0;
    virtual int32_t GetHardwareModuleIdForHardwareStreamTool(const _tdstBlockResourceMem& resource) const = 0;
    virtual void* GetNewHardwareStreamTool(CTool* tool, _tdstBlockResourceMem* resource, int32_t a, int32_t b,
                                           const _SoundParam& param, const VUSKFXCHAININFO& fx) = 0;
    virtual void RemoveHardwareStreamTool(void* streamTool) = 0;
    virtual bool SetParamHardwareStreamTool(void* streamTool, _SoundParam* param, const VUSKFXCHAININFO& fx) = 0;
    virtual void UpdateResHardwareStreamTool(void* streamTool, _tdstBlockResourceMem* resource) const = 0;
    // 16-bit samples on one or two channels.
    virtual bool IsInputFormatValidHardwareStreamTool(const _SND_tdstToolFormat& format) const;
    virtual int32_t CreateMicro(_MicroParam* param) = 0;
    virtual int32_t SetMicroParam(_MicroParam* param) = 0;
    virtual void DestroyMicro() = 0;
    virtual void Synchro() = 0;
    virtual void SetDopplerFactor(float factor) const = 0;
    virtual void SetEffect(uint32_t effect) = 0;
    virtual bool PostInitEngineConf() { return true; }
    virtual void PostDesInitEngineConf() {}
    virtual bool LoadSampleResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* fileName,
                                    char* data) const = 0;
    virtual void UnLoadSampleResource(_tdstBlockResourceMem* mem) { (void)mem; }
    virtual void UnloadSndData(SndData* data) const { (void)data; }
    virtual void UnLoadMidiBank(_tdstMidiBankMem* bank) const { (void)bank; }
    virtual bool ConvertMidiBank(tdstMidiBankDisk* disk, _tdstMidiBankMem* mem, uint32_t size) const;
    virtual bool CreateHardwareVoice(const _sHardwareVoiceParam* param, void** voice) = 0;
    // Voices 0 to n-1 from consecutive records; on a failure the voices
    // made so far are stopped, last first, and the result is false.
    virtual bool MultipleCreateHardwareVoice(int32_t count, const _sHardwareVoiceParam* params, void** voices);
    virtual bool Play(void** voice, const _sHardwareVoiceAudioParam* param) = 0;
    // On a failure every voice is stopped and the result is false.
    virtual bool MultiplePlay(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params);
    virtual void Stop(void** voice) = 0;
    // Last to first, non-null handles only.
    virtual void MultipleStop(int32_t count, void** voices);
    virtual bool SetParam(void** voice, const _sHardwareVoiceAudioParam* param) = 0;
    // Last to first; false at the first failure.
    virtual bool MultipleSetParam(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params);
    virtual void Pause(void* voice) const = 0;
    virtual void MultiplePause(int32_t count, void** voices) const;
    virtual void Resume(void* voice) = 0;
    virtual void MultipleResume(int32_t count, void** voices);
    virtual bool TestIsPlaying(void** voice) = 0;
    virtual float GetPos(void* voice) const = 0;
    virtual void* Play(const SndResourceRef& resource, _SoundParam* param, int32_t a, int32_t b,
                       const VUSKFXCHAININFO& fx) = 0;
    virtual bool SetParam(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx) = 0;
    virtual int32_t GetChildID() const = 0;
    // Sample types 1 and 3 on one or two channels; keeps the bytes per frame.
    virtual bool SetOutputFormat(const _SND_tdstToolFormat& format);
    virtual bool SetSoftwareAudioMode(_SND_tdeAudioMode mode);
    virtual bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const;
    virtual _tdePositionFormat GetPositionFormatForRenderer() const = 0;

    CTool* GetChild() const { return m_pChild; }
    uint32_t GetNbChildren() const { return m_ulNbChildren; }
    uint32_t GetBytesPerFrame() const { return m_ulBytesPerFrame; }

protected:
    CTool* m_pChild = nullptr;
    uint32_t m_ulNbChildren = 0;
    _SND_tdeAudioMode m_eSoftwareMode;
    _SND_tdeAudioMode m_eHardwareMode;
    _SND_tdstToolFormat m_stOutputFormat{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    uint32_t m_ulBytesPerFrame = 0;
    _tdstHwModuleInfo m_stHwModuleInfo{0};
};
