// The bigfile road brought up on the host, for the tools, the tests, the
// fuzzers and the benchmark until the program's own start-up exists: the
// foundation library over a host folder as the disc, the engine's critical
// sections, the bigfile manager and module with a request buffer. Header
// only, so that the writer library does not depend on the engine; its users
// link engine_base_bigfile, engine_base and foundation. Main thread; one
// session at a time.
#pragma once

#include <cstdint>

#include "engine/base/bigfile/big.h"
#include "engine/base/bigfile/loa.h"
#include "engine/base/bigfile/loa_read.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "foundation/memory/memory.h"
#include "foundation/runtime_config.h"
#include "foundation/vorn_engine.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

class BigfileSession {
public:
    BigfileSession() = default;
    BigfileSession(const BigfileSession&) = delete;
    BigfileSession& operator=(const BigfileSession&) = delete;
    ~BigfileSession() { Stop(); }

    // discRoot null: no disc (devices of the caller's own serve the files).
    // False when the disc folder cannot be mounted or memory is already
    // running.
    bool Start(const char* discRoot, uint32_t requestBufferBytes = 8u << 20) {
        if (m_started || Vorn::MemIsRunning()) return false;
        OSInit();
        if (discRoot != nullptr && !DVDHostSetRoot(discRoot)) return false;
        m_savedConfig = Vorn::RunTimeConfig::Get();
        OSResetArenas();
        RegisterMemoryHook();
        AllocMEM2AllocatorInMEM2();
        Vorn::StartEngine();
        CriticalSections::Initialize();
        LOA_SetIsSwapperActive(1);
        BFManager::CreateInstance();
        BIG_InitBuffers();
        BIG_gp_GlobalBuffer = static_cast<char*>(_MEM_p_Alloc(requestBufferBytes, "BigfileSession"));
        BIG_gi_GlobalBufferSize = BIG_gp_GlobalBuffer != nullptr ? static_cast<int32_t>(requestBufferBytes) : 0;
        BIG_InitModule();
        BIG_SetBranchPlatform(BIG_C_DefaultBranchPlatform);
        m_started = true;
        return BFManager::GetInstance() != nullptr && BIG_BinBuffer != nullptr &&
               BIG_gp_GlobalBuffer != nullptr;
    }

    void Stop() {
        if (!m_started) return;
        m_started = false;
        BIG_CloseModule();
        BFManager::DestroyInstance();
        _MEM_Free(BIG_gp_GlobalBuffer);
        BIG_gp_GlobalBuffer = nullptr;
        BIG_gi_GlobalBufferSize = 0;
        BIG_FreeBuffers();
        BIG_gi_ReadMode = 0;
        LOA_g_HandleManager.Reset();
        CriticalSections::Shutdown();
        Vorn::ShutDownEngine();
        Vorn::RunTimeConfig::Get() = m_savedConfig;
        DVDHostShutdown();
        DVDHostSetRoot(nullptr);
    }

    BFManager& Manager() { return *BFManager::GetInstance(); }

private:
    bool m_started = false;
    Vorn::RunTimeConfig m_savedConfig;
};
