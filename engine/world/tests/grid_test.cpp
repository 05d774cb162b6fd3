// Grids: the four token kinds, runs and offsets kept inside their buffers,
// grid groups and grid files made by the world-parts writer loaded directly
// and in speed mode with every cell in place, the moving window, and the
// global list with its limit.
#include <cstring>

#include "engine/world/grid.h"
#include "engine/world/object/tests/world_test_support.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
namespace WP = WorldParts;

constexpr uint32_t kGroup = 0x31000000;
constexpr uint32_t kGridA = 0x31000001;
constexpr uint32_t kDataA = 0x31000002;
constexpr uint32_t kGridB = 0x31000003;
constexpr uint32_t kDataB = 0x31000004;
constexpr uint32_t kLink = 0x31000009;
constexpr uint32_t kBin = 0x3100000F;

// A decoded cell carries bit 7 when its value is not zero: 5 becomes 0x85, while 0 stays 0.
uint8_t Cell(uint8_t value) { return value != 0 ? uint8_t(value | 0x80) : uint8_t{0}; }

// Cells with every kind of run: a constant block (a run longer than 255
// cells), stripes of 100, noise, and an all-zero block left absent.
WP::GridImage MakeImage(int16_t width, int16_t height, int8_t blockSize, uint32_t seed) {
    WP::GridImage image;
    image.width = width;
    image.height = height;
    image.blockSize = blockSize;
    const size_t side = size_t(blockSize);
    const size_t columns = size_t(width) * side;
    image.cells.assign(columns * size_t(height) * side, 0);
    // A fixed seed makes the noise the same on every run, so a failing cell can be found again.
    uint32_t state = seed;
    for (size_t by = 0; by < size_t(height); ++by) {
        for (size_t bx = 0; bx < size_t(width); ++bx) {
            // Seed 3 makes block 0 kind 3, left all zero, and block 1 kind 0, a constant. The
            // loading test relies on this when it expects block 0 absent and block 1 present.
            const size_t kind = (bx + by * size_t(width) + seed) % 4;
            for (size_t i = 0; i < side * side; ++i) {
                state = state * 1103515245u + 12345u;
                uint8_t v = 0;
                if (kind == 0) v = uint8_t(1 + bx + by);
                // A stripe is 100 cells in block order, so a 16 x 16 block holds 0, 7 and 14. A
                // block of 8 x 8 has only 64 cells and stays all zero.
                if (kind == 1) v = uint8_t((i / 100) * 7 % 64);
                // Taken from the upper half of the state, as the low bits of such a generator
                // repeat after short periods. The remainder keeps values below 64, the writer's
                // limit.
                if (kind == 2) v = uint8_t((state >> 16) % 64);
                // Cells are stored by rows of the whole grid, not by block. With 4 blocks of side
                // 16, a row has 64 cells; cell 17 of block (1, 0) is row 1, column 17, so index
                // 81.
                image.cells[(by * side + i / side) * columns + bx * side + i % side] = v;
            }
        }
    }
    return image;
}

// The cell the working buffer should hold at (x, y) of a window at block
// (wx, wy).
uint8_t Expected(const WP::GridImage& image, int wx, int wy, size_t x, size_t y) {
    // The window position counts blocks, the cell position counts cells: with side 16, x = 3 in a
    // window at block 1 is grid column 19.
    const size_t side = size_t(image.blockSize);
    const size_t columns = size_t(image.width) * side;
    return Cell(image.cells[(size_t(wy) * side + y) * columns + size_t(wx) * side + x]);
}

