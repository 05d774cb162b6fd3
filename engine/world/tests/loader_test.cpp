// The background loader over the two-level scene, with the retrace fired by
// the virtual clock the test moves one sixtieth of a second per frame: the
// frame keeps running while a list loads in slices, the tables change only
// while the main thread is parked, synchronous loads switch lists, the
// garbage collection keeps its per-frame budget, worlds are destroyed
// children first, and shutting down mid-pass joins the thread.
#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/world/tests/world_scene_support.h"

namespace {

using worldtest::kGarden;
using worldtest::kHall;
using worldtest::kListA;
using worldtest::kListB;
using worldtest::kStage;
using worldtest::SceneTest;

constexpr OSTime kFrame = OS_TIMER_CLOCK / 60;
constexpr int kMaxFrames = 5000;

std::vector<OBJ_tdst_GameObject_*> g_deleted;
std::vector<uint32_t> g_deletedIdentity;  // taken while the object still exists

class LoaderTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_deleted.clear();
        g_deletedIdentity.clear();
        OSSetClockMode(OSClockMode::Manual);
        VIHostConfig config;
        config.source = VIRetraceSource::VirtualClock;
        VIHostSetConfig(config);
        VIInit();
        OBJ_g_Services.GameObjectDeleted = [](OBJ_tdst_GameObject_* o) {
            g_deleted.push_back(o);
            g_deletedIdentity.push_back(o->ul_IdentityFlags);
        };
    }

    // One frame: time passes (a retrace fires), the frame reads the super
    // world's tables, the flip wakes the loader, the dynamic-loading tick.
    void Frame() {
        OSAdvanceVirtualClock(kFrame);
        WOR_tdst_World_* super = WOR_GetSuperWorld();
        m_seen += super->st_AllWorldObjects.ul_NbElems + super->st_ActivObjects.ul_NbElems;
        gpLoader->WakeLoader();
        // A frame lasts long enough for the loader to reach its next yield.
        gpLoader->m_pSynchro->WaitUntilLoaderYields();
        DynamicLoading::Manager::GetInstance()->Tick();
        ++m_frames;
    }

    // Frames until the loader has done the requested list.
    void RunUntilLoaded(uint32_t list) {
        gpLoader->m_ulRequestedListKey = list;
        const int start = m_frames;
        do {
            Frame();
        } while ((gpLoader->m_iState.load() != cLoader::Idle || gpLoader->m_ulCurrentListKey.load() != list) &&
                 m_frames - start < kMaxFrames);
        ASSERT_LT(m_frames - start, kMaxFrames) << "the pass never ended";
    }

    void OpenWithLoader(const WorldWriter::Scene& scene) {
        DynamicLoading::Manager::InitializeInstance();
        OpenScene(scene, true, true);
        ASSERT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), WOR_GetSuperWorld());
    }

    int m_frames = 0;
    uint64_t m_seen = 0;
};

TEST_F(LoaderTest, AListLoadsInSlicesBesideTheFrameAndSwitches) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    ExpectWorldMerged(scene, kStage);
    ExpectWorldMerged(scene, kHall);
    WOR_tdst_World_* stage = WOR_pst_LoadedWorld(kStage);

    const int before = m_frames;
    RunUntilLoaded(kListB);
    EXPECT_GT(m_frames - before, 3) << "the pass was spread over frames";
    EXPECT_GT(gpLoader->m_ulWaits.load(), 0u) << "the loader yielded at retraces";
    EXPECT_EQ(gpLoader->m_ulMergedListKey, kListB);
    ExpectWorldGone(scene, kHall);
    EXPECT_EQ(WOR_pst_LoadedWorld(kStage), stage);
    EXPECT_NE(WOR_pst_LoadedWorld(kGarden), nullptr);

    gpLoader->ChangeWorld(kListB, 1);
    EXPECT_EQ(gpLoader->m_ulSwitchedListKey, kListB);
    ExpectWorldMerged(scene, kStage);
    ExpectWorldMerged(scene, kGarden);
    EXPECT_EQ(WOR_GetSuperWorld()->st_AllWorldObjects.ul_NbElems, 130u);

    // Back to the first list in the background: the garden's children go
    // before the object they hang on.
    g_deleted.clear();
    g_deletedIdentity.clear();
    RunUntilLoaded(kListA);
    gpLoader->ChangeWorld(kListA, 1);
    ExpectWorldGone(scene, kGarden);
    ExpectWorldMerged(scene, kHall);
    ASSERT_EQ(g_deleted.size(), 70u);
    EXPECT_EQ(WOR_GetSuperWorld()->st_AllWorldObjects.ul_NbElems, 130u);
    // The purge detaches the garden from the super world first: detaching
    // its root clears the father of each of its children.
    EXPECT_EQ(std::count_if(g_deletedIdentity.begin(), g_deletedIdentity.end(),
                            [](uint32_t id) { return (id & OBJ_C_IdentityFlag_Hierarchy) != 0; }),
              0);

    WOR_Universe_Close(0);
    EXPECT_EQ(gpLoader, nullptr);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

