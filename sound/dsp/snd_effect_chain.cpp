// The effect path, the effect chain tool and the chain's occlusion and
// obstruction.
#include "sound/dsp/snd_effect_chain.h"

#include <algorithm>
#include <cmath>

#include "sound/dsp/snd_effect_builtin.h"

// Runs a sound's effects between its child tool and whoever pulls it, and turns occlusion and
// obstruction into settings for two effects at the end of the list. A copied description is made
// into tools, linked so that one GetDataSample on the last tool draws data through the row.
// SaveOccObstPropreties works out the occlusion state and ApplyOccObstPropreties then writes it
// into the copy and on to the effects, so they must run in that order. The handle here is shared
// between chains, and CreateEffectChain must fill it before a chain is described, or the two
// effects are not appended.
void* TEffectChain::m_hEffectChain = nullptr;

namespace {

// Serves as the top frequency and as the width that stands for no band limiting, which IsNeutral
// compares exactly.
constexpr float kNeutralFreq = 20000.0f;

bool IsFloatPlanarFormat(const _SND_tdstToolFormat& f) {
    return f.ulSampleType == SND_TOOL_SAMPLE_FLOAT && f.ulInterleaved == 0;
}
bool IsPcmOrFloat(uint32_t type) { return type == SND_TOOL_SAMPLE_PCM16 || type == SND_TOOL_SAMPLE_FLOAT; }

_tdstOcclusionPreset NeutralPreset() {
    _tdstOcclusionPreset p{};
    p.fBandCentre = kNeutralFreq;
    p.fBandWidth = kNeutralFreq;
    return p;
}

void ClampPreset(_tdstOcclusionPreset& p) {
    p.fBandCentre = std::clamp(p.fBandCentre, 20.0f, kNeutralFreq);
    p.fBandWidth = std::clamp(p.fBandWidth, 40.0f, kNeutralFreq);
    p.fBandVolume = std::clamp(p.fBandVolume, -96.0f, 6.0f);
}

// Turns band edges into centre and width: 500 and 1500 give centre 1000 and width 1000. The width
// has a floor of 40, so a band that shrinks to a point still has some extent.
void SetBand(_tdstOcclusionPreset& p, float low, float high) {
    p.fBandCentre = std::clamp((low + high) / 2.0f, 20.0f, kNeutralFreq);
    p.fBandWidth = std::clamp(high - low, 40.0f, kNeutralFreq);
}

// P mixed in series into G: the bands intersect, the volumes add.
void SerialMixOcclusionPresets_Tool(const _tdstOcclusionPreset& p, float amount, _tdstOcclusionPreset& g) {
    // Bit 0 of the flags says the preset carries a band, bit 1 that it carries a volume.
    if ((p.ulFlags & 1u) != 0) {
        // A smaller amount widens the preset's band towards 20000, so it cuts less. Amount 1 keeps
        // a width of 2000, amount 0.5 gives about 5380 and amount 0 gives 20000.
        const float pw = p.fBandWidth + (kNeutralFreq - p.fBandWidth) * (1.0f - std::pow(amount, 0.3f));
        const float pLow = p.fBandCentre - pw / 2.0f, pHigh = p.fBandCentre + pw / 2.0f;
        const float gLow = g.fBandCentre - g.fBandWidth / 2.0f, gHigh = g.fBandCentre + g.fBandWidth / 2.0f;
        if (pHigh < gLow || gHigh < pLow) {
            // Bands that do not overlap would let nothing through in series, so the group becomes
            // the narrowest, lowest band and drops by 96 dB.
            g.fBandCentre = 20.0f;
            g.fBandWidth = 40.0f;
            g.fBandVolume -= 96.0f;
        } else {
            SetBand(g, std::max(pLow, gLow), std::min(pHigh, gHigh));
        }
    }
    if ((p.ulFlags & 2u) != 0) g.fBandVolume += p.fBandVolume * amount;
    g.ulFlags |= p.ulFlags;
}

// G mixed in parallel into R with weight w: the edges and volumes blend.
void ParallelMixOcclusionPresets_Tool(const _tdstOcclusionPreset& g, float w, _tdstOcclusionPreset& r) {
    if ((g.ulFlags & 1u) != 0) {
        const float gLow = g.fBandCentre - g.fBandWidth / 2.0f, gHigh = g.fBandCentre + g.fBandWidth / 2.0f;
        const float rLow = r.fBandCentre - r.fBandWidth / 2.0f, rHigh = r.fBandCentre + r.fBandWidth / 2.0f;
        if (gHigh < rLow || rHigh < gLow) {
            // Bands with a gap between them are not blended. The lower of the two is kept whole
            // and the weight plays no part in the choice.
            if (gLow < rLow) SetBand(r, gLow, gHigh);
            else SetBand(r, rLow, rHigh);
        } else {
            // With r spanning 0 to 2000, g spanning 1000 to 5000 and w 0.25, the edges become 250
            // and 2750, so centre 1500 and width 2500.
            SetBand(r, (1.0f - w) * rLow + w * gLow, (1.0f - w) * rHigh + w * gHigh);
        }
    }
    if ((g.ulFlags & 2u) != 0) r.fBandVolume = r.fBandVolume * (1.0f - w) + g.fBandVolume * w;
    r.ulFlags |= g.ulFlags;
}

bool IsNeutral(const _tdstOcclusionPreset& p) { return p.fBandWidth == kNeutralFreq && p.fBandVolume == 0.0f; }

}  // namespace

