// Fuzzes the object-file reader. The first input byte chooses the form
// (bit 0: binary data) and the record kind (bit 1: an action instead of a
// game object); the rest is the record. Objects are deleted and the
// references they filed dropped after every run. Seeds are made by the
// object writer into OBJ_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/modifiers/mdf_shadow.h"
#include "engine/world/object/act.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "foundation/memory/mem_allocators.h"
#include "engine/base/cs.h"
#include "engine/testing/bigfile_session.h"
#include "tools/object/effects_writer.h"
#include "tools/object/object_writer.h"

namespace {

uintptr_t FakeLoad(uint32_t key) { return key; }

uint32_t ReadSized(char* cursor, uint32_t available) {
    if (available < 4) return available + 1;
    uint32_t n;
    std::memcpy(&n, cursor, 4);
    return n <= available - 4 ? n + 4 : available + 1;
}

void Prepare() {
    static BigfileSession session;
    static bool started = false;
    if (started) return;
    started = session.Start(nullptr, 1u << 20);
    if (!started) std::abort();
    OBJ_g_Services.GEO_ul_Load_ObjectCallback = &FakeLoad;
    OBJ_g_Services.AI_ul_CallbackLoadInstance = &FakeLoad;
    OBJ_g_Services.EVE_ul_CallbackLoadListTracks = &FakeLoad;
    OBJ_g_Services.LoadSoundRolloff = [](SSoundRolloff** slot, char* cursor, uint32_t available) {
        *slot = nullptr;
        return ReadSized(cursor, available);
    };
    // The wind lies above the world (its record is fuzzed by the modifiers'
    // own target): one stand-in object serves every load here (no destroyer
    // is installed, so nothing frees it).
    static char s_windStandIn;
    OBJ_g_Services.CCurrentStaticWind_Create = []() { return reinterpret_cast<CCurrentWind*>(&s_windStandIn); };
    OBJ_g_Services.CCurrentStaticWind_Load = [](CCurrentWind*, char* cursor, uint32_t available) {
        return ReadSized(cursor, available);
    };
    // The modifier kinds' own records inside the object's list: the effect
    // kinds (the semi look-at is kind 5) and the shadow (kind 6).
    MDF_EffectKinds_Register(false);
    MDF_Shadow_Register(false);
}

void WriteSeed(const std::string& folder, const std::string& name, uint8_t mode, const ObjWriter::Bytes& bytes) {
    (void)fuzzseeds::Write(folder, name, bytes, {mode});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("OBJ_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    for (uint32_t version : {0u, 1u, 4u, 12u, 14u, 17u, 21u}) {
        ObjWriter::GameObject g;
        g.version = version;
        g.identity = 0x1000 | 0x4000 | 0x400000 | 0x200000 | 0x2000 | 0x10000 | 0x80000 | 0x20 |
                     0x40 | 0x2000000 | 0x100 | 0x20000000;
        g.name = "seed";
        g.visual.colours = {1, 2, 3};
        g.visual.oldElements = std::vector<uint32_t>{1};
        g.matrixGizmos = {{ObjWriter::Matrix{}, "g"}};
        g.extended.aiDataFlags = 0x3;
        g.extended.personalities = {1, 2, 3, 4};
        g.extended.linkWord = 1;
        g.extended.soundRolloff = {4, 0, 0, 0, 1, 2, 3, 4};
        ObjWriter::Modifier lookAt;
        lookAt.type = 5;
        lookAt.record = ObjWriter::WriteSemiLookAt(ObjWriter::Form::Ordinary);
        lookAt.binaryRecord = ObjWriter::WriteSemiLookAt(ObjWriter::Form::Binary);
        ObjWriter::Shadow shadow;
        shadow.offset = {0.0f, 0.0f, 2.0f};
        ObjWriter::Trail trail;
        trail.entries = {{0, 0.5f}, {3, 0.25f}};
        trail.flags = 0x13;
        ObjWriter::Modifier ribbon;
        ribbon.type = ObjWriter::kTrailType;
        ribbon.record = ObjWriter::WriteTrail(trail, ObjWriter::Form::Ordinary);
        ribbon.binaryRecord = ObjWriter::WriteTrail(trail, ObjWriter::Form::Binary);
        ObjWriter::CharacterFx fx;
        fx.alphas = {ObjWriter::CfxAlpha{2, 0, 0, 0x40, 255, 0, 0.5f}};
        ObjWriter::CfxGroup group;
        group.id = 1;
        group.alphas = {{2, 0.0f, 0.0f, 0}};
        fx.groups = {group};
        ObjWriter::Modifier effects;
        effects.type = ObjWriter::kCharacterFxType;
        effects.record = ObjWriter::WriteCharacterFx(fx, ObjWriter::Form::Ordinary);
        effects.binaryRecord = ObjWriter::WriteCharacterFx(fx, ObjWriter::Form::Binary);
        g.extended.modifiers = {lookAt, ObjWriter::ShadowModifier(shadow), ribbon, effects};
        g.misc = 0x10;
        g.extended.staticWind = {0, 0, 0, 0};
        ObjWriter::GameObject a;
        a.version = version;
        a.identity = 0x1000 | 0x2 | 0x1200000;
        a.canalVisuals = {ObjWriter::Visual{}};
        a.boneGizmos = {{1, 2}};
        for (int form = 0; form < 2; ++form) {
            const auto f = form ? ObjWriter::Form::Binary : ObjWriter::Form::Ordinary;
            const std::string tag = std::to_string(version) + (form ? "b" : "o");
            WriteSeed(folder, "rich" + tag, static_cast<uint8_t>(form), ObjWriter::WriteGameObject(g, f));
            WriteSeed(folder, "anim" + tag, static_cast<uint8_t>(form), ObjWriter::WriteGameObject(a, f));
        }
    }
    ObjWriter::Action action;
    ObjWriter::ActionItem item;
    item.transitions = {{1, 1, 1, 4}, {3, 2, 0, 0}};
    action.items = {item, ObjWriter::ActionItem{}};
    WriteSeed(folder, "action", 2, ObjWriter::WriteAction(action, ObjWriter::Form::Ordinary));
    WriteSeed(folder, "actionb", 3, ObjWriter::WriteAction(action, ObjWriter::Form::Binary));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    // Binary data is read while the bigfile streams a bin file in speed mode.
    LOA_gb_SpeedMode = 1;
    BIG_gi_ReadMode = (mode & 1) ? 2 : 0;
    // The record in a buffer of its own size, so that any read past it is caught.
    std::vector<char> record(data + 1, data + size);
    if (mode & 2) {
        ACT_st_Action_* action = ACT_pst_Action_Load(record.data(), static_cast<uint32_t>(record.size()));
        LOA_ResetRing();
        ACT_FreeAction(&action, 0);
    } else {
        OBJ_tden_LoadResult_ result;
        OBJ_tdst_GameObject_* object =
            OBJ_pst_GameObject_Load(record.data(), static_cast<uint32_t>(record.size()), 1, &result, nullptr);
        if ((object == nullptr) != (result != OBJ_e_LoadOk && result != OBJ_e_LoadBadModifier)) __builtin_trap();
        LOA_ResetRing();
        OBJ_GameObject_Delete(object, 0);
    }
    BIG_gi_ReadMode = 0;
    // Whatever an input loads, deleting it gives the heap back: the visuals
    // that deletion queues are freed as a later frame would, and the bytes in
    // use never grow past what the first input left.
    OBJ_GameObject_DoDelayedVisualFree(true);
    static uint32_t s_inUse = 0;
    const uint32_t inUse = Vorn::MemDefaultAllocator::Instance().Walk().inUseBytes;
    if (s_inUse == 0) s_inUse = inUse;
    if (inUse > s_inUse) __builtin_trap();
    return 0;
}
