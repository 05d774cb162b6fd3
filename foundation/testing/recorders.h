// Test support for every layer: recorders for the OS layer's fatal hook and
// report hook, so that a test sees a fatal halt or a console line instead of
// the process ending or the text going to stderr. One recorder of each kind
// at a time, on the thread that runs the test; the hook may fire on any
// thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace memtest {

// Records fatal messages instead of aborting; the caller then carries on
// with its failure result. The previous hook comes back at the end.
class FatalRecorder {
public:
    FatalRecorder();
    ~FatalRecorder();
    FatalRecorder(const FatalRecorder&) = delete;
    FatalRecorder& operator=(const FatalRecorder&) = delete;

    int Fired() const;
    // The last message, empty when none fired.
    std::string Message() const;

private:
    OSFatalHook m_previous;
};

// Records every report line (OSReport) instead of printing it.
class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    std::vector<std::string> Seen() const;
    // True when some recorded line holds `part`.
    bool Saw(const std::string& part) const;
};

}  // namespace memtest
