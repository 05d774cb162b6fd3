// The modal resonator bank and the multi-modal resonator that shares banks
// between excitations. Under the tool lock.
#include "sound/dsp/snd_tool_resonator.h"

#include <cmath>
#include <cstring>

namespace {

// Below this a sample is inaudible on the 16-bit scale.
constexpr float kResonatorAudible = 32.0f;

}  // namespace

// --- the modal resonator ------------------------------------------------------------

TModalResonator::~TModalResonator() {
    m_stModes.Free();
    m_stInput.Free();
    m_stMix.Free();
}

int32_t TModalResonator::Create_TModalResonator(TModalResonator** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TModalResonator* t) { return t->SetOutputFormat(format); });
}
void TModalResonator::Destroy_TModalResonator(TModalResonator** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

void TModalResonator::SetParam(float gain, const _tdstSynthHarmonicList* list) {
    m_fGain = gain;
    // Lists are compared by address, so a call with the same list changes only the gain, and edits
    // made inside that list are not picked up. The gain is applied after the modes are summed, so
    // it also scales what is already ringing.
    if (list == m_pList) return;
    m_pList = list;
    ComputeFilter();
}

void TModalResonator::ComputeFilter() {
    // A null list computes nothing; the modes already in place keep sounding.
    if (m_pList == nullptr) return;
    const uint32_t n = m_pList->ulCount;
    if (n > m_ulModes && !m_stModes.Ensure(n * static_cast<uint32_t>(sizeof(Mode)))) {
        // No room for the new modes: the bank falls silent rather than
        // reading past the old ones.
        m_ulModes = 0;
        return;
    }
    Mode* modes = static_cast<Mode*>(m_stModes.pData);
    // With an unchanged count the histories are kept, so a new list of the same size takes over
    // the ringing without a break. With another count they are cleared, since old histories would
    // no longer belong to their modes.
    if (n != m_ulModes) {
        for (uint32_t i = 0; i < n; ++i) modes[i].y1 = modes[i].y2 = 0.0f;
    }
    m_ulModes = n;
    const float fs = static_cast<float>(m_stOutputFormat.ulSampleRate);
    for (uint32_t i = 0; i < n; ++i) {
        const _tdstSynthHarmonic& h = m_pList->pFirst[i];
        // Each mode is a two-pole filter with pole radius r and angle theta. fDecay must be
        // negative for the ringing to die away. At 48000 Hz, a decay of -48 and a frequency of
        // 12000 give r = exp(-0.001), about 0.999, and theta = pi/2, hence a is about 0.998 and b
        // about 0.
        const float r = std::exp(h.fDecay / fs);
        const float theta = SND_C_SynthTwoPi * h.fFrequency / fs;
        modes[i].a = r * r;
        modes[i].b = 2.0f * std::cos(theta) * r;
        // The factor r * sin(theta) makes a unit impulse ring as fAmplitude * r^k * sin(k *
        // theta), k counting from 1, whatever the frequency. A mode at or above half the sample
        // rate would alias, so it gets no input: 30000 Hz at a 48000 Hz rate has g = 0.
        modes[i].g = h.fFrequency < fs / 2.0f ? h.fAmplitude * r * std::sin(theta) : 0.0f;
    }
}

// Runs one mode over the whole block before the next and adds each to mix, so the caller must
// clear mix first.
void TModalResonator::ResonateModes(Mode* modes, uint32_t modeCount, const int16_t* input, float* mix, uint32_t count) {
    for (uint32_t m = 0; m < modeCount; ++m) {
        Mode mode = modes[m];
        float y1 = mode.y1, y2 = mode.y2;
        for (uint32_t n = 0; n < count; ++n) {
            const float y = mode.g * static_cast<float>(input[n]) + (mode.b * y1 - mode.a * y2);
            mix[n] += y;
            y2 = y1;
            y1 = y;
        }
        // The last two outputs go back to the mode so that the next block continues the same
        // oscillation.
        modes[m].y1 = y1;
        modes[m].y2 = y2;
    }
}

void TModalResonator::DSP(const int16_t* input, int16_t* output, uint32_t count) {
    float* mix = static_cast<float*>(m_stMix.pData);
    std::memset(mix, 0, count * sizeof(float));
    ResonateModes(static_cast<Mode*>(m_stModes.pData), m_ulModes, input, mix, count);
    for (uint32_t n = 0; n < count; ++n) output[n] = SND_SynthSample(mix[n] * m_fGain);
}

int32_t TModalResonator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    const uint32_t request = buffer->ulNbFrames;
    // Buffers are sized for the full request before the child is pulled, so a failed allocation
    // consumes none of its input.
    if (m_pChild == nullptr || !m_stInput.Ensure((request + 1) * m_ulBytesPerFrame) ||
        !m_stMix.Ensure(request * static_cast<uint32_t>(sizeof(float)))) {
        return SND_TOOL_ERROR;
    }
    int16_t* own = static_cast<int16_t*>(m_stInput.pData);
    _SND_tdstToolBufferSample in{request, own};
    uint32_t got = 0;
    const int32_t child = m_pChild->GetDataSample(&in, &got, this);
    bool silent = false;
    if (child == SND_TOOL_SILENCE) {
        // A silent child still has to feed the filters: zero input lets the modes ring out. The
        // pointer is set back to the own buffer because the child may have changed it.
        std::memset(own, 0, got * m_ulBytesPerFrame);
        in.pSamples = own;
        silent = true;
    } else if (child != SND_TOOL_DATA) {
        // Any other child result is passed up with zero frames and leaves m_bDone as it was.
        return child;
    }
    const int16_t* x = in.pSamples;
    bool necessary = false;
    if (!silent) {
        for (uint32_t n = 0; n < got && !necessary; ++n) necessary = std::abs(static_cast<int32_t>(x[n])) >= 32;
    }
    const Mode* modes = GetModes();
    // Quiet input is not enough to stop: a mode whose last two outputs still reach the threshold
    // keeps the filter running.
    for (uint32_t m = 0; m < m_ulModes && !necessary; ++m) {
        necessary = std::fabs(modes[m].y1) >= kResonatorAudible || std::fabs(modes[m].y2) >= kResonatorAudible;
    }
    m_bDone = !necessary;
    *framesOut = got;
    // The filters are skipped here, so the input below the threshold is dropped and the mode
    // histories stay frozen until a later block is worth computing.
    if (!necessary) return SND_TOOL_SILENCE;
    DSP(x, buffer->pSamples, got);
    return SND_TOOL_DATA;
}

