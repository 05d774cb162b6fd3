// The branch: the fixed chain that turns one coded stream (a sample, or one
// track of a multitrack) into a panned, pitched, faded and effected stream in
// the output format. Pulled from the mixer side: fader <- volume/pan <- pitch
// shifter <- effect chain <- decoder <- the owner's source. Runs under the
// tool lock; resource reads under the data lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_effect_chain.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_pitch.h"
#include "sound/dsp/snd_tool_volume.h"
#include "sound/playback/snd_sound_param.h"

// The renderer's latency (seconds) for the position queries of paths; the
// sound manager sets its source when it starts (null: 0).
float SND_fn_fGetRendererLatency();
void SND_fn_vSetRendererLatencySource(float (*latency)());

class BranchPath {
public:
    BranchPath();
    ~BranchPath() { DestroyPath(); }
    BranchPath(const BranchPath&) = delete;
    BranchPath& operator=(const BranchPath&) = delete;

    static int32_t Create_BranchPath(BranchPath** out, const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out_,
                                     uint32_t track, const SndResourceRef& resource);
    static void Destroy_BranchPath(BranchPath** branch);

    bool UpdateBranchPath(const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out, uint32_t track,
                          const SndResourceRef& resource);
    bool SetBranch(const _SND_tdstToolFormat& in, const _SND_tdstToolFormat& out, uint32_t track,
                   const SndResourceRef& resource);
    void DestroyPath();
    bool SetInputFormat(const _SND_tdstToolFormat& format);
    bool SetOutputFormat(const _SND_tdstToolFormat& format);
    static bool IsFormatValid(const _SND_tdstToolFormat& format);

    // The child's index in the decoder (0), or -1 without a decoder.
    int32_t AddChild(CTool* child);
    // Non-zero on success; 0 without a decoder.
    bool RemoveChild(int32_t id);
    CTool* GetFirstTool() const { return m_pDecoder; }
    CTool* GetLastTool() const;

    void Pause();
    void Resume();
    void SetPos(SndReal seconds);
    // Seconds already heard: the decoder's position less the renderer's
    // latency, never running back by the latency's jitter.
    float GetPos();
    void StartFade(SndReal duration, int32_t type, SndReal target);
    void InitFadeVolume(SndReal dB);
    void GetFinalVolume(SndReal& left, SndReal& right) const;
    void GetFadeInfos(SND_tdstFadeInfo_* info) const;
    void SetFadeInfos(SND_tdstFadeInfo_* info);
    void SetPrivateSndParam(const _PrivateSoundParam* param);
    void SetUserEffectParams(const VUSKFXCHAININFO& fx);
    void SetOccObstParams(const SND_tdstOccObstParam* param);

    TDecoder* GetDecoder() const { return m_pDecoder; }
    TPitchShifter* GetPitchShifter() const { return m_pPitch; }
    TVolPan* GetVolPan() const { return m_pVolPan; }
    TFader* GetFader() const { return m_pFader; }
    TEffectChain* GetEffectChain() const { return m_pEffectChain; }

private:
    bool CreateBranch(const SndResourceRef& resource, uint32_t track);
    void ResetTools(const SndResourceRef& resource, uint32_t track);

    _SND_tdstToolFormat m_stInput{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    _SND_tdstToolFormat m_stOutput{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    uint32_t m_ulEncoding = 0;
    uint32_t m_ulTrack = 0;
    TDecoder* m_pDecoder = nullptr;
    TPitchShifter* m_pPitch = nullptr;
    TVolPan* m_pVolPan = nullptr;
    TFader* m_pFader = nullptr;
    TEffectChain* m_pEffectChain = nullptr;
    int32_t m_lDecoderInChain = -1;
    int32_t m_lVolPanInFader = -1;
    int32_t m_lChainInPitch = -1;
    int32_t m_lPitchInVolPan = -1;
    int32_t m_lSurroundAngle = 0;
    float m_fLatency;
    float m_fPreviousLatency;
    float m_fLastPosition = SND_C_ToolPosUnknown;
};

// The left and right linear gains (16.16) of a private parameter set for an
// output of the given channel count; the surround angle is the path's state
// for the angle mapping.
void SND_fn_vPrivateParamToGains(const _PrivateSoundParam& param, uint32_t channels, int32_t& surroundAngle,
                                 SndReal& left, SndReal& right);
// Gives a path's volume/pan its gains and its pitch shifter the pitch of a
// private parameter set; either tool may be absent.
void SND_fn_vApplyPrivateParam(const _PrivateSoundParam& param, uint32_t channels, int32_t& surroundAngle,
                               TVolPan* volPan, TPitchShifter* pitch);
