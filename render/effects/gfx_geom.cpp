// The scratch game object and mesh that every effect kind fills and draws:
// made on the first need, grown (never shrunk) to the largest request, and
// drawn from its processor-side arrays through a vertex buffer and one
// index buffer per element that are kept from draw to draw. Main thread.
#include <cmath>
#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "platform/os/crt.h"
#include "render/effects/gfx_local.h"
#include "render/gx/gxi_request.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

// Keeps one shared object and mesh that effects reserve, fill and draw in turn. A caller reserves
// room with GFX_NeedGeom or GFX_NeedGeomEx, then fetches the array pointers, writes points, UVs,
// colours and triangles, and ends with GFX_DrawScratch, which copies them into device buffers.
// Reserving may replace the arrays, so pointers fetched before it must not be used afterwards.
// Capacities are tracked apart from the counts in use, on the processor side and again for the
// device buffers. The rest are helpers for the viewport, clock, camera axes and squares.
OBJ_tdst_GameObject_* GFX_gpst_GO = nullptr;
GEO_tdst_Object_* GFX_gpst_Geo = nullptr;
uint32_t GFX_ul_MaxPoints = 0;
uint32_t GFX_ul_MaxUVs = 0;
uint32_t GFX_ul_MaxElements = 0;
// The triangle capacity of each element, not the number drawn; that one is l_NbTriangles in the
// element.
uint32_t GFX_aul_MaxTriangles[64] = {};
// Word 0 holds the number of colours and the colours start at word 1, which is why readers add one
// to this pointer.
uint32_t* GFX_pul_RLI = nullptr;
uint32_t GFX_ul_MaxRLI = 0;

