// The tool voice: its tracks, its path, and the connection of the path's
// last tools to the main adder or to hardware stream tools. Under the tool
// lock; resource records under the data lock.
#include "sound/playback/snd_tool_voice.h"

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_hardware_multitrack_path.h"
#include "sound/playback/snd_looping_path.h"
#include "sound/playback/snd_multitrack3d_path.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/snd_sound_manager.h"

namespace {

constexpr uint32_t kDynamicFlag = 1u << 3;

// The word is widened to pointer size first, so a 32-bit value converts cleanly on 64-bit
// platforms.
void* AsPointer(uint32_t word) { return reinterpret_cast<void*>(uintptr_t{word}); }

}  // namespace

ManagerToolVoice::ManagerToolVoice(const SndResourceRef& resource, const _SoundParam& param, int32_t priority,
                                   int32_t quiet)
    : ManagerVoice(1, resource, priority, quiet),
      m_Mtt3dClient(AsPointer(param.aulIds[SND_C_SoundParamObjectTypeWord])) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    const bool streamTools = renderer != nullptr && renderer->IsHardwareStreamToolSupported();
    // These defaults describe a voice with one software track, and they stand when the resource
    // does not resolve.
    uint32_t tracks = 1;
    bool hardware[SND_C_MttMaxTracks] = {};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
        if (mem != nullptr) {
            if (mem->ulKind == SND_RESOURCE_SAMPLE || mem->ulKind == SND_RESOURCE_MULTITRACK ||
                mem->ulKind == SND_RESOURCE_SILENCE)
                m_lPathKind = mem->IsLoopingResource() != 0 ? kLoopingPath : kOneShotPath;
            m_lMultitrack3D = SND_fn_bIsMultitrack3DResourceDeep(*mem) ? 1 : 0;
            // This flag picks the route for the voice's whole life: set, the voice connects its
            // own path; clear, play, stop, pause and position go through the Multiple functions.
            m_lConnectedPath = SND_fn_bIsHardwareStreamToolCompatibleResource(*mem, param) ? 1 : 0;
            const _tdstBlockResourceMem* multitrack = TrackResource();
            // Only a 3-D multitrack gets one voice track per resource track. A 2-D multitrack with
            // six tracks still has one voice track, because its path mixes them down to a single
            // output.
            if (m_lMultitrack3D != 0 && multitrack != nullptr) {
                tracks = multitrack->stMultiTrack.GetNbTracks();
                // The clamp keeps t inside hardware[] here and trackFormats[] in CreatePath, both
                // of which have SND_C_MttMaxTracks entries.
                if (tracks > SND_C_MttMaxTracks) tracks = SND_C_MttMaxTracks;
                // The multitrack record has no hardware-stream word: a mono
                // 3-D track alone goes to a stream tool.
                for (uint32_t t = 0; t < tracks; ++t) {
                    const _tdstMultiTrackElement& element = multitrack->GetTracks()[t];
                    hardware[t] = streamTools && element.Is3DTrack() && element.ulChannels == 1;
                }
            } else {
                hardware[0] = streamTools && m_lConnectedPath != 0;
            }
        }
    }
    // Without its arrays the voice refuses to start (IsConstructed).
    if (!m_Tracks.Allocate(tracks) || !m_OccObst.Allocate(tracks)) {
        // Both arrays are reset together, since one may have been allocated before the other
        // failed. Loops bounded by m_Tracks.Count() then find nothing to do.
        m_Tracks.Reset();
        m_OccObst.Reset();
        return;
    }
    m_ulNbTracks = tracks;
    for (uint32_t t = 0; t < tracks; ++t) {
        m_Tracks[t].lSoftware = hardware[t] ? 0 : 1;
        // The two kinds of track have different values for not connected. IsChildConnected and
        // DisConnectChild compare against the value that matches lSoftware, so the two must not be
        // mixed.
        m_Tracks[t].lConnection = hardware[t] ? kNoStreamTool : kNoChild;
        // This count sizes the packed parameter arrays and must equal the number of tracks with
        // lSoftware 0.
        m_ulNbHwParams += hardware[t] ? 1 : 0;
    }
    if (m_lMultitrack3D != 0) {
        (void)m_Mtt3dClient.InitCallbackObject(0,
                                               Vusk::MakeTuple(AsPointer(param.aulIds[0]), AsPointer(param.aulIds[2])),
                                               (param.ulFlags & kDynamicFlag) != 0 ? 1 : 0, 0);
    }
}

