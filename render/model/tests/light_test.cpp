// Lights: the packed-colour arithmetic, the reach and influence of a light,
// the choice of three lights, the 20-frame fades of an animated object's
// light mix, the sending of a lit object's lights, and light occlusion: a
// ray down through the partition takes the ground's lightmap colour.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"

#include "render/model/gdi_hooks.h"
#include "render/model/gdi_recording.h"
#include "render/model/light.h"
#include "render/model/geo.h"
#include "render/model/mat.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/material/material_writer.h"
#include "tools/mesh/mesh_writer.h"

namespace {

std::map<const OBJ_tdst_GameObject_*, LIGHT_tdst_Light_*> g_lights;
GRO_tdst_Struct_* LightOf(OBJ_tdst_GameObject_* o) {
    auto it = g_lights.find(o);
    return it != g_lights.end() ? &it->second->st_Id : nullptr;
}

// A material of two layers, the second a normal-map layer when asked; one
// reference, the caller's.
GRO_tdst_Struct_* LayeredMaterial(bool normalMap) {
    MAT_tdst_MultiTexture_* m = MAT_pst_CreateMultiTexture(nullptr);
    m->pst_FirstLevel = MAT_pst_CreateLevel();
    m->pst_FirstLevel->pst_NextLevel = MAT_pst_CreateLevel();
    if (normalMap) m->pst_FirstLevel->pst_NextLevel->ul_Flags |= MAT_Cul_XFlag_NormalMap;
    m->st_Id.ul_NbReferences = 1;
    return &m->st_Id;
}

class Lights : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        GRO_g_ObjectAccess.pfn_GetLight = &LightOf;
        CriticalSections::Initialize();  // mixes and zones hold their lights by handles
        m_handlesBefore = LOA_g_HandleManager.GetUsedCount();
    }
    void TearDown() override {
        for (auto& [object, light] : g_lights) GRO_Release(&light->st_Id);
        g_lights.clear();
        LIGHT_List_Close(&m_list);
        LIGHT_gpfn_PartitionOf = nullptr;
        m_partition.Clear();
        LIGHT_gb_DontUseDirectionals = false;
        LIGHT_gb_UseAmbientSwitchBlend = false;
        EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), m_handlesBefore) << "every handle taken is released";
        LOA_g_HandleManager.Reset();
        CriticalSections::Shutdown();
        rmtest::RenderModelTest::TearDown();
    }
    // An omni light object at `at` in the list.
    OBJ_tdst_GameObject_* Omni(const MATH_tdst_Vector_& at, uint32_t colour, float nearRange = 2.0f,
                               float farRange = 5.0f) {
        rmtest::FakeObject& o = MakeObject(at);
        LIGHT_tdst_Light_* light = LIGHT_pst_Create();
        light->ul_Flags = 0x200200;
        light->ul_Color = colour;
        light->f_Near = nearRange;
        light->f_Far = farRange;
        light->st_Id.ul_NbReferences = 1;
        g_lights[o.Object()] = light;
        if (m_list.dpst_Light == nullptr) LIGHT_List_Init(&m_list, 8);
        LIGHT_List_AddLight(&m_list, o.Object());
        return o.Object();
    }
    // A partition of n x n x n cells over the cube from -1 to 1 whose cell
    // `cell` (x fastest) lists one triangle of a ground object; every texel
    // of the recording device is black.
    void OneTrianglePartition(uint32_t n, uint32_t cell, const MATH_tdst_Vector_ (&corners)[3]) {
        m_partition.Clear();
        m_partition.st_Min = {-1, -1, -1};
        m_partition.st_Max = {1, 1, 1};
        m_partition.aul_Count[0] = m_partition.aul_Count[1] = m_partition.aul_Count[2] = n;
        const size_t cells = static_cast<size_t>(n) * n * n;
        m_partition.dst_Cells =
            static_cast<LIGHT_tdst_PartitionCell_*>(_MEM_p_Alloc(cells * sizeof(LIGHT_tdst_PartitionCell_), "cells"));
        std::memset(m_partition.dst_Cells, 0, cells * sizeof(LIGHT_tdst_PartitionCell_));
        LIGHT_tdst_PartitionCell_& listed = m_partition.dst_Cells[cell];
        listed.ul_NbEntries = 1;
        listed.dst_Entries =
            static_cast<LIGHT_tdst_PartitionEntry_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_PartitionEntry_), "entry"));
        listed.dst_Entries[0] = {MakeObject({0, 0, 0}).Object(), nullptr, 1};
        listed.dst_Entries[0].dst_Triangles =
            static_cast<LIGHT_tdst_PartitionTriangle_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_PartitionTriangle_), "triangle"));
        listed.dst_Entries[0].dst_Triangles[0] = {0, 0};
        for (int k = 0; k < 3; ++k) s_corners[k] = corners[k];
        m_partition.st_Source.pfn_GetTriangle = [](OBJ_tdst_GameObject_*, const LIGHT_tdst_PartitionTriangle_&,
                                                   MATH_tdst_Vector_ out[3], float uvs[3][2], uint32_t* texture) {
            for (int k = 0; k < 3; ++k) {
                out[k] = s_corners[k];
                uvs[k][0] = uvs[k][1] = 0.5f;
            }
            *texture = 0;
            return true;
        };
        s_partition = &m_partition;
        LIGHT_gpfn_PartitionOf = [](OBJ_tdst_GameObject_*) { return s_partition; };
    }
    LIGHT_tdst_List_ m_list{};
    int32_t m_handlesBefore = 0;
    LIGHT_Partition m_partition;
    static inline LIGHT_Partition* s_partition = nullptr;
    static inline MATH_tdst_Vector_ s_corners[3] = {};
};

TEST_F(Lights, PackedColourArithmetic) {
    EXPECT_EQ(LIGHT_ul_Interpol2Colors(0x00000000, 0x00FFFFFF, 0.5f), 0x007F7F7Fu);
    EXPECT_EQ(LIGHT_ul_Interpol2Colors(0x11111111, 0x00FFFFFF, 0.99f), 0x00FFFFFFu);
    EXPECT_EQ(LIGHT_ul_Interpol2Colors(0x11111111, 0x00FFFFFF, 0.01f), 0x11111111u);
    uint32_t c = 0x80808080;
    LIGHT_AddColor(&c, 0x90909090);
    EXPECT_EQ(c, 0xFFFFFFFFu) << "every channel saturates";
    c = 0x00000011;
    LIGHT_AddColor(&c, 0x00000021);
    EXPECT_EQ(c, 0x00000030u);
    EXPECT_EQ(LIGHT_ul_MulColor(0x00FF8040, 0.5f), 0x007F4020u);
}

