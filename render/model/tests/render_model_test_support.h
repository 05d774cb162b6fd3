// Shared by the render model's tests: engine memory and the math tables
// started, the render modules' table filled, a recording device attached,
// the draw lists created, and game objects played by a small stand-in
// reached through the render model's object access table. ConnectWorld
// swaps the stand-in for the world's real game objects.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/math/mth.h"
#include "engine/testing/engine_memory.h"
#include "render/model/gdi.h"
#include "render/model/gdi_recording.h"
#include "render/model/gro.h"

namespace rmtest {

// The stand-in game object: what the render model reads of one.
struct FakeObject {
    uint32_t status = 0;
    MATH_tdst_Matrix_ global{};
    GRO_tdst_Visu_* visu = nullptr;
    MATH_tdst_Vector_ bvCentre{};
    bool particle = false;
    int32_t sortGroup = 0;
    int32_t sortOrder = 0;
    OBJ_tdst_GameObject_* Object() { return reinterpret_cast<OBJ_tdst_GameObject_*>(this); }
};
FakeObject* Fake(OBJ_tdst_GameObject_* object);

// A test resource type whose Render records what it saw.
struct RenderSeen {
    FakeObject* object;
    MATH_tdst_Matrix_ top;
    uint16_t depth;
    uint32_t objectFlags;
    uint32_t drawMask;
    bool flushingTransparent;
    bool flushingGlow;
};
extern std::vector<RenderSeen> g_rendered;
extern std::vector<std::string> g_events;  // hooks and renders, in order
extern int32_t g_hasSomethingToRender;     // what the test type answers
// The type id the tests draw with (its entry is patched in SetUp).
constexpr uint32_t kTestType = GRO_Cul_Geometric;

class RenderModelTest : public memtest::EngineMemoryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A header of the test type plus a visual record pointing at it.
    FakeObject& MakeObject(const MATH_tdst_Vector_& position);
    // The world's game objects instead of the stand-in (GRO_ConnectToWorld);
    // undone by TearDown.
    void ConnectWorld();
    // Engine heap bytes in use (both heaps).
    static uint32_t BytesInUse();
    GDI_RecordingDevice& Device() { return *m_device; }

    GDI_RecordingDevice* m_device = nullptr;
    std::vector<FakeObject*> m_objects;
};

// Near-equality of two matrices' 4x3 part and translation.
::testing::AssertionResult MatrixNear(const MATH_tdst_Matrix_& a, const MATH_tdst_Matrix_& b, float eps = 1e-4f);
MATH_tdst_Matrix_ Translation(float x, float y, float z);

}  // namespace rmtest
