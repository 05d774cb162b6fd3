// The renderer base's shared operations: the one child, the formats, the
// audio modes and the batched hardware-voice calls.
#include "sound/dsp/snd_tool_renderer.h"

#include "sound/base/snd_timer.h"

namespace {
// The enum is declared here without enumerators, so the mode has to be cast from its number.
constexpr _SND_tdeAudioMode kStereo = static_cast<_SND_tdeAudioMode>(1);
}

CAudioRenderer::CAudioRenderer() : m_eSoftwareMode(kStereo), m_eHardwareMode(kStereo) {}

int32_t CAudioRenderer::AddChild(CTool* child) {
    return SND_AttachOnlyChild(*this, m_pChild, m_ulNbChildren, child) ? GetChildID() : -1;
}

bool CAudioRenderer::RemoveChild(int32_t id) {
    // A wrong id is turned away before the lock is taken, and nothing changes.
    if (m_pChild == nullptr || GetChildID() != id) return false;
    // Pointer and count change together under the lock, so code that holds it never sees one
    // without the other.
    EnterCriticalSectionTool_();
    m_pChild = nullptr;
    --m_ulNbChildren;
    QuitCriticalSectionTool_();
    return true;
}

bool CAudioRenderer::ChangeChild(CTool* child, int32_t id) { return SND_ChangeOnlyChild(*this, m_pChild, child, id); }

bool CAudioRenderer::IsInputFormatValid(const _SND_tdstToolFormat& format) const {
    // The stored type stays SND_TOOL_SAMPLE_UNSET until SetOutputFormat succeeds, so a PCM16 or
    // float child is refused before then.
    if (format.ulSampleType != m_stOutputFormat.ulSampleType) return false;
    if (format.ulSampleType == SND_TOOL_SAMPLE_PCM16 || format.ulSampleType == SND_TOOL_SAMPLE_FLOAT) {
        return format.ulNbChannels == m_stOutputFormat.ulNbChannels &&
               format.ulSampleRate == m_stOutputFormat.ulSampleRate;
    }
    return true;
}

bool CAudioRenderer::IsOutputFormatValid(const _SND_tdstToolFormat& format) const {
    return (format.ulSampleType == SND_TOOL_SAMPLE_PCM16 || format.ulSampleType == SND_TOOL_SAMPLE_FLOAT) &&
           (format.ulNbChannels == 1 || format.ulNbChannels == 2);
}

bool CAudioRenderer::SetOutputFormat(const _SND_tdstToolFormat& format) {
    // A refused format leaves the previous format and frame size in force.
    if (!IsOutputFormatValid(format)) return false;
    m_stOutputFormat = format;
    m_ulBytesPerFrame = format.ulNbChannels * 2u;
    return true;
}

bool CAudioRenderer::IsInputFormatValidHardwareStreamTool(const _SND_tdstToolFormat& format) const {
    return format.ulSampleType == SND_TOOL_SAMPLE_PCM16 && (format.ulNbChannels == 1 || format.ulNbChannels == 2);
}

bool CAudioRenderer::SetHardwareAudioMode(_SND_tdeAudioMode mode) {
    if (!IsHardwareAudioModeSupported(mode)) return false;
    m_eHardwareMode = mode;
    return true;
}

bool CAudioRenderer::SetSoftwareAudioMode(_SND_tdeAudioMode mode) {
    // Unlike the hardware mode, the software mode is stored without asking whether it is
    // supported.
    m_eSoftwareMode = mode;
    return true;
}

// The caller gets a pointer into this object, valid only as long as the renderer lives.
void CAudioRenderer::GetHardwareModuleInfo(const _tdstHwModuleInfo** info, uint32_t* count) const {
    *info = &m_stHwModuleInfo;
    *count = 1;
}

bool CAudioRenderer::ConvertMidiBank(tdstMidiBankDisk* disk, _tdstMidiBankMem* mem, uint32_t size) const {
    (void)disk;
    (void)mem;
    (void)size;
    // The base converts nothing: the result is failure and mem stays untouched.
    return false;
}

bool CAudioRenderer::MultipleCreateHardwareVoice(int32_t count, const _sHardwareVoiceParam* params, void** voices) {
    for (int32_t i = 0; i < count; ++i) {
        if (!CreateHardwareVoice(&params[i], &voices[i])) {
            // With count 4 and a failure at i = 2, voices 1 and 0 are stopped; entries 2 and 3 are
            // not passed to Stop.
            for (int32_t j = i - 1; j >= 0; --j) Stop(&voices[j]);
            return false;
        }
    }
    return true;
}

bool CAudioRenderer::MultiplePlay(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) {
    for (int32_t i = 0; i < count; ++i) {
        if (!Play(&voices[i], &params[i])) {
            // The whole batch is stopped, not just the started part: if voice 1 of 4 fails,
            // handles 3 to 0 go to Stop, including 2 and 3, which were never played.
            MultipleStop(count, voices);
            return false;
        }
    }
    return true;
}

void CAudioRenderer::MultipleStop(int32_t count, void** voices) {
    for (int32_t i = count - 1; i >= 0; --i) {
        if (voices[i] != nullptr) Stop(&voices[i]);
    }
}

bool CAudioRenderer::MultipleSetParam(int32_t count, void** voices, const _sHardwareVoiceAudioParam* params) {
    for (int32_t i = count - 1; i >= 0; --i) {
        // There is no rollback: with count 4 and a failure at 1, voices 3 and 2 keep the new
        // parameters and voice 0 is not reached.
        if (!SetParam(&voices[i], &params[i])) return false;
    }
    return true;
}

void CAudioRenderer::MultiplePause(int32_t count, void** voices) const {
    // Handles are passed on unchecked, null ones included, unlike in MultipleStop.
    for (int32_t i = count - 1; i >= 0; --i) Pause(voices[i]);
}

void CAudioRenderer::MultipleResume(int32_t count, void** voices) {
    for (int32_t i = count - 1; i >= 0; --i) Resume(voices[i]);
}
