// The interface glow: an empty holder that stays, items drawn by their
// flag, the glow's rise of 9 levels a 60th to 255 and its fall after half a
// second on the manual clock, and items deleted with the effect; the
// desintegrate kind that is never made.
#include "platform/os/os.h"
#include "render/effects/gfx_interface.h"
#include "render/effects/tests/gfx_test_support.h"

namespace gfxtest {
namespace {

struct CountingItem : GFX_cl_Interface_Item {
    explicit CountingItem(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CountingItem() override { --*m_alive; }
    void Draw(GFX_tdst_Interface_*) override { ++m_draws; }
    int* m_alive;
    int m_draws = 0;
};

class InterfaceTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        OSSetClockMode(OSClockMode::Manual);
        CTimeManager::SetFixedStep(16667);
        ASSERT_EQ(GFX_i_AddSorted(Sorted(), GFX_Interface, 24, nullptr), 24);
    }
    void TearDown() override {
        EffectsTest::TearDown();
        EXPECT_EQ(m_alive, 0) << "the items went with their effect";
        OSSetClockMode(OSClockMode::Real);
    }
    void Sixtieth() {
        OSAdvanceVirtualClock(OS_TIMER_CLOCK / 60);
        Frame(Sorted());
    }

    // The items' count lives as long as the fixture: an effect still listed
    // at the end is freed, with its items, by the teardown, after the test's
    // own frame is gone.
    int m_alive = 0;
};

TEST_F(InterfaceTest, AnEmptyHolderStaysAndOnlyFlaggedItemsDraw) {
    for (int i = 0; i < 4; ++i) Sixtieth();
    ASSERT_NE(GFX_pst_FindById(Sorted(), 24), nullptr);
    auto* shown = new CountingItem(&m_alive);
    auto* hidden = new CountingItem(&m_alive);
    shown->ul_Flags = GFX_Cul_Item_Drawn;
    auto* record = Record<GFX_tdst_Interface_>(24);
    ASSERT_TRUE(GFX_Interface_AddItem(record, shown));
    ASSERT_TRUE(GFX_Interface_AddItem(record, hidden));
    Sixtieth();
    EXPECT_EQ(shown->m_draws, 1);
    EXPECT_EQ(hidden->m_draws, 0);
    GFX_Del(Sorted(), 24);
    EXPECT_EQ(m_alive, 0) << "the items went with the effect";
}

TEST_F(InterfaceTest, TheGlowRisesNineLevelsASixtiethThenFallsAway) {
    auto* item = new CountingItem(&m_alive);
    ASSERT_TRUE(GFX_Interface_AddItem(Record<GFX_tdst_Interface_>(24), item));
    Sixtieth();
    EXPECT_EQ(item->uc_Glow, 0) << "no stopwatch running: no glow";
    item->o_GlowWatch.Restart();
    item->ul_Flags |= GFX_Cul_Item_GlowRising;
    for (int frame = 1; frame <= 29; ++frame) {
        Sixtieth();
        SCOPED_TRACE(frame);
        EXPECT_EQ(item->uc_Glow, frame < 29 ? 9 * frame : 255);
    }
    Sixtieth();  // half a second has passed
    EXPECT_EQ(item->uc_Glow, 255 - 9);
    EXPECT_EQ(item->ul_Flags & (GFX_Cul_Item_GlowRising | GFX_Cul_Item_GlowFalling), GFX_Cul_Item_GlowFalling);
    for (int frame = 0; frame < 40; ++frame) Sixtieth();
    EXPECT_EQ(item->uc_Glow, 0);
    EXPECT_FALSE(item->o_GlowWatch.m_running) << "the glow is over";
    EXPECT_EQ(item->ul_Flags & GFX_Cul_Item_GlowState, 0u);
}

TEST_F(InterfaceTest, ADesintegrateEffectIsNeverMade) {
    EXPECT_EQ(GFX_i_AddSorted(Sorted(), GFX_Desintegrate, 3, nullptr), -1);
    EXPECT_EQ(Count(*Sorted()), 1);
}

}  // namespace
}  // namespace gfxtest