// --- the occlusion record ------------------------------------------------------------


// --- the effect path -----------------------------------------------------------------

CEffectPath::~CEffectPath() {
    RemoveAllEffects();
    m_Effects.Clear();
}

bool CEffectPath::IsFormatValid(const _SND_tdstToolFormat& f) const {
    return IsPcmOrFloat(f.ulSampleType) && (f.ulNbChannels == 1 || f.ulNbChannels == 2);
}

CTool* CEffectPath::GetLastTool(uint32_t) const {
    // Pulling the returned tool is enough to run the whole path, since each tool pulls its own
    // child. With no effects and no converters this is the source itself.
    if (m_pOutputConverter != nullptr) return m_pOutputConverter;
    if (TEffect* last = GetLastEffect()) return last;
    if (m_pInputConverter != nullptr) return m_pInputConverter;
    return m_pSource;
}

void CEffectPath::Reset() {
    if (m_pInputConverter != nullptr) m_pInputConverter->Reset();
    if (m_pOutputConverter != nullptr) m_pOutputConverter->Reset();
    for (TEffect* effect : m_Effects) {
        if (effect != nullptr) effect->Reset();
    }
}

void CEffectPath::RemoveAllEffects() {
    TConverter::Destroy_TConverter(&m_pInputConverter);
    TConverter::Destroy_TConverter(&m_pOutputConverter);
    for (TEffect*& effect : m_Effects) TEffect::Destroy_TEffect(&effect);
    m_Effects.Clear();
    // The child id belonged to a tool that is now gone. Left in place, it would make ConnectSource
    // remove a child from the next first tool. The source is only forgotten here, not destroyed.
    m_lSourceChildId = -1;
    m_pSource = nullptr;
}

// An empty path counts as disabled, which is how GetDataSample falls back to the child after a
// failed build.
bool CEffectPath::IsDisabled() const {
    for (const TEffect* effect : m_Effects) {
        if (effect != nullptr && effect->GetStateByte() != 0) return false;
    }
    return true;
}

bool CEffectPath::IsInputConverterRequired(const _SND_tdstToolFormat& f) { return !IsFloatPlanarFormat(f); }

bool CEffectPath::IsOutputConverterRequired() const {
    // The answer depends on whether an input converter exists, so it must be asked after
    // FillChainArray has decided on that one.
    return !IsFloatPlanarFormat(m_stOutputFormat) || m_pInputConverter != nullptr;
}

