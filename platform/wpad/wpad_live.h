// Live remotes on a PC: a Wii Remote through the kernel's input event
// devices, a game controller with an accelerometer through SDL2, and the
// window's keyboard for the buttons, gathered into the console's four slots
// as one source of frames; and a recorder that writes any source's frames
// into the recording format while they play. The sources run on the thread
// that steps the model (under the global interrupt lock); the keyboard's
// keys come from the window's thread and are kept in atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpad/wpad_host.h"

struct _SDL_GameController;
using SDL_GameController = _SDL_GameController;

// ---------------------------------------------------------------------------
// One live device
// ---------------------------------------------------------------------------

// A device that stands for one remote. Poll fills the remote's next frame and
// returns false once the device has gone (the remote is then dropped).
class WPADHostDevice {
  public:
    virtual ~WPADHostDevice() = default;
    virtual bool Poll(WPADHostRemote* remote) = 0;
    // What the player sees in the lines about it ("Wii Remote event5").
    virtual std::string Describe() const = 0;
};

// Looks for devices that came since the last call (hot-plug). Called once a
// second or so; adds each new device to *found.
class WPADHostDeviceFinder {
  public:
    virtual ~WPADHostDeviceFinder() = default;
    virtual void Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) = 0;
};

// ---------------------------------------------------------------------------
// A live device's buttons, a state a frame
// ---------------------------------------------------------------------------

// The buttons a live device shows the game, one state a frame. The console's
// remote sends its buttons with every report, so the game sees each press
// and each release; a PC's device tells of changes as they come, and several
// may come between two frames. Every change is shown, in order, one a frame:
// a button pressed and let go within a frame is down in it and up in the
// next; one let go and pressed again is up in it and down in the next, so
// that the second press is a press of its own. Changes faster than a player
// makes them (more than kPendingMax waiting) lose a press and a release,
// never the state the device ends in. Not thread-safe: the owner locks.
class WPADHostButtons {
  public:
    // Changes of one button waiting to be shown, at most.
    static constexpr uint32_t kPendingMax = 4;

    void Press(uint32_t bits);
    void Release(uint32_t bits);
    // The device's buttons as it says they are now (its state read after
    // events were lost, or a button that sends no events of its own): each
    // button that differs from the last change told changes.
    void Hold(uint32_t held);
    // The buttons of the next frame.
    uint32_t NextFrame();
    // Nothing held, nothing waiting.
    void Reset() { *this = WPADHostButtons{}; }

  private:
    void Change(uint32_t bits, bool down);

    uint32_t shown_ = 0;          // the last frame's buttons
    uint8_t pending_[32] = {};    // per button, changes not shown yet
};

// ---------------------------------------------------------------------------
// The kernel's input event devices
// ---------------------------------------------------------------------------

// One kernel input event as the stream carries it (the type, code and value
// of struct input_event; the time is not used).
struct WPADEvdevEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// Turns a byte stream into whole events: a read may end inside an event, the
// rest of which comes with the next read. Pending() is what waits for it.
class WPADEvdevStream {
  public:
    void Feed(const uint8_t* bytes, size_t size, std::vector<WPADEvdevEvent>* events);
    size_t Pending() const { return pending_.size(); }

  private:
    std::vector<uint8_t> pending_;
};

// The remote's accelerometer, in the driver's counts, turned into g on the
// remote's axes. Counts per g start at a nominal value and are measured again
// whenever the remote lies still (gravity alone then reads 1 g).
class WPADAccelCalibration {
  public:
    static constexpr float kNominalCountsPerG = 100.0f;
    // Samples the remote must lie still for, and how far a count may wander.
    static constexpr uint32_t kStillSamples = 32;
    static constexpr int32_t kStillBand = 3;
    // Counts per g measured outside this range are not a remote at rest.
    static constexpr float kCountsPerGMin = 60.0f;
    static constexpr float kCountsPerGMax = 160.0f;

    KPADVec3 ToG(int32_t x, int32_t y, int32_t z);
    float CountsPerG() const { return countsPerG_; }
    bool Measured() const { return measured_; }

