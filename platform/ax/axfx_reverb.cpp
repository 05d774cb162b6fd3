// The effects library's high-quality reverb: a pre-delay, four damped comb
// filters and two all-pass filters per side, with a crosstalk between the
// sides. Its memory (one block, sized for the longest pre-delay) comes from
// the hooks the program gives with AXFXSetHooks, so settings never allocate.
// The callback runs in the audio frame on auxiliary bus A.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/ax/ax.h"
#include "platform/os/os.h"

namespace {

AXFXAllocFunc g_alloc = nullptr;
AXFXFreeFunc g_free = nullptr;

constexpr uint32_t kCombs = 4;
constexpr uint32_t kAllpasses = 2;
// At 32000 Hz this is 3200 samples, reserved per side whatever the current setting.
constexpr uint32_t kMaxPreDelay = AX_SAMPLE_RATE / 10;  // 0.1 s
// Mutually prime lengths; the right side is a little longer than the left.
constexpr uint32_t kCombLength[kCombs] = {809, 863, 929, 983};
constexpr uint32_t kAllpassLength[kAllpasses] = {401, 317};
constexpr uint32_t kSpread = 23;

// A feedback delay whose line points into the reverb's one block. pos stays below length, and
// store holds the damping filter's last output.
struct Comb {
    float* line;
    uint32_t length, pos;
    float feedback, store;
};
struct Allpass {
    float* line;
    uint32_t length, pos;
};
struct Side {
    float* preDelay;
    Comb comb[kCombs];
    Allpass allpass[kAllpasses];
};

// Counts the floats one side needs, and must agree with how AXFXReverbHiInit hands them out. The
// left side takes 3200 + 3584 + 718 = 7502; the right adds 23 for each of its six filters, 7640 in
// all.
uint32_t SideFloats(uint32_t spread) {
    uint32_t n = kMaxPreDelay;
    for (uint32_t c : kCombLength) n += c + spread;
    for (uint32_t a : kAllpassLength) n += a + spread;
    return n;
}

}  // namespace

// Sits at the start of the allocated block, with the delay lines right behind it. Both sides share
// one pre-delay position, while each filter keeps its own.
struct AXFXReverbHiState {
    Side side[2];
    uint32_t preDelayLength, preDelayPos;
    float damping, allpassGain, mix, crosstalk;
};

namespace {

// Turns the program's settings into the values the callback uses, clamping each one. The comb
// lengths must already be set. The delay lines are left alone, so a sounding tail carries on under
// the new settings.
void Configure(AXFX_REVERBHI* r) {
    AXFXReverbHiState& s = *r->state;
    float time = std::clamp(r->time, 0.01f, 10.0f);
    // At least one sample, so the modulo below never divides by zero; a pre-delay of 0 therefore
    // still delays by one sample.
    s.preDelayLength = std::clamp(static_cast<uint32_t>(std::clamp(r->preDelay, 0.0f, 0.1f) * AX_SAMPLE_RATE), 1u,
                                  kMaxPreDelay);
    // A shorter pre-delay can leave the position past the new end: 2000 becomes 80 when the length
    // drops to 640.
    s.preDelayPos %= s.preDelayLength;
    // Stops at 0.9, because at 1.0 the damping filter would take in nothing new from its comb.
    s.damping = std::clamp(r->damping, 0.0f, 1.0f) * 0.9f;
    // Ranges from 0.3 to 0.7; staying below one makes the all-pass loops die away.
    s.allpassGain = 0.3f + 0.4f * std::clamp(r->coloration, 0.0f, 1.0f);
    s.mix = std::clamp(r->mix, 0.0f, 1.0f);
    s.crosstalk = std::clamp(r->crosstalk, 0.0f, 1.0f);
    for (Side& side : s.side) {
        // Longer combs go round less often, so they get a smaller feedback and all of them fade
        // together. For 809 samples and 2 s the factor is about 0.916, applied some 79 times in
        // that span.
        for (Comb& comb : side.comb) {
            // 60 dB down after the reverb time.
            comb.feedback = std::pow(10.0f, -3.0f * static_cast<float>(comb.length) / (time * AX_SAMPLE_RATE));
        }
    }
}

}  // namespace

// Shutdown frees through the hook set at that moment, so the pair that allocated a reverb should
// stay in place until it is shut down.
void AXFXSetHooks(AXFXAllocFunc alloc, AXFXFreeFunc free) {
    g_alloc = alloc;
    g_free = free;
}

void AXFXGetHooks(AXFXAllocFunc* alloc, AXFXFreeFunc* free) {
    *alloc = g_alloc;
    *free = g_free;
}

