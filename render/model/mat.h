// Materials: the multi-material (GRO type 4, a list of sub-materials chosen
// per mesh element) and the multi-texture material (type 5: two colours,
// flags and a chain of texture layers), their file forms, references,
// duplication, the validated mask with the transparency tests built on it,
// the textures they use, and the drawing of a mesh element layer by layer
// (blend word, colour source, texture-coordinate generation, UV animation).
// Loaded on the thread that resolves key references; drawn on the main
// thread.
#pragma once

#include <cstdint>

#include "render/model/gro.h"

struct GEO_tdst_Object_;
struct GEO_tdst_ElementIndexedTriangles_;
class GDInterface;

// Material flags (MAT_tdst_MultiTexture_::ul_Flags).
constexpr uint32_t MAT_Cul_Flag_Overlay = 0x40;
constexpr uint32_t MAT_Cul_Flag_UnderOverride = 0x80;
constexpr uint32_t MAT_Cul_Flag_Duplicated = 0x100;
constexpr uint32_t MAT_Cul_Flag_TwoSided = 0x800;

// Layer extended flags.
constexpr uint32_t MAT_Cul_XFlag_RenderTarget = 0x02000000;
constexpr uint32_t MAT_Cul_XFlag_NormalMap = 0x00010000;

// Layer flags: the blending word handed to the device.
constexpr uint32_t MAT_Cul_LF_RepeatU = 0x1;
constexpr uint32_t MAT_Cul_LF_RepeatV = 0x2;
constexpr uint32_t MAT_Cul_LF_MaskBit100 = 0x8;
constexpr uint32_t MAT_Cul_LF_AlphaTest = 0x10;
constexpr uint32_t MAT_Cul_LF_WriteAlpha = 0x20;
constexpr uint32_t MAT_Cul_LF_NoColorWrite = 0x40;
constexpr uint32_t MAT_Cul_LF_InvertAlpha = 0x80;
constexpr uint32_t MAT_Cul_LF_TwoPass = 0x100;
constexpr uint32_t MAT_Cul_LF_NoDepthWrite = 0x200;
constexpr uint32_t MAT_Cul_LF_LayerAlpha = 0x400;
constexpr uint32_t MAT_Cul_LF_Off = 0x800;
constexpr uint32_t MAT_Cul_LF_DestAlpha = 0x1000;
constexpr uint32_t MAT_Cul_LF_Strip = 0x10000000;
constexpr uint32_t MAT_Cul_LF_Atlas = 0x20000000;
constexpr uint32_t MAT_Cul_LF_ScrollU = 0x40000000;
constexpr uint32_t MAT_Cul_LF_ScrollV = 0x80000000;
constexpr uint32_t MAT_ul_ColorSource(uint32_t flags) { return (flags >> 13) & 7; }
constexpr uint32_t MAT_ul_BlendMode(uint32_t flags) { return (flags >> 16) & 15; }
constexpr uint32_t MAT_ul_TexCoordMode(uint32_t flags) { return (flags >> 20) & 15; }
// A layer flags word from its fields.
constexpr uint32_t MAT_ul_LayerFlags(uint32_t blend, uint32_t colourSource, uint32_t texCoord, uint32_t bits) {
    return bits | (colourSource & 7) << 13 | (blend & 15) << 16 | (texCoord & 15) << 20;
}

// Motion word bits.
constexpr uint32_t MAT_Cul_MW_SpeedMask = 0x7FFF;
constexpr uint32_t MAT_Cul_MW_Rotate = 0x8000;
constexpr uint32_t MAT_Cul_MW_AlphaGlow = 0x00800000;
constexpr uint32_t MAT_Cul_MW_DepthEqual = 0x200;

// Validated mask bits.
constexpr uint32_t MAT_Cul_VM_Transparent = 0xC0;
constexpr uint32_t MAT_Cul_VM_NoLayer = 0x10;
constexpr uint32_t MAT_Cul_VM_Null = 0x11;

// The value of a U or V word that means scale 1.0 and nothing else.
constexpr uint32_t MAT_Cul_ScaleOne = 0x3F800000;
constexpr uint32_t MAT_Cul_NoPos = 0x08001000;

struct MAT_tdst_Material_ {
    GRO_tdst_Struct_ st_Id;
};

struct MAT_tdst_Multi_ {
    GRO_tdst_Struct_ st_Id;
    int32_t l_NumberOfSubMaterials;
    MAT_tdst_Material_** dpst_SubMaterial;
    uint32_t ul_ValidateMask;
};

struct MAT_tdst_MTLevel_ {
    int32_t s_TextureId;  // texture-list index, -1 for none; with the render-target flag the target's handle
    uint32_t ul_Flags;    // extended flags
    uint32_t ul_LayerFlags;
    uint32_t ScaleSPeedPosU;
    uint32_t ScaleSPeedPosV;
    uint32_t ul_MotionWord;
    float f_OffsetU;
    float f_OffsetV;
    float f_Angle;
    uint8_t uc_FileByte;
    float f_FileFloat;
    float f_PivotU;
    float f_PivotV;
    float f_StripTimer;
    float f_StripFrame;
    uint32_t ul_StripStamp;
    MAT_tdst_MTLevel_* pst_NextLevel;
    int32_t l_AtlasFrame;
    float f_AtlasStamp;
    uint32_t ul_AtlasWord;
};

struct MAT_tdst_MultiTexture_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_Ambiant;   // the lighting colour
    uint32_t ul_Diffuse;   // the constant colour
    uint32_t ul_Specular;  // the second colour
    float f_Param;
    uint32_t ul_Flags;
    MAT_tdst_MTLevel_* pst_FirstLevel;
    uint32_t ul_ValidateMask;
};

