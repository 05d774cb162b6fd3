// GX calls: each is recorded by the trace back-end and, with the raster
// back-end, changes the host's GX state. Only the GPU thread calls them;
// the draw-done callback runs under the global interrupt lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gx/gx_local.h"

namespace {

GXHostState* g_state = nullptr;
std::atomic<bool> g_withhold{false};
GXFifoObj g_fifo;

void ClearEfb(GXHostState& s) {
    for (size_t i = 0; i < s.depth.size(); ++i) {
        std::memcpy(&s.colour[i * 4], &s.clearColour, 4);
        s.depth[i] = s.clearDepth;
    }
}

}  // namespace

GXHostState& gx_State() {
    if (g_state == nullptr) g_state = new GXHostState();
    return *g_state;
}

void GXHostSetConfig(const GXHostConfig& config) {
    delete g_state;
    g_state = new GXHostState();
    g_state->config = config;
    g_state->trace = config.backEnd != GXHostBackEnd::Raster;
    g_state->raster = config.backEnd != GXHostBackEnd::Trace;
    g_withhold.store(config.withholdDrawDone);
    GXHostClearTrace();
}

void GXHostWithholdDrawDone(bool withhold) { g_withhold.store(withhold); }

// ---- start-up, flushes, draw-done ------------------------------------------

GXFifoObj* GXInit(void* base, uint32_t size) {
    gx_Trace("GXInit", base, size);
    return &g_fifo;
}

void GXFlush() { gx_Trace("GXFlush"); }

void GXSetDrawDone() {
    gx_Trace("GXSetDrawDone");
    // The host finishes every command when it is sent, so the token is
    // reached at once, unless a test withholds it to stand for a hang.
    if (g_withhold.load()) return;
    GXDrawDoneCallback callback = gx_State().drawDone;
    if (callback != nullptr) {
        const BOOL level = OSDisableInterrupts();
        callback();
        OSRestoreInterrupts(level);
    }
}

void GXDrawDone() { gx_Trace("GXDrawDone"); }

GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback) {
    gx_Trace("GXSetDrawDoneCallback", reinterpret_cast<const void*>(callback));
    GXDrawDoneCallback old = gx_State().drawDone;
    gx_State().drawDone = callback;
    return old;
}

void GXAbortFrame() { gx_Trace("GXAbortFrame"); }
void GXSetMisc(GXMiscToken token, uint32_t value) { gx_Trace("GXSetMisc", token, value); }
void GXInvalidateTexAll() { gx_Trace("GXInvalidateTexAll"); }
void GXInvalidateVtxCache() { gx_Trace("GXInvalidateVtxCache"); }

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t horizontal,
                         uint16_t vertical) {
    const uint16_t h2 = static_cast<uint16_t>(horizontal * 2);
    const uint16_t v2 = static_cast<uint16_t>(vertical * 2);
    GXRenderModeObj mode = *in;
    mode.fbWidth = static_cast<uint16_t>(in->fbWidth - h2);
    mode.efbHeight = static_cast<uint16_t>(in->efbHeight - v2 * in->efbHeight / in->xfbHeight);
    const bool singleField = in->xFBmode == VI_XFBMODE_SF && in->viTVmode % 4 != VI_PROGRESSIVE;
    mode.xfbHeight = static_cast<uint16_t>(in->xfbHeight - (singleField ? vertical : v2));
    mode.viWidth = static_cast<uint16_t>(in->viWidth - h2);
    mode.viHeight = static_cast<uint16_t>(in->viHeight - v2);
    mode.viXOrigin = static_cast<uint16_t>(in->viXOrigin + horizontal);
    mode.viYOrigin = static_cast<uint16_t>(in->viYOrigin + vertical);
    *out = mode;
}

// ---- pixel engine and copies ----------------------------------------------

void GXSetPixelFmt(GXPixelFmt pixel, GXZFmt16 depth) { gx_Trace("GXSetPixelFmt", pixel, depth); }
void GXSetDither(GXBool on) { gx_Trace("GXSetDither", on); }
void GXSetClipMode(GXClipMode mode) { gx_Trace("GXSetClipMode", mode); }

