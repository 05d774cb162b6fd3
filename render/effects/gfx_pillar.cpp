// The pillar: rings along the path, each centred on its path point moved
// by the wobble, with a radius from the taper or (faced and tapering) from
// the height profile; built into the scratch mesh relative to nothing but
// the path, then drawn. Main thread.
#include "render/effects/gfx_pillar.h"

#include <cmath>
#include <new>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

namespace {

// Builds a ringed tube in the shared scratch mesh each time the effect is drawn. Attach links the
// pillar to a span count and paths held by the caller, and the numbered setters change its
// parameters, which the next build picks up. GFX_i_Pillar_Render calls PreRender, which checks the
// sizes, reserves geometry, has ComputeRings work out centres and radii, and fills points, UVs,
// triangles and colours; the mesh is drawn only when that returns 1. The growth start and the
// grown mark carry over from one build to the next.
constexpr float kPillarTurn = 6.28318f;
constexpr int kPillarFloatFirst = 27000;
// The end values are exclusive: the last float index is 27018 and the last integer index 27104.
constexpr int kPillarFloatEnd = 27019;
constexpr int kPillarIntFirst = 27100;
constexpr int kPillarIntEnd = 27105;
constexpr uint32_t kPillarWhite = 0xFFFFFFFFu;
constexpr uint32_t kPillarBlack = 0xFF000000u;
// A tube needs a ring of at least this many sides; a larger one would pass
// the 16-bit triangle count of an element.
constexpr uint32_t kPillarFewestSegments = 2;
constexpr uint32_t kPillarMostSegments = 256;
// Also sizes the ring arrays on the stack in PreRender, at 65 entries. With 256 segments the
// largest mesh has 65 * 257 = 16705 points, so the 16-bit point indices do not overflow.
constexpr uint32_t kPillarMostSpans = 64;

GFX_cl_Pillar* PillarOf(void* record) {
    return record != nullptr ? static_cast<GFX_tdst_Pillar_*>(record)->po_Pillar : nullptr;
}

// Maps a parameter number to its field, or null for an unknown one. Profile entries follow on from
// 27007, so 27015 is af_Profile[8].
float* PillarFloat(GFX_tdst_PillarParams_* p, int index) {
    switch (index) {
    case 27000: return &p->f_WobbleAmplitude;
    case 27001: return &p->f_WobblePhase;
    case 27002: return &p->f_Param27002;
    case 27003: return &p->f_TaperFraction;
    case 27004: return &p->f_TaperStart;
    case 27005: return &p->f_Radius;
    case 27006: return &p->f_SectionHeight;
    case 27018: return &p->f_GrowthTime;
    default: return index >= 27007 && index <= 27017 ? &p->af_Profile[index - 27007] : nullptr;
    }
}

// Does no range check: the index must already lie in [kPillarIntFirst, kPillarIntEnd), as
// GFX_Pillar_Seti makes sure. For example, 27102 picks ul_Segments.
uint32_t* PillarInt(GFX_tdst_PillarParams_* p, int index) {
    uint32_t* const fields[] = {&p->ul_Material, &p->ul_TaperSpans, &p->ul_Segments, &p->ul_Faced, &p->ul_GrowthSwitch};
    return fields[index - kPillarIntFirst];
}

float Lerp(float a, float b, float x) { return a + (b - a) * x; }

}  // namespace

GFX_cl_Pillar::GFX_cl_Pillar() { InitVariableStruct(); }

// Only the parameter block belongs to the pillar; the span count and both paths stay with whoever
// attached them.
GFX_cl_Pillar::~GFX_cl_Pillar() { _MEM_Free(pst_Params); }

// Resets to defaults, reusing a block that is already there. If the allocation fails pst_Params
// stays null, which GFX_Pillar_Create checks.
void GFX_cl_Pillar::InitVariableStruct() {
    if (pst_Params == nullptr)
        pst_Params = static_cast<GFX_tdst_PillarParams_*>(_MEM_p_Alloc(sizeof(GFX_tdst_PillarParams_), "GFX pillar"));
    if (pst_Params == nullptr) return;
    *pst_Params = {0, 0.25f, 0.5f, 0.7f, 0.6f, 5, 0.1f, 0.65f, 0.0f, 6, 1,
                   {0.5f, 1.0f, 1.3f, 5.0f, 1.0f, 1.0f, 1.0f, 0.2f, 0.1f, 0.8f, 10.0f}, 1.0f, 0};
}

