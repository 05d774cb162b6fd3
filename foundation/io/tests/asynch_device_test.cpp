// The asynchronous device's request road over a device in memory: the
// cluster cache, direct reads, PollData, priorities and callbacks, cancel,
// retries, running out of clusters or MBufs, growth on demand, cancel-all
// and deleting a device with work queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/io/asynch_file.h"
#include "foundation/io/tests/io_test_rig.h"

namespace {

using Vorn::AsynchDevice;
using Vorn::AsynchFile;
using Vorn::AsynchRequest;
using Vorn::IoError;
using Vorn::MBuf;
using iotest::WaitFor;

constexpr uint32_t kCluster = 65536;
constexpr uint32_t kFileSize = 200'000;
constexpr uint64_t kStart = 96;  // the file's start on the device: not cluster-aligned

std::vector<uint8_t> Bytes(MBuf* chain) {
    std::vector<uint8_t> out;
    for (MBuf* m = chain; m != nullptr; m = m->next) {
        const auto* p = static_cast<const uint8_t*>(m->data);
        out.insert(out.end(), p, p + m->length);
    }
    return out;
}

std::vector<uint32_t> Lengths(MBuf* chain) {
    std::vector<uint32_t> out;
    for (MBuf* m = chain; m != nullptr; m = m->next) out.push_back(m->length);
    return out;
}

struct DeviceSetup {
    uint32_t clusters = 4;
    uint32_t mbufs = 16;
    uint32_t requests = 8;
    uint32_t retryLimit = 2;
    bool readRuns = false;
};

class AsynchDeviceTest : public testing::Test {
protected:
    void Start(const DeviceSetup& setup = DeviceSetup{}) {
        m_bytes = iotest::Pattern(kFileSize, 3);
        m_device.AddFile("a.bin", m_bytes);
        m_device.AddFile("b.bin", iotest::Pattern(1000, 4));
        Vorn::AsynchDeviceConfig config;
        config.clusterUnits = kCluster / 32;
        config.clusterCount = setup.clusters;
        config.mbufCount = setup.mbufs;
        config.requestCount = setup.requests;
        config.retryLimit = setup.retryLimit;
        config.readClusterRuns = setup.readRuns;
        ASSERT_TRUE(m_device.Init(config));
        m_file = m_device.Open("mem:a.bin", 4);
        ASSERT_NE(m_file, nullptr);
    }
    void TearDown() override {
        if (m_file != nullptr) m_device.Close(m_file);
    }
    // Fetch of file bytes [from, from + size) into the cache.
    uint32_t Fetch(uint32_t from, uint32_t size, Vorn::AsynchCallback callback = nullptr,
                   void* userData = nullptr, int32_t priority = 0) {
        return m_device.Fetch(*m_file, nullptr, size, size, kStart + from, callback, userData,
                              priority);
    }
    MBuf* Collect(uint32_t id) {
        MBuf* chain = nullptr;
        EXPECT_TRUE(m_device.PollData(id, &chain, AsynchDevice::kInfinite));
        return chain;
    }
    std::vector<uint8_t> Expected(uint32_t from, uint32_t size) const {
        return {m_bytes.begin() + from, m_bytes.begin() + from + size};
    }

    iotest::Rig m_rig;
    iotest::ErrorRecorder m_errors;
    iotest::MemoryDevice m_device{kStart};
    std::vector<uint8_t> m_bytes;
    AsynchFile* m_file = nullptr;
};

TEST_F(AsynchDeviceTest, ClustersAlignToTheFileAndServeLaterRequestsInsideFetch) {
    Start();
    // Three clusters: the first starts at the file, the last stops at its
    // size rounded up to the granularity.
    MBuf* chain = Collect(Fetch(0, 150'000));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Lengths(chain), (std::vector<uint32_t>{kCluster - 96, kCluster, 150'000 - 2 * kCluster + 96}));
    EXPECT_EQ(Bytes(chain), Expected(0, 150'000));
    chain->Free();
    const auto log = m_device.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].offset, kStart);
    EXPECT_EQ(log[0].size, kCluster - 96);
    EXPECT_EQ(log[2].offset, 2u * kCluster);

