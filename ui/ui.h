// The user interface as the program calls it: the interface manager and the
// Flash glue. The videos are in bik.h.
#pragma once

#include <cstdint>

#include "ui/bik.h"
#include "ui/ui_flash.h"
#include "ui/ui_interface.h"

class GDInterface;
struct OBJ_tdst_GameObject_;

// The single owner of every interface clip: ticked by the main loop,
// rendered by the world render after the 3-D scene and rendered to textures
// after the frame. Every tick, render and change of its clips holds
// critical section 10.
class CInterfaceManager {
public:
    static CInterfaceManager* m_pInstance;
    static CInterfaceManager* GetInstance() { return m_pInstance; }
    uint8_t b_SkipPixelFormat = 0;  // the HOME menu leaves the pixel format alone

    CInterfaceManager() = default;
    ~CInterfaceManager();
    CInterfaceManager(const CInterfaceManager&) = delete;
    CInterfaceManager& operator=(const CInterfaceManager&) = delete;

    int Initialize();
    int Shutdown();
    int Tick(float gameTimeStep, float realTimeStep, int32_t flag);
    int Render(GDInterface* device);
    bool Render2Texture(GDInterface* device);
    int SetEnginePause(int pause);
    Interface::CClip* CreateClip();
    Interface::CClip* FindClipByUniqueIdentifier(uint32_t id);
    Interface::CClipLayer* FindLayerByUniqueIdentifier(uint32_t id);
    int ClearClips(int32_t all);
    int RemoveAllLayersOnObject(OBJ_tdst_GameObject_* object);
    Interface::CLayerCacheList::Entry* FindLayerCache(Interface::CIString& fileName, int32_t type);
    Interface::CElementList& GetClips() { return m_clips; }
    bool IsInitialized() const { return m_initialized; }

private:
    int RenderPass(GDInterface* device, bool toTexture);
    bool m_initialized = false;
    Interface::CElementList m_clips;
    Interface::CLayerCacheList m_layerCache;
};

// The engine's GX reset after a pass of the interface (every TEV stage, the
// channels, the vertex format 0 and the render-state cache).
void UI_ResetGraphicsPipe();
