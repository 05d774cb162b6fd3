// The graphic-object framework: the header every graphic resource starts
// with, the table of operations per resource type, the render model's side of
// a game object's visual record (the record itself is the world's, in
// obj_parts.h), and GRO_Render, the one entry that draws a game object's
// visual.
// The table is filled once by GDInterface::InitModule (defaults first, then
// each type's initialiser patches its entry) and only read afterwards.
// Main thread, except the loader thread's CreateFromBuffer calls.
#pragma once

#include <cstdint>
#include <new>

#include "engine/base/math/mth.h"
#include "engine/world/object/obj_parts.h"
#include "render/model/geo_buffers.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GEO_tdst_Object_;
struct GRO_tdst_Interface_;
class GDInterface;

// Type ids: the index of the type's entry in GRO_gast_Interface.
constexpr uint32_t GRO_Cul_Empty = 0;
constexpr uint32_t GRO_Cul_Geometric = 1;
constexpr uint32_t GRO_Cul_Light = 2;
constexpr uint32_t GRO_Cul_MaterialMulti = 4;
constexpr uint32_t GRO_Cul_MaterialMultiTexture = 5;
constexpr uint32_t GRO_Cul_Camera = 6;
constexpr uint32_t GRO_Cul_Waypoint = 7;
constexpr uint32_t GRO_Cul_StaticLOD = 8;
constexpr uint32_t GRO_Cul_Text = 10;
constexpr uint32_t GRO_Cul_ParticleGenerator = 11;
constexpr uint32_t GRO_Cul_SubGeometry = 12;
constexpr uint32_t GRO_Cul_Projector = 13;
constexpr uint32_t GRO_Cul_GrassField = 14;
constexpr uint32_t GRO_Cul_TextureProjector = 15;
constexpr uint32_t GRO_Cul_NumberOfTypes = 16;

// The first bytes of every graphic resource; the type id is read through the
// entry (i->l_Type).
struct GRO_tdst_Struct_ {
    GRO_tdst_Interface_* i;
    uint32_t ul_NbReferences;  // 0 when freshly loaded or initialised
};

// File form of the header, the first 8 bytes of every graphic-resource file
// (bigfile byte order):
//   +0 u32 type id (16 or more reads as type 0)
//   +4 u32 version of the type's record, passed to its CreateFromBuffer
constexpr int32_t GRO_Cl_FileHeaderSize = 8;

