// The world's draw pass on the recording device, through the render model's
// fill of the visibility service table: the order of every step for a
// display with two views, the clears a display flag suppresses, and the fog
// records of a frame (the zone holding the camera, the zone kept from the
// previous frame, blending along a connection, distances without a camera
// zone). Steps of layers not built here are recorded by stand-ins.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/cs.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/wor.h"
#include "engine/world/wor_display.h"
#include "engine/world/wor_view.h"
#include "render/model/gro_visibility.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

using rmtest::g_events;

// The table as it stood before the recorders went in. The recorders capture nothing, so they reach
// the wrapped functions through this global.
VIS_tdst_Services_ g_real;

// Always eight upper-case digits, so expected strings can be written out in full; ten characters
// and the terminator fit in the 16.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// Every entry of the table records its name in g_events, then calls what the
// render model filled (or the stand-in's answer).
void InstallRecorders() {
    // The copy has to come before the first replacement: taken later, it would hold the recorders
    // themselves and each would call itself without end.
    g_real = VIS_g_Services;
    VIS_tdst_Services_& s = VIS_g_Services;
    // The name is recorded before the call goes on, so events raised inside the real function
    // would follow it. Flags are in decimal and the colour in hex, as in "Clear(6,0x11223344)".
    s.GDI_Clear = [](GDInterface* d, uint32_t f, uint32_t c) {
        g_events.push_back("Clear(" + std::to_string(f) + "," + Hex(c) + ")");
        g_real.GDI_Clear(d, f, c);
    };
    // Only the request number is recorded; its value is passed on but does not show in the event.
    s.GDI_Request = [](GDInterface* d, uint32_t r, uint32_t v) {
        g_events.push_back("Request(" + std::to_string(r) + ")");
        g_real.GDI_Request(d, r, v);
    };
    s.GDI_SetProjectionMatrix = [](GDInterface* d) {
        g_events.push_back("SetProjectionMatrix");
        g_real.GDI_SetProjectionMatrix(d);
    };
    s.GDI_EnableLighting = [](GDInterface* d, int on) {
        g_events.push_back("EnableLighting(" + std::to_string(on) + ")");
        g_real.GDI_EnableLighting(d, on);
    };
    s.CAM_SetCameraMatrix = [](GDInterface* d, const MATH_tdst_Matrix_* m) {
        // A matrix counts as the identity when its translation and its type are both zero; the
        // rotation is not looked at. Any other is named by the whole part of its x, which
        // MakeViews makes different for each view.
        g_events.push_back(m->T.x == 0 && m->T.y == 0 && m->T.z == 0 && m->lType == 0
                               ? "CameraMatrix(identity)"
                               : "CameraMatrix(" + std::to_string(int(m->T.x)) + ")");
        g_real.CAM_SetCameraMatrix(d, m);
    };
    s.CAM_ResizeViewport = [](GDInterface* d, float w, float h) {
        g_events.push_back("ResizeViewport");
        g_real.CAM_ResizeViewport(d, w, h);
    };
    s.CAM_Inverse = [](GDInterface* d) {
        g_events.push_back("Inverse");
        g_real.CAM_Inverse(d);
    };
    s.SOFT_MatrixStack_Reset = [](GDInterface* d) {
        g_events.push_back("StackReset");
        g_real.SOFT_MatrixStack_Reset(d);
    };
    s.CAM_Engine_ComputePlans = [](GDInterface* d) {
        g_events.push_back("ComputePlans");
        g_real.CAM_Engine_ComputePlans(d);
    };
    s.LIGHT_List_Reset = [](GDInterface* d) {
        g_events.push_back("LightsReset");
        g_real.LIGHT_List_Reset(d);
    };
    s.GDI_SaveCamera = [](GDInterface* d) {
        g_events.push_back("SaveCamera");
        g_real.GDI_SaveCamera(d);
    };
    s.GDI_RestoreCamera = [](GDInterface* d) {
        g_events.push_back("RestoreCamera");
        g_real.GDI_RestoreCamera(d);
    };
    s.GDI_SetDisplayFlags = [](GDInterface* d, uint32_t f, int on) {
        g_events.push_back("DisplayFlag(" + Hex(f) + "," + std::to_string(on) + ")");
        g_real.GDI_SetDisplayFlags(d, f, on);
    };
    s.DrawListManager_FlushTransparent = [] {
        g_events.push_back("FlushTransparent");
        g_real.DrawListManager_FlushTransparent();
    };
    s.GDI_AfterEffects_Before2D = [] {
        g_events.push_back("Before2D");
        g_real.GDI_AfterEffects_Before2D();
    };
    s.GDI_AfterEffects_After2D = [] {
        g_events.push_back("After2D");
        g_real.GDI_AfterEffects_After2D();
    };
    // Layers not built here.
    s.Ambiance_Modifier_Manager = [](WOR_tdst_World_*) { g_events.push_back("Ambiance"); };
    s.GRA_GrassField_BeforeDraw = [] { g_events.push_back("GrassBeforeDraw"); };
    s.GDI_SetVisibilityPassByte = [](GDInterface*, uint8_t v) {
        g_events.push_back("VisibilityPass(" + std::to_string(v) + ")");
    };
    s.PRO_ClearTextureProjectorDynamicObjectsList = [] { g_events.push_back("ProjectorsClear"); };
    s.PRO_RenderTextureProjectionAllVisibleProjectors = [] { g_events.push_back("ProjectorsRender"); };
    s.GFX_Render = [](GFX_tdst_List_**, int32_t pass) { g_events.push_back("GFX(" + std::to_string(pass) + ")"); };
    s.GAO_ModifierKROV_DRAW_ALL = [] { g_events.push_back("Trails"); };
    s.GAO_ModifierBeamGen_DrawAllBeams = [] { g_events.push_back("Beams"); };
    s.MDF_Lazy_UnapplyAll = [] { g_events.push_back("LazyUnapply"); };
    s.GX_GXRestoreHwStates = [] { g_events.push_back("RestoreHw"); };
    // Records nothing, so it has no place in the expected lists; it only gives the draw pass a
    // fixed answer.
    s.BIKHasRendered = [] { return false; };
    s.BIKRenderForeground = [] { g_events.push_back("VideoForeground"); };
    s.CInterfaceManager_Render = [](GDInterface*) { g_events.push_back("Interface"); };
}

