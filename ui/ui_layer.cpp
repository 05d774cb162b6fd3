// Clip layers: Flash movies opened from the package, quads holding a
// texture, and texts shown through one shared movie; the layer cache.
#include <cstring>
#include <strings.h>

#include "engine/world/object/obj.h"
#include "ui/ui_flash.h"

namespace Interface {

// Turns layer calls into work on Flash movies. A Flash layer opens its own movie on Activate,
// trades play state with it around each tick, and draws it either on screen or into its render
// targets. Text layers take instances of one definition held by this shared object, which loads it
// for the first and drops it after the last. Activate has to succeed before a Flash or text layer
// can draw, and Deactivate gives the movie or instance back.
CClipLayer_Text_Share g_clText_Share;

// ---------------------------------------------------------------- base layer
int CClipLayer::CanGarbageCollect() {
    return CListElement::CanGarbageCollect() != 0 && !m_playback.IsPlaying() ? 1 : 0;
}

int CClipLayer::Deactivate() {
    // The element is switched off first, so it is inactive even when the load state then makes the
    // answer 0.
    if (CListElement::Deactivate() == 0) return 0;
    return m_loadState != 0 ? 1 : 0;
}

// An empty name or an inactive layer gives 0. Overrides use this as their guard, so their own code
// can count on an active layer.
int CClipLayer::SetVariable(CIString& name, int) { return name.IsEmpty() ? 0 : (m_active ? 1 : 0); }
int CClipLayer::SetVariable(CIString& name, float) { return name.IsEmpty() ? 0 : (m_active ? 1 : 0); }
int CClipLayer::SetVariable(CIString& name, CIString&) { return name.IsEmpty() ? 0 : (m_active ? 1 : 0); }
int32_t CClipLayer::GetVariableAsInt(CIString&) { return 0; }
float CClipLayer::GetVariableAsFloat(CIString&) { return 0.0f; }
CIString& CClipLayer::GetVariableAsString(CIString&) { return CIString::m_sStaticAlwaysEmpty; }

int CClipLayer::SetLayerType(int32_t type) {
    if (type < 1 || type > 5) return 0;
    m_layerType = type;
    return 1;
}

int CClipLayer::SetParentClip(CClip* clip) {
    if (clip == nullptr) return 0;
    m_parent = clip;
    return 1;
}

int CClipLayer::SetFileByName(CIString& name) {
    // Refusing an empty name leaves the earlier file name in place.
    if (name.IsEmpty()) return 0;
    return m_fileName.SetTo(name);
}

int CClipLayer::AttachToObject(OBJ_tdst_GameObject_* object) {
    // Null is refused, so this call can move a layer to another object but not detach it.
    if (object == nullptr) return 0;
    m_object = object;
    object->uw_RuntimeFlags |= OBJ_C_Runtime_Layers;
    return 1;
}

// --------------------------------------------------------------- Flash layer
int CClipLayer_Flash::Activate() {
    // Refusing an active layer keeps a second call from opening another movie over m_movie, which
    // would then never be shut down.
    if (m_active || m_fileName.IsEmpty() || CFlashPlayer::m_pInstance == nullptr) return 0;
    CFlashMovie* movie = CFlashPlayer::m_pInstance->OpenUnmanaged(m_fileName, 0);
    if (movie == nullptr) return 0;
    // A movie without a view is given back before any member is set, so a failed call leaves the
    // layer as it was and it can be tried again.
    if (movie->GetView() == nullptr) {
        CFlashPlayer::m_pInstance->ShutdownUnmanaged(movie);
        return 0;
    }
    m_movie = movie;
    // Gives the layer's own playback the movie's frame data, so callers can ask the layer without
    // reaching for the movie.
    movie->GetPlayback()->CopyFrameInfoTo(&m_playback);
    m_loadState = 2;
    m_active = true;
    return 1;
}

int CClipLayer_Flash::Deactivate() {
    if (CClipLayer::Deactivate() == 0 || m_movie == nullptr) return 0;
    CFlashPlayer::m_pInstance->ShutdownUnmanaged(m_movie);
    m_movie = nullptr;
    m_loadState = 0;
    return 1;
}

int CClipLayer_Flash::Tick(float gameTimeStep, float realTimeStep) {
    if (CListElement::Tick(gameTimeStep, realTimeStep) == 0 || m_movie == nullptr) return 0;
    // The layer's playback drives the movie: a leftover frame request is dropped, then the play
    // state goes over before the tick. Afterwards the frame and play state come back, so changes
    // made inside the movie show on the layer.
    m_playback.DropFrameRequest();
    m_playback.CopyPlayInfoTo(m_movie->GetPlayback());
    float speed = m_playback.GetSpeedRatio();
    if (m_object != nullptr) {
        const uint32_t status = m_object->ul_StatusAndControlFlags;
        // With bit 0 clear or bit 26 set on the object, the movie still gets its tick but with
        // zero time steps, so it does not advance in time.
        if ((status & 1u) == 0 || (status & (1u << 26)) != 0) {
            speed = 0.0f;
        } else if (m_object->pst_Extended != nullptr) {
            // The object's time factor multiplies the layer's speed: speed 1.5, factor 0.5 and a
            // step of 0.04 give the movie 0.03 seconds.
            speed *= m_object->pst_Extended->f_TimeFactor;
        }
    }
    if (CFlashPlayer::m_pInstance->TickUnmanaged(m_movie, speed * gameTimeStep, speed * realTimeStep) == 0) return 0;
    m_playback.FrameInfo_SetCurrentFrame(m_movie->GetPlayback()->FrameInfo_GetCurrentFrame().value);
    m_movie->GetPlayback()->CopyPlayInfoTo(&m_playback);
    return 1;
}

int CClipLayer_Flash::Render(CViewport* parent) {
    // Movies with render targets are left to Render2Texture, whose test is the reverse, so one
    // movie is not drawn by both.
    if (CListElement::Render(parent) == 0 || m_movie == nullptr || m_movie->GetRenderTargetCount() != 0) return 0;
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    return CFlashPlayer::m_pInstance->RenderUnmanaged(m_movie, &viewport);
}

int CClipLayer_Flash::Render2Texture(CViewport* parent) {
    if (CListElement::Render(parent) == 0 || m_movie == nullptr || m_movie->GetRenderTargetCount() == 0) return 0;
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    return CFlashPlayer::m_pInstance->Render2TextureUnmanaged(m_movie, &viewport);
}

int CClipLayer_Flash::SetVariable(CIString& name, int value) {
    if (CClipLayer::SetVariable(name, value) == 0 || m_movie == nullptr || m_movie->GetView() == nullptr) return 0;
    return m_movie->SetVariable(name, double(value));
}

int CClipLayer_Flash::SetVariable(CIString& name, float value) {
    if (CClipLayer::SetVariable(name, value) == 0 || m_movie == nullptr || m_movie->GetView() == nullptr) return 0;
    return m_movie->SetVariable(name, double(value));
}

int CClipLayer_Flash::SetVariable(CIString& name, CIString& value) {
    if (CClipLayer::SetVariable(name, value) == 0 || m_movie == nullptr || m_movie->GetView() == nullptr) return 0;
    return m_movie->SetVariable(name, value);
}

float CClipLayer_Flash::GetVariableAsFloat(CIString& name) {
    if (m_movie == nullptr || m_movie->GetView() == nullptr) return 0.0f;
    return float(m_movie->GetVariableAsFloat(name));
}

int32_t CClipLayer_Flash::GetVariableAsInt(CIString& name) {
    // Truncated toward zero; values outside the integers give 0.
    const float v = GetVariableAsFloat(name);
    // The upper bound is exclusive because 2147483648 no longer fits the integer. NaN fails both
    // comparisons and so gives 0 as well.
    return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
}

CIString& CClipLayer_Flash::GetVariableAsString(CIString& name) {
    if (m_movie == nullptr || m_movie->GetView() == nullptr) return CIString::m_sStaticAlwaysEmpty;
    return m_movie->GetVariableAsString(name);
}

int CClipLayer_Flash::HasTickedLastFrame() { return m_movie != nullptr && m_movie->HasAdvanced() ? 1 : 0; }

// The movie's answer: a script told success for an object without a target
// would wait for a texture that never comes.
int CClipLayer_Flash::SetRenderTarget(OBJ_tdst_GameObject_* object) {
    if (m_movie == nullptr) return 0;
    return m_movie->SetRenderTarget(object);
}

// ---------------------------------------------------------------- quad layer
int CClipLayer_Quad::Activate() {
    if (m_active) return 0;
    m_active = true;
    return 1;
}

// ---------------------------------------------------------------- text layer
int CClipLayer_Text::Activate() {
    if (m_active) return 0;
    if (m_instance == nullptr) {
        m_instance = g_clText_Share.RequestInstance();
        m_textChanged = 1;
        // m_active is still false here, so a later Activate asks for an instance again.
        if (m_instance == nullptr) return 0;
    }
    m_active = true;
    return 1;
}

int CClipLayer_Text::Deactivate() {
    // Calls the element's version and not CClipLayer's: a text layer leaves m_loadState at 0, so
    // that one would answer 0 and the instance would not be released.
    if (CListElement::Deactivate() == 0) return 0;
    if (m_instance != nullptr) {
        g_clText_Share.ReleaseInstance(m_instance);
        m_instance = nullptr;
        m_textChanged = 1;
    }
    return 1;
}

int CClipLayer_Text::Render(CViewport* parent) {
    if (CListElement::Render(parent) == 0 || m_instance == nullptr || g_pGFxHelper == nullptr) return 0;
    if (m_text.IsChanged() || m_textChanged != 0) {
        const char* text = m_text.IsWide() ? nullptr : m_text.GetAsAscii(0);
        // Sticky keeps the value set in the movie as its timeline moves on, so it need not be sent
        // with each frame.
        m_instance->SetVariable("Text", GFxValue(text != nullptr ? text : ""), GFxMovieView::SV_Sticky);
        m_textChanged = 0;
        m_text.ClearChanged();
    }
    CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    // The renderer is shared between movies, so the area has to be set right before Display.
    g_pGFxHelper->GetRenderer()->SetMovieViewport(viewport.x, viewport.y, viewport.w, viewport.h);
    m_instance->Display();
    return 1;
}

// --------------------------------------------------------- shared text movie
CClipLayer_Text_Share::~CClipLayer_Text_Share() {
    if (m_definition != nullptr) m_definition->Release();
}

GFxMovieView* CClipLayer_Text_Share::RequestInstance() {
    // After a failed load both conditions still hold, so the next request tries again.
    if (m_count == 0 && m_definition == nullptr) {
        if (g_pGFxHelper == nullptr) return nullptr;
        CIString name;
        name.SetTo("TextBase");
        m_definition = g_pGFxHelper->CreateMovieDefinition(name);
    }
    if (m_definition == nullptr) return nullptr;
    GFxMovieView* view = m_definition->CreateInstance(false);
    // Only instances really made are counted, as ReleaseInstance takes one off for each view it
    // gets.
    if (view != nullptr) ++m_count;
    return view;
}

int CClipLayer_Text_Share::ReleaseInstance(GFxMovieView* view) {
    if (view == nullptr) return 0;
    view->Release();
    // With three text layers the count goes 3, 2, 1, 0 and the definition is released at 0, after
    // the last view.
    if (--m_count <= 0) {
        m_count = 0;
        if (m_definition != nullptr) m_definition->Release();
        m_definition = nullptr;
    }
    return 1;
}

// --------------------------------------------------------------- layer cache
CLayerCacheList::Entry* CLayerCacheList::Find(CIString& fileName, int32_t type) {
    const char* text = fileName.GetAsAscii(0);
    if (text == nullptr) return nullptr;
    const char* base = text;
    if (const char* slash = std::strrchr(base, '/')) base = slash + 1;
    // Searches what is left after the last slash, so mixed separators work: "data/ui\logo.swf"
    // becomes "ui\logo.swf", then "logo.swf".
    if (const char* backslash = std::strrchr(base, '\\')) base = backslash + 1;
    for (uint32_t i = 0; i < m_count; ++i) {
        // The extension takes part in the comparison, and the first match wins. The result points
        // into the cache's own array, so the caller must not free it.
        if (m_entries[i].type == type && strcasecmp(m_entries[i].fileName, base) == 0) return &m_entries[i];
    }
    return nullptr;
}

}  // namespace Interface
