// The particle update: emission-cycle timers, frame animation, phases,
// attractors, motion under gravity and wind in fixed 1/60 s steps, floor and
// ceiling, rotation, death spawning, strip bookkeeping and the removal of
// dead particles by moving the last one into the gap. Called by PAG_Render
// once per display frame and object, before emission. Main thread.
#include <cmath>
#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/world/object/obj.h"
#include "render/effects/pag_local.h"

namespace {


using namespace pagv;

// Ends the birth phase if one is running and starts the death phase. A remaining time of 0 gives
// an inverse duration of 0 instead of a division by zero, and such a particle is already due when
// PAG_Update next tests f_Remaining < t. For example, 0.5 s gives an inverse duration of 2.
void EnterDeath(PAG_tdst_P_* p, float remaining) {
    p->ul_State = (p->ul_State & ~PAG_C_P_Birth) | PAG_C_P_Death;
    p->f_Remaining = remaining;
    p->f_InvDuration = remaining > 0.0f ? 1.0f / remaining : 0.0f;
}

// Packed spins and angles (sign-magnitude words).
float SpinOf(uint32_t rotation) {
    // The low 15 bits are the size of the spin and bit 15 its sign, with 65536 units to a full
    // turn. 0x4000 is therefore a quarter turn, and the largest spin stays just under half a turn
    // per unit.
    const float magnitude = static_cast<float>(rotation & 0x7FFF) * PAG_C_TwoPi / 65536.0f;
    return (rotation & 0x8000) ? -magnitude : magnitude;
}
// Stores the angle in the upper half of the word and keeps the spin in the lower half. Here 32768
// units make a full turn, not 65536 as for the spin: an angle of pi becomes 16384, stored as
// 0x4000 in bits 16 to 30, with the sign in bit 31.
uint32_t WithAngle(uint32_t rotation, float angle) {
    // An angle that is no number (a damaged record's spin) turns nothing.
    if (!std::isfinite(angle)) angle = 0.0f;
    // fmod keeps the sign of its first argument, so the angle stays within one turn in either
    // direction and its size fits the 15 bits.
    angle = std::fmod(angle, PAG_C_TwoPi);
    auto magnitude = static_cast<uint32_t>(std::fabs(angle) * 32768.0f / PAG_C_TwoPi);
    // An angle that rounds up to a full turn would give 0x8000 and spill into the sign bit.
    if (magnitude > 0x7FFF) magnitude = 0x7FFF;
    return (rotation & 0xFFFF) | (magnitude << 16) | (angle < 0 ? 0x80000000u : 0u);
}
// Changes the 15 size bits of the spin and leaves its sign and the angle above it alone; a
// negative factor acts like its absolute value. The result is truncated, so repeated damping
// reaches a real zero: a spin of 1 scaled by 0.99 becomes 0.
uint32_t ScaleSpin(uint32_t rotation, float factor) {
    float magnitude = static_cast<float>(rotation & 0x7FFF) * std::fabs(factor);
    if (!(magnitude >= 0.0f)) magnitude = 0.0f;  // a factor that is no number stops the spin
    if (magnitude > 32767.0f) magnitude = 32767.0f;
    return (rotation & 0xFFFF8000u) | static_cast<uint32_t>(magnitude);
}
// The spin is an amount per animation unit, not per second. PAG_Update passes the simulated time
// multiplied by the animation rate, or 1 when the rate is zero.
uint32_t AdvanceRotation(uint32_t rotation, float units) {
    return WithAngle(rotation, PAG_f_RotationAngle(rotation) + SpinOf(rotation) * units);
}

// A stable value in [0, 1) per particle (flutter period, amplitude, axis).
float ParticleHash(const PAG_tdst_P_* p) {
    // Dividing the address by the record size gives neighbouring places consecutive numbers. The
    // multiplication wraps at 32 bits and scatters them, and the top 8 bits are kept, so the
    // result is one of 256 values from 0 to 255/256.
    const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) / sizeof(PAG_tdst_P_));
    return static_cast<float>((bits * 2654435761u) >> 24) / 256.0f;
}

