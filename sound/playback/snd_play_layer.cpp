// The play layer: the play slots, the kinds' rows, start, stop and the
// frame, the global effect, the listeners and the resource-play
// notifications. Resource records are resolved afresh for every read, under
// the data lock; the sound manager takes the tool lock itself.
#include "sound/playback/snd_play_layer.h"

#include <algorithm>
#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_client_buffer_ext.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_multilayer.h"
#include "sound/playback/snd_multitrack_ext.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_random.h"
#include "sound/playback/snd_renderer_hooks.h"
#include "sound/playback/snd_sequence.h"
#include "sound/playback/snd_switch.h"
#include "sound/playback/snd_synth_manager.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_manager.h"
#include "sound/playback/snd_theme_transition.h"
#include "sound/playback/snd_wave_marker_ext.h"

namespace {

// Gives every playing sound a slot in a fixed table and steers it through a row of functions
// chosen by its resource's kind. SND_fn_lPlaySnd reserves a slot, lets the row's Play start the
// sound and stores the returned kind handle; later calls turn the voice handle back into the slot,
// look the row up again from the stored resource and forward to it. A slot is freed by a stop, by
// a failed start or when its row reports 0. SND_fn_eInitSnd must succeed before the frame call
// does any work, and SND_fn_vDesInitSnd undoes it in a fixed order.
constexpr uint32_t kSlots = 1024;
// Stands in ulMarker from the reservation of a slot until its release, which sets the word to 0.
constexpr uint32_t kSlotMarker = 0x04902385;
constexpr uint32_t kMixRate = 32000;

// One play slot; its address is the voice handle.
struct PlaySlot {
    // This word decides whether a handle is alive. The other fields keep their last values after a
    // release, so it has to be tested before hKind or stResource is used.
    uint32_t ulFree = 1;  // free before the layer's start too
    uint32_t ulActive;    // set by the first reservation, never cleared
    uint32_t ulReserved;  // during the kind's play call
    uint32_t ulUser;      // 0: made by a play
    uint32_t ulMarker;
    void* hKind;          // what the kind's play function returned
    _tduRefRes stResource;
    uint32_t ulPaused;
};
PlaySlot g_slots[kSlots];

// Set to 1 only when the sound manager's Init succeeded in the latest start; any other value makes
// SND_fn_eInitSnd tear everything down again.
int32_t g_eInitSndManager = 0;
int32_t g_bSndPlayInitDone = 0;

// --- the Sxd functions: samples, silences, synthesis and kind 10 through the sound manager ---
void PauseSxd(void* h) { SndManager::Instance()->Pause(h); }
void ResumeSxd(void* h) { SndManager::Instance()->Resume(h); }
int32_t SetParamSxd(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    return SndManager::Instance()->SetParam(h, param, fx);
}
void StopSxd(void* h) { SndManager::Instance()->Stop(h); }
float GetPosSxd(void* h) { return SndManager::Instance()->GetPos(h); }
int32_t TestIsPlayingSxd(void* h, const CWaveMarkerParams* params) {
    return SndManager::Instance()->TestIsPlaying(h, params);
}
// The markers the voice's position passed; without a key the voice only
// follows the position.
int32_t GetWaveMarkerOccurenceListSxd(void* h, const CWaveMarkerParams* params) {
    if (params == nullptr) return 1;
    // Read before the two locks are taken, because the manager does its own locking.
    const float position = SndManager::Instance()->GetPos(h);
    VuskToolAutoLock tool;
    VuskDataAutoLock data;
    // An all-ones pointer means no key. The marker list is then left empty and null is passed in
    // its place, while the position is still handed on.
    const bool keyed = params->pKey != reinterpret_cast<void*>(~uintptr_t{0});
    const _tdstWaveMarkerList list = keyed ? WaveMarkerExt::RetrieveWaveMarkerListFromResource(h) : _tdstWaveMarkerList{};
    return WaveMarkerExt::GetWaveMarkerOccurenceList(h, position, *params, keyed ? &list : nullptr);
}
int32_t GetWaveMarkerOccurenceListDoNothing(void*, const CWaveMarkerParams*) { return 1; }
int32_t IsAtomicObjectReferencedSxd(void* h, uint32_t id, uint32_t objectClass) {
    return SndManager::Instance()->IsAtomicObjectReferencedByVoice(h, id, objectClass) ? 1 : 0;
}
void* PlaySxd(int32_t, _tduRefRes resource, _SoundParam* param, int32_t a, int32_t b, const VUSKFXCHAININFO& fx) {
    return SndManager::Instance()->Play(resource, param, a, b, fx);
}
bool LoadSilence(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* name, uint8_t* data) {
    return SND_fn_bLoadSilenceResource(disk, mem, name, data);
}

// The base that the multitrack, silence, synthesis and kind 10 rows are copied from, so a change
// here reaches them too. The entries are positional; the null one is SetDynamicVoice, which
// SNDPLAY_SetDynamicVoice treats as accepted.
constexpr SND_tdstPlayKind kSxdRow{&SND_fn_bLoadSampleResource,
                                   &PlaySxd,
                                   &PauseSxd,
                                   &ResumeSxd,
                                   &SetParamSxd,
                                   &StopSxd,
                                   &GetPosSxd,
                                   &TestIsPlayingSxd,
                                   &GetWaveMarkerOccurenceListSxd,
                                   nullptr,
                                   &IsAtomicObjectReferencedSxd};

// A theme plays through the theme manager; its handle is the theme.
int32_t TestIsPlayingTheme(void* h, const CWaveMarkerParams* params) {
    // The theme function takes its parameters by reference, so default ones stand in for a null
    // pointer.
    const CWaveMarkerParams none;
    return SND_fn_bTestIsPlayingTheme(h, params != nullptr ? *params : none);
}
int32_t GetWaveMarkerOccurenceListTheme(void* h, const CWaveMarkerParams* params) {
    return params != nullptr ? SND_fn_vGetWaveMarkerOccurenceListTheme(h, *params) : 1;
}
void* PlayTheme(int32_t channel, _tduRefRes resource, _SoundParam* param, int32_t a, int32_t b,
                const VUSKFXCHAININFO& fx) {
    void* theme = SND_fn_lPlayTheme(channel, resource, param, a, b, fx);
    // Themes have their own failure value. It is translated because associe_snd recognises only
    // SND_C_InvalidVoice and would otherwise keep the slot for a theme that never started.
    return theme == SND_C_NoTheme ? SND_C_InvalidVoice : theme;
}
constexpr SND_tdstPlayKind kThemeRow{&SND_fn_bLoadThemeResource,
                                     &PlayTheme,
                                     &SND_fn_vPauseTheme,
                                     &SND_fn_vResumeTheme,
                                     &SND_fn_bSetParamTheme,
                                     &SND_fn_vStopTheme,
                                     &SND_fn_fGetPosTheme,
                                     &TestIsPlayingTheme,
                                     &GetWaveMarkerOccurenceListTheme,
                                     nullptr,
                                     &THM_IsAtomicObjectReferenced};

// The dynamic flag reaches a 3-D multitrack's callback object.
int32_t MTT_SetDynamicVoice(void* h, int32_t dynamic) { return SndManager::Instance()->SetDynamicVoice(h, dynamic); }

// A multitrack plays through the sound manager, as a sample does.
SND_tdstPlayKind MultiTrackRow() {
    SND_tdstPlayKind row = kSxdRow;
    row.Load = &SND_fn_bLoadMultiTrackResource;
    row.SetDynamicVoice = &MTT_SetDynamicVoice;
    return row;
}

SND_tdstPlayKind SilenceRow() {
    SND_tdstPlayKind row = kSxdRow;
    row.Load = &LoadSilence;
    row.GetWaveMarkerOccurenceList = &GetWaveMarkerOccurenceListDoNothing;
    return row;
}
// Synthesis and kind 10 share the Sxd operations but play nothing here (a
// synthesis resource plays through its association); kind 10 has no loader.
SND_tdstPlayKind UnplayedSxdRow() {
    // Starts from the silence row, so its marker function does nothing either. With Play null,
    // SND_fn_lPlaySnd ends with an invalid voice and frees the slot.
    SND_tdstPlayKind row = SilenceRow();
    row.Load = nullptr;
    row.Play = nullptr;
    return row;
}
bool LoadSynthesis(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*, uint8_t* data) {
    return CSynthManager::GetInstance()->LoadSynthResource(const_cast<_tdstBlockResourceDisk*>(disk), mem,
                                                           reinterpret_cast<char*>(data));
}
SND_tdstPlayKind SynthesisRow() {
    SND_tdstPlayKind row = UnplayedSxdRow();
    row.Load = &LoadSynthesis;
    return row;
}

// Rows by kind. A row whose Play is null plays nothing.
const SND_tdstPlayKind* Rows() {
    // Built on the first call and unchanged afterwards, so pointers into it stay valid. The
    // position in the array is the kind number, and a row put in the wrong place would send a
    // resource to another kind's functions.
    static const SND_tdstPlayKind rows[SND_C_PlayKinds] = {
        // kind 0: none
        SND_tdstPlayKind{},
        // kind 1: sample
        kSxdRow,
        // kind 2: sequence
        SND_C_SequenceKind,
        // kind 3: switch
        SND_C_SwitchKind,
        // kind 4: random
        SND_C_RandomKind,
        // kind 5: theme
        kThemeRow,
        // kind 6: multitrack
        MultiTrackRow(),
        // kind 7: multilayer
        SND_C_MultiLayerKind,
        // kind 8: silence
        SilenceRow(),
        // kind 9: synthesis; kind 10
        SynthesisRow(),
        UnplayedSxdRow(),
    };
    return rows;
}

// One resolution of a reference, under the data lock for the scope.
class Resolved {
public:
    // Members are built in the order they are declared, so m_Lock is held before the index is
    // resolved. Moving m_pMem above it would read the object table unlocked.
    explicit Resolved(_tduRefRes resource)
        : m_pMem(static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{resource.ulIndex}.GetObjectInternal())) {}
    const _tdstBlockResourceMem* operator->() const { return m_pMem; }
    explicit operator bool() const { return m_pMem != nullptr; }

private:
    VuskDataAutoLock m_Lock;
    const _tdstBlockResourceMem* m_pMem;
};

