// The synthesis association: a play event with the synthesis flag drives an
// excitation of the synthesis manager instead of a voice of the play layer.
// The game's synthesis callbacks, kept here per sound object type, give the
// excitation's parameters; rolling and scraping ask again every frame.
// Runs where the associations run.
#include "sound/playback/snd_asso.h"

#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_synth_manager.h"

namespace Vusk::Private {

namespace {

// Registering a new object type beyond this many makes SND_fn_bSetSynthCallbacks return false.
constexpr uint32_t kSynthTypes = 32;
// Entries 0 to g_synthTypeCount - 1 are live and packed without gaps. The callbacks are held by
// value, so the caller's structure need not outlive the registration.
struct SynthTypeEntry {
    void* pObjectType;
    SND_tdstSynthCallbacks stCallbacks;
};
SynthTypeEntry g_synthTypes[kSynthTypes];
uint32_t g_synthTypeCount = 0;

// Finds the entry by pointer identity. The result points into the table, and a later registration
// or removal may overwrite that slot, so use it at once and do not keep it.
const SND_tdstSynthCallbacks* SynCallbacksOf(void* objectType) {
    for (uint32_t i = 0; i < g_synthTypeCount; ++i) {
        if (g_synthTypes[i].pObjectType == objectType) return &g_synthTypes[i].stCallbacks;
    }
    return nullptr;
}

CSynthManager* Synth() { return CSynthManager::GetInstance(); }

// Two values mean that there is no voice: SND_C_InvalidVoice after a refused start or a finished
// voice, and null, which PlayAssoSynth gives for a stop request.
bool SynLive(void* voice) { return voice != SND_C_InvalidVoice && voice != nullptr; }

}  // namespace

// Only the count is cleared. Old entries stay in the array, but no search reaches them and later
// registrations overwrite them.
void SND_fn_vForgetSynthCallbacks() { g_synthTypeCount = 0; }

int32_t AssoPlaySynth::m_lNewSynthChannelId = 0;

AssoPlaySynth::AssoPlaySynth(void* gameObject, void* objectType, void* emitter, int32_t notifyDeath,
                             const _SoundParam* params, const SndEventRef& event, int32_t soundRequest,
                             int32_t registered, uint32_t requestFlags, int32_t& status)
    : AssoPlay(gameObject, objectType, emitter, notifyDeath, params, event, soundRequest, registered, requestFlags,
               status) {
    // The list walks below cast an Asso to AssoPlaySynth on the strength of this value alone, so
    // no other class may use it.
    m_lAssoKind = 5;
}

// Stops the voice only for the excitations that own one; a stop request has none. The range test
// relies on impact, rolling and scraping lying next to each other in the enumeration.
AssoPlaySynth::~AssoPlaySynth() {
    const bool excited = m_eExcitation >= SND_SYNTH_EXCITATION_IMPACT && m_eExcitation <= SND_SYNTH_EXCITATION_SCRAPING;
    if (excited && SynLive(m_pVoice)) Synth()->Stop(m_pVoice);
    // The handle is the synthesis manager's, not a play slot: the play
    // association's destructor must not stop it again.
    m_pVoice = SND_C_InvalidVoice;
}

// Associations with the same game object, object type and resource share one channel. With the
// counter at 7, the first such association takes 7 and leaves 8; a second one started while the
// first is still listed finds it and also gets 7. The method is const but advances the static
// counter whenever no match is found.
int32_t AssoPlaySynth::GetSynthChannelId() const {
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (a == this || a->m_lAssoKind != 5 || a->m_pGameObject != m_pGameObject || a->m_pObjectType != m_pObjectType)
            continue;
        const auto* other = static_cast<const AssoPlaySynth*>(a);
        bool same = false;
        {
            // The data lock covers just the comparison of the resource references and is released
            // before the walk goes on.
            VuskDataAutoLock lock;
            same = other->m_ResourceRef.ulIndex == m_ResourceRef.ulIndex;
        }
        if (same) return other->m_lSynthChannel;
    }
    return m_lNewSynthChannelId++;
}

