// The drive's fault mode: scripted status on the virtual clock, reads that
// wait or fail with it, the n-th read failing k times, and the throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dvd/dvd.h"
#include "platform/dvd/tests/dvd_test_disc.h"

namespace {

// Drives the disc's fault controls and checks what reads and status calls make of them. Each test
// opens a file through the fixture, sets a fault, then starts reads whose callback leaves result,
// time and count in three globals that the test waits on. Tests that measure time use the virtual
// clock, so the expected times are exact. Faults, clock mode and mount outlive a test, so the
// fixture sets them up and puts them back around each one.
std::atomic<int32_t> g_done{0};
std::atomic<int32_t> g_result{0};
std::atomic<OSTime> g_doneAt{0};

void ReadDone(int32_t result, DVDFileInfo*) {
    g_result.store(result);
    g_doneAt.store(OSGetTime());
    // Raised last: a test that sees the new count also sees the result and time stored above.
    g_done.fetch_add(1);
}

// The count is the total since SetUp, so a test's second asynchronous read waits for 2.
void WaitDone(int32_t count) {
    while (g_done.load() < count) OSYieldThread();
}

class DvdFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        disc_.Write("disc/a.bin", dvdtest::Pattern(4096, 1));
        disc_.Write("disc/big.bin", dvdtest::Pattern(3'000'000, 2));
        ASSERT_TRUE(disc_.Mount());
        DVDInit();
        DVDHostResetFaults();
        // The global keeps the previous test's count, which would let WaitDone return too early.
        g_done = 0;
        ASSERT_TRUE(DVDOpen("a.bin", &file_));
    }
    void TearDown() override {
        // Comes before the close, because DVDClose refuses while a read is in flight.
        DVDHostResetFaults();
        DVDClose(&file_);
        OSSetClockMode(OSClockMode::Real);
        DVDHostSetRoot(nullptr);
    }
    dvdtest::TempDisc disc_;
    DVDFileInfo file_{};
};

TEST_F(DvdFaultTest, ScriptedStatusFollowsTheVirtualClock) {
    // The manual clock starts at 0 and moves only when the test advances it.
    OSSetClockMode(OSClockMode::Manual, 0);
    const OSTime step = OSMillisecondsToTicks(100);
    const DVDHostStatusStep script[] = {
        {DVD_STATE_COVER_OPEN, step},
        {DVD_STATE_NO_DISK, step},
        {DVD_STATE_WRONG_DISK, step},
        {DVD_STATE_RETRY, step},
    };
    DVDHostScriptDriveStatus(script, 4);
    struct Expect {
        int32_t status;
        BOOL identified;
    };
    // One entry more than the script: after the four steps, at 400 ms, the drive must be back at
    // END. The disc counts as identified from RETRY on, but not in the first three states.
    const Expect expected[] = {
        {DVD_STATE_COVER_OPEN, 0}, {DVD_STATE_NO_DISK, 0}, {DVD_STATE_WRONG_DISK, 0},
        {DVD_STATE_RETRY, 1},      {DVD_STATE_END, 1},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.status);
        EXPECT_EQ(DVDGetDriveStatus(), e.status);
        EXPECT_EQ(DVDIsDiskIdentified(), e.identified);
        // Each round moves the clock by one whole step in two parts, step - 1 and then 1, so a
        // change that comes a tick early or late shows.
        OSAdvanceVirtualClock(step - 1);
        EXPECT_EQ(DVDGetDriveStatus(), e.status) << "one tick before the step ends";
        OSAdvanceVirtualClock(1);
    }
}

TEST_F(DvdFaultTest, AReadWaitsWhileTheCoverIsOpenAndGoesOnWhenItCloses) {
    OSSetClockMode(OSClockMode::Manual, 0);
    dvdtest::AlignedBuffer buffer(64);
    // Held until changed: the read waits with the cover's status.
    DVDHostSetDriveStatus(DVD_STATE_COVER_OPEN);
    ASSERT_TRUE(DVDReadAsyncPrio(&file_, buffer.data(), 64, 0, &ReadDone, 2));
    while (DVDGetCommandBlockStatus(&file_.cb) != DVD_STATE_COVER_OPEN) OSYieldThread();
    // The read must be waiting, not ended with an error.
    EXPECT_EQ(g_done.load(), 0);
    DVDHostSetDriveStatus(DVD_STATE_END);
    WaitDone(1);
    EXPECT_EQ(g_result.load(), 64);

    // A timed step: the read goes on once the clock has passed it.
    const DVDHostStatusStep noDisc{DVD_STATE_NO_DISK, OSMillisecondsToTicks(50)};
    DVDHostScriptDriveStatus(&noDisc, 1);
    ASSERT_TRUE(DVDReadAsyncPrio(&file_, buffer.data(), 64, 0, &ReadDone, 2));
    while (DVDGetCommandBlockStatus(&file_.cb) != DVD_STATE_NO_DISK) OSYieldThread();
    // The drive waits for the step's end on the clock; advance once it sleeps.
    while (OSGetVirtualSleeperCount() == 0) OSYieldThread();
    // The clock still stands at 0, as the first read was held without any virtual time passing, so
    // the step ends at exactly 50 ms.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(50));
    WaitDone(2);
    EXPECT_EQ(g_result.load(), 64);
    EXPECT_EQ(g_doneAt.load(), OSMillisecondsToTicks(50));
}

