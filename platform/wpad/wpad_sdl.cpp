// Game controllers with an accelerometer through SDL2, as remotes. SDL's
// controller subsystem is opened here with its events off, so that the
// window's thread, which drains SDL's queue, never handles them: the thread
// that steps the model updates the controllers and reads their state.
#include <SDL2/SDL.h>

#include "platform/os/os_sdl.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "platform/os/os.h"
#include "platform/wpad/wpad_live.h"

namespace {

constexpr float kStandardGravity = SDL_STANDARD_GRAVITY;
// A reading beyond this many g is no reading of a hand's motion.
constexpr float kAccelMaxG = 16.0f;

// The right trigger, an axis, beside SDL's buttons (a bit each): it is the
// remote's B as well, both lying under the index finger.
constexpr int kTrigger = SDL_CONTROLLER_BUTTON_MAX;
static_assert(kTrigger < 32);

// What SDL's events told of one pad since its last frame: its buttons'
// presses and releases, in order (SDL's buttons and the trigger, a bit
// each), and the newest accelerometer reading. SDL delivers them in the
// filter below, on the thread that updates the controllers; a test pushes
// them on its own.
struct PadEvents {
    WPADHostButtons buttons;
    float accel[3] = {};
    bool fresh = false;
};

std::mutex g_eventsLock;
std::map<SDL_JoystickID, PadEvents>* g_events = nullptr;  // the pads that are open

// Takes the pads' events out of SDL's queue (their states stay SDL's): the
// window's thread, which drains the queue, never sees them, and a run
// without a window does not pile them up.
int SDLCALL PadEventFilter(void*, SDL_Event* e) {
    const bool button = e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_CONTROLLERBUTTONUP;
    if (!button && e->type != SDL_CONTROLLERSENSORUPDATE) return 1;
    const std::lock_guard<std::mutex> hold(g_eventsLock);
    if (g_events == nullptr) return 0;
    const auto pad = g_events->find(button ? e->cbutton.which : e->csensor.which);
    if (pad == g_events->end()) return 0;
    if (button && e->cbutton.button < kTrigger) {
        const uint32_t bit = 1u << e->cbutton.button;
        if (e->type == SDL_CONTROLLERBUTTONDOWN) {
            pad->second.buttons.Press(bit);
        } else {
            pad->second.buttons.Release(bit);
        }
    } else if (e->type == SDL_CONTROLLERSENSORUPDATE && e->csensor.sensor == SDL_SENSOR_ACCEL) {
        std::copy(e->csensor.data, e->csensor.data + 3, pad->second.accel);
        pad->second.fresh = true;
    }
    return 0;
}

// The controllers' button presses and sensor readings come as SDL's events
// (the only road on which a press let go, or a release pressed again,
// before the next frame still shows); the joysticks' own button events,
// from which SDL makes the controllers', are let through and dropped after
// each update. Only the thread that reads the pads updates them.
void StartPadEvents() {
    SDL_EventFilter filter = nullptr;
    void* data = nullptr;
    if (SDL_GetEventFilter(&filter, &data) == SDL_TRUE && filter == &PadEventFilter) return;
    OSHostSdlSetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    for (Uint32 type : {Uint32(SDL_JOYBUTTONDOWN), Uint32(SDL_JOYBUTTONUP), Uint32(SDL_CONTROLLERBUTTONDOWN),
                        Uint32(SDL_CONTROLLERBUTTONUP), Uint32(SDL_CONTROLLERSENSORUPDATE)}) {
        SDL_EventState(type, SDL_ENABLE);
    }
    SDL_SetEventFilter(&PadEventFilter, nullptr);
}

class SdlPad final : public WPADHostDevice {
  public:
    SdlPad(SDL_GameController* pad, std::string name)
        : pad_(pad), id_(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))), name_(std::move(name)) {
        const std::lock_guard<std::mutex> hold(g_eventsLock);
        if (g_events == nullptr) g_events = new std::map<SDL_JoystickID, PadEvents>;
        (*g_events)[id_] = PadEvents{};
    }
    ~SdlPad() override {
        {
            const std::lock_guard<std::mutex> hold(g_eventsLock);
            g_events->erase(id_);
        }
        SDL_GameControllerClose(pad_);
    }

    std::string Describe() const override { return name_; }

    bool Poll(WPADHostRemote* r) override {
        SDL_GameControllerUpdate();
        SDL_FlushEvents(SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP);
        if (!SDL_GameControllerGetAttached(pad_)) return false;
        // SDL's state of the buttons, after the events that led to it: it
        // holds what came without an event (the trigger, a button held as
        // the pad was opened).
        uint32_t held = 0;
        for (int b = 0; b < kTrigger; ++b) {
            if (SDL_GameControllerGetButton(pad_, SDL_GameControllerButton(b))) held |= 1u << b;
        }
        if (SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384) held |= 1u << kTrigger;
        PadEvents events;
        uint32_t shown = 0;
        {
            const std::lock_guard<std::mutex> hold(g_eventsLock);
            PadEvents& mine = (*g_events)[id_];
            mine.buttons.Hold(held);
            shown = mine.buttons.NextFrame();
            events = mine;
            mine.fresh = false;
        }
        // One sample a frame: the newest reading, as for a Wii Remote; a
        // frame without one repeats the last (SDL's state holds the newest
        // reading too, for a driver that sent no event).
        if (!events.fresh) events.fresh = SDL_GameControllerGetSensorData(pad_, SDL_SENSOR_ACCEL, events.accel, 3) == 0;
        if (events.fresh) {
            const KPADVec3 v = WPADSdlAccelToRemote(events.accel);
            if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= kAccelMaxG &&
                std::fabs(v.y) <= kAccelMaxG && std::fabs(v.z) <= kAccelMaxG) {
                last_ = v;
            } else if (!toldAbsurd_) {
                OSReport("wpad: %s: an accelerometer reading out of range is left out\n", name_.c_str());
                toldAbsurd_ = true;
            }
        }
        if ((shown >> kTrigger) & 1u) shown |= 1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
        r->present = true;
        r->buttons = WPADSdlButtonsToRemote(shown);
        r->sampleCount = 1;
        r->accel[0] = last_;
        return true;
    }

  private:
    SDL_GameController* pad_;
    SDL_JoystickID id_;
    std::string name_;
    KPADVec3 last_ = {0.0f, 0.0f, 1.0f};
    bool toldAbsurd_ = false;
};

}  // namespace

