// Slash detection on the three axes of one accelerometer. A run starts
// wherever the axis turns; a slash is reported on the single update at which
// a run that began beyond the start threshold crosses the end threshold in
// more than 0.05 and less than the tester's seconds.
#include "engine/base/input/ino_slash.h"

#include <cmath>

namespace {

// Per axis x, y, z: rising (start, end) and falling (start, end) values in
// g; every swing must last less than kMaxDuration seconds.
struct AxisThresholds {
    float risingStart, risingEnd, fallingStart, fallingEnd;
};
constexpr AxisThresholds kThresholds[3] = {
    {-1.2f, 1.2f, 1.2f, -1.2f},
    {-2.0f, 0.5f, 0.5f, -2.5f},
    {-2.0f, 0.5f, 0.5f, -2.5f},
};
constexpr float kMaxDuration = 0.15f;

}  // namespace

Slash Slash::CreateTester(float startValue, float endValue, float maxDuration) {
    Slash s;
    s.direction = kFalling;  // 0, like every field but the three thresholds
    s.start.value = startValue;
    s.end.value = endValue;
    s.duration = maxDuration;
    return s;
}

AccelDirectionDetector::AccelDirectionDetector(int32_t direction, const Slash& tester)
    : m_tester(tester), m_direction(direction) {}

void AccelDirectionDetector::Update(float timeStep, float value) {
    const float sign = m_direction == Slash::kRising ? 1.0f : -1.0f;
    m_elapsed += timeStep;
    m_previous = m_current;
    m_current = value;
    m_detected.direction = Slash::kNone;
    m_detected.delta = 0.0f;
    if (!m_inSlash && sign * (m_current - m_previous) > 0.0f) {
        m_end = SlashValue{m_current, m_elapsed};
        Slash candidate;
        candidate.direction = m_direction;
        candidate.start = m_start;
        candidate.end = m_end;
        candidate.duration = std::fabs(m_end.time - m_start.time);
        candidate.delta = m_end.value - m_start.value;
        if (candidate.duration < m_tester.duration && candidate.duration > kMinDuration &&
            sign * (candidate.start.value - m_tester.start.value) < 0.0f &&
            sign * (candidate.end.value - m_tester.end.value) > 0.0f) {
            m_inSlash = true;
            m_detected = candidate;
        }
    } else {
        m_inSlash = false;
        m_start = m_end = SlashValue{m_current, m_elapsed};
    }
}

AccelDetector::AccelDetector()
    : m_rising(Slash::kRising, Slash{}), m_falling(Slash::kFalling, Slash{}) {}

void AccelDetector::SetTesters(const Slash& rising, const Slash& falling) {
    m_rising.SetTester(rising);
    m_falling.SetTester(falling);
}

void AccelDetector::Update(float timeStep, float value) {
    m_rising.Update(timeStep, value);
    m_falling.Update(timeStep, value);
    m_detected = m_rising.IsInSlash() || m_falling.IsInSlash();
    m_strongest = std::fabs(m_rising.GetDetected().delta) > std::fabs(m_falling.GetDetected().delta)
                      ? m_rising.GetDetected()
                      : m_falling.GetDetected();
}

Detector::Detector() {
    for (int32_t axis = 0; axis < 3; ++axis) {
        const AxisThresholds& t = kThresholds[axis];
        m_axes[axis].SetTesters(Slash::CreateTester(t.risingStart, t.risingEnd, kMaxDuration),
                                Slash::CreateTester(t.fallingStart, t.fallingEnd, kMaxDuration));
    }
}

void Detector::Arm(int32_t accelerometer, int32_t x, int32_t y, int32_t z) {
    m_accelerometer = accelerometer == 0 || accelerometer == 1 ? accelerometer : kNotArmed;
    m_required[0] = x;
    m_required[1] = y;
    m_required[2] = z;
}

void Detector::Update(float timeStep, float x, float y, float z) {
    if (m_accelerometer != 0 && m_accelerometer != 1) return;
    m_axes[0].Update(timeStep, x);
    m_axes[1].Update(timeStep, y);
    m_axes[2].Update(timeStep, z);
}

bool Detector::SlashDetected() const {
    bool anyRequired = false;
    for (int32_t axis = 0; axis < 3; ++axis) {
        const int32_t required = m_required[axis];
        if (required == kRequireRising) {
            anyRequired = true;
            if (!m_axes[axis].Rising().IsInSlash()) return false;
        } else if (required == kRequireFalling) {
            anyRequired = true;
            if (!m_axes[axis].Falling().IsInSlash()) return false;
        }
    }
    return anyRequired;
}
