// The looping path: a sample or multitrack whose attack section plays once
// and whose loop section then plays again and again without a gap. One
// one-shot path sits behind a looping transition; at each end the transition
// asks this path to re-target the one-shot path at the loop section and
// fills the rest of the same pull from it. Runs under the tool lock; the
// transition's callbacks on the output thread inside the renderer's pull.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_tool_transition.h"
#include "sound/playback/snd_oneshot_path.h"

class LoopingPath : public CPath {
public:
    LoopingPath() : CPath(1) {}
    ~LoopingPath() override;
    void Pause() const override;
    void Resume() const override;
    // 16.16 seconds from the start of the sound.
    void SetPos(SndReal seconds) override;
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    // Seconds from the start of the sound: the attack counts once.
    float GetPos() override;
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t) const override { return m_pTransition; }
    bool IsDone() const override { return m_pTransition == nullptr || m_pTransition->IsDone(); }
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam* param) override;
    void SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void IndexedFadeTrack(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) override;
    void GetFadeInfos(SND_tdstFadeInfo_*) override {}
    void SetFadeInfos(SND_tdstFadeInfo_*) override {}

    bool IsLooping() const { return m_bLooping; }
    float GetAttackDuration() const { return m_fAttack; }
    SndReal GetPitch() const { return m_stParam.rPitch; }
    OneShotPath* GetSubPath() const { return m_pSubPath; }

    // Samples and multitracks only; -1 for a memory sample without data.
    static int32_t Create_LoopingPath(LoopingPath** out, const _SND_tdstToolFormat& format,
                                      const SndResourceRef& resource, _SoundParam* param, const VUSKFXCHAININFO* fx);

private:
    bool Construct(const SndResourceRef& resource);
    bool CreatePath(_SoundParam* param, const VUSKFXCHAININFO* fx);
    static void ImminentEndOfStreamingCallback(void* path);
    static void TransitionCallback(void* path);
    static void EndOfFadeCallback(void*) {}

    _SND_tdstToolSourceFormat m_stAttack{};
    _SND_tdstToolSourceFormat m_stLoop{};
    OneShotPath* m_pSubPath = nullptr;
    TTransition* m_pTransition = nullptr;
    int32_t m_lChildIndex = -1;
    bool m_bLooping = false;
    float m_fAttack = 0.0f;
    bool m_bImminent = false;
    _SoundParam m_stParam{};
    Vusk::Private::ObjectInfoHandle m_hBaseData;
    Vusk::Private::ObjectInfoHandle m_hLoopData;
    bool m_bStreamed = false;
    bool m_bMultiTrack = false;
};
