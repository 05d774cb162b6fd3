// Fuzzes the records of the snake chain, the spring, the pendulum, the soft
// body and its bone ellipsoid: the first byte of an input picks the kind,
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
#include "engine/modifiers/mdf_pendula.h"
#include "engine/modifiers/mdf_snake.h"
#include "engine/modifiers/mdf_softbody.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "render/model/fuzz/fuzz_rig.h"
#include "tools/object/bone_writer.h"

namespace {

constexpr int32_t kKinds[5] = {MDF_C_Modifier_Snake, MDF_C_Modifier_Spring, MDF_C_Modifier_Pendula,
                               MDF_C_Modifier_SoftBody, MDF_C_Modifier_SoftBodyColl};

void Seed(const char* folder, const std::string& name, uint8_t kind, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> input(1, kind);
    input.insert(input.end(), record.begin(), record.end());
    (void)fuzzseeds::Write(folder, name, input);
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
    Seed(folder, "ellipsoid", 4, std::vector<uint8_t>(28, 0));
}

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
    if (fuzzrig::StartOnce()) {
        MATH_InitModule();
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
        chain->objects[1].ul_IdentityFlags = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy;
        const int32_t kind = kKinds[data[0] % 5];
        MDF_Modifier* m = nullptr;
        switch (kind) {
            case MDF_C_Modifier_Snake: m = new MDF_Snake(&chain->objects[1], nullptr); break;
            case MDF_C_Modifier_Spring: m = new MDF_Spring(&chain->objects[1], nullptr); break;
            case MDF_C_Modifier_Pendula: m = new MDF_Pendula(&chain->objects[1], nullptr); break;
            case MDF_C_Modifier_SoftBody: m = new MDF_SoftBody(&chain->objects[1], nullptr); break;
            default: m = new MDF_SoftBodyColl(&chain->objects[1], nullptr); break;
        }
        m->pst_Group = &chain->group;
        std::vector<char> record(data + 1, data + size);
        const uint32_t used = m->Load(record.data(), static_cast<uint32_t>(record.size()));
        if (used <= record.size()) {
            m->Reinit();
            for (int frame = 0; frame < 4; ++frame) {
                CTimeManager::GetInstance()->Update();
                m->Apply(nullptr);
                m->Unapply(nullptr);
            }
        }
        MDF_Modifier_Destroy(m);
        GAO_ModifierSoftBody_ClearLinks();
        TAB_PFtable_Close(&chain->table);
        delete chain;
    }
    if (fuzzrig::HeapInUse() != before) std::abort();
    return 0;
}
