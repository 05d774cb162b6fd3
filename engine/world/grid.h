// Grids: 2D maps of one-byte cells laid over a world's ground, stored in
// run-length coded blocks and decoded into a working buffer around a
// window of blocks when the world loads or reinitialises. A grid group
// file lists a world's grid files; loaded grids also join one global list
// of up to GRID_C_MaxGrids. Loading runs on the loading thread inside
// LOA_Resolve; everything else on the main thread (the global list under
// the loader's critical section when the background loader merges).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

constexpr uint32_t GRID_C_NoBlock = 0xFFFFFFFFu;  // block offset: the block is absent

// Zeroed when allocated. The working buffer holds
// (window width x block size) x (window height x block size) cells.
struct GRID_tdst_World_ {
    uint32_t* pul_BlockOffsets;    // width x height offsets into the compressed data
    uint8_t** ppuc_PrivateBlocks;  // width x height; a set entry replaces the compressed block
    uint8_t* puc_CompressedData;   // the compressed grid file (big-endian lengths and runs)
    uint8_t* puc_Buffer;           // the working buffer, one byte per cell
    uint32_t* pul_CellData;        // three zeroed words per cell of the working buffer
    float f_B;
    float f_C;
    float f_A;                     // outside [-500, 500] on file: 0
    float f_D;
    float f_E;
    int16_t w_Width;               // blocks along x
    int16_t w_Height;              // blocks along y
    int16_t w_WindowWidth;         // blocks along x of the working buffer
    int16_t w_WindowHeight;
    int16_t w_WindowX;             // first block column of the window
    int16_t w_WindowY;
    int8_t c_BlockSize;            // cells per block side
    // Holders of the grid: the grid groups whose references reached it
    // (two groups may name one grid file). 0 or 1: the next release frees.
    int32_t l_Users;
};

struct GRID_tdst_AllGrids_ {
    GRID_tdst_World_** dpst_Grid;
    int32_t l_NbGrids;
    // Holders of the record: the worlds whose references reached it (two
    // worlds may name one group file). 0 or 1: the next release frees.
    int32_t l_Users;
};

constexpr int32_t GRID_C_MaxGrids = 100;
constexpr uint32_t GRID_C_CellWords = 3;       // words of a cell record
constexpr float GRID_C_FloatALimit = 500.0f;

extern GRID_tdst_World_* GRID_gapst_AllGrids[GRID_C_MaxGrids];
extern uint8_t GRID_guc_AllGrids_Count;
extern int32_t GRID_gi_Current;  // 0 whenever a grid file is loaded

// ---------------------------------------------------------------------------
// On-disc layouts (little-endian in the bigfile)
// ---------------------------------------------------------------------------
//
// Grid group file: 8-byte entries to the end of the file
//   +0 file key  +4 extension, 4 characters (".gri": a grid file; others skipped)
//
// Grid file ("text only" fields are absent from speed-mode binary data):
//   +0  2 x u32 text only
//       u32 compressed data key
//       2 x u32 text only
//       f32 A, B, C, D, E
//       s16 width, height, window width, window height, window x, window y
//       s8  block size
//       4 + 3 x u8 text only
//       width x height u32 block offsets (0xFFFFFFFF: absent)
//
// Compressed grid file: blocks; a block is a u32 length counting its own
// four bytes, then tokens covering block size x block size cells row by
// row. A token's first byte x:
//   x & 0xC0 = 0x00  1 byte   run 1                      value x
//              0xC0  2 bytes  run x & 0x3F               value byte 2
//              0x80  3 bytes  run byte 2                 value byte 3
//              0x40  4 bytes  run u16 bytes 2-3          value byte 4
// In the file the block length and the 16-bit run are in the bigfile's
// byte order; in memory (after loading) both are big-endian. A decoded
// cell is 0 for value 0 and value | 0x80 otherwise.

constexpr uint8_t GRID_C_TokenMask = 0xC0;
constexpr uint8_t GRID_C_TokenSingle = 0x00;
constexpr uint8_t GRID_C_TokenShortRun = 0xC0;
constexpr uint8_t GRID_C_TokenRun = 0x80;
constexpr uint8_t GRID_C_TokenLongRun = 0x40;
constexpr uint8_t GRID_C_MaxCellValue = 63;     // values an encoder may store
constexpr uint8_t GRID_C_CellSetBit = 0x80;

