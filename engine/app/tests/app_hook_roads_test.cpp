// The whole program, headless, on small discs our writers make, each
// driving one road through a hook the program fills when it starts (none is
// filled here): a look-at modifier turns its owner and leaves the object
// drawn before it as it was; a track's light keys change its light's colour
// and range; a track's AI key puts its script's rewound variables back; a
// static mesh's script runs its render callbacks once a draw; an action's
// no-gravity holds its object up while the dynamics and the collision pass
// run; a world attached again has its map effect's palette written again.
// Each run starts the program in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/app/tests/app_world_test_disc.h"
#include "engine/base/math/mth.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/wor.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_carte.h"
#include "render/model/gdi.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/tex_list.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"
#include "script/library/ai_action.h"
#include "script/library/ai_effect.h"
#include "script/library/ai_material.h"
#include "tools/object/object_writer.h"
#include "tools/tpl/tex_writer.h"
#include "tools/world/world_writer.h"

namespace {

using appworldtest::g_calls;
using appworldtest::Load;
using appworldtest::Loaded;

// Every disc has one list of one world, loaded at the script's second call.
constexpr uint32_t kList = 0x20500001;
constexpr uint32_t kWorld = 0x21500001;
constexpr Load kLoads[] = {{2, kList}};
constexpr uint32_t kLoadCall = 2;
constexpr appworldtest::ScriptKeys kScript = {0x3D500001, 0x0E500001, 0x0D500001, 0x0F500001};

const char kMeshes[] =
    "box 0x24500001 size=0.6,0.6,0.8 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090\n";
const char kLooks[] = R"(material 0x26500001
layer 0x26500001 blend=0 source=0
light 0x27500001 type=omni colour=0x00806040 near=2 far=20
)";

WorldWriter::SceneObject& SceneObject(WorldWriter::Scene& scene, uint32_t key) {
    for (WorldWriter::SceneObject& o : scene.worlds.at(kWorld).objects) {
        if (o.key == key) return o;
    }
    static WorldWriter::SceneObject none;
    return none;
}

bool Near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

const EVE_tdst_Data_* Events(const OBJ_tdst_GameObject_* object) {
    return object != nullptr && object->pst_Extended != nullptr ? object->pst_Extended->pst_Events : nullptr;
}

// --- A look-at modifier -------------------------------------------------------

// Two boxes: one turned towards the camera by a semi look-at (type 5), and
// a plain one drawn after it, so that the modifier pass, which comes before
// any draw, meets the plain box still the device's drawn object from the
// frame before. The modifier's record holds one word that binary data
// leaves out, so only the direct road reads it.
constexpr uint32_t kPlain = 0x23500001;
constexpr uint32_t kLooking = 0x23500002;

const char kLookWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
world 0x21500001 name=stage objects=0x22500001
object 0x23500002 world=0x21500001 position=2,-10,-1 visual=0x24500001 material=0x26500001
object 0x23500001 world=0x21500001 position=-1,-10,-1 visual=0x24500001 material=0x26500001
)";

bool BuildLookAtDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    const auto edit = [](WorldWriter::Scene& scene) {
        ObjWriter::GameObject& g = SceneObject(scene, kLooking).object;
        g.identity |= OBJ_C_IdentityFlag_ExtendedObject;
        g.extended.modifiers.push_back({5, 0, 0, {0, 0, 0, 0}, {}, {}});
    };
    return appworldtest::BuildDisc(folder, {kLookWorlds, kMeshes, kLooks}, kScript, edit, binary, error);
}

struct LookRun : appworldtest::ChildRun {
    uint32_t turnedFrames = 0;
};
LookRun* g_look = nullptr;

MATH_tdst_Vector_ Row(const MATH_tdst_Matrix_& m, int row) {
    const float* f = &m.Ix;
    return {f[4 * row], f[4 * row + 1], f[4 * row + 2]};
}

