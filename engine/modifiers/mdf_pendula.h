// The one-value oscillator (CRope2D) and the pendulum modifier that swings
// its owner about up to three axes with three of them. Main thread (the
// render-time modifier pass).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Pendula = 42;

// Axis flags of the pendulum.
constexpr uint32_t MDF_C_Pendula_X = 0x1;
constexpr uint32_t MDF_C_Pendula_Y = 0x2;
constexpr uint32_t MDF_C_Pendula_Z = 0x4;
constexpr uint32_t MDF_C_Pendula_ClockPhase = 0x8;

// A sine of a phase that advances with time under an envelope growing to
// full amplitude (envelope time >= 0), or a linear return to rest that stops
// itself at zero (envelope time < 0).
class CRope2D {
public:
    void Init();
    // sign < 0 starts at phase pi. A ratio outside [0, 1] is logged and used.
    void Start(long sign, float envelopeTime, float ratioInit, float quarterPeriod);
    // dt <= 0: the phase is taken from the clock, -dt seconds ahead.
    void Apply(float dt);
    // The phase that gives the current value, before a restart.
    void ReInit();

    float f_Value = 0.0f;
    float f_PreviousValue = 0.0f;
    uint32_t ul_TurningPoint = 0;
    float f_Ratio = 1.0f;
    float f_Amplitude = 0.0f;
    float f_AmplitudeDegrees = 0.0f;
    float f_QuarterPeriod = 1.0f;
    float f_EnvelopeTime = 1.0f;
    uint32_t ul_Stopped = 1;
    float f_Phase = 0.0f;
};

struct MDF_tdst_PendulaAxis_ {
    float f_EnvelopeTime;
    float f_InitialRatio;
    float f_Frequency;
};

class MDF_Pendula : public MDF_Modifier {
public:
    MDF_Pendula(OBJ_tdst_GameObject_* owner, const MDF_Pendula* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // u32 version; version != 0: u32 axis flags and, per enabled axis in
    // the order X, Y, Z: amplitude, two dropped floats, frequency.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    MATH_tdst_Matrix_ st_InitialMatrix{};
    uint32_t ul_AxisFlags = 0;
    CRope2D ast_Rope[3];
    uint32_t ul_Started = 0;
    MDF_tdst_PendulaAxis_ ast_Axis[3] = {};
};

void MDF_Pendula_Register(bool remove);
