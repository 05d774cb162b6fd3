// The snake chain (type 14), which drags up to 25 objects behind its head,
// and the spring (type 19), which hangs its owner from its father on a
// damped spring inside a box. Render-time modifiers; main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Snake = 14;
constexpr int32_t MDF_C_Modifier_Spring = 19;
constexpr uint32_t MDF_C_SnakeMaxLinks = 25;
constexpr uint32_t MDF_C_SnakeMaxVersion = 5;

// Snake flags.
constexpr uint32_t MDF_C_Snake_OldAxes = 0x1;  // records older than version 5 only
constexpr uint32_t MDF_C_Snake_Collision = 0x2;

// Spring flags.
constexpr uint32_t MDF_C_Spring_Started = 0x1;
constexpr uint32_t MDF_C_Spring_OwnGravity = 0x4;

struct MDF_tdst_CollisionPlane_ {
    uint8_t uc_ObjectRank = 0;
    MATH_tdst_Vector_ st_Normal{};
    float f_Distance = 0.0f;
    OBJ_tdst_GameObject_* pst_Object = nullptr;
};

// The plane acts only inside its box (both in the plane object's frame).
struct MDF_tdst_CollisionPlaneWithAABBox : MDF_tdst_CollisionPlane_ {
    MATH_tdst_Vector_ st_BoxMin{};
    MATH_tdst_Vector_ st_BoxMax{};

    // Pushes a segment from `point` along `direction` (world space, length
    // `length`) that ends behind the plane back onto it; true when the
    // direction was changed. Without a plane object nothing is done.
    bool AdjustPointForCollision(const MATH_tdst_Vector_* point, MATH_tdst_Vector_* direction, float length) const;
};

class MDF_Snake : public MDF_Modifier {
public:
    MDF_Snake(OBJ_tdst_GameObject_* owner, const MDF_Snake* from);
    void Apply(GRO_tdst_Struct_* object) override;
    // A count above 25 or an axis code above 5 refuses the record: the
    // chain's arrays hold 25 links and an axis names one of six rows.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    OBJ_tdst_GameObject_* apst_Links[MDF_C_SnakeMaxLinks] = {};
    OBJ_tdst_GameObject_* pst_Head = nullptr;
    float af_RestLength[MDF_C_SnakeMaxLinks] = {};
    uint32_t ul_Count = 0;
    uint32_t aul_Rank[MDF_C_SnakeMaxLinks] = {};
    float f_BendRate = 0.0f;
    float f_TwistRate = 0.0f;
    float f_StretchRate = 0.0f;
    float f_BendStep = 0.0f;
    float f_GravityRate = 0.0f;
    uint32_t ul_SnakeFlags = MDF_C_Snake_OldAxes;
    MDF_tdst_CollisionPlaneWithAABBox st_Plane{};
    uint8_t uc_MainAxis = 1;
    uint8_t uc_SecondaryAxis = 2;
};

class MDF_Spring : public MDF_Modifier {
public:
    MDF_Spring(OBJ_tdst_GameObject_* owner, const MDF_Spring* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_SpringFlags = 0;
    float f_Stiffness = 10.0f;
    float f_Damping = 0.1f;
    float f_WindFactor = 5.0f;
    MATH_tdst_Vector_ st_BoxMin{-2.0f, 0.0f, 0.0f};
    MATH_tdst_Vector_ st_BoxMax{2.0f, 2.0f, 2.0f};
    MATH_tdst_Vector_ st_Gravity{0.0f, 0.0f, -10.0f};
    MATH_tdst_Vector_ st_PreviousTarget{};
    MATH_tdst_Vector_ st_PositionBeforeLast{};
    MATH_tdst_Vector_ st_LastPosition{};
    MATH_tdst_Vector_ st_RestOffset{};
};

// Row `code` of the matrix (0..2), negated for codes 3..5.
void GetAxis(MATH_tdst_Vector_* out, const MATH_tdst_Matrix_* matrix, uint32_t code);
void GAO_ModifierSNAKE_UpdatePointers(MDF_Modifier* modifier);
void GAO_ModifierSpring_UpdatePointers(MDF_Modifier* modifier);
// The local matrix from the global ones, orthonormalised; nothing without a father.
void OBJMY_ComputeLocalWhenHie(OBJ_tdst_GameObject_* object);

void MDF_Snake_Register(bool remove);
