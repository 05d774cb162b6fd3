// A button pressed and let go, or let go and pressed again, within one frame,
// through each live source's own road: the kernel's event stream (pipes in a
// folder shaped as the sysfs input class), SDL's controller events (a
// virtual controller) and the window's keys. The game sees every change, a
// frame each, as the console's remote, which sends its buttons with every
// report, lets it; and +record then +input replays the same presses.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <linux/input.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/wpad_host.h"
#include "platform/wpad/wpad_live.h"
#include "platform/wpad/tests/wpad_virtual_pad.h"

namespace wpad_buttons_test {

// What the game read of remote 1 in each frame (its newest sample).
struct Read {
    bool any = false;
    uint32_t held = 0, pressed = 0, released = 0;
    bool operator==(const Read&) const = default;
};

Read StepAndRead() {
    Read r;
    if (!WPADHostStepFrame()) return r;
    KPADStatus s[KPAD_RING_SIZE];
    const int32_t n = KPADRead(0, s, KPAD_RING_SIZE);
    if (n <= 0) return r;
    return {true, s[0].heldButtons, s[0].pressedButtons, s[0].releasedButtons};
}

void Start(WPADHostSource* source) {
    WPADHostSetSource(source);
    KPADInit();
}

// The orders of A's changes within one frame, and the frames from it on as
// the game reads them.
constexpr int kFramesRead = 6;
struct Order {
    const char* what;
    bool heldBefore;
    std::vector<bool> changes;  // true: pressed, false: let go
    uint32_t held[kFramesRead];
    uint32_t pressed[kFramesRead];
};
constexpr uint32_t A = KPAD_BUTTON_A;
const Order kOrders[] = {
    {"pressed", false, {true}, {A, A, A, A, A, A}, {A}},
    {"pressed and let go", false, {true, false}, {A}, {A}},
    {"held, let go and pressed again", true, {false, true}, {0, A, A, A, A, A}, {0, A}},
    {"pressed, let go and pressed again", false, {true, false, true}, {A, 0, A, A, A, A}, {A, 0, A}},
    {"held, let go, pressed and let go", true, {false, true, false}, {0, A}, {0, A}},
    // Faster than a player taps: two of the taps show, and A ends up.
    {"tapped five times", false, {true, false, true, false, true, false, true, false, true, false}, {A, 0, A},
     {A, 0, A}},
};

// Plays every order on a source whose A the test presses and lets go with
// `a`; the game's reads of every frame go to *reads.
void PlayOrders(const std::function<void(bool down)>& a, std::vector<Read>* reads) {
    bool down = false;
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.what);
        if (down != o.heldBefore) {
            a(o.heldBefore);
            down = o.heldBefore;
        }
        // Two frames settle A as the order finds it.
        for (int f = 0; f < 2; ++f) reads->push_back(StepAndRead());
        ASSERT_TRUE(reads->back().any);
        ASSERT_EQ(reads->back().held, o.heldBefore ? A : 0u);
        for (bool change : o.changes) a(change);
        down = o.changes.back();
        for (int f = 0; f < kFramesRead; ++f) {
            const Read r = StepAndRead();
            reads->push_back(r);
            EXPECT_EQ(r.held, o.held[f]) << "frame " << f;
            EXPECT_EQ(r.pressed, o.pressed[f]) << "frame " << f;
        }
    }
}

class WPADButtons : public ::testing::Test {
  protected:
    void SetUp() override {
        WPADHostReset();
        OSSetReportHook(&Quiet);
        char pattern[] = "/tmp/wpad_buttons_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        WPADHostReset();
        OSSetReportHook(nullptr);
        std::filesystem::remove_all(folder_);
    }
    static void Quiet(const char*) {}

    // Plays the orders on the live source through a recorder, then the
    // recording: the replay reads what the live run read.
    void PlayAndReplay(WPADHostLive* live, const std::function<void(bool)>& a) {
        const std::string path = folder_ + "/orders.txt";
        std::vector<Read> played, replayed;
        {
            WPADHostRecorder recorder;
            ASSERT_EQ(recorder.Open(path.c_str(), live), WPADRecordingResult::Ok);
            Start(&recorder);
            PlayOrders(a, &played);
            ASSERT_TRUE(recorder.Close());
        }
        WPADHostReset();
        WPADHostRecording back;
        ASSERT_EQ(back.Open(path.c_str(), nullptr), WPADRecordingResult::Ok);
        Start(&back);
        for (size_t f = 0; f < played.size(); ++f) replayed.push_back(StepAndRead());
        EXPECT_TRUE(replayed == played);
    }

    std::string folder_;
};

TEST_F(WPADButtons, EveryChangeWithinAFrameReachesTheGameThroughTheKernelsEvents) {
    wpadtest::FakeKernel k;
    k.AddRemote(0, "hid-a");
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(k.Folders()));
    PlayAndReplay(&live, [&](bool down) { k.Key(0, BTN_A, down); });
}

TEST_F(WPADButtons, EveryChangeWithinAFrameReachesTheGameThroughTheKeyboard) {
    WPADHostKeyboard keyboard;
    WPADHostLive live;
    live.SetKeyboard(&keyboard);
    // The keyboard stands for remote 1 from its first key on.
    keyboard.Key(SDL_SCANCODE_2, true);
    keyboard.Key(SDL_SCANCODE_2, false);
    PlayAndReplay(&live, [&](bool down) { keyboard.Key(SDL_SCANCODE_RETURN, down); });
}

// Each change is an event of SDL's, as a controller's driver gives them
// when SDL updates the controller between them.
TEST_F(WPADButtons, EveryChangeWithinAFrameReachesTheGameThroughSdlsEvents) {
    wpadtest::VirtualPad pad;
    ASSERT_NE(pad.Controller(), nullptr) << pad.Error();
    WPADHostLive live;
    live.Add(WPADHostSdlPad(pad.Controller(), "a test pad"));
    PlayAndReplay(&live, [&](bool down) {
        SDL_JoystickSetVirtualButton(pad.Joystick(), SDL_CONTROLLER_BUTTON_A, down ? 1 : 0);
        SDL_GameControllerUpdate();
    });
}

// A controller's right trigger, an axis that sends no button event, is the
// remote's B (beside the right shoulder button) once pulled past half way.
TEST_F(WPADButtons, AControllersRightTriggerPulledIsB) {
    wpadtest::VirtualPad pad;
    ASSERT_NE(pad.Controller(), nullptr) << pad.Error();
    WPADHostLive live;
    live.Add(WPADHostSdlPad(pad.Controller(), "a test pad"));
    Start(&live);
    constexpr uint32_t B = KPAD_BUTTON_B;
    struct Pull {
        const char* what;
        Sint16 axis;  // the joystick's axis, -32768 let go to 32767 pulled through
        uint32_t held, pressed, released;
    };
    const Pull pulls[] = {
        {"let go", -32768, 0, 0, 0},
        {"a quarter of the way", -16384, 0, 0, 0},
        {"pulled through", 32767, B, B, 0},
        {"still pulled", 32767, B, 0, 0},
        {"let go again", -32768, 0, 0, B},
    };
    for (const Pull& p : pulls) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad.Joystick(), SDL_CONTROLLER_AXIS_TRIGGERRIGHT, p.axis), 0)
            << SDL_GetError();
        const Read r = StepAndRead();
        ASSERT_TRUE(r.any);
        EXPECT_EQ(r.held, p.held);
        EXPECT_EQ(r.pressed, p.pressed);
        EXPECT_EQ(r.released, p.released);
    }
}

}  // namespace wpad_buttons_test
