// The public atomic-object interface: load, unload and ask about atomic
// objects by id, and the public object handle, whose counts reach the object
// handle repository as commands. Every call holds the public-interface lock
// while the scheduler asks for it; commands run on the command side (here,
// at once on the calling thread) in the order pushed.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/commands/snd_command.h"
#include "sound/commands/snd_static_pool.h"

// One atomic id, 0xFFFFFFFF for none; it holds one count in the object handle
// repository while it names an id.
class SNDObjectHandle {
public:
    SNDObjectHandle() = default;
    SNDObjectHandle(const SNDObjectHandle& other);
    SNDObjectHandle& operator=(const SNDObjectHandle& other);
    ~SNDObjectHandle();

    // Callers hold the public-interface lock.
    void SetAtomicObjectIdOfPublicObjectHandle(uint32_t id);
    void IncRefCount() const;
    void DecRefCount() const;
    uint32_t GetId() const { return m_ulAtomicId; }

private:
    uint32_t m_ulAtomicId = SND_C_NullObjectId;
};

inline uint32_t GetAtomicIdFromPublicObjectHandle(const SNDObjectHandle& handle) { return handle.GetId(); }

enum _SND_tdeAtomicLoadingPolicy : int32_t {
    SND_ATOMIC_LOADING_LAZY = 0,
    SND_ATOMIC_LOADING_EXPLICIT = 1,
};

namespace Vusk::Private {

class LoadAtomicObjectCommand final : public VuskCommand {
public:
    enum Operation : int32_t { LOAD = 0, RELOAD = 1 };
    // Without notify an image is copied, and the copy goes with the command.
    LoadAtomicObjectCommand(int32_t notify, Operation operation, uint32_t id, const void* image, uint32_t size);
    ~LoadAtomicObjectCommand() override;
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    // 0 done; 1 when the object did not load.
    int32_t Execute() override;
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    static Vusk::VuskStaticPool<LoadAtomicObjectCommand> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
    static uint32_t ClassId() { return Suid<LoadAtomicObjectCommand, GlobalScope>::Value(); }
    bool HasImage() const { return m_pImage != nullptr; }

private:
    int32_t m_lNotify;
    Operation m_eOperation;
    uint32_t m_ulId;
    void* m_pImage = nullptr;
    uint32_t m_ulSize;
    bool m_bOwnsImage = false;
};

class UnloadAtomicObjectCommand final : public VuskCommand {
public:
    explicit UnloadAtomicObjectCommand(uint32_t id) : m_ulId(id) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override;
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    static Vusk::VuskStaticPool<UnloadAtomicObjectCommand> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
    static uint32_t ClassId() { return Suid<UnloadAtomicObjectCommand, GlobalScope>::Value(); }

private:
    uint32_t m_ulId;
};

class ModifyObjectRefCountCommand final : public VuskCommand {
public:
    enum Operation : int32_t { ADD = 0, REMOVE = 1 };
    ModifyObjectRefCountCommand(Operation operation, uint32_t id) : m_eOperation(operation), m_ulId(id) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override;
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    static Vusk::VuskStaticPool<ModifyObjectRefCountCommand> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
    static uint32_t ClassId() { return Suid<ModifyObjectRefCountCommand, GlobalScope>::Value(); }

private:
    Operation m_eOperation;
    uint32_t m_ulId;
};

// The three atomic orders this engine does not carry out: objects load
// whole, so there is nothing to prefetch, and no caller asks to hear when
// one has loaded. Each names its atomic id and refuses (1).
template <class Derived>
class RefusedAtomicCommand : public VuskCommand {
public:
    explicit RefusedAtomicCommand(uint32_t id) : m_ulId(id) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override { return 1; }
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    static Vusk::VuskStaticPool<Derived> PoolInstance;
    static void* Allocate() { return PoolInstance.Allocate(); }
    static void Free(VuskCommand* command) { PoolInstance.FreeStorage(command); }
    static uint32_t ClassId() { return Suid<Derived, GlobalScope>::Value(); }
    uint32_t GetId() const { return m_ulId; }

private:
    uint32_t m_ulId;
};
class PrefetchAtomicObjectCommand final : public RefusedAtomicCommand<PrefetchAtomicObjectCommand> {
public:
    using RefusedAtomicCommand::RefusedAtomicCommand;
};
class ForceFullAtomicPrefetchCommand final : public RefusedAtomicCommand<ForceFullAtomicPrefetchCommand> {
public:
    using RefusedAtomicCommand::RefusedAtomicCommand;
};
class RegisterAtomicObjectLoadedCallbackCommand final
    : public RefusedAtomicCommand<RegisterAtomicObjectLoadedCallbackCommand> {
public:
    using RefusedAtomicCommand::RefusedAtomicCommand;
};

template <>
Vusk::VuskStaticPool<PrefetchAtomicObjectCommand> RefusedAtomicCommand<PrefetchAtomicObjectCommand>::PoolInstance;
template <>
Vusk::VuskStaticPool<ForceFullAtomicPrefetchCommand> RefusedAtomicCommand<ForceFullAtomicPrefetchCommand>::PoolInstance;
template <>
Vusk::VuskStaticPool<RegisterAtomicObjectLoadedCallbackCommand>
    RefusedAtomicCommand<RegisterAtomicObjectLoadedCallbackCommand>::PoolInstance;

ObjectInfoHandle SND_LoadAtomicObjectImpl(uint32_t id, const void* image, uint32_t size);
int32_t SND_ReloadAtomicObjectImpl(uint32_t id, const void* image, uint32_t size);
int32_t SND_UnloadAtomicObjectImpl(uint32_t id);

}  // namespace Vusk::Private

// 0 pushed, 0x80004005 refused (also a load whose object was refused); the
// handle names the id either way.
int32_t SND_LoadAtomicObject(SNDObjectHandle& handle, uint32_t id, const void* image, uint32_t size, bool notify);
SNDObjectHandle SND_LoadAtomicObject(uint32_t id, const void* image, uint32_t size, bool notify);
int32_t SND_UnloadAtomicObject(uint32_t id);
void SND_GetAtomicObject(SNDObjectHandle& handle, uint32_t id);
SNDObjectHandle SND_GetAtomicObject(uint32_t id);
void SND_GetSoundEventHandleFromId(SNDObjectHandle& handle, uint32_t id);
bool SND_IsLoadedAtomicObject(uint32_t id, bool withDependencies, bool checkStreams);
_SND_tdeAtomicLoadingPolicy SND_fn_eGetAtomicLoadingPolicy();
// Refused: 0x8000FFFF; the policy stays.
int32_t SND_fn_vSetAtomicLoadingPolicy(_SND_tdeAtomicLoadingPolicy policy);