// Gives a radius factor for the height fraction r from three linear bands split at b1 and b2. With
// the defaults and H = 4, s is 0.4; r = 0.45 lies halfway between 0.1 and 0.8, so P is 1.15, and
// grow = 0.5 brings the result to 1.075. Needs a span count of at least 1 and that many path
// points plus one.
float GFX_cl_Pillar::Profile(float r, float grow) const {
    const GFX_tdst_PillarParams_& p = *pst_Params;
    const uint32_t n = ul_SpanCount;
    const float H = static_cast<float>(n - 1) * p.f_SectionHeight + (pst_Path[n].z - pst_Path[n - 1].z);
    const float s = p.af_Profile[10] != 0.0f ? std::fmin(1.0f, H / p.af_Profile[10]) : 1.0f;
    // Scales each control value down on a short pillar, but never below its own floor in entries 4
    // to 7. With s = 0.4 and the defaults, P3 is 5 * 0.4 = 2 while P0 keeps its 0.5.
    const float P0 = p.af_Profile[0] * std::fmax(s, p.af_Profile[4]);
    const float P1 = p.af_Profile[1] * std::fmax(s, p.af_Profile[5]);
    const float P2 = p.af_Profile[2] * std::fmax(s, p.af_Profile[6]);
    const float P3 = p.af_Profile[3] * std::fmax(s, p.af_Profile[7]);
    const float b1 = p.af_Profile[8], b2 = p.af_Profile[9];
    float P;
    // Each band checks its width first, as bands of no width would divide by zero.
    if (r <= b1) P = b1 > 0.0f ? Lerp(P0, P1, r / b1) : P1;
    else if (r <= b2) P = b2 > b1 ? Lerp(P1, P2, (r - b1) / (b2 - b1)) : P2;
    else P = b2 < 1.0f ? Lerp(P2, P3, (r - b2) / (1.0f - b2)) : P3;
    return 1.0f + (P - 1.0f) * grow;
}

void GFX_cl_Pillar::ComputeRings(float t, MATH_tdst_Vector_* centres, float* radii) {
    const GFX_tdst_PillarParams_& p = *pst_Params;
    const uint32_t n = ul_SpanCount;
    const bool faced = p.ul_Faced != 0;
    bool wobble = (uc_Flags & GFX_Cuc_Pillar_Wobble) != 0;
    bool profile = faced && (uc_Flags & GFX_Cuc_Pillar_Taper) != 0;
    float amplitude = p.f_WobbleAmplitude, grow = 1.0f;
    if (uc_Flags & GFX_Cuc_Pillar_Growth) {
        if (p.ul_GrowthSwitch == 0) {
            // While the switch is off the start time keeps following the clock, so growth begins
            // from zero at the moment it is switched on.
            f_GrowthStart = t;
            wobble = profile = false;
        } else if (ul_Grown == 0) {
            // Start 10, growth time 2 and t = 10.5 give 0.25, which also cuts the wobble to a
            // quarter. A growth time of zero gives 2, so growth ends at once.
            grow = p.f_GrowthTime > 0.0f ? (t - f_GrowthStart) / p.f_GrowthTime : 2.0f;
            if (grow > 1.0f) {
                // Once set, later builds skip the ramp and use full size; Attach clears it.
                ul_Grown = 1;
                grow = 1.0f;
            } else {
                amplitude *= grow;
            }
        }
    }
    float f = p.f_TaperStart;
    const bool taper = !faced && (uc_Flags & GFX_Cuc_Pillar_Taper) != 0;
    // Fewer spans than ul_TaperSpans soften the taper: a start of 0.6 with 2 spans out of 5
    // becomes 1 - 0.4 * 2 / 5 = 0.84.
    if (taper && n < p.ul_TaperSpans) f = 1.0f - (1.0f - f) * static_cast<float>(n) / static_cast<float>(p.ul_TaperSpans);
    // Counts the rings over which the radius climbs back to full. With f = 0.6, radius 1 and c = 2
    // the rings get 0.6, 0.8, 1, 1 and so on. When c is 0 the step is 0 and every ring stays at f
    // times the radius.
    const auto c = static_cast<uint32_t>(p.f_TaperFraction * static_cast<float>(n));
    const float B = c != 0 ? (1.0f - f) * p.f_Radius / static_cast<float>(c) : 0.0f;

    MATH_tdst_Vector_ W{0, 0, 0};
    if (wobble) W = {amplitude * std::cos(t + p.f_WobblePhase), amplitude * std::sin(t + p.f_WobblePhase), 0};
    // Centres are relative to the first path point; PreRender adds that origin back.
    centres[0] = W;
    pst_DrawnPath[0] = GFX_Add(pst_Path[0], W);
    const float H = static_cast<float>(n - 1) * p.f_SectionHeight + (pst_Path[n].z - pst_Path[n - 1].z);
    for (uint32_t j = 0; j <= n; ++j) {
        if (j > 0) {
            MATH_tdst_Vector_ dW{0, 0, 0};
            if (wobble) {
                const float a = p.f_WobblePhase * static_cast<float>(j + 1) + t;
                const MATH_tdst_Vector_ next{amplitude * std::cos(a), amplitude * std::sin(a), 0};
                // Each centre builds on the one before, which already holds the old offset, so
                // only the change in wobble is added.
                dW = GFX_Sub(next, W);
                W = next;
            }
            centres[j] = GFX_Add(GFX_Add(centres[j - 1], GFX_Sub(pst_Path[j], pst_Path[j - 1])), dW);
            pst_DrawnPath[j] = GFX_Add(pst_Path[j], dW);
        }
        if (profile) {
            // The last span may be shorter than a full section. With 3 spans, sections of 1 and a
            // last rise of 0.4, the ring heights are 0, 1, 2 and 2.4.
            const float height = j == n ? H : static_cast<float>(j) * p.f_SectionHeight;
            radii[j] = p.f_Radius * Profile(H > 0.0f ? height / H : 0.0f, grow);
        } else if (taper) {
            radii[j] = p.f_Radius * f + B * static_cast<float>(j < c ? j : c);
        } else {
            radii[j] = p.f_Radius;
        }
    }
}