    // A range already cached is complete when Fetch returns.
    const uint32_t hit = Fetch(1000, 100'000);
    MBuf* cached = nullptr;
    ASSERT_TRUE(m_device.PollData(hit, &cached, 0));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(Bytes(cached), Expected(1000, 100'000));
    cached->Free();
    EXPECT_EQ(m_device.Log().size(), 3u);
    // Collected once: the identifier is gone.
    m_errors.Clear();
    MBuf* again = reinterpret_cast<MBuf*>(1);
    EXPECT_TRUE(m_device.PollData(hit, &again, 0));
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{static_cast<uint32_t>(IoError::TimeOut)});

    // A partial hit serves the cached head and reads the rest, up to the
    // file's rounded-up end.
    chain = Collect(Fetch(140'000, kFileSize - 140'000));
    EXPECT_EQ(Bytes(chain), Expected(140'000, kFileSize - 140'000));
    chain->Free();
    const auto tail = m_device.Log().back();
    EXPECT_EQ(tail.offset, 3u * kCluster);
    EXPECT_EQ(tail.size, kStart + kFileSize - 3 * kCluster);
}

// With runs, the clusters after the chosen one in memory are filled by the
// same low-level read; a failed run leaves none of them claiming the range.
TEST_F(AsynchDeviceTest, AMissOverSeveralClustersReadsAFreeRunAtOnce) {
    DeviceSetup setup;
    setup.readRuns = true;
    Start(setup);
    MBuf* chain = Collect(Fetch(0, 150'000));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Lengths(chain), (std::vector<uint32_t>{kCluster - 96, kCluster, 150'000 - 2 * kCluster + 96}));
    EXPECT_EQ(Bytes(chain), Expected(0, 150'000));
    chain->Free();
    // The first cluster is cut at the file's start, so it is read alone; the
    // two after it in one read.
    auto log = m_device.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].offset, kStart);
    EXPECT_EQ(log[0].size, kCluster - 96);
    EXPECT_EQ(log[1].offset, kCluster);
    EXPECT_EQ(log[1].size, 2 * kCluster);
    // Both clusters of the run serve later requests.
    const uint32_t hit = Fetch(kCluster, 2 * kCluster - 96);
    MBuf* cached = nullptr;
    ASSERT_TRUE(m_device.PollData(hit, &cached, 0));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(Bytes(cached), Expected(kCluster, 2 * kCluster - 96));
    cached->Free();
    EXPECT_EQ(m_device.Log().size(), 2u);
}

// A run that fails at every attempt fails its request, and the range is
// read again later instead of being served from clusters that never
// received it.
TEST_F(AsynchDeviceTest, AFailedRunClaimsNoneOfItsClusters) {
    DeviceSetup setup;
    setup.readRuns = true;
    Start(setup);
    m_device.FailReads(3);
    m_errors.Clear();
    EXPECT_EQ(Collect(Fetch(kCluster - 96, 2 * kCluster)), nullptr);
    auto log = m_device.Log();
    ASSERT_EQ(log.size(), 3u) << "the first attempt and two retries";
    EXPECT_EQ(log[0].size, 2 * kCluster);
    EXPECT_FALSE(m_errors.Errors().empty());
    MBuf* chain = Collect(Fetch(kCluster - 96, 2 * kCluster));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Bytes(chain), Expected(kCluster - 96, 2 * kCluster));
    chain->Free();
    EXPECT_EQ(m_device.Log().size(), 4u);
}

