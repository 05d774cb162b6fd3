// Shared only by the bigfile's own files: the hook calls, the little-endian
// decoding of archive words, and the lengths of the archive's records.
#pragma once

#include <cstdint>

#include "engine/base/bigfile/big.h"
#include "engine/base/bigfile/bigcomp.h"
#include "engine/base/loa/loa_read.h"

constexpr uint32_t BIG_C_HeaderSize = sizeof(BIG_tdst_Header_);
constexpr uint32_t BIG_C_ExtendedSize = sizeof(BIG_tdst_ExtendedHeader_);
constexpr uint32_t BIG_C_FatDesSize = sizeof(BIG_tdst_FatDes_);
constexpr uint32_t BIG_C_FatEntrySize = 8;
constexpr uint32_t BIG_C_BranchEntrySize = 8;
constexpr uint32_t BIG_C_VersionTagMin = 256;
constexpr uint32_t BIG_C_VersionTagOffset = 32;
constexpr uint32_t BIG_C_WOLNameSize = 32;
constexpr int32_t BIG_C_WOLInitialRoom = 10;
// The disc reads straight into memory whose address agrees with the archive
// offset modulo this many bytes (its DMA alignment); a file read into the
// request buffer is placed so, when it is at least BIG_C_DirectReadMin long.
constexpr uint32_t BIG_C_DiscAlign = 32;
constexpr uint32_t BIG_C_DirectReadMin = 32768;

inline uint32_t BIG_ul_Le32(const void* at) { return BIGcomp_ui_Read32(at); }

// ---------------------------------------------------------------------------
// big_module.cpp
// ---------------------------------------------------------------------------

inline void BIG_CheckMediaError() {
    if (BIG_g_Hooks.pfn_CheckMediaError != nullptr) BIG_g_Hooks.pfn_CheckMediaError();
}
inline void BIG_LoaderYield() {
    if (BIG_g_Hooks.pfn_LoaderYield != nullptr) BIG_g_Hooks.pfn_LoaderYield();
}
inline void BIG_CheckConsoleReset() {
    if (BIG_g_Hooks.pfn_CheckConsoleReset != nullptr) BIG_g_Hooks.pfn_CheckConsoleReset();
}
// Speed mode on and a bin file streaming.
bool BIG_b_BinaryReadMode();

// ---------------------------------------------------------------------------
// bfmanager_record.cpp
// ---------------------------------------------------------------------------

void BIG_AddressArrayInit(BIG_tdst_AddressArray_* array, int32_t granularity);
void BIG_AddressArrayFree(BIG_tdst_AddressArray_* array);
// The address's cell, or null when the address is not there.
const BIG_tdst_AddressKey_* BIG_AddressArraySearch(const BIG_tdst_AddressArray_* array, uintptr_t address);
// Replaces the key and kind of an address already there. False when memory
// ran out.
bool BIG_AddressArrayInsert(BIG_tdst_AddressArray_* array, uintptr_t address, uint32_t key, uint32_t kind);
// The removed key, or 0 when the address was not there.
uint32_t BIG_AddressArrayDelete(BIG_tdst_AddressArray_* array, uintptr_t address);
