// The Flash kit as the interface glue calls it, over a small player of our
// own for a documented subset of SWF (see docs/porting.md, "Flash movies"):
// a loader with state slots, reference-counted movie definitions and views,
// a GX renderer the glue specialises, kit strings, values, translator, font
// map and font library. Main thread only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gx/gx.h"
#include "platform/vi/vi.h"

namespace swf {
struct Movie;
struct Font;
}

// ---------------------------------------------------------------- memory
// The kit's allocator: every block the player holds for a movie (the file,
// bitmaps) comes through it, so the glue can put them in its own heaps.
class GAllocator {
public:
    virtual ~GAllocator() = default;
    virtual void* Alloc(size_t size) = 0;
    virtual void Free(void* block) = 0;
    virtual void* Realloc(void* block, size_t size) = 0;
    virtual const void* GetStats() const { return nullptr; }
};

class GMemory {
public:
    // null restores the host heap.
    static void SetAllocator(GAllocator* allocator);
    static GAllocator* GetAllocator();
    static void* Alloc(size_t size);
    static void Free(void* block);
};

// ---------------------------------------------------------- basic values
struct GColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct GViewport {
    enum Flags : uint32_t { View_IsRenderTexture = 1, View_AlphaComposite = 2 };
    int32_t BufferWidth = 0, BufferHeight = 0;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint32_t Flags = 0;
};

// A reference count shared by the kit's objects; the last Release deletes.
class GRefCountBase {
public:
    GRefCountBase() = default;
    GRefCountBase(const GRefCountBase&) = delete;
    GRefCountBase& operator=(const GRefCountBase&) = delete;
    virtual ~GRefCountBase() = default;
    void AddRef() { ++m_refCount; }
    void Release() {
        if (--m_refCount == 0) delete this;
    }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount = 1;
};

// ----------------------------------------------------------------- files
// A file the kit reads a movie from; the file opener state hands them out.
class GFile {
public:
    virtual ~GFile() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual const char* GetFilePath() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsWritable() = 0;
    virtual int32_t Tell() = 0;
    virtual int64_t LTell() = 0;
    virtual int32_t GetLength() = 0;
    virtual int64_t LGetLength() = 0;
    virtual int32_t GetErrorCode() = 0;
    virtual int32_t Write(const uint8_t* buffer, int32_t n) = 0;
    virtual int32_t Read(uint8_t* buffer, int32_t n) = 0;
    virtual int32_t SkipBytes(int32_t n) = 0;
    virtual int32_t BytesAvailable() = 0;
    virtual bool Flush() = 0;
    virtual int32_t Seek(int32_t offset, int32_t origin) = 0;
    virtual int64_t LSeek(int64_t offset, int32_t origin) = 0;
    virtual bool ChangeSize(int32_t size) = 0;
    virtual int32_t CopyFromStream(GFile* stream, int32_t n) = 0;
    virtual bool Close() = 0;
};

// ---------------------------------------------------------------- states
// Loader states, installed by type number into the loader's slots.
class GFxState {
public:
    enum StateType : int32_t {
        State_RenderConfig = 1,
        State_Translator = 3,
        State_Log = 4,
        State_FileOpener = 10,
        State_ImageCreator = 12,
        State_FontCacheManager = 17,
        State_FontLib = 18,
        State_FontMap = 20,
        State_Count = 24,
    };
    explicit GFxState(StateType type) : m_type(type) {}
    virtual ~GFxState() = default;
    StateType GetStateType() const { return m_type; }

private:
    StateType m_type;
};

class GFxLog : public GFxState {
public:
    GFxLog() : GFxState(State_Log) {}
    // The player says here what it skipped of a movie (one line a movie).
    virtual void LogMessageVarg(const char* format, va_list args) = 0;
    void LogMessage(const char* format, ...);
};

class GFxFileOpener : public GFxState {
public:
    GFxFileOpener() : GFxState(State_FileOpener) {}
    // A file the loader reads whole and then releases; null when absent.
    virtual GFile* OpenFile(const char* path) = 0;
};

// A UTF-16 text the translator fills.
struct GFxWStringBuffer {
    std::u16string text;
};

class GFxTranslator : public GFxState {
public:
    GFxTranslator() : GFxState(State_Translator) {}
    virtual uint32_t GetCaps() const { return 0; }
    // The text a movie's text field shows instead of `key`, when true.
    virtual bool Translate(GFxWStringBuffer* output, const char16_t* key) = 0;
};

