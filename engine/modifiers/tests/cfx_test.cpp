// The character effects: the record's versions, groups starting their
// entries at their delays with the trigger's target, stop against kill, the
// search for a group, and live beams fading and driving their duplicate's
// beam generator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modifiers/tests/effects_rig.h"
#include "tools/object/effects_writer.h"

namespace fxtest {
namespace {

using namespace ObjWriter;

class CharacterFxTest : public EffectsRig {
protected:
    MDF_CharacterFX* LoadFx(OBJ_tdst_GameObject_* owner, const CharacterFx& fx) {
        return Load<MDF_CharacterFX>(owner, MDF_C_Modifier_CharacterFX, WriteCharacterFx(fx, Form::Ordinary));
    }
};

// One entry in each section and two groups, the same content for whichever version is asked for.
// Flags that a load has to clear are written set, such as 0x6 on the particle and the beam and 0xC
// on the second group. The first group names its entries by id (7, 3, 9, 4, 5), not by position.
CharacterFx Rich(uint32_t version) {
    CharacterFx fx;
    fx.version = version;
    fx.liveCapacity = 4;
    fx.particles = {{7, -1, 0x6, {}, {}, kNoKey}};
    fx.alphas = {{3, 0, 0, 0x80 | 0x2, 10, 200, 0.5f}};
    fx.beams = {{9, -1, 0x6, {}, {}, {1, 1, 1}, kNoKey, 0.1f, 0.2f, 0.3f, 0x2, 0.5f, 2.0f}};
    fx.sounds = {{4, 0, 2, 100, 1, kNoKey, 0.5f}};
    fx.afterEffects = {{0x6, 5, 0, 1}};
    CfxGroup low;
    low.id = 40;
    low.particles = {{7, 0.0f, 1.5f, 1}};
    low.alphas = {{3, 0.25f}};
    low.beams = {{9, 0.0f, 2.0f}};
    low.sounds = {{4, 0.5f, 3.0f}};
    low.afterEffects = {{5, 0.0f, 1.0f}};
    CfxGroup high;
    high.id = 42;
    high.flags = 0xC;
    fx.groups = {low, high};
    return fx;
}

TEST_F(CharacterFxTest, RecordsOfVersions1_16And20Load) {
    struct Case {
        uint32_t version;
        int32_t beams, sounds, afterEffects, liveCapacity;
        uint32_t alphaFlags;  // as kept
        int32_t removeAtStop;
    } cases[] = {
        {1, 0, 0, 0, 10, 0x40, 0},  // no beam, sound or after-effect sections; ten live beams
        {16, 1, 1, 1, 4, 0x40, 0},  // colour alpha forced up to 18
        {20, 1, 1, 1, 4, 0x80, 1},  // the 5-bit alpha kept; remove-at-stop read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        OBJ_tdst_GameObject_* owner = Make();
        MDF_CharacterFX* fx = LoadFx(owner, Rich(c.version));
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->l_NbParticles, 1);
        EXPECT_EQ(fx->l_NbAlphas, 1);
        EXPECT_EQ(fx->l_NbBeams, c.beams);
        EXPECT_EQ(fx->l_NbSounds, c.sounds);
        EXPECT_EQ(fx->l_NbAfterEffects, c.afterEffects);
        EXPECT_EQ(fx->l_LiveCapacity, c.liveCapacity);
        EXPECT_EQ(fx->pst_Particles[0].ul_Flags, 0u) << "requests and running cleared";
        EXPECT_EQ(fx->pst_Particles[0].l_GeneratorKey, -1);
        // 0x80 | 0x2 was written for every version: 1 and 16 load it as 0x40, 20 keeps the 0x80,
        // and the 0x2 is gone in all three.
        EXPECT_EQ(fx->pst_Alphas[0].ul_Flags, c.alphaFlags);
        ASSERT_EQ(fx->l_NbGroups, 2);
        EXPECT_EQ(fx->l_GroupMin, 40u);
        EXPECT_EQ(fx->l_GroupMax, 42u);
        const tdstCharacterFX_GroupManager_& g = fx->pst_Groups[0];
        EXPECT_EQ(g.pst_Particles[0].pst_Entry, &fx->pst_Particles[0]) << "links resolved to their entries";
        EXPECT_EQ(g.pst_Particles[0].f_Duration, 1.5f);
        EXPECT_EQ(g.pst_Particles[0].l_RemoveAtStop, c.removeAtStop);
        EXPECT_EQ(fx->pst_Groups[1].ul_Flags, 0u) << "trigger and updating cleared";
        // The particle link ends last: 0 + 1.5 + 20 (v1 has no later link).
        const float total = c.version == 1 ? 21.5f : 23.5f;
        // A group's total is the latest of its links' delay + duration + 20. In versions 16 and 20
        // the sound ends last, 0.5 + 3.0 + 20 = 23.5, past the beam's 0 + 2.0 + 20 = 22.
        EXPECT_FLOAT_EQ(g.f_Total, total);
        if (c.beams != 0) {
            EXPECT_EQ(fx->pst_Beams[0].ul_Flags, 0u);
        }
    }
}

// Version 14 keeps a colour after-effect's colour as three floats, packed
// into one word when read: each component becomes its own byte, one outside
// 0 to 1 or not a number stays in it.
TEST_F(CharacterFxTest, AVersion14ColourIsPackedAByteAComponent) {
    const float nan = std::nanf("");
    // Red is the low byte, then green, blue and a full alpha. 0.5 x 255 = 127.5 is cut to 0x7F. In
    // the second row not-a-number gives 0, 2.0 stops at 0xFF and -1 at 0; in the third, 300 stops
    // at 0xFF in blue and does not run into alpha.
    struct Case {
        Vec3 colour;
        uint32_t packed;
    } cases[] = {
        {{0.5f, 1.0f, 0.0f}, 0xFF00FF7Fu},
        {{nan, 2.0f, -1.0f}, 0xFF00FF00u},
        {{1.0f, 0.0f, 300.0f}, 0xFFFF00FFu},
    };
    CharacterFx record = Rich(14);
    for (const Case& c : cases) record.afterEffects.push_back({0x6, 6, 0, 3, c.colour});
    OBJ_tdst_GameObject_* owner = Make();
    MDF_CharacterFX* fx = LoadFx(owner, record);
    ASSERT_NE(fx, nullptr);
    // The three colours follow the one after-effect Rich already has, hence four in all and the i
    // + 1 below.
    ASSERT_EQ(fx->l_NbAfterEffects, 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fx->pst_AfterEffects[i + 1].ul_Kind, 3u);
        EXPECT_EQ(fx->pst_AfterEffects[i + 1].aul_Values[4], cases[i].packed);
    }
}

