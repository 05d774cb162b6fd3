// A sound's chain of effects as tools: TEffectChain holds the description
// (the sound's own effects, then the engine's occlusion and low-pass effects)
// and a CEffectPath that runs the effects between an input converter (16-bit
// interleaved to float planar) and an output converter (back). While every
// effect is bypassed the chain pulls its child directly. The chain also turns
// a sound's occlusion and obstruction into the two private effects' settings,
// moving between occlusion states over a quarter of a second. Everything here
// runs under the tool lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_project.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_path.h"
#include "sound/dsp/snd_tool_mixer.h"

class CEffectPath : public CPath {
public:
    CEffectPath() : CPath(1) {}
    ~CEffectPath() override;
    bool IsFormatValid(const _SND_tdstToolFormat& format) const override;
    void Pause() const override {}
    void Resume() const override {}
    void SetPos(SndReal) override {}
    void StartFade(SndReal, int32_t, SndReal, void (*)(void*), void*) override {}
    void InitFadeVolume(SndReal) override {}
    float GetPos() override { return SND_C_ToolPosUnknown; }
    void GetFinalVolume(SndReal&, SndReal&, uint32_t) const override {}
    // The output converter, else the last effect, else the input converter,
    // else the source.
    CTool* GetLastTool(uint32_t output) const override;
    void SetPublicSndParam(_SoundParam*, uint32_t) override {}
    void SetUserEffectParams(const VUSKFXCHAININFO&, uint32_t) override {}
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    void GetFadeInfos(SND_tdstFadeInfo_*) override {}
    void SetFadeInfos(SND_tdstFadeInfo_*) override {}
    void Reset();

    // Rebuilds the effects for the inits after the source; a failure leaves
    // no effects (the chain then pulls its child directly).
    int32_t SetFXChain(const SndVorn::SacVector<VUSKFXINIT*>& inits, CTool* source);
    int32_t SetFXInfos(const SndVorn::SacVector<VUSKFXINFO>& infos);
    void RemoveAllEffects();
    // True when no effect's state byte is set.
    bool IsDisabled() const;
    TEffect* GetFirstEffect() const { return m_Effects.Empty() ? nullptr : m_Effects[0]; }
    TEffect* GetLastEffect() const { return m_Effects.Empty() ? nullptr : m_Effects[m_Effects.Size() - 1]; }
    uint32_t GetNbEffects() const { return m_Effects.Size(); }
    TEffect* GetEffect(uint32_t i) const { return m_Effects[i]; }
    bool HasInputConverter() const { return m_pInputConverter != nullptr; }
    bool HasOutputConverter() const { return m_pOutputConverter != nullptr; }

private:
    int32_t FillChainArray(const SndVorn::SacVector<VUSKFXINIT*>& inits, const _SND_tdstToolFormat& source);
    bool ConnectAllEffects();
    bool ConnectConverters();
    bool ConnectSource();
    static bool IsInputConverterRequired(const _SND_tdstToolFormat& format);
    bool IsOutputConverterRequired() const;

    CTool* m_pSource = nullptr;
    int32_t m_lSourceChildId = -1;
    TConverter* m_pInputConverter = nullptr;
    TConverter* m_pOutputConverter = nullptr;
    SndVorn::SacVector<TEffect*> m_Effects;
};

class TEffectChain : public CSingleChildTool {
public:
    enum VUSKPCPrivateEffectIndexes : uint32_t { PRIVATE_OCCLUSION = 0, PRIVATE_LOWPASS = 1 };
    static constexpr float kTransitionSeconds = 0.25f;

    ~TEffectChain() override;
    int32_t AddChild(CTool* child) override;
    bool RemoveChild(int32_t id) override;
    bool IsInputFormatValid(const _SND_tdstToolFormat& format) const override;
    bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const override;
    float GetPos() const override { return SND_C_ToolPosUnknown; }
    int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) override;
    void Reset() override;

    bool SetVuskFXChainInfos(const VUSKFXCHAININFO& info);
    // The paths' entry for the sound's own effects: rebuilds on a chain
    // change (and the first time), else passes changed settings on.
    bool UpdateVuskFXChainInfos(const VUSKFXCHAININFO& info);
    bool SetVUSKPrivateFXChain(const VUSKFXCHAININFO& info);
    bool SetVUSKPrivateEffectParam(VUSKPCPrivateEffectIndexes index, uint8_t id, uint8_t type,
                                   const VUSKFXPARAM& value);
    // The paths' entry for occlusion, called in this order.
    void SaveOccObstPropreties(const SND_tdstOccObstParam* param);
    int32_t ApplyOccObstPropreties(int32_t force);

    const CEffectPath& GetEffectPath() const { return m_stPath; }
    const VUSKFXCHAININFO& GetChainCopy() const { return m_stCopy; }
    const _tdstOcclusionPreset& GetCurrentOcclusion() const { return m_stCurrent; }
    bool IsOcclusionTransitionRunning() const { return m_hTransition != SND_C_InvalidTimer; }

    // The shared private chain: the occlusion effect then the low-pass, made
    // when the tool extension starts and gone when it ends.
    static bool CreateEffectChain();
    static void DestroyEffectChain();

    static int32_t Create_TEffectChain(TEffectChain** out, const _SND_tdstToolFormat& format);
    static void Destroy_TEffectChain(TEffectChain** chain);

private:
    CEffectPath m_stPath;
    bool m_bRebuild = true;
    VUSKFXCHAININFO m_stCopy;
    bool m_bSaved = false;
    bool m_bOcclusionChanged = false;
    bool m_bObstructionChanged = false;
    float m_fObstruction = 0.0f;
    _tdstOcclusionPreset m_stCurrent{0, 0, 0.0f, 0.0f, 0.0f, 20000.0f, 20000.0f, 0.0f, 0};
    SndTimerHandle m_hTransition = SND_C_InvalidTimer;
    uint32_t m_ulLastCount = 0;
    float m_fLastTotal = 0.0f;
    _tdstOcclusionPreset m_stTransitionStart{};

    static void* m_hEffectChain;
};

