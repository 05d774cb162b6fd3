// Count-down timers and their lists. Every list operation holds critical
// section 11; the object access is installed while no timer ticks.
#include "engine/base/timers.h"

#include <atomic>
#include <new>

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"

namespace {

// Keeps count-down timers in a growing array of pointers and drops them as they run out. AddTimer
// allocates a timer and appends it, the list's Tick lets each timer take off its share of the
// frame, and RemoveAt frees an expired one and fills the gap from the end, so indices and order
// are not stable. The list owns its timers: a pointer handed out dangles once its timer expires or
// is removed. All lists share one access table, swapped as a single atomic pointer.
constexpr uint32_t kGrowth = 4;

bool AlwaysTicking(const OBJ_tdst_GameObject_*) { return true; }
// Returning false leaves the float unwritten, so CTimer::Tick keeps the timer's own speed factor.
bool NoExtendedPart(const OBJ_tdst_GameObject_*, float*) { return false; }
void NoMark(OBJ_tdst_GameObject_*) {}

constexpr CTimerObjectAccess kDefaultAccess = {AlwaysTicking, NoExtendedPart, NoMark};
std::atomic<const CTimerObjectAccess*> g_access{&kDefaultAccess};

}  // namespace

void CTimerList::SetObjectAccess(const CTimerObjectAccess* access) {
    g_access.store(access != nullptr ? access : &kDefaultAccess);
}

const CTimerObjectAccess* CTimerList::GetObjectAccess() { return g_access.load(); }

// ---------------------------------------------------------------------------
// CTimer
// ---------------------------------------------------------------------------

void CTimer::SetRemainingTimeInSeconds(float seconds) {
    m_fRemainingTime = seconds < 0.0f ? 0.0f : seconds;
}

void CTimer::Tick(float scaledDt, float realDt) {
    if (m_ulFlags & Stopped) return;
    const float dt = (m_ulFlags & CountsScaledTime) ? scaledDt : realDt;
    float factor = m_fSpeedFactor;
    if ((m_ulFlags & FollowsObject) && m_pObject != nullptr) {
        const CTimerObjectAccess* access = g_access.load();
        if (!access->pfn_IsTicking(m_pObject)) return;
        float objectFactor;
        // The factors multiply: a speed factor of 2 on an object at 0.25 takes off half of dt.
        if (access->pfn_GetTimeFactor(m_pObject, &objectFactor)) factor *= objectFactor;
    }
    m_fRemainingTime -= dt * factor;
}

// ---------------------------------------------------------------------------
// CTimerList
// ---------------------------------------------------------------------------

CTimerList::CTimerList()
    : m_ppTimers(nullptr), m_ulCount(0), m_ulCapacity(0), m_ulLastIdentifier(0) {}

CTimerList::~CTimerList() { Clear(); }

CTimer* CTimerList::AddTimer(uint32_t identifier, OBJ_tdst_GameObject_* object, float seconds) {
    if (identifier == 0) return nullptr;
    CriticalSections::AutoSection section(CriticalSections::Timers);
    if (m_ulCount == m_ulCapacity) {
        const uint32_t capacity = m_ulCapacity + kGrowth;
        const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(CTimer*));
        void* grown = m_ppTimers != nullptr ? _MEM_p_Realloc(m_ppTimers, bytes)
                                            : _MEM_p_Alloc(bytes, "CTimerList::AddTimer");
        if (grown == nullptr) {
            // The timers already in the list stay as they are.
            OSFatal("CTimerList::AddTimer: no memory for %u timers", capacity);
            return nullptr;
        }
        m_ppTimers = static_cast<CTimer**>(grown);
        m_ulCapacity = capacity;
    }
    // If this fails just after the array grew, the larger array stays and the count is unchanged.
    void* memory = _MEM_p_Alloc(sizeof(CTimer), "CTimerList::AddTimer");
    if (memory == nullptr) {
        OSFatal("CTimerList::AddTimer: no memory for a timer");
        return nullptr;
    }
    // Flags start at 0, so a new timer counts real time and ignores its object's state until
    // FollowsObject is set.
    CTimer* timer = new (memory) CTimer{0, identifier, object, seconds, 1.0f};
    m_ppTimers[m_ulCount++] = timer;
    if (object != nullptr) g_access.load()->pfn_MarkTimersAttached(object);
    return timer;
}

CTimer* CTimerList::AddTimer(OBJ_tdst_GameObject_* object, float seconds) {
    uint32_t identifier;
    {
        CriticalSections::AutoSection section(CriticalSections::Timers);
        if (++m_ulLastIdentifier == 0) m_ulLastIdentifier = 1;
        // Copied under the lock, since another thread may move the counter before the other
        // AddTimer enters the section.
        identifier = m_ulLastIdentifier;
    }
    return AddTimer(identifier, object, seconds);
}

CTimer* CTimerList::FindTimer(uint32_t identifier) {
    if (identifier == 0) return nullptr;
    CriticalSections::AutoSection section(CriticalSections::Timers);
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        if (m_ppTimers[i]->m_ulIdentifier == identifier) return m_ppTimers[i];
    }
    return nullptr;
}

// The caller holds the section and passes an index below m_ulCount. With 4 timers, removing index
// 1 moves the timer from slot 3 into slot 1 and leaves 3.
void CTimerList::RemoveAt(uint32_t index) {
    m_ppTimers[index]->~CTimer();
    _MEM_Free(m_ppTimers[index]);
    m_ppTimers[index] = m_ppTimers[--m_ulCount];
}

void CTimerList::Tick(float scaledDt, float realDt) {
    CriticalSections::AutoSection section(CriticalSections::Timers);
    // Going down, the timer RemoveAt moves into slot i comes from a higher slot and has already
    // been ticked; going up, it would miss this frame.
    for (uint32_t i = m_ulCount; i-- > 0;) {
        m_ppTimers[i]->Tick(scaledDt, realDt);
        // Written as a negation so that a NaN time also counts as expired.
        if (!(m_ppTimers[i]->m_fRemainingTime > 0.0f)) RemoveAt(i);
    }
}

void CTimerList::RemoveAllTimersOnObject(OBJ_tdst_GameObject_* object) {
    CriticalSections::AutoSection section(CriticalSections::Timers);
    for (uint32_t i = m_ulCount; i-- > 0;) {
        // A null object matches every timer that has no object.
        if (m_ppTimers[i]->m_pObject == object) RemoveAt(i);
    }
}

void CTimerList::Clear() {
    CriticalSections::AutoSection section(CriticalSections::Timers);
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        m_ppTimers[i]->~CTimer();
        _MEM_Free(m_ppTimers[i]);
    }
    if (m_ppTimers != nullptr) _MEM_Free(m_ppTimers);
    m_ppTimers = nullptr;
    m_ulCount = 0;
    m_ulCapacity = 0;
}
