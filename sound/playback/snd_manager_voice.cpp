// The manager voices' common part: creation by resource kind, the list of
// live voices, the atomic-object test, the resource queries the kinds share
// and the speaker placement. Under the tool lock; records under the data lock.
#include "sound/playback/snd_manager_voice.h"

#include <algorithm>

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_hardware_voice.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_synth_voice.h"
#include "sound/playback/snd_theme.h"
#include "sound/playback/snd_theme_voice.h"
#include "sound/playback/snd_tool_voice.h"

namespace {

// The list is doubly linked through m_pNext and m_pPrev, oldest voice first. Head and tail are
// both null exactly when the count is zero. Only CreateManagerVoice and DeleteManagerVoice change
// these three, and neither takes a lock for them: the caller's tool lock is what keeps them
// consistent.
ManagerVoice* g_voiceHead = nullptr;
ManagerVoice* g_voiceTail = nullptr;
uint32_t g_voiceCount = 0;

// One shared object with static lifetime, so ChainFor can hand out a reference to it that stays
// valid after the call.
const VUSKFXCHAININFO& EmptyChain() {
    static const VUSKFXCHAININFO empty;
    return empty;
}

// Reference 0 stands for no object and gives null without a lookup. The caller holds the data lock
// for as long as it uses the record.
const _tdstBlockResourceMem* Resolve(uint32_t reference) {
    return reference != 0 ? static_cast<const _tdstBlockResourceMem*>(
                                Vusk::Private::ObjectIndexView{reference}.GetObjectInternal())
                          : nullptr;
}

// Word 0 of a part entry is the reference to the part's resource. The index is not checked here:
// callers bound it by ThemeParts, or by the tests in FirstPart.
const _tdstBlockResourceMem* ThemePart(const _tdstBlockResourceMem& theme, uint32_t i) {
    return Resolve(theme.GetThemePart(i)[0]);
}

const _tdstBlockResourceMem* FirstPart(const _tdstBlockResourceMem& theme) {
    return theme.stTheme.ulElementCount != 0 && theme.stTheme.ulElementOffset != SND_C_NoOffset ? ThemePart(theme, 0)
                                                                                                : nullptr;
}

// A theme without an element table counts as having no parts, whatever its element count says, so
// the loops below never read an entry through a missing offset.
uint32_t ThemeParts(const _tdstBlockResourceMem& theme) {
    return theme.stTheme.ulElementOffset != SND_C_NoOffset ? theme.stTheme.ulElementCount : 0;
}

// Themes nest; a cycle in bad data must not recurse for ever.
constexpr uint32_t kMaxDepth = 8;

// A theme answers true as soon as one part, at any nesting level looked into, does. The outermost
// resource is depth 0, so themes at depths 0 to 7 are opened and one at depth 8 answers false.
bool UsesUserEffects(const _tdstBlockResourceMem& r, uint32_t depth) {
    switch (r.ulKind) {
        // A sample's record carries no user-effects word: its chain never applies.
        case SND_RESOURCE_SAMPLE: return false;
        case SND_RESOURCE_MULTITRACK: return r.stMultiTrack.ulUserEffects != 0;
        case SND_RESOURCE_THEME: {
            if (depth >= kMaxDepth) return false;
            for (uint32_t i = 0; i < ThemeParts(r); ++i) {
                const _tdstBlockResourceMem* part = ThemePart(r, i);
                if (part != nullptr && UsesUserEffects(*part, depth + 1)) return true;
            }
            // The outro hangs from its own handle and not from the part table, so the loop above
            // has not seen it. The handle is tested before it is resolved.
            const _tdstBlockResourceMem* outro = r.stTheme.hExtra ? r.stTheme.hExtra.GetNativePtr() : nullptr;
            return outro != nullptr && UsesUserEffects(*outro, depth + 1);
        }
        default: return false;
    }
}

// Channels and rate are maximised separately, so the result may be a format no single track has:
// tracks of 1 channel at 48000 and 2 channels at 32000 give 2 channels at 48000.
_tdstToolFormatPCM OutputFormat(const _tdstBlockResourceMem& r, uint32_t depth) {
    _tdstToolFormatPCM f{0, 0};
    switch (r.ulKind) {
        case SND_RESOURCE_SAMPLE: return {r.stSample.ulChannels, r.stSample.ulSampleRate};
        case SND_RESOURCE_MULTITRACK:
            for (uint32_t t = 0; t < r.stMultiTrack.GetNbTracks(); ++t) {
                f.ulNbChannels = std::max(f.ulNbChannels, r.GetTracks()[t].ulChannels);
                f.ulSampleRate = std::max(f.ulSampleRate, r.GetTracks()[t].ulSampleRate);
            }
            return f;
        case SND_RESOURCE_THEME:
            // At the depth limit the answer is (0, 0), which leaves the caller's maxima as they
            // were.
            if (depth >= kMaxDepth) return f;
            for (uint32_t i = 0; i < ThemeParts(r); ++i) {
                const _tdstBlockResourceMem* part = ThemePart(r, i);
                if (part == nullptr) continue;
                const _tdstToolFormatPCM p = OutputFormat(*part, depth + 1);
                f.ulNbChannels = std::max(f.ulNbChannels, p.ulNbChannels);
                f.ulSampleRate = std::max(f.ulSampleRate, p.ulSampleRate);
            }
            return f;
        default: return f;
    }
}

// Only the first part of each nested theme is followed, so a 3-D multitrack further along a theme
// does not count.
bool Multitrack3D(const _tdstBlockResourceMem& r, uint32_t depth) {
    if (r.ulKind == SND_RESOURCE_MULTITRACK) return SND_fn_bIsMultitrack3DResource(r);
    if (r.ulKind != SND_RESOURCE_THEME || depth >= kMaxDepth) return false;
    const _tdstBlockResourceMem* first = FirstPart(r);
    return first != nullptr && Multitrack3D(*first, depth + 1);
}

// The kinds combine differently: one suitable track is enough for a multitrack, while a theme
// needs every part to qualify. The request's parameters matter only where a sample is reached.
bool StreamCompatible(const _tdstBlockResourceMem& r, const _SoundParam& param, uint32_t depth) {
    // The flag is a negative one: a request that leaves it clear has a position in the world.
    const bool positional = (param.ulFlags & SND_C_SoundParamNoPosition) == 0;
    switch (r.ulKind) {
        // The record has no hardware-stream word of its own: a speaker
        // assignment, or a mono sound placed in the world, decides.
        case SND_RESOURCE_SAMPLE:
            // A stereo sample without a speaker assignment therefore answers false even when
            // positional, and a mono one answers false once the request carries the no-position
            // flag.
            return r.stSample.ulSpeaker != SND_C_SpeakerNone || (r.stSample.ulChannels == 1 && positional);
        case SND_RESOURCE_MULTITRACK:
            for (uint32_t t = 0; t < r.stMultiTrack.GetNbTracks(); ++t) {
                if (r.GetTracks()[t].Is3DTrack() && r.GetTracks()[t].ulChannels == 1) return true;
            }
            return false;
        case SND_RESOURCE_THEME:
            if (depth >= kMaxDepth) return false;
            for (uint32_t i = 0; i < ThemeParts(r); ++i) {
                const _tdstBlockResourceMem* part = ThemePart(r, i);
                // A part that does not resolve counts as unsuitable, so one missing part makes the
                // whole theme answer false. A theme with no parts never gets here and answers
                // true.
                if (part == nullptr || !StreamCompatible(*part, param, depth + 1)) return false;
            }
            return true;
        default: return false;
    }
}

// An asked data reference matches when it is loaded and has the id.
bool Matches(const Vusk::Private::UnionFriendlyObjectHandle<SndData>& h, uint32_t id) {
    return h && h.IsLoaded() && h.GetObjectId() == id;
}

}  // namespace

