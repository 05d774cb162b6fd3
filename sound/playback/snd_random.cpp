// The random container: its loader, its two choosing modes and the voice
// that forwards every operation to the chosen element's play slot.
#include "sound/playback/snd_random.h"

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_timer.h"

namespace {

// Stands for no choice made yet. The loader stores it in both lLastResult and lLastElement, and
// RandomWeighted starts from it but turns it into an element or a silence before it stores
// anything.
constexpr int32_t kRandomNone = -2;
// As a weighted result this marks a silence; RandomChoose turns it into the null reference, and
// the next draw reads it back to apply ulSilenceRepeat.
constexpr int32_t kRandomSilence = -1;
// Disk words (byte offset / 4).
constexpr uint32_t kRandomDiskCount = 7, kDiskSilenceWeight = 8, kDiskSilenceRepeat = 9, kDiskShuffle = 10;

SndReal RandomEngineDraw() { return SND_fn_rGetRandomSnd(SND_C_RealOne); }

// One play of the container. While ulSilent is set, hElement stays SND_C_InvalidVoice and must not
// be forwarded to, so each operation below tests the flag first.
struct RandomVoice {
    void* hElement;
    _tduRefRes stContainer;
    uint32_t ulSilent;
};

// An empty container stores SND_C_NoOffset instead of a real offset, so the count is tested before
// the address is formed.
SND_tdstRandomElement* RandomElements(_tdstBlockResourceMem& mem) {
    SND_tdstRandomMem& r = mem.stRandom;
    return r.ulElementCount != 0 ? reinterpret_cast<SND_tdstRandomElement*>(mem.Data() + r.ulElementOffset) : nullptr;
}

_tduRefRes RandomChoose(_tdstBlockResourceMem& mem, int32_t index) {
    return index >= 0 ? _tduRefRes{RandomElements(mem)[index].ulResource} : _tduRefRes{0};
}

// Walks the weights like segments of a line, the silence first and then the elements in table
// order. With silence 0x4000 and two elements of 0x6000, a draw of 0x5000 leaves 0x1000 past the
// silence and gives element 0. If element 0 may not repeat and was the last one, the rest drops to
// -0x5000 and element 1 takes it.
_tduRefRes RandomWeighted(_tdstBlockResourceMem& mem) {
    SND_tdstRandomMem& s = mem.stRandom;
    SND_tdstRandomElement* e = RandomElements(mem);
    const int32_t count = static_cast<int32_t>(s.ulElementCount);
    // Looks at the last element even when a silence came after it, so element, silence, same
    // element is avoided too. The variable blocked looks only at the very last result and steers
    // the silence and the fallback.
    const int32_t excluded = s.lLastElement >= 0 && e[s.lLastElement].ulRepeat == 0 ? s.lLastElement : kRandomNone;
    int32_t blocked = kRandomNone;
    if (s.lLastResult >= 0 && e[s.lLastResult].ulRepeat == 0) blocked = s.lLastResult;
    if (s.lLastResult == kRandomSilence && s.ulSilenceRepeat == 0) blocked = kRandomSilence;
    const SndReal r = SND_g_pfnRandomDraw();
    int32_t choice = kRandomNone;
    // When the silence is blocked, a draw inside its share leaves a negative rest, which the first
    // element that is not excluded accepts.
    if (r < s.lSilenceWeight && blocked != kRandomSilence) {
        choice = kRandomSilence;
    } else {
        // An excluded element's share goes to the next one.
        int64_t rest = int64_t{r} - s.lSilenceWeight;
        for (int32_t i = 0; i < count && choice == kRandomNone; ++i) {
            // The comparison includes equality because the draw can be exactly 1.0: with two
            // weights of 0x8000 and no silence, 0x10000 leaves 0x8000 for element 1, which must
            // still match.
            if (rest <= e[i].lWeight && i != excluded) choice = i;
            else rest -= e[i].lWeight;
        }
    }
    // With no element to fall back on, a container plays silence.
    if (choice == kRandomNone) choice = count > 0 && blocked != 0 ? 0 : kRandomSilence;
    // A lone element that may not repeat therefore alternates with silence: after it plays,
    // blocked is 0 and the fallback gives silence; after that silence, blocked is no longer 0 and
    // the fallback gives the element again.
    s.lLastResult = choice;
    if (choice >= 0) s.lLastElement = choice;
    return RandomChoose(mem, choice);
}

// Deals one item of the current cycle. The number k counts only items not dealt yet, so it is a
// position among the unused elements, with the unused silence as the last position.
_tduRefRes fn_GetShuffleElement(_tdstBlockResourceMem& mem) {
    SND_tdstRandomMem& s = mem.stRandom;
    SND_tdstRandomElement* e = RandomElements(mem);
    const int32_t remaining = static_cast<int32_t>(s.ulRemaining);
    const float x = static_cast<float>(SND_g_pfnRandomDraw()) / 65536.0f;
    int32_t k = static_cast<int32_t>(x * static_cast<float>(remaining));
    // A draw of exactly 1.0 would give k equal to remaining, one past the end. With three items
    // left, 0.5 gives 1 and 1.0 gives 3, brought back to 2.
    if (x == 1.0f) --k;
    if (s.ulCycleStart != 0 && s.lLastResult != kRandomNone && k == s.lLastResult) {
        s.ulCycleStart = 0;
        // On the draw that opens a cycle nothing is used, so k is also a table index and can be
        // compared with the item that closed the previous cycle. With three elements, no silence
        // and element 2 dealt last, k = 2 wraps to 0. A single item has no other to move to and
        // repeats.
        k = k < remaining - 1 ? k + 1 : 0;
    }
    if (s.lSilenceWeight > 0 && k == remaining - 1 && s.ulSilenceUsed == 0) {
        s.ulSilenceUsed = 1;
        if (--s.ulRemaining == 0) {
            // The silence is remembered as the index just past the elements, which is its position
            // when a new cycle opens, and not as kRandomSilence.
            s.lLastResult = static_cast<int32_t>(s.ulElementCount);
            s.ulResetPending = 1;
        }
        return _tduRefRes{0};
    }
    for (uint32_t i = 0, seen = 0; i < s.ulElementCount; ++i) {
        if (e[i].ulUsed != 0) continue;
        // The counter moves only past unused elements: if element 0 is used, k = 1 means element
        // 2.
        if (static_cast<int32_t>(seen++) != k) continue;
        e[i].ulUsed = 1;
        if (--s.ulRemaining == 0) {
            s.lLastResult = static_cast<int32_t>(i);
            s.ulResetPending = 1;
        }
        return _tduRefRes{e[i].ulResource};
    }
    // Reached by a container with no elements and no silence weight; the caller then plays a
    // silence.
    return _tduRefRes{0};
}

_tduRefRes RandomShuffled(_tdstBlockResourceMem& mem) {
    SND_tdstRandomMem& s = mem.stRandom;
    // The reset waits for the play after the one that emptied the cycle. The loader also sets the
    // flag, so the first play builds its cycle here.
    if (s.ulResetPending != 0) {
        SND_tdstRandomElement* e = RandomElements(mem);
        for (uint32_t i = 0; i < s.ulElementCount; ++i) e[i].ulUsed = 0;
        s.ulResetPending = 0;
        // A silence takes one position per cycle whatever its weight; in this mode the weight only
        // says whether there is one.
        s.ulRemaining = s.ulElementCount + (s.lSilenceWeight > 0 ? 1 : 0);
        s.ulCycleStart = 1;
        s.ulSilenceUsed = 0;
    }
    return fn_GetShuffleElement(mem);
}

// Frees the random voice's own record only; the element's voice must have ended or been stopped
// before.
void RndFreeVoice(RandomVoice* voice) { VuskExt::Memory::Delete(voice); }

// --- the kind's row ------------------------------------------------------------------------
RandomVoice* RndAsVoice(void* h) { return static_cast<RandomVoice*>(h); }

void RndPause(void* h) {
    if (RndAsVoice(h)->ulSilent == 0) SND_fn_vPauseSnd(RndAsVoice(h)->hElement);
}
void RndResume(void* h) {
    if (RndAsVoice(h)->ulSilent == 0) SND_fn_vResumeSnd(RndAsVoice(h)->hElement);
}
// The three operations that tell the end: a silence ends at once.
template <class Forward>
int32_t RandomUntilTheEnd(void* h, Forward forward) {
    // Returns 1 while the element goes on. On 0 the voice has been freed, so the caller must drop
    // its handle.
    RandomVoice* voice = RndAsVoice(h);
    if (voice->ulSilent == 0 && forward(voice->hElement) == 1) return 1;
    RndFreeVoice(voice);
    return 0;
}
int32_t RndSetParam(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    return RandomUntilTheEnd(h, [&](void* element) { return SND_fn_bSetParamSnd(element, param, fx); });
}
int32_t RndTestIsPlaying(void* h, const CWaveMarkerParams* params) {
    return RandomUntilTheEnd(h, [&](void* element) { return SND_fn_bTestIsPlayingSnd(element, params); });
}
int32_t RndSetDynamicVoice(void* h, int32_t dynamic) {
    return RandomUntilTheEnd(h, [&](void* element) { return SNDPLAY_SetDynamicVoice(element, dynamic); });
}
void RndStop(void* h) {
    if (RndAsVoice(h)->ulSilent == 0) SND_fn_vStopSnd(RndAsVoice(h)->hElement);
    RndFreeVoice(RndAsVoice(h));
}
float RndGetPos(void* h) { return RndAsVoice(h)->ulSilent != 0 ? -1.0f : SND_fn_fGetPosSnd(RndAsVoice(h)->hElement); }
int32_t RndGetWaveMarkerOccurenceList(void* h, const CWaveMarkerParams* params) {
    return RndAsVoice(h)->ulSilent != 0 ? 1 : SND_fn_vGetWaveMarkerOccurenceListSnd(RndAsVoice(h)->hElement, params);
}
int32_t RndIsAtomicObjectReferenced(void* h, uint32_t id, uint32_t objectClass) {
    RandomVoice* voice = RndAsVoice(h);
    // The container is tested before the silence, because a silent voice still refers to its
    // container.
    if (objectClass == SND_C_ObjectClassResource && SND_fn_bIsResourceOfId(voice->stContainer, id)) return 1;
    if (voice->ulSilent != 0) return 0;
    return SND_IsAtomicObjectReferencedByVoice(voice->hElement, id, objectClass);
}

}  // namespace

