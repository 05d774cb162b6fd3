// Material set-up and immediate primitives of the GX device: a layer's
// blending word as texture wrap, alpha test, depth mode, colour and alpha
// writes and a blend mode; colour channels and TEV stages for a draw's
// colour and texture; fog per draw; flat and batched screen rectangles,
// lines. Every shadowed state goes through the render-state shadow. Main
// thread (the error screen also draws rectangles).
#include <cstring>

#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_material.h"
#include "render/gx/gxi_request.h"
#include "render/gx/gxi_texture.h"
#include "render/model/gdi_drawlist.h"

namespace {

// Turns a draw's requests into GX states and vertices. A textured draw starts with
// GXI_SetTextureBlending, because it leaves behind the second-plane, layer-alpha and black-fog
// flags that GXI_set_color_generation_parameters and GXI_set_fog read. The rectangle functions
// save the projection, draw in unit-screen coordinates and put the view back. GXI_DrawRectangleEx
// only gathers corners; they reach GX in GXI_RectangleBatcher::Flush, when the texture or blending
// changes or the batch is long enough. Where TEV stages are programmed directly, g_bTevDirty is
// raised so that the shadow's next TEV request is not skipped.
constexpr uint32_t kDestAlpha = 0x1000;
constexpr uint32_t kInverted = 0x80;

// Null when there is no table or the slot is outside it. A slot of -1 arrives as 0xFFFFFFFF and
// fails the same range test.
GXI_tdst_Texture_* Record(uint32_t slot) {
    GXI_tdst_TextureTables_& t = GXI_gst_Textures;
    return t.dst_Textures != nullptr && slot < t.ul_NbTextures ? &t.dst_Textures[slot] : nullptr;
}

bool GlowPass() { return DrawListManager::s_Instance != nullptr && DrawListManager::s_Instance->IsFlushingGlow(); }

struct BlendPair {
    GXBlendFactor source, destination;
};

// The factors of blend modes 1 to 9 and 15 by (destination alpha, inverted).
bool BlendFactors(uint32_t mode, bool f, bool i, BlendPair* out) {
    using enum GXBlendFactor;
    // The first flag takes the alpha from the frame buffer instead of the source, the second
    // exchanges an alpha with its complement. Mode 1 with neither is the usual mix: alpha 0.25
    // gives a quarter of the source and three quarters of the destination. Modes 0 and 10 to 14
    // return false and leave the pair unwritten.
    switch (mode) {
    case 1:
        *out = f ? (i ? BlendPair{GX_BL_INVDSTALPHA, GX_BL_DSTALPHA} : BlendPair{GX_BL_DSTALPHA, GX_BL_INVDSTALPHA})
                 : (i ? BlendPair{GX_BL_INVSRCALPHA, GX_BL_SRCALPHA} : BlendPair{GX_BL_SRCALPHA, GX_BL_INVSRCALPHA});
        return true;
    case 2: *out = {GX_BL_ONE, f ? GX_BL_DSTALPHA : GX_BL_SRCALPHA}; return true;
    case 3:
        *out = f ? BlendPair{GX_BL_ZERO, i ? GX_BL_INVDSTALPHA : GX_BL_DSTALPHA}
                 : BlendPair{GX_BL_ZERO, i ? GX_BL_INVSRCALPHA : GX_BL_SRCALPHA};
        return true;
    case 4: *out = {GX_BL_ONE, GX_BL_ONE}; return true;
    case 5:
    // Multiplies the destination by one minus the source colour, so white turns it black and black
    // leaves it as it is.
    case 15: *out = {GX_BL_ZERO, GX_BL_INVSRCCLR}; return true;
    case 6: *out = {f ? GX_BL_DSTALPHA : GX_BL_SRCALPHA, GX_BL_ONE}; return true;
    case 7: *out = {GX_BL_DSTCLR, GX_BL_ZERO}; return true;
    // The product of both colours is added twice, giving 2 * source * destination: a source of 0.5
    // leaves the destination unchanged, a brighter one lightens it and a darker one darkens it.
    case 8: *out = {GX_BL_DSTCLR, GX_BL_SRCCLR}; return true;
    case 9:
        if (!f) *out = i ? BlendPair{GX_BL_ONE, GX_BL_SRCALPHA} : BlendPair{GX_BL_SRCALPHA, GX_BL_INVSRCALPHA};
        else *out = {GX_BL_ONE, i ? GX_BL_DSTALPHA : GX_BL_INVDSTALPHA};
        return true;
    default: return false;
    }
}

// Texture coordinate generation is not among the shadowed states, so it is sent at each call.
void TexCoordIdentity() { GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY); }

