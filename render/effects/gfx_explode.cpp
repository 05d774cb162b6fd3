// The explosion and the spark: emission, motion in fixed pieces and one
// draw of the scratch mesh each. The spark's array follows its maximum at
// the next render and never holds fewer slots than live sparks. Main thread.
#include "render/effects/gfx_explode.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/light.h"

// Runs two particle effects that emit, move and draw within their render calls, writing squares
// into the shared scratch mesh. The explosion draws before it moves and leaves dead particles in
// their slots for reuse. The spark moves first, because the move yields the two ends of the
// streak, and keeps its live entries packed at the front. An explosion's particle count has to be
// set before its ground height, which the count resets.
float fTimeRandomFactors[256];

namespace {

constexpr float kExplodePiece = 0.02f;
constexpr float kExplodeFarBelow = -1e11f;
constexpr float kExplodeBounce = -0.1f;
constexpr float kSparkTwoPi = 6.28318531f;
constexpr float kSparkSixtieth = 1.0f / 60;
constexpr float kSparkCatchUp = 1.0f / 30;

MATH_tdst_Vector_ Times(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// A particle dies with its colour set to 0, so the dead drop out while a live one of colour 0
// still counts. Both passes of the render rely on this one test to write as many squares as they
// reserved.
bool Drawn(const GFX_tdst_ExplodeParticle_& p) { return p.uw_Dead == 0 || p.ul_Color != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Explosion
// ---------------------------------------------------------------------------

void* GFX_Explode_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Explode_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Explode_), "GFX explode"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    // Ageing rates of explosions already running change too, since they read the same table.
    for (float& f : fTimeRandomFactors) f = GFX_f_Rand(0.0f, 1.0f);
    return r;
}

void GFX_Explode_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Explode_*>(node->p_Data);
    _MEM_Free(r->dst_Particles);
    r->dst_Particles = nullptr;
    r->ul_Count = 0;
}

void GFX_Explode_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Explode_*>(record);
    const auto v = static_cast<uint32_t>(value);
    switch (index) {
    case 13100: {
        const uint32_t bytes = v * static_cast<uint32_t>(sizeof(GFX_tdst_ExplodeParticle_));
        // Allocating before freeing lets a failure leave the old particles and count in place.
        auto* fresh = v != 0 ? static_cast<GFX_tdst_ExplodeParticle_*>(_MEM_p_Alloc(bytes, "GFX explode particles")) : nullptr;
        if (v != 0 && fresh == nullptr) return;
        for (uint32_t i = 0; i < v; ++i) fresh[i] = {0, 0, 1, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0};
        _MEM_Free(r->dst_Particles);
        r->dst_Particles = fresh;
        r->ul_Count = v;
        // Out of reach until 13011 is set, so nothing bounces by default; a height set before the
        // count is lost.
        r->f_Ground = kExplodeFarBelow;
        return;
    }
    case 13101: r->ul_Material = v; return;
    case 13102: r->ul_Reserved = v; return;
    case 13103:
    case 13104:
    case 13105: r->aul_Color[index - 13103] = v; return;
    case 13106: r->ul_Left = v; return;
    default: return;
    }
}

void GFX_Explode_Setf(void* record, int index, int, float value) {
    auto* r = static_cast<GFX_tdst_Explode_*>(record);
    switch (index) {
    case 13000: r->f_GrowthMin = value; return;
    case 13001: r->f_GrowthMax = value; return;
    case 13002: r->f_GrowthDamping = 1.0f - value; return;
    case 13003:
        r->f_FadeStart = value;
        r->f_InvFadeStart = value != 0.0f ? 1.0f / value : 0.0f;
        return;
    case 13004:
        r->f_FadeDuration = value;
        r->f_InvFadeDuration = value != 0.0f ? 1.0f / value : 0.0f;
        return;
    case 13005: r->f_SizeMin = value; return;
    case 13006: r->f_SizeMax = value; return;
    case 13007: r->f_Gravity = value; return;
    case 13008: r->f_Interval = value; return;
    case 13009: r->f_SpeedMin = value; return;
    case 13010: r->f_SpeedMax = value; return;
    case 13011: r->f_Ground = value; return;
    case 13012: r->f_TimeRandomness = value; return;
    default: return;
    }
}

