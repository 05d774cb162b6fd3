// Ray casts (col_ray.h). Candidates are filtered by flags and size, then by
// the ray against their bounding volume; triangles are pruned by the box
// tree, facing and the segment's extent before the exact test, and the ray
// shrinks to each accepted hit so later candidates are rejected early.
// Triangles are hit in the object's unscaled local space and never moved.
#include "engine/physics/col_ray.h"

#include <cmath>

#include "engine/base/math/tab.h"
#include "engine/physics/col.h"
#include "engine/physics/snp.h"
#include "engine/world/object/eot.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"

namespace col_ray {

constexpr uint32_t kStatusActive = 0x1;
constexpr uint32_t kStatusInEngine = 0x40000;
// Run records an object with this bit in the world's crossed list instead of testing its shape,
// when i_Collect is set. COL_RayBV passes over it when skipMarked is set.
constexpr uint32_t kStatusCrossed = 0x1000000;
constexpr uint8_t kCameraFlag = 0x8;
// MaterialSkipped refuses a material with this bit whatever the options say; the two below count
// only when the matching option is on.
constexpr uint32_t kMatNeverHit = 0x2000;
constexpr uint32_t kMat1000 = 0x1000;
constexpr uint32_t kMat20000000 = 0x20000000;
// Stands for element, triangle and global triangle when the hit came from a mathematical cob,
// which has none of them.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr int32_t kMatrixScale = 8;

using V = MATH_tdst_Vector_;

V RayAdd(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V RayScale(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float RayAxis(const V& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Candidate tables: the given table, the source's detection list, or the
// world's collision-map table; `at` walks either kind.
struct Candidates {
    // The table wins when both are set; Run fills one of the two.
    TAB_tdst_PFtable_* table = nullptr;
    COL_tdst_DetectionList_* list = nullptr;
    // Counts slots, holes included, so a caller has to be ready for At to return null.
    uint32_t Count() const {
        if (table != nullptr) return table->p_Table != nullptr ? uint32_t(table->p_NextElem - table->p_Table) : 0u;
        return list != nullptr ? list->ul_Count : 0u;
    }
    // Does no bounds check: i must be below Count(). A hole left by a removed entry comes back as
    // null.
    OBJ_tdst_GameObject_* At(uint32_t i) const {
        void* p = table != nullptr ? table->p_Table[i].p_Pointer : list->dpst_Objects[i];
        return TAB_b_IsAHole(p) ? nullptr : static_cast<OBJ_tdst_GameObject_*>(p);
    }
};

// The material bits this caster passes through. Without a caster, without the ZDM identity flag or
// without an instance the mask is 0, and then i_SkipCrossedMaterials filters nothing, since no
// flag can match an empty mask.
uint32_t CrossingMask(OBJ_tdst_GameObject_* caster) {
    if (caster == nullptr || (caster->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM) == 0) return 0;
    const COL_tdst_Instance_* instance = COL_pst_GetInstance(caster);
    return instance != nullptr ? instance->uw_Crossable : 0u;
}

// A null material is never skipped, so geometry without one stays solid. For a material whose only
// flag is 0x1000, the ray passes if i_Skip1000Materials is set, or if i_SkipCrossedMaterials is
// set and the caster's mask contains 0x1000; otherwise it can be hit.
bool MaterialSkipped(const COL_tdst_GameMat_* material, const COL_tdst_RayCast_& o, uint32_t crossing) {
    if (material == nullptr) return false;
    const uint32_t f = material->ul_Flags;
    return (f & kMatNeverHit) != 0 || (o.i_SkipCrossedMaterials != 0 && (f & crossing) != 0) ||
           (o.i_Skip1000Materials != 0 && (f & kMat1000) != 0) ||
           (o.i_Skip20000000Materials != 0 && (f & kMat20000000) != 0);
}

// Width and height of a volume as the size filters read them.
void VolumeSize(const float* bv, float* width, float* height) {
    // A box gives full extents, the others a radius and, for a cylinder, bv[4], which the ray
    // tests take as a half height. A box from -2 to 2 on x and y has width 4, while a sphere of
    // radius 2 has width 2, so a minimum size must be chosen with the volume kind in mind.
    const int32_t kind = OBJ_BV_GetType(bv);
    if (kind == OBJ_C_BV_AABBox) {
        *width = fMax(bv[3] - bv[0], bv[4] - bv[1]);
        *height = bv[5] - bv[2];
    } else {
        *width = bv[3];
        *height = kind == OBJ_C_BV_Sphere ? bv[3] : bv[4];
    }
}

// A broad test before the costly shape tests. An object without a volume passes, so its cobs still
// get tested. Run hands in the current m_length, which is how a near hit rules out farther objects
// here.
bool HitsVolume(OBJ_tdst_GameObject_* object, const V* origin, const V* direction, float length) {
    const float* bv = object->pst_BV;
    if (bv == nullptr) return true;
    float distance = 0.0f;
    switch (OBJ_BV_GetType(bv)) {
        case OBJ_C_BV_Sphere: return COL_RaySphereBV(origin, direction, object, &distance, length);
        case OBJ_C_BV_Cylinder: return COL_RayCylinderBV(origin, direction, object, length);
        default: return COL_RayAABBox(origin, direction, object, &distance, length);
    }
}

// The distance to a vertical cylinder volume (caps included), -1 when the
// origin is inside, or false on a miss.
bool RayCylinderDistance(const V* origin, const V* direction, const V& centre, float radius, float half,
                         float maxLength, float* distance) {
    const float dx = origin->x - centre.x, dy = origin->y - centre.y;
    // An origin inside has no entry distance. The -1 written here tells COL_RayBV to pass over
    // this volume, although the function returns true.
    const bool insideCircle = dx * dx + dy * dy <= radius * radius;
    if (insideCircle && std::fabs(origin->z - centre.z) <= half) {
        *distance = -1.0f;
        return true;
    }
    const V axis{0.0f, 0.0f, 1.0f};
    float best = -1.0f;
    float t = 0.0f;
    // The side hit is dropped when the ray is within 1e-5 of vertical; such a ray can enter only
    // through a cap, and the cap test below decides alone.
    if (INT_b_FullRayCylinderCenter(origin, direction, &centre, &axis, radius, half, maxLength, &t, nullptr,
                                    nullptr) &&
        std::fabs(std::fabs(direction->z) - 1.0f) >= 1e-5f) {
        best = t;
    }
    // Caps are the planes at centre.z - half and centre.z + half; a level ray never crosses them,
    // and the check also avoids dividing by zero. With centre z 0, half 2, origin z 5 and
    // direction z -1, the lower cap gives 7 and the upper 3, so best ends as 3 if both points lie
    // within the radius.
    if (direction->z != 0.0f) {
        for (float side : {-1.0f, 1.0f}) {
            const float z = centre.z + side * half;
            const float tc = (z - origin->z) / direction->z;
            if (tc < 0.0f || tc > maxLength) continue;
            const float px = origin->x + direction->x * tc - centre.x, py = origin->y + direction->y * tc - centre.y;
            if (px * px + py * py <= radius * radius && (best < 0.0f || tc < best)) best = tc;
        }
    }
    // A negative best still means that neither the side nor a cap was reached within maxLength.
    if (best < 0.0f) return false;
    *distance = best;
    return true;
}

// The matrix that takes world points into the object's unscaled local space.
void UnscaledInverse(const MATH_tdst_Matrix_* global, MATH_tdst_Matrix_* unscaled, MATH_tdst_Matrix_* inverse) {
    // With the scale gone, and rotation and translation left, lengths are the same in local space
    // and in the world. Cast can therefore compare local triangle distances with m_length
    // directly. The unscaled matrix is kept as well, because Element needs it to bring the hit
    // point back to the world.
    MATH_CopyMatrix(unscaled, global);
    if ((global->lType & kMatrixScale) != 0) MATH_ClearScale(unscaled);
    MATH_InvertMatrix(inverse, unscaled);
}

// State of a single cast, built for one call of Run. It works in one of three ways: nearest hit,
// where each accepted hit shortens the ray; collecting, where ppst_Hits receives objects and the
// ray keeps its length; or visibility, where the first triangle hit ends the search. The options
// are held by reference and must outlive the object.
class Cast {
public:
    Cast(WOR_tdst_World_* world, OBJ_tdst_GameObject_* caster, const V* origin, const V* direction, float length,
         const COL_tdst_RayCast_& options)
        : m_world(world), m_caster(caster), m_origin(*origin), m_direction(*direction), m_fullLength(length),
          m_length(length), m_o(options), m_crossing(CrossingMask(caster)) {}

    OBJ_tdst_GameObject_* Run();

private:
    // Only a cast with a hit array can be full. A capacity of 0 is full from the start, so no
    // candidate is tested.
    bool Full() const { return m_o.ppst_Hits != nullptr && Count() >= m_o.ul_Capacity; }
    // The caller's counter is the real count when there is one, m_hits otherwise. Accept raises
    // both together.
    uint32_t Count() const { return m_o.pul_HitCount != nullptr ? *m_o.pul_HitCount : m_hits; }
    bool Eligible(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* mainActor) const;
    void Accept(OBJ_tdst_GameObject_* object, float distance, const V& point, const V& normal, uint32_t element,
                uint32_t triangle, uint32_t global, const COL_tdst_GameMat_* material);
    void Triangles(OBJ_tdst_GameObject_* object, COL_tdst_ColMap_* map, COL_tdst_Cob_* cob);
    void Mathematical(OBJ_tdst_GameObject_* object, COL_tdst_ColMap_* map);
    void Element(OBJ_tdst_GameObject_* object, COL_tdst_Cob_* cob, uint32_t e, const uint16_t* only, uint32_t count,
                 const V& lo, const V& ld, const MATH_tdst_Matrix_& unscaled);

    WOR_tdst_World_* m_world;
    OBJ_tdst_GameObject_* m_caster;
    V m_origin, m_direction;
    // m_fullLength keeps the length asked for; m_length shrinks to the nearest hit so far, except
    // when hits are being collected.
    float m_fullLength, m_length;
    const COL_tdst_RayCast_& m_o;
    uint32_t m_crossing;
    uint32_t m_hits = 0;
    // Set when a visibility cast has its answer; the loops over candidates, boxes and triangles
    // test it to stop.
    bool m_done = false;
    OBJ_tdst_GameObject_* m_result = nullptr;
};

// Applies the filters that need no geometry. The main actor is passed in because Run looks it up
// once for the whole cast.
bool Cast::Eligible(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* mainActor) const {
    const uint32_t status = object->ul_StatusAndControlFlags;
    if ((status & kStatusInEngine) == 0 || (status & kStatusActive) == 0) return false;
    if (!OBJ_b_TestFlag(object, m_o.ul_Include, m_o.ul_Exclude, m_o.ul_Kind)) return false;
    if (object == m_caster || object == m_o.pst_Other || (m_o.i_SkipMainActor != 0 && object == mainActor))
        return false;
    // Only a caster with the camera flag looks through objects whose first cob lets cameras pass;
    // for other casters that cob flag means nothing.
    if (m_caster != nullptr && (m_caster->c_MiscFlags & kCameraFlag) != 0 && !OBJ_b_TestCameraRaySensitivity(object))
        return false;
    // A minimum of 0 or less switches its filter off, and an object without a volume is not
    // filtered by size. A size equal to the minimum is refused: with f_MinWidth 1, a width of
    // exactly 1 fails.
    if (object->pst_BV != nullptr && (m_o.f_MinWidth > 0.0f || m_o.f_MinHeight > 0.0f)) {
        float width = 0.0f, height = 0.0f;
        VolumeSize(object->pst_BV, &width, &height);
        if (m_o.f_MinWidth > 0.0f && width <= m_o.f_MinWidth) return false;
        if (m_o.f_MinHeight > 0.0f && height <= m_o.f_MinHeight) return false;
    }
    return true;
}

void Cast::Accept(OBJ_tdst_GameObject_* object, float distance, const V& point, const V& normal, uint32_t element,
                  uint32_t triangle, uint32_t global, const COL_tdst_GameMat_* material) {
    // Each accepted hit overwrites the world's hit record. In a nearest cast the ray has been
    // shortened before the next test, so the last write is the closest hit. In a collecting cast
    // the record and m_result are simply those of the last hit in candidate order.
    m_world->pst_RayHitObject = object;
    m_world->st_RayHitPoint = point;
    m_world->st_RayHitNormal = normal;
    m_world->ul_RayHitElement = element;
    m_world->ul_RayHitTriangle = triangle;
    m_world->ul_RayHitGlobalTriangle = global;
    m_world->p_RayHitMaterial = const_cast<COL_tdst_GameMat_*>(material);
    m_result = object;
    // Without a hit array, this distance becomes the new ray length. A negative one, from an
    // origin inside a sphere cob, leaves a length that no triangle at zero or more can beat.
    if (m_o.ppst_Hits == nullptr) {
        m_length = distance;
        return;
    }
    const uint32_t n = Count();
    // Several triangles or cobs of one object may be hit in a row, and the object is stored once.
    // Comparing with the last entry is enough for that, since a candidate is finished before the
    // next one starts.
    if (n > 0 && m_o.ppst_Hits[n - 1] == object) return;
    // The write relies on n being below the capacity: the loops that lead here check Full() before
    // each triangle or cob. Keep that check in any new caller.
    m_o.ppst_Hits[n] = object;
    if (m_o.pul_HitCount != nullptr) ++*m_o.pul_HitCount;
    ++m_hits;
}

void Cast::Element(OBJ_tdst_GameObject_* object, COL_tdst_Cob_* cob, uint32_t e, const uint16_t* only,
                   uint32_t count, const V& lo, const V& ld, const MATH_tdst_Matrix_& unscaled) {
    // `only` lists the triangle indices that a tree box holds for this element, and count is the
    // length of that list; when null, triangles 0 to count - 1 are tested. The ray (lo, ld) is
    // already in the object's unscaled space, with ld of unit length.
    COL_tdst_IndexedTriangles_* geometry = cob->pst_TriangleCob;
    COL_tdst_ElementIndexedTriangles_* element = &geometry->dst_Element[e];
    const COL_tdst_GameMat_* material = COL_pst_GMat_Get(cob, element);
    if (MaterialSkipped(material, m_o, m_crossing) || element->dst_Triangle == nullptr) return;
    // Face normals are stored in one run across the elements, so the triangles of the earlier
    // elements are summed first. With elements of 10, 6 and 8 triangles, triangle 3 of element 2
    // has normal 19, which is also the global index reported.
    uint32_t first = 0;
    for (uint32_t k = 0; k < e; ++k) first += geometry->dst_Element[k].uw_NbTriangles;
    for (uint32_t n = 0; n < count && !m_done && !Full(); ++n) {
        const uint32_t t = only != nullptr ? only[n] : n;
        // Indices from the tree and from the triangles are checked before use, so an entry outside
        // the element or the point array is passed over instead of read.
        if (t >= element->uw_NbTriangles) continue;
        const uint16_t* idx = element->dst_Triangle[t].auw_Index;
        if (idx[0] >= geometry->ul_NbPoints || idx[1] >= geometry->ul_NbPoints || idx[2] >= geometry->ul_NbPoints)
            continue;
        const V& a = geometry->dst_Point[idx[0]];
        const V& b = geometry->dst_Point[idx[1]];
        const V& c = geometry->dst_Point[idx[2]];
        // A triangle without a stored normal gets a zero one. Its dot product with the ray is 0,
        // so it is never dropped as facing away.
        const V normal = first + t < geometry->ul_NbFaces ? geometry->dst_FaceNormal[first + t] : V{0.0f, 0.0f, 0.0f};
        // A positive product means the ray comes from behind. A ray going down (0, 0, -1) gives -1
        // against a floor normal (0, 0, 1) and keeps it; the same floor seen from below gives 1
        // and is dropped unless the cast is two-sided.
        if (m_o.i_TwoSided == 0 && MATH_f_DotProduct(&normal, &ld) > 0.0f) continue;
        // Computed for each triangle because Accept may have shortened m_length on the previous
        // one.
        const V end = RayAdd(lo, RayScale(ld, m_length));
        if (COL_Reject_RayTriangle(&ld, &lo, &end, &a, &b, &c)) continue;
        float distance = 0.0f;
        V hit;
        // Only a strictly closer hit counts, so of two triangles at the same distance the first
        // tested stays. Written as a negated less-than, the test also refuses a distance that is
        // not a number.
        if (!INT_FullRayTriangle(&lo, &ld, &a, &b, &c, &distance, &hit, 0) || !(distance < m_length)) continue;
        // Any triangle in the way settles a visibility cast. It leaves before Accept, so this hit
        // does not touch the world's hit record.
        if (m_o.pi_Visibility != nullptr) {
            *m_o.pi_Visibility = 0;
            m_done = true;
            return;
        }
        V worldPoint, worldNormal;
        MATH_TransformVertex(&worldPoint, &unscaled, &hit);
        MATH_TransformVectorNoScale(&worldNormal, object->pst_GlobalMatrix, &normal);
        // A zero vector has no direction to normalise; the normal of a triangle without one is
        // reported as zero.
        if (!MATH_b_IsExactlyNulVector(&worldNormal)) MATH_NormalizeEqualVector(&worldNormal);
        Accept(object, distance, worldPoint, worldNormal, e, t, first + t, material);
    }
}

void Cast::Triangles(OBJ_tdst_GameObject_* object, COL_tdst_ColMap_* map, COL_tdst_Cob_* cob) {
    // Bit 0 of the activation mask belongs to the first cob, the one Run passes here.
    if ((map->uc_Activation & 1u) == 0 || cob->pst_TriangleCob == nullptr) return;
    COL_tdst_IndexedTriangles_* geometry = cob->pst_TriangleCob;
    MATH_tdst_Matrix_ unscaled, inverse;
    UnscaledInverse(object->pst_GlobalMatrix, &unscaled, &inverse);
    V lo, ld;
    MATH_TransformVertex(&lo, &inverse, &m_origin);
    MATH_TransformVector(&ld, &inverse, &m_direction);
    if (MATH_b_IsExactlyNulVector(&ld)) return;
    MATH_NormalizeEqualVector(&ld);
    const COL_tdst_OK3_* tree = geometry->pst_OK3;
    // Geometry with saved points does not go through the box tree; all its elements are walked
    // below instead.
    if (tree != nullptr && geometry->dst_SavedPoint == nullptr) {
        for (uint32_t b = 0; b < tree->ul_NumBox && !m_done && !Full(); ++b) {
            const COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
            const INT_tdst_Box_ bounds{box.st_Min, box.st_Max};
            float distance = 0.0f;
            // Boxes are tested against the length first asked for. The shortened length does its
            // work inside Element, triangle by triangle.
            if (!COL_RayAABBox(&lo, &ld, &bounds, &distance, m_fullLength)) continue;
            for (uint32_t k = 0; k < box.ul_NbElements && !m_done; ++k) {
                const COL_tdst_OK3_Element_& entry = box.pst_OK3_Element[k];
                if (entry.uw_Element >= geometry->ul_NbElements) continue;
                Element(object, cob, entry.uw_Element, entry.puw_Triangles, entry.uw_NbTriangles, lo, ld, unscaled);
            }
        }
        // The tree has already led to the triangles; going on would test the elements a second
        // time.
        return;
    }
    for (uint32_t e = 0; e < geometry->ul_NbElements && !m_done && !Full(); ++e)
        Element(object, cob, e, nullptr, geometry->dst_Element[e].uw_NbTriangles, lo, ld, unscaled);
}

void Cast::Mathematical(OBJ_tdst_GameObject_* object, COL_tdst_ColMap_* map) {
    const MATH_tdst_Matrix_* global = object->pst_GlobalMatrix;
    // Each cob answers to its own activation bit, so cob 2 is tested only if bit 0x4 is set. The
    // type range keeps out triangle cobs.
    for (uint8_t i = 0; i < map->uc_NbOfCob && !Full(); ++i) {
        COL_tdst_Cob_* cob = map->dpst_Cob[i];
        if ((map->uc_Activation & (1u << i)) == 0 || cob == nullptr || cob->pst_MathCob == nullptr ||
            cob->pst_MathCob->p_Shape == nullptr || cob->uc_Type < COL_C_Zone_Box || cob->uc_Type > COL_C_Zone_Cylinder)
            continue;
        const COL_tdst_GameMat_* material = COL_pst_GMat_Get(cob, nullptr);
        if (m_o.i_SkipCrossedMaterials != 0 && material != nullptr && (material->ul_Flags & m_crossing) != 0)
            continue;
        float distance = 0.0f;
        V point{}, normal{};
        if (cob->uc_Type == COL_C_Zone_Sphere) {
            // A sphere is tested in world space: its centre goes through the object's matrix and
            // its radius is taken as stored.
            const auto* s = static_cast<const COL_tdst_Sphere_*>(cob->pst_MathCob->p_Shape);
            INT_tdst_Sphere_ sphere{};
            MATH_TransformVertex(&sphere.st_Center, global, &s->st_Center);
            sphere.f_Radius = s->f_Radius;
            if (!INT_FullRaySphere(&m_origin, &m_direction, &sphere, &point, m_length, &distance)) continue;
            // A negative distance marks a hit without an entry point ahead, so the ray's own
            // origin is reported.
            if (distance < 0.0f) point = m_origin;
            // Sphere hits report straight up as their normal, wherever the ray met the surface;
            // callers cannot derive a slope from it.
            normal = {0.0f, 0.0f, 1.0f};
        } else {
            // Boxes and cylinders are aligned with the object's axes, so the ray is brought into
            // local space rather than the shape into the world.
            MATH_tdst_Matrix_ inverse;
            MATH_InvertMatrix(&inverse, global);
            V lo, ld;
            MATH_TransformVertex(&lo, &inverse, &m_origin);
            MATH_TransformVector(&ld, &inverse, &m_direction);
            if (MATH_b_IsExactlyNulVector(&ld)) continue;
            MATH_NormalizeEqualVector(&ld);
            V local{};
            if (cob->uc_Type == COL_C_Zone_Box) {
                const auto* b = static_cast<const COL_tdst_Box_*>(cob->pst_MathCob->p_Shape);
                const INT_tdst_Box_ box{b->st_Min, b->st_Max};
                // The result is 0 for a miss, else 1, 2 or 3 for the x, y or z axis of the face
                // that was met; hence the face - 1 below.
                const int face = INT_FullRayAABBox(&lo, &ld, &box, &local, m_length, &distance);
                if (face == 0) continue;
                V n{0.0f, 0.0f, 0.0f};
                // The normal points against the ray on that axis. For face 1 and a local direction
                // x of 0.8 the sign is -1 and the local normal (-1, 0, 0).
                const float sign = RayAxis(ld, face - 1) > 0.0f ? -1.0f : 1.0f;
                (face == 1 ? n.x : (face == 2 ? n.y : n.z)) = sign;
                MATH_TransformVectorNoScale(&normal, global, &n);
                if (!MATH_b_IsExactlyNulVector(&normal)) MATH_NormalizeEqualVector(&normal);
            } else {
                const auto* c = static_cast<const COL_tdst_Cylinder_*>(cob->pst_MathCob->p_Shape);
                const V axis{0.0f, 0.0f, 1.0f};
                if (!INT_b_FullRayCylinderCenter(&lo, &ld, &c->st_Center, &axis, c->f_Radius, c->f_HalfHeight,
                                                 m_length, &distance, &local, nullptr))
                    continue;
                // A cylinder reports the reversed ray direction as its normal, not that of its
                // surface.
                normal = RayScale(m_direction, -1.0f);
            }
            MATH_TransformVertex(&point, global, &local);
        }
        Accept(object, distance, point, normal, kNoIndex, kNoIndex, kNoIndex, material);
    }
}

OBJ_tdst_GameObject_* Cast::Run() {
    // The outputs are reset before the first early return, so a cast that finds no candidates
    // still reads as no hit and visible. The caller's count must start at 0 because Accept uses it
    // as the index of the next free slot.
    m_world->ul_RayNbCrossed = 0;
    if (m_o.pi_Visibility != nullptr) *m_o.pi_Visibility = 1;
    if (m_o.pul_HitCount != nullptr) *m_o.pul_HitCount = 0;
    Candidates candidates;
    // An explicit table comes first, then the detection list of the neighbour source, and the
    // world's own collision table only when neither is given.
    if (m_o.pst_Table != nullptr) {
        candidates.table = m_o.pst_Table;
    } else if (m_o.pst_NeighbourSource != nullptr) {
        // The list is brought up to date before it is read; without a manager it is used as it
        // stands.
        if (SnP::Manager::sm_pInstance != nullptr)
            SnP::Manager::sm_pInstance->EnsureDetectionListIsValid(m_o.pst_NeighbourSource);
        COL_tdst_Base_* base = COL_pst_GetBase(m_o.pst_NeighbourSource);
        candidates.list = base != nullptr ? static_cast<COL_tdst_DetectionList_*>(base->pst_DetectionList) : nullptr;
        if (candidates.list == nullptr || candidates.list->dpst_Objects == nullptr) return nullptr;
    } else {
        candidates.table = &m_world->st_EOT.st_ColMap;
    }
    // The service may not be installed. The main actor is then null, which no candidate equals, so
    // i_SkipMainActor excludes nothing.
    OBJ_tdst_GameObject_* mainActor =
        WOR_g_Services.AI_pst_GetMainActor != nullptr ? WOR_g_Services.AI_pst_GetMainActor() : nullptr;
    const uint32_t n = candidates.Count();
    for (uint32_t i = 0; i < n && !m_done && !Full(); ++i) {
        OBJ_tdst_GameObject_* object = candidates.At(i);
        if (object == nullptr || object->pst_GlobalMatrix == nullptr || !Eligible(object, mainActor)) continue;
        // A detection list may hold objects without a collision map. They are dropped before the
        // collecting step below, whereas from a table a marked object is collected even without
        // one.
        if (m_o.pst_NeighbourSource != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0)
            continue;
        if (!HitsVolume(object, &m_origin, &m_direction, m_length)) continue;
        // For a marked object, meeting its volume is enough: it is listed as crossed and never
        // blocks the ray.
        if (m_o.i_Collect != 0 && (object->ul_StatusAndControlFlags & kStatusCrossed) != 0) {
            // The list holds 16 objects. A 17th replaces the one in slot 15 and the count stays at
            // 16, so the last entry is always the latest crossed.
            if (m_world->ul_RayNbCrossed < 16)
                m_world->apst_RayCrossed[m_world->ul_RayNbCrossed++] = object;
            else
                m_world->apst_RayCrossed[15] = object;
            continue;
        }
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0) continue;
        COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
        if (map == nullptr || map->uc_NbOfCob == 0 || map->dpst_Cob == nullptr || map->dpst_Cob[0] == nullptr)
            continue;
        // The first cob decides for the whole object: if it is made of triangles, only that cob is
        // tested; otherwise the mathematical cobs are.
        if (map->dpst_Cob[0]->uc_Type == COL_C_Cob_Triangles)
            Triangles(object, map, map->dpst_Cob[0]);
        else
            Mathematical(object, map);
    }
    return m_result;
}

}  // namespace col_ray


OBJ_tdst_GameObject_* COL_ColMap_RayCast(WOR_tdst_World_* world, OBJ_tdst_GameObject_* caster,
                                         const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                                         float maxLength, const COL_tdst_RayCast_& options) {
    // With a null argument nothing is written, not even the outputs named in the options. The
    // direction should have unit length: volume tests use it as given with maxLength, while
    // Triangles normalises its local copy and compares distances in those same units. The caster
    // may be null.
    if (world == nullptr || origin == nullptr || direction == nullptr) return nullptr;
    return col_ray::Cast(world, caster, origin, direction, maxLength, options).Run();
}

OBJ_tdst_GameObject_* COL_RayBV(TAB_tdst_PFtable_* table, MATH_tdst_Vector_* origin, MATH_tdst_Vector_* direction,
                                float distance, uint32_t include, uint32_t exclude, uint32_t kind, int skipMarked) {
    // Finds the nearest object by bounding volume alone, without looking at cobs. Unlike Cast it
    // asks only that an object be in the engine, not that it be active.
    if (table == nullptr || table->p_Table == nullptr || origin == nullptr || direction == nullptr) return nullptr;
    OBJ_tdst_GameObject_* nearest = nullptr;
    for (TAB_tdst_PFelem_* e = table->p_Table; e < table->p_NextElem; ++e) {
        if (TAB_b_IsAHole(e->p_Pointer)) continue;
        auto* object = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        const uint32_t status = object->ul_StatusAndControlFlags;
        if ((status & col_ray::kStatusInEngine) == 0 || (skipMarked != 0 && (status & col_ray::kStatusCrossed) != 0)) continue;
        if (!OBJ_b_TestFlag(object, include, exclude, kind)) continue;
        if (object->pst_BV == nullptr || object->pst_GlobalMatrix == nullptr) continue;
        float along = -1.0f;
        bool hit = false;
        const int32_t volume = OBJ_BV_GetType(object->pst_BV);
        if (volume == OBJ_C_BV_Sphere) {
            hit = COL_RaySphereBV(origin, direction, object, &along, distance);
        } else if (volume == OBJ_C_BV_Cylinder) {
            const float* bv = object->pst_BV;
            const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
            MATH_tdst_Vector_ centre;
            MATH_TransformVertex(&centre, object->pst_GlobalMatrix, &local);
            hit = col_ray::RayCylinderDistance(origin, direction, centre, bv[3], bv[4], distance, &along);
        } else {
            hit = COL_RayAABBox(origin, direction, object, &along, distance);
        }
        // A distance of -1 means the origin is inside the volume, or that none was given. Such an
        // object is ignored, so a ray starting within a large volume can still find what lies
        // beyond.
        if (!hit || along == -1.0f) continue;
        // The parameter doubles as the best distance so far; the next volumes are tested with this
        // shorter reach.
        distance = along;
        nearest = object;
    }
    return nearest;
}

bool COL_RaySphereBV(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                     OBJ_tdst_GameObject_* object, float* distance, float maxLength) {
    const float* bv = object->pst_BV;
    const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
    INT_tdst_Sphere_ sphere{};
    MATH_TransformVertex(&sphere.st_Center, object->pst_GlobalMatrix, &local);
    sphere.f_Radius = bv[3];
    const float r = sphere.f_Radius;
    // The corner of the cube around the sphere that lies farthest along the ray. If even that is
    // behind the origin, so is the sphere. With centre 0, radius 1, origin (3, 0, 0) and direction
    // (1, 0, 0), the corner is (1, 1, 1) and the product -2, so the exact test is spared.
    const MATH_tdst_Vector_ corner{sphere.st_Center.x + (direction->x >= 0.0f ? r : -r),
                   sphere.st_Center.y + (direction->y >= 0.0f ? r : -r),
                   sphere.st_Center.z + (direction->z >= 0.0f ? r : -r)};
    MATH_tdst_Vector_ toCorner;
    MATH_SubVector(&toCorner, &corner, origin);
    if (MATH_f_DotProduct(&toCorner, direction) < 0.0f) return false;
    return INT_FullRaySphere(origin, direction, &sphere, nullptr, maxLength, distance);
}

bool COL_RayAABBox(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction, const INT_tdst_Box_* box,
                   float* distance, float maxLength) {
    // The per-axis rejection is cheap and runs first; only boxes that the segment's extent touches
    // reach the exact test.
    const MATH_tdst_Vector_ end = col_ray::RayAdd(*origin, col_ray::RayScale(*direction, maxLength));
    if (COL_Reject_RayAABBox(direction, origin, &end, &box->st_Min, &box->st_Max)) return false;
    return INT_FullRayAABBox(origin, direction, box, nullptr, maxLength, distance) != 0;
}

bool COL_RayAABBox(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                   OBJ_tdst_GameObject_* object, float* distance, float maxLength) {
    const float* bv = object->pst_BV;
    // Only the object's translation is added, so the volume stays aligned with the world axes
    // however the object is turned.
    const MATH_tdst_Vector_& t = object->pst_GlobalMatrix->T;
    const INT_tdst_Box_ box{{bv[0] + t.x, bv[1] + t.y, bv[2] + t.z}, {bv[3] + t.x, bv[4] + t.y, bv[5] + t.z}};
    return COL_RayAABBox(origin, direction, &box, distance, maxLength);
}

bool COL_RayCylinderBV(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                       OBJ_tdst_GameObject_* object, float maxLength) {
    const float* bv = object->pst_BV;
    const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
    MATH_tdst_Vector_ centre;
    MATH_TransformVertex(&centre, object->pst_GlobalMatrix, &local);
    const float dx = origin->x - centre.x, dy = origin->y - centre.y;
    // An origin within the circle passes at any height. This errs towards a hit, which suits a
    // filter that the shape tests follow.
    if (dx * dx + dy * dy < bv[3] * bv[3]) return true;
    const MATH_tdst_Vector_ axis{0.0f, 0.0f, 1.0f};
    return INT_b_FullRayCylinderCenter(origin, direction, &centre, &axis, bv[3], bv[4], maxLength, nullptr, nullptr,
                                       nullptr);
}

bool COL_Reject_RayAABBox(const MATH_tdst_Vector_* direction, const MATH_tdst_Vector_* origin,
                          const MATH_tdst_Vector_* end, const MATH_tdst_Vector_* minimum,
                          const MATH_tdst_Vector_* maximum) {
    // On each axis the segment runs from o to e, and the direction's sign tells which is lower.
    // With o 0, e 5 and a box from 6 to 8, e is below lo and the box is refused. False does not
    // prove a hit: a diagonal segment can overlap on all three axes and still pass by.
    for (int k = 0; k < 3; ++k) {
        const float o = col_ray::RayAxis(*origin, k), e = col_ray::RayAxis(*end, k), lo = col_ray::RayAxis(*minimum, k), hi = col_ray::RayAxis(*maximum, k);
        if (col_ray::RayAxis(*direction, k) > 0.0f ? (o > hi || e < lo) : (o < lo || e > hi)) return true;
    }
    return false;
}

bool COL_Reject_RayTriangle(const MATH_tdst_Vector_* direction, const MATH_tdst_Vector_* origin,
                            const MATH_tdst_Vector_* end, const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                            const MATH_tdst_Vector_* c) {
    // A triangle lying flat in an axis plane gives a box of no thickness. The comparisons in
    // COL_Reject_RayAABBox are strict, so a segment that just touches it is kept.
    const MATH_tdst_Vector_ lo{fMin3(a->x, b->x, c->x), fMin3(a->y, b->y, c->y), fMin3(a->z, b->z, c->z)};
    const MATH_tdst_Vector_ hi{fMax3(a->x, b->x, c->x), fMax3(a->y, b->y, c->y), fMax3(a->z, b->z, c->z)};
    return COL_Reject_RayAABBox(direction, origin, end, &lo, &hi);
}

bool OBJ_b_TestCameraRaySensitivity(OBJ_tdst_GameObject_* object) {
    const COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    // An object without a usable first cob counts as sensitive, so this filter never removes it.
    if (map == nullptr || map->uc_NbOfCob == 0 || map->dpst_Cob == nullptr || map->dpst_Cob[0] == nullptr) return true;
    return (map->dpst_Cob[0]->uc_Flags & COL_C_Cob_CameraPass) == 0;
}

namespace {

// The draw pass's cast from the camera to the main actor: every object hit,
// one-sided, without size filters.
uint32_t DrawPassRayCast(WOR_tdst_World_* world, OBJ_tdst_GameObject_* actor, const MATH_tdst_Vector_* origin,
                         const MATH_tdst_Vector_* direction, float length, OBJ_tdst_GameObject_** hits,
                         uint32_t capacity) {
    // Passed as the hit counter, so it gives both the next slot in hits and the return value. The
    // actor is the caster and so never appears among the hits, which come in candidate order, not
    // sorted by distance.
    uint32_t count = 0;
    COL_tdst_RayCast_ options;
    options.ppst_Hits = hits;
    options.ul_Capacity = capacity;
    options.pul_HitCount = &count;
    COL_ColMap_RayCast(world, actor, origin, direction, length, options);
    return count;
}

}  // namespace

// Lets the visibility code call the cast through its service table; it has to run before that
// entry is used.
void COL_Ray_InitServices() { VIS_g_Services.COL_ColMap_RayCast = &DrawPassRayCast; }
