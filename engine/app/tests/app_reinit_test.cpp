// Restarting worlds in place: an object's restart steps in their order and
// what each built step puts back, the modes that skip or keep objects, the
// run-time objects that go, and the callbacks after a load that skip the
// rest of a world whose script failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app/eng.h"
#include "engine/base/cs.h"
#include "engine/base/mem.h"
#include "engine/testing/engine_memory.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"

namespace {

// Filled by the trace hook that SetUp installs. The hook is a lambda without captures, so what it
// records has to live at namespace scope, and SetUp empties it because it outlasts a single test.
std::vector<std::string> g_steps;
// The arguments of one DYN_Dyna_Init call. The hook receives speed and position as pointers, so
// both vectors are copied here by value and can still be compared after the restart has returned.
struct DynaInit {
    uint32_t flags;
    float mass, limitA, limitB;
    MATH_tdst_Vector_ speed, position;
};
std::vector<DynaInit> g_dynaInits;

// Gives each test an empty world, set as the current one, and a service table in which only
// DYN_Dyna_Init is filled. TearDown undoes this in roughly the reverse order: objects first, then
// the world's tables, the world itself, the reference manager, the critical sections and last the
// memory base that the frees go through.
class ReinitTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        CriticalSections::Initialize();
        AI_ReferenceManager_Init();
        // Value-initialised first, so an entry left by an earlier test cannot be called; the one
        // hook needed is then set on top.
        OBJ_g_Services = OBJ_tdst_Services_{};
        OBJ_g_Services.DYN_Dyna_Init = [](DYN_tdst_Dyna_*, uint32_t flags, float mass, float a, float b,
                                          MATH_tdst_Vector_* speed, MATH_tdst_Vector_* position) {
            g_dynaInits.push_back({flags, mass, a, b, *speed, *position});
        };
        g_steps.clear();
        g_dynaInits.clear();
        // Each step name is copied into a std::string, so the record does not depend on how long
        // the engine keeps the pointer.
        ENG_SetReinitTrace([](const char* step) { g_steps.emplace_back(step); });
        m_world = WOR_pst_World_Create();
        ASSERT_NE(m_world, nullptr);
        WOR_World_InitTables(m_world, 16);
        WOR_gpst_CurrentWorld = m_world;
    }
    void TearDown() override {
        // The hook goes first, so nothing done while tearing down is added to g_steps.
        ENG_SetReinitTrace(nullptr);
        for (OBJ_tdst_GameObject_* object : m_objects) {
            // pst_Dyna may point into m_fakeDyna, which is part of the fixture and never came from
            // the engine's allocator. It is detached before the removal can come across it.
            if (object->pst_Base != nullptr) object->pst_Base->pst_Dyna = nullptr;  // the fake record
            OBJ_GameObject_Remove(object, 0);
        }
        // The tables are members of the world, so they are closed while the world's memory is
        // still there.
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        WOR_gpst_CurrentWorld = nullptr;
        OBJ_g_Services = OBJ_tdst_Services_{};
        AI_ReferenceManager_Shutdown();
        CriticalSections::Shutdown();
        memtest::EngineMemoryTest::TearDown();
    }

    // Creates an object and enters it in the world's table of all objects. Pass keep as false for
    // an object that the tested code is expected to delete: TearDown removes whatever is in
    // m_objects, and would otherwise remove such an object a second time.
    OBJ_tdst_GameObject_* Add(uint32_t identity, bool keep = true) {
        OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(identity);
        TAB_PFtable_AddElemWithDataAndResize(&m_world->st_AllWorldObjects, object, 0);
        if (keep) m_objects.push_back(object);
        return object;
    }

    WOR_tdst_World_* m_world = nullptr;
    // The objects TearDown still has to remove. A test that removes them itself must clear this
    // list.
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    // Only its address matters: the DYN_Dyna_Init hook ignores its first argument and never reads
    // these bytes.
    alignas(16) uint8_t m_fakeDyna[64] = {};
};

constexpr uint32_t kEverything = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                 OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_DesignStruct | OBJ_C_IdentityFlag_Events |
                                 OBJ_C_IdentityFlag_Links | OBJ_C_IdentityFlag_Msg | OBJ_C_IdentityFlag_Hierarchy |
                                 OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Dyna;

