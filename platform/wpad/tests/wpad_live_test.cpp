// Live remotes: kernel event streams replayed through the reader the program
// uses (a folder shaped as the sysfs input class, the event files as pipes),
// the four slots, the keyboard through SDL's queue, SDL's accelerometer
// conversion and the recorder.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/os_sdl.h"
#include "platform/vi/vi.h"
#include "platform/wpad/wpad_host.h"
#include "platform/wpad/wpad_live.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/tests/wpad_virtual_pad.h"

namespace fs = std::filesystem;

namespace wpad_live_test {

using wpadtest::Caps;
using wpadtest::FakeKernel;

std::vector<std::string> g_lines;
void Collect(const char* text) { g_lines.emplace_back(text); }
bool Said(const std::string& part) {
    for (const std::string& l : g_lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::pair<int32_t, int32_t>> g_connects;
void OnConnect(int32_t channel, int32_t reason) { g_connects.emplace_back(channel, reason); }

class WPADLive : public ::testing::Test {
  protected:
    void SetUp() override {
        WPADHostReset();
        g_lines.clear();
        g_connects.clear();
        OSSetReportHook(&Collect);
    }
    void TearDown() override {
        WPADHostReset();
        OSSetReportHook(nullptr);
    }
    void Start(WPADHostSource* source) {
        WPADHostSetSource(source);
        KPADInit();
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) KPADSetConnectCallback(ch, &OnConnect);
    }
};

TEST_F(WPADLive, DiscoveryFindsEachRemoteByNameCapabilitiesAndParent) {
    FakeKernel k;
    k.AddRemote(3, "hid-a");
    k.AddDevice(5, "Maker Wii Remote Nunchuk", "hid-a", Caps({BTN_C, BTN_Z}), Caps({ABS_HAT0X, ABS_HAT0Y}));
    k.AddRemote(7, "hid-b");
    // Not remotes: a keyboard, buttons named as a remote without its
    // buttons, and a remote's buttons whose accelerometer is not there.
    k.AddDevice(10, "AT Translated Set 2 keyboard", "kbd", Caps({KEY_UP, KEY_A}), "0");
    k.AddDevice(11, "Maker Wii Remote", "hid-c", Caps({KEY_UP}), "0");
    k.AddDevice(12, "Maker Wii Remote Accelerometer", "hid-c", "0", Caps({ABS_RX, ABS_RY, ABS_RZ}));
    k.AddDevice(13, "Maker Wii Remote", "hid-d",
                Caps({KEY_UP, BTN_1, BTN_2, BTN_A, BTN_B, BTN_MODE}), "0");
    auto found = WPADEvdevDiscover(k.Folders());
    ASSERT_EQ(found.size(), 2u);
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.buttons < b.buttons; });
    EXPECT_EQ(found[0].buttons, k.Root() + "/dev/event3");
    EXPECT_EQ(found[0].accel, k.Root() + "/dev/event4");
    EXPECT_EQ(found[0].extension, k.Root() + "/dev/event5");
    EXPECT_EQ(found[1].buttons, k.Root() + "/dev/event7");
    EXPECT_EQ(found[1].accel, k.Root() + "/dev/event8");
    EXPECT_EQ(found[1].extension, "");
    // A folder that is not there finds nothing.
    EXPECT_TRUE(WPADEvdevDiscover({k.Root() + "/none", k.Root() + "/dev"}).empty());
}

TEST(WPADLiveMaps, KernelButtonCodesAreTheConsolesButtonBits) {
    const std::pair<uint16_t, uint32_t> table[] = {
        {KEY_LEFT, KPAD_BUTTON_LEFT}, {KEY_RIGHT, KPAD_BUTTON_RIGHT}, {KEY_UP, KPAD_BUTTON_UP},
        {KEY_DOWN, KPAD_BUTTON_DOWN}, {KEY_NEXT, KPAD_BUTTON_PLUS},   {KEY_PREVIOUS, KPAD_BUTTON_MINUS},
        {BTN_1, KPAD_BUTTON_1},       {BTN_2, KPAD_BUTTON_2},         {BTN_A, KPAD_BUTTON_A},
        {BTN_B, KPAD_BUTTON_B},       {BTN_MODE, KPAD_BUTTON_HOME},   {BTN_C, 0},
        {KEY_A, 0}};
    uint32_t all = 0;
    for (auto [code, bit] : table) {
        EXPECT_EQ(WPADEvdevButtonBit(code), bit) << code;
        all |= bit;
    }
    EXPECT_EQ(all, KPAD_BUTTON_MASK & ~0x0000u);
}

TEST(WPADLiveMaps, TheStreamKeepsAnEventCutBetweenReads) {
    input_event raw[2] = {};
    raw[0].type = EV_ABS;
    raw[0].code = ABS_RX;
    raw[0].value = -42;
    raw[1].type = EV_SYN;
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw);
    WPADEvdevStream stream;
    std::vector<WPADEvdevEvent> events;
    stream.Feed(bytes, 10, &events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stream.Pending(), 10u);
    stream.Feed(bytes + 10, sizeof raw - 10, &events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EV_ABS);
    EXPECT_EQ(events[0].code, ABS_RX);
    EXPECT_EQ(events[0].value, -42);
    EXPECT_EQ(events[1].type, EV_SYN);
    EXPECT_EQ(stream.Pending(), 0u);
}