TEST_F(AsynchDeviceTest, AlignedLargeReadsGoStraightIntoTheDestination) {
    Start();
    iotest::AlignedBlock buffer(kCluster + 64);
    struct Case {
        uint32_t from;
        uint32_t size;
        uint32_t capacity;
        size_t bufferOffset;
        bool direct;
        const char* why;
    };
    const Case cases[] = {
        {160, kCluster / 2, kCluster / 2, 0, true, "aligned, half a cluster"},
        {160, 40'000, 40'032, 0, true, "the read is rounded up inside the capacity"},
        {160, 4096, 4096, 0, false, "aligned but small: through a cluster"},
        {160, kCluster / 2, kCluster / 2, 1, false, "misaligned destination: through the cache"},
        {161, kCluster / 2, kCluster / 2, 0, false, "misaligned offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint8_t* destination = buffer.data() + c.bufferOffset;
        std::memset(buffer.data(), 0, buffer.size());
        const size_t logBefore = m_device.Log().size();
        const uint32_t id = m_device.Fetch(*m_file, destination, c.capacity, c.size,
                                           kStart + c.from, nullptr, nullptr, 0);
        MBuf* chain = Collect(id);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->next, nullptr);
        EXPECT_EQ(chain->data, destination);
        EXPECT_EQ(chain->length, c.size);
        EXPECT_EQ(chain->block, nullptr);
        EXPECT_EQ(std::memcmp(destination, m_bytes.data() + c.from, c.size), 0);
        chain->Free();
        const auto log = m_device.Log();
        const bool sawDirect = log.size() > logBefore && log.back().destination == destination;
        EXPECT_EQ(sawDirect, c.direct);
    }
}

// A destination that agrees with the offset modulo the alignment, though
// neither is aligned: the head and the tail come through clusters, the whole
// granules between them straight into the destination, and nothing is
// written outside the request.
TEST_F(AsynchDeviceTest, AMisalignedRequestReadsItsWholeGranulesStraightIn) {
    Start();
    constexpr uint32_t kFrom = 165;  // device offset 261: 5 past a granule
    constexpr uint32_t kSize = 3 * kCluster + 1000;
    iotest::AlignedBlock buffer(kSize + 64);
    std::memset(buffer.data(), 0xEE, buffer.size());
    uint8_t* destination = buffer.data() + 5;
    MBuf* chain = Collect(m_device.Fetch(*m_file, destination, kSize, kSize, kStart + kFrom,
                                         nullptr, nullptr, 0));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->next, nullptr);
    EXPECT_EQ(chain->data, destination);
    EXPECT_EQ(chain->length, kSize);
    chain->Free();
    EXPECT_EQ(std::memcmp(destination, m_bytes.data() + kFrom, kSize), 0);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(buffer.data()[i], 0xEE);
    for (size_t i = 5 + kSize; i < buffer.size(); ++i) EXPECT_EQ(buffer.data()[i], 0xEE);

    // Head cluster, the granules from the first cluster boundary on, the
    // tail's cluster.
    const auto log = m_device.Log();
    ASSERT_EQ(log.size(), 3u);
    const uint64_t headEnd = kCluster;  // clusters fall on device multiples
    const uint64_t end = kStart + kFrom + kSize;
    EXPECT_EQ(log[0].offset, kStart);
    EXPECT_EQ(log[1].offset, headEnd);
    EXPECT_EQ(log[1].destination, destination + (headEnd - kStart - kFrom));
    EXPECT_EQ(log[1].size, (end - headEnd) / 32 * 32);
    EXPECT_EQ(log[2].offset, end / kCluster * kCluster);
    for (size_t i : {size_t{0}, size_t{2}}) {
        const auto* into = static_cast<const uint8_t*>(log[i].destination);
        EXPECT_TRUE(into < buffer.data() || into >= buffer.data() + buffer.size())
            << "read " << i << " goes into a cluster";
    }
}

