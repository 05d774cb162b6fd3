// The asynchronous scheduler: any thread pushes commands into the lock-free
// queue; the sound command thread "Vusk::AsyncScheduler" executes them one
// at a time in queue order. Synchronize is a barrier (every command queued
// before it has run when it returns); ShutDown runs the queue dry, then
// stops and joins the thread. Start, ShutDown and destruction run on the
// thread that starts and stops the sound engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound/base/snd_package.h"
#include "sound/commands/snd_command.h"
#include "sound/commands/snd_queue.h"
#include "sound/commands/snd_static_pool.h"

namespace Vusk::VuskThreadNames {
inline constexpr const char* ASYNC_SCHEDULER_THREAD_NAME = "Vusk::AsyncScheduler";
inline constexpr int32_t ASYNC_SCHEDULER_THREAD_PRIO = 16;
inline constexpr uint32_t ASYNC_SCHEDULER_THREAD_STACK = 0x3000;
}  // namespace Vusk::VuskThreadNames

namespace Vusk::Private {

using VuskCommandQueue = VuskNonBlockingQueue<VuskCommand*>;

class VuskAsyncScheduler final : public IVuskCommandScheduler, public VuskThread {
public:
    // The barrier command: signals the waiting thread's event.
    class SynchronizeCommand final : public VuskCommand {
    public:
        explicit SynchronizeCommand(SndVorn::Event* done) : m_DoneEvent(done) {}
        bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
        int32_t Execute() override;
        VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
        static uint32_t ClassId() { return Suid<SynchronizeCommand, GlobalScope>::Value(); }

        static VuskStaticPool<SynchronizeCommand> PoolInstance;
        static void* Allocate() { return PoolInstance.Allocate(); }
        static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }

    private:
        SndVorn::Event* m_DoneEvent;  // owned by the waiting thread
    };

    VuskAsyncScheduler();
    // Releases, unexecuted, every command still queued. A scheduler whose
    // thread still runs is shut down first.
    ~VuskAsyncScheduler() override;

    // 1 when the command thread started, 0 when it runs already or cannot.
    int32_t Start() override;
    void ShutDown() override;
    // 0 when queued; 1 when no queue node can be had, the command then
    // destroyed and released unexecuted.
    int32_t Push(VuskCommand* command) override;
    // Returns at once, waiting for nothing, when called on the command thread
    // (from a command's Execute: the barrier would queue behind it), when
    // the thread does not run, or when no barrier command can be had.
    void Synchronize() override;
    int32_t ShouldLockPublicApi() const override { return 0; }
    SND_ExecutionMode GetExecutionMode() const override { return SND_EXECUTION_ASYNCHRONOUS; }
    void EnableOptimization(int32_t enable) override { m_OptimizationEnabled.exchange(enable); }

    bool IsCommandThreadRunning() const { return m_Running.load(std::memory_order_acquire); }
    const VuskCommandQueue& GetQueue() const { return m_Queue; }

protected:
    void PreExecute() override;
    // One pass: sleeps until work is signalled, then runs the queue dry.
    void Execute() override;

private:
    void Schedule();
    bool OnCommandThread() const;

    SndVorn::Event m_WorkEvent{false, true};
    VuskCommandQueue m_Queue;
    std::atomic<int32_t> m_OptimizationEnabled{1};
    std::atomic<bool> m_Running{false};
    std::atomic<Vorn::ThreadId> m_CommandThread{0};
};

// The optimisation rules' registry. No rule changes how commands run; the
// one registered rule does nothing.
class AsyncCommandOptimizer {
public:
    class Rule {
    public:
        virtual ~Rule() = default;
        virtual void Begin(VuskCommandQueue& queue) = 0;
        virtual void End(VuskCommandQueue& queue) = 0;
        virtual int32_t Optimize(VuskCommandQueue& queue, VuskCommand* command) = 0;
    };
    static constexpr uint32_t kMaxRules = 65;

    static AsyncCommandOptimizer& Instance();
    // The count after the call; a rule already there is not added again, and
    // none is added past the 65th.
    uint32_t RegisterOptimizeRule(Rule* rule);
    uint32_t GetCount() const { return m_Count; }

private:
    Rule* m_Rules[kMaxRules] = {};
    uint32_t m_Count = 0;
};

class RecurseCancelCommandsOptimizationRule final : public AsyncCommandOptimizer::Rule {
public:
    void Begin(VuskCommandQueue& /*queue*/) override {}
    void End(VuskCommandQueue& /*queue*/) override {}
    int32_t Optimize(VuskCommandQueue& /*queue*/, VuskCommand* /*command*/) override { return 0; }
};

}  // namespace Vusk::Private
