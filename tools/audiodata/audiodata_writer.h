// Writers of the audio layer's small bigfile files: a sound bank (version 1:
// its name, then per slot a present word and, when present, the event's name
// and nine words) and an inaudible-sector list (world keys, one word each in
// the binary form, a key and a skipped word otherwise). Little-endian, as
// bigfile data is. Used by the tests, the fuzz seeds and the audiodata
// command.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace AudioDataWriter {

using Bytes = std::vector<uint8_t>;

struct BankEvent {
    bool present = true;
    std::string name;
    // The nine stored words; the editor id is word 1, the audio type word 2.
    std::array<uint32_t, 9> words = {0xFFFFFFFF, 0xFFFFFFFF, 13, 1, 0, 0, 0, 0, 0};
};

// An event of the bank with its editor id and audio type, other words as a
// new event has them.
BankEvent Event(uint32_t soundId, int32_t audioType, const std::string& name = "");
BankEvent Empty();

// Names longer than 254 bytes are cut (the field keeps a terminating zero).
Bytes BankImage(const std::string& name, const std::vector<BankEvent>& slots, uint32_t version = 1);
Bytes SectorsImage(const std::vector<uint32_t>& ids, bool binary);

}  // namespace AudioDataWriter
