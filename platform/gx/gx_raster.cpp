// The raster back-end's drawing: transforms the vertices of one primitive
// (position matrix 0, projection, viewport), culls, and fills triangles with
// the rasterised colour through stage 0's swap table, then the alpha compare,
// depth test, blending and update masks. GPU thread only.
#include <algorithm>
#include <cmath>

#include "platform/gx/gx_local.h"

namespace {

struct ScreenVertex {
    float x, y, z;
    float c[4];
};

bool Compare(GXCompare f, uint32_t a, uint32_t b) {
    switch (f) {
    case GX_NEVER: return false;
    case GX_LESS: return a < b;
    case GX_EQUAL: return a == b;
    case GX_LEQUAL: return a <= b;
    case GX_GREATER: return a > b;
    case GX_NEQUAL: return a != b;
    case GX_GEQUAL: return a >= b;
    case GX_ALWAYS: return true;
    }
    return true;
}

bool AlphaPasses(const GXHostState& s, uint8_t alpha) {
    const bool a = Compare(s.alphaComp[0], alpha, s.alphaRef[0]);
    const bool b = Compare(s.alphaComp[1], alpha, s.alphaRef[1]);
    switch (s.alphaOp) {
    case GX_AOP_AND: return a && b;
    case GX_AOP_OR: return a || b;
    case GX_AOP_XOR: return a != b;
    case GX_AOP_XNOR: return a == b;
    }
    return true;
}

float Factor(GXBlendFactor f, const float src[4], const float dst[4], int channel) {
    switch (f) {
    case GX_BL_ZERO: return 0.0f;
    case GX_BL_ONE: return 1.0f;
    case GX_BL_SRCCLR: return channel == 3 ? src[3] : src[channel];
    case GX_BL_INVSRCCLR: return 1.0f - (channel == 3 ? src[3] : src[channel]);
    case GX_BL_SRCALPHA: return src[3];
    case GX_BL_INVSRCALPHA: return 1.0f - src[3];
    case GX_BL_DSTALPHA: return dst[3];
    case GX_BL_INVDSTALPHA: return 1.0f - dst[3];
    }
    return 0.0f;
}

ScreenVertex Transform(const GXHostState& s, const GXHostVertex& v) {
    float eye[4];
    for (int r = 0; r < 3; ++r) {
        eye[r] = s.posMtx[r][0] * v.pos[0] + s.posMtx[r][1] * v.pos[1] +
                 s.posMtx[r][2] * v.pos[2] + s.posMtx[r][3];
    }
    eye[3] = 1.0f;
    float clip[4];
    for (int r = 0; r < 4; ++r) {
        clip[r] = s.projection[r][0] * eye[0] + s.projection[r][1] * eye[1] +
                  s.projection[r][2] * eye[2] + s.projection[r][3] * eye[3];
    }
    const float w = s.projectionType == GX_ORTHOGRAPHIC || clip[3] == 0.0f ? 1.0f : clip[3];
    const float nx = clip[0] / w, ny = clip[1] / w, nz = clip[2] / w;
    ScreenVertex out{};
    out.x = s.viewport[0] + (nx + 1.0f) * 0.5f * s.viewport[2];
    out.y = s.viewport[1] + (1.0f - ny) * 0.5f * s.viewport[3];
    // Clip-space depth runs from -1 (near) to 0 (far) on this processor.
    out.z = std::clamp(s.viewport[5] + nz * (s.viewport[5] - s.viewport[4]), 0.0f, 1.0f);
    uint8_t raw[4];
    const uint8_t* source = s.materialSrc == GX_SRC_VTX ? v.colour : &s.material.r;
    std::copy(source, source + 4, raw);
    const GXTevColorChan* table = s.swapTables[s.rasSwap];
    for (int i = 0; i < 4; ++i) out.c[i] = raw[table[i]] / 255.0f;
    return out;
}

void WritePixel(GXHostState& s, uint32_t x, uint32_t y, float z, const float c[4]) {
    const size_t index = static_cast<size_t>(y) * GXHostState::kWidth + x;
    uint8_t alpha = static_cast<uint8_t>(std::lround(std::clamp(c[3], 0.0f, 1.0f) * 255.0f));
    if (!AlphaPasses(s, alpha)) return;
    const uint32_t depth = static_cast<uint32_t>(std::lround(z * 0xFFFFFF));
    if (s.zCompare && !Compare(s.zFunction, depth, s.depth[index])) return;
    if (s.zCompare && s.zUpdate) s.depth[index] = depth;
    uint8_t* px = &s.colour[index * 4];
    float src[4], dst[4], out[4];
    for (int i = 0; i < 4; ++i) {
        src[i] = std::clamp(c[i], 0.0f, 1.0f);
        dst[i] = px[i] / 255.0f;
    }
    for (int i = 0; i < 4; ++i) {
        switch (s.blend) {
        case GX_BM_BLEND:
            out[i] = src[i] * Factor(s.blendSrc, src, dst, i) + dst[i] * Factor(s.blendDst, src, dst, i);
            break;
        case GX_BM_SUBTRACT: out[i] = dst[i] - src[i]; break;
        default: out[i] = src[i]; break;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (i < 3 ? !s.colourUpdate : !s.alphaUpdate) continue;
        px[i] = static_cast<uint8_t>(std::lround(std::clamp(out[i], 0.0f, 1.0f) * 255.0f));
    }
}

void FillTriangle(GXHostState& s, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c) {
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0.0f) return;
    // On screen (y down) a positive area is clockwise: the front face.
    const bool front = area > 0.0f;
    if (s.cull == GX_CULL_ALL || (s.cull == GX_CULL_FRONT && front) ||
        (s.cull == GX_CULL_BACK && !front)) {
        return;
    }
    const float left = std::max<float>(static_cast<float>(s.scissor[0]), 0.0f);
    const float top = std::max<float>(static_cast<float>(s.scissor[1]), 0.0f);
    const float right = std::min<float>(static_cast<float>(s.scissor[0] + s.scissor[2]),
                                        static_cast<float>(GXHostState::kWidth));
    const float bottom = std::min<float>(static_cast<float>(s.scissor[1] + s.scissor[3]),
                                         static_cast<float>(GXHostState::kHeight));
    const int x0 = static_cast<int>(std::max(left, std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = static_cast<int>(std::min(right, std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = static_cast<int>(std::max(top, std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = static_cast<int>(std::min(bottom, std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
            float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
            float w2 = 1.0f - w0 - w1;
            // Top-left fill rule, so that shared edges draw once.
            if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
            float colour[4];
            for (int i = 0; i < 4; ++i) colour[i] = w0 * a.c[i] + w1 * b.c[i] + w2 * c.c[i];
            WritePixel(s, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                       w0 * a.z + w1 * b.z + w2 * c.z, colour);
        }
    }
}

}  // namespace

void gx_RasterPrimitive(GXHostState& s) {
    std::vector<ScreenVertex> v;
    v.reserve(s.vertices.size());
    for (const GXHostVertex& in : s.vertices) v.push_back(Transform(s, in));
    const size_t n = v.size();
    switch (s.primitive) {
    case GX_QUADS:
        for (size_t i = 0; i + 3 < n; i += 4) {
            FillTriangle(s, v[i], v[i + 1], v[i + 2]);
            FillTriangle(s, v[i], v[i + 2], v[i + 3]);
        }
        break;
    case GX_TRIANGLES:
        for (size_t i = 0; i + 2 < n; i += 3) FillTriangle(s, v[i], v[i + 1], v[i + 2]);
        break;
    case GX_TRIANGLESTRIP:
        for (size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0) FillTriangle(s, v[i], v[i + 1], v[i + 2]);
            else FillTriangle(s, v[i + 1], v[i], v[i + 2]);
        }
        break;
    case GX_TRIANGLEFAN:
        for (size_t i = 1; i + 1 < n; ++i) FillTriangle(s, v[0], v[i], v[i + 1]);
        break;
    default:
        break;  // lines and points are not drawn by the host yet
    }
}
