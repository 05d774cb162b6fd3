// A Wii Remote through the kernel's driver: found in the sysfs input class by
// name and capabilities, read from its event devices without blocking, its
// accelerometer calibrated from rest. Runs on the thread that steps the model.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/os/os.h"
#include "platform/wpad/wpad_live.h"

namespace fs = std::filesystem;

namespace {

// The driver's accelerometer reads 10 bits around zero; a count beyond
// this is no reading of it.
constexpr int32_t kAccelCountMax = 1023;
// The stick extension's axes reach about 100 either way.
constexpr float kStickCounts = 100.0f;

std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A capability file holds hexadecimal words, most significant first, each as
// wide as the kernel's long.
bool HasBit(const std::string& words, uint32_t bit) {
    std::vector<unsigned long long> values;
    size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && words[at] == ' ') ++at;
        size_t end = at;
        while (end < words.size() && std::isxdigit(static_cast<unsigned char>(words[end]))) ++end;
        if (end == at) break;
        values.push_back(std::strtoull(words.substr(at, end - at).c_str(), nullptr, 16));
        at = end;
    }
    std::reverse(values.begin(), values.end());
    const uint32_t width = sizeof(long) * 8;
    const size_t word = bit / width;
    return word < values.size() && ((values[word] >> (bit % width)) & 1u) != 0;
}

bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// One event device of a remote, opened without blocking.
struct EventFile {
    int fd = -1;
    std::string path;
    WPADEvdevStream stream;
    std::vector<WPADEvdevEvent> events;
    bool dropping = false;  // events were lost: skip to the next report

    ~EventFile() {
        if (fd >= 0) close(fd);
    }
    bool Open(const std::string& file) {
        path = file;
        fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    // Reads what is there; false once the device has gone (its stream
    // ended or failed), with one line that says so.
    bool Read(const std::string& who) {
        events.clear();
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                stream.Feed(buffer, size_t(got), &events);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (stream.Pending() != 0) {
                OSReport("wpad: %s: the stream of %s was cut inside an event (%zu bytes dropped)\n", who.c_str(),
                         path.c_str(), stream.Pending());
            }
            // A device unplugged reads ENODEV; its going is said by the slot.
            if (got < 0 && errno != ENODEV) OSReport("wpad: %s: %s: %s\n", who.c_str(), path.c_str(), std::strerror(errno));
            return false;
        }
    }
};

// The state the kernel reports, kept between frames.
struct RemoteState {
    uint32_t buttons = 0;
    int32_t accel[3] = {};
    bool accelChanged = false;
    float stick[2] = {};
};

class EvdevRemote final : public WPADHostDevice {
  public:
    using Registry = std::map<std::string, EvdevRemote*>;

    // Without its extension: SetExtension opens that.
    EvdevRemote(WPADEvdevRemoteFiles files, std::shared_ptr<Registry> open)
        : files_(std::move(files)), open_(std::move(open)) {
        files_.extension.clear();
        name_ = "Wii Remote " + fs::path(files_.buttons).filename().string();
        (*open_)[files_.parent] = this;
    }
    ~EvdevRemote() override { open_->erase(files_.parent); }

    bool Start() {
        for (EventFile* f : {&buttons_, &accel_}) {
            const std::string& path = f == &buttons_ ? files_.buttons : files_.accel;
            if (!f->Open(path)) {
                OSReport("wpad: the Wii Remote's %s cannot be opened (%s)%s\n", path.c_str(), std::strerror(errno),
                         errno == EACCES ? ": see README, \"Playing\", for the permission it needs" : "");
                return false;
            }
        }
        ResyncKeys();
        return true;
    }

    std::string Describe() const override { return name_; }

    // A stick extension plugged in or pulled out between looks.
    void SetExtension(const std::string& file) {
        if (file == files_.extension) return;
        files_.extension = file;
        extension_.reset();
        state_.stick[0] = state_.stick[1] = 0.0f;
        if (file.empty()) return;
        auto opened = std::make_unique<EventFile>();
        if (opened->Open(file)) extension_ = std::move(opened);
    }

    bool Poll(WPADHostRemote* r) override {
        // Both are read, so that each says what it lost.
        const bool buttons = buttons_.Read(name_);
        const bool accel = accel_.Read(name_);
        if (!buttons || !accel) return false;
        Apply(&buttons_);
        Apply(&accel_);
        if (extension_ != nullptr) {
            if (extension_->Read(name_)) {
                Apply(extension_.get());
            } else {
                extension_.reset();
                files_.extension.clear();
                state_.stick[0] = state_.stick[1] = 0.0f;
            }
        }
        r->present = true;
        r->deviceType = extension_ != nullptr ? WPAD_DEV_REMOTE_STICK : WPAD_DEV_REMOTE;
        // A button pressed and let go within the frame is held in it, so
        // that the game sees the press as it would in one of the console's
        // samples.
        r->buttons = state_.buttons | pressed_;
        pressed_ = 0;
        r->stick = {state_.stick[0], state_.stick[1]};
        // One sample a frame, whatever the remote's report rate: the newest
        // reading, which is what the console's game hands the motion
        // recognition each frame; the routine keeps the frames' time, so a
        // remote reporting 100 times a second must not give it more. A
        // remote that did not move sent nothing new: its last reading
        // stands, as the remote sends it again and again on the console.
        r->sampleCount = 1;
        r->accel[0] = last_;
        return true;
    }