SndReal (*SND_g_pfnRandomDraw)() = &RandomEngineDraw;

bool SND_fn_bLoadRandomResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*,
                                uint8_t*) {
    const uint32_t offset = SND_ulReadDiskWord(*disk, SND_DISK_TABLE_OFFSET);
    const uint32_t count = SND_ulReadDiskWord(*disk, kRandomDiskCount);
    // The table must lie whole and aligned in the resource's data; nothing
    // is taken before it is known to.
    if (!SND_fn_bTableFitsResourceData(*mem, offset, count, sizeof(SND_tdstRandomElement))) return false;
    // From here on the record is written, so a refused table leaves mem as it was.
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    SND_tdstRandomMem& r = mem->stRandom;
    r.ulElementOffset = count != 0 ? offset : SND_C_NoOffset;
    r.ulElementCount = count;
    r.ulElementStride = sizeof(SND_tdstRandomElement);
    r.lSilenceWeight = static_cast<int32_t>(SND_ulReadDiskWord(*disk, kDiskSilenceWeight));
    r.ulSilenceRepeat = SND_ulReadDiskWord(*disk, kDiskSilenceRepeat);
    r.ulShuffle = SND_ulReadDiskWord(*disk, kDiskShuffle);
    r.ulResetPending = 1;
    r.lLastResult = kRandomNone;
    r.lLastElement = kRandomNone;
    r.ulRemaining = count;
    r.ulCycleStart = 0;
    r.ulSilenceUsed = 0;
    SND_tdstRandomElement* e = RandomElements(*mem);
    for (uint32_t i = 0; i < count; ++i) {
        // The table is converted in place from big-endian words. All three words are read before
        // the first write, because the record overwrites the bytes they come from. The pass may
        // run only once over a block, or it would take reference indexes for ids.
        const auto* stored = reinterpret_cast<const uint8_t*>(&e[i]);
        const uint32_t id = SND_ulReadBe32(stored), weight = SND_ulReadBe32(stored + 4);
        const uint32_t repeat = SND_ulReadBe32(stored + 8);
        e[i].ulResource = Vusk::Private::SND_GetResourceReference(id).m_ulIndex;
        e[i].lWeight = static_cast<int32_t>(weight);
        e[i].ulRepeat = repeat;
        e[i].ulUsed = 0;
    }
    return true;
}

