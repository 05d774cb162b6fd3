// The sequence container: its loader, its voices and the move from one
// element to the next.
#include "sound/playback/snd_sequence.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"

namespace {

// Disk words (byte offset / 4).
constexpr uint32_t kDiskLooping = 7, kDiskLoopStart = 8, kDiskLoopEnd = 9, kDiskLoopCount = 10, kSeqDiskCount = 11,
                   kDiskLength = 12, kDiskSecond = 13;

// One playing sequence. The parameters and effect chain are kept because later elements start long
// after the play call. ulIndex is the element now playing, lLoopsDone counts passes through a
// counted loop section, and lPlaying at 0 means the next update deletes the voice.
struct CSeqVoice {
    _tduRefRes stContainer{};
    int32_t a = 0, b = 0;
    void* hElement = SND_C_InvalidVoice;
    uint32_t ulIndex = 0;
    int32_t lLoopsDone = 0;
    int32_t lLoopFinished = 0;
    int32_t lPlaying = 0;
    _SoundParam stParam{};
    VUSKFXCHAININFO stFx;
    CSeqVoice* pNext = nullptr;
    CSeqVoice* pPrev = nullptr;
};

// g_SeqVoiceList: every sequence voice from its start until it is deleted.
CSeqVoice* g_seqHead = nullptr;
uint32_t g_seqCount = 0;

// Puts the voice at the head, not the tail. The new head's pPrev stays null, which is how
// SeqRemoveAndDelete recognises the head.
void SeqAppend(CSeqVoice* voice) {
    voice->pNext = g_seqHead;
    if (g_seqHead != nullptr) g_seqHead->pPrev = voice;
    g_seqHead = voice;
    ++g_seqCount;
}

// Unlinks, uncounts and frees in one step, so the voice must be in the list and its handle is dead
// afterwards.
void SeqRemoveAndDelete(CSeqVoice* voice) {
    (voice->pPrev != nullptr ? voice->pPrev->pNext : g_seqHead) = voice->pNext;
    if (voice->pNext != nullptr) voice->pNext->pPrev = voice->pPrev;
    --g_seqCount;
    VuskExt::Memory::Delete(voice);
}

// What a transition reads of the container, resolved once under the lock.
struct SeqSection {
    // Stays false when the container is gone or is not a sequence. The element stays the null
    // reference when the index is past the table.
    bool resolved = false;
    uint32_t looping = 0, loopStart = 0, loopEnd = 0, loopCount = 0, count = 0;
    _tduRefRes element{0};
};
SeqSection ReadSection(_tduRefRes container, uint32_t index) {
    SeqSection s;
    // The values are copied out so that the lock is released before any element is played.
    VuskDataAutoLock lock;
    const auto* mem =
        static_cast<const _tdstBlockResourceMem*>(Vusk::Private::ObjectIndexView{container.ulIndex}.GetObjectInternal());
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_SEQUENCE) return s;
    const SND_tdstSequenceMem& q = mem->stSequence;
    s.resolved = true;
    s.looping = q.ulLooping;
    s.loopStart = q.ulLoopStart;
    s.loopEnd = q.ulLoopEnd;
    s.loopCount = q.ulLoopCount;
    s.count = q.ulElementCount;
    // Copied bytewise, so the entry needs no alignment.
    if (index < q.ulElementCount) std::memcpy(&s.element.ulIndex, mem->Data() + q.ulElementOffset + 4 * size_t{index}, 4);
    return s;
}

bool SeqElementLoaded(_tduRefRes element) {
    VuskDataAutoLock lock;
    return element.ulIndex != 0 && Vusk::Private::ObjectIndexView{element.ulIndex}.GetObjectInternal() != nullptr;
}

// Each element is played with a copy of the voice's parameters, so an
// element's own volume reaches that element only and does not pile up on
// the next ones over the loops.
void* SeqPlayElement(CSeqVoice* voice, _tduRefRes element) {
    _SoundParam param = voice->stParam;
    return SND_fn_lPlaySnd(element, -1, &param, voice->a, voice->b, voice->stFx);
}