    const WPADEvdevRemoteFiles& Files() const { return files_; }

  private:
    void Apply(EventFile* f) {
        const bool isAccel = f == &accel_;
        const bool isStick = f == extension_.get();
        for (const WPADEvdevEvent& e : f->events) {
            if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                f->dropping = true;
                continue;
            }
            if (f->dropping) {
                if (e.type == EV_SYN && e.code == SYN_REPORT) {
                    f->dropping = false;
                    if (f == &buttons_) ResyncKeys();
                }
                continue;
            }
            if (e.type == EV_KEY && f == &buttons_) {
                const uint32_t bit = WPADEvdevButtonBit(e.code);
                state_.buttons = e.value != 0 ? (state_.buttons | bit) : (state_.buttons & ~bit);
                if (e.value == 1) pressed_ |= bit;
            } else if (e.type == EV_ABS && isAccel && e.code >= ABS_RX && e.code <= ABS_RZ) {
                if (e.value < -kAccelCountMax || e.value > kAccelCountMax) {
                    if (!toldAbsurd_) {
                        OSReport("wpad: %s: an accelerometer reading of %d is out of its range; such readings are "
                                 "left out\n", name_.c_str(), e.value);
                        toldAbsurd_ = true;
                    }
                    badReport_ = true;
                    continue;
                }
                pending_[e.code - ABS_RX] = e.value;
                state_.accelChanged = true;
            } else if (e.type == EV_ABS && isStick && (e.code == ABS_HAT0X || e.code == ABS_HAT0Y)) {
                const float v = std::clamp(float(e.value) / kStickCounts, -1.0f, 1.0f);
                state_.stick[e.code == ABS_HAT0X ? 0 : 1] = v;
            } else if (e.type == EV_SYN && e.code == SYN_REPORT && isAccel) {
                if (badReport_) {
                    // The report held a reading out of range: the whole
                    // report is left out, the last good reading stays.
                    std::copy(state_.accel, state_.accel + 3, pending_);
                } else if (state_.accelChanged) {
                    std::copy(pending_, pending_ + 3, state_.accel);
                    last_ = calibration_.ToG(state_.accel[0], state_.accel[1], state_.accel[2]);
                }
                badReport_ = false;
                state_.accelChanged = false;
            }
        }
    }

    // After lost events the held buttons are asked of the device itself
    // (a replayed stream has none to ask: the state stays).
    void ResyncKeys() {
        uint8_t keys[KEY_MAX / 8 + 1] = {};
        if (ioctl(buttons_.fd, EVIOCGKEY(sizeof keys), keys) < 0) return;
        uint32_t held = 0;
        for (uint32_t code = 0; code <= KEY_MAX; ++code) {
            if ((keys[code / 8] >> (code % 8)) & 1u) held |= WPADEvdevButtonBit(uint16_t(code));
        }
        state_.buttons = held;
    }

    WPADEvdevRemoteFiles files_;
    std::shared_ptr<Registry> open_;
    std::string name_;
    EventFile buttons_;
    EventFile accel_;
    std::unique_ptr<EventFile> extension_;
    RemoteState state_;
    int32_t pending_[3] = {};
    bool badReport_ = false;
    bool toldAbsurd_ = false;
    WPADAccelCalibration calibration_;
    KPADVec3 last_ = {0.0f, 0.0f, 1.0f};
    uint32_t pressed_ = 0;  // buttons pressed since the last frame
};

}  // namespace

void WPADEvdevStream::Feed(const uint8_t* bytes, size_t size, std::vector<WPADEvdevEvent>* events) {
    pending_.insert(pending_.end(), bytes, bytes + size);
    size_t at = 0;
    for (; pending_.size() - at >= sizeof(input_event); at += sizeof(input_event)) {
        input_event e;
        std::memcpy(&e, pending_.data() + at, sizeof e);
        events->push_back({e.type, e.code, e.value});
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at));
}