TEST_F(CharacterFxTest, RecordsThatDoNotFitAreRefusedWholeAtEveryCut) {
    OBJ_tdst_GameObject_* owner = Make();
    const std::vector<uint8_t> whole = WriteCharacterFx(Rich(20), Form::Ordinary);
    // Lengths of 0, 7, 14 and so on, short of the whole record, each into a new modifier. Whatever
    // was read before the refusal, the modifier must still be fit to destroy. It was made for the
    // owner but not added to it, so the test destroys it itself.
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
        SCOPED_TRACE(cut);
        auto* fx = static_cast<MDF_CharacterFX*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_CharacterFX, nullptr));
        std::vector<char> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        EXPECT_GT(fx->Load(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        MDF_Modifier_Destroy(fx);
    }
    // This record is complete; its version alone gets it refused, with the same sign as a cut one,
    // a result larger than the size.
    CharacterFx future = Rich(20);
    future.version = 21;
    std::vector<uint8_t> record = WriteCharacterFx(future, Form::Ordinary);
    auto* fx = static_cast<MDF_CharacterFX*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_CharacterFX, nullptr));
    EXPECT_GT(fx->Load(reinterpret_cast<char*>(record.data()), static_cast<uint32_t>(record.size())), record.size());
    MDF_Modifier_Destroy(fx);
}

