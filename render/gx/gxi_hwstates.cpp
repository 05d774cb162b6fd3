// The render-state shadow: skip rules, initialisation, apply and restore.
// GPU thread only.
#include "render/gx/gxi_hwstates.h"

#include <cstring>

#include "render/gx/gxi_globals.h"

// Keeps a copy of the GX render state, so that a request which would change nothing is not sent to
// the hardware again. Each GX_GXSet function compares its arguments with the copy, then stores and
// forwards them if they differ. GXI_HW_States_Init has to run first, as it brings copy and
// hardware to the same known values. GX state changed behind the copy makes later skips wrong;
// GX_GXRestoreHwStates brings the two together again by sending a saved copy, or the shadow
// itself.
GXI_HW_States g_GXI_HW_States;
// Nonzero makes the next GX_GXSetTevOp send even if its arguments match. The two bias inputs and
// the multiply-by-two flag feed the stage but are not compared there, so a change to one of them
// alone needs this mark to reach GX.
uint32_t g_bTevDirty = 0;
GXColor GX_WORK_COLOR = {255, 255, 255, 255};
// The biases go in as the last TEV input, which is added to the result of the other three; the
// zero inputs add nothing.
uint32_t g_iColorBias = GX_CC_ZERO;
uint32_t g_iAlphaBias = GX_CA_ZERO;

namespace {

GXI_HW_States& S() { return g_GXI_HW_States; }

// Packs the four channels into one word so that a single compare covers them. Only equality is
// asked for, so the host's byte order does not matter.
uint32_t ColorWord(GXColor c) {
    uint32_t w;
    std::memcpy(&w, &c, 4);
    return w;
}

// The TEV inputs and operations of one stage for a mode; the shadow's stage,
// mode and constant-alpha values are already stored.
void SendTevOp(GXTevStageID stage, GXTevMode mode) {
    // A TEV stage computes d + (1 - c) * a + c * b from its inputs a, b, c and d, in the order the
    // calls below pass them.
    GXTevAlphaArg a = GX_CA_RASA;
    if (gs_st_Globals.l_LayerAlphaSwitch != 0) {
        // The layer alpha travels in the alpha of constant colour 0, and stage 0 then takes it in
        // place of the vertex alpha.
        GX_WORK_COLOR.a = gs_st_Globals.uc_LayerAlpha;
        GXSetTevKColor(GX_KCOLOR0, GX_WORK_COLOR);
        GXSetTevKAlphaSel(stage, GX_TEV_KASEL_K0_A);
        a = GX_CA_KONST;
    } else {
        // Sets the constant to 1, so the modes below that multiply by GX_CA_KONST leave the other
        // alpha as it is.
        GXSetTevKAlphaSel(stage, GX_TEV_KASEL_8_8);
    }
    GXTevColorArg c = GX_CC_RASC;
    // Later stages build on the output of the stage before them, so the vertex colour and the
    // layer alpha enter at stage 0 only.
    if (stage != GX_TEVSTAGE0) {
        c = GX_CC_CPREV;
        a = GX_CA_APREV;
    }
    const auto d = static_cast<GXTevColorArg>(g_iColorBias);
    const auto da = static_cast<GXTevAlphaArg>(g_iAlphaBias);
    switch (mode) {
    case GX_MODULATE:
        // Texture times incoming colour: 0.5 and 0.8 give 0.4.
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_TEXC, c, d);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_TEXA, a, da);
        break;
    case GX_DECAL:
        // Texture alpha picks between incoming colour at 0 and texture colour at 1; the incoming
        // alpha passes on.
        GXSetTevColorIn(stage, c, GX_CC_TEXC, GX_CC_TEXA, d);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_KONST, a, da);
        break;
    case GX_BLEND:
        // The texture colour moves the incoming colour towards white: 0.2 with a texture of 0.5
        // gives 0.2 * 0.5 + 0.5 = 0.6.
        GXSetTevColorIn(stage, c, GX_CC_ONE, GX_CC_TEXC, d);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_TEXA, a, da);
        break;
    case GX_REPLACE:
        // With a = 0 and b = 1 the sum reduces to c, here the texture colour.
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_ONE, GX_CC_TEXC, d);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_KONST, GX_CA_TEXA, da);
        break;
    case GX_PASSCLR:
        // The same reduction with the incoming colour as c, so the texture has no part in the
        // result.
        GXSetTevColorIn(stage, GX_CC_ZERO, GX_CC_ONE, c, d);
        GXSetTevAlphaIn(stage, GX_CA_ZERO, GX_CA_KONST, a, da);
        break;
    }
    // The doubling applies to colour after the sum and clamps: 0.4 becomes 0.8, 0.7 becomes 1. The
    // result goes to GX_TEVPREV, where the next stage reads it as its previous colour and alpha.
    GXSetTevColorOp(stage, GX_TEV_ADD, GX_TB_ZERO,
                    GXI_l_DeviceMul2X() != 0 ? GX_CS_SCALE_2 : GX_CS_SCALE_1, GX_TRUE,
                    GX_TEVPREV);
    GXSetTevAlphaOp(stage, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
}

}  // namespace

