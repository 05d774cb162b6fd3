// The smaller resources beside the mesh: static levels of detail (type 8),
// sub-geometries (type 12), the platform block that may end a mesh record,
// and instance streams (the grass fields' per-instance buffers). Records
// are read on the loading thread within the bound its load callback set;
// drawing and streams are main-thread only.
#include <cstring>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"

namespace {

// Builds, counts, draws and frees small records that lean on meshes loaded elsewhere. A
// level-of-detail record picks one of several resources by a detail value, and a sub-geometry
// lends its own elements to a mesh. Both draw by swapping pointers in the object's visual or the
// mesh, calling the ordinary render method and swapping back. They reach the engine through
// entries in the interface table, which the two init methods fill. The instance streams are
// separate from this and manage one block of memory between a begin and an end call.
constexpr uint32_t kDrawMeshes = 0x8;

template <typename T>
T* ZeroedRecord(uint32_t type, const char* tag) {
    void* block = _MEM_p_AllocAlign(sizeof(T), 16, tag);
    if (block == nullptr) return nullptr;
    // Zeroing comes before GRO_Struct_Init so that it cannot wipe the header, and it leaves each
    // reference slot null until something is loaded into it.
    std::memset(block, 0, sizeof(T));
    auto* record = static_cast<T*>(block);
    GRO_Struct_Init(&record->st_Id, static_cast<int32_t>(type));
    return record;
}

void ForgetAndFree(GRO_tdst_Struct_* resource) {
    // The address is taken out of the manager while the block still exists; after the free it
    // could already belong to another resource.
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(resource));
    _MEM_Free(resource);
}

// One reference less; true when none is left (the caller frees).
bool DropReference(GRO_tdst_Struct_* resource) {
    // Counts of 0 and 1 both end here as the last reference, so a record that was loaded but never
    // referenced can be freed with a single call.
    if (resource->ul_NbReferences > 1) {
        --resource->ul_NbReferences;
        return false;
    }
    resource->ul_NbReferences = 0;
    return true;
}

// Accepts a null array, which is what a sub-geometry without elements has. The index buffers were
// built with placement new, so their destructors are called by hand before the raw block is freed.
void FreeSubElements(GEO_tdst_ElementIndexedTriangles_* elements, uint32_t count) {
    if (elements == nullptr) return;
    for (uint32_t e = 0; e < count; ++e) {
        GEO_FreeElementContent(&elements[e]);
        _MEM_Free(elements[e].dst_Triangle);
        elements[e].o_IndexBuffer.~GEO_IndexBuffer();
    }
    _MEM_Free(elements);
}

// Raised before use, so the first dynamic stream gets id 1 and 0 stays with the streams that have
// no id of their own.
uint64_t s_lastStreamId = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Static levels of detail
// ---------------------------------------------------------------------------

uint32_t GEO_ul_StaticLOD_Choose(const GEO_tdst_StaticLOD_* lod, uint8_t detail) {
    // Thresholds are compared in order and the walk stops at the first one below the detail value.
    // With 200, 100, 50 and a detail of 120, level 0 is passed because 200 >= 120, and level 1 is
    // chosen because 100 is not. The last level is the fallback and its threshold is not
    // consulted; a count of 0 yields level 0.
    uint32_t level = 0;
    const uint32_t count = lod->uc_NbLOD;
    while (level + 1 < count && lod->auc_EndDistance[level] >= detail) ++level;
    return level;
}

GRO_tdst_Struct_* GEO_p_StaticLOD_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*, uint32_t) {
    const char* end = GEO_GetRecordEnd();
    if (end == nullptr) return nullptr;
    GEO_Reader r(*cursor, end, LOA_IsBinaryData());
    const uint8_t count = r.U8();
    // The non-binary form has one extra byte after the count.
    if (!r.binary) r.Skip(1);
    // The file holds the full threshold array whatever the level count is, so its size does not
    // depend on the count.
    uint8_t thresholds[GEO_Cul_MaxLODLevels] = {};
    if (!r.Has(sizeof thresholds)) return nullptr;
    std::memcpy(thresholds, r.cur, sizeof thresholds);  // single bytes: no byte order
    r.cur += sizeof thresholds;
    const uint32_t levels = count < GEO_Cul_MaxLODLevels ? count : GEO_Cul_MaxLODLevels;
    // The last check comes before the allocation, which means no error path here has a record to
    // free.
    if (!r.Has(static_cast<uint64_t>(levels) * 4)) return nullptr;
    auto* lod = ZeroedRecord<GEO_tdst_StaticLOD_>(GRO_Cul_StaticLOD, "GEO_StaticLOD");
    if (lod == nullptr) return nullptr;
    lod->uc_NbLOD = static_cast<uint8_t>(levels);
    std::memcpy(lod->auc_EndDistance, thresholds, sizeof thresholds);
    // Each level gets its own slot in the zeroed record. The methods below test a level for null
    // before using it, so a level that did not load is left out and does not break the others.
    for (uint32_t i = 0; i < levels; ++i)
        (void)_LOA_MakeFileRef(r.U32(), &lod->dpst_Id[i], &GEO_ul_Load_ObjectCallback, LOA_C_ReportMissing, nullptr);
    *cursor = r.cur;
    return &lod->st_Id;
}

