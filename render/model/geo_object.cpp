// The mesh record: creation, content allocation and freeing, the operations
// of GRO type 1 and the override rule of its flags. Any thread that loads
// (creation, freeing); the table is filled once at module start.
#include <cstring>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/mat.h"

namespace {

// Returns null when the allocation fails, so callers test the result or store the null; the memset
// runs only on a real block.
void* ZeroedDefault(uint32_t bytes, uint16_t alignment, const char* tag) {
    void* p = _MEM_p_AllocAlign(bytes, alignment, tag);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// The MEM2 heap, or the default allocator on a host run without one.
void* ZeroedMem2(uint32_t bytes, uint16_t alignment, const char* tag) {
    // Size and alignment are the same for both tries, and GEO_FreeContent releases the result
    // through _MEM_Free whichever heap served it.
    void* p = _MEM_p_AllocAlign2(bytes, alignment, tag);
    if (p == nullptr) p = _MEM_p_AllocAlign(bytes, alignment, tag);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// Pointer and count are reset together because the draw path tests both before it uses buckets. A
// second call does nothing, since delete[] accepts null.
void DestroyBuckets(GEO_tdst_ElementIndexedTriangles_* element) {
    delete[] element->pst_StitchBuckets;
    element->pst_StitchBuckets = nullptr;
    element->uc_NbStitchBuckets = 0;
}

}  // namespace

// The rules run in order and each sees the bits left by those before it. The 0x04 rule depends on
// this: 0x20 alone gives 0x24, but 0x60 first gains 0x10 from its 0x40 bit, which then keeps 0x04
// off, giving 0x70. The last two rules can only clear their bit. Applying the function to its own
// result changes nothing.
uint32_t GEO_ApplyOverrides(uint32_t f) {
    const auto set = [&f](uint32_t bit, bool on) { f = on ? (f | bit) : (f & ~bit); };
    set(0x1000, (f & 0x3000) != 0 && (f & 0x4000) == 0);
    set(0x10, (f & 0x50) != 0);
    set(0x04, (f & 0x24) != 0 && (f & 0x10) == 0);
    set(0x80, (f & 0x80) != 0 && (f & 0x200) == 0);
    set(0x100, (f & 0x100) != 0 && (f & 0x400) == 0);
    return f;
}

// Null comes back only when the record itself cannot be allocated; a failed content array leaves
// its pointer null in a mesh that is still returned. With a vertex buffer the point, UV, colour
// and record counts stay 0, so GEO_AllocContent then allocates the elements alone.
GEO_tdst_Object_* GEO_pst_Create(int32_t points, int32_t uvs, int32_t elements, int32_t colours, int32_t records,
                                 int32_t secondUvs, int withVertexBuffer) {
    void* block = _MEM_p_AllocAlign(sizeof(GEO_tdst_Object_), 16, "GEO_Object");
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(GEO_tdst_Object_));
    auto* mesh = static_cast<GEO_tdst_Object_*>(block);
    // The block is raw memory, so the buffer member is constructed in place. This has to follow
    // the memset, which would otherwise wipe the constructed state; GEO_Free runs the matching
    // destructor.
    new (&mesh->o_VertexBuffer) GEO_VertexBuffer();
    GRO_Struct_Init(&mesh->st_Id, GRO_Cul_Geometric);
    if (withVertexBuffer != 0) {
        if (points != 0 || colours != 0 || uvs != 0 || secondUvs != 0) {
            (void)mesh->o_VertexBuffer.Create(GEO_VertexBuffer::Usage_Mem2, static_cast<uint32_t>(points),
                                              static_cast<uint32_t>(points), static_cast<uint32_t>(colours),
                                              static_cast<uint32_t>(uvs), static_cast<uint32_t>(secondUvs),
                                              GEO_VertexBuffer::Compression_None);
        }
    } else {
        mesh->l_NbPoints = points;
        mesh->l_NbUVs = uvs;
        mesh->l_NbColors = colours;
        mesh->l_NbRecords = records;
        mesh->l_NbSecondUVs = secondUvs;
    }
    mesh->l_NbElements = elements;
    GEO_AllocContent(mesh, true);
    return mesh;
}

// Sizes come from the counts and flags already in the record, so those must be set first. Pointers
// are overwritten without freeing what they held: call it on a mesh that has no content.
void GEO_AllocContent(GEO_tdst_Object_* mesh, bool withNormals) {
    const bool compressed = (mesh->ul_Flags & GEO_Cul_Flag_Compressed16) != 0;
    if (mesh->l_NbPoints > 0) {
        const auto n = static_cast<uint32_t>(mesh->l_NbPoints);
        // Ten points take 60 bytes compressed and 120 otherwise; normals take 12 bytes each in
        // both cases.
        mesh->dst_Point = ZeroedMem2(n * (compressed ? 6u : 12u), 32, "GEO_Points");
        mesh->dst_PointNormal =
            withNormals ? static_cast<MATH_tdst_Vector_*>(ZeroedMem2(n * 12u, 32, "GEO_Normals")) : nullptr;
        if (mesh->l_NbColors > 0) {
            // One extra word is allocated because word 0 holds the count: 100 colours take 404
            // bytes. Colours and records are skipped altogether when the mesh has no points.
            mesh->dul_PointColors = static_cast<uint32_t*>(
                ZeroedMem2((static_cast<uint32_t>(mesh->l_NbColors) + 1u) * 4u, 16, "GEO_Colors"));
            if (mesh->dul_PointColors != nullptr) mesh->dul_PointColors[0] = static_cast<uint32_t>(mesh->l_NbColors);
        }
        if (mesh->l_NbRecords > 0)
            mesh->dst_Records = ZeroedDefault(static_cast<uint32_t>(mesh->l_NbRecords) * 16u, 16, "GEO_Records");
    }
    if (mesh->l_NbUVs > 0)
        mesh->dst_UV = static_cast<GEO_tdst_UV_*>(
            ZeroedMem2(static_cast<uint32_t>(mesh->l_NbUVs) * (compressed ? 4u : 8u), 32, "GEO_UVs"));
    if (mesh->l_NbSecondUVs > 0)
        mesh->dst_SecondUV =
            ZeroedDefault(static_cast<uint32_t>(mesh->l_NbSecondUVs) * (compressed ? 4u : 8u), 32, "GEO_UV1");
    if (mesh->l_NbElements > 0) {
        const auto n = static_cast<uint32_t>(mesh->l_NbElements);
        auto* elements = static_cast<GEO_tdst_ElementIndexedTriangles_*>(
            ZeroedMem2(n * static_cast<uint32_t>(sizeof(GEO_tdst_ElementIndexedTriangles_)), 16, "GEO_Elements"));
        if (elements != nullptr) {
            // Zeroed memory is not yet a constructed object, so each index buffer is built in
            // place; GEO_FreeContent destroys them one by one.
            for (uint32_t i = 0; i < n; ++i) new (&elements[i].o_IndexBuffer) GEO_IndexBuffer();
        } else {
            // Keeps a positive element count from going with a null array, which loops such as the
            // one in GEO_GetTexturesUsed index without a test.
            mesh->l_NbElements = 0;
        }
        mesh->dst_Element = elements;
    }
}

void GEO_AllocElementContent(GEO_tdst_ElementIndexedTriangles_* element) {
    if (element == nullptr) return;
    if (element->l_NbTriangles > 0) {
        // Room for one triangle more than the count, left zeroed: 10 triangles get 11 entries.
        element->dst_Triangle = static_cast<GEO_tdst_IndexedTriangle_*>(ZeroedDefault(
            (static_cast<uint32_t>(element->l_NbTriangles) + 1u) * sizeof(GEO_tdst_IndexedTriangle_), 16,
            "GEO_Triangles"));
    }
    element->aul_Words[0] = element->aul_Words[1] = 0;
}

// Drops the index data and buckets only. The triangle array stays, and the index buffer object is
// emptied but not destroyed, so the element remains usable; GEO_FreeContent does the rest.
void GEO_FreeElementContent(GEO_tdst_ElementIndexedTriangles_* element) {
    if (element == nullptr) return;
    element->o_IndexBuffer.Clear();
    DestroyBuckets(element);
}

// Empties the mesh but keeps the record: the vertex buffer is cleared, not destroyed. Pointers are
// nulled as they are freed, so a repeated call finds no old addresses.
void GEO_FreeContent(GEO_tdst_Object_* mesh) {
    if (mesh == nullptr) return;
    mesh->o_VertexBuffer.Clear();
    GEO_SKN_DestroyObjPonderation(mesh->p_SKN_Objectponderation);
    mesh->p_SKN_Objectponderation = nullptr;
    for (int32_t i = 0; i < mesh->l_NbElements && mesh->dst_Element != nullptr; ++i) {
        GEO_tdst_ElementIndexedTriangles_& e = mesh->dst_Element[i];
        GEO_FreeElementContent(&e);
        _MEM_Free(e.dst_Triangle);
        e.dst_Triangle = nullptr;
        // Pairs with the placement new in GEO_AllocContent and must come before the element array
        // is freed, as the object lives inside it.
        e.o_IndexBuffer.~GEO_IndexBuffer();
    }
    _MEM_Free(mesh->dst_Element);
    mesh->dst_Element = nullptr;
    mesh->l_NbElements = 0;
    // The CPU arrays of a mesh made without a vertex buffer go with it too.
    _MEM_Free(mesh->dst_Point);
    _MEM_Free(mesh->dst_PointNormal);
    _MEM_Free(mesh->dul_PointColors);
    _MEM_Free(mesh->dst_Records);
    _MEM_Free(mesh->dst_UV);
    _MEM_Free(mesh->dst_SecondUV);
    mesh->dst_Point = nullptr;
    mesh->dst_PointNormal = nullptr;
    mesh->dul_PointColors = nullptr;
    mesh->dst_Records = nullptr;
    mesh->dst_UV = nullptr;
    mesh->dst_SecondUV = nullptr;
}

// Drops one reference and destroys the mesh on the last. A count of 3 takes three calls: 3 to 2, 2
// to 1, then the free. A count of 0 frees at once, like 1. Resources of another type are ignored.
void GEO_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_Geometric) return;
    if (resource->ul_NbReferences > 1) {
        --resource->ul_NbReferences;
        return;
    }
    resource->ul_NbReferences = 0;
    // The cast and the final free rely on the resource header sitting at the start of the mesh
    // record.
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(resource);
    GEO_FreeContent(mesh);
    mesh->o_VertexBuffer.~GEO_VertexBuffer();
    // The manager forgets the address while the block is still allocated, before the allocator can
    // hand the same address to something else.
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(resource));
    _MEM_Free(mesh);
}

