// Direct reads of an archive's files: a seek to the key's length word and
// a read of the content, with platform branch tables followed and the
// data-file header skipped on request. A length word whose content would
// run past the end of the archive fails the read. The loading thread only.
#include <cstdint>
#include <cstring>

#include "engine/base/bfheader.h"
#include "engine/base/bigfile/big_local.h"
#include "engine/base/mem.h"

bool BFArchive::ReadLengthWord(uint32_t key, uint32_t* word) {
    const uint64_t position = SearchKeyToPos(key);
    if (position == BIG_C_InvalidPos) return Fail(e_KeyAbsent);
    // A file starts with its 4-byte length word.
    if (position + 4 > m_ul64FileSize) return Fail(e_EntryOutside);
    uint8_t bytes[4];
    if (!IOSeek(static_cast<int64_t>(position), 0) || !IORead(bytes, 4)) return Fail(e_ReadFailed);
    *word = BIG_ul_Le32(bytes);
    if (position + 4 + (*word & BIG_C_LengthMask) > m_ul64FileSize) return Fail(e_LengthOutside);
    return true;
}

uint32_t BFArchive::GetFileLength(uint32_t key, int) {
    if (BIG_b_BinaryReadMode()) {
        char* bytes = nullptr;
        if (!Read_SpeedMode(&bytes, 4)) return 0;
        return BIG_ul_Le32(bytes) & BIG_C_LengthMask;
    }
    uint32_t word = 0;
    return ReadLengthWord(key, &word) ? word & BIG_C_LengthMask : 0;
}

uint64_t BFArchive::ReadNoSeek(uint32_t key, void* destination, uint32_t n) {
    if (n == 0) return 0;
    uint64_t position = 0;
    if (!BIG_b_BinaryReadMode()) {
        position = SearchKeyToPos(key);
        if (position == BIG_C_InvalidPos) {
            Fail(e_KeyAbsent);
            return 0;
        }
        if (position + 4 > m_ul64FileSize) {
            Fail(e_EntryOutside);
            return 0;
        }
        if (!IOSeek(static_cast<int64_t>(position), 0)) {
            Fail(e_ReadFailed);
            return 0;
        }
    }
    if (!IORead(destination, n)) Fail(e_ReadFailed);
    return position;
}

int BFArchive::ReadAtPos(uint64_t position, void* destination, uint32_t count) {
    if (count == 0) return 1;
    if (!IOSeek(static_cast<int64_t>(position), 0) || !IORead(destination, count)) {
        return Fail(e_ReadFailed);
    }
    return 1;
}

uint32_t BFArchive::ResolveBranch(const void* table, uint32_t lengthBytes) {
    if (table == nullptr) return BIG_C_InvalidKey;
    const uint32_t entries = lengthBytes / BIG_C_BranchEntrySize;
    if (entries == 0) return BIG_C_InvalidKey;
    const auto* bytes = static_cast<const uint8_t*>(table);
    const uint32_t platform = BIG_ul_GetBranchPlatform();
    uint32_t key = 0;
    if (platform < entries) key = BIG_ul_Le32(bytes + platform * BIG_C_BranchEntrySize);
    if (key == 0) key = BIG_ul_Le32(bytes);
    return key == 0 ? BIG_C_InvalidKey : key;
}

char* BFArchive::ReadFileTmp(uint32_t key, uint32_t* length, int followBranches, int skipHeader) {
    if (BIG_b_BinaryReadMode()) {
        BFManager* manager = BFManager::GetInstance();
        uint32_t size = 0;
        char* data = manager != nullptr ? manager->IOFetchFile(&size, this) : nullptr;
        *length = data != nullptr ? size : 0;
        return data;
    }
    return ReadDirect(key, length, followBranches, skipHeader, 0);
}

// Where in the request buffer a large file starts: the first place whose
// address agrees with the content's archive offset modulo the disc's
// alignment, so that the disc device reads all but the file's first and last
// few bytes straight into it instead of through its clusters. 0 for small
// files and when the buffer has no room to spare.
uint32_t BFArchive::DirectReadShift(const char* buffer, uint64_t contentOffset, uint32_t n) {
    if (n < BIG_C_DirectReadMin) return 0;
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer) % BIG_C_DiscAlign);
    const auto offset = static_cast<uint32_t>(contentOffset % BIG_C_DiscAlign);
    const uint32_t shift = (offset + BIG_C_DiscAlign - address) % BIG_C_DiscAlign;
    const uint64_t needed = uint64_t{n} + 1 + shift;
    return needed <= static_cast<uint64_t>(BIG_gi_GlobalBufferSize) ? shift : 0;
}

