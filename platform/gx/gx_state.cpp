// GX calls: each is recorded by the trace back-end and, with the raster
// back-end, changes the host's GX state. Only the GPU thread calls them;
// the draw-done callback runs under the global interrupt lock. Vertex,
// texture and copy calls live in gx_vertex.cpp and gx_texture.cpp.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gx/gx_local.h"
#include "platform/os/os.h"

namespace {

// Null until the first gx_State() call. GXHostSetConfig deletes the object and makes a new one, so
// a reference taken before that call dangles after it.
GXHostState* g_state = nullptr;
// Kept outside GXHostState and atomic, so another thread can flip it without touching the state
// object that the GPU thread is using.
std::atomic<bool> g_withhold{false};
// GXInit hands out this object's address; nothing in these functions reads or fills it.
GXFifoObj g_fifo;

// The diagonal is counted from the first row written, not from row 0 of the table: with first 3,
// row 3 gets its 1 in column 0, row 4 in column 1 and row 5 in column 2. Column 3, the
// translation, is zero for three rows.
void LoadIdentityRows(float rows[][4], int first, int count) {
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < 4; ++c) rows[first + r][c] = r == c ? 1.0f : 0.0f;
    }
}

}  // namespace

GXHostState::GXHostState() {
    // Steps by whole three-row matrices. The i + 2 test requires the last row of a group to lie in
    // the table, so a leftover row or two at the end is not written past.
    for (int i = 0; i + 2 < kGXMtxRows; i += 3) {
        LoadIdentityRows(matrices, i, 3);
        LoadIdentityRows(postMatrices, i, 3);
    }
    for (auto& n : normals) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) n[r][c] = r == c ? 1.0f : 0.0f;
        }
    }
    // Each vertex format starts with float positions, normals and texture coordinates and 8-bit
    // RGBA colours, so a format the program leaves alone still has defined entries for these
    // attributes.
    for (auto& format : formats) {
        format[GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
        format[GX_VA_NRM] = {GX_NRM_XYZ, GX_F32, 0};
        format[GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
        format[GX_VA_CLR1] = {GX_CLR_RGBA, GX_RGBA8, 0};
        for (uint32_t t = GX_VA_TEX0; t <= GX_VA_TEX7; ++t) format[t] = {GX_TEX_ST, GX_F32, 0};
    }
    // Pairs generator, coordinate and map of the same number: stage 2 samples map 2 with
    // coordinate 2, which comes from the third texture input. Stages from 8 up keep the defaults
    // of their own type.
    for (int i = 0; i < 8; ++i) {
        texGens[i].source = static_cast<GXTexGenSrc>(GX_TG_TEX0 + i);
        stages[i].coord = static_cast<GXTexCoordID>(i);
        stages[i].map = static_cast<GXTexMapID>(i);
        stages[i].channel = GX_COLOR0A0;
    }
    // Until the program sets it, one stage passes channel 0's colour.
    numChans = 1;
    // Index 3 is the d argument of GXSetTevColorIn, the term added after the blend of a, b and c,
    // so the rasterised colour goes through d.
    stages[0].colourIn[3] = GX_CC_RASC;
    stages[0].alphaIn[3] = GX_CA_RASA;
}

// Counts each error but prints only the first 16, so a fault repeated in each draw can't flood the
// log. The old count is tested: the 16th error sees 15 and prints, the 17th sees 16 and stays
// silent, yet GXHostErrorCount still includes it.
void gx_Error(GXHostState& s, const char* what) {
    if (s.errors++ < 16) OSReport("GX host: %s\n", what);
}

uint32_t GXHostErrorCount() { return gx_State().errors; }
// Points into the live frame buffer, four bytes a pixel in the order red, green, blue, alpha, in
// rows of kWidth pixels. The pointer is good only until GXHostSetConfig replaces the state.
const uint8_t* GXHostEfbColour() { return gx_State().colour.data(); }

// Creates the state with its constructor defaults on first use, so GX calls work even if
// GXHostSetConfig was not called before them.
GXHostState& gx_State() {
    if (g_state == nullptr) g_state = new GXHostState();
    return *g_state;
}

// Starts from nothing: matrices, stages, the error count and the registered draw-done callback are
// all dropped with the old object. Anything that must survive has to be set again after this call.
void GXHostSetConfig(const GXHostConfig& config) {
    delete g_state;
    g_state = new GXHostState();
    g_state->config = config;
    // The two flags are tested against the opposite back-end, so Trace gives trace only, Raster
    // gives raster only, and a value that is neither turns both on.
    g_state->trace = config.backEnd != GXHostBackEnd::Raster;
    g_state->raster = config.backEnd != GXHostBackEnd::Trace;
    g_withhold.store(config.withholdDrawDone);
    GXHostClearTrace();
}

// Affects later GXSetDrawDone calls only. A draw-done that was withheld isn't remembered, so
// clearing the flag does not deliver its callback.
void GXHostWithholdDrawDone(bool withhold) { g_withhold.store(withhold); }

// ---- start-up, flushes, draw-done ------------------------------------------

GXFifoObj* GXInit(void* base, uint32_t size) {
    gx_Trace("GXInit", base, size);
    // The same object comes back whatever base and size are; the caller's buffer is recorded in
    // the trace but not used here.
    return &g_fifo;
}

void GXFlush() { gx_Trace("GXFlush"); }

// The callback runs inside this call, on the calling thread, before the function returns. Code
// that sets up something for the callback must do so before sending the token.
void GXSetDrawDone() {
    gx_Trace("GXSetDrawDone");
    // The host finishes every command when it is sent, so the token is
    // reached at once, unless a test withholds it to stand for a hang.
    if (g_withhold.load()) return;
    // Read once into a local, so the null test and the call use the same pointer.
    GXDrawDoneCallback callback = gx_State().drawDone;
    if (callback != nullptr) {
        // The previous level is saved and put back rather than simply enabling interrupts, so a
        // caller that already had them disabled finds them still disabled afterwards.
        const BOOL level = OSDisableInterrupts();
        callback();
        OSRestoreInterrupts(level);
    }
}

// Returns at once, since there is no queue to drain. It neither runs the draw-done callback nor
// looks at the withhold flag.
void GXDrawDone() { gx_Trace("GXDrawDone"); }

// Returns the callback it replaces, so a caller can put it back later. Passing null removes the
// callback, as GXSetDrawDone skips a null one.
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback) {
    gx_Trace("GXSetDrawDoneCallback", reinterpret_cast<const void*>(callback));
    GXDrawDoneCallback old = gx_State().drawDone;
    gx_State().drawDone = callback;
    return old;
}

