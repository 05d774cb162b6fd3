// Test support: one of SDL's virtual game controllers, with a controller's
// buttons and axes, opened for a test; SDL's controllers start with it and
// stop when it goes. The test sets its buttons and hands the controller to
// WPADHostSdlPad, which closes it (the pad goes before this).
#pragma once

#include <SDL2/SDL.h>

#include <string>

#include "platform/os/os_sdl.h"

namespace wpadtest {

class VirtualPad {
  public:
    VirtualPad() {
        if (OSHostSdlStart(SDL_INIT_GAMECONTROLLER) != 0) {
            error_ = SDL_GetError();
            return;
        }
        started_ = true;
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        index_ = SDL_JoystickAttachVirtualEx(&desc);
        if (index_ < 0) {
            error_ = SDL_GetError();
            return;
        }
        controller_ = SDL_GameControllerOpen(index_);
        if (controller_ == nullptr) error_ = SDL_GetError();
    }
    ~VirtualPad() {
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        if (started_) {
            OSHostSdlStop(SDL_INIT_GAMECONTROLLER);
            OSHostSdlQuitWhenUnused();
        }
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Null, with Error(), when SDL gave none.
    SDL_GameController* Controller() const { return controller_; }
    SDL_Joystick* Joystick() const { return SDL_GameControllerGetJoystick(controller_); }
    const std::string& Error() const { return error_; }

  private:
    bool started_ = false;
    int index_ = -1;
    SDL_GameController* controller_ = nullptr;
    std::string error_;
};

}  // namespace wpadtest
