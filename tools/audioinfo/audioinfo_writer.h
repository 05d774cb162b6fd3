// The writer of the audio information file (AudioInfo.bin): the keys of the
// sound packages that exist. Used by the audio layer's tests, its fuzz seeds,
// the sample disc and the audioinfo command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AudioInfoWriter {

using Bytes = std::vector<uint8_t>;

// Layout, all words 32-bit little-endian, no header:
//   +0        count
//   +4 + 4i   key i, for i < count (in the order given, repeats kept)
Bytes Write(const std::vector<uint32_t>& keys);

// Keys from text, one a line, decimal or 0x-hexadecimal; '#' starts a
// comment. False with a message naming the line for anything else.
bool ReadKeys(const std::string& text, std::vector<uint32_t>* keys, std::string* error);

}  // namespace AudioInfoWriter
