// Fuzzes the texture-file binder: an input is a file read whole from the
// disc. A bound file's every texel and palette byte is read, so that a
// descriptor pointing outside the file is caught. Seeds are made by the
// texture writer into TPL_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "platform/tpl/tpl.h"
#include "tools/tpl/tpl_writer.h"

namespace {

TplWriter::Image Checker(uint32_t w, uint32_t h, uint8_t alpha) {
    TplWriter::Image image{w, h, {}};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = ((x / 2 + y / 2) % 2) != 0 ? 255 : 40;
            image.rgba.insert(image.rgba.end(), {v, static_cast<uint8_t>(x * 16), 80, alpha});
        }
    }
    return image;
}

void WriteSeed(const std::string& folder, const std::string& name,
               const std::vector<TplWriter::Texture>& textures) {
    TplWriter::Bytes file;
    std::string error;
    if (!TplWriter::Build(textures, &file, &error)) std::abort();
    (void)fuzzseeds::Write(folder, name, file);
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("TPL_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    TplWriter::Texture mips;
    mips.image = Checker(16, 16, 255);
    mips.format = GX_TF_RGBA8;
    mips.mipLevels = 3;
    TplWriter::Texture cmpr;
    cmpr.image = Checker(12, 8, 100);
    cmpr.format = GX_TF_CMPR;
    TplWriter::Texture indexed;
    indexed.image = Checker(8, 8, 255);
    indexed.format = GX_TF_C4;
    indexed.paletteFormat = GX_TL_IA8;
    TplWriter::Texture intensity;
    intensity.image = Checker(5, 3, 200);
    intensity.format = GX_TF_I4;
    WriteSeed(folder, "mips", {mips});
    WriteSeed(folder, "cmpr", {cmpr});
    WriteSeed(folder, "indexed", {indexed});
    WriteSeed(folder, "four", {mips, cmpr, indexed, intensity});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > TPL_MaxSide * TPL_MaxSide * 4 * 2) return 0;
    // An exact-size copy, so that reading one byte past the file is caught.
    std::vector<uint8_t> file(data, data + size);
    TPLPalette palette;
    if (TPLBind(&palette, file.data(), static_cast<uint32_t>(file.size())) != TPLResult::Ok) {
        if (palette.numDescriptors != 0) std::abort();
        return 0;
    }
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < palette.numDescriptors; ++i) {
        const TPLDescriptor* d = TPLGet(&palette, i);
        const TPLHeader& t = *d->textureHeader;
        for (uint32_t k = 0; k < t.dataBytes; ++k) sum = sum + t.data[k];
        if (d->CLUTHeader != nullptr) {
            for (uint32_t k = 0; k < d->CLUTHeader->numEntries * 2u; ++k) sum = sum + d->CLUTHeader->data[k];
        }
        GXTexObj object;
        if (!TPLGetGXTexObjFromPalette(&palette, &object, i)) std::abort();
    }
    return 0;
}
