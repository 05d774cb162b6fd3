// The built-in effects: Butterworth sections and the four registered effects.
#include "sound/dsp/snd_effect_builtin.h"

#include <cmath>

namespace {

// Implements second-order Butterworth filters and wraps them as effects that the registry can
// create. Setting a parameter only stores it and marks the filter dirty; the next block brings the
// sample rate, from which the coefficients are computed before the samples are filtered channel by
// channel. Two independent flags decide whether a filter runs: one says the coefficients are
// usable, the other follows the effect's state. The ids received at registration are held in one
// shared object, which is needed again to unregister.
constexpr float kMaxFreq = 20000.0f;

// Both bounds are included, and NaN fails both comparisons, so it is rejected.
bool InRange(float v, float low, float high) { return v >= low && v <= high; }

// Allocates and constructs an effect; an effect whose filter record found no
// memory is not handed out, so the caller sees the failure.
template <class T>
int32_t CreateEffect(const void* parameter, IVuskEffect*& out) {
    // Each path returns 0, even when memory runs out, so a null output is the only sign of
    // failure; TEffect::SetVuskEffect tests for it.
    out = nullptr;
    void* storage = VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(T)), SND_C_ToolAlignment,
                                           VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (storage == nullptr) return 0;
    T* effect = new (storage) T(parameter);
    // Rate 0 fetches the record without computing coefficients, so the filter stays dirty until
    // its first real block.
    if (effect->GetProcessParams(0) == nullptr) {
        effect->~T();
        VuskExt::Memory::Free(storage, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                              VuskExt::Memory::ALLOCATOR_DEFAULT);
        return 0;
    }
    out = effect;
    return 0;
}

int32_t DestroyEffect(IVuskEffect* effect) {
    if (effect == nullptr) return 0;
    // Yields the start of the complete object, the address the allocator gave out. It must be
    // taken before the destructor runs, while the dynamic type still exists.
    void* block = dynamic_cast<void*>(effect);
    effect->~IVuskEffect();
    VuskExt::Memory::Free(block, SND_C_ToolAlignment, VuskExt::Memory::MEMORY_DEFAULT,
                          VuskExt::Memory::ALLOCATOR_DEFAULT);
    return 0;
}

CVUSKPrivateEffects* g_privateEffects = nullptr;

}  // namespace

void ProcessButterworthFilter(float* in, float* out, uint32_t n, int32_t mode, CButterworthParams& p,
                              uint32_t channel) {
    if (mode != PROCESS_IN_PLACE && mode != PROCESS_TO_OUTPUT) return;
    const uint32_t both = CButterworthParams::kValid | CButterworthParams::kEnabled;
    // The history has rows for eight channels, so a ninth passes unfiltered instead of indexing
    // beyond them.
    if ((p.ulFlags & both) != both || channel >= CButterworthParams::kChannels) {
        if (mode == PROCESS_TO_OUTPUT) {
            // In place the samples are already where they belong; only a separate output needs the
            // copy. The history is not advanced in either case.
            for (uint32_t i = 0; i < n; ++i) out[i] = in[i];
        }
        return;
    }
    float& x1 = p.afInput[channel][0];
    float& x2 = p.afInput[channel][1];
    float& y1 = p.afOutput[channel][0];
    float& y2 = p.afOutput[channel][1];
    const float* c = p.afCoeff;
    float* target = mode == PROCESS_IN_PLACE ? in : out;
    for (uint32_t i = 0; i < n; ++i) {
        const float s = in[i] * p.fGain;
        // The feedback terms are added, so UpdateCoeff stores c[3] and c[4] with their signs
        // already turned. The gain is part of s, which means the input history holds scaled
        // samples.
        const float y = c[0] * s + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        // The older value must be moved before the newer one replaces it, for inputs and outputs
        // alike.
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        // Only the written sample is limited. For y = 1.3 the buffer gets 1.0 while y1 keeps 1.3,
        // so clipping does not disturb the recursion.
        target[i] = y > 1.0f ? 1.0f : y < -1.0f ? -1.0f : y;
    }
}

