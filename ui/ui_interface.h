// The interface's elements: strings, play states and viewports every element
// embeds; the element base and its list; clips and their layers (Flash,
// quad, text) and the layer cache. Main thread; the manager takes critical
// section 10 around every tick, render and change of its clips.
#pragma once

#include <cstdint>

// Builds a tree of drawable elements: a clip is a list element that holds its layers in a
// CElementList, and an element embeds its own text, viewport and playback. Ticks carry a game and
// a real time step, and renders carry the parent's viewport, against which a layer places its own.
// Layer operations return zero when they did nothing, and overrides test the base class's answer
// before they act. The layers' raw-text overloads wrap their arguments in a small ring of static
// strings and forward to the CIString versions, so what must last longer has to be copied.
struct OBJ_tdst_GameObject_;
class CFlashMovie;
class GFxMovieDef;
class GFxMovieView;

namespace Interface {

// ------------------------------------------------------------ strings
// 8-bit or 16-bit text, owned or referred to.
class CIString {
public:
    enum ReferenceMode : uint32_t { Free = 0, Reference = 1, NeverReference = 2, AlwaysReference = 3 };
    // 8191 narrow characters and their closing zero take exactly the 8192 bytes of kMaxBytes.
    static constexpr uint32_t kMaxLength = 8191;
    static constexpr uint32_t kMaxBytes = 8192;

    CIString() = default;
    ~CIString() { Clear(0); }
    // A member-by-member copy would leave two strings owning one buffer, and both destructors
    // would clear it.
    CIString(const CIString&) = delete;
    CIString& operator=(const CIString&) = delete;

    int SetTo(const char* text);
    int SetTo(const char16_t* text);
    int SetTo(char** textAddress);
    int SetTo(char16_t** textAddress);
    int SetTo(CIString& other);
    int SetTo(bool value);
    int Clear(int keepBuffer);
    int Resize(uint32_t bytes, int keepContent);
    // A null text counts as length 0 whatever m_length holds.
    uint32_t GetLength() const { return m_text == nullptr ? 0 : m_length; }
    bool IsEmpty() const { return m_text == nullptr || m_length == 0; }
    bool IsWide() const { return m_wide; }
    bool IsChanged() const { return m_changed; }
    // Called by the reader once it has used the text: CClipLayer_Text::Render clears the mark
    // after sending the text to its movie, so unchanged text is not sent again.
    void ClearChanged() { m_changed = false; }
    bool IsAnExternalReference() const { return m_mode == Reference || m_mode == AlwaysReference; }
    ReferenceMode GetMode() const { return m_mode; }
    uint32_t GetCapacity() const { return m_capacity; }
    void SetCaseSensitive(bool on) { m_caseSensitive = on; }
    // Callers that pass 0 must be ready for null, as CLayerCacheList::Find is.
    char* GetAsAscii(int allowConvert);
    char16_t* GetAsWide(int allowConvert);
    char** GetAsAsciiReference(int allowConvert);
    char16_t** GetAsWideReference(int allowConvert);
    int ConvertToAscii();
    int ConvertToWide();
    bool ContainsWideCharacters() const;
    int IsEqualTo(const char* text, int caseSensitive) const;
    int InstantiateReference();
    void AlwaysAnExternalReference();
    void NeverAnExternalReference();

    // The next of the 8 ring strings, referring to the caller's text.
    static CIString& StaticReference(char* text);
    static CIString& StaticReference(char16_t* text);

