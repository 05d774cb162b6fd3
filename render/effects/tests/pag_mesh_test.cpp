// Particles from an emitter mesh: thrown from its points along their
// normals, or glued to its triangles and riding them as the emitter moves;
// without a mesh they stay at the emitter's origin.
#include <algorithm>
#include <set>

#include "render/effects/tests/pag_test_support.h"
#include "render/model/gro.h"

namespace gfxtest {
namespace {

// Adds an emitter object with a one-triangle mesh to the particle fixture. The fixture keeps both
// in members, because the object's visual only points at the mesh and the two are released
// separately.
class PagMeshTest : public ParticleTest {
protected:
    void TearDown() override {
        // Either pointer may be null: a test may use no emitter, and Emitter can give up half-way.
        // The mesh is unhooked from the visual before the object is removed, so that the removal
        // cannot reach a mesh that is freed below.
        if (m_emitter != nullptr) {
            m_emitter->pst_Base->pst_Visu->pst_Object = nullptr;
            OBJ_GameObject_Remove(m_emitter, 0);
        }
        if (m_mesh != nullptr) {
            // Once unhooked the mesh has no user left, so its count is put to 0 before it is
            // freed.
            m_mesh->st_Id.ul_NbReferences = 0;
            GEO_Free(&m_mesh->st_Id);
        }
        ParticleTest::TearDown();
    }
    // One triangle (0,0,0) (2,0,0) (0,2,0) facing +z, on an object at
    // (10, 0, 0).
    OBJ_tdst_GameObject_* Emitter() {
        // Three points and one element. The result goes straight into the member, so TearDown also
        // releases the mesh when a later step returns null.
        m_mesh = GEO_pst_Create(3, 0, 1, 0, 0, 0, 0);
        if (m_mesh == nullptr || m_mesh->dst_Point == nullptr || m_mesh->dst_PointNormal == nullptr) return nullptr;
        auto* points = static_cast<MATH_tdst_Vector_*>(m_mesh->dst_Point);
        points[0] = {0, 0, 0}, points[1] = {2, 0, 0}, points[2] = {0, 2, 0};
        for (int i = 0; i < 3; ++i) m_mesh->dst_PointNormal[i] = {0, 0, 1};
        // The count has to be in the element before its content is allocated, since the allocation
        // is given nothing but the element.
        m_mesh->dst_Element[0].l_NbTriangles = 1;
        GEO_AllocElementContent(&m_mesh->dst_Element[0]);
        if (m_mesh->dst_Element[0].dst_Triangle == nullptr) return nullptr;
        GEO_tdst_IndexedTriangle_& t = m_mesh->dst_Element[0].dst_Triangle[0];
        t.auw_Index[0] = 0, t.auw_Index[1] = 1, t.auw_Index[2] = 2;
        m_emitter = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        if (m_emitter == nullptr) return nullptr;
        m_emitter->pst_Base->pst_Visu->pst_Object = &m_mesh->st_Id;
        m_emitter->pst_GlobalMatrix->T = {10, 0, 0};
        return m_emitter;
    }
    // Shape 6 takes positions from the emitter's mesh and speed kind 4 follows its normals.
    // Minimum and maximum speed are equal, so the drawn speed is exactly 3 and can be checked
    // without a range.
    static PagWriter::Generator FromMesh(uint32_t flags) {
        PagWriter::Generator g = Still(32, 1000.0f);
        g.shape = 6;
        g.speedKind = 4;
        g.speed[0] = g.speed[1] = 3.0f;
        g.flags = flags;
        return g;
    }
    // The emitter is attached after Make, directly on the generator. A null emitter is allowed and
    // means that there is no mesh to take positions from.
    OBJ_tdst_GameObject_* Generator(const PagWriter::Generator& g, OBJ_tdst_GameObject_* emitter) {
        OBJ_tdst_GameObject_* object = Make(g);
        if (object != nullptr) PAG_pst_GetGameObjectParticleGenerator(object)->pst_EmitterObject = emitter;
        return object;
    }

