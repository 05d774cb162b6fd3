// The animated particles and the animated object (mdf_animated.h).
#include "engine/modifiers/mdf_animated.h"

#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"
#include "render/effects/pag.h"

namespace {

// Starts particle generators in timed cycles and moves objects by channels for rotation,
// translation and scale. In both modifiers Apply works with the cycle time as it stands and
// Unapply advances it afterwards, so the two have to run as a pair. The object modifier keeps a
// base matrix and rebuilds its owner's global matrix from it on each Apply, so the motion does not
// pile up. Channel blocks are made by Load or Refresh, and GAO_ModifierAnimatedGAO_GetValue turns
// a block into a number. Ramps depend on the time added by Unapply, noise reads the clock, and a
// swing steps itself when its value is asked for.
constexpr uint32_t kAnimNoModifiers = 0x04000000;
// A particle resource without this bit is left alone by the particle modifier.
constexpr uint32_t kPagFiresFromModifiers = 0x10000;

// Type has to be the number that belongs to T: it is what makes the downcast valid. A source of
// another type is ignored and the new modifier gets its defaults; null comes back when memory runs
// out.
template <class T, int32_t Type>
MDF_Modifier* CreateAnimated(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const T* source = from != nullptr && from->i_Type == Type ? static_cast<const T*>(from) : nullptr;
    return new (std::nothrow) T(owner, source);
}

float UnpausedTime() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetUnpausedFrameTime() : 0.0f;
}

// Maps -1 .. 1 onto lo .. hi: with lo 2 and hi 6, n = -1 gives 2, 0 gives 4 and 1 gives 6.
float FromNoise(float lo, float hi, float n) { return lo + (hi - lo) * (0.5f + 0.5f * n); }

// The two types whose f_Time is advanced by Unapply and set to zero by Reinit.
bool IsRamp(uint32_t type) { return type == MDF_C_Channel_Ramp || type == MDF_C_Channel_NoiseRamp; }

bool HasInitialMatrix(const OBJ_tdst_GameObject_* o) {
    return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_HasInitialPos) != 0;
}

// The initial matrix when the object has one, else its global matrix.
MATH_tdst_Matrix_ InitialAbsolute(OBJ_tdst_GameObject_* o) {
    // Without an initial matrix the global one is dereferenced, so callers make sure first that
    // the object has it.
    const MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(o);
    return init != nullptr ? *init : *o->pst_GlobalMatrix;
}

}  // namespace

// ---------------------------------------------------------------------------
// Animated particles
// ---------------------------------------------------------------------------

