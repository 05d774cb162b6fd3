// Slash (swing) detection: a slash is the acceleration on one axis running
// from beyond a start threshold to beyond an end threshold, in the axis's
// direction, within a time window. Each acceleration hook owns ten detectors,
// exposed to the engine as buttons 120-129. Main thread (the hook's update).
#pragma once

#include <cstdint>

// One sample of an axis: acceleration in g, and seconds since the detector
// started.
struct SlashValue {
    float value = 0.0f;
    float time = 0.0f;
};

// A detected swing, or the thresholds of a direction detector.
struct Slash {
    static constexpr int32_t kRising = 1;
    static constexpr int32_t kFalling = 0;
    static constexpr int32_t kNone = 3;

    // Start and end values, and the longest duration in seconds (kept in the
    // duration field); every other field 0.
    static Slash CreateTester(float startValue, float endValue, float maxDuration);

    int32_t direction = kNone;
    SlashValue start;
    SlashValue end;
    float duration = 0.0f;  // seconds, |end time - start time|
    float delta = 0.0f;     // end value - start value
};

// Watches one axis for swings in one direction.
class AccelDirectionDetector {
public:
    // A swing lasts more than this many seconds.
    static constexpr float kMinDuration = 0.05f;

    AccelDirectionDetector(int32_t direction, const Slash& tester);

    // timeStep in seconds, value in g.
    void Update(float timeStep, float value);
    bool IsInSlash() const { return m_inSlash; }
    const Slash& GetDetected() const { return m_detected; }
    int32_t GetDirection() const { return m_direction; }
    void SetTester(const Slash& tester) { m_tester = tester; }

private:
    Slash m_tester;
    Slash m_detected;
    bool m_inSlash = false;
    int32_t m_direction;
    float m_elapsed = 0.0f;
    SlashValue m_start;
    SlashValue m_end;
    float m_current = 0.0f;
    float m_previous = 0.0f;
};

// One axis: a rising and a falling detector.
class AccelDetector {
public:
    AccelDetector();

    void Update(float timeStep, float value);
    void SetTesters(const Slash& rising, const Slash& falling);
    const AccelDirectionDetector& Rising() const { return m_rising; }
    const AccelDirectionDetector& Falling() const { return m_falling; }
    bool IsDetected() const { return m_detected; }
    // The larger of this update's two swings (by |delta|).
    const Slash& GetStrongest() const { return m_strongest; }

private:
    AccelDirectionDetector m_rising;
    AccelDirectionDetector m_falling;
    Slash m_strongest;
    bool m_detected = false;
};

// One slash button: the swings required on each axis of one accelerometer.
class Detector {
public:
    static constexpr int32_t kNotArmed = -1;
    // Required directions per axis.
    static constexpr int32_t kRequireRising = 1;
    static constexpr int32_t kRequireFalling = -1;
    static constexpr int32_t kIgnoreAxis = 0;

    Detector();

    // Watches the accelerometer (0 the remote, 1 the extension; anything
    // else disarms) and requires, per axis, kRequireRising, kRequireFalling
    // or kIgnoreAxis.
    void Arm(int32_t accelerometer, int32_t x, int32_t y, int32_t z);
    int32_t GetAccelerometer() const { return m_accelerometer; }
    // timeStep in seconds; x, y, z in g. Only an armed detector updates.
    void Update(float timeStep, float x, float y, float z);
    // True when every required swing happened in this update (false when
    // nothing is required).
    bool SlashDetected() const;
    const AccelDetector& Axis(int32_t axis) const { return m_axes[axis]; }

private:
    AccelDetector m_axes[3];
    int32_t m_accelerometer = kNotArmed;
    int32_t m_required[3] = {kIgnoreAxis, kIgnoreAxis, kIgnoreAxis};
};
