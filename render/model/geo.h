// Geometric objects (meshes, graphic resource type 1): one vertex buffer and
// one element per material index, each element an index buffer (or, when
// skinned, stitch buckets); their two file forms, the skin and its stitch
// blending, the mesh render path, static levels of detail (type 8),
// sub-geometries (type 12), the platform block and instance streams.
// Meshes are read on the thread that resolves key references (main or world
// loader thread) and drawn on the main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/geo_buffers.h"
#include "render/model/gro.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
class GDInterface;

// Mesh flags (after GEO_ApplyOverrides).
constexpr uint32_t GEO_Cul_Flag_KeepColors = 0x00000002;
constexpr uint32_t GEO_Cul_Flag_Compressed16 = 0x04000000;
// The mesh carries what normal-mapped layers draw with.
constexpr uint32_t GEO_Cul_Flag_NormalMapped = 0x02000000;
constexpr uint32_t GEO_Cul_Flag_AllSubMaterials = 0x10000000;
// Load flags: a platform block ends the record.
constexpr uint32_t GEO_Cul_LoadFlag_PlatformBlock = 0x40;
constexpr uint32_t GEO_Cul_SkinMarker = 0xC0DE2002;
constexpr uint32_t GEO_Cul_PlatformEndMarker = 0xDEADBABE;
constexpr uint32_t GEO_Cul_NoKey = 0xFFFFFFFFu;
// Versions: below 15 the list form, from 15 the buffer form, from 16 with
// the stitch table and buckets of a skinned mesh.
constexpr uint32_t GEO_Cul_FirstBufferVersion = 15;
constexpr uint32_t GEO_Cul_FirstStitchVersion = 16;
// The device's room for stitch matrices; a bone group never blends more.
constexpr uint16_t GEO_Cuw_MaxStitches = 512;

struct GEO_tdst_UV_ {
    float fU, fV;
};

// One CPU triangle record (sub-geometries and the effects code): three
// vertex and three UV indices, then 12 bytes this module does not read.
struct GEO_tdst_IndexedTriangle_ {
    uint16_t auw_Index[3];
    uint16_t auw_UV[3];
    uint32_t aul_Unused[3];
};
static_assert(sizeof(GEO_tdst_IndexedTriangle_) == 24);

struct GEO_tdst_ElementIndexedTriangles_ {
    int16_t l_NbTriangles;  // CPU triangles (0 for elements read from the bigfile)
    int16_t l_MaterialId;
    GEO_tdst_IndexedTriangle_* dst_Triangle;  // count + 1 records, or null
    GEO_IndexBuffer o_IndexBuffer;
    uint8_t uc_NbStitchBuckets;
    GEO_tdst_StitchBucket_* pst_StitchBuckets;  // new[], null when not split
    uint32_t aul_Words[2];
};

// One ponderation list: a bone that moves the mesh, its inverse bind pose
// for this mesh and the weight words (kept as read).
struct GEO_tdst_PonderationList_ {
    uint16_t uw_IndexOfMatrix;
    MATH_tdst_Matrix_ st_FlashedMatrix;
    uint16_t us_NbOfPonderatedVertices;
    uint32_t* p_PdrtVrc_C;  // weight count words + 4 zero words
};

// Stitch record: three list indices, then three weights (24 bytes).
struct GEO_tdst_Stitch_ {
    uint32_t aul_List[3];
    float af_Weight[3];
};
static_assert(sizeof(GEO_tdst_Stitch_) == 24);

struct GEO_tdst_ObjectPonderation_ {
    uint16_t uw_Header;
    uint16_t NumberPdrtLists;
    GEO_tdst_PonderationList_** pp_PdrtLst;
    uint16_t uw_NbStitches;
    GEO_tdst_Stitch_* pst_Stitches;
};

