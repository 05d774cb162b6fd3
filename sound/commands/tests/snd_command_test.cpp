// The command protocol and the schedulers: execution, skipping of cancelled
// commands, release only of pooled storage, class ids, the class name text,
// and the public-interface lock around synchronous commands.
#include "sound/commands/snd_command.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "sound/base/snd_timer.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

using Vusk::Private::IVuskCommandScheduler;
using Vusk::Private::VuskCommand;
using Vusk::Private::VuskDualScheduler;

// What happened to the probe commands, in order.
std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// A command that records its steps; its result and body are set per test.
class ProbeCommand : public VuskCommand {
public:
    explicit ProbeCommand(int32_t result) : m_result(result) {}
    ~ProbeCommand() override { Events().push_back("destroyed"); }

    int32_t Execute() override {
        Events().push_back("executed");
        if (body) body();
        return m_result;
    }
    Vusk::Private::VuskCommandFreeFunction GetFreeFunctionPtr() const override {
        Events().push_back("free function fetched");
        return &ProbeCommand::Free;
    }
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    static uint32_t ClassId() { return Vusk::Suid<ProbeCommand, Vusk::GlobalScope>::Value(); }
    static void Free(VuskCommand*) { Events().push_back("released"); }

    void (*body)() = nullptr;

private:
    int32_t m_result;
};

class OtherCommand : public ProbeCommand {
public:
    OtherCommand() : ProbeCommand(0) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    static uint32_t ClassId() { return Vusk::Suid<OtherCommand, Vusk::GlobalScope>::Value(); }
};

// Executes as a scheduler of the given mode would, to reach the release step.
class ModeScheduler final : public IVuskCommandScheduler {
public:
    explicit ModeScheduler(SND_ExecutionMode mode) : m_mode(mode) {}
    int32_t Start() override { return 1; }
    void ShutDown() override {}
    int32_t Push(VuskCommand* command) override { return ExecuteCommand(command); }
    void Synchronize() override {}
    int32_t ShouldLockPublicApi() const override { return 0; }
    SND_ExecutionMode GetExecutionMode() const override { return m_mode; }
    void EnableOptimization(int32_t) override {}

private:
    SND_ExecutionMode m_mode;
};

class SoundCommandTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        Events().clear();
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
    }
    void TearDown() override {
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
        SoundBaseTest::TearDown();
    }
};

// Is the public-interface lock free for a thread other than the caller?
bool ApiLockFreeForAnotherThread() {
    bool free = false;
    std::thread other([&] {
        free = g_ApiLock.TryLock();
        if (free) g_ApiLock.Unlock();
    });
    other.join();
    return free;
}

TEST_F(SoundCommandTest, TheDualSchedulerAsksForTheLockBeforeItsModeIsSet) {
    VuskDualScheduler* scheduler = Vusk::Private::DualScheduler();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(Vusk::Private::DualScheduler(), scheduler) << "one instance";
    EXPECT_EQ(scheduler->GetExecutionMode(), SND_EXECUTION_NOT_SET);
    EXPECT_EQ(scheduler->ShouldLockPublicApi(), 1);
    EXPECT_EQ(scheduler->Start(), 0) << "nothing to start";

    // Without an inner scheduler a command cannot run: it is destroyed, not
    // executed, not released (its storage is the caller's), and Push fails.
    alignas(ProbeCommand) unsigned char storage[sizeof(ProbeCommand)];
    EXPECT_EQ(scheduler->Push(new (storage) ProbeCommand(0)), 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"free function fetched", "destroyed"}));
}

