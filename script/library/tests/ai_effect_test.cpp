// The script effect, modifier and animation-mix functions: which effect
// list an identifier reaches, which character-FX modifier a group picks,
// beam parameters by number, the occluders' switch and the mixer's clamped
// coefficients.
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_fx.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_fade.h"
#include "script/library/ai_effect.h"
#include "script/library/tests/ai_scene_rig.h"

namespace libtest {
namespace {

using EffectTest = SceneTest;

// Calls the script effect functions on game objects built in a scene world, then checks the
// returned value or the engine record behind it: an effect list head, a modifier field, a mixer
// slot. The modifier look-ups walk what was added to an object, so the order of the add calls is
// part of those tests. The transition test drives time itself with a fixed clock step and draws
// the sorted list by hand, one clock update before each draw.
TEST_F(EffectTest, IdentifiersChooseTheirEffectList) {
    // The identifiers sit on both sides of each boundary: 1023 gives list 1 and 1024 list 0, 2047
    // still gives list 0 and 2048 list 2.
    struct Case {
        int id;
        int list;
    } cases[] = {{0, 1}, {1023, 1}, {1024, 0}, {1500, 0}, {2047, 0}, {2048, 2}, {90000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AI_GFX_ListOf(m_world, c.id), &m_world->apst_GFX[c.list]);
    }
    EXPECT_EQ(AI_GFX_ListOf(nullptr, 0), nullptr);
    OBJ_tdst_GameObject_* homeless = Make(0);
    // With its world taken away the object has no effect lists, so adding answers -1 and setting a
    // flag answers 0.
    homeless->pst_World = nullptr;
    EXPECT_EQ(AI_EvalFunc_GFXAddSorted_C(homeless, 1, 10), -1) << "no world, no effect";
    EXPECT_EQ(AI_EvalFunc_GFXFlagSet_C(homeless, 10, 1, 1), 0);
}

// The transition on a clock of 64ths of a second (every time exact in
// binary): fade-in 1/8 s, hold 1/16 s, fade-out 1/8 s.
TEST_F(EffectTest, ATransitionFadesInHoldsAndFadesOutOnTheRealClock) {
    // 15625 microseconds are 1/64 s, so the three durations are 8, 4 and 8 steps, 20 in all.
    CTimeManager::SetFixedStep(15625);
    CTimeManager clock;
    // The updates below have to advance the instance that GetInstance hands out, not some other
    // clock.
    ASSERT_EQ(CTimeManager::GetInstance(), &clock);
    clock.SetWorldSpeedFactor(0.25f);  // slow motion does not slow it
    // Were this one kept, its 9 s fade-in would outlast the whole test, and the list would hold a
    // second entry.
    AI_EvalFunc_GFXCreateTransition_C(0x00112233, 9.0f, 9.0f, 9.0f);
    AI_EvalFunc_GFXCreateTransition_C(0x00336699, 0.125f, 0.0625f, 0.125f);
    GFX_tdst_List_** sorted = &m_world->apst_GFX[GFX_Ci_SortedList];
    ASSERT_NE(*sorted, nullptr);
    EXPECT_EQ((*sorted)->pst_Next, nullptr) << "the second call replaced the first";
    EXPECT_EQ((*sorted)->uw_Id, 1023);
    const auto* fade = static_cast<const GFX_tdst_TransitionFade_*>((*sorted)->p_Data);
    // Alpha per frame, rounded down. Frame 3 of the fade-in gives 255 * 3 / 8 = 95.6, so 95;
    // frames 8 to 12 are full; frame 13 has 7 of 8 fade-out steps left, 223, and frame 19 has one,
    // 31.
    const uint32_t expected[] = {0,   31,  63,  95,  127, 159, 191, 223, 255, 255,
                                 255, 255, 255, 223, 191, 159, 127, 95,  63,  31};
    for (size_t frame = 0; frame < std::size(expected); ++frame) {
        SCOPED_TRACE(frame);
        clock.Update();
        GFX_Render(sorted, 1);
        // A draw may free the entry and clear the list head, so the head is checked before fade,
        // which points into that entry, is read.
        ASSERT_NE(*sorted, nullptr);
        EXPECT_EQ(fade->ul_Color, (expected[frame] << 24) | 0x336699u);
        EXPECT_EQ((*sorted)->uw_Flags & GFX_Cuw_Finished, 0);
    }
    // The 21st update brings the age to 20/64 s, exactly the sum of the three durations. The entry
    // is marked finished here but stays in the list for one more draw.
    clock.Update();
    GFX_Render(sorted, 1);
    ASSERT_NE(*sorted, nullptr);
    EXPECT_NE((*sorted)->uw_Flags & GFX_Cuw_Finished, 0) << "the end draws nothing when both fades last";
    clock.Update();
    GFX_Render(sorted, 1);
    EXPECT_EQ(*sorted, nullptr) << "freed at the next draw";
    // The step is static and would otherwise carry over into later tests.
    CTimeManager::SetFixedStep(0);
}

TEST_F(EffectTest, AGroupPicksTheFirstCharacterModifierWhoseRangeHoldsIt) {
    OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_GameObject_* elsewhere = Make(OBJ_C_IdentityFlag_ExtendedObject);
    auto* low = new MDF_CharacterFX(o);
    low->l_GroupMin = 0;
    low->l_GroupMax = 9;
    // This modifier belongs to the other object, so a search on o can reach it only through the
    // reference added below.
    auto* remote = new MDF_CharacterFX(elsewhere);
    remote->l_GroupMin = 20;
    remote->l_GroupMax = 29;
    auto* reference = new MDF_CharacterFxRef(o);
    reference->pst_CharacterFX = remote;
    auto* high = new MDF_CharacterFX(o);
    high->l_GroupMin = 10;
    high->l_GroupMax = 19;
    MDF_Modifier_AddToGameObject(o, low);
    // The reference goes between the two direct modifiers, so finding high for group 15 means the
    // search went past a reference that did not match.
    MDF_Modifier_AddToGameObject(o, reference);
    MDF_Modifier_AddToGameObject(o, high);
    MDF_Modifier_AddToGameObject(elsewhere, remote);

    struct Case {
        int group;
        MDF_CharacterFX* expected;
        const char* why;
    } cases[] = {
        {5, low, "in the first range"},
        {25, remote, "through the reference modifier"},
        {15, high, "the third modifier"},
        {-1, low, "any range: the first"},
        {40, nullptr, "outside every range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CFX_GetCharacterFXModifier(o, c.group), c.expected);
    }
    EXPECT_EQ(CFX_GetCharacterFXModifier(nullptr, 5), nullptr);
    EXPECT_EQ(CFX_GetCharacterFXModifier(Make(0), 5), nullptr) << "no extended part";
    // Cuts the link before the scene is torn down, so that o's reference no longer points at a
    // modifier of another object.
    reference->pst_CharacterFX = nullptr;
}

TEST_F(EffectTest, BeamParametersAreSetByNumberOnTheBeamOfTheIndex) {
    OBJ_tdst_GameObject_* o = Make(OBJ_C_IdentityFlag_ExtendedObject);
    auto* first = new MDF_BeamGen(o);
    first->l_Index = 1;
    auto* second = new MDF_BeamGen(o);
    second->l_Index = 4;
    MDF_Modifier_AddToGameObject(o, first);
    MDF_Modifier_AddToGameObject(o, second);
    // The beam is found by its l_Index, not by its place in the list: 4 is the second one added,
    // and 2 matches none.
    EXPECT_EQ(GetBeamGenModifierFromGO(o, 4), second);
    EXPECT_EQ(GetBeamGenModifierFromGO(o, 2), nullptr);
    EXPECT_EQ(SetBeamGenParameterF(o, 4, 12, 2.5f), second);
    EXPECT_EQ(second->af_Parameters[12], 2.5f);
    const MDF_BeamGen* before = second;
    float saved[MDF_C_BeamGenParameters];
    // The whole array is saved, so a write to a wrong element shows as well as one to the expected
    // place.
    std::copy(std::begin(before->af_Parameters), std::end(before->af_Parameters), saved);
    EXPECT_EQ(SetBeamGenParameterF(o, 4, 13, 9.0f), second) << "parameter 13: the modifier, unchanged";
    EXPECT_EQ(SetBeamGenParameterF(o, 4, -1, 9.0f), second);
    EXPECT_TRUE(std::equal(std::begin(saved), std::end(saved), std::begin(second->af_Parameters)));
    EXPECT_EQ(first->af_Parameters[12], 0.0f);
}

TEST_F(EffectTest, MixerCoefficientsAreClampedAndSlotZeroIsLeft) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    EXPECT_EQ(AI_EvalFunc_AMIXHasAnimix_C(c.owner), 0) << "no animation yet";
    ANI_st_GameObjectAnim* record = c.owner->pst_Base->pst_GameObjectAnim;
    record->pst_LeadAnim = ANI_AllocAnim(c.owner);
    ASSERT_NE(record->pst_LeadAnim, nullptr);
    EXPECT_EQ(AI_EvalFunc_AMIXHasAnimix_C(c.owner), 0) << "a mixer of one slot is no animix";
    ANI_DestroyAnimation(record->pst_LeadAnim);
    // The number of slots is settled when the animation is allocated, so the flag has to be set
    // first and the animation made anew.
    c.owner->ul_IdentityFlags |= OBJ_C_IdentityFlag_Animix;
    record->pst_LeadAnim = ANI_AllocAnim(c.owner);
    ASSERT_NE(record->pst_LeadAnim, nullptr);
    AMIX_tdst_Slot_* slots = record->pst_LeadAnim->st_Mixer.pst_Slots;
    EXPECT_EQ(AI_EvalFunc_AMIXHasAnimix_C(c.owner), 1);
    struct Case {
        int slot;
        float coefficient;
        float expected;
    } cases[] = {{1, 1.7f, 1.0f}, {2, -0.2f, 0.0f}, {3, 0.4f, 0.4f}};
    // Slot 2 starts at 0.5, so the expected 0 can come only from the clamped write of -0.2.
    slots[2].f_A = 0.5f;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.coefficient);
        AI_EvalFunc_AMIXSetCoeff_C(c.owner, k.slot, k.coefficient);
        EXPECT_FLOAT_EQ(slots[k.slot].f_A, k.expected);
    }
    const float first = slots[0].f_A;
    AI_EvalFunc_AMIXSetCoeff_C(c.owner, 0, 0.3f);
    EXPECT_EQ(slots[0].f_A, first) << "slot 0 is the base";
    // Nothing is checked here: the call just has to return for an object made without flags.
    AI_EvalFunc_AMIXSetCoeff_C(Make(0), 1, 0.3f);
    EXPECT_EQ(AI_EvalFunc_AMIXHasAnimix_C(nullptr), 0);
}

TEST_F(EffectTest, TheOccludersSwitchIsKept) {
    AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(0);
    EXPECT_EQ(AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C(), 0);
    // The switch is kept as 0 or 1, so any non-zero value such as 5 reads back as 1.
    AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(5);
    EXPECT_EQ(AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C(), 1);
}

}  // namespace
}  // namespace libtest
