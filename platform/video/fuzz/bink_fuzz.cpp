// Fuzzes the video kit's open and decode path: an input is a whole video
// file. An opened file has every frame decoded into registered buffers (at
// most 64), forward and after a jump back. A sound back end is open, so a
// file's sound track is decoded too (no mixer runs: nothing is played).
// Seeds are made by the video writer into BINK_FUZZ_SEED_DIR when it is set.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/video/bink.h"
#include "platform/video/testing/bink_buffers.h"
#include "tools/video/video_writer.h"

namespace {

void WriteSeed(const std::string& folder, const std::string& name, const VideoWriteConfig& config) {
    std::string error;
    const std::vector<uint8_t> file = VID_WriteNumberedVideo(config, &error);
    if (file.empty()) std::abort();
    (void)fuzzseeds::Write(folder, name, file);
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("BINK_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    VideoWriteConfig small;
    small.width = 16;
    small.height = 16;
    small.frameCount = 3;
    WriteSeed(folder, "small", small);
    VideoWriteConfig odd;
    odd.width = 34;
    odd.height = 18;
    odd.frameCount = 6;
    odd.keyFrameInterval = 4;
    odd.framesPerSecond = 30;
    WriteSeed(folder, "odd_size", odd);
    VideoWriteConfig intra;
    intra.frameCount = 4;
    intra.keyFrameInterval = 1;
    intra.quantiser = 20;
    WriteSeed(folder, "all_key_frames", intra);
    VideoWriteConfig sound;
    sound.width = 16;
    sound.height = 16;
    sound.frameCount = 5;
    sound.soundRate = 22050;
    for (uint32_t i = 0; i < 22050 / 5; ++i)
        sound.sound.push_back(static_cast<int16_t>(6000 * std::sin(2 * 3.14159265 * 440 * i / 22050.0)));
    WriteSeed(folder, "with_sound", sound);
}

void* SoundAlloc(unsigned int bytes) { return std::malloc(bytes); }
void SoundFree(void* block) { std::free(block); }
const BINKAXMEMORY kSoundMemory{SoundAlloc, SoundFree};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    BinkSetSoundSystem(BinkOpenAX, reinterpret_cast<uintptr_t>(&kSoundMemory));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BINK* bink = BinkHostOpenMemory(data, size, BINKNOFRAMEBUFFERS | BINKALPHA);
    if (bink == nullptr) {
        if (BinkGetError()[0] == '\0') std::abort();
        return 0;
    }
    const binktest::Buffers buffers(bink);  // exact-size planes: a write past one is caught
    const uint32_t frames = bink->Frames < 64 ? bink->Frames : 64;
    for (uint32_t n = 0; n < frames; ++n) {
        BinkDoFrame(bink);
        BinkNextFrame(bink);
    }
    BinkGoto(bink, 1, 0);
    BinkDoFrame(bink);
    BinkClose(bink);
    return 0;
}
