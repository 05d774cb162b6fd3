// The road of a dance move, one frame for four remotes: the remote model's
// frame and the input update (INO_Update), then per remote the script input
// function that reads the acceleration and the glue that feeds it to the
// remote's classification (zvUpdate under the glue's lock). The plain pass
// feeds the same recorded samples straight to four sample drivers of the
// library. Passes alternate, each timing a batch of frames so that the clock
// read is a small part of either side; the medians are compared: "vs_plain"
// is the road's median frame over the plain one; "ns_per_frame" and
// "ns_per_remote" are the road's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/input/ino.h"
#include "engine/testing/bigfile_session.h"
#include "engine/testing/input_session.h"
#include "motion/recognition/zv_api.h"
#include "platform/os/os.h"
#include "script/ai_gestura.h"
#include "script/library/ai_input.h"
#include "tools/trainer/synthetic.h"
#include "tools/trainer/trainer.h"
#include "bench/bench_stats.h"

namespace {

constexpr int kRemotes = 4;
constexpr uint32_t kFrames = 600;
constexpr uint32_t kMoveFrames = 120;  // recognition restarts every move, in both passes
constexpr int kSlot = 0;

void* HostAllocate(unsigned long size) { return std::malloc(size); }
void HostFree(void* block) { std::free(block); }

struct Road {
    std::string folder;
    BigfileSession session;
    WPADHostScript remotes;
    InputSession input;
    std::vector<zvAccState> samples[kRemotes];  // as the pads give them
    zvAcc plainAcc[kRemotes] = {};
    zvClassifier plainClassifier = nullptr;
    std::vector<char> classifierBytes;
    uint32_t frame = 0;

    bool Train() {
        trainer::generatorOptions o;
        o.people = 2;
        o.movesPerClass = 3;
        zvOpenMemoryCallback(&HostAllocate, &HostFree);
        std::vector<trainer::recordedMove> moves;
        const auto& names = trainer::generatedClassNames();
        for (const auto& m : trainer::generateRecordings(o)) {
            if (m.className == names[0] || m.className == names[1]) moves.push_back(m);
        }
        zv::gaussianXWithTablesMotionClassifier* built = nullptr;
        trainer::trainingReport report;
        const bool ok = trainer::trainClassifier(moves, {}, &built, &report) == trainer::trainResult::ok;
        if (ok) {
            classifierBytes = trainer::writeClassifier(*built);
            Kiviq::kqDelete(built);
        }
        zvClose();
        // The remotes perform the training moves one after the other.
        size_t next = 0;
        for (int r = 0; r < kRemotes; ++r) {
            while (samples[r].size() < kFrames) {
                const auto& m = moves[next++ % moves.size()].samples;
                samples[r].insert(samples[r].end(), m.begin(), m.end());
            }
            samples[r].resize(kFrames);
        }
        return ok && !classifierBytes.empty();
    }

    bool Start() {
        char pattern[] = "/tmp/dance_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr || !Train()) return false;
        folder = pattern;
        std::ofstream(folder + "/move.zvc", std::ios::binary)
            .write(classifierBytes.data(), static_cast<std::streamsize>(classifierBytes.size()));
        OSInit();
        WPADHostReset();
        if (!session.Start(folder.c_str())) return false;
        for (int r = 0; r < kRemotes; ++r) remotes.Connect(0, r);
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (int r = 0; r < kRemotes; ++r) {
                const zvAccState& s = samples[r][f];
                remotes.Accel(f, r, {s.accX, s.accY, s.accZ});
            }
        }
        if (!input.Start(&remotes)) return false;
        // The glue loads the classifier on its thread; the clock is moved
        // until it is in.
        AI_EvalFunc_GESTURA_Initialize_C();
        char path[] = "/move.zvc";
        AI_EvalFunc_GESTURA_UnserializeClassifier_C(kSlot, path);
        while (AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() == 0) {
            OSAdvanceVirtualClock(OSMillisecondsToTicks(AI_GESTURA_C_PollMs));
            std::this_thread::yield();
        }
        if (!AI_GESTURA_b_SlotLoaded(kSlot)) return false;
        // The plain pass's own drivers, in the same library (main thread only).
        plainClassifier = zvUnserializeClassifier(classifierBytes.data(), static_cast<int>(classifierBytes.size()));
        if (plainClassifier == nullptr) return false;
        zvSetCalcMotionAccuracy(plainClassifier, true);
        for (zvAcc& a : plainAcc) a = zvNewAcc(0);
        for (int r = 0; r < kRemotes; ++r) {
            AI_EvalFunc_GESTURA_StartRecognition_C(r, kSlot);
            zvBeginClassify(plainAcc[r], plainClassifier);
        }
        input.FrameAtCurrentTime();
        return true;
    }

