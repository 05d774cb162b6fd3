// The script particle and modifier functions: the colour kinds and the
// float parameters written into the particle resource's words, flags on the
// resource and its buffers, and modifiers frozen through the skeleton's
// canal-255 object.
#include <algorithm>
#include <cstring>

#include "engine/modifiers/mdf_fx.h"
#include "render/effects/pag.h"
#include "script/library/ai_particle.h"
#include "script/library/tests/ai_scene_rig.h"

namespace libtest {
namespace {

// Hangs a particle resource and its buffers on a visual object, drives them through the script
// functions and reads the raw structures to see what was written. Both structures are members of
// the fixture, so TearDown takes the buffers off the object before the base class runs its own
// tear-down. The tests of freezing leave the resource alone: they put counting modifiers on a
// character's owner and skin and watch the inactive flag and the callbacks.
class ParticleTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        GRO_Struct_Init(&m_pag.st_Id, GRO_Cul_ParticleGenerator);
        m_object = MakeVisual();
        // The visual holds a pointer to the resource's leading identifier, not to the structure as
        // a whole; this is the link by which a call on the object can reach m_pag.
        m_object->pst_Base->pst_Visu->pst_Object = &m_pag.st_Id;
        m_object->pst_Base->pst_Visu->pst_ParticleBuffers = &m_buffers;
    }
    void TearDown() override {
        m_object->pst_Base->pst_Visu->pst_ParticleBuffers = nullptr;
        SceneTest::TearDown();
    }
    // Value-initialised, so every word a test has not set starts at zero.
    PAG_tdst_Struct_ m_pag{};
    PAG_tdst_Buffers_ m_buffers{};
    OBJ_tdst_GameObject_* m_object = nullptr;
};

TEST_F(ParticleTest, AColourKindWritesItsColourAndThoseOfEveryHigherKind) {
    // The resource's colours in order: life start, life end, birth start,
    // death end, then the same four of the second set.
    struct Case {
        int kind;
        // Indices into aul_Colors in storage order, which is not the order of the kinds. Kind 0
        // owns colour 2 and kind 1 owns colour 0, which is why starting at kind 1 leaves out index
        // 2 alone.
        std::vector<uint32_t> written;
        const char* why;
    } cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7}, "kind 0 (birth start): all eight"},
        {4, {4, 5, 6, 7}, "kind 4 (second birth start): the second set"},
        {1, {0, 1, 3, 4, 5, 6, 7}, "kind 1 (life start) skips the birth start"},
        {7, {7}, "kind 7: the second death end only"},
        {8, {}, "kind 8: nothing"},
        {-1, {}, "a negative kind is above 7 unsigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared for each case; a colour left by the previous one would otherwise look as if it
        // had been written now.
        for (uint32_t& colour : m_pag.aul_Colors) colour = 0;
        AI_EvalFunc_PAG_SetColor_C(m_object, c.kind, 0x11223344);
        // All eight words are checked, so a colour written by mistake fails just as a missing one
        // does.
        for (uint32_t w = 0; w < 8; ++w) {
            const bool expected = std::find(c.written.begin(), c.written.end(), w) != c.written.end();
            EXPECT_EQ(m_pag.aul_Colors[w], expected ? 0x11223344u : 0u) << "colour " << w;
        }
    }
}

