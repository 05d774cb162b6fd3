// Test support of the program's tests that load world lists from a script,
// as a game does: the disc our writers make (a scene and a universe whose
// one model runs one track of the test's own), the game-logic module that
// gives that track, and a run of the whole program, headless, in a child
// process that checks as it goes and says how its checks went. Each test
// keeps its own keys, scene, loads and checks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/world/object/obj.h"
#include "foundation/testing/temp_folder.h"
#include "render/model/gdi_recording.h"
#include "tools/script/script_writer.h"
#include "tools/world/world_writer.h"

namespace appworldtest {

// --- The disc ---------------------------------------------------------------

// The scene's manifests, in the world writer's text, and the object
// writer's manifest of the worlds' character records (skeletons), which
// their "files" and "streamed" lines name as objects.manifest (null: none).
struct SceneText {
    const char* worlds;
    const char* meshes;
    const char* looks;
    const char* objects = nullptr;
};

// The universe's script: the instance, its one model, the model's
// variables, and the function that is the model's one track.
struct ScriptKeys {
    uint32_t universe;
    uint32_t model;
    uint32_t vars;
    uint32_t track;
};

// A model of the objects' own scripts (an `instance` of the scene names
// it): its variables, with their initial values and rewind pairs, and its
// callbacks, each a function key a Body of the run gives.
struct ObjectModel {
    uint32_t model;
    uint32_t vars;
    ScriptWriter::Vars variables;
};

bool WriteText(const testkit::TempFolder& folder, const std::string& name, const std::string& text);

// The scene the manifests make, once `edit` has set what they cannot say,
// and the universe's script and the objects' models, in the archive
// disc/QZ_bin_wii.bf: in the speed-mode form (binary) or as files by key
// (--bin-off).
bool BuildDisc(const testkit::TempFolder& folder, const SceneText& text, const ScriptKeys& keys,
               const std::function<void(WorldWriter::Scene&)>& edit, bool binary, std::string* error,
               std::span<const ObjectModel> objectModels = {});

// --- The run, in the child ----------------------------------------------------

// The track loads `list` at its call `call` (one call a frame).
struct Load {
    uint32_t call;
    uint32_t list;
};

bool IsLoadCall(std::span<const Load> loads, uint32_t call);

// What a child's checks keep; a test adds what its own checks need.
struct ChildRun {
    GDI_RecordingDevice* device = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> failures;
};

// The track's calls so far.
extern uint32_t g_calls;

// A failed check, with the call it failed at.
void Fail(const std::string& what);
#define CHECK_IN_CHILD(cond)                      \
    do {                                          \
        if (!(cond)) ::appworldtest::Fail(#cond); \
    } while (0)

OBJ_tdst_GameObject_* Loaded(uint32_t key);
// The lines logged so far that hold `text`.
size_t LogLines(const std::string& text);

// A function of the test's module other than the universe's track: the
// compiled body of a function key.
struct Body {
    uint32_t key;
    int32_t (*run)();
};

// The program's run: all but the folder it runs on and the road.
struct Program {
    uint32_t frames = 0;
    // A recording in that folder the remotes play (null: none).
    const char* input = nullptr;
    uint32_t trackKey = 0;
    std::span<const Load> loads;
    // The track's own work at each call, after the load due then, if any.
    void (*onCall)(uint32_t call) = nullptr;
    void (*turnEnd)(uint32_t turn) = nullptr;
    // The functions of the objects' models.
    std::span<const Body> bodies;
};

// Runs the program over `run` on the disc in `root` (which holds disc/ and
// nand/), with the test's module registered statically and every log line
// kept (the loader thread logs too); the program's result.
int RunProgram(ChildRun& run, const Program& program, bool binOff, const std::string& root);

// Says each failed check and "<what> checks passed" or "... failed", and
// ends the child: through exit, so that the leak check runs on what the
// run left, or at once.
enum class End { ThroughExit, AtOnce };
[[noreturn]] void EndChild(const char* what, End end);

// --- In the parent ------------------------------------------------------------

// Builds a disc and runs the program over it in a child, once with the
// background loader and once with --bin-off (the direct road for every
// load), or with --bin-off only (a disc whose records one form cannot say);
// each child must say `passed`.
enum class Roads { Both, DirectOnly };
void ExpectPassedOnBothRoads(const char* folderName,
                             bool (*build)(const testkit::TempFolder& folder, bool binary, std::string* error),
                             void (*run)(bool binOff, const std::string& root), const char* passed,
                             Roads roads = Roads::Both);

}  // namespace appworldtest