// Returns 1 only when the scratch mesh is complete and ready to draw, and 0 when the inputs or the
// geometry are not available.
int GFX_cl_Pillar::PreRender(OBJ_tdst_GameObject_* owner) {
    if (ul_Busy != 0 || pul_SpanCountSource == nullptr || pst_Path == nullptr || pst_DrawnPath == nullptr ||
        pst_Params == nullptr)
        return 0;
    GFX_tdst_PillarParams_& p = *pst_Params;
    const uint32_t n = *pul_SpanCountSource;
    const bool faced = p.ul_Faced != 0;
    // A faced ring needs an even number of sides, because its texture spans two sides at a time: 7
    // becomes 6.
    uint32_t segments = faced ? p.ul_Segments - p.ul_Segments % 2 : p.ul_Segments;
    if (n == 0 || n > kPillarMostSpans || segments < kPillarFewestSegments || segments > kPillarMostSegments) return 0;
    // Must be stored before ComputeRings, which reads the count from here, as Profile does.
    ul_SpanCount = n;
    if (faced) {
        // For 2 spans and 6 segments a faced pillar takes 24 triangles, 21 points and 12 UVs. The
        // other form takes 30 triangles including 6 for the cap, 19 points including the cap
        // centre, and 15 UVs.
        ul_Triangles = 2 * n * segments;
        ul_Vertices = (n + 1) * (segments + 1);
        ul_UVs = 6 * n;
    } else {
        ul_Triangles = segments * (2 * n + 1);
        ul_Vertices = (n + 1) * segments + 1;
        ul_UVs = 2 * segments + 3;
    }
    if (!GFX_NeedGeom(ul_Vertices, ul_UVs, ul_Triangles, 1)) return 0;
    // Replaces the material GFX_Render set from the node whenever the owner has a visual.
    if (owner != nullptr && owner->pst_Base != nullptr && owner->pst_Base->pst_Visu != nullptr)
        GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = owner->pst_Base->pst_Visu->pst_Material;
    GFX_gpst_GO->ul_StatusAndControlFlags |= 0x3;

    uint32_t* colours = GFX_pul_Colours();
    uint32_t top = kPillarWhite;
    if (n >= 2 && p.f_SectionHeight != 0.0f) {
        // The last span's share of a full section sets its grey level: half a section gives 127
        // and so 0xFF7F7F7F. The clamp keeps the product from spilling into the top byte.
        const float rise = (pst_Path[n].z - pst_Path[n - 1].z) / p.f_SectionHeight;
        top = kPillarBlack + static_cast<uint32_t>(255.0f * std::fmin(1.0f, std::fmax(0.0f, rise))) * 0x010101u;
    }

    GEO_tdst_UV_* uv = GFX_pst_UVs();
    if (faced) {
        for (uint32_t s = 0; s < n; ++s)
            for (uint32_t k = 0; k < 6; ++k)
                uv[6 * s + k] = {0.5f * static_cast<float>(k % 3), static_cast<float>(s + k / 3)};
    } else {
        // Each row has one UV more than the ring has points, because the seam point needs u = 0
        // for the first side and u = 1 for the last.
        for (uint32_t i = 0; i <= segments; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(segments);
            uv[i] = {u, 0.0f};
            uv[i + segments + 1] = {u, 1.0f};
        }
        uv[2 * segments + 2] = {0.5f, std::fmin(1.0f, p.f_SectionHeight != 0.0f ? p.f_Radius / p.f_SectionHeight : 1.0f)};
    }

    MATH_tdst_Vector_ centres[kPillarMostSpans + 1];
    float radii[kPillarMostSpans + 1];
    ComputeRings(GFX_f_Time(), centres, radii);
    MATH_tdst_Vector_* points = GFX_pst_Points();
    const MATH_tdst_Vector_ origin = pst_Path[0];
    const uint32_t perRing = faced ? segments + 1 : segments;
    // Without facing, point 0 is kept for the centre of the cap and the rings start at 1.
    const uint32_t first = faced ? 0 : 1;
    for (uint32_t j = 0; j <= n; ++j) {
        for (uint32_t k = 0; k < perRing; ++k) {
            // On a faced ring the extra last point comes back to the angle of the first, which
            // gives the seam a point of its own.
            const float angle = static_cast<float>(k) * kPillarTurn / static_cast<float>(segments);
            const MATH_tdst_Vector_ d{std::cos(angle) * radii[j], std::sin(angle) * radii[j], 0};
            points[first + j * perRing + k] = GFX_Add(origin, GFX_Add(centres[j], d));
        }
    }
    // The cap centre sits on the last path point itself, without the wobble that moves the ring
    // around it.
    if (!faced) points[0] = GFX_Add(origin, GFX_Sub(pst_Path[n], pst_Path[0]));

    uint32_t t = 0;
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t k = 0; k < segments; ++k) {
            if (faced) {
                const auto a = static_cast<uint16_t>(j * perRing + k), b = static_cast<uint16_t>(a + 1);
                const auto c = static_cast<uint16_t>(a + perRing), d = static_cast<uint16_t>(b + perRing);
                // Even sides use the left half of the texture and odd sides the right half; u + 3
                // and u + 4 are the same columns one row up.
                const auto u = static_cast<uint16_t>(6 * j + k % 2);
                GFX_SetTriangle(0, t, a, b, d, u, u + 1, u + 4);
                GFX_SetTriangle(0, t + 1, d, c, a, u + 4, u + 3, u);
                // Only the top span takes the grey that follows its rise; the spans below stay
                // white.
                const uint16_t colour = j == n - 1 ? 2 : 0;
                GFX_SetTriangleColours(0, t, colour, colour, colour);
                GFX_SetTriangleColours(0, t + 1, colour, colour, colour);
            } else {
                const auto a = static_cast<uint16_t>(1 + j * segments + k);
                // The modulo closes the ring onto its first point: with 6 segments, side 5 of the
                // lowest span joins points 6 and 1.
                const auto b = static_cast<uint16_t>(1 + j * segments + (k + 1) % segments);
                const auto c = static_cast<uint16_t>(a + segments), d = static_cast<uint16_t>(b + segments);
                const auto u = static_cast<uint16_t>(k);
                const auto top0 = static_cast<uint16_t>(u + segments + 1);
                GFX_SetTriangle(0, t, a, b, d, u, u + 1, top0 + 1);
                GFX_SetTriangle(0, t + 1, d, c, a, top0 + 1, top0, u);
                GFX_SetTriangleColours(0, t, 0, 0, 0);
                GFX_SetTriangleColours(0, t + 1, 0, 0, 0);
            }
            t += 2;
        }
    }
    if (!faced) {
        // Index of the single UV stored after both rows, shared by all corners of the cap.
        const auto cap = static_cast<uint16_t>(2 * segments + 2);
        for (uint32_t k = 0; k < segments; ++k) {
            const auto e = static_cast<uint16_t>(1 + n * segments + k);
            const auto f = static_cast<uint16_t>(1 + n * segments + (k + 1) % segments);
            GFX_SetTriangle(0, t, e, f, 0, cap, cap, cap);
            GFX_SetTriangleColours(0, t, 0, 0, 0);
            ++t;
        }
    }
    // The three colours the corners pick by number: white, black and the top.
    colours[0] = kPillarWhite;
    colours[1] = kPillarBlack;
    colours[2] = top;
    GFX_SetMaterialId(0, static_cast<int16_t>(p.ul_Material & 0xFFFF));
    return 1;
}

