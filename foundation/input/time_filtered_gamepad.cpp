// The time-filtered pad: the previous frame's state and per-button press
// times, and the questions asked of them (pressed, released, held, changed).
// Main thread (the device manager's two passes).
#include <cmath>
#include <cstring>

#include "foundation/input/gamepad_hook.h"

namespace Vorn {

namespace {

// The tolerance is absolute and the comparison strict: a difference of exactly epsilon counts as
// unchanged, and so does a NaN on either side.
bool Differs(float a, float b, float epsilon) { return std::fabs(a - b) > epsilon; }

// Each component is judged alone, not the length of the difference: 1.5e-6 on all three axes is
// about 2.6e-6 long, yet unchanged at an epsilon of 2e-6.
bool Differs(const Vector3<float>& a, const Vector3<float>& b, float epsilon) {
    return Differs(a.x, b.x, epsilon) || Differs(a.y, b.y, epsilon) || Differs(a.z, b.z, epsilon);
}

}  // namespace

// A button already down when the hook is created keeps kNotDown until it is released and pressed
// again, because the first snapshot already shows it down and no press is seen.
TimeFilteredGamePad::TimeFilteredGamePad(GamePad* pad) : GamePadHook(pad) {
    for (uint32_t& t : m_heldSince) t = kNotDown;
}

bool TimeFilteredGamePad::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || GamePadHook::IsAKindOf(name);
}

// Must run before Update in each frame: it saves the state and time of the last frame, which
// Update then overwrites. Without this pass the differences would span several frames.
InteractiveDevice::ConnectionStateMask TimeFilteredGamePad::UpdateConnectionState(uint32_t time) {
    m_previousTime = m_currentTime;
    m_previous = GetPadState();
    return m_attached->UpdateConnectionState(time);
}

void TimeFilteredGamePad::Update(uint32_t time) {
    const PadState& state = GetPadState();
    m_attached->Update(time);
    // Set before the early return below, so that held times go on growing while no button value
    // changes.
    m_currentTime = time;
    const uint8_t threshold = GetButtonDownThreshold();
    if (!state.SomeButtonValueChanged()) return;
    for (int32_t b = 0; b < kButtonCount; ++b) {
        const Button button = static_cast<Button>(b);
        if (state.buttons[b] >= threshold) {
            // Stamped only on the crossing of the threshold; a button that stays down with a
            // varying value keeps its first press time.
            if (HasJustBeenPressed(button)) m_heldSince[b] = m_currentTime;
        } else {
            m_heldSince[b] = kNotDown;
        }
    }
}

// The snapshot is cleared along with the pad, or the next questions would compare a reset pad with
// values from before the reset. Unlike the two update passes, this accepts a hook with nothing
// attached.
void TimeFilteredGamePad::ResetState() {
    if (m_attached != nullptr) m_attached->ResetState();
    m_previous.Reset();
}

// True only in the frame in which the held time reaches the duration. Pressed at 100 with a
// duration of 500, times 590 and 606 give 490 and 506, so true; one frame later the earlier value
// is 506 and the answer is false again. A duration of 0 never gives true.
bool TimeFilteredGamePad::IsHeld(Button button, uint32_t duration) const {
    const uint32_t since = m_heldSince[button];
    if (since == kNotDown) return false;
    return m_previousTime - since < duration && m_currentTime - since >= duration;
}

// The old value is judged by the present threshold, not last frame's: if a button rests at 100
// while the threshold drops from 128 to 90, no press is reported.
bool TimeFilteredGamePad::HasJustBeenPressed(Button button) const {
    return m_previous.buttons[button] < GetButtonDownThreshold() && IsDown(button);
}

bool TimeFilteredGamePad::HasJustBeenReleased(Button button) const {
    return m_previous.buttons[button] >= GetButtonDownThreshold() && !IsDown(button);
}

// Gives 0 in the frame of the press, and kNotDown for a button without a press time, so callers
// must test for that value before comparing durations. The unsigned subtraction stays right when
// the clock wraps: from 0xFFFFFFF0 to 0x10 is 32.
uint32_t TimeFilteredGamePad::GetHeldTime(Button button) const {
    const uint32_t since = m_heldSince[button];
    return since == kNotDown ? kNotDown : m_currentTime - since;
}

