// The hook recorders. The hooks are plain function pointers, so what they
// record lives here, behind one lock (a hook may fire on a device thread).
#include "foundation/testing/recorders.h"

namespace memtest {

namespace {

std::mutex g_lock;
int g_fatalCount = 0;
std::string g_lastFatal;
std::vector<std::string> g_reports;

// The text is copied, so the caller's buffer need not outlive the call. A null message still
// counts, though Message() then stays empty; Fired() tells that case from no message.
void RecordFatal(const char* message) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_fatalCount;
    g_lastFatal = message != nullptr ? message : "";
}

void RecordReport(const char* text) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_reports.emplace_back(text != nullptr ? text : "");
}

}  // namespace

// The old state is cleared, and the lock let go, before the hook goes in, so a message arriving
// straight after the install is kept.
FatalRecorder::FatalRecorder() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_fatalCount = 0;
        g_lastFatal.clear();
    }
    m_previous = OSSetFatalHook(&RecordFatal);
}

FatalRecorder::~FatalRecorder() { OSSetFatalHook(m_previous); }

int FatalRecorder::Fired() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_fatalCount;
}

std::string FatalRecorder::Message() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lastFatal;
}

ReportRecorder::ReportRecorder() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_reports.clear();
    }
    OSSetReportHook(&RecordReport);
}

// Leaves no report hook set, whatever was there before the recorder.
ReportRecorder::~ReportRecorder() { OSSetReportHook(nullptr); }

// Hands out a copy made under the lock, so the caller can walk it while the hook goes on
// appending.
std::vector<std::string> ReportRecorder::Seen() const {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_reports;
}

bool ReportRecorder::Saw(const std::string& part) const {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const std::string& line : g_reports) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace memtest