TEST_F(CharacterFxTest, AGroupStartsItsSoundsAtTheirDelaysAndAHalvedDurationRunsTwiceAsFast) {
    CharacterFx record;
    record.sounds = {{1, 0, 0, 100, 0, kNoKey, 0.0f}, {2, 0, 0, 200, 0, kNoKey, 0.0f}};
    CfxGroup g;
    g.id = 5;
    g.sounds = {{1, 0.0f, 0.0f}, {2, 0.25f, 0.0f}};
    record.groups = {g};
    OBJ_tdst_GameObject_* owner = Make();
    MDF_CharacterFX* fx = LoadFx(owner, record);
    tdstCharacterFX_GroupManager_* group = GAO_ModifierCharacterFX_FindSuitableGroup(fx, 5, 0, 0);
    ASSERT_NE(group, nullptr);
    EXPECT_FLOAT_EQ(group->f_Total, 20.25f);

    // One frame is 1/64 s, so the delay of 0.25 s takes 16 frames. The group's own total is 0.25 +
    // 0 + 20 = 20.25; asking for half of it plays the links at double speed, 8 frames. The
    // requests of -1 and 0.016 leave the speed as it is.
    struct Case {
        float requested;
        int framesToSecond;  // frames after the trigger's frame
    } cases[] = {{-1.0f, 16}, {0.016f, 16}, {20.25f / 2.0f, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        s_sounds.clear();
        group->ul_Flags |= MDF_C_CFXGroup_Triggered;
        group->f_Duration = c.requested;
        Frame(fx);
        ASSERT_EQ(s_sounds, std::vector<uint32_t>{100}) << "the link of delay 0 starts with the trigger";
        EXPECT_NE(group->ul_Flags & MDF_C_CFXGroup_Playing, 0u);
        // Runs one frame less than the delay needs, 15 or 7, so the single Frame after the check
        // is the one in which the second sound is due.
        for (int f = 1; f < c.framesToSecond; ++f) Frame(fx);
        EXPECT_EQ(s_sounds.size(), 1u) << "not before its delay";
        Frame(fx);
        EXPECT_EQ(s_sounds, (std::vector<uint32_t>{100, 200}));
        // Without the stop the group would still be playing out its total when the next case
        // triggers it.
        GAO_ModifierCharacterFX_StopGroup(owner, fx, group, 0);
        EXPECT_EQ(group->ul_Flags & (MDF_C_CFXGroup_Playing | MDF_C_CFXGroup_Updating), 0u);
    }
}

TEST_F(CharacterFxTest, StopLetsRecycledGeneratorsFinishWhileKillRemovesThem) {
    OBJ_tdst_GameObject_* particles = MakeParticles();
    ASSERT_NE(particles, nullptr);
    OBJ_tdst_GameObject_* owner = Make();
    CharacterFx record;
    record.particles = {{7, -1, 0, {1, 2, 3}, {}, kNoKey}};
    CfxGroup g;
    g.id = 1;
    g.particles = {{7, 0.0f, 5.0f, 0}};
    record.groups = {g};
    MDF_CharacterFX* fx = LoadFx(owner, record);
    tdstCharacterFX_ParticleManager_& entry = fx->pst_Particles[0];
    // The record has no key for its object, so the test gives the entry both the handle and the
    // object. It also has to release that handle at the end and clear it, so the entry does not
    // keep a released one.
    entry.pst_Handle = LOA_g_HandleManager.GetHandleForPtr(particles, 1);
    entry.pst_Object = particles;  // as a load resolves it from the key
    PAG_tdst_Buffers_* buffers = PAG_pst_GetBuffers(particles);
    ASSERT_NE(buffers, nullptr);
    buffers->ul_RuntimeFlags |= PAG_C_Runtime_Stop;  // the visual recycles finished generators

    struct Case {
        int kill;
        bool remains;  // the generator is still in the buffers after the stop
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kill);
        fx->pst_Groups[0].ul_Flags |= MDF_C_CFXGroup_Triggered;
        Frame(fx);
        // The key is copied because StopGroup sets the entry's own to -1 in both cases; with the
        // copy the generator can still be looked for in the buffers.
        const int32_t key = entry.l_GeneratorKey;
        ASSERT_NE(key, -1) << "the group's particle link started a generator";
        EXPECT_NE(entry.ul_Flags & MDF_C_CFXEntry_Running, 0u) << "timed by the link's 5 s";
        PAG_tdst_Generator_* generator = PAG_pst_FindGenerator(buffers, key);
        ASSERT_NE(generator, nullptr);
        EXPECT_EQ(generator->ul_RuntimeFlags & PAG_C_Runtime_Stop, 0u);
        GAO_ModifierCharacterFX_StopGroup(owner, fx, &fx->pst_Groups[0], c.kill);
        EXPECT_EQ(entry.l_GeneratorKey, -1);
        PAG_tdst_Generator_* after = PAG_pst_FindGenerator(buffers, key);
        EXPECT_EQ(after != nullptr, c.remains);
        if (after != nullptr) {
            EXPECT_NE(after->ul_RuntimeFlags & PAG_C_Runtime_Stop, 0u) << "left to finish";
            // The generator left to finish is removed by hand, so the kill case starts without it.
            PAG_DelGenerator(buffers, key);
        }
    }
    LOA_g_HandleManager.ReleaseHandle(entry.pst_Handle);
    entry.pst_Handle = nullptr;
}

