// The engine's CRC-32 (no final inversion). Pure; any thread.
#include "engine/base/math/bas.h"

constinit const BAS_CRC32 BAS_g_CRC32;

uint32_t BAS_CRC32::Get_CRC(const void* data, uint32_t length) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ m_table[(crc & 0xFFu) ^ bytes[i]];
    return crc;
}
