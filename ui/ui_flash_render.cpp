// The Flash renderer placed in the interface element's part of the screen,
// the display textures made from "CLIP" textures, and the streamed images
// through which the kit takes them.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/base/mem.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi.h"
#include "ui/ui_flash.h"

// ----------------------------------------------------------------- renderer
CFlashRenderConfig::CFlashRenderConfig() {
    m_renderer.SetDependentVideoMode(g_pst_mode, nullptr, 0, 0);
    // The configuration hands out the address of its own member, so it must stay at one place in
    // memory while the kit uses it.
    SetRenderer(&m_renderer);
    SetRenderFlags(GetRenderFlags() | RF_EdgeAA);
    // A larger error lets curves be cut into fewer, longer edges, at the cost of rougher outlines.
    SetMaxCurvePixelError(2.5f);
}

void CFlashRenderer::BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1, float y0,
                                  float y1) {
    GViewport v = viewport;
    // The flag stays up until EndDisplay clears it, so the two calls must come in pairs.
    if (GDInterface::pst_Instance != nullptr) GDInterface::pst_Instance->ul_RenderFlags |= GDI_Cul_RF_FlashDrawing;
    const GXRenderModeObj* mode = GetVideoMode() != nullptr ? GetVideoMode() : g_pst_mode;
    if ((v.Flags & GViewport::View_IsRenderTexture) == 0 && mode != nullptr) {
        // On screen a movie is drawn at the full frame size, moved by the
        // element's position.
        v.BufferWidth = mode->fbWidth;
        v.BufferHeight = mode->efbHeight;
        // m_x and m_y are fractions of the frame: with a width of 640 and m_x at 0.25, Left
        // becomes 160 while Width stays 640, so the movie is shifted and not scaled.
        v.Left = static_cast<int32_t>(float(v.BufferWidth) * m_x);
        v.Top = static_cast<int32_t>(float(v.BufferHeight) * m_y);
        v.Width = v.BufferWidth;
        v.Height = v.BufferHeight;
    }
    m_last = v;
    GRendererWiiImpl::BeginDisplay(background, v, x0, x1, y0, y1);
}

void CFlashRenderer::EndDisplay() {
    if (GDInterface::pst_Instance != nullptr) GDInterface::pst_Instance->ul_RenderFlags &= ~GDI_Cul_RF_FlashDrawing;
}

// ------------------------------------------------------------------ textures
CFlashTexture::~CFlashTexture() {
    // The renderer and the handlers are told while the display texture still exists, so
    // FreeContent has to stay last.
    if (GRenderer* renderer = GetRenderer()) renderer->OnRemoveTexture(this);
    CallHandlers(Event_Destroyed);
    FreeContent();
}

int CFlashTexture::InitTextureFromBuffer(const void* pixels, uint32_t, void* palette, int32_t width, int32_t height) {
    // Must come before the assignments: it resets the size and palette along with the old texture,
    // and would wipe the new values if called later.
    FreeContent();
    m_width = width;
    m_height = height;
    m_palette = palette;
    if (GDInterface::pst_Instance != nullptr) {
        m_texture = GDInterface::pst_Instance->CreateCustomTexture(uint32_t(width), uint32_t(height),
                                                                   const_cast<void*>(pixels), 96, palette);
    }
    CallHandlers(Event_DataChange);
    return 1;
}

void CFlashTexture::FreeContent() {
    if (m_texture != nullptr && GDInterface::pst_Instance != nullptr) {
        GDInterface::pst_Instance->FreeCustomTexture(m_texture);
    }
    m_texture = nullptr;
    m_palette = nullptr;
    m_width = m_height = 0;
}

GRenderer* CFlashTexture::GetRenderer() const {
    return g_pGFxHelper != nullptr ? g_pGFxHelper->GetRenderer() : nullptr;
}

const GXTexObj* CFlashTexture::GetTexObj() const {
    // Custom textures are the GX device's own when it is the display device.
    if (m_texture == nullptr || dynamic_cast<GXInterface*>(GDInterface::pst_Instance) == nullptr) return nullptr;
    return &static_cast<const GXITexture*>(m_texture)->m_Object;
}

// ----------------------------------------------------------- streamed images
CStreamedImageInfo::CStreamedImageInfo(const char* name) {
    std::snprintf(m_name, sizeof m_name, "%s", name);
    // Registered after the name is filled in, because CreateImage looks images up by name.
    if (g_pGFxHelper != nullptr) g_pGFxHelper->RegisterStreamedImage(this);
}

