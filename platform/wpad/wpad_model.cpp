// The remote model's state and its frame: start, connection and extension
// events, probing, and the host thread that steps the model in the program.
// Callbacks run with the global interrupt lock held, as on the console where
// the library called them from its interrupt.
#include <atomic>
#include <cassert>
#include <cstring>

#include "platform/wpad/wpad_local.h"

namespace {

WPADModelState g_model = [] {
    WPADModelState m{};
    m.speakerVolume = 0x40;
    return m;
}();

OSThread g_thread;
std::atomic<bool> g_threadRunning{false};
std::atomic<bool> g_threadStop{false};
OSTime g_threadPeriod = 0;
std::atomic<uint32_t> g_heldBack{0};
std::atomic<OSTime> g_longestLate{0};

// The backlog's next status, cleared; the oldest unread one gives way to it
// when the backlog is full.
KPADStatus& NextStatus(WPADChannelState* c) {
    KPADStatus& s = c->ring[c->head];
    std::memset(&s, 0, sizeof s);
    c->head = (c->head + 1) % WPAD_HOST_BACKLOG_SAMPLES;
    if (c->unread < WPAD_HOST_BACKLOG_SAMPLES) ++c->unread;
    return s;
}

void PushSamples(WPADChannelState* c, const WPADHostRemote& r) {
    const uint32_t count =
        r.sampleCount < WPAD_HOST_FRAME_SAMPLES_MAX ? r.sampleCount : WPAD_HOST_FRAME_SAMPLES_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        KPADStatus& s = NextStatus(c);
        const uint32_t held = r.buttons & KPAD_BUTTON_MASK;
        s.heldButtons = held;
        s.pressedButtons = held & ~c->lastButtons;
        s.releasedButtons = c->lastButtons & ~held;
        c->lastButtons = held;
        s.accel = r.accel[i];
        s.pointer = r.pointer;
        s.horizon = r.horizon;
        s.distance = r.distance;
        s.pointerValid = c->pointerOn ? r.pointerValid : 0;
        s.deviceType = static_cast<uint8_t>(r.deviceType);
        s.error = r.error;
        s.exHeldButtons = r.extButtons;
        s.exStick = r.stick;
    }
}

// A frame of the model without the channel's remote (gone, or dropped by
// the game), for a reader of the channel: the frames of the remotes' clock
// reach it in order whether a remote was there or not, so that what counts
// its frames in statuses keeps the clock through a remote's absence however
// late it reads. The status has no sample: its error byte says so.
void PushAbsence(WPADChannelState* c) {
    KPADStatus& s = NextStatus(c);
    s.deviceType = static_cast<uint8_t>(c->deviceType);
    s.error = static_cast<int8_t>(WPAD_ERR_NO_CONTROLLER);
}

// The statuses a reader has not taken yet stay through a going and a coming
// (they are the remotes' frames before them); a channel without a reader
// keeps nothing of a remote before.
void Connected(int32_t channel, WPADChannelState* c, const WPADHostRemote& r) {
    c->connected = true;
    c->announce = false;
    c->deviceType = r.deviceType;
    if (!c->hasReader) c->unread = 0;
    c->lastButtons = 0;
    c->speakerOn = false;
    c->speakerPlaying = false;
    PushSamples(c, r);
    if (c->connectCallback) c->connectCallback(channel, WPAD_ERR_NONE);
}

void Disconnected(int32_t channel, WPADChannelState* c) {
    c->connected = false;
    c->announce = false;
    wpad_StopOutputs(c);
    if (c->infoPending) wpad_AnswerInfo(channel, c);
    if (c->connectCallback) c->connectCallback(channel, WPAD_ERR_NO_CONTROLLER);
}

// True while a remote that is being read holds so many unread samples that
// one more frame could push the oldest out of the backlog.
bool ReaderBehind() {
    WPADLock lock;
    for (const WPADChannelState& c : wpad_Model().channels) {
        if (c.connected && c.hasReader && c.unread + WPAD_HOST_FRAME_SAMPLES_MAX > WPAD_HOST_BACKLOG_SAMPLES) {
            return true;
        }
    }
    return false;
}

