// The disturber modifier (type 24): each time its object is drawn it
// measures how far the object moved (or draws a random pulse), turns that
// into a strength, and hands a record to the particle generators around it
// and to the grass layer. The records live one frame on their side. Main
// thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"
#include "render/effects/gra.h"

constexpr int32_t MDF_C_Modifier_Disturber = 24;
constexpr uint32_t MDF_C_DisturberRecordVersion = 11;

class MDF_Disturber : public MDF_Modifier {
public:
    enum Measure : uint32_t { kPlainMeasure = 0, kJumpMeasure = 1 };

    // With a template every field is copied from it.
    MDF_Disturber(OBJ_tdst_GameObject_* owner, const MDF_Disturber* from);
    ~MDF_Disturber() override;
    MDF_Disturber(const MDF_Disturber&) = delete;
    MDF_Disturber& operator=(const MDF_Disturber&) = delete;

    void Apply(GRO_tdst_Struct_* object) override;
    // The first call chooses the measure and starts the modifier.
    void Unapply(GRO_tdst_Struct_* object) override;
    // Versions 0 to 11; another version, or a record cut short, is refused.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override {}

    uint32_t ul_Started = 0;
    float f_StrengthFactor = 1.0f;
    uint32_t ul_Measure = kPlainMeasure;
    MATH_tdst_Vector_ st_Reference{};
    float f_Strength = 0.0f;
    uint32_t ul_RandomMode = 0;
    float f_RandomAmplitude = 1.0f;
    float f_RandomPeriod = 0.0f;
    float f_RandomTimer = 0.0f;
    uint32_t ul_ParticleDisturbance = 0;
    // Radius, front factor, front spin, side factor, side spin, side min, side max.
    float af_Particle[7] = {};
    uint32_t ul_GrassDisturbance = 0;
    GRA_tdst_DisturberGrass st_Grass;
    uint32_t ul_Reserved = 0;
    float af_Reserved[12] = {};
    uint32_t ul_ReservedFlag = 0;

private:
    // The strength of this step; false when the step sends nothing.
    bool Measure(OBJ_tdst_GameObject_* owner, MATH_tdst_Vector_* motion);
    void RegisterWithParticles(OBJ_tdst_GameObject_* owner, const MATH_tdst_Vector_& motion);
};

// Registers (or with remove, withdraws) the kind's constructor.
void MDF_Disturber_Register(bool remove);
