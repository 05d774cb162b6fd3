// Builds the sample disc from the routine manifest: the bigfile (world list
// and world in speed-mode bin files, the universe's script), the classifier
// files and the recorded remote input. One build at a time: it opens and
// closes the recognition library around the training.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "gamelogic/gl_routine_keys.h"
#include "motion/recognition/zv_api.h"
#include "platform/wpad/wpad_host.h"
#include "tools/audioinfo/audioinfo_writer.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/flash/flash_writer.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/sampledisc/sampledisc.h"
#include "tools/sampledisc/sampledisc_local.h"
#include "tools/script/script_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndproject/sndproject_writer.h"
#include "tools/tpl/tpl_writer.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"
#include "tools/video/video_writer.h"
#include "tools/world/world_writer.h"

namespace SampleDisc {

bool WriteBytes(const std::filesystem::path& path, const void* data, size_t size, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        *error = path.string() + ": cannot be written";
        return false;
    }
    return true;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace GameLogic;

constexpr uint32_t kRoutineVarsKey = 0x0D000030;
constexpr uint32_t kStageCameraVarsKey = 0x0D0000E0;
constexpr uint32_t kDancerVarsKey = 0x0D0000F0;
constexpr const char* kBigFileName = "QZ_bin_wii.bf";
// The logo video the program plays before the routine: 40 pictures of the
// animated logo at 25 a second, one file per TV standard and aspect. The remote
// stands still for the flips it takes (1.6 s at 60 a second, and a margin).
constexpr uint32_t kLogoPictures = 40;
constexpr uint32_t kLogoFlips = 100;
constexpr uint32_t kFlashPackageKey = 0xFC000008;
constexpr uint32_t kTextPackageKey = 0xFC000009;

void* Allocate(unsigned long size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

trainer::generatorOptions Generator(const People& p) {
    trainer::generatorOptions o;
    o.noise = p.noise;
    o.firstPerson = p.first;
    o.people = p.count;
    o.movesPerClass = p.movesPerClass;
    o.unrelatedMoves = p.unrelatedMoves;
    o.seed = p.seed;
    return o;
}

// The routine's variables as the model's variables file holds them.
ScriptWriter::Vars RoutineVars(const Routine& r, const Built& built) {
    std::vector<int32_t> v(kRoutineVarCount, 0);
    v[kRoutinePhaseVar] = kRoutineSetUp;
    v[kRoutineListKey] = int32_t(r.listKey);
    v[kRoutinePad] = r.pad;
    v[kRoutineParam] = FloatBits(r.parameter);
    v[kRoutineMoveCount] = int32_t(r.moves.size());
    v[kRoutineLoadWaitMs] = int32_t(r.loadWaitMs);
    for (size_t m = 0; m < r.moves.size(); ++m) {
        int32_t* move = &v[kRoutineFirstMove + kRoutineMoveVars * m];
        move[kMoveKind] = r.moves[m].kind;
        move[kMoveStart] = int32_t(built.moves[m].start);
        move[kMoveEnd] = int32_t(built.moves[m].end);
    }
    ScriptWriter::Vars vars;
    for (uint32_t i = 0; i < kRoutineVarCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%u", i);
        // The best score is the one variable the save keeps.
        constexpr int16_t kSaved = 0x10;
        vars.variables.push_back({name, 4 * i, 1, 0x20, i == kRoutineBestScore ? kSaved : int16_t(0)});
    }
    for (int32_t word : v) {
        for (int b = 0; b < 4; ++b) vars.initValues.push_back(uint8_t(uint32_t(word) >> (8 * b)));
    }
    vars.tracks = {kFnRoutine, 0, 0, 0, 0};
    vars.callbacks.assign(13, 0);
    return vars;
}

// Variables of 32-bit words, zero at start, named by a letter and their
// index.
ScriptWriter::Vars ZeroWords(char letter, uint32_t count) {
    ScriptWriter::Vars vars;
    for (uint32_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%u", letter, i);
        vars.variables.push_back({name, 4 * i, 1, 0x20, 0});
    }
    vars.initValues.assign(4 * count, 0);
    return vars;
}

// The stage camera's variables (its instances are the world's, named by
// the world manifest): its run count, zero at start, and its one track.
ScriptWriter::Vars StageCameraVars() {
    ScriptWriter::Vars vars = ZeroWords('c', kCameraVarCount);
    vars.tracks = {kFnStageCamera, 0, 0, 0, 0};
    vars.callbacks.assign(13, 0);
    return vars;
}

// The dancer's variables (its instance is the world's): the markers it was
// told of, zero at start; no track, only callback 14.
ScriptWriter::Vars DancerVars() {
    ScriptWriter::Vars vars = ZeroWords('d', kDancerVarCount);
    vars.callbacks.assign(kDancerMarkerCallback + 1, 0);
    vars.callbacks[kDancerMarkerCallback] = kCbDancerMarker;
    return vars;
}

// Speed-mode records in the order the loaders ask for them (breadth first):
// under the model list key the list, the models, then each model's
// variables and function; under the universe key the universe's instance.
bool AddScripts(const Routine& r, const Built& built, BigWriter::ArchiveWriter* archive, std::string* error) {
    using ScriptWriter::Form;
    ScriptWriter::Model model;
    model.entries = {{kRoutineVarsKey, ".ova"}, {kFnRoutine, ".ofc"}};
    ScriptWriter::Model camera;
    camera.entries = {{kStageCameraVarsKey, ".ova"}, {kFnStageCamera, ".ofc"}};
    ScriptWriter::Model dancer;
    dancer.entries = {{kDancerVarsKey, ".ova"}, {kCbDancerMarker, ".ofc"}};
    BigWriter::BinWriter models(4096);
    models.AddRecord(ScriptWriter::kModelListKey,
                     ScriptWriter::WriteModelList({kModelRoutine, kModelStageCamera, kModelDancer}));
    models.AddRecord(kModelRoutine, ScriptWriter::WriteModel(model));
    models.AddRecord(kModelStageCamera, ScriptWriter::WriteModel(camera));
    models.AddRecord(kModelDancer, ScriptWriter::WriteModel(dancer));
    models.AddRecord(kRoutineVarsKey, ScriptWriter::WriteVars(RoutineVars(r, built), Form::Binary));
    models.AddRecord(kFnRoutine, ScriptWriter::WriteFunction({}, Form::Binary));
    models.AddRecord(kStageCameraVarsKey, ScriptWriter::WriteVars(StageCameraVars(), Form::Binary));
    models.AddRecord(kFnStageCamera, ScriptWriter::WriteFunction({}, Form::Binary));
    models.AddRecord(kDancerVarsKey, ScriptWriter::WriteVars(DancerVars(), Form::Binary));
    models.AddRecord(kCbDancerMarker, ScriptWriter::WriteFunction({}, Form::Binary));
    if (!archive->AddBin(ScriptWriter::kModelListKey, models, error)) return false;
    BigWriter::BinWriter universe(4096);
    universe.AddRecord(r.universeKey, ScriptWriter::WriteInstance(kModelRoutine, 0));
    if (!archive->AddBin(r.universeKey, universe, error)) return false;
    archive->SetUniverseKey(r.universeKey);
    return true;
}

// One classifier per move kind of the routine: the kind is class 0 (the
// class the script functions score), the routine's other kinds and the
// unrelated moves teach it what to refuse.
bool TrainClassifiers(const Routine& r, const fs::path& disc, Built* built, std::string* error) {
    std::vector<int32_t> kinds;
    for (const Move& m : r.moves) {
        if (std::find(kinds.begin(), kinds.end(), m.kind) == kinds.end()) kinds.push_back(m.kind);
    }
    if (kinds.size() < 2) {
        *error = "a routine needs at least two kinds of move (a classifier learns one against the others)";
        return false;
    }
    zvOpenMemoryCallback(&Allocate, &Release);
    const std::vector<trainer::recordedMove> all = trainer::generateRecordings(Generator(r.training));
    bool ok = true;
    for (int32_t kind : kinds) {
        std::vector<trainer::recordedMove> moves;
        auto take = [&](const std::string& name) {
            for (const trainer::recordedMove& m : all)
                if (m.className == name) moves.push_back(m);
        };
        take(kRoutineMoveKinds[kind].name);
        for (int32_t other : kinds)
            if (other != kind) take(kRoutineMoveKinds[other].name);
        take(trainer::kUnrelated);
        zv::gaussianXWithTablesMotionClassifier* classifier = nullptr;
        trainer::trainingReport report;
        const trainer::trainResult result = trainer::trainClassifier(moves, {}, &classifier, &report);
        if (result != trainer::trainResult::ok) {
            error->assign("training ");
            error->append(kRoutineMoveKinds[kind].name).append(": ").append(trainer::trainResultText(result));
            error->append(" ").append(report.detail);
            ok = false;
            break;
        }
        const std::vector<char> bytes = trainer::writeClassifier(*classifier);
        Kiviq::kqDelete(classifier);
        const std::string path = kRoutineMoveKinds[kind].classifier;
        if (bytes.empty()) {
            *error = path + ": the classifier could not be written";
            ok = false;
            break;
        }
        if (!WriteBytes(disc / path.substr(1), bytes.data(), bytes.size(), error)) {
            ok = false;
            break;
        }
        built->classifiers.push_back(path);
    }
    zvClose();
    return ok;
}

// The dancer's takes, the routine's timeline and the recording: still
// frames, then each move with quiet stretches on both sides (scored with
// it), a gap between moves where the remote goes from one rest to the next.
// The logo's jingle rendered from its source (format in the README).
bool RenderJingle(const fs::path& path, uint32_t rate, double seconds, std::vector<int16_t>* out,
                  std::string* error) {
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
        const size_t first = size_t{note.startMs} * rate / 1000, count = size_t{note.lengthMs} * rate / 1000;
        for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / rate, length = note.lengthMs / 1000.0;
            const double attack = std::min(1.0, t / 0.005), decay = std::exp(-3.0 * t / length);
            // Down to nothing at the note's end, so no note ends in a click.
            const double release = std::min(1.0, (length - t) / 0.01);
            const double phase = 2 * 3.14159265358979 * note.hz * t;
            mix[first + i] += attack * decay * release * (std::sin(phase) + 0.3 * std::sin(2 * phase));
        }
    }
    double loudest = 0;
    for (const double v : mix) loudest = std::max(loudest, std::abs(v));
    const double scale = loudest > 0 ? 32767.0 * level / 100.0 / loudest : 0;
    out->resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) (*out)[i] = static_cast<int16_t>(std::lround(mix[i] * scale));
    return true;
}

