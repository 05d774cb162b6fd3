// What the mixer's tests share: a synchronous mixer capturing its output,
// audio memory from the MEM2 arena, and voices set up for plain playback.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "platform/sc/sc.h"

namespace ax_test {

// Audio memory the mixer may read (the arena; never given back).
template <typename T>
T* AudioAlloc(size_t count) {
    OSInit();
    auto* p = static_cast<T*>(OSAllocFromMEM2ArenaLo(static_cast<uint32_t>(count * sizeof(T)), 32));
    std::memset(p, 0, count * sizeof(T));
    return p;
}

// A folder of the test's own, removed with its files: two runs of the tests
// at once never write one file.
class OwnFolder {
public:
    OwnFolder() {
        std::string pattern = ::testing::TempDir() + "ax_test_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    }
    ~OwnFolder() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    bool Ok() const { return !root_.empty(); }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

class Mixer : public ::testing::Test {
public:
    void SetUp() override {
        OSInit();
        saved_ = SCHostGetSettings();
        Start(SC_SOUND_MODE_STEREO);
    }
    void TearDown() override {
        AXQuit();
        SCHostSetSettings(saved_);
        AXFXSetHooks(nullptr, nullptr);
    }
    // Restarts the mixer as a console with the given sound setting.
    void Start(uint8_t soundMode, std::string wavPath = {}) {
        AXQuit();
        SCHostSettings settings = saved_;
        settings.soundMode = soundMode;
        SCHostSetSettings(settings);
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .wavPath = wavPath, .capture = true}));
        AXInit();
        AXSetMasterVolume(0x8000);
    }
    // Mixes the frames and returns their interleaved samples.
    static std::vector<int16_t> Mix(uint32_t frames) {
        AXHostMixFrames(frames);
        return AXHostTakeOutput();
    }
    // A running 16-bit PCM voice over samples [0, count), without rate
    // conversion, heard at full volume on the main left bus.
    static AXVPB* PcmVoice(const int16_t* data, uint32_t count, bool loop) {
        uint32_t start = AXHostPhysical(data) / 2;
        return RunningVoice({static_cast<uint16_t>(loop ? 1 : 0), AX_PB_FORMAT_PCM16, start, start + count - 1, start});
    }
    // A voice over the addresses, running, heard at full volume on the left.
    static AXVPB* RunningVoice(const AXPBADDR& addr, const AXPBADPCM* adpcm = nullptr,
                               const AXPBADPCMLOOP* loop = nullptr) {
        AXVPB* v = AXAcquireVoice(16, nullptr, 0);
        AXSetVoiceAddr(v, &addr);
        if (adpcm != nullptr) AXSetVoiceAdpcm(v, adpcm);
        if (loop != nullptr) AXSetVoiceAdpcmLoop(v, loop);
        AXPBMIX mix{};
        mix.vL = 0x8000;
        AXSetVoiceMix(v, &mix);
        AXSetVoiceState(v, AX_PB_STATE_RUN);
        return v;
    }

private:
    SCHostSettings saved_{};
};

}  // namespace ax_test