// The light records of the fog test, keyed by the light pointer.
struct FakeLight {
    // With the default of 0 a light is neither switched on nor a fog zone.
    uint32_t flags = 0;
    VIS_tdst_FogZone_ zone{};
    std::vector<std::pair<OBJ_tdst_GameObject_*, MATH_tdst_Vector_>> connections;  // designated object, position
    float offset = 0;
    // A value no test expects, so that an index of 0 written by the draw pass can be told from one
    // never written.
    uint8_t fogIndex = 0xEE;
    // Stays -1 until the draw pass reports 0 or 1.
    int inside = -1;
};
// The pointers are only keys and are never followed. Looking up an unknown one creates a default
// record, and references to records stay valid while others are added.
std::map<GRO_tdst_Struct_*, FakeLight> g_lights;
// Runs parallel to g_fogObjects: the same index gives a zone's record and its object.
LIGHT_tdst_FogRecord_ g_fogTable[8];
OBJ_tdst_GameObject_* g_fogObjects[8];
uint32_t g_nbFogs = 0;
// Index into the two tables of the zone the camera counts as being in, or -1 for none.
int32_t g_cameraFog = -1;

void InstallLights() {
    VIS_tdst_Services_& s = VIS_g_Services;
    // Hands out the addresses of the globals, so the draw pass writes straight into what the test
    // reads. The 8 is the length of both arrays and must follow them.
    s.LIGHT_GetFogTables = [](VIS_tdst_FogTables_* t) {
        *t = {g_fogTable, g_fogObjects, 8, &g_nbFogs, &g_cameraFog};
        return true;
    };
    s.LIGHT_ul_GetFlags = [](GRO_tdst_Struct_* l) { return g_lights[l].flags; };
    s.LIGHT_GetFogZone = [](GRO_tdst_Struct_* l, VIS_tdst_FogZone_* z) { *z = g_lights[l].zone; };
    // The stand-in zones hold no boxes: their bounding boxes hold the camera.
    s.LIGHT_ul_GetBoxCount = [](GRO_tdst_Struct_*) { return 0u; };
    s.LIGHT_ul_GetConnectionCount = [](GRO_tdst_Struct_* l) {
        return static_cast<uint32_t>(g_lights[l].connections.size());
    };
    // The handle is the object's own pointer under another type; LOA_GetGameObjectPtrFromHandle
    // below casts it back, so the two must change together.
    s.LIGHT_GetConnection = [](GRO_tdst_Struct_* l, uint32_t i, const LOA_tdst_Handle_** h,
                               MATH_tdst_Vector_* p, float* o) {
        *h = reinterpret_cast<const LOA_tdst_Handle_*>(g_lights[l].connections[i].first);
        *p = g_lights[l].connections[i].second;
        *o = g_lights[l].offset;
    };
    s.LOA_GetGameObjectPtrFromHandle = [](const LOA_tdst_Handle_* h) {
        return reinterpret_cast<OBJ_tdst_GameObject_*>(const_cast<LOA_tdst_Handle_*>(h));
    };
    s.LIGHT_SetFogIndex = [](GRO_tdst_Struct_* l, uint8_t i) { g_lights[l].fogIndex = i; };
    s.LIGHT_SetCameraInside = [](GRO_tdst_Struct_* l, int in) { g_lights[l].inside = in; };
    // The distance comes from the number Light() stores in uc_LOD: zones 1 to 4 are 10, 20, 30 and
    // 40 away, wherever the camera stands.
    s.LIGHT_GetDistanceToFogZone = [](GDInterface*, OBJ_tdst_GameObject_* zone) {
        return 10.0f * static_cast<float>(zone->uc_LOD);
    };
    // Blends each of the four bytes on its own, from a at t = 0 to b at t = 1, and cuts off the
    // fraction: halfway from 0xFF to 0 is 127.5 and gives 127.
    s.LIGHT_ul_Interpol2Colors = [](uint32_t a, uint32_t b, float t) {
        auto mix = [t](uint32_t x, uint32_t y) {
            return static_cast<uint32_t>(static_cast<float>(x) +
                                         (static_cast<float>(y) - static_cast<float>(x)) * t);
        };
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= (mix((a >> shift) & 0xFF, (b >> shift) & 0xFF) & 0xFF) << shift;
        return out;
    };
}

