// The script view and render functions: view objects and focals on a
// world's views (unknown views refused), focal blends over an event key,
// and screen conversions with a display device's camera.
#include "engine/anim/eve.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/world/wor_view.h"
#include "foundation/testing/recorders.h"
#include "platform/sc/sc.h"
#include "render/model/cam.h"
#include "render/model/gdi_recording.h"
#include "script/ai_runtime.h"
#include "script/library/ai_view.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// The tests drive two views of the fixture's world and a recording display device that serves as
// the current one. A focal call finds the view through a world, stores the value and, if it
// changed, runs the view's update hook and sends the device a projection; this counter and the
// device's call list show how often. Screen conversions use the device's camera instead. World,
// device and event key are reached through globals, which the fixture and the tests set before a
// call and put back afterwards.
int s_viewUpdates = 0;

class ViewTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        MATH_CreateInvTable();  // the projection's reciprocals
        (void)WOR_View_Create(m_world);
        (void)WOR_View_Create(m_world);
        // The counting hook goes in once both views exist, so that each has it. It captures
        // nothing because the field is a plain function pointer, which is why the counter lives at
        // file level.
        for (uint32_t i = 0; i < m_world->ul_NbViews; ++i) {
            m_world->pst_View[i].pfn_Update = [](WOR_tdst_View_*) { ++s_viewUpdates; };
        }
        // The counter is static and would otherwise carry its value over from the test before.
        s_viewUpdates = 0;
        CAM_Engine_Init(&m_device.st_Camera);
        // The same 640 by 448 is passed to CAM_AssignCameraToDevice below; change the two
        // together.
        m_device.l_ScreenWidth = 640;
        m_device.l_ScreenHeight = 448;
        MATH_tdst_Matrix_ identity;
        MATH_SetIdentityMatrix(&identity);
        CAM_SetCameraMatrix(&m_device.st_Camera, &identity);
        CAM_Inverse(&m_device.st_Camera);
        CAM_AssignCameraToDevice(&m_device.st_ScreenFormat, &m_device.st_Camera, 640, 448);
        // The device becomes current only when its camera is complete.
        GDInterface::SetCurrent(&m_device);
    }
    void TearDown() override {
        // The device is a member of the fixture and the event key is a local variable of a test,
        // so the global pointers to them are dropped before they go.
        GDInterface::SetCurrent(nullptr);
        EVE_gpst_CurrentEvent = nullptr;
        EVE_gpst_CurrentParam = nullptr;
        // The view array is freed here, and the null pointer and zero count leave the base
        // teardown a world without views.
        _MEM_Free(m_world->pst_View);
        m_world->pst_View = nullptr;
        m_world->ul_NbViews = 0;
        WOR_gb_EnableRendering = 1;
        LibraryTest::TearDown();
    }
    // Reads the stored field and not the library's getter, so that setter and getter can be
    // checked independently.
    float Focale(int view) const { return m_world->pst_View[view].f_Focale; }

    GDI_RecordingDevice m_device;
};

TEST_F(ViewTest, ViewsFollowTheObjectsAssignedToThem) {
    OBJ_tdst_GameObject_* camera = Make(0);
    OBJ_tdst_GameObject_* other = Make(0);
    EXPECT_EQ(AI_EvalFunc_VIEWAssignObject_C(camera, 1), nullptr);
    EXPECT_EQ(AI_EvalFunc_VIEWAssignObject_C(other, 1), camera) << "the previous object";
    EXPECT_EQ(AI_EvalFunc_VIEWGetObject_C(1), other);
    // Assigning looks for the view in the object's own world, so without one the call answers null
    // and view 0 stays unassigned.
    other->pst_World = nullptr;
    EXPECT_EQ(AI_EvalFunc_VIEWAssignObject_C(other, 0), nullptr) << "no world, no view";
    EXPECT_EQ(m_world->pst_View[0].pst_Father, nullptr);
    other->pst_World = m_world;

    // Following: the view takes the object's place each update.
    m_world->pst_View[1].pfn_Update = &WOR_View_FollowFather;
    const MATH_tdst_Vector_ at = {3, -4, 5};
    OBJ_SetAbsolutePosition(other, &at);
    // The hook is called by hand, in place of a world update, and copies the object's position
    // into the view point.
    m_world->pst_View[1].pfn_Update(&m_world->pst_View[1]);
    EXPECT_EQ(m_world->pst_View[1].st_ViewPoint.T.y, -4.0f);
}

