// Sound file access over a host disc folder (the path fix-up, reads, sizes,
// a failing read through the drive's fault mode) and the streamed reads:
// every poll result, the media-check request, names from data kept inside
// the data roots, and the stream list shared by two threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_error.h"
#include "sound/base/snd_file.h"
#include "sound/base/snd_stream.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

// Exercises sound file access at three levels: completing a path with the device prefix, reading
// files directly, and streaming a window of a file through a prefetch buffer. The disc tests write
// known patterns to a temporary folder, so the bytes read can be compared with the source at their
// offset. A stream is created by name, started on a window, polled for data, and then destroyed.
// Pausing the drive or making its reads fail brings about states that would otherwise depend on
// timing. The device prefix and the media-check request are global, so the tests reset them around
// their checks.
TEST(SoundPathTest, FixUpAddsThePrefixUnlessThePathNamesItsDevice) {
    struct Case {
        const char* prefix;
        const char* path;
        const char* completed;
        const char* why;
    };
    const Case cases[] = {
        {"game:", "Sound/Proj.bin", "game:Sound/Proj.bin", "the prefix goes in front"},
        {"game:", "dvd:/x.bao", "dvd:/x.bao", "a path with a device is kept"},
        {"game:", "\\\\server\\x.bao", "\\\\server\\x.bao", "a network path is kept"},
        {"host:", "/Sound/x.bao", "host:Sound/x.bao", "host: drops the leading '/'"},
        {"game:", "/Sound/x.bao", "game:/Sound/x.bao", "other prefixes keep it"},
        {"", "Sound/x.bao", "Sound/x.bao", "no prefix, no change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SetVuskPluginDevicePrefix(c.prefix);
        char out[SND_C_PathBytes];
        VornPathFixUp(c.path, out);
        EXPECT_STREQ(out, c.completed);
    }
    const std::string longPrefix(600, 'p');
    SetVuskPluginDevicePrefix(longPrefix.c_str());
    EXPECT_EQ(std::strlen(gDevicePrefix), 511u);
    char out[SND_C_PathBytes];
    // The prefix already fills all 511 characters, so nothing of the path "x" is left: a result
    // that is too long is cut and not refused.
    VornPathFixUp("x", out);
    EXPECT_EQ(std::strlen(out), 511u) << "the completed path is cut at 511 characters";
    SetVuskPluginDevicePrefix("");
    EXPECT_EQ(SND_fn_cGetDirectorySeparator(), '/');
}

class SoundDiscTest : public sndtest::SoundBaseTest {
protected:
    // kSmall fits in a single 32768-byte prefetch, while kBig needs several: 200,000 / 32,768 is a
    // little over 6.
    static constexpr uint32_t kSmall = 3000;
    static constexpr uint32_t kBig = 200'000;

    void SetUp() override {
        m_disc.Write("Sound/Proj.bin", m_small);
        m_disc.Write("Sound/big.sbao", m_big);
        m_disc.Write("Sound/..name.sbao", m_small);
        StartWithDisc(m_disc.Root().c_str());
        SetVuskPluginDevicePrefix("game:");
        // Clears a request left by earlier work, so that one seen later was raised by the test
        // itself.
        SND_fn_vMediaCheckDone();
    }
    void TearDown() override {
        SetVuskPluginDevicePrefix("");
        SoundBaseTest::TearDown();
    }

    // Polls until the result is not "not ready" (ten real seconds at most).
    SND_tdeStreamPollResult PollUntilReady(SndStreamHandle stream, uint32_t count, uint8_t* out, uint32_t* copied) {
        // The limit uses real time so that a stuck stream fails the test instead of hanging it. On
        // giving up, the caller gets SND_STREAM_NOT_READY, which none of the callers accepts.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const SND_tdeStreamPollResult result = SND_fn_eSynchStreamAsyncSnd(stream, count, out, copied);
            if (result != SND_STREAM_NOT_READY || std::chrono::steady_clock::now() > giveUp) return result;
            OSYieldThread();
        }
    }

    sndtest::TempDisc m_disc;
    std::vector<uint8_t> m_small = sndtest::Pattern(kSmall, 1);
    std::vector<uint8_t> m_big = sndtest::Pattern(kBig, 2);
};

