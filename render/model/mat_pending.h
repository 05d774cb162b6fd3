// The material calls the mesh render path makes, until the materials module
// lands: the validity mask of a material and the drawing of one element
// with the default material (no layer: the plain road).
#pragma once

#include <cstdint>

struct GRO_tdst_Struct_;
struct GEO_tdst_Object_;
struct GEO_tdst_ElementIndexedTriangles_;

constexpr uint32_t MAT_Cul_DefaultValidityMask = 0x10;
constexpr uint32_t MAT_Cul_DefaultConstantColor = 0xFFFFFFFFu;
constexpr uint32_t MAT_Cul_DM_DrawNothing = 0x02000000;
// SetTextureBlending of the plain road: no texture, repeat U and V, opaque.
constexpr uint32_t MAT_Cul_NoTexture = 0xFFFFFFFFu;
constexpr uint32_t MAT_Cul_PlainBlending = 7;

uint32_t MAT_GetValidityMASK(GRO_tdst_Struct_* material, int32_t element, GEO_tdst_Object_* mesh);
void MAT_DrawIndexedTriangle(GEO_tdst_Object_* mesh, GRO_tdst_Struct_* material,
                             GEO_tdst_ElementIndexedTriangles_* element);
