// Triangle set-up: vertices go to the screen through the viewport, are culled
// and clipped to the scissor, and each triangle is queued for the band
// workers with its edge functions in fixed point (1/16 pixel, top-left rule),
// its attribute planes and the texture level it reads. Lines and points are
// drawn as small quads. GPU thread only, between gx_BeginDraw and gx_EndDraw.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

std::vector<Tri> g_tris;
uint64_t g_triPixels = 0;
uint64_t g_triArea = 0;
bool g_setupBatchReady = false;

namespace {

struct ScreenVertex {
    float x, y;
    double z;      // 0 .. 0xFFFFFF
    float invW;
    float attrs[kMaxAttrs];  // divided by w when the projection is perspective
    float plain[kMaxAttrs];  // as given, for the level-of-detail estimate
};

void ToScreen(const GXHostState& s, const GXHostDrawSetup& d, const GXHostVertex& v,
              ScreenVertex& out) {
    const float w = d.perspective && v.clip[3] != 0.0f ? v.clip[3] : 1.0f;
    const float invW = 1.0f / w;
    const float* vp = s.viewport;
    out.x = vp[0] + vp[2] * 0.5f + v.clip[0] * invW * vp[2] * 0.5f;
    out.y = vp[1] + vp[3] * 0.5f - v.clip[1] * invW * vp[3] * 0.5f;
    // Clip-space depth runs from -1 (near) to 0 (far) on this processor.
    // GXSetZScaleOffset moves the depth (the engine's decals pull it nearer).
    const double z = (static_cast<double>(vp[5]) + static_cast<double>(v.clip[2]) * invW * (vp[5] - vp[4])) *
                         s.zScale + s.zOffset;
    out.z = z > 0.0 ? (z < 1.0 ? z : 1.0) * 16777215.0 : 0.0;  // not a number gives 0
    out.invW = invW;
    int n = 0;
    for (int chan = 0; chan < 2; ++chan) {
        if (d.colourAttr[chan] < 0) continue;
        for (int k = 0; k < 4; ++k) out.plain[n++] = v.colour[chan][k];
    }
    for (int t = 0; t < 8; ++t) {
        if (d.texAttr[t] < 0) continue;
        out.plain[n++] = v.tex[t][0];
        out.plain[n++] = v.tex[t][1];
        if (d.texProjective[t]) out.plain[n++] = v.tex[t][2];
    }
    for (int i = 0; i < n; ++i) out.attrs[i] = out.plain[i] * (d.perspective ? invW : 1.0f);
}

// The last flat triangle's attributes and stage result: a mesh of one
// colour shades once, not once a triangle.
struct FlatShade {
    bool valid = false;
    float attrs[kMaxAttrs];
    int colour[4];
};
FlatShade g_lastFlat;

// The batch that works out flat triangles' colours on the GPU thread.
Batch& SetupBatch(const GXHostDrawSetup& d) {
    static const std::unique_ptr<Batch> batch = std::make_unique<Batch>();
    if (!g_setupBatchReady) {
        PrepareBatch(d, *batch);
        g_setupBatchReady = true;
        g_lastFlat.valid = false;  // a new draw: other stages
    }
    return *batch;
}

// A triangle without textures whose corners share their colours gives every
// pixel the same stage result: it is run once here for one pixel, with the
// colours as given (the spans would only bring them back through 1 / w).
void ShadeIfFlat(const GXHostDrawSetup& d, const ScreenVertex* v[3], Tri& t) {
    if (d.textureCount != 0) return;
    for (int i = 0; i < d.attrCount; ++i) {
        const float a = v[0]->plain[i];
        if (!(a == v[1]->plain[i] && a == v[2]->plain[i])) return;  // also not a number
    }
    Batch& b = SetupBatch(d);
    const size_t bytes = sizeof(float) * static_cast<size_t>(d.attrCount);
    if (!g_lastFlat.valid || std::memcmp(g_lastFlat.attrs, v[0]->plain, bytes) != 0) {
        b.count = 1;
        for (int i = 0; i < d.attrCount; ++i) b.attrs[i][0] = v[0]->plain[i];
        RunTev(d, nullptr, b);
        for (int k = 0; k < 4; ++k) g_lastFlat.colour[k] = b.out[k][0];
        std::memcpy(g_lastFlat.attrs, v[0]->plain, bytes);
        g_lastFlat.valid = true;
    }
    std::copy(g_lastFlat.colour, g_lastFlat.colour + 4, t.flatColour);
    t.flat = true;
}

// Picks each texture's level and filter for one triangle from the ratio of
// its area in texels to its area in pixels.
void ChooseLevels(const GXHostDrawSetup& d, const ScreenVertex* v[3], float screenArea, Tri& tri) {
    for (int i = 0; i < d.stageCount; ++i) {
        const StageSetup& st = d.stages[i];
        if (st.texture < 0) continue;
        if (st.indTexture >= 0) {
            // Offsets are read texel by texel from the top level.
            tri.level[st.indTexture] = &d.textures[st.indTexture].decoded->levels[0];
            tri.linear[st.indTexture] = false;
        }
        const TexSetup& t = d.textures[st.texture];
        float lod = 0.0f;
        if (t.mipmap || t.minFilter != t.magFilter) {
            float uv[3][2];
            for (int k = 0; k < 3; ++k) {
                float q = st.projective ? v[k]->plain[st.coordAttr + 2] : 1.0f;
                if (q == 0.0f) q = 1.0f;
                uv[k][0] = v[k]->plain[st.coordAttr] / q * static_cast<float>(t.decoded->width);
                uv[k][1] = v[k]->plain[st.coordAttr + 1] / q * static_cast<float>(t.decoded->height);
            }
            const float texArea = std::fabs((uv[1][0] - uv[0][0]) * (uv[2][1] - uv[0][1]) -
                                            (uv[1][1] - uv[0][1]) * (uv[2][0] - uv[0][0]));
            lod = screenArea > 0.0f && texArea > 0.0f ? 0.5f * std::log2(texArea / screenArea) : 0.0f;
            lod += t.bias;
        }
        const GXHostDecoded& dec = *t.decoded;
        if (lod <= 0.0f) {
            tri.level[st.texture] = &dec.levels[0];
            tri.linear[st.texture] = t.magFilter != GX_NEAR;
            continue;
        }
        const GXTexFilter f = t.minFilter;
        tri.linear[st.texture] = !(f == GX_NEAR || f == GX_NEAR_MIP_NEAR || f == GX_NEAR_MIP_LIN);
        int level = 0;
        if (t.mipmap && f >= GX_NEAR_MIP_NEAR) {
            lod = std::clamp(lod, t.minLod, t.maxLod);
            level = std::clamp(static_cast<int>(lod + 0.5f), 0, static_cast<int>(dec.levels.size()) - 1);
        }
        tri.level[st.texture] = &dec.levels[static_cast<size_t>(level)];
    }
}

void FillTriangle(GXHostState& s, const ScreenVertex& a, const ScreenVertex& b,
                  const ScreenVertex& c, bool cullable) {
    const GXHostDrawSetup& d = g_setup;
    // Vertices far outside any frame (or not numbers, from bad vertex data)
    // are dropped rather than overflow the fixed-point setup.
    constexpr float kLimit = 1 << 20;
    for (const ScreenVertex* p : {&a, &b, &c}) {
        if (!(std::fabs(p->x) < kLimit && std::fabs(p->y) < kLimit)) return;
    }
    const int64_t X[3] = {std::llround(a.x * kSub), std::llround(b.x * kSub), std::llround(c.x * kSub)};
    const int64_t Y[3] = {std::llround(a.y * kSub), std::llround(b.y * kSub), std::llround(c.y * kSub)};
    int64_t area2 = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area2 == 0) return;
    // On screen (y down) a positive area is clockwise: the front face.
    const bool front = area2 > 0;
    if (cullable && (s.cull == GX_CULL_ALL || (s.cull == GX_CULL_FRONT && front) ||
                     (s.cull == GX_CULL_BACK && !front))) {
        return;
    }
    const ScreenVertex* v[3] = {&a, &b, &c};
    int64_t x[3] = {X[0], X[1], X[2]}, y[3] = {Y[0], Y[1], Y[2]};
    if (area2 < 0) {
        std::swap(v[1], v[2]);
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
        area2 = -area2;
    }
    // Scissor and frame-buffer bounds.
    const int64_t left = std::max<int64_t>(0, s.scissor[0]);
    const int64_t top = std::max<int64_t>(0, s.scissor[1]);
    const int64_t right = std::min<int64_t>(GXHostState::kWidth, int64_t{s.scissor[0]} + s.scissor[2]);
    const int64_t bottom = std::min<int64_t>(GXHostState::kHeight, int64_t{s.scissor[1]} + s.scissor[3]);
    const int64_t minY = std::max(top, FloorDiv(std::min({y[0], y[1], y[2]}), kSub));
    const int64_t maxY = std::min(bottom - 1, FloorDiv(std::max({y[0], y[1], y[2]}), kSub));
    const int64_t minX = std::max(left, FloorDiv(std::min({x[0], x[1], x[2]}), kSub));
    const int64_t maxX = std::min(right - 1, FloorDiv(std::max({x[0], x[1], x[2]}), kSub));
    if (minY > maxY || minX > maxX) return;

