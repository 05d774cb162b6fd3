// The bigfile road's start and stop for tests and tools, in the order the
// program's start will use: memory with the engine's hook, the library,
// critical sections, the manager, the module's buffers and request buffer.
#include "engine/testing/bigfile_session.h"

#include <cstdlib>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"

namespace {

void EngineMemoryHook() {
    RegisterMemoryHook();
    AllocMEM2AllocatorInMEM2();
}

}  // namespace

bool BigfileSession::Start(const char* discRoot, uint32_t requestBufferBytes) {
    if (m_started || !m_library.Start(discRoot, &EngineMemoryHook)) return false;
    CriticalSections::Initialize();
    LOA_SetIsSwapperActive(1);
    BFManager::CreateInstance();
    BIG_InitBuffers();
    BIG_gp_GlobalBuffer = static_cast<char*>(_MEM_p_Alloc(requestBufferBytes, "BigfileSession"));
    BIG_gi_GlobalBufferSize = BIG_gp_GlobalBuffer != nullptr ? static_cast<int32_t>(requestBufferBytes) : 0;
    BIG_InitModule();
    // The key-reference loader sits above the bigfile and starts after it.
    LOA_InitModule();
    BIG_SetBranchPlatform(BIG_C_DefaultBranchPlatform);
    m_started = true;
    return BFManager::GetInstance() != nullptr && BIG_BinBuffer != nullptr &&
           BIG_gp_GlobalBuffer != nullptr;
}

void BigfileSession::Stop() {
    if (!m_started) return;
    m_started = false;
    LOA_CloseModule();
    BIG_CloseModule();
    BFManager::DestroyInstance();
    _MEM_Free(BIG_gp_GlobalBuffer);
    BIG_gp_GlobalBuffer = nullptr;
    BIG_gi_GlobalBufferSize = 0;
    BIG_FreeBuffers();
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    LOA_g_HandleManager.Reset();
    CriticalSections::Shutdown();
    m_library.Stop();
}

bool BigfileSession::StartProcessWide() {
    static BigfileSession session;
    static bool started = false;
    if (started) return false;
    started = session.Start(nullptr, 1u << 20);
    if (!started) std::abort();
    (void)LOG_SetSink(nullptr);
    return true;
}
