// Emission: how many particles each generator creates this frame, and
// each new particle's place, phase, size, colours, frame, position on the
// emitter shape, speed and rotation. Called from PAG_Render after the update
// and by the update for bursts, strip cuts and death-start spawning. New
// particles are appended after the live ones. Main thread.
#include <cmath>
#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "platform/os/crt.h"
#include "render/effects/pag_local.h"
#include "render/model/soft.h"

namespace {


using namespace pagv;

// The emission frame: rows I, J, K of Rx(-x)·Ry(-y)·Rz(-z) (degrees).
struct Frame {
    // The axes stay at unit length and right angles, since they come from rotations alone.
    // Particles leave along -J, and the flat shapes lie in the I-K plane.
    MATH_tdst_Vector_ I, J, K;
};

// Turns each unit axis by the negated angles, X first, then Y, then Z. With angles (90, 0, 0), cx
// is 0 and sx is -1, so J goes from (0, 1, 0) to (0, 0, -1) and the straight throw along -J points
// to +z.
Frame EmissionFrame(const float angles[3]) {
    const float rad = PAG_C_Pi / 180.0f;
    const float cx = std::cos(-angles[0] * rad), sx = std::sin(-angles[0] * rad);
    const float cy = std::cos(-angles[1] * rad), sy = std::sin(-angles[1] * rad);
    const float cz = std::cos(-angles[2] * rad), sz = std::sin(-angles[2] * rad);
    // Row-vector matrices: Rx then Ry then Rz applied to each unit vector.
    const auto rotate = [&](MATH_tdst_Vector_ v) {
        // Each step reads the vector left by the step before, so swapping these lines gives
        // another orientation whenever two or more angles are set.
        v = {v.x, v.y * cx - v.z * sx, v.y * sx + v.z * cx};
        v = {v.x * cy + v.z * sy, v.y, -v.x * sy + v.z * cy};
        v = {v.x * cz - v.y * sz, v.x * sz + v.y * cz, v.z};
        return v;
    };
    return {rotate({1, 0, 0}), rotate({0, 1, 0}), rotate({0, 0, 1})};
}

// The frame's axes carried by the emission matrix's rotation.
Frame SpeedFrame(const Frame& f, const MATH_tdst_Matrix_& m) {
    Frame out;
    // The matrix's translation must stay out of this: these are directions, and ComputeSpeed
    // scales them by a speed.
    MATH_TransformVectorNoScale(&out.I, &m, &f.I);
    MATH_TransformVectorNoScale(&out.J, &m, &f.J);
    MATH_TransformVectorNoScale(&out.K, &m, &f.K);
    return out;
}

// More than any run holds: a larger count is cut by the capacity anyway.
constexpr float kMostAtOnce = 1.0e6f;

// Equal bounds return at once without drawing, so a fixed value uses up no random number.
int32_t RandRange(int32_t a, int32_t b) { return a == b ? a : PAG_l_RandInt(a, b); }

// `normal`: the emitting vertex's normal, null when the particle comes from
// no vertex or the mesh has no normals.
MATH_tdst_Vector_ ComputeSpeed(const MATH_tdst_Vector_& position, const PAG_tdst_Struct_* r, const Frame& f,
                               const MATH_tdst_Vector_& origin, const MATH_tdst_Vector_& unchanged,
                               const MATH_tdst_Vector_* normal = nullptr) {
    // The magnitude is drawn before the kind is looked at, so even the kinds that return
    // `unchanged` consume one random number.
    const float s = PAG_f_Rand(r->f_SpeedMin, r->f_SpeedMax);
    switch (r->c_SpeedKind) {
        case 0:
            // The minus sign makes a positive speed go against J. With all emission angles at zero
            // and no matrix rotation that is (0, -1, 0).
            return Scale(f.J, -s);
        // A flat fan: the direction turns by up to f_Spread1 radians to either side of -J, within
        // the I-J plane.
        case 1: {
            const float a = PAG_f_Rand(-r->f_Spread1, r->f_Spread1);
            return Scale(Add(Scale(f.J, -fOptCos(a)), Scale(f.I, fOptSin(a))), s);
        }
        case 2: {
            const float a = PAG_f_Rand(-r->f_Spread1, r->f_Spread1);
            const float b = PAG_f_Rand(-r->f_Spread2, r->f_Spread2);
            const float cb = fOptCos(b);
            // The first angle swings within the I-J plane and the second tilts towards K. Scaling
            // the first two terms by cb keeps the direction at unit length, so s remains the true
            // speed.
            return Scale(Add(Add(Scale(f.J, -fOptCos(a) * cb), Scale(f.I, fOptSin(a) * cb)), Scale(f.K, fOptSin(b))), s);
        }
        case 3: {
            // Radial throw away from the origin. A particle at offset (3, 0, 4) has length 5, so s
            // = 10 gives (6, 0, 8). One exactly on the origin has no direction and gets zero
            // instead of a division by zero.
            const MATH_tdst_Vector_ d = Sub(position, origin);
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            return length > 0.0f ? Scale(d, s / length) : MATH_tdst_Vector_{0, 0, 0};
        }
        case 4: {
            if (normal == nullptr) return unchanged;
            MATH_tdst_Vector_ v = Scale(*normal, s);
            // For this kind the spreads are no angles: they bound a random amount added to each
            // component. Equal spreads add nothing at all, even when they are not zero.
            if (r->f_Spread1 != r->f_Spread2) {
                v.x += PAG_f_Rand(r->f_Spread1, r->f_Spread2);
                v.y += PAG_f_Rand(r->f_Spread1, r->f_Spread2);
                v.z += PAG_f_Rand(r->f_Spread1, r->f_Spread2);
            }
            return v;
        }
        default:
            return unchanged;
    }
}

// Returns an offset along the frame's axes, relative to the emitter. The caller adds the emitter
// offset and then applies the matrix, so nothing here may include a world position.
MATH_tdst_Vector_ ShapePosition(const PAG_tdst_Struct_* r, const Frame& f) {
    const float* size = r->af_ShapeSize;
    // The angle runs from 0 to `turns` in the I-K plane. Callers pass two full turns, which covers
    // the circle as evenly as one would.
    const auto disc = [&](float radius, float turns) {
        const float a = PAG_f_Rand(0.0f, turns);
        return Add(Scale(f.I, radius * fOptCos(a)), Scale(f.K, radius * fOptSin(a)));
    };
    // `e` is the elevation towards K, and eMin chooses the part of the ball: -Pi/2 gives all of
    // it, 0 only the half on the +K side. Radius and elevation are drawn evenly, so particles
    // crowd near the centre and the K axis.
    const auto ball = [&](float eMin) {
        const float a = PAG_f_Rand(0.0f, PAG_C_TwoPi);
        const float e = PAG_f_Rand(eMin, PAG_C_Pi / 2);
        const float radius = PAG_f_Rand(0.0f, size[0]);
        return Add(Add(Scale(f.I, radius * fOptCos(e) * fOptCos(a)), Scale(f.J, radius * fOptCos(e) * fOptSin(a))),
                   Scale(f.K, radius * fOptSin(e)));
    };
    switch (r->c_EmitterShape) {
        case 1:
            // A flat rectangle whose sizes are half extents: size[0] = 3 spans -3 to 3 along I.
            return Add(Scale(f.I, size[0] * PAG_f_Rand(-1, 1)), Scale(f.K, size[1] * PAG_f_Rand(-1, 1)));
        case 2:
            // A filled disc. The radius is drawn evenly, which puts more particles per area near
            // the centre.
            return disc(PAG_f_Rand(0.0f, size[0]), 2 * PAG_C_TwoPi);
        case 3: {
            const MATH_tdst_Vector_ p = disc(PAG_f_Rand(0.0f, size[0]), 2 * PAG_C_TwoPi);
            // A filled cylinder. Its height extends along -J, the way kind 0 throws, so the disc
            // is the end where the particles start out.
            return Sub(p, Scale(f.J, size[1] * PAG_f_Rand(0, 1)));
        }
        case 4:
            return ball(-PAG_C_Pi / 2);
        case 5:
            return Sub(Add(Scale(f.I, size[0] * PAG_f_Rand(-1, 1)), Scale(f.K, size[1] * PAG_f_Rand(-1, 1))),
                       Scale(f.J, PAG_f_Rand(0, size[2])));
        case 8:
            // Only the rim of the disc, since the radius is fixed. Case 9 extends the same rim
            // along -J into a cylinder wall.
            return disc(size[0], 2 * PAG_C_TwoPi);
        case 9:
            return Sub(disc(size[0], 2 * PAG_C_TwoPi), Scale(f.J, size[1] * PAG_f_Rand(0, 1)));
        case 10:
            return ball(0.0f);
        case 11: {
            // The outline of a rectangle, found by projecting a random angle onto a square from -1
            // to 1. The angle Pi/2 gives (0, 1), the middle of a side, and 3*Pi/4 gives (-1, 1), a
            // corner. The sizes then stretch the square.
            const float a = PAG_f_Rand(-PAG_C_Pi, PAG_C_Pi);
            const float m = std::fabs(a);
            const float side = a < 0 ? -1.0f : 1.0f;
            float x, y;
            // The outline is split at the diagonals so that one coordinate is fixed at 1 or -1 in
            // each part. Using tan(a) all the way round would run off to infinity near Pi/2.
            if (m < PAG_C_Pi / 4) {
                x = 1, y = std::tan(a);
            } else if (m < PAG_C_Pi / 2) {
                x = 1 / std::tan(m), y = side;
            } else if (m < 3 * PAG_C_Pi / 4) {
                x = -std::tan(m - PAG_C_Pi / 2), y = side;
            } else {
                x = -1, y = side * std::tan(PAG_C_Pi - m);
            }
            return Add(Scale(f.I, size[0] * x), Scale(f.K, size[1] * y));
        }
        default:
            // 0 and 7 are the origin; 6 is the emitter mesh's (MeshPosition).
            return {0, 0, 0};
    }
}

// Shape 6: a particle glued to a random triangle of element 0, or thrown
// from a random point (of `vertices` when given). Without a mesh the
// particle stays at the origin. Returns the world position (glued or point);
// `normal` receives the point's normal when the mesh has one.
struct MeshEmission {
    MATH_tdst_Vector_ position{0, 0, 0};
    MATH_tdst_Vector_ normal{0, 0, 0};
    // While `placed` is false the caller falls back to ShapePosition, which yields the origin for
    // shape 6. `glued` makes the caller take the position as it is, without offset or matrix.
    bool placed = false, glued = false, hasNormal = false;
};

// Chooses between gluing and throwing by the glue flag alone; the vertex list matters only for
// throwing. When gluing it also writes the glue and the glued bit into `p`, so the caller must
// have cleared the particle beforehand.
MeshEmission MeshPosition(const PAG_tdst_Struct_* r, uint32_t flags, PAG_tdst_P_* p, const uint16_t* vertices,
                          uint16_t vertexCount) {
    MeshEmission out;
    PAG_tdst_EmitterMesh_ mesh;
    if (!PAG_b_EmitterMesh(r->pst_EmitterObject, &mesh)) return out;
    const MATH_tdst_Matrix_* world = PAG_pst_ObjectMatrix(r->pst_EmitterObject);
    if (flags & PAG_C_Flag_GlueToMesh) {
        const uint32_t triangles = PAG_ul_MeshTriangles(mesh, 0);
        if (triangles == 0) return out;
        PAG_tdst_Glue_ glue{};
        auto t = static_cast<uint32_t>(PAG_f_Rand(0.0f, static_cast<float>(triangles)));
        // The clamp covers a draw that lands exactly on the upper bound: with 10 triangles a draw
        // of 10.0 becomes triangle 9.
        glue.uw_Triangle = static_cast<uint16_t>(t < triangles ? t : triangles - 1);
        float w[3] = {PAG_f_Rand(0, 1), PAG_f_Rand(0, 1), PAG_f_Rand(0, 1)};
        const float sum = w[0] + w[1] + w[2];
        // Scaling by the sum makes the weights add up to 1, which puts the point inside the
        // triangle. Draws of 0.1, 0.1 and 0.3 become 0.2, 0.2 and 0.6, stored as 51, 51 and 153.
        // Three zero draws fall back to the triangle's middle.
        for (float& x : w) x = sum > 0.0f ? x / sum : 1.0f / 3.0f;
        // Rounded so that the three bytes still sum to about 255.
        for (int k = 0; k < 3; ++k) glue.auc_Weights[k] = static_cast<uint8_t>(w[k] * 255.0f + 0.5f);
        // A glued particle gets no initial speed from ComputeSpeed, so the speed range serves here
        // as the distance along the normal.
        glue.f_NormalOffset = PAG_f_Rand(r->f_SpeedMin, r->f_SpeedMax);
        PAG_SetGlue(p, glue);
        p->ul_State |= PAG_C_P_Glued;
        // The position is computed from the stored glue, rounded weights included, and not from
        // the exact draws, so it agrees with what the particle keeps.
        const MATH_tdst_Vector_ local = PAG_st_GluedPosition(mesh, &glue, (flags & PAG_C_Flag_GlueNormalOffset) != 0);
        MATH_TransformVertex(&out.position, world, &local);
        out.placed = out.glued = true;
        return out;
    }
    uint32_t i;
    if (vertices != nullptr && vertexCount != 0) {
        auto k = static_cast<uint32_t>(PAG_f_Rand(0.0f, static_cast<float>(vertexCount)));
        // The draw picks an entry of the list, and that entry is the point's index. An empty list
        // counts as no list, and any point of the mesh may then be chosen.
        i = vertices[k < vertexCount ? k : vertexCount - 1u];
    } else {
        i = static_cast<uint32_t>(PAG_f_Rand(0.0f, static_cast<float>(mesh.ul_NbPoints)));
    }
    // This also bounds indices taken from the caller's list, which may have been made for a mesh
    // with more points.
    if (i > mesh.ul_NbPoints - 1) i = mesh.ul_NbPoints - 1;
    const MATH_tdst_Vector_ local = PAG_st_MeshPoint(mesh, i);
    MATH_TransformVertex(&out.position, world, &local);
    out.hasNormal = PAG_b_MeshNormal(mesh, i, &out.normal);
    out.placed = true;
    return out;
}

// Sign and magnitude, not two's complement: 5 becomes 0x05 and -5 becomes 0x85. Magnitudes above
// 127 lose their upper bits; the caller passes halved 8-bit values, which stay within 64.
int8_t PackFrameSpeed(int32_t speed) {
    if (speed >= 0) return static_cast<int8_t>(speed & 0x7F);
    return static_cast<int8_t>(0x80 | ((-speed) & 0x7F));
}

// The side arrays of a generator at a new capacity, contents kept; false
// (nothing changed) when memory is short.
bool GrowSideArrays(PAG_tdst_Generator_* g, int32_t from, int32_t to) {
    // Each entry pairs the address of a generator's pointer with the bytes one particle takes in
    // that array. A new per-particle array must be added here too, or it keeps its old length when
    // a strip grows.
    struct Array {
        void** p;
        uint32_t each;
    } arrays[] = {
        {reinterpret_cast<void**>(&g->dst_ObjectInfo), sizeof(PAG_tdst_ObjectInfo_)},
        {reinterpret_cast<void**>(&g->pul_Colors), 16},
        {reinterpret_cast<void**>(&g->pf_ObjectExtra), 4},
        {reinterpret_cast<void**>(&g->puw_StripNext), 2},
        {reinterpret_cast<void**>(&g->puw_StripPrev), 2},
        {reinterpret_cast<void**>(&g->puw_StripSegment), 2},
        {reinterpret_cast<void**>(&g->pst_StripExtra), 12},
        {reinterpret_cast<void**>(&g->puc_Frame), 1},
        {reinterpret_cast<void**>(&g->pf_Attractor), 4},
        {reinterpret_cast<void**>(&g->dst_Extra), sizeof(PAG_tdst_P_ExtraInfo_)},
    };
    void* grown[sizeof(arrays) / sizeof(arrays[0])] = {};
    bool ok = true;
    for (size_t k = 0; k < sizeof(arrays) / sizeof(arrays[0]) && ok; ++k) {
        // A null array is one this generator does not use; it stays null after the growth.
        if (*arrays[k].p == nullptr) continue;
        grown[k] = _MEM_p_Alloc(static_cast<uint32_t>(to) * arrays[k].each, "PAG strip growth");
        ok = grown[k] != nullptr;
        if (ok) std::memcpy(grown[k], *arrays[k].p, static_cast<size_t>(from < to ? from : to) * arrays[k].each);
    }
    // Nothing in the generator changes until every allocation has succeeded. On success the old
    // blocks are freed and replaced; on failure the new ones are freed and the old pointers stand.
    for (size_t k = 0; k < sizeof(arrays) / sizeof(arrays[0]); ++k) {
        if (grown[k] == nullptr) continue;
        if (ok) {
            _MEM_Free(*arrays[k].p);
            *arrays[k].p = grown[k];
        } else {
            _MEM_Free(grown[k]);
        }
    }
    return ok;
}

// A strip that outgrows its run moves to a larger one; a failed move keeps
// the old run and capacity.
void GrowStrip(PAG_tdst_Generator_* g, int32_t needed) {
    // One slot more than needed: 20 live particles and 5 new ones ask for a run of 26.
    const int32_t capacity = needed + 1;
    PAG_tdst_P_* run = PAG_Pool_GetHandleForParticles(capacity);
    if (run == nullptr) return;
    // The run is taken first because it can simply be handed back if the side arrays fail. The
    // other way round, the arrays would already have the new length while the particles kept the
    // old one.
    if (!GrowSideArrays(g, g->l_Capacity, capacity)) {
        PAG_Pool_ReleaseHandle(run, capacity);
        return;
    }
    std::memcpy(run, g->dst_Particles, static_cast<size_t>(g->l_Capacity) * sizeof(PAG_tdst_P_));
    // The old run must go back with its old length, so l_Capacity changes only after this call.
    PAG_Pool_ReleaseHandle(g->dst_Particles, g->l_Capacity);
    g->dst_Particles = run;
    g->l_Capacity = capacity;
}

// What one generator's set-up hands to its emission loop. The loop moves the matrix's translation
// from particle to particle, so a Setup serves for one generator and one call.
struct Setup {
    MATH_tdst_Matrix_ matrix;
    // How far the emitter's position advances before each new particle; zero unless particles are
    // spread along the emitter's path.
    MATH_tdst_Vector_ pathStep;
    // The emitter's movement since its last recorded position, times f_InheritFactor. It is added
    // to each new particle's speed.
    MATH_tdst_Vector_ inherited;
};

// Returns how many particles to create and fills `out`. Some paths return 0 before `out` is
// written, so the caller may read it only when the result is positive. The accumulator, the budget
// and the last emitter position are updated here even if few particles fit.
int32_t SetupGeneratorForGenerate(PAG_tdst_Generator_* g, OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* r,
                                  PAG_tdst_Buffers_* buffers, Setup* out, int32_t count, float dt) {
    if ((g->ul_RuntimeFlags | buffers->ul_RuntimeFlags) & PAG_C_Runtime_Stop) return 0;
    const uint32_t flags2 = buffers->ul_Flags2;
    OBJ_tdst_GameObject_* owner = PAG_pst_GeneratorOwner(g);
    if (owner != nullptr) {
        // A copy, because the follow flags strip parts of the matrix that the owner itself must
        // keep.
        MATH_tdst_Matrix_ ownerMatrix = *PAG_pst_ObjectMatrix(owner);
        if (flags2 & PAG_C_Flag2_FollowTranslation) {
            MATH_ClearTranslation(&ownerMatrix);
            if (flags2 & PAG_C_Flag2_FollowRotation) {
                const MATH_tdst_Vector_ t = ownerMatrix.T;
                MATH_SetIdentityMatrix(&ownerMatrix);
                ownerMatrix.T = t;
            }
        }
        // The local matrix is stored relative to the owner, so the generator's own matrix is
        // rebuilt at each call to follow the owner's movement.
        MATH_MulMatrixMatrix(&g->st_Matrix, &g->st_LocalMatrix, &ownerMatrix);
    }
    g->f_EmitAccumulator += dt;
    const float rate = buffers->f_CurrentRate;
    // Rates come from disc: the count is bounded before it becomes an integer.
    float wanted = std::trunc(rate * g->f_EmitAccumulator);
    // The negated test also catches a NaN, which then becomes zero. Infinite results end at the
    // bound, so the cast below gets a value an int32_t can hold.
    if (!(wanted > -kMostAtOnce)) wanted = wanted != wanted ? 0.0f : -kMostAtOnce;
    if (wanted > kMostAtOnce) wanted = kMostAtOnce;
    auto n = static_cast<int32_t>(wanted);
    // Takes off only the time the whole particles cost, so fractions carry over. At a rate of 60
    // with 0.025 s gathered, 1.5 is cut to 1 and about 0.0083 s stays for the next call.
    if (rate != 0.0f) g->f_EmitAccumulator -= wanted / rate;
    // A generator that has not emitted yet asks for at least one particle, however low its rate.
    // The Started bit is set with its first particle and ends this.
    if ((g->ul_RuntimeFlags & PAG_C_Runtime_Started) == 0 && n <= 0) n = 1;
    const int32_t live = g->uw_NbLive;
    if (r->c_RenderKind == PAG_C_RenderStrips && r->st_Strip.uc_GrowthMode == 1 && g->dst_Particles != nullptr &&
        live + n > g->l_Capacity) {
        GrowStrip(g, live + n);
    }
    // An explicit count replaces the number derived from the rate, but the time has already been
    // added and charged above.
    if (count != 0) n = count;
    // Before the first emission there is no run yet, so the limit comes from the generator's
    // preset capacity or, failing that, from the buffers' share per generator.
    const int32_t capacity = g->dst_Particles != nullptr ? g->l_Capacity
                                                         : (g->l_Capacity > 0 ? g->l_Capacity : buffers->l_ParticlesPerGenerator);
    if (n > capacity - live) n = capacity - live;
    // Only emission by rate draws on the budget; an explicit count is free of it. With a budget of
    // 3 and n = 5, three particles come out and the budget ends at 0.
    if ((g->ul_Flags & PAG_C_Flag_LimitedBudget) && count == 0) {
        if (n > g->l_Budget) n = g->l_Budget;
        g->l_Budget = g->l_Budget - n > 0 ? g->l_Budget - n : 0;
    }
    // Zero passes on purpose: the idle state and matrix are still brought up to date, and a strip
    // in state 1 may get its number from `count` below.
    if (n < 0) return 0;
    PAG_SetIdle(object, false);
    // A matrix with type 0 counts as unset, and the object's own matrix takes its place.
    out->matrix = g->st_Matrix.lType != 0 ? g->st_Matrix : *PAG_pst_ObjectMatrix(object);
    // With an owner the same flags were already applied to the owner's matrix above, so here they
    // concern only generators without one.
    if (owner == nullptr && (flags2 & PAG_C_Flag2_FollowTranslation)) {
        MATH_ClearTranslation(&out->matrix);
        if (flags2 & PAG_C_Flag2_FollowRotation) MATH_SetIdentityMatrix(&out->matrix);
    }
    // The run is allocated at the first emission rather than when the generator is added. The
    // pointer difference gives the slot index, so `g` must be an element of
    // buffers->dst_Generators.
    if (g->dst_Particles == nullptr) {
        PAG_AllocateOneGenerator(r, buffers, static_cast<int32_t>(g - buffers->dst_Generators));
        if (g->dst_Particles == nullptr) return 0;
    }
    out->inherited = out->pathStep = {0, 0, 0};
    const MATH_tdst_Vector_ current = out->matrix.T;
    const bool valid = (g->uw_EmitterState & PAG_C_EmitterValid) != 0;
    const bool path = (buffers->ul_Flags & PAG_C_Flag_SpreadAlongPath) != 0;
    // The first call has no earlier position to compare with and only records one. When path
    // spreading is also on, the old position is left in place because the block below still needs
    // it.
    if ((flags2 & PAG_C_Flag2_InheritVelocity) && n != 0) {
        if (valid) {
            out->inherited = Scale(Sub(current, g->st_PrevEmitter), r->f_InheritFactor);
            if (!path) g->st_PrevEmitter = current;
        } else {
            g->st_PrevEmitter = current;
            g->uw_EmitterState |= PAG_C_EmitterValid;
        }
    }
    if (path && n != 0) {
        if (valid) {
            // Starts at the previous position and advances before each particle. For a move of 10
            // units and n = 5 the step is 2, so particles lie at 2, 4, 6, 8 and 10, and the last
            // one sits at the emitter.
            out->pathStep = Scale(Sub(current, g->st_PrevEmitter), 1.0f / static_cast<float>(n));
            out->matrix.T = g->st_PrevEmitter;
            g->st_PrevEmitter = current;
        } else {
            g->st_PrevEmitter = current;
            g->uw_EmitterState |= PAG_C_EmitterValid;
        }
    }
    if (r->c_RenderKind == PAG_C_RenderStrips) {
        // In state 1 only an explicit count creates particles, so this is zero for emission by
        // rate. It brings back the count as passed in, past the capacity cut above; the emission
        // loop has its own capacity test.
        if (g->l_StripState == 1) n = count;
        else if (g->l_StripState == 2 && buffers->f_Frequency == 0.0f) n = 0;
    }
    return n;
}

// Picks the first phase that has any duration, in the order birth, life, death. With no birth
// time, a life drawn as 0 and f_DeathMax = 2, the particle starts in its death phase. Curve mode
// has a single lifetime and uses none of these bits.
void StartPhase(const PAG_tdst_Struct_* r, PAG_tdst_P_* p, bool curveMode) {
    if (curveMode) {
        p->f_Remaining = PAG_f_Rand(r->f_CurveLifeMin, r->f_CurveLifeMax);
    } else {
        p->f_Remaining = 0.0f;
        if (r->f_BirthMax != 0.0f) {
            p->ul_State |= PAG_C_P_Birth;
            p->f_Remaining = PAG_f_Rand(r->f_BirthMin, r->f_BirthMax);
        }
        if (p->f_Remaining <= 0.0f) {
            // A birth range may include zero. Such a draw takes the bit back, so that the particle
            // does not wait in an empty phase.
            p->ul_State &= ~PAG_C_P_Birth;
            p->f_Remaining = PAG_f_Rand(r->f_LifeMin, r->f_LifeMax);
            if (p->f_Remaining <= 0.0f && r->f_DeathMax != 0.0f) {
                p->ul_State |= PAG_C_P_Death;
                p->f_Remaining = PAG_f_Rand(r->f_DeathMin, r->f_DeathMax);
            }
        }
    }
    // Keeps the inverse so that progress through the phase needs no division; an empty phase
    // stores 0 instead of dividing by zero.
    p->f_InvDuration = p->f_Remaining > 0.0f ? 1.0f / p->f_Remaining : 0.0f;
}

// Makes the new particle the head and ties it to the previous one. What happens to that previous
// head depends on l_StripState: 0 continues the strip, 1 cuts it there, 2 ends its segment without
// the cut bit. The caller must note the old head and state beforehand, as both change here.
void LinkStripHead(PAG_tdst_Generator_* g, int32_t index) {
    const int16_t head = g->w_StripHead;
    g->puw_StripNext[index] = static_cast<uint16_t>(PAG_C_StripNone);
    g->puw_StripPrev[index] = static_cast<uint16_t>(head);
    if (head != PAG_C_StripNone) {
        g->puw_StripNext[head] = static_cast<uint16_t>(index);
        PAG_tdst_P_& old = g->dst_Particles[head];
        if (g->l_StripState == 0) {
            old.ul_State &= ~PAG_C_P_SegmentEnd;
        } else if (g->l_StripState == 1) {
            old.ul_State |= PAG_C_P_SegmentEnd | PAG_C_P_Cut | PAG_C_P_Death;
            old.ul_State &= ~PAG_C_P_Birth;
            // The old head enters its death phase with no time left, and clearing the birth bit
            // keeps the two phases from being set together.
            old.f_Remaining = 0.0f;
        } else {
            old.ul_State |= PAG_C_P_SegmentEnd | PAG_C_P_Death;
            old.ul_State &= ~PAG_C_P_Birth;
            old.f_Remaining = 0.0f;
        }
    }
    // The state runs down by itself: 1 becomes 2 and 2 becomes 0, so a cut affects two successive
    // links and the third joins normally.
    g->l_StripState = g->l_StripState == 1 ? 2 : (g->l_StripState == 2 ? 0 : g->l_StripState);
    g->w_StripHead = static_cast<int16_t>(index);
}

// Fills n new particles after the live ones. The particle is cleared first, and every later step
// only adds state bits, so the clearing must stay ahead of the phase, mirror, frame and glue
// steps. Position comes before speed because radial speed depends on it.
void ProcessGeneratorForGenerate(PAG_tdst_Generator_* g, OBJ_tdst_GameObject_* object, int32_t n, PAG_tdst_Struct_* r,
                                 PAG_tdst_Buffers_* buffers, Setup* setup, const uint16_t* vertices,
                                 uint16_t vertexCount) {
    const uint32_t flags = buffers->ul_Flags, flags2 = buffers->ul_Flags2;
    const bool curveMode = (flags2 & PAG_C_Flag2_CurveMode) != 0;
    const Frame frame = EmissionFrame(r->af_EmissionAngles);
    MATH_tdst_Matrix_& m = setup->matrix;
    const Frame speedFrame = SpeedFrame(frame, m);
    // The second and third offsets change places here: the resource's third value moves the
    // emitter along y.
    const MATH_tdst_Vector_ origin = {-r->af_EmitterOffset[0], -r->af_EmitterOffset[2], -r->af_EmitterOffset[1]};
    // A sample speed, used only to lay out a new strip. Position and origin are the same point, so
    // the radial kind gives zero, as does the normal kind.
    const MATH_tdst_Vector_ base = ComputeSpeed(m.T, r, speedFrame, m.T, {0, 0, 0});
    MATH_tdst_Vector_ start = m.T;
    // The link arrays must exist, since LinkStripHead writes to them without testing.
    const bool strip = r->c_RenderKind == PAG_C_RenderStrips && g->puw_StripNext != nullptr;
    if (strip) {
        // An existing strip continues from its head's position, less the emitter offset that is
        // added back below. A fresh one starts where a particle would be after n frames of 1/60 s
        // at the sample speed.
        if (g->uw_NbLive > n && g->w_StripHead != PAG_C_StripNone) start = Sub(g->dst_Particles[g->w_StripHead].st_Pos, origin);
        else start = Add(m.T, Scale(base, static_cast<float>(n) / 60.0f));
    }
    // Spaces the new points evenly from the start back to the emitter. With a head 12 units away
    // and n = 4 they lie at 9, 6, 3 and 0. Without a strip both ends are the same and the step is
    // zero.
    const MATH_tdst_Vector_ stripStep = n > 0 ? Scale(Sub(start, m.T), 1.0f / static_cast<float>(n)) : MATH_tdst_Vector_{0, 0, 0};
    m.T = start;
    const int32_t frames = r->uc_FrameColumns * r->uc_FrameRows;

    // The capacity is tested again here because a strip in state 1 can ask for more than the room
    // set-up allowed.
    for (int32_t k = 0; k < n && g->uw_NbLive < g->l_Capacity; ++k) {
        m.T = Add(m.T, setup->pathStep);
        const float width = PAG_f_Rand(r->f_WidthMin, r->f_WidthMax);
        const float height = (flags & PAG_C_Flag_Square) ? width : PAG_f_Rand(r->f_HeightMin, r->f_HeightMax);
        const int32_t i = g->uw_NbLive++;
        if (g->pf_Attractor != nullptr) g->pf_Attractor[i] = 0.0f;
        // Saved before the link step replaces both; the segment number below depends on the old
        // values.
        const int32_t previousHead = g->w_StripHead;
        const int32_t stateBefore = g->l_StripState;
        if (strip) LinkStripHead(g, i);
        PAG_tdst_P_* p = &g->dst_Particles[i];
        std::memset(p, 0, sizeof(*p));
        // Happens with the first particle only. The bit is set before the service is called, and
        // an event of 0xFFFFFFFF means no sound.
        if ((g->ul_RuntimeFlags & PAG_C_Runtime_Started) == 0) {
            g->ul_RuntimeFlags |= PAG_C_Runtime_Started;
            if (r->ul_SoundEvent != 0xFFFFFFFFu && PAG_g_Services.pfn_SendPAGEvent != nullptr)
                PAG_g_Services.pfn_SendPAGEvent(r->ul_SoundEvent, 13, g);
        }
        int32_t speed = RandRange(r->c_FrameSpeedMin, r->c_FrameSpeedMax) / 2;
        // Halving would stop a slow animation: a range of 1 to 1 gives 1 / 2 = 0. Only a range
        // that is zero at both ends stays at zero.
        if (speed == 0 && (r->c_FrameSpeedMin != 0 || r->c_FrameSpeedMax != 0)) speed = 1;
        p->c_FrameSpeed = PackFrameSpeed(speed);
        if (g->puc_Frame != nullptr) g->puc_Frame[i] = static_cast<uint8_t>(RandRange(0, r->uc_CurveVariants));
        if (g->dst_Extra != nullptr) std::memset(&g->dst_Extra[i], 0, sizeof(g->dst_Extra[i]));
        if (curveMode && g->dst_Extra != nullptr) {
            // Curves 3 to 6 give one byte each at time zero, lowest byte first, so the particle
            // has its curve colour before any update.
            uint32_t colour = 0;
            for (int b = 0; b < 4; ++b)
                colour |= static_cast<uint32_t>(PAG_uc_CurveByte(r->ast_Curves[3 + b], 0.0f)) << (8 * b);
            g->dst_Extra[i].ul_Color = colour;
        }
        if ((flags2 & PAG_C_Flag2_ColorsB) && g->pul_Colors != nullptr) {
            // One factor for all four slots keeps them at the same point between the two colour
            // sets. Without the flag, each slot is blended on its own.
            const float shared = PAG_f_Rand(0, 1);
            for (int c = 0; c < 4; ++c) {
                const float f = (flags2 & PAG_C_Flag2_OneColorFactor) ? shared : PAG_f_Rand(0, 1);
                g->pul_Colors[4 * i + c] = COLOR_ul_Blend(r->aul_Colors[c], r->aul_Colors[4 + c], f);
            }
        }
        StartPhase(r, p, curveMode);
        p->f_Width = width;
        p->f_Height = height;
        if (g->dst_ObjectInfo != nullptr) {
            g->dst_ObjectInfo[i].f_Scale =
                (flags & PAG_C_Flag_Square) ? width : PAG_f_Rand(r->st_Object.f_ScaleMin, r->st_Object.f_ScaleMax);
        }
        if (strip) {
            // Numbers points along a segment. A new segment starts at 0 after a cut or when there
            // was no head; otherwise the number is one more than the old head's, wrapping at 16
            // bits.
            g->puw_StripSegment[i] = stateBefore == 2 || previousHead == PAG_C_StripNone
                                         ? 0
                                         : static_cast<uint16_t>(g->puw_StripSegment[previousHead] + 1);
            if (g->pst_StripExtra != nullptr) {
                MATH_tdst_Vector_ a, b;
                bool aligned = false;
                PAG_GetGeneratorAxis(object, r, g, &a, &b, &aligned);
                MATH_NormalizeEqualAnyVector(&a);
                g->pst_StripExtra[i] = a;
            }
        }
        if ((flags2 & PAG_C_Flag2_Flutter) && g->dst_Extra != nullptr) {
            // Gives each particle its own starting angle, plus two random bits in bits 4 and 5 of
            // its state, so that neighbours do not move in step.
            g->dst_Extra[i].f_Spin = PAG_f_Rand(0.0f, 6.28f);
            p->ul_State |= static_cast<uint32_t>(crt::rand() & 3) << 4;
        }
        // Bits 1 and 4 of the mode force the mirroring; bits 2 and 8 leave it to a draw for each
        // particle.
        if (r->uc_MirrorMode & 1) p->ul_State |= PAG_C_P_MirrorU;
        if ((r->uc_MirrorMode & 2) && PAG_l_RandInt(0, 2) != 0) p->ul_State |= PAG_C_P_MirrorU;
        if (r->uc_MirrorMode & 4) p->ul_State |= PAG_C_P_MirrorV;
        if ((r->uc_MirrorMode & 8) && PAG_l_RandInt(0, 2) != 0) p->ul_State |= PAG_C_P_MirrorV;
        if ((flags2 & PAG_C_Flag2_RandomStartFrame) && frames > 1) {
            auto f = static_cast<int32_t>(PAG_f_Rand(0.0f, static_cast<float>(frames)));
            // A draw on the upper bound is brought back to the last frame: a sheet of 4 columns
            // and 2 rows has frames 0 to 7.
            if (f > frames - 1) f = frames - 1;
            p->ul_State |= (static_cast<uint32_t>(f) << PAG_C_P_FrameShift) & PAG_C_P_FrameMask;
        }
        const MeshEmission fromMesh = r->c_EmitterShape == 6 ? MeshPosition(r, flags, p, vertices, vertexCount)
                                                             : MeshEmission{};
        MATH_tdst_Vector_ position = Add(origin, fromMesh.placed ? fromMesh.position : ShapePosition(r, frame));
        // The step is taken before the translation is used, which leaves out the start point
        // itself. For a continued strip the head already lies there.
        m.T = Sub(m.T, stripStep);
        // Without a follow flag only the translation is added, so the matrix does not turn the
        // shape offset. With one, the whole matrix is applied.
        if ((flags2 & (PAG_C_Flag2_FollowTranslation | PAG_C_Flag2_FollowRotation)) == 0) {
            position = Add(position, m.T);
        } else {
            MATH_TransformVertex(&position, &m, &position);
        }
        // A glued particle lies on its triangle from its first frame on, as
        // the update places it.
        p->st_Pos = fromMesh.glued ? fromMesh.position : position;
        // The speed passed in as `unchanged` is still the zero from the clearing, so kinds that
        // return it leave the particle at rest.
        if ((flags & (PAG_C_Flag_NoInitialSpeed | PAG_C_Flag_GlueToMesh)) == 0)
            p->st_Speed = ComputeSpeed(position, r, speedFrame, m.T, p->st_Speed,
                                       fromMesh.hasNormal ? &fromMesh.normal : nullptr);
        // Added outside the test above, so a particle without initial speed still takes on the
        // emitter's movement. It comes before the emitter's rotation, which therefore turns this
        // part too.
        if (flags2 & PAG_C_Flag2_InheritVelocity) p->st_Speed = Add(p->st_Speed, setup->inherited);
        if ((flags2 & PAG_C_Flag2_RotateByEmitter) && r->pst_EmitterObject != nullptr)
            MATH_TransformVectorNoScale(&p->st_Speed, PAG_pst_ObjectMatrix(r->pst_EmitterObject), &p->st_Speed);
        if (flags & PAG_C_Flag_Rotation) {
            p->ul_Rotation = PAG_SetupRotation(r->af_Rotation[0], r->af_Rotation[1], r->af_Rotation[2], r->af_Rotation[3]);
            if (g->dst_ObjectInfo != nullptr) {
                const bool aligned = (r->st_Object.uc_ModelFlags & 1) != 0;
                const float* r2 = r->af_Rotation2;
                const float* r3 = r->af_Rotation3;
                // Models with bit 1 of uc_ModelFlags turn about one axis only; the other two
                // rotation words are zero.
                g->dst_ObjectInfo[i].ul_Rotation2 = aligned ? 0 : PAG_SetupRotation(r2[0], r2[1], r2[2], r2[3]);
                g->dst_ObjectInfo[i].ul_Rotation3 = aligned ? 0 : PAG_SetupRotation(r3[0], r3[1], r3[2], r3[3]);
            }
        } else if (g->dst_ObjectInfo != nullptr) {
            g->dst_ObjectInfo[i].ul_Rotation2 = g->dst_ObjectInfo[i].ul_Rotation3 = 0;
        }
        OBJ_tdst_GameObject_* trail = r->pst_TrailSpawner;
        // An object never spawns trails on itself. A threshold above zero also requires the
        // target's l_NbUsed to have reached it: with 3, a count of 2 is refused and 3 passes.
        if (trail != nullptr && trail != object) {
            PAG_tdst_Struct_* target = PAG_pst_GetGameObjectParticleGenerator(trail);
            PAG_tdst_Buffers_* targetBuffers = PAG_pst_GetBuffers(trail);
            if (target != nullptr && targetBuffers != nullptr &&
                (r->uw_TrailThreshold == 0 || r->uw_TrailThreshold <= targetBuffers->l_NbUsed)) {
                // A following particle's position is relative to its object, so it is moved to
                // world space before the trail is placed there.
                MATH_tdst_Vector_ world = p->st_Pos;
                if (flags2 & (PAG_C_Flag2_FollowTranslation | PAG_C_Flag2_FollowRotation))
                    MATH_TransformVertex(&world, PAG_pst_ObjectMatrix(object), &world);
                MATH_tdst_Vector_ x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
                const int id = PAG_i_AddGenerator(target, trail, &world, &x, &y, &z, nullptr, 0.0f);
                // The id is kept only if the new generator can really be found; otherwise
                // l_TrailId stays zero from the clearing.
                if (PAG_pst_FindGenerator(targetBuffers, id) != nullptr) p->l_TrailId = id;
            }
        }
    }
}

}  // namespace

