// Point, overlap, ray and segment tests (col_int.h). Stateless; any thread.
#include <cmath>

#include "engine/physics/col_int.h"
#include "engine/physics/col_vec.h"

using namespace colv;

namespace {

// Geometric tests from a point in a box up to the distance between two segments. Larger tests are
// built on smaller ones: the segment-triangle test finds the plane hit and passes it to the
// point-in-triangle test, and the two cylinder ray tests share one solver for the side. Ray tests
// need a unit direction for their distances and limits to be lengths, while segment tests work in
// fractions from 0 to 1 of the whole segment or measure its length themselves. Whether touching
// counts differs from test to test, and several write outputs before the final answer is known.
bool Inside(const V& p, const V& min, const V& max) {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

// The squared distance from p to the triangle by the seven regions of the
// (s, t) plane of A + s(B - A) + t(C - A).
float SqrDistancePointTriangle(const V& p, const V& a, const V& b, const V& c) {
    const V e0 = Sub(b, a), e1 = Sub(c, a), diff = Sub(a, p);
    // Coefficients of the squared distance as a quadratic in s and t. For a triangle (0,0,0),
    // (4,0,0), (0,4,0) and p = (1,1,2): A = C = 16, B = 0, D = E = -4.
    const float A = Dot(e0, e0), B = Dot(e0, e1), C = Dot(e1, e1), D = Dot(e0, diff), E = Dot(e1, diff);
    const float det = std::fabs(A * C - B * B);
    // Both are still multiplied by det, so the region can be chosen without dividing. In the
    // example they are 64 of 256, giving s = t = 0.25, the point (1,1,0) and a squared distance of
    // 4.
    float s = B * E - C * D, t = B * D - A * E;
    // The minimum along edge AC, where s is 0, held between the corners; clampS does the same
    // along AB.
    auto clampT = [&] { return E >= 0.0f ? 0.0f : (-E >= C ? 1.0f : -E / C); };
    auto clampS = [&] { return D >= 0.0f ? 0.0f : (-D >= A ? 1.0f : -D / A); };
    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {  // region 4
                // Beyond corner A either edge may be nearest. A negative D means the distance
                // falls when moving along AB, so that edge is taken; otherwise AC is.
                if (D < 0.0f) {
                    t = 0.0f;
                    s = -D >= A ? 1.0f : -D / A;
                } else {
                    s = 0.0f;
                    t = clampT();
                }
            } else {  // region 3
                s = 0.0f;
                t = clampT();
            }
        } else if (t < 0.0f) {  // region 5
            t = 0.0f;
            s = clampS();
        } else {  // region 0
            // The only region that divides by det, which must not be 0; the caller turns flat
            // triangles away first.
            s /= det;
            t /= det;
        }
    } else if (s < 0.0f) {  // region 2
        const float tmp0 = B + D, tmp1 = C + E;
        // Past corner C the nearest point is on BC or on AC. The slopes at C decide, and on BC s +
        // t stays 1.
        if (tmp1 > tmp0) {
            // denom is the squared length of BC, so numer / denom is the fraction of the way from
            // C to B.
            const float numer = tmp1 - tmp0, denom = A - 2.0f * B + C;
            s = numer >= denom ? 1.0f : numer / denom;
            t = 1.0f - s;
        } else {
            s = 0.0f;
            t = tmp1 <= 0.0f ? 1.0f : (E >= 0.0f ? 0.0f : -E / C);
        }
    } else if (t < 0.0f) {  // region 6
        // The mirror of region 2 around corner B, with the roles of s and t exchanged.
        const float tmp0 = B + E, tmp1 = A + D;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = A - 2.0f * B + C;
            t = numer >= denom ? 1.0f : numer / denom;
            s = 1.0f - t;
        } else {
            t = 0.0f;
            s = tmp1 <= 0.0f ? 1.0f : (D >= 0.0f ? 0.0f : -D / A);
        }
    } else {  // region 1
        // Beyond BC alone. For the same triangle and p = (4,4,0), numer is 16 and denom 32, so s =
        // t = 0.5, the point is (2,2,0) and the squared distance 8. A numer of 0 or less means
        // corner C.
        const float numer = C + E - B - D;
        if (numer <= 0.0f) {
            s = 0.0f;
        } else {
            const float denom = A - 2.0f * B + C;
            s = numer >= denom ? 1.0f : numer / denom;
        }
        t = 1.0f - s;
    }
    const V closest = Add(a, Add(Scale(e0, s), Scale(e1, t)));
    return Len2(Sub(closest, p));
}

}  // namespace

