// The console's 4-bit ADPCM encoder: 16-bit PCM in, 8-byte frames out (a
// header byte, predictor index in the high nibble and scale exponent in the
// low one, then 14 samples of 4 bits, high nibble first), with the eight
// coefficient pairs of 4.11 fixed point that the decoder needs. Used by the
// tests, the benchmark and the sample disc to make hardware samples.
#pragma once

#include <cstdint>
#include <vector>

namespace AdpcmWriter {

constexpr uint32_t kSamplesPerFrame = 14;
constexpr uint32_t kBytesPerFrame = 8;
constexpr uint32_t kNibblesPerFrame = 16;

struct Encoded {
    int16_t coefs[8][2];
    std::vector<uint8_t> frames;
    uint32_t sampleCount = 0;
    // Decoder state at the loop start (when one was given): the header of
    // its frame and the two samples decoded before it.
    uint16_t loopPredScale = 0;
    int16_t loopYn1 = 0;
    int16_t loopYn2 = 0;
};

// The nibble address, relative to the data's start, of sample i.
constexpr uint32_t NibbleOfSample(uint32_t i) {
    return i / kSamplesPerFrame * kNibblesPerFrame + 2 + i % kSamplesPerFrame;
}

// Encodes the samples; loopStart (a sample index, or -1) says where the
// loop context is taken. Each frame takes the predictor and scale whose
// decoded output lies closest to the input.
Encoded Encode(const int16_t* pcm, uint32_t count, int64_t loopStart = -1);

}  // namespace AdpcmWriter
