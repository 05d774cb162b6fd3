// Cobs built at run time (a sphere, or indexed triangles from a mesh), the
// neighbours of triangle cobs, and the turning of line events when a solid
// settles (col.h). Main thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/physics/col_vec.h"
#include "engine/world/object/obj.h"
#include "render/model/geo.h"

using namespace colv;

namespace {

// Returns null unless the object has the visual flag, a base, a visual and an initialised
// structure whose type is geometric. That type test is what makes the final cast valid, so it must
// come before it.
GEO_tdst_Object_* VisualMesh(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_Visu == nullptr) {
        return nullptr;
    }
    GRO_tdst_Struct_* visual = object->pst_Base->pst_Visu->pst_Object;
    if (visual == nullptr || visual->i == nullptr || GRO_ul_Struct_GetType(visual) != GRO_Cul_Geometric) return nullptr;
    return reinterpret_cast<GEO_tdst_Object_*>(visual);
}

// The triangles of one mesh element as point-index triples.
void ElementTriangles(const GEO_tdst_Object_* mesh, const GEO_tdst_ElementIndexedTriangles_& element, bool fromBuffer,
                      std::vector<uint32_t>& out) {
    // The caller hands in the same vector for each element, so the triples of the previous one
    // have to go first. An early return then simply means no triangles.
    out.clear();
    if (!fromBuffer) {
        for (int32_t t = 0; t < element.l_NbTriangles && element.dst_Triangle != nullptr; ++t) {
            for (uint16_t i : element.dst_Triangle[t].auw_Index) out.push_back(i);
        }
        return;
    }
    const GEO_IndexBuffer& ib = element.o_IndexBuffer;
    if (ib.mp_Data == nullptr || !ib.HasSlot(GEO_IndexBuffer::Slot_Position)) return;
    const uint32_t n = ib.mul_VertexCount;
    // In a strip each index after the second closes a triangle with the two before it, so 5
    // indices give (0,1,2), (1,2,3) and (2,3,4). Writing the bound as t + 2 < n avoids the
    // unsigned wrap that n - 2 would have for n below 2.
    if (ib.ml_Strip != 0) {
        for (uint32_t t = 0; t + 2 < n; ++t) {
            for (uint32_t k = 0; k < 3; ++k) out.push_back(ib.GetPositionIndex(t + k));
        }
    } else {
        // A list takes separate triples and drops an incomplete tail: 7 indices give two
        // triangles, and the seventh is ignored.
        for (uint32_t t = 0; t + 2 < n; t += 3) {
            for (uint32_t k = 0; k < 3; ++k) out.push_back(ib.GetPositionIndex(t + k));
        }
    }
    (void)mesh;
}

}  // namespace

// Nothing is returned. Failure shows as pst_MathCob still being null, which COL_ColMap_AddCob
// tests on its zeroed cob. The cob is not written to until both blocks exist.
void COL_ColMap_AddSphere(COL_tdst_Cob_* cob, const COL_tdst_Cob_* source, const MATH_tdst_Vector_* centre) {
    auto* math = static_cast<COL_tdst_Mathematical_*>(COL_p_AllocZero(sizeof(COL_tdst_Mathematical_)));
    auto* sphere = static_cast<COL_tdst_Sphere_*>(COL_p_AllocZero(sizeof(COL_tdst_Sphere_)));
    if (math == nullptr || sphere == nullptr) {
        _MEM_Free(math);
        _MEM_Free(sphere);
        return;
    }
    // The shape is read as a sphere only when the source cob says it is one. With any other source
    // the radius falls back to 1, though the flags are still copied from it.
    const COL_tdst_Sphere_* from = source != nullptr && source->uc_Type == COL_C_Zone_Sphere &&
                                           source->pst_MathCob != nullptr
                                       ? static_cast<const COL_tdst_Sphere_*>(source->pst_MathCob->p_Shape)
                                       : nullptr;
    sphere->f_Radius = from != nullptr ? from->f_Radius : 1.0f;
    if (source != nullptr) cob->uc_Flags = source->uc_Flags;
    // An explicit centre wins over the source sphere's centre, and the origin is the last resort.
    sphere->st_Center = centre != nullptr ? *centre : (from != nullptr ? from->st_Center : V{0.0f, 0.0f, 0.0f});
    math->p_Shape = sphere;
    cob->pst_MathCob = math;
    cob->uc_Type = COL_C_Zone_Sphere;
}

