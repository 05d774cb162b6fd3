// Record readers: vectors, quaternions, matrices, packed rotations and the
// script records, field by field in the data's byte order. Stateless.
#include "engine/base/loa/loa_local.h"
#include "engine/base/loa/loa_read.h"

namespace {

// Without a destination the stored size is skipped, unless the record is
// absent from binary data.
void Skip(char** cursor, uint32_t size, LOA_eBinFlags_ flags) {
    // Has to agree with the scalar readers, which also stay put for an absent field; otherwise
    // passing a null destination would shift everything read afterwards. The size given by each
    // caller must equal the sum of the fields its other branch reads.
    if (!LOA_b_FieldAbsent(flags)) *cursor += size;
}

}  // namespace

void _LOA_ReadVector(char** cursor, MATH_tdst_Vector_* dst, LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 12, flags);
    // The flags go unchanged to each component, so an absent vector becomes three zeros through
    // the scalar reader, with no separate case here.
    dst->x = _LOA_ReadFloat(cursor, flags);
    dst->y = _LOA_ReadFloat(cursor, flags);
    dst->z = _LOA_ReadFloat(cursor, flags);
}

void _LOA_ReadQuaternion(char** cursor, MATH_tdst_Quaternion_* dst, LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 16, flags);
    dst->x = _LOA_ReadFloat(cursor, flags);
    dst->y = _LOA_ReadFloat(cursor, flags);
    dst->z = _LOA_ReadFloat(cursor, flags);
    dst->w = _LOA_ReadFloat(cursor, flags);
}

//   +0  Ix Iy Iz Sx  Jx Jy Jz Sy  Kx Ky Kz Sz   12 x float32
//  +48  Tx Ty Tz                                 3 x float32
//  +60  w                                        float32
//  +64  type flags                               u32
void _LOA_ReadMatrix(char** cursor, MATH_tdst_Matrix_* dst, LOA_eBinFlags_ flags) {
    // 68 is 12 floats (48 bytes), the 12-byte T, then 4 bytes each for w and lType.
    if (dst == nullptr) return Skip(cursor, 68, flags);
    using M = MATH_tdst_Matrix_;
    // The table fixes the stored order independently of how the struct lays out its members.
    // Reordering the entries changes which file value lands in which member.
    static constexpr float M::*kRows[12] = {&M::Ix, &M::Iy, &M::Iz, &M::Sx, &M::Jx, &M::Jy,
                                            &M::Jz, &M::Sy, &M::Kx, &M::Ky, &M::Kz, &M::Sz};
    for (float M::*field : kRows) dst->*field = _LOA_ReadFloat(cursor, flags);
    // The address of T is never null, so this takes the reading branch and moves the cursor from
    // offset 48 to 60, where w starts.
    _LOA_ReadVector(cursor, &dst->T, flags);
    dst->w = _LOA_ReadFloat(cursor, flags);
    dst->lType = _LOA_ReadLong(cursor, flags);
}

void _LOA_ReadCompressedQuaternion(char** cursor, MATH_tdst_CompressedQuaternion_* dst,
                                   LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 6, flags);
    // The components stay as raw signed 16-bit integers; no scaling to float happens here.
    dst->x = _LOA_ReadShort(cursor, flags);
    dst->y = _LOA_ReadShort(cursor, flags);
    dst->z = _LOA_ReadShort(cursor, flags);
}

void _LOA_ReadUltraCompressedQuaternion(char** cursor, MATH_tdst_UltraCompressedQuaternion_* dst,
                                        LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 4, flags);
    // Two bytes for s and one each for a and b add up to the 4 skipped above.
    dst->s = _LOA_ReadShort(cursor, flags);
    dst->a = _LOA_ReadUChar(cursor, flags);
    dst->b = _LOA_ReadUChar(cursor, flags);
}

void _LOA_ReadCompressedQuaternion10(char** cursor, MATH_tdst_CompressedQuaternion10_* dst,
                                     LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 4, flags);
    // Read as one 32-bit word so that byte order is resolved across the whole packed value; its
    // parts are not separated here.
    dst->ul_Packed = _LOA_ReadULong(cursor, flags);
}

void _LOA_ReadCompressedVector(char** cursor, MATH_tdst_CompressedVector_* dst,
                               LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 6, flags);
    dst->x = _LOA_ReadShort(cursor, flags);
    dst->y = _LOA_ReadShort(cursor, flags);
    dst->z = _LOA_ReadShort(cursor, flags);
}

void _LOA_ReadUltraCompressedVector(char** cursor, MATH_tdst_UltraCompressedVector_* dst,
                                    LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 4, flags);
    dst->s = _LOA_ReadShort(cursor, flags);
    dst->a = _LOA_ReadUChar(cursor, flags);
    dst->b = _LOA_ReadUChar(cursor, flags);
}

void _LOA_ReadAINode(char** cursor, AI_tdst_Node_* dst, LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 8, flags);
    // The 4 + 2 + 1 + 1 bytes must be read in this order. Each part is decoded at its own width,
    // since swapping the 8 bytes as two words would misplace the short and the two bytes.
    dst->ul_Value = _LOA_ReadULong(cursor, flags);
    dst->w_Value = _LOA_ReadShort(cursor, flags);
    dst->c_Byte0 = _LOA_ReadUChar(cursor, flags);
    dst->c_Byte1 = _LOA_ReadUChar(cursor, flags);
}

void _LOA_ReadAILocalStackFrame(char** cursor, AI_tdst_LocalStackFrame_* dst,
                                LOA_eBinFlags_ flags) {
    if (dst == nullptr) return Skip(cursor, 16, flags);
    // Iterates by reference so that the words are stored in the record. The array must hold 4
    // words to match the 16 bytes skipped without a destination.
    for (uint32_t& word : dst->aul_Words) word = _LOA_ReadULong(cursor, flags);
}

void _LOA_ReadAILocal(char** cursor, AI_tdst_Local_* dst, LOA_eBinFlags_ flags) {
    if (dst == nullptr) {
        // The pad is absent from binary data here too, or the next record
        // would be read two bytes late.
        return Skip(cursor, LOA_IsBinaryData() ? 58 : 60, flags);
    }
    dst->ul_Word0 = _LOA_ReadULong(cursor, flags);
    dst->ul_Word1 = _LOA_ReadULong(cursor, flags);
    // The name takes what is left of the 60 bytes after two words and the pad: 60 - 8 - 2 = 50.
    // Its last byte is forced to zero, so at most 49 characters survive. The pad read after it
    // adds the absent flag to the caller's own, moving the cursor by 2 in ordinary data and by
    // nothing in binary data.
    _LOA_ReadString(cursor, dst->asz_Name, AI_Cul_LocalNameLength, flags);
    (void)_LOA_ReadUShort(cursor, static_cast<LOA_eBinFlags_>(flags | LOA_eBinFlags_NotInBinary));
}

void _LOA_ReadBinFileHeader(char** cursor, LOA_tdstBinFileHeader_* dst, LOA_eBinFlags_ flags) {
    // Reading into locals first lets the cursor advance 12 bytes with or without dst, so no Skip
    // is needed. An absent header yields three zeros, which are still stored in dst.
    const uint32_t size = _LOA_ReadULong(cursor, flags);
    const uint32_t word = _LOA_ReadULong(cursor, flags);
    const uint32_t key = _LOA_ReadULong(cursor, flags);
    if (dst != nullptr) *dst = LOA_tdstBinFileHeader_{size, word, key};
}
