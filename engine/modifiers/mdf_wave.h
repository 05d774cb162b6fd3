// The wave modifier (type 1): moves the owner's mesh vertices along table
// sines into the display device's own position stream just before the mesh
// is drawn, optionally weighted by vertex colour, driven by noise, calmed
// by the owner's speed, faded with the camera's distance and crossed by a
// pulsing ripple ring. The mesh itself never changes. Main thread, inside
// the draw of its owner.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct GEO_tdst_Object_;

constexpr int32_t MDF_C_Modifier_WaveYourBody = 1;

// Wave flags.
constexpr uint32_t MDF_C_Wave_AxisX = 0x1;
constexpr uint32_t MDF_C_Wave_AxisY = 0x2;
constexpr uint32_t MDF_C_Wave_AxisZ = 0x4;
constexpr uint32_t MDF_C_Wave_DoubleSine = 0x8;
constexpr uint32_t MDF_C_Wave_ColourWeight = 0x10;
constexpr uint32_t MDF_C_Wave_ColourInverse = 0x20;
constexpr uint32_t MDF_C_Wave_Noise = 0x40;
constexpr uint32_t MDF_C_Wave_Pulse = 0x80;
constexpr uint32_t MDF_C_Wave_RandomPhase = 0x100;
constexpr uint32_t MDF_C_Wave_DistanceFade = 0x400;

// Squared distances of the fade: full up to 30 units, none from 55.
constexpr float MDF_C_Wave_FadeEnd2 = 3025.0f;
constexpr float MDF_C_Wave_FadeSpan2 = 2125.0f;

class MDF_WaveYourBody : public MDF_Modifier {
public:
    MDF_WaveYourBody(OBJ_tdst_GameObject_* owner, const MDF_WaveYourBody* from);

    void Apply(GRO_tdst_Struct_* object) override;
    // Version, flags, phase, the three ranges, element id, calm speed,
    // smoothing, ripple and phase base by version (mdf_wave.cpp).
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    // Moves one position by the current amplitude, frequency and phase;
    // w is the vertex's weight (the amplitude, times its colour weight).
    void Displace(float p[3], float w) const;

    uint32_t ul_WaveFlags = MDF_C_Wave_DistanceFade;
    float f_Phase = 0.0f;
    float f_AmplitudeMin = 1.0f, f_AmplitudeMax = 1.0f, f_AmplitudeNoiseScale = 1.0f, f_AmplitudeNoiseRate = 1.0f;
    float f_FrequencyMin = 1.0f, f_FrequencyMax = 1.0f, f_FrequencyNoiseScale = 1.0f, f_FrequencyNoiseRate = 1.0f;
    float f_SpeedMin = 0.1f, f_SpeedMax = 0.1f, f_SpeedNoiseScale = 0.1f, f_SpeedNoiseRate = 0.1f;
    int32_t l_ElementId = -1;
    int32_t l_Kept = -1;
    float f_Amplitude = 1.0f, f_Frequency = 1.0f, f_Speed = 0.1f;
    float f_CalmSpeed = 0.0f;
    MATH_tdst_Vector_ st_PreviousPosition = {0.0f, 0.0f, 0.0f};
    float f_SmoothedAmplitude = 1.0f;
    float f_Smoothing = 1.0f;
    float f_StartTime = 0.0f;
    uint32_t ul_Kept2 = 0;
    float f_RippleHeight = 0.1f;
    float f_PulsePeriod = 2.0f;
    float f_RippleCentreX = 0.0f, f_RippleCentreY = 0.0f;
    float f_RippleRadius = 5.0f;
    float f_RingWidth = 1.0f;
    float f_RippleWaveNumber = 5.0f;
    uint32_t ul_FirstPulse = 1;
    float f_PulseRatio = 0.0f;
    float f_PhaseBase = 0.0f;
    float f_RandomPhase = 0.0f;
};

// The range of positions an element id restricts the wave to: the whole
// mesh for -1 or an id no element has. end is one past the last.
void MDF_Wave_ElementRange(const GEO_tdst_Object_* mesh, int32_t elementId, uint32_t* begin, uint32_t* end);

void MDF_WaveYourBody_Register(bool remove);
