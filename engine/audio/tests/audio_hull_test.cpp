// The reverb zone's hull: built from a mesh's vertices (the lower-right
// corner first, counter-clockwise), points tested against it at a centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/audio/audio_hull.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "render/model/geo.h"

namespace {

using VB = GEO_VertexBuffer;
using H = CAudioConvexHullBuilder;

class AudioHullTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.Start(nullptr)); }
    void TearDown() override {
        for (GEO_tdst_Object_* mesh : m_meshes) {
            mesh->st_Id.ul_NbReferences = 0;
            GEO_Free(&mesh->st_Id);
        }
        if (m_hull != nullptr) _MEM_Free(m_hull);
        m_session.Stop();
    }
    GEO_tdst_Object_* Mesh(const std::vector<MATH_tdst_Vector_>& points, VB::CompressionMode mode = VB::Compression_None) {
        GEO_tdst_Object_* mesh = GEO_pst_Create(0, 0, 0, 0, 0, 0, 0);
        EXPECT_NE(mesh, nullptr);
        m_meshes.push_back(mesh);
        if (points.empty()) return mesh;
        EXPECT_TRUE(mesh->o_VertexBuffer.Create(VB::Usage_Mem2, static_cast<uint32_t>(points.size()), 0, 0, 0, 0, mode));
        for (size_t i = 0; i < points.size(); ++i) {
            const float p[3] = {points[i].x, points[i].y, points[i].z};
            mesh->o_VertexBuffer.SetPosition(static_cast<uint32_t>(i), p);
        }
        return mesh;
    }
    std::vector<std::pair<float, float>> Hull() const {
        std::vector<std::pair<float, float>> out;
        for (int i = 0; i < m_count; ++i) out.emplace_back(m_hull[i].x, m_hull[i].y);
        return out;
    }

    BigfileSession m_session;
    std::vector<GEO_tdst_Object_*> m_meshes;
    int m_count = -1;
    SAudio_Vertex2D* m_hull = nullptr;
};

const std::vector<std::pair<float, float>> kSquareHull = {{2, 0}, {2, 2}, {0, 2}, {0, 0}};

// The corners in any order (z plays no part), with an inner vertex, a
// vertex on the ray from the reference to a farther corner, and one on the
// top edge that the scan removes: always the four corners, from the
// lower-right counter-clockwise. One case is stored as 16-bit fixed point.
TEST_F(AudioHullTest, ASquareInAnyOrderGivesItsFourCornersFromTheLowerRight) {
    struct Case {
        const char* why;
        std::vector<MATH_tdst_Vector_> points;
        VB::CompressionMode mode;
    } cases[] = {
        {"in order", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, VB::Compression_None},
        {"reversed, heights", {{0, 2, 5}, {2, 2, -1}, {2, 0, 3}, {0, 0, 9}}, VB::Compression_None},
        {"an inner vertex first", {{1, 1, 0}, {0, 2, 0}, {2, 0, 0}, {0, 0, 0}, {2, 2, 0}}, VB::Compression_None},
        {"on the right edge and the top edge", {{2, 1, 0}, {0, 0, 0}, {1, 2, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}},
         VB::Compression_None},
        {"fixed point", {{2, 2, 0}, {0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {1, 1, 0}}, VB::Compression_16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(H::BuildConvexHull(&m_count, &m_hull, Mesh(c.points, c.mode)), 1);
        EXPECT_EQ(Hull(), kSquareHull);
    }
}

// The ranks around the reference (2, 0): counter-clockwise order, -1 for
// the reference itself and for a vertex on the ray to a farther corner.
TEST_F(AudioHullTest, RanksFollowTheAngleAroundTheReferenceAndDropNearerVerticesOnARay) {
    const std::vector<MATH_tdst_Vector_> v = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 1, 0}, {1, 2, 0}};
    const MATH_tdst_Vector_ reference = H::FindReferenceVertexForSorting(static_cast<int>(v.size()), v.data());
    EXPECT_EQ(reference.x, 2.0f);
    EXPECT_EQ(reference.y, 0.0f);
    const int n = static_cast<int>(v.size());
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[1], n, v.data()), -1) << "the reference";
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[4], n, v.data()), -1) << "short of (2, 2)";
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[2], n, v.data()), 0);
    // The dropped (2, 1) still counts before the others: the build closes
    // the gap it leaves.
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[5], n, v.data()), 2);
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[3], n, v.data()), 3);
    EXPECT_EQ(H::FindVertexPositionInSortedArray(&reference, &v[0], n, v.data()), 4);
    // Equal lowest y: the larger x; exact duplicates: the first.
    const std::vector<MATH_tdst_Vector_> ties = {{1, -1, 7}, {3, -1, 0}, {3, -1, 4}, {5, 0, 0}};
    EXPECT_EQ(H::FindReferenceVertexForSorting(4, ties.data()).z, 0.0f);
}

// Inside means strictly left of every edge of the hull moved to the centre.
TEST_F(AudioHullTest, APointIsInsideOnlyStrictlyWithinTheHullAtItsCentre) {
    ASSERT_EQ(H::BuildConvexHull(&m_count, &m_hull, Mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}})), 1);
    const MATH_tdst_Vector_ centre{10, 20, 0};
    struct Case {
        MATH_tdst_Vector_ point;
        int inside;
    } cases[] = {
        {{11, 21, -50}, 1},     // the middle, any height
        {{10.1f, 20.1f, 0}, 1},  // near a corner
        {{12, 20, 0}, 0},       // a corner
        {{12, 21, 0}, 0},       // on an edge
        {{1, 1, 0}, 0},         // inside the hull at the origin, not at the centre
        {{13, 21, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(H::IsVertexInsideHull(&c.point, &centre, m_count, m_hull), c.inside);
    }
    EXPECT_EQ(H::IsVertexInsideHull(&cases[0].point, &centre, 0, m_hull), 0) << "no edges";
    EXPECT_EQ(H::IsVertexInsideHull(&cases[0].point, &centre, 4, nullptr), 0) << "no hull";
}

// One point many times: a hull of two identical vertices with nothing
// inside; no mesh, or one without vertices, leaves the caller's hull.
TEST_F(AudioHullTest, DegenerateMeshes) {
    ASSERT_EQ(H::BuildConvexHull(&m_count, &m_hull, Mesh({{3, 4, 0}, {3, 4, 1}, {3, 4, 2}})), 1);
    EXPECT_EQ(Hull(), (std::vector<std::pair<float, float>>{{3, 4}, {3, 4}}));
    const MATH_tdst_Vector_ origin{0, 0, 0};
    const MATH_tdst_Vector_ same{3, 4, 0};
    EXPECT_EQ(H::IsVertexInsideHull(&same, &origin, m_count, m_hull), 0);

    SAudio_Vertex2D* kept = m_hull;
    EXPECT_EQ(H::BuildConvexHull(&m_count, &m_hull, nullptr), 0);
    EXPECT_EQ(H::BuildConvexHull(&m_count, &m_hull, Mesh({})), 0);
    EXPECT_EQ(m_hull, kept);
    EXPECT_EQ(m_count, 2);
    // A rebuild replaces the array (the old one freed).
    ASSERT_EQ(H::BuildConvexHull(&m_count, &m_hull, Mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}})), 1);
    EXPECT_EQ(Hull(), kSquareHull);
}

}  // namespace
