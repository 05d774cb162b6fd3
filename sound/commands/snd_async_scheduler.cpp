// The asynchronous scheduler, its barrier command and the optimisation
// rules' registry. Producers only touch the queue and the work event; the
// command thread alone pops and executes.
#include "sound/commands/snd_async_scheduler.h"

#include "platform/os/os.h"

namespace Vusk::Private {

VuskStaticPool<VuskAsyncScheduler::SynchronizeCommand> VuskAsyncScheduler::SynchronizeCommand::PoolInstance(
    "VuskAsyncScheduler::SynchronizeCommand_POOLS", 128, 0xFFFFFFFFu, 0.33f);

namespace {

RecurseCancelCommandsOptimizationRule g_RecurseCancelRule;
[[maybe_unused]] const uint32_t g_RuleRegistered = AsyncCommandOptimizer::Instance().RegisterOptimizeRule(&g_RecurseCancelRule);

}  // namespace

int32_t VuskAsyncScheduler::SynchronizeCommand::Execute() {
    m_DoneEvent->SetDone();
    return 0;
}

VuskAsyncScheduler::VuskAsyncScheduler() : VuskThread(VuskThreadNames::ASYNC_SCHEDULER_THREAD_NAME) {}

VuskAsyncScheduler::~VuskAsyncScheduler() {
    if (IsCommandThreadRunning()) ShutDown();
    VuskCommand* command = nullptr;
    while (m_Queue.Pop(command)) {
        command->Cancel();
        (void)ExecuteCommand(command);
    }
}

int32_t VuskAsyncScheduler::Start() {
    if (IsCommandThreadRunning()) return 0;
    if (!StartThread(VuskThreadNames::ASYNC_SCHEDULER_THREAD_PRIO, VuskThreadNames::ASYNC_SCHEDULER_THREAD_STACK)) {
        return 0;
    }
    m_Running.store(true, std::memory_order_release);
    return 1;
}

void VuskAsyncScheduler::ShutDown() {
    if (!IsCommandThreadRunning()) return;
    Synchronize();
    StopThread();
    // The thread sleeps on the work event, not on the stop event.
    m_WorkEvent.SetDone();
    WaitForThreadToStop();
    m_Running.store(false, std::memory_order_release);
    m_CommandThread.store(0, std::memory_order_release);
}

int32_t VuskAsyncScheduler::Push(VuskCommand* command) {
    command->SetOptimizable(m_OptimizationEnabled.load(std::memory_order_relaxed));
    if (!m_Queue.Push(command)) {
        command->Cancel();
        (void)ExecuteCommand(command);
        return 1;
    }
    // After the command is in the queue, so the thread cannot miss it.
    m_WorkEvent.SetDone();
    return 0;
}

void VuskAsyncScheduler::Synchronize() {
    if (!IsCommandThreadRunning() || OnCommandThread()) return;
    SndVorn::Event done(false, true);
    // From the pool in every mode: ExecuteCommand hands it back there.
    void* storage = SynchronizeCommand::Allocate();
    if (storage == nullptr) {
        OSReport("sound: no barrier command can be had; Synchronize does not wait\n");
        return;
    }
    if (Push(new (storage) SynchronizeCommand(&done)) != 0) return;
    done.WaitUntilDone();
}

void VuskAsyncScheduler::PreExecute() { m_CommandThread.store(SndVorn::System::GetTID(), std::memory_order_release); }

void VuskAsyncScheduler::Execute() {
    m_WorkEvent.WaitUntilDone();
    Schedule();
}

void VuskAsyncScheduler::Schedule() {
    VuskCommand* command = nullptr;
    while (m_Queue.Pop(command)) (void)ExecuteCommand(command);
}

bool VuskAsyncScheduler::OnCommandThread() const {
    return m_CommandThread.load(std::memory_order_acquire) == SndVorn::System::GetTID();
}

AsyncCommandOptimizer& AsyncCommandOptimizer::Instance() {
    static AsyncCommandOptimizer optimizer;
    return optimizer;
}

uint32_t AsyncCommandOptimizer::RegisterOptimizeRule(Rule* rule) {
    for (uint32_t i = 0; i < m_Count; ++i) {
        if (m_Rules[i] == rule) return m_Count;
    }
    if (m_Count < kMaxRules) m_Rules[m_Count++] = rule;
    return m_Count;
}

}  // namespace Vusk::Private
