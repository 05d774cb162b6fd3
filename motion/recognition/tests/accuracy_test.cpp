// The motion accuracy calculator's figure for a class.
#include "motion/recognition/accuracy.h"

#include <gtest/gtest.h>

#include <vector>

#include "motion/recognition/tests/support/kit_fixture.h"

namespace {

using info = zv::gaussianXMotionAccuracyCalculator::ArrayInfo;

// The table runs records of class, diameter, valid score and score through a fresh calculator for
// each case, and asks for one class's figure at a given factor. The expected values follow from a
// width, diameter times factor, and a margin, valid score minus score. A record contributes margin
// over width, at most 1, and contributions c combine as 1 minus the product of (1 - c).
class Accuracy : public recogtest::kitTest {};

TEST_F(Accuracy, CasesTable) {
    struct Case {
        const char* why;
        std::vector<info> records;
        short cls;
        float factor;
        float expected;
    };
    // In the worked example the margin 1.0 - 0.5 = 0.5 over the width 0.8 gives 0.625. Half the
    // factor makes the width 0.4, so the ratio passes 1 and is cut to 1.
    const Case cases[] = {
        {"worked example", {{0, 0.8f, 1.0f, 0.5f}}, 0, 1.0f, 0.625f},
        {"half the factor halves the width", {{0, 0.8f, 1.0f, 0.5f}}, 0, 0.5f, 1.0f},
        {"margin at least the width gives 1", {{0, 0.6f, 1.0f, 0.2f}}, 0, 1.0f, 1.0f},
        {"two contributions of 0.5", {{0, 1.0f, 1.0f, 0.5f}, {0, 1.0f, 1.0f, 0.5f}}, 0, 1.0f, 0.75f},
        {"score equal to the valid score does not count", {{0, 1.0f, 1.0f, 1.0f}}, 0, 1.0f, 0.0f},
        {"other classes never count", {{1, 1.0f, 1.0f, 0.0f}, {0, 1.0f, 1.0f, 0.5f}}, 0, 1.0f, 0.5f},
        {"no record of the class", {{1, 1.0f, 1.0f, 0.0f}}, 0, 1.0f, 0.0f},
        // Diameter 2 is cut to v = 1: width 1, margin 0.5, contribution 0.5.
        {"diameter above v uses v", {{0, 2.0f, 1.0f, 0.5f}}, 0, 1.0f, 0.5f},
        // Diameter 0 rises to 0.6 v: width 0.6, margin 0.3, contribution 0.5.
        {"missing diameter uses 0.6 v", {{0, 0.0f, 1.0f, 0.7f}}, 0, 1.0f, 0.5f},
        {"a factor of 0 measures nothing", {{0, 1.0f, 1.0f, 0.5f}}, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zv::gaussianXMotionAccuracyCalculator calc;
        for (const info& r : c.records) calc.add(r);
        EXPECT_NEAR(calc.calcMotionAccuracy(c.cls, c.factor), c.expected, 1e-6f);
    }
}

TEST_F(Accuracy, OnlyTheFourBestContributionsCount) {
    zv::gaussianXMotionAccuracyCalculator calc;
    // Contributions 0.1, 0.5, 0.2, 0.5, 0.5, 0.5 (width 1, margins as given):
    // the four 0.5s count, the 0.1 and 0.2 do not.
    for (float margin : {0.1f, 0.5f, 0.2f, 0.5f, 0.5f, 0.5f}) calc.add({0, 1.0f, 1.0f, 1.0f - margin});
    // The expected figure is 0.9375. Counting the 0.1 and 0.2 as well would give 0.955, far
    // outside the tolerance.
    EXPECT_NEAR(calc.calcMotionAccuracy(0, 1.0f), 1.0f - 0.5f * 0.5f * 0.5f * 0.5f, 1e-6f);
}

}  // namespace
