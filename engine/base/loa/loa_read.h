// The loader's readers: every loader parses its file through a cursor held
// by the caller and these functions, which read one value at the cursor in
// the data's byte order and advance the cursor. With the byte swapper on
// (always, once the program has started) data is little-endian; with it off,
// big-endian. The decoding is explicit, so values do not depend on the host.
// The readers do not check bounds: the caller knows its file's length and
// stops in time. The switches are set at start-up and by the loading thread.
#pragma once

#include <cstdint>

#include "engine/base/loa/loa_records.h"
#include "engine/base/math/mth.h"

// Flags passed with every read (a bit set). Only bit 2 is tested: a field
// that speed-mode binary data does not contain reads as 0 there (or leaves
// the destination alone) and does not move the cursor. The other values are
// markers that read like a flag word without bit 2.
enum LOA_eBinFlags_ : uint32_t {
    LOA_eBinFlags_Field = 0x01,
    LOA_eBinFlags_NotInBinary = 0x02,
    LOA_eBinFlags_Peek = 0x04,
    LOA_eBinFlags_Marker8 = 0x08,
    LOA_eBinFlags_Marker32 = 0x20,
};

// The record header of a speed-mode bin file.
struct LOA_tdstBinFileHeader_ {
    uint32_t ul_Size;
    uint32_t ul_Word;  // not interpreted
    uint32_t ul_Key;
};
static_assert(sizeof(LOA_tdstBinFileHeader_) == 12);

// ---------------------------------------------------------------------------
// Switches (loa_switches.cpp)
// ---------------------------------------------------------------------------

// Nonzero: data is little-endian (the bigfile). Set by start-up.
extern int32_t LOA_gb_SwapperActive;
// Binary ("speed") reading of the bigfile; on by default.
extern int32_t LOA_gb_SpeedMode;
// The bigfile read mode: BIG_C_ReadModeDirect, or BIG_C_ReadModeBinary while
// a bin file is being streamed.
extern int32_t BIG_gi_ReadMode;
constexpr int32_t BIG_C_ReadModeDirect = 0;
constexpr int32_t BIG_C_ReadModeBinary = 2;

void LOA_SetIsSwapperActive(int32_t active);
int32_t LOA_IsSwapperActive();
// Speed mode on and the binary read mode.
bool LOA_IsBinaryData();

// ---------------------------------------------------------------------------
// Scalars (loa_read.cpp). Bytes are read one at a time: no alignment needed.
// ---------------------------------------------------------------------------

int32_t _LOA_ReadLong(char** cursor, LOA_eBinFlags_ flags);
int32_t _LOA_ReadInt(char** cursor, LOA_eBinFlags_ flags);
uint32_t _LOA_ReadULong(char** cursor, LOA_eBinFlags_ flags);
uint32_t _LOA_ReadUInt(char** cursor, LOA_eBinFlags_ flags);
int16_t _LOA_ReadShort(char** cursor, LOA_eBinFlags_ flags);
uint16_t _LOA_ReadUShort(char** cursor, LOA_eBinFlags_ flags);
// The byte, unsigned (the console's plain char is unsigned).
uint8_t _LOA_ReadChar(char** cursor, LOA_eBinFlags_ flags);
uint8_t _LOA_ReadUChar(char** cursor, LOA_eBinFlags_ flags);
float _LOA_ReadFloat(char** cursor, LOA_eBinFlags_ flags);

// ---------------------------------------------------------------------------
// Byte strings (loa_read.cpp)
// ---------------------------------------------------------------------------

// Copies n bytes to dst (when given) and advances by n. A field absent from
// binary data copies nothing and does not move.
void _LOA_ReadCharArray(char** cursor, char* dst, uint32_t n, LOA_eBinFlags_ flags);
// As a char array, with dst always terminated within n bytes (an absent
// field gives ""). Without dst the n bytes are skipped.
void _LOA_ReadString(char** cursor, char* dst, uint32_t n, LOA_eBinFlags_ flags);

// ---------------------------------------------------------------------------
// Records (loa_read_records.cpp). With a destination the fields are read in
// order with the scalar readers; without one the stored size is skipped. A
// flagged record absent from binary data reads as zeros and does not move.
// ---------------------------------------------------------------------------

void _LOA_ReadVector(char** cursor, MATH_tdst_Vector_* dst, LOA_eBinFlags_ flags);          // 12
void _LOA_ReadQuaternion(char** cursor, MATH_tdst_Quaternion_* dst, LOA_eBinFlags_ flags);  // 16
void _LOA_ReadMatrix(char** cursor, MATH_tdst_Matrix_* dst, LOA_eBinFlags_ flags);          // 68
void _LOA_ReadCompressedQuaternion(char** cursor, MATH_tdst_CompressedQuaternion_* dst,
                                   LOA_eBinFlags_ flags);  // 6
void _LOA_ReadUltraCompressedQuaternion(char** cursor, MATH_tdst_UltraCompressedQuaternion_* dst,
                                        LOA_eBinFlags_ flags);  // 4
void _LOA_ReadCompressedQuaternion10(char** cursor, MATH_tdst_CompressedQuaternion10_* dst,
                                     LOA_eBinFlags_ flags);  // 4
void _LOA_ReadCompressedVector(char** cursor, MATH_tdst_CompressedVector_* dst,
                               LOA_eBinFlags_ flags);  // 6
void _LOA_ReadUltraCompressedVector(char** cursor, MATH_tdst_UltraCompressedVector_* dst,
                                    LOA_eBinFlags_ flags);  // 4
void _LOA_ReadAINode(char** cursor, AI_tdst_Node_* dst, LOA_eBinFlags_ flags);  // 8
void _LOA_ReadAILocalStackFrame(char** cursor, AI_tdst_LocalStackFrame_* dst,
                                LOA_eBinFlags_ flags);  // 16
// 60 bytes, 58 in binary data (its 16-bit pad is absent there).
void _LOA_ReadAILocal(char** cursor, AI_tdst_Local_* dst, LOA_eBinFlags_ flags);
// 12 bytes: size, a word not interpreted, key. dst may be null.
void _LOA_ReadBinFileHeader(char** cursor, LOA_tdstBinFileHeader_* dst, LOA_eBinFlags_ flags);

// ---------------------------------------------------------------------------
// Byte swapping in place (loa_read.cpp)
// ---------------------------------------------------------------------------

void SwapByte(uint8_t* a, uint8_t* b);
void SwapDWord(uint32_t* word);
// Reverses every 32-bit word of ceil(n/4) words; the bytes of the last word
// beyond n are cleared first. The buffer must hold the whole last word.
// Null or n <= 0 does nothing.
void FlipEndian_32(void* buffer, int32_t n);
// The same with 16-bit halves.
void FlipEndian_16(void* buffer, int32_t n);
