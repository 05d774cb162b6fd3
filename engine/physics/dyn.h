// Object dynamics: the dynamics part of a game object (momentum, forces,
// friction, speed limits, path constraints, rotation as a solid) and the
// per-world pass that moves every object carrying one. Main thread, inside
// the per-world engine call. The script library reads and writes the
// record's fields directly, so their order is an interface; the flags word
// comes first.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;

// Dynamics flags.
constexpr uint32_t DYN_C_Flag_Computed = 0x80000000u;  // dynamics on
constexpr uint32_t DYN_C_Flag_Sticks = 0x40000000u;
constexpr uint32_t DYN_C_Flag_Skipped = 0x20000000u;  // DYN_MainCall passes the object by
constexpr uint32_t DYN_C_Flag_Imposed = 0x10000000u;  // the second force is the momentum
constexpr uint32_t DYN_C_Flag_NoAveraging = 0x08000000u;
constexpr uint32_t DYN_C_Flag_RealTime = 0x04000000u;
constexpr uint32_t DYN_C_Flag_ImpulseWakes = 0x02000000u;
constexpr uint32_t DYN_C_Flag_WallReport = 0x00800000u;
constexpr uint32_t DYN_C_Flag_FloorReport = 0x00400000u;
constexpr uint32_t DYN_C_Flag_Constraint = 0x00200000u;
constexpr uint32_t DYN_C_Flag_NoThird = 0x00100000u;
constexpr uint32_t DYN_C_Flag_NoSecond = 0x00080000u;
constexpr uint32_t DYN_C_Flag_NoGravity = 0x00040000u;
constexpr uint32_t DYN_C_Flag_Col = 0x00020000u;
constexpr uint32_t DYN_C_Flag_Solid = 0x00010000u;
constexpr uint32_t DYN_C_Flag_Target = 0x00004000u;
constexpr uint32_t DYN_C_Flag_Banking = 0x00002000u;
constexpr uint32_t DYN_C_Flag_FrictionVector = 0x00001000u;
constexpr uint32_t DYN_C_Flag_InertiaMask = 0x00000C00u;
constexpr uint32_t DYN_C_Flag_AutoOrient = 0x00000200u;
constexpr uint32_t DYN_C_Flag_Default = 0x00000040u;
constexpr uint32_t DYN_C_Flag_CountsForSpeed = 0x00000008u;
constexpr uint32_t DYN_C_Flag_Forces = 0x00000004u;
constexpr uint32_t DYN_C_Flag_ForceSum = 0x00000002u;
constexpr uint32_t DYN_C_Flag_NoSpeed = 0x00000001u;

constexpr float DYN_C_NoLimit = 3.402822e38f;  // bits 0x7F7FFFF8

struct DYN_tdst_Forces_ {
    MATH_tdst_Vector_ st_Gravity;  // an acceleration; its direction is "down"
    MATH_tdst_Vector_ st_Second;   // a force, or the imposed momentum
    MATH_tdst_Vector_ st_Third;
    float af_Friction[3];          // [0] alone, or per local axis with the friction-vector flag
};

constexpr uint32_t DYN_C_Solid_RotateTo = 0x1;
constexpr uint32_t DYN_C_Solid_Settle = 0x2;
struct DYN_tdst_Solid_ {
    uint32_t ul_Flags;
    MATH_tdst_Vector_ st_AngularMomentum;  // world axes
    MATH_tdst_Vector_ st_Torque;
    float f_AngularLimit;
    MATH_tdst_Matrix_ st_Inertia;
    MATH_tdst_Matrix_ st_InvInertia;
    MATH_tdst_Vector_ st_CenterOfMass;  // object-local
};

struct DYN_tdst_Col_ {
    float f_Rebound;
    float f_Slide;
    float f_GroundCosine;
    float f_SecondCosine;
};

constexpr int8_t DYN_C_Constraint_None = 0;
constexpr int8_t DYN_C_Constraint_Segment = 1;
constexpr int8_t DYN_C_Constraint_Parabola = 2;
struct DYN_tdst_Constraint_ {
    MATH_tdst_Vector_ st_A, st_B, st_C;
    float f_Parabola;
    MATH_tdst_Vector_ st_Direction;  // unit tangent of the path at the object
    int8_t c_Kind;
};

struct DYN_tdst_Dyna_ {
    uint32_t ul_DynFlags;
    MATH_tdst_Vector_* pst_Position;  // the translation of the object's global matrix
    MATH_tdst_Vector_ st_Momentum;    // speed = momentum * inverse mass
    MATH_tdst_Vector_ st_ForceSum;
    float f_InvMass;
    DYN_tdst_Forces_* pst_Forces;
    float f_HorizontalLimit;
    DYN_tdst_Solid_* pst_Solid;
    DYN_tdst_Col_* pst_Col;
    float f_VerticalLimit;
    DYN_tdst_Constraint_* pst_Constraint;
    MATH_tdst_Vector_ st_Target;
    float f_StickingProbeLength;
    MATH_tdst_Vector_ st_StickingProbeDirection;
};

