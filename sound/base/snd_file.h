// The sound engine's blocking file layer over the foundation's device
// manager, and the path fix-up that puts the host's device prefix in front of
// every sound path. Reads block on the caller's thread (the main thread or
// the package loading thread); the device manager serialises the devices.
// The prefix is set once, before the first sound file is opened.
#pragma once

#include <cstdint>

// A file handle is the foundation file as an untyped pointer.
using SndFileHandle = void*;
inline SndFileHandle const SND_C_InvalidFileHandle = reinterpret_cast<SndFileHandle>(~uintptr_t{0});

constexpr uint32_t SND_C_PathBytes = 512;
// The read mode the disc device supports.
constexpr int32_t SND_C_FileReadMode = 0x29;

extern char gDevicePrefix[SND_C_PathBytes];

// Copies at most 511 characters.
void SetVuskPluginDevicePrefix(const char* prefix);
// Writes the completed path into out (512 bytes, cut at 511 characters).
void VornPathFixUp(const char* path, char* out);

// SND_C_InvalidFileHandle when the device manager cannot open the path.
SndFileHandle SND_fn_hOpenFileReadSnd(const char* path);
// Bytes read; 0 on failure, with status -1 and a report (the file stays open
// for the caller to close). status may be null.
uint32_t SND_fn_ulReadFileSnd(SndFileHandle file, uint32_t count, void* destination, int32_t* status);
void SND_fn_vCloseFileSnd(SndFileHandle file);
bool SND_fn_bTestFileExistSnd(const char* path);
// Low 32 bits of the size; the read position is left where it was.
uint32_t SND_fn_ulGetFileSize(SndFileHandle file);
char SND_fn_cGetDirectorySeparator();
// A name from data stays under the data roots that the prefix names: no
// drive, no network path, no ".." step (the fix-up passes the first two
// unchanged). False for an empty name.
bool SND_fn_bStaysInsideDataRoots(const char* path);
