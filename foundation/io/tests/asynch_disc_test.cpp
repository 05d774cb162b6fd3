// The disc back end over a host disc folder: paths through the aliases, the
// drive status as library errors on the idle poll, retries and refusals of
// disc reads, cancel of a read the drive holds, and reads an idle drive
// does at once on the asking thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/io/asynch_platform.h"
#include "foundation/io/tests/io_test_rig.h"

namespace {

using Vorn::AsynchFile;
using Vorn::AsynchPlatformSpecific;
using Vorn::AsynchRequest;
using Vorn::File;
using Vorn::IoError;
using iotest::WaitFor;

// Builds a host disc folder, starts the library over it through the rig, and checks what reads and
// failures look like to a caller. GoogleTest makes a new fixture for each test, so the rig and its
// error log begin fresh. Tests that touch the disc call Start themselves, which lets one of them
// switch the clock to manual first. The usual pattern is to clear the log, set a drive condition
// through the DVDHost calls, act, then compare data, drive counters and logged errors.
class AsynchDiscTest : public testing::Test {
protected:
    void Start() {
        m_rig.Disc().Write("a/b.bin", m_small);
        m_rig.Disc().Write("Sound/Bin/AudioInfo.bin", m_small);
        m_rig.Disc().Write("big.bin", m_big);
        // This file really exists at the disc root, so the "a/../outside.bin" case below can fail
        // only because of its path, not because the target is missing.
        m_rig.Disc().Write("outside.bin", m_small);
        ASSERT_TRUE(m_rig.Start());
    }
    // Expects a full read from the file's current position. It uses EXPECT because GoogleTest's
    // ASSERT macros need a void function; after a failed read the caller still gets a vector of
    // the asked size.
    std::vector<uint8_t> ReadWhole(File* file, uint32_t size) {
        std::vector<uint8_t> out(size);
        uint32_t n = 0;
        EXPECT_TRUE(file->Read(out.data(), size, &n));
        EXPECT_EQ(n, size);
        return out;
    }

