// The procedural bone (type 58): drives one bone of an animated skeleton
// from other bones of it after the animation placed them: a rotation blended
// between two bones, a collar sliding along its axis clear of two spheres,
// or a position blended between two bones with an optional aim. Render-time
// modifier; main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

struct TAB_tdst_PFtable_;

constexpr int32_t MDF_C_Modifier_ProceduralBone = 58;

constexpr uint32_t MDF_C_ProcBone_None = 0;
constexpr uint32_t MDF_C_ProcBone_Rotation = 1;
constexpr uint32_t MDF_C_ProcBone_Collar = 2;
constexpr uint32_t MDF_C_ProcBone_Position = 3;

// Flags.
constexpr uint32_t MDF_C_ProcBone_Aim = 0x1;
constexpr uint32_t MDF_C_ProcBone_CollarFollows = 0x2;

enum eMDFComputeLocal { eMDFLocalWhole = 0, eMDFLocalRotation = 1, eMDFLocalPosition = 2 };

class MDF_ProceduralBone;

struct ProceduralBone_Rotation {
    uint8_t uc_A = 0, uc_B = 0;
    float f_Blend = 0.0f;
    OBJ_tdst_GameObject_* pst_A = nullptr;
    OBJ_tdst_GameObject_* pst_B = nullptr;
    void Apply(MDF_Modifier* modifier, GRO_tdst_Struct_* object);
    void Load(char*& cursor, unsigned long version);
};

struct ProceduralBone_Collar {
    OBJ_tdst_GameObject_* pst_Bone1 = nullptr;
    OBJ_tdst_GameObject_* pst_Bone2 = nullptr;
    float f_PushLimit = 0.0f;
    MATH_tdst_Vector_ st_Centre1{};
    float f_Radius1 = 0.0f;
    MATH_tdst_Vector_ st_Centre2{};
    float f_Radius2 = 0.0f;
    uint8_t uc_Bone1 = 0, uc_Bone2 = 0;
    MATH_tdst_Vector_ st_ElevationFactor{};
    MATH_tdst_Vector_ st_HeadingFactor{};
    float f_RefElevation = 0.0f, f_RefHeading = 0.0f;
    void Apply(MDF_Modifier* modifier, GRO_tdst_Struct_* object);
    void Refresh(MDF_Modifier* modifier);
};

struct ProceduralBone_Position {
    uint8_t uc_A = 0, uc_B = 0, uc_C = 0, uc_D = 0;
    float f_Blend = 0.0f;
    OBJ_tdst_GameObject_* pst_A = nullptr;
    OBJ_tdst_GameObject_* pst_B = nullptr;
    OBJ_tdst_GameObject_* pst_C = nullptr;
    OBJ_tdst_GameObject_* pst_D = nullptr;
    MATH_tdst_Vector_ st_OffsetA{}, st_OffsetB{};
    uint32_t ul_Aim1 = 0, ul_Aim2 = 0;
    void Apply(MDF_Modifier* modifier, GRO_tdst_Struct_* object);
};

class MDF_ProceduralBone : public MDF_Modifier {
public:
    MDF_ProceduralBone(OBJ_tdst_GameObject_* owner, const MDF_ProceduralBone* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Refuses an aim axis code above 5.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;
    void Refresh();
    // Finds the skeleton owner and the kind's bones; a bone the skeleton
    // does not have makes the modifier inactive until a later refresh.
    static void UpdatePointers(MDF_Modifier* modifier);
    void CopyFrom(const MDF_ProceduralBone* source);

    uint32_t ul_BoneFlags = 0;
    uint32_t ul_Kind = MDF_C_ProcBone_None;
    OBJ_tdst_GameObject_* pst_SkeletonOwner = nullptr;
    uint8_t uc_Level = 0;
    ProceduralBone_Rotation st_Rotation;
    ProceduralBone_Collar st_Collar;
    ProceduralBone_Position st_Position;
};

// 0 and the bone when found; 1 and the owner when the table is missing or
// the index out of range.
int lookupBone(unsigned long unused, OBJ_tdst_GameObject_*& out, MDF_Modifier* modifier, TAB_tdst_PFtable_* table,
               unsigned int index);
float LineToSphere(const MATH_tdst_Matrix_& bone, const MATH_tdst_Vector_& centre, float radius,
                   const MATH_tdst_Matrix_& frame);
float getBoneElevation(const MATH_tdst_Matrix_* m);
float getBoneHeading(const MATH_tdst_Matrix_* m);
void GAO_MDFComputeLocalWhenHie(OBJ_tdst_GameObject_* object, eMDFComputeLocal mode);

void MDF_ProceduralBone_Register(bool remove);