// Fixture for the draw pass: a world with tables, the render model's services wrapped by
// recorders, and helpers that add views and lights. It changes globals in many places, and
// TearDown puts the service table back.
class DrawPassTest : public rmtest::RenderModelTest {
protected:
    void SetUp() override {
        RenderModelTest::SetUp();
        // The sections may already be up; the flag makes TearDown shut them down only if they were
        // started here.
        m_ownSections = !CriticalSections::IsInitialized();
        if (m_ownSections) CriticalSections::Initialize();
        // Saved before the render model fills the table, so the restore undoes both the fill and
        // the recorders.
        m_saved = VIS_g_Services;
        // Must come before InstallRecorders: the recorders forward to what this call fills in, and
        // a later fill would replace them.
        GRO_ConnectToVisibility();
        InstallRecorders();
        m_world = WOR_pst_World_Create();
        WOR_World_InitTables(m_world, 16);
        // A colour with four different bytes, easy to recognize in the recorded clears.
        m_world->ul_BackgroundColor = 0x11223344;
        VisibilityManagement::VisibilityManager::sm_Instance.Initialize();
        // These globals outlive a test, as does the camera zone the draw pass remembers, so all
        // are reset here.
        g_lights.clear();
        g_nbFogs = 0;
        g_cameraFog = -1;
        WOR_Display_ResetFog();
    }
    void TearDown() override {
        VisibilityManagement::VisibilityManager::sm_Instance.Shutdown();
        // Shutdown is followed by a fresh default object, so the next test's Initialize starts
        // from the same state as the first.
        VisibilityManagement::VisibilityManager::sm_Instance = VisibilityManagement::VisibilityManager{};
        for (OBJ_tdst_GameObject_* o : m_lights) {
            // The light pointer is a made-up address from Light(), so it is taken out before the
            // object is deleted.
            o->pst_Extended->pst_Light = nullptr;
            OBJ_GameObject_Delete(o, 0);
        }
        // The tables belong to the world and have to be closed while its memory is still there.
        WOR_World_CloseTables(m_world);
        _MEM_Free(m_world);
        m_world = nullptr;
        WOR_Display_ResetFog();
        VIS_g_Services = m_saved;
        if (m_ownSections) CriticalSections::Shutdown();
        RenderModelTest::TearDown();
    }
    // Views: the given displays, active or not, each at x = its index.
    void MakeViews(std::vector<std::pair<GDInterface*, bool>> views) {
        m_views.assign(views.size(), WOR_tdst_View_{});
        for (size_t i = 0; i < views.size(); ++i) {
            MATH_SetIdentityMatrix(&m_views[i].st_ViewPoint);
            // x counts from one: the first view stands at 1 and is recorded as "CameraMatrix(1)",
            // the fourth as "CameraMatrix(4)". No view stands at the origin, which keeps them
            // apart from the identity camera.
            m_views[i].st_ViewPoint.T = {static_cast<float>(i + 1), 0, 0};
            m_views[i].st_ViewPoint.lType = MATH_Ci_Translation;
            m_views[i].uc_Flags = views[i].second ? WOR_C_ViewFlag_Active : 0;
            m_views[i].pst_DisplayDatas = views[i].first;
            m_views[i].f_Focale = 0.9f;
            m_views[i].f_ViewportWidthFactor = m_views[i].f_ViewportHeightFactor = 1.0f;
        }
        // The world borrows the vector's storage: changes to m_views reach the next render
        // directly, while resizing it without setting these two fields would leave the world with
        // a stale pointer.
        m_world->pst_View = m_views.data();
        m_world->ul_NbViews = static_cast<uint32_t>(m_views.size());
    }
    // A fog zone or light: an object with a box around its position.
    OBJ_tdst_GameObject_* Light(const MATH_tdst_Vector_& position, float half, const FakeLight& light, uint8_t name) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu |
                                                        OBJ_C_IdentityFlag_ExtendedObject);
        // Minimum corner, then maximum corner, relative to the object: half = 2 at x = 1 covers -1
        // to 3.
        const float box[6] = {-half, -half, -half, half, half, half};
        std::memcpy(o->pst_BV, box, sizeof(box));
        OBJ_SetAbsolutePosition(o, &position);
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        o->uc_LOD = name;
        // An address that is never followed, only compared. The number has to be unique within a
        // test, or two objects would share one record.
        auto* key = reinterpret_cast<GRO_tdst_Struct_*>(uintptr_t{0x5000} + name);
        o->pst_Extended->pst_Light = key;
        g_lights[key] = light;
        // The visible lights are filed in the order of the calls, and the fog records are expected
        // in that same order.
        TAB_PFtable_AddElemWithDataAndResize(&m_world->st_VisibleLights, o, 0);
        m_lights.push_back(o);
        return o;
    }
    // Gives the live record, so a test can change a light after creating it and read what the draw
    // pass wrote.
    FakeLight& LightOf(OBJ_tdst_GameObject_* o) { return g_lights[o->pst_Extended->pst_Light]; }

    VIS_tdst_Services_ m_saved{};
    bool m_ownSections = false;
    WOR_tdst_World_* m_world = nullptr;
    std::vector<WOR_tdst_View_> m_views;
    std::vector<OBJ_tdst_GameObject_*> m_lights;
};

