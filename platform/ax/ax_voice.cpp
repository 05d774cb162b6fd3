// The voice array and the calls that change a voice. Each call takes the
// interrupt lock so that a frame never sees half a change; the program
// usually holds it already (the lock nests).
#include <cassert>
#include <cmath>
#include <cstring>

#include "platform/ax/ax_local.h"
#include "platform/os/os.h"

using ax_local::g_mixer;

namespace {

// Runs body on the voice under the interrupt lock; a null voice is ignored.
template <typename F>
void WithVoice(AXVPB* voice, F body) {
    if (voice == nullptr) return;
    BOOL level = OSDisableInterrupts();
    body(voice->pb);
    OSRestoreInterrupts(level);
}

// Resets the voice before telling its owner, so the callback gets a voice that is already free,
// with its userContext cleared; the pointer and the index still identify it. Both callers hold the
// interrupt lock, so the callback runs under it.
void Drop(AXVPB* voice) {
    // Copied out first because ResetVoice zeroes the callback with the rest of the voice.
    AXVoiceCallback callback = voice->callback;
    ax_local::ResetVoice(voice, voice->index);
    if (callback != nullptr) callback(voice);
}

}  // namespace

namespace ax_local {

// The index comes in by value, so it survives the memset even when the caller read it from this
// same voice. Zeroing also marks the voice free and leaves its mix at zero until AXSetVoiceMix.
void ResetVoice(AXVPB* voice, uint32_t index) {
    std::memset(voice, 0, sizeof(*voice));
    voice->index = index;
    voice->pb.ve.currentVolume = 0x7FFF;
    // With ratioLo zero this is a ratio of exactly 1.0 in the 16.16 form that AXSetVoiceSrcRatio
    // writes.
    voice->pb.src.ratioHi = 1;
    voice->pb.lpf.a0 = 0x7FFF;
}

}  // namespace ax_local

// Takes the first free voice, or else steals the one with the lowest priority strictly below the
// request; null means neither was found. With voices held at 5 and 20, a request at 5 gets null
// and one at 30 takes a voice held at 5.
AXVPB* AXAcquireVoice(uint32_t priority, AXVoiceCallback callback, uint32_t userContext) {
    assert(priority > AX_PRIORITY_FREE && priority <= AX_PRIORITY_MAX && "AXAcquireVoice: priority 1 to 31");
    BOOL level = OSDisableInterrupts();
    AXVPB* chosen = nullptr;
    for (AXVPB& voice : g_mixer.voices) {
        if (voice.priority == AX_PRIORITY_FREE) {
            chosen = &voice;
            break;
        }
    }
    if (chosen == nullptr) {
        for (AXVPB& voice : g_mixer.voices) {
            if (voice.priority < priority && (chosen == nullptr || voice.priority < chosen->priority)) chosen = &voice;
        }
        if (chosen != nullptr) Drop(chosen);
    }
    if (chosen != nullptr) {
        // Needed after Drop too: the old owner's callback was handed the voice and may have
        // changed it.
        ax_local::ResetVoice(chosen, chosen->index);
        chosen->priority = priority;
        chosen->callback = callback;
        chosen->userContext = userContext;
    }
    OSRestoreInterrupts(level);
    return chosen;
}

// The owner gives the voice up itself here, so its callback is not run, unlike in AXHostDropVoice.
void AXFreeVoice(AXVPB* voice) {
    if (voice == nullptr) return;
    BOOL level = OSDisableInterrupts();
    ax_local::ResetVoice(voice, voice->index);
    OSRestoreInterrupts(level);
}

void AXHostDropVoice(AXVPB* voice) {
    if (voice == nullptr) return;
    BOOL level = OSDisableInterrupts();
    // A free voice has no owner to tell, so dropping twice runs the callback once.
    if (voice->priority != AX_PRIORITY_FREE) Drop(voice);
    OSRestoreInterrupts(level);
}

AXVPB* AXHostGetVoice(uint32_t index) { return index < AX_MAX_VOICES ? &g_mixer.voices[index] : nullptr; }

void AXSetVoicePriority(AXVPB* voice, uint32_t priority) {
    // AX_PRIORITY_FREE is refused because it would offer the voice to the next AXAcquireVoice
    // without a reset or a word to its owner.
    if (voice == nullptr || priority == AX_PRIORITY_FREE || priority > AX_PRIORITY_MAX) return;
    BOOL level = OSDisableInterrupts();
    voice->priority = priority;
    OSRestoreInterrupts(level);
}

