// WAV sources (read, written and generated) and the console ADPCM encoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/sndpackage/sndpackage_writer.h"

namespace SndPackageWriter {

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void AppendLe32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AppendLe16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters, which is why the "fmt " tag carries its trailing space.
void AppendText(Bytes& b, const char* text) { b.insert(b.end(), text, text + 4); }

// Predictor pairs, 4.11 fixed point: none, one step, and second-order
// curves for smooth to sharp signals.
constexpr int16_t kCoefficients[8][2] = {{0, 0},         {2048, 0},     {4096, -2048}, {1536, 512},
                                         {1920, 0},      {3680, -1664}, {3136, -1856}, {3584, -1536}};

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// One sample from its nibble (signed 4 bits), the frame's scale and the
// channel's two last samples.
int16_t Predict(int32_t nibble, int32_t scale, int32_t predictor, int32_t h1, int32_t h2) {
    // The predictor indexes the table unchecked, so callers keep it within 0 to 7.
    const int32_t c1 = kCoefficients[predictor][0];
    const int32_t c2 = kCoefficients[predictor][1];
    // Adding 1024, half of 2048, rounds the 11-bit shift to nearest. Nibble 3 at scale 4 with
    // predictor 1 and h1 = 100 gives (98304 + 1024 + 204800) >> 11 = 148. Even at scale 15 the sum
    // fits in 32 bits.
    return Clamp16((((nibble * (1 << scale)) << 11) + 1024 + c1 * h1 + c2 * h2) >> 11);
}

void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// Walks the chunks until the first data chunk and returns there. The wave is written only once
// that chunk has passed its checks, so a failed read leaves it as it was.
bool ReadWave(const Bytes& file, Wave* wave, std::string* error) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        *error = "not a RIFF WAVE file";
        return false;
    }
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool format = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = Le32(file.data() + at + 4);
        const uint8_t* body = file.data() + at + 8;
        // The loop condition guarantees at + 8 fits, so this subtraction can't wrap, whereas
        // adding an untrusted size to the position could.
        if (size > file.size() - at - 8) {
            *error = "a chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
            // The size test comes first because the fields read here and below reach up to byte 15
            // of the body.
            if (size < 16 || Le16(body) != 1 || Le16(body + 14) != 16) {
                *error = "only 16-bit PCM is read";
                return false;
            }
            channels = Le16(body + 2);
            rate = Le32(body + 4);
            format = true;
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            if (!format || channels < 1 || channels > 2 || rate == 0) {
                *error = "the data comes before a 1- or 2-channel format";
                return false;
            }
            wave->rate = rate;
            wave->channels = channels;
            // Drops a trailing partial frame: 7 bytes in stereo are 3 samples, hence 1 frame and 2
            // samples kept.
            wave->samples.resize(size / 2 / channels * channels);
            for (size_t i = 0; i < wave->samples.size(); ++i) {
                wave->samples[i] = static_cast<int16_t>(Le16(body + 2 * i));
            }
            return true;
        }
        // Chunks are padded to an even length that their size field leaves out: a size of 5
        // advances 14 bytes.
        at += 8 + size + (size & 1);
    }
    *error = "no data chunk";
    return false;
}

