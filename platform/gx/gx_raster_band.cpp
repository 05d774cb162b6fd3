// Filling the queued triangles: gx_EndDraw lists each band of rows' triangles
// once and the workers take the bands in turn; a worker walks the spans of
// its band's triangles, gathers the pixels that pass the early depth test
// into its own batch and runs the stages and the pixel engine over it.
// gx_EndDraw is called on the GPU thread; the spans run there and on the
// pool's threads, which read the set-up and the queue and write only the
// rows of the bands they took.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

namespace {

// The traversal's running totals (GXHostGetRasterStats); each filler adds
// its share once, when it is done.
std::atomic<uint64_t> g_statDraws{0}, g_statTriangles{0}, g_statBoxPixels{0}, g_statVisited{0}, g_statRows{0}, g_statRoad{0};

// How a flat triangle's pixels reach the frame buffer, decided once per draw.
// Without blending, fog or a late test, a pixel that passes depth gets the
// same bytes everywhere: the stage result, its alpha replaced by the
// destination alpha when that is on, under the mask of the updates.
struct FlatWrite {
    bool earlyZ = false;  // depth tested (and written) in the span walk
    bool masked = false;  // the bytes below are written as they are
    uint32_t mask = 0;    // the bytes the updates let through
    bool alphaSet = false;
    uint8_t alpha = 0;    // the destination alpha, when alphaSet
};

FlatWrite FlatWriteOf(const GXHostState& s, const GXHostDrawSetup& d) {
    FlatWrite w;
    w.earlyZ = s.zCompare != 0 && (s.zBeforeTexture || d.alphaAlways);
    const bool lateZ = s.zCompare != 0 && !w.earlyZ;
    w.masked = d.alphaAlways && !lateZ && !d.fog && s.blend == GX_BM_NONE;
    const uint8_t rgb = s.colourUpdate ? 0xFF : 0, a = s.alphaUpdate ? 0xFF : 0;
    const uint8_t bytes[4] = {rgb, rgb, rgb, a};
    std::memcpy(&w.mask, bytes, 4);
    w.alphaSet = s.dstAlphaOn != 0;
    w.alpha = s.dstAlpha;
    return w;
}

inline void MaskedStore(uint8_t* pixel, uint32_t word, uint32_t mask) {
    uint32_t old;
    std::memcpy(&old, pixel, 4);
    const uint32_t v = (old & ~mask) | (word & mask);
    std::memcpy(pixel, &v, 4);
}

// Depth at a pixel centre from its plane, rounded and held to 24 bits.
inline uint32_t DepthOf(double z) { return static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0)); }

// The pixels of a flat span whose bytes do not depend on the destination,
// for one depth function (known here, so that the test is one comparison).
template <GXCompare kFunction, bool kTest = true>
void MaskedSpan(const FlatWrite& w, double z, double zStep, size_t count, bool zUpdate, uint32_t* depthRow,
                uint8_t* colourRow, uint32_t colourWord) {
    const bool whole = w.mask == 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i, z += zStep) {
        if constexpr (kTest) {
            const uint32_t depth = DepthOf(z);
            if (!Compare(kFunction, depth, depthRow[i])) continue;
            if (zUpdate) depthRow[i] = depth;
        }
        if (whole) std::memcpy(colourRow + i * 4, &colourWord, 4);
        else MaskedStore(colourRow + i * 4, colourWord, w.mask);
    }
}

