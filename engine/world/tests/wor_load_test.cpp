// The direct road over the two-level scene made by the world writer: every
// object there after a load, in both data forms; switching lists removes
// the unshared world and keeps the shared one; closing the universe gives
// the heap back. World files of every version, refused files, and lists
// that include themselves. Worlds that name one grid group or network
// list, or whose groups and lists name one grid or network, share them.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/world/grid.h"
#include "engine/world/object/act.h"
#include "engine/world/tests/world_scene_support.h"
#include "engine/world/way.h"
#include "foundation/testing/forwarding_hook.h"
#include "foundation/testing/recorders.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

using worldtest::kGarden;
using worldtest::kHall;
using worldtest::kListA;
using worldtest::kListB;
using worldtest::kStage;
using worldtest::SceneTest;

class WorLoadTest : public SceneTest {};

TEST_F(WorLoadTest, DirectRoadLoadsSwitchesAndClosesInBothForms) {
    for (const bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "speed mode" : "ordinary data");
        const WorldWriter::Scene scene = SampleScene();
        ASSERT_EQ(scene.worlds.at(kStage).objects.size() + scene.worlds.at(kHall).objects.size() +
                      scene.worlds.at(kGarden).objects.size(),
                  200u);
        OpenScene(scene, speed, false);
        WOR_tdst_World_* super = WOR_GetSuperWorld();

        EXPECT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), super);
        ExpectWorldMerged(scene, kStage);
        ExpectWorldMerged(scene, kHall);
        EXPECT_EQ(super->st_AllWorldObjects.ul_NbElems, 130u);
        EXPECT_EQ(gul_LastWOW, kHall);
        EXPECT_EQ(*gp_MergedWOW, (std::vector<uint32_t>{kStage, kHall}));
        // The last world's settings reach the super world; the stage's
        // colour is valid, the hall (version 5) has none.
        EXPECT_EQ(super->ul_BackgroundColor, 0x203040FFu);
        EXPECT_EQ(WOR_MainHandlesWorld(), super);
        WOR_tdst_World_* stage = WOR_pst_LoadedWorld(kStage);

        EXPECT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListB, 0, WOR_C_NoKey, 0), super);
        ExpectWorldGone(scene, kHall);
        EXPECT_EQ(WOR_pst_LoadedWorld(kStage), stage) << "the shared world stays as it was";
        ExpectWorldMerged(scene, kStage);
        ExpectWorldMerged(scene, kGarden);
        EXPECT_EQ(super->st_AllWorldObjects.ul_NbElems, 130u);
        EXPECT_EQ(gul_LastWOW, kGarden);
        EXPECT_EQ(super->ul_WorldOption, 3u);
        // The garden's children hang on its first object.
        OBJ_tdst_GameObject_* root = Object(0x23200001);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(OBJ_pst_GetFather(Object(0x23200002)), root);
        EXPECT_TRUE(root->ul_StatusAndControlFlags & OBJ_C_StatusFlag_HasChild);

        WOR_Universe_Close(0);
        EXPECT_EQ(WOR_GetSuperWorld(), nullptr);
        ExpectWorldGone(scene, kStage);
        ExpectWorldGone(scene, kGarden);
        EXPECT_EQ(BytesInUse(), m_openBytes) << "closing the universe gives every byte back";
        TearDown();
        SetUp();
    }
}

// The heap cannot hold one object's extended part during a world load: that
// object's load fails with its reason on the console, and the worlds load
// with every other object.
TEST_F(WorLoadTest, AnObjectTheHeapCannotHoldIsLeftOutAndTheRestLoads) {
    WorldWriter::Scene scene = SampleScene();
    // The only object of the scene with an extended part.
    for (const uint32_t world : {kStage, kHall, kGarden}) {
        for (const WorldWriter::SceneObject& o : scene.worlds.at(world).objects) {
            ASSERT_EQ(o.object.identity & OBJ_C_IdentityFlag_ExtendedObject, 0u);
        }
    }
    WorldWriter::SceneObject& starved = scene.worlds.at(kHall).objects.at(3);
    starved.object.identity |= OBJ_C_IdentityFlag_ExtendedObject;
    OpenScene(scene, false, false);
    memtest::FailingHook hook(memtest::FailingHook::Plan{static_cast<uint32_t>(sizeof(OBJ_tdst_Extended_)), 0, 1});
    memtest::ReportRecorder reports;
    {
        memtest::ScopedHook scope(hook);
        ASSERT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), WOR_GetSuperWorld());
    }
    EXPECT_EQ(hook.Failed(), 1u);
    std::vector<uint32_t> missing;
    for (const uint32_t world : {kStage, kHall}) {
        for (const WorldWriter::SceneObject& o : scene.worlds.at(world).objects) {
            if (Object(o.key) == nullptr) missing.push_back(o.key);
        }
    }
    EXPECT_EQ(missing, std::vector<uint32_t>{starved.key}) << "only the object without memory is left out";
    char line[80];
    std::snprintf(line, sizeof line, "OBJ: game object %x: no memory for the object", starved.key);
    EXPECT_TRUE(reports.Saw(line)) << line;
    EXPECT_EQ(WOR_GetSuperWorld()->st_AllWorldObjects.ul_NbElems, 129u);
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes) << "closing the universe gives every byte back";
}

