// The video kit's calls as the video player makes them, over the host's
// FFmpeg libraries. A handle decodes one file of the disc into frame buffers
// the caller registers: per buffer a luma plane, two half-size chroma planes
// (red and blue difference) and, when the file has one and it was asked
// for, an alpha plane. The planes are stored in the GX I8 texture layout
// (8 x 4 texel tiles, row after row of tiles), so the graphics device reads
// the decoded buffer as textures as it stands.
//
// Frame numbers start at 1. The kit paces frames by OSGetTime, so on the OS
// layer's virtual clock every call gives the same answer in every run; while
// a file's sound track plays, its frames follow the track instead (a frame
// is due once the mixer has played the track up to the frame's time).
#pragma once

#include <cstddef>
#include <cstdint>

// Open flags.
constexpr uint32_t BINKNOFRAMEBUFFERS = 0x400;  // the caller registers its own buffers
constexpr uint32_t BINKALPHA = 0x100000;        // decode the alpha plane when the file has one
// BinkGoto flags.
constexpr int32_t BINKGOTOQUICK = 1;

constexpr int32_t BINKMAXFRAMEBUFFERS = 2;

struct BINKPLANE {
    int32_t Allocate;      // nonzero: the plane exists
    void* Buffer;          // tiled I8 texels, BufferPitch x the plane's buffer height
    uint32_t BufferPitch;  // texels across (a multiple of 8)
};

struct BINKFRAMEPLANESET {
    BINKPLANE YPlane, cRPlane, cBPlane, APlane;
};

struct BINKFRAMEBUFFERS {
    int32_t TotalFrames;  // number of buffers
    uint32_t YABufferWidth, YABufferHeight;      // luma and alpha planes (multiples of 8 and 4)
    uint32_t cRcBBufferWidth, cRcBBufferHeight;  // each chroma plane
    int32_t FrameNum;     // the buffer holding the last decoded frame
    BINKFRAMEPLANESET Frames[BINKMAXFRAMEBUFFERS];
};

struct BinkHostStream;

struct BINK {
    uint32_t Width, Height;         // picture size
    uint32_t Frames;                // frame count
    uint32_t FrameNum;              // the frame the next BinkDoFrame decodes (1..Frames)
    uint32_t LastFrameNum;          // the frame last decoded; all bits set for none
    uint32_t FrameRate, FrameRateDiv;  // frames per second as a quotient
    uint32_t OpenFlags;             // BINKALPHA stays set only when the file has alpha
    int32_t Paused;
    int32_t Volume;                 // of the sound track: 32768 its own level
    BinkHostStream* stream;         // the host decoder
};

using BINKMEMALLOC = void* (*)(unsigned long bytes);
using BINKMEMFREE = void (*)(void* block);
using BINKSNDSYSOPEN = void* (*)(uintptr_t param);

// Memory the kit's users allocate through it (radmalloc/radfree); the
// system allocator until RADSetMemory names others.
void RADSetMemory(BINKMEMALLOC allocate, BINKMEMFREE release);
void* radmalloc(unsigned long bytes);
void radfree(void* block);

// The sound back end. BinkOpenAX's parameter points at a BINKAXMEMORY:
// where the decoded sound tracks live, memory the mixer reads (on the host,
// below 2 GiB). Once a back end is set, a file's sound track (mono or
// downmixed to it) is decoded at open and played on a mixer voice of its
// own, on both main buses: from the picture BinkDoFrame decodes, stopped by
// BinkPause and moved by BinkGoto, at BinkSetVolume's volume (32768 is the
// track's own level, 0 silent), until BinkClose. Without a back end, without
// a running mixer, or for a damaged sound track, the pictures play silent.
struct BINKAXMEMORY {
    void* (*alloc)(unsigned int bytes);
    void (*release)(void* block);
};
void* BinkOpenAX(uintptr_t param);
// Nonzero when the back end opened; applies to files opened afterwards.
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param);

// Opens a file of the disc (through platform/dvd, so the path stays under
// the disc root). Null on failure, with the reason in BinkGetError.
BINK* BinkOpen(const char* path, uint32_t flags);
// Host only: the same over bytes in memory (copied).
BINK* BinkHostOpenMemory(const void* data, size_t bytes, uint32_t flags);
// Host only: the clock that paces every handle's frames, in OSGetTime's
// ticks; null (the start) is OSGetTime itself. A run that must present the
// same frames every time paces its videos by the frames it flushed.
using BinkHostClock = int64_t (*)();
void BinkHostSetClock(BinkHostClock clock);
void BinkClose(BINK* bink);
// The last failure's text on this thread; plain text, never a format.
const char* BinkGetError();

void BinkGetFrameBuffersInfo(BINK* bink, BINKFRAMEBUFFERS* buffers);
void BinkRegisterFrameBuffers(BINK* bink, BINKFRAMEBUFFERS* buffers);

// Decodes frame FrameNum into the buffer after the current one and makes
// that buffer current. 0 on success; 1 when nothing could be decoded (no
// buffers registered, or a damaged frame, which leaves the buffer as it was).
int32_t BinkDoFrame(BINK* bink);
// Moves to the next frame. At the last frame it stays there (no wrap): a
// track has ended once LastFrameNum == Frames, and the caller decides what
// follows.
void BinkNextFrame(BINK* bink);
// Nonzero while frame FrameNum is not yet due on the clock (on the sound
// track while it plays).
int32_t BinkWait(BINK* bink);
// Nonzero when the clock is more than a frame past frame FrameNum's time.
int32_t BinkShouldSkip(BINK* bink);
// Makes `frame` (0 counts as 1; clamped to Frames) the next frame to decode,
// due now; LastFrameNum becomes "none".
void BinkGoto(BINK* bink, uint32_t frame, int32_t flags);
// Stops (nonzero) or restarts the clock of the handle; returns the state.
int32_t BinkPause(BINK* bink, int32_t pause);
void BinkSetVolume(BINK* bink, uint32_t track, int32_t volume);
