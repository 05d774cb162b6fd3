// The theme path: a theme's parts played one after another, each part on a
// one-shot path, joined without a gap by one transition per output track.
// The transitions tell the path when a part is about to end (the next part's
// path is built), when it ended (each track moves to the next path; the
// last one destroys the old path) and when the switch is heard; the global
// theme callbacks are only queued (snd_theme_ext.h) and delivered after the
// mix. The callbacks run on the output thread inside the renderer's pull;
// every other call under the tool lock taken by the voices.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool_transition.h"
#include "sound/playback/snd_oneshot_path.h"

class ThemePath : public CPath {
public:
    using Callback = void (*)(void*);

    explicit ThemePath(uint32_t tracks) : CPath(tracks), m_ulNbTracks(tracks) {}
    ~ThemePath() override;
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal seconds) override;
    // The largest position among the transitions, never below 0.
    float GetPos() override;
    // Fades the part and times the end on every transition; the callback
    // runs when a transition's fade ends (the theme then stops).
    void StartFade(SndReal duration, int32_t type, SndReal target, Callback callback, void* argument) override;
    void InitFadeVolume(SndReal) override {}
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t output) const override {
        return output < m_ulNbTracks ? m_apTransition[output] : nullptr;
    }
    int32_t Prepare() override;
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_*) override {}
    void SetFadeInfos(SND_tdstFadeInfo_*) override {}

    // Queues the part that follows; false (and the theme stopped) when a
    // path it needs cannot be built.
    bool SetNextTransition(const SndResourceRef& part);
    void SetCallbackParameter(void* parameter) { m_pCallbackParameter = parameter; }
    void* GetCallbackParameter() const { return m_pCallbackParameter; }
    bool IsAllTrackTransited() const;
    bool IsFirstTrackToTransit() const;
    uint32_t GetNumberOfTrackToTransit() const;
    // Set from a part's end until the next part is heard: the part heard is
    // then the previous one.
    bool IsEffective() const { return m_bEffective; }
    bool IsPrepared() const { return m_bPrepared; }
    SndResourceRef GetCurrentPart() const;
    SndResourceRef GetPreviousPart() const;
    OneShotPath* GetCurrentPath() const { return m_pCurrentPath; }
    OneShotPath* GetNextPath() const { return m_pNextPath; }

    static void SetImminentTransitionCallback(Callback callback);
    static void SetEffectiveTransitionCallback(Callback callback);

    // One output format, parameter set and effect chain per track; the first
    // part and the part after it (which may be null).
    static int32_t Create_ThemePath(ThemePath** out, const _SND_tdstToolFormat* formats, const SndResourceRef& part,
                                    const SndResourceRef& next, _SoundParam* params, const VUSKFXCHAININFO* fx,
                                    uint32_t tracks);

private:
    struct Record {
        uint32_t ulTrack;
        ThemePath* pPath;
    };
    bool CreatePath();
    void BuildNextPathAhead();
    bool CreateSubPath(OneShotPath** out, const SndResourceRef& part);
    void RefreshPublicParam(uint32_t track);
    void DisconnectTransitions();
    void DestroyPaths();
    void RemovePath();
    void SetCurrent(const SndResourceRef& part);
    bool IsCurrentPart3D() const;

    static void ImminentTransitionCallback(void* record);
    static void PrepareNextPathCallback(void*) {}
    static void EffectiveTransitionCallback(void* record);
    static void EndOfFadeCallback(void* record);
    static void AudibleTransitionCallback(void* path);

    void* m_pCallbackParameter = nullptr;
    TTransition* m_apTransition[16] = {};
    Record m_aRecords[16] = {};
    int32_t m_alChildIndex[16] = {};
    OneShotPath* m_pCurrentPath = nullptr;
    OneShotPath* m_pNextPath = nullptr;
    SndResourceRef m_Current, m_Next, m_Queued, m_Previous;
    bool m_bPrepared = false;
    bool m_bEffective = false;
    bool m_bFading = false;
    Callback m_pfnEndOfFade = nullptr;
    void* m_pEndOfFadeArgument = nullptr;
    _SoundParam m_astParams[16] = {};
    _SND_tdstToolFormat m_astFormats[16] = {};
    uint32_t m_ulNbTracks;
    bool m_abTransited[16] = {};
    bool m_bInTransition = false;
    uint32_t m_ulAudible = 0;
    VUSKFXCHAININFO m_aFx[16];
};