// Returns the first match in list order whose voice the manager does not report dead. An
// association whose voice has ended but which is still listed is passed over, so a stop request
// cannot pick it.
AssoPlaySynth* AssoPlaySynth::FindAssoSynth(void* gameObject, void* objectType, int32_t excitation) {
    for (Asso* a = m_AssociationList.m_pHead; a != nullptr; a = a->m_pNext) {
        if (a->m_lAssoKind != 5 || a->m_pGameObject != gameObject || a->m_pObjectType != objectType) continue;
        auto* synth = static_cast<AssoPlaySynth*>(a);
        if (synth->m_eExcitation != excitation || !SynLive(synth->m_pVoice)) continue;
        if (!Synth()->IsVoiceDead(synth->m_pVoice)) return synth;
    }
    return nullptr;
}

// Returns 0 and leaves the structure untouched when the type has no entry or no impact callback.
// Callers pass a zeroed structure, so a field the callback does not write stays zero.
int32_t AssoPlaySynth::GetSynthImpactParam(SND_tdstSynthImpactParam& impact) const {
    const SND_tdstSynthCallbacks* callbacks = SynCallbacksOf(m_pObjectType);
    if (callbacks == nullptr || callbacks->pfnImpact == nullptr) return 0;
    callbacks->pfnImpact(m_pGameObject, m_pEmitter, impact);
    return 1;
}

int32_t AssoPlaySynth::GetSynthRollingParam(SND_tdstSynthRollingParam& rolling) const {
    const SND_tdstSynthCallbacks* callbacks = SynCallbacksOf(m_pObjectType);
    if (callbacks == nullptr || callbacks->pfnRolling == nullptr) return 0;
    callbacks->pfnRolling(m_pGameObject, m_pEmitter, rolling);
    return 1;
}

int32_t AssoPlaySynth::GetSynthScrapingParam(SND_tdstSynthScrapingParam& scraping) const {
    const SND_tdstSynthCallbacks* callbacks = SynCallbacksOf(m_pObjectType);
    if (callbacks == nullptr || callbacks->pfnScraping == nullptr) return 0;
    callbacks->pfnScraping(m_pGameObject, m_pEmitter, scraping);
    return 1;
}

// Returns 1 when a voice was started or a stop request was handled, and 0 when the start was
// refused. The channel and the excitation must be set before PlayAssoSynth, which reads both from
// the members.
int32_t AssoPlaySynth::Initialize(float, int32_t, uint32_t, int32_t priority, int32_t excitation) {
    GetEventParam(1);
    m_lSynthChannel = GetSynthChannelId();
    m_eExcitation = excitation;
    // The caller's priority wins unless it is this marker, in which case the event's own value is
    // used.
    if (priority == SND_C_PriorityFromEvent) priority = static_cast<int32_t>(EventWord(36));
    void* voice = PlayAssoSynth(priority, FxChain());
    // A stop request yields null: it counts as a success, but there is no handle to keep.
    if (voice == nullptr) return 1;
    m_pVoice = voice;
    return voice != SND_C_InvalidVoice ? 1 : 0;
}

