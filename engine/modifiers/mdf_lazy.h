// The lazy follower (type 3), which lets an object lag behind where its
// animation puts it only while the frame is drawn, and the bone refiner
// (type 8) and bone mechanics (type 4), which rebuild bones from their
// fathers or simulate a chain of skeleton bones. Render-time modifiers;
// main thread (the lazy statics and list are shared by a frame's lazies).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_Lazy = 3;
constexpr int32_t MDF_C_Modifier_BoneMeca = 4;
constexpr int32_t MDF_C_Modifier_BoneRefine = 8;

// Lazy flags.
constexpr uint32_t MDF_C_Lazy_Position = 0x1;
constexpr uint32_t MDF_C_Lazy_Rotation = 0x2;
constexpr uint32_t MDF_C_Lazy_Scale = 0x4;
constexpr uint32_t MDF_C_Lazy_Relative = 0x8;
constexpr uint32_t MDF_C_Lazy_CopyPosition = 0x10;
constexpr uint32_t MDF_C_Lazy_CopyAxes = 0x20;
constexpr uint32_t MDF_C_Lazy_CopyScale = 0x40;
constexpr uint32_t MDF_C_Lazy_InheritFlags = 0x80;
constexpr uint32_t MDF_C_Lazy_InheritFactor = 0x100;
constexpr uint32_t MDF_C_Lazy_Limit = 0x400;
constexpr uint32_t MDF_C_Lazy_InheritLimits = 0x800;
constexpr uint32_t MDF_C_Lazy_Spring = 0x1000;
constexpr uint32_t MDF_C_Lazy_Applied = 0x10000000;

constexpr uint32_t MDF_C_BoneMecaEntries = 8;
constexpr uint32_t MDF_C_BoneMecaBones = 16;

class MDF_Lazy : public MDF_Modifier {
public:
    MDF_Lazy(OBJ_tdst_GameObject_* owner, const MDF_Lazy* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    // Undoes every lazy modifier applied since the last call (the world
    // render calls it once its trails and beams are drawn).
    static void UnapplyAll();
    void UnApply_Local();
    void Inherit(OBJ_tdst_GameObject_* father, OBJ_tdst_GameObject_* owner);
    void Compute(MATH_tdst_Matrix_* owner, MATH_tdst_Matrix_* father);
    void Compute_Trans(MATH_tdst_Matrix_* owner, MATH_tdst_Matrix_* father, float beta);
    void Compute_Rotation(MATH_tdst_Matrix_* owner);
    void Compute_Scale(MATH_tdst_Matrix_* owner, float beta);
    void Compute_SemiMecanical_Model(MATH_tdst_Matrix_* owner, MATH_tdst_Matrix_* father);
    float ComputeMove(MATH_tdst_Matrix_* owner, MATH_tdst_Vector_* axis, MATH_tdst_Quaternion_* bend);

    uint32_t ul_LazyFlags = 0;
    float f_Factor = 10.0f;
    MATH_tdst_Matrix_ st_Saved{};
    uint32_t ul_SavedFlags = 0;
    float f_SavedFactor = 0.0f;
    MATH_tdst_Matrix_ st_Lazy{};
    MATH_tdst_Matrix_ st_Tip{};
    MATH_tdst_Vector_ st_AngularVelocity{};
    MATH_tdst_Vector_ st_Min{-0.1f, -0.1f, -0.1f};
    MATH_tdst_Vector_ st_Max{0.1f, 0.1f, 0.1f};
    MATH_tdst_Vector_ st_SavedMin{}, st_SavedMax{};
    float f_Gravity = 0.0f;
    float f_SavedGravity = 0.0f;
    MATH_tdst_Vector_ st_Velocity{};
    float f_Friction = 40.0f;
    float f_SavedFriction = 0.0f;
    MDF_Lazy* pst_UnapplyNext = nullptr;

    static float UpperFactor, UpperFriction, UpperGravity;
    static uint32_t UpperFlag;
    static MATH_tdst_Vector_ UpperMin, UpperMax;
    static MDF_Lazy* p_FirsToUnapply;
};

// The lag of one frame: 1 - (1 - max(0, 1 - factor)^2)^k over k steps of
// 1/300 s covering the frame time, in [0, 1].
float MDF_Lazy_f_Beta(float factor, float frameTime);

class MDF_BoneRefine : public MDF_Modifier {
public:
    MDF_BoneRefine(OBJ_tdst_GameObject_* owner, const MDF_BoneRefine* from);
    void Apply(GRO_tdst_Struct_* object) override;
    uint32_t Load(char* cursor, uint32_t available) override;

    uint32_t ul_Mode = 0;
    float f_Blend = 0.5f;
};

struct MDF_tdst_BoneMecaEntry_ {
    uint32_t ul_Bone;
    MATH_tdst_Vector_ st_Radius;
    MATH_tdst_Vector_ st_Offset;
};

class MDF_BoneMeca : public MDF_Modifier {
public:
    MDF_BoneMeca(OBJ_tdst_GameObject_* owner, const MDF_BoneMeca* from);
    void Apply(GRO_tdst_Struct_* object) override;
    // Entries past 8 and bones past 16 overwrite the last slot.
    uint32_t Load(char* cursor, uint32_t available) override;

    // The bone's world matrix through the owner's gizmos: the owner's own
    // past the gizmo count; nothing without gizmos (out left as it is).
    static void GetBonePos(OBJ_tdst_GameObject_* owner, MATH_tdst_Matrix_* out, unsigned long index);
    // The owner's skeleton bone of that index, null out of range.
    static OBJ_tdst_GameObject_* GetGO_From_Skeleton(OBJ_tdst_GameObject_* owner, unsigned long index);

    uint32_t ul_NbEntries = 0;
    MDF_tdst_BoneMecaEntry_ ast_Entries[MDF_C_BoneMecaEntries] = {};
    uint32_t ul_NbBones = 0;
    uint32_t aul_Bones[MDF_C_BoneMecaBones] = {};
    MATH_tdst_Vector_ ast_Velocity[MDF_C_BoneMecaBones] = {};
    float f_Gravity = 0.0f;
    float f_Damping = 0.0f;
    float f_FatherShare = 0.0f;
    uint32_t ul_LastFrame = 0xFFFFFFFFu;
};

// The Hamilton product a (x) b, (x, y, z, w) order; out may alias either.
void MATH_MulQuaternion(MATH_tdst_Quaternion_* out, const MATH_tdst_Quaternion_* a, const MATH_tdst_Quaternion_* b);

void MDF_Lazy_Register(bool remove);
