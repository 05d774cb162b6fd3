// Shape and skeleton-information files (writer-made, refused ones
// included) and the road that loads an object's skeleton, shapes and
// default animation from the keys its object file left.
#include "engine/anim/tests/ani_test_support.h"
#include "engine/world/wor.h"
#include "tools/bigfile/bigfile_writer.h"
#include "tools/object/object_writer.h"

namespace anitest {
namespace {

namespace ow = ObjWriter;

// Checks what the animation loaders make of their files, first from bytes in memory and then
// through the keys an object carries. The file tests run tables of good and damaged inputs, where
// a refused file must give a result code and no record. The entries built here put entry i on bone
// i modulo 64 with canal i, so entry 64 would fall on bone 0 again and betray a reader that goes
// too far. The key tests take a rig, remove its skeleton, and let the loader build everything
// again from an archive or from no keys at all.
std::vector<ow::ShapeEntry> Entries(uint32_t n) {
    std::vector<ow::ShapeEntry> e;
    for (uint32_t i = 0; i < n; ++i) e.push_back({static_cast<uint8_t>(i % 64), static_cast<uint8_t>(i), 7});
    return e;
}

TEST_F(AniTest, ShapeFiles) {
    struct Case {
        const char* why;
        ow::Bytes bytes;
        ANI_tden_LoadResult_ result;
        uint16_t count;
    };
    std::vector<ow::ShapeEntry> badBone = Entries(3);
    badBone[1].bone = 64;
    // Seventy entries are cut to 64; reading on would replace the canals of bones 0 to 5 with 64
    // to 69. A count larger than the data, or a bone outside 0 to 63, refuses the whole file, with
    // nothing kept of the entries before it.
    const Case cases[] = {
        {"three entries", ow::WriteShape(Entries(3)), ANI_e_LoadOk, 3},
        {"seventy entries keep 64 and read only those", ow::WriteShape(Entries(70)), ANI_e_LoadOk, 64},
        {"a count past the entries present", ow::WriteShape(Entries(2), 5), ANI_e_LoadTruncated, 0},
        {"a bone of 64", ow::WriteShape(badBone), ANI_e_LoadBadBone, 0},
        {"no bytes", {}, ANI_e_LoadNoFile, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Left without a value, so the loader has to set it on success and on each kind of
        // failure.
        ANI_tden_LoadResult_ result;
        ANI_tdst_Shape_* shape = ANI_pst_Shape_Load(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &result);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(shape != nullptr, c.result == ANI_e_LoadOk);
        if (shape == nullptr) continue;
        EXPECT_EQ(shape->uw_Count, c.count);
        EXPECT_EQ(shape->uw_RefCount, 0);
        EXPECT_EQ(shape->auc_AICanal[0], 0) << "entry 64 (bone 0, canal 64) is not read";
        EXPECT_EQ(shape->auc_Visu[1], 7);
        // The check looks at the first bone without an entry, bone 3 for three entries. With 64
        // entries there is no such bone and the index would pass the end of the array.
        if (c.count < 64) {
            EXPECT_EQ(shape->auc_AICanal[c.count], 255) << "bones without an entry have no canal";
        }
        ANI_FreeShape(&shape);
    }
}

TEST_F(AniTest, SkeletonInformationFiles) {
    struct Case {
        const char* why;
        ow::Bytes bytes;
        ANI_tden_LoadResult_ result;
        uint8_t lodOfBone1;
        uint8_t limit;
    };
    const std::vector<uint8_t> mirror = {2, 1, 0};
    const std::vector<uint8_t> lods = {3, 4, 5};
    std::vector<uint8_t> seventy(70, 9);
    // Version 1 files carry no LOD table, so each bone gets LOD 1 and the limit stays 0 until it
    // is computed. Version 2 brings its own LODs, and its limit is 255 from the start.
    const Case cases[] = {
        {"version 1: every bone LOD 1, no limit yet", ow::WriteSkeletonInfo({1, mirror, {}}), ANI_e_LoadOk, 1, 0},
        {"version 2 with its LODs", ow::WriteSkeletonInfo({2, mirror, lods}), ANI_e_LoadOk, 4, 255},
        {"seventy bones taken as 64", ow::WriteSkeletonInfo({2, seventy, seventy}, 70), ANI_e_LoadOk, 9, 255},
        {"a count past the tables present", ow::WriteSkeletonInfo({2, mirror, lods}, 9), ANI_e_LoadTruncated, 0, 0},
        {"a header cut short", {2, 0}, ANI_e_LoadTruncated, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ANI_tden_LoadResult_ result;
        ANI_tdst_SkeletonInfoRecord_* info =
            ANI_pst_SkeletonInfo_Load(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &result);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(info != nullptr, c.result == ANI_e_LoadOk);
        if (info == nullptr) continue;
        EXPECT_EQ(info->st_Info.GetBoneLOD(1), c.lodOfBone1);
        EXPECT_EQ(info->uc_LODLimit, c.limit);
        // Only the seventy-bone file, with two tables of 70 bytes, is longer than 100 bytes and
        // stores a value for bone 63. The three-bone files leave that bone at 255.
        EXPECT_EQ(info->auc_MirrorBone[63], c.bytes.size() > 100 ? 9 : 255) << "bones past those stored";
        ANI_SkeletonInfo_ComputeBoneLODs(info);
        // Computing fills in a limit only where none was set: 0 becomes 250, while 255 stays.
        EXPECT_EQ(info->uc_LODLimit, c.limit == 0 ? 250 : c.limit);
        // The loader returns the whole record, but freeing takes the address of a pointer to the
        // information inside it.
        ANI_tdst_SkeletonInfo_* view = &info->st_Info;
        ANI_FreeSkeletonInfo(&view);
    }
}

// An archive holding a three-bone skeleton model (group, object list and
// bones), its shape and information, and a default animation.
constexpr uint32_t kAnimKey = 0x61000001, kShapeKey = 0x61000002, kGroupKey = 0x61000003, kInfoKey = 0x61000004,
                   kGolKey = 0x61000005, kBoneKey = 0x61000010;

// The files form a chain: the group names the object list, and the list names the three bones, so
// a character needs only the group's key for its skeleton. The shape puts canal 12 on bone 2 and
// the information gives that bone LOD 2, values the test looks up later.
std::vector<uint8_t> CharacterArchive() {
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kAnimKey, tw::Write(Clip(30, {1, 0, 0}, 2, 0.5f), tw::Form::Portable));
    archive.AddFile(kShapeKey, ow::WriteShape({{2, 12, 255}, {0, 3, 255}}));
    archive.AddFile(kInfoKey, ow::WriteSkeletonInfo({2, {0, 1, 2}, {1, 1, 2}}));
    archive.AddFile(kGroupKey, ow::WriteGroup(kGolKey, 0, ow::Form::Ordinary));
    archive.AddFile(kGolKey, ow::WriteObjectList({kBoneKey, kBoneKey + 1, kBoneKey + 2}, ow::Form::Ordinary));
    for (uint32_t i = 0; i < 3; ++i) {
        ow::GameObject bone;
        bone.identity = OBJ_C_IdentityFlag_BaseObject;
        bone.name = "bone";
        archive.AddFile(kBoneKey + i, ow::WriteGameObject(bone, ow::Form::Ordinary));
    }
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(archive.Build(&bytes, &error)) << error;
    return bytes;
}

TEST_F(AniTest, AnObjectsKeysLoadItsSkeletonShapeAndAnimationOnce) {
    RestartWithArchive(CharacterArchive());
    Rig rig = MakeRig(0);
    ANI_st_GameObjectAnim* rec = rig.record;
    // The rig comes with a skeleton of its own, which must go so that the loader has one to build.
    // The record's second pointer to it is cleared by hand, as the call is given only the group.
    ANI_DestroySkeleton(&rec->pst_SkeletonGroup, 0);
    rec->pst_Skeleton = nullptr;
    // The object's keys sit in fixed words of the record: 9 for the animation, 8 for the shape, 1
    // for the group and 2 for the information. Resolving reads them from there.
    rec->aul_Words[9] = kAnimKey;
    rec->aul_Words[8] = kShapeKey;
    rec->aul_Words[1] = kGroupKey;
    rec->aul_Words[2] = kInfoKey;
    ANI_ResolveRefs(rig.owner);
    ASSERT_NE(rec->pst_Skeleton, nullptr);
    EXPECT_EQ(rec->pst_Skeleton->ul_NbElems, 3u);
    EXPECT_EQ(rig.owner->pst_Base->pst_AddMatrix->l_Number, 3u) << "one gizmo per bone";
    ASSERT_NE(rec->pst_CurrentShape, nullptr);
    EXPECT_EQ(rec->pst_CurrentShape, rec->pst_DefaultShape);
    OBJ_tdst_GameObject_* third = static_cast<OBJ_tdst_GameObject_*>(rec->pst_Skeleton->p_Table[2].p_Pointer);
    EXPECT_EQ(ANI_pst_GetObjectByAICanal(rig.owner, 12), third);
    // Canal 12 leads through the shape to bone 2, the third in the table. A canal that the shape
    // does not name gives 255.
    EXPECT_EQ(ANI_uc_GetEngineCanalByAICanal(rig.owner, 12), 2);
    EXPECT_EQ(ANI_uc_GetEngineCanalByAICanal(rig.owner, 99), 255);
    ASSERT_NE(rec->pst_SkeletonInfo, nullptr);
    EXPECT_EQ(rec->pst_SkeletonInfo->GetBoneLOD(2), 2);
    ASSERT_TRUE(ANI_b_AnimValid(rec->pst_LeadAnim));
    EXPECT_EQ(rec->uc_State, ANI_C_StatePlaying);
    EXPECT_NE(third->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone, 0u);
    EXPECT_EQ(third->pst_Base->pst_Hierarchy->pst_Father, rig.owner);

    // A second resolution loads nothing again.
    TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
    ANI_ResolveRefs(rig.owner);
    EXPECT_EQ(rec->pst_Skeleton, skeleton);

    // A second character of the same keys shares the model and the
    // animation's list, each counted; either may go first.
    Rig other = MakeRig(0);
    ANI_DestroySkeleton(&other.record->pst_SkeletonGroup, 0);
    other.record->pst_Skeleton = nullptr;
    // The keys are copied from the first record, so this also relies on resolution leaving them in
    // place there.
    for (int w : {9, 8, 1, 2}) other.record->aul_Words[w] = rec->aul_Words[w];
    ANI_ResolveRefs(other.owner);
    ASSERT_EQ(other.record->pst_SkeletonModel, rec->pst_SkeletonModel);
    EXPECT_EQ(rec->pst_SkeletonModel->l_NbUsers, 2);
    EXPECT_NE(other.record->pst_Skeleton, rec->pst_Skeleton) << "each character has its own bones";
    EVE_tdst_ListTracks_* list = rec->pst_LeadAnim->st_Mixer.pst_Slots[0].pst_ListTracks;
    EXPECT_EQ(other.record->pst_LeadAnim->st_Mixer.pst_Slots[0].pst_ListTracks, list);
    EXPECT_EQ(list->l_NbRef, 2);
    OBJ_GameObject_Delete(other.owner, 0);
    // The second character is already deleted, so its entry, the last one added, must leave the
    // list of rigs.
    m_rigs.pop_back();
    EXPECT_EQ(rec->pst_SkeletonModel->l_NbUsers, 1);
    EXPECT_EQ(list->l_NbRef, 1);

    // The default animation plays at the mixer's starting frequency of 30:
    // a quarter second covers a quarter of its 30 frames.
    Frame(rig, 15.0f / 60.0f);
    // A quarter second at 30 frames a second is 7.5 of the 30 frames, so the turn of 0.5 on bone 2
    // has reached 0.5 / 4 = 0.125.
    EXPECT_NEAR(AngleZ(rig.Gizmo(2)), 0.125f, 2e-3f);
}

// With 0xFFFFFFFF for all four keys nothing is loaded and the pointers stay null, yet the flash
// matrix is still set. The object is moved before the call, so the 5 found in the flash matrix is
// the object's own y position.
TEST_F(AniTest, AnObjectWithoutKeysEndsEmptyWithItsFlashSet) {
    Rig rig = MakeRig(0);
    ANI_st_GameObjectAnim* rec = rig.record;
    ANI_DestroySkeleton(&rec->pst_SkeletonGroup, 0);
    rec->pst_Skeleton = nullptr;
    const MATH_tdst_Vector_ at = {4, 5, 6};
    MATH_SetTranslation(rig.owner->pst_GlobalMatrix, &at);
    ANI_pst_Load(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, rig.owner, nullptr);
    EXPECT_EQ(rec->pst_Skeleton, nullptr);
    EXPECT_EQ(rec->pst_LeadAnim, nullptr);
    EXPECT_EQ(rec->pst_CurrentShape, nullptr);
    EXPECT_FLOAT_EQ(OBJ_pst_GetFlashMatrix(rig.owner)->T.y, 5.0f);
}

}  // namespace
}  // namespace anitest
