// Builds the sample disc from the routine manifest: the bigfile (world list
// and world in speed-mode bin files, the universe's script), then the
// classifiers, the recording (sampledisc_train.cpp) and the media
// (sampledisc_media.cpp), each in a file of its own so that they compile
// side by side.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamelogic/gl_routine_keys.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/sampledisc/sampledisc.h"
#include "tools/sampledisc/sampledisc_local.h"
#include "tools/script/script_writer.h"
#include "tools/world/world_writer.h"

namespace SampleDisc {

// Turns one routine manifest into a full disc folder, with Build as the road through the steps.
// Both manifests are read and their keys checked before the first file is written. Perform then
// lays out the timeline in a local Built, which AddScripts needs, as the routine's variables carry
// each move's start and end frame. One ArchiveWriter collects the scene, the scripts and the
// interface's packages before it becomes the bigfile; classifiers, sound, videos and screens
// follow as files beside it. Build stops at the first step that fails.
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
using namespace GameLogic;

// Each of these three keys is used twice in AddScripts, as a model's .ova entry and as the key of
// the record with those variables, so the two uses must stay in step.
constexpr uint32_t kRoutineVarsKey = 0x0D000030;
constexpr uint32_t kStageCameraVarsKey = 0x0D0000E0;
constexpr uint32_t kDancerVarsKey = 0x0D0000F0;
constexpr const char* kBigFileName = "QZ_bin_wii.bf";

// The variables are 32-bit words, so a real number travels as its bit pattern and not as a rounded
// integer: 0.5f becomes 0x3F000000.
int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The routine's variables as the model's variables file holds them.
ScriptWriter::Vars RoutineVars(const Routine& r, const Built& built) {
    // Words not set below stay zero. The array does not grow, so each index used must stay under
    // kRoutineVarCount, the move slots too; the manifest reader stops at kRoutineMaxMoves moves.
    std::vector<int32_t> v(kRoutineVarCount, 0);
    v[kRoutinePhaseVar] = kRoutineSetUp;
    v[kRoutineListKey] = int32_t(r.listKey);
    v[kRoutineVisitListKey] = int32_t(r.visitListKey);
    v[kRoutinePad] = r.pad;
    v[kRoutineParam] = FloatBits(r.parameter);
    v[kRoutineMoveCount] = int32_t(r.moves.size());
    v[kRoutineLoadWaitMs] = int32_t(r.loadWaitMs);
    for (size_t m = 0; m < r.moves.size(); ++m) {
        // Moves lie one after another, kRoutineMoveVars words each. The frames come from built, so
        // Perform must have filled built.moves with an entry for each of the routine's moves
        // before this runs.
        int32_t* move = &v[kRoutineFirstMove + kRoutineMoveVars * m];
        move[kMoveKind] = r.moves[m].kind;
        move[kMoveStart] = int32_t(built.moves[m].start);
        move[kMoveEnd] = int32_t(built.moves[m].end);
    }
    ScriptWriter::Vars vars;
    // One variable per word: number 3 is called r3 and has 12 as its position, which is where its
    // four bytes begin in initValues.
    for (uint32_t i = 0; i < kRoutineVarCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%u", i);
        // The best score is the one variable the save keeps.
        constexpr int16_t kSaved = 0x10;
        vars.variables.push_back({name, 4 * i, 1, 0x20, i == kRoutineBestScore ? kSaved : int16_t(0)});
    }
    for (int32_t word : v) {
        // The lowest byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03
        // 02 01.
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
    // One more than the index, so the slot written on the next line is the last one and exists.
    vars.callbacks.assign(kDancerMarkerCallback + 1, 0);
    vars.callbacks[kDancerMarkerCallback] = kCbDancerMarker;
    return vars;
}

// Speed-mode records in the order the loaders ask for them (breadth first):
// under the model list key the list, the models, then each model's
// variables and function; under the universe key the universe's instance.
bool AddScripts(const Routine& r, const Built& built, BigWriter::ArchiveWriter* archive, std::string* error) {
    using ScriptWriter::Form;
    // Each model names its variables first and its function second, and the records below keep
    // that order. A new model needs a place in the model list, a record of its own, and its
    // variables and function at the matching place in the sequence.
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
    // The instance refers to kModelRoutine, whose record is in the other bin, so the two bins must
    // agree on that key.
    universe.AddRecord(r.universeKey, ScriptWriter::WriteInstance(kModelRoutine, 0));
    if (!archive->AddBin(r.universeKey, universe, error)) return false;
    archive->SetUniverseKey(r.universeKey);
    return true;
}

}  // namespace

// Works on local copies: the caller's built changes only after the last step, so it is untouched
// when false is returned. Files written before a failure stay in the folder.
bool Build(const std::string& routineManifest, const std::string& discFolder, const std::string& recordingPath,
           Built* built, std::string* error, const BigWriter::RecordEdit& damage) {
    Routine routine;
    if (!ReadRoutine(routineManifest, &routine, error)) return false;
    const fs::path source = fs::path(routineManifest).parent_path();
    WorldWriter::Scene scene;
    std::string why;
    if (!WorldWriter::BuildFromManifest((source / routine.worldsManifest).string(), &scene, &why)) {
        error->assign(routine.worldsManifest).append(": ").append(why);
        return false;
    }
    // Tested early because scene.lists.at below would throw for a missing key.
    if (scene.lists.count(routine.listKey) == 0) {
        *error = routineManifest + ": the world manifest has no list " + std::to_string(routine.listKey);
        return false;
    }
    if (routine.visitListKey != 0 && scene.lists.count(routine.visitListKey) == 0) {
        *error = routineManifest + ": the world manifest has no list " + std::to_string(routine.visitListKey) +
                 " to visit";
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(discFolder) / "dance", ec);
    if (ec) {
        *error = discFolder + ": " + ec.message();
        return false;
    }
    Built made;
    // Later entries overwrite earlier ones, so the last world with a valid background gives the
    // colour. If none has one, it stays 0.
    for (const WorldWriter::ListEntry& entry : scene.lists.at(routine.listKey)) {
        auto world = scene.worlds.find(entry.key);
        if (entry.kind == WorldWriter::EntryKind::World && world != scene.worlds.end() &&
            world->second.world.backgroundValid != 0)
            made.background = world->second.world.backgroundColour;
    }
    if (!Perform(routine, recordingPath, &made, error)) return false;
    BigWriter::ArchiveWriter archive;
    archive.SetRecordEdit(damage);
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
    // The choice is made here because joining an empty path to a source folder gives the folder
    // itself, which WriteLogoVideos would take for a jingle to read.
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
        // This made is an error code that hides the Built of the same name until the block ends;
        // the result copied to the caller below is the outer one.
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