namespace {

constexpr uint32_t kScratchIdentity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu;
// The mesh is rewritten for every effect: never left for a later list.
constexpr uint32_t kVisuNeverDeferred = 0x10000000;
// Untextured effects: alpha blending (mode 1) of the vertex colours,
// clamped, without depth writes.
constexpr uint32_t kPlainBlending = 0x00010000 | 0x200;

// A triangle corner whose colour is not its point's: the colour's number
// in the low 16 bits of the record's spare word.
constexpr uint32_t kOwnColour = 0x10000;

// What the device draws from, kept between draws: capacities of the vertex
// buffer and of each element's index buffer.
uint32_t s_vbPoints = 0;
uint32_t s_vbUVs = 0;
// Zero makes the next upload with triangles create the element's index buffer anew.
uint32_t s_ibTriangles[GFX_Cul_MaxElements] = {};
// Vertices each element's command held after its last upload: the device
// reads a command to the end of its allocation, so what a larger draw left
// past a smaller one's vertices is cleared back to padding.
uint32_t s_ibWritten[GFX_Cul_MaxElements] = {};

// Tries the second allocator first and falls back to the ordinary one, so null means that both
// failed.
void* Mem2(uint32_t bytes, uint16_t alignment, const char* tag) {
    void* p = _MEM_p_AllocAlign2(bytes, alignment, tag);
    if (p == nullptr) p = _MEM_p_AllocAlign(bytes, alignment, tag);
    return p;
}

GEO_tdst_Object_* Mesh() { return GFX_gpst_Geo; }

// Element e's triangle array for `triangles` records (plus the one past the
// end the mesh code keeps), contents kept when asked.
bool GrowTriangles(GEO_tdst_ElementIndexedTriangles_& element, uint32_t capacity, uint32_t triangles, bool keep) {
    const uint32_t bytes = (triangles + 1) * sizeof(GEO_tdst_IndexedTriangle_);
    auto* grown = static_cast<GEO_tdst_IndexedTriangle_*>(_MEM_p_AllocAlign(bytes, 16, "GFX triangles"));
    if (grown == nullptr) return false;
    std::memset(grown, 0, bytes);
    // The copy includes the extra record past the end, hence capacity + 1 on both sides.
    if (keep && element.dst_Triangle != nullptr && capacity != 0)
        std::memcpy(grown, element.dst_Triangle, (capacity + 1) * sizeof(GEO_tdst_IndexedTriangle_));
    // The old array is released after the new one exists, so a failed growth leaves the element
    // and its recorded capacity usable.
    _MEM_Free(element.dst_Triangle);
    element.dst_Triangle = grown;
    return true;
}

bool GrowColours(uint32_t points) {
    if (GFX_ul_MaxRLI < points) {
        // The result goes to a local first: if the reallocation fails, the old block is still held
        // and its capacity still true.
        auto* grown = static_cast<uint32_t*>(_MEM_p_Realloc(GFX_pul_RLI, (points + 1) * 4));
        if (grown == nullptr) return false;
        GFX_pul_RLI = grown;
        GFX_ul_MaxRLI = points;
    }
    // Written on every call, even without growth, since the count follows the present request and
    // not the capacity.
    GFX_pul_RLI[0] = points;
    return true;
}

// Builds the mesh, then the object, and sets the globals when both are whole. After a failure the
// object pointer is still null, so the next request starts over. It also ensures a stored object
// has a base part and a visual, which GFX_DrawScratch relies on.
bool Create(uint32_t points, uint32_t uvs, uint32_t elements, uint32_t triangles) {
    std::memset(GFX_aul_MaxTriangles, 0, sizeof GFX_aul_MaxTriangles);
    GEO_tdst_Object_* mesh = GEO_pst_Create(static_cast<int32_t>(points), static_cast<int32_t>(uvs),
                                            static_cast<int32_t>(elements), 0, 0, 0, 0);
    if (mesh == nullptr) return false;
    // GEO_pst_Create may return a mesh whose arrays could not all be made, so each needed one is
    // checked before use.
    const bool arrays = mesh->dst_Point != nullptr && (uvs == 0 || mesh->dst_UV != nullptr) &&
                        mesh->l_NbElements == static_cast<int32_t>(elements);
    bool ok = arrays;
    if (ok && triangles != 0) ok = GrowTriangles(mesh->dst_Element[0], 0, triangles, false);
    OBJ_tdst_GameObject_* object = ok ? OBJ_GameObject_Create(kScratchIdentity) : nullptr;
    if (object == nullptr || object->pst_Base == nullptr || object->pst_Base->pst_Visu == nullptr) {
        if (object != nullptr) OBJ_GameObject_Remove(object, 0);
        mesh->st_Id.ul_NbReferences = 0;
        GEO_Free(&mesh->st_Id);
        return false;
    }
    if (triangles != 0) mesh->dst_Element[0].l_NbTriangles = static_cast<int16_t>(triangles);
    GRO_tdst_Visu_* visu = object->pst_Base->pst_Visu;
    visu->pst_Object = &mesh->st_Id;
    visu->ul_DrawMask |= kVisuNeverDeferred;
    // The visual now points to the mesh, so it counts as one reference.
    GRO_AddRef(&mesh->st_Id);
    GFX_gpst_GO = object;
    GFX_gpst_Geo = mesh;
    if (GDInterface* device = GFX_pst_Device()) device->pst_CurrentGameObject = object;
    GFX_ul_MaxPoints = points;
    GFX_ul_MaxUVs = uvs;
    GFX_ul_MaxElements = elements;
    GFX_aul_MaxTriangles[0] = triangles;
    return true;
}

// Fills the vertex buffer and the elements' index buffers from the
// processor-side arrays; false when their memory could not be had.
bool Upload(GEO_tdst_Object_* mesh) {
    // Upload recreates device buffers when the request outgrows them and otherwise rewrites them
    // in place. A vertex buffer failure stops the draw, whereas an index buffer failure drops just
    // that element.
    const auto points = static_cast<uint32_t>(mesh->l_NbPoints);
    const auto uvs = static_cast<uint32_t>(mesh->l_NbUVs);
    GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    // Either count can force a new buffer. Each new size is the larger of the request and the old
    // capacity, so growing the points does not shrink the room for UVs.
    if (points > s_vbPoints || uvs > s_vbUVs || !vb.HasStream(GEO_VertexBuffer::Stream_Positions)) {
        const uint32_t p = points > s_vbPoints ? points : s_vbPoints;
        const uint32_t u = uvs > s_vbUVs ? uvs : s_vbUVs;
        if (!vb.CreateWithoutConstColor(GEO_VertexBuffer::Usage_Default, p, 0, p, u != 0 ? u : 1, 0,
                                        GEO_VertexBuffer::Compression_None)) {
            // Zero capacities make the next draw with points try the creation again.
            s_vbPoints = s_vbUVs = 0;
            return false;
        }
        s_vbPoints = p;
        s_vbUVs = u != 0 ? u : 1;
        // The commands' index width follows the buffer's counts: made again.
        std::memset(s_ibTriangles, 0, sizeof s_ibTriangles);
        std::memset(s_ibWritten, 0, sizeof s_ibWritten);
    }
    const auto* source = static_cast<const MATH_tdst_Vector_*>(mesh->dst_Point);
    // Steps over the count in word 0. Without colours each vertex is written as all ones.
    const uint32_t* colours = mesh->dul_PointColors != nullptr ? mesh->dul_PointColors + 1 : nullptr;
    for (uint32_t i = 0; i < points; ++i) {
        std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_Positions, i), &source[i], 12);
        const uint32_t colour = colours != nullptr ? colours[i] : 0xFFFFFFFFu;
        std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_Colors, i), &colour, 4);
    }
    for (uint32_t i = 0; i < uvs; ++i) std::memcpy(vb.StreamEntry(GEO_VertexBuffer::Stream_UV0, i), &mesh->dst_UV[i], 8);

    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        GEO_tdst_ElementIndexedTriangles_& element = mesh->dst_Element[e];
        const uint32_t triangles = element.l_NbTriangles > 0 ? static_cast<uint32_t>(element.l_NbTriangles) : 0;
        GEO_IndexBuffer& ib = element.o_IndexBuffer;
        if (triangles > s_ibTriangles[e] || ib.mp_Data == nullptr) {
            // A buffer lost while the capacity is still recorded is made again at that capacity,
            // not at the smaller present need.
            const uint32_t capacity = triangles > s_ibTriangles[e] ? triangles : s_ibTriangles[e];
            s_ibWritten[e] = 0;
            if (capacity == 0 || !ib.Create(GEO_IndexBuffer::Usage_Mem2, 3 * capacity, vb, 0, 0)) {
                s_ibTriangles[e] = 0;
                ib.Clear();
                // The cleared buffer has no data, and GFX_DrawScratch skips such elements when it
                // draws without a material.
                continue;
            }
            s_ibTriangles[e] = capacity;
        }
        // The last draw may have used fewer indices than the buffer holds: a
        // frame with more triangles (within the capacity) writes past them.
        ib.mul_VertexCount = 3 * s_ibTriangles[e];
        uint32_t written = 0;
        for (uint32_t t = 0; t < triangles && element.dst_Triangle != nullptr; ++t) {
            const GEO_tdst_IndexedTriangle_& tri = element.dst_Triangle[t];
            for (int k = 0; k < 3; ++k) {
                const uint32_t p = tri.auw_Index[k], u = tri.auw_UV[k];
                // A marked spare word names another colour: 0x10005 takes colour 5, while an
                // unmarked corner takes the colour with its point's number.
                const uint32_t c = (tri.aul_Unused[k] & kOwnColour) != 0 ? tri.aul_Unused[k] & 0xFFFF : p;
                // An index past the arrays would read past the vertex buffer.
                ib.SetPositionIndex(written, p < points ? p : 0);
                ib.SetColorIndex(written, c < points ? c : 0);
                ib.SetTexCoord0Index(written, u < uvs ? u : 0);
                ++written;
            }
        }
        // If the last upload wrote 12 vertices and this one 6, the 6 left over are zeroed.
        if (s_ibWritten[e] > written)
            std::memset(ib.mp_Data + static_cast<size_t>(written) * ib.muc_VertexSize, 0,
                        static_cast<size_t>(s_ibWritten[e] - written) * ib.muc_VertexSize);
        s_ibWritten[e] = written;
        ib.mul_VertexCount = written;
        // The command keeps its vertex count in the two bytes before the data, high byte first:
        // 300 is stored as 0x01, 0x2C. It must match what was written above, not the capacity.
        ib.mp_Data[-2] = static_cast<uint8_t>(written >> 8);
        ib.mp_Data[-1] = static_cast<uint8_t>(written);
    }
    return true;
}

}  // namespace