void GXAbortFrame() { gx_Trace("GXAbortFrame"); }
void GXSetMisc(GXMiscToken token, uint32_t value) { gx_Trace("GXSetMisc", token, value); }
void GXInvalidateVtxCache() { gx_Trace("GXInvalidateVtxCache"); }

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t horizontal,
                         uint16_t vertical) {
    // The margins are given for one side; both sides lose them, hence the doubling.
    const uint16_t h2 = static_cast<uint16_t>(horizontal * 2);
    const uint16_t v2 = static_cast<uint16_t>(vertical * 2);
    // All results go into a copy that is written out last, so in and out may be the same object
    // without a later line reading an already reduced field.
    GXRenderModeObj mode = *in;
    mode.fbWidth = static_cast<uint16_t>(in->fbWidth - h2);
    // The vertical cut is scaled from output lines to frame buffer lines. With efbHeight 240,
    // xfbHeight 480 and vertical 8, v2 is 16 and 16 * 240 / 480 takes off 8, leaving 232.
    // Multiplying before dividing keeps the precision; xfbHeight must not be zero.
    mode.efbHeight = static_cast<uint16_t>(in->efbHeight - v2 * in->efbHeight / in->xfbHeight);
    // The low two bits of viTVmode hold the scan mode and the bits above them the TV standard, so
    // the remainder by 4 compares the scan mode alone.
    const bool singleField = in->xFBmode == VI_XFBMODE_SF && in->viTVmode % 4 != VI_PROGRESSIVE;
    // A single-field buffer holds the lines of one field, half of what is shown, so it loses half
    // the cut: with vertical 8, 240 lines become 232 while viHeight loses 16.
    mode.xfbHeight = static_cast<uint16_t>(in->xfbHeight - (singleField ? vertical : v2));
    mode.viWidth = static_cast<uint16_t>(in->viWidth - h2);
    mode.viHeight = static_cast<uint16_t>(in->viHeight - v2);
    // The origin moves in by one margin while the size shrinks by two, which keeps the picture
    // centred.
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
    // Depth is 24 bits wide, so the top byte is dropped; 0xFFFFFF is the farthest value.
    gx_State().clearDepth = depth & 0xFFFFFF;
}

void GXSetCopyClamp(uint32_t clamp) { gx_Trace("GXSetCopyClamp", clamp); }

// The sample pattern and filter weights are neither stored nor traced. GXCopyDisp picks whole
// lines and applies no filter.
void GXSetCopyFilter(GXBool aa, const uint8_t[12][2], GXBool vertical, const uint8_t[7]) {
    gx_Trace("GXSetCopyFilter", aa, vertical);
}

// Order in copySrc is left, top, width, height. GXSetDispCopyYScale computes its result from this
// height, so set the source first.
void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    gx_Trace("GXSetDispCopySrc", left, top, width, height);
    GXHostState& s = gx_State();
    s.copySrc[0] = left;
    s.copySrc[1] = top;
    s.copySrc[2] = width;
    s.copySrc[3] = height;
}

// The width also serves as the line pitch of the destination in GXCopyDisp, and the height is the
// number of lines it writes.
void GXSetDispCopyDst(uint16_t width, uint16_t height) {
    gx_Trace("GXSetDispCopyDst", width, height);
    gx_State().copyDst[0] = width;
    gx_State().copyDst[1] = height;
}

// A zero source height gives a scale of 1 instead of a division by zero. For example, 240 lines
// shown on 480 give 2.0.
float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight) {
    return efbHeight == 0 ? 1.0f : static_cast<float>(xfbHeight) / efbHeight;
}

uint32_t GXSetDispCopyYScale(float scale) {
    gx_Trace("GXSetDispCopyYScale", scale);
    gx_State().yScale = scale;
    // The number of output lines for the current source height, with the fraction cut off: 240
    // source lines at 2.0 return 480.
    return static_cast<uint32_t>(gx_State().copySrc[3] * scale);
}