char* BFArchive::ReadDirect(uint32_t key, uint32_t* length, int followBranches, int skipHeader,
                            int32_t depth) {
    *length = 0;
    uint32_t word = 0;
    if (!ReadLengthWord(key, &word)) return nullptr;
    const uint32_t n = word & BIG_C_LengthMask;
    char* buffer = BIG_p_RequestBuffer(static_cast<int32_t>(n + 1));
    if (buffer == nullptr) {
        Fail(e_TooLarge);
        return nullptr;
    }
    buffer += DirectReadShift(buffer, SearchKeyToPos(key) + 4, n);
    if (!IORead(buffer, n)) {
        Fail(e_ReadFailed);
        return nullptr;
    }
    buffer[n] = '\0';
    char* result = buffer;
    uint32_t size = n;
    if ((word & BIG_C_BranchFlag) != 0 && followBranches) {
        const uint32_t target = ResolveBranch(buffer, n);
        if (target == BIG_C_InvalidKey) return buffer;
        if (depth >= Cl_MaxBranchDepth) {
            Fail(e_BranchLoop);
            return nullptr;
        }
        result = ReadDirect(target, &size, 1, 0, depth + 1);
        if (result == nullptr) return nullptr;
    }
    if (skipHeader && size != 0) {
        const uint32_t header = HEAderBFFile::GetHeaderSize(result, size);
        if (header == 0) {
            Fail(e_NoHeaderEnd);
            return nullptr;
        }
        result += header;
        size -= header;
    }
    *length = size;
    return result;
}

char* BFArchive::ReadFileTmpMustFree(uint32_t key, uint32_t* length, int followBranches,
                                     int skipHeader) {
    uint32_t size = 0;
    char* data = ReadDirectOwned(key, &size, followBranches, 0);
    *length = 0;
    if (data == nullptr) return nullptr;
    if (skipHeader && size != 0) {
        const uint32_t header = HEAderBFFile::GetHeaderSize(data, size);
        if (header == 0) {
            _MEM_Free(data);
            Fail(e_NoHeaderEnd);
            return nullptr;
        }
        std::memmove(data, data + header, size - header);
        size -= header;
        data[size] = '\0';
    }
    *length = size;
    return data;
}

// Null (length 0) also when a branch table names no file for this platform.
char* BFArchive::ReadDirectOwned(uint32_t key, uint32_t* length, int followBranches,
                                 int32_t depth) {
    *length = 0;
    uint32_t word = 0;
    if (!ReadLengthWord(key, &word)) return nullptr;
    const uint32_t n = word & BIG_C_LengthMask;
    // The disc device reads a large file straight into memory only where the
    // address agrees with the file offset modulo the disc's alignment, and the
    // block must start at the file's first byte for _MEM_Free. Content on that
    // alignment (as the archive writer places every large file) is read in
    // place into a block on the same alignment. Otherwise it is read at the
    // first place in a larger block that agrees and moved down to the block's
    // start: one pass over memory in place of a cluster's read and copy-out
    // per cluster.
    uint32_t shift = 0;
    char* data = nullptr;
    const uint64_t contentOffset = SearchKeyToPos(key) + 4;
    if (n >= BIG_C_DirectReadMin && contentOffset % BIG_C_DiscAlign == 0) {
        data = static_cast<char*>(
            _MEM_p_AllocAlign(n + 1, BIG_C_DiscAlign, "BFArchive::ReadFileTmpMustFree"));
    } else if (n >= BIG_C_DirectReadMin && uint64_t{n} + 1 + BIG_C_DiscAlign <= UINT32_MAX) {
        data = static_cast<char*>(_MEM_p_AllocAlign(n + 1 + BIG_C_DiscAlign, BIG_C_DiscAlign,
                                                    "BFArchive::ReadFileTmpMustFree"));
        shift = static_cast<uint32_t>(contentOffset % BIG_C_DiscAlign);
    } else {
        data = static_cast<char*>(_MEM_p_Alloc(n + 1, "BFArchive::ReadFileTmpMustFree"));
    }
    if (data == nullptr) {
        Fail(e_NoMemory);
        return nullptr;
    }
    if (!IORead(data + shift, n)) {
        _MEM_Free(data);
        Fail(e_ReadFailed);
        return nullptr;
    }
    if (shift != 0) std::memmove(data, data + shift, n);
    data[n] = '\0';
    if ((word & BIG_C_BranchFlag) == 0 || !followBranches) {
        *length = n;
        return data;
    }
    const uint32_t target = ResolveBranch(data, n);
    _MEM_Free(data);
    if (target == BIG_C_InvalidKey) return nullptr;
    if (depth >= Cl_MaxBranchDepth) {
        Fail(e_BranchLoop);
        return nullptr;
    }
    return ReadDirectOwned(target, length, 1, depth + 1);
}
