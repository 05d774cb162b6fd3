// The benchmarks' own command-line argument: --data_mib=N sets the size of
// the data a benchmark makes and reads (in MiB), so that a quick run and a
// long, steady run use one binary. The other arguments are Google
// Benchmark's own.
#pragma once

#include <cstddef>

namespace bench {

// The size given with --data_mib, or `fallbackBytes` without it.
size_t DataBytes(size_t fallbackBytes);

}  // namespace bench