// --- resource queries ------------------------------------------------------------------

bool SND_fn_bIsUsingUserEffects(const _tdstBlockResourceMem& resource) { return UsesUserEffects(resource, 0); }
_tdstToolFormatPCM SND_fn_stGetResourceOutputFormat(const _tdstBlockResourceMem& resource) {
    return OutputFormat(resource, 0);
}
bool SND_fn_bIsHardwareStreamToolCompatibleResource(const _tdstBlockResourceMem& resource, const _SoundParam& param) {
    return StreamCompatible(resource, param, 0);
}
bool SND_fn_bIsMultitrack3DResourceDeep(const _tdstBlockResourceMem& resource) { return Multitrack3D(resource, 0); }

// --- the wave-marker face ----------------------------------------------------------------

WaveMarkerVoice::WaveMarkerVoice(const SndResourceRef& resource) {
    // The lock covers both the copy of the reference and the reading of the record. Without a
    // record, or for a kind not listed below, the count stays 0, which switches marker reporting
    // off.
    VuskDataAutoLock lock;
    m_WaveMarkerResource = resource;
    if (const _tdstBlockResourceMem* mem = resource.GetNativePtr()) {
        switch (mem->ulKind) {
            case SND_RESOURCE_SAMPLE: m_ulWaveMarkerCount = mem->stSample.ulMarkerCount; break;
            case SND_RESOURCE_MULTITRACK: m_ulWaveMarkerCount = mem->stMultiTrack.ulMarkerCount; break;
            case SND_RESOURCE_THEME: m_ulWaveMarkerCount = 1; break;
            default: break;
        }
    }
}

