// String pools. The buffer always has one zero byte past its capacity, so a
// last string that the data left unterminated still ends inside the buffer.
#include "engine/base/stringpool.h"

#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"

namespace {

// Asks for one byte more than the capacity and clears the whole block. UINT32_MAX is refused
// first, since adding one would wrap to 0.
char* AllocZeroed(uint32_t capacity) {
    if (capacity == UINT32_MAX) return nullptr;
    auto* buffer = static_cast<char*>(_MEM_p_Alloc(capacity + 1, "Tools_StringPool"));
    if (buffer != nullptr) std::memset(buffer, 0, capacity + 1);
    return buffer;
}

}  // namespace

Tools_StringPool::Tools_StringPool()
    : m_ulIdentifier(0), m_ulCapacity(0), m_ulLength(0), m_pBuffer(nullptr) {}

Tools_StringPool::~Tools_StringPool() { FreeBuffer(); }

// Length drops to 0 together with the pointer, so GetString never offsets a null buffer. The
// identifier is left alone.
void Tools_StringPool::FreeBuffer() {
    if (m_pBuffer != nullptr) _MEM_Free(m_pBuffer);
    m_pBuffer = nullptr;
    m_ulCapacity = 0;
    m_ulLength = 0;
}

bool Tools_StringPool::Load(char** cursor, uint32_t size) {
    if (size < 8) {
        LOG_Msg(0, 2, "Tools_StringPool::Load, failed, %u bytes cannot hold the header\n", size);
        return false;
    }
    // Reads move this copy; the caller's cursor is updated only after the last step that can fail.
    char* at = *cursor;
    const uint32_t identifier = _LOA_ReadULong(&at, LOA_eBinFlags_Field);
    const uint32_t length = _LOA_ReadULong(&at, LOA_eBinFlags_Field);
    // size is at least 8 here, so the subtraction cannot wrap. Testing length + 8 against size
    // would let 0xFFFFFFFF wrap to 7 and pass.
    if (length > size - 8) {
        LOG_Msg(0, 2, "Tools_StringPool::Load, failed, %u bytes of strings announced, %u present\n",
                length, size - 8);
        return false;
    }
    char* buffer = nullptr;
    if (length != 0) {
        buffer = AllocZeroed(length);
        if (buffer == nullptr) {
            LOG_Msg(0, 2, "Tools_StringPool::Load, failed, no memory for %u bytes\n", length);
            return false;
        }
        _LOA_ReadCharArray(&at, buffer, length, LOA_eBinFlags_Field);
    }
    // The old buffer goes only once the new one is filled, so a failed load keeps the old strings.
    FreeBuffer();
    m_ulIdentifier = identifier;
    m_ulCapacity = length;
    m_ulLength = length;
    m_pBuffer = buffer;
    *cursor = at;
    return true;
}

bool Tools_StringPool::ResizeBuffer(uint32_t size) {
    if (size == 0) {
        FreeBuffer();
        return true;
    }
    // Equal is refused too: with 7 bytes in use, 7 fails.
    if (size <= m_ulLength) {
        LOG_Msg(0, 2,
                "Tools_StringPool::ResizeBuffer, failed, cannot resize to a size smaller than the "
                "current use\n");
        return false;
    }
    char* buffer = AllocZeroed(size);
    if (buffer == nullptr) {
        LOG_Msg(0, 2, "Tools_StringPool::ResizeBuffer, failed, no memory for %u bytes\n", size);
        return false;
    }
    // An empty pool may have no buffer, and memcpy must not be given null.
    if (m_ulLength != 0) std::memcpy(buffer, m_pBuffer, m_ulLength);
    if (m_pBuffer != nullptr) _MEM_Free(m_pBuffer);
    m_pBuffer = buffer;
    m_ulCapacity = size;
    return true;
}

// After this, ResizeBuffer accepts any size and carries no old bytes over.
void Tools_StringPool::Flush() { m_ulLength = 0; }

const char* Tools_StringPool::GetString(uint32_t offset) const {
    if (offset >= m_ulLength) return nullptr;
    return m_pBuffer + offset;
}
