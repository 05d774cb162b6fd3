// Portals and the dynamic-loading tick: the prefetch range and the passing
// test with their edge cases, the nearest portal, a portal moved between
// worlds and back, and the main actor walking through a portal of the
// two-level scene while the loader streams the list behind it.
#include "engine/physics/col_int.h"
#include "engine/world/tests/world_scene_support.h"

namespace {

using worldtest::kGarden;
using worldtest::kListA;
using worldtest::kListB;
using worldtest::kStage;
using worldtest::SceneTest;

// What the old-matrix service hands out while g_hasOld is set. The service lambdas capture
// nothing, so what they read and record has to live outside the fixture.
MATH_tdst_Matrix_ g_oldMatrix;
bool g_hasOld = false;
OBJ_tdst_GameObject_* g_actor = nullptr;
// Counts only messages numbered 206, while g_messageValue keeps the value of whichever message
// came last.
int g_messages = 0;
uint32_t g_messageValue = 0;

// Writes only the translation of the object's absolute matrix, in place, so its rotation stays as
// it was.
void PlaceAt(OBJ_tdst_GameObject_* o, float x, float y, float z) { OBJ_pst_GetAbsoluteMatrix(o)->T = {x, y, z}; }

// A unit box at the origin, crossing plane x = 0 facing +x, prefetch radius 10.
cPortal* MakePortal(OBJ_tdst_GameObject_* carrier, uint32_t list, uint32_t destination) {
    auto* p = new cPortal();
    p->m_stBoxMin = {-1, -1, -1};
    p->m_stBoxMax = {1, 1, 1};
    p->m_stPlaneNormal = {1, 0, 0};
    // Ranges are compared as squares: an actor 3 units away gives 9, inside 100; one 20 units away
    // gives 400, outside.
    p->m_fPrefetchRadiusSquared = 100.0f;
    MATH_SetIdentityMatrix(&p->m_stBoxMatrix);
    // May be null, as in the range test. A portal that never joins a world is deleted by its test;
    // those given to WOR_AddPortal are not.
    p->m_pObject = carrier;
    p->m_ulListKey = list;
    p->m_ulDestinationWorldKey = destination;
    return p;
}

class DynLoadTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // These globals outlive the fixture, so what an earlier test left in them must be cleared
        // here.
        g_hasOld = false;
        g_actor = nullptr;
        g_messages = 0;
        // Null means the actor has no previous position; passing is then judged from its present
        // position alone.
        WOR_g_Services.COL_pst_GetOldGlobalMatrix = [](OBJ_tdst_GameObject_*) -> const MATH_tdst_Matrix_* {
            return g_hasOld ? &g_oldMatrix : nullptr;
        };
        WOR_g_Services.INT_PointAABBox = &INT_PointAABBox;
        WOR_g_Services.INT_SegmentInfinitePlane = &INT_SegmentInfinitePlane;
        WOR_g_Services.AI_pst_GetMainActor = []() { return g_actor; };
        WOR_g_Services.AI_SendMessageEx2 = [](OBJ_tdst_GameObject_*, int32_t, int32_t message, uint32_t value) {
            g_messages += message == 206;
            g_messageValue = value;
        };
    }
};

