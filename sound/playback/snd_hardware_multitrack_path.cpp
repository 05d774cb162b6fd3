// The hardware multitrack path: its graph, the tracks' hardware voice
// descriptions and bindings, the looping rearm and the track faders.
#include "sound/playback/snd_hardware_multitrack_path.h"

#include "sound/dsp/snd_tool_multitrack.h"
#include "sound/dsp/snd_tool_transition.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_oneshot_path.h"

namespace {

// Describes a resource to the renderer's hardware voices and builds the tools they pull from. The
// constructor copies kind, looping flag, channel and source format out of the record under the
// data lock; CreateMultitrackHardwarePath then builds the tools from those copies, and it has to
// succeed before a voice can be bound to a track. Data runs from the source through the multitrack
// tool and, when looping, the byte transition, whose two callbacks first prepare and then restart
// the source. Track faders stand outside this graph: their level is added to the request volume in
// SetPublicSndParam.
uint32_t HardwarePathTracks(const SndResourceRef& resource) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    // A resource without a record counts as zero tracks, so the later checks against the track
    // count refuse any index.
    if (mem == nullptr) return 0;
    if (mem->ulKind == SND_RESOURCE_SAMPLE) return 1;
    if (mem->ulKind == SND_RESOURCE_MULTITRACK) return mem->stMultiTrack.GetNbTracks();
    return 0;
}

}  // namespace

MultitrackHardwarePath::MultitrackHardwarePath(const SndResourceRef& resource)
    : CPath(HardwarePathTracks(resource)), m_ulNbTracks(HardwarePathTracks(resource)) {
    SetResource(resource);
    {
        VuskDataAutoLock lock;
        if (const _tdstBlockResourceMem* mem = resource.GetNativePtr()) {
            m_ulKind = mem->ulKind;
            // Reduced to 0 or 1 because GetTrackHardwareVoiceInitParam copies the value straight
            // into ulLooping.
            m_lLooping = mem->IsLoopingResource() != 0 ? 1 : 0;
            if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
                // A sample leaves m_ulChannel at kNoChannel, so SetTrackVolume reaches its fader
                // only when called with that same value.
                m_ulChannel = mem->stMultiTrack.ulChannel;
                m_stSourceFormat = SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
            } else if (mem->ulKind == SND_RESOURCE_SAMPLE) {
                m_stSourceFormat = SND_fn_stSampleSourceFormat(mem->stSample);
            }
        }
    }
    // Without its faders the path has no track to change: it keeps none.
    if (!m_Faders.Allocate(m_ulNbTracks)) m_ulNbTracks = 0;
}

// The tools go first and the resource reference last, because the source was created on that
// resource.
MultitrackHardwarePath::~MultitrackHardwarePath() {
    RemovePath();
    m_Faders.Reset();
    SetResource(SndResourceRef());
}

// On failure the tools made so far stay in their members; Create_HardwareMultitrackPath deletes
// the path, and the destructor's RemovePath destroys them.
bool MultitrackHardwarePath::CreateMultitrackHardwarePath() {
    if (CSource::Create_Source(&m_pSource, m_stSourceFormat, GetResourceRef()) != 0) return false;
    if (TMultiTrack::Create_TMultiTrack(&m_pMultiTrack, m_ulNbTracks) != 0) return false;
    if (m_pMultiTrack->AddChild(m_pSource) == -1) return false;
    // Without looping nothing has to be rearmed, so the voices pull directly from the multitrack
    // tool and m_pTransition stays null, which the binding step tests.
    if (m_lLooping == 0) {
        m_pLastTool = m_pMultiTrack;
        return true;
    }
    // The transition passes bytes: it needs no channel count or rate.
    if (TTransitionByte::Create_TTransitionByte(&m_pTransition, _SND_tdstToolFormat{SND_TOOL_SAMPLE_BYTES, 1, 0, 0},
                                                m_ulNbTracks) != 0)
        return false;
    // The callbacks get a raw pointer to this path. It stays valid because the destructor destroys
    // the transition through RemovePath before the path is gone.
    m_pTransition->SetImminentEndOfStreamingCallback(&NotifyImminentEndOfStream, this);
    m_pTransition->SetEffectiveTransitionCallback(&NotifyEndOfStream, this);
    m_pLastTool = m_pTransition;
    return true;
}

// Tears the graph down from the output back to the source, so a tool goes before the one it reads
// from. m_pLastTool only aliases one of them and is cleared first.
void MultitrackHardwarePath::RemovePath() {
    m_pLastTool = nullptr;
    TTransitionByte::Destroy_TTransitionByte(&m_pTransition);
    TMultiTrack::Destroy_TMultiTrack(&m_pMultiTrack);
    CSource::Destroy_Source(&m_pSource);
}

