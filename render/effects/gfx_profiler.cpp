// The profiler trail: sections added to a ring once a render while the
// trail runs (or rewritten in place while the emitter stands still), the
// points stepped in pieces of 0.02 s, and the mesh laid out from the ring.
// The arrays are made once and their counts never change under them.
// Main thread.
#include "render/effects/gfx_profiler.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx_local.h"
#include "render/model/geo.h"

namespace {

// Each render moves the points already in the ring, adds or rewrites the newest section, numbers
// the occupied sections and then lays out the mesh. The section flags tie these steps together:
// zero means empty, and a nonzero flag also encodes where that section's points start in the mesh.
// Nothing is simulated or drawn until the three sizes have arrived and the arrays exist. The
// numbering has to follow the section update, because the update copies a flag from one section to
// the next.
constexpr float kProfilerPiece = 0.02f;
constexpr uint32_t kProfilerFadeStep = 0x20000000u;
constexpr uint32_t kProfilerAlphaBits = 0xE0000000u;
// Clearing these low alpha bits leaves only multiples of the fade step, so repeated subtraction
// lands exactly on zero: 0xFF becomes 0xE0 and is used up after seven steps.
constexpr uint32_t kProfilerLowAlpha = 0x1F000000u;
constexpr uint32_t kProfilerFadedSections = 9;
constexpr uint32_t kProfilerRowsAfterValidate = 4;

// Points lie section after section, so with ul_K of 4, point 2 of section 3 is element 14. The
// indices are not checked here; callers keep them below ul_M and ul_K.
GFX_tdst_ProfilerPoint_& PointAt(GFX_tdst_Profiler_* r, uint32_t section, uint32_t k) {
    return r->dst_Points[section * r->ul_K + k];
}

// Null before the arrays exist, so source parameters sent ahead of the three sizes are dropped by
// the setters.
GFX_tdst_ProfilerSource_* CurrentSource(GFX_tdst_Profiler_* r) {
    return r->ul_Valid != 0 && r->ul_CurrentSource < r->ul_K ? &r->dst_Sources[r->ul_CurrentSource] : nullptr;
}

GFX_tdst_ProfilerEdge_* CurrentEdge(GFX_tdst_Profiler_* r) {
    return r->ul_Valid != 0 && r->ul_CurrentEdge < r->ul_V ? &r->dst_Edges[r->ul_CurrentEdge] : nullptr;
}

// Each axis gets its own random share of the spread, added on one side of the start: a start of 2
// with a spread of 3 gives 2 to 5. The origin is not added, which lets the same function serve
// positions and velocities.
MATH_tdst_Vector_ InFrame(const GFX_tdst_Profiler_* r, const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& spread) {
    const float x = start.x + spread.x * GFX_f_Rand(0.0f, 1.0f);
    const float y = start.y + spread.y * GFX_f_Rand(0.0f, 1.0f);
    const float t = start.z + spread.z * GFX_f_Rand(0.0f, 1.0f);
    return GFX_Add(GFX_Add(GFX_Scale(r->st_X, x), GFX_Scale(r->st_Y, y)), GFX_Scale(r->st_T, t));
}

void* Cleared(uint32_t count, uint32_t size, const char* tag) {
    void* p = _MEM_p_Alloc(count * size, tag);
    // The zeroes matter to the callers: a zero section flag means empty, and a zero ul_Valid keeps
    // a new record idle.
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

}  // namespace

void* GFX_Profiler_Create(OBJ_tdst_GameObject_*) {
    return Cleared(1, sizeof(GFX_tdst_Profiler_), "GFX profiler");
}

// Releases the arrays and marks the record invalid so that the setters and the render stop using
// them; the record itself is not freed here.
void GFX_Profiler_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Profiler_*>(node->p_Data);
    _MEM_Free(r->dst_Edges);
    _MEM_Free(r->dst_Sources);
    _MEM_Free(r->dul_SectionFlags);
    _MEM_Free(r->dst_Points);
    r->dst_Edges = nullptr;
    r->dst_Sources = nullptr;
    r->dul_SectionFlags = nullptr;
    r->dst_Points = nullptr;
    r->ul_Valid = 0;
}