// By now a derived class's own part is gone, so this runs the base version. A class that overrides
// DestroyToolPath has to call it from its own destructor, as ManagerThemeVoice does.
ManagerToolVoice::~ManagerToolVoice() { ManagerToolVoice::DestroyToolPath(); }

// Call this with the data lock held and use the result under the same lock, as it is a bare
// pointer into a resource record.
const _tdstBlockResourceMem* ManagerToolVoice::TrackResource() const {
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    if (mem != nullptr && mem->ulKind == SND_RESOURCE_THEME) {
        // A theme takes its track layout from the first entry of its first part. The count and
        // offset are tested before GetThemePart(0) because an empty theme has no entry to read,
        // and index 0 stands for no part.
        const uint32_t first = mem->stTheme.ulElementCount != 0 && mem->stTheme.ulElementOffset != SND_C_NoOffset
                                   ? mem->GetThemePart(0)[0]
                                   : 0;
        mem = first != 0
                  ? static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{first}.GetObjectInternal())
                  : nullptr;
    }
    // Anything but a multitrack gives null, including a theme whose first part is a sample.
    return mem != nullptr && mem->ulKind == SND_RESOURCE_MULTITRACK ? mem : nullptr;
}

// --- the path ---------------------------------------------------------------------------

int32_t ManagerToolVoice::CreatePath(const _SoundParam& param, const VUSKFXCHAININFO& fx) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    if (renderer == nullptr || mixer == nullptr) return 0;
    SndTrackArray<_SND_tdstToolFormat> formats;
    SndTrackArray<_SoundParam> params;
    SndTrackArray<VUSKFXCHAININFO> chains;
    if (!formats.Allocate(m_ulNbTracks) || !AllocateSoundParamArray(param, params)) return 0;
    _tdstToolFormatPCM resourceFormat{0, 0};
    _tdstToolFormatPCM trackFormats[SND_C_MttMaxTracks] = {};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
        if (mem == nullptr) return 0;
        resourceFormat = SND_fn_stGetResourceOutputFormat(*mem);
        // Track formats are copied out under the lock so that the loop below can run without it.
        if (const _tdstBlockResourceMem* multitrack = m_lMultitrack3D != 0 ? TrackResource() : nullptr) {
            for (uint32_t t = 0; t < m_ulNbTracks; ++t)
                trackFormats[t] = {multitrack->GetTracks()[t].ulChannels, multitrack->GetTracks()[t].ulSampleRate};
        }
    }
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        formats[t] = _SND_tdstToolFormat{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
        _SoundParam& set = params[t];
        if (m_Tracks[t].lSoftware != 0) {
            formats[t] = mixer->OutputFormat();
            // The mixer has no occlusion stage for a single voice, so a software track's occlusion
            // and obstruction are worked into its set here, before the path is built from it.
            SND_fn_vApplySoftwareOccObst(m_OccObst[t], set);
            continue;
        }
        // Tracks of a 3-D multitrack can differ in channels and sample rate, so each uses its own
        // format; otherwise the one format of the resource applies.
        const _tdstToolFormatPCM pcm = m_lMultitrack3D != 0 ? trackFormats[t] : resourceFormat;
        formats[t].ulSampleType = SND_TOOL_SAMPLE_PCM16;
        formats[t].ulNbChannels = pcm.ulNbChannels;
        formats[t].ulSampleRate = pcm.ulSampleRate;
        // The hardware voice applies the set itself: the path plays neutral.
        if (renderer->IsOccObstSupportedByHardware()) {
            set.stOccObst.ulNbOcclusionGroups = 0;
            set.stOccObst.fObstruction = 0.0f;
        }
        set.rVolume = 0;
        set.rPitch = SND_C_RealOne;
        set.ucPan = SND_C_PanCentre;
        set.ulFlags |= SND_C_SoundParamNoPosition;
    }
    if (!CreateVuskFXChainInfoArray(fx, chains)) return 0;
    // A hardware multitrack is built from the resource alone; the formats, sets and effect chains
    // prepared above are not passed to it.
    if (m_lHardwareMultitrack != 0) return Create_HardwareMultitrackPath(&m_pPath, m_Resource);
    switch (m_lPathKind) {
        case kOneShotPath: return CreateOneShotVoice(formats.Data(), params.Data(), chains.Data()) ? 1 : 0;
        case kLoopingPath: return CreateLoopingVoice(formats.Data(), params.Data(), chains.Data()) ? 1 : 0;
        // A theme path kind ends up here and fails, which is why the theme voice has its own
        // CreatePath overload taking two parts.
        default: return 0;
    }
}

