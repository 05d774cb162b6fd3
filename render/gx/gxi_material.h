// The GX device's material set-up and immediate primitives: the blending
// word of a material layer as GX state, the colour channels and TEV stages
// of a draw, fog per draw, flat and batched screen rectangles, lines.
// Main thread (the error screen also draws rectangles).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "platform/gx/gx.h"
#include "render/model/gdi.h"

// The batcher flushes before a rectangle when it holds more than this many
// vertices; its store grows by a batch's room.
constexpr int32_t GXI_Cl_BatchFlushAbove = 100;
constexpr int32_t GXI_Cl_BatchCapacity = 104;

struct GXI_tdst_BatchVertex_ {
    uint32_t ul_Color;
    float u, v;
    float x, y, z;
};

// Textured screen rectangles sharing blending, texture and flags, drawn as
// one GX_QUADS command. One instance, made on first use.
struct GXI_RectangleBatcher {
    static GXI_RectangleBatcher* pGetInstance();
    static void Flush();
    static void clear();

    GXI_tdst_BatchVertex_* pst_Vertices = nullptr;
    int32_t l_Count = 0;
    int32_t l_Capacity = 0;
    uint32_t ul_Blending = 0xFFFFFFFFu;
    uint32_t ul_Texture = 0xFFFFFFFFu;
    uint8_t uc_RenderTarget = 0;
    uint8_t uc_DepthTest = 0;
};

// The set-ups the immediate primitives share: position and colour sent
// directly (no normal, no texture coordinates); blend mode none, always
// sent and recorded in the shadow; one channel passed by one TEV stage.
void GXI_DirectPositionColour();
void GXI_SendOpaqueBlend();
void GXI_OneStagePassColour();
// A texture slot ready to draw: -1 stays -1; without a texture table the
// slot itself; a slot not loaded answers 0; a paletted one loads its TLUT.
long GXI_RS_UseTexture(long slot);
// A layer's texture and blending word (motion: the layer's motion word).
void GXI_SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t motion, bool renderTarget);
void GXI_set_color_generation_parameters(int colour, int texture);
void GXI_prepare_to_draw_material(GXColorSrc source);
void GXI_set_fog(int on);
void GXI_SetupReflectionPlane();
void GXI_DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t mode);
void GXI_DrawRectangleEx(const GDI_tdst_RectExInfo_& info);
void GXI_DrawLine(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, uint32_t colour);
// One TEV stage applying a Flash colour transform ((multiply, add) for red,
// green, blue and alpha); answers the next free stage.
int GXI_FlashTEV_ColorTransform(int stage, GXTevColorArg colour, GXTevAlphaArg alpha, float transform[4][2]);
// The TEV stages of one Flash triangle batch: solid black, colour only
// (kind 1), texture only (2), or colour transforms with or without the
// gradient texture (3, fill 0 plain, 1 and 2 gradient fills).
void GXI_Flash_Setup_TevStages(int solidBlack, int withGradient, int kind, int fill, float transform[4][2]);
// Elements are drawn from their vertex buffers only: answers 0.
int32_t GXI_l_DrawElementIndexedTriangles();
