// Drawing a movie on the GX pipe. Shapes are filled row by row: each fill's
// edges, taken to buffer pixels, are crossed at the centre of every pixel
// row, and the even-odd pairs of crossings become spans drawn as quads. A
// span samples the same pixel centres the rasteriser does, so fills meet
// without gaps or double-drawn seams whatever their outlines.
#include <algorithm>
#include <cmath>

#include "platform/flash/gfx.h"
#include "platform/flash/gfx_local.h"
#include "platform/gx/mtx.h"

namespace {

// GX quads are counted in 16 bits.
constexpr size_t kQuadsPerBatch = 16000;

// Every draw method calls this before GXBegin, so no vertex layout or blend stage is carried over
// from the draw before. Vertices must then be sent as position, colour and, when textured,
// coordinate, in that order. `glyph` matters only when `textured` is set.
void SetFlatPipe(bool textured, bool glyph) {
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XY, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetNumChans(1);
    // Lighting is off and the material comes from the vertex, so the colour reaching the TEV stage
    // is the packed vertex colour unchanged.
    GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_VTX, 0, GX_DF_NONE, GX_AF_NONE);
    GXSetNumTevStages(1);
    GXSetNumIndStages(0);
    GXSetTevDirect(GX_TEVSTAGE0);
    GXSetTevSwapModeTable(GX_TEV_SWAP0, GX_CH_RED, GX_CH_GREEN, GX_CH_BLUE, GX_CH_ALPHA);
    GXSetTevSwapMode(GX_TEVSTAGE0, GX_TEV_SWAP0, GX_TEV_SWAP0);
    if (!textured) {
        GXSetNumTexGens(0);
        GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
        GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
        return;
    }
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GXSetNumTexGens(1);
    // The identity matrix passes coordinates through untouched, so callers must already have
    // divided texels by the texture's size.
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    if (!glyph) {
        GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
        return;
    }
    // A glyph sheet is intensity: its texel is the coverage, the colour the
    // vertex's.
    GXSetTevColorIn(GX_TEVSTAGE0, GX_CC_ZERO, GX_CC_ZERO, GX_CC_ZERO, GX_CC_RASC);
    // The stage computes d + (1 - c) * a + c * b, which here leaves texel alpha times vertex
    // alpha: half coverage under a vertex alpha of 128 gives about 64.
    GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_TEXA, GX_CA_RASA, GX_CA_ZERO);
    GXSetTevColorOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
    GXSetTevAlphaOp(GX_TEVSTAGE0, GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, GX_TRUE, GX_TEVPREV);
}

// Red goes in the top byte, the order GXColor1u32 needs for RGBA8: {255, 128, 0, 255} becomes
// 0xFF8000FF.
uint32_t Pack(GColor c) {
    return uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | c.a;
}

}  // namespace