// ---- skip rules -------------------------------------------------------------

void GX_GXSetZMode(GXBool compare, GXCompare function, GXBool update) {
    // The keep values are replaced by what the shadow holds before the comparison, so a caller can
    // change one part alone: with (1, GX_LEQUAL, 1) stored, keep, keep, 0 sends (1, GX_LEQUAL, 0).
    // A request made only of keep values sends nothing.
    const uint8_t c = compare == GXI_Cuc_ZKeep ? S().uc_ZCompare : compare;
    const uint32_t f = function == GXI_Ce_ZFunctionKeep ? S().ul_ZFunction : function;
    const uint8_t u = update == GXI_Cuc_ZKeep ? S().uc_ZUpdate : update;
    if (c == S().uc_ZCompare && f == S().ul_ZFunction && u == S().uc_ZUpdate) return;
    S().uc_ZCompare = c;
    S().ul_ZFunction = f;
    S().uc_ZUpdate = u;
    GXSetZMode(c, static_cast<GXCompare>(f), u);
}

void GX_GXSetBlendMode(GXBlendMode type, GXBlendFactor source, GXBlendFactor destination,
                       GXLogicOp op) {
    // No-blend and subtract requests are always sent: the factors they carry
    // still reach the hardware.
    if (type == S().ul_BlendType) {
        // Blending ignores the logic operation, so a request that differs in that alone is skipped
        // and the shadow retains the older operation.
        if (type == GX_BM_BLEND && source == S().ul_BlendSource &&
            destination == S().ul_BlendDestination) {
            return;
        }
        // A logic operation ignores the blend factors, so they are not compared here.
        if (type == GX_BM_LOGIC && op == S().ul_BlendLogicOp) return;
    }
    S().ul_BlendType = type;
    S().ul_BlendSource = source;
    S().ul_BlendDestination = destination;
    S().ul_BlendLogicOp = op;
    GXSetBlendMode(type, source, destination, op);
}

void GX_GXSetVtxDesc(GXAttr attr, GXAttrType type) {
    // The range check comes first because the attribute indexes the shadow array; an attribute
    // beyond it is dropped without being sent.
    if (attr >= GXI_Cul_VtxAttrSlots || S().aul_VtxDesc[attr] == type) return;
    S().aul_VtxDesc[attr] = type;
    GXSetVtxDesc(attr, type);
}

void GX_GXSetArray(GXAttr attr, const void* base, uint8_t stride) {
    if (attr >= GXI_Cul_VtxAttrSlots) return;
    const auto address = reinterpret_cast<uintptr_t>(base);
    // Only the address and stride are compared. New data written into the same buffer counts as no
    // change.
    if (S().aul_ArrayBase[attr] == address && S().auc_ArrayStride[attr] == stride) return;
    S().aul_ArrayBase[attr] = address;
    S().auc_ArrayStride[attr] = stride;
    GXSetArray(attr, base, stride);
}

