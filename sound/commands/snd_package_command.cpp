// The public package interface and its command.
#include "sound/commands/snd_package_command.h"

#include "sound/commands/snd_atomic_command.h"

namespace {

// Carries package loads and unloads from the public calls to the package manager as commands. A
// load gets its handle entry first, so the same handle goes into the command and back to the
// caller. Execute then picks the manager call by operation. The three adapters here give the
// package reader its atomic-object calls, and Manager installs them on the way to creating the
// manager.
bool PublicIsLoaded(uint32_t id, bool withDependencies, bool checkStreams) {
    return SND_IsLoadedAtomicObject(id, withDependencies, checkStreams);
}
// The public handle only names the id; the object's load is what counts.
bool PublicLoad(uint32_t id, const void* image, uint32_t size) {
    SNDObjectHandle handle;
    // The handle is read only after the load reports success; a null id still counts as failure.
    return SND_LoadAtomicObject(handle, id, image, size, false) == SND_C_ResultOk &&
           GetAtomicIdFromPublicObjectHandle(handle) != SND_C_NullObjectId;
}
void PublicUnload(uint32_t id) { (void)SND_UnloadAtomicObject(id); }

// The reader's public calls are given before the manager, and so its
// loading thread, exists.
SND_PackageManager* Manager() {
    // An existing manager returns early, so the interface is not rewritten while a loading thread
    // may be using it.
    if (SND_PackageManager* existing = SND_PackageManager::Peek()) return existing;
    SND_g_PublicAtomicInterface = {&PublicIsLoaded, &PublicLoad, &PublicUnload};
    return SND_PackageManager::Instance();
}

void* PushLoad(Vusk::Private::LoadUnloadPackageCommand::Operation operation, const char* name,
               SND_tdfnPackageLoadCallback callback) {
    const VuskApiAutoLock scope;
    SND_PackageManager* manager = Manager();
    // Checked before the handle entry is made, so a null name leaves no entry behind.
    if (manager == nullptr || name == nullptr) return SND_C_InvalidPackageHandle;
    void* handle = manager->Handles().CreatePackageHandleEntry(name);
    if (handle == SND_C_InvalidPackageHandle) return handle;
    const int32_t pushed =
        Vusk::Private::PushPublicCommand<Vusk::Private::LoadUnloadPackageCommand>(operation, handle, name, callback);
    return pushed == 1 ? SND_C_InvalidPackageHandle : handle;
}

}  // namespace

namespace Vusk::Private {

int32_t LoadUnloadPackageCommand::Execute() {
    SND_PackageManager* manager = Manager();
    if (manager == nullptr) return 1;
    switch (m_eOperation) {
        case LOAD:
            return manager->LoadPackageImpl(m_pHandle, m_Name);
        case LOAD_ASYNC:
            return manager->LoadPackageAsyncImpl(m_pHandle, m_Name, m_pCallback);
        case UNLOAD:
            // The manager reports success as 1 while a command reports failure as 1, so the result
            // is turned round: 1 becomes 0, anything else 1.
            return manager->UnloadPackageImpl(m_pHandle) == 1 ? 0 : 1;
        default:
            return 1;
    }
}

// 32 is already a power of two, so the ring has 32 slots. The limit rounds past 32 bits and
// saturates to unlimited, so no segment is made up front and 0.33 has no effect.
VuskStaticPool<LoadUnloadPackageCommand> LoadUnloadPackageCommand::PoolInstance("LoadUnloadPackageCommand_POOLS", 32,
                                                                                0xFFFFFFFFu, 0.33f);

}  // namespace Vusk::Private

void* SND_LoadPackage(const char* name) {
    return PushLoad(Vusk::Private::LoadUnloadPackageCommand::LOAD, name, nullptr);
}

void* SND_LoadPackageASync(const char* name, SND_tdfnPackageLoadCallback callback) {
    return PushLoad(Vusk::Private::LoadUnloadPackageCommand::LOAD_ASYNC, name, callback);
}

bool SND_UnloadPackage(void* handle) {
    const VuskApiAutoLock scope;
    if (Manager() == nullptr) return false;
    return Vusk::Private::PushPublicCommand<Vusk::Private::LoadUnloadPackageCommand>(
               Vusk::Private::LoadUnloadPackageCommand::UNLOAD, handle, static_cast<const char*>(nullptr),
               static_cast<SND_tdfnPackageLoadCallback>(nullptr)) != 1;
}
