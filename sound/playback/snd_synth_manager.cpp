// The synthesis manager: excitations, their channels and their voice
// records. On the playback layer's thread.
#include "sound/playback/snd_synth_manager.h"

#include <cstring>
#include <type_traits>

#include "sound/playback/snd_theme.h"

namespace {

// Turns calls on excitation handles into calls on the sound manager and frees each handle's record
// once its sound is over. StartExcitation is the shared way in: it joins the voice already running
// on the channel, if there is one, then lists a record in m_Voices and in the channel. When the
// shared voice ends, the channel's records are marked invalid together, but each stays allocated
// until a later poll, stop or parameter call on its own handle, or StopAll. A handle for which
// such a call answers 0 must not be used again.
CSynthManager g_Instance;

// Only releases the memory; the caller must already have taken the record out of any list that
// holds it.
template <class Record>
void FreeRecord(Record* record) {
    VuskExt::Memory::Delete(record);
}

}  // namespace

CSynthManager* CSynthManager::GetInstance() { return &g_Instance; }

// --- bookkeeping --------------------------------------------------------------------

CSynthManager::CSynthChannel* CSynthManager::GetSynthChannel(int32_t id) const {
    for (__sndPos* at = m_Channels.GetHeadPosition(); at != nullptr;) {
        CSynthChannel* channel = m_Channels.GetNext(at);
        if (channel->lId == id) return channel;
    }
    return nullptr;
}

// Finds the manager voice that already carries this type on the channel; invalidated records are
// passed over.
void* CSynthManager::GetManagerVoiceId(int32_t id, _tdeSynthType type) const {
    for (__sndPos* at = m_Voices.GetHeadPosition(); at != nullptr;) {
        const CSynthVoice* voice = m_Voices.GetNext(at);
        if (voice->ulInvalid == 0 && voice->lChannel == id && voice->eType == type) return voice->pManagerVoice;
    }
    return SND_C_InvalidVoice;
}

// Any valid record will do, because the valid records of one channel share a manager voice.
void* CSynthManager::GetManagerVoiceId(int32_t id) const {
    for (__sndPos* at = m_Voices.GetHeadPosition(); at != nullptr;) {
        const CSynthVoice* voice = m_Voices.GetNext(at);
        if (voice->ulInvalid == 0 && voice->lChannel == id) return voice->pManagerVoice;
    }
    return SND_C_InvalidVoice;
}

// Marks the records without freeing them: callers still hold them as handles and learn of the end
// on their next call. Other types on the channel keep their voice.
void CSynthManager::InvalidateSynthVoice(int32_t id, _tdeSynthType type) {
    for (__sndPos* at = m_Voices.GetHeadPosition(); at != nullptr;) {
        CSynthVoice* voice = m_Voices.GetNext(at);
        if (voice->ulInvalid == 0 && voice->lChannel == id && voice->eType == type) {
            voice->ulInvalid = 1;
            voice->pManagerVoice = SND_C_InvalidVoice;
        }
    }
}

// For the end of the shared voice itself, when no excitation of the channel has a sound left to
// control.
void CSynthManager::InvalidateSynthVoice(int32_t id) {
    for (__sndPos* at = m_Voices.GetHeadPosition(); at != nullptr;) {
        CSynthVoice* voice = m_Voices.GetNext(at);
        if (voice->ulInvalid == 0 && voice->lChannel == id) {
            voice->ulInvalid = 1;
            voice->pManagerVoice = SND_C_InvalidVoice;
        }
    }
}

// Does not check for an existing id; callers try GetSynthChannel first, so that an id has one
// record.
CSynthManager::CSynthChannel* CSynthManager::NewChannel(int32_t id) {
    CSynthChannel* channel = VuskExt::Memory::New<CSynthChannel>();
    if (channel == nullptr) return nullptr;
    channel->lId = id;
    if (m_Channels.AddTail(channel) == nullptr) {
        FreeRecord(channel);
        return nullptr;
    }
    return channel;
}

