// The host side of the remote model: where the remotes' frames come from (a
// script built in code, or a recorded input file), how the model advances one
// frame, and what tests may ask of it. The recording's text format is
// described in README.md ("Recorded remote input").
// A frame of the model runs under the global interrupt lock, on the thread
// that calls WPADHostStepFrame or on the model's own host thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/wpad/wpad.h"

// Samples one remote may deliver in one frame of the model.
constexpr uint32_t WPAD_HOST_FRAME_SAMPLES_MAX = 8;
// Samples the host keeps unread for a reader that fell behind. The console
// keeps a ring of KPAD_RING_SIZE and drops the oldest, as its game never
// stalls for long; a PC's main loop can stall for seconds on a loaded
// machine, and the remotes must not stop for it (the routine keeps their
// frames' time against the music's), nor lose a sample: a read then takes
// the backlog oldest first, as much as it asks, and the next read goes on
// from there. About 17 s of frames of one sample.
constexpr uint32_t WPAD_HOST_BACKLOG_SAMPLES = 1024;

// One remote in one frame, as the source gives it.
struct WPADHostRemote {
    bool present = false;  // the remote is switched on and paired
    int32_t deviceType = WPAD_DEV_REMOTE;
    uint32_t buttons = 0;  // KPAD_BUTTON_* held
    uint32_t sampleCount = 1;
    KPADVec3 accel[WPAD_HOST_FRAME_SAMPLES_MAX] = {};  // oldest first
    KPADVec2 pointer = {};
    uint8_t pointerValid = 0;
    float distance = 0.0f;
    KPADVec2 horizon = {};
    uint8_t batteryLevel = 4;
    bool batteryLow = false;
    int8_t error = 0;          // error byte of this frame's samples
    uint32_t extButtons = 0;   // the extension controller's held buttons (16 bits)
    KPADVec2 stick = {};       // the extension's left stick
    uint32_t speakerBusy = 0;  // this many further speaker commands answer busy
    uint32_t infoRefusals = 0; // this many further information requests are refused
};

// A source of frames. NextFrame fills the four channels of the next frame and
// returns false once the source has no more frames (the remotes then keep
// their last state and deliver no more samples).
//
// The warning screen reads the remotes at its own pace (the host's clock in
// real time, its flips in a +frames run), so the frames it reads of a
// recording made in one mode are not those it reads in the other. A
// recording marks the frame its game began with, and a replay lines the
// game's frames up with it: the warning screen reads no frame past the mark
// (WaitsForGame), and when the game begins (GameStarts) the frames before
// the mark that it did not read are passed over.
class WPADHostSource {
  public:
    virtual ~WPADHostSource() = default;
    virtual bool NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) = 0;
    // True while the next frame is marked as the game's first and the game
    // has not begun: the model reads nothing meanwhile.
    virtual bool WaitsForGame() const { return false; }
    // The game's frames begin: a source with a mark ahead goes to it.
    virtual void GameStarts() {}
};

// The frames a source marks as the first of the game's, in order, and which
// of them the game has reached.
struct WPADHostGameMarks {
    std::vector<uint32_t> frames;
    size_t next = 0;
    bool Waits(uint32_t frame) const { return next < frames.size() && frames[next] == frame; }
    // The mark the game reaches when it begins at this frame, if any is
    // ahead (the frames up to it are to be passed over); false without one.
    bool Ahead(uint32_t frame, uint32_t* mark) const {
        if (next >= frames.size() || frames[next] < frame) return false;
        *mark = frames[next];
        return true;
    }
};

