/*
 * Feeds hand-made samples to the swing detectors and checks on which update they report. A swing
 * is a run of samples moving one way that starts beyond one threshold, ends beyond another and
 * lasts neither too short nor too long. Detector watches three axes of one accelerometer and
 * reports when the required ones swing together; AccelDetector follows a single axis and keeps the
 * details of its swing. Each update takes the time step along with the values, so a test sets a
 * swing's duration through the step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/input/ino_slash.h"

namespace {

// Feeds samples on one axis (the other two stay 0) into a detector that
// requires one direction on that axis; returns the updates that reported.
std::vector<int> FeedAxis(int axis, int required, float step, const std::vector<float>& samples) {
    // A new detector for each call keeps a run from one case out of the next.
    Detector d;
    int req[3] = {0, 0, 0};
    req[axis] = required;
    d.Arm(0, req[0], req[1], req[2]);
    std::vector<int> hits;
    for (size_t i = 0; i < samples.size(); ++i) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        v[axis] = samples[i];
        d.Update(step, v[0], v[1], v[2]);
        // The report is read after each update because it does not last: a swing completed by
        // sample 2 is gone at sample 3.
        if (d.SlashDetected()) hits.push_back(static_cast<int>(i));
    }
    return hits;
}

TEST(InoSlash, SwingsAreDetectedInsideTheirWindowsAndNotOutside) {
    constexpr float k30 = 1.0f / 30.0f;
    constexpr float k15 = 1.0f / 15.0f;
    constexpr int R = Detector::kRequireRising;
    constexpr int F = Detector::kRequireFalling;
    struct Case {
        const char* why;
        int axis;
        int required;
        float step;
        std::vector<float> samples;
        std::vector<int> hits;
    };
    // A run of n samples lasts n - 1 steps: three samples at 1/30 s take 0.067 s and pass, two
    // take 0.033 s and fail. The pairs of rows close in on each limit from both sides, such as
    // 0.14 s against 0.16 s, or an end at -2.6 against -2.4.
    const Case cases[] = {
        {"x rising in 0.067 s", 0, R, k30, {-1.5f, 0.0f, 1.5f}, {2}},
        {"x rising in 0.033 s is too quick", 0, R, k30, {-1.5f, 1.5f}, {}},
        {"x rising over 0.2 s is too slow", 0, R, k15, {-1.5f, -0.5f, 0.5f, 1.5f}, {}},
        {"x rising in 0.14 s", 0, R, 0.07f, {-1.5f, 0.0f, 1.5f}, {2}},
        {"x rising in 0.16 s", 0, R, 0.08f, {-1.5f, 0.0f, 1.5f}, {}},
        {"a run starting between the thresholds", 0, R, k30, {-1.0f, 0.0f, 1.5f, 3.0f}, {}},
        {"a run ending short of the end threshold", 0, R, k30, {-1.5f, 0.0f, 1.1f}, {}},
        {"reported once; the next update starts a new run", 0, R, k30,
         {-1.5f, 0.0f, 1.5f, 2.5f, 3.5f}, {2}},
        {"a rising swing does not fire a falling requirement", 0, F, k30, {-1.5f, 0.0f, 1.5f}, {}},
        {"x falling", 0, F, k30, {1.5f, 0.0f, -1.5f}, {2}},
        {"a turn starts a new run", 0, R, k30, {-1.5f, 0.0f, -1.6f, 0.0f, 1.5f}, {4}},
        {"y rising from below -2 to above 0.5", 1, R, k30, {-2.5f, -0.5f, 1.0f}, {2}},
        {"y rising ending at 0.4", 1, R, k30, {-2.5f, -0.5f, 0.4f}, {}},
        {"y falling from above 0.5 to below -2.5", 1, F, k30, {1.0f, -1.0f, -2.6f}, {2}},
        {"y falling ending at -2.4", 1, F, k30, {1.0f, -1.0f, -2.4f}, {}},
        {"z rising", 2, R, k30, {-2.5f, -0.5f, 1.0f}, {2}},
        {"z falling", 2, F, k30, {1.0f, -1.0f, -2.6f}, {2}},
        {"the x band does not apply to z", 2, R, k30, {-1.5f, 0.0f, 1.5f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Comparing the whole list makes a missed, late or repeated report fail alike.
        EXPECT_EQ(FeedAxis(c.axis, c.required, c.step, c.samples), c.hits);
    }
}

TEST(InoSlash, ADetectorNeedsEveryRequiredAxisInTheSameUpdate) {
    constexpr float k30 = 1.0f / 30.0f;
    const float x[] = {-1.5f, 0.0f, 1.5f};
    const float yWith[] = {1.0f, -1.0f, -2.6f};
    // Ends at -2.0, short of the falling threshold that the -2.6 above passes; x is the same in
    // both, so only y decides.
    const float yWithout[] = {1.0f, -1.0f, -2.0f};
    struct Case {
        const char* why;
        int accelerometer;
        int rx, ry, rz;
        const float* y;
        bool detected;
    };
    // The requirements are plain numbers here: 1 is rising, -1 falling, and 0 or another value
    // leaves the axis out.
    const Case cases[] = {
        {"x rising and y falling together", 0, 1, -1, 0, yWith, true},
        {"y short of its threshold", 0, 1, -1, 0, yWithout, false},
        {"only x required", 0, 1, 0, 0, yWithout, true},
        {"the extension's accelerometer watches the same way", 1, 1, -1, 0, yWith, true},
        {"nothing required never reports", 0, 0, 0, 0, yWith, false},
        {"other values mean not looked at", 0, 2, 5, 0, yWith, false},
        {"an unknown accelerometer is not armed", 2, 1, -1, 0, yWith, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Detector d;
        d.Arm(c.accelerometer, c.rx, c.ry, c.rz);
        bool detected = false;
        for (int i = 0; i < 3; ++i) {
            d.Update(k30, x[i], c.y[i], 0.0f);
            // Kept over all three updates, so a row expecting no report also fails on an early
            // one.
            detected = detected || d.SlashDetected();
        }
        EXPECT_EQ(detected, c.detected);
    }
    Detector idle;
    EXPECT_EQ(idle.GetAccelerometer(), Detector::kNotArmed) << "detectors start idle";
}

TEST(InoSlash, TheAxisReportsItsStrongestSwing) {
    AccelDetector axis;
    // The first tester takes the rising swing, from below -1.2 to above 1.2, and the second the
    // falling one.
    axis.SetTesters(Slash::CreateTester(-1.2f, 1.2f, 0.15f), Slash::CreateTester(1.2f, -1.2f, 0.15f));
    const float samples[] = {-1.5f, 0.0f, 1.5f};
    for (float v : samples) axis.Update(1.0f / 30.0f, v);
    EXPECT_TRUE(axis.IsDetected());
    EXPECT_EQ(axis.GetStrongest().direction, Slash::kRising);
    EXPECT_FLOAT_EQ(axis.GetStrongest().delta, 3.0f);
    EXPECT_FLOAT_EQ(axis.GetStrongest().start.value, -1.5f);
    // Three samples but two steps: the first sample only opens the run. The delta is likewise end
    // minus start, 1.5 - (-1.5) = 3.
    EXPECT_NEAR(axis.GetStrongest().duration, 2.0f / 30.0f, 1e-6f);
    // The value still rises, yet the finished swing is dropped on the next update, and the
    // strongest swing goes back to none with it.
    axis.Update(1.0f / 30.0f, 1.6f);
    EXPECT_FALSE(axis.IsDetected());
    EXPECT_EQ(axis.GetStrongest().direction, Slash::kNone);
}

}  // namespace