// The counts per g come from the remote at rest; a remote that moves, or
// whose still reading is no gravity, leaves them as they were.
TEST(WPADLiveMaps, TheAccelerometerIsCalibratedFromRestAtOneG) {
    struct Case {
        const char* what;
        int32_t x, y, z;
        int32_t wobble;
        bool measured;
        float countsPerG;
    };
    const Case cases[] = {
        {"face up", 0, 0, 104, 0, true, 104.0f},
        {"tilted", 48, 0, 84, 1, true, std::hypot(48.5f, 84.0f)},
        {"moving", 0, 0, 104, 9, false, 100.0f},
        {"too strong for gravity", 0, 0, 300, 0, false, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WPADAccelCalibration cal;
        KPADVec3 last{};
        for (uint32_t i = 0; i < WPADAccelCalibration::kStillSamples * 2; ++i) {
            const int32_t w = (i % 2) ? c.wobble : 0;
            last = cal.ToG(c.x + w, c.y, c.z);
        }
        EXPECT_EQ(cal.Measured(), c.measured);
        EXPECT_NEAR(cal.CountsPerG(), c.countsPerG, 0.01f);
        if (c.measured) {
            EXPECT_NEAR(std::sqrt(last.x * last.x + last.y * last.y + last.z * last.z), 1.0f, 0.01f);
        }
    }
}

// The routine's motion in the driver's counts: a remote at rest (100 counts
// a g, so the calibration measures 100), then a swing with A pressed and
// let go, some frames with two reports.
struct Frame {
    std::vector<std::array<int32_t, 3>> reports;
    uint32_t buttons;
};
std::vector<Frame> Routine() {
    std::vector<Frame> frames;
    for (int f = 0; f < 40; ++f) frames.push_back({{{0, 0, 100}}, 0});
    for (int f = 0; f < 60; ++f) {
        const int32_t a = int32_t(std::lround(150 * std::sin(f * 0.3)));
        Frame frame{{{a, -a / 2, 100 + a / 3}}, (f >= 10 && f < 20) ? KPAD_BUTTON_A : 0u};
        if (f % 7 == 0) frame.reports.push_back({a + 5, 1 - a / 2, 98});
        frames.push_back(frame);
    }
    return frames;
}

// What KPADRead hands the game in each frame, newest first.
using Reads = std::vector<std::vector<KPADStatus>>;
void ReadFrame(Reads* reads) {
    KPADStatus s[KPAD_RING_SIZE];
    const int32_t n = KPADRead(0, s, KPAD_RING_SIZE);
    reads->emplace_back(s, s + std::max(n, 0));
}

void ExpectSameReads(const Reads& a, const Reads& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t f = 0; f < a.size(); ++f) {
        ASSERT_EQ(a[f].size(), b[f].size()) << "frame " << f;
        for (size_t i = 0; i < a[f].size(); ++i) {
            EXPECT_EQ(a[f][i].heldButtons, b[f][i].heldButtons) << "frame " << f;
            EXPECT_EQ(a[f][i].pressedButtons, b[f][i].pressedButtons) << "frame " << f;
            EXPECT_EQ(a[f][i].accel.x, b[f][i].accel.x) << "frame " << f;
            EXPECT_EQ(a[f][i].accel.y, b[f][i].accel.y) << "frame " << f;
            EXPECT_EQ(a[f][i].accel.z, b[f][i].accel.z) << "frame " << f;
        }
    }
}