void GXSetCopyClear(GXColor colour, uint32_t depth) {
    gx_Trace("GXSetCopyClear", colour, depth);
    gx_State().clearColour = colour;
    gx_State().clearDepth = depth & 0xFFFFFF;
}

void GXSetCopyClamp(uint32_t clamp) { gx_Trace("GXSetCopyClamp", clamp); }

void GXSetCopyFilter(GXBool aa, const uint8_t[12][2], GXBool vertical, const uint8_t[7]) {
    gx_Trace("GXSetCopyFilter", aa, vertical);
}

void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    gx_Trace("GXSetDispCopySrc", left, top, width, height);
    GXHostState& s = gx_State();
    s.copySrc[0] = left;
    s.copySrc[1] = top;
    s.copySrc[2] = width;
    s.copySrc[3] = height;
}

void GXSetDispCopyDst(uint16_t width, uint16_t height) {
    gx_Trace("GXSetDispCopyDst", width, height);
    gx_State().copyDst[0] = width;
    gx_State().copyDst[1] = height;
}

float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight) {
    return efbHeight == 0 ? 1.0f : static_cast<float>(xfbHeight) / efbHeight;
}

uint32_t GXSetDispCopyYScale(float scale) {
    gx_Trace("GXSetDispCopyYScale", scale);
    gx_State().yScale = scale;
    return static_cast<uint32_t>(gx_State().copySrc[3] * scale);
}

void GXSetDispCopyGamma(GXGamma gamma) { gx_Trace("GXSetDispCopyGamma", gamma); }

void GXCopyDisp(void* dest, GXBool clear) {
    gx_Trace("GXCopyDisp", dest, clear);
    GXHostState& s = gx_State();
    if (!s.raster || dest == nullptr) return;
    // The destination holds copyDst lines of copyDst[0] pixels; source lines
    // are stretched to them by the vertical scale (nearest line).
    const uint32_t width = std::min<uint32_t>(s.copyDst[0], s.copySrc[2]) & ~1u;
    const uint32_t lines = s.copyDst[1];
    const uint32_t srcLines = std::max<uint32_t>(1, s.copySrc[3]);
    auto* out = static_cast<uint8_t*>(dest);
    for (uint32_t y = 0; y < lines; ++y) {
        const uint32_t sy =
            std::min(GXHostState::kHeight - 1, s.copySrc[1] + y * srcLines / std::max(1u, lines));
        for (uint32_t x = 0; x < width; x += 2) {
            uint8_t rgb[6];
            for (uint32_t i = 0; i < 2; ++i) {
                const uint32_t sx = std::min(GXHostState::kWidth - 1, s.copySrc[0] + x + i);
                std::memcpy(rgb + i * 3, &s.colour[(sy * GXHostState::kWidth + sx) * 4], 3);
            }
            VIHostRgbToYuyv(rgb, out + (static_cast<size_t>(y) * s.copyDst[0] + x) * 2);
        }
    }
    if (clear) ClearEfb(s);
}

void GXPeekARGB(uint16_t x, uint16_t y, uint32_t* colour) {
    GXHostState& s = gx_State();
    if (colour == nullptr) return;
    if (x >= GXHostState::kWidth || y >= GXHostState::kHeight) {
        *colour = 0;
        return;
    }
    const uint8_t* p = &s.colour[(y * GXHostState::kWidth + x) * 4];
    *colour = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void GXPeekZ(uint16_t x, uint16_t y, uint32_t* depth) {
    if (depth == nullptr) return;
    *depth = x < GXHostState::kWidth && y < GXHostState::kHeight
                 ? gx_State().depth[y * GXHostState::kWidth + x]
                 : 0xFFFFFF;
}

// ---- state -------------------------------------------------------------------

void GXSetViewport(float x, float y, float width, float height, float nearZ, float farZ) {
    gx_Trace("GXSetViewport", x, y, width, height, nearZ, farZ);
    const float v[6] = {x, y, width, height, nearZ, farZ};
    std::copy(v, v + 6, gx_State().viewport);
}

void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    gx_Trace("GXSetScissor", left, top, width, height);
    const uint32_t v[4] = {left, top, width, height};
    std::copy(v, v + 4, gx_State().scissor);
}

