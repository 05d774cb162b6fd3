// The hypervisor, the model manager and the factory data manager. Main
// thread only.
#include "script/ai_managers.h"

#include <cstring>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_load.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"

// ---------------------------------------------------------------------------
// Hypervisor
// ---------------------------------------------------------------------------

namespace AIHypervisor {
// Null before Initialize, after Shutdown and when the allocation failed, so a caller of Instance()
// has to allow for null.
Interface* s_hypervisor = nullptr;

// The work is done by a hook in AI_g_EngineHooks; with no hook installed the world's tick does
// nothing.
void VirtualHypervisor::Tick(WOR_tdst_World_* world) {
    if (AI_g_EngineHooks.pfn_OneWorldEngineCall != nullptr) AI_g_EngineHooks.pfn_OneWorldEngineCall(world);
}

void VirtualHypervisor::Init() {
    if (AI_g_EngineHooks.pfn_RunAICallback != nullptr) AI_g_EngineHooks.pfn_RunAICallback();
}

Vorn::ThreadId VirtualHypervisor::GetThreadId() { return Vorn::System::GetTID(); }

// A second call keeps the existing object. The object is built by placement new in _MEM memory,
// which is why Shutdown runs the destructor by hand and then returns the block with _MEM_Free.
void Initialize() {
    if (s_hypervisor != nullptr) return;
    void* memory = _MEM_p_Alloc(sizeof(VirtualHypervisor), "AIHypervisor");
    if (memory != nullptr) s_hypervisor = new (memory) VirtualHypervisor();
}

void Shutdown() {
    if (s_hypervisor == nullptr) return;
    // The stop notice goes out while the object is still alive; the destructor and the free have
    // to follow it in this order.
    s_hypervisor->StopRequested();
    s_hypervisor->~Interface();
    _MEM_Free(s_hypervisor);
    s_hypervisor = nullptr;
}
}  // namespace AIHypervisor

// ---------------------------------------------------------------------------
// Model manager
// ---------------------------------------------------------------------------

CAIModelManager* CAIModelManager::m_pInstance = nullptr;

// When memory is out the instance stays null, and a later call tries again.
void CAIModelManager::CreateInstance() {
    if (m_pInstance != nullptr) return;
    void* memory = _MEM_p_Alloc(sizeof(CAIModelManager), "CAIModelManager");
    if (memory != nullptr) m_pInstance = new (memory) CAIModelManager();
}

void CAIModelManager::DestroyInstance() {
    if (m_pInstance == nullptr) return;
    // Shared function records are counted per listing model, so each is
    // freed once, by the last model that lists it.
    for (uint32_t i = 0; i < m_pInstance->m_oModels.Size(); ++i) {
        AI_tdst_Model_* model = m_pInstance->m_oModels[i];
        if (model == nullptr) continue;
        // One model can stand in several slots. Later copies of the pointer are nulled before the
        // model is freed, so with slots A, B, A the third becomes null while i is 0 and A is freed
        // once.
        for (uint32_t j = i + 1; j < m_pInstance->m_oModels.Size(); ++j) {
            if (m_pInstance->m_oModels[j] == model) m_pInstance->m_oModels[j] = nullptr;
        }
        AI_FreeModel(model, 0);
    }
    m_pInstance->Shutdown();
    m_pInstance->~CAIModelManager();
    _MEM_Free(m_pInstance);
    m_pInstance = nullptr;
}

void CAIModelManager::LoadModels() {
    // Decided once and kept, so that BeginSpeedMode and EndSpeedMode stay paired even if
    // LOA_gb_SpeedMode changes during the load.
    const bool speed = LOA_gb_SpeedMode != 0 && BFManager::GetInstance() != nullptr;
    if (speed) BFManager::GetInstance()->BeginSpeedMode(BinFileAIModelsKey);
    _LOA_MakeFileRef(BinFileAIModelsKey, nullptr, &CAIModelManager::StaticLoadCallback_KeyList, LOA_C_ReportMissing,
                     nullptr);
    LOA_Resolve();
    if (speed) BFManager::GetInstance()->EndSpeedMode();
}

// Returns 1 on every path, also when there is no manager or the file gives no data; the model list
// then stays as it was.
uintptr_t CAIModelManager::StaticLoadCallback_KeyList(uint32_t key) {
    if (m_pInstance == nullptr || BFManager::GetInstance() == nullptr) return 1;
    uint32_t size = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &size, 1, 0);
    // The file is a plain array of 4-byte keys. The division drops an incomplete key at the end:
    // 10 bytes give 2 keys.
    if (data != nullptr) m_pInstance->LoadCallback_KeyList(reinterpret_cast<const uint8_t*>(data), size / 4);
    return 1;
}