void GX_GXSetChanCtrl(GXChannelID channel, GXBool enable, GXColorSrc ambient,
                      GXColorSrc material, uint32_t lightMask, GXDiffuseFn diffuse,
                      GXAttnFn attenuation) {
    // There is one slot for all channels, holding the last request. Asking for channel A, then B,
    // then A again sends all three, while repeating A sends once.
    if (S().ul_ChanCtrlChannel == channel && S().uc_ChanCtrlEnable == enable &&
        S().ul_ChanCtrlAmbient == ambient && S().ul_ChanCtrlMaterial == material &&
        S().ul_ChanCtrlLightMask == lightMask && S().ul_ChanCtrlDiffuse == diffuse &&
        S().ul_ChanCtrlAttenuation == attenuation) {
        return;
    }
    S().ul_ChanCtrlChannel = channel;
    S().uc_ChanCtrlEnable = enable;
    S().ul_ChanCtrlAmbient = ambient;
    S().ul_ChanCtrlMaterial = material;
    S().ul_ChanCtrlLightMask = lightMask;
    S().ul_ChanCtrlDiffuse = diffuse;
    S().ul_ChanCtrlAttenuation = attenuation;
    GXSetChanCtrl(channel, enable, ambient, material, lightMask, diffuse, attenuation);
}

void GX_GXSetNumChans(uint8_t count) {
    if (S().uc_NumChans == count) return;
    S().uc_NumChans = count;
    GXSetNumChans(count);
}

void GX_GXSetNumTexGens(uint8_t count) {
    if (S().uc_NumTexGens == count) return;
    S().uc_NumTexGens = count;
    GXSetNumTexGens(count);
}

void GX_GXSetNumTevStages(uint8_t count) {
    if (S().uc_NumTevStages == count) return;
    S().uc_NumTevStages = count;
    GXSetNumTevStages(count);
}

void GX_GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map,
                      GXChannelID channel) {
    // One slot serves all stages here too, so set-ups that alternate between two stages are sent
    // every time.
    if (S().ul_TevOrderStage == stage && S().ul_TevOrderCoord == coord &&
        S().ul_TevOrderMap == map && S().ul_TevOrderChannel == channel) {
        return;
    }
    S().ul_TevOrderStage = stage;
    S().ul_TevOrderCoord = coord;
    S().ul_TevOrderMap = map;
    S().ul_TevOrderChannel = channel;
    GXSetTevOrder(stage, coord, map, channel);
}

void GX_GXSetChanMatColor(GXChannelID channel, GXColor colour) {
    // The channel is part of the match, since the stored colour belongs to the channel set last.
    if (S().ul_MatColorChannel == channel && ColorWord(S().st_MatColor) == ColorWord(colour)) {
        return;
    }
    S().ul_MatColorChannel = channel;
    S().st_MatColor = colour;
    GXSetChanMatColor(channel, colour);
}

void GX_GXSetChanAmbColor(GXChannelID channel, GXColor colour) {
    if (S().ul_AmbColorChannel == channel && ColorWord(S().st_AmbColor) == ColorWord(colour)) {
        return;
    }
    S().ul_AmbColorChannel = channel;
    S().st_AmbColor = colour;
    GXSetChanAmbColor(channel, colour);
}