// Frames fall on a fixed schedule from the start: a thread that wakes late
// runs every frame of the time it missed, so the remotes' samples of that
// time are all there for the next read, as the console buffers them. A host
// is no console: its main thread can stall for longer than a ring holds (a
// loaded machine, a slow picture), so the samples wait in a backlog (see
// WPAD_HOST_BACKLOG_SAMPLES) and the frames stay on the clock. Only a reader
// that has fallen the whole backlog behind holds the thread back; once the
// reader has taken samples it runs the frames it held back, catching up with
// the schedule: every sample is read, in order, however late the frames that
// read them come.
void* ThreadMain(void*) {
    OSTime due = OSGetTime() + g_threadPeriod;
    while (!g_threadStop.load()) {
        const OSTime now = OSGetTime();
        if (now < due) {
            OSSleepTicks(due - now);
            continue;
        }
        if (ReaderBehind()) {
            g_heldBack.fetch_add(1, std::memory_order_relaxed);
            OSSleepTicks(g_threadPeriod / 4);
            continue;
        }
        if (now - due > g_longestLate.load(std::memory_order_relaxed)) g_longestLate.store(now - due);
        WPADHostStepFrame();
        due += g_threadPeriod;
    }
    return nullptr;
}

}  // namespace

WPADModelState& wpad_Model() {
    assert(OSInterruptsDisabledByMe() && "the remote model is read under the interrupt lock");
    return g_model;
}

WPADChannelState* wpad_Channel(int32_t channel) {
    if (channel < 0 || channel >= WPAD_MAX_CONTROLLERS) return nullptr;
    return &wpad_Model().channels[channel];
}

void wpad_ClearChannel(WPADChannelState* c) {
    const WPADConnectCallback connect = c->connectCallback;
    const WPADExtensionCallback extension = c->extensionCallback;
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->remote = WPADHostRemote{};
    c->connectCallback = connect;
    c->extensionCallback = extension;
    c->deviceType = WPAD_DEV_NOT_FOUND;
    c->pointerOn = true;
    c->sensitivity = 1.0f;
}

// ---------------------------------------------------------------------------
// Console calls
// ---------------------------------------------------------------------------

void WPADRegisterAllocator(WPADAllocFunc alloc, WPADFreeFunc free) {
    WPADLock lock;
    wpad_Model().alloc = alloc;
    wpad_Model().free = free;
}

void KPADInit() {
    WPADLock lock;
    WPADModelState& m = wpad_Model();
    const bool restart = m.status != WPAD_STATUS_DISABLED;
    for (WPADChannelState& c : m.channels) {
        if (restart) {
            // The readers start again too (the device manager's pads are new).
            c.unread = 0;
            c.hasReader = false;
        } else {
            wpad_ClearChannel(&c);
        }
    }
    if (!restart) m.frame = 0;
    m.pollsLeft = m.startPolls;
    m.status = m.pollsLeft == 0 ? WPAD_STATUS_READY : WPAD_STATUS_STARTING;
}

int32_t WPADGetStatus() {
    WPADLock lock;
    WPADModelState& m = wpad_Model();
    if (m.status == WPAD_STATUS_STARTING) {
        if (m.pollsLeft > 0) --m.pollsLeft;
        if (m.pollsLeft == 0) m.status = WPAD_STATUS_READY;
        return WPAD_STATUS_STARTING;
    }
    return m.status;
}

void KPADSetConnectCallback(int32_t channel, WPADConnectCallback callback) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr) return;
    c->connectCallback = callback;
    c->announce = callback != nullptr && c->connected;
}

int32_t WPADProbe(int32_t channel, int32_t* type) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) {
        if (type) *type = WPAD_DEV_NOT_FOUND;
        return WPAD_ERR_NO_CONTROLLER;
    }
    if (type) *type = c->deviceType;
    return WPAD_ERR_NONE;
}

void WPADDisconnect(int32_t channel) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) return;
    c->connected = false;
    c->refused = true;
    c->announce = false;
    c->dropReported = true;
    c->unread = 0;
    wpad_StopOutputs(c);
}

void WPADSetExtensionCallback(int32_t channel, WPADExtensionCallback callback) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) c->extensionCallback = callback;
}

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