void CAIModelManager::LoadCallback_KeyList(const uint8_t* data, uint32_t count) {
    // Both reservations must succeed before the first request, because each request is given the
    // address of a slot in m_oModels. On failure nothing is requested.
    if (!m_oKeys.Reserve(count) || !m_oModels.Reserve(count)) {
        OSReport("CAIModelManager: no memory for %u models\n", count);
        return;
    }
    char* cursor = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    for (uint32_t i = 0; i < count; ++i) {
        // Read on every pass, even if slot i already exists, since the read is what moves the
        // cursor to the next key. An existing slot keeps its old key, and the request below uses
        // the stored one.
        const uint32_t key = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
        if (m_oKeys.Size() <= i) m_oKeys.PushBack(key);
        if (m_oModels.Size() <= i) m_oModels.PushBack(nullptr);
        // The vectors were reserved above, so the slot stays where it is.
        _LOA_MakeFileRef(m_oKeys[i], &m_oModels[i], &AI_ul_CallbackLoadModel, LOA_C_ReportMissing, nullptr);
    }
}

// Linear search over the indices both lists have; the first matching key wins. A key whose model
// has not been loaded still matches, and the caller then receives the null in that slot.
void CAIModelManager::RequestModel(uint32_t key, AI_tdst_Model_** destination) {
    for (uint32_t i = 0; i < m_oKeys.Size() && i < m_oModels.Size(); ++i) {
        if (m_oKeys[i] == key) {
            *destination = m_oModels[i];
            return;
        }
    }
}

void CAIModelManager::Shutdown() {
    m_oKeys.Clear();
    m_oModels.Clear();
}

// ---------------------------------------------------------------------------
// Factory data
// ---------------------------------------------------------------------------

