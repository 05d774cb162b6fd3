// The transform modifiers that rewrite the owner's global matrix while it is
// drawn (the semi and special look-ats, the animated scale, the rotation and
// translation pastes), the two-bone leg solver that interpolation keys call, and an
// object's frame time. Main thread (visibility pass, event-key playback).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_SemiLookAt = 5;
constexpr int32_t MDF_C_Modifier_SpecialLookAt = 7;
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

// Places and turns the object by the camera: mode 0 a plane across the view
// at a distance, scaled to the view's extent there; mode 1 the circle along
// which the lines of sight touch a sphere around the target; mode 2 aimed
// away from the target. The target is the object of a rank in the
// modifier's group, or the loaded one, or one of the owner's AI canals.
class MDF_SpecialLookAt : public MDF_Modifier {
public:
    MDF_SpecialLookAt(OBJ_tdst_GameObject_* owner, const MDF_SpecialLookAt* from);
    void Apply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    int8_t c_Mode = 2;
    int32_t l_GroupRank = -1;
    OBJ_tdst_GameObject_* pst_Target = nullptr;
    int32_t l_Channel = -1;
    float f_Distance = 5.0f;
    float f_KeptA = 5.0f;
    float f_KeptB = 5.0f;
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
