// Theme channels and the theme manager: interactive music. A channel plays
// one theme at a time through one transition, handing it a part at each
// boundary; a theme asked for on a busy channel waits and is switched to at
// a part boundary (at its start, through the current theme's outro, or at
// the aligned part with track fades). The manager owns the channels and is
// what the play layer's theme functions call. Every operation holds the
// tool lock; the two transition callbacks come from the mixing pass on the
// output thread, the per-frame update from the main thread.
#pragma once

#include <cstdint>

#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme.h"


class CThemeChannel {
public:
    enum eThemeChannelState : int32_t {
        STATE_NEW = 1,
        STATE_SAME_THEME = 2,
        STATE_NEXT_THEME = 3,
        STATE_OUTRO = 4,
        STATE_ALIGNED = 5,
        STATE_ENDED = 6,
    };
    struct stPartInfo {
        CThemePart* pPart;
        CTheme* pTheme;
    };

    CThemeChannel(int32_t id, int32_t accepts) : m_lId(id), m_lAccepts(accepts) {}
    ~CThemeChannel();
    CThemeChannel(const CThemeChannel&) = delete;
    CThemeChannel& operator=(const CThemeChannel&) = delete;

    void SetNextTheme(CTheme* theme, _SoundParam* params);
    // The transition, or SND_C_NoTransition.
    void* Play(_SoundParam* params, int32_t priority, int32_t quietVirtualisable, const VUSKFXCHAININFO& fx);
    CThemePart* GetNextPart(eThemeChannelState& state);
    void TransitToNextPart();
    void EffectiveTransition();
    void StartFadeOut();
    void StartFadeIn();
    void SynchroTheme();
    void Stop(CTheme* theme);
    int32_t SetParam(CTheme* theme, _SoundParam* params, const VUSKFXCHAININFO& fx);
    int32_t IsThemePlaying(CTheme* theme, const CWaveMarkerParams& markers);
    float GetPosTheme(CTheme* theme);
    bool IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass);
    void Pause();
    void Resume();
    bool CanDelete() const;
    bool IsThemeUsed(const CTheme* theme) const;
    int32_t GetId() const { return m_lId; }
    int32_t Accepts() const { return m_lAccepts; }
    int32_t GetWaveMarkerOccurenceList(const CWaveMarkerParams& markers);

    eThemeChannelState GetState() const { return m_eState; }
    bool IsImminent() const { return m_bImminent; }
    void SetImminent() { m_bImminent = true; }
    void* GetTransition() const { return m_pTransition; }
    CTheme* GetPlayingTheme() const { return m_pPlayingTheme; }
    CTheme* GetCurrentTheme() const { return m_pCurrentTheme; }
    CTheme* GetNextTheme() const { return m_pNextTheme; }
    CThemePart* GetEffectivePart() const { return m_pEffectivePart; }
    bool IsFadeOutPending() const { return m_bFadeOutPending; }
    bool IsFadeOutStarted() const { return m_bFadeOutStarted; }

private:
    void Finish(CTheme* theme);
    void EndChannel();
    void DeleteFinished(CTheme* theme);
    void AddPartInfo(CThemePart* part, CTheme* theme);
    void PushResourceNotification(CTheme* theme);
    void PushResourceNotification(CTheme* theme, CThemePart* part);
    // Fades every faded track (or, with others, sets the other tracks) of a
    // multitrack current part; false when the part is not a multitrack.
    bool FadeTracks(SndReal volume, SndReal time, bool others);
    SndReal RemainingTime();
    bool IsPartPlayable(const CThemePart* part) const;

    eThemeChannelState m_eState = STATE_NEW;
    void* m_pTransition = reinterpret_cast<void*>(~uintptr_t{0});
    int32_t m_lId;
    float m_fPositionOffset = 0.0f;
    CTheme* m_pCurrentTheme = nullptr;
    CTheme* m_pPlayingTheme = nullptr;
    CTheme* m_pNextTheme = nullptr;
    SndVorn::SacVector<CTheme*> m_Finished;
    CThemePart* m_pEffectivePart = nullptr;
    CThemePart* m_pCurrentPart = nullptr;
    SndVorn::SacVector<stPartInfo> m_PartInfos;  // newest first; the last is heard
    bool m_bFadeOutPending = false;
    bool m_bFadeOutStarted = false;
    bool m_bFadeOutDeferred = false;
    int32_t m_lAccepts;
    bool m_bImminent = false;
    CWaveMarkerParams m_stMarkers;
    _SoundParam m_stParams{};
};

