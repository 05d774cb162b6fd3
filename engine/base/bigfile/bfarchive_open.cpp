// Opening and closing an archive: the header, the chained FATs into the key
// map, the three index files and the prefetching stream. Every offset read
// from the archive is checked against the file's size before it is used.
// The loading thread only.
#include <cstring>
#include <new>

#include "engine/base/bigfile/big_local.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "foundation/io/asynch_file.h"
#include "foundation/io/device.h"

// Turns an archive path into a map from file keys to archive positions, and returns the object to
// its empty state again. Open takes the file size first, because the bounds checks in ReadHeader,
// ReadAllFATs, ReadFATFile and IOSeek rest on it; the FATs then fill m_oKeyMap, through which the
// index loaders find their files. Reads continue from the current file position, so the order of
// seeks and reads matters. Failing steps leave their partial results in members, and Open calls
// Close to release them.
BFArchive::BFArchive(int32_t searchable)
    : m_stHeader{},
      m_stExtended{},
      m_szName{},
      m_pFile(nullptr),
      m_pFatEntryBuffer(nullptr),
      m_pFatDes(nullptr),
      m_pStream(nullptr),
      m_stSizeGroup{},
      m_stWOLInfo{},
      m_szPath{},
      m_iSearchable(searchable),
      m_ulSpeedModeKey(0),
      m_ul64FileSize(0),
      m_ul64StreamTaken(0),
      m_eLastError(e_Ok) {}

BFArchive::~BFArchive() { Close(); }

const char* BFArchive::ErrorText(eError error) {
    switch (error) {
        case e_Ok: return "no error";
        case e_NoName: return "no archive name, or a name too long";
        case e_OpenFailed: return "the archive file could not be opened";
        case e_ShortHeader: return "the header is truncated";
        case e_BadMagic: return "not a bigfile (no \"BIG\" mark)";
        case e_FatCount: return "the FAT count exceeds what the file can hold";
        case e_FatOutside: return "a FAT lies outside the file";
        case e_EntryOutside: return "the file's FAT entry points outside the archive";
        case e_ReadFailed: return "a seek or read of the archive failed";
        case e_NoMemory: return "out of memory";
        case e_KeyAbsent: return "no such key";
        case e_LengthOutside: return "a length word runs past the end of the file";
        case e_TooLarge: return "the file does not fit the request buffer";
        case e_BranchLoop: return "branch tables nest too deep";
        case e_NoHeaderEnd: return "the file's header list has no end entry";
        case e_BadIndex: return "an index file is malformed";
        case e_StreamFailed: return "the speed-mode stream gave no data";
        case e_BinCorrupt: return "a bin-file block is malformed or too large";
        case e_BinExhausted: return "the bin file holds fewer bytes than asked";
        case e_WindowFull: return "the fetch does not fit the window with the bytes not yet taken";
    }
    return "unknown error";
}

// Returns 0 so that a failing function can record, log and return in one statement, whether its
// result is int or bool. Only the latest error is kept.
int BFArchive::Fail(eError error) {
    m_eLastError = error;
    LOG_Msg(0, 2, "BFArchive %s: %s\n", m_szName[0] != '\0' ? m_szName : "(unnamed)",
            ErrorText(error));
    return 0;
}