// Fills dead slots while emissions are due and ul_Left allows. The schedule moves on by the
// interval, not to the clock, so late frames catch up: with interval 0.1, next emission 0 and the
// clock at 0.35, four particles leave and the next is due at 0.4. Without a dead slot the emission
// waits for one.
void GFX_Explode_Generate(GFX_tdst_Explode_* r, const GFX_tdst_List_* node) {
    r->f_Clock += GFX_f_DT();
    if (r->f_NextEmission > r->f_Clock || r->ul_Left == 0) return;
    MATH_tdst_Vector_ origin = r->st_Centre;
    if ((node->uw_Flags & GFX_Cuw_RelativeToOwner) && node->pst_Owner != nullptr && node->pst_Owner->pst_GlobalMatrix != nullptr)
        origin = GFX_Add(origin, node->pst_Owner->pst_GlobalMatrix->T);
    for (uint32_t i = 0; i < r->ul_Count; ++i) {
        GFX_tdst_ExplodeParticle_& p = r->dst_Particles[i];
        if (p.uw_Dead == 0) continue;
        p.st_Pos = origin;
        p.ul_Color = r->aul_Color[0];
        p.f_Growth = GFX_f_Rand(r->f_GrowthMin, r->f_GrowthMax);
        MATH_tdst_Vector_ v{GFX_f_Rand(r->st_DirectionMin.x, r->st_DirectionMax.x),
                            GFX_f_Rand(r->st_DirectionMin.y, r->st_DirectionMax.y),
                            GFX_f_Rand(r->st_DirectionMin.z, r->st_DirectionMax.z)};
        v = GFX_Unit(GFX_Add(v, r->st_CentreVelocity));
        p.st_Vel = GFX_Scale(v, GFX_f_Rand(r->f_SpeedMin, r->f_SpeedMax));
        p.uw_Seed = static_cast<uint16_t>(GFX_f_Rand(0.0f, 255.0f));
        p.f_HalfSize = GFX_f_Rand(r->f_SizeMin, r->f_SizeMax);
        p.f_Age = p.f_VerticalSpeed = 0.0f;
        p.uw_Dead = 0;
        r->f_NextEmission += r->f_Interval;
        if (--r->ul_Left == 0 || r->f_NextEmission > r->f_Clock) return;
    }
}

// Moves and ages live particles by one piece. The colour runs from key 0 to 1 over f_FadeStart,
// then to key 2 over f_FadeDuration: with 0.5 and 1, age 0.25 is halfway through the first blend,
// age 1 halfway through the second, and past 1.5 the particle dies. Damping applies once per call
// whatever t is, so the piece length affects the motion.
void GFX_Explode_Mecanic(GFX_tdst_Explode_* r, float t) {
    for (uint32_t k = 0; k < r->ul_Count; ++k) {
        GFX_tdst_ExplodeParticle_& p = r->dst_Particles[k];
        if (p.uw_Dead != 0) continue;
        if (p.f_Age <= r->f_FadeStart) {
            p.ul_Color = LIGHT_ul_Interpol2Colors(r->aul_Color[0], r->aul_Color[1], p.f_Age * r->f_InvFadeStart);
        } else if (p.f_Age <= r->f_FadeStart + r->f_FadeDuration) {
            p.ul_Color = LIGHT_ul_Interpol2Colors(r->aul_Color[1], r->aul_Color[2],
                                                  (p.f_Age - r->f_FadeStart) * r->f_InvFadeDuration);
        } else {
            p.uw_Dead = 1;
            p.ul_Color = 0;
        }
        p.st_Pos = GFX_Add(p.st_Pos, GFX_Scale(GFX_Add(GFX_Add(p.st_Vel, r->st_Drift), {0, 0, p.f_VerticalSpeed}), t));
        // Landing clamps the height, turns a fall of -5 into a rise of 0.5 and halves the flight
        // velocity. Gravity builds up apart in f_VerticalSpeed, so only that part is reversed.
        if (r->f_Ground >= p.st_Pos.z) {
            p.st_Pos.z = r->f_Ground;
            p.f_VerticalSpeed *= kExplodeBounce;
            p.st_Vel = GFX_Scale(p.st_Vel, 0.5f);
        }
        p.f_HalfSize += p.f_Growth * t;
        p.st_Vel = Times(p.st_Vel, r->st_VelocityDamping);
        p.f_VerticalSpeed += r->f_Gravity * t;
        p.f_Growth *= r->f_GrowthDamping;
        // With randomness 1 and factor 0.5 a particle ages one and a half times as fast as t, so
        // those born together need not fade together.
        p.f_Age += t * (1.0f + r->f_TimeRandomness * fTimeRandomFactors[k % 256]);
    }
    r->st_Centre = GFX_Add(r->st_Centre, GFX_Scale(r->st_CentreVelocity, t));
    r->st_CentreVelocity = Times(r->st_CentreVelocity, r->st_CentreDamping);
}

