// The bigfile: one archive file that holds every file of the game under a
// 32-bit key. BFArchive opens an archive and reads its files directly (seek
// and read) or in speed mode, where a bin file of LZO blocks streams the
// records of a whole asset in the order the loaders ask for them.
// BFManager keeps the open archives and the record of which key is loaded
// at which address. The archive's words are little-endian on disc.
//
// Threads: archives are opened, closed and read by the loading thread (the
// main thread or the background world loader, one at a time); the
// speed-mode state is global and unlocked. The key <-> address record is
// guarded by critical section 2 and may be used from any thread.
#pragma once

#include <cstdint>

#include "engine/base/math/bas.h"
#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"

namespace Vorn {
class File;
class AsynchStream;
}  // namespace Vorn

// ---------------------------------------------------------------------------
// Keys (big_module.cpp)
// ---------------------------------------------------------------------------

constexpr uint32_t BIG_C_InvalidKey = 0xFFFFFFFFu;
constexpr uint64_t BIG_C_InvalidPos = ~0ull;

// Archive-wide files under reserved keys.
extern uint32_t BinFileWOLInfoKey;             // 0xFC000001 world-list info
extern uint32_t BinFileSizeKey;                // 0xFC000002 bin-file sizes
extern uint32_t BinFileVersionTagKey;          // 0xFC000003 version tag
extern uint32_t BinFileLoadingTextureHigh;     // 0xFC000004
extern uint32_t BinFileLoadingTextureNorm;     // 0xFC000005
extern uint32_t BinFileAIModelsKey;            // 0xFC000006
extern uint32_t BinFileIncrementalBinInfoKey;  // 0xFC000007
extern uint32_t BinFileFlashPackageKey;        // 0xFC000008
extern uint32_t BinFileTextPackageKey;         // 0xFC000009
// Default keys with built-in values until BIG_InitDefaultKeys.
extern uint32_t Big_C_GMatKey;
extern uint32_t Big_C_SystemAIFunctionKey;
extern uint32_t Big_C_EditorTextureKey;
extern uint32_t Big_C_DefaultTextureKey;
extern uint32_t Big_C_DebugFontTextureKey;
extern uint32_t Big_C_DebugFontDescriptorKey;
extern uint32_t Big_C_BackgroundImage;
extern uint32_t BinFileIconKey;

// The version tag text of the last archive opened with its index files.
extern char BIG_gsz_VersionTag[128];

// ---------------------------------------------------------------------------
// On-disc records
// ---------------------------------------------------------------------------

// Header, 44 bytes at offset 0:
//   +0 "BIG\0"  +4 version  +8 seven words kept  +36 FAT count  +40 universe key
struct BIG_tdst_Header_ {
    char ac_Magic[4];
    uint32_t ul_Version;
    uint32_t aul_Words[7];
    uint32_t ul_FatCount;
    uint32_t ul_UniverseKey;
};
static_assert(sizeof(BIG_tdst_Header_) == 44);

// Extended header, 44 bytes at offset 44, only when the version is above 42.
struct BIG_tdst_ExtendedHeader_ {
    uint32_t ul_BigfileId;
    uint32_t ul_VersionTagKey;
    uint32_t ul_EditorTextureKey;
    uint32_t ul_DefaultTextureKey;
    uint32_t ul_DebugFontTextureKey;
    uint32_t ul_DebugFontDescriptorKey;
    uint32_t ul_GMatKey;
    uint32_t ul_SystemAIFunctionKey;
    uint32_t ul_IconKey;
    uint32_t ul_LoadingTextureHighKey;
    uint32_t ul_LoadingTextureNormKey;
};
static_assert(sizeof(BIG_tdst_ExtendedHeader_) == 44);

constexpr uint32_t BIG_C_ExtendedVersion = 43;  // first version with the extended header

// FAT descriptor, 24 bytes. The next descriptor lies 24 bytes before the
// next table's entries, or right after this one when the link is all ones.
struct BIG_tdst_FatDes_ {
    uint32_t ul_Count;
    uint32_t ul_Word1;
    uint32_t ul_EntriesOffset;
    uint32_t ul_NextEntriesOffset;
    uint32_t aul_Words[2];
};
static_assert(sizeof(BIG_tdst_FatDes_) == 24);

