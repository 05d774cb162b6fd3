// The three random generators and their seeding.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/random_manager.h"
#include "foundation/text/random.h"
#include "platform/os/crt.h"

namespace {

// Checks RandomManager's generators against fixed numbers or against a second generator stepped
// alongside. The fixture sends log text to g_logged and points Vorn::Random::pRef at its own
// generator; TearDown puts both old values back. The sink lambda captures nothing, so its text has
// to land in this file-level vector, which SetUp clears. Tests that expect an exact sequence seed
// the generator first, because each draw moves it on.
std::vector<std::string> g_logged;

class RandomManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_logged.clear();
        m_previousSink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) {
            g_logged.emplace_back(text);
        });
        m_previousRandom = Vorn::Random::pRef;
        Vorn::Random::pRef = &m_random;
    }
    void TearDown() override {
        Vorn::Random::pRef = m_previousRandom;
        LOG_SetSink(m_previousSink);
    }

    RandomManager& rm = RandomManager::Instance(__FILE__, __LINE__);
    Vorn::Random m_random;

private:
    LOG_tdpfn_Sink m_previousSink = nullptr;
    Vorn::Random* m_previousRandom = nullptr;
};

}  // namespace

TEST_F(RandomManagerTest, TheSingletonIsMadeOnFirstUse) {
    EXPECT_EQ(RandomManager::m_instance, &rm);
    EXPECT_EQ(&RandomManager::Instance(), &rm);
}

// The fixed results fit a plus half the width, truncated: 3 + 5/2 = 5 and -3 + 3/2 = -2. The
// widest range has width 4294967295, more than an int32 holds; half of it added to INT32_MIN gives
// -1.
TEST_F(RandomManagerTest, IntegerCases) {
    struct Case {
        const char* why;
        RandomManager::Generator generator;
        int32_t a, b, expected;
    } cases[] = {
        {"empty range gives b - 1", RandomManager::CLibrary, 5, 5, 4},
        {"fixed: the middle", RandomManager::Fixed, 3, 8, 5},
        {"fixed: rounded toward zero", RandomManager::Fixed, -3, 0, -2},
        {"fixed: the widest range", RandomManager::Fixed, INT32_MIN, INT32_MAX, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rm.RandInt(c.generator, c.a, c.b), c.expected);
    }
    EXPECT_EQ(rm.RandFloat(RandomManager::Fixed, 1.0f, 2.0f), 1.5f);
}

TEST_F(RandomManagerTest, GeneratorZeroIsTheStandardSequence) {
    rm.SetSeed(RandomManager::CLibrary, 1);
    ASSERT_FALSE(g_logged.empty());
    EXPECT_EQ(g_logged.back(), "Using seed 1 for random number generator ");
    // The C standard's generator from seed 1: 16838, 5758, 10113, ...
    EXPECT_EQ(rm.RandInt(RandomManager::CLibrary, 0, 32767), 16838);
    EXPECT_EQ(rm.RandInt(RandomManager::CLibrary, 0, 32767), 5758);
    EXPECT_FLOAT_EQ(rm.RandFloat(RandomManager::CLibrary, 0.0f, 1.0f), 10113.0f / 32767.0f);
    // The fourth draw is scaled by the width with integer division: 1751500 / 32767 = 53, so the
    // result is 153. The first two draws used width 32767, which cancels the divisor and shows the
    // raw values.
    EXPECT_EQ(rm.RandInt(RandomManager::CLibrary, 100, 200), 100 + 100 * 17515 / 32767);

    for (int i = 0; i < 1000; ++i) {
        const int32_t v = rm.RandInt(RandomManager::CLibrary, INT32_MIN, INT32_MAX);
        ASSERT_GE(v, INT32_MIN);
        ASSERT_LT(v, INT32_MAX);
    }
}

TEST_F(RandomManagerTest, GeneratorOneIsTheFoundationGenerator) {
    Vorn::Random reference;
    reference.SetSeed(1);
    rm.SetSeed(RandomManager::Subtractive, 0);  // 0 becomes 1
    // Both generators must be drawn from in the same order, two draws a pass, or every later
    // comparison is off by a step.
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const float expected = reference.InRange(10.0f, 20.0f);
        const int32_t got = rm.RandInt(RandomManager::Subtractive, 10, 20);
        EXPECT_EQ(got, static_cast<int32_t>(expected));
        EXPECT_GE(got, 10);
        EXPECT_LE(got, 20);
        EXPECT_EQ(rm.RandFloat(RandomManager::Subtractive, -1.0f, 1.0f), reference.InRange(-1.0f, 1.0f));
    }
    // Both bounds become 2147483648.0f as floats, one past the largest int32, so the result has to
    // be limited after the conversion.
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = rm.RandInt(RandomManager::Subtractive, INT32_MAX - 10, INT32_MAX);
        ASSERT_GE(v, INT32_MAX - 10) << "rounding through floats stays in range";
    }
}