// The kind's row of a resource; kinds past the table have none.
const SND_tdstPlayKind* RowOf(_tduRefRes resource) {
    // The lock ends on return, but the result points into the static table and not into the
    // record, so it can be used afterwards. An unloaded resource gives null, and the callers then
    // treat the sound as gone.
    Resolved mem(resource);
    if (!mem || mem->ulKind >= SND_C_PlayKinds) return nullptr;
    return &Rows()[mem->ulKind];
}

void pre_initSnd() {
    for (PlaySlot& slot : g_slots) {
        slot.ulFree = 1;
        slot.ulMarker = 0;
    }
}

// Takes the first free slot, or gives null when all 1024 are in use. The slot counts as taken from
// here on, with an invalid kind handle until associe_snd fills it in, so a play made during the
// kind's own Play call gets a different one.
PlaySlot* pre_associe_snd() {
    for (PlaySlot& slot : g_slots) {
        if (slot.ulFree == 0) continue;
        slot.ulMarker = kSlotMarker;
        slot.ulActive = 1;
        slot.ulFree = 0;
        slot.ulReserved = 1;
        slot.hKind = SND_C_InvalidVoice;
        return &slot;
    }
    return nullptr;
}

// Only frees the slot; it does not stop the sound. The next reservation may hand out the same
// address, so the old handle must no longer be used.
void desassocie_snd(PlaySlot* slot) {
    slot->ulMarker = 0;
    slot->ulFree = 1;
}