MDF_AnimatedPAG::MDF_AnimatedPAG(OBJ_tdst_GameObject_* owner, const MDF_AnimatedPAG* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AnimatedPAG;
    if (from != nullptr) {
        // The ranges and the generator object are copied, not the place in the cycle, so a copy
        // runs its own cycle.
        ul_NoiseFlags = from->ul_NoiseFlags;
        f_DelayMin = from->f_DelayMin, f_DelayMax = from->f_DelayMax;
        f_ValueBMin = from->f_ValueBMin, f_ValueBMax = from->f_ValueBMax;
        f_CycleMin = from->f_CycleMin, f_CycleMax = from->f_CycleMax;
        pst_Generator = from->pst_Generator;
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_AnimatedPAG::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    // The word before this one is read and dropped, as the layout does not depend on it.
    const uint32_t flags = r.U32();
    float v[6];
    for (float& f : v) f = r.F32();
    const uint32_t key = r.U32();
    if (r.Failed()) return available + 1;
    ul_NoiseFlags = flags;
    // The record holds min and max side by side: delay, value B, cycle. The running values are not
    // touched here; Reinit or the next cycle start sets them.
    f_DelayMin = v[0], f_DelayMax = v[1], f_ValueBMin = v[2], f_ValueBMax = v[3], f_CycleMin = v[4], f_CycleMax = v[5];
    MDF_ReferObject(key, &pst_Generator);
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    return r.Offset();
}

// Apply returns while f_Cycle is shorter than a frame, before it gets to choosing a new one, so
// the cycle needs this first value. The time in the cycle and the fired mark carry on.
void MDF_AnimatedPAG::Reinit() {
    f_Delay = f_DelayMin;
    f_ValueB = f_ValueBMin;
    f_Cycle = f_CycleMin;
}

void MDF_AnimatedPAG::Apply(GRO_tdst_Struct_*) {
    const float dt = MDF_f_ClockDT();
    if (f_Cycle < dt || pst_Generator == nullptr || pst_GO == nullptr) return;
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(pst_Generator);
    if (resource == nullptr || (resource->ul_Flags & kPagFiresFromModifiers) == 0) return;
    // A cycle starts at time 0 or once the old one has run out. New values are chosen here and
    // then stay fixed until the next start.
    if (f_TimeInCycle == 0.0f || f_TimeInCycle > f_Cycle) {
        const float t = UnpausedTime();
        // One sample serves the three values, so those with their noise bit set rise and fall
        // together. A value without its bit takes its minimum.
        const float n = MDF_f_Noise1(t);
        f_Delay = (ul_NoiseFlags & 1) ? FromNoise(f_DelayMin, f_DelayMax, n) : f_DelayMin;
        f_ValueB = (ul_NoiseFlags & 2) ? FromNoise(f_ValueBMin, f_ValueBMax, n) : f_ValueBMin;
        f_Cycle = (ul_NoiseFlags & 4) ? FromNoise(f_CycleMin, f_CycleMax, n) : f_CycleMin;
        ul_Fired = 0;
        // The phase comes from the clock, not from zero: at 10 s with a cycle of 4 the time in the
        // cycle is 2. Modifiers with equal cycles thus keep in step, and a first cycle may begin
        // past its delay and fire at once.
        f_TimeInCycle = f_Cycle > 0.0f ? t - f_Cycle * std::trunc(t / f_Cycle) : 0.0f;
    }
    // The mark limits a cycle to one firing. With a delay as long as the cycle or longer nothing
    // fires, because the time wraps first.
    if (f_TimeInCycle > f_Delay && ul_Fired == 0) {
        ul_Fired = 1;
        // The particle resource comes from the generator object, the position from this modifier's
        // owner.
        l_GeneratorId = PAG_i_AddGenerator(resource, pst_Generator, &pst_GO->pst_GlobalMatrix->T, nullptr, nullptr,
                                           nullptr, nullptr, 0.0f);
    }
}

// Added after Apply, so that the first Apply still sees time 0 and opens a cycle.
void MDF_AnimatedPAG::Unapply(GRO_tdst_Struct_*) { f_TimeInCycle += MDF_f_ClockDT(); }

// ---------------------------------------------------------------------------
// Animated object
// ---------------------------------------------------------------------------

MDF_AnimatedGAO::MDF_AnimatedGAO(OBJ_tdst_GameObject_* owner, const MDF_AnimatedGAO* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AnimatedGAO;
    // Identity stands in when there is no owner or it has no global matrix.
    MATH_SetIdentityMatrix(&st_Base);
    if (owner != nullptr && owner->pst_GlobalMatrix != nullptr) st_Base = *owner->pst_GlobalMatrix;
    if (from != nullptr) {
        ul_AnimFlags = from->ul_AnimFlags;
        pst_Reference = from->pst_Reference;
        st_Kept = from->st_Kept;
        f_Speed = from->f_Speed;
        // Types go before Refresh, which reads them when it makes the blocks. The contents are
        // copied last, over the defaults Refresh has put in; the copy owns its blocks and starts
        // at the source's point in the motion.
        for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c) aul_Type[c] = from->aul_Type[c];
        Refresh();
        for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c)
            if (apst_Channel[c] != nullptr && from->apst_Channel[c] != nullptr) *apst_Channel[c] = *from->apst_Channel[c];
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

// Apply overwrites the global matrix, so the base is put back when the modifier goes.
MDF_AnimatedGAO::~MDF_AnimatedGAO() {
    if (pst_GO != nullptr && pst_GO->pst_GlobalMatrix != nullptr) *pst_GO->pst_GlobalMatrix = st_Base;
}

// Makes blocks for flagged channels that lack one and leaves existing blocks as they are, so a
// running motion is not disturbed. The base is then taken from the owner's initial matrix if it
// has one.
void MDF_AnimatedGAO::Refresh() {
    for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c) {
        if ((ul_AnimFlags & MDF_AnimatedChannelBit(c)) == 0 || apst_Channel[c] != nullptr) continue;
        apst_Channel[c] = std::make_unique<MDF_tdst_AnimChannel_>();
        MDF_tdst_AnimChannel_& b = *apst_Channel[c];
        b.st_Rope.Init();
        if (aul_Type[c] == MDF_C_Channel_Swing) {
            // A zero period or amplitude would give a swing without motion, so a fresh one starts
            // with 1 for both.
            b.f_Period = 1.0f;
            b.st_Rope.f_Amplitude = 1.0f;
        } else if (aul_Type[c] == MDF_C_Channel_NoiseRamp) {
            b.f_Kept = 0.0f;
        }
    }
    if (pst_GO != nullptr && HasInitialMatrix(pst_GO)) {
        if (const MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(pst_GO)) st_Base = *init;
    }
}

