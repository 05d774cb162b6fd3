// Play states and viewports of interface elements.
#include "ui/ui_interface.h"

namespace Interface {

// ---------------------------------------------------------------- playback
bool CPlayback::OwnerActive() const { return m_owner != nullptr && m_owner->IsActive(); }

// Null is refused and the former owner stays, so an owner cannot be detached through this call.
int CPlayback::SetOwner(CListElement* owner) {
    if (owner == nullptr) return 0;
    m_owner = owner;
    return 1;
}

// A NaN ratio fails the comparison too, and a refused value leaves the old speed in force.
int CPlayback::SetSpeedByRatio(float ratio) {
    if (!(ratio > 0.0f)) return 0;
    m_speed = ratio;
    return 1;
}

int CPlayback::FrameInfo_SetFramesPerSecond(float fps) {
    if (!(fps > 0.0f)) return 0;
    m_fps = fps;
    return 1;
}

int CPlayback::FrameInfo_SetNumberOfFrames(int32_t count) {
    if (count <= 0) return 0;
    m_frameCount = count;
    return 1;
}

// Stores a frame with the request flag cleared, unlike SetTimeCursorByFrame. Out-of-range frames
// are refused, not clamped: with 10 frames, 9 is accepted and 10 returns 0.
int CPlayback::FrameInfo_SetCurrentFrame(int32_t frame) {
    if (frame < 0 || frame >= m_frameCount) return 0;
    m_current.requested = 0;
    m_current.value = frame;
    return 1;
}

// Records a requested jump and clamps it, so -3 becomes 0 and a frame past the end becomes
// GetLastFrame(). Without a known frame count it refuses.
int CPlayback::SetTimeCursorByFrame(int32_t frame) {
    if (m_frameCount <= 0) return 0;
    if (frame < 0) frame = 0;
    if (frame > GetLastFrame()) frame = GetLastFrame();
    m_current.requested = 1;
    m_current.value = frame;
    return 1;
}

int CPlayback::Pause() {
    if (!m_playing) return 0;
    m_playing = false;
    return 1;
}

int CPlayback::Resume() {
    if (m_playing || !OwnerActive()) return 0;
    m_playing = true;
    return 1;
}

// The result is Resume's alone: a playback already running is rewound yet returns 0.
int CPlayback::Restart() {
    SetTimeCursorByFrame(0);
    return Resume();
}

int CPlayback::PauseByGame() {
    if (!m_playing) return 0;
    m_pausedByGame = true;
    return 1;
}

int CPlayback::ResumeByGame() {
    if (m_playing || !OwnerActive() || !m_pausedByGame) return 0;
    m_pausedByGame = false;
    return 1;
}

int CPlayback::CopyFrameInfoTo(CPlayback* other) const {
    if (other == nullptr) return 0;
    other->m_fps = m_fps;
    other->m_current = m_current;
    other->m_frameCount = m_frameCount;
    return 1;
}

// Speed, owner and countdown are left alone in the target; frame data travels separately through
// CopyFrameInfoTo.
int CPlayback::CopyPlayInfoTo(CPlayback* other) const {
    if (other == nullptr) return 0;
    other->m_playing = m_playing;
    other->m_pausedByGame = m_pausedByGame;
    other->m_loopCount = m_loopCount;
    other->m_loop = m_loop;
    return 1;
}

// Only subtracts; the countdown may drop below zero, and nothing is triggered here when it does.
int CPlayback::Advance(float seconds) {
    if (!(seconds > 0.0f)) return 0;
    m_countDown -= seconds;
    return 1;
}

// ---------------------------------------------------------------- viewport
int CViewport::Reset() {
    x = 0;
    y = 0;
    w = 1;
    h = 1;
    return 1;
}

// Null resets to the full 0, 0, 1, 1 area but still returns 0.
int CViewport::Copy(const CViewport* other) {
    if (other == nullptr) {
        Reset();
        return 0;
    }
    *this = *other;
    return 1;
}

// Repairs the fields in place and returns 0 if it had to change one, so callers get a usable
// viewport either way. For example x 1.5 becomes 0.99 and w -2 becomes 0.01. The sum of x and w is
// not limited to 1.
int CViewport::Validate() {
    int ok = 1;
    if (w <= 0) w = 0.01f, ok = 0;
    if (h <= 0) h = 0.01f, ok = 0;
    if (x >= 1) x = 0.99f, ok = 0;
    if (y >= 1) y = 0.99f, ok = 0;
    if (x < 0) x = 0, ok = 0;
    if (y < 0) y = 0, ok = 0;
    return ok;
}

int CViewport::SetPosition(float px, float py) {
    x = px;
    y = py;
    return Validate();
}

int CViewport::SetSize(float pw, float ph) {
    w = pw;
    h = ph;
    return Validate();
}

int CViewport::Scale(float sx, float sy) {
    w *= sx;
    h *= sy;
    return Validate();
}

// Maps parent-relative values into the parent's own space. With x 0.5 and w 0.5 inside a parent
// with x 0.25 and w 0.5, x becomes 0.5 * 0.5 + 0.25 = 0.5 and w becomes 0.25.
int CViewport::TransformByParent(const CViewport* parent) {
    if (parent == nullptr) return 0;
    x = x * parent->w + parent->x;
    y = y * parent->h + parent->y;
    w *= parent->w;
    h *= parent->h;
    return Validate();
}

}  // namespace Interface
