// The library through the module linker: a module that links nothing of
// ours resolves every library name from the program's exports, and calls
// every function of the object, position, message, track, math, waypoint
// and world groups on a scene of real objects.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/world/object/obj_hie.h"
#include "engine/base/mem.h"
#include "engine/world/way.h"
#include "engine/world/wor_view.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "platform/module/module.h"
#include "script/ai_managers.h"
#include "script/ai_runtime.h"
#include "script/library/tests/ai_library_module.h"
#include "script/library/tests/ai_library_names.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Fixture that reads the module's image from disk, links it against the running test program and
// hands out its entry points by name. The base rig goes up before the link and comes down after
// the unlink, so the module is linked only while the rig exists.
class LibraryModuleTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        std::ifstream in(LIBRARY_MODULE_FILE, std::ios::binary);
        ASSERT_TRUE(in.good());
        // The bytes live in a member rather than a local, so the image outlasts SetUp and stays in
        // memory until the fixture is destroyed.
        m_image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        OSHostModuleInit(&m_module, "/library.rel", m_image.data(), static_cast<uint32_t>(m_image.size()));
        ASSERT_TRUE(OSLink(&m_module, nullptr)) << OSHostModuleError();
    }
    void TearDown() override {
        (void)OSUnlink(&m_module);
        LibraryTest::TearDown();
    }
    template <class T>
    T Entry(const char* name) {
        // dlsym gives null for a name the module doesn't export, so the tests assert the pointer
        // before calling it.
        return reinterpret_cast<T>(dlsym(m_module.hostHandle, name));
    }

    std::vector<char> m_image;
    OSModuleHeader m_module{};
};

// Compares two tables entry by entry: the addresses this program sees directly and the ones the
// module got from the linker. Equal addresses mean the module reached the same function and not a
// second copy.
TEST_F(LibraryModuleTest, EveryLibraryNameResolvesToTheProgramsOwnFunction) {
// Turns each name of the list into its text and its address, so both always come from the same
// token.
#define LIB_DIRECT(name) {#name, reinterpret_cast<const void*>(&name)},
    const LibName direct[] = {LIB_EVERY_NAME(LIB_DIRECT)};
#undef LIB_DIRECT
    auto names = Entry<LIB_tdpfn_Names>(LIB_C_NamesEntry);
    ASSERT_NE(names, nullptr);
    int32_t count = 0;
    const LibName* resolved = names(&count);
    // Fatal on a mismatch, because the loop uses one index for both tables and the module's count
    // bounds it.
    ASSERT_EQ(static_cast<size_t>(count), std::size(direct));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(direct[i].name);
        EXPECT_STREQ(resolved[i].name, direct[i].name);
        EXPECT_EQ(resolved[i].address, direct[i].address) << "the module reached the program's function";
        Dl_info info{};
        ASSERT_NE(dladdr(direct[i].address, &info), 0);
        ASSERT_NE(info.dli_sname, nullptr) << "not exported";
        // A substring is enough here: a C++ symbol may be mangled, and the mangled form still
        // contains the plain name.
        EXPECT_NE(std::strstr(info.dli_sname, direct[i].name), nullptr) << info.dli_sname;
        // dladdr reports the nearest symbol at or below an address, so looking that symbol up
        // again proves it starts exactly at this function.
        EXPECT_EQ(dlsym(RTLD_DEFAULT, info.dli_sname), direct[i].address) << "exported under its name";
    }
}

