// Alarms over host threads: each set alarm has a thread that sleeps until
// OSGetTime reaches the alarm's time (on the real clock's deadline, or until
// the virtual clock moves) and runs the handler under the interrupt lock.
// The registry of set alarms is guarded by its own mutex; cancelling joins
// the thread unless the handler itself cancels.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/os_local.h"

struct OSAlarmHost {
    std::thread thread;
    std::atomic<bool> stop{false};
};

namespace {

std::mutex g_lock;  // guards g_set and the alarms' host pointers
std::vector<OSAlarm*> g_set;

void Run(OSAlarm* alarm, OSAlarmHost* host) {
    OSTime fire = alarm->fire;
    const OSTime period = alarm->period;
    const OSAlarmHandler handler = alarm->handler;
    while (!host->stop.load()) {
        if (!os_WaitUntil(fire, host->stop)) break;
        BOOL level = OSDisableInterrupts();
        if (!host->stop.load()) handler(alarm, nullptr);
        OSRestoreInterrupts(level);
        if (period == 0) {
            host->stop = true;
            break;
        }
        fire += period;
        // A clock moved far ahead fires once, not once per missed period.
        OSTime now = OSGetTime();
        if (now - fire > 16 * period) fire = now;
    }
}

// Takes the alarm out of the registry; the caller stops its thread.
OSAlarmHost* Detach(OSAlarm* alarm) {
    std::lock_guard<std::mutex> lock(g_lock);
    OSAlarmHost* host = alarm->host;
    alarm->host = nullptr;
    g_set.erase(std::remove(g_set.begin(), g_set.end(), alarm), g_set.end());
    return host;
}

void Stop(OSAlarmHost* host) {
    if (host == nullptr) return;
    host->stop = true;
    os_WakeTimeWaiters();
    if (host->thread.get_id() == std::this_thread::get_id()) {
        host->thread.detach();  // the handler cancels its own alarm
        // The thread object is gone; the running loop sees stop and ends.
        return;
    }
    // The handler may be waiting for the interrupt lock this thread holds:
    // let it go while waiting.
    int32_t depth = 0;
    while (OSInterruptsDisabledByMe()) {
        OSRestoreInterrupts(0);
        ++depth;
    }
    host->thread.join();
    for (int32_t i = 0; i < depth; ++i) OSDisableInterrupts();
    delete host;
}

void Set(OSAlarm* alarm, OSTime fire, OSTime period, OSAlarmHandler handler) {
    Stop(Detach(alarm));
    alarm->handler = handler;
    alarm->fire = fire;
    alarm->period = period;
    alarm->owner = OSGetCurrentThread();
    auto* host = new OSAlarmHost;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        alarm->host = host;
        g_set.push_back(alarm);
    }
    host->thread = std::thread(Run, alarm, host);
}

}  // namespace

void OSCreateAlarm(OSAlarm* alarm) { *alarm = OSAlarm{}; }

void OSSetAlarm(OSAlarm* alarm, OSTime delay, OSAlarmHandler handler) {
    Set(alarm, OSGetTime() + delay, 0, handler);
}

void OSSetPeriodicAlarm(OSAlarm* alarm, OSTime start, OSTime period, OSAlarmHandler handler) {
    Set(alarm, start, period > 0 ? period : 1, handler);
}

void OSCancelAlarm(OSAlarm* alarm) { Stop(Detach(alarm)); }

void OSCancelAlarms(OSThread* thread) {
    std::vector<OSAlarm*> owned;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (OSAlarm* alarm : g_set) {
            if (alarm->owner == thread) owned.push_back(alarm);
        }
    }
    for (OSAlarm* alarm : owned) OSCancelAlarm(alarm);
}

bool OSHostIsAlarmSet(OSAlarm* alarm) {
    std::lock_guard<std::mutex> lock(g_lock);
    return alarm->host != nullptr && !alarm->host->stop.load();
}
