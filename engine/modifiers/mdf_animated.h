// The animated particles (type 44), which fire another object's particle
// generator at the owner once a cycle, and the animated object (type 45),
// which moves, turns and scales its owner about a base matrix with up to
// nine channels of ramps, noise and swings. Render-time modifiers; main
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/math/mth.h"
#include "engine/modifiers/mdf_pendula.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_AnimatedPAG = 44;
constexpr int32_t MDF_C_Modifier_AnimatedGAO = 45;
constexpr uint32_t MDF_C_AnimatedChannels = 9;

// Animated-object flags.
constexpr uint32_t MDF_C_AnimGAO_Rotation = 0x1;
constexpr uint32_t MDF_C_AnimGAO_Translation = 0x10;
constexpr uint32_t MDF_C_AnimGAO_Scale = 0x100;
constexpr uint32_t MDF_C_AnimGAO_ClockCycles = 0x1000;
constexpr uint32_t MDF_C_AnimGAO_FromReference = 0x2000;

// Channel types.
constexpr uint32_t MDF_C_Channel_Ramp = 0;
constexpr uint32_t MDF_C_Channel_NoiseRamp = 1;
constexpr uint32_t MDF_C_Channel_Noise = 2;
constexpr uint32_t MDF_C_Channel_Swing = 3;

// The flag bit of channel c (0..8): bits 1-3, 5-7, 9-11.
constexpr uint32_t MDF_AnimatedChannelBit(uint32_t c) { return 1u << (c + c / 3 + 1); }

// One channel's settings and state; the fields a type does not use stay 0.
struct MDF_tdst_AnimChannel_ {
    // Ramp and noise ramp.
    float f_A = 0, f_B = 0, f_T0 = 0, f_T1 = 1, f_Period = 1, f_Kept = 1;
    uint32_t ul_Triangle = 0;
    float f_Time = 0;
    float f_AMin = 0, f_AMax = 1, f_BMin = 0, f_BMax = 1, f_T0Min = 0, f_T0Max = 0;
    // Noise.
    float f_Min = 0, f_Max = 1, f_Amplitude = 1, f_Frequency = 1;
    // Swing.
    CRope2D st_Rope;
    uint32_t ul_FullCycle = 0;
    float f_ClockOffset = 0;
};

class MDF_AnimatedPAG : public MDF_Modifier {
public:
    MDF_AnimatedPAG(OBJ_tdst_GameObject_* owner, const MDF_AnimatedPAG* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_NoiseFlags = 0;
    float f_Delay = 0, f_DelayMin = 0, f_DelayMax = 0;
    float f_ValueB = 0, f_ValueBMin = 0, f_ValueBMax = 0;
    float f_Cycle = 0, f_CycleMin = 0, f_CycleMax = 0;
    OBJ_tdst_GameObject_* pst_Generator = nullptr;
    float f_TimeInCycle = 0;
    uint32_t ul_Fired = 0;
    int32_t l_GeneratorId = 0;
};

class MDF_AnimatedGAO : public MDF_Modifier {
public:
    MDF_AnimatedGAO(OBJ_tdst_GameObject_* owner, const MDF_AnimatedGAO* from);
    // Puts the owner back on its base matrix.
    ~MDF_AnimatedGAO() override;
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Refuses a channel type above 3.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;
    // Makes the enabled channels' missing blocks with their defaults and
    // puts the base matrix on the owner's initial matrix when it has one.
    void Refresh();

    MATH_tdst_Matrix_ st_Base{};
    uint32_t ul_AnimFlags = 0;
    OBJ_tdst_GameObject_* pst_Reference = nullptr;
    MATH_tdst_Vector_ st_Kept{};
    float f_Speed = 1.0f;
    uint32_t aul_Type[MDF_C_AnimatedChannels] = {};
    std::unique_ptr<MDF_tdst_AnimChannel_> apst_Channel[MDF_C_AnimatedChannels];
};

float GAO_ModifierAnimatedGAO_GetValue(MDF_Modifier* modifier, MDF_AnimatedGAO* animated, int channel);

void MDF_Animated_Register(bool remove);