bool WriteLogoVideos(const fs::path& disc, const fs::path& jingle, std::string* error) {
    VideoWriteConfig config;
    config.width = 640;
    config.height = 448;
    config.frameCount = kLogoPictures;
    config.quantiser = 4;
    if (!jingle.empty() &&
        !RenderJingle(jingle, config.soundRate, double{kLogoPictures} / config.framesPerSecond, &config.sound, error))
        return false;
    std::string why;
    const std::vector<uint8_t> video = VID_WriteVideo(
        config,
        [&](uint32_t number) {
            VideoPicture picture;
            if (!DrawLogoPicture(number, kLogoPictures, config.width, config.height, &picture, &why))
                return VideoPicture{};
            return picture;
        },
        error);
    if (video.empty()) {
        if (!why.empty()) *error = why;
        return false;
    }
    std::error_code ec;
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

bool Perform(const Routine& r, const std::string& recordingPath, Built* built, std::string* error) {
    People dancer = r.dancer;
    dancer.count = 1;
    dancer.movesPerClass = std::max<int>(dancer.movesPerClass, int(r.moves.size()));
    const std::vector<trainer::recordedMove> takes = trainer::generateRecordings(Generator(dancer));
    std::vector<std::vector<zvAccState>> chosen;
    for (size_t m = 0; m < r.moves.size(); ++m) {
        const std::string name = kRoutineMoveKinds[r.moves[m].kind].name;
        size_t before = 0;
        for (size_t p = 0; p < m; ++p) before += r.moves[p].kind == r.moves[m].kind;
        for (const trainer::recordedMove& take : takes) {
            if (take.className != name || take.samples.empty()) continue;
            if (before-- == 0) {
                chosen.push_back(take.samples);
                break;
            }
        }
        if (chosen.size() != m + 1) {
            error->assign("the dancer has no take of ").append(name);
            return false;
        }
    }
    std::vector<zvAccState> frames(kLogoFlips + r.leadFrames, chosen.front().front());
    for (size_t m = 0; m < chosen.size(); ++m) {
        const std::vector<zvAccState>& move = chosen[m];
        Built::Scored scored;
        scored.name = kRoutineMoveKinds[r.moves[m].kind].name;
        scored.start = uint32_t(frames.size());
        frames.insert(frames.end(), r.quietFrames, move.front());
        frames.insert(frames.end(), move.begin(), move.end());
        frames.insert(frames.end(), r.quietFrames, move.back());
        scored.end = uint32_t(frames.size()) - 2;
        built->moves.push_back(scored);
        const zvAccState next = m + 1 < chosen.size() ? chosen[m + 1].front() : move.back();
        // The gap is stretched so that the next move starts on a bar of the
        // music, which begins with the first move.
        uint32_t gap = r.gapFrames;
        if (r.barFrames > 0 && m + 1 < chosen.size()) {
            const uint32_t since = uint32_t(frames.size()) + gap - built->moves.front().start;
            gap += (r.barFrames - since % r.barFrames) % r.barFrames;
        }
        frames.insert(frames.end(), gap / 2, move.back());
        frames.insert(frames.end(), gap - gap / 2, next);
    }
    // The routine's last line comes the frame after the last move is scored;
    // the run then shows the results screen for half its time, the remote
    // lying still, so that the routine keeps the remote's time throughout.
    built->frames = built->moves.back().end + r.gapFrames + 10 + uint32_t(kRoutineResultsFrames / 2);
    if (frames.size() < built->frames) frames.resize(built->frames, frames.back());
    WPADHostScript script;
    script.Connect(0, r.pad);
    for (uint32_t f = 0; f < frames.size(); ++f)
        script.Accel(f, r.pad, {frames[f].accX, frames[f].accY, frames[f].accZ});
    script.Length(uint32_t(frames.size()));
    const WPADRecordingResult written = WPADHostWriteRecording(&script, recordingPath.c_str());
    if (written != WPADRecordingResult::Ok) {
        *error = recordingPath + ": " + WPADRecordingResultName(written);
        return false;
    }
    return true;
}

}  // namespace