void GXSetZMode(GXBool compare, GXCompare function, GXBool update) {
    gx_Trace("GXSetZMode", compare, function, update);
    GXHostState& s = gx_State();
    s.zCompare = compare;
    s.zFunction = function;
    s.zUpdate = update;
}

void GXSetZCompLoc(GXBool beforeTexture) { gx_Trace("GXSetZCompLoc", beforeTexture); }

void GXSetAlphaCompare(GXCompare comp0, uint8_t ref0, GXAlphaOp op, GXCompare comp1,
                       uint8_t ref1) {
    gx_Trace("GXSetAlphaCompare", comp0, ref0, op, comp1, ref1);
    GXHostState& s = gx_State();
    s.alphaComp[0] = comp0;
    s.alphaComp[1] = comp1;
    s.alphaRef[0] = ref0;
    s.alphaRef[1] = ref1;
    s.alphaOp = op;
}

void GXSetBlendMode(GXBlendMode type, GXBlendFactor source, GXBlendFactor destination,
                    GXLogicOp op) {
    gx_Trace("GXSetBlendMode", type, source, destination, op);
    GXHostState& s = gx_State();
    s.blend = type;
    s.blendSrc = source;
    s.blendDst = destination;
}

void GXSetColorUpdate(GXBool on) {
    gx_Trace("GXSetColorUpdate", on);
    gx_State().colourUpdate = on;
}

void GXSetAlphaUpdate(GXBool on) {
    gx_Trace("GXSetAlphaUpdate", on);
    gx_State().alphaUpdate = on;
}

void GXSetCullMode(GXCullMode mode) {
    gx_Trace("GXSetCullMode", mode);
    gx_State().cull = mode;
}

void GXSetNumChans(uint8_t count) { gx_Trace("GXSetNumChans", count); }
void GXSetNumTexGens(uint8_t count) { gx_Trace("GXSetNumTexGens", count); }
void GXSetNumTevStages(uint8_t count) { gx_Trace("GXSetNumTevStages", count); }

void GXSetChanCtrl(GXChannelID channel, GXBool enable, GXColorSrc ambient, GXColorSrc material,
                   uint32_t lightMask, GXDiffuseFn diffuse, GXAttnFn attenuation) {
    gx_Trace("GXSetChanCtrl", channel, enable, ambient, material, lightMask, diffuse,
             attenuation);
    if (channel == GX_COLOR0A0 || channel == GX_COLOR0) {
        gx_State().materialSrc = material;
        gx_State().lighting = enable;
    }
}

void GXSetChanMatColor(GXChannelID channel, GXColor colour) {
    gx_Trace("GXSetChanMatColor", channel, colour);
    if (channel == GX_COLOR0A0 || channel == GX_COLOR0) gx_State().material = colour;
}

void GXSetChanAmbColor(GXChannelID channel, GXColor colour) {
    gx_Trace("GXSetChanAmbColor", channel, colour);
}

void GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map, GXChannelID channel) {
    gx_Trace("GXSetTevOrder", stage, coord, map, channel);
}

void GXSetTevOp(GXTevStageID stage, GXTevMode mode) { gx_Trace("GXSetTevOp", stage, mode); }

void GXSetTevColorIn(GXTevStageID stage, GXTevColorArg a, GXTevColorArg b, GXTevColorArg c,
                     GXTevColorArg d) {
    gx_Trace("GXSetTevColorIn", stage, a, b, c, d);
}

void GXSetTevAlphaIn(GXTevStageID stage, GXTevAlphaArg a, GXTevAlphaArg b, GXTevAlphaArg c,
                     GXTevAlphaArg d) {
    gx_Trace("GXSetTevAlphaIn", stage, a, b, c, d);
}

void GXSetTevColorOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out) {
    gx_Trace("GXSetTevColorOp", stage, op, bias, scale, clamp, out);
}

void GXSetTevAlphaOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out) {
    gx_Trace("GXSetTevAlphaOp", stage, op, bias, scale, clamp, out);
}

void GXSetTevKColor(GXTevKColorID id, GXColor colour) { gx_Trace("GXSetTevKColor", id, colour); }