bool ManagerToolVoice::CreateOneShotVoice(_SND_tdstToolFormat* formats, _SoundParam* params,
                                          const VUSKFXCHAININFO* fx) {
    // A silence matches neither kind below and keeps the zeroed source format.
    _SND_tdstToolSourceFormat source{};
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
        if (mem == nullptr) return false;
        if (mem->ulKind == SND_RESOURCE_SAMPLE) source = SND_fn_stSampleSourceFormat(mem->stSample);
        if (mem->ulKind == SND_RESOURCE_MULTITRACK) source = SND_fn_stMultiTrackSourceFormat(mem->stMultiTrack);
    }
    OneShotPath* path = nullptr;
    if (Create_OneShotPath(&path, source, formats, m_Resource, params, fx) != 0) {
        // A failed creation may still have stored a partly built path, so it is deleted here and
        // never reaches m_pPath.
        SND_DeletePath(path);
        return false;
    }
    m_pPath = path;
    return true;
}

bool ManagerToolVoice::CreateLoopingVoice(_SND_tdstToolFormat* formats, _SoundParam* params,
                                          const VUSKFXCHAININFO* fx) {
    if (m_lMultitrack3D != 0) {
        CMultitrack3DLoopingPath* path = nullptr;
        if (CMultitrack3DLoopingPath::Create_Multitrack3DLoopingPath(&path, formats, m_Resource, params, fx) != 0) {
            SND_DeletePath(path);
            return false;
        }
        m_pPath = path;
        return true;
    }
    // The plain looping path has a single output, so it takes one format, while the 3-D variant
    // above takes the whole array. This holds because a voice without 3-D tracks has exactly one
    // track.
    LoopingPath* path = nullptr;
    if (LoopingPath::Create_LoopingPath(&path, formats[0], m_Resource, params, fx) != 0) {
        SND_DeletePath(path);
        return false;
    }
    m_pPath = path;
    return true;
}

void ManagerToolVoice::DestroyToolPath() {
    // Disconnecting comes first: the mixer and the stream tools hold the path's last tools and
    // would otherwise pull from deleted ones. Clearing m_pPath and the connections makes a second
    // call harmless.
    if (IsChildConnected()) DisConnectChild();
    SND_DeletePath(m_pPath);
    m_pPath = nullptr;
    m_lVirtualState = kIdle;
}

// --- connection --------------------------------------------------------------------------

int32_t ManagerToolVoice::ConnectToolVoice(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (m_pPath == nullptr) return 0;
    // ConnectChild can fail after some tracks are already connected. Destroying the path undoes
    // those connections as well, so on failure the voice has to create a path again before another
    // try.
    if (!ConnectChild(params, fx)) {
        // A partly connected voice never plays.
        DestroyToolPath();
        return 0;
    }
    m_lVirtualState = kAudible;
    return 1;
}

