// Fuzzes the audio information file's reader: an input is the file. Every
// key read must lie inside the input, and a file that keeps its count must
// give back exactly its distinct keys. Seeds are made by the audio
// information writer into AUDIO_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "cmake/fuzz_seeds.h"
#include "engine/audio/audio_loading.h"
#include "tools/audioinfo/audioinfo_writer.h"

namespace {

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("AUDIO_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using AudioInfoWriter::Write;
    (void)fuzzseeds::Write(folder, "empty", Write({}));
    (void)fuzzseeds::Write(folder, "one", Write({0x3D000C40u}));
    (void)fuzzseeds::Write(folder, "repeats", Write({7, 7, 0xFFFFFFFFu, 1}));
    AudioInfoWriter::Bytes cut = Write({1, 2, 3});
    cut.resize(cut.size() - 6);
    (void)fuzzseeds::Write(folder, "cut", cut);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::set<uint32_t> keys;
    const AudioInfoResult result = AUDIO_ReadAudioInfo(data, size, &keys);
    if (size < 4) {
        if (result != AudioInfoResult::NoCount || !keys.empty()) std::abort();
        return 0;
    }
    const uint64_t count = Le32(data);
    const bool whole = 4 + 4 * count <= size;
    if ((result == AudioInfoResult::Ok) != whole) std::abort();
    std::set<uint32_t> expected;
    for (uint64_t i = 0; i < count && 4 + 4 * (i + 1) <= size; ++i) expected.insert(Le32(data + 4 + 4 * i));
    if (keys != expected) std::abort();
    return 0;
}
