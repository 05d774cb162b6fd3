// libFuzzer target: the quality program's recorded moves. The input is a
// recordings file. One that reads holds only blocks with a one-word class
// name and at least one sample of three finite numbers; one that is refused
// says why, naming the file.
// MQ_FUZZ_SEED_DIR=<dir> writes a small recordings file made by the writer
// into <dir> at start-up.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/trainer/recordings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("MQ_FUZZ_SEED_DIR")) {
        std::vector<trainer::recordedMove> moves = {
            {"swing", "ana", {{0.5f, -1.0f, 0.25f}, {0.0f, 0.0f, 1.0f}}},
            {trainer::kUnrelated, "", {{-2.5f, 3.0f, -0.0f}}},
        };
        if (!trainer::writeRecordings(std::string(folder) + "/recordings_0", moves)) {
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<trainer::recordedMove> moves;
    std::string error;
    if (!trainer::readRecordings(in, "input", moves, &error)) {
        if (error.rfind("input", 0) != 0) __builtin_trap();
        return 0;
    }
    for (const trainer::recordedMove& move : moves) {
        if (move.className.empty() || move.className.find_first_of(" \t") != std::string::npos ||
            move.samples.empty()) {
            __builtin_trap();
        }
        for (const zvAccState& s : move.samples) {
            if (!std::isfinite(s.accX) || !std::isfinite(s.accY) || !std::isfinite(s.accZ)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
