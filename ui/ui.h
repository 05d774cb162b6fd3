// Text, user interface and video as the program calls them. Not built yet:
// no interface, no Flash movie, no video; every call does nothing.
#pragma once

#include <cstdint>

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

void BIKRunVideoIntro();
void BIKDestroyAll();
void BIKInit();
bool BIKRender2Texture();
void BIKPauseAll(int32_t* out);
void BIKSuspendPlayingVideo(int32_t suspend, int32_t flag);
bool RANK_IsBusyForHBM();
