// Linking the game-logic module: failures stop with a reason and leave no
// contract pointer behind, and every runtime name the module may use is
// exported by the program and found by the loader.
#include <dlfcn.h>

#include <fstream>

#include "gamelogic/gl_static.h"
#include "platform/module/module.h"
#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

// Links the game-logic module through LoadAI2C and checks what is left afterwards: after a
// failure, after a full link and after a second link over the first. The tests put their module in
// place first, as a file under the scratch root or as a static registration, then call Start and
// only then link. They share the static AI2C::pfn_ pointers, which outlive a test, so the
// fixture's TearDown unloads the module once Start has run.
class ModuleLinkTest : public ScriptTest {};

// Sets two of the contract's pointers and leaves the others alone, so that linking /half.rel fails
// on completeness with something already filled in.
void FillTwoPointers() {
    AI2C::pfn_IsLoaded = []() { return 1; };
    AI2C::pfn_Initialize = []() {};
}

TEST_F(ModuleLinkTest, FailuresNameTheReasonAndLeaveNoPointer) {
    WriteFile("notelf.rel", Bytes{'n', 'o', 't', ' ', 'e', 'l', 'f'});
    ASSERT_TRUE(OSHostRegisterStaticModule("/half.rel", &FillTwoPointers, nullptr));
    Start();
    struct Case {
        const char* path;
        AI2C_eLinkResult result;
    };
    // The last path climbs out of the root and must give the same result as a file that does not
    // exist.
    const Case cases[] = {
        {"/AI2C_g.rel", AI2C_eLinkResult::NoFile},
        {"/notelf.rel", AI2C_eLinkResult::LinkFailed},
        {"/half.rel", AI2C_eLinkResult::IncompleteContract},
        {"/../AI2C_g.rel", AI2C_eLinkResult::NoFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Made anew for each case, so a line reported for an earlier path cannot satisfy the check
        // below.
        memtest::ReportRecorder report;
        EXPECT_EQ(LoadAI2C(c.path), c.result);
        EXPECT_FALSE(AI2C_b_ContractComplete());
        // FillTwoPointers sets exactly these two. An incomplete contract alone would still allow
        // them to stay set, so null here shows that the failed link cleared them.
        EXPECT_EQ(AI2C::pfn_IsLoaded, nullptr);
        EXPECT_EQ(AI2C::pfn_Initialize, nullptr);
        bool named = false;
        for (const std::string& line : report.Seen()) named |= line.find(c.path) != std::string::npos;
        EXPECT_TRUE(named) << "a line names the file";
    }
}

TEST_F(ModuleLinkTest, EveryRuntimeNameResolvesThroughTheLoader) {
    std::ifstream in(GAMELOGIC_MODULE_FILE, std::ios::binary);
    ASSERT_TRUE(in.good());
    // LoadAI2C() below is given no path, so the copy must carry the default module name.
    WriteFile("AI2C_g.rel", Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    Start();
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok) << "the module's own references all resolved";
    // Function addresses need the cast because they do not convert to const void* by themselves;
    // the addresses of variables do.
    const void* names[] = {
        reinterpret_cast<const void*>(&AI_MainCall),
        reinterpret_cast<const void*>(&AI_RunInstance),
        reinterpret_cast<const void*>(&AI_pst_RunFunction),
        reinterpret_cast<const void*>(&AI_ExecCallback),
        reinterpret_cast<const void*>(&AI_ExecCallbackAll),
        reinterpret_cast<const void*>(&AI_Reset),
        reinterpret_cast<const void*>(&AI_ReinitInstance),
        reinterpret_cast<const void*>(&AI_ReinitUniverse),
        reinterpret_cast<const void*>(&AI_DuplicateInstance),
        reinterpret_cast<const void*>(&AI_FreeInstance),
        reinterpret_cast<const void*>(&AI_FreeModel),
        reinterpret_cast<const void*>(&AI_FreeVarDes),
        reinterpret_cast<const void*>(&AI_UpdateDynAIStackAfterword),
        reinterpret_cast<const void*>(&AI_Mpst_GetCurrentObject),
        reinterpret_cast<const void*>(&AI_Mpst_GetCurrentInstance),
        reinterpret_cast<const void*>(&AI_SendMessage),
        reinterpret_cast<const void*>(&AI_SendMessageEx),
        reinterpret_cast<const void*>(&AI_SendMessageEx2),
        reinterpret_cast<const void*>(&AI_PostMessage),
        reinterpret_cast<const void*>(&AI_ProcessPostedMessages),
        reinterpret_cast<const void*>(&AI_RemoveActorFromPostedMessages),
        reinterpret_cast<const void*>(&AI_RemoveAllPostedMessages),
        &AI_gpst_CurrentGameObject,
        &AI_gpst_CurrentInstance,
        &AI_gpst_CurrentUltra,
        &AI_gpst_CurrentInstanceUltra,
        &AI_gpst_CurrentFunction,
        &AI_gppst_CurrentJumpNode,
        &AI_gul_CurrentTrack,
        &AI_gi_RunFctLevel,
        &AI_gi_CallBackLevel,
        &AI_gi_CurrentCBRunFctLevel,
        &AI_gi_TrackChangeNowRes,
        &AI_guc_StaticFrameCounter,
        &AI_gpst_MainActors,
        &AI_gpst_UnbindGameObject,
        &AI_gb_IsUnbinding,
        &g_bAI2CActive,
        &AI2C::pfn_IsLoaded,
        &AI2C::pfn_GetFCTPointerFromKey,
        &AI2C::pfn_Initialize,
        &AI2C::pfn_GetVFuncDispForModel,
        &AI2C::pfn_Shutdown,
    };
    for (const void* address : names) {
        Dl_info info{};
        ASSERT_NE(dladdr(address, &info), 0);
        ASSERT_NE(info.dli_sname, nullptr) << "not exported: " << address;
        SCOPED_TRACE(info.dli_sname);
        // dladdr may name another symbol that covers the address, so the name is looked up again
        // and must lead back to the same address.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, info.dli_sname), address);
    }
    EXPECT_EQ(g_bAI2CActive, 1);
}

TEST_F(ModuleLinkTest, LinkingAgainReplacesTheModule) {
    ASSERT_TRUE(GameLogic_RegisterStatic(AI2C_C_ModulePath));
    Start();
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
    // No unload comes between the two links: the second must succeed over a live module.
    ASSERT_EQ(LoadAI2C(), AI2C_eLinkResult::Ok);
    EXPECT_TRUE(AI2C_b_ContractComplete());
    UnloadAI2C();
    // One unload empties the contract after two links, so links are not counted.
    EXPECT_FALSE(AI2C_b_ContractComplete());
}

}  // namespace
}  // namespace aitest
