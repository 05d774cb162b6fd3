// The sound data writers. The IMA encoder mirrors the decoder's arithmetic
// step for step, so decoding returns its own reconstruction exactly.
#include "tools/sndaudio/sndaudio_writer.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/base/snd_adpcm.h"
#include "sound/dsp/snd_tool_decoder.h"

namespace SndAudioWriter {
namespace {

// BuildIma stores up to this many leading frames as plain 16-bit samples and codes only the frames
// after them.
constexpr uint32_t kRawFrames = 10;
constexpr uint32_t kHeaderBytes = 28;

// Writes in place, so the buffer must already reach at + 2.
void PutLe16(Bytes& out, size_t at, int16_t v) {
    out[at] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
    out[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// The state an IMA decoder would hold after the same codes: the last reconstructed sample, and a
// position in stepsizeTable kept within 0 to 88.
struct Channel {
    int32_t predicted;
    int32_t index;
};

// Picks a 4-bit code by testing the difference against the step, its half and its quarter, and
// advances the state as decoding that code would. With a step of 16 and a difference of 21, moved
// starts at 2, the full step sets 4 and leaves 5, the half step 8 fails and the quarter step 4
// sets 1: the code is 5 and the prediction moves by 22.
uint8_t EncodeNibble(Channel& c, int16_t sample) {
    int32_t diff = sample - c.predicted;
    const uint8_t sign = diff < 0 ? 8 : 0;
    if (sign != 0) diff = -diff;
    int32_t step = stepsizeTable[c.index];
    int32_t moved = step >> 3;
    uint8_t code = 0;
    if (diff >= step) {
        code = 4;
        diff -= step;
        moved += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 2;
        diff -= step;
        moved += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 1;
        moved += step;
    }
    // Moves by the decoded amount, not the true difference, so the next sample is measured from
    // what the decoder will have and errors do not pile up.
    c.predicted += sign != 0 ? -moved : moved;
    if (c.predicted > 32767) c.predicted = 32767;
    if (c.predicted < -32768) c.predicted = -32768;
    // The sign must be in the code before the indexTable lookup, which uses all four bits.
    code |= sign;
    c.index += indexTable[code];
    if (c.index < 0) c.index = 0;
    if (c.index > 88) c.index = 88;
    return code;
}

}  // namespace

Bytes BuildPcm(const std::vector<int16_t>& samples) {
    Bytes out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) PutLe16(out, 2 * i, samples[i]);
    return out;
}

// Lays out the header, the raw frames, then the codes. Thirteen mono frames give 10 raw frames,
// one byte with two codes and a last sample kept in the header: 28 + 20 + 1 = 49 bytes. No samples
// at all give the bare 28-byte header.
bool BuildIma(const std::vector<int16_t>& samples, uint32_t channels, Bytes* out, std::string* error) {
    if (channels != 1 && channels != 2) {
        *error = "the stream has one or two channels";
        return false;
    }
    if (samples.size() % channels != 0) {
        *error = "the samples are not a whole number of frames";
        return false;
    }
    const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
    const uint32_t raw = frames < kRawFrames ? frames : kRawFrames;
    uint32_t coded = frames - raw;
    Bytes bytes(kHeaderBytes + raw * channels * 2, 0);
    bytes[0] = 5;
    bytes[12] = channels == 2 ? 1 : 0;
    Channel state[2] = {{0, 0}, {0, 0}};
    if (raw > 0) {
        // Coding continues from the last raw frame. These starting predictions also go into the
        // header, before EncodeNibble changes them.
        for (uint32_t c = 0; c < channels; ++c) state[c].predicted = samples[(raw - 1) * channels + c];
    }
    PutLe16(bytes, 16, static_cast<int16_t>(state[0].predicted));
    PutLe16(bytes, 20, static_cast<int16_t>(state[1].predicted));
    // A byte holds two mono codes, so an odd last sample has no partner; it is stored whole in the
    // header and flagged instead. In stereo each frame fills a byte by itself.
    if (channels == 1 && (coded & 1u) != 0) {
        --coded;
        bytes[24] = 1;
        PutLe16(bytes, 26, samples[frames - 1]);
    }
    for (uint32_t i = 0; i < raw * channels; ++i) PutLe16(bytes, kHeaderBytes + 2 * i, samples[i]);
    const int16_t* codes = samples.data() + raw * channels;
    if (channels == 1) {
        for (uint32_t i = 0; i < coded; i += 2) {
            // The earlier sample takes the high half. The two calls must stay in this order
            // because each one changes the state the next starts from.
            const uint8_t high = EncodeNibble(state[0], codes[i]);
            const uint8_t low = EncodeNibble(state[0], codes[i + 1]);
            bytes.push_back(static_cast<uint8_t>((high << 4) | low));
        }
    } else {
        for (uint32_t i = 0; i < coded; ++i) {
            // Left and right keep separate states and share a byte, with left in the high half.
            const uint8_t left = EncodeNibble(state[0], codes[2 * i]);
            const uint8_t right = EncodeNibble(state[1], codes[2 * i + 1]);
            bytes.push_back(static_cast<uint8_t>((left << 4) | right));
        }
    }
    *out = std::move(bytes);
    return true;
}

// Sets up the encoder, writes the three Vorbis header packets, then feeds the samples in chunks
// and collects finished pages in a local buffer. *out is assigned only at the end, so a refusal
// leaves it unchanged.
bool BuildOggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, float quality, Bytes* out,
                    std::string* error) {
    if (channels != 1 && channels != 2) {
        *error = "the stream has one or two channels";
        return false;
    }
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, static_cast<long>(channels), static_cast<long>(rate), quality) != 0) {
        vorbis_info_clear(&info);
        *error = "libvorbisenc refused the channels, rate or quality";
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x534E4431);
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    // Vorbis requires these three packets first and in this order, and audio must start on a fresh
    // page, hence the flush before the first samples.
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    Bytes bytes;
    ogg_page page;
    // Copies the page at once, because its pointers lead into the stream's own storage, which
    // later calls reuse.
    auto append = [&](const ogg_page& p) {
        bytes.insert(bytes.end(), p.header, p.header + p.header_len);
        bytes.insert(bytes.end(), p.body, p.body + p.body_len);
    };
    while (ogg_stream_flush(&stream, &page) != 0) append(page);

    const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
    constexpr uint32_t kChunk = 1024;
    bool ended = false;
    // Runs once more after the last samples: 2500 frames go in as 1024, 1024, 452 and then 0.
    // Empty input goes straight to the closing pass.
    for (uint32_t at = 0; !ended;) {
        const uint32_t n = frames - at < kChunk ? frames - at : kChunk;
        if (n == 0) {
            // A count of zero tells libvorbis that the input has ended, so it releases the
            // remaining blocks and marks the last packet.
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (uint32_t i = 0; i < n; ++i) {
                // The encoder wants one float array per channel, so the interleaved samples are
                // split here and scaled to -1.0 up to just below 1.0.
                for (uint32_t c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            at += n;
        }
        // A chunk may complete no block or several, so all that are ready are drained before more
        // input goes in.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    append(page);
                    if (ogg_page_eos(&page) != 0) ended = true;
                }
            }
        }
        // Ends the loop after the closing pass even if no end-of-stream page came out; the flush
        // below collects what is left.
        if (n == 0) ended = true;
    }
    while (ogg_stream_flush(&stream, &page) != 0) append(page);
    // The info goes last because the encoder state set up from it refers to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    *out = std::move(bytes);
    return true;
}