TEST_F(WorLoadTest, WorldFilesOfEveryVersionAndRefusedOnes) {
    WorldWriter::Scene scene;
    scene.lists[kListA] = {{kStage, WorldWriter::EntryKind::World}};
    scene.worlds[kStage].world.objectListKey = 0x22000001;
    OpenScene(scene, false, false);
    struct Case {
        uint32_t version;
        bool binary;
    };
    for (const Case c : {Case{0, false}, Case{4, false}, Case{5, true}, Case{6, false},
                         Case{7, true}, Case{7, false}}) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << (c.binary ? " binary" : " ordinary"));
        WorldWriter::World w;
        w.version = c.version;
        w.fileWord = 0xABCD;
        w.capacity = 9;
        w.name = "a world";
        w.start = worldtest::WriterMatrix(2.0f);
        w.focal = 3.0f;
        w.backgroundColour = 0x11223344;
        w.backgroundValid = 1;
        w.option = 300;  // above 255: stored as 0
        w.objectListKey = 0;
        const WorldWriter::Bytes bytes = WorldWriter::WriteWorld(
            w, c.binary ? WorldWriter::Form::Binary : WorldWriter::Form::Ordinary);
        BIG_gi_ReadMode = c.binary ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
        LOA_gb_SpeedMode = c.binary ? 1 : 0;
        WOR_tdst_World_* world = WOR_pst_World_LoadFromBuffer(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<uint32_t>(bytes.size()), 0x1234);
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        LOA_gb_SpeedMode = 0;
        LOA_ResetRing();
        ASSERT_NE(world, nullptr) << WOR_LoadResultText(WOR_e_LastLoadResult());
        EXPECT_EQ(world->ul_FileWord, c.version >= 6 ? 0xABCDu : 0u);
        EXPECT_EQ(world->b_BackgroundColorValid, c.version == 7 ? 1u : 0u);
        EXPECT_EQ(world->ul_BackgroundColor, 0x11223344u);
        EXPECT_EQ(world->ul_WorldOption, 0u);
        EXPECT_EQ(world->ul_NbTotalGameObjects, 9u);
        EXPECT_STREQ(world->sz_Name, "a world");
        EXPECT_EQ(world->ul_Key, 0x1234u);
        worldtest::ExpectMatrix(world->st_StartMatrix, w.start);
        EXPECT_EQ(world->pst_View[0].f_Focale, 0.9f) << "the file's focal is read and not kept";
        WOR_World_Destroy(world);
    }
    WorldWriter::World w;
    const WorldWriter::Bytes good = WorldWriter::WriteWorld(w, WorldWriter::Form::Ordinary);
    struct Bad {
        const char* what;
        WorldWriter::Bytes bytes;
        WOR_tden_LoadResult_ result;
    };
    WorldWriter::Bytes magic = good;
    magic[1] = 'x';
    WorldWriter::Bytes version = good;
    version[4] = 8;
    const std::vector<Bad> bads = {
        {"bad magic", magic, WOR_e_LoadBadMagic},
        {"version 8", version, WOR_e_LoadBadVersion},
        {"one byte short", WorldWriter::Bytes(good.begin(), good.end() - 1), WOR_e_LoadTruncated},
        {"magic only", WorldWriter::Bytes(good.begin(), good.begin() + 4), WOR_e_LoadTruncated},
        {"three bytes", WorldWriter::Bytes(good.begin(), good.begin() + 3), WOR_e_LoadBadMagic},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(WOR_pst_World_LoadFromBuffer(reinterpret_cast<const char*>(b.bytes.data()),
                                               static_cast<uint32_t>(b.bytes.size()), 1),
                  nullptr);
        EXPECT_EQ(WOR_e_LastLoadResult(), b.result);
    }
    EXPECT_EQ(LOA_i_PendingCount(), 0) << "a refused file files no reference";
}

