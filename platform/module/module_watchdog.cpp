// The game-logic module's watchdog: a routine of the module that never
// returns would hang the program with no word. A thread of its own wakes
// once a second; when the frames have not moved for the bound, it asks the
// watched thread where it is (a signal whose handler only notes the
// interrupted instruction), and when that is inside a linked module's code,
// the run ends with a line naming the module, the routine where the module
// exports it, and the offset, exit code 1. A thread stopped anywhere else
// (the disc-error screen waits as long as the player likes) is left alone.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/module/module.h"
#include "platform/module/module_local.h"

namespace {

struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

Watchdog* g_watchdog = nullptr;
std::atomic<uintptr_t> g_probedAt{0};
sem_t g_probed;
bool g_probeInstalled = false;

int ProbeSignal() { return SIGRTMIN + 5; }

void OnProbe(int, siginfo_t*, void* context) {
    g_probedAt.store(module_InstructionAt(context), std::memory_order_relaxed);
    (void)sem_post(&g_probed);
}

void InstallProbe() {
    if (g_probeInstalled) return;
    g_probeInstalled = true;
    (void)sem_init(&g_probed, 0, 0);
    struct sigaction action {};
    action.sa_sigaction = &OnProbe;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(ProbeSignal(), &action, nullptr);
}

// Where the watched thread is now; 0 when it did not answer within a second.
uintptr_t Probe(pthread_t target) {
    while (sem_trywait(&g_probed) == 0) {
    }
    if (pthread_kill(target, ProbeSignal()) != 0) return 0;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    while (sem_timedwait(&g_probed, &until) != 0) {
        if (errno != EINTR) return 0;
    }
    return g_probedAt.load(std::memory_order_relaxed);
}

[[noreturn]] void EndTheRun(const char* module, uintptr_t at, uintptr_t offset, uint32_t seconds) {
    char routine[160] = "";
    Dl_info info{};
    void* entry = nullptr;
    const bool found = dladdr1(reinterpret_cast<void*>(at), &info, &entry, RTLD_DL_SYMENT) != 0;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (found &&
        info.dli_sname != nullptr && symbol != nullptr &&
        at < reinterpret_cast<uintptr_t>(info.dli_saddr) + symbol->st_size) {
        std::snprintf(routine, sizeof routine, " in its routine %s", info.dli_sname);
    }
    char line[512];
    const int n = std::snprintf(line, sizeof line,
                                "\nThe game-logic module \"%s\" has not returned%s (at offset 0x%lx of its code) for %u "
                                "seconds, and no frame ended meanwhile; the run ends.\n",
                                module, routine, static_cast<unsigned long>(offset), seconds);
    if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    _exit(1);
}

void Watch(Watchdog* dog, pthread_t target, uint32_t (*progress)(), uint32_t seconds) {
    using Clock = std::chrono::steady_clock;
    uint32_t last = progress();
    Clock::time_point moved = Clock::now();
    std::unique_lock<std::mutex> hold(dog->lock);
    while (!dog->wake.wait_for(hold, std::chrono::seconds(1), [dog] { return dog->stop; })) {
        const uint32_t now = progress();
        if (now != last) {
            last = now;
            moved = Clock::now();
            continue;
        }
        if (Clock::now() - moved < std::chrono::seconds(seconds)) continue;
        const uintptr_t at = Probe(target);
        uintptr_t offset = 0;
        if (const char* module = at != 0 ? module_NameAt(at, &offset) : nullptr) {
            EndTheRun(module, at, offset, seconds);
        }
    }
}

}  // namespace

void OSHostModuleWatchdog(uint32_t (*progress)(), uint32_t seconds) {
    if (g_watchdog != nullptr) {
        {
            std::lock_guard<std::mutex> hold(g_watchdog->lock);
            g_watchdog->stop = true;
        }
        g_watchdog->wake.notify_all();
        g_watchdog->thread.join();
        delete g_watchdog;
        g_watchdog = nullptr;
    }
    if (progress == nullptr || seconds == 0) return;
    InstallProbe();
    g_watchdog = new Watchdog;
    g_watchdog->thread = std::thread(&Watch, g_watchdog, pthread_self(), progress, seconds);
}
