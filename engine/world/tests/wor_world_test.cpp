// Worlds without files: which objects activation refuses, detaching from
// the super world (shared objects, fathers), the children-of-bones table,
// views and the universe's table of worlds.
#include "engine/world/object/act.h"
#include "engine/world/tests/world_scene_support.h"

namespace {

using worldtest::WorldTest;

class WorWorldTest : public WorldTest {
protected:
    // Some tests make the fixture's world the super world. The global is cleared before the base
    // teardown, so that it does not outlast the test that set it.
    void TearDown() override {
        WOR_SetSuperWorld(nullptr);
        WorldTest::TearDown();
    }
    static uint32_t ActiveCount(WOR_tdst_World_* w) { return w->st_ActivObjects.ul_NbElems; }
};

TEST_F(WorWorldTest, ActivationRefusesBonesInactiveKeptOutAndActiveObjects) {
    Start();
    struct Case {
        const char* what;
        uint32_t identity;
        uint32_t status;
    };
    // Each row carries the Anims identity, so an object wrongly let through would show in st_Anims
    // as well as in st_ActivObjects. The rows differ in the one thing that must stop it: the Bone
    // identity or a single status flag.
    const Case cases[] = {
        {"a bone", OBJ_C_IdentityFlag_Bone | OBJ_C_IdentityFlag_Anims, 0},
        {"inactive (0x400000)", OBJ_C_IdentityFlag_Anims, OBJ_C_ControlFlag_ForceInactive},
        {"kept out (0x4000000)", OBJ_C_IdentityFlag_Anims, OBJ_C_ControlFlag_NeverActive},
        {"already active", OBJ_C_IdentityFlag_Anims, OBJ_C_StatusFlag_Active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(c.identity);
        // Assigned whole, not or-ed in, so that the object carries just the flag under test,
        // whatever creation had set.
        o->ul_StatusAndControlFlags = c.status;
        WOR_ActivateObjectIfFlagsAllow(o, m_world);
        EXPECT_EQ(ActiveCount(m_world), 0u);
        EXPECT_EQ(m_world->st_EOT.st_Anims.ul_NbElems, 0u);
        // A refusal must leave the status as it was. In the last row Active was set by hand with
        // no table filled, so the counts stay 0 there too.
        EXPECT_EQ(o->ul_StatusAndControlFlags, c.status);
        OBJ_GameObject_Delete(o, 0);
    }
}

TEST_F(WorWorldTest, DetachingFromTheSuperWorldKeepsSharedStateAndFreesChildren) {
    Start();
    WOR_SetSuperWorld(m_world);
    OBJ_tdst_GameObject_* father = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    OBJ_tdst_GameObject_* child = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    OBJ_HierarchySet(child, father);
    for (OBJ_tdst_GameObject_* o : {father, child}) WOR_World_AttachGameObject(m_world, o, 1);
    // The starting state is asserted first, since the checks after the detach look for absence and
    // would also pass if the attach had done nothing. Only the child has a father, hence one entry
    // in st_Hierarchy.
    ASSERT_TRUE(father->ul_StatusAndControlFlags & OBJ_C_StatusFlag_HasChild);
    ASSERT_TRUE(father->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Visible);
    ASSERT_EQ(m_world->st_EOT.st_Hierarchy.ul_NbElems, 1u);

    // The count is set by hand: nonzero when the detach runs stands for a second world, without
    // having to build one.
    father->w_WorldShareCount = 1;  // another world still shares it
    // Sharing protects the object's state, not its place: it must leave this world's tables even
    // though its flags survive.
    WOR_World_DetachObject(m_world, father);
    EXPECT_EQ(TAB_pst_PFtable_GetElemWithPointer(&m_world->st_AllWorldObjects, father), nullptr);
    EXPECT_EQ(TAB_pst_PFtable_GetElemWithPointer(&m_world->st_ActivObjects, father), nullptr);
    const uint32_t status = father->ul_StatusAndControlFlags;
    EXPECT_TRUE(status & OBJ_C_StatusFlag_Active) << "shared: keeps its state";
    EXPECT_TRUE(status & OBJ_C_StatusFlag_Visible);
    // Compared with the whole mask, because a plain truth test would pass with just one of the two
    // bits set.
    EXPECT_EQ(status & 0x600000u, 0x600000u);
    // The father's leaving is also seen from the child, which is still attached: it loses its
    // father, its Hierarchy identity and its entry in st_Hierarchy.
    EXPECT_EQ(OBJ_pst_GetFather(child), nullptr);
    EXPECT_EQ(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy, 0u);
    EXPECT_EQ(m_world->st_EOT.st_Hierarchy.ul_NbElems, 0u);

    // With the count at 0 the same call takes the other path, and Active is cleared.
    child->w_WorldShareCount = 0;
    WOR_World_DetachObject(m_world, child);
    EXPECT_EQ(child->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active, 0u) << "unshared: inactive";
    for (OBJ_tdst_GameObject_* o : {father, child}) OBJ_GameObject_Delete(o, 0);
}

// Each attached object is a user of its action kit, and the kit's first
// user makes the kit a user of its actions: objects sharing a kit free it
// only with the last of them.
TEST_F(WorWorldTest, ObjectsSharingAnActionKitFreeItWithTheLastOfThem) {
    Start();
    // Taken before the kit, the action and the objects exist, so the comparison at the end covers
    // all of them.
    const uint32_t before = BytesInUse();
    ACT_st_ActionKit_* kit = ACT_pst_ActionKit_Load(nullptr, 0);
    ASSERT_NE(kit, nullptr);
    kit->uw_NumberOfAction = 1;
    kit->apst_Action[0] = ACT_pst_Action_Load(nullptr, 0);
    ASSERT_NE(kit->apst_Action[0], nullptr);
    OBJ_tdst_GameObject_* objects[2];
    for (OBJ_tdst_GameObject_*& o : objects) {
        o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Anims);
        ASSERT_NE(o->pst_Base->pst_GameObjectAnim, nullptr);
        // The kit is put in place before the attach, because attaching is what counts the object
        // as a user.
        o->pst_Base->pst_GameObjectAnim->pst_ActionKit = kit;
        WOR_World_AttachGameObject(m_world, o, 0);
    }
    // Two attaches give the kit two users. The action stays at one, since the second object adds
    // to the kit's count only.
    EXPECT_EQ(kit->uw_NbUsers, 2u);
    EXPECT_EQ(kit->apst_Action[0]->uw_NbUsers, 1u) << "one user: the kit";
    // The call takes the address of the object's own pointer: it clears that pointer and drops one
    // user, 2 to 1 here, while the kit lives on for the other object.
    ACT_FreeActionKit(&objects[0]->pst_Base->pst_GameObjectAnim->pst_ActionKit, 0);
    EXPECT_EQ(objects[0]->pst_Base->pst_GameObjectAnim->pst_ActionKit, nullptr);
    EXPECT_EQ(kit->uw_NbUsers, 1u) << "the other object still holds it";
    EXPECT_EQ(kit->apst_Action[0]->uw_NbUsers, 1u);
    // This drops the last user, so the local kit pointer must not be read from here on. That is
    // why the release is checked by the bytes in use and not by a count.
    ACT_FreeActionKit(&objects[1]->pst_Base->pst_GameObjectAnim->pst_ActionKit, 0);
    for (OBJ_tdst_GameObject_* o : objects) {
        WOR_World_DetachObject(m_world, o);
        OBJ_GameObject_Delete(o, 0);
    }
    EXPECT_EQ(BytesInUse(), before) << "the last user freed the kit and its action";
}

// An object that two loaded worlds list is merged into the super world
// once and counted by both: removing one world keeps it in the super world,
// removing the second lets it go.
TEST_F(WorWorldTest, AnObjectSharedByTwoWorldsStaysUntilBothAreRemoved) {
    Start();
    WOR_SetSuperWorld(m_world);
    WOR_tdst_World_* loaded[2];
    for (WOR_tdst_World_*& w : loaded) {
        w = WOR_pst_World_Create();
        WOR_World_InitTables(w, 8);
    }
    OBJ_tdst_GameObject_* shared = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    // The object is listed directly in both worlds' tables, without an attach, so that the merges
    // below do the counting and the filing in the super world.
    for (WOR_tdst_World_* w : loaded) TAB_PFtable_AddElemWithDataAndResize(&w->st_AllWorldObjects, shared, 0);
    auto inSuper = [&] {
        return TAB_pst_PFtable_GetElemWithPointer(&m_world->st_AllWorldObjects, shared) != nullptr;
    };
    // The first merge files the object and the second finds it there: the share count goes to 2
    // while the super world's table stays at 1 element.
    for (WOR_tdst_World_* w : loaded) WOR_MergeWorld(m_world, w, 0, nullptr);
    EXPECT_EQ(shared->w_WorldShareCount, 2);
    EXPECT_TRUE(inSuper());
    EXPECT_EQ(m_world->st_AllWorldObjects.ul_NbElems, 1u) << "merged once";
    // Each removal takes one off the share count, 2 to 1 to 0, and the object leaves the super
    // world's table only on reaching 0.
    WOR_RemoveWorld(m_world, loaded[0], 0);
    EXPECT_EQ(shared->w_WorldShareCount, 1);
    EXPECT_TRUE(inSuper()) << "the other world still lists it";
    WOR_RemoveWorld(m_world, loaded[1], 0);
    EXPECT_EQ(shared->w_WorldShareCount, 0);
    EXPECT_FALSE(inSuper());
    OBJ_GameObject_Delete(shared, 0);
    // Removal from the super world leaves the loaded worlds themselves to the test. Their tables
    // are closed first, as they are reached through the memory freed next.
    for (WOR_tdst_World_* w : loaded) {
        WOR_World_CloseTables(w);
        _MEM_Free(w);
    }
}

TEST_F(WorWorldTest, AChildOfABoneEntersTheBonesTableOnce) {
    Start();
    OBJ_tdst_GameObject_* bone = OBJ_GameObject_Create(OBJ_C_IdentityFlag_Bone | OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* middle = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* child = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    // The bone is the child's grandfather, not its father, so the child belongs in
    // st_ChildrenOfBones only if activation looks further up the chain than one step.
    OBJ_HierarchySet(middle, bone);
    OBJ_HierarchySet(child, middle);
    // The second round starts with the child already active, so its first call is refused; the
    // other calls take it out and back in. It ends active, and both tables must hold it once. Bone
    // and middle are never activated, so they add nothing to the counts.
    for (int i = 0; i < 2; ++i) {
        WOR_ActivateObjectIfFlagsAllow(child, m_world);
        WOR_DeactivateObject(child, m_world);
        WOR_ActivateObjectIfFlagsAllow(child, m_world);
    }
    EXPECT_EQ(m_world->st_EOT.st_ChildrenOfBones.ul_NbElems, 1u);
    EXPECT_EQ(m_world->st_EOT.st_Hierarchy.ul_NbElems, 1u);
    for (OBJ_tdst_GameObject_* o : {child, middle, bone}) OBJ_GameObject_Delete(o, 0);
}

// Activation appends to each engine table without searching it when the
// object is filed nowhere: one that goes in and out of activity must still be
// in every table once.
TEST_F(WorWorldTest, ReactivatedObjectIsInEachOfItsTablesOnce) {
    Start();
    const uint32_t identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Dyna |
                              OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_ColMap | OBJ_C_IdentityFlag_ZDM |
                              OBJ_C_IdentityFlag_ZDE | OBJ_C_IdentityFlag_Events;
    OBJ_tdst_GameObject_* father = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    // The two objects share an identity, but only this one gets a father. That is why the
    // hierarchy table is expected to hold 1 and the others 2.
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
    OBJ_tdst_GameObject_* other = OBJ_GameObject_Create(identity);
    OBJ_HierarchySet(o, father);
    // Activated ahead of the loop so that the tables already have another member whenever the
    // object under test comes and goes.
    WOR_ActivateObjectIfFlagsAllow(other, m_world);
    for (int i = 0; i < 3; ++i) {
        WOR_ActivateObjectIfFlagsAllow(o, m_world);
        WOR_ActivateObjectIfFlagsAllow(o, m_world);  // already active: nothing
        WOR_DeactivateObject(o, m_world);
        WOR_ActivateObjectIfFlagsAllow(o, m_world);
        // The other object now leaves while the first stays, so removal is also tried on an entry
        // that was filed before another one.
        WOR_DeactivateObject(other, m_world);
        WOR_ActivateObjectIfFlagsAllow(other, m_world);
    }
    EOT_tdst_SetOfEOT_* set = &m_world->st_EOT;
    const struct {
        const char* name;
        TAB_tdst_PFtable_* table;
        uint32_t count;
    } tables[] = {
        {"active", &m_world->st_ActivObjects, 2}, {"anims", &set->st_Anims, 2}, {"dyna", &set->st_Dyna, 2},
        {"script", &set->st_AI, 2},               {"colmap", &set->st_ColMap, 2}, {"zdm", &set->st_ZDM, 2},
        {"zde", &set->st_ZDE, 2},                 {"events", &set->st_Events, 2}, {"hierarchy", &set->st_Hierarchy, 1},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.table->ul_NbElems, t.count);
        for (OBJ_tdst_GameObject_* x : {o, other}) {
            // This object has no father and is rightly missing from the hierarchy table; looking
            // it up there would stop the test at the assert.
            if (x == other && t.table == &set->st_Hierarchy) continue;
            TAB_tdst_PFelem_* cell = TAB_pst_PFtable_GetElemWithPointer(t.table, x);
            ASSERT_NE(cell, nullptr);
            // The lookup yields a single cell, so the rest of the used part, up to p_NextElem, is
            // searched for a second copy. Together with the element count this leaves no room for
            // a duplicate.
            for (TAB_tdst_PFelem_* e = cell + 1; e < t.table->p_NextElem; ++e) EXPECT_NE(e->p_Pointer, x);
        }
    }
    for (OBJ_tdst_GameObject_* x : {o, other, father}) OBJ_GameObject_Delete(x, 0);
}

// An object can stop being active without leaving the tables: its flag
// cleared by a reinitialisation, a deactivation through another world, or
// tables moved here from the world that filed it. Activation must find it
// there rather than append it a second time.
TEST_F(WorWorldTest, AnObjectInactiveButStillFiledIsNotFiledTwice) {
    Start();
    WOR_tdst_World_* other = WOR_pst_World_Create();
    WOR_World_InitTables(other, 8);
    const uint32_t identity =
        OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Events;
    const struct {
        const char* what;
        WOR_tdst_World_* filedIn;
        // The lambdas capture nothing, which lets them convert to this plain function pointer; the
        // worlds they need therefore come in as arguments.
        void (*leave)(OBJ_tdst_GameObject_*, WOR_tdst_World_* here, WOR_tdst_World_* other);
    } cases[] = {
        {"flag cleared", m_world,
         [](OBJ_tdst_GameObject_* o, WOR_tdst_World_*, WOR_tdst_World_*) {
             o->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
         }},
        {"deactivated through another world", m_world,
         [](OBJ_tdst_GameObject_* o, WOR_tdst_World_*, WOR_tdst_World_* w) { WOR_DeactivateObject(o, w); }},
        {"tables moved here", other,
         [](OBJ_tdst_GameObject_* o, WOR_tdst_World_* here, WOR_tdst_World_* from) {
             // The move is announced before any entry changes tables. The loop then carries it out
             // by hand for the one object: append to the target, empty the source.
             WOR_NoteTablesMoving(from, here);
             TAB_tdst_PFtable_* moved[][2] = {{&from->st_ActivObjects, &here->st_ActivObjects},
                                              {&from->st_EOT.st_Anims, &here->st_EOT.st_Anims},
                                              {&from->st_EOT.st_Events, &here->st_EOT.st_Events}};
             for (auto& [source, target] : moved) {
                 TAB_PFtable_AddElemWithDataAndResize(target, o, o->ul_IdentityFlags);
                 TAB_PFtable_Clear(source);
             }
             // Without this the next activation would be refused as already active, and the search
             // for the filed entry would not be tried.
             o->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
        WOR_ActivateObjectIfFlagsAllow(o, c.filedIn);
        c.leave(o, m_world, other);
        // Whatever world filed the object, it is activated in m_world, whose tables already list
        // it. A count of 2 below would mean it was appended again.
        WOR_ActivateObjectIfFlagsAllow(o, m_world);
        for (TAB_tdst_PFtable_* t : {&m_world->st_ActivObjects, &m_world->st_EOT.st_Anims, &m_world->st_EOT.st_Events}) {
            EXPECT_EQ(t->ul_NbElems, 1u);
        }
        // One deactivation must empty the active table; a duplicate entry could be left behind
        // here.
        WOR_DeactivateObject(o, m_world);
        EXPECT_EQ(m_world->st_ActivObjects.ul_NbElems, 0u);
        WOR_ActivateObjectIfFlagsAllow(o, m_world);  // filed nowhere again: appended
        EXPECT_EQ(m_world->st_EOT.st_Anims.ul_NbElems, 1u);
        WOR_DeactivateObject(o, m_world);
        OBJ_GameObject_Delete(o, 0);
    }
    WOR_World_CloseTables(other);
    _MEM_Free(other);
}

TEST_F(WorWorldTest, ViewsReuseFreeSlotsAndTheUniverseFindsActiveWorlds) {
    Start();
    WOR_tdst_World_* w = WOR_pst_World_Create();
    WOR_World_Init(w, 4, WOR_C_InitTablesOnly);
    ASSERT_EQ(w->ul_NbViews, 1u);
    EXPECT_EQ(w->pst_View[0].f_Focale, 0.9f);
    EXPECT_EQ(w->pst_View[0].uc_Flags, WOR_C_ViewFlag_Active);
    // Moved away from the initial 0.9, so that the next check can tell a focal copied from view 0
    // from the default.
    WOR_View_SetFocale(&w->pst_View[0], 1.5f);
    EXPECT_EQ(WOR_View_Create(w), 1u) << "slot 0 is in use: the array grows";
    EXPECT_EQ(w->pst_View[1].f_Focale, 1.5f) << "a new view takes view 0's focal";
    // A slot counts as free when its update function is null. Clearing it by hand frees slot 0, so
    // the next creation returns 0 and the view count stays at 2.
    w->pst_View[0].pfn_Update = nullptr;
    EXPECT_EQ(WOR_View_Create(w), 0u) << "a free slot is reused";
    EXPECT_EQ(w->ul_NbViews, 2u);

    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    // Assigned straight to the member, which leaves lType alone.
    m.T = {1, 2, 3};
    WOR_View_SetViewPoint(&w->pst_View[1], &m, nullptr, 0, 1);
    EXPECT_EQ(w->pst_View[1].st_ViewPoint.T.z, 3.0f);
    EXPECT_TRUE(w->pst_View[1].st_ViewPoint.lType & 0x2);

    WOR_Universe_Init();
    // The plain world is filed first and the active one second, so asking for 0 must pass over
    // m_world to give w. With two worlds filed, asking for 2 gives null.
    TAB_PFtable_AddElemWithDataAndResize(&WOR_gst_Universe.st_WorldsTable, m_world, 0);
    TAB_PFtable_AddElemWithDataAndResize(&WOR_gst_Universe.st_WorldsTable, w, WOR_C_WorldActive);
    EXPECT_EQ(WOR_pst_Universe_GetActiveWorld(0), w);
    EXPECT_EQ(WOR_pst_Universe_GetActiveWorld(2), nullptr);
    // Closed before w is destroyed, so that the table does not keep a pointer to a freed world.
    TAB_PFtable_Close(&WOR_gst_Universe.st_WorldsTable);
    EXPECT_EQ(WOR_World_Destroy(w), 1);
    EXPECT_EQ(WOR_World_Destroy(nullptr), 1);
}

}  // namespace