// A world naming itself as its object list would have its own bytes read
// as object keys: it is left without objects, and says so.
TEST_F(WorLoadTest, AWorldNamingItselfAsItsObjectListIsSaid) {
    WorldWriter::Scene scene;
    scene.lists[kListA] = {{kStage, WorldWriter::EntryKind::World}};
    scene.worlds[kStage].world.objectListKey = 0x22000001;
    OpenScene(scene, false, false);
    for (const uint32_t list : {0x1234u, 0x22000001u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << "object list " << list);
        WorldWriter::World w;
        w.objectListKey = list;
        const WorldWriter::Bytes bytes = WorldWriter::WriteWorld(w, WorldWriter::Form::Ordinary);
        memtest::ReportRecorder reports;
        WOR_tdst_World_* world = WOR_pst_World_LoadFromBuffer(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<uint32_t>(bytes.size()), 0x1234);
        LOA_ResetRing();
        ASSERT_NE(world, nullptr) << WOR_LoadResultText(WOR_e_LastLoadResult());
        EXPECT_EQ(reports.Saw("WOR: world 1234 names itself as its object list; it is left without objects"),
                  list == 0x1234u);
        WOR_World_Destroy(world);
    }
}

TEST_F(WorLoadTest, ListsThatIncludeThemselvesAreRefusedAndNestingSetsTheLastWorld) {
    using K = WorldWriter::EntryKind;
    WorldWriter::Scene scene;
    constexpr uint32_t kSelf = 0x20000010, kX = 0x20000011, kY = 0x20000012, kOnlyNested = 0x20000013,
                       kResets = 0x20000014;
    scene.lists[kSelf] = {{kSelf, K::List}, {0x21000010, K::World}};
    scene.lists[kX] = {{0x21000011, K::World}, {kY, K::List}};
    scene.lists[kY] = {{0x21000012, K::World}, {kX, K::List}, {0x21000013, K::World}};
    scene.lists[kOnlyNested] = {{kX, K::List}, {kSelf, K::List}};
    scene.lists[kResets] = {{0x21000014, K::World}, {kSelf, K::List}, {0x21000015, K::Other}};
    for (const bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "speed mode" : "ordinary data");
        OpenScene(scene, speed, false);
        struct Case {
            uint32_t list;
            std::set<uint32_t> worlds;
            uint32_t last;
        };
        const Case cases[] = {
            {kSelf, {0x21000010}, 0x21000010},
            {kX, {0x21000011, 0x21000012, 0x21000013}, 0x21000013},
            {kOnlyNested, {0x21000010, 0x21000011, 0x21000012, 0x21000013}, 0x21000010},
            {kResets, {0x21000010, 0x21000014}, 0x21000010},
            {0x20000099, {}, 0},  // absent
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "list " << std::hex << c.list);
            std::set<uint32_t> set;
            LOA_OverrideKeyChecks(true);
            m_session.Manager().BeginSpeedMode(c.list);
            const uint32_t last = WOR_ExpandWorldList(c.list, &set, 1);
            m_session.Manager().EndSpeedMode();
            LOA_OverrideKeyChecks(false);
            EXPECT_EQ(set, c.worlds);
            EXPECT_EQ(last, c.last);
        }
        TearDown();
        SetUp();
    }
}