void CheckLookAt(uint32_t) {
    if (g_calls <= kLoadCall) return;
    OBJ_tdst_GameObject_* plain = Loaded(kPlain);
    OBJ_tdst_GameObject_* looking = Loaded(kLooking);
    GDInterface* device = GDInterface::GetCurrent();
    CHECK_IN_CHILD(plain != nullptr && looking != nullptr && device != nullptr);
    if (plain == nullptr || looking == nullptr || device == nullptr) return;
    // The plain box keeps the axes its file gives it.
    const MATH_tdst_Matrix_& p = *plain->pst_GlobalMatrix;
    CHECK_IN_CHILD(Row(p, 0).x == 1.0f && Row(p, 0).y == 0.0f && Row(p, 0).z == 0.0f);
    CHECK_IN_CHILD(Row(p, 1).x == 0.0f && Row(p, 1).y == 1.0f && Row(p, 1).z == 0.0f);
    // The other turns about its z axis until its y axis points away from
    // the camera, level.
    const MATH_tdst_Matrix_& l = *looking->pst_GlobalMatrix;
    MATH_tdst_Vector_ away{};
    MATH_SubVector(&away, &l.T, &device->st_Camera.st_Matrix.T);
    away.z = 0.0f;
    MATH_NormalizeEqualVector(&away);
    const MATH_tdst_Vector_ j = Row(l, 1);
    const bool turned = Near(j.x, away.x) && Near(j.y, away.y) && Near(j.z, 0.0f) && Near(Row(l, 2).z, 1.0f);
    CHECK_IN_CHILD(turned);
    g_look->turnedFrames += turned;
}

const appworldtest::Program kLookProgram = {
    .frames = 5, .trackKey = kScript.track, .loads = kLoads, .turnEnd = &CheckLookAt};

[[noreturn]] void RunLookAt(bool binOff, const std::string& root) {
    LookRun run;
    g_look = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kLookProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.turnedFrames == kLookProgram.frames - kLoadCall);
    appworldtest::EndChild("look-at", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, ALookAtTurnsItsOwnerAndLeavesTheObjectDrawnBeforeIt) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_look", &BuildLookAtDisc, &RunLookAt, "look-at checks passed",
                                         appworldtest::Roads::DirectOnly);
}

// --- A track's light keys ---------------------------------------------------------

// A light object whose track blends between two light keys of 30 frames.
constexpr uint32_t kLamp = 0x23500010;
constexpr uint32_t kLampTracks = 0x2B500001;
constexpr uint32_t kFirstColour = 0xFF000080, kSecondColour = 0x000000FF;
constexpr float kFirstNear = 1.0f, kSecondNear = 3.0f, kFirstFar = 10.0f, kSecondFar = 30.0f;

const char kLampWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
world 0x21500001 name=stage objects=0x22500001
streamed 0x21500001 tracks=lamp.tracks
object 0x23500010 world=0x21500001 position=0,-10,0 light=0x27500001 events=0x2B500001
)";
const char kLampTracksText[] = R"(list 0x2B500001
track flags=0x3
magic 30 kind=2 value=0xFF000080 near=1 far=10
magic 30 kind=2 value=0x000000FF near=3 far=30
end
)";

bool BuildLampDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    if (!appworldtest::WriteText(folder, "src/lamp.tracks", kLampTracksText)) {
        *error = "the tracks could not be written";
        return false;
    }
    return appworldtest::BuildDisc(folder, {kLampWorlds, kMeshes, kLooks}, kScript, [](WorldWriter::Scene&) {}, binary,
                                   error);
}

struct LampRun : appworldtest::ChildRun {
    uint32_t keyedFrames = 0;
};
LampRun* g_lamp = nullptr;