void* associe_snd(PlaySlot* slot, void* handle, _tduRefRes resource, uint32_t user) {
    // A failed start gives the reservation back here, which lets callers pass on the kind's result
    // untested.
    if (handle == SND_C_InvalidVoice) {
        desassocie_snd(slot);
        return SND_C_InvalidVoice;
    }
    slot->hKind = handle;
    slot->stResource = resource;
    slot->ulActive = 1;
    slot->ulFree = 0;
    slot->ulReserved = 0;
    slot->ulUser = user;
    slot->ulPaused = 0;
    return slot;
}

void UpdateDynVolume(_SoundParam* param, int32_t volume) {
    // Summed in 64 bits so that two large negative volumes cannot wrap around to a loud one. A
    // result under the floor is stored as the floor.
    const int64_t sum = int64_t{param->rVolume} + volume;
    param->rVolume = sum < SND_C_VolumeFloordB ? SND_C_VolumeFloordB : static_cast<SndReal>(sum);
}

int32_t ResourceVolume(_tduRefRes resource) {
    Resolved mem(resource);
    return mem ? mem->lVolume : 0;
}

// The handle as a slot; a handle outside the table is no slot.
PlaySlot* Slot(void* h) {
    auto* slot = static_cast<PlaySlot*>(h);
    // Checks only that the address lies in the table. Whether the slot is in use is for the caller
    // to test through ulFree.
    return slot >= g_slots && slot < g_slots + kSlots ? slot : nullptr;
}