uint32_t MDF_AnimatedGAO::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    const uint32_t flags = r.U32();
    uint32_t key = 0;
    MATH_tdst_Vector_ kept{};
    // Records before version 3 carry no speed and run at normal rate; those before version 2 have
    // no reference either.
    float speed = 1.0f;
    if (version >= 2) {
        key = r.U32();
        r.Vector(&kept);
    }
    if (version >= 3) speed = r.F32();
    if (r.Failed()) return available + 1;
    uint32_t types[MDF_C_AnimatedChannels] = {};
    // Blocks are built in locals: a refusal halfway frees them and leaves the modifier's present
    // channels untouched.
    std::unique_ptr<MDF_tdst_AnimChannel_> blocks[MDF_C_AnimatedChannels];
    for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c) {
        if ((flags & MDF_AnimatedChannelBit(c)) == 0) continue;
        types[c] = r.U32();
        if (r.Failed()) return available + 1;
        // The type decides how many bytes follow, so after an unknown one the next channel could
        // not be found.
        if (types[c] > MDF_C_Channel_Swing) {
            LOG_Msg(0x1000, 2, "MDF_AnimatedGAO: channel %u has type %u; the object is refused", c, types[c]);
            return available + 1;
        }
        // Blocks read from a record start zeroed.
        blocks[c] = std::make_unique<MDF_tdst_AnimChannel_>();
        MDF_tdst_AnimChannel_& b = *blocks[c];
        b = MDF_tdst_AnimChannel_{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0};
        b.st_Rope.Init();
        switch (types[c]) {
            case MDF_C_Channel_Ramp:
                b.f_A = r.F32(), b.f_B = r.F32(), b.f_T0 = r.F32(), b.f_T1 = r.F32(), b.f_Period = r.F32();
                b.f_Kept = r.F32();
                b.ul_Triangle = r.U32();
                break;
            case MDF_C_Channel_NoiseRamp:
                b.f_AMin = r.F32(), b.f_AMax = r.F32(), b.f_BMin = r.F32(), b.f_BMax = r.F32();
                b.f_T0Min = r.F32(), b.f_T0Max = r.F32(), b.f_T1 = r.F32(), b.f_Period = r.F32();
                // These eight bytes are not kept, but the triangle word lies behind them.
                r.Skip(8);
                b.ul_Triangle = r.U32();
                break;
            case MDF_C_Channel_Noise:
                b.f_Min = r.F32(), b.f_Max = r.F32(), b.f_Amplitude = r.F32(), b.f_Frequency = r.F32();
                break;
            default: {
                const float degrees = r.F32();
                b.f_Period = r.F32();
                if (version >= 1) b.f_ClockOffset = r.F32();
                b.ul_FullCycle = r.U32();
                // Kept in both units: 90 degrees gives 1.5708 radians in f_Amplitude.
                b.st_Rope.f_AmplitudeDegrees = degrees;
                b.st_Rope.f_Amplitude = degrees * 3.14159265f / 180.0f;
                break;
            }
        }
        if (r.Failed()) return available + 1;
    }
    ul_AnimFlags = flags;
    MDF_ReferObject(key, &pst_Reference);
    st_Kept = kept;
    f_Speed = speed;
    // Channels missing from the record get type 0 and an empty pointer, which also frees the
    // blocks of an earlier load.
    for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c) {
        aul_Type[c] = types[c];
        apst_Channel[c] = std::move(blocks[c]);
    }
    // The reference can still be null after the call above; the base then comes from the owner.
    if ((flags & MDF_C_AnimGAO_FromReference) && pst_Reference != nullptr)
        st_Base = *pst_Reference->pst_GlobalMatrix;
    else if (pst_GO != nullptr && pst_GO->pst_GlobalMatrix != nullptr)
        st_Base = InitialAbsolute(pst_GO);
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    return r.Offset();
}

