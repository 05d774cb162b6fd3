// Drawing particle objects: the sheet's texture rectangles, the pivot, the
// quads written into the effects mesh, a transparent object deferred to the
// transparent list and still simulated once a frame, an inactive object,
// and the start delay shared by every user of a resource.
#include <cmath>

#include "render/effects/tests/pag_test_support.h"
#include "render/model/gdi_drawlist.h"

namespace gfxtest {
namespace {

using PagRenderTest = ParticleTest;

TEST_F(PagRenderTest, SheetFramesGetTheirRectangles) {
    struct Case {
        uint32_t frame, columns, rows;
        float u0, u1, vTop, vBottom;
        const char* why;
    } cases[] = {
        {5, 4, 2, 0.25f, 0.5f, 0.5f, 0.0f, "frame 5 of 4 x 2: second column, second row from the top"},
        {0, 4, 2, 0.0f, 0.25f, 1.0f, 0.5f, "frame 0: top left"},
        {0, 1, 1, 0.0f, 1.0f, 1.0f, 0.0f, "a single frame: the whole texture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        float uv[4][2];
        PAG_FrameUVs(c.frame, c.columns, c.rows, uv);
        EXPECT_FLOAT_EQ(uv[0][0], c.u0);
        EXPECT_FLOAT_EQ(uv[2][0], c.u1);
        EXPECT_FLOAT_EQ(uv[0][1], c.vTop);
        EXPECT_FLOAT_EQ(uv[1][1], c.vBottom);
        EXPECT_FLOAT_EQ(uv[3][1], c.vTop);
    }
}

TEST_F(PagRenderTest, ASpriteIsAQuadAroundItsPivot) {
    struct Case {
        float px, py;
        MATH_tdst_Vector_ first, third;  // corners 0 and 2 for a half-size of 0.5
        const char* why;
    } cases[] = {
        {0.5f, 0.5f, {9.5f, 0, 1.5f}, {10.5f, 0, 2.5f}, "centred"},
        {0.0f, 0.0f, {10, 0, 2}, {11, 0, 3}, "pivot (0, 0): the position is a corner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PagWriter::Generator g = Still(4, 0.0f);
        g.width[0] = g.width[1] = g.height[0] = g.height[1] = 0.5f;
        g.pivot[0] = c.px, g.pivot[1] = c.py;
        g.colours[1] = 0x80402010u;  // life start
        g.colours[2] = 0x80402010u;
        g.flags = PAG_C_Flag_PlaneXZ;  // world X across, Z up
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 1);
        ASSERT_EQ(Slot(object).uw_NbLive, 1);
        Slot(object).dst_Particles[0].st_Pos = {10, 0, 2};
        m_device->ClearCalls();
        Frame(object);
        ASSERT_EQ(m_device->Count("DrawTriangles"), 1u);
        const MATH_tdst_Vector_* p = GFX_pst_Points();
        EXPECT_FLOAT_EQ(p[0].x, c.first.x);
        EXPECT_FLOAT_EQ(p[0].z, c.first.z);
        EXPECT_FLOAT_EQ(p[2].x, c.third.x);
        EXPECT_FLOAT_EQ(p[2].z, c.third.z);
        EXPECT_EQ(GFX_pul_Colours()[1], 0x80402010u) << "the life colour";
    }
}

TEST_F(PagRenderTest, ATransparentObjectIsDeferredAndSimulatedOnceAFrame) {
    DrawListManager::CreateInstance();
    // The draw list reaches the object's visual as the program's render model does.
    const GRO_tdst_ObjectAccess_ savedAccess = GRO_g_ObjectAccess;
    GRO_g_ObjectAccess.pfn_GetVisu = [](OBJ_tdst_GameObject_* o) { return OBJ_GetVisu(o); };
    PagWriter::Generator g = Still(64, 60.0f);
    g.flags = PAG_C_Flag_Transparent;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    for (int frame = 1; frame <= 3; ++frame) {
        ++m_device->ul_FrameCounter;
        g_pagObjectDt = 1.0f / 60.0f;
        PAG_Render(object);  // the opaque pass hands it on
        EXPECT_EQ(DrawListManager::s_Instance->Transparent().Size(), 1u);
        m_device->ClearCalls();
        DrawListManager::s_Instance->FlushTransparent();
        EXPECT_EQ(m_device->Count("DrawTriangles"), 1u) << "drawn in the transparent pass";
        const uint16_t live = Slot(object).uw_NbLive;
        m_device->ul_CurrentObjectFlags |= GDI_Cul_OF_Transparent;
        PAG_Render(object);  // drawn again in the same frame
        m_device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_Transparent;
        EXPECT_EQ(Slot(object).uw_NbLive, live) << "no second simulation in one frame";
        EXPECT_EQ(live, frame) << "one particle a frame at 60 a second";
    }
    DrawListManager::DestroyInstance();
    GRO_g_ObjectAccess = savedAccess;
}

// Outside a draw-list pass particles set the stack's base as the matrix and
// restore the object's after; inside a pass that set the matrix they keep
// it, unless they follow their generator.
TEST_F(PagRenderTest, InADrawListPassTheListsMatrixStays) {
    DrawListManager::CreateInstance();
    const GRO_tdst_ObjectAccess_ savedAccess = GRO_g_ObjectAccess;
    GRO_g_ObjectAccess.pfn_GetVisu = [](OBJ_tdst_GameObject_* o) { return OBJ_GetVisu(o); };
    struct Case {
        uint32_t flags2;
        size_t sent;  // SetViewMatrix calls in the flush, the list's own first
        const char* why;
    } cases[] = {
        {0, 1, "the list's matrix stays"},
        {PAG_C_Flag2_FollowTranslation, 2, "following the generator: the base is sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PagWriter::Generator g = Still(8, 60.0f);
        g.flags = PAG_C_Flag_Transparent;
        g.flags2 = c.flags2;
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        m_device->ClearCalls();
        Frame(object);  // deferred, simulated
        ASSERT_EQ(m_device->Count("SetViewMatrix"), 0u);
        DrawListManager::s_Instance->FlushTransparent();
        EXPECT_EQ(m_device->Count("DrawTriangles"), 1u);
        EXPECT_EQ(m_device->Count("SetViewMatrix"), c.sent);
        EXPECT_FALSE(DrawListManager::s_Instance->mb_SettingMatrix) << "only while the pass draws";
    }
    // Drawn directly (the transparent flag set by hand, no pass running):
    // the base is sent, then the object's matrix again.
    OBJ_tdst_GameObject_* object = m_objects.back();
    m_device->ClearCalls();
    ++m_device->ul_FrameCounter;
    m_device->ul_CurrentObjectFlags |= GDI_Cul_OF_Transparent;
    PAG_Render(object);
    m_device->ul_CurrentObjectFlags &= ~GDI_Cul_OF_Transparent;
    EXPECT_EQ(m_device->Count("SetViewMatrix"), 2u);
    DrawListManager::DestroyInstance();
    GRO_g_ObjectAccess = savedAccess;
}

// A phase that lasts nothing (an infinite inverse duration) counts as run
// out: the particle shows its life's end colour, never a colour made from
// no number.
TEST_F(PagRenderTest, APhaseOfNoLengthShowsItsEndColour) {
    PagWriter::Generator g = Still(4, 0.0f);
    g.colours[1] = 0xFF204060u;  // life start
    g.colours[2] = 0x80A0C0E0u;  // life end
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 1);
    ASSERT_EQ(Slot(object).uw_NbLive, 1);
    PAG_tdst_P_& p = Slot(object).dst_Particles[0];
    const float cases[][2] = {{0.0f, INFINITY}, {-0.5f, INFINITY}, {0.5f, INFINITY}, {2.0f, 1.0f}};
    for (const auto& c : cases) {
        p.f_Remaining = c[0];
        p.f_InvDuration = c[1];
        const PAG_tdst_Look_ look =
            PAG_st_Look(PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), &Slot(object), 0);
        const uint32_t expected = c[0] * c[1] > 0.0f ? 0xFF204060u : 0x80A0C0E0u;
        EXPECT_EQ(look.colour, expected) << c[0] << " " << c[1];
        EXPECT_TRUE(look.t >= 0.0f && look.t <= 1.0f) << c[0] << " " << c[1];
    }
}

TEST_F(PagRenderTest, InactiveObjectsAndTheSharedStartDelay) {
    PagWriter::Generator g = Still(16, 60.0f);
    g.startDelay[0] = g.startDelay[1] = 1.0f;
    OBJ_tdst_GameObject_* first = Make(g);
    ASSERT_NE(first, nullptr);
    OBJ_tdst_GameObject_* second = OBJ_GameObject_Create(OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_Visu);
    ASSERT_NE(second, nullptr);
    m_objects.push_back(second);
    second->pst_Base->pst_Visu->pst_Object = first->pst_Base->pst_Visu->pst_Object;
    PAG_AllocateBufferStruct(second->pst_Base->pst_Visu);  // draws the shared countdown again: 1 s
    for (int k = 0; k < 25; ++k) {
        Frame(first, 1.0f / 60.0f);
        Frame(second, 1.0f / 60.0f);
    }
    EXPECT_EQ(Slot(first).uw_NbLive + Slot(second).uw_NbLive, 0) << "both wait on one countdown";
    for (int k = 0; k < 10; ++k) {
        Frame(first, 1.0f / 60.0f);
        Frame(second, 1.0f / 60.0f);
    }
    EXPECT_GT(Slot(first).uw_NbLive, 0) << "the countdown ran out after a second of both objects' time together";
    EXPECT_GT(Slot(second).uw_NbLive, 0);

    Buffers(first)->ul_RuntimeFlags &= ~PAG_C_Runtime_Active;
    const uint16_t live = Slot(first).uw_NbLive;
    first->c_MiscFlags = 0;
    m_device->ClearCalls();
    Frame(first);
    EXPECT_EQ(Slot(first).uw_NbLive, live) << "inactive: not simulated";
    EXPECT_EQ(m_device->Count("DrawTriangles"), 0u) << "nor drawn";
    EXPECT_EQ(first->c_MiscFlags & PAG_C_MiscIdle, PAG_C_MiscIdle) << "and marked idle";
}

}  // namespace
}  // namespace gfxtest
