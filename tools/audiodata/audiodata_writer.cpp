/*
 * Builds both file images in memory by appending to a byte vector, through one helper for
 * little-endian words and one for fixed-width names, so the result does not depend on the host's
 * byte order.
 */
#include "tools/audiodata/audiodata_writer.h"

namespace AudioDataWriter {

namespace {

constexpr size_t kNameBytes = 255;

void Word(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Name(Bytes& out, const std::string& name) {
    // A 300-byte name keeps 254 bytes and gets one zero; a 10-byte name gets 245 zeros. The field
    // is 255 bytes either way.
    const size_t kept = name.size() < kNameBytes ? name.size() : kNameBytes - 1;
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), kNameBytes - kept, 0);
}

}  // namespace

BankEvent Event(uint32_t soundId, int32_t audioType, const std::string& name) {
    BankEvent e;
    e.name = name;
    e.words[1] = soundId;
    e.words[2] = static_cast<uint32_t>(audioType);
    return e;
}

BankEvent Empty() {
    BankEvent e;
    e.present = false;
    return e;
}

Bytes BankImage(const std::string& name, const std::vector<BankEvent>& slots, uint32_t version) {
    Bytes out;
    Word(out, version);
    Name(out, name);
    Word(out, static_cast<uint32_t>(slots.size()));
    for (const BankEvent& e : slots) {
        Word(out, e.present ? 1 : 0);
        // An empty slot is its present word alone, 4 bytes; a filled one takes 4 + 255 + 36 = 295.
        if (!e.present) continue;
        Name(out, e.name);
        for (uint32_t w : e.words) Word(out, w);
    }
    return out;
}

Bytes SectorsImage(const std::vector<uint32_t>& ids, bool binary) {
    Bytes out;
    for (uint32_t id : ids) {
        Word(out, id);
        if (!binary) Word(out, 0);
    }
    return out;
}

}  // namespace AudioDataWriter