int32_t CEffectPath::FillChainArray(const SndVorn::SacVector<VUSKFXINIT*>& inits, const _SND_tdstToolFormat& source) {
    if (!m_Effects.Reserve(inits.Size())) return SND_C_EffectFailed;
    // The slots start as null and are filled by index below, so a failure part way leaves null
    // entries until SetFXChain clears the path. The Reserve above has already made the room.
    for (uint32_t i = 0; i < inits.Size(); ++i) m_Effects.PushBack(nullptr);
    const bool known = IsPcmOrFloat(source.ulSampleType);
    // The effects run on planar floats at the source's own channel count and rate; only the sample
    // layout changes on the way in.
    const _SND_tdstToolFormat effects{SND_TOOL_SAMPLE_FLOAT, 0, known ? source.ulNbChannels : 0,
                                      known ? source.ulSampleRate : 0};
    // A converter that cannot be made fails the chain: effects would read
    // 16-bit frames as floats, or the mix would read floats as 16-bit frames.
    if (IsInputConverterRequired(source) && TConverter::Create_TConverter(&m_pInputConverter, effects) != 0)
        return SND_C_EffectFailed;
    CEffectManager* manager = SND_fn_pGetEffectManager();
    for (uint32_t i = 0; i < inits.Size(); ++i) {
        if (manager == nullptr || inits[i] == nullptr || !manager->IsEffectRegistered(inits[i]->ulId))
            return SND_C_EffectFailed;
        TEffect* effect = nullptr;
        if (TEffect::Create_TEffect(&effect, effects) != 0) return SND_C_EffectFailed;
        // Stored before SetVuskEffect runs, so that if the call fails RemoveAllEffects still finds
        // the effect and destroys it.
        m_Effects[i] = effect;
        const int32_t result = effect->SetVuskEffect(*inits[i]);
        if (result < 0) return result;
    }
    if (IsOutputConverterRequired() && TConverter::Create_TConverter(&m_pOutputConverter, m_stOutputFormat) != 0)
        return SND_C_EffectFailed;
    return SND_C_EffectOk;
}

bool CEffectPath::ConnectAllEffects() {
    // Each effect takes the one before it as its child: with three effects, 2 pulls 1 and 1 pulls
    // 0. Effect 0 is left for the input converter or the source.
    for (uint32_t i = m_Effects.Size(); i-- > 1;) {
        m_Effects[i]->RemoveChild(0);
        if (m_Effects[i]->AddChild(m_Effects[i - 1]) == -1) return false;
    }
    return true;
}

bool CEffectPath::ConnectConverters() {
    if (m_pInputConverter != nullptr && GetFirstEffect()->AddChild(m_pInputConverter) == -1) return false;
    if (m_pOutputConverter != nullptr) {
        if (m_pOutputConverter->AddChild(GetLastEffect()) == -1) return false;
        m_pOutputConverter->SetLinkedInputConverter(m_pInputConverter);
    }
    return true;
}

bool CEffectPath::ConnectSource() {
    // The source goes under whichever tool comes first in the data flow. An id kept from an
    // earlier connection is removed first, so the tool does not hold two sources.
    CTool* first = m_pInputConverter != nullptr ? static_cast<CTool*>(m_pInputConverter) : GetFirstEffect();
    if (m_lSourceChildId >= 0) first->RemoveChild(m_lSourceChildId);
    m_lSourceChildId = first->AddChild(m_pSource);
    if (m_lSourceChildId == -1) {
        m_pSource = nullptr;
        return false;
    }
    return true;
}

int32_t CEffectPath::SetFXChain(const SndVorn::SacVector<VUSKFXINIT*>& inits, CTool* source) {
    // Clearing comes first even when the call then fails, so no effect stays linked to an old
    // source. An empty list is a success and leaves the source as the last tool.
    RemoveAllEffects();
    if (source == nullptr) return SND_C_EffectFailed;
    if (inits.Empty()) {
        m_pSource = source;
        return SND_C_EffectOk;
    }
    const int32_t filled = FillChainArray(inits, source->OutputFormat());
    if (filled < 0 || !ConnectAllEffects() || !ConnectConverters()) {
        RemoveAllEffects();
        return filled < 0 ? filled : SND_C_EffectFailed;
    }
    // Set only now because ConnectSource reads it, and it is still null on the failure path above.
    m_pSource = source;
    if (!ConnectSource()) {
        RemoveAllEffects();
        return SND_C_EffectFailed;
    }
    return SND_C_EffectOk;
}

