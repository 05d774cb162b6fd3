// The sand generator and the smoke: emission, motion at a frame-rate-free
// pace (sand in pieces of 0.02 s, smoke in whole 60ths with the rest kept)
// and all their squares in one draw of the scratch mesh. Main thread.
#include "render/effects/gfx_sand.h"

#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/soft.h"

namespace {

// Two independent effects turn particles into camera-facing squares in the scratch mesh. Sand
// keeps a fixed array with a free mark in each slot: a render emits into free slots, draws the
// ones in use and then moves them. Smoke keeps its puffs packed at the front of the array, adds
// one on request, and moves them before drawing. Both take a particle count through a setter
// before anything can appear.
constexpr float kSandPiece = 0.02f;
// Low enough that particles do not land unless a ground height is given.
constexpr float kSandFarBelow = -1e11f;
// A landing turns the fall speed round and keeps a tenth of it: -5 becomes 0.5.
constexpr float kSandBounce = -0.1f;
constexpr float kSmokeSixtieth = 1.0f / 60;
constexpr uint32_t kSandWhite = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------
// Sand generator
// ---------------------------------------------------------------------------

void* GFX_SandGenerator_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_SandGenerator_*>(_MEM_p_Alloc(sizeof(GFX_tdst_SandGenerator_), "GFX sand"));
    if (r != nullptr) std::memset(r, 0, sizeof *r);
    return r;
}

void GFX_SandGenerator_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_SandGenerator_*>(node->p_Data);
    _MEM_Free(r->dst_Particles);
    r->dst_Particles = nullptr;
    r->ul_Count = 0;
}

void GFX_SandGenerator_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_SandGenerator_*>(record);
    const auto v = static_cast<uint32_t>(value);
    switch (index) {
    case 22100: {
        // The array is replaced even for an unchanged count, which drops the particles in flight.
        // The new block is obtained before the old one is freed, so a failure leaves the generator
        // as it was.
        const uint32_t bytes = v * static_cast<uint32_t>(sizeof(GFX_tdst_SandParticle_));
        auto* fresh = v != 0 ? static_cast<GFX_tdst_SandParticle_*>(_MEM_p_Alloc(bytes, "GFX sand particles")) : nullptr;
        if (v != 0 && fresh == nullptr) return;
        if (fresh != nullptr) std::memset(fresh, 0, bytes);
        // Cleared memory would read as particles in use, so each slot has to be marked free.
        for (uint32_t i = 0; i < v; ++i) fresh[i].uw_Free = 1;
        _MEM_Free(r->dst_Particles);
        r->dst_Particles = fresh;
        r->ul_Count = v;
        // Setting the count also resets the ground, so 22004 has to be sent after 22100.
        r->f_Ground = kSandFarBelow;
        return;
    }
    case 22101: r->ul_Material = v; return;
    case 22102: r->ul_Extra = v; return;
    default: return;
    }
}

void GFX_SandGenerator_Setf(void* record, int index, int, float value) {
    auto* r = static_cast<GFX_tdst_SandGenerator_*>(record);
    // The table follows the parameter numbers from 22000, so its order is fixed: 22003 reaches the
    // period.
    float* const fields[] = {&r->f_SizeMin, &r->f_SizeMax, &r->f_Gravity, &r->f_Period, &r->f_Ground, &r->f_Lifetime};
    if (index >= 22000 && index < 22006) *fields[index - 22000] = value;
}

// Emits until the next emission time passes the clock or the free slots run out. With a period of
// 0.1, a clock at 0.25 and the next emission at 0, three particles leave and the next is due at
// 0.3. Emissions that found no slot stay due for later renders.
void GFX_SandGenerator_Generate(GFX_tdst_SandGenerator_* r, const GFX_tdst_List_* node) {
    r->f_Clock += GFX_f_DT();
    if (r->f_NextEmission > r->f_Clock) return;
    MATH_tdst_Vector_ origin = r->st_Pos;
    // Only the owner's position is added; its rotation turns neither the offset nor the
    // velocities.
    if ((node->uw_Flags & GFX_Cuw_RelativeToOwner) && node->pst_Owner != nullptr && node->pst_Owner->pst_GlobalMatrix != nullptr)
        origin = GFX_Add(origin, node->pst_Owner->pst_GlobalMatrix->T);
    for (uint32_t i = 0; i < r->ul_Count; ++i) {
        GFX_tdst_SandParticle_& p = r->dst_Particles[i];
        if (p.uw_Free == 0) continue;
        p.st_Pos = origin;
        p.st_Vel = {GFX_f_Rand(r->st_VMin.x, r->st_VMax.x), GFX_f_Rand(r->st_VMin.y, r->st_VMax.y),
                    GFX_f_Rand(r->st_VMin.z, r->st_VMax.z)};
        p.uw_Rotation = 0;
        p.f_HalfSize = GFX_f_Rand(r->f_SizeMin, r->f_SizeMax);
        p.f_Age = p.f_FallSpeed = 0.0f;
        p.uw_Free = 0;
        // With a period of 0 this time never passes a running clock, so every free slot is filled
        // on each render.
        r->f_NextEmission += r->f_Period;
        if (r->f_NextEmission > r->f_Clock) return;
    }
}

