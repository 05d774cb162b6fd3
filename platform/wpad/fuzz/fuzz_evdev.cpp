// libFuzzer target: a Wii Remote's kernel event streams, read by the program's
// own reader. The input's first two bytes (little-endian) are how many of the
// rest go to the buttons' stream; the others go to the accelerometer's. Both
// are written into pipes of a folder shaped as the sysfs input class; the
// remote must give one frame of sane values (samples finite, within the
// driver's range, at most a frame's worth; buttons the console's), then go
// when its streams end.
// WPAD_EVDEV_FUZZ_SEED_DIR=<dir> writes a few streams made from the driver's
// event codes into <dir> at start-up.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/wpad/wpad_fake_kernel.h"
#include "platform/wpad/wpad_live.h"

namespace {

// What a pipe surely holds without a reader taking it.
constexpr size_t kStreamMax = 32 * 1024;
// The driver's ten bits over the lowest counts per g the calibration takes.
constexpr float kAccelMaxG = 1023.0f / WPADAccelCalibration::kCountsPerGMin;

std::string Stream(std::initializer_list<WPADEvdevEvent> events) {
    std::string bytes;
    for (const WPADEvdevEvent& e : events) {
        input_event raw{};
        raw.type = e.type;
        raw.code = e.code;
        raw.value = e.value;
        bytes.append(reinterpret_cast<const char*>(&raw), sizeof raw);
    }
    return bytes;
}

void WriteSeed(const char* folder, const char* name, const std::string& buttons, const std::string& accel) {
    std::string input;
    input.push_back(char(buttons.size() & 0xFF));
    input.push_back(char(buttons.size() >> 8));
    input += buttons + accel;
    if (!fuzzseeds::Write(folder, name, input.data(), input.size())) std::abort();
}

void WriteSeeds(const char* folder) {
    const std::string pressA = Stream({{EV_KEY, BTN_A, 1}, {EV_SYN, SYN_REPORT, 0}});
    const std::string still = Stream({{EV_ABS, ABS_RX, 0}, {EV_ABS, ABS_RY, 0}, {EV_ABS, ABS_RZ, 100},
                                      {EV_SYN, SYN_REPORT, 0}});
    std::string swing;
    for (int i = 0; i < 12; ++i)
        swing += Stream({{EV_ABS, ABS_RX, i * 40 - 200}, {EV_ABS, ABS_RZ, 100 - i}, {EV_SYN, SYN_REPORT, 0}});
    WriteSeed(folder, "still", "", still);
    WriteSeed(folder, "press_and_swing", pressA + Stream({{EV_KEY, BTN_MODE, 1}, {EV_SYN, SYN_REPORT, 0}}), swing);
    WriteSeed(folder, "dropped_and_absurd", Stream({{EV_SYN, SYN_DROPPED, 0}, {EV_KEY, BTN_B, 1}}),
              still + Stream({{EV_ABS, ABS_RY, 5000}, {EV_SYN, SYN_REPORT, 0}}) + still.substr(0, 30));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSSetReportHook([](const char*) {});
    if (const char* folder = fuzzseeds::Folder("WPAD_EVDEV_FUZZ_SEED_DIR")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const size_t accelSize = size - 2 - split;
    if (split > kStreamMax || accelSize > kStreamMax) return 0;
    wpadtest::FakeKernel kernel;
    kernel.AddRemote(0, "fuzz");
    if (!kernel.WriteBytes(0, data + 2, split) || !kernel.WriteBytes(1, data + 2 + split, accelSize)) return 0;
    WPADHostLive live;
    live.AddFinder(std::make_unique<WPADHostEvdevFinder>(kernel.Folders()));
    WPADHostRemote r[WPAD_MAX_CONTROLLERS];
    if (!live.NextFrame(r) || !live.HasDevice(0) || !r[0].present) __builtin_trap();
    if (r[0].sampleCount == 0 || r[0].sampleCount > WPAD_HOST_FRAME_SAMPLES_MAX) __builtin_trap();
    if ((r[0].buttons & ~KPAD_BUTTON_MASK) != 0) __builtin_trap();
    for (uint32_t i = 0; i < r[0].sampleCount; ++i) {
        for (float v : {r[0].accel[i].x, r[0].accel[i].y, r[0].accel[i].z}) {
            if (!std::isfinite(v) || std::fabs(v) > kAccelMaxG) __builtin_trap();
        }
    }
    kernel.Remove(0);
    kernel.Remove(1);
    if (!live.NextFrame(r) || live.HasDevice(0) || r[0].present) __builtin_trap();
    return 0;
}