// Returns 1 with the archive ready, or 0 with the reason in m_eLastError. Any archive already open
// is closed first, even when the new name is then refused.
int BFArchive::Open(const char* name, int noIndexFiles) {
    Close();
    m_eLastError = e_Ok;
    // The string copies below do no bounds checking of their own, so the length must be limited
    // here.
    if (name == nullptr || std::strlen(name) >= Cul_NameSize) return Fail(e_NoName);
    std::strcpy(m_szName, name);
    // A colon means the name already carries its device. Otherwise "game:" goes in front, so
    // "data/a.big" ends up as "game:data\a.big" after the slash loop.
    if (std::strchr(name, ':') != nullptr) {
        std::strcpy(m_szPath, name);
    } else {
        std::strcpy(m_szPath, "game:");
        std::strcat(m_szPath, name);
    }
    for (char* c = m_szPath; *c != '\0'; ++c) {
        if (*c == '/') *c = '\\';
    }

    if (Vorn::DeviceManager::pRef != nullptr) {
        m_pFile = Vorn::DeviceManager::pRef->Open(
            m_szPath, Vorn::FILE_MODE_READ | Vorn::FILE_MODE_READ_HINT | Vorn::FILE_MODE_POSITION);
    }
    // Also reached when there is no device manager, since m_pFile is still null from Close.
    if (m_pFile == nullptr) {
        Fail(e_OpenFailed);
        Close();
        return 0;
    }
    uint64_t size = 0;
    // The end position is the file size. The seek back to 0 is needed because ReadHeader reads
    // without seeking.
    if (!m_pFile->Seek(Vorn::File::END) || !m_pFile->GetPos(size) || !m_pFile->Seek(0)) {
        Fail(e_ReadFailed);
        Close();
        return 0;
    }
    m_ul64FileSize = size;
    // The header must come first: its version decides where the descriptors start and its count
    // how many are read.
    if (!ReadHeader() || !ReadAllFATs()) {
        const eError error = m_eLastError;
        Close();
        m_eLastError = error;
        return 0;
    }
    // The results are ignored on purpose of the flow: an archive with absent or malformed index
    // files still opens. A loader may have set m_eLastError by then, so success is told by the
    // return value.
    if (!noIndexFiles) {
        LoadBinFileSizeGroup();
        LoadWOLInfo(0);
        LoadVersionTag();
    }
    CreateStream();
    return 1;
}

int BFArchive::ReadHeader() {
    uint8_t bytes[BIG_C_HeaderSize + BIG_C_ExtendedSize];
    if (m_ul64FileSize < BIG_C_HeaderSize || !IORead(bytes, BIG_C_HeaderSize)) {
        return Fail(e_ShortHeader);
    }
    // Four bytes are compared, the literal's terminating zero included, so "BIGX" is refused.
    if (std::memcmp(bytes, "BIG", 4) != 0) return Fail(e_BadMagic);
    std::memcpy(m_stHeader.ac_Magic, bytes, 4);
    uint32_t words[10];
    // Ten words follow the mark, so word 8, the FAT count, comes from byte 36 and word 9 from byte
    // 40.
    for (uint32_t i = 0; i < 10; ++i) words[i] = BIG_ul_Le32(bytes + 4 + 4 * i);
    m_stHeader.ul_Version = words[0];
    std::memcpy(m_stHeader.aul_Words, words + 1, sizeof m_stHeader.aul_Words);
    m_stHeader.ul_FatCount = words[8];
    m_stHeader.ul_UniverseKey = words[9];

    // Archives below BIG_C_ExtendedVersion keep this zeroed extended header.
    m_stExtended = BIG_tdst_ExtendedHeader_{};
    if (m_stHeader.ul_Version >= BIG_C_ExtendedVersion) {
        if (m_ul64FileSize < BIG_C_HeaderSize + BIG_C_ExtendedSize ||
            !IORead(bytes + BIG_C_HeaderSize, BIG_C_ExtendedSize)) {
            return Fail(e_ShortHeader);
        }
        // Fills the structure as a run of 32-bit words, so ul_BigfileId must stay its first field
        // and the rest must follow in file order without gaps.
        uint32_t* out = &m_stExtended.ul_BigfileId;
        for (uint32_t i = 0; i < BIG_C_ExtendedSize / 4; ++i) {
            out[i] = BIG_ul_Le32(bytes + BIG_C_HeaderSize + 4 * i);
        }
    }
    return 1;
}