void GXSetDispCopyGamma(GXGamma gamma) { gx_Trace("GXSetDispCopyGamma", gamma); }

void GXCopyDisp(void* dest, GXBool clear) {
    gx_Trace("GXCopyDisp", dest, clear);
    GXHostState& s = gx_State();
    // Without the raster back-end, or with no destination, the whole call ends here, so the clear
    // is skipped along with the copy.
    if (!s.raster || dest == nullptr) return;
    // The destination holds copyDst lines of copyDst[0] pixels; source lines
    // are stretched to them by the vertical scale (nearest line).
    const uint32_t width = std::min<uint32_t>(s.copyDst[0], s.copySrc[2]) & ~1u;
    const uint32_t lines = s.copyDst[1];
    // A source height of zero is read as one line, so each destination line repeats the top line;
    // clearEnd uses the real height, so nothing is cleared then.
    const uint32_t srcLines = std::max<uint32_t>(1, s.copySrc[3]);
    // Decides once whether a row can be converted in a single run. If it would pass the right
    // edge, the pixel loop below clamps each column instead.
    const bool inside = s.copySrc[0] + width <= GXHostState::kWidth;
    auto* out = static_cast<uint8_t*>(dest);
    auto sourceLine = [&](uint32_t y) {
        return std::min(GXHostState::kHeight - 1, s.copySrc[1] + y * srcLines / std::max(1u, lines));
    };
    // A cleared source line is one no later destination line reads, so each
    // is cleared just after its last read, while it is still in the cache.
    const uint32_t clearEnd = std::min<uint32_t>(GXHostState::kHeight, uint32_t{s.copySrc[1]} + s.copySrc[3]);
    // The first source line not cleared yet. It only moves down, so no line is cleared twice.
    uint32_t cleared = s.copySrc[1];
    for (uint32_t y = 0; y < lines; ++y) {
        const uint32_t sy = sourceLine(y);
        // The output takes two bytes a pixel, and the pitch is copyDst[0], not the copied width:
        // when the source is narrower, the rest of each line keeps its old bytes.
        uint8_t* line = out + static_cast<size_t>(y) * s.copyDst[0] * 2;
        if (inside) {
            // Two neighbouring pixels share one pair of chroma values in this format, so the row
            // is counted in pairs and the width was rounded down to even.
            VIHostRgbaRowToYuyv(&s.colour[(size_t{sy} * GXHostState::kWidth + s.copySrc[0]) * 4], width / 2, line);
        } else {
            for (uint32_t x = 0; x < width; x += 2) {
                uint8_t rgb[6];
                for (uint32_t i = 0; i < 2; ++i) {
                    // Columns past the right edge repeat the last one rather than run into the
                    // next row.
                    const uint32_t sx = std::min(GXHostState::kWidth - 1, s.copySrc[0] + x + i);
                    std::memcpy(rgb + i * 3, &s.colour[(size_t{sy} * GXHostState::kWidth + sx) * 4], 3);
                }
                // A pair fills four bytes, so pixel x starts at byte x * 2: the pair at x = 2 goes
                // to bytes 4 to 7.
                VIHostRgbToYuyv(rgb, line + x * 2);
            }
        }
        if (clear) {
            const uint32_t next = y + 1 < lines ? sourceLine(y + 1) : clearEnd;
            const uint32_t upTo = std::min(next, clearEnd);
            if (upTo > cleared) {
                // Clears the full source width, which can be wider than the columns copied.
                gx_ClearRect(s, s.copySrc[0], cleared, s.copySrc[2], upTo - cleared);
                cleared = upTo;
            }
        }
    }
    // Needed when there are no destination lines: the loop then never runs, but the source still
    // has to be cleared. After a loop that ran, cleared has already reached clearEnd.
    if (clear && cleared < clearEnd) gx_ClearRect(s, s.copySrc[0], cleared, s.copySrc[2], clearEnd - cleared);
}

// Reorders the stored bytes to put alpha on top: red 0x11, green 0x22, blue 0x33 and alpha 0xFF
// give 0xFF112233. A position outside the frame buffer reads as 0.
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

// A position outside the frame buffer reads as the farthest depth, 0xFFFFFF.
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

// The field offset moves the picture by half a line on interlaced fields; the
// host draws whole frames, so it is the plain viewport.
void GXSetViewportJitter(float x, float y, float width, float height, float nearZ, float farZ,
                         uint32_t field) {
    gx_Trace("GXSetViewportJitter", x, y, width, height, nearZ, farZ, field);
    const float v[6] = {x, y, width, height, nearZ, farZ};
    std::copy(v, v + 6, gx_State().viewport);
}

// The array must have room for six floats; they come back in the argument order of GXSetViewport.
void GXGetViewportv(float values[6]) { std::copy(gx_State().viewport, gx_State().viewport + 6, values); }

void GXSetZScaleOffset(float scale, float offset) {
    gx_Trace("GXSetZScaleOffset", scale, offset);
    gx_State().zScale = scale;
    gx_State().zOffset = offset;
}

// Kept as position and size, not as edges, and not clamped to the frame buffer here.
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