// The colour and distances the key at which the frame ended gives: its own
// blended towards the other key's by the time spent in it.
void CheckLamp(uint32_t) {
    if (g_calls <= kLoadCall) return;
    OBJ_tdst_GameObject_* lamp = Loaded(kLamp);
    const LIGHT_tdst_Light_* light = lamp != nullptr ? LIGHT_pst_OfObject(lamp) : nullptr;
    const EVE_tdst_Data_* events = Events(lamp);
    CHECK_IN_CHILD(light != nullptr && events != nullptr && events->pst_Params != nullptr);
    if (light == nullptr || events == nullptr || events->pst_Params == nullptr) return;
    const EVE_tdst_Params_& params = events->pst_Params[0];
    const bool first = params.uw_CurrentEvent == 0;
    const float s = std::min(params.f_Time / 0.5f, 1.0f);
    const uint32_t from = first ? kFirstColour : kSecondColour, to = first ? kSecondColour : kFirstColour;
    uint32_t colour = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const float a = float((from >> shift) & 0xFF), b = float((to >> shift) & 0xFF);
        colour |= (uint32_t((1.0f - s) * a + s * b) & 0xFF) << shift;
    }
    const float nearFrom = first ? kFirstNear : kSecondNear, nearTo = first ? kSecondNear : kFirstNear;
    const float farFrom = first ? kFirstFar : kSecondFar, farTo = first ? kSecondFar : kFirstFar;
    const bool keyed = light->ul_Color == colour && Near(light->f_Near, (1.0f - s) * nearFrom + s * nearTo) &&
                       Near(light->f_Far, (1.0f - s) * farFrom + s * farTo);
    CHECK_IN_CHILD(keyed);
    g_lamp->keyedFrames += keyed;
}

const appworldtest::Program kLampProgram = {
    .frames = 8, .trackKey = kScript.track, .loads = kLoads, .turnEnd = &CheckLamp};

[[noreturn]] void RunLamp(bool binOff, const std::string& root) {
    LampRun run;
    g_lamp = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kLampProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.keyedFrames == kLampProgram.frames - kLoadCall);
    appworldtest::EndChild("light key", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, ALightKeyOfALoadedTrackChangesTheLightsColourAndRange) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_lamp", &BuildLampDisc, &RunLamp, "light key checks passed");
}

// --- A track's AI key ---------------------------------------------------------------

// An object whose script has three words of variables, of which the second
// pair of its model's rewind list (bytes 8-11) and then the first (bytes
// 0-3) are rewound; its track's first event, of no duration, is a VCR key
// (which no file can fill: the test puts its record in place, as a recorder
// would), played whenever the track comes round to it.
constexpr uint32_t kActor = 0x23500020;
constexpr uint32_t kActorTracks = 0x2B500002;
constexpr uint32_t kActorModel = 0x0E500002, kActorVars = 0x0D500002;
constexpr uint32_t kInitial[3] = {0x00000007, 0x00000008, 0x00000009};
constexpr uint32_t kRecorded[2] = {0x0000ABCD, 0x00001234};  // for bytes 8-11, then 0-3
constexpr uint32_t kRecordCall = 4;

const char kActorWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
world 0x21500001 name=stage objects=0x22500001
streamed 0x21500001 tracks=actor.tracks
instance 0x3D500020 model=0x0E500002
object 0x23500020 world=0x21500001 position=0,-10,0 events=0x2B500002 script=0x3D500020
)";
const char kActorTracksText[] = R"(list 0x2B500002
track flags=0x3
empty 0 flags=0x1000
empty 3
end
)";

appworldtest::ObjectModel ActorModel() {
    appworldtest::ObjectModel m{kActorModel, kActorVars, {}};
    m.variables.pairs = {{8, 4}, {0, 4}};
    m.variables.variables = {{"first", 0, 1, 0x20, 0}, {"second", 4, 1, 0x20, 0}, {"third", 8, 1, 0x20, 0}};
    for (uint32_t v : kInitial) {
        for (int b = 0; b < 4; ++b) m.variables.initValues.push_back(uint8_t(v >> (8 * b)));
    }
    return m;
}

bool BuildActorDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    if (!appworldtest::WriteText(folder, "src/actor.tracks", kActorTracksText)) {
        *error = "the tracks could not be written";
        return false;
    }
    const appworldtest::ObjectModel models[] = {ActorModel()};
    return appworldtest::BuildDisc(folder, {kActorWorlds, kMeshes, kLooks}, kScript, [](WorldWriter::Scene&) {}, binary,
                                   error, models);
}

struct ActorRun : appworldtest::ChildRun {
    EVE_tdst_VCRAIKey_ key{};
    std::array<uint32_t, 2> buffer{};
    uint32_t restoredFrames = 0;
};
ActorRun* g_actor = nullptr;

