// The Flash player, its movies as interface elements, the kit's holder and
// the allocator adapter through which the kit takes the engine's memory.
#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "platform/os/os.h"
#include "engine/modifiers/mdf_flashtex.h"
#include "ui/ui.h"
#include "ui/ui_flash.h"

CFlashPlayer* CFlashPlayer::m_pInstance = nullptr;
// Exists only between the player's Initialize and Shutdown. Movies test it for null because they
// can be called outside that span.
CGFxHelper* g_pGFxHelper = nullptr;

// --------------------------------------------------------------- memory
void* _Flash_MEM_p_AllocTag(uint32_t size, const char*) {
    // The second bank is tried first and the ordinary allocation is the fallback, so null means
    // both refused.
    void* block = _MEM_p_Alloc2(size, nullptr);
    return block != nullptr ? block : _MEM_p_Alloc(size, nullptr);
}

// A MEM2 block that MEM2 cannot grow moves to the MEM1 road: the kit's
// blocks only need to exist, not to stay in one bank.
void* _Flash_MEM_p_Realloc(void* block, uint32_t size) {
    if (block == nullptr) return _Flash_MEM_p_AllocTag(size, "ENG::FLASH::Alloc");
    Vorn::MemInterface* mem2 = GetMEM2Allocator();
    // Blocks outside MEM2, and a size of 0, need no special road and go to the engine's own
    // realloc.
    if (mem2 == nullptr || size == 0 || !OSIsMEM2Address(block)) return _MEM_p_Realloc(block, size);
    uint32_t kept = 0;
    {
        // The lock spans the attempt to grow and the size query, so both see the same state of the
        // heap. It ends with this scope, before the new block is allocated and filled.
        Vorn::MemAutoLock lock;
        Vorn::MemoryHook* hook = Vorn::MemHook::Instance().GetTopHook();
        if (void* moved = hook->Realloc(block, size, *mem2, 0, nullptr)) return moved;
        uint32_t overhead = 0;
        const uint32_t bytes = hook->GetAllocatedSize(block, *mem2, &overhead);
        // The reported size includes the heap's overhead, which isn't the caller's data: 96 bytes
        // with 32 of overhead leave 64 to copy. The comparison keeps a larger overhead from
        // wrapping around.
        kept = bytes > overhead ? bytes - overhead : 0;
    }
    void* fresh = _MEM_p_Alloc(size, nullptr);
    // As with the standard realloc, failure leaves the old block intact and still the caller's.
    if (fresh == nullptr) return nullptr;
    // The smaller of the two sizes is copied: growing 64 bytes to 256 copies 64, shrinking them to
    // 48 copies 48.
    std::memcpy(fresh, block, kept < size ? kept : size);
    _MEM_Free(block);
    return fresh;
}

// Has no fallback, unlike _Flash_MEM_p_AllocTag: when the second bank is full the caller gets
// null.
void* EXTmalloc(uint32_t size) { return _MEM_p_Alloc2(size, nullptr); }
void EXTfree(void* block) { _MEM_Free(block); }

void* CGFxVornAllocator::Alloc(size_t size) {
    return _Flash_MEM_p_AllocTag(static_cast<uint32_t>(size), "ENG::FLASH::GFxAlloc");
}
// One call frees blocks of either bank, so it doesn't matter which one Alloc or Realloc ended up
// using.
void CGFxVornAllocator::Free(void* block) { _MEM_Free(block); }
void* CGFxVornAllocator::Realloc(void* block, size_t size) {
    return _Flash_MEM_p_Realloc(block, static_cast<uint32_t>(size));
}

// Movies make no sound of their own.
void GFx_PlaySoundEvent(unsigned int) {}

// --------------------------------------------------------------- player
CFlashPlayer::~CFlashPlayer() { Shutdown(); }

// The allocator is installed before anything of the kit is created, so that the kit's memory comes
// from the engine from the first object on. Returns 0 when already running or not enabled.
int CFlashPlayer::Initialize() {
    if (m_initialized || !m_enabled) return 0;
    m_allocator = new CGFxVornAllocator();
    GMemory::SetAllocator(m_allocator);
    CFlashLoader::Initialize();
    g_pGFxHelper = new CGFxHelper();
    if (g_pGFxHelper->Initialize() == 0) return 0;
    m_initialized = true;
    return 1;
}

