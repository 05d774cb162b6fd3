// A Wii Remote through the kernel's driver: found in the sysfs input class by
// name and capabilities, read from its event devices without blocking, its
// accelerometer calibrated from rest. Runs on the thread that steps the model.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Bounds on what a look and a frame read: the kernel's sysfs files are a
// line of at most a few hundred bytes, and an event device gives at most its
// small buffer between two frames; a file that does not end, or a device
// that never runs dry, is no such file.
constexpr size_t kSysfsLineMax = 4096;
constexpr size_t kEventBytesPerFrame = 64 * 1024;
// Entries looked at in the input class and in one device's folder.
constexpr size_t kFolderEntriesMax = 4096;

// The first line of a sysfs attribute, read without blocking and without
// following it past kSysfsLineMax bytes. False, with *why, for a file that is
// not a regular file, cannot be read or holds a line longer than that.
bool ReadAttribute(const fs::path& path, std::string* line, const char** why) {
    line->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = "cannot be opened";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "is not a regular file";
        return false;
    }
    char buffer[kSysfsLineMax];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', got));
    if (end == nullptr && got == sizeof buffer) {
        *why = "holds a line longer than 4096 bytes";
        return false;
    }
    line->assign(buffer, end != nullptr ? size_t(end - buffer) : got);
    return true;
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

// Which device an event file is: its device's sysfs folder (the kernel
// numbers each new input device anew) and the file itself. A device that
// goes and comes back gets a new folder, and new event files even where it
// takes the old one's name.
struct FileId {
    std::string device;  // "inputN"
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

bool IdOfPath(const std::string& path, const std::string& device, FileId* id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    *id = {device, st.st_dev, st.st_ino};
    return true;
}

// One event device of a remote, opened without blocking.
struct EventFile {
    int fd = -1;
    std::string path;
    FileId id;
    WPADEvdevStream stream;
    std::vector<WPADEvdevEvent> events;  // read and not yet applied
    bool dropping = false;  // events were lost: skip to the next report
    bool toldBurst = false;
    std::set<FileId>* ended = nullptr;  // where a file that ended is kept

    ~EventFile() {
        if (fd >= 0) close(fd);
    }
    // Null, or why the file is no event device (errno tells the rest).
    const char* Open(const std::string& file, const std::string& device, std::set<FileId>* endedFiles) {
        path = file;
        ended = endedFiles;
        fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::strerror(errno);
        struct stat st {};
        if (fstat(fd, &st) != 0) return std::strerror(errno);
        id = {device, st.st_dev, st.st_ino};
        // The kernel's are character devices; a pipe stands for one when a
        // stream is replayed.
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            ended->insert(id);
            return "not an event device";
        }
        return nullptr;
    }
    // Reads what is there, at most kEventBytesPerFrame (the rest waits for
    // the next frame); false once the device has gone (its stream ended or
    // failed), with one line that says so. The file is then kept in *ended.
    bool Read(const std::string& who) {
        uint8_t buffer[4096];
        for (size_t total = 0;;) {
            if (total >= kEventBytesPerFrame) {
                if (!toldBurst) {
                    OSReport("wpad: %s: %s gives more than %zu bytes of events in a frame, more than a remote "
                             "sends; the rest is read in the frames after\n", who.c_str(), path.c_str(),
                             kEventBytesPerFrame);
                    toldBurst = true;
                }
                return true;
            }
            const ssize_t got = read(fd, buffer, std::min(sizeof buffer, kEventBytesPerFrame - total));
            if (got > 0) {
                stream.Feed(buffer, size_t(got), &events);
                total += size_t(got);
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
            ended->insert(id);
            return false;
        }
    }
};

// The state the kernel reports, kept between frames.
struct RemoteState {
    int32_t accel[3] = {};
    bool accelChanged = false;
    float stick[2] = {};
};

// What the finder keeps of the remotes between looks.
struct EvdevBook {
    // The remotes that are open, by parent; a remote takes itself out when
    // it goes, so that the next look finds it again.
    std::map<std::string, class EvdevRemote*> open;
    // Event files that ended or are no event devices: not opened again
    // while they are there (a new device brings new files).
    std::set<FileId> ended;
};

class EvdevRemote final : public WPADHostDevice {
  public:
    // Without its extension: SetExtension opens that.
    EvdevRemote(WPADEvdevRemoteFiles files, std::shared_ptr<EvdevBook> book)
        : files_(std::move(files)), book_(std::move(book)) {
        files_.extension.clear();
        name_ = "Wii Remote " + fs::path(files_.buttons).filename().string();
        book_->open[files_.parent] = this;
    }
    ~EvdevRemote() override {
        const auto it = book_->open.find(files_.parent);
        if (it != book_->open.end() && it->second == this) book_->open.erase(it);
    }