// Does nothing until all three sizes are nonzero, and nothing again once it has succeeded. The
// four arrays are stored together or not at all, so ul_Valid alone tells whether they can be used.
void GFX_Profiler_Validate(GFX_tdst_Profiler_* r) {
    if (r->ul_Valid != 0 || r->ul_K == 0 || r->ul_V == 0 || r->ul_M == 0) return;
    auto* edges = static_cast<GFX_tdst_ProfilerEdge_*>(Cleared(r->ul_V, sizeof(GFX_tdst_ProfilerEdge_), "GFX profiler edges"));
    auto* sources =
        static_cast<GFX_tdst_ProfilerSource_*>(Cleared(r->ul_K, sizeof(GFX_tdst_ProfilerSource_), "GFX profiler sources"));
    auto* flags = static_cast<uint32_t*>(Cleared(r->ul_M, 4, "GFX profiler sections"));
    auto* points = static_cast<GFX_tdst_ProfilerPoint_*>(
        Cleared(r->ul_M * r->ul_K, sizeof(GFX_tdst_ProfilerPoint_), "GFX profiler points"));
    if (edges == nullptr || sources == nullptr || flags == nullptr || points == nullptr) {
        // The record is untouched on this path, so ul_Valid stays 0 and sending a size again makes
        // another attempt.
        _MEM_Free(edges);
        _MEM_Free(sources);
        _MEM_Free(flags);
        _MEM_Free(points);
        return;
    }
    r->dst_Edges = edges;
    r->dst_Sources = sources;
    r->dul_SectionFlags = flags;
    r->dst_Points = points;
    r->ul_Current = 0;
    r->ul_Valid = 1;
    // This replaces a row count sent earlier, so 12111 has to come after the sizes to take effect.
    r->ul_UVRows = kProfilerRowsAfterValidate;
}

void GFX_Profiler_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Profiler_*>(record);
    const auto v = static_cast<uint32_t>(value);
    switch (index) {
    case 12100:
    case 12101:
    case 12102:
        // The arrays were made for the first sizes; new ones would not fit them.
        if (r->ul_Valid != 0) return;
        (index == 12100 ? r->ul_K : index == 12101 ? r->ul_V : r->ul_M) = v;
        // Tried after each size, so the three may arrive in any order.
        GFX_Profiler_Validate(r);
        return;
    case 12103:
        if (r->ul_Valid == 0) return;
        r->dul_SectionFlags[r->ul_Current] = v;
        // Stopping empties the current section and steps past it. The update then finds an empty
        // current section and adds nothing, while the older sections go on moving and being drawn.
        if (v == 0) r->ul_Current = (r->ul_Current + 1) % r->ul_M;
        return;
    case 12104:
        if (r->ul_Valid != 0 && v < r->ul_K) r->ul_CurrentSource = v;
        return;
    case 12105:
        if (r->ul_Valid != 0 && v < r->ul_V) r->ul_CurrentEdge = v;
        return;
    case 12106:
    case 12107:
        // The bound on v keeps the render from reading a point that belongs to another section.
        if (GFX_tdst_ProfilerEdge_* e = CurrentEdge(r); e != nullptr && v < r->ul_K)
            (index == 12106 ? e->uw_First : e->uw_Second) = static_cast<uint16_t>(v);
        return;
    case 12108:
        if (GFX_tdst_ProfilerEdge_* e = CurrentEdge(r)) e->uw_Reserved = static_cast<uint16_t>(v);
        return;
    case 12109:
    case 12110:
        if (GFX_tdst_ProfilerSource_* s = CurrentSource(r)) (index == 12109 ? s->ul_Color : s->ul_Reserved) = v;
        return;
    case 12111:
        // Rows of 0 would divide the texture by nothing.
        if (value > 0) r->ul_UVRows = v;
        return;
    default: return;
    }
}

void GFX_Profiler_Setf(void* record, int index, int, float value) {
    auto* r = static_cast<GFX_tdst_Profiler_*>(record);
    switch (index) {
    case 12000: r->f_Gravity = value; return;
    case 12001:
    case 12002:
        if (GFX_tdst_ProfilerEdge_* e = CurrentEdge(r)) (index == 12001 ? e->f_V1 : e->f_V2) = value;
        return;
    case 12003:
        if (GFX_tdst_ProfilerSource_* s = CurrentSource(r)) s->f_Floor = value;
        return;
    case 12004: r->f_MinSpacing = value; return;
    default: return;
    }
}

void GFX_Profiler_Setv(void* record, int index, int, const MATH_tdst_Vector_& value) {
    auto* r = static_cast<GFX_tdst_Profiler_*>(record);
    GFX_tdst_ProfilerSource_* s = CurrentSource(r);
    if (s == nullptr) return;
    // The table follows the parameter numbers, so its order must not change: 12207 picks entry 2,
    // the position spread.
    MATH_tdst_Vector_* const fields[] = {&s->st_StartPos, &s->st_StartVel, &s->st_PosSpread, &s->st_VelSpread, &s->st_Accel};
    if (index >= 12205 && index <= 12209) *fields[index - 12205] = value;
}

