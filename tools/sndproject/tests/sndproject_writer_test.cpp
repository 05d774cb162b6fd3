// The project writer: the stored byte layout and the manifest's refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/sndproject/sndproject_writer.h"

namespace {

// Checks the writer end to end: manifest text goes through ReadManifest and Build, and Word reads
// the stored words back at fixed offsets. A second test feeds lines that must fail, compares the
// whole message, and tries the mode name on both sides of its length limit.
uint32_t Word(const SndProjectWriter::Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(SndProjectWriterTest, WritesTheDescriptionAndTablesBigEndian) {
    std::istringstream manifest(
        "project mode=PACKAGE localised=1 streams=6 prefetch=0x18000  # a comment\n"
        "reverb id=7 time=0x20000 mix=0x8000\n"
        "channel id=0x100\nchannel id=0x101\n"
        "texture id=3 resource=0x20000010 rate=2.5\n");
    SndProjectWriter::Project project;
    std::string error;
    ASSERT_TRUE(SndProjectWriter::ReadManifest(manifest, &project, &error)) << error;
    SndProjectWriter::Bytes bytes;
    ASSERT_TRUE(SndProjectWriter::Build(project, &bytes, &error));
    // One reverb of 28 bytes, two channels of 4 and one texture of 16 follow the description, 296
    // bytes in all.
    ASSERT_EQ(bytes.size(), 244u + 28 + 2 * 4 + 16);
    EXPECT_EQ(Word(bytes, 0), 0x00220000u);
    // The string is built up to the first zero byte, so this also checks that the name is
    // terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[4])), "PACKAGE");
    EXPECT_EQ(Word(bytes, 132), 1u);
    EXPECT_EQ(Word(bytes, 140), 6u);
    EXPECT_EQ(Word(bytes, 148), 244u) << "the blob follows the description";
    EXPECT_EQ(Word(bytes, 156), 0x18000u);
    // Offset and count of each table. The empty ones repeat the running offset: occlusions at 28,
    // and layers at 52, which is 28 + 8 + 16.
    const uint32_t tables[5][2] = {{0, 1}, {28, 0}, {28, 2}, {36, 1}, {52, 0}};
    for (uint32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(Word(bytes, 172 + 8 * t), tables[t][0]) << "table " << t;
        EXPECT_EQ(Word(bytes, 176 + 8 * t), tables[t][1]) << "table " << t;
    }
    EXPECT_EQ(Word(bytes, 244), 7u);
    EXPECT_EQ(Word(bytes, 248), 0x20000u);
    EXPECT_EQ(Word(bytes, 244 + 20), 0x8000u) << "mix is the fifth value";
    // Channels start at blob offset 28, so the second id is 4 bytes further on.
    EXPECT_EQ(Word(bytes, 244 + 28 + 4), 0x101u);
    EXPECT_EQ(Word(bytes, 244 + 36 + 4), 0x20000010u);
    EXPECT_EQ(Word(bytes, 244 + 36 + 8), 0x40200000u) << "2.5 as a big-endian float";
}

TEST(SndProjectWriterTest, RefusesBadManifestLinesAndOverlongModeNames) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"channel\n", "line 1: missing id="},
        {"\nreverb id=x\n", "line 2: bad number for id: x"},
        {"texture id=1 resource=2 speed=3\n", "line 1: unknown word speed=3"},
        {"tempo id=1\n", "line 1: unknown command tempo"},
        {"layer id=1 default=1.0f\n", "line 1: bad number for default: 1.0f"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // A new project for each case, since ReadManifest adds to what it is given.
        SndProjectWriter::Project project;
        std::string error;
        EXPECT_FALSE(SndProjectWriter::ReadManifest(in, &project, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    SndProjectWriter::Project project;
    project.loadingMode.assign(128, 'A');
    SndProjectWriter::Bytes bytes;
    std::string error;
    EXPECT_FALSE(SndProjectWriter::Build(project, &bytes, &error));
    // Shortening the same name by one character crosses the limit.
    project.loadingMode.resize(127);
    EXPECT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << "127 characters and the zero fit";
}

}  // namespace