void GFX_SandGenerator_Mecanic(GFX_tdst_SandGenerator_* r, float dt) {
    for (uint32_t i = 0; i < r->ul_Count; ++i) {
        GFX_tdst_SandParticle_& p = r->dst_Particles[i];
        if (p.uw_Free != 0) continue;
        if (p.f_Age > r->f_Lifetime) {
            // The slot is released in place and the others do not move, which is why the loops
            // over this array test the mark.
            p.uw_Free = 1;
            continue;
        }
        // The fall speed is kept apart from the launch velocity, so a landing can reverse one and
        // halve the other. This piece moves with the speed from before gravity is added.
        const MATH_tdst_Vector_ v{p.st_Vel.x, p.st_Vel.y, p.st_Vel.z + p.f_FallSpeed};
        p.f_FallSpeed += r->f_Gravity * dt;
        p.st_Pos = GFX_Add(p.st_Pos, GFX_Scale(v, dt));
        // Touching the ground counts as landing, and the height is set back to it so a fast
        // particle cannot end a piece below.
        if (r->f_Ground >= p.st_Pos.z) {
            p.st_Pos.z = r->f_Ground;
            p.f_FallSpeed *= kSandBounce;
            p.st_Vel = GFX_Scale(p.st_Vel, 0.5f);
        }
        p.f_Age += dt;
    }
}

int GFX_i_SandGenerator_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_SandGenerator_*>(node->p_Data);
    GFX_SandGenerator_Generate(r, node);
    uint32_t n = 0;
    // This count sizes the mesh and must match the slots written below, so no particle may be
    // freed or emitted in between.
    for (uint32_t i = 0; i < r->ul_Count; ++i) n += r->dst_Particles[i].uw_Free == 0;
    r->ul_Alive = n;
    if (n == 0) return 1;
    // When the scratch mesh cannot be had, only the drawing is lost; the particles are still moved
    // below.
    if (GFX_NeedGeom(4 * n, 4, 2 * n, 1)) {
        GFX_SetUVs(GFX_gaf_SquareUVs, 4);
        GFX_SetMaterialId(0, static_cast<int16_t>(r->ul_Material & 0xFFFF));
        MATH_tdst_Vector_ right[8];
        GFX_EightDirections(GFX_st_CameraRight(), GFX_st_CameraUp(), right);
        MATH_tdst_Vector_* q = GFX_pst_Points();
        uint32_t* colours = GFX_pul_Colours();
        uint32_t j = 0;
        for (uint32_t i = 0; i < r->ul_Count; ++i) {
            const GFX_tdst_SandParticle_& p = r->dst_Particles[i];
            if (p.uw_Free != 0) continue;
            // Dividing by 32 turns a rotation of 0 to 255 into 0 to 7, one step for each of the
            // eight directions.
            GFX_TurnedSquare(q + 4 * j, p.st_Pos, p.f_HalfSize, right, p.uw_Rotation / 32);
            // The squares take their look from the material: the colours
            // only let it through.
            for (int c = 0; c < 4; ++c) colours[4 * j + c] = kSandWhite;
            ++j;
        }
        GFX_SetSquares(n, true);
        if (GFX_b_OwnerVisible(node->pst_Owner)) GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    }
    // Motion comes after drawing, so a new particle is seen once at its origin. While the engine
    // is not running the particles stay where they are.
    if (GFX_b_EngineRunning()) GFX_InPieces(GFX_f_DT(), kSandPiece, [r](float t) { GFX_SandGenerator_Mecanic(r, t); });
    return 1;
}

// ---------------------------------------------------------------------------
// Smoke
// ---------------------------------------------------------------------------

void* GFX_Smoke_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Smoke_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Smoke_), "GFX smoke"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->f_Lifetime = 2.0f;
    r->f_Damping = 0.9f;
    r->f_StartSize = 0.5f;
    r->f_EndSize = 2.0f;
    r->ul_StartColor = 0xFFFFFFFFu;
    return r;
}

void GFX_Smoke_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Smoke_*>(node->p_Data);
    _MEM_Free(r->dst_Puffs);
    r->dst_Puffs = nullptr;
    r->ul_Capacity = r->ul_Count = 0;
}