Butterworth::Butterworth(const void* parameter) : m_pParameter(parameter) {
    void* storage = VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(CButterworthParams)), 4,
                                           VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    // A failed allocation leaves null, which the other methods check and CreateEffect turns into a
    // failed creation.
    m_pParams = storage != nullptr ? new (storage) CButterworthParams() : nullptr;
}

Butterworth::~Butterworth() {
    if (m_pParams != nullptr)
        VuskExt::Memory::Free(m_pParams, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// Channel c starts at c * frames, so the block must be packed: with 100 stereo frames, channel 1
// begins at sample 100. TEffect::GetDataSample packs short blocks for this reason.
int32_t Butterworth::Process(uint32_t channels, uint32_t frames, float* samples) {
    if (m_pParams == nullptr) return 0;
    for (uint32_t c = 0; c < channels; ++c)
        ProcessButterworthFilter(samples + c * frames, nullptr, frames, PROCESS_IN_PLACE, *m_pParams, c);
    return 0;
}

// Leaves the coefficient flag alone, so switching an effect off and on needs no recomputation.
void Butterworth::SetEnabled(bool enabled) {
    if (m_pParams == nullptr) return;
    if (enabled) {
        m_pParams->ulFlags |= CButterworthParams::kEnabled;
    } else {
        m_pParams->ulFlags &= ~CButterworthParams::kEnabled;
    }
}

void ButterworthLowPass::UpdateCoeff(uint32_t rate, float cutoff, float gainDb) {
    if (m_pParams == nullptr || rate == 0) return;
    const float f = cutoff / static_cast<float>(rate);
    const float g = std::pow(10.0f, gainDb / 20.0f);
    // Turns the filter off when it would have nothing to do (0 dB and a 20000 Hz cutoff) or when
    // the cutoff is too near half the rate, where the tangent below blows up. At 48000 Hz a 20000
    // Hz cutoff gives f = 0.417 and passes; at 32000 Hz it gives 0.625, and the gain is then not
    // applied either.
    if (!(f < 0.4999375f && (g != 1.0f || cutoff < kMaxFreq))) {
        m_pParams->ulFlags &= ~CButterworthParams::kValid;
        return;
    }
    // For 12000 Hz at 48000 Hz, f is 0.25 and C is 1, giving k[0] = 0.293, k[1] = 0.586, k[3] = 0
    // and k[4] = -0.172. A constant input then comes out at its own level times the gain.
    const float C = 1.0f / std::tan(static_cast<float>(M_PI) * f);
    const float root2 = std::sqrt(2.0f);
    const float c0 = 1.0f / (1.0f + root2 * C + C * C);
    float* k = m_pParams->afCoeff;
    k[0] = c0;
    k[1] = 2.0f * c0;
    k[2] = c0;
    k[3] = -2.0f * (1.0f - C * C) * c0;
    k[4] = -c0 * (C * C + 1.0f - root2 * C);
    m_pParams->fGain = g;
    m_pParams->ulFlags |= CButterworthParams::kValid;
}

void ButterworthBandPass::UpdateCoeff(uint32_t rate, float width, float centre, float gainDb) {
    if (m_pParams == nullptr || rate == 0) return;
    // The width alone sets C, and the centre enters only through D. With both at 12000 Hz and a
    // rate of 48000 Hz, C is 1 and D is 0, so k[0] = 0.5, k[2] = -0.5 and the feedback terms
    // vanish.
    const float C = 1.0f / std::tan(static_cast<float>(M_PI) * width / static_cast<float>(rate));
    const float D = 2.0f * std::cos(2.0f * static_cast<float>(M_PI) * centre / static_cast<float>(rate));
    const float g = std::pow(10.0f, gainDb / 20.0f);
    // The starting values, 0 dB and a width of 20000 Hz, switch the filter off whatever the centre
    // is.
    if (!(g != 1.0f || width < kMaxFreq)) {
        m_pParams->ulFlags &= ~CButterworthParams::kValid;
        return;
    }
    const float c0 = 1.0f / (1.0f + C);
    float* k = m_pParams->afCoeff;
    k[0] = c0;
    k[1] = 0.0f;
    k[2] = -c0;
    k[3] = C * D * c0;
    k[4] = (1.0f - C) * c0;
    m_pParams->fGain = g;
    m_pParams->ulFlags |= CButterworthParams::kValid;
}

// --- the low-pass ------------------------------------------------------------------

int32_t CVUSKLowPassEffect::SetParam(uint8_t id, uint8_t, const VUSKFXPARAM& value) {
    // The type argument is ignored and the value is always read as a float. A rejected value
    // leaves the old setting in force.
    const float v = value.AsFloat();
    if (id == 0 && InRange(v, 20.0f, kMaxFreq)) {
        m_stEffect.fCutoff = v;
    } else if (id == 1 && InRange(v, -96.0f, 6.0f)) {
        m_stEffect.fGainDb = v;
    } else {
        return SND_C_EffectFailed;
    }
    // Coefficients depend on the sample rate, which is unknown here, so the work waits for the
    // next block.
    m_stEffect.bDirty = true;
    return 0;
}

void* CVUSKLowPassEffect::GetProcessParams(uint32_t rate) {
    if (m_stEffect.bDirty && rate != 0) {
        m_stEffect.filter.UpdateCoeff(rate, m_stEffect.fCutoff, m_stEffect.fGainDb);
        m_stEffect.bDirty = false;
    }
    return m_stEffect.filter.GetProcessParams();
}

int32_t CVUSKLowPassEffect::Process(const VUSKFRAMEBUFDATA& block) {
    (void)GetProcessParams(block.ulSampleRate);
    return m_stEffect.filter.Process(block.ucNbChannels, block.ulNbFrames, block.pSamples);
}

int32_t CVUSKLowPassEffect::Create(const void* parameter, IVuskEffect*& out) {
    return CreateEffect<CVUSKLowPassEffect>(parameter, out);
}
int32_t CVUSKLowPassEffect::Destroy(const void*, IVuskEffect* effect) { return DestroyEffect(effect); }

// --- the band-pass -----------------------------------------------------------------

int32_t BandPassEffect::SetParam(uint8_t id, float v) {
    // The ids differ from the low-pass: gain is 2 here and 1 there, and id 1 is the width, which
    // starts at 40 Hz.
    if (id == 0 && InRange(v, 20.0f, kMaxFreq)) {
        fCentre = v;
    } else if (id == 1 && InRange(v, 40.0f, kMaxFreq)) {
        fWidth = v;
    } else if (id == 2 && InRange(v, -96.0f, 6.0f)) {
        fGainDb = v;
    } else {
        return SND_C_EffectFailed;
    }
    bDirty = true;
    return 0;
}

void* BandPassEffect::GetProcessParams(uint32_t rate) {
    if (bDirty && rate != 0) {
        // Width comes before centre in this call; both are floats, so a swap would compile
        // unnoticed.
        filter.UpdateCoeff(rate, fWidth, fCentre, fGainDb);
        bDirty = false;
    }
    return filter.GetProcessParams();
}

int32_t BandPassEffect::Process(const VUSKFRAMEBUFDATA& block) {
    (void)GetProcessParams(block.ulSampleRate);
    return filter.Process(block.ucNbChannels, block.ulNbFrames, block.pSamples);
}

int32_t CVUSKBandPassEffect::Create(const void* parameter, IVuskEffect*& out) {
    return CreateEffect<CVUSKBandPassEffect>(parameter, out);
}
int32_t CVUSKBandPassEffect::Destroy(const void*, IVuskEffect* effect) { return DestroyEffect(effect); }

// --- occlusion -----------------------------------------------------------------------

int32_t CVUSKOcclusionEffect::SetParam(uint8_t id, uint8_t, const VUSKFXPARAM& value) {
    if (id != 3) return m_stEffect.SetParam(id, value.AsFloat());
    const int32_t flags = value.AsInteger();
    if (flags < 0 || flags >= 4) return SND_C_EffectFailed;
    m_ulFlags = static_cast<uint32_t>(flags);
    // Clearing a flag resets its setting when the flags arrive. With flags of 1 a gain sent
    // earlier goes back to 0 dB; with 2 the width returns to 20000 Hz.
    if ((m_ulFlags & kVolume) == 0) m_stEffect.SetParam(2, 0.0f);
    if ((m_ulFlags & kFilter) == 0) m_stEffect.SetParam(1, kMaxFreq);
    return 0;
}

int32_t CVUSKOcclusionEffect::Process(const VUSKFRAMEBUFDATA& block) {
    // While the filter flag is clear the samples pass unchanged and stored settings stay pending,
    // to be computed with the first filtered block.
    if ((m_ulFlags & kFilter) != 0) m_stEffect.Process(block);
    return 0;
}

int32_t CVUSKOcclusionEffect::Create(const void* parameter, IVuskEffect*& out) {
    return CreateEffect<CVUSKOcclusionEffect>(parameter, out);
}
int32_t CVUSKOcclusionEffect::Destroy(const void*, IVuskEffect* effect) { return DestroyEffect(effect); }

// --- the sniffer ---------------------------------------------------------------------

void CVUSKSnifferEffect::SetState(uint8_t state) {
    if (state == 1) {
        m_stParams.ulFlags |= CButterworthParams::kEnabled;
    } else {
        m_stParams.ulFlags &= ~CButterworthParams::kEnabled;
    }
}

int32_t CVUSKSnifferEffect::Create(const void* parameter, IVuskEffect*& out) {
    return CreateEffect<CVUSKSnifferEffect>(parameter, out);
}
int32_t CVUSKSnifferEffect::Destroy(const void*, IVuskEffect* effect) { return DestroyEffect(effect); }

// --- registration --------------------------------------------------------------------

int32_t CVUSKPrivateEffects::RegisterEffects() {
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (manager == nullptr) return SND_C_EffectFailed;
    // The order must match the id accessors, which read fixed positions: 0 low-pass, 1 band-pass,
    // 2 occlusion, 3 sniffer.
    const VUSKFXREGISTER functions[4] = {
        {&CVUSKLowPassEffect::Create, &CVUSKLowPassEffect::Destroy},
        {&CVUSKBandPassEffect::Create, &CVUSKBandPassEffect::Destroy},
        {&CVUSKOcclusionEffect::Create, &CVUSKOcclusionEffect::Destroy},
        {&CVUSKSnifferEffect::Create, &CVUSKSnifferEffect::Destroy},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        const int32_t result = manager->RegisterEffect(functions[i], m_aulIds[i]);
        // Effects registered before the failure stay registered. A repeated call ends here at the
        // first entry, because the registry refuses a known pair.
        if (result != 0) return result;
    }
    return 0;
}

int32_t CVUSKPrivateEffects::UnregisterEffects() {
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (manager == nullptr) return SND_C_EffectFailed;
    int32_t result = 0;
    // Goes on through all four ids after a failure; the value returned is that of the last one.
    for (uint32_t& id : m_aulIds) {
        result = manager->UnregisterEffect(id);
        id = 0;
    }
    return result;
}

CVUSKPrivateEffects* SND_fn_pGetPrivateEffects() {
    if (g_privateEffects == nullptr) g_privateEffects = VuskExt::Memory::New<CVUSKPrivateEffects>();
    return g_privateEffects;
}

// Frees just the stored ids and does not unregister anything, so UnregisterEffects has to come
// first.
void SND_fn_vDestroyPrivateEffects() {
    if (g_privateEffects == nullptr) return;
    VuskExt::Memory::Delete(g_privateEffects);
    g_privateEffects = nullptr;
}
