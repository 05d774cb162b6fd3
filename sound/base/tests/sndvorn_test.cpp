// The sound engine's edition of the foundation: its formatter dialect beside
// the foundation's, its start count and notifiers, the 8-slot TLS and its 16
// records, thread misuse on the console, console hooks and the fixed string.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "sound/base/sndvorn.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

// Checks the sound engine's own edition of the foundation library. Two small wrappers format text
// with one edition each, so the tables can set the dialects side by side. The tests on SndVornTest
// need a started engine: its SetUp adds one start on top of the sound memory and hooks the
// console, and its TearDown undoes both in reverse and expects the engine to be stopped. A test
// that starts or stops the engine itself must therefore leave the start count at one.
std::string Edition(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    SndVorn::StrFormat::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Foundation(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    Vorn::StrFormat::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

TEST(SndVornFormatTest, WhereTheEditionDiffersFromTheFoundation) {
    const float vector[3] = {1.0f, 2.0f, 3.0f};
    struct Case {
        std::string edition;
        std::string foundation;
        const char* expectEdition;
        const char* expectFoundation;
        const char* why;
    };
    // Arguments are typed for the formatter that reads them: the edition takes 32 bits for l and
    // D, the foundation a host long, so a value of the other width could be misread from the
    // argument list.
    const Case cases[] = {
        {Edition("%o", 8u), Foundation("%o", 8u), "10", "8", "o is octal in the edition"},
        {Edition("%#o", 8u), Foundation("%#o", 8u), "010", "08", "# gives octal its leading 0"},
        {Edition("%ld|%lu", int32_t{-5}, uint32_t{7}), Foundation("%ld|%lu", -5L, 7UL), "-5|7", "-5|7",
         "l reads 32 bits in the edition, the host's long in the foundation"},
        {Edition("%D", int32_t{-9}), Foundation("%D", -9L), "-9", "-9", "D is ld"},
        {Edition("%05c", 'x'), Foundation("%05c", 'x'), "    x", "0000x", "0 never pads c in the edition"},
        {Edition("%v3f", vector), Foundation("%v3f", vector), "v3f", "1.0 2.0 3.0",
         "no vector conversion in the edition: the letter is printed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.edition, c.expectEdition);
        EXPECT_EQ(c.foundation, c.expectFoundation);
    }
}

TEST(SndVornFormatTest, SharedLanguage) {
    struct Case {
        std::string text;
        const char* expected;
        const char* why;
    };
    // In the first two rows 2.50 loses its last 0, while 1.005 + 0.001 = 1.006 is cut to 1.00 and
    // then trimmed to 1.0, one decimal being kept.
    const Case cases[] = {
        {Edition("%.2f", 2.5), "2.5", "trailing zeros trimmed to one decimal"},
        {Edition("%.2f", 1.005), "1.0", "the added 0.001 does not round 1.005 up"},
        {Edition("%f", 2.0), "2.0", "default precision, trimmed"},
        {Edition("%f", 1e70), "toobig", "above 10^64"},
        {Edition("%#x", 0u), "0", "no prefix for 0"},
        {Edition("%+f", 1.5), "+1.5", "+ on a positive float"},
        {Edition("% d", 5), " 5", "space before a non-negative integer"},
        {Edition("%q"), "q", "an unknown letter prints itself"},
        {Edition("%*d|%-*d|", 4, 7, -3, 8), "   7|8  |", "* width, negative means left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.text, c.expected);
    }
    char small[8];
    // The result is the length of the full text, 10, even though the buffer takes 7 characters and
    // the closing zero; a result of at least the buffer size therefore means a cut text.
    EXPECT_EQ(SndVorn::StrFormat::snprintf(small, sizeof small, "%s", "0123456789"), 10);
    EXPECT_STREQ(small, "0123456");
    char untouched[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(SndVorn::StrFormat::snprintf(untouched, 0, "%s", "0123456789"), 10);
    EXPECT_STREQ(untouched, "abc");
    char pointer[32];
    SndVorn::StrFormat::snprintf(pointer, sizeof pointer, "%p", reinterpret_cast<void*>(uintptr_t{0xBEEF}));
    EXPECT_STREQ(pointer, "0000BEEF");
}

TEST(SndVornStaticStringTest, SetCutsAt63) {
    SndVorn::StaticString<64, char> name;
    EXPECT_TRUE(name.Set("Vusk::HLPLoadingManager"));
    EXPECT_STREQ(name.Get(), "Vusk::HLPLoadingManager");
    const std::string longer(80, 'x');
    // False reports the cut, yet the first 63 characters are stored; the 64th place is for the
    // closing zero.
    EXPECT_FALSE(name.Set(longer.c_str()));
    EXPECT_EQ(std::strlen(name.Get()), 63u);
    EXPECT_TRUE(name.Set(nullptr));
    EXPECT_STREQ(name.Get(), "");
}

// Console lines of the thread-error channel.
struct ConsoleLines {
    static inline std::vector<std::string> lines;
    // The hook is a plain function pointer with no user data, so the lines are kept in a static
    // member, which SetUp has to empty for each test. Lines of other channels are passed over.
    static void Hook(uint32_t mask, const char* text) {
        if (mask == SndVorn::CHANNEL_THREAD_ERRORS) lines.push_back(text);
    }
};

class SndVornTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        SndVorn::StartEngine();
        ConsoleLines::lines.clear();
        ASSERT_TRUE(SndVorn::ConsoleOut::AddHook(&ConsoleLines::Hook));
    }
    void TearDown() override {
        SndVorn::ConsoleOut::RemoveHook(&ConsoleLines::Hook);
        SndVorn::ShutDownEngine();
        EXPECT_FALSE(SndVorn::IsEngineStarted());
        SoundBaseTest::TearDown();
    }
};

// Packs phase and user value into one number, phase x 10 + user: with a user value of 1, the start
// phase (0) logs 1 and the shutdown phase (1) logs 11.
struct SinkLog {
    static inline std::vector<int> phases;
    static void Sink(SndVorn::NotifyPhase phase, uint32_t, void* user) {
        phases.push_back(static_cast<int>(phase) * 10 + *static_cast<int*>(user));
    }
};

TEST_F(SndVornTest, StartsNestAndNotifiersRunOnTheOuterCalls) {
    // The fixture holds one start: stop it to watch a whole cycle.
    SndVorn::ShutDownEngine();
    ASSERT_FALSE(SndVorn::IsEngineStarted());
    int one = 1;
    ASSERT_TRUE(SndVorn::Initializer::StartSinks().Add(&SinkLog::Sink, &one));
    ASSERT_TRUE(SndVorn::Initializer::ShutdownSinks().Add(&SinkLog::Sink, &one));
    SinkLog::phases.clear();

    SndVorn::StartEngine();
    SndVorn::StartEngine();
    EXPECT_EQ(SndVorn::nbOfStartEngineCalls, 2);
    SndVorn::ShutDownEngine();
    EXPECT_TRUE(SndVorn::IsEngineStarted()) << "only the call that reaches 0 stops";
    SndVorn::ShutDownEngine();
    EXPECT_FALSE(SndVorn::IsEngineStarted());
    // Two starts and two stops give two entries: the inner start and the inner stop notify nobody.
    EXPECT_EQ(SinkLog::phases, (std::vector<int>{1, 11}));

    // The sinks hold the address of a local variable, so they have to be gone before this test
    // returns.
    SndVorn::Initializer::StartSinks().Remove(&SinkLog::Sink, &one);
    SndVorn::Initializer::ShutdownSinks().Remove(&SinkLog::Sink, &one);
    // The same function and user pointer are accepted eight times, so duplicates are not merged
    // and each takes a place.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(SndVorn::Initializer::StartSinks().Add(&SinkLog::Sink, &one));
    EXPECT_FALSE(SndVorn::Initializer::StartSinks().Add(&SinkLog::Sink, &one)) << "8 sinks at most";
    SndVorn::Initializer::StartSinks().Clear();
    SndVorn::StartEngine();  // the fixture's start again
}

TEST_F(SndVornTest, TlsHasEightSlotsAndAReissuedSlotIsCleared) {
    SndVorn::Tls& tls = *SndVorn::Tls::pRef;
    // The thread registry holds two slots already.
    std::vector<uint32_t> slots;
    // Takes slots until none is left; with the two lowest in use, 2 to 7 remain, which makes six
    // with 7 as the last.
    for (;;) {
        const uint32_t slot = tls.Allocate();
        if (slot == SndVorn::Tls::kNoSlot) break;
        slots.push_back(slot);
    }
    EXPECT_EQ(slots.size(), 6u) << "8 slots per thread, 2 for the registry";
    EXPECT_EQ(slots.back(), 7u);

    SndVorn::LocalStorage* mine = tls.GetLocalStorage();
    ASSERT_NE(mine, nullptr);
    // Written straight into the record, so that the old value would still be there if the slot
    // were reissued without clearing.
    mine->values[slots[1]] = 1234;
    tls.Free(slots[1]);
    EXPECT_EQ(tls.Allocate(), slots[1]) << "the lowest free slot is handed out again";
    EXPECT_EQ(mine->values[slots[1]], 0u) << "cleared in every live record";
    for (uint32_t slot : slots) tls.Free(slot);
}

TEST_F(SndVornTest, PerThreadErrorsAndTheRecordLimit) {
    SndVorn::Error::SetLastError(17);
    EXPECT_EQ(SndVorn::Error::GetLastError(), 17u);
    EXPECT_EQ(SndVorn::Tls::pRef->CountFreeRecords(), SndVorn::Tls::kPoolSize - 1);

    // Sixteen more host threads that stay alive: the sixteenth finds no record.
    std::atomic<int> withRecord{0};
    std::atomic<int> withoutRecord{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    // Each thread waits for release before it ends, so that no record can go back to the pool and
    // be taken by a later thread; otherwise all sixteen might find one.
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            SndVorn::Error::SetLastError(99);
            (SndVorn::Error::GetLastError() == 99 ? withRecord : withoutRecord)++;
            while (!release.load()) OSYieldThread();
        });
    }
    while (withRecord.load() + withoutRecord.load() < 16) OSYieldThread();
    release.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(withRecord.load(), 15) << "16 records, one of them the main thread's";
    EXPECT_EQ(withoutRecord.load(), 1) << "no record: writes dropped, reads 0";
    EXPECT_EQ(SndVorn::Error::GetLastError(), 17u) << "each thread keeps its own code";
}

// Stores what the thread sees of itself for the test to read after the stop. Waiting on go at the
// end keeps Run active, so the test can misuse a thread that is known to be running.
class Worker : public SndVorn::Thread {
public:
    SndVorn::Event go{false, false};
    std::atomic<SndVorn::Thread*> seenSelf{nullptr};
    std::atomic<uint32_t> seenError{0};
    void Run() override {
        seenSelf.store(SndVorn::ThreadRegistry::GetCurrentThread());
        SndVorn::Error::SetLastError(5);
        seenError.store(SndVorn::Error::GetLastError());
        go.WaitUntilDone();
    }
};

TEST_F(SndVornTest, ThreadsTakeTheirStackFromSoundMemoryAndReportMisuse) {
    const uint32_t freeRecords = SndVorn::Tls::pRef->CountFreeRecords();
    Worker worker;
    EXPECT_EQ(worker.GetStackSize(), 12288u);
    worker.Pause();
    ASSERT_TRUE(worker.Start());
    // The two calls below need a thread that has started; without this wait Start and Resume could
    // meet it in an earlier state.
    ASSERT_TRUE(worker.BlockUntilStarted(10000));
    EXPECT_FALSE(worker.Start());
    EXPECT_FALSE(worker.Resume(false));
    worker.go.SetDone();
    ASSERT_TRUE(worker.BlockUntilStopped(10000));
    EXPECT_EQ(worker.seenSelf.load(), &worker);
    EXPECT_EQ(worker.seenError.load(), 5u);
    EXPECT_EQ(SndVorn::Tls::pRef->CountFreeRecords(), freeRecords) << "a thread brings its own record";

    const std::vector<std::string> expected = {
        "[Vorn::Thread] ERROR: Trying to pause a non-running thread.\n",
        "[Vorn::Thread] ERROR: Start called for a thread already running or initializing.\n",
        "[Vorn::Thread] ERROR: Resume called when thread not paused.\n",
    };
    EXPECT_EQ(ConsoleLines::lines, expected);

    // The filter's bit 3 gates the messages.
    const uint32_t filter = SndVorn::VornLogManager::m_VornLogFilter;
    // 8 is bit 3. With it cleared, the pause of the stopped thread below is still misuse but adds
    // no line, so the count stays at three.
    SndVorn::VornLogManager::m_VornLogFilter = filter & ~uint32_t{8};
    worker.Pause();
    SndVorn::VornLogManager::m_VornLogFilter = filter;
    EXPECT_EQ(ConsoleLines::lines.size(), 3u);

    // A stopped thread starts again on its stack.
    worker.go.SetDone();
    // go was signalled in advance, so the second Run does not block at its wait.
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.BlockUntilStopped(10000));
}