// The levels are released on every call, not just the last, because GEO_StaticLOD_AddRef adds one
// reference to each level every time. The two must stay symmetrical or the level counts drift from
// that of the record.
void GEO_StaticLOD_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_StaticLOD) return;
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(resource);
    for (uint32_t i = 0; i < lod->uc_NbLOD; ++i) GRO_Release(lod->dpst_Id[i]);
    if (DropReference(resource)) ForgetAndFree(resource);
}

GRO_tdst_Struct_* GEO_StaticLOD_AddRef(GRO_tdst_Struct_* resource) {
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(resource);
    ++resource->ul_NbReferences;
    for (uint32_t i = 0; i < lod->uc_NbLOD; ++i)
        if (GRO_tdst_Struct_* level = lod->dpst_Id[i]; level != nullptr && level->i->AddRef != nullptr)
            level->i->AddRef(level);
    return resource;
}

int32_t GEO_l_StaticLOD_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh) {
    GDInterface* device = GDInterface::GetCurrent();
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(visu->pst_Object);
    if (device == nullptr) return 0;
    // A bit survives only if both masks have it: 0x0C in the visual and 0x18 in the device leave
    // 0x08, the mesh bit, and the result is non-zero.
    device->ul_CurrentDrawMask = visu->ul_DrawMask & device->ul_DrawMask;
    OBJ_tdst_GameObject_* object = device->pst_CurrentGameObject;
    // The detail value is stored in the record because GEO_StaticLOD_Render chooses its level from
    // it and does not compute it again, so this method has to run first for the same object.
    // Without an object or accessor the value is 0, which every threshold reaches, and the last
    // level is taken.
    lod->uc_Distance = object != nullptr && GRO_g_ObjectAccess.pfn_GetDetailValue != nullptr
                           ? GRO_g_ObjectAccess.pfn_GetDetailValue(object)
                           : 0;
    GRO_tdst_Struct_* level = lod->dpst_Id[GEO_ul_StaticLOD_Choose(lod, lod->uc_Distance)];
    if (mesh != nullptr) *mesh = reinterpret_cast<GEO_tdst_Object_*>(level);
    return level != nullptr ? static_cast<int32_t>(device->ul_CurrentDrawMask & kDrawMeshes) : 0;
}

void GEO_StaticLOD_Render(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || GRO_g_ObjectAccess.pfn_GetVisu == nullptr) return;
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(object);
    if (visu == nullptr || visu->pst_Object == nullptr) return;
    GRO_tdst_Struct_* record = visu->pst_Object;
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(record);
    GRO_tdst_Struct_* level = lod->dpst_Id[GEO_ul_StaticLOD_Choose(lod, lod->uc_Distance)];
    if (level == nullptr || level->i->Render == nullptr) return;
    // The level's render method finds its resource through the object's visual, so the level
    // stands in for the record during the call. Putting the record back is essential: otherwise
    // the object would stay on this level for good.
    visu->pst_Object = level;
    level->i->Render(object);
    visu->pst_Object = record;
}

void GEO_StaticLOD_GetTexturesUsed(GRO_tdst_Struct_* resource, char* used, GRO_tdst_Struct_* material) {
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(resource);
    // All levels are asked, not just the current one, since any of them may be drawn later.
    for (uint32_t i = 0; i < lod->uc_NbLOD; ++i)
        if (GRO_tdst_Struct_* level = lod->dpst_Id[i]; level != nullptr && level->i->GetTexturesUsed != nullptr)
            level->i->GetTexturesUsed(level, used, material);
}

// Lets callers treat both cases alike: a level-of-detail record yields its current level, which
// may be null, and any other resource comes back as it is.
GRO_tdst_Struct_* GEO_pst_StaticLODCurrent(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_StaticLOD) return resource;
    auto* lod = reinterpret_cast<GEO_tdst_StaticLOD_*>(resource);
    return lod->dpst_Id[GEO_ul_StaticLOD_Choose(lod, lod->uc_Distance)];
}

