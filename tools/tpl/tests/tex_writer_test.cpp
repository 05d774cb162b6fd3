// The bigfile texture writer's manifest: every kind from a picture, in both
// forms with the trailer where each form puts it, the world's speed section
// order, and the errors a bad line gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tpl/tex_writer.h"

namespace {

using TexWriter::Bytes;

const std::string kPictures = SAMPLE_TEXTURE_FOLDER;

uint8_t KindOf(const TexWriter::Entry& e) { return e.speed[6]; }

TEST(TexWriterTest, EveryKindOfTheManifestInBothForms) {
    const std::string manifest =
        "texture 0x10 kind=tga picture=dancer.png depth=24 rle=1\n"
        "texture 0x11 kind=bmp picture=dancer.png depth=32\n"
        "texture 0x12 kind=raw picture=dancer.png depth=4\n"
        "texture 0x13 kind=rawpal raw=0x12 palette=0x20 depth=4 width=32 height=64\n"
        "texture 0x14 kind=animated frames=0x10:5,0x11:7\n"
        "texture 0x15 kind=procedural type=2 width=16 height=16\n"
        "texture 0x16 kind=ttx format=5 mips=2 picture=floor.png\n"
        "texture 0x17 kind=ttx format=2 palette=0x20 picture=dancer.png\n"
        "palette 0x20 picture=dancer.png size=64\n";
    std::vector<TexWriter::Entry> entries;
    std::string error;
    ASSERT_TRUE(TexWriter::ParseManifest(manifest, kPictures, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 9u);
    const uint8_t kinds[] = {1, 2, 6, 7, 9, 5, 10, 10};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const TexWriter::Entry& e = entries[i];
        // The speed form starts with the trailer; the normal form ends with it.
        EXPECT_EQ(Bytes(e.speed.begin(), e.speed.begin() + 4), Bytes(4, 0xFF));
        EXPECT_EQ(Bytes(e.normal.end() - 32, e.normal.end() - 28), Bytes(4, 0xFF));
        EXPECT_EQ(KindOf(e), kinds[i]);
    }
    EXPECT_EQ(entries[3].normal.size(), 40u) << "raw, palette, no alpha";
    EXPECT_EQ(entries[4].speed.size(), 32u + 7u + 2u * 6u) << "animated frames without padding";
    // 128 x 128 in DXT1 with two levels: 8,192 + 2,048 + 512 bytes, after
    // the 24-byte TTX header and before its trailing word.
    EXPECT_EQ(entries[6].speed.size(), 32u + 24u + 8192u + 2048u + 512u + 4u);
    EXPECT_EQ(entries[6].normal.size(), entries[6].speed.size() + 16u) << "the record header";
    EXPECT_EQ(entries[8].normal.size(), 64u);
    EXPECT_EQ(entries[8].speed, entries[8].normal) << "a palette has one form";

    // The world's section: information, palettes, content, end record.
    const auto section = TexWriter::SpeedSection({entries[1], entries[8], entries[0], entries[5]});
    std::vector<uint32_t> keys;
    for (const auto& [key, bytes] : section) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x10, 0x11, 0x15, 0x20, 0x10, 0x11, TexWriter::kSectionEnd}));
    EXPECT_EQ(section.back().second, (Bytes{0xDE, 0xC0, 0xF7, 0x0F}));
}

TEST(TexWriterTest, BadLinesAreRefusedWithTheirNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"texture 0x10 kind=gif picture=dancer.png", "line 1: unknown kind 'gif'"},
        {"\ntexture nokey kind=tga picture=dancer.png", "line 2: bad key 'nokey'"},
        {"texture 0x10 kind=tga depth=16 picture=dancer.png", "line 1: a TGA texture is 24 or 32 bits"},
        {"texture 0x10 kind=ttx format=5 picture=dancer.png mips=4", "line 1: compressed pictures need sides that are multiples of 8"},
        {"texture 0x10 kind=animated frames=0x10", "line 1: bad frame '0x10' (key:ticks)"},
        {"palette 0x20 picture=floor.png size=100", "line 1: a palette is 48, 64, 256, 768, 1024 or 2176 bytes"},
        {"texture 0x10 kind=tga picture=missing.png", "line 1: "},
        {"sprite 0x10", "line 1: unknown command 'sprite'"},
    };
    for (const auto& [text, message] : cases) {
        std::vector<TexWriter::Entry> entries;
        std::string error;
        EXPECT_FALSE(TexWriter::ParseManifest(text, kPictures, &entries, &error)) << text;
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
        EXPECT_TRUE(entries.empty());
    }
}

}  // namespace