// Meshes are not copied: the result is null for any input.
GRO_tdst_Struct_* GEO_p_Duplicate(GRO_tdst_Struct_*, const char*, uint32_t) { return nullptr; }

// Answers 1 even when the visual has no object, so the mesh handed back can be null; visu itself
// must not be.
int32_t GEO_l_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = reinterpret_cast<GEO_tdst_Object_*>(visu->pst_Object);
    return 1;
}

// Only the sub-materials the elements draw with are marked, so a texture
// kept for a multi-material's unused slots is not loaded for this mesh; a
// mesh that asks for all sub-materials (or no mesh) marks them all.
void GEO_GetTexturesUsed(GRO_tdst_Struct_* resource, char* used, GRO_tdst_Struct_* material) {
    if (material == nullptr) return;
    if (MAT_ul_Type(material) != GRO_Cul_MaterialMulti) {
        MAT_TestUsedForMat(material, used);
        return;
    }
    auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(resource);
    if (mesh == nullptr || (mesh->ul_Flags & GEO_Cul_Flag_AllSubMaterials) != 0) {
        MAT_TestUsedForMat(material, used);
        return;
    }
    auto* multi = reinterpret_cast<MAT_tdst_Multi_*>(material);
    if (multi->l_NumberOfSubMaterials <= 0 || multi->dpst_SubMaterial == nullptr) return;
    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        int32_t index = mesh->dst_Element[e].l_MaterialId;
        // An id outside the list falls back to the first sub-material: with three of them, both -1
        // and 3 select index 0.
        if (index < 0 || index >= multi->l_NumberOfSubMaterials) index = 0;
        MAT_tdst_Material_* sub = multi->dpst_SubMaterial[index];
        // As for the whole multi-material: a nested multi-material is not
        // followed.
        if (sub != nullptr && MAT_ul_Type(&sub->st_Id) != GRO_Cul_MaterialMulti) MAT_TestUsedForMat(&sub->st_Id, used);
    }
}