// A FAT entry is 8 bytes: the file's archive offset, then its key (all ones:
// an empty slot). A file is a length word (bit 31: the content is a branch
// table of 8-byte entries, key then a word not read) and its content.
constexpr uint32_t BIG_C_BranchFlag = 0x80000000u;
constexpr uint32_t BIG_C_LengthMask = 0x7FFFFFFFu;

// A world list from the world-list info: its member worlds and name.
struct BIG_tdst_WOLInfo_ {
    int32_t i_Count;
    uint32_t* pul_Keys;  // owned
    char sz_Name[32];
};

// ---------------------------------------------------------------------------
// BFArchive (bfarchive_open.cpp, bfarchive_read.cpp, bfarchive_speed.cpp)
// ---------------------------------------------------------------------------

class BFArchive {
public:
    // Why the last operation of this archive failed.
    enum [[nodiscard]] eError : int32_t {
        e_Ok = 0,
        e_NoName,            // null or over-long archive name
        e_OpenFailed,        // the file could not be opened
        e_ShortHeader,       // fewer header bytes than the version needs
        e_BadMagic,          // not "BIG"
        e_FatCount,          // more FAT descriptors than the file can hold
        e_FatOutside,        // a descriptor or entry table lies outside the file
        e_EntryOutside,      // a file's FAT entry points outside the archive
        e_ReadFailed,        // a seek or read of the archive failed
        e_NoMemory,
        e_KeyAbsent,         // no such key
        e_LengthOutside,     // a file's length word runs past the end of the archive
        e_TooLarge,          // the file does not fit the request buffer
        e_BranchLoop,        // branch tables lead to branch tables too deep
        e_NoHeaderEnd,       // the file's header list has no end entry
        e_BadIndex,          // an index file is malformed
        e_StreamFailed,      // speed mode: the stream gave no data
        e_BinCorrupt,        // speed mode: a block is malformed or too large
        e_BinExhausted,      // speed mode: the bin file holds fewer bytes than asked
        e_WindowFull,        // speed mode: the fetch does not fit the window
    };
    static const char* ErrorText(eError error);

    static constexpr uint32_t Cul_NameSize = 256;
    static constexpr uint32_t Cul_PathSize = 512;
    static constexpr uint32_t Cul_FatChunk = 100;  // FAT entries read at a time
    // Direct reads follow at most this many branch tables in a row.
    static constexpr int32_t Cl_MaxBranchDepth = 4;

    explicit BFArchive(int32_t searchable);
    ~BFArchive();
    BFArchive(const BFArchive&) = delete;
    BFArchive& operator=(const BFArchive&) = delete;

    // 1 on success. The path is the name when it has a drive (':'), else
    // "game:" + name, with '/' turned to '\'. noIndexFiles: skip the three
    // index files. Any failure leaves the archive closed (GetLastError).
    int Open(const char* name, int noIndexFiles);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    uint64_t SearchKeyToPos(uint32_t key);  // BIG_C_InvalidPos when absent
    int IsFilePresent(uint32_t key) { return SearchKeyToPos(key) != BIG_C_InvalidPos; }
    static int IsFileValid(uint32_t key) { return key != BIG_C_InvalidKey; }
    uint32_t GetUniverseKey() const { return m_stHeader.ul_UniverseKey; }

    // Seek (from the end when fromEnd) and read on the archive file. 1 on
    // success; a read succeeds only when every byte came.
    int IOSeek(int64_t position, int fromEnd);
    int IORead(void* destination, uint32_t count);

    // The file's content length (bit 31 cleared): its length word in direct
    // mode, the next 4 bytes of the stream in binary read mode. 0 on failure.
    uint32_t GetFileLength(uint32_t key, int unused);
    // n raw bytes from the key's length word on (direct mode), or from the
    // file's current position (binary read mode, result 0). Returns the
    // position sought; 0 (nothing read) when n is 0 or the key is absent.
    uint64_t ReadNoSeek(uint32_t key, void* destination, uint32_t n);
    int ReadAtPos(uint64_t position, void* destination, uint32_t count);