// ---- point tests ----------------------------------------------------------

bool INT_PointSphere(const INT_V* centre, float radius, const INT_V* point) {
    // Strict, so a point on the surface is outside. Comparing the root, not the squares, also
    // makes a negative radius hold nothing.
    return std::sqrt(Len2(Sub(*point, *centre))) < radius;
}

bool INT_LocalPointAABBox(const INT_V* min, const INT_V* max, const INT_V* point) { return Inside(*point, *min, *max); }

// The matrix is applied as given, so it must already lead into the box's axes.
bool INT_PointAABBox(const INT_V* min, const INT_V* max, const INT_V* point, const MATH_tdst_Matrix_* matrix) {
    V p;
    MATH_TransformVertex(&p, matrix, point);
    return Inside(p, *min, *max);
}

// Takes the matrix that places the box, and brings the point back into the box's axes through it.
bool INT_GlobalPointAABBox(const INT_V* min, const INT_V* max, const MATH_tdst_Matrix_* matrix, const INT_V* point) {
    V p;
    MATH_VertexGlobalToLocal(&p, matrix, point);
    return Inside(p, *min, *max);
}

bool INT_PointInTriangle(const INT_V* p, const INT_V* a, const INT_V* b, const INT_V* c, const INT_V* normal,
                         uint8_t* edge) {
    constexpr float kDominant = 0.57735026f;
    // Projects along an axis where the normal is large, so the areas do not collapse. The limit is
    // 1/sqrt(3): a unit normal with x and y no larger has z at least that large. A normal of (0.6,
    // 0, 0.8) picks x.
    const int k = std::fabs(normal->x) > kDominant ? 0 : (std::fabs(normal->y) > kDominant ? 1 : 2);
    const V pa = Sub(*a, *p), pb = Sub(*b, *p), pc = Sub(*c, *p);
    // A zero product counts as positive.
    const bool normalNegative = Axis(*normal, k) < 0.0f;
    const V products[3] = {Cross(pa, pb), Cross(pb, pc), Cross(pc, pa)};
    // Inside, the three products have the normal's sign, so the corners must wind the way the
    // normal says. Edge 0 is AB, 1 BC and 2 CA; the first that fails is reported, and edge is left
    // alone on success.
    for (uint8_t e = 0; e < 3; ++e) {
        if ((Axis(products[e], k) < 0.0f) != normalNegative) {
            if (edge != nullptr) *edge = e;
            return false;
        }
    }
    return true;
}

// ---- overlap tests --------------------------------------------------------

bool INT_SphereSphere(const INT_V* c1, float r1, const INT_V* c2, float r2) {
    const float r = r1 + r2;
    // Squares avoid the root. Touching is not overlap: radii 1 and 2 at distance 3 give 9 > 9,
    // false.
    return r * r > Len2(Sub(*c1, *c2));
}

bool INT_SphereBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max) {
    // Sums the squared gap over the axes where the centre is outside the box; a centre within the
    // box adds nothing.
    float d = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float v = Axis(*centre, k);
        if (v < Axis(*min, k)) d += (Axis(*min, k) - v) * (Axis(*min, k) - v);
        if (v > Axis(*max, k)) d += (v - Axis(*max, k)) * (v - Axis(*max, k));
    }
    return d < radius * radius;
}

bool INT_SphereAABBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max) {
    // Starts at the lowest float so the first axis replaces it. Using only the largest gap grows
    // the box by radius with square corners: gaps of 0.9 on all axes pass for radius 1, where
    // INT_SphereBox sums 2.43 and refuses.
    float largest = -3.402823e38f;
    for (int k = 0; k < 3; ++k) {
        largest = fMax(largest, fMax(Axis(*centre, k) - Axis(*max, k), Axis(*min, k) - Axis(*centre, k)));
    }
    return largest <= radius;
}