void GXSetZCompLoc(GXBool beforeTexture) {
    gx_Trace("GXSetZCompLoc", beforeTexture);
    gx_State().zBeforeTexture = beforeTexture;
}

// A pixel passes when the two comparisons of its alpha, against ref0 and ref1, combine to true
// under op. The arguments arrive interleaved but are stored by kind, so index 0 of both arrays
// belongs to the first comparison.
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
    s.logicOp = op;
}

void GXSetColorUpdate(GXBool on) {
    gx_Trace("GXSetColorUpdate", on);
    gx_State().colourUpdate = on;
}

void GXSetAlphaUpdate(GXBool on) {
    gx_Trace("GXSetAlphaUpdate", on);
    gx_State().alphaUpdate = on;
}

void GXSetDstAlpha(GXBool on, uint8_t alpha) {
    gx_Trace("GXSetDstAlpha", on, alpha);
    gx_State().dstAlphaOn = on;
    gx_State().dstAlpha = alpha;
}

void GXSetCullMode(GXCullMode mode) {
    gx_Trace("GXSetCullMode", mode);
    gx_State().cull = mode;
}

void GXSetCoPlanar(GXBool on) { gx_Trace("GXSetCoPlanar", on); }

// The width counts sixths of a pixel, so 6 is one pixel. The texture offset is traced but not
// stored.
void GXSetLineWidth(uint8_t sixths, GXTexOffset offset) {
    gx_Trace("GXSetLineWidth", sixths, offset);
    gx_State().lineWidth = sixths;
}

void GXSetPointSize(uint8_t sixths, GXTexOffset offset) {
    gx_Trace("GXSetPointSize", sixths, offset);
    gx_State().pointSize = sixths;
}

// This call, GXSetFieldMode and GXClearBoundingBox are only traced; they set no field of the host
// state.
void GXSetFieldMask(GXBool odd, GXBool even) { gx_Trace("GXSetFieldMask", odd, even); }
void GXSetFieldMode(GXBool fieldMode, GXBool halfAspect) {
    gx_Trace("GXSetFieldMode", fieldMode, halfAspect);
}
void GXClearBoundingBox() { gx_Trace("GXClearBoundingBox"); }

void GXSetDrawSync(uint16_t token) {
    gx_Trace("GXSetDrawSync", token);
    gx_State().drawSync = token;  // the host has passed every command already
}

// Returns the last token sent, so a loop that waits for its token ends on the first read. The
// withhold flag has no effect here.
uint16_t GXReadDrawSync() { return gx_State().drawSync; }

void GXSetFog(GXFogType type, float startZ, float endZ, float nearZ, float farZ,
              GXColor colour) {
    gx_Trace("GXSetFog", type, startZ, endZ, nearZ, farZ, colour);
    gx_State().fog = {type, startZ, endZ, nearZ, farZ, colour};
}

void GXSetFogRangeAdj(GXBool on, uint16_t centre, const void* table) {
    gx_Trace("GXSetFogRangeAdj", on, centre, table);
}

// ---- lighting channels --------------------------------------------------------

void GXSetNumChans(uint8_t count) {
    gx_Trace("GXSetNumChans", count);
    // Counts above the two colour channels are cut to 2, which keeps later loops inside the
    // two-entry colour arrays.
    gx_State().numChans = std::min<uint8_t>(count, 2);
}

void GXSetNumTexGens(uint8_t count) {
    gx_Trace("GXSetNumTexGens", count);
    gx_State().numTexGens = std::min<uint8_t>(count, 8);
}

void GXSetNumTevStages(uint8_t count) {
    gx_Trace("GXSetNumTevStages", count);
    // At least one stage must run to produce a colour, so 0 becomes 1; 20 becomes 16.
    gx_State().numStages = std::clamp<uint8_t>(count, 1, 16);
}

// Slots 0 and 1 are the colour controls of channels 0 and 1, slots 2 and 3 their alpha controls.
// The combined ids write both slots of a channel; other ids change nothing.
void GXSetChanCtrl(GXChannelID channel, GXBool enable, GXColorSrc ambient, GXColorSrc material,
                   uint32_t lightMask, GXDiffuseFn diffuse, GXAttnFn attenuation) {
    gx_Trace("GXSetChanCtrl", channel, enable, ambient, material, lightMask, diffuse,
             attenuation);
    const GXHostChanCtrl ctrl{enable != 0, ambient, material, lightMask, diffuse, attenuation};
    GXHostState& s = gx_State();
    switch (channel) {
    case GX_COLOR0: s.chans[0] = ctrl; break;
    case GX_COLOR1: s.chans[1] = ctrl; break;
    case GX_ALPHA0: s.chans[2] = ctrl; break;
    case GX_ALPHA1: s.chans[3] = ctrl; break;
    case GX_COLOR0A0: s.chans[0] = s.chans[2] = ctrl; break;
    case GX_COLOR1A1: s.chans[1] = s.chans[3] = ctrl; break;
    default: break;
    }
}