// Puts a value into each part that a restart should change, restarts the object once, then
// compares the step names and each value. The object carries every identity flag in kEverything,
// which is why the full list of steps shows up.
TEST_F(ReinitTest, AnObjectsStepsRunInTheirOrderAndPutItBack) {
    OBJ_tdst_GameObject_* object = Add(kEverything);
    OBJ_tdst_GameObject_* partner = Add(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject |
                                        OBJ_C_IdentityFlag_AI);
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(object->pst_Base->pst_Hierarchy, nullptr);
    object->pst_Base->pst_Dyna = reinterpret_cast<DYN_tdst_Dyna_*>(m_fakeDyna);
    // Three different components, so the position handed to DYN_Dyna_Init can be recognised: its y
    // must come out as 2.
    object->pst_GlobalMatrix->T = {1.0f, 2.0f, 3.0f};
    ext->pst_Design = static_cast<OBJ_tdst_DesignStruct_*>(_MEM_p_Alloc(sizeof(OBJ_tdst_DesignStruct_), "test"));
    memset(ext->pst_Design, 0, sizeof(OBJ_tdst_DesignStruct_));
    // Two different values in neighbouring words, so the copy shows: after the restart word 19
    // holds 42 and no longer 7.
    ext->pst_Design->aul_Last[8] = 7;   // word 19
    ext->pst_Design->aul_Last[9] = 42;  // word 20
    reinterpret_cast<AI_tdst_MessageBox_*>(ext->pst_Msg)->ul_Count = 3;
    // Every value here differs from the one expected later. Capacities must go from 0x0F0F to
    // 0x0101, the value that uw_ExtraFlags_Init holds.
    ext->uw_Capacities = 0x0F0F;
    ext->uw_ExtraFlags_Init = 0x0101;
    // Bits 2 and 3 are set. The restart clears bit 3 and leaves bit 2, so 0x000C becomes 0x0004.
    ext->uw_ExtraFlags = 0x000C;
    // The low two bits start at 0 and are rebuilt from the two above them: bit 2 is 1, so bit 0
    // becomes 1; bit 3 is 0, so bit 1 stays 0. The masked result is 0x01.
    object->uc_ProcessBits = 0x04;  // bit 2 set, bit 3 clear
    // Two flags with different fates: the callbacks mark is dropped by the restart, while the mark
    // for being in the world has to survive it.
    object->c_MiscFlags = OBJ_C_MiscFlag_AICallbacks | OBJ_C_MiscFlag_InWorld;
    // The top bit and the forced invisibility must be cleared, as nothing marks the object as
    // initially invisible. InitInactive must instead lead to ForceInactive being set.
    object->ul_StatusAndControlFlags = 0x80000000u | OBJ_C_ControlFlag_ForceInvisible | OBJ_C_ControlFlag_InitInactive;
    // Entered by hand, so that the later lookup returning null proves a removal and not merely an
    // entry that was never there.
    TAB_PFtable_AddElemWithDataAndResize(&m_world->st_EOT.st_Hierarchy, object, 0);
    // Bound in one direction and checked in the other, which shows that a single bind links both
    // objects. The entry count of 0 after the restart then covers both directions.
    AI_gpo_ReferenceManager->fn_Bind(object, partner);
    ASSERT_TRUE(AI_gpo_ReferenceManager->fn_b_IsBound(partner, object));
    ASSERT_NE(partner->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced, 0);

    ENG_ReinitOneObject(object, ENG_Cl_ReinitAll);

    // The whole sequence is compared, so a step that is added, dropped or moved fails here even if
    // the values below still come out right.
    const std::vector<std::string> order = {"OBJ_Reinit",     "OBJ_ResetProcess", "AI_UnbindObject", "Design",
                                            "EVE_ReinitData", "WAY_ReinitLinks",  "Messages",        "OBJ_ComputeBV",
                                            "COL_Reinit",     "Hierarchy",        "ANI_Reinit",      "DYN_Dyna_Init",
                                            "Flags"};
    EXPECT_EQ(g_steps, order);
    EXPECT_EQ(ext->pst_Design->aul_Last[8], 42u) << "word 19 takes word 20";
    EXPECT_EQ(reinterpret_cast<AI_tdst_MessageBox_*>(ext->pst_Msg)->ul_Count, 0u);
    // Every link went both ways, and both lose their referenced mark.
    EXPECT_FALSE(AI_gpo_ReferenceManager->fn_b_IsBound(partner, object));
    EXPECT_EQ(AI_gpo_ReferenceManager->fn_ul_EntryCount(), 0u);
    EXPECT_EQ(partner->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced, 0);
    EXPECT_EQ(object->uw_RuntimeFlags & OBJ_C_Runtime_AIReferenced, 0);
    // No initial father: the hierarchy goes, from the world's table too.
    EXPECT_EQ(object->pst_Base->pst_Hierarchy, nullptr);
    EXPECT_EQ(object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy, 0u);
    EXPECT_EQ(TAB_pst_PFtable_GetElemWithPointer(&m_world->st_EOT.st_Hierarchy, object), nullptr);
    // Asserted rather than expected, because the checks below index the first record.
    ASSERT_EQ(g_dynaInits.size(), 1u);
    EXPECT_EQ(g_dynaInits[0].flags, 0x80000041u);
    EXPECT_EQ(g_dynaInits[0].mass, 1.0f);
    // The limit is compared by its bit pattern, copied out with memcpy. 0x7F7FFFF8 lies just below
    // the largest finite float, 0x7F7FFFFF, so a decimal comparison could hide a small difference.
    uint32_t bits = 0;
    memcpy(&bits, &g_dynaInits[0].limitA, 4);
    EXPECT_EQ(bits, 0x7F7FFFF8u);
    EXPECT_EQ(g_dynaInits[0].limitB, g_dynaInits[0].limitA);
    EXPECT_EQ(g_dynaInits[0].position.y, 2.0f);
    EXPECT_EQ(g_dynaInits[0].speed.x, 0.0f);
    EXPECT_EQ(object->uc_ProcessBits & 0x03, 0x01) << "bit 0 from bit 2, bit 1 from bit 3";
    EXPECT_EQ(ext->uw_ExtraFlags, 0x0004);
    EXPECT_EQ(ext->uw_Capacities, 0x0101) << "capacities back to the initial ones";
    EXPECT_EQ(object->c_MiscFlags, OBJ_C_MiscFlag_InWorld);
    EXPECT_EQ(object->ul_StatusAndControlFlags & 0x80000000u, 0u);
    EXPECT_EQ(object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInvisible, 0u) << "not initially invisible";
    EXPECT_NE(object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_ForceInactive, 0u) << "initially inactive";
}

