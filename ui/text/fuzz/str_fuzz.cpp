// Fuzzes the text visuals' two file forms and their texts. The first byte
// picks: even, a font descriptor file (the second byte's low bit the byte
// order) read into a font record; odd, a text visual's record (a graphic
// resource file: 8-byte header, 4-byte letter capacity) followed by bytes
// used as texts: set, inserted, resized, measured and drawn on a recording
// device, then freed, with the engine heap back where it was. Seeds are made
// by the font and object writers into TEXT_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/math/mth_module.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "foundation/memory/mem_allocators.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "render/model/gro_world.h"
#include "render/model/tex_file.h"
#include "render/model/tex_list.h"
#include "tools/font/font_writer.h"
#include "tools/object/object_writer.h"
#include "ui/text/str.h"
#include "ui/text/testing/text_rig.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr uint32_t kMaxLetters = 4096;  // a larger capacity is cut, to keep runs quick

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("TEXT_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    FontWriter::Descriptor d;
    d.glyphs = {{65, 0.1f, 0.2f, 0.3f, 0.4f}, {97, 0.5f, 0.25f, 0.625f, 0.75f}};
    d.spacings = {{65, 0.01f, 0.02f}};
    (void)fuzzseeds::Write(folder, "descriptor_le", FontWriter::WriteDescriptor(d), {0, 1});
    (void)fuzzseeds::Write(folder, "descriptor_be", FontWriter::WriteDescriptor(d, true), {0, 0});
    d.version = 0;
    d.spacings.clear();
    (void)fuzzseeds::Write(folder, "descriptor_v0", FontWriter::WriteDescriptor(d), {0, 1});
    const char* texts[] = {"AB\\nC\\P1\\D\\p0\\E", "\\c00FF00FF\\\\x0.5\\ab\\-*cd\\m3\\e\\a66\\\\u3xyz\\d1",
                           "1.2.5\\w.5\\\\h0.1\\\\q\n\n\r\\y1.2.5\\end"};
    uint32_t n = 0;
    for (const char* text : texts) {
        FontWriter::Bytes file = ObjWriter::WriteTextVisual(64);
        file.insert(file.end(), text, text + std::strlen(text));
        (void)fuzzseeds::Write(folder, "text" + std::to_string(n++), file, {1});
    }
}

struct Rig {
    GDI_RecordingDevice* device = nullptr;
    int16_t texture = -1;
    Rig() {
        if (!BigfileSession::StartProcessWide()) std::abort();
        device = TextRig_Start();
        texture = TextRig_AddFont(0x500);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

uint32_t HeapInUse() { return Vorn::MemDefaultAllocator::Instance().Walk().inUseBytes; }

void Descriptor(const uint8_t* data, size_t size) {
    if (size < 1) return;
    LOA_SetIsSwapperActive(data[0] & 1);
    // An exact-size copy, so that a read past the file is caught.
    std::vector<char> file(data + 1, data + size);
    STR_tdst_FontDesc_ font{};
    (void)STR_b_ParseFontDescriptor(&font, file.data(), static_cast<uint32_t>(file.size()));
    LOA_SetIsSwapperActive(1);
}

void Text(Rig& rig, const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(GRO_Cl_FileHeaderSize)) return;
    const size_t record = size < 12 ? size : 12;
    std::vector<char> file(data, data + record);
    GRO_tdst_Struct_ header;
    uint32_t version = 0;
    char* cursor = file.data() + GRO_l_Struct_Load(&header, file.data(), &version);
    if (GRO_ul_Struct_GetType(&header) != GRO_Cul_Text) return;
    // The capacity is cut before the record is read, as a bound on the run.
    if (record == 12) {
        uint32_t letters = 0;
        std::memcpy(&letters, cursor, 4);
        if (letters > kMaxLetters) letters = kMaxLetters;
        std::memcpy(cursor, &letters, 4);
    }
    const uint32_t before = HeapInUse();
    GEO_SetRecordEnd(file.data() + file.size());
    GRO_tdst_Struct_* resource = header.i->CreateFromBuffer(&header, &cursor, nullptr, version);
    GEO_SetRecordEnd(nullptr);
    if (resource == nullptr) return;
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_Visu | OBJ_C_IdentityFlag_BaseObject);
    if (object == nullptr) std::abort();
    resource->ul_NbReferences = 1;
    OBJ_GetVisu(object)->pst_Object = resource;
    OBJ_GetVisu(object)->w_TextureIndex = rig.texture;
    TEX_List_AddRefTexture(rig.texture);

    const std::string text(reinterpret_cast<const char*>(data) + record, size - record);
    STR_tdst_Struct_* visual = STR_pst_Get(object);
    STR_SetFlag(visual, 1, static_cast<uint32_t>(text.size()) * 0x35u);
    STR_SetString(object, 0, text.c_str());
    STR_SetString(object, 1, text.c_str() + text.size() / 2);
    STR_InsertString(object, 1, static_cast<int32_t>(text.size() % 7) - 3, text.c_str());
    STR_InsertFloat(object, 2, -1, static_cast<float>(size), static_cast<int32_t>(size % 13) - 2);
    const MATH_tdst_Vector_ sizes[] = {{0.1f, 0.1f, 0}, {-1, 0, 0}, {0.2f, -1, 0}};
    STR_SetSize(object, 1, -11, -12, &sizes[size % 3]);
    STR_ChangePage(visual, 0, -2, -2, 1, static_cast<int32_t>(size % 600) - 50);
    STR_tdst_Effect_* effect = STR_pst_AddEffect(visual, 1 + static_cast<uint32_t>(size % 6), 0, 0, -1);
    if (effect != nullptr) effect->ast_P[0].f = 1.0f;
    ++rig.device->ul_FrameCounter;
    STR_Render(object);
    rig.device->ClearCalls();
    OBJ_GameObject_Remove(object, 0);
    if (HeapInUse() > before + (1u << 20)) std::abort();  // the draw's scratch buffers stay; nothing else
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    Rig& rig = TheRig();
    if ((data[0] & 1) == 0) Descriptor(data + 1, size - 1);
    else Text(rig, data + 1, size - 1);
    return 0;
}
