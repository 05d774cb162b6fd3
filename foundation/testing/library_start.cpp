// The library's start for tests and tools: the disc is mounted first, since
// the library's start opens the disc device over it.
#include "foundation/testing/library_start.h"

#include "foundation/memory/memory.h"
#include "foundation/vorn_engine.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace testkit {

bool LibraryStart::Start(const char* discRoot, void (*beforeStart)()) {
    if (m_started || Vorn::MemIsRunning()) return false;
    OSInit();
    if (discRoot != nullptr && !DVDHostSetRoot(discRoot)) return false;
    m_savedConfig = Vorn::RunTimeConfig::Get();
    OSResetArenas();
    if (beforeStart != nullptr) beforeStart();
    Vorn::StartEngine();
    m_started = true;
    return true;
}

void LibraryStart::Stop() {
    if (!m_started) return;
    m_started = false;
    Vorn::ShutDownEngine();
    Vorn::RunTimeConfig::Get() = m_savedConfig;
    DVDHostShutdown();
    DVDHostSetRoot(nullptr);
}

}  // namespace testkit
