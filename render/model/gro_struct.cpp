// The GRO interface table with its default operations, and the common header
// of graphic resources with its 8-byte file form. The table is filled once
// at module start; resources are created on the loading thread too, and
// every allocation goes through the engine's entry points (under the global
// memory lock).
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "render/model/gdi.h"
#include "render/model/gro.h"

// Gives resources of different kinds one set of operations. A header points at its type's row in a
// table of function pointers, and GRO_Release, GRO_AddRef and GRO_Reinit call through that row.
// GRO_Struct_InitInterfaces has to run before a type such as the waypoint installs its own calls,
// because it writes the defaults over each row. A type that installs nothing keeps those defaults:
// creation yields an empty resource, duplication yields null, and release counts references down
// before freeing the block.
GRO_tdst_Interface_ GRO_gast_Interface[GRO_Cul_NumberOfTypes];
GRO_tdst_Struct_ WAY_gst_GroStruct;

void GRO_Struct_InitInterfaces() {
    for (uint32_t type = 0; type < GRO_Cul_NumberOfTypes; ++type) {
        GRO_tdst_Interface_& entry = GRO_gast_Interface[type];
        entry.l_Type = type;
        entry.CreateDefault = &GRO_p_UnknowCreateDefault;
        entry.CreateFromBuffer = &GRO_p_UnknowCreateFromBuffer;
        entry.Duplicate = &GRO_p_UnknowDuplicate;
        entry.Release = &GRO_UnknownRelease;
        entry.GetTexturesUsed = nullptr;
        entry.HasSomethingToRender = &GRO_l_UnknowHasSomethingToRender;
        entry.Render = nullptr;
        entry.AddRef = &GRO_UnknowAddRef;
        entry.Reinit = &GRO_UnknowReinit;
        entry.User_0 = &GRO_Unknow_User_0;
    }
}

GRO_tdst_Struct_* GRO_pst_Struct_Create(int32_t type) {
    // The sign is tested before the cast, so -1 gives null here instead of turning into a huge
    // index.
    if (type < 0 || static_cast<uint32_t>(type) >= GRO_Cul_NumberOfTypes) return nullptr;
    const GRO_tdst_Interface_& entry = GRO_gast_Interface[type];
    return entry.CreateDefault != nullptr ? entry.CreateDefault() : nullptr;
}

void GRO_Struct_Init(GRO_tdst_Struct_* header, int32_t type) {
    if (type < 0 || static_cast<uint32_t>(type) >= GRO_Cul_NumberOfTypes) type = GRO_Cul_Empty;
    header->i = &GRO_gast_Interface[type];
    // A new resource starts with no reference counted; whoever keeps it adds one. GRO_ReleaseBlock
    // treats counts 0 and 1 alike, so a resource that was never referenced still goes with one
    // release.
    header->ul_NbReferences = 0;
}

// Nothing to undo: GRO_Struct_Init only points the header at a table row and zeroes its count.
void GRO_Struct_Free(GRO_tdst_Struct_*) {}

int32_t GRO_l_Struct_Load(GRO_tdst_Struct_* header, char* buffer, uint32_t* version) {
    char* cursor = buffer;
    uint32_t type = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    // The comparison is unsigned, so a stored 0xFFFFFFFF also falls back to the empty type.
    if (type >= GRO_Cul_NumberOfTypes) type = GRO_Cul_Empty;
    GRO_Struct_Init(header, static_cast<int32_t>(type));
    *version = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    // The caller's buffer pointer was not moved, so the caller steps over the header by this size.
    return GRO_Cl_FileHeaderSize;
}

int32_t GRO_l_GetKind(const GRO_tdst_Struct_* resource) {
    return resource != nullptr && resource->i != nullptr ? static_cast<int32_t>(resource->i->l_Type) : -1;
}

void GRO_Release(GRO_tdst_Struct_* resource) {
    if (resource != nullptr && resource->i->Release != nullptr) resource->i->Release(resource);
}

void GRO_AddRef(GRO_tdst_Struct_* resource) {
    if (resource != nullptr && resource->i->AddRef != nullptr) (void)resource->i->AddRef(resource);
}

void GRO_Reinit(GRO_tdst_Struct_* resource) {
    if (resource != nullptr && resource->i->Reinit != nullptr) resource->i->Reinit(resource);
}

// ---------------------------------------------------------------------------
// Default operations
// ---------------------------------------------------------------------------

GRO_tdst_Struct_* GRO_p_UnknowCreateDefault() {
    auto* header = static_cast<GRO_tdst_Struct_*>(_MEM_p_Alloc(sizeof(GRO_tdst_Struct_), "GRO"));
    std::memset(header, 0, sizeof(*header));
    GRO_Struct_Init(header, GRO_Cul_Empty);
    return header;
}

// Reads nothing: the cursor stays where it was, and the caller gets an empty resource.
GRO_tdst_Struct_* GRO_p_UnknowCreateFromBuffer(GRO_tdst_Struct_*, char**, WOR_tdst_World_*, uint32_t) {
    return GRO_p_UnknowCreateDefault();
}

GRO_tdst_Struct_* GRO_p_UnknowDuplicate(GRO_tdst_Struct_*, const char*, uint32_t) { return nullptr; }

// With a count of 3, two calls bring it to 1 and the third frees the block. Only the block itself
// goes; a type that owns more, as a light does, frees that first and then calls this.
void GRO_ReleaseBlock(GRO_tdst_Struct_* resource) {
    if (resource == nullptr) return;
    // The count is unsigned: 0 counts as "at 0 or below" instead of wrapping.
    if (resource->ul_NbReferences > 1) {
        --resource->ul_NbReferences;
        return;
    }
    resource->ul_NbReferences = 0;
    // The manager is given the address while the block still exists, before the memory can be
    // handed out again.
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(resource));
    _MEM_Free(resource);
}

void GRO_UnknownRelease(GRO_tdst_Struct_* resource) { GRO_ReleaseBlock(resource); }

int32_t GRO_l_UnknowHasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    const GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || (device->ul_DisplayFlags & GDI_Cul_DF_DrawEmptyType) == 0) return 0;
    if (mesh != nullptr) *mesh = nullptr;
    return 1;
}

GRO_tdst_Struct_* GRO_UnknowAddRef(GRO_tdst_Struct_* resource) {
    ++resource->ul_NbReferences;
    return resource;
}

void GRO_UnknowReinit(GRO_tdst_Struct_*) {}

uint32_t GRO_Unknow_User_0(GRO_tdst_Struct_*, uint32_t) { return 0; }

// ---------------------------------------------------------------------------
// Waypoints share one header, which is never freed.
// ---------------------------------------------------------------------------

void WAY_Init() {
    // Must follow GRO_Struct_InitInterfaces, which would put the default release back and let a
    // last release free a static header.
    GRO_gast_Interface[GRO_Cul_Waypoint].Release = &WAY_Free;
    GRO_Struct_Init(&WAY_gst_GroStruct, GRO_Cul_Waypoint);
}

void WAY_Free(GRO_tdst_Struct_*) {}
