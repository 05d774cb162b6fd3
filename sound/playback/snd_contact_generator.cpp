// The contact generator: a sound texture looped at the contact's speed and
// loudness. Under the tool lock; the texture's resource under the data lock.
#include "sound/playback/snd_contact_generator.h"

#include <cmath>

#include "sound/base/snd_project.h"
#include "sound/dsp/snd_effect.h"
#include "sound/dsp/snd_tool_excitation.h"
#include "foundation/float_convert.h"

namespace {

// Turns a contact's intensity into the pitch and volume of a looping path that plays a sound
// texture's sample. Creation builds the loop at the volume floor; StartContact then sets it going,
// and SetParam recomputes both values at each update and swaps the loop when the texture id
// changes. GetDataSample hands the pull to the loop's last tool, or answers silence while the
// contact is stopped or at the floor. A loop that cannot be built stops the contact. This constant
// is the lowest read rate sent to the loop; a contact at or below it is silent.
constexpr float kMinimumRate = 0.009f;

// Toward zero, held inside the 32-bit range (a NaN gives the floor).
int32_t ContactWord(float value, int32_t floor) {
    // Only a NaN differs from itself.
    if (!(value == value)) return floor;
    return Vorn::SaturatingCast<int32_t>(value);
}

}  // namespace

_SoundParam SND_fn_stGenerate2DSoundParam(SndReal volume, SndReal pitch) {
    // Value-initialised, so every field not set below is zero.
    _SoundParam param{};
    param.rVolume = volume;
    param.rPitch = pitch;
    param.ucPan = 64;
    param.ulFlags = 1;
    return param;
}

SndResourceRef TContactGenerator::GetTextureSample(uint32_t soundTextureId) {
    VuskProjectSettings* settings = TheProjectSettings();
    const SND_tdstSoundTexture* texture = settings != nullptr ? settings->GetSoundTexture(soundTextureId) : nullptr;
    if (texture == nullptr) return SndResourceRef();
    // Held until the reference is built, so the resource cannot change between the check of its
    // kind and the return.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = texture->hResource.GetNativePtr();
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_SAMPLE) return SndResourceRef();
    return SndResourceRef(texture->hResource.GetInfoHandle());
}

float TContactGenerator::GetTextureReadRate(uint32_t soundTextureId) {
    VuskProjectSettings* settings = TheProjectSettings();
    const SND_tdstSoundTexture* texture = settings != nullptr ? settings->GetSoundTexture(soundTextureId) : nullptr;
    return texture != nullptr ? texture->stRecord.fReadRate : 0.0f;
}

int32_t TContactGenerator::Create_TContactGenerator(TContactGenerator** out, const _SND_tdstToolFormat& format,
                                                    uint32_t soundTextureId) {
    if (out == nullptr) return SND_C_ToolCreateFailed;
    *out = nullptr;
    const SndResourceRef resource = GetTextureSample(soundTextureId);
    const float rate = GetTextureReadRate(soundTextureId);
    // A zero rate must be refused here because its inverse is taken below.
    if (!resource || rate == 0.0f) return SND_C_ToolCreateFailed;
    return SND_CreateTool(out, SND_C_ToolAlignment, [&](TContactGenerator* t) {
        t->m_ulTexture = soundTextureId;
        t->m_fInverseReadRate = 1.0f / rate;
        // The format comes first: CreateLoopingPath hands m_stOutputFormat to the new path.
        if (!t->SetOutputFormat(format)) return false;
        _SoundParam param = SND_fn_stGenerate2DSoundParam(SND_C_VolumeFloordB, SND_C_RealOne);
        return t->CreateLoopingPath(resource, &param);
    });
}
void TContactGenerator::Destroy_TContactGenerator(TContactGenerator** tool) {
    SND_DestroyTool(tool, SND_C_ToolAlignment);
}

// The loop tool belongs to the path, so both pointers are cleared together; GetDataSample tests
// the tool before pulling.
void TContactGenerator::DestroyLoopingPath() {
    SND_DeletePath(m_pLoopingPath);
    m_pLoopingPath = nullptr;
    m_pLoopTool = nullptr;
}