// The descriptors are read first (each one either right after the previous
// or 24 bytes before the entries its predecessor links to), then the tables
// in descriptor order, so a key found again later takes the later offset.
// Exactly the count's descriptors are read: links that lead back to a
// descriptor already read only mean that its table is read again.
int BFArchive::ReadAllFATs() {
    const uint32_t count = m_stHeader.ul_FatCount;
    // ReadHeader has already required this many bytes in the file, so the subtraction in the check
    // below cannot wrap.
    const uint64_t first = m_stHeader.ul_Version >= BIG_C_ExtendedVersion
                               ? BIG_C_HeaderSize + BIG_C_ExtendedSize
                               : BIG_C_HeaderSize;
    // Bounds the descriptor array and the work of a looping chain by the
    // file's size.
    if (uint64_t{count} * BIG_C_FatDesSize > m_ul64FileSize - first) return Fail(e_FatCount);
    if (count > 0) {
        m_pFatDes = static_cast<BIG_tdst_FatDes_*>(
            _MEM_p_Alloc(count * BIG_C_FatDesSize, "BFArchive::FatDes"));
        if (m_pFatDes == nullptr) return Fail(e_NoMemory);
    }
    uint64_t position = first;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t bytes[BIG_C_FatDesSize];
        if (position + BIG_C_FatDesSize > m_ul64FileSize) return Fail(e_FatOutside);
        if (!IOSeek(static_cast<int64_t>(position), 0) || !IORead(bytes, BIG_C_FatDesSize)) {
            return Fail(e_ReadFailed);
        }
        BIG_tdst_FatDes_& d = m_pFatDes[i];
        d.ul_Count = BIG_ul_Le32(bytes);
        d.ul_Word1 = BIG_ul_Le32(bytes + 4);
        d.ul_EntriesOffset = BIG_ul_Le32(bytes + 8);
        d.ul_NextEntriesOffset = BIG_ul_Le32(bytes + 12);
        d.aul_Words[0] = BIG_ul_Le32(bytes + 16);
        d.aul_Words[1] = BIG_ul_Le32(bytes + 20);
        // A link of 4096 puts the next descriptor at 4096 - 24 = 4072. A link below 24 is refused
        // because the unsigned subtraction would wrap. The last descriptor's link is checked too,
        // although nothing is read through it.
        if (d.ul_NextEntriesOffset != 0xFFFFFFFFu) {
            if (d.ul_NextEntriesOffset < BIG_C_FatDesSize) return Fail(e_FatOutside);
            position = d.ul_NextEntriesOffset - BIG_C_FatDesSize;
        } else {
            position += BIG_C_FatDesSize;
        }
    }

    // One chunk buffer serves all the tables. The loop below stops on failure instead of
    // returning, so the buffer is freed on either outcome.
    m_pFatEntryBuffer = static_cast<uint8_t*>(
        _MEM_p_Alloc(Cul_FatChunk * BIG_C_FatEntrySize, "BFArchive::FatEntries"));
    if (m_pFatEntryBuffer == nullptr) return Fail(e_NoMemory);
    m_oKeyMap.Clear();
    int ok = 1;
    for (uint32_t i = 0; i < count && ok; ++i) ok = ReadFATFile(m_pFatDes[i]);
    _MEM_Free(m_pFatEntryBuffer);
    m_pFatEntryBuffer = nullptr;
    return ok;
}

int BFArchive::ReadFATFile(const BIG_tdst_FatDes_& descriptor) {
    // An empty table succeeds before its offset is looked at, so that offset may hold anything.
    if (descriptor.ul_Count == 0) return 1;
    const uint64_t start = descriptor.ul_EntriesOffset;
    if (start + uint64_t{descriptor.ul_Count} * BIG_C_FatEntrySize > m_ul64FileSize) {
        return Fail(e_FatOutside);
    }
    if (!IOSeek(static_cast<int64_t>(start), 0)) return Fail(e_ReadFailed);
    for (uint32_t done = 0; done < descriptor.ul_Count;) {
        // The last chunk takes the remainder: with a chunk size of C, a table of 2C + 5 entries is
        // read as C, C and 5. No seek happens between chunks, so nothing in this loop may move the
        // file position.
        const uint32_t chunk =
            descriptor.ul_Count - done < Cul_FatChunk ? descriptor.ul_Count - done : Cul_FatChunk;
        if (!IORead(m_pFatEntryBuffer, chunk * BIG_C_FatEntrySize)) return Fail(e_ReadFailed);
        for (uint32_t i = 0; i < chunk; ++i) {
            const uint32_t offset = BIG_ul_Le32(m_pFatEntryBuffer + i * BIG_C_FatEntrySize);
            const uint32_t key = BIG_ul_Le32(m_pFatEntryBuffer + i * BIG_C_FatEntrySize + 4);
            // An offset outside the file fails that file's reads only.
            if (key == BIG_C_InvalidKey) continue;
            // Overwriting gives the later entry precedence. After a failed lookup the key cannot
            // be a duplicate, so a refused insert is taken as lack of memory.
            auto found = m_oKeyMap.Find(key);
            if (found != m_oKeyMap.end()) {
                found->second = offset;
            } else if (!m_oKeyMap.Insert(key, offset).second) {
                return Fail(e_NoMemory);
            }
        }
        done += chunk;
    }
    return 1;
}

