// The collision pass of a world: actors' sphere zones swept against the
// collision maps of their detection lists, contacts written as reports in
// the world's table, pushes applied with up to six recomputation rounds,
// sticking to supports and impulses from the reports. Main thread, inside
// the per-world engine call; the pass state is one module record and is not
// reentrant (one world's pass at a time).
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/physics/col.h"

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;
struct DYN_tdst_Dyna_;

// Report flags.
constexpr uint32_t COL_Cul_Face = 0x1;
constexpr uint32_t COL_Cul_Edges = 0xE;  // 0x2 first-second, 0x4 first-third, 0x8 second-third
constexpr uint32_t COL_Cul_Swept = 0x10;
constexpr uint32_t COL_Cul_Static = 0x20;
constexpr uint32_t COL_Cul_Floor = 0x40;
constexpr uint32_t COL_Cul_Wall = 0x80;
constexpr uint32_t COL_Cul_MathSphere = 0x100;
constexpr uint32_t COL_Cul_MathBox = 0x200;
constexpr uint32_t COL_Cul_MathCylinder = 0x400;
constexpr uint32_t COL_Cul_WinsWalls = 0x800;
constexpr uint32_t COL_Cul_Ignored = 0x1000;
constexpr uint32_t COL_Cul_Crossed = 0x2000;
constexpr uint32_t COL_Cul_NudgeWhenSentBack = 0x10000;
constexpr uint32_t COL_Cul_OutOfWallMerge = 0x20000;
constexpr uint32_t COL_Cul_Shallow = 0x40000;
constexpr uint32_t COL_Cul_Ceiling = 0x100000;
constexpr uint32_t COL_Cul_Sticking = 0x400000;
constexpr uint32_t COL_Cul_ReportOnly = 0x80000000u;

// Instance state flags the pass writes.
constexpr uint16_t COL_Cul_State_SentBack = 0x2;
constexpr uint16_t COL_Cul_State_Floor = 0x4;
constexpr uint16_t COL_Cul_State_Reasons = 0x3F0;  // 0x10 to 0x200
constexpr uint16_t COL_Cul_State_WallOrCamera = 0x4000;
constexpr uint16_t COL_Cul_State_Resting = 0x8000;

constexpr uint32_t COL_C_MaxReports = 1000;
constexpr uint32_t COL_C_MaxRecompute = 50;
constexpr uint32_t COL_C_MaxRounds = 6;
constexpr uint32_t COL_C_NoIndex = 0xFFFFFFFFu;

struct COL_tdst_Report_ {
    OBJ_tdst_GameObject_* pst_A;        // the actor whose zone collided
    OBJ_tdst_GameObject_* pst_B;        // the object whose cob was hit
    MATH_tdst_Vector_ st_CollidedPoint;  // world
    MATH_tdst_Vector_ st_Recal;          // world push; zero when the report does not push
    MATH_tdst_Vector_ st_Normal;         // world
    COL_tdst_GameMat_* pst_GM;
    uint32_t ul_Flag;
    uint32_t ul_Triangle;  // COL_C_NoIndex for a mathematical cob
    uint32_t ul_Element;
    float f_Value;         // the probe fraction of a sticking report, else 0
    COL_tdst_ZDx_* pst_Zone;
    COL_tdst_Report_& operator=(const COL_tdst_Report_& other) = default;
};

struct COL_tdst_GlobalVars_ {
    uint32_t ul_NbReports;
    WOR_tdst_World_* pst_World;
    OBJ_tdst_GameObject_* pst_A;
    COL_tdst_ZDx_* pst_A_ZDx;
    COL_tdst_Instance_* pst_A_Instance;
    uintptr_t* dpst_A_ZDx;
    MATH_tdst_Matrix_* pst_A_OldMatrix;
    MATH_tdst_Matrix_* pst_A_GlobalMatrix;
    MATH_tdst_Vector_ st_A_Speed;        // in B's space
    MATH_tdst_Vector_ st_A_BCS_Center;    // zone centre now, B's space
    MATH_tdst_Vector_ st_A_BCS_OldCenter;  // zone centre before, B's space
    MATH_tdst_Vector_ st_SweepCenter;
    float f_SweepRadius;
    float f_ZoneRadius;
    MATH_tdst_Vector_ st_Move;
    MATH_tdst_Vector_ st_MoveUnit;
    OBJ_tdst_GameObject_* pst_B;
    COL_tdst_ColMap_* pst_B_ColMap;
    COL_tdst_Cob_* pst_B_Cob;
    COL_tdst_ElementIndexedTriangles_* pst_B_Element;
    COL_tdst_IndexedTriangle_* pst_B_Triangle;
    MATH_tdst_Matrix_* pst_B_GlobalMatrix;
    MATH_tdst_Matrix_ st_B_InvMatrix;
    float f_WallCosAngle;
    MATH_tdst_Vector_ st_Up;
    const MATH_tdst_Vector_* pst_Up;
    uint32_t ul_FirstReportOfPair;
    OBJ_tdst_GameObject_* apst_Recompute[COL_C_MaxRecompute];
    uint8_t uc_NbRecompute;
    uint32_t ul_FirstReportOfRound;
    uint32_t ul_Recomputing;
};

extern COL_tdst_GlobalVars_ COL_gst_GlobalVars;
extern uint8_t COL_uc_RecomputingLoop;
extern bool COL_gb_LastLoop;
extern bool COL_gb_AfterEngine;