TEST_F(WPADLive, AReplayedKernelStreamReachesTheGameAsTheSameMotionAsARecording) {
    const std::vector<Frame> routine = Routine();
    Reads fromKernel, fromRecording;
    {
        FakeKernel k;
        k.AddRemote(0, "hid-a");
        WPADHostLive live;
        live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
        Start(&live);
        uint32_t held = 0;
        for (const Frame& f : routine) {
            for (uint32_t bit : {KPAD_BUTTON_A}) {
                if ((f.buttons & bit) != (held & bit)) k.Key(0, BTN_A, (f.buttons & bit) != 0);
            }
            held = f.buttons;
            for (const auto& r : f.reports) k.Accel(1, r[0], r[1], r[2]);
            ASSERT_TRUE(WPADHostStepFrame());
            ReadFrame(&fromKernel);
        }
        EXPECT_TRUE(Said("Remote 1 connected: Wii Remote event0"));
    }
    WPADHostReset();
    WPADHostScript script;
    script.Connect(0, 0);
    // The frame's newest report is its sample.
    for (uint32_t f = 0; f < routine.size(); ++f) {
        const auto& r = routine[f].reports.back();
        script.Samples(f, 0, {{float(r[0]) / 100.0f, float(r[1]) / 100.0f, float(r[2]) / 100.0f}})
            .Buttons(f, 0, routine[f].buttons);
    }
    std::string text;
    ASSERT_EQ(WPADHostFormatRecording(&script, &text), WPADRecordingResult::Ok);
    ASSERT_EQ(WPADHostParseRecording(text.data(), text.size(), &script, nullptr), WPADRecordingResult::Ok);
    Start(&script);
    for (size_t f = 0; f < routine.size(); ++f) {
        ASSERT_TRUE(WPADHostStepFrame());
        ReadFrame(&fromRecording);
    }
    ExpectSameReads(fromKernel, fromRecording);
    // The swing reached the game, with A held through frames 50 to 59.
    EXPECT_EQ(fromKernel[50][0].pressedButtons, KPAD_BUTTON_A);
    EXPECT_EQ(fromKernel[60][0].releasedButtons, KPAD_BUTTON_A);
    ASSERT_EQ(fromKernel[47].size(), 1u) << "a frame of two reports";
    EXPECT_EQ(fromKernel[47][0].accel.z, 0.98f) << "its newest";
}

// However fast the remote reports (the driver passes on every report: about
// 100 a second, up to twelve in a frame the host was slow to read), the
// game gets one sample a frame, the frame's newest reading, as the console's
// game hands its motion recognition one a frame; a frame without a report
// repeats the last reading. A button pressed and let go between two frames
// is held in the frame that read it.
TEST_F(WPADLive, ARemoteGivesOneSampleAFrameWhateverItsReportRateAndKeepsItsTaps) {
    struct Case {
        const char* what;
        uint32_t reports;    // reports in the frame, x = 1, 2, ... counts
        std::vector<std::pair<uint16_t, bool>> keys;  // key events before the reports
        float x;             // the sample's x
        uint32_t held;       // the sample's held buttons
        uint32_t pressed;
    };
    const Case cases[] = {
        {"one report", 1, {}, 0.01f, 0, 0},
        {"two reports, 100 a second", 2, {}, 0.02f, 0, 0},
        {"none: the last reading stands", 0, {}, 0.02f, 0, 0},
        {"twelve reports: the newest", 12, {}, 0.12f, 0, 0},
        {"A tapped between two frames", 1, {{BTN_A, true}, {BTN_A, false}}, 0.01f, KPAD_BUTTON_A, KPAD_BUTTON_A},
        {"the next frame releases it", 1, {}, 0.01f, 0, 0},
        {"B pressed and held", 2, {{BTN_B, true}}, 0.02f, KPAD_BUTTON_B, KPAD_BUTTON_B},
        {"B still held", 1, {}, 0.01f, KPAD_BUTTON_B, 0},
        {"B let go", 0, {{BTN_B, false}}, 0.01f, 0, 0},
    };
    FakeKernel k;
    k.AddRemote(0, "hid-a");
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    Start(&live);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [code, down] : c.keys) k.Key(0, code, down);
        for (uint32_t i = 1; i <= c.reports; ++i) k.Accel(1, int32_t(i), 0, 100);
        ASSERT_TRUE(WPADHostStepFrame());
        KPADStatus s[KPAD_RING_SIZE];
        ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
        EXPECT_EQ(s[0].accel.x, c.x);
        EXPECT_EQ(s[0].heldButtons, c.held);
        EXPECT_EQ(s[0].pressedButtons, c.pressed);
    }
}

// A remote that goes mid-routine, its stream cut inside an event: one line
// names it, the game's callback hears the disconnection, the other remote
// plays on, and the remote connects again when the kernel brings it back.
TEST_F(WPADLive, ARemoteThatGoesMidRoutineIsDisconnectedAndTheOthersPlayOn) {
    FakeKernel k;
    k.AddRemote(0, "hid-a");
    k.AddRemote(2, "hid-b");
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    Start(&live);
    for (int f = 0; f < 10; ++f) {
        k.Accel(1, 0, 0, 100);
        k.Accel(3, 10, 0, 100);
        ASSERT_TRUE(WPADHostStepFrame());
    }
    ASSERT_TRUE(WPADHostIsConnected(0));
    ASSERT_TRUE(WPADHostIsConnected(1));
    input_event half{};
    half.type = EV_ABS;
    ASSERT_TRUE(k.WriteBytes(1, &half, sizeof half / 2));
    k.Remove(1);
    k.Remove(0);
    k.Accel(3, 20, 0, 100);
    ASSERT_TRUE(WPADHostStepFrame());
    EXPECT_FALSE(WPADHostIsConnected(0));
    EXPECT_TRUE(WPADHostIsConnected(1));
    EXPECT_TRUE(Said("cut inside an event (12 bytes dropped)"));
    EXPECT_TRUE(Said("Remote 1 went away: Wii Remote event0"));
    ASSERT_FALSE(g_connects.empty());
    EXPECT_EQ(g_connects.back(), std::make_pair(0, WPAD_ERR_NO_CONTROLLER));
    KPADStatus s[KPAD_RING_SIZE];
    ASSERT_EQ(KPADRead(1, s, KPAD_RING_SIZE), 11);
    EXPECT_EQ(s[0].accel.x, 0.2f);
    // Back (hot-plug): found at the next look, in the free slot.
    k.AddRemote(0, "hid-a");
    for (uint32_t f = 11; f < 2 * WPADHostLive::kFindEvery + 1; ++f) ASSERT_TRUE(WPADHostStepFrame());
    EXPECT_TRUE(WPADHostIsConnected(0));
    EXPECT_EQ(g_connects.back(), std::make_pair(0, WPAD_ERR_NONE));
}