// Voices still listed in the channel are not touched, so the list should be empty by now.
void CSynthManager::FreeChannel(CSynthChannel* channel) {
    if (__sndPos* at = m_Channels.Find(channel)) m_Channels.RemoveAt(at);
    FreeRecord(channel);
}

CSynthManager::CSynthChannel* CSynthManager::AddRefSynthChannel(CSynthVoice* voice) {
    // A voice not yet attached finds its channel by id, which is how it joins the one
    // StartExcitation has just made.
    CSynthChannel* channel = voice->pChannel != nullptr ? voice->pChannel : GetSynthChannel(voice->lChannel);
    const bool made = channel == nullptr;
    if (made && (channel = NewChannel(voice->lChannel)) == nullptr) return nullptr;
    if (channel->Voices.Find(voice) == nullptr && channel->Voices.AddHead(voice) == nullptr) {
        // Undoes only a channel made by this call; one that was found belongs to others.
        if (made) FreeChannel(channel);
        return nullptr;
    }
    return channel;
}

void CSynthManager::RemRefSynthChannel(CSynthVoice* voice) {
    CSynthChannel* channel = voice->pChannel;
    if (channel == nullptr) return;
    if (__sndPos* at = channel->Voices.Find(voice)) channel->Voices.RemoveAt(at);
    voice->pChannel = nullptr;
    // The last record to leave takes the channel with it, so a channel pointer may be dead after
    // DeleteSynthVoice.
    if (channel->Voices.IsEmpty()) FreeChannel(channel);
}

CSynthManager::CSynthVoice* CSynthManager::CreateSynthVoice(const _SoundParam&, void* managerVoice, int32_t id,
                                                            _tdeSynthType type,
                                                            const _tdstBlockResourceMem* resource) {
    // The values follow the member order of CSynthVoice. The channel pointer starts null and is
    // filled in by the next step.
    CSynthVoice* voice = VuskExt::Memory::New<CSynthVoice>(CSynthVoice{0, type, id, managerVoice, nullptr, resource});
    if (voice == nullptr) return nullptr;
    voice->pChannel = AddRefSynthChannel(voice);
    if (voice->pChannel == nullptr || m_Voices.AddTail(voice) == nullptr) {
        RemRefSynthChannel(voice);
        FreeRecord(voice);
        return nullptr;
    }
    return voice;
}

// Unlinks the record from both lists before freeing it. It stops no sound; callers do that first
// when it is needed.
void CSynthManager::DeleteSynthVoice(CSynthVoice* voice) {
    if (voice == nullptr) return;
    if (__sndPos* at = m_Voices.Find(voice)) m_Voices.RemoveAt(at);
    RemRefSynthChannel(voice);
    FreeRecord(voice);
}

// Tells whether another excitation still needs the shared voice. A valid voice counts itself, so a
// valid rolling beside a valid impact gives true, while a valid rolling beside an invalidated
// impact counts 1 and gives false.
bool CSynthManager::HasTwoValidVoices(const CSynthVoice* voice) const {
    if (voice->pChannel == nullptr) return false;
    uint32_t valid = 0;
    for (__sndPos* at = voice->pChannel->Voices.GetHeadPosition(); at != nullptr && valid < 2;) {
        if (voice->pChannel->Voices.GetNext(at)->ulInvalid == 0) ++valid;
    }
    return valid >= 2;
}

// --- starting -----------------------------------------------------------------------

namespace {

// The excitation record as the synthesis extension receives it: the type,
// then the game's record word by word.
template <class Record>
_tdstSynthParam SynthParam(_tdeSynthType type, const Record& record) {
    static_assert(sizeof(Record) <= sizeof(_tdstSynthParam::aulWords), "a record of at most four words");
    // The empty braces zero the words, so a record shorter than aulWords leaves zeros after it.
    _tdstSynthParam synth{type, {}};
    std::memcpy(synth.aulWords, &record, sizeof record);
    return synth;
}

}  // namespace

void* CSynthManager::StartImpacting(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                                    const SND_tdstSynthImpactParam& impact, int32_t a, int32_t b,
                                    const VUSKFXCHAININFO& fx) {
    return StartExcitation(channel, resource, param, SynthParam(SYNTH_IMPACT, impact), a, b, fx);
}

