// Fuzzes the records of the bone, procedural and soft-body kinds (snake,
// spring, pendulum, soft body and bone ellipsoid, lazy follower, bone
// mechanics and refiner, rotation constraint and return, animated particles
// and object, procedural bone): the first byte of an input picks the kind,
// the rest is its record. A record that is read is bound to a little chain
// of objects in a group (the owner hangs on a father), stepped a few frames
// and destroyed; the engine heap must be back where it was.
// Seeds are made by the bone writer into BONE_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_animated.h"
#include "engine/modifiers/mdf_bonekinds.h"
#include "engine/modifiers/mdf_lazy.h"
#include "engine/modifiers/mdf_pendula.h"
#include "engine/modifiers/mdf_procbone.h"
#include "engine/modifiers/mdf_rotc.h"
#include "engine/modifiers/mdf_snake.h"
#include "engine/modifiers/mdf_softbody.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "tools/object/bone_writer.h"

namespace {

// Runs one modifier of a chosen kind through load, a few frames and destruction on a small
// hand-built scene. The engine parts are set up once, on the first input; after that each input
// builds its own Chain, binds the modifier to object 1 and the group, and tears everything down
// again. Heap use is read before and after, and a difference aborts. The seed writer runs earlier,
// from the initializer, and shares with the test only the kind numbering of this table.
constexpr int32_t kKinds[] = {MDF_C_Modifier_Snake,       MDF_C_Modifier_Spring,      MDF_C_Modifier_Pendula,
                               MDF_C_Modifier_SoftBody,    MDF_C_Modifier_SoftBodyColl, MDF_C_Modifier_Lazy,
                               MDF_C_Modifier_BoneMeca,    MDF_C_Modifier_BoneRefine,  MDF_C_Modifier_RotC,
                               MDF_C_Modifier_RotR,        MDF_C_Modifier_AnimatedPAG, MDF_C_Modifier_AnimatedGAO,
                               MDF_C_Modifier_ProceduralBone};
// Seeds store a position in kKinds, so new kinds belong at the end: an insertion would shift the
// meaning of the seeds after it.
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

void Seed(const char* folder, const std::string& name, uint8_t kind, const std::vector<uint8_t>& record) {
    (void)fuzzseeds::Write(folder, name, record, {kind});
}

void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("BONE_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    using namespace ObjWriter;
    for (uint32_t version = 1; version <= 5; ++version) {
        Snake s;
        s.version = version;
        s.ranks = {0, 1, 2, 3};
        s.bendRate = 2.0f;
        s.gravityRate = 3.0f;
        s.stretchRate = 0.5f;
        s.bendStep = -0.5f;
        s.flags = version >= 2 ? 0x3 : 0x1;
        s.planeRank = 3;
        s.distance = -0.5f;
        s.boxMin = {-1, -1, -1};
        s.boxMax = {1, 1, 1};
        Seed(folder, "snake" + std::to_string(version), 0, WriteSnake(s, Form::Ordinary));
    }
    for (uint32_t version = 0; version <= 3; ++version) {
        Spring s;
        s.version = version;
        s.flags = 4;
        Seed(folder, "spring" + std::to_string(version), 1, WriteSpring(s, Form::Ordinary));
    }
    Pendulum p;
    p.flags = 0xF;
    p.axes = {PendulumAxis{0.5f, 1.0f}, PendulumAxis{0.2f, 2.0f}, PendulumAxis{0.1f, 0.0f}};
    Seed(folder, "pendulum", 2, WritePendulum(p));
    for (uint32_t version : {0u, 1u, 4u, 6u, 10u}) {
        SoftBody b;
        b.version = version;
        b.vertices = {{1, 0, 0, 0, 0}, {0, 1, 0.5f, 0.5f, 0}, {2, 2, 1, 1, 3}, {2, 3, 1, 0, 2}};
        b.constraints = {{0, 1, 0.5f}, {1, 2, 0.5f}, {2, 3, 0.25f}};
        b.planes = {{0, 0, 1, -1}};
        b.windA = {1, 0, 0};
        b.windB = {2, 0, 0};
        b.boneChannels = {1};
        Seed(folder, "softbody" + std::to_string(version), 3, WriteSoftBody(b, Form::Ordinary));
    }
    // Kind 4 has no writer call here; its seed is a plain run of 28 zero bytes.
    Seed(folder, "ellipsoid", 4, std::vector<uint8_t>(28, 0));
    Lazy lazy;
    for (uint32_t flags : {0x1u, 0x9u, 0x2u, 0x4u, 0x1009u, 0x589u}) {
        lazy.flags = flags;
        // The name carries the flags in decimal, so 0x1009 gives "lazy4105".
        Seed(folder, "lazy" + std::to_string(flags), 5, WriteLazy(lazy, Form::Ordinary));
    }
    BoneMeca meca;
    meca.entries = {{1, {0.5f, 0.5f, 0.5f}, {0, 0, 0.1f}}};
    meca.bones = {1, 2, 3};
    meca.gravity = -0.1f;
    meca.damping = 0.9f;
    Seed(folder, "bonemeca", 6, WriteBoneMeca(meca));
    Seed(folder, "bonerefine", 7, std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x3F});
    for (uint32_t version = 0; version <= 3; ++version) {
        RotC r;
        r.version = version;
        r.settleTime = 0.5f;
        // Even versions get one cone, odd versions two.
        r.cones.resize(version % 2 + 1);
        Seed(folder, "rotc" + std::to_string(version), 8, WriteRotC(r, Form::Ordinary));
    }
    Seed(folder, "rotr", 9, WriteRotR({2, 2, 2}));
    AnimatedPag pag;
    pag.noiseFlags = 7;
    Seed(folder, "animatedpag", 10, WriteAnimatedPag(pag));
    for (uint32_t version = 0; version <= 3; ++version) {
        AnimatedGao a;
        a.version = version;
        // Versions 0 to 2 get 0x33F, version 3 gets 0x133F; channels 4 and 5 keep their defaults.
        a.flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x100 | 0x200 | (version == 3 ? 0x1000u : 0u);
        a.channels[0] = {0, {0, 1, 0, 1, 2, 0}, 0};
        a.channels[1] = {1, {0, 1, 0, 1, 0, 0.5f, 1, 2, 0, 0}, 1};
        a.channels[2] = {3, {30, 2, 0.5f}, 1};
        a.channels[3] = {2, {0, 1, 1, 2}, 0};
        a.channels[6] = {0, {1, 2, 0, 1, 1, 0}, 1};
        Seed(folder, "animatedgao" + std::to_string(version), 11, WriteAnimatedGao(a));
    }
    // Four bone kinds in three versions make 12 seeds, such as "procbone2v3". This kind goes
    // inside the record; the leading byte stays 12.
    for (uint8_t kind = 0; kind <= 3; ++kind) {
        ProceduralBone p;
        p.kind = kind;
        for (uint32_t version = 1; version <= 3; ++version) {
            p.version = version;
            Seed(folder, "procbone" + std::to_string(kind) + "v" + std::to_string(version), 12, WriteProceduralBone(p));
        }
    }
}