int GFX_i_Explode_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Explode_*>(node->p_Data);
    GFX_Explode_Generate(r, node);
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->ul_Count; ++i) n += Drawn(r->dst_Particles[i]) ? 1 : 0;
    r->ul_Drawn = n;
    // With nothing visible the effect ends only once no emissions are left. This return also skips
    // the motion, so the centre stands still while there is nothing to draw.
    if (n == 0) return r->ul_Left > 0 ? 1 : 0;
    if (GFX_NeedGeom(4 * n, 4, 2 * n, 1)) {
        GFX_SetUVs(GFX_gaf_SquareUVs, 4);
        GFX_SetMaterialId(0, static_cast<int16_t>(r->ul_Material & 0xFFFF));
        MATH_tdst_Vector_ C[8];
        GFX_EightDirections(GFX_st_CameraRight(), GFX_st_CameraUp(), C);
        MATH_tdst_Vector_* points = GFX_pst_Points();
        uint32_t* colours = GFX_pul_Colours();
        uint32_t j = 0;
        for (uint32_t i = 0; i < r->ul_Count; ++i) {
            const GFX_tdst_ExplodeParticle_& p = r->dst_Particles[i];
            if (!Drawn(p)) continue;
            GFX_TurnedSquare(points + 4 * j, p.st_Pos, p.f_HalfSize, C, p.uw_Seed / 32);
            for (int c = 0; c < 4; ++c) colours[4 * j + c] = p.ul_Color;
            ++j;
        }
        GFX_SetSquares(n, true);
        if (GFX_b_OwnerVisible(node->pst_Owner)) GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    }
    if (GFX_b_EngineRunning()) GFX_InPieces(GFX_f_DT(), kExplodePiece, [r](float t) { GFX_Explode_Mecanic(r, t); });
    return 1;
}

// ---------------------------------------------------------------------------
// Spark
// ---------------------------------------------------------------------------

void* GFX_Spark_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Spark_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Spark_), "GFX spark"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->st_Direction = {0, 0, 1};
    r->st_Acceleration = {0, 0, -2};
    r->f_SpeedMin = 2;
    r->f_SpeedMax = 4;
    r->f_Damping = 0.9f;
    r->f_MaxLength = 2;
    r->f_LifeMin = 1;
    r->f_LifeMax = 2;
    r->f_LengthFactor = 1;
    r->f_Interval = 0.1f;
    r->ul_Color = 0xFFFFFFFFu;
    return r;
}

void GFX_Spark_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Spark_*>(node->p_Data);
    _MEM_Free(r->dst_Sparks);
    r->dst_Sparks = nullptr;
    r->ul_Allocated = r->ul_Live = 0;
}

