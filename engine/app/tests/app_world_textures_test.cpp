// The whole program, headless, loading list A (a stage and a garden) and
// then B (the stage alone) from a game-logic module of the test's own, on a
// disc our writers make. A stage object's group holds a model that no
// world's table lists and no skeleton holds, whose shadow modifier throws a
// texture that only a garden object's visual also names. Checked after each
// load: the shadow's texture is in the device, and stays there through the
// reclaim that lets go of the garden's textures. Once with the background
// loader and once with --bin-off; each run in a process of its own.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/tests/app_world_test_disc.h"
#include "engine/base/math/tab.h"
#include "engine/modifiers/mdf_shadow.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "render/model/tex_list.h"
#include "tools/object/object_writer.h"
#include "tools/tpl/tex_writer.h"

namespace {

using appworldtest::g_calls;
using appworldtest::Load;
using appworldtest::Loaded;

constexpr uint32_t kListA = 0x20400001;
constexpr uint32_t kListB = 0x20400002;
constexpr uint32_t kStage = 0x21400001;
constexpr uint32_t kGarden = 0x21400002;
constexpr uint32_t kHolder = 0x23400001;  // a stage object whose group holds the model
constexpr uint32_t kGroup = 0x28400001;
constexpr uint32_t kGroupList = 0x28400002;
constexpr uint32_t kModel = 0x28400010;   // the shadow's owner, in the group only
constexpr uint32_t kShadowTexture = 0x25400060;
constexpr appworldtest::ScriptKeys kScript = {0x3D400001, 0x0E400001, 0x0D400001, 0x0F400001};

constexpr Load kLoads[] = {{2, kListA}, {5, kListB}};
constexpr uint32_t kFrames = 8;

// --- The disc ---------------------------------------------------------------

const char kWorlds[] = R"(meshes meshes.manifest
looks looks.manifest
list 0x20400001 wow:0x21400001 wow:0x21400002
list 0x20400002 wow:0x21400001
world 0x21400001 name=stage objects=0x22400001
world 0x21400002 name=garden objects=0x22400002
object 0x23400001 world=0x21400001 position=0,-10,-1 visual=0x24400001 material=0x26400001
object 0x23400020 world=0x21400002 position=0,-10,0 visual=0x24400001 texture=0x25400060 material=0x26400001
)";
const char kMeshes[] =
    "box 0x24400001 size=0.6,0.6,0.8 colours=0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090,0xFF909090\n";
const char kLooks[] = R"(material 0x26400001
layer 0x26400001 blend=0 source=0
)";

// A small picture: dark in the middle, white at the rim.
TexWriter::Entry ShadowTexture() {
    TplWriter::Image image;
    image.width = image.height = 8;
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const bool rim = x == 0 || y == 0 || x == 7 || y == 7;
            const uint8_t v = rim ? 255 : 64;
            image.rgba.insert(image.rgba.end(), {v, v, v, 255});
        }
    }
    return {kShadowTexture, TexWriter::TgaFile(image, 32, false, TexWriter::Form::Normal),
            TexWriter::TgaFile(image, 32, false, TexWriter::Form::Speed)};
}

