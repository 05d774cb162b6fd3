// The engine's random numbers from three generators chosen by the caller:
// 0 the console C library's rand (the C standard's sequence), 1 the
// foundation's subtractive generator (Vorn::Random, locked inside), 2 fixed
// (always the middle of the range). The singleton is made on first use; any
// thread may draw, though generator 0 has one shared sequence.
#pragma once

#include <cstdint>

class RandomManager {
public:
    enum Generator : int32_t { CLibrary = 0, Subtractive = 1, Fixed = 2 };

    // The arguments are not used.
    static RandomManager& Instance(const char* file = nullptr, int32_t line = 0);

    // 0: a + (b - a) * rand() / 32767 in integers, b - 1 when that gives b;
    // 1: the foundation generator's InRange on floats, truncated; 2: the
    // middle, rounded toward zero.
    int32_t RandInt(Generator generator, int32_t a, int32_t b);
    // 0: a + (b - a) * rand() / 32767; 1: InRange; 2: the middle.
    float RandFloat(Generator generator, float a, float b);
    // Logs the seed; 0: srand; 1: the foundation generator (0 becomes 1);
    // 2: nothing.
    void SetSeed(Generator generator, uint32_t seed);

    static RandomManager* m_instance;
};