    GEO_tdst_Object_* m_mesh = nullptr;
    OBJ_tdst_GameObject_* m_emitter = nullptr;
};

TEST_F(PagMeshTest, PointsOfTheMeshThrowParticlesAlongTheirNormals) {
    OBJ_tdst_GameObject_* object = Generator(FromMesh(0), Emitter());
    ASSERT_NE(object, nullptr);
    // A burst without an update: the particles are where they were made.
    PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 32);
    ASSERT_EQ(Slot(object).uw_NbLive, 32);
    // By hand: the emitter's points in the world are (10,0,0), (12,0,0) and
    // (10,2,0); the normal (0,0,1) at speed 3.
    std::set<std::pair<float, float>> seen;
    for (int i = 0; i < Slot(object).uw_NbLive; ++i) {
        const PAG_tdst_P_& p = Slot(object).dst_Particles[i];
        SCOPED_TRACE(i);
        // Exact comparison works here because the coordinates are small whole numbers, which
        // floats hold without rounding: 10 + 2 is exactly 12.
        const bool aPoint = (p.st_Pos.x == 10 && p.st_Pos.y == 0) || (p.st_Pos.x == 12 && p.st_Pos.y == 0) ||
                            (p.st_Pos.x == 10 && p.st_Pos.y == 2);
        EXPECT_TRUE(aPoint) << p.st_Pos.x << "," << p.st_Pos.y;
        EXPECT_FLOAT_EQ(p.st_Pos.z, 0.0f);
        EXPECT_EQ(p.st_Speed.x, 0.0f);
        EXPECT_EQ(p.st_Speed.y, 0.0f);
        EXPECT_FLOAT_EQ(p.st_Speed.z, 3.0f);
        seen.insert({p.st_Pos.x, p.st_Pos.y});
    }
    // The loop above would also pass if all 32 particles came from one point; the set of distinct
    // positions rules that out.
    EXPECT_EQ(seen.size(), 3u) << "every point of the mesh throws some";
}

TEST_F(PagMeshTest, GluedParticlesLieOnTheirTriangleAndRideItAsTheEmitterMoves) {
    OBJ_tdst_GameObject_* object =
        Generator(FromMesh(PAG_C_Flag_GlueToMesh | PAG_C_Flag_GlueNormalOffset), Emitter());
    ASSERT_NE(object, nullptr);
    Frame(object);
    ASSERT_GT(Slot(object).uw_NbLive, 0);
    // Undoes the emitter's x offset of 10 and tests the triangle in its own plane: u and v not
    // negative and u + v at most 2, with a tolerance of 0.02. The height is passed in because it
    // changes when the emitter moves.
    const auto onTriangle = [](const MATH_tdst_Vector_& p, float z) {
        const float u = p.x - 10, v = p.y;
        return u >= -0.02f && v >= -0.02f && u + v <= 2.02f && std::fabs(p.z - z) < 0.02f;
    };
    for (int i = 0; i < Slot(object).uw_NbLive; ++i) {
        const PAG_tdst_P_& p = Slot(object).dst_Particles[i];
        SCOPED_TRACE(i);
        EXPECT_NE(p.ul_State & PAG_C_P_Glued, 0u);
        // Lifted along the normal by the drawn offset (the speed, 3).
        EXPECT_TRUE(onTriangle(p.st_Pos, 3.0f)) << p.st_Pos.x << "," << p.st_Pos.y << "," << p.st_Pos.z;
    }
    // A triangle number past the element's wraps to the first.
    PAG_tdst_Glue_ glue = PAG_st_GlueOf(Slot(object).dst_Particles[0]);
    // The element has one triangle, so 7 is out of range. The number is changed before the second
    // Frame, whose update must bring it back: the last check reads 0 from the particle itself, so
    // the corrected number is stored and not just used.
    glue.uw_Triangle = 7;
    PAG_SetGlue(&Slot(object).dst_Particles[0], glue);

    // Only z changes, so the expected height is the emitter's 5 plus the offset of 3 along the
    // normal, and the test within the triangle stays the same.
    m_emitter->pst_GlobalMatrix->T = {10, 0, 5};
    Frame(object);
    for (int i = 0; i < Slot(object).uw_NbLive; ++i) {
        const PAG_tdst_P_& p = Slot(object).dst_Particles[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(onTriangle(p.st_Pos, 8.0f)) << "moved with the emitter: " << p.st_Pos.z;
    }
    EXPECT_EQ(PAG_st_GlueOf(Slot(object).dst_Particles[0]).uw_Triangle, 0);
}

// The generator still asks for a speed of 3, so the zero speed at the end comes from the absent
// normal and not from the settings.
TEST_F(PagMeshTest, WithoutAMeshParticlesStayAtTheOriginWithoutSpeed) {
    OBJ_tdst_GameObject_* object = Generator(FromMesh(0), nullptr);
    ASSERT_NE(object, nullptr);
    Frame(object);
    ASSERT_GT(Slot(object).uw_NbLive, 0);
    const PAG_tdst_P_& p = Slot(object).dst_Particles[0];
    EXPECT_EQ(p.st_Pos.x, 0.0f);
    EXPECT_EQ(p.st_Pos.y, 0.0f);
    EXPECT_EQ(p.st_Pos.z, 0.0f);
    EXPECT_EQ(p.st_Speed.z, 0.0f) << "speed kind 4 has no normal to follow";
}

}  // namespace
}  // namespace gfxtest
