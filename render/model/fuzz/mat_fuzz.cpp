// Fuzzes the material, light and projector readers: an input is a mode byte
// (bit 0: binary data) and a material, light or projector file (its 8-byte
// resource header, type 2, 4, 5, 13 or 15, then the record). A record that is read is validated,
// asked for its textures and released; the engine heap must be back where
// it was. Seeds are made by the material writer into MAT_FUZZ_SEED_DIR when
// it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "render/model/tex_list.h"
#include "tools/material/material_writer.h"

namespace {

void Prepare() {
    if (!fuzzrig::StartOnce()) return;
    GRO_Struct_InitInterfaces();
    MAT_Init();
    LIGHT_Init();
    PRO_ProjectorInit();
    PRO_TextureProjectorInit();
    TEX_List_Init();
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("MAT_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    MatWriter::MultiTexture m;
    MatWriter::Layer layer;
    layer.textureKey = 0x25000001;
    layer.flags = MatWriter::LayerFlags(1, 3, 1, 0x113);
    MatWriter::Layer animated = layer;
    animated.flags |= 0x60000000u;
    animated.atlas = 0x04023F80;
    m.layers = {layer, animated};
    MatWriter::Light light;
    MatWriter::Light zone;
    zone.flags = 0x200003;  // a fog zone, on
    zone.fogLinks = {{0x23000001, {1, 2, 3}}, {0x23000002, {4, 5, 6}}};
    zone.fogBoxes = {MatWriter::Light::FogBox{}};
    for (int form = 0; form < 2; ++form) {
        const auto f = form != 0 ? MatWriter::Form::Binary : MatWriter::Form::Ordinary;
        const std::string tag = form != 0 ? "b" : "o";
        const auto mode = static_cast<uint8_t>(form);
        for (uint32_t version : {1u, 3u, 4u, 5u, 7u, 9u, 11u}) {
            m.version = version;
            (void)fuzzseeds::Write(folder, "material" + std::to_string(version) + tag, MatWriter::WriteMultiTexture(m, f), {mode});
            light.version = version;
            (void)fuzzseeds::Write(folder, "light" + std::to_string(version) + tag, MatWriter::WriteLight(light, f), {mode});
        }
        for (uint32_t version : {8u, 11u}) {
            zone.version = version;
            (void)fuzzseeds::Write(folder, "fogzone" + std::to_string(version) + tag, MatWriter::WriteLight(zone, f), {mode});
        }
        (void)fuzzseeds::Write(folder, "multi" + tag, MatWriter::WriteMulti({0x26000001, 0xFFFFFFFFu}), {mode});
    }
    MatWriter::TextureProjector texture;
    texture.precomputed = 1;
    texture.receivers = {{0, 0x23000001, {0, 1, 2}}, {1, 0x23000002, {}}, {0, 0, {}}};
    MatWriter::Projector projector;
    projector.receivers = {{0, 0x23000001}, {1, 0}, {0, 0x23000002}};
    MatWriter::Projector textured = projector;
    textured.textureKeys[0] = 0x25000001;
    textured.textureKeys[1] = 0x25000002;
    for (uint32_t version : {0u, 1u, 2u}) {
        texture.version = version;
        projector.version = version;
        textured.version = version;
        const std::string v = std::to_string(version);
        (void)fuzzseeds::Write(folder, "texproj" + v, MatWriter::WriteTextureProjector(texture), {0});
        (void)fuzzseeds::Write(folder, "projector" + v, MatWriter::WriteProjector(projector), {0});
        // From version 1 a projector names two textures, which it must give back.
        if (version >= 1) {
            (void)fuzzseeds::Write(folder, "projector-textured" + v, MatWriter::WriteProjector(textured), {0});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 8 || size > (16u << 10)) return 0;
    Prepare();
    const bool binary = (data[0] & 1) != 0;
    LOA_gb_SpeedMode = binary ? 1 : 0;
    BIG_gi_ReadMode = binary ? BIG_C_ReadModeBinary : 0;
    // An exact-size copy, so that reading one byte past the record is caught.
    std::vector<char> file(data + 1, data + size);
    uint32_t type, version;
    std::memcpy(&type, file.data(), 4);
    std::memcpy(&version, file.data() + 4, 4);
    if (type != GRO_Cul_Light && type != GRO_Cul_MaterialMulti && type != GRO_Cul_MaterialMultiTexture &&
        type != GRO_Cul_Projector && type != GRO_Cul_TextureProjector)
        return 0;
    const uint32_t before = fuzzrig::HeapInUse();
    GRO_tdst_Struct_ header;
    GRO_Struct_Init(&header, static_cast<int32_t>(type));
    char* cursor = file.data() + 8;
    GEO_SetRecordEnd(file.data() + file.size());
    GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, version);
    GEO_SetRecordEnd(nullptr);
    // Sub-material references wait in the ring; nothing resolves them here.
    LOA_ResetRing();
    if (read != nullptr) {
        if (cursor < file.data() + 8 || cursor > file.data() + file.size()) std::abort();
        std::vector<char> used(TEX_Cul_MaxTextures, 0);
        if (type != GRO_Cul_Projector && type != GRO_Cul_TextureProjector) {
            MAT_TestUsedForMat(read, used.data());
            (void)MAT_GetValidityMASK(read, -1, nullptr);
        }
        read->ul_NbReferences = 1;
        GRO_Release(read);
    }
    if (const uint32_t after = fuzzrig::HeapInUse(); after != before) {
        std::fprintf(stderr, "heap %u -> %u\n", before, after);
        std::abort();
    }
    return 0;
}
