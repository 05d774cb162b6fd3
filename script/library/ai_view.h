// The script view and render functions: the object a world's view follows,
// its focal (at once or blended over an event-track key), conversions
// between world positions and normalised screen positions with the display
// device's camera, rendering on and off, and the screen's aspect. View
// indices from the game logic are checked against the world's views (an
// unknown view is refused with a log line). Main thread.
#pragma once

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

constexpr float AI_C_DefaultFocale = 0.71f;

// The view's previous object; null when the object has no world or the
// view does not exist.
OBJ_tdst_GameObject_* AI_EvalFunc_VIEWAssignObject_C(OBJ_tdst_GameObject_* object, int view);
OBJ_tdst_GameObject_* AI_EvalFunc_VIEWGetObject_C(int view);
// 0.0 without a world or view.
float AI_EvalFunc_VIEWFocaleGet_C(int view);
// A focal of exactly 0.0 means the default; the two flags change nothing.
void AI_EvalFunc_VIEWFocaleSetGeneral_C(int view, float focale, int flagA, int flagB);
void AI_EvalFunc_VIEWFocaleSet_C(int view, float focale);
void AI_EvalFunc_VIEWFocaleSetNoKey_C(int view, float focale);
void AI_EvalFunc_VIEWFocaleSetKey_C(int view, float focale);
// start + (end - start) x the share of the current event-track key elapsed.
void AI_EvalFunc_VIEWFocaleTransitionSet_C(int view, float start, float end);
// Normalised screen coordinates 0 to 1 (the view index is not used).
void AI_EvalFunc_VIEW3dWorldTo2d_C(int view, MATH_tdst_Vector_* world, MATH_tdst_Vector_* screen);
void AI_EvalFunc_VIEW2dTo3dOnObject_C(int view, MATH_tdst_Vector_* screen, OBJ_tdst_GameObject_* object,
                                      MATH_tdst_Vector_* out);
void AI_InternalEvalFunc_VIEW2dTo3d_C(int view, MATH_tdst_Vector_* screen, MATH_tdst_Vector_* out,
                                      OBJ_tdst_GameObject_* object);
void AI_EvalFunc_RENDER_EnableRender_C(int on);
int AI_EvalFunc_RENDER_ViewportIsWidescreen_C();