TEST_F(Lights, InfluenceAndTheThreeStrongest) {
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    OBJ_tdst_GameObject_* half = Omni({3.5f, 0, 0}, 0x00303030);
    OBJ_tdst_GameObject_* candidates[32];
    float influences[32];
    ASSERT_EQ(LIGHT_SelectPotentialLights(&m_list, dancer.Object(), candidates, influences, 0, nullptr, 0.0f), 1u);
    EXPECT_EQ(candidates[0], half);
    EXPECT_FLOAT_EQ(influences[0], 0.5f * 3 * 0x30) << "between near 2 and far 5: half its colour sum";

    // Four equally strong lights: three rounds, the first found wins ties.
    LIGHT_List_Reset(&m_list);
    OBJ_tdst_GameObject_* equal[4];
    for (int i = 0; i < 4; ++i) equal[i] = Omni({0, 1, 0}, 0x00404040);
    OBJ_tdst_GameObject_* list[3];
    LIGHT_tdst_List_ out{3, 0, list};
    LIGHT_GetLightListForGameObject(&m_list, dancer.Object(), &out);
    ASSERT_EQ(out.ul_Count, 3u);
    EXPECT_EQ(list[0], equal[0]);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(list[i], equal[3]) << "the fourth is never chosen";

    // A light beyond twice its far range does not reach.
    LIGHT_List_Reset(&m_list);
    Omni({11, 0, 0}, 0x00FFFFFF);
    EXPECT_EQ(LIGHT_SelectPotentialLights(&m_list, dancer.Object(), candidates, influences, 0, nullptr, 0.0f), 0u);
}

TEST_F(Lights, ALightFadesInAndOutOverTwentyFrames) {
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    OBJ_tdst_GameObject_* first = Omni({1, 0, 0}, 0x00808080);
    auto* held = static_cast<LIGHT_tdst_LightMixInfo_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_LightMixInfo_), "mix"));
    *held = LIGHT_tdst_LightMixInfo_{};
    LIGHT_tdst_LightMixInfo_& mix = *held;
    LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
    ASSERT_EQ(mix.uw_NbLights, 1);
    EXPECT_EQ(mix.af_Weight[0], 1.0f) << "the first fill starts steady";

    OBJ_tdst_GameObject_* second = Omni({0, 1, 0}, 0x00808080);
    LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
    ASSERT_EQ(mix.uw_NbLights, 2);
    EXPECT_EQ(mix.apst_Lights[1], second);
    EXPECT_EQ(mix.af_Weight[1], 0.0f);
    for (int frame = 1; frame <= 20; ++frame) {
        LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
        EXPECT_EQ(mix.auc_State[1], frame < 20 ? LIGHT_Cuc_FadeIn : LIGHT_Cuc_Steady) << frame;
        EXPECT_NEAR(mix.af_Weight[1], 0.05f * static_cast<float>(frame), 1e-4f) << frame;
    }

    // The first light leaves the list: it fades out over 20 frames, then goes.
    LIGHT_List_Reset(&m_list);
    LIGHT_List_AddLight(&m_list, second);
    LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
    ASSERT_EQ(mix.uw_NbLights, 2);
    EXPECT_EQ(mix.auc_State[0], LIGHT_Cuc_FadeOut) << "not chosen: it starts fading out";
    int frames = 0;
    while (mix.uw_NbLights == 2 && frames < 40) {
        LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
        ++frames;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(mix.apst_Lights[0], second);
    (void)first;

    // A light object freed while the mix holds it leaves at once, where an
    // unchosen one would fade out over 20 frames.
    LIGHT_List_Reset(&m_list);
    LOA_g_HandleManager.BaseObjectFree(second);
    LIGHT_ComputeLightMix(&m_list, dancer.Object(), &mix, 0);
    EXPECT_EQ(mix.uw_NbLights, 0);
    LIGHT_FreeLightMix(held);  // the fixture checks that every handle came back
}

// A lit device that keeps what SetLight was given.
class LitDevice : public GDI_RecordingDevice {
public:
    int IsLightingEnable() override { return 1; }
    void SetLight(LIGHT_tdst_Light_* light, GDI_LightType type) override {
        sent.push_back({light, static_cast<int32_t>(type), LIGHT_gst_Current.ul_Color});
    }
    struct Sent {
        LIGHT_tdst_Light_* light;
        int32_t kind;
        uint32_t colour;
    };
    std::vector<Sent> sent;
};

TEST_F(Lights, SendingAnObjectsLightsByKind) {
    LitDevice device;
    GDInterface* saved = GDInterface::GetCurrent();
    GDInterface::SetCurrent(&device);
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    OBJ_tdst_GameObject_* plain = Omni({1, 0, 0}, 0x00404040);
    OBJ_tdst_GameObject_* ranged = Omni({0, 3.5f, 0}, 0x00808080);
    g_lights[ranged]->ul_Flags |= LIGHT_Cul_OmniRangeOnCPU;
    OBJ_tdst_GameObject_* far = Omni({0, 0, 9}, 0x00808080);
    g_lights[far]->ul_Flags |= LIGHT_Cul_OmniRangeOnCPU;
    OBJ_tdst_GameObject_* sun = Omni({0, 0, 20}, 0x00202020);
    g_lights[sun]->ul_Flags = 0x200201;
    LIGHT_SendObjectToLight(&m_list, dancer.Object());
    ASSERT_EQ(device.sent.size(), 3u) << "the ranged light beyond its far range is skipped";
    EXPECT_EQ(device.sent[0].kind, LIGHT_Cl_SendOmni);
    EXPECT_EQ(device.sent[1].kind, LIGHT_Cl_SendOmniRanged);
    EXPECT_EQ(device.sent[1].colour & 0xFFFFFF, 0x00404040u) << "halfway between near 2 and far 5: half";
    EXPECT_EQ(device.sent[2].kind, LIGHT_Cl_SendDirect);

    // A weighted mix scales by the weights and adds the default fill light.
    LIGHT_tdst_LightMixInfo_ mix{};
    mix.apst_Lights[0] = plain;
    mix.af_Weight[0] = 0.5f;
    mix.uw_NbLights = 1;
    mix.uw_Flags = LIGHT_Cuw_MixFilled | LIGHT_Cuw_MixWeighted;
    device.sent.clear();
    LIGHT_SendObjectToLight(nullptr, dancer.Object(), &mix);
    ASSERT_EQ(device.sent.size(), 2u);
    EXPECT_EQ(device.sent[0].colour & 0xFFFFFF, 0x00202020u);
    EXPECT_EQ(device.sent[1].kind, LIGHT_Cl_SendDirect);
    EXPECT_EQ(device.sent[1].colour, 0x58585858u);
    GDInterface::SetCurrent(saved);
}

