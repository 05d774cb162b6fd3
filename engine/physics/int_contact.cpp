// Contact tests of a moving sphere against spheres, triangles, boxes and
// cylinders (col_int.h): each writes a contact normal, point and kind for
// the collision pass. Stateless; any thread.
#include <cmath>

#include "engine/physics/col_int.h"
#include "engine/physics/col_vec.h"

using namespace colv;

// Finds how a sphere touches an obstacle and derives the contact from the way it was found. The
// box and cylinder tests first sweep the sphere's centre as a ray from its previous position, and
// only when that misses do they test the sphere where it ended. The triangle test tries the face,
// then the edges, starting with the one the face test failed on. The dynamic cylinder test changes
// to relative motion and reuses the plain one. Outputs count only after a true answer, since some
// are written before the last check.
bool INT_FullSphereSphere(const INT_V* c1, float r1, const INT_V* c2, float r2, INT_V* normal, INT_V* point) {
    if (!INT_SphereSphere(c1, r1, c2, r2)) return false;
    // The normal points from the second sphere to the first. With c2 at the origin, r2 = 2 and c1
    // at (3, 0, 0), it is (1, 0, 0) and the point is (2, 0, 0).
    V n = Normalised(Sub(*c1, *c2));
    // Concentric spheres push along up rather than along nothing.
    if (IsZero(n)) n = {0.0f, 0.0f, 1.0f};
    *normal = n;
    *point = Add(*c2, Scale(n, r2));
    return true;
}

bool INT_FullSphereTriangle(const INT_V* centre, float radius, const INT_V* a, const INT_V* b, const INT_V* c,
                            const INT_V* normal, INT_V* point, uint32_t* kind) {
    // The segment reaches one radius to either side of the centre along the unit normal, so it
    // crosses the plane when the centre is nearer than the radius. With radius 2 and height 1 it
    // runs from 3 to -1 and crosses at t = 0.75.
    const V p0 = Add(*centre, Scale(*normal, radius));
    const V p1 = Sub(*centre, Scale(*normal, radius));
    // Stays 0 when the plane is not crossed, because only the point-in-triangle step writes it;
    // the edges are then tried from AB.
    uint8_t edge = 0;
    V hit;
    if (INT_FullSegmentTriangle(&p0, &p1, a, b, c, normal, &hit, &edge)) {
        *point = hit;
        *kind = INT_C_Contact_Face;
        return true;
    }
    struct Edge {
        const INT_V* from;
        const INT_V* to;
        uint32_t kind;
    };
    const Edge ab{a, b, INT_C_Contact_EdgeAB}, bc{b, c, INT_C_Contact_EdgeBC}, ca{c, a, INT_C_Contact_EdgeCA};
    // The edge whose side test failed comes first, as the plane hit lies beyond it. The first edge
    // to touch decides the contact.
    const Edge orders[3][3] = {{ab, bc, ca}, {bc, ab, ca}, {ca, ab, bc}};
    for (const Edge& e : orders[edge < 3 ? edge : 0]) {
        // Answer 1 is a point along the edge; 2 and 3 are its start and end, and both are reported
        // as the edge's kind plus one.
        const int answer = INT_FullSegmentSphere(e.from, e.to, centre, radius, &hit);
        if (answer == 0) continue;
        *point = hit;
        *kind = answer == 1 ? e.kind : e.kind + 1;
        return true;
    }
    return false;
}

// Tests the face only, along the motion instead of the normal, with no fallback to the edges. A
// direction lying in the plane gives false, and the kind is left unwritten.
bool INT_DynamicHit(const INT_V* centre, float radius, const INT_V*, const INT_V*, const INT_V* direction,
                    const INT_V* a, const INT_V* b, const INT_V* c, const INT_V* normal, INT_V* point, uint32_t*) {
    const V p0 = Sub(*centre, Scale(*direction, radius));
    const V p1 = Add(*centre, Scale(*direction, radius));
    uint8_t edge = 0;
    return INT_FullSegmentTriangle(&p0, &p1, a, b, c, normal, point, &edge);
}