// Holds the whole scene in one allocation. Its members are wired to each other by address in
// LLVMFuzzerTestOneInput, so a Chain must not be copied or moved, and the modifier bound to it
// must be destroyed first.
struct Chain {
    MATH_tdst_Matrix_ matrix[5];
    OBJ_tdst_Hierarchy_ hierarchy{};
    OBJ_tdst_Base_ base{};
    OBJ_tdst_GameObject_ objects[5]{};
    TAB_tdst_PFtable_ table{};
    OBJ_tdst_Group_ group{};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Comes before the heap is read, so whatever the setup keeps allocated is part of the baseline
    // and is not taken for a leak.
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
        MDF_BoneKinds_Register(false);
        CTimeManager::SetFixedStep(16667);
        (void)new CTimeManager();
    }
    if (size < 1) return 0;
    const uint32_t before = fuzzrig::HeapInUse();
    {
        auto* chain = new Chain();
        TAB_PFtable_Init(&chain->table, 8, 0.0f);
        for (int i = 0; i < 5; ++i) {
            MATH_SetIdentityMatrix(&chain->matrix[i]);
            // The objects hang in a line down z, half a unit apart: object 4 sits at -2.
            chain->matrix[i].T = {0.0f, 0.0f, -0.5f * static_cast<float>(i)};
            chain->objects[i].pst_GlobalMatrix = &chain->matrix[i];
            TAB_PFtable_AddElemWithDataAndResize(&chain->table, &chain->objects[i], 0);
        }
        chain->group.pst_AllObjects = &chain->table;
        // Object 1 hangs on object 0 (the spring's owner).
        chain->hierarchy.pst_Father = chain->hierarchy.pst_FatherInit = &chain->objects[0];
        MATH_SetIdentityMatrix(&chain->hierarchy.st_LocalMatrix);
        chain->hierarchy.st_LocalMatrix.T = {0.0f, 0.5f, 0.5f};
        chain->base.pst_Hierarchy = &chain->hierarchy;
        chain->objects[1].pst_Base = &chain->base;
        // Only object 1 has a base and a father; its identity flags have to agree with the
        // pointers set here.
        chain->objects[1].ul_IdentityFlags = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy;
        // With 13 kinds, a first byte of 14 picks index 1, the spring.
        const int32_t kind = kKinds[data[0] % kKindCount];
        MDF_Modifier* m = MDF_pst_Modifier_Create(&chain->objects[1], kind, nullptr);
        if (m == nullptr) std::abort();
        m->pst_Group = &chain->group;
        // A copy of exactly the record's length, without the kind byte; it is empty when the input
        // is a single byte.
        std::vector<char> record(data + 1, data + size);
        const uint32_t used = m->Load(record.data(), static_cast<uint32_t>(record.size()));
        // A result above the record's size means the load failed. A 28-byte record that reports 28
        // or less is run; one that reports 29 goes straight to destruction.
        if (used <= record.size()) {
            m->Reinit();
            // Each frame moves the clock first, then applies and unapplies. UnapplyAll is static
            // and runs for every kind, not just the lazy one.
            for (int frame = 0; frame < 4; ++frame) {
                CTimeManager::GetInstance()->Update();
                m->Apply(nullptr);
                m->Unapply(nullptr);
                MDF_Lazy::UnapplyAll();
            }
        }
        // Destroyed on both paths, and before the table and chain it points into are released.
        MDF_Modifier_Destroy(m);
        GAO_ModifierSoftBody_ClearLinks();
        TAB_PFtable_Close(&chain->table);
        delete chain;
    }
    // The test is for equality, so freeing too much aborts just as a leak does.
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