void MultitrackHardwarePath::GetTrackHardwareVoiceInitParam(_sHardwareVoiceInitParam& out, uint32_t track) const {
    out = _sHardwareVoiceInitParam{};
    // These fields don't depend on the record, so they are filled even when the method returns
    // early below; the remaining fields are then zero. The three pointers lead into this path and
    // its graph, so the path must outlive their use.
    out.ulStreamed = 1;
    out.ulLooping = static_cast<uint32_t>(m_lLooping);
    out.ulOne = 1;
    out.pSourceFormat = &m_stSourceFormat;
    out.pResource = &m_hResource;
    out.pLastTool = m_pLastTool;
    VuskDataAutoLock lock;
    // Declared after the lock, so the reference is released while the data lock is still held.
    const SndResourceRef resource = GetResourceRef();
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr || track >= m_ulNbTracks) return;
    if (mem->ulKind == SND_RESOURCE_MULTITRACK) {
        const _tdstMultiTrackElement& element = mem->GetTracks()[track];
        out.ulEncoding = element.ulEncoding;
        out.ulLengthSamples = element.ulLengthSamples;
        out.ulHardware0 = element.aulHardware[0];
        out.ulNbChannels = element.ulChannels;
        out.ulSampleRate = element.ulSampleRate;
        out.ulSpeaker = element.ulSpeaker;
        out.ulHardware1 = element.aulHardware[1];
    } else if (mem->ulKind == SND_RESOURCE_SAMPLE) {
        out.ulEncoding = mem->stSample.ulZip;
        // The whole sound counts, attack plus loop: 1000 first samples and 3000 loop samples give
        // 4000.
        out.ulLengthSamples = mem->stSample.ulFirstSamples + mem->stSample.ulLoopSamples;
        out.ulNbChannels = mem->stSample.ulChannels;
        out.ulSampleRate = mem->stSample.ulSampleRate;
        out.ulSpeaker = mem->stSample.ulSpeaker;
    }
}

// The voice pointer serves as the key in both tools. The transition is not linked to the
// multitrack tool when the graph is built; that happens here, track by track, so a looping path
// needs both bindings and a plain one only the first.
bool MultitrackHardwarePath::AssociateTracksToHardwareVoices(void* voice, uint32_t track) const {
    if (m_pMultiTrack == nullptr || !m_pMultiTrack->Associate(voice, track)) return false;
    return m_pTransition == nullptr || m_pTransition->AssociateChildToParent(track, m_pMultiTrack, voice);
}

// Runs shortly before the stream ends and gives the source the same format again, so that the next
// pass is prepared before NotifyEndOfStream switches to it.
void MultitrackHardwarePath::NotifyImminentEndOfStream(void* data) {
    auto* path = static_cast<MultitrackHardwarePath*>(data);
    if (path->m_lLooping != 0 && path->m_pSource != nullptr) (void)path->m_pSource->PreSetResource(path->m_stSourceFormat);
}

// Starts the next pass: the source is set back on the resource first, then the multitrack tool
// drops its end-of-stream state to read from it again.
void MultitrackHardwarePath::NotifyEndOfStream(void* data) {
    auto* path = static_cast<MultitrackHardwarePath*>(data);
    if (path->m_lLooping == 0 || path->m_pSource == nullptr || path->m_pMultiTrack == nullptr) return;
    (void)path->m_pSource->SetResource(path->m_stSourceFormat, path->GetResourceRef());
    path->m_pMultiTrack->ResetForLooping();
}

void MultitrackHardwarePath::SetPublicSndParam(_SoundParam* param, uint32_t track) {
    if (param == nullptr || track >= m_ulNbTracks) return;
    // Summed in 64 bits so that adding several low volumes can't wrap before the floor is applied.
    // Volumes are 16.16 dB: a request of -10 dB (-655360), a track at -6 dB (-393216) and a fader
    // at -3 dB (-196608) give -1245184, which is -19 dB.
    int64_t volume = param->rVolume;
    if (m_ulKind == SND_RESOURCE_MULTITRACK) {
        VuskDataAutoLock lock;
        const SndResourceRef resource = GetResourceRef();
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        volume += mem != nullptr ? mem->GetTracks()[track].lVolume : 0;
    } else if (m_ulKind != SND_RESOURCE_SAMPLE) {
        volume += SND_C_VolumeFloordB;
    }
    volume += static_cast<int64_t>(m_Faders[track].GetCurrentVolume() * 65536.0f);
    param->rVolume = volume < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : static_cast<SndReal>(volume);
}

void MultitrackHardwarePath::SetTrackVolume(SndReal volume, SndReal duration, int32_t type, int32_t track,
                                            uint32_t channel) {
    // The sign is tested before the cast, since a negative track would turn into a huge unsigned
    // index.
    if (channel != m_ulChannel || track < 0 || static_cast<uint32_t>(track) >= m_ulNbTracks) return;
    // The fader works in floats, so the 16.16 values are divided by 65536: a volume of -393216
    // becomes -6.0.
    m_Faders[static_cast<uint32_t>(track)].SetTargetVolume(static_cast<float>(volume) / 65536.0f,
                                                          static_cast<float>(duration) / 65536.0f,
                                                          static_cast<_SND_tdeFadeType>(type));
}

int32_t Create_HardwareMultitrackPath(CPath** out, const SndResourceRef& resource) {
    *out = nullptr;
    auto* path = SND_NewPath<MultitrackHardwarePath>(resource);
    if (path == nullptr) return 0;
    if (!path->CreateMultitrackHardwarePath()) {
        SND_DeletePath(path);
        return 0;
    }
    *out = path;
    return 1;
}