// The current father differs from the initial one, so finding the initial father afterwards proves
// that it was put back. In contrast to the object without an initial father, this one keeps its
// hierarchy record and its identity flag.
TEST_F(ReinitTest, AnInitialFatherComesBackAndMode13SkipsTheObjectsOwnReset) {
    OBJ_tdst_GameObject_* father = Add(OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* other = Add(OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* child = Add(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Hierarchy);
    child->pst_Base->pst_Hierarchy->pst_FatherInit = father;
    child->pst_Base->pst_Hierarchy->pst_Father = other;

    ENG_ReinitOneObject(child, ENG_Cl_ReinitNoObjectReset);

    // OBJ_Reinit is absent because of the mode. The steps for scripts, design data, events, links,
    // messages, animations and dynamics are absent because this child has only a base object and a
    // hierarchy.
    EXPECT_EQ(g_steps, (std::vector<std::string>{"OBJ_ResetProcess", "OBJ_ComputeBV", "COL_Reinit",
                                                 "Hierarchy", "Flags"}));
    ASSERT_NE(child->pst_Base->pst_Hierarchy, nullptr);
    EXPECT_EQ(child->pst_Base->pst_Hierarchy->pst_Father, father);
    EXPECT_NE(child->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy, 0u);
}

// Runs the same four objects through each mode: one marked NeverActive, one plain and two
// generated. The top status bit serves as the witness: it is set beforehand and a restart clears
// it, so a bit still set means that the object was passed over.
TEST_F(ReinitTest, ModesChooseWhichObjectsRestartAndRunTimeObjectsGo) {
    const struct {
        int32_t mode;
        bool keptOutRestarts, plainRestarts;
    } cases[] = {{ENG_Cl_ReinitAll, true, true}, {ENG_Cl_ReinitKeptOut, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        OBJ_tdst_GameObject_* keptOut = Add(OBJ_C_IdentityFlag_BaseObject);
        // This flag is what makes an object count as kept out. ENG_Cl_ReinitAll restarts it along
        // with the plain one; ENG_Cl_ReinitKeptOut restarts it alone.
        keptOut->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_NeverActive;
        OBJ_tdst_GameObject_* plain = Add(OBJ_C_IdentityFlag_BaseObject);
        plain->ul_StatusAndControlFlags |= 0x80000000u;
        keptOut->ul_StatusAndControlFlags |= 0x80000000u;
        // Not kept, since the restart of the world deletes both. The second has no base object, so
        // deletion is also tried on an object without that part.
        Add(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Generated, false);
        Add(OBJ_C_IdentityFlag_Generated, false);
        // Also shows that the previous pass left nothing behind in the table.
        ASSERT_EQ(m_world->st_AllWorldObjects.ul_NbElems, 4u);

        ENG_ReinitOneWorld(m_world, c.mode);

        EXPECT_EQ(m_world->st_AllWorldObjects.ul_NbElems, 2u) << "objects made at run time are deleted";
        EXPECT_EQ((keptOut->ul_StatusAndControlFlags & 0x80000000u) == 0, c.keptOutRestarts);
        EXPECT_EQ((plain->ul_StatusAndControlFlags & 0x80000000u) == 0, c.plainRestarts);
        if (c.mode == ENG_Cl_ReinitKeptOut) {
            EXPECT_NE(keptOut->ul_StatusAndControlFlags & OBJ_C_ControlFlag_NeverActive, 0u) << "keeps its flag";
        }
        // The reinit activated the survivors: no table may keep them once freed.
        for (OBJ_tdst_GameObject_* object : m_objects) WOR_DeactivateObject(object, m_world);
        for (OBJ_tdst_GameObject_* object : m_objects) OBJ_GameObject_Remove(object, 0);
        // The objects are already removed, so neither the next pass nor TearDown may see these
        // pointers again.
        m_objects.clear();
        // Removed objects are still listed here; without the clear the next pass would count them
        // and restart freed memory.
        TAB_PFtable_Clear(&m_world->st_AllWorldObjects);
    }
    ENG_ReinitOneWorld(nullptr, ENG_Cl_ReinitAll);  // nothing, no crash
}

// Starts with three active views that follow an object and expects one to remain, without a father
// and marked for reinit. The counter, the epsilon and the engine's two frame flags are checked in
// the same run.
TEST_F(ReinitTest, AWorldKeepsOneViewFollowingNoFatherAndMarkedForReinitWithItsEpsilonBack) {
    OBJ_tdst_GameObject_* father = Add(OBJ_C_IdentityFlag_BaseObject);
    // One block holds all three views. The checks below read the second view after the count has
    // dropped to 1, which relies on the restart leaving the block in place.
    m_world->pst_View = static_cast<WOR_tdst_View_*>(_MEM_p_Alloc(3 * sizeof(WOR_tdst_View_), "test"));
    memset(m_world->pst_View, 0, 3 * sizeof(WOR_tdst_View_));
    m_world->ul_NbViews = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        m_world->pst_View[i].uc_Flags = WOR_C_ViewFlag_Active;
        m_world->pst_View[i].pfn_Update = [](WOR_tdst_View_*) {};
        m_world->pst_View[i].pst_Father = father;
    }
    m_world->ul_DynCounter = 9;
    // Any value other than 0.0001 would do, so that the reset can be seen.
    AI_gf_Epsilon = 0.5f;

    ENG_ReinitOneWorld(m_world, ENG_Cl_ReinitAll);

    EXPECT_EQ(AI_gf_Epsilon, 0.0001f);
    EXPECT_EQ(m_world->ul_NbViews, 1u);
    EXPECT_EQ(m_world->pst_View[0].pst_Father, nullptr);
    EXPECT_EQ(m_world->pst_View[0].uc_Flags, WOR_C_ViewFlag_Active | WOR_C_ViewFlag_Reinit);
    EXPECT_EQ(m_world->pst_View[1].pfn_Update, nullptr);
    EXPECT_EQ(m_world->pst_View[1].uc_Flags & WOR_C_ViewFlag_Active, 0);
    EXPECT_EQ(m_world->ul_DynCounter, 0u);
    EXPECT_EQ(ENG_gb_ReinitInProgress, 0);
    EXPECT_EQ(ENG_gb_FirstFrame, 1);
    // The test allocated the block and so frees it. Pointer and count are cleared with it, so that
    // closing the world finds no views.
    _MEM_Free(m_world->pst_View);
    m_world->pst_View = nullptr;
    m_world->ul_NbViews = 0;
}

// Callbacks after a load: a failed script stops the rest of its own world
// for that kind only.
struct Call {
    OBJ_tdst_GameObject_* object;
    int callback;
};
// Namespace scope again, as the callback runner cannot capture; the test empties it at the end.
std::vector<Call> g_calls;
// The object whose script is to fail in AI_C_CbPreInit; null means that none does.
OBJ_tdst_GameObject_* g_failing = nullptr;

// The first world holds three scripted objects and one without a script, the second a single
// scripted one. The middle object fails in the first kind of callback, so the third misses that
// kind, while the second world and the next kind run in full: three calls, then four.
TEST_F(ReinitTest, AFailedCallbackSkipsTheRestOfItsWorldOnly) {
    WOR_tdst_World_* second = WOR_pst_World_Create();
    WOR_World_InitTables(second, 8);
    OBJ_tdst_GameObject_* a[3];
    for (auto*& o : a) o = Add(OBJ_C_IdentityFlag_AI);
    Add(OBJ_C_IdentityFlag_BaseObject);  // no script: never called
    // Not made with Add, which would enter it in the first world. The test therefore removes it
    // itself further down.
    OBJ_tdst_GameObject_* b = OBJ_GameObject_Create(OBJ_C_IdentityFlag_AI);
    TAB_PFtable_AddElemWithDataAndResize(&second->st_AllWorldObjects, b, 0);
    // A plain copy of the table structure, taken before Init overwrites it. The temporary table
    // must be closed before the copy is put back, or the close would hit the saved table instead.
    TAB_tdst_PFtable_ savedWorlds = WOR_gst_Universe.st_WorldsTable;
    TAB_PFtable_Init(&WOR_gst_Universe.st_WorldsTable, 4, 1.0f);
    TAB_PFtable_AddElemWithDataAndResize(&WOR_gst_Universe.st_WorldsTable, m_world, 1);
    TAB_PFtable_AddElemWithDataAndResize(&WOR_gst_Universe.st_WorldsTable, second, 1);
    ENG_SetCallbackRunner([](OBJ_tdst_GameObject_* object, int callback, int) {
        g_calls.push_back({object, callback});
        // Fails in one kind only, so a call to the same object for AI_C_CbInit shows that the
        // failure is not carried over.
        if (object == g_failing && callback == AI_C_CbPreInit) g_bCaughtExceptionInAI = 1;
        return 1;
    });

    // With neither the first frame after a load nor a pending reinit, the call must return without
    // running any script.
    WOR_gb_FirstTrameAfterLoad = 0;
    ENG_gb_NeedToReinit = 0;
    ENG_RunAICallback();
    EXPECT_TRUE(g_calls.empty()) << "nothing pending: nothing runs";

    g_failing = a[1];
    g_bCaughtExceptionInAI = 1;  // a stale mark from before is cleared first
    ENG_gb_EngineRunning = 0;
    WOR_gb_FirstTrameAfterLoad = 1;
    ENG_RunAICallback();
    const std::vector<std::pair<OBJ_tdst_GameObject_*, int>> expected = {
        {a[0], AI_C_CbPreInit}, {a[1], AI_C_CbPreInit}, {b, AI_C_CbPreInit},  // a[2] skipped for kind 5
        {a[0], AI_C_CbInit},    {a[1], AI_C_CbInit},    {a[2], AI_C_CbInit}, {b, AI_C_CbInit}};
    // Stops on a wrong count, since the loop below indexes g_calls by the expected size.
    ASSERT_EQ(g_calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_calls[i].object, expected[i].first);
        EXPECT_EQ(g_calls[i].callback, expected[i].second);
    }
    EXPECT_EQ(ENG_gb_EngineRunning, 0) << "the running flag gets its value back";

    ENG_SetCallbackRunner(nullptr);
    WOR_gb_FirstTrameAfterLoad = 0;
    g_calls.clear();
    g_failing = nullptr;
    TAB_PFtable_Close(&WOR_gst_Universe.st_WorldsTable);
    WOR_gst_Universe.st_WorldsTable = savedWorlds;
    OBJ_GameObject_Remove(b, 0);
    WOR_World_CloseTables(second);
    _MEM_Free(second);
}

// The world's service entries whose counterparts the program holds are
// filled at start-up, reach those counterparts, and are emptied at the end.
TEST_F(ReinitTest, TheProgramFillsTheWorldServicesItHoldsAndEmptiesThemAtTheEnd) {
    // A reference to the live table, so later calls and checks see what connecting and
    // disconnecting do to it. The copy below restores every entry at once on both ways out.
    WOR_tdst_Services_& s = WOR_g_Services;
    const WOR_tdst_Services_ saved = s;
    ENG_ConnectServices();
    const struct {
        const char* name;
        bool filled;
    } entries[] = {
        {"ENG_InitOneWorld", s.ENG_InitOneWorld != nullptr},
        {"ENG_DestroyAllGeneratedGAOs", s.ENG_DestroyAllGeneratedGAOs != nullptr},
        {"CTimeManager_RepeatFrame", s.CTimeManager_RepeatFrame != nullptr},
        {"AI_pst_GetMainActor", s.AI_pst_GetMainActor != nullptr},
        {"AI_SendMessageEx2", s.AI_SendMessageEx2 != nullptr},
        {"AI_UpdateDynAIStackAfterword", s.AI_UpdateDynAIStackAfterword != nullptr},
        {"DisplayAttach", s.DisplayAttach != nullptr},
        {"GDInterface_DetachWorld", s.GDInterface_DetachWorld != nullptr},
        {"Audio_IsActive", s.Audio_IsActive != nullptr},
        {"CInterfaceManager_ClearClips", s.CInterfaceManager_ClearClips != nullptr},
        {"ENG_RaiseForceAttach", s.ENG_RaiseForceAttach != nullptr},
        {"ENG_RaiseFirstFrame", s.ENG_RaiseFirstFrame != nullptr},
        {"ENG_FreeAllStrings", s.ENG_FreeAllStrings != nullptr},
        {"ENG_TablesCalledByLoader", s.ENG_TablesCalledByLoader != nullptr},
        {"BIKRunLoadingVideo", s.BIKRunLoadingVideo != nullptr},
        {"GFX_End", s.GFX_End != nullptr},
        {"STR_3DStringList_Clear", s.STR_3DStringList_Clear != nullptr},
        {"TEX_Memory_Close", s.TEX_Memory_Close != nullptr},
        {"STR_ReinitAll", s.STR_ReinitAll != nullptr},
        {"GDInterface_Request", s.GDInterface_Request != nullptr},
        {"OBJ_g_Services.GFX_RemoveOwner", OBJ_g_Services.GFX_RemoveOwner != nullptr},
    };
    // EXPECT_TRUE does not stop the test, so one run names every entry that is empty. The result
    // is gathered because the calls further down would jump through a null pointer.
    bool all = true;
    for (const auto& e : entries) {
        EXPECT_TRUE(e.filled) << e.name;
        all = all && e.filled;
    }
    if (!all) {
        ENG_DisconnectServices();
        s = saved;
        return;
    }
    // Both flags start at 0, so a 1 afterwards can only come from the services.
    ENG_gb_ForceAttach = 0;
    ENG_gb_FirstFrame = 0;
    s.ENG_RaiseForceAttach();
    s.ENG_RaiseFirstFrame();
    EXPECT_EQ(ENG_gb_ForceAttach, 1);
    EXPECT_EQ(ENG_gb_FirstFrame, 1);
    OBJ_tdst_GameObject_* actor = Add(OBJ_C_IdentityFlag_BaseObject);
    // The slot is global and the actor is removed in TearDown, so the old pointer goes back right
    // after the check.
    OBJ_tdst_GameObject_* savedActor = AI_gpst_MainActors[0];
    AI_gpst_MainActors[0] = actor;
    EXPECT_EQ(s.AI_pst_GetMainActor(), actor);
    AI_gpst_MainActors[0] = savedActor;
    // The service only leaves a mark, and the first take clears it: true once, then false.
    s.ENG_TablesCalledByLoader();
    EXPECT_TRUE(ENG_TakeLoaderTablesCall());
    EXPECT_FALSE(ENG_TakeLoaderTablesCall()) << "taken once";
    s.CInterfaceManager_ClearClips(1);  // no interface yet: nothing
    ENG_gb_ForceAttach = 0;
    ENG_gb_FirstFrame = 0;

    // Disconnecting is checked on a sample of entries, including the one in the object services,
    // which is a separate table.
    ENG_DisconnectServices();
    EXPECT_EQ(s.ENG_RaiseForceAttach, nullptr);
    EXPECT_EQ(s.AI_UpdateDynAIStackAfterword, nullptr);
    EXPECT_EQ(s.CInterfaceManager_ClearClips, nullptr);
    EXPECT_EQ(s.DisplayAttach, nullptr);
    EXPECT_EQ(s.GFX_End, nullptr);
    EXPECT_EQ(OBJ_g_Services.GFX_RemoveOwner, nullptr);
    s = saved;
}

// The simulation step hands each active world of the universe's table, in
// table order, to the script hypervisor, whose tick runs the world's step
// through the hook the program installs; a world marked inactive is skipped.
TEST_F(ReinitTest, TheStepSimulatesTheActiveWorldsOnlyThroughTheHypervisor) {
    WOR_tdst_World_* others[2];
    for (WOR_tdst_World_*& w : others) {
        w = WOR_pst_World_Create();
        WOR_World_InitTables(w, 8);
    }
    TAB_tdst_PFtable_ savedWorlds = WOR_gst_Universe.st_WorldsTable;
    TAB_PFtable_Init(&WOR_gst_Universe.st_WorldsTable, 4, 1.0f);
    struct Row {
        WOR_tdst_World_* world;
        uint32_t flags;
    };
    // The third row has another bit beside the active one, so activity must be tested as a bit and
    // not by comparing the whole value. The inactive world stands between two active ones, which
    // shows that it is skipped without ending the walk.
    const Row rows[] = {{m_world, WOR_C_WorldActive}, {others[0], 0}, {others[1], WOR_C_WorldActive | 0x10}};
    for (const Row& r : rows) {
        TAB_PFtable_AddElemWithDataAndResize(&WOR_gst_Universe.st_WorldsTable, r.world, r.flags);
        r.world->b_AITablesDirty = 1;  // each simulated world clears it
    }
    // Static so that the lambda can reach it without a capture. It therefore outlives the test and
    // is cleared for repeated runs.
    static std::vector<WOR_tdst_World_*> simulated;
    simulated.clear();
    ENG_SetFrameTrace([](const char* step) {
        // Keeps one step name per simulated world and notes the current world at that moment, so
        // the test also proves that each world is made current before its step runs.
        if (std::strcmp(step, "MDF_MainApplyGen") == 0) simulated.push_back(WOR_gpst_CurrentWorld);
    });
    // The hypervisor is up before the services are connected and goes down only after they are
    // disconnected, so the hook is never installed without it.
    AIHypervisor::Initialize();
    ENG_ConnectServices();
    ENG_EngineCall();
    ENG_DisconnectServices();
    AIHypervisor::Shutdown();
    ENG_SetFrameTrace(nullptr);
    const std::vector<WOR_tdst_World_*> expected = {m_world, others[1]};
    EXPECT_EQ(simulated, expected);
    // The second witness, independent of the trace: the skipped world must still hold the 1 set
    // above.
    for (const Row& r : rows) EXPECT_EQ(r.world->b_AITablesDirty, (r.flags & WOR_C_WorldActive) ? 0 : 1);

    TAB_PFtable_Close(&WOR_gst_Universe.st_WorldsTable);
    WOR_gst_Universe.st_WorldsTable = savedWorlds;
    // Only the two extra worlds are freed here; m_world belongs to the fixture.
    for (WOR_tdst_World_* w : others) {
        WOR_World_CloseTables(w);
        _MEM_Free(w);
    }
}

}  // namespace
