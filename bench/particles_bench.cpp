// 10,000 particles (20 objects of 500, the whole pool) updated and drawn
// once a frame through PAG_Render, beside a plain loop that does the same
// work on the same particles held in flat arrays: one 1/60 s step of
// gravity and friction, the phase countdown, the colour blended across the
// life phase, and a camera-facing quad of four positions and colours per
// particle. Passes alternate; "vs_plain" is the particle system's median
// time over the plain loop's: what the generator slots, the particle
// records, the flags and the shared effects mesh cost on top of the work.
// The display device records its calls and draws nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "foundation/testing/memory_start.h"
#include "render/effects/gfx.h"
#include "render/effects/pag.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "render/model/soft.h"
#include "tools/particles/pag_writer.h"

namespace {

// Twenty objects of 500 make the 10,000 particles that BM_ParticlesFrame checks for before and
// after its loop.
constexpr int kObjects = 20;
constexpr int kPerObject = 500;
constexpr float kStep = 0.016667f;

// Parallel arrays: particle i has its state at index i, and its four corners and colours at 4 * i
// to 4 * i + 3.
struct Plain {
    std::vector<MATH_tdst_Vector_> position, speed;
    std::vector<float> remaining, inverse, width;
    std::vector<MATH_tdst_Vector_> corners;
    std::vector<uint32_t> colours;
};

// Mixes each 8-bit channel on its own, from a at t = 0 to b at t = 1, dropping the fraction.
// Halfway from 0x40FF4000 to 0xFFFFC080 gives 0x9FFF8040: the top channel is 64 + 191 * 0.5 =
// 159.5, kept as 159. t must stay within 0 to 1, or a channel can leave its eight bits and spoil
// its neighbour.
uint32_t Blend(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        const float x = static_cast<float>((a >> k) & 0xFF), y = static_cast<float>((b >> k) & 0xFF);
        out |= static_cast<uint32_t>(x + (y - x) * t) << k;
    }
    return out;
}

// Holds both sides of the comparison. memory is declared first, so it is constructed before every
// other member and destroyed after them.
struct Rig {
    memtest::MemoryInUse memory;
    GDI_RecordingDevice device;
    std::vector<uint8_t> shared;
    std::vector<OBJ_tdst_GameObject_*> objects;
    std::vector<PAG_tdst_Struct_*> resources;
    Plain plain;
    uint32_t lifeStart = 0xFFFFC080u, lifeEnd = 0x40FF4000u;

    Rig() {
        CriticalSections::Initialize();
        MATH_InitModule();
        GEO_Init();
        GRO_Struct_InitInterfaces();
        LOA_SetIsSwapperActive(1);
        // The bigfile's shared buffer, where the pool lives, from the host:
        // the benchmark's memory start keeps a heap too small for it.
        shared.resize(BIG_C_BinBufferSize);
        // The global points into shared's storage, so shared must not be resized while the rig
        // lives.
        BIG_BinBuffer = shared.data();
        PAG_Init();
        // Particles advance by the same fixed step as the plain loop, whatever the real frame
        // time.
        PAG_g_Services.pfn_GetDT = [](OBJ_tdst_GameObject_*) { return kStep; };
        SOFT_l_MatrixStack_Init(&device.st_MatrixStack);
        MATH_SetIdentityMatrix(&device.st_Camera.st_Matrix);
        GDInterface::SetCurrent(&device);
        PagWriter::Generator g;
        g.maximum = kPerObject;
        g.frequency[0] = g.frequency[1] = 0.0f;
        // At 1/60 s a frame this life lasts about 60 million frames, so the particle count can
        // hold for the whole run.
        g.life[0] = g.life[1] = 1.0e6f;
        g.speed[0] = 1.0f, g.speed[1] = 4.0f;
        g.speedKind = 2;
        g.spread[0] = g.spread[1] = 1.0f;
        // Gravity, and the friction below, are repeated as literals in PlainPass; change both
        // places together or the two sides do different work.
        g.gravity[2] = -9.8f;
        g.flags = 0x2000;  // friction
        g.friction = 0.99f;
        g.colours[1] = lifeStart, g.colours[2] = lifeEnd;
        const std::vector<uint8_t> record = PagWriter::WriteRecord(g, PagWriter::kLatestVersion);
        for (int k = 0; k < kObjects; ++k) {
            std::vector<char> bytes(record.begin(), record.end());
            char* cursor = bytes.data();
            // The record end points into this iteration's own copy of the bytes, so it is reset to
            // null once the record is read, before the copy goes away.
            GEO_SetRecordEnd(bytes.data() + bytes.size());
            GRO_tdst_Struct_ header;
            GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
            auto* r = reinterpret_cast<PAG_tdst_Struct_*>(header.i->CreateFromBuffer(&header, &cursor, nullptr, PagWriter::kLatestVersion));
            GEO_SetRecordEnd(nullptr);
            OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
            // A failed pair enters neither list, which keeps objects[k] and resources[k] matched;
            // the live count then falls short and the benchmark stops with an error.
            if (r == nullptr || o == nullptr) continue;
            o->pst_Base->pst_Visu->pst_Object = &r->st_Id;
            PAG_AllocateBufferStruct(o->pst_Base->pst_Visu);
            PAG_Generate(o, r, o->pst_Base->pst_Visu->pst_ParticleBuffers, 0.0f, kPerObject);
            resources.push_back(r);
            objects.push_back(o);
            // Copies the particles just generated, so that both sides start from the same
            // positions, speeds and lives.
            const PAG_tdst_Generator_& slot = o->pst_Base->pst_Visu->pst_ParticleBuffers->dst_Generators[0];
            for (int i = 0; i < slot.uw_NbLive; ++i) {
                const PAG_tdst_P_& p = slot.dst_Particles[i];
                plain.position.push_back(p.st_Pos);
                plain.speed.push_back(p.st_Speed);
                plain.remaining.push_back(p.f_Remaining);
                plain.inverse.push_back(p.f_InvDuration);
                plain.width.push_back(p.f_Width);
            }
        }
        // Sized once here, so the timed plain pass never allocates.
        plain.corners.resize(4 * plain.position.size());
        plain.colours.resize(4 * plain.position.size());
    }
    // Each visual lets go of its particle buffers and resource before its object is removed, and
    // the resource is freed last. The global pointers are cleared while device and shared still
    // exist, since members are destroyed only after this body.
    ~Rig() {
        for (size_t k = 0; k < objects.size(); ++k) {
            GRO_tdst_Visu_* visual = objects[k]->pst_Base->pst_Visu;
            PAG_FreeBuffers(visual->pst_ParticleBuffers);
            _MEM_Free(visual->pst_ParticleBuffers);
            visual->pst_ParticleBuffers = nullptr;
            visual->pst_Object = nullptr;
            OBJ_GameObject_Remove(objects[k], 0);
            PAG_Free(&resources[k]->st_Id);
        }
        GFX_End();
        GDInterface::SetCurrent(nullptr);
        BIG_BinBuffer = nullptr;
        CriticalSections::Shutdown();
    }

