// The switch container: its loader, the switch voice that ties the
// container's play slot to the chosen element's, and the pick that follows
// the game's value.
#include "sound/playback/snd_switch.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/playback/snd_callback_client.h"

namespace {

// Plays one element of a container, chosen by a value the game supplies, and picks again when
// parameters are set. SND_fn_lPlaySwitch builds a SwitchVoice, whose callback client answers with
// the value; PickChildResource turns that value into a resource, and Play starts it as a voice of
// the play layer. The SwitchVoice pointer is the handle the kind's row receives, and pause, resume
// and position are passed on to hElement. A set-parameter, set-dynamic or playing test that
// answers 0 has already freed the handle, so the caller must drop it.
constexpr uint32_t kSwitchNone = 0xFFFFFFFFu;
// Negative as an int32_t because the top bit is set, which the status < 0 test in
// SND_fn_lPlaySwitch relies on.
constexpr int32_t kSwitchFailure = static_cast<int32_t>(0x80004005u);
constexpr uint32_t kSwitchDynamicParam = 1u << 3;
// Disk words (byte offset / 4).
constexpr uint32_t kSwDiskCount = 7, kSwDiskId = 8, kSwDiskDefault = 9, kSwDiskDynamic = 10;

void* SwAsPointer(uint32_t word) { return reinterpret_cast<void*>(uintptr_t{word}); }

// Owns the element's voice: hElement is either a voice to stop or SND_C_InvalidVoice, and the
// destructor stops what is still held. Copying is deleted because two copies would stop the same
// element.
struct SwitchVoice {
    // Starts no sound. It reports through status, since a constructor returns nothing, and a voice
    // with a negative status must be freed without being played.
    SwitchVoice(void* objectType, void* gameObject, void* emitter, int32_t dynamic, _tduRefRes container,
                int32_t& status);
    ~SwitchVoice() { Stop(); }
    SwitchVoice(const SwitchVoice&) = delete;
    SwitchVoice& operator=(const SwitchVoice&) = delete;

    int32_t Play(int32_t channel, _SoundParam* param, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);
    // Answers 0 when nothing can play. With changed at 0 it answers 1 and leaves element
    // unwritten, so read element only when changed is 1.
    int32_t PickChildResource(_tduRefRes& element, int32_t& changed);
    int32_t SetParam(_SoundParam* param, const VUSKFXCHAININFO& fx);
    int32_t SetDynamic(int32_t dynamic);
    void Stop() {
        if (hElement != SND_C_InvalidVoice) SND_fn_vStopSnd(hElement);
        hElement = SND_C_InvalidVoice;
    }

    // Makes the first pick count as a change. Without it, a game that gives no answer yields
    // kSwitchNone, equal to the initial ulCurrentValue, and Play would start an element that was
    // never looked up.
    int32_t lForcedPick = 1;
    uint32_t ulCurrentValue = kSwitchNone;
    void* hElement = SND_C_InvalidVoice;
    _tduRefRes stElement{0};
    _tduRefRes stContainer;
    // Play's arguments, kept so that SetParam can start another element in the same way.
    int32_t lA = 0, lB = 0;
    int32_t lChannel = -1;
    Vusk::SingleCallbackClient<Vusk::SwitchCallbackObject> m_SwitchClient;
};

// The container's words, resolved under the data lock; false when it is
// no longer loaded.
bool SwContainerWords(_tduRefRes container, SND_tdstSwitchMem& out) {
    // The words are copied out while the lock is held, so callers can use them after it is
    // released.
    VuskDataAutoLock lock;
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(
        Vusk::Private::ObjectIndexView{container.ulIndex}.GetObjectInternal());
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_SWITCH) return false;
    out = mem->stSwitch;
    return true;
}

SwitchVoice::SwitchVoice(void* objectType, void* gameObject, void* emitter, int32_t dynamic, _tduRefRes container,
                         int32_t& status)
    : stContainer(container), m_SwitchClient(objectType) {
    status = 0;
    SND_tdstSwitchMem words{};
    if (!SwContainerWords(container, words)) {
        status = kSwitchFailure;
        return;
    }
    Vusk::SwitchCallbackObject* object =
        m_SwitchClient.InitCallbackObject(0, Vusk::MakeTuple(gameObject, emitter, words.ulSwitchId), dynamic, 0);
    // No callback object, or one with no switch function set, counts as failure, so the default
    // element is not used in that case.
    if (object == nullptr || !object->IsSetSwitch()) status = kSwitchFailure;
}

// 1 when the resource is loaded.
int32_t SwLoaded(_tduRefRes resource) {
    VuskDataAutoLock lock;
    return Vusk::Private::ObjectIndexView{resource.ulIndex}.GetObjectInternal() != nullptr ? 1 : 0;
}