void GX_GXSetTevOp(GXTevStageID stage, GXTevMode mode) {
    const auto alphaSwitch = static_cast<uint32_t>(gs_st_Globals.l_LayerAlphaSwitch);
    const uint8_t alpha = gs_st_Globals.uc_LayerAlpha;
    // The layer alpha and its switch are globals, not arguments, yet they shape the stage;
    // comparing them makes a changed layer alpha go out even when stage and mode repeat.
    if (g_bTevDirty == 0 && S().ul_TevOpStage == stage && S().ul_TevOpMode == mode &&
        S().ul_TevConstAlphaSwitch == alphaSwitch && S().uc_TevConstAlpha == alpha) {
        return;
    }
    // One send is enough to clear the mark: the slot now names this stage, so a request for
    // another stage differs and is sent anyway.
    g_bTevDirty = 0;
    S().ul_TevOpStage = stage;
    S().ul_TevOpMode = mode;
    S().ul_TevConstAlphaSwitch = alphaSwitch;
    S().uc_TevConstAlpha = alpha;
    SendTevOp(stage, mode);
}

void GX_GXSetAlphaCompare(GXCompare comp0, uint8_t ref0, GXAlphaOp op, GXCompare comp1,
                          uint8_t ref1) {
    if (S().ul_AlphaComp0 == comp0 && S().uc_AlphaRef0 == ref0 && S().ul_AlphaOp == op &&
        S().ul_AlphaComp1 == comp1 && S().uc_AlphaRef1 == ref1) {
        return;
    }
    S().ul_AlphaComp0 = comp0;
    S().uc_AlphaRef0 = ref0;
    S().ul_AlphaOp = op;
    S().ul_AlphaComp1 = comp1;
    S().uc_AlphaRef1 = ref1;
    GXSetAlphaCompare(comp0, ref0, op, comp1, ref1);
}

void GX_GXSetZCompLoc(GXBool beforeTexture) {
    // With GX_TRUE depth is tested and written before texturing, so pixels that the alpha compare
    // then drops would still leave their depth behind.
    if (S().uc_ZCompLoc == beforeTexture) return;
    S().uc_ZCompLoc = beforeTexture;
    GXSetZCompLoc(beforeTexture);
}

void GX_GXSetCullMode(GXCullMode mode) {
    if (S().ul_CullMode == mode) return;
    S().ul_CullMode = mode;
    GXSetCullMode(mode);
}

void GX_GXSetColorUpdate(GXBool on) {
    if (S().uc_ColorUpdate == on) return;
    S().uc_ColorUpdate = on;
    GXSetColorUpdate(on);
}

void GX_GXSetAlphaUpdate(GXBool on) {
    if (S().uc_AlphaUpdate == on) return;
    S().uc_AlphaUpdate = on;
    GXSetAlphaUpdate(on);
}

void GX_GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterised, GXTevSwapSel texture) {
    // Each stage has its own slot, so alternating stages do not evict one another as they do in
    // GX_GXSetTevOrder. Stages past the array are ignored.
    if (stage >= GXI_Cul_TevStages) return;
    if (S().aul_TevSwapRasterised[stage] == rasterised && S().aul_TevSwapTexture[stage] == texture) {
        return;
    }
    S().aul_TevSwapRasterised[stage] = rasterised;
    S().aul_TevSwapTexture[stage] = texture;
    GXSetTevSwapMode(stage, rasterised, texture);
}

void GX_GXSetCurrentMtx(uint32_t matrix) {
    // This is the index of the matrix in use. Loading new contents into that matrix does not pass
    // through here.
    if (S().ul_CurrentMtx == matrix) return;
    S().ul_CurrentMtx = matrix;
    GXSetCurrentMtx(matrix);
}

void GX_GXSetViewport(float x, float y, float width, float height, float nearZ, float farZ) {
    const float v[6] = {x, y, width, height, nearZ, farZ};
    // Compared bit for bit: the NaN fill of a fresh shadow never matches.
    if (std::memcmp(v, S().af_Viewport, sizeof v) == 0) return;
    std::memcpy(S().af_Viewport, v, sizeof v);
    GXSetViewport(x, y, width, height, nearZ, farZ);
}

// ---- initialisation, apply and restore ----------------------------------------

