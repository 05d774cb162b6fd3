// Fuzzes the records of the shadow, alpha-fade, alpha-occluder,
// animated-material, wave, morphing, ambiance zone, linker and pocket,
// Flash-texture and video-texture modifiers: the first byte of an input picks the kind, the rest is its
// record (the object keys it names are dropped, never resolved). A record that is read is
// put to work on an owner with a visual, a four-vertex mesh and a
// material, under a camera at a distance (the shadow raises and places its
// projector; the fade and the occluder draw and undraw; the deformers
// deform the mesh; the ambiances blend into the after-effects through
// their managers), then everything is destroyed and the engine heap must
// be back where it was.
// Seeds are made by the object writer into RENDER_MDF_FUZZ_SEED_DIR when it
// is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/math/tab.h"
#include "engine/base/keyref/loa.h"
#include "engine/modifiers/mdf_alpha.h"
#include "engine/modifiers/mdf_ambiance.h"
#include "engine/modifiers/mdf_animated_material.h"
#include "engine/modifiers/mdf_flashtex.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/modifiers/mdf_shadow.h"
#include "engine/modifiers/mdf_wave.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gdi.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/gro_world.h"
#include "render/model/mat.h"
#include "tools/object/object_writer.h"

namespace {

// Turns one input into one full modifier life: pick a kind, build a fresh owner, load the record,
// exercise the modifier, remove everything and compare heap use. The engine rig is built once and
// outlives the inputs, so a run has to put back what it changes there, such as the camera position
// and the recorded calls. A modifier that loads is handed to its owner and goes with it; one that
// fails is destroyed directly. Findings are reported by aborting. Seeds are written beforehand and
// must use the same kind numbering as the runs.
constexpr size_t kKindCount = 11;
// The order is part of the input format: seeds pass a position in this table as their kind, and a
// run takes the first byte modulo the count. Byte 13 gives 13 % 11 = 2, the alpha occluder.
// Inserting an entry in the middle would change what stored inputs mean; appending one still
// changes the modulo for bytes of 11 and above.
const int32_t kKinds[kKindCount] = {MDF_C_Modifier_Shadow,         MDF_C_Modifier_AlphaFade,
                                    MDF_C_Modifier_AlphaOccluder,  MDF_C_Modifier_AnimatedMaterial,
                                    MDF_C_Modifier_WaveYourBody,   MDF_C_Modifier_Morphing,
                                    MDF_C_Modifier_Ambiance,       MDF_C_Modifier_AmbianceLinker,
                                    MDF_C_Modifier_AmbiancePocket, MDF_C_Modifier_FlashTex,
                                    MDF_C_Modifier_BinkTex};
// Shared by the owner's mesh and the morphing seeds, so that their point count agrees with the
// mesh and their point indices 0, 1 and 3 exist in it.
constexpr uint32_t kMeshPoints = 4;

// The kind travels apart from the record because the run strips it off as byte 0 before loading.
// The result is dropped: a seed that can't be written doesn't stop the fuzzer.
void Seed(const char* folder, const std::string& name, uint8_t kind, const std::vector<uint8_t>& record) {
    (void)fuzzseeds::Write(folder, name, record, {kind});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("RENDER_MDF_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    for (uint32_t version : {2u, 3u, 4u, 0x80000004u}) {
        Shadow s;
        s.version = version;
        s.flags = version & 7;
        s.offset = {1.0f, 0.0f, 8.0f};
        Seed(folder, "shadow" + std::to_string(version & 0xFF), 0, WriteShadow(s));
    }
    // The camera rests 6 units from the owner. The near fade from 10 to 2 therefore lands halfway,
    // at (6 - 2) / (10 - 2) = 0.5, while the far fade, which begins past 30, and the equal pair at
    // 5 both leave the owner unfaded.
    Seed(folder, "fadenear", 1, WriteAlphaFade(AlphaFade{10.0f, 2.0f, 0, 0}));
    Seed(folder, "fadefar", 1, WriteAlphaFade(AlphaFade{50.0f, 30.0f, 1, 0}));
    Seed(folder, "fadeequal", 1, WriteAlphaFade(AlphaFade{5.0f, 5.0f, 0, 0}));
    for (uint32_t version = 1; version <= 3; ++version) {
        AlphaOccluder o;
        o.version = version;
        o.radiusFactor = 1.5f;
        Seed(folder, "occluder" + std::to_string(version), 2, WriteAlphaOccluder(o));
    }
    for (uint32_t kind = 0; kind <= 5; ++kind) {
        AnimatedMaterial a;
        a.kind = kind;
        a.slot = kind;
        a.params = {0, 255, 0, 1, 2, 3, 3, 0, 1, 1};
        // Only kind 5 is given keys; the other kinds rely on the parameters alone.
        if (kind == 5) a.keys = {{1.0f, 0, 1, 2, 3}, {0.5f, 4, 5, 6, 7}};
        Seed(folder, "animated" + std::to_string(kind), 3, WriteAnimatedMaterial(a));
    }
    for (uint32_t version : {24u, 26u, 29u, 31u}) {
        Wave w;
        w.version = version;
        w.flags = version == 31 ? 0xF1u : 0x1Cu;
        w.calmSpeed = version == 29 ? 2.0f : 0.0f;
        Seed(folder, "wave" + std::to_string(version), 4, WriteWave(w));
    }
    for (uint32_t version = 1; version <= 4; ++version) {
        Morphing m;
        m.version = version;
        m.pointCount = kMeshPoints;
        m.targets = {{{0, 1}, {{1, 0, 0}, {0, 1, 0}}}, {{3}, {{0, 0, 1}}}};
        m.channels = {{{0, 1}, 1.0f, 1.5f}, {{1, 5}, 0.5f, 2.0f}};
        // Version 1 keeps a zero sweep period, and the automatic values are filled in from version
        // 3 on, so the four seeds cover both fields set and unset.
        m.sweepPeriod = version >= 2 ? 4.0f : 0.0f;
        if (version >= 3) m.automatic = {1.0f, 2.0f, 0.5f, 1.0f};
        Seed(folder, "morph" + std::to_string(version), 5, WriteMorphing(m, Form::Ordinary));
    }
    // One set serves the ambiance and the pocket seeds. Each seed takes a copy, so narrowing the
    // flags to 0xFF for version 0 doesn't carry over to the later versions.
    AmbianceSet set;
    set.flags = 0x7FF;
    set.colourBurn = 0x00FF8040u;
    set.highlight = 0x80FFFFFFu;
    set.smartBlur = 250;
    set.glow = {7, 10, 200, 30, 40, 50};
    set.monoStrength = 0.5f;
    set.colorize = 0x000033FFu;
    set.overlay = {0x80808080u, 0x20406080u};
    set.contrast = 0.75f;
    set.brightness = 0.25f;
    set.spiral = {0.5f, 0.5f, 1, 2, 3, 4, 5, 6, 0};
    for (uint32_t version : {0u, 1u, 4u, 5u, 8u}) {
        Ambiance a;
        a.version = version;
        a.set = set;
        if (version == 0) a.set.flags = 0xFF;
        a.links = {0xFFFFFFFFu, 0};
        Seed(folder, "ambiance" + std::to_string(version), 6, WriteAmbiance(a));
    }
    for (uint32_t version : {1u, 2u, 3u, 5u}) {
        AmbianceLinker l;
        l.version = version;
        l.axis = 1;
        l.directionMode = 3;
        l.sides[0].flags = 0x985;
        l.sides[0].fadeIn = 1.0f;
        l.sides[0].hold = 2.0f;
        l.sides[1].flags = 0x4;
        l.extraTime = 1.0f;
        Seed(folder, "linker" + std::to_string(version), 7, WriteAmbianceLinker(l));
    }
    for (uint32_t version : {0u, 2u, 3u, 4u}) {
        AmbiancePocket p;
        p.version = version;
        p.set = set;
        if (version == 0) p.set.flags = 0xFF;
        Seed(folder, "pocket" + std::to_string(version), 8, WriteAmbiancePocket(p));
    }
    for (uint32_t version : {0u, 1u, 2u, 0x80000003u}) {
        MovieTex t;
        t.version = version;
        t.width = 64.0f;
        // Version 1 gets an extreme height so that the corpus starts with a size far outside the
        // ordinary as well as plain 64 by 32 ones.
        t.height = version == 1 ? 1e9f : 32.0f;
        t.renderOption = version & 1;
        // Masking keeps the high bit out of the file name: version 0x80000003 is written as
        // "flashtex3", next to 0, 1 and 2.
        Seed(folder, "flashtex" + std::to_string(version & 0xFF), 9, WriteMovieTex(t));
        Seed(folder, "videotex" + std::to_string(version & 0xFF), 10, WriteMovieTex(t));
    }
}

struct Rig {
    GDI_RecordingDevice* device = nullptr;
    // Both entries stay null, so the occluder finds the array but no actor in it, and its own
    // occlusion test is passed over.
    OBJ_tdst_GameObject_* actors[2] = {};
};

// The setup runs only when StartOnce says so; later calls return the same static rig. What is
// allocated here lives on between inputs, which is why the heap baseline is taken after this call.
Rig& StartRig() {
    static Rig rig;
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        GDInterface::InitModule();
        GRO_ConnectToWorld();
        rig.device = new GDI_RecordingDevice();
        rig.device->AttachDisplay(nullptr);
        // This is the camera's resting place, which the near fade and the ambiance zone count on.
        // The linker branch moves it and must put it back.
        rig.device->st_Camera.st_Matrix.T = {0.0f, -6.0f, 0.0f};
        MDF_Shadow_Register(false);
        MDF_Alpha_Register(false);
        MDF_AnimatedMaterial_Register(false);
        MDF_WaveYourBody_Register(false);
        MDF_Morphing_Register(false);
        MDF_Ambiance_Register(false);
        MDF_MovieTex_Register(false);
        // The occluder skips its manager calls when there is no instance, so one is created here
        // to have those paths run.
        GAO_ModifierAlphaOccluderManager::sm_pInstance = new GAO_ModifierAlphaOccluderManager();
    }
    return rig;
}