TEST_F(ViewTest, ViewIndicesOutsideTheWorldAreRefused) {
    OBJ_tdst_GameObject_* camera = Make(0);
    // The world has views 0 and 1, so 2 is the first index past the end.
    for (int view : {-1, 2, 1000}) {
        SCOPED_TRACE(view);
        // A new recorder for each index means that every one of the three must log a refusal of
        // its own.
        memtest::ReportRecorder report;
        EXPECT_EQ(AI_EvalFunc_VIEWAssignObject_C(camera, view), nullptr);
        EXPECT_EQ(AI_EvalFunc_VIEWGetObject_C(view), nullptr);
        EXPECT_EQ(AI_EvalFunc_VIEWFocaleGet_C(view), 0.0f);
        AI_EvalFunc_VIEWFocaleSet_C(view, 0.5f);
        AI_EvalFunc_VIEWFocaleTransitionSet_C(view, 0.5f, 1.0f);
        EXPECT_TRUE(report.Saw("no view")) << "the refusal is logged";
    }
    // None of the six refused setter calls ran a view's update.
    EXPECT_EQ(s_viewUpdates, 0);
    // With no current world the getter answers 0.0 even for index 0, which is otherwise good.
    WOR_gpst_CurrentWorld = nullptr;
    EXPECT_EQ(AI_EvalFunc_VIEWFocaleGet_C(0), 0.0f);
    WOR_gpst_CurrentWorld = m_world;
}

