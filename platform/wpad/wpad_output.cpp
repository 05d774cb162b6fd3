// What the program sends to a remote: rumble, the speaker's control, and the
// asynchronous information request (battery). Busy answers and refusals come
// from the source, so tests can script a remote that keeps the caller waiting.
#include "platform/wpad/wpad_local.h"

// Keeps what the program asks of each remote as flags and counts in the channel state, where the
// host queries read them back. Motor and speaker commands act at once, while WPADGetInfoAsync only
// stores the request. WPADHostStepFrame answers it through wpad_AnswerInfo before reading the
// source, so the record gets the previous frame's battery values. A remote lost in between still
// gets its callback, with WPAD_ERR_NO_CONTROLLER.
void wpad_AnswerInfo(int32_t channel, WPADChannelState* c) {
    c->infoPending = false;
    WPADInfo* info = c->infoRecord;
    const WPADInfoCallback callback = c->infoCallback;
    // The request is cleared before the callback runs, so the callback can place a new one without
    // getting WPAD_ERR_BUSY from this one.
    c->infoRecord = nullptr;
    c->infoCallback = nullptr;
    int32_t result = WPAD_ERR_NO_CONTROLLER;
    // Without a remote the caller's record stays untouched; only the result tells.
    if (c->connected) {
        info->batteryLevel = c->remote.batteryLevel;
        info->lowBattery = c->remote.batteryLow ? 1 : 0;
        info->speakerOn = c->speakerOn ? 1 : 0;
        info->motorOn = c->motorOn ? 1 : 0;
        info->pointerOn = c->pointerOn ? 1 : 0;
        info->attached =
            (c->deviceType == WPAD_DEV_REMOTE_STICK || c->deviceType == WPAD_DEV_REMOTE_CLASSIC) ? 1
                                                                                                 : 0;
        result = WPAD_ERR_NONE;
    }
    if (callback) callback(channel, result);
}

void wpad_StopOutputs(WPADChannelState* c) {
    c->motorOn = false;
    c->speakerOn = false;
    c->speakerPlaying = false;
}

void WPADControlMotor(int32_t channel, int32_t command) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) return;
    const bool on = command == WPAD_MOTOR_RUMBLE;
    // Only a change from off to on counts: two rumble commands in a row are one start.
    if (on && !c->motorOn) ++c->motorStarts;
    c->motorOn = on;
}

bool WPADIsSpeakerEnabled(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->connected && c->speakerOn;
}

int32_t WPADControlSpeaker(int32_t channel, int32_t command) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) return WPAD_ERR_NO_CONTROLLER;
    // Each refused call uses up one busy answer, whatever its command: with speakerBusy at 2, two
    // calls fail and the third acts.
    if (c->speakerBusy > 0) {
        --c->speakerBusy;
        return WPAD_ERR_BUSY;
    }
    switch (command) {
        case WPAD_SPEAKER_OFF:
            c->speakerOn = false;
            c->speakerPlaying = false;
            return WPAD_ERR_NONE;
        case WPAD_SPEAKER_ON:
            c->speakerOn = true;
            return WPAD_ERR_NONE;
        case WPAD_SPEAKER_PLAY:
            if (!c->speakerOn) return WPAD_ERR_INVALID;
            c->speakerPlaying = true;
            return WPAD_ERR_NONE;
        default:
            return WPAD_ERR_INVALID;
    }
}

uint8_t WPADGetSpeakerVolume() {
    WPADLock lock;
    return wpad_Model().speakerVolume;
}

void WPADSetSpeakerVolume(uint8_t volume) {
    WPADLock lock;
    wpad_Model().speakerVolume = volume;
}

int32_t WPADGetInfoAsync(int32_t channel, WPADInfo* info, WPADInfoCallback callback) {
    WPADLock lock;
    WPADChannelState* c = wpad_Channel(channel);
    if (c == nullptr || !c->connected) return WPAD_ERR_NO_CONTROLLER;
    if (info == nullptr) return WPAD_ERR_INVALID;
    if (c->infoPending) return WPAD_ERR_BUSY;
    // Checked after the pending test, so a call made during a pending request uses up no refusal.
    if (c->infoRefusals > 0) {
        --c->infoRefusals;
        return WPAD_ERR_BUSY;
    }
    c->infoPending = true;
    // The pointer is kept, so the record must stay valid until the request is answered.
    c->infoRecord = info;
    c->infoCallback = callback;
    return WPAD_ERR_NONE;
}

bool WPADHostIsMotorOn(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->motorOn;
}

uint32_t WPADHostGetMotorStarts(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    // The count outlives a disconnection, as wpad_StopOutputs leaves it alone.
    return c ? c->motorStarts : 0;
}

bool WPADHostIsSpeakerPlaying(int32_t channel) {
    WPADLock lock;
    const WPADChannelState* c = wpad_Channel(channel);
    return c != nullptr && c->speakerPlaying;
}
