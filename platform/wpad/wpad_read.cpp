// Reading samples and the pointer settings of the remote model. Callers are
// the gamepad code on the main thread; the model's frame fills the rings.
#include "platform/wpad/wpad_local.h"

int32_t KPADRead(int32_t channel, KPADStatus* samples, int32_t maxCount) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || samples == nullptr || maxCount <= 0) return 0;
    // A remote that went leaves its last statuses to be read, then each frame
    // without it is one (PushAbsence).
    c->hasReader = true;
    uint32_t count = c->unread;
    if (count > static_cast<uint32_t>(maxCount)) count = static_cast<uint32_t>(maxCount);
    // A backlog longer than the read is read from its oldest end: the rest,
    // newer, waits for the next read, so that every sample reaches the game
    // in order (the console would have dropped the oldest).
    const uint32_t left = c->unread - count;
    constexpr uint32_t kSize = WPAD_HOST_BACKLOG_SAMPLES;
    for (uint32_t i = 0; i < count; ++i) samples[i] = c->ring[(c->head + 2 * kSize - 1 - left - i) % kSize];
    c->unread = left;
    return static_cast<int32_t>(count);
}

void KPADSetAccParam(int32_t channel, float playRadius, float sensitivity) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) {
        c->playRadius = playRadius;
        c->sensitivity = sensitivity;
    }
}

void KPADEnableDPD(int32_t channel) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) c->pointerOn = true;
}

void KPADDisableDPD(int32_t channel) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) c->pointerOn = false;
}

void KPADEnableAimingMode(int32_t channel) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) c->aiming = true;
}

void KPADDisableAimingMode(int32_t channel) {
    WPADLock lock;
    if (WPADChannelState* c = wpad_Channel(channel)) c->aiming = false;
}

bool WPADHostIsPointerEnabled(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->pointerOn;
}

bool WPADHostIsAimingMode(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->aiming;
}

void WPADHostGetAccParam(int32_t channel, float* playRadius, float* sensitivity) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    if (playRadius) *playRadius = c ? c->playRadius : 0.0f;
    if (sensitivity) *sensitivity = c ? c->sensitivity : 0.0f;
}
