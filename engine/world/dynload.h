// Streaming: once a frame the dynamic-loading manager looks at the main
// actor and the portals of its world, asks the loader for the world list
// behind the nearest portal in range, switches worlds when the actor passes
// through a portal, keeps the loader running, collects the loader's garbage
// and runs the sound-package loading. A portal is a box with a crossing
// plane, a prefetch sphere and the world list behind it; a world lists its
// portals. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

class cPortal {
public:
    cPortal() = default;
    ~cPortal();
    cPortal(const cPortal&) = delete;
    cPortal& operator=(const cPortal&) = delete;

    // Whether the object is in the prefetch sphere; the squared distance (or
    // -2.0 forced, -1.0 prefetch forced) goes to distance when given.
    bool IsInPrefetchRange(OBJ_tdst_GameObject_* object, float* distance) const;
    bool WentThrough(OBJ_tdst_GameObject_* object) const;
    void OnPassThrough();
    void MoveToWorld(WOR_tdst_World_* world);
    void RestoreWorld();
    // Appends an object told of each pass-through (false without memory).
    bool AddNotifiedObject(OBJ_tdst_GameObject_* object);

    MATH_tdst_Vector_ m_stBoxMin{};
    MATH_tdst_Vector_ m_stBoxMax{};
    MATH_tdst_Vector_ m_stPlanePoint{};
    MATH_tdst_Vector_ m_stPlaneNormal{};
    MATH_tdst_Vector_ m_stPrefetchCenter{};
    float m_fPrefetchRadiusSquared = 0.0f;
    OBJ_tdst_GameObject_** m_ppNotified = nullptr;
    uint32_t m_ulNbNotified = 0;
    OBJ_tdst_GameObject_* m_pObject = nullptr;
    WOR_tdst_World_* m_pSavedWorld = nullptr;
    MATH_tdst_Matrix_ m_stBoxMatrix{};
    uint32_t m_ulListKey = 0xFFFFFFFFu;
    uint32_t m_ulDestinationWorldKey = 0xFFFFFFFFu;
    uint32_t m_bBlocked = 0;
    uint32_t m_bForced = 0;
    uint32_t m_bPrefetchForced = 0;
};

// Appends a portal to a world's array (false without memory); the world
// then owns it.
bool WOR_AddPortal(WOR_tdst_World_* world, cPortal* portal);

namespace DynamicLoading {

class Manager {
public:
    static void InitializeInstance();
    static void ShutdownInstance();
    static Manager* GetInstance() { return sm_pInstance; }
    static void ResetCurrentPortal();

    void Tick();
    void StartDynamicLoading();
    cPortal* FindClosestPortal(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object);

    cPortal* m_pCurrentPortal = nullptr;
    uint32_t m_bStartedThisTick = 0;

private:
    static Manager* sm_pInstance;
};

}  // namespace DynamicLoading
