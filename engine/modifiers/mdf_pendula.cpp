// The oscillator and the pendulum modifier (mdf_pendula.h).
#include "engine/modifiers/mdf_pendula.h"

#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"

namespace {

// Swings an object about its own axes with up to three independent sine oscillators. MDF_Pendula
// keeps one CRope2D per axis; its first Apply saves the owner's matrix and starts the enabled
// ropes, and each later one advances them and rebuilds the owner's matrix from the saved one.
// Reinit puts the saved matrix back and makes the next Apply start afresh. A rope must be given
// its quarter period by Start before Apply, which divides by it.
constexpr float kRopePi = 3.14159265358979f;
constexpr float kRopeHalfPi = kRopePi * 0.5f;
constexpr uint32_t kPendulaNoModifiers = 0x04000000;

}  // namespace

// Leaves the amplitude and the quarter period alone; they come from Load and Start.
void CRope2D::Init() {
    f_Value = 0.0f;
    f_PreviousValue = 0.0f;
    ul_TurningPoint = 0;
    f_Ratio = 1.0f;
    f_EnvelopeTime = 1.0f;
    ul_Stopped = 1;
    f_Phase = 0.0f;
}

void CRope2D::Start(long sign, float envelopeTime, float ratioInit, float quarterPeriod) {
    // An invalid ratio is only logged, and is still used when the envelope time is positive.
    // Written as a negation, the test also catches NaN.
    if (!(ratioInit >= 0.0f && ratioInit <= 1.0f))
        LOG_Msg(0x1000, 2, "CRope2D::Start: RatioInit(%f) is not valid [0,1]", static_cast<double>(ratioInit));
    f_QuarterPeriod = quarterPeriod;
    ul_Stopped = 0;
    if (envelopeTime > 0.0f) {
        f_EnvelopeTime = envelopeTime;
        f_Ratio = ratioInit;
    } else {
        f_EnvelopeTime = 0.0f;
        f_Ratio = 1.0f;
    }
    // Starting at pi negates the sine, so the first swing goes the other way.
    f_Phase = sign < 0 ? kRopePi : 0.0f;
}

// The phase gains pi/2 per quarter period: with a quarter of 0.5 s, a step of 0.25 s adds pi/4 and
// a full swing takes 2 s. A step of 0 or less instead sets the phase from the total scaled time,
// which keeps ropes of equal period in step whenever they were started.
void CRope2D::Apply(float dt) {
    if (dt <= 0.0f) {
        const CTimeManager* clock = CTimeManager::GetInstance();
        const double now = clock != nullptr ? static_cast<double>(clock->GetTotalScaledTime()) * 1e-6 : 0.0;
        f_Phase = static_cast<float>((now - dt) * kRopeHalfPi / f_QuarterPeriod);
    } else {
        f_Phase += dt * kRopeHalfPi / f_QuarterPeriod;
    }
    float v;
    if (f_EnvelopeTime >= 0.0f) {
        if (f_Ratio < 1.0f) {
            // An envelope time of 0 comes with a ratio of 1 from Start; a
            // hand-set pair that divides by 0 jumps to full amplitude.
            f_Ratio = f_EnvelopeTime > 0.0f ? f_Ratio + dt / f_EnvelopeTime : 1.0f;
            v = f_Amplitude * f_Ratio * std::sin(f_Phase);
        } else {
            v = f_Amplitude * std::sin(f_Phase);
        }
        // Compares the last two values with the new one, so the flag is raised one step after the
        // peak or trough, which is the value still in f_Value.
        ul_TurningPoint = ((f_Value < f_PreviousValue && f_Value < v) || (f_Value > f_PreviousValue && f_Value > v)) ? 1 : 0;
    } else if (ul_Stopped != 0) {
        v = 0.0f;
    } else {
        // With a negative envelope time the sine is not used: the ratio moves linearly toward 0
        // from either side. A ratio of 0.5, a time of -2 s and a step of 0.1 s give 0.45. The step
        // that reaches or crosses 0 stops the rope, and later ones return 0.
        f_Ratio = f_Ratio > 0.0f ? f_Ratio + dt / f_EnvelopeTime : f_Ratio - dt / f_EnvelopeTime;
        v = f_Amplitude * f_Ratio;
        if ((f_Value > 0.0f && v <= 0.0f) || (f_Value < 0.0f && v >= 0.0f)) ul_Stopped = 1;
    }
    f_PreviousValue = f_Value;
    f_Value = v;
}

// Recovers a phase from the last value and its direction, so that a swing can resume near where it
// was.
void CRope2D::ReInit() {
    ul_TurningPoint = 0;
    if (f_Value == 0.0f && f_PreviousValue == 0.0f) {
        f_Phase = 0.0f;
        return;
    }
    float s = 0.0f;
    if (f_Ratio < 1.0f) {
        if (f_Amplitude > 0.0f && f_Ratio > 0.0f) s = f_Value / (f_Amplitude * f_Ratio);
    } else if (f_Amplitude > 0.0f) {
        s = f_Value / f_Amplitude;
    }
    // Rounding can push the quotient just past 1, where asin would return NaN.
    s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
    f_Phase = std::asin(s);
    if (f_PreviousValue > f_Value) {
        if (f_Phase < 0.0f)
            f_Phase += 2.0f * kRopePi;
        else
            f_Phase = kRopePi - f_Phase;
    }
}

