// Fuzzes the key references of a game object whose keys may name files of
// other kinds. A bigfile holds one file of each kind an object names (a
// track list, a mesh, a script instance, a sound bank, a game object), made
// by our writers; an input's first byte picks which of them are loaded
// first, each by its own load callback, and the rest is the object's file,
// loaded through the key references after them. The object is then put to
// work as a world's load does (attached, its tracks and script resolved),
// deleted, and every file freed by its own kind: the engine heap must be
// back where it was. A key handed to a reader of another kind shows as a
// crash, a sanitizer's report or the fatal hook's abort. Seeds are made by
// the object writer into KEYS_FUZZ_SEED_DIR when it is set: every part of
// the object naming every file, with all files loaded first and with none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/anim/ani.h"
#include "engine/anim/eve.h"
#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_zone_hooks.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/math/mth_module.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/physics/dyn.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "foundation/testing/temp_folder.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "script/ai_load.h"
#include "script/ai_runtime.h"
#include "script/ai_world_lib.h"
#include "tools/audiodata/audiodata_writer.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/mesh/mesh_writer.h"
#include "tools/object/audio_writer.h"
#include "tools/object/object_writer.h"
#include "tools/script/script_writer.h"
#include "tools/tracks/tracks_writer.h"

namespace {

// The files, one of each kind, and the input's own key.
enum Fixture : uint32_t { kTracks, kMesh, kInstance, kBank, kObject, kFixtureCount };
constexpr uint32_t kKeys[kFixtureCount] = {0x2B000001, 0x24000001, 0x3D000001, 0x2C000001, 0x23000001};
constexpr uint32_t kInput = 0x23000099;
constexpr const char* kArchive = "keys.bf";

const std::vector<uint8_t>* g_input = nullptr;

uintptr_t LoadInput(uint32_t key) {
    OBJ_tden_LoadResult_ result;
    return reinterpret_cast<uintptr_t>(OBJ_pst_GameObject_Load(reinterpret_cast<const char*>(g_input->data()),
                                                               static_cast<uint32_t>(g_input->size()), key, &result,
                                                               nullptr));
}

// The load callback of each file's kind, as the modules' starts fill them.
LOA_tdpfnul_Callback LoaderOf(Fixture f) {
    switch (f) {
        case kTracks: return &EVE_ul_CallbackLoadListTracks;
        case kMesh: return &GEO_ul_Load_ObjectCallback;
        case kInstance: return &AI_ul_CallbackLoadInstance;
        case kBank: return &SND_ul_CallbackLoadAudioBank;
        case kObject: return &OBJ_ul_GameObjectCallback;
        case kFixtureCount: break;
    }
    return nullptr;
}

std::vector<uint8_t> ArchiveBytes() {
    BigWriter::ArchiveWriter archive;
    TrackWriter::List list;
    TrackWriter::Track track;
    track.flags = 0x1;
    track.events = {TrackWriter::PositionKey(30, {0, 0, 0}), TrackWriter::PositionKey(30, {1, 2, 3})};
    list.tracks = {track};
    archive.AddFile(kKeys[kTracks], TrackWriter::Write(list, TrackWriter::Form::Portable));
    archive.AddFile(kKeys[kMesh], MeshWriter::WriteMesh(MeshWriter::Box({1, 1, 1}, {1, 2, 3, 4, 5, 6}),
                                                        MeshWriter::Form::Ordinary));
    archive.AddFile(kKeys[kInstance], ScriptWriter::WriteInstance(0x0E000001, 0));
    archive.AddFile(kKeys[kBank], AudioDataWriter::BankImage("bank", {AudioDataWriter::Event(7, 1, "hit")}));
    ObjWriter::GameObject plain;
    plain.name = "plain";
    archive.AddFile(kKeys[kObject], ObjWriter::WriteGameObject(plain, ObjWriter::Form::Ordinary));
    archive.AddFile(kInput, {0, 0, 0, 0});
    std::vector<uint8_t> bytes;
    std::string error;
    if (!archive.Build(&bytes, &error)) std::abort();
    return bytes;
}

// The object's parts that name a file by key.
enum Part : uint32_t { kVisual, kMaterial, kLight, kEvents, kScript, kFather, kSoundBank, kFogZone, kPartCount };

ObjWriter::GameObject Naming(Part which, uint32_t key) {
    ObjWriter::GameObject g;
    g.name = "naming";
    // The identity that reads the part, and its key's field.
    const auto part = [&g, key](uint32_t identity, uint32_t* field) {
        g.identity = identity;
        *field = key;
    };
    switch (which) {
        case kVisual: part(0x1000 | 0x4000, &g.visual.groKey); break;
        case kMaterial: part(0x1000 | 0x4000, &g.visual.materialKey); break;
        case kLight: part(0x2000 | 0x10, &g.extended.lightKey); break;
        case kEvents: part(0x2000 | 0x2000000, &g.extended.eventsKey); break;
        case kScript: part(0x2000 | 0x20, &g.extended.instanceKey); break;
        case kFather: part(0x1000 | 0x400000, &g.fatherKey); break;
        case kSoundBank: {
            g.identity = 0x2000;
            ObjWriter::Modifier bank;
            bank.type = ObjWriter::kSoundBankType;
            bank.record = ObjWriter::WriteSoundBank(true, key);
            bank.keys = {key};
            g.extended.modifiers = {bank};
            break;
        }
        case kFogZone:
            // With a mesh, so that the attach checks the link's light.
            part(0x1000 | 0x4000, &g.visual.fogZoneKey);
            g.visual.groKey = kKeys[kMesh];
            break;
        case kPartCount: break;
    }
    return g;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("KEYS_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t part = 0; part < kPartCount; ++part) {
        for (uint32_t f = 0; f < kFixtureCount; ++f) {
            const ObjWriter::Bytes object =
                ObjWriter::WriteGameObject(Naming(static_cast<Part>(part), kKeys[f]), ObjWriter::Form::Ordinary);
            const std::string name = "part" + std::to_string(part) + "_file" + std::to_string(f);
            (void)fuzzseeds::Write(folder, name + "_loaded", object, {0xFF});
            (void)fuzzseeds::Write(folder, name + "_unloaded", object, {0x00});
        }
    }
}

void Start() {
    static testkit::TempFolder disc("keys_fuzz");
    // Never stopped: at the process's end the disc layer's own statics may
    // already be gone.
    static BigfileSession& session = *new BigfileSession;
    if (!disc.Ok() || !disc.Write(kArchive, ArchiveBytes()) || !session.Start(disc.Root().c_str(), 1u << 20))
        std::abort();
    LOA_SetIsSwapperActive(1);
    CriticalSections::Initialize();
    LOA_InitModule();
    if (session.Manager().OpenArchive(kArchive, 1) == nullptr) std::abort();
    MATH_InitModule();
    GRO_Struct_InitInterfaces();
    GEO_Init();
    MAT_Init();
    LIGHT_Init();
    GDInterface::InitModule();
    GRO_ConnectToWorld();
    EVE_InitModule();
    ANI_InitModule();
    DYN_InitModule();
    COL_InitModule();
    AI_InitModule();
    AIW_ConnectWorldServices();
    MDF_AudioKinds_Register(false);
    AUDIO_ZoneHooks_Install(false);
    // Most inputs are refused in a line; those lines would drown the fuzzer's own.
    (void)LOG_SetSink([](uint32_t, eMSGSeverity, const char*) {});
}

// The files' own holds, taken as a world takes them, so that the object's
// release of a file it shares never frees it under the rig.
void Hold(Fixture f, uintptr_t address) {
    switch (f) {
        case kTracks: ++reinterpret_cast<EVE_tdst_ListTracks_*>(address)->l_NbRef; break;
        case kMesh: GRO_AddRef(reinterpret_cast<GRO_tdst_Struct_*>(address)); break;
        case kBank: reinterpret_cast<CAudioBank*>(address)->AddRef(); break;
        default: break;
    }
}

void Free(Fixture f, uintptr_t address) {
    switch (f) {
        case kTracks: EVE_DeleteListTracks(reinterpret_cast<EVE_tdst_ListTracks_*>(address)); break;
        case kMesh: GRO_Release(reinterpret_cast<GRO_tdst_Struct_*>(address)); break;
        case kInstance: AI_FreeInstance(reinterpret_cast<AI_tdst_Instance_*>(address), 0); break;
        case kBank: reinterpret_cast<CAudioBank*>(address)->RemoveRef(); break;
        case kObject: OBJ_GameObject_Delete(reinterpret_cast<OBJ_tdst_GameObject_*>(address), 0); break;
        case kFixtureCount: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WOR_tdst_World_* world = nullptr;
    if (world == nullptr) {
        Start();
        world = WOR_pst_World_Create();
        if (world == nullptr) std::abort();
    }
    if (size < 1) return 0;
    const uint8_t loaded = data[0];
    // The object's file in a block of its own size, so that a read past it is caught.
    const std::vector<uint8_t> input(data + 1, data + size);
    g_input = &input;
    LOA_gb_SpeedMode = 0;
    BIG_gi_ReadMode = BIG_C_ReadModeDirect;
    BFManager::GetInstance()->BeforeLoading();
    const uint32_t before = fuzzrig::HeapInUse();

    for (uint32_t f = 0; f < kFixtureCount; ++f) {
        if ((loaded >> f) & 1u) {
            _LOA_MakeFileRef(kKeys[f], nullptr, LoaderOf(static_cast<Fixture>(f)), LOA_C_ReportMissing, nullptr);
        }
    }
    LOA_Resolve();
    uintptr_t slot = 0;
    _LOA_MakeFileRef(kInput, &slot, &LoadInput, LOA_C_ReportMissing, nullptr);
    LOA_Resolve();
    // Every file now loaded as its own kind, by the rig or by the object's
    // references, is the rig's to free; one the object's reader of another
    // kind made of its bytes is the object's own.
    uintptr_t files[kFixtureCount] = {};
    for (uint32_t f = 0; f < kFixtureCount; ++f) {
        const uintptr_t address = LOA_ul_SearchAddressOfKind(kKeys[f], LoaderOf(static_cast<Fixture>(f)));
        if (address == BAS_Cul_NotFound || address == 0) continue;
        files[f] = address;
        Hold(static_cast<Fixture>(f), address);
    }
    auto* object = reinterpret_cast<OBJ_tdst_GameObject_*>(slot);
    if (object != nullptr) {
        // As a world's load does: the holds of its files, then its script
        // and its tracks resolved.
        WOR_World_AttachGameObject(world, object, 0);
        OBJ_ResolveAIRef(object);
        // An instance the object holds goes with it.
        const OBJ_tdst_Extended_* ext = object->pst_Extended;
        if (ext != nullptr && reinterpret_cast<uintptr_t>(ext->pst_Ai) == files[kInstance]) files[kInstance] = 0;
        OBJ_GameObject_Delete(object, 0);
    }
    for (uint32_t f = 0; f < kFixtureCount; ++f) {
        if (files[f] != 0) Free(static_cast<Fixture>(f), files[f]);
    }
    OBJ_GameObject_DoDelayedVisualFree(true);
    LOA_ResetRing();
    g_input = nullptr;
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
