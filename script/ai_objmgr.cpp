// The script object manager: messages queued by 32-bit key in pools of 64,
// delivered once per engine call to the object registered under the key,
// and the factory data's message block. Main thread; each operation enters
// critical section 0.
#include <cassert>
#include <cstring>
#include <new>

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "foundation/memory/mem_poison.h"
#include "platform/os/os.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

using Section = CriticalSections::AutoSection;
// PostMessage still holds this section when it calls QueueMessage, which enters it again, so the
// section must allow nested entry by the thread that holds it.
static constexpr CriticalSections::CriticalSectionType kScript = CriticalSections::ScriptRuntime;

// ---------------------------------------------------------------------------
// Pools: a free slot, its link included, is poisoned for AddressSanitizer
// (mem_poison.h), so a message read after its delivery freed it is reported.
// ---------------------------------------------------------------------------

template <class T, int N>
MEMGenericPoolAllocator<T, N>::~MEMGenericPoolAllocator() {
    // Frees whole pools without running element destructors, so every element pointer still held
    // becomes invalid.
    while (m_pFirst != nullptr) {
        Pool* next = m_pFirst->pNext;
        _MEM_Free(m_pFirst);
        m_pFirst = next;
    }
}

// Threads all slots into one free list in address order: with N = 64, slots 0 to 62 point to the
// next one and slot 63 ends the list. The slots must be unpoisoned while the links are written.
// pNext is not touched, so a new pool needs it set by the caller and Reset keeps the chain of
// pools.
template <class T, int N>
void MEMGenericPoolAllocator<T, N>::Rebuild(Pool* pool) {
    Vorn::MemUnpoison(pool->aSlots, sizeof pool->aSlots);
    for (int i = 0; i < N - 1; ++i) pool->aSlots[i].pNextFree = &pool->aSlots[i + 1];
    pool->aSlots[N - 1].pNextFree = nullptr;
    pool->pFree = &pool->aSlots[0];
    pool->iUsed = 0;
    Vorn::MemPoison(pool->aSlots, sizeof pool->aSlots);
}

// Returns raw storage that still holds the old free-list link, so callers must fill it:
// AllocateMessage zeroes it and RegisterObject sets both fields.
template <class T, int N>
T* MEMGenericPoolAllocator<T, N>::AllocateElement() {
    Pool* pool = m_pFirst;
    Pool* last = nullptr;
    // Full pools are skipped, and last ends up as the tail to which a new pool is attached. A pool
    // with iUsed below N has a non-null pFree.
    while (pool != nullptr && pool->iUsed >= N) {
        last = pool;
        pool = pool->pNext;
    }
    if (pool == nullptr) {
        pool = static_cast<Pool*>(_MEM_p_Alloc(sizeof(Pool), m_szName));
        if (pool == nullptr) return nullptr;
        Rebuild(pool);
        pool->pNext = nullptr;
        (last != nullptr ? last->pNext : m_pFirst) = pool;
    }
    Slot* slot = pool->pFree;
    // The link to the next free slot lies inside the poisoned slot, so it has to be unpoisoned
    // before it is read.
    Vorn::MemUnpoison(slot, sizeof *slot);
    pool->pFree = slot->pNextFree;
    ++pool->iUsed;
    return &slot->value;
}

// Finds the owning pool by address; this works because a union member starts at the address of its
// slot. The freed slot goes to the front of the list and is the next one this pool hands out.
template <class T, int N>
void MEMGenericPoolAllocator<T, N>::FreeElement(T* element) {
    Pool* previous = nullptr;
    for (Pool* pool = m_pFirst; pool != nullptr; previous = pool, pool = pool->pNext) {
        auto* slot = reinterpret_cast<Slot*>(element);
        if (slot < &pool->aSlots[0] || slot >= &pool->aSlots[N]) continue;
        // Overwrites the start of the element, so a caller that needs something from it, such as
        // pst_Next, must read it before freeing.
        slot->pNextFree = pool->pFree;
        pool->pFree = slot;
        Vorn::MemPoison(slot, sizeof *slot);
        if (--pool->iUsed == 0) {
            (previous != nullptr ? previous->pNext : m_pFirst) = pool->pNext;
            _MEM_Free(pool);
        }
        // Needed right here: the pool may just have been freed, and the loop step would read its
        // pNext.
        return;
    }
    assert(false && "MEMGenericPoolAllocator: element of no pool");
}