void ExpectWindow(const GRID_tdst_World_* grid, const WP::GridImage& image) {
    const size_t side = size_t(grid->c_BlockSize);
    // The buffer's rows are as wide as the window, not the grid, so its pitch differs from the
    // image's when the window is narrower.
    const size_t columns = size_t(grid->w_WindowWidth) * side;
    int wrong = 0;
    for (size_t y = 0; y < size_t(grid->w_WindowHeight) * side; ++y) {
        for (size_t x = 0; x < columns; ++x) {
            // The count rises only on a mismatch, since the comparison comes first. The first four
            // wrong cells are named and the rest only counted, which keeps a broken decode
            // readable.
            if (grid->puc_Buffer[y * columns + x] !=
                    Expected(image, grid->w_WindowX, grid->w_WindowY, x, y) &&
                ++wrong < 5) {
                ADD_FAILURE() << "cell (" << x << ", " << y << ") of the window at (" << grid->w_WindowX << ", "
                              << grid->w_WindowY << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(GridTokens, EachTokenKindDecodesItsRun) {
    struct Case {
        const char* why;
        Bytes tokens;
        int8_t blockSize;
        std::vector<std::pair<uint32_t, uint8_t>> runs;  // (cells, decoded value), then zeros
    };
    // Tokens are given in memory form, without the length word. A byte such as 05 is one cell; C3
    // 07 holds its count in the low bits; 80 takes a one-byte count and 40 a two-byte one, high
    // byte first, so 40 01 00 02 is 256 cells of 2. A count of 0xFFFF in a 4 x 4 block stops at 16
    // cells, and 80 05 without its value adds nothing.
    const Case cases[] = {
        {"05: one cell of value 5", {0x05}, 4, {{1, 0x85}}},
        {"C3 07: three cells of 7", {0xC3, 0x07}, 4, {{3, 0x87}}},
        {"80 0A 00: ten cells of 0", {0xC4, 0x01, 0x80, 0x0A, 0x00, 0x02}, 4, {{4, 0x81}, {10, 0}, {1, 0x82}}},
        {"40 01 00 02: 256 cells of 2", {0x40, 0x01, 0x00, 0x02}, 16, {{256, 0x82}}},
        {"a run past the block stops at its last cell", {0x40, 0xFF, 0xFF, 0x09}, 4, {{16, 0x89}}},
        {"a token cut short writes nothing", {0xC2, 0x03, 0x80, 0x05}, 4, {{2, 0x83}}},
        {"runs go on across rows", {0x01, 0xC6, 0x3F, 0x02}, 4, {{1, 0x81}, {6, 0xBF}, {1, 0x82}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t side = uint32_t(c.blockSize);
        // A pitch wider than the block: cells beside it stay untouched.
        const uint32_t pitch = side + 3;
        // 0xEE can't come out of the decoder here: decoded cells are 0 or 0x81 to 0xBF. Any cell
        // still holding it was not written.
        std::vector<uint8_t> dst(pitch * side, 0xEE);
        GRI_DecodeBlock(c.tokens.data(), uint32_t(c.tokens.size()), dst.data(), pitch, c.blockSize);
        std::vector<uint8_t> want;
        for (const auto& [n, v] : c.runs) want.insert(want.end(), n, v);
        // Cells the tokens don't reach must be written as zeros, not left alone.
        want.resize(side * side, 0);
        for (uint32_t i = 0; i < side * side; ++i)
            ASSERT_EQ(dst[(i / side) * pitch + i % side], want[i]) << "cell " << i;
        // The three cells beside each row belong to the neighbouring block in a real window, so a
        // decoder that ran over them would damage it.
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = side; x < pitch; ++x) ASSERT_EQ(dst[y * pitch + x], 0xEE);
        }
    }
}

TEST(GridTokens, TheWriterEncodesWhatTheDecoderReads) {
    // From a single cell to 127, the largest side an int8_t can hold.
    for (int8_t side : {int8_t{1}, int8_t{8}, int8_t{16}, int8_t{127}}) {
        SCOPED_TRACE(int(side));
        const WP::GridImage image = MakeImage(3, 2, side, 7);
        for (WP::ByteOrder order : {WP::ByteOrder::Little, WP::ByteOrder::Big}) {
            Bytes compressed;
            std::vector<uint32_t> offsets;
            std::string error;
            ASSERT_TRUE(WP::CompressGrid(image, order, false, &compressed, &offsets, &error)) << error;
            Bytes memory(compressed.size());
            // In memory the data is big-endian: a little-endian file goes through the swap, a
            // big-endian one is used as it is.
            if (order == WP::ByteOrder::Little) {
                GRID_SwapCompressedData(compressed.data(), memory.data(), uint32_t(compressed.size()));
            } else {
                memory = compressed;
            }
            // The archive was built with the absent-block flag off, so every offset leads to data,
            // even for all-zero blocks. Block b sits at column b % 3 and row b / 3 of the 3 x 2
            // image: block 5 is (2, 1).
            for (size_t b = 0; b < offsets.size(); ++b) {
                const uint8_t* block = memory.data() + offsets[b];
                // The length counts its own four bytes, so the tokens after it take length - 4.
                const uint32_t length = uint32_t(block[0]) << 24 | uint32_t(block[1]) << 16 |
                                        uint32_t(block[2]) << 8 | block[3];
                std::vector<uint8_t> cells(size_t(side) * side);
                GRI_DecodeBlock(block + 4, length - 4, cells.data(), uint32_t(side), side);
                for (size_t i = 0; i < cells.size(); ++i) {
                    ASSERT_EQ(cells[i], Expected(image, int(b % 3), int(b / 3), i % size_t(side),
                                                 i / size_t(side)))
                        << "block " << b;
                }
            }
        }
    }
    std::string error;
    Bytes out;
    // 64 is 0x40, the byte that opens a long run, so it could not be told from a token if written
    // as a single cell.
    const uint8_t tooLarge[2] = {3, 64};
    EXPECT_FALSE(WP::EncodeBlock(tooLarge, 2, WP::ByteOrder::Little, &out, &error)) << "values stay below 64";
}

TEST(GridTokens, SwappingNeverLeavesTheBuffer) {
    // Lengths of 0, 2 and past the end, a long run cut by the end.
    const Bytes cases[] = {
        {0, 0, 0, 0, 0x05, 0x06},
        {2, 0, 0, 0, 0x40},
        {200, 0, 0, 0, 0x40, 0x01},
        {9, 0, 0, 0, 0x40, 0x00, 0x01, 0x05, 0x80, 0x0A},
    };
    for (const Bytes& in : cases) {
        // Exactly as long as the input, so that neither the length in the data nor a cut token may
        // carry the swap past its end.
        Bytes out(in.size(), 0xEE);
        GRID_SwapCompressedData(in.data(), out.data(), uint32_t(in.size()));
        EXPECT_EQ(out[0], in[3]) << "the length word is big-endian";
        EXPECT_EQ(out[3], in[0]);
    }
}

class GridTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Grid A is 4 x 3 blocks of side 16, with constant blocks of 256 cells that need the
        // two-byte count. Grid B is 5 x 4 blocks of side 8, large enough for a smaller window to
        // move over it.
        m_imageA = MakeImage(4, 3, 16, 3);
        m_imageB = MakeImage(5, 4, 8, 11);
    }
    void TearDown() override {
        // Grids go first, while the world and the bigfile session still exist; the base tear-down
        // ends both. m_all is null here when a test has already destroyed its grids.
        GRI_DestroyAllGrids(&m_all);
        // The list is global: entries left by a test that stopped early would be counted by the
        // next one.
        for (GRID_tdst_World_*& g : GRID_gapst_AllGrids) g = nullptr;
        GRID_guc_AllGrids_Count = 0;
        WorldTest::TearDown();
    }

    // Every file in ordinary form, and the bin file in the order the
    // references are resolved: group, grid files, then their data.
    void StartFixture(const Bytes& group) {
        // Makes the same five records for either form. Only the two grid records depend on it; the
        // group and the compressed data are the same bytes in both.
        auto records = [&](WP::Form form) {
            std::vector<std::pair<uint32_t, Bytes>> r;
            Bytes dataA, dataB;
            WP::Grid a, b;
            std::string error;
            // The flag leaves all-zero blocks out of the data, and their offsets become
            // GRID_C_NoBlock on loading.
            EXPECT_TRUE(WP::CompressGrid(m_imageA, WP::ByteOrder::Little, true, &dataA, &a.offsets, &error)) << error;
            EXPECT_TRUE(WP::CompressGrid(m_imageB, WP::ByteOrder::Little, true, &dataB, &b.offsets, &error)) << error;
            a.compressedKey = kDataA;
            // One value past the limit and one on it: 600 is expected to load as 0, and B's -500
            // to stay.
            a.a = 600.0f;
            a.b = 1.5f;
            a.c = 2.5f;
            a.d = 3.5f;
            a.e = 4.5f;
            // A's window covers the whole grid, while B shows 2 x 3 blocks of 5 x 4.
            a.width = a.windowWidth = m_imageA.width;
            a.height = a.windowHeight = m_imageA.height;
            a.blockSize = m_imageA.blockSize;
            b.compressedKey = kDataB;
            b.a = -500.0f;
            b.width = m_imageB.width;
            b.height = m_imageB.height;
            b.windowWidth = 2;
            b.windowHeight = 3;
            b.windowX = 2;  // the file's window is put back at (0, 0) on reinit
            b.blockSize = m_imageB.blockSize;
            // Speed mode reads the bin one record after another, so this order has to match the
            // order in which references are resolved. Moving a record breaks the speed-mode load
            // though the direct one still works.
            r.push_back({kGroup, group});
            r.push_back({kGridA, WP::WriteGrid(a, form)});
            r.push_back({kGridB, WP::WriteGrid(b, form)});
            r.push_back({kDataA, dataA});
            r.push_back({kDataB, dataB});
            return r;
        };
        BigWriter::ArchiveWriter archive;
        for (auto& [key, bytes] : records(WP::Form::Ordinary)) archive.AddFile(key, bytes);
        BigWriter::BinWriter bin(4096);
        for (auto& [key, bytes] : records(WP::Form::Binary)) bin.AddRecord(key, bytes);
        std::string error;
        ASSERT_TRUE(archive.AddBin(kBin, bin, &error)) << error;
        Start(&archive);
    }
    static Bytes DefaultGroup() {
        // Five entries of which two count. No file exists under kLink, so it has to be skipped by
        // its kind; key 0 and the second kGridA must not add a grid either.
        return WP::WriteGridGroup({{kGridA, ".gri"}, {kLink, ".lkg"}, {0, ".gri"}, {kGridB, ".gri"}, {kGridA, ".gri"}});
    }

    GRID_tdst_AllGrids_* Load(bool speed) {
        // Set before BeginSpeedMode, which is called in both modes. With the flag at 0 the load
        // needs no bin, as the test with a shared data file shows. The base tear-down sets the
        // flag back to 1.
        LOA_gb_SpeedMode = speed ? 1 : 0;
        m_session.Manager().BeforeLoading();
        m_session.Manager().BeginSpeedMode(kBin);
        uintptr_t slot = 0;
        _LOA_MakeFileRef(kGroup, &slot, &GRID_ul_GridGroupCallback, LOA_C_ReportMissing, nullptr);
        // Fills the slot and resolves the grids and data the group refers to, so it has to finish
        // before speed mode ends. The slot stays 0 if nothing was loaded.
        LOA_Resolve();
        m_session.Manager().EndSpeedMode();
        return reinterpret_cast<GRID_tdst_AllGrids_*>(slot);
    }

    WP::GridImage m_imageA;
    WP::GridImage m_imageB;
    // Kept in the fixture so that tear-down frees the grids even when an ASSERT leaves the test
    // early.
    GRID_tdst_AllGrids_* m_all = nullptr;
};

TEST_F(GridTest, GroupsAndGridsLoadWithEveryCellDirectlyAndInSpeedMode) {
    StartFixture(DefaultGroup());
    for (bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "speed mode" : "direct");
        // Called before both heap readings, here and after the grids are destroyed, so that they
        // compare like with like.
        m_session.Manager().BeforeLoading();
        const uint32_t before = BytesInUse();
        m_all = Load(speed);
        ASSERT_NE(m_all, nullptr);
        ASSERT_EQ(m_all->l_NbGrids, 2) << "the link entry, key 0 and the repeated grid are skipped";
        GRID_tdst_World_* a = m_all->dpst_Grid[0];
        GRID_tdst_World_* b = m_all->dpst_Grid[1];
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->f_A, 0.0f) << "600 is out of range";
        EXPECT_EQ(a->f_B, 1.5f);
        EXPECT_EQ(a->f_C, 2.5f);
        EXPECT_EQ(a->f_D, 3.5f);
        EXPECT_EQ(a->f_E, 4.5f);
        EXPECT_EQ(b->f_A, -500.0f) << "the limit itself stays";
        EXPECT_EQ(a->w_Width, 4);
        EXPECT_EQ(b->w_WindowWidth, 2);
        // The file's window position survives loading; it goes back to 0 only when GRID_AddAll
        // reinitialises the grid below.
        EXPECT_EQ(b->w_WindowX, 2);
        EXPECT_EQ(GRID_gi_Current, 0);
        ASSERT_NE(a->puc_CompressedData, nullptr);
        EXPECT_EQ(a->pul_BlockOffsets[0], GRID_C_NoBlock) << "the all-zero block is absent";
        EXPECT_NE(a->pul_BlockOffsets[1], GRID_C_NoBlock);

        // Loading only brings the data in. This step puts the grids on the global list and decodes
        // their first windows, so the cells can't be compared earlier.
        GRID_AddAll(m_all);
        EXPECT_EQ(GRID_guc_AllGrids_Count, 2);
        EXPECT_EQ(b->w_WindowX, 0);
        ExpectWindow(a, m_imageA);
        ExpectWindow(b, m_imageB);

        // Takes the grids off the global list as well as freeing them, and clears the caller's
        // pointer.
        GRI_DestroyAllGrids(&m_all);
        EXPECT_EQ(m_all, nullptr);
        EXPECT_EQ(GRID_guc_AllGrids_Count, 0);
        m_session.Manager().BeforeLoading();
        EXPECT_EQ(BytesInUse(), before) << "every grid buffer is freed";
    }
}

