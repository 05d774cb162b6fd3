// Archives built from a manifest and from a folder read back through the
// engine's reader; a manifest with a bad line names the line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/keyref/loa.h"
#include "engine/testing/bigfile_session.h"
#include "foundation/testing/temp_folder.h"
#include "tools/bigfile/bigfile_writer.h"

namespace {

using BigWriter::Bytes;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic bytes; `runs` > 0 makes them compressible (repeated runs).
Bytes Pattern(size_t n, uint32_t seed, uint32_t runs = 0) {
    Bytes bytes(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        // With runs set, x moves on only at every runs-th byte, so (30'000, 2, 5) gives 6,000 runs
        // of five equal letters. The test for 0 comes first and keeps the remainder from dividing
        // by zero.
        if (runs == 0 || i % runs == 0) x = x * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods. With
        // runs, four bits of it choose a letter from a to p.
        bytes[i] = static_cast<uint8_t>(runs == 0 ? x >> 24 : ((x >> 24) & 0x0F) + 'a');
    }
    return bytes;
}

// A disc folder filled by the test, then the bigfile road over it.
class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_disc.Ok());
        m_root = m_disc.Root();
    }
    // Runs after a failed assertion too, so a key check override switched on by one test does not
    // reach the next.
    void TearDown() override {
        m_session.Stop();
        LOA_OverrideKeyChecks(false);
    }
    // A failed ASSERT leaves only this helper; the test that called it goes on, already marked as
    // failed.
    void Write(const std::string& name, const Bytes& bytes) { ASSERT_TRUE(m_disc.Write(name, bytes)); }
    void WriteArchive(const std::string& name, const BigWriter::ArchiveWriter& writer) {
        Bytes bytes;
        std::string error;
        ASSERT_TRUE(writer.Build(&bytes, &error)) << error;
        Write(name, bytes);
    }
    void Start() { ASSERT_TRUE(m_session.Start(m_root.c_str(), 4u << 20)); }
    BFManager& Manager() { return m_session.Manager(); }
    BFArchive* Open(const std::string& name) { return Manager().OpenArchive(name.c_str(), 1); }
    // Copies the data out, so the result does not depend on the reader's memory. A file that is
    // not found and an empty one both come back as empty bytes.
    static Bytes ReadTmp(BFArchive* archive, uint32_t key) {
        uint32_t length = 0;
        const char* data = archive->ReadFileTmp(key, &length, 1, 0);
        return data == nullptr ? Bytes{} : Bytes(data, data + length);
    }
    // The manifest lies in src, so the paths in it are relative to src. Every call uses the same
    // name and replaces the manifest before it.
    std::string Manifest(const std::string& text) {
        Write("src/test.manifest", Text(text));
        return m_disc.Path("src/test.manifest");
    }

    // Members are destroyed in reverse order, so the session goes before the folder it reads from.
    testkit::TempFolder m_disc{"manifest_test"};
    std::string m_root;
    BigfileSession m_session;
};

