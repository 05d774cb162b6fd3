// Device requests, the sprite queue, pixel reads and the vertex space.
// Main thread only.
#include "render/gx/gxi_request.h"
#include "render/gx/gxi_texture.h"

#include <algorithm>
#include <cstring>

#include "engine/base/mem.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

// Serves the device requests: a switch picks the work by id and takes the parameter as a pointer
// or a table index. Sprites need three steps: the before-request sets the vertex state, sprite
// requests fill static arrays, and the after-request copies these to the vertex ring and draws one
// batch. The ring is allocated on first use and restarts when full or switched. Pixel reads leave
// their results in globals.
GXI_tdst_Fog_ GXI_gst_Fog;
GXI_tdst_PaletteSlot_* GXI_gpst_Palettes = nullptr;
uint32_t GXI_ul_TlutTableSize = 0;
float GFXF_f_depth = 0.0f;
uint32_t GFXF_ul_Color = 0;
// Index of the last queued sprite: -1 means an empty queue, and the count is this value plus one.
int16_t g_iCurNbTempSprite = -1;

namespace {

MATH_tdst_Vector_ g_stTempSprite[GXI_Cl_MaxSprites][4];
uint32_t g_stColSprite[GXI_Cl_MaxSprites];

uint8_t* g_vertexSpace = nullptr;
uint32_t g_vertexOffset = 0;

constexpr float kDepthRange = 16777215.0f;

// Stores the parameters without sending anything to GX. Types 0 and 1 become 2 and 4, any other
// value becomes 5, and a new fog also ends black fog.
void StoreFog(const GXI_tdst_FogRequest_& fog) {
    std::memcpy(&GXI_gst_Fog.st_Color, &fog.ul_Color, 4);
    GXI_gst_Fog.f_Start = fog.f_Start;
    GXI_gst_Fog.f_End = fog.f_End;
    GXI_gst_Fog.f_RangeDivisor = fog.f_RangeDivisor;
    GXI_gst_Fog.ul_Type = fog.uc_Type == 0 ? 2 : fog.uc_Type == 1 ? 4 : 5;
    GXI_gst_Fog.l_Enabled = fog.uc_Flags & 1;
    GXI_gst_Fog.l_BlackFog = 0;
}

// Sets up 16-bit indexed positions, colours and texture coordinates. TEV operation, blending and
// texture are not set here, so they stay as they were. With sprites still queued it changes
// nothing.
void BeforeDrawSprite() {
    if (g_iCurNbTempSprite != -1) return;
    GX_GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_INDEX16);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_INDEX16);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR1, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(1);
    GX_GXSetNumTevStages(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
}

void AfterDrawSprite() {
    if (g_iCurNbTempSprite < 0) return;
    const uint32_t n = static_cast<uint32_t>(g_iCurNbTempSprite) + 1;
    auto* positions = static_cast<MATH_tdst_Vector_*>(
        GXI_GetVertexSpace(n * 4 * sizeof(MATH_tdst_Vector_), "sprite positions", true));
    auto* colours =
        static_cast<uint32_t*>(GXI_GetVertexSpace(n * sizeof(uint32_t), "sprite colours", true));
    // Emptied before the null check, so a failed allocation drops this batch and the next one
    // starts clean.
    g_iCurNbTempSprite = -1;
    if (positions == nullptr || colours == nullptr) return;
    std::memcpy(positions, g_stTempSprite, n * 4 * sizeof(MATH_tdst_Vector_));
    std::memcpy(colours, g_stColSprite, n * sizeof(uint32_t));
    // Read with a 4-byte stride, indices 3, 2, 1, 0 give (0,0), (1,0), (1,1), (0,1).
    static const float kCorners[5] = {0, 1, 1, 0, 0};
    GX_GXSetArray(GX_VA_POS, positions, 12);
    GX_GXSetArray(GX_VA_CLR0, colours, 4);
    GX_GXSetArray(GX_VA_TEX0, kCorners, 4);
    GXBegin(GX_QUADS, GX_VTXFMT0, static_cast<uint16_t>(n * 4));
    for (uint32_t sprite = 0; sprite < n; ++sprite) {
        for (uint16_t corner = 0; corner < 4; ++corner) {
            // Four corners share one colour entry: sprite 2, corner 1 sends position 9, colour 2
            // and texture index 2.
            GXPosition1x16(static_cast<uint16_t>(sprite * 4 + corner));
            GXColor1x16(static_cast<uint16_t>(sprite));
            GXTexCoord1x16(static_cast<uint16_t>(3 - corner));
        }
    }
    GXEnd();
}

}  // namespace