// A reading out of the accelerometer's range leaves its report out (the last
// good reading stands, one line says so); events lost by the kernel are
// skipped to the next report.
TEST_F(WPADLive, AbsurdReadingsAndLostEventsAreLeftOut) {
    FakeKernel k;
    k.AddRemote(0, "hid-a");
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    Start(&live);
    k.Accel(1, 0, 0, 100);
    ASSERT_TRUE(WPADHostStepFrame());
    k.Accel(1, 50, 0, 2000000000);
    k.Accel(1, -5000, 0, 100);
    ASSERT_TRUE(WPADHostStepFrame());
    k.Write(1, {{EV_ABS, ABS_RX, 30}, {EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_RX, 70}, {EV_SYN, SYN_REPORT, 0}});
    k.Accel(1, 40, 0, 100);
    ASSERT_TRUE(WPADHostStepFrame());
    KPADStatus s[KPAD_RING_SIZE];
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 3);
    EXPECT_EQ(s[2].accel.z, 1.0f);
    EXPECT_EQ(s[1].accel.x, 0.0f) << "the frame of absurd readings repeats the last good one";
    EXPECT_EQ(s[1].accel.z, 1.0f);
    EXPECT_EQ(s[0].accel.x, 0.4f) << "only the report after the lost events";
    EXPECT_TRUE(Said("out of its range"));
    EXPECT_TRUE(WPADHostIsConnected(0));
}

TEST_F(WPADLive, NoRemoteIsToldOnceAndTheKeyboardStandsForRemoteOne) {
    FakeKernel k;
    WPADHostKeyboard keyboard;
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    live.SetKeyboard(&keyboard);
    Start(&live);
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(WPADHostStepFrame());
    EXPECT_EQ(std::count_if(g_lines.begin(), g_lines.end(),
                            [](const std::string& l) { return l.rfind("No remote is connected: pair a Wii Remote", 0) == 0; }),
              1);
    EXPECT_FALSE(WPADHostIsConnected(0));
    // A tap shorter than a frame still reaches the game as a press.
    keyboard.Key(SDL_SCANCODE_RETURN, true);
    keyboard.Key(SDL_SCANCODE_RETURN, false);
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_TRUE(WPADHostIsConnected(0));
    KPADStatus s[KPAD_RING_SIZE];
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
    EXPECT_EQ(s[0].pressedButtons, KPAD_BUTTON_A);
    EXPECT_EQ(s[0].accel.z, 1.0f);
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
    EXPECT_EQ(s[0].releasedButtons, KPAD_BUTTON_A);
    // A remote that comes takes remote 1 from the keyboard, whose keys go
    // on reaching it.
    k.AddRemote(0, "hid-a");
    for (uint32_t f = 5; f < WPADHostLive::kFindEvery; ++f) ASSERT_TRUE(WPADHostStepFrame());
    while (KPADRead(0, s, KPAD_RING_SIZE) > 0) {
    }
    keyboard.Key(SDL_SCANCODE_SPACE, true);
    k.Accel(1, 0, 100, 0);
    ASSERT_TRUE(WPADHostStepFrame());
    EXPECT_TRUE(live.HasDevice(0));
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
    EXPECT_EQ(s[0].heldButtons, KPAD_BUTTON_B);
    EXPECT_EQ(s[0].accel.y, 1.0f);
    EXPECT_TRUE(Said("Remote 1 connected: Wii Remote event0"));
    // Beside the remote, the keys add to its own buttons and never take
    // them away: the remote's A held, the keyboard's B held, then let go.
    k.Key(0, BTN_A, true);
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
    EXPECT_EQ(s[0].heldButtons, KPAD_BUTTON_A | KPAD_BUTTON_B);
    keyboard.Key(SDL_SCANCODE_SPACE, false);
    ASSERT_TRUE(WPADHostStepFrame());
    ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
    EXPECT_EQ(s[0].heldButtons, KPAD_BUTTON_A) << "the keyboard idle, the remote's A stays";
    EXPECT_EQ(s[0].releasedButtons, KPAD_BUTTON_B);
}