class GFxFontMap : public GFxState {
public:
    GFxFontMap() : GFxState(State_FontMap) {}
    bool MapFont(const char* alias, const char* font, uint32_t flags, float scale);
    // The font an alias names, or null.
    const char* FindFont(const char* alias) const;
    size_t GetCount() const { return m_entries.size(); }

private:
    struct Entry {
        std::string alias, font;
        uint32_t flags;
        float scale;
    };
    std::vector<Entry> m_entries;
};

class GFxMovieDef;
// The fonts that movies lent (their fonts with glyphs), found by name
// ignoring letter case. Holds a reference on each lending movie.
class GFxFontLib : public GFxState {
public:
    GFxFontLib() : GFxState(State_FontLib) {}
    ~GFxFontLib() override;
    GFxFontLib(const GFxFontLib&) = delete;
    GFxFontLib& operator=(const GFxFontLib&) = delete;
    void AddFontsFrom(GFxMovieDef* definition, bool pin);
    size_t GetMovieCount() const { return m_movies.size(); }
    // The first font of that name with glyphs, or null.
    const swf::Font* FindFont(const char* name) const;

private:
    std::vector<GFxMovieDef*> m_movies;
};

class GFxFontCacheManager : public GFxState {
public:
    GFxFontCacheManager() : GFxState(State_FontCacheManager) {}
    void SetSteadyCount(float value) { m_steady = value; }
    float GetSteadyCount() const { return m_steady; }

private:
    float m_steady = 1.0f;
};

struct GFxImageCreateInfo {
    enum InputType : int32_t { Input_None = 0, Input_Image = 1, Input_File = 2 };
    InputType Type = Input_None;
    const char* FileName = nullptr;
};
class GRenderer;
class GTexture;
// An image a movie draws: it gives the renderer a texture on first use and
// rebuilds it when asked.
class GImageInfoBase {
public:
    virtual ~GImageInfoBase() = default;
    virtual GTexture* GetTexture(GRenderer*) { return nullptr; }
    virtual int Recreate(GRenderer*) { return 0; }
    virtual int32_t GetWidth() const { return 0; }
    virtual int32_t GetHeight() const { return 0; }
};
class GFxImageCreator : public GFxState {
public:
    GFxImageCreator() : GFxState(State_ImageCreator) {}
    virtual GImageInfoBase* CreateImage(const GFxImageCreateInfo& info) = 0;
};

// ------------------------------------------------------------- rendering
class GRenderer;
// A texture the renderer draws with. Its owners (an image that rebuilds it,
// say) register change handlers and are told when its data change, are lost
// or when it goes. Reference counted by its holders.
class GTexture {
public:
    enum ChangeEvent : int32_t { Event_DataChange = 0, Event_DataLost = 1, Event_Destroyed = 2 };
    class ChangeHandler {
    public:
        virtual ~ChangeHandler() = default;
        virtual void OnChange(GRenderer* renderer, int32_t event) = 0;
    };
    virtual ~GTexture() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The texture's data from a file; 0 when the texture cannot.
    virtual int InitTextureFromFile(const char*, int32_t, int32_t) { return 0; }
    virtual void Update() {}
    virtual GRenderer* GetRenderer() const = 0;
    virtual bool IsDataValid() const = 0;
    void* GetUserData() const { return m_userData; }
    void SetUserData(void* data) { m_userData = data; }
    // A null handler is ignored; removing takes the first occurrence away.
    void AddChangeHandler(ChangeHandler* handler);
    void RemoveChangeHandler(ChangeHandler* handler);
    // Tells every handler, in the order they came.
    void CallHandlers(int32_t event);
    size_t GetChangeHandlerCount() const { return m_handlers.size(); }

private:
    void* m_userData = nullptr;
    std::vector<ChangeHandler*> m_handlers;
};

