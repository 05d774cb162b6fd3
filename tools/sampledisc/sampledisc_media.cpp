// The disc builder's media: the interface's movies and texts, the sound
// project and packages, the logo videos with their jingle, and the save's
// banner.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/audioinfo/audioinfo_writer.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/flash/flash_writer.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/sampledisc/sampledisc.h"
#include "tools/sampledisc/sampledisc_local.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"
#include "tools/tpl/tpl_writer.h"
#include "tools/video/video_writer.h"

namespace SampleDisc {

namespace {

namespace fs = std::filesystem;

// Compiles the media sources with their writers and sends the results two ways. The Flash and text
// packages are added to the caller's archive under the reserved keys below, so those two calls
// must come before the archive is written. The rest goes straight into the disc folder as files,
// with folders made on the way. Where a writer gives only a reason, the source's path is put in
// front of it, so the message names the file to mend.
constexpr uint32_t kFlashPackageKey = 0xFC000008;
constexpr uint32_t kTextPackageKey = 0xFC000009;
// Where the sound engine's adapter points its master data directory: the
// project object and every package live there.
const fs::path kSoundData = fs::path("sound") / "bin" / "Wii" / "Packages";
// The project object's file: its id in hexadecimal (the project's id).
constexpr const char* kProjectObjectFile = "7fffffff.bao";
// Must agree with the file name above, which spells the same number.
constexpr uint32_t kProjectObjectId = 0x7FFFFFFFu;

// The logo's jingle rendered from its source (format in the README).
bool RenderJingle(const fs::path& path, uint32_t rate, double seconds, std::vector<int16_t>* out,
                  std::string* error) {
    // Reads and checks all the notes first, then adds them up in doubles and scales the sum once
    // at the end, so notes that overlap cannot overflow 16 bits on the way.
    std::ifstream in(path);
    if (!in) {
        *error = path.string() + ": cannot be read";
        return false;
    }
    struct Note {
        uint32_t startMs, lengthMs, hz;
    };
    std::vector<Note> notes;
    uint32_t level = 0;
    // For the logo's 40 pictures at 25 a second this is 1600 ms.
    const uint32_t lastMs = static_cast<uint32_t>(seconds * 1000);
    auto apply = [&](const Manifest::Line& line, std::string* why) {
        const auto& w = line.words;
        uint32_t n[3] = {};
        if (line.command == "level") {
            if (w.size() != 1 || !Manifest::Number(w[0], &level) || level == 0 || level > 100) {
                *why = "'level' takes a percent, 1 to 100";
                return false;
            }
            return true;
        }
        if (line.command == "note") {
            // The start is compared with lastMs before the subtraction, which is unsigned and
            // would wrap for a later start. With lastMs at 1600, a note at 1500 may last 100 ms,
            // and 200 is refused.
            if (w.size() != 3 || !Manifest::Number(w[0], &n[0]) || !Manifest::Number(w[1], &n[1]) ||
                !Manifest::Number(w[2], &n[2]) || n[1] == 0 || n[0] > lastMs || n[1] > lastMs - n[0] ||
                n[2] < 20 || n[2] > 8000) {
                *why = "'note' takes a start and a length in ms within the logo, and 20 to 8000 Hz";
                return false;
            }
            notes.push_back({n[0], n[1], n[2]});
            return true;
        }
        *why = "unknown command '" + line.command + "'";
        return false;
    };
    if (!Manifest::ForEachLine(in, apply, error, path.string() + ": line ")) return false;
    if (level == 0 || notes.empty()) {
        *error = path.string() + ": needs a 'level' and a 'note'";
        return false;
    }
    std::vector<double> mix(static_cast<size_t>(seconds * rate), 0.0);
    for (const Note& note : notes) {
        // Multiplying before dividing keeps the fraction of a second: 250 ms at a rate of 32000 is
        // sample 8000, where dividing first would give 0.
        const size_t first = size_t{note.startMs} * rate / 1000, count = size_t{note.lengthMs} * rate / 1000;
        for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / rate, length = note.lengthMs / 1000.0;
            // The volume rises over the first 5 ms, so a note does not start with a jump. The
            // decay is tied to the note's own length and reaches exp(-3), about 0.05, at its end,
            // whether the note is short or long.
            const double attack = std::min(1.0, t / 0.005), decay = std::exp(-3.0 * t / length);
            // Down to nothing at the note's end, so no note ends in a click.
            const double release = std::min(1.0, (length - t) / 0.01);
            const double phase = 2 * 3.14159265358979 * note.hz * t;
            // Added, not assigned, so that notes sounding together mix. The second sine, an octave
            // up at 0.3 of the strength, colours the tone.
            mix[first + i] += attack * decay * release * (std::sin(phase) + 0.3 * std::sin(2 * phase));
        }
    }
    double loudest = 0;
    for (const double v : mix) loudest = std::max(loudest, std::abs(v));
    // Brings the loudest sample to the level asked for: with level 50 and a peak of 2.0 the scale
    // is 8191.75, and the peak becomes 16384 after rounding. A level of at most 100 keeps the
    // result within 32767. A mix of pure silence gets scale 0 instead of a division by zero.
    const double scale = loudest > 0 ? 32767.0 * level / 100.0 / loudest : 0;
    out->resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) (*out)[i] = static_cast<int16_t>(std::lround(mix[i] * scale));
    return true;
}

}  // namespace

