// The sample-domain and byte-domain transitions.
#include "sound/dsp/snd_tool_transition.h"

#include <algorithm>
#include <cstring>

// Joins consecutive pieces of sound inside one pull and turns frame counts into events for the
// owner. In the sample domain, the pull loop reads the child, fires callbacks on its end codes and
// goes on with whatever child those callbacks connected; the counting after the loop then moves
// the position, the pre-roll, the audible delay and the fade. In the byte domain, a table maps
// consumers to children, and its flags merge the ends that the consumers reach separately into one
// joint. Callbacks run in the middle of a pull, which is why the child pointer is read again after
// them.
SND_tdstToolPlaybackHooks SND_g_ToolPlaybackHooks = {};

namespace {
// Marks a slot that has not been associated yet. It differs from null, so a null caller does not
// match an unused slot in the lookup of GetDataByte.
void* const kUnsetRecord = reinterpret_cast<void*>(intptr_t{-2});
}

// --- sample domain ------------------------------------------------------------------
TTransition::TTransition() {
    const float latency = SND_g_ToolPlaybackHooks.GetRendererLatency != nullptr
                              ? SND_g_ToolPlaybackHooks.GetRendererLatency()
                              : 0.0f;
    // Seconds to 16.16, read once here: a latency that changes later does not reach an existing
    // transition.
    m_rLatency = static_cast<SndReal>(latency * 65536.0f);
}

int32_t TTransition::Create_TTransition(TTransition** out, const _SND_tdstToolFormat& format) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TTransition* tool) { return tool->SetOutputFormat(format); });
}

void TTransition::Destroy_TTransition(TTransition** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

bool TTransition::SetOutputFormat(const _SND_tdstToolFormat& format) {
    if (!CTool::SetOutputFormat(format)) return false;
    m_ulBytesPerFrame = format.ulNbChannels * 2u;
    return true;
}

bool TTransition::IsInputFormatValid(const _SND_tdstToolFormat& format) const {
    return format.ulSampleType == m_stOutputFormat.ulSampleType && format.ulNbChannels == m_stOutputFormat.ulNbChannels &&
           format.ulSampleRate == m_stOutputFormat.ulSampleRate;
}

int32_t TTransition::LatencyFrames() const {
    // A 16.16 time multiplied by a plain integer rate gives plain frames: 0x8000 (0.5 s) at 48000
    // Hz is 24000. Looping paths use 0, so their joints count as audible without delay.
    return m_bLooping ? 0 : SND_fn_rMulRealRealSnd(m_rLatency, static_cast<SndReal>(m_stOutputFormat.ulSampleRate));
}

int32_t TTransition::AddChild(CTool* child) {
    if (child == nullptr) return -1;
    const _SND_tdstToolFormat& f = child->OutputFormat();
    if (f.ulSampleType != SND_TOOL_SAMPLE_PCM16 || f.ulNbChannels != m_stOutputFormat.ulNbChannels ||
        f.ulSampleRate != m_stOutputFormat.ulSampleRate) {
        return -1;
    }
    // The count matters only while m_bPreRoll is set. A piece connected from a callback in
    // mid-stream reloads it without restarting the pre-roll.
    m_lPreRollCountdown = LatencyFrames();
    m_pChild = child;
    return 0;
}

bool TTransition::RemoveChild(int32_t) {
    if (m_pChild == nullptr) return false;
    m_pChild = nullptr;
    return true;
}

float TTransition::GetPos() const {
    // Looping is tested before the state, so a looping transition reports an unknown position even
    // once it is done.
    if (m_bLooping) return SND_C_ToolPosUnknown;
    if (m_lState == SND_TOOL_STATE_DONE) return SND_C_ToolPosEnded;
    if (m_stOutputFormat.ulSampleRate == 0) return SND_C_ToolPosUnknown;
    return static_cast<float>(m_lPosition) / static_cast<float>(m_stOutputFormat.ulSampleRate);
}

void TTransition::SetEffectiveTransitionCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_apfnCallbacks[CALLBACK_EFFECTIVE] = fn;
    m_apCallbackData[CALLBACK_EFFECTIVE] = data;
}
void TTransition::SetEndOfFadeCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_apfnCallbacks[CALLBACK_END_OF_FADE] = fn;
    m_apCallbackData[CALLBACK_END_OF_FADE] = data;
}
void TTransition::SetImminentEndOfStreamingCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_apfnCallbacks[CALLBACK_IMMINENT] = fn;
    m_apCallbackData[CALLBACK_IMMINENT] = data;
}
void TTransition::SetPrepareNextPathCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_apfnCallbacks[CALLBACK_PREPARE_NEXT] = fn;
    m_apCallbackData[CALLBACK_PREPARE_NEXT] = data;
}
void TTransition::SetAudibleTransitionCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_apfnCallbacks[CALLBACK_AUDIBLE] = fn;
    m_apCallbackData[CALLBACK_AUDIBLE] = data;
}

