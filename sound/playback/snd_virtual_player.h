// The virtual player keeps the voice budget. Every voice the sound manager
// starts is registered here with a copy of its parameters and effect chain;
// once a frame the player ranks them (priority, then loudness, then age),
// grants hardware voices to the best up to the budget and each module's
// limit, and tells its client through a table of functions which voices
// become audible and which go virtual (or are killed when they may not).
// No lock of its own: the sound manager calls it under the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_string.h"
#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_tool_renderer.h"
#include "sound/playback/snd_sound_param.h"

struct _SND_tdstVirtFunc {
    int32_t (*SwitchToAudible)(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx);
    void (*SwitchToVirtual)(void* client, int32_t kill);
    int32_t (*SetParam)(void* client, _SoundParam* params, const VUSKFXCHAININFO& fx);
    void (*Pause)(void* client);
    void (*Resume)(void* client);
    float (*GetPos)(void* client);
    int32_t (*TestIsPlaying)(void* client);
    int32_t (*IsVirtualisable)(void* client);
    // May be null: every voice then belongs to module 0.
    uint32_t (*GetHwModuleId)(void* client);
};

enum _SND_tdeVirtualVoiceState : int32_t {
    VIRTUAL_VOICE_UNSET = 0,
    VIRTUAL_VOICE_AUDIBLE = 1,
    VIRTUAL_VOICE_VIRTUAL = 2,
    VIRTUAL_VOICE_PENDING = 3,
    VIRTUAL_VOICE_DEAD = 4,
};

// -48 dB: a quiet-virtualisable voice at or below it goes virtual.
constexpr SndReal SND_C_QuietLoudness = -0x300000;
constexpr int32_t SND_C_StampLimit = 0x10000000;
constexpr int32_t SND_C_StampLowering = 0x8000000;

struct CVirtualPlayerHwModule {
    uint32_t ulLimit;
    uint32_t ulGranted;
    uint32_t ulDemand;
};

struct CVirtualPlayerVoice {
    __sndPos* pListPosition = nullptr;
    uint32_t ulNbParams = 0;
    _SoundParam* pParams = nullptr;
    uint32_t ulHwVoices = 0;
    void* pClient = nullptr;
    int32_t lStamp = 0;
    int32_t lPriority = 0;
    CVirtualPlayerHwModule* pModule = nullptr;
    int32_t lState = VIRTUAL_VOICE_UNSET;
    int32_t lQuietVirtualisable = 0;
    int32_t lPaused = 0;
    VUSKFXCHAININFO stFx;
    SndReal rLoudness = 0;
};

class CVirtualPlayer {
public:
    // What a registered voice's resource needs when audible; the sound
    // manager installs its count when it starts (1 without it).
    using HwVoiceCounter = uint32_t (*)(const _tdstBlockResourceMem& resource);

    CVirtualPlayer() = default;
    ~CVirtualPlayer();
    CVirtualPlayer(const CVirtualPlayer&) = delete;
    CVirtualPlayer& operator=(const CVirtualPlayer&) = delete;

    bool Init(_SND_tdstVirtFunc& table, uint32_t budget);
    bool Init(_SND_tdstVirtFunc& table, uint32_t budget, const _tdstHwModuleInfo* modules, uint32_t count);
    void DesInit();
    bool SetHwModuleInfo(uint32_t budget, const _tdstHwModuleInfo* modules, uint32_t count);

    // The voice handle, or -1 as a pointer.
    void* Add(const _tdstBlockResourceMem& resource, void* client, uint32_t nbParams, const _SoundParam* params,
              int32_t priority, int32_t quietVirtualisable, const VUSKFXCHAININFO& fx);
    int32_t SetParam(void* voice, _SoundParam* params, const VUSKFXCHAININFO& fx);
    int32_t TestIsPlaying(void* voice);
    void Remove(void* voice);
    void Pause(void* voice) const;
    void Resume(void* voice) const;
    float GetPos(void* voice) const;
    void Synchro();

    uint32_t GetNbVoices() const { return m_Voices.GetCount(); }
    uint32_t GetBudget() const { return m_ulBudget; }
    static void SetHwVoiceCounter(HwVoiceCounter counter);

private:
    void DelVirtualVoice(CVirtualPlayerVoice* voice);
    void SwitchToAudible(CVirtualPlayerVoice* voice);
    void SwitchToVirtual(CVirtualPlayerVoice* voice, int32_t kill);
    // False when the ranking array cannot grow; the voices then keep their
    // states for this frame.
    bool SortList();
    void SynchroVirtualVoices();
    bool Fits(const CVirtualPlayerVoice* voice, uint32_t total) const;
    static SndReal Loudness(uint32_t count, const _SoundParam* params);

    int32_t m_lInitialised = 0;
    sndCList<CVirtualPlayerVoice*> m_Voices;
    CVirtualPlayerVoice** m_ppSort = nullptr;
    uint32_t m_ulSortCapacity = 0;
    int32_t m_lNextStamp = 0;
    uint32_t m_ulBudget = 0;
    _SND_tdstVirtFunc* m_pTable = nullptr;
    CVirtualPlayerHwModule* m_pModules = nullptr;
    uint32_t m_ulNbModules = 0;
};

inline void* const SND_C_InvalidVirtualVoice = reinterpret_cast<void*>(~uintptr_t{0});