// The events of placing one view's camera. The expected lists use them at the start of the view,
// again before its 2-D stage, and once more at the end of the frame.
std::vector<std::string> SetCam(int x) {
    return {"CameraMatrix(" + std::to_string(x) + ")", "ResizeViewport", "SetProjectionMatrix",
            "Inverse", "StackReset"};
}

void Append(std::vector<std::string>& a, const std::vector<std::string>& b) { a.insert(a.end(), b.begin(), b.end()); }

TEST_F(DrawPassTest, StepsOfTwoViewsInOrder) {
    GDI_RecordingDevice other;
    GDInterface::SetCurrent(&Device());
    // Only the first and the fourth view are drawn: the second belongs to another display and the
    // third is not active.
    MakeViews({{&Device(), true}, {&other, true}, {&Device(), false}, {&Device(), true}});
    m_world->apst_GFX[0] = m_world->apst_GFX[1] = m_world->apst_GFX[2] =
        reinterpret_cast<GFX_tdst_List_*>(uintptr_t{0x40});
    // Both logs are emptied at the same point, because they are compared with each other at the
    // end.
    Device().ClearCalls();
    g_events.clear();
    WOR_Render(m_world, &Device());

    const std::string bg = "Clear(6,0x11223344)";
    std::vector<std::string> expected = {"Ambiance"};
    for (int view : {1, 4}) {
        Append(expected, SetCam(view));
        expected.push_back("ComputePlans");
        // Only the second drawn view begins with this extra clear; the first goes from the planes
        // straight to the lights.
        if (view == 4) expected.push_back("Clear(2,0x00000000)");
        // Passes 0 and 2 belong to the 3-D stage; pass 1 comes later, in screen space.
        Append(expected, {"LightsReset", "GrassBeforeDraw", "VisibilityPass(1)", "ProjectorsClear", "ProjectorsRender",
                          "GFX(0)", "FlushTransparent", "GFX(2)", "Trails", "EnableLighting(0)", "Beams", "LazyUnapply",
                          bg, "RestoreHw", "VideoForeground"});
        Append(expected, SetCam(view));
        // The screen-space pass runs with an identity camera, so it is enclosed by SaveCamera and
        // RestoreCamera, its display flag is switched on and off around GFX(1), and requests 31
        // and 32 stand around the whole.
        Append(expected, {bg, "FlushTransparent", bg, "Before2D", "Interface", "Request(31)", bg, "SaveCamera",
                          "CameraMatrix(identity)", "SetProjectionMatrix", "Inverse", "StackReset",
                          "DisplayFlag(0x00000800,1)", "GFX(1)", "DisplayFlag(0x00000800,0)", "RestoreCamera",
                          "Request(32)", "After2D"});
    }
    // After the last view the camera returns to the first one drawn, and pst_CurrentView with it.
    Append(expected, SetCam(1));  // the first drawn view
    EXPECT_EQ(g_events, expected);
    EXPECT_EQ(m_world->pst_CurrentView, &m_views[0]);

    // The device saw the same virtual operations, in the same order.
    std::vector<std::string> device;
    for (const std::string& e : g_events) {
        // Keeps the events that have a device call of the same name; rfind from position 0 is a
        // test for a prefix.
        if (e.rfind("Clear", 0) == 0 || e.rfind("Request", 0) == 0 || e == "SetProjectionMatrix" ||
            e.rfind("EnableLighting", 0) == 0) {
            // Cuts the arguments off. An event without a bracket is kept whole, as find then gives
            // npos.
            device.push_back(e.substr(0, e.find('(')));
        }
    }
    std::vector<std::string> seen;
    for (const std::string& n : Device().Names()) {
        if (n == "Clear" || n == "Request" || n == "SetProjectionMatrix" || n == "EnableLighting") seen.push_back(n);
    }
    EXPECT_EQ(seen, device);
    EXPECT_EQ(other.Calls().size(), 0u) << "a view of another display is not drawn";
}

