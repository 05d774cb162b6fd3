// Test support of the GX device: a frame of 32-pixel squares drawn straight
// through GX in one orthographic pass of vertex colours, the known picture
// that full-screen passes and screen effects are checked over.
#pragma once

#include <cstdint>
#include <functional>

// colour(x, y, columns, rows) is the RGBA of the square at column x and row
// y, depth(x, columns) its z (0 to -1, nearer first). Leaves the pass's
// states behind: the caller restores what it needs.
void GXTest_DrawSquares(const std::function<uint32_t(int, int, int, int)>& colour,
                        const std::function<float(int, int)>& depth);