void GEO_StaticLOD_Init() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_StaticLOD];
    entry.CreateFromBuffer = &GEO_p_StaticLOD_CreateFromBuffer;
    entry.Release = &GEO_StaticLOD_Free;
    entry.GetTexturesUsed = &GEO_StaticLOD_GetTexturesUsed;
    entry.HasSomethingToRender = &GEO_l_StaticLOD_HasSomethingToRender;
    entry.Render = &GEO_StaticLOD_Render;
    entry.AddRef = &GEO_StaticLOD_AddRef;
}

// ---------------------------------------------------------------------------
// Sub-geometries
// ---------------------------------------------------------------------------

GRO_tdst_Struct_* GEO_p_SubGeometry_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_*,
                                                     uint32_t version) {
    const char* end = GEO_GetRecordEnd();
    if (end == nullptr) return nullptr;
    GEO_Reader r(*cursor, end, LOA_IsBinaryData());
    const uint32_t word = r.U32();
    const uint32_t meshKey = r.U32();
    const uint32_t elements = r.U32();
    // The least an element can take: its triangle count, and from version 1 on a material word
    // before it. The triangles are checked per element further down.
    const uint32_t perElement = version >= 1 ? 8 : 4;
    if (!r.Has(static_cast<uint64_t>(elements) * perElement)) return nullptr;
    auto* sub = ZeroedRecord<GEO_tdst_SubGeometry_>(GRO_Cul_SubGeometry, "GEO_SubGeometry");
    if (sub == nullptr) return nullptr;
    sub->ul_Word = word;
    bool ok = true;
    if (elements != 0) {
        const uint32_t bytes = elements * static_cast<uint32_t>(sizeof(GEO_tdst_ElementIndexedTriangles_));
        sub->dst_Element = static_cast<GEO_tdst_ElementIndexedTriangles_*>(_MEM_p_AllocAlign(bytes, 16, "GEO_SubElements"));
        ok = sub->dst_Element != nullptr;
        if (ok) {
            // The array is cleared first and the index buffers are constructed afterwards; the
            // other way round the clearing would wipe them. The element count is set last, so the
            // cleanup walks only over constructed elements.
            std::memset(static_cast<void*>(sub->dst_Element), 0, bytes);
            for (uint32_t e = 0; e < elements; ++e) new (&sub->dst_Element[e].o_IndexBuffer) GEO_IndexBuffer();
            sub->ul_NbElements = elements;
        }
    }
    const uint32_t triangleBytes = 12 + 4 + (r.binary ? 0 : 4);
    for (uint32_t e = 0; e < elements && ok; ++e) {
        GEO_tdst_ElementIndexedTriangles_& el = sub->dst_Element[e];
        if (version >= 1) el.l_MaterialId = static_cast<int16_t>(r.U32() & 0xFFFF);
        // Only the low half of the word counts: 0x10005 means 5 triangles.
        const uint32_t triangles = r.U32() & 0xFFFF;
        // The element counts its triangles in a signed 16-bit word.
        ok = r.ok && triangles <= 0x7FFF && r.Has(static_cast<uint64_t>(triangles) * triangleBytes);
        if (!ok) break;
        // Set ahead of GEO_AllocElementContent, which gets nothing but the element and so has to
        // find the triangle count there.
        el.l_NbTriangles = static_cast<int16_t>(triangles);
        GEO_AllocElementContent(&el);
        if (triangles != 0 && el.dst_Triangle == nullptr) {
            ok = false;
            break;
        }
        for (uint32_t t = 0; t < triangles; ++t) {
            GEO_tdst_IndexedTriangle_& tri = el.dst_Triangle[t];
            for (uint16_t& i : tri.auw_Index) i = r.U16();
            for (uint16_t& i : tri.auw_UV) i = r.U16();
            (void)r.U32();
            r.SkipNb(1);
        }
    }
    // Every failure after the allocation arrives here, including a read that ran out in the last
    // element, and the elements are freed along with the record.
    if (!ok || !r.ok) {
        FreeSubElements(sub->dst_Element, sub->ul_NbElements);
        _MEM_Free(sub);
        return nullptr;
    }
    // The mesh is requested only after the last point of failure, so no reference is ever asked
    // for on behalf of a record that is then freed. Both 0 and the no-key value mean that there is
    // no mesh, and such a sub-geometry draws nothing.
    if (meshKey != 0 && meshKey != GEO_Cul_NoKey)
        (void)_LOA_MakeFileRef(meshKey, &sub->pst_Geo, &GEO_ul_Load_ObjectCallback, LOA_C_ReportMissing, nullptr);
    *cursor = r.cur;
    return &sub->st_Id;
}