// Fills m_frame, which the shape, text and background code reads to reach buffer pixels, so it
// must run before them. A stage 0 to 640 wide shown 320 wide at Left 10 gets sx 0.5 and tx 10, and
// stage x 640 lands on 330.
void GRenderer::BeginDisplay(GColor, const GViewport& viewport, float x0, float x1, float y0, float y1) {
    // An empty or reversed stage range counts as one pixel, which keeps the divisions below from a
    // zero or negative extent.
    const float stageW = x1 - x0 > 0 ? x1 - x0 : 1.0f;
    const float stageH = y1 - y0 > 0 ? y1 - y0 : 1.0f;
    m_frame.sx = float(viewport.Width) / stageW;
    m_frame.sy = float(viewport.Height) / stageH;
    m_frame.tx = float(viewport.Left) - x0 * m_frame.sx;
    m_frame.ty = float(viewport.Top) - y0 * m_frame.sy;
    const int32_t bufferW = std::clamp(viewport.BufferWidth, 0, int32_t(GXHostEfbWidth));
    const int32_t bufferH = std::clamp(viewport.BufferHeight, 0, int32_t(GXHostEfbHeight));
    // Only the clip is cut to the buffer; scale and offset keep the full viewport, so a movie
    // partly outside is cropped and not squeezed. Left -20 with Width 100 clips to 0..80 while tx
    // still starts from -20. Using clipLeft and clipTop as lower bounds keeps the rectangle from
    // turning inside out; a viewport wholly outside leaves it empty.
    m_frame.clipLeft = std::clamp(viewport.Left, 0, bufferW);
    m_frame.clipTop = std::clamp(viewport.Top, 0, bufferH);
    m_frame.clipRight = std::clamp(viewport.Left + viewport.Width, m_frame.clipLeft, bufferW);
    m_frame.clipBottom = std::clamp(viewport.Top + viewport.Height, m_frame.clipTop, bufferH);

    // The GX viewport spans the whole buffer, not the movie's part of it, so one vertex unit is
    // one buffer pixel. The minimum of 1 keeps the projection from dividing by a zero size.
    GXSetViewport(0.0f, 0.0f, float(std::max(bufferW, 1)), float(std::max(bufferH, 1)), 0.0f, 1.0f);
    GXSetScissor(0, 0, uint32_t(std::max(bufferW, 1)), uint32_t(std::max(bufferH, 1)));
    Mtx44 projection;
    // Top is 0 and bottom the height, so y grows downwards as the span rows do.
    C_MTXOrtho(projection, 0.0f, float(std::max(bufferH, 1)), 0.0f, float(std::max(bufferW, 1)), 0.0f, 1.0f);
    GXSetProjection(projection, GX_ORTHOGRAPHIC);
    Mtx identity;
    PSMTXIdentity(identity);
    GXLoadPosMtxImm(identity, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
    // With depth testing off, whatever is drawn later covers what came before; call order is the
    // stacking order.
    GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXSetCullMode(GX_CULL_NONE);
    GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GXSetBlendMode(GX_BM_BLEND, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_LO_CLEAR);
    GXSetColorUpdate(GX_TRUE);
    // A picture copied into a texture keeps its coverage.
    GXSetAlphaUpdate(GX_TRUE);
}

// Expects spans already clipped and in buffer pixels. Each becomes a quad one row high, with whole
// y edges and fractional x edges, so it holds the pixel centres of its own row only.
void GRenderer::FillSpans(const std::vector<Span>& spans, GColor colour) {
    if (spans.empty() || colour.a == 0) return;
    SetFlatPipe(false, false);
    const uint32_t rgba = Pack(colour);
    // A batch of 16000 quads is 64000 vertices, under the 65535 a 16-bit count can hold; 40000
    // spans go out as 16000, 16000 and 8000.
    for (size_t first = 0; first < spans.size(); first += kQuadsPerBatch) {
        const size_t n = std::min(kQuadsPerBatch, spans.size() - first);
        GXBegin(GX_QUADS, GX_VTXFMT0, static_cast<uint16_t>(n * 4));
        for (size_t i = first; i < first + n; ++i) {
            const Span& s = spans[i];
            const float y0 = float(s.row), y1 = float(s.row + 1);
            GXPosition2f32(s.x0, y0);
            GXColor1u32(rgba);
            GXPosition2f32(s.x1, y0);
            GXColor1u32(rgba);
            GXPosition2f32(s.x1, y1);
            GXColor1u32(rgba);
            GXPosition2f32(s.x0, y1);
            GXColor1u32(rgba);
        }
        GXEnd();
    }
}

// `map` takes buffer pixels to texels. It is affine, so evaluating it at the quad's corners is
// enough: interpolation gives the right texel at the pixels between.
void GRenderer::FillSpansTextured(const std::vector<Span>& spans, GXTexObj* texture, const TexMap& map,
                                  GColor modulate) {
    // The size checks also guard the divisions by w and h in `vertex`.
    if (spans.empty() || texture == nullptr || texture->width == 0 || texture->height == 0) return;
    SetFlatPipe(true, false);
    GXLoadTexObj(texture, GX_TEXMAP0);
    const uint32_t rgba = Pack(modulate);
    const float w = float(texture->width), h = float(texture->height);
    const auto vertex = [&](float x, float y) {
        GXPosition2f32(x, y);
        GXColor1u32(rgba);
        // With ua 0.5, ub 0 and uc 10, x 100 falls on texel 60, which in a texture 128 wide is
        // sent as 0.46875.
        GXTexCoord2f32((map.ua * x + map.ub * y + map.uc) / w, (map.va * x + map.vb * y + map.vc) / h);
    };
    for (size_t first = 0; first < spans.size(); first += kQuadsPerBatch) {
        const size_t n = std::min(kQuadsPerBatch, spans.size() - first);
        GXBegin(GX_QUADS, GX_VTXFMT0, static_cast<uint16_t>(n * 4));
        for (size_t i = first; i < first + n; ++i) {
            const Span& s = spans[i];
            vertex(s.x0, float(s.row));
            vertex(s.x1, float(s.row));
            vertex(s.x1, float(s.row + 1));
            vertex(s.x0, float(s.row + 1));
        }
        GXEnd();
    }
}

// Position and size are buffer pixels, while u and v are already fractions of the sheet. The pipe
// and sheet are set again for each glyph, so calls need no set-up between them.
void GRenderer::DrawGlyph(GXTexObj* sheet, float x, float y, float w, float h, float u0, float v0, float u1,
                          float v1, GColor colour) {
    SetFlatPipe(true, true);
    GXLoadTexObj(sheet, GX_TEXMAP0);
    const uint32_t rgba = Pack(colour);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition2f32(x, y);
    GXColor1u32(rgba);
    GXTexCoord2f32(u0, v0);
    GXPosition2f32(x + w, y);
    GXColor1u32(rgba);
    GXTexCoord2f32(u1, v0);
    GXPosition2f32(x + w, y + h);
    GXColor1u32(rgba);
    GXTexCoord2f32(u1, v1);
    GXPosition2f32(x, y + h);
    GXColor1u32(rgba);
    GXTexCoord2f32(u0, v1);
    GXEnd();
}

// Corners are taken as buffer pixels, without m_frame's scale or offset, and go round the outline
// as GX_QUADS requires.
void GRenderer::DrawFlatQuad(float x0, float y0, float x1, float y1, GColor colour) {
    SetFlatPipe(false, false);
    const uint32_t rgba = Pack(colour);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition2f32(x0, y0);
    GXColor1u32(rgba);
    GXPosition2f32(x1, y0);
    GXColor1u32(rgba);
    GXPosition2f32(x1, y1);
    GXColor1u32(rgba);
    GXPosition2f32(x0, y1);
    GXColor1u32(rgba);
    GXEnd();
}

// ----------------------------------------------------------- bitmaps
struct GFxMovieDef::Texture {
    std::vector<uint8_t> texels;  // GX RGBA8 tiles
    // Points into `texels`, so that vector must not be resized or freed while the object is in
    // use.
    GXTexObj object;
};

// Builds a bitmap's texture on first request and answers from m_textures afterwards. Null means
// the id is unknown or names another kind of character. The movie definition keeps ownership of
// the result.
GXTexObj* GFxMovieDef::GetBitmapTexture(uint16_t id) const {
    const auto cached = m_textures.find(id);
    if (cached != m_textures.end()) return &cached->second->object;
    const auto it = m_movie->characters.find(id);
    if (it == m_movie->characters.end() || it->second.kind != swf::Character::Kind::BitmapKind) return nullptr;
    const swf::Bitmap& bitmap = it->second.bitmap;
    auto texture = std::make_shared<Texture>();
    const uint32_t w = bitmap.width, h = bitmap.height;
    const uint32_t tilesX = (w + 3) / 4, tilesY = (h + 3) / 4;
    // A 4x4 tile takes 64 bytes and partial tiles are rounded up: a 5x3 bitmap needs 2x1 tiles,
    // 128 bytes. Texels past the bitmap's edge stay zero, hence transparent.
    texture->texels.assign(size_t(tilesX) * tilesY * 64, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &bitmap.rgba[(size_t(y) * w + x) * 4];
            // For x 5, y 2 in a bitmap 8 wide, the tile starts at byte 64 and i is 9.
            uint8_t* tile = &texture->texels[(size_t(y / 4) * tilesX + x / 4) * 64];
            const uint32_t i = (y % 4) * 4 + x % 4;
            // A tile holds alpha and red pairs in its first 32 bytes, green and blue pairs in the
            // last 32. For i 9 those are bytes 18, 19 and 50, 51 of the tile.
            tile[i * 2] = p[3];
            tile[i * 2 + 1] = p[0];
            tile[32 + i * 2] = p[1];
            tile[32 + i * 2 + 1] = p[2];
        }
    }
    GXInitTexObj(&texture->object, texture->texels.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                 GX_TF_RGBA8, GX_CLAMP, GX_CLAMP, GX_FALSE);
    GXInitTexObjLOD(&texture->object, GX_NEAR, GX_NEAR, 0.0f, 0.0f, 0.0f, GX_FALSE, GX_FALSE, GX_ANISO_1);
    // The map shares the heap object, so the pointer returned below stays good as other bitmaps
    // are added.
    m_textures[id] = texture;
    return &texture->object;
}

