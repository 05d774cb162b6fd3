// The frame's update of 256 live associations (each a play request of a
// long silence: its game data, volume sum, fades, parameter push to its
// voice and its position published to the sound request repository)
// against the plain loop a programmer would write without associations: for
// the same 256 voices, push a fixed parameter record and publish the
// position to the same repository entries. Both leave the same positions in
// the repository (checked before timing). The passes alternate; the counters
// give both in updates per second and the associations' ratio to the plain
// loop's median (above 1: the associations are faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/sound_bench_engine.h"
#include "sound/base/snd_repository.h"
#include "sound/playback/snd_asso.h"

namespace {

using Vusk::Private::Asso;

constexpr int32_t kRequests = Vusk::Private::SND_C_MaxAssociations;
constexpr uint32_t kSilence = 0x20002000u, kEvent = 0x10002000u;

// The engine and its objects live for the run; the associations only for a
// run of the benchmark, since they take every association slot there is.
struct Bench {
    std::vector<Asso*> assos;
    bool started = soundbench::StartWithSilenceEvent(kSilence, kEvent, 1000.0f);

    bool Make() {
        if (!started) return false;
        const Vusk::Private::SndEventRef handle(Vusk::Private::ObjManager()->GetObjectHandleNoCreate(kEvent));
        for (int32_t i = 0; i < kRequests; ++i) {
            void* gameObject = reinterpret_cast<void*>(uintptr_t{0x1000} + uintptr_t(i));
            const int32_t request = Asso::RegisterSoundRequest(gameObject, nullptr);
            Asso* asso = nullptr;
            if (Asso::CreateAsso(gameObject, nullptr, nullptr, 0, nullptr, handle, 0.0f, 0, 0xFFF,
                                 Vusk::Private::SND_C_PriorityFromEvent, 0, request, 1,
                                 Vusk::Private::SND_C_RequestPublishPosition, asso) == 0 ||
                asso == nullptr)
                return false;
            asso->AddAsso();
            assos.push_back(asso);
        }
        return true;
    }
    void Release() {
        for (Asso* asso : assos) Asso::KillAndDestroyAsso(asso);
        assos.clear();
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// The plain loop: the voices and request handles kept in arrays, one fixed
// parameter record pushed to each voice and its position published.
void PlainPass(const std::vector<void*>& voices, const std::vector<int32_t>& requests, _SoundParam& param,
               const VUSKFXCHAININFO& fx) {
    Vusk::SoundRequestRepository& repository = Vusk::TheRepository()->m_SoundRequests;
    for (size_t i = 0; i < voices.size(); ++i) {
        (void)SND_fn_bSetParamSnd(voices[i], &param, fx);
        (void)repository.SetPos(requests[i], SND_fn_fGetPosSnd(voices[i]));
    }
}

std::vector<float> Positions(const std::vector<int32_t>& requests) {
    std::vector<float> out;
    for (const int32_t r : requests) {
        float p = 0.0f;
        (void)Vusk::TheRepository()->m_SoundRequests.GetPos(r, p);
        out.push_back(p);
    }
    return out;
}

void BM_SynchroAssoOver256Associations(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.Make()) {
        bench.Release();
        state.SkipWithError("the associations could not be made");
        return;
    }
    std::vector<void*> voices;
    std::vector<int32_t> requests;
    for (Asso* a : bench.assos) {
        voices.push_back(static_cast<Vusk::Private::AssoPlay*>(a)->m_pVoice);
        requests.push_back(a->m_lSoundRequest);
    }
    _SoundParam param = bench.assos.front()->m_stSoundParam;
    static VUSKFXCHAININFO fx;
    Asso::SynchroAsso();
    const std::vector<float> byAssociations = Positions(requests);
    PlainPass(voices, requests, param, fx);
    if (Positions(requests) != byAssociations || Asso::m_AssociationList.m_lCount != kRequests) {
        bench.Release();
        state.SkipWithError("the associations and the plain loop disagree");
        return;
    }
    std::vector<double> assoTimes, plainTimes;
    for (auto _ : state) {
        plainTimes.push_back(bench::Time([&] { PlainPass(voices, requests, param, fx); }));
        assoTimes.push_back(bench::Time([] { Asso::SynchroAsso(); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRequests);
    const double assoNs = bench::Median(assoTimes);
    const double plainNs = bench::Median(plainTimes);
    state.counters["updates_per_s_asso"] = assoNs > 0.0 ? 1e9 / assoNs : 0.0;
    state.counters["updates_per_s_plain"] = plainNs > 0.0 ? 1e9 / plainNs : 0.0;
    state.counters["ratio_vs_plain"] = assoNs > 0.0 ? plainNs / assoNs : 0.0;
    bench.Release();
}

}  // namespace

BENCHMARK(BM_SynchroAssoOver256Associations)->Unit(benchmark::kMicrosecond);
