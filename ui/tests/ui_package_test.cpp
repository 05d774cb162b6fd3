// The Flash package's table, "CLIP" wrappers and their textures, the text
// package, and the kit's memory files: every count and offset checked
// against the bytes present.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/testing/engine_memory.h"
#include "tools/flash/flash_writer.h"
#include "ui/ui_flash.h"

namespace {

using Bytes = FlashWriter::Bytes;

bool Find(const Bytes& package, const char* name, uint32_t* offset, uint32_t* length, uint32_t* examined) {
    return UI_FindPackageEntry(package.data(), uint32_t(package.size()), uint32_t(package.size()), name, offset,
                               length, examined);
}

TEST(UIPackage, EntriesAreFoundByExactNameWithinTheirFields) {
    const std::string longName(64, 'n');  // fills its field: no terminator
    const Bytes package = FlashWriter::BuildPackage(
        {{"Title", {1, 2, 3}}, {"title", {4, 5}}, {longName, {6}}});
    uint32_t offset = 0, length = 0, examined = 0;
    ASSERT_TRUE(Find(package, "title", &offset, &length, &examined));
    EXPECT_EQ(examined, 2u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(package[offset], 4);
    ASSERT_TRUE(Find(package, longName.c_str(), &offset, &length, &examined));
    EXPECT_EQ(package[offset], 6);
    EXPECT_FALSE(Find(package, "menu", &offset, &length, &examined));
    EXPECT_EQ(examined, 3u);
    // A name one byte longer than the field matches nothing.
    EXPECT_FALSE(Find(package, (longName + "n").c_str(), &offset, &length, &examined));
}

TEST(UIPackage, CountsAndOffsetsPastTheContentAreRefused) {
    const Bytes good = FlashWriter::BuildPackage({{"a", {1, 2, 3, 4}}});
    uint32_t offset = 0, length = 0, examined = 0;
    struct Case {
        const char* what;
        size_t at;      // the word changed
        uint32_t value;
    };
    for (const Case c : {Case{"package word 0", 0, 0}, Case{"count past the table", 4, 2},
                         Case{"count huge", 4, 0x4000000}, Case{"size past the end", 8 + 64, 5},
                         Case{"offset past the end", 8 + 68, 1}, Case{"offset wrapping", 8 + 68, 0xFFFFFFFF}}) {
        Bytes bad = good;
        std::memcpy(&bad[c.at], &c.value, 4);
        EXPECT_FALSE(Find(bad, "a", &offset, &length, &examined)) << c.what;
    }
    ASSERT_TRUE(Find(good, "a", &offset, &length, &examined));
    EXPECT_EQ(length, 4u);
    // A cut package.
    const Bytes cut(good.begin(), good.end() - 1);
    EXPECT_FALSE(Find(cut, "a", &offset, &length, &examined));
}

class UIClip : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        CFlashLoader::Initialize();
    }
    void TearDown() override {
        CFlashLoader::Shutdown();
        memtest::EngineMemoryTest::TearDown();
    }
    // Opens a copy of the file (its own block, freed by the file).
    static CFlashFile* Open(const Bytes& file) {
        auto* content = static_cast<uint8_t*>(_MEM_p_Alloc(uint32_t(file.size()), nullptr));
        std::memcpy(content, file.data(), file.size());
        return CFlashLoader::sm_pInstance->OpenCompressedFile("x", "x", content, uint32_t(file.size()));
    }
    static FlashWriter::ClipTexture Texture(const char* name, uint8_t first) {
        FlashWriter::ClipTexture t;
        t.name = name;
        t.width = 8;
        t.height = 4;
        for (uint8_t i = 0; i < 16; ++i) t.pixels.push_back(static_cast<uint8_t>(first + i));
        return t;
    }
};

TEST_F(UIClip, EveryVersionUnwrapsItsMovieAndTextures) {
    const Bytes swf = {'F', 'W', 'S', 8, 1, 2, 3};
    for (uint32_t version : {1u, 2u, 3u}) {
        CFlashFile* file = Open(FlashWriter::BuildClip(version, {Texture("Tex", 10)}, swf));
        ASSERT_NE(file, nullptr) << version;
        EXPECT_EQ(file->GetLength(), int32_t(swf.size()));
        uint8_t read[16] = {};
        EXPECT_EQ(file->Read(read, 16), int32_t(swf.size()));
        EXPECT_EQ(std::memcmp(read, swf.data(), swf.size()), 0);
        file->Release();
        uint8_t* pixels = nullptr;
        uint32_t size = 0, width = 0, height = 0;
        ASSERT_EQ(CFlashLoader::sm_pInstance->GetTexture("TEX", &pixels, &size, nullptr, &width, &height), 1);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(width, 8u);
        // 16-bit words come byte-swapped.
        EXPECT_EQ(pixels[0], 11);
        EXPECT_EQ(pixels[1], 10);
        _MEM_Free(pixels);
        EXPECT_EQ(CFlashLoader::sm_pInstance->GetTextureCount(), 0u);
    }
    EXPECT_EQ(Open(FlashWriter::BuildClip(0, {}, swf)), nullptr);
}

