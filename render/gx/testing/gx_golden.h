// Test support of the GX device for the tests of every layer above it: the
// embedded frame buffer's colour compared with a stored PNG picture, or
// written as the new picture when the named environment variable is set.
#pragma once

#include <string>

// Passes when at most one pixel in 1,000 differs from the golden by more
// than 16 in a channel (a vertex out of place moves whole edges; rounding
// inside the rasteriser moves a few pixels by a step).
void GXTest_ExpectEfbGolden(const std::string& path, const char* updateVariable);
