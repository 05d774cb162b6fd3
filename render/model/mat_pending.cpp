// Material drawing as far as meshes need it before materials land: every
// element draws with the default material, which has no layer, so the plain
// road of the layer loop. The materials module replaces this file.
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/mat_pending.h"

// not built yet: every material validates as the default one.
uint32_t MAT_GetValidityMASK(GRO_tdst_Struct_*, int32_t, GEO_tdst_Object_*) { return MAT_Cul_DefaultValidityMask; }

void MAT_DrawIndexedTriangle(GEO_tdst_Object_* mesh, GRO_tdst_Struct_*, GEO_tdst_ElementIndexedTriangles_* element) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || mesh == nullptr || element == nullptr) return;
    if (device->ul_CurrentDrawMask & MAT_Cul_DM_DrawNothing) return;
    device->pst_CurrentMesh = mesh;
    // Every material is the default one until materials land: no layer, so
    // the plain road; its constant colour is white and a mesh that carries
    // vertex colours shows them.
    if (device->pst_ComputingBuffers != nullptr) device->pst_ComputingBuffers->ul_ConstantColor = MAT_Cul_DefaultConstantColor;
    const uint32_t savedColourMode = device->ul_VertexColorMode;
    if (mesh->o_VertexBuffer.HasStream(GEO_VertexBuffer::Stream_Colors)) device->ul_VertexColorMode = 1;
    device->SetTextureBlending(MAT_Cul_NoTexture, MAT_Cul_PlainBlending, 0, 0);
    if (mesh->o_VertexBuffer.HasStream(GEO_VertexBuffer::Stream_Positions))
        device->DrawTriangles();
    else
        device->DrawIndexedTriangles(element, device->pst_CurrentPoints, nullptr, static_cast<uint32_t>(mesh->l_NbPoints));
    device->ul_VertexColorMode = savedColourMode;
    device->ul_CurrentObjectFlags &= ~0x12u;
    device->SetTextureBlending(MAT_Cul_NoTexture, MAT_Cul_PlainBlending, 0, 0);
}