// Three kinds of result: a handle from the manager for a start, SND_C_InvalidVoice when the
// callback is missing or the excitation is unknown, and null for a stop request, whether or not it
// found anything to stop.
void* AssoPlaySynth::PlayAssoSynth(int32_t priority, const VUSKFXCHAININFO& fx) {
    const int32_t quiet = static_cast<int32_t>(EventWord(64));
    switch (m_eExcitation) {
        case SND_SYNTH_EXCITATION_IMPACT: {
            SND_tdstSynthImpactParam impact{};
            if (GetSynthImpactParam(impact) == 0) return SND_C_InvalidVoice;
            return Synth()->StartImpacting(m_lSynthChannel, m_ResourceRef, m_stSoundParam, impact, priority, quiet, fx);
        }
        case SND_SYNTH_EXCITATION_ROLLING: {
            SND_tdstSynthRollingParam rolling{};
            if (GetSynthRollingParam(rolling) == 0) return SND_C_InvalidVoice;
            return Synth()->StartRolling(m_lSynthChannel, m_ResourceRef, m_stSoundParam, rolling, priority, quiet, fx);
        }
        case SND_SYNTH_EXCITATION_SCRAPING: {
            SND_tdstSynthScrapingParam scraping{};
            if (GetSynthScrapingParam(scraping) == 0) return SND_C_InvalidVoice;
            return Synth()->StartScraping(m_lSynthChannel, m_ResourceRef, m_stSoundParam, scraping, priority, quiet,
                                          fx);
        }
        case SND_SYNTH_EXCITATION_STOP_ROLLING:
        case SND_SYNTH_EXCITATION_STOP_SCRAPING: {
            const bool rolling = m_eExcitation == SND_SYNTH_EXCITATION_STOP_ROLLING;
            // The stop event acts on another association, the one that started the contact for the
            // same game object and object type. Finding none is not an error.
            Asso* found = FindAssoSynth(m_pGameObject, m_pObjectType,
                                        rolling ? SND_SYNTH_EXCITATION_ROLLING : SND_SYNTH_EXCITATION_SCRAPING);
            if (found == nullptr) return nullptr;
            auto* synth = static_cast<AssoPlaySynth*>(found);
            const int32_t on = rolling ? Synth()->StopRolling(synth->m_pVoice) : Synth()->StopScraping(synth->m_pVoice);
            // Nonzero: the body rings on and the association ends with its
            // voice; zero: the manager already freed the voice.
            if (on == 0) {
                // The handle is dropped before the association is destroyed, because its
                // destructor would otherwise call Stop on a voice the manager has already freed.
                synth->m_pVoice = SND_C_InvalidVoice;
                KillAndDestroyAsso(found);
            }
            return nullptr;
        }
        default: return SND_C_InvalidVoice;
    }
}

// Returns 0 once the voice is over and nonzero while the association goes on.
int32_t AssoPlaySynth::SetParamAsso(_SoundParam& params) {
    // Callers may pass this association's own parameters back in, and then there is nothing to
    // copy.
    if (&params != &m_stSoundParam) m_stSoundParam = params;
    GetEventParam(IsDynamic());
    UpdateObjectRolloffInSoundParam();
    // While paused, the stored parameters are brought up to date but the manager is not told. The
    // first call after the pause count falls below 1 sends them.
    if (m_lPauseCount >= 1) return 1;
    const int32_t r = m_eExcitation != SND_SYNTH_EXCITATION_NONE ? SetParamAssoSynth() : 1;
    // Forgetting the handle keeps the destructor from stopping a voice that is already gone.
    if (r == 0) {
        m_pVoice = SND_C_InvalidVoice;
    } else if (m_bResumePending != 0) {
        // A pending resume waits until the new parameters have been accepted, so the voice does
        // not restart with those from before the pause.
        ResumeAsso();
        m_bResumePending = 0;
    }
    return r;
}

int32_t AssoPlaySynth::SetParamAssoSynth() {
    if (!SynLive(m_pVoice)) return 0;
    CSynthManager* manager = Synth();
    switch (m_eExcitation) {
        case SND_SYNTH_EXCITATION_ROLLING:
        case SND_SYNTH_EXCITATION_SCRAPING: {
            // Both structures are declared, but only the one matching the excitation is filled and
            // passed on.
            SND_tdstSynthRollingParam rolling{};
            SND_tdstSynthScrapingParam scraping{};
            const bool isRolling = m_eExcitation == SND_SYNTH_EXCITATION_ROLLING;
            const int32_t filled = isRolling ? GetSynthRollingParam(rolling) : GetSynthScrapingParam(scraping);
            // Without its callback the contact cannot go on; the manager
            // still holds the voice, so it is stopped here rather than left
            // without an owner.
            if (filled == 0) {
                manager->Stop(m_pVoice);
                return 0;
            }
            // The sound parameters go first; if the manager refuses them, the contact parameters
            // are not sent.
            if (manager->SetSoundParam(m_pVoice, m_stSoundParam, FxChain()) == 0) return 0;
            return isRolling ? manager->SetRollingParam(m_pVoice, rolling)
                             : manager->SetScrapingParam(m_pVoice, scraping);
        }
        case SND_SYNTH_EXCITATION_IMPACT:
            // An impact's own parameters are asked for once, at the start. Afterwards only the
            // sound parameters follow, and only while it still plays.
            return manager->IsImpactPlaying(m_pVoice) != 0 ? manager->SetSoundParam(m_pVoice, m_stSoundParam, FxChain())
                                                           : 0;
        default: return 0;
    }
}