GDInterface* GFX_pst_Device() { return GDInterface::GetCurrent(); }

// Null until the first successful reservation. The array may move when a later reservation grows
// it.
MATH_tdst_Vector_* GFX_pst_Points() {
    return Mesh() != nullptr ? static_cast<MATH_tdst_Vector_*>(Mesh()->dst_Point) : nullptr;
}
GEO_tdst_UV_* GFX_pst_UVs() { return Mesh() != nullptr ? Mesh()->dst_UV : nullptr; }
// Points at the first colour, past the count word.
uint32_t* GFX_pul_Colours() { return GFX_pul_RLI != nullptr ? GFX_pul_RLI + 1 : nullptr; }
GEO_tdst_IndexedTriangle_* GFX_pst_Triangles(uint32_t element) {
    GEO_tdst_Object_* mesh = Mesh();
    if (mesh == nullptr || element >= static_cast<uint32_t>(mesh->l_NbElements)) return nullptr;
    return mesh->dst_Element[element].dst_Triangle;
}

void GFX_SetTriangle(uint32_t element, uint32_t index, uint16_t a, uint16_t b, uint16_t c, uint16_t ua, uint16_t ub,
                     uint16_t uc) {
    GEO_tdst_IndexedTriangle_* triangles = GFX_pst_Triangles(element);
    // Checked against the capacity, not the number of triangles drawn; a record past it is dropped
    // without notice.
    if (triangles == nullptr || index >= GFX_aul_MaxTriangles[element]) return;
    triangles[index].auw_Index[0] = a;
    triangles[index].auw_Index[1] = b;
    triangles[index].auw_Index[2] = c;
    triangles[index].auw_UV[0] = ua;
    triangles[index].auw_UV[1] = ub;
    triangles[index].auw_UV[2] = uc;
    // Clears the marks of an earlier effect, so every corner takes its point's colour.
    // GFX_SetTriangleColours must therefore come after this call for the same triangle.
    triangles[index].aul_Unused[0] = triangles[index].aul_Unused[1] = triangles[index].aul_Unused[2] = 0;
}

