// One whole frame of the program, headless: the program runs on the sample
// disc (the bigfile the sample manifest makes, our game-logic module linked
// in) with the recording display device, and every frame is timed from the
// end of one turn to the end of the next. The console had 16.7 ms a frame;
// vs_console_frame is that over the median frame (above 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "gamelogic/gl_static.h"
#include "platform/os/os.h"
#include "render/model/gdi_recording.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

constexpr uint32_t kWarmFrames = 30;
constexpr uint32_t kTimedFrames = 600;
constexpr double kConsoleFrameMs = 1000.0 / 60.0;

using Clock = std::chrono::steady_clock;
std::vector<double> g_frameMs;
Clock::time_point g_last;

void OnTurnEnd(uint32_t turn) {
    const Clock::time_point now = Clock::now();
    if (turn > kWarmFrames) g_frameMs.push_back(std::chrono::duration<double, std::milli>(now - g_last).count());
    g_last = now;
}

GDInterface* MakeDevice() { return new GDI_RecordingDevice(); }
void Quiet(const char*) {}

void BM_ProgramFrame(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench_app_disc";
    std::filesystem::create_directories(root / "disc");
    BigWriter::ArchiveWriter archive;
    std::string error;
    if (!BigWriter::BuildFromManifest(SAMPLE_MANIFEST, &archive, &error) ||
        !archive.WriteFile((root / "disc" / "QZ_bin_wii.bf").string(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) {
        state.SkipWithError("the game logic could not be registered");
        return;
    }
    for (auto _ : state) {
        g_frameMs.clear();
        const std::string disc = "+disc=" + (root / "disc").string();
        const std::string nand = "+nand=" + (root / "nand").string();
        const std::string frames = "+frames=" + std::to_string(kWarmFrames + kTimedFrames);
        const char* argv[] = {"bench", disc.c_str(), nand.c_str(), frames.c_str()};
        APP_tdst_Host host;
        host.pfn_CreateDisplay = &MakeDevice;
        host.pfn_TurnEnd = &OnTurnEnd;
        OSSetReportHook(&Quiet);
        g_last = Clock::now();
        const int result = APP_Main(4, argv, host);
        OSSetReportHook(nullptr);
        if (result != 0 || g_frameMs.empty()) {
            state.SkipWithError("the program did not run its frames");
            break;
        }
        std::vector<double> sorted = g_frameMs;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        state.SetIterationTime(median / 1000.0);
        state.counters["frames"] = double(sorted.size());
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
        state.counters["console_frame_ms"] = kConsoleFrameMs;
        state.counters["vs_console_frame"] = kConsoleFrameMs / median;
    }
    std::filesystem::remove_all(root);
}
// The program starts once per process; one iteration times its frames.
BENCHMARK(BM_ProgramFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
