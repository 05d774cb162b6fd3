// The start of each draw: gx_BeginDraw turns the host state into the
// per-draw set-up the triangles and the band workers read (stage inputs,
// textures and their tables, constants, attribute numbering, fog), and
// gx_ClearRect clears the frame buffer. GPU thread only, never while the band
// workers run.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

// Turns the host state into one flat description of the draw, g_setup, so that the pixel loops
// need not decode selectors. gx_BeginDraw empties the triangle queue, then walks the stages, where
// AddTexture collects textures and marks the coordinates they use. Attributes are numbered once
// all the stages have made their marks, and a last walk hands the numbers back to the stages. The
// set-up keeps pointers into the host state, which must therefore stay unchanged until gx_EndDraw
// has run. gx_ClearRect uses none of this and writes colour and depth directly.
GXHostDrawSetup g_setup;

bool WideVectorsPresent() {
#if GX_RASTER_WIDE
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
#else
    return false;
#endif
}

namespace {

// Selectors 1 to 7 are eighths, so 4 gives 128. From 0x0C a whole constant is named and channel
// picks the component; from 0x10 the selector names both, so 0x16 is component 1 of constant 2 and
// channel is ignored. The gap from 8 to 0x0B gives 255.
int KonstColour(const GXHostState& s, int sel, int channel) {
    if (sel < 8) return sel == 0 ? 255 : (8 - sel) * 32;  // k/8 of 256, 1 as 255
    if (sel >= 0x0C && sel <= 0x0F) return (&s.kcolours[sel - 0x0C].r)[channel];
    if (sel >= 0x10) return (&s.kcolours[(sel - 0x10) % 4].r)[(sel - 0x10) / 4];
    return 255;
}

// Adds the texture of a loaded map read through a generated coordinate to the
// draw's textures; returns its index, or -1 when nothing is sampled.
int AddTexture(GXHostState& s, GXHostDrawSetup& d, uint32_t map, uint32_t coord) {
    // The range of map is tested before it indexes texMapLoaded. A map read by two stages takes
    // two entries, and once 16 are used further reads count as not sampled.
    if (map >= GX_MAX_TEXMAP || coord >= s.numTexGens || !s.texMapLoaded[map] || d.textureCount >= 16) return -1;
    const GXTexObj& object = s.texMaps[map];
    const GXHostDecoded* decoded = gx_DecodedTexture(s, object);
    if (decoded == nullptr || decoded->levels.empty()) return -1;
    TexSetup& tex = d.textures[d.textureCount];
    tex = TexSetup{};
    tex.decoded = decoded;
    if (decoded->indexed) {
        const GXHostTlut& tlut = s.tluts[std::min<uint32_t>(object.tlutName, kGXTluts - 1)];
        tex.tlut = tlut.rgba.empty() ? nullptr : tlut.rgba.data();
        // An indexed texture whose palette is empty still needs a table to look in, so it reads
        // zeros; being static, the table outlives the draw.
        if (tex.tlut == nullptr) {
            static const std::vector<uint32_t> black(16384, 0);
            tex.tlut = black.data();
        }
    }
    tex.wrapS = object.wrapS;
    tex.wrapT = object.wrapT;
    tex.minFilter = object.minFilter;
    tex.magFilter = object.magFilter;
    tex.minLod = object.minLod;
    tex.maxLod = object.maxLod;
    tex.bias = object.lodBias;
    tex.mipmap = object.mipmap != 0 && decoded->levels.size() > 1;
    // Level 0 is the starting point; each Filler later moves its own copy to the levels its
    // triangles ask for.
    SetLevel(tex, &decoded->levels[0]);
    // The 0 just marks the coordinate as used; gx_BeginDraw replaces it with the real number after
    // the stage loop.
    d.texAttr[coord] = 0;
    d.texProjective[coord] = s.texGens[coord].type == GX_TG_MTX3x4;
    return d.textureCount++;
}

}  // namespace

}  // namespace gx_raster

using namespace gx_raster;

