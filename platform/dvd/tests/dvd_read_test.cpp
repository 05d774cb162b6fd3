// Disc reads: data, refusals, priority order, callbacks under the interrupt
// lock, synchronous reads, cancel, and reads done on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dvd/dvd.h"
#include "platform/dvd/tests/dvd_test_disc.h"

namespace {

// What the callbacks saw; written on the drive thread under the interrupt
// lock, read by the test after the completions it waits for.
struct Seen {
    // Record raises this last, so a test that has waited for the count can read the plain members
    // below.
    std::atomic<int32_t> completions{0};
    std::vector<int32_t> order;  // userData tags in completion order
    std::vector<int32_t> results;
    // Once false it stays false, so one check at the end covers each callback before it.
    bool allUnderInterruptLock = true;
};
// The callbacks are plain functions, so they reach the running test's record through this pointer.
// TearDown sets it to null, so no read with a callback may still be in flight by then.
Seen* g_seen = nullptr;

void Record(int32_t result, DVDCommandBlock* block) {
    // The tag was stored in userData by Open; it tells the blocks apart.
    g_seen->order.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(block->userData)));
    g_seen->results.push_back(result);
    g_seen->allUnderInterruptLock = g_seen->allUnderInterruptLock && OSInterruptsDisabledByMe();
    g_seen->completions.fetch_add(1);
}

void ReadDone(int32_t result, DVDFileInfo* info) { Record(result, &info->cb); }
// Adds 1000 so that the results show which callback ran: a cancel with result 0 is recorded as
// 1000, a finished 32-byte read as 32.
void CancelDone(int32_t result, DVDCommandBlock* block) { Record(1000 + result, block); }

// Waits for a running total, not for that many more completions.
void WaitFor(const std::atomic<int32_t>& counter, int32_t value) {
    while (counter.load() < value) OSYieldThread();
}

// Returns once the paused drive has taken a command, which is then no longer in the queue.
void WaitUntilHolding() {
    while (!DVDHostIsHoldingCommand()) OSYieldThread();
}

class DvdReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 1000 is not a multiple of 32, so the file's end rounded up, 1024, lies 24 bytes past its
        // data.
        bytes_ = dvdtest::Pattern(1000, 7);
        disc_.Write("disc/data.bin", bytes_);
        ASSERT_TRUE(disc_.Mount());
        DVDInit();
        DVDHostResetFaults();
        g_seen = &seen_;
        OSSetReportHook([](const char*) {});  // the refusals below report
    }
    void TearDown() override {
        OSSetReportHook(nullptr);
        DVDHostResetFaults();
        DVDHostSetRoot(nullptr);
        g_seen = nullptr;
    }
    void Open(DVDFileInfo& info, int32_t tag) {
        ASSERT_TRUE(DVDOpen("data.bin", &info));
        // Must follow the open, which zeroes the whole record.
        info.cb.userData = reinterpret_cast<void*>(static_cast<intptr_t>(tag));
    }
    dvdtest::TempDisc disc_;
    std::vector<uint8_t> bytes_;
    Seen seen_;
};

TEST_F(DvdReadTest, ReadsTheFileAndZeroesPastItsEndUpToTheRoundedLength) {
    DVDFileInfo info{};
    Open(info, 1);
    dvdtest::AlignedBuffer buffer(1024);
    // Filled with a byte other than 0, so zeroes in the tail must have been written by the read.
    std::memset(buffer.data(), 0xAB, 1024);
    ASSERT_TRUE(DVDReadAsyncPrio(&info, buffer.data(), 1024, 0, &ReadDone, 2));
    WaitFor(seen_.completions, 1);
    // The result is the length asked for, not the 1000 bytes the file holds.
    EXPECT_EQ(seen_.results[0], 1024);
    EXPECT_TRUE(seen_.allUnderInterruptLock);
    EXPECT_EQ(DVDGetCommandBlockStatus(&info.cb), DVD_STATE_END);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data(), 1000), 0);
    for (int i = 1000; i < 1024; ++i) ASSERT_EQ(buffer.data()[i], 0) << i;

    // 960 + 64 ends exactly at the rounded end, 1024; only the first 40 bytes are file data.
    EXPECT_EQ(DVDReadPrio(&info, buffer.data(), 64, 960, 2), 64);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data() + 960, 40), 0);
    EXPECT_TRUE(DVDClose(&info));
}

// A callback may start the block's next read: the block is finished when it
// runs.
void ChainedDone(int32_t result, DVDFileInfo* info) {
    // Recorded first, so the count is 1 in the first callback and 2 in the second, which ends the
    // chain.
    Record(result, &info->cb);
    if (g_seen->completions.load() == 1) {
        // The block still holds the first read's address; the second half goes 512 bytes further
        // on, matching its file offset.
        auto* buffer = static_cast<uint8_t*>(info->cb.addr) + 512;
        ASSERT_TRUE(DVDReadAsyncPrio(info, buffer, 512, 512, &ChainedDone, 2));
    }
}