// Takes a copy, because the caller loads the screen projection next and RestoreView needs the old
// values afterwards.
void SaveProjection(Mtx44 saved, GXProjectionType* type) {
    std::memcpy(saved, gs_st_Globals.st_Projection, sizeof(Mtx44));
    *type = gs_st_Globals.e_ProjectionType;
}

// The view matrix is set again because the rectangles replaced the position matrix with identity.
// With no device or no current matrix, identity stays loaded.
void RestoreView(const Mtx44 saved, GXProjectionType type) {
    GXI_LoadProjection(saved, type);
    GXInterface* device = GXI_pst_Device;
    if (device != nullptr && device->st_MatrixStack.pst_CurrentMatrix != nullptr)
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
}

void LoadIdentityPosition() {
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    // Keeps the record in step with the matrix GX holds: GXI_DrawLine loads its position matrix
    // from this record.
    std::memcpy(gs_st_Globals.st_CurrentPosMtx, gs_st_Globals.st_Identity, sizeof(Mtx));
}

}  // namespace

// After this each vertex must send a position and then a colour. Normals and texture coordinates
// left on by an earlier draw would make GX read the vertex data at the wrong places, so they are
// turned off.
void GXI_DirectPositionColour() {
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
}

void GXI_SendOpaqueBlend() {
    GXSetBlendMode(GX_BM_NONE, GX_BL_ONE, GX_BL_ZERO, GX_LO_NOOP);
    // The direct call went round the comparison, so the shadow is written by hand. Otherwise a
    // later request for the previous blend would look unchanged and be skipped.
    g_GXI_HW_States.ul_BlendType = GX_BM_NONE;
    g_GXI_HW_States.ul_BlendSource = GX_BL_ONE;
    g_GXI_HW_States.ul_BlendDestination = GX_BL_ZERO;
    g_GXI_HW_States.ul_BlendLogicOp = GX_LO_NOOP;
}

void GXI_OneStagePassColour() {
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(0);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
}

GXI_RectangleBatcher* GXI_RectangleBatcher::pGetInstance() {
    static GXI_RectangleBatcher stInstance;
    return &stInstance;
}

// Checks the slot and loads its palette; binding the texture object is left to the caller. -1
// means no texture and comes back as it is. A slot outside the table or without an image becomes
// 0, so the draw uses slot 0 instead.
long GXI_RS_UseTexture(long slot) {
    if (slot == -1) return -1;
    if (GXI_gst_Textures.dst_Textures == nullptr) return slot;
    GXI_tdst_Texture_* r = Record(static_cast<uint32_t>(slot));
    if (r == nullptr || r->st_Object.image == nullptr) return 0;
    // A negative palette index means the texture has none. The colours must be in texture memory
    // before an indexed texture is drawn, so they are loaded here, ahead of the texture object.
    if (r->l_Palette >= 0 && GXI_gpst_Palettes != nullptr && static_cast<uint32_t>(r->l_Palette) < GXI_ul_TlutTableSize) {
        const GXI_tdst_PaletteSlot_& palette = GXI_gpst_Palettes[r->l_Palette];
        if (palette.p_TlutData != nullptr) GXLoadTlut(&palette.st_Tlut, palette.ul_Name);
    }
    return slot;
}