_tduRefRes SND_fn_tdGetEffectiveResourceRandom(_tduRefRes container) {
    // The lock covers the lookup and the whole choice, since both work on the record inside the
    // resource.
    VuskDataAutoLock lock;
    auto* mem = static_cast<_tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{container.ulIndex}.GetObjectInternal());
    // A missing container or one of another kind gives the same null reference as a silence, so
    // playing it yields a silent voice and not SND_C_InvalidVoice.
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_RANDOM) return _tduRefRes{0};
    return mem->stRandom.ulShuffle != 0 ? RandomShuffled(*mem) : RandomWeighted(*mem);
}

void* SND_fn_lPlayRandom(int32_t channel, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                         const VUSKFXCHAININFO& fx) {
    // The voice is allocated before the choice, so a failed allocation does not use up a draw or a
    // position in the cycle. An element that then fails to play has already been counted.
    RandomVoice* voice = VuskExt::Memory::New<RandomVoice>(RandomVoice{SND_C_InvalidVoice, container, 0});
    if (voice == nullptr) return SND_C_InvalidVoice;
    const _tduRefRes choice = SND_fn_tdGetEffectiveResourceRandom(container);
    if (choice.ulIndex == 0) {
        voice->ulSilent = 1;
        return voice;
    }
    voice->hElement = SND_fn_lPlaySnd(choice, channel, param, a, b, fx);
    if (voice->hElement == SND_C_InvalidVoice) {
        RndFreeVoice(voice);
        return SND_C_InvalidVoice;
    }
    return voice;
}

// The entries are matched by position, so their order must follow the fields of SND_tdstPlayKind.
const SND_tdstPlayKind SND_C_RandomKind{&SND_fn_bLoadRandomResource,
                                        &SND_fn_lPlayRandom,
                                        &RndPause,
                                        &RndResume,
                                        &RndSetParam,
                                        &RndStop,
                                        &RndGetPos,
                                        &RndTestIsPlaying,
                                        &RndGetWaveMarkerOccurenceList,
                                        &RndSetDynamicVoice,
                                        &RndIsAtomicObjectReferenced};
