// Block memory managers: lists of reusable buffers from the sound memory,
// handed out by size and given back by marking them free, so a tool that
// keeps receiving chunks of similar size stops allocating after the first
// few. Block objects come from two shared pools that the renderer creates
// before any tool runs and destroys after the last one. No locks: a manager
// belongs to one tool, used under the tool lock of the rendering pass.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"

// Every caller passes this key: the block allocates and owns its buffer.
constexpr int32_t SND_C_BlockOwnsBuffer = -1;

class CBlockMemory {
public:
    CBlockMemory(uint32_t size, int32_t key);
    virtual void SetIsUsed(int32_t used);
    virtual ~CBlockMemory();
    CBlockMemory(const CBlockMemory&) = delete;
    CBlockMemory& operator=(const CBlockMemory&) = delete;

    // Null when the buffer could not be had: treat as a failed allocation.
    void* m_pBuffer = nullptr;
    uint32_t m_ulCapacity = 0;
    int32_t m_lIsUsed = 0;
    int32_t m_lExtra = 0;  // cleared every time the block is taken
    int32_t m_lKey;
};

class CDataBlockMemory : public CBlockMemory {
public:
    CDataBlockMemory(uint32_t size, int32_t key) : CBlockMemory(size, key) {}
    // Also brings the read position and the fill level back to 0.
    void SetIsUsed(int32_t used) override;

    uint32_t m_ulReadPosition = 0;
    uint32_t m_ulFillLevel = 0;
};

class CMemoryManager {
public:
    static constexpr uint32_t kReservedBlocks = 64;
    static constexpr uint32_t kObjectsPerSegment = 64;

    CMemoryManager();
    virtual ~CMemoryManager();
    CMemoryManager(const CMemoryManager&) = delete;
    CMemoryManager& operator=(const CMemoryManager&) = delete;

    // A free block of at least `size` bytes with that key (first fit), now in
    // use; null when no block object can be had.
    virtual CBlockMemory* GetBlockMemory(uint32_t size, int32_t key);
    // Appends the block; returns its index (-1 when the list cannot grow).
    virtual int32_t AddMemoryBlock(CBlockMemory* block);

    static bool InitializeBlockMemoryPool();
    static void TerminateBlockMemoryPool();

    uint32_t GetBlockCount() const { return m_blocks.Size(); }
    CBlockMemory* GetBlock(uint32_t index) const { return m_blocks[index]; }
    uint32_t GetTotalCapacity() const { return m_ulTotalCapacity; }

    using BlockPool = SndVorn::BasicObjectPool<CBlockMemory>;
    static BlockPool* ms_BlockMemoryPool;

protected:
    static bool Fits(const CBlockMemory* block, uint32_t size, int32_t key) {
        return block->m_lIsUsed == 0 && block->m_ulCapacity >= size && block->m_lKey == key;
    }
    // Destroys one block and gives its object back to the pool it came from.
    virtual void ReleaseBlock(CBlockMemory* block);

    SndVorn::BaseSacVector<CBlockMemory*> m_blocks;
    uint32_t m_ulTotalCapacity = 0;
};

class CDataMemoryManager : public CMemoryManager {
public:
    ~CDataMemoryManager() override;
    // Next fit from the last hit.
    CBlockMemory* GetBlockMemory(uint32_t size, int32_t key) override;
    virtual CDataBlockMemory* GetUnusedBlockMemory(uint32_t size, int32_t key);
    virtual void SetMemoryBlockFree(CDataBlockMemory* block);

    static bool InitializeDataBlockMemoryPool();
    static void TerminateDataBlockMemoryPool();

    int32_t GetLastHit() const { return m_lLastHit; }

    using DataBlockPool = SndVorn::BasicObjectPool<CDataBlockMemory>;
    static DataBlockPool* ms_DataBlockMemoryPool;

protected:
    void ReleaseBlock(CBlockMemory* block) override;

private:
    int32_t m_lLastHit = -1;
};