// A list may name as its last world a key the disc already loaded as a game
// object: that is no loaded world, and nothing takes the object for one.
TEST_F(WorLoadTest, AListNamingALoadedObjectAsAWorldTakesItForNone) {
    WorldWriter::Scene scene = SampleScene();
    const uint32_t objectKey = scene.worlds.at(kStage).objects.front().key;
    constexpr uint32_t kNamesAnObject = 0x20000020;
    scene.lists[kNamesAnObject] = {{kStage, WorldWriter::EntryKind::World},
                                   {objectKey, WorldWriter::EntryKind::World}};
    OpenScene(scene, false, false);
    WOR_tdst_World_* super = WOR_GetSuperWorld();
    ASSERT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), super);
    ASSERT_NE(Object(objectKey), nullptr);
    EXPECT_EQ(WOR_pst_LoadedWorld(objectKey), nullptr);
    EXPECT_NE(WOR_pst_LoadedWorld(kStage), nullptr);

    EXPECT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kNamesAnObject, 0, WOR_C_NoKey, 0), super);
    EXPECT_EQ(WOR_gul_ListNotLoaded, kNamesAnObject) << "its last world is no world";
    ExpectWorldMerged(scene, kStage);
    ExpectWorldGone(scene, kHall);
    EXPECT_EQ(WOR_pst_LoadedWorld(objectKey), nullptr);
    for (const WorldWriter::SceneObject& o : scene.worlds.at(kStage).objects) {
        OBJ_tdst_GameObject_* object = Object(o.key);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->pst_World, WOR_pst_LoadedWorld(kStage)) << std::hex << o.key;
    }
    WOR_Universe_Close(0);
}

TEST_F(WorLoadTest, WorldsShareTheGridsAndNetworksTheyNameAndTheLastUserFreesThem) {
    namespace WP = WorldParts;
    constexpr uint32_t kGroupOne = 0x24000001;  // grids A and B: the stage's and the hall's
    constexpr uint32_t kGroupTwo = 0x24000002;  // grid A again: the garden's
    constexpr uint32_t kGridA = 0x24000011;
    constexpr uint32_t kGridB = 0x24000012;
    constexpr uint32_t kData = 0x24000021;
    constexpr uint32_t kNetsOne = 0x25000001;   // network 1: the stage's and the hall's
    constexpr uint32_t kNetsTwo = 0x25000002;   // networks 1 and 3: the garden's
    constexpr uint32_t kNet1 = 0x25000011;
    constexpr uint32_t kNet3 = 0x25000013;

    WP::GridImage image;
    image.width = image.height = 2;
    image.blockSize = 4;
    for (int i = 0; i < 64; ++i) image.cells.push_back(uint8_t(i % 7));
    WP::Grid grid;
    worldtest::Bytes data;
    std::string error;
    ASSERT_TRUE(WP::CompressGrid(image, WP::ByteOrder::Little, false, &data, &grid.offsets, &error)) << error;
    grid.compressedKey = kData;
    grid.width = grid.height = grid.windowWidth = grid.windowHeight = 2;
    grid.blockSize = 4;
    WP::Network network;
    const std::vector<std::pair<uint32_t, worldtest::Bytes>> parts = {
        {kGroupOne, WP::WriteGridGroup({{kGridA, ".gri"}, {kGridB, ".gri"}})},
        {kGroupTwo, WP::WriteGridGroup({{kGridA, ".gri"}})},
        {kGridA, WP::WriteGrid(grid, WP::Form::Ordinary)},
        {kGridB, WP::WriteGrid(grid, WP::Form::Ordinary)},
        {kData, data},
        {kNetsOne, WP::WriteNetworkList({kNet1}, WP::Form::Ordinary)},
        {kNetsTwo, WP::WriteNetworkList({kNet1, kNet3}, WP::Form::Ordinary)},
        {kNet1, WP::WriteNetwork(network)},
        {kNet3, WP::WriteNetwork(network)},
    };
    WorldWriter::Scene scene = SampleScene();
    for (const uint32_t key : {kStage, kHall}) {
        scene.worlds.at(key).world.gridKeyA = kGroupOne;
        scene.worlds.at(key).world.waypointsKey = kNetsOne;
    }
    scene.worlds.at(kGarden).world.gridKeyA = kGroupTwo;
    scene.worlds.at(kGarden).world.waypointsKey = kNetsTwo;
    OpenScene(scene, false, false, {}, parts);

    ASSERT_NE(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), nullptr);
    WOR_tdst_World_* stage = WOR_pst_LoadedWorld(kStage);
    WOR_tdst_World_* hall = WOR_pst_LoadedWorld(kHall);
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(hall, nullptr);
    ASSERT_NE(stage->pst_Grids, nullptr);
    ASSERT_EQ(stage->pst_Grids->l_NbGrids, 2);
    ASSERT_NE(stage->pst_AllNetworks, nullptr);
    ASSERT_EQ(stage->pst_AllNetworks->ul_Num, 1);
    EXPECT_EQ(hall->pst_Grids, stage->pst_Grids) << "one group key, one record";
    EXPECT_EQ(hall->pst_AllNetworks, stage->pst_AllNetworks);
    EXPECT_EQ(GRID_guc_AllGrids_Count, 2) << "a grid merged twice is listed once";
    GRID_tdst_World_* gridA = stage->pst_Grids->dpst_Grid[0];
    WAY_tdst_Network_* net1 = stage->pst_AllNetworks->ppst_AllNetworks[0];

    // The hall leaves; the stage keeps the record they shared, and the
    // garden's own group and list name grid A and network 1 again.
    ASSERT_NE(WOR_pst_Universe_AddWorldListDyn(nullptr, kListB, 0, WOR_C_NoKey, 0), nullptr);
    ASSERT_EQ(WOR_pst_LoadedWorld(kHall), nullptr);
    WOR_tdst_World_* garden = WOR_pst_LoadedWorld(kGarden);
    ASSERT_NE(garden, nullptr);
    ASSERT_NE(garden->pst_Grids, nullptr);
    ASSERT_EQ(garden->pst_Grids->l_NbGrids, 1);
    EXPECT_EQ(garden->pst_Grids->dpst_Grid[0], gridA);
    ASSERT_NE(garden->pst_AllNetworks, nullptr);
    ASSERT_EQ(garden->pst_AllNetworks->ul_Num, 2);
    EXPECT_EQ(garden->pst_AllNetworks->ppst_AllNetworks[0], net1);
    ASSERT_EQ(stage->pst_Grids->l_NbGrids, 2);
    for (int32_t i = 0; i < stage->pst_Grids->l_NbGrids; ++i) {
        GRID_tdst_World_* g = stage->pst_Grids->dpst_Grid[i];
        GRI_Reinit(g);
        for (size_t c = 0; c < image.cells.size(); ++c) {
            const size_t x = c % 8, y = c / 8;
            const uint8_t v = image.cells[c];
            ASSERT_EQ(g->puc_Buffer[y * 8 + x], v == 0 ? 0 : (v | 0x80)) << "grid " << i << " cell " << c;
        }
    }
    EXPECT_EQ(stage->pst_AllNetworks->ppst_AllNetworks[0]->l_Word1, -1);
    EXPECT_EQ(GRID_guc_AllGrids_Count, 2);

    WOR_Universe_Close(0);
    EXPECT_EQ(GRID_guc_AllGrids_Count, 0);
    EXPECT_EQ(BytesInUse(), m_openBytes) << "the last user of each part frees it, once";
}

