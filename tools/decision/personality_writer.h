// The writer of personality files, for the tests, the fuzzer's seeds and
// the command personalityfile. Layout: script/decision/ai_personality.h.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace PersonalityWriter {

using Bytes = std::vector<uint8_t>;

struct Moment {
    int32_t value = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs;
};

struct Personality {
    uint16_t version = 0;
    uint16_t second = 10;
    int32_t value = -1;
    uint32_t nameCrc = 0;
    std::vector<int32_t> values;
    std::vector<Moment> moments;
    Bytes extra;
};

Bytes Build(const Personality& personality);

}  // namespace PersonalityWriter
