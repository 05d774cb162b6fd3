// The script dynamics, light and material functions: dynamics on and off
// and its flags, a light object's colour and range, and an object's
// material (private copies, replacement, constant colour, texture-layer
// switches, local alpha, alpha threshold and animation). The event tracks
// and the magic-key events call some of them from their keys. Main thread.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;
struct GRO_tdst_Struct_;

// 1 when the object has dynamics (switched on), else 0.
int AI_EvalFunc_DYNOn_C(OBJ_tdst_GameObject_* object);
// Always 1.
int AI_EvalFunc_DYNOff_C(OBJ_tdst_GameObject_* object);
// The new flags; -1 for null, 0 without dynamics.
int AI_EvalFunc_DYNFlagsSet_C(OBJ_tdst_GameObject_* object, int set, int clear);
void AI_EvalFunc_LightSetColor_C(OBJ_tdst_GameObject_* object, int colour);
// Omni, spot and fog lights only; a negative distance is left unchanged.
void AI_EvalFunc_LightSetNearFar_C(OBJ_tdst_GameObject_* object, float nearDistance, float farDistance);
void AI_EvalFunc_OBJ_DuplicateMaterial_C(OBJ_tdst_GameObject_* object);
void AI_EvalFunc_MATSetMat_C(OBJ_tdst_GameObject_* object, unsigned long key);
void AI_EvalFunc_MATCopyMATFromGAO_C(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* source);
void AI_EvalFunc_MATSetConstant_C(OBJ_tdst_GameObject_* object, int colour, int subMaterial);
void AI_EvalFunc_MATEnableMltxtLvl_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int enable);
void AI_EvalFunc_MATEnableMltxtLvlMT_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int subIndex,
                                       int enable);
// Bits 11-15 of the layer's extended flags = alpha & 0x1F.
void AI_EvalFunc_SetLocalAlpha_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int alpha);
void AI_EvalFunc_SetALPHATRESH_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int threshold);
// Modes 0-7: U/V scale, U/V position, U/V speed, rotation, fixed rotation.
void AI_EvalFunc_MAT_MT_MovementSet_C(OBJ_tdst_GameObject_* object, int subMaterial, int layer, int mode,
                                      float value);

// The material a sub-material argument names: a resident material by key
// (top byte non-zero), else the visual's material (a multi-material's
// sub-material value modulo its count); null when none.
GRO_tdst_Struct_* MAT_ValidateSUBMAT_C(OBJ_tdst_GameObject_* object, int32_t value);
