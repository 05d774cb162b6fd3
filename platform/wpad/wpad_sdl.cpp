// Game controllers with an accelerometer through SDL2, as remotes. SDL's
// controller subsystem is opened here with its events off, so that the
// window's thread, which drains SDL's queue, never handles them: the thread
// that steps the model updates the controllers and reads their state.
#include <SDL2/SDL.h>

#include "platform/os/os_sdl.h"

#include <cmath>
#include <set>

#include "platform/os/os.h"
#include "platform/wpad/wpad_live.h"

namespace {

constexpr float kStandardGravity = SDL_STANDARD_GRAVITY;
// A reading beyond this many g is no reading of a hand's motion.
constexpr float kAccelMaxG = 16.0f;

class SdlPad final : public WPADHostDevice {
  public:
    SdlPad(SDL_GameController* pad, SDL_JoystickID id, std::string name)
        : pad_(pad), id_(id), name_(std::move(name)) {}
    ~SdlPad() override { SDL_GameControllerClose(pad_); }

    std::string Describe() const override { return name_; }

    bool Poll(WPADHostRemote* r) override {
        SDL_GameControllerUpdate();
        if (!SDL_GameControllerGetAttached(pad_)) return false;
        float data[3] = {};
        if (SDL_GameControllerGetSensorData(pad_, SDL_SENSOR_ACCEL, data, 3) == 0) {
            const KPADVec3 v = WPADSdlAccelToRemote(data);
            if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= kAccelMaxG &&
                std::fabs(v.y) <= kAccelMaxG && std::fabs(v.z) <= kAccelMaxG) {
                last_ = v;
            } else if (!toldAbsurd_) {
                OSReport("wpad: %s: an accelerometer reading out of range is left out\n", name_.c_str());
                toldAbsurd_ = true;
            }
        }
        uint32_t held = 0;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b) {
            if (SDL_GameControllerGetButton(pad_, SDL_GameControllerButton(b))) held |= 1u << b;
        }
        // The right trigger is the remote's B as well: both lie under the
        // index finger.
        if (SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384) held |= 1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
        r->present = true;
        r->buttons = WPADSdlButtonsToRemote(held);
        r->sampleCount = 1;
        r->accel[0] = last_;
        return true;
    }

    SDL_JoystickID Id() const { return id_; }

  private:
    SDL_GameController* pad_;
    SDL_JoystickID id_;
    std::string name_;
    KPADVec3 last_ = {0.0f, 0.0f, 1.0f};
    bool toldAbsurd_ = false;
};

}  // namespace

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
        SDL_GameControllerEventState(SDL_IGNORE);
        SDL_JoystickEventState(SDL_IGNORE);
        shared_->started = true;
    }
    SDL_GameControllerUpdate();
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
        found->push_back(std::make_unique<SdlPad>(pad, id, text));
    }
}
