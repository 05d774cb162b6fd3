// The dynamic-loading tick and the portals (see dynload.h). Main thread; the
// calls into the loader follow its baton rules.
#include <cmath>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/dynload.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"

namespace {

// Both forced values are negative while a squared distance is never below zero, so a forced portal
// (-2) sorts ahead of a prefetch-forced one (-1), and both sort ahead of a portal the actor stands
// right on (0).
constexpr float kForcedDistance = -2.0f;
constexpr float kPrefetchForcedDistance = -1.0f;
constexpr float kFarthest = 3.4028220466166163e38f;
constexpr int32_t kPassThroughMessage = 206;

float Dot(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

MATH_tdst_Vector_ Sub(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

const MATH_tdst_Vector_& PositionOf(OBJ_tdst_GameObject_* object) { return OBJ_pst_GetAbsoluteMatrix(object)->T; }

// Tests the pointer as well as the mode, so callers may dereference gpLoader without a check of
// their own.
bool SpeedLoader() { return LOA_gb_SpeedMode && gpLoader != nullptr; }

// Removes the first portal of the array that carries the object.
void RemovePortalOf(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    for (uint32_t i = 0; i < world->ul_NbPortals; ++i) {
        if (world->dpst_Portals[i]->m_pObject != object) continue;
        // The last entry fills the hole, so the array's order is not kept: removing A from A, B, C
        // leaves C, B. The portal itself is not deleted.
        world->dpst_Portals[i] = world->dpst_Portals[world->ul_NbPortals - 1];
        if (--world->ul_NbPortals == 0) {
            // An empty array goes back to null, which WOR_AddPortal takes as the sign to allocate
            // afresh instead of growing a freed block.
            _MEM_Free(world->dpst_Portals);
            world->dpst_Portals = nullptr;
        }
        return;
    }
}

}  // namespace

bool WOR_AddPortal(WOR_tdst_World_* world, cPortal* portal) {
    const auto bytes = static_cast<uint32_t>((world->ul_NbPortals + 1) * sizeof(cPortal*));
    auto* grown = static_cast<cPortal**>(world->dpst_Portals == nullptr ? _MEM_p_Alloc(bytes, "WOR::Portals")
                                                                        : _MEM_p_Realloc(world->dpst_Portals, bytes));
    // The world's pointer and count change only after this check, so a failed call leaves both as
    // they were.
    if (grown == nullptr) return false;
    grown[world->ul_NbPortals++] = portal;
    world->dpst_Portals = grown;
    return true;
}

// ---------------------------------------------------------------------------
// cPortal
// ---------------------------------------------------------------------------

cPortal::~cPortal() { _MEM_Free(m_ppNotified); }

// Grows the array by one entry per call. Duplicates are not filtered, so an object added twice
// gets the message twice.
bool cPortal::AddNotifiedObject(OBJ_tdst_GameObject_* object) {
    const auto bytes = static_cast<uint32_t>((m_ulNbNotified + 1) * sizeof(OBJ_tdst_GameObject_*));
    auto* grown = static_cast<OBJ_tdst_GameObject_**>(m_ppNotified == nullptr ? _MEM_p_Alloc(bytes, "Portal::Notified")
                                                                              : _MEM_p_Realloc(m_ppNotified, bytes));
    if (grown == nullptr) return false;
    grown[m_ulNbNotified++] = object;
    m_ppNotified = grown;
    return true;
}

bool cPortal::IsInPrefetchRange(OBJ_tdst_GameObject_* object, float* distance) const {
    if (m_bForced) {
        if (distance != nullptr) *distance = kForcedDistance;
        return true;
    }
    if (m_bPrefetchForced) {
        if (distance != nullptr) *distance = kPrefetchForcedDistance;
        return true;
    }
    // Works on squares, so no root is needed. With a squared radius of 100, an object offset by
    // (6, 8, 0) gives 36 + 64 = 100 and is out, because the comparison is strict. The distance is
    // written even when the object is out of range.
    const MATH_tdst_Vector_ d = Sub(PositionOf(object), m_stPrefetchCenter);
    const float squared = Dot(d, d);
    if (distance != nullptr) *distance = squared;
    return squared < m_fPrefetchRadiusSquared;
}

// Forced wins over blocked, as it is tested first. Otherwise the object must now be strictly on
// the side the plane's normal points to, and either stand in the box or have crossed the plane
// inside it since its old position.
bool cPortal::WentThrough(OBJ_tdst_GameObject_* object) const {
    if (m_bForced) return true;
    if (m_bBlocked) return false;
    const MATH_tdst_Vector_ position = PositionOf(object);
    if (!(Dot(Sub(position, m_stPlanePoint), m_stPlaneNormal) > 0.0f)) return false;
    const WOR_tdst_Services_& s = WOR_g_Services;
    if (s.INT_PointAABBox == nullptr || s.INT_SegmentInfinitePlane == nullptr) return false;
    if (s.INT_PointAABBox(&m_stBoxMin, &m_stBoxMax, &position, &m_stBoxMatrix)) return true;
    // The object can be past the box already if it moved far in one step, so the path from its old
    // position is tested too. The point where that path meets the plane must lie in the box, which
    // rejects a crossing beside the portal.
    const MATH_tdst_Matrix_* old = WOR_g_Services.COL_pst_GetOldGlobalMatrix != nullptr
                                       ? WOR_g_Services.COL_pst_GetOldGlobalMatrix(object)
                                       : nullptr;
    if (old == nullptr) return false;
    const MATH_tdst_Vector_ move = Sub(position, old->T);
    MATH_tdst_Vector_ hit{};
    if (!s.INT_SegmentInfinitePlane(&old->T, &move, &m_stPlanePoint, &m_stPlaneNormal, &hit)) return false;
    return s.INT_PointAABBox(&m_stBoxMin, &m_stBoxMax, &hit, &m_stBoxMatrix);
}

void cPortal::OnPassThrough() {
    // Forcing lasts for one passage: left set, it would make WentThrough answer true again
    // whenever this portal is examined.
    m_bBlocked = m_bForced = m_bPrefetchForced = 0;
    for (uint32_t i = 0; i < m_ulNbNotified; ++i) {
        if (m_ppNotified[i] != nullptr && WOR_g_Services.AI_SendMessageEx2 != nullptr) {
            WOR_g_Services.AI_SendMessageEx2(m_ppNotified[i], 2, kPassThroughMessage, m_ulListKey);
        }
    }
    RestoreWorld();
}

void cPortal::MoveToWorld(WOR_tdst_World_* world) {
    if (m_pObject == nullptr || m_pObject->pst_World == world) return;
    WOR_tdst_World_* old = m_pObject->pst_World;
    if (old != nullptr) RemovePortalOf(old, m_pObject);
    bool listed = false;
    // The search compares the carried object, not the portal pointer, so a world that already
    // lists a portal for this object gets no second entry.
    for (uint32_t i = 0; world != nullptr && i < world->ul_NbPortals && !listed; ++i) {
        listed = world->dpst_Portals[i]->m_pObject == m_pObject;
    }
    if (world != nullptr && !listed) (void)WOR_AddPortal(world, this);
    // Only the world just left is remembered; a second move overwrites the first one's origin.
    m_pSavedWorld = old;
    m_pObject->pst_World = world;
}

void cPortal::RestoreWorld() {
    if (m_pSavedWorld == nullptr) return;
    WOR_tdst_World_* saved = m_pSavedWorld;
    // MoveToWorld stores the world being left in m_pSavedWorld. After a move from A to B,
    // restoring to A would leave B saved, and the next restore would go back there; hence the
    // clearing below.
    MoveToWorld(saved);
    m_pSavedWorld = nullptr;
}

// ---------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------

namespace DynamicLoading {

Manager* Manager::sm_pInstance = nullptr;

void Manager::InitializeInstance() {
    if (sm_pInstance == nullptr) sm_pInstance = new Manager();
}

void Manager::ShutdownInstance() {
    delete sm_pInstance;
    sm_pInstance = nullptr;
}

void Manager::ResetCurrentPortal() {
    if (sm_pInstance != nullptr) sm_pInstance->m_pCurrentPortal = nullptr;
}

void Manager::Tick() {
    // StartDynamicLoading may already have been called earlier in the frame; the flag then keeps
    // Tick from starting twice. It is cleared at the end, ready for the next frame.
    if (!m_bStartedThisTick) StartDynamicLoading();
    if (SpeedLoader()) gpLoader->SyncLoader();
    if (gpLoader != nullptr) gpLoader->DoGarbageCollect();
    if (WOR_g_Services.CLoadingManager_DoLoading != nullptr) WOR_g_Services.CLoadingManager_DoLoading();
    m_bStartedThisTick = 0;
}

cPortal* Manager::FindClosestPortal(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    cPortal* best = nullptr;
    float bestDistance = kFarthest;
    for (uint32_t i = 0; world != nullptr && i < world->ul_NbPortals; ++i) {
        cPortal* portal = world->dpst_Portals[i];
        float distance = 0.0f;
        if (!portal->IsInPrefetchRange(object, &distance)) continue;
        // Strictly less, so of two portals at equal distance the earlier in the array is kept.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = portal;
        }
    }
    return best;
}

void Manager::StartDynamicLoading() {
    // Set before the early returns, so a start that finds no actor or no portal still counts for
    // this tick.
    m_bStartedThisTick = 1;
    OBJ_tdst_GameObject_* actor = WOR_g_Services.AI_pst_GetMainActor != nullptr
                                      ? WOR_g_Services.AI_pst_GetMainActor()
                                      : nullptr;
    if (actor == nullptr || actor->pst_World == nullptr) return;
    WOR_tdst_World_* world = actor->pst_World;
    cPortal* portal = FindClosestPortal(world, actor);
    // With no portal in range, the one remembered from an earlier tick gets a last crossing test,
    // since the actor may have gone through it and left its prefetch sphere in one step.
    if (portal == nullptr && m_pCurrentPortal != nullptr) {
        bool listed = false;
        for (uint32_t i = 0; i < world->ul_NbPortals && !listed; ++i)
            listed = world->dpst_Portals[i] == m_pCurrentPortal;
        // The remembered pointer is dereferenced only once found in the actor's present world; the
        // search above compares addresses alone.
        if (listed && m_pCurrentPortal->WentThrough(actor)) {
            portal = m_pCurrentPortal;
        } else {
            m_pCurrentPortal = nullptr;
        }
    }
    if (portal == nullptr) {
        // The loader is started even without a portal, and its requested key is left untouched.
        if (SpeedLoader()) gpLoader->StartLoader();
        return;
    }
    if (SpeedLoader()) {
        // The key is stored before StartLoader runs, so that the start can see the new request.
        gpLoader->m_ulRequestedListKey = portal->m_ulListKey;
        gpLoader->StartLoader();
    }
    if (!portal->WentThrough(actor)) {
        // In range but not crossed: remembered for the fallback test above on a later tick.
        m_pCurrentPortal = portal;
        return;
    }
    OBJ_AssignToSuperWorld(actor);
    portal->OnPassThrough();
    if (SpeedLoader()) {
        gpLoader->ChangeWorld(portal->m_ulListKey, 1);
    } else {
        (void)WOR_pst_Universe_AddWorldListDyn(nullptr, portal->m_ulListKey, 0, WOR_C_NoKey, 0);
    }
    if (WOR_g_Services.CTimeManager_RepeatFrame != nullptr) WOR_g_Services.CTimeManager_RepeatFrame();
    // The destination is looked up only after the world change, and the actor is placed there only
    // if the lookup finds it loaded.
    if (WOR_tdst_World_* destination = WOR_pst_LoadedWorld(portal->m_ulDestinationWorldKey)) {
        OBJ_SetWorldOfObject(actor, destination);
    }
    m_pCurrentPortal = nullptr;
}

}  // namespace DynamicLoading
