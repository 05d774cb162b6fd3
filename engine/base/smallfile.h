// Small files read straight from the disc through a 16 KB window, outside
// the bigfile: data read before or beside it (the save banner, motion
// classifiers, videos). One thread at a time per file.
#pragma once

#include <cstdint>

#include "platform/dvd/dvd.h"

constexpr uint32_t GC_Cul_WindowSize = 16384;
constexpr uint32_t GC_Cul_NoWindow = 0x0FFFFFFF;
// GC_fRead's result when the disc could not be read.
constexpr int32_t GC_Cl_ReadError = -1;

struct GC_file {
    DVDFileInfo st_FileInfo;
    uint32_t ul_Position;
    uint32_t ul_Length;
    uint32_t ul_WindowStart;  // GC_Cul_NoWindow when no window is loaded
    uint32_t ul_WindowEnd;
    uint8_t* p_Window;        // GC_Cul_WindowSize bytes, aligned to 32, owned
};

// Null when the path is not on the disc or the file cannot be opened; the
// mode is not used.
GC_file* GC_fOpen(const char* path, const char* mode);
// Reads up to count bytes (at most 2^31 - 1) from the current position and
// returns how many were read: fewer at the end of the file, 0 at its end,
// GC_Cl_ReadError when the disc failed (the position then stays after the
// bytes already copied).
int32_t GC_fRead(GC_file* file, void* destination, uint32_t count);
// False (the file stays open) when the disc refuses to close it.
bool GC_fClose(GC_file* file);
// Opens and closes the file so the drive finds it ahead of its use; its
// length, or 0 when it cannot be opened.
uint32_t GC_fTouch(const char* path);