// What a streamed reference read from the bin, by key; the address handed
// back is a zeroed block of its own for each key.
struct StreamedReads {
    std::vector<std::pair<uint32_t, bool>> reads;  // key, whether the bin gave its record
    std::map<uint32_t, std::array<uint64_t, 64>> blocks;
};
StreamedReads* g_streamed = nullptr;

uintptr_t ReadStreamedRecord(uint32_t key) {
    uint32_t length = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &length, 1, 0);
    g_streamed->reads.emplace_back(key, data != nullptr);
    return data == nullptr ? 0 : reinterpret_cast<uintptr_t>(g_streamed->blocks[key].data());
}

// A stage in speed mode holding a lit, textured floor, a character (its
// action kit, action and track list streamed with the world) and a light:
// the bin hands each reference its own record in the order the references
// resolve, so the light after the character and the texture section behind
// them are still read.
TEST_F(WorLoadTest, ACharactersStreamedRecordsLeaveTheLightsAndTexturesAfterThemReadable) {
    constexpr uint32_t kList = 0x20000001, kWorld = 0x21000001, kObjects = 0x22000001;
    constexpr uint32_t kMesh = 0x24000001, kMaterial = 0x26000001, kLight = 0x27000001;
    constexpr uint32_t kKit = 0x2A000001, kAction = 0x2A000002, kTracks = 0x2B000001;
    WorldWriter::Scene scene;
    scene.lists[kList] = {{kWorld, WorldWriter::EntryKind::World}};
    WorldWriter::SceneWorld& sw = scene.worlds[kWorld];
    sw.world.name = "stage";
    sw.world.objectListKey = kObjects;
    ObjWriter::GameObject floor;
    floor.identity = WorldWriter::kVisualIdentity;
    floor.visual.groKey = kMesh;
    floor.visual.materialKey = kMaterial;
    floor.visual.flags = WorldWriter::kVisualDrawFlags;
    ObjWriter::GameObject dancer;
    dancer.identity = 0x1000 | 0x2 | 0x4000000;  // base, animated, an action kit
    dancer.kitKey = kKit;
    ObjWriter::GameObject lamp;
    lamp.identity = 0x2000 | 0x10;  // a light in the extended part
    lamp.extended.lightKey = kLight;
    sw.objects = {{0x23000001, floor}, {0x23000002, dancer}, {0x23000003, lamp}};
    scene.meshes[kMesh] = MeshWriter::Mesh{};
    scene.materials[kMaterial] = MatWriter::MultiTexture{};
    scene.lights[kLight] = MatWriter::Light{};
    ObjWriter::Action action;
    action.items.emplace_back();
    action.items[0].trackLists[0] = kTracks;
    using ObjWriter::Form;
    const WorldWriter::Bytes tracks = {1, 2, 3, 4};
    sw.streamed = {{kKit, ObjWriter::WriteActionKit({kAction}, Form::Ordinary),
                    ObjWriter::WriteActionKit({kAction}, Form::Binary), {kAction}},
                   {kAction, ObjWriter::WriteAction(action, Form::Ordinary), ObjWriter::WriteAction(action, Form::Binary),
                    ObjWriter::References(action)},
                   {kTracks, tracks, tracks, {}}};
    TexWriter::Entry texture;
    texture.key = 0x25000001;
    texture.normal = texture.speed = {9, 9, 9, 9};
    sw.textures.push_back(texture);

    StreamedReads reads;
    g_streamed = &reads;
    OpenScene(scene, true, false);
    OBJ_g_Services.GEO_ul_Load_ObjectCallback = &ReadStreamedRecord;
    OBJ_g_Services.EVE_ul_CallbackLoadListTracks = &ReadStreamedRecord;
    OBJ_g_Services.EVE_DeleteListTracks = [](EVE_tdst_ListTracks_*) {};
    // The texture section follows the records the references read.
    WOR_g_Services.GDInterface_LoadWorldTextures = [](WOR_tdst_World_*) {
        LOA_OverrideCurrentKey(0x25000001);
        (void)ReadStreamedRecord(0x25000001);
        LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    };
    ASSERT_NE(WOR_pst_Universe_AddWorldListDyn(nullptr, kList, 0, WOR_C_NoKey, 0), nullptr);
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {kMesh, true}, {kMaterial, true}, {kLight, true}, {kTracks, true}, {0x25000001, true}};
    EXPECT_EQ(reads.reads, expected);
    OBJ_tdst_GameObject_* character = Object(0x23000002);
    ASSERT_NE(character, nullptr);
    ANI_st_GameObjectAnim* anim = character->pst_Base->pst_GameObjectAnim;
    ASSERT_NE(anim, nullptr);
    ASSERT_NE(anim->pst_ActionKit, nullptr);
    ASSERT_EQ(anim->pst_ActionKit->uw_NumberOfAction, 1);
    EXPECT_NE(anim->pst_ActionKit->apst_Action[0], nullptr);
    WOR_Universe_Close(0);
    g_streamed = nullptr;
}