uintptr_t GXI_l_Request(uint32_t id, uintptr_t parameter) {
    switch (id) {
    case GXI_Cul_Request_Fog:
        if (parameter != 0) StoreFog(*reinterpret_cast<const GXI_tdst_FogRequest_*>(parameter));
        break;
    case GXI_Cul_Request_ReloadTexture:
        GXI_ReloadTexture(reinterpret_cast<const GDI_tdst_Request_ReloadTextureParams_*>(parameter));
        break;
    case GXI_Cul_Request_Line:
        if (parameter != 0) {
            const auto* line = reinterpret_cast<const GXI_tdst_LineRequest_*>(parameter);
            GXI_DrawLine(line->pst_A, line->pst_B, line->ul_Color);
        }
        break;
    case GXI_Cul_Request_BeforeSprites: BeforeDrawSprite(); break;
    case GXI_Cul_Request_Sprite:
        // Tested before the increment: at 498 the sprite takes slot 499, the last one, and a 501st
        // sprite is dropped.
        if (parameter != 0 && g_iCurNbTempSprite < GXI_Cl_MaxSprites - 1) {
            const auto* sprite = reinterpret_cast<const GXI_tdst_SpriteRequest_*>(parameter);
            ++g_iCurNbTempSprite;
            std::memcpy(g_stTempSprite[g_iCurNbTempSprite], sprite->ast_Corners,
                        sizeof sprite->ast_Corners);
            g_stColSprite[g_iCurNbTempSprite] = sprite->ul_Color;
        }
        break;
    case GXI_Cul_Request_AfterSprites: AfterDrawSprite(); break;
    case GXI_Cul_Request_ReloadPalette: {
        // The index must lie inside the table (index == size is past its end).
        const auto index = static_cast<uint32_t>(parameter);
        if (GXI_gpst_Palettes == nullptr || index >= GXI_ul_TlutTableSize) {
            OSReport("GX: palette reload %u outside the table of %u\n", index, GXI_ul_TlutTableSize);
            break;
        }
        const GXI_tdst_PaletteSlot_& slot = GXI_gpst_Palettes[index];
        // A slot without colours has nothing to load; any entry count other than 16 is loaded as
        // 256.
        if (slot.p_Colors != nullptr) GXI_Palette_LoadData(index, slot.ul_Entries == 16 ? 16 : 256);
        break;
    }
    case GXI_Cul_Request_ReadScreen:
        GXI_ReadScreen(reinterpret_cast<const GDI_tdst_Request_RWPixels_*>(parameter));
        break;
    case GXI_Cul_Request_ReadPixel:
        GXI_ReadPixel(reinterpret_cast<const MATH_tdst_Vector_*>(parameter));
        break;
    case GXI_Cul_Request_ReloadTexture2:
        GXI_ReloadTexture2(reinterpret_cast<const GDI_tdst_Request_ReloadTextureParams_*>(parameter));
        break;
    // x and y pass unchanged and depth becomes -z - 1, so z = 0 gives -1, the near end of the GX
    // clip range, and z = -1 gives 0, the far end.
    case GXI_Cul_Request_FixedProjection: {
        Mtx44 m{};
        m[0][0] = 1.0f;
        m[1][1] = 1.0f;
        m[2][2] = -1.0f;
        m[2][3] = -1.0f;
        m[3][3] = 1.0f;
        GXI_LoadProjection(m, GX_ORTHOGRAPHIC);
        break;
    }
    default: break;
    }
    return 0;
}

// The point counts y from the bottom while the frame buffer counts rows from the top, hence the
// subtraction. A y outside the frame gives depth 0 and leaves the previous colour in place.
void GXI_ReadPixel(const MATH_tdst_Vector_* point) {
    if (point == nullptr) return;
    if (point->y < 0.0f || point->y > FRAME_BUFFER_HEIGHT) {
        GFXF_f_depth = 0.0f;
        return;
    }
    const auto x = static_cast<uint16_t>(point->x);
    const auto row = static_cast<uint16_t>(FRAME_BUFFER_HEIGHT - point->y);
    uint32_t z = 0;
    GXPeekZ(x, row, &z);
    GXPeekARGB(x, row, &GFXF_ul_Color);
    const float depth = static_cast<float>(z) / kDepthRange;
    // Full depth would divide by zero, so it gets the constant. Otherwise 0.5 gives 1 / (20 * 0.5)
    // = 0.1, and 0.95 gives about 1.
    GFXF_f_depth = depth == 1.0f ? GXI_Cf_NothingDrawnDepth : 1.0f / (20.0f * (1.0f - depth));
}

