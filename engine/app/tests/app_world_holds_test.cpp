// The whole program, headless, loading list A (a stage world), then B (a
// garden, the stage removed), then A again, as a game does, on a disc our
// writers make. Each mesh, material, light and sound bank of the stage is
// shared by two objects reached in ways where a holder could release it
// without having counted it: a light object first reached through another
// object's ambient key, which the load attaches before its own light key
// and its sound-bank modifier's key resolve; an object only a group holds,
// which no world attaches (it names its own group, as the group's owner
// does); an object marked as a bone, whose visual without a material the
// world's load drops before its attach. Checked after each load of A:
// every file, and the group, counts each object that holds it once; after
// B: each went with the stage. A release never counted would free a file
// or the group under its other holder, which the test preset's poisoned
// heap (or the sanitizer's, for a bank) shows. Once with the background
// loader and once with --bin-off; each run in a process of its own.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/tests/app_world_test_disc.h"
#include "engine/audio/audio_bank.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "render/model/gro.h"

namespace {

using appworldtest::g_calls;
using appworldtest::Load;
using appworldtest::Loaded;

constexpr uint32_t kListA = 0x20500001;
constexpr uint32_t kListB = 0x20500002;
constexpr uint32_t kStage = 0x21500001;   // A only
constexpr uint32_t kGarden = 0x21500002;  // B only
// Stage objects.
constexpr uint32_t kLitByAmbient = 0x23500001;  // its visual's ambient is the light object below
constexpr uint32_t kAmbientFirst = 0x23500002;  // reached through that key before its own light key resolves
constexpr uint32_t kAmbientSecond = 0x23500003;  // the same light file
constexpr uint32_t kShowsGroupMesh = 0x23500010;  // the group member's mesh and material
constexpr uint32_t kGroupOwner = 0x23500011;
constexpr uint32_t kShowsBoneMesh = 0x23500020;  // the mesh of the bone below
constexpr uint32_t kBone = 0x23500021;           // marked a bone, a visual without material
// The group's one member, which no world lists.
constexpr uint32_t kGroup = 0x28500001;
constexpr uint32_t kMember = 0x28500010;
// Files.
constexpr uint32_t kOwnMesh = 0x24500001;
constexpr uint32_t kGroupMesh = 0x24500002;
constexpr uint32_t kBoneMesh = 0x24500003;
constexpr uint32_t kMaterial = 0x26500001;
constexpr uint32_t kGroupMaterial = 0x26500002;
constexpr uint32_t kLight = 0x27500001;
constexpr uint32_t kBank = 0x2C500001;  // the two light objects' sound-bank modifiers'
// The universe, its model, the model's variables and its one track.
constexpr appworldtest::ScriptKeys kScript = {0x3D500001, 0x0E500001, 0x0D500001, 0x0F500001};

constexpr Load kLoads[] = {{2, kListA}, {5, kListB}, {8, kListA}};
constexpr uint32_t kFrames = 10;

// --- The disc ---------------------------------------------------------------

const char kWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20500001 wow:0x21500001
list 0x20500002 wow:0x21500002
world 0x21500001 name=stage objects=0x22500001
world 0x21500002 name=garden objects=0x22500002
object 0x23500001 world=0x21500001 position=0,-10,-1 visual=0x24500001 material=0x26500001
object 0x23500002 world=0x21500001 position=0,-10,0 light=0x27500001 soundbank=0x2C500001
object 0x23500003 world=0x21500001 position=1,-10,0 light=0x27500001 soundbank=0x2C500001
soundbank 0x2C500001 events=7:1
object 0x23500010 world=0x21500001 position=-1,-10,0 visual=0x24500002 material=0x26500002
object 0x23500011 world=0x21500001 position=-2,-10,0 box=-1,-1,-1,1,1,1
object 0x23500020 world=0x21500001 position=1,-10,-1 visual=0x24500003 material=0x26500001
object 0x23500021 world=0x21500001 position=2,-10,-1 identity=0x1 visual=0x24500003
object 0x23500030 world=0x21500002 position=0,-10,0 box=-1,-1,-1,1,1,1
files 0x21500001 objects=objects.manifest
)";
// The group of the stage's group owner: one object, shown with the mesh
// and material another stage object shows, which names its own group as
// its owner does.
const char kObjects[] = R"(group 0x28500001 list=0x28500002
gol 0x28500002 0x28500010
object 0x28500010
identity 0x00807000
name member
visual gro=0x24500002 material=0x26500002 flags=0x052A517D
extended group=0x28500001
end
)";
const char kMeshes[] = R"(box 0x24500001 size=0.6,0.6,0.8 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090
box 0x24500002 size=0.5,0.5,0.5 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090
box 0x24500003 size=0.4,0.4,0.4 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090
)";
const char kLooks[] = R"(material 0x26500001
layer 0x26500001 blend=0 source=0
material 0x26500002
layer 0x26500002 blend=0 source=0
light 0x27500001 type=ambient colour=0x00404040
)";