void GFX_SetTriangleColours(uint32_t element, uint32_t index, uint16_t a, uint16_t b, uint16_t c) {
    GEO_tdst_IndexedTriangle_* triangles = GFX_pst_Triangles(element);
    if (triangles == nullptr || index >= GFX_aul_MaxTriangles[element]) return;
    triangles[index].aul_Unused[0] = kOwnColour | a;
    triangles[index].aul_Unused[1] = kOwnColour | b;
    triangles[index].aul_Unused[2] = kOwnColour | c;
}

void GFX_SetMaterialId(uint32_t element, int16_t id) {
    GEO_tdst_Object_* mesh = Mesh();
    if (mesh != nullptr && element < static_cast<uint32_t>(mesh->l_NbElements)) mesh->dst_Element[element].l_MaterialId = id;
}

bool GFX_NeedGeom(uint32_t points, uint32_t uvs, uint32_t triangles, int colours) {
    return GFX_NeedGeomEx(points, uvs, 1, triangles, colours);
}

// Reserves room and sets the counts for the next draw. Grown point, UV and first-element triangle
// arrays start without the old contents, so callers reserve first and fill afterwards. False means
// that nothing should be drawn; zero points returns true and changes nothing.
bool GFX_NeedGeomEx(uint32_t points, uint32_t uvs, uint32_t elements, uint32_t triangles, int colours) {
    if (points == 0) return true;
    if (elements > GFX_Cul_MaxElements) elements = GFX_Cul_MaxElements;
    // Done before the mesh is looked at, because the reallocation can move the colours and the
    // mesh must then be given the new address.
    if (colours != 0 && !GrowColours(points)) return false;
    if (GFX_gpst_GO == nullptr) {
        if (!Create(points, uvs, elements, triangles)) return false;
        if (colours != 0) GFX_gpst_Geo->dul_PointColors = GFX_pul_RLI;
        return true;
    }
    GEO_tdst_Object_* mesh = GFX_gpst_Geo;
    // Set again on each request: it follows a moved colour array, and clears the pointer for
    // effects without colours, which are then uploaded white.
    mesh->dul_PointColors = colours != 0 ? GFX_pul_RLI : nullptr;
    if (points > GFX_ul_MaxPoints) {
        void* p = Mem2(points * 12, 32, "GFX points");
        void* n = Mem2(points * 12, 32, "GFX normals");
        // Both arrays must exist before the old ones go; otherwise whichever was allocated is
        // given back and the mesh keeps its old pair.
        if (p == nullptr || n == nullptr) {
            _MEM_Free(p);
            _MEM_Free(n);
            return false;
        }
        _MEM_Free(mesh->dst_Point);
        _MEM_Free(mesh->dst_PointNormal);
        mesh->dst_Point = p;
        mesh->dst_PointNormal = static_cast<MATH_tdst_Vector_*>(n);
        GFX_ul_MaxPoints = points;
    }
    if (uvs > GFX_ul_MaxUVs) {
        auto* u = static_cast<GEO_tdst_UV_*>(Mem2(uvs * 8, 32, "GFX UVs"));
        if (u == nullptr) return false;
        _MEM_Free(mesh->dst_UV);
        mesh->dst_UV = u;
        GFX_ul_MaxUVs = uvs;
    }
    if (elements > GFX_ul_MaxElements) {
        const uint32_t bytes = elements * static_cast<uint32_t>(sizeof(GEO_tdst_ElementIndexedTriangles_));
        auto* grown = static_cast<GEO_tdst_ElementIndexedTriangles_*>(Mem2(bytes, 16, "GFX elements"));
        if (grown == nullptr) return false;
        std::memset(static_cast<void*>(grown), 0, bytes);
        // The index buffers are constructed for all the elements; the copy that follows then
        // overwrites those that existed before.
        for (uint32_t i = 0; i < elements; ++i) new (&grown[i].o_IndexBuffer) GEO_IndexBuffer();
        // The old elements' buffers move over byte for byte; their old
        // homes are released without running their destructors.
        if (mesh->dst_Element != nullptr)
            std::memcpy(static_cast<void*>(grown), mesh->dst_Element, GFX_ul_MaxElements * sizeof(GEO_tdst_ElementIndexedTriangles_));
        _MEM_Free(mesh->dst_Element);
        mesh->dst_Element = grown;
        GFX_ul_MaxElements = elements;
    }
    if (triangles > GFX_aul_MaxTriangles[0]) {
        if (!GrowTriangles(mesh->dst_Element[0], GFX_aul_MaxTriangles[0], triangles, false)) return false;
        GFX_aul_MaxTriangles[0] = triangles;
    }
    // The counts change after every growth has worked, so an early failure leaves the earlier
    // counts, which still fit the arrays.
    mesh->l_NbPoints = static_cast<int32_t>(points);
    mesh->l_NbUVs = static_cast<int32_t>(uvs);
    // Sets the first element's count alone. The others are sized through GFX_NeedGeomExElem once
    // l_NbElements below covers them.
    mesh->dst_Element[0].l_NbTriangles = static_cast<int16_t>(triangles);
    mesh->l_NbElements = static_cast<int32_t>(elements);
    return true;
}