// Copies the bottom row first, three bytes a pixel without row padding, so the buffer must hold w
// * h * 3 bytes: 4 by 2 pixels take 24.
void GXI_ReadScreen(const GDI_tdst_Request_RWPixels_* request) {
    if (request == nullptr || request->c_Write != 0 || request->p_Buffer == nullptr) return;
    uint8_t* out = request->p_Buffer;
    for (int32_t y = request->y + request->h - 1; y >= request->y; --y) {
        for (int32_t x = request->x; x < request->x + request->w; ++x) {
            uint32_t argb = 0;
            GXPeekARGB(static_cast<uint16_t>(x), static_cast<uint16_t>(y), &argb);
            *out++ = static_cast<uint8_t>(argb >> 16);  // red
            *out++ = static_cast<uint8_t>(argb);        // blue
            *out++ = static_cast<uint8_t>(argb >> 8);   // green
        }
    }
}

// inMEM2 counts only on the call that allocates the ring. Blocks are not freed singly; after a
// wrap or a switch, later requests overwrite them.
void* GXI_GetVertexSpace(uint32_t size, const char*, bool inMEM2) {
    if (g_vertexSpace == nullptr) {
        g_vertexSpace = static_cast<uint8_t*>(
            inMEM2 ? _MEM_p_AllocAlign2(GXI_Cul_VertexSpaceBytes, 32, "GX vertex space")
                   : _MEM_p_AllocAlign(GXI_Cul_VertexSpaceBytes, 32, "GX vertex space"));
        if (g_vertexSpace == nullptr) return nullptr;
        g_vertexOffset = 0;
    }
    if (size > GXI_Cul_VertexSpaceBytes) {
        OSReport("GX: vertex space request of %u bytes exceeds the ring\n", size);
        return nullptr;
    }
    // A block must be contiguous, so one that does not fit before the end starts again at 0. The
    // vertex cache goes by address and would otherwise return the old data found there.
    if (g_vertexOffset + size > GXI_Cul_VertexSpaceBytes) {
        g_vertexOffset = 0;
        GXInvalidateVtxCache();
    }
    void* block = g_vertexSpace + g_vertexOffset;
    // 100 bytes advance the offset by 128. The ring size is a multiple of 32 too, so rounding
    // cannot push the offset past the end.
    g_vertexOffset += (size + 31) & ~31u;
    return block;
}

void GXI_SwitchVertexSpace() {
    g_vertexOffset = 0;
    GXInvalidateVtxCache();
}

// The next block request allocates a new ring, and its inMEM2 flag decides the memory.
void GXI_FreeVertexSpace() {
    _MEM_Free(g_vertexSpace);
    g_vertexSpace = nullptr;
    g_vertexOffset = 0;
}

uint32_t GXI_ul_VertexSpaceOffset() { return g_vertexOffset; }

// Draws one connected strip in a single colour. The projection is put back afterwards; culling,
// depth, blending and TEV state stay as set here.
void GXI_DrawLineStrips(MATH_tdst_Vector_* points, uint32_t count, uint32_t colour,
                        uint32_t first, uint32_t n, float) {
    if (points == nullptr || first >= count) {
        if (first > count) OSReport("GX: line strip starts at %u of %u points\n", first, count);
        return;
    }
    // Comparing with the points left avoids overflow in first + n. With 10 points, first 8 and n
    // 5, end becomes 10 and two points are drawn.
    const uint32_t end = n > count - first ? count : first + n;
    Mtx44 saved;
    std::memcpy(saved, gs_st_Globals.st_Projection, sizeof saved);
    const GXProjectionType savedType = gs_st_Globals.e_ProjectionType;
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GX_GXSetCullMode(GX_CULL_NONE);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    GXI_DirectPositionColour();
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ONE, GX_LO_CLEAR);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
    const GXColor c = GXI_ColorFromWord(colour);
    GXBegin(GX_LINESTRIP, GX_VTXFMT0, static_cast<uint16_t>(end - first));
    for (uint32_t i = first; i < end; ++i) {
        GXPosition3f32(points[i].x, points[i].y, points[i].z);
        GXColor4u8(c.r, c.g, c.b, c.a);
    }
    GXEnd();
    GXI_LoadProjection(saved, savedType);
}
