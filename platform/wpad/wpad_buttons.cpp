// A live device's presses and releases, shown to the game a state a frame.
// Used by the kernel's remotes, SDL's pads and the keyboard alike.
#include "platform/wpad/wpad_live.h"

void WPADHostButtons::Change(uint32_t bits, bool down) {
    for (uint32_t b = 0; b < 32; ++b) {
        if (((bits >> b) & 1u) == 0) continue;
        uint8_t& pending = pending_[b];
        // The state the changes told so far end in: an odd count of them
        // turns the shown state over.
        const bool last = (((shown_ >> b) & 1u) != 0) != ((pending & 1u) != 0);
        if (last == down) continue;  // no change (a key's repeat, a press told twice)
        ++pending;
        // Faster than a player presses: a press and a release waiting go
        // (the changes alternate, so any two), the state they end in stays.
        if (pending > kPendingMax) pending -= 2;
    }
}

void WPADHostButtons::Press(uint32_t bits) { Change(bits, true); }

void WPADHostButtons::Release(uint32_t bits) { Change(bits, false); }

void WPADHostButtons::Hold(uint32_t held) {
    Change(held, true);
    Change(~held, false);
}

uint32_t WPADHostButtons::NextFrame() {
    for (uint32_t b = 0; b < 32; ++b) {
        if (pending_[b] == 0) continue;
        shown_ ^= 1u << b;
        --pending_[b];
    }
    return shown_;
}
