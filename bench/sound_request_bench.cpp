// 10,000 sounds started and stopped at once through the public interface
// (a request for a play event: the handle, the repositories' counts, the
// command, the checks of the event and the type, the association and its
// voice; then the stop order) against what a programmer would write with
// the play layer alone: the same resource played on a voice with a fixed
// parameter record, then stopped. Both leave no voice behind (checked before
// timing). The passes alternate; the counters give both in ns a request and
// the public interface's ratio to the plain calls' median (below 1: the
// public interface costs more).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/sound_bench_engine.h"
#include "sound/api/snd_control.h"
#include "sound/base/snd_repository.h"
#include "sound/playback/snd_asso.h"

namespace {

using Vusk::Private::Asso;

constexpr int32_t kRequests = 10000;
constexpr uint32_t kSilence = 0x20002100u, kEvent = 0x10002100u;
void* const kObject = reinterpret_cast<void*>(uintptr_t{0x1000});

struct Bench {
    SNDObjectHandle event;
    _tduRefRes resource{0};
    _SoundParam param{};
    bool ready = false;

    Bench() {
        if (!soundbench::StartWithSilenceEvent(kSilence, kEvent, 10.0f)) return;
        Vusk::TheRepository()->m_lProjectInitialised.store(1);
        auto* manager = Vusk::Private::ObjManager();
        SND_GetSoundEventHandleFromId(event, kEvent);
        resource.ulIndex = manager->GetObjectHandleNoCreate(kSilence).GetInternalIndex();
        // The parameters an association of that event hands its voice.
        const int32_t request = Start();
        Asso* asso = Asso::GetAssoFromSoundRequest(request);
        if (asso == nullptr) return;
        param = asso->m_stSoundParam;
        SND_fn_vStopSoundRequestWithFade(request, 0.0f, 0);
        ready = Asso::m_AssociationList.m_lCount == 0;
    }
    int32_t Start() const {
        return SND_fn_lSendSoundRequest(kObject, nullptr, event, 0.0f, 0, 0xFFF, nullptr,
                                        static_cast<int32_t>(0x80000001u), 1);
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Returns the requests that did not start.
int32_t PublicPass(const Bench& bench) {
    int32_t refused = 0;
    for (int32_t i = 0; i < kRequests; ++i) {
        const int32_t request = bench.Start();
        if (request == -1) ++refused;
        SND_fn_vStopSoundRequestWithFade(request, 0.0f, 0);
    }
    return refused;
}

int32_t PlainPass(const Bench& bench, _SoundParam& param) {
    static VUSKFXCHAININFO fx;
    int32_t refused = 0;
    for (int32_t i = 0; i < kRequests; ++i) {
        void* voice = SND_fn_lPlaySnd(bench.resource, -1, &param, 0, 0, fx);
        if (voice == SND_C_InvalidVoice) ++refused;
        else SND_fn_vStopSnd(voice);
    }
    return refused;
}

void BM_TenThousandRequestsStartedAndStopped(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ready) {
        state.SkipWithError("the request could not be started");
        return;
    }
    _SoundParam param = bench.param;
    if (PublicPass(bench) != 0 || PlainPass(bench, param) != 0 || Asso::m_AssociationList.m_lCount != 0 ||
        Vusk::TheRepository()->m_lNbLiveSoundRequests.load() != 0) {
        state.SkipWithError("a pass refused a sound or left one playing");
        return;
    }
    std::vector<double> publicTimes, plainTimes;
    for (auto _ : state) {
        plainTimes.push_back(bench::Time([&] { benchmark::DoNotOptimize(PlainPass(bench, param)); }));
        publicTimes.push_back(bench::Time([&] { benchmark::DoNotOptimize(PublicPass(bench)); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRequests);
    const double publicNs = bench::Median(publicTimes) / kRequests;
    const double plainNs = bench::Median(plainTimes) / kRequests;
    state.counters["ns_per_request_public"] = publicNs;
    state.counters["ns_per_request_play_layer"] = plainNs;
    state.counters["ratio_vs_play_layer"] = publicNs > 0.0 ? plainNs / publicNs : 0.0;
}

}  // namespace

BENCHMARK(BM_TenThousandRequestsStartedAndStopped)->Unit(benchmark::kMillisecond);