bool INT_FullSphereOBBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max, const INT_V* previous,
                         const INT_V* direction, INT_V* normal, INT_V* point, uint32_t* kind) {
    // The distance moved limits the ray, so direction must have unit length for the two to
    // compare.
    const float length = std::sqrt(Len2(Sub(*centre, *previous)));
    const INT_tdst_Box_ box{*min, *max};
    V hit;
    if (!IsZero(*direction) && INT_FullRayAABBox(previous, direction, &box, &hit, length, nullptr) != 0) {
        *point = hit;
        if (kind != nullptr) *kind = INT_C_Contact_BoxSwept;
        constexpr float kOnFace = 1e-5f;
        V n{0.0f, 0.0f, 0.0f};
        // The first face within tolerance wins, max before min and x before y before z, so a hit
        // on the max corner gets the +x normal.
        if (std::fabs(hit.x - max->x) <= kOnFace) {
            n = {1.0f, 0.0f, 0.0f};
        } else if (std::fabs(hit.y - max->y) <= kOnFace) {
            n = {0.0f, 1.0f, 0.0f};
        } else if (std::fabs(hit.z - max->z) <= kOnFace) {
            n = {0.0f, 0.0f, 1.0f};
        } else if (std::fabs(hit.x - min->x) <= kOnFace) {
            n = {-1.0f, 0.0f, 0.0f};
        } else if (std::fabs(hit.y - min->y) <= kOnFace) {
            n = {0.0f, -1.0f, 0.0f};
        } else if (std::fabs(hit.z - min->z) <= kOnFace) {
            n = {0.0f, 0.0f, -1.0f};
        }
        *normal = n;
        return true;
    }
    if (!INT_SphereOBBox(centre, radius, min, max, &hit)) return false;
    const V away = Sub(*centre, hit);
    // A centre inside the box is its own closest point and gives no direction to push in.
    if (IsZero(away)) return false;
    *point = hit;
    if (kind != nullptr) *kind = INT_C_Contact_BoxResting;
    *normal = Normalised(away);
    return true;
}

bool INT_FullSphereCylinder(const INT_V* centre, float radius, const INT_V* cylinder, float cylinderRadius,
                            float halfHeight, const INT_V* previous, const INT_V* direction, INT_V* normal,
                            INT_V* point, uint32_t* kind) {
    const float length = std::sqrt(Len2(Sub(*centre, *previous)));
    const V up{0.0f, 0.0f, 1.0f};
    V hit;
    if (INT_b_FullRayCylinderCenter(previous, direction, cylinder, &up, cylinderRadius, halfHeight, length, nullptr,
                                    &hit, nullptr)) {
        // Side contacts push horizontally, so the height is dropped before normalising.
        const V n = Normalised({hit.x - cylinder->x, hit.y - cylinder->y, 0.0f});
        *normal = IsZero(n) ? up : n;
        *point = hit;
        if (kind != nullptr) *kind = INT_C_Contact_Cylinder;
        return true;
    }
    // A cheap height check before the segment distance: radius 0.5 and half height 1 reject
    // centres more than 1.5 apart.
    if (std::fabs(centre->z - cylinder->z) > radius + halfHeight) return false;
    const V bottom{cylinder->x, cylinder->y, cylinder->z - halfHeight};
    const V top{cylinder->x, cylinder->y, cylinder->z + halfHeight};
    // Compares the sphere's whole path with the cylinder's axis, so a pass between the two
    // positions is caught too.
    if (INT_f_GetShortestDistanceBetweenSegments(previous, centre, &bottom, &top) > radius + cylinderRadius)
        return false;
    // Taken from the previous position, so a sphere that has crossed the axis is pushed back to
    // the side it came from.
    V n = Normalised({previous->x - cylinder->x, previous->y - cylinder->y, 0.0f});
    // A motion that starts on the axis has no horizontal side; push up.
    if (IsZero(n)) n = up;
    V p;
    // Beyond an end the contact sits at that end's height, otherwise at the cylinder's middle
    // height.
    if (centre->x == cylinder->x && centre->y == cylinder->y && centre->z == cylinder->z) {
        p = Add(*cylinder, Scale(n, cylinderRadius));
    } else if (centre->z < cylinder->z - halfHeight) {
        p = Add(bottom, Scale(n, cylinderRadius));
    } else if (centre->z > cylinder->z + halfHeight) {
        p = Add(top, Scale(n, cylinderRadius));
    } else {
        p = Add(*cylinder, Scale(n, cylinderRadius));
    }
    *normal = n;
    *point = p;
    if (kind != nullptr) *kind = INT_C_Contact_Cylinder;
    return true;
}

bool INT_FullSphereCylinderDynamic(const INT_V*, const INT_V* b, float radius, const INT_V* c, const INT_V*,
                                   const INT_V* e, float cylinderRadius, float halfHeight, const INT_V* f,
                                   INT_V* normal, INT_V* point, uint32_t* kind) {
    // Taking f off the motion c leaves the cylinder at rest: with c = (3, 0, 0) and f = (1, 0, 0)
    // the sphere travels (2, 0, 0) from b. The cylinder is shifted by -f to match, and f is added
    // back to the contact point at the end.
    const V moved = Add(*b, Sub(*c, *f));
    const V cylinder = Sub(*e, *f);
    const V direction = Normalised(Sub(*c, *f));
    if (!INT_FullSphereCylinder(&moved, radius, &cylinder, cylinderRadius, halfHeight, b, &direction, normal, point,
                                kind)) {
        return false;
    }
    *point = Add(*point, *f);
    return true;
}