int CFlashPlayer::Shutdown() {
    if (!m_initialized) return 0;
    // Teardown runs against the order of Initialize. Managed movies go while the helper still
    // exists, because CFlashMovie::Shutdown releases its view through it. The allocator goes last,
    // since the kit's remaining blocks are freed through it.
    m_managed.Flush();
    m_initialized = false;
    int result = 0;
    if (g_pGFxHelper != nullptr) {
        result = g_pGFxHelper->Shutdown();
        delete g_pGFxHelper;
        g_pGFxHelper = nullptr;
    }
    CFlashLoader::Shutdown();
    GMemory::SetAllocator(nullptr);
    delete m_allocator;
    m_allocator = nullptr;
    return result;
}

int CFlashPlayer::Render() {
    if (!m_initialized) return 0;
    m_managed.Render(nullptr);
    return 1;
}

// The caller owns the movie and must give it back to ShutdownUnmanaged. A movie is returned even
// when its file could not be opened; it then has no view, and its Tick and Render return 0.
CFlashMovie* CFlashPlayer::OpenUnmanaged(Interface::CIString& fileName, int persistent) {
    if (!m_initialized || fileName.IsEmpty()) return nullptr;
    auto* movie = new CFlashMovie(this);
    movie->Initialize();
    movie->Open(fileName, persistent);
    movie->SetElementType(Interface::CListElement::FlashMovie);
    return movie;
}

// Deletes the movie as well, so the caller's pointer is dead afterwards.
int CFlashPlayer::ShutdownUnmanaged(CFlashMovie* movie) {
    if (movie == nullptr) return 0;
    movie->Shutdown();
    delete movie;
    return 1;
}

int CFlashPlayer::TickUnmanaged(CFlashMovie* movie, float gameTimeStep, float realTimeStep) {
    // Pausing is enforced here: a paused movie isn't ticked at all, while CFlashMovie::Tick itself
    // doesn't ask before advancing.
    if (movie == nullptr || !movie->GetPlayback()->IsPlaying()) return 0;
    return movie->Tick(gameTimeStep, realTimeStep);
}

int CFlashPlayer::RenderUnmanaged(CFlashMovie* movie, Interface::CViewport* viewport) {
    return movie != nullptr ? movie->Render(viewport) : 0;
}

int CFlashPlayer::Render2TextureUnmanaged(CFlashMovie* movie, Interface::CViewport* viewport) {
    return movie != nullptr ? movie->Render2Texture(viewport) : 0;
}

// ---------------------------------------------------------------- movie
int CFlashMovie::Initialize() {
    if (CListElement::Initialize() == 0) return 0;
    m_advanced = false;
    m_view = nullptr;
    // The value -1 marks a movie that has not been ticked yet; Tick looks for exactly this value.
    m_accumulator = -1.0f;
    m_targetCount = 0;
    m_variable.AlwaysAnExternalReference();
    return 1;
}

int CFlashMovie::Shutdown() {
    if (CListElement::Shutdown() == 0 || m_view == nullptr) return 0;
    m_playback.Pause();
    // The 1 also gives back the definition reference that the helper's Open took, so one Open is
    // matched by one Shutdown.
    if (g_pGFxHelper != nullptr) g_pGFxHelper->Destroy(m_view, 1);
    m_view = nullptr;
    return 1;
}

int CFlashMovie::Open(Interface::CIString& fileName, int persistent) {
    // A movie that already has a view refuses a second file; it must be shut down first.
    if (m_view != nullptr || fileName.IsEmpty() || g_pGFxHelper == nullptr) return 0;
    GFxMovieView* view = g_pGFxHelper->Open(fileName);
    if (view == nullptr) return 0;
    GViewport viewport;
    // The movie starts out with the size of the whole player; Render2Texture later replaces this
    // viewport with that of its target.
    viewport.BufferWidth = viewport.Width = m_owner->GetWidth();
    viewport.BufferHeight = viewport.Height = m_owner->GetHeight();
    view->SetViewport(viewport);
    view->SetViewScaleMode(m_scaleMode);
    m_view = view;
    if (persistent != 0) MakePersistent();
    // The playback needs the rate and the frame count from the file: Tick takes its step length
    // from it and asks it for the end.
    m_playback.FrameInfo_SetFramesPerSecond(view->GetMovieDef()->GetFrameRate());
    m_playback.FrameInfo_SetNumberOfFrames(int32_t(view->GetMovieDef()->GetFrameCount()));
    Activate();
    m_accumulator = -1.0f;
    return 1;
}