TEST_F(GridTest, TheWindowMovesOverTheGrid) {
    StartFixture(DefaultGroup());
    m_all = Load(false);
    ASSERT_NE(m_all, nullptr);
    GRID_AddAll(m_all);
    GRID_tdst_World_* b = m_all->dpst_Grid[1];
    // Every window position that fits the 5 x 4 grid.
    for (int16_t y = 0; y + b->w_WindowHeight <= b->w_Height; ++y) {
        // The 2 x 3 window has four columns and two rows of positions, eight in all, including
        // those touching the right and lower edges.
        for (int16_t x = 0; x + b->w_WindowWidth <= b->w_Width; ++x) {
            SCOPED_TRACE(testing::Message() << "window at " << x << ", " << y);
            // Changing the position decodes nothing by itself; the buffer follows only with the
            // call to GRI_UnCompressReal.
            b->w_WindowX = x;
            b->w_WindowY = y;
            GRI_UnCompressReal(b, b->w_WindowWidth, b->w_WindowHeight);
            ExpectWindow(b, m_imageB);
        }
    }
    // The whole grid into a buffer of the caller's, block by block.
    const size_t sideB = size_t(b->c_BlockSize);
    const size_t widthB = size_t(b->w_Width) * sideB;
    std::vector<uint8_t> whole(widthB * size_t(b->w_Height) * sideB, 0xEE);
    for (int16_t y = 0; y < b->w_Height; ++y) {
        for (int16_t x = 0; x < b->w_Width; ++x)
            GRI_UnCompress(b, whole.data(), x, y, b->w_Width, b->w_Height, b->c_BlockSize);
    }
    // The 0xEE fill is never an expected value, so a block left undecoded or put in the wrong
    // place shows up here.
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], Cell(m_imageB.cells[i])) << "cell " << i;

    // With the window as wide as the grid and one block in, the last block
    // column has no source and keeps what it held.
    GRID_tdst_World_* a = m_all->dpst_Grid[0];
    // Puts the window at (0, 0) and decodes it, so the buffer's content before the move is known.
    GRI_Reinit(a);
    a->w_WindowX = 1;
    GRI_UnCompressReal(a, a->w_WindowWidth, a->w_WindowHeight);
    const size_t side = 16;
    const size_t columns = 4 * side;
    for (size_t y = 0; y < 3 * side; ++y) {
        for (size_t x = 0; x < columns; ++x) {
            // The window now covers block columns 1 to 4 of a grid that has 0 to 3. Cells up to x
            // = 47 come from one block further right: x = 2 shows grid column 18. From x = 48 on,
            // the buffer still holds column 3 from the reinit.
            const uint8_t want = x < 3 * side ? Expected(m_imageA, 1, 0, x, y) : Expected(m_imageA, 0, 0, x, y);
            ASSERT_EQ(a->puc_Buffer[y * columns + x], want) << x << ", " << y;
        }
    }
}