// Sizes one element after GFX_NeedGeomEx has made it; an element beyond the present count is
// refused. Unlike the first element's growth above, this one keeps the triangles already written.
bool GFX_NeedGeomExElem(uint32_t element, uint32_t triangles) {
    GEO_tdst_Object_* mesh = GFX_gpst_Geo;
    if (mesh == nullptr || element >= static_cast<uint32_t>(mesh->l_NbElements) || element >= GFX_Cul_MaxElements)
        return false;
    GEO_tdst_ElementIndexedTriangles_& e = mesh->dst_Element[element];
    if (GFX_aul_MaxTriangles[element] < triangles) {
        if (!GrowTriangles(e, GFX_aul_MaxTriangles[element], triangles, true)) return false;
        GFX_aul_MaxTriangles[element] = triangles;
    }
    e.l_NbTriangles = static_cast<int16_t>(triangles);
    return true;
}

void GFX_End() {
    if (GFX_gpst_GO != nullptr) {
        GRO_tdst_Visu_* visu = GFX_gpst_GO->pst_Base != nullptr ? GFX_gpst_GO->pst_Base->pst_Visu : nullptr;
        if (visu != nullptr) {
            // Cuts the visual's links to the material and the mesh before the object is removed,
            // since the mesh is released separately below.
            visu->pst_Material = nullptr;
            visu->pst_Object = nullptr;
        }
        if (GFX_gpst_Geo != nullptr) {
            // The colour array belongs to this module and is freed further down, so the mesh must
            // let go of it before GEO_Free.
            GFX_gpst_Geo->dul_PointColors = nullptr;
            // A small last draw may have lowered the count; raising it to the capacity lets the
            // release cover every element ever made.
            GFX_gpst_Geo->l_NbElements = static_cast<int32_t>(GFX_ul_MaxElements);
            GFX_gpst_Geo->st_Id.ul_NbReferences = 0;
            GEO_Free(&GFX_gpst_Geo->st_Id);
        }
        GDInterface* device = GFX_pst_Device();
        // GFX_DrawScratch leaves the device pointing to the scratch object and mesh, so these
        // pointers are dropped before their targets go.
        if (device != nullptr && device->pst_CurrentGameObject == GFX_gpst_GO) device->pst_CurrentGameObject = nullptr;
        if (device != nullptr && device->pst_CurrentMesh == GFX_gpst_Geo) device->pst_CurrentMesh = nullptr;
        OBJ_GameObject_Remove(GFX_gpst_GO, 0);
    }
    GFX_gpst_GO = nullptr;
    GFX_gpst_Geo = nullptr;
    GFX_gpst_Current = nullptr;
    GFX_ppst_CurrentList = nullptr;
    _MEM_Free(GFX_pul_RLI);
    GFX_pul_RLI = nullptr;
    GFX_ul_MaxRLI = 0;
    GFX_ul_MaxPoints = GFX_ul_MaxUVs = GFX_ul_MaxElements = 0;
    std::memset(GFX_aul_MaxTriangles, 0, sizeof GFX_aul_MaxTriangles);
    // The device buffers went with the mesh. Zero sizes make the next mesh create its own.
    s_vbPoints = s_vbUVs = 0;
    std::memset(s_ibTriangles, 0, sizeof s_ibTriangles);
    std::memset(s_ibWritten, 0, sizeof s_ibWritten);
}