struct GEO_tdst_Object_ {
    GRO_tdst_Struct_ st_Id;
    int32_t l_NbPoints;
    void* dst_Point;
    MATH_tdst_Vector_* dst_PointNormal;
    int32_t l_NbRecords;
    void* dst_Records;  // l_NbRecords x 16 bytes
    int32_t l_NbSecondUVs;
    void* dst_SecondUV;
    // At creation the colour count; after GEO_AllocContent the block (count
    // word, then the colours) or null.
    uint32_t* dul_PointColors;
    int32_t l_NbColors;
    int32_t l_NbUVs;
    GEO_tdst_UV_* dst_UV;
    GEO_VertexBuffer o_VertexBuffer;
    int32_t l_NbElements;
    GEO_tdst_ElementIndexedTriangles_* dst_Element;
    uint32_t ul_Unused;
    GEO_tdst_ObjectPonderation_* p_SKN_Objectponderation;
    void* p_Attachments;  // never made by this module; null
    uint32_t ul_Flags;
    uint32_t ul_LastWord;
};

// ---------------------------------------------------------------------------
// The mesh record and the type's operations (geo_object.cpp)
// ---------------------------------------------------------------------------

// Entry 1 of the GRO table.
void GEO_Init();
GEO_tdst_Object_* GEO_pst_Create(int32_t points, int32_t uvs, int32_t elements, int32_t colours, int32_t records,
                                 int32_t secondUvs, int withVertexBuffer);
void GEO_AllocContent(GEO_tdst_Object_* mesh, bool withNormals);
void GEO_AllocElementContent(GEO_tdst_ElementIndexedTriangles_* element);
void GEO_FreeElementContent(GEO_tdst_ElementIndexedTriangles_* element);
// Everything the mesh owns, its CPU arrays included.
void GEO_FreeContent(GEO_tdst_Object_* mesh);
// The Release of type 1: one reference less; at 0 or below the mesh goes.
void GEO_Free(GRO_tdst_Struct_* mesh);
GRO_tdst_Struct_* GEO_p_Duplicate(GRO_tdst_Struct_* mesh, const char* name, uint32_t flags);
int32_t GEO_l_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void GEO_GetTexturesUsed(GRO_tdst_Struct_* mesh, char* used, GRO_tdst_Struct_* material);
inline bool GEO_SKN_IsSkinned(const GEO_tdst_Object_* mesh) { return mesh->p_SKN_Objectponderation != nullptr; }
GEO_tdst_Object_* GRO_p_GetMainGeo(GRO_tdst_Struct_* resource);
// True when the object's visual (OBJ_GetVisu, through the object access
// table) shows a normal-mapped mesh one of whose elements draws with a
// material holding a normal-map layer: the visual's material, a
// multi-material's sub-material of the element, or the default material
// where there is none.
bool OBJ_b_HasNormalMap(OBJ_tdst_GameObject_* object);
// The visual's lighting mode: 0 unlit, 1 pre-lit without texture, 2 pre-lit
// with a texture, 3 lit by the lights.
int32_t GEO_l_VisualLightingMode(const GRO_tdst_Visu_* visu);
uint32_t GEO_ApplyOverrides(uint32_t flags);
// The world's bounding-volume calls: the vertex-buffer positions.
uint32_t GEO_ul_GetVertexCount(GRO_tdst_Struct_* geometry);
void GEO_GetPositionCmpr(GRO_tdst_Struct_* geometry, uint32_t index, MATH_tdst_Vector_& out);

// ---------------------------------------------------------------------------
// Reading (geo_load.cpp)
// ---------------------------------------------------------------------------

// Why a record was refused; every failure leaves nothing built.
enum class GEO_eLoad : int32_t {
    Ok = 0,
    Truncated,      // a count or block runs past the bytes present
    BadCount,       // a negative count, or one no buffer can hold
    NoMemory,
    BadIndexBuffer,  // an index past its vertex buffer's stream
    BadSkin,
};
const char* GEO_LoadErrorText(GEO_eLoad error);

// Reads one mesh record (after the 8-byte GRO header) from [*cursor, end),
// in binary (speed-mode) data or not. On success *cursor is after the
// record; on failure null, *cursor unchanged and *error says why.
GEO_tdst_Object_* GEO_p_ReadObject(char** cursor, const char* end, uint32_t version, bool binary, GEO_eLoad* error,
                                   uint32_t* companionKey = nullptr);
