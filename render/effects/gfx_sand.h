// The sand generator (kind 22) and the smoke (kind 6): small particle
// systems of their own around their owner. Sand emits camera-facing squares
// at a period that fall, bounce and die; smoke holds puffs the game logic
// emits one at a time that drift, slow, grow and change colour. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_SandParticle_ {
    uint16_t uw_Rotation;  // emitted as 0
    uint16_t uw_Free;      // 1: the slot is free
    float f_HalfSize;
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Vel;
    float f_Age;
    float f_FallSpeed;
};

struct GFX_tdst_SandGenerator_ {
    uint32_t ul_Count;        // 22100
    uint32_t ul_Material;     // 22101, low 16 bits
    uint32_t ul_Extra;        // 22102, stored, not read
    float f_SizeMin;          // 22000
    float f_SizeMax;          // 22001
    float f_Gravity;          // 22002
    float f_Period;           // 22003
    float f_Ground;           // 22004
    float f_Lifetime;         // 22005
    MATH_tdst_Vector_ st_Pos;   // 22200
    MATH_tdst_Vector_ st_VMin;  // 22201
    MATH_tdst_Vector_ st_VMax;  // 22202
    uint32_t ul_Alive;
    GFX_tdst_SandParticle_* dst_Particles;  // owned
    float f_NextEmission;
    float f_Clock;
};

struct GFX_tdst_SmokePuff_ {
    MATH_tdst_Vector_ st_Pos;
    MATH_tdst_Vector_ st_Vel;
    float f_Age;
};

struct GFX_tdst_Smoke_ {
    MATH_tdst_Vector_ st_Pos;  // 6200
    MATH_tdst_Vector_ st_Vel;  // 6201
    float f_Lifetime;          // 6000
    float f_Damping;           // 6001, per 60th of a second
    float f_StartSize;         // 6002
    float f_EndSize;           // 6003
    uint32_t ul_StartColor;    // 6101
    uint32_t ul_EndColor;      // 6102
    uint32_t ul_Capacity;      // 6100
    uint32_t ul_Count;         // never above the capacity
    GFX_tdst_SmokePuff_* dst_Puffs;  // owned
    float f_Remainder;         // seconds not yet made into 60ths
};

void* GFX_SandGenerator_Create(OBJ_tdst_GameObject_* owner);
void GFX_SandGenerator_Destroy(GFX_tdst_List_* node);
void GFX_SandGenerator_Seti(void* record, int index, int descriptor, int value);
void GFX_SandGenerator_Setf(void* record, int index, int descriptor, float value);
void GFX_SandGenerator_Generate(GFX_tdst_SandGenerator_* r, const GFX_tdst_List_* node);
void GFX_SandGenerator_Mecanic(GFX_tdst_SandGenerator_* r, float dt);
int GFX_i_SandGenerator_Render(GFX_tdst_List_* node);

void* GFX_Smoke_Create(OBJ_tdst_GameObject_* owner);
void GFX_Smoke_Destroy(GFX_tdst_List_* node);
// 6100 the capacity (the live count clamped to it), 6103 one puff.
void GFX_Smoke_Seti(void* record, int index, int descriptor, int value);
void GFX_Smoke_Update(GFX_tdst_Smoke_* r, int steps, float time);
int GFX_i_Smoke_Render(GFX_tdst_List_* node);
