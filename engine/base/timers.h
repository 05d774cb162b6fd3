// Count-down timers kept by the engine clock, per game object or free. The
// lists are guarded by critical section 11 (every list operation takes it).
// Timers see their game objects only through CTimerObjectAccess, which the
// object layer installs; until then objects count as active with a time
// factor of 1.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

class CTimer {
public:
    static constexpr uint32_t Stopped = 0x80000000u;
    static constexpr uint32_t CountsScaledTime = 0x40000000u;
    static constexpr uint32_t FollowsObject = 0x20000000u;

    // Negative values become 0.
    void SetRemainingTimeInSeconds(float seconds);
    void Tick(float scaledDt, float realDt);

    uint32_t m_ulFlags;
    uint32_t m_ulIdentifier;
    OBJ_tdst_GameObject_* m_pObject;  // may be null
    float m_fRemainingTime;           // seconds
    float m_fSpeedFactor;             // 1.0 at creation
};

// What timers need to know of a game object.
struct CTimerObjectAccess {
    // Active (status flag 0x1) and not kept out of the engine object tables
    // (status flag 0x04000000).
    bool (*pfn_IsTicking)(const OBJ_tdst_GameObject_* object);
    // The extended part's time factor; false when the object has no
    // extended part.
    bool (*pfn_GetTimeFactor)(const OBJ_tdst_GameObject_* object, float* factor);
    // Sets runtime flag 0x4000 (timers are attached to it).
    void (*pfn_MarkTimersAttached)(OBJ_tdst_GameObject_* object);
};

class CTimerList {
public:
    CTimerList();
    ~CTimerList();
    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    // Null for identifier 0, or when memory is out. The array grows by 4.
    CTimer* AddTimer(uint32_t identifier, OBJ_tdst_GameObject_* object, float seconds);
    // The next identifier (0 skipped when the counter wraps).
    CTimer* AddTimer(OBJ_tdst_GameObject_* object, float seconds);
    // Null for identifier 0 or when absent.
    CTimer* FindTimer(uint32_t identifier);
    // Ticks every timer from the last to the first; a timer no longer above
    // 0 seconds is freed and replaced by the last one.
    void Tick(float scaledDt, float realDt);
    void RemoveAllTimersOnObject(OBJ_tdst_GameObject_* object);
    // Frees every timer and the array.
    void Clear();

    uint32_t GetCount() const { return m_ulCount; }
    CTimer* GetTimer(uint32_t index) const { return m_ppTimers[index]; }

    // Installed by the object layer; null puts the default back.
    static void SetObjectAccess(const CTimerObjectAccess* access);
    static const CTimerObjectAccess* GetObjectAccess();

private:
    void RemoveAt(uint32_t index);

    CTimer** m_ppTimers;
    uint32_t m_ulCount;
    uint32_t m_ulCapacity;
    uint32_t m_ulLastIdentifier;
};