Bytes WriteWave(const Wave& wave) {
    const uint32_t dataBytes = static_cast<uint32_t>(wave.samples.size() * 2);
    Bytes b;
    b.reserve(44 + size_t(dataBytes));
    AppendText(b, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 100 samples are 200 data bytes, so 236 here
    // and 244 bytes in the file.
    AppendLe32(b, 36 + dataBytes);
    AppendText(b, "WAVE");
    AppendText(b, "fmt ");
    AppendLe32(b, 16);
    AppendLe16(b, 1);
    AppendLe16(b, static_cast<uint16_t>(wave.channels));
    AppendLe32(b, wave.rate);
    // Bytes a second, then bytes a frame; stereo at 32000 Hz gives 128000 and 4.
    AppendLe32(b, wave.rate * wave.channels * 2);
    AppendLe16(b, static_cast<uint16_t>(wave.channels * 2));
    AppendLe16(b, 16);
    AppendText(b, "data");
    AppendLe32(b, dataBytes);
    for (const int16_t s : wave.samples) AppendLe16(b, static_cast<uint16_t>(s));
    return b;
}

namespace {

// The ratio multiplies the note's frequency and the level is relative to the other partials. A
// decay of 3 leaves e^-3, about 5%, after one beat.
struct Partial {
    double ratio, level, decay;  // decay: per second, over the note's beats
};

// A note's partials and how fast each dies, in units of the beat: a struck
// bell's are a free bar's modes, the upper ones a few times faster; a
// plucked string's the first three harmonics of a saw.
std::vector<Partial> PartialsOf(Timbre timbre) {
    switch (timbre) {
        case Timbre::Bell: return {{1.0, 1.0, 3.0}, {2.756, 0.45, 6.0}, {5.404, 0.22, 10.0}, {8.933, 0.1, 15.0}};
        case Timbre::Pluck: return {{1.0, 1.0, 2.0}, {2.0, 0.5, 4.0}, {3.0, 0.33, 6.0}};
        case Timbre::Sine: break;
    }
    // A decay of 0 holds the sine level, so its ends are shaped by the envelope in Tones alone.
    return {{1.0, 1.0, 0.0}};
}

}  // namespace

// Renders the notes one after another, a beat each, as interleaved samples. A note of 0 or below
// is a rest that still takes its beat.
Wave Tones(uint32_t rate, uint32_t channels, const std::vector<float>& notes, float beatSeconds, float amplitude,
           Timbre timbre) {
    Wave wave;
    wave.rate = rate;
    wave.channels = channels;
    const uint32_t beat = static_cast<uint32_t>(static_cast<float>(rate) * beatSeconds);
    const uint32_t ramp = std::max<uint32_t>(1, rate / 200);  // 5 ms
    // A struck or plucked note starts at once (1 ms) and dies away by itself.
    const uint32_t attack = timbre == Timbre::Sine ? ramp : std::max<uint32_t>(1, rate / 1000);
    const double pi = 3.14159265358979323846;
    const std::vector<Partial> partials = PartialsOf(timbre);
    // Its loudest at the amplitude: the partials start in phase at most at
    // their levels' sum.
    double levels = 0;
    for (const Partial& p : partials) levels += p.level;
    const auto sound = [&](double hz, uint32_t i) {
        double v = 0;
        // Time restarts with each note, so the partials start at phase zero.
        const double t = double(i) / rate;
        for (const Partial& p : partials) {
            if (hz * p.ratio >= rate / 2.0) continue;  // above what the rate can carry
            // Dividing by the beat's length makes the fade follow the tempo: a note has died away
            // equally by its end whether the beat is short or long.
            v += p.level * std::sin(2.0 * pi * hz * p.ratio * t) * std::exp(-p.decay * t / beatSeconds);
        }
        return v / levels;
    };
    for (const float note : notes) {
        for (uint32_t i = 0; i < beat; ++i) {
            // Rises from 0 over the attack and falls over the last ramp samples, so neighbouring
            // notes join without a click. At 32000 Hz a bell rises over 32 samples and falls over
            // 160.
            const double envelope = std::min({1.0, double(i) / attack, double(beat - i) / ramp});
            const double value = note > 0 ? sound(note, i) * envelope * amplitude : 0.0;
            for (uint32_t c = 0; c < channels; ++c) {
                // The second channel sounds an octave lower, so the two differ.
                const double v = c == 0 ? value : (note > 0 ? sound(note / 2.0, i) * envelope * amplitude : 0.0);
                wave.samples.push_back(Clamp16(static_cast<int32_t>(std::lround(v * 32767.0))));
            }
        }
    }
    return wave;
}

// Packs 14 samples into each 8-byte frame, a header and 14 nibbles, by trying all 104 pairs of
// predictor and scale. Each frame starts from the history the chosen coding of the previous one
// leaves, so frames must be coded in order.
ConsoleAdpcm EncodeConsoleAdpcm(const std::vector<int16_t>& mono) {
    ConsoleAdpcm out;
    // Rounds up to whole frames: 15 samples take 2 frames and count as 28, the missing 13 being
    // coded as zeros.
    const size_t frames = (mono.size() + 13) / 14;
    out.samples = static_cast<uint32_t>(frames * 14);
    for (int i = 0; i < 8; ++i) {
        PutBe16(out.record + 4 * i, static_cast<uint16_t>(kCoefficients[i][0]));
        PutBe16(out.record + 4 * i + 2, static_cast<uint16_t>(kCoefficients[i][1]));
    }
    int32_t h1 = 0;
    int32_t h2 = 0;
    for (size_t f = 0; f < frames; ++f) {
        int16_t input[14];
        for (int i = 0; i < 14; ++i) input[i] = f * 14 + i < mono.size() ? mono[f * 14 + i] : 0;
        // Every predictor and scale; the one with the least squared error.
        uint8_t best[8] = {};
        int32_t bestH1 = 0;
        int32_t bestH2 = 0;
        double bestError = std::numeric_limits<double>::max();
        for (int32_t p = 0; p < 8; ++p) {
            // Scale 12 is enough: nibbles -8 to 7 then span -32768 to 28672.
            for (int32_t s = 0; s <= 12; ++s) {
                int32_t a = h1;
                int32_t b = h2;
                double err = 0;
                uint8_t frame[8] = {static_cast<uint8_t>((p << 4) | s)};
                for (int i = 0; i < 14; ++i) {
                    // A zero nibble yields the prediction alone, rounded just as the decoder will
                    // round it.
                    const int32_t predicted = Predict(0, s, p, a, b);
                    const double step = double(1 << s);
                    // The nibble is the remaining difference in steps of the scale. For input
                    // 1000, prediction 900 and scale 4, 100 / 16 rounds to 6, which decodes to
                    // 996.
                    int32_t nibble = static_cast<int32_t>(std::lround((input[i] - predicted) / step));
                    nibble = std::clamp(nibble, -8, 7);
                    // The history takes the decoded value and not the input, because the decoder
                    // has nothing else to predict from; using the input would let the two drift
                    // apart.
                    const int16_t decoded = Predict(nibble, s, p, a, b);
                    err += double(decoded - input[i]) * double(decoded - input[i]);
                    // Even samples fill the high half of a byte, odd ones the low half; the mask
                    // strips the sign bits of a negative nibble.
                    frame[1 + i / 2] |= static_cast<uint8_t>((nibble & 0xF) << (i % 2 == 0 ? 4 : 0));
                    b = a;
                    a = decoded;
                }
                // On a tie the earlier pair stays, so silence after silence gets predictor 0,
                // scale 0.
                if (err < bestError) {
                    bestError = err;
                    std::memcpy(best, frame, 8);
                    bestH1 = a;
                    bestH2 = b;
                }
            }
        }
        out.frames.insert(out.frames.end(), best, best + 8);
        h1 = bestH1;
        h2 = bestH2;
    }
    // Gain 0, the first frame's header as the start state, no history; the
    // loop state starts the same way.
    const uint16_t header = out.frames.empty() ? 0 : out.frames[0];
    // The header byte is stored as a 16-bit value: 0x1A becomes 00 1A at bytes 34 and 35.
    PutBe16(out.record + 34, header);
    PutBe16(out.record + 40, header);
    return out;
}

// Mirrors the encoder: same Predict, same zero history at the start. The result includes the
// padding of the last frame, and trailing bytes short of a whole frame are ignored.
std::vector<int16_t> DecodeConsoleAdpcm(const ConsoleAdpcm& encoded) {
    std::vector<int16_t> out;
    int32_t h1 = 0;
    int32_t h2 = 0;
    for (size_t f = 0; f + 8 <= encoded.frames.size(); f += 8) {
        // The mask keeps the index inside the table of eight, whatever the top bit holds.
        const int32_t predictor = (encoded.frames[f] >> 4) & 7;
        const int32_t scale = encoded.frames[f] & 0xF;
        for (int i = 0; i < 14; ++i) {
            const uint8_t byte = encoded.frames[f + 1 + i / 2];
            int32_t nibble = i % 2 == 0 ? byte >> 4 : byte & 0xF;
            // Restores the sign of the four bits: 0xE is 14, hence -2.
            if (nibble >= 8) nibble -= 16;
            const int16_t s = Predict(nibble, scale, predictor, h1, h2);
            out.push_back(s);
            // The older sample must be moved first, or both would hold the new one.
            h2 = h1;
            h1 = s;
        }
    }
    return out;
}

}  // namespace SndPackageWriter