// A script of events on frame numbers (0 = the model's first frame). State
// set by an event stays until another event changes it, except the marked
// one-frame events. Several events on one frame apply in the order given.
class WPADHostScript final : public WPADHostSource {
  public:
    WPADHostScript& Connect(uint32_t frame, int32_t channel, int32_t type = WPAD_DEV_REMOTE);
    WPADHostScript& Disconnect(uint32_t frame, int32_t channel);
    WPADHostScript& DeviceType(uint32_t frame, int32_t channel, int32_t type);
    WPADHostScript& Buttons(uint32_t frame, int32_t channel, uint32_t held);
    // One sample a frame from this frame on.
    WPADHostScript& Accel(uint32_t frame, int32_t channel, KPADVec3 accel);
    // One frame only: several samples, oldest first (the last one then stays).
    WPADHostScript& Samples(uint32_t frame, int32_t channel, const std::vector<KPADVec3>& accels);
    WPADHostScript& Pointer(uint32_t frame, int32_t channel, KPADVec2 pos, uint8_t valid,
                            float distance);
    WPADHostScript& Horizon(uint32_t frame, int32_t channel, KPADVec2 horizon);
    WPADHostScript& Battery(uint32_t frame, int32_t channel, uint8_t level, bool low);
    // One frame only: the frame's samples carry this error byte.
    WPADHostScript& SampleError(uint32_t frame, int32_t channel, int8_t error);
    WPADHostScript& SpeakerBusy(uint32_t frame, int32_t channel, uint32_t commands);
    WPADHostScript& RefuseInfo(uint32_t frame, int32_t channel, uint32_t requests);
    // The whole state of a remote from this frame on (used by the recording).
    WPADHostScript& Remote(uint32_t frame, int32_t channel, const WPADHostRemote& remote);
    // The script lasts at least this many frames (it always lasts until its
    // last event's frame).
    WPADHostScript& Length(uint32_t frames);
    // The game's frames begin with this frame (see WPADHostSource); marks
    // are given in increasing order.
    WPADHostScript& GameStart(uint32_t frame);

    uint32_t FrameCount() const;
    // Starts again from frame 0.
    void Rewind();
    bool NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) override;
    bool WaitsForGame() const override { return marks_.Waits(frame_); }
    void GameStarts() override;

  private:
    enum class Kind : uint8_t {
        Connect, Disconnect, Type, Buttons, Accel, Samples, Pointer, Horizon, Battery,
        Error, SpeakerBusy, RefuseInfo, Remote
    };
    struct Event {
        uint32_t frame;
        int32_t channel;
        Kind kind;
        WPADHostRemote value;
    };
    WPADHostScript& Add(uint32_t frame, int32_t channel, Kind kind, const WPADHostRemote& value);

    std::vector<Event> events_;
    uint32_t length_ = 0;
    bool sorted_ = true;
    size_t next_ = 0;
    uint32_t frame_ = 0;
    WPADHostRemote state_[WPAD_MAX_CONTROLLERS];
    WPADHostGameMarks marks_;
};

// ---------------------------------------------------------------------------
// Recorded input files
// ---------------------------------------------------------------------------

// The highest frame number a recording holds: one day of frames at 60 a
// second. Bounds the script a recording makes (and the file written back).
constexpr uint32_t WPAD_HOST_RECORDING_FRAME_MAX = 60u * 60u * 60u * 24u;
// The longest line a recording may hold, its comment included (a line with
// every field at its longest takes well under 1,024 bytes).
constexpr size_t WPAD_HOST_RECORDING_LINE_MAX = 4096;

enum class [[nodiscard]] WPADRecordingResult {
    Ok,
    CannotOpen,      // the file cannot be opened or read
    CannotWrite,
    BadLine,         // a field is missing or does not parse
    BadChannel,      // channel outside 0-3
    FrameBackwards,  // frame numbers must not decrease
    DuplicateRemote, // two lines for one remote in one frame
    TooManySamples,  // more than WPAD_HOST_FRAME_SAMPLES_MAX samples in a line
    BadValue,        // a value outside its range (pointer validity, battery, ...)
    FrameTooLarge,   // a frame number above WPAD_HOST_RECORDING_FRAME_MAX
    NotFinite,       // a number that is infinite or not a number
    LineTooLong,     // a line longer than WPAD_HOST_RECORDING_LINE_MAX bytes
    NotAFile,        // a device, pipe or folder instead of a regular file
};

const char* WPADRecordingResultName(WPADRecordingResult result);

// Reads a recording into a script (replacing its events): the script holds
// every frame, so this is for tests and short recordings; the program plays
// a file through WPADHostRecording. On failure the script is left empty,
// *line (when given) is the 1-based line at fault, and one report line says
// what failed.
WPADRecordingResult WPADHostLoadRecording(const char* path, WPADHostScript* script,
                                          uint32_t* line);
// Parses a recording held in memory; same results.
WPADRecordingResult WPADHostParseRecording(const char* text, size_t size, WPADHostScript* script,
                                           uint32_t* line);
