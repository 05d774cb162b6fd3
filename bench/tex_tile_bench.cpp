// Decoding and tiling a 1,024 x 1,024 texture as the world's texture
// loading does it (the file's content read into a description, then the GX
// device's upload into its tiled layout), against a plain copy of the same
// pixel bytes into a fresh block of the same allocator. Kinds: 0 a 32-bit
// TGA into RGBA8 tiles, 1 a compressed TTX (DXT1 blocks) into CMPR tiles,
// 2 8-bit raw indices into C8 tiles. Plain and measured passes alternate;
// "vs_plain_copy" is the plain pass's median time over the measured pass's
// (1: as fast as the copy; below 1: slower).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "render/gx/gxi_texture.h"
#include "render/model/tex_file.h"
#include "tools/tpl/tex_writer.h"

namespace {

constexpr uint32_t kSide = 1024;

void Prepare() {
    if (BigfileSession::StartProcessWide()) GXI_l_Texture_Init(nullptr, 2, 2);
}

TexWriter::Image Picture(uint32_t colours) {
    TexWriter::Image image;
    image.width = image.height = kSide;
    image.rgba.resize(size_t{kSide} * kSide * 4);
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        const uint32_t c = (i / 7 + i / kSide / 5) % colours;
        uint8_t* p = &image.rgba[size_t{i} * 4];
        p[0] = static_cast<uint8_t>(c * 41);
        p[1] = static_cast<uint8_t>(255 - c * 13);
        p[2] = static_cast<uint8_t>(c * 97);
        p[3] = 255;
    }
    return image;
}

// The file of the kind and the bytes of its pixels.
std::vector<uint8_t> MakeFile(int kind, uint32_t* pixelBytes) {
    std::string error;
    if (kind == 0) {
        *pixelBytes = kSide * kSide * 4;
        return TexWriter::TgaFile(Picture(200), 32, false, TexWriter::Form::Speed);
    }
    if (kind == 1) {
        TexWriter::TtxImage ttx;
        ttx.format = 5;
        ttx.width = ttx.height = kSide;
        if (!TexWriter::Dxt1(Picture(200), &ttx.pixels, &error)) std::abort();
        *pixelBytes = static_cast<uint32_t>(ttx.pixels.size());
        return TexWriter::TtxFile(ttx, TexWriter::Form::Speed);
    }
    TexWriter::Indexed indexed;
    if (!TexWriter::Index(Picture(200), 8, &indexed, &error)) std::abort();
    *pixelBytes = static_cast<uint32_t>(indexed.indices.size());
    return TexWriter::RawFile(indexed.indices, TexWriter::kIndex8, kSide, kSide, TexWriter::Form::Speed);
}

void Decode(const std::vector<uint8_t>& file) {
    TEX_tdst_File_Desc_ desc{};
    const auto* data = reinterpret_cast<const char*>(file.data());
    const auto size = static_cast<uint32_t>(file.size());
    desc.uw_Flags = TEX_Cuw_DF_Info;
    if (TEX_l_File_ReadBuffer(1, data, size, true, &desc) == 0) std::abort();
    desc.uw_Flags = TEX_Cuw_DF_Content;
    if (TEX_l_File_ReadBuffer(1, data, size, true, &desc) == 0) std::abort();
    GXI_Texture_Load(nullptr, nullptr, &desc, 0);
    benchmark::DoNotOptimize(GXI_gst_Textures.dst_Textures[0].p_Data);
    TEX_File_FreeDescription(&desc);
    GXI_Texture_Unload(nullptr, 0);
}

void PlainCopy(const uint8_t* pixels, uint32_t bytes) {
    void* block = _MEM_p_AllocAlign2(bytes, 32, "bench copy");
    std::memcpy(block, pixels, bytes);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
    _MEM_Free(block);
}

void BM_DecodeAndTile(benchmark::State& state) {
    Prepare();
    uint32_t pixelBytes = 0;
    const std::vector<uint8_t> file = MakeFile(static_cast<int>(state.range(0)), &pixelBytes);
    const uint8_t* pixels = file.data() + (file.size() - pixelBytes - (state.range(0) == 1 ? 4 : 0));
    Decode(file);
    PlainCopy(pixels, pixelBytes);
    std::vector<double> plain, measured;
    for (auto _ : state) {
        state.PauseTiming();
        plain.push_back(bench::Time([&] { PlainCopy(pixels, pixelBytes); }));
        state.ResumeTiming();
        measured.push_back(bench::Time([&] { Decode(file); }));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pixelBytes);
    const double ours = bench::Median(measured);
    state.counters["vs_plain_copy"] = ours > 0.0 ? bench::Median(plain) / ours : 0.0;
    state.counters["pixel_bytes"] = pixelBytes;
}

}  // namespace

BENCHMARK(BM_DecodeAndTile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
