// IMA ADPCM decoding of the sound engine's 4-bit streams into 16-bit samples.
// The decoder tool seeds the per-channel state from its stream header and
// feeds data in pieces of any length; the state carries over between calls.
// Pure functions over caller memory: any thread, no lock.
#pragma once

#include <cstdint>

struct _channel_ima_adpcm_state {
    int16_t valprev_l;  // left (or only) channel: predicted sample
    int8_t index_l;     // left: step index, 0 to 88
    int16_t valprev_r;  // right channel
    int8_t index_r;
};

enum _eChannelMode : int32_t {
    ADPCM_CHANNEL_MONO = 0,
    ADPCM_CHANNEL_STEREO = 1,  // any other value decodes as mono
};

extern const int32_t indexTable[16];
extern const int32_t stepsizeTable[89];

// Mono: two samples per byte, high nibble first. An odd count leaves the last
// byte's low nibble undecoded; the next call starts on a new byte. The data
// must hold (count + 1) / 2 bytes and the output count samples.
void adpcm_mono_decoder(const uint8_t* data, int16_t* output, uint32_t sampleCount,
                        _channel_ima_adpcm_state* state);
// Stereo: one frame per byte (high nibble left, low nibble right), written
// interleaved; sampleCount counts both channels.
void adpcm_stereo_decoder(const uint8_t* data, int16_t* output, uint32_t sampleCount,
                          _channel_ima_adpcm_state* state);
// Frames of the given mode: stereo decodes 2 x frameCount samples.
void adpcm_decoder(const uint8_t* data, int16_t* output, uint32_t frameCount, _eChannelMode mode,
                   _channel_ima_adpcm_state* state);