    // Empty when both files are open and read; otherwise the line that says
    // why the remote cannot be used.
    std::string Start() {
        for (EventFile* f : {&buttons_, &accel_}) {
            const std::string& path = f == &buttons_ ? files_.buttons : files_.accel;
            const std::string& device = f == &buttons_ ? files_.buttonsDevice : files_.accelDevice;
            if (const char* why = f->Open(path, device, &book_->ended)) {
                const int error = errno;
                return "wpad: the Wii Remote's " + path + " cannot be opened (" + why + ")" +
                       (error == EACCES ? ": see README, \"Playing\", for the permission it needs" : "");
            }
        }
        // The kernel's devices never end while they are there: one that
        // ends at once is a file left behind, not a remote.
        for (EventFile* f : {&buttons_, &accel_}) {
            if (!f->Read(name_)) {
                return "wpad: the Wii Remote's " + f->path +
                       " ended as soon as it was opened (no device writes it); it is not used while it is there";
            }
        }
        ResyncKeys();
        return {};
    }

    std::string Describe() const override { return name_; }

    // Whether discovery still lists this remote's files as they were opened.
    bool StillThere(const WPADEvdevRemoteFiles& listed) const {
        FileId b, a;
        return IdOfPath(listed.buttons, listed.buttonsDevice, &b) && b == buttons_.id &&
               IdOfPath(listed.accel, listed.accelDevice, &a) && a == accel_.id;
    }
    // The remote has gone though its files did not end: its next Poll says so.
    void MarkGone() { gone_ = true; }

    // A stick extension plugged in or pulled out between looks (a new one
    // may come under the same name).
    void SetExtension(const std::string& file, const std::string& device) {
        FileId id;
        const bool there = !file.empty() && IdOfPath(file, device, &id) && book_->ended.count(id) == 0;
        if (there && extension_ != nullptr && extension_->id == id) return;
        if (extension_ == nullptr && !there) return;
        extension_.reset();
        state_.stick[0] = state_.stick[1] = 0.0f;
        if (!there) return;
        auto opened = std::make_unique<EventFile>();
        if (opened->Open(file, device, &book_->ended) == nullptr) extension_ = std::move(opened);
    }

    bool Poll(WPADHostRemote* r) override {
        if (gone_) return false;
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
                state_.stick[0] = state_.stick[1] = 0.0f;
            }
        }
        r->present = true;
        r->deviceType = extension_ != nullptr ? WPAD_DEV_REMOTE_STICK : WPAD_DEV_REMOTE;
        r->buttons = keys_.NextFrame();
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
                // 2 is the key's repeat: no change.
                if (e.value == 1) keys_.Press(WPADEvdevButtonBit(e.code));
                if (e.value == 0) keys_.Release(WPADEvdevButtonBit(e.code));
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
        f->events.clear();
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
        keys_.Hold(held);
    }

    WPADEvdevRemoteFiles files_;
    std::shared_ptr<EvdevBook> book_;
    bool gone_ = false;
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
    WPADHostButtons keys_;  // the buttons, a state a frame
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