// The CreateFromBuffer of type 1: the record must lie within the bound the
// load callback set for this thread (GEO_SetRecordEnd); null when refused.
GRO_tdst_Struct_* GEO_p_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                         uint32_t version);
// The load callback of every graphic-resource key: reads the file, its GRO
// header and the type's record. 0 when the file is missing, shorter than
// its header, or its record was refused.
uintptr_t GEO_ul_Load_ObjectCallback(uint32_t key);
// The end of the record the current thread is reading (null: none).
void GEO_SetRecordEnd(const char* end);
const char* GEO_GetRecordEnd();
// Size of the graphic-resource file last read by the callback (this thread).
extern thread_local uint32_t GDK_g_CurrentGroSize;
// A vertex or index buffer in its file form within [*cursor, end).
GEO_eLoad GEO_VertexBuffer_Load(GEO_VertexBuffer* buffer, char** cursor, const char* end);
GEO_eLoad GEO_IndexBuffer_Load(GEO_IndexBuffer* buffer, char** cursor, const char* end);

// ---------------------------------------------------------------------------
// Skin (geo_skin.cpp)
// ---------------------------------------------------------------------------

// What the render model reads of a game object's bone group (the animation
// layer fills GRO_g_ObjectAccess.pfn_GetBoneGroup).
struct GEO_tdst_BoneGroup_ {
    int32_t l_NbBones;
    // MATH_tdst_Matrix_[l_NbBones], or GEO_tdst_BoneObjectEntry_[l_NbBones]
    // for objects whose bones are game objects (base flag 0x01000000).
    void* p_Bones;
    uint32_t ul_LastBlendFrame;
    uint16_t uw_StitchCapacity;
    MATH_tdst_Matrix_* dst_StitchMatrices;  // default allocator; kept between frames
};
struct GEO_tdst_BoneObjectEntry_ {
    MATH_tdst_Matrix_* pst_Matrix;
    OBJ_tdst_GameObject_* pst_Bone;
    int32_t l_DeformationIndex;
};
// Frees the stitch buffer of a bone group (its owner calls it).
void GEO_BoneGroup_FreeStitches(GEO_tdst_BoneGroup_* group);

// Reads a skin block from [buffer, end) into a new skin; bytes consumed, or
// -1 (nothing kept) when the block runs past end.
int32_t GEO_SKN_Load(char* buffer, const char* end, GEO_tdst_Object_* mesh, bool binary);
void GEO_SKN_DestroyObjPonderation(GEO_tdst_ObjectPonderation_* skin);
void GEO_SKN_GetBoneMatrix(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh,
                           uint32_t list);
void GEO_SKN_ComputeAllDeformationMatrix(OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh,
                                         MATH_tdst_Matrix_* result);
// Bone b of the object's bone group in the object's space, as the skin
// reads it; false (result untouched) when the group has no such bone.
bool GEO_SKN_GetBoneMatrixByIndex(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* object, uint32_t bone);
// Blends the stitch matrices of the object's bone group once per device
// frame, then BeforeStitching on the device.
void GEO_SKN_Compute4Display(OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh);
void GEO_SKN_ComputeNormals(GEO_tdst_Object_* mesh);

// ---------------------------------------------------------------------------
// Drawing (geo_render.cpp)
// ---------------------------------------------------------------------------

void GEO_Render(OBJ_tdst_GameObject_* object);
// The morphing modifier's stream for the mesh being drawn: set by its Apply,
// cleared by its Unapply; the element draw reads positions from it while
// it is set.
extern GEO_VertexBuffer* gpoMorphingVerticesBuffer;
// All elements for element 0xFFFFFFFF (or any index past the count).
void GEO_ProcessObjectElements(GEO_tdst_Object_* mesh, GRO_tdst_Struct_* material, uint32_t element);
constexpr uint32_t GEO_Cul_AllElements = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Static levels of detail, sub-geometries, platform block, instance streams
// (geo_lod.cpp)
// ---------------------------------------------------------------------------