TEST_F(DvdReadTest, ACallbackStartsTheNextReadOfItsFile) {
    DVDFileInfo info{};
    Open(info, 1);
    dvdtest::AlignedBuffer buffer(1024);
    ASSERT_TRUE(DVDReadAsyncPrio(&info, buffer.data(), 512, 0, &ChainedDone, 2));
    WaitFor(seen_.completions, 2);
    EXPECT_EQ(seen_.results, (std::vector<int32_t>{512, 512}));
    EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data(), 1000), 0);
    DVDClose(&info);
}

TEST_F(DvdReadTest, BadReadsAreRefusedAndLeaveTheBlockAlone) {
    DVDFileInfo info{};
    Open(info, 1);
    // Zeroed and never opened, so its isOpen is false.
    DVDFileInfo closed{};
    dvdtest::AlignedBuffer buffer(2048);
    uint8_t* aligned = buffer.data();
    struct Case {
        DVDFileInfo* file;
        void* addr;
        int32_t length;
        int32_t offset;
        int32_t prio;
        const char* why;
    };
    // Each case breaks one rule and keeps the others. The file's rounded end is 1024, so 1056 is
    // one 32-byte unit too long.
    const Case cases[] = {
        {&info, aligned + 4, 32, 0, 2, "destination not aligned to 32"},
        {&info, aligned, 33, 0, 2, "length not a multiple of 32"},
        {&info, aligned, 32, 2, 2, "offset not a multiple of 4"},
        {&info, aligned, 1056, 0, 2, "past the file's end rounded up to 32"},
        {&info, aligned, 32, 1024, 2, "starts past the rounded end"},
        {&info, aligned, -32, 0, 2, "negative length"},
        {&info, aligned, 32, 0, 4, "no such priority"},
        {&info, nullptr, 32, 0, 2, "no destination"},
        {&closed, aligned, 32, 0, 2, "file not open"},
        {nullptr, aligned, 32, 0, 2, "no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(DVDReadAsyncPrio(c.file, c.addr, c.length, c.offset, &ReadDone, c.prio));
        // The synchronous call has no separate refusal: it returns the same value as a failed
        // read.
        EXPECT_EQ(DVDReadPrio(c.file, c.addr, c.length, c.offset, c.prio), DVD_RESULT_FATAL_ERROR);
    }
    // The block still shows the state that the open gave it.
    EXPECT_EQ(DVDGetCommandBlockStatus(&info.cb), DVD_STATE_END);
    // Refused reads never reach the drive's count.
    EXPECT_EQ(DVDHostGetReadCount(), 0u);

    // A second read on a block whose read is in flight, and a close then.
    DVDHostPauseDrive(true);
    ASSERT_TRUE(DVDReadAsyncPrio(&info, aligned, 32, 0, &ReadDone, 2));
    WaitUntilHolding();
    // Address, length and offset are all valid here; it is refused because a block carries one
    // command at a time.
    EXPECT_FALSE(DVDReadAsyncPrio(&info, aligned + 32, 32, 32, &ReadDone, 2));
    EXPECT_FALSE(DVDClose(&info));
    DVDHostPauseDrive(false);
    WaitFor(seen_.completions, 1);
    // A single result: the refused second read did not call back.
    EXPECT_EQ(seen_.results, std::vector<int32_t>{32});
    EXPECT_TRUE(DVDClose(&info));
}

TEST_F(DvdReadTest, QueuedReadsRunByPriorityThenInArrivalOrder) {
    struct Read {
        int32_t tag;
        int32_t prio;
    };
    // The first read holds the drive; the others queue behind it.
    const Read reads[] = {{1, 2}, {2, 3}, {3, 0}, {4, 2}, {5, 0}, {6, 1}};
    DVDFileInfo infos[6]{};
    dvdtest::AlignedBuffer buffer(32 * 6);
    // Paused before the first read, which would otherwise finish before the others could queue.
    DVDHostPauseDrive(true);
    for (int i = 0; i < 6; ++i) {
        Open(infos[i], reads[i].tag);
        ASSERT_TRUE(DVDReadAsyncPrio(&infos[i], buffer.data() + 32 * i, 32, 0, &ReadDone,
                                     reads[i].prio));
        // Without this wait the first read might still be queued when tag 3 arrives with priority
        // 0 and overtakes it.
        if (i == 0) WaitUntilHolding();
    }
    // Six reads less the one the drive holds.
    EXPECT_EQ(DVDHostGetQueuedCount(), 5);
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_BUSY);
    EXPECT_EQ(DVDGetCommandBlockStatus(&infos[1].cb), DVD_STATE_WAITING);
    DVDHostPauseDrive(false);
    WaitFor(seen_.completions, 6);
    // Tag 1 was already held. Then come priority 0 (3, 5), priority 1 (6), priority 2 (4) and
    // priority 3 (2); equal priorities keep their arrival order.
    EXPECT_EQ(seen_.order, (std::vector<int32_t>{1, 3, 5, 6, 4, 2}));
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_END);
    for (auto& info : infos) DVDClose(&info);
}

