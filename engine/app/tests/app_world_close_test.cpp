// The whole program, headless, with a remote, loading list A, then B, then
// A again from a game-logic module of the test's own, as a game does. A
// hall world (in A only) holds a fog zone and an ambient light; the stage
// (in both lists) holds an object whose visual's file names the fog zone,
// and one whose light links name lights of the wrong types. Checked: the
// fog zone is read from the file, let go of with the hall, found again with
// it, and reaches the object's draw as the fog request of its table entry;
// a light of the wrong type is dropped, and said, at the attach and after
// every relink; every world's close (a removed world's, a null one's)
// stops the remote's rumble, and the close stays safe once the input is
// closed. Once with the background loader and once with --bin-off; each run
// in a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/eng.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "foundation/testing/temp_folder.h"
#include "platform/module/module.h"
#include "platform/wpad/wpad_host.h"
#include "render/model/gdi_recording.h"
#include "render/model/light.h"
#include "script/ai2c.h"
#include "script/ai_runtime.h"
#include "script/library/ai_input.h"
#include "script/library/ai_world.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/script/script_writer.h"
#include "tools/world/world_writer.h"

namespace {

constexpr uint32_t kListA = 0x20200001;
constexpr uint32_t kListB = 0x20200002;
constexpr uint32_t kHall = 0x21200001;    // A only
constexpr uint32_t kGarden = 0x21200003;  // B only
constexpr uint32_t kZone = 0x23200001;     // the hall's fog zone
constexpr uint32_t kAmbient = 0x23200002;  // the hall's ambient light
constexpr uint32_t kFogged = 0x23200010;   // a stage object drawn in the hall's fog zone
constexpr uint32_t kWrong = 0x23200011;    // a stage object whose light links name the wrong types
constexpr uint32_t kZoneLight = 0x27200001;
constexpr uint32_t kZoneColour = 0x00806040;
constexpr uint32_t kUniverse = 0x3D200001;
constexpr uint32_t kModel = 0x0E200001;
constexpr uint32_t kVars = 0x0D200001;
constexpr uint32_t kFnTrack = 0x0F200001;

// The script's calls, one a frame.
struct Load {
    uint32_t call;
    uint32_t list;
};
constexpr Load kLoads[] = {{2, kListA}, {5, kListB}, {8, kListA}};
// Calls at which the script starts the remote's rumble, for longer than
// the run.
constexpr uint32_t kRumbleCalls[] = {3, 6, 7};
constexpr uint32_t kFrames = 11;

// --- The game logic of the test (the universe's one track) -----------------

uint32_t s_calls = 0;

int32_t FnTrack() {
    ++s_calls;
    for (const Load& l : kLoads) {
        if (l.call != s_calls) continue;
        (void)AI_EvalFunc_WORLoadList_C(static_cast<int>(l.list));
        AI_EvalFunc_WORActive_C(0);
    }
    for (const uint32_t c : kRumbleCalls) {
        if (c == s_calls) AI_EvalFunc_INO_RumbleStart_C(0, 600000);
    }
    return AI_C_ResContinue;
}

void ModuleProlog() {
    AI2C::pfn_IsLoaded = [] { return 1; };
    AI2C::pfn_GetFCTPointerFromKey = [](uint32_t key) -> AI_tdpfni_CompiledBody {
        return key == kFnTrack ? &FnTrack : nullptr;
    };
    AI2C::pfn_Initialize = [] {};
    AI2C::pfn_GetVFuncDispForModel = [](uint32_t) -> void* { return nullptr; };
    AI2C::pfn_Shutdown = [] {};
}

// --- The disc ---------------------------------------------------------------

const char kWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20200001 wow:0x21200001 wow:0x21200002
list 0x20200002 wow:0x21200002 wow:0x21200003
world 0x21200001 name=hall objects=0x22200001
world 0x21200002 name=stage objects=0x22200002
world 0x21200003 name=garden objects=0x22200003
object 0x23200001 world=0x21200001 position=0,-10,0 light=0x27200001
object 0x23200002 world=0x21200001 position=1,-10,0 light=0x27200002
object 0x23200010 world=0x21200002 position=0,-10,-1 visual=0x24200001 material=0x26200001
object 0x23200011 world=0x21200002 position=1,-10,-1 visual=0x24200001 material=0x26200001
object 0x23200020 world=0x21200003 position=0,-10,0 box=-1,-1,-1,1,1,1
)";
const char kMeshes[] =
    "box 0x24200001 size=0.6,0.6,0.8 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090\n";
