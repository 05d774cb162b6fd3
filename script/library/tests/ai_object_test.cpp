// The script object functions: the frame's destroyed list, control flags
// and the tables they move objects between, names, binding, re-initialising
// and duplicating with the script's start callbacks, groups and leaving a
// hierarchy on deactivation.
#include <cstring>

#include "engine/base/bigfile/big.h"
#include "engine/world/object/obj_hie.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/decision/ai_system.h"
#include "script/library/ai_object.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Drives the script object functions on the rig's objects and checks three kinds of trace: flags,
// the world's tables, and the calls recorded in m_calls. IsActive looks an object up in the active
// table, which shows whether a flag change really moved it. Re-initialising passes through the
// engine hook and the script callbacks, so those tests compare m_calls.reinits and CallbacksOf.
// Globals, keys and records that a test installs are withdrawn at its end, before the fixture
// deletes the objects.
bool IsActive(WOR_tdst_World_* world, OBJ_tdst_GameObject_* o) {
    return TAB_pst_PFtable_GetElemWithPointer(&world->st_ActivObjects, o) != nullptr;
}

using ObjectTest = LibraryTest;

TEST_F(ObjectTest, DestroyAnswersForTheRunningObjectAndRecordsTwoHundredAFrame) {
    OBJ_tdst_GameObject_* me = Make(0);
    OBJ_tdst_GameObject_* other = Make(0);
    AI_gpst_CurrentGameObject = me;
    EXPECT_EQ(AI_EvalFunc_OBJMe_C(), me);
    // The answer tells the script whether to go on: destroying the running object stops it,
    // destroying another does not.
    EXPECT_EQ(AI_EvalFunc_OBJDestroy_C(me), AI_C_ResStopKeep);
    EXPECT_EQ(AI_EvalFunc_OBJDestroy_C(other), AI_C_ResNothing) << "also when it is not made at run time";
    EXPECT_TRUE(IsActive(m_world, other)) << "a loaded object is not destroyed";
    // With the two calls above this makes 252 requests, more than the list holds, so the count
    // must stop at the limit. Repeats are recorded too: with only two different objects the list
    // could not fill otherwise.
    for (int i = 0; i < 250; ++i) (void)AI_EvalFunc_OBJDestroy_C(other);
    EXPECT_EQ(WOR_gi_NumKilledGO, WOR_C_MaxKilledGO);
    EXPECT_EQ(WOR_AllKilledGO[0], me);
    WOR_ResetKillGO();
    EXPECT_EQ(WOR_gi_NumKilledGO, 0);
    AI_gpst_CurrentGameObject = nullptr;
}

// An object's decision context goes back to the system that holds it, which
// lets go of its reference; a context the system does not hold is left.
TEST_F(ObjectTest, AnObjectsDecisionContextIsDestroyedByTheSystemHoldingIt) {
    OBJ_tdst_GameObject_* o = Make(0);
    ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(o));
    // Remembered because Get may create the system; it is destroyed at the end only if this test
    // brought it into being.
    const bool existed = AI_System::msp_AI_System != nullptr;
    AI_System* system = AI_System::Get();
    const uint32_t refs = system->m_ulRefCount;
    // Two extra references keep the count above zero when the context gives one back.
    system->m_ulRefCount = refs + 2;
    auto* held = new AI_SystemContext();
    // From here the context is the system's to dispose of, and the test does not delete it.
    system->m_apContexts[1] = held;
    o->pst_Extended->pst_SystemContext = held;
    OBJ_DestroyAISystemContext(o);
    EXPECT_EQ(o->pst_Extended->pst_SystemContext, nullptr);
    EXPECT_EQ(system->m_apContexts[1], nullptr);
    EXPECT_EQ(system->m_ulRefCount, refs + 1);

    // A local object, so it may only be unhooked, not deleted; the count must stay where the first
    // call left it.
    AI_SystemContext stranger;
    o->pst_Extended->pst_SystemContext = &stranger;
    OBJ_DestroyAISystemContext(o);
    EXPECT_EQ(o->pst_Extended->pst_SystemContext, nullptr);
    EXPECT_EQ(system->m_ulRefCount, refs + 1) << "nothing released for a context it does not hold";
    system->m_ulRefCount = refs;
    if (!existed) AI_System::Destroy();
}

