// A block of zero-terminated strings loaded from binary data and addressed
// by byte offset (script string tables). One owner thread at a time.
#pragma once

#include <cstdint>

class Tools_StringPool {
public:
    Tools_StringPool();
    ~Tools_StringPool();
    Tools_StringPool(const Tools_StringPool&) = delete;
    Tools_StringPool& operator=(const Tools_StringPool&) = delete;

    // Reads the identifier (u32), the length (u32) and that many bytes with
    // the loader's readers; the cursor advances past them. size is the number
    // of bytes available at the cursor: a length that runs past it (or past
    // memory) refuses the data, leaves the pool and the cursor as they were,
    // and returns false.
    [[nodiscard]] bool Load(char** cursor, uint32_t size);
    // Above the length: a new zeroed buffer of that size takes the strings.
    // 0: the buffer is freed. Otherwise it logs and fails, changing nothing.
    bool ResizeBuffer(uint32_t size);
    // Length 0; the buffer is kept.
    void Flush();
    // The string at offset, or null when offset is not below the length.
    const char* GetString(uint32_t offset) const;

    uint32_t GetIdentifier() const { return m_ulIdentifier; }
    uint32_t GetCapacity() const { return m_ulCapacity; }
    uint32_t GetLength() const { return m_ulLength; }

private:
    void FreeBuffer();

    uint32_t m_ulIdentifier;
    uint32_t m_ulCapacity;  // bytes
    uint32_t m_ulLength;    // bytes in use
    char* m_pBuffer;        // owned; one byte more than the capacity, zero
};