TEST_F(DvdReadTest, ACancelledReadCallsBackOnlyItsCancelCallback) {
    DVDFileInfo held{}, queued{}, idle{};
    Open(held, 1);
    Open(queued, 2);
    Open(idle, 3);
    dvdtest::AlignedBuffer buffer(64);
    DVDHostPauseDrive(true);
    ASSERT_TRUE(DVDReadAsyncPrio(&held, buffer.data(), 32, 0, &ReadDone, 2));
    WaitUntilHolding();
    ASSERT_TRUE(DVDReadAsyncPrio(&queued, buffer.data() + 32, 32, 0, &ReadDone, 2));

    // Cancelled first but answered second: the drive gets to the queue only after the held read
    // has ended.
    EXPECT_TRUE(DVDCancelAsync(&queued.cb, &CancelDone));
    EXPECT_FALSE(DVDCancelAsync(&queued.cb, &CancelDone)) << "already being cancelled";
    EXPECT_FALSE(DVDCancelAsync(&idle.cb, &CancelDone)) << "nothing in flight";
    EXPECT_TRUE(DVDCancelAsync(&held.cb, &CancelDone));
    // The held read ends at once, though the drive is still paused; then the
    // queued one is answered.
    WaitFor(seen_.completions, 2);
    EXPECT_EQ(seen_.order, (std::vector<int32_t>{1, 2}));
    // Both are 1000, so CancelDone ran for each with result 0 and ReadDone for neither.
    EXPECT_EQ(seen_.results, (std::vector<int32_t>{1000, 1000}));
    EXPECT_EQ(DVDGetCommandBlockStatus(&held.cb), DVD_STATE_CANCELED);
    EXPECT_EQ(DVDGetCommandBlockStatus(&queued.cb), DVD_STATE_CANCELED);
    EXPECT_FALSE(DVDCancelAsync(&held.cb, &CancelDone)) << "finished";
    DVDHostPauseDrive(false);
    EXPECT_EQ(DVDReadPrio(&held, buffer.data(), 32, 0, 2), 32) << "the block reads again";
    // Still two: the synchronous read adds none, and no late ReadDone came from the cancelled
    // ones.
    EXPECT_EQ(seen_.completions.load(), 2);
    for (DVDFileInfo* info : {&held, &queued, &idle}) DVDClose(info);
}

// Where a read's callback ran, for the test below.
std::thread::id g_callbackThread;

void WhereDone(int32_t result, DVDFileInfo* info) {
    // Stored before Record raises the count, so the test sees it after its wait.
    g_callbackThread = std::this_thread::get_id();
    Record(result, &info->cb);
}

// An idle healthy drive on the real clock reads at once on the caller's
// thread; any fault mode, a busy drive or the virtual clock keep the read on
// the drive thread, where the fault mode is applied.
TEST_F(DvdReadTest, AnIdleDriveReadsOnTheCallersThreadOnlyWithoutFaults) {
    struct Case {
        void (*arrange)();
        bool onCaller;
        const char* why;
    };
    // Each fault delays the read or keeps it off the caller's thread but does not make it fail:
    // the failure is set for the second read, and this is the first. So 1024 is expected in each
    // case.
    const Case cases[] = {
        {[] {}, true, "idle and healthy"},
        {[] { DVDHostPauseDrive(true); }, false, "paused drive"},
        {[] { DVDHostSetThrottle(DVD_HOST_CONSOLE_RATE); }, false, "throttled"},
        {[] { DVDHostFailRead(2, 1); }, false, "a failure still to come"},
        {[] { DVDHostSetDriveStatus(DVD_STATE_COVER_OPEN); }, false, "scripted status"},
        {[] { OSSetClockMode(OSClockMode::AutoAdvance, 1000); }, false, "virtual clock"},
    };
    DVDFileInfo info{};
    Open(info, 1);
    dvdtest::AlignedBuffer buffer(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The count grows over the cases, so each one compares with its own start.
        const int32_t before = seen_.completions.load();
        // An empty id matches no running thread, so the previous case's value cannot pass for this
        // one's.
        g_callbackThread = std::thread::id{};
        c.arrange();
        ASSERT_TRUE(DVDReadAsyncPrio(&info, buffer.data(), 1024, 0, &WhereDone, 2));
        if (c.onCaller) {
            // Checked without waiting, as the callback must already have run inside the call.
            EXPECT_EQ(seen_.completions.load(), before + 1) << "called back before returning";
        }
        // Lets go of a paused drive or an open cover; it must come before the wait, which would
        // otherwise never end.
        DVDHostResetFaults();
        OSSetClockMode(OSClockMode::Real);
        WaitFor(seen_.completions, before + 1);
        EXPECT_EQ(g_callbackThread == std::this_thread::get_id(), c.onCaller);
        EXPECT_EQ(seen_.results.back(), 1024);
        EXPECT_TRUE(seen_.allUnderInterruptLock);
        EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data(), 1000), 0);
    }
    EXPECT_TRUE(DVDClose(&info));
}

}  // namespace