// Reads the blending word bit by bit: 1 and 2 repeat the texture in s and t, 0x10 turns on the
// alpha test, 0x20 and 0x40 govern alpha and colour writes, 0x200 stops depth writes, and bits 16
// to 19 hold the blend mode. The motion word adds the alpha reference in its top byte and the
// equal-depth test in 0x200.
void GXI_SetTextureBlending(uint32_t texture, uint32_t blending, uint32_t motion, bool renderTarget) {
    const bool f = (blending & kDestAlpha) != 0, inverted = (blending & kInverted) != 0;
    GXInterface* device = GXI_pst_Device;
    long slot = -1;
    if (renderTarget) {
        // The layer's word is the render target's handle.
        GXITexture* target = GXI_pst_RenderTargetOf(texture);
        if (target != nullptr) target->Apply();
        if (device != nullptr) device->l_TextureInUse = target != nullptr ? 1 : 0;
    } else {
        // The signed cast turns 0xFFFFFFFF into -1, the value for no texture.
        slot = GXI_RS_UseTexture(static_cast<int32_t>(texture));
        if (device != nullptr) device->l_TextureInUse = slot != -1 ? 1 : 0;
    }
    GXI_tdst_Texture_* record = slot >= 0 ? Record(static_cast<uint32_t>(slot)) : nullptr;
    // These globals are for GXI_set_color_generation_parameters, which must therefore run after
    // this function and before another texture is set.
    gs_st_Globals.l_SecondTexture = record != nullptr && record->p_SecondPlane != nullptr ? 1 : 0;
    gs_st_Globals.l_LayerAlphaSwitch = (blending & 0x400) != 0 ? 1 : 0;
    if (device != nullptr) gs_st_Globals.uc_LayerAlpha = device->uc_LayerAlpha;

    const uint32_t mode = (blending >> 16) & 15;
    // Where the blend adds to or subtracts from the picture, coloured fog would be applied on top
    // of the fog already in the background; black fog fades the layer out instead. Modes 8 and 10
    // to 15 leave the flag as the previous draw set it.
    if (GXI_gst_Fog.l_Enabled != 0) {
        if (mode <= 3 || mode == 7) GXI_gst_Fog.l_BlackFog = 0;
        else if (mode == 4 || mode == 5 || mode == 6 || mode == 9) GXI_gst_Fog.l_BlackFog = 1;
    }
    if (record != nullptr) {
        uint32_t* words = GXI_gst_Textures.pul_WrapWords;
        const bool known = words != nullptr && static_cast<uint32_t>(slot) <= GXI_gst_Textures.ul_NbTextures;
        const uint32_t last = known ? words[slot] : 0;
        // The wrap mode is written only if the last word is unknown, zero or different in its two
        // lowest bits. From 0x10001 to 0x40001 only the blend mode differs, so the object is left
        // alone.
        if (!known || last == 0 || ((last ^ blending) & 3) != 0) {
            const GXTexWrapMode s = (blending & 1) ? GX_REPEAT : GX_CLAMP, t = (blending & 2) ? GX_REPEAT : GX_CLAMP;
            GXInitTexObjWrapMode(&record->st_Object, s, t);
            if (record->p_SecondPlane != nullptr) GXInitTexObjWrapMode(&record->st_Object2, s, t);
        }
        if (known) words[slot] = blending;
    }
    // The second comparison never passes, so the OR leaves the first to decide: a reference of
    // 0x80 keeps alpha above 128, or below 128 when inverted. Depth is then tested after
    // texturing, since otherwise a pixel rejected by its alpha would still have written its depth.
    if (blending & 0x10) {
        GX_GXSetAlphaCompare(inverted ? GX_LESS : GX_GREATER, static_cast<uint8_t>(motion >> 24), GX_AOP_OR, GX_NEVER, 0);
        GX_GXSetZCompLoc(GX_FALSE);
    } else {
        GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
        GX_GXSetZCompLoc(GX_TRUE);
    }
    const bool glow = GlowPass();
    // During the glow flush the draw leaves the colours alone and writes alpha only, whatever the
    // layer's bits ask for.
    GX_GXSetColorUpdate(glow || (blending & 0x40) != 0 ? GX_FALSE : GX_TRUE);
    GX_GXSetAlphaUpdate(glow || (blending & 0x20) != 0 ? GX_TRUE : GX_FALSE);
    // Whether depth is tested at all stays as the caller set it; the layer chooses only the
    // comparison and the writing.
    GX_GXSetZMode(GXI_Cuc_ZKeep, (motion & 0x200) != 0 ? GX_EQUAL : GX_LEQUAL, (blending & 0x200) != 0 ? GX_FALSE : GX_TRUE);
    BlendPair pair{};
    if (mode == 0) {
        // Always sent, even when the shadow holds it.
        GXI_SendOpaqueBlend();
    } else if (BlendFactors(mode, f, inverted, &pair)) {
        // When BlendFactors knows no pair for the mode, nothing is sent and the previous blend
        // stays in force.
        GX_GXSetBlendMode(GX_BM_BLEND, pair.source, pair.destination, GX_LO_NOOP);
    }
    // Comes after the wrap mode, because GX takes the object's settings at the time it is loaded.
    // The second plane goes to map 1, where the two-stage set-up looks for it.
    if (record != nullptr) {
        GXLoadTexObj(&record->st_Object, GX_TEXMAP0);
        if (record->p_SecondPlane != nullptr) GXLoadTexObj(&record->st_Object2, GX_TEXMAP1);
    }
}