// Turns elapsed time into whole animation units and the units into frames. With a rate of zero an
// update counts as one unit, whatever its length. The caller skips particles whose sheet has a
// single frame.
void AnimateFrame(const PAG_tdst_Struct_* r, uint32_t flags2, PAG_tdst_P_* p, float t, int32_t frames) {
    p->f_AnimTime += t;
    const float rate = r->uc_AnimRate;
    const float elapsed = rate != 0.0f ? p->f_AnimTime * rate : 1.0f;
    // The cap is applied before the conversion, so a huge elapsed time cannot overflow the
    // integer.
    const int32_t a = elapsed < 255.0f ? static_cast<int32_t>(elapsed) : 255;
    if (a < 1) return;
    // With the top bit clear, the low seven bits are frames to move per unit. With it set, they
    // are a number of units to count before the frame moves.
    const auto speedByte = static_cast<uint8_t>(p->c_FrameSpeed);
    const bool slow = (speedByte & 0x80) != 0;
    const int32_t magnitude = speedByte & 0x7F;
    // Takes off just the whole units and carries the fraction over. At rate 30 a time of 0.05 s is
    // 1.5 units: one is spent and about 0.0167 s stays for the next update.
    const auto consume = [&] { p->f_AnimTime = rate != 0.0f ? p->f_AnimTime - static_cast<float>(a) / rate : 0.0f; };
    uint32_t units = (p->ul_State & PAG_C_P_UnitMask) >> PAG_C_P_UnitShift;
    // A size of zero holds the frame and just counts units. A slow speed of 3 with one unit per
    // update counts 1, 2, 3 and moves the frame on the fourth update, when the counter is also
    // cleared.
    if (magnitude == 0 || (slow && static_cast<int32_t>(units) < magnitude)) {
        // The counter saturates at 255, so it cannot wrap back to a small count.
        units = units + static_cast<uint32_t>(a) > 255 ? 255 : units + static_cast<uint32_t>(a);
        p->ul_State = (p->ul_State & ~PAG_C_P_UnitMask) | (units << PAG_C_P_UnitShift);
        // The counted time is spent too, or it would count again next update.
        consume();
        return;
    }
    int32_t frame = static_cast<int32_t>((p->ul_State & PAG_C_P_FrameMask) >> PAG_C_P_FrameShift);
    const int32_t move = slow ? a : magnitude * a;
    const bool backwards = (p->ul_State & PAG_C_P_Backwards) != 0;
    frame += backwards ? -move : move;
    consume();
    p->ul_State &= ~(PAG_C_P_UnitMask | PAG_C_P_FrameMask);
    const int32_t last = frames - 1;
    // The turn does not show the end frame twice. With four frames, stepping past frame 3 lands on
    // 2 and runs backwards, and stepping below 0 lands on 1 and runs forwards again.
    if (flags2 & PAG_C_Flag2_PingPongFrames) {
        if (!backwards && frame > last) {
            frame = frames - 2 < 0 ? 0 : frames - 2;
            p->ul_State |= PAG_C_P_Backwards;
            p->f_AnimTime = 0.0f;
        } else if (backwards && frame < 0) {
            frame = last < 1 ? last : 1;
            p->ul_State &= ~PAG_C_P_Backwards;
        }
    } else if (frame > last) {
        // A loop restarts at frame 0 however far the move overshot, and without the loop flag the
        // last frame is held.
        frame = (flags2 & PAG_C_Flag2_LoopFrames) ? 0 : last;
        p->f_AnimTime = 0.0f;
    }
    if (frame < 0) frame = 0;
    p->ul_State |= (static_cast<uint32_t>(frame) << PAG_C_P_FrameShift) & PAG_C_P_FrameMask;
}

// Cubic through p1 at t = 0 and p2 at t = 1; p0 and p3 just shape the tangents. At t = 0 the terms
// reduce to 0.5 * 2 * b, which is p1 exactly, so consecutive segments join without a gap.
MATH_tdst_Vector_ CatmullRom(const MATH_tdst_Vector_& p0, const MATH_tdst_Vector_& p1, const MATH_tdst_Vector_& p2,
                             const MATH_tdst_Vector_& p3, float t) {
    const float t2 = t * t, t3 = t2 * t;
    const auto f = [&](float a, float b, float c, float d) {
        return 0.5f * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * b - a - 3 * c + d) * t3);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y), f(p0.z, p1.z, p2.z, p3.z)};
}

// Lays out the five control points that SplineAttract reads, leading from the object's position to
// the attractor's. It reads st_AttractorMatrix, so PAG_Update has to refresh that copy first. The
// points are shared by all particles of the object.
void SplineCalculate(PAG_tdst_Struct_* r, OBJ_tdst_GameObject_* object) {
    const MATH_tdst_Matrix_& m = r->st_AttractorMatrix;
    const MATH_tdst_Vector_ position = PAG_pst_ObjectMatrix(object)->T;
    const MATH_tdst_Vector_ a = Normalised({m.Jx, m.Jy, m.Jz});
    const MATH_tdst_Vector_ b = Normalised(Sub(position, m.T));
    const float d = Dot(a, b);
    r->st_AttractorPoint = position;
    r->st_SplineP0 = Sub(m.T, a);
    r->ast_SplineP[1] = Add(m.T, Scale(a, r->af_AttractorParams[0]));
    MATH_tdst_Vector_ blend;
    if (d >= 0.0f) MATH_VectorBlendRotate(&a, &b, d, &blend, nullptr);
    else if (std::acos(d < -1.0f ? -1.0f : d) > 2.618f) MATH_VectorBlendRotate(&b, &a, std::fabs(d), &blend, nullptr);
    else MATH_VectorBlendRotate(&a, &b, std::fabs(d), &blend, nullptr);
    r->ast_SplineP[0] = Add(m.T, Scale(blend, r->af_AttractorParams[1]));
    r->ast_SplineP[2] = m.T;
}

// Moves a particle along three spline segments while s runs from 0 to 3. s lives in
// st_Disturbance.x, and its zero value marks a particle that has not started yet. The speed set
// here is the displacement for one update, which Attract adds without multiplying by time.
void SplineAttract(const PAG_tdst_Struct_* r, PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra, float t) {
    float& s = extra->st_Disturbance.x;
    if (s == 0.0f) p->f_Remaining = r->af_AttractorParams[4];
    // Covers the share t / f_Remaining of what is left, which is an even pace because the
    // remaining time shrinks too. With 1 s left and t = 0.1, s goes from 0 to 0.3; with 0.9 s left
    // it goes on to 0.6. When the time is up it jumps to 3.
    s = p->f_Remaining > t ? s + (3.0f - s) * t / p->f_Remaining : 3.0f;
    // The size shrinks as the particle advances. A divisor of 3 takes it from 1 at the start to 0
    // at the end.
    if (r->af_AttractorParams[5] != 0.0f) p->f_Width = p->f_Height = (3.0f - s) / r->af_AttractorParams[5];
    const MATH_tdst_Vector_& P0 = r->st_SplineP0;
    const MATH_tdst_Vector_& P1 = r->st_AttractorPoint;
    const MATH_tdst_Vector_& P2 = r->ast_SplineP[0];
    const MATH_tdst_Vector_& P3 = r->ast_SplineP[1];
    const MATH_tdst_Vector_& P4 = r->ast_SplineP[2];
    MATH_tdst_Vector_ target, next;
    float pull;
    float twist = 0.0f;
    if (s < 1.0f) {
        target = CatmullRom(P0, P1, P2, P3, s), next = P2, pull = 0.5f * s, twist = 0.15f;
    } else if (s < 2.0f) {
        target = CatmullRom(P1, P2, P3, P4, s - 1.0f), next = P3, pull = 0.5f * (s - 1.0f), twist = 0.05f;
    } else {
        // P4 is passed twice because the curve has no point beyond it. At s = 3 the target is P4
        // and the pull is 1, so the speed covers the whole gap and the particle lands on the
        // attractor.
        target = CatmullRom(P2, P3, P4, P4, s - 2.0f), next = P4, pull = s - 2.0f;
        EnterDeath(p, p->f_Remaining);
    }
    p->st_Speed = Scale(Sub(target, p->st_Pos), pull);
    // A push of fixed length at right angles to both the speed and the way ahead makes the
    // particles swirl. The last segment has no twist, so the arrival is not disturbed.
    if (twist != 0.0f) p->st_Speed = Add(p->st_Speed, Scale(Normalised(Cross(p->st_Speed, Sub(next, target))), twist));
}

