// The public atomic-object interface, its three commands and the public
// object handle's counting.
#include "sound/commands/snd_atomic_command.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_repository.h"

namespace Vusk::Private {

// Storage is drawn from these pools only in the asynchronous mode; otherwise PushPublicCommand
// builds the command in its own stack frame and ExecuteCommand does not release it.
VuskStaticPool<LoadAtomicObjectCommand> LoadAtomicObjectCommand::PoolInstance("LoadAtomicObjectCommand_POOLS", 64,
                                                                              0xFFFFFFFFu, 0.33f);
VuskStaticPool<UnloadAtomicObjectCommand> UnloadAtomicObjectCommand::PoolInstance("UnloadAtomicObjectCommand_POOLS",
                                                                                  64, 0xFFFFFFFFu, 0.33f);
// The header declares this specialised static member, so it needs exactly one definition, kept
// here in a source file.
template <>
VuskStaticPool<PrefetchAtomicObjectCommand> RefusedAtomicCommand<PrefetchAtomicObjectCommand>::PoolInstance(
    "PrefetchAtomicObjectCommand_POOLS", 64, 0xFFFFFFFFu, 0.33f);
template <>
VuskStaticPool<RegisterAtomicObjectLoadedCallbackCommand>
    RefusedAtomicCommand<RegisterAtomicObjectLoadedCallbackCommand>::PoolInstance(
        "RegisterAtomicObjectLoadedCallbackCommand_POOLS", 64, 0xFFFFFFFFu, 0.33f);
template <>
VuskStaticPool<ForceFullAtomicPrefetchCommand> RefusedAtomicCommand<ForceFullAtomicPrefetchCommand>::PoolInstance(
    "ForceFullAtomicPrefetchCommand_POOLS", 64, 0xFFFFFFFFu, 0.33f);
VuskStaticPool<ModifyObjectRefCountCommand> ModifyObjectRefCountCommand::PoolInstance(
    "ModifyObjectRefCountCommand_POOLS", 64, 0xFFFFFFFFu, 0.33f);

ObjectInfoHandle SND_LoadAtomicObjectImpl(uint32_t id, const void* image, uint32_t size) {
    return ObjManager()->LoadObject(id, image, size);
}

int32_t SND_ReloadAtomicObjectImpl(uint32_t id, const void* image, uint32_t size) {
    // The project object is left as it is. The 1 is not negative, so a RELOAD command for this id
    // still ends with result 0.
    if (id == SND_C_ProjectObjectId) return 1;
    return ObjManager()->ReloadObject(id, image, size);
}

int32_t SND_UnloadAtomicObjectImpl(uint32_t id) { return ObjManager()->UnloadObject(id); }

// With notify set, the command borrows the caller's pointer, so the image must stay valid until
// the command has run, which in the asynchronous mode can be after the public call has returned.
// Without it, the command works on its own copy.
LoadAtomicObjectCommand::LoadAtomicObjectCommand(int32_t notify, Operation operation, uint32_t id, const void* image,
                                                 uint32_t size)
    : m_lNotify(notify), m_eOperation(operation), m_ulId(id), m_ulSize(size) {
    if (image == nullptr) return;
    if (notify != 0) {
        m_pImage = const_cast<void*>(image);
        return;
    }
    // The caller may free its image as soon as the call returns.
    m_pImage = VuskExt::Memory::Alloc(size != 0 ? size : 1, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                      VuskExt::Memory::ALLOCATOR_DEFAULT);
    // Ownership is recorded only once a copy exists, so the destructor never frees a borrowed
    // image. For size 0 one byte is allocated and nothing copied, which keeps HasImage true for a
    // non-null image.
    if (m_pImage != nullptr) {
        std::memcpy(m_pImage, image, size);
        m_bOwnsImage = true;
    }
}

// Runs for cancelled commands too, since ExecuteCommand destroys them without executing; the copy
// is therefore freed on both paths.
LoadAtomicObjectCommand::~LoadAtomicObjectCommand() {
    if (m_bOwnsImage) {
        VuskExt::Memory::Free(m_pImage, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
}

// A load notification has no receiver in this engine: nothing is called.
int32_t LoadAtomicObjectCommand::Execute() {
    if (m_eOperation == RELOAD) return SND_ReloadAtomicObjectImpl(m_ulId, m_pImage, m_ulSize) < 0 ? 1 : 0;
    if (m_eOperation != LOAD) return 1;
    const ObjectInfoHandle handle = SND_LoadAtomicObjectImpl(m_ulId, m_pImage, m_ulSize);
    if (!handle) return 1;
    AsyncObjectHandleRepository* repository = TheObjectHandleRepository();
    // An entry exists only while the id is counted. It may have been created before the object was
    // loaded, so it is given the new handle here. An object that no entry refers to still loads,
    // with result 0.
    if (repository != nullptr && repository->DoesEntryExist(m_ulId)) {
        return repository->SetPrivateObjectHandle(m_ulId, handle);
    }
    return 0;
}

int32_t UnloadAtomicObjectCommand::Execute() { return SND_UnloadAtomicObjectImpl(m_ulId) < 0 ? 1 : 0; }

// The first ADD for an id creates its entry from whatever object is found under that id at that
// moment; later ones raise the count. Without a repository the change is dropped and still reports
// success.
int32_t ModifyObjectRefCountCommand::Execute() {
    AsyncObjectHandleRepository* repository = TheObjectHandleRepository();
    if (repository == nullptr) return 0;
    if (m_eOperation == ADD) {
        if (repository->DoesEntryExist(m_ulId)) {
            repository->AddRef(m_ulId);
        } else {
            (void)repository->CreateEntry(m_ulId, SND_GetAtomicObjectImpl(m_ulId));
        }
    } else {
        repository->DeleteEntry(m_ulId);
    }
    return 0;
}

}  // namespace Vusk::Private

using Vusk::Private::ModifyObjectRefCountCommand;

// --- the public handle -------------------------------------------------------------
SNDObjectHandle::SNDObjectHandle(const SNDObjectHandle& other) {
    const VuskApiAutoLock scope;
    m_ulAtomicId = other.m_ulAtomicId;
    IncRefCount();
}

SNDObjectHandle& SNDObjectHandle::operator=(const SNDObjectHandle& other) {
    const VuskApiAutoLock scope;
    // When both handles name the same id, each already holds its count, so nothing is pushed.
    // Otherwise the old id must be released before it is overwritten, because DecRefCount reads
    // the member: going from 5 to 9 pushes REMOVE 5, then ADD 9.
    if (this != &other && m_ulAtomicId != other.m_ulAtomicId) {
        DecRefCount();
        m_ulAtomicId = other.m_ulAtomicId;
        IncRefCount();
    }
    return *this;
}

SNDObjectHandle::~SNDObjectHandle() {
    const VuskApiAutoLock scope;
    DecRefCount();
}

void SNDObjectHandle::SetAtomicObjectIdOfPublicObjectHandle(uint32_t id) {
    // Setting the same id again must not add a second count, since the destructor gives back only
    // one.
    if (id == m_ulAtomicId) return;
    DecRefCount();
    m_ulAtomicId = id;
    IncRefCount();
}

void SNDObjectHandle::IncRefCount() const {
    if (m_ulAtomicId == SND_C_NullObjectId) return;
    (void)Vusk::Private::PushPublicCommand<ModifyObjectRefCountCommand>(ModifyObjectRefCountCommand::ADD, m_ulAtomicId);
}

void SNDObjectHandle::DecRefCount() const {
    if (m_ulAtomicId == SND_C_NullObjectId) return;
    (void)Vusk::Private::PushPublicCommand<ModifyObjectRefCountCommand>(ModifyObjectRefCountCommand::REMOVE,
                                                                        m_ulAtomicId);
}

// --- the public functions ------------------------------------------------------------
int32_t SND_LoadAtomicObject(SNDObjectHandle& handle, uint32_t id, const void* image, uint32_t size, bool notify) {
    const VuskApiAutoLock scope;
    // Pushed ahead of the load, so the ADD runs first and the load command finds an entry to put
    // its handle in.
    handle.SetAtomicObjectIdOfPublicObjectHandle(id);
    const int32_t pushed = Vusk::Private::PushPublicCommand<Vusk::Private::LoadAtomicObjectCommand>(
        notify ? 1 : 0, Vusk::Private::LoadAtomicObjectCommand::LOAD, id, image, size);
    // In the asynchronous mode success means only that the load was queued; its own result does
    // not come back here.
    return pushed == 1 ? SND_C_ResultFail : SND_C_ResultOk;
}

SNDObjectHandle SND_LoadAtomicObject(uint32_t id, const void* image, uint32_t size, bool notify) {
    SNDObjectHandle handle;
    (void)SND_LoadAtomicObject(handle, id, image, size, notify);
    // If the compiler does not elide this copy, its ADD is pushed before the local handle's
    // REMOVE, so the count does not drop out in between.
    return handle;
}

int32_t SND_UnloadAtomicObject(uint32_t id) {
    return Vusk::Private::PushPublicCommand<Vusk::Private::UnloadAtomicObjectCommand>(id) == 1 ? SND_C_ResultFail
                                                                                               : SND_C_ResultOk;
}

void SND_GetAtomicObject(SNDObjectHandle& handle, uint32_t id) {
    const VuskApiAutoLock scope;
    // Nothing is loaded here; the handle only names and counts the id, and a later load fills in
    // the entry.
    handle.SetAtomicObjectIdOfPublicObjectHandle(id);
}

SNDObjectHandle SND_GetAtomicObject(uint32_t id) {
    SNDObjectHandle handle;
    SND_GetAtomicObject(handle, id);
    return handle;
}

void SND_GetSoundEventHandleFromId(SNDObjectHandle& handle, uint32_t id) { SND_GetAtomicObject(handle, id); }

bool SND_IsLoadedAtomicObject(uint32_t id, bool withDependencies, bool checkStreams) {
    const VuskApiAutoLock scope;
    // The query below reads the object state directly, not through a command, so loads and unloads
    // already queued have to run first.
    if (Vusk::Private::VuskDualScheduler* scheduler = Vusk::Private::DualScheduler()) scheduler->Synchronize();
    return SND_IsLoadedAtomicObjectImpl(id, withDependencies, checkStreams);
}

_SND_tdeAtomicLoadingPolicy SND_fn_eGetAtomicLoadingPolicy() {
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    // Without a repository the explicit policy is reported.
    return static_cast<_SND_tdeAtomicLoadingPolicy>(repository != nullptr ? repository->m_lAtomicLoadingPolicy.load()
                                                                          : SND_ATOMIC_LOADING_EXPLICIT);
}

int32_t SND_fn_vSetAtomicLoadingPolicy(_SND_tdeAtomicLoadingPolicy /*policy*/) {
    const VuskApiAutoLock scope;
    if (Vusk::Private::VuskDualScheduler* scheduler = Vusk::Private::DualScheduler()) scheduler->Synchronize();
    return SND_C_ResultUnexpected;
}