int32_t CEffectPath::SetFXInfos(const SndVorn::SacVector<VUSKFXINFO>& infos) {
    // Settings beyond the number of effects are ignored, and effects beyond the number of settings
    // keep theirs.
    const uint32_t n = std::min(infos.Size(), m_Effects.Size());
    for (uint32_t i = 0; i < n; ++i) {
        TEffect* effect = m_Effects[i];
        const VUSKFXINFO& info = infos[i];
        for (uint32_t p = 0; p < info.ulNbParams; ++p) {
            if (effect->SetParam(info.aParams[p].ucId, info.aParams[p].stInfo) < 0) return SND_C_EffectFailed;
        }
        // The state byte goes in after the parameters, so an effect is switched on with its new
        // values in place. A parameter that fails ends the loop, while those set before it stay
        // applied.
        if (info.ucState != effect->GetStateByte()) effect->SetStateByte(info.ucState);
    }
    return SND_C_EffectOk;
}

// --- the chain tool -------------------------------------------------------------------

int32_t TEffectChain::Create_TEffectChain(TEffectChain** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TEffectChain* t) { return t->SetOutputFormat(format); });
}
void TEffectChain::Destroy_TEffectChain(TEffectChain** chain) { SND_DestroyTool(chain, SND_C_ToolAlignment); }

TEffectChain::~TEffectChain() {
    // A transition may still be running when the chain goes, and its timer is a plain handle that
    // has to be given back by hand.
    if (m_hTransition != SND_C_InvalidTimer) SND_fn_vDestroyTimer(m_hTransition);
    m_stCopy.Clear();
}

int32_t TEffectChain::AddChild(CTool* child) {
    const int32_t id = CSingleChildTool::AddChild(child);
    // Effects built for an earlier child are rebuilt around the new one.
    if (id == 0 && !m_stCopy.Inits.Empty() && !m_bRebuild) {
        // While m_bRebuild is set nothing is built here, because UpdateVuskFXChainInfos will do
        // it. If a step fails the path is emptied and the child is heard without effects.
        if (!m_stPath.SetOutputFormat(m_stOutputFormat) || m_stPath.SetFXChain(m_stCopy.Inits, child) < 0 ||
            m_stPath.SetFXInfos(m_stCopy.Infos) < 0)
            m_stPath.RemoveAllEffects();
    }
    return id;
}

bool TEffectChain::RemoveChild(int32_t) {
    if (m_pChild == nullptr) return false;
    // The effects hold the child as their source; they go with it.
    m_stPath.RemoveAllEffects();
    m_pChild = nullptr;
    --m_ulNbChildren;
    return true;
}

bool TEffectChain::IsInputFormatValid(const _SND_tdstToolFormat& f) const {
    // Input and output must agree in type, channels and rate, because a bypassed chain hands the
    // child's data straight to the caller with no conversion.
    return IsPcmOrFloat(f.ulSampleType) && f.ulNbChannels == m_stOutputFormat.ulNbChannels &&
           f.ulSampleRate == m_stOutputFormat.ulSampleRate && f.ulSampleType == m_stOutputFormat.ulSampleType;
}

bool TEffectChain::IsOutputFormatValid(const _SND_tdstToolFormat& f) const {
    return IsPcmOrFloat(f.ulSampleType) && (f.ulNbChannels == 1 || f.ulNbChannels == 2);
}

void TEffectChain::Reset() {
    m_lState = SND_TOOL_STATE_RUNNING;
    m_stPath.Reset();
}

