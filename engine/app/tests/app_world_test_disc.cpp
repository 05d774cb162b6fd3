/*
 * Writes a scene and its scripts into one archive, then runs the whole program over that folder in
 * a child process and judges it by exit code and printed line. A test's run function hands its
 * checks to RunProgram, which sets g_child and g_program before the program can reach Track or the
 * log sink, since both read them. Track counts the calls in g_calls, Fail stamps that count on
 * each failure, and EndChild turns the failure list into the exit code and text that
 * ExpectPassedOnBothRoads waits for.
 */
#include "engine/app/tests/app_world_test_disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "engine/app/app.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "platform/module/module.h"
#include "script/ai2c.h"
#include "script/ai_runtime.h"
#include "script/library/ai_world.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/script/script_writer.h"

namespace appworldtest {

bool WriteText(const testkit::TempFolder& folder, const std::string& name, const std::string& text) {
    return folder.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

bool BuildDisc(const testkit::TempFolder& folder, const SceneText& text, const ScriptKeys& keys,
               const std::function<void(WorldWriter::Scene&)>& edit, bool binary, std::string* error,
               std::span<const ObjectModel> objectModels) {
    // The chain stops at the first write that fails. A null objects manifest is skipped, not
    // written empty.
    if (!WriteText(folder, "src/lists.worlds", text.worlds) || !WriteText(folder, "src/meshes.manifest", text.meshes) ||
        !WriteText(folder, "src/looks.manifest", text.looks) ||
        (text.objects != nullptr && !WriteText(folder, "src/objects.manifest", text.objects))) {
        *error = "the manifests could not be written";
        return false;
    }
    WorldWriter::Scene scene;
    if (!WorldWriter::BuildFromManifest(folder.Path("src/lists.worlds"), &scene, error)) return false;
    // The edit has to fall between the parse and AddScene: earlier there is no scene to change,
    // later the archive already has its records.
    edit(scene);
    BigWriter::ArchiveWriter archive;
    if (!WorldWriter::AddScene(scene, binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary, &archive,
                               error))
        return false;
    using ScriptWriter::Form;
    const Form form = binary ? Form::Binary : Form::Editing;
    ScriptWriter::Vars vars;
    vars.variables.push_back({"v0", 0, 1, 0x20, 0});
    vars.initValues.assign(4, 0);
    // The run must give this same key as Program::trackKey, or the module's lookup will not answer
    // it with Track.
    vars.tracks = {keys.track, 0, 0, 0, 0};
    vars.callbacks.assign(13, 0);
    ScriptWriter::Model model;
    model.entries = {{keys.vars, ".ova"}, {keys.track, ".ofc"}};
    // In the order the model loader reads them: the list, every model it
    // names, then each model's files.
    std::vector<uint32_t> modelKeys = {keys.model};
    std::vector<std::pair<uint32_t, ScriptWriter::Bytes>> heads = {{keys.model, ScriptWriter::WriteModel(model)}};
    std::vector<std::pair<uint32_t, ScriptWriter::Bytes>> files = {
        {keys.vars, ScriptWriter::WriteVars(vars, form)}, {keys.track, ScriptWriter::WriteFunction({}, form)}};
    for (const ObjectModel& m : objectModels) {
        ScriptWriter::Model own;
        own.entries = {{m.vars, ".ova"}};
        std::vector<uint32_t> functions;
        // A zero callback is an empty slot, and a function shared by several callbacks is stored
        // once: callbacks 5, 0, 5, 7 give the functions 5, 7.
        for (uint32_t key : m.variables.callbacks) {
            if (key != 0 && std::find(functions.begin(), functions.end(), key) == functions.end())
                functions.push_back(key);
        }
        for (uint32_t key : functions) own.entries.push_back({key, ".ofc"});
        modelKeys.push_back(m.model);
        heads.push_back({m.model, ScriptWriter::WriteModel(own)});
        files.push_back({m.vars, ScriptWriter::WriteVars(m.variables, form)});
        // The function records are written from an empty description; what runs for these keys is
        // the Body the test's module returns.
        for (uint32_t key : functions) files.push_back({key, ScriptWriter::WriteFunction({}, form)});
    }
    std::vector<std::pair<uint32_t, ScriptWriter::Bytes>> models = {
        {ScriptWriter::kModelListKey, ScriptWriter::WriteModelList(modelKeys)}};
    // With one object model the order becomes: the list, keys.model, m.model, then keys.vars,
    // keys.track, m.vars and the functions of m.
    models.insert(models.end(), heads.begin(), heads.end());
    models.insert(models.end(), files.begin(), files.end());
    const ScriptWriter::Bytes instance = ScriptWriter::WriteInstance(keys.model, 0);
    if (binary) {
        // The records of this bin keep the order of `models`, and the universe's instance gets a
        // bin of its own under its own key.
        BigWriter::BinWriter bin(4096);
        for (const auto& [key, bytes] : models) bin.AddRecord(key, bytes);
        BigWriter::BinWriter universe(4096);
        universe.AddRecord(keys.universe, instance);
        if (!archive.AddBin(ScriptWriter::kModelListKey, bin, error) ||
            !archive.AddBin(keys.universe, universe, error))
            return false;
    } else {
        for (const auto& [key, bytes] : models) archive.AddFile(key, bytes);
        archive.AddFile(keys.universe, instance);
    }
    archive.SetUniverseKey(keys.universe);
    // Taking an error_code keeps create_directories from throwing; WriteFile's result decides
    // whether the build worked.
    std::error_code made;
    std::filesystem::create_directories(folder.Path("disc"), made);
    return archive.WriteFile(folder.Path("disc/QZ_bin_wii.bf"), error);
}

// Raised at the start of Track, so the first call is number 1 and 0 means that the track has not
// run yet.
uint32_t g_calls = 0;

namespace {

// These are globals because the track, the log sink and the display factory are plain functions or
// capture nothing, so they have no other way to reach the run.
ChildRun* g_child = nullptr;
const Program* g_program = nullptr;
std::mutex g_logLock;

// The universe's one track: the load due at this call, then the test's own
// work.
int32_t Track() {
    ++g_calls;
    // Several loads may share a call and then run in table order. With loads at calls 2 and 5, the
    // other calls go straight to onCall.
    for (const Load& l : g_program->loads) {
        if (l.call != g_calls) continue;
        (void)AI_EvalFunc_WORLoadList_C(static_cast<int>(l.list));
        AI_EvalFunc_WORActive_C(0);
    }
    if (g_program->onCall != nullptr) g_program->onCall(g_calls);
    return AI_C_ResContinue;
}

void ModuleProlog() {
    AI2C::pfn_IsLoaded = [] { return 1; };
    // The track's key is tried first, so a Body under the same key would not be reached; a key
    // that nobody holds gives null.
    AI2C::pfn_GetFCTPointerFromKey = [](uint32_t key) -> AI_tdpfni_CompiledBody {
        if (key == g_program->trackKey) return &Track;
        for (const Body& b : g_program->bodies) {
            if (b.key == key) return b.run;
        }
        return nullptr;
    };
    AI2C::pfn_Initialize = [] {};
    AI2C::pfn_GetVFuncDispForModel = [](uint32_t) -> void* { return nullptr; };
    AI2C::pfn_Shutdown = [] {};
}

}  // namespace

bool IsLoadCall(std::span<const Load> loads, uint32_t call) {
    bool load = false;
    for (const Load& l : loads) load |= l.call == call;
    return load;
}

void Fail(const std::string& what) { g_child->failures.push_back("call " + std::to_string(g_calls) + ": " + what); }

OBJ_tdst_GameObject_* Loaded(uint32_t key) {
    // The manager's not-found value becomes null here. The cast is unchecked, so the key must be
    // that of a game object.
    const uintptr_t a = BFManager::GetInstance()->SearchAddressWithKey(key);
    return a == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
}

size_t LogLines(const std::string& text) {
    // Without the lock the loader thread could grow the vector during the walk. A line that holds
    // the text twice still counts once.
    std::lock_guard<std::mutex> hold(g_logLock);
    size_t n = 0;
    for (const std::string& line : g_child->log) n += line.find(text) != std::string::npos;
    return n;
}

int RunProgram(ChildRun& run, const Program& program, bool binOff, const std::string& root) {
    // Only the addresses are kept, so both objects must outlive the run and the EndChild that
    // follows it.
    g_child = &run;
    g_program = &program;
    // The loader thread logs too, while the main thread waits for it.
    (void)LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) {
        std::lock_guard<std::mutex> hold(g_logLock);
        g_child->log.emplace_back(text);
    });
    // A failure here is recorded as "call 0" and the run goes on; EndChild then reports it.
    if (!OSHostRegisterStaticModule("/AI2C_g.rel", &ModuleProlog, nullptr)) Fail("the module was not registered");
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand"};
    if (program.input != nullptr) args.push_back("+input=" + root + "/" + program.input);
    args.push_back("+frames=" + std::to_string(program.frames));
    if (binOff) args.push_back("--bin-off");
    // The pointers are taken once `args` is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = []() -> GDInterface* {
        // The device is also kept in g_child, so that a test's checks can read what was recorded.
        g_child->device = new GDI_RecordingDevice();
        return g_child->device;
    };
    host.pfn_TurnEnd = program.turnEnd;
    return APP_Main(int(argv.size()), argv.data(), host);
}

