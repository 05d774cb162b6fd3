// Not built yet: the interface manager and fonts as empty calls.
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
