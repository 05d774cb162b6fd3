// Ray casts on small triangle maps and mathematical cobs: the nearest hit
// with its point, normal, indices and material; one-sided and two-sided
// triangles; the visibility query; hit arrays; the flag, size, material and
// camera filters; and the nearest bounding volume of a table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/math/tab.h"
#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_ray.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/wor.h"
#include "tools/collision/collision_writer.h"

namespace {

using V = MATH_tdst_Vector_;

// Fixture for casts against a table of candidate objects. Object, WithCob and Floor build
// candidates and add them to m_table, Cast sends a ray through that table, and the details of a
// hit are read back from m_world.
class ColRayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        TAB_PFtable_Init(&m_table, 8, 1.0f);
    }
    // COL_Free takes the object, so the collision data goes before the object itself. The table is
    // closed after the loop and the session stops last.
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) {
            COL_Free(o);
            OBJ_GameObject_Remove(o, 0);
        }
        TAB_PFtable_Close(&m_table);
        m_session.Stop();
    }

    // Builds a candidate that is only translated, never turned, and appends it to the table.
    // Creation order is thus table order, which the hit array test depends on.
    OBJ_tdst_GameObject_* Object(const V& at, const float box[6]) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject |
                                                        OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_ColMap);
        EXPECT_NE(o, nullptr);
        MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        MATH_SetTranslation(o->pst_GlobalMatrix, &at);
        // Assigned rather than or-ed, so it replaces whatever creation left. Bit 0x1 is the one
        // the filter test clears to make an object inactive.
        o->ul_StatusAndControlFlags = 0x1 | 0x40000;
        for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
        TAB_PFtable_AddElemWithDataAndResize(&m_table, o, 0);
        m_objects.push_back(o);
        return o;
    }

    // An object whose map holds the cob (and a material table whose one
    // material, id 0, has the flags).
    OBJ_tdst_GameObject_* WithCob(const V& at, const float box[6], const ColWriter::Cob& w, uint32_t matFlags) {
        OBJ_tdst_GameObject_* o = Object(at, box);
        const ColWriter::Bytes bytes = ColWriter::WriteCob(w, ColWriter::Form::Ordinary);
        // The cob is written to bytes and loaded back, so the tests run on loaded data. Raising
        // m_key before each load gives every cob and material list its own key, starting at 101.
        COL_tdst_Cob_* cob = COL_LoadCob(++m_key, reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
        EXPECT_NE(cob, nullptr);
        // The cob is put into the map by hand further down, so its single user is counted by hand
        // as well. The same goes for the material list's reference count.
        cob->uw_NbOfInstances = 1;
        ColWriter::Material m;
        m.flags = matFlags;
        const ColWriter::Bytes mats = ColWriter::WriteGameMaterials({m});
        cob->pst_GMatList = COL_LoadGameMaterial(++m_key, reinterpret_cast<const char*>(mats.data()), uint32_t(mats.size()));
        cob->pst_GMatList->ul_NbRef = 1;
        cob->uc_Flags |= COL_C_Cob_GameMat;
        COL_AllocColMap(o);
        COL_tdst_ColMap_* map = COL_pst_GetColMap(o);
        // The array has room for COL_C_MaxCobs pointers, but only slot 0 is filled and uc_NbOfCob
        // is 1, so the other slots must not be read.
        map->dpst_Cob = static_cast<COL_tdst_Cob_**>(_MEM_p_Alloc(sizeof(COL_tdst_Cob_*) * COL_C_MaxCobs, "test"));
        map->dpst_Cob[0] = cob;
        map->uc_NbOfCob = 1;
        return o;
    }

    // A level square at height z, centred on x and y = 0. Its box is 4 wide and 0.2 thick, so
    // Floor(10, 0) covers x from 8 to 12; the width filter test relies on that 4.
    OBJ_tdst_GameObject_* Floor(float x, float z, uint32_t matFlags = 0) {
        static const float box[6] = {-2, -2, -0.1f, 2, 2, 0.1f};
        return WithCob({x, 0, z}, box, ColWriter::GridCob(4, 1.0f), matFlags);
    }

    // The options come by value, so filling in the table leaves the caller's copy alone. The
    // caster is null until a test sets m_caster.
    OBJ_tdst_GameObject_* Cast(const V& from, const V& dir, float length, COL_tdst_RayCast_ o = {}) {
        o.pst_Table = &m_table;
        return COL_ColMap_RayCast(&m_world, m_caster, &from, &dir, length, o);
    }

    BigfileSession m_session;
    TAB_tdst_PFtable_ m_table{};
    // Never set up as a real world: it only serves as the place where a cast leaves its hit
    // record.
    WOR_tdst_World_ m_world{};
    OBJ_tdst_GameObject_* m_caster = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    uint32_t m_key = 100;
};