void GFX_i_Profiler_UpdateMecanic(GFX_tdst_Profiler_* r, float t) {
    // Damping is applied once per call whatever t is, so its strength per second depends on the
    // piece length. A damping of 0.1 leaves 0.9 of the velocity after each piece.
    const MATH_tdst_Vector_ keep{1 - r->st_Damping.x, 1 - r->st_Damping.y, 1 - r->st_Damping.z};
    for (uint32_t s = 0; s < r->ul_M; ++s) {
        if (r->dul_SectionFlags[s] == 0) continue;
        for (uint32_t k = 0; k < r->ul_K; ++k) {
            GFX_tdst_ProfilerPoint_& p = PointAt(r, s, k);
            p.st_Vel.z += r->f_Gravity * t;
            // The acceleration is read from the source at each step, so changing it bends sections
            // already launched. The floor was copied into the point at launch and stays as it was.
            p.st_Vel = GFX_Add(p.st_Vel, GFX_Scale(r->dst_Sources[k].st_Accel, t));
            p.st_Pos = GFX_Add(p.st_Pos, GFX_Scale(p.st_Vel, t));
            // Only the position is held at the floor; the downward velocity is kept and the
            // sideways motion goes on.
            if (p.st_Pos.z < p.f_Floor) p.st_Pos.z = p.f_Floor;
            p.st_Vel = {p.st_Vel.x * keep.x, p.st_Vel.y * keep.y, p.st_Vel.z * keep.z};
        }
    }
}

// Runs once a render and works only while the current section is flagged. It writes a fresh
// section from the sources, then decides whether the next render may advance or must rewrite the
// same one.
void GFX_i_Profiler_Update_With_XYT(GFX_tdst_Profiler_* r) {
    if (r->ul_Valid == 0 || r->dul_SectionFlags[r->ul_Current] == 0) return;
    const uint32_t M = r->ul_M, K = r->ul_K;
    const uint32_t next = (r->ul_Current + 1) % M;
    r->dul_SectionFlags[next] = r->dul_SectionFlags[r->ul_Current];
    // With the hold set, the current section is rewritten in place, so a still emitter does not
    // fill the ring with sections on top of each other.
    if (r->ul_Hold == 0) r->ul_Current = next;
    const uint32_t cur = r->ul_Current;
    for (uint32_t k = 0; k < K; ++k) {
        const GFX_tdst_ProfilerSource_& src = r->dst_Sources[k];
        GFX_tdst_ProfilerPoint_& p = PointAt(r, cur, k);
        p.st_Pos = GFX_Add(r->st_Origin, InFrame(r, src.st_StartPos, src.st_PosSpread));
        p.st_Vel = InFrame(r, src.st_StartVel, src.st_VelSpread);
        p.st_Normal = {0, 0, 1};
        p.ul_Color = src.ul_Color & ~kProfilerLowAlpha;
        p.f_Floor = src.f_Floor;
    }
    r->ul_Hold = 0;
    // Adding ul_M first keeps the unsigned subtraction from going below zero: section 0 of 20
    // gives 19.
    const uint32_t before = (cur + M - 1) % M;
    if (r->dul_SectionFlags[before] != 0 && before != cur) {
        const MATH_tdst_Vector_ a = GFX_Add(PointAt(r, cur, 0).st_Pos, PointAt(r, cur, K - 1).st_Pos);
        const MATH_tdst_Vector_ b = GFX_Add(PointAt(r, before, 0).st_Pos, PointAt(r, before, K - 1).st_Pos);
        const MATH_tdst_Vector_ d = GFX_Sub(a, b);
        // The sums of the first and last points are halved here, giving the distance between the
        // middles of the two sections. Ends at x 0 and 2, against the same ends one unit away in
        // y, differ by 2 in the sums and so by 1 after halving.
        if (0.5f * std::sqrt(GFX_Dot(d, d)) < r->f_MinSpacing) {
            r->ul_Hold = 1;
        } else {
            // Going forward from the newest section reaches the oldest ones first. With 20
            // sections and the newest at 5, sections 6 to 14 lose one alpha step.
            for (uint32_t i = 1; i <= kProfilerFadedSections; ++i) {
                const uint32_t s = (cur + i) % M;
                for (uint32_t k = 0; k < K; ++k) {
                    uint32_t& c = PointAt(r, s, k).ul_Color;
                    // The test stops at zero alpha; a further subtraction would wrap round to
                    // opaque.
                    if ((c & kProfilerAlphaBits) != 0) c -= kProfilerFadeStep;
                }
            }
        }
    }
    // One empty section is kept ahead of the newest, otherwise the mesh would join the newest
    // section to the oldest.
    r->dul_SectionFlags[(cur + 1) % M] = 0;
}