TEST_F(SndVornTest, ConsoleReachesTheNativeOutputOnLowChannels) {
    sndtest::ReportRecorder reports;
    SndVorn::ConsoleOut::Print(SndVorn::CHANNEL_ASSERT, "value %o\n", 9u);
    SndVorn::ConsoleOut::PrintLine(0x01000000u, "high channel only\n");
    ASSERT_EQ(reports.Seen().size(), 1u);
    EXPECT_EQ(reports.Seen()[0], "value 11\n");
}

}  // namespace

namespace {

void OtherAssert(const char*, uint32_t, const char*, const char*) {}

TEST_F(SndVornTest, TheStartHijacksOnlyTheDefaultAssertion) {
    EXPECT_EQ(SndVorn::Assert::GetAssertFunction(), &SndVorn::ConsoleOut::ConsoleAssertCb);
    EXPECT_TRUE(SndVorn::Assert::IsAssertEnabled());
    // A callback other than the default one stays when asked only-if-default.
    SndVorn::Assert::ReplaceAssertFunction(&OtherAssert, false);
    // Returns the callback found in place even though nothing is replaced: OtherAssert is not the
    // default one, so the condition fails and it stays.
    EXPECT_EQ(SndVorn::Assert::ReplaceAssertFunction(&SndVorn::ConsoleOut::ConsoleAssertCb, true), &OtherAssert);
    EXPECT_EQ(SndVorn::Assert::GetAssertFunction(), &OtherAssert);
    SndVorn::Assert::ReplaceAssertFunction(&SndVorn::ConsoleOut::ConsoleAssertCb, false);

    // Both recorders have to stand before the callback is called, since it reports its line and
    // then ends in a fatal stop.
    sndtest::FatalRecorder fatal;
    sndtest::ReportRecorder reports;
    SndVorn::Assert::GetAssertFunction()("snd_pack.cpp", 42, "count > 0", "empty package");
    ASSERT_FALSE(reports.Seen().empty());
    EXPECT_EQ(reports.Seen()[0], "\n\nsnd_pack.cpp(42) : ASSERT FAILURE: count > 0(empty package)\n");
    EXPECT_EQ(fatal.Fired(), 1) << "then it stops as in the debugger";
}

}  // namespace