TEST_F(Lights, OcclusionTakesTheGroundColourOneFifthAFrame) {
    rmtest::FakeObject& dancer = MakeObject({0.2f, 0.1f, 0});
    // The ground: one triangle at z = -0.5 listed in the cell below the
    // dancer; the ray starts 0.5 above it and walks down a cell.
    const uint32_t below = (0 * 2 + 1) * 2 + 1;  // cells x fastest: x 1, y 1, z 0
    OneTrianglePartition(2, below, {{-1, -1, -0.5f}, {1, -1, -0.5f}, {0, 1, -0.5f}});
    // The recording device's texel is black.
    EXPECT_EQ(LIGHT_GetOcclusion(dancer.Object()), LIGHT_Cul_DefaultOcclusion);
    ASSERT_TRUE(LIGHT_UpdateOcclusion(dancer.Object()));
    EXPECT_EQ(LIGHT_GetOcclusion(dancer.Object()), 0xFF666666u) << "0x80 to 0x66 in one step";
    ASSERT_TRUE(LIGHT_UpdateOcclusion(dancer.Object()));
    EXPECT_LT(LIGHT_GetOcclusion(dancer.Object()) & 0xFF, 0x66u) << "toward black";

    // Outside the partition's box nothing is found and nothing changes.
    const uint32_t before = LIGHT_GetOcclusion(dancer.Object());
    rmtest::Fake(dancer.Object())->global.T = {5, 5, 0};
    EXPECT_FALSE(LIGHT_UpdateOcclusion(dancer.Object()));
    EXPECT_EQ(LIGHT_GetOcclusion(dancer.Object()), before);
}

// A device whose lightmap texel spells out where it was read: red and green
// the coordinates times 200, blue the texture index, as 0xBBGGRRAA.
class UVTexelDevice : public GDI_RecordingDevice {
public:
    uint32_t GetTexel(uint32_t texture, const GEO_tdst_UV_& uv) override {
        const auto byte = [](float x) { return static_cast<uint32_t>(x * 200.0f + 0.5f) & 0xFF; };
        return ((texture & 0xFF) << 24) | (byte(uv.fV) << 16) | (byte(uv.fU) << 8) | 0xFF;
    }
};

// A floor of 2 x 2 quads, 4 units a side, from the mesh manifest with its
// lightmap on (second UVs as its picture's: u = (x + 2) / 4, v = 1 - (y +
// 2) / 4), read from the mesh writer's file, drawn 10 units along x: the
// partition built over it finds, straight down from a point, the lightmap
// texel at that point's second UVs.
TEST_F(Lights, APartitionBuiltOverALightmappedFloorFindsTheTexelBelow) {
    LOA_SetIsSwapperActive(1);
    std::vector<std::pair<uint32_t, MeshWriter::Mesh>> meshes;
    std::string error;
    ASSERT_TRUE(MeshWriter::ParseMeshes("grid 0x1 cells=2 size=4 colours=0xFF808080,0xFF404040 lightmap=on\n", &meshes,
                                        &error))
        << error;
    const MeshWriter::Mesh& floor = meshes[0].second;
    MeshWriter::Bytes file = MeshWriter::WriteMesh(floor, MeshWriter::Form::Ordinary);
    char* cursor = reinterpret_cast<char*>(file.data()) + 8;
    GEO_tdst_Object_* mesh =
        GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(file.data()) + file.size(), floor.version, false, nullptr);
    ASSERT_NE(mesh, nullptr);
    rmtest::FakeObject& ground = MakeObject({10, 0, 0});
    ground.visu->pst_Object = &mesh->st_Id;
    ground.visu->w_TextureIndex = 7;
    rmtest::FakeObject& plain = MakeObject({10, 0, 0});  // the same mesh without a lightmap: never listed
    plain.visu->pst_Object = &mesh->st_Id;
    OBJ_tdst_GameObject_* objects[] = {plain.Object(), ground.Object()};
    UVTexelDevice device;
    GDInterface* saved = GDInterface::GetCurrent();
    GDInterface::SetCurrent(&device);

    std::unique_ptr<LIGHT_Partition> grid(LIGHT_pst_Partition_Build(objects, 2, {8, -2, -1}, {12, 2, 1}));
    EXPECT_EQ(grid->aul_Count[0], 2u);
    EXPECT_EQ(grid->aul_Count[1], 2u);
    EXPECT_EQ(grid->aul_Count[2], 1u);
    for (uint32_t c = 0; c < 4; ++c) {
        ASSERT_EQ(grid->dst_Cells[c].ul_NbEntries, 1u) << c;
        EXPECT_EQ(grid->dst_Cells[c].dst_Entries[0].pst_Object, ground.Object());
        // Its own quad's two triangles, and those of the quads it borders.
        EXPECT_GE(grid->dst_Cells[c].dst_Entries[0].ul_NbTriangles, 2u);
    }
    // Worked by hand: world (11, 1.5) is the floor's (1, 1.5), second UVs
    // (3 / 4, 1 - 3.5 / 4) = (0.75, 0.125): red 150, green 25, blue 7.
    struct Case {
        MATH_tdst_Vector_ from;
        bool found;
        uint32_t colour;
    } cases[] = {
        {{11.0f, 1.5f, 0.5f}, true, 0xFF071996u},
        {{9.5f, 0.5f, 0.5f}, true, 0xFF074B4Bu},     // (-0.5, 0.5): (0.375, 0.375)
        {{8.5f, -1.5f, 0.9f}, true, 0xFF07AF19u},    // (-1.5, -1.5): (0.125, 0.875)
        {{13.0f, 0.0f, 0.5f}, false, 0},            // beside the box
        {{9.5f, 0.5f, -0.5f}, false, 0},            // under the floor, looking down
    };
    for (const Case& c : cases) {
        uint32_t colour = 0;
        EXPECT_EQ(grid->Request(c.from, {0, 0, -1}, &colour, nullptr), c.found) << c.from.x << "," << c.from.y;
        if (c.found) {
            EXPECT_EQ(colour, c.colour) << c.from.x << "," << c.from.y;
        }
    }
    // A flat box lists nothing and finds nothing.
    std::unique_ptr<LIGHT_Partition> flat(LIGHT_pst_Partition_Build(objects, 2, {8, -2, 0}, {12, 2, 0}));
    uint32_t colour = 0;
    EXPECT_FALSE(flat->Request({9.5f, 0.5f, 0}, {0, 0, -1}, &colour, nullptr));
    GDInterface::SetCurrent(saved);
    ground.visu->pst_Object = plain.visu->pst_Object = nullptr;
    GEO_Free(&mesh->st_Id);
}

// Which ambient light object reaches an object, in order of preference, and
// the ambient it gives: its colour plus the occlusion colour scaled by its
// occlusion blend. Expected values per channel: AddColor gives
// 2 * (a / 2 + b / 2); MulColor at 0.5 halves (0x80 -> 0x40, 0xFF -> 0x7F).
std::map<const OBJ_tdst_GameObject_*, OBJ_tdst_GameObject_*> g_sectorLight, g_father;
std::map<const OBJ_tdst_GameObject_*, ANI_st_GameObjectAnim*> g_records;
OBJ_tdst_GameObject_* SectorLightOf(OBJ_tdst_GameObject_* o, bool) {
    auto it = g_sectorLight.find(o);
    return it != g_sectorLight.end() ? it->second : nullptr;
}
OBJ_tdst_GameObject_* FatherOf(OBJ_tdst_GameObject_* o) {
    auto it = g_father.find(o);
    return it != g_father.end() ? it->second : nullptr;
}
ANI_st_GameObjectAnim* RecordOf(OBJ_tdst_GameObject_* o) {
    auto it = g_records.find(o);
    return it != g_records.end() ? it->second : nullptr;
}

