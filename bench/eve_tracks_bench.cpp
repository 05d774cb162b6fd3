// One frame of 1,000 objects' event tracks: each object runs a list of two
// looping tracks, positions (linear keys) and rotations (10-bit quaternion
// keys, as the loader stores them), eight keys each, through the event-track
// runner (EVE_b_RunAllTracks). The plain way plays the same keys from plain
// arrays: it advances each track's time, finds its key, lerps the positions,
// decodes the two packed quaternions and slerps them into the same matrix.
// Both write the object's matrix. Measured and plain passes alternate; the
// ratio compares their medians (above 1: the runner is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "tools/tracks/tracks_writer.h"

namespace {

namespace tw = TrackWriter;

constexpr int kObjects = 1000;
constexpr int kKeys = 8;
constexpr uint16_t kFrames = 15;  // a quarter of a second per key
// One pass is one frame, so a key lasts 15 passes and the loop of eight keys closes after 120, two
// seconds of track time.
constexpr float kStep = 1.0f / 60.0f;

// The plain way's keys: the same values, packed rotations included.
struct PlainTrack {
    std::vector<MATH_tdst_Vector_> positions;
    std::vector<uint32_t> rotations;
    // Seconds into the current key. RunPlain keeps it above zero and at most one key's length
    // after each step.
    float time = 0.0f;
    // Index of the key being left; the one being approached is the next, wrapping from 7 to 0.
    int key = 0;
};

// Holds both sets of objects and the keys they play. objects, plainObjects and plain grow
// together, so one index names the same motion in all three. session is declared first and so
// destroyed last, after everything built on it.
struct Scene {
    BigfileSession session;
    std::unique_ptr<CTimeManager> clock;
    std::vector<OBJ_tdst_GameObject_*> objects;
    std::vector<OBJ_tdst_GameObject_*> plainObjects;
    std::vector<PlainTrack> plain;
    bool ok = false;