void GXI_HW_States_Init() {
    // Fills every field with ones, a pattern meant to match no real request, so whatever is not
    // set below, such as the viewport, goes out on its first use. The rest is stored and sent in
    // pairs through the plain GX calls, because the skipping functions could hold back a value
    // that GX does not have yet. Stored and sent values must stay equal when a default is changed.
    std::memset(&S(), 0xFF, sizeof(GXI_HW_States));
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);
    S().uc_ZCompare = 1;
    S().ul_ZFunction = GX_LEQUAL;
    S().uc_ZUpdate = 1;

    // Zero is GX_NONE, so the shadow starts with no attribute present.
    std::memset(S().aul_VtxDesc, 0, sizeof S().aul_VtxDesc);
    for (GXAttr attr : {GX_VA_POS, GX_VA_NRM, GX_VA_CLR0, GX_VA_TEX0}) GXSetVtxDesc(attr, GX_NONE);

    S().ul_AlphaComp0 = GX_ALWAYS;
    S().uc_AlphaRef0 = 0;
    S().ul_AlphaOp = GX_AOP_OR;
    S().ul_AlphaComp1 = GX_ALWAYS;
    S().uc_AlphaRef1 = 0;
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_OR, GX_ALWAYS, 0);
    S().uc_ZCompLoc = 0;
    GXSetZCompLoc(GX_FALSE);
    S().ul_BlendType = GX_BM_NONE;
    S().ul_BlendSource = GX_BL_ZERO;
    S().ul_BlendDestination = GX_BL_ZERO;
    S().ul_BlendLogicOp = GX_LO_NOOP;
    GXSetBlendMode(GX_BM_NONE, GX_BL_ZERO, GX_BL_ZERO, GX_LO_NOOP);
    S().uc_NumChans = S().uc_NumTexGens = S().uc_NumTevStages = 1;
    GXSetNumChans(1);
    GXSetNumTexGens(1);
    GXSetNumTevStages(1);
    S().ul_TevOrderStage = GX_TEVSTAGE0;
    // Stage 0 starts without a texture, so the first textured draw has to set an order, which
    // differs from this one and is sent.
    S().ul_TevOrderCoord = GX_TEXCOORD_NULL;
    S().ul_TevOrderMap = GX_TEXMAP_NULL;
    S().ul_TevOrderChannel = GX_COLOR0A0;
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    S().ul_ChanCtrlChannel = GX_COLOR0A0;
    S().uc_ChanCtrlEnable = 0;
    S().ul_ChanCtrlAmbient = GX_SRC_VTX;
    S().ul_ChanCtrlMaterial = GX_SRC_VTX;
    S().ul_ChanCtrlLightMask = 0;
    S().ul_ChanCtrlDiffuse = GX_DF_CLAMP;
    S().ul_ChanCtrlAttenuation = GX_AF_NONE;
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_VTX, GX_SRC_VTX, 0, GX_DF_CLAMP, GX_AF_NONE);
    S().ul_TevOpStage = GX_TEVSTAGE0;
    S().ul_TevOpMode = GX_MODULATE;
    GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    // These equal the initial values of the layer globals. If the globals have moved on, the next
    // GX_GXSetTevOp sees a difference and sends.
    S().ul_TevConstAlphaSwitch = 0;
    S().uc_TevConstAlpha = 0xFF;
    S().ul_MatColorChannel = GX_COLOR0A0;
    S().st_MatColor = GX_WHITE;
    GXSetChanMatColor(GX_COLOR0A0, GX_WHITE);
    S().ul_AmbColorChannel = GX_COLOR0A0;
    S().st_AmbColor = GX_BLACK;
    GXSetChanAmbColor(GX_COLOR0A0, GX_BLACK);
    S().ul_CullMode = GX_CULL_FRONT;
    GXSetCullMode(GX_CULL_FRONT);
    S().uc_ColorUpdate = 1;
    GXSetColorUpdate(GX_TRUE);
    // Frame buffer alpha is left unwritten until a caller asks for it.
    S().uc_AlphaUpdate = 0;
    GXSetAlphaUpdate(GX_FALSE);
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        S().aul_TevSwapRasterised[stage] = GX_TEV_SWAP0;
        S().aul_TevSwapTexture[stage] = GX_TEV_SWAP0;
        GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP0, GX_TEV_SWAP0);
    }

    // The zeroed bases are sent too: a base GX kept from before would be
    // read by the next list that indexes the attribute while the shadow,
    // believing it empty, skips the request that would empty it.
    std::memset(S().aul_ArrayBase, 0, sizeof S().aul_ArrayBase);
    std::memset(S().auc_ArrayStride, 0, sizeof S().auc_ArrayStride);
    // Sent with the plain call, since GX_GXSetArray would find the zeroes just stored and skip.
    for (uint32_t attr = GX_VA_POS; attr <= GX_VA_TEX7; ++attr) GXSetArray(static_cast<GXAttr>(attr), nullptr, 0);

    // Vertex formats are not shadowed. TEX2..TEX7 are float pairs and colours
    // RGBA8 in every format.
    struct Format {
        // A fraction count is the number of binary places in an integer component; it has no
        // effect on floats.
        GXCompType pos; uint8_t posFrac;
        GXCompType nrm; uint8_t nrmFrac;
        GXCompType tex0; uint8_t tex0Frac;
        GXCompType tex1; uint8_t tex1Frac;
    };
    // The row number is the vertex format number, so reordering rows changes how existing vertex
    // data is read. In S16 with 9 places 512 means 1.0, in S8 with 6 places 64 means 1.0, and in
    // U16 with 16 places 32768 means 0.5, with the largest value just under 1.
    static constexpr Format kFormats[] = {
        {GX_F32, 0, GX_F32, 0, GX_F32, 0, GX_F32, 0},
        {GX_F32, 0, GX_F32, 0, GX_U16, 16, GX_U16, 16},
        {GX_F32, 0, GX_F32, 0, GX_S16, 16, GX_U16, 16},
        {GX_F32, 0, GX_F32, 0, GX_F32, 0, GX_U16, 16},
        {GX_S16, 9, GX_S8, 6, GX_S16, 9, GX_U16, 16},
        {GX_S16, 9, GX_F32, 0, GX_S16, 9, GX_U16, 16},
    };
    // Covers formats 0 to 5 only; GXI_DrawText defines format 7 for itself.
    for (uint32_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
        const Format& f = kFormats[i];
        const auto fmt = static_cast<GXVtxFmt>(i);
        GXSetVtxAttrFmt(fmt, GX_VA_POS, GX_POS_XYZ, f.pos, f.posFrac);
        GXSetVtxAttrFmt(fmt, GX_VA_NRM, GX_NRM_XYZ, f.nrm, f.nrmFrac);
        GXSetVtxAttrFmt(fmt, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
        GXSetVtxAttrFmt(fmt, GX_VA_CLR1, GX_CLR_RGBA, GX_RGBA8, 0);
        GXSetVtxAttrFmt(fmt, GX_VA_TEX0, GX_TEX_ST, f.tex0, f.tex0Frac);
        GXSetVtxAttrFmt(fmt, GX_VA_TEX1, GX_TEX_ST, f.tex1, f.tex1Frac);
        for (uint32_t tex = GX_VA_TEX1 + 1; tex <= GX_VA_TEX7; ++tex) {
            GXSetVtxAttrFmt(fmt, static_cast<GXAttr>(tex), GX_TEX_ST, GX_F32, 0);
        }
    }

    GXSetCurrentMtx(GX_PNMTX0);
    S().ul_CurrentMtx = GX_PNMTX0;
}