// Steps to the next element, jumping back at the end of the loop section. With four elements,
// start 1, end 2 and count 1 the order is 0 1 2 1 2 3: the first time past element 2 lLoopsDone
// becomes 1 and the index returns to 1, the second time it becomes 2, which is count + 1, and the
// loop is finished.
void fn_vSequenceTransition(CSeqVoice* voice) {
    const uint32_t index = ++voice->ulIndex;
    SeqSection s = ReadSection(voice->stContainer, index);
    bool next = index < s.count;
    if (s.resolved && s.looping != 0 && voice->lLoopFinished == 0 && index == s.loopEnd + 1) {
        // A count of 0 leaves lLoopsDone at 0, which never equals 0 + 1, so the section repeats
        // without end.
        if (s.loopCount != 0) ++voice->lLoopsDone;
        if (static_cast<uint32_t>(voice->lLoopsDone) == s.loopCount + 1) {
            voice->lLoopFinished = 1;
        } else {
            voice->ulIndex = s.loopStart;
            // The element and the bound check must be taken again, because the first read was for
            // the index after the loop.
            s = ReadSection(voice->stContainer, voice->ulIndex);
            next = voice->ulIndex < s.count;
        }
    }
    // Past the table, also inside a loop section of broken data, the
    // sequence ends.
    if (!s.resolved || !next) {
        voice->lPlaying = 0;
        voice->hElement = SND_C_InvalidVoice;
        return;
    }
    // An element that is not loaded ends the sequence; it is not skipped in favour of the next
    // one.
    if (!SeqElementLoaded(s.element)) {
        voice->lPlaying = 0;
        return;
    }
    voice->hElement = SeqPlayElement(voice, s.element);
    if (voice->hElement == SND_C_InvalidVoice) voice->lPlaying = 0;
}

// The three operations that move the sequence on: the current element's
// answer, then the next element when it ended.
template <class Forward>
int32_t SeqAdvance(CSeqVoice* voice, Forward forward) {
    if (voice->lPlaying == 0) {
        SeqRemoveAndDelete(voice);
        return 0;
    }
    // The answer stays 1 when a following element starts, so the caller sees one unbroken voice.
    // The forwarded call is not repeated on that new element.
    if (forward(voice->hElement) == 1) return 1;
    fn_vSequenceTransition(voice);
    // Any end or failure in the transition shows as lPlaying at 0; the voice is then freed and the
    // caller must drop the handle.
    if (voice->lPlaying == 1) return 1;
    SeqRemoveAndDelete(voice);
    return 0;
}

// --- the kind's row ------------------------------------------------------------------------
CSeqVoice* SeqAsVoice(void* h) { return static_cast<CSeqVoice*>(h); }

void SeqPause(void* h) { SND_fn_vPauseSnd(SeqAsVoice(h)->hElement); }
void SeqResume(void* h) { SND_fn_vResumeSnd(SeqAsVoice(h)->hElement); }
int32_t SeqSetParam(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    CSeqVoice* voice = SeqAsVoice(h);
    if (voice->lPlaying != 0) {
        // Stored before the advance, so that if the current element has just ended, the next one
        // already starts with the new parameters.
        voice->stParam = *param;
        (void)voice->stFx.CopyFrom(fx);
    }
    return SeqAdvance(voice, [&](void* element) { return SND_fn_bSetParamSnd(element, param, fx); });
}
int32_t SeqTestIsPlaying(void* h, const CWaveMarkerParams* params) {
    return SeqAdvance(SeqAsVoice(h), [&](void* element) { return SND_fn_bTestIsPlayingSnd(element, params); });
}
int32_t SeqSetDynamicVoice(void* h, int32_t dynamic) {
    return SeqAdvance(SeqAsVoice(h), [&](void* element) { return SNDPLAY_SetDynamicVoice(element, dynamic); });
}
void SeqStop(void* h) {
    CSeqVoice* voice = SeqAsVoice(h);
    voice->lPlaying = 0;
    // The element is stopped before the voice is freed, since its handle is kept in the voice.
    SND_fn_vStopSnd(voice->hElement);
    SeqRemoveAndDelete(voice);
}
// A sequence reports no position, whichever element is playing.
float SeqGetPos(void*) { return -1.0f; }
int32_t SeqGetWaveMarkerOccurenceList(void* h, const CWaveMarkerParams* params) {
    return SeqAsVoice(h)->lPlaying != 0 ? SND_fn_vGetWaveMarkerOccurenceListSnd(SeqAsVoice(h)->hElement, params) : 1;
}
int32_t SeqIsAtomicObjectReferenced(void* h, uint32_t id, uint32_t objectClass) {
    CSeqVoice* voice = SeqAsVoice(h);
    if (objectClass == SND_C_ObjectClassResource && SND_fn_bIsResourceOfId(voice->stContainer, id)) return 1;
    // Covers the element now playing; elements still to come are not looked at here.
    return SND_IsAtomicObjectReferencedByVoice(voice->hElement, id, objectClass);
}

}  // namespace

