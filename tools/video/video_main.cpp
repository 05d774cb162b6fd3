// videowrite: makes a video file of numbered pictures.
//   videowrite <out file> [width height frames fps]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/video/video_writer.h"

namespace {

// The whole text must be a number up to 100000. The limit keeps the cast from losing bits and also
// refuses the huge value strtoul returns on overflow. Zero passes here; the writer refuses it as a
// size or frame count.
bool ParseNumber(const char* text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > 100000) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// The four numbers are given together or not at all.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: videowrite <out file> [width height frames fps]\n");
        return 2;
    }
    VideoWriteConfig config;
    config.width = 640;
    config.height = 448;
    config.frameCount = 50;
    // Parsing stops at the first bad number; the half-changed config is then never used.
    if (argc == 6 && (!ParseNumber(argv[2], &config.width) || !ParseNumber(argv[3], &config.height) ||
                      !ParseNumber(argv[4], &config.frameCount) ||
                      !ParseNumber(argv[5], &config.framesPerSecond))) {
        std::fprintf(stderr, "videowrite: width, height, frames and fps must be numbers\n");
        return 2;
    }
    std::string error;
    const std::vector<uint8_t> bytes = VID_WriteNumberedVideo(config, &error);
    // An empty result is the sign of failure, so the output file is not created or truncated
    // unless encoding succeeded.
    if (bytes.empty()) {
        std::fprintf(stderr, "videowrite: %s\n", error.c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "videowrite: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
