// Test support of the visibility tests: the world fixture with the
// visibility manager started, a perspective camera standing in for the
// display's (given through the service table), a clock with a fixed frame
// time, and objects with a box made in memory.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/base/timemanager.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/tests/world_test_support.h"
#include "engine/world/visibility/mdf_sectoelement.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"
#include "engine/world/wor_view.h"

namespace vistest {

// A display pointer the tree passes around; never dereferenced here.
inline GDInterface* FakeDisplay() { return reinterpret_cast<GDInterface*>(uintptr_t{0x1000}); }

// Camera at `eye` looking along the horizontal direction (dx, dy) with
// z up, a 90-degree field both ways, near 1 and far 1000. Screen scale 1
// over a doubled width of 2: clip x = camera x / depth.
inline VIS_tdst_Camera_ MakeCamera(const MATH_tdst_Vector_& eye, float dx, float dy) {
    VIS_tdst_Camera_ c{};
    c.ul_Flags = VIS_Cul_Camera_Perspective;
    c.f_NearPlane = 1.0f;
    c.f_FarPlane = 1000.0f;
    c.f_ScreenScaleX = c.f_ScreenScaleY = 1.0f;
    c.f_DoubledWidth = c.f_DoubledHeight = 2.0f;
    c.f_OrthoFactorA = c.f_OrthoFactorB = 1.0f;
    const float k = 1.0f / std::sqrt(2.0f);
    // In the order of a door's edges: bottom, top, left, right (each normal
    // pointing into the frustum).
    c.ast_SidePlanes[0] = {0, k, k};
    c.ast_SidePlanes[1] = {0, -k, k};
    c.ast_SidePlanes[2] = {k, 0, k};
    c.ast_SidePlanes[3] = {-k, 0, k};
    const float n = std::sqrt(dx * dx + dy * dy);
    const MATH_tdst_Vector_ forward = {dx / n, dy / n, 0.0f};
    const MATH_tdst_Vector_ right = {forward.y, -forward.x, 0.0f};
    MATH_tdst_Matrix_& m = c.st_Matrix;
    MATH_SetIdentityMatrix(&m);
    m.Ix = right.x, m.Iy = right.y, m.Iz = right.z;
    m.Jx = 0, m.Jy = 0, m.Jz = 1;
    m.Kx = forward.x, m.Ky = forward.y, m.Kz = forward.z;
    m.T = eye;
    m.lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    MATH_InvertMatrix(&c.st_InverseMatrix, &m);
    c.st_InverseMatrix.lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    return c;
}

inline VIS_tdst_Camera_ g_camera{};
inline void GetCamera(GDInterface*, VIS_tdst_Camera_* out) { *out = g_camera; }

class VisTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        m_services = VIS_g_Services;
        VIS_g_Services = VIS_tdst_Services_{};
        VIS_g_Services.GDI_GetCamera = &GetCamera;
        VIS_g_Services.GDI_GetCurrent = &FakeDisplay;
        OBJ_BackupCullingVars(m_culling);
        VisibilityManagement::s_ulDisableFade = 0;
        VisibilityManagement::s_fFadeSpeedFactor = 1.0f;
        VisibilityManagement::s_bUseSightBasedFade = 0;
    }
    void TearDown() override {
        VisibilityManagement::VisibilityManager::sm_Instance.Shutdown();
        VisibilityManagement::VisibilityManager::sm_Instance = VisibilityManagement::VisibilityManager{};
        MDF_SectoElement_RegisterKind(true);
        m_clock.reset();
        OBJ_DisableFrontPlaneTest();
        OBJ_RestoreCullingVars(m_culling);
        VIS_g_Services = m_services;
        VisibilityManagement::s_ulDisableFade = 0;
        WorldTest::TearDown();
    }
    // The world with one view at the eye, the manager started and the
    // camera made current (display snapshot and culling planes).
    void StartScene(const BigWriter::ArchiveWriter* archive = nullptr) {
        Start(archive);
        m_clock = std::make_unique<CTimeManager>();
        m_clock->SetDT(0.1f);
        VisibilityManagement::VisibilityManager::sm_Instance.Initialize();
        m_view = WOR_tdst_View_{};
        MATH_SetIdentityMatrix(&m_view.st_ViewPoint);
        m_view.uc_Flags = WOR_C_ViewFlag_Active;
        m_world->pst_CurrentView = &m_view;
        Look({0, 0, 0}, 0, 1);
    }
    void Look(const MATH_tdst_Vector_& eye, float dx, float dy) {
        g_camera = MakeCamera(eye, dx, dy);
        m_view.st_ViewPoint.T = eye;
        VisibilityManagement::VIS_UpdateCullingVars(&g_camera);
        VisibilityManagement::VisibilityManager& m = VisibilityManagement::VisibilityManager::sm_Instance;
        m.TakeCamera(g_camera);
        m.eye = eye;
    }
    // An object in the engine, with a box (local corners) at a position.
    static OBJ_tdst_GameObject_* Box(const MATH_tdst_Vector_& position, const MATH_tdst_Vector_& lo,
                                     const MATH_tdst_Vector_& hi, uint8_t priority = 15,
                                     uint32_t identity = OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
        const float box[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        std::memcpy(o->pst_BV, box, sizeof(box));
        OBJ_SetAbsolutePosition(o, &position);
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        OBJ_SetVisibilityPriority(o, priority);
        o->f_Opacity = -1.0f;
        return o;
    }

    VIS_tdst_Services_ m_services{};
    CullingVars m_culling{};
    std::unique_ptr<CTimeManager> m_clock;
    WOR_tdst_View_ m_view{};
};

}  // namespace vistest
