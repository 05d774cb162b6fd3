// The scripted source of the remote model: events on frame numbers replayed
// into per-frame remote states. Host-side test and replay data; it lives in
// the host's own memory, not in the program's arenas.
#include <algorithm>
#include <cassert>

#include "platform/wpad/wpad_local.h"

// Prepares a state for the next frame, after the current one has been copied out. Buttons, pointer
// and the like carry over; errors, busy counts and refusals last one frame.
void wpad_EndFrameValues(WPADHostRemote* s) {
    // The newest sample becomes the one that is held: after three samples, accel[2] moves to
    // accel[0] and the count drops to 1. After a frame with none, the count rises to 1 and
    // accel[0] is used as it stands.
    if (s->sampleCount > 1) s->accel[0] = s->accel[s->sampleCount - 1];
    s->sampleCount = 1;
    s->error = 0;
    s->speakerBusy = 0;
    s->infoRefusals = 0;
}

// The other event methods end here. Only the fields that belong to kind matter in value; NextFrame
// ignores the rest, except for Kind::Remote, which takes them all.
WPADHostScript& WPADHostScript::Add(uint32_t frame, int32_t channel, Kind kind,
                                    const WPADHostRemote& value) {
    assert(channel >= 0 && channel < WPAD_MAX_CONTROLLERS && "a script names channels 0-3");
    // Comparing with the last event is enough, because the flag stays false until NextFrame sorts.
    // Frames 5, 3, 4 clear it at the 3.
    if (!events_.empty() && frame < events_.back().frame) sorted_ = false;
    // An event at frame n makes the script at least n + 1 frames long, so that the frame is
    // played.
    length_ = std::max(length_, frame + 1);
    events_.push_back(Event{frame, channel, kind, value});
    return *this;
}

WPADHostScript& WPADHostScript::Connect(uint32_t frame, int32_t channel, int32_t type) {
    return Add(frame, channel, Kind::Connect, {.deviceType = type});
}

WPADHostScript& WPADHostScript::Disconnect(uint32_t frame, int32_t channel) {
    return Add(frame, channel, Kind::Disconnect, {});
}

WPADHostScript& WPADHostScript::DeviceType(uint32_t frame, int32_t channel, int32_t type) {
    return Add(frame, channel, Kind::Type, {.deviceType = type});
}

WPADHostScript& WPADHostScript::Buttons(uint32_t frame, int32_t channel, uint32_t held) {
    return Add(frame, channel, Kind::Buttons, {.buttons = held});
}

WPADHostScript& WPADHostScript::Accel(uint32_t frame, int32_t channel, KPADVec3 accel) {
    return Add(frame, channel, Kind::Accel, {.accel = {accel}});
}

WPADHostScript& WPADHostScript::Samples(uint32_t frame, int32_t channel,
                                        const std::vector<KPADVec3>& accels) {
    // NextFrame copies the samples into an array of this size, as does the copy below.
    assert(accels.size() <= WPAD_HOST_FRAME_SAMPLES_MAX && "too many samples for one frame");
    WPADHostRemote v;
    v.sampleCount = static_cast<uint32_t>(accels.size());
    std::copy(accels.begin(), accels.end(), v.accel);
    return Add(frame, channel, Kind::Samples, v);
}

WPADHostScript& WPADHostScript::Pointer(uint32_t frame, int32_t channel, KPADVec2 pos,
                                        uint8_t valid, float distance) {
    return Add(frame, channel, Kind::Pointer,
               {.pointer = pos, .pointerValid = valid, .distance = distance});
}

WPADHostScript& WPADHostScript::Horizon(uint32_t frame, int32_t channel, KPADVec2 horizon) {
    return Add(frame, channel, Kind::Horizon, {.horizon = horizon});
}

WPADHostScript& WPADHostScript::Battery(uint32_t frame, int32_t channel, uint8_t level, bool low) {
    return Add(frame, channel, Kind::Battery, {.batteryLevel = level, .batteryLow = low});
}

WPADHostScript& WPADHostScript::SampleError(uint32_t frame, int32_t channel, int8_t error) {
    return Add(frame, channel, Kind::Error, {.error = error});
}

WPADHostScript& WPADHostScript::SpeakerBusy(uint32_t frame, int32_t channel, uint32_t commands) {
    return Add(frame, channel, Kind::SpeakerBusy, {.speakerBusy = commands});
}

WPADHostScript& WPADHostScript::RefuseInfo(uint32_t frame, int32_t channel, uint32_t requests) {
    return Add(frame, channel, Kind::RefuseInfo, {.infoRefusals = requests});
}

