// Chunk layout of the general allocator, shared by its mem_dl_*.cpp files.
//
//   chunk:  [ prevFoot:4 | head:4 ][ payload ... ]    payload 16-byte aligned
//
// head = chunk size (a multiple of 16) | PINUSE (previous chunk in use) |
// CINUSE (this chunk in use). prevFoot holds the previous chunk's size while
// that chunk is free, and overlaps its last 4 payload bytes while it is in
// use: an in-use chunk costs 4 bytes. Free chunks carry fd/bk links (and
// tree links when 256 bytes or more), so the smallest chunk is 32 bytes.
//
//   segment: [ 8 unused ][ chunks ... | top ][ fence header: 8 ]
//   direct:  [ 8 unused ][ chunk, prevFoot = 8 | DIRECT ][ fence words: 16 ]
#pragma once

#include <cstdint>

#include "foundation/memory/mem_allocators.h"

namespace Vorn::Private::dl {

using Chunk = MemDlChunk;
using TreeChunk = MemDlTreeChunk;
using Segment = MemDlSegment;

constexpr uint32_t kPinuse = 1;
constexpr uint32_t kCinuse = 2;
constexpr uint32_t kInuseBits = 3;
constexpr uint32_t kFlagBits = 7;
constexpr uint32_t kFencepostHead = kInuseBits | 4;
constexpr uint32_t kDirectBit = 1;  // in prevFoot

constexpr uint32_t kHeader = 8;  // chunk start to payload
constexpr uint32_t kAlignMask = MemAllocDl283::kAlignment - 1;
constexpr uint32_t kMinChunk = MemAllocDl283::kMinChunkSize;
constexpr uint32_t kOverhead = MemAllocDl283::kChunkOverhead;
constexpr uint32_t kTopFoot = 8;
constexpr uint32_t kDirectFootPad = 16;
constexpr uint32_t kSysPad = kHeader + kTopFoot + kMinChunk;
constexpr uint32_t kDirectPad = kHeader + kDirectFootPad + kAlignMask;
constexpr uint32_t kTreeShift = 8;
constexpr uint32_t kMinLargeSize = 256;

// Segment flags.
constexpr uint32_t kUsesPages = 1;  // obtained through the page marker
constexpr uint32_t kExtern = 8;     // never merged or released

// State flags.
constexpr uint32_t kUseDirect = 1;

inline void* ToMem(Chunk* p) { return reinterpret_cast<uint8_t*>(p) + kHeader; }
inline Chunk* ToChunk(void* mem) {
    return reinterpret_cast<Chunk*>(static_cast<uint8_t*>(mem) - kHeader);
}
inline Chunk* Plus(Chunk* p, uint32_t offset) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<uint8_t*>(p) + offset);
}
inline Chunk* Minus(Chunk* p, uint32_t offset) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<uint8_t*>(p) - offset);
}
inline uint32_t Distance(const void* from, const void* to) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(to) -
                                 static_cast<const uint8_t*>(from));
}

inline uint32_t SizeOf(const Chunk* p) { return p->head & ~kFlagBits; }
inline bool Cinuse(const Chunk* p) { return (p->head & kCinuse) != 0; }
inline bool Pinuse(const Chunk* p) { return (p->head & kPinuse) != 0; }
inline bool IsDirect(const Chunk* p) { return !Pinuse(p) && (p->prevFoot & kDirectBit) != 0; }
inline uint32_t OverheadOf(const Chunk* p) {
    return IsDirect(p) ? MemAllocDl283::kDirectOverhead : kOverhead;
}

// Bytes to add to address so that a chunk there has an aligned payload.
inline uint32_t AlignOffset(const void* address) {
    const auto mem = reinterpret_cast<uintptr_t>(address) + kHeader;
    return static_cast<uint32_t>((MemAllocDl283::kAlignment - (mem & kAlignMask)) & kAlignMask);
}
inline Chunk* AlignAsChunk(uint8_t* base) {
    return reinterpret_cast<Chunk*>(base + AlignOffset(base));
}

inline uint32_t PadRequest(uint32_t n) { return (n + kOverhead + kAlignMask) & ~kAlignMask; }
inline uint32_t RequestToSize(uint32_t n) {
    const uint32_t padded = PadRequest(n);
    return padded < kMinChunk ? kMinChunk : padded;
}

inline void SetInuse(Chunk* p, uint32_t s) {
    p->head = (p->head & kPinuse) | s | kCinuse;
    Plus(p, s)->head |= kPinuse;
}
inline void SetInuseAndPinuse(Chunk* p, uint32_t s) {
    p->head = s | kPinuse | kCinuse;
    Plus(p, s)->head |= kPinuse;
}
inline void SetSizeAndPinuseOfInuseChunk(Chunk* p, uint32_t s) { p->head = s | kPinuse | kCinuse; }
inline void SetSizeAndPinuseOfFreeChunk(Chunk* p, uint32_t s) {
    p->head = s | kPinuse;
    Plus(p, s)->prevFoot = s;
}
inline void SetFreeWithPinuse(Chunk* p, uint32_t s, Chunk* next) {
    next->head &= ~kPinuse;
    SetSizeAndPinuseOfFreeChunk(p, s);
}

// Bins.
inline bool IsSmall(uint32_t s) { return s < kMinLargeSize; }
inline uint32_t SmallIndex(uint32_t s) { return s >> 4; }
inline uint32_t SmallIndexToSize(uint32_t i) { return i << 4; }
inline uint32_t IndexToBit(uint32_t i) { return 1u << i; }
inline uint32_t LeastBit(uint32_t x) { return x & (0u - x); }
inline uint32_t LeftBits(uint32_t x) { return (x << 1) | (0u - (x << 1)); }
inline uint32_t BitToIndex(uint32_t x) { return static_cast<uint32_t>(__builtin_ctz(x)); }

inline uint32_t TreeIndex(uint32_t s) {
    const uint32_t x = s >> kTreeShift;
    if (x == 0) return 0;
    if (x > 0xFFFF) return 31;
    const auto k = static_cast<uint32_t>(31 - __builtin_clz(x));
    return (k << 1) + ((s >> (k + kTreeShift - 1)) & 1);
}
inline uint32_t LeftShiftForTreeIndex(uint32_t i) {
    return i == 31 ? 0 : 31 - ((i >> 1) + kTreeShift - 2);
}
inline uint32_t MinSizeForTreeIndex(uint32_t i) {
    return (1u << ((i >> 1) + kTreeShift)) | ((i & 1) << ((i >> 1) + kTreeShift - 1));
}
inline TreeChunk* LeftmostChild(TreeChunk* t) {
    return t->child[0] != nullptr ? t->child[0] : t->child[1];
}

// Rounds up to whole granules the way the allocator always has: a whole
// granule is added before rounding down, so 64 KB asks for 128 KB. Zero
// when the result does not fit 32 bits.
inline uint32_t GranularityAlign(uint64_t s, uint32_t granularity) {
    const uint64_t rounded = (s + granularity) & ~uint64_t{granularity - 1};
    return rounded > 0xFFFFF000u ? 0 : static_cast<uint32_t>(rounded);
}

}  // namespace Vorn::Private::dl
