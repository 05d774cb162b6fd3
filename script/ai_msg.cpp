// Sending into message boxes and the posted-message list. Sends run inside
// whatever section their caller holds; posting and delivery enter critical
// section 0. Main thread only.
#include "script/ai_msg.h"

#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"

// Puts messages into an object's box at once, or keeps them in a linked list until their time has
// come and the box has room. A send that finds the box full turns into a post with no delay, and
// AI_ProcessPostedMessages later walks the list and sends what is due through the same
// AI_SendInto. A delivered entry stays linked until a later pass, so that it can be sent again if
// the clock has gone back before its due time. The list has to be created before posting; without
// it, posts are dropped silently. An object that goes away must be taken out with
// AI_RemoveActorFromPostedMessages, because entries hold plain pointers.
AI_tdst_PostMessageList_* PostMessageList = nullptr;

// In microseconds, so 5 seconds past the due time.
static constexpr uint64_t kDropAfterUs = 5000000;

// A missing clock or a negative time reads as 0, which keeps the unsigned comparisons with start
// and due times valid.
static uint64_t AI_ull_Now() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    if (clock == nullptr) return 0;
    const int64_t now = clock->GetUnpausedFrameTime_s64();
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// now + 1,000,000 x delay, in single precision as the console computes it.
static uint64_t AI_ull_Offset(uint64_t now, float delay) {
    // At now = 2000000 a delay of 0.5 gives 2500000, and a delay of -3 gives -1000000, which
    // becomes 0 because converting a negative float to an unsigned integer is undefined.
    const float value = static_cast<float>(now) + 1000000.0f * delay;
    return value > 0.0f ? static_cast<uint64_t>(value) : 0;
}

void AI_CreatePostMessageList() {
    if (PostMessageList != nullptr) return;
    PostMessageList = static_cast<AI_tdst_PostMessageList_*>(
        _MEM_p_Alloc(sizeof(AI_tdst_PostMessageList_), "AI posted"));
    if (PostMessageList != nullptr) *PostMessageList = {};
}

void AI_DestroyPostMessageList() {
    AI_RemoveAllPostedMessages();
    _MEM_Free(PostMessageList);
    PostMessageList = nullptr;
}

// The order matters: the message box is asked for only after the receiver is known to be non-null
// and to have its extended part.
static bool AI_b_CanReceive(const OBJ_tdst_GameObject_* receiver) {
    return receiver != nullptr && AIW_b_HasExtended(receiver) && AIW_pst_MessageBox(receiver) != nullptr;
}

// fillSender false: a posted message whose sender was destroyed keeps no sender.
static void AI_SendInto(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message, bool fillSender) {
    if (!AI_b_CanReceive(receiver) || message == nullptr) return;
    // A receiver that is not in the passes or does not take messages loses the message; it is not
    // posted for later.
    if ((AIW_ul_StatusFlags(receiver) & AIW_C_StatusInPasses) == 0) return;
    if ((AIW_ul_IdentityFlags(receiver) & AIW_C_IdMessages) == 0) return;
    // Writes into the caller's message, so the sender is also set in the copy that is posted when
    // the box is full.
    if (fillSender && message->pst_Sender == nullptr) message->pst_Sender = AI_gpst_CurrentGameObject;
    AI_tdst_MessageBox_* box = AIW_pst_MessageBox(receiver);
    if (box->ul_Count < AI_C_BoxSize) {
        box->ast_Messages[box->ul_Count] = *message;
        // Counted before the callback runs, so the receiver's script already finds the message in
        // its box.
        ++box->ul_Count;
        AI_ExecCallback(receiver, AI_C_CbMessage, 1);
    } else {
        AI_PostMessage(receiver, message, 0.0f);
    }
}

void AI_SendMessage(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message) {
    AI_SendInto(receiver, message, true);
}

void AI_SendMessageEx(OBJ_tdst_GameObject_* receiver, int id, int a) {
    if (!AI_b_CanReceive(receiver)) return;
    AI_tdst_Message_ message;
    message.pst_Sender = AI_gpst_CurrentGameObject;
    message.i_Id = id;
    message.i_A = a;
    AI_SendMessage(receiver, &message);
}

void AI_SendMessageEx2(OBJ_tdst_GameObject_* receiver, int id, int a, int b) {
    if (!AI_b_CanReceive(receiver)) return;
    AI_tdst_Message_ message;
    message.pst_Sender = AI_gpst_CurrentGameObject;
    message.i_Id = id;
    message.i_A = a;
    message.i_B = b;
    AI_SendMessage(receiver, &message);
}