void* CSynthManager::StartRolling(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                                  const SND_tdstSynthRollingParam& rolling, int32_t a, int32_t b,
                                  const VUSKFXCHAININFO& fx) {
    return StartExcitation(channel, resource, param, SynthParam(SYNTH_ROLLING, rolling), a, b, fx);
}

void* CSynthManager::StartScraping(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                                   const SND_tdstSynthScrapingParam& scraping, int32_t a, int32_t b,
                                   const VUSKFXCHAININFO& fx) {
    return StartExcitation(channel, resource, param, SynthParam(SYNTH_SCRAPING, scraping), a, b, fx);
}

// Expects synth to carry its type already, as the three Start methods build it. The returned
// handle is the record, not the manager's voice.
void* CSynthManager::StartExcitation(int32_t channel, const _tduRefRes& resource, _SoundParam& param,
                                     const _tdstSynthParam& synth, int32_t a, int32_t b, const VUSKFXCHAININFO& fx) {
    const _tdeSynthType type = synth.eType;
    // Looks for the type first, then for any excitation of the channel. If channel 4 is rolling
    // and an impact starts, the first lookup fails and the second returns the rolling's voice, so
    // both share it. If neither finds one, StartSynth gets SND_C_InvalidVoice.
    void* managerVoice = GetManagerVoiceId(channel, type);
    if (managerVoice != SND_C_InvalidVoice) {
        // The new excitation replaces the old one of its type on the same voice.
        InvalidateSynthVoice(channel, type);
    } else {
        managerVoice = GetManagerVoiceId(channel);
    }
    // The channel record has to exist before StartSynth, which receives it. Remembering whether it
    // was made here lets a failed start free it without touching a channel already in use.
    CSynthChannel* record = GetSynthChannel(channel);
    const bool made = record == nullptr;
    if (made && (record = NewChannel(channel)) == nullptr) return SND_C_InvalidVoice;
    SndManager* manager = Manager();
    void* started = manager != nullptr ? manager->StartSynth(managerVoice, resource, a, param, synth, record, b, fx)
                                       : SND_C_InvalidVoice;
    if (started == SND_C_InvalidVoice) {
        if (made) FreeChannel(record);
        return SND_C_InvalidVoice;
    }
    const _tdstBlockResourceMem* mem = nullptr;
    {
        VuskDataAutoLock lock;
        mem = static_cast<const _tdstBlockResourceMem*>(
            Vusk::Private::ObjectIndexView{resource.ulIndex}.GetObjectInternal());
    }
    CSynthVoice* voice = CreateSynthVoice(param, started, channel, type, mem);
    if (voice != nullptr) return voice;
    // No record to hold the excitation: it is stopped rather than left
    // sounding with no handle to stop it by.
    if (managerVoice == SND_C_InvalidVoice) {
        // No voice was running before, so the one just started carries nothing else and can be
        // stopped whole. In the other branch the voice was already there, and only this type is
        // withdrawn.
        manager->Stop(started);
        InvalidateSynthVoice(channel);
    } else if (manager->StopSynth(started, type) == 0) {
        InvalidateSynthVoice(channel);
    }
    if (made && record->Voices.IsEmpty()) FreeChannel(record);
    return SND_C_InvalidVoice;
}

// --- stopping and polling -----------------------------------------------------------

bool CSynthManager::DeleteIfNotPlaying(CSynthVoice* voice) {
    if (voice == nullptr) return true;
    // Tested before the manager is asked, because an invalidated record holds no manager voice to
    // ask about.
    if (voice->ulInvalid != 0) {
        DeleteSynthVoice(voice);
        return true;
    }
    const CWaveMarkerParams none;
    if (Manager()->TestIsPlaying(voice->pManagerVoice, &none) != 0) return false;
    // The sound manager has deleted the finished voice.
    InvalidateSynthVoice(voice->lChannel);
    DeleteSynthVoice(voice);
    return true;
}

