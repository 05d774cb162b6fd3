// Shared only by the animation-graph files of this folder.
#pragma once

#include <cstdint>

// ag_mgr.cpp: the key's file in the loader's temporary buffer, read from
// the bigfile manager's archive in use (valid until the next read); null,
// with *length 0, when the key has no bytes.
char* AG_p_ReadKeyFile(uint32_t key, uint32_t* length);