namespace {

// Colour channels take red, green and blue; alpha channels take alpha.
void SetChannelColour(GXColor* colours, GXChannelID channel, GXColor c) {
    // One entry holds both parts of a channel, so a partial write must leave the rest alone:
    // GX_COLOR0 with {10, 20, 30, 40} sets red, green and blue of entry 0 and keeps its old alpha.
    auto set = [&](int index, bool rgb, bool alpha) {
        if (rgb) {
            colours[index].r = c.r;
            colours[index].g = c.g;
            colours[index].b = c.b;
        }
        if (alpha) colours[index].a = c.a;
    };
    switch (channel) {
    case GX_COLOR0: set(0, true, false); break;
    case GX_COLOR1: set(1, true, false); break;
    case GX_ALPHA0: set(0, false, true); break;
    case GX_ALPHA1: set(1, false, true); break;
    case GX_COLOR0A0: set(0, true, true); break;
    case GX_COLOR1A1: set(1, true, true); break;
    default: break;
    }
}

// The light object's vectors and attenuation terms.
void SetThree(float (&dst)[3], float v0, float v1, float v2) {
    dst[0] = v0;
    dst[1] = v1;
    dst[2] = v2;
}

}  // namespace

void GXSetChanMatColor(GXChannelID channel, GXColor colour) {
    gx_Trace("GXSetChanMatColor", channel, colour);
    SetChannelColour(gx_State().materialColour, channel, colour);
}

void GXSetChanAmbColor(GXChannelID channel, GXColor colour) {
    gx_Trace("GXSetChanAmbColor", channel, colour);
    SetChannelColour(gx_State().ambientColour, channel, colour);
}

// The light setters write only to the caller's object and aren't traced. Nothing reaches the host
// state until GXLoadLightObjImm copies the object in.
void GXInitLightPos(GXLightObj* light, float x, float y, float z) {
    if (light != nullptr) SetThree(light->pos, x, y, z);
}

void GXInitLightDir(GXLightObj* light, float x, float y, float z) {
    if (light != nullptr) SetThree(light->dir, x, y, z);
}

void GXInitLightColor(GXLightObj* light, GXColor colour) {
    if (light != nullptr) light->colour = colour;
}

void GXGetLightColor(const GXLightObj* light, GXColor* colour) {
    if (light != nullptr && colour != nullptr) *colour = light->colour;
}

// The null check is left to the two halves, which can also be called alone to change one set of
// terms.
void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1,
                     float k2) {
    GXInitLightAttnA(light, a0, a1, a2);
    GXInitLightAttnK(light, k0, k1, k2);
}

void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2) {
    if (light != nullptr) SetThree(light->a, a0, a1, a2);
}

void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2) {
    if (light != nullptr) SetThree(light->k, k0, k1, k2);
}

void GXLoadLightObjImm(const GXLightObj* light, GXLightID id) {
    gx_Trace("GXLoadLightObjImm", light, id);
    if (light == nullptr) return;
    for (int i = 0; i < 8; ++i) {
        // The id is a bit mask, not an index: 0x05 loads the same object into slots 0 and 2. The
        // light is copied, so later changes to the caller's object need another load.
        if ((id >> i) & 1) gx_State().lights[i] = *light;
    }
}

// ---- texture environment ------------------------------------------------------

namespace {

// Turns a stage number that is out of range into null, so the setters below still trace the call
// but change nothing.
GXHostTevStage* Stage(GXTevStageID stage) {
    return stage < GX_MAX_TEVSTAGE ? &gx_State().stages[stage] : nullptr;
}

}  // namespace

// The ids are stored without masking, unlike the arguments of the setters below, so code that
// reads them must check the range before using them as an index.
void GXSetTevOrder(GXTevStageID stage, GXTexCoordID coord, GXTexMapID map, GXChannelID channel) {
    gx_Trace("GXSetTevOrder", stage, coord, map, channel);
    if (GXHostTevStage* t = Stage(stage)) {
        t->coord = coord;
        t->map = map;
        t->channel = channel;
    }
}

// The five preset modes of the console's library, each written as the inputs
// and operations it stands for (previous stage's output in place of the
// rasterised colour after stage 0).
void GXSetTevOp(GXTevStageID stage, GXTevMode mode) {
    gx_Trace("GXSetTevOp", stage, mode);
    GXHostTevStage* t = Stage(stage);
    if (t == nullptr) return;
    const uint8_t c = stage == GX_TEVSTAGE0 ? GX_CC_RASC : GX_CC_CPREV;
    const uint8_t a = stage == GX_TEVSTAGE0 ? GX_CA_RASA : GX_CA_APREV;
    // Each list gives the inputs a, b, c, d in order. With the operations set below, a stage
    // computes d + a * (1 - c) + b * c.
    auto set = [&](std::initializer_list<uint8_t> colour, std::initializer_list<uint8_t> alpha) {
        std::copy(colour.begin(), colour.end(), t->colourIn);
        std::copy(alpha.begin(), alpha.end(), t->alphaIn);
    };
    switch (mode) {
    // With a and d zero, only b * c remains: texture times incoming colour, and the same for
    // alpha.
    case GX_MODULATE: set({GX_CC_ZERO, GX_CC_TEXC, c, GX_CC_ZERO}, {GX_CA_ZERO, GX_CA_TEXA, a, GX_CA_ZERO}); break;
    // Mixes from the incoming colour to the texture by the texture's alpha; the incoming alpha
    // passes through d unchanged.
    case GX_DECAL: set({c, GX_CC_TEXC, GX_CC_TEXA, GX_CC_ZERO}, {GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, a}); break;
    // Mixes from the incoming colour to white by the texture colour, channel by channel, while
    // alpha is multiplied as in GX_MODULATE.
    case GX_BLEND: set({c, GX_CC_ONE, GX_CC_TEXC, GX_CC_ZERO}, {GX_CA_ZERO, GX_CA_TEXA, a, GX_CA_ZERO}); break;
    case GX_REPLACE:
        set({GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_TEXC},
            {GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_TEXA});
        break;
    case GX_PASSCLR: set({GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, c}, {GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, a}); break;
    // Leaves before the operations are reset, so an unknown mode changes nothing in the stage.
    default: return;
    }
    // Presets replace the operations as well, so a GXSetTevColorOp or GXSetTevAlphaOp meant to
    // differ must come after this call. The result goes to GX_TEVPREV, where the next stage's c
    // and a inputs look for it.
    t->colourOp = t->alphaOp = GX_TEV_ADD;
    t->colourBias = t->alphaBias = GX_TB_ZERO;
    t->colourScale = t->alphaScale = GX_CS_SCALE_1;
    t->colourClamp = t->alphaClamp = 1;
    t->colourOut = t->alphaOut = GX_TEVPREV;
}