TEST_F(GridTest, OffsetsAndLengthsFromTheFileStayInsideTheData) {
    StartFixture(DefaultGroup());
    m_all = Load(false);
    ASSERT_NE(m_all, nullptr);
    GRID_tdst_World_* a = m_all->dpst_Grid[0];
    const uint32_t size = GRID_ul_CompressedSizeOf(a->puc_CompressedData);
    ASSERT_GT(size, 8u);
    // Two bytes remain at this offset, while a block opens with a four-byte length.
    a->pul_BlockOffsets[0] = size - 2;      // no room for the length word
    a->pul_BlockOffsets[1] = 0xFFFFFF00u;   // far outside
    // Block 2 claims more bytes than remain: decoded up to the end.
    const uint32_t last = a->pul_BlockOffsets[2];
    // This is the top byte of the big-endian length, so the block claims at least 0x7F000000
    // bytes.
    a->puc_CompressedData[last] = 0x7F;
    GRI_Reinit(a);
    const size_t columns = 4 * 16;
    for (size_t y = 0; y < 16; ++y) {
        // The first 32 columns are blocks 0 and 1. Block 0 was zero anyway, but block 1 is a
        // constant 2 in the image, so zeros there show that its bad offset was refused.
        for (size_t x = 0; x < 32; ++x) ASSERT_EQ(a->puc_Buffer[y * columns + x], 0) << "absent blocks read as zeros";
    }
    // A private block replaces the compressed one.
    auto* own = static_cast<uint8_t*>(_MEM_p_Alloc(6, "test"));
    // Same layout as a compressed block: the length 6 counts its own four bytes and the two of the
    // token. 0x11 decodes to 0x91, and the cells after the fifth to 0.
    const uint8_t bytes[6] = {0, 0, 0, 6, 0xC5, 0x11};  // five cells of 0x11
    std::memcpy(own, bytes, 6);
    a->ppuc_PrivateBlocks[0] = own;
    GRI_UnCompressReal(a, 1, 1);
    EXPECT_EQ(a->puc_Buffer[0], 0x91);
    EXPECT_EQ(a->puc_Buffer[4], 0x91);
    EXPECT_EQ(a->puc_Buffer[5], 0);
    GRI_Reinit(a);
    EXPECT_EQ(a->ppuc_PrivateBlocks[0], nullptr) << "reinit frees the private blocks";
}