bool AXFXReverbHiInit(AXFX_REVERBHI* reverb) {
    if (reverb == nullptr || g_alloc == nullptr) return false;
    uint32_t floats = SideFloats(0) + SideFloats(kSpread);
    uint32_t bytes = sizeof(AXFXReverbHiState) + floats * sizeof(float);
    void* block = g_alloc(bytes);
    if (block == nullptr) {
        OSReport("AXFX: no memory for the reverb (%u bytes)\n", bytes);
        return false;
    }
    // The callback reads each delay slot before writing it, so the lines must start as silence.
    std::memset(block, 0, bytes);
    auto* state = new (block) AXFXReverbHiState{};
    auto* next = reinterpret_cast<float*>(state + 1);
    for (uint32_t i = 0; i < 2; ++i) {
        Side& side = state->side[i];
        uint32_t spread = i * kSpread;
        side.preDelay = next;
        next += kMaxPreDelay;
        for (uint32_t c = 0; c < kCombs; ++c) {
            side.comb[c] = Comb{next, kCombLength[c] + spread, 0, 0.0f, 0.0f};
            next += side.comb[c].length;
        }
        for (uint32_t a = 0; a < kAllpasses; ++a) {
            side.allpass[a] = Allpass{next, kAllpassLength[a] + spread, 0};
            next += side.allpass[a].length;
        }
    }
    // The state is published and configured in one locked step, since Configure reads it through
    // reverb->state and a frame in between would find zero lengths and gains.
    BOOL level = OSDisableInterrupts();
    reverb->state = state;
    Configure(reverb);
    OSRestoreInterrupts(level);
    return true;
}

bool AXFXReverbHiSettings(AXFX_REVERBHI* reverb) {
    if (reverb == nullptr || reverb->state == nullptr) return false;
    BOOL level = OSDisableInterrupts();
    Configure(reverb);
    OSRestoreInterrupts(level);
    return true;
}

void AXFXReverbHiShutdown(AXFX_REVERBHI* reverb) {
    if (reverb == nullptr || reverb->state == nullptr) return;
    // Detaching under the lock means a later frame finds null and returns, so the block can be
    // freed after the lock is released.
    BOOL level = OSDisableInterrupts();
    AXFXReverbHiState* state = reverb->state;
    reverb->state = nullptr;
    OSRestoreInterrupts(level);
    if (g_free != nullptr) g_free(state);
}

// Works in place on three buses of AX_FRAME_SAMPLES each; the third is fed by half into both
// sides.
void AXFXReverbHiCallback(void* data, void* context) {
    auto* reverb = static_cast<AXFX_REVERBHI*>(context);
    if (reverb == nullptr || reverb->state == nullptr) return;
    AXFXReverbHiState& s = *reverb->state;
    int32_t** bus = static_cast<int32_t**>(data);
    for (uint32_t k = 0; k < AX_FRAME_SAMPLES; ++k) {
        float dry[3] = {static_cast<float>(bus[0][k]), static_cast<float>(bus[1][k]), static_cast<float>(bus[2][k])};
        float in[2] = {dry[0] + 0.5f * dry[2], dry[1] + 0.5f * dry[2]};
        // Moves each side towards the mean of the two: inputs 100 and 0 with a crosstalk of 0.2
        // become 90 and 10, and at 1.0 both are the mean.
        float crossed[2] = {in[0] + s.crosstalk * (in[1] - in[0]) * 0.5f, in[1] + s.crosstalk * (in[0] - in[1]) * 0.5f};
        float wet[2];
        for (uint32_t i = 0; i < 2; ++i) {
            Side& side = s.side[i];
            // Read before the overwrite, this slot holds the input from preDelayLength samples
            // ago.
            float delayed = side.preDelay[s.preDelayPos];
            side.preDelay[s.preDelayPos] = crossed[i];
            float sum = 0.0f;
            for (Comb& c : side.comb) {
                float out = c.line[c.pos];
                // A one-pole low-pass inside the loop, so high frequencies lose more on each pass
                // and fade sooner.
                c.store = out * (1.0f - s.damping) + c.store * s.damping;
                // The quarter shares the input among the four combs, whose outputs are added up.
                c.line[c.pos] = delayed * 0.25f + c.store * c.feedback;
                if (++c.pos == c.length) c.pos = 0;
                sum += out;
            }
            // The all-passes run in series, each taking the previous output through sum; they
            // smear the echoes in time without changing the level of any frequency.
            for (Allpass& a : side.allpass) {
                float buffered = a.line[a.pos];
                float out = buffered - s.allpassGain * sum;
                a.line[a.pos] = sum + s.allpassGain * out;
                if (++a.pos == a.length) a.pos = 0;
                sum = out;
            }
            wet[i] = sum;
        }
        // Advanced after both sides have used it, since they share the position.
        if (++s.preDelayPos >= s.preDelayLength) s.preDelayPos = 0;
        float keep = 1.0f - s.mix;
        bus[0][k] = static_cast<int32_t>(dry[0] * keep + wet[0] * s.mix);
        bus[1][k] = static_cast<int32_t>(dry[1] * keep + wet[1] * s.mix);
        bus[2][k] = static_cast<int32_t>(dry[2] * keep + 0.5f * (wet[0] + wet[1]) * s.mix);
    }
}