TEST_F(ParticleTest, FloatParametersLandOnTheirFieldsAndSomeReadBackAsZero) {
    struct Case {
        int index;
        float value;
        // Points into the fixture's own m_pag, so the check reads the named field directly and
        // does not depend on the script getter.
        const float* field;  // null: nothing written
        // Kept apart from the value because some indices can be written but not read: 38 stores
        // 8.5, yet the getter answers 0.
        float read;          // what Getf gives afterwards
        const char* why;
    } cases[] = {
        {0, 1.5f, &m_pag.af_EmitterOffset[0], 1.5f, "0-2: the emitter offset"},
        {5, 1.25f, &m_pag.af_ShapeSize[2], 1.25f, "3-5: the shape sizes"},
        {11, 2.5f, &m_pag.f_HeightMax, 2.5f, "6-11: spreads, width and height"},
        {20, 2.75f, &m_pag.st_Gravity.z, 2.75f, "18-20: gravity"},
        {22, 3.5f, &m_pag.f_DeathGrowth, 3.5f, "12-22 end at the death growth"},
        {24, 4.5f, &m_pag.f_FloorBounce, 4.5f, "23, 24: the floor"},
        {26, 4.75f, &m_pag.f_CeilingBounce, 4.75f, "25, 26: the ceiling"},
        {30, 5.5f, &m_pag.af_Rotation[3], 5.5f, "27-30: rotation and spin"},
        {33, 6.5f, &m_pag.f_FrequencyMin, 6.5f, "the emission minimum"},
        {34, 7.5f, &m_pag.f_FrequencyMax, 7.5f, "the emission maximum"},
        {38, 8.5f, &m_pag.f_StretchX, 0.0f, "written, but reads as 0"},
        {39, 9.5f, &m_pag.f_StretchY, 0.0f, "written, but reads as 0"},
        {41, 10.5f, &m_pag.f_WindFactor, 10.5f, "40, 41: inherit and wind factors"},
        {43, 11.5f, &m_pag.f_SpeedMax, 11.5f, "42, 43: the speed range"},
        {44, 12.5f, nullptr, 0.0f, "past the table: nothing"},
        {-3, 13.5f, nullptr, 0.0f, "negative: above 43 unsigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A copy for the cases without a field, where the whole structure is compared byte by byte
        // so that a stray write anywhere is noticed.
        const PAG_tdst_Struct_ before = m_pag;
        AI_EvalFunc_PAG_Setf_C(m_object, c.index, c.value);
        // Exact equality works because the values, such as 4.75, are exact in a float and are
        // stored without any arithmetic.
        if (c.field != nullptr) EXPECT_EQ(*c.field, c.value);
        else EXPECT_EQ(std::memcmp(&before, &m_pag, sizeof(m_pag)), 0);
        EXPECT_EQ(AI_EvalFunc_PAG_Getf_C(m_object, c.index), c.read);
    }
    AI_EvalFunc_PAG_SetFrequency_C(m_object, 2.0f, 4.0f);
    EXPECT_EQ(AI_EvalFunc_PAG_Getf_C(m_object, 33), 2.0f) << "the frequency setter writes parameters 33 and 34";
    EXPECT_EQ(AI_EvalFunc_PAG_Getf_C(m_object, 34), 4.0f);
    // The buffers hold one current frequency within the new range; only the bounds are checked,
    // since the setter's choice between them is left open.
    EXPECT_GE(m_buffers.f_Frequency, 2.0f);
    EXPECT_LE(m_buffers.f_Frequency, 4.0f);
}

TEST_F(ParticleTest, TheByteParameterTakesTheValueTruncated) {
    // Parameter 37 is stored in a byte: 2.9 becomes 2, not 3. It cannot be read back through the
    // float getter, which gives 0.
    AI_EvalFunc_PAG_Setf_C(m_object, 37, 2.9f);
    EXPECT_EQ(m_pag.c_EmitterShape, 2);
    EXPECT_EQ(AI_EvalFunc_PAG_Getf_C(m_object, 37), 0.0f);
}

TEST_F(ParticleTest, FlagsGoToTheResourceAndItsBuffersAndClearTheDirtyBit) {
    m_pag.ul_Flags = 0x0F;
    m_buffers.ul_Flags = 0xF0;
    m_object->c_MiscFlags = 0x08 | 0x01;
    // The second argument is set and the third cleared. For the resource 0x0F | 0x100 = 0x10F, and
    // without 0x11 it is 0x10E; for the buffers 0xF0 becomes 0x1F0 and then 0x1E0.
    AI_EvalFunc_PAG_SetFlag_C(m_object, 0x100, 0x11);
    EXPECT_EQ(m_pag.ul_Flags, 0x10Eu);
    EXPECT_EQ(m_buffers.ul_Flags, 0x1E0u);
    EXPECT_EQ(m_object->c_MiscFlags, 0x01);

    // Bit 0x2 is in both masks and ends up clear, so setting comes before clearing; the other
    // order would leave 0x6.
    AI_EvalFunc_PAG_SetRuntimeFlag_C(m_object, 0x6, 0x2);
    EXPECT_EQ(m_pag.ul_RuntimeFlags, 0x4u);
    EXPECT_EQ(AI_EvalFunc_PAG_GetRuntimeFlag_C(m_object), 0x4);

    AI_EvalFunc_PAG_SetZGroup_C(m_object, 5, 9);
    EXPECT_EQ(m_pag.l_ZGroupOrder, 9) << "the second argument in the pair's first word";
    EXPECT_EQ(m_pag.l_ZGroupId, 5);
}

TEST_F(ParticleTest, AnObjectWithoutAParticleResourceIsLeftAlone) {
    OBJ_tdst_GameObject_* plain = MakeVisual();
    plain->c_MiscFlags = 0x08;
    MATH_tdst_Vector_ v = {0, 0, 0};
    EXPECT_EQ(AI_EvalFunc_PAG_AddGenerator_C(plain, &v, &v, &v, &v, nullptr), 0);
    EXPECT_EQ(AI_EvalFunc_PAG_GetRuntimeFlag_C(plain), 0);
    EXPECT_EQ(AI_EvalFunc_PAG_Getf_C(plain, 0), 0.0f);
    AI_EvalFunc_PAG_SetFlag_C(plain, 1, 0);
    EXPECT_EQ(plain->c_MiscFlags, 0) << "the dirty bit goes for any object";
    // A null object must be tolerated too, as the next two calls check by simply returning.
    AI_EvalFunc_PAG_SetFlag_C(nullptr, 1, 0);
    AI_EvalFunc_PAG_SetColor_C(nullptr, 0, 1);
    AI_EvalFunc_PAG_Reset_C(plain, 0);
    AI_EvalFunc_PAG_Duplicate_C(plain);
    // The source has a resource but the destination has none, so nothing may be copied.
    AI_EvalFunc_PAG_CopyFrom_C(plain, m_object);
    // None of the calls above may leave an object behind in this global.
    EXPECT_EQ(OBJ_g_pCurrentInitObject, nullptr);
}

// A modifier that counts its activations.
class Counted : public MDF_Modifier {
public:
    // The type is set here because the freezing functions find modifiers by type; tests pick it to
    // choose the look-up they want.
    Counted(OBJ_tdst_GameObject_* owner, int32_t type) : MDF_Modifier(owner) { i_Type = type; }
    void OnActivate() override { ++activations; }
    void OnDeactivate() override { ++deactivations; }
    int activations = 0;
    int deactivations = 0;
};

// Type 2 is one whose single-index look-up takes the first of the type;
// type 41 has no such look-up, so a single index falls back to the skin.
constexpr int32_t kFirstOfType = 2;
// Used below to reach the skin although the call names the owner.
constexpr int32_t kNoSingleLookUp = 41;

TEST_F(ParticleTest, FreezingEveryModifierOfATypeGoesOnWithTheSkeletonObject) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(c.skin));
    auto* a = new Counted(c.owner, MDF_C_Modifier_Sound3D);
    auto* b = new Counted(c.owner, MDF_C_Modifier_Sound3D);
    auto* onSkin = new Counted(c.skin, MDF_C_Modifier_Sound3D);
    auto* secondOnSkin = new Counted(c.skin, MDF_C_Modifier_Sound3D);
    auto* thirdOnSkin = new Counted(c.skin, MDF_C_Modifier_Sound3D);
    for (Counted* m : {a, b}) MDF_Modifier_AddToGameObject(c.owner, m);
    // Three on the skin are the fewest that show the running index. The owner uses up 0 and 1, the
    // skin is entered at 2, and so only its third modifier is reached.
    for (Counted* m : {onSkin, secondOnSkin, thirdOnSkin}) MDF_Modifier_AddToGameObject(c.skin, m);

    // With -1 as the second argument the third carries the type, and every index is tried. In the
    // single form further down, the second is the type and the third the index.
    AI_EvalFunc_OBJ_FreezeModifier_C(c.owner, -1, MDF_C_Modifier_Sound3D, 1);
    for (Counted* m : {a, b}) {
        // Freezing sets the flag and runs the deactivation callback exactly once.
        EXPECT_TRUE(m->ul_Flags & MDF_C_Modifier_Inactive);
        EXPECT_EQ(m->deactivations, 1);
    }
    EXPECT_FALSE(onSkin->ul_Flags & MDF_C_Modifier_Inactive) << "the skin is taken up at index 2";
    EXPECT_FALSE(secondOnSkin->ul_Flags & MDF_C_Modifier_Inactive);
    EXPECT_TRUE(thirdOnSkin->ul_Flags & MDF_C_Modifier_Inactive);
}

