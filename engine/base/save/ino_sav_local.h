// Shared by the save module's files only.
#pragma once

#include <cstdint>

// --- ino_sav_file.cpp: the files on the console memory -------------------

// Each gives 0 or the platform's (negative) result; the last platform result
// is kept in the device record.
void INO_Sav_WriteProfile();
void INO_Sav_ReadProfile();
int32_t INO_Sav_WriteFile();
int32_t INO_Sav_ReadFile();
// NAND_RESULT_OK when both files are there, NAND_RESULT_NOEXISTS when one
// is missing, NAND_RESULT_INVALID when the console memory calls one damaged,
// INO_Cl_SavUnreadable (said in one line) when one may not be read.
int32_t INO_Sav_CheckAllSavefilesPresence();
// Whether a failed read of the save is damage (its bytes, or the console
// memory's), which deleting it mends; said in one line when it is not.
bool INO_Sav_IsDamage(int32_t readResult);
void INO_Sav_CalculateRequiredFSBlocksAndINodes(uint32_t* blocks, uint32_t* inodes);
int32_t INO_Sav_CreateFile(const uint8_t* bannerTexture, uint32_t textureSize);
void INO_Sav_DeleteFile();
// A creation that failed and is given up: the save file it made (never a
// file that was there before it) and its banner's temporary file go, so
// that no half-made save stays in the console memory.
void INO_Sav_AbandonCreation();
// The disc's banner texture file, read whole (null when it cannot be read;
// the platform result is then -128). Freed with INO_Sav_FreeBannerTexture.
uint8_t* INO_Sav_LoadBannerTexture(uint32_t* size);
void INO_Sav_FreeBannerTexture(uint8_t* texture);

// Big-endian words of the file image.
inline uint32_t INO_Sav_GetBig32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void INO_Sav_PutBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