class Ambients : public Lights {
protected:
    void SetUp() override {
        Lights::SetUp();
        GRO_g_ObjectAccess.pfn_GetSectorLight = &SectorLightOf;
        GRO_g_ObjectAccess.pfn_GetFather = &FatherOf;
        GRO_g_ObjectAccess.pfn_GetAnimRecord = &RecordOf;
        m_saved = GDInterface::GetCurrent();
        m_lit = std::make_unique<LitDevice>();  // its light list comes from the engine heap
        GDInterface::SetCurrent(m_lit.get());
        m_lit->pst_World = &m_world;
    }
    void TearDown() override {
        for (auto& [object, record] : g_records) LIGHT_FreeAnimLighting(record);
        g_records.clear();
        g_sectorLight.clear();
        g_father.clear();
        GDInterface::SetCurrent(m_saved);
        m_lit.reset();
        Lights::TearDown();
    }
    // A light object outside the world's list (an ambient).
    OBJ_tdst_GameObject_* Ambient(uint32_t colour, float occlusionBlend) {
        rmtest::FakeObject& o = MakeObject({0, 0, 0});
        LIGHT_tdst_Light_* light = LIGHT_pst_Create();
        light->ul_Color = colour;
        light->f_OcclusionBlend = occlusionBlend;
        light->st_Id.ul_NbReferences = 1;
        g_lights[o.Object()] = light;
        return o.Object();
    }
    WOR_tdst_World_ m_world{};
    std::unique_ptr<LitDevice> m_lit;
    GDInterface* m_saved = nullptr;
};

TEST_F(Ambients, TheAmbientThatReachesAnObject) {
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    rmtest::FakeObject& father = MakeObject({0, 0, 0});
    OBJ_tdst_GameObject_* own = Ambient(0x00101010, 0.5f);
    OBJ_tdst_GameObject_* fathers = Ambient(0x00202020, 0.5f);
    OBJ_tdst_GameObject_* main = Ambient(0x00404040, 0.5f);
    OBJ_tdst_GameObject_* reference = Ambient(0x00600000, 1.0f);
    rmtest::FakeObject& unlit = MakeObject({0, 0, 0});  // carries no light: never counts
    GRO_tdst_Visu_::LightingInfo info{};
    info.ul_Color = 0x00303030;
    struct Case {
        const char* what;
        OBJ_tdst_GameObject_* ownSector;
        OBJ_tdst_GameObject_* fatherSector;
        OBJ_tdst_GameObject_* worldMain;
        OBJ_tdst_GameObject_* expectedSource;
        uint32_t expected;
    } cases[] = {
        // 0x10 + half of mid grey 0x40 -> 0x50; alpha 0xFF / 2 -> 0x7F -> 0x7E, forced to 0xFF.
        {"the object's sector", own, fathers, main, own, 0xFF505050u},
        {"its father's sector", nullptr, fathers, main, fathers, 0xFF606060u},
        {"the world's main light", unlit.Object(), nullptr, main, main, 0xFF808080u},
        // Third byte 0x60 plus the whole grey (blend 1.0): 0xE0, the others 0x80.
        {"the caller's reference", nullptr, nullptr, nullptr, reference, 0xFFE08080u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sectorLight[dancer.Object()] = c.ownSector;
        g_sectorLight[father.Object()] = c.fatherSector;
        g_father[dancer.Object()] = father.Object();
        m_world.pst_MainLight = c.worldMain;
        OBJ_tdst_GameObject_* source = nullptr;
        EXPECT_EQ(LIGHT_GetAmbientForGAO(dancer.Object(), &info, reference, 0, &source), c.expected);
        EXPECT_EQ(source, c.expectedSource);
    }
    // Without any: the lighting info's colour plus the whole occlusion colour.
    m_world.pst_MainLight = nullptr;
    g_sectorLight.clear();
    info.ul_Color = 0x00303030;
    OBJ_tdst_GameObject_* source = unlit.Object();
    EXPECT_EQ(LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, 0, &source), 0xFFB0B0B0u);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(info.ul_Color, 0x00303030u) << "the record keeps its colour";
}

// An ambient light's bit 22 switches directional lights off for the object:
// they are neither chosen nor sent, nor are omni lights whose range the
// processor applies, unless a light is kept; the end of the object's
// lighting turns them on again.
TEST_F(Ambients, TheNoDirectionalsSwitch) {
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    OBJ_tdst_GameObject_* sun = Omni({0, 0, 3}, 0x00404040);
    g_lights[sun]->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_Direct;
    OBJ_tdst_GameObject_* kept = Omni({0, 0, 3}, 0x00303030);
    g_lights[kept]->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_Direct | LIGHT_Cul_KeepWhenNoDirectionals;
    OBJ_tdst_GameObject_* ranged = Omni({1, 0, 0}, 0x00202020);
    g_lights[ranged]->ul_Flags |= LIGHT_Cul_OmniRangeOnCPU;
    OBJ_tdst_GameObject_* plain = Omni({0, 1, 0}, 0x00101010);
    m_world.pst_MainLight = Ambient(0x00101010, 0.0f);
    GRO_tdst_Visu_::LightingInfo info{};
    const auto chosen = [&] {
        OBJ_tdst_GameObject_* candidates[32];
        float influences[32];
        const uint32_t n = LIGHT_SelectPotentialLights(&m_list, dancer.Object(), candidates, influences, 0, nullptr, 0.0f);
        return std::vector<OBJ_tdst_GameObject_*>(candidates, candidates + n);
    };
    const auto sentKinds = [&] {
        m_lit->sent.clear();
        LIGHT_SendObjectToLight(&m_list, dancer.Object());
        std::vector<std::pair<LIGHT_tdst_Light_*, int32_t>> out;
        for (const auto& s : m_lit->sent) out.emplace_back(s.light, s.kind);
        return out;
    };
    using Sent = std::vector<std::pair<LIGHT_tdst_Light_*, int32_t>>;

    (void)LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, LIGHT_Cul_AmbientNoDirectionals);
    EXPECT_TRUE(LIGHT_gb_DontUseDirectionals);
    EXPECT_EQ(chosen(), (std::vector<OBJ_tdst_GameObject_*>{kept, plain}));
    EXPECT_EQ(sentKinds(), (Sent{{g_lights[kept], LIGHT_Cl_SendDirect},
                                 {g_lights[ranged], LIGHT_Cl_SendOmni},  // its range left to the device
                                 {g_lights[plain], LIGHT_Cl_SendOmni}}));

    LIGHT_ComputeVertexColor(0, nullptr);
    EXPECT_FALSE(LIGHT_gb_DontUseDirectionals);
    EXPECT_EQ(chosen(), (std::vector<OBJ_tdst_GameObject_*>{sun, kept, ranged, plain}));
    EXPECT_EQ(sentKinds(), (Sent{{g_lights[sun], LIGHT_Cl_SendDirect},
                                 {g_lights[kept], LIGHT_Cl_SendDirect},
                                 {g_lights[ranged], LIGHT_Cl_SendOmniRanged},
                                 {g_lights[plain], LIGHT_Cl_SendOmni}}));

    // Without bit 22 the object keeps directionals; the record remembers the
    // module's switch from before this object.
    (void)LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, LIGHT_Cul_AmbientNoDirectionals);
    (void)LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, 0);
    EXPECT_FALSE(LIGHT_gb_DontUseDirectionals);
    EXPECT_NE(info.uc_Flags & LIGHT_Cuc_AmbientNoDirectionals, 0);
}

