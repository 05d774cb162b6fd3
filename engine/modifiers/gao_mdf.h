// Object modifier kinds as the engine calls them at start and each frame.
// Not built yet: every call does nothing.
#pragma once

#include "engine/modifiers/wind.h"

void GAO_ModifierBeamGen_DrawAllBeams();

class GAO_ModifierAlphaOccluderManager {
public:
    static GAO_ModifierAlphaOccluderManager* sm_pInstance;
};