// One span of a flat triangle. Its colour is already in every column of
// b.out; only depth varies. Where the bytes written do not depend on the
// destination, the span writes them itself, as whole rows when depth is the
// same all along and passes everywhere (a clear); otherwise the pixels that
// pass go through the pixel engine in batches.
[[gnu::always_inline]] inline void FlatSpanAs(GXHostState& s, const GXHostDrawSetup& d, const FlatWrite& w,
                                              const Tri& t, uint32_t colourWord, int64_t py, int64_t x0, int64_t x1,
                                              Batch& b) {
    const size_t first = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
    const size_t count = static_cast<size_t>(x1 - x0 + 1);
    uint32_t* depthRow = s.depth.data() + first;
    uint8_t* colourRow = s.colour.data() + first * 4;
    const bool zUpdate = s.zUpdate != 0;
    const GXCompare zFunction = s.zFunction;
    if (t.zgx == 0.0 && t.zgy == 0.0 && (!w.earlyZ || zFunction == GX_ALWAYS) && w.masked) {
        if (w.earlyZ && zUpdate) std::fill(depthRow, depthRow + count, DepthOf(t.z0));
        if (w.mask == 0xFFFFFFFFu) {
            FillPixels(colourRow, count, colourWord);
        } else if (w.mask != 0) {
            for (size_t i = 0; i < count; ++i) MaskedStore(colourRow + i * 4, colourWord, w.mask);
        }
        return;
    }
    const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
    double z = t.z0 + t.zgx * cx + t.zgy * cy;
    if (w.masked) {
        // Without an early test every pixel is written (no test at all).
        auto run = [&](auto function) {
            MaskedSpan<decltype(function)::value>(w, z, t.zgx, count, zUpdate, depthRow, colourRow, colourWord);
        };
        switch (w.earlyZ ? zFunction : GX_ALWAYS) {
        case GX_NEVER: run(std::integral_constant<GXCompare, GX_NEVER>{}); break;
        case GX_LESS: run(std::integral_constant<GXCompare, GX_LESS>{}); break;
        case GX_EQUAL: run(std::integral_constant<GXCompare, GX_EQUAL>{}); break;
        case GX_LEQUAL: run(std::integral_constant<GXCompare, GX_LEQUAL>{}); break;
        case GX_GREATER: run(std::integral_constant<GXCompare, GX_GREATER>{}); break;
        case GX_NEQUAL: run(std::integral_constant<GXCompare, GX_NEQUAL>{}); break;
        case GX_GEQUAL: run(std::integral_constant<GXCompare, GX_GEQUAL>{}); break;
        default:
            if (w.earlyZ) {
                run(std::integral_constant<GXCompare, GX_ALWAYS>{});
            } else {
                MaskedSpan<GX_ALWAYS, false>(w, z, t.zgx, count, false, depthRow, colourRow, colourWord);
            }
            break;
        }
        return;
    }
    b.count = 0;
    for (size_t i = 0; i < count; ++i, z += t.zgx) {
        const uint32_t depth = DepthOf(z);
        if (w.earlyZ) {
            if (!Compare(zFunction, depth, depthRow[i])) continue;
            if (zUpdate) depthRow[i] = depth;
        }
        const int j = b.count++;
        b.index[j] = first + i;
        b.depth[j] = depth;
        if (b.count == kBatch) {
            FinishBatch(s, d, b);
            b.count = 0;
        }
    }
    if (b.count > 0) {
        FinishBatch(s, d, b);
        b.count = 0;
    }
}

void FlatSpan(GXHostState& s, const GXHostDrawSetup& d, const FlatWrite& w, const Tri& t, uint32_t colourWord,
              int64_t py, int64_t x0, int64_t x1, Batch& b) {
    FlatSpanAs(s, d, w, t, colourWord, py, x0, x1, b);
}

#if GX_RASTER_WIDE
GX_RASTER_WIDE_TARGET void FlatSpanWide(GXHostState& s, const GXHostDrawSetup& d, const FlatWrite& w, const Tri& t,
                                        uint32_t colourWord, int64_t py, int64_t x0, int64_t x1, Batch& b) {
    FlatSpanAs(s, d, w, t, colourWord, py, x0, x1, b);
}
#endif

// Fills triangles (or the rows of them within a band) for one worker. The
// pixels of successive spans and triangles share a batch until it is full
// or the next triangle reads other texture levels: short spans would
// otherwise run the stages over a handful of pixels each time. The batch
// keeps the pixels in the order they were drawn, so overlapping triangles
// still reach the pixel engine in order.
class Filler {
public:
    Filler(GXHostState& s, Batch& b) : m_s(s), m_d(g_setup), m_b(b), m_flatWrite(FlatWriteOf(s, g_setup)) {
        std::copy(m_d.textures, m_d.textures + m_d.textureCount, m_textures);
        PrepareBatch(m_d, m_b);
        m_b.count = 0;
        m_earlyZ = s.zCompare != 0 && (s.zBeforeTexture || m_d.alphaAlways);
        PassRoadOf(s, m_d, m_road);
    }

    // Fills the rows of t between top and bottom (inclusive).
    void Fill(const Tri& t, int64_t top, int64_t bottom) {
#if GX_RASTER_WIDE
        if (m_d.wide) {
            FillWide(t, top, bottom);
            return;
        }
#endif
        FillAs<false>(t, top, bottom);
    }

    ~Filler() {
        g_statVisited.fetch_add(m_visited, std::memory_order_relaxed);
        g_statRows.fetch_add(m_rows, std::memory_order_relaxed);
        g_statRoad.fetch_add(m_roadPixels, std::memory_order_relaxed);
    }

