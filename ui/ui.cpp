// Not built yet: the interface manager, fonts and video player as empty
// calls.
#include "ui/ui.h"

CInterfaceManager* CInterfaceManager::m_pInstance = nullptr;
CGFxHelper* g_pGFxHelper = nullptr;

// Not built yet.
void CInterfaceManager::Initialize() {}
// Not built yet.
void CInterfaceManager::Shutdown() {}
// Not built yet.
void CInterfaceManager::Tick(float, float, int32_t) {}
// Not built yet.
bool CInterfaceManager::Render2Texture(GDInterface*) { return false; }
// Not built yet.
void CInterfaceManager::ClearClips(int32_t) {}
// Not built yet.
void CGFxHelper::LoadAndActivateFontConfig() {}
// Not built yet.
void BIKRunVideoIntro() {}
// Not built yet.
void BIKDestroyAll() {}
// Not built yet.
void BIKInit() {}
// Not built yet.
bool BIKRender2Texture() { return false; }
// Not built yet.
void BIKPauseAll(int32_t* out) {
    if (out != nullptr) *out = 0;
}
// Not built yet.
void BIKSuspendPlayingVideo(int32_t, int32_t) {}
// Always false in this program.
bool RANK_IsBusyForHBM() { return false; }