// Packs an angle and a spin into one word. Bit 31 is the angle's sign and bits 22 to 30 its
// magnitude, 256 steps per half turn; bit 15 is the spin's sign and bits 0 to 14 its magnitude,
// 65536 steps per turn. An angle of Pi/2 is 128 steps, giving 0x20000000.
uint32_t PAG_SetupRotation(float angleMin, float angleMax, float spinMin, float spinMax) {
    float angle = PAG_f_Rand(angleMin, angleMax);
    // Huge values and NaN become zero. For a very large float, subtracting 2*Pi changes nothing,
    // and the loops below would never end.
    if (!(std::fabs(angle) < 1e6f)) angle = 0.0f;
    while (angle > PAG_C_TwoPi) angle -= PAG_C_TwoPi;
    while (angle < -PAG_C_TwoPi) angle += PAG_C_TwoPi;
    uint32_t magnitude = static_cast<uint32_t>(std::fabs(angle) * 256.0f / PAG_C_Pi);
    // A full turn gives 512, which would spill into the sign bit, so it is cut to 511.
    if (magnitude > 511) magnitude = 511;
    uint32_t word = (magnitude << 22) | (angle < 0 ? 0x80000000u : 0u);
    const float spin = PAG_f_Rand(spinMin, spinMax) * 65536.0f / PAG_C_TwoPi;
    float spinMagnitude = std::fabs(spin);
    // Written as a negated test so that a NaN is caught too. The limit keeps the magnitude out of
    // bit 15, where the sign goes.
    if (!(spinMagnitude < 32767.0f)) spinMagnitude = 32767.0f;
    word |= static_cast<uint32_t>(spinMagnitude) | (spin < 0 ? 0x8000u : 0u);
    return word;
}

