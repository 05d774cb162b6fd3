// The whole program, headless, loading one world list over another as a
// game does: a game-logic module of the test's own asks, from the
// universe's script, for list A, then B, then A again, through the
// script library's entry, on a disc our writers make; A twice in a row,
// and a list C naming a world the disc lacks, too. A stage world is in
// every list, a hall only in A, a garden only in B. Checked after each load:
// a stage object's ambient link into the hall, and the one of a bone of a
// stage character's skeleton (made from the skeleton's model as every
// skeleton is, so no file names it), is let go of with the hall and found
// again with it; a design block's keys name the files loaded now; an
// animation's loader handle is released once; an effect goes with its
// owner; the direct road's steps before and after a load; the worlds a list
// no longer names leave nothing in the super world. Once
// with the background loader (the program's own mode) and once with
// --bin-off (the direct road for every load). Each run starts the program
// in a process of its own.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/app/tests/app_world_test_disc.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "platform/os/os.h"
#include "render/effects/gfx.h"
#include "script/library/ai_effect.h"
#include "script/library/ai_object.h"
#include "ui/text/str.h"

namespace {

using appworldtest::g_calls;
using appworldtest::Load;
using appworldtest::Loaded;
using appworldtest::LogLines;

constexpr uint32_t kListA = 0x20100001;
constexpr uint32_t kListB = 0x20100002;
constexpr uint32_t kListC = 0x20100003;
constexpr uint32_t kHall = 0x21100001;    // A only: it loads before the stage
constexpr uint32_t kStage = 0x21100002;   // A and B
constexpr uint32_t kGarden = 0x21100003;  // B only
constexpr uint32_t kAmbient = 0x23100001;  // the hall's ambient light object
constexpr uint32_t kHallThing = 0x23100002;
constexpr uint32_t kLit = 0x23100010;      // a stage object lit by the hall's ambient
constexpr uint32_t kStageThing = 0x23100011;
constexpr uint32_t kDesigned = 0x23100012;  // a stage object with a design block
constexpr uint32_t kAnimated = 0x23100013;  // a character with a skeleton of one bone
constexpr uint32_t kModelBone = 0x28100010;  // the one bone of its skeleton's model
constexpr uint32_t kNowhere = 0x23DEAD01;   // a key no file of the disc has
// The universe, its model, the model's variables and its one track.
constexpr appworldtest::ScriptKeys kScript = {0x3D100001, 0x0E100001, 0x0D100001, 0x0F100001};
constexpr char kFlare = 4;

// The script's calls (one a frame) that load a list.
constexpr Load kLoads[] = {
    {2, kListA}, {6, kListB}, {10, kListA},
    {12, kListA},  // the same list again
    {14, kListC},  // a list naming a world the disc lacks
    {18, kListB}, {22, kListA}};
constexpr uint32_t kAddEffectsCall = 3;
constexpr uint32_t kFrames = 24;

// --- The game logic of the test (the universe's one track) -----------------

// The track's work at each call, once the list due then is loaded.
void OnCall(uint32_t call) {
    if (call == kAddEffectsCall) {
        (void)AI_EvalFunc_GFXAddSorted_C(AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kHallThing)), kFlare, 10);
        (void)AI_EvalFunc_GFXAddSorted_C(AI_EvalFunc_OBJGetByKey_C(static_cast<int>(kStageThing)), kFlare, 11);
    }
}

// --- The disc ---------------------------------------------------------------