TEST_F(ManifestTest, EveryCommandReachesTheArchive) {
    Write("src/a.bin", Pattern(500, 1));
    Write("src/moves.txt", Pattern(30'000, 2, 5));
    const std::string path = Manifest(
        "# a comment\n"
        "version 43\n"
        "universe 0x3D000009\n"
        "extended icon 0x0E0000CC\n"
        "descriptors row\n"
        "file 0x11000001 a.bin\n"
        "text 0x11000002 greeting # kept as text\n"
        "branch 0x22000001 0x11000001 0 0 0 0 0 0 0x11000002\n"
        "empty\n"
        "worldlist 0x3E000001 the_list 0x11000001 0x11000002\n"
        "versiontag manifest tag\n"
        "table\n"
        "text 0x11000002 replaced\n"
        "bin 0x33000001 block=4096 modes=twice,stored\n"
        "  record 0x11000001 a.bin\n"
        "  endblock\n"
        "  recordtext 0x11000003 inline record\n"
        "  record 0x11000004 moves.txt\n"
        "end\n");
    BigWriter::ArchiveWriter writer;
    std::string error;
    ASSERT_TRUE(BigWriter::BuildFromManifest(path, &writer, &error)) << error;
    WriteArchive("manifest.bf", writer);
    Start();
    BFArchive* archive = Open("manifest.bf");
    ASSERT_NE(archive, nullptr);
    // One `table` line, yet two tables: the files before it are in a first one.
    EXPECT_EQ(archive->GetHeader().ul_FatCount, 2u);
    EXPECT_EQ(archive->GetUniverseKey(), 0x3D000009u);
    EXPECT_EQ(archive->GetExtendedHeader().ul_IconKey, 0x0E0000CCu);
    EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(500, 1));
    // This key is in both tables, and the later one is expected to win.
    EXPECT_EQ(ReadTmp(archive, 0x11000002), Text("replaced"));
    // The branch has 0x11000001 as entry 0 and 0x11000002 as entry 7. Getting "replaced" shows
    // that entry 7 was taken and that its key was looked up with the later table winning as well.
    EXPECT_EQ(ReadTmp(archive, 0x22000001), Text("replaced"));
    EXPECT_STREQ(BIG_gsz_VersionTag, "manifest tag");
    ASSERT_NE(archive->GetWOLInfo(0x3E000001), nullptr);
    EXPECT_EQ(archive->GetWOLInfo(0x3E000001)->i_Count, 2);

    // The first record fills 12 + 500 = 512 bytes and `endblock` closes its block. The other two
    // take 25 + 30,012 = 30,037 bytes, which makes eight blocks of at most 4096, so the last
    // record straddles blocks and both modes are asked for in turn.
    Manager().BeginSpeedMode(0x33000001);
    LOA_OverrideKeyChecks(true);
    const Bytes expected[] = {Pattern(500, 1), Text("inline record"), Pattern(30'000, 2, 5)};
    // The fetch is given no key, so the records must come in the order of the manifest.
    for (const Bytes& record : expected) {
        uint32_t size = 0;
        const char* data = Manager().IOFetchFile(&size, archive);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Bytes(data, data + size), record);
    }
    Manager().EndSpeedMode();
}

TEST_F(ManifestTest, BadLinesAreNamed) {
    struct Case {
        const char* manifest;
        const char* error;  // the end of the message
    };
    // No case needs a.bin to exist: each line naming it is refused before the file would be
    // opened.
    const Case cases[] = {
        {"version 43\nfile 0x1 missing.bin\n", "test.manifest:2: cannot read missing.bin"},
        {"frobnicate\n", "test.manifest:1: cannot read \"frobnicate\""},
        {"file zz a.bin\n", "test.manifest:1: cannot read \"file zz a.bin\""},
        {"extended colour 1\n", "test.manifest:1: no extended key colour"},
        {"bin 0x3 modes=lzo,zip\nend\n", "test.manifest:1: no block mode zip"},
        {"bin 0x3\nfile 0x1 a.bin\n", "test.manifest:2: expected record, recordtext, endblock or end"},
        {"bin 0x3\n", "test.manifest:2: bin without end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        // A new writer for each case, because the lines before a bad one have already changed it.
        BigWriter::ArchiveWriter writer;
        std::string error;
        EXPECT_FALSE(BigWriter::BuildFromManifest(Manifest(c.manifest), &writer, &error));
        // Keeps the subtraction below from wrapping around when the message is shorter than the
        // expected end.
        ASSERT_GE(error.size(), std::strlen(c.error));
        // Only the end is compared, since the message starts with the path of the temporary
        // folder.
        EXPECT_EQ(error.substr(error.size() - std::strlen(c.error)), c.error);
    }
}

TEST_F(ManifestTest, FoldersPackFilesNamedByKey) {
    Write("pack/11000001.bin", Pattern(100, 1));
    Write("pack/0x11000002", Pattern(200, 2));
    Write("pack/readme.txt", Text("not a key"));
    // Version 42 has no extended header, which starts at 43, so this also covers the shorter form.
    BigWriter::ArchiveWriter writer(42);
    std::string error;
    ASSERT_TRUE(BigWriter::BuildFromFolder(m_root + "/pack", &writer, &error)) << error;
    WriteArchive("pack.bf", writer);
    Start();
    BFArchive* archive = Open("pack.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetHeader().ul_Version, 42u);
    // Two and not three: readme.txt was passed over.
    EXPECT_EQ(archive->GetFileCount(), 2u);
    EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(100, 1));
    EXPECT_EQ(ReadTmp(archive, 0x11000002), Pattern(200, 2));
}

}  // namespace