// What a load changes in the engine: the direct road forces the display to
// attach again, a background pass frees the engine's strings and re-arms the
// tables hook, a switch marks the next step as a first frame; every loaded
// object without a visibility priority gets one.
std::atomic<int> g_forceAttach{0}, g_firstFrame{0}, g_freedStrings{0}, g_tablesCalled{0}, g_prioritised{0};
TEST_F(LoaderTest, ThePassAndTheSwitchTellTheEngine) {
    for (std::atomic<int>* n : {&g_forceAttach, &g_firstFrame, &g_freedStrings, &g_tablesCalled, &g_prioritised})
        n->store(0);
    WOR_g_Services.ENG_RaiseForceAttach = [] { ++g_forceAttach; };
    WOR_g_Services.ENG_RaiseFirstFrame = [] { ++g_firstFrame; };
    WOR_g_Services.ENG_FreeAllStrings = [] { ++g_freedStrings; };
    WOR_g_Services.ENG_TablesCalledByLoader = [] { ++g_tablesCalled; };
    WOR_g_Services.VisibilityManagement_AssignVisibilityPriority = [](OBJ_tdst_GameObject_* o) {
        ++g_prioritised;
        OBJ_SetVisibilityPriority(o, 5);
    };
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    EXPECT_EQ(g_forceAttach.load(), 1);
    EXPECT_EQ(g_firstFrame.load(), 0);
    EXPECT_EQ(g_freedStrings.load(), 0);
    EXPECT_GT(g_prioritised.load(), 0);
    WOR_tdst_World_* super = WOR_GetSuperWorld();
    for (TAB_tdst_PFelem_* e = super->st_AllWorldObjects.p_Table; e < super->st_AllWorldObjects.p_NextElem; ++e) {
        if (!TAB_b_IsAHole(e->p_Pointer)) {
            EXPECT_NE(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer)->uc_VisiByte & 0x0F, 0);
        }
    }

    RunUntilLoaded(kListB);
    EXPECT_EQ(g_freedStrings.load(), 1);
    EXPECT_EQ(g_tablesCalled.load(), 1);
    EXPECT_EQ(g_firstFrame.load(), 0) << "nothing switched yet";
    gpLoader->ChangeWorld(kListB, 1);
    EXPECT_EQ(g_firstFrame.load(), 1);
    EXPECT_EQ(g_forceAttach.load(), 1);
    WOR_Universe_Close(0);
}

TEST_F(LoaderTest, SynchronousLoadsSwitchListsAndKeepTheSharedWorld) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    WOR_tdst_World_* stage = WOR_pst_LoadedWorld(kStage);
    struct Step {
        uint32_t list;
        uint32_t kept;
        uint32_t gone;
        uint32_t last;
    };
    for (const Step& s : {Step{kListB, kGarden, kHall, kGarden}, Step{kListA, kHall, kGarden, kHall}}) {
        SCOPED_TRACE(::testing::Message() << "list " << std::hex << s.list);
        WOR_tdst_World_* last = WOR_pst_Universe_LoadWOLSync(s.list, 0, nullptr, 0, 1);
        EXPECT_EQ(last, WOR_pst_LoadedWorld(s.last));
        ExpectWorldGone(scene, s.gone);
        ExpectWorldMerged(scene, s.kept);
        ExpectWorldMerged(scene, kStage);
        EXPECT_EQ(WOR_pst_LoadedWorld(kStage), stage);
        EXPECT_EQ(gpLoader->m_iState.load(), cLoader::Idle);
        EXPECT_EQ(gpLoader->m_bThreaded.load(), 1u);
    }
    // The list in force again with no prefetch: no pass, only the switch.
    const uint32_t passes = gulLoadingCpt;
    (void)WOR_pst_Universe_LoadWOLSync(kListA, 0, nullptr, 0, 1);
    EXPECT_EQ(gulLoadingCpt, passes);
    ExpectWorldMerged(scene, kHall);
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