// False only when the allocation fails. The object is built in engine memory, which is why Close
// runs its destructor by hand before _MEM_Free rather than using delete.
bool BFArchive::CreateStream() {
    void* memory = _MEM_p_Alloc(sizeof(Vorn::AsynchStream), "BFArchive::Stream");
    if (memory == nullptr) return false;
    m_pStream = new (memory) Vorn::AsynchStream(BIG_C_StreamBuffer, 0, Vorn::AsynchStream::kNoEnd,
                                                false);
    // Without an asynchronous device behind the path the stream stays
    // without a file and speed mode cannot start; direct reads still work.
    static_cast<void>(m_pStream->SetFile(m_szPath));
    return true;
}

// Works on a partly opened archive and may run repeatedly, since pointers are nulled once
// released; this relies on _MEM_Free accepting null. The name, path and last error are kept, so a
// failed Open can still be explained afterwards.
void BFArchive::Close() {
    m_oKeyMap.Clear();
    _MEM_Free(m_pFatDes);
    m_pFatDes = nullptr;
    _MEM_Free(m_pFatEntryBuffer);
    m_pFatEntryBuffer = nullptr;
    if (m_pFile != nullptr && Vorn::DeviceManager::pRef != nullptr) {
        Vorn::DeviceManager::pRef->Close(m_pFile);
    }
    m_pFile = nullptr;
    if (m_pStream != nullptr) {
        m_pStream->~AsynchStream();
        _MEM_Free(m_pStream);
        m_pStream = nullptr;
    }
    BAS_bfree(&m_stSizeGroup);
    m_stSizeGroup = BAS_tdst_barray_{};
    // Must run while the array still holds its records, because they and their key lists are
    // separate allocations reached only through it.
    FreeWOLInfo();
    m_oWOLKeys.Clear();
    m_stHeader = BIG_tdst_Header_{};
    m_stExtended = BIG_tdst_ExtendedHeader_{};
    m_ul64FileSize = 0;
    m_ulSpeedModeKey = 0;
}

// The position is that of the file's length word; content starts 4 bytes later. It comes unchecked
// from the FAT, so callers must compare it with the file size before reading.
uint64_t BFArchive::SearchKeyToPos(uint32_t key) {
    auto found = m_oKeyMap.Find(key);
    return found != m_oKeyMap.end() ? found->second : BIG_C_InvalidPos;
}

// The iterator stays in use across the calls, so a visitor must not open or close this archive,
// which would clear the map during the walk.
void BFArchive::VisitKeys(void (*visit)(uint32_t, uint64_t, void*), void* user) {
    for (auto it = m_oKeyMap.begin(); it != m_oKeyMap.end(); ++it) visit(it->first, it->second, user);
}

// From the end, positions are zero or negative: -16 in a 1000-byte file seeks to 984. The end
// itself is a valid target. Failure returns 0 without recording an error, leaving the choice of
// error to the caller.
int BFArchive::IOSeek(int64_t position, int fromEnd) {
    if (m_pFile == nullptr) return 0;
    const int64_t base = fromEnd ? static_cast<int64_t>(m_ul64FileSize) : 0;
    const int64_t target = base + position;
    if (target < 0 || static_cast<uint64_t>(target) > m_ul64FileSize) return 0;
    const uint64_t at = static_cast<uint64_t>(target);
    return m_pFile->Seek(at) ? 1 : 0;
}

// Reads at the current position and treats a short read as failure. A count of 0 succeeds without
// touching the device, which lets empty files be read.
int BFArchive::IORead(void* destination, uint32_t count) {
    if (m_pFile == nullptr) return 0;
    if (count == 0) return 1;
    BIG_CheckMediaError();
    uint32_t read = 0;
    return m_pFile->Read(destination, count, &read) && read == count ? 1 : 0;
}
