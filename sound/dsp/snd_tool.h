// The tool graph's common ground: the audio formats, the pull buffers and
// their results, the base of every tool and the factory convention. Audio is
// pulled: a parent asks its children for frames (or bytes) and each asks its
// own children. Pulls and graph changes run under the tool lock; resource
// references are touched under the data lock (the handles take it).
#pragma once

#include <cstdint>
#include <new>

#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_real.h"

// Sample types of _SND_tdstToolFormat.
enum _SND_tdeToolSampleType : uint32_t {
    SND_TOOL_SAMPLE_UNSET = 0,
    SND_TOOL_SAMPLE_PCM16 = 1,  // signed 16-bit, channels interleaved
    SND_TOOL_SAMPLE_BYTES = 2,  // a raw byte stream (encoded data)
    SND_TOOL_SAMPLE_FLOAT = 3,  // 32-bit float (the effects)
};

// The format of a tool's output: four words in this order.
struct _SND_tdstToolFormat {
    uint32_t ulSampleType;  // _SND_tdeToolSampleType
    uint32_t ulInterleaved; // 1 frame by frame, 0 channel after channel
    uint32_t ulNbChannels;  // 1 or 2
    uint32_t ulSampleRate;  // Hz
};
static_assert(sizeof(_SND_tdstToolFormat) == 16, "four words");

inline bool operator==(const _SND_tdstToolFormat& a, const _SND_tdstToolFormat& b) {
    return a.ulSampleType == b.ulSampleType && a.ulInterleaved == b.ulInterleaved &&
           a.ulNbChannels == b.ulNbChannels && a.ulSampleRate == b.ulSampleRate;
}

// A sample pull: the frames asked (or delivered) and where they go. The
// samples are 16-bit interleaved unless the format says float; a tool may
// point the record at a buffer of its own, so callers read through the record.
struct _SND_tdstToolBufferSample {
    uint32_t ulNbFrames;
    int16_t* pSamples;
};
// A byte pull.
struct _SND_tdstToolBufferByte {
    uint32_t ulNbBytes;
    uint8_t* pBytes;
};

// The results of every pull. The counts reported with each are noted.
enum _SND_tdeToolResult : int32_t {
    SND_TOOL_ERROR = -1,             // 0
    SND_TOOL_DATA = 0,               // as delivered, more to come
    SND_TOOL_PAUSED = 1,             // 0
    SND_TOOL_DONE = 2,               // 0: had already finished
    SND_TOOL_SILENCE = 3,            // the full request, nothing written
    SND_TOOL_END = 4,                // as delivered: the stream ended in this call
    SND_TOOL_END_SOON = 5,           // as delivered, the end is near (once per stream)
    SND_TOOL_STARVING = 6,           // 0 or what was ready: ask again later
    SND_TOOL_SILENCE_END = 7,        // frames up to the end
    SND_TOOL_SILENCE_END_SOON = 8,   // the full request
};

enum _SND_tdeToolState : int32_t {
    SND_TOOL_STATE_RUNNING = 0,
    SND_TOOL_STATE_PAUSED = 1,
    SND_TOOL_STATE_DONE = 2,
};

// The mode word of a byte pull: every tool of the graph passes this one; a
// stream source reads it as "a request larger than the stream buffer ends
// the stream".
constexpr int32_t SND_C_ToolByteModeStrict = 1;
constexpr int32_t SND_C_ToolByteModeLenient = 0;

// Byte positions (16.16 -1.0 and -2.0).
constexpr uint32_t SND_C_ToolPosByteUnknown = 0xFFFF0000u;
constexpr uint32_t SND_C_ToolPosByteEnded = 0xFFFE0000u;
constexpr float SND_C_ToolPosUnknown = -1.0f;
constexpr float SND_C_ToolPosEnded = -2.0f;

// The sound data as the object registry holds it: opaque bytes.
struct SndData;
using SndDataRef = Vusk::Private::UnionFriendlyObjectHandle<SndData>;
// What a tool plays; keeps the resource's entry referenced.
using SndResourceRef =
    Vusk::Private::CObjectReference<_tdstBlockResourceMem, Vusk::Private::ObjectHandle<_tdstBlockResourceMem>,
                                    SND_C_ObjectClassResource>;

