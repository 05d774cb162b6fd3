// Script messages: the five-message box of a game object, the posted
// messages that wait for their time and for room in the box, and the script
// object manager that queues messages by 32-bit key in pools of 64 and
// delivers them once per engine call. Main thread only; every operation but
// the three sends enters critical section 0.
#pragma once

#include <cstdint>

#include "foundation/container/sac_rbtree.h"
#include "script/ai_types.h"

struct OBJ_tdst_GameObject_;

// ---------------------------------------------------------------------------
// Sending and posting (ai_msg.cpp)
// ---------------------------------------------------------------------------

struct AI_tdst_PostMessageEntry_ {
    OBJ_tdst_GameObject_* pst_Receiver;
    AI_tdst_Message_ st_Message;
    uint64_t ull_Due;    // unpaused frame time, us
    uint64_t ull_Start;
    uint32_t ul_Delivered;
    uint32_t ul_SenderGone;  // the sender was destroyed: delivered without one
    AI_tdst_PostMessageEntry_* pst_Next;
};

// The posted messages in the order of posting; null outside the module's life.
struct AI_tdst_PostMessageList_ {
    AI_tdst_PostMessageEntry_* pst_First;
    AI_tdst_PostMessageEntry_* pst_Last;
    uint32_t ul_Count;
};
extern AI_tdst_PostMessageList_* PostMessageList;

void AI_CreatePostMessageList();
void AI_DestroyPostMessageList();

void AI_SendMessage(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message);
void AI_SendMessageEx(OBJ_tdst_GameObject_* receiver, int id, int a);
void AI_SendMessageEx2(OBJ_tdst_GameObject_* receiver, int id, int a, int b);
void AI_PostMessage(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message, float delay);
void AI_ProcessPostedMessages();
// Drops every entry whose receiver or message object is the object; a
// message whose sender it is stays, with the sender cleared.
void AI_RemoveActorFromPostedMessages(OBJ_tdst_GameObject_* object);
void AI_RemoveAllPostedMessages();

// ---------------------------------------------------------------------------
// The script object manager (ai_objmgr.cpp)
// ---------------------------------------------------------------------------

struct AIObjectMessage {
    MATH_tdst_Vector_ st_VectorA;
    MATH_tdst_Vector_ st_VectorB;
    float f_A;
    float f_B;
    int32_t i_A;
    int32_t i_B;
    int32_t i_Id;
    AIObjectMessage* pst_Next;
};

struct AIObjectInformation {
    OBJ_tdst_GameObject_* pst_Object;
    AIObjectMessage* pst_Head;
};

// A list of pools of N elements; an element is handed out from the first
// pool that is not full, and a pool that empties is destroyed.
template <class T, int N>
class MEMGenericPoolAllocator {
public:
    explicit MEMGenericPoolAllocator(const char* name) : m_szName(name) {}
    ~MEMGenericPoolAllocator();
    MEMGenericPoolAllocator(const MEMGenericPoolAllocator&) = delete;
    MEMGenericPoolAllocator& operator=(const MEMGenericPoolAllocator&) = delete;

    // Null only when memory is out.
    T* AllocateElement();
    void FreeElement(T* element);
    // Every element free again; the pools stay.
    void Reset();
    int32_t PoolCount() const;

private:
    union Slot {
        Slot* pNextFree;
        T value;
    };
    struct Pool {
        Slot aSlots[N];
        Slot* pFree;
        int32_t iUsed;
        Pool* pNext;
    };
    static void Rebuild(Pool* pool);

    const char* m_szName;
    Pool* m_pFirst = nullptr;
};

// The message block of the factory data: "MOIA", version, count, then
// 48-byte messages, all big-endian.
constexpr uint32_t AI_C_MoiaMagic = 0x4D4F4941u;
constexpr uint32_t AI_C_MoiaHeaderSize = 12;
constexpr uint32_t AI_C_MoiaMessageSize = 48;

class AIObjectManager {
public:
    static AIObjectManager* sm_pInstance;
    static void Initialize();
    static void Shutdown();

    void PostMessage(uint32_t key, const AI_tdst_Message_* message);
    void QueueMessage(uint32_t key, AIObjectMessage* message);
    // A zeroed pooled message, or null when memory is out.
    AIObjectMessage* AllocateMessage();
    void FreeMessage(AIObjectMessage* message);
    void Tick();
    OBJ_tdst_GameObject_* GetDefaultSender();
    void ClearAllMessages();
    void Reset();
    // 1 on success, 0 on a malformed block (nothing stays queued then).
    [[nodiscard]] int LoadContent(const void* block, uint32_t size);

    // Registration lies outside the program's own operations; the tests
    // and the game logic use it.
    bool RegisterObject(uint32_t key, OBJ_tdst_GameObject_* object);
    uint32_t PendingCount(uint32_t key);
    uint32_t QueuedCount(uint32_t key);
    bool IsDeliveryPending() const { return m_bDeliveryPending != 0; }

private:
    AIObjectManager();
    ~AIObjectManager();
    static void FreeChain(AIObjectManager* self, AIObjectMessage* head);

    MEMGenericPoolAllocator<AIObjectMessage, 64> m_oMessages;
    MEMGenericPoolAllocator<AIObjectInformation, 64> m_oInformation;
    Vorn::SacMap<uint32_t, AIObjectMessage*> m_oPending;
    Vorn::SacMap<uint32_t, AIObjectInformation*> m_oObjects;
    Vorn::SacMap<OBJ_tdst_GameObject_*, uint32_t> m_oKeys;
    int32_t m_bDeliveryPending;
};