void GFX_i_Profiler_ComputeMeshState(GFX_tdst_Profiler_* r) {
    uint32_t b = 0, pairs = 0;
    // Starting from the last section counts the join across the end of the ring, as the render's
    // triangle loop does.
    bool previous = r->dul_SectionFlags[r->ul_M - 1] != 0;
    for (uint32_t s = 0; s < r->ul_M; ++s) {
        const bool here = r->dul_SectionFlags[s] != 0;
        if (here) {
            // The added 1 keeps the flag nonzero even when the first point is 0, and halving gives
            // that point back. With ul_K of 4, two occupied sections get 1 and 9, which halve to 0
            // and 4.
            r->dul_SectionFlags[s] = 2 * b + 1;
            b += r->ul_K;
            if (previous) ++pairs;
        }
        previous = here;
    }
    r->ul_Points = b;
    r->ul_Triangles = 2 * r->ul_V * pairs;
    r->ul_UVs = (r->ul_UVRows + 1) * 2 * r->ul_V;
}

int GFX_i_Profiler_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Profiler_*>(node->p_Data);
    if (r->ul_Valid == 0) return 1;
    // The old points move before a section is added, so a new section is first drawn exactly where
    // it was launched.
    GFX_InPieces(GFX_f_DT(), kProfilerPiece, [r](float t) { GFX_i_Profiler_UpdateMecanic(r, t); });
    GFX_i_Profiler_Update_With_XYT(r);
    GFX_i_Profiler_ComputeMeshState(r);
    if (r->ul_Points == 0 || r->ul_Triangles == 0) return 1;
    if (!GFX_NeedGeom(r->ul_Points, r->ul_UVs, r->ul_Triangles, 1)) return 1;
    const uint32_t M = r->ul_M, K = r->ul_K, V = r->ul_V;
    MATH_tdst_Vector_* points = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    for (uint32_t s = 0; s < M; ++s) {
        const uint32_t flag = r->dul_SectionFlags[s];
        if (flag == 0) continue;
        for (uint32_t k = 0; k < K; ++k) {
            points[flag / 2 + k] = PointAt(r, s, k).st_Pos;
            colours[flag / 2 + k] = PointAt(r, s, k).ul_Color;
        }
    }
    GEO_tdst_UV_* uv = GFX_pst_UVs();
    for (uint32_t row = 0; row <= r->ul_UVRows; ++row) {
        const float u = 1.0f - static_cast<float>(row) / static_cast<float>(r->ul_UVRows);
        for (uint32_t e = 0; e < V; ++e) {
            uv[row * 2 * V + 2 * e] = {u, r->dst_Edges[e].f_V1};
            uv[row * 2 * V + 2 * e + 1] = {u, r->dst_Edges[e].f_V2};
        }
    }
    uint32_t t = 0, c = 0;
    // The last texture row serves only as the far side of a quad, so the count restarts before it.
    // With 3 edges and 4 rows there are 30 coordinates and the restart is at 24; the last quad
    // starts at 22 and reaches 29.
    const uint32_t wrap = 2 * V * r->ul_UVRows;
    uint32_t previous = r->dul_SectionFlags[M - 1];
    for (uint32_t s = 0; s < M; ++s) {
        const uint32_t flag = r->dul_SectionFlags[s];
        if (flag != 0 && previous != 0) {
            const uint32_t a = flag / 2, b = previous / 2;
            for (uint32_t e = 0; e < V; ++e) {
                const uint32_t i = r->dst_Edges[e].uw_First, j = r->dst_Edges[e].uw_Second;
                const auto u0 = static_cast<uint16_t>(c), u1 = static_cast<uint16_t>(c + 1);
                const auto u2 = static_cast<uint16_t>(c + 2 * V), u3 = static_cast<uint16_t>(c + 2 * V + 1);
                // The current section takes the later texture row and the previous section the
                // earlier one; the two triangles share the diagonal from a + i to b + j.
                GFX_SetTriangle(0, t++, static_cast<uint16_t>(a + i), static_cast<uint16_t>(a + j),
                                static_cast<uint16_t>(b + j), u2, u3, u1);
                GFX_SetTriangle(0, t++, static_cast<uint16_t>(b + j), static_cast<uint16_t>(b + i),
                                static_cast<uint16_t>(a + i), u1, u0, u2);
                c += 2;
                if (c >= wrap) c = 0;
            }
        } else {
            // An empty join still uses up its texture row, so the row depends on the place in the
            // ring and the texture does not slide as the gap moves.
            c += 2 * V;
            if (c >= wrap) c = 0;
        }
        previous = flag;
    }
    GFX_SetMaterialId(0, 0);
    if (GFX_b_OwnerVisible(node->pst_Owner)) GFX_DrawScratch(GFX_Cul_MaskAmbient);
    return 1;
}
