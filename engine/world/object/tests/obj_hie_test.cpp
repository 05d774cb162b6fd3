// Hierarchy order (fathers first, also after a father changes), matrices
// of children, gizmos, groups and object lists.
#include "engine/world/object/eot.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
using ObjWriter::Form;

// Runs the world's hierarchy pass and the father, gizmo and group functions on small sets of
// objects, most of them made in code and some loaded from an archive. Make creates an object
// placed on the x axis, marks it as in the engine and hands it to the fixture for clean-up; Link
// writes a father and a local offset without any of the table work OBJ_HierarchySet does. Tests
// that use Link therefore file their objects in the hierarchy table themselves. Expected positions
// are plain sums along x.
class HieTest : public WorldTest {
protected:
    // Owned files the object in m_objects, so a test that deletes such an object by hand must also
    // take its entry out.
    OBJ_tdst_GameObject_* Make(uint32_t identity, float x) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
        MATH_tdst_Vector_ p = {x, 0, 0};
        OBJ_SetAbsolutePosition(o, &p);
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        return Owned(o);
    }
};

// Sets a child's father and local translation directly (as a loaded file does).
void Link(OBJ_tdst_GameObject_* child, OBJ_tdst_GameObject_* father, float localX) {
    // The current and the initial father are set together. The global matrix keeps its old value
    // until the hierarchy pass has run.
    child->pst_Base->pst_Hierarchy->pst_Father = father;
    child->pst_Base->pst_Hierarchy->pst_FatherInit = father;
    MATH_tdst_Vector_ t = {localX, 0, 0};
    MATH_SetTranslation(&child->pst_Base->pst_Hierarchy->st_LocalMatrix, &t);
}

TEST_F(HieTest, FathersAreComputedBeforeSonsOncePerFrame) {
    Start();
    OBJ_tdst_GameObject_* a = Make(0, 100);  // top, not in the table
    OBJ_tdst_GameObject_* b = Make(0x401000, 0);
    OBJ_tdst_GameObject_* c = Make(0x401000, 0);
    Link(b, a, 10);
    Link(c, b, 1);
    // Filed sons first: C, then B.
    TAB_PFtable_AddElemWithDataAndResize(&m_world->st_EOT.st_Hierarchy, c, c->ul_IdentityFlags);
    TAB_PFtable_AddElemWithDataAndResize(&m_world->st_EOT.st_Hierarchy, b, b->ul_IdentityFlags);
    // The pass advances the counter, so the old value is kept: objects are marked as processed
    // under the number the pass started with.
    const uint32_t frame = m_world->ul_HieCounter;
    OBJ_HierarchyMainCall(m_world);
    // A stands at 100, so B is 100 + 10 = 110 and C is 110 + 1 = 111. Handling C first, in table
    // order, would have used B's old global of 0 and given 1.
    EXPECT_EQ(b->pst_GlobalMatrix->T.x, 110.0f);
    EXPECT_EQ(c->pst_GlobalMatrix->T.x, 111.0f) << "C used B's new global";
    EXPECT_EQ(m_world->ul_HieCounter, frame + 1);
    EXPECT_TRUE(OBJ_b_HasBeenProcess(b, frame, OBJ_C_ProcessedHie));
    EXPECT_TRUE(OBJ_b_HasBeenProcess(c, frame, OBJ_C_ProcessedHie));

    // The father changes: C now hangs on A directly, B on C.
    Link(c, a, 2);
    Link(b, c, 3);
    MATH_tdst_Vector_ moved = {200, 0, 0};
    OBJ_SetAbsolutePosition(a, &moved);
    OBJ_HierarchyMainCall(m_world);
    EXPECT_EQ(c->pst_GlobalMatrix->T.x, 202.0f);
    EXPECT_EQ(b->pst_GlobalMatrix->T.x, 205.0f);
    EXPECT_EQ(m_world->ul_HieCounter, frame + 2);

    // A father that is not in the engine still gives its global matrix.
    a->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine;
    OBJ_HierarchyMainCall(m_world);
    EXPECT_EQ(c->pst_GlobalMatrix->T.x, 202.0f);
    // The two entries were filed by hand and are removed by hand, before the fixture lets go of
    // the objects.
    TAB_PFtable_Clear(&m_world->st_EOT.st_Hierarchy);
}

