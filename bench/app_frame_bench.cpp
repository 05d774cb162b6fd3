// One whole frame of the program, headless: the program runs on the sample
// disc (built by the disc builder from sample/routine.manifest, our
// game-logic module linked in) with the program's own GX display device (no
// window, no images written) and the recorded remote performing the dance
// routine, and every frame is timed from the end of one turn to the end of
// the next, over the whole routine (world load, classifier loads, recognition
// of every move). The frame waits for the 60 Hz retrace, so its length is
// paced at 16.7 ms while its work fits; the work is the frame less the time
// the program's thread slept (waiting for the retrace and the drawing), plus
// the time the video interface spent on its retraces meanwhile (on its own
// thread, but part of every frame's road). The processor time of the whole
// process over the frame (every thread: the raster workers, the video
// interface, the alarms, the sound) is the frame's cost to the machine:
// cpu_median_ms, cpu_p99_ms and cpu_max_ms (the worst frame), and the
// iteration's time is its median. The console had 16.7 ms a frame:
// work_vs_console is the median work over it (below 1: the work fits), and
// frame_vs_console the median paced frame over it (1 while the work fits).
// The rasteriser's share, per frame (medians): box_screens, the pixels its
// triangle traversal stepped over, in screens of the presented frame
// (bbox_screens the pixels of the triangles' bounding boxes, for
// comparison), and switches, the context switches of every thread of the
// process (voluntary and not). The frames whose whole-screen passes drew
// more than four screens (the blurred ones) are also counted apart:
// pass_frames, cpu_pass_median_ms, and the others' cpu_other_median_ms and
// cpu_other_p99_ms.
#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "platform/gx/gx.h"
#include "gamelogic/gl_static.h"
#include "platform/os/os.h"
#include "platform/vi/vi.h"
#include "tools/sampledisc/sampledisc.h"

namespace {

constexpr uint32_t kWarmFrames = 30;
constexpr double kConsoleFrameMs = 1000.0 / 60.0;
constexpr double kScreenPixels = 640.0 * 448.0;  // the sample's frame

using Clock = std::chrono::steady_clock;
std::vector<double> g_frameMs, g_workMs, g_cpuMs, g_visited, g_boxes, g_switches, g_draws, g_triangles, g_road;
GXHostRasterStats g_lastRaster;
uint64_t g_lastSwitches = 0;
Clock::time_point g_last;
double g_lastCpuMs = 0;
uint64_t g_lastWaitNs = 0;
uint64_t g_lastRetraceNs = 0;
uint32_t g_recognised = 0;

// Processor time of every thread of the process so far.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Context switches of every thread of the process so far.
uint64_t ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_nvcsw) + static_cast<uint64_t>(usage.ru_nivcsw);
}

void OnTurnEnd(uint32_t turn) {
    const Clock::time_point now = Clock::now();
    const double cpuMs = ProcessCpuMs();
    const GXHostRasterStats raster = GXHostGetRasterStats();
    const uint64_t switches = ProcessSwitches();
    const uint64_t waitNs = OSHostGetThreadSleepNanoseconds();
    const uint64_t retraceNs = VIHostGetRetraceNanoseconds();
    if (turn > kWarmFrames) {
        const double frame = std::chrono::duration<double, std::milli>(now - g_last).count();
        g_frameMs.push_back(frame);
        g_workMs.push_back(frame - static_cast<double>(waitNs - g_lastWaitNs) / 1e6 +
                           static_cast<double>(retraceNs - g_lastRetraceNs) / 1e6);
        g_cpuMs.push_back(cpuMs - g_lastCpuMs);
        g_visited.push_back(static_cast<double>(raster.visitedPixels - g_lastRaster.visitedPixels));
        g_boxes.push_back(static_cast<double>(raster.boxPixels - g_lastRaster.boxPixels));
        g_draws.push_back(static_cast<double>(raster.draws - g_lastRaster.draws));
        g_triangles.push_back(static_cast<double>(raster.triangles - g_lastRaster.triangles));
        g_switches.push_back(static_cast<double>(switches - g_lastSwitches));
        g_road.push_back(static_cast<double>(raster.roadPixels - g_lastRaster.roadPixels));
    }
    g_lastRaster = raster;
    g_lastSwitches = switches;
    g_last = now;
    g_lastCpuMs = cpuMs;
    g_lastWaitNs = waitNs;
    g_lastRetraceNs = retraceNs;
}