// Replaces the channel's whole state, present included, so a remote with present false also
// disconnects.
WPADHostScript& WPADHostScript::Remote(uint32_t frame, int32_t channel,
                                       const WPADHostRemote& remote) {
    return Add(frame, channel, Kind::Remote, remote);
}

// Only lengthens the script; a smaller number than the current length changes nothing.
WPADHostScript& WPADHostScript::Length(uint32_t frames) {
    length_ = std::max(length_, frames);
    return *this;
}

uint32_t WPADHostScript::FrameCount() const { return length_; }

WPADHostScript& WPADHostScript::GameStart(uint32_t frame) {
    // Unlike events, marks are not sorted later, so they must be added in rising order, one per
    // frame.
    assert((marks_.frames.empty() || marks_.frames.back() < frame) && "game starts are marked in order");
    marks_.frames.push_back(frame);
    return Length(frame + 1);
}

// Plays frames and drops them until the source stands at its next mark, so the events passed over
// still shape the state. frame must point to the source's own counter, which NextFrame advances.
// From frame 20 with a mark at 50, frames 20-49 are dropped and 50 is the next one out. A source
// that ends early stops the loop, and the mark is used up either way.
void wpad_GoToGameStart(WPADHostSource* source, const uint32_t* frame, WPADHostGameMarks* marks) {
    uint32_t mark = 0;
    if (!marks->Ahead(*frame, &mark)) return;
    WPADHostRemote passed[WPAD_MAX_CONTROLLERS];
    while (*frame < mark && source->NextFrame(passed)) {
    }
    ++marks->next;
}

void WPADHostScript::GameStarts() { wpad_GoToGameStart(this, &frame_, &marks_); }

// Events, marks and length stay; only the position and the remotes' states start over.
void WPADHostScript::Rewind() {
    next_ = 0;
    frame_ = 0;
    marks_.next = 0;
    for (WPADHostRemote& r : state_) r = WPADHostRemote{};
}

bool WPADHostScript::NextFrame(WPADHostRemote (&remotes)[WPAD_MAX_CONTROLLERS]) {
    if (!sorted_) {
        // Only the frame order matters; events of one frame keep their order.
        std::stable_sort(events_.begin() + static_cast<std::ptrdiff_t>(next_), events_.end(),
                         [](const Event& a, const Event& b) { return a.frame < b.frame; });
        // Only events not yet played were sorted. One added for a frame already past moves to
        // their front, and the <= below applies it in the frame played next.
        sorted_ = true;
    }
    if (frame_ >= FrameCount()) return false;
    for (; next_ < events_.size() && events_[next_].frame <= frame_; ++next_) {
        const Event& e = events_[next_];
        // The state persists between frames, so an event changes only its own fields and the
        // others hold until a later event.
        WPADHostRemote& s = state_[e.channel];
        const WPADHostRemote& v = e.value;
        switch (e.kind) {
            case Kind::Connect:
                s.present = true;
                s.deviceType = v.deviceType;
                break;
            case Kind::Disconnect:
                // Other values stay, so a later Connect brings the remote back with its old
                // buttons and pointer.
                s.present = false;
                break;
            case Kind::Type:
                s.deviceType = v.deviceType;
                break;
            case Kind::Buttons:
                s.buttons = v.buttons;
                break;
            case Kind::Accel:
                s.sampleCount = 1;
                s.accel[0] = v.accel[0];
                break;
            case Kind::Samples:
                s.sampleCount = v.sampleCount;
                std::copy(v.accel, v.accel + v.sampleCount, s.accel);
                break;
            case Kind::Pointer:
                s.pointer = v.pointer;
                s.pointerValid = v.pointerValid;
                s.distance = v.distance;
                break;
            case Kind::Horizon:
                s.horizon = v.horizon;
                break;
            case Kind::Battery:
                s.batteryLevel = v.batteryLevel;
                s.batteryLow = v.batteryLow;
                break;
            case Kind::Error:
                s.error = v.error;
                break;
            case Kind::SpeakerBusy:
                // Added up, so several events in one frame count together; wpad_EndFrameValues
                // zeroes the sum after the frame.
                s.speakerBusy += v.speakerBusy;
                break;
            case Kind::RefuseInfo:
                s.infoRefusals += v.infoRefusals;
                break;
            case Kind::Remote:
                s = v;
                break;
        }
    }
    for (int32_t i = 0; i < WPAD_MAX_CONTROLLERS; ++i) {
        // Copied out before the reset, or the caller would miss this frame's error, counts and
        // extra samples.
        remotes[i] = state_[i];
        wpad_EndFrameValues(&state_[i]);
    }
    ++frame_;
    return true;
}
