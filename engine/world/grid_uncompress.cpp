// Decoding grid blocks into the working buffer (or any caller's buffer) and
// the window. Every run and every block offset read from a file is kept
// inside its buffer: a run is cut at the block's last cell, an offset or a
// block length past the compressed data reads as an absent block. Main
// thread.
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/grid.h"
#include "engine/world/grid_local.h"
#include "engine/world/part_load.h"

// Expands run-length coded blocks into squares of cells and manages the window they are shown
// through. GRI_UnCompressReal walks the window and calls GRI_UnCompress for each block, which maps
// the destination to a source block, gets its tokens from BlockTokens and has them expanded at the
// right place. A private block takes precedence over the compressed one. Null tokens decode as
// zeros, which is how absent blocks are drawn. GRI_Reinit drops the private blocks and redraws
// from the origin, while GRI_Destroy releases everything the grid owns.
uint32_t GRI_DecodeBlock(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t pitch, int32_t blockSize) {
    if (dst == nullptr || blockSize <= 0) return 0;
    const uint32_t side = static_cast<uint32_t>(blockSize);
    const uint32_t cells = side * side;
    uint32_t cell = 0;
    uint32_t pos = 0;
    while (cell < cells && src != nullptr && pos < n) {
        const uint8_t x = src[pos];
        uint32_t run = 0;
        uint8_t value = 0;
        uint32_t size = 0;
        switch (x & GRID_C_TokenMask) {
            case GRID_C_TokenSingle:
                run = 1;
                value = x;
                size = 1;
                break;
            case GRID_C_TokenShortRun:
                // For example, C5 07 is a run of 5 cells of value 7, each stored as 0x87. The size
                // is set even when the bytes are missing, so that the test after the switch can
                // stop the loop.
                size = 2;
                if (n - pos >= size) {
                    run = x & 0x3Fu;
                    value = src[pos + 1];
                }
                break;
            case GRID_C_TokenRun:
                size = 3;
                if (n - pos >= size) {
                    run = src[pos + 1];
                    value = src[pos + 2];
                }
                break;
            default:  // GRID_C_TokenLongRun
                size = 4;
                if (n - pos >= size) {
                    // High byte first: 40 01 2C 05 is a run of 300 cells of value 5.
                    run = uint32_t(src[pos + 1]) << 8 | src[pos + 2];
                    value = src[pos + 3];
                }
                break;
        }
        if (n - pos < size) break;  // a token cut by the end of the block
        // Moves on even when the run is 0, so such a token writes nothing but cannot stall the
        // loop.
        pos += size;
        const uint8_t out = value != 0 ? uint8_t(value | GRID_C_CellSetBit) : uint8_t{0};
        if (run > cells - cell) run = cells - cell;
        // Runs go on across the block's rows.
        while (run != 0) {
            // With 4-cell rows, a run of 7 from cell 6 is written as 2 cells in row 1, 4 in row 2
            // and 1 in row 3. The split is needed because rows lie pitch apart in dst.
            const uint32_t row = cell / side;
            const uint32_t column = cell % side;
            const uint32_t span = run < side - column ? run : side - column;
            std::memset(dst + row * pitch + column, out, span);
            cell += span;
            run -= span;
        }
    }
    // Clears the cells no token reached, so that nothing from an earlier window shows through.
    for (; cell < cells; ++cell) dst[(cell / side) * pitch + cell % side] = 0;
    return pos;
}

// The tokens of a block (after its length word) and their byte count; null
// when the block is absent or lies outside the compressed data.
static const uint8_t* BlockTokens(const GRID_tdst_World_* grid, uint32_t index, uint32_t* n) {
    *n = 0;
    // A private block starts with its own big-endian length. No other record of its size exists,
    // so whoever stores one must keep that word correct.
    if (const uint8_t* own = grid->ppuc_PrivateBlocks != nullptr ? grid->ppuc_PrivateBlocks[index] : nullptr) {
        const uint32_t length = GRID_ul_Be32(own);
        if (length < 4) return nullptr;
        *n = length - 4;
        return own + 4;
    }
    if (grid->pul_BlockOffsets == nullptr || grid->puc_CompressedData == nullptr) return nullptr;
    const uint32_t offset = grid->pul_BlockOffsets[index];
    if (offset == GRID_C_NoBlock) return nullptr;
    const uint32_t size = GRID_ul_CompressedSizeOf(grid->puc_CompressedData);
    // size is tested first because size - 4 would wrap below 4. Passing both tests means the whole
    // length word can be read.
    if (size < 4 || offset > size - 4) {
        LOG_Msg(0, 1, "GRID: block %u at offset %u lies outside its %u bytes of data\n", index, offset, size);
        return nullptr;
    }
    const uint8_t* block = grid->puc_CompressedData + offset;
    uint32_t length = GRID_ul_Be32(block);
    if (length < 4) return nullptr;
    // With 100 bytes of data, a block at offset 90 claiming 30 bytes is cut to 10, which leaves 6
    // bytes of tokens.
    if (length > size - offset) length = size - offset;
    *n = length - 4;
    return block + 4;
}