// Attractor motion in place of the normal motion; false when the kind
// leaves the particle to it.
bool Attract(PAG_tdst_Struct_* r, OBJ_tdst_GameObject_* object, PAG_tdst_Generator_* g, int32_t i,
             const MATH_tdst_Vector_& gravity, float t, float dt) {
    PAG_tdst_P_* p = &g->dst_Particles[i];
    const float* param = r->af_AttractorParams;
    const MATH_tdst_Matrix_& m = r->st_AttractorMatrix;
    // A result of true means the position for this update is already set and PAG_Update skips
    // Move. Floor, ceiling and friction therefore do not act on such a particle.
    switch (r->uc_AttractorKind) {
        case 1: {
            // Inward spiral in the attractor's frame. st_Speed is no velocity here: x scales the
            // radius, y is the angle and z the height above the plane. The radius is scale times
            // angle, so it shrinks as the angle falls.
            const MATH_tdst_Vector_ d = Sub(p->st_Pos, m.T);
            // The lower bound keeps the division below finite for a particle sitting on the
            // attractor. The turning rate goes with 1 / d2, so it is four times faster at distance
            // 1 than at distance 2.
            const float d2 = Dot(d, d) > 1e-6f ? Dot(d, d) : 1e-6f;
            float& scale = p->st_Speed.x;
            float& angle = p->st_Speed.y;
            float& height = p->st_Speed.z;
            angle -= (0.5f / d2) * 2 * PAG_C_TwoPi * t * param[0];
            const float step = t * param[1];
            // The height moves towards zero from either side and stops there: with a step of 0.1,
            // a height of 0.05 becomes 0 instead of -0.05.
            height = height > 0 ? (height > step ? height - step : 0) : (-height > step ? height + step : 0);
            const MATH_tdst_Vector_ local = {scale * angle * std::cos(angle), scale * angle * std::sin(angle), height};
            MATH_TransformVertex(&p->st_Pos, &m, &local);
            // The particle starts to die near the centre, once its angle is under 22.5 degrees.
            // The test of the death state keeps later updates from restarting the death time.
            if (angle < PAG_C_Pi / 8 && (p->ul_State & PAG_C_P_Death) == 0) EnterDeath(p, PAG_f_Rand(r->f_DeathMin, r->f_DeathMax));
            return true;
        }
        case 2: {
            // A negative entry in pf_Attractor marks a particle whose pull is over. It then falls
            // back to Move, as it does when the pull time is zero or the array is absent.
            if (!(param[0] > 0.0f) || g->pf_Attractor == nullptr || g->pf_Attractor[i] < 0.0f) return false;
            MATH_tdst_Vector_ target = r->pst_AttractorObject != nullptr ? PAG_pst_ObjectMatrix(r->pst_AttractorObject)->T
                                       : PAG_pst_GeneratorOwner(g) != nullptr ? g->st_Matrix.T
                                                                               : PAG_pst_ObjectMatrix(object)->T;
            const MATH_tdst_Vector_ old = p->st_Pos;
            p->st_Speed = Add(p->st_Speed, Scale(gravity, dt));
            p->st_Pos = Add(p->st_Pos, Scale(p->st_Speed, dt));
            g->pf_Attractor[i] += t;
            float k = g->pf_Attractor[i] / param[0];
            if (k > 1.0f) k = 1.0f;
            // The particle moves freely but must stay inside a sphere around the target that
            // closes as k goes from 0 to 1. With param[0] = 2 and 1 s elapsed, k is 0.5 and the
            // limit is 0.75 of the distance it had before this update; at k = 1 the limit is 0.
            const float allowed = std::sqrt(Dot(Sub(target, old), Sub(target, old))) * (1.0f - k * k);
            const MATH_tdst_Vector_ away = Sub(p->st_Pos, target);
            const float distance = std::sqrt(Dot(away, away));
            // Particles outside the sphere are put on its surface along their own direction, and
            // those inside are left where they are. The test for a positive distance also avoids
            // dividing by zero on the target.
            if (distance > allowed && distance > 0.0f) p->st_Pos = Add(target, Scale(away, allowed / distance));
            if (allowed < 0.05f) g->pf_Attractor[i] = -1.0f;
            return true;
        }
        // One Euler step of the Lorenz system around the object, with param[1], param[2] and
        // param[3] as its sigma, rho and beta. The position is divided by unit before the step and
        // multiplied again after it, so the equations work in their own scale.
        case 3: {
            const MATH_tdst_Vector_ centre = PAG_pst_ObjectMatrix(object)->T;
            const float unit = param[5] != 0.0f ? param[5] : 1.0f;
            if ((p->ul_State & (PAG_C_P_Death | PAG_C_P_Captured)) != (PAG_C_P_Death | PAG_C_P_Captured)) {
                const MATH_tdst_Vector_ v = Scale(Sub(p->st_Pos, centre), 1.0f / unit);
                const float h = param[0] * std::fabs(dt);
                const MATH_tdst_Vector_ n = {v.x + h * param[1] * (v.y - v.x), v.y + h * (v.x * (param[2] - v.z) - v.y),
                                             v.z + h * (v.x * v.y - param[3] * v.z)};
                p->st_Pos = Add(centre, Scale(n, unit));
                const MATH_tdst_Vector_ toPoint = Sub(n, r->st_AttractorPoint);
                // The comparison is between squared lengths, so param[4] is the square of the
                // capture radius: 4 captures within a distance of 2.
                if (Dot(toPoint, toPoint) < param[4]) {
                    p->ul_State |= PAG_C_P_Death | PAG_C_P_Captured;
                    p->f_Remaining = r->f_DeathMin;
                }
            } else {
                const MATH_tdst_Vector_ anchor = Add(centre, r->st_AttractorPoint);
                // A captured particle closes 5 percent of its distance per update, whatever the
                // update's length: 1 becomes 0.95, then 0.9025.
                p->st_Pos = Add(anchor, Scale(Sub(p->st_Pos, anchor), 0.95f));
            }
            return true;
        }
        case 4:
            // The progress along the spline is kept in the extra record, so without one the
            // particle moves normally.
            if (g->dst_Extra == nullptr) return false;
            SplineAttract(r, p, &g->dst_Extra[i], t);
            p->st_Pos = Add(p->st_Pos, p->st_Speed);
            return true;
        case 5: {
            // Turns the particle about the attractor's own z axis by param[0] radians per update.
            // The position goes into the attractor's space, is turned there and comes back, so a
            // moving attractor takes part through its current matrix.
            MATH_tdst_Matrix_ inverse;
            MATH_InvertMatrix(&inverse, &m);
            MATH_tdst_Vector_ local;
            MATH_TransformVertex(&local, &inverse, &p->st_Pos);
            const float c = std::cos(param[0]), s = std::sin(param[0]);
            const MATH_tdst_Vector_ turned = {local.x * c - local.y * s, local.x * s + local.y * c, local.z};
            MATH_TransformVertex(&p->st_Pos, &m, &turned);
            return true;
        }
        default:
            return false;
    }
}