// Ignores the owner and returns either a complete record or null. A pillar whose parameter block
// could not be allocated counts as a failure, and everything made so far is released.
void* GFX_Pillar_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Pillar_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Pillar_), "GFX pillar record"));
    if (r == nullptr) return nullptr;
    void* object = _MEM_p_Alloc(sizeof(GFX_cl_Pillar), "GFX pillar object");
    r->po_Pillar = object != nullptr ? new (object) GFX_cl_Pillar() : nullptr;
    if (r->po_Pillar == nullptr || r->po_Pillar->pst_Params == nullptr) {
        if (r->po_Pillar != nullptr) r->po_Pillar->~GFX_cl_Pillar();
        _MEM_Free(object);
        _MEM_Free(r);
        return nullptr;
    }
    return r;
}

// The object was built with placement new, so its destructor is called by hand before its memory
// is freed. The record itself is left for GFX_FreeOne to free afterwards.
void GFX_Pillar_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Pillar_*>(node->p_Data);
    if (r->po_Pillar == nullptr) return;
    r->po_Pillar->~GFX_cl_Pillar();
    _MEM_Free(r->po_Pillar);
    r->po_Pillar = nullptr;
}

// Returns 0 only when there is no pillar object. A hidden pillar, or one whose build was refused,
// returns 1, so GFX_Render does not mark it finished.
int GFX_i_Pillar_Render(GFX_tdst_List_* node) {
    GFX_cl_Pillar* pillar = PillarOf(node->p_Data);
    if (pillar == nullptr) return 0;
    if ((pillar->uc_Flags & GFX_Cuc_Pillar_Shown) != 0 && pillar->PreRender(node->pst_Owner) == 1) GFX_DrawScratch(0);
    return 1;
}

