// Writers of the sound data that the decoder tools read: little-endian PCM,
// the IMA ADPCM stream (a 28-byte header, ten plain frames, then 4-bit codes)
// and Ogg Vorbis (through libvorbisenc). Used by the tests, the decoders'
// fuzz seeds, the benchmarks and the sndaudio command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SndAudioWriter {

using Bytes = std::vector<uint8_t>;

// Interleaved 16-bit samples.
Bytes BuildPcm(const std::vector<int16_t>& samples);

// The stream of the samples on one or two channels. In mono an odd number of
// coded samples leaves the last one as the stream's final sample. False, with
// the reason, for a channel count other than 1 or 2 or a sample count that is
// not a whole number of frames.
bool BuildIma(const std::vector<int16_t>& samples, uint32_t channels, Bytes* out, std::string* error);

// An Ogg Vorbis stream (variable bit rate, quality -0.1 to 1.0; one fixed
// serial number so the bytes repeat).
bool BuildOggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, float quality, Bytes* out,
                    std::string* error);

// The samples of an Ogg Vorbis stream as the engine's decoder makes them
// (libvorbisfile's floats by the decoder's own rounding): what a test
// expects to hear of a stream the writer made. Empty for a stream that
// does not open.
std::vector<int16_t> DecodeOggVorbis(const Bytes& stream, uint32_t channels);

// A test signal: two sines and a slow sweep, deterministic.
std::vector<int16_t> TestSignal(uint32_t frames, uint32_t channels, uint32_t rate, uint32_t seed);

}  // namespace SndAudioWriter
