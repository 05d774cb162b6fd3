// The primitive intersection tests: points, rays, segments, spheres, boxes,
// cylinders, cones, planes and triangles against each other, with the
// engine's tolerances. Stateless and allocation-free; any thread. Outputs a
// failing test does not reach are left unchanged; outputs documented as
// optional may be null. The world and the render model, which lie below
// this library, reach the tests they use through their service tables,
// filled by COL_InitModule.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct INT_tdst_Sphere_ {
    MATH_tdst_Vector_ st_Center;
    float f_Radius;
};

// Axis-aligned box.
struct INT_tdst_Box_ {
    MATH_tdst_Vector_ st_Min;
    MATH_tdst_Vector_ st_Max;
};

// Oriented box: centre, three unit axes, half extents along them.
struct COL_tdst_OBBox_ {
    MATH_tdst_Vector_ st_Center;
    MATH_tdst_Vector_ st_U, st_V, st_W;
    float f_ExtentU, f_ExtentV, f_ExtentW;
};

// Bounded plane patch origin + a.U + b.V, 0 <= a < 1, 0 <= b < 1.
struct COL_tdst_Plane_ {
    MATH_tdst_Vector_ st_Origin;
    MATH_tdst_Vector_ st_Normal;
    MATH_tdst_Vector_ st_U;
    MATH_tdst_Vector_ st_V;
};

// Contact kinds written by the moving-sphere tests.
constexpr uint32_t INT_C_Contact_Face = 1;
constexpr uint32_t INT_C_Contact_EdgeAB = 2;  // + 1: an end vertex of the edge
constexpr uint32_t INT_C_Contact_EdgeBC = 8;
constexpr uint32_t INT_C_Contact_EdgeCA = 4;
constexpr uint32_t INT_C_Contact_BoxSwept = 0x210;
constexpr uint32_t INT_C_Contact_BoxResting = 0x220;
constexpr uint32_t INT_C_Contact_Cylinder = 0x420;

inline float fMax(float a, float b) { return a >= b ? a : b; }
inline float fMin(float a, float b) { return a <= b ? a : b; }
inline float fMax3(float a, float b, float c) { return fMax(a, fMax(b, c)); }

using INT_V = MATH_tdst_Vector_;

// ---- point tests ----------------------------------------------------------
bool INT_PointSphere(const INT_V* centre, float radius, const INT_V* point);
bool INT_LocalPointAABBox(const INT_V* min, const INT_V* max, const INT_V* point);
// The point transformed by the matrix (point transform) lies in the box.
bool INT_PointAABBox(const INT_V* min, const INT_V* max, const INT_V* point, const MATH_tdst_Matrix_* matrix);
// The point brought into the matrix's local space lies in the box.
bool INT_GlobalPointAABBox(const INT_V* min, const INT_V* max, const MATH_tdst_Matrix_* matrix, const INT_V* point);
// Decided in the plane of the normal's dominant component; the failing edge
// (0 A-B, 1 B-C, 2 C-A) goes to edge when given.
bool INT_PointInTriangle(const INT_V* p, const INT_V* a, const INT_V* b, const INT_V* c, const INT_V* normal,
                         uint8_t* edge);

// ---- overlap tests --------------------------------------------------------
bool INT_SphereSphere(const INT_V* c1, float r1, const INT_V* c2, float r2);
bool INT_SphereBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max);
// The box-shaped test: the largest per-axis excess is at most the radius.
bool INT_SphereAABBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max);
// The centre is already in the box's frame; the closest point is written.
bool INT_SphereOBBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max, INT_V* closest);
bool INT_SphereTriangle(const INT_V* centre, float radius, const INT_V* a, const INT_V* b, const INT_V* c);
bool INT_SphereCone(const INT_V* centre, float radius, const INT_V* apex, const INT_V* axis, float unused,
                    float halfAngle);
bool INT_CylinderCylinder(const INT_V* c1, float r1, float h1, const INT_V* c2, float r2, float h2);
bool INT_CylinderSphere(const INT_V* centre, float radius, float halfHeight, const INT_V* sphereCentre,
                        float sphereRadius);
