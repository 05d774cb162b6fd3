// The GX device's mesh drawing: an element's index buffer (or its stitch
// buckets) drawn as a display list over the vertex arrays of the pushed
// vertex buffers, and the skinning matrices of a skinned object. The
// colour set-up here covers the untextured draw (one channel, one TEV stage
// passing the colour); textured layers are the material set-up's. Main
// thread only.
#include "engine/base/math/mth.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_material.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/mat.h"

namespace {

constexpr uint32_t kMaskTwoSided = 0x800;
constexpr uint32_t kMaskCullBack = 0x2000;
constexpr uint32_t kMaskDepthTest = 0x01000000;
constexpr uint32_t kMaskFog = 0x4000;

// The 3x4 column form of an engine matrix (rows I, J, K and T, applied to
// row vectors): the transpose GX multiplies column vectors by.
void ColumnForm(const MATH_tdst_Matrix_& m, Mtx out) {
    const float rows[4][3] = {{m.Ix, m.Iy, m.Iz}, {m.Jx, m.Jy, m.Jz}, {m.Kx, m.Ky, m.Kz}, {m.T.x, m.T.y, m.T.z}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = rows[c][r];
}

void Concat(const Mtx a, const Mtx b, Mtx out) {
    Mtx t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            t[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + (c == 3 ? a[r][3] : 0.0f);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = t[r][c];
}

GXAttrType IndexType(const GEO_IndexBuffer& ib) { return ib.ml_WideIndices != 0 ? GX_INDEX16 : GX_INDEX8; }

void BindStream(GXAttr attr, const GEO_IndexBuffer& ib, GEO_IndexBuffer::Slot slot, const GEO_VertexBuffer* vb,
                GEO_VertexBuffer::Stream stream) {
    if (!ib.HasSlot(slot)) {
        GX_GXSetVtxDesc(attr, GX_NONE);
        return;
    }
    GX_GXSetVtxDesc(attr, IndexType(ib));
    // A missing buffer gives an empty array: the vertices keep their defaults.
    if (vb != nullptr && vb->HasStream(stream)) {
        GX_GXSetArray(attr, vb->mp_Streams[stream], vb->muc_Strides[stream]);
        // The loader checked the indices; the count keeps any other list in bounds.
        GXHostSetArrayCount(attr, vb->mul_Counts[stream]);
    } else {
        GX_GXSetArray(attr, nullptr, 0);
    }
}

}  // namespace

void GXInterface::BeforeStitching(OBJ_tdst_GameObject_* object) {
    ul_SkinMatrixCount = 0;
    const GEO_tdst_BoneGroup_* group = object != nullptr && GRO_g_ObjectAccess.pfn_GetBoneGroup != nullptr
                                           ? GRO_g_ObjectAccess.pfn_GetBoneGroup(object)
                                           : nullptr;
    if (group == nullptr || group->dst_StitchMatrices == nullptr) return;
    // The device has room for 512: a larger buffer is never transferred whole.
    const uint32_t count = group->uw_StitchCapacity < GXI_Cul_SkinMatrices ? group->uw_StitchCapacity
                                                                           : GXI_Cul_SkinMatrices;
    for (uint32_t i = 0; i < count; ++i) {
        Mtx entry;
        ColumnForm(group->dst_StitchMatrices[i], entry);
        Concat(gs_st_Globals.st_CurrentPosMtx, entry, ast_SkinMatrices[i]);
        GXI_InverseTranspose(ast_SkinMatrices[i], ast_SkinNormalMatrices[i]);
    }
    ul_SkinMatrixCount = count;
}

void GXInterface::DrawTriangles() {
    const bool stitched = uc_StitchBucketCount != 0 && pst_StitchBuckets != nullptr;
    if (!stitched && po_CurrentIndexBuffer == nullptr) return;
    GEO_VertexBuffer *positions, *normals, *colours, *uv0, *uv1;
    GetVertexBuffers(positions, normals, colours, uv0, uv1);
    if (positions == nullptr) return;
    const GEO_IndexBuffer& layout = stitched ? pst_StitchBuckets[0].o_IndexBuffer : *po_CurrentIndexBuffer;

    // Just before drawing: culling, depth, fog, colour source.
    const bool twoSidedMaterial =
        pst_CurrentMaterial != nullptr && GRO_ul_Struct_GetType(pst_CurrentMaterial) == GRO_Cul_MaterialMultiTexture &&
        (reinterpret_cast<const MAT_tdst_MultiTexture_*>(pst_CurrentMaterial)->ul_Flags & MAT_Cul_Flag_TwoSided) != 0;
    if ((ul_CurrentDrawMask & kMaskTwoSided) != 0 || twoSidedMaterial) GX_GXSetCullMode(GX_CULL_NONE);
    else GX_GXSetCullMode((ul_CurrentDrawMask & kMaskCullBack) != 0 ? GX_CULL_BACK : GX_CULL_FRONT);
    // Only the compare: the layer's blending word chose the function and the write.
    GX_GXSetZMode((ul_CurrentDrawMask & kMaskDepthTest) != 0 ? GX_TRUE : GX_FALSE, GXI_Ce_ZFunctionKeep, GXI_Cuc_ZKeep);
    const bool vertexColours = ul_VertexColorMode != 0 && colours != nullptr;
    const uint32_t xorMask = pst_ComputingBuffers != nullptr ? pst_ComputingBuffers->ul_ColorXor : 0;
    GXI_set_fog((ul_CurrentDrawMask & kMaskFog) != 0 ? 1 : 0);
    if (f_DepthOffset != f_SentDepthOffset) {
        GXSetZScaleOffset(1.0f, f_DepthOffset);
        f_SentDepthOffset = f_DepthOffset;
    }
    const bool lighting = l_LightingEnabled != 0;
    if (vertexColours || lighting) {
        GXI_prepare_to_draw_material(GX_SRC_VTX);
        if (xorMask != 0 && colours != nullptr && colours->HasStream(GEO_VertexBuffer::Stream_Colors)) {
            colours->Lock();
            for (uint32_t i = 0; i < colours->GetNumColor(); ++i)
                colours->SetColor(i, colours->GetColorCmpr(i) ^ xorMask);
            colours->Unlock();
        }
    } else {
        GXI_prepare_to_draw_material(GX_SRC_REG);
        const uint32_t constant = pst_ComputingBuffers != nullptr ? pst_ComputingBuffers->ul_ConstantColor : 0;
        SetAmbientColor(constant ^ xorMask);
    }
    const bool secondSet = l_UVSetSelector == 1 && layout.HasSlot(GEO_IndexBuffer::Slot_UV1);
    const bool uvs = layout.HasSlot(GEO_IndexBuffer::Slot_UV0) || secondSet;
    GXI_set_color_generation_parameters(vertexColours || lighting ? 1 : 0,
                                        l_TextureInUse != 0 && (uvs || l_TexGenFlag != 0) ? 1 : 0);
    // The second UV set feeds texture coordinate 0.
    if (secondSet) GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX1, GX_IDENTITY);

    // Vertex descriptors and arrays, in the command's order.
    BindStream(GX_VA_POS, layout, GEO_IndexBuffer::Slot_Position, positions, GEO_VertexBuffer::Stream_Positions);
    BindStream(GX_VA_NRM, layout, GEO_IndexBuffer::Slot_Normal, normals, GEO_VertexBuffer::Stream_Normals);
    const bool constant = ul_ConstantColorFlag != 0 && colours != nullptr;
    BindStream(GX_VA_CLR0, layout, GEO_IndexBuffer::Slot_Color, vertexColours || constant ? colours : nullptr,
               constant ? GEO_VertexBuffer::Stream_ConstColors : GEO_VertexBuffer::Stream_Colors);
    if (constant) ul_ConstantColorFlag = 0;
    GX_GXSetVtxDesc(GX_VA_CLR1, GX_NONE);
    BindStream(GX_VA_TEX0, layout, GEO_IndexBuffer::Slot_UV0, uv0, GEO_VertexBuffer::Stream_UV0);
    BindStream(GX_VA_TEX1, layout, GEO_IndexBuffer::Slot_UV1, uv1, GEO_VertexBuffer::Stream_UV1);

    if (!stitched) {
        GX_GXSetVtxDesc(GX_VA_PNMTXIDX, GX_NONE);
        const uint8_t* command = po_CurrentIndexBuffer->Command();
        if (command != nullptr) GXCallDisplayList(command, po_CurrentIndexBuffer->mul_AllocatedSize);
    } else {
        GX_GXSetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
        for (uint32_t b = 0; b < uc_StitchBucketCount; ++b) {
            const GEO_tdst_StitchBucket_& bucket = pst_StitchBuckets[b];
            for (uint32_t slot = 0; slot < GEO_Cul_BucketSlots; ++slot) {
                const uint16_t stitch = bucket.auw_Stitches[slot];
                if (stitch == GEO_Cuw_NoStitch) break;
                // Without blended matrices (no bone group) the bind pose.
                const bool blended = stitch < ul_SkinMatrixCount;
                GXLoadPosMtxImm(blended ? ast_SkinMatrices[stitch] : gs_st_Globals.st_CurrentPosMtx, slot * 3);
                Mtx normal;
                if (!blended) GXI_InverseTranspose(gs_st_Globals.st_CurrentPosMtx, normal);
                GXLoadNrmMtxImm(blended ? ast_SkinNormalMatrices[stitch] : normal, slot * 3);
            }
            const uint8_t* command = bucket.o_IndexBuffer.Command();
            if (command != nullptr) GXCallDisplayList(command, bucket.o_IndexBuffer.mul_AllocatedSize);
        }
        GX_GXSetVtxDesc(GX_VA_PNMTXIDX, GX_NONE);
        // Position matrix 0 was a bone's: the view comes back.
        GXLoadPosMtxImm(gs_st_Globals.st_CurrentPosMtx, GX_PNMTX0);
    }
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    GX_GXSetAlphaUpdate(GX_FALSE);
    if (secondSet) GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
}

void GXInterface::FlashDrawTriangles(int a, int b, int c, float (*uvMatrix)[2]) {
    if (po_CurrentIndexBuffer == nullptr) return;
    GEO_VertexBuffer *positions, *normals, *colours, *uv0, *uv1;
    GetVertexBuffers(positions, normals, colours, uv0, uv1);
    if (positions == nullptr) return;
    const GEO_IndexBuffer& layout = *po_CurrentIndexBuffer;
    GX_GXSetCullMode(GX_CULL_NONE);
    // Only the compare: the layer's blending word chose the function and the write.
    GX_GXSetZMode((ul_CurrentDrawMask & kMaskDepthTest) != 0 ? GX_TRUE : GX_FALSE, GXI_Ce_ZFunctionKeep, GXI_Cuc_ZKeep);
    GXI_set_fog((ul_CurrentDrawMask & kMaskFog) != 0 ? 1 : 0);
    const bool withColours = layout.HasSlot(GEO_IndexBuffer::Slot_Color) && colours != nullptr;
    if (withColours) GXI_prepare_to_draw_material(GX_SRC_VTX);
    const bool withUVs = layout.HasSlot(GEO_IndexBuffer::Slot_UV0) && uv0 != nullptr;
    GXI_Flash_Setup_TevStages(a, withUVs ? 1 : 0, b, c, uvMatrix);
    BindStream(GX_VA_POS, layout, GEO_IndexBuffer::Slot_Position, positions, GEO_VertexBuffer::Stream_Positions);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    BindStream(GX_VA_CLR0, layout, GEO_IndexBuffer::Slot_Color, colours, GEO_VertexBuffer::Stream_Colors);
    BindStream(GX_VA_TEX0, layout, GEO_IndexBuffer::Slot_UV0, uv0, GEO_VertexBuffer::Stream_UV0);
    GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_PNMTXIDX, GX_NONE);
    // The first UV set also feeds texture coordinate 1 (the gradient's).
    GXSetTexCoordGen(GX_TEXCOORD1, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    const uint8_t* command = layout.Command();
    if (command != nullptr) GXCallDisplayList(command, layout.mul_AllocatedSize);
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    GX_GXSetAlphaUpdate(GX_FALSE);
}
