// The main of every benchmark executable: takes --data_mib=N out of the
// arguments, then hands the rest to Google Benchmark.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "bench/bench_args.h"

namespace {

size_t g_dataBytes = 0;  // 0: each benchmark's own default

}  // namespace

// The value is set while main parses the arguments, so a call before that gets the fallback.
size_t bench::DataBytes(size_t fallbackBytes) { return g_dataBytes != 0 ? g_dataBytes : fallbackBytes; }

int main(int argc, char** argv) {
    constexpr char kFlag[] = "--data_mib=";
    // Starts past the program name. It never overtakes i, so compacting argv in place overwrites
    // only entries already examined.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* text = argv[i] + sizeof kFlag - 1;
        const char* end = text + std::strlen(text);
        size_t mib = 0;
        const auto [at, error] = std::from_chars(text, end, mib);
        // "64k" parses as 64 but stops at the k, so the end check rejects it; empty text fails in
        // from_chars itself.
        if (error != std::errc() || at != end || mib == 0 || mib > (size_t{1} << 14)) {
            std::fprintf(stderr, "%s: --data_mib wants a whole number of MiB from 1 to 16384, not \"%s\"\n",
                         argv[0], text);
            return 2;
        }
        // 3 MiB becomes 3145728 bytes; when the flag is repeated, the last one wins.
        g_dataBytes = mib << 20;
    }
    argc = kept;
    // Restores the null that ends argv, now that the list may be shorter.
    argv[argc] = nullptr;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
