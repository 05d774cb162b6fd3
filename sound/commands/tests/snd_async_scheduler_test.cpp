// The lock-free command queue, the sound thread's run loop and the
// asynchronous scheduler: queue order and node accounting, the barrier,
// shutdown, commands pushed after it, eight producers at once, and producers
// made to push beside each other until they have met often enough.
#include "sound/commands/snd_async_scheduler.h"

#include <atomic>
#include <thread>
#include <vector>

#include "sound/base/tests/snd_test_support.h"

namespace {

using Vusk::Private::StaticPoolCollector;
using Vusk::Private::VuskAsyncScheduler;
using Vusk::Private::VuskCommand;
using Vusk::Private::VuskDualScheduler;
using Queue = Vusk::Private::VuskNonBlockingQueue<uint64_t>;

// Records out of a pool: ring reservations and segment records.
template <class Pool>
uint32_t NodesOrRecordsOut(const Pool& pool) {
    return pool.GetRingInUse() + pool.GetSegmentCount() * pool.GetPerSegment() - pool.GetFreeCount();
}

// What the command thread ran: (producer << 32 | sequence) values in order.
// Written by the command thread only, read after a barrier.
std::vector<uint64_t>& Ran() {
    static std::vector<uint64_t> ran;
    return ran;
}
std::atomic<uint32_t> g_Released{0};

class TraceCommand final : public VuskCommand {
public:
    explicit TraceCommand(uint64_t value, void (*body)(uint64_t) = nullptr) : m_Value(value), m_Body(body) {}
    int32_t Execute() override {
        Ran().push_back(m_Value);
        if (m_Body != nullptr) m_Body(m_Value);
        return 0;
    }
    Vusk::Private::VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }

    static Vusk::VuskStaticPool<TraceCommand> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) {
        g_Released.fetch_add(1, std::memory_order_relaxed);
        PoolInstance.FreeStorage(command);
    }

private:
    uint64_t m_Value;
    void (*m_Body)(uint64_t);
};
Vusk::VuskStaticPool<TraceCommand> TraceCommand::PoolInstance("TraceCommand_POOLS", 64, 0xFFFFFFFFu, 0.33f);

TraceCommand* MakeTrace(uint64_t value, void (*body)(uint64_t) = nullptr) {
    void* storage = TraceCommand::Allocate();
    return storage != nullptr ? new (storage) TraceCommand(value, body) : nullptr;
}

class AsyncSchedulerTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        Ran().clear();
        g_Released = 0;
        StaticPoolCollector::Instance().CreateAllStaticPools();
    }
    void TearDown() override {
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
        StaticPoolCollector::Instance().DestroyAllStaticPools();
        SoundBaseTest::TearDown();
    }
};

// --- the queue ------------------------------------------------------------------

TEST_F(AsyncSchedulerTest, TheQueueIsFirstInFirstOutAndHoldsOneNodeMoreThanValues) {
    Queue queue;
    const auto& nodes = queue.GetNodePool();
    EXPECT_EQ(nodes.GetRingSize(), 2048u);
    EXPECT_EQ(NodesOrRecordsOut(nodes), 1u) << "the dummy node";
    uint64_t out = 99;
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(out, 99u) << "an empty pop leaves the output alone";

    struct Step {
        char op;  // '+' push value, '-' pop expecting value (0: empty)
        uint64_t value;
        uint32_t queued;
    };
    const Step steps[] = {{'+', 1, 1}, {'+', 2, 2}, {'-', 1, 1}, {'+', 3, 2},
                          {'-', 2, 1}, {'-', 3, 0}, {'-', 0, 0}, {'+', 4, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << s.value);
        if (s.op == '+') {
            EXPECT_TRUE(queue.Push(s.value));
        } else {
            uint64_t got = 0;
            EXPECT_EQ(queue.Pop(got), s.value != 0);
            if (s.value != 0) {
                EXPECT_EQ(got, s.value);
            }
        }
        EXPECT_EQ(NodesOrRecordsOut(nodes), s.queued + 1);
    }
}

TEST_F(AsyncSchedulerTest, APushWithoutANodeFailsAndQueuesNothing) {
    Queue queue(2, 0, 0.0f);  // a ring of two nodes and no segment
    EXPECT_TRUE(queue.Push(7)) << "the dummy holds one node, one is left";
    EXPECT_FALSE(queue.Push(8));
    uint64_t out = 0;
    EXPECT_TRUE(queue.Pop(out));
    EXPECT_EQ(out, 7u);
    EXPECT_FALSE(queue.Pop(out)) << "the refused value was not queued";
    EXPECT_TRUE(queue.Push(9)) << "a node given back serves again";
}