std::unique_ptr<WPADHostDevice> WPADHostSdlPad(SDL_GameController* pad, const char* name) {
    StartPadEvents();
    return std::make_unique<SdlPad>(pad, name);
}

KPADVec3 WPADSdlAccelToRemote(const float a[3]) {
    // The remote held level and pointing at the screen reads (0, 0, 1): z out
    // of its face, y along it toward the screen, x toward its left side.
    return {-a[0] / kStandardGravity, -a[2] / kStandardGravity, a[1] / kStandardGravity};
}

uint32_t WPADSdlButtonsToRemote(uint32_t bits) {
    struct Pair {
        int sdl;
        uint32_t remote;
    };
    static constexpr Pair kMap[] = {
        {SDL_CONTROLLER_BUTTON_A, KPAD_BUTTON_A},
        {SDL_CONTROLLER_BUTTON_B, KPAD_BUTTON_B},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, KPAD_BUTTON_B},
        {SDL_CONTROLLER_BUTTON_X, KPAD_BUTTON_1},
        {SDL_CONTROLLER_BUTTON_Y, KPAD_BUTTON_2},
        {SDL_CONTROLLER_BUTTON_START, KPAD_BUTTON_PLUS},
        {SDL_CONTROLLER_BUTTON_BACK, KPAD_BUTTON_MINUS},
        {SDL_CONTROLLER_BUTTON_GUIDE, KPAD_BUTTON_HOME},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, KPAD_BUTTON_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, KPAD_BUTTON_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, KPAD_BUTTON_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, KPAD_BUTTON_RIGHT},
    };
    uint32_t held = 0;
    for (const Pair& p : kMap) {
        if ((bits >> p.sdl) & 1u) held |= p.remote;
    }
    return held;
}

struct WPADHostSdlFinder::Shared {
    bool started = false;
    bool failed = false;
    std::set<SDL_JoystickID> seen;  // opened, or told that they have no accelerometer
};

WPADHostSdlFinder::WPADHostSdlFinder() : shared_(std::make_shared<Shared>()) {}

WPADHostSdlFinder::~WPADHostSdlFinder() {
    if (shared_->started) OSHostSdlStop(SDL_INIT_GAMECONTROLLER);
}

void WPADHostSdlFinder::Find(std::vector<std::unique_ptr<WPADHostDevice>>* found) {
    if (shared_->failed) return;
    if (!shared_->started) {
        // Wii Remotes are read through the kernel's driver; SDL leaves them.
        OSHostSdlSetHint(SDL_HINT_JOYSTICK_HIDAPI_WII, "0");
        OSHostSdlSetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (OSHostSdlStart(SDL_INIT_GAMECONTROLLER) != 0) {
            OSReport("wpad: no game controllers (%s)\n", SDL_GetError());
            shared_->failed = true;
            return;
        }
        shared_->started = true;
    }
    StartPadEvents();
    SDL_GameControllerUpdate();
    SDL_FlushEvents(SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id < 0 || shared_->seen.count(id) != 0 || !SDL_IsGameController(i)) continue;
        const char* name = SDL_GameControllerNameForIndex(i);
        const std::string text = name != nullptr ? name : "a game controller";
        // The kernel's Wii Remote shows to SDL as a pad too; it is read as
        // a remote already.
        if (text.find("Wii Remote") != std::string::npos) {
            shared_->seen.insert(id);
            continue;
        }
        SDL_GameController* pad = SDL_GameControllerOpen(i);
        if (pad == nullptr) continue;
        shared_->seen.insert(id);
        if (!SDL_GameControllerHasSensor(pad, SDL_SENSOR_ACCEL) ||
            SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_ACCEL, SDL_TRUE) != 0) {
            OSReport("wpad: %s has no accelerometer: it cannot dance, and is not used\n", text.c_str());
            SDL_GameControllerClose(pad);
            continue;
        }
        found->push_back(WPADHostSdlPad(pad, text.c_str()));
    }
}