// The renderer's own texture: a GX texture object it samples (the object's
// image stays its owner's). Made by GRenderer::CreateTexture.
class GTextureWiiImpl final : public GTexture {
public:
    explicit GTextureWiiImpl(GRenderer* renderer) : m_renderer(renderer) {}
    ~GTextureWiiImpl() override;
    void AddRef() override { ++m_refCount; }
    void Release() override {
        if (--m_refCount == 0) delete this;
    }
    // Samples `texture` (copied; null leaves the texture without data) of
    // width x height texels; the handlers are told the data changed.
    bool InitTexture(const GXTexObj* texture, int32_t width, int32_t height, bool unused);
    GRenderer* GetRenderer() const override { return m_renderer; }
    bool IsDataValid() const override { return m_valid; }
    const GXTexObj* GetTexObj() const { return m_valid ? &m_texture : nullptr; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The renderer goes first: the texture keeps no data and no renderer.
    void OnRendererGone();

private:
    int32_t m_refCount = 1;
    GRenderer* m_renderer;
    GXTexObj m_texture{};
    bool m_valid = false;
    int32_t m_width = 0, m_height = 0;
};

// The GX back end: draws a movie's frame on the GX pipe, into the part of
// the frame buffer a viewport names.
class GRenderer {
public:
    GRenderer() = default;
    GRenderer(const GRenderer&) = delete;
    GRenderer& operator=(const GRenderer&) = delete;
    // Textures still listed lose their data and their renderer.
    virtual ~GRenderer();
    void SetDependentVideoMode(const GXRenderModeObj* mode, void*, int32_t, int32_t) { m_mode = mode; }
    const GXRenderModeObj* GetVideoMode() const { return m_mode; }
    // Maps the stage rectangle x0..x1, y0..y1 (pixels) onto the viewport
    // and sets the GX pipe up for flat and textured spans.
    virtual void BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1, float y0,
                              float y1);
    virtual void EndDisplay() {}

    // Drawing, in stage pixels (the player's side).
    struct Span {
        float x0, x1;
        int32_t row;
    };
    // The stage-to-buffer transform of the display in progress.
    struct Frame {
        float sx = 1, sy = 1, tx = 0, ty = 0;
        int32_t clipTop = 0, clipBottom = 0, clipLeft = 0, clipRight = 0;
    };
    const Frame& GetFrame() const { return m_frame; }
    // Spans are rows of buffer pixels; colours are premultiplied nowhere.
    void FillSpans(const std::vector<Span>& spans, GColor colour);
    // Textured spans: texel = (u, v) affine in buffer pixels, u = a*x + b*y + c.
    struct TexMap {
        float ua, ub, uc, va, vb, vc;
    };
    void FillSpansTextured(const std::vector<Span>& spans, GXTexObj* texture, const TexMap& map, GColor modulate);
    // A texel rectangle of an I4 glyph sheet, tinted, at a buffer rectangle.
    void DrawGlyph(GXTexObj* sheet, float x, float y, float w, float h, float u0, float v0, float u1, float v1,
                   GColor colour);
    // A new texture of this renderer (one reference, the caller's), listed
    // until it is destroyed.
    GTexture* CreateTexture();
    void OnRemoveTexture(GTexture* texture);
    size_t GetTextureCount() const { return m_textures.size(); }
    // One flat quad in the current projection and blend mode (the pipe set
    // up for flat colour first).
    static void DrawFlatQuad(float x0, float y0, float x1, float y1, GColor colour);

protected:
    const GXRenderModeObj* m_mode = nullptr;
    Frame m_frame;

private:
    std::vector<GTextureWiiImpl*> m_textures;
};
class GRendererWiiImpl : public GRenderer {};

class GFxRenderConfig : public GFxState {
public:
    enum RenderFlags : uint32_t { RF_EdgeAA = 0x10 };
    GFxRenderConfig() : GFxState(State_RenderConfig) {}
    void SetRenderer(GRenderer* renderer) { m_renderer = renderer; }
    GRenderer* GetRenderer() const { return m_renderer; }
    void SetRenderFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetRenderFlags() const { return m_flags; }
    void SetMaxCurvePixelError(float error) { m_curveError = error < 0.000001f ? 0.000001f : error; }
    float GetMaxCurvePixelError() const { return m_curveError; }

private:
    GRenderer* m_renderer = nullptr;
    uint32_t m_flags = 0;
    float m_curveError = 1.0f;
};

// ---------------------------------------------------------------- values
class GFxValue {
public:
    enum ValueType : int32_t {
        VT_Undefined = 0,
        VT_Null = 1,
        VT_Boolean = 2,
        VT_Number = 3,
        VT_String = 4,
        VT_StringW = 5,
        VT_ConvertBit = 0x80,
        VT_ConvertNumber = VT_ConvertBit | VT_Number,
        VT_ConvertString = VT_ConvertBit | VT_String,
    };
    GFxValue() = default;
    explicit GFxValue(double number) : m_type(VT_Number), m_number(number) {}
    explicit GFxValue(const char* text) : m_type(VT_String), m_text(text != nullptr ? text : "") {}
    explicit GFxValue(const char16_t* text);
    ValueType GetType() const { return m_type; }
    double GetNumber() const { return m_number; }
    // The value's 8-bit text (UTF-8 of a wide text); stays valid while the
    // value does.
    const char* GetString() const { return m_text.c_str(); }
    // A converted copy: ConvertNumber or ConvertString of this value.
    GFxValue Converted(ValueType wanted) const;

private:
    ValueType m_type = VT_Undefined;
    double m_number = 0.0;
    std::string m_text;
};