// A change of ambient under way blends from the previous colour over the
// first 2 units the object moves, and directional lights with it; at 2
// units the change ends.
TEST_F(Ambients, AChangeOfAmbientBlendsOverTwoUnits) {
    rmtest::FakeObject& dancer = MakeObject({1, 0, 0});
    OBJ_tdst_GameObject_* sun = Omni({0, 0, 3}, 0x00808080);
    g_lights[sun]->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_Direct;
    m_world.pst_MainLight = Ambient(0x00FFFFFF, 0.0f);  // no occlusion added
    GRO_tdst_Visu_::LightingInfo info{};
    info.uc_Flags = LIGHT_Cuc_AmbientChanging;
    info.ul_PreviousColor = 0x00000000;
    info.st_ChangeStart = {0, 0, 0};
    // One unit: factor 0.5, w = 128: the first term takes the new colour,
    // the six others the old: 0xFF >> 1 = 0x7F; adding no occlusion keeps
    // even values only: 0x7E.
    EXPECT_EQ(LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, LIGHT_Cul_AmbientNoDirectionals), 0xFF7E7E7Eu);
    EXPECT_TRUE(LIGHT_gb_UseAmbientSwitchBlend);
    EXPECT_FLOAT_EQ(LIGHT_gf_AmbientSwitchBlendFactor, 0.5f);
    // Leaving the directionals: the sun goes halfway to black: the six
    // terms of 0x80 shifted 2 to 7 add to 0x3F.
    m_lit->sent.clear();
    LIGHT_SendObjectToLight(&m_list, dancer.Object());
    ASSERT_EQ(m_lit->sent.size(), 1u) << "a directional light goes on through the blend";
    EXPECT_EQ(m_lit->sent[0].colour & 0xFFFFFF, 0x003F3F3Fu);

    rmtest::Fake(dancer.Object())->global.T = {2, 0, 0};
    EXPECT_EQ(LIGHT_GetAmbientForGAO(dancer.Object(), &info, nullptr, LIGHT_Cul_AmbientNoDirectionals), 0xFFFEFEFEu);
    EXPECT_FALSE(LIGHT_gb_UseAmbientSwitchBlend);
    EXPECT_EQ(info.uc_Flags & LIGHT_Cuc_AmbientChanging, 0) << "the change ends";
    EXPECT_NE(info.uc_Flags & LIGHT_Cuc_AmbientChangeSwitch, 0);
    EXPECT_EQ(info.ul_PreviousColor, 0x00FFFFFFu);
    m_lit->sent.clear();
    LIGHT_SendObjectToLight(&m_list, dancer.Object());
    EXPECT_TRUE(m_lit->sent.empty()) << "directionals are off once the change is over";
}

// An animated object that carries a light selection: a fading mix created
// on first use and sent with the default fill light, the selection's
// ambient, a fixed set that is kept until the object has moved more than
// 10 units, and every handle released with the record.
TEST_F(Ambients, AnAnimatedObjectsLightSelection) {
    m_lit->ul_FrameCounter = 7;
    rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
    ANI_st_GameObjectAnim record{};
    record.uc_LightSelection = LIGHT_Cuc_SelectionOn;
    g_records[dancer.Object()] = &record;
    OBJ_tdst_GameObject_* near = Omni({1, 0, 0}, 0x00808080, 2.0f, 50.0f);
    LIGHT_List_AddLight(&m_lit->st_LightList, near);

    LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
    ASSERT_NE(record.pst_LightMix, nullptr);
    ASSERT_NE(record.pst_LightSelection, nullptr);
    EXPECT_EQ(record.ul_LightSelectionFrame, 7u);
    EXPECT_EQ(record.pst_LightSelection->ul_AmbientColor, 0xFF808080u) << "black info plus mid-grey occlusion";
    ASSERT_EQ(record.pst_LightMix->uw_NbLights, 1);
    EXPECT_EQ(record.pst_LightMix->uw_Flags, LIGHT_Cuw_MixFilled | LIGHT_Cuw_MixWeighted);
    // A light that appears later fades in.
    OBJ_tdst_GameObject_* later = Omni({0, 1, 0}, 0x00808080, 2.0f, 50.0f);
    LIGHT_List_AddLight(&m_lit->st_LightList, later);
    LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
    ASSERT_EQ(record.pst_LightMix->uw_NbLights, 2);
    EXPECT_EQ(record.pst_LightMix->auc_State[1], LIGHT_Cuc_FadeIn);
    // Sending without a list takes the record's mix and adds the fill light.
    m_lit->sent.clear();
    LIGHT_SendObjectToLight(nullptr, dancer.Object());
    ASSERT_EQ(m_lit->sent.size(), 3u);
    EXPECT_EQ(m_lit->sent[1].colour & 0xFFFFFF, 0u) << "weight 0 the first frame";
    EXPECT_EQ(m_lit->sent[2].colour, 0x58585858u);

    // A fixed set: computed where the object stands, kept through a move of
    // 5 units even when a stronger light appears, computed again past 10.
    record.uc_LightSelection |= LIGHT_Cuc_SelectionFixedSet;
    LIGHT_List_Reset(&m_lit->st_LightList);
    LIGHT_List_AddLight(&m_lit->st_LightList, near);
    LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
    ASSERT_EQ(record.pst_LightSelection->ul_NbLights, 1u);
    EXPECT_EQ(record.pst_LightMix->uw_Flags, LIGHT_Cuw_MixFilled | LIGHT_Cuw_MixFixed);
    EXPECT_EQ(record.pst_LightMix->apst_Lights[0], near);
    OBJ_tdst_GameObject_* strong = Omni({5, 0, 0}, 0x00FFFFFF, 2.0f, 50.0f);
    LIGHT_List_AddLight(&m_lit->st_LightList, strong);
    for (const auto& [x, expected] : {std::pair{5.0f, near}, std::pair{11.0f, strong}}) {
        rmtest::Fake(dancer.Object())->global.T = {x, 0, 0};
        rmtest::Fake(dancer.Object())->bvCentre = {x, 0, 0};
        LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
        EXPECT_EQ(record.pst_LightMix->apst_Lights[0], expected) << "at x " << x;
    }
    LIGHT_FreeAnimLighting(&record);
    g_records.erase(dancer.Object());
}

