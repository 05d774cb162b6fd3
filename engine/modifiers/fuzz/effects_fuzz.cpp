// Fuzzes the effect modifiers' records through the object reader: an input
// is a game object record (first byte: bit 0 binary data) whose modifier
// list the real kinds read. A loaded object's modifiers then run: groups
// and entries triggered and applied, trails sampled and drawn, beams built
// over a small mesh; deleting the object must give the heap back. Seeds
// are made by the object and effect writers into EFFECTS_FUZZ_SEED_DIR.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/modifiers/mdf_krov.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "render/model/gro.h"
#include "tools/object/effects_writer.h"
#include "tools/object/object_writer.h"

namespace {

// Loads a whole game object from the input, runs the modifiers it carries and deletes it again.
// FakeLoad is installed as the geometry load callback and answers 0 to every key, so no real mesh
// is loaded that way; Run lends the modifiers a small mesh of its own. The read mode is a global
// that must be set from the first byte before loading. Heap use is read once the object is gone
// and compared with the level left by the first input.
uintptr_t FakeLoad(uint32_t) { return 0; }

// Builds nine modifiers for one seed. The version is written into the effect record and also
// serves to vary the other records' flags and modes, so one loop covers many combinations.
std::vector<ObjWriter::Modifier> Kinds(ObjWriter::Form form, uint32_t version) {
    using namespace ObjWriter;
    CharacterFx fx;
    fx.version = version;
    fx.liveCapacity = 3;
    fx.particles = {{1, 0, 0, {1, 2, 3}, {10, 20, 30}, kNoKey}};
    fx.alphas = {{2, 0, 1, 0xC, 0, 255, 0.5f}};
    fx.beams = {{3, -3, 0, {}, {}, {1, 1, 1}, kNoKey, 0.1f, 0.1f, 0.1f, 0x1F, 0.5f, 3.0f}};
    fx.sounds = {{4, 0, 1, 77, 1, 78, 0.5f}};
    fx.afterEffects = {{0, 5, 0, 1}, {0, 6, 0, 3, {0.5f, 1.0f, 0.25f}}, {0, 7, 0, 2}};
    CfxGroup g;
    g.id = 9;
    g.slots = {0, 3};
    g.particles = {{1, 0.0f, 0.5f, 1}};
    g.alphas = {{2, 0.1f}};
    g.beams = {{3, 0.0f, 1.0f}};
    g.sounds = {{4, 0.2f, 0.3f}};
    g.afterEffects = {{5, 0.0f, 0.1f}};
    // The same group twice, so both carry id 9, the number Run passes to
    // GAO_ModifierCharacterFX_FindSuitableGroup.
    fx.groups = {g, g};
    Trail t;
    t.flags = version % 2 == 0 ? 0x11u : 0x82u;
    t.axisMode = version % 7;
    t.entries = {{0, 0.5f}, {3, 1.0f}};
    t.exponent = 2 + version % 4;
    BeamGen b;
    // A remainder of 4 is replaced by 3: versions 4 and 16 both give mode 3, while version 14
    // gives 2.
    b.mode = version % 6 == 4 ? 3 : version % 6;
    b.a = 3;
    b.b = 4;
    b.flags = 0x1 | (version % 2 == 0 ? 0x8008u : 0x1040u);
    b.listed = {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 1}}};
    b.parameters[1] = 0.5f;
    b.parameters[2] = 2.0f;
    b.parameters[6] = 0.2f;
    b.parameters[7] = 1.0f;
    return {{kCharacterFxType, 0, 0, WriteCharacterFx(fx, form)},
            {63, 0, 0, WriteCharacterFxRef(kNoKey)},
            {kTrailType, 0, 0, WriteTrail(t, form)},
            {kBeamGenType, 0, 0, WriteBeamGen(b, form)},
            {5, 0, 0, WriteSemiLookAt(form)},
            {kSpecialLookAtType, 0, 0, WriteSpecialLookAt(SpecialLookAt{version >= 16 ? 29u : 28u, version % 3, 4.0f, -1, kNoKey, 2})},
            {26, 0, 0, WriteAnimatedScale({1, 1, 1}, {2, 2, 2}, {1, 0, 3})},
            {38, 0, 0, WritePaste(kNoKey)},
            {43, 0, 0, WritePaste(kNoKey)}};
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("EFFECTS_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t version : {1u, 2u, 4u, 12u, 13u, 14u, 16u, 18u, 20u}) {
        // Nine versions in two forms make 18 seeds. The form number is also the leading byte, so
        // its bit 0 matches the encoding of the record behind it.
        for (int form = 0; form < 2; ++form) {
            const auto f = form ? ObjWriter::Form::Binary : ObjWriter::Form::Ordinary;
            ObjWriter::GameObject g;
            g.identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject;
            g.name = "fx";
            g.extended.modifiers = Kinds(f, version);
            (void)fuzzseeds::Write(folder, "fx" + std::to_string(version) + (form ? "b" : "o"),
                                   ObjWriter::WriteGameObject(g, f), {static_cast<uint8_t>(form)});
        }
    }
}

