// The user interface and fonts as the program calls them. Not built yet:
// no interface and no Flash movie; every call does nothing. The videos are
// in bik.h.
#pragma once

#include <cstdint>

#include "ui/bik.h"

class GDInterface;

class CInterfaceManager {
public:
    static CInterfaceManager* m_pInstance;
    uint8_t b_SkipPixelFormat = 0;  // the HOME menu leaves the pixel format alone

    void Initialize();
    void Shutdown();
    void Tick(float scaledDt, float realDt, int32_t flag);
    bool Render2Texture(GDInterface* display);
    void ClearClips(int32_t keep);
};

class CGFxHelper {
public:
    void LoadAndActivateFontConfig();
};
extern CGFxHelper* g_pGFxHelper;