TEST_F(LoaderTest, PrefetchedWorldsMergeButStayOutOfTheEngineUntilNamed) {
    // The bigfile's world-list information names both lists' worlds; the
    // file of list B is not even needed.
    WorldWriter::Scene scene = SampleScene();
    scene.lists.erase(kListB);
    DynamicLoading::Manager::InitializeInstance();
    OpenScene(
        scene, true, true,
        {{kListA, "level A", {kStage, worldtest::kHall}}, {kListB, "level B", {kStage, kGarden}}});
    ASSERT_EQ(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), WOR_GetSuperWorld());
    EXPECT_EQ(gul_LastWOW, kHall);

    const uint32_t prefetch[] = {kListB};
    (void)WOR_pst_Universe_LoadWOLSync(kListA, 1, prefetch, 0, 0);
    ExpectWorldMerged(scene, kStage);
    ExpectWorldMerged(scene, kHall);
    WOR_tdst_World_* garden = WOR_pst_LoadedWorld(kGarden);
    ASSERT_NE(garden, nullptr) << "the prefetched world is loaded";
    const std::set<void*> all = Members(WOR_GetSuperWorld()->st_AllWorldObjects);
    for (const WorldWriter::SceneObject& o : scene.worlds.at(kGarden).objects) {
        OBJ_tdst_GameObject_* object = Object(o.key);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(all.count(object), 1u) << "merged";
        EXPECT_EQ(object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine, 0u) << "not in the engine yet";
    }

    (void)WOR_pst_Universe_LoadWOLSync(kListB, 0, nullptr, 0, 0);
    EXPECT_EQ(WOR_pst_LoadedWorld(kGarden), garden) << "not loaded again";
    ExpectWorldMerged(scene, kGarden);
    ExpectWorldGone(scene, kHall);
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

// A new list requested while a pass loads its worlds stops the walk after
// the world in hand; without one the walk goes on to the last world.
TEST_F(LoaderTest, ANewListRequestStopsTheLoadingWalkAfterTheWorldInHand) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    ASSERT_EQ(WOR_pst_LoadedWorld(kGarden), nullptr);
    const uint32_t current = gpLoader->m_ulCurrentListKey.load();
    ASSERT_NE(current, kListB);
    gpLoader->m_oWorldsToLoad = {kHall, kGarden};  // walked in ascending order: the hall (loaded) first
    gpLoader->m_ulRequestedListKey = kListB;
    EXPECT_EQ(gpLoader->LoadWorlds(), 1) << "stopped";
    EXPECT_EQ(WOR_pst_LoadedWorld(kGarden), nullptr) << "the walk ended after the hall";

    gpLoader->m_ulRequestedListKey = current;
    EXPECT_EQ(gpLoader->LoadWorlds(), 0);
    EXPECT_NE(WOR_pst_LoadedWorld(kGarden), nullptr) << "nothing new asked for: the garden loads";
    gpLoader->m_oWorldsToLoad.clear();
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

// A switch to the list already merged purges the worlds the former in-use
// set named and the new one lacks; the others stay merged and active.
TEST_F(LoaderTest, ASwitchToTheSameListPurgesTheWorldsItNoLongerUses) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    ExpectWorldMerged(scene, kHall);
    ASSERT_EQ(gpLoader->m_oLoadingStates.count(kHall), 1u);
    *gpLoader->m_pInUse = {kStage, kHall};
    *gpLoader->m_pWanted = {kStage};
    gpLoader->ChangeWorld(gpLoader->m_ulMergedListKey.load(), 0);
    ExpectWorldGone(scene, kHall);
    ExpectWorldMerged(scene, kStage);
    EXPECT_EQ(gpLoader->m_oLoadingStates.count(kHall), 0u);
    EXPECT_TRUE(gpLoader->m_pWanted->empty()) << "the former in-use set is emptied";
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