  private:
    float countsPerG_ = kNominalCountsPerG;
    bool measured_ = false;
    uint32_t still_ = 0;
    int32_t first_[3] = {};
    int64_t sum_[3] = {};
};

// Where the kernel publishes its input devices: the sysfs input class (one
// folder inputN per device, holding name, capabilities/key, capabilities/abs,
// a link "device" to the parent and a folder eventM) and the folder of the
// event device files. Tests give a folder of the same shape.
struct WPADEvdevFolders {
    std::string inputClass = "/sys/class/input";
    std::string devices = "/dev/input";
};

// What discovery found of one remote: its event files, by role.
struct WPADEvdevRemoteFiles {
    std::string parent;      // the parent device both files hang on
    std::string buttons;     // event file of the buttons
    std::string accel;       // event file of the accelerometer
    std::string extension;   // event file of the stick extension, empty when none
    // Their devices' sysfs folders ("inputN"): a new device gets a new one.
    std::string buttonsDevice, accelDevice, extensionDevice;
};

// Reads the sysfs input class and lists the Wii Remotes whose buttons and
// accelerometer are both there, by parent device (of several devices in one
// role under one parent, the newest). Files are read without blocking and
// within a bound; a folder that is no device of the kernel's adds a line to
// *problems. *listed says whether the input class could be listed at all.
std::vector<WPADEvdevRemoteFiles> WPADEvdevDiscover(const WPADEvdevFolders& folders,
                                                    std::vector<std::string>* problems = nullptr,
                                                    bool* listed = nullptr);

// The kernel's button codes turned into the console's button bits; 0 for a
// code the remote does not have.
uint32_t WPADEvdevButtonBit(uint16_t code);

// Finds Wii Remotes through the kernel and reads them without blocking. A
// remote whose files cannot be opened is tried again at each look (said once);
// one whose files ended, or are no event devices, is not opened again while
// those files are there (a remote that comes back brings new ones); one that
// discovery no longer lists as it was opened goes at its next frame.
class WPADHostEvdevFinder final : public WPADHostDeviceFinder {
  public:
    explicit WPADHostEvdevFinder(WPADEvdevFolders folders = {});
    ~WPADHostEvdevFinder() override;
    void Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) override;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// SDL2 game controllers with an accelerometer
// ---------------------------------------------------------------------------

// SDL's accelerometer reading (m/s², x right, y up, z toward the player, for
// a controller held level in front of the player) on the remote's axes in g.
KPADVec3 WPADSdlAccelToRemote(const float metresPerSecond2[3]);
// SDL's game controller buttons (SDL_GameControllerButton numbers) held, as a
// bit per button, turned into the console's button bits.
uint32_t WPADSdlButtonsToRemote(uint32_t sdlButtonBits);

// A game controller SDL has opened, as a remote: its buttons held, and
// pressed since the last frame, and its newest accelerometer reading come
// as SDL's events, which it takes out of SDL's queue. The finder opens
// them; a test may give a virtual controller. Read on one thread.
std::unique_ptr<WPADHostDevice> WPADHostSdlPad(SDL_GameController* pad, const char* name);

// Opens SDL's game controller subsystem on first use; controllers without an
// accelerometer are named once and not used.
class WPADHostSdlFinder final : public WPADHostDeviceFinder {
  public:
    WPADHostSdlFinder();
    ~WPADHostSdlFinder() override;
    void Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) override;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// The keyboard
// ---------------------------------------------------------------------------

// SDL scancodes of the window's keyboard turned into the console's button
// bits (0: not a remote's key).
uint32_t WPADKeyboardButtonBit(int32_t sdlScancode);
// The console's reset and power keys.
bool WPADKeyboardIsReset(int32_t sdlScancode);
bool WPADKeyboardIsPower(int32_t sdlScancode);

// The keyboard's buttons: each press and release of its keys shown a frame
// at a time (WPADHostButtons), so a tap shorter than a frame still shows.
class WPADHostKeyboard {
  public:
    // From the window's thread. Reset and power press the console's buttons.
    void Key(int32_t sdlScancode, bool down);
    // The buttons of the next frame.
    uint32_t TakeButtons();
    // True once any of the remote's keys was pressed.
    bool Used() const { return used_.load(); }
    // No key held, none pressed yet.
    void Reset();

