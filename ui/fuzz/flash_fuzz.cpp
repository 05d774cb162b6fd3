// Fuzzes the Flash readers: the first byte picks the reader of the rest.
//   0: a Flash package; its entries "title" and "clip" are looked up, and
//      what they hold is opened as the loader opens a movie file;
//   1: a "CLIP" wrapper, unwrapped, its movie played;
//   2: a SWF file, loaded through the kit's loader and played for a while.
// Seeds are made by the Flash writers into FLASH_FUZZ_SEED_DIR when set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "tools/flash/flash_writer.h"
#include "ui/ui_flash.h"

namespace {

using Bytes = FlashWriter::Bytes;

const char* const kMovie =
    "movie 320 240 30 %s\n"
    "background 102030\n"
    "shape 1 ff8000\n  move 10 10\n  curve 60 0 110 10\n  line 110 110\n  line 10 110\n  close\nend\n"
    "bitmap 2 2 2 ff0000 00ff00 0000ff ffffff80\n"
    "shape 3 bitmap 2 10\n  move 0 0\n  line 20 0\n  line 20 20\n  line 0 20\n  close\nend\n"
    "font 5 Milford /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf Sco0123\n"
    "font 6 $TitleFont\n"
    "text 4 0 0 200 30 20:5 ffffffff centre score 0\n"
    "place 1 1 0 0\nplace 2 3 100 100 scale 2 2\nplace 3 4 10 200\nframe\n"
    "move 1 20 20 colour 128 256 256 200 10 0 0 0\nframe\nremove 2\nframe\n"
    "tag 12 00\n";

Bytes Swf(bool compressed) {
    char source[2048];
    std::snprintf(source, sizeof source, kMovie, compressed ? "compressed" : "");
    Bytes swf;
    std::string error;
    if (!FlashWriter::CompileMovie(source, &swf, &error)) std::abort();
    return swf;
}

FlashWriter::ClipTexture Texture(const char* name) {
    FlashWriter::ClipTexture t;
    t.name = name;
    t.width = 8;
    t.height = 8;
    t.pixels.assign(32, 0x5A);
    return t;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("FLASH_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    const Bytes plain = Swf(false), packed = Swf(true);
    const Bytes clip = FlashWriter::BuildClip(3, {Texture("Logo"), Texture("logo")}, packed);
    (void)fuzzseeds::Write(folder, "package", FlashWriter::BuildPackage({{"title", plain}, {"clip", clip}}), {0});
    for (uint32_t version : {1u, 2u, 3u}) {
        (void)fuzzseeds::Write(folder, "clip" + std::to_string(version),
                               FlashWriter::BuildClip(version, {Texture("Tex")}, plain), {1});
    }
    (void)fuzzseeds::Write(folder, "swf", plain, {2});
    (void)fuzzseeds::Write(folder, "swf_compressed", packed, {2});
}

// A file opener handing out one file made beforehand.
class OneFile final : public GFxFileOpener {
public:
    GFile* OpenFile(const char*) override {
        GFile* f = file;
        file = nullptr;
        return f;
    }
    GFile* file = nullptr;
};

void Play(CFlashFile* file) {
    if (file == nullptr) return;
    GFxLoader loader;
    OneFile opener;
    opener.file = file;
    loader.SetState(GFxState::State_FileOpener, &opener);
    GFxMovieDef* def = loader.CreateMovie("movie", 0);
    if (opener.file != nullptr) opener.file->Release();
    if (def == nullptr) return;
    GFxMovieView* view = def->CreateInstance(true);
    for (int i = 0; i < 12; ++i) view->Advance(0.05f, 0);
    GFxValue value;
    (void)view->GetVariable(&value, "score", GFxValue::VT_ConvertNumber);
    view->SetVariable("score", GFxValue(3.0), 1);
    (void)view->GetVariable(&value, "score", GFxValue::VT_ConvertString);
    view->Release();
    def->Release();
}

// A copy in a block of the engine's, as the loader reads a file.
uint8_t* Block(const uint8_t* data, size_t size) {
    auto* block = static_cast<uint8_t*>(_MEM_p_Alloc(uint32_t(size != 0 ? size : 1), nullptr));
    if (block != nullptr && size != 0) std::memcpy(block, data, size);
    return block;
}

CFlashFile* OpenFileBytes(const uint8_t* data, size_t size) {
    uint8_t* content = Block(data, size);
    if (content == nullptr) return nullptr;
    if (size > 4 && std::memcmp(content, "CLIP", 4) == 0) {
        return CFlashLoader::sm_pInstance->OpenCompressedFile("f", "f", content, uint32_t(size));
    }
    auto* file = new CFlashFile();
    file->SetFileContent(content, uint32_t(size), false, content);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    BigfileSession::StartProcessWide();
    CFlashLoader::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        for (const char* name : {"title", "clip"}) {
            uint32_t offset = 0, length = 0, examined = 0;
            if (!UI_FindPackageEntry(data, uint32_t(size), uint32_t(size), name, &offset, &length, &examined)) {
                continue;
            }
            if (uint64_t(offset) + length > size) std::abort();
            Play(OpenFileBytes(data + offset, length));
        }
    } else if (mode == 1) {
        uint8_t* content = Block(data, size);
        if (content != nullptr) {
            Play(CFlashLoader::sm_pInstance->OpenCompressedFile("f", "f", content, uint32_t(size)));
        }
    } else {
        Play(OpenFileBytes(data, size));
    }
    // Textures the wrappers left are dropped, so memory stays flat.
    CFlashLoader::Shutdown();
    CFlashLoader::Initialize();
    return 0;
}
