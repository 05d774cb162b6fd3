// Particle disturbers: the records moving objects hang on a generator for
// one update (at most six), the sphere, explosion and slice pushes they give
// each particle, the kill into the death phase, and the decay of the push.
// Main thread: records are registered while objects draw and consumed by the
// generator's next update, which frees them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/physics/col_int.h"
#include "platform/os/crt.h"
#include "render/effects/pag_local.h"
#include "render/model/soft.h"

namespace {

using namespace pagv;

// A plain distance: ahead of a moving disturber the factor falls linearly to 0 here.
constexpr float kFrontReach = 1.92f;
// A cosine, not a distance: -0.8 keeps particles within about 37 degrees of straight behind the
// motion.
constexpr float kBehind = -0.8f;
constexpr float kExplosionReach = 11.0f;
constexpr float kExplosionPush = 275.0f;
constexpr float kExplosionMax = 750.0f;
// Also compared with a squared distance, so the slice reaches about 1.73 units horizontally.
constexpr float kSliceReach = 3.0f;
constexpr float kSliceDepth = 2.0f;
constexpr float kSlicePush = 20.0f;
constexpr float kSliceMax = 400.0f;
constexpr float kSliceSpin = 0.0015f;

// PAG_RegisterDisturber stores this type behind the void pointer; a null pointer stays null, which
// callers test for.
PAG_tdst_DisturberData_* DataOf(PAG_tdst_Generator_* g) { return static_cast<PAG_tdst_DisturberData_*>(g->pst_DisturberData); }

// A pushed particle with more of its phase left than this step dies, when
// the resource asks for it.
void KillIfAsked(const PAG_tdst_Struct_* r, PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, float dt) {
    // The const_cast is sound because PAG_ParticleDeathPhase only reads the resource. Once killed,
    // a particle keeps its new death time even if further disturbers push it in the same update.
    if ((r->ul_Flags2 & PAG_C_Flag2_DisturberKills) && p->f_Remaining > dt)
        PAG_ParticleDeathPhase(p, extra, const_cast<PAG_tdst_Struct_*>(r));
}

}  // namespace

void PAG_RegisterDisturber(PAG_tdst_Generator_* generator, OBJ_tdst_GameObject_*, const PAG_tdst_Disturber_* disturber) {
    if (generator == nullptr || disturber == nullptr) return;
    if (generator->pst_DisturberData == nullptr) {
        // Value-initialised, so uw_Count starts at 0. When memory runs out the disturber is
        // dropped and the generator stays without data.
        auto* data = new (std::nothrow) PAG_tdst_DisturberData_{};
        if (data == nullptr) return;
        generator->pst_DisturberData = data;
    }
    PAG_tdst_DisturberData_* data = DataOf(generator);
    if (data->uw_Count >= PAG_C_MaxDisturbers) return;
    data->ast_Disturbers[data->uw_Count++] = *disturber;
}

void PAG_DeleteGeneratorDisturberData(PAG_tdst_Generator_* generator) {
    if (generator == nullptr || generator->pst_DisturberData == nullptr) return;
    // The delete goes through the typed pointer, since deleting a void pointer is undefined; the
    // field is then cleared so the next registration allocates afresh.
    delete DataOf(generator);
    generator->pst_DisturberData = nullptr;
}

// Moves a particle from birth or life into death, first storing the colour it has reached so the
// death phase can start from it. Without extra data only the state and timers change.
void PAG_ParticleDeathPhase(PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, PAG_tdst_Struct_* r) {
    const uint32_t* c = r->aul_Colors;  // life start, life end, birth start, death end
    if (p->ul_State & PAG_C_P_Birth) {
        // Elapsed share of the birth phase: 0.3 s left of 0.4 s gives 1 - 0.75 = 0.25.
        const float f = 1.0f - p->f_Remaining * p->f_InvDuration;
        uint32_t colour = COLOR_ul_Blend(c[2], c[0], f);
        if (r->ul_Flags & PAG_C_Flag_BirthFade)
            colour = PAG_ul_Fade(colour, f, (r->ul_Flags & PAG_C_Flag_FadeAllChannels) != 0);
        if (extra != nullptr) extra->ul_Color = colour;
        p->ul_State = (p->ul_State & ~PAG_C_P_Birth) | PAG_C_P_Death | PAG_C_P_DisturberKilled;
    } else if ((p->ul_State & PAG_C_P_Death) == 0) {
        // Here the weight is the share of life left, not elapsed, hence the life end colour comes
        // first: a full life gives c[0].
        if (extra != nullptr) extra->ul_Color = COLOR_ul_Blend(c[1], c[0], p->f_Remaining * p->f_InvDuration);
        p->ul_State |= PAG_C_P_Death | PAG_C_P_DisturberKilled;
    } else {
        // Already dying: returning here keeps repeated pushes from restarting the death timer.
        return;
    }
    const float span = r->f_DeathMax - r->f_DeathMin;
    // Uniform between the two limits: with 0.5 and 1.5, a rand() of 0 gives 0.5 s and 32767 gives
    // 1.5 s. A zero duration gets an inverse of 0 to avoid the division.
    p->f_Remaining = r->f_DeathMin + span * static_cast<float>(crt::rand()) / 32767.0f;
    p->f_InvDuration = p->f_Remaining > 0.0f ? 1.0f / p->f_Remaining : 0.0f;
}