KPADVec3 WPADAccelCalibration::ToG(int32_t x, int32_t y, int32_t z) {
    const int32_t v[3] = {x, y, z};
    bool still = still_ > 0;
    for (int i = 0; i < 3 && still; ++i) still = std::abs(v[i] - first_[i]) <= kStillBand;
    if (!still) {
        still_ = 0;
        for (int i = 0; i < 3; ++i) {
            first_[i] = v[i];
            sum_[i] = 0;
        }
    }
    for (int i = 0; i < 3; ++i) sum_[i] += v[i];
    if (++still_ == kStillSamples) {
        double squared = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double mean = double(sum_[i]) / kStillSamples;
            squared += mean * mean;
        }
        const float counts = float(std::sqrt(squared));
        if (counts >= kCountsPerGMin && counts <= kCountsPerGMax) {
            countsPerG_ = counts;
            measured_ = true;
        }
        still_ = 0;
    }
    return {float(x) / countsPerG_, float(y) / countsPerG_, float(z) / countsPerG_};
}

uint32_t WPADEvdevButtonBit(uint16_t code) {
    switch (code) {
        case KEY_LEFT: return KPAD_BUTTON_LEFT;
        case KEY_RIGHT: return KPAD_BUTTON_RIGHT;
        case KEY_UP: return KPAD_BUTTON_UP;
        case KEY_DOWN: return KPAD_BUTTON_DOWN;
        case KEY_NEXT: return KPAD_BUTTON_PLUS;
        case KEY_PREVIOUS: return KPAD_BUTTON_MINUS;
        case BTN_1: return KPAD_BUTTON_1;
        case BTN_2: return KPAD_BUTTON_2;
        case BTN_A: return KPAD_BUTTON_A;
        case BTN_B: return KPAD_BUTTON_B;
        case BTN_MODE: return KPAD_BUTTON_HOME;
        default: return 0;
    }
}

std::vector<WPADEvdevRemoteFiles> WPADEvdevDiscover(const WPADEvdevFolders& folders) {
    struct Found {
        std::string buttons, accel, extension;
    };
    std::map<std::string, Found> byParent;
    std::error_code ec;
    for (fs::directory_iterator it(folders.inputClass, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (dir.filename().string().rfind("input", 0) != 0) continue;
        const std::string name = FirstLine(dir / "name");
        const std::string keys = FirstLine(dir / "capabilities" / "key");
        const std::string abs = FirstLine(dir / "capabilities" / "abs");
        std::string event;
        std::error_code inner;
        for (fs::directory_iterator e(dir, inner), stop; !inner && e != stop; e.increment(inner)) {
            const std::string leaf = e->path().filename().string();
            if (leaf.rfind("event", 0) == 0) event = leaf;
        }
        if (event.empty()) continue;
        const fs::path parent = fs::canonical(dir / "device", inner);
        if (inner) continue;
        Found& f = byParent[parent.string()];
        const std::string file = (fs::path(folders.devices) / event).string();
        if (EndsWith(name, "Wii Remote") && HasBit(keys, BTN_A) && HasBit(keys, BTN_B) && HasBit(keys, BTN_MODE) &&
            HasBit(keys, BTN_1) && HasBit(keys, BTN_2)) {
            f.buttons = file;
        } else if (EndsWith(name, "Wii Remote Accelerometer") && HasBit(abs, ABS_RX) && HasBit(abs, ABS_RY) &&
                   HasBit(abs, ABS_RZ)) {
            f.accel = file;
        } else if (EndsWith(name, "Wii Remote Nunchuk") && HasBit(abs, ABS_HAT0X) && HasBit(abs, ABS_HAT0Y)) {
            f.extension = file;
        }
    }
    std::vector<WPADEvdevRemoteFiles> remotes;
    for (const auto& [parent, f] : byParent) {
        if (!f.buttons.empty() && !f.accel.empty()) remotes.push_back({parent, f.buttons, f.accel, f.extension});
    }
    return remotes;
}

struct WPADHostEvdevFinder::Shared {
    WPADEvdevFolders folders;
    // The remotes that are open, by parent; a remote takes itself out when
    // it goes, so that the next look finds it again.
    std::shared_ptr<EvdevRemote::Registry> open = std::make_shared<EvdevRemote::Registry>();
    std::set<std::string> refused;  // told once that they cannot be opened
};

WPADHostEvdevFinder::WPADHostEvdevFinder(WPADEvdevFolders folders) : shared_(std::make_shared<Shared>()) {
    shared_->folders = std::move(folders);
}

WPADHostEvdevFinder::~WPADHostEvdevFinder() = default;

void WPADHostEvdevFinder::Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) {
    for (const WPADEvdevRemoteFiles& files : WPADEvdevDiscover(shared_->folders)) {
        const auto open = shared_->open->find(files.parent);
        if (open != shared_->open->end()) {
            open->second->SetExtension(files.extension);
            continue;
        }
        if (shared_->refused.count(files.buttons) != 0) continue;
        auto remote = std::make_unique<EvdevRemote>(files, shared_->open);
        if (!remote->Start()) {
            shared_->refused.insert(files.buttons);
            continue;
        }
        remote->SetExtension(files.extension);
        found->push_back(std::move(remote));
    }
}