// Through the display the program connects, an object's level of detail is
// its size on screen: a box whose squared diagonal is 56, seen at a squared
// distance of 56 by a camera of 100 pixels per unit at distance 1, is 100
// pixels, times the display's scale, at most 255.
TEST_F(DrawPassTest, TheConnectedDisplayGivesTheLevelOfDetailInPixelsOnScreen) {
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    // The sides are 2, 4 and 6, and 4 + 16 + 36 = 56.
    const float box[6] = {-1, -2, -3, 1, 2, 3};
    std::memcpy(o->pst_BV, box, sizeof(box));
    GDInterface::SetCurrent(&Device());
    struct Case {
        float pixelsPerUnit, scale;
        uint8_t lod;
    };
    // The last case comes to 300 pixels and must stop at 255; without the limit the byte would
    // wrap to 44.
    const Case cases[] = {{100.0f, 1.0f, 100}, {100.0f, 2.0f, 200}, {100.0f, 0.5f, 50}, {300.0f, 1.0f, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelsPerUnit) + " pixels per unit, scale " + std::to_string(c.scale));
        Device().st_Camera.f_FactorX = c.pixelsPerUnit;
        Device().f_LODScale = c.scale;
        EXPECT_EQ(OBJ_uc_CalcLODVis(o, nullptr, 56.0f), c.lod);
    }
    Device().f_LODScale = 1.0f;
    OBJ_GameObject_Delete(o, 0);
}