bool SND_fn_bLoadSequenceResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*,
                                  uint8_t*) {
    const uint32_t offset = SND_ulReadDiskWord(*disk, SND_DISK_TABLE_OFFSET);
    const uint32_t count = SND_ulReadDiskWord(*disk, kSeqDiskCount);
    // The table must lie whole in the resource's data; nothing is taken
    // before it is known to.
    if (!SND_fn_bTableFitsResourceData(*mem, offset, count, 4)) return false;
    // A refused table returns before this, with the record unchanged.
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    SND_tdstSequenceMem& q = mem->stSequence;
    q.ulElementOffset = count != 0 ? offset : SND_C_NoOffset;
    q.ulElementCount = count;
    q.ulElementStride = 4;
    q.ulLooping = SND_ulReadDiskWord(*disk, kDiskLooping);
    q.ulLoopStart = SND_ulReadDiskWord(*disk, kDiskLoopStart);
    q.ulLoopEnd = SND_ulReadDiskWord(*disk, kDiskLoopEnd);
    q.ulLoopCount = SND_ulReadDiskWord(*disk, kDiskLoopCount);
    const uint32_t length = SND_ulReadDiskWord(*disk, kDiskLength), second = SND_ulReadDiskWord(*disk, kDiskSecond);
    // The words hold the bits of floats, so they are copied and not converted: 0x3F800000 becomes
    // 1.0, where a cast would give 1065353216.
    std::memcpy(&q.fLength, &length, 4);
    std::memcpy(&q.fSecond, &second, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* element = mem->Data() + offset + 4 * size_t{i};
        // Each big-endian id is replaced in place by a reference index in the machine's own order,
        // the form ReadSection copies out. A second pass over the same table would take indexes
        // for ids.
        const uint32_t reference = Vusk::Private::SND_GetResourceReference(SND_ulReadBe32(element)).m_ulIndex;
        std::memcpy(element, &reference, 4);
    }
    return true;
}

void SND_fn_vInitSeq() {
    g_seqHead = nullptr;
    g_seqCount = 0;
}

void SND_fn_vDesInitSeq() {}

uint32_t SND_fn_ulGetNbSeqVoices() { return g_seqCount; }

void* SND_fn_lPlaySeq(int32_t, _tduRefRes container, _SoundParam* param, int32_t a, int32_t b,
                      const VUSKFXCHAININFO& fx) {
    // Checked before anything is allocated, so an empty or missing sequence leaves no voice to
    // undo.
    const SeqSection first = ReadSection(container, 0);
    if (!first.resolved || first.count == 0) return SND_C_InvalidVoice;
    CSeqVoice* voice = VuskExt::Memory::New<CSeqVoice>();
    if (voice == nullptr) return SND_C_InvalidVoice;
    // Listed at once, because the failure paths below use SeqRemoveAndDelete, which expects a
    // listed and counted voice.
    SeqAppend(voice);
    voice->stContainer = container;
    voice->a = a;
    voice->b = b;
    // Copied before the first element plays with the caller's param, so what that play changes in
    // it does not reach the later elements.
    voice->stParam = *param;
    if (!voice->stFx.CopyFrom(fx)) {
        SeqRemoveAndDelete(voice);
        return SND_C_InvalidVoice;
    }
    voice->hElement = SND_fn_lPlaySnd(first.element, -1, param, a, b, fx);
    if (voice->hElement == SND_C_InvalidVoice) {
        SeqRemoveAndDelete(voice);
        return SND_C_InvalidVoice;
    }
    // Set only once the first element runs; SeqAdvance would delete a voice whose flag is still 0.
    voice->lPlaying = 1;
    return voice;
}

// Matched by position with the fields of SND_tdstPlayKind, so the order must be kept.
const SND_tdstPlayKind SND_C_SequenceKind{&SND_fn_bLoadSequenceResource,
                                          &SND_fn_lPlaySeq,
                                          &SeqPause,
                                          &SeqResume,
                                          &SeqSetParam,
                                          &SeqStop,
                                          &SeqGetPos,
                                          &SeqTestIsPlaying,
                                          &SeqGetWaveMarkerOccurenceList,
                                          &SeqSetDynamicVoice,
                                          &SeqIsAtomicObjectReferenced};