    iotest::DiscRig m_rig;
    std::vector<uint8_t> m_small = iotest::Pattern(3000, 1);
    std::vector<uint8_t> m_big = iotest::Pattern(400'000, 2);
};

TEST_F(AsynchDiscTest, AliasedPathsOpenDiscFiles) {
    Start();
    struct Case {
        const char* path;
        bool opens;
        const char* why;
    };
    const Case cases[] = {
        {"game:a\\b.bin", true, "game: leads to disk:, '\\' becomes '/'"},
        {"GAME:a/b.bin", true, "case of the alias ignored"},
        {"dvd:a\\b.bin", true, "dvd: leads to gcdvd:"},
        {"host:a\\b.bin", true, "host: leads to disk:"},
        {"disk:/a/b.bin", true, "a leading '/' is the disc root"},
        {"gcdvd:sound\\bin\\audioinfo.bin", true, "disc names ignore case"},
        {"game:missing.bin", false, "no such file"},
        {"game:a/../outside.bin", false, "never leaves the disc root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared for each case, since the failing cases compare the whole error list: exactly one
        // FileNotFound, with nothing left over from an earlier path.
        m_rig.Errors().Clear();
        File* file = m_rig.Devices().Open(c.path, AsynchFile::kModes);
        if (!c.opens) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(m_rig.Errors().Errors(),
                      std::vector<uint32_t>{static_cast<uint32_t>(IoError::FileNotFound)})
                << "a failed open is never reported as Ok";
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadWhole(file, 3000), m_small);
        m_rig.Devices().Close(file);
    }

    int32_t modes = AsynchFile::kModes;
    EXPECT_TRUE(m_rig.Devices().GetSupportedFileMode("game:a\\b.bin", modes));
    EXPECT_EQ(modes, 0xA9);
    m_rig.Errors().Clear();
    // Asking for the modes of a missing file answers false and logs nothing, unlike Open above,
    // which logs FileNotFound for the same condition.
    EXPECT_FALSE(m_rig.Devices().GetSupportedFileMode("game:nothing.bin", modes));
    EXPECT_EQ(m_rig.Errors().Errors(), std::vector<uint32_t>{}) << "a missing file is not an error";

    // The aliases game:, dvd: and host: already worked above, so this is a repeat call. It must
    // leave three entries rather than add a second set.
    Vorn::DeviceFactory::pRef->SetAliases();
    EXPECT_EQ(m_rig.Devices().GetAliasCount(), 3u);
}

TEST_F(AsynchDiscTest, DriveStatusesBecomeLibraryErrors) {
    struct Case {
        int32_t status;
        IoError error;
    };
    // Covers -1 to 12 without a gap. Statuses 3 and 7 lie between known ones yet give Unknown, so
    // the mapping can't be reduced to ranges.
    const Case cases[] = {
        {-1, IoError::LowLevelError}, {0, IoError::Ok},
        {1, IoError::Processing},     {8, IoError::Processing},
        {9, IoError::Processing},     {2, IoError::BadParameter},
        {4, IoError::DeviceNotReady}, {5, IoError::DeviceNotReady},
        {6, IoError::DeviceNotReady}, {10, IoError::OperationAborted},
        {11, IoError::InputError},    {3, IoError::Unknown},
        {7, IoError::Unknown},        {12, IoError::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(AsynchPlatformSpecific::AnalyzeError(c.status), c.error);
    }
}

TEST_F(AsynchDiscTest, TheIdlePollReportsTheCoverButNotABusyDrive) {
    // Set before Start so that the device runs on virtual time from the beginning and the test
    // decides when a poll falls due.
    OSSetClockMode(OSClockMode::Manual, 0);
    Start();
    // Moves the clock 100 ms and waits until the drive's status has been queried at least once
    // more. The count is taken before the advance, or a quick poll could be missed.
    auto poll = [&] {
        const uint32_t before = DVDHostGetStatusQueryCount();
        OSAdvanceVirtualClock(OSMillisecondsToTicks(100));
        return WaitFor([&] { return DVDHostGetStatusQueryCount() > before; });
    };
    m_rig.Errors().Clear();
    DVDHostSetDriveStatus(DVD_STATE_BUSY);
    ASSERT_TRUE(poll());
    DVDHostSetDriveStatus(DVD_STATE_COVER_OPEN);
    ASSERT_TRUE(poll());
    // A raised query count shows only that the status was read; the report may follow a moment
    // later on another thread, so the log needs its own wait.
    ASSERT_TRUE(WaitFor([&] { return m_rig.Errors().Saw(IoError::DeviceNotReady); }));
    ASSERT_TRUE(poll());
    ASSERT_TRUE(WaitFor([&] { return m_rig.Errors().Errors().size() == 2; }));
    // Three polls ran: busy logged nothing and the two with the cover open logged DeviceNotReady,
    // value 16, once each.
    EXPECT_EQ(m_rig.Errors().Errors(), (std::vector<uint32_t>{16, 16}))
        << "the busy poll said nothing; the cover is reported at each poll";

    // The disc back: the next read reports "Ok" again.
    DVDHostSetDriveStatus(DVD_STATE_END);
    File* file = m_rig.Devices().Open("game:a/b.bin", AsynchFile::kModes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadWhole(file, 3000), m_small);
    EXPECT_EQ(m_rig.Errors().Codes().back(), 0u);
    m_rig.Devices().Close(file);
}

TEST_F(AsynchDiscTest, AFailingDiscReadIsRetriedTwiceThenFails) {
    Start();
    AsynchFile* file = Vorn::AsynchDeviceManager::pRef->Open("game:big.bin");
    ASSERT_NE(file, nullptr);
    struct Case {
        uint64_t position;
        uint32_t failures;
        bool reads;
        const char* why;
    };
    // The failing case uses a different position from the first, and the last case repeats it to
    // show that a failed read leaves no bad data behind for that range.
    const Case cases[] = {
        {0, 2, true, "fails twice, the second retry reads"},
        {100'000, 3, false, "fails three times: the device's error"},
        {100'000, 0, true, "the same range reads once the disc is good"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_rig.Errors().Clear();
        DVDHostFailRead(1, c.failures);
        const uint32_t before = DVDHostGetReadCount();
        ASSERT_TRUE(file->Seek(c.position));
        std::vector<uint8_t> out(1000);
        uint32_t n = 0;
        EXPECT_EQ(file->Read(out.data(), 1000, &n), c.reads);
        // One attempt plus two retries makes three drive reads, both when the third succeeds (2
        // failures) and when it fails too (3 failures). With no failures a single read is enough.
        EXPECT_EQ(DVDHostGetReadCount() - before, c.failures == 0 ? 1u : 3u);
        if (c.reads) {
            EXPECT_EQ(n, 1000u);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), m_big.begin() + c.position));
        } else {
            EXPECT_EQ(n, 0u);
            EXPECT_TRUE(m_rig.Errors().Saw(IoError::LowLevelError));
        }
    }
    EXPECT_EQ(m_rig.Device().GetClusterRetryCount(0), 2);
    Vorn::AsynchDeviceManager::pRef->Close(file);
}

TEST_F(AsynchDiscTest, AReadTheDriveRefusesIsAnErrorNotAnEmptySuccess) {
    Start();
    AsynchFile* file = Vorn::AsynchDeviceManager::pRef->Open("game:big.bin");
    ASSERT_NE(file, nullptr);
    // A stopped drive refuses every read; the command block still says "end".
    DVDHostShutdown();
    m_rig.Errors().Clear();
    std::vector<uint8_t> out(1000);
    uint32_t n = 0;
    // Swallows the report text while the refused read runs; the hook is taken out again right
    // after it.
    OSSetReportHook([](const char*) {});
    EXPECT_FALSE(file->Read(out.data(), 1000, &n));
    OSSetReportHook(nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(m_rig.Errors().Saw(IoError::LowLevelError));
    DVDInit();
    ASSERT_TRUE(m_rig.Disc().Mount());
    // The file opened before the shutdown is used again without reopening. The data matches the
    // start of big.bin, so the refused read didn't move the position.
    EXPECT_TRUE(file->Read(out.data(), 1000, &n));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), m_big.begin()));
    Vorn::AsynchDeviceManager::pRef->Close(file);
}

