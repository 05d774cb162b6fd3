// libFuzzer target: recorded remote input. The input is a recording's text.
// One that parses is written back, read again and compared: both scripts
// give the same frames bit for bit, and writing the second gives the same
// text. A refusal names a line of the input.
// WPAD_FUZZ_SEED_DIR=<dir> writes a few recordings made by the writer into
// <dir> at start-up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmake/fuzz_seeds.h"
#include "platform/wpad/wpad_host.h"

namespace {

// Longer scripts are parsed but not written back, so that one run stays
// short; the writer's loop is the same for every frame.
constexpr uint32_t kRoundTripFrames = 4096;

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool SameRemote(const WPADHostRemote& a, const WPADHostRemote& b) {
    if (a.present != b.present) return false;
    if (!a.present) return true;
    return a.deviceType == b.deviceType && a.buttons == b.buttons &&
           a.sampleCount == b.sampleCount &&
           SameBits(a.accel, b.accel, sizeof(KPADVec3) * a.sampleCount) &&
           SameBits(&a.pointer, &b.pointer, sizeof a.pointer) &&
           a.pointerValid == b.pointerValid && SameBits(&a.distance, &b.distance, sizeof a.distance) &&
           SameBits(&a.horizon, &b.horizon, sizeof a.horizon) && a.batteryLevel == b.batteryLevel &&
           a.batteryLow == b.batteryLow && a.error == b.error && a.speakerBusy == b.speakerBusy &&
           a.infoRefusals == b.infoRefusals;
}

void WriteSeeds(const char* folder) {
    WPADHostScript script;
    script.Connect(0, 0).Connect(2, 1).Connect(4, 3, WPAD_DEV_REMOTE_STICK).Length(12);
    script.Accel(0, 0, {0.25f, -1.0f, -0.0f}).Samples(3, 1, {{1, 2, 3}, {-0.5f, 0, 1e-30f}});
    script.Pointer(1, 0, {0.5f, -0.25f}, 2, 1.75f).Horizon(1, 0, {-0.0f, 1.0f});
    script.Buttons(5, 0, 0x8001).Battery(6, 3, 1, true).SampleError(7, 1, -3);
    script.SpeakerBusy(8, 0, 2).RefuseInfo(8, 1, 1).Disconnect(9, 1).Disconnect(10, 0).GameStart(11);
    const std::string path = std::string(folder) + "/recording_0";
    if (WPADHostWriteRecording(&script, path.c_str()) != WPADRecordingResult::Ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSSetReportHook([](const char*) {});
    if (const char* folder = fuzzseeds::Folder("WPAD_FUZZ_SEED_DIR")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WPADHostScript first;
    uint32_t line = 0;
    const WPADRecordingResult parsed =
        WPADHostParseRecording(reinterpret_cast<const char*>(data), size, &first, &line);
    if (parsed != WPADRecordingResult::Ok) {
        if (line == 0 || first.FrameCount() != 0) __builtin_trap();
        return 0;
    }
    if (first.FrameCount() > kRoundTripFrames) return 0;
    std::string text;
    if (WPADHostFormatRecording(&first, &text) != WPADRecordingResult::Ok) __builtin_trap();
    WPADHostScript second;
    if (WPADHostParseRecording(text.data(), text.size(), &second, &line) != WPADRecordingResult::Ok) {
        __builtin_trap();
    }
    first.Rewind();
    WPADHostRemote a[WPAD_MAX_CONTROLLERS];
    WPADHostRemote b[WPAD_MAX_CONTROLLERS];
    while (first.NextFrame(a)) {
        if (!second.NextFrame(b)) __builtin_trap();
        for (int32_t ch = 0; ch < WPAD_MAX_CONTROLLERS; ++ch) {
            if (!SameRemote(a[ch], b[ch])) __builtin_trap();
        }
    }
    if (second.NextFrame(b)) __builtin_trap();
    second.Rewind();
    std::string again;
    if (WPADHostFormatRecording(&second, &again) != WPADRecordingResult::Ok || again != text) {
        __builtin_trap();
    }
    return 0;
}
