// A frame of 32-pixel squares through GX (gx_squares.h).
#include "render/gx/testing/gx_squares.h"

#include "platform/gx/gx.h"
#include "platform/gx/mtx.h"
#include "render/gx/gxi_init.h"

// Both callbacks run once per square, row by row from the top, colour before depth.
void GXTest_DrawSquares(const std::function<uint32_t(int, int, int, int)>& colour,
                        const std::function<float(int, int)>& depth) {
    const float w = FRAME_BUFFER_WIDTH, h = FRAME_BUFFER_HEIGHT;
    GXSetViewport(0, 0, w, h, 0, 1);
    GXSetScissor(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    Mtx44 ortho;
    // Top 0, bottom 1, left 0, right 1: positions are fractions of the screen with y running down,
    // and z from 0 to -1 lies between the planes.
    C_MTXOrtho(ortho, 0, 1, 0, 1, 0, 1);
    GXSetProjection(ortho, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
    GXSetCullMode(GX_CULL_NONE);
    // The compare stays enabled with a test that cannot fail, since GX writes no depth while it is
    // disabled.
    GXSetZMode(GX_TRUE, GX_ALWAYS, GX_TRUE);
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    GXSetColorUpdate(GX_TRUE);
    GXSetNumChans(1);
    // Lighting is off and the material comes from the vertex, so the square's colour arrives
    // unchanged.
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetNumTexGens(0);
    GXSetNumTevStages(1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    // A 640 by 448 buffer gives 20 columns and 14 rows; a remainder under 32 pixels would stay
    // undrawn.
    const int columns = static_cast<int>(w) / 32, rows = static_cast<int>(h) / 32;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const uint32_t rgba = colour(x, y, columns, rows);
            const float z = depth(x, columns);
            const float x0 = x * 32 / w, x1 = (x + 1) * 32 / w, y0 = y * 32 / h, y1 = (y + 1) * 32 / h;
            const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            GXBegin(GX_QUADS, GX_VTXFMT0, 4);
            for (const auto& c : corners) {
                // Position goes before colour, the order GX expects for direct attributes, and the
                // four pairs match the count given to GXBegin.
                GXPosition3f32(c[0], c[1], z);
                GXColor1u32(rgba);
            }
            GXEnd();
        }
    }
}
