// The glue around the Flash kit: the player and its movies as interface
// elements, the holder of the kit's loader and states, the movie package's
// loader and memory files, the font configuration with the text package's
// translations, and the renderer, textures and streamed images. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/flash/gfx.h"
#include "ui/ui_interface.h"

struct OBJ_tdst_GameObject_;
class MDF_FlashTex;

// ------------------------------------------------------------ player
class CGFxVornAllocator final : public GAllocator {
public:
    void* Alloc(size_t size) override;
    void Free(void* block) override;
    void* Realloc(void* block, size_t size) override;
};
void* _Flash_MEM_p_AllocTag(uint32_t size, const char* tag);
void* _Flash_MEM_p_Realloc(void* block, uint32_t size);
void* EXTmalloc(uint32_t size);
void EXTfree(void* block);
void GFx_PlaySoundEvent(unsigned int eventId);

class CFlashPlayer {
public:
    CFlashPlayer(int32_t width, int32_t height) : m_width(width), m_height(height) {}
    ~CFlashPlayer();
    CFlashPlayer(const CFlashPlayer&) = delete;
    CFlashPlayer& operator=(const CFlashPlayer&) = delete;
    int Initialize();
    int Shutdown();
    int Render();
    CFlashMovie* OpenUnmanaged(Interface::CIString& fileName, int persistent);
    int ShutdownUnmanaged(CFlashMovie* movie);
    int TickUnmanaged(CFlashMovie* movie, float gameTimeStep, float realTimeStep);
    int RenderUnmanaged(CFlashMovie* movie, Interface::CViewport* viewport);
    int Render2TextureUnmanaged(CFlashMovie* movie, Interface::CViewport* viewport);
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    bool IsInitialized() const { return m_initialized; }

    static CFlashPlayer* m_pInstance;

private:
    int32_t m_width, m_height;
    bool m_initialized = false;
    bool m_enabled = true;
    Interface::CElementList m_managed;
    CGFxVornAllocator* m_allocator = nullptr;
};

class CFlashMovie : public Interface::CListElement {
public:
    static constexpr uint32_t kMaxRenderTargets = 10;
    explicit CFlashMovie(CFlashPlayer* owner) : m_owner(owner) {}
    ~CFlashMovie() override = default;
    int Initialize() override;
    int Shutdown() override;
    int Tick(float gameTimeStep, float realTimeStep) override;
    int Render(Interface::CViewport* parent) override;
    int Render2Texture(Interface::CViewport* parent) override;
    int Open(Interface::CIString& fileName, int persistent);
    int SetRenderTarget(OBJ_tdst_GameObject_* object);
    int SetVariable(Interface::CIString& name, double value);
    int SetVariable(Interface::CIString& name, Interface::CIString& value);
    double GetVariableAsFloat(Interface::CIString& name);
    Interface::CIString& GetVariableAsString(Interface::CIString& name);
    GFxMovieView* GetView() const { return m_view; }
    bool HasAdvanced() const { return m_advanced; }
    uint32_t GetRenderTargetCount() const { return m_targetCount; }
    float GetAccumulator() const { return m_accumulator; }

private:
    int32_t m_scaleMode = 0;
    CFlashPlayer* m_owner;
    bool m_advanced = false;
    GFxMovieView* m_view = nullptr;
    float m_accumulator = -1.0f;
    Interface::CIString m_variable;
    std::string m_variableText;  // the kit's text the variable string points at
    uint32_t m_targetCount = 0;
    MDF_FlashTex* m_targets[kMaxRenderTargets] = {};
};

// ------------------------------------------------------------ package
class CFlashFile final : public GFile {
public:
    CFlashFile() = default;
    ~CFlashFile() override { Close(); }
    void AddRef() override { ++m_refCount; }
    void Release() override;
    // copy: the file keeps a copy of its own; otherwise it reads the data
    // in place and frees blockToFree (when any) on closing.
    void SetFileContent(const uint8_t* data, uint32_t length, bool copy, void* blockToFree);
    const char* GetFilePath() override { return m_path; }
    bool IsValid() override { return m_data != nullptr; }
    bool IsWritable() override { return false; }
    int32_t Tell() override { return int32_t(m_position); }
    int64_t LTell() override { return m_position; }
    int32_t GetLength() override { return int32_t(m_length); }
    int64_t LGetLength() override { return m_length; }
    int32_t GetErrorCode() override { return 0; }
    int32_t Write(const uint8_t*, int32_t) override { return 0; }
    int32_t Read(uint8_t* buffer, int32_t n) override;
    int32_t SkipBytes(int32_t n) override;
    int32_t BytesAvailable() override { return int32_t(m_length - m_position); }
    bool Flush() override { return true; }
    int32_t Seek(int32_t offset, int32_t origin) override;
    int64_t LSeek(int64_t offset, int32_t origin) override { return Seek(int32_t(offset), origin); }
    bool ChangeSize(int32_t) override { return false; }
    int32_t CopyFromStream(GFile*, int32_t) override { return 0; }
    bool Close() override;
    static int QualifyFileName(Interface::CIString& name);

private:
    int32_t m_refCount = 1;
    char m_path[4] = {};
    const uint8_t* m_data = nullptr;
    void* m_own = nullptr;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
};