void CountScores(const char* line) {
    const std::string text = line;
    const bool recognised = text.find(": Perfect, ") != std::string::npos || text.find(": Good, ") != std::string::npos;
    if (text.rfind("dance: move ", 0) == 0 && recognised) ++g_recognised;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
        g_workMs.clear();
        g_cpuMs.clear();
        for (std::vector<double>* v : {&g_visited, &g_boxes, &g_draws, &g_triangles, &g_switches, &g_road}) v->clear();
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
        g_lastCpuMs = ProcessCpuMs();
        g_lastWaitNs = OSHostGetThreadSleepNanoseconds();
        g_lastRetraceNs = VIHostGetRetraceNanoseconds();
        g_lastRaster = GXHostGetRasterStats();
        g_lastSwitches = ProcessSwitches();
        const int result = APP_Main(5, argv, host);
        OSSetReportHook(nullptr);
        if (result != 0 || g_frameMs.empty()) {
            state.SkipWithError("the program did not run its frames");
            break;
        }
        std::vector<double> sorted = g_frameMs, work = g_workMs, cpu = g_cpuMs;
        std::sort(sorted.begin(), sorted.end());
        std::sort(work.begin(), work.end());
        std::sort(cpu.begin(), cpu.end());
        const double median = sorted[sorted.size() / 2];
        const double workMedian = work[work.size() / 2];
        state.SetIterationTime(cpu[cpu.size() / 2] / 1000.0);
        state.counters["cpu_median_ms"] = cpu[cpu.size() / 2];
        state.counters["cpu_p99_ms"] = cpu[cpu.size() * 99 / 100];
        state.counters["cpu_max_ms"] = cpu.back();
        const double screen = kScreenPixels;
        state.counters["box_screens"] = Median(g_visited) / screen;
        state.counters["box_screens_p99"] = [&] {
            std::vector<double> v = g_visited;
            std::sort(v.begin(), v.end());
            return v[v.size() * 99 / 100] / screen;
        }();
        state.counters["bbox_screens"] = Median(g_boxes) / screen;
        state.counters["draws"] = Median(g_draws);
        state.counters["triangles"] = Median(g_triangles);
        state.counters["switches"] = Median(g_switches);
        // The frames of whole-screen passes (the pass road drew more than
        // four screens: the blurred ones) apart from the others.
        std::vector<double> passCpu, otherCpu;
        for (size_t i = 0; i < g_cpuMs.size(); ++i) {
            (g_road[i] > 4 * kScreenPixels ? passCpu : otherCpu).push_back(g_cpuMs[i]);
        }
        state.counters["pass_frames"] = double(passCpu.size());
        state.counters["cpu_pass_median_ms"] = passCpu.empty() ? 0.0 : Median(passCpu);
        state.counters["cpu_other_median_ms"] = otherCpu.empty() ? 0.0 : Median(otherCpu);
        state.counters["cpu_other_p99_ms"] = [&] {
            std::sort(otherCpu.begin(), otherCpu.end());
            return otherCpu.empty() ? 0.0 : otherCpu[otherCpu.size() * 99 / 100];
        }();
        state.counters["frames"] = double(sorted.size());
        state.counters["moves_recognised"] = double(g_recognised);
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
        state.counters["max_ms"] = sorted.back();
        state.counters["work_median_ms"] = workMedian;
        state.counters["work_p99_ms"] = work[work.size() * 99 / 100];
        state.counters["console_frame_ms"] = kConsoleFrameMs;
        state.counters["frame_vs_console"] = median / kConsoleFrameMs;
        state.counters["work_vs_console"] = workMedian / kConsoleFrameMs;
    }
    std::filesystem::remove_all(root);
}
// The program starts once per process; one iteration times its frames.
BENCHMARK(BM_ProgramFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