// The result can be null, also for a static LOD whose first entry is empty. That first entry is
// returned without a check of its type.
GEO_tdst_Object_* GRO_p_GetMainGeo(GRO_tdst_Struct_* resource) {
    if (resource == nullptr) return nullptr;
    switch (GRO_ul_Struct_GetType(resource)) {
    case GRO_Cul_Geometric:
    case GRO_Cul_SubGeometry: return reinterpret_cast<GEO_tdst_Object_*>(resource);
    case GRO_Cul_StaticLOD: {
        GRO_tdst_Struct_* first = reinterpret_cast<GEO_tdst_StaticLOD_*>(resource)->dpst_Id[0];
        return reinterpret_cast<GEO_tdst_Object_*>(first);
    }
    default: return nullptr;
    }
}

bool OBJ_b_HasNormalMap(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual =
        object != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(object) : nullptr;
    if (visual == nullptr || visual->pst_Object == nullptr ||
        GRO_ul_Struct_GetType(visual->pst_Object) != GRO_Cul_Geometric)
        return false;
    const auto* mesh = reinterpret_cast<const GEO_tdst_Object_*>(visual->pst_Object);
    // The mesh flag is tested first, so the walk over the elements' materials happens only for
    // meshes marked as normal mapped.
    if ((mesh->ul_Flags & GEO_Cul_Flag_NormalMapped) == 0 || mesh->dst_Element == nullptr) return false;
    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        GRO_tdst_Struct_* material = visual->pst_Material != nullptr
                                         ? MAT_pst_SubMaterial(visual->pst_Material, mesh->dst_Element[e].l_MaterialId)
                                         : nullptr;
        // A missing visual material or sub-material is replaced by the default one, so the type
        // test below always has a material to read.
        if (material == nullptr) material = &MAT_gst_DefaultSingleMaterial.st_Id;
        // Only a layered material has layers; a nested multi-material has none of its own.
        if (MAT_ul_Type(material) != GRO_Cul_MaterialMultiTexture) continue;
        if (MAT_HasNormalMap(reinterpret_cast<const MAT_tdst_MultiTexture_*>(material))) return true;
    }
    return false;
}

