// Encoder of the console's 4-bit ADPCM (see adpcm_writer.h). A search over
// the eight predictors and sixteen scales per frame, each tried with the
// decoder's own arithmetic so the stored nibbles decode to what was chosen.
#include "tools/adpcm/adpcm_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace AdpcmWriter {
namespace {

// Second-order predictors from flat to strongly resonant (4.11).
constexpr int16_t kCoefs[8][2] = {{0, 0},          {2048, 0},       {4096, -2048},   {3840, -1920},
                                  {3072, -1024},   {3584, -1536},   {1536, 0},       {3968, -2016}};

struct Trial {
    uint8_t nibbles[kSamplesPerFrame];
    int32_t yn1, yn2;
    int64_t error;
};

Trial TryFrame(const int16_t* in, uint32_t n, int32_t c1, int32_t c2, int32_t scale, int32_t yn1, int32_t yn2) {
    Trial t{};
    for (uint32_t i = 0; i < n; ++i) {
        int32_t predicted = c1 * yn1 + c2 * yn2;
        // The nibble nearest to what is left, in steps of the scale.
        double want = (static_cast<double>(in[i]) * 2048.0 - 1024.0 - predicted) / (2048.0 * scale);
        int32_t nibble = std::clamp(static_cast<int32_t>(want >= 0 ? want + 0.5 : want - 0.5), -8, 7);
        int32_t out = ((nibble * scale) * 2048 + 1024 + predicted) >> 11;
        out = std::clamp(out, -32768, 32767);
        int64_t d = out - in[i];
        t.error += d * d;
        t.nibbles[i] = static_cast<uint8_t>(nibble & 15);
        yn2 = yn1;
        yn1 = out;
    }
    t.yn1 = yn1;
    t.yn2 = yn2;
    return t;
}

}  // namespace

Encoded Encode(const int16_t* pcm, uint32_t count, int64_t loopStart) {
    Encoded e;
    std::memcpy(e.coefs, kCoefs, sizeof(kCoefs));
    e.sampleCount = count;
    uint32_t frames = (count + kSamplesPerFrame - 1) / kSamplesPerFrame;
    e.frames.assign(frames * kBytesPerFrame, 0);
    int32_t yn1 = 0, yn2 = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        uint32_t first = f * kSamplesPerFrame;
        uint32_t n = std::min(kSamplesPerFrame, count - first);
        Trial best{};
        best.error = std::numeric_limits<int64_t>::max();
        uint8_t header = 0;
        for (uint32_t p = 0; p < 8; ++p) {
            for (int32_t s = 0; s < 16; ++s) {
                Trial t = TryFrame(pcm + first, n, kCoefs[p][0], kCoefs[p][1], 1 << s, yn1, yn2);
                if (t.error < best.error) {
                    best = t;
                    header = static_cast<uint8_t>(p << 4 | s);
                }
            }
        }
        uint8_t* out = &e.frames[f * kBytesPerFrame];
        out[0] = header;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t& byte = out[1 + i / 2];
            byte |= (i % 2 == 0) ? static_cast<uint8_t>(best.nibbles[i] << 4) : best.nibbles[i];
        }
        // The loop context: the frame's header and the history before the
        // loop's sample, which the decode of this frame reproduces.
        if (loopStart >= first && loopStart < first + n) {
            int32_t h1 = yn1, h2 = yn2;
            uint32_t within = static_cast<uint32_t>(loopStart) - first;
            int32_t scale = 1 << (header & 15);
            int32_t c1 = kCoefs[header >> 4][0], c2 = kCoefs[header >> 4][1];
            for (uint32_t i = 0; i < within; ++i) {
                int32_t nibble = best.nibbles[i] >= 8 ? best.nibbles[i] - 16 : best.nibbles[i];
                int32_t v = std::clamp(((nibble * scale) * 2048 + 1024 + c1 * h1 + c2 * h2) >> 11, -32768, 32767);
                h2 = h1;
                h1 = v;
            }
            e.loopPredScale = header;
            e.loopYn1 = static_cast<int16_t>(h1);
            e.loopYn2 = static_cast<int16_t>(h2);
        }
        yn1 = best.yn1;
        yn2 = best.yn2;
    }
    return e;
}

}  // namespace AdpcmWriter