TEST_F(ParticleTest, FreezingOneModifierFallsBackToTheSkinsFirst) {
    Character c = MakeCharacter();
    ASSERT_NE(c.owner, nullptr);
    ASSERT_TRUE(OBJ_GameObject_CreateExtendedIfNot(c.skin));
    auto* first = new Counted(c.owner, kFirstOfType);
    auto* skinOnly = new Counted(c.skin, kNoSingleLookUp);
    MDF_Modifier_AddToGameObject(c.owner, first);
    MDF_Modifier_AddToGameObject(c.skin, skinOnly);

    // The variant with a canal takes it before the type; with 0x1FF the owner's own modifier is
    // the one frozen.
    AI_EvalFunc_OBJ_FreezeModifierAnim_C(c.owner, 0x1FF, kFirstOfType, 0, 1);
    EXPECT_TRUE(first->ul_Flags & MDF_C_Modifier_Inactive);
    // Unfreezing clears the inactive state and runs the activation callback. The repeat finds
    // nothing frozen and must leave the count at 1.
    AI_EvalFunc_OBJ_FreezeModifier_C(c.owner, kFirstOfType, 0, 0);
    EXPECT_EQ(first->activations, 1);
    AI_EvalFunc_OBJ_FreezeModifier_C(c.owner, kFirstOfType, 0, 0);
    EXPECT_EQ(first->activations, 1) << "unfreezing what is not frozen runs nothing";

    // The owner has no modifier of this type, so the one on the skin is taken.
    AI_EvalFunc_OBJ_FreezeModifier_C(c.owner, kNoSingleLookUp, 0, 1);
    EXPECT_TRUE(skinOnly->ul_Flags & MDF_C_Modifier_Inactive);
    // A canal that names a bone limits the search to that bone. There is no fall-back to the skin
    // here, so the modifier frozen above stays frozen.
    AI_EvalFunc_OBJ_FreezeModifierAnim_C(c.owner, 7, kNoSingleLookUp, 0, 0);
    EXPECT_TRUE(skinOnly->ul_Flags & MDF_C_Modifier_Inactive) << "canal 7's bone has no modifier of the type";
}

}  // namespace
}  // namespace libtest