void GXSetTevColorIn(GXTevStageID stage, GXTevColorArg a, GXTevColorArg b, GXTevColorArg c,
                     GXTevColorArg d) {
    gx_Trace("GXSetTevColorIn", stage, a, b, c, d);
    if (GXHostTevStage* t = Stage(stage)) {
        const GXTevColorArg in[4] = {a, b, c, d};
        // Four bits cover the 16 colour inputs; the alpha inputs number 8 and take three bits in
        // GXSetTevAlphaIn.
        for (int i = 0; i < 4; ++i) t->colourIn[i] = static_cast<uint8_t>(in[i] & 15);
    }
}

void GXSetTevAlphaIn(GXTevStageID stage, GXTevAlphaArg a, GXTevAlphaArg b, GXTevAlphaArg c,
                     GXTevAlphaArg d) {
    gx_Trace("GXSetTevAlphaIn", stage, a, b, c, d);
    if (GXHostTevStage* t = Stage(stage)) {
        const GXTevAlphaArg in[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i) t->alphaIn[i] = static_cast<uint8_t>(in[i] & 7);
    }
}

void GXSetTevColorOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out) {
    gx_Trace("GXSetTevColorOp", stage, op, bias, scale, clamp, out);
    if (GXHostTevStage* t = Stage(stage)) {
        // Four bits are kept because the comparison operations start at 8; a narrower mask would
        // turn them into add or subtract.
        t->colourOp = static_cast<uint8_t>(op & 15);
        t->colourBias = static_cast<uint8_t>(bias & 3);
        t->colourScale = static_cast<uint8_t>(scale & 3);
        t->colourClamp = clamp;
        t->colourOut = static_cast<uint8_t>(out & 3);
    }
}

void GXSetTevAlphaOp(GXTevStageID stage, GXTevOp op, GXTevBias bias, GXTevScale scale,
                     GXBool clamp, GXTevRegID out) {
    gx_Trace("GXSetTevAlphaOp", stage, op, bias, scale, clamp, out);
    if (GXHostTevStage* t = Stage(stage)) {
        t->alphaOp = static_cast<uint8_t>(op & 15);
        t->alphaBias = static_cast<uint8_t>(bias & 3);
        t->alphaScale = static_cast<uint8_t>(scale & 3);
        t->alphaClamp = clamp;
        t->alphaOut = static_cast<uint8_t>(out & 3);
    }
}

void GXSetTevColor(GXTevRegID reg, GXColor colour) {
    gx_Trace("GXSetTevColor", reg, colour);
    // Registers are signed 16-bit so that they can also hold the negative and over-range values of
    // GXSetTevColorS10; this call gives 0 to 255.
    int16_t* r = gx_State().registers[reg & 3];
    r[0] = colour.r;
    r[1] = colour.g;
    r[2] = colour.b;
    r[3] = colour.a;
}

void GXSetTevColorS10(GXTevRegID reg, GXColorS10 colour) {
    gx_Trace("GXSetTevColorS10", reg, colour);
    int16_t* r = gx_State().registers[reg & 3];
    const int16_t v[4] = {colour.r, colour.g, colour.b, colour.a};
    // Holds each component to the signed 11-bit range of a register: 1500 becomes 1023 and -2000
    // becomes -1024.
    for (int i = 0; i < 4; ++i) r[i] = static_cast<int16_t>(std::clamp<int>(v[i], -1024, 1023));
}

void GXSetTevKColor(GXTevKColorID id, GXColor colour) {
    gx_Trace("GXSetTevKColor", id, colour);
    // These constants are stored apart from the registers of GXSetTevColor, so setting one does
    // not disturb the other.
    gx_State().kcolours[id & 3] = colour;
}

void GXSetTevKColorSel(GXTevStageID stage, GXTevKColorSel select) {
    gx_Trace("GXSetTevKColorSel", stage, select);
    if (GXHostTevStage* t = Stage(stage)) t->kcsel = static_cast<uint8_t>(select & 31);
}

