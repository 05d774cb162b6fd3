// The synthesis path: building its graph, the three excitations and the
// path operations. Under the tool lock; the resource record under the data
// lock.
#include "sound/playback/snd_synth_path.h"

#include "sound/base/snd_project.h"
#include "sound/base/snd_real.h"
#include "sound/playback/snd_branch_path.h"
#include "sound/playback/snd_sound_manager.h"
#include "foundation/float_convert.h"

namespace {

// Contact times up to this many seconds count as instant. StartImpacting then hands on a rate of 0
// instead of a reciprocal, so a contact time of 0 never leads to a division by zero.
constexpr float kInstantContact = 0.0001f;

// The tools are of different classes, so each pointer is cast to CTool* to fit one list; the
// operation then runs in argument order. Null entries are normal, since an excitation tool exists
// only after its first start.
template <class... Tools>
void ForEachPresent(void (CTool::*operation)(), Tools*... tools) {
    for (CTool* tool : {static_cast<CTool*>(tools)...}) {
        if (tool != nullptr) (tool->*operation)();
    }
}

}  // namespace

// Gives a complete path or none: out is written only on success, and each failure after the
// allocation deletes the path. The kind is tested first because CreatePath reads stSynth without
// testing it again.
int32_t SynthPath::Create_SynthPath(SynthPath*& out, const _SND_tdstToolFormat* format, const SndResourceRef& resource,
                                    _SoundParam* param, const VUSKFXCHAININFO* fx) {
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_SYNTHESIS) return -1;
    }
    SynthPath* path = SND_NewPath<SynthPath>();
    if (path == nullptr) return -1;
    // The output format has to be in place before CreatePath, which builds the fader, volume/pan
    // and pitch tools from it.
    if (format == nullptr || !path->SetOutputFormat(*format)) {
        SND_DeletePath(path);
        return -1;
    }
    // From here on Synth() finds the record through this reference, at each later start and
    // parameter change.
    path->SetResource(resource);
    if (!path->CreatePath(resource)) {
        SND_DeletePath(path);
        return -1;
    }
    // Parameters come after CreatePath because they are applied to tools it makes. A null param is
    // accepted by SetPublicSndParam, but stOccObst is reached through the pointer and needs its
    // own test.
    path->SetPublicSndParam(param, 0);
    if (fx != nullptr) path->SetUserEffectParams(*fx, 0);
    if (param != nullptr) path->SetOccObstParams(&param->stOccObst);
    out = path;
    return 0;
}

// Null when the resource does not resolve or is of another kind, so each caller tests the result
// before using it.
const SND_tdstSynthMem* SynthPath::Synth() const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = GetResourceRef().GetNativePtr();
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SYNTHESIS ? &mem->stSynth : nullptr;
}

// Makes the five fixed tools, then joins them from the root down. The && chains stop at the first
// failure, so no null tool is joined, and DestroyPath then releases what was made.
bool SynthPath::CreatePath(const SndResourceRef& resource) {
    {
        VuskDataAutoLock lock;
        const SND_tdstSynthMem& s = resource.GetNativePtr()->stSynth;
        // These values are copied once and stay fixed for the life of the path. The child ids
        // depend on the filter flag: if it changed between StartRolling and SetParam, the wrong id
        // would be used.
        m_stSynthFormat = _SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, s.stFormat.ulNbChannels, s.stFormat.ulSampleRate};
        m_ulImpactNoise = s.ulImpactNoise;
        m_ulRollingFilter = s.ulRollingFilter;
    }
    // The pitch shifter takes the output rate but keeps the synthesis channel count. With a mono
    // 22050 Hz record and a stereo 48000 Hz output it is made as mono 48000 Hz, fed by a mono
    // 22050 Hz mixer; going to two channels is left to the volume/pan tool above it.
    _SND_tdstToolFormat pitchFormat = m_stOutputFormat;
    pitchFormat.ulNbChannels = m_stSynthFormat.ulNbChannels;
    const bool made = TFader::Create_TFader(&m_pFader, m_stOutputFormat) == 0 &&
                      TVolPan::Create_TVolPan(&m_pVolPan, m_stOutputFormat) == 0 &&
                      TPitchShifter::Create_TPitchShifter(&m_pPitch, pitchFormat) == 0 &&
                      TAdder::Create_TAdder(&m_pMixer, m_stSynthFormat) == 0 &&
                      TMultiModalResonator::Create_TMultiModalResonator(&m_pResonator, m_stSynthFormat) == 0;
    const bool joined = made && m_pFader->AddChild(m_pVolPan) != -1 && m_pVolPan->AddChild(m_pPitch) != -1 &&
                        m_pPitch->AddChild(m_pMixer) != -1 && m_pMixer->AddChild(m_pResonator) != -1;
    if (!joined) DestroyPath();
    return joined;
}