    g_tris.emplace_back();
    Tri& t = g_tris.back();
    t.minX = minX;
    t.maxX = maxX;
    t.minY = minY;
    t.maxY = maxY;
    const uint64_t box = static_cast<uint64_t>((maxY - minY + 1) * (maxX - minX + 1));
    g_triPixels += box;
    t.area = std::min(box, static_cast<uint64_t>(area2) / (2 * kSub * kSub));
    g_triArea += t.area;
    // Edge i runs from vertex i to vertex i + 1; E = ea x + eb y + ec >= 0 inside.
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        t.ea[i] = y[i] - y[j];
        t.eb[i] = x[j] - x[i];
        t.ec[i] = -(t.ea[i] * x[i] + t.eb[i] * y[i]);
        const bool topLeft = t.ea[i] > 0 || (t.ea[i] == 0 && t.eb[i] > 0);
        if (!topLeft) t.ec[i] -= 1;  // pixels exactly on the edge belong to the neighbour
        t.stepInverse[i] = t.ea[i] != 0 ? 1.0 / static_cast<double>(std::abs(t.ea[i]) * kSub) : 0.0;
    }
    // Attribute planes from the snapped positions: f = f0 + fx (x - x0) + fy (y - y0).
    t.fx0 = static_cast<double>(x[0]) / kSub;
    t.fy0 = static_cast<double>(y[0]) / kSub;
    const double dx1 = static_cast<double>(x[1] - x[0]) / kSub, dy1 = static_cast<double>(y[1] - y[0]) / kSub;
    const double dx2 = static_cast<double>(x[2] - x[0]) / kSub, dy2 = static_cast<double>(y[2] - y[0]) / kSub;
    const double inv = 1.0 / (dx1 * dy2 - dy1 * dx2);
    auto plane = [&](double f0, double f1, double f2, double& gx, double& gy) {
        gx = ((f1 - f0) * dy2 - (f2 - f0) * dy1) * inv;
        gy = ((f2 - f0) * dx1 - (f1 - f0) * dx2) * inv;
    };
    t.z0 = v[0]->z;
    plane(v[0]->z, v[1]->z, v[2]->z, t.zgx, t.zgy);
    t.w0 = v[0]->invW;
    t.wgx = t.wgy = 0;
    if (d.perspective) plane(v[0]->invW, v[1]->invW, v[2]->invW, t.wgx, t.wgy);
    for (int i = 0; i < d.attrCount; ++i) {
        double gx, gy;
        plane(v[0]->attrs[i], v[1]->attrs[i], v[2]->attrs[i], gx, gy);
        t.a0[i] = v[0]->attrs[i];
        t.agx[i] = static_cast<float>(gx);
        t.agy[i] = static_cast<float>(gy);
    }
    ChooseLevels(d, v, static_cast<float>(area2) / (2.0f * kSub * kSub), t);
    ShadeIfFlat(d, v, t);
}

}  // namespace

}  // namespace gx_raster