// A normal-mapped character keeps to the lights of its own set: computed
// where it stood, the set computed again after a move of more than 10 units
// takes its candidates from the set, not from the list. A character without
// a normal map finds the stronger light near where it went.
TEST_F(Ambients, ANormalMappedCharacterKeepsToItsOwnLightSet) {
    for (const bool normalMap : {true, false}) {
        SCOPED_TRACE(normalMap ? "normal-mapped" : "without a normal map");
        rmtest::FakeObject& dancer = MakeObject({0, 0, 0});
        GRO_tdst_Struct_* header = dancer.visu->pst_Object;
        GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 1, 0, 0, 0, 1);
        mesh->ul_Flags = GEO_Cul_Flag_NormalMapped;
        dancer.visu->pst_Object = &mesh->st_Id;
        dancer.visu->pst_Material = LayeredMaterial(normalMap);
        ANI_st_GameObjectAnim record{};
        record.uc_LightSelection = LIGHT_Cuc_SelectionOn | LIGHT_Cuc_SelectionFixedSet;
        g_records[dancer.Object()] = &record;
        LIGHT_List_Reset(&m_lit->st_LightList);
        OBJ_tdst_GameObject_* near = Omni({1, 0, 0}, 0x00808080, 2.0f, 50.0f);
        LIGHT_List_AddLight(&m_lit->st_LightList, near);
        LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
        EXPECT_EQ(record.pst_LightSelection->ul_NbLights, 1u);

        OBJ_tdst_GameObject_* strong = Omni({12, 0, 0}, 0x00FFFFFF, 2.0f, 50.0f);
        LIGHT_List_AddLight(&m_lit->st_LightList, strong);
        rmtest::Fake(dancer.Object())->global.T = {11, 0, 0};
        rmtest::Fake(dancer.Object())->bvCentre = {11, 0, 0};
        LIGHT_SelectLightsForAnimObject(dancer.Object(), nullptr);
        EXPECT_EQ(record.pst_LightMix->uw_NbLights, normalMap ? 1 : 2);
        EXPECT_EQ(record.pst_LightMix->apst_Lights[0], normalMap ? near : strong);

        LIGHT_FreeAnimLighting(&record);
        g_records.erase(dancer.Object());
        GRO_Release(dancer.visu->pst_Material);
        dancer.visu->pst_Material = nullptr;
        dancer.visu->pst_Object = header;
        GEO_Free(&mesh->st_Id);
    }
}

// What a light selection asks of a game object: a normal-mapped mesh (flag
// 0x2000000) and, for one of its elements in order, a material with a
// normal-map layer: the visual's own, a multi-material's sub-material of the
// element (an index past the end takes the last), or the default material
// where there is none. Asked of the world's own objects.
TEST_F(Lights, AnObjectHasANormalMapWhereAnElementsMaterialHasOne) {
    ConnectWorld();
    GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 2, 0, 0, 0, 1);
    mesh->dst_Element[0].l_MaterialId = 0;
    mesh->dst_Element[1].l_MaterialId = 5;
    GRO_tdst_Struct_* plain = LayeredMaterial(false);
    GRO_tdst_Struct_* mapped = LayeredMaterial(true);
    const auto multi = [](std::initializer_list<bool> layers) {
        MAT_tdst_Multi_* m = MAT_pst_CreateMulti(nullptr);
        MAT_AllocMultiMaterial(reinterpret_cast<MAT_tdst_Material_*>(m), static_cast<int32_t>(layers.size()));
        int32_t i = 0;
        for (const bool normalMap : layers)
            m->dpst_SubMaterial[i++] = reinterpret_cast<MAT_tdst_Material_*>(LayeredMaterial(normalMap));
        m->st_Id.ul_NbReferences = 1;
        return &m->st_Id;
    };
    GRO_tdst_Struct_* lastMapped = multi({false, true});
    GRO_tdst_Struct_* middleMapped = multi({false, true, false});
    LIGHT_tdst_Light_* light = LIGHT_pst_Create();
    struct Case {
        const char* why;
        GRO_tdst_Struct_* shown;
        uint32_t flags;
        GRO_tdst_Struct_* material;
        bool expected;
    } const cases[] = {
        {"a normal-mapped mesh wearing a normal-map layer", &mesh->st_Id, GEO_Cul_Flag_NormalMapped, mapped, true},
        {"the mesh not normal-mapped", &mesh->st_Id, 0, mapped, false},
        {"no normal-map layer", &mesh->st_Id, GEO_Cul_Flag_NormalMapped, plain, false},
        {"index 5 of the second element takes the last sub-material", &mesh->st_Id, GEO_Cul_Flag_NormalMapped,
         lastMapped, true},
        {"the sub-materials the elements take have none", &mesh->st_Id, GEO_Cul_Flag_NormalMapped, middleMapped,
         false},
        {"no material: the default material has no layer", &mesh->st_Id, GEO_Cul_Flag_NormalMapped, nullptr, false},
        {"a light is no mesh", &light->st_Id, 0, mapped, false},
    };
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    ASSERT_NE(object, nullptr);
    GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        mesh->ul_Flags = c.flags;
        visual->pst_Object = c.shown;
        visual->pst_Material = c.material;
        EXPECT_EQ(OBJ_b_HasNormalMap(object), c.expected);
    }
    visual->pst_Object = nullptr;
    visual->pst_Material = nullptr;
    EXPECT_FALSE(OBJ_b_HasNormalMap(object)) << "a visual showing nothing";
    EXPECT_FALSE(OBJ_b_HasNormalMap(nullptr));
    OBJ_GameObject_Delete(object, 0);
    for (GRO_tdst_Struct_* m : {plain, mapped, lastMapped, middleMapped}) GRO_Release(m);
    GRO_Release(&light->st_Id);
    GEO_Free(&mesh->st_Id);
}

TEST_F(Lights, TheOcclusionRayFollowsTheDynamicsProbe) {
    rmtest::FakeObject& dancer = MakeObject({0.2f, 0.1f, 0});
    // A wall at x = 0.8 only: straight down finds nothing, along +x it does.
    OneTrianglePartition(1, 0, {{0.8f, -1, -1}, {0.8f, 1, -1}, {0.8f, 0, 1}});
    EXPECT_FALSE(LIGHT_UpdateOcclusion(dancer.Object())) << "straight down without dynamics";
    GRO_g_ObjectAccess.pfn_GetOcclusionRay = [](OBJ_tdst_GameObject_*, MATH_tdst_Vector_* direction) {
        *direction = {1, 0, 0};
        return true;
    };
    EXPECT_TRUE(LIGHT_UpdateOcclusion(dancer.Object()));
    EXPECT_EQ(LIGHT_GetOcclusion(dancer.Object()), 0xFF666666u);
}

