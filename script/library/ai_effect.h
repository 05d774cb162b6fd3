// The script effect, modifier and animation-mix functions: a world's screen
// effects, the display device's after-effects, the character-FX groups of
// an object (and of its bones), beam-generator parameters, the alpha
// occluders' switch and the coefficients of an object's animation mixer.
// Main thread, inside the script run.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GFX_tdst_List_;
class MDF_CharacterFX;
class MDF_BeamGen;

// The identifier, or -1 (1024 or more, or already used).
int AI_EvalFunc_GFXAddSorted_C(OBJ_tdst_GameObject_* owner, char kind, int id);
int AI_EvalFunc_GFXDel_C(OBJ_tdst_GameObject_* object, int id);
void AI_EvalFunc_GFXSeti_C(OBJ_tdst_GameObject_* object, int id, int parameter, int value);
void AI_EvalFunc_GFXSetf_C(OBJ_tdst_GameObject_* object, int id, int parameter, float value);
int AI_EvalFunc_GFXFlagSet_C(OBJ_tdst_GameObject_* object, int id, int flag, int on);
// Replaces the current world's transition (effect 1023).
void AI_EvalFunc_GFXCreateTransition_C(long type, float first, float second, float third);
void AI_EvalFunc_Gsp_AE_MASTER_C(int mask, int on, int parameter, float value);

void AI_EvalFunc_CFX_GroupTrigger_C(OBJ_tdst_GameObject_* object, int group);
void AI_EvalFunc_CFX_GroupSTrigger_C(OBJ_tdst_GameObject_* object, int group, int a, int b);
void AI_EvalFunc_CFX_GroupTriggerAtGao_C(OBJ_tdst_GameObject_* object, int group, OBJ_tdst_GameObject_* target);
void AI_EvalFunc_CFX_GroupSTriggerAtGao_C(OBJ_tdst_GameObject_* object, int group, OBJ_tdst_GameObject_* target,
                                          int a, int b);
void AI_EvalFunc_CFX_GroupTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int group, float duration);
void AI_EvalFunc_CFX_GroupSTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int group, float duration, int a,
                                                 int b);
void AI_EvalFunc_CFX_GroupStop_C(OBJ_tdst_GameObject_* object, int group);
void AI_EvalFunc_CFX_GroupSStop_C(OBJ_tdst_GameObject_* object, int group, int a, int b);
void AI_EvalFunc_CFX_GroupKill_C(OBJ_tdst_GameObject_* object, int group);
void AI_EvalFunc_CFX_GroupSKill_C(OBJ_tdst_GameObject_* object, int group, int a, int b);
void AI_EvalFunc_CFX_GroupStopAll_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_CFX_ObjectFXFreeze_C(OBJ_tdst_GameObject_* object, int value);
void AI_EvalFunc_CFX_ObjectFXUnFreeze_C(OBJ_tdst_GameObject_* object, int value);
void AI_EvalFunc_CFX_AlphaTrigger_C(OBJ_tdst_GameObject_* object, int alpha);
void AI_EvalFunc_CFX_ParticleTrigger_C(OBJ_tdst_GameObject_* object, int particle);
// The bone forms act on the bone object of the AI canal (low byte).
void AI_EvalFunc_CFX_BoneGroupTrigger_C(OBJ_tdst_GameObject_* object, int canal, int group);
void AI_EvalFunc_CFX_BoneGroupSTrigger_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b);
void AI_EvalFunc_CFX_BoneGroupTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int canal, int group,
                                                    float duration);
void AI_EvalFunc_CFX_BoneGroupSTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int canal, int group,
                                                     float duration, int a, int b);
void AI_EvalFunc_CFX_BoneGroupStop_C(OBJ_tdst_GameObject_* object, int canal, int group);
void AI_EvalFunc_CFX_BoneGroupSStop_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b);
void AI_EvalFunc_CFX_BoneGroupKill_C(OBJ_tdst_GameObject_* object, int canal, int group);
void AI_EvalFunc_CFX_BoneGroupSKill_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b);
void AI_EvalFunc_CFX_BoneAlphaTrigger_C(OBJ_tdst_GameObject_* object, int canal, int alpha);
void AI_EvalFunc_CFX_BoneParticleTrigger_C(OBJ_tdst_GameObject_* object, int canal, int particle);

// The first character-FX modifier of the object (directly or through a
// reference modifier) whose range holds the group (-1: any); null when none.
MDF_CharacterFX* CFX_GetCharacterFXModifier(OBJ_tdst_GameObject_* object, int group);
// The first beam generator with that index, or null.
MDF_BeamGen* GetBeamGenModifierFromGO(OBJ_tdst_GameObject_* object, int index);
// Parameter 0 to 12; another number changes nothing. The modifier or null.
MDF_BeamGen* SetBeamGenParameterF(OBJ_tdst_GameObject_* object, int index, int parameter, float value);

int AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(int on);
int AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C();
int AI_EvalFunc_AMIXHasAnimix_C(OBJ_tdst_GameObject_* object);
// Slot 0 changes nothing; the coefficient is clamped to 0 to 1.
void AI_EvalFunc_AMIXSetCoeff_C(OBJ_tdst_GameObject_* object, int slot, float coefficient);
// Reports nothing: the mixer functions' check of an animation.
OBJ_tdst_GameObject_* M_CheckGameObjectHasAnim(OBJ_tdst_GameObject_* object, int level, char* message);

// The effect list of an identifier: below 1024 the sorted list (the one
// drawn in the screen stage), below 2048 the ordinary list, else the
// transparent list; null without a world.
GFX_tdst_List_** AI_GFX_ListOf(WOR_tdst_World_* world, int id);