TEST_F(UIClip, ASecondTextureOfTheSameNameReplacesTheFirst) {
    CFlashFile* file = Open(FlashWriter::BuildClip(1, {Texture("Tex", 10), Texture("TEX", 50)}, {'F', 'W', 'S'}));
    ASSERT_NE(file, nullptr);
    file->Release();
    ASSERT_EQ(CFlashLoader::sm_pInstance->GetTextureCount(), 1u);
    uint8_t* pixels = nullptr;
    uint32_t size = 0, width = 0, height = 0;
    ASSERT_EQ(CFlashLoader::sm_pInstance->GetTexture("tex", &pixels, &size, nullptr, &width, &height), 1);
    EXPECT_EQ(pixels[1], 50);
    _MEM_Free(pixels);
}

// Every cut of a wrapper is refused or read within its bytes.
TEST_F(UIClip, CutWrappersAreRefused) {
    const Bytes clip = FlashWriter::BuildClip(3, {Texture("a", 1), Texture("b", 2)}, {'F', 'W', 'S', 8});
    for (size_t n = 5; n < clip.size(); ++n) {
        CFlashFile* file = Open(Bytes(clip.begin(), clip.begin() + ptrdiff_t(n)));
        EXPECT_EQ(file, nullptr) << n;
        if (file != nullptr) file->Release();
    }
    CFlashFile* whole = Open(clip);
    ASSERT_NE(whole, nullptr);
    whole->Release();
}

TEST_F(UIClip, MemoryFilesSeekWithinTheirLength) {
    auto* file = new CFlashFile();
    Bytes data(100, 7);
    file->SetFileContent(data.data(), 100, true, nullptr);
    struct Case {
        int32_t offset, origin, expected;
    };
    for (const Case c : {Case{30, 2, 70}, Case{-5, 0, 0}, Case{500, 0, 100}, Case{-20, 1, 80}, Case{10, 7, 80}}) {
        EXPECT_EQ(file->Seek(c.offset, c.origin), c.expected) << c.offset << " " << c.origin;
    }
    EXPECT_EQ(file->SkipBytes(50), 20);
    uint8_t byte;
    EXPECT_EQ(file->Read(&byte, 1), 0);
    file->Release();
}

TEST(UIClipNames, PathsGiveTheirBaseNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case c : {Case{"menus\\main.swf", "main"}, Case{"a/b.c.swf", "b"}, Case{"title", "title"},
                         Case{"x/y/", ""}}) {
        char name[600];
        CFlashLoader::ExtractFileName(nullptr, name, c.path);
        EXPECT_STREQ(name, c.name) << c.path;
    }
}

class UITexts : public memtest::EngineMemoryTest {};

TEST_F(UITexts, TheChosenColumnBecomesTheTranslations) {
    const std::u16string long1024(1024, u'x');  // 2,050 bytes with its terminator
    const Bytes texts = FlashWriter::BuildTextPackage(
        3, {{u"Play", {u"Play", u"Jouer", u"Jugar"}}, {u"Long", {u"a", long1024, u"c"}}});
    FontConfig config;
    ASSERT_TRUE(UI_ReadTextPackage(texts.data(), uint32_t(texts.size()), 1, &config));
    EXPECT_EQ(config.GetTranslator()->GetCount(), 1u);  // the long text is left out
    GFxWStringBuffer out;
    ASSERT_TRUE(config.GetTranslator()->Translate(&out, u"Play"));
    EXPECT_EQ(out.text, u"Jouer");
    // A column past the package's columns adds nothing.
    FontConfig english;
    ASSERT_TRUE(UI_ReadTextPackage(texts.data(), uint32_t(texts.size()), 7, &english));
    EXPECT_EQ(english.GetTranslator()->GetCount(), 0u);
    // Cut anywhere, the read stops with what it had and says so.
    for (size_t n = 0; n < texts.size(); ++n) {
        FontConfig cut;
        EXPECT_FALSE(UI_ReadTextPackage(texts.data(), uint32_t(n), 1, &cut)) << n;
    }
}

}  // namespace

// The kit's memory: MEM2 first, and a MEM2 block that MEM2 cannot grow moves
// to MEM1 with its contents.
using UIKitMemory = memtest::EngineMemoryTest;

TEST_F(UIKitMemory, AGrowthMem2CannotServeMovesTheBlockToMem1) {
    CGFxVornAllocator kit;
    auto* block = static_cast<uint8_t*>(kit.Alloc(1000));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(OSIsMEM2Address(block));
    for (uint32_t i = 0; i < 1000; ++i) block[i] = static_cast<uint8_t>(i * 7);
    // A growth MEM2 can serve stays there.
    block = static_cast<uint8_t*>(kit.Realloc(block, 2000));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(OSIsMEM2Address(block));
    // Fill MEM2, large blocks then small ones, until it refuses.
    std::vector<void*> filler;
    for (uint32_t size : {1u << 20, 64u << 10, 1u << 10}) {
        while (void* p = _MEM_p_Alloc2(size, nullptr)) filler.push_back(p);
    }
    auto* moved = static_cast<uint8_t*>(kit.Realloc(block, 100 * 1024));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(OSIsMEM1Address(moved));
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(moved[i], static_cast<uint8_t>(i * 7)) << i;
    // The MEM2 block was freed: MEM2 can serve a small block again.
    void* again = _MEM_p_Alloc2(512, nullptr);
    EXPECT_NE(again, nullptr);
    _MEM_Free(again);
    // Neither bank can serve: none, and the block stays as it was.
    EXPECT_EQ(kit.Realloc(moved, 64u << 20), nullptr);
    EXPECT_EQ(moved[999], static_cast<uint8_t>(999 * 7));
    kit.Free(moved);
    for (void* p : filler) _MEM_Free(p);
    EXPECT_EQ(Mem2().Walk().inUseChunks, 0u);
}
