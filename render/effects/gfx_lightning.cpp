// The lightning: a pattern of 2^L - 1 points along the axis, each level of
// the fractal halfway between its neighbours and jittered by a share that
// shrinks with the level, so coarse bends last from frame to frame and the
// fine ones flicker. Main thread.
#include "render/effects/gfx_lightning.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx_line.h"
#include "render/effects/gfx_local.h"
#include "render/model/geo.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"

namespace {

// A full turn in radians; the fractal's top level may swing by up to this much either way, and
// each level below by half as much as the one above.
constexpr float kBoltTwoPi = 6.28318531f;
constexpr float kBoltNearest = 0.01f;

GFX_tdst_Lightning_* BoltOf(GFX_tdst_List_* node) { return static_cast<GFX_tdst_Lightning_*>(node->p_Data); }

// Behind the camera, or both ends outside one of the side planes.
bool BoltCulled(const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& end) {
    // Without a device there is no camera to test against, so the bolt counts as culled and the
    // render skips its drawing but stays alive.
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return true;
    CAM_tdst_Camera_& camera = device->st_Camera;
    MATH_tdst_Vector_ a, b;
    MATH_TransformVertex(&a, &camera.st_InverseMatrix, &start);
    MATH_TransformVertex(&b, &camera.st_InverseMatrix, &end);
    if (a.z < kBoltNearest && b.z < kBoltNearest) return true;
    // The planes are tested in camera space through the origin, so a dot product's sign alone
    // tells the side. Both ends must lie outside the same plane, since a bolt with one end beyond
    // each plane can still cross the view. A zero normal is skipped.
    for (const MATH_tdst_Vector_* plane : {&camera.st_NormPlaneLeft, &camera.st_NormPlaneRight}) {
        if (MATH_b_IsExactlyNulVector(plane)) continue;
        if (GFX_Dot(*plane, a) < 0.0f && GFX_Dot(*plane, b) < 0.0f) return true;
    }
    return false;
}

// The pattern point at or after place g along the bolt, and where g lies
// between it and the point before (0 at the one before, 1 at it).
void BoltLocate(const GFX_tdst_Lightning_* r, float g, uint32_t* j, float* f) {
    // The scan relies on f_T rising along the pattern. When g lies past the last point, i stops at
    // n and the bolt's end, at 1, serves as the upper neighbour. With points at 0.25, 0.5 and
    // 0.75, g = 0.6 gives j = 2 and f = 0.4.
    const uint32_t n = r->ul_PatternSize;
    uint32_t i = 0;
    while (i < n && r->dst_Pattern[i].f_T < g) ++i;
    const float before = i == 0 ? 0.0f : r->dst_Pattern[i - 1].f_T;
    const float after = i == n ? 1.0f : r->dst_Pattern[i].f_T;
    *j = i;
    *f = after > before ? (g - before) / (after - before) : 0.0f;
}

// Slides both edge points of a pair toward the same edges of another pair by share f, so the
// ribbon's tip moves along its segment without changing side. It reads the finished points, so it
// must run after they are all written.
void BoltMovePair(MATH_tdst_Vector_* p, uint32_t pair, uint32_t toward, float f) {
    for (uint32_t side = 0; side < 2; ++side) {
        MATH_tdst_Vector_& v = p[2 * pair + side];
        v = GFX_Add(v, GFX_Scale(GFX_Sub(p[2 * toward + side], v), f));
    }
}

}  // namespace

uint32_t GFX_ul_Lightning_RoundCount(uint32_t count) {
    if (count == 0) return 0;
    const int bits = std::bit_width(count);
    // For 10 the candidates are 7 and 15 and the result is 7, being 3 away against 5; for 11 both
    // are 4 away and 15 wins. The test on bits avoids a shift by 32, which is undefined for a
    // 32-bit value.
    const uint32_t below = (1u << (bits - 1)) - 1, above = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return count - below < above - count ? below : above;
}

void* GFX_Lightning_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Lightning_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Lightning_), "GFX lightning"));
    if (r == nullptr) return nullptr;
    *r = {{-10, -10, 3}, {10, 10, 3}, {0, 0, 1}, 0.1f, 2.0f, 0.0f, 0.0f, GFX_Cf_Forever, GFX_Cf_Forever,
          15, 0, 0, 0xFFFFFFFFu, nullptr};
    // The record starts with 15 points wanted and no pattern, a mismatch that makes the first
    // render allocate one. A grow time of 0 shows the bolt at full length at once.
    return r;
}

// Frees just the pattern, as the manager frees the record itself, and leaves size and pointer
// agreeing on an empty pattern.
void GFX_Lightning_Destroy(GFX_tdst_List_* node) {
    GFX_tdst_Lightning_* r = BoltOf(node);
    _MEM_Free(r->dst_Pattern);
    r->dst_Pattern = nullptr;
    r->ul_PatternSize = 0;
}

