// The trace back-end: every GX call as one line of text, for tests of call
// sequences. Owned by the GPU thread.
#include <cstdio>

#include "platform/gx/gx_local.h"

namespace {
std::vector<std::string> g_trace;
}  // namespace

void gx_TraceAppend(std::string line) { g_trace.push_back(std::move(line)); }

std::string gx_TraceArg(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

const std::vector<std::string>& GXHostTrace() { return g_trace; }

void GXHostClearTrace() { g_trace.clear(); }

size_t GXHostCountCalls(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : g_trace) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}