// Not a plain getter: a ramp may wrap its time and a swing moves on by a step, so asking twice in
// a frame runs the swing twice as fast. A channel out of range or without a block gives 0.
float GAO_ModifierAnimatedGAO_GetValue(MDF_Modifier*, MDF_AnimatedGAO* a, int channel) {
    if (channel < 0 || channel >= static_cast<int>(MDF_C_AnimatedChannels) || a->apst_Channel[channel] == nullptr)
        return 0.0f;
    MDF_tdst_AnimChannel_& b = *a->apst_Channel[channel];
    const float t = UnpausedTime();
    const float s = a->f_Speed * GAO_GetDT(a->pst_GO);
    switch (a->aul_Type[channel]) {
        case MDF_C_Channel_Ramp:
        case MDF_C_Channel_NoiseRamp: {
            // A period shorter than one step cannot be followed and gives 0. The second test keeps
            // zero and negative periods away from the divisions below.
            if (b.f_Period < s || !(b.f_Period > 0.0f)) return 0.0f;
            // A negative speed counts the time down; with period 4, -0.5 becomes 3.5.
            if (b.f_Time < 0.0f) b.f_Time += b.f_Period;
            const bool fresh = b.f_Time == 0.0f || b.f_Time > b.f_Period;
            if (fresh && a->aul_Type[channel] == MDF_C_Channel_NoiseRamp) {
                b.f_T0 = FromNoise(b.f_T0Min, b.f_T0Max, MDF_f_Noise1(t));
                // The shifts of 177 and 354 take B and A from other places in the noise than T0,
                // so the three do not move together.
                b.f_B = FromNoise(b.f_BMin, b.f_BMax, MDF_f_Noise1(t + 177.0f));
                b.f_A = FromNoise(b.f_AMin, b.f_AMax, MDF_f_Noise1(t + 354.0f));
            }
            if (fresh) {
                // In clock mode the phase is the clock's: 10 s with period 4 gives 2. Otherwise
                // the overshoot is carried over, 4.1 becoming 0.1, so no time is lost at the wrap.
                if (a->ul_AnimFlags & MDF_C_AnimGAO_ClockCycles)
                    b.f_Time = t - b.f_Period * std::trunc(t / b.f_Period);
                else
                    b.f_Time -= b.f_Period * std::trunc(b.f_Time / b.f_Period);
            }
            const float time = b.f_Time;
            // Holds A before T0 and B after T1. The fraction between them counts from time 0: with
            // A 0, B 10 and T1 4, time 2 gives 5.
            if (b.ul_Triangle == 0) {
                if (time < b.f_T0) return b.f_A;
                if (time > b.f_T1) return b.f_B;
                return b.f_T1 > 0.0f ? b.f_A + (b.f_B - b.f_A) * time / b.f_T1 : b.f_B;
            }
            if (time < b.f_T0 || time > b.f_T1) return b.f_A;
            // The peak B lies at half of T1, counted from time 0. With A 0, B 10 and T1 4, the
            // value is 5 at time 1, 10 at 2, 5 at 3 and back to 0 at 4.
            const float half = b.f_T1 * 0.5f;
            if (half <= 0.0f) return b.f_A;
            if (time < half) return b.f_A + (b.f_B - b.f_A) * 2.0f * time / b.f_T1;
            return b.f_B + (b.f_A - b.f_B) * (time - half) / half;
        }
        case MDF_C_Channel_Noise: {
            const CTimeManager* clock = CTimeManager::GetInstance();
            const float frame = clock != nullptr ? clock->GetDT() : 0.0f;
            // The owner's frame time over the clock's gives the object's own time rate. A clock
            // that stands still would divide by zero, so 1 is used.
            const float k = frame == 0.0f ? 1.0f : GAO_GetDT(a->pst_GO) / frame;
            // The 6.11 for each channel number keeps channels with equal settings from moving
            // alike.
            const float v = b.f_Min + (b.f_Max - b.f_Min) * b.f_Amplitude *
                                          (0.5f + 0.5f * MDF_f_Noise1(6.11f * static_cast<float>(channel) +
                                                                      t * b.f_Frequency * a->f_Speed * k));
            // An amplitude above 1 can overshoot: with range 2 .. 6 and amplitude 2, a noise of 1
            // gives 10, cut to 6. Sorting the limits lets f_Min be the larger one.
            const float lo = std::fmin(b.f_Min, b.f_Max), hi = std::fmax(b.f_Min, b.f_Max);
            return std::fmin(std::fmax(v, lo), hi);
        }
        default:
            if (b.f_Period < s) return 0.0f;
            // The step goes in without its sign, so a negative speed does not turn a swing round.
            // In clock mode the rope gets the negated size of the clock offset instead.
            b.st_Rope.Apply((a->ul_AnimFlags & MDF_C_AnimGAO_ClockCycles) ? -std::fabs(b.f_ClockOffset) : std::fabs(s));
            return b.st_Rope.f_Value;
    }
}

