// The live remotes' four slots, the window's keyboard as a remote's buttons,
// and the recorder that writes a source's frames as they play. The slots and
// the recorder run on the thread that steps the model; Key runs on the
// window's thread.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL2/SDL_scancode.h>

#include <cstring>

#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/wpad/wpad_live.h"
#include "platform/wpad/wpad_local.h"

// ---------------------------------------------------------------------------
// The keyboard
// ---------------------------------------------------------------------------

uint32_t WPADKeyboardButtonBit(int32_t sdlScancode) {
    switch (sdlScancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return KPAD_BUTTON_A;
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_BACKSPACE: return KPAD_BUTTON_B;
        case SDL_SCANCODE_1:
        case SDL_SCANCODE_KP_1: return KPAD_BUTTON_1;
        case SDL_SCANCODE_2:
        case SDL_SCANCODE_KP_2: return KPAD_BUTTON_2;
        case SDL_SCANCODE_EQUALS:
        case SDL_SCANCODE_KP_PLUS: return KPAD_BUTTON_PLUS;
        case SDL_SCANCODE_MINUS:
        case SDL_SCANCODE_KP_MINUS: return KPAD_BUTTON_MINUS;
        case SDL_SCANCODE_HOME:
        case SDL_SCANCODE_H: return KPAD_BUTTON_HOME;
        case SDL_SCANCODE_LEFT: return KPAD_BUTTON_LEFT;
        case SDL_SCANCODE_RIGHT: return KPAD_BUTTON_RIGHT;
        case SDL_SCANCODE_UP: return KPAD_BUTTON_UP;
        case SDL_SCANCODE_DOWN: return KPAD_BUTTON_DOWN;
        default: return 0;
    }
}

bool WPADKeyboardIsReset(int32_t sdlScancode) { return sdlScancode == SDL_SCANCODE_F5; }
bool WPADKeyboardIsPower(int32_t sdlScancode) { return sdlScancode == SDL_SCANCODE_F12; }

void WPADHostKeyboard::Key(int32_t sdlScancode, bool down) {
    if (down && WPADKeyboardIsReset(sdlScancode)) OSHostPressReset();
    if (down && WPADKeyboardIsPower(sdlScancode)) OSHostPressPower();
    const uint32_t bit = WPADKeyboardButtonBit(sdlScancode);
    // Keys with no button bit end here, before used_ is set, so pressing F5 or F12 alone never
    // turns the keyboard into a remote.
    if (bit == 0) return;
    // Used before the press shows: a frame that takes the press must not
    // find the keyboard unused and drop it.
    if (down) used_.store(true);
    const std::lock_guard<std::mutex> hold(lock_);
    if (down) {
        buttons_.Press(bit);
    } else {
        buttons_.Release(bit);
    }
}

// Clearing used_ also lets slot 0 go empty again: without a device there, WPADHostLive::NextFrame
// fills it from the keyboard only while Used() is true.
void WPADHostKeyboard::Reset() {
    const std::lock_guard<std::mutex> hold(lock_);
    buttons_.Reset();
    used_.store(false);
}

// Each call moves the buttons on by one frame's state, so call it once per model frame; a second
// call in the same frame would use up a change the game never sees.
uint32_t WPADHostKeyboard::TakeButtons() {
    const std::lock_guard<std::mutex> hold(lock_);
    return buttons_.NextFrame();
}

// ---------------------------------------------------------------------------
// The four slots
// ---------------------------------------------------------------------------

void WPADHostLive::AddFinder(std::unique_ptr<WPADHostDeviceFinder> finder) {
    finders_.push_back(std::move(finder));
}

void WPADHostLive::Add(std::unique_ptr<WPADHostDevice> device) { Place(std::move(device)); }

bool WPADHostLive::HasDevice(int32_t slot) const {
    return slot >= 0 && slot < WPAD_MAX_CONTROLLERS && slots_[slot] != nullptr;
}

void WPADHostLive::Say(const std::string& line) {
    OSReport("%s\n", line.c_str());
    if (announce_ != nullptr) announce_(line.c_str());
}

