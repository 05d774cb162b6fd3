// Shared only by the math folder's table files.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// tab_list.cpp
// ---------------------------------------------------------------------------

// count cells of size bytes from the engine allocation, zeroed. When memory
// is out (both banks full) the fatal hook is called and null returned; the
// caller then leaves its table as it was.
void* TAB_p_AllocZeroedCells(uint32_t count, uint32_t size, const char* tag);