TEST_F(GridTest, MalformedFilesAreRefusedWithoutLeaks) {
    WP::Grid tooShort;
    tooShort.width = tooShort.height = tooShort.windowWidth = tooShort.windowHeight = 2;
    tooShort.blockSize = 4;
    // A grid of 2 x 2 blocks needs four offsets.
    tooShort.offsets = {0, 0, 0};  // one offset short
    WP::Grid negative = tooShort;
    // The fourth offset makes the copy complete, so that the negative width is its only defect.
    negative.offsets.push_back(0);
    negative.width = -2;
    WP::Grid huge = negative;
    huge.width = 2;
    // 32767 blocks of 127 cells are 4161409 cells a side; squared, that is far more than a 32-bit
    // size can hold.
    huge.windowWidth = huge.windowHeight = 0x7FFF;
    huge.blockSize = 127;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(0x32000001, WP::WriteGrid(tooShort, WP::Form::Ordinary));
    archive.AddFile(0x32000002, WP::WriteGrid(negative, WP::Form::Ordinary));
    archive.AddFile(0x32000003, WP::WriteGrid(huge, WP::Form::Ordinary));
    archive.AddFile(0x32000004, Bytes(7, 0));
    archive.AddFile(0x32000005, Bytes(12, 0));
    Start(&archive);
    // This archive has no bin, so the files have to be read directly.
    LOA_gb_SpeedMode = 0;
    m_session.Manager().BeforeLoading();
    const uint32_t before = BytesInUse();
    for (uint32_t key : {0x32000001u, 0x32000002u, 0x32000003u, 0x32000005u}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Resolve(key, &GRID_ul_CallbackWorldGrid), 0u);
        // Checked after each file, so that a leak is blamed on the one that caused it.
        EXPECT_EQ(BytesInUse(), before);
    }
    // Too short to hold an entry, yet the file exists: the result is a record without grids, which
    // still has to be freed. A missing file gives no record at all.
    auto* empty = reinterpret_cast<GRID_tdst_AllGrids_*>(Resolve(0x32000004, &GRID_ul_GridGroupCallback));
    ASSERT_NE(empty, nullptr) << "a 7-byte group is an empty record";
    EXPECT_EQ(empty->dpst_Grid, nullptr);
    EXPECT_EQ(empty->l_NbGrids, 0);
    GRI_DestroyAllGrids(&empty);
    EXPECT_EQ(Resolve(0x32000009, &GRID_ul_GridGroupCallback), 0u) << "no file, no record";
}