CStreamedImageInfo::~CStreamedImageInfo() {
    if (CFlashLoader::sm_pInstance != nullptr) CFlashLoader::sm_pInstance->RemoveTexture(m_name);
    if (g_pGFxHelper != nullptr) g_pGFxHelper->UnregisterStreamedImage(this);
    if (m_texture != nullptr) m_texture->Release();
    m_texture = nullptr;
    if (m_kitTexture != nullptr) {
        // Unhooked before the release, or dropping the last reference could call OnChange on an
        // object being destroyed.
        m_kitTexture->RemoveChangeHandler(this);
        m_kitTexture->Release();
    }
}

GTexture* CStreamedImageInfo::GetTexture(GRenderer* renderer) {
    if (m_kitTexture != nullptr) return m_kitTexture;
    // The pixels are asked for once: even when the loader has none, the empty CFlashTexture is
    // kept and later calls skip this block.
    if (m_texture == nullptr) {
        m_texture = new CFlashTexture();
        uint8_t* pixels = nullptr;
        uint32_t size = 0, width = 0, height = 0;
        if (CFlashLoader::sm_pInstance != nullptr) {
            CFlashLoader::sm_pInstance->GetTexture(m_name, &pixels, &size, nullptr, &width, &height);
        }
        if (pixels != nullptr) {
            m_texture->InitTextureFromBuffer(pixels, size, nullptr, int32_t(width), int32_t(height));
            // The display device keeps its own copy.
            _MEM_Free(pixels);
        }
    }
    if (renderer == nullptr) return nullptr;
    m_kitTexture = renderer->CreateTexture();
    if (m_kitTexture == nullptr) return nullptr;
    // Recreate works on m_kitTexture, so the member is set first. A kit texture of another class
    // makes it fail and is given back.
    if (Recreate(renderer) != 0) {
        m_kitTexture->AddChangeHandler(this);
    } else {
        m_kitTexture->Release();
        m_kitTexture = nullptr;
    }
    return m_kitTexture;
}

int CStreamedImageInfo::Recreate(GRenderer*) {
    auto* kit = dynamic_cast<GTextureWiiImpl*>(m_kitTexture);
    if (kit == nullptr) return 0;
    // Also run after a data loss: the kit texture is set up again from m_texture, without asking
    // the loader for the pixels again.
    kit->InitTexture(m_texture != nullptr ? m_texture->GetTexObj() : nullptr, GetWidth(), GetHeight(), false);
    return 1;
}

void CStreamedImageInfo::OnChange(GRenderer* renderer, int32_t event) {
    if (event == GTexture::Event_DataLost && renderer != nullptr) {
        Recreate(renderer);
    } else if (event == GTexture::Event_Destroyed) {
        // The kit texture is already going away, so it is forgotten without a Release; the next
        // GetTexture makes a new one.
        m_kitTexture = nullptr;
    }
}

GImageInfoBase* CFlashImageCreator::CreateImage(const GFxImageCreateInfo& info) {
    if (info.Type != GFxImageCreateInfo::Input_File || info.FileName == nullptr) return nullptr;
    const char* slash = std::strrchr(info.FileName, '/');
    const char* base = slash != nullptr ? slash + 1 : info.FileName;
    // The name runs from the last slash to the first dot after it: "gfx/logo.v2.dds" gives "logo".
    const char* dot = std::strchr(base, '.');
    // 127 characters and the closing zero fill the buffer exactly; longer names and names without
    // a dot are refused.
    if (dot == nullptr || size_t(dot - base) > 127) return nullptr;
    char name[128];
    std::memcpy(name, base, size_t(dot - base));
    name[dot - base] = 0;
    if (CFlashLoader::sm_pInstance == nullptr || !CFlashLoader::sm_pInstance->IsTexturePresent(name)) return nullptr;
    if (g_pGFxHelper != nullptr) {
        CStreamedImageInfo* found = g_pGFxHelper->FindStreamedImage(name);
        if (found != nullptr) {
            // The added reference belongs to the caller, who can then release a shared image just
            // like a newly made one.
            found->AddRef();
            return found;
        }
    }
    return new CStreamedImageInfo(name);
}
