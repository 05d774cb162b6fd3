// Filling the queued triangles: gx_EndDraw hands bands of rows to the
// workers, each walks the spans of every triangle in its bands, gathers the
// pixels that pass the early depth test into its own batch and runs the
// stages and the pixel engine over it. gx_EndDraw is called on the GPU
// thread; the spans run there and on the pool's threads, which read the
// set-up and the queue and write only the rows of their own bands.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gx/gx_raster_local.h"

namespace gx_raster {

namespace {

constexpr int kBandShift = 3;  // rows of 8 pixels go to the workers in turn

// One span of a triangle: its pixels gathered into batches (after the early
// depth test when it applies), each batch then shaded whole.
template <bool kPerspective>
void FillSpan(GXHostState& s, const GXHostDrawSetup& d, const TexSetup* textures, const Tri& t,
              int64_t py, int64_t x0, int64_t x1, Batch& b) {
    const int n = d.attrCount;
    // When the alpha compare cannot reject, testing depth first gives the
    // same picture and skips the stages of hidden pixels.
    const bool earlyZ = s.zCompare != 0 && (s.zBeforeTexture || d.alphaAlways);
    const bool zUpdate = s.zUpdate != 0;
    const GXCompare zFunction = s.zFunction;
    uint32_t* depthBuffer = s.depth.data();
    const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
    double z = t.z0 + t.zgx * cx + t.zgy * cy;
    double w = t.w0 + t.wgx * cx + t.wgy * cy;
    float attrs[kMaxAttrs];
    for (int i = 0; i < n; ++i) attrs[i] = static_cast<float>(t.a0[i] + t.agx[i] * cx + t.agy[i] * cy);
    size_t index = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
    b.count = 0;
    for (int64_t px = x0; px <= x1; ++px, ++index) {
        const uint32_t depth = static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0));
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
            if (b.count == kBatch) {
                RunTev(d, textures, b);
                FinishBatch(s, d, b);
                b.count = 0;
            }
        }
        z += t.zgx;
        if constexpr (kPerspective) w += t.wgx;
        for (int i = 0; i < n; ++i) attrs[i] += t.agx[i];
    }
    if (b.count > 0) {
        RunTev(d, textures, b);
        FinishBatch(s, d, b);
        b.count = 0;
    }
}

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

