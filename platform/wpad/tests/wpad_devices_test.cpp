// The kernel's remotes as they come and go: a folder shaped as the sysfs
// input class whose event files are pipes written by another process (so the
// reader shares nothing with the writer, and a writer killed ends its streams
// as a driver's would), remotes that go and come back through new event
// files in each order the kernel may show them, files that cannot be opened
// yet, files that end or never run dry, sysfs files that are no sysfs files,
// and the Nunchuk's stick.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/wpad_host.h"
#include "platform/wpad/wpad_live.h"

namespace wpad_devices_test {

namespace fs = std::filesystem;
using wpadtest::Caps;
using wpadtest::FakeKernel;

std::vector<std::string> g_lines;
void Collect(const char* text) { g_lines.emplace_back(text); }
size_t Count(const std::string& part) {
    return size_t(std::count_if(g_lines.begin(), g_lines.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}
std::string AllLines() {
    std::string all;
    for (const std::string& l : g_lines) all += l + (l.empty() || l.back() != '\n' ? "\n" : "");
    return all;
}

std::vector<std::pair<int32_t, int32_t>> g_connects;
void OnConnect(int32_t channel, int32_t reason) { g_connects.emplace_back(channel, reason); }
std::vector<std::pair<int32_t, int32_t>> g_extensions;
void OnExtension(int32_t channel, int32_t type) { g_extensions.emplace_back(channel, type); }

std::vector<int32_t> ConnectsOf(int32_t channel) {
    std::vector<int32_t> reasons;
    for (auto [ch, reason] : g_connects)
        if (ch == channel) reasons.push_back(reason);
    return reasons;
}

// The fake kernel written by a process of its own. The steps are given
// before it starts (the process has its own copy of them and of the kernel);
// Run(i) has it carry out step i and waits until it did.
class KernelWriter {
  public:
    using Step = std::function<void(FakeKernel&)>;
    KernelWriter(FakeKernel* kernel, std::vector<Step> steps) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            uint8_t i = 0;
            while (read(down[0], &i, 1) == 1) {
                if (i < steps.size()) steps[i](*kernel);
                if (write(up[1], &i, 1) != 1) break;
            }
            // Without the kernel's clean-up: the test's process owns the folder.
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~KernelWriter() {
        close(to_);
        close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool Run(size_t step) {
        const uint8_t i = uint8_t(step);
        uint8_t done = 0;
        return pid_ > 0 && write(to_, &i, 1) == 1 && read(from_, &done, 1) == 1 && done == i;
    }
    // Ends the writer by a signal: every stream it held ends at once, and
    // its sysfs folders stay behind.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class WPADDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        WPADHostReset();
        g_lines.clear();
        g_connects.clear();
        g_extensions.clear();
        OSSetReportHook(&Collect);
    }
    void TearDown() override {
        WPADHostReset();
        OSSetReportHook(nullptr);
    }
    void Start(WPADHostLive* live) {
        WPADHostSetSource(live);
        KPADInit();
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            KPADSetConnectCallback(ch, &OnConnect);
            WPADSetExtensionCallback(ch, &OnExtension);
        }
    }
    // A look's worth of frames: each new look comes in them.
    static bool Frames(uint32_t n, const std::function<void()>& each = {}) {
        for (uint32_t f = 0; f < n; ++f) {
            if (each) each();
            if (!WPADHostStepFrame()) return false;
        }
        return true;
    }
    // The newest sample's x over its z (the remote's calibration scales
    // both alike), the backlog read to its end.
    static float NewestX(int32_t channel) {
        KPADStatus s[KPAD_RING_SIZE];
        KPADStatus newest{};
        for (int32_t n; (n = KPADRead(channel, s, KPAD_RING_SIZE)) > 0;) newest = s[0];
        return newest.accel.z != 0.0f ? newest.accel.x / newest.accel.z : -99.0f;
    }
};

// A remote that goes and comes back through new event files takes its slot
// again, in each order the kernel may show it: the old devices gone before
// the new ones come, the new ones listed while the old still are, the old
// folders and files gone while something still holds their streams open,
// its files taken over by new ones without the old ones ending, and one of
// its two devices going alone. "Went away" is said once, the game
// hears it go and come back, and the other remote plays on.
TEST_F(WPADDevices, ARemoteThatGoesAndComesBackThroughNewFilesTakesItsSlotAgain) {
    // The writer's own record of the accelerometers it writes each frame.
    struct Writing {
        std::set<int> accels;
    };
    struct Case {
        const char* what;
        std::vector<KernelWriter::Step> phases;  // a look's worth of frames after each
        const char* back;                        // the name it comes back with
        float x;                                 // its accelerometer's x once back
    };
    static Writing w;
    auto gone = [](std::vector<int> devices) {
        return [devices](FakeKernel& k) {
            for (int n : devices) {
                k.Remove(n);
                w.accels.erase(n);
            }
        };
    };
    auto hidden = [](FakeKernel& k) {
        k.Hide(0);
        k.Hide(1);
    };
    auto back = [](FakeKernel& k) {
        k.AddRemote(10, "hid-a");
        w.accels.insert(11);
    };
    // New files in place of the old ones between two looks, the old streams
    // still open and never ending: under the same names (new inodes) or new
    // event numbers, in the same parent.
    auto takenOver = [](int first) {
        return [first](FakeKernel& k) {
            k.Hide(0);
            k.Hide(1);
            k.AddRemote(first, "hid-a");
            w.accels.erase(1);
            w.accels.insert(first + 1);
        };
    };
    auto accelBack = [](FakeKernel& k) {
        k.AddDevice(11, "Maker Wii Remote Accelerometer", "hid-a", "0", Caps({ABS_RX, ABS_RY, ABS_RZ}));
        w.accels.insert(11);
    };
    auto buttonsBack = [](FakeKernel& k) {
        k.AddDevice(10, "Maker Wii Remote", "hid-a",
                    Caps({KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_DOWN, KEY_NEXT, KEY_PREVIOUS, BTN_1, BTN_2, BTN_A, BTN_B,
                          BTN_MODE}),
                    "0");
    };
    const Case cases[] = {
        {"gone, then back", {gone({0, 1}), back}, "Wii Remote event10", 0.55f},
        {"back while the old devices are still listed", {back, gone({0, 1})}, "Wii Remote event10", 0.55f},
        {"its folders and files gone, its streams still held open", {hidden, back}, "Wii Remote event10", 0.55f},
        {"its files taken over by new ones of the same names", {takenOver(0)}, "Wii Remote event0", 0.05f},
        {"its files taken over by new ones of other numbers", {takenOver(10)}, "Wii Remote event10", 0.55f},
        {"only its accelerometer gone, then back", {gone({1}), accelBack}, "Wii Remote event0", 0.55f},
        {"only its buttons gone, then back", {gone({0}), buttonsBack}, "Wii Remote event10", 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FakeKernel k;
        std::vector<KernelWriter::Step> steps = {
            [](FakeKernel& k) {
                k.AddRemote(0, "hid-a");
                k.AddRemote(2, "hid-b");
                w.accels = {1, 3};
            },
            // A frame's reports: each accelerometer its own x (event n: n × 5 counts).
            [](FakeKernel& k) {
                for (int n : w.accels) k.Accel(n, n * 5, 0, 100);
            }};
        steps.insert(steps.end(), c.phases.begin(), c.phases.end());
        KernelWriter writer(&k, steps);
        ASSERT_TRUE(writer.Run(0));
        WPADHostLive live;
        live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
        Start(&live);
        auto tick = [&] { ASSERT_TRUE(writer.Run(1)); };
        ASSERT_TRUE(Frames(WPADHostLive::kFindEvery, tick));
        ASSERT_TRUE(WPADHostIsConnected(0));
        EXPECT_NEAR(NewestX(0), 0.05f, 1e-5f);
        for (size_t p = 0; p < c.phases.size(); ++p) {
            ASSERT_TRUE(writer.Run(2 + p));
            ASSERT_TRUE(Frames(WPADHostLive::kFindEvery, tick));
        }
        ASSERT_TRUE(Frames(WPADHostLive::kFindEvery, tick));
        EXPECT_EQ(Count("Remote 1 went away: Wii Remote event0"), 1u) << AllLines();
        EXPECT_EQ(Count(std::string("Remote 1 connected: ") + c.back), c.back == std::string("Wii Remote event0") ? 2u : 1u)
            << AllLines();
        EXPECT_EQ(Count("went away"), 1u) << AllLines();
        EXPECT_EQ(ConnectsOf(0), (std::vector<int32_t>{WPAD_ERR_NONE, WPAD_ERR_NO_CONTROLLER, WPAD_ERR_NONE}));
        EXPECT_EQ(ConnectsOf(1), (std::vector<int32_t>{WPAD_ERR_NONE})) << "the other remote played on";
        EXPECT_TRUE(WPADHostIsConnected(0));
        EXPECT_NEAR(NewestX(0), c.x, 1e-5f) << "the remote that came back is read from its new files";
        EXPECT_NEAR(NewestX(1), 0.15f, 1e-5f);
        WPADHostReset();
    }
}

// Streams that end are not a remote to connect again at each look: a
// writer killed by a signal leaves its sysfs folders and event files behind
// (the remote goes once, and is not connected and lost again twice a
// second), and event files that end as soon as they are opened, or are no
// devices at all, are said once and never connected. A remote that comes
// with new files is connected at once.
TEST_F(WPADDevices, FilesThatEndAreNotConnectedAgainAtEachLook) {
    {
        FakeKernel k;
        KernelWriter writer(&k, {[](FakeKernel& k) { k.AddRemote(0, "hid-a"); },
                                 [](FakeKernel& k) { k.Accel(1, 0, 0, 100); }});
        ASSERT_TRUE(writer.Run(0));
        WPADHostLive live;
        live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
        Start(&live);
        ASSERT_TRUE(writer.Run(1));
        ASSERT_TRUE(Frames(1));
        ASSERT_TRUE(WPADHostIsConnected(0));
        writer.Kill();
        ASSERT_TRUE(Frames(10 * WPADHostLive::kFindEvery));
        EXPECT_EQ(Count("Remote 1 connected"), 1u) << AllLines();
        EXPECT_EQ(Count("Remote 1 went away: Wii Remote event0"), 1u) << AllLines();
        EXPECT_EQ(Count("No remote is connected"), 1u) << AllLines();
        EXPECT_EQ(g_lines.size(), 3u) << AllLines();
        EXPECT_FALSE(WPADHostIsConnected(0));
        // The remote paired again: new devices beside the old files.
        KernelWriter again(&k, {[](FakeKernel& k) { k.AddRemote(10, "hid-a"); }});
        ASSERT_TRUE(again.Run(0));
        ASSERT_TRUE(Frames(WPADHostLive::kFindEvery));
        EXPECT_EQ(Count("Remote 1 connected: Wii Remote event10"), 1u) << AllLines();
        EXPECT_TRUE(WPADHostIsConnected(0));
        WPADHostReset();
    }
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> make;
        const char* line;
    };
    const Case cases[] = {
        {"pipes whose writer is gone",
         [](FakeKernel& k) {
             KernelWriter writer(&k, {[](FakeKernel& k) { k.AddRemote(0, "hid-a"); }});
             ASSERT_TRUE(writer.Run(0));
             writer.Kill();
         },
         "event0 ended as soon as it was opened (no device writes it); it is not used while it is there"},
        {"the null device",
         [](FakeKernel& k) {
             k.AddRemote(0, "hid-a");
             k.Remove(0);
             k.Remove(1);
             k.AddRemote(0, "hid-a");
             fs::remove(k.Root() + "/dev/event0");
             fs::create_symlink("/dev/null", k.Root() + "/dev/event0");
         },
         "event0 ended as soon as it was opened"},
        {"regular files",
         [](FakeKernel& k) {
             k.AddRemote(0, "hid-a");
             for (const char* leaf : {"/dev/event0", "/dev/event1"}) {
                 fs::remove(k.Root() + leaf);
                 std::ofstream(k.Root() + leaf) << "left behind";
             }
         },
         "event0 cannot be opened (not an event device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FakeKernel k;
        c.make(k);
        WPADHostLive live;
        live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
        Start(&live);
        ASSERT_TRUE(Frames(10 * WPADHostLive::kFindEvery));
        EXPECT_EQ(Count(c.line), 1u) << AllLines();
        EXPECT_EQ(Count("Remote 1 connected"), 0u) << AllLines();
        EXPECT_EQ(g_lines.size(), 2u) << "the file's line and that no remote is connected\n" << AllLines();
        WPADHostReset();
    }
}

// A remote whose event files cannot be opened when it is first seen (the
// device node not made yet, or not yet open to the user, as for a remote
// just paired) is said once and tried again at each look; it connects as
// soon as it can be opened.
TEST_F(WPADDevices, ARemoteThatCannotBeOpenedYetIsTriedAgainAtEachLook) {
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> refuse, allow;
        const char* why;
        bool asUser;  // run as a user the files are not open to
    };
    const Case cases[] = {
        {"its event file not made yet",
         [](FakeKernel& k) { fs::rename(k.Root() + "/dev/event0", k.Root() + "/dev/later"); },
         [](FakeKernel& k) { fs::rename(k.Root() + "/dev/later", k.Root() + "/dev/event0"); },
         "cannot be opened (No such file or directory)", false},
        {"not open to the user yet",
         [](FakeKernel& k) {
             for (const char* leaf : {"", "/class", "/dev", "/parents"}) chmod((k.Root() + leaf).c_str(), 0755);
             chmod((k.Root() + "/dev/event0").c_str(), 0600);
             chmod((k.Root() + "/dev/event1").c_str(), 0600);
         },
         [](FakeKernel& k) {
             chmod((k.Root() + "/dev/event0").c_str(), 0666);
             chmod((k.Root() + "/dev/event1").c_str(), 0666);
         },
         "cannot be opened (Permission denied): see README, \"Playing\", for the permission it needs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FakeKernel k;
        k.AddRemote(0, "hid-a");
        c.refuse(k);
        bool dropped = false;  // running as the ordinary user, root kept aside
        // 0 when all went as it should; else the step that did not.
        auto run = [&]() -> int {
            WPADHostLive live;
            live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
            Start(&live);
            if (!Frames(3 * WPADHostLive::kFindEvery) || WPADHostIsConnected(0)) return 1;
            if (Count(c.why) != 1) return 2;
            // Access is granted by the system, not by the user.
            if (dropped && seteuid(0) != 0) return 5;
            c.allow(k);
            if (dropped && seteuid(65534) != 0) return 6;
            k.Accel(1, 0, 0, 100);
            if (!Frames(WPADHostLive::kFindEvery) || !WPADHostIsConnected(0)) return 3;
            if (Count("Remote 1 connected: Wii Remote event0") != 1 || Count("cannot be opened") != 1) return 4;
            return 0;
        };
        if (!c.asUser || getuid() != 0) {
            if (c.asUser && access((k.Root() + "/dev/event0").c_str(), R_OK) == 0) GTEST_SKIP() << "files open to all";
            EXPECT_EQ(run(), 0) << AllLines();
        } else {
            // Root opens anything: the run drops to an ordinary user first.
            EXPECT_EXIT(
                {
                    if (setresgid(65534, 65534, 0) != 0 || setresuid(65534, 65534, 0) != 0) _exit(10);
                    dropped = true;
                    const int result = run();
                    if (result != 0) std::fputs(AllLines().c_str(), stderr);
                    _exit(result);
                },
                ::testing::ExitedWithCode(0), "");
        }
        WPADHostReset();
    }
}

// What never ends is read within a bound, without blocking: an event device
// that never runs dry gives at most a bound of bytes a frame (the rest waits)
// and a sysfs file that never ends, is a pipe or holds a line longer than
// any the kernel writes leaves its device out. Each is one line, said once;
// the remote beside them connects.
TEST_F(WPADDevices, WhatNeverEndsIsReadWithinABoundWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> make;
        const char* line;
        bool connects;  // the hostile remote is still a remote
    };
    auto replace = [](FakeKernel& k, const std::string& leaf, const std::function<void(const std::string&)>& by) {
        // The hostile remote's files: input2 and input3 (events 10, 11).
        const std::string path = k.Root() + leaf;
        fs::remove(path);
        by(path);
    };
    const Case cases[] = {
        {"an event device that never runs dry",
         [&](FakeKernel& k) { replace(k, "/dev/event11", [](auto& p) { fs::create_symlink("/dev/zero", p); }); },
         "event11 gives more than 65536 bytes of events in a frame", true},
        {"a name that never ends",
         [&](FakeKernel& k) { replace(k, "/class/input2/name", [](auto& p) { fs::create_symlink("/dev/zero", p); }); },
         "input2/name is not a regular file; its device is left out", false},
        {"a name that is a pipe",
         [&](FakeKernel& k) { replace(k, "/class/input2/name", [](auto& p) { mkfifo(p.c_str(), 0600); }); },
         "input2/name is not a regular file; its device is left out", false},
        {"capabilities that are a pipe",
         [&](FakeKernel& k) {
             replace(k, "/class/input2/capabilities/key", [](auto& p) { mkfifo(p.c_str(), 0600); });
         },
         "input2/capabilities/key is not a regular file; its device is left out", false},
        {"a name longer than any the kernel writes",
         [&](FakeKernel& k) {
             replace(k, "/class/input2/name", [](auto& p) { std::ofstream(p) << std::string(10000, 'W'); });
         },
         "input2/name holds a line longer than 4096 bytes; its device is left out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        FakeKernel k;
        k.AddRemote(0, "hid-a");
        k.AddRemote(10, "hid-b");
        c.make(k);
        WPADHostLive live;
        live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
        Start(&live);
        ASSERT_TRUE(Frames(3 * WPADHostLive::kFindEvery, [&] { k.Accel(1, 0, 0, 100); }));
        EXPECT_EQ(Count(c.line), 1u) << AllLines();
        EXPECT_EQ(Count("Remote 1 connected: Wii Remote event0"), 1u) << AllLines();
        EXPECT_NEAR(NewestX(0), 0.0f, 1e-6f);
        EXPECT_EQ(Count("Remote 2 connected: Wii Remote event10"), c.connects ? 1u : 0u) << AllLines();
        EXPECT_EQ(Count("went away"), 0u) << AllLines();
        WPADHostReset();
    }
}

// The Nunchuk: the kernel's stick device on the remote's parent makes the
// remote a remote with a stick extension (the game's extension callback
// hears it come and go), its stick's axes are the extension's stick as the
// console's library reports it (x right, y up, -1 to 1: the driver's counts
// over 100), and one plugged in again through new files is read again. A
// Nunchuk's stream that ended is not plugged in again at each look.
TEST_F(WPADDevices, TheNunchuksStickIsTheExtensionsStickAndItsType) {
    FakeKernel k;
    k.AddRemote(0, "hid-a");
    k.AddNunchuk(2, "hid-a");
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    Start(&live);
    // The frames between looks leave a backlog, read from its oldest end:
    // the newest sample is the first of the last read that finds any.
    auto newest = [](KPADStatus* s) {
        KPADStatus block[KPAD_RING_SIZE];
        bool any = false;
        for (int32_t n; (n = KPADRead(0, block, KPAD_RING_SIZE)) > 0; any = true) *s = block[0];
        return any;
    };
    KPADStatus s{};
    ASSERT_TRUE(Frames(1));
    ASSERT_TRUE(newest(&s));
    EXPECT_EQ(s.deviceType, WPAD_DEV_REMOTE_STICK);
    int32_t type = -1;
    EXPECT_EQ(WPADProbe(0, &type), WPAD_ERR_NONE);
    EXPECT_EQ(type, WPAD_DEV_REMOTE_STICK);
    struct Stick {
        const char* what;
        int32_t x, y;
        KPADVec2 expected;
    };
    const Stick sticks[] = {
        {"centred", 0, 0, {0.0f, 0.0f}},
        {"right", 100, 0, {1.0f, 0.0f}},
        {"up", 0, 100, {0.0f, 1.0f}},
        {"down and left, half way", -50, -25, {-0.5f, -0.25f}},
        {"beyond the driver's usual reach", 120, -127, {1.0f, -1.0f}},
    };
    for (const Stick& st : sticks) {
        SCOPED_TRACE(st.what);
        k.Stick(2, st.x, st.y);
        ASSERT_TRUE(Frames(1));
        ASSERT_TRUE(newest(&s));
        EXPECT_FLOAT_EQ(s.exStick.x, st.expected.x);
        EXPECT_FLOAT_EQ(s.exStick.y, st.expected.y);
        EXPECT_EQ(s.deviceType, WPAD_DEV_REMOTE_STICK);
    }
    // Pulled out: a remote alone, its stick at rest.
    k.Remove(2);
    ASSERT_TRUE(Frames(1));
    ASSERT_TRUE(newest(&s));
    EXPECT_EQ(s.deviceType, WPAD_DEV_REMOTE);
    EXPECT_EQ(s.exStick.x, 0.0f);
    EXPECT_EQ(s.exStick.y, 0.0f);
    EXPECT_EQ(g_extensions, (std::vector<std::pair<int32_t, int32_t>>{{0, WPAD_DEV_REMOTE}}));
    // Plugged in again (new files): found at the next look.
    k.AddNunchuk(4, "hid-a");
    ASSERT_TRUE(Frames(WPADHostLive::kFindEvery));
    k.Stick(4, -100, 50);
    ASSERT_TRUE(Frames(1));
    ASSERT_TRUE(newest(&s));
    EXPECT_EQ(s.deviceType, WPAD_DEV_REMOTE_STICK);
    EXPECT_FLOAT_EQ(s.exStick.x, -1.0f);
    EXPECT_FLOAT_EQ(s.exStick.y, 0.5f);
    EXPECT_EQ(g_extensions.back(), std::make_pair(0, WPAD_DEV_REMOTE_STICK));
    // A stick whose writer was killed leaves its files behind: pulled out
    // once, and not plugged in and pulled out again at each look.
    k.Remove(4);
    KernelWriter writer(&k, {[](FakeKernel& k) { k.AddNunchuk(6, "hid-a"); }});
    ASSERT_TRUE(writer.Run(0));
    ASSERT_TRUE(Frames(WPADHostLive::kFindEvery));
    writer.Kill();
    const size_t before = g_extensions.size();
    ASSERT_TRUE(Frames(10 * WPADHostLive::kFindEvery));
    EXPECT_EQ(g_extensions.size(), before + 1) << "pulled out once";
    EXPECT_EQ(g_extensions.back(), std::make_pair(0, WPAD_DEV_REMOTE));
    EXPECT_TRUE(WPADHostIsConnected(0));
    EXPECT_EQ(Count("went away"), 0u) << AllLines();
}

// A game controller through SDL's own road (a virtual joystick, which SDL
// 2.26 gives no sensor): one without an accelerometer is named once and not
// used, however often the finder looks, and one named as a Wii Remote is
// left to the kernel's road without a word.
TEST(WPADDevicesSdl, APadWithoutAnAccelerometerIsNamedOnceAndAWiiRemoteIsLeftToTheKernel) {
    g_lines.clear();
    OSSetReportHook(&Collect);
    {
        WPADHostSdlFinder finder;
        std::vector<std::unique_ptr<WPADHostDevice>> found;
        finder.Find(&found);
        if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) GTEST_SKIP() << "no game controllers here: " << AllLines();
        const size_t real = found.size();
        std::vector<int> attached;
        for (const char* name : {"Maker Pad", "Maker Wii Remote"}) {
            SDL_VirtualJoystickDesc pad{};
            pad.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            pad.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            pad.naxes = SDL_CONTROLLER_AXIS_MAX;
            pad.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            pad.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1u;
            pad.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1u;
            pad.name = name;
            const int index = SDL_JoystickAttachVirtualEx(&pad);
            ASSERT_GE(index, 0) << SDL_GetError();
            attached.push_back(index);
        }
        for (int look = 0; look < 3; ++look) finder.Find(&found);
        EXPECT_EQ(found.size(), real);
        EXPECT_EQ(Count("wpad: Maker Pad has no accelerometer: it cannot dance, and is not used"), 1u) << AllLines();
        EXPECT_EQ(Count("Wii Remote"), 0u) << AllLines();
        for (auto it = attached.rbegin(); it != attached.rend(); ++it) EXPECT_EQ(SDL_JoystickDetachVirtual(*it), 0);
    }
    OSSetReportHook(nullptr);
}

}  // namespace wpad_devices_test