// The interface's movies, compiled from their sources into the Flash
// package (the bigfile's reserved key).
bool AddFlashPackage(const Routine& r, const fs::path& source, BigWriter::ArchiveWriter* archive, std::string* error) {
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
    archive->AddFile(kFlashPackageKey, FlashWriter::BuildPackage(entries));
    return true;
}

// The interface's translations: the text package (the bigfile's reserved
// key) from a table of texts.
bool AddTextPackage(const Routine& r, const fs::path& source, BigWriter::ArchiveWriter* archive, std::string* error) {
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

// Where the sound engine's adapter points its master data directory: the
// project object and every package live there.
const fs::path kSoundData = fs::path("sound") / "bin" / "Wii" / "Packages";
// The project object's file: its id in hexadecimal (the project's id).
constexpr const char* kProjectObjectFile = "7fffffff.bao";
constexpr uint32_t kProjectObjectId = 0x7FFFFFFFu;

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
    if (!SndProjectWriter::ReadManifest(in, &project, &why) || !SndProjectWriter::Build(project, &bytes, &why)) {
        *error = manifest.string() + ": " + why;
        return false;
    }
    std::error_code ec;
    fs::create_directories(disc / kSoundData, ec);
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
        fs::create_directories(path.parent_path(), ec);
        if (!WriteBytes(path, bytes.data(), bytes.size(), error)) return false;
    }
    return true;
}