// Pays off the elapsed time one interval per spark: from 0, a frame of 0.25 at interval 0.1 gives
// three sparks and leaves 0.05 in hand. The check for a free slot also ends the loop when the
// interval is 0.
void GFX_Spark_Generate(GFX_tdst_Spark_* r) {
    r->f_Accumulator -= GFX_f_DT();
    while (r->f_Accumulator < 0.0f && r->ul_Live < r->ul_Allocated) {
        r->f_Accumulator += r->f_Interval;
        MATH_tdst_Vector_ S = GFX_Cross(r->st_Direction, {0, 0, 1});
        // A direction along z gives a null product, so y serves instead; S and T then span the
        // plane across the direction.
        if (MATH_b_IsExactlyNulVector(&S)) S = GFX_Cross(r->st_Direction, {0, 1, 0});
        S = GFX_Unit(S);
        const MATH_tdst_Vector_ T = GFX_Unit(GFX_Cross(S, r->st_Direction));
        const float cone = GFX_f_Rand(-r->f_Cone, r->f_Cone), azimuth = GFX_f_Rand(0.0f, kSparkTwoPi);
        const float speed = GFX_f_Rand(r->f_SpeedMin, r->f_SpeedMax);
        const float across = GFX_f_TableSin(cone);
        // The direction enters at its own length, so it has to be a unit vector for the result to
        // have the chosen speed.
        const MATH_tdst_Vector_ v = GFX_Add(GFX_Add(GFX_Scale(S, across * GFX_f_TableCos(azimuth)),
                                                    GFX_Scale(T, across * GFX_f_TableSin(azimuth))),
                                            GFX_Scale(r->st_Direction, GFX_f_TableCos(cone)));
        r->dst_Sparks[r->ul_Live++] = {0, r->st_Pos, GFX_Scale(v, speed), GFX_f_Rand(r->f_LifeMin, r->f_LifeMax), 0.0f};
    }
}

void GFX_Spark_Update(GFX_tdst_Spark_* r, MATH_tdst_Vector_* points, uint32_t* colours) {
    const float dt = GFX_f_DT();
    for (uint32_t i = 0; i < r->ul_Live;) {
        GFX_tdst_OneSpark_& s = r->dst_Sparks[i];
        s.f_Life -= dt;
        if (s.f_Life < 0.0f) {
            bool dies = true;
            // A spark gets one afterlife at most, marked by bit 0. The overshoot is carried in:
            // life -0.02 plus 0.5 leaves 0.48, and times the inverse 2 the colour starts at 0.96.
            if ((r->ul_Flags & GFX_Cul_Spark_Afterlife) && (s.ul_Flags & 1) == 0) {
                const float d = GFX_f_Rand(r->f_AfterlifeMin, r->f_AfterlifeMax);
                if (d > 0.0f) {
                    s.f_InvAfterlife = 1.0f / d;
                    s.f_Life += d;
                    s.ul_Flags |= 1;
                    dies = false;
                }
            }
            if (dies) {
                // The last live spark fills the gap, and i stays put so that it is processed in
                // this frame too.
                s = r->dst_Sparks[--r->ul_Live];
                continue;
            }
        }
        float t = dt;
        // Long frames are worked off in sixtieths: 0.06 takes two steps and leaves about 0.027.
        // The streak covers only that remainder, which keeps it short after a slow frame.
        while (t >= kSparkCatchUp) {
            s.st_Pos = GFX_Add(s.st_Pos, GFX_Scale(s.st_Vel, kSparkSixtieth));
            s.st_Vel = GFX_Scale(GFX_Add(s.st_Vel, GFX_Scale(r->st_Acceleration, kSparkSixtieth)), r->f_Damping);
            t -= kSparkSixtieth;
        }
        MATH_tdst_Vector_ A = s.st_Pos;
        s.st_Pos = GFX_Add(s.st_Pos, GFX_Scale(s.st_Vel, t));
        MATH_tdst_Vector_ B = s.st_Pos;
        s.st_Vel = GFX_Scale(GFX_Add(s.st_Vel, GFX_Scale(r->st_Acceleration, t)), r->f_Damping);
        const MATH_tdst_Vector_ d = GFX_Sub(A, B);
        float L2 = GFX_Dot(d, d);
        const float k = r->f_LengthFactor;
        // d points from the new point back to the old. For an old point at 0, a new one at 1 and
        // factor 2, mode 0 keeps the old end (0 to 2), mode 1 the middle (-0.5 to 1.5) and mode 2
        // the new end (-1 to 1); mode 3 leaves both alone.
        switch (r->ul_Flags & GFX_Cul_Spark_LengthMode) {
        case 0: B = GFX_Add(B, GFX_Scale(d, 1 - k)); break;
        case 1:
            A = GFX_Add(A, GFX_Scale(d, (k - 1) / 2));
            B = GFX_Sub(B, GFX_Scale(d, (k - 1) / 2));
            break;
        case 2: A = GFX_Add(A, GFX_Scale(d, k - 1)); break;
        default: break;
        }
        if ((r->ul_Flags & GFX_Cul_Spark_LengthMode) != 3) L2 *= k;
        points[4 * i] = A;
        points[4 * i + 2] = B;
        // The render uses this number as the streak's width, so f_MaxLength limits the width and
        // does not move A or B.
        points[4 * i + 1].x = L2 < r->f_MaxLength * r->f_MaxLength ? std::sqrt(L2) : r->f_MaxLength;
        colours[4 * i] = (s.ul_Flags & 1) ? LIGHT_ul_MulColor(r->ul_Color, s.f_Life * s.f_InvAfterlife) : r->ul_Color;
        s.st_Vel = GFX_Scale(GFX_Add(s.st_Vel, GFX_Scale(r->st_Acceleration, dt)), r->f_Damping);
        ++i;
    }
}