bool ManagerToolVoice::ConnectChild(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    // Null sets are accepted only when no track is on hardware, since each hardware track takes
    // one below.
    if (m_ulNbHwParams != 0 && params == nullptr) return false;
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    if (renderer == nullptr || mixer == nullptr) return false;
    uint32_t next = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        CTool* last = m_pPath->GetLastTool(t);
        if (last == nullptr) return false;
        Track& track = m_Tracks[t];
        if (track.lSoftware != 0) {
            // The mixer's child index is kept because RemoveChild needs it later.
            track.lConnection = mixer->AddChild(last);
            if (track.lConnection == kNoChild) return false;
            continue;
        }
        // The sets are packed: next advances on hardware tracks alone. With the tracks software,
        // hardware, hardware, track 1 uses params[0] and track 2 uses params[1].
        _SoundParam& set = params[next++];
        _tdstBlockResourceMem* mem = nullptr;
        {
            VuskDataAutoLock lock;
            mem = m_Resource.GetNativePtr();
        }
        void* streamTool = renderer->GetNewHardwareStreamTool(last, mem, m_lPriority, static_cast<int32_t>(t), set, fx);
        // -1 (no free voice) fails like -2: neither is a voice to drive.
        if (SND_IndexOfHandle(streamTool) < 0) {
            track.lConnection = kNoStreamTool;
            return false;
        }
        track.lConnection = SND_IndexOfHandle(streamTool);
        // What the hardware cannot do stays in the path: user effects here, occlusion and
        // obstruction just below. The set is adjusted before SetParamHardwareStreamTool sends it
        // on.
        if (!renderer->IsUserEffectsSupportedByHardware()) m_pPath->SetUserEffectParams(fx, 0);
        if (!renderer->IsOccObstSupportedByHardware()) {
            m_pPath->SetOccObstParams(&set.stOccObst);
            SND_fn_vApplySoftwareOccObst(m_OccObst[t], set);
        }
        if (!renderer->SetParamHardwareStreamTool(streamTool, &set, fx)) {
            track.lConnection = kNoStreamTool;
            return false;
        }
    }
    return true;
}

bool ManagerToolVoice::IsChildConnected() const {
    for (uint32_t t = 0; t < m_Tracks.Count(); ++t) {
        const Track& track = m_Tracks[t];
        // One connected track is enough, so a partly connected voice is also taken down by
        // DestroyToolPath.
        if (track.lConnection != (track.lSoftware != 0 ? kNoChild : kNoStreamTool)) return true;
    }
    return false;
}

void ManagerToolVoice::DisConnectChild() {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    TAdder* mixer = SND_fn_pGetVoiceMixer();
    for (uint32_t t = 0; t < m_Tracks.Count(); ++t) {
        Track& track = m_Tracks[t];
        if (track.lSoftware != 0) {
            // Without a mixer or renderer the stored connection is still cleared, so a stale index
            // is not used later.
            if (track.lConnection != kNoChild && mixer != nullptr)
                (void)mixer->RemoveChild(static_cast<int32_t>(track.lConnection));
            track.lConnection = kNoChild;
        } else if (m_lConnectedPath != 0 && track.lConnection != kNoStreamTool) {
            void* handle = SND_HandleOfIndex(track.lConnection);
            if (renderer != nullptr) renderer->Stop(&handle);
            track.lConnection = kNoStreamTool;
        }
    }
}

// --- playing ---------------------------------------------------------------------------------

int32_t ManagerToolVoice::Play(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    if (params == nullptr || !IsConstructed()) return 0;
    const VUSKFXCHAININFO& chain = ChainFor(fx);
    // The path is built before the route is chosen, because both the direct connection and the
    // virtual player work on m_pPath.
    if (CreatePath(*params, chain) == 0) return 0;
    SndTrackArray<_SoundParam> sets;
    if (!AllocateSoundParamArray(*params, sets)) return 0;
    if (IsPureTool()) return ConnectToolVoice(nullptr, chain);
    SndTrackArray<_SoundParam> packed;
    if (!packed.Allocate(m_ulNbHwParams)) return 0;
    uint32_t next = 0;
    for (uint32_t t = 0; t < m_ulNbTracks; ++t) {
        // The sets are packed in track order, the order in which ConnectChild takes them.
        if (m_Tracks[t].lSoftware == 0) packed[next++] = sets[t];
    }
    return InternalPlay(packed.Data(), chain);
}

int32_t ManagerToolVoice::InternalPlay(_SoundParam* params, const VUSKFXCHAININFO& fx) {
    return m_lConnectedPath != 0 ? ConnectToolVoice(params, fx) : MultiplePlay();
}

void ManagerToolVoice::InternalStop(int32_t kill) {
    // The virtual player is stopped while the path still exists; only then may the path be
    // destroyed.
    if (m_lConnectedPath == 0) MultipleStop();
    // A kill destroys the path. Without it the tracks are merely disconnected, so the path keeps
    // its position and can be connected again.
    if (kill != 0) {
        DestroyToolPath();
        return;
    }
    // Virtual: the path stays where it is, unpulled, until connected again.
    if (m_lConnectedPath != 0 && IsChildConnected()) DisConnectChild();
}