// Counts the positions in the vertex buffer, not l_NbPoints, so points held only in the CPU array
// are not included.
uint32_t GEO_ul_GetVertexCount(GRO_tdst_Struct_* geometry) {
    if (geometry == nullptr || GRO_ul_Struct_GetType(geometry) != GRO_Cul_Geometric) return 0;
    return reinterpret_cast<GEO_tdst_Object_*>(geometry)->o_VertexBuffer.GetNumPosition();
}

// The output is zeroed first, so a bad index gives the origin. The range test also covers a null
// or non-mesh geometry, whose count is 0; with 8 vertices, indices 0 to 7 are read.
void GEO_GetPositionCmpr(GRO_tdst_Struct_* geometry, uint32_t index, MATH_tdst_Vector_& out) {
    out = {0.0f, 0.0f, 0.0f};
    if (index >= GEO_ul_GetVertexCount(geometry)) return;
    float p[3];
    reinterpret_cast<GEO_tdst_Object_*>(geometry)->o_VertexBuffer.GetPositionCmpr(index, p);
    out = {p[0], p[1], p[2]};
}

void GEO_Init() {
    // A reference, so the assignments below write into the shared table itself; code that works by
    // resource type reaches the mesh operations through this slot.
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_Geometric];
    entry.CreateFromBuffer = &GEO_p_CreateFromBuffer;
    entry.Duplicate = &GEO_p_Duplicate;
    entry.Release = &GEO_Free;
    entry.GetTexturesUsed = &GEO_GetTexturesUsed;
    entry.HasSomethingToRender = &GEO_l_HasSomethingToRender;
    entry.Render = &GEO_Render;
}
