// libFuzzer target over the IMA ADPCM decoder's input: the first bytes seed
// the mode, the state (any index, also outside 0 to 88) and a piece length;
// the rest is the packed data. Decoding in even pieces must give the samples
// of one call, and the samples must equal an independent reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/base/snd_adpcm.h"

namespace {

// Decodes one nibble at a time, independently of the code under test. Both fields are clamped
// after each nibble, so the table lookup stays in range as long as the starting index is already 0
// to 88.
struct Reference {
    int32_t value;
    int32_t index;
    int16_t Decode(uint32_t n) {
        const int32_t step = stepsizeTable[index];
        // Multiplies before shifting, so the fraction is dropped once: step 7 with magnitude 3
        // gives 7 * 7 = 49, and 49 >> 3 = 6. The sign bit is applied afterwards, so nibble 0xB
        // gives exactly -6.
        const int32_t d = (step * (2 * static_cast<int32_t>(n & 7) + 1)) >> 3;
        value += (n & 8) ? -d : d;
        value = value > 32767 ? 32767 : (value < -32768 ? -32768 : value);
        // Moves the index after the step was used, so a nibble affects the step of the channel's
        // next sample, not its own.
        index += indexTable[n];
        index = index < 0 ? 0 : (index > 88 ? 88 : index);
        return static_cast<int16_t>(value);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 7) return 0;
    const bool stereo = (bytes[0] & 1) != 0;
    _channel_ima_adpcm_state seed{};
    seed.valprev_l = static_cast<int16_t>(bytes[1] | (bytes[2] << 8));
    seed.index_l = static_cast<int8_t>(bytes[3]);
    seed.valprev_r = static_cast<int16_t>(bytes[4] | (bytes[5] << 8));
    seed.index_r = static_cast<int8_t>(bytes[6]);
    // The upper seven bits give 0 to 127, so a piece is 2 to 256 samples. Being even, it starts on
    // a whole byte and, in stereo, on a left sample.
    const uint32_t piece = 2u * (1u + (bytes[0] >> 1));
    const uint8_t* data = bytes + 7;
    const uint32_t dataBytes = static_cast<uint32_t>(size - 7);
    const uint32_t samples = 2 * dataBytes;

    // The extra element keeps the buffer non-empty when no packed data follows the seven header
    // bytes.
    std::vector<int16_t> whole(samples + 1);
    _channel_ima_adpcm_state a = seed;
    if (stereo) {
        adpcm_stereo_decoder(data, whole.data(), samples, &a);
    } else {
        adpcm_mono_decoder(data, whole.data(), samples, &a);
    }

    std::vector<int16_t> pieces(samples + 1);
    _channel_ima_adpcm_state b = seed;
    // State b carries over from piece to piece. Ten samples in pieces of 4 are decoded as 4, 4 and
    // 2.
    for (uint32_t at = 0; at < samples; at += piece) {
        const uint32_t n = samples - at < piece ? samples - at : piece;
        if (stereo) {
            adpcm_stereo_decoder(data + at / 2, pieces.data() + at, n, &b);
        } else {
            adpcm_mono_decoder(data + at / 2, pieces.data() + at, n, &b);
        }
    }
    for (uint32_t i = 0; i < samples; ++i) {
        if (whole[i] != pieces[i]) std::abort();
    }
    if (a.valprev_l != b.valprev_l || a.index_l != b.index_l || a.valprev_r != b.valprev_r ||
        a.index_r != b.index_r) {
        std::abort();
    }

    // The reference indexes its table directly, so it needs the seed clamped first: -5 becomes 0
    // and 100 becomes 88.
    auto clamp = [](int8_t k) { return k < 0 ? 0 : (k > 88 ? 88 : static_cast<int32_t>(k)); };
    Reference left{seed.valprev_l, clamp(seed.index_l)};
    Reference right{seed.valprev_r, clamp(seed.index_r)};
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t byte = data[i / 2];
        // The high nibble comes first: byte 0xA3 gives 0xA, then 3. In stereo these go to left and
        // right.
        const uint32_t nibble = (i & 1) == 0 ? byte >> 4 : byte & 0x0F;
        Reference& channel = (stereo && (i & 1) != 0) ? right : left;
        if (channel.Decode(nibble) != whole[i]) std::abort();
    }
    return 0;
}