TEST_F(HieTest, SettingAndResettingAFather) {
    Start();
    OBJ_tdst_GameObject_* father = Make(0, 5);
    OBJ_tdst_GameObject_* bone = Make(0x1, 0);
    OBJ_tdst_GameObject_* child = Make(0x1000, 8);
    EXPECT_EQ(OBJ_HierarchySet(child, nullptr), nullptr) << "no record: nothing changes";
    EXPECT_FALSE(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy);
    // The child is made active before it gets a father, so the table counts below are those of an
    // active object.
    child->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Active;
    // The return value is the father held until now, which is null on this first call and the old
    // father on the later ones.
    EXPECT_EQ(OBJ_HierarchySet(child, father), nullptr);
    EXPECT_EQ(OBJ_pst_GetFather(child), father);
    // The child stands at 8 and its father at 5, which leaves a local x of 8 - 5 = 3. The child
    // itself does not move.
    EXPECT_EQ(OBJ_pst_GetLocalMatrix(child)->T.x, 3.0f) << "local = global x inverse(father)";
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Hierarchy), 1u);
    EXPECT_EQ(OBJ_HierarchySet(child, bone), father);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_ChildrenOfBones), 1u) << "a child of a bone";
    // Removing the father undoes the whole set-up: the identity bit goes and the child leaves both
    // the hierarchy table and the table for children of bones.
    EXPECT_EQ(OBJ_HierarchySet(child, nullptr), bone);
    EXPECT_FALSE(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_Hierarchy), 0u);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(&m_world->st_EOT.st_ChildrenOfBones), 0u);
}

TEST_F(HieTest, ALocalScaleNearOneIsDropped) {
    Start();
    OBJ_tdst_GameObject_* father = Make(0, 0);
    OBJ_tdst_GameObject_* child = Make(0x401000, 0);
    child->pst_Base->pst_Hierarchy->pst_Father = father;
    // The father has no scale of its own, so the child's local scale would be 1.0005. That is
    // close enough to 1 for both the scale type bit and the stored value to be cleared.
    MATH_tdst_Vector_ scale = {1.0005f, 1.0f, 1.0f};
    MATH_SetScale(child->pst_GlobalMatrix, &scale);
    OBJ_ComputeLocalWhenHie(child);
    EXPECT_EQ(OBJ_pst_GetLocalMatrix(child)->lType & MATH_Ci_Scale, 0);
    EXPECT_EQ(OBJ_pst_GetLocalMatrix(child)->Sx, 0.0f);
}

TEST_F(HieTest, BoneGizmosResolveToMatricesOrNull) {
    Start();
    OBJ_tdst_GameObject_* bone = Make(0x1000, 0);
    OBJ_GameObject_AllocateGizmo(bone, 4, false);
    ASSERT_EQ(bone->pst_Base->pst_AddMatrix->l_Number, 4u);
    OBJ_tdst_GameObject_* owner = Make(0x1000, 0);
    // The last argument chooses the kind of entry: here they are references to another object's
    // matrices, while the bone's own four entries are matrices.
    OBJ_GameObject_AllocateGizmo(owner, 3, true);
    EXPECT_EQ(owner->ul_IdentityFlags & 0x1200000u, 0x1200000u);
    auto* entries = static_cast<OBJ_tdst_GizmoPtr_*>(owner->pst_Base->pst_AddMatrix->dst_Gizmo);
    // One entry for each outcome: the special number for the bone's global matrix, a valid gizmo
    // index, and index 5, which is outside 0 to 3. All start with a null matrix, so what is
    // checked comes from the update.
    entries[0] = {nullptr, bone, OBJ_C_GizmoGlobalMatrix};
    entries[1] = {nullptr, bone, 3};
    entries[2] = {nullptr, bone, 5};
    OBJ_Gizmo_UpdateGizmoPtr(owner);
    EXPECT_EQ(entries[0].pst_Matrix, bone->pst_GlobalMatrix);
    EXPECT_EQ(entries[1].pst_Matrix, static_cast<MATH_tdst_Matrix_*>(bone->pst_Base->pst_AddMatrix->dst_Gizmo) + 3);
    EXPECT_EQ(entries[2].pst_Matrix, nullptr) << "index 5 of 4 gizmos";
}

