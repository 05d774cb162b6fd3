// A time bound of each test of an executable, so that a test caught in an
// endless loop fails within seconds, naming itself, instead of holding the
// whole executable until the runner's limit. Linked into the test
// executables that ask for it (TIME_LIMIT of project_add_test_executable);
// TEST_TIME_LIMIT_SECONDS in the environment overrides the bound (0: none).
// A process timer with a signal of its own: no thread (death tests fork), and
// no use of alarm(), which tests may use themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#ifndef TEST_TIME_LIMIT_SECONDS
#define TEST_TIME_LIMIT_SECONDS 60
#endif

namespace {

char g_message[512];
size_t g_length = 0;

void OnTimeUp(int) {
    if (g_length != 0) (void)!write(STDERR_FILENO, g_message, g_length);
    _exit(124);
}

class TimeLimit : public ::testing::EmptyTestEventListener {
public:
    explicit TimeLimit(long seconds) : m_seconds(seconds) {
        struct sigaction action {};
        action.sa_handler = &OnTimeUp;
        sigemptyset(&action.sa_mask);
        sigaction(Signal(), &action, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = Signal();
        m_armed = timer_create(CLOCK_MONOTONIC, &event, &m_timer) == 0;
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        if (!m_armed) return;
        const int n = std::snprintf(g_message, sizeof g_message,
                                    "\n%s.%s ran past its time bound of %ld s and was stopped (a test caught in a "
                                    "loop?); TEST_TIME_LIMIT_SECONDS sets the bound\n",
                                    test.test_suite_name(), test.name(), m_seconds);
        g_length = n > 0 ? std::min(static_cast<size_t>(n), sizeof g_message - 1) : 0;
        Set(m_seconds);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (m_armed) Set(0);
    }

private:
    static int Signal() { return SIGRTMIN + 5; }
    void Set(long seconds) {
        itimerspec timing{};
        timing.it_value.tv_sec = seconds;
        timer_settime(m_timer, 0, &timing, nullptr);
    }
    long m_seconds;
    timer_t m_timer{};
    bool m_armed = false;
};

long Bound() {
    const char* text = std::getenv("TEST_TIME_LIMIT_SECONDS");
    if (text == nullptr || *text == '\0') return TEST_TIME_LIMIT_SECONDS;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && seconds >= 0 ? seconds : TEST_TIME_LIMIT_SECONDS;
}

// Installed before main runs the tests; gtest owns the listener from then on.
const bool g_installed = [] {
    const long seconds = Bound();
    if (seconds > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit(seconds));
    return true;
}();

}  // namespace
