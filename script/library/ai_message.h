// The script message functions: sending to one object, broadcasting to the
// scripted objects of the current world, reading an object's message box
// (most recent first), clearing a message, and switching an object's
// reception on and off. Delivery is the message runtime's (script/ai_msg.h).
// Main thread, inside the script run or the event pass.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct AI_tdst_Message_;

void AI_EvalFunc_MSGSend_C(OBJ_tdst_GameObject_* receiver, AI_tdst_Message_* message);
void AI_EvalFunc_MSGSendEx_C(OBJ_tdst_GameObject_* receiver, int id, int a);
void AI_EvalFunc_MSGSendEx2_C(OBJ_tdst_GameObject_* receiver, int id, int a, int b);
// Nothing for a receiver without a message box; a null sender becomes the
// running object.
void AI_EvalFunc_MSGSendAll_C(OBJ_tdst_GameObject_* receiver, int id, OBJ_tdst_GameObject_* sender,
                              OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* vectorA, MATH_tdst_Vector_* vectorB,
                              float floatA, float floatB, int intA, int intB);
// The most recent message of the box, taken out of it; an empty box gives
// its first slot with id 0. Never null: an object without a box gives an
// empty message of the library's own (with a log line).
AI_tdst_Message_* AI_EvalFunc_MSGGet_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_MSGClearMessage_C(AI_tdst_Message_* message);
void AI_EvalFunc_MSGOn_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_MSG_Off_C(OBJ_tdst_GameObject_* object);
// The same record to every receiving scripted object that is not inactive.
void AI_EvalFunc_MSGBroadcast_C(AI_tdst_Message_* message);
