// Archives made by the writer read back in direct mode: both header
// versions, chained and consecutive FATs, duplicate keys, branch tables, the
// index files, header skipping; and malformed archives refused with a
// clear error and no crash.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/bigfile/tests/big_test_rig.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;

constexpr uint32_t kA = 0x11000001;
constexpr uint32_t kB = 0x11000002;
constexpr uint32_t kDup = 0x11000003;
constexpr uint32_t kEmpty = 0x11000004;
constexpr uint32_t kBig = 0x11000005;
constexpr uint32_t kBranch = 0x22000001;
constexpr uint32_t kList = 0x3E000001;

// Assembles the word from bytes, so the result does not depend on the host's byte order. Each byte
// is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by 24 as a plain
// int would reach the sign bit. Nothing checks the range: at + 3 must lie inside b.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
// The inverse of Le32, overwriting four bytes in place. The size of b stays the same, so every
// offset read from a good archive still holds after a patch.
void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Two FATs: the duplicate key's second content (in the later table) wins.
BigWriter::ArchiveWriter TwoTableArchive(uint32_t version, bool linked) {
    BigWriter::ArchiveWriter w(version);
    // Linked descriptors are chained from one FAT to the next; with false they stand in a row. The
    // contents are the same either way, so the tests can expect the same reads from both.
    w.SetLinkedDescriptors(linked);
    w.SetUniverseKey(0x3D000001);
    // These three fields are set for both versions, but only version 43 has the extended header
    // that carries them. From a version 42 archive they are expected to read as 0.
    w.Extended().bigfileId = 0x5A11;
    w.Extended().gmatKey = 0x0E0000AA;
    w.Extended().iconKey = 0x0E0000BB;
    w.AddFile(kA, Pattern(300, 1));
    w.AddFile(kDup, Pattern(40, 2));
    // An unused slot between real entries: it must neither end the scan of the table nor count as
    // a file.
    w.AddEmptySlot();
    // Entries 0 and 7 name files of different lengths, 300 and 1000 bytes, so the content read
    // shows which entry was followed. kB is added to the second table, so the branch also crosses
    // tables.
    w.AddBranch(kBranch, {kA, 0, 0, 0, 0, 0, 0, kB});
    // Files added from here on go to the second table, which makes the 77-byte kDup the later of
    // the two.
    w.NewTable();
    w.AddFile(kB, Pattern(1000, 3));
    w.AddFile(kDup, Pattern(77, 4));
    w.AddFile(kEmpty, {});
    w.AddFile(kBig, Pattern(300'000, 5));
    w.AddWorldList({kList, "first_list", {kA, kB}});
    w.SetVersionTag("tag of the test archive");
    return w;
}

// Writes one content in four layouts (two versions, chained or in a row) and expects the same
// files from each; only the values of the extended header differ by version.
TEST_F(BigfileTest, ArchivesOfBothVersionsReadBackByteExact) {
    struct Case {
        const char* name;
        uint32_t version;
        bool linked;
    };
    const Case cases[] = {
        {"v43.bf", 43, true},   // extended header, chained descriptors
        {"v43row.bf", 43, false},
        {"v42.bf", 42, true},   // 44-byte header, first descriptor at 44
        {"v42row.bf", 42, false},
    };
    for (const Case& c : cases) WriteArchive(c.name, TwoTableArchive(c.version, c.linked));
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BFArchive* archive = Open(c.name);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->GetHeader().ul_Version, c.version);
        EXPECT_EQ(archive->GetHeader().ul_FatCount, 2u);
        EXPECT_EQ(archive->GetUniverseKey(), 0x3D000001u);
        EXPECT_EQ(archive->GetExtendedHeader().ul_BigfileId, c.version == 43 ? 0x5A11u : 0u);
        // kDup stands in both tables but counts once, and the empty slot does not count: kA, kB,
        // kDup, kEmpty, kBig and kBranch, plus two index files.
        EXPECT_EQ(archive->GetFileCount(), 8u) << "6 distinct keys, world lists and version tag";

        const std::pair<uint32_t, Bytes> files[] = {
            {kA, Pattern(300, 1)},     {kB, Pattern(1000, 3)},        {kDup, Pattern(77, 4)},
            {kEmpty, {}},              {kBig, Pattern(300'000, 5)},
        };
        // Each file goes through the shared request buffer, a block of its own and the length
        // query, which must agree. kEmpty checks that a length of 0 passes through all three.
        for (const auto& [key, content] : files) {
            SCOPED_TRACE(key);
            EXPECT_EQ(ReadTmp(archive, key), content);
            EXPECT_EQ(ReadOwned(archive, key), content);
            EXPECT_EQ(archive->GetFileLength(key, 0), content.size());
        }
        EXPECT_EQ(ReadTmp(archive, kBranch), Pattern(1000, 3)) << "platform 7 reads kB";
        EXPECT_STREQ(BIG_gsz_VersionTag, "tag of the test archive");
        const BIG_tdst_WOLInfo_* list = Manager().GetWOLInfo(kList);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->sz_Name, "first_list");
        ASSERT_EQ(list->i_Count, 2);
        EXPECT_EQ(list->pul_Keys[1], kB);

        // The default keys come from the extended header, or are all 0.
        BIG_InitDefaultKeys();
        EXPECT_EQ(Big_C_GMatKey, c.version == 43 ? 0x0E0000AAu : 0u);
        EXPECT_EQ(BinFileIconKey, c.version == 43 ? 0x0E0000BBu : 0u);
        EXPECT_EQ(BinFileVersionTagKey, c.version == 43 ? 0xFC000003u : 0u);
        // The key is a global, and the version 42 cases leave it 0. It is put back so that the
        // next archive's tag can be looked up and later tests find the usual value.
        BinFileVersionTagKey = 0xFC000003u;
        Manager().CloseArchive(archive);
    }
}

// Checks the position-based calls. A file's position is that of its 4-byte length word, so its
// content starts 4 bytes further on.
TEST_F(BigfileTest, ReadsByPositionAndWithoutSeek) {
    WriteArchive("data/main.bf", TwoTableArchive(43, true));
    Start();
    BFArchive* archive = Open("data/main.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_STREQ(archive->GetPath(), "game:data\\main.bf");

    const uint64_t at = archive->SearchKeyToPos(kB);
    ASSERT_NE(at, BIG_C_InvalidPos);
    EXPECT_EQ(archive->SearchKeyToPos(0x12345678), BIG_C_InvalidPos);
    uint8_t head[8] = {};
    // Eight bytes take in the length word and the first four content bytes, which shows that this
    // call does not strip the length as the file reads do. Since it returns a position, 0 can
    // stand for failure.
    EXPECT_EQ(archive->ReadNoSeek(kB, head, 8), at) << "the position of the length word";
    EXPECT_EQ(Bytes(head, head + 4), (Bytes{0xE8, 0x03, 0, 0})) << "1000, little-endian";
    const Bytes content = Pattern(1000, 3);
    EXPECT_EQ(Bytes(head + 4, head + 8), Bytes(content.begin(), content.begin() + 4));
    EXPECT_EQ(archive->ReadNoSeek(0x12345678, head, 8), 0u);
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_KeyAbsent);

    uint8_t tail[4] = {};
    // With 1 as second argument the offset counts from the archive's end. Seeking to -4 leaves
    // exactly the four bytes read next, one more byte fails, and a seek to +1 is refused.
    ASSERT_EQ(archive->IOSeek(-4, 1), 1);
    ASSERT_EQ(archive->IORead(tail, 4), 1);
    EXPECT_EQ(archive->IORead(tail, 1), 0) << "nothing past the end";
    EXPECT_EQ(archive->IOSeek(1, 1), 0);
    // Takes an absolute position, so the failed read and seek just before do not matter to it.
    EXPECT_EQ(archive->ReadAtPos(at + 4, tail, 4), 1);
    EXPECT_EQ(tail[0], Pattern(1000, 3)[0]);

    // The same file through a drive of its own.
    BFArchive* direct = Open("disk:data/main.bf");
    ASSERT_NE(direct, nullptr);
    // A path with a drive of its own gives a second archive object, even though it names the same
    // file on the disc.
    EXPECT_NE(direct, archive);
    EXPECT_EQ(ReadTmp(direct, kA), Pattern(300, 1));
}

// Large files whose content starts at every offset modulo the disc's
// alignment that a file can have (an archive laid out on multiples of 4
// only, as archives not made by our writer may be) read back byte-exact and zero-terminated in the request buffer,
// also one that leaves the buffer no byte to spare.
TEST_F(BigfileTest, LargeFilesReadExactAtAnyOffset) {
    // Each pair takes 4 + 1 bytes padded to 8, then 4 + 100,000 bytes, together 100,012, which is
    // 12 modulo 32. Steps of 12 meet all 8 multiples of 4 below 32 before repeating, so 32 pairs
    // meet each of them four times.
    constexpr uint32_t kFirst = 0x11100000;
    constexpr uint32_t kLarge = 100'000;  // each pair moves the offset by 12 modulo 32
    constexpr uint32_t kRoom = kLarge + 64;
    BigWriter::ArchiveWriter w;
    w.SetAlignLargeContent(false);
    std::vector<std::pair<uint32_t, uint32_t>> files;  // key, length
    // Even key offsets are the one-byte spacers and odd ones the large files; only the large files
    // are read back.
    for (uint32_t i = 0; i < 32; ++i) {
        w.AddFile(kFirst + 2 * i, Pattern(1, 7));
        w.AddFile(kFirst + 2 * i + 1, Pattern(kLarge, i));
        files.push_back({kFirst + 2 * i + 1, kLarge});
    }
    // With its terminator this file takes kRoom - 1 + 1 bytes, exactly the request buffer passed
    // to Start, so a read that needs slack for moving the content would overrun or fail here. Its
    // key offset, 64, is the first one the 32 pairs leave free.
    w.AddFile(kFirst + 64, Pattern(kRoom - 1, 64));
    files.push_back({kFirst + 64, kRoom - 1});
    WriteArchive("large.bf", w);
    Start(kRoom);
    BFArchive* archive = Open("large.bf");
    ASSERT_NE(archive, nullptr);
    std::vector<bool> residues(32, false);
    for (const auto& [key, size] : files) {
        SCOPED_TRACE(key);
        // Records where the content starts, past the length word, so that the count at the end
        // proves the layout really produced the offsets this test is about.
        residues[(archive->SearchKeyToPos(key) + 4) % 32] = true;
        // Recovers the pattern's seed from the key: offset 2 * i + 1 halves to i, so offset 7
        // gives seed 3. The last file has the even offset 64 and was written with seed 64 itself,
        // not 32.
        const Bytes expected = Pattern(size, key - kFirst == 64 ? 64 : (key - kFirst) / 2);
        uint32_t length = 0;
        const char* data = archive->ReadFileTmp(key, &length, 0, 0);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(length, size);
        EXPECT_EQ(Bytes(data, data + length), expected);
        EXPECT_EQ(data[length], '\0');
        EXPECT_EQ(ReadOwned(archive, key), expected);
    }
    EXPECT_EQ(std::count(residues.begin(), residues.end(), true), 8) << "every multiple of 4 met";
}

// A branch table is indexed by platform. An entry that is 0 or past the table's end falls back to
// entry 0, and if that is 0 or absent too, there is no file.
TEST_F(BigfileTest, BranchTablesPickThisPlatformOrEntryZero) {
    struct Case {
        const char* why;
        std::vector<uint32_t> table;
        uint32_t platform;
        uint32_t reads;  // 0: no file for this platform
    };
    const Case cases[] = {
        {"entry 7 names the file", {kA, 0, 0, 0, 0, 0, 0, kB}, 7, kB},
        {"entry 7 is 0: entry 0", {kA, 0, 0, 0, 0, 0, 0, 0}, 7, kA},
        {"7 entries: platform 7 is out of range", {kA, 0, 0, 0, 0, 0, kB}, 7, kA},
        {"entry 0 also 0: no file", {0, 0, 0, 0, 0, 0, 0, 0}, 7, 0},
        {"another platform", {kA, kB}, 1, kB},
        {"an empty table", {}, 7, 0},
    };
    BigWriter::ArchiveWriter w;
    w.AddFile(kA, Pattern(10, 1));
    w.AddFile(kB, Pattern(20, 2));
    // Case i gets the key kBranch + i, and the loop below relies on the same numbering.
    for (size_t i = 0; i < std::size(cases); ++i) w.AddBranch(kBranch + i, cases[i].table);
    WriteArchive("branch.bf", w);
    Start();
    BFArchive* archive = Open("branch.bf");
    ASSERT_NE(archive, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        // The platform is program-wide state, so it is set before the reads of each case; the
        // fifth case needs 1 and the one after it 7 again.
        BIG_SetBranchPlatform(c.platform);
        const Bytes expected = c.reads == kA ? Pattern(10, 1) : c.reads == kB ? Pattern(20, 2) : Bytes{};
        EXPECT_EQ(ReadTmp(archive, kBranch + i), expected);
        EXPECT_EQ(ReadOwned(archive, kBranch + i), expected);
        // The helpers give empty bytes both for an empty file and for no file, so this direct call
        // tells them apart by the pointer. Starting at 99 shows that the call itself writes the 0.
        uint32_t length = 99;
        char* owned = archive->ReadFileTmpMustFree(kBranch + i, &length, 1, 0);
        EXPECT_EQ(owned == nullptr, c.reads == 0) << "no file: a null result with size 0";
        EXPECT_EQ(length, expected.size());
        _MEM_Free(owned);
        // Not followed, the table itself comes back.
        EXPECT_EQ(ReadTmp(archive, kBranch + i, 0).size(), c.table.size() * 8);
    }
    // A null table yields the invalid key even when the size passed claims 64 bytes, so the
    // pointer is checked before any entry is read.
    EXPECT_EQ(BFArchive::ResolveBranch(nullptr, 64), BIG_C_InvalidKey);
}

// A header list is a run of 8-byte entries ended by one whose first word is 0xFFFFFFFF. Skipping
// it drops everything up to and including that end entry: here 3 * 8 = 24 bytes, leaving the 50
// bytes of data.
TEST_F(BigfileTest, HeaderListsAreSkippedOnRequest) {
    // Two header entries, the end entry, then the data.
    Bytes withHeader = {1, 0, 0, 0, 9, 9, 9, 9, 2, 0, 0, 0, 8, 8, 8, 8,
                        0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const Bytes data = Pattern(50, 7);
    withHeader.insert(withHeader.end(), data.begin(), data.end());
    BigWriter::ArchiveWriter w;
    w.AddFile(kA, withHeader);
    w.AddFile(kB, Pattern(30, 8));  // no end entry anywhere
    // A single entry, so platform 7 is out of range and entry 0 leads to kA.
    w.AddBranch(kBranch, {kA});
    WriteArchive("header.bf", w);
    Start();
    BFArchive* archive = Open("header.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ReadTmp(archive, kA, 1, 1), data);
    EXPECT_EQ(ReadOwned(archive, kA, 1, 1), data);
    EXPECT_EQ(ReadTmp(archive, kBranch, 1, 1), data) << "the header of the branch's target";
    EXPECT_EQ(ReadOwned(archive, kBranch, 1, 1), data);
    EXPECT_TRUE(ReadTmp(archive, kB, 1, 1).empty());
    // An empty result alone could mean a file with nothing behind its header; the error code shows
    // that the end entry was searched for and not found.
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_NoHeaderEnd);
    EXPECT_TRUE(ReadOwned(archive, kB, 1, 1).empty());
}

// A good archive, then one byte pattern changed per case.
TEST_F(BigfileTest, MalformedArchivesAreRefusedWithAReason) {
    Bytes good;
    std::string error;
    ASSERT_TRUE(TwoTableArchive(43, true).Build(&good, &error)) << error;
    // Where the first FAT descriptor starts in a version 43 archive, right after the extended
    // header. It has to be constexpr: the lambdas below use it without a capture, which they need
    // in order to convert to plain function pointers.
    constexpr size_t kDesc0 = 88;
    // The link at offset 12 of a descriptor holds the next descriptor's position plus 24, so 24 is
    // taken off to reach the second descriptor. This needs the archive built with linked
    // descriptors.
    const size_t entries1 = Le32(good, kDesc0 + 12);
    const size_t desc1 = entries1 - 24;
    struct Case {
        const char* name;
        // The second descriptor's offset is known only at run time, so it is passed in rather than
        // captured.
        void (*mutate)(Bytes&, size_t desc1);
        BFArchive::eError error;
    };
    // Within a descriptor, offset 0 is the entry count, 8 the position of the entries and 12 the
    // link; offset 36 of the file is the FAT count. A link of 8 names a descriptor at 8 - 24 =
    // -16, before the file. A size of 60 keeps the 44-byte header whole but cuts the extended one.
    const Case cases[] = {
        {"truncated", [](Bytes& b, size_t) { b.resize(20); }, BFArchive::e_ShortHeader},
        {"short extended", [](Bytes& b, size_t) { b.resize(60); }, BFArchive::e_ShortHeader},
        {"magic", [](Bytes& b, size_t) { b[2] = 'g'; }, BFArchive::e_BadMagic},
        {"magic unterminated", [](Bytes& b, size_t) { b[3] = 'X'; }, BFArchive::e_BadMagic},
        {"fat count", [](Bytes& b, size_t) { Set32(b, 36, 0xFFFFFFFF); }, BFArchive::e_FatCount},
        {"link before the file", [](Bytes& b, size_t) { Set32(b, kDesc0 + 12, 8); },
         BFArchive::e_FatOutside},
        {"link past the end", [](Bytes& b, size_t) { Set32(b, kDesc0 + 12, 0xFFFFFF00); },
         BFArchive::e_FatOutside},
        {"entries past the end", [](Bytes& b, size_t d) { Set32(b, d + 8, 0xFFFFFFF0); },
         BFArchive::e_FatOutside},
        {"entry count past the end", [](Bytes& b, size_t d) { Set32(b, d, 0x10000000); },
         BFArchive::e_FatOutside},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one error cannot hide behind an earlier one.
        Bytes bad = good;
        c.mutate(bad, desc1);
        Write(std::string(c.name) + ".bf", bad);
    }
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened as a local object first, because the manager returns only null on failure and the
        // reason is read from the archive itself. The same file then goes through the manager.
        BFArchive archive(1);
        EXPECT_EQ(archive.Open((std::string(c.name) + ".bf").c_str(), 0), 0);
        EXPECT_EQ(archive.GetLastError(), c.error) << BFArchive::ErrorText(archive.GetLastError());
        EXPECT_FALSE(archive.IsOpen());
        EXPECT_EQ(archive.GetFileCount(), 0u);
        EXPECT_EQ(Manager().OpenArchive((std::string(c.name) + ".bf").c_str(), 1), nullptr);
    }
    // One object takes both failures in turn: a failed open leaves it fit for another try, and the
    // newer error replaces the older.
    BFArchive archive(1);
    EXPECT_EQ(archive.Open(nullptr, 0), 0);
    EXPECT_EQ(archive.GetLastError(), BFArchive::e_NoName);
    EXPECT_EQ(archive.Open("missing.bf", 0), 0);
    EXPECT_EQ(archive.GetLastError(), BFArchive::e_OpenFailed);
    EXPECT_EQ(Manager().GetDefaultArchive(), nullptr) << "failed opens leave no default";
}

// The format refuses an archive only for a failed seek or read, a bad name
// or a bad magic: a FAT entry outside the file fails that file's reads, and
// a descriptor chain that links back is read for as many descriptors as the
// count names.
TEST_F(BigfileTest, BadEntriesAndLoopingLinksStillOpen) {
    Bytes good;
    std::string error;
    ASSERT_TRUE(TwoTableArchive(43, true).Build(&good, &error)) << error;
    constexpr size_t kDesc0 = 88;
    const size_t desc1 = Le32(good, kDesc0 + 12) - 24;
    // Guards the patch below, which assumes that an entry is a position word followed by its key
    // word and that kB's entry comes first.
    ASSERT_EQ(Le32(good, Le32(good, desc1 + 8) + 4), kB) << "the second table starts with kB";

    Bytes outside = good;
    // Two bytes before the end, the position itself is inside the file but the 4-byte length word
    // there is not.
    Set32(outside, Le32(outside, desc1 + 8), static_cast<uint32_t>(outside.size()) - 2);
    Write("outside.bf", outside);
    // The first descriptor links to itself, three times over.
    Bytes loop = good;
    // Links hold a position plus 24, so 88 + 24 = 112 leads back to the descriptor at 88.
    Set32(loop, kDesc0 + 12, kDesc0 + 24);
    // The count is what ends the walk: the first table is read three times, and its repeated keys
    // simply name the same files again.
    Set32(loop, 36, 3);
    Write("loop.bf", loop);
    Start();

    BFArchive* archive = Open("outside.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ReadTmp(archive, kA), Pattern(300, 1));
    EXPECT_TRUE(ReadTmp(archive, kB).empty());
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_EntryOutside);
    EXPECT_TRUE(ReadOwned(archive, kB).empty());
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_EntryOutside);
    // The length query and ReadNoSeek have no null to return, so both report the bad entry as 0.
    EXPECT_EQ(archive->GetFileLength(kB, 0), 0u);
    char byte = 0;
    EXPECT_EQ(archive->ReadNoSeek(kB, &byte, 1), 0u);
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_EntryOutside);
    EXPECT_EQ(ReadTmp(archive, kBig), Pattern(300'000, 5)) << "the other files still read";

    archive = Open("loop.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetHeader().ul_FatCount, 3u);
    EXPECT_EQ(ReadTmp(archive, kA), Pattern(300, 1));
    // The 40-byte content comes back because the 77-byte one that normally replaces it is in the
    // table the loop cuts off.
    EXPECT_EQ(ReadTmp(archive, kDup), Pattern(40, 2)) << "the second table is never reached";
    EXPECT_TRUE(ReadTmp(archive, kB).empty());
    EXPECT_EQ(archive->GetLastError(), BFArchive::e_KeyAbsent);
}

// Damage inside single files: opening succeeds, the damaged index files count as absent, and each
// bad file fails with its own error when it is read.
TEST_F(BigfileTest, BadFilesFailTheirReadOnly) {
    BigWriter::ArchiveWriter w;
    w.AddFile(kA, Pattern(2000, 1));
    w.AddRawFile(kB, 0x7FFFFFF0, Pattern(16, 2));  // length word beyond the file
    // Following this table leads back to the same key, so the lookup has to stop with an error
    // instead of going round for ever.
    w.AddBranch(kBranch, {kBranch});               // a branch table naming itself
    w.AddRawFile(BinFileVersionTagKey, 255, Bytes(255, 'v'));
    // A world-list record claiming more members than the file holds.
    w.AddRawFile(BinFileWOLInfoKey, 12, {1, 0, 0, 0, 1, 0, 0, 0x3E, 0xFF, 0xFF, 0xFF, 0x0F});
    WriteArchive("bad.bf", w);
    Start(1024);
    BFArchive* archive = Open("bad.bf");
    ASSERT_NE(archive, nullptr) << "bad files do not stop the archive from opening";
    EXPECT_STREQ(BIG_gsz_VersionTag, "") << "a version-tag file of 255 bytes";
    // The record claims 0x0FFFFFFF members in a file that ends right after that count. It is
    // dropped whole, so neither the lookup by key nor the list of keys shows it.
    EXPECT_EQ(archive->GetWOLInfo(0x3E000001), nullptr);
    EXPECT_EQ(archive->GetWOLKeys().Size(), 0u);

    struct Case {
        uint32_t key;
        BFArchive::eError tmpError;    // direct read into the request buffer
        BFArchive::eError ownedError;  // read into a buffer of its own
    };
    const Case cases[] = {
        {kA, BFArchive::e_TooLarge, BFArchive::e_Ok},  // 2000 bytes, a 1 KiB request buffer
        {kB, BFArchive::e_LengthOutside, BFArchive::e_LengthOutside},
        {kBranch, BFArchive::e_BranchLoop, BFArchive::e_BranchLoop},
        {0x12345678, BFArchive::e_KeyAbsent, BFArchive::e_KeyAbsent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts at a value no case expects, so the 0 below must come from the failed call.
        uint32_t length = 99;
        EXPECT_EQ(archive->ReadFileTmp(c.key, &length, 1, 0), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(archive->GetLastError(), c.tmpError);
        const Bytes owned = ReadOwned(archive, c.key);
        if (c.ownedError == BFArchive::e_Ok) {
            EXPECT_EQ(owned, Pattern(2000, 1));
        } else {
            EXPECT_TRUE(owned.empty());
            EXPECT_EQ(archive->GetLastError(), c.ownedError);
        }
    }
    // An impossible length word is reported as 0, not passed on as 0x7FFFFFF0 for a caller to
    // allocate.
    EXPECT_EQ(archive->GetFileLength(kB, 0), 0u);
}

}  // namespace
