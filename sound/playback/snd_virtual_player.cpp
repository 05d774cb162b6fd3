// The virtual player: registration, ranking and the two placement passes.
#include "sound/playback/snd_virtual_player.h"

#include <cstring>

namespace {

// Shared by all players; while it is null, a voice counts as one hardware voice. Add stores the
// count in the record, so a new counter affects only voices added later.
CVirtualPlayer::HwVoiceCounter g_hwVoiceCounter = nullptr;

// Returns raw storage with no constructors run, so elements are assigned before they are read. A
// count of 0 still asks for one element, so null means that memory failed.
template <class T>
T* AllocArray(uint32_t count) {
    return static_cast<T*>(VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(T)) * (count == 0 ? 1 : count), 0,
                                                  VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT));
}
void FreeArray(void* p) {
    if (p != nullptr) VuskExt::Memory::Free(p, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// Priority, then loudness, then stamp, each as a 32-bit difference.
int32_t Compare(const CVirtualPlayerVoice* a, const CVirtualPlayerVoice* b) {
    // The unsigned subtraction wraps instead of overflowing a signed integer. Priorities 10 and 3
    // give 7, so the higher priority sorts later; on equal priority and loudness the newer stamp
    // does.
    if (a->lPriority != b->lPriority) return static_cast<int32_t>(static_cast<uint32_t>(a->lPriority) - static_cast<uint32_t>(b->lPriority));
    if (a->rLoudness != b->rLoudness) return static_cast<int32_t>(static_cast<uint32_t>(a->rLoudness) - static_cast<uint32_t>(b->rLoudness));
    return static_cast<int32_t>(static_cast<uint32_t>(a->lStamp) - static_cast<uint32_t>(b->lStamp));
}

}  // namespace

void CVirtualPlayer::SetHwVoiceCounter(HwVoiceCounter counter) { g_hwVoiceCounter = counter; }

CVirtualPlayer::~CVirtualPlayer() {
    DesInit();
    // Records still registered are released too, with their parameters.
    while (!m_Voices.IsEmpty()) DelVirtualVoice(m_Voices.GetAt(m_Voices.GetHeadPosition()));
}

bool CVirtualPlayer::Init(_SND_tdstVirtFunc& table, uint32_t budget) {
    const _tdstHwModuleInfo one{budget};
    return Init(table, budget, &one, 1);
}

// GetHwModuleId is not required, since Add falls back to the first module. The table is kept by
// pointer and must outlive its use by the player. The sort array starts at twice the budget, 32
// entries for a budget of 16, and SortList grows it when needed.
bool CVirtualPlayer::Init(_SND_tdstVirtFunc& table, uint32_t budget, const _tdstHwModuleInfo* modules, uint32_t count) {
    if (table.SwitchToAudible == nullptr || table.SwitchToVirtual == nullptr || table.SetParam == nullptr ||
        table.Pause == nullptr || table.Resume == nullptr || table.GetPos == nullptr || table.TestIsPlaying == nullptr ||
        table.IsVirtualisable == nullptr) {
        return false;
    }
    m_pTable = &table;
    m_lInitialised = 1;
    if (!SetHwModuleInfo(budget, modules, count)) return false;
    FreeArray(m_ppSort);
    m_ulSortCapacity = 2 * budget;
    m_ppSort = AllocArray<CVirtualPlayerVoice*>(m_ulSortCapacity);
    if (m_ppSort == nullptr) m_ulSortCapacity = 0;
    return m_ppSort != nullptr;
}

// Records stay in the list for their owners, but Add and Synchro do nothing without a module
// table, and a new Init fails until the list is empty.
void CVirtualPlayer::DesInit() {
    if (m_lInitialised != 0) {
        // Records that outlive the module table must not count against it.
        for (__sndPos* pos = m_Voices.GetHeadPosition(); pos != nullptr;) m_Voices.GetNext(pos)->pModule = nullptr;
        FreeArray(m_pModules);
        m_pModules = nullptr;
        m_ulNbModules = 0;
        m_lInitialised = 0;
    }
    FreeArray(m_ppSort);
    m_ppSort = nullptr;
    m_ulSortCapacity = 0;
}

bool CVirtualPlayer::SetHwModuleInfo(uint32_t budget, const _tdstHwModuleInfo* modules, uint32_t count) {
    // Voices point at their module records, and an empty table gives voices
    // no module at all.
    if (!m_Voices.IsEmpty() || modules == nullptr || count == 0) return false;
    FreeArray(m_pModules);
    // The old table is already gone, so a failure here leaves no modules and Add refuses voices
    // until a later call succeeds.
    m_pModules = AllocArray<CVirtualPlayerHwModule>(count);
    m_ulNbModules = 0;
    if (m_pModules == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) m_pModules[i] = CVirtualPlayerHwModule{modules[i].ulMaxVoices, 0, 0};
    m_ulNbModules = count;
    m_ulBudget = budget;
    return true;
}

// The loudest set decides, scaled by 65536: attenuations of -12 and -3 give -196608. With no sets,
// or only quieter ones, the floor is returned.
SndReal CVirtualPlayer::Loudness(uint32_t count, const _SoundParam* params) {
    SndReal loudness = SND_C_VolumeFloordB;
    for (uint32_t i = 0; i < count; ++i) {
        const SndReal l = static_cast<SndReal>(SND_GetVolumeAttenuationFromRolloff(params[i]) * 65536.0f);
        if (l > loudness) loudness = l;
    }
    return loudness;
}

// Registers copies of the sets and the chain; the voice stays pending until a later Synchro finds
// room. Failure returns SND_C_InvalidVirtualVoice, which callers must test for before using the
// handle.
void* CVirtualPlayer::Add(const _tdstBlockResourceMem& resource, void* client, uint32_t nbParams,
                          const _SoundParam* params, int32_t priority, int32_t quietVirtualisable,
                          const VUSKFXCHAININFO& fx) {
    if (m_pModules == nullptr) return SND_C_InvalidVirtualVoice;
    // Lowering the stamps together preserves their relative order, except that voices old enough
    // to reach 0 tie there.
    if (m_lNextStamp >= SND_C_StampLimit) {
        for (__sndPos* pos = m_Voices.GetHeadPosition(); pos != nullptr;) {
            CVirtualPlayerVoice* v = m_Voices.GetNext(pos);
            v->lStamp = v->lStamp - SND_C_StampLowering < 0 ? 0 : v->lStamp - SND_C_StampLowering;
        }
        m_lNextStamp = SND_C_StampLowering;
    }
    CVirtualPlayerVoice* voice = VuskExt::Memory::New<CVirtualPlayerVoice>();
    if (voice == nullptr) return SND_C_InvalidVirtualVoice;
    voice->pListPosition = m_Voices.AddTail(voice);
    if (voice->pListPosition == nullptr) {
        VuskExt::Memory::Delete(voice);
        return SND_C_InvalidVirtualVoice;
    }
    voice->pClient = client;
    uint32_t module = m_pTable->GetHwModuleId != nullptr ? m_pTable->GetHwModuleId(client) : 0;
    // An index the caller got wrong joins the first module rather than
    // pointing past the table.
    if (module >= m_ulNbModules) module = 0;
    voice->pModule = &m_pModules[module];
    voice->lPriority = priority;
    voice->lQuietVirtualisable = quietVirtualisable;
    voice->ulHwVoices = g_hwVoiceCounter != nullptr ? g_hwVoiceCounter(resource) : 1;
    voice->ulNbParams = nbParams;
    // Counted before the steps that can fail, because DelVirtualVoice takes the same amount off
    // again.
    voice->pModule->ulDemand += voice->ulHwVoices;
    voice->pParams = AllocArray<_SoundParam>(nbParams);
    if (voice->pParams == nullptr || !voice->stFx.CopyFrom(fx)) {
        voice->lState = VIRTUAL_VOICE_DEAD;
        DelVirtualVoice(voice);
        return SND_C_InvalidVirtualVoice;
    }
    for (uint32_t i = 0; i < nbParams; ++i) voice->pParams[i] = params[i];
    voice->rLoudness = Loudness(nbParams, voice->pParams);
    voice->lStamp = m_lNextStamp++;
    voice->lState = VIRTUAL_VOICE_PENDING;
    return voice;
}

// Frees the record without telling the client, so an audible voice must be stopped first; the
// handle is invalid afterwards.
void CVirtualPlayer::DelVirtualVoice(CVirtualPlayerVoice* voice) {
    if (voice->pModule != nullptr) voice->pModule->ulDemand -= voice->ulHwVoices;
    m_Voices.RemoveAt(voice->pListPosition);
    FreeArray(voice->pParams);
    voice->stFx.Clear();
    VuskExt::Memory::Delete(voice);
}

// Synchro leaves dead records for their owners, and the next call here or to TestIsPlaying frees
// them. A 0 for a dead or refused voice therefore means that the handle is gone.
int32_t CVirtualPlayer::SetParam(void* handle, _SoundParam* params, const VUSKFXCHAININFO& fx) {
    CVirtualPlayerVoice* voice = static_cast<CVirtualPlayerVoice*>(handle);
    switch (voice->lState) {
        case VIRTUAL_VOICE_AUDIBLE:
            if (m_pTable->SetParam(voice->pClient, params, fx) == 0) {
                voice->lState = VIRTUAL_VOICE_DEAD;
                DelVirtualVoice(voice);
                return 0;
            }
            [[fallthrough]];
        case VIRTUAL_VOICE_VIRTUAL:
        case VIRTUAL_VOICE_PENDING:
            // Silent voices only store the sets, which SwitchToAudible hands over later; the new
            // loudness counts at the next Synchro. The caller must pass as many sets as it gave to
            // Add.
            for (uint32_t i = 0; i < voice->ulNbParams; ++i) voice->pParams[i] = params[i];
            voice->rLoudness = Loudness(voice->ulNbParams, voice->pParams);
            (void)voice->stFx.CopyFrom(fx);
            return 1;
        case VIRTUAL_VOICE_DEAD: DelVirtualVoice(voice); return 0;
        default: return 0;
    }
}

int32_t CVirtualPlayer::TestIsPlaying(void* handle) {
    CVirtualPlayerVoice* voice = static_cast<CVirtualPlayerVoice*>(handle);
    switch (voice->lState) {
        case VIRTUAL_VOICE_VIRTUAL:
        case VIRTUAL_VOICE_PENDING: return 1;
        case VIRTUAL_VOICE_AUDIBLE:
            if (m_pTable->TestIsPlaying(voice->pClient) != 0) return 1;
            voice->lState = VIRTUAL_VOICE_DEAD;
            DelVirtualVoice(voice);
            return 0;
        case VIRTUAL_VOICE_DEAD: DelVirtualVoice(voice); return 0;
        default: return 0;
    }
}

void CVirtualPlayer::Remove(void* handle) {
    CVirtualPlayerVoice* voice = static_cast<CVirtualPlayerVoice*>(handle);
    SwitchToVirtual(voice, 1);
    DelVirtualVoice(voice);
}

// The flag is kept for a silent voice too, so Synchro does not start it until Resume clears it.
// Resume does not start such a voice itself; the next Synchro may.
void CVirtualPlayer::Pause(void* handle) const {
    CVirtualPlayerVoice* voice = static_cast<CVirtualPlayerVoice*>(handle);
    voice->lPaused = 1;
    if (voice->lState == VIRTUAL_VOICE_AUDIBLE) m_pTable->Pause(voice->pClient);
}

void CVirtualPlayer::Resume(void* handle) const {
    CVirtualPlayerVoice* voice = static_cast<CVirtualPlayerVoice*>(handle);
    voice->lPaused = 0;
    if (voice->lState == VIRTUAL_VOICE_AUDIBLE) m_pTable->Resume(voice->pClient);
}

// A pending voice has yet to start and reports 0; a virtual or dead one reports -1.
float CVirtualPlayer::GetPos(void* handle) const {
    const CVirtualPlayerVoice* voice = static_cast<const CVirtualPlayerVoice*>(handle);
    if (voice->lState == VIRTUAL_VOICE_AUDIBLE) return m_pTable->GetPos(voice->pClient);
    return voice->lState == VIRTUAL_VOICE_PENDING ? 0.0f : -1.0f;
}

void CVirtualPlayer::SwitchToAudible(CVirtualPlayerVoice* voice) {
    voice->lState = m_pTable->SwitchToAudible(voice->pClient, voice->pParams, voice->stFx) != 0 ? VIRTUAL_VOICE_AUDIBLE
                                                                                               : VIRTUAL_VOICE_DEAD;
}

// A pending client is told too, although it has not sounded. One already virtual gets no second
// call, but a kill still marks it dead.
void CVirtualPlayer::SwitchToVirtual(CVirtualPlayerVoice* voice, int32_t kill) {
    if (voice->lState == VIRTUAL_VOICE_DEAD) return;
    if (voice->lState == VIRTUAL_VOICE_AUDIBLE || voice->lState == VIRTUAL_VOICE_PENDING)
        m_pTable->SwitchToVirtual(voice->pClient, kill);
    voice->lState = kill != 0 ? VIRTUAL_VOICE_DEAD : VIRTUAL_VOICE_VIRTUAL;
}

// False means that the array could not grow; the old one stays, and this Synchro changes nothing.
bool CVirtualPlayer::SortList() {
    const uint32_t n = m_Voices.GetCount();
    if (m_ulSortCapacity < n) {
        CVirtualPlayerVoice** grown = AllocArray<CVirtualPlayerVoice*>(2 * n);
        if (grown == nullptr) return false;
        FreeArray(m_ppSort);
        m_ppSort = grown;
        m_ulSortCapacity = 2 * n;
    }
    uint32_t i = 0;
    for (__sndPos* pos = m_Voices.GetHeadPosition(); pos != nullptr;) m_ppSort[i++] = m_Voices.GetNext(pos);

    // If demand stays within each module's limit and the budget, rank cannot matter and the sort
    // is skipped.
    bool over = false;
    uint32_t total = 0;
    for (uint32_t m = 0; m < m_ulNbModules && !over; ++m) {
        total += m_pModules[m].ulDemand;
        over = m_pModules[m].ulDemand > m_pModules[m].ulLimit;
    }
    if (!over && total <= m_ulBudget) return true;

    // Shell sort in ascending rank, with gaps 2 and 1 for five voices; the gap of 1 completes the
    // order and the best voice ends up last.
    for (uint32_t gap = n / 2; gap > 0; gap /= 2) {
        for (uint32_t k = gap; k < n; ++k) {
            CVirtualPlayerVoice* moving = m_ppSort[k];
            uint32_t j = k;
            while (j >= gap && Compare(m_ppSort[j - gap], moving) > 0) {
                m_ppSort[j] = m_ppSort[j - gap];
                j -= gap;
            }
            m_ppSort[j] = moving;
        }
    }
    return true;
}

// Reaching a limit exactly is allowed: with a budget of 32 and 30 granted, a voice of 2 fits and
// one of 3 does not. A quiet voice that may be virtualised is refused even when there is room.
bool CVirtualPlayer::Fits(const CVirtualPlayerVoice* v, uint32_t total) const {
    if (total + v->ulHwVoices > m_ulBudget) return false;
    if (v->pModule->ulGranted + v->ulHwVoices > v->pModule->ulLimit) return false;
    return !(v->lQuietVirtualisable != 0 && v->rLoudness <= SND_C_QuietLoudness);
}

// Both passes walk from the end of the array, where the sort puts the best voice. The first
// silences what does not fit before the second starts anything, so hardware voices are released
// before others need them. A misfit does not end the walk: with a budget of 4 and needs of 3, 2
// and 1, the first and last fit.
void CVirtualPlayer::SynchroVirtualVoices() {
    if (!SortList()) return;
    const uint32_t n = m_Voices.GetCount();

    uint32_t total = 0;
    for (uint32_t m = 0; m < m_ulNbModules; ++m) m_pModules[m].ulGranted = 0;
    for (uint32_t i = n; i-- > 0;) {
        CVirtualPlayerVoice* v = m_ppSort[i];
        if (v->lState == VIRTUAL_VOICE_DEAD) continue;
        if (Fits(v, total)) {
            total += v->ulHwVoices;
            v->pModule->ulGranted += v->ulHwVoices;
        } else {
            SwitchToVirtual(v, m_pTable->IsVirtualisable(v->pClient) != 0 ? 0 : 1);
        }
    }

    // Counted afresh from voices that are really audible, so a failed start leaves its room to
    // lower-ranked ones in the same call.
    total = 0;
    for (uint32_t m = 0; m < m_ulNbModules; ++m) m_pModules[m].ulGranted = 0;
    for (uint32_t i = n; i-- > 0;) {
        CVirtualPlayerVoice* v = m_ppSort[i];
        if (v->lState == VIRTUAL_VOICE_DEAD || !Fits(v, total)) continue;
        if (v->lState != VIRTUAL_VOICE_AUDIBLE && v->lPaused == 0) SwitchToAudible(v);
        if (v->lState == VIRTUAL_VOICE_AUDIBLE) {
            total += v->ulHwVoices;
            v->pModule->ulGranted += v->ulHwVoices;
        }
    }
}

void CVirtualPlayer::Synchro() {
    if (m_lInitialised == 0 || m_pModules == nullptr) return;
    SynchroVirtualVoices();
}
