// Animation and event tracks as the engine's frame calls them. Not built
// yet: every call does nothing.
#pragma once

struct WOR_tdst_World_;

void ANI_InitModule();
void ANI_MainCall(WOR_tdst_World_* world);
void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_* world);
void EVE_MainCall(WOR_tdst_World_* world);

class AGI_PadLogicDriverMgr {
public:
    static void Evaluate();
};
class AGI_DriverMgr {
public:
    static void Evaluate();
};