    // Shades and writes the pixels gathered so far.
    void Flush() {
        if (m_b.count == 0) return;
        RunTev(m_d, m_textures, m_b);
        FinishBatch(m_s, m_d, m_b);
        m_b.count = 0;
        m_flatFilled = false;  // the stages wrote b.out
    }

private:
#if GX_RASTER_WIDE
    GX_RASTER_WIDE_TARGET void FillWide(const Tri& t, int64_t top, int64_t bottom) { FillAs<true>(t, top, bottom); }
#endif

    template <bool kWide>
    [[gnu::always_inline]] void FillAs(const Tri& t, int64_t top, int64_t bottom) {
        top = std::max(top, t.minY);
        bottom = std::min(bottom, t.maxY);
        const bool road = m_road.usable && PassRoadTriangle(m_d, m_road, t, m_form);
        if (road) Flush();
        if (t.flat) {
            Flush();
            SetFlatColour(t);
        } else if (!SameLevels(t)) {
            Flush();
            m_levels = &t;
            for (int i = 0; i < m_d.textureCount; ++i) {
                if (t.level[i] == nullptr) continue;
                SetLevel(m_textures[i], t.level[i]);
                m_textures[i].linear = t.linear[i];
            }
        }
        for (int64_t py = top; py <= bottom; ++py) {
            const int64_t sy = py * kSub + kSub / 2;
            int64_t x0 = t.minX, x1 = t.maxX;
            for (int i = 0; i < 3 && x0 <= x1; ++i) {
                const int64_t step = t.ea[i] * kSub;
                const int64_t e0 = t.ea[i] * (kSub / 2) + t.eb[i] * sy + t.ec[i];  // at pixel 0
                if (step > 0) {
                    x0 = std::max(x0, FloorDivBy(-e0 + step - 1, step, t.stepInverse[i]));
                } else if (step < 0) {
                    x1 = std::min(x1, FloorDivBy(e0, -step, t.stepInverse[i]));
                } else if (e0 < 0) {
                    x1 = x0 - 1;
                }
            }
            ++m_rows;
            if (x0 > x1) continue;
            m_visited += static_cast<uint64_t>(x1 - x0 + 1);
            if (road) {
                Flush();  // the pixels gathered from a span that could not take it
                if (PassRoadSpan(m_s, m_road, m_form, t, py, x0, x1)) {
                    m_roadPixels += static_cast<uint64_t>(x1 - x0 + 1);
                    continue;
                }
            }
            if (t.flat) {
#if GX_RASTER_WIDE
                if constexpr (kWide) {
                    FlatSpanWide(m_s, m_d, m_flatWrite, t, m_colourWord, py, x0, x1, m_b);
                    continue;
                }
#endif
                FlatSpan(m_s, m_d, m_flatWrite, t, m_colourWord, py, x0, x1, m_b);
            } else if (m_d.perspective) {
                GatherAny<true>(t, py, x0, x1);
            } else {
                GatherAny<false>(t, py, x0, x1);
            }
        }
    }

    bool SameLevels(const Tri& t) const {
        if (m_levels == nullptr) return false;
        for (int i = 0; i < m_d.textureCount; ++i) {
            if (t.level[i] != m_levels->level[i] || t.linear[i] != m_levels->linear[i]) return false;
        }
        return true;
    }

    void SetFlatColour(const Tri& t) {
        if (m_flatFilled && std::equal(m_flat, m_flat + 4, t.flatColour)) return;
        for (int k = 0; k < 4; ++k) std::fill(m_b.out[k], m_b.out[k] + kBatch, t.flatColour[k]);
        const uint8_t bytes[4] = {static_cast<uint8_t>(t.flatColour[0]), static_cast<uint8_t>(t.flatColour[1]),
                                  static_cast<uint8_t>(t.flatColour[2]),
                                  m_flatWrite.alphaSet ? m_flatWrite.alpha : static_cast<uint8_t>(t.flatColour[3])};
        std::memcpy(&m_colourWord, bytes, 4);
        std::copy(t.flatColour, t.flatColour + 4, m_flat);
        m_flatFilled = true;
    }