bool INT_SphereOBBox(const INT_V* centre, float radius, const INT_V* min, const INT_V* max, INT_V* closest) {
    V q = *centre;
    // Clamping gives the box's nearest point, or the centre itself when it is inside. The centre
    // must already be in the box's axes.
    for (int k = 0; k < 3; ++k) AxisRef(q, k) = fMin(fMax(Axis(q, k), Axis(*min, k)), Axis(*max, k));
    if (closest != nullptr) *closest = q;
    return Len2(Sub(*centre, q)) < radius * radius;
}

bool INT_SphereTriangle(const INT_V* centre, float radius, const INT_V* a, const INT_V* b, const INT_V* c) {
    const float r2 = radius * radius;
    // A corner within reach settles it at once, touching included, and is also the only way a
    // triangle without area can be hit.
    if (Len2(Sub(*a, *centre)) <= r2 || Len2(Sub(*b, *centre)) <= r2 || Len2(Sub(*c, *centre)) <= r2) return true;
    const V ab = Sub(*b, *a), ac = Sub(*c, *a);
    const float dot = Dot(ab, ac);
    // This is the squared length of the cross product, zero for a flat triangle, on which the
    // distance function would divide by zero.
    if (Len2(ab) * Len2(ac) - dot * dot == 0.0f) return false;
    return SqrDistancePointTriangle(*centre, *a, *b, *c) < r2;
}

bool INT_SphereCone(const INT_V* centre, float radius, const INT_V* apex, const INT_V* axis, float, float halfAngle) {
    const float sine = std::sin(halfAngle), cosine = std::cos(halfAngle);
    // Moves the apex back along the axis until the widened cone holds each centre whose sphere
    // reaches the real one. With radius 1 and a half angle of 30 degrees that is 1 / 0.5 = 2
    // units. A half angle of 0 would divide by zero.
    const V v = Add(Sub(*centre, *apex), Scale(*axis, radius / sine));
    const float av = Dot(*axis, v);
    if (!(av > 0.0f && av * av >= Len2(v) * cosine * cosine)) return false;
    const V d = Sub(*centre, *apex);
    const float ad = Dot(*axis, d);
    // Behind the apex the nearest part of the cone is the apex itself, so a plain distance test
    // replaces the widened cone, which reaches too far there.
    if (-ad > 0.0f && ad * ad >= Len2(d) * sine * sine) return Len2(d) <= radius * radius;
    return true;
}

bool INT_CylinderCylinder(const INT_V* c1, float r1, float h1, const INT_V* c2, float r2, float h2) {
    const float dx = c1->x - c2->x, dy = c1->y - c2->y;
    // Both cylinders stand along z, and h1 and h2 are half heights measured from their centres.
    // Touching counts on the side and at the ends.
    return dx * dx + dy * dy <= (r1 + r2) * (r1 + r2) && std::fabs(c1->z - c2->z) <= h1 + h2;
}

bool INT_CylinderSphere(const INT_V* centre, float radius, float halfHeight, const INT_V* sphereCentre,
                        float sphereRadius) {
    const float dx = centre->x - sphereCentre->x, dy = centre->y - sphereCentre->y;
    if (dx * dx + dy * dy > (radius + sphereRadius) * (radius + sphereRadius)) return false;
    // The height gap is tested apart from the horizontal one, so near a rim the sphere counts as a
    // cylinder of its own radius and half height.
    return sphereCentre->z - (centre->z + halfHeight) <= sphereRadius &&
           (centre->z - halfHeight) - sphereCentre->z <= sphereRadius;
}

