// Visual records: the tie between a game object, the resource it shows, its
// material and its texture. The object code owns the records; this file
// allocates, frees and copies them, holding one reference on each resource
// the record points to.
#include <cstring>
#include <new>

#include "engine/base/mem.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/gdi_modules.h"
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