void GEO_SubGeometry_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_SubGeometry) return;
    // Unlike the level-of-detail record, nothing is released until the last reference goes.
    if (!DropReference(resource)) return;
    auto* sub = reinterpret_cast<GEO_tdst_SubGeometry_*>(resource);
    FreeSubElements(sub->dst_Element, sub->ul_NbElements);
    sub->dst_Element = nullptr;
    ForgetAndFree(resource);
}

int32_t GEO_l_SubGeometry_HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    const GDInterface* device = GDInterface::GetCurrent();
    if (mesh != nullptr) *mesh = nullptr;
    // The mask is used as it stands in the device and is not worked out from the visual here, so
    // it must have been set before this call.
    return device != nullptr ? static_cast<int32_t>(device->ul_CurrentDrawMask & kDrawMeshes) : 0;
}

void GEO_SubGeometry_Render(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || GRO_g_ObjectAccess.pfn_GetVisu == nullptr) return;
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(object);
    if (visu == nullptr) return;
    GRO_tdst_Struct_* record = visu->pst_Object;
    auto* sub = reinterpret_cast<GEO_tdst_SubGeometry_*>(record);
    GEO_tdst_Object_* mesh = sub->pst_Geo;
    if (sub->ul_NbElements == 0 || sub->dst_Element == nullptr || mesh == nullptr) return;
    // The mesh is shared and is changed only for the length of the draw. Its element array and
    // count are saved here and restored below, and there must be no way out in between.
    GEO_tdst_ElementIndexedTriangles_* own = mesh->dst_Element;
    // The smaller of the two counts is drawn: a mesh of 5 elements with a sub-geometry of 3 draws
    // 3, and a mesh of 2 draws 2, so neither array is overrun.
    const int32_t ownCount = mesh->l_NbElements;
    mesh->dst_Element = sub->dst_Element;
    // Only as many elements as the sub-geometry holds are drawn.
    if (static_cast<uint32_t>(ownCount) > sub->ul_NbElements) mesh->l_NbElements = static_cast<int32_t>(sub->ul_NbElements);
    visu->pst_Object = &mesh->st_Id;
    // While GEO_Render runs, the mesh interface reports the sub-geometry type, for code that asks
    // for the type during the draw. It is a global table entry, so it is set back at once
    // afterwards.
    GRO_gast_Interface[GRO_Cul_Geometric].l_Type = GRO_Cul_SubGeometry;
    GEO_Render(object);
    GRO_gast_Interface[GRO_Cul_Geometric].l_Type = GRO_Cul_Geometric;
    mesh->dst_Element = own;
    mesh->l_NbElements = ownCount;
    visu->pst_Object = record;
}

void GEO_SubGeometryInit() {
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_SubGeometry];
    entry.CreateFromBuffer = &GEO_p_SubGeometry_CreateFromBuffer;
    entry.Release = &GEO_SubGeometry_Free;
    entry.HasSomethingToRender = &GEO_l_SubGeometry_HasSomethingToRender;
    entry.Render = &GEO_SubGeometry_Render;
}

// ---------------------------------------------------------------------------
// The platform block
// ---------------------------------------------------------------------------

