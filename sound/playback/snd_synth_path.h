// The path of a synthesis voice: the tool graph that turns impacts, rolling
// and scraping into the sound of one body. Root first: fader, volume/pan,
// pitch shifter (which also converts the synthesis rate to the output
// rate), a mixer of the multi-modal resonator and the impact noise layer;
// the resonator is excited by the tic generator, the rolling contact
// generator (through the cut-off low-pass when the resource asks) and the
// scraping contact generator. Excitation tools are made on their first
// start and kept, stopped, until the path ends. Every call runs under the
// tool lock; the resource record is read under the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_synth_types.h"
#include "sound/dsp/snd_path.h"
#include "sound/dsp/snd_tool_excitation.h"
#include "sound/dsp/snd_tool_pitch.h"
#include "sound/dsp/snd_tool_resonator.h"
#include "sound/playback/snd_contact_generator.h"
#include "sound/playback/snd_sound_param.h"

class SynthPath : public CPath {
public:
    SynthPath() : CPath(1) {}
    ~SynthPath() override { DestroyPath(); }

    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal) override {}
    void StartFade(SndReal duration, int32_t type, SndReal target, void (*callback)(void*), void* argument) override;
    void InitFadeVolume(SndReal dB) override;
    float GetPos() override { return SND_C_ToolPosUnknown; }
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t) const override { return m_pFader; }
    // Every excitation ended and the resonator silent, or the fader done.
    bool IsDone() const override;
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO&, uint32_t) override {}
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    void GetFadeInfos(SND_tdstFadeInfo_* info) override;
    void SetFadeInfos(SND_tdstFadeInfo_* info) override;

    // 1, or 0 when a tool could not be made or joined (what was made stays
    // for the next start). A start of a running excitation restarts it.
    int32_t StartImpacting(const SND_tdstSynthImpactParam& impact);
    int32_t StartRolling(const SND_tdstSynthRollingParam& rolling);
    int32_t StartScraping(const SND_tdstSynthScrapingParam& scraping);
    int32_t SetParam(const SND_tdstSynthRollingParam& rolling);
    int32_t SetParam(const SND_tdstSynthScrapingParam& scraping);
    // The body rings on after each.
    void StopImpact();
    void StopRolling();
    void StopScraping();
    bool IsImpacting() const;
    bool IsRolling() const;
    bool IsScraping() const;

    // Hz: the rolling cut-off for a contact intensity, at most half the
    // output rate.
    float GetCutOffFreq(float intensity) const;
    // Seconds; 0 when no sound texture has the id.
    static float GetContactDurationFromSoundTextureId(uint32_t soundTextureId);

    const _SND_tdstToolFormat& GetSynthFormat() const { return m_stSynthFormat; }
    TMultiModalResonator* GetResonator() const { return m_pResonator; }
    TTicGenerator* GetTicGenerator() const { return m_pTic; }
    TImpactNoiseGenerator* GetImpactNoiseGenerator() const { return m_pImpactNoise; }
    TContactGenerator* GetRollingGenerator() const { return m_pRolling; }
    TBW2LowPassFilter* GetRollingFilter() const { return m_pLowPass; }

    // -1 when the resource does not resolve or a tool fails.
    static int32_t Create_SynthPath(SynthPath*& out, const _SND_tdstToolFormat* format, const SndResourceRef& resource,
                                    _SoundParam* param, const VUSKFXCHAININFO* fx);

private:
    bool CreatePath(const SndResourceRef& resource);
    void DestroyPath();
    void SetPrivateSndParam(const _PrivateSoundParam* param);
    // The record, resolved afresh; the path's reference keeps it loaded.
    const SND_tdstSynthMem* Synth() const;
    int32_t StartContact(TContactGenerator*& generator, int32_t& childId, float gainDb,
                         const SND_tdstSynthContactParam& contact);

    uint32_t m_ulImpactNoise = 0;
    uint32_t m_ulRollingFilter = 0;
    _SND_tdstToolFormat m_stSynthFormat{SND_TOOL_SAMPLE_PCM16, 1, 1, 0};
    TPitchShifter* m_pPitch = nullptr;
    TVolPan* m_pVolPan = nullptr;
    TFader* m_pFader = nullptr;
    TTicGenerator* m_pTic = nullptr;
    TImpactNoiseGenerator* m_pImpactNoise = nullptr;
    TContactGenerator* m_pRolling = nullptr;
    TContactGenerator* m_pScraping = nullptr;
    TMultiModalResonator* m_pResonator = nullptr;
    TAdder* m_pMixer = nullptr;
    TBW2LowPassFilter* m_pLowPass = nullptr;
    int32_t m_lSurroundAngle = 0;
    int32_t m_lFilterInResonator = -1;
    int32_t m_lRollingInFilter = -1;
    int32_t m_lRollingInResonator = -1;
    int32_t m_lScrapingInResonator = -1;
    int32_t m_lTicInResonator = -1;
    int32_t m_lNoiseInMixer = -1;
};
