// The bigfile module: its keys, the streaming and request buffers, the
// branch platform, the default keys taken from the main archive, and the
// hooks into the parts of the program above it. Set up and closed by the
// main thread; the buffers then belong to the loading thread.
#include "engine/base/bigfile/big_local.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"

// Defines the bigfile's global state and the calls that set it up and tear it down. The keys start
// from built-in values, and BIG_InitDefaultKeys later overwrites ten of them from the default
// archive's extended header, so it has an effect only once the manager has such an archive. Module
// start and stop are passed on to the BFManager instance, while the streaming buffer has its own
// pair of calls.
uint32_t BinFileWOLInfoKey = 0xFC000001u;
uint32_t BinFileSizeKey = 0xFC000002u;
uint32_t BinFileVersionTagKey = 0xFC000003u;
uint32_t BinFileLoadingTextureHigh = 0xFC000004u;
uint32_t BinFileLoadingTextureNorm = 0xFC000005u;
uint32_t BinFileAIModelsKey = 0xFC000006u;
uint32_t BinFileIncrementalBinInfoKey = 0xFC000007u;
uint32_t BinFileFlashPackageKey = 0xFC000008u;
uint32_t BinFileTextPackageKey = 0xFC000009u;
uint32_t Big_C_GMatKey = 0x0E00000Bu;
uint32_t Big_C_SystemAIFunctionKey = 0xBB000006u;
uint32_t Big_C_EditorTextureKey = 0xED001001u;
uint32_t Big_C_DefaultTextureKey = 0x0E000007u;
uint32_t Big_C_DebugFontTextureKey = 0x0E000001u;
uint32_t Big_C_DebugFontDescriptorKey = 0x0E000002u;
// Starts equal to Big_C_DebugFontTextureKey, but BIG_InitDefaultKeys replaces only that one, so
// the two can differ afterwards.
uint32_t Big_C_BackgroundImage = 0x0E000001u;
uint32_t BinFileIconKey = 0x0E00000Cu;

char BIG_gsz_VersionTag[128] = {};

uint8_t* BIG_BinBuffer = nullptr;
char* BIG_gp_GlobalBuffer = nullptr;
int32_t BIG_gi_GlobalBufferSize = 0;
char* BIG_gp_GlobalSpecialBuffer = nullptr;
int32_t BIG_gi_GlobalSpecialBufferSize = 0;
int32_t BIG_gi_GlobalTmpBufferPos = 0;
uint8_t* BIG_gp_ReadBuffer = nullptr;

// Zeroed, so a hook nobody installs is null; test each pointer before calling it.
BIG_tdst_Hooks_ BIG_g_Hooks = {};
BIG_tdst_LoaderHooks_ BIG_g_LoaderHooks = {};

namespace {

uint32_t BIG_sgul_BranchPlatform = BIG_C_DefaultBranchPlatform;

}  // namespace

bool BIG_b_BinaryReadMode() { return LOA_gb_SpeedMode != 0 && BIG_gi_ReadMode == BIG_C_ReadModeBinary; }

bool BIG_InitBuffers() {
    // A repeated call keeps the buffer already held and still returns true.
    if (BIG_BinBuffer == nullptr) {
        BIG_BinBuffer = static_cast<uint8_t*>(
            _MEM_p_AllocAlign2(BIG_C_BinBufferSize, 32, "BIG_InitBuffers"));
    }
    return BIG_BinBuffer != nullptr;
}

void BIG_FreeBuffers() {
    _MEM_Free(BIG_BinBuffer);
    BIG_BinBuffer = nullptr;
    // Only cleared, not freed, so no read position outlives the streaming buffer.
    BIG_gp_ReadBuffer = nullptr;
}

void BIG_InitModule() {
    if (BFManager* manager = BFManager::GetInstance()) manager->Initialize();
}

void BIG_CloseModule() {
    if (BFManager* manager = BFManager::GetInstance()) manager->Shutdown();
}

// The copy is unconditional: an archive without the extended header (version
// 42 or less) sets every one of these keys to 0.
void BIG_InitDefaultKeys() {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    // With no default archive the keys keep their present values.
    if (archive == nullptr) return;
    const BIG_tdst_ExtendedHeader_& x = archive->GetExtendedHeader();
    BinFileVersionTagKey = x.ul_VersionTagKey;
    Big_C_EditorTextureKey = x.ul_EditorTextureKey;
    Big_C_DefaultTextureKey = x.ul_DefaultTextureKey;
    Big_C_DebugFontTextureKey = x.ul_DebugFontTextureKey;
    Big_C_DebugFontDescriptorKey = x.ul_DebugFontDescriptorKey;
    Big_C_GMatKey = x.ul_GMatKey;
    Big_C_SystemAIFunctionKey = x.ul_SystemAIFunctionKey;
    BinFileIconKey = x.ul_IconKey;
    BinFileLoadingTextureHigh = x.ul_LoadingTextureHighKey;
    BinFileLoadingTextureNorm = x.ul_LoadingTextureNormKey;
}

// Allocates nothing: each successful call returns the same address, so a later request's data
// overwrites an earlier one's. While the buffer size is still 0, a request for 1 byte gives null.
char* BIG_p_RequestBuffer(int32_t size) {
    if (size < 0 || size > BIG_gi_GlobalBufferSize) return nullptr;
    return BIG_gp_GlobalBuffer;
}

// Releases the special buffer alone, and only when the hook reports that the application is
// exiting; BIG_gp_GlobalBuffer stays as it is.
void BIG_FreeGlobalBuffer() {
    if (BIG_g_Hooks.pfn_IsExitingApplication != nullptr && BIG_g_Hooks.pfn_IsExitingApplication()) {
        BIG_FreeSpecialBuffer();
    }
}

void BIG_FreeSpecialBuffer() {
    if (BIG_gp_GlobalSpecialBuffer == nullptr) return;
    _MEM_Free(BIG_gp_GlobalSpecialBuffer);
    // Pointer and size are reset together, which makes a second call return early.
    BIG_gp_GlobalSpecialBuffer = nullptr;
    BIG_gi_GlobalSpecialBufferSize = 0;
}

void BIG_SetBranchPlatform(uint32_t platform) { BIG_sgul_BranchPlatform = platform; }

uint32_t BIG_ul_GetBranchPlatform() { return BIG_sgul_BranchPlatform; }