const char kLooks[] = R"(material 0x26200001
layer 0x26200001 blend=0 source=0
light 0x27200001 colour=0x00806040
light 0x27200002 type=ambient colour=0x00404040
)";

bool WriteText(const testkit::TempFolder& folder, const std::string& name, const std::string& text) {
    return folder.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

bool BuildDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    // Remote 0 is on and still for the whole run.
    std::string recording;
    for (uint32_t f = 0; f < 4 * kFrames; ++f) recording += std::to_string(f) + " 0 0x0000 0,0,1\n";
    if (!WriteText(folder, "src/lists.worlds", kWorlds) || !WriteText(folder, "src/meshes.manifest", kMeshes) ||
        !WriteText(folder, "src/looks.manifest", kLooks) || !WriteText(folder, "remote.txt", recording)) {
        *error = "the manifests could not be written";
        return false;
    }
    WorldWriter::Scene scene;
    if (!WorldWriter::BuildFromManifest(folder.Path("src/lists.worlds"), &scene, error)) return false;
    // The manifest writes no fog zone: the hall's first light becomes one.
    MatWriter::Light& zone = scene.lights.at(kZoneLight);
    zone.flags = LIGHT_Cul_Fog | LIGHT_Cul_On;
    zone.nearRange = 1.0f;
    zone.farRange = 30.0f;
    for (WorldWriter::SceneObject& o : scene.worlds.at(0x21200002).objects) {
        if (o.key == kFogged) o.object.visual.fogZoneKey = kZone;
        // Each link names the light of the other's type.
        if (o.key == kWrong) {
            o.object.visual.ambientKey = kZone;
            o.object.visual.fogZoneKey = kAmbient;
        }
    }
    BigWriter::ArchiveWriter archive;
    if (!WorldWriter::AddScene(scene, binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary, &archive,
                               error))
        return false;
    using ScriptWriter::Form;
    const Form form = binary ? Form::Binary : Form::Editing;
    ScriptWriter::Vars vars;
    vars.variables.push_back({"v0", 0, 1, 0x20, 0});
    vars.initValues.assign(4, 0);
    vars.tracks = {kFnTrack, 0, 0, 0, 0};
    vars.callbacks.assign(13, 0);
    ScriptWriter::Model model;
    model.entries = {{kVars, ".ova"}, {kFnTrack, ".ofc"}};
    const std::vector<std::pair<uint32_t, ScriptWriter::Bytes>> models = {
        {ScriptWriter::kModelListKey, ScriptWriter::WriteModelList({kModel})},
        {kModel, ScriptWriter::WriteModel(model)},
        {kVars, ScriptWriter::WriteVars(vars, form)},
        {kFnTrack, ScriptWriter::WriteFunction({}, form)}};
    const ScriptWriter::Bytes instance = ScriptWriter::WriteInstance(kModel, 0);
    if (binary) {
        BigWriter::BinWriter bin(4096);
        for (const auto& [key, bytes] : models) bin.AddRecord(key, bytes);
        BigWriter::BinWriter universe(4096);
        universe.AddRecord(kUniverse, instance);
        if (!archive.AddBin(ScriptWriter::kModelListKey, bin, error) || !archive.AddBin(kUniverse, universe, error))
            return false;
    } else {
        for (const auto& [key, bytes] : models) archive.AddFile(key, bytes);
        archive.AddFile(kUniverse, instance);
    }
    archive.SetUniverseKey(kUniverse);
    std::error_code made;
    std::filesystem::create_directories(folder.Path("disc"), made);
    return archive.WriteFile(folder.Path("disc/QZ_bin_wii.bf"), error);
}

// --- The run, in the child ----------------------------------------------------

struct Run {
    GDI_RecordingDevice* device = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> failures;
    uint32_t fogDrawsChecked = 0;
};
Run* g_run = nullptr;
std::mutex g_logLock;