void gx_BeginDraw(GXHostState& s) {
    GXHostDrawSetup& d = g_setup;
    // The reset also restores the negative "unused" values of colourAttr and texAttr that the
    // numbering below tests for.
    d = GXHostDrawSetup{};
    g_tris.clear();
    g_triPixels = 0;
    g_triArea = 0;
    g_setupBatchReady = false;
    d.perspective = s.projectionType == GX_PERSPECTIVE;
    d.wide = s.config.wideVectors && WideVectorsPresent();
    d.stageCount = std::clamp<int>(s.numStages, 1, 16);
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) d.sources[kPrev + r][k] = s.registers[r][k];
    }
    for (int k = 0; k < 4; ++k) {
        d.sources[kOne][k] = 255;
        d.sources[kHalf][k] = 128;
        d.sources[kTex][k] = 255;
    }
    // True when the alpha test cannot reject a pixel, which lets depth be tested before the stages
    // run. Other operators count as able to reject, which costs speed but not correctness.
    d.alphaAlways = s.alphaOp == GX_AOP_AND ? (s.alphaComp[0] == GX_ALWAYS && s.alphaComp[1] == GX_ALWAYS)
                  : s.alphaOp == GX_AOP_OR ? (s.alphaComp[0] == GX_ALWAYS || s.alphaComp[1] == GX_ALWAYS)
                                           : false;
    int attr = 0;
    for (int i = 0; i < d.stageCount; ++i) {
        StageSetup& st = d.stages[i];
        const GXHostTevStage& t = s.stages[i];
        st.stage = &t;
        for (int k = 0; k < 4; ++k) {
            st.rasSwap[k] = static_cast<uint8_t>(s.swapTables[t.rasSwap][k]);
            st.texSwap[k] = static_cast<uint8_t>(s.swapTables[t.texSwap][k]);
        }
        st.texIdentity = st.texSwap[0] == 0 && st.texSwap[1] == 1 && st.texSwap[2] == 2 && st.texSwap[3] == 3;
        static const uint8_t colourSrc[16] = {kPrev, kPrev, kReg0, kReg0, kReg1, kReg1, kReg2, kReg2,
                                              kTex, kTex, kRas, kRas, kOne, kHalf, kKonst, kZero};
        static const uint8_t alphaSrc[8] = {kPrev, kReg0, kReg1, kReg2, kTex, kRas, kKonst, kZero};
        for (int k = 0; k < 4; ++k) {
            const uint8_t arg = t.colourIn[k] & 15;
            // Argument 9, for example, gives kTex with cSpread set, so all three colour channels
            // read index 3, the alpha; argument 8 reads channels 0, 1 and 2 of the same source.
            st.cSrc[k] = colourSrc[arg];
            // Odd arguments below ONE read an alpha; ONE and HALF are grey.
            st.cSpread[k] = arg < GX_CC_ONE && (arg & 1) != 0;
            for (int ch = 0; ch < 3; ++ch) st.cIndex[k][ch] = static_cast<uint8_t>(st.cSpread[k] ? 3 : ch);
            st.aSrc[k] = alphaSrc[t.alphaIn[k] & 7];
        }
        for (int out : {static_cast<int>(t.colourOut), static_cast<int>(t.alphaOut)}) {
            // Each register is listed once, even when colour and alpha, or several stages, write
            // the same one.
            if (std::find(d.written, d.written + d.writtenCount, out) == d.written + d.writtenCount) {
                d.written[d.writtenCount++] = out;
            }
        }
        st.simple = t.colourOp == GX_TEV_ADD && t.colourBias == GX_TB_ZERO &&
                    t.colourScale == GX_CS_SCALE_1 && t.colourClamp && t.alphaOp == GX_TEV_ADD &&
                    t.alphaBias == GX_TB_ZERO && t.alphaScale == GX_CS_SCALE_1 && t.alphaClamp;
        st.arithmetic = !st.simple && s.config.specialisedRoads && t.colourOp <= GX_TEV_SUB && t.alphaOp <= GX_TEV_SUB;
        if (st.simple) {
            const uint8_t* ci = t.colourIn;
            // A stage blends a and b by c and adds d: with a, b and c zero just d is left, and
            // with a and d zero the product of b and c.
            if (ci[0] == GX_CC_ZERO && ci[1] == GX_CC_ZERO && ci[2] == GX_CC_ZERO) st.colourKind = kPassD;
            else if (ci[0] == GX_CC_ZERO && ci[3] == GX_CC_ZERO) st.colourKind = kModulate;
            const uint8_t* ai = t.alphaIn;
            if (ai[0] == GX_CA_ZERO && ai[1] == GX_CA_ZERO && ai[2] == GX_CA_ZERO) st.alphaKind = kPassD;
        }
        for (int k = 0; k < 3; ++k) st.kc[k] = KonstColour(s, t.kcsel, k);
        // The channel matters just for selectors 0x0C to 0x0F, where 3 takes the constant's alpha.
        st.ka = t.kasel < 8 ? KonstColour(s, t.kasel, 0) : KonstColour(s, t.kasel, 3);
        if (t.kasel >= 0x10) st.ka = (&s.kcolours[(t.kasel - 0x10) % 4].r)[(t.kasel - 0x10) / 4];
        switch (t.channel) {
        case GX_COLOR0: case GX_ALPHA0: case GX_COLOR0A0: st.chan = 0; break;
        case GX_COLOR1: case GX_ALPHA1: case GX_COLOR1A1: st.chan = 1; break;
        default: st.chan = -1; break;
        }
        // A channel the draw does not generate is dropped here, before it can claim attribute
        // slots.
        if (st.chan >= s.numChans) st.chan = -1;
        if (st.chan >= 0 && d.colourAttr[st.chan] < 0) {
            d.colourAttr[st.chan] = 0;  // numbered below
        }
        const int texture = AddTexture(s, d, t.map, t.coord);
        if (texture >= 0) st.texture = texture;
        const bool indirect = t.indMatrix != GX_ITM_OFF || t.indWrapS != GX_ITW_OFF ||
                              t.indWrapT != GX_ITW_OFF || t.indAddPrev != 0;
        // The indirect lookup shifts the stage's own texture coordinate, so without a texture it
        // is skipped.
        if (indirect && st.texture >= 0 && t.indStage < s.numIndStages) {
            const GXHostIndStage& is = s.indStages[t.indStage];
            // This call also marks the indirect coordinate as used, so it is numbered even if no
            // stage samples through it directly.
            st.indTexture = AddTexture(s, d, is.map, is.coord);
            st.indCoord = st.indTexture >= 0 ? static_cast<int>(is.coord) : -1;
            // The scale is a shift count: 3 gives 1/8.
            st.indScale[0] = 1.0f / static_cast<float>(1u << is.scaleS);
            st.indScale[1] = 1.0f / static_cast<float>(1u << is.scaleT);
            if (t.indMatrix >= GX_ITM_0 && t.indMatrix <= GX_ITM_2) {
                st.indMatrix = &s.indMatrices[t.indMatrix - GX_ITM_0];
            }
        }
    }
    // Number the attributes: channel 0 and 1 colours, then the coordinates.
    for (int chan = 0; chan < 2; ++chan) {
        if (d.colourAttr[chan] < 0) continue;
        d.colourAttr[chan] = attr;
        attr += 4;
    }
    // With colour 0, a projective coordinate 0 and a plain coordinate 2 in use, they start at 0, 4
    // and 7 and attrCount is 9.
    for (int t = 0; t < 8; ++t) {
        if (d.texAttr[t] < 0) continue;
        d.texAttr[t] = attr;
        attr += d.texProjective[t] ? 3 : 2;
    }
    d.attrCount = attr;
    // This needs a second walk, as a later stage can still mark a colour or coordinate that moves
    // the numbers.
    for (int i = 0; i < d.stageCount; ++i) {
        StageSetup& st = d.stages[i];
        if (st.texture < 0) continue;
        const GXHostTevStage& t = s.stages[i];
        st.coordAttr = d.texAttr[t.coord];
        st.projective = d.texProjective[t.coord];
        if (st.indTexture >= 0) {
            st.indCoordAttr = d.texAttr[st.indCoord];
            st.indProjective = d.texProjective[st.indCoord];
        }
    }
    const GXHostFog& f = s.fog;
    // Equal start and end would divide by zero below, so such fog is turned off.
    d.fog = f.type != GX_FOG_NONE && f.end != f.start;
    if (d.fog) {
        if (f.type < GX_FOG_ORTHO_LIN) {
            const float range = f.farZ - f.nearZ;
            // For depth z from 0 to 1, A / (B - z) - C is the fraction of the way from start to
            // end. Near 1, far 5, start 1 and end 3 give A 0.625, B 1.25 and C 0.5: 0 at the near
            // plane, 2 at the far one.
            d.fogA = range != 0.0f ? f.farZ * f.nearZ / (range * (f.end - f.start)) : 0.0f;
            d.fogB = range != 0.0f ? f.farZ / range : 1.0f;
            d.fogC = f.start / (f.end - f.start);
        } else {
            // Orthographic depth is linear between near and far.
            const float range = f.farZ - f.nearZ;
            // Here the fraction is A * (z - C): near 0, far 100, start 25 and end 75 give A 2 and
            // C 0.25, so depth 0.5 is halfway.
            d.fogA = range / (f.end - f.start);
            d.fogC = range != 0.0f ? (f.start - f.nearZ) / range : 0.0f;
        }
    }
}

void gx_ClearRect(GXHostState& s, uint32_t left, uint32_t top, uint32_t width,
                  uint32_t height) {
    const uint32_t right = std::min(GXHostState::kWidth, left + width);
    const uint32_t bottom = std::min(GXHostState::kHeight, top + height);
    // This also keeps right - left from wrapping below; a top past the last row needs no test, as
    // the loop then runs no rows.
    if (left >= right) return;
    uint32_t colourWord;
    std::memcpy(&colourWord, &s.clearColour, 4);
    for (uint32_t y = top; y < bottom; ++y) {
        // Counted in pixels: colour takes four bytes for each, depth one element.
        const size_t first = size_t{y} * GXHostState::kWidth + left;
        FillPixels(s.colour.data() + first * 4, right - left, colourWord);
        std::fill(s.depth.data() + first, s.depth.data() + first + (right - left), s.clearDepth);
    }
}