int GFX_i_Spark_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Spark_*>(node->p_Data);
    if (r == nullptr) return 1;
    if (r->ul_Allocated != r->ul_Max) {
        if (r->ul_Max == 0) {
            _MEM_Free(r->dst_Sparks);
            r->dst_Sparks = nullptr;
            r->ul_Allocated = 0;
        } else if (auto* grown = static_cast<GFX_tdst_OneSpark_*>(
                       _MEM_p_Realloc(r->dst_Sparks, r->ul_Max * static_cast<uint32_t>(sizeof(GFX_tdst_OneSpark_))))) {
            r->dst_Sparks = grown;
            r->ul_Allocated = r->ul_Max;
        }
        // The sparks past a smaller array went with it.
        if (r->ul_Live > r->ul_Allocated) r->ul_Live = r->ul_Allocated;
    }
    if (r->dst_Sparks == nullptr) return 1;
    if ((r->ul_Flags & GFX_Cul_Spark_Stopped) == 0) {
        GFX_Spark_Generate(r);
        // Filling the array once makes a single burst: emission stops, and the effect returns 0
        // when the last spark is gone.
        if (r->ul_Live == r->ul_Allocated && (r->ul_Flags & GFX_Cul_Spark_StopWhenFull)) r->ul_Flags |= GFX_Cul_Spark_Stopped;
    }
    const uint32_t before = r->ul_Live;
    if (before != 0) {
        // The update writes into the scratch mesh, so room comes first, sized for the count before
        // deaths, which can only fall. Moving precedes the visibility test, so sparks of a hidden
        // owner still age.
        if (!GFX_NeedGeom(4 * before, 4, 2 * before, 1)) return 1;
        GFX_Spark_Update(r, GFX_pst_Points(), GFX_pul_Colours());
    }
    if (r->ul_Live == 0) return (r->ul_Flags & GFX_Cul_Spark_Stopped) ? 0 : 1;
    if (!GFX_b_OwnerVisible(node->pst_Owner)) return 1;
    const uint32_t n = r->ul_Live;
    if (!GFX_NeedGeom(4 * n, 4, 2 * n, 1)) return 1;
    GFX_SetUVs(GFX_gaf_SquareUVs, 4);
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    const MATH_tdst_Vector_ camera = GFX_st_CameraPosition();
    for (uint32_t i = 0; i < n; ++i) {
        // Ends, width and colour are copied out first because the four corners overwrite the same
        // entries.
        const MATH_tdst_Vector_ A = p[4 * i], B = p[4 * i + 2];
        const float length = p[4 * i + 1].x;
        const uint32_t colour = colours[4 * i];
        // Perpendicular to the streak and to the line of sight, so the square faces the camera.
        const MATH_tdst_Vector_ N = GFX_Scale(GFX_Unit(GFX_Cross(GFX_Sub(B, A), GFX_Sub(B, camera))), 0.5f * length);
        p[4 * i] = GFX_Add(A, N);
        p[4 * i + 1] = GFX_Add(B, N);
        p[4 * i + 2] = GFX_Sub(B, N);
        p[4 * i + 3] = GFX_Sub(A, N);
        for (int c = 0; c < 4; ++c) colours[4 * i + c] = colour;
    }
    GFX_SetSquares(n, false);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