// Takes ownership either way: a device that finds no free slot is destroyed on return.
void WPADHostLive::Place(std::unique_ptr<WPADHostDevice> device) {
    for (int32_t slot = 0; slot < WPAD_MAX_CONTROLLERS; ++slot) {
        if (slots_[slot] != nullptr) continue;
        // Describe has to run before the move on the next line, which leaves device null.
        Say("Remote " + std::to_string(slot + 1) + " connected: " + device->Describe());
        slots_[slot] = std::move(device);
        // Lets TellNone speak again if this device later goes and leaves no remote.
        toldNone_ = false;
        return;
    }
    // toldFull_ is not cleared when a slot frees up, so this line appears once in the object's
    // life, however many devices are turned away.
    if (!toldFull_) {
        Say("Four remotes are connected: " + device->Describe() + " is not used");
        toldFull_ = true;
    }
}

void WPADHostLive::TellNone() {
    if (toldNone_) return;
    Say("No remote is connected: pair a Wii Remote or plug in a controller with motion sensors (README, "
        "\"Playing\"); the keys in the window are a remote's buttons (Enter is A); +input=FILE replays a "
        "recording");
    toldNone_ = true;
}

// New devices are gathered from the finders first and then placed in that order, so the order of
// AddFinder calls decides who gets the lower slots. The hint is given only when no slot is filled
// and the keyboard is not standing in.
void WPADHostLive::Look() {
    std::vector<std::unique_ptr<WPADHostDevice>> found;
    for (auto& finder : finders_) finder->Find(&found);
    for (auto& device : found) Place(std::move(device));
    for (const auto& slot : slots_) {
        if (slot != nullptr || keyboardRemote_) return;
    }
    TellNone();
}

bool WPADHostLive::NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) {
    // Looks on frames 0, 30, 60 and so on, before the slots are polled, so a device found now
    // already delivers its first frame in this call.
    if (frame_ % kFindEvery == 0) Look();
    bool any = false;
    for (int32_t slot = 0; slot < WPAD_MAX_CONTROLLERS; ++slot) {
        // A fresh default has present false, which is what an empty slot reports to the model.
        WPADHostRemote r;
        if (slots_[slot] != nullptr && !slots_[slot]->Poll(&r)) {
            Say("Remote " + std::to_string(slot + 1) + " went away: " + slots_[slot]->Describe());
            slots_[slot].reset();
            // Poll may have filled part of r before it failed; starting over makes the remote
            // plainly absent in this frame.
            r = WPADHostRemote{};
        }
        remotes[slot] = r;
        any = any || slots_[slot] != nullptr;
    }
    if (keyboard_ != nullptr) {
        // Taken before Used() is asked: Key sets used_ before it records the press, so a press
        // seen in keys always finds Used() true below.
        const uint32_t keys = keyboard_->TakeButtons();
        if (slots_[0] != nullptr) {
            // Only the buttons are merged; motion, pointer and presence stay as the device gave
            // them.
            remotes[0].buttons |= keys;
        } else if (keyboard_->Used()) {
            // The keyboard alone stands for remote 1, lying still.
            if (!keyboardRemote_) Say("Remote 1 is the keyboard (its keys are the remote's buttons)");
            keyboardRemote_ = true;
            remotes[0].present = true;
            remotes[0].buttons = keys;
            remotes[0].sampleCount = 1;
            // One g along z is gravity alone, the reading of a remote at rest.
            remotes[0].accel[0] = {0.0f, 0.0f, 1.0f};
            any = true;
        }
        // Once a device holds slot 0 the keyboard stops standing in; if that device goes, the
        // keyboard takes over again and is announced anew.
        if (slots_[0] != nullptr) keyboardRemote_ = false;
    }
    if (!any) TellNone();
    ++frame_;
    // A live source has no end, even with no remote connected.
    return true;
}

// ---------------------------------------------------------------------------
// The recorder
// ---------------------------------------------------------------------------

namespace {
// Frames gathered before they are written: a second's worth.
constexpr uint32_t kFramesPerWrite = 60;
}  // namespace

WPADHostRecorder::~WPADHostRecorder() { (void)Close(); }

WPADRecordingResult WPADHostRecorder::Open(const char* path, WPADHostSource* source) {
    (void)Close();
    // Set before the file is opened, so that a refused file still leaves NextFrame passing the
    // source's frames to the model.
    source_ = source;
    path_ = path;
    failed_ = false;
    frame_ = 0;
    written_ = 0;
    framesWritten_ = 0;
    framesPending_ = 0;
    // Only a regular file of its own: a link, a pipe or a hard link in the
    // recording's place could send the player's input over another file.
    std::string why;
    if (!OSHostOpenOutputFile(path, "+record=", &fd_, &why)) {
        OSReport("+record: %s cannot be written (%s); the run goes on without recording\n",
                 OSHostQuoted(path).c_str(), why.c_str());
        failed_ = true;
        return WPADRecordingResult::CannotWrite;
    }
    // Assigned rather than appended, which drops anything left from an earlier recording. The
    // header reaches the file with the first Flush.
    pending_ = wpad_RecordingHeader;
    return WPADRecordingResult::Ok;
}

