// The console's motion-remote calls (the sampled-pad layer "KPAD" and the
// low-level remote layer "WPAD"), as this program uses them, over a host model
// of up to four remotes fed by a source (platform/wpad/wpad_host.h).
// Every call may be made from any thread; the model's state is kept under the
// global interrupt lock, and every callback runs with that lock held.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Channels, results, device types
// ---------------------------------------------------------------------------

constexpr int32_t WPAD_MAX_CONTROLLERS = 4;

// Results of the WPAD calls and the reasons given to the connect callback.
constexpr int32_t WPAD_ERR_NONE = 0;
constexpr int32_t WPAD_ERR_NO_CONTROLLER = -1;  // no remote answers on the channel
constexpr int32_t WPAD_ERR_BUSY = -2;           // the remote is busy: ask again later
constexpr int32_t WPAD_ERR_INVALID = -4;        // the command makes no sense in this state

// Device types reported by WPADProbe, the extension callback and the sample's
// device-type byte.
constexpr int32_t WPAD_DEV_REMOTE = 0;          // a remote alone
constexpr int32_t WPAD_DEV_REMOTE_STICK = 1;    // a remote with a stick extension
constexpr int32_t WPAD_DEV_REMOTE_CLASSIC = 2;  // a remote with a classic-pad extension
constexpr int32_t WPAD_DEV_BALANCE_BOARD = 3;
constexpr int32_t WPAD_DEV_FUTURE = 251;        // an extension this library does not know
constexpr int32_t WPAD_DEV_NOT_SUPPORTED = 252; // an extension it cannot drive
constexpr int32_t WPAD_DEV_NOT_FOUND = 253;     // nothing seen on the channel
constexpr int32_t WPAD_DEV_UNKNOWN = 255;       // an extension still being identified

// WPADGetStatus: 0 before KPADInit, 1 while the library starts, 3 once ready.
constexpr int32_t WPAD_STATUS_DISABLED = 0;
constexpr int32_t WPAD_STATUS_STARTING = 1;
constexpr int32_t WPAD_STATUS_READY = 3;

// WPADControlSpeaker commands.
constexpr int32_t WPAD_SPEAKER_OFF = 0;
constexpr int32_t WPAD_SPEAKER_ON = 1;
constexpr int32_t WPAD_SPEAKER_PLAY = 4;

// WPADControlMotor.
constexpr int32_t WPAD_MOTOR_STOP = 0;
constexpr int32_t WPAD_MOTOR_RUMBLE = 1;

// ---------------------------------------------------------------------------
// Samples
// ---------------------------------------------------------------------------

// Bits of the held-buttons word of a sample.
constexpr uint32_t KPAD_BUTTON_LEFT = 0x0001;
constexpr uint32_t KPAD_BUTTON_RIGHT = 0x0002;
constexpr uint32_t KPAD_BUTTON_DOWN = 0x0004;
constexpr uint32_t KPAD_BUTTON_UP = 0x0008;
constexpr uint32_t KPAD_BUTTON_PLUS = 0x0010;
constexpr uint32_t KPAD_BUTTON_2 = 0x0100;
constexpr uint32_t KPAD_BUTTON_1 = 0x0200;
constexpr uint32_t KPAD_BUTTON_B = 0x0400;
constexpr uint32_t KPAD_BUTTON_A = 0x0800;
constexpr uint32_t KPAD_BUTTON_MINUS = 0x1000;
constexpr uint32_t KPAD_BUTTON_HOME = 0x8000;
constexpr uint32_t KPAD_BUTTON_MASK = 0x9F1F;

// The library keeps this many samples a channel; KPADRead never returns more.
constexpr int32_t KPAD_RING_SIZE = 16;

struct KPADVec2 {
    float x;
    float y;
};

struct KPADVec3 {
    float x;
    float y;
    float z;
};

// One sample of a remote. The pointer is valid when pointerValid is 1 or 2;
// error is not 0 for a sample the remote failed to deliver cleanly.
struct KPADStatus {
    uint32_t heldButtons;
    uint32_t pressedButtons;   // held now, not in the channel's previous sample
    uint32_t releasedButtons;  // held in the previous sample, not now
    KPADVec3 accel;            // acceleration in g
    KPADVec2 pointer;          // pointer position, -1..1 on each axis
    KPADVec2 horizon;          // direction of the horizon seen by the pointer camera
    float distance;            // pointer distance in metres
    uint8_t pointerValid;      // 0 no pointer, 1 or 2 valid
    uint8_t deviceType;        // WPAD_DEV_*
    int8_t error;              // 0 for a clean sample
    uint8_t reserved;
    // The extension controller (zero without one): its held buttons (the
    // classic pad's up 0x0001, left 0x0002, down 0x4000, right 0x8000...)
    // and its left stick as the extension reports it.
    uint32_t exHeldButtons;
    KPADVec2 exStick;
};