void GXI_set_color_generation_parameters(int colour, int texture) {
    // Without a texture the vertex colour is the only input left, so it is used even if the caller
    // did not ask for it.
    if (!texture) colour = 1;
    GX_GXSetNumChans(colour ? 1 : 0);
    GX_GXSetNumTexGens(texture ? 1 : 0);
    GX_GXSetNumTevStages(1);
    if (texture && gs_st_Globals.l_SecondTexture != 0) {
        GX_GXSetNumTevStages(2);
        GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, colour ? GX_COLOR0A0 : GX_COLOR_NULL);
        const GXTevMode mode = colour ? GX_MODULATE : GX_REPLACE;
        GX_GXSetTevOp(GX_TEVSTAGE0, mode);
        GX_GXSetTevOp(GX_TEVSTAGE1, mode);
        // Follows the two TEV operations, which set all inputs of their stage and would undo
        // these. Stage 0 takes its alpha from the constant or the vertex and not from the first
        // plane; stage 1 hands the colour on unchanged.
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO,
                        gs_st_Globals.l_LayerAlphaSwitch != 0 ? GX_CA_KONST : GX_CA_RASA);
        GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_CPREV);
        GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO,
                        gs_st_Globals.l_AlphaHalving != 0 ? GX_CS_DIVIDE_2 : GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        // Sent directly: the shadow remembers the order of a single stage, and that is stage 0
        // here.
        GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD0, GX_TEXMAP1, GX_COLOR0A0);
        // Table 1 puts the second plane's green into every channel, so stage 1 reads its alpha
        // from that green.
        GX_GXSetTevSwapMode(GX_TEVSTAGE1, GX_TEV_SWAP2, GX_TEV_SWAP1);
        g_bTevDirty = 1;
        return;
    }
    GX_GXSetTevOrder(GX_TEVSTAGE0, texture ? GX_TEXCOORD0 : GX_TEXCOORD_NULL, texture ? GX_TEXMAP0 : GX_TEXMAP_NULL,
                     colour ? GX_COLOR0A0 : GX_COLOR_NULL);
    GX_GXSetTevOp(GX_TEVSTAGE0, colour && texture ? GX_MODULATE : (colour ? GX_PASSCLR : GX_REPLACE));
}

void GXI_prepare_to_draw_material(GXColorSrc source) {
    GXInterface* device = GXI_pst_Device;
    // Unlit, the channel passes on the vertex or register colour named by the argument. With
    // lighting on, the argument is ignored: both colours come from the registers and the device's
    // mask selects the lights.
    if (device == nullptr || device->l_LightingEnabled == 0)
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, source, source, 0, GX_DF_CLAMP, GX_AF_NONE);
    else
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, device->ul_HardwareLightMask, GX_DF_CLAMP,
                         GX_AF_SPOT);
}

