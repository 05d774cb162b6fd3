// The transparent and glow lists: order, the state they record and restore,
// and the flush results.
#include <gtest/gtest.h>

#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/tests/render_model_test_support.h"

namespace {

using rmtest::g_rendered;

// Each object is placed by its distance from the camera along x alone, so a test reads the draw
// order back from g_rendered as plain distances. The list manager is one shared instance, which is
// why the tests flush what they add.
class DrawLists : public rmtest::RenderModelTest {
protected:
    DrawListManager& Lists() { return *DrawListManager::s_Instance; }
    // An object whose bounding-volume centre is `distance` from the camera.
    rmtest::FakeObject& At(float distance) {
        const MATH_tdst_Vector_& eye = Device().st_Camera.st_Matrix.T;
        // Only x is moved, so the distance from the eye is exactly the number passed in, and
        // DrawnDistances can undo it with one subtraction. Distances here are positive.
        return MakeObject({eye.x + distance, eye.y, eye.z});
    }
    std::vector<float> DrawnDistances() {
        std::vector<float> out;
        for (const rmtest::RenderSeen& seen : g_rendered)
            out.push_back(seen.object->bvCentre.x - Device().st_Camera.st_Matrix.T.x);
        return out;
    }
};

TEST_F(DrawLists, TransparentObjectsDrawFarthestFirstTiesInArrivalOrder) {
    struct Case {
        std::vector<float> added;
        std::vector<float> drawn;
        const char* why;
    } cases[] = {
        {{5, 9, 7}, {9, 7, 5}, "farthest first"},
        {{4, 4.0f, 6}, {6, 4, 4}, "a tie goes after the equal ones"},
        {{1}, {1}, "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // g_rendered collects across flushes, so without this the second case would also see the
        // draws of the first.
        g_rendered.clear();
        std::vector<rmtest::FakeObject*> objects;
        // The addresses are kept as well as the distances, because two objects at the same
        // distance can only be told apart by identity.
        for (float d : c.added) {
            objects.push_back(&At(d));
            Lists().AddTransparent(objects.back()->Object());
        }
        // The result says whether anything was drawn: 1 for a list with objects, 0 for the emptied
        // list below.
        ASSERT_EQ(Lists().FlushTransparent(), 1);
        EXPECT_EQ(DrawnDistances(), c.drawn);
        // Picks the tie row, the only one that starts with 4. Its distances read 6, 4, 4 whichever
        // equal object went first, so the pointers have to show that objects[0], added first, was
        // drawn before objects[1].
        if (c.added.size() == 3 && c.added[0] == 4) {
            EXPECT_EQ(g_rendered[1].object, objects[0]);
            EXPECT_EQ(g_rendered[2].object, objects[1]);
        }
        EXPECT_EQ(Lists().FlushTransparent(), 0) << "a flush empties the list";
    }
}

TEST_F(DrawLists, ParticlesOfOneSortGroupKeepTheirOrderLargestFirst) {
    rmtest::FakeObject& near = At(2);
    near.particle = true, near.sortGroup = 3, near.sortOrder = 4;
    rmtest::FakeObject& far = At(20);
    far.particle = true, far.sortGroup = 3, far.sortOrder = 1;
    rmtest::FakeObject& ungrouped = At(1);
    ungrouped.particle = true, ungrouped.sortGroup = 0, ungrouped.sortOrder = 9;
    // Group 0 is no group: a higher order does not lift the nearest past a
    // farther particle of group 0.
    rmtest::FakeObject& nearest = At(0.5f);
    nearest.particle = true, nearest.sortGroup = 0, nearest.sortOrder = 20;
    // Arrival order here is 20, 2, 1, 0.5, which is already farthest first. By distance alone
    // nothing would move, so near landing ahead of far can only come from its order 4 against 1
    // within group 3.
    Lists().AddTransparent(far.Object());
    Lists().AddTransparent(near.Object());
    Lists().AddTransparent(ungrouped.Object());
    Lists().AddTransparent(nearest.Object());
    ASSERT_EQ(Lists().FlushTransparent(), 1);
    ASSERT_EQ(g_rendered.size(), 4u);
    EXPECT_EQ(g_rendered[0].object, &near) << "order 4 beats order 1 whatever the distance";
    EXPECT_EQ(g_rendered[1].object, &far);
    EXPECT_EQ(g_rendered[2].object, &ungrouped) << "group 0 sorts by distance: nearer than both";
    EXPECT_EQ(g_rendered[3].object, &nearest) << "group 0 sorts by distance, not by order";
}

TEST_F(DrawLists, AFlushDrawsWithTheRecordedStateAndRestoresTheDevice) {
    rmtest::FakeObject& object = At(3);
    const MATH_tdst_Matrix_ placed = rmtest::Translation(7, 8, 9);
    // The object is queued under a matrix, flags and mask of its own, and all three change before
    // the flush. Had they stayed the same, a flush that used the device's current state would pass
    // too.
    SOFT_l_MatrixStack_Push(&Device().st_MatrixStack, &placed);
    Device().ul_CurrentObjectFlags = 0x2;
    Device().ul_CurrentDrawMask = 0xABCD;
    static void* const kModifier = reinterpret_cast<void*>(0x40);
    // Hooks are plain function pointers, so their lambdas cannot capture and have to reach static
    // data. The vector outlives the test body, hence the clear before use.
    static std::vector<void*> processed;
    processed.clear();
    GDI_g_Hooks.pfn_PreDepthPassGetCurrent = [] { return kModifier; };
    GDI_g_Hooks.pfn_PreDepthPassProcess = [](void* m) { processed.push_back(m); };
    Lists().AddTransparent(object.Object());
    // Copied by value before the pop, since afterwards the current matrix is a different stack
    // entry.
    const MATH_tdst_Matrix_ recorded = *Device().st_MatrixStack.pst_CurrentMatrix;
    SOFT_l_MatrixStack_Pop(&Device().st_MatrixStack);
    const MATH_tdst_Matrix_ base = Device().st_MatrixStack.dst_Matrix[0];
    Device().ul_CurrentObjectFlags = 0x10;
    Device().ul_CurrentDrawMask = 0x1;
    // Drops the calls made while setting up, so that the names compared below belong to the flush
    // alone.
    Device().ClearCalls();

    ASSERT_EQ(Lists().FlushTransparent(), 1);
    ASSERT_EQ(g_rendered.size(), 1u);
    EXPECT_TRUE(rmtest::MatrixNear(g_rendered[0].top, recorded));
    // The recorded 0x2 comes back with the transparent bit added, and the device's later 0x10 must
    // not leak in.
    EXPECT_EQ(g_rendered[0].objectFlags, 0x2u | GDI_Cul_OF_Transparent);
    EXPECT_EQ(g_rendered[0].drawMask, 0xABCDu);
    EXPECT_TRUE(g_rendered[0].flushingTransparent);
    // The flag holds only while the list is being drawn: the object saw it set, and here it is
    // down again.
    EXPECT_FALSE(Lists().IsFlushingTransparent());
    EXPECT_EQ(processed, std::vector<void*>{kModifier});
    EXPECT_EQ(Device().Names(), (std::vector<std::string>{"SetViewMatrix"}));
    // The flush works on the shared matrix stack and the current flags and mask, so all of them
    // must end as they were just before it: the base matrix, 0x10 and 0x1.
    EXPECT_TRUE(rmtest::MatrixNear(Device().st_MatrixStack.dst_Matrix[0], base));
    EXPECT_EQ(Device().ul_CurrentObjectFlags, 0x10u);
    EXPECT_EQ(Device().ul_CurrentDrawMask, 0x1u);
    EXPECT_EQ(Device().pst_CurrentGameObject, nullptr);
}

TEST_F(DrawLists, GlowFlushClearsDestinationAlphaOnlyWhenItHasObjects) {
    EXPECT_EQ(Lists().FlushGlow(), 0);
    EXPECT_TRUE(Device().Calls().empty()) << "an empty glow list clears nothing";
    rmtest::FakeObject& a = At(1);
    // The nearer object is added first, so a farthest-first sort would draw b before a and fail
    // the order check below.
    rmtest::FakeObject& b = At(9);
    Lists().AddGlow(a.Object());
    Lists().AddGlow(b.Object());
    EXPECT_EQ(Lists().FlushGlow(), 1);
    // The clear has to be the first device call of the flush, ahead of the draws of the listed
    // objects.
    EXPECT_EQ(Device().Trace()[0], "Clear(4,0x00000000)");
    ASSERT_EQ(g_rendered.size(), 2u);
    EXPECT_EQ(g_rendered[0].object, &a) << "the glow list keeps arrival order";
    EXPECT_TRUE(g_rendered[0].flushingGlow);
    EXPECT_EQ(Lists().FlushGlow(), 0);
}

}  // namespace