bool TContactGenerator::CreateLoopingPath(const SndResourceRef& resource, _SoundParam* param) {
    bool resolves = false;
    {
        VuskDataAutoLock lock;
        // Checked before the old loop is destroyed, so a resource that does not resolve leaves the
        // old path in place, though stopped.
        resolves = resource.GetNativePtr() != nullptr;
    }
    const VUSKFXCHAININFO none;
    LoopingPath* path = nullptr;
    if (resolves) {
        DestroyLoopingPath();
        if (LoopingPath::Create_LoopingPath(&path, m_stOutputFormat, resource, param, &none) == 0) {
            m_pLoopingPath = path;
            m_pLoopTool = path->GetLastTool(0);
            return true;
        }
    }
    // Reached by both failures. It also forgets the texture id, so the next SetParam tries to
    // build a loop again.
    StopContact();
    return false;
}

void TContactGenerator::StartContact(float gainDb, const SND_tdstSynthContactParam& contact) {
    m_ulPosition = 0;
    // Set before SetParam, which may stop the contact when the texture fails; the other order
    // would leave a failed contact marked as playing.
    m_bPlaying = true;
    SetParam(gainDb, contact);
}

void TContactGenerator::SetParam(float gainDb, const SND_tdstSynthContactParam& contact) {
    const bool newTexture = contact.ulSoundTexture != m_ulTexture;
    if (newTexture) m_fInverseReadRate = 1.0f / GetTextureReadRate(contact.ulSoundTexture);
    // The texture is read at a speed proportional to the intensity, with up
    // to 5 per cent of random deviation at each update.
    const float rate = m_fInverseReadRate * contact.fIntensity * (0.95f + 0.05f * (2.0f * CFastRandSnd::Draw() - 1.0f));
    // 16.16 fixed point: a rate of 0.5 gives 32768, and the minimum of 0.009 gives 589. The
    // comparison is false for a NaN, which therefore takes the minimum too.
    const SndReal pitch = ContactWord(65536.0f * (rate > kMinimumRate ? rate : kMinimumRate), SND_C_RealOne);
    // Fifth-root curve in decibels: intensity 1 gives 0 dB, 1/32 gives -48 dB and 0 gives -96 dB.
    const float loudness = -96.0f * (1.0f - std::pow(contact.fIntensity, 0.2f));
    // Added in 64 bits because two saturated words can overflow 32. A gain of -6 dB with a
    // loudness of -48 dB gives -54 * 65536 = -3538944.
    const int64_t sum = int64_t{ContactWord(gainDb * 65536.0f, SND_C_VolumeFloordB)} +
                        ContactWord(loudness * 65536.0f, SND_C_VolumeFloordB);
    SndReal volume = sum > INT32_MAX ? INT32_MAX : static_cast<SndReal>(sum);
    // Tests the wide sum, so whatever the narrowing above made of a sum below the range is
    // replaced by the floor.
    if (rate <= kMinimumRate || sum < SND_C_VolumeFloordB) volume = SND_C_VolumeFloordB;
    m_bSilent = volume == SND_C_VolumeFloordB;
    _SoundParam param = SND_fn_stGenerate2DSoundParam(volume, pitch);
    if (newTexture) {
        // On failure the contact has already been stopped, so nothing is left to set. The new id
        // is stored only after success.
        if (!CreateLoopingPath(GetTextureSample(contact.ulSoundTexture), &param)) return;
        m_ulTexture = contact.ulSoundTexture;
    }
    if (m_pLoopingPath != nullptr) m_pLoopingPath->SetPublicSndParam(&param, 0);
}

// Keeps the looping path but drops the texture id, so a later start builds a new loop even for the
// same texture.
void TContactGenerator::StopContact() {
    m_ulTexture = kNoTexture;
    m_ulPosition = 0;
    m_bPlaying = false;
}

// The looping path has a pause state of its own, so it must be paused along with the tool.
void TContactGenerator::Pause() {
    CTool::Pause();
    if (m_pLoopingPath != nullptr) m_pLoopingPath->Pause();
}

void TContactGenerator::Resume() {
    CTool::Resume();
    if (m_pLoopingPath != nullptr) m_pLoopingPath->Resume();
}

int32_t TContactGenerator::GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void*) {
    *framesOut = 0;
    int32_t result = SND_TOOL_DATA;
    if (!SND_ToolIsRunning(m_lState, &result)) return result;
    if (!m_bPlaying || m_bSilent || m_pLoopTool == nullptr) {
        *framesOut = buffer->ulNbFrames;
        return SND_TOOL_SILENCE;
    }
    (void)m_pLoopTool->GetDataSample(buffer, framesOut, this);
    return SND_TOOL_DATA;
}
