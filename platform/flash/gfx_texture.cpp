// The renderer's textures and their change handlers: a texture is listed by
// the renderer that made it until it is destroyed, and tells its handlers
// when its data change and when it goes. Main thread.
#include <algorithm>

#include "platform/flash/gfx.h"

void GTexture::AddChangeHandler(ChangeHandler* handler) {
    if (handler != nullptr) m_handlers.push_back(handler);
}

void GTexture::RemoveChangeHandler(ChangeHandler* handler) {
    const auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it != m_handlers.end()) m_handlers.erase(it);
}

void GTexture::CallHandlers(int32_t event) {
    // A handler may remove itself while it is told: walk a copy.
    const std::vector<ChangeHandler*> handlers = m_handlers;
    for (ChangeHandler* handler : handlers) handler->OnChange(GetRenderer(), event);
}

GTextureWiiImpl::~GTextureWiiImpl() {
    if (m_renderer != nullptr) m_renderer->OnRemoveTexture(this);
    CallHandlers(Event_Destroyed);
}

bool GTextureWiiImpl::InitTexture(const GXTexObj* texture, int32_t width, int32_t height, bool) {
    m_valid = texture != nullptr;
    m_texture = texture != nullptr ? *texture : GXTexObj{};
    m_width = texture != nullptr ? width : 0;
    m_height = texture != nullptr ? height : 0;
    CallHandlers(Event_DataChange);
    return true;
}

void GTextureWiiImpl::OnRendererGone() {
    m_valid = false;
    m_renderer = nullptr;
    CallHandlers(Event_DataLost);
}

GRenderer::~GRenderer() {
    const std::vector<GTextureWiiImpl*> textures = m_textures;
    m_textures.clear();
    for (GTextureWiiImpl* texture : textures) texture->OnRendererGone();
}

GTexture* GRenderer::CreateTexture() {
    auto* texture = new GTextureWiiImpl(this);
    m_textures.push_back(texture);
    return texture;
}

void GRenderer::OnRemoveTexture(GTexture* texture) {
    const auto it = std::find(m_textures.begin(), m_textures.end(), texture);
    if (it != m_textures.end()) m_textures.erase(it);
}