void MDF_AnimatedGAO::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* o = pst_GO;
    if (o == nullptr || o->pst_GlobalMatrix == nullptr || (o->ul_StatusAndControlFlags & kAnimNoModifiers)) return;
    MATH_tdst_Matrix_* m = o->pst_GlobalMatrix;
    *m = st_Base;
    // Channels without their bit give 0, which means no turn and no shift. For a scale 0 would
    // flatten the axis, so the scale step tests the bit itself.
    auto value = [&](uint32_t c) {
        return (ul_AnimFlags & MDF_AnimatedChannelBit(c)) ? GAO_ModifierAnimatedGAO_GetValue(this, this, static_cast<int>(c))
                                                         : 0.0f;
    };
    if (ul_AnimFlags & MDF_C_AnimGAO_Rotation) {
        MATH_tdst_Matrix_ r;
        MATH_SetIdentityMatrix(&r);
        for (uint32_t c = 0; c < 3; ++c) {
            if ((ul_AnimFlags & MDF_AnimatedChannelBit(c)) == 0) continue;
            const float angle = value(c);
            MATH_tdst_Matrix_ turn, product;
            if (c == 0) {
                // Written straight over the identity, which works because x is handled first; y
                // and z are then multiplied onto it.
                MATH_MakeRotationMatrix_XAxis(&r, angle, 1);
                continue;
            }
            if (c == 1)
                MATH_MakeRotationMatrix_YAxis(&turn, angle, 1);
            else
                MATH_MakeRotationMatrix_ZAxis(&turn, angle, 1);
            MATH_MulMatrixMatrix(&product, &turn, &r);
            r = product;
        }
        MATH_tdst_Matrix_ turned;
        MATH_Mul33MatrixMatrix(&turned, &r, &st_Base, 1);
        // Copies the 3x3 part alone, so the base's translation stays in place.
        MATH_Copy33Matrix(m, &turned);
    }
    if (ul_AnimFlags & MDF_C_AnimGAO_Translation) {
        const MATH_tdst_Vector_ local{value(3), value(4), value(5)};
        MATH_tdst_Vector_ v;
        // Uses the base's axes and not the rotation made above, so a spinning object still shifts
        // in a steady direction.
        MATH_TransformVector(&v, &st_Base, &local);
        MATH_AddVector(&v, &v, &st_Base.T);
        MATH_SetTranslation(m, &v);
    }
    if (ul_AnimFlags & MDF_C_AnimGAO_Scale) {
        MATH_tdst_Vector_ scale;
        MATH_GetScale(&scale, &st_Base);
        float* k = &scale.x;
        // Channels 6 to 8 multiply the base's x, y and z scale: 1.5 on a base of 2 gives 3, and 1
        // changes nothing.
        for (uint32_t c = 6; c < 9; ++c)
            if (ul_AnimFlags & MDF_AnimatedChannelBit(c)) k[c - 6] *= value(c);
        MATH_SetScale(m, &scale);
    }
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_BaseObject) && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) &&
        o->pst_Base != nullptr && o->pst_Base->pst_Hierarchy != nullptr && o->pst_Base->pst_Hierarchy->pst_Father != nullptr &&
        o->pst_Base->pst_Hierarchy->pst_Father->pst_GlobalMatrix != nullptr) {
        // For an object with a father, the result so far counts as relative to it and is carried
        // into the father's frame. The copy is needed because the product is written over its own
        // input.
        const MATH_tdst_Matrix_ local = *m;
        MATH_MulMatrixMatrix(m, &local, o->pst_Base->pst_Hierarchy->pst_Father->pst_GlobalMatrix);
    }
    // Comes last, once the global matrix has its final value.
    OBJ_ComputeLocalWhenHie(o);
}