// Builds points, elements, triangles and face normals from the given mesh, or from the object's
// visual mesh when none is given. The object may be null if a mesh is passed; the scale is then 1.
// When a later step fails, the partial geometry is released here, leaving the caller just the cob
// itself to free. Neighbours are not computed here.
bool COL_ColMap_AddGeometric(COL_tdst_Cob_* cob, GEO_tdst_Object_* mesh, OBJ_tdst_GameObject_* object) {
    if (mesh == nullptr) mesh = VisualMesh(object);
    if (cob == nullptr || mesh == nullptr || mesh->l_NbElements <= 0 || mesh->dst_Element == nullptr) return false;
    const GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    // This choice governs both the points and the triangle indices. They have to come from the
    // same source, because an index has meaning only against the point array it was made for.
    const bool fromBuffer = vb.HasStream(GEO_VertexBuffer::Stream_Positions);
    const bool plainPoints = mesh->dst_Point != nullptr && (mesh->ul_Flags & GEO_Cul_Flag_Compressed16) == 0;
    // Compressed points without a position stream count as zero and are refused below. The upper
    // limit also catches a negative l_NbPoints, which becomes a huge unsigned value. With the full
    // 65536 points the highest index is 65535, which still fits.
    const uint32_t points = fromBuffer ? vb.GetNumPosition() : (plainPoints ? static_cast<uint32_t>(mesh->l_NbPoints) : 0u);
    // Triangles name points with 16-bit indices.
    if (points == 0 || points > 0x10000u) return false;
    V scale{1.0f, 1.0f, 1.0f};
    // The scale is multiplied into the stored points, so the cob keeps the size the object had at
    // this moment.
    if (object != nullptr && object->pst_GlobalMatrix != nullptr && (object->pst_GlobalMatrix->lType & MATH_Ci_Scale) != 0)
        MATH_GetScale(&scale, object->pst_GlobalMatrix);

    auto* t = static_cast<COL_tdst_IndexedTriangles_*>(COL_p_AllocZero(sizeof(COL_tdst_IndexedTriangles_)));
    if (t == nullptr) return false;
    const uint32_t elements = static_cast<uint32_t>(mesh->l_NbElements);
    t->dst_Point = static_cast<V*>(COL_p_AllocZero(points * 12u));
    t->dst_Element = static_cast<COL_tdst_ElementIndexedTriangles_*>(
        COL_p_AllocZero(elements * static_cast<uint32_t>(sizeof(COL_tdst_ElementIndexedTriangles_))));
    // The block is attached before its arrays are checked, because COL_FreeTrianglesIndexedCob
    // reaches a partial result through the cob. The counts stay zero until both arrays are known
    // to exist.
    cob->pst_TriangleCob = t;
    cob->uc_Type = COL_C_Cob_Triangles;
    if (t->dst_Point == nullptr || t->dst_Element == nullptr) {
        COL_FreeTrianglesIndexedCob(cob);
        return false;
    }
    t->ul_NbPoints = points;
    t->ul_NbElements = elements;
    for (uint32_t i = 0; i < points; ++i) {
        V p;
        if (fromBuffer) {
            float f[3];
            vb.GetPositionCmpr(i, f);
            p = {f[0], f[1], f[2]};
        } else {
            p = static_cast<const V*>(mesh->dst_Point)[i];
        }
        t->dst_Point[i] = {p.x * scale.x, p.y * scale.y, p.z * scale.z};
    }
    // Normals are gathered across all elements while the triangles are stored per element. A face
    // number therefore runs on from one element to the next: after an element of 2 triangles, the
    // next element's first triangle has normal 2. COL_ComputeProximity numbers triangles the same
    // way.
    std::vector<uint32_t> indices;
    std::vector<V> normals;
    bool ok = true;
    for (uint32_t e = 0; e < elements && ok; ++e) {
        const GEO_tdst_ElementIndexedTriangles_& source = mesh->dst_Element[e];
        COL_tdst_ElementIndexedTriangles_& element = t->dst_Element[e];
        element.ul_MaterialId = static_cast<uint32_t>(static_cast<int32_t>(source.l_MaterialId));
        ElementTriangles(mesh, source, fromBuffer, indices);
        // A triangle naming a point the mesh does not have is left out.
        std::vector<COL_tdst_IndexedTriangle_> kept;
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            // Skipping ahead of both push_back calls keeps triangles and normals in step; dropping
            // just one of the two would shift the face number of each later triangle.
            if (indices[i] >= points || indices[i + 1] >= points || indices[i + 2] >= points) continue;
            COL_tdst_IndexedTriangle_ tri{};
            for (int k = 0; k < 3; ++k) {
                tri.auw_Index[k] = static_cast<uint16_t>(indices[i + k]);
                tri.auw_Prox[k] = COL_C_NoNeighbour;
            }
            kept.push_back(tri);
            const V& a = t->dst_Point[tri.auw_Index[0]];
            const V& b = t->dst_Point[tri.auw_Index[1]];
            const V& c = t->dst_Point[tri.auw_Index[2]];
            normals.push_back(Normalised(Cross(Sub(b, a), Sub(c, a))));
        }
        // An element's triangle count must fit its 16-bit field. The total is limited so that the
        // highest face number stays below COL_C_NoNeighbour and cannot be mistaken for that mark.
        if (kept.size() > 0xFFFF || normals.size() > COL_C_NoNeighbour) {
            ok = false;
            break;
        }
        element.uw_NbTriangles = static_cast<uint16_t>(kept.size());
        // An element without usable triangles keeps its place with a zero count and a null array,
        // so element numbers still match those of the mesh.
        if (kept.empty()) continue;
        element.dst_Triangle = static_cast<COL_tdst_IndexedTriangle_*>(
            COL_p_AllocZero(static_cast<uint32_t>(kept.size() * sizeof(COL_tdst_IndexedTriangle_))));
        if (element.dst_Triangle == nullptr) {
            ok = false;
            break;
        }
        std::memcpy(element.dst_Triangle, kept.data(), kept.size() * sizeof(COL_tdst_IndexedTriangle_));
    }
    if (ok && !normals.empty()) {
        t->dst_FaceNormal = static_cast<V*>(COL_p_AllocZero(static_cast<uint32_t>(normals.size() * 12u)));
        ok = t->dst_FaceNormal != nullptr;
        if (ok) std::memcpy(t->dst_FaceNormal, normals.data(), normals.size() * 12u);
        t->ul_NbFaces = static_cast<uint32_t>(normals.size());
    }
    if (!ok || normals.empty()) {
        COL_FreeTrianglesIndexedCob(cob);
        return false;
    }
    return true;
}