TEST_F(CharacterFxTest, TheSearchNarrowsBySlotAndVariantAndReachesPastSixtyFourGroups) {
    CharacterFx record;
    // The groups of id 8 sit at indices 0 to 3: one listing 4 and 5, one with a free slot, one
    // with no slots at all and one of variant 3. The one without slots is the answer to none of
    // the cases: an empty list does not count as a free slot.
    CfxGroup withFive, freeSlot, noSlot, variant3;
    withFive.id = freeSlot.id = noSlot.id = variant3.id = 8;
    withFive.slots = {4, 5};
    freeSlot.slots = {9, 0};
    variant3.variant = 3;
    variant3.slots = {6};
    record.groups = {withFive, freeSlot, noSlot, variant3};
    // Seventy groups of id 9, the last one alone listing slot 77.
    for (int i = 0; i < 70; ++i) {
        // The first 69 list slot 1, so the search for 77 has to get past all of them, and a search
        // for a free slot finds nothing.
        CfxGroup many;
        many.id = 9;
        many.slots = {static_cast<uint32_t>(i == 69 ? 77 : 1)};
        record.groups.push_back(many);
    }
    MDF_CharacterFX* fx = LoadFx(Make(), record);
    tdstCharacterFX_GroupManager_* g = fx->pst_Groups;
    struct Case {
        int32_t id, slot, variant;
        tdstCharacterFX_GroupManager_* expected;
        const char* why;
    } cases[] = {
        {8, 5, 0, &g[0], "the group listing the slot"},
        {8, 0, 0, &g[1], "no slot asked: the first with a free (0) slot"},
        {8, 7, 0, &g[1], "a slot nobody lists: the first free one"},
        {8, 6, 3, &g[3], "the variant's group"},
        {8, 6, 2, &g[1], "another variant: groups of variant 0 only"},
        {9, 77, 0, &g[4 + 69], "the seventieth group of one id"},
        {9, 0, 0, nullptr, "no free slot in any"},
        {10, 0, 0, nullptr, "no group of the id"},
    };
    // For slot 6 and variant 2 no group has that variant, so those of variant 0 are searched. None
    // of them lists 6, and the free slot at index 1 wins over the variant 3 group that does list
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(GAO_ModifierCharacterFX_FindSuitableGroup(fx, c.id, c.slot, c.variant), c.expected);
    }
}