    // Handed out by reference when a layer has no string to give. It is shared and not const, so a
    // caller that wrote to it would change what later lookups return.
    static CIString m_sStaticAlwaysEmpty;
    // With 8 strings taken in turn, a result stays good for seven further calls and the eighth
    // reuses it. Setting a text variable by raw name and value uses up two.
    static CIString m_asStaticByReference[8];
    static uint32_t m_uiCurrentStaticByReference;

private:
    // In the other two modes the text belongs to someone else and has to outlive its use here.
    bool Owns() const { return m_mode == Free || m_mode == NeverReference; }
    template <class C>
    int SetToText(const C* text);
    template <class C>
    int SetToAddress(C** textAddress);
    // Holds char or char16_t text; m_wide tells which, so the pointer must not be cast without
    // looking at it.
    void* m_text = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    bool m_wide = false;
    bool m_changed = false;
    bool m_caseSensitive = false;
    ReferenceMode m_mode = Free;
};

// --------------------------------------------------------------- viewports
struct CViewport {
    // An element whose viewport is left alone starts at 0, 0 with size 1 by 1.
    float x = 0, y = 0, w = 1, h = 1;
    int Reset();
    int Copy(const CViewport* other);
    int Validate();
    int SetPosition(float px, float py);
    int SetSize(float pw, float ph);
    int Scale(float sx, float sy);
    // Changes this viewport in place. Layers therefore call it on a local copy when rendering; on
    // the stored one, the parent's transform would pile up frame after frame.
    int TransformByParent(const CViewport* parent);
};

// A value and whether it was asked for.
template <class T>
struct CDirty {
    // Can be dropped without touching the value: after DropFrameRequest, HasReachedEnd still
    // compares the same frame.
    int32_t requested = 0;
    T value{};
};

class CListElement;

// -------------------------------------------------------------- play state
class CPlayback {
public:
    int SetOwner(CListElement* owner);
    int SetSpeedByRatio(float ratio);
    float GetSpeedRatio() const { return m_speed; }
    int FrameInfo_SetFramesPerSecond(float fps);
    int FrameInfo_SetNumberOfFrames(int32_t count);
    int FrameInfo_SetCurrentFrame(int32_t frame);
    float FrameInfo_GetFramesPerSecond() const { return m_fps; }
    int32_t FrameInfo_GetNumberOfFrames() const { return m_frameCount; }
    const CDirty<int32_t>& FrameInfo_GetCurrentFrame() const { return m_current; }
    int SetTimeCursorByFrame(int32_t frame);
    void DropFrameRequest() { m_current.requested = 0; }
    // Frames count from 0, so 30 frames end at 29. Counts of 1, 0 or less give 0 and not a
    // negative frame.
    int32_t GetLastFrame() const { return m_frameCount >= 2 ? m_frameCount - 1 : 0; }
    // With 30 frames this turns true at frame 29. A single-frame playback is at its end from the
    // start, since 0 >= 0.
    bool HasReachedEnd() const { return m_current.value >= GetLastFrame(); }
    // 25 frames per second give 0.04. A rate of zero or below gives 0 instead of a division by
    // zero, so callers must not divide by the result unchecked.
    float GetSingleFrameTimeInSeconds() const { return m_fps > 0 ? 1.0f / m_fps : 0.0f; }
    bool IsPlaying() const { return m_playing; }
    bool IsPausedByGame() const { return m_pausedByGame; }
    int Pause();
    int Resume();
    int Restart();
    int PauseByGame();
    int ResumeByGame();
    int CopyFrameInfoTo(CPlayback* other) const;
    int CopyPlayInfoTo(CPlayback* other) const;
    int Tick(float, float) { return 1; }
    int Advance(float seconds);

private:
    bool OwnerActive() const;
    // A factor on time: the Flash layer multiplies both time steps by it, so 0.5 plays at half
    // speed and 0 holds the movie still.
    float m_speed = 1.0f;
    float m_fps = 60.0f;
    CDirty<int32_t> m_current;
    int32_t m_frameCount = 1;
    bool m_playing = false;
    // Kept apart from m_playing, so a pause by the game can be told from the playback's own state.
    bool m_pausedByGame = false;
    int32_t m_loopCount = -1;
    bool m_loop = false;
    float m_countDown = 0.0f;
    CListElement* m_owner = nullptr;
};

// ------------------------------------------------------------- elements
class CListElement {
public:
    enum eElementType : int32_t { None = 0, FlashMovie = 1, Clip = 2, Layer = 3 };
    CListElement();
    // Overrides narrow the answer: a clip layer also refuses while its playback is running.
    virtual int CanGarbageCollect();
    virtual int Initialize();
    virtual int Shutdown();
    virtual int Tick(float gameTimeStep, float realTimeStep);
    // The result is a gate for derived layers: on zero they return without drawing.
    virtual int Render(CViewport* parent);
    virtual int Render2Texture(CViewport* parent);
    // Virtual because lists hold clips and layers of different classes through this base.
    virtual ~CListElement() = default;
    virtual int AddReference();
    virtual int ReleaseReference();
    virtual int Activate();
    virtual int Deactivate();
    virtual int Show();
    virtual int Hide();
    virtual int SetEnginePause(int pause);

    // The playback points back at an owner, so a plain copy would carry a playback tied to the
    // original element.
    CListElement(const CListElement&) = delete;
    CListElement& operator=(const CListElement&) = delete;
    int MakePersistent();
    int SetElementType(int32_t type);
    int SetListIndex(int32_t index);
    int32_t GetListIndex() const { return m_listIndex; }
    int32_t GetElementType() const { return m_type; }
    uint32_t GetUniqueIdentifier() const { return m_id; }
    CPlayback* GetPlayback() { return &m_playback; }
    CViewport* GetViewport() { return &m_viewport; }
    CIString* GetText() { return &m_text; }
    int SetRenderingSortOrder(int32_t order) {
        m_sortOrder = order;
        return 1;
    }
    int32_t GetRenderingSortOrder() const { return m_sortOrder; }
    int32_t GetReferenceCount() const { return m_refCount; }
    bool IsInitialized() const { return m_initialized; }
    bool IsActive() const { return m_active; }
    bool IsShown() const { return m_shown; }
    bool IsPersistent() const { return m_persistent; }
    // Nothing clears it: every element is cleared whatever Clear is asked.
    bool IsClearable() const { return m_clearable; }