std::array<uint32_t, 3> Values(const AI_tdst_Instance_* instance) {
    std::array<uint32_t, 3> v{};
    std::memcpy(v.data(), instance->puc_Values, sizeof v);
    return v;
}

void CheckActor(uint32_t) {
    if (g_calls <= kLoadCall) return;
    OBJ_tdst_GameObject_* actor = Loaded(kActor);
    AI_tdst_Instance_* instance = actor != nullptr && actor->pst_Extended != nullptr ? actor->pst_Extended->pst_Ai : nullptr;
    const EVE_tdst_Data_* events = Events(actor);
    CHECK_IN_CHILD(instance != nullptr && instance->puc_Values != nullptr && events != nullptr);
    if (instance == nullptr || instance->puc_Values == nullptr || events == nullptr) return;
    if (g_calls < kRecordCall) {
        CHECK_IN_CHILD((Values(instance) == std::array<uint32_t, 3>{kInitial[0], kInitial[1], kInitial[2]}));
        return;
    }
    if (g_calls == kRecordCall) {
        // The record: the script's tracks as they stand, and its rewound
        // variables with values of their own.
        ActorRun& r = *g_actor;
        r.key.st_Header = {int16_t(sizeof r.key), EVE_C_VCR_AIKey};
        std::memcpy(r.key.ap_CurrentNode, instance->apst_CurrentNode, sizeof r.key.ap_CurrentNode);
        std::memcpy(r.key.ap_Functions, instance->apst_Functions, sizeof r.key.ap_Functions);
        r.buffer = {kRecorded[0], kRecorded[1]};
        r.key.puc_Buffer = reinterpret_cast<const uint8_t*>(r.buffer.data());
        events->pst_ListTracks->pst_AllTracks[0].pst_AllEvents[0].p_Data = reinterpret_cast<uintptr_t>(&r.key);
        return;
    }
    // The track has come round to its key at least once since.
    const bool restored = Values(instance) == std::array<uint32_t, 3>{kRecorded[1], kInitial[1], kRecorded[0]};
    if (g_calls >= kRecordCall + 4) CHECK_IN_CHILD(restored);
    g_actor->restoredFrames += restored;
}

const appworldtest::Program kActorProgram = {
    .frames = 10, .trackKey = kScript.track, .loads = kLoads, .turnEnd = &CheckActor};

[[noreturn]] void RunActor(bool binOff, const std::string& root) {
    ActorRun run;
    g_actor = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kActorProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.restoredFrames >= 3);
    appworldtest::EndChild("AI key", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, AnAIKeyOfATrackPutsTheScriptsRewoundVariablesBack) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_actor", &BuildActorDisc, &RunActor, "AI key checks passed");
}

// --- A static mesh's render callbacks ---------------------------------------------

// A box whose script has callbacks 0 (render) and 1 (after render).
constexpr uint32_t kShown = 0x23500030;
constexpr uint32_t kShownModel = 0x0E500003, kShownVars = 0x0D500003;
constexpr uint32_t kRenderFn = 0x0F500030, kAfterRenderFn = 0x0F500031;

const char kShownWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
world 0x21500001 name=stage objects=0x22500001
instance 0x3D500030 model=0x0E500003
object 0x23500030 world=0x21500001 position=0,-10,-1 visual=0x24500001 material=0x26500001 script=0x3D500030
)";

bool BuildShownDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    appworldtest::ObjectModel m{kShownModel, kShownVars, {}};
    m.variables.variables = {{"v0", 0, 1, 0x20, 0}};
    m.variables.initValues.assign(4, 0);
    m.variables.callbacks.assign(13, 0);
    m.variables.callbacks[0] = kRenderFn;
    m.variables.callbacks[1] = kAfterRenderFn;
    const appworldtest::ObjectModel models[] = {m};
    return appworldtest::BuildDisc(folder, {kShownWorlds, kMeshes, kLooks}, kScript, [](WorldWriter::Scene&) {}, binary,
                                   error, models);
}

struct ShownRun : appworldtest::ChildRun {
    std::vector<std::string> calls;  // this frame's callbacks and draws, in order
    uint32_t checkedFrames = 0;
};
ShownRun* g_shown = nullptr;