void GFX_Smoke_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Smoke_*>(record);
    if (index == 6100) {
        if (value > 0 && static_cast<uint32_t>(value) != r->ul_Capacity) {
            auto* grown = static_cast<GFX_tdst_SmokePuff_*>(
                _MEM_p_Realloc(r->dst_Puffs, static_cast<uint32_t>(value) * sizeof(GFX_tdst_SmokePuff_)));
            if (grown == nullptr) return;
            r->dst_Puffs = grown;
            // The capacity changes only after the new storage is in hand, so a failed resize
            // leaves the puffs usable.
            r->ul_Capacity = static_cast<uint32_t>(value);
        } else if (value <= 0) {
            _MEM_Free(r->dst_Puffs);
            r->dst_Puffs = nullptr;
            r->ul_Capacity = 0;
        }
        // Shrinking keeps the puffs at the front and drops the rest; without this the count would
        // reach past the storage.
        if (r->ul_Count > r->ul_Capacity) r->ul_Count = r->ul_Capacity;
    } else if (index == 6103 && r->ul_Count < r->ul_Capacity) {
        // The puff copies the position and velocity held in the record at this moment, so both
        // must be set before 6103. The value sent is ignored, and a full array drops the request.
        r->dst_Puffs[r->ul_Count++] = {r->st_Pos, r->st_Vel, 0.0f};
    }
}

// Ages each puff by the whole time, then moves it in sixtieths of a second. Damping belongs to one
// sixtieth, so two steps at 0.9 leave 0.81 of the velocity whether they come in one render or two.
void GFX_Smoke_Update(GFX_tdst_Smoke_* r, int steps, float time) {
    for (uint32_t i = 0; i < r->ul_Count;) {
        GFX_tdst_SmokePuff_& p = r->dst_Puffs[i];
        p.f_Age += time;
        if (p.f_Age >= r->f_Lifetime) {
            // The last puff takes the place of the dead one and is handled next, since i has not
            // advanced.
            p = r->dst_Puffs[--r->ul_Count];
            continue;
        }
        for (int s = 0; s < steps; ++s) {
            p.st_Pos = GFX_Add(p.st_Pos, GFX_Scale(p.st_Vel, kSmokeSixtieth));
            p.st_Vel = GFX_Scale(p.st_Vel, r->f_Damping);
        }
        ++i;
    }
}

int GFX_i_Smoke_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Smoke_*>(node->p_Data);
    const float acc = r->f_Remainder + GFX_f_DT();
    const auto steps = static_cast<int>(60.0f * acc);
    // The time short of a whole sixtieth is carried over: 0.04 s gives 2 steps and leaves about
    // 0.0067 s. At high frame rates a render may have no step, and the time still adds up.
    r->f_Remainder = acc - static_cast<float>(steps) / 60.0f;
    if (steps > 0) GFX_Smoke_Update(r, steps, static_cast<float>(steps) / 60.0f);
    // Tested after the update, so smoke behind a hidden owner keeps ageing and moving.
    if (!GFX_b_OwnerVisible(node->pst_Owner) || r->ul_Count == 0) return 1;
    const uint32_t n = r->ul_Count;
    if (!GFX_NeedGeom(4 * n, 4, 2 * n, 1)) return 1;
    GFX_SetUVs(GFX_gaf_SquareUVs, 4);
    const MATH_tdst_Vector_ right = GFX_st_CameraRight(), up = GFX_st_CameraUp();
    MATH_tdst_Vector_* q = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    for (uint32_t i = 0; i < n; ++i) {
        const GFX_tdst_SmokePuff_& p = r->dst_Puffs[i];
        // A lifetime of 0 would divide by zero; such puffs are drawn at their start size and
        // colour until an update removes them.
        const float t = r->f_Lifetime != 0.0f ? p.f_Age / r->f_Lifetime : 0.0f;
        // With the sizes set at creation, 0.5 and 2, a puff halfway through its life is 1.25 wide.
        const float size = r->f_StartSize + t * (r->f_EndSize - r->f_StartSize);
        const uint32_t colour = COLOR_ul_Blend(r->ul_StartColor, r->ul_EndColor, t);
        const MATH_tdst_Vector_ R = GFX_Scale(right, size), U = GFX_Scale(up, size);
        // The corners go round from upper left by full sides, which keeps the puff centred on its
        // position.
        q[4 * i] = GFX_Add(GFX_Sub(p.st_Pos, GFX_Scale(R, 0.5f)), GFX_Scale(U, 0.5f));
        q[4 * i + 1] = GFX_Add(q[4 * i], R);
        q[4 * i + 2] = GFX_Sub(q[4 * i + 1], U);
        q[4 * i + 3] = GFX_Sub(q[4 * i + 2], R);
        for (int c = 0; c < 4; ++c) colours[4 * i + c] = colour;
    }
    GFX_SetSquares(n, false);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