// Queues one record for the listeners of the sound's object type. Only samples and multitracks are
// reported, and only if the resource asks for it or all callbacks are wanted. The values are
// copied out so that the data lock is released before the queue is touched.
void PushResourceNotification(_tduRefRes resource, const _SoundParam& param) {
    uint32_t id = 0, value = 0;
    {
        Resolved mem(resource);
        if (!mem || (mem->ulKind != SND_RESOURCE_SAMPLE && mem->ulKind != SND_RESOURCE_MULTITRACK)) return;
        const bool sample = mem->ulKind == SND_RESOURCE_SAMPLE;
        const uint32_t notify = sample ? mem->stSample.ulNotify : mem->stMultiTrack.ulNotify;
        if (notify == 0 && SND_AreAllSampleResourceCallbacksReceived() == 0) return;
        id = mem->ulId;
        value = sample ? mem->stSample.ulNotifyValue : mem->stMultiTrack.ulNotifyValue;
    }
    std::vector<SND_tdstResourcePlayInfoOccurence>* pending =
        ResourcePlaySubjects::Instance().Pending(param.aulIds[SND_C_SoundParamObjectTypeWord]);
    // Nobody listens to this object type, so the occurrence is dropped.
    if (pending == nullptr) return;
    // The request's words: game object, type, emitter, request, event.
    pending->push_back({{id, 0xFFFFFFFFu, param.aulIds[4], param.aulIds[0], param.aulIds[2], param.aulIds[3], value}});
}

// What the tools ask of the loaded objects, answered by the atomic objects
// and the packages.
bool FileName(uint32_t id, int32_t streamed, int32_t, sndCString& name) {
    return SND_GetAtomicObjectFileName(id, streamed != 0, false, &name) == 1;
}
bool IsLazy() { return SND_IsAtomicLazy(); }
uint32_t Encoding(const SndResourceRef& resource, uint32_t track) {
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem != nullptr && mem->ulKind == SND_RESOURCE_MULTITRACK)
        return track < mem->stMultiTrack.GetNbTracks() ? mem->GetTracks()[track].ulEncoding : 0;
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE ? mem->stSample.ulZip : 0;
}

}  // namespace

// --- start, stop, frame ------------------------------------------------------------------

void SND_fn_vInstallPlayLayerLoaders() {
    // Covers kinds 1 to 9; kind 0 and kind 10 have no loader. A row without one leaves the entry
    // already in the table alone.
    for (uint32_t kind = 1; kind < 10; ++kind) {
        if (Rows()[kind].Load != nullptr) SND_g_ResourceLoaders.LoadKind[kind] = Rows()[kind].Load;
    }
}

namespace {

// What an atomic object's unload asks of this layer: every association that
// plays the object ends before its memory goes, and the renderer gives back
// its share of a resource or of sound data. Installed while the sound
// manager lives.
void StopOnAtomicUnload(uint32_t id, uint32_t objectClass, bool restart) {
    (void)Vusk::Private::Asso::StopOnAtomicUnload(id, objectClass, restart ? 1 : 0);
}
void UnloadResource(_tdstBlockResourceMem* mem) { SndManager::Instance()->UnloadResource(mem); }
void UnloadSndData(SndData* data) { SndManager::Instance()->UnloadSndData(data); }

// All three hooks reach the associations or the sound manager, so they are set and cleared
// together.
void InstallUnloadHooks(bool remove) {
    SND_g_ResourceLoaders.StopOnAtomicUnload = remove ? nullptr : &StopOnAtomicUnload;
    SND_g_ResourceLoaders.UnloadResource = remove ? nullptr : &UnloadResource;
    SND_g_ResourceLoaders.UnloadSndData = remove ? nullptr : &UnloadSndData;
}

}  // namespace