int32_t ManagerToolVoice::Stop() {
    // A pure tool voice's path goes with the voice, which the manager
    // deletes right after.
    if (!IsPureTool()) InternalStop(1);
    return 1;
}

void ManagerToolVoice::Pause() const {
    if (m_pPath == nullptr) return;
    // A pure tool voice drives its path directly; the others go through InternalPause, which picks
    // the virtual player or the path. Resume mirrors this.
    if (IsPureTool())
        m_pPath->Pause();
    else
        InternalPause();
}

void ManagerToolVoice::Resume() const {
    if (m_pPath == nullptr) return;
    if (IsPureTool())
        m_pPath->Resume();
    else
        InternalResume();
}

void ManagerToolVoice::InternalPause() const {
    if (m_lConnectedPath == 0)
        MultiplePause();
    else if (m_pPath != nullptr)
        m_pPath->Pause();
}

void ManagerToolVoice::InternalResume() const {
    if (m_lConnectedPath == 0)
        MultipleResume();
    else if (m_pPath != nullptr)
        m_pPath->Resume();
}

void ManagerToolVoice::SetPos(SndReal seconds) const {
    if (m_pPath != nullptr) m_pPath->SetPos(seconds);
}

float ManagerToolVoice::GetPos() const {
    // A voice without a path reports -1, for example after TestIsPathPlaying has found it finished
    // and destroyed the path.
    if (m_pPath == nullptr) return -1.0f;
    return IsPureTool() ? m_pPath->GetPos() : InternalGetPos();
}

float ManagerToolVoice::InternalGetPos() const {
    if (m_lConnectedPath == 0) return MultipleGetPos();
    return m_pPath != nullptr ? m_pPath->GetPos() : -1.0f;
}

int32_t ManagerToolVoice::TestIsPlaying() { return IsPureTool() ? TestIsPathPlaying() : InternalTestIsPlaying(); }

int32_t ManagerToolVoice::InternalTestIsPlaying() {
    return m_lConnectedPath != 0 ? TestIsPathPlaying() : MultipleTestIsPlaying();
}

// This is more than a query: a voice found finished loses its path here. The call to
// DestroyToolPath is virtual, so a theme voice also removes its queued callbacks.
int32_t ManagerToolVoice::TestIsPathPlaying() {
    int32_t playing = 0;
    // An idle voice counts as finished even if its path still has data, because nothing is
    // connected to pull it.
    if (m_pPath != nullptr && m_lVirtualState != kIdle) {
        if (!m_pPath->IsDone()) {
            // A finished synth path ends the voice at once, without asking the renderer.
            playing = 1;
        } else if (m_lPathKind != kSynthPath) {
            // The hardware voices still play what they buffered.
            CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
            for (uint32_t t = 0; t < m_ulNbTracks && renderer != nullptr; ++t) {
                // Software tracks and unconnected hardware tracks have no stream tool to ask. One
                // tool that still sounds keeps the whole voice playing.
                if (m_Tracks[t].lSoftware != 0 || m_Tracks[t].lConnection == kNoStreamTool) continue;
                void* handle = SND_HandleOfIndex(m_Tracks[t].lConnection);
                if (renderer->TestIsPlaying(&handle)) playing = 1;
            }
        }
    }
    if (playing == 0) DestroyToolPath();
    return playing;
}

int32_t ManagerToolVoice::InternalGetHwModuleId() const {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr) return 0;
    // The lock is held across the renderer call because the record itself is passed by reference.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    if (mem == nullptr) return 0;
    return m_lConnectedPath != 0 ? renderer->GetHardwareModuleIdForHardwareStreamTool(*mem)
                                 : renderer->GetHardwareModuleId(*mem);
}

void ManagerToolVoice::SetDynamic(int32_t dynamic) {
    // The callback object is set up only for 3-D multitracks and may still be missing, so both
    // conditions are tested before use.
    if (m_lMultitrack3D != 0 && m_Mtt3dClient.Get() != nullptr) m_Mtt3dClient.SetDynamic(dynamic);
}