TEST_F(GridTest, TwoGridFilesMayNameOneDataFile) {
    WP::GridImage image = MakeImage(2, 2, 4, 5);
    Bytes data;
    WP::Grid grid;
    std::string error;
    ASSERT_TRUE(WP::CompressGrid(image, WP::ByteOrder::Little, false, &data, &grid.offsets, &error)) << error;
    grid.compressedKey = kDataA;
    grid.width = grid.height = grid.windowWidth = grid.windowHeight = 2;
    grid.blockSize = 4;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kGroup, WP::WriteGridGroup({{kGridA, ".gri"}, {kGridB, ".gri"}}));
    archive.AddFile(kGridA, WP::WriteGrid(grid, WP::Form::Ordinary));
    archive.AddFile(kGridB, WP::WriteGrid(grid, WP::Form::Ordinary));
    archive.AddFile(kDataA, data);
    Start(&archive);
    m_session.Manager().BeforeLoading();
    const uint32_t before = BytesInUse();
    m_all = Load(false);
    ASSERT_NE(m_all, nullptr);
    ASSERT_EQ(m_all->l_NbGrids, 2);
    // The same pointer, not equal copies: both grids hold one block of data between them, so it
    // must outlive whichever is released first.
    EXPECT_EQ(m_all->dpst_Grid[0]->puc_CompressedData, m_all->dpst_Grid[1]->puc_CompressedData);
    GRID_AddAll(m_all);
    ExpectWindow(m_all->dpst_Grid[1], image);
    // The first grid's release keeps the data the second still reads.
    GRID_Del(m_all->dpst_Grid[0], 1);
    // The grid is gone after GRID_Del with 1, so its slot must be cleared before
    // GRI_DestroyAllGrids walks the array.
    m_all->dpst_Grid[0] = nullptr;
    // Decodes from the shared data again; without this the window would only show cells decoded
    // before the first grid's release.
    GRI_Reinit(m_all->dpst_Grid[1]);
    ExpectWindow(m_all->dpst_Grid[1], image);
    GRI_DestroyAllGrids(&m_all);
    m_session.Manager().BeforeLoading();
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(GridTest, TheListRefusesTheGridPastItsLimitAndDelMovesTheLast) {
    Start();
    std::vector<GRID_tdst_World_*> grids;
    // One more than the limit, so that the last has no room on the list.
    for (int i = 0; i <= GRID_C_MaxGrids; ++i) {
        auto* g = static_cast<GRID_tdst_World_*>(_MEM_p_Alloc(sizeof(GRID_tdst_World_), "test"));
        // All pointers are null, so destroying such a grid has only the record itself to free.
        std::memset(g, 0, sizeof(*g));
        grids.push_back(g);
    }
    for (int i = 0; i < GRID_C_MaxGrids; ++i) ASSERT_EQ(GRID_Add(grids[size_t(i)]), GRID_e_Added);
    EXPECT_EQ(GRID_Add(grids.back()), GRID_e_ListFull);
    EXPECT_EQ(GRID_guc_AllGrids_Count, GRID_C_MaxGrids);
    EXPECT_EQ(GRID_Add(nullptr), GRID_e_NoGrid);

    GRID_Del(grids[0], 1);
    EXPECT_EQ(GRID_guc_AllGrids_Count, GRID_C_MaxGrids - 1);
    // Removal fills the gap with the last entry and clears the slot that one left, so a grid's
    // index may change when another is deleted.
    EXPECT_EQ(GRID_gapst_AllGrids[0], grids[GRID_C_MaxGrids - 1]) << "the last fills the slot";
    EXPECT_EQ(GRID_gapst_AllGrids[GRID_C_MaxGrids - 1], nullptr);
    // A grid the list never held is still destroyed when asked.
    GRID_Del(grids.back(), 1);
    EXPECT_EQ(GRID_guc_AllGrids_Count, GRID_C_MaxGrids - 1);
    // Starts at 1: grids[0] and the one past the limit are already destroyed, and a second release
    // would free them twice.
    for (int i = 1; i < GRID_C_MaxGrids; ++i) GRID_Del(grids[size_t(i)], 1);
    EXPECT_EQ(GRID_guc_AllGrids_Count, 0);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

TEST_F(GridTest, ByteOrdersGiveOneInMemoryForm) {
    Start();
    Bytes little, big;
    std::vector<uint32_t> offsets;
    std::string error;
    ASSERT_TRUE(WP::CompressGrid(m_imageA, WP::ByteOrder::Little, false, &little, &offsets, &error));
    ASSERT_TRUE(WP::CompressGrid(m_imageA, WP::ByteOrder::Big, false, &big, &offsets, &error));
    // Active means the source is little-endian and gets swapped; off means its bytes are already
    // in memory order. It is set back to 1 as soon as both are made, before any check can end the
    // test.
    LOA_SetIsSwapperActive(1);
    uint8_t* fromLittle = GRID_puc_MakeCompressed(little.data(), uint32_t(little.size()));
    LOA_SetIsSwapperActive(0);
    uint8_t* fromBig = GRID_puc_MakeCompressed(big.data(), uint32_t(big.size()));
    LOA_SetIsSwapperActive(1);
    ASSERT_NE(fromLittle, nullptr);
    ASSERT_NE(fromBig, nullptr);
    // The form in memory is the big-endian file byte for byte, so that file serves as the
    // reference for both.
    EXPECT_EQ(std::memcmp(fromLittle, big.data(), big.size()), 0);
    EXPECT_EQ(std::memcmp(fromBig, big.data(), big.size()), 0);
    // No data still gives a block that can be read and released: one zeroed length word.
    uint8_t* empty = GRID_puc_MakeCompressed(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GRID_ul_CompressedSizeOf(empty), 4u) << "an empty file is one zeroed word";
    EXPECT_EQ(std::memcmp(empty, "\0\0\0\0", 4), 0);
    GRID_ReleaseCompressed(fromLittle);
    GRID_ReleaseCompressed(fromBig);
    GRID_ReleaseCompressed(empty);
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

}  // namespace