// Producers released at the same moment, round after round, each push a
// burst of values: every value comes out once, each producer's in its
// order. A push that read the tail and set it in two steps lets two
// producers hang their nodes on the same tail, and one is lost. Rounds go
// on until enough pushes ran while every producer was inside its burst, so
// that a busy machine that runs the producers one after the other still
// gives them that many chances to meet.
TEST_F(AsyncSchedulerTest, ProducersPushingAtTheSameMomentLoseNoValue) {
    constexpr uint32_t kProducers = 2;
    constexpr uint32_t kPerRound = 64;
    constexpr uint32_t kMaxPerRound = 1 << 14;
    constexpr uint32_t kOverlappedWanted = 20000;
    constexpr uint32_t kMaxRounds = 20000;
    Queue queue;
    std::atomic<uint32_t> round{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> started{0}, done{0};
    std::atomic<uint32_t> overlapped{0}, refused{0}, pushed{0};
    // Spins first: the producers must leave the wait together.
    const auto waitUntil = [](auto ready) {
        for (uint32_t spins = 0; !ready(); ++spins) {
            if (spins > 4096) std::this_thread::yield();
        }
    };
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            uint32_t sequence = 0;
            for (uint32_t r = 1;; ++r) {
                waitUntil([&] { return stop.load(std::memory_order_acquire) || round.load(std::memory_order_acquire) == r; });
                if (stop.load(std::memory_order_acquire)) return;
                started.fetch_add(1, std::memory_order_acq_rel);
                // A producer that starts first keeps pushing until the
                // others have started and it has pushed a burst beside them.
                uint32_t together = 0, count = 0;
                while (together < kPerRound && count < kMaxPerRound) {
                    if (!queue.Push(uint64_t{p} << 32 | sequence++)) refused.fetch_add(1);
                    ++count;
                    together += started.load(std::memory_order_acquire) == kProducers &&
                                done.load(std::memory_order_acquire) == 0;
                }
                pushed.fetch_add(count, std::memory_order_relaxed);
                overlapped.fetch_add(together, std::memory_order_relaxed);
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    std::vector<uint32_t> next(kProducers, 0);
    uint32_t rounds = 0, lostRound = 0, outOfOrder = 0;
    while (rounds < kMaxRounds && overlapped.load() < kOverlappedWanted && lostRound == 0) {
        ++rounds;
        started.store(0, std::memory_order_relaxed);
        done.store(0, std::memory_order_relaxed);
        pushed.store(0, std::memory_order_relaxed);
        round.store(rounds, std::memory_order_release);
        waitUntil([&] { return done.load(std::memory_order_acquire) == kProducers; });
        uint32_t popped = 0;
        uint64_t v = 0;
        while (queue.Pop(v)) {
            const auto p = static_cast<uint32_t>(v >> 32);
            ASSERT_LT(p, kProducers);
            if (static_cast<uint32_t>(v) != next[p]) ++outOfOrder;
            next[p] = static_cast<uint32_t>(v) + 1;
            ++popped;
        }
        if (popped != pushed.load() && lostRound == 0) lostRound = rounds;
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& t : producers) t.join();
    RecordProperty("rounds", static_cast<int>(rounds));
    RecordProperty("overlapped_pushes", static_cast<int>(overlapped.load()));
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(lostRound, 0u) << "values were lost from this round on";
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(NodesOrRecordsOut(queue.GetNodePool()), 1u) << "only the dummy node is out";
}

// --- the thread -------------------------------------------------------------------

class CountingThread final : public VuskThread {
public:
    CountingThread() : VuskThread("test thread") {}
    std::atomic<int> pre{0}, passes{0}, post{0};
    SndVorn::Event inside{false, true};
    SndVorn::Event go{false, true};

protected:
    void PreExecute() override { ++pre; }
    void Execute() override {
        inside.SetDone();
        go.WaitUntilDone();
        ++passes;
    }
    void PostExecute() override { ++post; }
};

TEST_F(AsyncSchedulerTest, AThreadStoppedBeforeItStartsRunsOnlyItsFirstAndLastStep) {
    CountingThread thread;
    thread.StopThread();
    ASSERT_TRUE(thread.StartThread(16, 0));
    EXPECT_EQ(thread.GetStackSize(), SndVorn::RunTimeConfig::g_CurrentConfig.threadStackSize)
        << "a stack size of 0 keeps the thread's own";
    thread.WaitForThreadToStop();
    EXPECT_FALSE(SndVorn::System::IsValidThread(thread.GetHandle())) << "joined, not merely returned from Run";
    EXPECT_EQ(thread.pre.load(), 1);
    EXPECT_EQ(thread.passes.load(), 0);
    EXPECT_EQ(thread.post.load(), 1);
}

TEST_F(AsyncSchedulerTest, ASecondStartWhileTheThreadRunsIsRefusedAndChangesNothing) {
    CountingThread thread;
    ASSERT_TRUE(thread.StartThread(16, 0x3000));
    EXPECT_FALSE(thread.StartThread(3, 0x8000));
    EXPECT_EQ(thread.GetStackSize(), 0x3000u);
    EXPECT_EQ(thread.GetPriority(), 16);
    thread.inside.WaitUntilDone();
    thread.StopThread();
    thread.go.SetDone();
    thread.WaitForThreadToStop();
    EXPECT_EQ(thread.passes.load(), 1);
    EXPECT_EQ(thread.post.load(), 1);
}

// --- the scheduler ----------------------------------------------------------------

TEST_F(AsyncSchedulerTest, ModeOneMakesTheAsynchronousSchedulerWhoseBarrierWaitsForEarlierCommands) {
    VuskDualScheduler* dual = Vusk::Private::DualScheduler();
    dual->SetExecutionMode(SND_EXECUTION_ASYNCHRONOUS);
    EXPECT_EQ(dual->GetExecutionMode(), SND_EXECUTION_ASYNCHRONOUS);
    EXPECT_EQ(dual->ShouldLockPublicApi(), 0);
    ASSERT_EQ(dual->Start(), 1);
    EXPECT_EQ(dual->Start(), 0) << "the thread runs already";

    dual->Synchronize();  // an empty queue: one trip through the thread
    EXPECT_TRUE(Ran().empty());
    for (uint64_t i = 1; i <= 300; ++i) EXPECT_EQ(dual->Push(MakeTrace(i)), 0);
    dual->Synchronize();
    ASSERT_EQ(Ran().size(), 300u) << "every earlier command ran";
    for (uint64_t i = 0; i < 300; ++i) EXPECT_EQ(Ran()[i], i + 1);
    EXPECT_EQ(g_Released.load(), 300u) << "each released to its pool after it ran";
    EXPECT_EQ(NodesOrRecordsOut(TraceCommand::PoolInstance), 0u);
    dual->ShutDown();
    // The last barrier goes back after its waiter woke: counted once the
    // thread has ended.
    EXPECT_EQ(NodesOrRecordsOut(VuskAsyncScheduler::SynchronizeCommand::PoolInstance), 0u)
        << "the barrier commands went back too";
}

TEST_F(AsyncSchedulerTest, PushStampsTheOptimisationSettingAndCancelledCommandsAreReleasedUnrun) {
    VuskAsyncScheduler scheduler;
    ASSERT_EQ(scheduler.Start(), 1);
    static std::vector<int32_t> stamps;
    stamps.clear();
    class StampCommand final : public VuskCommand {
    public:
        int32_t Execute() override {
            stamps.push_back(IsOptimizable());
            return 0;
        }
        Vusk::Private::VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
        static void Free(VuskCommand* c) { TraceCommand::Free(c); }
    };
    scheduler.EnableOptimization(0);
    EXPECT_EQ(scheduler.Push(new (TraceCommand::Allocate()) StampCommand), 0);
    scheduler.EnableOptimization(1);
    EXPECT_EQ(scheduler.Push(new (TraceCommand::Allocate()) StampCommand), 0);
    TraceCommand* cancelled = MakeTrace(5);
    cancelled->Cancel();
    EXPECT_EQ(scheduler.Push(cancelled), 0);
    scheduler.Synchronize();
    EXPECT_EQ(stamps, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(Ran().empty()) << "the cancelled command did not run";
    EXPECT_EQ(g_Released.load(), 3u);
    scheduler.ShutDown();
}

// A command that pushes another through the scheduler, and one that asks for
// a barrier from the command thread itself (which must not wait for ever).
VuskAsyncScheduler* g_Scheduler = nullptr;
SndVorn::Event* g_Gate = nullptr;
void WaitAtTheGate(uint64_t) { g_Gate->WaitUntilDone(); }
void PushFollower(uint64_t value) {
    if (value == 1) (void)g_Scheduler->Push(MakeTrace(100));
}
void BarrierFromTheCommandThread(uint64_t) { g_Scheduler->Synchronize(); }

TEST_F(AsyncSchedulerTest, CommandsMayPushMoreButABarrierFromTheCommandThreadIsRefused) {
    VuskAsyncScheduler scheduler;
    g_Scheduler = &scheduler;
    ASSERT_EQ(scheduler.Start(), 1);
    // The gate holds the thread until the whole batch is queued.
    SndVorn::Event gate(false, true);
    g_Gate = &gate;
    (void)scheduler.Push(MakeTrace(0, &WaitAtTheGate));
    (void)scheduler.Push(MakeTrace(1, &PushFollower));
    (void)scheduler.Push(MakeTrace(2, &BarrierFromTheCommandThread));
    (void)scheduler.Push(MakeTrace(3));
    gate.SetDone();
    // The follower may be queued after a barrier pushed now; ShutDown's own
    // barrier comes after it.
    scheduler.ShutDown();
    EXPECT_EQ(Ran(), (std::vector<uint64_t>{0, 1, 2, 3, 100})) << "the follower is queued behind the batch";
    g_Scheduler = nullptr;
    g_Gate = nullptr;
}

TEST_F(AsyncSchedulerTest, ShutDownDrainsThenJoinsAndLaterCommandsAreReleasedUnrun) {
    uint32_t pushedAfter = 0;
    {
        VuskAsyncScheduler scheduler;
        ASSERT_EQ(scheduler.Start(), 1);
        for (uint64_t i = 1; i <= 50; ++i) (void)scheduler.Push(MakeTrace(i));
        scheduler.ShutDown();
        EXPECT_EQ(Ran().size(), 50u) << "every queued command ran before the thread ended";
        EXPECT_FALSE(scheduler.IsCommandThreadRunning());
        EXPECT_FALSE(SndVorn::System::IsValidThread(scheduler.GetHandle()));
        for (uint64_t i = 51; i <= 60; ++i) {
            EXPECT_EQ(scheduler.Push(MakeTrace(i)), 0);
            ++pushedAfter;
        }
        scheduler.Synchronize();  // no thread: returns at once
        EXPECT_EQ(Ran().size(), 50u);
        EXPECT_EQ(g_Released.load(), 50u);
    }
    EXPECT_EQ(Ran().size(), 50u) << "commands pushed after shutdown never run";
    EXPECT_EQ(g_Released.load(), 50u + pushedAfter) << "the scheduler's end released them";
    EXPECT_EQ(NodesOrRecordsOut(TraceCommand::PoolInstance), 0u);
}

TEST_F(AsyncSchedulerTest, EightProducersEachSeeTheirCommandsRunOnceAndInOrder) {
    constexpr uint32_t kProducers = 8;
    constexpr uint32_t kPushes = 100000;
    // Barriers now and then keep the commands in flight (and so the sound
    // memory they take) bounded.
    constexpr uint32_t kBarrierEvery = 4096;
    VuskDualScheduler* dual = Vusk::Private::DualScheduler();
    dual->SetExecutionMode(SND_EXECUTION_ASYNCHRONOUS);
    ASSERT_EQ(dual->Start(), 1);
    std::atomic<uint32_t> refused{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPushes; ++i) {
                TraceCommand* command = MakeTrace(uint64_t{p} << 32 | i);
                if (command == nullptr || dual->Push(command) != 0) ++refused;
                if (i % kBarrierEvery == kBarrierEvery - 1) dual->Synchronize();
            }
        });
    }
    for (std::thread& t : producers) t.join();
    dual->Synchronize();
    ASSERT_EQ(refused.load(), 0u);
    ASSERT_EQ(Ran().size(), size_t{kProducers} * kPushes);
    std::vector<uint32_t> next(kProducers, 0);
    uint32_t outOfOrder = 0;
    for (uint64_t v : Ran()) {
        const auto p = static_cast<uint32_t>(v >> 32);
        const auto i = static_cast<uint32_t>(v);
        ASSERT_LT(p, kProducers);
        if (i != next[p]) ++outOfOrder;
        next[p] = i + 1;
    }
    EXPECT_EQ(outOfOrder, 0u) << "each producer's commands run once each, in its order";
    for (uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPushes);
    EXPECT_EQ(g_Released.load(), kProducers * kPushes);
    dual->ShutDown();
    EXPECT_EQ(NodesOrRecordsOut(TraceCommand::PoolInstance), 0u);
}

}  // namespace

namespace {

using Vusk::Private::AsyncCommandOptimizer;

TEST(AsyncCommandOptimizerTest, RulesRegisterOnceAndTheRegistryIsBounded) {
    AsyncCommandOptimizer& registry = AsyncCommandOptimizer::Instance();
    const uint32_t before = registry.GetCount();
    EXPECT_GE(before, 1u) << "the scheduler's own rule registers at start";
    static Vusk::Private::RecurseCancelCommandsOptimizationRule rules[AsyncCommandOptimizer::kMaxRules + 1];
    EXPECT_EQ(registry.RegisterOptimizeRule(&rules[0]), before + 1);
    EXPECT_EQ(registry.RegisterOptimizeRule(&rules[0]), before + 1) << "a rule already there is not added again";
    for (auto& rule : rules) (void)registry.RegisterOptimizeRule(&rule);
    EXPECT_EQ(registry.GetCount(), AsyncCommandOptimizer::kMaxRules);
}

}  // namespace