void GXSetTevKAlphaSel(GXTevStageID stage, GXTevKAlphaSel select) {
    gx_Trace("GXSetTevKAlphaSel", stage, select);
    if (GXHostTevStage* t = Stage(stage)) t->kasel = static_cast<uint8_t>(select & 31);
}

// Both selectors are numbers of swap tables, not channels; the channel order itself is set by
// GXSetTevSwapModeTable.
void GXSetTevSwapMode(GXTevStageID stage, GXTevSwapSel rasterised, GXTevSwapSel texture) {
    gx_Trace("GXSetTevSwapMode", stage, rasterised, texture);
    if (GXHostTevStage* t = Stage(stage)) {
        t->rasSwap = static_cast<uint8_t>(rasterised & 3);
        t->texSwap = static_cast<uint8_t>(texture & 3);
    }
}

void GXSetTevSwapModeTable(GXTevSwapSel table, GXTevColorChan red, GXTevColorChan green,
                           GXTevColorChan blue, GXTevColorChan alpha) {
    gx_Trace("GXSetTevSwapModeTable", table, red, green, blue, alpha);
    // A table number out of range is ignored, not masked, so it can't overwrite another table.
    if (table > GX_TEV_SWAP3) return;
    GXTevColorChan* t = gx_State().swapTables[table];
    // Position in the table is the output channel, the value is the channel read for it: alpha in
    // all four places spreads alpha over the whole colour.
    t[0] = static_cast<GXTevColorChan>(red & 3);
    t[1] = static_cast<GXTevColorChan>(green & 3);
    t[2] = static_cast<GXTevColorChan>(blue & 3);
    t[3] = static_cast<GXTevColorChan>(alpha & 3);
}

// Turns off the matrix, wrapping, adding and alpha of the indirect lookup. The indirect stage,
// format and bias keep their values.
void GXSetTevDirect(GXTevStageID stage) {
    gx_Trace("GXSetTevDirect", stage);
    if (stage >= GX_MAX_TEVSTAGE) return;
    GXHostTevStage& t = gx_State().stages[stage];
    t.indMatrix = GX_ITM_OFF;
    t.indWrapS = t.indWrapT = GX_ITW_OFF;
    t.indAddPrev = 0;
    t.indAlpha = GX_ITBA_OFF;
}
void GXSetNumIndStages(uint8_t count) {
    gx_Trace("GXSetNumIndStages", count);
    gx_State().numIndStages = count > 4 ? 4 : count;
}
void GXSetTevIndirect(GXTevStageID stage, GXIndTexStageID indStage, GXIndTexFormat format,
                      GXIndTexBiasSel bias, GXIndTexMtxID matrix, GXIndTexWrap wrapS,
                      GXIndTexWrap wrapT, GXBool addPrevious, GXBool unmodifiedLod,
                      GXIndTexAlphaSel alpha) {
    gx_Trace("GXSetTevIndirect", stage, indStage, format, bias, matrix, wrapS, wrapT, addPrevious,
             unmodifiedLod, alpha);
    if (stage >= GX_MAX_TEVSTAGE) return;
    GXHostTevStage& t = gx_State().stages[stage];
    t.indStage = static_cast<uint8_t>(indStage & 3);
    t.indFormat = static_cast<uint8_t>(format & 3);
    t.indBias = static_cast<uint8_t>(bias & 7);
    // Masking could turn an unknown id into another valid matrix, so it becomes off instead; the
    // wraps are treated the same way. The unmodifiedLod argument is traced but not stored.
    t.indMatrix = static_cast<uint8_t>(matrix <= GX_ITM_T2 ? matrix : GX_ITM_OFF);
    t.indWrapS = static_cast<uint8_t>(wrapS <= GX_ITW_0 ? wrapS : GX_ITW_OFF);
    t.indWrapT = static_cast<uint8_t>(wrapT <= GX_ITW_0 ? wrapT : GX_ITW_OFF);
    t.indAddPrev = addPrevious != 0;
    t.indAlpha = static_cast<uint8_t>(alpha & 3);
}
void GXSetIndTexOrder(GXIndTexStageID indStage, GXTexCoordID coord, GXTexMapID map) {
    gx_Trace("GXSetIndTexOrder", indStage, coord, map);
    if (indStage > GX_INDTEXSTAGE3) return;
    GXHostIndStage& i = gx_State().indStages[indStage];
    i.coord = coord;
    i.map = map;
}
void GXSetIndTexCoordScale(GXIndTexStageID indStage, GXIndTexScale scaleS, GXIndTexScale scaleT) {
    gx_Trace("GXSetIndTexCoordScale", indStage, scaleS, scaleT);
    if (indStage > GX_INDTEXSTAGE3) return;
    GXHostIndStage& i = gx_State().indStages[indStage];
    // A scale beyond GX_ITS_256 falls back to no scaling.
    i.scaleS = static_cast<uint8_t>(scaleS <= GX_ITS_256 ? scaleS : GX_ITS_1);
    i.scaleT = static_cast<uint8_t>(scaleT <= GX_ITS_256 ? scaleT : GX_ITS_1);
}
void GXSetIndTexMtx(GXIndTexMtxID matrix, const float offsets[2][3], int8_t scaleExponent) {
    gx_Trace("GXSetIndTexMtx", matrix, scaleExponent);
    if (matrix < GX_ITM_0 || matrix > GX_ITM_2 || offsets == nullptr) return;
    // Matrix ids start at GX_ITM_0, so that id is subtracted to get slots 0 to 2; GX_ITM_OFF was
    // turned away above.
    GXHostIndMtx& m = gx_State().indMatrices[matrix - GX_ITM_0];
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) m.m[r][c] = offsets[r][c];
    }
    // Kept beside the six values and not multiplied in, so a reader of the matrix has to apply it.
    // The trace line holds the id and exponent but not the values.
    m.exponent = scaleExponent;
}
void GXSetZTexture(GXZTexOp op, GXTexFmt format, uint32_t bias) {
    gx_Trace("GXSetZTexture", op, format, bias);
}

