// Writers of the audio modifiers' records: the 3-D sound zone (type 15),
// the reverb zone (type 59) and the sound bank (type 64).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/object/object_writer.h"

namespace ObjWriter {

constexpr uint32_t kSoundZoneType = 15;
constexpr uint32_t kReverbZoneType = 59;
constexpr uint32_t kSoundBankType = 64;

// One message of a list: the event id, the message kind, the audio type.
struct SoundMessage {
    uint32_t eventId = 0;
    uint32_t kind = 1;
    uint32_t audioType = 13;
};
// A zone in the owner's frame: kind 2 a sphere (centre, radius), kind 1 a
// box (maximum corner, minimum corner); other kinds carry no shape.
struct SoundZoneShape {
    uint8_t kind = 2;
    std::array<float, 6> values = {0, 0, 0, 1, 0, 0};
};
struct SoundZone {
    int32_t version = 5;
    uint32_t flags = 0;  // 0x8 no object, 0x10 portal
    std::vector<SoundMessage> entry, exit;
    SoundZoneShape entryZone;
    SoundZoneShape exitZone;  // written only with exit messages outside portal mode
    uint32_t detectionMode = 0;
    // Bytes of an unknown version's body, counted by its size word.
    std::vector<uint8_t> otherBody;
};
Bytes WriteSoundZone(const SoundZone& zone);

struct ReverbZone {
    uint32_t version = 1;
    uint32_t reverbType = 0;
    std::vector<uint8_t> otherBody;  // another version's body
};
Bytes WriteReverbZone(const ReverbZone& zone);

// has-bank 0 writes one word; otherwise the key follows (kNoKey: none).
Bytes WriteSoundBank(bool hasBank, uint32_t key);

}  // namespace ObjWriter