// The same arguments give the same signal. The seed picks the base tone (3 gives 440 Hz), and the
// second channel plays it an octave higher.
std::vector<int16_t> TestSignal(uint32_t frames, uint32_t channels, uint32_t rate, uint32_t seed) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    const double base = 110.0 * (1 + seed % 7);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (uint32_t c = 0; c < channels; ++c) {
            // The amplitudes add up to 0.70, so the peak stays below 22937 and the cast to 16 bits
            // cannot overflow.
            const double v = 0.45 * std::sin(2 * M_PI * base * (c + 1) * t) +
                             0.25 * std::sin(2 * M_PI * (3 * base + 400 * t) * t + seed);
            out[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(v * 32767.0));
        }
    }
    return out;
}

// Returns an empty vector if the stream can't be opened. channels must not exceed the stream's own
// count, since it indexes the decoded arrays directly.
std::vector<int16_t> DecodeOggVorbis(const Bytes& stream, uint32_t channels) {
    struct Memory {
        const Bytes* bytes;
        size_t at;
    } memory{&stream, 0};
    // With only a read function set, vorbisfile treats the source as unseekable and reads it front
    // to back.
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* out, size_t size, size_t count, void* source) -> size_t {
        Memory* m = static_cast<Memory*>(source);
        // Clamped to what is left, so reads at the end return 0, which vorbisfile takes as end of
        // file.
        const size_t n = std::min(size * count, m->bytes->size() - m->at);
        std::memcpy(out, m->bytes->data() + m->at, n);
        m->at += n;
        return n / size;
    };
    OggVorbis_File file;
    std::vector<int16_t> out;
    if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) return out;
    float** pcm = nullptr;
    int section = 0;
    long n = 0;
    // A call may return fewer than 4096 frames. Zero is the end and a negative value an error;
    // both stop the loop, and the samples decoded so far are returned.
    while ((n = ov_read_float(&file, &pcm, 4096, &section)) > 0) {
        for (long i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < channels; ++c) out.push_back(TOggVorbis::FloatToSample(pcm[c][i]));
        }
    }
    ov_clear(&file);
    return out;
}

}  // namespace SndAudioWriter