    // The file's bytes in the global request buffer, valid until the next
    // read, with a 0 byte after them; null (length 0) on failure or when no
    // file exists for this platform. In binary read mode: the next record of
    // the stream for the current key (no branches, no header skip).
    char* ReadFileTmp(uint32_t key, uint32_t* length, int followBranches, int skipHeader);
    // The same in a buffer of its own (length + 1 bytes, zero-terminated,
    // from _MEM_p_Alloc) that the caller frees with _MEM_Free. Always direct.
    char* ReadFileTmpMustFree(uint32_t key, uint32_t* length, int followBranches,
                              int skipHeader);
    // The key this platform uses from a branch table, or BIG_C_InvalidKey.
    static uint32_t ResolveBranch(const void* table, uint32_t lengthBytes);

    // The index files; 1 when present and well formed.
    int LoadBinFileSizeGroup();
    int LoadWOLInfo(int unused);
    int LoadVersionTag();
    void FreeWOLInfo();
    BIG_tdst_WOLInfo_* GetWOLInfo(uint32_t worldListKey);
    // The bin file's size from the size group, or BIG_C_InvalidKey.
    uint32_t GetBinFileSize(uint32_t key);
    const Vorn::SacVector<uint32_t>& GetWOLKeys() const { return m_oWOLKeys; }

    // Speed mode: stream the bin file stored under key.
    void BeginSpeedMode(uint32_t key);
    void EndSpeedMode();
    // Points *out at the next n decoded bytes (valid until the next fetch).
    // 0, *out untouched, when the bin file cannot serve them.
    int Read_SpeedMode(char** out, uint32_t n);
    // Gives back the last n bytes fetched (n no more than that fetch took):
    // the next fetch hands them out again.
    void Unread_SpeedMode(uint32_t n);
    // Moves up to `wanted` stream bytes (more when more are ready, at most
    // `maximum`) to dst, waiting for them; fewer only when the file ends.
    uint32_t GetDataFromStreamingBuffer(uint32_t wanted, void* dst, uint32_t maximum);
    // Bytes the stream can deliver now.
    uint32_t ReadyToRead();

    const BIG_tdst_Header_& GetHeader() const { return m_stHeader; }
    const BIG_tdst_ExtendedHeader_& GetExtendedHeader() const { return m_stExtended; }
    const char* GetName() const { return m_szName; }
    const char* GetPath() const { return m_szPath; }
    int32_t GetSearchable() const { return m_iSearchable; }
    uint64_t GetFileSize() const { return m_ul64FileSize; }
    uint32_t GetFileCount() const { return m_oKeyMap.Size(); }
    eError GetLastError() const { return m_eLastError; }
    // Calls visit(key, position, user) for every key in ascending order.
    void VisitKeys(void (*visit)(uint32_t key, uint64_t position, void* user), void* user);

    // Speed-mode state shared by all archives (one bin file streams at a time).
    static uint8_t* sm_pCompressedBuffer_r;    // base of the compressed area
    static uint8_t* sm_pCompressedBuffer;      // first compressed byte held
    static int32_t sm_iCompressedSize;         // compressed bytes held from there
    static uint8_t* sm_pCompressedNextBlock;   // next block not yet decoded
    static int32_t sm_iDecompressedSize;       // decoded bytes in the window
    static int32_t sm_iReadSize;               // window capacity (0: not streaming)
    static uint64_t sm_ul64ReadSeek;           // read cursor in the window
    static uint64_t sm_ul64ReadPos;            // archive position of the bin file
    static int32_t sm_iBinFileSize;            // bin-file bytes not yet taken
    static int32_t sm_iBinFileReadSize;        // size of the next chunk to take
    static uint32_t sm_ulSizeOfCurrentBinFile; // from the size group, or all ones
    // Why decoding of the current bin file stopped for good: its end mark,
    // or a malformed block (BIGcomp_e_NeedMore while blocks remain).
    static int32_t sm_iDecodeStop;

private:
    int Fail(eError error);
    int ReadHeader();
    int ReadAllFATs();
    int ReadFATFile(const BIG_tdst_FatDes_& descriptor);
    bool CreateStream();
    char* ReadDirect(uint32_t key, uint32_t* length, int followBranches, int skipHeader,
                     int32_t depth);
    char* ReadDirectOwned(uint32_t key, uint32_t* length, int followBranches, int32_t depth);
    static uint32_t DirectReadShift(const char* buffer, uint64_t contentOffset, uint32_t n);
    // Reads the key's length word; false (error set) when the key is absent
    // or its content runs past the end of the archive.
    bool ReadLengthWord(uint32_t key, uint32_t* word);
    bool FillCompressed(uint32_t count);
    bool StartWindow();
    bool DecodeMore(uint32_t wanted);

