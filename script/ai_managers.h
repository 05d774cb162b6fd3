// The small singletons around the script runtime: the hypervisor through
// which the engine runs each world's engine call, the model manager that
// loads every script model once, the factory data manager (the universe's
// save buffer and queued messages, restored when the engine re-initialises)
// and the reference manager that fires callback 12 on the partners of a
// destroyed object. Main thread only.
#pragma once

#include <cstdint>

#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"
#include "foundation/thread/system_time.h"
#include "script/ai_types.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

// ---------------------------------------------------------------------------
// Hypervisor (ai_managers.cpp)
// ---------------------------------------------------------------------------

namespace AIHypervisor {
class Interface {
public:
    virtual ~Interface() = default;
    virtual void Tick(WOR_tdst_World_* world) = 0;
    virtual void Init() = 0;
    virtual void Break() = 0;
    virtual int IsInBreak() = 0;
    virtual Vorn::ThreadId GetThreadId() = 0;
    virtual void StoreMessage(const char* text) = 0;
    virtual void ResetRequested() = 0;
    virtual void StopRequested() = 0;
};

class VirtualHypervisor final : public Interface {
public:
    void Tick(WOR_tdst_World_* world) override;
    void Init() override;
    void Break() override {}
    int IsInBreak() override { return 0; }
    Vorn::ThreadId GetThreadId() override;
    void StoreMessage(const char*) override {}
    void ResetRequested() override {}
    void StopRequested() override {}
};

extern Interface* s_hypervisor;
void Initialize();
void Shutdown();
inline Interface* Instance() { return s_hypervisor; }
}  // namespace AIHypervisor

// ---------------------------------------------------------------------------
// Model manager (ai_managers.cpp)
// ---------------------------------------------------------------------------

class CAIModelManager {
public:
    static CAIModelManager* m_pInstance;
    static CAIModelManager* GetInstance() { return m_pInstance; }
    static void CreateInstance();
    // Frees the models (each shared function record once) and the manager.
    static void DestroyInstance();

    void Load() { LoadModels(); }
    void LoadModels();
    // Leaves *destination unchanged when no model has the key.
    void RequestModel(uint32_t key, AI_tdst_Model_** destination);
    void ReleaseModel(AI_tdst_Model_*) {}
    // Empties the key list, then the model list (the models stay allocated).
    void Shutdown();

    static uintptr_t StaticLoadCallback_KeyList(uint32_t key);
    void LoadCallback_KeyList(const uint8_t* data, uint32_t count);

    uint32_t GetModelCount() const { return m_oModels.Size(); }
    AI_tdst_Model_* GetModel(uint32_t i) { return i < m_oModels.Size() ? m_oModels[i] : nullptr; }
    uint32_t GetModelKey(uint32_t i) const { return i < m_oKeys.Size() ? m_oKeys[i] : AI_C_None; }

private:
    Vorn::SacVector<uint32_t> m_oKeys;
    Vorn::SacVector<AI_tdst_Model_*> m_oModels;
};

// ---------------------------------------------------------------------------
// Factory data (ai_managers.cpp)
// ---------------------------------------------------------------------------

namespace FactoryDataManagement {
struct Entry {
    uint32_t aul_Words[3];
};

class Context {
public:
    Context();
    ~Context() { FreeContent(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // This context becomes a copy of the source (the universe buffer as many
    // bytes as this context's own holds).
    void Copy(const Context& source);
    void Clear();
    void FreeContent();
    // Replaces the universe buffer (contents not initialised); false when
    // memory is out (the context then has none).
    bool AllocateUniverseBuffer(uint32_t size);
    // Replaces the message content by a copy of the block.
    bool SetMessageContent(const void* block, uint32_t size);

    Entry* m_pEntries;
    uint32_t m_ulEntryCount;
    uint32_t m_ulEntryCapacity;
    uint32_t* m_pWords;
    uint32_t m_ulWordCount;
    uint32_t m_ulWordCapacity;
    uint8_t* m_pUniverseBuffer;
    uint32_t m_ulUniverseSize;
    uint8_t* m_pMessageContent;
    uint32_t m_ulMessageSize;
    uint32_t m_ulLastWord;
};

class Manager {
public:
    static Manager m_Instance;
    static Manager* GetInstance() { return &m_Instance; }

    void Initialize();
    void Shutdown();
    void AllocateUniverseBuffer(uint32_t size);
    void RestoreContext();
    void RestoreMessages();
    void ResetAll();

    Context* m_pWorking = nullptr;
    Context* m_pReference = nullptr;
};
}  // namespace FactoryDataManagement

// ---------------------------------------------------------------------------
// Reference manager (ai_refmgr.cpp)
// ---------------------------------------------------------------------------

template <class T>
class CAI_ReferenceManager {
public:
    using tdpfni_Callback = int (*)(void* bound, void* destroyed);
    using Partners = Vorn::SacVector<T*>;

    CAI_ReferenceManager() = default;
    ~CAI_ReferenceManager();
    CAI_ReferenceManager(const CAI_ReferenceManager&) = delete;
    CAI_ReferenceManager& operator=(const CAI_ReferenceManager&) = delete;

    // Kinds 0 (destroy), 1 and 2; others ignored.
    void fn_SetCallBack(int kind, tdpfni_Callback callback);
    // Binds a and b both ways; ignored while busy, for null or equal objects.
    void fn_Bind(T* a, T* b);
    // Unbinds every partner of the object that goes away, firing the destroy
    // callback on each.
    void fn_OnDestroy(T* destroyed);
    bool fn_b_IsBound(T* a, T* b);
    uint32_t fn_ul_PartnerCount(T* object);
    uint32_t fn_ul_EntryCount() const { return m_oBindings.Size(); }
    bool IsBusy() const { return m_bBusy != 0; }

private:
    void Unbind(T* destroyed, T* bound);
    bool Add(T* to, T* partner);
    void Remove(T* from, T* partner);

    Vorn::SacMap<T*, Partners*> m_oBindings;
    tdpfni_Callback m_apfnCallbacks[3] = {nullptr, nullptr, nullptr};
    int32_t m_bBusy = 0;
};

extern CAI_ReferenceManager<OBJ_tdst_GameObject_>* AI_gpo_ReferenceManager;
extern OBJ_tdst_GameObject_* AI_gpst_UnbindGameObject;
extern int32_t AI_gb_IsUnbinding;

void AI_ReferenceManager_Init();
void AI_ReferenceManager_Shutdown();
int AI_cb_OnDestroy(void* bound, void* destroyed);
// The object goes away or is re-initialised (the game-object side calls it).
void AI_UnbindObject(OBJ_tdst_GameObject_* object);