// Decays the stored push and spin; extra must not be null. The damper is the share kept after one
// second.
void PAG_ParticleMotionDamper(PAG_tdst_Struct_* r, PAG_tdst_P_*, PAG_tdst_P_ExtraInfo_* extra, float dt) {
    MATH_tdst_Vector_& v = extra->st_Disturbance;
    // A damper of 0 or below stops the push at once instead of giving NaN.
    if (v.x != 0.0f || v.y != 0.0f) {
        // damper^dt, so the decay does not depend on the step length: 0.25 keeps 0.5 after half a
        // second, and two such steps give 0.25 again.
        const float k = r->f_DamperVelocity > 0.0f ? std::exp(std::log(r->f_DamperVelocity) * dt) : 0.0f;
        v.x *= k;
        v.y *= k;
        v.z *= k;
    }
    if (extra->f_Spin > 0.0001f)
        extra->f_Spin *= r->f_DamperSpin > 0.0f ? std::exp(std::log(r->f_DamperSpin) * dt) : 0.0f;
}

// Push of a moving sphere, worked out in the horizontal plane. Particles ahead and those in a
// narrow wedge behind are affected; those beside it get nothing and return false.
bool PAG_ParticleApplyForces(PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, const PAG_tdst_Struct_* r,
                             const PAG_tdst_Disturber_* d, float dt, MATH_tdst_Vector_* force) {
    MATH_tdst_Vector_ o{p->st_Pos.x - d->st_Centre.x, p->st_Pos.y - d->st_Centre.y, 0.0f};
    const float l2 = Dot(o, o);
    // Written as a negated test so that a NaN distance is rejected too.
    if (!(l2 <= d->f_Radius)) return false;
    const float l = std::sqrt(l2);
    o = Normalised(o);
    const MATH_tdst_Vector_ m = Normalised({d->f_MotionX, d->f_MotionY, 0.0f});
    // Both vectors are unit length, so this is the cosine between the motion and the particle's
    // direction: positive ahead, negative behind.
    const float c = Dot(m, o);
    const float scale = r->f_FlutterPeriodMax;
    if (c > 0.0f && l < kFrontReach) {
        const float k = std::min(scale * d->f_FrontFactor * (kFrontReach - l) * d->f_Strength, r->f_PushLimitFront);
        *force = Add(*force, o);
        if (extra != nullptr) extra->f_Spin = k * d->f_FrontSpin;
    } else if (c < 0.0f && d->f_SideMin <= l && l <= d->f_SideMax) {
        if (!(c < kBehind)) return false;
        // Picks the perpendicular of the motion on the particle's own side, so the wake opens
        // outwards: motion (1, 0) and offset (-0.9, 0.4) give a cross z of 0.4 and the push (0,
        // 1).
        o = Cross(m, o).z >= 0.0f ? MATH_tdst_Vector_{-m.y, m.x, 0.0f} : MATH_tdst_Vector_{m.y, -m.x, 0.0f};
        // Unlike the front factor, this one grows with distance until the limit caps it.
        const float k = std::min(scale * d->f_SideFactor * l * d->f_Strength, r->f_PushLimitSide);
        *force = Add(*force, Scale(o, k));
        if (extra != nullptr) extra->f_Spin = k * d->f_SideSpin;
    } else {
        return false;
    }
    KillIfAsked(r, p, extra, dt);
    return true;
}