    void Stop() {
        for (zvAcc& a : plainAcc) {
            if (a == nullptr) continue;
            static_cast<void>(zvEndClassify(a));
            zvDeleteAcc(a);
            a = nullptr;
        }
        if (plainClassifier != nullptr) zvDeleteClassifier(plainClassifier);
        plainClassifier = nullptr;
        // The loader sleeps on the virtual clock: move it until the close is done.
        std::atomic<bool> done{false};
        std::thread closer([&done] {
            AI_GESTURA_CloseModule();
            done.store(true);
        });
        while (!done.load()) {
            OSAdvanceVirtualClock(OSMillisecondsToTicks(AI_GESTURA_C_PollMs));
            std::this_thread::yield();
        }
        closer.join();
        input.Stop();
        session.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void RoadFrame() {
        if (!WPADHostStepFrame()) remotes.Rewind();
        INO_Update();
        const bool restart = frame % kMoveFrames == 0;
        for (int r = 0; r < kRemotes; ++r) {
            if (restart) {
                benchmark::DoNotOptimize(AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(r, 0.1f));
                AI_EvalFunc_GESTURA_StartRecognition_C(r, kSlot);
            }
            MATH_tdst_Vector_ v;
            AI_EvalFunc_GetPadVector_C(r, 2, &v);
            AI_EvalFunc_GESTURA_UpdateAccel_C(r, &v);
        }
    }

    void PlainFrame() {
        const bool restart = frame % kMoveFrames == 0;
        for (int r = 0; r < kRemotes; ++r) {
            if (restart) {
                benchmark::DoNotOptimize(zvEndClassify(plainAcc[r]));
                zvBeginClassify(plainAcc[r], plainClassifier);
            }
            zvUpdate(plainAcc[r], &samples[r][frame % kFrames]);
        }
    }
};

using bench::Time;

using bench::Median;

void BM_DanceRoadFourRemotes(benchmark::State& state) {
    Road road;
    if (!road.Start()) {
        state.SkipWithError("the road did not start");
        road.Stop();
        return;
    }
    // Each timed sample is a batch of frames, both sides over the same frames.
    constexpr uint32_t kBatchFrames = 30;
    std::vector<double> measured;
    std::vector<double> plain;
    for (auto _ : state) {
        const uint32_t first = road.frame;
        plain.push_back(Time([&] {
            for (road.frame = first; road.frame < first + kBatchFrames; ++road.frame) road.PlainFrame();
        }) / kBatchFrames);
        measured.push_back(Time([&] {
            for (road.frame = first; road.frame < first + kBatchFrames; ++road.frame) road.RoadFrame();
        }) / kBatchFrames);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatchFrames * kRemotes);
    const double roadMedian = Median(measured);
    const double plainMedian = Median(plain);
    state.counters["vs_plain"] = plainMedian > 0 ? roadMedian / plainMedian : 0.0;
    state.counters["ns_per_frame"] = roadMedian;
    state.counters["ns_per_remote"] = roadMedian / kRemotes;
    state.counters["plain_ns_per_frame"] = plainMedian;
    road.Stop();
}

BENCHMARK(BM_DanceRoadFourRemotes)->Unit(benchmark::kMicrosecond);

}  // namespace
