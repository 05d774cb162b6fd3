// audiodata: writes the audio layer's small bigfile files by hand.
//   audiodata bank <out> <name> <event>...     each event <id hex>:<audio type>, or - for an empty slot
//   audiodata sectors <out> [binary] <key hex>...
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/audiodata/audiodata_writer.h"

namespace {

namespace W = AudioDataWriter;

// True only when the whole image reached the file; a failed open, a short write and a failed close
// are all reported alike.
bool Save(const char* path, const W::Bytes& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close is evaluated first, so the handle is released even after a short write. Its result
    // counts because buffered bytes may only reach the disk, and fail there, at the close.
    return std::fclose(f) == 0 && ok;
}

bool Hex(const std::string& text, uint32_t* value) {
    const char* begin = text.data();
    // A bare "0x" keeps its prefix: the parser then reads the 0, stops at the x, and the end check
    // below refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) begin += 2;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(begin, end, *value, 16);
    // All of the text has to be digits that fit 32 bits, so "12g", an empty text and "100000000"
    // fail.
    return ec == std::errc{} && at == end && begin != end;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: audiodata bank <out> <name> <id hex>:<audio type>|- ...\n"
                 "       audiodata sectors <out> [binary] <world key hex> ...\n");
    return 2;
}

int Write(const char* path, const W::Bytes& bytes) {
    if (Save(path, bytes)) return 0;
    std::fprintf(stderr, "audiodata: cannot write %s\n", path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Three arguments after the command are not required: a bank without events is valid and comes
    // out as 263 bytes (version, name field, slot count 0).
    if (argc >= 4 && std::strcmp(argv[1], "bank") == 0) {
        std::vector<W::BankEvent> slots;
        for (int i = 4; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "-") {
                // An empty slot still takes its place in the list, so the events after it keep
                // their slot numbers.
                slots.push_back(W::Empty());
                continue;
            }
            const size_t colon = arg.find(':');
            uint32_t id = 0;
            int32_t type = 0;
            const std::string typeText = colon == std::string::npos ? "" : arg.substr(colon + 1);
            if (colon == std::string::npos || !Hex(arg.substr(0, colon), &id) ||
                std::from_chars(typeText.data(), typeText.data() + typeText.size(), type).ec != std::errc{}) {
                std::fprintf(stderr, "audiodata: '%s' is not <id hex>:<audio type> or -\n", arg.c_str());
                return 2;
            }
            slots.push_back(W::Event(id, type));
        }
        return Write(argv[2], W::BankImage(argv[3], slots));
    }
    if (argc >= 3 && std::strcmp(argv[1], "sectors") == 0) {
        int first = 3;
        // Only the argument right after the output path can choose the binary form. The word
        // cannot be mistaken for a key, since "i" is no hex digit.
        const bool binary = argc > 3 && std::strcmp(argv[3], "binary") == 0;
        if (binary) ++first;
        std::vector<uint32_t> ids;
        for (int i = first; i < argc; ++i) {
            uint32_t id = 0;
            if (!Hex(argv[i], &id)) {
                std::fprintf(stderr, "audiodata: '%s' is not a world key in hex\n", argv[i]);
                // Every key is parsed before Write opens the output, so a bad argument leaves an
                // existing file as it was.
                return 2;
            }
            ids.push_back(id);
        }
        return Write(argv[2], W::SectorsImage(ids, binary));
    }
    return Usage();
}
