// The prefetching stream over the disc device: a 64 MiB file arrives
// byte-exact, windows stop the fetches, seeks skip or restart, and a failing
// region is asked again until it reads, unless the program is ending.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_error.h"
#include "foundation/io/tests/io_test_rig.h"

namespace {

using Vorn::AsynchFile;
using Vorn::AsynchStream;
using Vorn::IoError;
using iotest::WaitFor;

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(const uint8_t* data, size_t n) { EVP_DigestUpdate(m_context, data, n); }
    std::vector<uint8_t> Finish() {
        std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest.data(), &length);
        digest.resize(length);
        return digest;
    }

private:
    EVP_MD_CTX* m_context;
};

// Reads n bytes from the stream, yielding while nothing is ready.
std::vector<uint8_t> Drain(AsynchStream& stream, size_t n) {
    std::vector<uint8_t> out(n);
    size_t done = 0;
    const bool ok = WaitFor([&] {
        done += stream.Read(out.data() + done, static_cast<uint32_t>(n - done));
        return done == n;
    });
    EXPECT_TRUE(ok) << "stalled after " << done << " of " << n << " bytes";
    return out;
}

class AsynchStreamTest : public testing::Test {
protected:
    void Start(size_t size) {
        m_bytes = iotest::Pattern(size, 5);
        m_rig.Disc().Write("data/file.bin", m_bytes);
        ASSERT_TRUE(m_rig.Start());
    }
    std::vector<uint8_t> Slice(size_t from, size_t n) const {
        return {m_bytes.begin() + static_cast<ptrdiff_t>(from),
                m_bytes.begin() + static_cast<ptrdiff_t>(from + n)};
    }

    iotest::DiscRig m_rig;
    std::vector<uint8_t> m_bytes;
};

