// The window that shows presented frames on a host with a display. One
// thread owns SDL2 (window, renderer, events); the retrace only copies the
// latest frame under this file's mutex. Closing the window presses the
// console's power button.
#include <SDL2/SDL.h>

#include "platform/os/os_sdl.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/vi/vi_local.h"

namespace {

struct WindowState {
    std::mutex mutex;
    std::condition_variable wake;
    VIHostFrame latest;  // guarded by mutex
    bool fresh = false;
    bool stop = false;
    std::thread thread;  // started and joined on the thread that starts VI
    std::atomic<bool> running{false};  // read by the retrace
    std::atomic<bool> open{false};
    std::atomic<uint32_t> shown{0};
};

WindowState g_window;
std::atomic<VIHostKeyFunc> g_keyHook{nullptr};
// The line shown in the window's title beside its name; guarded by
// g_window.mutex.
std::string g_status;
bool g_statusFresh = false;

// Window, renderer and texture of the thread; null until made.
struct Surface {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t width = 0, height = 0;
};

bool ShowFrame(Surface* s, const VIHostConfig& config, const VIHostFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return true;
    if (s->texture == nullptr || frame.width != s->width || frame.height != s->height) {
        if (s->texture != nullptr) SDL_DestroyTexture(s->texture);
        s->texture = SDL_CreateTexture(s->renderer, SDL_PIXELFORMAT_RGB24,
                                       SDL_TEXTUREACCESS_STREAMING, static_cast<int>(frame.width),
                                       static_cast<int>(frame.height));
        if (s->texture == nullptr) {
            OSReport("VI: no window texture (%s)\n", SDL_GetError());
            return false;
        }
        s->width = frame.width;
        s->height = frame.height;
        SDL_SetWindowSize(s->window, static_cast<int>(frame.width * config.windowScale),
                          static_cast<int>(frame.height * config.windowScale));
    }
    SDL_UpdateTexture(s->texture, nullptr, frame.rgb.data(), static_cast<int>(frame.width * 3));
    SDL_RenderClear(s->renderer);
    SDL_RenderCopy(s->renderer, s->texture, nullptr, nullptr);
    SDL_RenderPresent(s->renderer);
    g_window.shown.fetch_add(1);
    return true;
}

// Drivers that make a window nobody sees. Without a display SDL falls back
// to one of them on its own; only a user who names it in SDL_VIDEODRIVER
// (tests do) gets it.
bool ShowsNothing(const char* driver) {
    if (driver == nullptr) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && SDL_strcasecmp(asked, driver) == 0) return false;
    return SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0 ||
           SDL_strcasecmp(driver, "evdev") == 0;
}

void WindowThread(VIHostConfig config) {
    // SDL's video and its event queue are used on this thread only; the
    // sound and the remotes' controllers start and stop their own parts of
    // SDL. The program's own signal handlers press the console's buttons.
    OSHostSdlSetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (OSHostSdlStart(SDL_INIT_VIDEO) != 0) {
        OSReport("VI: no display for the window (%s); frames are not shown\n", SDL_GetError());
        OSHostSdlStop(SDL_INIT_VIDEO);
        return;
    }
    if (ShowsNothing(SDL_GetCurrentVideoDriver())) {
        OSReport("VI: no display for the window (no display found); frames are not shown\n");
        OSHostSdlStop(SDL_INIT_VIDEO);
        return;
    }
    Surface s;
    s.window = SDL_CreateWindow(config.windowTitle.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                SDL_WINDOWPOS_UNDEFINED, static_cast<int>(640 * config.windowScale),
                                static_cast<int>(480 * config.windowScale), 0);
    if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    if (s.renderer == nullptr) {
        OSReport("VI: no window (%s); frames are not shown\n", SDL_GetError());
        if (s.window != nullptr) SDL_DestroyWindow(s.window);
        OSHostSdlStop(SDL_INIT_VIDEO);
        return;
    }
    g_window.open.store(true);
    bool showing = true;
    while (showing) {
        VIHostFrame frame;
        bool fresh = false;
        {
            std::unique_lock lock(g_window.mutex);
            g_window.wake.wait_for(lock, std::chrono::milliseconds(16),
                                   [] { return g_window.fresh || g_window.stop; });
            if (g_window.stop) break;
            if (g_window.fresh) {
                frame = g_window.latest;
                g_window.fresh = false;
                fresh = true;
            }
        }
        {
            std::lock_guard lock(g_window.mutex);
            if (g_statusFresh) {
                const std::string title = g_status.empty() ? config.windowTitle : config.windowTitle + " - " + g_status;
                SDL_SetWindowTitle(s.window, title.c_str());
                g_statusFresh = false;
            }
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.repeat == 0) {
                if (VIHostKeyFunc hook = g_keyHook.load()) hook(event.key.keysym.scancode, event.type == SDL_KEYDOWN);
            }
            if (event.type == SDL_QUIT) {
                // Closing the console's only screen is switching it off.
                OSReport("VI: window closed; power pressed\n");
                showing = false;
                OSHostPressPower();
            }
        }
        if (showing && fresh) showing = ShowFrame(&s, config, frame);
    }
    g_window.open.store(false);
    if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
    SDL_DestroyRenderer(s.renderer);
    SDL_DestroyWindow(s.window);
    OSHostSdlStop(SDL_INIT_VIDEO);
}

}  // namespace

void vi_WindowStart(const VIHostConfig& config) {
    if (!config.window || g_window.thread.joinable()) return;
    {
        std::lock_guard lock(g_window.mutex);
        g_window.stop = false;
        g_window.fresh = false;
    }
    g_window.shown.store(0);
    g_window.thread = std::thread([config] {
        WindowThread(config);
        // SDL keeps this thread's own data until told; with no other part
        // of SDL in use, the whole of it goes, as it came, with the window.
        SDL_TLSCleanup();
        OSHostSdlQuitWhenUnused();
    });
    g_window.running.store(true);
}

void vi_WindowStop() {
    if (!g_window.thread.joinable()) return;
    g_window.running.store(false);
    {
        std::lock_guard lock(g_window.mutex);
        g_window.stop = true;
    }
    g_window.wake.notify_all();
    g_window.thread.join();
}

void vi_WindowPresent(const VIHostFrame& frame) {
    if (!g_window.running.load()) return;
    {
        std::lock_guard lock(g_window.mutex);
        g_window.latest = frame;
        g_window.fresh = true;
    }
    g_window.wake.notify_one();
}

void VIHostSetKeyHook(VIHostKeyFunc hook) { g_keyHook.store(hook); }

void VIHostSetStatus(const char* line) {
    std::lock_guard lock(g_window.mutex);
    g_status = line != nullptr ? line : "";
    g_statusFresh = true;
}

bool VIHostIsWindowOpen() { return g_window.open.load(); }

uint32_t VIHostGetWindowFrameCount() { return g_window.shown.load(); }