// Takes back all elements at once without telling their holders, so the caller must drop its own
// pointers to them as well.
template <class T, int N>
void MEMGenericPoolAllocator<T, N>::Reset() {
    for (Pool* pool = m_pFirst; pool != nullptr; pool = pool->pNext) Rebuild(pool);
}

template <class T, int N>
int32_t MEMGenericPoolAllocator<T, N>::PoolCount() const {
    int32_t count = 0;
    for (const Pool* pool = m_pFirst; pool != nullptr; pool = pool->pNext) ++count;
    return count;
}

// The member bodies are defined in this source file only, so each element type and pool size in
// use needs an explicit instantiation here.
template class MEMGenericPoolAllocator<AIObjectMessage, 64>;
template class MEMGenericPoolAllocator<AIObjectInformation, 64>;

// ---------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------

AIObjectManager* AIObjectManager::sm_pInstance = nullptr;

AIObjectManager::AIObjectManager()
    : m_oMessages("AI::ObjectManager::Messages"),
      m_oInformation("AI::ObjectManager::ObjectInfo"),
      m_bDeliveryPending(0) {}

AIObjectManager::~AIObjectManager() = default;

void AIObjectManager::Initialize() {
    if (sm_pInstance != nullptr) return;
    void* memory = _MEM_p_Alloc(sizeof(AIObjectManager), "AIObjectManager");
    if (memory != nullptr) sm_pInstance = new (memory) AIObjectManager();
}

void AIObjectManager::Shutdown() {
    if (sm_pInstance == nullptr) return;
    sm_pInstance->~AIObjectManager();
    _MEM_Free(sm_pInstance);
    sm_pInstance = nullptr;
}

AIObjectMessage* AIObjectManager::AllocateMessage() {
    AIObjectMessage* message = m_oMessages.AllocateElement();
    if (message != nullptr) std::memset(message, 0, sizeof(*message));
    return message;
}

void AIObjectManager::FreeMessage(AIObjectMessage* message) {
    if (message != nullptr) m_oMessages.FreeElement(message);
}

// Only the vectors, numbers and id are kept. The sender and object of the message are not copied;
// Tick fills in the default sender and a null object on delivery.
void AIObjectManager::PostMessage(uint32_t key, const AI_tdst_Message_* message) {
    if (message == nullptr) return;
    Section section(kScript);
    AIObjectMessage* pooled = AllocateMessage();
    if (pooled == nullptr) {
        OSReport("AIObjectManager: no memory for a message to key %08x\n", key);
        return;
    }
    pooled->st_VectorA = message->st_VectorA;
    pooled->st_VectorB = message->st_VectorB;
    pooled->f_A = message->f_A;
    pooled->f_B = message->f_B;
    pooled->i_A = message->i_A;
    pooled->i_B = message->i_B;
    pooled->i_Id = message->i_Id;
    QueueMessage(key, pooled);
}

// Walks the links themselves instead of the nodes, so an empty chain needs no special case: the
// first link is then the head.
static void AI_AppendToChain(AIObjectMessage** head, AIObjectMessage* message) {
    AIObjectMessage** link = head;
    while (*link != nullptr) link = &(*link)->pst_Next;
    *link = message;
}

// Takes ownership of the message, which must come from AllocateMessage. With a registered key it
// joins that object's chain and sets the delivery flag. With an unknown key it waits in m_oPending
// without setting the flag, since Tick walks registered objects only.
void AIObjectManager::QueueMessage(uint32_t key, AIObjectMessage* message) {
    Section section(kScript);
    message->pst_Next = nullptr;
    auto object = m_oObjects.Find(key);
    if (object != m_oObjects.end()) {
        AI_AppendToChain(&object->second->pst_Head, message);
        m_bDeliveryPending = 1;
        return;
    }
    auto pending = m_oPending.Find(key);
    if (pending != m_oPending.end()) {
        AI_AppendToChain(&pending->second, message);
    } else if (!m_oPending.Insert(key, message).second) {
        // The map could not take the entry, so nothing else would own the message.
        FreeMessage(message);
    }
}

