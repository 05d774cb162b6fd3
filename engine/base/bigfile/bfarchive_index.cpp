// The three index files an archive carries under reserved keys: the bin-file
// size group, the world-list info and the version tag. Each is read in
// direct mode with branches followed; a missing file leaves its index empty
// and a malformed one is dropped whole. The loading thread only.
#include <cstring>

#include "engine/base/bigfile/big_local.h"
#include "engine/base/mem.h"

int BFArchive::LoadBinFileSizeGroup() {
    BAS_bfree(&m_stSizeGroup);
    m_stSizeGroup = BAS_tdst_barray_{};
    if (!IsFilePresent(BinFileSizeKey)) return 0;
    uint32_t length = 0;
    char* data = ReadFileTmpMustFree(BinFileSizeKey, &length, 1, 0);
    if (data == nullptr) return 0;
    const int32_t count = static_cast<int32_t>(length / 8);
    BAS_binit(&m_stSizeGroup, count > 0 ? count : 1);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t key = BIG_ul_Le32(data + 8 * i);
        const uint32_t size = BIG_ul_Le32(data + 8 * i + 4);
        BAS_binsert(key, size, &m_stSizeGroup);
    }
    _MEM_Free(data);
    return 1;
}

uint32_t BFArchive::GetBinFileSize(uint32_t key) {
    const uintptr_t size = BAS_bsearch(key, &m_stSizeGroup);
    return size == BAS_Cul_NotFound ? BIG_C_InvalidKey : static_cast<uint32_t>(size);
}

// World-list info: u32 record count, then per record the list's key, its
// member count m, m member keys and a 32-byte name.
int BFArchive::LoadWOLInfo(int) {
    FreeWOLInfo();
    m_oWOLKeys.Clear();
    BAS_binit(&m_stWOLInfo, BIG_C_WOLInitialRoom);
    if (!IsFilePresent(BinFileWOLInfoKey)) return 0;
    uint32_t length = 0;
    char* data = ReadFileTmpMustFree(BinFileWOLInfoKey, &length, 1, 0);
    if (data == nullptr) return 0;

    bool ok = length >= 4;
    const uint32_t records = ok ? BIG_ul_Le32(data) : 0;
    uint64_t at = 4;
    for (uint32_t r = 0; ok && r < records; ++r) {
        if (at + 8 > length) {
            ok = false;
            break;
        }
        const uint32_t key = BIG_ul_Le32(data + at);
        const uint32_t members = BIG_ul_Le32(data + at + 4);
        at += 8;
        if (members > (length - at) / 4 || at + uint64_t{members} * 4 + BIG_C_WOLNameSize > length) {
            ok = false;
            break;
        }
        auto* info = static_cast<BIG_tdst_WOLInfo_*>(
            _MEM_p_Alloc(sizeof(BIG_tdst_WOLInfo_), "BFArchive::WOLInfo"));
        auto* keys = members > 0 ? static_cast<uint32_t*>(_MEM_p_Alloc(members * 4, "BFArchive::WOLKeys"))
                                 : nullptr;
        if (info == nullptr || (members > 0 && keys == nullptr) || !m_oWOLKeys.PushBack(key)) {
            _MEM_Free(info);
            _MEM_Free(keys);
            ok = false;
            break;
        }
        for (uint32_t m = 0; m < members; ++m) keys[m] = BIG_ul_Le32(data + at + 4 * m);
        at += uint64_t{members} * 4;
        info->i_Count = static_cast<int32_t>(members);
        info->pul_Keys = keys;
        std::memcpy(info->sz_Name, data + at, BIG_C_WOLNameSize);
        info->sz_Name[BIG_C_WOLNameSize - 1] = '\0';
        at += BIG_C_WOLNameSize;
        // A list key given twice keeps its last record.
        BIG_tdst_WOLInfo_* previous = GetWOLInfo(key);
        BAS_binsert(key, reinterpret_cast<uintptr_t>(info), &m_stWOLInfo);
        if (previous != nullptr) {
            _MEM_Free(previous->pul_Keys);
            _MEM_Free(previous);
        }
    }
    _MEM_Free(data);
    if (!ok) {
        FreeWOLInfo();
        m_oWOLKeys.Clear();
        BAS_binit(&m_stWOLInfo, BIG_C_WOLInitialRoom);
        return Fail(e_BadIndex);
    }
    return 1;
}

void BFArchive::FreeWOLInfo() {
    for (int32_t i = 0; i < m_stWOLInfo.num; ++i) {
        auto* info = reinterpret_cast<BIG_tdst_WOLInfo_*>(m_stWOLInfo.base[i].ul_Val);
        if (info == nullptr) continue;
        _MEM_Free(info->pul_Keys);
        _MEM_Free(info);
    }
    BAS_bfree(&m_stWOLInfo);
    m_stWOLInfo = BAS_tdst_barray_{};
}

BIG_tdst_WOLInfo_* BFArchive::GetWOLInfo(uint32_t worldListKey) {
    const uintptr_t found = BAS_bsearch(worldListKey, &m_stWOLInfo);
    return found == BAS_Cul_NotFound ? nullptr : reinterpret_cast<BIG_tdst_WOLInfo_*>(found);
}

// Version tag: a text at byte 32 of a file of at least 256 bytes, cut to 127
// characters.
int BFArchive::LoadVersionTag() {
    BIG_gsz_VersionTag[0] = '\0';
    if (!IsFilePresent(BinFileVersionTagKey)) return 0;
    uint32_t length = 0;
    char* data = ReadFileTmpMustFree(BinFileVersionTagKey, &length, 1, 0);
    if (data == nullptr) return 0;
    int ok = 0;
    if (length >= BIG_C_VersionTagMin) {
        const char* text = data + BIG_C_VersionTagOffset;
        size_t n = 0;
        while (n < sizeof BIG_gsz_VersionTag - 1 && text[n] != '\0') ++n;
        std::memcpy(BIG_gsz_VersionTag, text, n);
        BIG_gsz_VersionTag[n] = '\0';
        ok = 1;
    }
    _MEM_Free(data);
    return ok;
}
