// Fuzzes the texture and palette file readers and the GX device's upload of
// what they read. Input: byte 0 picks the file's form (bit 0: the speed
// form, trailer first) and what it is (bit 1: a palette file); the rest is
// the file. A texture gets an information read, the depth promotion the
// texture manager makes, a content read, and its description goes through
// the device into its tiled layout, whose texels are then read back; a
// palette becomes a TLUT. Seeds of every kind and palette size, in both
// forms, are made by the texture writer into TEX_FUZZ_SEED_DIR when it is
// set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/mem.h"
#include "engine/testing/bigfile_session.h"
#include "render/gx/gxi_texture.h"
#include "render/model/tex_anim.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "tools/tpl/tex_writer.h"

namespace {

using TexWriter::Bytes;
using TexWriter::Form;

void Prepare() {
    if (!BigfileSession::StartProcessWide()) return;
    TEX_Procedural_Init();
    GXI_l_Texture_Init(nullptr, 4, 4);
}

TexWriter::Image Picture(uint32_t width, uint32_t height, uint32_t colours) {
    TexWriter::Image image;
    image.width = width;
    image.height = height;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t c = (i / 3) % colours;
        image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(c * 60), static_cast<uint8_t>(255 - c * 20),
                                             static_cast<uint8_t>(c * 7), static_cast<uint8_t>(c % 2 ? 128 : 255)});
    }
    return image;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("TEX_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    const TexWriter::Image picture = Picture(8, 8, 5);
    TexWriter::Indexed indices, nibbles;
    Bytes dxt1;
    std::string error;
    if (!TexWriter::Index(picture, 8, &indices, &error) || !TexWriter::Index(picture, 4, &nibbles, &error) ||
        !TexWriter::Dxt1(Picture(16, 16, 3), &dxt1, &error))
        std::abort();
    for (const Form form : {Form::Normal, Form::Speed}) {
        const uint8_t mode = form == Form::Speed ? 1 : 0;
        const std::string suffix = form == Form::Speed ? "_speed" : "_normal";
        TexWriter::TtxImage ttx32{3, 0, 8, 8, 1, 0.0f, TexWriter::kNoKey, TexWriter::Bgra(picture)};
        ttx32.pixels.resize(ttx32.pixels.size() + 8 * 8 * 4, 0x40);
        const TexWriter::TtxImage ttx4{2, 2, 8, 8, 0, 0.0f, 0x51, nibbles.indices};
        const TexWriter::TtxImage s3tc{3, 5, 16, 16, 0, -1.0f, TexWriter::kNoKey, dxt1};
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"tga32", TexWriter::TgaFile(picture, 32, false, form, 0, 2)},
            {"tga24rle", TexWriter::TgaFile(picture, 24, true, form)},
            {"bmp24", TexWriter::BmpFile(picture, 24, form)},
            {"bmp8", TexWriter::BmpFile(picture, 8, form)},
            {"raw8", TexWriter::RawFile(indices.indices, TexWriter::kIndex8, 8, 8, form)},
            {"rawpal", TexWriter::RawPalFile(0x10, 0x11, 0x12, TexWriter::kIndex8, 8, 8, form)},
            {"animated", TexWriter::AnimatedFile({{0x20, 3}, {0x21, 5}}, 1, TexWriter::kFormat32, form)},
            {"water", TexWriter::ProceduralFile(1, 16, 8, 1, form)},
            {"fire", TexWriter::ProceduralFile(2, 8, 16, 0, form)},
            {"ttx32", TexWriter::TtxFile(ttx32, form)},
            {"ttx4", TexWriter::TtxFile(ttx4, form)},
            {"s3tc", TexWriter::TtxFile(s3tc, form)},
        };
        for (const auto& [name, bytes] : files) (void)fuzzseeds::Write(folder, name + suffix, bytes, {mode});
    }
    for (const uint32_t size : {48u, 64u, 256u, 768u, 1024u, 2176u})
        (void)fuzzseeds::Write(folder, "palette" + std::to_string(size), TexWriter::PaletteFile(indices.colours, size), {2});
}

// What a successful read hands on to its owners: an animation's frames, a
// procedural type's state.
void FreeHandedOn(TEX_tdst_File_Desc_* desc) {
    if (desc->st_Params.uc_Kind == TEX_Cuc_Kind_Animated) {
        _MEM_Free(reinterpret_cast<void*>(desc->st_Params.aul_Reused[1]));
    } else if (desc->st_Params.uc_Kind == TEX_Cuc_Kind_Procedural && desc->st_Params.aul_Reused[0] < TEX_Cul_ProceduralTypes) {
        TEX_tdst_Procedural_ owner{};
        owner.p_Data = reinterpret_cast<void*>(desc->st_Params.aul_Reused[1]);
        TEX_gast_ProceduralInterface[desc->st_Params.aul_Reused[0]].pfn_Free(&owner);
    }
    desc->st_Params.aul_Reused[1] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Prepare();
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    // An exact-size copy, so that reading one byte past the file is caught.
    const std::vector<char> file(data + 1, data + size);
    const auto length = static_cast<uint32_t>(file.size());
    if (mode & 2) {
        TEX_tdst_Palette_ palette{};
        if (TEX_File_LoadPaletteBuffer(&palette, file.data(), length, mode & 4) != 0) {
            GXI_Palette_Load(nullptr, &palette, 1);
            GXI_Palette_Unload(nullptr, 1);
            _MEM_Free(palette.puc_Colours);
        }
        return 0;
    }
    const bool speed = (mode & 1) != 0;
    TEX_tdst_File_Desc_ desc{};
    desc.uw_Flags = TEX_Cuw_DF_Info | ((mode & 8) ? TEX_Cuw_DF_TrailerAnswers : 0);
    const int32_t info = TEX_l_File_ReadBuffer(0x1234, file.data(), length, speed, &desc);
    // A refused read hands nothing on: its reused words are the file's.
    if (info != 0) FreeHandedOn(&desc);
    if (info == 0) {
        TEX_File_FreeDescription(&desc);
        return 0;
    }
    if (desc.uc_BPP == 24 || desc.uc_BPP == 16) desc.uc_BPP = 32;
    desc.uw_Flags = TEX_Cuw_DF_Content;
    if (TEX_l_File_ReadBuffer(0x1234, file.data(), length, speed, &desc) != 0) {
        FreeHandedOn(&desc);
        GXI_Texture_Load(nullptr, nullptr, &desc, 0);
        volatile uint32_t sum = 0;
        for (const float uv : {0.0f, 0.3f, 0.99f, 1.5f}) sum = sum + GXI_ul_GetTexel(0, uv, 1.0f - uv);
        // Binding to itself reads the image as indices.
        GXI_Set_Texture_Palette(nullptr, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        GXI_Texture_Unload(nullptr, 1);
        GXI_Texture_Unload(nullptr, 0);
    }
    TEX_File_FreeDescription(&desc);
    return 0;
}