// Builds the whole scene by hand, lets the module run through it in one call, then checks the
// results and the side effects left on the objects. The light, trigger and network records are
// locals, which shapes the clean-up at the end.
TEST_F(LibraryModuleTest, TheModuleCallsEveryFunctionOnAScene) {
    // Static because the hook is a plain function pointer, so its lambda can't capture a local.
    static uint32_t s_loaded = 0;
    AI_g_WorldHooks.pfn_AddWorldList = [](uint32_t key, uint32_t, int) { s_loaded = key; };
    LibScene s{};
    s.me = MakeScripted();
    s.other = MakeScripted();
    s.father = Make(0, 10.0f);
    s.child = Make(OBJ_C_IdentityFlag_BaseObject, 12.0f);
    s.owner = Make(OBJ_C_IdentityFlag_Group | OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
    OBJ_AddInGroup(group, s.other);
    s.owner->pst_Extended->pst_Group = group;
    OBJ_tdst_GameObject_* root = Make(OBJ_C_IdentityFlag_Links | OBJ_C_IdentityFlag_ExtendedObject);
    s.waypoint = Make(OBJ_C_IdentityFlag_Links | OBJ_C_IdentityFlag_ExtendedObject, 5.0f);
    WAY_tdst_Network_ network{};
    network.pst_Root = root;
    // The single link leads from the root to the waypoint, so the next and previous waypoint
    // queries each have one possible answer.
    WAY_tdst_Link_ link{0, 0, 5.0f, s.waypoint, 0, 0, 0};
    WAY_tdst_LinkList_ list{&network, &link, 1};
    WAY_tdst_Struct_ links{&list, 1};
    root->pst_Extended->pst_Links_Way = &links;
    s.network = &network;
    s.function = Function([] { return 0; });
    s.model = InstanceOf(s.me)->pst_Model;
    // No AI loop runs here, so the test itself makes `me` the running object and sets its
    // instance, track and function.
    AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = s.me;
    AI_gpst_CurrentInstance = AI_gpst_CurrentInstanceUltra = InstanceOf(s.me);
    AI_gul_CurrentTrack = 0;
    AI_gpst_CurrentFunction = s.function;
    // Scene services: a light, a view of the world, a trigger.
    s.light = Make(OBJ_C_IdentityFlag_Lights | OBJ_C_IdentityFlag_ExtendedObject);
    GRO_Struct_InitInterfaces();
    LIGHT_tdst_Light_ light{};
    GRO_Struct_Init(&light.st_Id, GRO_Cul_Light);
    // Starts at 10 so that the 50 expected later can only come from a call made by the module.
    light.f_Far = 10.0f;
    s.light->pst_Extended->pst_Light = &light.st_Id;
    (void)WOR_View_Create(m_world);
    m_world->pst_View[0].pfn_Update = nullptr;
    SCR_tt_Trigger_ trigger{};
    trigger.uc_Enabled = 1;
    // The function sets 7 but returns 3; with different numbers the trigger's result and its
    // return value can't be mistaken for each other.
    SCR_Trigger_SetFunction(&trigger, Function([] {
                                AI_EvalFunc_AI_TriggerSetResult_C(7);
                                return 3;
                            }));
    s.trigger = &trigger;

    auto callEvery = Entry<LIB_tdpfn_CallEvery>(LIB_C_CallEveryEntry);
    ASSERT_NE(callEvery, nullptr);
    callEvery(&s);

    EXPECT_EQ(s.meSeen, s.me);
    ASSERT_NE(s.copy, nullptr);
    EXPECT_EQ(s.destroyCopy, AI_C_ResNothing);
    // Destroying the running object answers with a stop code, while destroying the copy answers
    // nothing. `me` is still read below, so it must outlive this call.
    EXPECT_EQ(s.destroyMe, AI_C_ResStopKeep);
    EXPECT_STREQ(s.name, "None");
    EXPECT_EQ(s.control & 0x00200000, 0x00200000);
    EXPECT_EQ(s.colour, 0x040302FF);
    EXPECT_EQ(s.moduloInt, -1);
    EXPECT_NEAR(s.round, 0.3f, 1e-6f);
    EXPECT_NEAR(s.rotated.y, 1.0f, 1e-5f);
    EXPECT_EQ(s.previousFather, s.father);
    // The child was made at 12 and the father at 10: an offset from the father would read 2 here.
    EXPECT_NEAR(s.childPosition.x, 12.0f, 1e-4f) << "a new father: the child keeps its place";
    EXPECT_EQ(s.messageId, 43) << "the broadcast's record came last";
    EXPECT_EQ(s.changeNow, AI_C_ResNothing) << "the function already ran on the track";
    EXPECT_EQ(s.isModel, 1);
    EXPECT_EQ(s.nextWaypoint, s.waypoint);
    EXPECT_EQ(s.previousWaypoint, root);
    EXPECT_EQ(s.reinit, AI_C_ResStopWorld);
    EXPECT_EQ(s.loadResult, 0);
    EXPECT_EQ(s_loaded, 0x3D000007u);
    EXPECT_TRUE(s.me->pst_Extended->uw_Capacities & 0x4000) << "tracks disabled";
    EXPECT_TRUE(AI_gpo_ReferenceManager->fn_b_IsBound(s.me, s.other));
    EXPECT_EQ(s.timerWithoutClock, 0) << "no clock, no timer";
    EXPECT_EQ(s.elapsedWithoutClock, 1);
    EXPECT_STREQ(s.formatted, "n=42");
    EXPECT_EQ(s.stringsEqual, 1);
    EXPECT_EQ(s.languageCount, 8);
    EXPECT_EQ(s.homeLock, 0);
    EXPECT_EQ(s.ranking, 0);
    EXPECT_EQ(s.videoSlot, -1);
    EXPECT_EQ(light.ul_Color, 0xFF0080FFu);
    EXPECT_EQ(light.f_Far, 50.0f);
    EXPECT_EQ(s.viewObject, s.father);
    EXPECT_FLOAT_EQ(s.focale, AI_C_DefaultFocale);
    EXPECT_EQ(s.triggerValid, 1);
    EXPECT_EQ(s.triggerRun, 3);
    EXPECT_EQ(s.triggerResult, 7);
    EXPECT_EQ(s.bvType, 0);
    EXPECT_EQ(s.dynOff, 1);
    EXPECT_EQ(s.dynFlags, -1);
    EXPECT_EQ(s.generator, 0);
    EXPECT_EQ(s.ringDistance, 1);
    EXPECT_EQ(s.beamFound, 0);
    EXPECT_EQ(s.interfaceSum, 0) << "no interface manager: no clip, no layer";
    EXPECT_EQ(s.interfaceString, 1);
    EXPECT_EQ(s.audioGlobal, 0) << "sound not started";
    EXPECT_EQ(s.audioBankEvent, -1);
    EXPECT_EQ(s.audioBankId, 0xFFFFFFFFu);
    EXPECT_EQ(s.audioFade, 1);
    EXPECT_EQ(s.audioFadeBadType, 0);
    EXPECT_EQ(s.audioAnim, -1);
    EXPECT_EQ(s.textVisualSum, 0);
    // The light record is a local, so the object must let go of it before the fixture tears down.
    s.light->pst_Extended->pst_Light = nullptr;
    _MEM_Free(m_world->pst_View);
    // Pointer and count are cleared together, so the world doesn't keep a freed view array or a
    // count that promises one.
    m_world->pst_View = nullptr;
    m_world->ul_NbViews = 0;

    AI_UnbindObject(s.me);
    root->pst_Extended->pst_Links_Way = nullptr;
    // The owner drops the group before it is freed, so it never holds a dead pointer.
    s.owner->pst_Extended->pst_Group = nullptr;
    OBJ_FreeGroup(group);
    AI_Reset();
}

}  // namespace
}  // namespace libtest