// Uploads the mesh and draws it under a changed mask and vertex colour mode, both restored at the
// end. The bits in cleared are taken out of the current mask; the rest stay as the pass set them.
void GFX_DrawScratch(uint32_t cleared) {
    GDInterface* device = GFX_pst_Device();
    GEO_tdst_Object_* mesh = GFX_gpst_Geo;
    if (device == nullptr || mesh == nullptr || GFX_gpst_GO == nullptr || !Upload(mesh)) return;
    const uint32_t savedMask = device->ul_CurrentDrawMask;
    const uint32_t savedColourMode = device->ul_VertexColorMode;
    // Two-sided drawing means that callers need not care which way their triangles wind.
    device->ul_CurrentDrawMask = (savedMask & ~cleared) | GFX_Cul_MaskTwoSided;
    device->ul_VertexColorMode = 1;
    device->pst_CurrentGameObject = GFX_gpst_GO;
    device->pst_CurrentMesh = mesh;
    GRO_tdst_Struct_* material = GFX_gpst_GO->pst_Base->pst_Visu->pst_Material;
    if (material != nullptr) {
        // With a material the normal mesh path draws all the elements; the other branch has to
        // push the vertex buffer and set the blending itself.
        GEO_ProcessObjectElements(mesh, material, GEO_Cul_AllElements);
    } else {
        // Without a material the effect is its vertex colours.
        device->ul_PushedBufferCount = 0;
        device->apo_PushedBuffers[device->ul_PushedBufferCount++] = &mesh->o_VertexBuffer;
        device->SetTextureBlending(0xFFFFFFFFu, kPlainBlending, 0, 0);
        for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
            if (mesh->dst_Element[e].l_NbTriangles <= 0 || mesh->dst_Element[e].o_IndexBuffer.mp_Data == nullptr) continue;
            device->po_CurrentIndexBuffer = &mesh->dst_Element[e].o_IndexBuffer;
            device->DrawTriangles();
        }
        device->po_CurrentIndexBuffer = nullptr;
        // Undoes the plain blending so that it does not carry over into the next draw.
        device->SetTextureBlending(0xFFFFFFFFu, 0, 0, 0);
    }
    device->ul_VertexColorMode = savedColourMode;
    device->ul_CurrentDrawMask = savedMask;
}

