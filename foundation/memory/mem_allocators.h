// The foundation's allocators: the fixed-size cell allocator, the stack
// (marker) allocator and the general allocator, all over page runs from the
// page marker. None has a lock of its own: callers reach them through the
// hook chain under the global allocation lock, or own them on one thread.
#pragma once

#include <cstdint>

#include "foundation/memory/mem_pages.h"
#include "foundation/memory/memory.h"

namespace Vorn {

// ---------------------------------------------------------------------------
// Fixed-size cells from blocks of pages, with an intrusive free list.
// ---------------------------------------------------------------------------

class MemAllocFixedBase : public MemInterface {
public:
    // Cell size is rounded up to the alignment (and to at least a pointer);
    // no pages are taken yet. Registers in the page marker.
    MemAllocFixedBase(uint32_t cellSize, uint32_t alignment, MemPageInterface& source);
    ~MemAllocFixedBase() override;

    void* Alloc(uint32_t size);
    void Free(void* p);

    void* InternalAlloc(uint32_t size) override;
    void* InternalAllocAligned(uint32_t size, uint32_t alignment) override;
    void* InternalRealloc(void* p, uint32_t size) override;
    void* InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) override;
    void InternalFree(void* p) override;
    uint32_t GetMaxAllocationSize() const override { return m_cellSize; }
    uint32_t GetAllocatedSize(void* p, uint32_t* overhead) const override;
    uint32_t GetAlignment() const override { return m_alignment; }
    const char* GetName() const override;
    const char* GetVersion() const override;

    uint32_t GetCellSize() const { return m_cellSize; }
    uint32_t GetBlockSize() const { return m_blockSize; }

private:
    MemPageInterface& m_source;
    uint32_t m_cellSize;
    uint32_t m_blockSize;
    uint32_t m_alignment;
    uint8_t* m_current = nullptr;  // next cell not yet handed out
    uint32_t m_bytesLeft = 0;
    void* m_freeList = nullptr;
};

class MemAllocFixed final : public MemAllocFixedBase {
public:
    using MemAllocFixedBase::MemAllocFixedBase;
};

// ---------------------------------------------------------------------------
// A bump allocator over one block with markers.
// ---------------------------------------------------------------------------

class MemAllocStack final : public MemStackInterface {
public:
    // Registers in the page marker and takes its block (reserved, committed,
    // top-down). When no block can be had the allocator stays empty and
    // every allocation fails.
    MemAllocStack(uint32_t blockSize, uint32_t granularity, MemPageInterface& source);
    ~MemAllocStack() override;

    void* AllocAligned(uint32_t size, uint32_t alignment);

    void* InternalAlloc(uint32_t size) override;
    void* InternalAllocAligned(uint32_t size, uint32_t alignment) override;
    void* InternalRealloc(void* p, uint32_t size) override;
    void* InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) override;
    void InternalFree(void* p) override;
    uint32_t GetMaxAllocationSize() const override;
    uint32_t GetAllocatedSize(void* p, uint32_t* overhead) const override;
    uint32_t GetAlignment() const override { return m_granularity; }
    const char* GetName() const override;

    void* GetMarker() override { return m_top; }
    void FreeMarker(void* marker) override;
    uint32_t GetCurrentAllocatedMemory() const override;
    void* GetIndex() override { return m_top; }

    uint32_t GetHighWaterMark() const;
    bool HasBlock() const { return m_start != nullptr; }

private:
    uint8_t* m_start = nullptr;
    uint8_t* m_end = nullptr;
    uint8_t* m_top = nullptr;
    MemPageInterface& m_source;
    uint8_t* m_highWater = nullptr;
    uint32_t m_blockSize;
    uint32_t m_granularity;
};

// ---------------------------------------------------------------------------
// The general allocator: boundary-tagged chunks with small bins, tree bins, a
// designated victim and a top chunk, over segments made of page runs.
// Payloads are 16-byte aligned; sizes are 32-bit.
// ---------------------------------------------------------------------------