// Starts the layer once: a repeated call with a living manager returns 1 and changes nothing.
// Otherwise the slots are freed, the manager is started, and only then are the hooks, loaders,
// themes and sequences set up. If the manager does not start, the teardown runs and the result is
// 0.
int32_t SND_fn_eInitSnd(const _SND_tdstInitStruct* /*init*/) {
    if (g_bSndPlayInitDone != 0 && SndManager::HasInstance()) return 1;
    pre_initSnd();
    // Set before the manager's Init, so the tools can ask about loaded objects from the moment the
    // manager runs.
    SND_g_ToolObjectHooks = SND_tdstToolObjectHooks{&FileName, &IsLazy, &SND_GetStreamedPackageFileOffset, &Encoding};
    g_eInitSndManager = 0;
    if (SND_fn_eInitSxdMic() == 1) {
        SndManager* manager = SndManager::Instance();
        // The mix format is 16-bit PCM with 2 channels at 32000 Hz.
        if (manager != nullptr && manager->Init(_SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, 2, kMixRate}, nullptr) == 1) {
            g_eInitSndManager = 1;
            SND_fn_vInstallRendererHooks();
            SND_fn_vInstallSoundManagerHooks();
            SND_fn_vInstallPlayLayerLoaders();
            InstallUnloadHooks(false);
            SND_fn_vInitTheme();
            SND_fn_vInitSeq();
            g_bSndPlayInitDone = 1;
        }
    }
    if (g_eInitSndManager != 1) {
        SND_fn_vDesInitSnd();
        return 0;
    }
    return 1;
}

// Also runs after a failed start, so each step has to cope with parts that were never set up. The
// order matters: sounds end first, then sequences and themes, then the synthesis voices, and the
// manager they all play on goes near the end.
void SND_fn_vDesInitSnd() {
    // Every sound ends before the voices it plays on.
    while (Vusk::Private::Asso* head = Vusk::Private::Asso::m_AssociationList.m_pHead)
        Vusk::Private::Asso::KillAndDestroyAsso(head);
    SND_fn_vDesInitSeq();
    SND_fn_vDesInitTheme();
    // The kinds this layer loads go with it: a package read after the stop
    // finds only the engine's own loaders.
    SND_fn_vRestoreEngineResourceLoaders();
    // The synthesis voices end while the sound manager they play on lives.
    CSynthManager::GetInstance()->StopAll();
    SND_fn_vDestroyClientBufferExt();
    SND_fn_vRemoveSoundManagerHooks();
    SND_fn_vRemoveRendererHooks();
    // The unload hooks call the manager's instance, so they are cleared before it is destroyed.
    InstallUnloadHooks(true);
    // Both live in the sound memory, which may end after this.
    SND_fn_vDestroyThemeExt();
    SND_fn_eInitSxdMic();
    SndManager::DestroyInstance();
    SND_g_ToolObjectHooks = {};
    g_bSndPlayInitDone = 0;
}

// Both conditions count, because the manager can be gone while the flag is still set.
bool SND_fn_bIsSndPlayInitDone() { return g_bSndPlayInitDone != 0 && SndManager::HasInstance(); }

// The frame step: synthesis first, then the sound manager, then the themes. It does nothing while
// the layer is not started.
void SND_fn_vSynchroSnd() {
    if (!SND_fn_bIsSndPlayInitDone()) return;
    CSynthManager::GetInstance()->Synchro();
    SndManager::Instance()->Synchro();
    SND_fn_vSynchroTheme();
}

// --- playing ---------------------------------------------------------------------------------

void* SND_fn_lPlaySnd(_tduRefRes resource, int32_t channel, _SoundParam* param, int32_t a, int32_t b,
                      const VUSKFXCHAININFO& fx) {
    // The parameters are required, since the resource's volume is added to them in place. A null
    // pointer, an unloaded resource or a full table returns before they are changed.
    if (param == nullptr) return SND_C_InvalidVoice;
    uint32_t kind = 0;
    // Kind and volume are copied here so that the data lock is not held while the kind's Play
    // runs.
    int32_t volume = 0;
    {
        Resolved mem(resource);
        if (!mem) return SND_C_InvalidVoice;
        kind = mem->ulKind;
        volume = mem->lVolume;
    }
    PlaySlot* slot = pre_associe_snd();
    if (slot == nullptr) return SND_C_InvalidVoice;
    UpdateDynVolume(param, volume);
    const SND_tdstPlayKind* row = kind < SND_C_PlayKinds ? &Rows()[kind] : nullptr;
    void* handle = row != nullptr && row->Play != nullptr ? row->Play(channel, resource, param, a, b, fx)
                                                          : SND_C_InvalidVoice;
    // Only a sound that really started is reported, and only kinds that carry notify words in
    // their record.
    if (handle != SND_C_InvalidVoice && (kind == SND_RESOURCE_SAMPLE || kind == SND_RESOURCE_MULTITRACK)) {
        PushResourceNotification(resource, *param);
    }
    return associe_snd(slot, handle, resource, 0);
}

