// Animation and event tracks as the engine's frame calls them. The event
// tracks are in eve.h; the skeletal animation and the animation-graph
// drivers are not built yet and their calls do nothing.
#pragma once

#include <cstdint>

#include "engine/anim/eve.h"

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;

// Starts the event tracks (EVE_InitModule) and the animation; the close
// empties the game object's calls again.
void ANI_InitModule();
void ANI_CloseModule();
void ANI_MainCall(WOR_tdst_World_* world);
void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_* world);
// The part of the current event key that the event frame covers: the
// event frame time over the key's length; 1 outside a key.
float EVE_f_GetCurrentRatio();
// Puts an object's animation back to its start (re-initialisation).
void ANI_Reinit(OBJ_tdst_GameObject_* object);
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
