// Archives built from a manifest and from a folder read back through the
// engine's reader; a manifest with a bad line names the line.
#include <cstring>
#include <string>

#include "engine/base/bigfile/tests/big_test_rig.h"

namespace {

using bigtest::BigfileTest;
using bigtest::Bytes;
using bigtest::Pattern;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ManifestTest : public BigfileTest {
protected:
    std::string Manifest(const std::string& text) {
        const std::string path = m_root + "/src/test.manifest";
        Write("src/test.manifest", Text(text));
        return path;
    }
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
    EXPECT_EQ(archive->GetHeader().ul_FatCount, 2u);
    EXPECT_EQ(archive->GetUniverseKey(), 0x3D000009u);
    EXPECT_EQ(archive->GetExtendedHeader().ul_IconKey, 0x0E0000CCu);
    EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(500, 1));
    EXPECT_EQ(ReadTmp(archive, 0x11000002), Text("replaced"));
    EXPECT_EQ(ReadTmp(archive, 0x22000001), Text("replaced"));
    EXPECT_STREQ(BIG_gsz_VersionTag, "manifest tag");
    ASSERT_NE(archive->GetWOLInfo(0x3E000001), nullptr);
    EXPECT_EQ(archive->GetWOLInfo(0x3E000001)->i_Count, 2);

    Manager().BeginSpeedMode(0x33000001);
    LOA_OverrideKeyChecks(true);
    const Bytes expected[] = {Pattern(500, 1), Text("inline record"), Pattern(30'000, 2, 5)};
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
        BigWriter::ArchiveWriter writer;
        std::string error;
        EXPECT_FALSE(BigWriter::BuildFromManifest(Manifest(c.manifest), &writer, &error));
        ASSERT_GE(error.size(), std::strlen(c.error));
        EXPECT_EQ(error.substr(error.size() - std::strlen(c.error)), c.error);
    }
}

TEST_F(ManifestTest, FoldersPackFilesNamedByKey) {
    Write("pack/11000001.bin", Pattern(100, 1));
    Write("pack/0x11000002", Pattern(200, 2));
    Write("pack/readme.txt", Text("not a key"));
    BigWriter::ArchiveWriter writer(42);
    std::string error;
    ASSERT_TRUE(BigWriter::BuildFromFolder(m_root + "/pack", &writer, &error)) << error;
    WriteArchive("pack.bf", writer);
    Start();
    BFArchive* archive = Open("pack.bf");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetHeader().ul_Version, 42u);
    EXPECT_EQ(archive->GetFileCount(), 2u);
    EXPECT_EQ(ReadTmp(archive, 0x11000001), Pattern(100, 1));
    EXPECT_EQ(ReadTmp(archive, 0x11000002), Pattern(200, 2));
}

}  // namespace
