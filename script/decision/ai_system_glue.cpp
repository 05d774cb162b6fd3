// The decision system as the world reaches it: the load callback of its
// file (read whole through the bigfile's temporary read), whether it is
// loaded, and the reference each world holding its users keeps. Runs on the
// thread that resolves key references (the callback) or the main thread.
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "script/decision/ai_system.h"
#include "script/decision/ai_system_local.h"

uintptr_t AI_ul_SystemLoadFromData(const char* data, uint32_t size) {
    if (data == nullptr || size == 0) {
        LOG_Msg(AI_Cul_SystemLogId, 3, "AI_ul_SystemLoadingCallback, file size is 0\n");
        return 0;
    }
    AI_System* system = AI_System::Get();
    (void)system->LoadBinary(data, size);
    return reinterpret_cast<uintptr_t>(system);
}

const char* AI_pc_ReadDecisionFile(uint32_t key, uint32_t* size) {
    *size = 0;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, size, 1, 0) : nullptr;
    if (data == nullptr) *size = 0;
    return data;
}

uintptr_t AI_ul_SystemLoadingCallback(uint32_t key) {
    uint32_t size = 0;
    const char* data = AI_pc_ReadDecisionFile(key, &size);
    return AI_ul_SystemLoadFromData(data, size);
}

bool AI_b_SystemLoaded() { return AI_System::msp_AI_System != nullptr && AI_System::msp_AI_System->m_bLoaded != 0; }

void AI_System_AddRef() { ++AI_System::Get()->m_ulRefCount; }

void AI_System_Release() {
    if (AI_System::msp_AI_System != nullptr) AI_System::msp_AI_System->DecRefCount();
}