    BIG_tdst_Header_ m_stHeader;
    BIG_tdst_ExtendedHeader_ m_stExtended;
    char m_szName[Cul_NameSize];
    Vorn::File* m_pFile;
    uint8_t* m_pFatEntryBuffer;  // Cul_FatChunk entries while the FATs are read
    BIG_tdst_FatDes_* m_pFatDes;
    Vorn::SacMap<uint32_t, uint64_t> m_oKeyMap;
    Vorn::AsynchStream* m_pStream;
    BAS_tdst_barray_ m_stSizeGroup;
    BAS_tdst_barray_ m_stWOLInfo;  // key -> BIG_tdst_WOLInfo_*
    Vorn::SacVector<uint32_t> m_oWOLKeys;
    char m_szPath[Cul_PathSize];
    int32_t m_iSearchable;
    uint32_t m_ulSpeedModeKey;
    uint64_t m_ul64FileSize;
    uint64_t m_ul64StreamTaken;  // stream bytes taken since BeginSpeedMode
    eError m_eLastError;
};

// ---------------------------------------------------------------------------
// BFManager (bfmanager.cpp)
// ---------------------------------------------------------------------------

// A sorted array of address -> key pairs (addresses are pointer-sized),
// each with the kind its loader recorded (0: none given).
struct BIG_tdst_AddressKey_ {
    uintptr_t ul_Address;
    uint32_t ul_Key;
    uint32_t ul_Kind;
};
struct BIG_tdst_AddressArray_ {
    BIG_tdst_AddressKey_* base;
    int32_t num;
    int32_t size;
    int32_t gran;
};

class BFManager {
public:
    static constexpr int32_t Cl_BucketCount = 256;
    static constexpr int32_t Cl_BucketGranularity = 40;
    static constexpr int32_t Cl_ReverseGranularity = 10000;

    static BFManager* sm_pInstance;
    static BFManager* GetInstance() { return sm_pInstance; }
    // The engine's start makes the singleton and its close destroys it.
    static BFManager* CreateInstance();
    static void DestroyInstance();

    BFManager();
    ~BFManager();
    BFManager(const BFManager&) = delete;
    BFManager& operator=(const BFManager&) = delete;

    void Initialize() {}
    // Closes every archive, the first of the list each time.
    void Shutdown();

    // The archive open under that name (any letter case), else a new one:
    // null when the name is null or the archive does not open.
    BFArchive* OpenArchive(const char* name, int32_t searchable);
    void CloseArchive(BFArchive* archive);
    BFArchive* FindArchive(const char* name);
    BFArchive* GetDefaultBF() { return m_pCurrent != nullptr ? m_pCurrent : m_pDefault; }
    BFArchive* GetDefaultArchive() const { return m_pDefault; }
    BFArchive* GetCurrentArchive() const { return m_pCurrent; }
    uint32_t GetArchiveCount() const { return m_oArchives.Size(); }

    void SelectBinaryArchive(uint32_t key);
    void BeginSpeedMode(uint32_t key);
    void EndSpeedMode();
    uint32_t IsReadyToRead();
    BIG_tdst_WOLInfo_* GetWOLInfo(uint32_t worldListKey);
    int IsFilePresent(uint32_t key);
    int IsFileValid(uint32_t key);

    // Fresh (or freed) key <-> address record and an empty reference ring;
    // under the key-reference lock.
    void BeforeLoading();
    void AfterLoading();

    // The key <-> address record, each under critical section 2.
    // BAS_Cul_NotFound when not recorded.
    uintptr_t SearchAddressWithKey(uint32_t key);
    // The same, with the kind recorded with the address (0 when none was
    // given, or when the address is recorded under another key since).
    uintptr_t SearchAddressWithKey(uint32_t key, uint32_t* kind);
    uint32_t SearchKeyFromAddress(uintptr_t address);
    // kind: what the loader made of the file, a number of its own choosing
    // (0: not said), so that the record tells a file loaded as one kind of
    // record from one loaded as another.
    void AddAddressWithKey(uint32_t key, uintptr_t address, uint32_t kind = 0);
    void DeleteAddress(uintptr_t address);
    static int32_t BucketOf(uint32_t key) { return static_cast<int32_t>(((key & 0xFF) + (key >> 8)) & 0xFF); }