// What a source reads, built by the paths: nine words in this order.
struct _SND_tdstToolSourceFormat {
    uint32_t ulStreamed;          // non-zero: the data come from a streamed file
    SndDataRef hData;             // data in memory; streamed: non-zero when a head exists
    SndDataRef hHead;             // the preloaded head of a streamed resource
    uint32_t ulHeadSize;          // bytes
    SndDataRef hStream;           // the streamed data object (names the file)
    uint32_t ulStreamingOffset;   // byte offset in the file of the first byte to read
    uint32_t ulDataRate;          // bytes per second of the encoded data
    uint32_t ulByteCount;         // bytes to play from the start position
    uint32_t ulUserWord;          // carried along, not read

    // The streamed file's name (false when it has none).
    bool GetStreamFileName(sndCString& name) const;
    // The offset, plus the object's place inside its streamed package when
    // objects are packaged.
    uint32_t GetStreamingOffset() const;
};
static_assert(sizeof(_SND_tdstToolSourceFormat) == 36, "nine words");

// What the tools need of the atomic objects and packages. Filled by the
// sound base at start-up; tests fill it themselves. Null entries answer "no
// name", "lazy" and "offset 0".
struct SND_tdstToolObjectHooks {
    bool (*GetAtomicObjectFileName)(uint32_t id, int32_t streamed, int32_t localised, sndCString& name);
    bool (*IsAtomicLazy)();
    uint32_t (*GetStreamedPackageFileOffset)(uint32_t id);
    // The encoding word of a sample resource, or of a multitrack's track; 0
    // for other kinds.
    uint32_t (*GetResourceEncoding)(const SndResourceRef& resource, uint32_t track);
};
extern SND_tdstToolObjectHooks SND_g_ToolObjectHooks;

// The project loading mode in which objects live in packages.
constexpr int32_t SND_C_ProjectLoadingModePackages = 3;

// The base of every tool. Slots follow the graph's virtual order; the
// comments give the base behaviour.
class CTool {
public:
    CTool() = default;
    CTool(const CTool&) = delete;
    CTool& operator=(const CTool&) = delete;

    // The new child's id (0 for single-child tools), -1 when refused.
    virtual int32_t AddChild(CTool* child) = 0;
    virtual bool ChangeChild(CTool* child, int32_t id) = 0;
    virtual bool RemoveChild(int32_t id) = 0;
    // Called on a child's output format.
    virtual bool IsInputFormatValid(const _SND_tdstToolFormat& format) const = 0;
    // Sample type set and one or two channels.
    virtual bool IsOutputFormatValid(const _SND_tdstToolFormat& format) const;
    // Copies the format when valid (1); else keeps the old one (0).
    virtual bool SetOutputFormat(const _SND_tdstToolFormat& format);
    // An attenuation in dB (16.16).
    virtual void SetVolFade(SndReal dB) { (void)dB; }
    virtual void SetPosByte(uint32_t position) { (void)position; }
    virtual uint32_t GetPosByte(void* caller) { (void)caller; return SND_C_ToolPosByteUnknown; }
    // Seconds, 16.16.
    virtual void SetPos(SndReal seconds) { (void)seconds; }
    // Seconds; -1.0 unknown, -2.0 done.
    virtual float GetPos() const { return SND_C_ToolPosUnknown; }
    virtual int32_t GetLatency() { return 0; }
    virtual void Pause();
    virtual void Resume();
    virtual bool IsDone() const { return m_lState == SND_TOOL_STATE_DONE; }
    // Whole frames only: the bytes are turned into a sample pull.
    virtual int32_t GetDataByte(_SND_tdstToolBufferByte* buffer, uint32_t* bytesOut, void* caller, int32_t mode);
    virtual int32_t GetDataSample(_SND_tdstToolBufferSample* buffer, uint32_t* framesOut, void* caller);
    virtual void Reset() { m_lState = SND_TOOL_STATE_RUNNING; }
    virtual int32_t Prepare() { return 1; }
    virtual ~CTool() = default;

    void GetOutputFormat(_SND_tdstToolFormat& format) const { format = m_stOutputFormat; }
    const _SND_tdstToolFormat& OutputFormat() const { return m_stOutputFormat; }
    int32_t GetState() const { return m_lState; }
    uint32_t GetNbChildren() const { return m_ulNbChildren; }
    uint32_t GetTrack() const { return m_ulTrack; }
    void SetTrack(uint32_t track) { m_ulTrack = track; }
    const Vusk::Private::ObjectInfoHandle& GetResource() const { return m_hResource; }
    void AssignResource(const SndResourceRef& resource) { m_hResource = resource.GetInfoHandle(); }

protected:
    int32_t m_lState = SND_TOOL_STATE_RUNNING;
    uint32_t m_ulNbChildren = 0;
    _SND_tdstToolFormat m_stOutputFormat{SND_TOOL_SAMPLE_UNSET, 1, 0, 0};
    uint32_t m_ulTrack = 0;
    Vusk::Private::ObjectInfoHandle m_hResource;
};