void CSynthManager::Stop(void* handle) {
    auto* voice = static_cast<CSynthVoice*>(handle);
    if (DeleteIfNotPlaying(voice)) return;
    Manager()->Stop(voice->pManagerVoice);
    // Every excitation of the channel ends with the shared voice.
    InvalidateSynthVoice(voice->lChannel);
    DeleteSynthVoice(voice);
}

int32_t CSynthManager::StopExcitation(void* handle) {
    auto* voice = static_cast<CSynthVoice*>(handle);
    if (DeleteIfNotPlaying(voice)) return 0;
    SndManager* manager = Manager();
    // Nonzero means the shared voice sounds on after this excitation is withdrawn; the record then
    // stays valid and the caller keeps the handle.
    int32_t keep = manager->StopSynth(voice->pManagerVoice, voice->eType);
    // A virtual voice is not kept for one excitation that is ending. With a rolling and an impact
    // both valid, the check is false, keep stays nonzero and the impact still has its voice.
    if (keep != 0 && manager->IsVoiceVirtual(voice->pManagerVoice) && !HasTwoValidVoices(voice)) {
        manager->Stop(voice->pManagerVoice);
        voice->pManagerVoice = SND_C_InvalidVoice;
        keep = 0;
    }
    if (keep == 0) {
        // With keep at 0 the shared voice is gone, so the whole channel is marked before this
        // record is freed.
        InvalidateSynthVoice(voice->lChannel);
        DeleteSynthVoice(voice);
    }
    return keep;
}

// An answer of 1 does not prove that the impact itself is still being generated: a lone impact
// also gets 1 after its generators finish.
int32_t CSynthManager::IsImpactPlaying(void* handle) {
    auto* voice = static_cast<CSynthVoice*>(handle);
    if (voice == nullptr) return 0;
    if (voice->ulInvalid != 0) {
        DeleteSynthVoice(voice);
        return 0;
    }
    SndManager* manager = Manager();
    if (manager->IsVoiceVirtual(voice->pManagerVoice)) {
        // A virtual impact is dropped.
        if (!HasTwoValidVoices(voice)) {
            // Reached only when no other valid excitation needs the shared voice; otherwise the
            // voice runs on and just the impact is dropped.
            manager->Stop(voice->pManagerVoice);
            voice->pManagerVoice = SND_C_InvalidVoice;
        }
        // Limited to impacts, so a rolling or scraping on the same channel keeps its handle.
        InvalidateSynthVoice(voice->lChannel, SYNTH_IMPACT);
        DeleteSynthVoice(voice);
        return 0;
    }
    if (manager->IsSynthImpacting(voice->pManagerVoice)) return 1;
    // The generators are done; alone, the voice stays while the body rings.
    if (!HasTwoValidVoices(voice)) return 1;
    // Another valid excitation holds the shared voice here, so this record goes alone and nothing
    // is stopped or invalidated.
    DeleteSynthVoice(voice);
    return 0;
}

// Expects rolling or scraping; a type other than SYNTH_ROLLING is asked about as scraping. As with
// impacts, a lone contact that has finished still answers 1.
int32_t CSynthManager::IsContactPlaying(void* handle, _tdeSynthType type) {
    auto* voice = static_cast<CSynthVoice*>(handle);
    if (voice == nullptr) return 0;
    if (voice->ulInvalid != 0) {
        DeleteSynthVoice(voice);
        return 0;
    }
    SndManager* manager = Manager();
    const bool playing = type == SYNTH_ROLLING ? manager->IsSynthRolling(voice->pManagerVoice)
                                               : manager->IsSynthScraping(voice->pManagerVoice);
    if (playing || !HasTwoValidVoices(voice)) return 1;
    DeleteSynthVoice(voice);
    return 0;
}

// --- parameters ---------------------------------------------------------------------

int32_t CSynthManager::SetSoundParam(void* handle, _SoundParam& param, const VUSKFXCHAININFO& fx) {
    auto* voice = static_cast<CSynthVoice*>(handle);
    if (voice == nullptr) return 0;
    if (voice->ulInvalid != 0) {
        DeleteSynthVoice(voice);
        return 0;
    }
    // An answer of 0 is taken as the end of the shared voice, so the other excitations of the
    // channel are invalidated below.
    if (Manager()->SetParam(voice->pManagerVoice, &param, fx) != 0) return 1;
    InvalidateSynthVoice(voice->lChannel);
    DeleteSynthVoice(voice);
    return 0;
}

