// The soft body's collision passes: its own planes, the collision maps of
// the objects in its detection list, and the ellipsoids of the bones it
// hangs from, each followed by friction. Everything works in the owner's
// local frame (the body's inverse owner matrix) and leaves fixed vertices
// alone. Main thread.
#include <algorithm>
#include <cmath>

#include "engine/modifiers/mdf_softbody.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/physics/col.h"
#include "engine/physics/col_int.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"

namespace {

// CollideGao skips an object whose extra flags lack this bit, so an object must carry it before
// the body reacts to its collision map.
constexpr uint16_t kSoftBodyCollider = 0x8000;  // extended part's flag word
// The farthest a vertex may lie behind a triangle and still be pulled back to it. The distance is
// compared in the mesh's own frame, before the object's matrix is applied.
constexpr float kMeshReach = 0.2f;
// A squared length: 0.0001 is 0.01 squared, so a tangential step longer than 0.01 counts as
// sliding in the friction code.
constexpr float kSlidingSq = 0.0001f;

// Slots of the detection list may hold null or a value whose low two bits are 01, and neither may
// be dereferenced. For example 0x1005 is a hole and 0x1004 is not.
bool IsHole(const void* p) { return p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3u) == 1u; }

float MaxScale(const MATH_tdst_Matrix_* m) { return (m->lType & MATH_Ci_Scale) ? MATH_GetMaxScale(m) : 1.0f; }

// The soft object's bounding sphere in world space: a sphere or cylinder
// volume's own, a box's centre and half diagonal.
void SoftSphere(OBJ_tdst_GameObject_* o, MATH_tdst_Vector_* centre, float* radius) {
    // Without a bounding volume, local and r keep their zeros and the result is a point at the
    // object's origin.
    const float* bv = o->pst_BV;
    MATH_tdst_Vector_ local{};
    float r = 0.0f;
    // The volume's type decides how its floats are read: a box holds its minimum then its maximum
    // corner, the other types a centre followed by a radius in the fourth float.
    if (bv != nullptr && OBJ_BV_GetType(bv) != OBJ_C_BV_AABBox) {
        local = {bv[0], bv[1], bv[2]};
        r = bv[3];
    } else if (bv != nullptr) {
        const MATH_tdst_Vector_ lo{bv[0], bv[1], bv[2]}, hi{bv[3], bv[4], bv[5]};
        local = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
        MATH_tdst_Vector_ half;
        MATH_SubVector(&half, &hi, &local);
        r = MATH_f_NormVector(&half);
    }
    // The radius takes the largest scale of the matrix, so the sphere still encloses the volume
    // when the axes are scaled differently.
    MATH_TransformVertex(centre, o->pst_GlobalMatrix, &local);
    *radius = r * MATH_GetMaxScale(o->pst_GlobalMatrix);
}

// A cheap rejection before the exact shapes are tried. It may accept an object that turns out not
// to touch, and it accepts one without a bounding volume, since there is nothing to reject it by.
bool BroadTest(OBJ_tdst_GameObject_* soft, OBJ_tdst_GameObject_* other) {
    MATH_tdst_Vector_ c;
    float r;
    SoftSphere(soft, &c, &r);
    const float* bv = other->pst_BV;
    if (bv == nullptr) return true;
    const MATH_tdst_Matrix_* m = other->pst_GlobalMatrix;
    if (OBJ_BV_GetType(bv) == OBJ_C_BV_AABBox) {
        const float lo[3] = {bv[0] + m->T.x, bv[1] + m->T.y, bv[2] + m->T.z};
        const float hi[3] = {bv[3] + m->T.x, bv[4] + m->T.y, bv[5] + m->T.z};
        const float p[3] = {c.x, c.y, c.z};
        // Keeps the largest gap between the centre and the box over the three axes; it is negative
        // when the centre is inside. With a box from 0 to 2 on each axis and a centre at (3, 3, 1)
        // the gap is 1, so a radius of 1.2 passes although the nearest edge is about 1.41 away.
        float outside = -1e30f;
        for (int k = 0; k < 3; ++k) outside = std::max(outside, std::max(lo[k] - p[k], p[k] - hi[k]));
        return outside <= r;
    }
    MATH_tdst_Vector_ oc;
    const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
    MATH_TransformVertex(&oc, m, &local);
    return INT_SphereSphere(&c, r, &oc, bv[3] * MATH_GetMaxScale(m));
}