int CFlashMovie::Tick(float gameTimeStep, float realTimeStep) {
    if (CListElement::Tick(gameTimeStep, realTimeStep) == 0 || m_view == nullptr) return 0;
    // A pending frame request is used up once per tick, and the view is set running again only if
    // the playback is.
    if (m_playback.FrameInfo_GetCurrentFrame().requested != 0) {
        m_playback.DropFrameRequest();
        if (m_playback.IsPlaying()) m_view->SetPlayState(GFxMovieView::Playing);
    }
    const float frameTime = m_playback.GetSingleFrameTimeInSeconds();
    m_advanced = false;
    // The first tick only nudges the view by a tiny step and starts the clock at 0. The time
    // passed in is dropped, so a long load doesn't make the movie jump ahead.
    if (m_accumulator == -1.0f) {
        m_view->Advance(0.0001f, 0);
        m_accumulator = 0.0f;
        return 1;
    }
    // Time is collected and spent in whole frames. With a frame time of 0.04, a ratio of 1 and a
    // step of 0.1, the view advances twice and 0.02 waits for the next tick. A ratio of 2 would
    // collect 0.2 and give five frames.
    m_accumulator += m_playback.GetSpeedRatio() * gameTimeStep;
    // A little slack, so that a step of exactly two frame times gives two.
    while (frameTime > 0.0f && m_accumulator + 1e-6f >= frameTime) {
        m_advanced = true;
        m_view->Advance(frameTime, 0);
        m_playback.Advance(frameTime);
        m_accumulator -= frameTime;
        // The frame number is taken back from the view, because the movie's own script may have
        // jumped elsewhere during the advance.
        m_playback.FrameInfo_SetCurrentFrame(int32_t(m_view->GetCurrentFrame()));
        // Stops at the end of a playing movie even if time is left; the rest stays in the
        // accumulator.
        if (m_playback.IsPlaying() && m_playback.HasReachedEnd()) break;
    }
    // The slack can spend slightly more than was collected: 0.0799995 against a frame time of 0.04
    // gives two frames and leaves about -0.0000005, which is set to 0 here.
    if (m_accumulator < 0.0f) m_accumulator = 0.0f;
    return 1;
}

int CFlashMovie::Render(Interface::CViewport* parent) {
    if (CListElement::Render(parent) == 0 || m_view == nullptr || g_pGFxHelper == nullptr) return 0;
    // The transform works on a copy. Applied to m_viewport itself, the parent's transform would
    // add up with every frame drawn.
    Interface::CViewport viewport = m_viewport;
    viewport.TransformByParent(parent);
    m_view->SetBackgroundAlpha(0.0f);
    g_pGFxHelper->GetRenderer()->SetMovieViewport(viewport.x, viewport.y, viewport.w, viewport.h);
    m_view->Display();
    return 1;
}

int CFlashMovie::Render2Texture(Interface::CViewport* parent) {
    if (CListElement::Render(parent) == 0 || m_view == nullptr || m_targetCount == 0) return 0;
    // The movie is drawn once, at the size of the first target, and then copied into all of them.
    // The copies must come after Display and before AfterDisplay closes the pass.
    MDF_FlashTex* target = m_targets[0];
    // Only render option 0 asks for a transparent background; otherwise the view keeps the alpha
    // it has.
    if (target->ul_RenderOption == 0) m_view->SetBackgroundAlpha(0.0f);
    const int32_t width = target->Width();
    const int32_t height = target->Height();
    target->BeforeDisplay();
    GViewport viewport;
    viewport.BufferWidth = viewport.Width = width;
    viewport.BufferHeight = viewport.Height = height;
    viewport.Flags = GViewport::View_IsRenderTexture | GViewport::View_AlphaComposite;
    m_view->SetViewport(viewport);
    m_view->Display();
    for (uint32_t i = 0; i < m_targetCount; ++i) m_targets[i]->CopyTexture();
    target->AfterDisplay();
    return 1;
}