TEST_F(ViewTest, SettingAFocalRunsTheViewOnceAndFitsTheDeviceCamera) {
    // The rows depend on their order. The first puts the default in place of 0.0 and updates once;
    // the second finds that default already stored and does nothing; 1.1 and 0.6 then each differ
    // from the value before and update once.
    struct Case {
        void (*set)(int, float);
        float focale;
        float expected;
        int updates;
        const char* why;
    } cases[] = {
        {&AI_EvalFunc_VIEWFocaleSet_C, 0.0f, AI_C_DefaultFocale, 1, "0.0 means the default"},
        {&AI_EvalFunc_VIEWFocaleSet_C, 0.0f, AI_C_DefaultFocale, 0, "the same focal again: nothing"},
        {&AI_EvalFunc_VIEWFocaleSetNoKey_C, 1.1f, 1.1f, 1, "the no-key form"},
        {&AI_EvalFunc_VIEWFocaleSetKey_C, 0.6f, 0.6f, 1, "the key form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        s_viewUpdates = 0;
        // The recorded calls are cleared for each row, so the count below is that row's own: one
        // projection per view update, none when nothing changed.
        m_device.ClearCalls();
        c.set(1, c.focale);
        EXPECT_EQ(Focale(1), c.expected);
        EXPECT_EQ(AI_EvalFunc_VIEWFocaleGet_C(1), c.expected);
        EXPECT_EQ(s_viewUpdates, c.updates);
        EXPECT_EQ(m_device.Count("SetProjectionMatrix"), static_cast<size_t>(c.updates));
        // This holds for the second row too, because the camera still has the value the first row
        // gave it.
        EXPECT_EQ(m_device.st_Camera.f_FieldOfVision, c.expected);
    }
    EXPECT_EQ(Focale(0), WOR_C_DefaultFocale) << "the other view keeps its own";

    // The world is the acting object's: an ultra designation serves the one
    // call, as for every function that acts for the current object.
    OBJ_tdst_GameObject_* me = MakeScripted();
    OBJ_tdst_GameObject_* other = MakeScripted(1.0f);
    // The designation is renewed in each round because the call consumes it. The second round asks
    // for the 0.8 that the first has just set, so it is used up even when the focal stays the
    // same.
    for (void (*set)(int, float) : {&AI_EvalFunc_VIEWFocaleSet_C, &AI_EvalFunc_VIEWFocaleSetNoKey_C}) {
        AI_gpst_CurrentGameObject = me;
        AI_gpst_CurrentUltra = other;
        set(1, 0.8f);
        EXPECT_EQ(AI_gpst_CurrentUltra, me) << "the designation is used up";
    }
    // Reading a focal uses up the designation just as setting one does.
    AI_gpst_CurrentUltra = other;
    (void)AI_EvalFunc_VIEWFocaleGet_C(1);
    EXPECT_EQ(AI_gpst_CurrentUltra, me);
    AI_gpst_CurrentGameObject = AI_gpst_CurrentUltra = nullptr;
}

TEST_F(ViewTest, ATransitionBlendsOverTheCurrentKey) {
    EVE_tdst_Event_ key{60, 0, 0};  // one second
    EVE_tdst_Params_ params{};
    EVE_gpst_CurrentEvent = &key;
    EVE_gpst_CurrentParam = &params;
    // Half a second into a key of one second is halfway: 0.5 + 0.5 * (1.0 - 0.5) = 0.75.
    params.f_Time = 0.5f;
    AI_EvalFunc_VIEWFocaleTransitionSet_C(0, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(Focale(0), 0.75f);
    // A length of 0 gives no fraction to blend by, so the end value is taken as it is. The 0.0
    // stays 0.0 here, whereas the plain setter would turn it into the default.
    key.uw_NumFrames = 0;
    AI_EvalFunc_VIEWFocaleTransitionSet_C(0, 0.5f, 0.0f);
    EXPECT_EQ(Focale(0), 0.0f) << "a key of no length: the end, with no default put in";
}

TEST_F(ViewTest, ScreenPositionsRoundTripThroughTheActiveCamera) {
    struct Case {
        float x, y;
        const char* why;
    } cases[] = {{0.5f, 0.5f, "the centre"}, {1.0f, 1.0f, "a corner"}, {0.25f, 0.8f, "elsewhere"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // x and y are fractions of the screen, and z is the depth at which the point is placed in
        // the world. Only x and y are compared after the way back.
        MATH_tdst_Vector_ screen = {c.x, c.y, 10.0f};
        MATH_tdst_Vector_ world, back;
        AI_EvalFunc_VIEW2dTo3dOnObject_C(0, &screen, nullptr, &world);
        AI_EvalFunc_VIEW3dWorldTo2d_C(0, &world, &back);
        EXPECT_NEAR(back.x, c.x, 1e-4f);
        EXPECT_NEAR(back.y, c.y, 1e-4f);
    }
    // The camera looks along -y: the centre at depth 10 lies 10 units ahead.
    MATH_tdst_Vector_ centre = {0.5f, 0.5f, 10.0f}, world;
    // Mind the argument order: this form takes the output third and the object last, while the
    // OnObject form takes the object third and the output last.
    AI_InternalEvalFunc_VIEW2dTo3d_C(0, &centre, &world, nullptr);
    EXPECT_NEAR(world.x, 0.0f, 1e-4f);
    EXPECT_NEAR(world.y, -10.0f, 1e-4f);

    // An object standing where the camera stands gives the same point.
    OBJ_tdst_GameObject_* o = Make(0);
    MATH_tdst_Vector_ onObject;
    AI_EvalFunc_VIEW2dTo3dOnObject_C(0, &centre, o, &onObject);
    EXPECT_NEAR(onObject.y, -10.0f, 1e-4f);

    // While the effects draw, the saved camera holds the view.
    m_device.st_SavedCamera = m_device.st_Camera;
    MATH_tdst_Matrix_ identity;
    MATH_SetIdentityMatrix(&identity);
    // The camera was copied before this line overwrites the live matrix. The order matters, since
    // the saved camera must keep the view that gives -10 while the effect flag is up.
    m_device.st_Camera.st_Matrix = identity;
    m_device.ul_CurrentObjectFlags |= GDI_Cul_OF_EffectLists;
    AI_InternalEvalFunc_VIEW2dTo3d_C(0, &centre, &world, nullptr);
    EXPECT_NEAR(world.y, -10.0f, 1e-4f);
    m_device.ul_CurrentObjectFlags = 0;

    GDInterface::SetCurrent(nullptr);
    // The 7s are marker values: if the call wrote any result to x, the check would show it.
    MATH_tdst_Vector_ untouched = {7, 7, 7};
    AI_EvalFunc_VIEW3dWorldTo2d_C(0, &world, &untouched);
    EXPECT_EQ(untouched.x, 7.0f) << "no device: the output is not written";
}

TEST_F(ViewTest, RenderingSwitchAndAspect) {
    AI_EvalFunc_RENDER_EnableRender_C(0);
    EXPECT_EQ(WOR_gb_EnableRendering, 0);
    AI_EvalFunc_RENDER_EnableRender_C(1);
    EXPECT_EQ(WOR_gb_EnableRendering, 1);
    // The host settings outlast the test, so they are saved here, changed in a copy for each
    // aspect and restored after the loop.
    const SCHostSettings saved = SCHostGetSettings();
    for (uint8_t aspect : {SC_ASPECT_RATIO_4x3, SC_ASPECT_RATIO_16x9}) {
        SCHostSettings settings = saved;
        settings.aspectRatio = aspect;
        SCHostSetSettings(settings);
        // The answer follows the host setting alone: the device keeps its 640 by 448 in both
        // rounds.
        EXPECT_EQ(AI_EvalFunc_RENDER_ViewportIsWidescreen_C(), aspect == SC_ASPECT_RATIO_16x9 ? 1 : 0);
    }
    SCHostSetSettings(saved);
}

}  // namespace
}  // namespace libtest
