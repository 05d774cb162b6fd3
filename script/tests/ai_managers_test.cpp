// The model manager, the factory data contexts and the reference manager.
#include <cstring>

#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

using namespace GameLogic;

// Checks the model manager, the factory data contexts and the reference manager through their
// effects on live script objects and on plain data. The tests on this fixture build a world of
// scripted objects first and run once for each way of linking the compiled module. Those on
// FactoryTest need no world: they start the engine and drive the manager singletons directly.
class ManagersTest : public ScriptWorldTest {};

TEST_P(ManagersTest, RequestOfAnUnknownModelLeavesThePointer) {
    BuildWorld(1);
    AI_tdst_Model_* model = nullptr;
    CAIModelManager::GetInstance()->RequestModel(0x12345678, &model);
    EXPECT_EQ(model, nullptr);
    // A null pointer left null can't show whether the failed request wrote null or wrote nothing.
    // This non-null marker can, and it is only compared, never dereferenced.
    auto* sentinel = reinterpret_cast<AI_tdst_Model_*>(0x40);
    model = sentinel;
    CAIModelManager::GetInstance()->RequestModel(0x12345678, &model);
    EXPECT_EQ(model, sentinel);
    EXPECT_EQ(CAIModelManager::GetInstance()->GetModelCount(), 1u);
    EXPECT_EQ(CAIModelManager::GetInstance()->GetModelKey(0), kModelTrace);
}

// The bindings are 0-1, 0-2 and 2-3. Destroying object 0 must take apart the first two and leave
// the third, so object 2 gets its callback yet keeps one partner.
TEST_P(ManagersTest, DeletingAnObjectBoundToTwoFiresCallbackTwelveOnEach) {
    BuildWorld(4);
    auto* refs = AI_gpo_ReferenceManager;
    ASSERT_NE(refs, nullptr);
    OBJ_tdst_GameObject_* doomed = AIT_Obj(&Obj(0));
    refs->fn_Bind(doomed, AIT_Obj(&Obj(1)));
    refs->fn_Bind(doomed, AIT_Obj(&Obj(2)));
    refs->fn_Bind(AIT_Obj(&Obj(2)), AIT_Obj(&Obj(3)));
    EXPECT_NE(Obj(0).uw_Extra & AIW_C_ExtraReferenced, 0);
    EXPECT_EQ(refs->fn_ul_PartnerCount(doomed), 2u);
    AI_UnbindObject(doomed);
    EXPECT_EQ(Vars(1)[kUnbindCount], 1);
    EXPECT_EQ(Vars(2)[kUnbindCount], 1);
    EXPECT_EQ(Vars(1)[kUnbindSeen], 1) << "the destroyed object was named while the callback ran";
    EXPECT_EQ(Vars(0)[kUnbindCount], 0);
    EXPECT_EQ(AI_gpst_UnbindGameObject, nullptr);
    EXPECT_EQ(AI_gb_IsUnbinding, 0);
    EXPECT_EQ(refs->fn_ul_PartnerCount(doomed), 0u);
    EXPECT_EQ(refs->fn_ul_PartnerCount(AIT_Obj(&Obj(1))), 0u);
    EXPECT_EQ(Obj(0).uw_Extra & AIW_C_ExtraReferenced, 0);
    EXPECT_EQ(Obj(1).uw_Extra & AIW_C_ExtraReferenced, 0);
    EXPECT_EQ(refs->fn_ul_PartnerCount(AIT_Obj(&Obj(2))), 1u) << "its other binding stays";
    // A binding holds one entry for each side, so the remaining 2-3 pair counts as two.
    EXPECT_EQ(refs->fn_ul_EntryCount(), 2u);
}