void Fail(const std::string& what) { g_run->failures.push_back("call " + std::to_string(s_calls) + ": " + what); }
#define CHECK_IN_CHILD(cond)      \
    do {                          \
        if (!(cond)) Fail(#cond); \
    } while (0)

OBJ_tdst_GameObject_* Loaded(uint32_t key) {
    const uintptr_t a = BFManager::GetInstance()->SearchAddressWithKey(key);
    return a == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
}

GRO_tdst_Visu_* VisualOf(uint32_t key) {
    OBJ_tdst_GameObject_* o = Loaded(key);
    return o != nullptr && o->pst_Base != nullptr ? o->pst_Base->pst_Visu : nullptr;
}

size_t LogLines(const std::string& text) {
    std::lock_guard<std::mutex> hold(g_logLock);
    size_t n = 0;
    for (const std::string& line : g_run->log) n += line.find(text) != std::string::npos;
    return n;
}

// The list the last load before this call asked for (0: none yet), and the
// number of loads of A up to this call.
uint32_t ListNow(uint32_t call, uint32_t* loadsOfA) {
    uint32_t list = 0;
    *loadsOfA = 0;
    for (const Load& l : kLoads) {
        if (l.call > call) break;
        list = l.list;
        *loadsOfA += l.list == kListA;
    }
    return list;
}

// The frame's fog requests (request 1) that name an entry of the blended
// fog table, by entry.
std::vector<const LIGHT_tdst_FogRecord_*> FogEntriesRequested() {
    std::vector<const LIGHT_tdst_FogRecord_*> entries;
    const auto first = reinterpret_cast<uintptr_t>(&LIGHT_gst_BlendedFogTable[0]);
    const auto end = reinterpret_cast<uintptr_t>(&LIGHT_gst_BlendedFogTable[LIGHT_Cul_MaxFogs]);
    for (const GDI_RecordingDevice::Call& c : g_run->device->Calls()) {
        if (c.name != "Request" || c.args.rfind("1,", 0) != 0) continue;
        const uintptr_t p = std::strtoull(c.args.c_str() + 2, nullptr, 16);
        if (p >= first && p < end) entries.push_back(reinterpret_cast<const LIGHT_tdst_FogRecord_*>(p));
    }
    return entries;
}

// The fogged object's link follows the hall; drawn a frame after the load,
// it asks for its zone's entry of the fog table, holding the zone's fog.
void CheckFogZone(bool hall) {
    GRO_tdst_Visu_* fogged = VisualOf(kFogged);
    CHECK_IN_CHILD(fogged != nullptr);
    if (fogged == nullptr) return;
    OBJ_tdst_GameObject_* zone = Loaded(kZone);
    CHECK_IN_CHILD((zone != nullptr) == hall);
    CHECK_IN_CHILD(fogged->pst_FogZone == zone);
    const std::vector<const LIGHT_tdst_FogRecord_*> requested = FogEntriesRequested();
    if (!hall) {
        CHECK_IN_CHILD(requested.empty());
        return;
    }
    const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(zone);
    CHECK_IN_CHILD(light != nullptr);
    if (light == nullptr) return;
    const uint32_t index = light->uc_FogIndex;
    CHECK_IN_CHILD(index < LIGHT_gul_NbFogs && LIGHT_gst_FogObjects[index] == zone);
    CHECK_IN_CHILD(requested == std::vector<const LIGHT_tdst_FogRecord_*>{&LIGHT_gst_BlendedFogTable[index]});
    const LIGHT_tdst_FogRecord_& entry = LIGHT_gst_BlendedFogTable[index];
    CHECK_IN_CHILD((entry.uc_Flags & LIGHT_Cuc_Fog_On) != 0 && entry.ul_Color == kZoneColour);
    ++g_run->fogDrawsChecked;
}

// A light of the wrong type never stays a link: not at the attach, not
// after a relink that finds its key loaded again; each drop is said.
void CheckWrongLinksDropped(uint32_t loadsOfA) {
    GRO_tdst_Visu_* wrong = VisualOf(kWrong);
    CHECK_IN_CHILD(wrong != nullptr);
    if (wrong == nullptr) return;
    CHECK_IN_CHILD(wrong->pst_Ambient == nullptr);
    CHECK_IN_CHILD(wrong->pst_FogZone == nullptr);
    CHECK_IN_CHILD(LogLines("WOR: game object 23200011: its visual's ambient link names game object 23200001, which "
                            "carries no light of type 5; the link is dropped") == loadsOfA);
    CHECK_IN_CHILD(LogLines("WOR: game object 23200011: its visual's fog-zone link names game object 23200002, which "
                            "carries no light of type 3; the link is dropped") == loadsOfA);
}

bool RumbleCall(uint32_t call) {
    for (const uint32_t c : kRumbleCalls) {
        if (c == call) return true;
    }
    return false;
}

void CheckRumble() {
    bool load = false;
    for (const Load& l : kLoads) load |= l.call == s_calls;
    if (RumbleCall(s_calls)) {
        CHECK_IN_CHILD(WPADHostIsMotorOn(0));
        // A close of no world stops it too.
        WOR_World_Close(nullptr);
        CHECK_IN_CHILD(!WPADHostIsMotorOn(0));
        AI_EvalFunc_INO_RumbleStart_C(0, 600000);
        CHECK_IN_CHILD(WPADHostIsMotorOn(0));
    } else if (load && s_calls != kLoads[0].call) {
        // The load removed a world, whose close stopped the rumble.
        CHECK_IN_CHILD(!WPADHostIsMotorOn(0));
    }
}

void OnTurnEnd(uint32_t) {
    uint32_t loadsOfA = 0;
    const uint32_t list = ListNow(s_calls, &loadsOfA);
    bool load = false;
    for (const Load& l : kLoads) load |= l.call == s_calls;
    if (list != 0) {
        CHECK_IN_CHILD((WOR_pst_LoadedWorld(kHall) != nullptr) == (list == kListA));
        CHECK_IN_CHILD((WOR_pst_LoadedWorld(kGarden) != nullptr) == (list == kListB));
        CheckWrongLinksDropped(loadsOfA);
        // The frame of a load drew before it.
        if (!load) CheckFogZone(list == kListA);
    }
    CheckRumble();
    g_run->device->ClearCalls();
}

[[noreturn]] void RunProgram(bool binOff, const std::string& root) {
    Run run;
    g_run = &run;
    (void)LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) {
        std::lock_guard<std::mutex> hold(g_logLock);
        g_run->log.emplace_back(text);
    });
    if (!OSHostRegisterStaticModule("/AI2C_g.rel", &ModuleProlog, nullptr)) Fail("the module was not registered");
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand",
                                     "+input=" + root + "/remote.txt", "+frames=" + std::to_string(kFrames)};
    if (binOff) args.push_back("--bin-off");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = []() -> GDInterface* {
        g_run->device = new GDI_RecordingDevice();
        return g_run->device;
    };
    host.pfn_TurnEnd = &OnTurnEnd;
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    CHECK_IN_CHILD(result == 0);
    CHECK_IN_CHILD(s_calls == kFrames);
    // Drawn in the zone's fog on every frame after a load of A.
    uint32_t fogFrames = 0;
    for (uint32_t call = kLoads[0].call + 1; call <= kFrames; ++call) {
        uint32_t loadsOfA = 0;
        bool load = false;
        for (const Load& l : kLoads) load |= l.call == call;
        fogFrames += !load && ListNow(call, &loadsOfA) == kListA;
    }
    CHECK_IN_CHILD(run.fogDrawsChecked == fogFrames && fogFrames == 5);
    // The input is closed: a world's close still stops nothing, safely.
    ENG_ConnectServices();
    WOR_World_Close(nullptr);
    ENG_DisconnectServices();
    for (const std::string& f : run.failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, run.failures.empty() ? "world close checks passed\n" : "world close checks failed\n");
    fflush(nullptr);
    std::_Exit(run.failures.empty() ? 0 : 1);
}

TEST(AppWorldCloseTest, TheFogZoneReachesTheDrawWrongLightsNeverStayAndEveryCloseStopsTheRumble) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool binOff : {false, true}) {
        SCOPED_TRACE(binOff ? "--bin-off: the direct road every time" : "the background loader after the first load");
        testkit::TempFolder folder("world_close");
        ASSERT_TRUE(folder.Ok());
        std::string error;
        ASSERT_TRUE(BuildDisc(folder, !binOff, &error)) << error;
        EXPECT_EXIT(RunProgram(binOff, folder.Root()), ::testing::ExitedWithCode(0), "world close checks passed");
    }
}

}  // namespace
