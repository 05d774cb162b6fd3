// What the effects tests share: engine memory running, a clock stepping a
// fixed 64th of a second, the mesh type and the sine table started, and a
// recording display device made current. Each test ends with the scratch
// object freed, so that the next starts from nothing. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/cs.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/testing/engine_memory.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_local.h"
#include "render/gx/gxi_request.h"
#include "render/model/gdi_recording.h"
#include "render/model/geo.h"

namespace gfxtest {

constexpr uint64_t kStepMicroseconds = 15625;  // a 64th: every step is exact in binary
constexpr float kStep = 1.0f / 64.0f;

class EffectsTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override {
        memtest::EngineMemoryTest::SetUp();
        CriticalSections::Initialize();
        MATH_InitModule();
        GEO_Init();
        CTimeManager::SetFixedStep(kStepMicroseconds);
        m_clock = new CTimeManager();
        m_clock->Update();
        m_device = new GDI_RecordingDevice();
        m_device->st_Camera.f_Width = 640.0f;
        m_device->st_Camera.f_Height = 448.0f;
        m_device->st_Camera.f_CenterX = 320.0f;
        m_device->st_Camera.f_CenterY = 224.0f;
        m_device->st_Camera.f_FactorX = 320.0f;
        m_device->st_Camera.f_FactorY = 320.0f;
        m_device->st_Camera.ul_Flags = CAM_Cul_Flags_Perspective;
        MATH_SetIdentityMatrix(&m_device->st_Camera.st_Matrix);
        MATH_SetIdentityMatrix(&m_device->st_Camera.st_InverseMatrix);
        m_device->l_ScreenWidth = 640;
        m_device->l_ScreenHeight = 448;
        SOFT_l_MatrixStack_Init(&m_device->st_MatrixStack);
        GDInterface::SetCurrent(m_device);
    }
    void TearDown() override {
        for (GFX_tdst_List_*& list : m_lists) GFX_Free(&list, 0);
        GFX_End();
        EXPECT_EQ(GFX_gpst_Current, nullptr) << "a freed effect is still current";
        GFXF_f_depth = 0.0f;
        GDInterface::SetCurrent(nullptr);
        delete m_device;
        delete m_clock;
        CTimeManager::SetFixedStep(0);
        CriticalSections::Shutdown();
        memtest::EngineMemoryTest::TearDown();
    }

    // One frame of the clock, then one draw of the list.
    void Frame(GFX_tdst_List_** list, int pass = 1) {
        m_clock->Update();
        GFX_Render(list, pass);
    }

    // One frame with the depth buffer holding `depth` at every pixel (what
    // the device's pixel read gives); true when something was drawn.
    bool FrameAtDepth(float depth, int pass = 0) {
        GFXF_f_depth = depth;
        m_device->ClearCalls();
        Frame(&m_lists[GFX_Ci_SortedList], pass);
        return m_device->Count("DrawTriangles") != 0;
    }

    GFX_tdst_List_** Sorted() { return &m_lists[GFX_Ci_SortedList]; }
    int Count(GFX_tdst_List_* list) const {
        int n = 0;
        for (; list != nullptr; list = list->pst_Next) ++n;
        return n;
    }
    template <typename T>
    T* Record(int id) {
        GFX_tdst_List_* node = GFX_pst_FindById(Sorted(), id);
        return node != nullptr ? static_cast<T*>(node->p_Data) : nullptr;
    }
    // The colours of the full-screen rectangles drawn since the last call.
    std::vector<uint32_t> Rectangles() {
        std::vector<uint32_t> colours;
        for (const GDI_RecordingDevice::Call& c : m_device->Calls()) {
            if (c.name != "DrawRectangle") continue;
            unsigned colour = 0;
            const size_t at = c.args.find("0x");
            if (at != std::string::npos) std::sscanf(c.args.c_str() + at, "%x", &colour);
            colours.push_back(colour);
        }
        m_device->ClearCalls();
        return colours;
    }

    CTimeManager* m_clock = nullptr;
    GDI_RecordingDevice* m_device = nullptr;
    GFX_tdst_List_* m_lists[3] = {};
};

}  // namespace gfxtest