const char kWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20100001 wow:0x21100001 wow:0x21100002
list 0x20100002 wow:0x21100002 wow:0x21100003
list 0x20100003 wow:0x21100009 wow:0x21100002
world 0x21100001 name=hall objects=0x22100001
world 0x21100002 name=stage objects=0x22100002
world 0x21100003 name=garden objects=0x22100003
object 0x23100001 world=0x21100001 position=0,-10,0 light=0x27100001
object 0x23100002 world=0x21100001 position=1,-10,0 box=-1,-1,-1,1,1,1
object 0x23100010 world=0x21100002 position=0,-10,-1 visual=0x24100001 material=0x26100001
object 0x23100011 world=0x21100002 position=-1,-10,0 box=-1,-1,-1,1,1,1
object 0x23100012 world=0x21100002 position=0,-12,0
object 0x23100013 world=0x21100002 position=0,-11,0 identity=0x1002 anim=0xFFFFFFFF,0xFFFFFFFF,0x28100001,0xFFFFFFFF
object 0x23100020 world=0x21100003 position=0,-10,0 box=-1,-1,-1,1,1,1
files 0x21100002 objects=objects.manifest
)";
// The character's skeleton: its model's one bone shows the box, lit by the
// hall's ambient.
const char kObjects[] = R"(group 0x28100001 list=0x28100002
gol 0x28100002 0x28100010
object 0x28100010
identity 0x00005000
name bone
visual gro=0x24100001 material=0x26100001 flags=0x052A517D ambient=0x23100001
end
)";
const char kMeshes[] =
    "box 0x24100001 size=0.6,0.6,0.8 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090\n";
const char kLooks[] = R"(material 0x26100001
layer 0x26100001 blend=0 source=0
light 0x27100001 type=ambient colour=0x00404040 main=1
)";

bool BuildDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    const auto edit = [](WorldWriter::Scene& scene) {
        for (WorldWriter::SceneObject& o : scene.worlds.at(kStage).objects) {
            if (o.key == kLit) o.object.visual.ambientKey = kAmbient;
            if (o.key == kDesigned) {
                o.object.identity |= OBJ_C_IdentityFlag_DesignStruct | OBJ_C_IdentityFlag_ExtendedObject;
                o.object.extended.design.last = {kStageThing, kHallThing, 0, kNowhere, 7, 8, 9, 10, 11, 12, 13};
            }
        }
    };
    return appworldtest::BuildDisc(folder, {kWorlds, kMeshes, kLooks, kObjects}, kScript, edit, binary, error);
}

// --- The run, in the child ----------------------------------------------------

struct Run : appworldtest::ChildRun {
    bool directEveryLoad = false;
    // After the first load of A: the handle planted on the animation and the
    // handles in use before it.
    LOA_tdst_Handle_* handle = nullptr;
    int32_t handlesBefore = -1;
    // The super world's objects after each load, by list.
    std::map<uint32_t, std::vector<uint32_t>> objectsAfter;
    size_t requestsBefore = 0;
};
Run* g_run = nullptr;
uint32_t g_lastCheckedCall = 0;

ANI_st_GameObjectAnim* AnimationOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && object->pst_Base != nullptr ? object->pst_Base->pst_GameObjectAnim : nullptr;
}

size_t Requests35() {
    size_t n = 0;
    for (const GDI_RecordingDevice::Call& c : g_run->device->Calls()) n += c.name == "Request" && c.args.rfind("35,", 0) == 0;
    return n;
}

// The owners of the effects in the super world's sorted list.
std::vector<OBJ_tdst_GameObject_*> EffectOwners() {
    std::vector<OBJ_tdst_GameObject_*> owners;
    for (GFX_tdst_List_* n = WOR_GetSuperWorld()->apst_GFX[GFX_Ci_SortedList]; n != nullptr; n = n->pst_Next)
        owners.push_back(n->pst_Owner);
    return owners;
}

// A material the effects' shared geometry holds as the last effect drawn
// left it: one of the world the load replaces.
GRO_tdst_Struct_ g_staleMaterial{};

// The direct road's own steps show on what the test left for it to undo.
void PlantForDirectRoad() {
    STR_3DString_Number = 3;
    BIG_gi_GlobalTmpBufferPos = 77;
    WOR_gb_HasAddedMaterial = 1;
    g_run->requestsBefore = Requests35();
    if (GFX_NeedGeomEx(4, 4, 1, 2, 1) && GFX_gpst_GO != nullptr)
        GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = &g_staleMaterial;
}

void CheckDirectRoad(bool viewHadDisplay) {
    // The effects' geometry goes with the effects: the next effect drawn
    // does not start from a material of the world before.
    CHECK_IN_CHILD(GFX_gpst_GO == nullptr || GFX_gpst_GO->pst_Base->pst_Visu->pst_Material != &g_staleMaterial);
    CHECK_IN_CHILD(STR_3DString_Number == 0);
    CHECK_IN_CHILD(BIG_gi_GlobalTmpBufferPos == 0);
    CHECK_IN_CHILD(WOR_gb_HasAddedMaterial == 0);
    // The super world's view has the display once it was drawn.
    CHECK_IN_CHILD(Requests35() == g_run->requestsBefore + (viewHadDisplay ? 1 : 0));
}

