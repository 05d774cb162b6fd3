// The vertex path of the raster back-end: descriptors and formats, the
// immediate vertex calls (written big-endian into the command, as the FIFO
// carries them), display lists, and for each vertex the fetch (direct or
// from an array), the transform, both lighting channels and the texture
// coordinate generators; then primitive assembly and clipping against the
// near and far planes before the triangles go to the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gx/gx_local.h"

namespace {

// ---- reading components ---------------------------------------------------------

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// Array elements are reached by an arbitrary byte stride, so they may be unaligned; the copy
// avoids an unaligned typed read.
uint16_t Host16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t Host32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Type codes outside the named integer ones count as four bytes, and ReadComponents has the
// matching default, so the two switches must change together.
int ComponentBytes(uint32_t type) {
    switch (type) {
    case GX_U8:
    case GX_S8: return 1;
    case GX_U16:
    case GX_S16: return 2;
    default: return 4;
    }
}

// The default takes in GX_RGBX8, whose fourth byte occupies space although ReadColour ignores it.
int ColourBytes(uint32_t type) {
    switch (type) {
    case GX_RGB565:
    case GX_RGBA4: return 2;
    case GX_RGB8:
    case GX_RGBA6: return 3;
    default: return 4;
    }
}

// The same count code means different things per attribute, so attr has to be tested first;
// normals have three components whatever the code says.
int ComponentCount(uint32_t attr, uint32_t count) {
    if (attr == GX_VA_POS) return count == GX_POS_XY ? 2 : 3;
    if (attr == GX_VA_NRM) return 3;
    return count == GX_TEX_S ? 1 : 2;  // texture coordinates
}

// Bytes of one value of an attribute as a format lays it out.
int ValueBytes(uint32_t attr, const GXHostAttrFmt& f) {
    // Attributes numbered below GX_VA_POS are the matrix indices, which take one byte and have no
    // format.
    if (attr < GX_VA_POS) return 1;
    if (attr == GX_VA_CLR0 || attr == GX_VA_CLR1) return ColourBytes(f.type);
    return ComponentCount(attr, f.count) * ComponentBytes(f.type);
}

// Components as floats; bigEndian selects the stream's order, else host order.
void ReadComponents(const uint8_t* p, uint32_t attr, const GXHostAttrFmt& f, bool bigEndian,
                    float* out) {
    const int n = ComponentCount(attr, f.count);
    // The value is fixed point: with fraction 8 the scale is 1/256, so a raw 128 becomes 0.5. The
    // cap at 31 keeps the shift within 32 bits.
    const float scale = 1.0f / static_cast<float>(1u << std::min<int>(f.fraction, 31));
    for (int i = 0; i < n; ++i) {
        switch (f.type) {
        case GX_U8: out[i] = p[i] * scale; break;
        case GX_S8: out[i] = static_cast<int8_t>(p[i]) * scale; break;
        case GX_U16: {
            const uint16_t v = bigEndian ? Be16(p + i * 2) : Host16(p + i * 2);
            out[i] = v * scale;
            break;
        }
        case GX_S16: {
            const uint16_t v = bigEndian ? Be16(p + i * 2) : Host16(p + i * 2);
            out[i] = static_cast<int16_t>(v) * scale;
            break;
        }
        default: {
            const uint32_t v = bigEndian ? Be32(p + i * 4) : Host32(p + i * 4);
            // The bits are already an IEEE float, so they are copied rather than converted, and
            // the fraction does not apply.
            std::memcpy(&out[i], &v, 4);
            break;
        }
        }
    }
    // Components that the format leaves out are still written, so callers can use z or t without
    // checking the count.
    if (attr == GX_VA_POS && n == 2) out[2] = 0.0f;
    if (n == 1) out[1] = 0.0f;
}

// A colour as r, g, b, a bytes; a 32-bit colour has red in its top byte.
void ReadColour(const uint8_t* p, const GXHostAttrFmt& f, bool bigEndian, uint8_t* out) {
    // Widens by repeating the top bits below the value, so the full range is reached: 5-bit 31
    // gives 248 | 7 = 255, and 0 stays 0. It works for 5 and 6 bits only as used here; 4-bit
    // values would need a negative shift.
    auto expand = [](uint32_t v, int bits) {
        return static_cast<uint8_t>((v << (8 - bits)) | (v >> (2 * bits - 8)));
    };
    switch (f.type) {
    case GX_RGB565: {
        const uint16_t v = bigEndian ? Be16(p) : Host16(p);
        out[0] = expand(v >> 11, 5);
        out[1] = expand((v >> 5) & 63, 6);
        out[2] = expand(v & 31, 5);
        out[3] = 255;
        return;
    }
    case GX_RGBA4: {
        const uint16_t v = bigEndian ? Be16(p) : Host16(p);
        // Multiplying by 17 repeats the nibble, so 15 becomes 255 and 8 becomes 136. Red is the
        // top nibble, at i = 0.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(((v >> (12 - 4 * i)) & 15) * 17);
        return;
    }
    case GX_RGBA6: {
        // Three bytes have no host integer type, so they are read in one byte order whatever
        // bigEndian says. Red then sits in bits 18 to 23 and alpha in bits 0 to 5.
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        for (int i = 0; i < 4; ++i) out[i] = expand((v >> (18 - 6 * i)) & 63, 6);
        return;
    }
    case GX_RGB8:
    case GX_RGBX8:
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = 255;
        return;
    default: {
        const uint32_t v = bigEndian ? Be32(p) : Host32(p);
        out[0] = static_cast<uint8_t>(v >> 24);
        out[1] = static_cast<uint8_t>(v >> 16);
        out[2] = static_cast<uint8_t>(v >> 8);
        // The format's count decides whether the low byte is alpha or is ignored in favour of
        // opaque.
        out[3] = static_cast<uint8_t>(f.count == GX_CLR_RGB ? 255 : v);
        return;
    }
    }
}

// ---- one vertex -------------------------------------------------------------------

struct RawVertex {
    // Number of the first of three matrix rows, not of a whole matrix.
    uint32_t posMtx;
    // UINT32_MAX means the stream gave no index, and the generator's own matrix is used.
    uint32_t texMtx[8];
    float pos[3];
    float nrm[3];
    uint8_t colour[2][4];
    float tex[8][2];
};

// m must point at three consecutive rows; the fourth column is the translation, so v is taken as a
// point with w = 1.
void Mul34(const float m[][4], const float v[3], float out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + m[r][3];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector is left as it is, which avoids dividing by zero.
void Normalise(float v[3]) {
    const float len = std::sqrt(Dot(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// One channel's colour or alpha: material x clamp(ambient + lights).
float Light(const GXHostState& s, const GXHostChanCtrl& ctrl, int chan, int component,
            const uint8_t* vertexColour, const float eye[3], const float normal[3]) {
    // The colour registers are indexed as bytes from r, so component 0 to 3 selects r, g, b, a
    // just as in a vertex colour.
    const GXColor& matReg = s.materialColour[chan];
    const GXColor& ambReg = s.ambientColour[chan];
    const uint8_t* matC = ctrl.material == GX_SRC_VTX ? vertexColour : &matReg.r;
    const float material = matC[component];
    // Without lighting the material passes through unscaled, still in 0 to 255.
    if (!ctrl.enable) return material;
    const uint8_t* ambC = ctrl.ambient == GX_SRC_VTX ? vertexColour : &ambReg.r;
    float sum = ambC[component];
    for (int i = 0; i < 8; ++i) {
        if (((ctrl.lightMask >> i) & 1) == 0) continue;
        const GXLightObj& light = s.lights[i];
        // Points from the vertex to the light. Both positions are in eye space, after the position
        // matrix.
        float l[3] = {light.pos[0] - eye[0], light.pos[1] - eye[1], light.pos[2] - eye[2]};
        const float distance = std::sqrt(Dot(l, l));
        if (distance > 0.0f) {
            l[0] /= distance;
            l[1] /= distance;
            l[2] /= distance;
        }
        float diffuse = 1.0f;
        // Unless it is clamped, a negative diffuse term takes light away from the sum, and only
        // the final clamp stops it at zero.
        if (ctrl.diffuse != GX_DF_NONE) {
            diffuse = Dot(l, normal);
            if (ctrl.diffuse == GX_DF_CLAMP) diffuse = std::max(diffuse, 0.0f);
        }
        float attenuation = 1.0f;
        if (ctrl.attenuation == GX_AF_SPOT) {
            // l points towards the light and light.dir away from it, hence the minus sign: on the
            // axis of the beam the cosine is 1.
            const float cosine = -Dot(l, light.dir);
            const float angle =
                std::max(0.0f, light.a[0] + light.a[1] * cosine + light.a[2] * cosine * cosine);
            const float falloff =
                light.k[0] + light.k[1] * distance + light.k[2] * distance * distance;
            // The distance polynomial divides: with k = {1, 0.5, 0} and distance 2 it is 2, which
            // halves the light. Zero or less gives no light instead of a division by zero.
            attenuation = falloff > 0.0f ? angle / falloff : 0.0f;
        } else if (ctrl.attenuation == GX_AF_SPEC) {
            // Specular: the half-angle term through the same polynomials.
            const float cosine = std::max(0.0f, Dot(normal, light.dir));
            const float angle = std::max(0.0f, light.a[0] + light.a[1] * cosine + light.a[2] * cosine * cosine);
            const float falloff = light.k[0] + light.k[1] * cosine + light.k[2] * cosine * cosine;
            attenuation = falloff > 0.0f ? angle / falloff : 0.0f;
            // Replaces the diffuse term computed above with a plain gate, so surfaces facing away
            // from the light get no highlight.
            diffuse = Dot(l, normal) > 0.0f ? 1.0f : 0.0f;
        }
        const uint8_t* lc = &light.colour.r;
        sum += diffuse * attenuation * lc[component];
    }
    // Clamped before the material is applied, so the result cannot exceed the material. Ambient 40
    // plus a half-lit 200 gives 140; a material of 128 then yields about 70.
    sum = std::clamp(sum, 0.0f, 255.0f);
    return material * sum / 255.0f;
}

// Works in a fixed order: eye position, normal, channels, then texture coordinates, because
// generators can read the finished colours and the coordinates of earlier generators.
void TransformVertex(const GXHostState& s, const RawVertex& in, bool hasNormal,
                     GXHostVertex& out) {
    // The index can come from the vertex stream, so it is limited to the last row that still has
    // two rows after it.
    const uint32_t m = std::min<uint32_t>(in.posMtx, kGXMtxRows - 3);
    float eye[3];
    Mul34(&s.matrices[m], in.pos, eye);
    const float* p = s.projection;
    if (s.projectionType == GX_PERSPECTIVE) {
        out.clip[0] = p[0] * eye[0] + p[1] * eye[2];
        out.clip[1] = p[2] * eye[1] + p[3] * eye[2];
        out.clip[2] = p[4] * eye[2] + p[5];
        // w is the distance in front of the eye, since the camera looks along negative z; clipping
        // relies on this.
        out.clip[3] = -eye[2];
    } else {
        out.clip[0] = p[0] * eye[0] + p[1];
        out.clip[1] = p[2] * eye[1] + p[3];
        out.clip[2] = p[4] * eye[2] + p[5];
        out.clip[3] = 1.0f;
    }
    // Vertices without a normal are lit as if they faced the viewer.
    float normal[3] = {0, 0, 1};
    if (hasNormal) {
        // Position matrices are numbered by row, three rows each, while normal matrices are
        // numbered singly: position row 6 goes with normal matrix 2.
        const float(*n)[3] = s.normals[std::min<uint32_t>(m / 3, 9)];
        for (int r = 0; r < 3; ++r) {
            normal[r] = n[r][0] * in.nrm[0] + n[r][1] * in.nrm[1] + n[r][2] * in.nrm[2];
        }
        Normalise(normal);
    }
    for (int chan = 0; chan < 2; ++chan) {
        if (chan >= s.numChans) {
            std::fill(out.colour[chan], out.colour[chan] + 4, 0.0f);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            out.colour[chan][c] = Light(s, s.chans[chan], chan, c, in.colour[chan], eye, normal);
        }
        // Entries 0 and 1 of chans control the colours and entries 2 and 3 the alphas; both use
        // the registers of the same chan.
        out.colour[chan][3] = Light(s, s.chans[2 + chan], chan, 3, in.colour[chan], eye, normal);
    }
    for (int t = 0; t < s.numTexGens; ++t) {
        const GXHostTexGen& g = s.texGens[t];
        // Sources with two coordinates leave the last two at 1, so both the third and fourth
        // matrix columns then act as offsets.
        float src[4] = {0, 0, 1, 1};
        if (g.source == GX_TG_POS) {
            std::copy(in.pos, in.pos + 3, src);
        } else if (g.source == GX_TG_NRM) {
            std::copy(in.nrm, in.nrm + 3, src);
        } else if (g.source >= GX_TG_TEX0 && g.source <= GX_TG_TEX7) {
            src[0] = in.tex[g.source - GX_TG_TEX0][0];
            // An earlier generator's output may be a source only if its number is below t;
            // otherwise it would not have been computed for this vertex yet.
            src[1] = in.tex[g.source - GX_TG_TEX0][1];
        } else if (g.source >= GX_TG_TEXCOORD0 && g.source < GX_TG_TEXCOORD0 + 7 &&
                   static_cast<int>(g.source - GX_TG_TEXCOORD0) < t) {
            const float* prev = out.tex[g.source - GX_TG_TEXCOORD0];
            src[0] = prev[0];
            src[1] = prev[1];
        } else if (g.source == GX_TG_COLOR0 || g.source == GX_TG_COLOR1) {
            const float* c = out.colour[g.source - GX_TG_COLOR0];
            src[0] = c[0] / 255.0f;
            src[1] = c[1] / 255.0f;
        }
        // An index carried by the vertex wins over the matrix set for the generator.
        uint32_t id = in.texMtx[t] != UINT32_MAX ? in.texMtx[t] : g.matrix;
        float r[3];
        // The identity id, and ids whose three rows would run past the table, pass the source
        // through unchanged.
        if (id >= GX_IDENTITY || id + 3 > kGXMtxRows) {
            r[0] = src[0];
            r[1] = src[1];
            // The third coordinate is a divisor for projected textures; the two-row types fix it
            // at 1.
            r[2] = g.type == GX_TG_MTX3x4 ? src[2] : 1.0f;
        } else {
            const float(*tm)[4] = &s.matrices[id];
            r[0] = tm[0][0] * src[0] + tm[0][1] * src[1] + tm[0][2] * src[2] + tm[0][3] * src[3];
            r[1] = tm[1][0] * src[0] + tm[1][1] * src[1] + tm[1][2] * src[2] + tm[1][3] * src[3];
            r[2] = g.type == GX_TG_MTX3x4
                       ? tm[2][0] * src[0] + tm[2][1] * src[1] + tm[2][2] * src[2] + tm[2][3] * src[3]
                       : 1.0f;
        }
        // Must come before the post matrix, which typically scales and shifts the unit vector into
        // texture range.
        if (g.normalise) Normalise(r);
        // Post matrix ids are also row numbers, counted from GX_PTTEXMTX0. An id whose three rows
        // do not fit leaves the coordinate as it is.
        if (g.postMatrix != GX_PTIDENTITY && g.postMatrix >= GX_PTTEXMTX0 &&
            g.postMatrix - GX_PTTEXMTX0 + 3 <= static_cast<uint32_t>(kGXMtxRows)) {
            const float(*pm)[4] = &s.postMatrices[g.postMatrix - GX_PTTEXMTX0];
            float q[3];
            for (int k = 0; k < 3; ++k) q[k] = pm[k][0] * r[0] + pm[k][1] * r[1] + pm[k][2] * r[2] + pm[k][3];
            std::copy(q, q + 3, r);
        }
        std::copy(r, r + 3, out.tex[t]);
    }
}

// ---- clipping and assembly --------------------------------------------------------

GXHostVertex Lerp(const GXHostVertex& a, const GXHostVertex& b, float t) {
    GXHostVertex v;
    // Treats the vertex as a flat array of floats, so a new member is interpolated without further
    // code, but GXHostVertex must hold nothing except floats.
    const float* pa = reinterpret_cast<const float*>(&a);
    const float* pb = reinterpret_cast<const float*>(&b);
    float* pv = reinterpret_cast<float*>(&v);
    for (size_t i = 0; i < sizeof(GXHostVertex) / sizeof(float); ++i) pv[i] = pa[i] + (pb[i] - pa[i]) * t;
    return v;
}

// Clips against -w <= z (near) and z <= 0 (far) for perspective projections;
// orthographic depth is clamped by the rasteriser instead.
void ClipAndDraw(GXHostState& s, const GXHostVertex& a, const GXHostVertex& b,
                 const GXHostVertex& c) {
    if (s.projectionType != GX_PERSPECTIVE) {
        gx_DrawTriangle(s, a, b, c);
        return;
    }
    // Signed distances that are zero or positive on the visible side; a vertex exactly on a plane
    // counts as inside.
    auto nearDist = [](const GXHostVertex& v) { return v.clip[2] + v.clip[3]; };
    auto farDist = [](const GXHostVertex& v) { return -v.clip[2]; };
    const bool inside = nearDist(a) >= 0 && nearDist(b) >= 0 && nearDist(c) >= 0 &&
                        farDist(a) >= 0 && farDist(b) >= 0 && farDist(c) >= 0;
    if (inside) {
        gx_DrawTriangle(s, a, b, c);
        return;
    }
    // Clipping a convex polygon against one plane adds at most one vertex, so a triangle ends with
    // five at most and nine slots suffice.
    GXHostVertex poly[9], next[9];
    int n = 3;
    poly[0] = a;
    poly[1] = b;
    poly[2] = c;
    for (int plane = 0; plane < 2; ++plane) {
        auto dist = [&](const GXHostVertex& v) { return plane == 0 ? nearDist(v) : farDist(v); };
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const GXHostVertex& p = poly[i];
            const GXHostVertex& q = poly[(i + 1) % n];
            const float dp = dist(p), dq = dist(q);
            if (dp >= 0) next[m++] = p;
            // The edge crosses the plane, so the two distances differ and the division is sound.
            // With dp = 3 and dq = -1, t is 0.75, the point where the distance reaches zero.
            if ((dp >= 0) != (dq >= 0) && m < 9) next[m++] = Lerp(p, q, dp / (dp - dq));
        }
        n = m;
        std::copy(next, next + n, poly);
        // Nothing with an area is left, and the second plane need not be tried.
        if (n < 3) return;
    }
    // The clipped polygon is convex and keeps its vertex order, so a fan from its first corner
    // covers it with the original winding.
    for (int i = 1; i + 1 < n; ++i) gx_DrawTriangle(s, poly[0], poly[i], poly[i + 1]);
}

// Leftover vertices that do not complete a primitive are dropped: seven vertices as GX_TRIANGLES
// draw two triangles.
void Assemble(GXHostState& s, uint32_t primitive, const std::vector<GXHostVertex>& v) {
    const size_t n = v.size();
    switch (primitive) {
    case GX_QUADS:
        for (size_t i = 0; i + 3 < n; i += 4) {
            ClipAndDraw(s, v[i], v[i + 1], v[i + 2]);
            ClipAndDraw(s, v[i], v[i + 2], v[i + 3]);
        }
        break;
    case GX_TRIANGLES:
        for (size_t i = 0; i + 2 < n; i += 3) ClipAndDraw(s, v[i], v[i + 1], v[i + 2]);
        break;
    case GX_TRIANGLESTRIP:
        for (size_t i = 0; i + 2 < n; ++i) {
            // Each step along a strip reverses the winding, so odd triangles swap their first two
            // vertices; otherwise culling would remove every other one. The second triangle is v2,
            // v1, v3.
            if (i % 2 == 0) ClipAndDraw(s, v[i], v[i + 1], v[i + 2]);
            else ClipAndDraw(s, v[i + 1], v[i], v[i + 2]);
        }
        break;
    case GX_TRIANGLEFAN:
        for (size_t i = 1; i + 1 < n; ++i) ClipAndDraw(s, v[0], v[i], v[i + 1]);
        break;
    case GX_LINES:
        for (size_t i = 0; i + 1 < n; i += 2) gx_DrawLine(s, v[i], v[i + 1]);
        break;
    case GX_LINESTRIP:
        for (size_t i = 0; i + 1 < n; ++i) gx_DrawLine(s, v[i], v[i + 1]);
        break;
    case GX_POINTS:
        for (size_t i = 0; i < n; ++i) gx_DrawPoint(s, v[i]);
        break;
    default: break;
    }
}

// Appends big-endian bytes of an immediate vertex call to the command.
void Put(const uint8_t* bytes, size_t n) {
    GXHostState& s = gx_State();
    s.fifo.insert(s.fifo.end(), bytes, bytes + n);
}
void Put8(uint8_t v) { Put(&v, 1); }
void Put16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Put(b, 2);
}
void PutF(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Put(b, 4);
}

// Writes the layout that GXCallDisplayList parses: one byte of primitive and format, the vertex
// count in big-endian order, then the vertex bytes.
void EmitCommandToList(GXHostState& s) {
    const size_t need = 3 + s.fifo.size();
    // A command that does not fit is left out whole, and the flag stays set so that
    // GXEndDisplayList reports failure even if later, smaller commands fit.
    if (s.listSize + need > s.listCapacity) {
        s.listOverflow = true;
        return;
    }
    uint8_t* p = s.listBase + s.listSize;
    p[0] = static_cast<uint8_t>(s.primitive | (s.vertexFormat & 7));
    p[1] = static_cast<uint8_t>(s.vertexCount >> 8);
    p[2] = static_cast<uint8_t>(s.vertexCount);
    if (!s.fifo.empty()) std::memcpy(p + 3, s.fifo.data(), s.fifo.size());
    s.listSize += static_cast<uint32_t>(need);
}

}  // namespace

// Returns the bytes consumed, or 0 if the vertices cannot all be read. A count of 0 also returns
// 0, so callers walking a list must tell the two apart.
size_t gx_DrawCommand(GXHostState& s, uint32_t primitive, uint32_t format, uint32_t count,
                      const uint8_t* data, size_t size) {
    const GXHostAttrFmt* fmt = s.formats[format & 7];
    // The bytes each attribute takes in the stream.
    int streamBytes[kGXAttrCount];
    size_t vertexBytes = 0;
    for (uint32_t a = 0; a < kGXAttrCount; ++a) {
        switch (s.desc[a]) {
        // Matrix indices are always one direct byte.
        case GX_DIRECT: streamBytes[a] = a < GX_VA_POS ? 1 : ValueBytes(a, fmt[a]); break;
        case GX_INDEX8: streamBytes[a] = 1; break;
        case GX_INDEX16: streamBytes[a] = a < GX_VA_POS ? 1 : 2; break;
        default: streamBytes[a] = 0; break;
        }
        vertexBytes += streamBytes[a];
    }
    // Guards the division below as well as reporting the empty descriptor.
    if (vertexBytes == 0) {
        gx_Error(s, "draw command with no vertex attributes");
        return 0;
    }
    // A truncated command still draws its whole vertices, but reports an error.
    const size_t complete = std::min<size_t>(count, size / vertexBytes);
    if (complete < count) gx_Error(s, "draw command ends inside its vertices");
    // Without rasterising, the size is still needed so that a display list can be walked.
    if (!s.raster) return complete == count ? count * vertexBytes : 0;
    const bool hasNormal = s.desc[GX_VA_NRM] != GX_NONE;
    std::vector<GXHostVertex> out(complete);
    const uint8_t* p = data;
    bool pastArray = false;
    for (size_t i = 0; i < complete; ++i) {
        RawVertex raw{};
        raw.posMtx = s.currentMtx;
        std::fill(raw.texMtx, raw.texMtx + 8, UINT32_MAX);
        // Vertices without a colour attribute, or whose colour cannot be fetched, are opaque
        // white.
        raw.colour[0][0] = raw.colour[0][1] = raw.colour[0][2] = raw.colour[0][3] = 255;
        raw.colour[1][0] = raw.colour[1][1] = raw.colour[1][2] = raw.colour[1][3] = 255;
        for (uint32_t a = 0; a < kGXAttrCount; ++a) {
            if (streamBytes[a] == 0) continue;
            const uint8_t* value = p;
            bool bigEndian = true;
            if (a >= GX_VA_POS && s.desc[a] != GX_DIRECT) {
                // Attributes are stored in ascending attribute number, and the index itself is
                // big-endian although the array it selects from is in host order.
                const uint32_t index = s.desc[a] == GX_INDEX8 ? p[0] : Be16(p);
                value = s.arrays[a] != nullptr ? s.arrays[a] + size_t{index} * s.strides[a] : nullptr;
                // An array count of 0 means the length is unknown and the index is not checked.
                if (s.arrayCounts[a] != 0 && index >= s.arrayCounts[a]) {
                    value = nullptr;
                    pastArray = true;
                }
                bigEndian = false;
            }
            // Advances before the null test, because a value that cannot be fetched still takes
            // its bytes in the stream.
            p += streamBytes[a];
            if (value == nullptr) continue;
            if (a == GX_VA_PNMTXIDX) {
                raw.posMtx = value[0] & 63;
            } else if (a < GX_VA_POS) {
                raw.texMtx[a - GX_VA_TEX0MTXIDX] = value[0] & 63;
            } else if (a == GX_VA_POS) {
                ReadComponents(value, a, fmt[a], bigEndian, raw.pos);
            } else if (a == GX_VA_NRM) {
                ReadComponents(value, a, fmt[a], bigEndian, raw.nrm);
            } else if (a == GX_VA_CLR0 || a == GX_VA_CLR1) {
                ReadColour(value, fmt[a], bigEndian, raw.colour[a - GX_VA_CLR0]);
            } else {
                ReadComponents(value, a, fmt[a], bigEndian, raw.tex[a - GX_VA_TEX0]);
            }
        }
        TransformVertex(s, raw, hasNormal, out[i]);
    }
    // Reported once per command, however many indices were out of range.
    if (pastArray) gx_Error(s, "display-list index past the end of its array");
    gx_BeginDraw(s);
    Assemble(s, primitive, out);
    gx_EndDraw(s);
    return complete == count ? count * vertexBytes : 0;
}

// ---- descriptors and arrays ---------------------------------------------------------

void GXClearVtxDesc() {
    gx_Trace("GXClearVtxDesc");
    std::fill(std::begin(gx_State().desc), std::end(gx_State().desc), GX_NONE);
}

void GXSetVtxDesc(GXAttr attr, GXAttrType type) {
    gx_Trace("GXSetVtxDesc", attr, type);
    if (attr < kGXAttrCount) gx_State().desc[attr] = static_cast<GXAttrType>(type & 3);
}

void GXSetVtxAttrFmt(GXVtxFmt format, GXAttr attr, GXCompCnt count, GXCompType type,
                     uint8_t fraction) {
    gx_Trace("GXSetVtxAttrFmt", format, attr, count, type, fraction);
    if (format >= GX_MAX_VTXFMT || attr >= kGXAttrCount) return;
    gx_State().formats[format][attr] = {static_cast<uint8_t>(count & 1),
                                        static_cast<uint8_t>(type & 7), fraction};
}

void GXSetArray(GXAttr attr, const void* base, uint8_t stride) {
    gx_Trace("GXSetArray", attr, base, stride);
    if (attr >= kGXAttrCount) return;
    gx_State().arrays[attr] = static_cast<const uint8_t*>(base);
    gx_State().strides[attr] = stride;
    // Forgets the length of the previous array, so GXHostSetArrayCount must be called after this,
    // not before.
    gx_State().arrayCounts[attr] = 0;
}

void GXHostSetArrayCount(GXAttr attr, uint32_t count) {
    if (attr < kGXAttrCount) gx_State().arrayCounts[attr] = count;
}

// ---- immediate vertices -----------------------------------------------------------

void GXBegin(GXPrimitive primitive, GXVtxFmt format, uint16_t vertices) {
    gx_Trace("GXBegin", primitive, format, vertices);
    GXHostState& s = gx_State();
    // Only recorded here; the vertex calls that follow just add bytes, and nothing is drawn before
    // GXEnd.
    s.primitive = primitive;
    s.vertexFormat = format;
    s.vertexCount = vertices;
    s.fifo.clear();
}

void GXEnd() {
    gx_Trace("GXEnd");
    GXHostState& s = gx_State();
    // An open display list takes the command instead of drawing it. Descriptors, formats and
    // arrays are not recorded, so those in force when the list is called apply.
    if (s.listBase != nullptr) {
        EmitCommandToList(s);
    } else if (s.raster) {
        (void)gx_DrawCommand(s, s.primitive, s.vertexFormat, s.vertexCount, s.fifo.data(),
                             s.fifo.size());
    }
    s.fifo.clear();
}

// The vertex calls do not look at the descriptors, so their order and widths must match them or
// the bytes will be decoded as other attributes.
void GXPosition3f32(float x, float y, float z) {
    PutF(x);
    PutF(y);
    PutF(z);
}
void GXPosition2f32(float x, float y) {
    PutF(x);
    PutF(y);
}
void GXPosition3s16(int16_t x, int16_t y, int16_t z) {
    Put16(static_cast<uint16_t>(x));
    Put16(static_cast<uint16_t>(y));
    Put16(static_cast<uint16_t>(z));
}
void GXPosition2s16(int16_t x, int16_t y) {
    Put16(static_cast<uint16_t>(x));
    Put16(static_cast<uint16_t>(y));
}
void GXPosition3s8(int8_t x, int8_t y, int8_t z) {
    Put8(static_cast<uint8_t>(x));
    Put8(static_cast<uint8_t>(y));
    Put8(static_cast<uint8_t>(z));
}
void GXPosition1x16(uint16_t index) { Put16(index); }
void GXPosition1x8(uint8_t index) { Put8(index); }
void GXNormal3f32(float x, float y, float z) {
    PutF(x);
    PutF(y);
    PutF(z);
}
void GXNormal3s8(int8_t x, int8_t y, int8_t z) {
    Put8(static_cast<uint8_t>(x));
    Put8(static_cast<uint8_t>(y));
    Put8(static_cast<uint8_t>(z));
}
void GXNormal1x16(uint16_t index) { Put16(index); }
void GXNormal1x8(uint8_t index) { Put8(index); }
void GXColor4u8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t c[4] = {r, g, b, a};
    Put(c, 4);
}
void GXColor3u8(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t c[3] = {r, g, b};
    Put(c, 3);
}
void GXColor1u32(uint32_t rgba) {
    GXColor4u8(static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
               static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba));
}
void GXColor1x16(uint16_t index) { Put16(index); }
void GXColor1x8(uint8_t index) { Put8(index); }
void GXTexCoord2f32(float s, float t) {
    PutF(s);
    PutF(t);
}
void GXTexCoord2s16(int16_t s, int16_t t) {
    Put16(static_cast<uint16_t>(s));
    Put16(static_cast<uint16_t>(t));
}
void GXTexCoord2u16(uint16_t s, uint16_t t) {
    Put16(s);
    Put16(t);
}
void GXTexCoord1x16(uint16_t index) { Put16(index); }
void GXTexCoord1x8(uint8_t index) { Put8(index); }
void GXMatrixIndex1u8(uint8_t index) { Put8(index); }