// A tool that is not running answers a pull with DONE or PAUSED (ERROR for a
// state it does not know) and no data; false then, with that answer.
inline bool SND_ToolIsRunning(int32_t state, int32_t* result) {
    if (state == SND_TOOL_STATE_RUNNING) return true;
    *result = state == SND_TOOL_STATE_DONE ? SND_TOOL_DONE : state == SND_TOOL_STATE_PAUSED ? SND_TOOL_PAUSED : SND_TOOL_ERROR;
    return false;
}

// Bytes of one 16-bit interleaved frame.
inline uint32_t SND_ToolFrameBytes(const _SND_tdstToolFormat& format) { return format.ulNbChannels * 2u; }

// The child operations shared by tools with one child: the add is refused
// when a child is there or its format is refused; only id 0 is removed; a
// change that cannot add puts the previous child back.
class CSingleChildTool : public CTool {
public:
    int32_t AddChild(CTool* child) override;
    bool ChangeChild(CTool* child, int32_t id) override;
    bool RemoveChild(int32_t id) override;
    int32_t Prepare() override { return m_pChild != nullptr ? m_pChild->Prepare() : 1; }
    CTool* GetChild() const { return m_pChild; }

protected:
    CTool* m_pChild = nullptr;
};

// The attach of a one-child owner (a tool or the renderer): refused with a
// child already there or a format the owner does not take.
template <class Owner>
bool SND_AttachOnlyChild(const Owner& owner, CTool*& slot, uint32_t& count, CTool* child) {
    if (slot != nullptr || child == nullptr) return false;
    _SND_tdstToolFormat format;
    child->GetOutputFormat(format);
    if (!owner.IsInputFormatValid(format)) return false;
    slot = child;
    ++count;
    return true;
}

// The change of a one-child owner (a tool or the renderer): remove by id,
// add the new child, and put the previous one back when the add is refused.
template <class Owner>
bool SND_ChangeOnlyChild(Owner& owner, CTool* previous, CTool* child, int32_t id) {
    if (!owner.RemoveChild(id)) return false;
    if (owner.AddChild(child) == -1) {
        owner.AddChild(previous);
        return false;
    }
    return true;
}

// --- the factory convention --------------------------------------------------
// A tool lives in the sound memory at the alignment its factory picks (4, or
// 8 for the Ogg Vorbis decoder). A factory fills the pointer only on success
// (0); on failure it destroys what it made and answers -1.
constexpr uint32_t SND_C_ToolAlignment = 4;
constexpr int32_t SND_C_ToolCreateFailed = -1;

template <class T, class... Args>
T* SND_NewTool(uint32_t alignment, Args&&... args) {
    void* storage = VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(T)), alignment,
                                           VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    return storage != nullptr ? new (storage) T(static_cast<Args&&>(args)...) : nullptr;
}
// Through the most derived destructor; null does nothing.
void SND_DeleteTool(CTool* tool, uint32_t alignment);

// Creates T, runs configure(T*) and keeps the tool when that answers true.
template <class T, class Configure>
int32_t SND_CreateTool(T** out, uint32_t alignment, Configure&& configure) {
    T* tool = SND_NewTool<T>(alignment);
    if (tool == nullptr) return SND_C_ToolCreateFailed;
    if (!configure(tool)) {
        SND_DeleteTool(tool, alignment);
        return SND_C_ToolCreateFailed;
    }
    *out = tool;
    return 0;
}
template <class T>
void SND_DestroyTool(T** tool, uint32_t alignment) {
    if (tool == nullptr || *tool == nullptr) return;
    SND_DeleteTool(*tool, alignment);
    *tool = nullptr;
}

// A grow-only work buffer in the sound memory: reallocated at the new size
// only when it is too small. False (and no buffer) when the memory is full.
struct SND_tdstToolWorkBuffer {
    void* pData = nullptr;
    uint32_t ulCapacity = 0;  // bytes

    bool Ensure(uint32_t bytes);
    void Free();
};