MDF_Pendula::MDF_Pendula(OBJ_tdst_GameObject_* owner, const MDF_Pendula* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Pendula;
    MATH_SetIdentityMatrix(&st_InitialMatrix);
    for (CRope2D& rope : ast_Rope) rope.Init();
    if (from != nullptr) {
        ul_AxisFlags = from->ul_AxisFlags;
        for (int a = 0; a < 3; ++a) ast_Axis[a] = from->ast_Axis[a];
    }
    ul_Flags = MDF_C_Modifier_ApplyGao;
}

uint32_t MDF_Pendula::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    uint32_t flags = 0;
    float amplitude[3] = {}, frequency[3] = {};
    if (version != 0) {
        flags = r.U32();
        for (int a = 0; a < 3; ++a) {
            // Disabled axes take no bytes in the record. An enabled one has four floats, of which
            // the middle two are read only to move past them.
            if ((flags & (1u << a)) == 0) continue;
            amplitude[a] = r.F32();
            (void)r.F32();
            (void)r.F32();
            frequency[a] = r.F32();
        }
    }
    if (r.Failed()) return available + 1;
    if (version != 0) {
        ul_AxisFlags = flags;
        for (int a = 0; a < 3; ++a) {
            if ((flags & (1u << a)) == 0) continue;
            ast_Rope[a].f_Amplitude = amplitude[a];
            // The zero envelope time makes Start go straight to full amplitude.
            ast_Axis[a] = {0.0f, 0.0f, frequency[a]};
        }
    }
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    return r.Offset();
}

void MDF_Pendula::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (owner == nullptr || owner->pst_GlobalMatrix == nullptr) return;
    if (owner->ul_StatusAndControlFlags & kPendulaNoModifiers) return;
    // The first call only records the rest pose and starts the ropes; the owner is not turned
    // until the next one.
    if (ul_Started == 0) {
        ul_Started = 1;
        st_InitialMatrix = *owner->pst_GlobalMatrix;
        for (int a = 0; a < 3; ++a) {
            if ((ul_AxisFlags & (1u << a)) == 0 || !(ast_Axis[a].f_Frequency > 0.0f)) continue;
            ast_Rope[a].ReInit();
            // The inverse is passed as a quarter period, so a frequency of 2 gives 0.5 s per
            // quarter and 2 s per full swing.
            ast_Rope[a].Start(1, ast_Axis[a].f_EnvelopeTime, ast_Axis[a].f_InitialRatio, 1.0f / ast_Axis[a].f_Frequency);
        }
        return;
    }
    MATH_tdst_Matrix_ r;
    MATH_SetIdentityMatrix(&r);
    r.lType &= ~0x3C;
    for (int a = 0; a < 3; ++a) {
        if ((ul_AxisFlags & (1u << a)) == 0 || !(ast_Axis[a].f_Frequency > 0.0f)) continue;
        // The negative step selects the clock-driven phase in CRope2D::Apply.
        const float dt = (ul_AxisFlags & MDF_C_Pendula_ClockPhase) ? -1.0f : MDF_f_ClockDT();
        ast_Rope[a].Apply(dt);
        const float angle = ast_Rope[a].f_Value;
        // The X axis comes first, while r is still the identity, so it can be written directly; Y
        // and Z are multiplied onto the result.
        if (a == 0) {
            MATH_MakeRotationMatrix_XAxis(&r, angle, 1);
            continue;
        }
        MATH_tdst_Matrix_ turn, product;
        if (a == 1)
            MATH_MakeRotationMatrix_YAxis(&turn, angle, 1);
        else
            MATH_MakeRotationMatrix_ZAxis(&turn, angle, 1);
        MATH_MulMatrixMatrix(&product, &turn, &r);
        r = product;
    }
    // Starting from the saved matrix keeps the turns from piling up frame after frame. It also
    // overrides a move made to the owner's matrix since the start.
    MATH_MulMatrixMatrix(owner->pst_GlobalMatrix, &r, &st_InitialMatrix);
}

void MDF_Pendula::Unapply(GRO_tdst_Struct_*) {}

void MDF_Pendula::Reinit() {
    // Before the first Apply the saved matrix is just the identity, and restoring it would throw
    // the owner to the origin.
    if (ul_Started == 0) return;
    ul_Started = 0;
    if (pst_GO != nullptr && pst_GO->pst_GlobalMatrix != nullptr) *pst_GO->pst_GlobalMatrix = st_InitialMatrix;
}

void MDF_Pendula_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Pendula, remove ? nullptr : &MDF_pst_CreateOfKind<MDF_Pendula, MDF_C_Modifier_Pendula>);
}