TEST_F(SoundCommandTest, ASynchronousCommandRunsOnTheCallerUnderTheInterfaceLock) {
    VuskDualScheduler* scheduler = Vusk::Private::DualScheduler();
    ASSERT_NE(scheduler, nullptr);
    scheduler->SetExecutionMode(SND_EXECUTION_SYNCHRONOUS);
    EXPECT_EQ(scheduler->GetExecutionMode(), SND_EXECUTION_SYNCHRONOUS);
    EXPECT_EQ(scheduler->ShouldLockPublicApi(), 1);
    EXPECT_EQ(scheduler->Start(), 1);

    static std::thread::id executingThread;
    static bool lockFreeDuringExecute;
    static bool nestedCallLocked;
    executingThread = {};
    lockFreeDuringExecute = true;
    nestedCallLocked = false;

    for (int32_t result : {0, 1}) {
        SCOPED_TRACE(result);
        Events().clear();
        {
            // What a public entry point does: the scope, a command on the
            // stack, Push.
            VuskApiAutoLock scope;
            ASSERT_TRUE(scope.Locked());
            alignas(ProbeCommand) unsigned char storage[sizeof(ProbeCommand)];
            auto* command = new (storage) ProbeCommand(result);
            command->body = [] {
                executingThread = std::this_thread::get_id();
                lockFreeDuringExecute = ApiLockFreeForAnotherThread();
                VuskApiAutoLock nested;  // a public call made from inside a command
                nestedCallLocked = nested.Locked();
            };
            EXPECT_EQ(scheduler->Push(command), result) << "the command's own result";
        }
        EXPECT_EQ(executingThread, std::this_thread::get_id());
        EXPECT_FALSE(lockFreeDuringExecute) << "another thread finds the lock held";
        EXPECT_TRUE(nestedCallLocked) << "the lock is taken again by its holder";
        EXPECT_EQ(Events(), (std::vector<std::string>{"executed", "free function fetched", "destroyed"}))
            << "stack storage is never released";
    }
    EXPECT_TRUE(ApiLockFreeForAnotherThread()) << "every hold was given back";

    scheduler->Synchronize();
    scheduler->EnableOptimization(1);
    scheduler->ShutDown();
    EXPECT_EQ(scheduler->GetExecutionMode(), SND_EXECUTION_SYNCHRONOUS);
}

TEST_F(SoundCommandTest, CancelledCommandsAreSkippedYetDestroyedAndReleasedFromPools) {
    struct Case {
        SND_ExecutionMode mode;
        bool cancelled;
        int32_t expected;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {SND_EXECUTION_SYNCHRONOUS, true, 0, {"free function fetched", "destroyed"}},
        {SND_EXECUTION_ASYNCHRONOUS, true, 0, {"free function fetched", "destroyed", "released"}},
        {SND_EXECUTION_ASYNCHRONOUS, false, 1, {"executed", "free function fetched", "destroyed", "released"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cancelled " << c.cancelled);
        Events().clear();
        ModeScheduler scheduler(c.mode);
        alignas(ProbeCommand) unsigned char storage[sizeof(ProbeCommand)];
        auto* command = new (storage) ProbeCommand(1);
        if (c.cancelled) command->Cancel();
        EXPECT_EQ(scheduler.Push(command), c.expected);
        EXPECT_EQ(Events(), c.events) << "the free function is fetched before the destructor";
    }
}

TEST_F(SoundCommandTest, ClassIdsMatchOnlyTheirOwnClass) {
    ProbeCommand probe(0);
    OtherCommand other;
    EXPECT_TRUE(probe.vRttiIsA(ProbeCommand::ClassId()));
    EXPECT_FALSE(probe.vRttiIsA(VuskCommand::ClassId())) << "not the base's id";
    EXPECT_FALSE(probe.vRttiIsA(OtherCommand::ClassId()));
    EXPECT_TRUE(other.vRttiIsA(OtherCommand::ClassId()));
    EXPECT_FALSE(other.vRttiIsA(ProbeCommand::ClassId())) << "not its base class's id";
    EXPECT_NE(ProbeCommand::ClassId(), OtherCommand::ClassId());
    EXPECT_EQ(ProbeCommand::ClassId(), ProbeCommand::ClassId()) << "assigned once";
}

TEST_F(SoundCommandTest, ANewCommandIsPendingOptimisableAndStampedWithTheClock) {
    OSSetClockMode(OSClockMode::Manual, OSSecondsToTicks(7));
    ProbeCommand probe(0);
    EXPECT_FALSE(probe.IsCancelled());
    EXPECT_EQ(probe.IsOptimizable(), 1);
    EXPECT_EQ(probe.CreationTime(), 7000u);
    EXPECT_FALSE(probe.MayCancelAtLeastOneCommand());
    OSSetClockMode(OSClockMode::Real);
}

TEST_F(SoundCommandTest, ToStringCutsTheClassNameToTheBuffer) {
    const struct {
        uint32_t size;
        const char* text;
    } cases[] = {{1, ""}, {3, "nu"}, {5, "null"}, {16, "null"}};
    ProbeCommand probe(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        probe.ToString(buffer, c.size);
        EXPECT_STREQ(buffer, c.text);
        if (c.size < sizeof buffer) {
            EXPECT_EQ(buffer[c.size], 'x') << "nothing written past the size";
        }
    }
}

}  // namespace