// Builds a new owner at the origin for each input, since the modifiers may change its box,
// material and mesh. It aborts when a part can't be created, as a run without it would test
// nothing.
OBJ_tdst_GameObject_* Owner() {
    OBJ_tdst_GameObject_* o =
        OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu);
    if (o == nullptr) std::abort();
    MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
    // Lowest corner first, then the highest. All three edges are 2 long, which gives the occluder
    // a radius of 1 before its factor.
    const float box[6] = {-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 2.0f};
    for (int k = 0; k < 6; ++k) o->pst_BV[k] = box[k];
    o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible | 0x40000;
    MAT_tdst_MultiTexture_* material = MAT_pst_CreateMultiTexture("fuzz");
    if (material == nullptr) std::abort();
    material->pst_FirstLevel = MAT_pst_CreateLevel();
    // The pointer is stored in the visual by hand, so the reference that the visual holds on its
    // material has to be added by hand too. The mesh below is treated the same way.
    GRO_AddRef(&material->st_Id);
    o->pst_Base->pst_Visu->pst_Material = &material->st_Id;
    GEO_tdst_Object_* mesh = GEO_pst_Create(kMeshPoints, 0, 1, 0, 0, 0, 1);
    if (mesh == nullptr) std::abort();
    for (uint32_t i = 0; i < kMeshPoints; ++i) {
        // The points zigzag in y and climb in z; point 3, for example, lands at (3, 1, 1.5).
        const float p[3] = {float(i), float(i % 2), 0.5f * float(i)};
        mesh->o_VertexBuffer.SetPosition(i, p);
    }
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
    Rig& rig = StartRig();
    if (size < 1) return 0;
    // Taken after the rig is up and before the owner exists: one-time allocations are left out,
    // while all that belongs to this input is counted.
    const uint32_t before = fuzzrig::HeapInUse();
    const int32_t kind = kKinds[data[0] % kKindCount];
    OBJ_tdst_GameObject_* owner = Owner();
    MDF_gpst_MainActors = rig.actors;
    // Load wants a writable buffer, so the record is copied without its kind byte. A one-byte
    // input gives an empty record.
    std::vector<char> record(data + 1, data + size);
    MDF_Modifier* m = MDF_pst_Modifier_Create(owner, kind, nullptr);
    if (m == nullptr) std::abort();
    const uint32_t used = m->Load(record.data(), static_cast<uint32_t>(record.size()));
    // Done on both outcomes, so that keys a partly read record asked for don't linger once the
    // modifier is gone.
    LOA_ResetRing();
    // A failed Load reports more bytes than it was given, as the alpha kinds do with available +
    // 1, so this comparison is the success test.
    if (used <= record.size()) {
        MDF_Modifier_AddToGameObject(owner, m);
        m->Reinit();
        if (kind == MDF_C_Modifier_Shadow) {
            GAO_ModifierShadow_Apply_All();
        } else if (kind == MDF_C_Modifier_Ambiance || kind == MDF_C_Modifier_AmbiancePocket) {
            // The owner is its own zone, holding the camera, and the
            // pocket's reference, at distance 0.
            if (kind == MDF_C_Modifier_AmbiancePocket)
                static_cast<MDF_AmbiancePocket*>(m)->pst_Reference = owner;
            // The world lives on the stack but its table takes engine heap, so the table must be
            // closed before the heap is compared.
            WOR_tdst_World_ world{};
            TAB_PFtable_Init(&world.st_AmbianceDisplay, 2, 1.0f);
            TAB_PFtable_AddElemWithDataAndResize(&world.st_AmbianceDisplay, owner, 0);
            // Widened from 1 to 10 units each way, so that the camera at y = -6 falls inside the
            // zone.
            const float box[6] = {-10.0f, -10.0f, -10.0f, 10.0f, 10.0f, 10.0f};
            for (int k = 0; k < 6; ++k) owner->pst_BV[k] = box[k];
            Ambiance_Modifier_Manager(&world);
            TAB_PFtable_Close(&world.st_AmbianceDisplay);
        } else if (kind == MDF_C_Modifier_AmbianceLinker) {
            // Outside, then inside twice: arms and may fire.
            for (float y : {-30.0f, -0.5f, 0.5f}) {
                // The owner's box spans y from -1 to 1 and z from 0 to 2: y = -30 is outside it,
                // and -0.5 and 0.5 are inside, on either side of the owner's origin.
                rig.device->st_Camera.st_Matrix.T = {0.0f, y, 0.5f};
                m->Apply(nullptr);
            }
            rig.device->st_Camera.st_Matrix.T = {0.0f, -6.0f, 0.0f};
        } else if (kind == MDF_C_Modifier_FlashTex) {
            // The movie's steps around the draw of the owner.
            auto* flash = static_cast<MDF_FlashTex*>(m);
            flash->BeforeDisplay();
            flash->CopyTexture();
            flash->AfterDisplay();
            m->Apply(nullptr);
            m->Unapply(nullptr);
        } else {
            // Only the two deformers are handed the visual's mesh; the other kinds in this branch
            // get null.
            const bool deformer = kind == MDF_C_Modifier_WaveYourBody || kind == MDF_C_Modifier_Morphing;
            GRO_tdst_Struct_* mesh = deformer ? owner->pst_Base->pst_Visu->pst_Object : nullptr;
            m->Apply(mesh);
            m->Unapply(mesh);
            // The recording device has no frame memory: the wave's stream
            // came from the heap and stays until the device's next one.
            rig.device->o_OwnVertexBuffer.Clear();
            rig.device->l_OwnBufferFilled = 0;
        }
    } else {
        // It was never attached to the owner, so removing the owner would not free it.
        MDF_Modifier_Destroy(m);
    }
    OBJ_GameObject_Remove(owner, 0);
    // The owner is gone by now, so an entry still in one of these global lists would point at a
    // destroyed modifier and be met by the next input.
    if (MDF_pst_FirstShadow() != nullptr) std::abort();
    if (p_FirstActiveAmbiancePocket != nullptr) std::abort();
    if (MDF_pst_FirstFlashTex() != nullptr || MDF_pst_FirstBinkTex() != nullptr) std::abort();
    MDF_gpst_MainActors = nullptr;
    if (fuzzrig::HeapInUse() != before) std::abort();
    // The recording device keeps every call it sees: a long run would grow
    // without bound.
    rig.device->ClearCalls();
    return 0;
}
