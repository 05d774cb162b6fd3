// The sound manager: the playback singleton that owns the renderer, holds the
// virtual player and the tool side of the mix (the main adder, the built-in
// effects and the shared private effect chain), and is the one entry through
// which a sound starts on a voice and is later paused, resumed,
// re-parameterised, queried and stopped. Every voice or graph change runs
// under the tool lock, so the mixer pass never sees a graph half built;
// callers must not hold the data lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_renderer.h"
#include "sound/playback/snd_manager_voice.h"
#include "sound/playback/snd_multitrack_ext.h"
#include "sound/playback/snd_synthesis_ext.h"
#include "sound/playback/snd_virtual_player.h"

struct _SND_tdstInitStruct;
class CWaveMarkerParams;

// A resource reference: the object manager's table index of the entry.
struct _tduRefRes {
    uint32_t ulIndex;
};

inline void* const SND_C_InvalidVoice = reinterpret_cast<void*>(~uintptr_t{0});

// The voice budget: the virtual player and the table through which it
// reaches the voices. Each callback takes the tool lock again (it is
// re-entrant), so the player may call them from inside a manager operation.
class VirtualPlayerExt {
public:
    VirtualPlayerExt();
    bool Init();
    CVirtualPlayer& GetVirtualPlayer() { return m_stPlayer; }

    static int32_t VirtSwitchToAudible(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx);
    static void VirtSwitchToVirtual(void* client, int32_t kill);
    static int32_t VirtSetParam(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx);
    static void VirtPause(void* client);
    static void VirtResume(void* client);
    static float VirtGetPos(void* client);
    static int32_t VirtTestIsPlaying(void* client);
    static int32_t VirtIsVirtualisable(void* client);
    static uint32_t VirtGetHwModuleId(void* client);
    const _SND_tdstVirtFunc& GetVirtFuncTable() const { return m_stTable; }

protected:
    CVirtualPlayer m_stPlayer;
    _SND_tdstVirtFunc m_stTable{};
};

// Audio modes the tool side handles.
constexpr int32_t SND_C_AudioModeStereo = 1;
constexpr int32_t SND_C_AudioModeSurround = 3;

// The software side of the mix: the main adder under the renderer, the
// audio mode and position format the tool paths are given, the built-in
// effects and the shared private chain.
class ToolExt {
public:
    ToolExt();
    ~ToolExt();
    ToolExt(const ToolExt&) = delete;
    ToolExt& operator=(const ToolExt&) = delete;

    bool Init(CAudioRenderer* renderer);
    // Takes the adder out of the renderer's pull; it lives until the
    // manager is destroyed.
    void Desinit(CAudioRenderer* renderer);
    TAdder* GetMainMixer() const { return m_pMainMixer; }
    int32_t GetAdderChildId() const { return m_lAdderChildId; }
    // Mode 1 (stereo) pans the tool paths, mode 3 (surround) gives them
    // angles; any other mode leaves stereo and answers 0.
    int32_t SetAudioModeTool(int32_t mode);
    int32_t GetAudioModeTool() const { return m_eAudioMode; }
    _tdePositionFormat GetPositionFormatForTool() const { return m_ePositionFormat; }

private:
    TAdder* m_pMainMixer = nullptr;
    int32_t m_lAdderChildId = -1;
    int32_t m_eAudioMode = SND_C_AudioModeStereo;
    _tdePositionFormat m_ePositionFormat = SND_POSITION_PAN;
    int32_t m_lEffectsFailed = 0;
};

class SndManager : public VirtualPlayerExt, public ToolExt, public MultitrackExt, public SynthesisExt {
public:
    SndManager() = default;
    virtual ~SndManager();

    // The one instance, made on first use (null when the sound memory has no
    // room); DestroyInstance ends it with the engine.
    static SndManager* Instance();
    static void DestroyInstance();
    static bool HasInstance();

    // 1 when the renderer, the virtual player and the tool side started.
    int32_t Init(const _SND_tdstToolFormat& format, _SND_tdstInitStruct* init);
    void Desinit();
    CAudioRenderer* GetRenderer() const { return m_pRenderer; }
    bool IsAudioModeSupported(_SND_tdeAudioMode mode) const;

    // The voice handle, or SND_C_InvalidVoice.
    void* Play(const _tduRefRes& reference, _SoundParam* param, int32_t priority, int32_t quietVirtualisable,
               const VUSKFXCHAININFO& fx);
    uint32_t GetMaxAudibleVoices() const;
    void Synchro();
    bool IsAtomicObjectReferencedByVoice(void* voice, uint32_t id, uint32_t objectClass);
    virtual void Pause(void* voice) const;
    virtual void Resume(void* voice) const;
    // The handle is dead afterwards.
    virtual void Stop(void* voice);
    virtual float GetPos(void* voice) const;
    // 0 once the sound ended; the voice is then deleted.
    virtual int32_t TestIsPlaying(void* voice, const CWaveMarkerParams* markers);
    // 0 when the voice refused; it is then deleted.
    virtual int32_t SetParam(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx);
    int32_t SetDynamicVoice(void* voice, int32_t value);
    void* CreateMicro(_MicroParam* param, void* handle) const;
    void SetMicroParam(void* micro, _MicroParam* param) const;
    void DestroyMicro(void* micro) const;
    void SetEffect(uint32_t id) const;
    uint32_t GetResourceNbHardwareVoice(const _tdstBlockResourceMem& resource) const;
    void UnloadResource(_tdstBlockResourceMem* resource) const;
    void UnloadSndData(SndData* data) const;
    float GetRendererLatency() const;
    int32_t PostInitEngineConf();
    void PostDesInitEngineConf() const;

private:
    CAudioRenderer* m_pRenderer = nullptr;
    uint32_t m_ulSampleRate = 0;
    uint32_t m_ulOne = 1;
};

// The tool paths' position format (stereo pan before the manager starts).
_tdePositionFormat SND_fn_eGetToolPositionFormat();
// The project's and the tools' hooks into the manager; filled when the
// manager starts and cleared when it ends.
void SND_fn_vInstallSoundManagerHooks();
void SND_fn_vRemoveSoundManagerHooks();
// Sets the current global effect of the engine state to none; the renderer
// is not told.
void SND_fn_vResetEffectSnd();