class CThemeManager {
public:
    CThemeManager() = default;
    ~CThemeManager();
    CThemeManager(const CThemeManager&) = delete;
    CThemeManager& operator=(const CThemeManager&) = delete;

    // The theme (the theme voice handle), or -1 as a pointer.
    void* PlayTheme(int32_t channel, _tduRefRes theme, _SoundParam* params, int32_t priority,
                    int32_t quietVirtualisable, const VUSKFXCHAININFO& fx);
    void StopTheme(void* theme);
    void PauseTheme(void* theme);
    void ResumeTheme(void* theme);
    int32_t SetParam(void* theme, _SoundParam* params, const VUSKFXCHAININFO& fx);
    int32_t IsThemePlaying(void* theme, const CWaveMarkerParams& markers);
    float GetPosTheme(void* theme);
    int32_t GetWaveMarkerOccurenceList(void* theme, const CWaveMarkerParams& markers);
    int32_t IsAtomicObjectReferencedByTheme(void* theme, uint32_t id, uint32_t objectClass);
    void SynchroTheme();
    void CleanThemeChannelList();
    // Null for -1 or an unknown number; -1 as a pointer for a channel that
    // takes no themes.
    CThemeChannel* FindThemeChannelById(int32_t id);
    CThemeChannel* FindThemeChannelByTheme(const CTheme* theme);
    uint32_t GetNbChannels() const { return m_Channels.Size(); }

    static void ImminentTransitionCallBack(void* channel);
    static void EffectiveTransitionCallBack(void* channel);

private:
    SndVorn::SacVector<CThemeChannel*> m_Channels;  // newest first
};

inline void* const SND_C_NoTheme = reinterpret_cast<void*>(~uintptr_t{0});
inline CThemeChannel* const SND_C_RefusingChannel = reinterpret_cast<CThemeChannel*>(~uintptr_t{0});

extern CThemeManager* g_pThemeManager;

// The play layer's theme entries.
void SND_fn_vInitTheme();
void SND_fn_vDesInitTheme();
void SND_fn_vSynchroTheme();
// -1 (as a pointer) when a part of the theme is not loaded or there is no
// manager.
void* SND_fn_lPlayTheme(int32_t channel, _tduRefRes theme, _SoundParam* params, int32_t priority,
                        int32_t quietVirtualisable, const VUSKFXCHAININFO& fx);
int32_t SND_fn_bSetParamTheme(void* theme, _SoundParam* params, const VUSKFXCHAININFO& fx);
int32_t SND_fn_bTestIsPlayingTheme(void* theme, const CWaveMarkerParams& markers);
void SND_fn_vStopTheme(void* theme);
void SND_fn_vPauseTheme(void* theme);
void SND_fn_vResumeTheme(void* theme);
float SND_fn_fGetPosTheme(void* theme);
int32_t THM_IsAtomicObjectReferenced(void* theme, uint32_t id, uint32_t objectClass);
// The markers the theme's playing part passed; 0 without a manager.
int32_t SND_fn_vGetWaveMarkerOccurenceListTheme(void* theme, const CWaveMarkerParams& markers);

// Appends a resource-started occurrence for the sound object type key; it is
// dropped when nobody listens to the type.
void SND_fn_vPostResourcePlayInfo(uint32_t key, const SND_tdstResourcePlayInfoOccurence& occurrence);