// A null parameter pointer returns 0 and leaves the sound alone; a missing row or a refusal by the
// kind also returns 0 but frees the slot, after which the handle is dead.
int32_t SND_fn_bSetParamSnd(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0 || param == nullptr) return 0;
    const SND_tdstPlayKind* row = slot->ulActive != 0 ? RowOf(slot->stResource) : nullptr;
    if (row == nullptr || row->SetParam == nullptr) {
        desassocie_snd(slot);
        return 0;
    }
    // The resource's volume is added on every call, so the caller has to fill in a fresh volume
    // each time. With a resource volume of -5, passing the same structure twice turns 0 into -5
    // and then -10.
    UpdateDynVolume(param, ResourceVolume(slot->stResource));
    const int32_t result = row->SetParam(slot->hKind, param, fx);
    if (result == 0) desassocie_snd(slot);
    return result;
}

int32_t SNDPLAY_SetDynamicVoice(void* h, int32_t dynamic) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0) return 0;
    const SND_tdstPlayKind* row = slot->ulActive != 0 ? RowOf(slot->stResource) : nullptr;
    if (row == nullptr) {
        desassocie_snd(slot);
        return 0;
    }
    // A kind without this function accepts the flag with 1. A 0 would free the slot of a sound
    // that is still playing.
    const int32_t result = row->SetDynamicVoice != nullptr ? row->SetDynamicVoice(slot->hKind, dynamic) : 1;
    if (result == 0) desassocie_snd(slot);
    return result;
}

// Polling is what returns the slot of a sound that ended by itself: when the kind answers 0, the
// slot is freed and can be given to the next play. A caller should drop the handle once it gets 0.
int32_t SND_fn_bTestIsPlayingSnd(void* h, const CWaveMarkerParams* params) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0) return 0;
    const SND_tdstPlayKind* row = slot->ulActive != 0 ? RowOf(slot->stResource) : nullptr;
    if (row == nullptr || row->TestIsPlaying == nullptr) {
        desassocie_snd(slot);
        return 0;
    }
    const int32_t result = row->TestIsPlaying(slot->hKind, params);
    if (result == 0) desassocie_snd(slot);
    return result;
}

// A released slot's kind handle is gone with its sound, so the free word is
// tested here too.
int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void* h, const CWaveMarkerParams* params) {
    PlaySlot* slot = Slot(h);
    // Every case with no list to fetch answers 1, the same value the do-nothing row gives.
    if (slot == nullptr || slot->ulFree != 0 || slot->ulActive == 0) return 1;
    const SND_tdstPlayKind* row = RowOf(slot->stResource);
    return row != nullptr && row->GetWaveMarkerOccurenceList != nullptr
               ? row->GetWaveMarkerOccurenceList(slot->hKind, params)
               : 1;
}

// The slot is freed even if the resource no longer resolves and no Stop can be found, so a stop
// cannot leave a slot occupied.
void SND_fn_vStopSnd(void* h) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0) return;
    if (slot->ulActive != 0) {
        const SND_tdstPlayKind* row = RowOf(slot->stResource);
        if (row != nullptr && row->Stop != nullptr) row->Stop(slot->hKind);
    }
    desassocie_snd(slot);
}

void SND_fn_vPauseSnd(void* h) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0 || slot->ulActive == 0) return;
    // Noted in the slot before the row is looked up, so the word is set even for a kind that has
    // no Pause.
    slot->ulPaused = 1;
    const SND_tdstPlayKind* row = RowOf(slot->stResource);
    if (row != nullptr && row->Pause != nullptr) row->Pause(slot->hKind);
}

void SND_fn_vChangeTrackVolumeSnd(SndReal volume, SndReal duration, int32_t type, int32_t track, uint32_t channel) {
    SND_fn_vChangeTrackVolumeSxd(volume, duration, type, track, channel);
}

void SND_fn_vResumeSnd(void* h) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0 || slot->ulActive == 0) return;
    slot->ulPaused = 0;
    const SND_tdstPlayKind* row = RowOf(slot->stResource);
    if (row != nullptr && row->Resume != nullptr) row->Resume(slot->hKind);
}

