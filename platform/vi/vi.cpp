// The video interface: configuration, the frame buffer shown at each
// retrace, the retrace source and the presented frames. Module state is
// guarded by the global interrupt lock, as the console's interrupt handler
// was; the retrace counter is atomic so that pollers read it without the lock.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/vi/vi.h"
#include "platform/vi/vi_local.h"

namespace {

// One retrace every 60th of a second of the time base.
constexpr OSTime kRetracePeriod = OS_TIMER_CLOCK / 60;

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
    VIHostFrame frame;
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

// Converts the shown buffer into the host frame and writes it out when due.
void PresentLocked() {
    VIHostFrame& frame = g_vi.frame;
    frame.width = g_vi.mode.fbWidth;
    frame.height = g_vi.mode.xfbHeight;
    frame.black = g_vi.black || g_vi.currentBuffer == nullptr;
    frame.sequence = ++g_vi.presented;
    frame.rgb.assign(static_cast<size_t>(frame.width) * frame.height * 3, 0);
    if (!frame.black) {
        const auto* yuyv = static_cast<const uint8_t*>(g_vi.currentBuffer);
        const size_t pairs = static_cast<size_t>(frame.width) * frame.height / 2;
        for (size_t i = 0; i < pairs; ++i) VIHostYuyvToRgb(yuyv + i * 4, &frame.rgb[i * 6]);
    }
    const VIHostConfig& config = g_vi.config;
    if (!config.pngFolder.empty() && config.pngEveryNth != 0 &&
        (frame.sequence - 1) % config.pngEveryNth == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06u.png", frame.sequence);
        (void)VIHostWritePng(config.pngFolder + name, frame.width, frame.height,
                             frame.rgb.data());
    }
    if (config.window) vi_WindowPresent(frame);
}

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

void ClockListener(OSTime now) {
    InterruptGuard guard;
    if (!g_vi.started || g_vi.config.source != VIRetraceSource::VirtualClock) return;
    while (now >= g_vi.nextDue) {
        g_vi.nextDue += kRetracePeriod;
        RetraceLocked();
    }
}

OSTime NextBoundary(OSTime now) { return (now / kRetracePeriod + 1) * kRetracePeriod; }

void RetraceThread() {
    while (!g_vi.stop.load()) {
        const OSTime now = OSGetTime();
        OSSleepTicks(NextBoundary(now) - now);
        if (g_vi.stop.load()) break;
        InterruptGuard guard;
        RetraceLocked();
    }
    g_vi.stopped.store(true);
}

}  // namespace

uint32_t VIHostFrame::Pixel(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height || rgb.empty()) return 0;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void VIHostSetConfig(const VIHostConfig& config) {
    InterruptGuard guard;
    g_vi.config = config;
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
    g_vi.frame = VIHostFrame{};
    g_retraceCount.store(0);
}

void VIHostRetrace() {
    InterruptGuard guard;
    RetraceLocked();
}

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
    InterruptGuard guard;
    return g_vi.frame;
}

uint32_t VIHostGetPresentedCount() {
    InterruptGuard guard;
    return g_vi.presented;
}
