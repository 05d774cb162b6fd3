// Shared only by the disc builder's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <vector>

#include "tools/video/video_writer.h"

namespace BigWriter {
class ArchiveWriter;
}

namespace SampleDisc {

struct Built;
struct Routine;

// The logo video the program plays before the routine: 40 pictures of the
// animated logo at 25 a second, one file per TV standard and aspect. The remote
// stands still for the flips it takes (1.6 s at 60 a second, and a margin).
constexpr uint32_t kLogoPictures = 40;
constexpr uint32_t kLogoFlips = 100;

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

// sampledisc_train.cpp: one classifier per move kind of the routine, written
// to the disc; false (error set) when training or a write fails.
[[nodiscard]] bool TrainClassifiers(const Routine& r, const std::filesystem::path& disc, Built* built,
                                    std::string* error);
// sampledisc_train.cpp: the routine's timeline (built's moves and length)
// and the recording that performs it.
[[nodiscard]] bool Perform(const Routine& r, const std::string& recordingPath, Built* built, std::string* error);

// sampledisc_media.cpp: each false (error names the file) when a source
// cannot be read or compiled or a file cannot be written.
[[nodiscard]] bool WriteLogoVideos(const std::filesystem::path& disc, const std::filesystem::path& jingle,
                                   std::string* error);
[[nodiscard]] bool AddFlashPackage(const Routine& r, const std::filesystem::path& source,
                                   BigWriter::ArchiveWriter* archive, std::string* error);
[[nodiscard]] bool AddTextPackage(const Routine& r, const std::filesystem::path& source,
                                  BigWriter::ArchiveWriter* archive, std::string* error);
[[nodiscard]] bool WriteSoundProject(const std::filesystem::path& manifest, const std::filesystem::path& disc,
                                     std::string* error);
[[nodiscard]] bool WriteAudioInfo(const std::vector<uint32_t>& keys, const std::filesystem::path& disc,
                                  std::string* error);
[[nodiscard]] bool WriteSoundPackage(const std::filesystem::path& manifest, const std::filesystem::path& disc,
                                     std::string* error);
[[nodiscard]] bool WriteSaveBanner(const std::filesystem::path& disc, std::string* error);

}  // namespace SampleDisc