void AXSetVoiceState(AXVPB* voice, uint16_t state) {
    WithVoice(voice, [&](AXPB& pb) { pb.state = state; });
}
void AXSetVoiceType(AXVPB*, uint16_t) {}
void AXSetVoiceSrcType(AXVPB* voice, uint32_t type) {
    WithVoice(voice, [&](AXPB& pb) { pb.srcSelect = static_cast<uint16_t>(type); });
}
void AXSetVoiceAddr(AXVPB* voice, const AXPBADDR* addr) {
    WithVoice(voice, [&](AXPB& pb) {
        pb.addr = *addr;
        // A new address block starts a new sample, so the running position kept outside the
        // parameter block is cleared in the same locked step.
        voice->frac = 0;
        voice->primed = false;
        voice->pcmFollowsAt = 0;
    });
}
void AXSetVoiceLoopAddr(AXVPB* voice, uint32_t address) {
    WithVoice(voice, [&](AXPB& pb) { pb.addr.loopAddress = address; });
}
void AXSetVoiceEndAddr(AXVPB* voice, uint32_t address) {
    WithVoice(voice, [&](AXPB& pb) { pb.addr.endAddress = address; });
}
void AXSetVoiceCurrentAddr(AXVPB* voice, uint32_t address) {
    WithVoice(voice, [&](AXPB& pb) {
        pb.addr.currentAddress = address;
        // Unlike AXSetVoiceAddr, a jump within the sample keeps frac and primed as they are.
        voice->pcmFollowsAt = 0;
    });
}
void AXSetVoiceLoop(AXVPB* voice, uint16_t loop) {
    WithVoice(voice, [&](AXPB& pb) { pb.addr.loopFlag = loop; });
}
void AXSetVoiceAdpcm(AXVPB* voice, const AXPBADPCM* adpcm) {
    WithVoice(voice, [&](AXPB& pb) { pb.adpcm = *adpcm; });
}
void AXSetVoiceAdpcmLoop(AXVPB* voice, const AXPBADPCMLOOP* loop) {
    WithVoice(voice, [&](AXPB& pb) { pb.adpcmLoop = *loop; });
}
void AXSetVoiceSrc(AXVPB* voice, const AXPBSRC* src) {
    WithVoice(voice, [&](AXPB& pb) { pb.src = *src; });
}
void AXSetVoiceSrcRatio(AXVPB* voice, float ratio) {
    // Written as a negation so that NaN, which fails every comparison, also becomes zero;
    // converting NaN or a negative value to unsigned would be undefined.
    if (!(ratio >= 0.0f)) ratio = 0.0f;
    if (ratio > 4.0f) ratio = 4.0f;
    // 16.16 fixed point: 1.75 gives 0x1C000, stored as ratioHi 1 and ratioLo 0xC000.
    uint32_t fixed = static_cast<uint32_t>(ratio * 65536.0f);
    WithVoice(voice, [&](AXPB& pb) {
        pb.src.ratioHi = static_cast<uint16_t>(fixed >> 16);
        pb.src.ratioLo = static_cast<uint16_t>(fixed);
    });
}
void AXSetVoiceMix(AXVPB* voice, const AXPBMIX* mix) {
    WithVoice(voice, [&](AXPB& pb) { pb.mix = *mix; });
}
void AXSetVoiceVe(AXVPB* voice, const AXPBVE* ve) {
    WithVoice(voice, [&](AXPB& pb) { pb.ve = *ve; });
}
void AXSetVoiceRmtOn(AXVPB* voice, uint16_t on) {
    WithVoice(voice, [&](AXPB& pb) { pb.rmtOn = on; });
}
void AXSetVoiceRmtMix(AXVPB* voice, const AXPBRMTMIX* mix) {
    WithVoice(voice, [&](AXPB& pb) { pb.rmtMix = *mix; });
}
void AXSetVoiceLpf(AXVPB* voice, const AXPBLPF* lpf) {
    WithVoice(voice, [&](AXPB& pb) { pb.lpf = *lpf; });
}
// Replaces the two coefficients and leaves the filter's other fields, its on switch among them, as
// they were.
void AXSetVoiceLpfCoefs(AXVPB* voice, uint16_t a0, uint16_t b0) {
    WithVoice(voice, [&](AXPB& pb) {
        pb.lpf.a0 = a0;
        pb.lpf.b0 = b0;
    });
}

// Computes a one-pole low-pass in 15-bit fixed point. The two coefficients add up to 0x7FFF, which
// keeps the gain at low frequencies close to one. At 32000 Hz, a cutoff of 1000 gives a pole of
// about 0.8217, so b0 is 26926 and a0 is 5841.
void AXGetLpfCoefs(uint16_t frequency, uint16_t* a0, uint16_t* b0) {
    double pole = std::exp(-2.0 * 3.14159265358979323846 * frequency / AX_SAMPLE_RATE);
    auto b = static_cast<uint16_t>(std::lround(pole * 32768.0));
    // A cutoff of zero gives a pole of 1.0, or 32768, which would make a0 wrap below zero.
    if (b > 0x7FFF) b = 0x7FFF;
    *b0 = b;
    *a0 = static_cast<uint16_t>(0x7FFF - b);
}

// The unit follows the voice's format: nibbles for ADPCM, 16-bit samples for PCM. The voice must
// not be null.
uint32_t AXGetVoiceCurrentAddr(const AXVPB* voice) {
    BOOL level = OSDisableInterrupts();
    uint32_t address = voice->pb.addr.currentAddress;
    OSRestoreInterrupts(level);
    return address;
}

// The mixer also writes the state: a voice that reaches its end without a loop reads back as
// AX_PB_STATE_STOP.
uint16_t AXGetVoiceState(const AXVPB* voice) {
    BOOL level = OSDisableInterrupts();
    uint16_t state = voice->pb.state;
    OSRestoreInterrupts(level);
    return state;
}