TEST_F(LoaderTest, ShuttingDownMidPassJoinsTheThreadFirst) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    gpLoader->m_ulRequestedListKey = kListB;
    for (int i = 0; i < 3; ++i) Frame();
    WOR_Universe_Close(0);
    EXPECT_EQ(gpLoader, nullptr);
    EXPECT_EQ(WOR_GetSuperWorld(), nullptr);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

// Garbage handed over on the loader thread, from inside a pass.
std::atomic<std::vector<OBJ_tdst_GameObject_*>*> g_toCollect{nullptr};
std::atomic<int> g_accepted{0};
int g_released = 0;
int g_contexts = 0;
int g_audio = 0;

TEST_F(LoaderTest, CollectionKeepsItsBudgetPerFrame) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    std::vector<OBJ_tdst_GameObject_*> lights;
    for (int i = 0; i < 20; ++i)
        lights.push_back(
            OBJ_GameObject_Create(OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Lights));
    OBJ_tdst_GameObject_* audible = OBJ_GameObject_Create(0);
    audible->uw_RuntimeFlags |= OBJ_C_Runtime_AudioState;
    EXPECT_EQ(gpLoader->AddToGarbageCollect(cLoaderGC_Light, lights[0]), 0) << "refused off the loader thread";
    g_toCollect = &lights;
    g_accepted = 0;
    g_released = g_contexts = g_audio = 0;
    static OBJ_tdst_GameObject_* s_audible;
    s_audible = audible;
    OBJ_g_Services.GRO_Release = [](GRO_tdst_Struct_*) { ++g_released; };
    OBJ_g_Services.DestroySystemContext = [](AI_SystemContext*) { ++g_contexts; };
    WOR_g_Services.CAudioManager_SendMessage = [](int32_t message, OBJ_tdst_GameObject_*) { g_audio += message == 18; };
    WOR_g_Services.CInterfaceManager_ClearClips = [](int) {
        if (g_toCollect == nullptr) return;
        for (OBJ_tdst_GameObject_* o : *g_toCollect.load())
            g_accepted += gpLoader->AddToGarbageCollect(cLoaderGC_Light, o);
        g_accepted += gpLoader->AddToGarbageCollect(cLoaderGC_GraphicObject, reinterpret_cast<void*>(0x10));
        g_accepted += gpLoader->AddToGarbageCollect(cLoaderGC_SystemContext, reinterpret_cast<void*>(0x20));
        g_accepted += gpLoader->AddToGarbageCollect(cLoaderGC_AudioState, s_audible);
        g_toCollect = nullptr;
    };
    gpLoader->m_ulRequestedListKey = kListB;
    const std::set<OBJ_tdst_GameObject_*> lightSet(lights.begin(), lights.end());
    auto lightsDeleted = [&] {
        return static_cast<size_t>(
            std::count_if(g_deleted.begin(), g_deleted.end(),
                          [&](OBJ_tdst_GameObject_* o) { return lightSet.count(o) != 0; }));
    };
    // Frames until the pass has handed its garbage over and the main
    // thread's ticks have collected it: each frame's collection, whichever
    // frame the garbage arrived in.
    std::vector<size_t> deletedPerFrame;
    size_t before = 0;
    for (int i = 0; i < kMaxFrames && (g_toCollect.load() != nullptr || gpLoader->HasEntriesToGarbageCollect()); ++i) {
        Frame();
        if (lightsDeleted() != before) deletedPerFrame.push_back(lightsDeleted() - before);
        before = lightsDeleted();
    }
    ASSERT_EQ(g_accepted.load(), 23);
    // Outside its critical section the loader runs beside the frame, so the
    // first collection may meet only part of the garbage; no frame deletes
    // more than 4 animated objects (4 of the budget of 16 each).
    size_t total = 0;
    for (const size_t n : deletedPerFrame) {
        EXPECT_LE(n, 4u);
        total += n;
    }
    EXPECT_EQ(total, 20u);
    EXPECT_GE(deletedPerFrame.size(), 5u);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_contexts, 1);
    EXPECT_EQ(g_audio, 1);
    EXPECT_EQ(audible->uw_RuntimeFlags & OBJ_C_Runtime_AudioState, 0);
    RunUntilLoaded(kListB);
    OBJ_GameObject_Delete(audible, 0);
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

// A world destroyed on the loader thread, inside a background pass.
std::atomic<std::vector<OBJ_tdst_GameObject_*>*> g_family{nullptr};

