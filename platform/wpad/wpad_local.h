// Shared only by platform/wpad's own files: the model's state. Every field is
// read and written with the global interrupt lock held (wpad_Lock).
#pragma once

#include "platform/wpad/wpad_host.h"

struct WPADChannelState {
    WPADHostRemote remote;      // the source's last frame for this channel
    bool connected;
    bool refused;               // dropped by WPADDisconnect: away until the source drops it
    bool announce;              // a connect callback is due for a remote already connected
    bool dropReported;          // the disconnection after WPADDisconnect is due
    int32_t deviceType;
    WPADConnectCallback connectCallback;
    WPADExtensionCallback extensionCallback;

    KPADStatus ring[WPAD_HOST_BACKLOG_SAMPLES];
    uint32_t head;    // where the next sample goes
    uint32_t unread;  // samples not read yet, at most WPAD_HOST_BACKLOG_SAMPLES
    // A reader takes this channel's statuses: the host thread waits for it
    // while a remote is connected, and a frame without one is a status of
    // its own for it (wpad_read.cpp).
    bool hasReader;
    uint32_t lastButtons;

    float playRadius;
    float sensitivity;
    bool pointerOn;
    bool aiming;
    bool motorOn;
    uint32_t motorStarts;
    bool speakerOn;
    bool speakerPlaying;
    uint32_t speakerBusy;
    uint32_t infoRefusals;
    bool infoPending;
    WPADInfo* infoRecord;
    WPADInfoCallback infoCallback;
};

struct WPADModelState {
    WPADChannelState channels[WPAD_MAX_CONTROLLERS];
    int32_t status;
    uint32_t startPolls;
    uint32_t pollsLeft;
    WPADAllocFunc alloc;
    WPADFreeFunc free;
    WPADHostSource* source;
    bool sourceEnded;
    uint32_t frame;
    uint8_t speakerVolume;
};

// Holds the global interrupt lock for a scope.
class WPADLock {
  public:
    WPADLock() : level_(OSDisableInterrupts()) {}
    ~WPADLock() { OSRestoreInterrupts(level_); }
    WPADLock(const WPADLock&) = delete;
    WPADLock& operator=(const WPADLock&) = delete;

  private:
    BOOL level_;
};

// wpad_model.cpp
WPADModelState& wpad_Model();
// The channel's state, or null for a channel outside 0-3.
WPADChannelState* wpad_Channel(int32_t channel);
// Puts a channel back to "nothing connected", keeping its callbacks.
void wpad_ClearChannel(WPADChannelState* c);

// wpad_script.cpp
// Ends a remote's one-frame values after its frame, as every source plays
// them: the newest sample stays, the error byte and the speaker and
// information counts go.
void wpad_EndFrameValues(WPADHostRemote* remote);
// The game begins: a source whose next mark lies ahead passes over the
// frames before it (reading them, *frame being its next frame's number).
void wpad_GoToGameStart(WPADHostSource* source, const uint32_t* frame, WPADHostGameMarks* marks);

// wpad_recording.cpp
// The recording's first line.
extern const char* const wpad_RecordingHeader;
// Appends one frame's lines (a bare frame line when no remote is present).
// FrameTooLarge or NotFinite, with a report line, append nothing.
WPADRecordingResult wpad_FormatFrame(std::string* out, uint32_t frame,
                                     const WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]);
// Appends the line that marks the frame as the game's first.
void wpad_FormatGameStart(std::string* out, uint32_t frame);

// wpad_output.cpp
// Answers the channel's pending information request (lock held).
void wpad_AnswerInfo(int32_t channel, WPADChannelState* c);
// Stops what a remote does when it goes away: motor, speaker.
void wpad_StopOutputs(WPADChannelState* c);
