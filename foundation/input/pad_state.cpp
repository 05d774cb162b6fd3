// The gamepad state snapshot and its change bits, and the capabilities
// record. Setters mark a change only when a value really changes.
#include <cmath>

#include "foundation/input/gamepad.h"

namespace Vorn {

namespace {

// The tolerance of the float values compared with a margin.
constexpr float kEpsilon = 2e-6f;

}  // namespace

GamePadInterface::PadState::PadState() {
    // With an out zone of 1, a value is clamped only when its size exceeds 1. Reset leaves the
    // zones alone, so the ones a user sets later are kept.
    for (Vector2<float>& zone : outZones) zone = {1.0f, 1.0f};
    Reset();
}

void GamePadInterface::PadState::Reset() {
    // Buttons are cleared and marked as changed only if one may be nonzero. The values below are
    // zeroed without setting a change bit.
    if ((flags & kButtonsAllZero) == 0) {
        for (uint8_t& b : buttons) b = 0;
        flags |= kButtonsAllZero | kChangedButton;
    }
    for (Vector2<float>& s : sticks) s = {};
    for (Vector3<float>& a : accelerations) a = {};
    position = {};
    for (float& w : weights) w = 0.0f;
    averageWeight = 0.0f;
    distance = 0.0f;
    orientation = {};
    angularSpeed = {};
    angle = {};
    for (Vector3<float>& d : direction) d = {};
    somethingValidOnBoard = false;
    averageWeightValid = false;
}

void GamePadInterface::PadState::SetButton(int32_t button, uint8_t value) {
    if (buttons[button] == value) return;
    buttons[button] = value;
    flags |= kChangedButton;
    // The mark goes off with the first nonzero value. A release does not set it again, because
    // other buttons may still be down; Reset does that.
    if (value != 0) flags &= ~kButtonsAllZero;
}

void GamePadInterface::PadState::SetStickComponent(int32_t stick, int32_t axis, float value) {
    const float dead = axis == 0 ? deadZones[stick].x : deadZones[stick].y;
    const float out = axis == 0 ? outZones[stick].x : outZones[stick].y;
    // Both comparisons are strict and nothing is rescaled: with zones 0.25 and 0.75, an input of
    // 0.25 stays 0.25, 0.5 stays 0.5 and -0.8 becomes -1.
    if (std::fabs(value) < dead) {
        value = 0.0f;
    } else if (std::fabs(value) > out) {
        value = value >= 0.0f ? 1.0f : -1.0f;
    }
    float& stored = axis == 0 ? sticks[stick].x : sticks[stick].y;
    // Compared after the zones are applied, so movement inside the dead zone marks nothing. The
    // stored value stays put on a tiny step, so slow drift adds up until it passes the margin.
    if (std::fabs(stored - value) > kEpsilon) {
        stored = value;
        flags |= kChangedStick;
    }
}

void GamePadInterface::PadState::SetAcceleration(int32_t accelerometer,
                                                 const Vector3<float>& value) {
    // Uses the vector's own comparison, not kEpsilon as the sticks and the distance do.
    if (accelerations[accelerometer] == value) return;
    accelerations[accelerometer] = value;
    flags |= kChangedMotion;
}

void GamePadInterface::PadState::SetOrientation(const Vector2<float>& value) {
    if (orientation == value) return;
    orientation = value;
    flags |= kChangedMotion;
}

void GamePadInterface::PadState::SetPosition(const Vector2<float>& value) {
    if (position == value) return;
    position = value;
    flags |= kChangedMotion;
}

void GamePadInterface::PadState::SetDistance(float value) {
    if (std::fabs(distance - value) <= kEpsilon) return;
    distance = value;
    flags |= kChangedMotion;
}

void GamePadInterface::Capabilities::SetButton(int32_t button, bool present) {
    // Bit 0 means present and the other bits are kept: 2 becomes 3 when present, and 3 becomes 2
    // when not.
    buttons[button] = static_cast<uint8_t>(present ? (buttons[button] | 1) : (buttons[button] & ~1));
}

void GamePadInterface::Capabilities::SetAllButtons(bool present, bool analog) {
    // Overwrites the whole byte (present and analog give 1 + 2 = 3), so call it before SetButton
    // makes exceptions.
    for (uint8_t& b : buttons) b = static_cast<uint8_t>((present ? 1 : 0) + (analog ? 2 : 0));
}

void GamePadInterface::Capabilities::SetAllSticks(bool present) {
    for (uint8_t& s : sticks) s = present ? 1 : 0;
}

void GamePadInterface::Capabilities::SetAccelerometerPresent(int32_t accelerometer, bool present) {
    accelerometers[accelerometer] = present ? 1 : 0;
}

}  // namespace Vorn