class CFlashLoader {
public:
    static constexpr uint32_t kMaxPath = 523;
    static constexpr uint32_t kSharedBufferBytes = 2969600;
    struct Texture {
        char name[65];
        uint8_t* pixels;
        uint32_t size, width, height;
    };
    static void Initialize();
    static void Shutdown();
    static CFlashLoader* sm_pInstance;
    // The shared after-effects buffer the program lends for movie files
    // (null: every file gets a block of its own).
    static void SetSharedBuffer(void* buffer) { sm_pSharedBuffer = buffer; }
    static void* sm_pSharedBuffer;

    static void ExtractFileName(char* first, char* name, const char* path);
    int IsFilePresent(const char*) const { return 1; }
    CFlashFile* OpenFile(const char* path);
    // The bytes of the package entry `name` (in the shared buffer or in a
    // block of their own); null when absent.
    uint8_t* GetFileContentFromBF(const char* name, uint32_t* size);
    CFlashFile* OpenCompressedFile(const char* path, const char* name, uint8_t* content, uint32_t size);
    int AddTexture(const char* name, uint8_t* packed, uint32_t packedSize, uint32_t unpackedSize, void* palette,
                   uint32_t width, uint32_t height);
    int IsTexturePresent(const char* name) const { return FindTexture(name) >= 0; }
    int GetTexture(const char* name, uint8_t** pixels, uint32_t* size, void** palette, uint32_t* width,
                   uint32_t* height);
    int RemoveTexture(const char* name);
    uint32_t GetTextureCount() const { return m_count; }
    // Entries examined by the last package search (for tests).
    uint32_t GetLastEntriesExamined() const { return m_examined; }

private:
    ~CFlashLoader();
    int32_t FindTexture(const char* name) const;
    void RemoveAt(uint32_t index);
    Texture* m_textures = nullptr;
    uint32_t m_count = 0, m_capacity = 0;
    uint32_t m_examined = 0;
};

class CFlashFileOpener final : public GFxFileOpener {
public:
    GFile* OpenFile(const char* path) override;
};

class CFlashLog final : public GFxLog {
public:
    void LogMessageVarg(const char*, va_list) override {}
};

// ------------------------------------------------------------ rendering
class CFlashRenderer final : public GRendererWiiImpl {
public:
    void SetMovieViewport(float x, float y, float w, float h) {
        m_x = x;
        m_y = y;
        m_w = w;
        m_h = h;
    }
    void BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1, float y0, float y1) override;
    void EndDisplay() override;
    void BeginFrame() {}
    void EndFrame() {}
    const GViewport& GetLastViewport() const { return m_last; }

private:
    float m_x = 0, m_y = 0, m_w = 1, m_h = 1;
    GViewport m_last;
};

class CFlashRenderConfig final : public GFxRenderConfig {
public:
    CFlashRenderConfig();
    CFlashRenderer* GetFlashRenderer() { return &m_renderer; }

private:
    CFlashRenderer m_renderer;
};

class CFlashTexture final : public GTexture {
public:
    ~CFlashTexture() override;
    void AddRef() override { ++m_refCount; }
    void Release() override {
        if (--m_refCount == 0) delete this;
    }
    int InitTextureFromBuffer(const void* pixels, uint32_t size, void* palette, int32_t width, int32_t height);
    void FreeContent();
    bool IsDataValid() const override { return m_texture != nullptr; }
    GRenderer* GetRenderer() const override;
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    void* GetDisplayTexture() const { return m_texture; }
    // The GX object of the display texture; null without one, or when the
    // display device is not the GX device.
    const GXTexObj* GetTexObj() const;

private:
    int32_t m_refCount = 1;
    int32_t m_width = 0, m_height = 0;
    void* m_texture = nullptr;
    void* m_palette = nullptr;
};

// A "CLIP" texture as the kit takes it: the display texture is made from the
// loader's record on first use, and the kit texture samples it.
class CStreamedImageInfo final : public GImageInfoBase, public GTexture::ChangeHandler {
public:
    explicit CStreamedImageInfo(const char* name);
    ~CStreamedImageInfo() override;
    void AddRef() { ++m_refCount; }
    void Release() {
        if (--m_refCount == 0) delete this;
    }
    int32_t GetRefCount() const { return m_refCount; }
    const char* GetName() const { return m_name; }
    GTexture* GetTexture(GRenderer* renderer) override;
    int Recreate(GRenderer* renderer) override;
    int32_t GetWidth() const override { return m_texture != nullptr ? m_texture->GetWidth() : 0; }
    int32_t GetHeight() const override { return m_texture != nullptr ? m_texture->GetHeight() : 0; }
    // The kit texture lost its data: it is made again from the display
    // texture; a kit texture that goes is forgotten.
    void OnChange(GRenderer* renderer, int32_t event) override;
    CFlashTexture* GetFlashTexture() const { return m_texture; }

private:
    int32_t m_refCount = 1;
    GTexture* m_kitTexture = nullptr;
    char m_name[128] = {};
    CFlashTexture* m_texture = nullptr;
};