// Sends a saved state without comparing and without touching the shadow, so GX and the shadow
// agree afterwards only if the two hold the same values, which GX_GXRestoreHwStates sees to. The
// pointer must not be null. Vertex arrays, vertex formats, the matrix index and the viewport are
// not sent.
void GX_GXApplyHwStates(GXI_HW_States* states) {
    const GXI_HW_States& s = *states;
    GXSetZMode(s.uc_ZCompare, static_cast<GXCompare>(s.ul_ZFunction), s.uc_ZUpdate);
    for (uint32_t attr = 0; attr < 20; ++attr) {
        GXSetVtxDesc(static_cast<GXAttr>(attr), static_cast<GXAttrType>(s.aul_VtxDesc[attr]));
    }
    GXSetAlphaCompare(static_cast<GXCompare>(s.ul_AlphaComp0), s.uc_AlphaRef0,
                      static_cast<GXAlphaOp>(s.ul_AlphaOp), static_cast<GXCompare>(s.ul_AlphaComp1),
                      s.uc_AlphaRef1);
    GXSetZCompLoc(s.uc_ZCompLoc);
    GXSetBlendMode(static_cast<GXBlendMode>(s.ul_BlendType),
                   static_cast<GXBlendFactor>(s.ul_BlendSource),
                   static_cast<GXBlendFactor>(s.ul_BlendDestination),
                   static_cast<GXLogicOp>(s.ul_BlendLogicOp));
    GXSetNumChans(s.uc_NumChans);
    GXSetNumTexGens(s.uc_NumTexGens);
    GXSetNumTevStages(s.uc_NumTevStages);
    // Order, channel control, TEV operation and the two colours have a single slot each, so only
    // the last request of each comes back; other stages or channels have to be set again by
    // whoever uses them.
    GXSetTevOrder(static_cast<GXTevStageID>(s.ul_TevOrderStage),
                  static_cast<GXTexCoordID>(s.ul_TevOrderCoord),
                  static_cast<GXTexMapID>(s.ul_TevOrderMap),
                  static_cast<GXChannelID>(s.ul_TevOrderChannel));
    GXSetChanCtrl(static_cast<GXChannelID>(s.ul_ChanCtrlChannel), s.uc_ChanCtrlEnable,
                  static_cast<GXColorSrc>(s.ul_ChanCtrlAmbient),
                  static_cast<GXColorSrc>(s.ul_ChanCtrlMaterial), s.ul_ChanCtrlLightMask,
                  static_cast<GXDiffuseFn>(s.ul_ChanCtrlDiffuse),
                  static_cast<GXAttnFn>(s.ul_ChanCtrlAttenuation));
    GXSetTevOp(static_cast<GXTevStageID>(s.ul_TevOpStage), static_cast<GXTevMode>(s.ul_TevOpMode));
    GXSetChanMatColor(static_cast<GXChannelID>(s.ul_MatColorChannel), s.st_MatColor);
    GXSetChanAmbColor(static_cast<GXChannelID>(s.ul_AmbColorChannel), s.st_AmbColor);
    GXSetCullMode(static_cast<GXCullMode>(s.ul_CullMode));
    GXSetColorUpdate(s.uc_ColorUpdate);
    GXSetAlphaUpdate(s.uc_AlphaUpdate);
    // Swap modes are kept per stage, so here every stage is sent.
    for (uint32_t stage = 0; stage < GXI_Cul_TevStages; ++stage) {
        GXSetTevSwapMode(static_cast<GXTevStageID>(stage),
                         static_cast<GXTevSwapSel>(s.aul_TevSwapRasterised[stage]),
                         static_cast<GXTevSwapSel>(s.aul_TevSwapTexture[stage]));
    }
}

void GX_GXRestoreHwStates(GXI_HW_States* states) {
    // Callers may pass the shadow itself to push it out again after something else has changed GX.
    // Then there is nothing to copy, and memcpy may not be given overlapping memory.
    if (states != &S()) std::memcpy(&S(), states, sizeof(GXI_HW_States));
    // Runs after the copy, so what is sent is exactly what later requests will be compared with.
    GX_GXApplyHwStates(&S());
    // The arrays are not re-sent, so GX may hold others than the copy names
    // (an outside renderer's, or none): the next request of each is sent.
    if (states != &S()) std::memset(S().aul_ArrayBase, 0xFF, sizeof S().aul_ArrayBase);
}
