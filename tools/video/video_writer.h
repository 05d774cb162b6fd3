// The writer of the program's video files: pictures (numbered test pictures,
// or a caller's) encoded as MPEG-1 video in a Matroska file through FFmpeg's
// libraries, with an optional sound track stored losslessly (FLAC). Each
// picture carries its frame number twice: as eight black or white blocks
// across the top quarter (bit 7 on the left), which tests read back, and as
// large digits on a coloured ground for the eye.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VideoWriteConfig {
    uint32_t width = 64;            // even
    uint32_t height = 48;           // even
    uint32_t framesPerSecond = 25;  // one of MPEG-1's rates: 24, 25, 30, 50, 60
    uint32_t frameCount = 10;
    uint32_t firstNumber = 1;       // the number the first picture shows
    uint32_t keyFrameInterval = 12;
    uint32_t quantiser = 2;         // 1 (best) to 31
    // Mono 16-bit samples at soundRate (8000 to 48000 a second), played from
    // the first picture on; no sound track when empty.
    std::vector<int16_t> sound;
    uint32_t soundRate = 32000;
};

// Planar 4:2:0 picture of frame `number` (1-based), the luma plane width x
// height, each chroma plane half that, rounded up.
struct VideoPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;
};
VideoPicture VID_DrawNumberedPicture(uint32_t number, uint32_t width, uint32_t height);

// The luma value of the number blocks' centres read back: bit set when
// brighter than mid-grey. `luma(x, y)` gives a picture value.
template <class Luma>
uint32_t VID_ReadPictureNumber(uint32_t width, uint32_t height, Luma luma) {
    uint32_t number = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const uint32_t x = width * (2 * bit + 1) / 16;
        number = number << 1 | (luma(x, height / 8) > 128 ? 1u : 0u);
    }
    return number;
}

// The file's bytes; empty with the reason in *error on failure.
std::vector<uint8_t> VID_WriteNumberedVideo(const VideoWriteConfig& config, std::string* error);
// The same with the pictures `draw` makes, given their numbers (from the
// config's first number); a picture not of the config's size fails.
std::vector<uint8_t> VID_WriteVideo(const VideoWriteConfig& config,
                                    const std::function<VideoPicture(uint32_t number)>& draw, std::string* error);
