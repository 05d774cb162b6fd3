// The script library's visual-effect functions: the full-screen
// after-effects of the display device, switched and tuned by effect bit.
// Main thread.
#pragma once

// Clears the mask's bits in the after-effect status, sets them again when
// on is non-zero, then stores the value as the effects' parameter of that
// index (an index an effect does not list changes nothing).
void AI_EvalFunc_Gsp_AE_MASTER_C(int mask, int on, int parameter, float value);
