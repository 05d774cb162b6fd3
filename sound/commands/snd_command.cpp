// The command base, its execution protocol and the synchronous and dual
// schedulers. The public-interface lock is taken by the callers, never here.
#include "sound/commands/snd_command.h"

#include "sound/base/snd_timer.h"
#include "sound/commands/snd_async_scheduler.h"
#include "sound/base/sndvorn.h"

namespace Vusk::Private {

VuskCommand::VuskCommand() : m_Cancelled(0), m_Optimizable(1), m_CreationTime(SndVorn::Time::GetMilliSec()) {}

void VuskCommand::ToString(char* buffer, uint32_t size) const {
    if (buffer == nullptr || size == 0) return;
    const char* name = GetObjectClassName();
    uint32_t n = 0;
    while (n + 1 < size && name[n] != 0) {
        buffer[n] = name[n];
        ++n;
    }
    buffer[n] = 0;
}

int32_t IVuskCommandScheduler::ExecuteCommand(VuskCommand* command) {
    int32_t result = 0;
    if (!command->IsCancelled()) result = command->Execute();
    // Fetched while the object is whole: the destructor ends its class.
    const VuskCommandFreeFunction release = command->GetFreeFunctionPtr();
    command->~VuskCommand();
    if (GetExecutionMode() == SND_EXECUTION_ASYNCHRONOUS) release(command);
    return result;
}

VuskDualScheduler::~VuskDualScheduler() { VuskExt::Memory::Delete(m_Scheduler); }

void VuskDualScheduler::SetExecutionMode(SND_ExecutionMode mode) {
    m_ExecutionMode = mode;
    if (mode == SND_EXECUTION_SYNCHRONOUS) {
        VuskExt::Memory::Delete(m_Scheduler);
        m_Scheduler = VuskExt::Memory::New<VuskSyncScheduler>();
    } else if (mode == SND_EXECUTION_ASYNCHRONOUS) {
        VuskExt::Memory::Delete(m_Scheduler);
        m_Scheduler = VuskExt::Memory::New<VuskAsyncScheduler>();
    }
}

int32_t VuskDualScheduler::Start() { return m_Scheduler != nullptr ? m_Scheduler->Start() : 0; }

void VuskDualScheduler::ShutDown() {
    if (m_Scheduler != nullptr) m_Scheduler->ShutDown();
}

int32_t VuskDualScheduler::Push(VuskCommand* command) {
    if (m_Scheduler != nullptr) return m_Scheduler->Push(command);
    // No scheduler to run it: the command ends as a cancelled one would
    // (destroyed, and released when its storage came from a pool), and the
    // caller hears of the failure.
    command->Cancel();
    ExecuteCommand(command);
    return 1;
}

void VuskDualScheduler::Synchronize() {
    if (m_Scheduler != nullptr) m_Scheduler->Synchronize();
}

int32_t VuskDualScheduler::ShouldLockPublicApi() const {
    return m_Scheduler != nullptr ? m_Scheduler->ShouldLockPublicApi() : 1;
}

void VuskDualScheduler::EnableOptimization(int32_t enable) {
    if (m_Scheduler != nullptr) m_Scheduler->EnableOptimization(enable);
}

}  // namespace Vusk::Private

VuskApiAutoLock::VuskApiAutoLock() {
    Vusk::Private::VuskDualScheduler* scheduler = Vusk::Private::DualScheduler();
    m_Locked = scheduler == nullptr || scheduler->ShouldLockPublicApi() != 0;
    if (m_Locked) SND_fn_vEnterCriticalSectionThreadSnd_();
}

VuskApiAutoLock::~VuskApiAutoLock() {
    if (m_Locked) SND_fn_vQuitCriticalSectionThreadSnd_();
}