class LiveBeamTest : public CharacterFxTest {
protected:
    // A template carrying a beam generator number 0 of length 2 and width 0.5.
    OBJ_tdst_GameObject_* Template() {
        // The three parameters get different values, so a mix-up between them would show in the
        // driven copy. They are the full values that the fade ratio is applied to.
        OBJ_tdst_GameObject_* t = Make();
        auto* beam = static_cast<MDF_BeamGen*>(MDF_pst_Modifier_Create(t, MDF_C_Modifier_BeamGen, nullptr));
        beam->af_Parameters[0] = 2.0f;
        beam->af_Parameters[3] = 0.5f;
        beam->af_Parameters[4] = 0.25f;
        MDF_Modifier_AddToGameObject(t, beam);
        return t;
    }
};

TEST_F(LiveBeamTest, ALiveBeamFadesInHoldsFadesOutDrivesItsDuplicateAndIsRemovedAtItsLife) {
    OBJ_tdst_GameObject_* tpl = Template();
    OBJ_tdst_GameObject_* owner = Make(0, {5, 0, 0});
    CharacterFx record;
    // Fade in, hold and fade out take 0.125 s each, 8 frames of 1/64 s, and so end at frames 8, 16
    // and 24. The life is the link's duration of 0.5 s, 32 frames.
    record.beams = {{9, -1, 0, {0, 1, 0}, {}, {1, 1, 1}, kNoKey, 0.125f, 0.125f, 0.125f, MDF_C_CFXBeam_Drive, 0, 0}};
    CfxGroup g;
    g.id = 2;
    g.beams = {{9, 0.0f, 0.5f}};
    record.groups = {g};
    MDF_CharacterFX* fx = LoadFx(owner, record);
    fx->pst_Beams[0].pst_Handle = LOA_g_HandleManager.GetHandleForPtr(tpl, 1);
    fx->pst_Beams[0].pst_Template = tpl;
    const uint32_t pairsBefore = s_ulCFXLinksCount;

    fx->pst_Groups[0].ul_Flags |= MDF_C_CFXGroup_Triggered;
    Frame(fx);
    ASSERT_EQ(fx->l_NbLive, 1);
    // A reference into the live array, good only while the beam is there, which is why the loop
    // below asserts a count of 1 before it reads through it.
    tdstCharacterFX_BeamInstance_& live = fx->pst_Live[0];
    OBJ_tdst_GameObject_* copy = live.pst_Object;
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, tpl);
    EXPECT_EQ(copy->pst_GlobalMatrix->T.x, 5.0f) << "placed at the canal object plus the offset";
    EXPECT_EQ(copy->pst_GlobalMatrix->T.y, 1.0f);
    EXPECT_EQ(s_ulCFXLinksCount, pairsBefore + 1);
    auto* driven = static_cast<MDF_BeamGen*>(MDF_pst_GetByType(copy, MDF_C_Modifier_BeamGen, 0, 0));
    ASSERT_NE(driven, nullptr);
    EXPECT_EQ(driven->ul_Flags & MDF_C_Modifier_Inactive, 0u) << "its beam generator number 0 activated";

    // The update of the creating frame saw one step: 1/64 of 1/8 faded in.
    struct Step {
        int frames;
        uint32_t state;
        float ratio;
    } steps[] = {
        {0, MDF_C_CFXLive_FadeIn, 0.125f},   // elapsed 1/64
        {3, MDF_C_CFXLive_FadeIn, 0.5f},     // 4/64
        {4, MDF_C_CFXLive_Hold, 1.0f},       // 8/64: full
        {8, MDF_C_CFXLive_FadeOut, 1.0f},    // 16/64: the hold is over
        {4, MDF_C_CFXLive_FadeOut, 0.5f},    // 20/64
    };
    // The frames add up over the steps: 1 for the creation, then 4, 8, 16 and 20, and the 12 after
    // the loop reach 32. At 20 the ratio is 1 - 4/8 = 0.5. The duplicate's parameters are the
    // template's times the ratio: at the first step the length is 2.0 x 0.125 = 0.25.
    for (const Step& s : steps) {
        for (int f = 0; f < s.frames; ++f) Frame(fx);
        SCOPED_TRACE(s.ratio);
        ASSERT_EQ(fx->l_NbLive, 1);
        EXPECT_EQ(live.ul_State & 0xF0000000u, s.state);
        EXPECT_FLOAT_EQ(live.f_Ratio, s.ratio);
        const float scale = (s.state & MDF_C_CFXLive_Hold) != 0 ? 1.0f : s.ratio;
        EXPECT_FLOAT_EQ(driven->af_Parameters[0], 2.0f * scale);
        EXPECT_FLOAT_EQ(driven->af_Parameters[3], 0.5f * scale);
        EXPECT_FLOAT_EQ(driven->af_Parameters[4], 0.25f * scale);
    }
    for (int f = 0; f < 12; ++f) Frame(fx);
    EXPECT_EQ(fx->l_NbLive, 0) << "removed in the pass that reached its life of 0.5 s";
    EXPECT_EQ(s_ulCFXLinksCount, pairsBefore) << "its pair unregistered";
    LOA_g_HandleManager.ReleaseHandle(fx->pst_Beams[0].pst_Handle);
    fx->pst_Beams[0].pst_Handle = nullptr;
}