// The default sender is whatever object is registered under the key AI_C_None, or null if there is
// none.
OBJ_tdst_GameObject_* AIObjectManager::GetDefaultSender() {
    auto found = m_oObjects.Find(AI_C_None);
    return found != m_oObjects.end() ? found->second->pst_Object : nullptr;
}

void AIObjectManager::Tick() {
    Section section(kScript);
    if (m_bDeliveryPending == 0) return;
    // Cleared before the walk, so that anything setting it during the walk, such as a script
    // queueing another message, leads to a further Tick.
    m_bDeliveryPending = 0;
    for (auto it = m_oObjects.begin(); it != m_oObjects.end(); ++it) {
        AIObjectInformation* info = it->second;
        if (info->pst_Head == nullptr) continue;
        OBJ_tdst_GameObject_* object = info->pst_Object;
        if (object == nullptr || (AIW_ul_IdentityFlags(object) & AIW_C_IdMessages) == 0 ||
            !AIW_b_HasExtended(object) || AIW_pst_MessageBox(object) == nullptr ||
            (AIW_ul_StatusFlags(object) & AIW_C_StatusInPasses) == 0) {
            // The object cannot take messages at present; its chain is kept and tried again on the
            // next Tick.
            m_bDeliveryPending = 1;
            continue;
        }
        AI_tdst_MessageBox_* box = AIW_pst_MessageBox(object);
        while (info->pst_Head != nullptr) {
            // Checked anew for each message, since the callback may change the box. With 3 of 5
            // places taken, 4 queued messages and a script that leaves the box alone, 2 are
            // delivered and 2 wait.
            if (box->ul_Count >= AI_C_BoxSize) {
                m_bDeliveryPending = 1;
                break;
            }
            AIObjectMessage* pooled = info->pst_Head;
            AI_tdst_Message_& slot = box->ast_Messages[box->ul_Count];
            // The box slot may hold an older message; the reset clears fields that are not
            // assigned below.
            slot = AI_tdst_Message_();
            slot.pst_Sender = GetDefaultSender();
            slot.pst_Object = nullptr;
            slot.st_VectorA = pooled->st_VectorA;
            slot.st_VectorB = pooled->st_VectorB;
            slot.f_A = pooled->f_A;
            slot.f_B = pooled->f_B;
            slot.i_A = pooled->i_A;
            slot.i_B = pooled->i_B;
            slot.i_Id = pooled->i_Id;
            ++box->ul_Count;
            AI_ExecCallback(object, AI_C_CbMessage, 0);
            // The next link is read only after the callback. The delivered message is still in the
            // chain during the call, so a message the script queues for the same key is attached
            // behind it and would be lost if the link had been read earlier.
            info->pst_Head = pooled->pst_Next;
            FreeMessage(pooled);
        }
    }
}

// Heads and pending entries are dropped together with the pool reset, because the reset makes all
// message pointers invalid. Registrations stay.
void AIObjectManager::ClearAllMessages() {
    Section section(kScript);
    for (auto it = m_oObjects.begin(); it != m_oObjects.end(); ++it) it->second->pst_Head = nullptr;
    m_oPending.Clear();
    m_oMessages.Reset();
    m_bDeliveryPending = 0;
}

// Also forgets the registrations, so objects have to be registered again before anything can be
// delivered to them.
void AIObjectManager::Reset() {
    Section section(kScript);
    m_oPending.Clear();
    m_oObjects.Clear();
    m_oKeys.Clear();
    m_oMessages.Reset();
    m_oInformation.Reset();
    m_bDeliveryPending = 0;
}