TEST_F(AsynchStreamTest, A64MiBFileArrivesByteExactThroughBothWindowSizes) {
    constexpr size_t kSize = 64u << 20;
    std::vector<uint8_t> bytes(kSize);
    std::mt19937_64 random(2024);
    for (size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    Sha256 source;
    source.Add(bytes.data(), kSize);
    const std::vector<uint8_t> expected = source.Finish();
    m_rig.Disc().Write("big/random.bin", bytes);
    bytes = {};
    ASSERT_TRUE(m_rig.Start());

    for (uint32_t window : {128u << 10, 256u << 10}) {
        SCOPED_TRACE(window);
        AsynchStream stream(window, AsynchFile::BEGIN, AsynchStream::kNoEnd, false);
        ASSERT_TRUE(stream.SetFile("game:big\\random.bin"));
        EXPECT_EQ(stream.ReadyToRead(), 0u) << "nothing is fetched before the first read";
        Sha256 streamed;
        std::vector<uint8_t> chunk(100'003);  // deliberately not a piece size
        size_t total = 0;
        const bool ok = WaitFor([&] {
            const uint32_t n = stream.Read(chunk.data(), static_cast<uint32_t>(chunk.size()));
            streamed.Add(chunk.data(), n);
            total += n;
            return total >= kSize;
        });
        ASSERT_TRUE(ok) << "stalled at " << total;
        EXPECT_EQ(total, kSize);
        EXPECT_EQ(streamed.Finish(), expected);
        EXPECT_EQ(stream.ReadyToRead(), 0u);
        EXPECT_EQ(stream.Read(chunk.data(), 1), 0u) << "nothing past the end";
    }
}

TEST_F(AsynchStreamTest, AWindowStopsTheFetchesAtItsEnd) {
    Start(1'000'000);
    AsynchStream stream(128u << 10, 0, AsynchStream::kNoEnd, false);
    ASSERT_TRUE(stream.SetFile("game:data/file.bin"));
    stream.InitStream(1000, 300'000);
    EXPECT_EQ(Drain(stream, 300'000), Slice(1000, 300'000));
    // Whatever is still in flight, nothing beyond the window comes.
    EXPECT_TRUE(WaitFor([&] { return stream.ReadyToRead() == 0; }));
    uint64_t position = 0;
    stream.GetFile()->GetPos(position);
    EXPECT_EQ(position, 301'000u);

    // A read asking for more than is ready returns what is ready (the drive
    // is paused so that nothing more can arrive meanwhile).
    stream.InitStream(500'000, 200'000);
    ASSERT_TRUE(WaitFor([&] { return stream.ReadyToRead() == (128u << 10); }));
    DVDHostPauseDrive(true);
    std::vector<uint8_t> out(1'000'000);
    EXPECT_EQ(stream.Read(out.data(), 1'000'000), 128u << 10);
    DVDHostPauseDrive(false);
    EXPECT_EQ(Drain(stream, 200'000 - (128u << 10)), Slice(500'000 + (128u << 10), 200'000 - (128u << 10)));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + (128 << 10), m_bytes.begin() + 500'000));
}

TEST_F(AsynchStreamTest, SeeksInsideTheBufferSkipAndOthersRestart) {
    constexpr uint32_t kPrefetch = 128u << 10;
    Start(1'000'000);
    AsynchStream stream(kPrefetch, 0, AsynchStream::kNoEnd, false);
    ASSERT_TRUE(stream.SetFile("game:data/file.bin"));
    ASSERT_TRUE(stream.Seek(0));
    ASSERT_TRUE(WaitFor([&] { return stream.ReadyToRead() == kPrefetch; }));

    // With the drive paused only buffered bytes can come.
    DVDHostPauseDrive(true);
    ASSERT_TRUE(stream.Seek(5000));
    EXPECT_EQ(Drain(stream, kPrefetch - 5000), Slice(5000, kPrefetch - 5000))
        << "inside the buffer: skipped, nothing dropped";
    struct Case {
        uint64_t target;
        bool needsTheDrive;
        const char* why;
    };
    const Case cases[] = {
        {kPrefetch + 10, true, "at or after the buffered end: flushed, the drive must read"},
        {100, false, "before the buffered range: flushed (its clusters may still hold it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DVDHostPauseDrive(true);
        ASSERT_TRUE(stream.Seek(c.target));
        if (c.needsTheDrive) {
            EXPECT_EQ(stream.ReadyToRead(), 0u);
        }
        DVDHostPauseDrive(false);
        EXPECT_EQ(Drain(stream, 70'000), Slice(c.target, 70'000));
    }
    DVDHostPauseDrive(false);

    m_rig.Errors().Clear();
    EXPECT_FALSE(stream.Seek(1'000'001));
    EXPECT_TRUE(m_rig.Errors().Saw(IoError::OutOfRange));
    ASSERT_TRUE(stream.Seek(999'000));
    EXPECT_EQ(Drain(stream, 1000), Slice(999'000, 1000));
}

// An idle drive reads on the asking thread: the piece being read counts as
// fetched ahead, so a read does not ask for the next window at once. A caller
// that polls before reading must still see the next bytes come, and a drive
// that answers later gets the whole window ahead again.
TEST_F(AsynchStreamTest, ADeviceThatReadsOnTheCallersThreadIsNotAskedAWindowAhead) {
    Start(1'000'000);
    constexpr uint32_t kWindow = 128u << 10;
    const uint32_t cluster = m_rig.Device().GetClusterSize();
    ASSERT_EQ(kWindow % cluster, 0u);
    AsynchStream stream(kWindow, 0, AsynchStream::kNoEnd, false);
    ASSERT_TRUE(stream.SetFile("game:data/file.bin"));
    const uint32_t readsBefore = DVDHostGetReadCount();
    std::vector<uint8_t> out(1000);
    ASSERT_EQ(stream.Read(out.data(), 1000), 1000u) << "read before the call returned";
    EXPECT_EQ(out, Slice(0, 1000));
    EXPECT_TRUE(m_rig.Device().ReadsEndWhereStarted());
    const uint32_t firstWindowReads = DVDHostGetReadCount() - readsBefore;

    // The poll asks for the next window, which an idle drive reads at once:
    // the read before it had not.
    EXPECT_EQ(stream.ReadyToRead(), 2 * kWindow - 1000);
    EXPECT_GT(DVDHostGetReadCount() - readsBefore, firstWindowReads);

    // The drive paused: the next fetch waits on the drive's thread.
    DVDHostPauseDrive(true);
    EXPECT_EQ(Drain(stream, 2 * kWindow - 1000), Slice(1000, 2 * kWindow - 1000));
    EXPECT_EQ(stream.ReadyToRead(), 0u);
    DVDHostPauseDrive(false);
    ASSERT_TRUE(WaitFor([&] { return stream.ReadyToRead() == kWindow; }));
    EXPECT_FALSE(m_rig.Device().ReadsEndWhereStarted());
    ASSERT_EQ(stream.Read(out.data(), 1000), 1000u);
    EXPECT_EQ(out, Slice(2 * kWindow, 1000));
    ASSERT_TRUE(WaitFor([&] { return stream.ReadyToRead() == 2 * kWindow - 1000; }))
        << "the next window is asked for as soon as a piece is taken";
    EXPECT_EQ(Drain(stream, 2 * kWindow - 1000), Slice(2 * kWindow + 1000, 2 * kWindow - 1000));
}

TEST_F(AsynchStreamTest, AStreamWithoutAFileRefusesSeeksAndReadsNothing) {
    Start(1000);
    AsynchStream stream(4096, 0, AsynchStream::kNoEnd, false);
    EXPECT_FALSE(stream.SetFile("game:data/missing.bin"));
    m_rig.Errors().Clear();
    EXPECT_FALSE(stream.Seek(10));
    EXPECT_TRUE(m_rig.Errors().Saw(IoError::NotInitialized));
    stream.InitStream(0, 100);
    uint8_t out[16];
    EXPECT_EQ(stream.Read(out, sizeof(out)), 0u);
    EXPECT_EQ(stream.ReadyToRead(), 0u);
}

TEST_F(AsynchStreamTest, AFailingRegionIsAskedAgainUntilItReads) {
    Start(600'000);
    AsynchStream stream(256u << 10, 0, AsynchStream::kNoEnd, false);
    ASSERT_TRUE(stream.SetFile("game:data/file.bin"));
    // The third disc read fails three times: the device gives up once, the
    // stream asks again and the next attempt reads.
    DVDHostFailRead(3, 3);
    EXPECT_EQ(Drain(stream, 600'000), m_bytes);
    EXPECT_TRUE(m_rig.Errors().Saw(IoError::LowLevelError));
    EXPECT_EQ(m_rig.Errors().Codes().back(), 0u) << "and the reads that followed cleared it";
}

// Once the program is ending, a fetch that fails is not asked again: the
// stream hands out what came before it and says it failed, so a reader
// waiting for the rest can stop (a disc taken out while a world loads).
TEST_F(AsynchStreamTest, AFetchThatFailsOnceRetriesHaveEndedEndsTheStreamAfterWhatCame) {
    Start(600'000);
    AsynchStream stream(256u << 10, 0, AsynchStream::kNoEnd, false);
    ASSERT_TRUE(stream.SetFile("game:data/file.bin"));
    struct Ended {
        Ended() { Vorn::IoEndRetries(true); }
        ~Ended() { Vorn::IoEndRetries(false); }
    } ended;
    DVDHostFailRead(3, 1000);
    std::vector<uint8_t> out(m_bytes.size());
    size_t done = 0;
    ASSERT_TRUE(WaitFor([&] {
        done += stream.Read(out.data() + done, static_cast<uint32_t>(out.size() - done));
        return stream.Failed();
    })) << "the stream kept asking after " << done << " bytes";
    for (uint32_t got = 1; got != 0; done += got) {
        got = stream.Read(out.data() + done, static_cast<uint32_t>(out.size() - done));
    }
    ASSERT_GT(done, 0u);
    ASSERT_LT(done, m_bytes.size());
    out.resize(done);
    EXPECT_EQ(out, Slice(0, done)) << "what came before the failure is whole";
    EXPECT_EQ(stream.ReadyToRead(), 0u);
    EXPECT_TRUE(stream.Failed());
}

TEST_F(AsynchStreamTest, FileEndAndPositionsOfAnAsynchronousFile) {
    Start(5000);
    AsynchFile* file = Vorn::AsynchDeviceManager::pRef->Open("game:data/file.bin");
    ASSERT_NE(file, nullptr);
    uint64_t position = AsynchFile::END;
    ASSERT_TRUE(file->Seek(position));
    file->GetPos(position);
    EXPECT_EQ(position, 5000u) << "the end is the size";
    uint8_t buffer[16];
    uint32_t n = 7;
    EXPECT_FALSE(file->Read(buffer, 16, &n));
    EXPECT_EQ(n, 0u);
    m_rig.Errors().Clear();
    EXPECT_EQ(file->Fetch(16, nullptr, nullptr, AsynchFile::kPriorityNormal), 0u);
    EXPECT_EQ(m_rig.Errors().Errors(), std::vector<uint32_t>{2});
    position = 5001;
    EXPECT_FALSE(file->Seek(position));
    position = 4990;
    ASSERT_TRUE(file->Seek(position));
    EXPECT_TRUE(file->Read(buffer, 16, &n));
    EXPECT_EQ(n, 10u);
    EXPECT_TRUE(std::equal(buffer, buffer + 10, m_bytes.begin() + 4990));
    Vorn::AsynchDeviceManager::pRef->Close(file);
}

}  // namespace
