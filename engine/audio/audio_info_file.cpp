// The audio information file's reader: bytes in, keys out, nothing else
// (the loading manager reads the file from the disc).
#include "engine/audio/audio_loading.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

AudioInfoResult AUDIO_ReadAudioInfo(const uint8_t* data, size_t size, std::set<uint32_t>* keys) {
    if (data == nullptr || size < 4) return AudioInfoResult::NoCount;
    const uint32_t count = Le32(data);
    const size_t present = (size - 4) / 4;
    const size_t read = count < present ? count : present;
    for (size_t i = 0; i < read; ++i) keys->insert(Le32(data + 4 + 4 * i));
    return read < count ? AudioInfoResult::ShortKeys : AudioInfoResult::Ok;
}