int32_t SwitchVoice::PickChildResource(_tduRefRes& element, int32_t& changed) {
    Vusk::SwitchCallbackObject* object = m_SwitchClient.Get();
    const int32_t* answer = object != nullptr ? object->GetSwitchValue() : nullptr;
    const uint32_t v = answer != nullptr ? static_cast<uint32_t>(*answer) : kSwitchNone;
    // The whole "or" is the condition of the ?:, so changed is 1 for a new value or for the forced
    // first pick.
    changed = v != ulCurrentValue || lForcedPick != 0 ? 1 : 0;
    if (changed == 0) return 1;
    lForcedPick = 0;
    ulCurrentValue = v;
    _tduRefRes match{0}, fallback{0};
    bool found = false, defaulted = false;
    {
        // Held for the whole walk, because e points into the container's own data.
        VuskDataAutoLock lock;
        const auto* mem = static_cast<const _tdstBlockResourceMem*>(
            Vusk::Private::ObjectIndexView{stContainer.ulIndex}.GetObjectInternal());
        if (mem == nullptr || mem->ulKind != SND_RESOURCE_SWITCH) return 0;
        const SND_tdstSwitchMem& s = mem->stSwitch;
        const auto* e = s.ulElementCount != 0
                            ? reinterpret_cast<const SND_tdstSwitchElement*>(mem->Data() + s.ulElementOffset)
                            : nullptr;
        // The first match wins when a value is listed twice.
        for (uint32_t i = 0; i < s.ulElementCount && !found; ++i) {
            if (e[i].ulValue == v) {
                match = _tduRefRes{e[i].ulResource};
                found = true;
            }
        }
        // The default is a value to look up, not an index. With elements 5 and 7 and a default of
        // 7, a game value of 5 picks the first and 9 falls back to the second; with a default of
        // kSwitchNone, 9 picks nothing.
        for (uint32_t i = 0; i < s.ulElementCount && !found && !defaulted && s.ulDefaultValue != kSwitchNone; ++i) {
            if (e[i].ulValue == s.ulDefaultValue) {
                fallback = _tduRefRes{e[i].ulResource};
                defaulted = true;
            }
        }
    }
    if (!found && !defaulted) return 0;
    element = found ? match : fallback;
    // A matched element that is not loaded gives 0; the default is not tried in its place.
    return SwLoaded(element);
}

int32_t SwitchVoice::Play(int32_t channel, _SoundParam* param, int32_t a, int32_t b, const VUSKFXCHAININFO& fx) {
    lA = a;
    lB = b;
    lChannel = channel;
    int32_t changed = 0;
    if (PickChildResource(stElement, changed) == 0) return 0;
    hElement = SND_fn_lPlaySnd(stElement, channel, param, a, b, fx);
    return hElement != SND_C_InvalidVoice ? 1 : 0;
}

int32_t SwitchVoice::SetParam(_SoundParam* param, const VUSKFXCHAININFO& fx) {
    _tduRefRes element{0};
    int32_t changed = 0;
    // The 0 makes SwSetParam free the voice, and the destructor then stops the element still held.
    if (PickChildResource(element, changed) == 0) return 0;
    if (changed != 0) {
        if (hElement != SND_C_InvalidVoice) SND_fn_vStopSnd(hElement);
        // The new element starts with param, so it needs no separate parameter call.
        hElement = SND_fn_lPlaySnd(element, lChannel, param, lA, lB, fx);
    } else if (hElement != SND_C_InvalidVoice && SND_fn_bSetParamSnd(hElement, param, fx) == 0) {
        // The element answered 0, so its handle is dropped here and the destructor does not stop
        // it again.
        hElement = SND_C_InvalidVoice;
    }
    return hElement != SND_C_InvalidVoice ? 1 : 0;
}

int32_t SwitchVoice::SetDynamic(int32_t dynamic) {
    SND_tdstSwitchMem words{};
    const bool container = SwContainerWords(stContainer, words);
    // Following needs both the request and the container's own flag; a container no longer loaded
    // turns it off.
    m_SwitchClient.SetDynamic(dynamic != 0 && container && words.ulDynamic != 0 ? 1 : 0);
    // The element gets the caller's request unchanged, not the combined flag above.
    return SNDPLAY_SetDynamicVoice(hElement, dynamic);
}

void SwFree(SwitchVoice* voice) { VuskExt::Memory::Delete(voice); }

// --- the kind's row ------------------------------------------------------------------------
SwitchVoice* SwAsVoice(void* h) { return static_cast<SwitchVoice*>(h); }

