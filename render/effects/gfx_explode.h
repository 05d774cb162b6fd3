// The explosion (kind 13) and the spark (kind 9): two small particle
// systems of their own. The explosion emits camera-facing squares from a
// centre at an interval that grow, fly, fall, bounce and change colour
// through three keys; the spark emits streaks in a cone, each drawn from
// its last to its new position. Main thread, inside the effects pass.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_ExplodeParticle_ {
    uint32_t ul_Color;
    uint16_t uw_Seed;  // 0 to 255: which of the eight turns the square takes
    uint16_t uw_Dead;
    float f_HalfSize;
    float f_Growth;
    float f_VerticalSpeed;
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Vel;
    float f_Age;
};

struct GFX_tdst_Explode_ {
    uint32_t ul_Count;                       // 13100
    GFX_tdst_ExplodeParticle_* dst_Particles;  // owned
    MATH_tdst_Vector_ st_Centre;             // 13200
    MATH_tdst_Vector_ st_CentreVelocity;     // 13201
    MATH_tdst_Vector_ st_CentreDamping;      // 13202
    float f_Gravity;                         // 13007
    float f_Ground;                          // 13011
    MATH_tdst_Vector_ st_Drift;              // 13203
    float f_GrowthMin, f_GrowthMax;          // 13000, 13001
    float f_SpeedMin, f_SpeedMax;            // 13009, 13010
    MATH_tdst_Vector_ st_DirectionMin;       // 13204
    MATH_tdst_Vector_ st_DirectionMax;       // 13205
    float f_SizeMin, f_SizeMax;              // 13005, 13006
    MATH_tdst_Vector_ st_VelocityDamping;    // 13206
    float f_GrowthDamping;                   // 13002 stores 1 - value
    float f_FadeStart;                       // 13003
    float f_FadeDuration;                    // 13004
    float f_InvFadeStart, f_InvFadeDuration;
    float f_TimeRandomness;                  // 13012
    uint32_t ul_Material;                    // 13101
    uint32_t ul_Reserved;                    // 13102
    uint32_t aul_Color[3];                   // 13103 to 13105
    uint32_t ul_Left;                        // 13106
    uint32_t ul_Drawn;
    float f_Interval;                        // 13008
    float f_NextEmission;
    float f_Clock;
};

struct GFX_tdst_OneSpark_ {
    uint32_t ul_Flags;  // bit 0: in its afterlife
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Vel;
    float f_Life;
    float f_InvAfterlife;
};

struct GFX_tdst_Spark_ {
    MATH_tdst_Vector_ st_Pos;           // 9200
    MATH_tdst_Vector_ st_Direction;     // 9201
    MATH_tdst_Vector_ st_Acceleration;  // 9202
    float f_Cone;                       // 9000, half-angle in radians
    float f_SpeedMin, f_SpeedMax;       // 9001, 9002
    float f_Damping;                    // 9003
    float f_MaxLength;                  // 9004
    float f_LifeMin, f_LifeMax;         // 9005, 9006
    float f_LengthFactor;               // 9007
    float f_Interval;                   // 9008
    float f_AfterlifeMin, f_AfterlifeMax;  // 9009, 9010
    uint32_t ul_Max;                    // 9100
    uint32_t ul_Color;                  // 9101
    uint32_t ul_Flags;                  // 9102
    uint32_t ul_Allocated;
    uint32_t ul_Live;                   // at the front of the array, never above the array
    float f_Accumulator;
    GFX_tdst_OneSpark_* dst_Sparks;     // owned
};

// Spark flags: bits 0-1 the length mode.
constexpr uint32_t GFX_Cul_Spark_LengthMode = 0x03;
constexpr uint32_t GFX_Cul_Spark_Stopped = 0x04;
constexpr uint32_t GFX_Cul_Spark_StopWhenFull = 0x08;
constexpr uint32_t GFX_Cul_Spark_Afterlife = 0x10;

// Refilled with fresh values in [0, 1] by every explosion made.
extern float fTimeRandomFactors[256];

void* GFX_Explode_Create(OBJ_tdst_GameObject_* owner);
void GFX_Explode_Destroy(GFX_tdst_List_* node);
void GFX_Explode_Seti(void* record, int index, int descriptor, int value);
void GFX_Explode_Setf(void* record, int index, int descriptor, float value);
void GFX_Explode_Generate(GFX_tdst_Explode_* r, const GFX_tdst_List_* node);
void GFX_Explode_Mecanic(GFX_tdst_Explode_* r, float t);
int GFX_i_Explode_Render(GFX_tdst_List_* node);

void* GFX_Spark_Create(OBJ_tdst_GameObject_* owner);
void GFX_Spark_Destroy(GFX_tdst_List_* node);
void GFX_Spark_Generate(GFX_tdst_Spark_* r);
// Moves the live sparks one frame; spark i leaves its old and new points in
// points[4i] and points[4i + 2], its length in points[4i + 1].x and its
// colour in colours[4i].
void GFX_Spark_Update(GFX_tdst_Spark_* r, MATH_tdst_Vector_* points, uint32_t* colours);
int GFX_i_Spark_Render(GFX_tdst_List_* node);