TEST_F(SoundDiscTest, ReadsAWholeFileAndKeepsThePositionOnSize) {
    EXPECT_TRUE(SND_fn_bTestFileExistSnd("Sound/Proj.bin"));
    EXPECT_FALSE(SND_fn_bTestFileExistSnd("Sound/Missing.bin"));
    EXPECT_EQ(SND_fn_hOpenFileReadSnd("Sound/Missing.bin"), SND_C_InvalidFileHandle);

    SndFileHandle file = SND_fn_hOpenFileReadSnd("Sound/Proj.bin");
    ASSERT_NE(file, SND_C_InvalidFileHandle);
    std::vector<uint8_t> head(100);
    // Starts at a value other than 0, so the 0 checked below has to be written by the read.
    int32_t status = 7;
    EXPECT_EQ(SND_fn_ulReadFileSnd(file, 100, head.data(), &status), 100u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SND_fn_ulGetFileSize(file), kSmall);
    std::vector<uint8_t> rest(kSmall - 100);
    // The status pointer may be null when the caller only needs the count.
    EXPECT_EQ(SND_fn_ulReadFileSnd(file, kSmall - 100, rest.data(), nullptr), kSmall - 100)
        << "the size query left the position after the first 100 bytes";
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_EQ(head, m_small);
    SND_fn_vCloseFileSnd(file);
}

TEST_F(SoundDiscTest, AFailedReadReportsTheFoundationErrorName) {
    sndtest::ErrorWriterRecorder errors;
    SndFileHandle file = SND_fn_hOpenFileReadSnd("Sound/Proj.bin");
    ASSERT_NE(file, SND_C_InvalidFileHandle);
    // Armed after the open, so that it is the read that meets the fault.
    DVDHostFailRead(1, 100);
    std::vector<uint8_t> out(kSmall);
    int32_t status = 0;
    EXPECT_EQ(SND_fn_ulReadFileSnd(file, kSmall, out.data(), &status), 0u);
    EXPECT_EQ(status, -1);
    ASSERT_EQ(errors.Seen().size(), 1u);
    // Only the text before the error name is fixed. The name itself may be anything but "Ok", so
    // the test does not depend on which error the drive reports.
    const std::string prefix = "in SND_fn_ulReadFileSnd(): Vorn::File::Read() failed: ";
    ASSERT_EQ(errors.Seen()[0].compare(0, prefix.size(), prefix), 0) << errors.Seen()[0];
    EXPECT_NE(errors.Seen()[0].substr(prefix.size()), "Ok");
    DVDHostResetFaults();
    SND_fn_vCloseFileSnd(file);
}

