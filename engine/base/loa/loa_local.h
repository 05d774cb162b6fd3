// Shared only by the reader files of this folder.
#pragma once

#include <cstdint>

#include "engine/base/loa/loa_read.h"

// ---------------------------------------------------------------------------
// loa_read.cpp
// ---------------------------------------------------------------------------

// Flag 2 in binary data: the field has no bytes here.
bool LOA_b_FieldAbsent(LOA_eBinFlags_ flags);
// The value at `at` in the data's byte order (little-endian with the swapper
// on, big-endian with it off).
uint32_t LOA_ul_Decode32(const char* at);
uint16_t LOA_uw_Decode16(const char* at);