// Releases the sources before the tools they feed, up to the root. The destructor runs it again
// after a failed CreatePath, so every Destroy call has to cope with a pointer that is null or
// already dealt with.
void SynthPath::DestroyPath() {
    TTicGenerator::Destroy_TTicGenerator(&m_pTic);
    TImpactNoiseGenerator::Destroy_TImpactNoiseGenerator(&m_pImpactNoise);
    TContactGenerator::Destroy_TContactGenerator(&m_pRolling);
    TContactGenerator::Destroy_TContactGenerator(&m_pScraping);
    TBW2LowPassFilter::Destroy_TBW2LowPassFilter(&m_pLowPass);
    TMultiModalResonator::Destroy_TMultiModalResonator(&m_pResonator);
    TAdder::Destroy_TAdder(&m_pMixer);
    TPitchShifter::Destroy_TPitchShifter(&m_pPitch);
    TVolPan::Destroy_TVolPan(&m_pVolPan);
    TFader::Destroy_TFader(&m_pFader);
}

// An unknown texture or absent project settings give 0, which leaves the record's own contact time
// as the whole duration in StartImpacting.
float SynthPath::GetContactDurationFromSoundTextureId(uint32_t soundTextureId) {
    VuskProjectSettings* settings = TheProjectSettings();
    const SND_tdstSoundTexture* texture = settings != nullptr ? settings->GetSoundTexture(soundTextureId) : nullptr;
    return texture != nullptr ? texture->stRecord.fContactDuration : 0.0f;
}

// Interpolates linearly between the two cut-offs: low 200, high 2200 and intensity 0.25 give 200 +
// 0.25 * 2000 = 700 Hz. At an output rate of 48000 a result above 24000 becomes 24000.
float SynthPath::GetCutOffFreq(float intensity) const {
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr) return 0.0f;
    const float f = static_cast<float>(s->ulCutOffLow) + intensity * static_cast<float>(s->ulCutOffHigh - s->ulCutOffLow);
    const float half = static_cast<float>(m_stOutputFormat.ulSampleRate) / 2.0f;
    return f > half ? half : f;
}

// --- impacts ------------------------------------------------------------------------

int32_t SynthPath::StartImpacting(const SND_tdstSynthImpactParam& impact) {
    // Tools are made, joined, given their parameters and only then started. Each step tests a
    // pointer or an id first, so a start after a failed one picks up where that one ended.
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr) return 0;
    const float d = GetContactDurationFromSoundTextureId(impact.ulSoundTexture);
    const float t = s->fImpactContactTime;
    // A contact time of 0.004 with a texture duration of 0.006 gives 1 / 0.01 = 100. An instant
    // contact gives 0 whatever the texture adds.
    const float rate = t <= kInstantContact ? 0.0f : 1.0f / (t + d);
    const bool noise = m_ulImpactNoise != 0;
    if (m_pTic == nullptr && TTicGenerator::Create_TTicGenerator(&m_pTic, m_stSynthFormat) != 0) return 0;
    if (noise && m_pImpactNoise == nullptr &&
        TImpactNoiseGenerator::Create_TImpactNoiseGenerator(&m_pImpactNoise, m_stSynthFormat) != 0) {
        return 0;
    }
    // The id also serves as the joined flag: -1 means not yet a child, so repeated impacts reuse
    // the one connection.
    if (m_lTicInResonator == -1 && (m_lTicInResonator = m_pResonator->AddChild(m_pTic, &s->stHarmonics)) == -1) return 0;
    // The noise joins the mixer, not the resonator, so it sounds beside the body's modes without
    // exciting them.
    if (noise && m_lNoiseInMixer == -1 && (m_lNoiseInMixer = m_pMixer->AddChild(m_pImpactNoise)) == -1) return 0;
    m_pResonator->SetParam(m_lTicInResonator, s->fResonatorGain, &s->stHarmonics);
    const float strength = impact.fStrength;
    // The tic grows with the square of the strength: 0.5 gives 0.25.
    m_pTic->StartTic(strength * strength, rate);
    if (noise) {
        // A gain that is no number is the floor: the noise is not heard.
        const float gainDb = s->fImpactNoiseGain;
        // Gains are converted in 16.16 fixed point: -6 dB goes in as -393216, and a linear result
        // of 32768 comes out as g = 0.5. The saturating cast keeps extreme gains within the range
        // of SndReal.
        const SndReal linear = SND_fn_rConvertdB2LinearFractionnal(
            gainDb == gainDb ? Vorn::SaturatingCast<SndReal>(gainDb * 65536.0f) : SND_C_VolumeFloordB);
        const float g = static_cast<float>(linear) / 65536.0f;
        // The noise level follows the cube of the strength, so it fades faster than the tic for
        // soft impacts: strength 0.5 gives 0.125 * g.
        m_pImpactNoise->StartImpact(strength * (g * strength * strength), s->fImpactNoiseDecay, rate,
                                    s->fImpactNoiseFilterGain, &s->stCoefficients);
    }
    return 1;
}