void CheckDesign(OBJ_tdst_GameObject_* hallThing) {
    OBJ_tdst_GameObject_* designed = Loaded(kDesigned);
    CHECK_IN_CHILD(designed != nullptr && designed->pst_Extended != nullptr &&
                   designed->pst_Extended->pst_Design != nullptr);
    if (designed == nullptr || designed->pst_Extended == nullptr || designed->pst_Extended->pst_Design == nullptr)
        return;
    const OBJ_tdst_DesignStruct_* d = designed->pst_Extended->pst_Design;
    CHECK_IN_CHILD(d->ap_Files[0] == Loaded(kStageThing) && d->ap_Files[0] != nullptr);
    CHECK_IN_CHILD(d->ap_Files[1] == hallThing);
    CHECK_IN_CHILD(d->ap_Files[2] == nullptr);  // key 0
    CHECK_IN_CHILD(d->ap_Files[3] == nullptr);  // a key not loaded
    CHECK_IN_CHILD(d->aul_Last[1] == kHallThing && d->aul_Last[3] == kNowhere);  // the keys stay
}

// Loaded data and a handle on the stage's animation, as a stored visual and
// a loader would leave them.
void PlantOnAnimation() {
    ANI_st_GameObjectAnim* anim = AnimationOf(Loaded(kAnimated));
    CHECK_IN_CHILD(anim != nullptr);
    if (anim == nullptr) return;
    static int s_data[2];
    anim->p_VisuData1 = &s_data[0];
    anim->p_VisuData2 = &s_data[1];
    anim->uc_VisuFlags |= ANI_C_VisuResetData | ANI_C_VisuLoadedData2;
    g_run->handlesBefore = LOA_g_HandleManager.GetUsedCount();
    g_run->handle = LOA_g_HandleManager.GetHandleForKey(kHallThing, 0);
    anim->h_Handle1 = g_run->handle;
}

// The bone of the stage character's skeleton: a copy of the model's bone,
// made as the character loads, which no file names and no world lists.
OBJ_tdst_GameObject_* Bone() {
    const ANI_st_GameObjectAnim* anim = AnimationOf(Loaded(kAnimated));
    const TAB_tdst_PFtable_* skeleton = anim != nullptr ? anim->pst_Skeleton : nullptr;
    if (skeleton == nullptr || skeleton->p_Table == nullptr || skeleton->ul_NbElems != 1) return nullptr;
    auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[0].p_Pointer);
    return TAB_b_IsAHole(bone) ? nullptr : bone;
}

void CheckBone(bool hall) {
    OBJ_tdst_GameObject_* bone = Bone();
    CHECK_IN_CHILD(bone != nullptr && bone != Loaded(kModelBone));
    if (bone == nullptr || bone->pst_Base == nullptr || bone->pst_Base->pst_Visu == nullptr) return;
    CHECK_IN_CHILD((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) != 0);
    CHECK_IN_CHILD((bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) == 0);
    CHECK_IN_CHILD(bone->pst_Base->pst_Visu->pst_Ambient == (hall ? Loaded(kAmbient) : nullptr));
}

// Released once by the next load, and the data forgotten.
void CheckAnimationLetGo() {
    const ANI_st_GameObjectAnim* anim = AnimationOf(Loaded(kAnimated));
    CHECK_IN_CHILD(anim != nullptr && anim->h_Handle1 == nullptr);
    CHECK_IN_CHILD(anim != nullptr && anim->p_VisuData1 == nullptr && anim->p_VisuData2 == nullptr);
    CHECK_IN_CHILD(g_run->handle != nullptr && g_run->handle->ul_Word < 2);
    CHECK_IN_CHILD(LOA_g_HandleManager.GetUsedCount() == g_run->handlesBefore);
}

