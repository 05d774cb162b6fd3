// Test support: the bigfile road brought up on the host, for the tools, the
// tests, the fuzzers and the benchmarks until the program's own start-up
// exists: the foundation library over a host folder as the disc (with the
// engine's memory hook), the engine's critical sections, the bigfile manager
// and module with a request buffer. Main thread; one session at a time.
#pragma once

#include <cstdint>

#include "engine/base/bigfile/big.h"
#include "foundation/testing/library_start.h"

class BigfileSession {
public:
    BigfileSession() = default;
    BigfileSession(const BigfileSession&) = delete;
    BigfileSession& operator=(const BigfileSession&) = delete;
    ~BigfileSession() { Stop(); }

    // discRoot null: no disc (devices of the caller's own serve the files).
    // False when the disc folder cannot be mounted, memory is already
    // running or the road's buffers could not be had.
    [[nodiscard]] bool Start(const char* discRoot, uint32_t requestBufferBytes = 8u << 20);
    void Stop();

    BFManager& Manager() { return *BFManager::GetInstance(); }

    // One session for the whole process, as fuzz targets and benchmarks
    // want it: started on the first call with no disc and a 1 MiB request
    // buffer, with the engine log discarded (refused files are the common
    // case there); aborts when it cannot start. True on the first call.
    static bool StartProcessWide();

private:
    bool m_started = false;
    testkit::LibraryStart m_library;
};
