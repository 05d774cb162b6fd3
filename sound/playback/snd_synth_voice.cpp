// The synthesis voice: its path, its excitations and the start of its
// output. Called by the synthesis extension under the tool lock.
#include "sound/playback/snd_synth_voice.h"

#include <cstring>

#include "sound/playback/snd_synth_manager.h"
#include "sound/playback/snd_synth_path.h"

namespace {

// Marks a voice that has not been given a channel. It must equal the initial value of
// m_pSynthChannel in the class, or InternalIsVirtualisable would pass the marker to the manager as
// a real channel.
void* const kNoSynthChannel = reinterpret_cast<void*>(intptr_t{-2});

// A hardware-stream track plays the path's output as it is: the stream
// tool applies the parameters itself.
void SynNeutral(_SoundParam& param) {
    // Callers pass a copy, so the voice's own parameters are untouched. Fields not set here, such
    // as the occlusion and obstruction values, keep what they had.
    param.rVolume = 0;
    param.rPitch = SND_C_RealOne;
    param.ucPan = SND_C_PanCentre;
}

// The excitation's record, from the words the manager handed on.
template <class Record>
Record SynRecord(const _tdstSynthParam& synth) {
    // The words carry no mark of which record they hold: the caller must pick Record to match
    // eType. Copying the bytes avoids reading the words through a pointer of another type.
    static_assert(sizeof(Record) <= sizeof(synth.aulWords), "the record fits the words");
    Record record{};
    std::memcpy(&record, synth.aulWords, sizeof(Record));
    return record;
}

}  // namespace

ManagerSynthVoice::ManagerSynthVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority,
                                     int32_t quiet)
    : ManagerToolVoice(resource, param, priority, quiet) {
    m_lPathKind = kSynthPath;
    // The synthesis path is always pulled through a connection of its own,
    // never through several hardware voices.
    m_lConnectedPath = 1;
}

// The cast relies on m_pPath holding what CreatePath stores there, a SynthPath. A null path stays
// null, so users test m_pPath first.
SynthPath* ManagerSynthVoice::Path() const { return static_cast<SynthPath*>(m_pPath); }

bool ManagerSynthVoice::IsVoiceVirtual() const { return m_pPath == nullptr || m_lVirtualState == kVirtualAgain; }