    // The usual numbers of attributes (a coordinate, plain or projective; a
    // colour; a colour and one or two coordinates) known when compiled, so
    // that they stay in registers.
    template <bool kPerspective>
    [[gnu::always_inline]] void GatherAny(const Tri& t, int64_t py, int64_t x0, int64_t x1) {
        switch (m_d.attrCount) {
        case 2: Gather<kPerspective, 2>(t, py, x0, x1); break;
        case 3: Gather<kPerspective, 3>(t, py, x0, x1); break;
        case 4: Gather<kPerspective, 4>(t, py, x0, x1); break;
        case 6: Gather<kPerspective, 6>(t, py, x0, x1); break;
        case 8: Gather<kPerspective, 8>(t, py, x0, x1); break;
        default: Gather<kPerspective, 0>(t, py, x0, x1); break;
        }
    }

    // Adds the pixels of one span that pass the early depth test (when it
    // applies) to the batch, with their attributes divided by w. kCount is
    // the number of attributes, 0 when only known as the draw runs.
    template <bool kPerspective, int kCount>
    [[gnu::always_inline]] void Gather(const Tri& t, int64_t py, int64_t x0, int64_t x1) {
        Batch& b = m_b;
        const int n = kCount > 0 ? kCount : m_d.attrCount;
        const bool earlyZ = m_earlyZ;
        const bool zUpdate = m_s.zUpdate != 0;
        const GXCompare zFunction = m_s.zFunction;
        uint32_t* depthBuffer = m_s.depth.data();
        const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
        double z = t.z0 + t.zgx * cx + t.zgy * cy;
        double w = t.w0 + t.wgx * cx + t.wgy * cy;
        float attrs[kMaxAttrs];
        for (int i = 0; i < n; ++i) attrs[i] = static_cast<float>(t.a0[i] + t.agx[i] * cx + t.agy[i] * cy);
        size_t index = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
        for (int64_t px = x0; px <= x1; ++px, ++index) {
            const uint32_t depth = DepthOf(z);
            bool visible = true;
            if (earlyZ) {
                visible = Compare(zFunction, depth, depthBuffer[index]);
                if (visible && zUpdate) depthBuffer[index] = depth;
            }
            if (visible) {
                const int j = b.count++;
                b.index[j] = index;
                b.depth[j] = depth;
                if constexpr (kPerspective) {
                    const float ww = w != 0.0 ? 1.0f / static_cast<float>(w) : 0.0f;
                    for (int i = 0; i < n; ++i) b.attrs[i][j] = attrs[i] * ww;
                } else {
                    for (int i = 0; i < n; ++i) b.attrs[i][j] = attrs[i];
                }
                if (b.count == kBatch) Flush();
            }
            z += t.zgx;
            if constexpr (kPerspective) w += t.wgx;
            for (int i = 0; i < n; ++i) attrs[i] += t.agx[i];
        }
    }

    GXHostState& m_s;
    const GXHostDrawSetup& m_d;
    Batch& m_b;
    const FlatWrite m_flatWrite;
    bool m_earlyZ = false;
    TexSetup m_textures[16];
    const Tri* m_levels = nullptr;  // the triangle whose levels m_textures read
    bool m_flatFilled = false;      // b.out holds m_flat in every column
    int m_flat[4] = {};
    uint32_t m_colourWord = 0;
    uint64_t m_visited = 0, m_rows = 0, m_roadPixels = 0;
    PassRoad m_road;
    PassForm m_form;
};

// Bands of rows the workers take in turn; each band's triangles are listed
// once, in the order they were sent, so a band's pixels are drawn as on one
// thread and the picture does not depend on the threads.
constexpr int kBandRows = 16;
constexpr int kBands = (GXHostState::kHeight + kBandRows - 1) / kBandRows;
std::vector<uint32_t> g_bins[kBands];
std::atomic<int> g_nextBand{0};

void BinTriangles() {
    for (std::vector<uint32_t>& bin : g_bins) bin.clear();
    for (size_t i = 0; i < g_tris.size(); ++i) {
        const Tri& t = g_tris[i];
        const int64_t last = std::min<int64_t>(t.maxY / kBandRows, kBands - 1);
        for (int64_t band = t.minY / kBandRows; band <= last; ++band) {
            g_bins[band].push_back(static_cast<uint32_t>(i));
        }
    }
    g_nextBand.store(0, std::memory_order_relaxed);
}

// One worker's share: bands taken until none is left.
void FillBands(GXHostState& s, Batch& b) {
    Filler filler(s, b);
    for (;;) {
        const int band = g_nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= kBands) break;
        const int64_t top = int64_t{band} * kBandRows, bottom = top + kBandRows - 1;
        for (const uint32_t i : g_bins[band]) filler.Fill(g_tris[i], top, bottom);
    }
    filler.Flush();
}