// The kind decides how source is read: a cob to copy from for a sphere, a mesh for triangles. A
// mismatched pointer would be misread, as nothing checks it. A null source is accepted for both,
// and centre matters only for spheres. The cob is finished before the map's list changes, so a
// failure leaves the list as it was. The map holds the returned cob.
COL_tdst_Cob_* COL_ColMap_AddCob(OBJ_tdst_GameObject_* object, uint8_t kind, void* source,
                                 const MATH_tdst_Vector_* centre, const char*) {
    if (kind != COL_C_Zone_Sphere && kind != COL_C_Cob_Triangles) return nullptr;
    COL_AllocColMap(object);
    COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    if (map == nullptr || map->uc_NbOfCob >= COL_C_MaxCobs) return nullptr;
    auto* cob = static_cast<COL_tdst_Cob_*>(COL_p_AllocZero(sizeof(COL_tdst_Cob_)));
    if (cob == nullptr) return nullptr;
    cob->uw_NbOfInstances = 1;
    if (kind == COL_C_Zone_Sphere) {
        COL_ColMap_AddSphere(cob, static_cast<const COL_tdst_Cob_*>(source), centre);
        if (cob->pst_MathCob == nullptr) {
            _MEM_Free(cob);
            return nullptr;
        }
    } else {
        // A mesh that gives no triangles gives no cob: every reader of a
        // triangle cob expects its geometry.
        if (!COL_ColMap_AddGeometric(cob, static_cast<GEO_tdst_Object_*>(source), object)) {
            _MEM_Free(cob);
            return nullptr;
        }
        // Neighbours need the final triangles, and computing them before the cob enters the map
        // means no reader of the map finds it without them.
        COL_ComputeProximity(cob);
    }
    // The array is replaced by one exactly one slot longer: with 3 cobs, 4 slots are allocated and
    // the new cob lands at index 3. Cobs keep their addresses, but a saved copy of dpst_Cob goes
    // stale.
    auto** grown = static_cast<COL_tdst_Cob_**>(
        _MEM_p_Alloc(static_cast<uint32_t>((map->uc_NbOfCob + 1u) * sizeof(COL_tdst_Cob_*)), "COL::Cobs"));
    if (grown == nullptr) {
        // The cob owns its shape by now, so freeing the bare structure would leak it.
        COL_DestroyCob(cob);
        return nullptr;
    }
    if (map->uc_NbOfCob > 0) std::memcpy(grown, map->dpst_Cob, map->uc_NbOfCob * sizeof(COL_tdst_Cob_*));
    _MEM_Free(map->dpst_Cob);
    grown[map->uc_NbOfCob++] = cob;
    map->dpst_Cob = grown;
    return cob;
}