void EndChild(const char* what, End end) {
    for (const std::string& f : g_child->failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, "%s checks %s\n", what, g_child->failures.empty() ? "passed" : "failed");
    // _Exit need not flush the streams, so everything is flushed before either way out.
    fflush(nullptr);
    const int code = g_child->failures.empty() ? 0 : 1;
    if (end == End::ThroughExit) std::exit(code);
    std::_Exit(code);
}

void ExpectPassedOnBothRoads(const char* folderName,
                             bool (*build)(const testkit::TempFolder& folder, bool binary, std::string* error),
                             void (*run)(bool binOff, const std::string& root), const char* passed, Roads roads) {
    // This style starts the test binary afresh for the child, which runs the test again up to
    // EXPECT_EXIT and so builds its own disc.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool binOff : {false, true}) {
        if (!binOff && roads == Roads::DirectOnly) continue;
        SCOPED_TRACE(binOff ? "--bin-off: the direct road every time" : "the background loader after the first load");
        testkit::TempFolder folder(folderName);
        // A failed ASSERT returns from the function, so trouble with the first road's folder or
        // disc leaves the second road untried.
        ASSERT_TRUE(folder.Ok());
        std::string error;
        // The disc's form follows the road: the binary form for the background loader, files by
        // key for --bin-off.
        ASSERT_TRUE(build(folder, !binOff, &error)) << error;
        // `run` must end the process itself, as EndChild does; a plain return counts as a failed
        // death test. The `passed` text is matched against stderr.
        EXPECT_EXIT(run(binOff, folder.Root()), ::testing::ExitedWithCode(0), passed);
    }
}

}  // namespace appworldtest