TEST_F(AsynchDeviceTest, CancelAQueuedAnExecutingAndADirectRequest) {
    Start();
    iotest::AlignedBlock buffer(kCluster);
    m_device.HoldReads(true);
    const uint32_t executing = Fetch(0, 100);
    m_device.WaitUntilHeld();
    const uint32_t queued = Fetch(70'000, 100);
    EXPECT_EQ(m_device.CountRequests(AsynchRequest::kQueuedNormal), 1u);

    EXPECT_TRUE(m_device.Cancel(queued, false)) << "a queued request goes at once";
    EXPECT_EQ(m_device.CountRequests(AsynchRequest::kQueuedNormal), 0u);
    EXPECT_FALSE(m_device.Cancel(executing, false)) << "the executing one needs force";
    EXPECT_TRUE(m_device.Cancel(executing, true));
    // Recycled when its read comes back: no done entry, no callback.
    ASSERT_TRUE(WaitFor([&] { return m_device.CountRequests(AsynchRequest::kFree) == 8; }));
    MBuf* none = nullptr;
    EXPECT_TRUE(m_device.PollData(executing, &none, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(m_errors.Saw(IoError::OperationAborted)) << "a cancel is not reported";

    // A direct read may still write into the caller's buffer: its request
    // comes back, failed, so the caller knows when the disc has stopped.
    const uint32_t direct = m_device.Fetch(*m_file, buffer.data(), kCluster, kCluster,
                                           kStart + 32 * 10, nullptr, nullptr, 0);
    m_device.WaitUntilHeld();
    EXPECT_FALSE(m_device.Cancel(direct, true));
    MBuf* chain = reinterpret_cast<MBuf*>(1);
    EXPECT_TRUE(m_device.PollData(direct, &chain, AsynchDevice::kInfinite));
    EXPECT_EQ(chain, nullptr);
    EXPECT_TRUE(m_errors.Saw(IoError::OperationAborted));
    m_device.HoldReads(false);

    // The device goes on.
    chain = Collect(Fetch(0, 100));
    EXPECT_EQ(Bytes(chain), Expected(0, 100));
    chain->Free();
}

// The completion event is only signalled for a poll that waits on it: a
// waiting poll must still be woken by the completion, and a poll that comes
// after the completion must not wait at all. Each poll would wait far
// longer than WaitFor gives it.
TEST_F(AsynchDeviceTest, AWaitingPollIsWokenAndALatePollDoesNotWait) {
    Start();
    constexpr uint32_t kLongWait = 60'000;
    struct Case {
        const char* name;
        bool completeFirst;
        uint32_t from;  // each case in a cluster of its own, so each misses
    };
    for (const Case& c : {Case{"waits, then the read completes", false, 70'000},
                          Case{"the read completed before the poll", true, 140'000}}) {
        SCOPED_TRACE(c.name);
        m_device.HoldReads(true);
        const uint32_t id = Fetch(c.from, 100);
        m_device.WaitUntilHeld();
        if (c.completeFirst) {
            m_device.HoldReads(false);
            ASSERT_TRUE(WaitFor([&] { return m_device.CountRequests(AsynchRequest::kDone) == 1; }));
        }
        std::atomic<bool> returned{false};
        MBuf* chain = nullptr;
        std::thread poll([&] {
            EXPECT_TRUE(m_device.PollData(id, &chain, kLongWait));
            returned = true;
        });
        if (!c.completeFirst) {
            // Most likely waiting by now; either way the poll must end.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_device.HoldReads(false);
        }
        EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
        poll.join();
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Bytes(chain), Expected(c.from, 100));
        chain->Free();
    }
}

struct Completion {
    std::mutex lock;
    std::vector<int> order;
    std::vector<uint32_t> errors;
};

void RecordCompletion(MBuf* chain, void* userData, uint32_t, uint32_t error) {
    auto* tag = static_cast<std::pair<Completion*, int>*>(userData);
    std::lock_guard<std::mutex> guard(tag->first->lock);
    tag->first->order.push_back(tag->second);
    tag->first->errors.push_back(error);
    if (chain != nullptr) chain->Free();
}

TEST_F(AsynchDeviceTest, CallbacksRunInCompletionOrderHighPriorityFirst) {
    Start();
    Completion seen;
    std::pair<Completion*, int> tags[5] = {{&seen, 1}, {&seen, 2}, {&seen, 3}, {&seen, 4}, {&seen, 5}};
    m_device.HoldReads(true);
    Fetch(0, 100, &RecordCompletion, &tags[0], 0);
    m_device.WaitUntilHeld();
    Fetch(70'000, 100, &RecordCompletion, &tags[1], 0);
    Fetch(140'000, 100, &RecordCompletion, &tags[2], 1);
    Fetch(70'100, 100, &RecordCompletion, &tags[3], 0);
    Fetch(140'100, 100, &RecordCompletion, &tags[4], 1);
    m_device.HoldReads(false);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return seen.order.size() == 5;
    }));
    // 3 and 5 (high) before 2 and 4; 5 and 4 find their data in the cluster
    // that 3 and 2 read.
    EXPECT_EQ(seen.order, (std::vector<int>{1, 3, 5, 2, 4}));
    EXPECT_EQ(seen.errors, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(AsynchDeviceTest, AFailingReadIsRetriedThenFailsWithItsError) {
    Start();
    struct Case {
        uint32_t failures;
        bool succeeds;
        uint32_t attempts;
        const char* why;
    };
    const Case cases[] = {
        {2, true, 3, "two failures: the second retry reads"},
        {3, false, 3, "three failures: the read fails with the device's error"},
    };
    uint32_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_errors.Clear();
        m_device.FailReads(c.failures);
        const size_t before = m_device.Log().size();
        MBuf* chain = Collect(Fetch(from, 100));
        EXPECT_EQ(m_device.Log().size() - before, c.attempts);
        if (c.succeeds) {
            ASSERT_NE(chain, nullptr);
            EXPECT_EQ(Bytes(chain), Expected(from, 100));
            chain->Free();
            EXPECT_EQ(m_device.GetClusterRetryCount(kStart + from), 2) << "hard data is marked";
            EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{});
        } else {
            EXPECT_EQ(chain, nullptr);
            EXPECT_EQ(m_device.GetLastError(), 10u);
            EXPECT_EQ(m_errors.Errors(), (std::vector<uint32_t>{10, 10}))
                << "reported by the device, then again when collected";
            EXPECT_EQ(m_device.GetClusterRetryCount(kStart + from), -1) << "cluster emptied";
        }
        from += kCluster;
    }
    // A later success clears the device's error (on the device thread, just
    // after the request completes).
    MBuf* chain = Collect(Fetch(from, 100));
    ASSERT_NE(chain, nullptr);
    chain->Free();
    EXPECT_TRUE(WaitFor([&] { return m_device.GetLastError() == 0; }));
}

TEST_F(AsynchDeviceTest, RetryForeverReportsEachAttemptPastTheLimit) {
    Start({4, 16, 8, AsynchDevice::kRetryForever | 2});
    m_device.FailReads(5);
    MBuf* chain = Collect(Fetch(0, 100));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Bytes(chain), Expected(0, 100));
    chain->Free();
    EXPECT_EQ(m_errors.Errors(), (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(m_device.GetClusterRetryCount(kStart), 5);
}

TEST_F(AsynchDeviceTest, ClustersPinnedByChainsAreNotReusedUntilFreed) {
    Start({2, 16, 8, 2});
    MBuf* first = Collect(Fetch(0, 100));
    MBuf* second = Collect(Fetch(kCluster, 100));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    m_errors.Clear();
    EXPECT_EQ(Collect(Fetch(2 * kCluster, 100)), nullptr);
    EXPECT_EQ(m_errors.Errors(), (std::vector<uint32_t>{19, 19}));
    first->Free();
    MBuf* third = Collect(Fetch(2 * kCluster, 100));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Bytes(third), Expected(2 * kCluster, 100));
    EXPECT_EQ(Bytes(second), Expected(kCluster, 100)) << "the pinned cluster kept its data";
    second->Free();
    third->Free();
}

TEST_F(AsynchDeviceTest, RequestsOutsideTheFileAndPastThePoolsAreRefused) {
    Start({4, 16, 2, 2});
    m_errors.Clear();
    EXPECT_EQ(m_device.Fetch(*m_file, nullptr, 64, 64, kStart + kFileSize, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(m_device.Fetch(*m_file, nullptr, 64, 64, 0, nullptr, nullptr, 0), 0u);
    m_device.HoldReads(true);
    EXPECT_NE(Fetch(0, 100), 0u);
    m_device.WaitUntilHeld();
    EXPECT_NE(Fetch(kCluster, 100), 0u);
    EXPECT_EQ(Fetch(2 * kCluster, 100), 0u) << "two requests only";
    EXPECT_EQ(m_errors.Errors(), (std::vector<uint32_t>{2, 2, 24}));
    EXPECT_EQ(m_device.GetLastError(), 24u);
    m_device.HoldReads(false);
    ASSERT_TRUE(WaitFor([&] { return m_device.CountRequests(AsynchRequest::kDone) == 2; }));
}


TEST_F(AsynchDeviceTest, AMisalignedDirectRequestWithoutAnyClusterIsUnsupported) {
    Start({0, 16, 8, 2});
    iotest::AlignedBlock buffer(kCluster + 64);
    m_errors.Clear();
    struct Case {
        size_t bufferOffset;
        uint32_t from;
        uint32_t capacity;
        const char* why;
    };
    const Case cases[] = {
        {1, 160, kCluster / 2, "destination off the buffer alignment"},
        {0, 161, kCluster / 2, "offset off the granularity"},
        {0, 160, kCluster / 2 + 1, "capacity off the granularity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_errors.Clear();
        const size_t logBefore = m_device.Log().size();
        EXPECT_EQ(m_device.Fetch(*m_file, buffer.data() + c.bufferOffset, c.capacity, kCluster / 2,
                                 kStart + c.from, nullptr, nullptr, 0),
                  0u);
        EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{static_cast<uint32_t>(IoError::Unsupported)});
        EXPECT_EQ(m_device.GetLastError(), static_cast<uint32_t>(IoError::Unsupported));
        EXPECT_EQ(m_device.Log().size(), logBefore) << "nothing was read";
    }
    // An aligned one still reads, straight in.
    MBuf* chain = Collect(m_device.Fetch(*m_file, buffer.data(), kCluster / 2, kCluster / 2,
                                         kStart + 160, nullptr, nullptr, 0));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->data, buffer.data());
    EXPECT_EQ(std::memcmp(buffer.data(), m_bytes.data() + 160, kCluster / 2), 0);
    chain->Free();
}

TEST_F(AsynchDeviceTest, RunningOutOfMBufsFailsTheRequestAndLosesNone) {
    Start({4, 2, 8, 2});
    m_errors.Clear();
    // Three cluster portions need three MBufs; the pool has two and may not
    // grow.
    EXPECT_EQ(Collect(Fetch(0, 150'000)), nullptr);
    EXPECT_TRUE(m_errors.Saw(IoError::OutOfMBufs));
    EXPECT_EQ(m_device.GetMBufPool().GetTotal(), 2u);
    EXPECT_EQ(m_device.GetMBufPool().GetFreeCount(), 2u) << "the failed chain gave its MBufs back";
    // Two portions fit.
    MBuf* chain = Collect(Fetch(0, kCluster + 100));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Bytes(chain), Expected(0, kCluster + 100));
    chain->Free();
}

TEST_F(AsynchDeviceTest, ClustersMBufsAndRequestsGrowOnDemand) {
    Start({AsynchDevice::kGrowOnDemand, 0, 0, 2});
    EXPECT_EQ(m_device.GetClusterCount(), 0u);
    EXPECT_EQ(m_device.GetMBufPool().GetTotal(), 0u);
    EXPECT_EQ(m_device.CountRequests(AsynchRequest::kFree), 16u);

    // More requests than the first pool holds, all queued behind a held read.
    m_device.HoldReads(true);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 20; ++i) {
        ids.push_back(Fetch(i * 9'000, 100));
        ASSERT_NE(ids.back(), 0u) << "request " << i;
        if (i == 0) m_device.WaitUntilHeld();
    }
    m_device.HoldReads(false);
    for (uint32_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        MBuf* chain = Collect(ids[i]);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Bytes(chain), Expected(i * 9'000, 100));
        chain->Free();
    }
    EXPECT_GT(m_device.CountRequests(AsynchRequest::kFree), 16u);

    // A chain over four clusters: clusters and MBufs made as needed.
    MBuf* whole = Collect(Fetch(0, kFileSize));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Bytes(whole), Expected(0, kFileSize));
    EXPECT_GE(m_device.GetClusterCount(), 4u);
    EXPECT_GE(m_device.GetMBufPool().GetTotal(), 4u);
    whole->Free();
    EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{});
}

TEST_F(AsynchDeviceTest, CancelAllEndsOneFilesRequestsAndLeavesTheOthers) {
    Start();
    AsynchFile* other = m_device.Open("mem:b.bin", 4);
    ASSERT_NE(other, nullptr);
    const uint64_t otherStart = other->GetStart();
    Completion seen;
    std::pair<Completion*, int> tags[3] = {{&seen, 1}, {&seen, 2}, {&seen, 3}};
    m_device.HoldReads(true);
    const uint32_t executing = Fetch(0, 100, &RecordCompletion, &tags[0], 0);
    m_device.WaitUntilHeld();
    const uint32_t queued = Fetch(70'000, 100, &RecordCompletion, &tags[1], 0);
    const uint32_t others = m_device.Fetch(*other, nullptr, 100, 100, otherStart, &RecordCompletion,
                                           &tags[2], 0);
    ASSERT_NE(executing, 0u);
    ASSERT_NE(queued, 0u);
    ASSERT_NE(others, 0u);

    EXPECT_FALSE(m_device.CancelAll(m_file, false, false)) << "a request is still executing";
    EXPECT_EQ(m_device.CountRequests(AsynchRequest::kQueuedNormal), 1u) << "only the other file's";
    EXPECT_TRUE(m_device.CancelAll(m_file, true, true));
    m_device.HoldReads(false);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return !seen.order.empty();
    }));
    ASSERT_TRUE(WaitFor([&] { return m_device.CountRequests(AsynchRequest::kFree) == 8; }));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.order, std::vector<int>{3}) << "no callback for the cancelled requests";
        EXPECT_EQ(seen.errors, std::vector<uint32_t>{0});
    }
    m_device.Close(other);
}

// Deleting a device while a read is held at the drive and more wait behind
// it (its file still open): the deletion cancels them, no callback runs, and
// it returns instead of waiting on the held read.
TEST(AsynchDeviceLifetime, DeletingADeviceWithQueuedWorkEndsItsRequests) {
    iotest::Rig rig;
    auto* device = new iotest::MemoryDevice(kStart);
    device->AddFile("a.bin", iotest::Pattern(kFileSize, 3));
    Vorn::AsynchDeviceConfig config;
    config.clusterUnits = kCluster / 32;
    config.clusterCount = 4;
    config.mbufCount = 16;
    config.requestCount = 8;
    ASSERT_TRUE(device->Init(config));
    AsynchFile* file = device->Open("mem:a.bin", 4);
    ASSERT_NE(file, nullptr);
    Completion seen;
    std::pair<Completion*, int> tags[3] = {{&seen, 1}, {&seen, 2}, {&seen, 3}};
    device->HoldReads(true);
    ASSERT_NE(device->Fetch(*file, nullptr, 100, 100, kStart, &RecordCompletion, &tags[0], 0), 0u);
    device->WaitUntilHeld();
    ASSERT_NE(device->Fetch(*file, nullptr, 100, 100, kStart + 70'000, &RecordCompletion, &tags[1], 0), 0u);
    ASSERT_NE(device->Fetch(*file, nullptr, 100, 100, kStart + 140'000, &RecordCompletion, &tags[2], 1),
              0u);
    delete device;
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.order, std::vector<int>{});
}

}  // namespace
