// The console's video interface, as this program uses it: TV formats, render
// modes, the frame buffer shown at each retrace, black output and the pre-
// and post-retrace callbacks. A frame buffer holds the console's YUV 4:2:2
// pixels (two bytes a pixel, Y0 U Y1 V); the host keeps a copy of the shown
// one and converts it to RGB when a PNG file, the window or a test asks.
// Retrace callbacks run under the global interrupt lock (OSDisableInterrupts)
// on whichever thread fires the retrace: the retrace thread on the real
// clock, the thread moving the virtual clock otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os.h"

// ---------------------------------------------------------------------------
// TV formats (VIGetTvFormat), scan modes and frame-buffer modes.
// ---------------------------------------------------------------------------

constexpr uint32_t VI_NTSC = 0;
constexpr uint32_t VI_PAL = 1;
constexpr uint32_t VI_MPAL = 2;
constexpr uint32_t VI_DEBUG = 3;
constexpr uint32_t VI_DEBUG_PAL = 4;
constexpr uint32_t VI_EURGB60 = 5;

constexpr uint32_t VI_INTERLACE = 0;
constexpr uint32_t VI_NON_INTERLACE = 1;
constexpr uint32_t VI_PROGRESSIVE = 2;

// A TV mode packs the format and the scan mode: format * 4 + scan.
constexpr uint32_t VIMakeTvMode(uint32_t format, uint32_t scan) { return format * 4 + scan; }
constexpr uint32_t VI_TVMODE_NTSC_INT = VIMakeTvMode(VI_NTSC, VI_INTERLACE);
constexpr uint32_t VI_TVMODE_NTSC_PROG = VIMakeTvMode(VI_NTSC, VI_PROGRESSIVE);
constexpr uint32_t VI_TVMODE_PAL_INT = VIMakeTvMode(VI_PAL, VI_INTERLACE);
constexpr uint32_t VI_TVMODE_MPAL_INT = VIMakeTvMode(VI_MPAL, VI_INTERLACE);
constexpr uint32_t VI_TVMODE_MPAL_PROG = VIMakeTvMode(VI_MPAL, VI_PROGRESSIVE);
constexpr uint32_t VI_TVMODE_EURGB60_INT = VIMakeTvMode(VI_EURGB60, VI_INTERLACE);
constexpr uint32_t VI_TVMODE_EURGB60_PROG = VIMakeTvMode(VI_EURGB60, VI_PROGRESSIVE);

// Single field (the frame buffer has half the lines) or double field.
constexpr uint32_t VI_XFBMODE_SF = 0;
constexpr uint32_t VI_XFBMODE_DF = 1;

// ---------------------------------------------------------------------------
// Render modes: how the embedded frame buffer, the external frame buffer and
// the TV output relate. The tables are the console's standard modes.
// ---------------------------------------------------------------------------

struct GXRenderModeObj {
    uint32_t viTVmode;
    uint16_t fbWidth;    // embedded and external frame-buffer width
    uint16_t efbHeight;  // embedded frame-buffer lines
    uint16_t xfbHeight;  // external frame-buffer lines
    uint16_t viXOrigin;
    uint16_t viYOrigin;
    uint16_t viWidth;
    uint16_t viHeight;
    uint32_t xFBmode;
    uint8_t field_rendering;
    uint8_t aa;
    uint8_t sample_pattern[12][2];
    uint8_t vfilter[7];
};

extern GXRenderModeObj GXNtsc480IntDf;
extern GXRenderModeObj GXNtsc480ProgSoft;
extern GXRenderModeObj GXPal528IntDf;
extern GXRenderModeObj GXEurgb60Hz480IntDf;
extern GXRenderModeObj GXEurgb60Hz480ProgSoft;
extern GXRenderModeObj GXMpal480IntDf;
extern GXRenderModeObj GXMpal480ProgSoft;

// ---------------------------------------------------------------------------
// The video interface.
// ---------------------------------------------------------------------------

using VIRetraceCallback = void (*)(uint32_t retraceCount);

// Starts the retrace source chosen by VIHostSetConfig (the real-clock thread
// by default). Calling it again does nothing until VIHostShutdown.
void VIInit();
void VIConfigure(const GXRenderModeObj* mode);
// Changes made by VISetNextFrameBuffer and VISetBlack take effect at the
// retrace after the next VIFlush.
void VIFlush();
void VISetBlack(BOOL black);
void VISetNextFrameBuffer(void* frameBuffer);
void* VIGetCurrentFrameBuffer();
void* VIGetNextFrameBuffer();
// Returns after the next retrace (its callbacks have run).
void VIWaitForRetrace();
// Retraces since VIInit; advanced once per retrace between the two callbacks.
uint32_t VIGetRetraceCount();
// Each returns the callback it replaces.
VIRetraceCallback VISetPreRetraceCallback(VIRetraceCallback callback);
VIRetraceCallback VISetPostRetraceCallback(VIRetraceCallback callback);
uint32_t VIGetTvFormat();
// 1 when a component cable is connected.
uint32_t VIGetDTVStatus();
// VI_INTERLACE, VI_NON_INTERLACE or VI_PROGRESSIVE, from the configured mode.
uint32_t VIGetScanMode();