TEST_F(HieTest, GroupsLoadDuplicateWithTheirHierarchyAndFreeAtTheLastUser) {
    constexpr uint32_t kGroup = 0x03000001, kGol = 0x02000001, kTop = 0x01000001, kSon = 0x01000002, kOut = 0x01000003;
    ObjWriter::GameObject top, son, outside;
    son.identity = 0x401000;
    son.fatherKey = kTop;
    outside.identity = 0x401000;
    outside.fatherKey = kOut;
    BigWriter::ArchiveWriter archive;
    archive.AddFile(kGroup, ObjWriter::WriteGroup(kGol, 9, Form::Ordinary));
    // The middle key names no object, yet it keeps its place in the list: the top has rank 0, the
    // son rank 2, and rank 3 is past the end.
    archive.AddFile(kGol, ObjWriter::WriteObjectList({kTop, 0xFFFFFFFF, kSon}, Form::Ordinary));
    archive.AddFile(kTop, ObjWriter::WriteGameObject(top, Form::Ordinary));
    archive.AddFile(kSon, ObjWriter::WriteGameObject(son, Form::Ordinary));
    archive.AddFile(kOut, ObjWriter::WriteGameObject(outside, Form::Ordinary));
    Start(&archive);
    LOA_gb_SpeedMode = 0;
    auto* group = reinterpret_cast<OBJ_tdst_Group_*>(Resolve(kGroup, &GRP_ul_LoadGrpCallback));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ul_Flags, 9u);
    OBJ_tdst_GameObject_* loadedTop = OBJ_pst_GroupGetByRank(group, 0);
    OBJ_tdst_GameObject_* loadedSon = OBJ_pst_GroupGetByRank(group, 2);
    ASSERT_NE(loadedTop, nullptr);
    ASSERT_NE(loadedSon, nullptr);
    EXPECT_EQ(OBJ_pst_GroupGetByRank(group, 1), nullptr) << "a hole cell returns its hole value";
    EXPECT_EQ(OBJ_pst_GroupGetByRank(group, 3), nullptr);
    EXPECT_EQ(OBJ_pst_GetFather(loadedSon), loadedTop);

    // A group of the two, duplicated: the son's copy hangs on the top's copy.
    OBJ_tdst_Group_* pair = GRP_pst_CreateNewGroup();
    OBJ_AddInGroup(pair, loadedTop);
    OBJ_AddInGroup(pair, loadedSon);
    pair->ul_Flags = 9;
    OBJ_tdst_Group_* copy = GRP_pst_CreateNewGroup();
    GRP_DuplicateGroupObjects(m_world, pair, copy);
    EXPECT_EQ(copy->ul_Flags, 9u);
    OBJ_tdst_GameObject_* copyTop = OBJ_pst_GroupGetByRank(copy, 0);
    OBJ_tdst_GameObject_* copySon = OBJ_pst_GroupGetByRank(copy, 1);
    ASSERT_NE(copySon, nullptr);
    EXPECT_NE(copyTop, loadedTop);
    EXPECT_EQ(OBJ_pst_GetFather(copySon), copyTop);
    EXPECT_EQ(copySon->pst_Base->pst_Hierarchy->pst_FatherInit, copyTop);
    EXPECT_FALSE(copyTop->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated) << "released like a loaded object";
    // A pointer that belongs to no object of the group is handed back unchanged; a member is
    // exchanged for the copy at its place.
    EXPECT_EQ(GRP_pst_CorresGAO(pair, copy, reinterpret_cast<OBJ_tdst_GameObject_*>(uintptr_t{2})),
              reinterpret_cast<OBJ_tdst_GameObject_*>(uintptr_t{2}));
    EXPECT_EQ(GRP_pst_CorresGAO(pair, copy, loadedSon), copySon);

    // An object whose father lies outside the group: its copy has no father.
    auto* outsider = reinterpret_cast<OBJ_tdst_GameObject_*>(Resolve(kOut, &OBJ_ul_GameObjectCallback));
    ASSERT_NE(outsider, nullptr);
    OBJ_tdst_Group_* single = GRP_pst_CreateNewGroup();
    OBJ_tdst_GameObject_* stranger = Make(0x401000, 0);
    stranger->pst_Base->pst_Hierarchy->pst_FatherInit = outsider;
    // The object is added twice on purpose, and the table must still hold it once.
    OBJ_AddInGroup(single, stranger);
    OBJ_AddInGroup(single, stranger);
    EXPECT_EQ(TAB_ul_PFtable_GetNbElems(single->pst_AllObjects), 1u);
    OBJ_tdst_Group_* singleCopy = GRP_pst_CreateNewGroup();
    GRP_DuplicateGroupObjects(m_world, single, singleCopy);
    OBJ_tdst_GameObject_* strangerCopy = OBJ_pst_GroupGetByRank(singleCopy, 0);
    EXPECT_EQ(strangerCopy->pst_Base->pst_Hierarchy->pst_Father, nullptr);
    EXPECT_EQ(strangerCopy->pst_Base->pst_Hierarchy->pst_FatherInit, nullptr);

    // The last user's detach frees the group and its table.
    for (OBJ_tdst_GameObject_* o : {copyTop, copySon, strangerCopy, loadedTop, loadedSon, outsider}) {
        WOR_DeactivateObject(o, m_world);
        Owned(o);
    }
    const uint32_t before = BytesInUse();
    OBJ_tdst_GameObject_* member = Make(0x802000, 0);
    OBJ_tdst_Group_* shared = GRP_pst_CreateNewGroup();
    // With a single user counted, the detach below is the last one and has to free the group as
    // well as clear the member's pointer and identity bit.
    shared->l_NbUsers = 1;
    member->pst_Extended->pst_Group = shared;
    GRP_ObjDetachGroup(member, 0);
    EXPECT_EQ(member->pst_Extended->pst_Group, nullptr);
    EXPECT_FALSE(member->ul_IdentityFlags & OBJ_C_IdentityFlag_Group);
    // Make filed this member last. Its entry is dropped because the test deletes it here, and the
    // fixture must not delete it a second time.
    m_objects.pop_back();
    OBJ_GameObject_Delete(member, 0);
    EXPECT_EQ(BytesInUse(), before);
    // The shared group is missing from the list because the detach has already freed it.
    for (OBJ_tdst_Group_* g : {group, pair, copy, single, singleCopy}) OBJ_FreeGroup(g);
}

}  // namespace
