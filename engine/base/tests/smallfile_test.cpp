// Small files read through the window from a temporary disc folder, with
// short reads at the end and failing discs.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/testing/engine_memory.h"
#include "engine/base/smallfile.h"
#include "platform/dvd/dvd.h"

namespace {

// Serves a temporary host folder as the disc and checks the bytes, counts and window bounds that
// GC_fRead leaves behind. SetUp writes the files before the root is set and DVDInit runs, and each
// test then opens, reads and closes them. Pattern makes the content that reads are compared with:
// i * 7 alone would repeat every 256 bytes, and i / 251 shifts it, so byte 0 is 0 but byte 256 is
// 1 and data from the wrong offset shows up.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A disc made of a fresh temporary folder, removed after the test.
class SmallFileTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/smallfile_disc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_content = Pattern(20'000);
        Write("data/file.bin", m_content);
        Write("empty.bin", {});
        Write("odd.bin", std::vector<uint8_t>(m_content.begin(), m_content.begin() + 1'000));
        ASSERT_TRUE(DVDHostSetRoot(m_root.c_str()));
        DVDInit();
        DVDHostResetFaults();
    }
    // Undoes SetUp backwards: faults and the root are cleared before the folder is deleted, so no
    // failure setting or dead path reaches the next test.
    void TearDown() override {
        DVDHostResetFaults();
        DVDHostSetRoot(nullptr);
        std::filesystem::remove_all(m_root);
        EngineBaseMemoryTest::TearDown();
    }
    // The stream closes on return, so the bytes are in the file before SetUp hands the folder to
    // the disc layer.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = m_root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path m_root;
    std::vector<uint8_t> m_content;
};

}  // namespace

TEST_F(SmallFileTest, ReadsThroughTheWindow) {
    GC_file* file = GC_fOpen("data/file.bin", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ul_Length, 20'000u);
    // Opening loads nothing; the first read fills the window.
    EXPECT_EQ(file->ul_WindowStart, GC_Cul_NoWindow);
    std::vector<uint8_t> out(20'000);
    ASSERT_EQ(GC_fRead(file, out.data(), 16'380), 16'380);
    EXPECT_EQ(file->ul_WindowEnd, GC_Cul_WindowSize);

    // Of the 3,620 bytes left, 4 come from the old window and 3,616 from a new one starting at
    // 16,384, so one call has to refill midway and join the parts.
    ASSERT_EQ(GC_fRead(file, out.data() + 16'380, 9'999), 20'000 - 16'380) << "what is left";
    EXPECT_EQ(out, m_content);
    EXPECT_EQ(file->ul_WindowStart, 16'384u);
    EXPECT_EQ(file->ul_WindowEnd, 20'000u);
    EXPECT_EQ(GC_fRead(file, out.data(), 1), 0) << "at the end";
    EXPECT_EQ(GC_fRead(file, out.data(), 0), 0);
    EXPECT_TRUE(GC_fClose(file));

    // A position the window does not cover: the new window starts at the
    // position rounded down to 32 and holds the rest of the file.
    file = GC_fOpen("data/file.bin", "rb");
    ASSERT_NE(file, nullptr);
    // Moving the position by hand forces an unaligned start: 16,380 rounds down to 16,352, and the
    // ten bytes begin 28 bytes into the window.
    file->ul_Position = 16'380;
    uint8_t ten[10];
    ASSERT_EQ(GC_fRead(file, ten, 10), 10);
    EXPECT_EQ(file->ul_WindowStart, 16'352u);
    EXPECT_EQ(file->ul_WindowEnd, 20'000u);
    EXPECT_TRUE(std::equal(ten, ten + 10, m_content.begin() + 16'380));
    EXPECT_TRUE(GC_fClose(file));

    // The window of a 1,000-byte file is 1,024 bytes; the padding is not data.
    file = GC_fOpen("odd.bin", "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> odd(2'000, 0xEE);
    EXPECT_EQ(GC_fRead(file, odd.data(), 2'000), 1'000);
    // The window end lies 24 bytes past the file's length, so the count returned has to be limited
    // by the length and not by the window.
    EXPECT_EQ(file->ul_WindowEnd, 1'024u);
    EXPECT_TRUE(std::equal(odd.begin(), odd.begin() + 1'000, m_content.begin()));
    EXPECT_EQ(odd[1'000], 0xEE) << "nothing written past what was read";
    EXPECT_TRUE(GC_fClose(file));
}

TEST_F(SmallFileTest, ReadsOfEverySizeMatchTheFile) {
    // The steps fall on both sides of the 32-byte rounding and of the window size. 16,385 makes
    // the first read cross a window by one byte; the second returns the remaining 3,615.
    for (uint32_t step : {1u, 31u, 32u, 4'096u, 16'384u, 16'385u}) {
        SCOPED_TRACE(step);
        GC_file* file = GC_fOpen("/data/file.bin", "rb");
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> out;
        std::vector<uint8_t> chunk(step);
        int32_t n;
        while ((n = GC_fRead(file, chunk.data(), step)) > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        // The loop stops on any result that is not positive; this tells the end of the file from a
        // read error.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out, m_content);
        EXPECT_TRUE(GC_fClose(file));
    }
}

TEST_F(SmallFileTest, MissingFilesAndFailingReads) {
    EXPECT_EQ(GC_fOpen("data/none.bin", "rb"), nullptr);
    EXPECT_EQ(GC_fOpen("../outside.bin", "rb"), nullptr);
    EXPECT_EQ(GC_fTouch("data/none.bin"), 0u);
    EXPECT_EQ(GC_fTouch("data/file.bin"), 20'000u);
    EXPECT_EQ(GC_fClose(nullptr), false);

    // An empty file still opens, and reading it gives 0, the end of the file, not an error.
    GC_file* empty = GC_fOpen("empty.bin", "rb");
    ASSERT_NE(empty, nullptr);
    uint8_t byte;
    EXPECT_EQ(GC_fRead(empty, &byte, 1), 0);
    EXPECT_TRUE(GC_fClose(empty));

    // A disc that cannot be read fails the read instead of retrying for ever.
    GC_file* file = GC_fOpen("data/file.bin", "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> out(100);
    DVDHostSetDriveStatus(DVD_STATE_FATAL_ERROR);
    EXPECT_EQ(GC_fRead(file, out.data(), 100), GC_Cl_ReadError);
    // A failed read must leave the position alone, so that the caller can ask for the same bytes
    // again.
    EXPECT_EQ(file->ul_Position, 0u);
    DVDHostSetDriveStatus(DVD_STATE_END);
    DVDHostFailRead(1, 1);
    EXPECT_EQ(GC_fRead(file, out.data(), 100), GC_Cl_ReadError);
    EXPECT_EQ(GC_fRead(file, out.data(), 100), 100) << "the next read succeeds";
    // After two failures the data still starts at byte 0, so neither moved the position nor left a
    // bad window to be served.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), m_content.begin()));
    EXPECT_TRUE(GC_fClose(file));
}
