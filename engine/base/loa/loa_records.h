// Script-runtime records as the loader's readers fill them. Their meaning
// belongs to the script runtime; the readers know only their stored layout.
#pragma once

#include <cstdint>

// Stored: u32, int16, two 8-bit values (8 bytes).
struct AI_tdst_Node_ {
    uint32_t ul_Value;
    int16_t w_Value;
    uint8_t c_Byte0;
    uint8_t c_Byte1;
};
static_assert(sizeof(AI_tdst_Node_) == 8);

// Stored: two u32, a 50-byte name, then a 16-bit pad that binary data lacks
// (60 bytes, 58 in binary data). The name is always terminated within 50.
constexpr uint32_t AI_Cul_LocalNameLength = 50;
struct AI_tdst_Local_ {
    uint32_t ul_Word0;
    uint32_t ul_Word1;
    char asz_Name[AI_Cul_LocalNameLength];
};

// Stored: four u32 (16 bytes).
struct AI_tdst_LocalStackFrame_ {
    uint32_t aul_Words[4];
};
static_assert(sizeof(AI_tdst_LocalStackFrame_) == 16);