void TTransition::StartFade(SndReal duration, int32_t type, SndReal) {
    m_bFading = true;
    m_lFadeElapsed = 0;
    m_lFadeLength = SND_fn_rMulRealRealSnd(static_cast<SndReal>(m_stOutputFormat.ulSampleRate), duration);
    m_lFadeType = type;
}

int32_t TTransition::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    if (m_lState == SND_TOOL_STATE_DONE) return SND_TOOL_DONE;
    if (m_lState == SND_TOOL_STATE_PAUSED) return SND_TOOL_PAUSED;
    const uint32_t requested = buffer->ulNbFrames;
    const uint32_t channels = m_stOutputFormat.ulNbChannels;
    uint32_t wanted = requested;
    uint32_t made = 0;
    int32_t result = SND_TOOL_DONE;
    // Each pass asks for what is still missing. If 512 frames are wanted and the child ends after
    // 200, the piece connected by the callback is asked for the other 312, written right behind
    // them.
    while (wanted > 0 && !m_bChildDone && m_pChild != nullptr) {
        int16_t* target = buffer->pSamples + made * channels;
        _SND_tdstToolBufferSample part{wanted, target};
        uint32_t n = 0;
        result = m_pChild->GetDataSample(&part, &n, this);
        n = std::min(n, wanted);
        // A child may answer with a pointer to its own samples instead of filling the target, so
        // they are moved into place.
        if (part.pSamples != target && n > 0) std::memmove(target, part.pSamples, n * m_ulBytesPerFrame);
        switch (result) {
            case SND_TOOL_DATA:
            case SND_TOOL_SILENCE:
            case SND_TOOL_STARVING: m_bEnded = false; break;
            case SND_TOOL_DONE:
                m_bChildDone = true;
                // While a joint is still waiting to be heard the state stays running, so that
                // later pulls can count down to the audible callback.
                if (!m_bWaiting) m_lState = SND_TOOL_STATE_DONE;
                break;
            case SND_TOOL_END:
            case SND_TOOL_SILENCE_END:
                // A child that ends without warning still gives the owner the imminent callback
                // first, then the effective one. Clearing the flag lets the next piece give its
                // own warning.
                if (!m_bImminentSignalled) Call(CALLBACK_IMMINENT);
                m_bImminentSignalled = false;
                Call(CALLBACK_EFFECTIVE);  // the owner connects the next piece here
                m_bEnded = true;
                m_bWaiting = true;
                m_lAudibleCountdown = LatencyFrames();
                break;
            case SND_TOOL_END_SOON:
            case SND_TOOL_SILENCE_END_SOON:
                if (m_bLooping) m_bWaiting = false;
                // The previous joint has not been heard yet, so the warning for the next one is
                // held back until the audible callback has run. The parent sees ordinary data
                // meanwhile.
                if (m_bWaiting) {
                    m_bDeferredImminent = true;
                    result = SND_TOOL_DATA;
                } else {
                    Call(CALLBACK_IMMINENT);
                    m_bImminentSignalled = true;
                }
                break;
            default: break;
        }
        wanted -= n;
        made += n;
        if (result == SND_TOOL_ERROR || result == SND_TOOL_STARVING) break;
    }

    // The position stands still until one latency of frames has been made, then starts at the
    // overshoot: with 100 frames left, a pull of 512 leaves -412 and the position becomes 412.
    if (m_bPreRoll) {
        m_lPreRollCountdown -= static_cast<int32_t>(made);
        if (m_lPreRollCountdown <= 0) {
            m_lPosition = -m_lPreRollCountdown;
            m_bPreRoll = false;
        }
    } else if (m_bWaiting) {
        // Counts requested frames, not made ones, so the delay also runs down when the child
        // delivers too little. With a latency of 2400 and pulls of 1024 it goes 1376, 352, -672;
        // the third pull fires the callback and the new piece starts at position 672.
        m_lAudibleCountdown -= static_cast<int32_t>(requested);
        if (m_lAudibleCountdown > 0) {
            m_lPosition += static_cast<int32_t>(requested);
        } else {
            Call(CALLBACK_AUDIBLE);
            if (m_bDeferredImminent) {
                m_bDeferredImminent = false;
                Call(CALLBACK_IMMINENT);
                m_bImminentSignalled = true;
            }
            // Nothing is left to play after this joint, so the end that was put off in the loop
            // takes effect now.
            if (m_bChildDone || m_pChild == nullptr) m_lState = SND_TOOL_STATE_DONE;
            m_bWaiting = false;
            m_lPosition = -m_lAudibleCountdown;
        }
    } else {
        m_lPosition += static_cast<int32_t>(made);
    }
    // Repeats on every pull that gets here while the warning stands, until the end of the piece
    // clears the flag; the callback must accept repeated calls.
    if (m_bImminentSignalled) Call(CALLBACK_PREPARE_NEXT);
    *framesOut = made;
    if (m_bFading) {
        m_lFadeElapsed += static_cast<int32_t>(requested);
        // Without a child the fade ends at once, whatever its length. The reset below returns the
        // transition to its pre-roll, ready for another piece.
        if (m_lFadeElapsed >= m_lFadeLength || m_pChild == nullptr) {
            Call(CALLBACK_END_OF_FADE);
            m_bFading = false;
            m_bWaiting = false;
            m_bChildDone = false;
            m_lPosition = 0;
            m_lPreRollCountdown = LatencyFrames();
            m_bPreRoll = true;
        }
    }
    // The last joint is still unheard, so the parent is told to keep pulling instead of seeing the
    // end.
    if (result == SND_TOOL_DONE && m_bWaiting) result = SND_TOOL_STARVING;
    // The end of one piece is hidden from the parent when another child is there to carry on.
    if (result == SND_TOOL_END && m_pChild != nullptr) result = SND_TOOL_DATA;
    if (result == SND_TOOL_STARVING) *framesOut = 0;
    return result;
}