// The position has to be written before the friction call, which reads it back to work out the
// vertex's movement. The normal should have unit length, because friction projects on it.
void Push(MDF_SoftBody* b, CSoftBodyVertex& v, const MATH_tdst_Vector_& to, const MATH_tdst_Vector_& normal) {
    *v.pst_Position = to;
    GAO_ModifierSoftBody_Friction(b, &v, &normal);
}

// Pulls each free vertex that lies just behind a face back onto the nearest such face. The indices
// list picks triangles from the element; when it is null, triangles 0 to count - 1 are taken in
// order. The normals run parallel to the triangles, so normals[t] belongs to triangles[t].
int CollideTriangles(MDF_SoftBody* b, const MATH_tdst_Matrix_* objectMatrix, uint32_t count, const uint16_t* indices,
                     const COL_tdst_IndexedTriangle_* triangles, uint32_t faces, const MATH_tdst_Vector_* points,
                     uint32_t pointCount, const MATH_tdst_Vector_* normals) {
    MATH_tdst_Matrix_ s, inverse;
    // The product applies the object's matrix first and the inverse owner matrix second, so s
    // leads from mesh space to the owner's frame. Taking each vertex through its inverse saves
    // transforming all the triangles.
    MATH_MulMatrixMatrix(&s, objectMatrix, &b->st_InvOwner);
    MATH_InvertMatrix(&inverse, &s);
    int moved = 0;
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_tdst_Vector_ q;
        MATH_TransformVertex(&q, &inverse, v.pst_Position);
        // Starting from the reach instead of a huge number makes the nearest-hit test reject far
        // faces as well. With hits at 0.15, 0.05 and 0.3, the 0.05 one wins, and 0.3 alone would
        // leave the vertex where it is.
        float best = kMeshReach;
        bool hit = false;
        MATH_tdst_Vector_ at{}, normal{};
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t t = indices != nullptr ? indices[i] : i;
            // Triangle and point indices come from the collision data, so both are checked against
            // their array sizes before use.
            if (t >= faces) continue;
            const COL_tdst_IndexedTriangle_& tri = triangles[t];
            if (tri.auw_Index[0] >= pointCount || tri.auw_Index[1] >= pointCount || tri.auw_Index[2] >= pointCount)
                continue;
            float distance = 0.0f;
            MATH_tdst_Vector_ point;
            // The ray starts at the vertex and runs along the face normal. A positive distance
            // therefore means the vertex is behind the face, and a vertex in front of it is not
            // touched.
            if (!INT_FullRayTriangle(&q, &normals[t], &points[tri.auw_Index[0]], &points[tri.auw_Index[1]],
                                     &points[tri.auw_Index[2]], &distance, &point, 0))
                continue;
            if (distance > 0.0f && distance < best) {
                best = distance;
                at = point;
                normal = normals[t];
                hit = true;
            }
        }
        if (!hit) continue;
        MATH_tdst_Vector_ to, n;
        MATH_TransformVertex(&to, &s, &at);
        MATH_TransformVector(&n, &s, &normal);
        Push(b, v, to, n);
        moved = 1;
    }
    return moved;
}

// Runs the triangle test element by element. Vertices move in place, so a later element sees them
// where an earlier one left them.
int CollideTriangleCob(MDF_SoftBody* b, OBJ_tdst_GameObject_* other, COL_tdst_IndexedTriangles_* g) {
    if (g == nullptr || g->dst_Element == nullptr || g->dst_Point == nullptr || g->dst_FaceNormal == nullptr) return 0;
    // The triangles of each element start in the normal array after those
    // of every earlier element.
    uint32_t first[256] = {};
    // The cap matches the size of first; run() refuses element numbers beyond it.
    const uint32_t elements = std::min<uint32_t>(g->ul_NbElements, 256);
    // A running sum: elements of 10, 4 and 6 triangles have their normals starting at 0, 10 and
    // 14.
    for (uint32_t e = 1; e < elements; ++e) first[e] = first[e - 1] + g->dst_Element[e - 1].uw_NbTriangles;
    int moved = 0;
    auto run = [&](uint32_t e, uint32_t count, const uint16_t* list) {
        if (e >= elements || g->dst_Element[e].dst_Triangle == nullptr || first[e] >= g->ul_NbFaces) return;
        // Keeps the normal index inside the face array. If an element starts at 10 and has 4
        // triangles but the mesh has 12 faces, just its first 2 are usable.
        const uint32_t faces = std::min<uint32_t>(g->dst_Element[e].uw_NbTriangles, g->ul_NbFaces - first[e]);
        moved |= CollideTriangles(b, other->pst_GlobalMatrix, count, list, g->dst_Element[e].dst_Triangle, faces,
                                  g->dst_Point, g->ul_NbPoints, g->dst_FaceNormal + first[e]);
    };
    // When the mesh has boxes, they serve here as ready-made triangle lists; the body is not
    // tested against the boxes themselves. Without them, each element is run whole.
    if (g->pst_OK3 != nullptr && g->pst_OK3->pst_OK3_Boxes != nullptr) {
        for (uint32_t k = 0; k < g->pst_OK3->ul_NumBox; ++k) {
            const COL_tdst_OK3_Box_& box = g->pst_OK3->pst_OK3_Boxes[k];
            for (uint32_t i = 0; i < box.ul_NbElements && box.pst_OK3_Element != nullptr; ++i)
                run(box.pst_OK3_Element[i].uw_Element, box.pst_OK3_Element[i].uw_NbTriangles,
                    box.pst_OK3_Element[i].puw_Triangles);
        }
    } else {
        for (uint32_t e = 0; e < elements; ++e) run(e, g->dst_Element[e].uw_NbTriangles, nullptr);
    }
    return moved;
}

}  // namespace

