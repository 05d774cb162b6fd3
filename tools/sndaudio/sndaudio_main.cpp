// sndaudio <pcm|ima|ogg> <input.raw> <output> <channels> [rate] [quality]:
// encodes raw 16-bit little-endian interleaved samples for the decoders.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/sndaudio/sndaudio_writer.h"

// Loads the whole input, turns it into samples and hands them to the builder named by the first
// argument. It returns 2 for too few arguments and 1 for a failed read, encode or write.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sndaudio <pcm|ima|ogg> <input.raw> <output> <channels> [rate] [quality]\n");
        return 2;
    }
    const char* kind = argv[1];
    // Text that is not a number gives 0, which the ima and ogg builders refuse; pcm does not look
    // at the channel count. Rate and quality matter to ogg only.
    const uint32_t channels = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const uint32_t rate = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 32000;
    const float quality = argc > 6 ? std::strtof(argv[6], nullptr) : 0.4f;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sndaudio: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an odd last byte: 5 bytes give 2 samples.
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Joined byte by byte, so the host's byte order plays no part: 00 80 gives -32768.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
    }
    SndAudioWriter::Bytes bytes;
    std::string error;
    bool built = false;
    if (std::strcmp(kind, "pcm") == 0) {
        bytes = SndAudioWriter::BuildPcm(samples);
        built = true;
    } else if (std::strcmp(kind, "ima") == 0) {
        built = SndAudioWriter::BuildIma(samples, channels, &bytes, &error);
    } else if (std::strcmp(kind, "ogg") == 0) {
        built = SndAudioWriter::BuildOggVorbis(samples, channels, rate, quality, &bytes, &error);
    } else {
        error = "the kind is pcm, ima or ogg";
    }
    if (!built) {
        std::fprintf(stderr, "sndaudio: %s\n", error.c_str());
        return 1;
    }
    // Opened only after a successful build, so a refused input does not truncate an existing
    // output file.
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "sndaudio: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