// ---- display lists -------------------------------------------------------------------

void GXBeginDisplayList(void* list, uint32_t capacity) {
    gx_Trace("GXBeginDisplayList", list, capacity);
    GXHostState& s = gx_State();
    s.listBase = static_cast<uint8_t*>(list);
    // With a null list nothing is recorded, and GXEnd goes on drawing directly.
    s.listCapacity = list != nullptr ? capacity : 0;
    s.listSize = 0;
    s.listOverflow = false;
}

uint32_t GXEndDisplayList() {
    gx_Trace("GXEndDisplayList");
    GXHostState& s = gx_State();
    // Pads to a multiple of 32 with zeros, which the list reader skips: 100 bytes become 128. With
    // a capacity of 120 the padding stops short, and that counts as overflow.
    uint32_t size = s.listSize;
    while (size % 32 != 0 && size < s.listCapacity) s.listBase[size++] = 0;
    const bool overflow = s.listOverflow || size % 32 != 0;
    s.listBase = nullptr;
    s.listCapacity = s.listSize = 0;
    if (overflow) {
        gx_Error(s, "display list overflowed its buffer");
        return 0;
    }
    return size;
}

void GXCallDisplayList(const void* list, uint32_t bytes) {
    gx_Trace("GXCallDisplayList", list, bytes);
    GXHostState& s = gx_State();
    if (list == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(list);
    size_t at = 0;
    while (at < bytes) {
        const uint8_t op = p[at];
        const size_t left = bytes - at;
        if (op == 0x00) {  // no operation (padding)
            ++at;
        } else if (op >= 0x80 && op < 0xC0) {
            if (left < 3) {
                gx_Error(s, "display list ends inside a draw command");
                return;
            }
            const uint16_t count = Be16(p + at + 1);
            // The opcode carries both parts: 0x93 is primitive 0x90 with vertex format 3.
            const size_t used = gx_DrawCommand(s, op & 0xF8u, op & 7u, count, p + at + 3, left - 3);
            // Without a size the next command cannot be located, so the rest of the list is
            // abandoned.
            if (used == 0 && count != 0) return;
            at += 3 + used;
        } else if (op == 0x48) {  // invalidate the vertex cache
            ++at;
        } else if (op == 0x08 && left >= 6) {  // vertex-format register load: not kept
            at += 6;
        } else if (op == 0x61 && left >= 5) {  // pixel-engine register load: not kept
            at += 5;
        } else {
            gx_Error(s, "unknown display-list command");
            return;
        }
    }
}