// One span of a flat triangle. Its colour is already in every column of
// b.out; only depth varies. Where depth is the same all along and passes
// everywhere (a clear), the rows are filled as blocks.
void FlatSpan(GXHostState& s, const GXHostDrawSetup& d, const FlatWrite& w, const Tri& t, uint32_t colourWord,
              int64_t py, int64_t x0, int64_t x1, Batch& b) {
    const size_t first = static_cast<size_t>(py) * GXHostState::kWidth + static_cast<size_t>(x0);
    const size_t count = static_cast<size_t>(x1 - x0 + 1);
    uint32_t* depthRow = s.depth.data() + first;
    uint8_t* colourRow = s.colour.data() + first * 4;
    const bool zUpdate = s.zUpdate != 0;
    const GXCompare zFunction = s.zFunction;
    if (t.zgx == 0.0 && t.zgy == 0.0 && (!w.earlyZ || zFunction == GX_ALWAYS) && w.masked) {
        if (w.earlyZ && zUpdate) {
            std::fill(depthRow, depthRow + count, static_cast<uint32_t>(std::clamp(t.z0 + 0.5, 0.0, 16777215.0)));
        }
        if (w.mask == 0xFFFFFFFFu) {
            FillPixels(colourRow, count, colourWord);
        } else if (w.mask != 0) {
            for (size_t i = 0; i < count; ++i) MaskedStore(colourRow + i * 4, colourWord, w.mask);
        }
        return;
    }
    const double cx = static_cast<double>(x0) + 0.5 - t.fx0, cy = static_cast<double>(py) + 0.5 - t.fy0;
    double z = t.z0 + t.zgx * cx + t.zgy * cy;
    b.count = 0;
    for (size_t i = 0; i < count; ++i, z += t.zgx) {
        const uint32_t depth = static_cast<uint32_t>(std::clamp(z + 0.5, 0.0, 16777215.0));
        if (w.earlyZ) {
            if (!Compare(zFunction, depth, depthRow[i])) continue;
            if (zUpdate) depthRow[i] = depth;
        }
        if (w.masked) {
            MaskedStore(colourRow + i * 4, colourWord, w.mask);
            continue;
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

// One batch per worker, kept from draw to draw; each is made before the
// workers start.
std::vector<std::unique_ptr<Batch>> g_batches;

// Fills the rows of every queued triangle that belong to this worker.
void RasterBand(GXHostState& s, int worker, int workers, Batch& b) {
    const GXHostDrawSetup& d = g_setup;
    TexSetup textures[16];
    std::copy(d.textures, d.textures + d.textureCount, textures);
    PrepareBatch(d, b);
    const FlatWrite flatWrite = FlatWriteOf(s, d);
    bool filled = false;  // b.out holds a flat colour in every column
    int current[4] = {};
    uint32_t colourWord = 0;
    for (const Tri& t : g_tris) {
        if (t.flat && !(filled && std::equal(current, current + 4, t.flatColour))) {
            for (int k = 0; k < 4; ++k) std::fill(b.out[k], b.out[k] + kBatch, t.flatColour[k]);
            const uint8_t bytes[4] = {static_cast<uint8_t>(t.flatColour[0]), static_cast<uint8_t>(t.flatColour[1]),
                                      static_cast<uint8_t>(t.flatColour[2]),
                                      flatWrite.alphaSet ? flatWrite.alpha : static_cast<uint8_t>(t.flatColour[3])};
            std::memcpy(&colourWord, bytes, 4);
            std::copy(t.flatColour, t.flatColour + 4, current);
            filled = true;
        }
        for (int i = 0; i < d.textureCount; ++i) {
            if (t.level[i] == nullptr) continue;
            SetLevel(textures[i], t.level[i]);
            textures[i].linear = t.linear[i];
        }
        for (int64_t py = t.minY; py <= t.maxY; ++py) {
            if (workers > 1 && static_cast<int>((py >> kBandShift) % workers) != worker) {
                py |= (1 << kBandShift) - 1;  // on to the next band
                continue;
            }
            const int64_t sy = py * kSub + kSub / 2;
            int64_t x0 = t.minX, x1 = t.maxX;
            for (int i = 0; i < 3 && x0 <= x1; ++i) {
                const int64_t step = t.ea[i] * kSub;
                const int64_t e0 = t.ea[i] * (kSub / 2) + t.eb[i] * sy + t.ec[i];  // at pixel 0
                if (step > 0) {
                    x0 = std::max(x0, FloorDiv(-e0 + step - 1, step));
                } else if (step < 0) {
                    x1 = std::min(x1, FloorDiv(e0, -step));
                } else if (e0 < 0) {
                    x1 = x0 - 1;
                }
            }
            if (x0 > x1) continue;
            if (t.flat) {
                FlatSpan(s, d, flatWrite, t, colourWord, py, x0, x1, b);
            } else if (d.perspective) {
                FillSpan<true>(s, d, textures, t, py, x0, x1, b);
                filled = false;
            } else {
                FillSpan<false>(s, d, textures, t, py, x0, x1, b);
                filled = false;  // the stages wrote b.out
            }
        }
    }
}

// Workers that fill bands of rows in parallel. Each band sees every triangle
// in the order it was sent, so the picture does not depend on the threads.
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
        RasterBand(s, 0, workers, *g_batches[0]);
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
            if (index < workers) RasterBand(*s, index, workers, *g_batches[static_cast<size_t>(index)]);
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

BandPool& Pool() {
    static BandPool pool;
    return pool;
}

}  // namespace

}  // namespace gx_raster

using namespace gx_raster;

void gx_EndDraw(GXHostState& s) {
    if (g_tris.empty()) return;
    uint32_t workers = s.config.rasterThreads;
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Small draws (rectangles, text) are not worth waking the workers.
    constexpr uint64_t kParallelPixels = 16384;
    const size_t batches = workers > 1 && g_triPixels >= kParallelPixels ? std::min<uint32_t>(workers, 16) : 1;
    while (g_batches.size() < batches) g_batches.push_back(std::make_unique<Batch>());
    if (workers > 1 && g_triPixels >= kParallelPixels) {
        Pool().Run(s, static_cast<int>(std::min<uint32_t>(workers, 16)));
    } else {
        RasterBand(s, 0, 1, *g_batches[0]);
    }
    g_tris.clear();
    g_triPixels = 0;
}