    // Speed-mode fetches: null outside binary read mode or when the stream
    // cannot serve. archive null: the archive of GetDefaultBF.
    char* IOFetchBuffer(uint32_t n, BFArchive* archive);
    char* IOFetchFile(uint32_t* size, BFArchive* archive);

private:
    Vorn::SacVector<BFArchive*> m_oArchives;
    BFArchive* m_pDefault;
    BFArchive* m_pCurrent;
    BAS_tdst_barray_ m_astKeyToAddress[Cl_BucketCount];
    BIG_tdst_AddressArray_ m_stAddressToKey;
};

// ---------------------------------------------------------------------------
// The module (big_module.cpp)
// ---------------------------------------------------------------------------

constexpr uint32_t BIG_C_BinBufferSize = 1931264;
constexpr uint32_t BIG_C_WindowSize = 1u << 20;
constexpr uint32_t BIG_C_FirstChunk = 131072;
constexpr uint32_t BIG_C_ChunkArea = 262144;
constexpr uint32_t BIG_C_StreamBuffer = 131072;   // prefetch of an open archive
constexpr uint32_t BIG_C_SpeedPrefetch = 262144;  // prefetch while streaming
constexpr uint32_t BIG_C_DefaultBranchPlatform = 7;

extern uint8_t* BIG_BinBuffer;
extern char* BIG_gp_GlobalBuffer;
extern int32_t BIG_gi_GlobalBufferSize;
extern char* BIG_gp_GlobalSpecialBuffer;
extern int32_t BIG_gi_GlobalSpecialBufferSize;
// The position in the global temporary buffer, which a direct world-list
// load puts back to its start before and after it. Nothing else moves it:
// here a temporary read lands in its archive's own buffer (ReadFileTmp).
extern int32_t BIG_gi_GlobalTmpBufferPos;
extern uint8_t* BIG_gp_ReadBuffer;  // the decode window; null until the first fetch

// Allocates the streaming buffer once (MEM2, 32-byte aligned); true when it exists.
bool BIG_InitBuffers();
// Frees the streaming buffer (program exit and tests).
void BIG_FreeBuffers();
void BIG_InitModule();
void BIG_CloseModule();
void BIG_InitDefaultKeys();
// The global request buffer when size fits it (sizes below 0 never do).
char* BIG_p_RequestBuffer(int32_t size);
void BIG_FreeGlobalBuffer();
void BIG_FreeSpecialBuffer();
void BIG_SetBranchPlatform(uint32_t platform);
uint32_t BIG_ul_GetBranchPlatform();

// Calls into parts of the program above this folder, installed by them at
// their start; a null hook does nothing (or answers false).
struct BIG_tdst_Hooks_ {
    void (*pfn_CheckMediaError)();       // before every disc read: waits out a disc error
    void (*pfn_CheckConsoleReset)();     // after every load callback
    void (*pfn_LoaderYield)();           // the background loader's time check
    bool (*pfn_IsExitingApplication)();  // the application is closing
};
extern BIG_tdst_Hooks_ BIG_g_Hooks;

// Calls into the key-reference loader (engine/base/keyref), which sits above
// this folder: it installs them at its start (LOA_InitModule) and removes
// them at its close. All null while the loader is not started: no ring to
// lock or reset, and a speed-mode fetch expects no key (none matches).
struct BIG_tdst_LoaderHooks_ {
    void (*pfn_Lock)();             // the ring's re-entrant lock, kept over a resolution
    void (*pfn_Unlock)();
    void (*pfn_ResetRing)();        // forget every pending reference
    uint32_t (*pfn_ExpectedKey)();  // the key a speed-mode fetch expects next
    bool (*pfn_AnyKey)();           // key checks are overridden
    // A reference after the one being resolved will load the key: a record
    // of it in the stream belongs to that reference, and the record of the
    // expected key is not there.
    bool (*pfn_LoadsLater)(uint32_t key);
};
extern BIG_tdst_LoaderHooks_ BIG_g_LoaderHooks;
