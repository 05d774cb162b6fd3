// The 3-D multitrack paths: every track is an output of its own, positioned
// by its own parameter set, so the voice places each track apart. The
// one-shot kind plays the resource once; the looping kind puts a looping
// transition behind each track output and rebuilds each track as it wraps.
// Runs under the tool lock; the looping kind's callbacks on the output
// thread inside the renderer's pull.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool_transition.h"
#include "sound/playback/snd_multitrack_path.h"

class OneShotMULTITRACK3DPath : public OneShotPath {
public:
    ~OneShotMULTITRACK3DPath() override;
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal) override {}
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    // The smallest track position; -2.0 when every track ended, -1.0 when
    // none has a position.
    float GetPos() override;
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t output) const override { return output < m_ulNbTracks ? m_apFader[output] : nullptr; }
    int32_t Prepare() override;
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    // Kept for the track; applied at its next parameter change.
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_* info) override;
    void SetFadeInfos(SND_tdstFadeInfo_* info) override;
    bool PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    // This kind cannot be re-targeted: always false.
    bool SetResource(const _SND_tdstToolSourceFormat&, const SndResourceRef&) override { return false; }

    // The next pass over the same resource: the source prepares, then the
    // file restarts.
    bool PreSetResource();
    bool SetResource();
    // Reconnects track i for a new pass; false (and the path removed) on
    // failure.
    bool ResetOneTrack(uint32_t track);

    uint32_t GetNbTracks() const { return m_ulNbTracks; }
    BranchPath* GetBranch(uint32_t track) const { return track < m_ulNbTracks ? m_apBranch[track] : nullptr; }
    SndReal GetTrackVolume(uint32_t track) const;

    // One output format, parameter set and effect chain per track.
    static int32_t Create_OneShotMULTITRACK3DPath(OneShotMULTITRACK3DPath** out, const _SND_tdstToolSourceFormat& source,
                                                  const _SND_tdstToolFormat* formats, const SndResourceRef& resource,
                                                  _SoundParam* params, const VUSKFXCHAININFO* fx);

private:
    bool CreateMultiTrack3DPath(const SndResourceRef& resource);
    void InitMultiTrackParameters();
    void SetTrackStaticVolumes();
    void SetVolPan(uint32_t track);
    void ConvertParam(_SoundParam* param, uint32_t track);
    void RemovePath();
    _SND_tdstToolFormat TrackInput(uint32_t track) const;
    _SND_tdstToolFormat TrackOutput(uint32_t track) const;

    _SND_tdstToolSourceFormat m_stSourceFormat{};
    CSource* m_pSource = nullptr;
    CSource* m_pNextSource = nullptr;
    TMultiTrack* m_pMultiTrack = nullptr;
    TFader* m_apFader[SND_C_MttMaxTracks] = {};
    BranchPath* m_apBranch[SND_C_MttMaxTracks] = {};
    int32_t m_lSourceIndex = -1;
    int32_t m_alBranchInFader[SND_C_MttMaxTracks] = {};
    int32_t m_alMttInDecoder[SND_C_MttMaxTracks] = {};
    uint32_t m_ulNbTracks = 0;
    bool m_abInitVolume[SND_C_MttMaxTracks] = {};
    uint32_t m_ulChannel = 0;
    SND_tdstMttInfo m_stInfo{};
    _PrivateSoundParam m_astPrivate[SND_C_MttMaxTracks] = {};
    VUSKFXCHAININFO m_aFx[SND_C_MttMaxTracks];
    SndReal m_alDynamicVolume[SND_C_MttMaxTracks] = {};
    SndReal m_alStaticVolume[SND_C_MttMaxTracks] = {};
    _SND_tdstToolFormat m_astFormats[SND_C_MttMaxTracks] = {};
};

class CMultitrack3DLoopingPath : public CPath {
public:
    explicit CMultitrack3DLoopingPath(uint32_t tracks) : CPath(tracks) {}
    ~CMultitrack3DLoopingPath() override;
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal) override {}
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    float GetPos() override { return m_pSubPath != nullptr ? m_pSubPath->GetPos() : SND_C_ToolPosUnknown; }
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t output) const override {
        return output < m_ulNbTracks ? m_apTransition[output] : nullptr;
    }
    int32_t Prepare() override;
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam* param) override;
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_*) override {}
    void SetFadeInfos(SND_tdstFadeInfo_*) override {}

    OneShotMULTITRACK3DPath* GetSubPath() const { return m_pSubPath; }

    static int32_t Create_Multitrack3DLoopingPath(CMultitrack3DLoopingPath** out, const _SND_tdstToolFormat* formats,
                                                  const SndResourceRef& resource, _SoundParam* params,
                                                  const VUSKFXCHAININFO* fx);

private:
    struct Record {
        uint32_t ulTrack;
        CMultitrack3DLoopingPath* pPath;
    };
    bool CreatePath(_SoundParam* params, const VUSKFXCHAININFO* fx);
    static void ImminentEndOfStreamingCallback(void* record);
    static void TransitionCallback(void* record);

    _SND_tdstToolSourceFormat m_stLoopFormat{};
    OneShotMULTITRACK3DPath* m_pSubPath = nullptr;
    TTransition* m_apTransition[SND_C_MttMaxTracks] = {};
    Record m_aRecords[SND_C_MttMaxTracks] = {};
    uint32_t m_ulNbTracks = 0;
    _SND_tdstToolFormat m_astFormats[SND_C_MttMaxTracks] = {};
    bool m_abImminent[SND_C_MttMaxTracks] = {};
    bool m_abWrapped[SND_C_MttMaxTracks] = {};
    bool m_bPreSet = false;
};