// ---------------------------------------------------------------- movies
class GFxMovieView;
class GFxLoader;

class GFxMovieDef : public GRefCountBase {
public:
    ~GFxMovieDef() override;
    float GetFrameRate() const;
    uint32_t GetFrameCount() const;
    float GetWidth() const;
    float GetHeight() const;
    // A view playing this definition (one more reference on it); null when
    // memory runs out.
    GFxMovieView* CreateInstance(bool initFirstFrame);
    const swf::Movie& GetMovie() const { return *m_movie; }
    GFxLoader* GetLoader() const { return m_loader; }
    // A bitmap character as a GX texture, made on first use; null when the
    // id names no bitmap.
    GXTexObj* GetBitmapTexture(uint16_t id) const;

private:
    friend class GFxLoader;
    GFxMovieDef(GFxLoader* loader, std::unique_ptr<swf::Movie> movie);
    struct Texture;
    GFxLoader* m_loader;
    std::unique_ptr<swf::Movie> m_movie;
    mutable std::map<uint16_t, std::shared_ptr<Texture>> m_textures;
};

class GFxMovieView : public GRefCountBase {
public:
    enum PlayState : int32_t { Playing = 0, Stopped = 1 };
    enum SetVarType : int32_t { SV_Normal = 0, SV_Sticky = 1, SV_Permanent = 2 };
    enum ScaleModeType : int32_t { SM_NoScale = 0, SM_ShowAll = 1, SM_ExactFit = 2, SM_NoBorder = 3 };
    ~GFxMovieView() override;

    void SetViewport(const GViewport& viewport) { m_viewport = viewport; }
    const GViewport& GetViewport() const { return m_viewport; }
    void SetViewScaleMode(int32_t mode) { m_scaleMode = mode; }
    void SetBackgroundAlpha(float alpha) { m_backgroundAlpha = alpha; }
    float GetBackgroundAlpha() const { return m_backgroundAlpha; }
    void SetPlayState(int32_t state) { m_playState = state; }
    int32_t GetPlayState() const { return m_playState; }
    // Time passes; whole frames at the movie's rate run their tags, the
    // last frame loops to the first. The first call runs frame 0.
    void Advance(float seconds, uint32_t frameCatchUp);
    uint32_t GetCurrentFrame() const { return m_frame < 0 ? 0u : uint32_t(m_frame); }
    // Draws the current frame through the loader's renderer.
    void Display();
    // Variables of the root timeline, by name ("score" or "_root.score").
    bool SetVariable(const char* name, const GFxValue& value, int32_t setType);
    // With a ConvertNumber or ConvertString type asked for, the value comes
    // converted; false when the movie has no such variable.
    bool GetVariable(GFxValue* value, const char* name, int32_t wantedType = 0) const;
    GFxMovieDef* GetMovieDef() const { return m_def; }

    // What the display list holds (for tests): depth -> character id.
    std::vector<std::pair<uint16_t, uint16_t>> GetDisplayList() const;

private:
    friend class GFxMovieDef;
    explicit GFxMovieView(GFxMovieDef* def);
    void RunFrame(int32_t frame);
    struct Placed;
    GFxMovieDef* m_def;
    GViewport m_viewport;
    int32_t m_scaleMode = 0;
    float m_backgroundAlpha = 1.0f;
    int32_t m_playState = Playing;
    int32_t m_frame = -1;
    double m_time = 0.0;
    std::map<uint16_t, std::shared_ptr<Placed>> m_display;
    std::map<std::string, GFxValue> m_variables;
};

class GFxLoader {
public:
    GFxLoader() = default;
    GFxLoader(const GFxLoader&) = delete;
    GFxLoader& operator=(const GFxLoader&) = delete;
    // States are the caller's: the loader only points at them.
    void SetState(int32_t type, GFxState* state);
    GFxState* GetState(int32_t type) const;
    // Reads the file through the file opener, whole, and closes it before
    // returning; null when it is absent or not a movie of the subset.
    GFxMovieDef* CreateMovie(const char* path, uint32_t flags);

private:
    GFxState* m_states[GFxState::State_Count] = {};
};

// The hook the kit calls for a movie's start-sound tag (our player has no
// sound tags: it never calls it).
extern void (*gs_pfnPlaySoundEventFunction)(unsigned int eventId);