TEST_F(LoaderTest, AWorldClosedOnTheLoaderThreadLosesItsChildrenFirst) {
    const WorldWriter::Scene scene = SampleScene();
    OpenWithLoader(scene);
    // root <- child <- grandchild, and generated <- generatedChild.
    std::vector<OBJ_tdst_GameObject_*> family;
    for (uint32_t identity : {0u, 0u, 0u, static_cast<uint32_t>(OBJ_C_IdentityFlag_Generated), 0u}) {
        family.push_back(OBJ_GameObject_Create(identity | OBJ_C_IdentityFlag_BaseObject));
    }
    OBJ_HierarchySet(family[1], family[0]);
    OBJ_HierarchySet(family[2], family[1]);
    OBJ_HierarchySet(family[4], family[3]);
    g_family = &family;
    WOR_g_Services.CInterfaceManager_ClearClips = [](int) {
        if (g_family == nullptr) return;
        WOR_tdst_World_* world = WOR_pst_World_Create();
        WOR_World_Init(world, 8, WOR_C_InitTablesOnly);
        for (OBJ_tdst_GameObject_* o : *g_family.load()) {
            o->pst_World = world;
            TAB_PFtable_AddElemWithDataAndResize(&world->st_AllWorldObjects, o, 0);
        }
        g_deleted.clear();
        WOR_World_Destroy(world);
        g_family = nullptr;
    };
    RunUntilLoaded(kListB);
    ASSERT_EQ(g_family.load(), nullptr);
    const std::vector<OBJ_tdst_GameObject_*> expected = {family[4], family[3], family[2], family[1], family[0]};
    ASSERT_GE(g_deleted.size(), expected.size());
    EXPECT_EQ(std::vector<OBJ_tdst_GameObject_*>(g_deleted.begin(), g_deleted.begin() + 5), expected)
        << "under a generated top first, then by depth, deepest first";
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

TEST_F(LoaderTest, GroupRemovalListGrowsPastItsFirstEntries) {
    const WorldWriter::Scene scene = SampleScene();
    OpenScene(scene, false, false);
    std::vector<OBJ_tdst_GameObject_*> objects;
    for (uint32_t i = 0; i < RObjList::kInitialEntries + 44; ++i) {
        objects.push_back(OBJ_GameObject_Create(0));
        GroupObjList.AddObject(objects.back());
    }
    GroupObjList.AddObject(objects[3]);
    GroupObjList.SubObject(objects[5]);
    ASSERT_EQ(GroupObjList.Count(), RObjList::kInitialEntries + 44);
    EXPECT_EQ(GroupObjList.Entries()[3].i_RefCount, 2);
    EXPECT_EQ(GroupObjList.Entries()[299].pst_Object, objects[299]);
    GroupObjList.FreeObjects();
    EXPECT_EQ(GroupObjList.Count(), 0u);
    EXPECT_EQ(g_deleted.size(), objects.size() - 1) << "the withdrawn entry is not removed";
    OBJ_GameObject_Delete(objects[5], 0);
}

// A list whose last world is a key the disc loaded as a game object: the
// loader's synchronous load gives no world for it, never the object taken
// for one.
TEST_F(LoaderTest, ALastWorldLoadedAsAnObjectIsNoWorld) {
    WorldWriter::Scene scene = SampleScene();
    const uint32_t objectKey = scene.worlds.at(kStage).objects.front().key;
    constexpr uint32_t kNamesAnObject = 0x20000021;
    scene.lists[kNamesAnObject] = {{kStage, WorldWriter::EntryKind::World},
                                   {objectKey, WorldWriter::EntryKind::World}};
    OpenWithLoader(scene);
    ASSERT_NE(Object(objectKey), nullptr);
    EXPECT_EQ(WOR_pst_Universe_LoadWOLSync(kNamesAnObject, 0, nullptr, 0, 1), nullptr);
    EXPECT_EQ(gpLoader->GetLastFetchedWorldPointer(), nullptr);
    ExpectWorldMerged(scene, kStage);
    WOR_tdst_World_* last = WOR_pst_Universe_LoadWOLSync(kListA, 0, nullptr, 0, 1);
    EXPECT_EQ(last, WOR_pst_LoadedWorld(kHall));
    EXPECT_NE(last, nullptr);
    WOR_Universe_Close(0);
}

}  // namespace