// The flags word of each light the stage's references read, kept where the
// object's light points.
std::map<uint32_t, std::array<uint32_t, 4>>* g_lightFlags = nullptr;

uintptr_t ReadLightFlags(uint32_t key) {
    uint32_t length = 0;
    const char* data = BFManager::GetInstance()->GetDefaultBF()->ReadFileTmp(key, &length, 1, 0);
    if (data == nullptr || length < 12) return 0;
    std::array<uint32_t, 4>& block = (*g_lightFlags)[key];
    std::memcpy(&block[0], data + 8, 4);  // after the resource header: type, version
    return reinterpret_cast<uintptr_t>(block.data());
}

}  // namespace

// A stage of light objects: the world's main light after the load is the
// first marked main (flag 0x10000), or none; a coloured light is never
// taken for it, however early it comes.
TEST_F(WorLoadTest, TheMainLightIsTheFirstLightMarkedMainAndNoneWithoutOne) {
    std::map<uint32_t, std::array<uint32_t, 4>> flags;
    g_lightFlags = &flags;
    MatWriter::Light omni;  // a coloured omni light, not main
    MatWriter::Light ambient;
    ambient.flags = 0x200200 | 0x10000 | 5;
    struct Case {
        std::vector<MatWriter::Light> lights;
        int main;  // the index of the main light, -1 for none
    } cases[] = {{{omni, ambient, ambient}, 1}, {{omni, omni}, -1}};
    for (const Case& c : cases) {
        constexpr uint32_t kList = 0x20000001, kWorld = 0x21000001, kObjects = 0x22000001;
        WorldWriter::Scene scene;
        scene.lists[kList] = {{kWorld, WorldWriter::EntryKind::World}};
        WorldWriter::SceneWorld& sw = scene.worlds[kWorld];
        sw.world.name = "stage";
        sw.world.objectListKey = kObjects;
        for (size_t i = 0; i < c.lights.size(); ++i) {
            ObjWriter::GameObject lamp;
            lamp.identity = 0x2000 | 0x10;  // a light in the extended part
            lamp.extended.lightKey = 0x27000001 + uint32_t(i);
            sw.objects.push_back({0x23000001 + uint32_t(i), lamp});
            scene.lights[lamp.extended.lightKey] = c.lights[i];
        }
        OpenScene(scene, false, false);
        OBJ_g_Services.GEO_ul_Load_ObjectCallback = &ReadLightFlags;
        OBJ_g_Services.LIGHT_ul_GetFlags = [](GRO_tdst_Struct_* light) {
            return reinterpret_cast<uint32_t*>(light)[0];
        };
        WOR_tdst_World_* world = WOR_pst_Universe_AddWorldListDyn(nullptr, kList, 0, WOR_C_NoKey, 0);
        ASSERT_NE(world, nullptr);
        for (size_t i = 0; i < c.lights.size(); ++i) {
            OBJ_tdst_GameObject_* lamp = Object(0x23000001 + uint32_t(i));
            ASSERT_NE(lamp, nullptr);
            ASSERT_NE(lamp->pst_Extended, nullptr);
            ASSERT_NE(lamp->pst_Extended->pst_Light, nullptr) << "light " << i << " not read";
        }
        EXPECT_EQ(world->pst_MainLight, c.main < 0 ? nullptr : Object(0x23000001 + uint32_t(c.main)))
            << "case with main " << c.main;
        WOR_Universe_Close(0);
        OBJ_g_Services.GEO_ul_Load_ObjectCallback = nullptr;
        OBJ_g_Services.LIGHT_ul_GetFlags = nullptr;
        TearDown();
        SetUp();
    }
    g_lightFlags = nullptr;
}

