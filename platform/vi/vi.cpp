// The video interface: configuration, the frame buffer shown at each
// retrace, the retrace source and the presented frames. Module state is
// guarded by the global interrupt lock, as the console's interrupt handler
// was; the retrace counter is atomic so that pollers read it without the lock.
// The presented frame has a mutex of its own, taken after the interrupt lock.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os_file.h"
#include "platform/vi/vi.h"
#include "platform/vi/vi_local.h"

namespace {

// One retrace every 60th of a second of the time base.
constexpr OSTime kRetracePeriod = OS_TIMER_CLOCK / 60;

// A picture's name: this, the presented frame's number (six digits or more),
// and the end.
constexpr const char* kPictureStart = "frame_";
constexpr const char* kPictureEnd = ".png";

struct VIState {
    VIHostConfig config;
    bool started = false;
    GXRenderModeObj mode = GXNtsc480IntDf;
    // What VIFlush latched, taken at the next retrace.
    void* pendingBuffer = nullptr;
    bool pendingBlack = true;
    bool flushed = false;
    void* nextBuffer = nullptr;
    void* currentBuffer = nullptr;
    bool black = true;
    bool requestedBlack = true;
    VIRetraceCallback pre = nullptr;
    VIRetraceCallback post = nullptr;
    OSTime nextDue = 0;  // virtual-clock source: time of the next retrace
    uint32_t presented = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
};

VIState g_vi;
std::atomic<uint32_t> g_retraceCount{0};

struct InterruptGuard {
    BOOL level = OSDisableInterrupts();
    ~InterruptGuard() { OSRestoreInterrupts(level); }
};

// The presented frame kept in the console's pixels (a copy taken at the
// retrace, at memory speed) and converted to RGB only when a PNG, the window
// or VIHostGetPresentedFrame asks, outside the global interrupt lock. Lock
// order: the interrupt lock, then this mutex.
struct Presented {
    std::mutex mutex;
    VIHostFrame frame;  // rgb filled by Convert
    std::vector<uint8_t> yuyv;
    bool converted = true;
    // The picture folder held (-1: it could not be opened, for the reason
    // in pngFolderError).
    int pngFolder = -1;
    int pngFolderError = 0;
    // The outputs the latest present asked for, done by FinishPresent: the
    // picture's name in the folder, and its path as the lines say it.
    char pngName[32] = {};
    std::string pngPath;
    bool window = false;
    bool pending = false;
};
Presented g_presented;

void ConvertLocked(Presented& p) {
    if (p.converted) return;
    VIHostFrame& frame = p.frame;
    frame.rgb.assign(static_cast<size_t>(frame.width) * frame.height * 3, 0);
    if (!frame.black) {
        const size_t pairs = static_cast<size_t>(frame.width) * frame.height / 2;
        for (size_t i = 0; i < pairs; ++i) VIHostYuyvToRgb(&p.yuyv[i * 4], &frame.rgb[i * 6]);
    }
    p.converted = true;
}

// Keeps the shown buffer and notes the outputs due; the interrupt lock is held.
void PresentLocked() {
    std::lock_guard lock(g_presented.mutex);
    Presented& p = g_presented;
    VIHostFrame& frame = p.frame;
    frame.width = g_vi.mode.fbWidth;
    frame.height = g_vi.mode.xfbHeight;
    frame.black = g_vi.black || g_vi.currentBuffer == nullptr;
    frame.sequence = ++g_vi.presented;
    frame.rgb.clear();
    p.converted = false;
    if (!frame.black) {
        const auto* yuyv = static_cast<const uint8_t*>(g_vi.currentBuffer);
        p.yuyv.assign(yuyv, yuyv + static_cast<size_t>(frame.width) * frame.height * 2);
    }
    const VIHostConfig& config = g_vi.config;
    p.pngPath.clear();
    if (!config.pngFolder.empty() && config.pngEveryNth != 0 &&
        (frame.sequence - 1) % config.pngEveryNth == 0) {
        std::snprintf(p.pngName, sizeof p.pngName, "%s%06u%s", kPictureStart, frame.sequence, kPictureEnd);
        p.pngPath = config.pngFolder + "/" + p.pngName;
    }
    p.window = config.window;
    p.pending = !p.pngPath.empty() || p.window;
}

// Set by the first picture that could not be written; later frames are not
// tried, so a folder that went away or a full disk costs one line.
std::atomic<bool> g_pngFailed{false};
// Set by a picture passed over: its name held what is not a regular file.
std::atomic<bool> g_pngPassedOver{false};

// The outputs of the latest present, after the interrupt lock is released.
void FinishPresent() {
    std::lock_guard lock(g_presented.mutex);
    Presented& p = g_presented;
    if (!p.pending) return;
    p.pending = false;
    ConvertLocked(p);
    bool refused = false;
    bool written = true;
    if (!p.pngPath.empty() && !g_pngFailed.load()) {
        if (p.pngFolder < 0) {
            OSReport("VI: cannot write frame %s (%s)\n", OSHostQuoted(p.pngPath).c_str(),
                     std::strerror(p.pngFolderError));
            written = false;
        } else {
            written =
                VIHostWritePngIn(p.pngFolder, p.pngName, p.pngPath, p.frame.width, p.frame.height, p.frame.rgb.data(),
                                 &refused);
        }
    }
    if (!written) {
        if (refused) {
            g_pngPassedOver = true;
        } else {
            g_pngFailed = true;
            OSReport("VI: no more frames are written as pictures after frame %u\n", p.frame.sequence);
        }
    }
    if (p.window) vi_WindowPresent(p.frame);
}

// Time spent handling retraces, for the program's frame benchmark.
std::atomic<uint64_t> g_retraceNanoseconds{0};

struct RetraceTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~RetraceTimer() {
        const auto spent = std::chrono::steady_clock::now() - start;
        g_retraceNanoseconds.fetch_add(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
    }
};

void RetraceLocked() {
    if (g_vi.flushed) {
        g_vi.flushed = false;
        // Every flush of a buffer presents a frame (a flip shows it even when
        // the same buffer comes back); a flush without one only when the
        // output turns black or back on.
        const bool changed = g_vi.pendingBuffer != nullptr || g_vi.pendingBlack != g_vi.black;
        g_vi.currentBuffer = g_vi.pendingBuffer;
        g_vi.black = g_vi.pendingBlack;
        if (changed) PresentLocked();
    }
    const uint32_t count = g_retraceCount.load();
    if (g_vi.pre != nullptr) g_vi.pre(count);
    g_retraceCount.store(count + 1);
    if (g_vi.post != nullptr) g_vi.post(count + 1);
}

// One retrace from any source: the lock held for the state and the
// callbacks, the outputs after it.
void Retrace() {
    RetraceTimer timer;
    {
        InterruptGuard guard;
        RetraceLocked();
    }
    FinishPresent();
}

void ClockListener(OSTime now) {
    for (;;) {
        RetraceTimer timer;
        {
            InterruptGuard guard;
            if (!g_vi.started || g_vi.config.source != VIRetraceSource::VirtualClock || now < g_vi.nextDue) return;
            g_vi.nextDue += kRetracePeriod;
            RetraceLocked();
        }
        FinishPresent();
    }
}

OSTime NextBoundary(OSTime now) { return (now / kRetracePeriod + 1) * kRetracePeriod; }

void RetraceThread() {
    while (!g_vi.stop.load()) {
        const OSTime now = OSGetTime();
        OSSleepTicks(NextBoundary(now) - now);
        if (g_vi.stop.load()) break;
        Retrace();
    }
    g_vi.stopped.store(true);
}

}  // namespace