int32_t TEffectChain::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    CTool* pulled = m_stPath.IsDisabled() ? m_pChild : m_stPath.GetLastTool(0);
    if (pulled == nullptr) return SND_TOOL_ERROR;
    // Read before the pull, so the silence case reports the length the caller asked for, whatever
    // the pulled tool does to the buffer.
    const uint32_t request = buffer->ulNbFrames;
    result = pulled->GetDataSample(buffer, framesOut, this);
    switch (result) {
        case SND_TOOL_DONE:
        // The end is remembered in m_lState, so later calls are answered by the running test above
        // until Reset is called.
        case SND_TOOL_END: m_lState = SND_TOOL_STATE_DONE; return result;
        case SND_TOOL_SILENCE: *framesOut = request; return result;
        case SND_TOOL_STARVING: *framesOut = 0; return result;
        default:
            // A code outside the known range is reported as an error with no frames, so the caller
            // cannot read a buffer of unknown content.
            if (result < SND_TOOL_ERROR || result > SND_TOOL_SILENCE_END_SOON) {
                *framesOut = 0;
                return SND_TOOL_ERROR;
            }
            return result;
    }
}

bool TEffectChain::CreateEffectChain() {
    CVUSKPrivateEffects* effects = SND_fn_pGetPrivateEffects();
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (effects == nullptr || manager == nullptr) return false;
    VUSKFXINIT occlusion{effects->OcclusionId(), nullptr};
    VUSKFXINIT lowPass{effects->LowPassId(), nullptr};
    // The order must match PRIVATE_OCCLUSION = 0 and PRIVATE_LOWPASS = 1, since settings are found
    // by position from the end of the list.
    VUSKFXINIT* inits[2] = {&occlusion, &lowPass};
    return manager->CreateEffectChain(2, inits, m_hEffectChain) == 0;
}

void TEffectChain::DestroyEffectChain() {
    CEffectManager* manager = SND_fn_pGetEffectManager();
    if (m_hEffectChain != nullptr && manager != nullptr) manager->DestroyEffectChain(m_hEffectChain);
    m_hEffectChain = nullptr;
}

bool TEffectChain::SetVUSKPrivateFXChain(const VUSKFXCHAININFO& info) {
    if (!m_stCopy.CopyFrom(info)) return false;
    if (const auto* shared = CEffectManager::ChainOf(m_hEffectChain)) {
        for (VUSKFXINIT* init : *shared) {
            // Inits and Infos grow together so that one index serves both. If either push fails
            // the whole copy is cleared rather than left with lists of different length.
            if (!m_stCopy.Inits.PushBack(init) || !m_stCopy.Infos.PushBack(VUSKFXINFO{})) {
                m_stCopy.Clear();
                return false;
            }
        }
    }
    return true;
}

bool TEffectChain::SetVuskFXChainInfos(const VUSKFXCHAININFO& info) {
    if (!SetVUSKPrivateFXChain(info)) return false;
    // The path's output format has to be set before SetFXChain, which uses it to decide on the
    // output converter and to create it.
    if (!m_stPath.SetOutputFormat(m_stOutputFormat)) return false;
    if (m_stPath.SetFXChain(m_stCopy.Inits, m_pChild) < 0) return false;
    return m_stPath.SetFXInfos(m_stCopy.Infos) >= 0;
}

bool TEffectChain::UpdateVuskFXChainInfos(const VUSKFXCHAININFO& info) {
    if (info.ulChainChanged != 0 || m_bRebuild) {
        (void)SetVuskFXChainInfos(info);
        // Cleared whether or not the build worked. With no child yet the build fails but the copy
        // remains, and a cleared flag lets AddChild build from it later.
        m_bRebuild = false;
    }
    if (info.aulSettingsChanged[0] == 0 && info.aulSettingsChanged[1] == 0) return true;
    const uint32_t n = std::min(info.Infos.Size(), m_stCopy.Infos.Size());
    // With three effects of the sound's own the copy holds five entries, so entries 0 to 2 are
    // replaced and the occlusion and low-pass settings in 3 and 4 survive.
    for (uint32_t i = 0; i < n; ++i) m_stCopy.Infos[i] = info.Infos[i];
    (void)m_stPath.SetFXInfos(m_stCopy.Infos);
    return true;
}

