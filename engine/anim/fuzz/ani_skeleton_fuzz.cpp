// Fuzzes the shape and skeleton-information readers: the first byte of an
// input picks the reader (even: shape, odd: skeleton information), the rest
// is the file. An accepted shape becomes the current shape of a character
// of 64 bones and every canal is looked up and changed through it; accepted
// skeleton information is read for every bone and mirrored bone. Seeds are
// made by the object writer into SKELETON_FUZZ_SEED_DIR when it is set.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cmake/fuzz_seeds.h"
#include "engine/anim/ani.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "tools/object/object_writer.h"

namespace {

namespace ow = ObjWriter;

// Feeds arbitrary bytes to the shape and skeleton-information loaders and aborts when an accepted
// result breaks a limit. Start builds one character, kept in g_character for the whole process,
// and each accepted shape is lent to it by UseShape and then freed. Skeleton information is
// checked by itself, without the character. Because the character outlives each input, an input
// has to leave no pointer to its own data behind.
void WriteSeeds() {
    const char* folder = fuzzseeds::Folder("SKELETON_FUZZ_SEED_DIR");
    if (folder == nullptr) return;
    std::vector<ow::ShapeEntry> many;
    // Bones run from 0 to 63 and then 0 to 5 again, so the list has 70 entries, six more than the
    // 64 an accepted shape may report.
    for (int i = 0; i < 70; ++i) many.push_back({static_cast<uint8_t>(i % 64), static_cast<uint8_t>(i), 254});
    (void)fuzzseeds::Write(folder, "shape_small", ow::WriteShape({{2, 12, 253}, {0, 3, 254}, {63, 255, 7}}), {0});
    (void)fuzzseeds::Write(folder, "shape_many", ow::WriteShape(many), {0});
    std::vector<uint8_t> mirror, lod;
    for (int i = 0; i < 64; ++i) {
        mirror.push_back(static_cast<uint8_t>(63 - i));
        lod.push_back(static_cast<uint8_t>(i % 16));
    }
    (void)fuzzseeds::Write(folder, "skeleton_v1", ow::WriteSkeletonInfo({1, {1, 0, 2}, {}}), {1});
    (void)fuzzseeds::Write(folder, "skeleton_v2", ow::WriteSkeletonInfo({2, mirror, lod}), {1});
}

// Lives until the process ends; the session and the clock are kept here because the engine calls
// made for later inputs run on top of them.
struct Character {
    BigfileSession session;
    CTimeManager* clock = nullptr;
    OBJ_tdst_GameObject_* owner = nullptr;
    ANI_st_GameObjectAnim* record = nullptr;
};
Character* g_character = nullptr;

// Aborts on any failed step, since no input could be judged on a half-built character.
Character* Start() {
    auto* c = new Character;
    if (!c->session.Start(nullptr)) std::abort();
    c->clock = new CTimeManager;
    ANI_InitModule();
    c->owner = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                     OBJ_C_IdentityFlag_Anims);
    if (c->owner == nullptr) std::abort();
    MATH_SetIdentityMatrix(c->owner->pst_GlobalMatrix);
    c->record = c->owner->pst_Base->pst_GameObjectAnim;
    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    for (int i = 0; i < 64; ++i) {
        OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
        if (bone == nullptr) std::abort();
        MATH_SetIdentityMatrix(bone->pst_GlobalMatrix);
        OBJ_AddInGroup(group, bone);
    }
    group->l_NbUsers = 1;
    // The record gets both the group and its object table, and ANI_InitSkeleton runs only once the
    // group holds all 64 bones.
    c->record->pst_SkeletonGroup = group;
    c->record->pst_Skeleton = group->pst_AllObjects;
    ANI_InitSkeleton(group, c->owner);
    OBJ_GameObject_AllocateGizmo(c->owner, 64, false);
    return c;
}

// Tries all 256 values an unsigned char canal can take, so canals the shape does not name are
// looked up as well.
void UseShape(ANI_tdst_Shape_* shape) {
    ANI_st_GameObjectAnim* rec = g_character->record;
    rec->pst_CurrentShape = shape;
    ANI_ApplyShape(g_character->owner);
    for (int canal = 0; canal < 256; ++canal) {
        (void)ANI_pst_GetObjectByAICanal(g_character->owner, static_cast<unsigned char>(canal));
        (void)ANI_uc_GetEngineCanalByAICanal(g_character->owner, static_cast<unsigned char>(canal));
        // Odd canals are switched on with 253 and even ones with 254; the call after it passes 254
        // and 0 for every canal.
        ANI_ChangeBoneShape(g_character->owner, static_cast<unsigned char>(canal), canal & 1 ? 253 : 254, 1);
        ANI_ChangeBoneShape(g_character->owner, static_cast<unsigned char>(canal), 254, 0);
    }
    // The caller frees the shape next, so the lasting record must let go of it here.
    rec->pst_CurrentShape = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    g_character = Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 1 || size > (1u << 16)) return 0;
    // A copy the size of the input, so that reading past it is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if ((data[0] & 1) == 0) {
        ANI_tdst_Shape_* shape = ANI_pst_Shape_Load(bytes.data(), length, nullptr);
        if (shape == nullptr) return 0;
        // A longer list may be refused or cut by the loader, but a count above 64 must not come
        // out of it.
        if (shape->uw_Count > 64) std::abort();
        UseShape(shape);
        ANI_FreeShape(&shape);
        return 0;
    }
    ANI_tdst_SkeletonInfoRecord_* info = ANI_pst_SkeletonInfo_Load(bytes.data(), length, nullptr);
    if (info == nullptr) return 0;
    ANI_SkeletonInfo_ComputeBoneLODs(info);
    uint32_t sum = 0;
    // Going to 70 also asks for bones past the end of a 64-bone skeleton.
    for (uint32_t bone = 0; bone < 70; ++bone) {
        sum += info->st_Info.GetBoneLOD(bone);
        // The mirror table is read only below the bone count; past it, 255 stands in and tests the
        // LOD lookup with a large index.
        const uint8_t mirror = bone < info->st_Info.ul_NbBones ? info->st_Info.puc_MirrorBone[bone] : 255;
        sum += info->st_Info.GetBoneLOD(mirror);
    }
    // Each of the 70 rounds adds two LODs of at most 15, so the sum may reach 2100 and no more.
    if (info->uc_LODLimit == 0 || sum > 70u * 2u * 15u) std::abort();
    ANI_tdst_SkeletonInfo_* view = &info->st_Info;
    ANI_FreeSkeletonInfo(&view);
    return 0;
}