bool INT_CylinderAABBox(const INT_V* centre, float radius, float halfHeight, const INT_V* min, const INT_V* max) {
    for (int k = 0; k < 2; ++k) {
        if (Axis(*centre, k) < Axis(*min, k) - radius || Axis(*centre, k) > Axis(*max, k) + radius) return false;
    }
    if (std::fabs((min->z + max->z) * 0.5f - centre->z) > halfHeight) return false;
    // The box's nearest point in the horizontal plane (a centre standing
    // over the box is its own nearest point).
    const V p{fMin(fMax(centre->x, min->x), max->x), fMin(fMax(centre->y, min->y), max->y), centre->z};
    // Rounds the corners that the first loop leaves square: offsets of 0.8 and 0.8 from a corner
    // pass there with radius 1, but 1.28 > 1 is refused here.
    return Len2(Sub(p, *centre)) <= radius * radius;
}

bool INT_SegmentOBBox(const INT_V* start, const INT_V* direction, const COL_tdst_OBBox_* box) {
    // Works from the segment's middle and half its vector, so direction is the whole segment and
    // not a unit vector.
    const V h = Scale(*direction, 0.5f);
    const V m = Add(*start, h);
    const V d = Sub(m, box->st_Center);
    const V* axes[3] = {&box->st_U, &box->st_V, &box->st_W};
    const float extents[3] = {box->f_ExtentU, box->f_ExtentV, box->f_ExtentW};
    float hAbs[3];
    for (int i = 0; i < 3; ++i) {
        hAbs[i] = std::fabs(Dot(h, *axes[i]));
        // Each box axis separates the two when the centres lie further apart along it than both
        // half lengths together.
        if (std::fabs(Dot(d, *axes[i])) > extents[i] + hAbs[i]) return false;
    }
    // The remaining candidates are the cross products of the segment with each box axis; finding
    // no separation there either means they meet.
    const V c = Cross(h, d);
    constexpr float kTiny = 1e-7f;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const float lhs = std::fabs(Dot(c, *axes[i]));
        const float rhs = extents[j] * hAbs[k] + extents[k] * hAbs[j];
        // A segment parallel to this axis makes both sides almost zero, and rounding would decide;
        // the axis can separate nothing, so it is skipped.
        if (lhs <= kTiny && rhs <= kTiny) continue;
        if (lhs > rhs) return false;
    }
    return true;
}

// ---- ray tests --------------------------------------------------------------

bool INT_RaySphere(const INT_V* origin, const INT_V* direction, const INT_tdst_Sphere_* sphere) {
    const V l = Sub(sphere->st_Center, *origin);
    const float r2 = sphere->f_Radius * sphere->f_Radius, l2 = Len2(l);
    // An origin inside the sphere hits in whichever direction the ray goes.
    if (r2 > l2) return true;
    const float t = Dot(l, *direction);
    if (t < 0.0f) return false;
    // By Pythagoras l2 - t * t is the squared distance at the nearest approach, which needs a unit
    // direction.
    return r2 > l2 - t * t;
}

bool INT_FullRaySphere(const INT_V* origin, const INT_V* direction, const INT_tdst_Sphere_* sphere, INT_V* point,
                       float maxLength, float* distance) {
    const V l = Sub(sphere->st_Center, *origin);
    const float r2 = sphere->f_Radius * sphere->f_Radius, l2 = Len2(l);
    // A start inside answers true with distance -1 and leaves point unwritten, so callers must
    // check the distance before using the point.
    if (l2 < r2) {
        if (distance != nullptr) *distance = -1.0f;
        return true;
    }
    const float t = Dot(l, *direction);
    if (t < 0.0f) return false;
    const float m2 = l2 - t * t;
    if (m2 > r2) return false;
    // Steps back from the nearest approach by half the chord to the entry. A centre 10 ahead with
    // radius 3 gives 10 - 3 = 7.
    const float along = t - std::sqrt(r2 - m2);
    // Written before the length check, so a sphere beyond maxLength still reports its distance.
    if (distance != nullptr) *distance = along;
    if (along > maxLength) return false;
    if (point != nullptr) *point = Add(*origin, Scale(*direction, along));
    return true;
}

