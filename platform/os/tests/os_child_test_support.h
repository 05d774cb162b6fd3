// Test support: waiting for a forked child with a bound, so that a child
// that would wait for ever (an open of a FIFO, a run that never ends) fails
// its test instead of holding CI until its time is up.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace ostest {

// The child's wait status once it has ended; nothing when it had not ended
// within `seconds` (it is killed then) or cannot be waited for.
inline std::optional<int> WaitWithin(pid_t child, int seconds) {
    if (child <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `body` in a forked child; its exit code, or -1 when it had not ended
// within `seconds` or did not exit.
template <class Body>
int ExitWithin(int seconds, const Body& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) std::_Exit(body());
    const std::optional<int> status = WaitWithin(child, seconds);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace ostest