TEST(WPADLiveMaps, TheKeysAreTheRemotesButtons) {
    const std::pair<SDL_Scancode, uint32_t> table[] = {
        {SDL_SCANCODE_RETURN, KPAD_BUTTON_A}, {SDL_SCANCODE_SPACE, KPAD_BUTTON_B},
        {SDL_SCANCODE_1, KPAD_BUTTON_1},      {SDL_SCANCODE_2, KPAD_BUTTON_2},
        {SDL_SCANCODE_EQUALS, KPAD_BUTTON_PLUS}, {SDL_SCANCODE_MINUS, KPAD_BUTTON_MINUS},
        {SDL_SCANCODE_HOME, KPAD_BUTTON_HOME}, {SDL_SCANCODE_LEFT, KPAD_BUTTON_LEFT},
        {SDL_SCANCODE_RIGHT, KPAD_BUTTON_RIGHT}, {SDL_SCANCODE_UP, KPAD_BUTTON_UP},
        {SDL_SCANCODE_DOWN, KPAD_BUTTON_DOWN}, {SDL_SCANCODE_F5, 0},
        {SDL_SCANCODE_Q, 0}};
    for (auto [key, bit] : table) EXPECT_EQ(WPADKeyboardButtonBit(key), bit) << key;
    EXPECT_TRUE(WPADKeyboardIsReset(SDL_SCANCODE_F5));
    EXPECT_TRUE(WPADKeyboardIsPower(SDL_SCANCODE_F12));
    EXPECT_FALSE(WPADKeyboardIsPower(SDL_SCANCODE_F5));
}

WPADHostKeyboard* g_keyboard = nullptr;
void ToKeyboard(int32_t scancode, bool down) { g_keyboard->Key(scancode, down); }
std::atomic<int> g_resets{0};

template <typename F>
bool WaitFor(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The keyboard as the program gets it: SDL's event queue, drained by the
// window's thread (SDL's dummy video driver stands for a display).
TEST(WPADLiveKeyboard, KeysReachTheButtonsThroughTheWindowsEventQueue) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    OSSetClockMode(OSClockMode::AutoAdvance, 0);
    WPADHostKeyboard keyboard;
    g_keyboard = &keyboard;
    VIHostSetKeyHook(&ToKeyboard);
    VIHostConfig config;
    config.window = true;
    config.source = VIRetraceSource::VirtualClock;
    VIHostSetConfig(config);
    VIInit();
    ASSERT_TRUE(WaitFor([] { return VIHostIsWindowOpen(); }));
    g_resets = 0;
    OSResetCallback previous = OSSetResetCallback([] { ++g_resets; });
    auto push = [](SDL_Scancode key, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = key;
        e.key.repeat = repeat ? 1 : 0;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        return SDL_PushEvent(&e) == 1;
    };
    ASSERT_TRUE(push(SDL_SCANCODE_RETURN, true));
    ASSERT_TRUE(push(SDL_SCANCODE_LEFT, true));
    ASSERT_TRUE(push(SDL_SCANCODE_F5, true));
    EXPECT_TRUE(WaitFor([] { return g_resets.load() == 1; }));
    EXPECT_EQ(keyboard.TakeButtons(), KPAD_BUTTON_A | KPAD_BUTTON_LEFT);
    ASSERT_TRUE(push(SDL_SCANCODE_RETURN, false));
    ASSERT_TRUE(push(SDL_SCANCODE_F5, true));
    EXPECT_TRUE(WaitFor([] { return g_resets.load() == 2; }));
    EXPECT_EQ(keyboard.TakeButtons(), KPAD_BUTTON_LEFT);
    VIHostSetStatus("Remote 1 connected");
    VIHostShutdown();
    VIHostSetKeyHook(nullptr);
    OSSetResetCallback(previous);
    OSSetClockMode(OSClockMode::Real);
    ::unsetenv("SDL_VIDEODRIVER");
    g_keyboard = nullptr;
}