bool GFX_AllocPattern(GFX_tdst_Lightning_* r) {
    // A pattern past this many points would draw more triangles than an
    // element counts.
    constexpr uint32_t kLargest = 8191;
    const uint32_t count = GFX_ul_Lightning_RoundCount(r->ul_PointCount < kLargest ? r->ul_PointCount : kLargest);
    // The rounded count is written back even if the allocation below fails. Without this, a count
    // such as 10 would never equal the pattern size and the render would call here every frame.
    r->ul_PointCount = count;
    if (count == r->ul_PatternSize && (count == 0) == (r->dst_Pattern == nullptr)) return true;
    if (count == 0) {
        _MEM_Free(r->dst_Pattern);
        r->dst_Pattern = nullptr;
        r->ul_PatternSize = 0;
        return true;
    }
    // The new block is obtained before the old one is released, so a failure leaves the old
    // pattern whole and drawable.
    auto* fresh = static_cast<GFX_tdst_LightningPoint_*>(
        _MEM_p_Alloc(count * sizeof(GFX_tdst_LightningPoint_), "GFX lightning pattern"));
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, count * sizeof(GFX_tdst_LightningPoint_));
    const uint32_t old = r->ul_PatternSize;
    if (r->dst_Pattern == nullptr) {
        for (uint32_t j = 0; j < count; ++j) fresh[j].f_T = static_cast<float>(j) / static_cast<float>(count);
    } else if (count < old) {
        // Both sizes plus one are powers of two, so the division is exact. Going from 15 to 7
        // gives stride 2 and keeps points 1, 3, 5 up to 13, which drops the finest level and
        // preserves the coarse shape.
        const uint32_t stride = (old + 1) / (count + 1);
        for (uint32_t j = 0; j < count; ++j) fresh[j] = r->dst_Pattern[(j + 1) * stride - 1];
    } else {
        // The reverse spread: from 7 to 15 the old points land on 1, 3, 5 up to 13, and the zeroed
        // gaps between them are filled by the next GFX_Lightning_SampleFractal.
        const uint32_t stride = (count + 1) / (old + 1);
        for (uint32_t j = 0; j < old; ++j) fresh[(j + 1) * stride - 1] = r->dst_Pattern[j];
    }
    _MEM_Free(r->dst_Pattern);
    r->dst_Pattern = fresh;
    r->ul_PatternSize = count;
    return true;
}

void GFX_Lightning_SampleFractal(GFX_tdst_Lightning_* r) {
    const uint32_t n = r->ul_PatternSize;
    if (n == 0 || r->dst_Pattern == nullptr) return;
    const int levels = std::bit_width(n);
    static constexpr GFX_tdst_LightningPoint_ kEnds[2] = {{0, 0, 0}, {0, 0, 1}};
    // Levels run from coarse to fine because each point is built from neighbours that coarser
    // levels have already updated. With 15 points the order is 7, then 3 and 11, then 1, 5, 9 and
    // 13, then the even places.
    for (int j = 0; j < levels; ++j) {
        const uint32_t nodes = 1u << j, s = 1u << (levels - j - 1);
        // share bounds the jitter and halves with each level, while o is the weight of the new
        // value against the old. For 15 points o runs 1/8, 1/4, 1/2, 1, so the middle point keeps
        // 7/8 of its former place and the finest points are replaced outright.
        const float share = 1.0f / static_cast<float>(nodes), o = 1.0f / static_cast<float>(s);
        for (uint32_t k = 0; k < nodes; ++k) {
            const uint32_t at = (2 * k + 1) * s - 1;
            // The first node of a level has no pattern point on its left and the last none on its
            // right; the fixed ends, with radius 0, stand in and keep the indices within the
            // array.
            const GFX_tdst_LightningPoint_& left = k == 0 ? kEnds[0] : r->dst_Pattern[at - s];
            const GFX_tdst_LightningPoint_& right = at + s == n ? kEnds[1] : r->dst_Pattern[at + s];
            GFX_tdst_LightningPoint_& p = r->dst_Pattern[at];
            p.f_T = 0.5f * (left.f_T + right.f_T);
            // Angle is drawn before radius for each point; swapping the two calls would hand the
            // generator's sequence out differently and change the shapes.
            const float angle = GFX_f_Rand(-kBoltTwoPi * share, kBoltTwoPi * share);
            p.f_Angle = (1 - o) * p.f_Angle + o * (0.5f * (left.f_Angle + right.f_Angle) + angle);
            const float radius = GFX_f_Rand(0.0f, r->f_Amplitude * share);
            p.f_Radius = (1 - o) * p.f_Radius + o * (0.5f * (left.f_Radius + right.f_Radius) + radius);
        }
    }
}

