// Lights: the packed-colour arithmetic, the reach and influence of a light,
// the choice of three lights, the 20-frame fades of an animated object's
// light mix, the sending of a lit object's lights, and light occlusion: a
// ray down through the partition takes the ground's lightmap colour.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"

#include "render/model/gdi_hooks.h"
#include "render/model/gdi_recording.h"
#include "render/model/light.h"
#include "render/model/geo.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/material/material_writer.h"

namespace {

std::map<const OBJ_tdst_GameObject_*, LIGHT_tdst_Light_*> g_lights;
GRO_tdst_Struct_* LightOf(OBJ_tdst_GameObject_* o) {
    auto it = g_lights.find(o);
    return it != g_lights.end() ? &it->second->st_Id : nullptr;
}

class Lights : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        GRO_g_ObjectAccess.pfn_GetLight = &LightOf;
    }
    void TearDown() override {
        for (auto& [object, light] : g_lights) GRO_Release(&light->st_Id);
        g_lights.clear();
        LIGHT_List_Close(&m_list);
        LIGHT_gpfn_PartitionOf = nullptr;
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
    LIGHT_tdst_List_ m_list{};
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
    LIGHT_tdst_LightMixInfo_ mix{};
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
    static LIGHT_Partition partition;
    partition.Clear();
    partition.st_Min = {-1, -1, -1};
    partition.st_Max = {1, 1, 1};
    partition.aul_Count[0] = partition.aul_Count[1] = partition.aul_Count[2] = 2;
    // The ground: one triangle at z = -0.5 listed in the cell below the
    // dancer; the ray starts 0.5 above it and walks down a cell.
    partition.dst_Cells = static_cast<LIGHT_tdst_PartitionCell_*>(_MEM_p_Alloc(8 * sizeof(LIGHT_tdst_PartitionCell_), "cells"));
    std::memset(partition.dst_Cells, 0, 8 * sizeof(LIGHT_tdst_PartitionCell_));
    rmtest::FakeObject& ground = MakeObject({0, 0, 0});
    const uint32_t below = (0 * 2 + 1) * 2 + 1;  // cells x fastest: x 1, y 1, z 0
    LIGHT_tdst_PartitionCell_& ground_cell = partition.dst_Cells[below];
    ground_cell.ul_NbEntries = 1;
    ground_cell.dst_Entries = static_cast<LIGHT_tdst_PartitionEntry_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_PartitionEntry_), "entry"));
    ground_cell.dst_Entries[0] = {ground.Object(), nullptr, 1};
    ground_cell.dst_Entries[0].dst_Triangles =
        static_cast<LIGHT_tdst_PartitionTriangle_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_PartitionTriangle_), "triangle"));
    ground_cell.dst_Entries[0].dst_Triangles[0] = {0, 0};
    partition.st_Source.pfn_GetTriangle = [](OBJ_tdst_GameObject_*, const LIGHT_tdst_PartitionTriangle_&,
                                             MATH_tdst_Vector_ corners[3], float uvs[3][2], uint32_t* texture) {
        corners[0] = {-1, -1, -0.5f};
        corners[1] = {1, -1, -0.5f};
        corners[2] = {0, 1, -0.5f};
        for (int k = 0; k < 3; ++k) uvs[k][0] = uvs[k][1] = 0.5f;
        *texture = 0;
        return true;
    };
    LIGHT_gpfn_PartitionOf = [](OBJ_tdst_GameObject_*) { return &partition; };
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
    partition.Clear();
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
    CriticalSections::Initialize();  // handles are taken under their lock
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
    CriticalSections::Shutdown();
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

}  // namespace