void GRI_UnCompress(GRID_tdst_World_* grid, uint8_t* dst, int32_t blockX, int32_t blockY, int32_t destWidth,
                    int32_t destHeight, int32_t blockSize) {
    if (grid == nullptr || dst == nullptr || blockSize <= 0) return;
    if (blockX < 0 || blockY < 0 || blockX >= destWidth || blockY >= destHeight) return;
    int32_t column = blockX;
    int32_t row = blockY;
    // The address alone selects window mode, so dst must be the exact start of the working buffer.
    if (dst == grid->puc_Buffer) {
        // The working buffer holds exactly the window.
        if (blockSize != grid->c_BlockSize || destWidth > grid->w_WindowWidth || destHeight > grid->w_WindowHeight) {
            LOG_Msg(0, 2,
                    "GRID: a %d x %d window of %d-cell blocks does not fit the working buffer\n",
                    destWidth, destHeight, blockSize);
            return;
        }
        // With the window at column 3, destination block 1 shows grid column 4.
        column += grid->w_WindowX;
        row += grid->w_WindowY;
    }
    if (column < 0 || row < 0 || column >= grid->w_Width || row >= grid->w_Height) {
        if (dst == grid->puc_Buffer) return;
        column = -1;  // outside the grid: zeros
    }
    uint32_t n = 0;
    const uint8_t* tokens = nullptr;
    if (column >= 0)
        tokens = BlockTokens(
            grid, static_cast<uint32_t>(row) * uint32_t(grid->w_Width) + uint32_t(column), &n);
    const uint32_t pitch = static_cast<uint32_t>(destWidth) * static_cast<uint32_t>(blockSize);
    // In a destination 3 blocks wide with 4-cell blocks, pitch is 12 and block (2, 1) starts at 1
    // x 4 x 12 + 2 x 4 = cell 56.
    uint8_t* at = dst + static_cast<size_t>(blockY) * blockSize * pitch + static_cast<size_t>(blockX) * blockSize;
    GRI_DecodeBlock(tokens, n, at, pitch, blockSize);
}

void GRI_UnCompressReal(GRID_tdst_World_* grid, int32_t w, int32_t h) {
    if (grid == nullptr || grid->puc_Buffer == nullptr) return;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The window's full size is passed, not w and h, so the row pitch matches the buffer
            // even when fewer blocks are decoded. Blocks beyond the window are skipped by
            // GRI_UnCompress.
            GRI_UnCompress(grid, grid->puc_Buffer, x, y, grid->w_WindowWidth, grid->w_WindowHeight, grid->c_BlockSize);
        }
    }
}

static void FreePrivateBlocks(GRID_tdst_World_* grid) {
    if (grid->ppuc_PrivateBlocks == nullptr) return;
    // The table has one entry per grid block, so width and height must not change while it exists.
    const uint32_t blocks = uint32_t(grid->w_Width) * uint32_t(grid->w_Height);
    for (uint32_t i = 0; i < blocks; ++i) {
        _MEM_Free(grid->ppuc_PrivateBlocks[i]);
        // Nulled so that a later GRI_Reinit or GRI_Destroy does not free the block twice, and
        // decoding goes back to the compressed data.
        grid->ppuc_PrivateBlocks[i] = nullptr;
    }
}

void GRI_Reinit(GRID_tdst_World_* grid) {
    if (grid == nullptr) return;
    // Must come before the decode, which would otherwise draw the private blocks again.
    FreePrivateBlocks(grid);
    grid->w_WindowX = 0;
    grid->w_WindowY = 0;
    GRI_UnCompressReal(grid, grid->w_WindowWidth, grid->w_WindowHeight);
}

void GRI_Destroy(GRID_tdst_World_* grid) {
    if (grid == nullptr) return;
    // Needs the pointer table and the grid's sizes, so it runs before either is freed.
    FreePrivateBlocks(grid);
    // Other grids may share this data, so the grid only gives up its own use of it.
    GRID_ReleaseCompressed(grid->puc_CompressedData);
    _MEM_Free(grid->pul_BlockOffsets);
    _MEM_Free(grid->ppuc_PrivateBlocks);
    _MEM_Free(grid->puc_Buffer);
    _MEM_Free(grid->pul_CellData);
    WOR_DropPartAddress(grid);
    _MEM_Free(grid);
}