// --- byte domain --------------------------------------------------------------------------
int32_t TTransitionByte::Create_TTransitionByte(TTransitionByte** out, const _SND_tdstToolFormat& format,
                                                uint32_t count) {
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TTransitionByte* tool) {
        return tool->AllocRecords(count) && tool->SetOutputFormat(format);
    });
}

void TTransitionByte::Destroy_TTransitionByte(TTransitionByte** tool) { SND_DestroyTool(tool, SND_C_ToolAlignment); }

// Frees the table only; the children named in it are not destroyed here.
TTransitionByte::~TTransitionByte() { SndVorn::VuskVornContainerInterface::Free(m_pRecords); }

bool TTransitionByte::AllocRecords(uint32_t count) {
    // Zero consumers is accepted and leaves no table; a pull then finds no record and returns an
    // error.
    if (count == 0) return true;
    m_pRecords = SndVorn::VuskVornContainerInterface::Alloc<ChildRecord>(count);
    if (m_pRecords == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) m_pRecords[i] = ChildRecord{static_cast<CTool*>(kUnsetRecord), kUnsetRecord, false};
    m_ulCapacity = count;
    m_ulCount = count;
    return true;
}

bool TTransitionByte::RemoveChild(int32_t) {
    if (m_pChild == nullptr) return false;
    m_pChild = nullptr;
    --m_ulNbChildren;
    return true;
}