// Reads 15 bits of magnitude although PAG_SetupRotation fills only the upper nine, so six finer
// bits are there for values between its steps. 0x20000000 gives 8192 / 32768 of a turn, which is
// Pi/2.
float PAG_f_RotationAngle(uint32_t rotation) {
    const float magnitude = static_cast<float>((rotation >> 16) & 0x7FFF) * PAG_C_TwoPi / 32768.0f;
    return (rotation & 0x80000000u) ? -magnitude : magnitude;
}

// Returns a factor from the object's fade byte, never below f_RateFloor. With a floor of 0.5, a
// byte of 51 (0.2) gives 0.5 and 204 gives 0.8. Without the flag, or with either ignore status on
// the object, the factor is 1.
float PAG_f_FadeFactor(const PAG_tdst_Struct_* resource, const PAG_tdst_Buffers_* buffers,
                       const OBJ_tdst_GameObject_* object) {
    if ((buffers->ul_Flags2 & PAG_C_Flag2_RateFollowsFade) == 0 ||
        (object->ul_StatusAndControlFlags & (PAG_C_Status_IgnoreFadeA | PAG_C_Status_IgnoreFadeB)) != 0)
        return 1.0f;
    const float fade = static_cast<float>(PAG_uc_FadeByte(object)) / 255.0f;
    return fade > resource->f_RateFloor ? fade : resource->f_RateFloor;
}

// Emits for every occupied slot of one object. `count` applies to each generator separately, not
// to their total; 0 means emission by rate over `dt`.
void PAG_Generate(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers, float dt,
                  int32_t count, bool, const uint16_t* vertices, uint16_t vertexCount) {
    if (buffers == nullptr || resource == nullptr || buffers->dst_Generators == nullptr) return;
    // With no rate and no explicit count the generators are not touched, so no emission time
    // builds up while the rate is zero.
    if (buffers->f_CurrentRate == 0.0f && count == 0) return;
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        // An id of 0 marks a free slot.
        if (g->l_Id == 0) continue;
        Setup setup;
        const int32_t n = SetupGeneratorForGenerate(g, object, resource, buffers, &setup, count, dt);
        if (n > 0) ProcessGeneratorForGenerate(g, object, n, resource, buffers, &setup, vertices, vertexCount);
    }
}
