// The multitrack path: one source and the multitrack tool feed one branch
// per track; each track's fader, a mixer, then one pitch shifter, volume/pan
// and effect chain treat the sum. Each track's loudness comes from its
// static volume, the project's channel table and the game's fades on that
// channel. Also the reads every multitrack kind shares. Runs under the tool
// lock; resource reads under the data lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/playback/snd_oneshot_path.h"

// What the paths read of one track element.
struct SND_tdstMttTrackInfo {
    uint32_t ulSampleRate;
    uint32_t ulChannels;
    int32_t lVolume;
    bool b3D;
};
struct SND_tdstMttInfo {
    uint32_t ulNbTracks;
    uint32_t ulChannel;
    bool bStreamed;
    SND_tdstMttTrackInfo aTracks[SND_C_MttMaxTracks];
    uint32_t MaxFrequency() const;
    uint32_t MaxChannels() const;
};
// False when the resource is not a multitrack of 2 to 16 tracks.
bool SND_fn_bReadMultiTrackInfo(const SndResourceRef& resource, SND_tdstMttInfo& info);
// The project's channel volume of the track (dB), 0 without a table or past
// track 15.
SndReal SND_fn_rGetFadeVolumeTrack(uint32_t channel, int32_t track);
// A multitrack with a positioned track, or a theme whose first part is one
// (followed through nested themes).
bool SND_fn_bIsMultitrack3DResource(const _tdstBlockResourceMem& resource);

// The track list of a fade record: appended entries and the record's own
// memory (false when it cannot grow).
bool SND_fn_bFadeInfoAppendTrack(SND_tdstFadeInfo_& info, const SND_tdstFadeInfoWords& fade, uint32_t channel);
void SND_fn_vFadeInfoFree(SND_tdstFadeInfo_& info);

class OneShotMULTITRACKPath : public OneShotPath {
public:
    ~OneShotMULTITRACKPath() override;
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal) override {}
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    float GetPos() override;
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t) const override { return m_pEffectChain; }
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam* param) override;
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_* info) override;
    void SetFadeInfos(SND_tdstFadeInfo_* info) override;
    bool PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;

    uint32_t GetNbTracks() const { return m_ulNbTracks; }
    uint32_t GetMaxFrequency() const { return m_ulMaxFrequency; }
    uint32_t GetChannel() const { return m_ulChannel; }
    BranchPath* GetBranch(uint32_t track) const { return track < m_ulNbTracks ? m_apBranch[track] : nullptr; }
    TFader* GetTrackFader(uint32_t track) const { return track < m_ulNbTracks ? m_apFader[track] : nullptr; }
    TAdder* GetMixer() const { return m_pMixer; }
    TMultiTrack* GetMultiTrack() const { return m_pMultiTrack; }
    TVolPan* GetFinalVolPan() const { return m_pVolPan; }

    static int32_t Create(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                          const _SND_tdstToolFormat& output, const SndResourceRef& resource, _SoundParam* param,
                          const VUSKFXCHAININFO* fx);

private:
    void AllocateBuffers(uint32_t count);
    void InitPublicSndParam(_SoundParam* param, const VUSKFXCHAININFO* fx);
    void ConvertParam(_SoundParam* param);
    bool CreateMultiTrackPath(const SndResourceRef& resource);
    void InitMultiTrackParameters();
    void SetTrackStaticVolumes();
    void SetVolPan();
    void DisconnectAll();
    void RemovePath();
    bool TrackTakesFade(int32_t track, uint32_t channel) const;

    _SND_tdstToolSourceFormat m_stSourceFormat{};
    CSource* m_pSource = nullptr;
    CSource* m_pNextSource = nullptr;
    TMultiTrack* m_pMultiTrack = nullptr;
    TPitchShifter* m_pPitch = nullptr;
    TAdder* m_pMixer = nullptr;
    TVolPan* m_pVolPan = nullptr;
    TEffectChain* m_pEffectChain = nullptr;
    TFader* m_apFader[SND_C_MttMaxTracks] = {};
    BranchPath* m_apBranch[SND_C_MttMaxTracks] = {};
    int32_t m_lSourceIndex = -1;
    int32_t m_lMixerIndex = -1;
    int32_t m_lPitchIndex = -1;
    int32_t m_lVolPanIndex = -1;
    int32_t m_alFaderInMixer[SND_C_MttMaxTracks] = {};
    int32_t m_alBranchInFader[SND_C_MttMaxTracks] = {};
    int32_t m_alMttInDecoder[SND_C_MttMaxTracks] = {};
    uint32_t m_ulNbTracks = 0;
    uint32_t m_ulMaxFrequency = 0;
    bool m_abInitVolume[SND_C_MttMaxTracks] = {};
    uint32_t m_ulChannel = 0;
    SND_tdstMttInfo m_stInfo{};
    _PrivateSoundParam m_stPrivate{SND_C_RealOne, 0, SND_POSITION_PAN, SND_C_PanCentre, {}, 0};
    VUSKFXCHAININFO m_Fx;
};

// The one-shot factory's entries for the two multitrack kinds.
int32_t Create_OneShotMULTITRACKPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                     const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                     _SoundParam* param, const VUSKFXCHAININFO* fx);
int32_t Create_OneShotMULTITRACK3DPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                       const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                       _SoundParam* param, const VUSKFXCHAININFO* fx);
