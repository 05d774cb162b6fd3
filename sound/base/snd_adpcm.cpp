// IMA ADPCM: two look-ups per nibble in tables made once at start, integer
// arithmetic only; runs once per decoder pull on the rendering thread.
#include "sound/base/snd_adpcm.h"

const int32_t indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

const int32_t stepsizeTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

namespace {

// Per step index and nibble: the signed difference, the exact (2n + 1) s / 8
// form of the step, and the next step index (clamped to the table). Made once
// from the two tables above, so that a nibble costs two look-ups.
struct Steps {
    int32_t difference[89][16];
    uint8_t next[89][16];
};

Steps MakeSteps() {
    Steps t{};
    for (int32_t index = 0; index < 89; ++index) {
        for (int32_t nibble = 0; nibble < 16; ++nibble) {
            const int32_t magnitude = (stepsizeTable[index] * (2 * (nibble & 7) + 1)) >> 3;
            t.difference[index][nibble] = (nibble & 8) != 0 ? -magnitude : magnitude;
            const int32_t next = index + indexTable[nibble];
            t.next[index][nibble] = static_cast<uint8_t>(next < 0 ? 0 : (next > 88 ? 88 : next));
        }
    }
    return t;
}

const Steps g_steps = MakeSteps();

struct Channel {
    int32_t value;
    int32_t index;

    // The step of the old index gives the difference; the next nibble uses
    // the new one.
    int16_t Decode(uint32_t nibble) {
        value += g_steps.difference[index][nibble];
        index = g_steps.next[index][nibble];
        if (value > 32767) value = 32767;
        if (value < -32768) value = -32768;
        return static_cast<int16_t>(value);
    }
};

// A state written by a caller may hold any index; clamping it keeps the
// table look-up inside the table.
int32_t ClampIndex(int8_t index) { return index < 0 ? 0 : (index > 88 ? 88 : index); }

}  // namespace

void adpcm_mono_decoder(const uint8_t* data, int16_t* output, uint32_t sampleCount,
                        _channel_ima_adpcm_state* state) {
    if (sampleCount == 0) return;
    Channel c{state->valprev_l, ClampIndex(state->index_l)};
    const uint32_t pairs = sampleCount / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint32_t byte = data[i];
        output[0] = c.Decode(byte >> 4);
        output[1] = c.Decode(byte & 0x0Fu);
        output += 2;
    }
    if ((sampleCount & 1u) != 0) *output = c.Decode(static_cast<uint32_t>(data[pairs]) >> 4);
    state->valprev_l = static_cast<int16_t>(c.value);
    state->index_l = static_cast<int8_t>(c.index);
}

void adpcm_stereo_decoder(const uint8_t* data, int16_t* output, uint32_t sampleCount,
                          _channel_ima_adpcm_state* state) {
    if (sampleCount == 0) return;
    Channel left{state->valprev_l, ClampIndex(state->index_l)};
    Channel right{state->valprev_r, ClampIndex(state->index_r)};
    const uint32_t frames = sampleCount / 2;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t byte = data[i];
        output[0] = left.Decode(byte >> 4);
        output[1] = right.Decode(byte & 0x0Fu);
        output += 2;
    }
    if ((sampleCount & 1u) != 0) *output = left.Decode(static_cast<uint32_t>(data[frames]) >> 4);
    state->valprev_l = static_cast<int16_t>(left.value);
    state->index_l = static_cast<int8_t>(left.index);
    state->valprev_r = static_cast<int16_t>(right.value);
    state->index_r = static_cast<int8_t>(right.index);
}

void adpcm_decoder(const uint8_t* data, int16_t* output, uint32_t frameCount, _eChannelMode mode,
                   _channel_ima_adpcm_state* state) {
    if (mode == ADPCM_CHANNEL_STEREO) {
        adpcm_stereo_decoder(data, output, 2 * frameCount, state);
    } else {
        adpcm_mono_decoder(data, output, frameCount, state);
    }
}
