// The emitter mesh: the points, normals and triangles of the main geometry
// of a resource's emitter object, read for particles thrown from its points
// and for particles glued to its triangles. A skinned mesh is read in its
// bind pose. Main thread.
#include <cstring>

#include "engine/world/object/obj.h"
#include "render/effects/pag_local.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

// Picks one source of points, and b_Buffered records the choice so that the point and normal
// readers stay with it: the vertex buffer's position stream wins, and the CPU array is used only
// without that stream.
bool PAG_b_EmitterMesh(OBJ_tdst_GameObject_* emitter, PAG_tdst_EmitterMesh_* out) {
    *out = {};
    if (emitter == nullptr || emitter->pst_Base == nullptr || emitter->pst_Base->pst_Visu == nullptr) return false;
    GRO_tdst_Struct_* gro = OBJ_p_GetGro(emitter);
    GEO_tdst_Object_* mesh = gro != nullptr ? GRO_p_GetMainGeo(gro) : nullptr;
    if (mesh == nullptr) return false;
    const GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    const bool buffered = vb.HasStream(GEO_VertexBuffer::Stream_Positions);
    const uint32_t points = buffered ? vb.GetNumPosition()
                                     : (mesh->dst_Point != nullptr && mesh->l_NbPoints > 0 ? uint32_t(mesh->l_NbPoints) : 0);
    // With at least one point guaranteed here, the later clamps to ul_NbPoints - 1 cannot wrap
    // below zero.
    if (points == 0) return false;
    out->pst_Geo = mesh;
    out->ul_NbPoints = points;
    out->b_Buffered = buffered;
    return true;
}

MATH_tdst_Vector_ PAG_st_MeshPoint(const PAG_tdst_EmitterMesh_& mesh, uint32_t i) {
    if (i >= mesh.ul_NbPoints) i = mesh.ul_NbPoints - 1;
    if (mesh.b_Buffered) {
        float p[3];
        mesh.pst_Geo->o_VertexBuffer.GetPositionCmpr(i, p);
        return {p[0], p[1], p[2]};
    }
    return static_cast<const MATH_tdst_Vector_*>(mesh.pst_Geo->dst_Point)[i];
}

bool PAG_b_MeshNormal(const PAG_tdst_EmitterMesh_& mesh, uint32_t i, MATH_tdst_Vector_* out) {
    const GEO_VertexBuffer& vb = mesh.pst_Geo->o_VertexBuffer;
    // Normals have their own count in the buffer, so i is checked against that and not against the
    // points. A buffered mesh without a normal for i gives false, even if CPU normals exist.
    if (mesh.b_Buffered && vb.HasStream(GEO_VertexBuffer::Stream_Normals) && i < vb.GetNumNormal()) {
        float n[3];
        vb.GetNormalCmpr(i, n);
        *out = {n[0], n[1], n[2]};
        return true;
    }
    if (!mesh.b_Buffered && mesh.pst_Geo->dst_PointNormal != nullptr && i < mesh.ul_NbPoints) {
        *out = mesh.pst_Geo->dst_PointNormal[i];
        return true;
    }
    return false;
}

uint32_t PAG_ul_MeshTriangles(const PAG_tdst_EmitterMesh_& mesh, uint32_t element) {
    const GEO_tdst_Object_* geo = mesh.pst_Geo;
    if (geo->dst_Element == nullptr || element >= static_cast<uint32_t>(geo->l_NbElements)) return 0;
    const GEO_tdst_ElementIndexedTriangles_& e = geo->dst_Element[element];
    if (e.l_NbTriangles > 0 && e.dst_Triangle != nullptr) return static_cast<uint32_t>(e.l_NbTriangles);
    // Elements read from the bigfile keep only their draw command.
    const GEO_IndexBuffer& ib = e.o_IndexBuffer;
    // Triangle t is read as indices 3t to 3t + 2, which does not hold for a strip, so strips count
    // as having no triangles.
    if (ib.mp_Data == nullptr || ib.ml_Strip != 0 || !ib.HasSlot(GEO_IndexBuffer::Slot_Position)) return 0;
    // Leftover indices are dropped: 10 give 3 triangles.
    return ib.mul_VertexCount / 3;
}

bool PAG_b_MeshTriangle(const PAG_tdst_EmitterMesh_& mesh, uint32_t element, uint32_t t, uint32_t corners[3]) {
    if (t >= PAG_ul_MeshTriangles(mesh, element)) return false;
    const GEO_tdst_ElementIndexedTriangles_& e = mesh.pst_Geo->dst_Element[element];
    for (uint32_t k = 0; k < 3; ++k) {
        // This test must match the one in PAG_ul_MeshTriangles, since t was checked against the
        // count of the source chosen there. From the index buffer, triangle 4 reads indices 12, 13
        // and 14.
        corners[k] = e.l_NbTriangles > 0 && e.dst_Triangle != nullptr ? e.dst_Triangle[t].auw_Index[k]
                                                                     : e.o_IndexBuffer.GetPositionIndex(3 * t + k);
        // A damaged index reads the last point, never past the arrays.
        if (corners[k] >= mesh.ul_NbPoints) corners[k] = mesh.ul_NbPoints - 1;
    }
    return true;
}

PAG_tdst_Glue_ PAG_st_GlueOf(const PAG_tdst_P_& p) {
    PAG_tdst_Glue_ glue;
    static_assert(sizeof glue <= sizeof p.st_Speed);
    std::memcpy(&glue, &p.st_Speed, sizeof glue);
    return glue;
}

void PAG_SetGlue(PAG_tdst_P_* p, const PAG_tdst_Glue_& glue) {
    // The glue replaces the speed, so a glued particle has no velocity of its own; bytes the glue
    // does not cover stay zero.
    std::memset(&p->st_Speed, 0, sizeof p->st_Speed);
    std::memcpy(&p->st_Speed, &glue, sizeof glue);
}

// Sums the three corners by weight. The weights are not normalised again, so they should add up to
// 255: 128, 64 and 63 give about 0.50, 0.25 and 0.25, while a smaller sum pulls the point towards
// the mesh's origin.
MATH_tdst_Vector_ PAG_st_GluedPosition(const PAG_tdst_EmitterMesh_& mesh, PAG_tdst_Glue_* glue, bool alongNormal) {
    uint32_t count = PAG_ul_MeshTriangles(mesh, glue->uc_Element);
    if (count == 0) return {0, 0, 0};
    // The reset changes only the caller's glue; it reaches the particle through PAG_SetGlue.
    if (glue->uw_Triangle >= count) glue->uw_Triangle = 0;
    // The index is now below the count, so the lookup cannot fail and its result is ignored.
    uint32_t corners[3];
    (void)PAG_b_MeshTriangle(mesh, glue->uc_Element, glue->uw_Triangle, corners);
    MATH_tdst_Vector_ at{0, 0, 0};
    for (uint32_t k = 0; k < 3; ++k) {
        const float w = static_cast<float>(glue->auc_Weights[k]) / 255.0f;
        at = pagv::Add(at, pagv::Scale(PAG_st_MeshPoint(mesh, corners[k]), w));
        MATH_tdst_Vector_ normal;
        // A corner without a normal adds no offset.
        if (alongNormal && PAG_b_MeshNormal(mesh, corners[k], &normal))
            at = pagv::Add(at, pagv::Scale(normal, w * glue->f_NormalOffset));
    }
    return at;
}