    // Any failure returns early with ok still false, and the benchmark must test that before it
    // runs a pass.
    Scene() {
        if (!session.Start(nullptr, 1u << 20)) return;
        clock = std::make_unique<CTimeManager>();
        EVE_InitModule();
        for (int i = 0; i < kObjects; ++i) {
            tw::Track moves, turns;
            moves.flags = turns.flags = 0x3;
            PlainTrack p;
            for (int k = 0; k < kKeys; ++k) {
                // Seven different starting offsets are spread over the objects. Object 0 runs a
                // from 0 to 0.7, object 6 from 0.6 to 1.3. The quaternion below has unit length
                // and turns by 2a about z.
                const float a = 0.1f * static_cast<float>(k + i % 7);
                const MATH_tdst_Quaternion_ q{0.0f, 0.0f, std::sin(a), std::cos(a)};
                moves.events.push_back(tw::PositionKey(kFrames, {a, 2 * a, 0.5f}));
                turns.events.push_back(tw::QuaternionKey(kFrames, {q.x, q.y, q.z, q.w}, tw::Form::Binary));
                p.positions.push_back({a, 2 * a, 0.5f});
                p.rotations.push_back(MATH_ul_CompressedQuaternion10_Set(&q));
            }
            tw::List list;
            list.tracks = {moves, turns};
            const tw::Bytes bytes = tw::Write(list, tw::Form::Binary);
            BIG_gi_ReadMode = BIG_C_ReadModeBinary;
            auto* loaded = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "bench"));
            *loaded = {};
            const bool read = EVE_LoadListTracks(loaded, reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<uint32_t>(bytes.size()), nullptr) == EVE_e_LoadOk;
            // Put back before the result is tested, so a failed load does not leave the binary
            // mode set for later code.
            BIG_gi_ReadMode = BIG_C_ReadModeDirect;
            if (!read) return;
            OBJ_tdst_GameObject_* o = MakeObject();
            OBJ_tdst_GameObject_* q = MakeObject();
            if (o == nullptr || q == nullptr) return;
            o->ul_IdentityFlags |= OBJ_C_IdentityFlag_Events;
            EVE_AllocateMainStruct(o);
            // The events data arrives with a list of its own, which is deleted before the loaded
            // one takes its place; overwriting the pointer alone would lose it. References are
            // resolved last, since that call reaches the list through the object.
            EVE_DeleteListTracks(o->pst_Extended->pst_Events->pst_ListTracks);
            o->pst_Extended->pst_Events->pst_ListTracks = loaded;
            EVE_ResolveRefs(o, 1);
            objects.push_back(o);
            plainObjects.push_back(q);
            plain.push_back(p);
        }
        ok = true;
    }
    // Asks for the extended part because the events data hangs from it. Returns null if creation
    // fails, which the caller checks for both objects.
    OBJ_tdst_GameObject_* MakeObject() {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject);
        if (o != nullptr) MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
        return o;
    }
    // Objects go first, while the event module and the clock still exist.
    ~Scene() {
        for (OBJ_tdst_GameObject_* o : objects) OBJ_GameObject_Delete(o, 0);
        for (OBJ_tdst_GameObject_* o : plainObjects) OBJ_GameObject_Delete(o, 0);
        EVE_CloseModule();
        clock.reset();
    }

    void RunTracks() {
        for (OBJ_tdst_GameObject_* o : objects) {
            clock->SetDT(kStep);
            EVE_tdst_Data_* data = o->pst_Extended->pst_Events;
            // The runner's context is set through globals as well as arguments, so these must all
            // be switched to the same object before each call.
            EVE_gpst_OwnerGAO = o;
            EVE_gpst_CurrentData = data;
            EVE_gpst_CurrentListTracks = data->pst_ListTracks;
            EVE_gpst_CurrentRefMatrix = nullptr;
            EVE_gb_PlayMirrored = 0;
            EVE_b_RunAllTracks(data, nullptr);
        }
    }

    void RunPlain() {
        const float length = kFrames / 60.0f;
        for (size_t i = 0; i < plain.size(); ++i) {
            PlainTrack& p = plain[i];
            p.time += kStep;
            // Carries the remainder into the next key instead of resetting to zero. A time exactly
            // equal to the length stays on the current key with s at 1.
            while (p.time > length) {
                p.time -= length;
                p.key = (p.key + 1) % kKeys;
            }
            const int next = (p.key + 1) % kKeys;
            // For example, six steps into key 0 the time is 0.1 of 0.25 s, so s is 0.4; object 0
            // then lerps x from 0 to 0.1 and lands on 0.04.
            const float s = p.time / length;
            const MATH_tdst_Vector_& a = p.positions[static_cast<size_t>(p.key)];
            const MATH_tdst_Vector_& b = p.positions[static_cast<size_t>(next)];
            const MATH_tdst_Vector_ t{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
            MATH_tdst_Quaternion_ q0, q1, q;
            MATH_CompressedQuaternion10_Get(p.rotations[static_cast<size_t>(p.key)], &q0);
            MATH_CompressedQuaternion10_Get(p.rotations[static_cast<size_t>(next)], &q1);
            MATH_QuaternionBlend(&q, &q0, &q1, s, 1);
            MATH_tdst_Matrix_ r;
            MATH_ConvertQuaternionToMatrix(&r, &q);
            MATH_tdst_Matrix_* m = plainObjects[i]->pst_GlobalMatrix;
            // The rotation and the translation are written separately, so r needs only its 3x3
            // part filled.
            MATH_Copy33Matrix(m, &r);
            MATH_SetTranslation(m, &t);
        }
    }
};

void BM_EventTracksOneFrame(benchmark::State& state) {
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("the scene did not load");
        return;
    }
    std::vector<double> measured, plainTimes;
    // The library's own timing spans both passes; the separate figures come from the vectors and
    // are reported as counters.
    for (auto _ : state) {
        plainTimes.push_back(bench::Time([&] { scene.RunPlain(); }));
        measured.push_back(bench::Time([&] { scene.RunTracks(); }));
    }
    // Both ways reach the same place.
    const MATH_tdst_Vector_& a = scene.objects[3]->pst_GlobalMatrix->T;
    const MATH_tdst_Vector_& b = scene.plainObjects[3]->pst_GlobalMatrix->T;
    // Neighbouring keys differ by 0.1 in x over 15 frames, about 0.0067 a frame, so the tolerance
    // of 0.001 still shows a lag of one frame. z is 0.5 in every key and would prove nothing;
    // rotations are not compared.
    if (std::fabs(a.x - b.x) > 1e-3f || std::fabs(a.y - b.y) > 1e-3f) state.SkipWithError("the two ways disagree");
    state.SetItemsProcessed(state.iterations() * kObjects);
    // Each sample times a whole pass, hence the division: a median of 50,000 ns would read as 50
    // ns per object.
    state.counters["ns_per_object"] = bench::Median(measured) / kObjects;
    state.counters["plain_ns_per_object"] = bench::Median(plainTimes) / kObjects;
    state.counters["ratio_vs_plain"] = bench::Median(plainTimes) / bench::Median(measured);
}

}  // namespace

BENCHMARK(BM_EventTracksOneFrame)->Unit(benchmark::kMicrosecond);