float SND_fn_fGetPosSnd(void* h) {
    PlaySlot* slot = Slot(h);
    // The result -1 means no position: the handle is not a live slot, or the row is missing or has
    // no GetPos.
    if (slot == nullptr || slot->ulFree != 0 || slot->ulActive == 0) return -1.0f;
    const SND_tdstPlayKind* row = RowOf(slot->stResource);
    return row != nullptr && row->GetPos != nullptr ? row->GetPos(slot->hKind) : -1.0f;
}

int32_t SND_IsAtomicObjectReferencedByVoice(void* h, uint32_t id, uint32_t objectClass) {
    PlaySlot* slot = Slot(h);
    if (slot == nullptr || slot->ulFree != 0 || slot->ulActive == 0) return 0;
    const SND_tdstPlayKind* row = RowOf(slot->stResource);
    return row != nullptr && row->IsAtomicObjectReferenced != nullptr
               ? row->IsAtomicObjectReferenced(slot->hKind, id, objectClass)
               : 0;
}

// --- the slots of theme part transitions ------------------------------------------------

void* SND_fn_pReservePlaySlot() { return pre_associe_snd(); }

// Completes a slot taken with SND_fn_pReservePlaySlot. An invalid kind handle frees it and returns
// an invalid voice, so the caller must not release it again. A user value other than 0 sets it
// apart from slots made by SND_fn_lPlaySnd.
void* SND_fn_pAssociatePlaySlot(void* slot, void* kindHandle, _tduRefRes resource, uint32_t user) {
    PlaySlot* s = Slot(slot);
    return s != nullptr ? associe_snd(s, kindHandle, resource, user) : SND_C_InvalidVoice;
}

// Frees the slot without stopping the kind's sound, which stays with the caller.
void SND_fn_vReleasePlaySlot(void* slot) {
    if (PlaySlot* s = Slot(slot)) desassocie_snd(s);
}

// A copy of the slot's words. For a free slot the handle and resource are leftovers, so the free
// flag has to be looked at first; false leaves the output untouched.
bool SND_fn_bGetPlaySlotState(void* slot, SND_tdstPlaySlotState* out) {
    const PlaySlot* s = Slot(slot);
    if (s == nullptr) return false;
    *out = SND_tdstPlaySlotState{s->ulFree != 0, s->ulActive != 0, s->hKind, s->stResource};
    return true;
}

void SND_fn_vSetPlaySlotResource(void* slot, _tduRefRes resource) {
    // Later calls on this voice find their row through stResource, so the new resource must suit
    // the kind handle already stored.
    if (PlaySlot* s = Slot(slot)) s->stResource = resource;
}

// Changes only the word in the slot; the sound itself is neither paused nor resumed.
void SND_fn_vSetPlaySlotPaused(void* slot, uint32_t paused) {
    if (PlaySlot* s = Slot(slot)) s->ulPaused = paused;
}

void SND_fn_vUpdateDynVolume(_SoundParam* param, int32_t volume) { UpdateDynVolume(param, volume); }

// --- what a resource is -------------------------------------------------------------------

float SND_fn_fGetLengthSnd(_tduRefRes resource) {
    Resolved mem(resource);
    return mem ? mem->GetResourceLength() : -1.0f;
}

bool SND_fn_bIsResourceOfId(_tduRefRes resource, uint32_t id) {
    Resolved mem(resource);
    return mem && mem->ulId == id;
}

bool SND_fn_bTableFitsResourceData(const _tdstBlockResourceMem& mem, uint32_t offset, uint32_t count, uint32_t size) {
    // Multiplied in 64 bits: 0x20000000 entries of 8 bytes would come to 0 in 32 bits and seem to
    // fit. Offset 16 with 3 entries of 8 needs 40 data bytes. An empty table fits whatever its
    // offset.
    return count == 0 || (offset % 4 == 0 && uint64_t{offset} + uint64_t{count} * size <= mem.ulDataBytes);
}

int32_t SND_fn_tdeGetResourceMaxNbChannel(const _tdstBlockResourceMem& resource) {
    uint32_t channels = 0;
    if (resource.ulKind == SND_RESOURCE_SAMPLE) channels = resource.stSample.ulChannels;
    if (resource.ulKind == SND_RESOURCE_SYNTHESIS) channels = resource.stSynth.stFormat.ulNbChannels;
    if (const _tdstMultiTrackElement* tracks = resource.GetTracks()) {
        // A multitrack counts as its widest track, so tracks with 1 and 2 channels give 2.
        for (uint32_t t = 0; t < resource.stMultiTrack.GetNbTracks(); ++t) channels = std::max(channels, tracks[t].ulChannels);
    }
    // Everything but mono and stereo becomes 3, including a kind for which no count was found.
    return channels == 1 ? 1 : channels == 2 ? 2 : 3;
}