// Friction works through the previous position: in a position-based step, the difference between
// current and previous position is the velocity, so moving the previous position closer to the
// current one slows the vertex.
void GAO_ModifierSoftBody_Friction(MDF_SoftBody* b, CSoftBodyVertex* v, const MATH_tdst_Vector_* n) {
    MATH_tdst_Vector_ d, t;
    MATH_SubVector(&d, v->pst_Position, &v->st_Previous);
    // Removes the part of the movement along the normal and leaves the tangential part. This holds
    // for a normal of unit length.
    MATH_AddScaleVector(&t, &d, n, -MATH_f_DotProduct(&d, n));
    // The tangential part just selects the coefficient; the blend below acts on the whole
    // movement.
    float f = MATH_f_SqrNormVector(&t) > kSlidingSq ? b->f_DynamicFriction : b->f_StaticFriction;
    f = std::clamp(f, 0.0f, 1.0f);
    MATH_tdst_Vector_ kept;
    MATH_ScaleVector(&kept, v->pst_Position, 1.0f - f);
    // The coefficient is the share of movement that is kept, so a higher value means less
    // friction: 1 keeps it all and 0 stops the vertex. With a position of 1.0, a previous one of
    // 0.9 and f = 0.5, the previous position becomes 0.95 and half the movement remains.
    MATH_AddScaleVector(&v->st_Previous, &kept, &v->st_Previous, f);
}

// Planes are handled one after another, so a vertex pushed out of one may be pushed again by the
// next, and the last plane has the final say.
void GAO_ModifierSoftBody_CollisionPlanes(MDF_SoftBody* b) {
    for (const CSoftBodyPlaneConstraint& plane : b->dst_Planes) {
        for (CSoftBodyVertex& v : b->dst_Vertices) {
            if (!v.Free()) continue;
            // The signed distance to the plane, negative behind it. With normal (0, 0, 1),
            // distance 0 and a vertex at z = -0.3, s is -0.3 and the vertex is raised by 0.3 to z
            // = 0. The normal must have unit length for the vertex to land on the plane.
            const float s = MATH_f_DotProduct(&plane.st_Normal, v.pst_Position) - plane.f_Distance;
            if (s >= 0.0f) continue;
            MATH_tdst_Vector_ to;
            MATH_AddScaleVector(&to, v.pst_Position, &plane.st_Normal, -s);
            Push(b, v, to, plane.st_Normal);
        }
    }
}

int GAO_ModifierSoftBody_CollideSphere(MDF_SoftBody* b, const INT_tdst_Sphere_* sphere) {
    int moved = 0;
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_tdst_Vector_ d;
        MATH_SubVector(&d, v.pst_Position, &sphere->st_Center);
        const float len = MATH_f_NormVector(&d);
        // A vertex exactly at the centre has no direction to be pushed in, and a zero length would
        // divide by zero below, so it is left alone. Written as a negation, the test also skips a
        // length that is not a number.
        if (!(len > 0.0f && len < sphere->f_Radius)) continue;
        // Stretches the offset to the radius: at radius 2 and an offset of length 0.5, the factor
        // is 4.
        MATH_AddScaleVector(v.pst_Position, &sphere->st_Center, &d, sphere->f_Radius / len);
        // Setting the previous position to the new one removes all the vertex's movement, so the
        // friction coefficients play no part for a sphere.
        v.st_Previous = *v.pst_Position;
        moved = 1;
    }
    return moved;
}