// A game controller read through SDL as it delivers a controller's input: a
// virtual controller's buttons through SDL's joystick and controller events,
// the accelerometer's readings as SDL's sensor events. The frame's sample is
// its newest reading (a frame without one repeats the last; one out of range
// is left out), and a button pressed and let go between two frames is held
// in the frame that reads it. Nothing is left in SDL's queue.
TEST(WPADLiveSdl, APadsButtonsTapsAndAccelerometerReachItsFrames) {
    wpadtest::VirtualPad virtualPad;
    ASSERT_NE(virtualPad.Controller(), nullptr) << virtualPad.Error();
    SDL_Joystick* joystick = virtualPad.Joystick();
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    std::unique_ptr<WPADHostDevice> pad = WPADHostSdlPad(virtualPad.Controller(), "a test pad");
    const auto sensor = [id](float x, float y, float z) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERSENSORUPDATE;
        e.csensor.which = id;
        e.csensor.sensor = SDL_SENSOR_ACCEL;
        e.csensor.data[0] = x;
        e.csensor.data[1] = y;
        e.csensor.data[2] = z;
        (void)SDL_PushEvent(&e);
    };
    const float g = SDL_STANDARD_GRAVITY;
    struct Case {
        const char* what;
        std::function<void()> before;  // what SDL delivers before the frame
        float z;                       // the sample's z (the reading's y over g)
        uint32_t buttons;
    };
    const Case cases[] = {
        {"level at rest", [&] { sensor(0.0f, g, 0.0f); }, 1.0f, 0},
        {"two readings: the newest", [&] { sensor(0.0f, 2 * g, 0.0f); sensor(0.0f, 0.5f * g, 0.0f); }, 0.5f, 0},
        {"none: the last stands", [] {}, 0.5f, 0},
        {"out of range: left out", [&] { sensor(0.0f, 40 * g, 0.0f); }, 0.5f, 0},
        {"A tapped between two frames",
         [&] {
             SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
             SDL_GameControllerUpdate();
             SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
         },
         0.5f, KPAD_BUTTON_A},
        {"the next frame lets it go", [] {}, 0.5f, 0},
        {"B held", [&] { SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1); }, 0.5f, KPAD_BUTTON_B},
        {"B still held", [] {}, 0.5f, KPAD_BUTTON_B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        WPADHostRemote r;
        ASSERT_TRUE(pad->Poll(&r));
        EXPECT_TRUE(r.present);
        ASSERT_EQ(r.sampleCount, 1u);
        EXPECT_FLOAT_EQ(r.accel[0].z, c.z);
        EXPECT_EQ(r.buttons, c.buttons);
        SDL_PumpEvents();
        EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE), 0);
    }
}

// SDL's accelerometer (m/s², x right, y up, z toward the player) on the
// remote's axes in g: level, on each side, pointing up, and a swing.
TEST(WPADLiveMaps, SdlAccelerometerReadingsBecomeTheRemotesSamples) {
    const float g = SDL_STANDARD_GRAVITY;
    struct Case {
        const char* what;
        float in[3];
        KPADVec3 out;
    };
    const Case cases[] = {
        {"level, face up", {0.0f, g, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {"rolled onto its right side", {-g, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {"pointing at the ceiling", {0.0f, 0.0f, -g}, {0.0f, 1.0f, 0.0f}},
        {"a swing toward the screen at 2 g", {0.0f, g, 2.0f * g}, {0.0f, -2.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KPADVec3 v = WPADSdlAccelToRemote(c.in);
        EXPECT_FLOAT_EQ(v.x, c.out.x);
        EXPECT_FLOAT_EQ(v.y, c.out.y);
        EXPECT_FLOAT_EQ(v.z, c.out.z);
    }
    const std::pair<int, uint32_t> buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, KPAD_BUTTON_A},        {SDL_CONTROLLER_BUTTON_B, KPAD_BUTTON_B},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, KPAD_BUTTON_B}, {SDL_CONTROLLER_BUTTON_X, KPAD_BUTTON_1},
        {SDL_CONTROLLER_BUTTON_Y, KPAD_BUTTON_2},        {SDL_CONTROLLER_BUTTON_START, KPAD_BUTTON_PLUS},
        {SDL_CONTROLLER_BUTTON_BACK, KPAD_BUTTON_MINUS}, {SDL_CONTROLLER_BUTTON_GUIDE, KPAD_BUTTON_HOME},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, KPAD_BUTTON_UP}, {SDL_CONTROLLER_BUTTON_DPAD_DOWN, KPAD_BUTTON_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, KPAD_BUTTON_LEFT}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, KPAD_BUTTON_RIGHT},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0u}};
    for (auto [sdl, bit] : buttons) EXPECT_EQ(WPADSdlButtonsToRemote(1u << sdl), bit) << sdl;
    EXPECT_EQ(WPADSdlButtonsToRemote((1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_GUIDE)),
              KPAD_BUTTON_A | KPAD_BUTTON_HOME);
}

// ---------------------------------------------------------------------------
// The recorder
// ---------------------------------------------------------------------------

WPADHostScript ASwing(uint32_t frames) {
    WPADHostScript s;
    s.Connect(0, 0).Connect(3, 2);
    for (uint32_t f = 0; f < frames; ++f) {
        s.Samples(f, 0, {{0.1f * float(f % 9), -0.0f, 1.0f / 3.0f}, {float(f) * 1e-3f, 2.5f, -1.0f}});
        s.Buttons(f, 0, (f / 10) % 2 ? KPAD_BUTTON_A : 0);
    }
    s.Disconnect(frames / 2, 2);
    s.Length(frames);
    return s;
}

void ExpectSameFrames(WPADHostSource* a, WPADHostSource* b, uint32_t* frames) {
    WPADHostRemote ra[WPAD_MAX_CONTROLLERS], rb[WPAD_MAX_CONTROLLERS];
    *frames = 0;
    for (;;) {
        const bool more = a->NextFrame(ra);
        ASSERT_EQ(more, b->NextFrame(rb)) << "frame " << *frames;
        if (!more) return;
        for (int ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            ASSERT_EQ(ra[ch].present, rb[ch].present);
            if (!ra[ch].present) continue;
            EXPECT_EQ(ra[ch].buttons, rb[ch].buttons);
            ASSERT_EQ(ra[ch].sampleCount, rb[ch].sampleCount);
            for (uint32_t i = 0; i < ra[ch].sampleCount; ++i) {
                EXPECT_EQ(std::memcmp(&ra[ch].accel[i], &rb[ch].accel[i], sizeof(KPADVec3)), 0) << "frame " << *frames;
            }
        }
        ++*frames;
    }
}