template <class Record>
int32_t CSynthManager::SetContactParam(void* handle, _tdeSynthType type, const Record& record) {
    // This check may free the record, so it must come before the handle is used and return at once
    // on 0.
    if (IsContactPlaying(handle, type) == 0) return 0;
    auto* voice = static_cast<CSynthVoice*>(handle);
    SndManager* manager = Manager();
    int32_t playing = 0;
    // Chosen at compile time, because each record type fits only its own manager call and the
    // other branch would not compile for it.
    if constexpr (std::is_same_v<Record, SND_tdstSynthRollingParam>) {
        playing = manager->SetParamSynthRolling(voice->pManagerVoice, record);
    } else {
        playing = manager->SetParamSynthScraping(voice->pManagerVoice, record);
    }
    if (playing != 0) return 1;
    InvalidateSynthVoice(voice->lChannel);
    DeleteSynthVoice(voice);
    return 0;
}

int32_t CSynthManager::SetRollingParam(void* handle, const SND_tdstSynthRollingParam& rolling) {
    return SetContactParam(handle, SYNTH_ROLLING, rolling);
}

int32_t CSynthManager::SetScrapingParam(void* handle, const SND_tdstSynthScrapingParam& scraping) {
    return SetContactParam(handle, SYNTH_SCRAPING, scraping);
}

// Ignores a null or invalidated handle and frees nothing, so the handle is still the caller's to
// poll or stop.
void CSynthManager::PauseVoice(void* handle) const {
    const auto* voice = static_cast<const CSynthVoice*>(handle);
    if (voice != nullptr && voice->ulInvalid == 0) Manager()->Pause(voice->pManagerVoice);
}

void CSynthManager::ResumeVoice(void* handle) const {
    const auto* voice = static_cast<const CSynthVoice*>(handle);
    if (voice != nullptr && voice->ulInvalid == 0) Manager()->Resume(voice->pManagerVoice);
}

// Reads only: an invalidated record gives -1.0 but is not freed here.
float CSynthManager::GetPosVoice(void* handle, _tdeSynthType type) const {
    const auto* voice = static_cast<const CSynthVoice*>(handle);
    if (voice == nullptr || voice->ulInvalid != 0) return -1.0f;
    return Manager()->GetPosSynth(voice->pManagerVoice, type);
}

// Takes the channel record that StartExcitation passes to StartSynth, not an excitation's handle.
// A channel with only impacts, or with no voices, gives false.
bool CSynthManager::IsVoiceVirtualisable(void* handle) const {
    const auto* channel = static_cast<const CSynthChannel*>(handle);
    if (channel == nullptr) return false;
    for (__sndPos* at = channel->Voices.GetHeadPosition(); at != nullptr;) {
        if (channel->Voices.GetNext(at)->eType != SYNTH_IMPACT) return true;
    }
    return false;
}

bool CSynthManager::LoadSynthResource(_tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, char* payload) {
    // The conversion reads no state of the sound manager, and the package
    // thread loads too: it does not make the manager for it.
    return SynthesisExt().LoadSynthResource(disk, mem, payload);
}

void CSynthManager::StopAll() {
    while (!m_Voices.IsEmpty()) {
        // The record leaves m_Voices before Stop, and DeleteSynthVoice accepts one that is no
        // longer listed. With three valid records on one sounding channel, the first Stop ends the
        // shared voice and marks the other two, which are then simply freed.
        CSynthVoice* voice = m_Voices.RemoveHead();
        // Manager() makes the sound manager on first use, so its existence is checked first;
        // otherwise shutting down could create it.
        if (SndManager::HasInstance()) {
            Stop(voice);
        } else {
            // With no sound manager there is nothing to stop, and only the records are released.
            RemRefSynthChannel(voice);
            FreeRecord(voice);
        }
    }
    while (!m_Channels.IsEmpty()) FreeRecord(m_Channels.RemoveHead());
}