  private:
    std::mutex lock_;  // the window's thread tells, the model's thread takes
    WPADHostButtons buttons_;
    std::atomic<bool> used_{false};
};

// ---------------------------------------------------------------------------
// The four slots
// ---------------------------------------------------------------------------

// Says a line about a remote that came or went (also shown on screen).
using WPADHostAnnounceFunc = void (*)(const char* line);

// Gathers the live devices into the console's four slots: a device that
// comes takes the first free slot, one that goes frees it (the model then
// disconnects that remote). The keyboard's buttons reach slot 0; with no
// device there, the keyboard stands for remote 1 once a key was pressed.
class WPADHostLive final : public WPADHostSource {
  public:
    // How many frames between two looks for new devices.
    static constexpr uint32_t kFindEvery = 30;

    void AddFinder(std::unique_ptr<WPADHostDeviceFinder> finder);
    void SetKeyboard(WPADHostKeyboard* keyboard) { keyboard_ = keyboard; }
    void SetAnnounce(WPADHostAnnounceFunc announce) { announce_ = announce; }
    // Adds a device at once (tests).
    void Add(std::unique_ptr<WPADHostDevice> device);
    // Looks for new devices now (NextFrame looks every kFindEvery frames,
    // from its first); says how to connect one when none is there.
    void Look();
    bool NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) override;
    bool HasDevice(int32_t slot) const;

  private:
    void Say(const std::string& line);
    void TellNone();
    void Place(std::unique_ptr<WPADHostDevice> device);

    std::vector<std::unique_ptr<WPADHostDeviceFinder>> finders_;
    std::unique_ptr<WPADHostDevice> slots_[WPAD_MAX_CONTROLLERS];
    WPADHostKeyboard* keyboard_ = nullptr;
    bool keyboardRemote_ = false;
    WPADHostAnnounceFunc announce_ = nullptr;
    uint32_t frame_ = 0;
    bool toldNone_ = false;
    bool toldFull_ = false;
};

// ---------------------------------------------------------------------------
// The recorder
// ---------------------------------------------------------------------------

// Passes a source's frames through and writes them, as they come, in the
// recording format. The file is written a second's frames at a time and
// always ends on a whole frame: a file that cannot be written (a link, a
// folder, a full disk) is named in one line, saying how many frames were
// written before, which stay a recording that plays (none: the file is left
// empty); the frames go on reaching the model. A recording whose name no
// longer reaches the file written when it ends (another file put there, the
// file moved or removed) is said too, and is not whole.
class WPADHostRecorder final : public WPADHostSource {
  public:
    WPADHostRecorder() = default;
    ~WPADHostRecorder() override;
    WPADHostRecorder(const WPADHostRecorder&) = delete;
    WPADHostRecorder& operator=(const WPADHostRecorder&) = delete;

    // A file that is a link, not a regular file, or has another name (a
    // hard link) is refused, and keeps its bytes (OSHostOpenOutputFile); an
    // existing regular file of its own is replaced. Ok or CannotWrite.
    WPADRecordingResult Open(const char* path, WPADHostSource* source);
    // Writes what is left; false when the recording is not whole at its
    // name: cut short, refused, or its name no longer reaching it.
    bool Close();
    bool Failed() const { return failed_; }
    const std::string& Path() const { return path_; }
    bool NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) override;
    // A replay recorded again keeps its marks; the game's start is marked
    // on the frame that follows it.
    bool WaitsForGame() const override { return source_ != nullptr && source_->WaitsForGame(); }
    void GameStarts() override;

  private:
    void Flush();
    void Fail(const char* why);
    // Closes the file, first saying so when its name no longer reaches it;
    // false then, or when the close failed.
    bool CloseFile();

    WPADHostSource* source_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::string pending_;
    uint64_t written_ = 0;        // bytes in the file, whole frames
    uint32_t framesWritten_ = 0;  // the frames they hold
    uint32_t framesPending_ = 0;  // frames in pending_
    uint32_t frame_ = 0;
    bool failed_ = false;
    bool markNext_ = false;
};