void SynthPath::StopImpact() {
    if (m_pTic != nullptr) m_pTic->StopTic();
    if (m_pImpactNoise != nullptr) m_pImpactNoise->StopImpact();
}

// Tells about the excitation only: it can be false while the resonator still rings.
bool SynthPath::IsImpacting() const {
    return (m_pTic != nullptr && !m_pTic->IsDone()) || (m_pImpactNoise != nullptr && !m_pImpactNoise->IsDone());
}

// --- rolling and scraping -----------------------------------------------------------

int32_t SynthPath::StartRolling(const SND_tdstSynthRollingParam& rolling) {
    // Rolling reaches the resonator by one of two routes, directly or through the low-pass, as
    // m_ulRollingFilter says.
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr) return 0;
    const bool filter = m_ulRollingFilter != 0;
    if (m_pRolling == nullptr &&
        TContactGenerator::Create_TContactGenerator(&m_pRolling, m_stSynthFormat, rolling.stContact.ulSoundTexture) != 0) {
        return 0;
    }
    if (filter && m_pLowPass == nullptr &&
        TBW2LowPassFilter::Create_TBW2LowPassFilter(&m_pLowPass, m_stSynthFormat) != 0) {
        return 0;
    }
    if (filter) {
        if (m_lFilterInResonator == -1 &&
            (m_lFilterInResonator = m_pResonator->AddChild(m_pLowPass, &s->stHarmonics)) == -1) {
            return 0;
        }
        if (m_lRollingInFilter == -1 && (m_lRollingInFilter = m_pLowPass->AddChild(m_pRolling)) == -1) return 0;
    } else if (m_lRollingInResonator == -1 &&
               (m_lRollingInResonator = m_pResonator->AddChild(m_pRolling, &s->stHarmonics)) == -1) {
        return 0;
    }
    m_pRolling->StartContact(s->fRollingGain, rolling.stContact);
    // StartContact reaches only the generator; this call sets the resonator gain and the filter
    // cut-off for the new contact.
    return SetParam(rolling);
}

// The answer is 1 even when there is nothing to change, so StartRolling can return it as its own
// success.
int32_t SynthPath::SetParam(const SND_tdstSynthRollingParam& rolling) {
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr || m_pRolling == nullptr) return 1;
    const bool filter = m_ulRollingFilter != 0;
    // With the filter in use, the resonator's child is the low-pass and m_lRollingInResonator
    // stays -1, so the gain must go to the filter's id.
    m_pResonator->SetParam(filter ? m_lFilterInResonator : m_lRollingInResonator, s->fResonatorGain, &s->stHarmonics);
    if (filter && m_pLowPass != nullptr) m_pLowPass->SetParam(GetCutOffFreq(rolling.stContact.fIntensity));
    m_pRolling->SetParam(s->fRollingGain, rolling.stContact);
    return 1;
}

int32_t SynthPath::StartScraping(const SND_tdstSynthScrapingParam& scraping) {
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr) return 0;
    if (m_pScraping == nullptr && TContactGenerator::Create_TContactGenerator(&m_pScraping, m_stSynthFormat,
                                                                              scraping.stContact.ulSoundTexture) != 0) {
        return 0;
    }
    // Scraping has no filter route; its generator is always a direct child of the resonator.
    if (m_lScrapingInResonator == -1 &&
        (m_lScrapingInResonator = m_pResonator->AddChild(m_pScraping, &s->stHarmonics)) == -1) {
        return 0;
    }
    m_pScraping->StartContact(s->fScrapingGain, scraping.stContact);
    return SetParam(scraping);
}