void GFX_Pillar_Setf(void* record, int index, int, float value) {
    GFX_cl_Pillar* pillar = PillarOf(record);
    if (pillar == nullptr || pillar->pst_Params == nullptr || index < kPillarFloatFirst || index >= kPillarFloatEnd) return;
    if (float* field = PillarFloat(pillar->pst_Params, index)) *field = value;
}

// Negative values wrap to large unsigned ones; a segment count of -1, for example, is then turned
// away by the limits in PreRender.
void GFX_Pillar_Seti(void* record, int index, int, int value) {
    GFX_cl_Pillar* pillar = PillarOf(record);
    if (pillar == nullptr || pillar->pst_Params == nullptr || index < kPillarIntFirst || index >= kPillarIntEnd) return;
    *PillarInt(pillar->pst_Params, index) = static_cast<uint32_t>(value);
}

// Stores the pointers without copying, so they must stay valid while the pillar can be drawn. Each
// build reads the count again, and both paths must hold that many points plus one.
void GFX_Pillar_Attach(GFX_tdst_Pillar_* record, const uint32_t* spanCount, const MATH_tdst_Vector_* path,
                       MATH_tdst_Vector_* drawnPath, uint8_t flags) {
    GFX_cl_Pillar* pillar = PillarOf(record);
    if (pillar == nullptr) return;
    pillar->pul_SpanCountSource = spanCount;
    pillar->pst_Path = path;
    pillar->pst_DrawnPath = drawnPath;
    pillar->uc_Flags = flags;
    pillar->ul_Grown = 0;
    // With any pointer missing the pillar is marked busy, and PreRender refuses to build until a
    // full set is attached.
    pillar->ul_Busy = spanCount == nullptr || path == nullptr || drawnPath == nullptr ? 1 : 0;
}
