/*
 * Starts and shuts down the whole library over an empty temporary disc folder, and checks what it
 * leaves behind and how it behaves while up. The fixture prepares the OS, disc and remote layers
 * and saves the configuration; a test then changes that configuration before it calls StartEngine.
 * Teardown restores the configuration, ends starts still open and removes the folder. The memory
 * check works through a user memory hook, which fills a global snapshot during shutdown for the
 * test to read afterwards. The other tests cover nested starts, error names and callbacks, and
 * drive names.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/input/interactive_device.h"
#include "foundation/io/device.h"
#include "foundation/io/io_error.h"
#include "foundation/memory/mem_pages.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "foundation/thread/thread.h"
#include "foundation/vorn_engine.h"
#include "foundation/vorn_error.h"
#include "platform/dvd/dvd.h"
#include "platform/wpad/wpad_host.h"

namespace {

// What the memory looked like when the library's user memory hook was told
// to go: after the default allocator, before the page marker and the pages.
struct MemoryAtShutdown {
    bool seen = false;
    uint32_t pagesStillMarked = 0;  // bytes of pages allocators still hold
    uint32_t mem1Used = 0;          // MEM1 pages not free, beside the marker's tables
    uint32_t mem2Used = 0;
};
// Global because the hook is a plain function whose only argument is a bool, so it has no other
// way to hand its findings to the test.
MemoryAtShutdown g_atShutdown;

// Only the call with `install` false, made at shutdown, takes the snapshot.
void ProbeMemory(bool install) {
    if (install) return;
    using Vorn::MemPageMarker;
    MemoryAtShutdown& m = g_atShutdown;
    m.seen = true;
    // The marker's own tables, one page each, are still allocated at this point and are taken off,
    // so 0 means that no allocator holds a page.
    m.pagesStillMarked = MemPageMarker::GetTotalSystemMemoryAllocated() -
                         MemPageMarker::GetRegionTableCount() * MemPageMarker::kPageSize;
    const Vorn::MemPageReserve& mem1 = Vorn::MemSysPage::Instance().GetReserve();
    const Vorn::MemPageReserve& mem2 = Vorn::MemSecondaryPageAlloc::Instance().GetReserve();
    // With 100 pages, 97 of them free, and 3 region tables this gives 0. The tables are taken off
    // MEM1 only.
    m.mem1Used = mem1.GetPageCount() - mem1.GetFreePageCount() - MemPageMarker::GetRegionTableCount();
    m.mem2Used = mem2.GetPageCount() - mem2.GetFreePageCount();
}

class VornEngine : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        // An array and not a literal pointer, since mkdtemp writes the chosen name into it.
        char name[] = "/tmp/vorn_engine_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        disc_ = name;
        ASSERT_TRUE(DVDHostSetRoot(disc_.c_str()));
        DVDInit();
        WPADHostReset();
        saved_ = Vorn::RunTimeConfig::Get();
    }
    // Starts are counted, so a test that stopped at a failed ASSERT may leave one or more open;
    // the loop shuts down until none is left. rmdir removes only an empty folder, so a test that
    // writes files to the disc must delete them itself.
    void TearDown() override {
        Vorn::RunTimeConfig::Get() = saved_;
        while (Vorn::IsEngineStarted()) Vorn::ShutDownEngine();
        WPADHostReset();
        DVDHostShutdown();
        DVDHostSetRoot(nullptr);
        rmdir(disc_.c_str());
    }
    std::string disc_;
    Vorn::RunTimeConfig saved_;
};

TEST_F(VornEngine, StartAndShutDownTwiceLeaveNoThreadAndReturnAllMemory) {
    Vorn::RunTimeConfig::Get().userMemoryHook = &ProbeMemory;
    // The thread count and arena bounds are taken before the first start, and both runs are
    // compared with them, so a leak in either run shows.
    const int32_t threads = OSGetLiveThreadCount();
    void* const arenaLo = OSGetArenaLo();
    void* const mem2Lo = OSGetMEM2ArenaLo();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Cleared for each run, or the second could pass on the first one's snapshot.
        g_atShutdown = MemoryAtShutdown{};
        Vorn::StartEngine();
        ASSERT_TRUE(Vorn::IsEngineStarted());
        ASSERT_NE(Vorn::InteractiveDeviceManager::pRef, nullptr);
        ASSERT_NE(Vorn::DeviceManager::pRef, nullptr);
        EXPECT_GT(OSGetLiveThreadCount(), threads) << "the disc device's thread runs";
        // The library works: memory, and the remote library through its allocator.
        void* p = Vorn::MemHelperAlloc<uint8_t>(Vorn::MEM_KIND_ALLOC_RAW, 100000,
                                                Vorn::DefaultAllocator(), nullptr, nullptr,
                                                nullptr, 0, nullptr);
        ASSERT_NE(p, nullptr);
        Vorn::MemHelperFree(Vorn::MEM_KIND_FREE_RAW, p, 0, nullptr);
        void* w = Vorn::VornWPADAlloc(5000);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(Vorn::VornWPADFree(w), 1);
        EXPECT_EQ(WPADGetStatus(), WPAD_STATUS_READY);

        Vorn::ShutDownEngine();
        EXPECT_FALSE(Vorn::IsEngineStarted());
        EXPECT_EQ(Vorn::InteractiveDeviceManager::pRef, nullptr);
        EXPECT_EQ(Vorn::g_Allocator, nullptr);
        EXPECT_EQ(OSGetLiveThreadCount(), threads) << "no library thread left";
        // Must come before the zero checks: if the hook never ran, the cleared snapshot would pass
        // them.
        ASSERT_TRUE(g_atShutdown.seen);
        EXPECT_EQ(g_atShutdown.pagesStillMarked, 0u);
        EXPECT_EQ(g_atShutdown.mem1Used, 0u);
        EXPECT_EQ(g_atShutdown.mem2Used, 0u);
        EXPECT_EQ(OSGetArenaLo(), arenaLo) << "the arenas are back for the next start";
        EXPECT_EQ(OSGetMEM2ArenaLo(), mem2Lo);
    }
}

// The first shutdown has no start to match. Were it counted as -1, the next start would only bring
// the count back to 0 and the engine would stay down.
TEST_F(VornEngine, StartsNestAndAnUnmatchedShutdownDoesNotCount) {
    Vorn::ShutDownEngine();
    Vorn::StartEngine();
    EXPECT_TRUE(Vorn::IsEngineStarted()) << "the stray shutdown did not eat this start";
    Vorn::StartEngine();
    Vorn::ShutDownEngine();
    EXPECT_TRUE(Vorn::IsEngineStarted()) << "two starts need two shutdowns";
    Vorn::ShutDownEngine();
    EXPECT_FALSE(Vorn::IsEngineStarted());
}

// kLastError is not a code but asks for the one the calling thread set last. This thread sets 7,
// the other sets 19, and each must read back its own name.
TEST_F(VornEngine, ErrorsHaveNamesAndEachThreadItsOwnLastError) {
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(0), "Ok");
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(5), "NotFound");
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(27), "Unknown");
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(40), "Unknown");
    Vorn::StartEngine();
    Vorn::Error::SetLastError(7);
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(Vorn::Error::kLastError), "FileNotFound");
    struct Other {
        static void* Run(void* out) {
            Vorn::Error::SetLastError(19);
            *static_cast<const char**>(out) = Vorn::Error::GetErrorMsg(Vorn::Error::kLastError);
            return nullptr;
        }
    };
    const char* other = nullptr;
    OSThread thread{};
    ASSERT_TRUE(OSCreateThread(&thread, &Other::Run, &other, nullptr, 0, 16, 0));
    OSResumeThread(&thread);
    // The join comes before `other` is read, since the thread writes it through the pointer it was
    // given.
    ASSERT_TRUE(OSJoinThread(&thread, nullptr));
    EXPECT_STREQ(other, "OutOfMemory");
    EXPECT_STREQ(Vorn::Error::GetErrorMsg(Vorn::Error::kLastError), "FileNotFound")
        << "the other thread's error is its own";
    Vorn::ShutDownEngine();
    // Shutdown must put the default callback back in place of the one used while the engine was
    // up.
    EXPECT_EQ(Vorn::Error::ms_threadErrorCallback.load(), &Vorn::Error::DefaultErrorCallback);
}

// The program swaps the error callback (for its disc-error screen) while the
// disc device's thread reports drive errors through it: every report must
// reach one of the callbacks, and the swap must not race the reports.
TEST_F(VornEngine, TheErrorCallbackIsSwappedWhileAnotherThreadReports) {
    Vorn::StartEngine();
    // Static, because the callbacks are plain functions that cannot capture locals.
    static std::atomic<int64_t> first{0}, second{0};
    struct Counted {
        // Calls with `read` set are left out, as the total must match the number of reports made.
        static void First(bool read, uint32_t&) {
            if (!read) first.fetch_add(1);
        }
        static void Second(bool read, uint32_t&) {
            if (!read) second.fetch_add(1);
        }
    };
    const Vorn::Error::ThreadErrorCallback engines = Vorn::Error::ms_threadErrorCallback.load();
    // Statics keep their values if the test is repeated in one process.
    first.store(0);
    second.store(0);
    // A counting callback goes in before the reporter starts; a report that reached the engine's
    // own would be missing from the sum.
    Vorn::Error::ms_threadErrorCallback.store(&Counted::Second);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reports{0};
    std::thread reporter([&] {
        while (!stop.load()) {
            Vorn::IoReportError(Vorn::IoError::LowLevelError);
            reports.fetch_add(1);
        }
    });
    // Makes at least 2000 swaps and goes on until 100 reports are in, so a reporter that is slow
    // to start still overlaps with the swapping.
    for (int swap = 0; swap < 2000 || reports.load() < 100; ++swap) {
        Vorn::Error::ms_threadErrorCallback.store(swap % 2 == 0 ? &Counted::First : &Counted::Second);
    }
    stop.store(true);
    reporter.join();
    // Put back only after the join, when no more reports can come from that thread.
    Vorn::Error::ms_threadErrorCallback.store(engines);
    // Exact only because the reporter has ended: while it runs, a report may have reached a
    // callback and not yet be in `reports`.
    EXPECT_EQ(first.load() + second.load(), reports.load());
    Vorn::ShutDownEngine();
}

// The names form one string of entries that each end in a null character; the literal's own
// terminator closes the list. With a null pointer the disc still answers to gcdvd.
TEST_F(VornEngine, TheDiscAnswersToTheConfiguredDriveNames) {
    struct Case {
        const char* names;
        bool gcdvd;
        bool disk;
    };
    const Case cases[] = {
        {"gcdvd:\0disk:\0", true, true},
        {"", true, false},
        {nullptr, true, false},
    };
    for (const Case& c : cases) {
        // The trace text ends at the first null character, so the first case shows as "gcdvd:"
        // alone.
        SCOPED_TRACE(c.names ? c.names : "(null)");
        Vorn::RunTimeConfig::Get().discDriveNames = c.names;
        Vorn::StartEngine();
        uint32_t length = 0;
        // The folder holds no file `a`: the search goes by the drive name, so a device is found
        // without one.
        EXPECT_EQ(Vorn::DeviceManager::pRef->SearchForDevice("gcdvd:a", length, 0) != nullptr,
                  c.gcdvd);
        EXPECT_EQ(Vorn::DeviceManager::pRef->SearchForDevice("disk:a", length, 0) != nullptr,
                  c.disk);
        Vorn::ShutDownEngine();
    }
}

}  // namespace
