// The runtime's side of the input module's pad messages: a pad that connects,
// disconnects or changes reaches each registered object as a posted script
// message. Installed by AI_InitModule, removed by AI_CloseModule. Main thread.
#include "engine/base/input/ino.h"
#include "script/ai_load.h"
#include "script/ai_msg.h"

namespace {

void AI_PostPadMessage(OBJ_tdst_GameObject_* receiver, const INO_tdst_PadMessage* pad) {
    AI_tdst_Message_ message;
    message.f_A = pad->f_Class;
    message.f_B = pad->f_B;
    message.i_A = pad->i_Pad;
    message.i_B = pad->i_B;
    message.i_Id = pad->i_Id;
    AI_PostMessage(receiver, &message, 0.0f);
}

}  // namespace

void AI_InstallPadMessages() { INO_gpfn_PostPadMessage = &AI_PostPadMessage; }

void AI_RemovePadMessages() {
    if (INO_gpfn_PostPadMessage == &AI_PostPadMessage) INO_gpfn_PostPadMessage = nullptr;
}
