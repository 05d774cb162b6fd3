// An object's own vertex colours from its record into its world: the object
// reader puts the record's colours into the visual's vertex buffer, and the
// object's entry into a world fits them to the mesh its visual shows, drops
// them without a graphic object and sets the shadow bits of a mesh's or a
// level of detail's visual from the object's shadow modifier.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/tests/render_model_test_support.h"
#include "tools/mesh/mesh_writer.h"
#include "tools/object/object_writer.h"

namespace {

constexpr uint32_t kMeshColour = 0xFF2020E0u;
constexpr uint32_t kShadowBit = 0x80000000u;
constexpr uint32_t kClearedBit = 0x10000u;
constexpr int32_t kShadowModifier = 6;

class GroVisuColours : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        rmtest::RenderModelTest::SetUp();
        LOA_SetIsSwapperActive(1);  // the mesh file's byte order
        CriticalSections::Initialize();  // the object code's tables
    }
    void TearDown() override {
        CriticalSections::Shutdown();
        rmtest::RenderModelTest::TearDown();
    }
    // A record with a visual (no graphic object) of `count` colours, read
    // by the object reader, and given an extended part for its modifiers.
    OBJ_tdst_GameObject_* Load(uint32_t count, uint32_t drawMask) {
        ObjWriter::GameObject g;
        g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_ExtendedObject;
        g.visual.flags = drawMask;
        for (uint32_t i = 0; i < count; ++i) g.visual.colours.push_back(Own(i));
        const ObjWriter::Bytes bytes = ObjWriter::WriteGameObject(g, ObjWriter::Form::Ordinary);
        OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
        OBJ_tdst_GameObject_* o = OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<uint32_t>(bytes.size()), 0x2A, &result, nullptr);
        EXPECT_EQ(result, OBJ_e_LoadOk);
        return o;
    }
    static uint32_t Own(uint32_t i) { return 0xFF000000u | (i + 1); }
};

TEST_F(GroVisuColours, TheRecordsColoursReachTheVisualAndEnteringAWorldFitsThemToItsMesh) {
    ConnectWorld();
    const MeshWriter::Bytes file = MeshWriter::WriteMesh(
        MeshWriter::Box({1, 1, 1}, {kMeshColour, kMeshColour, kMeshColour, kMeshColour, kMeshColour, kMeshColour}),
        MeshWriter::Form::Binary);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    char* cursor = reinterpret_cast<char*>(bytes.data()) + 8;
    GEO_tdst_Object_* mesh =
        GEO_p_ReadObject(&cursor, reinterpret_cast<char*>(bytes.data()) + bytes.size(), 15, true, nullptr);
    ASSERT_NE(mesh, nullptr);
    const uint32_t vertices = mesh->o_VertexBuffer.GetNumPosition();
    ASSERT_EQ(vertices, 24u);
    GRO_tdst_Struct_ lod, particles;
    GRO_Struct_Init(&lod, GRO_Cul_StaticLOD);
    GRO_Struct_Init(&particles, GRO_Cul_ParticleGenerator);
    WOR_tdst_World_ world{};
    constexpr uint32_t kMask = kShadowBit | kClearedBit | 0x7D;
    struct Case {
        const char* name;
        GRO_tdst_Struct_* shows;
        uint32_t count;
        bool shadow;
        uint32_t mask;     // after the entry
        uint32_t colours;  // in the buffer after the entry
        uint32_t own;      // of them the record's
    } cases[] = {
        {"a mesh, more colours than vertices", &mesh->st_Id, 30, false, 0x7D, 24, 24},
        {"a mesh with a shadow, fewer colours", &mesh->st_Id, 10, true, kShadowBit | 0x7D, 24, 10},
        {"a mesh, as many", &mesh->st_Id, 24, false, 0x7D, 24, 24},
        {"a mesh, no colours", &mesh->st_Id, 0, false, 0x7D, 0, 0},
        {"a level of detail with a shadow", &lod, 5, true, kShadowBit | 0x7D, 5, 5},
        {"a particle generator: neither", &particles, 5, true, kMask, 5, 5},
        {"no graphic object: the colours go", nullptr, 5, true, kMask, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OBJ_tdst_GameObject_* o = Load(c.count, kMask);
        ASSERT_NE(o, nullptr);
        GRO_tdst_Visu_* visu = OBJ_GetVisu(o);
        ASSERT_NE(visu, nullptr);
        const GEO_VertexBuffer& buffer = GRO_VisuVertexBuffer(visu);
        // As read: the record's colours, all of them, in the buffer.
        ASSERT_EQ(buffer.HasStream(GEO_VertexBuffer::Stream_Colors) ? buffer.GetNumColor() : 0u, c.count);
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(buffer.GetColorCmpr(i), Own(i)) << "vertex " << i;
        EXPECT_EQ(visu->ul_NbColors, c.count);

        visu->pst_Object = c.shows;
        o->uc_HoldsCounted = 1;  // the test's resources hold no count
        if (c.shadow) {
            auto* shadow = new MDF_Modifier(o);
            shadow->i_Type = kShadowModifier;
            MDF_Modifier_AddToGameObject(o, shadow);
        }
        WOR_World_AttachGameObject(&world, o, 0);
        EXPECT_EQ(visu->ul_DrawMask, c.mask) << std::hex << visu->ul_DrawMask;
        ASSERT_EQ(buffer.HasStream(GEO_VertexBuffer::Stream_Colors) ? buffer.GetNumColor() : 0u, c.colours);
        for (uint32_t i = 0; i < c.colours; ++i)
            ASSERT_EQ(buffer.GetColorCmpr(i), i < c.own ? Own(i) : kMeshColour) << "vertex " << i;
        EXPECT_EQ(visu->ul_NbColors, c.count) << "the record's colours are kept as read";
        visu->pst_Object = nullptr;
        OBJ_GameObject_Delete(o, 0);
    }
    GEO_Free(&mesh->st_Id);
}

}  // namespace