// ---------------------------------------------------------------------------
// Load callbacks (grid_load.cpp)
// ---------------------------------------------------------------------------

// A new record whose array holds a reference to each grid file; null when
// the file read gives no data; with no grid entry the array stays null.
uintptr_t GRID_ul_GridGroupCallback(uint32_t key);
// A new grid (0 when the file is malformed: a log line says why).
uintptr_t GRID_ul_CallbackWorldGrid(uint32_t key);
// Post-load callback of a reference to a grid group: one more holder of
// the record, whether the reference loaded it or found it loaded.
void GRID_AddGroupUser(uintptr_t address);
// The compressed data in memory in its big-endian form; an empty file gives
// a single zeroed word. The buffer carries its size and the count of grids
// that use it (two grid files may name one data file), so that block reads
// stay inside it and the last user frees it.
uintptr_t GRID_ul_CallbackCompressedGrid(uint32_t key);
// The in-memory form of a compressed grid file's bytes (swapped when the
// loader's swapper is active), with no user yet; null when memory is out.
uint8_t* GRID_puc_MakeCompressed(const uint8_t* bytes, uint32_t length);
// Bytes of a buffer made by GRID_puc_MakeCompressed (0 for null).
uint32_t GRID_ul_CompressedSizeOf(const uint8_t* data);
// One user less of such a buffer; the last (or one never counted) frees it
// and drops its address.
void GRID_ReleaseCompressed(uint8_t* data);
// Rebuilds little-endian compressed data in big-endian form from src into
// dst (both n bytes). Never reads or writes past n; a block whose length
// runs past the end is converted up to the end.
void GRID_SwapCompressedData(const uint8_t* src, uint8_t* dst, uint32_t n);

// ---------------------------------------------------------------------------
// Global list and destruction (grid_list.cpp)
// ---------------------------------------------------------------------------

enum [[nodiscard]] GRID_tden_AddResult_ : int32_t {
    GRID_e_Added = 0,
    GRID_e_ListFull,  // GRID_C_MaxGrids grids already: refused, logged
    GRID_e_NoGrid,
};
// A grid already listed stays listed once (GRID_e_Added).
GRID_tden_AddResult_ GRID_Add(GRID_tdst_World_* grid);
// GRID_Add then GRI_Reinit for each grid of the record; null ignored.
void GRID_AddAll(GRID_tdst_AllGrids_* grids);
// Takes the grid out of the list (nothing when absent), filling its slot
// with the last grid. With destroy, one holder lets it go: a grid another
// group still holds stays listed and alive; the last holder unlists and
// destroys it.
void GRID_Del(GRID_tdst_World_* grid, int destroy);
// One holder of the record lets it go and the pointer is nulled; the last
// one calls GRID_Del(grid, 1) for each grid and frees the record.
void GRI_DestroyAllGrids(GRID_tdst_AllGrids_** grids);
// Null ignored.
void GRI_Destroy(GRID_tdst_World_* grid);

// ---------------------------------------------------------------------------
// Decoding and the window (grid_uncompress.cpp)
// ---------------------------------------------------------------------------

// Decodes block (blockX, blockY) into dst. With dst the working buffer the
// source block is (blockX + window x, blockY + window y) of the grid; a
// source outside the grid leaves the destination block as it was. For any
// other dst the source is (blockX, blockY), and a source outside the grid
// decodes as zeros. dst is destWidth x destHeight
// blocks of blockSize cells a side; a destination block outside it is not
// written. The source block is found by the grid's own width, so a window
// narrower than the grid reads the blocks it covers.
void GRI_UnCompress(GRID_tdst_World_* grid, uint8_t* dst, int32_t blockX, int32_t blockY, int32_t destWidth,
                    int32_t destHeight, int32_t blockSize);
// Decodes every block of a window of w x h blocks into the working buffer.
void GRI_UnCompressReal(GRID_tdst_World_* grid, int32_t w, int32_t h);
// Frees the private blocks, puts the window at (0, 0) and decodes it.
void GRI_Reinit(GRID_tdst_World_* grid);
// Decodes one block's tokens (big-endian form, after its length word) into
// a blockSize x blockSize square at dst with rows `pitch` cells apart.
// Runs are clamped to the block's cells; cells no token reaches are 0.
// Returns the bytes of src consumed.
uint32_t GRI_DecodeBlock(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t pitch, int32_t blockSize);