TEST_F(AsynchDiscTest, CancelAndCloseEndAReadTheDriveHolds) {
    Start();
    AsynchFile* file = Vorn::AsynchDeviceManager::pRef->Open("game:big.bin");
    ASSERT_NE(file, nullptr);
    // Baseline of free requests. Getting back to this number later proves that a cancelled request
    // was returned and not leaked.
    const uint32_t requests = m_rig.Device().CountRequests(AsynchRequest::kFree);
    // The drive must be paused before Fetch; an idle one could finish the read before Fetch
    // returns, leaving nothing to cancel.
    DVDHostPauseDrive(true);
    const uint32_t id = file->Fetch(1000, nullptr, nullptr, AsynchFile::kPriorityNormal);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([] { return DVDHostIsHoldingCommand(); }));
    m_rig.Errors().Clear();
    EXPECT_TRUE(file->Cancel(id, true));
    ASSERT_TRUE(WaitFor([&] {
        return m_rig.Device().CountRequests(AsynchRequest::kFree) == requests;
    }));
    EXPECT_FALSE(m_rig.Errors().Saw(IoError::OperationAborted)) << "a cancel is not a disc error";

    // Closing the file with a read held at the drive cancels it and returns.
    ASSERT_NE(file->Fetch(1000, nullptr, nullptr, AsynchFile::kPriorityNormal), 0u);
    ASSERT_TRUE(WaitFor([] { return DVDHostIsHoldingCommand(); }));
    Vorn::AsynchDeviceManager::pRef->Close(file);
    // No wait here, unlike after Cancel: the request must already be free when Close returns.
    EXPECT_EQ(m_rig.Device().CountRequests(AsynchRequest::kFree), requests);
    DVDHostPauseDrive(false);
}

// On an idle healthy drive the disc reads are done on the thread that asks:
// a cold request over several clusters is complete when Fetch returns, and
// a request with a callback still has it run on the device's thread.
struct CallbackSeen {
    std::atomic<bool> done{false};
    std::thread::id thread;
    std::vector<uint8_t> bytes;
};

// Runs as the Fetch callback and owns the chain, so it frees it even on an error, when no bytes
// are copied. The flag is stored last: once the test sees it set, the thread id and bytes are
// complete and may be read without a lock.
void CollectChain(Vorn::MBuf* chain, void* userData, uint32_t, uint32_t error) {
    auto* seen = static_cast<CallbackSeen*>(userData);
    for (Vorn::MBuf* m = chain; error == 0 && m != nullptr; m = m->next) {
        const auto* data = static_cast<const uint8_t*>(m->data);
        seen->bytes.insert(seen->bytes.end(), data, data + m->length);
    }
    if (chain != nullptr) chain->Free();
    seen->thread = std::this_thread::get_id();
    seen->done.store(true);
}

TEST_F(AsynchDiscTest, AnIdleDriveServesAColdFetchBeforeItReturns) {
    Start();
    AsynchFile* file = Vorn::AsynchDeviceManager::pRef->Open("game:big.bin");
    ASSERT_NE(file, nullptr);
    // Three whole clusters plus 1000 bytes, so a read from position 0 touches four clusters and
    // must cross three boundaries.
    const uint32_t size = 3 * m_rig.Device().GetClusterSize() + 1000;
    ASSERT_LT(size, m_big.size());
    const uint32_t id = file->Fetch(size, nullptr, nullptr, AsynchFile::kPriorityNormal);
    ASSERT_NE(id, 0u);
    Vorn::MBuf* chain = nullptr;
    ASSERT_TRUE(file->PollData(id, chain, 0)) << "collectable without waiting";
    std::vector<uint8_t> got;
    for (Vorn::MBuf* m = chain; m != nullptr; m = m->next) {
        const auto* data = static_cast<const uint8_t*>(m->data);
        got.insert(got.end(), data, data + m->length);
    }
    // A collected chain belongs to the caller, who has to free it after copying.
    if (chain != nullptr) chain->Free();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m_big.begin()) && got.size() == size);

    CallbackSeen seen;
    ASSERT_NE(file->Fetch(size, &CollectChain, &seen, AsynchFile::kPriorityNormal), 0u);
    ASSERT_TRUE(WaitFor([&] { return seen.done.load(); }));
    EXPECT_NE(seen.thread, std::this_thread::get_id()) << "callbacks stay on the device thread";
    ASSERT_EQ(seen.bytes.size(), size);
    // The first Fetch moved the file position on by size, so the second delivers the bytes from
    // size up to twice size. The length is asserted first so that the compare stays inside the
    // collected bytes.
    EXPECT_EQ(std::memcmp(seen.bytes.data(), m_big.data() + size, size), 0);
    Vorn::AsynchDeviceManager::pRef->Close(file);
}

}  // namespace
