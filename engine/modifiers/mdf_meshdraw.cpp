// The modifiers' processor-side triangle draw (mdf_meshdraw.h).
#include "engine/modifiers/mdf_meshdraw.h"

#include <cstring>

#include "render/model/gdi.h"
#include "render/model/geo_buffers.h"
#include "render/model/mat.h"

// Copies the caller's triangle list into the mesh's vertex buffer and the element's index buffer,
// then draws it once through the current device. Both buffers are filled before any device state
// changes, so a false return leaves the device's draw state as it was. Around the draw the mask,
// colour mode and current object are saved and put back, while the mesh and buffer pointers are
// cleared. Indexes out of range are replaced by 0 instead of refusing the list.
bool MDF_DrawMesh(GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element, const MDF_tdst_MeshSource_& s,
                  GRO_tdst_Struct_* material, OBJ_tdst_GameObject_* object) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || s.pointCount == 0 || s.triangleCount == 0) return false;
    GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    // At least one UV is stored even when the source has none, so that index 0, which all corners
    // then fall back to, reads a zero pair.
    const uint32_t uvs = s.uvCount != 0 ? s.uvCount : 1;
    if (!vb.CreateWithoutConstColor(GEO_VertexBuffer::Usage_Default, s.pointCount, 0, s.pointCount, uvs, 0,
                                    GEO_VertexBuffer::Compression_None))
        return false;
    for (uint32_t i = 0; i < s.pointCount; ++i) {
        std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_Positions, i), &s.points[i], 12);
        const uint32_t colour = s.colours != nullptr ? s.colours[i] : 0xFFFFFFFFu;
        std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_Colors, i), &colour, 4);
    }
    const GEO_tdst_UV_ zero{};
    for (uint32_t i = 0; i < uvs; ++i)
        std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_UV0, i), s.uvCount != 0 ? &s.uvs[i] : &zero, 8);
    GEO_IndexBuffer& ib = element->o_IndexBuffer;
    if (!ib.Create(GEO_IndexBuffer::Usage_Mem2, 3 * s.triangleCount, vb, 0, 0)) return false;
    uint32_t written = 0;
    for (uint32_t t = 0; t < s.triangleCount; ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t p = s.triangles[t].auw_Index[k], u = s.triangles[t].auw_UV[k];
            // With 4 points, an index of 7 becomes 0, so a bad triangle is drawn misshapen but
            // never reads past the vertices.
            ib.SetPositionIndex(written, p < s.pointCount ? p : 0);
            ib.SetColorIndex(written, p < s.pointCount ? p : 0);
            ib.SetTexCoord0Index(written, u < uvs ? u : 0);
            ++written;
        }
    }
    mesh->l_NbPoints = static_cast<int32_t>(s.pointCount);
    mesh->l_NbUVs = static_cast<int32_t>(s.uvCount);
    element->l_NbTriangles = static_cast<int16_t>(s.triangleCount);

    // Ribbons and beams show both faces: a ribbon turns over as it twists.
    constexpr uint32_t kTwoSided = 0x800;
    // The mask, colour mode and current object are changed for this draw alone. No return may be
    // added between here and the restore below.
    const uint32_t savedMask = device->ul_CurrentDrawMask;
    device->ul_CurrentDrawMask |= kTwoSided;
    const uint32_t savedColourMode = device->ul_VertexColorMode;
    OBJ_tdst_GameObject_* savedObject = device->pst_CurrentGameObject;
    device->ul_VertexColorMode = 1;
    device->pst_CurrentGameObject = object;
    device->pst_CurrentMesh = mesh;
    device->ul_PushedBufferCount = 0;
    device->apo_PushedBuffers[device->ul_PushedBufferCount++] = &vb;
    device->po_CurrentIndexBuffer = &ib;
    device->BeforeDrawObject();
    if (material != nullptr) {
        MAT_DrawIndexedTriangle(mesh, material, element);
    } else {
        device->SetTextureBlending(0xFFFFFFFFu, 0, 0, 0);
        device->DrawTriangles();
    }
    device->AfterDrawObject();
    // The buffers belong to the caller's mesh and element, so the device must not keep pointing at
    // them after the draw.
    device->po_CurrentIndexBuffer = nullptr;
    device->ul_PushedBufferCount = 0;
    device->pst_CurrentMesh = nullptr;
    device->pst_CurrentGameObject = savedObject;
    device->ul_VertexColorMode = savedColourMode;
    device->ul_CurrentDrawMask = savedMask;
    return true;
}
