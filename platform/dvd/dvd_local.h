// Shared only by platform/dvd's own files.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dvd/dvd.h"

// ---- dvd_fst.cpp: the disc's file table over the host folder ----

constexpr size_t DVD_PATH_MAX = 255;

enum class [[nodiscard]] DvdPathResult { Ok, Refused };

// Turns a disc path into the table's key: components joined by '/', no
// leading '/', lower case. Refuses "..", ':' and '\' and paths too long.
[[nodiscard]] DvdPathResult dvd_NormalisePath(const char* path, std::string& key);

// The host path of an entry and whether it is a folder; false for an entry
// number the table does not hold.
bool dvd_GetEntry(int32_t entrynum, std::string& hostPath, bool& isFolder);
bool dvd_HasDisc();
void dvd_ForgetDisc();

// ---- dvd_drive.cpp ----

// True while the block's command is queued or at the drive.
bool dvd_IsBlockInFlight(const DVDCommandBlock* block);