// The matrix is not restored here; the next Apply starts from the base anyway. Just the ramps are
// advanced, as noise and swing do not use f_Time.
void MDF_AnimatedGAO::Unapply(GRO_tdst_Struct_*) {
    if (pst_GO == nullptr || (pst_GO->ul_StatusAndControlFlags & kAnimNoModifiers)) return;
    const float step = f_Speed * GAO_GetDT(pst_GO);
    for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c)
        if ((ul_AnimFlags & MDF_AnimatedChannelBit(c)) && IsRamp(aul_Type[c]) && apst_Channel[c] != nullptr)
            apst_Channel[c]->f_Time += step;
}

void MDF_AnimatedGAO::Reinit() {
    // Goes first, so channels switched on since the last call have their blocks before the loop
    // resets them.
    Refresh();
    if (pst_GO != nullptr && pst_GO->pst_GlobalMatrix != nullptr) st_Base = InitialAbsolute(pst_GO);
    const float dt = GAO_GetDT(pst_GO);
    for (uint32_t c = 0; c < MDF_C_AnimatedChannels; ++c) {
        if (apst_Channel[c] == nullptr) continue;
        MDF_tdst_AnimChannel_& b = *apst_Channel[c];
        if (IsRamp(aul_Type[c])) b.f_Time = 0.0f;
        if (aul_Type[c] == MDF_C_Channel_Swing && b.f_Period >= dt) {
            b.st_Rope.ReInit();
            // The swing is started with a quarter of the period when the full-cycle word is set,
            // else with half: a period of 2 gives 0.5 or 1. Periods shorter than a frame are left
            // out.
            b.st_Rope.Start(1, 0.0f, 0.0f, b.f_Period * (b.ul_FullCycle != 0 ? 0.25f : 0.5f));
        }
    }
}

void MDF_Animated_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_AnimatedPAG,
                             remove ? nullptr : &CreateAnimated<MDF_AnimatedPAG, MDF_C_Modifier_AnimatedPAG>);
    MDF_RegisterModifierKind(MDF_C_Modifier_AnimatedGAO,
                             remove ? nullptr : &CreateAnimated<MDF_AnimatedGAO, MDF_C_Modifier_AnimatedGAO>);
}