int32_t RenderCallback() {
    g_shown->calls.push_back(AI_gpst_CurrentGameObject == Loaded(kShown) ? "render" : "render of another object");
    return AI_C_ResContinue;
}
int32_t AfterRenderCallback() {
    g_shown->calls.push_back(AI_gpst_CurrentGameObject == Loaded(kShown) ? "after" : "after of another object");
    return AI_C_ResContinue;
}

// Each frame from the load's on: the render callback, then the after-render
// callback, once each.
void CheckShown(uint32_t) {
    if (g_calls > kLoadCall) {
        CHECK_IN_CHILD((g_shown->calls == std::vector<std::string>{"render", "after"}));
        g_shown->checkedFrames += g_shown->calls == std::vector<std::string>{"render", "after"};
    }
    g_shown->calls.clear();
}

const appworldtest::Body kShownBodies[] = {{kRenderFn, &RenderCallback}, {kAfterRenderFn, &AfterRenderCallback}};
const appworldtest::Program kShownProgram = {
    .frames = 6, .trackKey = kScript.track, .loads = kLoads, .turnEnd = &CheckShown, .bodies = kShownBodies};

[[noreturn]] void RunShown(bool binOff, const std::string& root) {
    ShownRun run;
    g_shown = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kShownProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.checkedFrames == kShownProgram.frames - kLoadCall);
    appworldtest::EndChild("render callback", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, AStaticMeshsScriptRunsItsRenderCallbacksOnceADraw) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_shown", &BuildShownDisc, &RunShown,
                                          "render callback checks passed");
}

// --- An action's no-gravity ----------------------------------------------------------

// A character with dynamics and a collision sphere, in the air with nothing
// under it; its one action's item carries the dynamics flag "no gravity"
// (item flag 0x10). The script gives its dynamics a forces part and, as a
// game logic would through the runtime's names, a gravity, then sets the
// action: the character hangs where it is while the dynamics and the
// collision pass run.
constexpr uint32_t kJumper = 0x23500040;
constexpr uint32_t kKit = 0x2A500001;
constexpr uint32_t kJumpCall = 3;
constexpr float kStartZ = 4.0f;

const char kJumperWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
world 0x21500001 name=stage objects=0x22500001
streamed 0x21500001 objects=jumper.objects
colset 0x23500080 sphere=0,0,0.3,0.3
colinstance 0x23500081 set=0x23500080
object 0x23500040 world=0x21500001 position=0,-10,4 kit=0x2A500001 anim=0xFFFFFFFF,0xFFFFFFFF,0xFFFFFFFF,0xFFFFFFFF dynamics=on colinstance=0x23500081 box=-0.5,-0.5,-0.5,0.5,0.5,0.5
)";
const char kJumperObjects[] = R"(kit 0x2A500001 0x2A500002
action 0x2A500002
item freq=60 repeat=0 flag=0x10
end
)";

bool BuildJumperDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    if (!appworldtest::WriteText(folder, "src/jumper.objects", kJumperObjects)) {
        *error = "the action kit could not be written";
        return false;
    }
    return appworldtest::BuildDisc(folder, {kJumperWorlds, kMeshes, kLooks}, kScript, [](WorldWriter::Scene&) {}, binary,
                                   error);
}

struct JumperRun : appworldtest::ChildRun {
    uint32_t heldFrames = 0;
};
JumperRun* g_jumper = nullptr;

void Jump(uint32_t call) {
    if (call != kJumpCall) return;
    OBJ_tdst_GameObject_* jumper = Loaded(kJumper);
    CHECK_IN_CHILD(jumper != nullptr && jumper->pst_Base != nullptr && jumper->pst_Base->pst_Dyna != nullptr);
    if (jumper == nullptr || jumper->pst_Base == nullptr || jumper->pst_Base->pst_Dyna == nullptr) return;
    (void)AI_EvalFunc_DYNFlagsSet_C(jumper, int(DYN_C_Flag_Forces), 0);
    DYN_tdst_Dyna_* dynamics = jumper->pst_Base->pst_Dyna;
    CHECK_IN_CHILD(dynamics->pst_Forces != nullptr);
    if (dynamics->pst_Forces == nullptr) return;
    const MATH_tdst_Vector_ gravity{0.0f, 0.0f, -9.8f};
    DYN_Forces_Init(dynamics->pst_Forces, &gravity, nullptr, nullptr, 0.0f);
    AI_EvalFunc_ACTActionSet_C(jumper, 0);
}

