// The interface manager: the clips, their passes on screen and into
// textures, and the GX reset that hands the pipe back to the engine.
#include "engine/base/cs.h"
#include "platform/gx/gx.h"
#include "platform/sc/sc.h"
#include "render/gx/gxi_hwstates.h"
#include "render/model/gdi.h"
#include "ui/ui.h"

using Interface::CClip;
using Interface::CClipLayer;

// Runs the interface from start to teardown. Initialize creates the shared CFlashPlayer, Tick
// advances the clip list, and both render entries go through RenderPass, which takes over the
// global device for one pass and then puts the previous one back. Ticking, rendering and engine
// pause return 0 until Initialize has run, while CreateClip works without it. Tick and RenderPass
// enter the same UserInterface critical section, so a clip update and a draw do not overlap.
CInterfaceManager* CInterfaceManager::m_pInstance = nullptr;

// Shutdown returns early if the manager was not initialized, but CreateClip does not require that,
// so this second Flush empties a list filled without Initialize.
CInterfaceManager::~CInterfaceManager() {
    Shutdown();
    m_clips.Flush();
}

// A player that already exists is kept at the size it was built with. A repeated call returns 0
// and changes nothing.
int CInterfaceManager::Initialize() {
    if (m_initialized) return 0;
    const int32_t width = SCGetAspectRatio() != 0 ? 854 : 640;
    if (CFlashPlayer::m_pInstance == nullptr) {
        CFlashPlayer::m_pInstance = new CFlashPlayer(width, 448);
        CFlashPlayer::m_pInstance->Initialize();
    }
    m_initialized = true;
    return 1;
}

int CInterfaceManager::Shutdown() {
    if (!m_initialized) return 0;
    m_clips.Flush();
    if (CFlashPlayer::m_pInstance != nullptr) {
        CFlashPlayer::m_pInstance->Shutdown();
        delete CFlashPlayer::m_pInstance;
        // Cleared so that a later Initialize finds no player and builds a new one instead of
        // keeping a deleted object.
        CFlashPlayer::m_pInstance = nullptr;
    }
    m_initialized = false;
    return 1;
}

int CInterfaceManager::Tick(float gameTimeStep, float realTimeStep, int32_t) {
    // The negated comparison refuses a NaN step along with zero and negative ones. The game step
    // is not tested, so a game step of 0 still reaches the clips while real time runs.
    if (!m_initialized || !(realTimeStep > 0.0f)) return 0;
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    return m_clips.Tick(gameTimeStep, realTimeStep);
}

// All 16 stages are set alike although one stays enabled, so a later draw that raises the stage
// count does not inherit interface settings. GXClearVtxDesc leaves no vertex attribute enabled,
// and the formats set after it describe layouts without enabling them.
void UI_ResetGraphicsPipe() {
    for (uint32_t s = 0; s < 16; ++s) {
        const auto stage = static_cast<GXTevStageID>(s);
        GXSetTevIndirect(stage, GXIndTexStageID(0), GXIndTexFormat(0), GXIndTexBiasSel(0), GXIndTexMtxID(0),
                         GXIndTexWrap(0), GXIndTexWrap(0), GX_FALSE, GX_FALSE, GXIndTexAlphaSel(0));
        GXSetTevDirect(stage);
        GXSetTevKColorSel(stage, GXTevKColorSel(12));
        GXSetTevKAlphaSel(stage, GXTevKAlphaSel(28));
        GXSetTevSwapMode(stage, GX_TEV_SWAP0, GX_TEV_SWAP0);
        GXSetTevOrder(stage, GXTexCoordID(255), GXTexMapID(255), GXChannelID(255));
    }
    GXSetNumChans(0);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetNumIndStages(0);
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    GXClearVtxDesc();
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GXCompCnt(1), GXCompType(4), 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_NRM, GXCompCnt(0), GXCompType(4), 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GXCompCnt(1), GXCompType(5), 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GXCompCnt(1), GXCompType(4), 0);
    GXI_HW_States_Init();
}