    static uint32_t g_ulUniqueIdentifier;

protected:
    // Of the three flags only m_shown starts out true, so a new element needs the other two set
    // before it is ready, but no call to Show.
    bool Ready() const { return m_initialized && m_active && m_shown; }
    bool m_initialized = false, m_active = false, m_shown = true, m_persistent = false, m_clearable = true;
    int32_t m_type = None;
    // -1 is no valid slot, which keeps an element without a place in a list apart from the one in
    // slot 0.
    int32_t m_listIndex = -1;
    int32_t m_refCount = 0;
    int32_t m_sortOrder = 0;
    CIString m_text;
    CViewport m_viewport;
    CPlayback m_playback;
    uint32_t m_id = 0;
};

class CElementList {
public:
    CElementList() = default;
    ~CElementList() { Flush(); }
    // A copied list would share m_items with the first, and both destructors would flush the same
    // array.
    CElementList(const CElementList&) = delete;
    CElementList& operator=(const CElementList&) = delete;
    int Add(CListElement* element);
    int Remove(CListElement* element);
    int32_t Find(CListElement* element) const;
    CListElement* Find(uint32_t id) const;
    // Slots between the count and the capacity are never handed out: an index at or past m_count
    // gives null, so callers can step until null only if the list holds no null entries.
    CListElement* GetElement(uint32_t index) const { return index < m_count ? m_items[index] : nullptr; }
    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    int Clear(int all);
    int Flush();
    int Resize(uint32_t capacity);
    int GarbageCollect();
    int Tick(float gameTimeStep, float realTimeStep);
    int SetEnginePause(int pause);
    int SortByRenderingOrder();
    int Render(CViewport* parent);
    int Render2Texture(CViewport* parent);

private:
    void RemoveSlot(uint32_t i);
    CListElement** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    CViewport m_viewport;
};

class CClipLayer;
// Serves as element and container at once, so a list of clips can be ticked and rendered through
// the same calls that a clip's list of layers answers.
class CClip : public CListElement {
public:
    enum eLayerType : int32_t { Flash = 1, Quad = 3, Text = 4 };
    int CanGarbageCollect() override;
    int Tick(float gameTimeStep, float realTimeStep) override;
    int Render(CViewport* parent) override;
    int Render2Texture(CViewport* parent) override;
    ~CClip() override = default;
    int SetEnginePause(int pause) override;
    CClipLayer* AddLayer(int32_t type);
    // A layer holds its object by plain pointer and reads it while ticking, so the layers on an
    // object have to go before the object does.
    int RemoveLayersOnObject(OBJ_tdst_GameObject_* object);
    CElementList& GetLayers() { return m_layers; }

private:
    CElementList m_layers;
};

// --------------------------------------------------------------- layers
class CClipLayer : public CListElement {
public:
    int CanGarbageCollect() override;
    int Deactivate() override;
    ~CClipLayer() override = default;
    // The base versions store nothing; they only say whether a set is acceptable, and the Flash
    // layer asks them first.
    virtual int SetVariable(CIString& name, int value);
    virtual int SetVariable(CIString& name, float value);
    virtual int SetVariable(CIString& name, CIString& value);
    virtual int32_t GetVariableAsInt(CIString& name);
    virtual float GetVariableAsFloat(CIString& name);
    virtual CIString& GetVariableAsString(CIString& name);
    virtual int HasTickedLastFrame() { return 0; }
    // Success here does not mean the texture is used: a layer without an override ignores it.
    virtual int SetTexture(void*) { return 1; }
    virtual void EnablePreload() {}