// Refuses a key that is already taken and leaves the first registration in place. The new object
// starts with an empty chain.
bool AIObjectManager::RegisterObject(uint32_t key, OBJ_tdst_GameObject_* object) {
    Section section(kScript);
    if (m_oObjects.Find(key) != m_oObjects.end()) return false;
    AIObjectInformation* info = m_oInformation.AllocateElement();
    if (info == nullptr) return false;
    info->pst_Object = object;
    info->pst_Head = nullptr;
    if (!m_oObjects.Insert(key, info).second) {
        // Returns the element to its pool, as no map entry refers to it.
        m_oInformation.FreeElement(info);
        return false;
    }
    m_oKeys.Insert(object, key);
    return true;
}

static uint32_t AI_ul_ChainLength(const AIObjectMessage* head) {
    uint32_t n = 0;
    for (; head != nullptr; head = head->pst_Next) ++n;
    return n;
}

// Counts messages waiting under a key in m_oPending; QueuedCount counts those in the chain of a
// registered object. Both give 0 for a key they do not find.
uint32_t AIObjectManager::PendingCount(uint32_t key) {
    auto found = m_oPending.Find(key);
    return found != m_oPending.end() ? AI_ul_ChainLength(found->second) : 0;
}

uint32_t AIObjectManager::QueuedCount(uint32_t key) {
    auto found = m_oObjects.Find(key);
    return found != m_oObjects.end() ? AI_ul_ChainLength(found->second->pst_Head) : 0;
}

// Works byte by byte, so neither alignment nor the host's byte order matters: 00 00 01 02 gives
// 258.
static uint32_t AI_ul_ReadBE(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// The bits are reinterpreted, not converted: 3F 80 00 00 gives 1.0.
static float AI_f_ReadBE(const uint8_t* p) {
    const uint32_t bits = AI_ul_ReadBE(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

int AIObjectManager::LoadContent(const void* block, uint32_t size) {
    // Runs before any check, so messages queued earlier are gone even if the block is then
    // refused.
    ClearAllMessages();
    const auto* bytes = static_cast<const uint8_t*>(block);
    if (bytes == nullptr || size < AI_C_MoiaHeaderSize || AI_ul_ReadBE(bytes) != AI_C_MoiaMagic) {
        OSReport("AIObjectManager::LoadContent: not a message block (%u bytes)\n", size);
        return 0;
    }
    const uint32_t version = AI_ul_ReadBE(bytes + 4);
    const uint32_t count = AI_ul_ReadBE(bytes + 8);
    // A version 0 block counts as success, but its messages are not read and the queue stays
    // empty.
    if (version < 1) return 1;
    uint64_t offset = AI_C_MoiaHeaderSize;
    for (uint32_t i = 0; i < count; ++i, offset += AI_C_MoiaMessageSize) {
        // The 64-bit offset keeps the sum from wrapping. Two messages need 12 + 2 x 48 = 108
        // bytes, so a 100-byte block fails at i = 1, where 60 + 48 exceeds 100. Bytes after the
        // last message are ignored.
        if (offset + AI_C_MoiaMessageSize > size) {
            OSReport("AIObjectManager::LoadContent: message %u of %u cut short\n", i, count);
            // Messages before the cut are already queued; dropping them makes the load all or
            // nothing.
            ClearAllMessages();
            return 0;
        }
        const uint8_t* p = bytes + offset;
        AI_tdst_Message_ message;
        message.st_VectorA = {AI_f_ReadBE(p + 4), AI_f_ReadBE(p + 8), AI_f_ReadBE(p + 12)};
        message.st_VectorB = {AI_f_ReadBE(p + 16), AI_f_ReadBE(p + 20), AI_f_ReadBE(p + 24)};
        message.f_A = AI_f_ReadBE(p + 28);
        message.f_B = AI_f_ReadBE(p + 32);
        message.i_A = static_cast<int32_t>(AI_ul_ReadBE(p + 36));
        message.i_B = static_cast<int32_t>(AI_ul_ReadBE(p + 40));
        message.i_Id = static_cast<int32_t>(AI_ul_ReadBE(p + 44));
        // The key is the first word of the record. If the pool is out of memory, PostMessage
        // reports it and skips that message, and the load still returns 1.
        PostMessage(AI_ul_ReadBE(p), &message);
    }
    return 1;
}