void AI_PostMessage(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message, float delay) {
    if (!AI_b_CanReceive(receiver) || message == nullptr || PostMessageList == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    auto* entry = static_cast<AI_tdst_PostMessageEntry_*>(_MEM_p_Alloc(sizeof(AI_tdst_PostMessageEntry_), "AI posted"));
    if (entry == nullptr) return;
    const uint64_t now = AI_ull_Now();
    entry->pst_Receiver = receiver;
    entry->st_Message = *message;
    // Start is the earliest clock time at which the entry stays valid. With a delay of 0 or more
    // it is the time of posting. A negative delay makes the message due now and moves start back:
    // at now = 5000000, a delay of -2 gives start 3000000 and due 5000000.
    if (delay >= 0.0f) {
        entry->ull_Start = now;
        entry->ull_Due = AI_ull_Offset(now, delay);
    } else {
        entry->ull_Start = AI_ull_Offset(now, delay);
        entry->ull_Due = now;
    }
    entry->ul_Delivered = 0;
    entry->ul_SenderGone = 0;
    entry->pst_Next = nullptr;
    // Appending at the tail keeps the order of posting, and it lets a running
    // AI_ProcessPostedMessages walk reach entries added by its own sends.
    if (PostMessageList->pst_Last != nullptr) {
        PostMessageList->pst_Last->pst_Next = entry;
    } else {
        PostMessageList->pst_First = entry;
    }
    PostMessageList->pst_Last = entry;
    ++PostMessageList->ul_Count;
}

// Unlinks entry (whose predecessor is previous, or null) and frees it.
static void AI_RemoveEntry(AI_tdst_PostMessageEntry_* previous, AI_tdst_PostMessageEntry_* entry) {
    if (previous != nullptr) {
        previous->pst_Next = entry->pst_Next;
    } else {
        PostMessageList->pst_First = entry->pst_Next;
    }
    // If the only entry goes, previous is null and so both ends of the list become null.
    if (PostMessageList->pst_Last == entry) PostMessageList->pst_Last = previous;
    --PostMessageList->ul_Count;
    _MEM_Free(entry);
}

void AI_ProcessPostedMessages() {
    if (PostMessageList == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    const uint64_t now = AI_ull_Now();
    AI_tdst_PostMessageEntry_* previous = nullptr;
    for (AI_tdst_PostMessageEntry_* entry = PostMessageList->pst_First; entry != nullptr;) {
        AI_tdst_PostMessageEntry_* next = entry->pst_Next;
        bool remove = false;
        // Entries of a paused receiver are left untouched, so neither the start check nor the drop
        // limit applies to them during the pause.
        if ((AIW_ul_StatusFlags(entry->pst_Receiver) & AIW_C_StatusPaused) != 0) {
            previous = entry;
            entry = next;
            continue;
        }
        // The clock reads earlier than the due time, perhaps after a delivery; clearing the mark
        // lets the message be sent again when it is due.
        if (now < entry->ull_Due) entry->ul_Delivered = 0;
        // The clock has gone back to before the message existed, so the entry is discarded.
        if (now < entry->ull_Start) {
            remove = true;
        } else if (now < entry->ull_Due || entry->ul_Delivered == 1) {
            // An undelivered entry waits here. A delivered one is removed once the clock is past
            // its due time: due 2500000 and sent at 2510000, it goes on the next pass if the clock
            // still reads above 2500000.
            remove = now > entry->ull_Due && entry->ul_Delivered == 1;
        } else {
            const AI_tdst_MessageBox_* box = AIW_pst_MessageBox(entry->pst_Receiver);
            if (box != nullptr && box->ul_Count < AI_C_BoxSize) {
                // A send may post again (appended at the end): copy first.
                AI_tdst_Message_ message = entry->st_Message;
                // Marked before the send, because the send runs script code that may use the list.
                entry->ul_Delivered = 1;
                AI_SendInto(entry->pst_Receiver, &message, entry->ul_SenderGone == 0);
                // Read again after the send: if this was the last entry, a message posted by the
                // receiver's script now follows it, and the earlier value would be null.
                next = entry->pst_Next;
            } else if (now - entry->ull_Due > kDropAfterUs) {
                remove = true;
            }
        }
        if (remove) {
            AI_RemoveEntry(previous, entry);
        } else {
            previous = entry;
        }
        entry = next;
    }
}

void AI_RemoveActorFromPostedMessages(OBJ_tdst_GameObject_* object) {
    if (PostMessageList == nullptr || object == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    AI_tdst_PostMessageEntry_* previous = nullptr;
    for (AI_tdst_PostMessageEntry_* entry = PostMessageList->pst_First; entry != nullptr;) {
        AI_tdst_PostMessageEntry_* next = entry->pst_Next;
        if (entry->pst_Receiver == object || entry->st_Message.pst_Object == object) {
            AI_RemoveEntry(previous, entry);
        } else {
            // The sender goes away before delivery: the message arrives
            // without one rather than with a dangling pointer.
            if (entry->st_Message.pst_Sender == object) {
                entry->st_Message.pst_Sender = nullptr;
                entry->ul_SenderGone = 1;
            }
            previous = entry;
        }
        entry = next;
    }
}

void AI_RemoveAllPostedMessages() {
    if (PostMessageList == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    for (AI_tdst_PostMessageEntry_* entry = PostMessageList->pst_First; entry != nullptr;) {
        AI_tdst_PostMessageEntry_* next = entry->pst_Next;
        _MEM_Free(entry);
        entry = next;
    }
    *PostMessageList = {};
}
