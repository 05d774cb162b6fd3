// The random managers. Generator 1 needs the foundation's generator, which
// the library's start creates (Vorn::Random::pRef).
#include "engine/base/random_manager.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "engine/base/log.h"
#include "foundation/text/random.h"
#include "platform/os/crt.h"

// Draws integers and floats from the source the caller names, and seeds that source. The manager
// keeps no generator state of its own: the sequences live in the C library and in the foundation's
// generator, so a seed set here affects other users of the same source.
RandomManager* RandomManager::m_instance = nullptr;

namespace {

// With assertions compiled out this can return null; the draws then fall back to a and SetSeed
// does nothing.
Vorn::Random* Foundation() {
    assert(Vorn::Random::pRef != nullptr &&
           "RandomManager: generator 1 used before the foundation library started");
    return Vorn::Random::pRef;
}

}  // namespace

RandomManager& RandomManager::Instance(const char* /*file*/, int32_t /*line*/) {
    // Built once, on the first call; until then m_instance is null.
    static RandomManager instance;
    m_instance = &instance;
    return instance;
}

int32_t RandomManager::RandInt(Generator generator, int32_t a, int32_t b) {
    // 64-bit: (b - a) * 32767 overflows 32 bits for wide ranges.
    const int64_t span = int64_t{b} - a;
    switch (generator) {
        case CLibrary: {
            // Multiplying before dividing keeps the precision: for 0 to 10, a draw of 16384 gives
            // 163840 / 32767 = 5. Only the top draw, 32767, reaches 10, and it becomes 9.
            const int64_t value = a + span * crt::rand() / crt::RAND_MAX_VALUE;
            return static_cast<int32_t>(value == b ? value - 1 : value);
        }
        case Subtractive: {
            Vorn::Random* random = Foundation();
            if (random == nullptr) return a;
            const double value = random->InRange(static_cast<float>(a), static_cast<float>(b));
            // The float range can round past the integer bounds.
            const double low = std::min(a, b), high = std::max(a, b);
            // As a float 2147483647 becomes 2147483648, which does not fit int32_t. Clamping in
            // double, which holds each int32_t exactly, comes before the cast.
            return static_cast<int32_t>(std::clamp(std::trunc(value), low, high));
        }
        case Fixed:
            return static_cast<int32_t>(a + span / 2);
    }
    // Reached only when generator is none of the three named values.
    return a;
}

float RandomManager::RandFloat(Generator generator, float a, float b) {
    switch (generator) {
        case CLibrary:
            // Unlike RandInt, the top draw is kept, so b itself can be returned.
            return a + (b - a) * static_cast<float>(crt::rand()) / static_cast<float>(crt::RAND_MAX_VALUE);
        case Subtractive: {
            Vorn::Random* random = Foundation();
            return random != nullptr ? random->InRange(a, b) : a;
        }
        case Fixed:
            return a + (b - a) * 0.5f;
    }
    return a;
}

void RandomManager::SetSeed(Generator generator, uint32_t seed) {
    LOG_Msg(0, 0, "Using seed %d for random number generator ", static_cast<int32_t>(seed));
    switch (generator) {
        case CLibrary:
            crt::srand(seed);
            break;
        case Subtractive:
            if (Vorn::Random* random = Foundation()) random->SetSeed(seed != 0 ? seed : 1);
            break;
        case Fixed:
            break;
    }
}