GEO_eLoad GEO_LoadGCGeoObject(GEO_tdst_Object_* mesh, char** cursor, const char* end, uint32_t key, bool withElements,
                              bool binary) {
    GEO_Reader r(*cursor, end, binary);
    // Only the binary form lists materials here, one word per element.
    if (binary && withElements) {
        const uint32_t count = r.U32();
        if (!r.Has(static_cast<uint64_t>(count) * 4)) return GEO_eLoad::Truncated;
        if (count != 0 && mesh->dst_Element == nullptr) {
            // A mesh that came without elements gets an array sized by this list, after the count
            // has been checked against the bytes present.
            mesh->l_NbElements = static_cast<int32_t>(count);
            GEO_AllocContent(mesh, false);
            if (mesh->dst_Element == nullptr) return GEO_eLoad::NoMemory;
        }
        // An element array the mesh has already bounds the materials kept.
        const uint32_t held = mesh->l_NbElements > 0 ? static_cast<uint32_t>(mesh->l_NbElements) : 0;
        // All words are read even if fewer are kept: 5 materials for a mesh of 3 elements fill
        // three and pass over two, so the cursor ends behind the list.
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t material = r.U32();
            if (e < held) mesh->dst_Element[e].l_MaterialId = static_cast<int16_t>(material & 0xFFFF);
        }
    }
    if (GEO_SKN_IsSkinned(mesh)) GEO_SKN_ComputeNormals(mesh);
    if (!binary) {
        *cursor = r.cur;
        BFManager* manager = BFManager::GetInstance();
        BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
        // A missing companion is no error: the mesh is complete without it, and the cursor has
        // already been handed back.
        if (key == GEO_Cul_NoKey || archive == nullptr || !archive->IsFilePresent(key)) return GEO_eLoad::Ok;
        uint32_t length = 0;
        char* companion = archive->ReadFileTmp(key, &length, 1, 0);
        if (companion == nullptr) return GEO_eLoad::Ok;
        GEO_Reader c(companion, companion + length, binary);
        (void)c.U32();  // the end marker: not acted upon
        return GEO_eLoad::Ok;
    }
    // The trailing word is there unless the key is the no-key value; ReadClosingWords passes 0 for
    // binary records from version 13 on to bring this about.
    if (key != GEO_Cul_NoKey) (void)r.U32();
    if (!r.ok) return GEO_eLoad::Truncated;
    *cursor = r.cur;
    return GEO_eLoad::Ok;
}

void GEO_LoadGCGaoVisu(GRO_tdst_Visu_*, char**, uint32_t) {}

// ---------------------------------------------------------------------------
// Instance streams
// ---------------------------------------------------------------------------

GEO_cl_Stream::~GEO_cl_Stream() { GEO_cl_Stream::Reset(); }

// An external stream does not own its memory, so the pointer is dropped without a free. An open
// size of -1 marks the stream as not being updated.
void GEO_cl_Stream::Reset() {
    if (me_Usage != GEO_Stream_External) _MEM_Free(mp_Data);
    mp_Data = nullptr;
    mul_Size = 0;
    ml_OpenSize = -1;
}

void GEO_cl_Stream::Load(char**) {}

// The id follows from the usage: dynamic streams get a fresh number each, external ones the
// highest 64-bit value, and the remaining usages share 0.
GEO_cl_InstanceStream::GEO_cl_InstanceStream(GEO_StreamUsageType usage, GEO_InstanceType type) : me_InstanceType(type) {
    mw_Kind = 2;
    me_Usage = usage;
    if (usage == GEO_Stream_Dynamic) mull_Id = ++s_lastStreamId;
    else if (usage == GEO_Stream_External) mull_Id = ~0ull;
    else mull_Id = 0;
}

// The base destructor resets once more after this one; by then the pointer is null, so the block
// is not freed twice.
GEO_cl_InstanceStream::~GEO_cl_InstanceStream() { Reset(); }

void GEO_cl_InstanceStream::Load(char**) {}

// Starts an update by throwing away the old contents and allocating for the new size, so the
// caller has to write all instances again. 1000 instances of 32 bytes give a block of 32000 bytes.
// The result is null for an empty update, for one above 0x7FFFFFFF bytes and for an external
// stream, so it must be tested before writing.
void* GEO_cl_InstanceStream::BeginFastUpdate(uint32_t count, uint32_t stride) {
    mul_InstanceCount = count;
    mul_Stride = stride;
    if (me_Usage != GEO_Stream_External) _MEM_Free(mp_Data);
    mp_Data = nullptr;
    mul_Size = 0;
    ml_OpenSize = -1;
    const uint64_t bytes = static_cast<uint64_t>(count) * stride;
    if (bytes != 0 && bytes <= 0x7FFFFFFFu) {
        mul_Size = static_cast<uint32_t>(bytes);
        if (me_Usage != GEO_Stream_External) mp_Data = _MEM_p_AllocAlign(mul_Size, 32, "GEO_InstanceStream");
    }
    // The open size is signed, with -1 kept for closed, which is why sizes are limited to
    // 0x7FFFFFFF. An empty or oversized update still counts as open, with size 0.
    ml_OpenSize = static_cast<int32_t>(bytes <= 0x7FFFFFFFu ? bytes : 0);
    ++mul_UpdateCount;
    return mp_Data;
}

// Closes the update. An external stream also forgets its pointer, because that memory belongs to
// someone else, while an owned block stays until the next update or Reset.
void GEO_cl_InstanceStream::EndUpdate() {
    ml_OpenSize = -1;
    if (me_Usage == GEO_Stream_External) mp_Data = nullptr;
}