// Targets are collected in call order, and the first one decides the drawing size. They are
// borrowed pointers: the list is emptied by Initialize and frees nothing.
int CFlashMovie::SetRenderTarget(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || m_targetCount >= kMaxRenderTargets) return 0;
    MDF_FlashTex* target = MDF_pst_GetFlashTex(object);
    if (target == nullptr) return 0;
    m_targets[m_targetCount++] = target;
    return 1;
}

int CFlashMovie::SetVariable(Interface::CIString& name, double value) {
    if (name.IsEmpty() || m_view == nullptr) return 0;
    const char* text = name.GetAsAscii(1);
    if (text == nullptr) return 0;
    return m_view->SetVariable(text, GFxValue(value), GFxMovieView::SV_Sticky) ? 1 : 0;
}

int CFlashMovie::SetVariable(Interface::CIString& name, Interface::CIString& value) {
    if (name.IsEmpty() || value.IsEmpty() || m_view == nullptr) return 0;
    const char* text = name.GetAsAscii(1);
    if (text == nullptr) return 0;
    // The kit is given wide text in both cases; a value that is already wide needs no conversion.
    if (value.IsWide()) {
        return m_view->SetVariable(text, GFxValue(value.GetAsWide(0)), GFxMovieView::SV_Sticky) ? 1 : 0;
    }
    // A private copy is widened, never the caller's text.
    Interface::CIString copy;
    copy.SetTo(static_cast<const char*>(value.GetAsAscii(0)));
    const char16_t* wide = copy.GetAsWide(1);
    if (wide == nullptr) return 0;
    return m_view->SetVariable(text, GFxValue(wide), GFxMovieView::SV_Sticky) ? 1 : 0;
}

double CFlashMovie::GetVariableAsFloat(Interface::CIString& name) {
    if (name.IsEmpty() || m_view == nullptr) return 0.0;
    const char* text = name.GetAsAscii(1);
    GFxValue value;
    if (text == nullptr || !m_view->GetVariable(&value, text, GFxValue::VT_ConvertNumber)) return 0.0;
    // A missing variable, one that doesn't convert, and "not a number" all come back as 0.0, so
    // the result can be used in arithmetic but can't tell a real 0 from a failure.
    return value.GetType() == GFxValue::VT_Number && !std::isnan(value.GetNumber()) ? value.GetNumber() : 0.0;
}

// The result refers to a member that the next call on this movie overwrites, so a caller that
// needs two values must copy the first. Without a view or a name it is the shared empty string.
Interface::CIString& CFlashMovie::GetVariableAsString(Interface::CIString& name) {
    if (name.IsEmpty() || m_view == nullptr) return Interface::CIString::m_sStaticAlwaysEmpty;
    const char* text = name.GetAsAscii(1);
    GFxValue value;
    if (text != nullptr && m_view->GetVariable(&value, text, GFxValue::VT_ConvertString) &&
        value.GetType() == GFxValue::VT_String) {
        // The text is the movie's until its next variable access.
        m_variableText = value.GetString();
        char* address = m_variableText.data();
        m_variable.SetTo(&address);
    } else {
        m_variable.Clear(0);
    }
    return m_variable;
}

// --------------------------------------------------------------- helper
CGFxHelper::CGFxHelper() = default;

CGFxHelper::~CGFxHelper() {
    delete m_fontConfig;
    _MEM_Free(m_images);
}

int CGFxHelper::Initialize() {
    if (m_initialized) return 0;
    // The states are members of the helper, given by address, so the helper has to stay where it
    // is while its loader is in use.
    m_loader.SetState(GFxState::State_Log, &m_log);
    m_loader.SetState(GFxState::State_FileOpener, &m_opener);
    m_loader.SetState(GFxState::State_ImageCreator, &m_imageCreator);
    m_loader.SetState(GFxState::State_RenderConfig, &m_renderConfig);
    m_initialized = true;
    return 1;
}