WaveMarkerVoice::~WaveMarkerVoice() {
    // The reference is dropped here, inside the lock. Left to the member's own destructor it would
    // go after this body has ended and the lock has been released.
    VuskDataAutoLock lock;
    m_WaveMarkerResource = SndResourceRef();
}

// --- the common record and the list ---------------------------------------------------------

ManagerVoice::ManagerVoice(int32_t toolVoice, const SndResourceRef& resource, int32_t priority, int32_t quiet)
    : WaveMarkerVoice(resource), m_lToolVoice(toolVoice), m_lPriority(priority), m_lQuiet(quiet) {
    // The base constructor has already released its own data lock, so it is taken again for the
    // second reference and for the values cached below. Without a record those keep their
    // defaults: no user effects and no assigned speaker.
    VuskDataAutoLock lock;
    m_Resource = resource;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr) return;
    m_bUserEffects = SND_fn_bIsUsingUserEffects(*mem);
    // A theme is placed by its first part, looked at one level deep: if that part is itself a
    // theme or a multitrack, the voice has no assigned speaker.
    const _tdstBlockResourceMem* placed = mem->ulKind == SND_RESOURCE_THEME ? FirstPart(*mem) : mem;
    if (placed != nullptr && placed->ulKind == SND_RESOURCE_SAMPLE) m_ulAssignedSpeaker = placed->stSample.ulSpeaker;
}

ManagerVoice::~ManagerVoice() {
    // As in the base class, the reference must go while the lock is held, before the members are
    // destroyed.
    VuskDataAutoLock lock;
    m_Resource = SndResourceRef();
}

uint32_t ManagerVoice::GetNbManagerVoices() { return g_voiceCount; }
ManagerVoice* ManagerVoice::GetFirstManagerVoice() { return g_voiceHead; }

ManagerVoice* ManagerVoice::CreateManagerVoice(const SndResourceRef& resource, const _SoundParam& param,
                                               const VUSKFXCHAININFO&, int32_t priority, int32_t quiet) {
    // The two facts that choose the class are copied out so that the data lock can end before the
    // voice is allocated. The base constructors take that lock again for themselves.
    uint32_t kind = 0;
    bool tool = false;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = resource.GetNativePtr();
        if (mem == nullptr) return nullptr;
        kind = mem->ulKind;
        tool = kind == SND_RESOURCE_SAMPLE && mem->stSample.ulSoftware != 0;
    }
    ManagerVoice* voice = nullptr;
    using Memory = VuskExt::Memory;
    switch (kind) {
        case SND_RESOURCE_SAMPLE:
            // The two arms create unrelated classes, so one is cast to the common base to give the
            // conditional expression a single type.
            voice = tool ? static_cast<ManagerVoice*>(Memory::New<ManagerVoiceForVirtualPlayer<ManagerToolVoice>>(
                               resource, param, priority, quiet))
                         : Memory::New<ManagerVoiceForVirtualPlayer<ManagerHardwareVoice>>(resource, param, priority,
                                                                                           quiet);
            break;
        case SND_RESOURCE_MULTITRACK:
        case SND_RESOURCE_SILENCE:
            voice = Memory::New<ManagerVoiceForVirtualPlayer<ManagerToolVoice>>(resource, param, priority, quiet);
            break;
        case SND_RESOURCE_THEME:
            voice = Memory::New<ManagerVoiceForVirtualPlayer<ManagerThemeVoice>>(resource, param, priority, quiet);
            break;
        case SND_RESOURCE_SYNTHESIS:
            voice = Memory::New<ManagerVoiceForVirtualPlayer<ManagerSynthVoice>>(resource, param, priority, quiet);
            break;
        // The containers never reach the manager; any other kind gets a
        // hardware voice that never becomes audible.
        default:
            voice = Memory::New<ManagerVoiceForVirtualPlayer<ManagerHardwareVoice>>(resource, param, priority, quiet);
            break;
    }
    // This test comes before any list change, so a failed allocation leaves the links and the
    // count untouched.
    if (voice == nullptr) return nullptr;
    // The voice is appended at the tail, its m_pNext being null already. With A alone in the list,
    // adding B sets B's previous to A, A's next to B and the tail to B. In an empty list the tail
    // is null, so the voice becomes the head as well.
    voice->m_pPrev = g_voiceTail;
    (g_voiceTail != nullptr ? g_voiceTail->m_pNext : g_voiceHead) = voice;
    g_voiceTail = voice;
    ++g_voiceCount;
    return voice;
}