bool TEffectChain::SetVUSKPrivateEffectParam(VUSKPCPrivateEffectIndexes index, uint8_t id, uint8_t type,
                                             const VUSKFXPARAM& value) {
    if (m_stCopy.Infos.Size() < 2) return false;
    // The private pair sits at the end: with five entries occlusion is at 3 and low-pass at 4.
    // This changes the copy alone; the effects see it at the next SetFXInfos.
    return m_stCopy.Infos[m_stCopy.Inits.Size() - 2 + index].SetParam(id, VUSKFXPARAMINFO{type, value});
}

// Presets within a group are combined in series, and the groups are then blended in parallel into
// one target. The current state either jumps to that target or moves there over a timed
// transition.
void TEffectChain::SaveOccObstPropreties(const SND_tdstOccObstParam* p) {
    if (p == nullptr) return;
    VuskProjectSettings* settings = TheProjectSettings();
    if (settings == nullptr) return;
    _tdstOcclusionPreset result = NeutralPreset();
    float total = 0.0f;
    uint32_t count = 0;
    for (uint32_t g = 0; g < SND_fn_ulOccGroupCount(*p); ++g) {
        _tdstOcclusionPreset group = NeutralPreset();
        bool first = true;
        for (uint32_t e = 0; e < SND_fn_ulOccGroupEntryCount(*p, g); ++e) {
            const SND_tdstOcclusionEntry entry = SND_fn_stOccGroupEntry(*p, g, e);
            const _tdstOcclusionPreset* preset = settings->GetOcclusionPreset(entry.ulPresetId);
            // Nothing in the object has been written yet, so an unknown preset leaves the previous
            // state and the change flags as they were.
            if (preset == nullptr) return;
            total += entry.fAmount;
            ++count;
            if (preset->ulSoftwareFilter == 0) continue;
            if (first) {
                // The first preset is the starting point, since a neutral one would span 10000 to
                // 30000 and the series mix would cut what lies below. At amount 0.5 a width of
                // 2000 opens to about 3205.
                group = *preset;
                group.fBandWidth += (1.0f - std::pow(entry.fAmount, 0.1f)) * (kNeutralFreq - group.fBandWidth);
                group.fBandVolume *= entry.fAmount;
                first = false;
            } else {
                SerialMixOcclusionPresets_Tool(*preset, entry.fAmount, group);
            }
        }
        if (g == 0) {
            result = group;
        } else {
            ParallelMixOcclusionPresets_Tool(group, SND_fn_fOccGroupWeight(*p, g), result);
        }
    }
    ClampPreset(result);

    const _tdstOcclusionPreset& cur = m_stCurrent;
    const bool differs = cur.fBandCentre != result.fBandCentre || cur.fBandWidth != result.fBandWidth ||
                         cur.fBandVolume != result.fBandVolume || cur.ulFlags != result.ulFlags;
    // IsNeutral looks at width and volume, so going from one neutral state to another is not a
    // change even if centre or flags differ.
    m_bOcclusionChanged = differs && !(IsNeutral(cur) && IsNeutral(result));

    if (settings->GetObstructionPreset().ulSoftwareFilter != 0) {
        m_bObstructionChanged = p->fObstruction != m_fObstruction;
        m_fObstruction = p->fObstruction;
    }

    float change = std::fabs(total - m_fLastTotal);
    if (count != 0) change /= static_cast<float>(count);
    // The change is averaged over the entries: a total going from 0.2 to 1.0 with two entries
    // gives 0.4 and starts a transition. The first save has nothing to move from, so it jumps.
    if (m_bSaved && m_bOcclusionChanged && (count != m_ulLastCount || change > 0.3f)) {
        if (m_hTransition == SND_C_InvalidTimer) m_hTransition = SND_fn_hCreateTimer();
        else SND_fn_vResetTimer(m_hTransition);
        // Starting from the current state, not the old target, avoids a jump when a new transition
        // interrupts a running one.
        m_stTransitionStart = m_stCurrent;
    }
    if (m_hTransition != SND_C_InvalidTimer) {
        float f = SND_fn_fGetCurrentTime(m_hTransition) / kTransitionSeconds;
        // At the end f is held at 1, so this last pass lands on the target values before later
        // calls go without a timer.
        if (f >= 1.0f) {
            f = 1.0f;
            SND_fn_vDestroyTimer(m_hTransition);
            m_hTransition = SND_C_InvalidTimer;
        }
        const _tdstOcclusionPreset& s = m_stTransitionStart;
        // After 0.1 s f is 0.4, so a width going from 20000 to 5000 stands at 14000. The flags are
        // not blended and take the target's value at once.
        m_stCurrent.fBandCentre = (1.0f - f) * s.fBandCentre + f * result.fBandCentre;
        m_stCurrent.fBandWidth = (1.0f - f) * s.fBandWidth + f * result.fBandWidth;
        m_stCurrent.fBandVolume = (1.0f - f) * s.fBandVolume + f * result.fBandVolume;
        m_stCurrent.ulFlags = result.ulFlags;
        // Forced on because the state moves on even when the target stays the same, and
        // ApplyOccObstPropreties would otherwise skip the step.
        m_bOcclusionChanged = true;
    } else if (m_bOcclusionChanged) {
        m_stCurrent.fBandCentre = result.fBandCentre;
        m_stCurrent.fBandWidth = result.fBandWidth;
        m_stCurrent.fBandVolume = result.fBandVolume;
        m_stCurrent.ulFlags = result.ulFlags;
    }
    ClampPreset(m_stCurrent);
    m_ulLastCount = count;
    m_fLastTotal = total;
    m_bSaved = true;
}