const V kDown{0, 0, -1};
const V kUp{0, 0, 1};

TEST_F(ColRayTest, NearestTriangleHitWithPointNormalAndIndices) {
    OBJ_tdst_GameObject_* low = Floor(10, 0);
    OBJ_tdst_GameObject_* high = Floor(10, 1, 0x40);
    // The ray starts at z = 5 and meets the upper floor after 4 units and the lower one after 5.
    // Both lie under x = 10.3, so returning the upper one shows that the nearest wins over table
    // order.
    EXPECT_EQ(Cast({10.3f, 0.2f, 5}, kDown, 100), high);
    EXPECT_EQ(m_world.pst_RayHitObject, high);
    EXPECT_NEAR(m_world.st_RayHitPoint.x, 10.3f, 1e-5f);
    EXPECT_NEAR(m_world.st_RayHitPoint.y, 0.2f, 1e-5f);
    EXPECT_NEAR(m_world.st_RayHitPoint.z, 1.0f, 1e-5f);
    EXPECT_NEAR(m_world.st_RayHitNormal.z, 1.0f, 1e-6f);
    EXPECT_EQ(m_world.ul_RayHitElement, 0u);
    // The hit is in element 0, so no triangles of earlier elements come before it and the index
    // within the element equals the index over the whole cob.
    EXPECT_EQ(m_world.ul_RayHitGlobalTriangle, m_world.ul_RayHitTriangle);
    ASSERT_NE(m_world.p_RayHitMaterial, nullptr);
    EXPECT_EQ(static_cast<COL_tdst_GameMat_*>(m_world.p_RayHitMaterial)->ul_Flags, 0x40u);
    // The triangle named must hold the local hit point (0.3, 0.2).
    const COL_tdst_IndexedTriangles_* t = COL_pst_GetColMap(high)->dpst_Cob[0]->pst_TriangleCob;
    // The object is only translated by (10, 0, 1), so the world hit (10.3, 0.2, 1) becomes (0.3,
    // 0.2, 0) in the cob's own space, where these points are stored.
    const uint16_t* idx = t->dst_Element[0].dst_Triangle[m_world.ul_RayHitTriangle].auw_Index;
    const V p{0.3f, 0.2f, 0.0f};
    EXPECT_TRUE(INT_PointInTriangle(&p, &t->dst_Point[idx[0]], &t->dst_Point[idx[1]], &t->dst_Point[idx[2]], &kUp,
                                    nullptr));

    // A ray that stops short of the upper floor finds nothing; one starting
    // between the floors finds the lower.
    EXPECT_EQ(Cast({10.3f, 0.2f, 5}, kDown, 3.5f), nullptr);
    // Starting at 0.5 puts the upper floor behind the ray, so only the floor at 0 is left to hit.
    EXPECT_EQ(Cast({10.3f, 0.2f, 0.5f}, kDown, 100), low);
}

