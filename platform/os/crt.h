// The console C library's pseudo-random generator: the C standard's example
// sequence, which the program's data depends on (noise tables, generator 0).
// Kept apart from the host's rand(), whose sequence differs.
#pragma once

namespace crt {

constexpr int RAND_MAX_VALUE = 32767;

// next = next * 1103515245 + 12345; result = (next / 65536) % 32768.
int rand();
void srand(unsigned int seed);

}  // namespace crt
