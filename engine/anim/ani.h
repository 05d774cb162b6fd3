// Animation and event tracks as the engine's frame calls them. Not built
// yet: every call does nothing.
#pragma once

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;
struct EVE_tdst_Data_;
#include <cstdint>

void ANI_InitModule();
void ANI_MainCall(WOR_tdst_World_* world);
void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_* world);
void EVE_MainCall(WOR_tdst_World_* world);
// The part of the current event key that the event frame covers: the
// event frame time over the key's length.
float EVE_f_GetCurrentRatio();
// Puts an object's animation back to its start (re-initialisation).
void ANI_Reinit(OBJ_tdst_GameObject_* object);
// Puts an object's event data back to its start.
void EVE_ReinitData(EVE_tdst_Data_* data);
// Clears a status or control flag of the object with the side effects that
// flag needs. Until those are built only the flag itself is cleared, so
// that callers never see a flag they asked to lose.
void OBJ_ClearControlFlag(OBJ_tdst_GameObject_* object, uint32_t flag);

class AGI_PadLogicDriverMgr {
public:
    static void Evaluate();
};
class AGI_DriverMgr {
public:
    static void Evaluate();
};