// Saves the global device and its current object, draws between BeginFrame and EndFrame, resets
// the pipe, then restores both in reverse order. Nothing returns between saving and restoring; an
// early exit added there would leave the engine with the wrong device current.
int CInterfaceManager::RenderPass(GDInterface* device, bool toTexture) {
    if (!m_initialized) return 0;
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    GDInterface* previous = GDInterface::pst_Instance;
    GDInterface::SetCurrent(device);
    OBJ_tdst_GameObject_* drawn = device != nullptr ? device->pst_CurrentGameObject : nullptr;
    if (device != nullptr) device->pst_CurrentGameObject = nullptr;
    // Fetched once, so BeginFrame and EndFrame reach the same renderer.
    CFlashRenderer* renderer = g_pGFxHelper != nullptr ? g_pGFxHelper->GetRenderer() : nullptr;
    if (renderer != nullptr) renderer->BeginFrame();
    int result;
    if (toTexture) {
        result = m_clips.Render2Texture(nullptr);
    } else {
        // Both results are computed before they are combined, so a failed clip pass does not skip
        // the player. Clips 1 and player 0 give 0, as does a missing player.
        const int clips = m_clips.Render(nullptr);
        const int player = CFlashPlayer::m_pInstance != nullptr ? CFlashPlayer::m_pInstance->Render() : 0;
        result = clips != 0 && player != 0 ? 1 : 0;
    }
    if (renderer != nullptr) renderer->EndFrame();
    // Comes after EndFrame so that nothing the renderer does while closing its frame outlives the
    // reset.
    UI_ResetGraphicsPipe();
    if (device != nullptr) device->pst_CurrentGameObject = drawn;
    GDInterface::SetCurrent(previous);
    return result;
}

int CInterfaceManager::Render(GDInterface* device) { return RenderPass(device, false); }

bool CInterfaceManager::Render2Texture(GDInterface* device) { return RenderPass(device, true) != 0; }

// A result of 1 means the manager was running, not that some clip took the pause.
int CInterfaceManager::SetEnginePause(int pause) {
    if (!m_initialized) return 0;
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i) {
        if (m_clips.GetElement(i) != nullptr) m_clips.GetElement(i)->SetEnginePause(pause);
    }
    return 1;
}

CClip* CInterfaceManager::CreateClip() {
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    auto* clip = new CClip();
    clip->SetElementType(Interface::CListElement::Clip);
    // A refused clip is not in the list and must be deleted here. Initialize and Activate wait for
    // a successful Add, and the lock held throughout keeps Tick and RenderPass from meeting a
    // half-prepared clip.
    if (m_clips.Add(clip) == 0) {
        delete clip;
        return nullptr;
    }
    clip->Initialize();
    clip->Activate();
    return clip;
}

CClip* CInterfaceManager::FindClipByUniqueIdentifier(uint32_t id) {
    return static_cast<CClip*>(m_clips.Find(id));
}

// Searches clip by clip and stops at the first match, so the earlier clip wins if two hold a layer
// with the same identifier.
CClipLayer* CInterfaceManager::FindLayerByUniqueIdentifier(uint32_t id) {
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i) {
        auto* clip = static_cast<CClip*>(m_clips.GetElement(i));
        if (clip == nullptr) continue;
        if (auto* layer = static_cast<CClipLayer*>(clip->GetLayers().Find(id))) return layer;
    }
    return nullptr;
}

int CInterfaceManager::ClearClips(int32_t all) {
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    return m_clips.Clear(all);
}

// Returns 1 once the list has been walked, even if no layer was attached to the object.
int CInterfaceManager::RemoveAllLayersOnObject(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return 0;
    CriticalSections::AutoSection section(CriticalSections::UserInterface);
    for (uint32_t i = 0; i < m_clips.GetCount(); ++i) {
        auto* clip = static_cast<CClip*>(m_clips.GetElement(i));
        if (clip != nullptr) clip->RemoveLayersOnObject(object);
    }
    return 1;
}

Interface::CLayerCacheList::Entry* CInterfaceManager::FindLayerCache(Interface::CIString& fileName, int32_t type) {
    return m_layerCache.Find(fileName, type);
}