bool INT_CylinderAABBox(const INT_V* centre, float radius, float halfHeight, const INT_V* min, const INT_V* max);
// The segment runs from start to start + direction.
bool INT_SegmentOBBox(const INT_V* start, const INT_V* direction, const COL_tdst_OBBox_* box);

// ---- ray tests (unit direction) -------------------------------------------
bool INT_RaySphere(const INT_V* origin, const INT_V* direction, const INT_tdst_Sphere_* sphere);
// An origin inside gives distance -1 and true, the point unwritten.
bool INT_FullRaySphere(const INT_V* origin, const INT_V* direction, const INT_tdst_Sphere_* sphere, INT_V* point,
                       float maxLength, float* distance);
// 0 on a miss, else the hit face's axis + 1 (an origin inside: 1, distance -1).
int INT_FullRayAABBox(const INT_V* origin, const INT_V* direction, const INT_tdst_Box_* box, INT_V* point,
                      float maxLength, float* distance);
// Both faces; a non-zero line flag tests a line and writes no distance.
bool INT_FullRayTriangle(const INT_V* origin, const INT_V* direction, const INT_V* a, const INT_V* b, const INT_V* c,
                         float* distance, INT_V* point, int lineFlag);
bool INT_b_FullRayCylinderCenter(const INT_V* origin, const INT_V* direction, const INT_V* centre, const INT_V* axis,
                                 float radius, float halfHeight, float maxLength, float* distance, INT_V* point,
                                 float* axial);
bool INT_b_FullRayCylinderBase(const INT_V* origin, const INT_V* direction, const INT_V* base, const INT_V* axis,
                               float radius, float height, float maxLength, float* distance, INT_V* point,
                               float* axial);

// ---- segment tests --------------------------------------------------------
// Ends excluded.
bool INT_FullSegmentTriangle(const INT_V* p0, const INT_V* p1, const INT_V* a, const INT_V* b, const INT_V* c,
                             const INT_V* normal, INT_V* point, uint8_t* edge);
// 0 no contact, 1 the nearest point of a segment starting outside, 2 the
// start inside, 3 the end beyond reach.
int INT_FullSegmentSphere(const INT_V* p0, const INT_V* p1, const INT_V* centre, float radius, INT_V* out);
// The number of crossings (0 to 2), with their parameters and points.
int INT_SegmentSphere(const INT_V* a, const INT_V* b, const INT_V* centre, float radius, float* t1, float* t2,
                      INT_V* point1, INT_V* point2);
bool INT_SegmentPlane(const INT_V* start, const INT_V* direction, const COL_tdst_Plane_* plane, INT_V* point);
bool INT_SegmentInfinitePlane(const INT_V* start, const INT_V* direction, const INT_V* planePoint,
                              const INT_V* planeNormal, INT_V* point);
float INT_f_GetShortestDistanceBetweenSegments(const INT_V* p0, const INT_V* p1, const INT_V* q0, const INT_V* q1);

// ---- contact tests of a moving sphere -------------------------------------
bool INT_FullSphereSphere(const INT_V* c1, float r1, const INT_V* c2, float r2, INT_V* normal, INT_V* point);
bool INT_FullSphereTriangle(const INT_V* centre, float radius, const INT_V* a, const INT_V* b, const INT_V* c,
                            const INT_V* normal, INT_V* point, uint32_t* kind);
bool INT_DynamicHit(const INT_V* centre, float radius, const INT_V* unused1, const INT_V* unused2,
                    const INT_V* direction, const INT_V* a, const INT_V* b, const INT_V* c, const INT_V* normal,
                    INT_V* point, uint32_t* unused3);
bool INT_FullSphereOBBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max, const INT_V* previous,
                         const INT_V* direction, INT_V* normal, INT_V* point, uint32_t* kind);
bool INT_FullSphereCylinder(const INT_V* centre, float radius, const INT_V* cylinder, float cylinderRadius,
                            float halfHeight, const INT_V* previous, const INT_V* direction, INT_V* normal,
                            INT_V* point, uint32_t* kind);
bool INT_FullSphereCylinderDynamic(const INT_V* unused1, const INT_V* b, float radius, const INT_V* c,
                                   const INT_V* unused2, const INT_V* e, float cylinderRadius, float halfHeight,
                                   const INT_V* f, INT_V* normal, INT_V* point, uint32_t* kind);