// One batch per worker, kept from draw to draw; each is made before the
// workers start.
std::vector<std::unique_ptr<Batch>> g_batches;

// Workers that take bands of rows until none is left.
class BandPool {
public:
    ~BandPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_start.notify_all();
        for (std::thread& t : m_threads) t.join();
    }

    void Run(GXHostState& s, int workers) {
        while (static_cast<int>(m_threads.size()) < workers - 1) {
            const int index = static_cast<int>(m_threads.size()) + 1;
            m_threads.emplace_back([this, index] { Loop(index); });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = &s;
            m_workers = workers;
            m_pending = workers - 1;
            ++m_generation;
        }
        m_start.notify_all();
        FillBands(s, *g_batches[0]);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void Loop(int index) {
        uint64_t seen = 0;
        for (;;) {
            GXHostState* s;
            int workers;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop) return;
                seen = m_generation;
                s = m_state;
                workers = m_workers;
            }
            if (index < workers) FillBands(*s, *g_batches[static_cast<size_t>(index)]);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (index < workers && --m_pending == 0) m_done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    std::vector<std::thread> m_threads;
    GXHostState* m_state = nullptr;
    int m_workers = 1, m_pending = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

// The draw's work in general-road pixels: a pixel on the pass road or written
// flat (a tight loop over the row) costs about a twentieth of one that runs
// the batches (1 to 1.5 ns against 18 to 27 ns measured), so a whole-screen
// pass alone is not worth waking the workers for.
uint64_t WorkOf(const GXHostState& s) {
    constexpr uint64_t kRoadShare = 20;
    PassRoad road;
    PassRoadOf(s, g_setup, road);
    const bool flatMasked = FlatWriteOf(s, g_setup).masked;
    PassForm form;
    uint64_t work = 0;
    for (const Tri& t : g_tris) {
        const bool cheap = t.flat ? flatMasked || road.usable : road.usable && PassRoadTriangle(g_setup, road, t, form);
        work += cheap ? t.area / kRoadShare : t.area;
    }
    return work;
}

BandPool& Pool() {
    static BandPool pool;
    return pool;
}

}  // namespace

}  // namespace gx_raster

using namespace gx_raster;

GXHostRasterStats GXHostGetRasterStats() {
    GXHostRasterStats stats;
    stats.draws = g_statDraws.load(std::memory_order_relaxed);
    stats.triangles = g_statTriangles.load(std::memory_order_relaxed);
    stats.boxPixels = g_statBoxPixels.load(std::memory_order_relaxed);
    stats.visitedPixels = g_statVisited.load(std::memory_order_relaxed);
    stats.rows = g_statRows.load(std::memory_order_relaxed);
    stats.roadPixels = g_statRoad.load(std::memory_order_relaxed);
    return stats;
}

void gx_EndDraw(GXHostState& s) {
    if (g_tris.empty()) return;
    g_statDraws.fetch_add(1, std::memory_order_relaxed);
    g_statTriangles.fetch_add(g_tris.size(), std::memory_order_relaxed);
    g_statBoxPixels.fetch_add(g_triPixels, std::memory_order_relaxed);
    uint32_t workers = s.config.rasterThreads;
    // The count of processors is read from a file each time it is asked for:
    // asked once, not on every draw.
    static const uint32_t kProcessors = std::thread::hardware_concurrency();
    if (workers == 0) workers = std::clamp(kProcessors, 1u, 4u);
    workers = std::min<uint32_t>(workers, 16);
    // Small draws (rectangles, text) are not worth waking the workers; nor
    // are draws of thin triangles whose bounding boxes are large (grass)
    // but whose pixels are few: each wakes and puts to sleep every worker.
    constexpr uint64_t kParallelPixels = 16384;
    const bool parallel = workers > 1 && g_triArea >= kParallelPixels && WorkOf(s) >= kParallelPixels;
    const size_t batches = parallel ? workers : 1;
    while (g_batches.size() < batches) g_batches.push_back(std::make_unique<Batch>());
    if (parallel) {
        BinTriangles();
        Pool().Run(s, static_cast<int>(workers));
    } else {
        Filler filler(s, *g_batches[0]);
        for (const Tri& t : g_tris) filler.Fill(t, t.minY, t.maxY);
        filler.Flush();
    }
    g_tris.clear();
    g_triPixels = 0;
    g_triArea = 0;
}