TEST_F(WPADLive, TheRecorderWritesTheFramesAsTheyPlayAndTheyPlayBackBitForBit) {
    char pattern[] = "/tmp/wpad_record_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/dance.txt";
    WPADHostScript played = ASwing(150);
    WPADHostRecorder recorder;
    ASSERT_EQ(recorder.Open(path.c_str(), &played), WPADRecordingResult::Ok);
    WPADHostRemote r[WPAD_MAX_CONTROLLERS];
    uint32_t passed = 0;
    while (recorder.NextFrame(r)) ++passed;
    EXPECT_EQ(passed, 150u);
    EXPECT_TRUE(recorder.Close());
    WPADHostRecording back;
    ASSERT_EQ(back.Open(path.c_str(), nullptr), WPADRecordingResult::Ok);
    WPADHostScript again = ASwing(150);
    uint32_t frames = 0;
    ExpectSameFrames(&again, &back, &frames);
    EXPECT_EQ(frames, 150u);

    // A link in the recording's place, a folder: refused, the frames go on.
    fs::create_symlink(dir + "/elsewhere", dir + "/link.txt");
    for (const std::string& bad : {dir + "/link.txt", dir}) {
        g_lines.clear();
        WPADHostScript s = ASwing(5);
        WPADHostRecorder refused;
        EXPECT_EQ(refused.Open(bad.c_str(), &s), WPADRecordingResult::CannotWrite);
        EXPECT_TRUE(Said("+record: \"" + bad + "\" cannot be written"));
        uint32_t n = 0;
        while (refused.NextFrame(r)) ++n;
        EXPECT_EQ(n, 5u);
        EXPECT_FALSE(refused.Close());
    }
    EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
    fs::remove_all(dir);
}

