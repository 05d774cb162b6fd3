// Particle generators (graphic resource type 11) as the script library
// reaches them. Not built yet: the resource record keeps the words the
// library reads and writes, by their positions among the resource's 32-bit
// words (words 0 and 1 are the header's place); the operations do nothing.
// Main thread.
#pragma once

#include <cstdint>

#include "render/model/gro.h"

struct OBJ_tdst_GameObject_;
struct MATH_tdst_Vector_;

constexpr uint32_t PAG_C_Words = 114;
constexpr uint32_t PAG_C_WordFlags = 2;
constexpr uint32_t PAG_C_WordRuntimeFlags = 3;
constexpr uint32_t PAG_C_WordZGroup = 4;   // a pair
constexpr uint32_t PAG_C_WordColors = 14;  // eight colour words
constexpr uint32_t PAG_C_ColorWords = 8;
constexpr uint32_t PAG_C_WordFrequencyMin = 80;
constexpr uint32_t PAG_C_WordFrequencyMax = 81;
constexpr uint32_t PAG_C_ByteCount = 38;  // a byte position, not a word

struct PAG_tdst_Struct_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t aul_Words[PAG_C_Words];
};

// The run-time buffers of a particle visual (GRO_tdst_Visu_::pst_ParticleBuffers).
struct PAG_tdst_Buffers_ {
    uint32_t ul_Flags;
    uint32_t ul_RuntimeFlags;
    float f_CurrentFrequency;
};

// The graphic object of the object's visual when it is of type 11, else null.
PAG_tdst_Struct_* PAG_pst_GetGameObjectParticleGenerator(OBJ_tdst_GameObject_* object);
// The new generator's id, -1 when no slot is left.
int PAG_i_AddGenerator(PAG_tdst_Struct_* resource, OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position,
                       MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, MATH_tdst_Vector_* c, OBJ_tdst_GameObject_* owner,
                       float time);
// Resets the resource and the buffers of OBJ_g_pCurrentInitObject.
void PAG_Reset(PAG_tdst_Struct_* resource, int mode);
// A new copy of the resource, or null.
PAG_tdst_Struct_* PAG_Duplicate(PAG_tdst_Struct_* resource, char* name, unsigned long flags);
void PAG_CopyFrom(PAG_tdst_Struct_* target, PAG_tdst_Struct_* source);