TEST_F(ObjectTest, DuplicateMakesARunTimeCopyThatDestroyRemoves) {
    OBJ_tdst_GameObject_* model = MakeScripted(1.0f);
    MATH_tdst_Vector_ at = {5, 6, 7};
    // The given position wins over the model's own, which is at x = 1.
    OBJ_tdst_GameObject_* copy = AI_EvalFunc_OBJDuplicate_C(model, &at, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->ul_IdentityFlags & OBJ_C_IdentityFlag_Generated);
    EXPECT_EQ(copy->pst_GlobalMatrix->T.x, 5.0f);
    EXPECT_EQ(copy->pst_GlobalMatrix->T.z, 7.0f);
    EXPECT_EQ(copy->pst_World, m_world);
    ASSERT_EQ(m_calls.reinits.size(), 1u);
    EXPECT_EQ(m_calls.reinits[0], std::make_pair(copy, 13));
    // The order matters: the pre-init callback runs before the init one, and each runs once.
    EXPECT_EQ(CallbacksOf(copy), (std::vector<int32_t>{AI_C_CbPreInit, AI_C_CbInit}));
    // The copy is not in m_objects, so this call is what removes it. It succeeds where a loaded
    // object is kept because the copy is marked as generated. Afterwards only its address is
    // compared.
    EXPECT_EQ(AI_EvalFunc_OBJDestroy_C(copy), AI_C_ResNothing);
    EXPECT_EQ(TAB_pst_PFtable_GetElemWithPointer(&m_world->st_AllWorldObjects, copy), nullptr);

    memtest::ReportRecorder report;
    EXPECT_EQ(AI_EvalFunc_OBJDuplicate_C(nullptr, &at, nullptr), nullptr);
    EXPECT_TRUE(report.Saw("OBJDuplicate"));
}