bool BuildDisc(const testkit::TempFolder& folder, bool binary, std::string* error) {
    const auto edit = [binary](WorldWriter::Scene& scene) {
        WorldWriter::SceneWorld& stage = scene.worlds.at(kStage);
        for (WorldWriter::SceneObject& o : stage.objects) {
            if (o.key != kHolder) continue;
            o.object.identity |= OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Group;
            o.object.extended.groupKey = kGroup;
        }
        using ObjWriter::Form;
        // No visual: a model no world holds never counts one.
        ObjWriter::GameObject model;
        model.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
        model.name = "shadowed_model";
        ObjWriter::Shadow shadow;
        shadow.textureKey = kShadowTexture;
        model.extended.modifiers.push_back(ObjWriter::ShadowModifier(shadow));
        stage.files.push_back({kGroup, ObjWriter::WriteGroup(kGroupList, 0, Form::Ordinary),
                               ObjWriter::WriteGroup(kGroupList, 0, Form::Binary), {kGroupList}});
        stage.files.push_back({kGroupList, ObjWriter::WriteObjectList({kModel}, Form::Ordinary),
                               ObjWriter::WriteObjectList({kModel}, Form::Binary), {kModel}});
        stage.files.push_back({kModel, ObjWriter::WriteGameObject(model, Form::Ordinary),
                               ObjWriter::WriteGameObject(model, Form::Binary), ObjWriter::References(model)});
        // The garden's visual names the texture. In the speed form the
        // stage's section holds it too, for the load that reads it first
        // (the stage's, once the shadows' textures count); as files by key
        // it is stored once.
        scene.worlds.at(kGarden).textures.push_back(ShadowTexture());
        if (binary) stage.textures.push_back(ShadowTexture());
    };
    return appworldtest::BuildDisc(folder, {kWorlds, kMeshes, kLooks}, kScript, edit, binary, error);
}

// --- The run, in the child ----------------------------------------------------

struct Run : appworldtest::ChildRun {
    uint32_t checked = 0;
};
Run* g_run = nullptr;

bool InTable(WOR_tdst_World_* world, OBJ_tdst_GameObject_* object) {
    return world != nullptr && TAB_pst_PFtable_GetElemWithPointer(&world->st_AllWorldObjects, object) != nullptr;
}

// From the frame after the first load on: the model is held by its group
// only, its shadow names the texture, and the texture is in the device,
// with the garden and, after the second load's reclaim, without it.
void OnTurnEnd(uint32_t) {
    if (g_calls <= kLoads[0].call) return;
    OBJ_tdst_GameObject_* model = Loaded(kModel);
    CHECK_IN_CHILD(model != nullptr);
    if (model == nullptr) return;
    CHECK_IN_CHILD(!InTable(WOR_GetSuperWorld(), model));
    CHECK_IN_CHILD(!InTable(WOR_pst_LoadedWorld(kStage), model));
    CHECK_IN_CHILD((WOR_pst_LoadedWorld(kGarden) != nullptr) == (g_calls < kLoads[1].call));
    const auto* shadow = static_cast<MDF_Shadow*>(MDF_pst_GetByType(model, MDF_C_Modifier_Shadow, 1, 0));
    const TEX_tdst_Data_* texture = TEX_pst_List_FindTexture(kShadowTexture);
    CHECK_IN_CHILD(shadow != nullptr && texture != nullptr && shadow->i_TextureIndex == texture->w_Self);
    CHECK_IN_CHILD(texture != nullptr && (texture->ul_State & TEX_Cul_State_HWLoaded) != 0);
    ++g_run->checked;
}

const appworldtest::Program kProgram = {.frames = kFrames,
                                        .input = nullptr,
                                        .trackKey = kScript.track,
                                        .loads = kLoads,
                                        .onCall = nullptr,
                                        .turnEnd = &OnTurnEnd};

[[noreturn]] void RunProgram(bool binOff, const std::string& root) {
    Run run;
    g_run = &run;
    const int result = appworldtest::RunProgram(run, kProgram, binOff, root);
    CHECK_IN_CHILD(result == 0);
    CHECK_IN_CHILD(g_calls == kFrames);
    CHECK_IN_CHILD(run.checked == kFrames - kLoads[0].call);
    appworldtest::EndChild("shadow texture", appworldtest::End::AtOnce);
}

TEST(AppWorldTexturesTest, AShadowWhoseOwnerOnlyAGroupHoldsKeepsItsTextureThroughLoadAndReclaim) {
    appworldtest::ExpectPassedOnBothRoads("world_textures", &BuildDisc, &RunProgram, "shadow texture checks passed");
}

}  // namespace
