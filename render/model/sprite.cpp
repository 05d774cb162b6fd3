// Sprite generators and the UV rasteriser: generator records shared by key,
// and the walk of an element's triangles in UV space that queues one quad
// per visible grid cell, faded between a near and a far distance that scale
// with the size of a cell. Everything a run needs lives on the stack.
#include "render/model/sprite.h"

#include <cmath>
#include <cstring>

#include "render/model/geo_reader.h"
#include "engine/base/mem.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/mat.h"
#include "render/model/tex_list.h"

namespace {

// One generator record in a singly linked list searched by key. Callers receive a pointer to
// st_Record inside the node, so a node must neither move nor be freed while such a pointer is in
// use.
struct Node {
    uint32_t ul_Key;
    MAT_tdst_SpriteGen_ st_Record;
    Node* pst_Next;
};
Node* s_all = nullptr;  // MAT_SPRT_AllSprt

// Offsets along U and V, from -0.05 to 0.05, and size noise, from -0.5 to 0.5. Line indexes all
// three with the same value of 0 to 255.
float s_tableU[256], s_tableV[256], s_tableS[256];
bool s_tablesFilled = false;
// Quads queued by the latest MAT_RasterizeUV call, which clears it on entry; Line adds to it.
uint32_t s_lastCount = 0;

// The platform's C generator's recurrence, so that runs are reproducible.
uint32_t s_seed = 1;
// Gives 15 bits, 0 to 32767. From seed 1 the first state is 1103527590, whose upper part is 16838.
uint32_t NextRandom() {
    s_seed = s_seed * 1103515245u + 12345u;
    return (s_seed >> 16) & 0x7FFF;
}

// Draws U, V and S in turn for entries 0 to 127, so changing the order of the draws changes all
// three tables. With the first draw, 16838 & 0xFF = 198, so s_tableU[0] = 0.1 * (198 / 255 - 0.5),
// about 0.028.
void FillTables() {
    for (int i = 0; i < 128; ++i) {
        s_tableU[i] = 0.1f * (static_cast<float>(NextRandom() & 0xFF) / 255.0f - 0.5f);
        s_tableV[i] = 0.1f * (static_cast<float>(NextRandom() & 0xFF) / 255.0f - 0.5f);
        s_tableS[i] = static_cast<float>(NextRandom() & 0xFF) / 255.0f - 0.5f;
    }
    // The upper half mirrors the lower: entry 128 equals 127 and entry 255 equals 0, so an index
    // that wraps from 255 to 0 meets the same value.
    for (int k = 0; k < 128; ++k) {
        s_tableU[128 + k] = s_tableU[127 - k];
        s_tableV[128 + k] = s_tableV[127 - k];
        s_tableS[128 + k] = s_tableS[127 - k];
    }
    s_tablesFilled = true;
}

// ---- the rasteriser ----------------------------------------------------------

constexpr int kAttributes = 11;  // x, y, z, weight, four channels, grid U, grid V, key
// Offsets into Vertex::a. The key is scratch space: the vertex's distance from whichever plane
// SetKeys was last given, and Clip cuts on it.
constexpr int kPos = 0, kWeight = 3, kColour = 4, kU = 8, kV = 9, kKey = 10;
// Cutting a convex polygon by a plane adds at most one vertex, so a triangle stays far below this
// through the cuts made in Triangle.
constexpr int kMaxPolygon = 32;

// Position, colour, grid coordinates and key share one array so that a single loop interpolates
// them all at a cut.
struct Vertex {
    float a[kAttributes];
};
struct Polygon {
    Vertex v[kMaxPolygon];
    int n = 0;
};

// State of one MAT_RasterizeUV call. The camera axes, planes and sizeBase are set once; A, B,
// normal and size are rewritten by Triangle for the triangle at hand and read by Line.
struct Run {
    GDInterface* device;
    const MAT_tdst_SpriteGen_* gen;
    uint32_t layerFlags;
    uint32_t blend;
    MATH_tdst_Vector_ right, up, normal;
    MATH_tdst_Vector_ planeN[5];
    float planeD[5];
    float cot;
    float sizeBase;
    MATH_tdst_Vector_ A, B;
    float size;
};

Vertex Lerp(const Vertex& p, const Vertex& q, float t) {
    Vertex r;
    for (int i = 0; i < kAttributes; ++i) r.a[i] = p.a[i] + (q.a[i] - p.a[i]) * t;
    return r;
}

// One Sutherland-Hodgman pass on the key: vertices at or under the
// threshold go to kept, the others to beyond; crossings go to both.
void Clip(const Polygon& in, float threshold, Polygon* kept, Polygon* beyond) {
    // Both outputs are emptied before the input is read, so neither may be the input polygon;
    // callers copy the result back afterwards.
    kept->n = beyond->n = 0;
    for (int i = 0; i < in.n; ++i) {
        const Vertex& p = in.v[i];
        const Vertex& q = in.v[(i + 1) % in.n];
        const bool pIn = p.a[kKey] <= threshold, qIn = q.a[kKey] <= threshold;
        if (pIn) {
            if (kept->n < kMaxPolygon) kept->v[kept->n++] = p;
        } else if (beyond->n < kMaxPolygon) {
            beyond->v[beyond->n++] = p;
        }
        if (pIn != qIn) {
            // The ends lie on different sides of the threshold, so their keys differ and the
            // divisor is not zero. Keys 1 and 5 with threshold 2 give t = 0.25.
            const float t = (threshold - p.a[kKey]) / (q.a[kKey] - p.a[kKey]);
            Vertex x = Lerp(p, q, t);
            x.a[kWeight] = 1.0f;
            if (kept->n < kMaxPolygon) kept->v[kept->n++] = x;
            if (beyond->n < kMaxPolygon) beyond->v[beyond->n++] = x;
        }
    }
}

// Signed distance along n, scaled by n's length: negative behind the plane, zero on it. Must run
// again whenever the plane changes, because Clip sees only the stored key.
void SetKeys(Polygon* p, const MATH_tdst_Vector_& n, float offset) {
    for (int i = 0; i < p->n; ++i)
        p->v[i].a[kKey] = n.x * p->v[i].a[0] + n.y * p->v[i].a[1] + n.z * p->v[i].a[2] - offset;
}

// Queues the quads of grid column x between p, the end with the lower grid V, and q. Rows are
// half-open: from V 2.3 to 5.0 it draws 3 and 4, so a row exactly on q is left to the triangle
// that continues from there.
void Line(Run& run, int32_t x, const Vertex& p, const Vertex& q) {
    auto vs = static_cast<int32_t>(std::ceil(p.a[kV]));
    auto ve = static_cast<int32_t>(std::floor(q.a[kV]));
    if (static_cast<float>(ve) < q.a[kV]) ++ve;  // cells v with v < q's grid V
    const auto grid = static_cast<int32_t>(MAT_Cul_SPR_Grid);
    // Without repeat in V the rows are held to 0 up to grid - 1.
    if ((run.layerFlags & MAT_Cul_LF_RepeatV) == 0) {
        if (q.a[kV] < 0.0f || vs > grid) return;
        if (ve > grid) ve = grid;
        if (vs < 0) vs = 0;
    }
    if (ve <= vs) return;
    const float span = q.a[kV] - p.a[kV];
    // The start row plus k is v itself, so the table index depends on x and v alone and a cell
    // keeps its jitter wherever clipping starts the column. For x = 5, v = 3: 3 + 32 + 2 + 1 = 38,
    // and 38 ^ 5 = 35.
    const uint32_t seed = static_cast<uint32_t>(vs) + (1u << (x & 15)) + ((static_cast<uint32_t>(x) >> 1) & 15) +
                          ((static_cast<uint32_t>(x) >> 2) & 7);
    for (int32_t v = vs, k = 0; v < ve; ++v, ++k) {
        const float t = span > 0.0f ? (static_cast<float>(v) - p.a[kV]) / span : 0.0f;
        const Vertex c = Lerp(p, q, t);
        const uint32_t i = ((seed + static_cast<uint32_t>(k)) & 255) ^ (static_cast<uint32_t>(x) & 255);
        // ju and jv are fractions of a cell, since they multiply the per-cell steps A and B; with
        // f_Jitter 1 a sprite moves at most 0.05 cell each way.
        const float ju = run.gen->f_Jitter * s_tableU[i], jv = run.gen->f_Jitter * s_tableV[i];
        // The absolute value keeps the shift on one side of the surface, along the normal when
        // f_NormalJitter is positive.
        const float jn = run.gen->f_NormalJitter * std::fabs(s_tableV[i]);
        const MATH_tdst_Vector_ at{c.a[0] + run.A.x * ju + run.B.x * jv + run.normal.x * jn,
                                   c.a[1] + run.A.y * ju + run.B.y * jv + run.normal.y * jn,
                                   c.a[2] + run.A.z * ju + run.B.z * jv + run.normal.z * jn};
        float size = run.size;
        // The weight is 1 up to the near distance and falls to 0 at the far one, so sprites shrink
        // away instead of vanishing at full size.
        if (run.gen->uw_Flags & MAT_Cuw_SPR_SizeByDistance) size *= c.a[kWeight];
        if (run.gen->uw_Flags & MAT_Cuw_SPR_SizeByAlpha) size *= c.a[kColour + 3] / 255.0f;
        size *= 1.0f + run.gen->f_SizeNoise * s_tableS[i];
        // An empty quad is neither queued nor counted.
        if (size == 0.0f) continue;
        uint32_t colour = 0;
        for (int ch = 0; ch < 4; ++ch) {
            float value = c.a[kColour + ch];
            // Clamped before packing: a value above 255 would spill into the next channel, and a
            // negative one cannot be converted to unsigned.
            value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
            colour |= static_cast<uint32_t>(value) << (8 * ch);
        }
        MAT_tdst_SpriteQuad_ quad;
        MATH_tdst_Vector_ e1, e2;
        // In the surface, size counts in cells because A and B are one-cell steps; facing the
        // camera, it multiplies the camera's axes. Either way it is half the quad's side.
        if (run.gen->uw_Flags & MAT_Cuw_SPR_InSurface) {
            e1 = run.A;
            e2 = run.B;
        } else {
            e1 = run.right;
            e2 = run.up;
        }
        const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        // The first table turned by half a turn: the winding is the same, but the corners start
        // from the diagonally opposite one.
        const float surface[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int corner = 0; corner < 4; ++corner) {
            const float* s = (run.gen->uw_Flags & MAT_Cuw_SPR_InSurface) ? surface[corner] : signs[corner];
            quad.ast_Corners[corner] = {at.x + size * (s[0] * e1.x + s[1] * e2.x), at.y + size * (s[0] * e1.y + s[1] * e2.y),
                                        at.z + size * (s[0] * e1.z + s[1] * e2.z)};
        }
        quad.ul_Color = colour;
        (void)run.device->Request(MAT_Cul_Request_Sprite, reinterpret_cast<uintptr_t>(&quad));
        ++s_lastCount;
    }
}

// The polygon's columns: at each integer grid U the two edge points.
void Scan(Run& run, const Polygon& poly) {
    if (poly.n < 3) return;
    float umin = poly.v[0].a[kU], umax = umin;
    for (int i = 1; i < poly.n; ++i) {
        umin = std::fmin(umin, poly.v[i].a[kU]);
        umax = std::fmax(umax, poly.v[i].a[kU]);
    }
    auto first = static_cast<int32_t>(std::ceil(umin));
    auto last = static_cast<int32_t>(std::floor(umax));
    if ((run.layerFlags & MAT_Cul_LF_RepeatU) == 0) {
        if (first < 0) first = 0;
        if (last > static_cast<int32_t>(MAT_Cul_SPR_Grid)) last = static_cast<int32_t>(MAT_Cul_SPR_Grid);
    }
    for (int32_t x = first; x <= last; ++x) {
        const auto fx = static_cast<float>(x);
        bool have = false;
        Vertex lo{}, hi{};
        for (int i = 0; i < poly.n; ++i) {
            const Vertex& p = poly.v[i];
            const Vertex& q = poly.v[(i + 1) % poly.n];
            const float a = p.a[kU], b = q.a[kU];
            // An edge of constant U would divide by zero; its end points are found through the
            // neighbouring edges.
            if ((fx < std::fmin(a, b)) || (fx > std::fmax(a, b)) || a == b) continue;
            const Vertex c = Lerp(p, q, (fx - a) / (b - a));
            // The polygon is convex, so a column meets it in one stretch and the lowest and
            // highest crossings bound it. A column touching a single corner leaves lo equal to hi,
            // for which Line draws nothing.
            if (!have) {
                lo = hi = c;
                have = true;
            } else if (c.a[kV] < lo.a[kV]) {
                lo = c;
            } else if (c.a[kV] > hi.a[kV]) {
                hi = c;
            }
        }
        if (have) Line(run, x, lo, hi);
    }
}

MATH_tdst_Vector_ Sub(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(const MATH_tdst_Vector_& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Turns one triangle into grid-space vertices, derives the position step per cell, clips to the
// view, then cuts by depth into a fading band and a full-strength band for Scan. The caller must
// have checked the indices. Culls come before the clipping, as they need just the three corners.
void Triangle(Run& run, const MATH_tdst_Vector_* points, const GEO_tdst_UV_* uvs, const MATH_tdst_Vector_* normals,
              const uint32_t* colours, const uint16_t pi[3], const uint16_t ui[3]) {
    Polygon poly;
    poly.n = 3;
    uint32_t any = 0;
    const uint32_t constant = run.device->pst_ComputingBuffers != nullptr ? run.device->pst_ComputingBuffers->ul_ConstantColor : 0;
    // In blend modes from 4 up the fade below dims the colour channels instead of alpha; this flag
    // also scales them by alpha beforehand.
    const bool premultiply = (run.gen->uw_Flags & MAT_Cuw_SPR_PremultiplyAdditive) != 0 && run.blend >= 4;
    for (int k = 0; k < 3; ++k) {
        Vertex& v = poly.v[k];
        const MATH_tdst_Vector_& p = points[pi[k]];
        const MATH_tdst_Vector_& n = normals[pi[k]];
        const float h = 0.1f * run.gen->f_Height;
        v.a[0] = p.x + n.x * h;
        v.a[1] = p.y + n.y * h;
        v.a[2] = p.z + n.z * h;
        v.a[kWeight] = 1.0f;
        v.a[kU] = static_cast<float>(MAT_Cul_SPR_Grid) * uvs[ui[k]].fU;
        v.a[kV] = static_cast<float>(MAT_Cul_SPR_Grid) * uvs[ui[k]].fV;
        const uint32_t c = colours != nullptr ? colours[pi[k]] : constant;
        any |= c;
        const float alpha = 0.9f * static_cast<float>(c >> 24) + 0.05f;
        for (int ch = 0; ch < 4; ++ch) {
            const auto byte = static_cast<float>((c >> (8 * ch)) & 0xFF);
            // Byte 200 with alpha 128: alpha becomes 115.25, and the premultiplied channel 0.9 *
            // 0.452 * 200 + 0.05, about 81.4. Without premultiplying it is 180.05.
            v.a[kColour + ch] = premultiply && ch < 3 ? 0.9f * (alpha / 255.0f) * byte + 0.05f : 0.9f * byte + 0.05f;
        }
        v.a[kKey] = 0.0f;
    }
    // any is the OR of the corner colours, so this holds when red, green and blue are below 4 at
    // all three corners; the next test does the same for alpha.
    if ((any & 0x00FCFCFCu) == 0 && run.blend >= 4) return;
    if (any < 0x04000000u && (run.gen->uw_Flags & MAT_Cuw_SPR_KeepTransparent) == 0) return;
    // Position steps of one cell along U and V, from the plane in grid space.
    const Vertex &p0 = poly.v[0], &p1 = poly.v[1], &p2 = poly.v[2];
    float umin = std::fmin(p0.a[kU], std::fmin(p1.a[kU], p2.a[kU]));
    float umax = std::fmax(p0.a[kU], std::fmax(p1.a[kU], p2.a[kU]));
    // No integer column lies between the extremes, so Scan would find nothing: 2.2 to 2.7 is
    // dropped, 2.0 to 2.5 is kept for column 2.
    if (std::floor(umin) == std::floor(umax) && std::ceil(umin) == std::ceil(umax)) return;
    const float du1 = p1.a[kU] - p0.a[kU], dv1 = p1.a[kV] - p0.a[kV];
    const float du2 = p2.a[kU] - p0.a[kU], dv2 = p2.a[kV] - p0.a[kV];
    const float det = du1 * dv2 - du2 * dv1;
    // The determinant is twice the triangle's area in cells; when the UVs collapse to a line there
    // is no step per cell to solve for.
    if (std::fabs(det) < 1e-12f) return;
    MATH_tdst_Vector_ e1 = Sub({p1.a[0], p1.a[1], p1.a[2]}, {p0.a[0], p0.a[1], p0.a[2]});
    MATH_tdst_Vector_ e2 = Sub({p2.a[0], p2.a[1], p2.a[2]}, {p0.a[0], p0.a[1], p0.a[2]});
    // Solves e1 = du1 * A + dv1 * B and e2 = du2 * A + dv2 * B. With du1 = 2, dv1 = 0, du2 = 0,
    // dv2 = 4, the determinant is 8; an e1 of length 6 gives A length 3, an e2 of length 8 gives B
    // length 2.
    run.A = {(e1.x * dv2 - e2.x * dv1) / det, (e1.y * dv2 - e2.y * dv1) / det, (e1.z * dv2 - e2.z * dv1) / det};
    run.B = {(e2.x * du1 - e1.x * du2) / det, (e2.y * du1 - e1.y * du2) / det, (e2.z * du1 - e1.z * du2) / det};
    const MATH_tdst_Vector_ cross{run.A.y * run.B.z - run.A.z * run.B.y, run.A.z * run.B.x - run.A.x * run.B.z,
                                  run.A.x * run.B.y - run.A.y * run.B.x};
    // The side of a square with the cell's area. A right-angled 3 by 2 cell gives 2.45; at a
    // stretch limit of 1.2 the longest side allowed is 2.94, so that triangle is skipped.
    const float P = std::sqrt(Length(cross));
    if (std::fmax(Length(run.A), Length(run.B)) > run.gen->f_StretchLimit * P) return;
    const float P2 = 200.0f * P;
    run.size = run.sizeBase * ((run.gen->uw_Flags & MAT_Cuw_SPR_AbsoluteSize) ? 1.0f : P2);
    run.normal = normals[pi[0]];
    // Slack that keeps points slightly outside a side plane, whose sprites may still reach into
    // view.
    const float margin = (run.gen->uw_Flags & MAT_Cuw_SPR_AbsoluteSize) ? 0.03f * P + 0.1f * run.sizeBase
                                                                          : 0.03f * run.sizeBase * P2 / 200.0f;
    Polygon kept, beyond;
    for (int plane = 0; plane < 4; ++plane) {
        // The side planes' normals point out of the view, so the part to keep is the one with keys
        // at or under the margin.
        SetKeys(&poly, run.planeN[plane], run.planeD[plane]);
        Clip(poly, margin, &kept, &beyond);
        poly = kept;
        if (poly.n == 0) return;
    }
    // From here the key is depth in front of the eye, and it stays so through the banding.
    SetKeys(&poly, run.planeN[4], run.planeD[4]);
    float dmin = poly.v[0].a[kKey], dmax = dmin;
    for (int i = 1; i < poly.n; ++i) {
        dmin = std::fmin(dmin, poly.v[i].a[kKey]);
        dmax = std::fmax(dmax, poly.v[i].a[kKey]);
    }
    if (dmax < 0.01f) return;
    // Both distances grow with the cell's size and with a narrower field of view. For P = 0.1, cot
    // = 1 and f_FadeRange = 1, far is 16 and near 2.5.
    const float far = 0.8f * P2 * run.cot * run.gen->f_FadeRange;
    const float near = 0.125f * P2 * run.cot * run.gen->f_FadeRange;
    if (dmin > far) return;
    if (dmin < 0.01f) {
        Clip(poly, 0.01f, &kept, &beyond);
        poly = beyond;
    }
    if (dmax > far) {
        Clip(poly, far, &kept, &beyond);
        poly = kept;
    }
    float top = dmax > near ? far : near;
    // At most two passes: near to far, then everything up to near. The bottom of -1e17 puts all
    // that remains into the last band and then ends the loop.
    while (poly.n > 0 && dmin <= top) {
        const float bottom = top > near ? near : -1e17f;
        Clip(poly, bottom, &kept, &beyond);
        Polygon band = beyond;
        for (int i = 0; i < band.n; ++i) {
            Vertex& v = band.v[i];
            // Linear in depth, so interpolating between the corners stays exact. With near 2.5 and
            // far 16, depth 9.25 gives 0.5.
            if (bottom > -1e16f) v.a[kWeight] = (top - v.a[kKey]) / (top - bottom);
            else v.a[kWeight] = 1.0f;
            if (run.gen->uw_Flags & MAT_Cuw_SPR_Fade) {
                if (v.a[kWeight] < 0.0f) v.a[kWeight] = 0.0f;
                // Modes below 4 fade through alpha alone, the others through red, green and blue.
                // The 0.05 offset is taken off and put back so that it is not scaled.
                const int firstCh = run.blend < 4 ? 3 : 0, lastCh = run.blend < 4 ? 3 : 2;
                for (int ch = firstCh; ch <= lastCh; ++ch)
                    v.a[kColour + ch] = (v.a[kColour + ch] - 0.05f) * v.a[kWeight] + 0.05f;
            }
        }
        Scan(run, band);
        poly = kept;
        top = bottom;
    }
}

}  // namespace

// A known key returns its existing record, ignoring data, with the texture index taken again. A
// new key gets the defaults when there is no data. Null means the data was too short or the
// allocation failed, and in both cases the list is unchanged.
void* MAT_pst_SpriteGen_Load(uint32_t key, const char* data, uint32_t size) {
    for (Node* node = s_all; node != nullptr; node = node->pst_Next) {
        if (node->ul_Key != key) continue;
        node->st_Record.w_TextureIndex = MAT_w_TakeTexture(node->st_Record.ul_TextureKey);
        return &node->st_Record;
    }
    if (data != nullptr && size != 0 && size < MAT_Cul_SpriteGenFileSize) return nullptr;
    auto* node = static_cast<Node*>(_MEM_p_Alloc(sizeof(Node), "MAT_SpriteGen"));
    if (node == nullptr) return nullptr;
    std::memset(node, 0, sizeof *node);
    node->ul_Key = key;
    node->pst_Next = s_all;
    s_all = node;
    MAT_tdst_SpriteGen_& r = node->st_Record;
    if (data == nullptr || size == 0) {
        // Positional values: they must follow the order of the record's fields.
        r = {0xC0DE1999u, 0xC0DE2000u, 0xFFFFFFFFu, 0, -1, 1.0f, 0.0f, 0x80000000u, 0.0f, 0.0f, 1.0f, 1.2f,
             0xFFFFFFFFu, nullptr, 1.0f, 0.0f, 0};
        return &r;
    }
    // The reads must follow the file's order. The two discarded values sit where the record holds
    // its texture index and bump map pointer, which are filled from their keys after the reads.
    GEO_Reader in(const_cast<char*>(data), data + size, false);
    r.ul_FormatA = in.U32();
    r.ul_FormatB = in.U32();
    r.ul_TextureKey = in.U32();
    r.uw_Flags = in.U16();
    (void)in.U16();
    r.f_Size = in.F32();
    r.f_Height = in.F32();
    r.ul_Word24 = in.U32();
    r.f_Jitter = in.F32();
    r.f_SizeNoise = in.F32();
    r.f_FadeRange = in.F32();
    r.f_StretchLimit = in.F32();
    r.ul_BumpKey = in.U32();
    (void)in.U32();
    r.f_Float52 = in.F32();
    r.f_NormalJitter = in.F32();
    r.ul_Word60 = in.U32();
    r.w_TextureIndex = MAT_w_TakeTexture(r.ul_TextureKey);
    r.p_BumpMap = MAT_pst_BumpMap_Add(r.ul_BumpKey);
    return &r;
}

void MAT_SpriteGen_Close() {}

void* MAT_pst_BumpMap_Add(uint32_t) { return nullptr; }

uint32_t MAT_ul_SPR_LastCount() { return s_lastCount; }

// Sets up the camera planes and axes once, then passes each triangle with valid indices to
// Triangle. Nothing is sent to the device until the layer's texture is known to carry a sprite
// generator; after that the before and after requests are both sent, even if no quad is queued
// between them.
void MAT_RasterizeUV(GDInterface* device, GEO_tdst_Object_* mesh, MAT_tdst_MTLevel_* layer,
                     GEO_tdst_ElementIndexedTriangles_* element) {
    s_lastCount = 0;
    if (device == nullptr || mesh == nullptr || layer == nullptr || element == nullptr) return;
    if (mesh->dst_PointNormal == nullptr || mesh->dst_UV == nullptr || element->dst_Triangle == nullptr) return;
    const TEX_tdst_Data_* entry = TEX_List_GetTexture(static_cast<int16_t>(layer->s_TextureId));
    if (entry == nullptr || entry->p_SpriteGen == nullptr) return;
    Run run{};
    run.device = device;
    run.gen = static_cast<const MAT_tdst_SpriteGen_*>(entry->p_SpriteGen);
    run.layerFlags = layer->ul_LayerFlags;
    run.blend = MAT_ul_BlendMode(layer->ul_LayerFlags);
    const CAM_tdst_Camera_& camera = device->st_Camera;
    const float half = camera.f_FieldOfVision * 0.5f;
    const float c = std::cos(half), s = std::sin(half);
    // A zero field of view gives 0 rather than a division by zero.
    run.cot = s != 0.0f ? c / s : 0.0f;
    const MATH_tdst_Matrix_& V = camera.st_InverseMatrix;
    const MATH_tdst_Matrix_& W = camera.st_Matrix;
    const MATH_tdst_Vector_ eye = W.T;
    // The camera's own right and up axes (the first and second rows of its
    // matrix): quads facing the camera then wind as the meshes do.
    run.right = {V.Ix, V.Jx, V.Kx};
    run.up = {V.Iy, V.Jy, V.Ky};
    // Camera-space normals, z forward: four pointing out of the sides, then the view direction. At
    // a half angle of 45 degrees the second gives (0, 3, 2) a key of 0.71, outside, and (0, 1, 2)
    // a key of -0.71, inside. One half angle serves both directions.
    const MATH_tdst_Vector_ dirs[5] = {{0, -c, -s}, {0, c, -s}, {-c, 0, -s}, {c, 0, -s}, {0, 0, 1}};
    for (int i = 0; i < 5; ++i) {
        MATH_tdst_Vector_ at;
        MATH_TransformVertex(&at, &W, &dirs[i]);
        // Subtracting the eye removes the translation and leaves a direction; the offset below
        // then makes the key zero at the eye.
        run.planeN[i] = Sub(at, eye);
        run.planeD[i] = run.planeN[i].x * eye.x + run.planeN[i].y * eye.y + run.planeN[i].z * eye.z;
    }
    run.sizeBase = 0.01f * run.gen->f_Size;
    device->SetTextureBlending(static_cast<uint32_t>(static_cast<int32_t>(run.gen->w_TextureIndex)), layer->ul_LayerFlags,
                               layer->ul_MotionWord, 0);
    (void)device->Request(MAT_Cul_Request_BeforeSprites, 0);
    if (!s_tablesFilled) FillTables();
    const auto* points = static_cast<const MATH_tdst_Vector_*>(mesh->dst_Point);
    // Point 0's colour is the second word of the array.
    const uint32_t* colours = mesh->dul_PointColors != nullptr ? mesh->dul_PointColors + 1 : nullptr;
    const bool sameIndices = (device->ul_CurrentObjectFlags & 0x2) != 0;
    for (int32_t t = 0; t < element->l_NbTriangles; ++t) {
        const GEO_tdst_IndexedTriangle_& tri = element->dst_Triangle[t];
        bool inside = true;
        // Normals and colours are read with the point index too, so those arrays must be as long
        // as the points. One index out of range drops the whole triangle.
        for (int k = 0; k < 3; ++k) {
            inside = inside && tri.auw_Index[k] < static_cast<uint32_t>(mesh->l_NbPoints) &&
                     (sameIndices ? tri.auw_Index[k] : tri.auw_UV[k]) < static_cast<uint32_t>(mesh->l_NbUVs);
        }
        if (!inside) continue;
        Triangle(run, points, mesh->dst_UV, mesh->dst_PointNormal, colours, tri.auw_Index,
                 sameIndices ? tri.auw_Index : tri.auw_UV);
    }
    (void)device->Request(MAT_Cul_Request_AfterSprites, 0);
}