// The save's banner and icon (bannericons.tpl: the 192 x 64 banner and the
// 48 x 48 icon, RGB5A3), without which the console memory gets no save file:
// a deep blue field with a lighter band across the middle.
bool WriteSaveBanner(const fs::path& disc, std::string* error) {
    auto picture = [](uint32_t width, uint32_t height) {
        TplWriter::Texture t;
        t.image.width = width;
        t.image.height = height;
        t.format = GX_TF_RGB5A3;
        for (uint32_t y = 0; y < height; ++y) {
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
    if (!TplWriter::Build({picture(192, 64), picture(48, 48)}, &bytes, error)) return false;
    return WriteBytes(disc / "bannericons.tpl", bytes.data(), bytes.size(), error);
}

bool Build(const std::string& routineManifest, const std::string& discFolder, const std::string& recordingPath,
           Built* built, std::string* error) {
    Routine routine;
    if (!ReadRoutine(routineManifest, &routine, error)) return false;
    const fs::path source = fs::path(routineManifest).parent_path();
    WorldWriter::Scene scene;
    std::string why;
    if (!WorldWriter::BuildFromManifest((source / routine.worldsManifest).string(), &scene, &why)) {
        error->assign(routine.worldsManifest).append(": ").append(why);
        return false;
    }
    if (scene.lists.count(routine.listKey) == 0) {
        *error = routineManifest + ": the world manifest has no list " + std::to_string(routine.listKey);
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(discFolder) / "dance", ec);
    if (ec) {
        *error = discFolder + ": " + ec.message();
        return false;
    }
    Built made;
    for (const WorldWriter::ListEntry& entry : scene.lists.at(routine.listKey)) {
        auto world = scene.worlds.find(entry.key);
        if (entry.kind == WorldWriter::EntryKind::World && world != scene.worlds.end() &&
            world->second.world.backgroundValid != 0)
            made.background = world->second.world.backgroundColour;
    }
    if (!Perform(routine, recordingPath, &made, error)) return false;
    BigWriter::ArchiveWriter archive;
    if (!WorldWriter::AddScene(scene, WorldWriter::Form::Binary, &archive, error)) return false;
    if (!AddScripts(routine, made, &archive, error)) return false;
    if (!AddFlashPackage(routine, source, &archive, error)) return false;
    if (!AddTextPackage(routine, source, &archive, error)) return false;
    if (!archive.WriteFile((fs::path(discFolder) / kBigFileName).string(), error)) return false;
    if (!TrainClassifiers(routine, discFolder, &made, error)) return false;
    if (!routine.soundManifest.empty() &&
        !WriteSoundProject(source / routine.soundManifest, fs::path(discFolder), error)) {
        return false;
    }
    for (const std::string& package : routine.packageManifests) {
        if (!WriteSoundPackage(source / package, fs::path(discFolder), error)) return false;
    }
    if (!routine.soundManifest.empty()) {
        std::vector<uint32_t> worlds;
        for (const WorldWriter::ListEntry& entry : scene.lists.at(routine.listKey)) {
            if (entry.kind == WorldWriter::EntryKind::World) worlds.push_back(entry.key);
        }
        if (!WriteAudioInfo(worlds, fs::path(discFolder), error)) return false;
    }
    if (!WriteLogoVideos(fs::path(discFolder), routine.logoJingle.empty() ? fs::path() : source / routine.logoJingle,
                         error))
        return false;
    if (!WriteSaveBanner(fs::path(discFolder), error)) return false;
    if (!routine.warningScreen.empty() &&
        !WriteScreen(source / routine.warningScreen, fs::path(discFolder) / "strapA0.tpl", error)) {
        return false;
    }
    if (!routine.homeLayout.empty()) {
        const fs::path home = fs::path(discFolder) / "HomeButton2";
        std::error_code made;
        fs::create_directories(home, made);
        if (made) {
            *error = home.string() + ": " + made.message();
            return false;
        }
        if (!WriteScreen(source / routine.homeLayout, home / "homeBtn_ENG.arc", error) ||
            !WriteScreen(source / routine.homeIcon, home / "homeBtnIcon.tpl", error)) {
            return false;
        }
    }
    *built = made;
    return true;
}

}  // namespace SampleDisc
