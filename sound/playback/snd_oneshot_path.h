// One-shot paths: a resource played once from start to end. The sample kind
// is a source and one branch; the silence kind a virtual sample that only
// counts time; the multitrack kinds are in snd_multitrack_path.h. A sample
// path can be re-targeted at another resource without being rebuilt, which
// keeps its last tool (and so the mixer connection). Runs under the tool
// lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_atomic.h"
#include "sound/dsp/snd_path.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_virtual.h"
#include "sound/playback/snd_branch_path.h"

class OneShotPath : public CPath {
public:
    OneShotPath() : CPath(1) {}
    explicit OneShotPath(uint32_t outputs) : CPath(outputs) {}
    virtual bool PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) = 0;
    virtual bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) = 0;
    // The theme path hands the angle mapping's state to the part that follows.
    int32_t GetSurroundAngle() const { return m_lSurroundAngle; }
    void SetSurroundAngle(int32_t angle) { m_lSurroundAngle = angle; }

protected:
    int32_t m_lSurroundAngle = 0;
};

class OneShotSAMPLEPath : public OneShotPath {
public:
    ~OneShotSAMPLEPath() override;
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal seconds) override;
    void StartFade(SndReal duration, int32_t type, SndReal target, void (*)(void*), void*) override;
    void InitFadeVolume(SndReal dB) override;
    float GetPos() override;
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t output) const override;
    CTool* GetLastTool(uint32_t output) const override;
    void SetPublicSndParam(_SoundParam* param, uint32_t output) override;
    void SetUserEffectParams(const VUSKFXCHAININFO& fx, uint32_t output) override;
    void SetOccObstParams(const SND_tdstOccObstParam* param) override;
    void GetFadeInfos(SND_tdstFadeInfo_* info) override;
    void SetFadeInfos(SND_tdstFadeInfo_* info) override;
    bool PreSetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;

    BranchPath* GetBranch() const { return m_pBranch; }
    CSource* GetSource() const { return m_pSource; }
    bool HasNextSource() const { return m_pNextSource != nullptr; }

    static int32_t Create_OneShotSAMPLEPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                                            const _SND_tdstToolFormat* output, const SndResourceRef& resource,
                                            _SoundParam* param, const VUSKFXCHAININFO* fx);

private:
    bool CreatePathAudible();
    void DestroyPath();
    void TakeFormat(const _SND_tdstToolSourceFormat& format);
    void ReleaseFormat();

    _SND_tdstToolSourceFormat m_stSourceFormat{};
    int32_t m_lChildIndex = -1;
    CSource* m_pSource = nullptr;
    CSource* m_pNextSource = nullptr;
    BranchPath* m_pBranch = nullptr;
};

class OneShotSILENCEPath : public OneShotPath {
public:
    ~OneShotSILENCEPath() override { TVirtualSample::Destroy_TVirtualSample(&m_pVirtual); }
    void Pause() const override;
    void Resume() const override;
    void SetPos(SndReal seconds) override;
    void StartFade(SndReal duration, int32_t type, SndReal target, void (*)(void*), void*) override;
    void InitFadeVolume(SndReal dB) override;
    float GetPos() override;
    void GetFinalVolume(SndReal& left, SndReal& right, uint32_t) const override { left = right = SND_C_RealOne; }
    CTool* GetLastTool(uint32_t) const override { return m_pVirtual; }
    void SetPublicSndParam(_SoundParam*, uint32_t) override {}
    void SetUserEffectParams(const VUSKFXCHAININFO&, uint32_t) override {}
    void SetOccObstParams(const SND_tdstOccObstParam*) override {}
    void GetFadeInfos(SND_tdstFadeInfo_* info) override;
    void SetFadeInfos(SND_tdstFadeInfo_* info) override;
    bool PreSetResource(const _SND_tdstToolSourceFormat&, const SndResourceRef&) override { return true; }
    bool SetResource(const _SND_tdstToolSourceFormat& format, const SndResourceRef& resource) override;

    static int32_t Create_OneShotSILENCEPath(OneShotPath** out, const _SND_tdstToolFormat* output,
                                             const SndResourceRef& resource, _SoundParam* param,
                                             const VUSKFXCHAININFO* fx);

private:
    bool CreatePath();

    TVirtualSample* m_pVirtual = nullptr;
};

// Chooses the kind by the resource's kind; -1 for a kind without a one-shot
// path or when the chosen path cannot be built.
int32_t Create_OneShotPath(OneShotPath** out, const _SND_tdstToolSourceFormat& source,
                           _SND_tdstToolFormat* output, const SndResourceRef& resource, _SoundParam* param,
                           const VUSKFXCHAININFO* fx);

// The sound data a path's copy of a source format keeps referenced: taken
// with the copy, released with it (under the data lock).
void SND_fn_vTakeSourceFormat(_SND_tdstToolSourceFormat& kept, const _SND_tdstToolSourceFormat& format);
void SND_fn_vReleaseSourceFormat(_SND_tdstToolSourceFormat& kept);

// The source format of a loaded sample: its bytes from memory, or from its
// stream with the preloaded head.
_SND_tdstToolSourceFormat SND_fn_stSampleSourceFormat(const SND_tdstSampleMem& sample);
// 1 or 2 for a sample (0 for another count or kind).
uint32_t SND_fn_ulGetResourceMaxNbChannel(const _tdstBlockResourceMem& resource);