struct Heights {
    float floor, ceiling;
};

// Advances position and speed by whole 1/60 s steps. k is the step length times the fade factor,
// and it scales the gain in speed, not the travel. With both the floor and the ceiling flag set,
// the floor alone is tested.
void Move(const PAG_tdst_Struct_* r, uint32_t flags, uint32_t flags2, PAG_tdst_P_* p, PAG_tdst_P_ExtraInfo_* extra,
          const MATH_tdst_Vector_& gravity, float k, int32_t steps, Heights heights) {
    const float size = (flags & PAG_C_Flag_FloorBySize) ? p->f_Height : 0.0f;
    const bool bounceSpin = (flags & PAG_C_Flag_Rotation) && (flags2 & PAG_C_Flag2_BounceSpinDamping);
    for (int32_t step = 0; step < steps; ++step) {
        MATH_tdst_Vector_ g = gravity;
        const bool onFloor = (flags & PAG_C_Flag_Floor) && p->st_Pos.z - size <= heights.floor;
        if ((flags2 & PAG_C_Flag2_Flutter) && extra != nullptr && !onFloor) {
            const float hash = ParticleHash(p);
            // The hash gives each particle its own period and amplitude between the two limits.
            // f_Spin holds the flutter time that PAG_Update adds up, and a period of zero stops
            // the phase at 0 instead of dividing by it.
            const float period = r->f_FlutterPeriodMin + hash * (r->f_FlutterPeriodMax - r->f_FlutterPeriodMin);
            const float phase = period > 0.0f ? extra->f_Spin / period : 0.0f;
            const float s = fOptSin(PAG_C_TwoPi * (phase - std::floor(phase)));
            const float amplitude = r->af_Rotation[0] + hash * (r->f_DamperVelocity - r->af_Rotation[0]);
            // The sway replaces the horizontal speed instead of adding to it, so it cannot build
            // up. The hash also splits the particles between swaying along x and along y.
            if (hash < 0.5f) p->st_Speed.x = s * amplitude;
            else p->st_Speed.y = s * amplitude;
            // Scales the vertical pull by the place in the sway: s = 0.5 gives a factor of 0.5 and
            // s = -0.5 gives -0.5. Beyond 0.65 the sign flips, so 0.8 gives -0.2 and -0.8 gives
            // 0.2.
            g.z *= s >= 0 ? 1.0f - s : -1.0f - s;
            if (s < -0.65f || s > 0.65f) g.z = -g.z;
        }
        if ((flags2 & PAG_C_Flag2_Damper) && extra != nullptr) {
            // Adds the half a t squared term for both accelerations: 1/7200 is half of 1/60
            // squared, and k / 120 is half of k times 1/60.
            p->st_Pos = Add(p->st_Pos, Add(Add(Scale(extra->st_Disturbance, 1.0f / 7200.0f), Scale(g, k / 120.0f)),
                                           Scale(p->st_Speed, 1.0f / 60.0f)));
        } else {
            p->st_Pos = Add(p->st_Pos, Scale(p->st_Speed, 1.0f / 60.0f));
        }
        if (flags & PAG_C_Flag_Floor) {
            if (p->st_Pos.z - size < heights.floor) {
                // The particle is put back on the surface before its speed is reversed, or the
                // next step could find it below the floor again. A speed of -3 with a bounce of
                // 0.5 becomes 1.5, and this step adds no gravity.
                p->st_Pos.z = heights.floor + size;
                if (flags & PAG_C_Flag_DieOnFloor) {
                    EnterDeath(p, 0.0f);
                } else {
                    p->st_Speed.z = -p->st_Speed.z * r->f_FloorBounce;
                    if (bounceSpin) p->ul_Rotation = ScaleSpin(p->ul_Rotation, r->f_FloorSpin);
                }
            } else {
                p->st_Speed = Add(p->st_Speed, Scale(g, k));
            }
        } else if (flags & PAG_C_Flag_Ceiling) {
            if (p->st_Pos.z + size > heights.ceiling) {
                p->st_Pos.z = heights.ceiling - size;
                if (flags & PAG_C_Flag_DieOnCeiling) {
                    EnterDeath(p, 0.0f);
                } else {
                    p->st_Speed.z = -p->st_Speed.z * r->f_CeilingBounce;
                    if (bounceSpin) p->ul_Rotation = ScaleSpin(p->ul_Rotation, r->f_CeilingSpin);
                }
            } else {
                p->st_Speed = Add(p->st_Speed, Scale(g, k));
            }
        } else {
            p->st_Speed = Add(p->st_Speed, Scale(g, k));
        }
        // Friction applies once per step, not per second. A factor of 0.98 leaves about 30 percent
        // of the speed after 60 steps.
        if (flags & PAG_C_Flag_Friction) p->st_Speed = Scale(p->st_Speed, r->f_Friction);
        if (bounceSpin) p->ul_Rotation = ScaleSpin(p->ul_Rotation, r->f_SpinFriction);
    }
}

