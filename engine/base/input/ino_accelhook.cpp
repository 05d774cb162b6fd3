// The acceleration hook's frame: extra buttons and slash detectors, the
// pad's new sample, the battery poll, then gravity and jerk. Main thread; the
// battery callback runs under the global interrupt lock.
#include "engine/base/input/ino_accelhook.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/base/timemanager.h"

namespace Vorn {

// Adds extra buttons, slash buttons, gravity, jerk and battery polling to a time-filtered pad.
// Button queries are routed by number through RangeOf, to the hook's own arrays and detectors or
// to the base class. Update refreshes what they read, and its order matters, because some steps
// need the old sample and others the new one. The battery request is answered through
// PadInfoCallBack, which passes only a state through this array; UpdateBatteryState acts on it in
// a later update.
std::atomic<int32_t> g_PadInfoState[4] = {};

namespace {

// The remote library fills these; a hook copies its channel's record once
// the answer has arrived. Kept outside the hooks so that an answer coming
// after a hook is gone never writes into freed memory.
WPADInfo s_padInfo[4];

enum class Range { Pad, Extra, Slash, Outside };

// Button 119 is the last extra button (index 63) and 120 the first slash button (index 0).
// Negative numbers and those in no range end as Outside, which the queries answer with false, 0 or
// kNotDown, so no array is indexed with them.
Range RangeOf(int32_t button) {
    if (button >= WIIAccelerationHook::kExtraButtonFirst &&
        button < WIIAccelerationHook::kExtraButtonFirst + WIIAccelerationHook::kExtraButtonCount) {
        return Range::Extra;
    }
    if (button >= WIIAccelerationHook::kSlashButtonFirst &&
        button < WIIAccelerationHook::kSlashButtonFirst + WIIAccelerationHook::kSlashButtonCount) {
        return Range::Slash;
    }
    if (button >= 0 && button < GamePadInterface::kButtonCount) return Range::Pad;
    return Range::Outside;
}

}  // namespace

void PadInfoCallBack(int32_t channel, int32_t result) {
    if (channel < 0 || channel >= 4) return;
    g_PadInfoState[channel].store(result == 0 ? kPadInfoArrived : kPadInfoFailed);
}

WIIAccelerationHook::WIIAccelerationHook(GamePad* pad) : TimeFilteredGamePad(pad) { Init(); }

bool WIIAccelerationHook::IsAKindOf(const char* name) const {
    return std::strcmp(name, kTypeName) == 0 || TimeFilteredGamePad::IsAKindOf(name);
}

// Clearing the valid flag makes IsBatteryLow answer false until a new record arrives. The shared
// poll state, the detectors and the gravity estimate are left as they are.
void WIIAccelerationHook::Init() {
    m_batteryCountdown = kBatteryPollPeriod;
    m_batteryInfoValid = false;
    for (int32_t i = 0; i < kExtraButtonCount; ++i) {
        m_extraNow[i] = false;
        m_extraBefore[i] = false;
    }
}

bool WIIAccelerationHook::GetButtonDown(Button button) const {
    switch (RangeOf(button)) {
        case Range::Extra: return m_extraNow[button - kExtraButtonFirst];
        // A detector holds its slash until its next update, which clears it, so for slash buttons
        // down and just pressed are the same answer.
        case Range::Slash: return m_detectors[button - kSlashButtonFirst].SlashDetected();
        case Range::Pad: return IsDown(button);
        case Range::Outside: break;
    }
    return false;
}

uint8_t WIIAccelerationHook::GetButton(Button button) const {
    switch (RangeOf(button)) {
        case Range::Extra:
        case Range::Slash: return GetButtonDown(button) ? 255 : 0;
        case Range::Pad: return TimeFilteredGamePad::GetButton(button);
        case Range::Outside: break;
    }
    return 0;
}

bool WIIAccelerationHook::ButtonHeld(Button button, uint32_t duration) const {
    // Extra and slash buttons keep no press time, so they never count as held, whatever the
    // duration.
    return RangeOf(button) == Range::Pad && IsHeld(button, duration);
}

bool WIIAccelerationHook::ButtonPressed(Button button) const {
    switch (RangeOf(button)) {
        case Range::Extra: {
            const int32_t i = button - kExtraButtonFirst;
            return m_extraNow[i] && !m_extraBefore[i];
        }
        case Range::Slash: return m_detectors[button - kSlashButtonFirst].SlashDetected();
        case Range::Pad: return HasJustBeenPressed(button);
        case Range::Outside: break;
    }
    return false;
}

bool WIIAccelerationHook::ButtonReleased(Button button) const {
    switch (RangeOf(button)) {
        case Range::Extra: {
            const int32_t i = button - kExtraButtonFirst;
            return m_extraBefore[i] && !m_extraNow[i];
        }
        // A slash is a momentary event with no release edge.
        case Range::Slash: return false;
        case Range::Pad: return HasJustBeenReleased(button);
        case Range::Outside: break;
    }
    return false;
}

uint32_t WIIAccelerationHook::GetButtonHeldTime(Button button) const {
    return RangeOf(button) == Range::Pad ? GetHeldTime(button) : kNotDown;
}

void WIIAccelerationHook::Update(uint32_t time) {
    // Must stay a reference: the base update below refreshes this state, and the code after it
    // reads the new sample through the same name.
    const PadState& state = GetPadState();
    for (int32_t i = 0; i < kExtraButtonCount; ++i) {
        // The old value has to be saved before it is overwritten, or the press and release edges
        // would be lost.
        m_extraBefore[i] = m_extraNow[i];
        // The bits are packed 32 to a word: button 93 has i = 37, which is bit 5 of word 1.
        m_extraNow[i] = ((state.extraButtons[i / 32] >> (i % 32)) & 1u) != 0;
    }

    // The state still holds the previous frame's acceleration here, so the
    // detectors run one frame behind the pad.
    const CTimeManager* clock = CTimeManager::GetInstance();
    assert(clock != nullptr && "the engine clock must exist before the pads are updated");
    const float frameTime = clock->GetRealDT();
    // With no time passed the detectors are not run and keep their last result.
    if (frameTime > 0.0f) {
        for (Detector& d : m_detectors) {
            const int32_t a = d.GetAccelerometer();
            // An unarmed detector holds -1, which would index outside the two accelerations.
            if (a != 0 && a != 1) continue;
            const Vector3<float>& acc = state.accelerations[a];
            d.Update(frameTime, acc.x, acc.y, acc.z);
        }
    }

    TimeFilteredGamePad::Update(time);
    UpdateBatteryState(time);

    for (int32_t a = 0; a < 2; ++a) {
        const Vector3<float>& now = state.accelerations[a];
        const Vector3<float>& last = m_lastAcceleration[a];
        // Each axis is compared alone: a move from (0, 0, 1) to (0.2, 0.2, 1) counts as still,
        // though one of 0.4 on a single axis does not.
        const bool still = IsEqualWithEpsilon(now.x, last.x, kStillEpsilon) &&
                           IsEqualWithEpsilon(now.y, last.y, kStillEpsilon) &&
                           IsEqualWithEpsilon(now.z, last.z, kStillEpsilon);
        if (still) {
            const float magnitude = std::sqrt(now.Dot(now));
            if (IsEqualWithEpsilon(magnitude, 1.0f, kRestBand)) {
                // Scaled to length 1: (0, 0, 1.1) is within 0.15 of 1 g and gives (0, 0, 1). The
                // same band keeps the divisor away from zero. When the remote moves, the previous
                // estimate stays.
                m_gravity[a] = now * (1.0f / magnitude);
            }
        }
        // The change per update, not divided by the frame time. It must be taken before the next
        // line, since last refers to the value overwritten there.
        m_jerk[a] = now - last;
        m_lastAcceleration[a] = now;
    }
}

// One step of the poll per call: Idle sends the request, Waiting lasts until the callback, and
// Arrived or Failed sets the next countdown and returns to Idle.
void WIIAccelerationHook::UpdateBatteryState(uint32_t) {
    const CTimeManager* clock = CTimeManager::GetInstance();
    assert(clock != nullptr && "the engine clock must exist before the pads are updated");
    const uint8_t channel = GetHardwarePortNumber();
    // Only remote channels have a battery to ask about.
    if (channel >= 4) return;
    // The update that brings the countdown to zero or below still returns here; the poll goes on
    // at the next one. It then stays expired, so the answer is looked for on each update.
    if (m_batteryCountdown > 0.0f) {
        m_batteryCountdown -= clock->GetDT();
        return;
    }
    std::atomic<int32_t>& poll = g_PadInfoState[channel];
    switch (poll.load()) {
        case kPadInfoIdle: {
            int32_t type = 0;
            if (WPADProbe(channel, &type) == WPAD_ERR_NONE && type < WPAD_DEV_FUTURE) {
                // Marked waiting before the request: the answer may come at once.
                poll.store(kPadInfoWaiting);
                if (WPADGetInfoAsync(channel, &s_padInfo[channel], &PadInfoCallBack) !=
                    WPAD_ERR_NONE) {
                    // Without this a refused request could stay in Waiting, which only the
                    // callback ends.
                    poll.store(kPadInfoFailed);
                }
            } else {
                poll.store(kPadInfoFailed);
            }
            break;
        }
        case kPadInfoWaiting:
            break;
        case kPadInfoArrived: {
            // Interrupts are off during the copy so that the library's callback side can't change
            // the record halfway through.
            const BOOL level = OSDisableInterrupts();
            m_batteryInfo = s_padInfo[channel];
            OSRestoreInterrupts(level);
            m_batteryInfoValid = true;
            m_batteryCountdown = kBatteryPollPeriod;
            poll.store(kPadInfoIdle);
            break;
        }
        case kPadInfoFailed:
            // A failure keeps the last good record and its valid flag, and only shortens the wait
            // from 120 to 10 seconds.
            m_batteryCountdown = kBatteryRetry;
            poll.store(kPadInfoIdle);
            break;
    }
}

}  // namespace Vorn
