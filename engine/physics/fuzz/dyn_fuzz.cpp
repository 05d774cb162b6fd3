// Fuzzes object dynamics: the input's first 104 bytes are a dynamics
// record's settings as the script library writes them (flags, mass, the two
// speed limits, the speed, gravity, second and third forces, friction, the
// constraint's points, parabola and kind, the target, a frame time), the
// rest is a game object record read by the object reader. An object that
// is read with the dynamics part is given those settings, made its own
// father's child when the record asks for a hierarchy (a second object
// with dynamics), and stepped for four frames by the world's dynamics pass;
// then both are removed and the engine heap must be back where it was.
// Seeds are made by the object writer into DYN_FUZZ_SEED_DIR when it is set.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/math/tab.h"
#include "engine/base/timemanager.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "tools/object/object_writer.h"

namespace {

constexpr size_t kSettingsSize = 104;

struct Settings {
    uint32_t flags;
    float mass, horizontal, vertical;
    float speed[3], gravity[3], second[3], third[3];
    float friction;
    float a[3], b[3];
    float parabola;
    uint32_t kind;
    float dt;
};
static_assert(sizeof(Settings) == kSettingsSize);

std::vector<uint8_t> SettingsBytes(const Settings& s) {
    std::vector<uint8_t> out(kSettingsSize);
    std::memcpy(out.data(), &s, kSettingsSize);
    return out;
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("DYN_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    const uint32_t dyna = 0x4;  // the dynamics part
    std::vector<Settings> settings;
    settings.push_back(
        {DYN_C_Flag_Computed | DYN_C_Flag_Default | DYN_C_Flag_Forces, 1.0f, DYN_C_NoLimit, DYN_C_NoLimit,
         {1, 0, 0}, {0, 0, -9.8f}, {0, 0, 0}, {0, 0, 0}, 0.5f, {}, {}, 0.0f, 0, 1.0f / 60.0f});
    settings.push_back({DYN_C_Flag_Computed | DYN_C_Flag_Solid | DYN_C_Flag_AutoOrient | DYN_C_Flag_FrictionVector |
                            DYN_C_Flag_Forces | 0x400,
                        2.0f, 3.0f, 1.0f, {0, 5, 0}, {0, 0, -1}, {1, 1, 0}, {0, 0, 2}, 0.25f, {}, {}, 0.0f, 0,
                        0.05f});
    settings.push_back({DYN_C_Flag_Computed | DYN_C_Flag_Constraint, 1.0f, DYN_C_NoLimit, DYN_C_NoLimit, {1, 1, 0},
                        {}, {}, {}, 0.0f, {0, 0, 0}, {4, 0, 0}, 0.0f, 1, 1.0f / 30.0f});
    settings.push_back({DYN_C_Flag_Computed | DYN_C_Flag_Constraint | DYN_C_Flag_Target | DYN_C_Flag_RealTime, 0.5f,
                        DYN_C_NoLimit, DYN_C_NoLimit, {0, 1, 1}, {}, {}, {}, 0.0f, {0, 0, 0}, {4, 0, 2}, 0.5f, 2,
                        1.0f / 60.0f});
    for (size_t i = 0; i < settings.size(); ++i) {
        for (bool child : {false, true}) {
            GameObject g;
            g.identity = 0x1000 | dyna | (child ? 0x400000u : 0u);
            g.name = "dancer";
            g.global.t = {1.0f, 2.0f, 0.0f};
            g.boxMin = {-1, -1, 0};
            g.boxMax = {1, 1, 2};
            g.fatherKey = child ? 0x55u : kNoKey;
            g.local.t = {0.0f, 0.5f, 0.0f};
            std::vector<uint8_t> input = SettingsBytes(settings[i]);
            const Bytes record = WriteGameObject(g, Form::Ordinary);
            input.insert(input.end(), record.begin(), record.end());
            (void)fuzzseeds::Write(folder, "dyn" + std::to_string(i) + (child ? "child" : ""), input);
        }
    }
}

struct Rig {
    // Kept to the end of the process: the engine it runs in is never shut down.
    CTimeManager* clock = nullptr;
};

Rig& StartRig() {
    static Rig rig;
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        rig.clock = new CTimeManager();
        DYN_InitModule();
    }
    return rig;
}

float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

void Apply(OBJ_tdst_GameObject_* o, const Settings& s) {
    DYN_tdst_Dyna_* d = OBJ_pst_GetDynaStruct(o);
    if (d == nullptr) return;
    const MATH_tdst_Vector_ speed = {s.speed[0], s.speed[1], s.speed[2]};
    // A mass of 0 or not a number is what the init refuses on its side too:
    // the record keeps its inverse mass finite.
    DYN_Dyna_Init(d, s.flags, s.mass, s.horizontal, s.vertical, &speed, &o->pst_GlobalMatrix->T);
    if (d->pst_Forces != nullptr) {
        const MATH_tdst_Vector_ g = {s.gravity[0], s.gravity[1], s.gravity[2]};
        const MATH_tdst_Vector_ f2 = {s.second[0], s.second[1], s.second[2]};
        const MATH_tdst_Vector_ f3 = {s.third[0], s.third[1], s.third[2]};
        DYN_Forces_Init(d->pst_Forces, &g, &f2, &f3, s.friction);
    }
    if (d->pst_Constraint != nullptr) {
        d->pst_Constraint->st_A = {s.a[0], s.a[1], s.a[2]};
        d->pst_Constraint->st_B = {s.b[0], s.b[1], s.b[2]};
        d->pst_Constraint->st_C = {s.b[2], s.a[0], s.b[1]};
        d->pst_Constraint->f_Parabola = s.parabola;
        d->pst_Constraint->c_Kind = static_cast<int8_t>(s.kind % 3);
    }
    d->st_Target = {s.b[0], s.a[1], s.parabola};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = StartRig();
    if (size < kSettingsSize) return 0;
    Settings s;
    std::memcpy(&s, data, kSettingsSize);
    const uint32_t before = fuzzrig::HeapInUse();
    std::vector<char> record(data + kSettingsSize, data + size);
    OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
    OBJ_tdst_GameObject_* object =
        OBJ_pst_GameObject_Load(record.data(), static_cast<uint32_t>(record.size()), 1, &result, nullptr);
    LOA_ResetRing();
    if (object != nullptr && OBJ_pst_GetDynaStruct(object) != nullptr && object->pst_GlobalMatrix != nullptr) {
        WOR_tdst_World_ world{};
        TAB_PFtable_Init(&world.st_EOT.st_Dyna, 4, 1.0f);
        OBJ_tdst_GameObject_* father = nullptr;
        OBJ_tdst_Hierarchy_* hie = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0 && object->pst_Base != nullptr
                                       ? object->pst_Base->pst_Hierarchy
                                       : nullptr;
        if (hie != nullptr) {
            father = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Dyna);
            if (father == nullptr) std::abort();
            MATH_SetIdentityMatrix(father->pst_GlobalMatrix);
            Apply(father, s);
            hie->pst_Father = father;
            TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Dyna, father, 0);
        }
        Apply(object, s);
        TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Dyna, object, 0);
        rig.clock->SetDT(Finite(s.dt, 0.0f));
        for (int frame = 0; frame < 4; ++frame) DYN_MainCall(&world);
        TAB_PFtable_Close(&world.st_EOT.st_Dyna);
        if (hie != nullptr) hie->pst_Father = hie->pst_FatherInit = nullptr;
        if (father != nullptr) OBJ_GameObject_Remove(father, 0);
    }
    OBJ_GameObject_Delete(object, 0);
    OBJ_GameObject_DoDelayedVisualFree(true);
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