// What WPADGetInfoAsync reports of a remote.
struct WPADInfo {
    uint8_t batteryLevel;  // 0 (empty) to 4 (full)
    uint8_t lowBattery;    // 1 when the batteries are low
    uint8_t speakerOn;
    uint8_t motorOn;
    uint8_t pointerOn;
    uint8_t attached;      // an extension is plugged in
    uint8_t reserved[2];
};

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

using WPADAllocFunc = void* (*)(uint32_t size);
using WPADFreeFunc = uint8_t (*)(void* ptr);
// reason: WPAD_ERR_NONE on a connection, negative on a disconnection.
using WPADConnectCallback = void (*)(int32_t channel, int32_t reason);
// type: the channel's new device type.
using WPADExtensionCallback = void (*)(int32_t channel, int32_t type);
// result: WPAD_ERR_NONE when the information record was filled.
using WPADInfoCallback = void (*)(int32_t channel, int32_t result);

// The allocator the library uses for its own needs (kept for its lifetime).
void WPADRegisterAllocator(WPADAllocFunc alloc, WPADFreeFunc free);
// Starts the library; remotes connect only after it. Calling it again keeps
// the connected remotes and forgets the unread samples and their readers.
void KPADInit();
int32_t WPADGetStatus();
// A connection on the channel calls the callback with WPAD_ERR_NONE, a
// disconnection with a negative reason. Registering a callback while a remote
// is connected announces that remote at the next frame of the model.
void KPADSetConnectCallback(int32_t channel, WPADConnectCallback callback);
// WPAD_ERR_NONE and the device type when a remote answers; otherwise
// WPAD_ERR_NO_CONTROLLER and WPAD_DEV_NOT_FOUND. type may be null.
int32_t WPADProbe(int32_t channel, int32_t* type);
// Drops the remote: the connect callback hears of it at the next frame, and
// the remote stays away until it is taken away and comes back.
void WPADDisconnect(int32_t channel);
void WPADSetExtensionCallback(int32_t channel, WPADExtensionCallback callback);

// Copies the samples that arrived since the previous read, newest first, at
// most maxCount; returns how many. The host keeps more than the console's
// ring for a reader that fell behind (WPAD_HOST_BACKLOG_SAMPLES): when more
// than maxCount are unread, the oldest maxCount are read and the rest wait
// for the next read. Once a channel has been read, each frame of the model
// without its remote gives a status too, without a sample (error
// WPAD_ERR_NO_CONTROLLER), and the statuses of a remote that went stay to be
// read: a reader that counts frames in statuses keeps the remotes' clock
// through a remote's absence, however late it reads.
int32_t KPADRead(int32_t channel, KPADStatus* samples, int32_t maxCount);
// The acceleration filter's play radius and sensitivity (kept; the model
// delivers the source's accelerations as they are).
void KPADSetAccParam(int32_t channel, float playRadius, float sensitivity);
void KPADEnableDPD(int32_t channel);
void KPADDisableDPD(int32_t channel);
void KPADEnableAimingMode(int32_t channel);
void KPADDisableAimingMode(int32_t channel);

void WPADControlMotor(int32_t channel, int32_t command);

bool WPADIsSpeakerEnabled(int32_t channel);
// WPAD_ERR_NONE, WPAD_ERR_BUSY (ask again), WPAD_ERR_NO_CONTROLLER, or
// WPAD_ERR_INVALID for playing on a speaker that is off or an unknown command.
int32_t WPADControlSpeaker(int32_t channel, int32_t command);
uint8_t WPADGetSpeakerVolume();
void WPADSetSpeakerVolume(uint8_t volume);
// Whether the remote's speaker takes stream data now: connected, on and
// playing.
bool WPADCanSendStreamData(int32_t channel);
// Sends encoded speaker data (at most 20 bytes, 40 samples): WPAD_ERR_NONE,
// WPAD_ERR_NO_CONTROLLER, or WPAD_ERR_INVALID when the speaker does not play
// or the length is wrong.
int32_t WPADSendStreamData(int32_t channel, const void* data, uint32_t length);

// Asks for the remote's information: WPAD_ERR_NONE when accepted (the record
// is filled and the callback called at the next frame of the model),
// WPAD_ERR_BUSY while a request is pending or the remote refuses,
// WPAD_ERR_NO_CONTROLLER without a remote. The record must live until then.
int32_t WPADGetInfoAsync(int32_t channel, WPADInfo* info, WPADInfoCallback callback);