// Signed, so a release shows as a negative number: from 200 to 30 gives -170.
int32_t TimeFilteredGamePad::GetButtonDifference(Button button) const {
    return static_cast<int32_t>(GetButton(button)) - static_cast<int32_t>(m_previous.buttons[button]);
}

Vector2<float> TimeFilteredGamePad::GetStickDifference(Stick stick) const {
    return GetStick(stick) - m_previous.sticks[stick];
}

Vector3<float> TimeFilteredGamePad::GetAccelerationDifference(Accelerometer accelerometer) const {
    return GetAcceleration(accelerometer) - m_previous.accelerations[accelerometer];
}

Vector2<float> TimeFilteredGamePad::GetOrientationDifference() const {
    return GetOrientation() - m_previous.orientation;
}

Vector2<float> TimeFilteredGamePad::GetPositionDifference() const {
    return GetPosition() - m_previous.position;
}

float TimeFilteredGamePad::GetDistanceDifference() const {
    return GetDistance() - m_previous.distance;
}

void TimeFilteredGamePad::GetWeightValueDifference(float (&out)[4]) const {
    const float* now = GetWeightValues();
    for (int i = 0; i < 4; ++i) out[i] = now[i] - m_previous.weights[i];
}

Vector3<float> TimeFilteredGamePad::GetAngularSpeedDifference() const {
    return GetAngularSpeed() - m_previous.angularSpeed;
}

Vector3<float> TimeFilteredGamePad::GetAngleDifference() const {
    return GetAngle() - m_previous.angle;
}

void TimeFilteredGamePad::GetDirectionDifference(Vector3<float> (&out)[3]) const {
    const Vector3<float>* now = GetDirection();
    for (int i = 0; i < 3; ++i) out[i] = now[i] - m_previous.direction[i];
}

bool TimeFilteredGamePad::GetAverageWeightValueChanged() const {
    return Differs(GetAverageWeightValue(), m_previous.averageWeight, 2e-6f);
}

bool TimeFilteredGamePad::GetAngularSpeedValueChanged() const {
    return Differs(GetAngularSpeed(), m_previous.angularSpeed, 2e-6f);
}

bool TimeFilteredGamePad::GetAngleValueChanged() const {
    return Differs(GetAngle(), m_previous.angle, 2e-6f);
}

bool TimeFilteredGamePad::GetDirectionValueChanged() const {
    const Vector3<float>* now = GetDirection();
    for (int i = 0; i < 3; ++i) {
        if (Differs(now[i], m_previous.direction[i], 4e-6f)) return true;
    }
    return false;
}

bool TimeFilteredGamePad::ButtonValueChanged(Button button) const {
    return GetButton(button) != m_previous.buttons[button];
}

// Compared exactly, with no tolerance, so the smallest movement counts. Here a NaN component reads
// as changed, the opposite of Differs.
bool TimeFilteredGamePad::StickValueChanged(Stick stick) const {
    return !(GetStick(stick) == m_previous.sticks[stick]);
}

bool TimeFilteredGamePad::AccelerationValueChanged(Accelerometer accelerometer) const {
    return !(GetAcceleration(accelerometer) == m_previous.accelerations[accelerometer]);
}

bool TimeFilteredGamePad::PositionValueChanged() const {
    return !(GetPosition() == m_previous.position);
}

bool TimeFilteredGamePad::DistanceValueChanged() const {
    return Differs(GetDistance(), m_previous.distance, 2e-6f);
}

bool TimeFilteredGamePad::WeightValueChanged() const {
    const float* now = GetWeightValues();
    for (int i = 0; i < 4; ++i) {
        if (Differs(now[i], m_previous.weights[i], 1e-6f)) return true;
    }
    return false;
}

bool TimeFilteredGamePad::IsSomethingValidOnBoardValueChanged() const {
    return m_previous.SomethingValidOnBoardValueChanged();
}

bool TimeFilteredGamePad::IsAverageWeightValidValueChanged() const {
    return m_previous.AverageWeightValidValueChanged();
}

}  // namespace Vorn