    int SetLayerType(int32_t type);
    int32_t GetLayerType() const { return m_layerType; }
    int SetParentClip(CClip* clip);
    int SetFileByName(CIString& name);
    // The same with the texts as static references (value first, then name).
    int SetFileByName(char* name) { return SetFileByName(CIString::StaticReference(name)); }
    int SetVariable(char* name, int value) { return SetVariable(CIString::StaticReference(name), value); }
    int SetVariable(char* name, float value) { return SetVariable(CIString::StaticReference(name), value); }
    int SetVariable(char* name, char* value) {
        // Taken in a statement of its own because C++ leaves the order of argument evaluation
        // open; this way the value gets its ring string before the name.
        CIString& v = CIString::StaticReference(value);
        return SetVariable(CIString::StaticReference(name), v);
    }
    // A wide value goes through the same operation as a narrow text.
    int SetVariable(char* name, char16_t* value) {
        CIString& v = CIString::StaticReference(value);
        return SetVariable(CIString::StaticReference(name), v);
    }
    int32_t GetVariableAsInt(char* name) { return GetVariableAsInt(CIString::StaticReference(name)); }
    float GetVariableAsFloat(char* name) { return GetVariableAsFloat(CIString::StaticReference(name)); }
    CIString& GetVariableAsString(char* name) { return GetVariableAsString(CIString::StaticReference(name)); }
    CIString& GetFileName() { return m_fileName; }
    int AttachToObject(OBJ_tdst_GameObject_* object);
    OBJ_tdst_GameObject_* GetAttachedObject() const { return m_object; }
    int32_t GetLoadState() const { return m_loadState; }

protected:
    int32_t m_layerType = 0;
    CClip* m_parent = nullptr;
    CIString m_fileName;
    // 0 while nothing is loaded; the Flash layer sets 2 once its movie is open.
    // CClipLayer::Deactivate reports success only when it is not 0.
    int32_t m_loadState = 0;
    OBJ_tdst_GameObject_* m_object = nullptr;

public:
    // The file name must own its text: SetFileByName(char*) passes a ring string that is soon
    // reused, and Activate reads the name later.
    CClipLayer() { m_fileName.NeverAnExternalReference(); }
};

class CClipLayer_Flash : public CClipLayer {
public:
    int Tick(float gameTimeStep, float realTimeStep) override;
    int Render(CViewport* parent) override;
    int Render2Texture(CViewport* parent) override;
    int Activate() override;
    int Deactivate() override;
    // Declaring these overloads hides the base class's raw-text ones of the same name, so char*
    // names have to go through a CClipLayer pointer or reference.
    int SetVariable(CIString& name, int value) override;
    int SetVariable(CIString& name, float value) override;
    int SetVariable(CIString& name, CIString& value) override;
    int32_t GetVariableAsInt(CIString& name) override;
    float GetVariableAsFloat(CIString& name) override;
    CIString& GetVariableAsString(CIString& name) override;
    int HasTickedLastFrame() override;
    int SetRenderTarget(OBJ_tdst_GameObject_* object);
    CFlashMovie* GetMovie() const { return m_movie; }

private:
    // Set only between a successful Activate and the matching Deactivate, which hands it back to
    // the player.
    CFlashMovie* m_movie = nullptr;
};

class CClipLayer_Quad : public CClipLayer {
public:
    int Render(CViewport* parent) override { return CListElement::Render(parent); }
    int Activate() override;
    int SetTexture(void* texture) override {
        m_texture = texture;
        return 1;
    }

private:
    // Kept as given; this class neither adds nor drops a reference, so the setter has to keep the
    // texture alive.
    void* m_texture = nullptr;
};

class CClipLayer_Text : public CClipLayer {
public:
    int Render(CViewport* parent) override;
    int Activate() override;
    int Deactivate() override;
    GFxMovieView* GetInstance() const { return m_instance; }

private:
    // A second reason to send the text: a new movie instance has not received it yet, even when
    // m_text itself is unchanged.
    int32_t m_textChanged = 0;
    GFxMovieView* m_instance = nullptr;
};

// The text layers' one shared movie, "TextBase".
class CClipLayer_Text_Share {
public:
    ~CClipLayer_Text_Share();
    GFxMovieView* RequestInstance();
    int ReleaseInstance(GFxMovieView* view);
    int32_t GetInstanceCount() const { return m_count; }
    GFxMovieDef* GetDefinition() const { return m_definition; }

private:
    // Held from the first successful load until the last instance is given back, then loaded
    // afresh on the next request.
    GFxMovieDef* m_definition = nullptr;
    int32_t m_count = 0;
};
extern CClipLayer_Text_Share g_clText_Share;

// Definitions meant to be preloaded for layers; nothing adds one here.
class CLayerCacheList {
public:
    struct Entry {
        int32_t type;
        // Must be stored without a directory, since Find strips the path only from the name it is
        // asked for.
        const char* fileName;
        GFxMovieDef* definition;
    };
    // The entry whose name equals fileName's base name (ignoring case), of
    // the type; null when none.
    Entry* Find(CIString& fileName, int32_t type);
    uint32_t GetCount() const { return m_count; }

private:
    Entry* m_entries = nullptr;
    uint32_t m_count = 0;
};

}  // namespace Interface