TEST_F(DrawPassTest, FlagsSuppressClearsAndTheScreenSpacePassAndNoViewDrawsNothing) {
    GDInterface::SetCurrent(&Device());
    MakeViews({{&Device(), true}});
    // Only the list of the screen-space pass is set, so GFX(1) is the one effects pass expected
    // below.
    m_world->apst_GFX[1] = reinterpret_cast<GFX_tdst_List_*>(uintptr_t{0x40});
    Device().ul_DisplayFlags |= VIS_Cul_DF_NoClears | VIS_Cul_DF_NoScreenSpacePass;
    g_events.clear();
    WOR_Render(m_world, &Device());
    // Requests are looked for as well as clears, because 31 and 32 are issued around the
    // screen-space pass.
    for (const std::string& e : g_events) {
        EXPECT_EQ(e.rfind("Clear", 0), std::string::npos) << e;
        EXPECT_EQ(e.rfind("Request", 0), std::string::npos) << e;
    }
    // 3-D drawing off: only the 2-D stage.
    Device().ul_DisplayFlags = 0;
    // A global switch, set back right after the render so that it does not reach the renders and
    // tests that follow.
    WOR_gb_EnableRendering = 0;
    g_events.clear();
    WOR_Render(m_world, &Device());
    WOR_gb_EnableRendering = 1;
    // Without the 3-D stage no view camera is placed first and a single clear remains, the one
    // after request 31.
    std::vector<std::string> expected = {"Ambiance", "Before2D", "Interface", "Request(31)", "Clear(6,0x11223344)",
                                         "SaveCamera", "CameraMatrix(identity)", "SetProjectionMatrix", "Inverse",
                                         "StackReset", "DisplayFlag(0x00000800,1)", "GFX(1)",
                                         "DisplayFlag(0x00000800,0)", "RestoreCamera", "Request(32)", "After2D"};
    Append(expected, SetCam(1));
    EXPECT_EQ(g_events, expected);
    // No active view of this display: only the camera of view 0.
    m_views[0].uc_Flags = 0;
    g_events.clear();
    WOR_Render(m_world, &Device());
    expected = {"Ambiance"};
    Append(expected, SetCam(1));
    EXPECT_EQ(g_events, expected);
    g_events.clear();
    // Not even the ambiance step runs, unlike the case above where a display without active views
    // still gets it.
    WOR_Render(m_world, nullptr);
    EXPECT_TRUE(g_events.empty()) << "a null display draws nothing";
}