namespace {

// The number in "inputN" or "eventM" (digits only), or -1.
long long NumberAfter(const std::string& leaf, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (leaf.size() <= n || leaf.size() > n + 9 || leaf.compare(0, n, prefix) != 0) return -1;
    long long value = 0;
    for (size_t i = n; i < leaf.size(); ++i) {
        if (leaf[i] < '0' || leaf[i] > '9') return -1;
        value = value * 10 + (leaf[i] - '0');
    }
    return value;
}

}  // namespace

std::vector<WPADEvdevRemoteFiles> WPADEvdevDiscover(const WPADEvdevFolders& folders,
                                                    std::vector<std::string>* problems, bool* listed) {
    // Per parent and role, the newest device (the highest inputN): while a
    // remote comes back, its old devices may still be listed beside the new.
    struct Role {
        long long input = -1;
        std::string file, device;
        void Take(long long n, std::string f, std::string d) {
            if (n <= input) return;
            input = n;
            file = std::move(f);
            device = std::move(d);
        }
    };
    struct Found {
        Role buttons, accel, extension;
    };
    auto problem = [&](const std::string& line) {
        if (problems != nullptr) problems->push_back(line);
    };
    std::map<std::string, Found> byParent;
    std::error_code ec;
    fs::directory_iterator it(folders.inputClass, ec);
    if (listed != nullptr) *listed = !ec;
    size_t entries = 0;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (++entries > kFolderEntriesMax) {
            problem("wpad: " + folders.inputClass + " lists more than 4096 devices; the rest are not looked at");
            break;
        }
        const fs::path dir = it->path();
        const long long input = NumberAfter(dir.filename().string(), "input");
        if (input < 0) continue;
        std::string name, keys, abs;
        const char* why = nullptr;
        if (!ReadAttribute(dir / "name", &name, &why)) {
            // A device that went between the listing and the read is no
            // fault.
            std::error_code gone;
            if (fs::exists(dir / "name", gone)) problem("wpad: " + (dir / "name").string() + " " + why + "; its device is left out");
            continue;
        }
        const bool isButtons = EndsWith(name, "Wii Remote");
        const bool isAccel = EndsWith(name, "Wii Remote Accelerometer");
        const bool isStick = EndsWith(name, "Wii Remote Nunchuk");
        if (!isButtons && !isAccel && !isStick) continue;
        const fs::path caps = dir / "capabilities" / (isButtons ? "key" : "abs");
        if (!ReadAttribute(caps, isButtons ? &keys : &abs, &why)) {
            std::error_code gone;
            if (fs::exists(caps, gone)) problem("wpad: " + caps.string() + " " + why + "; its device is left out");
            continue;
        }
        std::string event;
        std::error_code inner;
        size_t leaves = 0;
        for (fs::directory_iterator e(dir, inner), stop; !inner && e != stop && ++leaves <= kFolderEntriesMax;
             e.increment(inner)) {
            const std::string leaf = e->path().filename().string();
            if (NumberAfter(leaf, "event") >= 0) event = leaf;
        }
        if (event.empty()) continue;
        const fs::path parent = fs::canonical(dir / "device", inner);
        if (inner) continue;
        Found& f = byParent[parent.string()];
        std::string file = (fs::path(folders.devices) / event).string();
        if (isButtons && HasBit(keys, BTN_A) && HasBit(keys, BTN_B) && HasBit(keys, BTN_MODE) && HasBit(keys, BTN_1) &&
            HasBit(keys, BTN_2)) {
            f.buttons.Take(input, std::move(file), dir.filename().string());
        } else if (isAccel && HasBit(abs, ABS_RX) && HasBit(abs, ABS_RY) && HasBit(abs, ABS_RZ)) {
            f.accel.Take(input, std::move(file), dir.filename().string());
        } else if (isStick && HasBit(abs, ABS_HAT0X) && HasBit(abs, ABS_HAT0Y)) {
            f.extension.Take(input, std::move(file), dir.filename().string());
        }
    }
    std::vector<WPADEvdevRemoteFiles> remotes;
    for (const auto& [parent, f] : byParent) {
        if (!f.buttons.file.empty() && !f.accel.file.empty())
            remotes.push_back({parent, f.buttons.file, f.accel.file, f.extension.file, f.buttons.device,
                               f.accel.device, f.extension.device});
    }
    return remotes;
}

