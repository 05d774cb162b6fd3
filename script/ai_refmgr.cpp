// The reference manager: pairs of bound game objects; when one goes away or
// is re-initialised, every partner gets callback 12 with the global
// AI_gpst_UnbindGameObject naming it. Main thread, inside critical section 0;
// the busy flag keeps a script reacting to callback 12 from changing the
// bindings being taken apart.
#include <new>

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

// Stores each bound pair twice, once in either object's partner list, with the lists held in a map
// keyed by object. fn_Bind ends with the pair in both lists or in neither. AI_UnbindObject leads
// to fn_OnDestroy, which takes the partners one at a time, runs callback 0 on the partner and then
// drops both entries. AI_cb_OnDestroy turns that call into a script callback and publishes the
// departing object for its duration. Until AI_ReferenceManager_Init has run, AI_UnbindObject does
// nothing.
CAI_ReferenceManager<OBJ_tdst_GameObject_>* AI_gpo_ReferenceManager = nullptr;
OBJ_tdst_GameObject_* AI_gpst_UnbindGameObject = nullptr;
int32_t AI_gb_IsUnbinding = 0;

template <class T>
CAI_ReferenceManager<T>::~CAI_ReferenceManager() {
    // The map holds bare pointers to lists built with placement new, so each list is destroyed and
    // freed by hand before the map forgets it.
    for (auto it = m_oBindings.begin(); it != m_oBindings.end(); ++it) {
        it->second->~Partners();
        _MEM_Free(it->second);
    }
    m_oBindings.Clear();
}

template <class T>
void CAI_ReferenceManager<T>::fn_SetCallBack(int kind, tdpfni_Callback callback) {
    if (kind >= 0 && kind < 3) m_apfnCallbacks[kind] = callback;
}

// Adds one direction only. A pair that is already there counts as success, so binding twice stores
// a single entry. The flag is set only once the partner is in the list.
template <class T>
bool CAI_ReferenceManager<T>::Add(T* to, T* partner) {
    auto found = m_oBindings.Find(to);
    Partners* partners = found != m_oBindings.end() ? found->second : nullptr;
    if (partners == nullptr) {
        void* memory = _MEM_p_Alloc(sizeof(Partners), "AI references");
        if (memory == nullptr) return false;
        partners = new (memory) Partners();
        if (!m_oBindings.Insert(to, partners).second) {
            partners->~Partners();
            _MEM_Free(partners);
            return false;
        }
    }
    for (T* existing : *partners) {
        if (existing == partner) return true;
    }
    if (!partners->PushBack(partner)) return false;
    AIW_SetExtraFlags(to, static_cast<uint16_t>(AIW_uw_ExtraFlags(to) | AIW_C_ExtraReferenced));
    return true;
}

template <class T>
void CAI_ReferenceManager<T>::Remove(T* from, T* partner) {
    auto found = m_oBindings.Find(from);
    if (found == m_oBindings.end()) return;
    Partners* partners = found->second;
    for (uint32_t i = 0; i < partners->Size(); ++i) {
        if ((*partners)[i] == partner) {
            partners->Erase(i);
            break;
        }
    }
    // Losing the last partner also drops the flag and the map entry, so the flag stays in step
    // with the list.
    if (partners->Empty()) {
        AIW_SetExtraFlags(from, static_cast<uint16_t>(AIW_uw_ExtraFlags(from) & ~AIW_C_ExtraReferenced));
        m_oBindings.Erase(from);
        partners->~Partners();
        _MEM_Free(partners);
    }
}

template <class T>
void CAI_ReferenceManager<T>::fn_Bind(T* a, T* b) {
    if (m_bBusy != 0 || a == nullptr || b == nullptr || a == b) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    // If the reverse entry cannot be stored, the first is taken back; otherwise a would go on
    // naming b after b is gone.
    if (Add(a, b) && !Add(b, a)) Remove(a, b);
}

template <class T>
bool CAI_ReferenceManager<T>::fn_b_IsBound(T* a, T* b) {
    auto found = m_oBindings.Find(a);
    if (found == m_oBindings.end()) return false;
    for (T* partner : *found->second) {
        if (partner == b) return true;
    }
    return false;
}

template <class T>
uint32_t CAI_ReferenceManager<T>::fn_ul_PartnerCount(T* object) {
    auto found = m_oBindings.Find(object);
    return found != m_oBindings.end() ? found->second->Size() : 0;
}

template <class T>
void CAI_ReferenceManager<T>::Unbind(T* destroyed, T* bound) {
    if (m_bBusy != 0 || bound == nullptr || bound == destroyed) return;
    if (m_apfnCallbacks[0] != nullptr) {
        // While the callback runs, fn_Bind, Unbind and fn_OnDestroy return at once, so both lists
        // stay as they are until the removals below.
        m_bBusy = 1;
        m_apfnCallbacks[0](bound, destroyed);
        m_bBusy = 0;
    }
    Remove(destroyed, bound);
    Remove(bound, destroyed);
}

template <class T>
void CAI_ReferenceManager<T>::fn_OnDestroy(T* destroyed) {
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    if (m_bBusy != 0) return;
    // The list is looked up afresh on each pass because removing its last partner frees it. With
    // partners B and C, two passes unbind them and the third finds no entry and returns.
    for (;;) {
        auto found = m_oBindings.Find(destroyed);
        if (found == m_oBindings.end()) return;
        Partners* partners = found->second;
        T* bound = partners->Empty() ? nullptr : (*partners)[0];
        if (bound == nullptr || bound == destroyed) {
            // A partner that cannot be unbound would stop the scan for ever.
            Remove(destroyed, bound);
            continue;
        }
        Unbind(destroyed, bound);
    }
}

template class CAI_ReferenceManager<OBJ_tdst_GameObject_>;

int AI_cb_OnDestroy(void* bound, void* destroyed) {
    AI_gpst_UnbindGameObject = static_cast<OBJ_tdst_GameObject_*>(destroyed);
    AI_gb_IsUnbinding = 1;
    const int result = AI_ExecCallback(static_cast<OBJ_tdst_GameObject_*>(bound), AI_C_CbUnbind, 1);
    AI_gpst_UnbindGameObject = nullptr;
    AI_gb_IsUnbinding = 0;
    return result;
}

void AI_ReferenceManager_Init() {
    if (AI_gpo_ReferenceManager != nullptr) return;
    void* memory = _MEM_p_Alloc(sizeof(CAI_ReferenceManager<OBJ_tdst_GameObject_>), "AI reference manager");
    if (memory == nullptr) return;
    AI_gpo_ReferenceManager = new (memory) CAI_ReferenceManager<OBJ_tdst_GameObject_>();
    AI_gpo_ReferenceManager->fn_SetCallBack(0, &AI_cb_OnDestroy);
}

void AI_ReferenceManager_Shutdown() {
    if (AI_gpo_ReferenceManager == nullptr) return;
    // Placement new needs a separate destructor call and release. The cleared pointer lets
    // AI_ReferenceManager_Init build a new manager later.
    AI_gpo_ReferenceManager->~CAI_ReferenceManager();
    _MEM_Free(AI_gpo_ReferenceManager);
    AI_gpo_ReferenceManager = nullptr;
}

void AI_UnbindObject(OBJ_tdst_GameObject_* object) {
    if (AI_gpo_ReferenceManager != nullptr && object != nullptr) AI_gpo_ReferenceManager->fn_OnDestroy(object);
}