TEST_F(ColRayTest, FacingVisibilityAndHitArrays) {
    OBJ_tdst_GameObject_* low = Floor(0, 0);
    OBJ_tdst_GameObject_* high = Floor(0, 1);
    EXPECT_EQ(Cast({0.3f, 0.2f, -5}, kUp, 100), nullptr) << "one-sided triangles face up";
    COL_tdst_RayCast_ twoSided;
    twoSided.i_TwoSided = 1;
    // From below the order is reversed: the lower floor is 5 units away and the upper one 6.
    EXPECT_EQ(Cast({0.3f, 0.2f, -5}, kUp, 100, twoSided), low);

    // 7 is neither of the two answers, so a cast that forgot to write the flag would be noticed.
    int visible = 7;
    COL_tdst_RayCast_ query;
    query.pi_Visibility = &visible;
    // The two-sided cast left an object here. Clearing it lets the check below show that a
    // visibility query does not touch the hit record.
    m_world.pst_RayHitObject = nullptr;
    EXPECT_EQ(Cast({0.3f, 0.2f, 5}, kDown, 100, query), nullptr) << "a visibility query ends at the first triangle";
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(m_world.pst_RayHitObject, nullptr);
    // x = 5.3 lies outside both floors, which end at 2. The return value is null here as it was
    // for the blocked ray, so a caller of a query has to read the flag to tell the two apart.
    EXPECT_EQ(Cast({5.3f, 0.2f, 5}, kDown, 100, query), nullptr);
    EXPECT_EQ(visible, 1);

    struct Row {
        uint32_t capacity;
        uint32_t count;
    };
    // Two floors lie on the ray. With room for one the count stops at 1, and with room for four it
    // is the 2 real hits, so the count is of stored entries and not of the capacity.
    for (const Row& row : {Row{1, 1}, Row{4, 2}}) {
        SCOPED_TRACE(row.capacity);
        OBJ_tdst_GameObject_* hits[4] = {};
        // Starts at a wrong value to show that the cast sets the count and does not add to it.
        uint32_t count = 99;
        COL_tdst_RayCast_ all;
        all.ppst_Hits = hits;
        all.ul_Capacity = row.capacity;
        all.pul_HitCount = &count;
        Cast({0.3f, 0.2f, 5}, kDown, 100, all);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(hits[0], low) << "with a hit array the ray keeps its length: table order";
        if (row.count == 2) {
            EXPECT_EQ(hits[1], high);
        }
    }
}

TEST_F(ColRayTest, FiltersExcludeCandidates) {
    OBJ_tdst_GameObject_* low = Floor(0, 0);
    OBJ_tdst_GameObject_* high = Floor(0, 1, 0x1000);
    struct Row {
        const char* why;
        COL_tdst_RayCast_ options;
        OBJ_tdst_GameObject_* expected;
    };
    COL_tdst_RayCast_ include;
    include.ul_Include = OBJ_C_IdentityFlag_ColMap;
    COL_tdst_RayCast_ exclude;
    exclude.ul_Exclude = OBJ_C_IdentityFlag_ColMap;
    COL_tdst_RayCast_ width;
    // The floor's box runs from -2 to 2, exactly 4 wide. The pair 4.0 and 3.9 pins the comparison
    // as strict: a box must be wider than the minimum.
    width.f_MinWidth = 4.0f;
    COL_tdst_RayCast_ narrow;
    narrow.f_MinWidth = 3.9f;
    COL_tdst_RayCast_ skip1000;
    skip1000.i_Skip1000Materials = 1;
    COL_tdst_RayCast_ other;
    other.pst_Other = high;
    const Row rows[] = {
        {"identity include passes", include, high},
        {"identity exclude removes all", exclude, nullptr},
        {"a box 4 wide is not above 4", width, nullptr},
        {"a box 4 wide is above 3.9", narrow, high},
        {"material 0x1000 skipped", skip1000, low},
        {"the other object is never hit", other, low},
    };
    // The same ray is used for every row. Without a filter it hits the upper floor, so a result of
    // low means that only the upper one was dropped, and null that both were.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(Cast({0.3f, 0.2f, 5}, kDown, 100, row.options), row.expected);
    }

    // The caster stands at x = 50, well off the ray, and joins the table like other floors. Its
    // flag 0x8 is what makes the cast count as a camera's.
    m_caster = Floor(50, 0);
    m_caster->c_MiscFlags |= 0x8;
    COL_pst_GetColMap(high)->dpst_Cob[0]->uc_Flags |= COL_C_Cob_CameraPass;
    EXPECT_EQ(Cast({0.3f, 0.2f, 5}, kDown, 100), low) << "camera rays pass through flag 0x2 cobs";
    high->ul_StatusAndControlFlags &= ~0x1u;
    // The caster stops being a camera before the last cast. Otherwise the upper floor would be
    // passed through anyway and the cleared 0x1 bit would prove nothing.
    m_caster->c_MiscFlags = 0;
    EXPECT_EQ(Cast({0.3f, 0.2f, 5}, kDown, 100), low) << "inactive objects are never hit";
}

