// Visual records: the tie between a game object, the resource it shows, its
// material and its texture. The object code owns the records; this file
// allocates, frees and copies them, holding one reference on each resource
// the record points to.
#include <cstring>
#include <new>

#include "engine/base/mem.h"
#include "render/model/gdi_modules.h"
#include "render/model/gro.h"

GRO_tdst_Visu_* _GRO_AllocVisu(const char* tag) {
    void* block = _MEM_p_Alloc(sizeof(GRO_tdst_Visu_), tag);
    std::memset(block, 0, sizeof(GRO_tdst_Visu_));
    auto* visu = static_cast<GRO_tdst_Visu_*>(block);
    new (&visu->o_VertexBuffer) GEO_VertexBuffer();
    return visu;
}

void GRO_FreeVisu(GRO_tdst_Visu_*& visu) {
    if (visu != nullptr) {
        visu->o_VertexBuffer.~GEO_VertexBuffer();
        if (visu->p_Extra != nullptr) _MEM_Free(visu->p_Extra);
        _MEM_Free(visu);
    }
    visu = nullptr;
}

void GRO_FreeVisuContent(GRO_tdst_Visu_* visu, int32_t withVertexBuffer) {
    if (visu == nullptr) return;
    if (withVertexBuffer) visu->o_VertexBuffer.Clear();
    if (visu->p_Content != nullptr) _MEM_Free(visu->p_Content);
    visu->p_Content = nullptr;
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
    if (withVertexBuffer) target->o_VertexBuffer.Clear();

    if (target->p_Content != nullptr) _MEM_Free(target->p_Content);
    target->p_Content = nullptr;
    GRO_Release(target->pst_Object);
    GRO_Release(target->pst_Material);
    if (target->w_TextureIndex != -1) TEX_List_DestroyTexture(target->w_TextureIndex);

    // Everything but the target's own vertex buffer; the extra block is never
    // shared. Without clearing it first, the target's old extra block would be
    // lost: it is freed here, as the record's owner would at GRO_FreeVisu.
    if (target->p_Extra != nullptr) _MEM_Free(target->p_Extra);
    target->pst_Object = source->pst_Object;
    target->pst_Material = source->pst_Material;
    target->ul_DrawMask = source->ul_DrawMask;
    std::memcpy(target->ap_TypeWords, source->ap_TypeWords, sizeof(target->ap_TypeWords));
    target->p_Extra = nullptr;
    target->w_TextureIndex = source->w_TextureIndex;

    AddRef(target->pst_Object);
    if (duplicateMaterial) target->pst_Material = MAT_DuplicateMaterial(target->pst_Material);
    else AddRef(target->pst_Material);

    if (withVertexBuffer) target->o_VertexBuffer = source->o_VertexBuffer;

    target->p_Content = nullptr;
    if (target->w_TextureIndex != -1) TEX_List_AddRefTexture(target->w_TextureIndex);
}