void GXSetTevKAlphaSel(GXTevStageID stage, GXTevKAlphaSel select) {
    gx_Trace("GXSetTevKAlphaSel", stage, select);
}

void GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterised, GXTevSwapSel texture) {
    gx_Trace("GXSetTevSwapMode", stage, rasterised, texture);
    if (stage == GX_TEVSTAGE0) gx_State().rasSwap = rasterised;
}

void GXSetTevSwapModeTable(GXTevSwapSel table, GXTevColorChan red, GXTevColorChan green,
                           GXTevColorChan blue, GXTevColorChan alpha) {
    gx_Trace("GXSetTevSwapModeTable", table, red, green, blue, alpha);
    if (table > GX_TEV_SWAP3) return;
    GXTevColorChan* t = gx_State().swapTables[table];
    t[0] = red;
    t[1] = green;
    t[2] = blue;
    t[3] = alpha;
}

void GXSetTexCoordGen2(GXTexCoordID coord, GXTexGenType type, GXTexGenSrc source,
                       uint32_t matrix, GXBool normalise, uint32_t postMatrix) {
    gx_Trace("GXSetTexCoordGen2", coord, type, source, matrix, normalise, postMatrix);
}

// ---- vertices and matrices ---------------------------------------------------

void GXClearVtxDesc() { gx_Trace("GXClearVtxDesc"); }
void GXSetVtxDesc(GXAttr attr, GXAttrType type) { gx_Trace("GXSetVtxDesc", attr, type); }

void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type,
                     uint8_t fraction) {
    gx_Trace("GXSetVtxAttrFmt", format, attr, count, type, fraction);
}

void GXSetArray(GXAttr attr, const void* base, uint8_t stride) {
    gx_Trace("GXSetArray", attr, base, stride);
}

void GXSetCurrentMtx(uint32_t matrix) { gx_Trace("GXSetCurrentMtx", matrix); }

void GXLoadPosMtxImm(const Mtx matrix, uint32_t id) {
    gx_Trace("GXLoadPosMtxImm", id);
    if (id == GX_PNMTX0) std::memcpy(gx_State().posMtx, matrix, sizeof(Mtx));
}

void GXLoadNrmMtxImm(const Mtx, uint32_t id) { gx_Trace("GXLoadNrmMtxImm", id); }

void GXLoadTexMtxImm(const float[][4], uint32_t id, GXTexMtxType type) {
    gx_Trace("GXLoadTexMtxImm", id, type);
}

void GXSetProjection(const Mtx44 matrix, GXProjectionType type) {
    gx_Trace("GXSetProjection", type);
    std::memcpy(gx_State().projection, matrix, sizeof(Mtx44));
    gx_State().projectionType = type;
}

void GXBegin(GXPrimitive primitive, GXVtxFmt format, uint16_t vertices) {
    gx_Trace("GXBegin", primitive, format, vertices);
    GXHostState& s = gx_State();
    s.primitive = primitive;
    s.vertices.clear();
    s.current = GXHostVertex{};
}

void GXEnd() {
    gx_Trace("GXEnd");
    GXHostState& s = gx_State();
    if (s.raster) gx_RasterPrimitive(s);
    s.vertices.clear();
}

// A vertex ends with its position when no colour or coordinate follows; the
// host sends each vertex as position first, so the position opens a vertex
// and the attributes after it fill that same vertex.
void GXPosition3f32(float x, float y, float z) {
    GXHostState& s = gx_State();
    s.current = GXHostVertex{{x, y, z}, {255, 255, 255, 255}, {0, 0}};
    s.vertices.push_back(s.current);
}

void GXPosition2f32(float x, float y) { GXPosition3f32(x, y, 0.0f); }

void GXColor4u8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GXHostState& s = gx_State();
    if (s.vertices.empty()) return;
    uint8_t* c = s.vertices.back().colour;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
}

void GXColor1u32(uint32_t rgba) {
    GXColor4u8(static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
               static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba));
}

void GXTexCoord2f32(float s, float t) {
    GXHostState& st = gx_State();
    if (st.vertices.empty()) return;
    st.vertices.back().uv[0] = s;
    st.vertices.back().uv[1] = t;
}