namespace Private {

struct MemDlChunk {
    uint32_t prevFoot;  // size of the previous chunk when it is free
    uint32_t head;      // size | in-use bits
    MemDlChunk* fd;     // free chunks only
    MemDlChunk* bk;
};

// A free chunk of 256 bytes or more: also a node of its bin's trie. It
// derives from the plain chunk so that both views read one set of fields.
struct MemDlTreeChunk : MemDlChunk {
    MemDlTreeChunk* child[2];
    MemDlTreeChunk* parent;
    uint32_t index;
};

struct MemDlSegment {
    uint8_t* base;
    MemDlSegment* next;
    uint32_t size;
    uint32_t flags;
};
static_assert(sizeof(MemDlSegment) == 24, "segment records fill 24-byte pool cells");

}  // namespace Private

// Totals of a walk over every chunk; for tests and reports.
struct MemDlStats {
    uint32_t inUseChunks;
    uint32_t inUseBytes;  // chunk sizes, overhead included
    uint32_t freeChunks;
    uint32_t freeBytes;   // free chunks and the top
    uint32_t segments;
    bool consistent;      // every chunk, bin and tree link checked out
};

class MemAllocDl283 : public MemInterface {
public:
    static constexpr uint32_t kAlignment = 16;
    static constexpr uint32_t kChunkOverhead = 4;
    static constexpr uint32_t kDirectOverhead = 8;
    static constexpr uint32_t kMinChunkSize = 32;
    static constexpr uint32_t kMaxSmallRequest = 236;
    static constexpr uint32_t kMaxRequest = 0xFFFFFF80u;

    MemAllocDl283();
    explicit MemAllocDl283(MemPageInterface& source);
    ~MemAllocDl283() override;

    void* Alloc(uint32_t size);
    void* AllocAligned(uint32_t size, uint32_t alignment);
    void* Realloc(void* p, uint32_t size);
    void* ReallocAligned(void* p, uint32_t size, uint32_t alignment);
    void Free(void* p);

    void* InternalAlloc(uint32_t size) override { return Alloc(size); }
    void* InternalAllocAligned(uint32_t size, uint32_t alignment) override {
        return AllocAligned(size, alignment);
    }
    void* InternalRealloc(void* p, uint32_t size) override { return Realloc(p, size); }
    void* InternalReallocAligned(void* p, uint32_t size, uint32_t alignment) override {
        return ReallocAligned(p, size, alignment);
    }
    void InternalFree(void* p) override { Free(p); }
    uint32_t GetMaxAllocationSize() const override { return 0x1800000u; }
    uint32_t GetAllocatedSize(void* p, uint32_t* overhead) const override;
    uint32_t GetAlignment() const override { return kAlignment; }
    const char* GetName() const override;
    const char* GetVersion() const override;
    uint32_t GetMinOverhead() const override { return kChunkOverhead; }
    uint32_t GetMaxOverhead() const override { return kDirectOverhead; }
    void TrimUnusedPages() override;

    virtual uint32_t GetOverhead() { return 0; }
    virtual void GarbageCollect();
    virtual void SetPageReleaseEnabled(bool on);

    uint32_t GetFootprint() const { return m_footprint; }
    uint32_t GetMaxFootprint() const { return m_maxFootprint; }
    uint32_t GetGranularity() const { return m_granularity; }
    uint32_t GetDirectThreshold() const { return m_directThreshold; }
    uint32_t GetTopSize() const { return m_topSize; }
    // Walks every segment, chunk, bin and tree; for tests.
    MemDlStats Walk() const;
    // Request bytes to chunk bytes.
    static uint32_t ChunkSizeFor(uint32_t request);

private:
    using Chunk = Private::MemDlChunk;
    using TreeChunk = Private::MemDlTreeChunk;
    using Segment = Private::MemDlSegment;

