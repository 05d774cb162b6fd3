#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/text/random.h"
#include "platform/os/os.h"

namespace {

using Vorn::UniformRandom;

// Draws of the subtractive generator computed by an independent script from
// the published form of the method.
const int32_t kSequenceMinus12345[] = {860606660, 925464728, 418061483, 289637592,
                                       142246568, 449612039, 246526603, 216867683};

std::vector<int32_t> Draws(UniformRandom& generator, size_t n) {
    std::vector<int32_t> out(n);
    for (auto& v : out) v = generator.RandS32();
    return out;
}

struct ClockGuard {
    ~ClockGuard() { OSSetClockMode(OSClockMode::Real); }
};

TEST(UniformRandom, SequenceFromANegativeSeedAndItsPositiveTwin) {
    const int32_t seeds[] = {-12345, 12345};
    for (int32_t seed : seeds) {
        SCOPED_TRACE(seed);
        UniformRandom generator(seed);
        const std::vector<int32_t> draws = Draws(generator, 200);
        EXPECT_TRUE(std::equal(std::begin(kSequenceMinus12345), std::end(kSequenceMinus12345), draws.begin()));
        EXPECT_EQ(draws[99], 801926549);
        EXPECT_EQ(draws[199], 152669763);
        for (int32_t v : draws) ASSERT_TRUE(v >= 0 && v < 1'000'000'000);
    }
}

TEST(UniformRandom, TheMostNegativeSeedIsExact) {
    UniformRandom generator(INT32_MIN);
    EXPECT_EQ(Draws(generator, 3), (std::vector<int32_t>{629095554, 170237823, 435706070}));
}

TEST(UniformRandom, SeedZeroTakesTheTimeBase) {
    ClockGuard guard;
    OSSetClockMode(OSClockMode::Manual, 1000);
    UniformRandom first(0);
    // At tick 1000 the seed is -1000.
    EXPECT_EQ(Draws(first, 3), (std::vector<int32_t>{837421850, 433373803, 318232978}));
    OSAdvanceVirtualClock(1);
    UniformRandom second(0);
    UniformRandom sameTick(-1001);
    const std::vector<int32_t> secondDraws = Draws(second, 3);
    EXPECT_EQ(secondDraws, Draws(sameTick, 3));
    EXPECT_NE(secondDraws, (std::vector<int32_t>{837421850, 433373803, 318232978}));
}

TEST(UniformRandom, ConcurrentDrawsShareOneSequence) {
    UniformRandom reference(777);
    std::vector<int32_t> expected = Draws(reference, 4000);
    UniformRandom shared(777);
    std::vector<std::vector<int32_t>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& out : perThread) {
        threads.emplace_back([&shared, &out] { out = Draws(shared, 1000); });
    }
    for (auto& t : threads) t.join();
    std::vector<int32_t> all;
    for (const auto& out : perThread) all.insert(all.end(), out.begin(), out.end());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(Random, InRangeScalesOneDraw) {
    auto random = std::make_unique<Vorn::Random>();
    random->SetSeed(static_cast<uint32_t>(-12345));
    EXPECT_NEAR(random->InRange(10.0f, 20.0f), 10.0f + 10.0f * 0.860606660f, 1e-5f);
    EXPECT_NEAR(random->InRange(-1.0f, 1.0f), -1.0f + 2.0f * 0.925464728f, 1e-6f);
    for (int i = 0; i < 10000; ++i) {
        const float v = random->InRange(-3.0f, 5.0f);
        ASSERT_GE(v, -3.0f);
        ASSERT_LE(v, 5.0f);
    }
}

TEST(ZigRandom, NormalAndExponentialMoments) {
    Vorn::ZigRandomGenerator zig(4242);
    EXPECT_EQ(zig.Kn(1), 0u);
    EXPECT_EQ(zig.Ke(1), 0u);
    EXPECT_EQ(zig.Fn(0), 1.0f);
    EXPECT_EQ(zig.Fe(0), 1.0f);

    constexpr int kDraws = 200000;
    double sum = 0, sumSquares = 0;
    int tail = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = zig.Normal();
        sum += x;
        sumSquares += x * x;
        if (std::fabs(x) > 3.442620) ++tail;
    }
    const double mean = sum / kDraws;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sumSquares / kDraws - mean * mean, 1.0, 0.02);
    // P(|x| > 3.44262) is about 5.76e-4: about 115 draws.
    EXPECT_GT(tail, 60);
    EXPECT_LT(tail, 180);

    double expSum = 0;
    int expTail = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = zig.Exponential();
        ASSERT_GE(x, 0.0);
        expSum += x;
        if (x > 7.69711) ++expTail;
    }
    EXPECT_NEAR(expSum / kDraws, 1.0, 0.01);
    // P(x > 7.69711) is about 4.54e-4: about 91 draws.
    EXPECT_GT(expTail, 45);
    EXPECT_LT(expTail, 150);
}

TEST(ZigRandom, ReseedingMixesIntoTheState) {
    Vorn::ZigRandomGenerator a(99);
    Vorn::ZigRandomGenerator b(99);
    EXPECT_EQ(a.Normal(), b.Normal());
    b.SetSeed(5);
    EXPECT_NE(a.Normal(), b.Normal());
    // 99 ^ 99 would leave a zero state, from which the shift register only
    // gives zeros; it is replaced.
    Vorn::ZigRandomGenerator c(99);
    c.SetSeed(99);
    for (int i = 0; i < 100; ++i) ASSERT_NE(c.Exponential(), 0.0f);
}

}  // namespace
