// The remotes' speaker encoder: 16-bit samples at 6 kHz become 4-bit
// adaptive codes, two a byte (high nibble first), as the speaker stream
// takes them. The state carries from one block to the next.
#pragma once

#include <cstdint>

constexpr uint32_t WENC_FLAG_FIRST = 0;  // the first block: the state starts afresh
constexpr uint32_t WENC_FLAG_CONT = 1;

struct WENCInfo {
    int32_t predicted;
    int32_t step;
};

// Returns the bytes written ((samples + 1) / 2), 0 for bad arguments.
int32_t WENCGetEncodeData(WENCInfo* info, uint32_t flag, const int16_t* pcm, int32_t samples, uint8_t* out);
