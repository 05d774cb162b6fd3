// Fuzzes the decoding of grid blocks: the byte-order conversion of the
// compressed data, the block offsets and lengths, the four token kinds and
// the window. Input: byte 0 bit 0 the loader's swapper (the data is in the
// bigfile's order and converted); bytes 1-7 width, height, window width,
// window height (1 to 8 each), window x, window y (signed) and block size
// (1 to 32); then width x height little-endian offsets; the rest is the
// compressed data. The grid is decoded through its window at every
// position and whole into a buffer of its own, then destroyed. Seeds are
// made by the world-parts writer into GRID_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/grid.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

constexpr size_t kHead = 8;

void Prepare() { (void)BigfileSession::StartProcessWide(); }

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void* Zeroed(size_t n) {
    void* p = _MEM_p_Alloc(static_cast<uint32_t>(n), "fuzz");
    if (p != nullptr) std::memset(p, 0, n);
    return p;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("GRID_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    int n = 0;
    for (int8_t side : {int8_t{2}, int8_t{8}, int8_t{17}, int8_t{32}}) {
        for (WorldParts::ByteOrder order : {WorldParts::ByteOrder::Little, WorldParts::ByteOrder::Big}) {
            WorldParts::GridImage image;
            image.width = 3;
            image.height = 2;
            image.blockSize = side;
            const size_t cells = size_t(3) * 2 * size_t(side) * size_t(side);
            for (size_t i = 0; i < cells; ++i)
                image.cells.push_back(uint8_t((i / (3 + size_t(side))) % 64 * ((i / 97) % 3 != 0)));
            std::vector<uint8_t> data;
            std::vector<uint32_t> offsets;
            std::string error;
            if (!WorldParts::CompressGrid(image, order, true, &data, &offsets, &error)) std::abort();
            std::vector<uint8_t> seed = {
                uint8_t(order == WorldParts::ByteOrder::Little), 3, 2, 2, 2, 1, 0, uint8_t(side)};
            for (uint32_t o : offsets) {
                for (int b = 0; b < 4; ++b) seed.push_back(uint8_t(o >> (8 * b)));
            }
            seed.insert(seed.end(), data.begin(), data.end());
            (void)fuzzseeds::Write(folder, "grid_" + std::to_string(n++), seed);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Prepare();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (size < kHead) return 0;
    const int16_t width = int16_t(1 + data[1] % 8);
    const int16_t height = int16_t(1 + data[2] % 8);
    const size_t blocks = size_t(width) * size_t(height);
    if (size < kHead + blocks * 4) return 0;

    LOA_SetIsSwapperActive(data[0] & 1);
    auto* grid = static_cast<GRID_tdst_World_*>(Zeroed(sizeof(GRID_tdst_World_)));
    grid->w_Width = width;
    grid->w_Height = height;
    grid->w_WindowWidth = int16_t(1 + data[3] % 8);
    grid->w_WindowHeight = int16_t(1 + data[4] % 8);
    grid->w_WindowX = int8_t(data[5]);
    grid->w_WindowY = int8_t(data[6]);
    grid->c_BlockSize = int8_t(1 + data[7] % 32);
    const size_t side = size_t(grid->c_BlockSize);
    grid->pul_BlockOffsets = static_cast<uint32_t*>(Zeroed(blocks * 4));
    grid->ppuc_PrivateBlocks = static_cast<uint8_t**>(Zeroed(blocks * sizeof(uint8_t*)));
    for (size_t i = 0; i < blocks; ++i) grid->pul_BlockOffsets[i] = Le32(data + kHead + i * 4);
    const size_t cells = size_t(grid->w_WindowWidth) * side * size_t(grid->w_WindowHeight) * side;
    grid->puc_Buffer = static_cast<uint8_t*>(Zeroed(cells));
    const uint8_t* compressed = data + kHead + blocks * 4;
    grid->puc_CompressedData = GRID_puc_MakeCompressed(compressed, uint32_t(size - kHead - blocks * 4));

    // The file's window, then every position around the grid.
    GRI_UnCompressReal(grid, grid->w_WindowWidth, grid->w_WindowHeight);
    for (int16_t y = -1; y <= height; ++y) {
        for (int16_t x = -1; x <= width; ++x) {
            grid->w_WindowX = x;
            grid->w_WindowY = y;
            GRI_UnCompressReal(grid, grid->w_WindowWidth, grid->w_WindowHeight);
        }
    }
    GRI_Reinit(grid);
    // The whole grid into a buffer of its own.
    std::vector<uint8_t> whole(blocks * side * side);
    for (int16_t y = 0; y < height; ++y) {
        for (int16_t x = 0; x < width; ++x) GRI_UnCompress(grid, whole.data(), x, y, width, height, grid->c_BlockSize);
    }
    GRI_Destroy(grid);
    LOA_SetIsSwapperActive(1);
    return 0;
}
