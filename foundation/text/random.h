// The library's random source: a subtractive uniform generator (modulus
// 10^9, 55-word table) and a ziggurat generator of normal and exponential
// variates. Each generator holds its own lock around seeding and drawing, so
// any thread may draw. Vorn::Random::pRef is set by the library's start.
#pragma once

#include <cstdint>

#include "foundation/thread/sync.h"

namespace Vorn {

template <class Lock>
class UniformRandomGeneratorT {
public:
    static constexpr int32_t kModulus = 1'000'000'000;

    // Seed 0 takes the low word of the time base; the sign of a seed does
    // not matter (s and -s give one sequence).
    void SetSeed(int32_t seed);
    // 0 <= value < 10^9.
    int32_t Draw();

protected:
    UniformRandomGeneratorT() = default;

private:
    Lock m_lock;
    int32_t m_next = 0;
    int32_t m_nextPlus31 = 31;
    int32_t m_table[56] = {};
    int32_t m_seed = 0;
};

template <class Generator>
class RandomBase : public Generator {
public:
    explicit RandomBase(int32_t seed) { Generator::SetSeed(seed); }

    // A draw times 1e-9: 0 <= value < 1 up to single-precision rounding.
    float Rand() { return static_cast<float>(Generator::Draw()) * 1e-9f; }
    // A draw: 0 <= value < 10^9.
    int32_t RandS32() { return Generator::Draw(); }
};

using UniformRandom = RandomBase<UniformRandomGeneratorT<BlockingLock>>;

// Normal and exponential variates (the ziggurat method over a 32-bit
// shift-register generator).
class ZigRandomGenerator {
public:
    // Seed 0 is replaced by the clock's seconds.
    explicit ZigRandomGenerator(uint32_t seed);
    ZigRandomGenerator(const ZigRandomGenerator&) = delete;
    ZigRandomGenerator& operator=(const ZigRandomGenerator&) = delete;

    // Rebuilds the tables and mixes the seed into the state.
    void SetSeed(uint32_t seed);
    float Normal();
    float Exponential();

    // The tables, for tests and diagnostics.
    uint32_t Kn(int i) const { return m_kn[i]; }
    uint32_t Ke(int i) const { return m_ke[i]; }
    float Wn(int i) const { return m_wn[i]; }
    float Fn(int i) const { return m_fn[i]; }
    float We(int i) const { return m_we[i]; }
    float Fe(int i) const { return m_fe[i]; }

private:
    uint32_t Shr3();
    float Uni();
    float NormalTail(int32_t hz, uint32_t iz);
    float ExponentialTail(uint32_t jz, uint32_t iz);

    bool m_initialised = false;
    uint32_t m_state = 0;
    uint32_t m_kn[128] = {};
    uint32_t m_ke[256] = {};
    float m_wn[128] = {};
    float m_fn[128] = {};
    float m_we[256] = {};
    float m_fe[256] = {};
    BlockingLock m_lock;
};

class Random {
public:
    // The uniform generator is seeded with 0 (the time base), the ziggurat
    // generator with 0 (the clock).
    Random();
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    void Constructor() {}
    void Destructor() {}

    // Seeds the uniform generator (as a signed word), then the ziggurat one.
    void SetSeed(uint32_t seed);
    // One uniform draw scaled into [a, b) in single precision.
    float InRange(float a, float b);

    UniformRandom& Uniform() { return m_uniform; }
    ZigRandomGenerator& Ziggurat() { return m_ziggurat; }

    static Random* pRef;

private:
    UniformRandom m_uniform;
    ZigRandomGenerator m_ziggurat;
};

extern template class UniformRandomGeneratorT<BlockingLock>;
extern template class UniformRandomGeneratorT<NulLock>;

}  // namespace Vorn
