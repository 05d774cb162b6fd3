// The engine's allocation entry points and its MEM1/MEM2 switch. Every engine
// allocation enters the foundation's hook chain here under the global
// allocation lock; SwitcherHook (on top of the chain) retries in MEM2 what
// MEM1 cannot serve and steers MEM2 blocks back to the MEM2 allocator. Any
// thread may call the entry points; the set-up calls run on the main thread.
#pragma once

#include <cstdint>

#include "foundation/memory/memory.h"

void* _MEM_p_Alloc(uint32_t size, const char* tag);
void* _MEM_p_AllocAlign(uint32_t size, uint16_t alignment, const char* tag);
// MEM2 directly; a failure is reported on the debug output.
void* _MEM_p_Alloc2(uint32_t size, const char* tag);
void* _MEM_p_AllocAlign2(uint32_t size, uint16_t alignment, const char* tag);
void* _MEM_p_Realloc(void* p, uint32_t size);
// Null does nothing; a pointer that no allocator owns goes to the fatal hook.
void _MEM_Free(void* p);

// The MEM2 allocator; null before the library's start built it.
Vorn::MemInterface* GetMEM2Allocator();
// Takes the MEM2 allocator's object memory from the low end of the MEM2
// arena; call before the library's start claims the rest of MEM2.
void AllocMEM2AllocatorInMEM2();
// Makes TeskMemoryHooker the configuration's user memory-hook callback.
void RegisterMemoryHook();
// true: builds the MEM2 allocator and puts SwitcherHook on the chain;
// false: takes the hook off again (the MEM2 allocator stays).
void TeskMemoryHooker(bool install);
bool MEM_IsSwitcherInstalled();

// Timing-measurement hooks; they do nothing.
void TMLInit();
void TMLStart();
void TMLStop();
void TMLReport();

namespace MEM2_Allocator {
extern void* instanceBuffer;
extern Vorn::MemInterface* sm_pMEM2Instance;
}  // namespace MEM2_Allocator

class SwitcherHook final : public Vorn::MemoryHook {
public:
    static SwitcherHook* m_pInstance;
    static void CreateInstance();
    static SwitcherHook* Instance() { return m_pInstance; }
    static void DestroyInstance();

    void* Alloc(int32_t kind, uint32_t size, Vorn::MemInterface& allocator, const void* context,
                const char* tag, const char* text, uint32_t line, const char* file) override;
    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment,
                       Vorn::MemInterface& allocator, const void* context, const char* tag,
                       const char* text, uint32_t line, const char* file) override;
    void* Realloc(void* p, uint32_t size, Vorn::MemInterface& allocator, uint32_t line,
                  const char* file) override;
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment,
                         Vorn::MemInterface& allocator, uint32_t line, const char* file) override;
    void Free(int32_t kind, void* p, Vorn::MemInterface& allocator, uint32_t line,
              const char* file) override;
};
