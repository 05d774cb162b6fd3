// File reading, zeroed records and key lists for the load callbacks of a
// world's parts. Loading thread, inside LOA_Resolve.
#include "engine/world/part_load.h"

#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"

const char* WOR_pc_ReadPartFile(uint32_t key, uint32_t* length) {
    *length = 0;
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    return archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
}

void* WOR_p_AllocZeroPart(uint64_t size, const char* tag) {
    if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
    void* p = _MEM_p_Alloc(static_cast<uint32_t>(size), tag);
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

void WOR_DropPartAddress(const void* p) {
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
}

uint32_t WOR_ul_FileRefsToDistinctKeys(const uint32_t* keys, uint32_t count, void** slots, LOA_tdpfnul_Callback load,
                                       LOA_tdpfnv_PostCallback postLoad) {
    uint32_t filed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (keys[i] == 0) continue;
        // A key listed twice would be held, and let go, twice by one list.
        bool earlier = false;
        for (uint32_t k = 0; k < i && !earlier; ++k) earlier = keys[k] == keys[i];
        if (earlier) continue;
        _LOA_MakeFileRef(keys[i], &slots[filed], load, LOA_C_ReportMissing, postLoad);
        ++filed;
    }
    return filed;
}

bool WOR_b_LastPartUser(int32_t* users) {
    if (*users > 1) {
        --*users;
        return false;
    }
    *users = 0;
    return true;
}