// ---------------------------------------------------------------------------
// Host control (not part of the console's library).
// ---------------------------------------------------------------------------

enum class VIRetraceSource {
    // A host thread fires a retrace at every 60th of a second of OSGetTime
    // (real or manual clock).
    ClockThread,
    // Retraces fire on the thread that moves the virtual clock, one for every
    // 60th of a second it passes (auto-advance or manual clock); no thread.
    VirtualClock,
    // Only VIHostRetrace fires a retrace.
    Manual,
};

// Where presented frames go and where retraces come from. Both outputs may
// be on at once; with neither, frames are only kept for
// VIHostGetPresentedFrame.
struct VIHostConfig {
    VIRetraceSource source = VIRetraceSource::ClockThread;
    uint32_t tvFormat = VI_NTSC;
    uint32_t dtvStatus = 0;  // 1: a component cable is connected
    // PNG files: "<pngFolder>/frame_NNNNNN.png" (NNNNNN the presented
    // frame's sequence number, from 1) when the folder is not empty, for
    // every pngEveryNth presented frame (1: every one; 0: none). The folder
    // must exist.
    std::string pngFolder;
    uint32_t pngEveryNth = 1;
    // A window (SDL2) showing each presented frame, scaled by windowScale.
    // Without a display (SDL would fall back to a window nobody sees) a log
    // line says so and the run goes on; closing the window presses power
    // (OSHostPressPower).
    bool window = false;
    std::string windowTitle = "frames";
    uint32_t windowScale = 1;
};

// Takes effect at the next VIInit. The picture folder is held from here on
// (a descriptor of the folder its name reaches now): the pictures are
// written and renamed in it whatever the name comes to reach later.
void VIHostSetConfig(const VIHostConfig& config);
// Holds this folder for the pictures instead (VI keeps a duplicate of the
// descriptor until VIHostShutdown or the next VIHostSetConfig): the program
// hands the one it checked, so that no picture lands in a folder put at the
// name since.
void VIHostHoldPngFolder(int folderFd);
// True for a name the pictures of pngFolder are written under
// ("frame_NNNNNN.png", six digits or more): the files a run may write over.
bool VIHostIsPictureName(const char* name);
// Stops the retrace source and forgets every setting; tests start VI again.
void VIHostShutdown();
// Fires one retrace now on the calling thread (any source).
void VIHostRetrace();

// The picture shown after the latest retrace that presented a frame. RGB,
// three bytes a pixel, rows top to bottom; black while the output is black.
struct VIHostFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sequence = 0;  // presented frames so far, this one included
    bool black = true;
    std::vector<uint8_t> rgb;
    // Red, green and blue of pixel (x, y) packed as 0xRRGGBB.
    uint32_t Pixel(uint32_t x, uint32_t y) const;
};
VIHostFrame VIHostGetPresentedFrame();
// Frames presented since VIInit (a new buffer or a black change taken at a
// retrace).
uint32_t VIHostGetPresentedCount();
// True once a frame could not be written as a picture. After a failed
// write no picture is tried (one log line says so); a picture whose name
// holds something that is not a regular file is passed over alone. Cleared
// by VIHostSetConfig.
bool VIHostPngFailed();
// Wall time spent handling retraces since the process started (state,
// callbacks and the presented frame's outputs), on whichever thread fired
// them.
uint64_t VIHostGetRetraceNanoseconds();

// The window: open (made and not closed), and frames shown in it so far.
bool VIHostIsWindowOpen();
// Told each key the window's keyboard presses (down) or lets go, by SDL
// scancode, on the window's thread; key repeats are not told. Null: none.
using VIHostKeyFunc = void (*)(int32_t scancode, bool down);
void VIHostSetKeyHook(VIHostKeyFunc hook);
// A short line shown in the window's title beside its name (the remotes that
// come and go); empty: the name alone.
void VIHostSetStatus(const char* line);
uint32_t VIHostGetWindowFrameCount();

// Frame-buffer pixel conversion, shared with the graphics layer's copies.
void VIHostRgbToYuyv(const uint8_t* rgbPair, uint8_t* yuyv);
void VIHostYuyvToRgb(const uint8_t* yuyv, uint8_t* rgbPair);
// A row of RGBA pixels (four bytes each, alpha ignored), two at a time, as
// VIHostRgbToYuyv converts each pair.
void VIHostRgbaRowToYuyv(const uint8_t* rgba, uint32_t pairs, uint8_t* yuyv);

// Writes an RGB picture as a PNG file named `name` in the folder `folderFd`
// holds (`shown` names it in the lines said); false (with a log line) on
// failure. Until it is whole the picture bears no name (where the file
// system has no such files, a hidden one, removed when the write fails), so
// that a write that fails leaves nothing; then it is renamed into place, so
// that a file linked at the name keeps its bytes. Something at the name that is not a regular file (a FIFO, a
// folder, a link, a device) is left alone: false, one log line, and
// `*refused` set.
[[nodiscard]] bool VIHostWritePngIn(int folderFd, const char* name, const std::string& shown, uint32_t width,
                                    uint32_t height, const uint8_t* rgb, bool* refused = nullptr);
// The same at `path`, in the folder it names now.
[[nodiscard]] bool VIHostWritePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
                                  bool* refused = nullptr);