// The world's report table (null when the world has none).
COL_tdst_Report_* COL_pst_Reports(WOR_tdst_World_* world);

// ---- the main pass (col_pass.cpp) ----
void COL_UpdateBV(TAB_tdst_PFtable_* table);
void COL_Compute(WOR_tdst_World_* world);
void COL_InitGlobalVars(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_* object);
int COL_Actor_GameObject(COL_tdst_GlobalVars_* state);
void COL_A_BCS_ComputeZDxInfo(COL_tdst_GlobalVars_* state);
int COL_ZDM_ZDR(COL_tdst_GlobalVars_* state);
int COL_ZDM_Sphere(COL_tdst_GlobalVars_* state);
int COL_ZDM_Box(COL_tdst_GlobalVars_* state);
int COL_ZDM_Cylinder(COL_tdst_GlobalVars_* state);
void COL_TestAndCollideTriangleIfNeeded(COL_tdst_GlobalVars_* state, COL_tdst_IndexedTriangle_* triangle,
                                        const MATH_tdst_Vector_* normal, uint32_t element, uint32_t index,
                                        const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max, bool fast);
void COL_ZDM_Triangle(COL_tdst_GlobalVars_* state, COL_tdst_IndexedTriangle_* triangle, const MATH_tdst_Vector_* normal,
                      uint32_t index, uint32_t element, bool fast);
bool COL_GMat_Skip(const COL_tdst_GameMat_* material, const COL_tdst_GlobalVars_* state);
bool OBJ_b_TestCameraSlaveSphere(OBJ_tdst_GameObject_* object);
bool OBJ_b_IsDynActive(OBJ_tdst_GameObject_* object);
// The inverse of B's matrix without its scale (collision runs in B's
// unscaled local space).
void COL_ComputeInverse(MATH_tdst_Matrix_* inverse, const MATH_tdst_Matrix_* global);

// ---- reports (col_report.cpp) ----
int COL_ComputeReport(const MATH_tdst_Vector_* contact, const MATH_tdst_Vector_* normal, MATH_tdst_Vector_* point,
                      MATH_tdst_Vector_* worldNormal, MATH_tdst_Vector_* push, uint32_t* flags, uint32_t triangle,
                      uint32_t element, COL_tdst_GlobalVars_* state, const MATH_tdst_Vector_* triangleNormal, int);
void COL_ReportCollision(const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* normal,
                         const MATH_tdst_Vector_* push, float value, uint32_t flags, uint32_t triangle,
                         uint32_t element, COL_tdst_GlobalVars_* state, COL_tdst_GameMat_* material);
void COL_ComputeReports(COL_tdst_GlobalVars_* state);
void COL_PreComputeReports(COL_tdst_GlobalVars_* state);
// 1 when the object was added to the list, 0 otherwise.
int COL_NeedRecomputation(COL_tdst_GlobalVars_* state, OBJ_tdst_GameObject_* object, uint16_t reason);
int COL_b_SlowActorVsFastActor(uint32_t report, COL_tdst_GlobalVars_* state);
// The rounds after the first COL_ComputeReports and the sending back after
// the sixth.
void COL_RecomputeRounds(COL_tdst_GlobalVars_* state);
bool COL_Report_bIsRejected(OBJ_tdst_GameObject_* object, const COL_tdst_Report_* report, uint32_t required,
                            uint32_t forbidden);
void COL_Report_RemoveGAOFromReport(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);

// ---- sticking (col_stick.cpp) ----
void COL_SetStickingMatrix(const MATH_tdst_Vector_* direction, float length, const MATH_tdst_Matrix_* global,
                           MATH_tdst_Matrix_* start, MATH_tdst_Matrix_* end, MATH_tdst_Matrix_* inverseStart,
                           MATH_tdst_Matrix_* inverseEnd);
bool INT_DynamicSphere_Triangle(const MATH_tdst_Vector_* start, const MATH_tdst_Vector_* end, float radius,
                                const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* c,
                                const MATH_tdst_Vector_* normal, float* t, MATH_tdst_Vector_* point,
                                MATH_tdst_Vector_* outNormal, uint32_t* flags);
bool IntersectLineWithFrontFaceTriangle(const MATH_tdst_Vector_* origin, const MATH_tdst_Vector_* direction,
                                        const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                                        const MATH_tdst_Vector_* c, const MATH_tdst_Vector_* normal, float* t,
                                        float* weightC, float* weightB);
void COL_ComputeStickingReports(OBJ_tdst_GameObject_* actor, uint32_t first, const MATH_tdst_Matrix_* start,
                                const MATH_tdst_Matrix_* end, COL_tdst_GlobalVars_* state);

// ---- impulses (rec.cpp) ----
void REC_OrderReports(WOR_tdst_World_* world);
void REC_Apply(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* normal,
               int horizontal);
void REC_CalcImpulse(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal, int kind);
void REC_CalcNormalForImpulse(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal,
                              const MATH_tdst_Vector_* down, int which);
void REC_ApplyDyn(OBJ_tdst_GameObject_* actor, OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* normal,
                  const MATH_tdst_Vector_* point);
void REC_ApplyDynObj(MATH_tdst_Vector_* outA, MATH_tdst_Vector_* outB, DYN_tdst_Dyna_* a, DYN_tdst_Dyna_* b,
                     const MATH_tdst_Matrix_* ma, const MATH_tdst_Matrix_* mb, const MATH_tdst_Vector_* normal,
                     const MATH_tdst_Vector_* point, int horizontal);
