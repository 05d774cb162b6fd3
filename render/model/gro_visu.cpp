// Visual records: the tie between a game object, the resource it shows, its
// material and its texture. The object code owns the records; this file
// allocates, frees and copies them, holding one reference on each resource
// the record points to.
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/mem.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi_modules.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

GRO_tdst_Visu_* _GRO_AllocVisu(const char* tag) {
    void* block = _MEM_p_Alloc(sizeof(GRO_tdst_Visu_), tag);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(GRO_tdst_Visu_));
    auto* visu = static_cast<GRO_tdst_Visu_*>(block);
    new (visu->ac_VertexBuffer) GEO_VertexBuffer();
    return visu;
}

void GRO_FreeVisu(GRO_tdst_Visu_*& visu) {
    if (visu != nullptr) {
        GRO_VisuVertexBuffer(visu).~GEO_VertexBuffer();
        if (visu->p_Extra != nullptr) _MEM_Free(visu->p_Extra);
        // The light occlusion record is the visual's own: it goes with it.
        if (visu->p_LightOcclusion != nullptr) _MEM_Free(visu->p_LightOcclusion);
        _MEM_Free(visu);
    }
    visu = nullptr;
}

void GRO_FreeVisuContent(GRO_tdst_Visu_* visu, int32_t withVertexBuffer) {
    if (visu == nullptr) return;
    if (withVertexBuffer) GRO_VisuVertexBuffer(visu).Clear();
    if (visu->p_Content != nullptr) _MEM_Free(visu->p_Content);
    visu->p_Content = nullptr;
    visu->ul_NbColors = 0;
}

void GRO_CopyVisuVertexBuffer(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    GRO_VisuVertexBuffer(target) = GRO_VisuVertexBuffer(source);
}

bool GRO_CreateVisuColors(GRO_tdst_Visu_* visu, const uint32_t* colours, uint32_t count) {
    if (visu == nullptr) return false;
    GEO_VertexBuffer& buffer = GRO_VisuVertexBuffer(visu);
    if (count == 0 || colours == nullptr) {
        buffer.Clear();
        return true;
    }
    const GEO_VertexBuffer::CompressionMode mode = buffer.me_Compression;
    if (!buffer.Create(GEO_VertexBuffer::Usage_Mem2, 0, 0, count, 0, 0, mode) ||
        !buffer.HasStream(GEO_VertexBuffer::Stream_Colors)) {
        buffer.Clear();
        return false;
    }
    buffer.Lock();
    if (buffer.me_Compression != GEO_VertexBuffer::Compression_None) {
        for (uint32_t i = 0; i < count; ++i) buffer.SetColor(i, colours[i]);
    } else {
        for (uint32_t i = 0; i < count; ++i) std::memcpy(buffer.StreamEntry(GEO_VertexBuffer::Stream_Colors, i), &colours[i], 4);
    }
    buffer.Unlock();
    return true;
}

void GRO_AttachVisuVertexBuffer(GRO_tdst_Visu_* visu) {
    if (visu == nullptr) return;
    GEO_VertexBuffer& buffer = GRO_VisuVertexBuffer(visu);
    if (visu->pst_Object == nullptr) {
        buffer.Clear();
        return;
    }
    if (GRO_l_GetKind(visu->pst_Object) != static_cast<int32_t>(GRO_Cul_Geometric) ||
        !buffer.HasStream(GEO_VertexBuffer::Stream_Colors))
        return;
    const GEO_VertexBuffer& mesh = reinterpret_cast<GEO_tdst_Object_*>(visu->pst_Object)->o_VertexBuffer;
    if (&mesh == &buffer) return;
    // Colours kept for another vertex count are neither read nor drawn past
    // the end of either array: the mesh's vertices beyond them keep the
    // mesh's own colours.
    const uint32_t vertices = mesh.GetNumPosition();
    std::vector<uint32_t> colours(vertices, 0xFFFFFFFFu);
    const uint32_t meshColours = mesh.HasStream(GEO_VertexBuffer::Stream_Colors) ? mesh.GetNumColor() : 0;
    const uint32_t own = buffer.GetNumColor();
    for (uint32_t i = 0; i < vertices; ++i) {
        if (i < own) colours[i] = buffer.GetColorCmpr(i);
        else if (i < meshColours) colours[i] = mesh.GetColorCmpr(i);
    }
    buffer.me_Compression = GEO_VertexBuffer::Compression_None;
    (void)GRO_CreateVisuColors(visu, colours.data(), vertices);
}

namespace {

GRO_tdst_Struct_* AddRef(GRO_tdst_Struct_* resource) {
    if (resource != nullptr && resource->i->AddRef != nullptr) resource->i->AddRef(resource);
    return resource;
}

}  // namespace

void GRO_CopyVisu(GRO_tdst_Visu_* source, GRO_tdst_Visu_* target, int32_t withVertexBuffer,
                  int32_t duplicateMaterial) {
    if (source == target) return;  // releasing first would free what is copied
    if (withVertexBuffer) GRO_VisuVertexBuffer(target).Clear();

    if (target->p_Content != nullptr) _MEM_Free(target->p_Content);
    target->p_Content = nullptr;
    target->ul_NbColors = 0;
    GRO_Release(target->pst_Object);
    GRO_Release(target->pst_Material);
    if (target->w_TextureIndex != -1) TEX_List_DestroyTexture(target->w_TextureIndex);

    // Buffers of the generator the target showed serve no other kind of
    // graphic object, and nothing would free them once the kind changed.
    if (GRO_l_GetKind(source->pst_Object) != static_cast<int32_t>(GRO_Cul_ParticleGenerator)) {
        OBJ_FreeVisuParticleBuffers(target);
    }

    // Everything but the blocks: the target keeps its own vertex buffer and
    // per-type blocks, and the extra block is never shared. The target's old
    // extra block is freed here, as GRO_FreeVisu would, rather than lost.
    if (target->p_Extra != nullptr) _MEM_Free(target->p_Extra);
    GRO_CopyVisuWords(target, source);
    target->p_Extra = nullptr;

    AddRef(target->pst_Object);
    if (duplicateMaterial) target->pst_Material = MAT_DuplicateMaterial(target->pst_Material);
    else AddRef(target->pst_Material);

    if (withVertexBuffer) GRO_VisuVertexBuffer(target) = GRO_VisuVertexBuffer(source);

    target->p_Content = nullptr;
    if (target->w_TextureIndex != -1) TEX_List_AddRefTexture(target->w_TextureIndex);
}
