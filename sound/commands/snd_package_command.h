// The public package interface: load a package, load it on the package
// loading thread with a completion callback, and unload it. Each call holds
// the public-interface lock while the scheduler asks for it and sends one
// command; the first call creates the package manager and gives its reader
// the public atomic-object calls, through which the loading thread loads.
#pragma once

#include <cstdint>

#include "sound/base/snd_package.h"
#include "sound/base/snd_string.h"
#include "sound/commands/snd_command.h"
#include "sound/commands/snd_static_pool.h"

namespace Vusk::Private {

class LoadUnloadPackageCommand final : public VuskCommand {
public:
    enum Operation : int32_t { LOAD = 0, LOAD_ASYNC = 1, UNLOAD = 2 };
    LoadUnloadPackageCommand(Operation operation, void* handle, const char* name, SND_tdfnPackageLoadCallback callback)
        : m_eOperation(operation), m_pHandle(handle), m_Name(name), m_pCallback(callback) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override;
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    static Vusk::VuskStaticPool<LoadUnloadPackageCommand> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
    static uint32_t ClassId() { return Suid<LoadUnloadPackageCommand, GlobalScope>::Value(); }

private:
    Operation m_eOperation;
    void* m_pHandle;
    sndCString m_Name;
    SND_tdfnPackageLoadCallback m_pCallback;
};

}  // namespace Vusk::Private

// The package's handle; SND_C_InvalidPackageHandle when the command was
// refused (a synchronous load that failed, or an asynchronous one with the
// loading thread off).
void* SND_LoadPackage(const char* name);
void* SND_LoadPackageASync(const char* name, SND_tdfnPackageLoadCallback callback);
// True when the command was taken (a handle without a package is refused).
bool SND_UnloadPackage(void* handle);