// --- the shared resonator -----------------------------------------------------------

TMultiModalResonator::CSharedResonator* TMultiModalResonator::CSharedResonator::Create(
    const _tdstSynthHarmonicList* list, const _SND_tdstToolFormat& format) {
    CSharedResonator* shared = VuskExt::Memory::New<CSharedResonator>();
    if (shared == nullptr) return nullptr;
    shared->pList = list;
    shared->m_stFormat = format;
    // The bank's chain is excitations into the adder, adder into the resonator. Destroying the
    // half-built object on failure releases whichever tools were made, through the destructor.
    if (TAdder::Create_TAdder(&shared->m_pMixer, format) != 0 ||
        TModalResonator::Create_TModalResonator(&shared->m_pResonator, format) != 0 ||
        shared->m_pResonator->AddChild(shared->m_pMixer) == -1) {
        Destroy(shared);
        return nullptr;
    }
    return shared;
}

void TMultiModalResonator::CSharedResonator::Destroy(CSharedResonator* shared) { VuskExt::Memory::Delete(shared); }

TMultiModalResonator::CSharedResonator::~CSharedResonator() {
    TAdder::Destroy_TAdder(&m_pMixer);
    TModalResonator::Destroy_TModalResonator(&m_pResonator);
}

int32_t TMultiModalResonator::CSharedResonator::AddChild(CTool* excitation, int32_t id) {
    // Two numbers identify a child: id comes from the owner, index from the adder. The adder goes
    // first because the record needs its index, and it is undone if the record cannot be stored.
    const int32_t index = m_pMixer->AddChild(excitation);
    if (index == -1) return -1;
    if (m_Children.AddTail(CMMRChild{excitation, id, index}) == nullptr) {
        m_pMixer->RemoveChild(index);
        return -1;
    }
    return index;
}

const TMultiModalResonator::CMMRChild* TMultiModalResonator::CSharedResonator::GetChild(int32_t id) const {
    // Only id holds a real value in the search record, so the equality of CMMRChild must rest on
    // id alone.
    __sndPos* at = m_Children.Find(CMMRChild{nullptr, id, -1});
    return at != nullptr ? &m_Children.GetAt(at) : nullptr;
}

int32_t TMultiModalResonator::CSharedResonator::RemoveChild(int32_t id) {
    __sndPos* at = m_Children.Find(CMMRChild{nullptr, id, -1});
    if (at == nullptr) return 0;
    // The index is read before the record goes, since the adder can only be told by index.
    const int32_t index = m_Children.GetAt(at).lIndex;
    m_Children.RemoveAt(at);
    // An empty bank forgets its list but keeps its tools and its place in the owner's mixer, ready
    // for GetSharedResonator to hand out again.
    if (m_Children.IsEmpty()) pList = nullptr;
    m_pMixer->RemoveChild(index);
    return 1;
}

// --- the multi-modal resonator ------------------------------------------------------

TMultiModalResonator::~TMultiModalResonator() {
    // The mixer goes first because its children are the resonators that the banks own.
    TAdder::Destroy_TAdder(&m_pMixer);
    while (!m_Shared.IsEmpty()) CSharedResonator::Destroy(m_Shared.RemoveHead());
}