    static constexpr uint32_t kSmallBins = 16;
    static constexpr uint32_t kTreeBins = 32;

    void* AllocChunk(uint32_t bytes);
    void FreeChunk(void* mem);
    // mem (also null), its usable bytes made addressable.
    void* Unpoisoned(void* mem);

    void InitParams();
    void InitBins();
    void InitTop(Chunk* p, uint32_t size);
    bool IsInitialised() const { return m_top != nullptr; }
    bool OkAddress(const void* p) const;

    // Bins (mem_dl_bins.cpp).
    Chunk* SmallBin(uint32_t index) { return &m_smallBins[index]; }
    TreeChunk** TreeBin(uint32_t index) { return &m_treeBins[index]; }
    void InsertSmallChunk(Chunk* p, uint32_t size);
    void UnlinkSmallChunk(Chunk* p, uint32_t size);
    void UnlinkFirstSmallChunk(Chunk* bin, Chunk* p, uint32_t index);
    void InsertLargeChunk(TreeChunk* x, uint32_t size);
    void UnlinkLargeChunk(TreeChunk* x);
    void InsertChunk(Chunk* p, uint32_t size);
    void UnlinkChunk(Chunk* p, uint32_t size);
    void ReplaceDv(Chunk* p, uint32_t size);
    void* TreeAllocSmall(uint32_t nb);
    void* TreeAllocLarge(uint32_t nb);

    // Pages and segments (mem_dl_system.cpp).
    void* SysAlloc(uint32_t nb);
    void* DirectAlloc(uint32_t nb);
    void DirectFree(Chunk* p);
    void* PrependAlloc(uint8_t* newBase, uint8_t* oldBase, uint32_t nb);
    bool AddSegment(uint8_t* base, uint32_t size);
    Segment* SegmentHolding(const void* address);
    bool ReleaseRuns(uint8_t* base, uint32_t size);
    bool SysTrim(uint32_t pad);
    uint32_t ReleaseUnusedSegments();
    bool TrimChunk(Chunk* p, uint32_t size);
    bool ReleaseSegment(Segment* sp, Segment* pred);

    // Realloc and alignment (mem_dl_realloc.cpp).
    Chunk* TryReallocInPlace(Chunk* p, uint32_t nb);
    void* InternalMemalign(uint32_t alignment, uint32_t bytes);

    void UsageError(const char* what, const void* p) const;
    void CorruptionError(const char* what, const void* p) const;

    MemPageInterface& m_source;
    // Parameters.
    uint32_t m_pageSize = 0;
    uint32_t m_granularity = 0;
    uint32_t m_directThreshold = 0;
    uint32_t m_trimThreshold = 0;
    uint32_t m_pageReleaseThreshold = 0;
    uint32_t m_defaultFlags = 0;
    // State.
    uint32_t m_smallMap = 0;
    uint32_t m_treeMap = 0;
    uint32_t m_dvSize = 0;
    uint32_t m_topSize = 0;
    Chunk* m_dv = nullptr;
    Chunk* m_top = nullptr;
    uint8_t* m_leastAddress = nullptr;
    uint32_t m_trimCheck = 0;
    uint32_t m_footprint = 0;
    uint32_t m_maxFootprint = 0;
    uint32_t m_stateFlags = 0;
    Chunk m_smallBins[kSmallBins];
    TreeChunk* m_treeBins[kTreeBins];
    Segment m_segment{};  // the head segment
    MemAllocFixed m_segmentPool;
};

// The default allocator: the general allocator over the MEM1 page source.
class MemDefaultAllocator final : public MemAllocDl283 {
public:
    static MemDefaultAllocator* pRef;
    static MemDefaultAllocator& Instance() { return *pRef; }

    MemDefaultAllocator() = default;
    void Constructor() {}
    void Destructor() {}
};

}  // namespace Vorn