// How a strip neighbour counts when a ribbon is taken apart. An Anchor has finished but still
// holds its place, Ended is a missing neighbour or one whose death time ran out, and Live still
// needs the ribbon.
enum class Link { Anchor, Ended, Live };

Link Classify(const PAG_tdst_Generator_* g, uint16_t index) {
    if (index == PAG_C_StripNoneIndex) return Link::Ended;
    const PAG_tdst_P_& p = g->dst_Particles[index];
    // Tested before the death state, because StripMayRemove puts anchors into that state with no
    // time left and they would otherwise count as Ended.
    if (p.ul_State & PAG_C_P_SegmentEnd) return Link::Anchor;
    if ((p.ul_State & PAG_C_P_Death) && p.f_Remaining <= 0.0f) return Link::Ended;
    return Link::Live;
}

// Whether a dying strip particle may leave its ribbon now; an inner one
// becomes an anchor and stays instead.
bool StripMayRemove(PAG_tdst_Generator_* g, int32_t i) {
    const auto index = static_cast<uint16_t>(i);
    const Link self = Classify(g, index);
    const Link newer = Classify(g, g->puw_StripNext[i]);
    const Link older = Classify(g, g->puw_StripPrev[i]);
    // A particle between two live neighbours must stay, or the ribbon would join across the gap.
    // PAG_Update asks again in later updates, since an anchor's remaining time is 0, and lets it
    // go once neither side is live.
    const bool sidesDone = newer != Link::Live && older != Link::Live;
    PAG_tdst_P_* p = &g->dst_Particles[i];
    if (self != Link::Anchor) {
        if (sidesDone) return true;
        p->ul_State |= PAG_C_P_SegmentEnd;
        EnterDeath(p, 0.0f);
        return false;
    }
    // An anchor at the head stays longer than an inner one. It goes when it is the last particle
    // and the generator has no budget left, and the strip state is then set to 2.
    if (g->w_StripHead != i) return sidesDone;
    if (g->uw_NbLive == 1 && g->l_Budget == 0) {
        g->w_StripHead = PAG_C_StripNone;
        g->l_StripState = 2;
        return true;
    }
    return false;
}

// Joins the two neighbours to each other and passes the head on, to the next particle if there is
// one and otherwise to the previous. Links are array indices, so this has to happen before another
// particle is moved into place i.
void StripUnlink(PAG_tdst_Generator_* g, int32_t i) {
    const uint16_t next = g->puw_StripNext[i], prev = g->puw_StripPrev[i];
    if (prev != PAG_C_StripNoneIndex) g->puw_StripNext[prev] = next;
    if (next != PAG_C_StripNoneIndex) g->puw_StripPrev[next] = prev;
    if (g->w_StripHead == i) g->w_StripHead = static_cast<int16_t>(next != PAG_C_StripNoneIndex ? next : prev);
    g->puw_StripNext[i] = g->puw_StripPrev[i] = PAG_C_StripNoneIndex;
}

// A threshold of 0 sets no condition. Otherwise the spawner must already have that many generators
// in use: a threshold of 3 refuses with 2 in use and accepts with 3.
bool Spawns(const PAG_tdst_Struct_* spawner, const PAG_tdst_Buffers_* buffers, uint16_t threshold) {
    return spawner != nullptr && buffers != nullptr && (threshold == 0 || threshold <= buffers->l_NbUsed);
}

void SpawnAtDeath(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* r, uint32_t flags2, const PAG_tdst_P_* p) {
    MATH_tdst_Vector_ world = p->st_Pos;
    // With either follow flag the particle's position is relative to the object, while the new
    // generator needs a world position.
    if (flags2 & (PAG_C_Flag2_FollowTranslation | PAG_C_Flag2_FollowRotation))
        MATH_TransformVertex(&world, PAG_pst_ObjectMatrix(object), &world);
    for (int d = 0; d < 2; ++d) {
        OBJ_tdst_GameObject_* spawner = r->apst_DeathSpawner[d];
        if (spawner == nullptr || spawner == object) continue;
        PAG_tdst_Struct_* target = PAG_pst_GetGameObjectParticleGenerator(spawner);
        PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(spawner);
        if (!Spawns(target, buffers, r->auw_DeathThreshold[d])) continue;
        MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
        const int id = PAG_i_AddGenerator(target, spawner, &world, &x, &y, &z, nullptr, 0.0f);
        PAG_SetGeneratorFlag(buffers, id, PAG_C_Flag_LimitedBudget, 1);
    }
}