// The video is encoded once and the same bytes are written under the four names, so the files for
// each standard and aspect are identical.
bool WriteLogoVideos(const fs::path& disc, const fs::path& jingle, std::string* error) {
    VideoWriteConfig config;
    config.width = 640;
    config.height = 448;
    config.frameCount = kLogoPictures;
    config.quantiser = 4;
    // The sound has to be in config before the video is written. Its length is worked out from the
    // picture count and rate, so it lasts as long as the pictures, and it follows when
    // kLogoPictures changes.
    if (!jingle.empty() &&
        !RenderJingle(jingle, config.soundRate, double{kLogoPictures} / config.framesPerSecond, &config.sound, error))
        return false;
    std::string why;
    const std::vector<uint8_t> video = VID_WriteVideo(
        config,
        [&](uint32_t number) {
            VideoPicture picture;
            // The callback can only return a picture, so a failure is left in why and an empty
            // picture is returned.
            if (!DrawLogoPicture(number, kLogoPictures, config.width, config.height, &picture, &why))
                return VideoPicture{};
            return picture;
        },
        error);
    // A reason left by the drawing takes the place of the writer's message, since it is closer to
    // the cause.
    if (video.empty()) {
        if (!why.empty()) *error = why;
        return false;
    }
    std::error_code ec;
    // The result is not looked at here: without the folder, opening the first file below fails and
    // is reported with its path.
    fs::create_directories(disc / "videos", ec);
    for (const char* name : {"KorLogoNTSC4x3.bik", "KorLogoNTSC16x9.bik", "KorLogoPAL4x3.bik", "KorLogoPAL16x9.bik"}) {
        const fs::path path = disc / "videos" / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(video.data()), static_cast<std::streamsize>(video.size()));
        if (!out) {
            *error = path.string() + ": cannot write";
            return false;
        }
    }
    return true;
}