bool PAG_ParticleApplyForcesExplosion(PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, const PAG_tdst_Struct_* r,
                                      const PAG_tdst_Disturber_* d, float dt, MATH_tdst_Vector_* force) {
    const MATH_tdst_Vector_ o{p->st_Pos.x - d->st_Centre.x, p->st_Pos.y - d->st_Centre.y, 0.0f};
    const float l2 = Dot(o, o);
    // A particle at the centre has no direction to be blown in.
    if (!(l2 <= kExplosionReach * d->f_Mode) || l2 <= 0.0f) return false;
    // The offset is not normalised, so the push is k times the distance: for mode 1 at l2 = 11, k
    // is 25 and the push about 83. The cap takes over below l2 = 0.37, where the push shrinks
    // towards the centre.
    const float k = std::min(kExplosionPush * d->f_Mode / l2, kExplosionMax);
    *force = Add(*force, Scale(o, k));
    if (extra != nullptr) extra->f_Spin = k * d->f_FrontSpin;
    KillIfAsked(r, p, extra, dt);
    return true;
}

bool PAG_ParticleApplyForcesSlice(PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, const PAG_tdst_Struct_* r,
                                  const PAG_tdst_Disturber_* d, float dt, MATH_tdst_Vector_* force) {
    const MATH_tdst_Vector_ o{p->st_Pos.x - d->st_Centre.x, p->st_Pos.y - d->st_Centre.y, 0.0f};
    const float l2 = Dot(o, o);
    if (!(l2 <= kSliceReach)) return false;
    const MATH_tdst_Vector_& n = d->st_SliceNormal;
    const float a = Dot(Sub(p->st_Pos, d->st_Centre), n);
    const MATH_tdst_Vector_ q = Add(p->st_Pos, Scale(n, a));
    const float b = Dot(Sub(q, d->st_Centre), {d->f_MotionX, d->f_MotionY, d->f_Mode});
    // On the plane itself the push has no side to go to.
    if (!(b > 0.0f) || std::fabs(a) > kSliceDepth || a == 0.0f || l2 <= 0.0f) return false;
    const MATH_tdst_Vector_ v = Normalised(Scale(n, -a));
    // Neither l2 nor a can be 0 after the test above. With l2 = 1 and a = 0.5, k is 20 / 0.25 = 80
    // and the spin 0.12.
    const float k = std::min(kSlicePush / (l2 * a * a), kSliceMax);
    // Only x and y are added, so the disturbance stays horizontal; the damper relies on this when
    // it tests x and y alone.
    force->x += v.x * k;
    force->y += v.y * k;
    if (extra != nullptr) extra->f_Spin = kSliceSpin * k;
    KillIfAsked(r, p, extra, dt);
    return true;
}

// Sums the pushes of all registered disturbers and adds them to the particle's disturbance, which
// carries over between updates until the damper wears it down.
void PAG_ParticleDisperse(PAG_tdst_Struct_* r, PAG_tdst_Generator_* g, PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra,
                          float dt) {
    const PAG_tdst_DisturberData_* data = DataOf(g);
    if (data == nullptr || extra == nullptr) return;
    MATH_tdst_Vector_ force{0.0f, 0.0f, 0.0f};
    bool pushed = false;
    // The |= does not short-circuit, so every disturber is tried. Forces add up, but the spin is
    // overwritten by the last one that pushes.
    for (uint16_t i = 0; i < data->uw_Count && i < PAG_C_MaxDisturbers; ++i) {
        const PAG_tdst_Disturber_& d = data->ast_Disturbers[i];
        // The sign of the mode picks the kind. Slices and spheres need a positive strength;
        // explosions ignore it, as their mode is the scale.
        if (d.f_Mode < 0.0f) {
            if (d.f_Strength > 0.0f) pushed |= PAG_ParticleApplyForcesSlice(p, extra, r, &d, dt, &force);
        } else if (d.f_Mode > 0.0f) {
            pushed |= PAG_ParticleApplyForcesExplosion(p, extra, r, &d, dt, &force);
        } else if (d.f_Strength > 0.0f && INT_PointSphere(&d.st_Centre, d.f_Radius, &p->st_Pos)) {
            pushed |= PAG_ParticleApplyForces(p, extra, r, &d, dt, &force);
        }
    }
    if (pushed) extra->st_Disturbance = Add(extra->st_Disturbance, force);
}