void GXI_set_fog(int on) {
    GXInterface* device = GXI_pst_Device;
    if (on && GXI_gst_Fog.l_Enabled != 0 && device != nullptr) {
        const GXColor colour = GXI_gst_Fog.l_BlackFog != 0 ? GX_BLACK : GXI_gst_Fog.st_Color;
        const float start = GXI_gst_Fog.f_Start, end = GXI_gst_Fog.f_End;
        // A divisor of 0 counts as 1. Larger ones bring the end of the fog closer: start 1, end 5
        // and divisor 2 give 20 and 20 * (1 + 4 / 2) = 60.
        const float divisor = GXI_gst_Fog.f_RangeDivisor != 0.0f ? GXI_gst_Fog.f_RangeDivisor : 1.0f;
        GXSetFog(static_cast<GXFogType>(GXI_gst_Fog.ul_Type), 20.0f * start, 20.0f * (start + (end - start) / divisor),
                 device->st_Camera.f_NearPlane, device->st_Camera.f_FarPlane, colour);
    } else {
        GXSetFog(GX_FOG_NONE, 0, 0, 0, 0, GX_BLACK);
    }
}

void GXI_SetupReflectionPlane() {}

// Position and size are fractions of the screen, so (0, 0, 1, 1) covers all of it. The projection
// and the view are put back at the end, but depth test, culling, blend and the other states stay
// as set here, and the next draw must ask for its own.
void GXI_DrawRectangle(float x, float y, float width, float height, uint32_t colour, uint32_t mode) {
    Mtx44 saved;
    GXProjectionType type;
    SaveProjection(saved, &type);
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GX_GXSetCullMode(GX_CULL_NONE);
    LoadIdentityPosition();
    GXI_DirectPositionColour();
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_VTX, GX_SRC_VTX, 0, GX_DF_CLAMP, GX_AF_NONE);
    // One of the two comparisons always passes and they are joined by OR, so no pixel is rejected.
    GX_GXSetAlphaCompare(GX_NEVER, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_FALSE);
    switch (mode) {
    case 1: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_NOOP); break;
    case 2: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_SRCALPHA, GX_LO_NOOP); break;
    case 4: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_NOOP); break;
    case 5: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_ONE, GX_LO_INV); break;
    // Expects a colour already multiplied by its alpha: it is added whole to the faded
    // destination. This differs from the pair BlendFactors gives for mode 9.
    case 9: GX_GXSetBlendMode(GX_BM_BLEND, GX_BL_ONE, GX_BL_INVSRCALPHA, GX_LO_NOOP); break;
    default:
        GXI_SendOpaqueBlend();
        break;
    }
    GXI_set_fog(0);
    TexCoordIdentity();
    GXI_OneStagePassColour();
    // The colour goes as the engine's word (red in the low byte): the swap
    // table that turns it back must be on, whatever the 2-D stage left.
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    const GXColor c = GXI_ColorFromWord(colour);
    // The corners run round the edge, from upper left down and back up on the right. A quad given
    // row by row would cross itself.
    const float corners[4][2] = {{x, y}, {x, y + height}, {x + width, y + height}, {x + width, y}};
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    for (const auto& corner : corners) {
        GXPosition3f32(corner[0], corner[1], 0.0f);
        GXColor4u8(c.r, c.g, c.b, c.a);
    }
    GXEnd();
    RestoreView(saved, type);
}