// Leaves bEndOfStream as it is, so swapping in the next child from the effective callback does not
// disturb the count of consumers that have ended.
bool TTransitionByte::AssociateChildToParent(uint32_t index, CTool* child, void* parent) {
    if (index >= m_ulCount) return false;
    m_pRecords[index].pChild = child;
    m_pRecords[index].pParent = parent;
    return true;
}

void TTransitionByte::SetEffectiveTransitionCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_pfnEffective = fn;
    m_pEffectiveData = data;
}

void TTransitionByte::SetImminentEndOfStreamingCallback(SND_tdpfnTransitionCallback fn, void* data) {
    m_pfnImminent = fn;
    m_pImminentData = data;
}

bool TTransitionByte::IsFirstEndOfStreamNotificationReceived() const {
    uint32_t ended = 0;
    for (uint32_t i = 0; i < m_ulCount; ++i) ended += m_pRecords[i].bEndOfStream ? 1 : 0;
    // The caller marks its own record before asking, so a count of 1 means it is the first to end.
    return ended <= 1;
}

bool TTransitionByte::IsAllEndOfStreamNotificationReceived() const {
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (!m_pRecords[i].bEndOfStream) return false;
    }
    return true;
}

void TTransitionByte::ClearAllEndOfStreamNotifications() {
    for (uint32_t i = 0; i < m_ulCount; ++i) m_pRecords[i].bEndOfStream = false;
}

void TTransitionByte::CallImminentEndOfStreamCallback() {
    if (m_pfnImminent != nullptr) m_pfnImminent(m_pImminentData);
    // Set even without a callback, so the end of the stream does not signal the warning a second
    // time.
    m_bImminentSignalled = true;
}

void TTransitionByte::CallEndOfStreamCallback() {
    if (m_pfnEffective != nullptr) m_pfnEffective(m_pEffectiveData);
    m_bImminentSignalled = false;
}

int32_t TTransitionByte::GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode) {
    *bytesOut = 0;
    ChildRecord* record = nullptr;
    for (uint32_t i = 0; i < m_ulCount && record == nullptr; ++i) {
        if (m_pRecords[i].pParent == caller) record = &m_pRecords[i];
    }
    if (record == nullptr || record->pChild == nullptr || record->pChild == kUnsetRecord) return SND_TOOL_ERROR;
    int32_t result = record->pChild->GetDataByte(buffer, bytesOut, caller, mode);
    if (result == SND_TOOL_END_SOON) {
        CallImminentEndOfStreamCallback();
        return result;
    }
    if (result != SND_TOOL_END) return result;

    record->bEndOfStream = true;
    // With three consumers, the first to end runs the callbacks, the second only marks its record,
    // and the third completes the set and clears the flags for the next joint.
    if (IsFirstEndOfStreamNotificationReceived()) {
        if (!m_bImminentSignalled) CallImminentEndOfStreamCallback();
        CallEndOfStreamCallback();
    }
    if (IsAllEndOfStreamNotificationReceived()) ClearAllEndOfStreamNotifications();
    // Fills the rest of the buffer from the child the record names after the callbacks. If 1000 of
    // 4096 bytes came before the end, it is asked for 3096 bytes at offset 1000.
    if (*bytesOut < buffer->ulNbBytes) {
        _SND_tdstToolBufferByte rest{buffer->ulNbBytes - *bytesOut, buffer->pBytes + *bytesOut};
        uint32_t more = 0;
        result = record->pChild->GetDataByte(&rest, &more, caller, mode);
        if (result == SND_TOOL_END_SOON) CallImminentEndOfStreamCallback();
        if (result == SND_TOOL_DATA || result == SND_TOOL_END || result == SND_TOOL_END_SOON) *bytesOut += more;
        return *bytesOut < buffer->ulNbBytes ? SND_TOOL_STARVING : SND_TOOL_DATA;
    }
    return SND_TOOL_DATA;
}