int CGFxHelper::Shutdown() {
    if (!m_initialized) return 0;
    // Frees only the array of pointers; the images belong to whoever registered them. The font
    // configuration stays until the destructor, and Initialize may be called again.
    _MEM_Free(m_images);
    m_images = nullptr;
    m_imageCapacity = m_imageCount = 0;
    m_initialized = false;
    return 1;
}

GFxMovieDef* CGFxHelper::CreateMovieDefinition(Interface::CIString& fileName) {
    // Qualifying changes the caller's object: fileName has lost its extension afterwards.
    if (CFlashFile::QualifyFileName(fileName) == 0 || !m_initialized) return nullptr;
    const char* name = fileName.GetAsAscii(1);
    return name != nullptr ? m_loader.CreateMovie(name, 0) : nullptr;
}

GFxMovieView* CGFxHelper::Open(Interface::CIString& fileName) {
    GFxMovieDef* definition = nullptr;
    CInterfaceManager* manager = CInterfaceManager::GetInstance();
    Interface::CLayerCacheList::Entry* cached =
        manager != nullptr ? manager->FindLayerCache(fileName, Interface::CClip::Flash) : nullptr;
    if (cached != nullptr && cached->definition != nullptr) {
        definition = cached->definition;
        // A cached definition gets an extra reference, so that both roads leave the opener with
        // exactly one to give back. Without it, closing the movie would take away the cache's own
        // reference.
        definition->AddRef();
    } else {
        definition = CreateMovieDefinition(fileName);
    }
    if (definition == nullptr) return nullptr;
    // The view holds a reference of its own; the opener's goes with the
    // view (Destroy(view, 1)).
    GFxMovieView* view = definition->CreateInstance(false);
    if (view == nullptr) {
        // With no view to carry it to Destroy, the opener's reference is given back here.
        definition->Release();
        return nullptr;
    }
    view->Advance(0.0f, 0);
    return view;
}

int CGFxHelper::Destroy(GFxMovieDef* definition) {
    if (definition == nullptr) return 0;
    definition->Release();
    return 1;
}

int CGFxHelper::Destroy(GFxMovieView* view, int releaseDefinition) {
    if (view == nullptr) return 0;
    // The definition must be fetched before the view is released, as that may destroy the view.
    GFxMovieDef* definition = view->GetMovieDef();
    view->Release();
    if (releaseDefinition != 0) definition->Release();
    return 1;
}

void CGFxHelper::RegisterStreamedImage(CStreamedImageInfo* image) {
    if (m_imageCount == m_imageCapacity) {
        const uint32_t capacity = m_imageCapacity + 8;
        void* grown = m_images != nullptr ? _MEM_p_Realloc(m_images, capacity * sizeof(*m_images))
                                          : _MEM_p_Alloc(capacity * sizeof(*m_images), "FLASH::Images");
        // If the list can't grow, the image is simply not registered, and FindStreamedImage won't
        // find it. The old list remains usable.
        if (grown == nullptr) return;
        m_images = static_cast<CStreamedImageInfo**>(grown);
        m_imageCapacity = capacity;
    }
    m_images[m_imageCount++] = image;
}

void CGFxHelper::UnregisterStreamedImage(CStreamedImageInfo* image) {
    for (uint32_t i = 0; i < m_imageCount; ++i) {
        if (m_images[i] == image) {
            // The last image fills the gap, so the order isn't kept: removing B from A, B, C, D
            // leaves A, D, C. An image that was never registered changes nothing.
            m_images[i] = m_images[--m_imageCount];
            return;
        }
    }
}

CStreamedImageInfo* CGFxHelper::FindStreamedImage(const char* name) {
    for (uint32_t i = 0; i < m_imageCount; ++i) {
        // Case is ignored, and of several images with one name the first in the list wins.
        if (strcasecmp(m_images[i]->GetName(), name) == 0) return m_images[i];
    }
    return nullptr;
}
