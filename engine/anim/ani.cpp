// The event ratio the script library scales moves by.
#include "engine/anim/ani.h"

float EVE_f_GetCurrentRatio() {
    const EVE_tdst_Event_* event = EVE_gpst_CurrentEvent;
    if (event == nullptr || event->uw_NumFrames == 0) return 1.0f;
    return EVE_gf_DT / (float(event->uw_NumFrames) / 60.0f);
}
