// Block memory managers and their two shared pools. A manager destroys its
// blocks (freeing their buffers) and gives the block objects back to their
// pool as it goes, so tools created and destroyed over a long session do not
// keep taking pool slots.
#include "sound/base/snd_blockmem.h"

#include <new>

namespace {

// Creates and destroys the shared object pools, builds the blocks and searches a manager's list
// for a free one. A request first scans m_blocks with Fits; only when nothing fits does NewBlock
// take an element from the pool and AddMemoryBlock append it. Blocks stay in the list until the
// manager is destroyed, so giving one back only marks it unused and keeps its buffer for the next
// request. The pools are static and must be initialised first: without one, GetBlockMemory can
// still hand out listed blocks but cannot add new ones.
template <class Pool>
Pool* CreatePool() {
    void* memory = VuskExt::Memory::Alloc(sizeof(Pool), 4, VuskExt::Memory::MEMORY_DEFAULT,
                                          VuskExt::Memory::ALLOCATOR_DEFAULT);
    if (memory == nullptr) return nullptr;
    auto* pool = new (memory) Pool();
    pool->Create(CMemoryManager::kObjectsPerSegment, Pool::kNoLimit, 1.0f, 0);
    return pool;
}

// Takes the pointer by reference so that it ends up null: a second call returns early, and a later
// initialise call builds a new pool.
template <class Pool>
void DestroyPool(Pool*& pool) {
    if (pool == nullptr) return;
    pool->Destroy();
    pool->~Pool();
    VuskExt::Memory::Free(pool, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    pool = nullptr;
}

// A pool element, built in place; null when the pool gives nothing.
template <class Block, class Pool>
Block* NewBlock(Pool* pool, uint32_t size, int32_t key) {
    if (pool == nullptr) return nullptr;
    Block* element = nullptr;
    pool->AllocateInternal(element);
    // A non-null result may still carry a null m_pBuffer, since the constructor cannot report that
    // its buffer allocation failed.
    return element != nullptr ? new (element) Block(size, key) : nullptr;
}

}  // namespace

// --- blocks --------------------------------------------------------------

CBlockMemory::CBlockMemory(uint32_t size, int32_t key) : m_lKey(key) {
    // With any other key no buffer is allocated, and the block keeps the null pointer and zero
    // capacity of its initialisers.
    if (key == SND_C_BlockOwnsBuffer) {
        m_pBuffer = VuskExt::Memory::Alloc(size, 0, VuskExt::Memory::MEMORY_DEFAULT,
                                           VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    // A failed allocation leaves the capacity at 0, so once the block is marked free, Fits accepts
    // it for requests of 0 bytes only.
    if (m_pBuffer != nullptr) {
        m_ulCapacity = size;
        m_lIsUsed = 1;
    }
}

CBlockMemory::~CBlockMemory() {
    if (m_lKey == SND_C_BlockOwnsBuffer && m_pBuffer != nullptr) {
        VuskExt::Memory::Free(m_pBuffer, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    }
    m_pBuffer = nullptr;
}

void CBlockMemory::SetIsUsed(int32_t used) {
    m_lIsUsed = used;
    if (used != 0) m_lExtra = 0;
}

void CDataBlockMemory::SetIsUsed(int32_t used) {
    CBlockMemory::SetIsUsed(used);
    m_ulReadPosition = 0;
    m_ulFillLevel = 0;
}

// --- managers ------------------------------------------------------------

CMemoryManager::BlockPool* CMemoryManager::ms_BlockMemoryPool = nullptr;
CDataMemoryManager::DataBlockPool* CDataMemoryManager::ms_DataBlockMemoryPool = nullptr;

// Calls are not counted: a repeated one keeps the existing pool, and a single terminate call
// destroys it however many came before.
bool CMemoryManager::InitializeBlockMemoryPool() {
    if (ms_BlockMemoryPool == nullptr) ms_BlockMemoryPool = CreatePool<BlockPool>();
    return ms_BlockMemoryPool != nullptr;
}

void CMemoryManager::TerminateBlockMemoryPool() { DestroyPool(ms_BlockMemoryPool); }

bool CDataMemoryManager::InitializeDataBlockMemoryPool() {
    if (ms_DataBlockMemoryPool == nullptr) ms_DataBlockMemoryPool = CreatePool<DataBlockPool>();
    return ms_DataBlockMemoryPool != nullptr;
}

void CDataMemoryManager::TerminateDataBlockMemoryPool() { DestroyPool(ms_DataBlockMemoryPool); }

CMemoryManager::CMemoryManager() {
    // Without the reserve the vector grows on the first add instead.
    (void)m_blocks.Grow(kReservedBlocks, 0, true);
}

// A virtual call in this destructor could not reach an override of a derived class. A derived
// manager whose blocks come from another pool must therefore empty the list in its own destructor,
// as CDataMemoryManager does.
CMemoryManager::~CMemoryManager() {
    for (uint32_t i = 0; i < m_blocks.Size(); ++i) CMemoryManager::ReleaseBlock(m_blocks[i]);
    m_blocks.Clear();
}

void CMemoryManager::ReleaseBlock(CBlockMemory* block) {
    if (block == nullptr) return;
    if (ms_BlockMemoryPool != nullptr) {
        ms_BlockMemoryPool->Free(block);
    } else {
        block->~CBlockMemory();
    }
}

// On -1 the list does not hold the block and its capacity is not counted, so the caller still has
// to release it.
int32_t CMemoryManager::AddMemoryBlock(CBlockMemory* block) {
    if (!m_blocks.PushBack(block)) return -1;
    m_ulTotalCapacity += block->m_ulCapacity;
    return static_cast<int32_t>(m_blocks.Size() - 1);
}

CBlockMemory* CMemoryManager::GetBlockMemory(uint32_t size, int32_t key) {
    CBlockMemory* found = nullptr;
    // Takes the first block that is large enough, not the closest in size: with free blocks of 400
    // and 200 bytes, a request for 150 gets the one of 400.
    for (uint32_t i = 0; i < m_blocks.Size() && found == nullptr; ++i) {
        if (Fits(m_blocks[i], size, key)) found = m_blocks[i];
    }
    if (found == nullptr) {
        found = NewBlock<CBlockMemory>(ms_BlockMemoryPool, size, key);
        if (found == nullptr) return nullptr;
        if (AddMemoryBlock(found) < 0) {
            ReleaseBlock(found);
            return nullptr;
        }
    }
    found->SetIsUsed(1);
    return found;
}

CDataMemoryManager::~CDataMemoryManager() {
    for (uint32_t i = 0; i < m_blocks.Size(); ++i) ReleaseBlock(m_blocks[i]);
    // Leaves the base destructor, which runs next, an empty list, so no block is released twice or
    // into the wrong pool.
    m_blocks.Clear();
}

void CDataMemoryManager::ReleaseBlock(CBlockMemory* block) {
    if (block == nullptr) return;
    // The cast is unchecked: each block added to this manager has to be a CDataBlockMemory.
    auto* data = static_cast<CDataBlockMemory*>(block);
    if (ms_DataBlockMemoryPool != nullptr) {
        ms_DataBlockMemoryPool->Free(data);
    } else {
        data->~CDataBlockMemory();
    }
}

CDataBlockMemory* CDataMemoryManager::GetUnusedBlockMemory(uint32_t size, int32_t key) {
    const uint32_t count = m_blocks.Size();
    if (count == 0) return nullptr;
    // The last hit counts only as a valid index. At -1, its value before the first hit, the scan
    // starts at 0 and stops at the end of the list.
    const bool wraps = m_lLastHit >= 0 && static_cast<uint32_t>(m_lLastHit) < count;
    const uint32_t start = wraps ? static_cast<uint32_t>(m_lLastHit) : 0;
    uint32_t i = start;
    // With 5 blocks and a last hit of 3 the order is 3, 4, 0, 1, 2, ending on the return to 3. The
    // last hit is tried first, as it may have been freed since.
    do {
        if (Fits(m_blocks[i], size, key)) {
            m_lLastHit = static_cast<int32_t>(i);
            return static_cast<CDataBlockMemory*>(m_blocks[i]);
        }
        ++i;
        if (i == count) {
            if (!wraps) return nullptr;
            i = 0;
        }
    } while (i != start);
    return nullptr;
}

CBlockMemory* CDataMemoryManager::GetBlockMemory(uint32_t size, int32_t key) {
    CDataBlockMemory* found = GetUnusedBlockMemory(size, key);
    if (found == nullptr) {
        // Adding a new block does not move m_lLastHit; only a successful scan does.
        found = NewBlock<CDataBlockMemory>(ms_DataBlockMemoryPool, size, key);
        if (found == nullptr) return nullptr;
        if (AddMemoryBlock(found) < 0) {
            ReleaseBlock(found);
            return nullptr;
        }
    }
    found->SetIsUsed(1);
    return found;
}

void CDataMemoryManager::SetMemoryBlockFree(CDataBlockMemory* block) {
    if (block != nullptr) block->SetIsUsed(0);
}