TEST_F(DynLoadTest, RangeAndPassingFollowThePlaneTheBoxAndTheFlags) {
    OpenScene(WorldWriter::Scene{}, false, false);
    OBJ_tdst_GameObject_* actor = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    cPortal* portal = MakePortal(nullptr, kListB, kGarden);
    struct Case {
        const char* what;
        MATH_tdst_Vector_ position;
        bool old;
        MATH_tdst_Vector_ previous;
        uint32_t forced, prefetchForced, blocked;
        bool inRange;
        float distance;
        bool passed;
    };
    // Distances are squared and measured from the origin: (5, 0.5, 0) gives 25 + 0.25 = 25.25.
    // Going from x = -5 to 5 at y = 0.5 meets the plane at (0, 0.5, 0), inside the box; at y = 3
    // it meets it outside. Standing on the plane is not yet through. The forced results, -2 and
    // -1, lie below every squared distance, and a forced portal is passed even when blocked.
    const Case cases[] = {
        {"behind the plane, in range", {-3, 0, 0}, false, {}, 0, 0, 0, true, 9.0f, false},
        {"on the plane", {0, 0, 0}, false, {}, 0, 0, 0, true, 0.0f, false},
        {"through, inside the box", {0.5f, 0, 0}, false, {}, 0, 0, 0, true, 0.25f, true},
        {"through, blocked", {0.5f, 0, 0}, false, {}, 0, 0, 1, true, 0.25f, false},
        {"crossed inside the box between frames", {5, 0.5f, 0}, true, {-5, 0.5f, 0}, 0, 0, 0, true, 25.25f, true},
        {"crossed outside the box between frames", {5, 3, 0}, true, {-5, 3, 0}, 0, 0, 0, true, 34.0f, false},
        {"in front, no previous position", {5, 3, 0}, false, {}, 0, 0, 0, true, 34.0f, false},
        {"out of range", {-20, 0, 0}, false, {}, 0, 0, 0, false, 400.0f, false},
        {"forced", {-20, 0, 0}, false, {}, 1, 0, 1, true, -2.0f, true},
        {"prefetch forced", {-20, 0, 0}, false, {}, 0, 1, 0, true, -1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceAt(actor, c.position.x, c.position.y, c.position.z);
        g_hasOld = c.old;
        // Identity first, then the row's translation; the service hides this matrix when the row
        // has no previous position.
        MATH_SetIdentityMatrix(&g_oldMatrix);
        g_oldMatrix.T = c.previous;
        portal->m_bForced = c.forced;
        portal->m_bPrefetchForced = c.prefetchForced;
        portal->m_bBlocked = c.blocked;
        float distance = 0.0f;
        EXPECT_EQ(portal->IsInPrefetchRange(actor, &distance), c.inRange);
        EXPECT_FLOAT_EQ(distance, c.distance);
        EXPECT_EQ(portal->WentThrough(actor), c.passed);
    }
    delete portal;
    OBJ_GameObject_Delete(actor, 0);
}

TEST_F(DynLoadTest, NearestPortalWinsAndPortalsMoveBetweenWorlds) {
    OpenScene(WorldWriter::Scene{}, false, false);
    // The instance must exist before GetInstance() is used below.
    DynamicLoading::Manager::InitializeInstance();
    WOR_tdst_World_* a = WOR_pst_World_Create();
    WOR_tdst_World_* b = WOR_pst_World_Create();
    OBJ_tdst_GameObject_* actor = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject);
    OBJ_tdst_GameObject_* carriers[3];
    for (OBJ_tdst_GameObject_*& c : carriers) {
        c = OBJ_GameObject_Create(0);
        c->pst_World = a;
    }
    cPortal* first = MakePortal(carriers[0], 1, 0);
    cPortal* twin = MakePortal(carriers[1], 2, 0);
    cPortal* near = MakePortal(carriers[2], 3, 0);
    // From the origin the squared distances are 16, 16 and 1. Moving the near portal to x = -4
    // makes all three 16, so only array order can decide.
    first->m_stPrefetchCenter = twin->m_stPrefetchCenter = {4, 0, 0};
    near->m_stPrefetchCenter = {1, 0, 0};
    ASSERT_TRUE(WOR_AddPortal(a, first) && WOR_AddPortal(a, twin) && WOR_AddPortal(a, near));
    DynamicLoading::Manager* manager = DynamicLoading::Manager::GetInstance();
    PlaceAt(actor, 0, 0, 0);
    EXPECT_EQ(manager->FindClosestPortal(a, actor), near);
    near->m_stPrefetchCenter = {-4, 0, 0};
    EXPECT_EQ(manager->FindClosestPortal(a, actor), first) << "equal distances: the first in the array";
    // From x = 50 the closest centre is 46 units away, and 46 squared is 2116, beyond the 100 each
    // portal allows.
    PlaceAt(actor, 50, 0, 0);
    EXPECT_EQ(manager->FindClosestPortal(a, actor), nullptr);

    // World a holds first, twin, near. Taking twin out of slot 1 moves near there from slot 2, so
    // array order is not kept across a move.
    twin->MoveToWorld(b);
    EXPECT_EQ(carriers[1]->pst_World, b);
    ASSERT_EQ(a->ul_NbPortals, 2u);
    EXPECT_EQ(a->dpst_Portals[1], near) << "the last portal takes the freed slot";
    ASSERT_EQ(b->ul_NbPortals, 1u);
    EXPECT_EQ(b->dpst_Portals[0], twin);
    // Goes back to the world saved by the move and clears that record; world b, left without
    // portals, drops its array too.
    twin->RestoreWorld();
    EXPECT_EQ(carriers[1]->pst_World, a);
    EXPECT_EQ(a->ul_NbPortals, 3u);
    EXPECT_EQ(b->ul_NbPortals, 0u);
    EXPECT_EQ(b->dpst_Portals, nullptr);
    EXPECT_EQ(twin->m_pSavedWorld, nullptr);

    WOR_World_Destroy(a);
    WOR_World_Destroy(b);
    for (OBJ_tdst_GameObject_* c : carriers) OBJ_GameObject_Delete(c, 0);
    OBJ_GameObject_Delete(actor, 0);
}