// ------------------------------------------------------------- shapes
void flash_DrawBackground(GRenderer* renderer, GColor colour) {
    // Covers the clip rectangle, not the whole buffer, so pixels outside the movie's viewport are
    // left alone. An empty clip yields no spans and draws nothing.
    const GRenderer::Frame& f = renderer->GetFrame();
    std::vector<GRenderer::Span> spans;
    for (int32_t row = f.clipTop; row < f.clipBottom; ++row) {
        spans.push_back({float(f.clipLeft), float(f.clipRight), row});
    }
    renderer->FillSpans(spans, colour);
}

swf::Matrix flash_FrameMatrix(const GRenderer::Frame& f) {
    swf::Matrix frame;
    frame.a = f.sx;
    frame.d = f.sy;
    frame.tx = f.tx;
    frame.ty = f.ty;
    return frame;
}

// Appends without clearing: flash_DrawGlyphs gathers a whole line of text into one vector this
// way, while flash_DrawShape clears it between fills.
void flash_CollectSpans(const GRenderer::Frame& f, const std::vector<swf::Edge>& edges, uint16_t fill,
                        const swf::Matrix& toBuffer, std::vector<GRenderer::Span>* spans) {
    struct Line {
        float x0, y0, x1, y1;
    };
    std::vector<Line> lines;
    float top = 1e30f, bottom = -1e30f;
    for (const swf::Edge& e : edges) {
        if (e.fill0 != fill && e.fill1 != fill) continue;
        Line l;
        toBuffer.Apply(e.x0, e.y0, &l.x0, &l.y0);
        toBuffer.Apply(e.x1, e.y1, &l.x1, &l.y1);
        // A NaN or infinity would spoil the extent below and break the ordering std::sort relies
        // on.
        if (!std::isfinite(l.x0) || !std::isfinite(l.y0) || !std::isfinite(l.x1) || !std::isfinite(l.y1)) continue;
        // A level edge can't pass the half-open test below, so dropping it changes no crossing.
        if (l.y0 == l.y1) continue;
        top = std::min({top, l.y0, l.y1});
        bottom = std::max({bottom, l.y0, l.y1});
        lines.push_back(l);
    }
    if (lines.empty()) return;
    // Rounding outwards may add a row whose centre misses the outline, which simply finds no
    // crossings: an extent of 2.7 to 5.2 visits rows 2 to 5, and only 3 and 4 have centres inside.
    // Raising top to -1 loses nothing, as the clip starts at 0 or below it.
    const int32_t first = std::max(f.clipTop, int32_t(std::floor(std::max(top, -1.0f))));
    const int32_t last = std::min(f.clipBottom, int32_t(std::ceil(std::min(bottom, 1e6f))));
    std::vector<float> crossings;
    for (int32_t row = first; row < last; ++row) {
        const float yc = float(row) + 0.5f;
        crossings.clear();
        for (const Line& l : lines) {
            // Each edge owns its upper end but not its lower one, so a corner exactly on a row
            // centre counts once. Edges from y 2 to 4.5 and 4.5 to 7 give one crossing at 4.5;
            // counting both would swap inside and outside for the rest of the row.
            if ((l.y0 <= yc && yc < l.y1) || (l.y1 <= yc && yc < l.y0)) {
                // An edge from (10, 2) to (20, 7) meets row 4, centre 4.5, at 10 + 2.5 * 10 / 5 =
                // 15.
                crossings.push_back(l.x0 + (yc - l.y0) * (l.x1 - l.x0) / (l.y1 - l.y0));
            }
        }
        std::sort(crossings.begin(), crossings.end());
        // Sorted crossings 3, 8, 12, 20 give spans 3..8 and 12..20. A last crossing without a
        // partner, as an open outline may leave, is dropped.
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const float x0 = std::max(crossings[i], float(f.clipLeft));
            const float x1 = std::min(crossings[i + 1], float(f.clipRight));
            // Clipping can reverse a pair that lies outside: 3..8 against a left clip of 10
            // becomes 10..8 and is skipped.
            if (x1 > x0) spans->push_back({x0, x1, row});
        }
    }
}