// The end of a layer chain: null or the value -1.
inline bool MAT_b_LayerEnd(const MAT_tdst_MTLevel_* layer) {
    return layer == nullptr || reinterpret_cast<intptr_t>(layer) == -1;
}

// The UV transform of one layer: the 2x2 part, then the offsets.
struct MAT_tdst_Decompressed_UVMatrix_ {
    float UU, UV, VU, VV;
    float AddU, AddV;
};

extern MAT_tdst_MultiTexture_ MAT_gst_DefaultSingleMaterial;
extern MAT_tdst_MTLevel_ MAT_gst_DefaultMatMTLevel;

// ---- records and the type table (mat_struct.cpp) --------------------------------

void MAT_Init();
inline uint32_t MAT_ul_Type(const GRO_tdst_Struct_* material) { return material->i->l_Type; }
void MAT_Validate_Multitexture(MAT_tdst_MultiTexture_* material);
GRO_tdst_Struct_* MAT_p_CreateMultiDefault();
GRO_tdst_Struct_* MAT_p_CreateMultitextureDefault();
MAT_tdst_Multi_* MAT_pst_CreateMulti(const char* name);
void MAT_AllocMultiMaterial(MAT_tdst_Material_* material, int32_t count);
MAT_tdst_MultiTexture_* MAT_pst_CreateMultiTexture(const char* name);
// A fresh layer: texture -1, every other word 0; the caller links it.
MAT_tdst_MTLevel_* MAT_pst_CreateLevel();
GRO_tdst_Struct_* MAT_pst_CreateMultiFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                                uint32_t version);
GRO_tdst_Struct_* MAT_pst_CreateMultiTextureFromBuffer(GRO_tdst_Struct_* header, char** cursor,
                                                       WOR_tdst_World_* world, uint32_t version);
GRO_tdst_Struct_* MAT_p_MultiTextureDuplicate(GRO_tdst_Struct_* material, const char* name, uint32_t flags);
MAT_tdst_MultiTexture_* MAT_p_MultiTextureDuplicateEngine(const MAT_tdst_MultiTexture_* material);
GRO_tdst_Struct_* MAT_DuplicateMaterial(GRO_tdst_Struct_* material);
int MAT_IsMaterialDuplicated(GRO_tdst_Struct_* material);
void MAT_FreeMultiMaterial(GRO_tdst_Struct_* material);
void MAT_FreeMultiTexture(GRO_tdst_Struct_* material);
GRO_tdst_Struct_* MAT_MultiAddRef(GRO_tdst_Struct_* material);
uint32_t MAT_GetValidatedMask_MSM(GRO_tdst_Struct_* material, uint32_t element);
uint32_t MAT_GetValidatedMask_MTT(GRO_tdst_Struct_* material, uint32_t element);
uint32_t MAT_GetValidityMASK(GRO_tdst_Struct_* material, int32_t element, GEO_tdst_Object_* mesh);
int MAT_IsMaterialTransparent(GRO_tdst_Struct_* material, int32_t element, uint32_t ignored, GEO_tdst_Object_* mesh);
// The sub-material min(index, count - 1) of a multi-material (null for a
// count of 0); any other material is its own.
GRO_tdst_Struct_* MAT_pst_SubMaterial(GRO_tdst_Struct_* material, int32_t index);
void MAT_GetColorPtr(GRO_tdst_Struct_* material, uint32_t** out, uint32_t element, uint32_t which);
GRO_tdst_Struct_* MAT_GetMtxLvlPtr(GRO_tdst_Struct_* material, MAT_tdst_MTLevel_** out, uint32_t element,
                                   uint32_t n);
int MAT_HasNormalMap(const MAT_tdst_MultiTexture_* material);
int MAT_HasAlphaGlowMap(const MAT_tdst_MultiTexture_* material);
// The texture-list index of a texture key (found or added) with one
// reference taken for the caller; -1 for no texture (0xFFFFFFFF or 0).
int16_t MAT_w_TakeTexture(uint32_t key);
// Marks used[texture] for each texture of the material (size entries).
void MAT_TestUsedForMat(GRO_tdst_Struct_* material, char* used);

// ---- animation words ------------------------------------------------------------

void MAT_SetScale(uint32_t* word, float scale);
void MAT_SetSpeed(uint32_t* word, float speed);
void MAT_SetPos(uint32_t* word, float position);
void MAT_SetRotation(uint32_t* u, uint32_t* v, float turns);
float MAT_GetScale(uint32_t word);

// ---- drawing (mat_draw.cpp) -----------------------------------------------------

void MAT_DrawIndexedTriangle(GEO_tdst_Object_* mesh, GRO_tdst_Struct_* material,
                             GEO_tdst_ElementIndexedTriangles_* element);
void MAT_DrawIndexedTriangle_MT(GDInterface* device, GEO_tdst_Object_* mesh, MAT_tdst_MultiTexture_* material,
                                GEO_tdst_ElementIndexedTriangles_* element);
void MAT_ComputeUV(GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element, MAT_tdst_MTLevel_* layer);
void MAT_VUDecompress(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance);
void MAT_VUDecompressSpeed(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance);
void MAT_VUComputeAnimTex(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out, int advance);
void MAT_ComputeRotationMatrix(MAT_tdst_MTLevel_* layer, MAT_tdst_Decompressed_UVMatrix_* out);
void MAT_ComputeTexGen(uint8_t mode, GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element,
                       uint32_t flags, MAT_tdst_Decompressed_UVMatrix_* transform);
// The mesh a visual's lightmap covers: its graphic object's main mesh when
// the visual names a texture and the mesh has a second UV set; else null.
GEO_tdst_Object_* MAT_pst_LightmapMesh(GRO_tdst_Visu_* visu);
void MAT_DrawLightmap();