int INT_FullRayAABBox(const INT_V* origin, const INT_V* direction, const INT_tdst_Box_* box, INT_V* point,
                      float maxLength, float* distance) {
    V scratch;
    V& out = point != nullptr ? *point : scratch;
    bool middle[3];
    float candidate[3] = {0.0f, 0.0f, 0.0f};
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
        const float o = Axis(*origin, k);
        // On each axis the origin is below, above or between the two faces; only a face on the
        // origin's side can be the entry, and between them there is none.
        middle[k] = false;
        if (o < Axis(box->st_Min, k)) {
            candidate[k] = Axis(box->st_Min, k);
            inside = false;
        } else if (o > Axis(box->st_Max, k)) {
            candidate[k] = Axis(box->st_Max, k);
            inside = false;
        } else {
            middle[k] = true;
        }
    }
    // A start inside returns 1, the same value as a hit on an x face; the distance of -1 tells
    // them apart.
    if (inside) {
        out = *origin;
        if (distance != nullptr) *distance = -1.0f;
        return 1;
    }
    int plane = -1;
    float best = 0.0f;
    for (int k = 0; k < 3; ++k) {
        if (middle[k] || Axis(*direction, k) == 0.0f) continue;
        const float t = (candidate[k] - Axis(*origin, k)) / Axis(*direction, k);
        // The ray is in the box only after passing the last of its candidate planes, so the
        // largest t is the entry. For a box from 0 to 1, origin (-0.6, -0.4, 0.5) and direction
        // (0.6, 0.8, 0), x gives 1 and y 0.5; x wins and y is then 0.4, a hit.
        if (plane < 0 || t > best) {
            plane = k;
            best = t;
        }
    }
    // No plane is left when the ray does not move along the axes it is outside on, and a negative
    // best means the box lies behind.
    if (plane < 0 || best < 0.0f || best > maxLength) return 0;
    if (distance != nullptr) *distance = best;
    V hit;
    for (int k = 0; k < 3; ++k) {
        if (k == plane) {
            // The face's own value is stored, free of rounding; INT_FullSphereOBBox recognises the
            // face by it.
            AxisRef(hit, k) = candidate[k];
            continue;
        }
        AxisRef(hit, k) = Axis(*origin, k) + Axis(*direction, k) * best;
        if (Axis(hit, k) < Axis(box->st_Min, k) || Axis(hit, k) > Axis(box->st_Max, k)) return 0;
    }
    out = hit;
    return plane + 1;
}