// An object that is its own father, or the father of its own father: the
// load drops the link that closes the loop, says so, and the worlds load
// (every walk up a chain of fathers would otherwise never end).
TEST_F(WorLoadTest, ALoopOfFathersIsCutWithALine) {
    struct Case {
        const char* why;
        uint32_t rootFather;
    };
    for (const Case& c : {Case{"its own father", 0x23200001u}, Case{"its child's child", 0x23200002u}}) {
        SCOPED_TRACE(c.why);
        WorldWriter::Scene scene = SampleScene();
        bool found = false;
        for (WorldWriter::SceneObject& o : scene.worlds.at(kGarden).objects) {
            if (o.key != 0x23200001u) continue;
            o.object.identity |= OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy;
            o.object.fatherKey = c.rootFather;
            found = true;
        }
        ASSERT_TRUE(found);
        OpenScene(scene, false, false);
        memtest::ReportRecorder reports;
        ASSERT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListB, 0, WOR_C_NoKey, 0), WOR_GetSuperWorld());
        OBJ_tdst_GameObject_* root = Object(0x23200001);
        ASSERT_NE(root, nullptr);
        // The link is cut where the walk from the object loaded first came
        // back round: whichever it is, no chain loops any more.
        for (const uint32_t key : {0x23200001u, 0x23200002u}) {
            const OBJ_tdst_GameObject_* o = Object(key);
            int steps = 0;
            while (o != nullptr && steps < 8) o = OBJ_pst_GetFather(o), ++steps;
            EXPECT_LT(steps, 8) << std::hex << key;
        }
        EXPECT_TRUE(reports.Saw("which closes a loop of fathers; the link is dropped"));
        WOR_Universe_Close(0);
        TearDown();
        SetUp();
    }
}
