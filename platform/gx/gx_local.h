// Shared only by platform/gx's own files: the host GX state and the trace.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "platform/gx/gx.h"

// ---- gx_trace.cpp ----
void gx_TraceAppend(std::string line);
std::string gx_TraceArg(double v);
inline std::string gx_TraceArg(const void* p) { return p != nullptr ? "ptr" : "null"; }
inline std::string gx_TraceArg(GXColor c) {
    return "{" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
           "," + std::to_string(c.a) + "}";
}
template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
std::string gx_TraceArg(T v) {
    if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(v));
    } else {
        return std::to_string(static_cast<int64_t>(v));
    }
}

// ---- gx_state.cpp ----
struct GXHostVertex {
    float pos[3];
    uint8_t colour[4];  // r, g, b, a
    float uv[2];
};

struct GXHostState {
    GXHostConfig config;
    bool trace = false;
    bool raster = true;
    GXDrawDoneCallback drawDone = nullptr;
    // Embedded frame buffer: RGBA8 colour and 24-bit depth, 640 x 528 at most.
    static constexpr uint32_t kWidth = 640, kHeight = 528;
    std::vector<uint8_t> colour = std::vector<uint8_t>(kWidth * kHeight * 4, 0);
    std::vector<uint32_t> depth = std::vector<uint32_t>(kWidth * kHeight, 0xFFFFFF);
    GXColor clearColour{0, 0, 0, 0};
    uint32_t clearDepth = 0xFFFFFF;
    uint16_t copySrc[4] = {0, 0, 640, 480};
    uint16_t copyDst[2] = {640, 480};
    float yScale = 1.0f;
    float viewport[6] = {0, 0, 640, 480, 0, 1};
    uint32_t scissor[4] = {0, 0, 640, 480};
    GXBool zCompare = 1, zUpdate = 1;
    GXCompare zFunction = GX_LEQUAL;
    GXBool colourUpdate = 1, alphaUpdate = 1;
    GXCompare alphaComp[2] = {GX_ALWAYS, GX_ALWAYS};
    uint8_t alphaRef[2] = {0, 0};
    GXAlphaOp alphaOp = GX_AOP_AND;
    GXBlendMode blend = GX_BM_NONE;
    GXBlendFactor blendSrc = GX_BL_ONE, blendDst = GX_BL_ZERO;
    GXCullMode cull = GX_CULL_BACK;
    GXColorSrc materialSrc = GX_SRC_REG;
    GXBool lighting = 0;
    GXColor material = GX_WHITE;
    GXTevSwapSel rasSwap = GX_TEV_SWAP0;
    GXTevColorChan swapTables[4][4] = {{GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA},
                                       {GX_CH_RED, GX_CH_RED, GX_CH_RED, GX_CH_ALPHA},
                                       {GX_CH_GREEN, GX_CH_GREEN, GX_CH_GREEN, GX_CH_ALPHA},
                                       {GX_CH_BLUE, GX_CH_BLUE, GX_CH_BLUE, GX_CH_ALPHA}};
    float posMtx[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float projection[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    GXProjectionType projectionType = GX_ORTHOGRAPHIC;
    // The primitive being sent between GXBegin and GXEnd.
    GXPrimitive primitive = GX_QUADS;
    std::vector<GXHostVertex> vertices;
    GXHostVertex current{};
};
GXHostState& gx_State();

// ---- gx_raster.cpp ----
// Draws the vertices collected since GXBegin.
void gx_RasterPrimitive(GXHostState& s);

// Records the call when the trace back-end is on.
template <class... Args>
void gx_Trace(const char* name, Args... args) {
    if (!gx_State().trace) return;
    std::string line = name;
    line += '(';
    bool first = true;
    ((line += (first ? "" : ", ") + gx_TraceArg(args), first = false), ...);
    line += ')';
    gx_TraceAppend(std::move(line));
}
