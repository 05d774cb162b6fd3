// One whole frame of the program, headless: the program runs on the sample
// disc (built by the disc builder from sample/routine.manifest, our
// game-logic module linked in) with the program's own GX display device (no
// window, no images written) and the recorded remote performing the dance routine, and every frame is timed
// from the end of one turn to the end of the next, over the whole routine
// (world load, classifier loads, recognition of every move). The console had
// 16.7 ms a frame; frame_vs_console is the median frame over it (below 1: the
// frame fits in the console's).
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
#include "tools/sampledisc/sampledisc.h"

namespace {

constexpr uint32_t kWarmFrames = 30;
constexpr double kConsoleFrameMs = 1000.0 / 60.0;

using Clock = std::chrono::steady_clock;
std::vector<double> g_frameMs;
Clock::time_point g_last;
uint32_t g_recognised = 0;

void OnTurnEnd(uint32_t turn) {
    const Clock::time_point now = Clock::now();
    if (turn > kWarmFrames) g_frameMs.push_back(std::chrono::duration<double, std::milli>(now - g_last).count());
    g_last = now;
}

void CountScores(const char* line) {
    const std::string text = line;
    if (text.rfind("dance: move ", 0) == 0 && text.find(", recognised") != std::string::npos) ++g_recognised;
}

void BM_ProgramFrame(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench_app_disc";
    std::filesystem::remove_all(root);
    SampleDisc::Built built;
    std::string error;
    if (!SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, (root / "disc").string(), (root / "remote.txt").string(), &built,
                           &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) {
        state.SkipWithError("the game logic could not be registered");
        return;
    }
    for (auto _ : state) {
        g_frameMs.clear();
        g_recognised = 0;
        const std::string disc = "+disc=" + (root / "disc").string();
        const std::string nand = "+nand=" + (root / "nand").string();
        const std::string frames = "+frames=" + std::to_string(built.frames);
        const std::string input = "+input=" + (root / "remote.txt").string();
        const char* argv[] = {"bench", disc.c_str(), nand.c_str(), frames.c_str(), input.c_str()};
        APP_tdst_Host host;
        host.pfn_TurnEnd = &OnTurnEnd;
        OSSetReportHook(&CountScores);
        g_last = Clock::now();
        const int result = APP_Main(5, argv, host);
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
        state.counters["moves_recognised"] = double(g_recognised);
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
        state.counters["max_ms"] = sorted.back();
        state.counters["console_frame_ms"] = kConsoleFrameMs;
        state.counters["frame_vs_console"] = median / kConsoleFrameMs;
    }
    std::filesystem::remove_all(root);
}
// The program starts once per process; one iteration times its frames.
BENCHMARK(BM_ProgramFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