// Offset and size in pixels, all zero without a device.
GFX_tdst_Viewport_ GFX_st_Viewport() {
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return {0, 0, 0, 0};
    const CAM_tdst_Camera_& c = device->st_Camera;
    return {static_cast<float>(c.l_ViewportOffsetX), static_cast<float>(c.l_ViewportOffsetY), c.f_Width, c.f_Height};
}

void GFX_ScreenTo3D(MATH_tdst_Vector_* out, float x, float y, float depth) {
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) {
        *out = {x, y, depth};
        return;
    }
    // Effects give y downward from the viewport's top; the camera's screen
    // points come out of this host's view mirrored about its centre line
    // (as the text visuals found), so y is mirrored before the conversion.
    const CAM_tdst_Camera_& camera = device->st_Camera;
    // Both coordinates become relative to the viewport first. With an offset of 0 and a centre at
    // 240, y of 100 becomes 480 - 100 = 380.
    const MATH_tdst_Vector_ screen{x - static_cast<float>(camera.l_ViewportOffsetX),
                                   2.0f * camera.f_CenterY - (y - static_cast<float>(camera.l_ViewportOffsetY)), depth};
    CAM_2Dto3D(&device->st_Camera, out, &screen);
}

// True when the point is in view and nothing nearer covers it. For a light at depth 5, a stored
// depth of 4 hides it, while 5 or 6 leaves it visible.
bool GFX_b_SampleVisible(const MATH_tdst_Vector_& screen, float depth) {
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return false;
    const CAM_tdst_Camera_& c = device->st_Camera;
    const float left = static_cast<float>(c.l_ViewportOffsetX), top = static_cast<float>(c.l_ViewportOffsetY);
    // The limits are the overlap of the viewport and the screen, edges included. A point outside
    // is hidden without asking the device for a pixel.
    const float x0 = left > 0.0f ? left : 0.0f, y0 = top > 0.0f ? top : 0.0f;
    const float x1 = std::fmin(left + c.f_Width, static_cast<float>(device->l_ScreenWidth));
    const float y1 = std::fmin(top + c.f_Height, static_cast<float>(device->l_ScreenHeight));
    if (screen.x < x0 || screen.x > x1 || screen.y < y0 || screen.y > y1) return false;
    MATH_tdst_Vector_ point = screen;
    (void)device->Request(GXI_Cul_Request_ReadPixel, reinterpret_cast<uintptr_t>(&point));
    return !(GFXF_f_depth < depth);
}

// Without a clock the step is zero, so fades and countdowns based on it stand still.
float GFX_f_DT() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}

float GFX_f_RealDT() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetRealDT() : 0.0f;
}

float GFX_f_Time() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    // Multiplied in double and narrowed afterwards, which keeps more of a large total than float
    // arithmetic would.
    return clock != nullptr ? static_cast<float>(static_cast<double>(clock->GetTotalScaledTime()) * 1e-6) : 0.0f;
}

bool GFX_b_EngineRunning() { return GDI_g_Hooks.pfn_EngineRunning == nullptr || GDI_g_Hooks.pfn_EngineRunning() != 0; }

bool GFX_b_OwnerVisible(const OBJ_tdst_GameObject_* owner) { return owner == nullptr || owner->uc_LOD != 0; }

// Both ends can come up, since the draw is divided by its largest value: halfway between 2 and 4
// gives 3.
float GFX_f_Rand(float a, float b) {
    return a + static_cast<float>(crt::rand()) / static_cast<float>(crt::RAND_MAX_VALUE) * (b - a);
}

// Steps of 45 degrees from right towards up. With right and up perpendicular and of length 1 all
// eight have length 1; the last four are the first four negated.
void GFX_EightDirections(const MATH_tdst_Vector_& right, const MATH_tdst_Vector_& up, MATH_tdst_Vector_ out[8]) {
    constexpr float kHalfRoot2 = 0.70710677f;
    out[0] = right;
    out[1] = GFX_Scale(GFX_Add(right, up), kHalfRoot2);
    out[2] = up;
    out[3] = GFX_Scale(GFX_Sub(up, right), kHalfRoot2);
    for (int k = 4; k < 8; ++k) out[k] = GFX_Scale(out[k - 4], -1.0f);
}