TEST_F(LiveBeamTest, AFrozenEntryStartsNoLiveBeamAndAFullPairTableRefusesOne) {
    OBJ_tdst_GameObject_* tpl = Template();
    CharacterFx record;
    record.beams = {{9, -1, 0, {}, {}, {1, 1, 1}, kNoKey, 0, 0, 0, 0, 0, 0}};
    CfxGroup g;
    g.id = 2;
    g.beams = {{9, 0.0f, 1.0f}};
    record.groups = {g};
    MDF_CharacterFX* fx = LoadFx(Make(), record);
    // This time the handle is given without pst_Template, which is enough for the last trigger
    // below to make a live beam.
    fx->pst_Beams[0].pst_Handle = LOA_g_HandleManager.GetHandleForPtr(tpl, 1);

    GAO_ModifierCharacterFX_FreezeObjectFX(fx, 0);
    GAO_ModifierCharacterFX_FreezeObjectFX(fx, 1);  // out of range: nothing
    fx->pst_Groups[0].ul_Flags |= MDF_C_CFXGroup_Triggered;
    Frame(fx);
    EXPECT_EQ(fx->l_NbLive, 0) << "frozen";
    GAO_ModifierCharacterFX_UnFreezeObjectFX(fx, 0);

    const uint32_t saved = s_ulCFXLinksCount;
    // The counter alone is raised to the limit, with no pairs behind it, so it has to go back to
    // its true value before the next beam is made.
    s_ulCFXLinksCount = MDF_C_CFXLinkCount;
    fx->pst_Groups[0].ul_Flags |= MDF_C_CFXGroup_Triggered;
    Frame(fx);
    EXPECT_EQ(fx->l_NbLive, 0) << "a duplicate that could not be found again is never made";
    s_ulCFXLinksCount = saved;

    fx->pst_Groups[0].ul_Flags |= MDF_C_CFXGroup_Triggered;
    Frame(fx);
    ASSERT_EQ(fx->l_NbLive, 1);
    EXPECT_EQ(fx->pst_Live[0].ul_State & MDF_C_CFXLive_Hold, MDF_C_CFXLive_Hold) << "fade times 0, 0, 0: held";
    EXPECT_EQ(fx->pst_Live[0].f_Ratio, 1.0f);
    // Kill is 0 here, the value that lets recycled particle generators finish; live beams go at
    // once all the same.
    GAO_ModifierCharacterFX_StopGroup(fx->pst_GO, fx, &fx->pst_Groups[0], 0);
    EXPECT_EQ(fx->l_NbLive, 0) << "a stop removes the group's live beams";
    LOA_g_HandleManager.ReleaseHandle(fx->pst_Beams[0].pst_Handle);
    fx->pst_Beams[0].pst_Handle = nullptr;
}

}  // namespace
}  // namespace fxtest
