// The program's tests that run it whole, a run to a child process (the
// program's state is global), and read back what the child wrote. Test
// support; the child is forked, so the calling process must not have
// started a thread.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace apptest {

// Runs `run` (which ends the process itself) in a forked child; its exit
// code, or -1 when it did not exit.
template <class Run>
int InChildProcess(const Run& run) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) run();
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of a file that begin with `starting`, in order.
inline std::vector<std::string> LinesStarting(const std::string& path, const char* starting) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(starting, 0) == 0) lines.push_back(l);
    return lines;
}

}  // namespace apptest