// On the world's game objects: the ray follows the probe of dynamics whose
// flags ask for it (their flags word comes first), a hierarchy child
// without dynamics its father's, anything else goes straight down.
TEST_F(Lights, TheWorldsObjectsLendTheirDynamicsProbe) {
    ConnectWorld();
    OBJ_g_Services.DYN_GetStickingProbeDirection = [](DYN_tdst_Dyna_*, MATH_tdst_Vector_* direction) {
        *direction = {0, 1, 0};
    };
    uint32_t dynamics[4] = {0x40000000u, 0, 0, 0};
    OBJ_tdst_GameObject_* father = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* child = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
    ASSERT_NE(father, nullptr);
    ASSERT_NE(child, nullptr);
    father->ul_IdentityFlags |= OBJ_C_IdentityFlag_Dyna;
    father->pst_Base->pst_Dyna = reinterpret_cast<DYN_tdst_Dyna_*>(dynamics);
    child->pst_Base->pst_Hierarchy->pst_Father = father;
    const auto ray = [](OBJ_tdst_GameObject_* o) {
        MATH_tdst_Vector_ d{9, 9, 9};
        return GRO_g_ObjectAccess.pfn_GetOcclusionRay(o, &d) ? d.y : -1.0f;
    };
    EXPECT_EQ(ray(father), 1.0f);
    EXPECT_EQ(ray(child), 1.0f) << "the father's dynamics";
    dynamics[0] = 0x80000000u;
    EXPECT_EQ(ray(father), -1.0f) << "dynamics that do not ask";
    dynamics[0] = 0x40000000u;
    OBJ_g_Services.DYN_GetStickingProbeDirection = nullptr;
    EXPECT_EQ(ray(father), -1.0f) << "dynamics not running";
    father->pst_Base->pst_Dyna = nullptr;
    father->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Dyna;
    child->pst_Base->pst_Hierarchy->pst_Father = nullptr;
    OBJ_GameObject_Delete(child, 0);
    OBJ_GameObject_Delete(father, 0);
}

// A fog zone's file form with its linked objects and boxes in both forms, the
// lists and values the world's draw pass reads through the light code's
// entries, the handles its links hold until it is freed, and a zone whose
// lists hold more than they can is refused.
TEST_F(Lights, AFogZoneReadsItsListsAndServesTheDrawPass) {
    MatWriter::Light zone;
    zone.flags = LIGHT_Cul_On | LIGHT_Cul_Fog;
    zone.colour = 0x00336699;
    zone.nearRange = 4.0f, zone.farRange = 40.0f;
    zone.angleA = 0.5f;  // a fog zone's density
    zone.fogLinks = {{0x23000A01, {1, 2, 3}}, {0x23000A02, {-4, 5, 6}}};
    MatWriter::Light::FogBox box;
    box.minimum[0] = -1, box.maximum[0] = 2;
    box.matrix[12] = 10;  // T.x
    box.type = 1;
    zone.fogBoxes = {box};
    VIS_tdst_Services_ s{};
    LIGHT_ConnectFogServices(&s);
    const int32_t swapper = LOA_IsSwapperActive();
    LOA_SetIsSwapperActive(1);  // the writer's files are little-endian
    const int32_t handlesBefore = LOA_g_HandleManager.GetUsedCount();
    for (const MatWriter::Form form : {MatWriter::Form::Ordinary, MatWriter::Form::Binary}) {
        SCOPED_TRACE(form == MatWriter::Form::Binary ? "binary" : "ordinary");
        LOA_gb_SpeedMode = form == MatWriter::Form::Binary ? 1 : 0;
        BIG_gi_ReadMode = form == MatWriter::Form::Binary ? BIG_C_ReadModeBinary : 0;
        MatWriter::Bytes file = MatWriter::WriteLight(zone, form);
        char* cursor = reinterpret_cast<char*>(file.data()) + 8;
        GEO_SetRecordEnd(reinterpret_cast<char*>(file.data()) + file.size());
        GRO_tdst_Struct_* read = LIGHT_p_CreateFromBuffer(nullptr, &cursor, nullptr, zone.version);
        GEO_SetRecordEnd(nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(cursor, reinterpret_cast<char*>(file.data()) + file.size()) << "the whole record is read";

        VIS_tdst_FogZone_ values{};
        s.LIGHT_GetFogZone(read, &values);
        EXPECT_EQ(values.f_Near, 4.0f);
        EXPECT_EQ(values.f_Far, 40.0f);
        EXPECT_EQ(values.ul_Color, 0x00336699u);
        EXPECT_EQ(values.f_Density, 0.5f);
        ASSERT_EQ(s.LIGHT_ul_GetBoxCount(read), 1u);
        MATH_tdst_Matrix_ matrix{};
        MATH_tdst_Vector_ minimum{}, maximum{};
        s.LIGHT_GetBox(read, 0, &matrix, &minimum, &maximum);
        EXPECT_EQ(matrix.T.x, 10.0f);
        EXPECT_EQ(matrix.lType, 1) << "the stored matrix keeps its type";
        EXPECT_EQ(minimum.x, -1.0f);
        EXPECT_EQ(maximum.x, 2.0f);
        ASSERT_EQ(s.LIGHT_ul_GetConnectionCount(read), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const LOA_tdst_Handle_* handle = nullptr;
            MATH_tdst_Vector_ at{};
            float offset = -1.0f;
            s.LIGHT_GetConnection(read, i, &handle, &at, &offset);
            EXPECT_EQ(LOA_g_HandleManager.GetKeyFromHandle(handle), zone.fogLinks[i].key);
            EXPECT_EQ(at.y, zone.fogLinks[i].vector[1]);
            EXPECT_EQ(offset, 0.0f);
        }
        s.LIGHT_SetFogIndex(read, 3);
        s.LIGHT_SetCameraInside(read, 1);
        const auto* light = reinterpret_cast<const LIGHT_tdst_Light_*>(read);
        EXPECT_EQ(light->uc_FogIndex, 3);
        EXPECT_EQ(light->uc_FogFlags, LIGHT_Cuc_FogCameraInside);
        s.LIGHT_SetCameraInside(read, 0);
        EXPECT_EQ(light->uc_FogFlags, 0);
        // A duplicate shares the lists and keeps them after the source goes.
        rmtest::FakeObject& source = MakeObject({0, 0, 0});
        g_lights[source.Object()] = reinterpret_cast<LIGHT_tdst_Light_*>(read);
        GRO_tdst_Struct_* copy = nullptr;
        LIGHT_Duplicate(source.Object(), source.Object(), &copy);
        ASSERT_NE(copy, nullptr);
        g_lights.erase(source.Object());
        GRO_Release(read);
        EXPECT_EQ(s.LIGHT_ul_GetConnectionCount(copy), 2u);
        EXPECT_EQ(s.LIGHT_ul_GetBoxCount(copy), 1u);
        GRO_Release(copy);
        EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), handlesBefore) << "the links' handles go with the last zone";
    }
    zone.fogLinks.resize(LIGHT_Cul_MaxFogEntries + 1);
    MatWriter::Bytes file = MatWriter::WriteLight(zone, MatWriter::Form::Binary);
    char* cursor = reinterpret_cast<char*>(file.data()) + 8;
    GEO_SetRecordEnd(reinterpret_cast<char*>(file.data()) + file.size());
    EXPECT_EQ(LIGHT_p_CreateFromBuffer(nullptr, &cursor, nullptr, zone.version), nullptr) << "nine links";
    GEO_SetRecordEnd(nullptr);
    EXPECT_EQ(LOA_g_HandleManager.GetUsedCount(), handlesBefore);
    LOA_gb_SpeedMode = 0;
    BIG_gi_ReadMode = 0;
    LOA_SetIsSwapperActive(swapper);
}

