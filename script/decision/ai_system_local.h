// Shared only by the decision system's files: the bounded reader of the
// file's little-endian values. A read past the end fails the reader, and
// every later read gives 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class AIReader {
public:
    AIReader(const uint8_t* data, uint32_t size) : m_p(data), m_end(data + size) {}
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    uint32_t Left() const { return static_cast<uint32_t>(m_end - m_p); }
    uint32_t U32() {
        uint8_t b[4] = {};
        Take(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint16_t U16() {
        uint8_t b[2] = {};
        Take(b, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    float F32() {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // count words; a count the rest of the file cannot hold fails before
    // anything is allocated.
    bool Words(std::vector<uint32_t>& out, uint32_t count) {
        if (!m_ok || count > Left() / 4) {
            m_ok = false;
            return false;
        }
        out.resize(count);
        for (uint32_t& w : out) w = U32();
        return m_ok;
    }
    bool Bytes(std::vector<char>& out, uint32_t count) {
        if (!m_ok || count > Left()) {
            m_ok = false;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(m_p), reinterpret_cast<const char*>(m_p) + count);
        m_p += count;
        return true;
    }

private:
    void Take(uint8_t* to, uint32_t n) {
        if (!m_ok || Left() < n) {
            m_ok = false;
            return;
        }
        std::memcpy(to, m_p, n);
        m_p += n;
    }
    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_ok = true;
};

// Severity 3 and 2 lines of the decision system go to log channel 2.
constexpr uint32_t AI_Cul_SystemLogId = 2;

// A file of the default bigfile read whole through its temporary read (the
// buffer lives until the next read); null with *size 0 when there is none.
const char* AI_pc_ReadDecisionFile(uint32_t key, uint32_t* size);
