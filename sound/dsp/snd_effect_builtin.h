// The engine's own effects: a low-pass and a band-pass second-order
// Butterworth filter, the occlusion effect (a band-pass with a volume, driven
// by occlusion presets) and the sniffer placeholder. Filters run in single
// precision on channel-planar blocks under the tool lock.
#pragma once

#include <cstdint>

#include "sound/dsp/snd_effect.h"

// The processing record of a filter.
struct CButterworthParams {
    static constexpr uint32_t kValid = 1u << 0;    // coefficients valid, filter active
    static constexpr uint32_t kEnabled = 1u << 4;  // the effect's state
    static constexpr uint32_t kChannels = 8;
    uint32_t ulFlags = kValid | kEnabled;
    uint32_t ulKind = 0x10001;
    CButterworthParams* pSelf = this;
    float afCoeff[5] = {0, 0, 0, 0, 0};
    float fGain = 1.0f;
    float afInput[kChannels][2] = {};   // the previous two scaled inputs
    float afOutput[kChannels][2] = {};  // the previous two outputs, unclamped
};

struct CSnifferParams {
    uint32_t ulFlags = 0x11;
    uint32_t ulKind = 0x10002;
    CSnifferParams* pSelf = this;
};

enum eProcessMode : int32_t { PROCESS_IN_PLACE = 0, PROCESS_TO_OUTPUT = 2 };

// One channel's run of a filter: in place (mode 0) or from in to out (mode 2).
void ProcessButterworthFilter(float* in, float* out, uint32_t n, int32_t mode, CButterworthParams& record,
                              uint32_t channel);

class Butterworth {
public:
    explicit Butterworth(const void* parameter);
    virtual ~Butterworth();
    Butterworth(const Butterworth&) = delete;
    Butterworth& operator=(const Butterworth&) = delete;

    int32_t Process(uint32_t channels, uint32_t frames, float* samples);
    CButterworthParams* GetProcessParams() const { return m_pParams; }
    void SetEnabled(bool enabled);

protected:
    CButterworthParams* m_pParams;
    const void* m_pParameter;
};

class ButterworthLowPass : public Butterworth {
public:
    using Butterworth::Butterworth;
    void UpdateCoeff(uint32_t rate, float cutoff, float gainDb);
};

class ButterworthBandPass : public Butterworth {
public:
    using Butterworth::Butterworth;
    void UpdateCoeff(uint32_t rate, float width, float centre, float gainDb);
};

struct LowPassEffect {
    explicit LowPassEffect(const void* parameter) : filter(parameter) {}
    bool bDirty = true;
    float fGainDb = 0.0f;
    float fCutoff = 20000.0f;
    ButterworthLowPass filter;
};

struct BandPassEffect {
    explicit BandPassEffect(const void* parameter) : filter(parameter) {}
    bool bDirty = true;
    float fGainDb = 0.0f;
    float fCentre = 20000.0f;
    float fWidth = 20000.0f;
    ButterworthBandPass filter;

    int32_t SetParam(uint8_t id, float value);
    int32_t Process(const VUSKFRAMEBUFDATA& block);
    void* GetProcessParams(uint32_t rate);
};

class CVUSKLowPassEffect : public IVuskEffect {
public:
    explicit CVUSKLowPassEffect(const void* parameter) : m_stEffect(parameter) {}
    int32_t SetParam(uint8_t id, uint8_t type, const VUSKFXPARAM& value) override;
    void SetState(uint8_t state) override { m_stEffect.filter.SetEnabled(state == 1); }
    void* GetProcessParams(uint32_t sampleRate) override;
    int32_t Process(const VUSKFRAMEBUFDATA& block) override;

    static int32_t Create(const void* parameter, IVuskEffect*& out);
    static int32_t Destroy(const void* parameter, IVuskEffect* effect);

private:
    LowPassEffect m_stEffect;
};

class CVUSKBandPassEffect : public IVuskEffect {
public:
    explicit CVUSKBandPassEffect(const void* parameter) : m_stEffect(parameter) {}
    int32_t SetParam(uint8_t id, uint8_t, const VUSKFXPARAM& value) override { return m_stEffect.SetParam(id, value.AsFloat()); }
    void SetState(uint8_t state) override { m_stEffect.filter.SetEnabled(state == 1); }
    void* GetProcessParams(uint32_t sampleRate) override { return m_stEffect.GetProcessParams(sampleRate); }
    int32_t Process(const VUSKFRAMEBUFDATA& block) override { return m_stEffect.Process(block); }

    static int32_t Create(const void* parameter, IVuskEffect*& out);
    static int32_t Destroy(const void* parameter, IVuskEffect* effect);

private:
    BandPassEffect m_stEffect;
};

class CVUSKOcclusionEffect : public IVuskEffect {
public:
    static constexpr uint32_t kFilter = 1u << 0;
    static constexpr uint32_t kVolume = 1u << 1;

    explicit CVUSKOcclusionEffect(const void* parameter) : m_stEffect(parameter) {}
    // Ids 0 to 2 as the band-pass; 3 the flags (an integer below 4).
    int32_t SetParam(uint8_t id, uint8_t type, const VUSKFXPARAM& value) override;
    void SetState(uint8_t state) override { m_stEffect.filter.SetEnabled(state == 1); }
    void* GetProcessParams(uint32_t sampleRate) override { return m_stEffect.GetProcessParams(sampleRate); }
    int32_t Process(const VUSKFRAMEBUFDATA& block) override;

    static int32_t Create(const void* parameter, IVuskEffect*& out);
    static int32_t Destroy(const void* parameter, IVuskEffect* effect);

private:
    BandPassEffect m_stEffect;
    uint32_t m_ulFlags = 0;
};

class CVUSKSnifferEffect : public IVuskEffect {
public:
    explicit CVUSKSnifferEffect(const void*) {}
    int32_t SetParam(uint8_t, uint8_t, const VUSKFXPARAM&) override { return 0; }
    void SetState(uint8_t state) override;
    void* GetProcessParams(uint32_t) override { return &m_stParams; }
    int32_t Process(const VUSKFRAMEBUFDATA&) override { return 0; }

    static int32_t Create(const void* parameter, IVuskEffect*& out);
    static int32_t Destroy(const void* parameter, IVuskEffect* effect);

private:
    CSnifferParams m_stParams;
};

// The ids the registry gave the four built-ins (0 before registration).
class CVUSKPrivateEffects {
public:
    int32_t RegisterEffects();
    int32_t UnregisterEffects();
    uint32_t LowPassId() const { return m_aulIds[0]; }
    uint32_t BandPassId() const { return m_aulIds[1]; }
    uint32_t OcclusionId() const { return m_aulIds[2]; }
    uint32_t SnifferId() const { return m_aulIds[3]; }

private:
    uint32_t m_aulIds[4] = {0, 0, 0, 0};
};

// Created on first use in the sound memory; null when it has no room.
CVUSKPrivateEffects* SND_fn_pGetPrivateEffects();
void SND_fn_vDestroyPrivateEffects();