// Writes into auw_Prox the global number of the neighbour across each edge, or COL_C_NoNeighbour.
// A first pass lists triangles by edge; a second picks one from each list.
void COL_ComputeProximity(COL_tdst_Cob_* cob) {
    if (cob == nullptr || cob->uc_Type != COL_C_Cob_Triangles || cob->pst_TriangleCob == nullptr) return;
    COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
    std::vector<COL_tdst_IndexedTriangle_*> all;
    for (uint32_t e = 0; e < t->ul_NbElements; ++e) {
        for (uint32_t i = 0; i < t->dst_Element[e].uw_NbTriangles; ++i) all.push_back(&t->dst_Element[e].dst_Triangle[i]);
    }
    // Triangles by the undirected edges they own, in global order: the
    // quadratic search "every other triangle, in order, until all three
    // edges are found" gives the same answer from these lists.
    auto edgeKey = [](uint32_t a, uint32_t b) { return a < b ? (a << 16) | b : (b << 16) | a; };
    // The smaller index goes in the high half, so both directions of an edge meet in one list: 3-5
    // and 5-3 both give 3 * 65536 + 5 = 196613.
    std::unordered_map<uint32_t, std::vector<uint32_t>> byEdge;
    byEdge.reserve(all.size() * 3);
    // This order fixes the meaning of auw_Prox: slot 0 is edge 0-1, slot 1 is edge 0-2 and slot 2
    // is edge 1-2.
    constexpr int kEdge[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (uint32_t g = 0; g < all.size(); ++g) {
        const uint16_t* idx = all[g]->auw_Index;
        for (const auto& e : kEdge) {
            std::vector<uint32_t>& list = byEdge[edgeKey(idx[e[0]], idx[e[1]])];
            // A triangle with a repeated point, such as (4,4,7), meets edge 4-7 twice. Numbers are
            // added in rising order, so comparing with the last entry is enough to prevent a
            // duplicate.
            if (list.empty() || list.back() != g) list.push_back(g);
        }
    }
    // Counts how many corners of a occur in b. Exactly 2 makes a neighbour: (0,1,2) and (2,1,3)
    // qualify, while (0,1,2) and (0,2,1) share 3 and are not linked.
    auto shared = [](const uint16_t* a, const uint16_t* b) {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += a[i] == b[0] || a[i] == b[1] || a[i] == b[2];
        return n;
    };
    for (uint32_t g = 0; g < all.size(); ++g) {
        const uint16_t* idx = all[g]->auw_Index;
        int64_t first[3] = {-1, -1, -1};
        std::vector<uint32_t> lists[3];
        for (int s = 0; s < 3; ++s) {
            for (uint32_t u : byEdge[edgeKey(idx[kEdge[s][0]], idx[kEdge[s][1]])]) {
                if (u != g && shared(idx, all[u]->auw_Index) == 2) lists[s].push_back(u);
            }
            if (!lists[s].empty()) first[s] = lists[s].front();
        }
        const bool allFound = first[0] >= 0 && first[1] >= 0 && first[2] >= 0;
        // The search being reproduced ends at the triangle that completes the third edge, and
        // until then a later match replaces an earlier one. Lists {2,5,9}, {4} and {7} stop at 7
        // and give 5, 4 and 7. Were the third list empty, the search would run to the end and give
        // 9, 4 and no neighbour.
        const int64_t stop = allFound ? std::max(first[0], std::max(first[1], first[2])) : INT64_MAX;
        for (int s = 0; s < 3; ++s) {
            uint16_t chosen = COL_C_NoNeighbour;
            for (uint32_t u : lists[s]) {
                if (static_cast<int64_t>(u) <= stop) chosen = static_cast<uint16_t>(u);
            }
            all[g]->auw_Prox[s] = chosen;
        }
    }
}

// Finds the local axis nearest the vertical and turns the event's lines so that their local Z
// falls on whichever end of that axis points up. The turn is a quarter or a half about local X or
// Y, with the pivot held in place.
void EvtObj_FlipForZOnTop(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* matrix,
                          const MATH_tdst_Vector_* pivot) {
    COL_tdst_EventObject_* event = COL_pst_GetEventObject(object);
    if (event == nullptr || matrix == nullptr || pivot == nullptr) return;
    const float z0 = std::fabs(matrix->Iz), z1 = std::fabs(matrix->Jz), z2 = std::fabs(matrix->Kz);
    // Ties favour Z, then Y: sizes 0.1, 0.7, 0.7 choose row 2, and 0.7, 0.7, 0.1 choose row 1.
    int row = 1;
    if (z0 > z1) row = 0;
    if (z2 >= std::max(z0, z1)) row = 2;
    constexpr float kQuarter = 1.5707963f;
    MATH_tdst_Matrix_ r;
    // Each lambda below writes two rows of the matrix, so the row of the axis turned about has to
    // be in place already.
    MATH_SetIdentityMatrix(&r);
    auto aboutY = [&](float a) {
        r.Ix = std::cos(a), r.Iy = 0.0f, r.Iz = -std::sin(a);
        r.Kx = std::sin(a), r.Ky = 0.0f, r.Kz = std::cos(a);
    };
    auto aboutX = [&](float a) {
        r.Jx = 0.0f, r.Jy = std::cos(a), r.Jz = std::sin(a);
        r.Kx = 0.0f, r.Ky = -std::sin(a), r.Kz = std::cos(a);
    };
    if (row == 0) {
        // Points are row vectors, so row K is where local Z goes. A positive quarter turn makes it
        // (1,0,0), right when local X points up; the negative one makes it (-1,0,0) for X pointing
        // down.
        aboutY(matrix->Iz >= 0.0f ? kQuarter : -kQuarter);
    } else if (row == 1) {
        aboutX(matrix->Jz >= 0.0f ? -kQuarter : kQuarter);
    } else if (matrix->Kz < 0.0f) {
        aboutX(2.0f * kQuarter);
    } else {
        // Z is already on top, so no turn is built and the event goes to EvtObj_Reinit instead.
        EvtObj_Reinit(event);
        return;
    }
    // About the axis through the pivot: p -> pivot + (p - pivot) x R.
    const V turned{pivot->x * r.Ix + pivot->y * r.Jx + pivot->z * r.Kx,
                   pivot->x * r.Iy + pivot->y * r.Jy + pivot->z * r.Ky,
                   pivot->x * r.Iz + pivot->y * r.Jz + pivot->z * r.Kz};
    // The translation cancels the pivot's own movement. With pivot (0,0,2) and Jz positive, the
    // turn takes it to (0,2,0), so T is (0,-2,2) and the pivot maps back to itself.
    r.T = Sub(*pivot, turned);
    r.lType = MATH_Ci_Rotation | MATH_Ci_Translation;
    EvtObj_Rotate(event, &r);
}