// The neighbours are joined first and the voice is freed last, because its links are read for the
// joining. At either end the head or tail takes the neighbour's place. Code that walks the list
// must fetch the next voice before deleting the current one.
void ManagerVoice::DeleteManagerVoice(ManagerVoice* voice) {
    if (voice == nullptr) return;
    (voice->m_pPrev != nullptr ? voice->m_pPrev->m_pNext : g_voiceHead) = voice->m_pNext;
    (voice->m_pNext != nullptr ? voice->m_pNext->m_pPrev : g_voiceTail) = voice->m_pPrev;
    --g_voiceCount;
    VuskExt::Memory::Delete(voice);
}

int32_t ManagerVoice::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) {
    return IsAtomicObjectReferencedBy(m_Resource, id, objectClass);
}

// The resource class compares the record's own id and works for every kind. The two data classes
// look only into samples and multitracks. A theme's parts are not searched, so a theme matches by
// its own id alone.
int32_t ManagerVoice::IsAtomicObjectReferencedBy(const SndResourceRef& resource, uint32_t id, uint32_t objectClass) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem == nullptr) return 0;
    if (objectClass == SND_C_ObjectClassResource) return mem->ulId == id ? 1 : 0;
    if (objectClass != SND_C_ObjectClassSoundData && objectClass != SND_C_ObjectClassStreamedData) return 0;
    uint32_t streamed = 0, prefetch = 0;
    const Vusk::Private::UnionFriendlyObjectHandle<SndData>*data = nullptr, *head = nullptr;
    switch (mem->ulKind) {
        case SND_RESOURCE_SAMPLE:
            streamed = mem->stSample.ulStreamed;
            prefetch = mem->stSample.ulHead;
            data = &mem->stSample.hData;
            head = &mem->stSample.hHead;
            break;
        case SND_RESOURCE_MULTITRACK:
            streamed = mem->stMultiTrack.ulStreamed;
            prefetch = mem->stMultiTrack.ulHead;
            data = &mem->stMultiTrack.hData;
            head = &mem->stMultiTrack.hHead;
            break;
        default: return 0;
    }
    // For a streamed sound hData is the stream and hHead the part kept as sound data, consulted
    // only when the prefetch word is set. With stream id 7 and head id 9, asking for 7 as streamed
    // data or 9 as sound data gives 1, but 7 as sound data gives 0.
    if (streamed != 0) {
        if (objectClass == SND_C_ObjectClassStreamedData) return Matches(*data, id) ? 1 : 0;
        return prefetch != 0 && Matches(*head, id) ? 1 : 0;
    }
    // Without streaming hData is plain sound data, so a question about streamed data gives 0 even
    // when the id is the same.
    return objectClass == SND_C_ObjectClassSoundData && Matches(*data, id) ? 1 : 0;
}

// Whether the resource loops decides the answer; a voice whose record is gone answers 0.
int32_t ManagerVoice::InternalIsVirtualisable() const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    return mem != nullptr ? mem->IsLoopingResource() : 0;
}

int32_t ManagerVoice::InternalGetHwModuleId() const {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr) return 0;
    // The lock is held across the renderer's call, since the record is passed to it by reference.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_Resource.GetNativePtr();
    return mem != nullptr ? renderer->GetHardwareModuleId(*mem) : 0;
}