TEST_F(DynLoadTest, TheActorWalksThroughAPortalWhileTheListBehindItStreams) {
    const WorldWriter::Scene scene = SampleScene();
    // With a manual clock, time passes only when the frame step advances it, so the streaming does
    // not depend on the machine's speed.
    OSSetClockMode(OSClockMode::Manual);
    VIHostConfig config;
    config.source = VIRetraceSource::VirtualClock;
    VIHostSetConfig(config);
    VIInit();
    DynamicLoading::Manager::InitializeInstance();
    OpenScene(scene, true, true);
    ASSERT_NE(WOR_pst_Universe_AddWorldListDyn(nullptr, kListA, 0, WOR_C_NoKey, 0), nullptr);
    WOR_tdst_World_* stage = WOR_pst_LoadedWorld(kStage);
    g_actor = Object(0x23000001);
    OBJ_tdst_GameObject_* carrier = Object(0x23000002);
    ASSERT_TRUE(g_actor != nullptr && carrier != nullptr);
    ASSERT_EQ(g_actor->pst_World, stage);
    cPortal* portal = MakePortal(carrier, kListB, kGarden);
    ASSERT_TRUE(portal->AddNotifiedObject(carrier));
    ASSERT_TRUE(WOR_AddPortal(stage, portal));
    DynamicLoading::Manager* manager = DynamicLoading::Manager::GetInstance();
    // One frame: a sixtieth of a second passes, the loader is woken, and the tick runs only once
    // the loader has yielded, so the two threads take turns.
    auto frame = [&] {
        OSAdvanceVirtualClock(OS_TIMER_CLOCK / 60);
        gpLoader->WakeLoader();
        gpLoader->m_pSynchro->WaitUntilLoaderYields();
        manager->Tick();
    };

    // Three units behind the plane: near enough to prefetch list B, but not through.
    PlaceAt(g_actor, -3, 0, 0);
    int frames = 0;
    // Both conditions are needed: list B merged and the loader back to idle. The cap of 5000
    // frames turns a stuck loader into a failure instead of an endless loop.
    do {
        frame();
    } while ((gpLoader->m_ulMergedListKey != kListB || gpLoader->m_iState.load() != cLoader::Idle) && ++frames < 5000);
    ASSERT_LT(frames, 5000);
    EXPECT_GT(frames, 3) << "the list behind the portal streamed over frames";
    EXPECT_EQ(manager->m_pCurrentPortal, portal);
    EXPECT_EQ(g_actor->pst_World, stage) << "not passed yet";
    EXPECT_EQ(g_messages, 0);

    // Just past the plane and inside the box. A single tick must now move the actor, switch the
    // list and notify the one registered object.
    PlaceAt(g_actor, 0.5f, 0, 0);
    frame();
    EXPECT_EQ(g_actor->pst_World, WOR_pst_LoadedWorld(kGarden));
    EXPECT_EQ(manager->m_pCurrentPortal, nullptr);
    EXPECT_EQ(gpLoader->m_ulSwitchedListKey, kListB);
    EXPECT_EQ(g_messages, 1);
    EXPECT_EQ(g_messageValue, kListB);
    ExpectWorldMerged(scene, kGarden);
    WOR_Universe_Close(0);
    EXPECT_EQ(BytesInUse(), m_openBytes);
}

}  // namespace