// A program that ends while the disc is out lets go of the read waiting for
// it, and of any read after it, with an error; a disc put back reads again
// once the faults are reset.
TEST_F(DvdFaultTest, AnEndFailsTheReadsThatWaitForTheDisc) {
    dvdtest::AlignedBuffer buffer(64);
    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    ASSERT_TRUE(DVDReadAsyncPrio(&file_, buffer.data(), 64, 0, &ReadDone, 2));
    while (DVDGetCommandBlockStatus(&file_.cb) != DVD_STATE_NO_DISK) OSYieldThread();
    EXPECT_EQ(g_done.load(), 0);
    // Ends the waiting read with an error and leaves that in force: the next read fails at once
    // instead of waiting.
    DVDHostEndHolds();
    WaitDone(1);
    EXPECT_EQ(g_result.load(), DVD_RESULT_FATAL_ERROR);
    EXPECT_EQ(DVDReadPrio(&file_, buffer.data(), 64, 0, 2), DVD_RESULT_FATAL_ERROR);
    // With the drive healthy again reads work, even though holds have been ended.
    DVDHostSetDriveStatus(DVD_STATE_END);
    EXPECT_EQ(DVDReadPrio(&file_, buffer.data(), 64, 0, 2), 64);
    // The reset brings waiting back: the read below is held at NO_DISK again rather than failed.
    DVDHostResetFaults();
    DVDHostSetDriveStatus(DVD_STATE_NO_DISK);
    ASSERT_TRUE(DVDReadAsyncPrio(&file_, buffer.data(), 64, 0, &ReadDone, 2));
    while (DVDGetCommandBlockStatus(&file_.cb) != DVD_STATE_NO_DISK) OSYieldThread();
    DVDHostSetDriveStatus(DVD_STATE_END);
    // The synchronous reads in between do not go through ReadDone, so this is only the second
    // count.
    WaitDone(2);
    EXPECT_EQ(g_result.load(), 64);
}

// Unlike an open cover or a missing disc, these two states do not hold the read: it fails, and
// even RETRY leaves the block at FATAL_ERROR.
TEST_F(DvdFaultTest, AReadErrorStatusFailsReadsUntilItClears) {
    dvdtest::AlignedBuffer buffer(64);
    for (int32_t status : {DVD_STATE_RETRY, DVD_STATE_FATAL_ERROR}) {
        SCOPED_TRACE(status);
        DVDHostSetDriveStatus(status);
        EXPECT_EQ(DVDReadPrio(&file_, buffer.data(), 64, 0, 2), DVD_RESULT_FATAL_ERROR);
        EXPECT_EQ(DVDGetCommandBlockStatus(&file_.cb), DVD_STATE_FATAL_ERROR);
        DVDHostSetDriveStatus(DVD_STATE_END);
        EXPECT_EQ(DVDReadPrio(&file_, buffer.data(), 64, 0, 2), 64);
    }
}

TEST_F(DvdFaultTest, TheNthReadFailsKTimesCountingItsRetries) {
    dvdtest::AlignedBuffer buffer(64);
    // The second read from here fails, three times in all. The failure sticks to that read's
    // range, offset 64, so the read at 128 in between succeeds and uses up none of the three.
    DVDHostFailRead(2, 3);
    struct Read {
        int32_t offset;
        int32_t result;
        const char* why;
    };
    const Read reads[] = {
        {0, 32, "first read is fine"},
        {64, DVD_RESULT_FATAL_ERROR, "second read fails (1 of 3)"},
        {128, 32, "another range is not affected"},
        {64, DVD_RESULT_FATAL_ERROR, "its retry fails (2 of 3)"},
        {64, DVD_RESULT_FATAL_ERROR, "and again (3 of 3)"},
        {64, 32, "then it reads"},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(DVDReadPrio(&file_, buffer.data(), 32, r.offset, 2), r.result);
    }
    // Failed reads and retries count as well: six calls, six reads.
    EXPECT_EQ(DVDHostGetReadCount(), 6u);
}

TEST_F(DvdFaultTest, AThrottledReadEndsAfterItsTransferTimeOnTheVirtualClock) {
    DVDFileInfo big{};
    ASSERT_TRUE(DVDOpen("big.bin", &big));
    // 3,000,000 is 93,750 times 32, so the length needs no rounding and the transfer time is
    // exact.
    dvdtest::AlignedBuffer buffer(3'000'000);
    DVDHostSetThrottle(DVD_HOST_CONSOLE_RATE);

    // Manual clock: nothing ends while time stands still.
    OSSetClockMode(OSClockMode::Manual, 0);
    ASSERT_TRUE(DVDReadAsyncPrio(&big, buffer.data(), 3'000'000, 0, &ReadDone, 2));
    while (OSGetVirtualSleeperCount() == 0) OSYieldThread();
    // The drive is asleep on a clock that stands still, so the read cannot have ended.
    EXPECT_EQ(g_done.load(), 0);
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_BUSY);
    // One second is the whole transfer at this rate, so a single advance finishes the read.
    OSAdvanceVirtualClock(OSSecondsToTicks(1));
    WaitDone(1);
    EXPECT_EQ(g_result.load(), 3'000'000);

    // Auto-advancing clock: 3,000,000 bytes at 3 MB/s take exactly 1 s.
    OSSetClockMode(OSClockMode::AutoAdvance, 1000);
    ASSERT_TRUE(DVDReadAsyncPrio(&big, buffer.data(), 3'000'000, 0, &ReadDone, 2));
    WaitDone(2);
    // The clock was set to 1000, so the end is that start plus one second of ticks.
    EXPECT_EQ(g_doneAt.load(), 1000 + OSSecondsToTicks(1));
    DVDClose(&big);
}

}  // namespace