// Stops the trail's emission without freeing its generator, so the trail particles already alive
// can run out by themselves. A trail id of 0 means the particle has none.
void EndTrail(const PAG_tdst_Struct_* r, const PAG_tdst_P_* p) {
    if (p->l_TrailId == 0 || r->pst_TrailSpawner == nullptr) return;
    PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(r->pst_TrailSpawner);
    if (PAG_tdst_Generator_* trail = PAG_pst_FindGenerator(buffers, p->l_TrailId)) {
        trail->ul_Flags |= PAG_C_Flag_LimitedBudget;
        trail->ul_RuntimeFlags |= PAG_C_Runtime_Stop;
        trail->l_Budget = 0;
    }
}

bool Busy(const PAG_tdst_Buffers_* buffers) {
    if ((buffers->ul_RuntimeFlags & PAG_C_Runtime_Active) == 0 || buffers->dst_Generators == nullptr) return false;
    const bool limited = (buffers->ul_Flags & PAG_C_Flag_LimitedBudget) != 0;
    bool someRunning = false;
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        const PAG_tdst_Generator_& g = buffers->dst_Generators[s];
        if (g.l_Id == 0) continue;
        if (g.uw_NbLive != 0) return true;
        if (limited && g.l_Budget > 0) return true;
        if ((g.ul_RuntimeFlags & PAG_C_Runtime_Stop) == 0) someRunning = true;
    }
    // A limited budget is busy just through live particles or budget left, both tested in the
    // loop. Without the limit, it stays busy until the buffers and every generator in use are
    // stopped.
    return !limited && ((buffers->ul_RuntimeFlags & PAG_C_Runtime_Stop) == 0 || someRunning);
}

}  // namespace

// Keeps the live particles packed in places 0 to uw_NbLive - 1. The old last particle now has
// index i, so a caller walking the array must visit i again, and a pointer taken to place i now
// shows another particle.
void PAG_RemoveParticle(PAG_tdst_Generator_* g, int32_t i) {
    const int32_t last = g->uw_NbLive - 1;
    if (g->puw_StripNext != nullptr) StripUnlink(g, i);
    --g->uw_NbLive;
    if (i == last) return;
    g->dst_Particles[i] = g->dst_Particles[last];
    if (g->dst_ObjectInfo != nullptr) {
        // The copies are swapped, so that the freed place keeps its own.
        const PAG_tdst_ObjectInfo_ freed = g->dst_ObjectInfo[i];
        g->dst_ObjectInfo[i] = g->dst_ObjectInfo[last];
        g->dst_ObjectInfo[last] = freed;
    }
    if (g->dst_Extra != nullptr) g->dst_Extra[i] = g->dst_Extra[last];
    if (g->puc_Frame != nullptr) g->puc_Frame[i] = g->puc_Frame[last];
    if (g->pf_ObjectExtra != nullptr) g->pf_ObjectExtra[i] = g->pf_ObjectExtra[last];
    // A particle has four 32-bit colours, 16 bytes in all, so particle 3 owns entries 12 to 15.
    if (g->pul_Colors != nullptr) std::memcpy(&g->pul_Colors[4 * i], &g->pul_Colors[4 * last], 16);
    if (g->pst_StripExtra != nullptr) g->pst_StripExtra[i] = g->pst_StripExtra[last];
    if (g->pf_Attractor != nullptr) g->pf_Attractor[i] = g->pf_Attractor[last];
    if (g->puw_StripNext != nullptr) {
        // Read after StripUnlink, which may have changed these links if the last particle was a
        // neighbour of the removed one. Both neighbours and the head must then be pointed at i, or
        // they would refer to a place past the live particles.
        const uint16_t next = g->puw_StripNext[last], prev = g->puw_StripPrev[last];
        g->puw_StripNext[i] = next;
        g->puw_StripPrev[i] = prev;
        g->puw_StripSegment[i] = g->puw_StripSegment[last];
        if (next != PAG_C_StripNoneIndex) g->puw_StripPrev[next] = static_cast<uint16_t>(i);
        if (prev != PAG_C_StripNoneIndex) g->puw_StripNext[prev] = static_cast<uint16_t>(i);
        if (g->w_StripHead == last) g->w_StripHead = static_cast<int16_t>(i);
    }
}

