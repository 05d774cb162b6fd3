// The MEM1/MEM2 switch: the MEM2 allocator (built in MEM2 memory reserved
// before the library starts) and SwitcherHook, which sits on top of the hook
// chain, retries in MEM2 what MEM1 cannot serve and steers MEM2 blocks to
// the MEM2 allocator. Installed and removed on the main thread at library
// start and shutdown; its operations run under the global allocation lock.
#include <cstring>
#include <new>

#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "foundation/runtime_config.h"

namespace MEM2_Allocator {
void* instanceBuffer = nullptr;
Vorn::MemInterface* sm_pMEM2Instance = nullptr;
}  // namespace MEM2_Allocator

SwitcherHook* SwitcherHook::m_pInstance = nullptr;

namespace {

alignas(SwitcherHook) unsigned char g_switcherBuffer[sizeof(SwitcherHook)];
bool g_installed = false;

bool IsDefaultAllocator(const Vorn::MemInterface& allocator) {
    const Vorn::MemInterface* defaultAllocator = Vorn::MemDefaultAllocator::pRef;
    return defaultAllocator != nullptr && allocator.IsSameAllocator(*defaultAllocator);
}

// The allocator a request about p must reach: MEM2 blocks named with the
// default allocator belong to the MEM2 allocator.
Vorn::MemInterface& Steer(void* p, Vorn::MemInterface& allocator) {
    Vorn::MemInterface* mem2 = MEM2_Allocator::sm_pMEM2Instance;
    if (mem2 != nullptr && p != nullptr && OSIsMEM2Address(p) && IsDefaultAllocator(allocator)) {
        return *mem2;
    }
    return allocator;
}

// The end of a reallocation retried in MEM2: p's bytes (up to size) copied
// into fresh, and p freed through the switcher. Returns fresh, also null.
void* MoveIntoFresh(SwitcherHook& hook, Vorn::MemoryHook* lower, void* fresh, void* p,
                    uint32_t size, Vorn::MemInterface& allocator, uint32_t line,
                    const char* file) {
    if (fresh == nullptr || p == nullptr) return fresh;
    uint32_t overhead = 0;
    const uint32_t used = lower->GetAllocatedSize(p, allocator, &overhead);
    const uint32_t usable = used > overhead ? used - overhead : 0;
    std::memcpy(fresh, p, usable < size ? usable : size);
    hook.Free(Vorn::MEM_KIND_FREE_RAW, p, allocator, line, file);
    return fresh;
}

}  // namespace

Vorn::MemInterface* GetMEM2Allocator() { return MEM2_Allocator::sm_pMEM2Instance; }

void AllocMEM2AllocatorInMEM2() {
    MEM2_Allocator::instanceBuffer = OSAllocFromMEM2ArenaLo(sizeof(Vorn::MemAllocDl283), 32);
}

void RegisterMemoryHook() {
    if (Vorn::RunTimeConfig::LockCallBack lock = Vorn::RunTimeConfig::GetLockCallBack()) lock();
    Vorn::RunTimeConfig::Get().userMemoryHook = &TeskMemoryHooker;
}

void TeskMemoryHooker(bool install) {
    if (install) {
        MEM2_Allocator::sm_pMEM2Instance = nullptr;
        if (MEM2_Allocator::instanceBuffer != nullptr) {
            MEM2_Allocator::sm_pMEM2Instance = new (MEM2_Allocator::instanceBuffer)
                Vorn::MemAllocDl283(Vorn::MemSecondaryPageAlloc::Instance());
        }
        SwitcherHook::CreateInstance();
        Vorn::MemHook::Instance().PushHook(*SwitcherHook::Instance());
        g_installed = true;
        return;
    }
    if (!g_installed) return;
    Vorn::MemHook::Instance().RemoveHook(*SwitcherHook::Instance());
    SwitcherHook::DestroyInstance();
    g_installed = false;
}

bool MEM_IsSwitcherInstalled() { return g_installed; }

void SwitcherHook::CreateInstance() { m_pInstance = new (g_switcherBuffer) SwitcherHook(); }

void SwitcherHook::DestroyInstance() {
    if (m_pInstance == nullptr) return;
    m_pInstance->~SwitcherHook();
    m_pInstance = nullptr;
}

void* SwitcherHook::Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator,
                          const void* context, const char* tag, const char* text, uint32_t line,
                          const char* file) {
    Vorn::MemoryHook* lower = GetLowerHook();
    if (void* p = lower->Alloc(kind, size, allocator, context, tag, text, line, file)) return p;
    Vorn::MemInterface* mem2 = MEM2_Allocator::sm_pMEM2Instance;
    if (mem2 == nullptr) return nullptr;
    return lower->Alloc(kind, size, *mem2, context, tag, text, line, file);
}

void* SwitcherHook::AllocAligned(int32_t kind, uint32_t size, uint32_t alignment,
                                 Vorn::MemInterface& allocator, const void* context,
                                 const char* tag, const char* text, uint32_t line,
                                 const char* file) {
    Vorn::MemoryHook* lower = GetLowerHook();
    if (void* p = lower->AllocAligned(kind, size, alignment, allocator, context, tag, text, line,
                                      file)) {
        return p;
    }
    Vorn::MemInterface* mem2 = MEM2_Allocator::sm_pMEM2Instance;
    if (mem2 == nullptr) return nullptr;
    return lower->AllocAligned(kind, size, alignment, *mem2, context, tag, text, line, file);
}

void SwitcherHook::Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line,
                        const char* file) {
    GetLowerHook()->Free(kind, p, Steer(p, allocator), line, file);
}

// A reallocation that MEM1 cannot serve moves the block to MEM2. Size 0 and
// a null block are plain free and plain allocation: a null result there is
// not a failure to recover from by copying.
void* SwitcherHook::Realloc(void* p, uint32_t size, Vorn::MemInterface& allocator, uint32_t line,
                            const char* file) {
    Vorn::MemoryHook* lower = GetLowerHook();
    if (p != nullptr && OSIsMEM2Address(p)) {
        return lower->Realloc(p, size, Steer(p, allocator), line, file);
    }
    if (void* q = lower->Realloc(p, size, allocator, line, file)) return q;
    Vorn::MemInterface* mem2 = MEM2_Allocator::sm_pMEM2Instance;
    if (size == 0 || mem2 == nullptr) return nullptr;
    void* fresh = lower->Alloc(Vorn::MEM_KIND_ALLOC_RAW, size, *mem2, nullptr, "ReallocMem2",
                               nullptr, line, file);
    return MoveIntoFresh(*this, lower, fresh, p, size, allocator, line, file);
}

void* SwitcherHook::ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                                   Vorn::MemInterface& allocator, uint32_t line,
                                   const char* file) {
    Vorn::MemoryHook* lower = GetLowerHook();
    if (p != nullptr && OSIsMEM2Address(p)) {
        return lower->ReallocAligned(p, size, alignment, Steer(p, allocator), line, file);
    }
    if (void* q = lower->ReallocAligned(p, size, alignment, allocator, line, file)) return q;
    Vorn::MemInterface* mem2 = MEM2_Allocator::sm_pMEM2Instance;
    if (size == 0 || mem2 == nullptr) return nullptr;
    void* fresh = lower->AllocAligned(Vorn::MEM_KIND_ALLOC_RAW, size, alignment, *mem2, nullptr,
                                      "ReallocMEM2", nullptr, line, file);
    return MoveIntoFresh(*this, lower, fresh, p, size, allocator, line, file);
}