using namespace gx_raster;

void gx_DrawTriangle(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b,
                     const GXHostVertex& c) {
    ScreenVertex sa, sb, sc;
    ToScreen(s, g_setup, a, sa);
    ToScreen(s, g_setup, b, sb);
    ToScreen(s, g_setup, c, sc);
    FillTriangle(s, sa, sb, sc, true);
}

// Lines are quads as wide as the line width (in sixths of a pixel), widened
// across their minor axis; points are squares of the point size.
void gx_DrawLine(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b) {
    ScreenVertex p[2];
    ToScreen(s, g_setup, a, p[0]);
    ToScreen(s, g_setup, b, p[1]);
    const float half = std::max(1.0f, s.lineWidth / 6.0f) * 0.5f;
    const bool steep = std::fabs(p[1].y - p[0].y) > std::fabs(p[1].x - p[0].x);
    ScreenVertex q[4] = {p[0], p[0], p[1], p[1]};
    for (int i = 0; i < 4; ++i) {
        const float offset = (i == 0 || i == 3) ? -half : half;
        if (steep) q[i].x += offset;
        else q[i].y += offset;
    }
    FillTriangle(s, q[0], q[1], q[2], false);
    FillTriangle(s, q[0], q[2], q[3], false);
}

void gx_DrawPoint(GXHostState& s, const GXHostVertex& a) {
    ScreenVertex p;
    ToScreen(s, g_setup, a, p);
    const float half = std::max(1.0f, s.pointSize / 6.0f) * 0.5f;
    ScreenVertex q[4] = {p, p, p, p};
    q[0].x -= half; q[0].y -= half;
    q[1].x += half; q[1].y -= half;
    q[2].x += half; q[2].y += half;
    q[3].x -= half; q[3].y += half;
    FillTriangle(s, q[0], q[1], q[2], false);
    FillTriangle(s, q[0], q[2], q[3], false);
}
