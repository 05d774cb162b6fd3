// Fuzzes the mesh reader: an input is a mode byte (bit 0: binary data) and a
// mesh file (its 8-byte resource header, then the record). A mesh that is
// read has every index of every draw command checked against its streams
// and its normals recomputed, then it is freed; the engine heap must be back
// where it was. Seeds are made by the mesh writer into GEO_FUZZ_SEED_DIR
// when it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/loa/loa_read.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/geo.h"
#include "tools/mesh/mesh_writer.h"

namespace {

void Prepare() {
    // The resource types' table, as the render modules' start fills it.
    if (!fuzzrig::StartOnce()) return;
    GRO_Struct_InitInterfaces();
    GEO_Init();
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("GEO_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    MeshWriter::Mesh box = MeshWriter::Box({1, 2, 3}, {1, 2, 3, 4, 5, 6});
    box.uvs.assign(box.positions.size(), {0.5f, 0.5f});
    MeshWriter::Mesh figure = MeshWriter::Figure(3, 2.0f, 0.5f, 0xFF00FF00);
    // A body of two limbs: a stitch bucket each, the second stitched to the first.
    MeshWriter::Limb trunk, arm;
    arm.bone = 1;
    arm.parent = 0;
    arm.joint = arm.from = {0.2f, 0, 1};
    arm.to = {0.2f, 0, 0.5f};
    std::string why;
    const std::optional<MeshWriter::Mesh> body = MeshWriter::Body({trunk, arm}, &why);
    MeshWriter::Mesh compressed = MeshWriter::GridFloor(2, 4.0f, 1, 2);
    compressed.compression = 1;
    MeshWriter::Mesh platform = box;
    platform.loadFlags = 0x40;
    platform.platformMaterials = {0, 1};
    for (int form = 0; form < 2; ++form) {
        const auto f = form != 0 ? MeshWriter::Form::Binary : MeshWriter::Form::Ordinary;
        const std::string tag = form != 0 ? "b" : "o";
        for (uint32_t version : {4u, 6u, 7u, 14u, 15u}) {
            box.version = version;
            (void)fuzzseeds::Write(folder, "box" + std::to_string(version) + tag, MeshWriter::WriteMesh(box, f),
                                   {static_cast<uint8_t>(form)});
        }
        (void)fuzzseeds::Write(folder, "figure" + tag, MeshWriter::WriteMesh(figure, f), {static_cast<uint8_t>(form)});
        figure.version = 14;
        (void)fuzzseeds::Write(folder, "figure14" + tag, MeshWriter::WriteMesh(figure, f), {static_cast<uint8_t>(form)});
        figure.version = 16;
        (void)fuzzseeds::Write(folder, "grid16bit" + tag, MeshWriter::WriteMesh(compressed, f),
                               {static_cast<uint8_t>(form)});
        (void)fuzzseeds::Write(folder, "platform" + tag, MeshWriter::WriteMesh(platform, f),
                               {static_cast<uint8_t>(form)});
        if (body) (void)fuzzseeds::Write(folder, "body" + tag, MeshWriter::WriteMesh(*body, f), {static_cast<uint8_t>(form)});
    }
}

// Every index a draw would send names an entry of its stream.
void CheckDraws(const GEO_tdst_Object_& mesh) {
    const GEO_VertexBuffer& vb = mesh.o_VertexBuffer;
    const auto check = [&vb](const GEO_IndexBuffer& ib) {
        if (ib.mp_Data == nullptr) return;
        for (uint32_t v = 0; v < ib.mul_VertexCount; ++v) {
            if (ib.HasSlot(GEO_IndexBuffer::Slot_Position) && ib.GetPositionIndex(v) >= vb.GetNumPosition()) std::abort();
            if (ib.HasSlot(GEO_IndexBuffer::Slot_Color) && vb.GetNumColor() != 0 &&
                ib.GetIndex(GEO_IndexBuffer::Slot_Color, v) >= vb.GetNumColor())
                std::abort();
            if (ib.HasTexCoord0Indices() && ib.GetTexCoord0Index(v) >= vb.GetNumTexCoord0()) std::abort();
        }
    };
    for (int32_t e = 0; e < mesh.l_NbElements; ++e) {
        check(mesh.dst_Element[e].o_IndexBuffer);
        for (uint32_t b = 0; b < mesh.dst_Element[e].uc_NbStitchBuckets; ++b)
            check(mesh.dst_Element[e].pst_StitchBuckets[b].o_IndexBuffer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 8 || size > (64u << 10)) return 0;
    Prepare();
    const bool binary = (data[0] & 1) != 0;
    // An exact-size copy, so that reading one byte past the record is caught.
    std::vector<char> file(data + 1, data + size);
    uint32_t version;
    std::memcpy(&version, file.data() + 4, 4);
    const uint32_t before = fuzzrig::HeapInUse();
    char* cursor = file.data() + 8;
    GEO_eLoad error = GEO_eLoad::Ok;
    GEO_tdst_Object_* mesh = GEO_p_ReadObject(&cursor, file.data() + file.size(), version, binary, &error);
    if (mesh == nullptr) {
        if (error == GEO_eLoad::Ok) std::abort();
    } else {
        if (cursor < file.data() + 8 || cursor > file.data() + file.size()) std::abort();
        CheckDraws(*mesh);
        GEO_SKN_ComputeNormals(mesh);
        GEO_Free(&mesh->st_Id);
    }
    if (const uint32_t after = fuzzrig::HeapInUse(); after != before) {
        std::fprintf(stderr, "heap %u -> %u\n", before, after);
        std::abort();
    }
    return 0;
}