void GXI_DrawRectangleEx(const GDI_tdst_RectExInfo_& info) {
    GXI_RectangleBatcher* b = GXI_RectangleBatcher::pGetInstance();
    const uint8_t renderTarget = (info.ul_Flags >> 30) & 1, depthTest = (info.ul_Flags >> 31) & 1;
    // One batch is one GX draw with one set of states, so a rectangle that needs others first
    // sends those waiting. This also keeps the drawing order. The last test bounds the batch to
    // four vertices above the limit.
    if (info.ul_Blending != b->ul_Blending || info.ul_Texture != b->ul_Texture || renderTarget != b->uc_RenderTarget ||
        depthTest != b->uc_DepthTest || b->l_Count > GXI_Cl_BatchFlushAbove)
        GXI_RectangleBatcher::Flush();
    // Stored after the flush, because Flush resets all four values.
    b->ul_Blending = info.ul_Blending;
    b->ul_Texture = info.ul_Texture;
    b->uc_RenderTarget = renderTarget;
    b->uc_DepthTest = depthTest;
    // The store grows by a fixed step and keeps what it holds. If memory runs out, this rectangle
    // is dropped and those already waiting stay valid.
    if (b->l_Count + 4 > b->l_Capacity) {
        const int32_t capacity = b->l_Capacity + GXI_Cl_BatchCapacity;
        auto* store = new (std::nothrow) GXI_tdst_BatchVertex_[static_cast<size_t>(capacity)];
        if (store == nullptr) return;
        if (b->pst_Vertices != nullptr) std::memcpy(store, b->pst_Vertices, sizeof(GXI_tdst_BatchVertex_) * static_cast<size_t>(b->l_Count));
        delete[] b->pst_Vertices;
        b->pst_Vertices = store;
        b->l_Capacity = capacity;
    }
    // The points come row by row, so P3 goes before P2 to follow the edge of the quad. The texture
    // coordinates go along: A to B in u across the top, then down to the second v.
    const GXI_tdst_BatchVertex_ corners[4] = {
        {info.ul_C1, info.f_UA, info.f_VA, info.st_P0.x, info.st_P0.y, info.f_Depth},
        {info.ul_C0, info.f_UB, info.f_VA, info.st_P1.x, info.st_P1.y, info.f_Depth},
        {info.ul_C3, info.f_UB, info.f_VB, info.st_P3.x, info.st_P3.y, info.f_Depth},
        {info.ul_C2, info.f_UA, info.f_VB, info.st_P2.x, info.st_P2.y, info.f_Depth}};
    for (const GXI_tdst_BatchVertex_& v : corners) b->pst_Vertices[b->l_Count++] = v;
}

// Nothing gathered appears on the screen before this runs, so it must be called before any draw
// that has to lie on top. An empty batch sends nothing to GX and only resets the remembered
// states.
void GXI_RectangleBatcher::Flush() {
    GXI_RectangleBatcher* b = pGetInstance();
    if (b->l_Count > 0) {
        Mtx44 saved;
        GXProjectionType type;
        SaveProjection(saved, &type);
        GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
        GX_GXSetCullMode(GX_CULL_NONE);
        GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
        GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
        GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
        // Sets only whether depth is tested. GXI_SetTextureBlending below keeps that flag and
        // chooses the comparison and the writing.
        GX_GXSetZMode(b->uc_DepthTest, GXI_Ce_ZFunctionKeep, GXI_Cuc_ZKeep);
        GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_VTX, GX_SRC_VTX, 0, GX_DF_CLAMP, GX_AF_NONE);
        GXI_set_fog(0);
        // GXI_SetTextureBlending does not test the added bit 0x4, but stores it with the wrap
        // word, which therefore is never zero for a batched texture.
        GXI_SetTextureBlending(b->ul_Texture, b->ul_Blending | 0x4, 0, b->uc_RenderTarget != 0);
        GXI_set_color_generation_parameters(1, 1);
        TexCoordIdentity();
        LoadIdentityPosition();
        // Without a texture the stage must pass the vertex colour alone. The texture coordinates
        // are still sent, since the vertex format set above includes them.
        if (b->ul_Texture == 0xFFFFFFFFu) GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        // The count must match the vertices sent below and fit in 16 bits, which the flush limit
        // has to respect.
        GXBegin(GX_QUADS, GX_VTXFMT0, static_cast<uint16_t>(b->l_Count));
        for (int32_t i = 0; i < b->l_Count; ++i) {
            const GXI_tdst_BatchVertex_& v = b->pst_Vertices[i];
            // The view looks along negative z, so the depth changes sign, with a small offset
            // towards the viewer: 0.5 becomes -0.4999.
            GXPosition3f32(v.x, v.y, 0.0001f - v.z);
            const GXColor c = GXI_ColorFromWord(v.ul_Color);
            GXColor4u8(c.r, c.g, c.b, c.a);
            GXTexCoord2f32(v.u, v.v);
        }
        GXEnd();
        RestoreView(saved, type);
        GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
        // Only the count is cleared; the store is kept for the next batch.
        b->l_Count = 0;
    }
    b->ul_Blending = 0xFFFFFFFFu;
    b->ul_Texture = 0xFFFFFFFFu;
    b->uc_RenderTarget = 0;
    b->uc_DepthTest = 0;
}

