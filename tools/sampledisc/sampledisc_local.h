// Shared only by the disc builder's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/video/video_writer.h"

namespace SampleDisc {

// sampledisc_build.cpp: false (error names the file) when it cannot be written.
[[nodiscard]] bool WriteBytes(const std::filesystem::path& path, const void* data, size_t size, std::string* error);

// sampledisc_screens.cpp: a screen drawn from its source
// (tools/sampledisc/README.md, "Screen sources"), written as a texture file
// at `file`: the start-up warning screen (strapA0.tpl), the HOME menu's
// layout and its icon.
[[nodiscard]] bool WriteScreen(const std::filesystem::path& source, const std::filesystem::path& file,
                               std::string* error);

// sampledisc_screens.cpp: picture `number` (1 to count) of the logo video:
// dots wheeling in to a ring, then the game's name fading in over a stripe.
[[nodiscard]] bool DrawLogoPicture(uint32_t number, uint32_t count, uint32_t width, uint32_t height,
                                   VideoPicture* picture, std::string* error);

}  // namespace SampleDisc
