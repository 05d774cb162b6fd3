// The sound engine's command transport: every state-changing public call is a
// command object that the scheduler executes. The public entry points reach
// one scheduler only, the dual scheduler singleton, which forwards to the
// inner scheduler of the execution mode set at engine start. In the
// synchronous mode a command runs inside Push on the calling thread, and
// every public call holds the public-interface lock (g_ApiLock, recursive)
// around it; the tool lock nests inside. Lock order: public-interface lock,
// then tool lock.
#pragma once

#include <cstdint>
#include <new>

#include "sound/base/snd_memory.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_suid.h"

enum SND_ExecutionMode : int32_t {
    SND_EXECUTION_SYNCHRONOUS = 0,
    SND_EXECUTION_ASYNCHRONOUS = 1,
    SND_EXECUTION_NOT_SET = 2,  // the dual scheduler's mode before SetExecutionMode
};

namespace Vusk::Private {

class VuskCommand;
using VuskCommandFreeFunction = void (*)(VuskCommand*);

// The base of every command class. A concrete class C provides
// `static void* Allocate()` and `static void Free(VuskCommand*)` (its pool,
// or the heap) and answers &C::Free from GetFreeFunctionPtr. The scheduler
// destroys a command in place; only in the asynchronous mode does it give the
// storage back, since otherwise the storage is the caller's stack frame.
class VuskCommand {
public:
    VuskCommand();
    VuskCommand(const VuskCommand&) = delete;
    VuskCommand& operator=(const VuskCommand&) = delete;

    // True only for the id of the object's own class.
    virtual bool vRttiIsA(uint32_t id) const { return id == ClassId(); }
    virtual const char* GetObjectClassName() const { return "null"; }
    // 0 success, 1 failure.
    virtual int32_t Execute() = 0;
    virtual ~VuskCommand() = default;
    virtual bool MayCancelAtLeastOneCommand() const { return false; }
    virtual void TryToCancel(VuskCommand* /*other*/) {}
    // Writes the class name, cut to size - 1 characters, and a zero byte;
    // size must be at least 1.
    virtual void ToString(char* buffer, uint32_t size) const;
    virtual VuskCommandFreeFunction GetFreeFunctionPtr() const = 0;

    void Cancel() { m_Cancelled = 1; }
    bool IsCancelled() const { return m_Cancelled != 0; }
    int32_t IsOptimizable() const { return m_Optimizable; }
    void SetOptimizable(int32_t optimizable) { m_Optimizable = optimizable; }
    uint32_t CreationTime() const { return m_CreationTime; }

    static uint32_t ClassId() { return Suid<VuskCommand, GlobalScope>::Value(); }

private:
    int32_t m_Cancelled;
    int32_t m_Optimizable;
    uint32_t m_CreationTime;  // milliseconds of the OS clock
};

class IVuskCommandScheduler {
public:
    virtual ~IVuskCommandScheduler() = default;
    // 1 when the scheduler runs.
    virtual int32_t Start() = 0;
    virtual void ShutDown() = 0;
    // The command's result in the synchronous mode, 0 in the asynchronous.
    virtual int32_t Push(VuskCommand* command) = 0;
    virtual void Synchronize() = 0;
    virtual int32_t ShouldLockPublicApi() const = 0;
    virtual SND_ExecutionMode GetExecutionMode() const = 0;
    virtual void EnableOptimization(int32_t enable) = 0;

    // Executes the command unless it was cancelled (result 0 then), destroys
    // it in place and, when this scheduler's mode is asynchronous, releases
    // its storage through the free function fetched before the destructor.
    int32_t ExecuteCommand(VuskCommand* command);
};

// Runs every command at once, on the calling thread.
class VuskSyncScheduler final : public IVuskCommandScheduler {
public:
    int32_t Start() override { return 1; }
    void ShutDown() override {}
    int32_t Push(VuskCommand* command) override { return ExecuteCommand(command); }
    void Synchronize() override {}
    int32_t ShouldLockPublicApi() const override { return 1; }
    SND_ExecutionMode GetExecutionMode() const override { return SND_EXECUTION_SYNCHRONOUS; }
    void EnableOptimization(int32_t /*enable*/) override {}
};

// The one scheduler the public interface talks to. Until SetExecutionMode
// gives it an inner scheduler (the synchronous one for mode 0, the
// asynchronous one for mode 1) it reports mode 2 and asks for the lock; a
// command pushed while there is no inner scheduler (no memory for it) is
// destroyed unexecuted and Push answers 1 (failure).
class VuskDualScheduler final : public IVuskCommandScheduler {
public:
    VuskDualScheduler() = default;
    ~VuskDualScheduler() override;

    // Called once, at engine start. Only 0 and 1 make an inner scheduler.
    void SetExecutionMode(SND_ExecutionMode mode);

    int32_t Start() override;
    void ShutDown() override;
    int32_t Push(VuskCommand* command) override;
    void Synchronize() override;
    int32_t ShouldLockPublicApi() const override;
    SND_ExecutionMode GetExecutionMode() const override { return m_ExecutionMode; }
    void EnableOptimization(int32_t enable) override;

private:
    SND_ExecutionMode m_ExecutionMode = SND_EXECUTION_NOT_SET;
    IVuskCommandScheduler* m_Scheduler = nullptr;  // owned
};

// The dual scheduler singleton, created on first use (null only when the
// sound memory has no room).
inline VuskDualScheduler* DualScheduler() { return CDynamicSingleton<VuskDualScheduler>::Instance(); }

}  // namespace Vusk::Private

// The scope of every public call: holds the public-interface lock while the
// scheduler asks for it (always in the synchronous mode).
class VuskApiAutoLock {
public:
    VuskApiAutoLock();
    ~VuskApiAutoLock();
    VuskApiAutoLock(const VuskApiAutoLock&) = delete;
    VuskApiAutoLock& operator=(const VuskApiAutoLock&) = delete;

    bool Locked() const { return m_Locked; }

private:
    bool m_Locked;
};

namespace Vusk::Private {

// The pattern of every public call: in the asynchronous mode the command
// lives in the storage of its class's Allocate (its static pool, or the sound
// memory), which the command thread gives back after running it; otherwise
// in this frame, where the scheduler executes and destroys it inside Push.
// Push's answer; 1 (a refusal) when there is no scheduler or no storage.
template <class C, class... A>
int32_t PushPublicCommand(A... arguments) {
    const VuskApiAutoLock scope;
    VuskDualScheduler* scheduler = DualScheduler();
    if (scheduler == nullptr) return 1;
    if (scheduler->GetExecutionMode() == SND_EXECUTION_ASYNCHRONOUS) {
        void* memory = C::Allocate();
        if (memory == nullptr) return 1;
        return scheduler->Push(new (memory) C(arguments...));
    }
    alignas(C) unsigned char storage[sizeof(C)];
    return scheduler->Push(new (storage) C(arguments...));
}

// True unless Push answered 1.
template <class C, class... A>
bool SendPublicCommand(A... arguments) {
    return PushPublicCommand<C>(arguments...) != 1;
}

}  // namespace Vusk::Private