void GXSetTexCoordGen2(GXTexCoordID coord, GXTexGenType type, GXTexGenSrc source,
                       uint32_t matrix, GXBool normalise, uint32_t postMatrix) {
    gx_Trace("GXSetTexCoordGen2", coord, type, source, matrix, normalise, postMatrix);
    if (coord >= GX_MAX_TEXCOORD) return;
    // Stores matrix ids, not rows; the generator is replaced as a whole, so nothing from an
    // earlier setting remains.
    gx_State().texGens[coord] = {type, source, matrix, normalise != 0, postMatrix};
}

// ---- matrices -------------------------------------------------------------------

void GXSetCurrentMtx(uint32_t matrix) {
    gx_Trace("GXSetCurrentMtx", matrix);
    gx_State().currentMtx = matrix;
}

void GXLoadPosMtxImm(const Mtx matrix, uint32_t id) {
    gx_Trace("GXLoadPosMtxImm", id);
    // The id is a row number, not a matrix number: the second matrix starts at row 3. All three
    // rows must fit in the table, or the load is dropped.
    if (id + 3 > kGXMtxRows) return;
    std::memcpy(gx_State().matrices[id], matrix, sizeof(Mtx));
}

void GXLoadNrmMtxImm(const Mtx matrix, uint32_t id) {
    gx_Trace("GXLoadNrmMtxImm", id);
    // Takes the same row ids as GXLoadPosMtxImm and divides them down to one of ten slots: 3 gives
    // slot 1, 27 gives slot 9 and 30 is refused. The translation column is left out, as normals
    // have no position.
    if (id / 3 >= 10) return;
    float (*n)[3] = gx_State().normals[id / 3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) n[r][c] = matrix[r][c];
    }
}

void GXLoadTexMtxImm(const float matrix[][4], uint32_t id, GXTexMtxType type) {
    gx_Trace("GXLoadTexMtxImm", id, type);
    const int rows = type == GX_MTX2x4 ? 2 : 3;
    GXHostState& s = gx_State();
    // Ids from GX_PTTEXMTX0 up belong to the separate post-transform table. Lower ids share their
    // table with the position matrices, so a texture matrix can overwrite a position matrix with
    // the same rows.
    if (id >= GX_PTTEXMTX0) {
        const uint32_t row = id - GX_PTTEXMTX0;
        if (row + 3 > kGXMtxRows) return;
        std::memcpy(s.postMatrices[row], matrix, sizeof(float) * 4 * rows);
        return;
    }
    // Ids from GX_IDENTITY up are refused, so a texture load can't start on the identity matrix. A
    // 2x4 load writes two rows and leaves the third as it was.
    if (id + rows > kGXMtxRows || id >= GX_IDENTITY) return;
    std::memcpy(s.matrices[id], matrix, sizeof(float) * 4 * rows);
}

void GXSetProjection(const Mtx44 matrix, GXProjectionType type) {
    gx_Trace("GXSetProjection", type);
    GXHostState& s = gx_State();
    s.projectionType = type;
    // Only the six elements that vary are kept. A perspective matrix has its x and y offsets in
    // column 2, where they scale with z; an orthographic one has them in column 3.
    const int column = type == GX_PERSPECTIVE ? 2 : 3;
    const float v[6] = {matrix[0][0], matrix[0][column], matrix[1][1], matrix[1][column],
                        matrix[2][2], matrix[2][3]};
    std::copy(v, v + 6, s.projection);
}

void GXSetProjectionv(const float values[7]) {
    gx_Trace("GXSetProjectionv", values[0]);
    GXHostState& s = gx_State();
    // The first value is the type: exactly 0 means perspective, anything else orthographic. The
    // other six are in the order GXSetProjection stores.
    s.projectionType = values[0] == 0.0f ? GX_PERSPECTIVE : GX_ORTHOGRAPHIC;
    std::copy(values + 1, values + 7, s.projection);
}

// Writes the seven-value form that GXSetProjectionv reads, so a program can save a projection and
// restore it later.
void GXGetProjectionv(float values[7]) {
    const GXHostState& s = gx_State();
    values[0] = s.projectionType == GX_PERSPECTIVE ? 0.0f : 1.0f;
    std::copy(s.projection, s.projection + 6, values + 1);
}