// Fills are drawn in index order, so a later one covers an earlier one where they overlap. All
// share the shape's edge list, and each pass picks out its own.
void flash_DrawShape(GRenderer* renderer, const GFxMovieDef& def, const swf::Shape& shape,
                     const swf::Matrix& matrix, const swf::ColorTransform& colour) {
    const GRenderer::Frame& f = renderer->GetFrame();
    const swf::Matrix toBuffer = matrix.Then(flash_FrameMatrix(f));
    std::vector<GRenderer::Span> spans;
    for (size_t i = 0; i < shape.fills.size(); ++i) {
        const swf::FillStyle& style = shape.fills[i];
        spans.clear();
        // Edges number fills from 1, since 0 means no fill on that side.
        flash_CollectSpans(f, shape.edges, static_cast<uint16_t>(i + 1), toBuffer, &spans);
        if (spans.empty()) continue;
        if (style.kind == swf::FillStyle::Kind::Bitmap) {
            GXTexObj* texture = def.GetBitmapTexture(style.bitmap);
            swf::Matrix bufferToTexel;
            // Chains texel to shape to buffer, then inverts it, because spans start from buffer
            // pixels. A matrix that can't be inverted skips this fill only.
            if (texture == nullptr || !style.bitmapMatrix.Then(toBuffer).Invert(&bufferToTexel)) continue;
            // Texels are multiplied by the vertex colour, so transforming white gives the tint for
            // the whole bitmap: a multiplier of 128 brings 255 to about 127, roughly halving that
            // channel.
            const uint8_t white[4] = {255, 255, 255, 255};
            uint8_t tint[4];
            colour.Apply(white, tint);
            // u is a * x + c * y + tx and v is b * x + d * y + ty, which is why c comes before b
            // in this list.
            renderer->FillSpansTextured(spans, texture,
                                        {bufferToTexel.a, bufferToTexel.c, bufferToTexel.tx, bufferToTexel.b,
                                         bufferToTexel.d, bufferToTexel.ty},
                                        GColor{tint[0], tint[1], tint[2], tint[3]});
            continue;
        }
        // Every kind except Bitmap arrives here, Unsupported included, and is filled with the
        // style's flat colour.
        const uint8_t in[4] = {style.colour.r, style.colour.g, style.colour.b, style.colour.a};
        uint8_t out[4];
        colour.Apply(in, out);
        renderer->FillSpans(spans, GColor{out[0], out[1], out[2], out[3]});
    }
}