TEST_F(ColRayTest, TurnedObjectsAndMathematicalCobs) {
    // A floor turned upside down (half a turn about X): its normals face
    // down in the world, so a ray from below hits it and the normal is -Z.
    OBJ_tdst_GameObject_* flipped = Floor(0, 2);
    MATH_tdst_Matrix_* m = flipped->pst_GlobalMatrix;
    // With Ix still 1, negating Jy and Kz gives the half turn. The rotation bit must then be
    // added, since Object made a matrix with a translation only.
    m->Jy = -1.0f;
    m->Kz = -1.0f;
    m->lType |= MATH_Ci_Rotation;
    EXPECT_EQ(Cast({0.3f, 0.2f, -5}, kUp, 100), flipped);
    EXPECT_NEAR(m_world.st_RayHitNormal.z, -1.0f, 1e-6f);
    EXPECT_NEAR(m_world.st_RayHitPoint.z, 2.0f, 1e-5f);
    // World y = 0.2 is -0.2 in the turned floor's space, so this also shows that the hit point is
    // turned back to world space.
    EXPECT_NEAR(m_world.st_RayHitPoint.y, 0.2f, 1e-5f);

    // A box cob at x = 10: the ray along +X meets its -X face.
    ColWriter::Cob w;
    w.kind = 1;
    // For this kind a is the maximum corner and b the minimum. Placed at x = 10 the box spans 9 to
    // 11, and the ray at z = 0.5 passes well under the floor at z = 2.
    w.shape.a = {1, 1, 1};
    w.shape.b = {-1, -1, -1};
    const float box[6] = {-1, -1, -1, 1, 1, 1};
    OBJ_tdst_GameObject_* cube = WithCob({10, 0, 0}, box, w, 0);
    EXPECT_EQ(Cast({0, 0.5f, 0.5f}, {1, 0, 0}, 100), cube);
    EXPECT_NEAR(m_world.st_RayHitPoint.x, 9.0f, 1e-5f);
    EXPECT_NEAR(m_world.st_RayHitNormal.x, -1.0f, 1e-6f);
    // A mathematical cob has no elements or triangles to name, so both indices hold the all-ones
    // value. Code that reads them must test for it before indexing.
    EXPECT_EQ(m_world.ul_RayHitElement, 0xFFFFFFFFu);
    EXPECT_EQ(m_world.ul_RayHitGlobalTriangle, 0xFFFFFFFFu);
    int visible = 7;
    COL_tdst_RayCast_ query;
    query.pi_Visibility = &visible;
    // Unlike a triangle, the box is returned as a hit even in a query, so the result can be an
    // object while the flag still says 1.
    EXPECT_EQ(Cast({0, 0.5f, 0.5f}, {1, 0, 0}, 100, query), cube);
    EXPECT_EQ(visible, 1) << "mathematical cobs never clear the visibility flag";
}

