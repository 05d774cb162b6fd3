// The personality file writer (personality_writer.h): little-endian, no padding.
#include "tools/decision/personality_writer.h"

namespace PersonalityWriter {
namespace {

void U16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void U32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The header takes 16 bytes and holds the counts of values and moments ahead of both lists. Those
// counts are 16 bits wide, so neither list may exceed 65535 entries.
Bytes Build(const Personality& p) {
    Bytes out;
    U16(out, p.version);
    U16(out, p.second);
    U16(out, static_cast<uint16_t>(p.values.size()));
    U16(out, static_cast<uint16_t>(p.moments.size()));
    U32(out, static_cast<uint32_t>(p.value));
    U32(out, p.nameCrc);
    for (int32_t v : p.values) U32(out, static_cast<uint32_t>(v));
    for (const Moment& m : p.moments) {
        U32(out, static_cast<uint32_t>(m.value));
        // Each moment carries its own 32-bit pair count, since moments differ in length: two pairs
        // make 8 + 2 * 8 = 24 bytes.
        U32(out, static_cast<uint32_t>(m.pairs.size()));
        for (const auto& [a, b] : m.pairs) {
            U32(out, static_cast<uint32_t>(a));
            U32(out, static_cast<uint32_t>(b));
        }
    }
    // The length is written even when there are no extra bytes, as a zero.
    U32(out, static_cast<uint32_t>(p.extra.size()));
    out.insert(out.end(), p.extra.begin(), p.extra.end());
    return out;
}

}  // namespace PersonalityWriter
