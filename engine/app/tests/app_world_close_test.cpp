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

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app/eng.h"
#include "engine/app/tests/app_world_test_disc.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/wpad/wpad_host.h"
#include "render/model/light.h"
#include "script/library/ai_input.h"

namespace {

using appworldtest::g_calls;
using appworldtest::IsLoadCall;
using appworldtest::Load;
using appworldtest::Loaded;
using appworldtest::LogLines;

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
// The universe, its model, the model's variables and its one track.
constexpr appworldtest::ScriptKeys kScript = {0x3D200001, 0x0E200001, 0x0D200001, 0x0F200001};

// The script's calls, one a frame.
constexpr Load kLoads[] = {{2, kListA}, {5, kListB}, {8, kListA}};
// Calls at which the script starts the remote's rumble, for longer than
// the run.
constexpr uint32_t kRumbleCalls[] = {3, 6, 7};
constexpr uint32_t kFrames = 11;

// --- The game logic of the test (the universe's one track) -----------------

// The track's work at each call, once the list due then is loaded.
void OnCall(uint32_t call) {
    for (const uint32_t c : kRumbleCalls) {
        if (c == call) AI_EvalFunc_INO_RumbleStart_C(0, 600000);
    }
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

bool BuildDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    // Remote 0 is on and still for the whole run.
    std::string recording;
    for (uint32_t f = 0; f < 4 * kFrames; ++f) recording += std::to_string(f) + " 0 0x0000 0,0,1\n";
    if (!appworldtest::WriteText(folder, "remote.txt", recording)) {
        *error = "the remote's recording could not be written";
        return false;
    }
    const auto edit = [](WorldWriter::Scene& scene) {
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
    };
    return appworldtest::BuildDisc(folder, {kWorlds, kMeshes, kLooks}, kScript, edit, binary, error);
}

// --- The run, in the child ----------------------------------------------------

struct Run : appworldtest::ChildRun {
    uint32_t fogDrawsChecked = 0;
};
Run* g_run = nullptr;

GRO_tdst_Visu_* VisualOf(uint32_t key) {
    OBJ_tdst_GameObject_* o = Loaded(key);
    return o != nullptr && o->pst_Base != nullptr ? o->pst_Base->pst_Visu : nullptr;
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
    const bool load = IsLoadCall(kLoads, g_calls);
    if (RumbleCall(g_calls)) {
        CHECK_IN_CHILD(WPADHostIsMotorOn(0));
        // A close of no world stops it too.
        WOR_World_Close(nullptr);
        CHECK_IN_CHILD(!WPADHostIsMotorOn(0));
        AI_EvalFunc_INO_RumbleStart_C(0, 600000);
        CHECK_IN_CHILD(WPADHostIsMotorOn(0));
    } else if (load && g_calls != kLoads[0].call) {
        // The load removed a world, whose close stopped the rumble.
        CHECK_IN_CHILD(!WPADHostIsMotorOn(0));
    }
}

void OnTurnEnd(uint32_t) {
    uint32_t loadsOfA = 0;
    const uint32_t list = ListNow(g_calls, &loadsOfA);
    const bool load = IsLoadCall(kLoads, g_calls);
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

const appworldtest::Program kProgram = {.frames = kFrames,
                                        .input = "remote.txt",
                                        .trackKey = kScript.track,
                                        .loads = kLoads,
                                        .onCall = &OnCall,
                                        .turnEnd = &OnTurnEnd};

[[noreturn]] void RunProgram(bool binOff, const std::string& root) {
    Run run;
    g_run = &run;
    const int result = appworldtest::RunProgram(run, kProgram, binOff, root);
    CHECK_IN_CHILD(result == 0);
    CHECK_IN_CHILD(g_calls == kFrames);
    // Drawn in the zone's fog on every frame after a load of A.
    uint32_t fogFrames = 0;
    for (uint32_t call = kLoads[0].call + 1; call <= kFrames; ++call) {
        uint32_t loadsOfA = 0;
        fogFrames += !IsLoadCall(kLoads, call) && ListNow(call, &loadsOfA) == kListA;
    }
    CHECK_IN_CHILD(run.fogDrawsChecked == fogFrames && fogFrames == 5);
    // The input is closed: a world's close still stops nothing, safely.
    ENG_ConnectServices();
    WOR_World_Close(nullptr);
    ENG_DisconnectServices();
    appworldtest::EndChild("world close", appworldtest::End::AtOnce);
}

TEST(AppWorldCloseTest, TheFogZoneReachesTheDrawWrongLightsNeverStayAndEveryCloseStopsTheRumble) {
    appworldtest::ExpectPassedOnBothRoads("world_close", &BuildDisc, &RunProgram, "world close checks passed");
}

}  // namespace