// One entry per type, 11 words in this order. A null operation means that
// the type does not support it; callers test before calling.
struct GRO_tdst_Interface_ {
    uint32_t l_Type;
    GRO_tdst_Struct_* (*CreateDefault)();
    // Reads the type's record at *cursor and advances it; the file callback
    // has checked that the record's bytes are there.
    GRO_tdst_Struct_* (*CreateFromBuffer)(GRO_tdst_Struct_* header, char** cursor,
                                          WOR_tdst_World_* world, uint32_t version);
    GRO_tdst_Struct_* (*Duplicate)(GRO_tdst_Struct_* resource, const char* name, uint32_t flags);
    void (*Release)(GRO_tdst_Struct_* resource);
    // Marks used[index] for every texture index the resource uses.
    void (*GetTexturesUsed)(GRO_tdst_Struct_* resource, char* used, GRO_tdst_Struct_* material);
    // Non-zero when the visual draws anything this frame; may give the mesh.
    int32_t (*HasSomethingToRender)(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
    // Draws with the object's matrix already on the device's matrix stack.
    void (*Render)(OBJ_tdst_GameObject_* object);
    GRO_tdst_Struct_* (*AddRef)(GRO_tdst_Struct_* resource);
    void (*Reinit)(GRO_tdst_Struct_* resource);
    uint32_t (*User_0)(GRO_tdst_Struct_* resource, uint32_t value);
};

extern GRO_tdst_Interface_ GRO_gast_Interface[GRO_Cul_NumberOfTypes];

// A game object's visual record (GRO_tdst_Visu_, obj_parts.h) keeps room for
// its per-object vertex buffer (vertex colours); the buffer lives there from
// _GRO_AllocVisu to GRO_FreeVisu.
static_assert(sizeof(GEO_VertexBuffer) <= GRO_C_VisuVertexBufferSize,
              "the visual record's vertex-buffer room is too small");
static_assert(alignof(GEO_VertexBuffer) <= GRO_C_VisuVertexBufferAlign,
              "the visual record's vertex-buffer room is not aligned enough");

inline GEO_VertexBuffer& GRO_VisuVertexBuffer(GRO_tdst_Visu_* visu) {
    return *std::launder(reinterpret_cast<GEO_VertexBuffer*>(visu->ac_VertexBuffer));
}
inline const GEO_VertexBuffer& GRO_VisuVertexBuffer(const GRO_tdst_Visu_* visu) {
    return *std::launder(reinterpret_cast<const GEO_VertexBuffer*>(visu->ac_VertexBuffer));
}

// ---------------------------------------------------------------------------
// Headers and the table (gro_struct.cpp)
// ---------------------------------------------------------------------------

// Every entry: its id and the default operations.
void GRO_Struct_InitInterfaces();
// The type's CreateDefault; null for a type id out of the table.
GRO_tdst_Struct_* GRO_pst_Struct_Create(int32_t type);
// Entry of the type (ids out of the table read as 0), no reference.
void GRO_Struct_Init(GRO_tdst_Struct_* header, int32_t type);
// The header owns nothing.
void GRO_Struct_Free(GRO_tdst_Struct_* header);
// Reads the 8-byte file header at buffer into header (type ids of 16 or
// more become 0) and the version into *version; returns the bytes consumed.
// The caller (a file callback) has checked that the file holds 8 bytes.
int32_t GRO_l_Struct_Load(GRO_tdst_Struct_* header, char* buffer, uint32_t* version);
// The type id of a resource (its entry's id).
inline uint32_t GRO_ul_Struct_GetType(const GRO_tdst_Struct_* header) { return header->i->l_Type; }

// For the world's calls: the type id, -1 for no resource; the type's
// Release and Reinit when it has them (null does nothing).
int32_t GRO_l_GetKind(const GRO_tdst_Struct_* resource);
void GRO_Release(GRO_tdst_Struct_* resource);
// One reference more, through the type's AddRef when it has one.
void GRO_AddRef(GRO_tdst_Struct_* resource);
void GRO_Reinit(GRO_tdst_Struct_* resource);

// The default operations, also called by types that extend them.
GRO_tdst_Struct_* GRO_p_UnknowCreateDefault();
GRO_tdst_Struct_* GRO_p_UnknowCreateFromBuffer(GRO_tdst_Struct_* header, char** cursor,
                                               WOR_tdst_World_* world, uint32_t version);
GRO_tdst_Struct_* GRO_p_UnknowDuplicate(GRO_tdst_Struct_* resource, const char* name, uint32_t flags);
void GRO_UnknownRelease(GRO_tdst_Struct_* resource);
int32_t GRO_l_UnknowHasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
GRO_tdst_Struct_* GRO_UnknowAddRef(GRO_tdst_Struct_* resource);
void GRO_UnknowReinit(GRO_tdst_Struct_* resource);
uint32_t GRO_Unknow_User_0(GRO_tdst_Struct_* resource, uint32_t value);

// One reference less on a resource freed by its owner's allocator: at 0 or
// below its bigfile address is forgotten and the block freed. Shared by the
// default Release and the types that free a single block.
void GRO_ReleaseBlock(GRO_tdst_Struct_* resource);

// The waypoint type: its Release does nothing (the header is shared).
extern GRO_tdst_Struct_ WAY_gst_GroStruct;
void WAY_Init();
void WAY_Free(GRO_tdst_Struct_* resource);

// ---------------------------------------------------------------------------
// Visual records (gro_visu.cpp)
// ---------------------------------------------------------------------------

// A zeroed record with its vertex buffer constructed; tag names the block.
GRO_tdst_Visu_* _GRO_AllocVisu(const char* tag);
// Destroys the vertex buffer, frees the extra block and the record; always
// sets visu to null.
void GRO_FreeVisu(GRO_tdst_Visu_*& visu);
// Clears the vertex buffer when asked, frees the content block (the colour
// count goes with it).
void GRO_FreeVisuContent(GRO_tdst_Visu_* visu, int32_t withVertexBuffer);
// target becomes a copy of source holding its own references; target's own
// vertex buffer is kept (and assigned from source's when asked), and so are
// its own per-type blocks (element counts, particle buffers, light
// occlusion): no block is ever shared. The content and extra blocks are
// left empty.
void GRO_CopyVisu(GRO_tdst_Visu_* source, GRO_tdst_Visu_* target, int32_t withVertexBuffer,
                  int32_t duplicateMaterial);
// target's vertex buffer becomes a copy of source's (object duplication).
void GRO_CopyVisuVertexBuffer(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source);
// The object's own vertex colours: the visual's vertex buffer is made for
// `count` vertices (in the compression it had) holding those colours; 0
// clears it. False, with the buffer cleared, when memory could not be had.
bool GRO_CreateVisuColors(GRO_tdst_Visu_* visu, const uint32_t* colours, uint32_t count);
// The visual's own colours made to fit the mesh it shows when its object
// enters a world: one colour per vertex of the mesh, its own where it has
// them and the mesh's beyond them (white where the mesh has none); without
// a graphic object the buffer is cleared. Other kinds keep theirs.
void GRO_AttachVisuVertexBuffer(GRO_tdst_Visu_* visu);

// ---------------------------------------------------------------------------
// Drawing one object (gro_render.cpp). Both use GDInterface::pst_Instance.
// ---------------------------------------------------------------------------

// Draw-mask bits that are on when either the device or the visual has them;
// every other bit needs both.
constexpr uint32_t GRO_Cul_DM_EitherSide = 0xFAD5AE00;
// Draw-mask bit: the object is placed in camera space.
constexpr uint32_t GRO_Cul_DM_CameraSpace = 0x40000000;
// The per-object state bits that survive from one object to the next.
constexpr uint32_t GRO_Cul_KeptObjectFlags = 0x0047080C;

// (global AND visual) OR (global AND either-side bits) OR (visual AND them).
constexpr uint32_t GRO_ul_CombineDrawMask(uint32_t global, uint32_t visual) {
    return (global & visual) | (global & GRO_Cul_DM_EitherSide) | (visual & GRO_Cul_DM_EitherSide);
}

void GRO_Render(OBJ_tdst_GameObject_* object);
// Pushes the camera-facing matrix of the object on the device's stack;
// returns the push's result (0 when the stack is full or nothing pushed).
int32_t GRO_PushLookAtMatrix(GDInterface* device, OBJ_tdst_GameObject_* object);
// The camera-facing matrix of an object at `objectMatrix` seen by a camera
// whose camera-to-world matrix is `cameraMatrix`.
void GRO_ComputeLookAtMatrix(MATH_tdst_Matrix_* out, const MATH_tdst_Matrix_* objectMatrix,
                             const MATH_tdst_Matrix_* cameraMatrix);