TEST_F(DrawPassTest, FogRecordsOfAFrame) {
    InstallLights();
    GDInterface::SetCurrent(&Device());
    MakeViews({{&Device(), true}});  // the camera at (1, 0, 0)
    const uint32_t fog = VIS_Cul_Light_SwitchedOn | VIS_Cul_Light_TypeFog;
    // The zone's values are near distance, far distance, colour and density. The box spans -1 to 3
    // in x and so holds the camera at 1.
    OBJ_tdst_GameObject_* a =
        Light({1, 0, 0}, 2, {fog, {5, 50, 0x000000FF, 0.5f}}, 1);  // small, holds the camera
    OBJ_tdst_GameObject_* b = Light({0, 0, 0}, 10, {fog, {8, 80, 0x0000FF00, 0.25f}}, 2);         // large, holds it too
    OBJ_tdst_GameObject_* c = Light({90, 0, 0}, 2, {fog | VIS_Cul_Light_FogNoBlend, {1, 2, 3, 4}}, 3);  // no blending
    OBJ_tdst_GameObject_* d = Light({0, 60, 0}, 2, {fog, {20, 200, 0x00FF0000, 1.0f}}, 4);        // connected to a
    // Its box holds the camera as well, so only the missing switched-on flag keeps it out of the
    // records.
    OBJ_tdst_GameObject_* off = Light({0, 0, 0}, 2, {VIS_Cul_Light_TypeFog, {}}, 5);               // switched off
    // This light and the next differ in the not-listed flag, so a light list of exactly one shows
    // that the flag is obeyed.
    OBJ_tdst_GameObject_* lamp =
        Light({0, 0, 0}, 1, {VIS_Cul_Light_SwitchedOn | VIS_Cul_Light_LightsObjects | 1, {}}, 6);
    OBJ_tdst_GameObject_* hidden = Light(
        {0, 0, 0}, 1,
        {VIS_Cul_Light_SwitchedOn | VIS_Cul_Light_LightsObjects | VIS_Cul_Light_NotListed, {}}, 7);
    (void)hidden;
    // The entry for b comes first and has another position, so taking the first connection would
    // give a different depth.
    LightOf(d).connections = {{b, {0, -30, 0}}, {a, {0, -40, 3}}};  // only the entry designating a counts
    LightOf(d).offset = 2.0f;

    WOR_Render(m_world, &Device());
    // Zones a to d; the switched-off zone and the two lamps get no record.
    ASSERT_EQ(g_nbFogs, 4u);
    EXPECT_EQ(g_cameraFog, 0) << "the smaller of the two zones holding the camera";
    const OBJ_tdst_GameObject_* order[] = {a, b, c, d};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_fogObjects[i], order[i]);
        EXPECT_EQ(LightOf(const_cast<OBJ_tdst_GameObject_*>(order[i])).fogIndex, i);
        EXPECT_EQ(g_fogTable[i].uc_Zero, 0);
    }
    EXPECT_EQ(LightOf(off).fogIndex, 0) << "a switched-off zone gets index 0";
    EXPECT_EQ(LightOf(a).inside, 1);
    EXPECT_EQ(LightOf(b).inside, 1);
    EXPECT_EQ(LightOf(d).inside, 0);
    EXPECT_EQ(g_fogTable[2].uc_Flags, LIGHT_Cuc_Fog_On | LIGHT_Cuc_Fog_NoBlend);
    EXPECT_EQ(g_fogTable[2].f_Near, 1.0f) << "not blended";
    // b holds the camera too, but a is the camera zone and b has no connection to it, so its
    // colour is not mixed.
    EXPECT_EQ(g_fogTable[1].ul_Color, 0x0000FF00u) << "no connection to the camera zone: unchanged";
    EXPECT_EQ(Device().st_LightList.ul_Count, 1u) << "one listed light";
    (void)lamp;

    // Zone d blended toward a through its connection.
    const CAM_tdst_Camera_& cam = Device().st_Camera;
    MATH_tdst_Vector_ axis, rel;
    MATH_GetRowK(&axis, &cam.st_Matrix);
    const MATH_tdst_Vector_ entry = {0, -40, 3};
    MATH_SubVector(&rel, &entry, &cam.st_Matrix.T);
    // Distance from the camera to the connection along the view axis, less the connection's offset
    // of 2.
    const float depth = MATH_f_DotProduct(&rel, &axis) - 2.0f;
    // At 5, the near distance of a, the blend would be zero and the checks below would prove
    // nothing.
    ASSERT_GT(depth, 5.0f) << "the scene puts the connection ahead of the camera";
    // The values of zone a drive the blend: (50 - 5) / 0.5 = 90, so t is (depth - 5) / 90, at most
    // the density 0.5, which is reached at a depth of 50.
    const float t = std::fmin((depth - 5.0f) / ((50.0f - 5.0f) / 0.5f), 0.5f);
    // Three times t, at most 1, so d has taken a's colour and density completely from a depth of
    // 35 on.
    const float blend = std::fmin(3.0f * t, 1.0f);
    EXPECT_EQ(g_fogTable[3].ul_Color, VIS_g_Services.LIGHT_ul_Interpol2Colors(0x00FF0000, 0x000000FF, blend));
    EXPECT_FLOAT_EQ(g_fogTable[3].f_Density, 1.0f + (0.5f - 1.0f) * blend);
    // Only colour and density are mixed; the near distance stays that of d.
    EXPECT_EQ(g_fogTable[3].f_Near, 20.0f);

    // Next frame the camera leaves every zone: a stays the camera fog.
    m_views[0].st_ViewPoint.T = {300, 300, 300};
    WOR_Render(m_world, &Device());
    EXPECT_EQ(g_cameraFog, 0) << "last frame's camera zone is kept";
    // The inside report follows the camera's real position, even while a is still kept as the
    // camera fog.
    EXPECT_EQ(LightOf(a).inside, 0);

    // Without a remembered zone, every blendable zone moves away by its distance.
    WOR_Display_ResetFog();
    WOR_Render(m_world, &Device());
    EXPECT_EQ(g_cameraFog, -1);
    EXPECT_EQ(g_fogTable[0].f_Near, 5.0f + 10.0f);
    EXPECT_EQ(g_fogTable[0].f_Far, 50.0f + 10.0f);
    EXPECT_EQ(g_fogTable[1].f_Near, 8.0f + 20.0f);
    EXPECT_EQ(g_fogTable[2].f_Near, 1.0f) << "no blending asked";
    EXPECT_EQ(g_fogTable[3].f_Far, 200.0f + 40.0f);
}

}  // namespace
