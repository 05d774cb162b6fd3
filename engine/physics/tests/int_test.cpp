// The primitive intersection tests: tables of the tolerances and edge
// cases, and the triangle-box overlap against a brute-force separating-axis
// oracle over random triangles and boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/physics/col.h"
#include "engine/physics/col_int.h"

namespace {

using V = MATH_tdst_Vector_;

// Checks the three components separately, so a failure names the axis that is off. The default
// tolerance suits coordinates of a few units; the triangle contact table passes a wider 1e-4.
void ExpectNear(const V& a, const V& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(IntPoint, BoundsAreInclusiveAndTheMatrixPlacesThePoint) {
    const V min{-1, -1, -1}, max{1, 1, 1};
    struct Case {
        const char* what;
        V point;
        bool inside;
    };
    const Case cases[] = {{"centre", {0, 0, 0}, true},
                          {"on a face", {1, 0, 0}, true},
                          {"on a corner", {-1, -1, -1}, true},
                          {"just out", {1.0001f, 0, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(INT_LocalPointAABBox(&min, &max, &c.point), c.inside);
    }
    // A matrix moving by +5 in x takes (-5, 0, 0) into the box; the global
    // test takes (5, 0, 0) back into it.
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    m.T = {5, 0, 0};
    m.lType = MATH_Ci_Translation;
    const V left{-5, 0, 0}, right{5, 0, 0};
    // Both points go through both tests, so a transform applied the wrong way round would flip the
    // answers. Forward, right lands at 5 + 5 = 10, outside the box; backward, left lands at -5 - 5
    // = -10, also outside.
    EXPECT_TRUE(INT_PointAABBox(&min, &max, &left, &m));
    EXPECT_FALSE(INT_PointAABBox(&min, &max, &right, &m));
    EXPECT_TRUE(INT_GlobalPointAABBox(&min, &max, &m, &right));
    EXPECT_FALSE(INT_GlobalPointAABBox(&min, &max, &m, &left));
    const V centre{0, 0, 0}, onSurface{1, 0, 0}, inside{0.5f, 0, 0};
    EXPECT_FALSE(INT_PointSphere(&centre, 1.0f, &onSurface)) << "distance < radius, strictly";
    EXPECT_TRUE(INT_PointSphere(&centre, 1.0f, &inside));
}

TEST(IntPoint, PointInTriangleDecidesInTheDominantPlaneAndNamesTheEdge) {
    const V a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const V up{0, 0, 1}, down{0, 0, -1};
    struct Case {
        const char* what;
        V p;
        const V* normal;
        bool inside;
        uint8_t edge;
    };
    // The normals lie along z, so only x and y decide: the first point floats at height 3 and
    // still counts as inside. A point exactly on A-B gives a zero product, which is accepted with
    // the normal up and rejected with it down, so the owner of a border point depends on the
    // normal's sign.
    const Case cases[] = {
        {"inside, normal up", {0.25f, 0.25f, 3}, &up, true, 9},
        {"beyond B-C", {1, 1, 0}, &up, false, 1},
        {"below A-B", {0.5f, -1, 0}, &up, false, 0},
        {"left of C-A", {-1, 0.5f, 0}, &up, false, 2},
        {"on edge A-B, normal up: a zero product is positive", {0.5f, 0, 0}, &up, true, 9},
        {"on edge A-B, normal down", {0.5f, 0, 0}, &down, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // 9 is no edge number (0 is A-B, 1 is B-C, 2 is C-A). Rows that expect 9 therefore check
        // that the output stays untouched when the point is inside.
        uint8_t edge = 9;
        EXPECT_EQ(INT_PointInTriangle(&k.p, &a, &b, &c, k.normal, &edge), k.inside);
        EXPECT_EQ(edge, k.edge);
    }
}

TEST(IntOverlap, SpheresBoxesCylindersAndCones) {
    const V o{0, 0, 0}, min{-1, -1, -1}, max{1, 1, 1};
    const V touching{2, 0, 0}, diagonal{1.8f, 1.8f, 0};
    // The centres are 2 apart, equal to 1 + 1, and the comparison is strict; a radius sum of 2.01
    // is enough.
    EXPECT_FALSE(INT_SphereSphere(&o, 1, &touching, 1)) << "touching spheres do not overlap";
    EXPECT_TRUE(INT_SphereSphere(&o, 1, &touching, 1.01f));
    // The sphere is off the box edge by (0.8, 0.8), a distance of 1.13, more than the radius 1.1.
    // Axis by axis it reaches down to 1.8 - 1.1 = 0.7, which is below 1, so the box around the
    // sphere does overlap.
    EXPECT_FALSE(INT_SphereBox(&diagonal, 1.1f, &min, &max)) << "the round test misses the corner";
    EXPECT_TRUE(INT_SphereAABBox(&diagonal, 1.1f, &min, &max)) << "the box-shaped test reaches it";
    V closest{};
    const V centreOnFace{1, 0, 0};
    // With radius 0 the distance 0 is not below the radius, so the answer is false, yet the
    // closest point must still be written.
    EXPECT_FALSE(INT_SphereOBBox(&centreOnFace, 0.0f, &min, &max, &closest));
    ExpectNear(closest, centreOnFace);

    // Cylinders: horizontal reach and vertical spans.
    const V c2{1.5f, 0, 1.9f}, c3{1.5f, 0, 2.1f};
    // The horizontal distance 1.5 equals the radii 1 + 0.5 and counts as reaching, unlike the
    // touching spheres above. Vertically the half heights add up to 2, so 1.9 overlaps and 2.1
    // does not.
    EXPECT_TRUE(INT_CylinderCylinder(&o, 1, 1, &c2, 0.5f, 1));
    EXPECT_FALSE(INT_CylinderCylinder(&o, 1, 1, &c3, 0.5f, 1));
    const V above{0, 0, 1.4f}, farAbove{0, 0, 1.6f};
    // The limit on the axis is half height plus sphere radius, 1 + 0.5 = 1.5, with one centre on
    // either side of it.
    EXPECT_TRUE(INT_CylinderSphere(&o, 1, 1, &above, 0.5f));
    EXPECT_FALSE(INT_CylinderSphere(&o, 1, 1, &farAbove, 0.5f));
    // A cylinder standing inside a wide box overlaps it.
    const V wideMin{-10, -10, -1}, wideMax{10, 10, 1};
    EXPECT_TRUE(INT_CylinderAABBox(&o, 0.5f, 1, &wideMin, &wideMax));
    const V outside{12, 0, 0};
    EXPECT_FALSE(INT_CylinderAABBox(&outside, 0.5f, 1, &wideMin, &wideMax));
    const V corner{10.3f, 10.3f, 0};
    // The corner needs a round test. An offset of (0.3, 0.3) is 0.42 away, within the radius 0.5,
    // while (0.4, 0.4) is 0.57 away and misses, although 0.4 alone is below 0.5 on both axes.
    EXPECT_TRUE(INT_CylinderAABBox(&corner, 0.5f, 1, &wideMin, &wideMax));
    const V pastCorner{10.4f, 10.4f, 0};
    EXPECT_FALSE(INT_CylinderAABBox(&pastCorner, 0.5f, 1, &wideMin, &wideMax));

    // Cone along +x with a half angle of 45 degrees.
    const V axis{1, 0, 0};
    const V onAxis{5, 0, 0}, side{1, 3, 0}, behind{-3, 0, 0}, nearApex{-0.5f, 0, 0};
    const float angle = 0.7853982f;
    EXPECT_TRUE(INT_SphereCone(&onAxis, 0.1f, &o, &axis, 0, angle));
    // The point (1, 3, 0) lies (3 - 1) / sqrt(2) = 1.41 from the cone's side, too far for a radius
    // of 0.5.
    EXPECT_FALSE(INT_SphereCone(&side, 0.5f, &o, &axis, 0, angle));
    EXPECT_FALSE(INT_SphereCone(&behind, 1.0f, &o, &axis, 0, angle));
    // The centre is behind the apex, so only the distance to the apex counts: 0.5 is within 0.6,
    // whereas the sphere before it is 3 away with a radius of 1.
    EXPECT_TRUE(INT_SphereCone(&nearApex, 0.6f, &o, &axis, 0, angle)) << "behind the apex but reaching it";
}

TEST(IntOverlap, SphereTriangleByTheClosestPointAndTheZeroAreaRule) {
    const V a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    struct Case {
        const char* what;
        V centre;
        float radius;
        bool hit;
    };
    // B-C is the line x + y = 4. From (2.5, 2.5) it is 1 / sqrt(2) = 0.71 away, inside 0.8; from
    // (3, 3) it is 1.41, outside 1.3. For the vertex row the nearest point of both edges at B is B
    // itself, again 0.71 away.
    const Case cases[] = {
        {"over the face", {1, 1, 0.9f}, 1, true},
        {"over the face, too high", {1, 1, 1.1f}, 1, false},
        {"beside edge B-C", {2.5f, 2.5f, 0}, 0.8f, true},
        {"beyond edge B-C", {3, 3, 0}, 1.3f, false},
        {"near vertex B only", {4.5f, -0.5f, 0}, 0.8f, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(INT_SphereTriangle(&k.centre, k.radius, &a, &b, &c), k.hit);
    }
    // A zero-area triangle (three points on a line) reports only its vertices.
    const V p{0, 0, 0}, q{2, 0, 0}, r{4, 0, 0};
    const V overMiddleEdge{1, 0.5f, 0}, nearVertex{2, 0.5f, 0};
    // The centre is only 0.5 above the segment p-q, but its nearest vertices are sqrt(1 + 0.25) =
    // 1.12 away, beyond the radius 0.6. The second centre stands 0.5 above q and is found.
    EXPECT_FALSE(INT_SphereTriangle(&overMiddleEdge, 0.6f, &p, &q, &r));
    EXPECT_TRUE(INT_SphereTriangle(&nearVertex, 0.6f, &p, &q, &r));
}

TEST(IntRay, BoxSphereTriangleAndCylinder) {
    const INT_tdst_Box_ box{{-1, -1, -1}, {1, 1, 1}};
    struct Case {
        const char* what;
        V origin, direction;
        float maxLength;
        int face;
        float distance;
        V point;
    };
    // The face is 0 for a miss and otherwise 1, 2 or 3 for the x, y or z slab, whichever side was
    // entered. The distance is the ray parameter, not a length, when the direction is not a unit
    // vector: from (-3, -2, 0) along (1, 1, 0), y is entered at 1 and x at 2, so the face is 1 and
    // the distance 2. In the last row y is left at 1.25 before x is entered at 2, so the ray
    // misses.
    const Case cases[] = {
        {"inside: 1, distance -1, the origin", {0.5f, 0, 0}, {1, 0, 0}, 10, 1, -1, {0.5f, 0, 0}},
        {"from -x", {-5, 0, 0}, {1, 0, 0}, 10, 1, 4, {-1, 0, 0}},
        {"from +y", {0.5f, 5, 0.5f}, {0, -1, 0}, 10, 2, 4, {0.5f, 1, 0.5f}},
        {"from -z", {0, 0, -3}, {0, 0, 1}, 10, 3, 2, {0, 0, -1}},
        {"too short", {-5, 0, 0}, {1, 0, 0}, 3.9f, 0, 0, {}},
        {"pointing away", {-5, 0, 0}, {-1, 0, 0}, 10, 0, 0, {}},
        {"passing beside", {-5, 2, 0}, {1, 0, 0}, 10, 0, 0, {}},
        // Coming in across two or three slabs at once: the face is the one
        // of the slab entered last (the largest parameter), not the first.
        {"across x and y, x last", {-3, -2, 0}, {1, 1, 0}, 10, 1, 2, {-1, 0, 0}},
        {"across x and y, y last", {-2, -3, 0.5f}, {1, 1, 0}, 10, 2, 2, {0, -1, 0.5f}},
        {"across all three, z last", {-2, -3, -4}, {1, 1, 1}, 10, 3, 3, {1, 0, -1}},
        {"across x and y from +x +y", {3, 2.5f, 0}, {-1, -1, 0}, 10, 1, 2, {1, 0.5f, 0}},
        {"past a corner", {-3, -1.5f, 0}, {1, 2, 0}, 10, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start at 99, a value no row expects, so a hit that fails to write them is
        // noticed.
        V point{99, 99, 99};
        float distance = 99;
        EXPECT_EQ(INT_FullRayAABBox(&c.origin, &c.direction, &box, &point, c.maxLength, &distance), c.face);
        // After a miss the outputs have no promised value, so they are compared for hits only.
        if (c.face != 0) {
            EXPECT_FLOAT_EQ(distance, c.distance);
            ExpectNear(point, c.point);
        }
    }
    const INT_tdst_Sphere_ sphere{{0, 0, 0}, 1};
    const V inside{0.2f, 0, 0}, dir{1, 0, 0}, outside{-3, 0, 0}, beside{-3, 1.5f, 0};
    // d and p are reused by the calls below, so a check of their values must directly follow the
    // call that filled them.
    float d = 0;
    V p{};
    EXPECT_TRUE(INT_FullRaySphere(&inside, &dir, &sphere, &p, 10, &d));
    // A start inside the sphere reports -1, the same convention as the box above.
    EXPECT_EQ(d, -1.0f);
    EXPECT_TRUE(INT_FullRaySphere(&outside, &dir, &sphere, &p, 10, &d));
    EXPECT_FLOAT_EQ(d, 2.0f);
    ExpectNear(p, {-1, 0, 0});
    // The surface is 2 away, so a limit of 1.5 must turn the earlier hit into a miss.
    EXPECT_FALSE(INT_FullRaySphere(&outside, &dir, &sphere, &p, 1.5f, &d)) << "beyond the max length";
    EXPECT_FALSE(INT_FullRaySphere(&beside, &dir, &sphere, &p, 10, &d));
    EXPECT_TRUE(INT_RaySphere(&outside, &dir, &sphere));
    EXPECT_FALSE(INT_RaySphere(&beside, &dir, &sphere));

    // Triangle, both faces; the line flag also accepts points behind.
    const V a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const V above{0.25f, 0.25f, 2}, below{0.25f, 0.25f, -2}, down{0, 0, -1};
    // The last argument chooses between a ray (0) and a whole line (1). From z = -2 going down,
    // the plane z = 0 lies at parameter -2, which a ray rejects and a line accepts. The line call
    // also shows that the distance pointer may be null.
    EXPECT_TRUE(INT_FullRayTriangle(&above, &down, &a, &b, &c, &d, &p, 0));
    EXPECT_FLOAT_EQ(d, 2.0f);
    ExpectNear(p, {0.25f, 0.25f, 0});
    EXPECT_FALSE(INT_FullRayTriangle(&below, &down, &a, &b, &c, &d, &p, 0)) << "the triangle is behind";
    EXPECT_TRUE(INT_FullRayTriangle(&below, &down, &a, &b, &c, nullptr, &p, 1)) << "a line meets it";
    const V flat{1, 0, 0};
    // The direction has no component along the triangle's normal, so there is no single crossing
    // parameter to compute.
    EXPECT_FALSE(INT_FullRayTriangle(&above, &flat, &a, &b, &c, &d, &p, 0)) << "parallel";
    // Inside each edge and just outside it, the hypotenuse (x + y = 1)
    // included; a line behaves the same.
    struct Edge {
        const char* what;
        V at;
        bool hit;
    };
    // The hypotenuse rows straddle the sum 1: 0.45 + 0.45 = 0.9 is in and 0.55 + 0.55 = 1.1 is
    // out. In the outside rows near it, both coordinates still lie between 0 and 1, so bounding
    // them one at a time would wrongly accept those points.
    const Edge edges[] = {
        {"inside the hypotenuse", {0.45f, 0.45f, 2}, true},   {"outside the hypotenuse", {0.55f, 0.55f, 2}, false},
        {"outside it near b", {0.9f, 0.2f, 2}, false},        {"outside it near c", {0.2f, 0.9f, 2}, false},
        {"inside it near b", {0.85f, 0.1f, 2}, true},         {"outside x = 0", {-0.05f, 0.5f, 2}, false},
        {"outside y = 0", {0.5f, -0.05f, 2}, false},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(INT_FullRayTriangle(&e.at, &down, &a, &b, &c, &d, &p, 0), e.hit);
        EXPECT_EQ(INT_FullRayTriangle(&e.at, &down, &a, &b, &c, nullptr, &p, 1), e.hit) << "as a line";
        // The same triangle with its corners in another order.
        EXPECT_EQ(INT_FullRayTriangle(&e.at, &down, &c, &a, &b, &d, &p, 0), e.hit) << "corners turned";
    }

    // Vertical cylinder of radius 1, half height 1, at the origin.
    const V up{0, 0, 1}, fromSide{-5, 0, 0.5f}, overTop{-5, 0, 1.5f};
    float axial = 0;
    // The side is met at x = -1, which is 4 from the start, and axial is the height of the hit
    // along the axis, 0.5. At height 1.5 the ray passes above the half height 1.
    EXPECT_TRUE(INT_b_FullRayCylinderCenter(&fromSide, &dir, &sphere.st_Center, &up, 1, 1, 10, &d, &p, &axial));
    EXPECT_FLOAT_EQ(d, 4.0f);
    EXPECT_FLOAT_EQ(axial, 0.5f);
    EXPECT_FALSE(INT_b_FullRayCylinderCenter(&overTop, &dir, &sphere.st_Center, &up, 1, 1, 10, &d, &p, &axial));
    // This form treats the same point as the foot of the cylinder: a hit at height 0.5 counts, but
    // one at -0.5 is under it, although the centred form reaches down to -1.
    EXPECT_TRUE(INT_b_FullRayCylinderBase(&fromSide, &dir, &sphere.st_Center, &up, 1, 1, 10, &d, &p, &axial));
    const V belowBase{-5, 0, -0.5f};
    EXPECT_FALSE(INT_b_FullRayCylinderBase(&belowBase, &dir, &sphere.st_Center, &up, 1, 1, 10, &d, &p, &axial))
        << "under the base";
    EXPECT_FALSE(INT_b_FullRayCylinderBase(&fromSide, &up, &sphere.st_Center, &up, 1, 1, 10, &d, &p, &axial))
        << "parallel to the axis";
}

TEST(IntSegment, EndsPlanesSpheresAndDistances) {
    const V a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, n{0, 0, 1};
    const V top{0.25f, 0.25f, 1}, bottom{0.25f, 0.25f, -1}, onPlane{0.25f, 0.25f, 0};
    V p{};
    uint8_t edge = 9;
    EXPECT_TRUE(INT_FullSegmentTriangle(&top, &bottom, &a, &b, &c, &n, &p, &edge));
    // The segment must really cross the plane: touching it with either end point is no hit.
    EXPECT_FALSE(INT_FullSegmentTriangle(&onPlane, &bottom, &a, &b, &c, &n, &p, &edge)) << "a hit at the start";
    EXPECT_FALSE(INT_FullSegmentTriangle(&top, &onPlane, &a, &b, &c, &n, &p, &edge)) << "a hit at the end";

    const V planePoint{0, 0, 0};
    const V d{0, 0, -1};
    // The plane tests take a start and a displacement, where the triangle test takes two end
    // points. They also include both ends, so t = 0 and t = 1 are hits here.
    EXPECT_TRUE(INT_SegmentInfinitePlane(&onPlane, &d, &planePoint, &n, &p)) << "t = 0";
    EXPECT_TRUE(INT_SegmentInfinitePlane(&top, &d, &planePoint, &n, nullptr)) << "t = 1";
    // A patch holds a point, a normal and two edge vectors. A hit is expressed as fractions of
    // those edges: x = 2.5 on an edge of length 2 gives 1.25 and misses, and x = 2 gives exactly
    // 1, which is excluded.
    const COL_tdst_Plane_ patch{{0, 0, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}};
    EXPECT_TRUE(INT_SegmentPlane(&top, &d, &patch, &p)) << "t = 1 on the patch";
    const V outside{2.5f, 0.5f, 1}, atFarEdge{2, 0.5f, 1};
    EXPECT_FALSE(INT_SegmentPlane(&outside, &d, &patch, &p));
    EXPECT_FALSE(INT_SegmentPlane(&atFarEdge, &d, &patch, &p)) << "a < 1, the far edge excluded";

    // Segment against sphere of radius 1 at the origin.
    struct Case {
        const char* what;
        V p0, p1;
        int result;
        V out;
    };
    // Results: 0 is a miss, 1 passes the point nearest the centre, 2 starts inside, 3 ends inside
    // before that nearest point. For 1 the output is the nearest point, (0, 0.5, 0), not the entry
    // point near x = -0.87; 2 returns the start and 3 the end. The last row has zero length, so a
    // division by the squared length must be avoided.
    const Case cases[] = {
        {"passes beside", {-3, 2, 0}, {3, 2, 0}, 0, {}},
        {"starts outside, crosses", {-3, 0.5f, 0}, {3, 0.5f, 0}, 1, {0, 0.5f, 0}},
        {"starts inside", {0.2f, 0, 0}, {3, 0, 0}, 2, {0.2f, 0, 0}},
        {"ends inside, before the nearest point", {-3, 0.5f, 0}, {-0.5f, 0.5f, 0}, 3, {-0.5f, 0.5f, 0}},
        {"ends before reaching", {-3, 0, 0}, {-1.5f, 0, 0}, 0, {}},
        {"a point inside", {0.1f, 0, 0}, {0.1f, 0, 0}, 2, {0.1f, 0, 0}},
    };
    const V o{0, 0, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V out{};
        EXPECT_EQ(INT_FullSegmentSphere(&k.p0, &k.p1, &o, 1, &out), k.result);
        if (k.result != 0) ExpectNear(out, k.out);
    }
    float t1 = 0, t2 = 0;
    V p1{}, p2{};
    const V from{-2, 0, 0}, to{2, 0, 0}, inside{0, 0, 0};
    // t1 is the exit and t2 the entry, as fractions of the segment. From -2 to 2 the sphere is
    // entered at x = -1, a quarter of the way, and left at x = 1, three quarters of the way.
    EXPECT_EQ(INT_SegmentSphere(&from, &to, &o, 1, &t1, &t2, &p1, &p2), 2);
    EXPECT_FLOAT_EQ(t1, 0.75f);
    EXPECT_FLOAT_EQ(t2, 0.25f);
    // From the centre only the exit lies on the segment, at 1 of 2 units, so the count is 1 and
    // only t1 and p1 are checked.
    EXPECT_EQ(INT_SegmentSphere(&inside, &to, &o, 1, &t1, &t2, &p1, &p2), 1);
    EXPECT_FLOAT_EQ(t1, 0.5f);
    ExpectNear(p1, {1, 0, 0});

    const V s0{0, 0, 0}, s1{1, 0, 0}, q0{0, 1, 1}, q1{1, 1, 1}, r0{2, -1, 0}, r1{2, 1, 0};
    // Parallel segments have no unique closest pair, so they need their own case; the offset (0,
    // 1, 1) gives sqrt(2).
    EXPECT_NEAR(INT_f_GetShortestDistanceBetweenSegments(&s0, &s1, &q0, &q1), std::sqrt(2.0f), 1e-5f) << "parallel";
    // The two lines meet at (2, 0, 0), but s ends at x = 1. The parameter must be clamped to the
    // segment, which leaves a distance of 1 instead of 0.
    EXPECT_NEAR(INT_f_GetShortestDistanceBetweenSegments(&s0, &s1, &r0, &r1), 1.0f, 1e-5f) << "end to edge";

    COL_tdst_OBBox_ box{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1, 1, 1};
    const V start{-3, 0.5f, 0.5f}, across{6, 0, 0}, miss{-3, 1.5f, 1.5f}, skew{-3, -3, 2.5f}, skewDir{6, 6, 0};
    EXPECT_TRUE(INT_SegmentOBBox(&start, &across, &box));
    EXPECT_FALSE(INT_SegmentOBBox(&miss, &across, &box));
    EXPECT_FALSE(INT_SegmentOBBox(&skew, &skewDir, &box));
    const V nearCorner{-3, -0.5f, 0}, diag{6, 6, 0};
    // The segment overlaps the box's range on x, y and z. Along the direction (1, -1, 0), left
    // unnormalised, the line sits at -2.5 while the box reaches only 1 + 1 = 2, so just that cross
    // axis proves the miss.
    EXPECT_FALSE(INT_SegmentOBBox(&nearCorner, &diag, &box)) << "only the cross axis separates";
}

TEST(IntContact, MovingSphereKindsNormalsAndPoints) {
    // Triangle in z = 0; a sphere over its face, beside an edge and at a vertex.
    const V a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0}, n{0, 0, 1};
    struct Case {
        const char* what;
        V centre;
        bool hit;
        uint32_t kind;
        V point;
    };
    // An edge's kind plus 1 names a vertex on it: EdgeAB + 1 is B and EdgeBC + 1 is C. In the B-C
    // row the centre (2.5, 2.5, 0.2) is 0.73 from its nearest point (2, 2, 0), within the radius
    // 1.
    const Case cases[] = {
        {"face", {1, 1, 0.5f}, true, INT_C_Contact_Face, {1, 1, 0}},
        {"edge A-B", {2, -0.5f, 0}, true, INT_C_Contact_EdgeAB, {2, 0, 0}},
        {"edge C-A", {-0.5f, 2, 0}, true, INT_C_Contact_EdgeCA, {0, 2, 0}},
        {"edge B-C", {2.5f, 2.5f, 0.2f}, true, INT_C_Contact_EdgeBC, {2, 2, 0}},
        {"vertex B", {4.5f, -0.2f, 0}, true, INT_C_Contact_EdgeAB + 1, {4, 0, 0}},
        {"vertex C, reached along B-C (the face test's edge)", {-0.2f, 4.5f, 0}, true, INT_C_Contact_EdgeBC + 1,
         {0, 4, 0}},
        {"far", {10, 10, 0}, false, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V point{};
        uint32_t kind = 0;
        EXPECT_EQ(INT_FullSphereTriangle(&k.centre, 1, &a, &b, &c, &n, &point, &kind), k.hit);
        if (!k.hit) continue;
        EXPECT_EQ(kind, k.kind);
        ExpectNear(point, k.point, 1e-4f);
    }
    // Spheres.
    const V c1{1.5f, 0, 0}, c2{0, 0, 0};
    V normal{}, point{};
    EXPECT_TRUE(INT_FullSphereSphere(&c1, 1, &c2, 1, &normal, &point));
    // The normal points from the second sphere towards the first, and the contact point is on the
    // second sphere's surface at x = 1; the first sphere's own surface reaches to 0.5.
    ExpectNear(normal, {1, 0, 0});
    ExpectNear(point, {1, 0, 0});

    // Box: swept through a face, resting on it, and a centre on its closest point.
    const V min{-1, -1, -1}, max{1, 1, 1};
    const V previous{0, 0, 5}, now{0, 0, 0.5f}, down{0, 0, -1};
    uint32_t kind = 0;
    // The centre has ended inside the box, where the closest point is the centre itself and gives
    // no direction. The normal and the point at z = 1 have to come from the path that started at z
    // = 5.
    EXPECT_TRUE(INT_FullSphereOBBox(&now, 0.5f, &min, &max, &previous, &down, &normal, &point, &kind));
    EXPECT_EQ(kind, INT_C_Contact_BoxSwept);
    ExpectNear(normal, {0, 0, 1});
    ExpectNear(point, {0, 0, 1});
    const V resting{0, 0, 1.3f}, still{0, 0, 0};
    // Previous and current centre are equal and the motion is zero, so nothing was swept. The
    // contact comes from the distance to the top face, 0.3 against a radius of 0.5.
    EXPECT_TRUE(INT_FullSphereOBBox(&resting, 0.5f, &min, &max, &resting, &still, &normal, &point, &kind));
    EXPECT_EQ(kind, INT_C_Contact_BoxResting);
    ExpectNear(normal, {0, 0, 1});
    const V onFace{0, 0, 1};
    // The offset from the closest point is zero here and cannot be normalised. Without a motion
    // there is no other source for a normal, so no contact is reported; the next call adds a
    // downward motion and gets one.
    EXPECT_FALSE(INT_FullSphereOBBox(&onFace, 0.5f, &min, &max, &onFace, &still, &normal, &point, &kind))
        << "a centre exactly on the closest point gives no contact";
    EXPECT_TRUE(INT_FullSphereOBBox(&onFace, 0.5f, &min, &max, &onFace, &down, &normal, &point, &kind))
        << "resting on the face with a motion gets the face normal";
    ExpectNear(normal, {0, 0, 1});

    // Cylinder: through its side, and beside it without crossing.
    const V cyl{0, 0, 0}, from{-5, 0, 0}, to{-0.5f, 0, 0}, right{1, 0, 0};
    // The centre goes from x = -5 to x = -0.5, inside the radius 1, so the contact is where it
    // crossed the side, at x = -1, with the normal pointing back towards the start.
    EXPECT_TRUE(INT_FullSphereCylinder(&to, 0.2f, &cyl, 1, 1, &from, &right, &normal, &point, &kind));
    EXPECT_EQ(kind, INT_C_Contact_Cylinder);
    ExpectNear(normal, {-1, 0, 0});
    ExpectNear(point, {-1, 0, 0});
    const V besideFrom{-5, 1.1f, 0}, besideTo{0, 1.1f, 0};
    // At y = 1.1 the centre's path stays outside the radius 1, but the surfaces overlap because
    // 1.1 is below 1 + 0.2. The normal then follows the previous centre, (-5, 1.1) divided by its
    // length 5.12, and not the current one, which would give (0, 1, 0).
    EXPECT_TRUE(INT_FullSphereCylinder(&besideTo, 0.2f, &cyl, 1, 1, &besideFrom, &right, &normal, &point, &kind));
    const float l = std::sqrt(25.0f + 1.21f);
    ExpectNear(normal, {-5 / l, 1.1f / l, 0});
    const V high{0, 0, 3};
    // At height 3 the sphere is clear of the top, whose reach is 1 + 0.2.
    EXPECT_FALSE(INT_FullSphereCylinder(&high, 0.2f, &cyl, 1, 1, &high, &right, &normal, &point, &kind));
    // A moving cylinder: the frame moves with it.
    const V move{1, 0, 0}, cylNow{0, 0, 0}, sphereNow{-1.5f, 0, 0}, sphereBefore{-1.5f, 0, 0};
    EXPECT_TRUE(INT_FullSphereCylinderDynamic(nullptr, &sphereBefore, 0.2f, &sphereNow, nullptr, &cylNow, 1, 1, &move,
                                              &normal, &point, &kind))
        << "the cylinder moved into the still sphere";
}

// ---- the triangle-box overlap against a separating-axis oracle ----------

struct D3 {
    double x, y, z;
};
D3 Sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The largest gap over the 13 candidate axes, each normalised: positive
// means separated by that much, negative means overlapping.
double SeparatingGap(const D3 tri[3], const D3& centre, const D3& half) {
    // Moving the triangle to the box's centre makes the box's projection symmetric, from -r to r.
    const D3 v[3] = {Sub(tri[0], centre), Sub(tri[1], centre), Sub(tri[2], centre)};
    const D3 e[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
    const D3 box[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double gap = -1e30;
    auto test = [&](const D3& axis) {
        const double length = std::sqrt(Dot(axis, axis));
        // Parallel edges give a cross product of zero, which separates nothing and would make the
        // division below produce a NaN.
        if (length < 1e-12) return;
        double lo = 1e30, hi = -1e30;
        for (const D3& p : v) {
            lo = std::min(lo, Dot(p, axis));
            hi = std::max(hi, Dot(p, axis));
        }
        const double r = half.x * std::fabs(axis.x) + half.y * std::fabs(axis.y) + half.z * std::fabs(axis.z);
        // Example on x with half.x = 1: a triangle spanning 1.5 to 2 gives lo - r = 0.5, a gap of
        // 0.5. The maximum is kept because one separating axis is enough, and the division by
        // length puts axes of different lengths on one scale.
        gap = std::max(gap, std::max(lo - r, -r - hi) / length);
    };
    for (const D3& a : box) test(a);
    test(Cross(e[0], e[1]));
    for (const D3& a : box) {
        for (const D3& ed : e) test(Cross(a, ed));
    }
    return gap;
}

TEST(OK3TriangleTouchBox, AgreesWithASeparatingAxisOracle) {
    // The fixed seed repeats the same draws, so a failing case number can be run again. The
    // standard does not fix the distributions' algorithm, so the number holds for one standard
    // library only.
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> position(-3.0f, 3.0f), extent(0.1f, 2.5f), spread(0.05f, 3.0f);
    int compared = 0, touching = 0;
    for (int i = 0; i < 40000; ++i) {
        const V half{extent(rng), extent(rng), extent(rng)};
        // The box is centred on the origin, which is why the oracle gets a zero centre.
        const V min{-half.x, -half.y, -half.z}, max{half.x, half.y, half.z};
        // Triangles of every size around the box: small ones near it, large
        // ones crossing it.
        const float s = spread(rng);
        const V centre{position(rng), position(rng), position(rng)};
        V p[3];
        for (V& q : p) {
            std::uniform_real_distribution<float> off(-s, s);
            q = {centre.x + off(rng), centre.y + off(rng), centre.z + off(rng)};
        }
        const D3 tri[3] = {{p[0].x, p[0].y, p[0].z}, {p[1].x, p[1].y, p[1].z}, {p[2].x, p[2].y, p[2].z}};
        const double gap = SeparatingGap(tri, {0, 0, 0}, {half.x, half.y, half.z});
        if (std::fabs(gap) < 1e-3) continue;  // grazing: float rounding decides
        ++compared;
        const bool expected = gap < 0;
        touching += expected;
        ASSERT_EQ(COL_OK3_TriangleTouchBox(&p[0], &p[1], &p[2], &min, &max), expected)
            << "case " << i << " gap " << gap << " box " << half.x << "," << half.y << "," << half.z;
    }
    // Skipped grazing cases are not counted, so this guards against the margin swallowing the
    // test.
    EXPECT_GT(compared, 30000);
    // A function that gave one constant answer would otherwise agree with a lopsided draw. With
    // 35,000 cases compared, between 7,000 and 28,000 must touch.
    EXPECT_GT(touching, compared / 5) << "the draw exercises both answers";
    EXPECT_LT(touching, compared * 4 / 5);
}

}  // namespace