constexpr uint32_t GEO_Cul_MaxLODLevels = 6;
struct GEO_tdst_StaticLOD_ {
    GRO_tdst_Struct_ st_Id;
    uint8_t uc_NbLOD;
    uint8_t uc_Distance;  // the detail value of the object last tested
    uint8_t auc_EndDistance[GEO_Cul_MaxLODLevels];
    GRO_tdst_Struct_* dpst_Id[GEO_Cul_MaxLODLevels];
};

struct GEO_tdst_SubGeometry_ {
    GRO_tdst_Struct_ st_Id;
    GEO_tdst_Object_* pst_Geo;
    uint32_t ul_Word;
    GEO_tdst_ElementIndexedTriangles_* dst_Element;
    uint32_t ul_NbElements;
};

void GEO_StaticLOD_Init();
void GEO_SubGeometryInit();
// The level for detail value d: move on while the level's threshold is at
// least d, up to the last level.
uint32_t GEO_ul_StaticLOD_Choose(const GEO_tdst_StaticLOD_* lod, uint8_t detail);
GRO_tdst_Struct_* GEO_p_StaticLOD_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                                   uint32_t version);
void GEO_StaticLOD_Free(GRO_tdst_Struct_* lod);
GRO_tdst_Struct_* GEO_StaticLOD_AddRef(GRO_tdst_Struct_* lod);
int32_t GEO_l_StaticLOD_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void GEO_StaticLOD_Render(OBJ_tdst_GameObject_* object);
void GEO_StaticLOD_GetTexturesUsed(GRO_tdst_Struct_* lod, char* used, GRO_tdst_Struct_* material);
// The level last chosen (the world's bounding volume uses it).
GRO_tdst_Struct_* GEO_pst_StaticLODCurrent(GRO_tdst_Struct_* lod);
GRO_tdst_Struct_* GEO_p_SubGeometry_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                                     uint32_t version);
void GEO_SubGeometry_Free(GRO_tdst_Struct_* sub);
int32_t GEO_l_SubGeometry_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void GEO_SubGeometry_Render(OBJ_tdst_GameObject_* object);
// The platform block of a mesh record within [*cursor, end) (binary data);
// outside binary data its end marker is read from the companion file.
GEO_eLoad GEO_LoadGCGeoObject(GEO_tdst_Object_* mesh, char** cursor, const char* end, uint32_t key,
                              bool withElements, bool binary);
void GEO_LoadGCGaoVisu(GRO_tdst_Visu_* visu, char** cursor, uint32_t key);

enum GEO_StreamUsageType : int16_t { GEO_Stream_Dynamic = 0, GEO_Stream_External = 1, GEO_Stream_Static = 2 };
enum GEO_InstanceType : int32_t { GEO_Instance_Grass = 0 };

class GEO_cl_Stream {
public:
    virtual ~GEO_cl_Stream();
    virtual void Reset();
    virtual void Load(char** cursor);

    int16_t mw_Kind = 0;
    GEO_StreamUsageType me_Usage = GEO_Stream_Static;
    uint64_t mull_Id = 0;
    uint32_t mul_UpdateCount = 0;
    void* mp_Data = nullptr;
    uint32_t mul_Size = 0;
    int32_t ml_OpenSize = -1;
    uint32_t mul_Cleared = 0;

protected:
    GEO_cl_Stream() = default;
};

class GEO_cl_InstanceStream : public GEO_cl_Stream {
public:
    GEO_cl_InstanceStream(GEO_StreamUsageType usage, GEO_InstanceType type);
    ~GEO_cl_InstanceStream() override;
    GEO_cl_InstanceStream(const GEO_cl_InstanceStream&) = delete;
    GEO_cl_InstanceStream& operator=(const GEO_cl_InstanceStream&) = delete;
    void Load(char** cursor) override;
    // Data for count x stride bytes (null for external usage, or when the
    // product is 0 or memory runs out).
    void* BeginFastUpdate(uint32_t count, uint32_t stride);
    void EndUpdate();

    GEO_InstanceType me_InstanceType;
    uint32_t mul_InstanceCount = 0;
    uint32_t mul_Stride = 0;
};