int32_t TMultiModalResonator::Create_TMultiModalResonator(TMultiModalResonator** out,
                                                          const _SND_tdstToolFormat& format) {
    // The format must be set before CreateTools, which builds the mixer from the stored output
    // format.
    return SND_CreateTool(out, SND_C_ToolAlignment,
                          [&](TMultiModalResonator* t) { return t->SetOutputFormat(format) && t->CreateTools(); });
}
void TMultiModalResonator::Destroy_TMultiModalResonator(TMultiModalResonator** tool) {
    SND_DestroyTool(tool, SND_C_ToolAlignment);
}

bool TMultiModalResonator::CreateTools() { return TAdder::Create_TAdder(&m_pMixer, m_stOutputFormat) == 0; }

int32_t TMultiModalResonator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller) {
    // One pull runs through this mixer to each bank's resonator, then through the bank's adder to
    // the excitations.
    return m_pMixer->GetDataSample(buffer, framesOut, caller);
}

// A single bank that is not done keeps the whole tool going; with no banks the answer is true.
bool TMultiModalResonator::IsDone() const {
    for (__sndPos* at = m_Shared.GetHeadPosition(); at != nullptr;) {
        if (!m_Shared.GetNext(at)->IsDone()) return false;
    }
    return true;
}

TMultiModalResonator::CSharedResonator* TMultiModalResonator::GetSharedResonator(const _tdstSynthHarmonicList* list) {
    // A bank already on this list is looked for before an empty one is taken; otherwise an idle
    // bank ahead of it could be bound to the same list and the excitations would no longer share.
    for (__sndPos* at = m_Shared.GetHeadPosition(); at != nullptr;) {
        CSharedResonator* shared = m_Shared.GetNext(at);
        if (shared->pList == list) return shared;
    }
    for (__sndPos* at = m_Shared.GetHeadPosition(); at != nullptr;) {
        CSharedResonator* shared = m_Shared.GetNext(at);
        if (!shared->HasChildren()) {
            // Only the binding changes here; the filter coefficients follow when SetParam reaches
            // the bank.
            shared->pList = list;
            return shared;
        }
    }
    return nullptr;
}

TMultiModalResonator::CSharedResonator* TMultiModalResonator::FindOrMakeShared(const _tdstSynthHarmonicList* list) {
    if (CSharedResonator* shared = GetSharedResonator(list)) return shared;
    CSharedResonator* shared = CSharedResonator::Create(list, m_stOutputFormat);
    if (shared == nullptr) return nullptr;
    if (m_pMixer->AddChild(shared->GetResonator()) == -1 || m_Shared.AddTail(shared) == nullptr) {
        // The mixer keeps no pointer it refused; a listed bank is never dropped.
        CSharedResonator::Destroy(shared);
        return nullptr;
    }
    return shared;
}

int32_t TMultiModalResonator::AddChild(CTool* excitation, const _tdstSynthHarmonicList* list) {
    // Adding a child sets neither gain nor modes on the bank, so a SetParam call with the returned
    // id has to follow.
    if (excitation == nullptr || !IsInputFormatValid(excitation->OutputFormat())) return -1;
    CSharedResonator* shared = FindOrMakeShared(list);
    if (shared == nullptr || shared->AddChild(excitation, m_lNextId) == -1) return -1;
    ++m_ulNbChildren;
    // Ids count across all banks, which lets SetParam find the holder by id alone. A failed add
    // uses none up.
    return m_lNextId++;
}

void TMultiModalResonator::SetParam(int32_t childId, float gain, const _tdstSynthHarmonicList* list) {
    CSharedResonator* holder = nullptr;
    for (__sndPos* at = m_Shared.GetHeadPosition(); at != nullptr && holder == nullptr;) {
        CSharedResonator* shared = m_Shared.GetNext(at);
        if (shared->GetChild(childId) != nullptr) holder = shared;
    }
    // An unknown id is ignored, including one whose child was detached by an earlier failed move.
    if (holder == nullptr) return;
    if (holder->pList != list) {
        // The excitation is copied out first because GetChild points into the record that
        // RemoveChild deletes.
        CTool* excitation = holder->GetChild(childId)->pExcitation;
        // Leaving before searching lets a bank emptied by this move be reused: if the only child
        // on list A moves to an unused list B, its old bank is a candidate and no new one is made.
        holder->RemoveChild(childId);
        holder = FindOrMakeShared(list);
        if (holder == nullptr || holder->AddChild(excitation, childId) == -1) {
            // Detached: the excitation is no longer heard.
            if (m_ulNbChildren > 0) --m_ulNbChildren;
            return;
        }
    }
    // Gain and list apply to the bank, not to the child, so excitations that share a bank also
    // share the gain set last.
    holder->SetParam(gain, list);
}