uint32_t VIHostFrame::Pixel(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height || rgb.empty()) return 0;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

namespace {

// Holds `fd` (owned from here on) as the picture folder, letting go of the
// one held before. Under the presented frame's lock, which the writes take.
void HoldFolder(int fd, int error) {
    std::lock_guard lock(g_presented.mutex);
    if (g_presented.pngFolder >= 0) close(g_presented.pngFolder);
    g_presented.pngFolder = fd;
    g_presented.pngFolderError = error;
}

}  // namespace

void VIHostSetConfig(const VIHostConfig& config) {
    const int folder =
        config.pngFolder.empty() ? -1 : open(config.pngFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = folder < 0 ? errno : 0;
    InterruptGuard guard;
    g_vi.config = config;
    HoldFolder(folder, error);
    g_pngFailed = false;
    g_pngPassedOver = false;
}

void VIHostHoldPngFolder(int folderFd) {
    const int folder = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    HoldFolder(folder, folder < 0 ? errno : 0);
}

bool VIHostPngFailed() { return g_pngFailed.load() || g_pngPassedOver.load(); }

bool VIHostIsPictureName(const char* name) {
    const size_t start = std::strlen(kPictureStart), end = std::strlen(kPictureEnd), length = std::strlen(name);
    if (length < start + 6 + end || std::strncmp(name, kPictureStart, start) != 0 ||
        std::strcmp(name + length - end, kPictureEnd) != 0)
        return false;
    for (size_t i = start; i < length - end; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

void VIInit() {
    {
        InterruptGuard guard;
        if (g_vi.started) return;
        g_vi.started = true;
        g_vi.nextDue = NextBoundary(OSGetTime());
        g_retraceCount.store(0);
    }
    vi_WindowStart(g_vi.config);
    switch (g_vi.config.source) {
    case VIRetraceSource::ClockThread:
        g_vi.stop.store(false);
        g_vi.stopped.store(false);
        g_vi.thread = std::thread(RetraceThread);
        break;
    case VIRetraceSource::VirtualClock:
        OSSetVirtualClockListener(ClockListener);
        break;
    case VIRetraceSource::Manual:
        break;
    }
}

void VIHostShutdown() {
    g_vi.stop.store(true);
    if (g_vi.thread.joinable()) {
        // On the manual clock the thread sleeps until the clock passes its
        // deadline; move it there so that it can see the stop request. One
        // move is not enough: a thread that read the stop flag just before it
        // was raised reads the moved clock next and sleeps toward the boundary
        // after it, so keep moving the clock until the thread has left.
        while (!g_vi.stopped.load()) {
            if (OSGetClockMode() == OSClockMode::Manual) OSAdvanceVirtualClock(kRetracePeriod);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        g_vi.thread.join();
    }
    if (g_vi.config.source == VIRetraceSource::VirtualClock) OSSetVirtualClockListener(nullptr);
    vi_WindowStop();
    InterruptGuard guard;
    g_vi.config = VIHostConfig{};
    g_vi.started = false;
    g_vi.mode = GXNtsc480IntDf;
    g_vi.pendingBuffer = g_vi.nextBuffer = g_vi.currentBuffer = nullptr;
    g_vi.pendingBlack = g_vi.black = g_vi.requestedBlack = true;
    g_vi.flushed = false;
    g_vi.pre = g_vi.post = nullptr;
    g_vi.presented = 0;
    g_retraceCount.store(0);
    std::lock_guard lock(g_presented.mutex);
    g_presented.frame = VIHostFrame{};
    g_presented.yuyv.clear();
    g_presented.converted = true;
    g_presented.pending = false;
    if (g_presented.pngFolder >= 0) close(g_presented.pngFolder);
    g_presented.pngFolder = -1;
}

void VIHostRetrace() { Retrace(); }

void VIConfigure(const GXRenderModeObj* mode) {
    if (mode == nullptr) return;
    InterruptGuard guard;
    g_vi.mode = *mode;
}

void VIFlush() {
    InterruptGuard guard;
    g_vi.pendingBuffer = g_vi.nextBuffer;
    g_vi.pendingBlack = g_vi.requestedBlack;
    g_vi.flushed = true;
}

void VISetBlack(BOOL black) {
    InterruptGuard guard;
    g_vi.requestedBlack = black != 0;
}

void VISetNextFrameBuffer(void* frameBuffer) {
    InterruptGuard guard;
    g_vi.nextBuffer = frameBuffer;
}

void* VIGetCurrentFrameBuffer() {
    InterruptGuard guard;
    return g_vi.currentBuffer;
}

void* VIGetNextFrameBuffer() {
    InterruptGuard guard;
    return g_vi.nextBuffer;
}

void VIWaitForRetrace() {
    VIRetraceSource source;
    {
        InterruptGuard guard;
        source = g_vi.config.source;
    }
    const uint32_t start = g_retraceCount.load();
    // Sleeping moves an auto-advancing clock (whose listener fires the
    // retrace) and waits on the others; 1 ms steps keep the real clock close.
    const OSTime step = OSMillisecondsToTicks(1);
    while (g_retraceCount.load() == start) {
        const OSTime now = OSGetTime();
        const OSTime toBoundary = NextBoundary(now) - now;
        OSSleepTicks(source == VIRetraceSource::ClockThread && toBoundary > step
                         ? step
                         : toBoundary);
    }
}

uint32_t VIGetRetraceCount() { return g_retraceCount.load(); }

VIRetraceCallback VISetPreRetraceCallback(VIRetraceCallback callback) {
    InterruptGuard guard;
    VIRetraceCallback old = g_vi.pre;
    g_vi.pre = callback;
    return old;
}

VIRetraceCallback VISetPostRetraceCallback(VIRetraceCallback callback) {
    InterruptGuard guard;
    VIRetraceCallback old = g_vi.post;
    g_vi.post = callback;
    return old;
}

uint32_t VIGetTvFormat() {
    InterruptGuard guard;
    return g_vi.config.tvFormat;
}

uint32_t VIGetDTVStatus() {
    InterruptGuard guard;
    return g_vi.config.dtvStatus;
}

uint32_t VIGetScanMode() {
    InterruptGuard guard;
    return g_vi.mode.viTVmode % 4 == VI_PROGRESSIVE ? VI_PROGRESSIVE : VI_INTERLACE;
}

VIHostFrame VIHostGetPresentedFrame() {
    std::lock_guard lock(g_presented.mutex);
    ConvertLocked(g_presented);
    return g_presented.frame;
}

uint64_t VIHostGetRetraceNanoseconds() { return g_retraceNanoseconds.load(); }

uint32_t VIHostGetPresentedCount() {
    InterruptGuard guard;
    return g_vi.presented;
}