// Needs an open file. Cuts it back to written_, which Flush advances only after a complete write,
// then closes it; with fd_ at -1 the later frames pass through unrecorded.
void WPADHostRecorder::Fail(const char* why) {
    const std::string quoted = OSHostQuoted(path_);
    // What was written stays whole frames: a frame cut short by the disk
    // would make the whole file unreadable.
    if (ftruncate(fd_, off_t(written_)) != 0) {
        OSReport("+record: %s could not be written whole (%s), nor cut back to its last whole frame: it may not "
                 "play; the run goes on without recording\n",
                 quoted.c_str(), why);
    } else if (framesWritten_ == 0) {
        OSReport("+record: %s could not be written (%s): it holds no frame; the run goes on without recording\n",
                 quoted.c_str(), why);
    } else {
        OSReport("+record: %s could not be written whole (%s): its first %u frames stay a recording that plays; the "
                 "run goes on without recording the rest\n",
                 quoted.c_str(), why, framesWritten_);
    }
    failed_ = true;
    pending_.clear();
    (void)CloseFile();
}

bool WPADHostRecorder::CloseFile() {
    bool kept = true;
    // The name is compared with the open descriptor, so this must come before the close.
    if (!OSHostNamesOutputFile(path_.c_str(), fd_)) {
        OSReport("+record: %s no longer names the recording the run wrote (%s): the remotes' input is not there\n",
                 OSHostQuoted(path_).c_str(), OS_HOST_NAME_LOST);
        kept = false;
    }
    OSHostReleaseOutputFile(fd_);
    if (close(fd_) != 0) {
        // Saved at once, as the calls in the report may change errno.
        const int error = errno;
        OSReport("+record: %s could not be closed (%s)\n", OSHostQuoted(path_).c_str(), std::strerror(error));
        kept = false;
    }
    fd_ = -1;
    if (!kept) failed_ = true;
    return kept;
}

// Repeats until all of pending_ is out, since write may take only part. With 5,000 bytes pending
// and 3,000 taken, the next round sends the other 2,000; if that fails, Fail cuts off the 3,000
// too, because written_ has not moved yet.
void WPADHostRecorder::Flush() {
    size_t at = 0;
    while (fd_ >= 0 && at < pending_.size()) {
        const ssize_t put = write(fd_, pending_.data() + at, pending_.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            Fail(put < 0 ? std::strerror(errno) : "nothing written");
            return;
        }
        at += size_t(put);
    }
    written_ += at;
    framesWritten_ += framesPending_;
    framesPending_ = 0;
    pending_.clear();
}

void WPADHostRecorder::GameStarts() {
    if (source_ != nullptr) source_->GameStarts();
    // Only noted here; the mark is written by NextFrame, just ahead of the next frame and with its
    // number.
    markNext_ = true;
}

bool WPADHostRecorder::NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) {
    if (source_ == nullptr || !source_->NextFrame(remotes)) return false;
    if (fd_ >= 0 && markNext_) wpad_FormatGameStart(&pending_, frame_);
    markNext_ = false;
    if (fd_ >= 0) {
        if (wpad_FormatFrame(&pending_, frame_, remotes) != WPADRecordingResult::Ok) {
            // Saves the earlier frames before Fail discards pending_. If frame 75 is refused,
            // frames 0 to 59 are already written and this adds 60 to 74, so Fail reports 75. The
            // flush may itself fail and close the file, hence the second test of fd_.
            Flush();
            if (fd_ >= 0) Fail("a frame the format cannot hold");
        } else {
            ++framesPending_;
            // Frames count from 0, so the first write comes after frame 59, with 60 frames
            // gathered.
            if ((frame_ + 1) % kFramesPerWrite == 0) Flush();
        }
    }
    ++frame_;
    return true;
}

bool WPADHostRecorder::Close() {
    if (fd_ >= 0) Flush();
    // Tested again because a failed Flush has already closed the file.
    if (fd_ >= 0) (void)CloseFile();
    source_ = nullptr;
    // failed_ outlives the close, so a repeated call gives the same answer until the next Open.
    return !failed_;
}