// A drawn object's zone selects its record only while the zone is listed
// at its index this frame.
TEST_F(Lights, AZonesFogRecordIsTheOneListedAtItsIndex) {
    rmtest::FakeObject& zoneObject = MakeObject({0, 0, 0});
    LIGHT_tdst_Light_* zone = LIGHT_pst_Create();
    zone->ul_Flags = LIGHT_Cul_On | LIGHT_Cul_Fog;
    zone->st_Id.ul_NbReferences = 1;
    g_lights[zoneObject.Object()] = zone;
    OBJ_tdst_GameObject_* omni = Omni({0, 0, 0}, 0x00FFFFFF);
    LIGHT_gst_FogObjects[0] = nullptr;
    LIGHT_gst_FogObjects[1] = zoneObject.Object();
    LIGHT_gul_NbFogs = 2;
    zone->uc_FogIndex = 1;
    EXPECT_EQ(LIGHT_pst_FogRecordOf(zoneObject.Object()), &LIGHT_gst_BlendedFogTable[1]);
    EXPECT_EQ(LIGHT_pst_FogRecordOf(omni), nullptr) << "not a fog zone";
    EXPECT_EQ(LIGHT_pst_FogRecordOf(nullptr), nullptr);
    zone->uc_FogIndex = 0;  // switched off this frame
    EXPECT_EQ(LIGHT_pst_FogRecordOf(zoneObject.Object()), nullptr);
    zone->uc_FogIndex = 1;
    LIGHT_gul_NbFogs = 1;
    EXPECT_EQ(LIGHT_pst_FogRecordOf(zoneObject.Object()), nullptr) << "beyond this frame's count";
    LIGHT_gul_NbFogs = 0;
    LIGHT_gst_FogObjects[1] = nullptr;
}

// Attaching an object to a world keeps its visual's ambient link only when
// it names an ambient light (type 5) and its fog-zone link only when it
// names a fog zone (type 3); a particle visual keeps both as they are.
TEST_F(Lights, AttachingKeepsOnlyTheVisualsLightLinksOfTheirKind) {
    ConnectWorld();
    std::vector<OBJ_tdst_GameObject_*> objects;
    const auto lightObject = [&](uint32_t type) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        LIGHT_tdst_Light_* light = LIGHT_pst_Create();
        light->ul_Flags = LIGHT_Cul_On | type;
        light->st_Id.ul_NbReferences = 1;
        o->ul_IdentityFlags |= OBJ_C_IdentityFlag_Lights;
        o->pst_Extended->pst_Light = &light->st_Id;
        objects.push_back(o);
        return o;
    };
    OBJ_tdst_GameObject_* light[6];
    for (uint32_t type = 0; type < 6; ++type) light[type] = lightObject(type);
    OBJ_tdst_GameObject_* plain = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    objects.push_back(plain);
    GRO_tdst_Struct_ mesh, particles;
    GRO_Struct_Init(&mesh, GRO_Cul_Geometric);
    GRO_Struct_Init(&particles, GRO_C_ParticleGenerator);
    WOR_tdst_World_ world{};

    struct Case {
        const char* name;
        GRO_tdst_Struct_* object;
        OBJ_tdst_GameObject_* ambient;
        OBJ_tdst_GameObject_* fogZone;
        bool ambientKept, fogZoneKept;
    };
    const Case cases[] = {
        {"an ambient light and a fog zone", &mesh, light[5], light[3], true, true},
        {"the two swapped", &mesh, light[3], light[5], false, false},
        {"an omni light and a spot", &mesh, light[0], light[2], false, false},
        {"objects without a light", &mesh, plain, plain, false, false},
        {"a particle visual", &particles, light[0], light[2], true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                                        OBJ_C_IdentityFlag_Generated);
        o->uc_HoldsCounted = 1;  // the test's resources hold no count
        GRO_tdst_Visu_* visu = OBJ_GetVisu(o);
        visu->pst_Object = c.object;
        visu->pst_Ambient = c.ambient;
        visu->pst_FogZone = c.fogZone;
        WOR_World_AttachGameObject(&world, o, 0);
        EXPECT_EQ(visu->pst_Ambient, c.ambientKept ? c.ambient : nullptr);
        EXPECT_EQ(visu->pst_FogZone, c.fogZoneKept ? c.fogZone : nullptr);
        visu->pst_Object = nullptr;
        OBJ_GameObject_Delete(o, 0);
    }
    for (uint32_t type = 0; type < 6; ++type) {
        EXPECT_EQ(LIGHT_ValidateIsLightType(plain, light[type], type), light[type]);
        EXPECT_EQ(LIGHT_ValidateIsLightType(plain, light[type], (type + 1) % 6), nullptr);
    }
    EXPECT_EQ(LIGHT_ValidateIsLightType(plain, nullptr, 0), nullptr);
    for (OBJ_tdst_GameObject_* o : objects) {
        if (o->pst_Extended != nullptr && o->pst_Extended->pst_Light != nullptr) {
            GRO_Release(o->pst_Extended->pst_Light);
            o->pst_Extended->pst_Light = nullptr;
        }
        OBJ_GameObject_Delete(o, 0);
    }
}

// The end of an object's lighting restarts the device's per-vertex colours:
// given colours each start at the object's ambient (alpha 255), and the
// compute block points at them for their count; without colours the block
// holds none. Directional lights come back on either way.
TEST_F(Lights, ComputingVertexColoursRestartsThemAtTheAmbient) {
    SOFT_tdst_ComputingBuffers_ compute{};
    Device().pst_ComputingBuffers = &compute;
    Device().ul_ObjectAmbientColor = 0x00102030;
    uint32_t colours[5] = {1, 2, 3, 4, 0xDEADBEEF};
    LIGHT_gb_DontUseDirectionals = true;
    LIGHT_ComputeVertexColor(4, colours);
    EXPECT_FALSE(LIGHT_gb_DontUseDirectionals);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(colours[i], 0xFF102030u) << i;
    EXPECT_EQ(colours[4], 0xDEADBEEFu) << "no colour past the count";
    EXPECT_EQ(compute.pul_VertexColors, colours);
    EXPECT_EQ(compute.ul_NbVertexColors, 4u);

    LIGHT_gb_DontUseDirectionals = true;
    LIGHT_ComputeVertexColor(4, nullptr);
    EXPECT_FALSE(LIGHT_gb_DontUseDirectionals);
    EXPECT_EQ(compute.pul_VertexColors, nullptr);
    EXPECT_EQ(compute.ul_NbVertexColors, 0u);
    LIGHT_ComputeVertexColor(0, colours);
    EXPECT_EQ(compute.pul_VertexColors, nullptr) << "an empty array is none";
    Device().pst_ComputingBuffers = nullptr;
}

}  // namespace