// The warning screen reads the remotes at its own pace, which is not the same
// in a run in real time and in a +frames run. A recording marks the frame its
// game began with, and its replay's game begins there whatever the warning
// screen read: fewer frames (those left are passed over), as many, or more
// (the screen reads nothing past the mark). A recording without a mark
// plays on as it did. The recording's frame f carries x = f.
TEST_F(WPADLive, AReplaysGameBeginsAtTheFrameItsRecordingsGameBeganWith) {
    char pattern[] = "/tmp/wpad_mark_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/marked.txt";
    WPADHostScript played;
    played.Connect(0, 0).Length(40);
    for (uint32_t f = 0; f < 40; ++f) played.Accel(f, 0, {float(f), 0.0f, 1.0f});
    {
        // The live run: its warning screen read 12 frames, then its game began.
        WPADHostRecorder recorder;
        ASSERT_EQ(recorder.Open(path.c_str(), &played), WPADRecordingResult::Ok);
        Start(&recorder);
        for (int f = 0; f < 12; ++f) ASSERT_TRUE(WPADHostStepFrame());
        WPADHostGameStarts();
        while (WPADHostStepFrame()) {
        }
        EXPECT_TRUE(recorder.Close());
        WPADHostReset();
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n12 game\n12 0 "), std::string::npos) << text.substr(0, 400);

    struct Case {
        const char* what;
        bool marked;
        uint32_t warningSteps;  // the replay's warning screen steps the model so often
        float lastWarning;      // the newest sample the warning screen read
        float firstGame;        // the game's first sample
    };
    const Case cases[] = {
        {"a screen that read fewer frames", true, 9, 8.0f, 12.0f},
        {"as many", true, 12, 11.0f, 12.0f},
        {"more: it waits at the mark", true, 15, 11.0f, 12.0f},
        {"an unmarked recording plays on", false, 15, 14.0f, 15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WPADHostReset();
        std::string replay = text;
        if (!c.marked) replay.erase(replay.find("12 game\n"), 8);
        const std::string file = dir + "/replay.txt";
        std::ofstream(file) << replay;
        WPADHostRecording recording;
        ASSERT_EQ(recording.Open(file.c_str(), nullptr), WPADRecordingResult::Ok);
        Start(&recording);
        for (uint32_t f = 0; f < c.warningSteps; ++f) (void)WPADHostStepFrame();
        KPADStatus s[KPAD_RING_SIZE];
        ASSERT_GE(KPADRead(0, s, KPAD_RING_SIZE), 1);
        EXPECT_EQ(s[0].accel.x, c.lastWarning);
        WPADHostGameStarts();
        ASSERT_TRUE(WPADHostStepFrame());
        ASSERT_EQ(KPADRead(0, s, KPAD_RING_SIZE), 1);
        EXPECT_EQ(s[0].accel.x, c.firstGame);
        recording.Close();
    }
    fs::remove_all(dir);
}

// A disk that fills (a file size limit stands for it): one line, the frames
// go on, and what was written is whole frames that play, as many as the
// line says; a disk full from the first write leaves the file empty, and the
// line says that no frame is kept.
TEST_F(WPADLive, ARecordingThatFillsTheDiskKeepsWhatWasWrittenPlayable) {
    char pattern[] = "/tmp/wpad_full_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/dance.txt";
    struct Case {
        rlim_t sizeLimit;
        const char* says;  // in the line, before the frames kept
    };
    const Case cases[] = {{20000, "could not be written whole (File too large): its first "},
                          {10, "could not be written (File too large): it holds no frame"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeLimit);
        // The child's lines about the recording come back through a pipe,
        // which the size limit does not reach.
        int lines[2];
        ASSERT_EQ(pipe(lines), 0);
        auto record = [&] {
            close(lines[0]);
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.sizeLimit, c.sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            OSSetReportHook(&Collect);
            WPADHostScript played = ASwing(1000);
            WPADHostRecorder recorder;
            if (recorder.Open(path.c_str(), &played) != WPADRecordingResult::Ok) _exit(2);
            WPADHostRemote r[WPAD_MAX_CONTROLLERS];
            uint32_t passed = 0;
            while (recorder.NextFrame(r)) ++passed;
            if (passed != 1000 || recorder.Close()) _exit(3);
            for (const std::string& l : g_lines)
                if (l.find("+record: \"" + path + "\" ") == 0 && write(lines[1], l.data(), l.size()) < 0) _exit(4);
            _exit(0);
        };
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) record();
        close(lines[1]);
        std::string said;
        char buffer[512];
        for (ssize_t got; (got = read(lines[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
        close(lines[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's step that failed";
        ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        const size_t at = said.find(c.says);
        ASSERT_NE(at, std::string::npos) << said;
        const uint32_t saidFrames = uint32_t(std::strtoul(said.c_str() + at + std::strlen(c.says), nullptr, 10));
        if (saidFrames == 0) {
            EXPECT_EQ(c.sizeLimit, 10u);
            EXPECT_EQ(fs::file_size(path), 0u) << "left empty";
            continue;
        }
        WPADHostScript kept;
        ASSERT_EQ(WPADHostLoadRecording(path.c_str(), &kept, nullptr), WPADRecordingResult::Ok);
        EXPECT_EQ(kept.FrameCount(), saidFrames) << "the line gives the frames kept";
        EXPECT_GT(kept.FrameCount(), 60u);
        EXPECT_LT(kept.FrameCount(), 1000u);
        EXPECT_EQ(kept.FrameCount() % 60, 0u) << "whole seconds of frames";
        WPADHostScript again = ASwing(1000);
        WPADHostRemote a[WPAD_MAX_CONTROLLERS], b[WPAD_MAX_CONTROLLERS];
        for (uint32_t f = 0; f < kept.FrameCount(); ++f) {
            ASSERT_TRUE(again.NextFrame(a));
            ASSERT_TRUE(kept.NextFrame(b));
            ASSERT_EQ(a[0].sampleCount, b[0].sampleCount);
            EXPECT_EQ(a[0].accel[1].x, b[0].accel[1].x);
        }
    }
    fs::remove_all(dir);
}

// A recording whose name was given to another file, or which was moved
// away, while it was written: its end says so in one line, it is not whole
// at its name, and the file put there keeps its bytes.
TEST_F(WPADLive, ARecordingWhoseNameNoLongerReachesItIsNotWhole) {
    char pattern[] = "/tmp/wpad_moved_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/dance.txt";
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another file put at the name" : "the file moved away");
        g_lines.clear();
        WPADHostScript played = ASwing(90);
        WPADHostRecorder recorder;
        ASSERT_EQ(recorder.Open(path.c_str(), &played), WPADRecordingResult::Ok);
        WPADHostRemote r[WPAD_MAX_CONTROLLERS];
        for (int f = 0; f < 70; ++f) ASSERT_TRUE(recorder.NextFrame(r));
        fs::rename(path, dir + "/moved.txt");
        if (another) std::ofstream(path) << "the user's notes";
        while (recorder.NextFrame(r)) {
        }
        EXPECT_FALSE(recorder.Close());
        EXPECT_TRUE(Said("+record: \"" + path + "\" no longer names the recording the run wrote"));
        if (another) {
            std::ifstream in(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's notes");
        }
        WPADHostScript moved;
        ASSERT_EQ(WPADHostLoadRecording((dir + "/moved.txt").c_str(), &moved, nullptr), WPADRecordingResult::Ok);
        EXPECT_EQ(moved.FrameCount(), 90u) << "written whole, under the name it was moved to";
        fs::remove(path);
    }
    fs::remove_all(dir);
}

}  // namespace wpad_live_test