TEST_P(ManagersTest, TheUniverseInstanceGetsTheSaveBufferAndAPartialReinit) {
    BuildWorld(1);  // object 0's instance file is the archive's universe instance
    auto* factory = FactoryDataManagement::Manager::GetInstance();
    EXPECT_EQ(factory->m_pWorking->m_ulUniverseSize, 8u) << "the two saved variables";
    EXPECT_EQ(factory->m_pReference->m_ulUniverseSize, 8u);
    AI_tdst_Instance_* universe = Obj(0).pst_Instance;
    // Set before the re-initialisation below, which has to find this instance registered as the
    // universe to spare its tracks.
    AIT_gpst_UniverseInstance = universe;
    Frame();
    ASSERT_EQ(Vars(0)[kRuns], 5);
    // Both marks are non-zero so that a reset would show: the partial re-initialisation takes the
    // run count from 5 to 0 but leaves the 42, which only AI_ReinitUniverse clears.
    Vars(0)[kResult] = 42;
    universe->af_Wait[2] = 1.0f;
    AI_ReinitInstance(universe, 0);
    EXPECT_EQ(Vars(0)[kRuns], 0) << "flagged for a partial re-initialisation";
    EXPECT_EQ(Vars(0)[kResult], 42) << "not flagged";
    EXPECT_EQ(universe->af_Wait[2], 1.0f) << "the universe keeps its tracks";
    AI_ReinitUniverse();
    EXPECT_EQ(Vars(0)[kResult], 0);
}

INSTANTIATE_TEST_SUITE_P(Module, ManagersTest, ::testing::Values(ModuleMode::SharedObject, ModuleMode::Static),
                         [](const ::testing::TestParamInfo<ModuleMode>& info) {
                             return std::string(ModuleModeName(info.param));
                         });

class FactoryTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Start();
    }
};

TEST_F(FactoryTest, RestoreCopiesTheReferenceContext) {
    auto* factory = FactoryDataManagement::Manager::GetInstance();
    factory->AllocateUniverseBuffer(16);
    ASSERT_NE(factory->m_pReference->m_pUniverseBuffer, nullptr);
    std::memset(factory->m_pReference->m_pUniverseBuffer, 0xAB, 16);
    factory->m_pReference->m_pEntries[3].aul_Words[1] = 77;
    // Four entries take in index 3, the one written above.
    factory->m_pReference->m_ulEntryCount = 4;
    factory->RestoreContext();
    EXPECT_EQ(factory->m_pWorking->m_ulEntryCount, 4u);
    EXPECT_EQ(factory->m_pWorking->m_pEntries[3].aul_Words[1], 77u);
    EXPECT_EQ(factory->m_pWorking->m_pUniverseBuffer[15], 0xAB);
    factory->ResetAll();
    EXPECT_EQ(factory->m_pWorking->m_ulEntryCount, 0u);
    EXPECT_NE(factory->m_pWorking->m_pUniverseBuffer, nullptr) << "Clear keeps the buffers";
}

// A script reacting to callback 12 cannot change the bindings being taken apart.
int g_rebinds = 0;
// Tries to bind the pair again and to destroy the partner while the manager is still taking the
// pair apart. Were the nested destroy acted on, this function could be entered again and the count
// would pass 1.
int BindWhileBusy(void* bound, void* destroyed) {
    ++g_rebinds;
    AI_gpo_ReferenceManager->fn_Bind(static_cast<OBJ_tdst_GameObject_*>(bound),
                                     static_cast<OBJ_tdst_GameObject_*>(destroyed));
    AI_gpo_ReferenceManager->fn_OnDestroy(static_cast<OBJ_tdst_GameObject_*>(bound));
    return 1;
}

TEST_F(FactoryTest, BindAndUnbindFromInsideTheCallbackAreIgnored) {
    AITestObject a, b;
    auto* refs = AI_gpo_ReferenceManager;
    refs->fn_SetCallBack(0, &BindWhileBusy);
    refs->fn_Bind(AIT_Obj(&a), AIT_Obj(&b));
    refs->fn_Bind(AIT_Obj(&a), AIT_Obj(&a));
    EXPECT_EQ(refs->fn_ul_PartnerCount(AIT_Obj(&a)), 1u) << "an object is never bound to itself";
    g_rebinds = 0;
    AI_UnbindObject(AIT_Obj(&a));
    EXPECT_EQ(g_rebinds, 1);
    EXPECT_EQ(refs->fn_ul_EntryCount(), 0u);
    // Puts the regular callback back in slot 0 so the manager doesn't keep the test's own. The
    // checks above don't end the test on failure, so this line is still reached.
    refs->fn_SetCallBack(0, &AI_cb_OnDestroy);
}

}  // namespace
}  // namespace aitest