void AssoPlaySynth::PauseAsso() {
    if (!SynLive(m_pVoice)) return;
    switch (m_eExcitation) {
        case SND_SYNTH_EXCITATION_IMPACT: Synth()->PauseImpact(m_pVoice); break;
        case SND_SYNTH_EXCITATION_ROLLING: Synth()->PauseRolling(m_pVoice); break;
        case SND_SYNTH_EXCITATION_SCRAPING: Synth()->PauseScraping(m_pVoice); break;
        default: break;
    }
}

void AssoPlaySynth::ResumeAsso() {
    if (!SynLive(m_pVoice)) return;
    switch (m_eExcitation) {
        case SND_SYNTH_EXCITATION_IMPACT: Synth()->ResumeImpact(m_pVoice); break;
        case SND_SYNTH_EXCITATION_ROLLING: Synth()->ResumeRolling(m_pVoice); break;
        case SND_SYNTH_EXCITATION_SCRAPING: Synth()->ResumeScraping(m_pVoice); break;
        default: break;
    }
}

// Gives -1 when there is no live voice or the excitation has no position, as with stop requests.
float AssoPlaySynth::ComputePlaybackPosition() {
    if (!SynLive(m_pVoice)) return -1.0f;
    switch (m_eExcitation) {
        case SND_SYNTH_EXCITATION_IMPACT: return Synth()->GetPosImpact(m_pVoice);
        case SND_SYNTH_EXCITATION_ROLLING: return Synth()->GetPosRolling(m_pVoice);
        case SND_SYNTH_EXCITATION_SCRAPING: return Synth()->GetPosScraping(m_pVoice);
        default: return -1.0f;
    }
}

// The voice-level parts of the play association expect a play slot; a
// synthesis voice has none, so only the event-level part applies, and the
// synthesis resource itself counts as referenced.
int32_t AssoPlaySynth::IsAtomicObjectReferenced(uint32_t id, SND_AtomicVUSKObjectType type) {
    if (Asso::IsAtomicObjectReferenced(id, type) != 0) return 1;
    return type == SND_C_ObjectClassResource && SND_fn_bIsResourceOfId(m_ResourceRef, id) ? 1 : 0;
}

// The base class is called only on a real change, so repeating the same value does nothing.
void AssoPlaySynth::SetDynamic(int32_t dynamic) {
    if (dynamic != m_bDynamic) Asso::SetDynamic(dynamic);
}

}  // namespace Vusk::Private

// Adds, replaces or removes the callbacks of a type; null callbacks mean removal. Known types are
// looked up first, so replacing still works when the table is full.
bool Vusk::Private::SND_fn_bSetSynthCallbacks(void* objectType, const SND_tdstSynthCallbacks* callbacks) {
    for (uint32_t i = 0; i < g_synthTypeCount; ++i) {
        if (g_synthTypes[i].pObjectType != objectType) continue;
        if (callbacks != nullptr) {
            g_synthTypes[i].stCallbacks = *callbacks;
        } else {
            // The last entry fills the gap. With A, B, C registered, removing A lowers the count
            // to 2 and copies C into slot 0, leaving C, B. Removing the last entry copies it onto
            // itself.
            g_synthTypes[i] = g_synthTypes[--g_synthTypeCount];
        }
        return true;
    }
    // Removing a type that was never registered counts as done.
    if (callbacks == nullptr) return true;
    if (g_synthTypeCount == kSynthTypes) return false;
    g_synthTypes[g_synthTypeCount++] = SynthTypeEntry{objectType, *callbacks};
    return true;
}