TEST_F(SoundDiscTest, PollResultsZeroToFive) {
    ASSERT_TRUE(SND_fn_bInitStreamAsyncSnd(4, 1.0f));
    // Planted so that the 0 below shows that a poll writes the count even when it refuses the
    // handle.
    uint32_t copied = 99;
    std::vector<uint8_t> out(kBig);
    EXPECT_EQ(SND_fn_eSynchStreamAsyncSnd(SND_C_InvalidStreamHandle, 16, out.data(), &copied),
              SND_STREAM_INVALID_HANDLE);
    EXPECT_EQ(copied, 0u);

    SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd("Sound/big.sbao", SND_C_StreamFixedBufferHint);
    ASSERT_NE(stream, SND_C_InvalidStreamHandle);
    EXPECT_TRUE(SND_fn_bIsMediaCheckRequested());
    // Creating the stream raised the request. It is cleared here so that the check after the start
    // shows that starting raises it as well.
    SND_fn_vMediaCheckDone();

    // A paused drive holds the first fetch: nothing is ready.
    DVDHostPauseDrive(true);
    // The window is 100,000 bytes from offset 1000, so byte n of the stream is m_big[1000 + n] in
    // the comparisons below.
    SND_fn_vStartStreamAsyncSnd(stream, 1000, 100'000);
    EXPECT_TRUE(SND_fn_bIsMediaCheckRequested());
    EXPECT_EQ(stream->m_ulPrefetchBytes, 32768u);
    EXPECT_TRUE(SND_fn_bIsAStreamReading());
    EXPECT_EQ(SND_fn_eSynchStreamAsyncSnd(stream, 4096, out.data(), &copied), SND_STREAM_NOT_READY);
    EXPECT_EQ(copied, 0u);
    // More than the buffer can hold never waits: what is ready (nothing yet).
    EXPECT_EQ(SND_fn_eSynchStreamAsyncSnd(stream, 70'000, out.data(), &copied), SND_STREAM_PARTIAL_LARGE);
    // SND_STREAM_PARTIAL_LARGE can come with no bytes at all, so a reader has to advance by the
    // copied count and not by the result.
    EXPECT_EQ(copied, 0u);
    DVDHostPauseDrive(false);

    EXPECT_EQ(PollUntilReady(stream, 4096, out.data(), &copied), SND_STREAM_READ_OK);
    EXPECT_EQ(copied, 4096u);
    EXPECT_EQ(std::memcmp(out.data(), m_big.data() + 1000, 4096), 0);
    EXPECT_EQ(SND_fn_eSynchStreamAsyncSnd(stream, 0, out.data(), &copied), SND_STREAM_READ_OK);
    EXPECT_EQ(copied, 0u) << "a poll for 0 bytes copies nothing";

    // A request larger than the buffer takes what is there.
    uint32_t consumed = 4096;
    EXPECT_EQ(PollUntilReady(stream, 70'000, out.data(), &copied), SND_STREAM_PARTIAL_LARGE);
    EXPECT_GT(copied, 0u);
    EXPECT_EQ(std::memcmp(out.data(), m_big.data() + 1000 + consumed, copied), 0);
    consumed += copied;

    // Read on to the end of the window.
    SND_tdeStreamPollResult result = SND_STREAM_READ_OK;
    while (result == SND_STREAM_READ_OK || result == SND_STREAM_PARTIAL_LARGE) {
        // Never asks for more than the window has left: with 97,000 bytes consumed it asks for
        // 3000, not 8192. If the last bytes arrive as an ordinary read, the loop goes round once
        // more and asks for 0.
        const uint32_t ask = std::min<uint32_t>(8192, 100'000 - consumed);
        result = PollUntilReady(stream, ask, out.data(), &copied);
        ASSERT_EQ(std::memcmp(out.data(), m_big.data() + 1000 + consumed, copied), 0);
        // Added before the loop looks at the result, because a poll that reports the end may
        // deliver bytes too.
        consumed += copied;
    }
    EXPECT_EQ(result, SND_STREAM_WINDOW_END);
    EXPECT_EQ(consumed, 100'000u);
    EXPECT_FALSE(SND_fn_bIsAStreamReading());

    // A window longer than the file: the file ends first.
    SND_fn_vStartStreamAsyncSnd(stream, kBig - 5000, 20'000);
    consumed = 0;
    result = SND_STREAM_READ_OK;
    while (result == SND_STREAM_READ_OK) {
        result = PollUntilReady(stream, 4000, out.data(), &copied);
        consumed += copied;
    }
    EXPECT_EQ(result, SND_STREAM_FILE_END);
    EXPECT_EQ(consumed, 5000u);

    // Cleared first, so that the request seen after the destruction comes from destroying the
    // stream.
    SND_fn_vMediaCheckDone();
    SND_fn_vDestroyStreamAsyncSnd(stream);
    EXPECT_TRUE(SND_fn_bIsMediaCheckRequested());
    EXPECT_EQ(SND_fn_ulGetStreamCount(), 0u);
    SND_fn_vDesInitStreamAsyncSnd();
}

// A stream whose read fails once the program is ending (the disc out as
// power is pressed) ends as its file would, so that a package loader polling
// it gives up instead of waiting for bytes that will not come.
TEST_F(SoundDiscTest, AStreamWhoseReadFailsAsTheProgramEndsEndsLikeItsFile) {
    ASSERT_TRUE(SND_fn_bInitStreamAsyncSnd(4, 1.0f));
    SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd("Sound/big.sbao", SND_C_StreamFixedBufferHint);
    ASSERT_NE(stream, SND_C_InvalidStreamHandle);
    // Sets both switches and undoes them in its destructor, on whichever path the test leaves,
    // because they are global and would reach later tests. The object lives to the end of the
    // test, so the fault stays in force until the stream has been destroyed.
    struct Ending {
        Ending() {
            Vorn::IoEndRetries(true);
            DVDHostFailRead(1, 1000);
        }
        ~Ending() {
            DVDHostResetFaults();
            Vorn::IoEndRetries(false);
        }
    } ending;
    // Started only once the fault is armed, so that the first fetch already meets it.
    SND_fn_vStartStreamAsyncSnd(stream, 1000, 100'000);
    std::vector<uint8_t> out(4096);
    uint32_t copied = 99;
    EXPECT_EQ(PollUntilReady(stream, 4096, out.data(), &copied), SND_STREAM_FILE_END);
    EXPECT_EQ(copied, 0u);
    EXPECT_FALSE(SND_fn_bIsAStreamReading());
    SND_fn_vDestroyStreamAsyncSnd(stream);
    SND_fn_vDesInitStreamAsyncSnd();
}

TEST_F(SoundDiscTest, PrefetchBufferFromTheRateHint) {
    ASSERT_TRUE(SND_fn_bInitStreamAsyncSnd(4, 3.0f));
    struct Case {
        int32_t hint;
        uint32_t bytes;
        const char* why;
    };
    // With the factor of 3.0 set above, a hint of 1000 gives 3000, which is raised to 32768, and
    // 40000 gives 120,000. The fixed hint is not multiplied.
    const Case cases[] = {
        {SND_C_StreamFixedBufferHint, 32768, "-2 is the fixed buffer"},
        {1000, 32768, "a small product keeps the minimum"},
        {40000, 120000, "hint times factor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd("Sound/Proj.bin", c.hint);
        ASSERT_NE(stream, SND_C_InvalidStreamHandle);
        SND_fn_vStartStreamAsyncSnd(stream, 0, kSmall);
        // The buffer size follows the hint and not the window: the last case has 120,000 bytes for
        // a file of 3000.
        EXPECT_EQ(stream->m_ulPrefetchBytes, c.bytes);
        SND_fn_vDestroyStreamAsyncSnd(stream);
    }
    SND_fn_vDesInitStreamAsyncSnd();
}

TEST_F(SoundDiscTest, NamesFromDataStayInsideTheDataRoots) {
    sndtest::ErrorWriterRecorder errors;
    for (const char* name : {"dvd:/secret.bin", "\\\\host\\share\\x.bin", "Sound/../secret.bin", "..\\secret.bin",
                             "Sound/..", ""}) {
        SCOPED_TRACE(name);
        // Cleared for each name, so that a request raised by one cannot be blamed on the next.
        SND_fn_vMediaCheckDone();
        EXPECT_EQ(SND_fn_hCreateStreamAsyncSnd(name, 0), SND_C_InvalidStreamHandle);
        EXPECT_FALSE(SND_fn_bIsMediaCheckRequested()) << "refused before touching the disc";
    }
    // One report for each of the six names, counted before the opens below so that anything they
    // report stays out of the sum.
    EXPECT_EQ(errors.Seen().size(), 6u);
    EXPECT_EQ(SND_fn_hCreateStreamAsyncSnd("Sound/missing.sbao", 0), SND_C_InvalidStreamHandle);
    EXPECT_EQ(SND_fn_ulGetStreamCount(), 0u) << "a failed open leaves nothing behind";
    SndStreamHandle dots = SND_fn_hCreateStreamAsyncSnd("Sound/..name.sbao", 0);
    EXPECT_NE(dots, SND_C_InvalidStreamHandle) << "only a whole '..' step is refused";
    SND_fn_vDestroyStreamAsyncSnd(dots);
    // Neither the invalid handle nor null may do harm here, so cleanup code can pass on the result
    // of a failed creation.
    SND_fn_vDestroyStreamAsyncSnd(SND_C_InvalidStreamHandle);
    SND_fn_vDestroyStreamAsyncSnd(nullptr);
}

TEST_F(SoundDiscTest, TwoThreadsShareTheStreamList) {
    std::atomic<bool> failed{false};
    // Run by both threads at once, 40 rounds each, so 80 streams pass through the list with at
    // most two alive at a time.
    auto churn = [&] {
        for (int i = 0; i < 40; ++i) {
            SndStreamHandle stream = SND_fn_hCreateStreamAsyncSnd("Sound/Proj.bin", SND_C_StreamFixedBufferHint);
            if (stream == SND_C_InvalidStreamHandle) {
                failed.store(true);
                // There is no stream to poll or destroy, so the rest of the round is skipped.
                continue;
            }
            SND_fn_vStartStreamAsyncSnd(stream, 0, kSmall);
            (void)SND_fn_bIsAStreamReading();
            // 1000 bytes are fewer than the file's 3000, so the poll has to return an ordinary
            // read and not an end. The stream is then destroyed with most of its window unread.
            uint8_t chunk[1000];
            uint32_t copied = 0;
            if (PollUntilReady(stream, sizeof chunk, chunk, &copied) != SND_STREAM_READ_OK ||
                std::memcmp(chunk, m_small.data(), copied) != 0) {
                failed.store(true);
            }
            (void)SND_fn_bIsAStreamReading();
            SND_fn_vDestroyStreamAsyncSnd(stream);
        }
    };
    std::thread loader(churn);
    churn();
    // Both the flag and the stream count are final only once the loader has finished.
    loader.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(SND_fn_ulGetStreamCount(), 0u);
}

}  // namespace