// Vertices are taken into the box's own space, where the faces line up with the axes, moved to the
// nearest face and taken back with m. Distances are compared in box space, before any scale in m.
int GAO_ModifierSoftBody_CollideBox(MDF_SoftBody* b, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* min,
                                    const MATH_tdst_Vector_* max) {
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrix(&inverse, m);
    int moved = 0;
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_tdst_Vector_ q;
        MATH_TransformVertex(&q, &inverse, v.pst_Position);
        // The comparisons are strict, so a vertex lying on a face counts as outside and is not
        // pushed again.
        if (!(q.x > min->x && q.x < max->x && q.y > min->y && q.y < max->y && q.z > min->z && q.z < max->z)) continue;
        // Candidates: x first, then y min, y max, z min, z max replace it
        // only when strictly nearer.
        int axis = 0;
        // With x running from 0 to 4 and q.x = 1, the distances are 3 and 1, so the minimum face
        // is chosen with sign -1 and best 1. A tie goes to the minimum face.
        float sign = max->x - q.x < q.x - min->x ? 1.0f : -1.0f;
        float best = sign > 0.0f ? max->x - q.x : q.x - min->x;
        const struct {
            int axis;
            float sign, distance;
        } others[4] = {{1, -1.0f, q.y - min->y}, {1, 1.0f, max->y - q.y}, {2, -1.0f, q.z - min->z}, {2, 1.0f, max->z - q.z}};
        for (const auto& o : others)
            if (o.distance < best) best = o.distance, axis = o.axis, sign = o.sign;
        // Components are picked by axis number, which relies on x, y and z being consecutive
        // floats in the vector type.
        float* c = &q.x;
        c[axis] = sign > 0.0f ? (&max->x)[axis] : (&min->x)[axis];
        MATH_tdst_Vector_ face{}, to, n;
        (&face.x)[axis] = sign;
        MATH_TransformVertex(&to, m, &q);
        MATH_TransformVector(&n, m, &face);
        // A scale in m would change the length of the normal, and friction needs a unit one.
        MATH_NormalizeEqualVector(&n);
        Push(b, v, to, n);
        moved = 1;
    }
    return moved;
}

// The cylinder's axis is taken to be the z axis of the owner's frame; a tilt of the other object
// is not carried over. The vertex leaves through the nearest of the side, the top and the bottom.
int GAO_ModifierSoftBody_CollideCylinder(MDF_SoftBody* b, const COL_tdst_Cylinder_* c) {
    const float top = c->st_Center.z + c->f_HalfHeight, bottom = c->st_Center.z - c->f_HalfHeight;
    int moved = 0;
    for (CSoftBodyVertex& v : b->dst_Vertices) {
        if (!v.Free()) continue;
        MATH_tdst_Vector_& p = *v.pst_Position;
        if (!(p.z > bottom && p.z < top)) continue;
        MATH_tdst_Vector_ d{p.x - c->st_Center.x, p.y - c->st_Center.y, 0.0f};
        const float len = MATH_f_NormVector(&d);
        if (!(len < c->f_Radius)) continue;
        const float side = c->f_Radius - len, up = top - p.z, down = p.z - bottom;
        MATH_tdst_Vector_ to = p, n;
        // A cap is chosen when it is strictly nearer than both other exits; ties go to the side.
        // With radius 0.5, top at 1 and a vertex at (0.4, 0, 0.95), side is 0.1 and up is 0.05, so
        // it is lifted to z = 1.
        if (up < side && up < down) {
            to.z += up;
            n = {0.0f, 0.0f, 1.0f};
        } else if (down < side && down < up) {
            to.z -= down;
            n = {0.0f, 0.0f, -1.0f};
        } else {
            n = d;
            // On the axis itself the length is zero and there is no side direction. The normal
            // then stays zero and the vertex keeps its position.
            if (len > 0.0f) MATH_ScaleVector(&n, &d, 1.0f / len);
            MATH_AddScaleVector(&to, &p, &n, side);
        }
        Push(b, v, to, n);
        moved = 1;
    }
    return moved;
}