class CFlashImageCreator final : public GFxImageCreator {
public:
    GImageInfoBase* CreateImage(const GFxImageCreateInfo& info) override;
};

// ------------------------------------------------------------ fonts and texts
class FontTranslator final : public GFxTranslator {
public:
    uint32_t GetCaps() const override { return 4; }
    bool Translate(GFxWStringBuffer* output, const char16_t* key) override;
    void AddMapping(const std::u16string& key, const std::u16string& text) { m_map.emplace(key, text); }
    size_t GetCount() const { return m_map.size(); }

private:
    std::unordered_multimap<std::u16string, std::u16string> m_map;
};

class FontConfig {
public:
    FontConfig();
    ~FontConfig();
    FontConfig(const FontConfig&) = delete;
    FontConfig& operator=(const FontConfig&) = delete;
    void AddFontFile(const char* name) { m_fontFiles.emplace_back(name); }
    bool AddFontMap(const char* alias, const char* font, bool, bool);
    void AddTranslationItem(const char16_t* key, const char16_t* text);
    void Apply(GFxLoader* loader);
    // Takes the states of this configuration out of the loader.
    void Withdraw(GFxLoader* loader);
    void GetTranslationItem(const char16_t* key, char16_t* output, int32_t outputLength);
    FontTranslator* GetTranslator() { return m_translator; }
    GFxFontMap* GetFontMap() { return m_fontMap; }
    GFxFontLib* GetFontLib() { return m_fontLib; }
    const std::vector<std::string>& GetFontFiles() const { return m_fontFiles; }

private:
    std::vector<std::string> m_fontFiles;
    GFxFontMap* m_fontMap = nullptr;
    FontTranslator* m_translator = nullptr;
    GFxFontLib* m_fontLib = nullptr;
};

// Reads a text package's content: the pairs of `column` added to `config`.
// False when the counts or lengths run past the bytes present (the pairs
// read before the fault stay).
bool UI_ReadTextPackage(const uint8_t* data, uint32_t size, uint32_t column, FontConfig* config);
// Searches a Flash package's table: `head` holds the package's first
// headSize bytes (its two words and, when they fit, the table) of a content
// of contentLength bytes. The entry named `name` (compared within its
// 64-byte field, terminated or not) gives the offset of its bytes from the
// content's start and their length; false when absent, or when the table or
// the entry runs past the content.
bool UI_FindPackageEntry(const uint8_t* head, uint32_t headSize, uint32_t contentLength, const char* name,
                         uint32_t* offset, uint32_t* length, uint32_t* examined);

// ------------------------------------------------------------ the kit's holder
class CGFxHelper {
public:
    CGFxHelper();
    ~CGFxHelper();
    CGFxHelper(const CGFxHelper&) = delete;
    CGFxHelper& operator=(const CGFxHelper&) = delete;
    int Initialize();
    int Shutdown();
    GFxMovieDef* CreateMovieDefinition(Interface::CIString& fileName);
    GFxMovieView* Open(Interface::CIString& fileName);
    int Destroy(GFxMovieDef* definition);
    int Destroy(GFxMovieView* view, int releaseDefinition);
    FontConfig* GetFontConfig() { return m_fontConfig; }
    // Builds the font configuration for the current language and applies it
    // to the loader when the text package is present.
    void LoadAndActivateFontConfig();
    GFxLoader* GetLoader() { return &m_loader; }
    CFlashRenderer* GetRenderer() { return m_renderConfig.GetFlashRenderer(); }
    void RegisterStreamedImage(CStreamedImageInfo* image);
    void UnregisterStreamedImage(CStreamedImageInfo* image);
    CStreamedImageInfo* FindStreamedImage(const char* name);
    uint32_t GetStreamedImageCount() const { return m_imageCount; }
    bool IsInitialized() const { return m_initialized; }

private:
    bool m_initialized = false;
    GFxLoader m_loader;
    CFlashLog m_log;
    CFlashFileOpener m_opener;
    CFlashRenderConfig m_renderConfig;
    CFlashImageCreator m_imageCreator;
    CStreamedImageInfo** m_images = nullptr;
    uint32_t m_imageCapacity = 0, m_imageCount = 0;
    FontConfig* m_fontConfig = nullptr;
};
extern CGFxHelper* g_pGFxHelper;