// From the frame the action is set on, the character stays at its height.
void CheckJumper(uint32_t) {
    if (g_calls < kJumpCall) return;
    OBJ_tdst_GameObject_* jumper = Loaded(kJumper);
    CHECK_IN_CHILD(jumper != nullptr);
    if (jumper == nullptr) return;
    const bool held = jumper->pst_GlobalMatrix->T.z == kStartZ;
    CHECK_IN_CHILD(held);
    g_jumper->heldFrames += held;
}

const appworldtest::Program kJumperProgram = {
    .frames = 12, .trackKey = kScript.track, .loads = kLoads, .onCall = &Jump, .turnEnd = &CheckJumper};

[[noreturn]] void RunJumper(bool binOff, const std::string& root) {
    JumperRun run;
    g_jumper = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kJumperProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.heldFrames == kJumperProgram.frames - kJumpCall + 1);
    appworldtest::EndChild("no gravity", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, AnActionsNoGravityHoldsItsObjectUpUnderTheCollisionPass) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_jumper", &BuildJumperDisc, &RunJumper,
                                          "no gravity checks passed");
}

// --- A world attached again ---------------------------------------------------------

// A stage box whose material's second layer shows an 8-bit texture bound
// to a palette of 256 greys. The script puts a map effect (kind 16) on the
// box: as a game logic would through the runtime's names, it gives the map
// the box's material and makes the box its tracked object, shows it and
// sets zone 0 to the third saved block; the map writes that block into the
// palette. Before list B (the stage and a garden) loads, the palette's zone
// is overwritten, as a palette read again from its file would be; the
// stage stays, and the load attaches the merged world to the display again.
constexpr uint32_t kListB = 0x20500002;
constexpr uint32_t kMapOwner = 0x23500050;
constexpr uint32_t kMapTexture = 0x25500050, kMapIndices = 0x25500051, kMapPalette = 0x25500052;
constexpr int kMapId = 20;
constexpr uint32_t kMapCall = 3, kStaleTurn = 5, kReloadCall = 6;
constexpr uint32_t kStale = 0xDEADBEEF;
constexpr Load kMapLoads[] = {{2, kList}, {kReloadCall, kListB}};

const char kMapWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
list 0x20500002 wow:0x21500001 wow:0x21500002
world 0x21500001 name=stage objects=0x22500001
world 0x21500002 name=garden objects=0x22500002
object 0x23500050 world=0x21500001 position=0,-10,-1 visual=0x24500001 material=0x26500050
object 0x23500051 world=0x21500002 position=3,-10,-1 box=-1,-1,-1,1,1,1
)";
const char kMapLooks[] = R"(material 0x26500050
layer 0x26500050 blend=0 source=0
layer 0x26500050 texture=0x25500050 blend=0 source=0
)";

bool BuildMapDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    const auto edit = [](WorldWriter::Scene& scene) {
        using TexWriter::Form;
        std::vector<std::array<uint8_t, 4>> greys;
        for (uint32_t i = 0; i < 256; ++i) greys.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 255});
        TexWriter::Bytes indices(8 * 8);
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i);
        const auto entry = [](uint32_t key, auto file) {
            return TexWriter::Entry{key, file(Form::Normal), file(Form::Speed)};
        };
        std::vector<TexWriter::Entry>& textures = scene.worlds.at(kWorld).textures;
        textures.push_back(
            entry(kMapIndices, [&](Form f) { return TexWriter::RawFile(indices, TexWriter::kIndex8, 8, 8, f); }));
        textures.push_back(entry(kMapPalette, [&](Form) { return TexWriter::PaletteFile(greys, 1024); }));
        textures.push_back(entry(kMapTexture, [](Form f) {
            return TexWriter::RawPalFile(kMapIndices, kMapPalette, TexWriter::kNoKey, TexWriter::kIndex8, 8, 8, f);
        }));
    };
    return appworldtest::BuildDisc(folder, {kMapWorlds, kMeshes, kMapLooks}, kScript, edit, binary, error);
}

