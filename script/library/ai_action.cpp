// The script action and animation functions (ai_action.h): forwards to the
// action kits and the skeletal animation. Main thread.
#include "script/library/ai_action.h"

#include "engine/anim/ani.h"
#include "engine/world/object/act.h"
#include "engine/world/object/obj.h"

namespace {

// Null is refused before the flag word is read, so callers may pass any script reference. The kit
// query, both action setters and the pause go through this gate; the other functions hand the
// object on without it.
bool Animated(const OBJ_tdst_GameObject_* object) {
    return object != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0;
}

}  // namespace

int AI_EvalFunc_ACTHasKit_C(OBJ_tdst_GameObject_* object) { return Animated(object) ? ACT_HasKit(object) : 0; }

int AI_EvalFunc_ACTActionGet_C(OBJ_tdst_GameObject_* object) { return ACT_GetAction(object); }

int AI_EvalFunc_ACTGetActionCount_C(OBJ_tdst_GameObject_* object) { return ACT_GetActionCount(object); }

// Differs from the force form only in the last argument, 0 here and 1 there.
void AI_EvalFunc_ACTActionSet_C(OBJ_tdst_GameObject_* object, int action) {
    if (Animated(object)) ACT_SetActionFrameZero(object, action, 0);
}

void AI_EvalFunc_ACTActionSetForce_C(OBJ_tdst_GameObject_* object, int action) {
    if (Animated(object)) ACT_SetActionFrameZero(object, action, 1);
}

void AI_EvalFunc_ACTActionFrameSet_C(OBJ_tdst_GameObject_* object, int action, int frame) {
    // Frames are kept to 16 bits, so 65536 arrives as 0 and -1 as 65535.
    ACT_SetActionFrame(object, action, static_cast<uint16_t>(frame));
}

void AI_EvalFunc_ACTActionFrequencySet_C(OBJ_tdst_GameObject_* object, int action, float frequency) {
    ACT_SetActionFrequency(object, action, frequency);
}

void AI_EvalFunc_ACTActionStop_C(OBJ_tdst_GameObject_* object) {
    // Only null is filtered here; an object without the animation flag still reaches the kit code.
    if (object != nullptr) ACT_StopAction(object);
}

float AI_EvalFunc_ANIFrequencyGet_C(OBJ_tdst_GameObject_* object, int slot) { return ANI_GetFrequency(object, slot); }

void AI_EvalFunc_ANIFrequencySet_C(OBJ_tdst_GameObject_* object, int slot, float frequency) {
    ANI_SetFrequency(object, slot, frequency);
}

void AI_EvalFunc_ANICurrentFrameSet_C(OBJ_tdst_GameObject_* object, int slot, float frame, int option) {
    ANI_SetCurrentFrame(object, slot, frame, option);
}

void AI_EvalFunc_ANIShapeSelect_C(OBJ_tdst_GameObject_* object, int canal, int shape) {
    // Shape wraps like the canal: 256 selects shape 0.
    ANI_ChangeBoneShape(object, static_cast<unsigned char>(canal & 0xFF), static_cast<unsigned char>(shape & 0xFF), 1);
}

OBJ_tdst_GameObject_* AI_EvalFunc_ANICanalGaoGet_C(OBJ_tdst_GameObject_* object, int canal) {
    return ANI_pst_GetObjectByAICanal(object, static_cast<unsigned char>(canal & 0xFF));
}

void AI_EvalFunc_ANIPause_C(OBJ_tdst_GameObject_* object, int pause) {
    // The order matters, since each test guards the pointer read by the next. The flag alone does
    // not prove that the base and its animation data are there, so both are tested as well.
    if (!Animated(object) || object->pst_Base == nullptr || object->pst_Base->pst_GameObjectAnim == nullptr) return;
    object->pst_Base->pst_GameObjectAnim->uc_Frozen = static_cast<uint8_t>(pause & 0xFF);
}
