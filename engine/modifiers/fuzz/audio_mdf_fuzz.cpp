// Fuzzes the records of the sound zone, reverb zone and sound-bank
// modifiers: the first byte of an input picks the kind, the rest is its
// record (a bank key is never resolved). A record that is read is put to
// work on an owner with a mesh and a box, while the listener's actor walks
// through it with an audio layer that answers every message and a square
// footprint; a sound zone is then stopped, and everything is destroyed:
// the engine heap must be back where it was.
// Seeds are made by the audio record writers into AUDIO_MDF_FUZZ_SEED_DIR
// when it is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "tools/object/audio_writer.h"

namespace {

constexpr size_t kKindCount = 3;
const int32_t kKinds[kKindCount] = {MDF_C_Modifier_Sound3D, MDF_C_Modifier_AudioReverbZone,
                                    MDF_C_Modifier_SoundBank};

// The kind byte, then the record.
void Seed(const char* folder, const std::string& name, uint8_t kind, const std::vector<uint8_t>& record) {
    (void)fuzzseeds::Write(folder, name, record, {kind});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("AUDIO_MDF_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    SoundZone z;
    z.entry = {{0x100, 1, 13}, {0x101, 8, 2}};
    z.exit = {{0x200, 1, 13}};
    z.entryZone = {2, {0, 0, 0, 2, 0, 0}};
    z.exitZone = {1, {3, 3, 3, -3, -3, -3}};
    Seed(folder, "zone_sphere_box", 0, WriteSoundZone(z));
    z.entryZone = {1, {1, 1, 1, -1, -1, -1}};
    z.exitZone = {2, {0, 0, 0, 1.5f, 0, 0}};
    z.flags = 0x8;
    Seed(folder, "zone_box_sphere", 0, WriteSoundZone(z));
    z.flags = 0x10;
    Seed(folder, "zone_portal", 0, WriteSoundZone(z));
    z.flags = 0;
    z.exit.clear();
    z.detectionMode = 2;
    Seed(folder, "zone_no_exit", 0, WriteSoundZone(z));
    SoundZone old;
    old.version = 4;
    Seed(folder, "zone_v4", 0, WriteSoundZone(old));
    old.version = 7;
    old.otherBody = std::vector<uint8_t>(10, 0x55);
    Seed(folder, "zone_v7", 0, WriteSoundZone(old));
    Seed(folder, "reverb1", 1, WriteReverbZone({1, 12, {}}));
    Seed(folder, "reverb29", 1, WriteReverbZone({1, 29, {}}));
    Seed(folder, "reverb3", 1, WriteReverbZone({3, 0, std::vector<uint8_t>(5, 1)}));
    Seed(folder, "bank_none", 2, WriteSoundBank(false, 0));
    Seed(folder, "bank_nokey", 2, WriteSoundBank(true, kNoKey));
    Seed(folder, "bank_key", 2, WriteSoundBank(true, 0x12345678u));
}

OBJ_tdst_GameObject_* g_actor = nullptr;
uint32_t g_calls = 0;

void InstallAudioStandIn() {
    MDF_tdst_AudioHooks_& h = MDF_g_AudioHooks;
    h.CAudioManager_IsActive = [] { return true; };
    // Every third message is refused, so a refused entry is tried again.
    h.CAudioManager_SendMessage = [](int32_t, uint32_t, const OBJ_tdst_GameObject_*, int32_t, void*) {
        return ++g_calls % 3 == 0 ? -1 : 1;
    };
    h.CAudioManager_SetReverbType = [](uint32_t) { ++g_calls; };
    h.CMicrophone_GetPosition = [](MATH_tdst_Vector_* out) { *out = {0.5f, 0.5f, 0.5f}; };
    h.CMicrophone_GetReferenceObject = [] { return g_actor; };
    h.CAudioConvexHullBuilder_BuildConvexHull = [](int* count, SAudio_Vertex2D** hull, GEO_tdst_Object_* mesh) {
        if (mesh == nullptr) return 0;
        auto* v = static_cast<float*>(_MEM_p_Alloc(8 * sizeof(float), "fuzz hull"));
        if (v == nullptr) return 0;
        const float square[8] = {1, -1, 1, 1, -1, 1, -1, -1};
        for (int i = 0; i < 8; ++i) v[i] = square[i];
        _MEM_Free(*hull);
        *hull = reinterpret_cast<SAudio_Vertex2D*>(v);
        *count = 4;
        return 1;
    };
    h.CAudioConvexHullBuilder_IsVertexInsideHull = [](const MATH_tdst_Vector_* p, const MATH_tdst_Vector_* c, int n,
                                                      const SAudio_Vertex2D* hull) {
        return hull != nullptr && n == 4 && p->x - c->x > -1 && p->x - c->x < 1 && p->y - c->y > -1 &&
                       p->y - c->y < 1
                   ? 1
                   : 0;
    };
}

OBJ_tdst_GameObject_* NewObject(uint32_t identity) {
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
    if (o == nullptr) std::abort();
    MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
    o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
    return o;
}

OBJ_tdst_GameObject_* Owner() {
    OBJ_tdst_GameObject_* o =
        NewObject(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu);
    const float box[6] = {-2.0f, -2.0f, -2.0f, 2.0f, 2.0f, 2.0f};
    for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
    GEO_tdst_Object_* mesh = GEO_pst_Create(4, 0, 1, 0, 0, 0, 1);
    if (mesh == nullptr) std::abort();
    GRO_AddRef(&mesh->st_Id);
    o->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        // The owner's visual gives its mesh back through the render model.
        GDInterface::InitModule();
        GRO_ConnectToWorld();
        MDF_AudioKinds_Register(false);
        InstallAudioStandIn();
        // Most inputs log a zone that is not checked; those lines would
        // drown the fuzzer's own.
        (void)LOG_SetSink([](uint32_t, eMSGSeverity, const char*) {});
    }
    if (size < 1) return 0;
    const uint32_t before = fuzzrig::HeapInUse();
    const int32_t kind = kKinds[data[0] % kKindCount];
    OBJ_tdst_GameObject_* owner = Owner();
    g_actor = NewObject(0);
    std::vector<char> record(data + 1, data + size);
    MDF_Modifier* m = MDF_pst_Modifier_Create(owner, kind, nullptr);
    if (m == nullptr) std::abort();
    const uint32_t used = m->Load(record.data(), static_cast<uint32_t>(record.size()));
    LOA_ResetRing();
    if (used <= record.size()) {
        MDF_Modifier_AddToGameObject(owner, m);
        m->Reinit();
        // Through the zone and back along x, then once more from the side.
        const float path[] = {-20, -2.5f, -1.5f, -0.5f, 0, 0.5f, 1.5f, 2.5f, 20, 0.25f, -0.25f, 20};
        for (int pass = 0; pass < 2; ++pass) {
            for (float x : path) {
                const MATH_tdst_Vector_ at = {x, pass == 0 ? 0.0f : 0.5f, 0.0f};
                MATH_SetTranslation(g_actor->pst_GlobalMatrix, &at);
                m->Apply(nullptr);
            }
            if (kind == MDF_C_Modifier_Sound3D) {
                auto* zone = static_cast<MDF_Audio*>(m);
                (void)AUDIO_ModifierSound_ValidateZone(zone);
                AUDIO_ModifierSound_Stop(zone);
                zone->ul_DetectionMode = 2;
            }
        }
        if (kind == MDF_C_Modifier_Sound3D) {
            MDF_Modifier* copy = MDF_pst_Modifier_Create(owner, kind, m);
            if (copy == nullptr) std::abort();
            MDF_Modifier_Destroy(copy);
        }
    } else {
        MDF_Modifier_Destroy(m);
    }
    OBJ_GameObject_Remove(owner, 0);
    OBJ_GameObject_Remove(g_actor, 0);
    g_actor = nullptr;
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
