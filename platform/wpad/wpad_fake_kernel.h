// Test support: a folder shaped as the kernel's sysfs input class and its
// event files, the files being pipes a test writes kernel events into, as the
// driver of a Wii Remote would. As with the kernel, a device that goes takes
// its event file with it, and one that comes makes a new one. Used by the
// remotes' tests and the program's; a test may write it from another process
// (fork after making it).
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/wpad/wpad_live.h"

namespace wpadtest {

namespace fs = std::filesystem;

// A capability file: the bits as the kernel prints them, 64-bit words, the
// most significant first.
inline std::string Caps(std::initializer_list<uint32_t> bits) {
    uint64_t words[12] = {};
    uint32_t top = 0;
    for (uint32_t b : bits) {
        words[b / 64] |= uint64_t{1} << (b % 64);
        top = std::max(top, b / 64);
    }
    std::string text;
    for (int32_t w = int32_t(top); w >= 0; --w) {
        char word[24];
        std::snprintf(word, sizeof word, w == int32_t(top) ? "%llx" : " %llx", (unsigned long long)words[w]);
        text += word;
    }
    return text;
}

// A folder shaped as /sys/class/input and /dev/input, with the remote's
// event files as pipes the test writes.
class FakeKernel {
  public:
    FakeKernel() {
        char pattern[] = "/tmp/wpad_live_XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ + "/class");
        fs::create_directories(root_ + "/dev");
        fs::create_directories(root_ + "/parents");
    }
    ~FakeKernel() {
        for (auto& [n, fd] : writers_) close(fd);
        fs::remove_all(root_);
    }
    WPADEvdevFolders Folders() const { return {root_ + "/class", root_ + "/dev"}; }

    // One input device: its sysfs folder and its event file eventN (a pipe
    // opened for writing). As the kernel does, each device gets a sysfs
    // folder inputK of its own, never one that an earlier device had.
    void AddDevice(int n, const std::string& name, const std::string& parent, const std::string& keys,
                   const std::string& abs) {
        // Another process may have written this folder too.
        while (fs::exists(root_ + "/class/input" + std::to_string(nextInput_))) ++nextInput_;
        const std::string dir = root_ + "/class/input" + std::to_string(nextInput_++);
        folders_[n] = dir;
        fs::create_directories(dir + "/capabilities");
        fs::create_directories(dir + "/event" + std::to_string(n));
        fs::create_directories(root_ + "/parents/" + parent);
        std::ofstream(dir + "/name") << name << "\n";
        std::ofstream(dir + "/capabilities/key") << keys << "\n";
        std::ofstream(dir + "/capabilities/abs") << abs << "\n";
        fs::create_directory_symlink("../../parents/" + parent, dir + "/device");
        const std::string file = root_ + "/dev/event" + std::to_string(n);
        mkfifo(file.c_str(), 0600);
        writers_[n] = open(file.c_str(), O_RDWR | O_NONBLOCK);
    }
    // The driver's three devices of one remote: buttons n, accelerometer n+1.
    void AddRemote(int n, const std::string& parent) {
        AddDevice(n, "Maker Wii Remote", parent,
                  Caps({KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_DOWN, KEY_NEXT, KEY_PREVIOUS, BTN_1, BTN_2, BTN_A, BTN_B,
                        BTN_MODE}),
                  "0");
        AddDevice(n + 1, "Maker Wii Remote Accelerometer", parent, "0", Caps({ABS_RX, ABS_RY, ABS_RZ}));
    }
    void Write(int n, std::initializer_list<WPADEvdevEvent> events) {
        for (const WPADEvdevEvent& e : events) {
            input_event raw{};
            raw.type = e.type;
            raw.code = e.code;
            raw.value = e.value;
            (void)WriteBytes(n, &raw, sizeof raw);
        }
    }
    // False when the pipe did not take them all (or the device is not there).
    bool WriteBytes(int n, const void* bytes, size_t size) {
        const auto it = writers_.find(n);
        return it != writers_.end() && write(it->second, bytes, size) == ssize_t(size);
    }
    void Accel(int n, int32_t x, int32_t y, int32_t z) {
        Write(n, {{EV_ABS, ABS_RX, x}, {EV_ABS, ABS_RY, y}, {EV_ABS, ABS_RZ, z}, {EV_SYN, SYN_REPORT, 0}});
    }
    void Key(int n, uint16_t code, bool down) { Write(n, {{EV_KEY, code, down ? 1 : 0}, {EV_SYN, SYN_REPORT, 0}}); }
    // A Nunchuk on a remote's parent: its stick as the driver reports it.
    void AddNunchuk(int n, const std::string& parent) {
        AddDevice(n, "Maker Wii Remote Nunchuk", parent, Caps({BTN_C, BTN_Z}),
                  Caps({ABS_HAT0X, ABS_HAT0Y, ABS_RX, ABS_RY, ABS_RZ}));
    }
    void Stick(int n, int32_t x, int32_t y) {
        Write(n, {{EV_ABS, ABS_HAT0X, x}, {EV_ABS, ABS_HAT0Y, y}, {EV_SYN, SYN_REPORT, 0}});
    }
    // The device goes: its writer closes (the reader sees the stream end),
    // and its sysfs folder and its event file go.
    void Remove(int n) {
        const auto it = writers_.find(n);
        if (it != writers_.end()) close(it->second);
        writers_.erase(n);
        Hide(n);
    }
    // Its sysfs folder and event file go, but the stream stays open (a
    // reader sees no end).
    void Hide(int n) {
        fs::remove_all(folders_[n]);
        folders_.erase(n);
        fs::remove(root_ + "/dev/event" + std::to_string(n));
    }
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
    std::map<int, int> writers_;
    std::map<int, std::string> folders_;  // each device's sysfs folder
    int nextInput_ = 0;
};

}  // namespace wpadtest
