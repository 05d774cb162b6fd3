// The script library's visual-effect functions.
#include "script/library/ai_fx.h"

#include <cstdint>

#include "render/model/gdi_aftereffects.h"

// Switches the effects selected by the mask on or off, then stores one parameter value for them in
// either case.
void AI_EvalFunc_Gsp_AE_MASTER_C(int mask, int on, int parameter, float value) {
    const auto bits = static_cast<uint32_t>(mask);
    GDI_AfterEffects::SetState(bits, on != 0);
    GDI_AfterEffects::SetParameter(bits, static_cast<uint32_t>(parameter), value);
}