// The interface's movies, compiled from their sources into the Flash
// package (the bigfile's reserved key).
bool AddFlashPackage(const Routine& r, const fs::path& source, BigWriter::ArchiveWriter* archive, std::string* error) {
    // A routine without movies is no error; the bigfile then simply has no Flash package.
    if (r.flashMovies.empty()) return true;
    std::vector<FlashWriter::PackageEntry> entries;
    for (const auto& [name, path] : r.flashMovies) {
        std::ifstream in(source / path, std::ios::binary);
        if (!in) {
            *error = path + ": cannot read";
            return false;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FlashWriter::PackageEntry entry;
        entry.name = name;
        std::string why;
        if (!FlashWriter::CompileMovie(text, &entry.data, &why)) {
            *error = path + ": " + why;
            return false;
        }
        entries.push_back(std::move(entry));
    }
    // Reached only when all the movies compiled, so the archive never gets part of a package. The
    // entries keep the manifest's order.
    archive->AddFile(kFlashPackageKey, FlashWriter::BuildPackage(entries));
    return true;
}

// The interface's translations: the text package (the bigfile's reserved
// key) from a table of texts.
bool AddTextPackage(const Routine& r, const fs::path& source, BigWriter::ArchiveWriter* archive, std::string* error) {
    // The 'texts' command sets the table and the column count together, so a table named here
    // comes with 1 to 64 columns.
    if (r.textTable.empty()) return true;
    std::ifstream in(source / r.textTable, std::ios::binary);
    if (!in) {
        *error = r.textTable + ": cannot read";
        return false;
    }
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    archive->AddFile(kTextPackageKey, FlashWriter::BuildTextPackage(r.textColumns, FlashWriter::ParseTextTable(table)));
    return true;
}

// The sound project, an atomic object image in the sound data directory.
bool WriteSoundProject(const fs::path& manifest, const fs::path& disc, std::string* error) {
    std::ifstream in(manifest);
    if (!in) {
        *error = manifest.string() + ": cannot read";
        return false;
    }
    SndProjectWriter::Project project;
    SndProjectWriter::Bytes bytes;
    std::string why;
    // Build runs only when the manifest was read; both leave their reason in the same why.
    if (!SndProjectWriter::ReadManifest(in, &project, &why) || !SndProjectWriter::Build(project, &bytes, &why)) {
        *error = manifest.string() + ": " + why;
        return false;
    }
    std::error_code ec;
    fs::create_directories(disc / kSoundData, ec);
    // The image carries the same id that names the file.
    const SndPackageWriter::Bytes image =
        SndPackageWriter::AtomicImage(kProjectObjectId, SndPackageWriter::kClassProject, bytes);
    return WriteBytes(disc / kSoundData / kProjectObjectFile, image.data(), image.size(), error);
}

// The audio information file (sound/bin/AudioInfo.bin): the keys whose
// sound packages may load, here the worlds of the routine's list.
bool WriteAudioInfo(const std::vector<uint32_t>& keys, const fs::path& disc, std::string* error) {
    const AudioInfoWriter::Bytes bytes = AudioInfoWriter::Write(keys);
    std::error_code ec;
    fs::create_directories(disc / "sound" / "bin", ec);
    return WriteBytes(disc / "sound" / "bin" / "AudioInfo.bin", bytes.data(), bytes.size(), error);
}

// A sound package's files, written beside the project.
bool WriteSoundPackage(const fs::path& manifest, const fs::path& disc, std::string* error) {
    std::ifstream in(manifest);
    if (!in) {
        *error = manifest.string() + ": cannot read";
        return false;
    }
    SndPackageWriter::Output output;
    std::string why;
    if (!SndPackageWriter::BuildFromManifest(in, manifest.parent_path().string(), &output, &why)) {
        *error = manifest.string() + ": " + why;
        return false;
    }
    for (const auto& [name, bytes] : output.files) {
        const fs::path path = disc / kSoundData / name;
        std::error_code ec;
        // Done for each file because a name may bring folders of its own.
        fs::create_directories(path.parent_path(), ec);
        if (!WriteBytes(path, bytes.data(), bytes.size(), error)) return false;
    }
    return true;
}

// The save's banner and icon (bannericons.tpl: the 192 x 64 banner and the
// 48 x 48 icon, RGB5A3), without which the console memory gets no save file:
// a deep blue field with a lighter band across the middle.
bool WriteSaveBanner(const fs::path& disc, std::string* error) {
    // Pixels are appended row by row, four bytes each and fully opaque, so the 48 x 48 icon ends
    // with 9216 bytes.
    auto picture = [](uint32_t width, uint32_t height) {
        TplWriter::Texture t;
        t.image.width = width;
        t.image.height = height;
        t.format = GX_TF_RGB5A3;
        for (uint32_t y = 0; y < height; ++y) {
            // Whole-number division sets the edges: of 64 rows the band takes 21 to 41, and of 48
            // rows 16 to 31.
            const bool band = y >= height / 3 && y < 2 * height / 3;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t rgba[4] = {uint8_t(band ? 0x60 : 0x10), uint8_t(band ? 0xA0 : 0x20),
                                         uint8_t(band ? 0xFF : 0x70), 0xFF};
                t.image.rgba.insert(t.image.rgba.end(), rgba, rgba + 4);
            }
        }
        return t;
    };
    TplWriter::Bytes bytes;
    // The banner goes in first and the icon second, so their places in the file follow this order.
    if (!TplWriter::Build({picture(192, 64), picture(48, 48)}, &bytes, error)) return false;
    return WriteBytes(disc / "bannericons.tpl", bytes.data(), bytes.size(), error);
}

}  // namespace SampleDisc
