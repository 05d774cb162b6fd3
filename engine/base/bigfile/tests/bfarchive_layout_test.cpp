// The writer's layout of large files (content on the disc's alignment) and
// the reads it allows: every file still reads byte for byte in direct mode
// and agrees with what speed mode streams for it, and a large file read into
// a fresh block goes straight into that block, with no room for a move,
// while an archive laid out otherwise still reads through the move.
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big_local.h"
#include "engine/base/bigfile/tests/big_test_rig.h"
#include "foundation/memory/memory.h"
#include "foundation/testing/forwarding_hook.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;

constexpr uint32_t kFirst = 0x11200000;
constexpr uint32_t kBin = 0x33200001;

// The writer promises the alignment the reader needs.
static_assert(BigWriter::kAlignedContentMin == BIG_C_DirectReadMin);
static_assert(BigWriter::kContentAlign == BIG_C_DiscAlign);

struct File {
    uint32_t key;
    Bytes content;
};

// Sizes on both sides of the alignment minimum, each behind a file of odd
// length so that no large file would fall on the alignment by chance.
std::vector<File> MixedFiles() {
    const uint32_t sizes[] = {1,      13,          BIG_C_DirectReadMin - 1, BIG_C_DirectReadMin,
                              3,      100'003,     BIG_C_DirectReadMin + 5, 7,
                              0,      (1u << 20) + 9, 4096 + 1,             250'001};
    std::vector<File> files;
    uint32_t i = 0;
    for (uint32_t size : sizes) {
        files.push_back({kFirst + i, Pattern(size, i)});
        ++i;
    }
    return files;
}

// Records the aligned allocations that reach the top of the hook chain.
class AlignedAllocRecorder final : public memtest::ForwardingHook {
public:
    struct Block {
        void* p;
        uint32_t size;
        uint32_t alignment;
    };
    std::vector<Block> blocks;

    void* AllocAligned(int32_t kind, uint32_t size, uint32_t alignment, Vorn::MemInterface& allocator,
                       const void* context, const char* tag, const char* text, uint32_t line,
                       const char* file) override {
        void* p = ForwardingHook::AllocAligned(kind, size, alignment, allocator, context, tag, text, line, file);
        blocks.push_back({p, size, alignment});
        return p;
    }
    // The block allocated at p, or null.
    const Block* Find(const void* p) const {
        for (const Block& b : blocks) {
            if (b.p == p) return &b;
        }
        return nullptr;
    }
};

using memtest::ScopedHook;

// Every large file's content on the alignment, every other file on 4 bytes;
// every file reads back exact into the request buffer and into a fresh
// block; a bin file of the same records (itself large, so placed the same
// way) streams in speed mode the bytes that the direct reads give.
TEST_F(BigfileTest, WriterAlignsLargeContentAndEveryReadAgrees) {
    const std::vector<File> files = MixedFiles();
    BigWriter::ArchiveWriter w;
    BigWriter::BinWriter bin(65'536);
    bin.SetModes({BigWriter::BlockMode::Lzo, BigWriter::BlockMode::Stored});
    for (size_t i = 0; i < files.size(); ++i) {
        if (i == files.size() / 2) w.NewTable();
        w.AddFile(files[i].key, files[i].content);
        if (files[i].content.size() <= BigWriter::kMaxUnpacked / 2) bin.AddRecord(files[i].key, files[i].content);
    }
    std::string error;
    ASSERT_TRUE(w.AddBin(kBin, bin, &error)) << error;
    w.AddFile(kFirst + 100, Pattern(5, 100));
    WriteArchive("layout.bf", w);
    Start(2u << 20);
    BFArchive* archive = Open("layout.bf");
    ASSERT_NE(archive, nullptr);

    ASSERT_GE(archive->GetFileLength(kBin, 0), BIG_C_DirectReadMin);
    EXPECT_EQ((archive->SearchKeyToPos(kBin) + 4) % BIG_C_DiscAlign, 0u) << "the bin file is large too";
    for (const File& f : files) {
        SCOPED_TRACE(testing::Message() << "size " << f.content.size());
        const uint64_t position = archive->SearchKeyToPos(f.key);
        ASSERT_NE(position, BIG_C_InvalidPos);
        EXPECT_EQ(position % 4, 0u);
        if (f.content.size() >= BIG_C_DirectReadMin) {
            EXPECT_EQ((position + 4) % BIG_C_DiscAlign, 0u);
        }
        EXPECT_EQ(ReadTmp(archive, f.key), f.content);
        EXPECT_EQ(ReadOwned(archive, f.key), f.content);
    }

    Manager().BeginSpeedMode(kBin);
    ASSERT_EQ(BIG_gi_ReadMode, BIG_C_ReadModeBinary);
    for (const File& f : files) {
        if (f.content.size() > BigWriter::kMaxUnpacked / 2) continue;
        SCOPED_TRACE(testing::Message() << "record of size " << f.content.size());
        LOA_OverrideCurrentKey(f.key);
        uint32_t size = 0;
        const char* data = archive->ReadFileTmp(f.key, &size, 1, 0);
        ASSERT_NE(data, nullptr) << BFArchive::ErrorText(archive->GetLastError());
        EXPECT_EQ(Bytes(data, data + size), f.content);
    }
    LOA_OverrideCurrentKey(BIG_C_InvalidKey);
    Manager().EndSpeedMode();
    EXPECT_EQ(ReadTmp(archive, kFirst + 100), Pattern(5, 100)) << "the file after the bin file";
}

// A large file on the alignment is read into a block of exactly its length
// and terminator, on the alignment: the device can only have read it at the
// block's first byte, and nothing is moved. Laid out on 4 bytes only, the
// same file is read into a block with room for the move, and still reads
// back exact. Small files take a plain block either way.
TEST_F(BigfileTest, FreshBlockReadsInPlaceWhenContentIsAligned) {
    const std::vector<File> files = MixedFiles();
    for (bool aligned : {true, false}) {
        BigWriter::ArchiveWriter w;
        w.SetAlignLargeContent(aligned);
        for (const File& f : files) w.AddFile(f.key, f.content);
        WriteArchive(aligned ? "aligned.bf" : "unaligned.bf", w);
    }
    Start(2u << 20);
    AlignedAllocRecorder recorder;
    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned" : "unaligned");
        BFArchive* archive = Open(aligned ? "aligned.bf" : "unaligned.bf");
        ASSERT_NE(archive, nullptr);
        uint32_t misaligned = 0;
        for (const File& f : files) {
            SCOPED_TRACE(testing::Message() << "size " << f.content.size());
            const auto n = static_cast<uint32_t>(f.content.size());
            const bool onAlignment = (archive->SearchKeyToPos(f.key) + 4) % BIG_C_DiscAlign == 0;
            EXPECT_TRUE(!aligned || n < BIG_C_DirectReadMin || onAlignment);
            if (n >= BIG_C_DirectReadMin && !onAlignment) ++misaligned;
            recorder.blocks.clear();
            uint32_t length = 0;
            char* data = nullptr;
            {
                ScopedHook hook(recorder);
                data = archive->ReadFileTmpMustFree(f.key, &length, 0, 0);
            }
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(Bytes(data, data + length), f.content);
            EXPECT_EQ(data[length], '\0');
            const AlignedAllocRecorder::Block* block = recorder.Find(data);
            if (n < BIG_C_DirectReadMin) {
                EXPECT_EQ(block, nullptr) << "a plain block";
            } else if (onAlignment) {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->size, n + 1) << "no room to read anywhere but the block's start";
                EXPECT_EQ(block->alignment, BIG_C_DiscAlign);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % BIG_C_DiscAlign, 0u);
            } else {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->size, n + 1 + BIG_C_DiscAlign) << "read further in, then moved down";
            }
            _MEM_Free(data);
        }
        EXPECT_EQ(misaligned != 0, !aligned) << "the unaligned archive exercises the move";
    }
}

}  // namespace