// The caller must have checked pst_Extended; an empty modifier list is fine and leaves just the
// draw calls.
void Run(OBJ_tdst_GameObject_* object) {
    static MATH_tdst_Vector_ points[7] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    GEO_tdst_Object_ mesh{};
    GRO_Struct_Init(&mesh.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
    mesh.dst_Point = points;
    mesh.l_NbPoints = 7;
    for (int frame = 0; frame < 3; ++frame) {
        for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
            if (m->i_Type == MDF_C_Modifier_CharacterFX) {
                auto* fx = static_cast<MDF_CharacterFX*>(m);
                // Set again in each of the three frames, so that later frames do not depend on
                // whether Apply left the flags standing.
                for (int32_t g = 0; g < fx->l_NbGroups; ++g) fx->pst_Groups[g].ul_Flags |= MDF_C_CFXGroup_Triggered;
                for (int32_t i = 0; i < fx->l_NbAlphas; ++i) fx->pst_Alphas[i].ul_Flags |= MDF_C_CFXEntry_Triggered;
                (void)GAO_ModifierCharacterFX_FindSuitableGroup(fx, 9, 3, 1);
            }
            m->Apply(&mesh.st_Id);
            m->Unapply(&mesh.st_Id);
        }
        (void)GAO_ModifierKROV_DRAW_ALL();
        // Drawn once per frame, after every modifier in the list has been applied and unapplied.
        GAO_ModifierBeamGen_DrawAllBeams();
    }
    MDF_Reinit(object);
    mesh.dst_Point = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        GRO_Struct_InitInterfaces();
        // Has to be in place before the first object is loaded.
        OBJ_g_Services.GEO_ul_Load_ObjectCallback = &FakeLoad;
        MDF_Modifier_Init();
        MDF_EffectKinds_Register(false);
    }
    if (size == 0) return 0;
    LOA_gb_SpeedMode = 1;
    // Only bit 0 counts: a first byte of 3 reads as binary, 4 does not.
    BIG_gi_ReadMode = (data[0] & 1) ? 2 : 0;
    std::vector<char> record(data + 1, data + size);
    static uint32_t s_inUse = 0;
    OBJ_tden_LoadResult_ result;
    OBJ_tdst_GameObject_* object =
        OBJ_pst_GameObject_Load(record.data(), static_cast<uint32_t>(record.size()), 1, &result, nullptr);
    LOA_ResetRing();
    // A record may give no object, or one without the extended part that holds the modifier list.
    if (object != nullptr && object->pst_Extended != nullptr) Run(object);
    OBJ_GameObject_Delete(object, 0);
    BIG_gi_ReadMode = 0;
    OBJ_GameObject_DoDelayedVisualFree(true);
    const uint32_t inUse = fuzzrig::HeapInUse();
    // The first non-empty input sets the level and later ones are held to it. If it ends at 1000,
    // an input ending at 1001 traps, while 990 passes.
    if (s_inUse == 0) s_inUse = inUse;
    if (inUse > s_inUse) __builtin_trap();
    return 0;
}