bool BuildDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    const auto edit = [](WorldWriter::Scene& scene) {
        for (WorldWriter::SceneObject& o : scene.worlds.at(kStage).objects) {
            if (o.key == kLitByAmbient) o.object.visual.ambientKey = kAmbientFirst;
            if (o.key == kGroupOwner) {
                o.object.identity |= OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Group;
                o.object.extended.groupKey = kGroup;
            }
        }
    };
    return appworldtest::BuildDisc(folder, {kWorlds, kMeshes, kLooks, kObjects}, kScript, edit, binary, error);
}

// --- The run, in the child ----------------------------------------------------

bool g_binOff = false;

// The holders a file counts, or -1 when it is not loaded.
int64_t Count(uint32_t key) {
    const auto* file = reinterpret_cast<const GRO_tdst_Struct_*>(Loaded(key));
    return file != nullptr ? static_cast<int64_t>(file->ul_NbReferences) : -1;
}

void CheckStage() {
    // The roads the holders came by.
    OBJ_tdst_GameObject_* first = Loaded(kAmbientFirst);
    CHECK_IN_CHILD(first != nullptr && (first->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInactive) != 0);
    OBJ_tdst_GameObject_* second = Loaded(kAmbientSecond);
    CHECK_IN_CHILD(second != nullptr && (second->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInactive) == 0);
    OBJ_tdst_GameObject_* member = Loaded(kMember);
    CHECK_IN_CHILD(member != nullptr && member->pst_World == nullptr &&
                   (member->c_MiscFlags & OBJ_C_MiscFlag_InWorld) == 0);
    OBJ_tdst_GameObject_* owner = Loaded(kGroupOwner);
    const OBJ_tdst_Group_* group =
        owner != nullptr && owner->pst_Extended != nullptr ? owner->pst_Extended->pst_Group : nullptr;
    CHECK_IN_CHILD(group != nullptr && member != nullptr && member->pst_Extended != nullptr &&
                   member->pst_Extended->pst_Group == group);
    OBJ_tdst_GameObject_* bone = Loaded(kBone);
    CHECK_IN_CHILD(bone != nullptr && (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0);
    // Each file counts each object that holds it.
    CHECK_IN_CHILD(Count(kLight) == 2);
    CHECK_IN_CHILD(Count(kOwnMesh) == 1);
    CHECK_IN_CHILD(Count(kMaterial) == 2);
    CHECK_IN_CHILD(Count(kGroupMesh) == 2);
    CHECK_IN_CHILD(Count(kGroupMaterial) == 2);
    CHECK_IN_CHILD(Count(kBoneMesh) == 1);
    CHECK_IN_CHILD(group != nullptr && group->l_NbUsers == 2);
    const auto* bank = reinterpret_cast<const CAudioBank*>(Loaded(kBank));
    CHECK_IN_CHILD(bank != nullptr && bank->RefCount() == 2);
}

void CheckStageGone() {
    CHECK_IN_CHILD(WOR_pst_LoadedWorld(kStage) == nullptr);
    for (const uint32_t key : {kLight, kOwnMesh, kMaterial, kBoneMesh}) CHECK_IN_CHILD(Count(key) == -1);
    CHECK_IN_CHILD(Loaded(kBank) == nullptr);
    // The background loader removes the group's member with its owner; the
    // direct road keeps the members it gathers.
    if (!g_binOff) {
        CHECK_IN_CHILD(Loaded(kMember) == nullptr);
        CHECK_IN_CHILD(Count(kGroupMesh) == -1 && Count(kGroupMaterial) == -1);
    }
}

void OnTurnEnd(uint32_t) {
    for (const Load& l : kLoads) {
        if (g_calls != l.call) continue;
        CHECK_IN_CHILD((WOR_pst_LoadedWorld(kGarden) != nullptr) == (l.list == kListB));
        if (l.list == kListA) CheckStage();
        if (l.list == kListB) CheckStageGone();
    }
}

const appworldtest::Program kProgram = {
    .frames = kFrames, .trackKey = kScript.track, .loads = kLoads, .turnEnd = &OnTurnEnd};

[[noreturn]] void RunProgram(bool binOff, const std::string& root) {
    appworldtest::ChildRun run;
    g_binOff = binOff;
    const int result = appworldtest::RunProgram(run, kProgram, binOff, root);
    CHECK_IN_CHILD(result == 0);
    CHECK_IN_CHILD(g_calls == kFrames);
    appworldtest::EndChild("holds", appworldtest::End::ThroughExit);
}

TEST(AppWorldHoldsTest, EveryHolderOfAFileCountsItOnceWhateverRoadMadeIt) {
    appworldtest::ExpectPassedOnBothRoads("world_holds", &BuildDisc, &RunProgram, "holds checks passed");
}

}  // namespace