bool WPADHostStepFrame() {
    WPADLock lock;
    WPADModelState& m = wpad_Model();
    if (m.status != WPAD_STATUS_READY) return false;

    // Requests and drops made since the previous frame are answered first.
    for (int32_t i = 0; i < WPAD_MAX_CONTROLLERS; ++i) {
        WPADChannelState* c = &m.channels[i];
        if (c->infoPending) wpad_AnswerInfo(i, c);
        if (c->dropReported) {
            c->dropReported = false;
            if (c->connectCallback) c->connectCallback(i, WPAD_ERR_NO_CONTROLLER);
        }
        if (c->announce && c->connected) {
            c->announce = false;
            if (c->connectCallback) c->connectCallback(i, WPAD_ERR_NONE);
        }
    }

    WPADHostRemote next[WPAD_MAX_CONTROLLERS];
    bool read = false;
    if (m.source != nullptr && !m.sourceEnded && !m.source->WaitsForGame()) {
        for (int32_t i = 0; i < WPAD_MAX_CONTROLLERS; ++i) next[i] = m.channels[i].remote;
        read = m.source->NextFrame(next);
        if (!read) m.sourceEnded = true;
    }
    if (read) {
        for (int32_t i = 0; i < WPAD_MAX_CONTROLLERS; ++i) {
            WPADChannelState* c = &m.channels[i];
            const WPADHostRemote& r = next[i];
            c->remote = r;
            c->speakerBusy += r.speakerBusy;
            c->infoRefusals += r.infoRefusals;
            if (!r.present) c->refused = false;
            const bool now = r.present && !c->refused;
            if (now && !c->connected) {
                Connected(i, c, r);
            } else if (!now && c->connected) {
                Disconnected(i, c);
            } else if (now) {
                if (r.deviceType != c->deviceType) {
                    c->deviceType = r.deviceType;
                    if (c->extensionCallback) c->extensionCallback(i, r.deviceType);
                }
                // A callback above may have dropped the remote.
                if (c->connected) PushSamples(c, r);
            }
            if (!c->connected && c->hasReader) PushAbsence(c);
        }
    } else if (m.sourceEnded) {
        // A source that has ended leaves its remotes lying as they were, and
        // a remote sends its state again and again: each frame still holds
        // its last sample, so that a reader counting frames in samples keeps
        // time, and a frame without one only ever means a late host.
        for (WPADChannelState& c : m.channels) {
            if (c.connected) {
                WPADHostRemote still = c.remote;
                wpad_EndFrameValues(&still);
                PushSamples(&c, still);
            } else if (c.hasReader) {
                PushAbsence(&c);
            }
        }
    }
    ++m.frame;
    return read;
}

// ---------------------------------------------------------------------------
// Host controls
// ---------------------------------------------------------------------------

void WPADHostReset() {
    WPADHostStopThread();
    WPADLock lock;
    WPADModelState& m = wpad_Model();
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    for (WPADChannelState& c : m.channels) wpad_ClearChannel(&c);
    m.speakerVolume = 0x40;
}

void WPADHostSetSource(WPADHostSource* source) {
    WPADLock lock;
    wpad_Model().source = source;
    wpad_Model().sourceEnded = false;
}

void WPADHostGameStarts() {
    WPADLock lock;
    if (WPADHostSource* source = wpad_Model().source) source->GameStarts();
}

void WPADHostSetStartPolls(uint32_t polls) {
    WPADLock lock;
    wpad_Model().startPolls = polls;
}

WPADHostThreadLag WPADHostGetThreadLag() { return {g_heldBack.load(), g_longestLate.load()}; }

bool WPADHostStartThread(OSTime period, bool firstFrameNow) {
    if (period <= 0 || g_threadRunning.exchange(true)) return false;
    g_heldBack = 0;
    g_longestLate = 0;
    g_threadStop = false;
    g_threadPeriod = period;
    if (firstFrameNow) (void)WPADHostStepFrame();
    if (!OSCreateThread(&g_thread, &ThreadMain, nullptr, nullptr, 16 * 1024, 12, 0)) {
        g_threadRunning = false;
        return false;
    }
    OSResumeThread(&g_thread);
    return true;
}

void WPADHostStopThread() {
    if (!g_threadRunning.load()) return;
    g_threadStop = true;
    OSJoinThread(&g_thread, nullptr);
    g_threadRunning = false;
}

uint32_t WPADHostGetFrame() {
    WPADLock lock;
    return wpad_Model().frame;
}

bool WPADHostIsConnected(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->connected;
}

void WPADHostGetAllocator(WPADAllocFunc* alloc, WPADFreeFunc* free) {
    WPADLock lock;
    if (alloc) *alloc = wpad_Model().alloc;
    if (free) *free = wpad_Model().free;
}