MATH_tdst_Vector_ GFX_st_CameraRight() {
    const GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return {1, 0, 0};
    const MATH_tdst_Matrix_& m = device->st_Camera.st_Matrix;
    return {m.Ix, m.Iy, m.Iz};
}

MATH_tdst_Vector_ GFX_st_CameraUp() {
    const GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return {0, 1, 0};
    const MATH_tdst_Matrix_& m = device->st_Camera.st_Matrix;
    return {m.Jx, m.Jy, m.Jz};
}

MATH_tdst_Vector_ GFX_st_CameraPosition() {
    const GDInterface* device = GFX_pst_Device();
    return device != nullptr ? device->st_Camera.st_Matrix.T : MATH_tdst_Vector_{0, 0, 0};
}

const float GFX_gaf_SquareUVs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

void GFX_SetUVs(const float (*uv)[2], uint32_t n) {
    GEO_tdst_UV_* out = GFX_pst_UVs();
    if (out == nullptr) return;
    // Stops at the UV capacity, so a longer list is cut short and not written past the array.
    for (uint32_t i = 0; i < n && i < GFX_ul_MaxUVs; ++i) out[i] = {uv[i][0], uv[i][1]};
}

// A zero vector comes back unchanged, which avoids the division by zero.
MATH_tdst_Vector_ GFX_Unit(const MATH_tdst_Vector_& a) {
    const float length = std::sqrt(GFX_Dot(a, a));
    return length > 0.0f ? GFX_Scale(a, 1.0f / length) : a;
}

// Rounds to the nearest of 1024 steps a turn. The mask wraps any whole number of turns and
// negative angles too: a quarter turn back is step -256, which becomes 768.
float GFX_f_TableSin(float angle) {
    const auto i = static_cast<int32_t>(std::floor(angle * MATH_Cf_1024by2Pi + 0.5f));
    return MATH_gf_TableSin[i & 1023];
}

float GFX_f_TableCos(float angle) {
    const auto i = static_cast<int32_t>(std::floor(angle * MATH_Cf_1024by2Pi + 0.5f));
    // A cosine is the sine a quarter turn further on, 256 of the 1024 steps.
    return MATH_gf_TableSin[(i + 256) & 1023];
}

// C holds the directions from GFX_EightDirections, and k picks the turn in steps of 45 degrees,
// wrapped by the mask. Directions two apart are perpendicular, so the corners form a square of
// side 2s around p: for k = 0 right-up, right-down, left-down, left-up.
void GFX_TurnedSquare(MATH_tdst_Vector_* q, const MATH_tdst_Vector_& p, float s, const MATH_tdst_Vector_ (&C)[8], int k) {
    const MATH_tdst_Vector_ c = GFX_Scale(C[k & 7], s), d = GFX_Scale(C[(k + 2) & 7], s);
    q[0] = GFX_Add(p, GFX_Add(c, d));
    q[1] = GFX_Add(p, GFX_Sub(c, d));
    q[2] = GFX_Sub(p, GFX_Add(c, d));
    q[3] = GFX_Add(p, GFX_Sub(d, c));
}

// Square j uses points 4j to 4j + 3, while all squares share UVs 0 to 3. Both forms split along
// the same diagonal and differ in the corner the second triangle starts from. The caller must have
// reserved 2n triangles; those beyond the capacity are dropped.
void GFX_SetSquares(uint32_t n, bool fanned) {
    for (uint32_t j = 0; j < n; ++j) {
        const auto v = static_cast<uint16_t>(4 * j);
        GFX_SetTriangle(0, 2 * j, v, v + 1, v + 2, 0, 1, 2);
        if (fanned) GFX_SetTriangle(0, 2 * j + 1, v, v + 2, v + 3, 0, 2, 3);
        else GFX_SetTriangle(0, 2 * j + 1, v + 2, v + 3, v, 2, 3, 0);
    }
}
