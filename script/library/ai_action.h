// The script action and animation functions: the actions of an object's
// action kit, its mixer slots' frequency and frame, bone shapes, canal
// objects and the animation's pause. The event tracks call several of them
// from their keys. Main thread, inside the script run or the event pass.
#pragma once

struct OBJ_tdst_GameObject_;

// 1 when the object is animated and has an action kit (0 for null).
int AI_EvalFunc_ACTHasKit_C(OBJ_tdst_GameObject_* object);
int AI_EvalFunc_ACTActionGet_C(OBJ_tdst_GameObject_* object);
int AI_EvalFunc_ACTGetActionCount_C(OBJ_tdst_GameObject_* object);
// Sets an animated object's action at frame 0 (the kit's numbering);
// others are left alone. The force form restarts an action that plays.
void AI_EvalFunc_ACTActionSet_C(OBJ_tdst_GameObject_* object, int action);
void AI_EvalFunc_ACTActionSetForce_C(OBJ_tdst_GameObject_* object, int action);
void AI_EvalFunc_ACTActionFrameSet_C(OBJ_tdst_GameObject_* object, int action, int frame);
// From the event pass: the truncated frequency in the record's byte; from a
// script: the lead mixer's frequency.
void AI_EvalFunc_ACTActionFrequencySet_C(OBJ_tdst_GameObject_* object, int action, float frequency);
void AI_EvalFunc_ACTActionStop_C(OBJ_tdst_GameObject_* object);
float AI_EvalFunc_ANIFrequencyGet_C(OBJ_tdst_GameObject_* object, int slot);
void AI_EvalFunc_ANIFrequencySet_C(OBJ_tdst_GameObject_* object, int slot, float frequency);
void AI_EvalFunc_ANICurrentFrameSet_C(OBJ_tdst_GameObject_* object, int slot, float frame, int option);
// Canals use their low byte only (511 is 255, the skeleton reference).
void AI_EvalFunc_ANIShapeSelect_C(OBJ_tdst_GameObject_* object, int canal, int shape);
OBJ_tdst_GameObject_* AI_EvalFunc_ANICanalGaoGet_C(OBJ_tdst_GameObject_* object, int canal);
// The pause byte gets the value's low byte (0, and so 256, resumes).
void AI_EvalFunc_ANIPause_C(OBJ_tdst_GameObject_* object, int pause);
