// Fuzzes the particle record reader: an input is the version the loader
// passes (one byte) and a record. A record that is read is duplicated,
// copied, given to a particle object and simulated for a few frames
// (emission, update, drawing into the effects mesh), then freed; the engine
// heap and the pool must be back where they were. Seeds are made by the
// particle writer into PAG_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx.h"
#include "render/effects/pag.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "tools/particles/pag_writer.h"

namespace {

// Made once in Prepare and kept for the whole run, so inputs share it; its frame counter goes on
// counting from one input to the next.
GDI_RecordingDevice* g_device = nullptr;

// Called for every input, but goes past its first line only when StartOnce allows it. It has to
// run before the heap's baseline is taken, or what the modules allocate for themselves would count
// as the input's leak.
void Prepare() {
    if (!fuzzrig::StartOnce()) return;
    MATH_InitModule();
    GEO_Init();
    GRO_Struct_InitInterfaces();
    if (!BIG_InitBuffers()) std::abort();
    PAG_Init();
    g_device = new GDI_RecordingDevice();
    SOFT_l_MatrixStack_Init(&g_device->st_MatrixStack);
    GDInterface::SetCurrent(g_device);
}

// The other four generators start as copies of the plain one, so a change to a field of the plain
// one reaches every seed that does not set that field again.
void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("PAG_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    PagWriter::Generator plain;
    plain.maximum = 24;
    plain.frequency[0] = plain.frequency[1] = 120;
    plain.flags = 0x1000 | 0x400 | 0x2000;  // rotation, floor, friction
    plain.rotation[3] = 3;
    plain.gravity[2] = -9;
    plain.floorBounce = 0.5f;
    plain.columns = 4, plain.rows = 2;
    plain.frameSpeed = 2, plain.frameSpeedMax = 4;
    plain.mirror = 0xA;
    plain.shape = 4, plain.shapeSize[0] = 1;
    plain.speedKind = 2, plain.spread[0] = plain.spread[1] = 0.5f;
    PagWriter::Generator curves = plain;
    curves.flags2 = 0x08000000u | 0x200000u | 0x100000u;  // curves, colour sets, flutter
    for (int c = 0; c < 8; ++c) curves.curves[c].keys = {{0, 0.5f}, {1, 1.0f}};
    curves.curveVariants = 2;
    PagWriter::Generator strip = plain;
    strip.renderKind = 2;
    strip.stripMode = 3;
    strip.growingSegment = 1;
    strip.stripGrowth = 1;
    PagWriter::Generator objects = plain;
    objects.renderKind = 1;
    objects.modelFlags = 3;
    PagWriter::Generator attracted = plain;
    attracted.flags2 = 0x20;
    attracted.attractorKind = 3;
    attracted.attractor[0] = 1, attracted.attractor[5] = 2;
    const struct {
        const char* name;
        const PagWriter::Generator* g;
        std::vector<uint32_t> versions;
    } sets[] = {
        {"plain", &plain, {14, 16, 20, 21, 26, 30, 36, 42, 47, 49}},
        {"curves", &curves, {33, 34, 40, 44, 49}},
        {"strip", &strip, {37, 39, 45, 46, 48}},
        {"objects", &objects, {37, 38, 40}},
        {"attracted", &attracted, {22, 23, 28}},
    };
    for (const auto& set : sets) {
        for (uint32_t version : set.versions) {
            // The leading byte carries the full version, while the writer's last argument stops at
            // 20: version 16 passes 16 and 16, version 49 passes 49 and 20.
            const auto passed = static_cast<uint8_t>(version);
            (void)fuzzseeds::Write(folder, std::string(set.name) + std::to_string(version),
                                   PagWriter::WriteRecord(*set.g, version, version < 21 ? version : 20), {passed});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit counts the version byte, so a record has at most 16383 bytes; an input of one byte
    // gives an empty record.
    if (size < 1 || size > (16u << 10)) return 0;
    Prepare();
    const uint32_t passed = data[0];
    // An exact-size copy, so that reading one byte past the record is caught.
    std::vector<char> record(data + 1, data + size);
    const uint32_t before = fuzzrig::HeapInUse();
    GRO_tdst_Struct_ header;
    // This header only selects the reader: its interface table leads to the particle type's
    // CreateFromBuffer.
    GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
    char* cursor = record.data();
    GEO_SetRecordEnd(record.data() + record.size());
    GRO_tdst_Struct_* read = header.i->CreateFromBuffer(&header, &cursor, nullptr, passed);
    // Cleared while the record is still alive, so that no later read is measured against the end
    // of a freed buffer.
    GEO_SetRecordEnd(nullptr);
    LOA_ResetRing();
    // A refused record is a normal outcome: it skips to the heap check, which still catches
    // anything the reader left allocated.
    if (read != nullptr) {
        // The cursor may stop short of the end or exactly on it; only a position outside the
        // record aborts.
        if (cursor < record.data() || cursor > record.data() + record.size()) std::abort();
        auto* resource = reinterpret_cast<PAG_tdst_Struct_*>(read);
        PAG_tdst_Struct_* copy = PAG_Duplicate(resource, nullptr, 0);
        // The duplicate is already filled here, so this copies over a resource with contents of
        // its own; the heap check shows whether the old ones were released.
        if (copy != nullptr) PAG_CopyFrom(copy, resource);
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
        if (object != nullptr) {
            GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
            visual->pst_Object = read;
            PAG_AllocateBufferStruct(visual);
            for (int frame = 0; frame < 4; ++frame) {
                // The loop advances the device's frame counter itself, once a step. The object
                // moves too, through x = 0, 0.25, 0.5 and 0.75, so emission does not stay at one
                // point.
                ++g_device->ul_FrameCounter;
                object->pst_GlobalMatrix->T.x = 0.25f * static_cast<float>(frame);
                PAG_Update(object, resource, visual->pst_ParticleBuffers, 1.0f / 30.0f, false);
                PAG_Generate(object, resource, visual->pst_ParticleBuffers, 1.0f / 30.0f, 0);
                PAG_Render(object);
            }
            // What the buffers hold goes first, then the structure itself, which
            // PAG_AllocateBufferStruct made.
            PAG_FreeBuffers(visual->pst_ParticleBuffers);
            _MEM_Free(visual->pst_ParticleBuffers);
            visual->pst_ParticleBuffers = nullptr;
            // Detached before the object is removed, because the resource is freed separately
            // below.
            visual->pst_Object = nullptr;
            OBJ_GameObject_Remove(object, 0);
        }
        // Checked once the object's buffers are freed: a bit still set in any word means that
        // particles kept their place in the pool.
        for (uint32_t word : PAG_g_SectionMaps) {
            if (word != 0) std::abort();  // a pool run kept
        }
        if (copy != nullptr) PAG_Free(&copy->st_Id);
        PAG_Free(read);
        // Drawing may have grown the shared scratch object and mesh, which outlive a draw; they
        // are freed here so that the heap can return to its baseline.
        GFX_End();
    }
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