int GFX_i_Lightning_Render(GFX_tdst_List_* node) {
    GFX_tdst_Lightning_* r = BoltOf(node);
    const float step = GFX_f_DT();
    r->f_Elapsed += step;
    if (r->f_Elapsed > r->f_EndTime) return 0;
    // A changed point count is picked up here. A failed allocation is ignored because the old
    // pattern can still be drawn, and the next frame tries again.
    if (r->ul_PatternSize != r->ul_PointCount || (r->ul_PatternSize != 0) != (r->dst_Pattern != nullptr))
        (void)GFX_AllocPattern(r);
    if (r->dst_Pattern == nullptr) return 1;
    if (!GFX_b_OwnerVisible(node->pst_Owner) || BoltCulled(r->st_Start, r->st_End)) return 1;
    if (GFX_b_EngineRunning()) GFX_Lightning_SampleFractal(r);

    const uint32_t n = r->ul_PatternSize;
    const bool stretched = (r->ul_Flags & GFX_Cul_Lightning_Stretched) != 0;
    // Pair 0 is the start, pair i is pattern point i - 1 and pair n + 1 is the end, which makes n
    // + 1 segments of two triangles each.
    const uint32_t pairs = n + 2;
    if (!GFX_NeedGeom(2 * pairs, stretched ? 2 * pairs : 4, 2 * n + 2, 1)) return 1;
    const MATH_tdst_Vector_ S = r->st_Start, A = GFX_Sub(r->st_End, S);
    // N and st_Up span the displacement. st_Up is used at its given length, so a longer one
    // stretches the jitter along it; if it is parallel to the axis, N is zero and points move
    // along st_Up alone.
    const MATH_tdst_Vector_ N = GFX_Unit(GFX_Cross(r->st_Up, A));
    const MATH_tdst_Vector_ W = GFX_st_FacingHalfWidth(S, r->st_End, r->st_Up, GFX_st_CameraPosition(), r->f_Width);
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    for (uint32_t i = 0; i < pairs; ++i) {
        MATH_tdst_Vector_ P = i == 0 ? S : r->st_End;
        if (i > 0 && i <= n) {
            const GFX_tdst_LightningPoint_& q = r->dst_Pattern[i - 1];
            P = GFX_Add(GFX_Add(S, GFX_Scale(A, q.f_T)),
                        GFX_Add(GFX_Scale(N, std::cos(q.f_Angle) * q.f_Radius),
                                GFX_Scale(r->st_Up, std::sin(q.f_Angle) * q.f_Radius)));
        }
        // One half-width serves the whole bolt, so neighbouring segments share their edge points
        // and the ribbon has no gaps at the bends.
        p[2 * i] = GFX_Add(P, W);
        p[2 * i + 1] = GFX_Sub(P, W);
        const uint32_t colour = i == 0 || i == pairs - 1 ? 0u : r->ul_Color;
        colours[2 * i] = colours[2 * i + 1] = colour;
    }

    r->f_Elapsed += step;
    uint32_t first = 0, last = n;
    // While growing, the pair just past the growth front is drawn back onto it and later segments
    // are dropped. With points at 0.25, 0.5 and 0.75 and 0.6 of the grow time gone, pair 3 moves
    // 0.6 of the way back to pair 2 and segment 2 is the last.
    if (r->f_Elapsed < r->f_GrowTime) {
        uint32_t j;
        float f;
        BoltLocate(r, r->f_Elapsed / r->f_GrowTime, &j, &f);
        BoltMovePair(p, j + 1, j, 1.0f - f);
        last = j;
    }
    // Shrinking eats the bolt from its start: the pair before the front moves forward onto it and
    // becomes the first one drawn.
    if (r->f_Elapsed > r->f_ShrinkStart) {
        uint32_t j;
        float f;
        BoltLocate(r, (r->f_Elapsed - r->f_ShrinkStart) / (r->f_EndTime - r->f_ShrinkStart), &j, &f);
        BoltMovePair(p, j, j + 1, f);
        first = j;
    }
    // The counts are unsigned, so a shrink front that has passed the growth front must give 0 here
    // instead of wrapping.
    const uint32_t segments = last >= first ? last - first + 1 : 0;
    (void)GFX_NeedGeomExElem(0, 2 * segments);
    for (uint32_t s = first, t = 0; s < first + segments; ++s, t += 2) {
        const auto v = static_cast<uint16_t>(2 * s);
        // Stretched bolts have a UV per point, so UV indices equal point indices; otherwise all
        // segments share four UVs and each shows the whole texture.
        if (stretched) {
            GFX_SetTriangle(0, t, v, v + 1, v + 3, v, v + 1, v + 3);
            GFX_SetTriangle(0, t + 1, v + 3, v + 2, v, v + 3, v + 2, v);
        } else {
            GFX_SetTriangle(0, t, v, v + 1, v + 3, 2, 0, 1);
            GFX_SetTriangle(0, t + 1, v + 3, v + 2, v, 1, 3, 2);
        }
    }
    if (stretched) {
        GEO_tdst_UV_* uv = GFX_pst_UVs();
        for (uint32_t i = 0; i < pairs; ++i) {
            // u follows the point's place along the axis, so the texture keeps its spacing however
            // far the point is displaced.
            const float u = i == 0 ? 0.0f : (i == pairs - 1 ? 1.0f : r->dst_Pattern[i - 1].f_T);
            uv[2 * i] = {u, 0.0f};
            uv[2 * i + 1] = {u, 1.0f};
        }
    } else {
        static constexpr float kUV[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        GFX_SetUVs(kUV, 4);
    }
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
