// The rotation constraint (type 22), a weight on a rod hanging from its
// father and kept inside constraint cones, and the rotation return (type
// 13), whose local Z axis lags and returns to rest. Render-time modifiers;
// main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_RotR = 13;
constexpr int32_t MDF_C_Modifier_RotC = 22;
constexpr uint32_t MDF_C_RotCMaxVersion = 3;

// RotC flags.
constexpr uint32_t MDF_C_RotC_Invert = 0x1;
constexpr uint32_t MDF_C_RotC_AxisMask = 0xE;  // 0x2, 0x4, 0x8: pointing row 0, 1, 2
constexpr uint32_t MDF_C_RotC_FatherGravity = 0x10;
constexpr uint32_t MDF_C_RotC_SkipNext = 0x100;

// The father's largest move a frame, in units a second.
constexpr float MDF_C_RotCMaxAnchorSpeed = 16.0f;

struct CRotConstraint {
    MATH_tdst_Vector_ st_NormalA, st_NormalB, st_EdgeA, st_EdgeB;
};

class MDF_RotC : public MDF_Modifier {
public:
    MDF_RotC(OBJ_tdst_GameObject_* owner, const MDF_RotC* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Refuses a version above 3 and a constraint count the bytes cannot hold.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_RotFlags = 8;
    float f_Length = 0.0f;
    float f_Follow = 1.0f;
    float f_Speed = 1.0f;
    float f_SettleTime = 0.0f;
    float f_WindFactor = 2.0f;
    float f_MotionRatio = 0.0f;
    float f_ThresholdFactor = 0.0f;
    MATH_tdst_Vector_ st_Gravity{0.0f, 0.0f, -10.0f};
    MATH_tdst_Vector_ st_TipOffset{};
    MATH_tdst_Vector_ st_PreviousAnchor{};
    MATH_tdst_Vector_ st_Direction{};
    MATH_tdst_Vector_ st_Velocity{};
    std::vector<CRotConstraint> dst_Constraints;
};

class MDF_RotR : public MDF_Modifier {
public:
    MDF_RotR(OBJ_tdst_GameObject_* owner, const MDF_RotR* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    OBJ_tdst_GameObject_* pst_Father = nullptr;
    uint32_t ul_Kept = 0;
    MATH_tdst_Vector_ st_Speed{};
    float f_Kept = 0.0f;
    MATH_tdst_Vector_ st_Rest{0.0f, 0.0f, 1.0f};
};

void GAO_ModifierRotC_Compute(MDF_RotC* rotc, MATH_tdst_Matrix_* owner, const MATH_tdst_Matrix_* restLocal,
                              const MATH_tdst_Matrix_* father, OBJ_tdst_GameObject_* windObject,
                              const MATH_tdst_Vector_* extraForce, int noWind);
void GAO_ModifierRotC_Reinitialise(MDF_RotC* rotc, const MATH_tdst_Matrix_* owner, const MATH_tdst_Matrix_* local,
                                   const MATH_tdst_Matrix_* father);
void GAO_ModifierRotC_SetAxis(MDF_RotC* rotc, const MATH_tdst_Matrix_* owner, const MATH_tdst_Vector_* offset);
OBJ_tdst_GameObject_* OBJ_pst_GetFatherInit(OBJ_tdst_GameObject_* object);
void GAO_ModifierROTR_UpdatePointers(MDF_RotR* rotr);
// (1 - c) a + c b with c clamped to [0, 1].
float MATH_f_FloatBlend(float a, float b, float c);

void MDF_RotC_Register(bool remove);