struct WPADHostEvdevFinder::Shared {
    WPADEvdevFolders folders;
    std::shared_ptr<EvdevBook> book = std::make_shared<EvdevBook>();
    // Folders that are no device, said once.
    std::set<std::string> toldProblems;
    // Remotes that could not be used at the last look, by their buttons'
    // file, and what was said: tried again at each look, said again only
    // when the reason changes or after they were used.
    std::map<std::string, std::string> refused;
};

WPADHostEvdevFinder::WPADHostEvdevFinder(WPADEvdevFolders folders) : shared_(std::make_shared<Shared>()) {
    shared_->folders = std::move(folders);
}

WPADHostEvdevFinder::~WPADHostEvdevFinder() = default;

void WPADHostEvdevFinder::Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) {
    std::vector<std::string> problems;
    bool listed = false;
    const std::vector<WPADEvdevRemoteFiles> remotes = WPADEvdevDiscover(shared_->folders, &problems, &listed);
    for (const std::string& line : problems) {
        if (shared_->toldProblems.insert(line).second) OSReport("%s\n", line.c_str());
    }
    EvdevBook& book = *shared_->book;
    if (listed) {
        // A remote no longer listed as it was opened has gone, even when
        // its files did not end (they may have been taken over by another
        // device of the same name).
        for (const auto& [parent, remote] : book.open) {
            const auto it = std::find_if(remotes.begin(), remotes.end(), [&parent = parent](const WPADEvdevRemoteFiles& f) {
                return f.parent == parent;
            });
            if (it == remotes.end() || !remote->StillThere(*it)) remote->MarkGone();
        }
        // Ended files are forgotten once they are no longer there.
        std::set<FileId> there;
        for (const WPADEvdevRemoteFiles& f : remotes) {
            const std::pair<const std::string*, const std::string*> files[] = {
                {&f.buttons, &f.buttonsDevice}, {&f.accel, &f.accelDevice}, {&f.extension, &f.extensionDevice}};
            for (auto [path, device] : files) {
                FileId id;
                if (!path->empty() && IdOfPath(*path, *device, &id)) there.insert(id);
            }
        }
        std::erase_if(book.ended, [&](const FileId& id) { return there.count(id) == 0; });
    }
    std::map<std::string, std::string> refused;
    for (const WPADEvdevRemoteFiles& files : remotes) {
        const auto open = book.open.find(files.parent);
        if (open != book.open.end()) {
            open->second->SetExtension(files.extension, files.extensionDevice);
            continue;
        }
        FileId b, a;
        if ((IdOfPath(files.buttons, files.buttonsDevice, &b) && book.ended.count(b) != 0) ||
            (IdOfPath(files.accel, files.accelDevice, &a) && book.ended.count(a) != 0)) {
            continue;
        }
        auto remote = std::make_unique<EvdevRemote>(files, shared_->book);
        const std::string why = remote->Start();
        if (!why.empty()) {
            // Tried again at the next look: a remote just paired may not be
            // open to the user yet.
            const auto before = shared_->refused.find(files.buttons);
            if (before == shared_->refused.end() || before->second != why) OSReport("%s\n", why.c_str());
            refused[files.buttons] = why;
            continue;
        }
        remote->SetExtension(files.extension, files.extensionDevice);
        found->push_back(std::move(remote));
    }
    shared_->refused = std::move(refused);
}
