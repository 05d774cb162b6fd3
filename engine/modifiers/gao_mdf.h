// Object modifier kinds as the engine calls them at start and each frame.
// Not built yet: every call does nothing.
#pragma once

void GAO_ModifierBeamGen_DrawAllBeams();
void WIND_InitWindManager();
void WIND_CloseWindManager();

class GAO_ModifierAlphaOccluderManager {
public:
    static GAO_ModifierAlphaOccluderManager* sm_pInstance;
};
