// The uniform (subtractive, modulus 10^9) and ziggurat generators, and the
// Random singleton that holds one of each. Seeding and drawing hold the
// generator's own lock.
#include "foundation/text/random.h"

#include <cmath>
#include <cstdlib>

#include "foundation/thread/system_time.h"

namespace Vorn {

namespace {

// Two independent generators stand behind Random: a 55-word lagged table that yields integers
// below 10^9, and a strip-table sampler of normal and exponential values driven by a 32-bit shift
// register. Seeding fills the tables and must come before any draw, which the constructors of
// RandomBase and ZigRandomGenerator see to. Seeding and the public draws take the generator's
// lock; the private helpers take none and rely on their caller holding it.
constexpr int32_t kSeedConstant = 161'803'398;

}  // namespace

template <class Lock>
void UniformRandomGeneratorT<Lock>::SetSeed(int32_t seed) {
    AutoLock<Lock> guard(m_lock);
    m_seed = seed;
    if (m_seed == 0) m_seed = static_cast<int32_t>(static_cast<uint32_t>(Time::GetCpuCycle()));
    if (m_seed > 0) m_seed = -m_seed;

    // 64-bit so that the magnitude of the most negative seed is exact.
    const int64_t magnitude = -static_cast<int64_t>(m_seed);
    // For the most negative seed the magnitude is 2147483648, the difference 1985680250 and the
    // start word 985680250, so it still fits a table entry.
    int64_t mj = std::llabs(kSeedConstant - magnitude) % kModulus;
    m_table[55] = static_cast<int32_t>(mj);
    int64_t mk = 1;
    for (int i = 1; i <= 54; ++i) {
        // 21 and 55 share no factor, so ii visits each of 1 to 54 once (21, 42, 8, ...) and slot
        // 55 keeps the start word. Slot 0 is never used.
        const int ii = (21 * i) % 55;
        m_table[ii] = static_cast<int32_t>(mk);
        mk = mj - mk;
        if (mk < 0) mk += kModulus;
        mj = m_table[ii];
    }
    for (int k = 0; k < 4; ++k) {
        for (int i = 1; i <= 55; ++i) {
            // Both operands lie in [0, 10^9), so the difference fits an int32_t and adding the
            // modulus once brings a negative one back into range.
            m_table[i] -= m_table[1 + (i + 30) % 55];
            if (m_table[i] < 0) m_table[i] += kModulus;
        }
    }
    // Draw advances both cursors before reading, so the first draw combines slots 1 and 32. They
    // must keep this distance as they wrap from 55 to 1.
    m_next = 0;
    m_nextPlus31 = 31;
}

template <class Lock>
int32_t UniformRandomGeneratorT<Lock>::Draw() {
    AutoLock<Lock> guard(m_lock);
    if (++m_next == 56) m_next = 1;
    if (++m_nextPlus31 == 56) m_nextPlus31 = 1;
    int32_t v = m_table[m_next] - m_table[m_nextPlus31];
    if (v < 0) v += kModulus;
    m_table[m_next] = v;
    return v;
}

// The header declares these instantiations extern, so another lock type needs a line both there
// and here.
template class UniformRandomGeneratorT<BlockingLock>;
template class UniformRandomGeneratorT<NulLock>;

ZigRandomGenerator::ZigRandomGenerator(uint32_t seed) {
    SetSeed(seed != 0 ? seed : Time::Get());
}

void ZigRandomGenerator::SetSeed(uint32_t seed) {
    AutoLock<BlockingLock> guard(m_lock);
    m_initialised = true;
    // The seed is XORed in, so a used generator does not restart its sequence when given the same
    // seed again, and seed 0 leaves a non-zero state as it was.
    m_state ^= seed;
    // A zero state would make the shift register give zeros for ever.
    if (m_state == 0) m_state = 123'456'789u;

    const double m1 = 2147483648.0;
    const double m2 = 4294967296.0;

    double dn = 3.442619855899;
    double tn = dn;
    const double vn = 9.91256303526217e-3;
    double q = vn / std::exp(-0.5 * dn * dn);
    m_kn[0] = static_cast<uint32_t>((dn / q) * m1);
    // A zero threshold can never be met, so strip 1 goes to NormalTail every time. The loop below
    // fills entries 127 down to 2 only.
    m_kn[1] = 0;
    m_wn[0] = static_cast<float>(q / m1);
    m_wn[127] = static_cast<float>(dn / m1);
    m_fn[0] = 1.0f;
    m_fn[127] = static_cast<float>(std::exp(-0.5 * dn * dn));
    for (int i = 126; i >= 1; --i) {
        dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
        m_kn[i + 1] = static_cast<uint32_t>((dn / tn) * m1);
        tn = dn;
        m_fn[i] = static_cast<float>(std::exp(-0.5 * dn * dn));
        m_wn[i] = static_cast<float>(dn / m1);
    }

    double de = 7.697117470131487;
    double te = de;
    const double ve = 3.949659822581572e-3;
    q = ve / std::exp(-de);
    m_ke[0] = static_cast<uint32_t>((de / q) * m2);
    m_ke[1] = 0;
    m_we[0] = static_cast<float>(q / m2);
    m_we[255] = static_cast<float>(de / m2);
    m_fe[0] = 1.0f;
    m_fe[255] = static_cast<float>(std::exp(-de));
    for (int i = 254; i >= 1; --i) {
        de = -std::log(ve / de + std::exp(-de));
        m_ke[i + 1] = static_cast<uint32_t>((de / te) * m2);
        te = de;
        m_fe[i] = static_cast<float>(std::exp(-de));
        m_we[i] = static_cast<float>(de / m2);
    }
}

uint32_t ZigRandomGenerator::Shr3() {
    const uint32_t jz = m_state;
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return jz + m_state;
}

float ZigRandomGenerator::Uni() {
    // The factor is slightly below 2^-32, so the result stays strictly between 0 and 1 (at least
    // about 9e-8) and the logarithms taken of it are finite.
    return static_cast<float>(0.5 + static_cast<int32_t>(Shr3()) * 0.2328306e-9);
}

float ZigRandomGenerator::NormalTail(int32_t hz, uint32_t iz) {
    const float r = 3.442620f;
    for (;;) {
        float x = static_cast<float>(hz) * m_wn[iz];
        if (iz == 0) {
            float y = 0.0f;
            do {
                x = static_cast<float>(-std::log(Uni()) * 0.2904764);
                y = -std::log(Uni());
            } while (y + y < x * x);
            return hz > 0 ? r + x : -r - x;
        }
        if (m_fn[iz] + Uni() * (m_fn[iz - 1] - m_fn[iz]) < std::exp(-0.5f * x * x)) return x;
        hz = static_cast<int32_t>(Shr3());
        iz = static_cast<uint32_t>(hz) & 127;
        const uint32_t magnitude = hz < 0 ? 0u - static_cast<uint32_t>(hz) : static_cast<uint32_t>(hz);
        if (magnitude < m_kn[iz]) return static_cast<float>(hz) * m_wn[iz];
    }
}

float ZigRandomGenerator::ExponentialTail(uint32_t jz, uint32_t iz) {
    for (;;) {
        if (iz == 0) return 7.69711f - std::log(Uni());
        const float x = static_cast<float>(jz) * m_we[iz];
        if (m_fe[iz] + Uni() * (m_fe[iz - 1] - m_fe[iz]) < std::exp(-x)) return x;
        jz = Shr3();
        iz = jz & 255;
        if (jz < m_ke[iz]) return static_cast<float>(jz) * m_we[iz];
    }
}

float ZigRandomGenerator::Normal() {
    AutoLock<BlockingLock> guard(m_lock);
    const auto hz = static_cast<int32_t>(Shr3());
    const uint32_t iz = static_cast<uint32_t>(hz) & 127;
    // Negated as unsigned, because the most negative hz has no positive int32_t counterpart.
    const uint32_t magnitude = hz < 0 ? 0u - static_cast<uint32_t>(hz) : static_cast<uint32_t>(hz);
    if (magnitude < m_kn[iz]) return static_cast<float>(hz) * m_wn[iz];
    return NormalTail(hz, iz);
}

float ZigRandomGenerator::Exponential() {
    AutoLock<BlockingLock> guard(m_lock);
    const uint32_t jz = Shr3();
    const uint32_t iz = jz & 255;
    if (jz < m_ke[iz]) return static_cast<float>(jz) * m_we[iz];
    return ExponentialTail(jz, iz);
}

Random* Random::pRef = nullptr;

Random::Random() : m_uniform(0), m_ziggurat(0) {}

void Random::SetSeed(uint32_t seed) {
    m_uniform.SetSeed(static_cast<int32_t>(seed));
    m_ziggurat.SetSeed(seed);
}

float Random::InRange(float a, float b) {
    const float f = static_cast<float>(m_uniform.RandS32()) * 1e-9f;
    return std::fmaf(f, b - a, a);
}

}  // namespace Vorn