extern float DYN_gf_AutoOrientLowInertiaValue;
extern float DYN_gf_AutoOrientMediumInertiaValue;
extern float DYN_gf_AutoOrientHiInertiaValue;
// The program's first-frame flag, which the program points here at start;
// null reads as "not the first frame".
extern const int32_t* DYN_gpi_FirstFrame;

// Module start (inertia values, the object services' dynamics entries) and
// close.
void DYN_InitModule();
void DYN_CloseModule();

// Creation and flags. Close functions accept null.
DYN_tdst_Dyna_* DYN_pst_Dyna_Create();
void DYN_Dyna_Init(DYN_tdst_Dyna_* dyna, uint32_t flags, float mass, float horizontalLimit, float verticalLimit,
                   const MATH_tdst_Vector_* speed, MATH_tdst_Vector_* position);
void DYN_Dyna_Close(DYN_tdst_Dyna_* dyna);
// Creates or frees the optional parts the new flags imply, then stores them.
void DYN_ChangeDynFlags(DYN_tdst_Dyna_* dyna, uint32_t newFlags, uint32_t oldFlags);
DYN_tdst_Forces_* DYN_pst_Forces_Create();
void DYN_Forces_Init(DYN_tdst_Forces_* forces, const MATH_tdst_Vector_* gravity, const MATH_tdst_Vector_* second,
                     const MATH_tdst_Vector_* third, float friction);
void DYN_Forces_Close(DYN_tdst_Forces_* forces);
DYN_tdst_Solid_* DYN_pst_SolidCreate();
void DYN_SolidInit(DYN_tdst_Solid_* solid, const MATH_tdst_Vector_* angularMomentum, const MATH_tdst_Vector_* torque,
                   float angularLimit);
void DYN_SolidClose(DYN_tdst_Solid_* solid);
MATH_tdst_Vector_* DYN_pst_WGet(DYN_tdst_Solid_* solid);
MATH_tdst_Vector_* DYN_pst_TGet(DYN_tdst_Solid_* solid);
DYN_tdst_Col_* DYN_pst_ColCreate();
void DYN_ColInit(DYN_tdst_Col_* col, float rebound, float slide, float groundCosine, float secondCosine);
void DYN_ColReinit(DYN_tdst_Col_* col);
void DYN_ColClose(DYN_tdst_Col_* col);
DYN_tdst_Constraint_* DYN_pst_ConstraintCreate();
void DYN_ConstraintReinit(DYN_tdst_Constraint_* constraint);
void DYN_ConstraintClose(DYN_tdst_Constraint_* constraint);

// The per-world pass and one object's step.
void DYN_MainCall(WOR_tdst_World_* world);
void DYN_OneCall(OBJ_tdst_GameObject_* object);

// Steps of DYN_OneCall, also used by collision impulses.
void DYN_ApplySpeedLimit(DYN_tdst_Dyna_* dyna);
void DYN_ApplySpeed(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, float dt, uint32_t flags,
                    const MATH_tdst_Vector_* oldSpeed);
void DYN_ApplyFriction(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* force, float dt);
void DYN_CalculateSpeedWhenFrictionVector(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna,
                                          const MATH_tdst_Vector_* force, float dt);
void DYN_ApplyConstraint(DYN_tdst_Dyna_* dyna, float dt);
void DYN_ConstraintToSegment(DYN_tdst_Dyna_* dyna);
void DYN_ConstraintToParabol(DYN_tdst_Dyna_* dyna);
void DYN_CalcRotationSpeed(DYN_tdst_Dyna_* dyna, float dt);
void DYN_ApplyAngularFriction(DYN_tdst_Dyna_* dyna, float dt);
void DYN_ApplyRotationSpeedLimit(DYN_tdst_Dyna_* dyna);
void DYN_ApplyAngularVelocity(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, float dt);
void DYN_MakeWMatrix(MATH_tdst_Matrix_* out, const MATH_tdst_Vector_* omega, float dt);
bool DYN_RotateTo(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* matrix, DYN_tdst_Solid_* solid, float k);

// Services.
float DYN_f_GetNormSpeed(const DYN_tdst_Dyna_* dyna);
// The speed: momentum times inverse mass (null without a record).
void DYN_GetSpeedVector(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out);
// The speed's magnitude; 0 without a record.
float DYN_f_GetSpeedFactor(DYN_tdst_Dyna_* dyna);
void DYN_SetHorizontalSpeedComponent(DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* horizontal);
// The sticking probe's direction: the record's when it is not null, else
// the normalised gravity, else straight down.
void DYN_GetStickingProbeDirection(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* direction);
void DYN_SetInertiaTensor(OBJ_tdst_GameObject_* object);
void DYN_GetInvInertiaTensor(MATH_tdst_Matrix_* out, const DYN_tdst_Solid_* solid, const MATH_tdst_Matrix_* matrix);
// The object's dynamics record, or null (no identity 0x4 or no base part).
DYN_tdst_Dyna_* OBJ_pst_GetDynaStruct(OBJ_tdst_GameObject_* object);
