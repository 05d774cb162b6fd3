// The script message functions (ai_message.h). The box is reached through
// the runtime's view of objects (script/ai_world_access.h). Main thread.
#include "script/library/ai_message.h"

#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "platform/os/os.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"
#include "script/library/ai_lib_local.h"

namespace {

// A broadcast reaches an object only when both bits are set, because the masked flags are compared
// with this whole value. An object that has a script but was switched off by MSG_Off is therefore
// passed over.
constexpr uint32_t kBroadcastIdentity = OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_Msg;

// Lent to callers of MSGGet whose object has no box. It is wiped before each loan, so anything a
// script wrote into it is gone at the next one, and two such results point to the same record.
AI_tdst_Message_ s_noBox;

}  // namespace

void AI_EvalFunc_MSGSend_C(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message) {
    if (message == nullptr) return;
    AI_SendMessage(receiver, message);
}

void AI_EvalFunc_MSGSendEx_C(OBJ_tdst_GameObject_* receiver, int id, int a) { AI_SendMessageEx(receiver, id, a); }

void AI_EvalFunc_MSGSendEx2_C(OBJ_tdst_GameObject_* receiver, int id, int a, int b) {
    AI_SendMessageEx2(receiver, id, a, b);
}

void AI_EvalFunc_MSGSendAll_C(OBJ_tdst_GameObject_* receiver, int id, OBJ_tdst_GameObject_* sender,
                              OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* vectorA, MATH_tdst_Vector_* vectorB,
                              float floatA, float floatB, int intA, int intB) {
    if (!AIW_b_HasExtended(receiver) || AIW_pst_MessageBox(receiver) == nullptr) return;
    AI_tdst_Message_ message;
    message.pst_Sender = sender != nullptr ? sender : AI_gpst_CurrentGameObject;
    message.pst_Object = object;
    if (vectorA != nullptr) message.st_VectorA = *vectorA;
    if (vectorB != nullptr) message.st_VectorB = *vectorB;
    message.f_A = floatA;
    message.f_B = floatB;
    message.i_A = intA;
    message.i_B = intB;
    message.i_Id = id;
    AI_EvalFunc_MSGSend_C(receiver, &message);
}

AI_tdst_Message_* AI_EvalFunc_MSGGet_C(OBJ_tdst_GameObject_* object) {
    AI_tdst_MessageBox_* box = AIW_pst_MessageBox(object);
    if (box == nullptr) {
        OSReport("MSGGet: the object has no message box\n");
        s_noBox = AI_tdst_Message_{};
        return &s_noBox;
    }
    // The count is also the index just past the newest message, so it is lowered before the read:
    // with 3 waiting it becomes 2 and slot 2 is returned. The pointer leads into the box itself,
    // to a slot that no longer counts as occupied, so use it before new messages arrive.
    if (box->ul_Count > 0) {
        --box->ul_Count;
        return &box->ast_Messages[box->ul_Count];
    }
    // Only the id is cleared. The other fields of slot 0 keep whatever they held, so test the id
    // before reading them.
    box->ast_Messages[0].i_Id = 0;
    return &box->ast_Messages[0];
}

void AI_EvalFunc_MSGClearMessage_C(AI_tdst_Message_* message) {
    if (message != nullptr) *message = AI_tdst_Message_{};
}

void AI_EvalFunc_MSGOn_C(OBJ_tdst_GameObject_* object) {
    // An object already receiving is left alone, so the flag change runs only on a real switch;
    // MSG_Off mirrors this.
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Msg) != 0) return;
    OBJ_ChangeIdentityFlags(object, object->ul_IdentityFlags | OBJ_C_IdentityFlag_Msg, 0xFFFFFFFFu);
}

void AI_EvalFunc_MSG_Off_C(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Msg) == 0) return;
    OBJ_ChangeIdentityFlags(object, object->ul_IdentityFlags & ~OBJ_C_IdentityFlag_Msg, 0xFFFFFFFFu);
}

void AI_EvalFunc_MSGBroadcast_C(AI_tdst_Message_* message) {
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (message == nullptr || world == nullptr) return;
    // Every receiver is given the same pointer, not a record of its own.
    AI_ForEachObject(AIW_pst_ScriptTable(world, AIW_eScriptTable::All), [message](OBJ_tdst_GameObject_* o) {
        if ((o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) == 0) return;
        if ((o->ul_IdentityFlags & kBroadcastIdentity) != kBroadcastIdentity) return;
        if (o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInactive) return;
        AI_EvalFunc_MSGSend_C(o, message);
    });
}