// Brings each active shape of the object's collision map into the owner's frame and hands it to
// the pass for that shape. The cheap flag and bounding tests come first, and the result is 1 when
// a shape moved a vertex.
int GAO_ModifierSoftBody_CollideGao(MDF_SoftBody* b, OBJ_tdst_GameObject_* other) {
    OBJ_tdst_GameObject_* soft = b->pst_Simulated;
    if (soft == nullptr || other == nullptr || (other->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0) return 0;
    if (other->pst_Extended == nullptr || (other->pst_Extended->uw_ExtraFlags & kSoftBodyCollider) == 0) return 0;
    COL_tdst_ColMap_* map = COL_pst_GetColMap(other);
    if (map == nullptr || map->dpst_Cob == nullptr) return 0;
    if (!BroadTest(soft, other)) return 0;
    const MATH_tdst_Matrix_* om = other->pst_GlobalMatrix;
    int moved = 0;
    // Each shape has one bit in uc_Activation, tested below, hence the limit of 8.
    for (uint32_t i = 0; i < map->uc_NbOfCob && i < 8; ++i) {
        if ((map->uc_Activation & (1u << i)) == 0 || map->dpst_Cob[i] == nullptr) continue;
        COL_tdst_Cob_* cob = map->dpst_Cob[i];
        // Triangle shapes are reached through pst_TriangleCob in their own case, so the
        // pst_MathCob path is not followed for them.
        void* shape = cob->uc_Type != COL_C_Cob_Triangles && cob->pst_MathCob != nullptr ? cob->pst_MathCob->p_Shape : nullptr;
        switch (cob->uc_Type) {
            case COL_C_Zone_Sphere: {
                if (shape == nullptr) break;
                const auto* s = static_cast<const COL_tdst_Sphere_*>(shape);
                INT_tdst_Sphere_ sphere;
                MATH_tdst_Vector_ w;
                MATH_TransformVertex(&w, om, &s->st_Center);
                // The centre goes through world space in two steps: the object's matrix, then the
                // inverse owner matrix.
                MATH_TransformVertex(&sphere.st_Center, &b->st_InvOwner, &w);
                sphere.f_Radius = s->f_Radius * MaxScale(om);
                moved |= GAO_ModifierSoftBody_CollideSphere(b, &sphere);
                break;
            }
            case COL_C_Zone_Box: {
                if (shape == nullptr) break;
                const auto* box = static_cast<const COL_tdst_Box_*>(shape);
                MATH_tdst_Matrix_ m;
                MATH_MulMatrixMatrix(&m, om, &b->st_InvOwner);
                moved |= GAO_ModifierSoftBody_CollideBox(b, &m, &box->st_Min, &box->st_Max);
                break;
            }
            case COL_C_Zone_Cylinder: {
                if (b->ul_HasSeams != 0) return 0;
                if (shape == nullptr) break;
                const auto* cyl = static_cast<const COL_tdst_Cylinder_*>(shape);
                // Works on a copy, because the radius and centre are changed below and the
                // collision map must keep its own values.
                COL_tdst_Cylinder_ local = *cyl;
                MATH_tdst_Vector_ w;
                MATH_TransformVertex(&w, om, &cyl->st_Center);
                if ((other->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && other->pst_Base != nullptr &&
                    other->pst_Base->pst_Dyna != nullptr) {
                    const DYN_tdst_Dyna_* dyna = other->pst_Base->pst_Dyna;
                    MATH_tdst_Vector_ m;
                    // Momentum times inverse mass is velocity, and times the frame time it is the
                    // distance covered in a frame. The centre is moved back by that distance and
                    // the radius grows by it, so for horizontal movement the cylinder covers both
                    // ends of the path. Momentum 6, inverse mass 0.5 and a 0.02 s frame give 0.06.
                    MATH_ScaleVector(&m, &dyna->st_Momentum, dyna->f_InvMass * MDF_f_ClockDT());
                    MATH_SubVector(&w, &w, &m);
                    local.f_Radius += MATH_f_NormVector(&m);
                }
                MATH_TransformVertex(&local.st_Center, &b->st_InvOwner, &w);
                moved |= GAO_ModifierSoftBody_CollideCylinder(b, &local);
                break;
            }
            case COL_C_Cob_Triangles:
                moved |= CollideTriangleCob(b, other, cob->pst_TriangleCob);
                break;
            default:
                break;
        }
    }
    return moved != 0 ? 1 : 0;
}

// Goes through the objects that detection has listed for the simulated object. The object itself
// and the one the body is attached to are left out, as the body would otherwise be pushed away
// from what it hangs on.
void GAO_ModifierSoftBody_Collision(MDF_SoftBody* b) {
    OBJ_tdst_GameObject_* soft = b->pst_Simulated;
    if (soft == nullptr || soft->pst_Extended == nullptr || soft->pst_Extended->pst_Col == nullptr) return;
    auto* list = static_cast<COL_tdst_DetectionList_*>(soft->pst_Extended->pst_Col->pst_DetectionList);
    if (list == nullptr || list->dpst_Objects == nullptr) return;
    // The count is capped at the list's fixed size, so a larger value cannot lead past its end.
    const uint32_t n = std::min(list->ul_Count, COL_C_DetectionListSize);
    for (uint32_t i = 0; i < n; ++i) {
        OBJ_tdst_GameObject_* o = list->dpst_Objects[i];
        if (IsHole(o) || o == soft || o == b->pst_Attach) continue;
        (void)GAO_ModifierSoftBody_CollideGao(b, o);
    }
}

// Tests the vertices against the ellipsoid of each bound bone by turning the ellipsoid into a unit
// sphere, where inside simply means a length below 1.
void GAO_ModifierSoftBody_CollisionDress(MDF_SoftBody* b) {
    OBJ_tdst_GameObject_* soft = b->pst_Simulated;
    if (soft == nullptr) return;
    for (const CSoftBodyBoneConstraint& c : b->dst_Bones) {
        OBJ_tdst_GameObject_* bone = c.pst_Bone;
        if (bone == nullptr || (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) == 0 ||
            bone->pst_Extended == nullptr)
            continue;
        const MDF_SoftBodyColl* e = nullptr;
        // The first modifier of the matching type is used and later ones are ignored. The type
        // check is what makes the cast valid.
        for (MDF_Modifier* m = bone->pst_Extended->pst_Modifiers; m != nullptr && e == nullptr; m = m->pst_Next)
            if (m->i_Type == MDF_C_Modifier_SoftBodyColl) e = static_cast<const MDF_SoftBodyColl*>(m);
        // A zero radius would flatten the ellipsoid and leave fromUnit without an inverse.
        if (e == nullptr || e->st_Radii.x == 0.0f || e->st_Radii.y == 0.0f || e->st_Radii.z == 0.0f) continue;
        // R: the bone without scale; T: the centre offset; E: the radii.
        MATH_tdst_Matrix_ r = *bone->pst_GlobalMatrix, t, s, tr, str, fromUnit, normal, toUnit;
        // The radii are not to be stretched by the bone's own scale, so the scale is taken out of
        // the axes and its flag is cleared as well.
        MATH_Orthonormalize(&r);
        r.lType &= ~MATH_Ci_Scale;
        MATH_SetIdentityMatrix(&t);
        MATH_SetTranslation(&t, &e->st_Offset);
        MATH_SetIdentityMatrix(&s);
        MATH_SetScale(&s, &e->st_Radii);
        // The left matrix is applied first, so the order of the products matters: the unit sphere
        // is scaled by the radii, shifted by the offset, turned and placed with the bone, then
        // taken into the owner's frame.
        MATH_MulMatrixMatrix(&tr, &t, &r);
        MATH_MulMatrixMatrix(&str, &s, &tr);
        MATH_MulMatrixMatrix(&fromUnit, &str, &b->st_InvOwner);
        // Leaves out the radii, so that a direction passed through it is turned but not stretched
        // by them.
        MATH_MulMatrixMatrix(&normal, &r, &b->st_InvOwner);
        MATH_InvertMatrix(&toUnit, &fromUnit);
        for (CSoftBodyVertex& v : b->dst_Vertices) {
            if (!v.Free()) continue;
            MATH_tdst_Vector_ u;
            MATH_TransformVertex(&u, &toUnit, v.pst_Position);
            const float sq = MATH_f_SqrNormVector(&u);
            if (!(sq > 0.0f && sq < 1.0f)) continue;
            // Pushes the point straight out from the centre to the unit sphere. With sq = 0.25 the
            // length is 0.5 and the factor is 2; for a radius of 2 along x, a vertex 1 from the
            // centre on that axis ends up 2 from it.
            MATH_ScaleVector(&u, &u, 1.0f / std::sqrt(sq));
            MATH_tdst_Vector_ to, n;
            MATH_TransformVertex(&to, &fromUnit, &u);
            MATH_TransformVector(&n, &normal, &u);
            Push(b, v, to, n);
        }
    }
}