namespace FactoryDataManagement {

static constexpr uint32_t kEntryCapacity = 32;
static constexpr uint32_t kWordCapacity = 8192;

// Capacities start at 0 and are raised only once the buffer exists, so a nonzero capacity implies
// a valid pointer. Entries take 32 x 12 = 384 bytes and words 8192 x 4 = 32768 bytes.
Context::Context()
    : m_pEntries(static_cast<Entry*>(_MEM_p_Alloc(kEntryCapacity * sizeof(Entry), "Factory entries"))),
      m_ulEntryCount(0),
      m_ulEntryCapacity(0),
      m_pWords(static_cast<uint32_t*>(_MEM_p_Alloc(kWordCapacity * sizeof(uint32_t), "Factory words"))),
      m_ulWordCount(0),
      m_ulWordCapacity(0),
      m_pUniverseBuffer(nullptr),
      m_ulUniverseSize(0),
      m_pMessageContent(nullptr),
      m_ulMessageSize(0),
      m_ulLastWord(0) {
    if (m_pEntries != nullptr) {
        m_ulEntryCapacity = kEntryCapacity;
        std::memset(m_pEntries, 0, kEntryCapacity * sizeof(Entry));
    }
    if (m_pWords != nullptr) {
        m_ulWordCapacity = kWordCapacity;
        std::memset(m_pWords, 0, kWordCapacity * sizeof(uint32_t));
    }
}

// Copies the source's whole capacity, not just the counted elements, and grows the target first if
// it is smaller; the target never shrinks. If growing fails, the target keeps its old block,
// capacity and count, so the three still agree.
template <class T>
static void AI_CopyArray(T*& to, uint32_t& capacity, uint32_t& count, const T* from, uint32_t fromCapacity,
                         uint32_t fromCount) {
    if (capacity < fromCapacity) {
        void* grown = _MEM_p_Realloc(to, fromCapacity * static_cast<uint32_t>(sizeof(T)));
        if (grown == nullptr) return;
        to = static_cast<T*>(grown);
        capacity = fromCapacity;
    }
    if (from != nullptr && fromCapacity != 0) std::memcpy(to, from, fromCapacity * sizeof(T));
    count = fromCount;
}

void Context::Copy(const Context& source) {
    AI_CopyArray(m_pEntries, m_ulEntryCapacity, m_ulEntryCount, source.m_pEntries, source.m_ulEntryCapacity,
                 source.m_ulEntryCount);
    // The last word is reset, not taken from the source.
    m_ulLastWord = 0;
    AI_CopyArray(m_pWords, m_ulWordCapacity, m_ulWordCount, source.m_pWords, source.m_ulWordCapacity,
                 source.m_ulWordCount);
    if (m_pUniverseBuffer != nullptr && source.m_pUniverseBuffer != nullptr) {
        // The smaller size bounds the copy on both sides: with 4096 bytes here and 1024 in the
        // source, 1024 are copied and the other 3072 keep their values.
        const uint32_t n = m_ulUniverseSize < source.m_ulUniverseSize ? m_ulUniverseSize : source.m_ulUniverseSize;
        std::memcpy(m_pUniverseBuffer, source.m_pUniverseBuffer, n);
    }
    SetMessageContent(source.m_pMessageContent, source.m_ulMessageSize);
}

// The old content is freed before the block is read, so block must not point into this context's
// own content. A null or empty block just clears the content and counts as success; when memory is
// out the context ends up with none.
bool Context::SetMessageContent(const void* block, uint32_t size) {
    _MEM_Free(m_pMessageContent);
    m_pMessageContent = nullptr;
    m_ulMessageSize = 0;
    if (block == nullptr || size == 0) return true;
    m_pMessageContent = static_cast<uint8_t*>(_MEM_p_Alloc(size, "Factory messages"));
    if (m_pMessageContent == nullptr) return false;
    std::memcpy(m_pMessageContent, block, size);
    m_ulMessageSize = size;
    return true;
}

// Empties the lists by count only: the entry and word buffers, their capacities and the universe
// buffer stay for reuse.
void Context::Clear() {
    m_ulEntryCount = 0;
    m_ulWordCount = 0;
    SetMessageContent(nullptr, 0);
}

// Pointers, counts and capacities are reset together, leaving an empty context that the destructor
// can pass through here again.
void Context::FreeContent() {
    _MEM_Free(m_pEntries);
    m_pEntries = nullptr;
    m_ulEntryCount = m_ulEntryCapacity = 0;
    _MEM_Free(m_pWords);
    m_pWords = nullptr;
    m_ulWordCount = m_ulWordCapacity = 0;
    _MEM_Free(m_pUniverseBuffer);
    m_pUniverseBuffer = nullptr;
    m_ulUniverseSize = 0;
    SetMessageContent(nullptr, 0);
    m_ulLastWord = 0;
}

bool Context::AllocateUniverseBuffer(uint32_t size) {
    // The old buffer goes first, so the two never exist side by side; its contents are lost even
    // if the new allocation fails.
    _MEM_Free(m_pUniverseBuffer);
    m_pUniverseBuffer = static_cast<uint8_t*>(_MEM_p_Alloc(size, "Factory universe"));
    m_ulUniverseSize = m_pUniverseBuffer != nullptr ? size : 0;
    return m_pUniverseBuffer != nullptr;
}

// Manager has no destructor that frees its contexts, so Shutdown has to be called to release them.
Manager Manager::m_Instance;

static Context* AI_pst_NewContext() {
    void* memory = _MEM_p_Alloc(sizeof(Context), "Factory context");
    return memory != nullptr ? new (memory) Context() : nullptr;
}
static void AI_DeleteContext(Context*& context) {
    if (context == nullptr) return;
    context->~Context();
    _MEM_Free(context);
    context = nullptr;
}

// Each context is checked by itself, so a repeated call creates only the one that is missing.
void Manager::Initialize() {
    if (m_pWorking == nullptr) m_pWorking = AI_pst_NewContext();
    if (m_pReference == nullptr) m_pReference = AI_pst_NewContext();
}

void Manager::Shutdown() {
    AI_DeleteContext(m_pWorking);
    AI_DeleteContext(m_pReference);
}

void Manager::AllocateUniverseBuffer(uint32_t size) {
    if (m_pWorking == nullptr || m_pReference == nullptr) return;
    // If the working context fails, the reference context is not tried and keeps its previous
    // buffer. Copy allows for the difference by checking both pointers and taking the smaller
    // size.
    if (!m_pWorking->AllocateUniverseBuffer(size) || !m_pReference->AllocateUniverseBuffer(size)) {
        OSReport("FactoryDataManagement: no memory for a %u-byte universe buffer\n", size);
    }
}

// Copies one way, from reference to working; the reference context is left unchanged.
void Manager::RestoreContext() {
    if (m_pWorking != nullptr && m_pReference != nullptr) m_pWorking->Copy(*m_pReference);
}

// Reads the working context, so RestoreContext has to run first if the reference's messages are
// wanted. Without saved content it returns before LoadContent, and messages already queued in the
// object manager stay there.
void Manager::RestoreMessages() {
    if (m_pWorking == nullptr || m_pWorking->m_pMessageContent == nullptr || AIObjectManager::sm_pInstance == nullptr) {
        return;
    }
    if (AIObjectManager::sm_pInstance->LoadContent(m_pWorking->m_pMessageContent, m_pWorking->m_ulMessageSize) == 0) {
        OSReport("FactoryDataManagement: the saved message block was refused\n");
    }
}

void Manager::ResetAll() {
    if (m_pWorking != nullptr) m_pWorking->Clear();
    if (m_pReference != nullptr) m_pReference->Clear();
}

}  // namespace FactoryDataManagement