// Drops the waiting rectangles without drawing them. The remembered states stay, which does no
// harm, as a flush with no vertices draws nothing.
void GXI_RectangleBatcher::clear() { pGetInstance()->l_Count = 0; }

// Unlike the rectangles, the line runs through the current projection and position matrix, so its
// ends are in the space of that matrix. The depth mode is left as the previous draw set it.
void GXI_DrawLine(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, uint32_t colour) {
    if (a == nullptr || b == nullptr) return;
    GX_GXSetCullMode(GX_CULL_NONE);
    GXLoadPosMtxImm(gs_st_Globals.st_CurrentPosMtx, GX_PNMTX0);
    GXI_DirectPositionColour();
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_VTX, GX_SRC_VTX, 0, GX_DF_CLAMP, GX_AF_NONE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_FALSE);
    // With blending off the factors and the logic operation have no effect, and the line is
    // written opaque.
    GX_GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ONE, GX_LO_CLEAR);
    GXI_set_fog(0);
    TexCoordIdentity();
    GXI_OneStagePassColour();
    // The colour goes as the engine's word (red in the low byte): the swap
    // table that turns it back must be on, whatever the 2-D stage left.
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP0);
    const GXColor c = GXI_ColorFromWord(colour);
    GXBegin(GX_LINES, GX_VTXFMT0, 2);
    GXPosition3f32(a->x, a->y, a->z);
    GXColor4u8(c.r, c.g, c.b, c.a);
    GXPosition3f32(b->x, b->y, b->z);
    GXColor4u8(c.r, c.g, c.b, c.a);
    GXEnd();
}

int32_t GXI_l_DrawElementIndexedTriangles() { return 0; }