// --- global effect -------------------------------------------------------------------------

void SND_fn_vSetEffectSnd(uint32_t effect) {
    // Kept in the repository as well as sent to the manager, so SND_fn_vGetEffectSnd can answer
    // while no manager exists. The cast to signed and back keeps all 32 bits.
    if (Vusk::VuskRepository* repository = Vusk::TheRepository()) {
        repository->m_lCurrentGlobalEffect.exchange(static_cast<int32_t>(effect));
    }
    if (SndManager::HasInstance()) SndManager::Instance()->SetEffect(effect);
}

uint32_t SND_fn_vGetEffectSnd() {
    const Vusk::VuskRepository* repository = Vusk::TheRepository();
    return repository != nullptr ? static_cast<uint32_t>(repository->m_lCurrentGlobalEffect.load()) : 0xFFFFFFFFu;
}

// --- listeners -----------------------------------------------------------------------------

void* SND_fn_hCreateMicroSnd(_MicroParam* param) {
    // All failures leave as -1, although the first creation step reports its own with null.
    void* const failed = reinterpret_cast<void*>(intptr_t{-1});
    void* micro = SND_fn_hCreateMicroSxdMic(param);
    if (micro == nullptr) return failed;
    // The listener must exist on both sides. If the manager refuses it, the half already made is
    // destroyed so that nothing is left behind; without a manager the first half alone is enough.
    if (SndManager::HasInstance() && SndManager::Instance()->CreateMicro(param, micro) == failed) {
        SND_fn_vDestroyMicroSxdMic(micro);
        return failed;
    }
    return micro;
}

void SND_fn_vSetMicroParamSnd(void* micro, _MicroParam* param) {
    SND_fn_vSetMicroParamSxdMic(micro, param);
    if (SndManager::HasInstance()) SndManager::Instance()->SetMicroParam(micro, param);
}

// A listener whose creation failed (-1) or never happened (-2) has nothing
// to destroy.
void SND_fn_vDestroyMicroSnd(void* micro) {
    const intptr_t handle = reinterpret_cast<intptr_t>(micro);
    if (handle == -1 || handle == -2) return;
    SND_fn_vDestroyMicroSxdMic(micro);
    if (SndManager::HasInstance()) SndManager::Instance()->DestroyMicro(micro);
}

bool SND_fn_bIsAudioModeSupportedSnd(int32_t audioMode) {
    // With no manager, no mode is reported as supported.
    if (!SndManager::HasInstance()) return false;
    VuskToolAutoLock tool;
    return SndManager::Instance()->IsAudioModeSupported(static_cast<_SND_tdeAudioMode>(audioMode));
}

// --- notifications -------------------------------------------------------------------------

ResourcePlaySubjects& ResourcePlaySubjects::Instance() {
    static ResourcePlaySubjects subjects;
    return subjects;
}

// Listening twice to a type keeps the one entry and what is already queued in it. Adding an entry
// may move the others, so a pointer from an earlier Pending call must not be kept across this.
void ResourcePlaySubjects::Listen(uint32_t objectType) {
    if (Pending(objectType) == nullptr) m_Subjects.push_back({objectType, {}});
}

// Occurrences still queued for the type are lost with its entry.
void ResourcePlaySubjects::StopListening(uint32_t objectType) {
    std::erase_if(m_Subjects, [&](const auto& subject) { return subject.first == objectType; });
}

// Null means that nobody listens to the type, which differs from an empty queue. The caller gets
// the queue itself and may add to it or empty it.
std::vector<SND_tdstResourcePlayInfoOccurence>* ResourcePlaySubjects::Pending(uint32_t objectType) {
    for (auto& [type, pending] : m_Subjects) {
        if (type == objectType) return &pending;
    }
    return nullptr;
}

// With 0 here, PushResourceNotification reports only the resources whose own ulNotify is set.
int32_t SND_AreAllSampleResourceCallbacksReceived() { return 0; }

// Null until a receiver is installed, so it has to be tested before a call.
void (*SND_g_pfnPostWaveMarker)(void* objectType, const SND_tdstWaveMarkerOccurence& occurrence) = nullptr;