// Answers 1 on success and 0 on failure, unlike Create_SynthPath, where 0 is success. A missing
// voice mixer fails the call for a hardware track too.
int32_t ManagerSynthVoice::CreatePath(const _SoundParam& param, const VUSKFXCHAININFO& fx) {
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    if (!IsConstructed() || mixer == nullptr) return 0;
    _SoundParam copy = param;
    _SND_tdstToolFormat format{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    if (m_Tracks[0].lSoftware != 0) {
        // A software track feeds the voice mixer, so its path must deliver the mixer's format. A
        // hardware stream takes PCM16 in the format of the resource instead.
        format = mixer->OutputFormat();
    } else {
        _tdstToolFormatPCM pcm{0, 0};
        {
            VuskDataAutoLock lock;
            const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
            if (mem == nullptr) return 0;
            pcm = SND_fn_stGetResourceOutputFormat(*mem);
        }
        format.ulSampleType = SND_TOOL_SAMPLE_PCM16;
        format.ulNbChannels = pcm.ulNbChannels;
        format.ulSampleRate = pcm.ulSampleRate;
        SynNeutral(copy);
    }
    SynthPath* path = nullptr;
    if (SynthPath::Create_SynthPath(path, &format, m_Resource, &copy, &fx) != 0) {
        SND_DeletePath(path);
        return 0;
    }
    m_pPath = path;
    return 1;
}

// Makes the path if needed, refreshes its parameters on every call, starts the excitation and, the
// first time that succeeds, starts the output. One voice can thus roll, scrape and take impacts on
// the same path.
bool ManagerSynthVoice::PlaySynth(_SoundParam& param, const VUSKFXCHAININFO& fx, const _tdstSynthParam& synth) {
    if (m_pPath == nullptr && CreatePath(param, fx) == 0) return false;
    _SoundParam copy = param;
    if (m_Tracks[0].lSoftware == 0) SynNeutral(copy);
    m_pPath->SetPublicSndParam(&copy, 0);
    m_pPath->SetUserEffectParams(fx, 0);
    m_pPath->SetOccObstParams(&copy.stOccObst);
    // Stays 1 for a dropped impact and for an unknown type, so neither is reported as a failure.
    int32_t excited = 1;
    switch (synth.eType) {
        case SYNTH_IMPACT:
            // A virtual voice is not heard: its impact would only ring on
            // unheard, so it is dropped.
            if (!IsVoiceVirtual()) excited = Path()->StartImpacting(SynRecord<SND_tdstSynthImpactParam>(synth));
            break;
        case SYNTH_ROLLING: excited = Path()->StartRolling(SynRecord<SND_tdstSynthRollingParam>(synth)); break;
        case SYNTH_SCRAPING: excited = Path()->StartScraping(SynRecord<SND_tdstSynthScrapingParam>(synth)); break;
        default: break;
    }
    // A failed excitation leaves m_lStarted at 0, so a later call can still start the output. Once
    // it is started, further excitations end here and do not connect the voice twice.
    if (excited == 0 || m_lStarted != 0) return excited != 0;
    const int32_t started = m_Tracks[0].lSoftware == 0 ? InternalPlay(&copy, fx) : ConnectToolVoice(nullptr, fx);
    m_lStarted = 1;
    return started != 0;
}

// Stops one kind of excitation and leaves the others running. If a roll is stopped while the body
// still rings, IsDone is false and the answer is true; the voice itself is stopped only when the
// whole path is done.
bool ManagerSynthVoice::StopSynth(_tdeSynthType type) {
    if (m_pPath == nullptr) return false;
    switch (type) {
        case SYNTH_IMPACT: Path()->StopImpact(); break;
        case SYNTH_ROLLING: Path()->StopRolling(); break;
        case SYNTH_SCRAPING: Path()->StopScraping(); break;
        default: break;
    }
    if (!m_pPath->IsDone()) return true;
    (void)Stop();
    return false;
}

bool ManagerSynthVoice::IsSynthImpacting() const { return m_pPath != nullptr && Path()->IsImpacting(); }
bool ManagerSynthVoice::IsSynthRolling() const { return m_pPath != nullptr && Path()->IsRolling(); }
bool ManagerSynthVoice::IsSynthScraping() const { return m_pPath != nullptr && Path()->IsScraping(); }

bool ManagerSynthVoice::SetParamSynthRolling(const SND_tdstSynthRollingParam& rolling) {
    // The new record reaches the path only while the voice plays.
    const bool playing = TestIsPlaying() != 0;
    if (playing) (void)Path()->SetParam(rolling);
    return playing;
}

bool ManagerSynthVoice::SetParamSynthScraping(const SND_tdstSynthScrapingParam& scraping) {
    const bool playing = TestIsPlaying() != 0;
    if (playing) (void)Path()->SetParam(scraping);
    return playing;
}

void ManagerSynthVoice::InternalStop(int32_t kill) {
    // A stop that is not a kill ends the impact excitation before the base class does its part.
    // Rolling and scraping are not stopped here.
    if (kill == 0 && m_pPath != nullptr) Path()->StopImpact();
    ManagerToolVoice::InternalStop(kill);
}

int32_t ManagerSynthVoice::InternalIsVirtualisable() const {
    // Both the marker and a null channel mean there is no channel to ask the manager about, and
    // such a voice is not virtualisable.
    if (m_pSynthChannel == kNoSynthChannel || m_pSynthChannel == nullptr) return 0;
    return CSynthManager::GetInstance()->IsVoiceVirtualisable(m_pSynthChannel) ? 1 : 0;
}
