// audioinfo KEYS.txt OUT.bin: writes the audio information file listing the
// keys of KEYS.txt (one a line). Exit code 1 with a message on a bad line or
// a file that cannot be read or written.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/audioinfo/audioinfo_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: audioinfo KEYS.txt OUT.bin\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "audioinfo: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<uint32_t> keys;
    std::string error;
    if (!AudioInfoWriter::ReadKeys(text.str(), &keys, &error)) {
        std::fprintf(stderr, "audioinfo: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const AudioInfoWriter::Bytes bytes = AudioInfoWriter::Write(keys);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "audioinfo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
