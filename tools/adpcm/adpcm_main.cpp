// adpcmenc: encodes raw 16-bit little-endian mono PCM into the console's
// 4-bit ADPCM. Writes the eight coefficient pairs (16 big-endian words), the
// loop context (header, two history samples: 3 big-endian words, zero
// without a loop) and the 8-byte frames.
//   adpcmenc IN.raw OUT.adpcm [LOOP_START_SAMPLE]
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/adpcm/adpcm_writer.h"

namespace {

// Written by shifts, so the order does not depend on the host: 0x1234 gives 12 34, and a
// coefficient of -2048 gives F8 00.
void PutBE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: adpcmenc IN.raw OUT.adpcm [LOOP_START_SAMPLE]\n");
        // Bad arguments end with 2, files that cannot be used with 1.
        return 2;
    }
    // Stands for no loop. Zero is a real start, the first sample.
    int64_t loop = -1;
    if (argc == 4) {
        const char* end = argv[3] + std::strlen(argv[3]);
        auto [at, error] = std::from_chars(argv[3], end, loop);
        // The whole argument has to be a number: 12x stops before its end, an empty one or one too
        // large sets the error, and a negative one parses and is caught by the last test.
        if (error != std::errc() || at != end || loop < 0) {
            std::fprintf(stderr, "adpcmenc: '%s' is not a sample index\n", argv[3]);
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "adpcmenc: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (raw.size() % 2 != 0 || raw.empty()) {
        std::fprintf(stderr, "adpcmenc: %s is not whole 16-bit samples\n", argv[1]);
        return 1;
    }
    std::vector<int16_t> pcm(raw.size() / 2);
    // Low byte first: 00 80 gives 0x8000, which the cast turns into -32768.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    // An index equal to the count is refused too, so the encoder finds a frame that holds the loop
    // start.
    if (loop >= static_cast<int64_t>(pcm.size())) {
        std::fprintf(stderr, "adpcmenc: the loop starts past the %zu samples\n", pcm.size());
        return 2;
    }
    AdpcmWriter::Encoded e = AdpcmWriter::Encode(pcm.data(), static_cast<uint32_t>(pcm.size()), loop);
    std::vector<uint8_t> out;
    for (auto& pair : e.coefs) {
        PutBE16(out, static_cast<uint16_t>(pair[0]));
        PutBE16(out, static_cast<uint16_t>(pair[1]));
    }
    // These three words bring the part before the frames to 38 bytes, so 28 samples in two frames
    // make a file of 54.
    PutBE16(out, e.loopPredScale);
    PutBE16(out, static_cast<uint16_t>(e.loopYn1));
    PutBE16(out, static_cast<uint16_t>(e.loopYn2));
    out.insert(out.end(), e.frames.begin(), e.frames.end());
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "adpcmenc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