TEST_F(ColRayTest, NearestBoundingVolumeOfATable) {
    const float sphere[6] = {0, 0, 0, 1, 0, 0};
    const float cylinder[6] = {0, 0, 0, 1, 2, 0};
    const float cube[6] = {-1, -1, -1, 1, 1, 1};
    OBJ_tdst_GameObject_* s = Object({10, 0, 0}, sphere);
    OBJ_BV_ChangeType(s->pst_BV, OBJ_C_BV_Sphere);
    // The radius, and for the cylinder also the height value, are written after the type change,
    // so the fields hold the wanted numbers in the new layout whatever the change did to them.
    s->pst_BV[3] = 1.0f;
    OBJ_tdst_GameObject_* c = Object({20, 0, 0}, cylinder);
    OBJ_BV_ChangeType(c->pst_BV, OBJ_C_BV_Cylinder);
    c->pst_BV[3] = 1.0f;
    c->pst_BV[4] = 2.0f;
    OBJ_tdst_GameObject_* b = Object({30, 0, 0}, cube);
    ASSERT_EQ(OBJ_BV_GetType(s->pst_BV), OBJ_C_BV_Sphere);
    ASSERT_EQ(OBJ_BV_GetType(c->pst_BV), OBJ_C_BV_Cylinder);
    V dir{1, 0, 0};
    struct Row {
        const char* why;
        V origin;
        float length;
        OBJ_tdst_GameObject_* expected;
    };
    // All rays run along +X. The sphere begins at x = 9, the cylinder at 19 and the box at 29. A
    // length of 8.5 from the origin stops half a unit before the sphere, and a start at 10, inside
    // it, goes on to the cylinder.
    const Row rows[] = {
        {"the sphere is nearest", {0, 0, 0}, 100, s},
        {"past the sphere, the cylinder", {12, 0, 0}, 100, c},
        {"past the cylinder, the box", {22, 0, 0}, 100, b},
        {"above the cylinder's cap", {20, 0, 5}, 100, nullptr},
        {"inside the sphere counts no distance", {10, 0, 0}, 100, c},
        {"too short", {0, 0, 0}, 8.5f, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The row is const, so the cast gets the address of a local copy.
        V origin = row.origin;
        EXPECT_EQ(COL_RayBV(&m_table, &origin, &dir, row.length, 0xFFFFFFFFu, 0, 0, 0), row.expected);
    }
    // A diagonal ray through the corner of the cylinder's square, 1.27 from
    // its axis: a box test would take it.
    V diagonal{0.70710678f, -0.70710678f, 0};
    // From here to the axis at (20, 0) is (4.1, -5.9). Its part across the ray is (5.9 - 4.1) x
    // 0.7071 = 1.27, more than the radius 1 but less than the 1.41 of the square's corner.
    V corner{15.9f, 5.9f, 0};
    EXPECT_EQ(COL_RayBV(&m_table, &corner, &diagonal, 100, 0xFFFFFFFFu, 0, 0, 0), nullptr);
    // The offset to the axis is now (5, -5), parallel to the ray, so the distance is 0.
    corner = {15.0f, 5.0f, 0};
    EXPECT_EQ(COL_RayBV(&m_table, &corner, &diagonal, 100, 0xFFFFFFFFu, 0, 0, 0), c) << "through the axis";
    V down = kDown;
    V above{20, 0, 5};
    EXPECT_EQ(COL_RayBV(&m_table, &above, &down, 100, 0xFFFFFFFFu, 0, 0, 0), c) << "a ray down meets the cap";
    // The mark alone does not hide an object: the skip is asked for by the last argument, which is
    // 1 here and 0 in the calls above.
    c->ul_StatusAndControlFlags |= 0x1000000;
    EXPECT_EQ(COL_RayBV(&m_table, &above, &down, 100, 0xFFFFFFFFu, 0, 0, 1), nullptr) << "marked objects skipped";
}

}  // namespace
