// Shared by the load callbacks of a world's parts (grids, waypoint
// networks): reading a part file, its zeroed records, and the lists of file
// keys that become one reference each. Loading thread, inside LOA_Resolve.
#pragma once

#include <cstdint>

#include "engine/base/keyref/loa.h"

// The file under key from the default archive (null, *length 0, when there
// is no archive or no file). The bytes live until the next read.
const char* WOR_pc_ReadPartFile(uint32_t key, uint32_t* length);
// A zeroed block of size bytes; null for 0, for more than 32 bits, or when
// memory is out.
void* WOR_p_AllocZeroPart(uint64_t size, const char* tag);
// The bigfile manager forgets the address (no manager: nothing).
void WOR_DropPartAddress(const void* p);
// Files a reference for each key of keys[0..count) into slots[0], slots[1]…
// in order, skipping 0 and any key an earlier entry holds; each reference
// loads with load and calls postLoad. Returns the references filed.
uint32_t WOR_ul_FileRefsToDistinctKeys(const uint32_t* keys, uint32_t count, void** slots, LOA_tdpfnul_Callback load,
                                       LOA_tdpfnv_PostCallback postLoad);
// One holder of a shared part lets it go; true when it was the last, the
// count then 0 (a count of 0 was never raised: its one holder is the last).
bool WOR_b_LastPartUser(int32_t* users);
