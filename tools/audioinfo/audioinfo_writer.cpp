// The audio information file's writer and its key list.
#include "tools/audioinfo/audioinfo_writer.h"

#include <charconv>
#include <sstream>

namespace AudioInfoWriter {

namespace {

void PutLe(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string Trimmed(const std::string& line) {
    // Without a '#', find gives npos and substr keeps the whole line. Stripping '\r' below lets
    // files with Windows line ends through.
    std::string s = line.substr(0, line.find('#'));
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

Bytes Write(const std::vector<uint32_t>& keys) {
    Bytes out;
    out.reserve(4 + 4 * keys.size());
    PutLe(out, static_cast<uint32_t>(keys.size()));
    for (const uint32_t key : keys) PutLe(out, key);
    return out;
}

bool ReadKeys(const std::string& text, std::vector<uint32_t>* keys, std::string* error) {
    std::istringstream in(text);
    std::string line;
    // Keys gather in a local list and move to the caller's only at the end, so a bad line leaves
    // *keys unchanged.
    std::vector<uint32_t> read;
    // Blank and comment lines advance the number too, so the message matches what a text editor
    // shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string word = Trimmed(line);
        if (word.empty()) continue;
        const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        const char* first = word.data() + (hex ? 2 : 0);
        const char* last = word.data() + word.size();
        uint32_t key = 0;
        const auto [end, fault] = std::from_chars(first, last, key, hex ? 16 : 10);
        // The first test catches overflow such as 4294967296 and words without a leading digit,
        // such as -3; the second catches leftovers, such as the "ab" of 12ab.
        if (fault != std::errc() || end != last) {
            *error = "line " + std::to_string(number) + ": \"" + word + "\" is not a 32-bit key";
            return false;
        }
        read.push_back(key);
    }
    *keys = std::move(read);
    return true;
}

}  // namespace AudioInfoWriter