// No copy is made: the result is either the caller's own chain or the static empty one, so it must
// not be kept longer than the caller's chain lives.
const VUSKFXCHAININFO& ManagerVoice::ChainFor(const VUSKFXCHAININFO& fx) const {
    return m_bUserEffects ? fx : EmptyChain();
}

void ManagerVoice::ReportWaveMarkers(const _SoundParam& param, int32_t result) {
    // No markers: reporting is off, and the position is not worth asking.
    if (m_ulWaveMarkerCount == 0) return;
    CWaveMarkerParams markers;
    // The id words are widened to pointer size and carried as plain values; they are not addresses
    // of objects.
    markers.pKey = reinterpret_cast<void*>(uintptr_t{param.aulIds[SND_C_SoundParamObjectTypeWord]});
    markers.pRequest = reinterpret_cast<void*>(uintptr_t{param.aulIds[0]});
    markers.pThird = reinterpret_cast<void*>(uintptr_t{param.aulIds[2]});
    // The position is asked only when the parameter change succeeded. After a failure -2.0 is
    // passed, so the remaining markers are reported as for an ended voice.
    RetrieveWaveMarkerList(result != 0 ? GetPos() : -2.0f, markers.pKey, markers);
}

// Without a speaker bus the speaker is imitated by a position at its angle. With one, the sound is
// put at the listener, unless it keeps its distance, in which case its position is left alone.
void ManagerVoice::PlaceAtSpeaker(_SoundParam& param, int32_t speaker, bool keepDistance, bool makePositional) {
    CAudioRenderer* renderer = SND_fn_pGetVoiceRenderer();
    if (renderer == nullptr || !renderer->IsSpeakerBusSupportedByHardware()) {
        // The distance must be read before stPosition is overwritten below. A sound 3 units away
        // is moved to the speaker's direction and then scaled back to 3; one at distance 0 is
        // scaled to 0.01, so it keeps a direction.
        const float distance = keepDistance ? SND_GetSoundObjectDistanceToMic(param) : 1.0f;
        const float angle =
            renderer != nullptr ? renderer->GetSpeakerBusAngle(static_cast<_tdeSpeaker>(speaker)) : 0.0f;
        param.stPosition = SND_GetSpeakerPositionFromAngle(static_cast<_SND_tdeAngle>(angle), speaker);
        // Only speaker 5 keeps its distance, and it stands one unit from the
        // listener: scaling by the distance puts the sound back at it.
        if (keepDistance) SND_ScaleSoundObjectDistanceToMic(param, std::max(distance, 0.01f));
    } else if (!keepDistance) {
        param.stPosition = SND_GetMicroPosition();
    }
    // Clearing the no-position flag makes the position set above count. A sound that keeps its
    // distance is left with its own flags and rolloff, even when makePositional is set.
    if (makePositional && !keepDistance) {
        param.ulFlags &= ~SND_C_SoundParamNoPosition;
        param.ulRolloff = 0xFFFFFFFFu;
    }
}

// --- the virtual player ------------------------------------------------------------------

CAudioRenderer* SND_fn_pGetVoiceRenderer() {
    // HasInstance is asked first, here and in the two functions below, so that a voice used before
    // the manager exists gets null and not a call on a missing instance.
    return SndManager::HasInstance() ? SndManager::Instance()->GetRenderer() : nullptr;
}

TAdder* SND_fn_pGetVoiceMixer() { return SndManager::HasInstance() ? SndManager::Instance()->GetMainMixer() : nullptr; }

CVirtualPlayer* SND_fn_pGetVirtualPlayer() {
    return SndManager::HasInstance() ? &SndManager::Instance()->GetVirtualPlayer() : nullptr;
}

// The wrapper's InternalPlay comes through here and takes the invalid id as a refusal to start. No
// player, no parameter sets or no record each lead to that id.
void* SND_fn_pAddVoiceToVirtualPlayer(ManagerVoice* voice, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    CVirtualPlayer* player = SND_fn_pGetVirtualPlayer();
    if (player == nullptr || params == nullptr) return SND_C_InvalidVirtualVoice;
    // The lock stays held until Add returns, because the player receives the record itself by
    // reference.
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = voice->GetResource().GetNativePtr();
    if (mem == nullptr) return SND_C_InvalidVirtualVoice;
    // The voice pointer is the player's key: the callbacks cast it back.
    return player->Add(*mem, voice, voice->GetNbHwParams(), params, voice->GetPriority(), voice->GetQuiet(), fx);
}