// A recording file played as the model reads it: Open checks the whole file
// a line at a time (memory bounded by one line, whatever the file's length)
// and NextFrame reads it again frame by frame, giving what a script loaded
// from the same file gives. The file must stay unchanged while it plays; a
// file that ends early ends the recording there, with a report line.
class WPADHostRecording final : public WPADHostSource {
  public:
    WPADHostRecording();
    ~WPADHostRecording() override;
    WPADHostRecording(const WPADHostRecording&) = delete;
    WPADHostRecording& operator=(const WPADHostRecording&) = delete;

    // Same results as WPADHostLoadRecording, said by the caller (no report
    // line here); on failure nothing plays.
    WPADRecordingResult Open(const char* path, uint32_t* line);
    void Close();
    // 0 for a file without a frame line (empty, only comments, or only
    // marks of the game's start): nothing to replay.
    uint32_t FrameCount() const;
    bool NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) override;
    bool WaitsForGame() const override { return marks_.Waits(frame_); }
    void GameStarts() override;

  private:
    struct Reader;
    Reader* reader_ = nullptr;
    uint32_t length_ = 0;
    uint32_t frame_ = 0;
    WPADHostRemote state_[WPAD_MAX_CONTROLLERS];
    WPADHostGameMarks marks_;
};

// Writes every remaining frame of the source as a recording (floats bit for
// bit, negative zero included). A source that the reader would refuse (more
// frames than the limit, a number that is not finite) writes no file.
WPADRecordingResult WPADHostWriteRecording(WPADHostSource* source, const char* path);
// The same text into *text instead of a file (same refusals; *text is then
// empty).
WPADRecordingResult WPADHostFormatRecording(WPADHostSource* source, std::string* text);

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

// Back to the state before KPADInit: no source, no callbacks, no remotes.
// Stops the host thread when it runs.
void WPADHostReset();
// The source is not owned and must outlive its use; null removes it.
void WPADHostSetSource(WPADHostSource* source);
// KPADInit leaves the library starting until WPADGetStatus was asked this
// many times (0, the default: ready at once).
void WPADHostSetStartPolls(uint32_t polls);
// One frame of the model: reads the source's next frame, connects and
// disconnects remotes, stores their samples, answers pending information
// requests, and calls the callbacks. Does nothing before KPADInit. Returns
// false when nothing was read (no source, source ended, library not started).
bool WPADHostStepFrame();
// The program's mode: a host thread steps the model once per period (on the
// OS clock, virtual or real), running the frames it missed when it wakes
// late, and holding them back while a remote that is read has more than
// WPAD_HOST_BACKLOG_SAMPLES - WPAD_HOST_FRAME_SAMPLES_MAX samples unread (no
// sample is lost to a slow reader). With firstFrameNow the first frame runs on the
// calling thread before the thread starts, so that a read after the call
// finds it, whatever the thread's pace; the thread's next frame is a
// period later. False when it cannot start or already runs.
bool WPADHostStartThread(OSTime period, bool firstFrameNow = false);
void WPADHostStopThread();
// How far the thread's frames fell behind their schedule since it started:
// the frames held back for a reader that had fallen behind, and the longest
// a frame came after its time (ticks). A remote played from a file then runs
// late against the clock, and the music with it does not.
struct WPADHostThreadLag {
    uint32_t heldBack;
    OSTime longestLate;
};
WPADHostThreadLag WPADHostGetThreadLag();

// The program's game frames begin (after the warning screen): the source
// lines its frames up with the game's (see WPADHostSource).
void WPADHostGameStarts();
// Frames the model has run since KPADInit.
uint32_t WPADHostGetFrame();
bool WPADHostIsConnected(int32_t channel);
bool WPADHostIsMotorOn(int32_t channel);
// Times the motor was switched from stopped to running.
uint32_t WPADHostGetMotorStarts(int32_t channel);
bool WPADHostIsSpeakerPlaying(int32_t channel);
// The speaker data packets sent to the remote since the last call.
std::vector<std::vector<uint8_t>> WPADHostTakeSpeakerPackets(int32_t channel);
bool WPADHostIsPointerEnabled(int32_t channel);
bool WPADHostIsAimingMode(int32_t channel);
void WPADHostGetAccParam(int32_t channel, float* playRadius, float* sensitivity);
void WPADHostGetAllocator(WPADAllocFunc* alloc, WPADFreeFunc* free);
