// The handle manager: 384 reference-counted handles on game objects named
// by key or by pointer, linked to the objects once their keys are loaded.
// Every operation except the two getters holds critical section 3.
#include <cassert>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/cs.h"

// Gives out shared handles on game objects and keeps their object pointers current. A request by
// key or by pointer scans the slots up to m_iHighest and adds a reference to a match, or else
// takes a free slot. A handle made by key starts without an object; LinkHandles or BaseObjectAdd
// fills it in once the key has an address. BaseObjectFree clears only the pointer, so a handle
// with a key can be linked again later. Each successful request needs its own ReleaseHandle, and
// the last one frees the slot.
LOA_tdst_Handle_ LOA_g_HandleBuffer[LOA_C_HandleCount] = {};
LOA_tdpfnv_SetObjectFlag LOA_gpfn_SetObjectRuntimeFlag = nullptr;
LOAHandleManager LOA_g_HandleManager;

namespace {

using Section = CriticalSections::AutoSection;
constexpr auto kHandles = CriticalSections::LoaderHandles;

// The test is not "non-zero" because the mark in bit 0 outlives the last release: a word of 3
// drops to 1, which is free.
bool InUse(const LOA_tdst_Handle_& h) { return h.ul_Word >= 2; }

void MarkObject(OBJ_tdst_GameObject_* object) {
    if (object != nullptr && LOA_gpfn_SetObjectRuntimeFlag != nullptr) {
        LOA_gpfn_SetObjectRuntimeFlag(object, LOA_C_HandledFlag);
    }
}

}  // namespace

LOAHandleManager::LOAHandleManager() : m_iUsed(0), m_iHighest(-1) {}

void LOAHandleManager::Reset() {
    Section section(kHandles);
    for (LOA_tdst_Handle_& h : LOA_g_HandleBuffer) h = LOA_tdst_Handle_{0, nullptr, BIG_C_InvalidKey};
    m_iUsed = 0;
    m_iHighest = -1;
}

// The highest-index free handle up to the highest in use, else the one just
// above it; null past the buffer.
LOA_tdst_Handle_* LOAHandleManager::TakeFree(uint32_t key, OBJ_tdst_GameObject_* object, int mark) {
    int32_t index = -1;
    // m_iHighest may itself be a free slot, so the scan starts there and not below it.
    for (int32_t i = m_iHighest; i >= 0; --i) {
        if (!InUse(LOA_g_HandleBuffer[i])) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (m_iHighest + 1 >= LOA_C_HandleCount) return nullptr;
        index = ++m_iHighest;
    }
    LOA_tdst_Handle_& h = LOA_g_HandleBuffer[index];
    // One reference is 2 in the word, so mark 1 starts at 3 and a second request makes it 5. The
    // mark of later requests is ignored.
    h = LOA_tdst_Handle_{(static_cast<uint32_t>(mark) & 1u) | 2u, object, key};
    ++m_iUsed;
    return &h;
}

LOA_tdst_Handle_* LOAHandleManager::GetHandleForKey(uint32_t key, int mark) {
    Section section(kHandles);
    if (key == BIG_C_InvalidKey) return nullptr;
    for (int32_t i = 0; i <= m_iHighest; ++i) {
        LOA_tdst_Handle_& h = LOA_g_HandleBuffer[i];
        if (InUse(h) && h.ul_Key == key) {
            h.ul_Word += 2;
            return &h;
        }
    }
    // The object stays null even if the key is already loaded, until the next link.
    return TakeFree(key, nullptr, mark);
}

LOA_tdst_Handle_* LOAHandleManager::GetHandleForPtr(OBJ_tdst_GameObject_* object, int mark) {
    Section section(kHandles);
    if (object == nullptr) return nullptr;
    for (int32_t i = 0; i <= m_iHighest; ++i) {
        LOA_tdst_Handle_& h = LOA_g_HandleBuffer[i];
        if (InUse(h) && h.p_GameObject == object) {
            h.ul_Word += 2;
            return &h;
        }
    }
    LOA_tdst_Handle_* h = TakeFree(BIG_C_InvalidKey, object, mark);
    if (h != nullptr) MarkObject(object);
    return h;
}

void LOAHandleManager::ReleaseHandle(LOA_tdst_Handle_* handle) {
    Section section(kHandles);
    if (handle == nullptr) return;
    assert(InUse(*handle) && "LOAHandleManager::ReleaseHandle: the handle is already free");
    // The assert vanishes under NDEBUG; this check then keeps 1 - 2 from wrapping to a huge count
    // that would look in use.
    if (!InUse(*handle)) return;
    handle->ul_Word -= 2;
    if (InUse(*handle)) return;
    --m_iUsed;
    // Goes down one step only, even if the slot below is free too: releasing 0, 1, then 2 leaves
    // m_iHighest at 1. It is an upper bound, hence the InUse tests in the scans.
    if (handle - LOA_g_HandleBuffer == m_iHighest) --m_iHighest;
    handle->p_GameObject = nullptr;
    handle->ul_Key = BIG_C_InvalidKey;
}

void LOAHandleManager::BaseObjectAdd(OBJ_tdst_GameObject_* object) {
    Section section(kHandles);
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr || object == nullptr) return;
    const uint32_t key = manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(object));
    if (key == static_cast<uint32_t>(BAS_Cul_NotFound)) return;
    for (int32_t i = 0; i <= m_iHighest; ++i) {
        LOA_tdst_Handle_& h = LOA_g_HandleBuffer[i];
        if (InUse(h) && h.ul_Key == key) {
            h.p_GameObject = object;
            // One match is enough, since GetHandleForKey never makes a second handle for a key in
            // use.
            return;
        }
    }
}

void LOAHandleManager::BaseObjectFree(OBJ_tdst_GameObject_* object) {
    Section section(kHandles);
    for (int32_t i = 0; i <= m_iHighest; ++i) {
        // No early exit: a handle made by key and one made by pointer can hold the same object.
        if (LOA_g_HandleBuffer[i].p_GameObject == object) LOA_g_HandleBuffer[i].p_GameObject = nullptr;
    }
}

OBJ_tdst_GameObject_* LOAHandleManager::GetGameObjectPtrFromHandle(const LOA_tdst_Handle_* handle,
                                                                  OBJ_tdst_GameObject_** out) const {
    OBJ_tdst_GameObject_* object = handle != nullptr ? handle->p_GameObject : nullptr;
    if (out != nullptr) *out = object;
    return object;
}

uint32_t LOAHandleManager::GetKeyFromHandle(const LOA_tdst_Handle_* handle) const {
    return handle != nullptr ? handle->ul_Key : BIG_C_InvalidKey;
}

void LOAHandleManager::LinkHandles() {
    Section section(kHandles);
    BFManager* manager = BFManager::GetInstance();
    if (manager == nullptr) return;
    for (int32_t i = 0; i <= m_iHighest; ++i) {
        LOA_tdst_Handle_& h = LOA_g_HandleBuffer[i];
        // Handles made by pointer carry the invalid key and have nothing to look up.
        if (!InUse(h) || h.ul_Key == BIG_C_InvalidKey || h.p_GameObject != nullptr) continue;
        const uintptr_t address = manager->SearchAddressWithKey(h.ul_Key);
        if (address == BAS_Cul_NotFound || address == 0) continue;
        h.p_GameObject = reinterpret_cast<OBJ_tdst_GameObject_*>(address);
        // Here the mark decides whether the object is flagged, while GetHandleForPtr flags it for
        // any new handle.
        if ((h.ul_Word & 1u) != 0) MarkObject(h.p_GameObject);
    }
}