TEST_F(ObjectTest, ReinitRunsTheStartCallbacksOnlyForModesFEAndFF) {
    struct Case {
        int mode;
        bool callbacks;
    };
    // The low byte of the mode decides, so 0x1FE counts as 0xFE, yet the hook receives the mode
    // uncut. Mode 13 runs no callbacks here, although a duplicate, which is re-initialised with
    // 13, does get them.
    const Case cases[] = {{13, false}, {0xFE, true}, {0xFF, true}, {0x1FE, true}, {0xFD, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new object for each case, so its list of callbacks starts empty.
        OBJ_tdst_GameObject_* o = MakeScripted();
        AI_EvalFunc_OBJReinit_C(o, c.mode);
        ASSERT_FALSE(m_calls.reinits.empty());
        EXPECT_EQ(m_calls.reinits.back(), std::make_pair(o, c.mode));
        EXPECT_EQ(CallbacksOf(o).size(), c.callbacks ? 2u : 0u);
    }
}

TEST_F(ObjectTest, ControlFlagsMoveTheObjectBetweenTables) {
    OBJ_tdst_GameObject_* o = Make(0);
    ASSERT_TRUE(IsActive(m_world, o));
    // The second argument holds the bits to set and the third those to clear; the control flags
    // after the change come back.
    int r = AI_EvalFunc_OBJ_FlagsControlSet_C(o, OBJ_C_ControlFlag_ForceInactive, 0);
    EXPECT_TRUE(r & OBJ_C_ControlFlag_ForceInactive);
    EXPECT_FALSE(IsActive(m_world, o));
    EXPECT_FALSE(o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Active);
    const uint32_t before = o->ul_StatusAndControlFlags;
    EXPECT_EQ(AI_EvalFunc_OBJ_FlagsControlSet_C(o, OBJ_C_ControlFlag_ForceInactive, 0), r);
    EXPECT_EQ(o->ul_StatusAndControlFlags, before) << "a second identical call changes nothing";
    r = AI_EvalFunc_OBJ_FlagsControlSet_C(o, 0, OBJ_C_ControlFlag_ForceInactive);
    EXPECT_FALSE(r & OBJ_C_ControlFlag_ForceInactive);
    EXPECT_TRUE(IsActive(m_world, o)) << "reactivated";
    // The status bits lie in the low half of the word and are masked out of the answer.
    EXPECT_EQ(r & 0xFFFF, 0) << "only the control flags come back";

    AI_EvalFunc_OBJ_FlagInvisibleSet_C(o, 1);
    EXPECT_TRUE(o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
    // Hiding sets the culled status at once along with the control flag, and showing clears both.
    EXPECT_TRUE(o->ul_StatusAndControlFlags & OBJ_C_StatusFlag_Culled);
    EXPECT_TRUE(AI_EvalFunc_OBJ_FlagsStatusGet_C(o) & OBJ_C_StatusFlag_Culled);
    AI_EvalFunc_OBJ_FlagInvisibleSet_C(o, 0);
    EXPECT_FALSE(o->ul_StatusAndControlFlags & (OBJ_C_ControlFlag_ForceInvisible | OBJ_C_StatusFlag_Culled));

    // Null objects: neutral answers.
    EXPECT_EQ(AI_EvalFunc_OBJ_FlagsControlSet_C(nullptr, 1 << 20, 0), 0);
    EXPECT_EQ(AI_EvalFunc_OBJ_FlagsStatusGet_C(nullptr), 0);
    // An address of all ones counts as no object too, so it must be caught before it is read.
    AI_EvalFunc_OBJ_FlagInvisibleSet_C(reinterpret_cast<OBJ_tdst_GameObject_*>(static_cast<intptr_t>(-1)), 1);
}

TEST_F(ObjectTest, ReactivationRunsTheStartCallbacksUnlessSuppressed) {
    OBJ_tdst_GameObject_* o = MakeScripted();
    AI_EvalFunc_OBJ_FlagInactiveSet_C(o, 1);
    // Neither the activation in MakeScripted nor the deactivation runs a callback; only the return
    // from inactive does.
    EXPECT_TRUE(CallbacksOf(o).empty());
    AI_EvalFunc_OBJ_FlagInactiveSet_C(o, 0);
    EXPECT_EQ(CallbacksOf(o), (std::vector<int32_t>{AI_C_CbPreInit, AI_C_CbInit}));
    AI_EvalFunc_OBJ_FlagInactiveSet_C(o, 0);
    EXPECT_EQ(CallbacksOf(o).size(), 2u) << "already active: nothing";
}

TEST_F(ObjectTest, DeactivationWithoutInitialFatherLeavesTheHierarchy) {
    OBJ_tdst_GameObject_* father = Make(0, 10.0f);
    OBJ_tdst_GameObject_* child = Make(OBJ_C_IdentityFlag_BaseObject, 12.0f);
    (void)OBJ_HierarchySet(child, father);
    ASSERT_TRUE(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy);
    MATH_tdst_Vector_ moved = {20, 0, 0};
    // The child sits 2 beyond its father, 12 against 10, so with the father at 20 it belongs at
    // 22. Leaving the hierarchy must fix that position, not the old 12.
    OBJ_SetAbsolutePosition(father, &moved);
    AI_EvalFunc_OBJ_FlagInactiveSet_C(child, 1);
    EXPECT_FALSE(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy);
    EXPECT_EQ(child->pst_Base->pst_Hierarchy, nullptr);
    EXPECT_EQ(child->pst_GlobalMatrix->T.x, 22.0f) << "the global matrix followed the father first";

    OBJ_tdst_GameObject_* kept = Make(OBJ_C_IdentityFlag_BaseObject, 1.0f);
    (void)OBJ_HierarchySet(kept, father);
    // Marks the father as the initial one, which is what makes deactivation keep the link.
    kept->pst_Base->pst_Hierarchy->pst_FatherInit = father;
    AI_EvalFunc_OBJ_FlagInactiveSet_C(kept, 1);
    EXPECT_TRUE(kept->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) << "a file's father stays";
}

TEST_F(ObjectTest, IdentityCapabilitiesAndGraphicType) {
    OBJ_tdst_GameObject_* o = MakeScripted();
    EXPECT_EQ(static_cast<uint32_t>(AI_EvalFunc_OBJ_FlagsIdentityGet_C(o)), o->ul_IdentityFlags);
    // One shared bit is enough for a 1: the object has the message flag but not 0x1.
    EXPECT_EQ(AI_EvalFunc_OBJ_FlagsIdentityTest_C(o, OBJ_C_IdentityFlag_Msg | 0x1), 1);
    EXPECT_EQ(AI_EvalFunc_OBJ_FlagsIdentityTest_C(o, 0x1), 0);
    AI_EvalFunc_OBJ_CapaSet_C(o, 0x10005, 0);
    EXPECT_EQ(AI_EvalFunc_OBJ_CapaTest_C(o, -1), 0x5) << "masks cut to 16 bits";
    // Bits are set and cleared in one call: 5 with 2 is 7, and without 4 it is 3.
    AI_EvalFunc_OBJ_CapaSet_C(o, 0x2, 0x4);
    EXPECT_EQ(AI_EvalFunc_OBJ_CapaTest_C(o, 0xF), 0x3);
    OBJ_tdst_GameObject_* plain = Make(0);
    EXPECT_EQ(AI_EvalFunc_OBJ_CapaTest_C(plain, -1), 0) << "no extended part";
    {
        memtest::ReportRecorder report;
        AI_EvalFunc_OBJ_CapaSet_C(plain, 1, 0);
        EXPECT_TRUE(report.Saw("no extended part"));
    }
    EXPECT_EQ(AI_EvalFunc_OBJ_GroTypeGet_C(nullptr), 0);
    EXPECT_EQ(AI_EvalFunc_OBJ_GroTypeGet_C(plain), 0) << "no visual";
}

TEST_F(ObjectTest, NamesShareOneBuffer) {
    OBJ_tdst_GameObject_* loaded = Make(0);
    OBJ_tdst_GameObject_* made = Make(0);
    BFManager::GetInstance()->AddAddressWithKey(0x1A2B, reinterpret_cast<uintptr_t>(loaded));
    char* name = AI_EvalFunc_OBJNameGet_C(loaded);
    // Checked before the next call, which overwrites the text. A caller that needs a name for
    // longer has to copy it.
    EXPECT_STREQ(name, "(1a2b)");
    EXPECT_EQ(AI_EvalFunc_OBJNameGet_C(made), name) << "one buffer";
    // The second object has no key registered, and its answer has replaced the first one's text.
    EXPECT_STREQ(name, "Invalid Key");
    EXPECT_STREQ(AI_EvalFunc_OBJNameGet_C(nullptr), "None");
    // The object is deleted at tear-down, so its address must leave the key table first.
    BFManager::GetInstance()->DeleteAddress(reinterpret_cast<uintptr_t>(loaded));
}

TEST_F(ObjectTest, BindingIsMutualAndOnce) {
    OBJ_tdst_GameObject_* a = Make(0);
    OBJ_tdst_GameObject_* b = Make(0);
    AI_EvalFunc_OBJ_Bind_C(a, b);
    // Neither the repeat nor the reversed pair may add a second partner.
    AI_EvalFunc_OBJ_Bind_C(a, b);
    AI_EvalFunc_OBJ_Bind_C(b, a);
    EXPECT_EQ(AI_gpo_ReferenceManager->fn_ul_PartnerCount(a), 1u);
    EXPECT_EQ(AI_gpo_ReferenceManager->fn_ul_PartnerCount(b), 1u);
    EXPECT_TRUE(a->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced);
    EXPECT_TRUE(b->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced);
    OBJ_tdst_GameObject_* c = Make(0);
    // An object cannot be its own partner, and null is no partner; the runtime flag must stay
    // clear as well.
    AI_EvalFunc_OBJ_Bind_C(c, c);
    AI_EvalFunc_OBJ_Bind_C(c, nullptr);
    EXPECT_EQ(AI_gpo_ReferenceManager->fn_ul_PartnerCount(c), 0u);
    EXPECT_FALSE(c->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced);
    AI_UnbindObject(a);
}

TEST_F(ObjectTest, GroupsSwitchEveryMember) {
    OBJ_tdst_GameObject_* owner = Make(OBJ_C_IdentityFlag_Group | OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_GameObject_* m1 = Make(0);
    OBJ_tdst_GameObject_* m2 = Make(0);
    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    ASSERT_NE(group, nullptr);
    OBJ_AddInGroup(group, m1);
    OBJ_AddInGroup(group, m2);
    owner->pst_Extended->pst_Group = group;
    AI_EvalFunc_GRPInactiveSet_C(owner, 1);
    EXPECT_FALSE(IsActive(m_world, m1));
    EXPECT_FALSE(IsActive(m_world, m2));
    EXPECT_TRUE(IsActive(m_world, owner)) << "the owner itself is not a member";
    AI_EvalFunc_GRPInvisibleSet_C(owner, 1);
    // The members are inactive by now, and still the switch reaches them.
    EXPECT_TRUE(m2->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible);
    AI_EvalFunc_GRPInactiveSet_C(owner, 0);
    EXPECT_TRUE(IsActive(m_world, m1));
    AI_EvalFunc_GRPInactiveSet_C(m1, 1);  // no group: nothing
    EXPECT_TRUE(IsActive(m_world, m1));
    // Unhooked before the group is freed, so that tear-down does not delete an owner pointing at
    // freed memory.
    owner->pst_Extended->pst_Group = nullptr;
    OBJ_FreeGroup(group);
}

}  // namespace
}  // namespace libtest