    size_t Live() const {
        size_t live = 0;
        for (OBJ_tdst_GameObject_* o : objects) live += o->pst_Base->pst_Visu->pst_ParticleBuffers->dst_Generators[0].uw_NbLive;
        return live;
    }

    void Particles() {
        // Advanced once a pass, so all the objects render under one frame number and the next pass
        // gets a new one.
        ++device.ul_FrameCounter;
        for (OBJ_tdst_GameObject_* o : objects) PAG_Render(o);
    }

    void PlainPass() {
        const MATH_tdst_Vector_ right = {1, 0, 0}, up = {0, 1, 0};
        const float k = kStep;
        for (size_t i = 0; i < plain.position.size(); ++i) {
            MATH_tdst_Vector_& p = plain.position[i];
            MATH_tdst_Vector_& v = plain.speed[i];
            // The position moves by the old speed, then gravity and then friction change the
            // speed. A v.z of 2 raises p.z by 0.0333 and becomes (2 - 0.1633) * 0.99, about 1.818.
            p.x += v.x / 60.0f, p.y += v.y / 60.0f, p.z += v.z / 60.0f;
            v.z += -9.8f * k;
            v.x *= 0.99f, v.y *= 0.99f, v.z *= 0.99f;
            plain.remaining[i] -= k;
            const float r = plain.remaining[i] * plain.inverse[i];
            // r serves as the share of life left, so the end colour comes first: r = 1 gives
            // lifeStart and r = 0 gives lifeEnd.
            const uint32_t colour = Blend(lifeEnd, lifeStart, r);
            const float w = plain.width[i];
            // w is half the quad's side. A particle at (2, 3, 5) with w = 0.5 gets corners (1.5,
            // 2.5, 5), (1.5, 3.5, 5), (2.5, 3.5, 5) and (2.5, 2.5, 5).
            const float offsets[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
            for (int c = 0; c < 4; ++c) {
                plain.corners[4 * i + c] = {p.x + (right.x * offsets[c][0] + up.x * offsets[c][1]) * w,
                                            p.y + (right.y * offsets[c][0] + up.y * offsets[c][1]) * w,
                                            p.z + (right.z * offsets[c][0] + up.z * offsets[c][1]) * w};
                plain.colours[4 * i + c] = colour;
            }
        }
        benchmark::DoNotOptimize(plain.corners.data());
        benchmark::DoNotOptimize(plain.colours.data());
    }
};

void BM_ParticlesFrame(benchmark::State& state) {
    Rig rig;
    if (rig.Live() != static_cast<size_t>(kObjects * kPerObject)) {
        state.SkipWithError(("the pool did not hold 10,000 particles: " + std::to_string(rig.Live()) + " in " + std::to_string(rig.objects.size()) + " objects").c_str());
        return;
    }
    std::vector<double> ours, plain;
    for (auto _ : state) {
        ours.push_back(bench::Time([&] { rig.Particles(); }));
        // The plain pass and the clearing stay out of the benchmark's own reported time. Clearing
        // each round keeps the recorded calls from piling up over the frames.
        state.PauseTiming();
        plain.push_back(bench::Time([&] { rig.PlainPass(); }));
        rig.device.ClearCalls();
        state.ResumeTiming();
    }
    // The plain loop never drops a particle, so the ratio is only fair if the particle system
    // still holds all of its own.
    if (rig.Live() != static_cast<size_t>(kObjects * kPerObject)) state.SkipWithError("particles were lost");
    const double a = bench::Median(ours), b = bench::Median(plain);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects * kPerObject);
    state.counters["particles_us"] = a * 1e-3;
    state.counters["plain_us"] = b * 1e-3;
    // A cost ratio, so higher is slower: 300 against 100 gives 3. A plain median of zero reports 0
    // instead of dividing.
    state.counters["vs_plain"] = b > 0.0 ? a / b : 0.0;
}

BENCHMARK(BM_ParticlesFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