// After load i of kLoads.
void AfterLoad(size_t i) {
    const Load& l = kLoads[i];
    const bool hall = l.list == kListA;
    CHECK_IN_CHILD((WOR_pst_LoadedWorld(kHall) != nullptr) == hall);
    CHECK_IN_CHILD(WOR_pst_LoadedWorld(kStage) != nullptr);
    CHECK_IN_CHILD((WOR_pst_LoadedWorld(kGarden) != nullptr) == (l.list == kListB));
    // The stage object's ambient link follows the hall: let go of with it,
    // found again, a light of its type, when it comes back.
    OBJ_tdst_GameObject_* lit = Loaded(kLit);
    CHECK_IN_CHILD(lit != nullptr);
    if (lit != nullptr) CHECK_IN_CHILD(lit->pst_Base->pst_Visu->pst_Ambient == (hall ? Loaded(kAmbient) : nullptr));
    CHECK_IN_CHILD((Loaded(kAmbient) != nullptr) == hall && (Loaded(kHallThing) != nullptr) == hall);
    // The hall's ambient is the world's main light, every unlit object's
    // ambient in the draw: gone with the hall, the hall's again with it.
    CHECK_IN_CHILD(WOR_GetSuperWorld()->pst_MainLight == (hall ? Loaded(kAmbient) : nullptr));
    CheckDesign(hall ? Loaded(kHallThing) : nullptr);
    // Each load resolves the block once, and says so for each key it
    // cannot.
    size_t withoutHall = 0, listsC = 0;
    for (size_t j = 0; j <= i; ++j) {
        withoutHall += kLoads[j].list != kListA;
        listsC += kLoads[j].list == kListC;
    }
    CHECK_IN_CHILD(LogLines("its design block's key 4 (23dead01) names no loaded file") == i + 1);
    CHECK_IN_CHILD(LogLines("its design block's key 2 (23100002) names no loaded file") == withoutHall);
    // The world list C names and the disc lacks is said, and the rest loads.
    CHECK_IN_CHILD(LogLines("WOR: world file 21100009: the file cannot be read") == listsC);
    if (i == 0 || g_run->directEveryLoad) CheckDirectRoad(i != 0);
    // The same list leaves the super world as it left it before.
    std::vector<uint32_t>& counts = g_run->objectsAfter[l.list];
    counts.push_back(WOR_GetSuperWorld()->st_AllWorldObjects.ul_NbElems);
    CHECK_IN_CHILD(counts.front() == counts.back());
    CheckBone(hall);
    if (i == 0) PlantOnAnimation();
    if (i == 1) {
        CheckAnimationLetGo();
        // The hall's effect went with its owner; the stage's stays.
        CHECK_IN_CHILD(EffectOwners() == std::vector<OBJ_tdst_GameObject_*>{Loaded(kStageThing)});
    }
}

void OnTurnEnd(uint32_t) {
    if (g_calls == g_lastCheckedCall) return;
    g_lastCheckedCall = g_calls;
    if (g_calls == kAddEffectsCall) CHECK_IN_CHILD(EffectOwners().size() == 2);
    for (size_t i = 0; i < std::size(kLoads); ++i) {
        const Load& l = kLoads[i];
        // The direct road undoes what is planted the frame before it runs.
        if (g_calls + 1 == l.call && (i == 0 || g_run->directEveryLoad)) PlantForDirectRoad();
        if (g_calls == l.call) AfterLoad(i);
    }
}

const appworldtest::Program kProgram = {
    .frames = kFrames, .trackKey = kScript.track, .loads = kLoads, .onCall = &OnCall, .turnEnd = &OnTurnEnd};

[[noreturn]] void RunProgram(bool binOff, const std::string& root) {
    Run run;
    g_run = &run;
    run.directEveryLoad = binOff;
    const int result = appworldtest::RunProgram(run, kProgram, binOff, root);
    CHECK_IN_CHILD(result == 0);
    CHECK_IN_CHILD(g_calls >= kLoads[std::size(kLoads) - 1].call);
    CHECK_IN_CHILD(g_lastCheckedCall == kFrames);
    // A normal exit, so that the leak check runs on what the loads left.
    appworldtest::EndChild("world list", appworldtest::End::ThroughExit);
}

TEST(AppWorldListsTest, ASecondListReplacesTheFirstAndTheFirstComesBackWhole) {
    appworldtest::ExpectPassedOnBothRoads("world_lists", &BuildDisc, &RunProgram, "world list checks passed");
}

}  // namespace