int32_t TEffectChain::ApplyOccObstPropreties(int32_t force) {
    if (force == 0 && !m_bOcclusionChanged && !m_bObstructionChanged) return 1;
    VuskProjectSettings* settings = TheProjectSettings();
    // Leaving here keeps the change flags set, so the same change is tried again on the next call.
    if (settings == nullptr || m_stCopy.Infos.Size() < 2) return 1;
    const _tdstObstructionPreset& o = settings->GetObstructionPreset();
    // Obstruction 0 gives the unobstructed cutoff and 1 the full one. The curve falls early:
    // between 20000 and 1000, an obstruction of 0.5 already gives about 2272.
    const float cutoff = o.fCutoffFullObstruction + (o.fCutoffNoObstruction - o.fCutoffFullObstruction) *
                                                        (1.0f - std::pow(m_fObstruction, 0.1f));
    SetVUSKPrivateEffectParam(PRIVATE_LOWPASS, 0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(cutoff));
    SetVUSKPrivateEffectParam(PRIVATE_OCCLUSION, 3, SND_C_EffectParamInteger,
                              VUSKFXPARAM::Integer(static_cast<int32_t>(m_stCurrent.ulFlags)));
    SetVUSKPrivateEffectParam(PRIVATE_OCCLUSION, 0, SND_C_EffectParamFloat, VUSKFXPARAM::Float(m_stCurrent.fBandCentre));
    SetVUSKPrivateEffectParam(PRIVATE_OCCLUSION, 1, SND_C_EffectParamFloat, VUSKFXPARAM::Float(m_stCurrent.fBandWidth));
    SetVUSKPrivateEffectParam(PRIVATE_OCCLUSION, 2, SND_C_EffectParamFloat, VUSKFXPARAM::Float(m_stCurrent.fBandVolume));
    m_bOcclusionChanged = m_bObstructionChanged = false;
    const uint32_t last = m_stCopy.Inits.Size() - 1;
    // With both state bytes at 0 and the sound's own effects off too, IsDisabled holds and
    // GetDataSample bypasses the path.
    m_stCopy.Infos[last].ucState = m_fObstruction > 0.0f ? 1 : 0;
    m_stCopy.Infos[last - 1].ucState = m_stCurrent.ulFlags != 0 ? 1 : 0;
    (void)m_stPath.SetFXInfos(m_stCopy.Infos);
    return 1;
}
