// The transform modifiers that rewrite the owner's global matrix while it is
// drawn (the semi look-at, the animated scale, the rotation and translation
// pastes), the two-bone leg solver that interpolation keys call, and an
// object's frame time. Main thread (visibility pass, event-key playback).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_SemiLookAt = 5;
constexpr int32_t MDF_C_Modifier_AnimatedScale = 26;
constexpr int32_t MDF_C_Modifier_RotationPaste = 38;
constexpr int32_t MDF_C_Modifier_TranslationPaste = 43;

// Turns the object about its own Z axis so that its Y axis faces the camera.
class MDF_SemiLookAt : public MDF_Modifier {
public:
    explicit MDF_SemiLookAt(OBJ_tdst_GameObject_* owner);
    void Apply(GRO_tdst_Struct_* object) override;
    // One word that binary data leaves out.
    uint32_t Load(char* cursor, uint32_t available) override;
};

// Scales the object between a minimum and a maximum by gradient noise of the
// clock's unpaused time; Unapply puts the scale it found back.
class MDF_AnimatedScale : public MDF_Modifier {
public:
    MDF_AnimatedScale(OBJ_tdst_GameObject_* owner, const MDF_AnimatedScale* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;

    MATH_tdst_Vector_ st_Min{1.0f, 1.0f, 1.0f};
    MATH_tdst_Vector_ st_Max{1.0f, 1.0f, 1.0f};
    MATH_tdst_Vector_ st_Freq{};
    MATH_tdst_Vector_ st_Current{};
    MATH_tdst_Vector_ st_Saved{};
};

// Copies the rotation (type 38) or the position (type 43) of a source object
// into the owner's global matrix.
class MDF_Paste : public MDF_Modifier {
public:
    MDF_Paste(OBJ_tdst_GameObject_* owner, int32_t type, const MDF_Paste* from);
    void Apply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;

    OBJ_tdst_GameObject_* pst_Source = nullptr;
};

// Gradient noise of the shared generator, one and two dimensions.
float MDF_f_Noise1(float x);
float MDF_f_Noise2(float x, float y);

// Places the knee so that the chain upper-middle reaches the end position:
// rewrites the middle position and the upper and middle rotations in place;
// the end is read only. An end out of reach takes the root of |a^2 - x^2|.
void GAO_ModifierLegLink_Compute(MATH_tdst_Matrix_* upper, MATH_tdst_Matrix_* middle, MATH_tdst_Matrix_* end,
                                 float upperLength, float lowerLength);

// The object's time step this frame in seconds: the time factor of the first
// animated object up its hierarchy times the clock's step; 0 for null or
// while the engine is not running.
float GAO_GetDT(OBJ_tdst_GameObject_* object);

// Registers (or with remove, withdraws) the kinds' constructors.
void MDF_Transform_Register(bool remove);
