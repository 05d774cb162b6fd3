// The script math functions: bit operations, integer and float arithmetic,
// the script epsilon's tests, random numbers from the engine's generator 0,
// vectors and packed colours (red in bits 0-7, alpha in 24-31). Pure
// computations over their arguments apart from AI_gf_Epsilon and the random
// generator. Output vectors are written through the last pointer. Main thread.
#pragma once

#include "engine/base/math/mth.h"

int AI_EvalFunc_MATHBitSet_C(int value, int bit);
int AI_EvalFunc_MATHBitReset_C(int value, int bit);
int AI_EvalFunc_MATHBitTest_C(int value, int bit);
int AI_EvalFunc_MATH_IntMax_C(int a, int b);
int AI_EvalFunc_MATH_IntMin_C(int a, int b);
// 0 when b is 0; the sign follows a.
int AI_EvalFunc_MTHModuloInt_C(int a, int b);
float AI_EvalFunc_MTHModuloFloat_C(float a, float b);
float AI_EvalFunc_MTHFloatSign_C(float x);
// Halves round away from zero.
float AI_EvalFunc_MATHFloatRound_C(float x, float step);
float AI_EvalFunc_MATHFloatFloor_C(float x);
float AI_EvalFunc_MATHFloatCeil_C(float x);
float AI_EvalFunc_MATHSinus_C(float angle);
float AI_EvalFunc_MATHCosinus_C(float angle);
float AI_EvalFunc_MATH_ACos_C(float x);
// 0 when the result is not a number.
float AI_EvalFunc_MATH_Pow_C(float base, float exponent);
int AI_EvalFunc_MATHFloatNullEps_C(float x);
int AI_EvalFunc_MTH_FloatEqualWithEpsilon_C(float a, float b, float epsilon);
void AI_EvalFunc_MATHEpsilonSet_C(float epsilon);
int AI_EvalFunc_MATHLocalRandInt_C(int minimum, int maximum);
float AI_EvalFunc_MATHLocalRandFloat_C(float minimum, float maximum);

void AI_EvalFunc_CastVector_C(float x, float y, float z, MATH_tdst_Vector_* out);
// A source of exactly (0, 0, 0) leaves out as it was.
void AI_EvalFunc_MATHVecNormalize_C(MATH_tdst_Vector_* source, MATH_tdst_Vector_* out);
void AI_EvalFunc_MATHVecSetNormVector_C(MATH_tdst_Vector_* vector, float length);
void AI_EvalFunc_MATHVecCrossProduct_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, MATH_tdst_Vector_* out);
// The factor is clamped to 0..1.
void AI_EvalFunc_MATHVecBlend_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, float factor, MATH_tdst_Vector_* out);
// About the axis through the origin; a null axis gives the vector unchanged.
void AI_EvalFunc_MATHVecRotate_C(MATH_tdst_Vector_* vector, MATH_tdst_Vector_* axis, float angle,
                                 MATH_tdst_Vector_* out);
int AI_EvalFunc_MTHVecNullEpsilon_C(MATH_tdst_Vector_* vector);
int AI_EvalFunc_MTHVecEqualWithEpsilon_C(MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, float epsilon);

int AI_EvalFunc_COLORSetRGBA_C(int red, int green, int blue, int alpha);
int AI_EvalFunc_COLORGetRed_C(int colour);
int AI_EvalFunc_COLORGetGreen_C(int colour);
int AI_EvalFunc_COLORGetBlue_C(int colour);

// Camera-path export: no effect in this program.
void AI_EvalFunc_CamExportBeginPath_C();
void AI_EvalFunc_CamExportEndPath_C();
void AI_EvalFunc_CamExportStop_C();
