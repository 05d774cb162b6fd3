// The block decoder of the bigfile's speed-mode bin files: a run of blocks,
// each stored, LZO1X-packed or packed twice, decoded one after another into
// a window. Pure functions over caller-owned memory (only a twice-packed
// block borrows a 128 KiB scratch buffer from the default allocator); any
// thread, but the bigfile streams one bin file at a time.
//
// A block, all words little-endian and unaligned:
//
//   +0  U  unpacked size (0: end mark, and the block is these 4 bytes)
//   +4  P  packed size word: bits 0..30 the data length, bit 31 "twice"
//   +8  (P & 0x7FFFFFFF) bytes of data
//
// (P & 0x7FFFFFFF) >= U: stored, the first U data bytes are the output.
// Otherwise LZO1X data: once into U bytes, or (bit 31 set) into at most
// 128 KiB of LZO1X data that itself unpacks into the U bytes.
#pragma once

#include <cstdint>

constexpr uint32_t BIGcomp_Cul_TwiceFlag = 0x80000000u;
constexpr uint32_t BIGcomp_Cul_SizeMask = 0x7FFFFFFFu;
// Largest unpacked block (the decode window) and largest head plus data (the
// compressed area after a refill).
constexpr uint32_t BIGcomp_Cul_MaxUnpacked = 1u << 20;
constexpr uint32_t BIGcomp_Cul_MaxBlock = 262144;
// The intermediate buffer of a twice-packed block.
constexpr uint32_t BIGcomp_Cul_TwiceBuffer = 131072;

// Where the decoder stands: the next block to read, where its output goes and
// how many bytes this call produced. The last word is kept at 0.
struct BIGcomp_tdst_DecompressParams_ {
    const uint8_t* p_Src;
    uint8_t* p_Dst;
    int32_t i_Total;
    int32_t i_Zero;
};

// Why BIGcomp_DecodeAllAvailableBlocks stopped.
enum BIGcomp_tden_Stop_ : int32_t {
    BIGcomp_e_NeedMore = 0,  // the next block is not wholly held, or no room
    BIGcomp_e_EndMark = 1,   // an end mark was read
    BIGcomp_e_Corrupt = 2,   // a block is malformed; nothing of it was output
};

// The little-endian 32-bit value at any alignment.
uint32_t BIGcomp_ui_Read32(const void* bytes);

// Nonzero when the block's head and all its packed bytes lie within `held`
// bytes from its start (an end mark needs only its 4 bytes).
int BIGcomp_CheckBlock(const uint8_t* block, int64_t held);
// Nonzero when `room` bytes take the block's unpacked size. The block's U
// word must be held.
int BIGcomp_CheckBuffer(const uint8_t* block, int64_t room);

// Decodes every block from params->p_Src that is wholly held before `end`
// and fits the room left; params->i_Total counts the bytes output and
// p_Src/p_Dst move past what was decoded. Returns the first block not
// decoded, or the position just past an end mark. `stop` (optional) says
// why it stopped; on a corrupt block the return is that block's start.
const uint8_t* BIGcomp_DecodeAllAvailableBlocks(BIGcomp_tdst_DecompressParams_* params,
                                                const uint8_t* end, int64_t room,
                                                BIGcomp_tden_Stop_* stop = nullptr);