int32_t SynthPath::SetParam(const SND_tdstSynthScrapingParam& scraping) {
    const SND_tdstSynthMem* s = Synth();
    if (s == nullptr || m_pScraping == nullptr) return 1;
    m_pResonator->SetParam(m_lScrapingInResonator, s->fResonatorGain, &s->stHarmonics);
    m_pScraping->SetParam(s->fScrapingGain, scraping.stContact);
    return 1;
}

void SynthPath::StopRolling() {
    if (m_pRolling != nullptr) m_pRolling->StopContact();
}
void SynthPath::StopScraping() {
    if (m_pScraping != nullptr) m_pScraping->StopContact();
}
bool SynthPath::IsRolling() const { return m_pRolling != nullptr && !m_pRolling->IsDone(); }
bool SynthPath::IsScraping() const { return m_pScraping != nullptr && !m_pScraping->IsDone(); }

// An excitation never started counts as ended, but a missing resonator does not count as silent. A
// finished fader ends the path even while an excitation still runs.
bool SynthPath::IsDone() const {
    const auto ended = [](const CTool* tool) { return tool == nullptr || tool->IsDone(); };
    if (m_pResonator != nullptr && m_pResonator->IsDone() && ended(m_pTic) && ended(m_pImpactNoise) &&
        ended(m_pRolling) && ended(m_pScraping)) {
        return true;
    }
    return m_pFader != nullptr && m_pFader->IsDone();
}

// --- the path operations ------------------------------------------------------------

void SynthPath::Pause() const {
    ForEachPresent(&CTool::Pause, m_pRolling, m_pScraping, m_pTic, m_pImpactNoise, m_pLowPass, m_pResonator, m_pMixer,
                   m_pPitch, m_pVolPan, m_pFader);
}

void SynthPath::Resume() const {
    ForEachPresent(&CTool::Resume, m_pRolling, m_pScraping, m_pTic, m_pImpactNoise, m_pLowPass, m_pResonator,
                   m_pMixer, m_pPitch, m_pVolPan, m_pFader);
}

// The callback and its argument are ignored, so a caller is not told here when the fade ends.
void SynthPath::StartFade(SndReal duration, int32_t type, SndReal target, void (*)(void*), void*) {
    if (m_pFader != nullptr) m_pFader->StartFade(duration, type, target);
}

void SynthPath::InitFadeVolume(SndReal dB) {
    if (m_pFader != nullptr) m_pFader->InitFadeVolume(dB);
}

void SynthPath::GetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info == nullptr) return;
    if (m_pFader != nullptr) {
        m_pFader->GetFadeInfos(*info);
    } else {
        // Without a fader the caller still gets defined values, all zero.
        static_cast<SND_tdstFadeInfoWords&>(*info) = SND_tdstFadeInfoWords{};
    }
}

void SynthPath::SetFadeInfos(SND_tdstFadeInfo_* info) {
    if (info != nullptr && m_pFader != nullptr) m_pFader->SetFadeInfos(*info);
}

void SynthPath::GetFinalVolume(SndReal& left, SndReal& right, uint32_t) const {
    if (m_pVolPan == nullptr) {
        // With no volume/pan tool both sides report unity gain.
        left = right = SND_C_RealOne;
        return;
    }
    m_pVolPan->GetEffectiveVolPan(left, right);
}

void SynthPath::SetPublicSndParam(_SoundParam* param, uint32_t) {
    if (param == nullptr) return;
    _PrivateSoundParam priv{};
    {
        // The conversion reads the resource record, so the data lock covers it alone and is
        // released before the tools are changed.
        VuskDataAutoLock lock;
        SND_fn_vBestConvertionForSndParToPrivSndPar(param, &priv, SND_fn_eGetToolPositionFormat(),
                                                    GetResourceRef().GetNativePtr(), -1);
    }
    SetPrivateSndParam(&priv);
}

void SynthPath::SetPrivateSndParam(const _PrivateSoundParam* param) {
    if (param != nullptr) {
        // The channel count is that of the output, the format the volume/pan tool was made with.
        SND_fn_vApplyPrivateParam(*param, m_stOutputFormat.ulNbChannels, m_lSurroundAngle, m_pVolPan, m_pPitch);
    }
}
