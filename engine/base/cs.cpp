// The critical sections' creation and destruction (main thread, at engine
// start and close). Entering and leaving are inline in cs.h.
#include "engine/base/cs.h"

#include <new>

#include "engine/base/mem.h"
#include "foundation/memory/memory.h"
#include "platform/os/os.h"

CriticalSections::LockWrapper* CriticalSections::s_astAllCriticalSections[CriticalSections::Count];

CriticalSections::LockWrapper::LockWrapper(LockType lockType) : m_pLock(nullptr), m_eType(lockType) {
    if (lockType != Blocking) return;
    auto* memory = Vorn::MemHelperAlloc<Vorn::BlockingLock>(
        Vorn::MEM_KIND_ALLOC_OBJECT, 1, Vorn::DefaultAllocator(), nullptr, "CriticalSections",
        nullptr, __LINE__, __FILE__);
    if (memory == nullptr) {
        // A section that should exclude and does not would corrupt the
        // tables it guards: there is no way on.
        OSFatal("CriticalSections: no memory for a section's lock");
        return;
    }
    m_pLock = new (memory) Vorn::BlockingLock();
}

CriticalSections::LockWrapper::~LockWrapper() {
    Vorn::MemHelperFastDelete(m_pLock, Vorn::DefaultAllocator(), __LINE__, __FILE__);
    m_pLock = nullptr;
}

void CriticalSections::Initialize() {
    for (int32_t i = 0; i < Count; ++i) {
        if (s_astAllCriticalSections[i] != nullptr) continue;
        const LockWrapper::LockType type = (i == ObjectTables || i == KeyToAddress || i == UserInterface || i == LoadingPass)
                                               ? LockWrapper::Blocking
                                               : LockWrapper::None;
        void* memory = _MEM_p_Alloc(sizeof(LockWrapper), "CriticalSections::Initialize");
        if (memory == nullptr) {
            OSFatal("CriticalSections: no memory for section %d", i);
            continue;
        }
        s_astAllCriticalSections[i] = new (memory) LockWrapper(type);
    }
}

void CriticalSections::Shutdown() {
    for (LockWrapper*& section : s_astAllCriticalSections) {
        if (section == nullptr) continue;
        section->~LockWrapper();
        _MEM_Free(section);
        section = nullptr;
    }
}