bool INT_FullRayTriangle(const INT_V* origin, const INT_V* direction, const INT_V* a, const INT_V* b, const INT_V* c,
                         float* distance, INT_V* point, int lineFlag) {
    const V e1 = Sub(*b, *a), e2 = Sub(*c, *a);
    const V p = Cross(*direction, e2);
    const float det = Dot(e1, p);
    // A ray almost parallel to the triangle has no usable crossing. Both signs of det pass, so the
    // triangle is hit from either side.
    if (det > -1e-5f && det < 1e-5f) return false;
    const V s = Sub(*origin, *a);
    const float u = Dot(s, p) / det;
    if (!(u >= 0.0f && u <= 1.0f)) return false;
    const V q = Cross(s, e1);
    const float v = Dot(*direction, q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
    // u and v are the weights of b and c, and a gets the rest. The point is written before the
    // check for a triangle behind the origin.
    if (point != nullptr) *point = Add(Add(Scale(*a, 1.0f - u - v), Scale(*b, u)), Scale(*c, v));
    // With lineFlag set the ray counts as a line in both directions: a crossing behind the origin
    // is accepted and distance is not written.
    if (lineFlag == 0) {
        const float t = Dot(e2, q) / det;
        if (distance != nullptr) *distance = t;
        if (t < 0.0f) return false;
    }
    return true;
}

namespace {

// The general (not parallel) ray against the infinite cylinder around the
// axis through base: t of the entry, with the axial coordinate a + t.b.
bool RayCylinderSide(const V& origin, const V& direction, const V& base, const V& axis, float radius,
                     float maxLength, float* t, float* axial) {
    const V d = Sub(origin, base);
    const float a = Dot(d, axis), b = Dot(direction, axis), c = Dot(d, direction), q = Len2(d);
    // The squared sine of the angle between ray and axis. It goes to 0 as they become parallel and
    // is divided by below, so callers rule that case out first.
    const float k = 1.0f - b * b;
    const float bb = 2.0f * (c - a * b);
    const float disc = bb * bb - 4.0f * k * (q - a * a - radius * radius);
    if (disc < 0.0f) return false;
    // The smaller root is where the ray enters. An origin already inside the infinite cylinder has
    // its entry behind it and is answered with false.
    const float hit = (-bb - std::sqrt(disc)) / (2.0f * k);
    if (hit < 0.0f || hit > maxLength) return false;
    *t = hit;
    *axial = a + hit * b;
    return true;
}

// The outer absolute value accepts both senses along the axis; both vectors must have unit length.
bool Parallel(const V& direction, const V& axis) { return std::fabs(std::fabs(Dot(direction, axis)) - 1.0f) < 1e-5f; }

}  // namespace

bool INT_b_FullRayCylinderCenter(const INT_V* origin, const INT_V* direction, const INT_V* centre, const INT_V* axis,
                                 float radius, float halfHeight, float maxLength, float* distance, INT_V* point,
                                 float* axial) {
    // Cleared first, so the point holds something defined when there is no hit on the side.
    if (point != nullptr) *point = {0.0f, 0.0f, 0.0f};
    if (Parallel(*direction, *axis)) {
        if (std::sqrt(Len2(Sub(*origin, *centre))) >= radius) return false;
        const float z0 = origin->z, z1 = origin->z + direction->z * maxLength;
        auto clampZ = [&](float z) { return fMin(fMax(z, centre->z), centre->z + halfHeight); };
        const float lo = clampZ(fMin(z0, z1));
        if (lo >= origin->z + halfHeight) return false;
        const float hi = clampZ(fMax(z0, z1));
        if (hi <= origin->z) return false;
        if (point != nullptr) *point = {centre->x + radius, centre->y, (lo + hi) * 0.5f};
        return true;
    }
    float t = 0.0f, z = 0.0f;
    if (!RayCylinderSide(*origin, *direction, *centre, *axis, radius, maxLength, &t, &z)) return false;
    if (point != nullptr) *point = Add(*origin, Scale(*direction, t));
    if (distance != nullptr) *distance = t;
    // z counts from the centre, hence the limit both ways. Point and distance are already written
    // at this stage, axial only on success.
    if (std::fabs(z) > halfHeight) return false;
    if (axial != nullptr) *axial = z;
    return true;
}

bool INT_b_FullRayCylinderBase(const INT_V* origin, const INT_V* direction, const INT_V* base, const INT_V* axis,
                               float radius, float height, float maxLength, float* distance, INT_V* point,
                               float* axial) {
    if (point != nullptr) *point = {0.0f, 0.0f, 0.0f};
    // A ray along the axis never crosses the side, and this version does not test the ends.
    if (Parallel(*direction, *axis)) return false;
    float t = 0.0f, z = 0.0f;
    if (!RayCylinderSide(*origin, *direction, *base, *axis, radius, maxLength, &t, &z)) return false;
    if (point != nullptr) *point = Add(*origin, Scale(*direction, t));
    if (distance != nullptr) *distance = t;
    // Here z counts from the base, so the range is 0 to height and not half a height either way.
    if (z < 0.0f || z > height) return false;
    if (axial != nullptr) *axial = z;
    return true;
}

// ---- segment tests --------------------------------------------------------

bool INT_FullSegmentTriangle(const INT_V* p0, const INT_V* p1, const INT_V* a, const INT_V* b, const INT_V* c,
                             const INT_V* normal, INT_V* point, uint8_t* edge) {
    const V d = Sub(*p1, *p0);
    const float dn = Dot(d, *normal);
    // Refuses a segment in or along the plane, and one of no length. d is not normalised, so very
    // short segments fall under the limit too.
    if (std::fabs(dn) < 1e-5f) return false;
    const float t = Dot(Sub(*a, *p0), *normal) / dn;
    // The ends are excluded: a segment that only touches the plane with an end does not cross it.
    if (!(t > 0.0f && t < 1.0f)) return false;
    const V hit = Add(*p0, Scale(d, t));
    // Written before the triangle is tested, so after a false answer it may hold a plane hit
    // outside the triangle.
    if (point != nullptr) *point = hit;
    return INT_PointInTriangle(&hit, a, b, c, normal, edge);
}

// Returns 0 for a miss, 1 when the nearest approach lies within the segment and the start is
// outside the sphere, 2 with the start point and 3 with the end point. For (-3,0,0) to (3,0,0),
// centre (0,1,0) and radius 2, b is 3 and the squared miss 1, so the answer is 1 at (0,0,0).
int INT_FullSegmentSphere(const INT_V* p0, const INT_V* p1, const INT_V* centre, float radius, INT_V* out) {
    const V d = Sub(*p1, *p0);
    const float length = std::sqrt(Len2(d));
    const float r2 = radius * radius;
    const float c2 = Len2(Sub(*p0, *centre));
    // A segment of no length is its start point.
    if (!(length > 0.0f)) {
        if (c2 > r2) return 0;
        if (out != nullptr) *out = *p0;
        return 2;
    }
    const V u = Scale(d, 1.0f / length);
    const float b = Dot(u, Sub(*centre, *p0));
    // Starting outside and heading away can only increase the distance.
    if (b < 0.0f && c2 > r2) return 0;
    const float miss = c2 - b * b;
    if (miss > r2) return 0;
    // The entry lies beyond the end, so the segment stops short of the sphere.
    if (b - std::sqrt(r2 - miss) > length) return 0;
    // The segment enters but ends before its nearest approach, so its end is the deepest point
    // reached.
    if (b > length) {
        if (out != nullptr) *out = *p1;
        return 3;
    }
    if (c2 > r2) {
        if (out != nullptr) *out = Add(*p0, Scale(u, b));
        return 1;
    }
    if (out != nullptr) *out = *p0;
    return 2;
}

int INT_SegmentSphere(const INT_V* a, const INT_V* b, const INT_V* centre, float radius, float* t1, float* t2,
                      INT_V* point1, INT_V* point2) {
    const V d = Sub(*b, *a);
    const float d2 = Len2(d);
    // Segments up to 0.01 long count as none, and t1 and t2 are then left unwritten.
    if (d2 <= 1e-4f) return 0;
    const float k = 1.0f / d2;
    const V ac = Sub(*a, *centre);
    const float beta = k * Dot(d, ac);
    const float disc = beta * beta - k * (Len2(ac) - radius * radius);
    if (disc < 0.0f) return 0;
    auto at = [&](float t) { return Add(Scale(*a, 1.0f - t), Scale(*b, t)); };
    auto in01 = [](float t) { return t >= 0.0f && t <= 1.0f; };
    // A nearly tangent segment counts as touching once; t2 is not written.
    if (disc < 1e-4f) {
        const float t = -beta;
        *t1 = t;
        if (!in01(t)) return 0;
        if (point1 != nullptr) *point1 = at(t);
        return 1;
    }
    const float root = std::sqrt(disc);
    // first is where the line leaves the sphere and second where it enters. From (0,0,0) to
    // (10,0,0) with centre (5,0,0) and radius 2, beta is -0.5 and the root 0.2, giving 0.7 and
    // 0.3; point1 is then the exit.
    const float first = -beta + root, second = -beta - root;
    *t1 = first;
    *t2 = second;
    if (in01(first)) {
        if (point1 != nullptr) *point1 = at(first);
        if (!in01(second)) return 1;
        if (point2 != nullptr) *point2 = at(second);
        return 2;
    }
    // Only the entry is on the segment, so it takes the first place and t1 again belongs to
    // point1.
    if (in01(second)) {
        *t1 = second;
        if (point1 != nullptr) *point1 = at(second);
        return 1;
    }
    return 0;
}

bool INT_SegmentPlane(const INT_V* start, const INT_V* direction, const COL_tdst_Plane_* plane, INT_V* point) {
    const float dn = Dot(*direction, plane->st_Normal);
    if (dn == 0.0f) return false;
    const float t = Dot(Sub(plane->st_Origin, *start), plane->st_Normal) / dn;
    if (!(t >= 0.0f && t <= 1.0f)) return false;
    const V x = Add(*start, Scale(*direction, t));
    const V r = Sub(x, plane->st_Origin);
    const float ru = Dot(r, plane->st_U), rv = Dot(r, plane->st_V);
    // The patch starts at its origin and spans st_U and st_V, which must be perpendicular.
    // Comparing with the squared lengths tests for fractions from 0 up to but not including 1, so
    // an edge shared by neighbouring patches belongs to one of them.
    if (!(ru >= 0.0f && ru < Len2(plane->st_U)) || !(rv >= 0.0f && rv < Len2(plane->st_V))) return false;
    if (point != nullptr) *point = x;
    return true;
}

bool INT_SegmentInfinitePlane(const INT_V* start, const INT_V* direction, const INT_V* planePoint,
                              const INT_V* planeNormal, INT_V* point) {
    const float dn = Dot(*direction, *planeNormal);
    if (dn == 0.0f) return false;
    // The normal's length cancels in the ratio, so it need not be a unit vector; t is a fraction
    // of direction, which spans the whole segment.
    const float t = Dot(Sub(*planePoint, *start), *planeNormal) / dn;
    if (!(t >= 0.0f && t <= 1.0f)) return false;
    if (point != nullptr) *point = Add(*start, Scale(*direction, t));
    return true;
}

float INT_f_GetShortestDistanceBetweenSegments(const INT_V* p0, const INT_V* p1, const INT_V* q0, const INT_V* q1) {
    constexpr float kSmall = 1e-7f;
    const V u = Sub(*p1, *p0), v = Sub(*q1, *q0), w = Sub(*p0, *q0);
    const float a = Dot(u, u), b = Dot(u, v), c = Dot(v, v), d = Dot(u, w), e = Dot(v, w);
    const float det = a * c - b * b;
    // The two fractions are kept as numerator and denominator, so they can be clamped before
    // dividing.
    float sN, sD = det, tN, tD = det;
    // Parallel segments have no single nearest pair, so the start of the first is taken and
    // matched against the second.
    if (det < kSmall) {
        sN = 0.0f;
        sD = 1.0f;
        tN = e;
        tD = c;
    } else {
        sN = b * e - c * d;
        tN = a * e - b * d;
        // Once s is held at an end, the best t changes: e / c for s = 0 and (e + b) / c for s = 1.
        if (sN < 0.0f) {
            sN = 0.0f;
            tN = e;
            tD = c;
        } else if (sN > sD) {
            sN = sD;
            tN = e + b;
            tD = c;
        }
    }
    // When t leaves its range it is held at the end and s is worked out again for it, -d / a at t
    // = 0 and (b - d) / a at t = 1, then clamped in turn.
    if (tN < 0.0f) {
        tN = 0.0f;
        if (-d < 0.0f) {
            sN = 0.0f;
        } else if (-d > a) {
            sN = sD;
        } else {
            sN = -d;
            sD = a;
        }
    } else if (tN > tD) {
        tN = tD;
        if (-d + b < 0.0f) {
            sN = 0.0f;
        } else if (-d + b > a) {
            sN = sD;
        } else {
            sN = -d + b;
            sD = a;
        }
    }
    // Tiny numerators become exactly 0, which also keeps 0 / 0 out when the second segment has no
    // length.
    const float sc = std::fabs(sN) < kSmall ? 0.0f : sN / sD;
    const float tc = std::fabs(tN) < kSmall ? 0.0f : tN / tD;
    // The vector between the two nearest points. For (0,0,0) to (4,0,0) and (2,3,-1) to (2,3,1)
    // both fractions are 32 / 64 = 0.5, leaving (0,-3,0) and a distance of 3.
    return std::sqrt(Len2(Sub(Add(w, Scale(u, sc)), Scale(v, tc))));
}
