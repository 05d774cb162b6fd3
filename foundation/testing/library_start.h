// Test support: the foundation library started as the program's start would
// (memory, threads, devices, input) over a host folder as the disc, and shut
// down again with the configuration restored. For tests, fuzzers,
// benchmarks and tools that need files from the disc. Main thread; one
// start at a time.
#pragma once

#include "foundation/runtime_config.h"

namespace testkit {

class LibraryStart {
public:
    LibraryStart() = default;
    LibraryStart(const LibraryStart&) = delete;
    LibraryStart& operator=(const LibraryStart&) = delete;
    ~LibraryStart() { Stop(); }

    // discRoot null: no disc (devices of the caller's own serve the files).
    // beforeStart runs on fresh arenas just before the library starts (the
    // engine registers its memory hook there). False, with nothing started,
    // when memory already runs or the folder cannot be mounted.
    [[nodiscard]] bool Start(const char* discRoot, void (*beforeStart)() = nullptr);
    void Stop();
    bool Started() const { return m_started; }

private:
    bool m_started = false;
    Vorn::RunTimeConfig m_savedConfig;
};

}  // namespace testkit
