// Fuzzes the grass field record reader: an input is one byte (the version
// the loader passes in its low bits, bit 7 for binary data) and a record. A
// record that is read is duplicated, given to a grass object with a stand-in
// grass mesh, drawn for a few frames (selection, patch cache, instance
// buffers) and freed; the engine heap must be back where it was. Seeds are
// made by the grass writer into GRA_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gra.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "tools/grass/gra_writer.h"

namespace {

GDI_RecordingDevice* g_device = nullptr;
constexpr uint8_t kBinaryBit = 0x80;

void Prepare() {
    if (!fuzzrig::StartOnce()) return;
    MATH_InitModule();
    GEO_Init();
    GRO_Struct_InitInterfaces();
    GRA_GrassField_Init();
    g_device = new GDI_RecordingDevice();
    SOFT_l_MatrixStack_Init(&g_device->st_MatrixStack);
    GDInterface::SetCurrent(g_device);
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("GRA_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    GraWriter::Patch model;
    model.SetSamples(10, 40, 12, 50, 128);
    model.SetCells(15, 3);
    GraWriter::Field strip = GraWriter::Flat(3, 1, 4.0f, 1.0f, model);
    strip.kinds[0].key = 0x11;
    strip.kinds[1].key = 0x12;
    strip.kinds[1].flags = 7;
    strip.levels = {{10, 16}, {20, 8}, {30, 2}};
    GraWriter::Field square = GraWriter::Flat(2, 2, 2.0f, 0.5f, model);
    square.levels = {{5, 4}};
    for (const auto& [name, field] : {std::pair{"strip", &strip}, std::pair{"square", &square}}) {
        for (uint32_t version = 1; version <= GraWriter::kLatestVersion; ++version) {
            for (const bool binary : {true, false}) {
                const auto first = static_cast<uint8_t>(version | (binary ? kBinaryBit : 0));
                const GraWriter::Form form = binary ? GraWriter::Form::Binary : GraWriter::Form::Editor;
                (void)fuzzseeds::Write(folder, std::string(name) + std::to_string(version) + (binary ? "b" : "e"),
                                       GraWriter::WriteRecord(*field, version, form), {first});
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (256u << 10)) return 0;
    Prepare();
    const uint32_t passed = data[0] & 0x7F;
    LOA_gb_SpeedMode = 1;
    BIG_gi_ReadMode = (data[0] & kBinaryBit) ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
    // An exact-size copy, so that reading one byte past the record is caught.
    std::vector<char> record(data + 1, data + size);
    const uint32_t before = fuzzrig::HeapInUse();
    GRO_tdst_Struct_ header;
    GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_GrassField));
    char* cursor = record.data();
    GEO_SetRecordEnd(record.data() + record.size());
    GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, passed);
    GEO_SetRecordEnd(nullptr);
    LOA_ResetRing();
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    if (read != nullptr) {
        if (cursor < record.data() || cursor > record.data() + record.size()) std::abort();
        GRO_tdst_Struct_* copy = GRA_GrassField_Duplicate(read, nullptr, 0);
        OBJ_tdst_GameObject_* blade = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        if (object != nullptr && blade != nullptr) {
            auto* field = reinterpret_cast<GRA_tdst_GrassField*>(read);
            for (GRA_GrassKind& k : field->kinds) k.mesh = blade;
            field->probabilitiesDirty = 1;
            object->pst_Base->pst_Visu->pst_Object = read;
            for (int frame = 0; frame < 3; ++frame) {
                GRA_GrassField_BeforeDraw();
                object->pst_GlobalMatrix->T.x = -2.0f * static_cast<float>(frame);
                GRA_GrassField_Render(object);
            }
            object->pst_Base->pst_Visu->pst_Object = nullptr;
        }
        if (object != nullptr) OBJ_GameObject_Remove(object, 0);
        if (blade != nullptr) OBJ_GameObject_Remove(blade, 0);
        if (copy != nullptr) GRA_GrassField_Free(copy);
        GRA_GrassField_Free(read);
        GRA_GrassField_BeforeDraw();
        GRA_GrassField_BeforeDraw();
        GRA_GrassField_Reset();
    }
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