struct MapRun : appworldtest::ChildRun {
    GFX_tdst_Carte_* map = nullptr;
    uint32_t* zone = nullptr;  // the palette's entries of zone 0
    uint32_t writtenFrames = 0;
};
MapRun* g_map = nullptr;

void AddMap(uint32_t call) {
    if (call != kMapCall) return;
    OBJ_tdst_GameObject_* owner = Loaded(kMapOwner);
    GRO_tdst_Visu_* visual = owner != nullptr && owner->pst_Base != nullptr ? owner->pst_Base->pst_Visu : nullptr;
    CHECK_IN_CHILD(visual != nullptr && visual->pst_Material != nullptr);
    if (visual == nullptr || visual->pst_Material == nullptr) return;
    CHECK_IN_CHILD(AI_EvalFunc_GFXAddSorted_C(owner, GFX_Carte, kMapId) == kMapId);
    GFX_tdst_List_* node = GFX_gpst_Current;
    CHECK_IN_CHILD(node != nullptr && node->c_Type == GFX_Carte);
    if (node == nullptr || node->c_Type != GFX_Carte) return;
    node->pst_Material = visual->pst_Material;
    g_map->map = static_cast<GFX_tdst_Carte_*>(node->p_Data);
    GFX_Carte_Track(g_map->map, 0, owner, 0);
    (void)AI_EvalFunc_GFXFlagSet_C(owner, kMapId, 0, 1);
    AI_EvalFunc_GFXSeti_C(owner, kMapId, 16102, 0);
    AI_EvalFunc_GFXSeti_C(owner, kMapId, 16103, 1);
    const MAT_tdst_MTLevel_* layer = reinterpret_cast<MAT_tdst_MultiTexture_*>(visual->pst_Material)->pst_FirstLevel;
    const TEX_tdst_Data_* texture = layer != nullptr && layer->pst_NextLevel != nullptr
                                        ? TEX_List_GetTexture(layer->pst_NextLevel->s_TextureId)
                                        : nullptr;
    TEX_tdst_Palette_* palette = texture != nullptr ? TEX_List_GetPalette(texture->w_Index) : nullptr;
    CHECK_IN_CHILD(palette != nullptr && palette->puc_Colours != nullptr);
    if (palette != nullptr) g_map->zone = reinterpret_cast<uint32_t*>(palette->puc_Colours) + 8;
}

// Zone 0 shows the third saved block after every frame the map drew: the
// reload comes after the frame's draw, so the frame after it is the first
// to draw the world attached again.
void CheckMap(uint32_t turn) {
    MapRun& r = *g_map;
    if (g_calls <= kMapCall || g_calls == kReloadCall || r.map == nullptr || r.zone == nullptr) return;
    const bool written = std::memcmp(r.zone, &r.map->aul_SavedPalette[16], 8 * sizeof(uint32_t)) == 0;
    CHECK_IN_CHILD(written);
    r.writtenFrames += written;
    if (turn == kStaleTurn) std::fill(r.zone, r.zone + 8, kStale);
}

const appworldtest::Program kMapProgram = {
    .frames = 9, .trackKey = kScript.track, .loads = kMapLoads, .onCall = &AddMap, .turnEnd = &CheckMap};

[[noreturn]] void RunMap(bool binOff, const std::string& root) {
    MapRun run;
    g_map = &run;
    CHECK_IN_CHILD(appworldtest::RunProgram(run, kMapProgram, binOff, root) == 0);
    CHECK_IN_CHILD(run.writtenFrames == kMapProgram.frames - kMapCall - 1);
    appworldtest::EndChild("map", appworldtest::End::AtOnce);
}

TEST(AppHookRoadsTest, AWorldAttachedAgainHasItsMapEffectsPaletteWrittenAgain) {
    appworldtest::ExpectPassedOnBothRoads("hook_roads_map", &BuildMapDisc, &RunMap, "map checks passed",
                                         appworldtest::Roads::DirectOnly);
}

}  // namespace