// Programs one stage as input * multiplier + offset for each channel. The rows of the transform
// are red, green, blue and alpha; column 0 is the multiplier, column 1 the offset. Registers 1 and
// 2 carry the values, so a draw can hold only one such transform, and register 0 stays free for
// the caller. Returns the next free stage.
int GXI_FlashTEV_ColorTransform(int stage, GXTevColorArg colour, GXTevAlphaArg alpha, float transform[4][2]) {
    const auto id = static_cast<GXTevStageID>(stage);
    // The offsets are in steps of 1/255 and may be negative, which is why they go through the
    // signed 10-bit register.
    GXColorS10 add{static_cast<int16_t>(transform[0][1]), static_cast<int16_t>(transform[1][1]),
                   static_cast<int16_t>(transform[2][1]), static_cast<int16_t>(transform[3][1])};
    GXSetTevColorS10(GX_TEVREG1, add);
    GXColor multiply{};
    uint8_t* m = &multiply.r;
    // The factor has to lie between 0 and 1, because only the low byte is kept: 1.0 gives 255 and
    // 0.5 gives 127, but 1.5 gives 382, which becomes 126.
    for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(static_cast<int32_t>(transform[i][0] * 255.0f) & 0xFF);
    GXSetTevColor(GX_TEVREG2, multiply);
    GXSetTevOrder(id, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, colour == GX_CC_RASC ? GX_COLOR0A0 : GX_COLOR_NULL);
    // The stage computes d + (1 - c) * a + c * b. With a at zero this leaves offset + multiplier *
    // input.
    GXSetTevColorIn(id, GX_CC_ZERO, colour, GX_CC_C2, GX_CC_C1);
    GXSetTevAlphaIn(id, GX_CA_ZERO, alpha, GX_CA_A2, GX_CA_A1);
    GXSetTevColorOp(id, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(id, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    return stage + 1;
}

// Chooses the TEV program for a Flash shape: black, plain colour, plain texture, or a transformed
// fill. The texture in map 0 must be bound by the caller; only the gradient is loaded here.
void GXI_Flash_Setup_TevStages(int solidBlack, int withGradient, int kind, int fill, float transform[4][2]) {
    if (solidBlack) {
        GX_GXSetNumChans(1);
        GX_GXSetNumTexGens(0);
        GX_GXSetNumTevStages(1);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        // All inputs are zero, so both colour and alpha come out as 0 whatever the vertices carry.
        GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO);
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO);
        GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
        g_bTevDirty = 1;
        return;
    }
    if (kind == 1) {
        GXI_set_color_generation_parameters(1, 0);
        return;
    }
    if (kind == 2) {
        GXI_set_color_generation_parameters(0, 1);
        return;
    }
    // An unknown kind, or a missing transform, leaves the stages of the previous draw in place.
    if (kind != 3 || transform == nullptr) return;
    if (fill == 0) {
        GX_GXSetNumChans(1);
        GX_GXSetNumTexGens(withGradient ? 1 : 0);
        if (withGradient) GXLoadTexObj(&g_GradientTexture, GX_TEXMAP1);
        int stages = GXI_FlashTEV_ColorTransform(0, GX_CC_RASC, GX_CA_RASA, transform);
        if (withGradient) {
            const auto id = static_cast<GXTevStageID>(stages);
            GXSetTevOrder(id, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
            GXSetTevColorIn(id, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_CPREV);
            // Multiplies the transformed alpha by the gradient's alpha, which grows with the
            // texture's y, so the second coordinate fades the edge.
            GXSetTevAlphaIn(id, GX_CA_ZERO, GX_CA_APREV, GX_CA_TEXA, GX_CA_ZERO);
            ++stages;
        }
        GX_GXSetNumTevStages(static_cast<uint8_t>(stages));
        g_bTevDirty = 1;
        return;
    }
    if (fill != 1 && fill != 2) return;
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(2);
    GXLoadTexObj(&g_GradientTexture, GX_TEXMAP1);
    // Table 1 spreads the gradient's intensity over alpha as well, so one ratio mixes all four
    // channels. Stage 0 puts it in register 0, out of the way of the colour that stage 1 passes
    // on.
    GX_GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP2, GX_TEV_SWAP1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC);
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVREG0);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVREG0);
    GXSetTevOrder(GX_TEVSTAGE1, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GXSetTevColorIn(GX_TEVSTAGE1, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_RASC);
    GXSetTevAlphaIn(GX_TEVSTAGE1, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_RASA);
    GXSetTevColorOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE1, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevOrder(GX_TEVSTAGE2, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR_NULL);
    // Mixes the vertex colour with the texture by the ratio in register 0: at 0.25 the result is
    // three quarters colour and one quarter texture. Only then does stage 3 apply the colour
    // transform, so it acts on the mixed colour.
    GXSetTevColorIn(GX_TEVSTAGE2, GX_CC_CPREV, GX_CC_TEXC, GX_CC_C0, GX_CC_ZERO);
    GXSetTevAlphaIn(GX_TEVSTAGE2, GX_CA_APREV, GX_CA_TEXA, GX_CA_A0, GX_CA_ZERO);
    GXSetTevColorOp(GX_TEVSTAGE2, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE2, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    (void)GXI_FlashTEV_ColorTransform(3, GX_CC_CPREV, GX_CA_APREV, transform);
    // Reads the gradient a second time, now for its alpha, and fades the edge after the transform,
    // so that the transform's alpha offset cannot undo the fade.
    GXSetTevOrder(GX_TEVSTAGE4, GX_TEXCOORD1, GX_TEXMAP1, GX_COLOR_NULL);
    GXSetTevColorIn(GX_TEVSTAGE4, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_CPREV);
    GXSetTevAlphaIn(GX_TEVSTAGE4, GX_CA_ZERO, GX_CA_APREV, GX_CA_TEXA, GX_CA_ZERO);
    GXSetTevColorOp(GX_TEVSTAGE4, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE4, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GX_GXSetNumTevStages(5);
    g_bTevDirty = 1;
}