void SwPause(void* h) { SND_fn_vPauseSnd(SwAsVoice(h)->hElement); }
void SwResume(void* h) { SND_fn_vResumeSnd(SwAsVoice(h)->hElement); }
// An answer of 0 ends the switch: the voice goes with it.
int32_t SwUntilTheEnd(void* h, int32_t result) {
    if (result == 0) SwFree(SwAsVoice(h));
    return result;
}
int32_t SwSetParam(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    return SwUntilTheEnd(h, SwAsVoice(h)->SetParam(param, fx));
}
int32_t SwTestIsPlaying(void* h, const CWaveMarkerParams* params) {
    SwitchVoice* voice = SwAsVoice(h);
    if (SND_fn_bTestIsPlayingSnd(voice->hElement, params) == 1) return 1;
    // Cleared first, so that freeing the switch voice does not stop an element that has finished.
    voice->hElement = SND_C_InvalidVoice;
    return SwUntilTheEnd(h, 0);
}
int32_t SwSetDynamicVoice(void* h, int32_t dynamic) { return SwUntilTheEnd(h, SwAsVoice(h)->SetDynamic(dynamic)); }
void SwStop(void* h) {
    if (h != nullptr) SwFree(SwAsVoice(h));
}
float SwGetPos(void* h) { return SND_fn_fGetPosSnd(SwAsVoice(h)->hElement); }
int32_t SwGetWaveMarkerOccurenceList(void* h, const CWaveMarkerParams* params) {
    return SND_fn_vGetWaveMarkerOccurenceListSnd(SwAsVoice(h)->hElement, params);
}
// The container counts as referenced as well as the element, since later picks read its table
// again.
int32_t SwIsAtomicObjectReferenced(void* h, uint32_t id, uint32_t objectClass) {
    SwitchVoice* voice = SwAsVoice(h);
    if (objectClass == SND_C_ObjectClassResource && SND_fn_bIsResourceOfId(voice->stContainer, id)) return 1;
    return SND_IsAtomicObjectReferencedByVoice(voice->hElement, id, objectClass);
}

}  // namespace

bool SND_fn_bLoadSwitchResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*,
                                uint8_t*) {
    const uint32_t offset = SND_ulReadDiskWord(*disk, SND_DISK_TABLE_OFFSET);
    const uint32_t count = SND_ulReadDiskWord(*disk, kSwDiskCount);
    // The table must lie whole and aligned in the resource's data.
    if (!SND_fn_bTableFitsResourceData(*mem, offset, count, sizeof(SND_tdstSwitchElement))) return false;
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    SND_tdstSwitchMem& s = mem->stSwitch;
    s.ulElementOffset = count != 0 ? offset : SND_C_NoOffset;
    s.ulElementCount = count;
    s.ulElementStride = sizeof(SND_tdstSwitchElement);
    s.ulSwitchId = SND_ulReadDiskWord(*disk, kSwDiskId);
    s.ulDefaultValue = SND_ulReadDiskWord(*disk, kSwDiskDefault);
    s.ulDynamic = SND_ulReadDiskWord(*disk, kSwDiskDynamic);
    auto* e = count != 0 ? reinterpret_cast<SND_tdstSwitchElement*>(mem->Data() + offset) : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* stored = reinterpret_cast<const uint8_t*>(&e[i]);
        // Both words are read before either is written, because the entry is converted in place:
        // the big-endian id at byte 0 and value at byte 4 give way to an object index and a native
        // value. A table must therefore be converted only once.
        const uint32_t id = SND_ulReadBe32(stored), value = SND_ulReadBe32(stored + 4);
        e[i].ulResource = Vusk::Private::SND_GetResourceReference(id).m_ulIndex;
        e[i].ulValue = value;
    }
    return true;
}

void* SND_fn_lPlaySwitch(int32_t channel, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                         const VUSKFXCHAININFO& fx) {
    if (param == nullptr) return SND_C_InvalidVoice;
    SND_tdstSwitchMem words{};
    const bool known = SwContainerWords(container, words);
    const int32_t dynamic = (param->ulFlags & kSwitchDynamicParam) != 0 && known && words.ulDynamic != 0 ? 1 : 0;
    int32_t status = kSwitchFailure;
    SwitchVoice* voice = VuskExt::Memory::New<SwitchVoice>(
        SwAsPointer(param->aulIds[SND_C_SoundParamObjectTypeWord]), SwAsPointer(param->aulIds[0]),
        SwAsPointer(param->aulIds[2]), dynamic, container, status);
    // The order matters: Play runs only on a voice that exists and was set up. SwStop takes the
    // null left by a failed allocation.
    if (voice == nullptr || status < 0 || voice->Play(channel, param, a, b, fx) == 0) {
        SwStop(voice);
        return SND_C_InvalidVoice;
    }
    return voice;
}

// The entries are matched by position, so they must keep the member order of SND_tdstPlayKind.
const SND_tdstPlayKind SND_C_SwitchKind{&SND_fn_bLoadSwitchResource,
                                        &SND_fn_lPlaySwitch,
                                        &SwPause,
                                        &SwResume,
                                        &SwSetParam,
                                        &SwStop,
                                        &SwGetPos,
                                        &SwTestIsPlaying,
                                        &SwGetWaveMarkerOccurenceList,
                                        &SwSetDynamicVoice,
                                        &SwIsAtomicObjectReferenced};