void PAG_Update(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* r, PAG_tdst_Buffers_* buffers, float dt, bool) {
    // Written as a negated comparison so that a dt that is no number is refused along with zero
    // and negative ones.
    if (!(dt > 0.0f) || buffers == nullptr || r == nullptr || object == nullptr) return;
    const uint32_t flags = buffers->ul_Flags, flags2 = buffers->ul_Flags2;
    const bool strip = r->c_RenderKind == PAG_C_RenderStrips;
    PAG_tdst_Generator_* slot0 = buffers->dst_Generators;

    // The emission and pause timers take turns, and a positive value marks the one running. Each
    // new duration is at least 0.0001, since a zero would leave both timers idle and stop the
    // cycle.
    if (buffers->f_EmissionTimer > 0.0f) {
        buffers->f_EmissionTimer -= dt;
        if (buffers->f_EmissionTimer <= 0.0f) {
            buffers->f_Frequency = 0.0f;
            const float pause = PAG_f_Rand(r->f_PauseMin, r->f_PauseMax);
            buffers->f_PauseTimer = pause > 0.0001f ? pause : 0.0001f;
            if (strip && slot0 != nullptr) {
                slot0->l_StripState = 1;
                PAG_Generate(object, r, buffers, 0.0f, 1);
            }
        }
    }
    if (strip && r->st_Strip.uc_CutRequest != 0) {
        r->st_Strip.uc_CutRequest = 0;
        // State 1 is already set when the emission timer has just ended the strip above, so the
        // cut does not generate a second closing particle in the same update.
        if (slot0 != nullptr && slot0->l_StripState != 1) {
            slot0->l_StripState = 1;
            PAG_Generate(object, r, buffers, 0.0f, 1);
        }
    }
    if (buffers->f_PauseTimer > 0.0f) {
        buffers->f_PauseTimer -= dt;
        if (buffers->f_PauseTimer <= 0.0f) {
            buffers->f_Frequency = PAG_f_Rand(r->f_FrequencyMin, r->f_FrequencyMax);
            const float emission = PAG_f_Rand(r->f_EmissionMin, r->f_EmissionMax);
            buffers->f_EmissionTimer = emission > 0.0001f ? emission : 0.0001f;
        }
    }
    const float k = PAG_C_Step * PAG_f_FadeFactor(r, buffers, object);
    const bool attractor = r->pst_AttractorObject != nullptr &&
                           ((flags2 & PAG_C_Flag2_AttractorActive) || (flags & PAG_C_Flag_AttractorActive));
    if (attractor) {
        // Copied once per update, so all particles see the same attractor position.
        // SplineCalculate reads this copy and has to come after it.
        r->st_AttractorMatrix = *PAG_pst_ObjectMatrix(r->pst_AttractorObject);
        if (r->uc_AttractorKind == 4) SplineCalculate(r, object);
    }
    MATH_tdst_Vector_ gravity = r->st_Gravity;
    MATH_tdst_Vector_ wind;
    if (r->f_WindFactor != 0.0f && PAG_g_Services.pfn_GetWind != nullptr &&
        PAG_g_Services.pfn_GetWind(object, object->l_SectorIndex, &wind)) {
        gravity = Add(gravity, Scale(wind, r->f_WindFactor));
    }
    const int32_t frames = r->uc_FrameColumns * r->uc_FrameRows;
    PAG_tdst_EmitterMesh_ mesh;
    const bool meshed = PAG_b_EmitterMesh(r->pst_EmitterObject, &mesh);
    PAG_tdst_Struct_* deathStart = PAG_pst_GetGameObjectParticleGenerator(r->pst_DeathStartSpawner);
    PAG_tdst_Buffers_* deathStartBuffers = PAG_pst_GetBuffers(r->pst_DeathStartSpawner);

    for (int32_t s = 0; buffers->dst_Generators != nullptr && s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        if (g->l_Id == 0 || g->dst_Particles == nullptr) continue;
        OBJ_tdst_GameObject_* owner = PAG_pst_GeneratorOwner(g);
        if (owner != nullptr && (owner->ul_StatusAndControlFlags & PAG_C_Status_NoParticleUpdate)) continue;
        const float accumulated = g->f_TimeRemainder + dt;
        // A frame that stalled for more than a second is simulated for one
        // second, and the rest dropped: the steps stay a bounded count.
        const float wholeSteps = 60.0f * accumulated;
        // The negated test also treats an accumulated time that is no number as a stall, which
        // resets the remainder to 0 below.
        const bool stalled = !(wholeSteps < 60.0f);
        // Whole steps are simulated now and the rest waits in f_TimeRemainder. A dt of 0.02 s is
        // 1.2 steps: one is run and about 0.0033 s carries over.
        const int32_t steps = stalled ? 60 : static_cast<int32_t>(wholeSteps);
        const float t = static_cast<float>(steps) * PAG_C_Step;
        g->f_TimeRemainder = stalled ? 0.0f : accumulated - t;
        const float units = r->uc_AnimRate != 0 ? t * static_cast<float>(r->uc_AnimRate) : 1.0f;
        Heights heights = {r->f_FloorHeight, r->f_CeilingHeight};
        if (flags2 & PAG_C_Flag2_RelativeFloor) {
            float base = PAG_pst_ObjectMatrix(object)->T.z;
            // Slot 0 measures the floor from the object itself. Other slots use f_Value if it is
            // not zero, then the owner's height, then that of their own matrix.
            if (s != 0) base = g->f_Value != 0.0f ? g->f_Value : (owner != nullptr ? PAG_pst_ObjectMatrix(owner)->T.z : g->st_Matrix.T.z);
            heights.floor += base;
            heights.ceiling += base;
        }
        // The index advances inside the loop, because a removal moves an unvisited particle into
        // place i. With no whole step due the particles are left alone, but the checks after the
        // loop still run.
        for (int32_t i = 0; steps > 0 && i < g->uw_NbLive;) {
            PAG_tdst_P_* p = &g->dst_Particles[i];
            PAG_tdst_P_ExtraInfo_* extra = g->dst_Extra != nullptr ? &g->dst_Extra[i] : nullptr;
            if (g->pf_ObjectExtra != nullptr) g->pf_ObjectExtra[i] += t;
            if (frames > 1) AnimateFrame(r, flags2, p, t, frames);
            if ((flags2 & PAG_C_Flag2_Damper) && extra != nullptr) {
                PAG_ParticleMotionDamper(r, p, extra, t);
                if (g->pst_DisturberData != nullptr) PAG_ParticleDisperse(r, g, p, extra, t);
            }
            if (attractor && r->uc_AttractorKind == 2 && g->pf_Attractor != nullptr) {
                // A nonzero param[2] ends a particle once its pull is over, and a nonzero param[1]
                // keeps it alive while it is being pulled. Setting f_Remaining to t is just enough
                // to pass the expiry test below.
                if (r->af_AttractorParams[2] != 0.0f && g->pf_Attractor[i] < 0.0f) p->f_Remaining = 0.0f;
                if (r->af_AttractorParams[1] != 0.0f && p->f_Remaining < t && g->pf_Attractor[i] >= 0.0f) p->f_Remaining = t;
            }
            bool remove = false;
            // The phases run from birth to life to death to removal, one change per update. Curve
            // mode has no phases and removes the particle as soon as its time is up.
            if (p->f_Remaining < t) {
                if (flags2 & PAG_C_Flag2_CurveMode) {
                    remove = true;
                } else if (p->ul_State & PAG_C_P_Birth) {
                    p->ul_State &= ~PAG_C_P_Birth;
                    p->f_Remaining = PAG_f_Rand(r->f_LifeMin, r->f_LifeMax);
                    p->f_InvDuration = p->f_Remaining > 0.0f ? 1.0f / p->f_Remaining : 0.0f;
                } else if (p->ul_State & PAG_C_P_Death) {
                    remove = true;
                } else {
                    if (deathStart != nullptr && deathStartBuffers != nullptr && deathStartBuffers->dst_Generators != nullptr &&
                        r->pst_DeathStartSpawner != object) {
                        // Moves the spawner's first generator to the dying particle before
                        // generating there, keeping the spawner's own orientation. The spawner
                        // must be a different object, as its generator matrix is overwritten.
                        PAG_tdst_Generator_& target = deathStartBuffers->dst_Generators[0];
                        target.st_Matrix = *PAG_pst_ObjectMatrix(r->pst_DeathStartSpawner);
                        target.st_Matrix.T = p->st_Pos;
                        target.st_Matrix.lType |= 2;
                        PAG_Generate(r->pst_DeathStartSpawner, deathStart, deathStartBuffers, t, r->uw_DeathStartCount);
                    }
                    EnterDeath(p, PAG_f_Rand(r->f_DeathMin, r->f_DeathMax));
                }
            } else {
                p->f_Remaining -= t;
                if ((flags2 & PAG_C_Flag2_Flutter) && extra != nullptr) extra->f_Spin += t;
            }
            if (!remove && (flags & PAG_C_Flag_Rotation)) {
                p->ul_Rotation = AdvanceRotation(p->ul_Rotation, units);
                if (g->dst_ObjectInfo != nullptr) {
                    g->dst_ObjectInfo[i].ul_Rotation2 = AdvanceRotation(g->dst_ObjectInfo[i].ul_Rotation2, units);
                    g->dst_ObjectInfo[i].ul_Rotation3 = AdvanceRotation(g->dst_ObjectInfo[i].ul_Rotation3, units);
                }
            }
            if (!remove && (p->ul_State & PAG_C_P_Glued)) {
                // Glued particles ride their triangle as the mesh moves.
                if (meshed) {
                    // The glue gives a position in the mesh's space, which the emitter's matrix
                    // then takes to the world. Without a mesh a glued particle stays where it is,
                    // since this branch also keeps it out of Move.
                    PAG_tdst_Glue_ glue = PAG_st_GlueOf(*p);
                    const MATH_tdst_Vector_ local =
                        PAG_st_GluedPosition(mesh, &glue, (flags & PAG_C_Flag_GlueNormalOffset) != 0);
                    PAG_SetGlue(p, glue);
                    MATH_TransformVertex(&p->st_Pos, PAG_pst_ObjectMatrix(r->pst_EmitterObject), &local);
                }
            } else if (!remove && !(attractor && Attract(r, object, g, i, gravity, t, dt))) {
                Move(r, flags, flags2, p, extra, gravity, k, steps, heights);
            }
            if (!remove && p->l_TrailId != 0 && r->pst_TrailSpawner != nullptr) {
                if (PAG_tdst_Generator_* trail = PAG_pst_FindGenerator(PAG_pst_GetBuffers(r->pst_TrailSpawner), p->l_TrailId)) {
                    if (trail->pst_Owner != nullptr) {
                        const MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, one = {1, 1, 1};
                        MATH_SetMatrixWithType(&trail->st_Matrix, &x, &y, &z, &p->st_Pos, &one, 6);
                    } else {
                        trail->st_Matrix = *PAG_pst_ObjectMatrix(r->pst_TrailSpawner);
                        trail->st_Matrix.T = p->st_Pos;
                    }
                }
            }
            // Asked just for a particle that is due, because StripMayRemove may turn it into an
            // anchor as a side effect.
            if (remove && g->puw_StripNext != nullptr && !StripMayRemove(g, i)) remove = false;
            if (!remove) {
                ++i;
                continue;
            }
            // The trail and the death spawners read the particle through p, so both calls must
            // come before the removal overwrites that place.
            EndTrail(r, p);
            SpawnAtDeath(object, r, flags2, p);
            PAG_RemoveParticle(g, i);
        }
        if (flags2 & PAG_C_Flag2_Damper) PAG_DeleteGeneratorDisturberData(g);
        // A generator that is empty and out of budget is freed here if no more than one is in use.
        // With DeactivateWhenSpent and a single slot the effect is switched off with its budget
        // refilled, ready for another start; otherwise it is marked exhausted.
        if (g->uw_NbLive == 0 && g->l_Budget == 0 && buffers->l_NbUsed <= 1) {
            PAG_FreeOneGenerator(g, buffers, false);
            if ((flags2 & PAG_C_Flag2_DeactivateWhenSpent) && buffers->l_NbSlots == 1) {
                buffers->ul_RuntimeFlags &= ~PAG_C_Runtime_Active;
                g->l_Budget = buffers->l_ParticlesPerGenerator;
            } else {
                buffers->ul_RuntimeFlags |= PAG_C_Runtime_Exhausted;
            }
        }
        // A one-shot effect ends once it has started and has no live particles, whatever budget is
        // left. The started test keeps it from ending before its first emission, and clearing the
        // flag makes this happen once.
        if ((buffers->ul_Flags2 & PAG_C_Flag2_OneShot) && g->uw_NbLive == 0 && g->l_Id != 0 && buffers->l_NbSlots == 1 &&
            (g->ul_RuntimeFlags & PAG_C_Runtime_Started)) {
            PAG_FreeOneGenerator(g, buffers, false);
            buffers->ul_RuntimeFlags &= ~PAG_C_Runtime_Active;
            buffers->ul_Flags2 &= ~PAG_C_Flag2_OneShot;
            g->l_Budget = buffers->l_ParticlesPerGenerator;
        }
    }
    PAG_SetIdle(object, !Busy(buffers));
}
