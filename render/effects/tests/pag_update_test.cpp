// Emission and the update frame by frame (updates of one step constant, a
// float slightly above 1/60, advance exactly one step each): the first-frame rule and the
// rate, budgets and capacity, the start sound, phases, fixed steps, floor
// bounce and death, emission periods, frame animation and mirroring, and a
// strip's list kept consistent as particles come and go.
#include <set>

#include "render/effects/tests/pag_test_support.h"

namespace gfxtest {
namespace {

using PagUpdateTest = ParticleTest;

// A plain global, because the event hook is a lambda without captures and has nowhere else to keep
// a count. A test that reads it must set it to zero first.
int g_sounds = 0;

// Ten a second is one particle every 0.1 s, which is six frames of 1/60 s. With a life of 100 s
// and room for 64, nothing dies or is refused within the 30 frames, so any change of the live
// count marks an emission.
TEST_F(PagUpdateTest, TenASecondEmitsOnTheFirstFrameThenEverySixth) {
    OBJ_tdst_GameObject_* object = Make(Still(64, 10.0f));
    ASSERT_NE(object, nullptr);
    std::vector<int> emitted;
    for (int frame = 1; frame <= 30; ++frame) {
        const int before = Slot(object).uw_NbLive;
        Frame(object);
        if (Slot(object).uw_NbLive != before) emitted.push_back(frame);
    }
    ASSERT_GE(emitted.size(), 5u);
    EXPECT_EQ(emitted[0], 1) << "a generator's first emission makes one at once";
    // The loop starts at the third emission because the gap after the first one is not a full
    // interval by rule. The second emission is only bounded, at frame 7 or earlier, and the strict
    // spacing of six is checked from there on.
    for (size_t k = 2; k < emitted.size(); ++k) EXPECT_EQ(emitted[k] - emitted[k - 1], 6) << "then one every sixth frame";
    EXPECT_LE(emitted[1], 7);
}

TEST_F(PagUpdateTest, BudgetsCapacityAndTheStartSound) {
    g_sounds = 0;
    // The comparison yields 0 or 1, so only event 5 sent with type 13 raises the count. Other
    // events pass through without disturbing it.
    PAG_g_Services.pfn_SendPAGEvent = [](uint32_t event, int32_t type, void*) { g_sounds += event == 5 && type == 13; };
    PagWriter::Generator silent = Still(16, 0.0f);
    silent.soundEvent = 5;
    OBJ_tdst_GameObject_* idle = Make(silent);
    ASSERT_NE(idle, nullptr);
    for (int k = 0; k < 5; ++k) Frame(idle);
    EXPECT_EQ(Slot(idle).uw_NbLive, 0) << "rate 0: nothing";
    EXPECT_EQ(g_sounds, 0) << "and no sound";

    // At 100 a second a frame of 1/60 s asks for about 1.67 particles, so three frames want five.
    // The budget of 3 is then what stops the emission, not the rate and not the 16 places.
    PagWriter::Generator limited = Still(16, 100.0f);
    limited.flags = PAG_C_Flag_LimitedBudget;
    limited.soundEvent = 5;
    limited.maximum = 16;
    OBJ_tdst_GameObject_* burst = Make(limited);
    ASSERT_NE(burst, nullptr);
    // The budget belongs to the runtime slot, so it can be set only after Make has built the
    // buffers, and it must be set before the first frame emits.
    Slot(burst).l_Budget = 3;
    Frame(burst);
    Frame(burst);
    Frame(burst);
    EXPECT_EQ(Slot(burst).uw_NbLive, 3) << "a budget of 3 at 100 a second: 3 and no more";
    EXPECT_EQ(g_sounds, 1) << "the start sound once";

    // 1000 a second is about 16.7 particles a frame, so two frames ask for roughly twice what the
    // 16 places hold and the generator is certainly full before the burst.
    OBJ_tdst_GameObject_* full = Make(Still(16, 1000.0f));
    ASSERT_NE(full, nullptr);
    Frame(full);
    Frame(full);
    ASSERT_EQ(Slot(full).uw_NbLive, 16);
    // With zero elapsed time the rate contributes nothing, and the last argument alone asks for 5
    // particles.
    PAG_Generate(full, PAG_pst_GetGameObjectParticleGenerator(full), Buffers(full), 0.0f, 5);
    EXPECT_EQ(Slot(full).uw_NbLive, 16) << "a burst of 5 into a full generator makes none";
}

// The rate is 0, so the single particle made by hand is the only one, and it stays at index 0
// throughout. Its 0.5 s of birth followed by 1 s of life lets the test watch the time left run
// across a phase change.
TEST_F(PagUpdateTest, PhasesRunInWholeSixtiethsAndCarryTheRest) {
    PagWriter::Generator g = Still(16, 0.0f);
    g.birth[0] = g.birth[1] = 0.5f;
    g.life[0] = g.life[1] = 1.0f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    PAG_Generate(object, r, Buffers(object), 0.0f, 1);
    PAG_tdst_P_& p = Slot(object).dst_Particles[0];
    ASSERT_NE(p.ul_State & PAG_C_P_Birth, 0u);
    // 0.015 s is short of the 0.0167 s step, so it is only stored. The next 0.005 s brings the
    // total to 0.020 s, which pays for one step and leaves about 0.0033 s over.
    PAG_Update(object, r, Buffers(object), 0.015f, false);
    EXPECT_FLOAT_EQ(p.f_Remaining, 0.5f) << "less than a step: nothing moves";
    PAG_Update(object, r, Buffers(object), 0.005f, false);
    EXPECT_NEAR(p.f_Remaining, 0.5f - PAG_C_Step, 1e-6f) << "the carried 0.015 completes one step";
    // The 0.0033 s left over covers the small amount by which the step constant exceeds 1/60, so
    // these 35 updates give 35 steps. With the earlier one that makes 36, or 0.6 s: 0.5 s of birth
    // and 0.1 s of the 1 s life, leaving 0.9 s.
    for (int k = 0; k < 35; ++k) PAG_Update(object, r, Buffers(object), 1.0f / 60.0f, false);
    EXPECT_EQ(p.ul_State & (PAG_C_P_Birth | PAG_C_P_Death), 0u) << "0.6 s in: the life phase";
    EXPECT_NEAR(p.f_Remaining, 0.9f, 2 * PAG_C_Step) << "with about 0.9 s left";
}

// A phase that runs out hands over to the next one, and removal waits for a later update. Even
// with no time in any phase, a particle therefore survives the first update, which moves it from
// life to death, and goes in the second.
TEST_F(PagUpdateTest, APhaselessParticleGoesAtTheNextUpdateAndBirth0StartsInLife) {
    PagWriter::Generator g = Still(16, 0.0f);
    g.life[0] = g.life[1] = 0.0f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    PAG_Generate(object, r, Buffers(object), 0.0f, 2);
    ASSERT_EQ(Slot(object).uw_NbLive, 2);
    EXPECT_EQ(Slot(object).dst_Particles[0].ul_State & (PAG_C_P_Birth | PAG_C_P_Death), 0u) << "no birth phase";
    PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
    EXPECT_EQ(Slot(object).uw_NbLive, 2) << "life over: now dying, with no time";
    PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
    EXPECT_EQ(Slot(object).uw_NbLive, 0) << "removed at the next update";
}

TEST_F(PagUpdateTest, FloorBounceAndDeathOnTheFloor) {
    // Both cases start from the same fall, so the flags alone decide between a reflected speed and
    // an untouched speed with the death phase entered.
    struct Case {
        uint32_t flags;
        float expectedVz;
        bool dies;
        const char* why;
    } cases[] = {
        {PAG_C_Flag_Floor, 2.0f, false, "bounce 0.5: -4 leaves at 2"},
        {PAG_C_Flag_Floor | PAG_C_Flag_DieOnFloor, -4.0f, true, "die on contact: straight to death"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PagWriter::Generator g = Still(16, 0.0f);
        g.flags = c.flags;
        g.floorHeight = 0.0f;
        g.floorBounce = 0.5f;
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
        PAG_Generate(object, r, Buffers(object), 0.0f, 1);
        PAG_tdst_P_& p = Slot(object).dst_Particles[0];
        // The start is placed so that one step must cross the floor: at -4 a second the particle
        // falls about 0.067, from 0.01 to about -0.057. The floor at 0 then pulls it back, and a
        // bounce of 0.5 turns -4 into 2.
        p.st_Pos = {0, 0, 0.01f};
        p.st_Speed = {0, 0, -4.0f};
        PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
        EXPECT_FLOAT_EQ(p.st_Pos.z, 0.0f) << "put back on the floor";
        EXPECT_FLOAT_EQ(p.st_Speed.z, c.expectedVz);
        EXPECT_EQ((p.ul_State & PAG_C_P_Death) != 0, c.dies);
        // Contact does not remove the particle itself. It leaves the particle in the death phase
        // with no time remaining, so the slot still counts it until the following update.
        if (c.dies) {
            EXPECT_EQ(p.f_Remaining, 0.0f);
            PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
            EXPECT_EQ(Slot(object).uw_NbLive, 0) << "gone at the next update";
        }
    }
}

TEST_F(PagUpdateTest, EmissionPeriodsPauseAndResumeWithAFreshFrequency) {
    PagWriter::Generator g = Still(64, 30.0f);
    // Different ends replace the single rate given to Still, so that a resumed emission has a
    // range to draw from. A frequency of 0 is what marks the pause, and the range stays well clear
    // of it.
    g.frequency[0] = 20.0f, g.frequency[1] = 40.0f;
    g.emission[0] = g.emission[1] = 1.0f;
    g.pause[0] = g.pause[1] = 2.0f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_tdst_Buffers_* b = Buffers(object);
    b->f_PauseTimer = 0.0f;  // the sync drew one; start inside an emission period
    b->f_EmissionTimer = 1.0f;
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    // 59 updates reach 59/60 s, one frame short of the end of the emission period. The
    // double-length update that follows lands at 61/60 s, so float rounding cannot decide on which
    // side of 1 s it falls.
    for (int k = 0; k < 59; ++k) PAG_Update(object, r, b, 1.0f / 60.0f, false);
    EXPECT_GT(b->f_Frequency, 0.0f) << "still emitting just before 1 s";
    PAG_Update(object, r, b, 2.0f / 60.0f, false);
    EXPECT_EQ(b->f_Frequency, 0.0f) << "stopped after 1 s";
    // The update that ends the emission period loads the 2 s pause and at once takes its whole
    // 2/60 s from it, not only the part past the limit.
    EXPECT_FLOAT_EQ(b->f_PauseTimer, 2.0f - 2.0f / 60.0f) << "the pause runs from the same update";
    // The pause has 118/60 s left, and 117 updates bring it down to 1/60 s. The next update of
    // 2/60 s passes the end with a frame to spare.
    for (int k = 0; k < 117; ++k) PAG_Update(object, r, b, 1.0f / 60.0f, false);
    EXPECT_EQ(b->f_Frequency, 0.0f);
    PAG_Update(object, r, b, 2.0f / 60.0f, false);
    EXPECT_GE(b->f_Frequency, 20.0f) << "resumed 2 s later with a newly drawn frequency";
    EXPECT_LE(b->f_Frequency, 40.0f);
    // Unlike the pause, the new emission period starts whole: the update that resumes it takes
    // nothing from its 1 s.
    EXPECT_FLOAT_EQ(b->f_EmissionTimer, 1.0f);
}

TEST_F(PagUpdateTest, FramesLoopOrPingPongAndMirrorBitsFollowTheMode) {
    struct Case {
        uint32_t flags2;
        std::vector<uint32_t> frames;
        const char* why;
    } cases[] = {
        {PAG_C_Flag2_PingPongFrames, {0, 1, 2, 3, 2, 1, 0, 1}, "ping-pong over four frames"},
        {PAG_C_Flag2_LoopFrames, {0, 1, 2, 3, 0, 1, 2, 3}, "loop"},
        {0, {0, 1, 2, 3, 3, 3, 3, 3}, "neither: the last frame stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PagWriter::Generator g = Still(16, 0.0f);
        g.flags2 = c.flags2;
        // Two columns by two rows give frames 0 to 3. Ping-pong turns round without showing an end
        // frame twice, so 3 is followed by 2, and 0 by 1.
        g.columns = 2, g.rows = 2;
        g.frameSpeed = g.frameSpeedMax = 2;  // halved at emission: one frame per update
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
        PAG_Generate(object, r, Buffers(object), 0.0f, 1);
        const PAG_tdst_P_& p = Slot(object).dst_Particles[0];
        std::vector<uint32_t> seen;
        for (size_t k = 0; k < c.frames.size(); ++k) {
            // The frame number is packed into the state word beside the phase and mirror bits, so
            // it is masked before it is shifted down. It is read before each update, which makes
            // the first entry the frame given at emission.
            seen.push_back((p.ul_State & PAG_C_P_FrameMask) >> PAG_C_P_FrameShift);
            PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
        }
        EXPECT_EQ(seen, c.frames);
    }
    // These two modes must mirror each particle in the same way. Eight are made because a bit
    // drawn by chance would hardly come out set on all of them, and both bits are compared so that
    // the other axis must stay clear.
    for (uint8_t mode : {uint8_t{1}, uint8_t{4}}) {
        PagWriter::Generator g = Still(16, 0.0f);
        g.mirror = mode;
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 8);
        for (int i = 0; i < 8; ++i) {
            const uint32_t state = Slot(object).dst_Particles[i].ul_State;
            EXPECT_EQ(state & (PAG_C_P_MirrorU | PAG_C_P_MirrorV), mode == 1 ? PAG_C_P_MirrorU : PAG_C_P_MirrorV)
                << "mode " << int(mode) << ": every particle";
        }
    }
}

// The list from the head through the older links: every live particle once,
// the links mirrored, the segment counters falling by one within a segment.
void ExpectStripConsistent(const PAG_tdst_Generator_& g) {
    std::set<int> seen;
    int previous = PAG_C_StripNone;
    for (int i = g.w_StripHead; i != PAG_C_StripNone; i = g.puw_StripPrev[i]) {
        // The bound is checked before the index is used to read any link, and the repeat check
        // below ends a circular list that would otherwise be walked for ever.
        ASSERT_LT(i, g.uw_NbLive) << "a link past the live particles";
        ASSERT_TRUE(seen.insert(i).second) << "a loop in the strip";
        // The head has no newer neighbour, so its next link must hold the none value. For the
        // others it must name the particle visited just before, which proves that both link arrays
        // describe the same order.
        EXPECT_EQ(g.puw_StripNext[i], previous == PAG_C_StripNone ? PAG_C_StripNoneIndex : previous);
        previous = i;
    }
    // The walk finds only what the head can reach. Comparing its size with the live count exposes
    // a particle that is alive but was dropped from the list.
    EXPECT_EQ(seen.size(), g.uw_NbLive) << "every live particle is on the strip";
}

TEST_F(PagUpdateTest, AStripKeepsItsListWhileParticlesComeAndGo) {
    PagWriter::Generator g = Still(24, 30.0f);
    g.renderKind = 2;
    // Lives between 0.2 s and 0.6 s make particles expire out of their order of birth, so links
    // are also cut in the middle of the strip. At 30 a second with up to 0.7 s of life and death,
    // about 21 are alive at most in these phases, below the 24 places.
    g.life[0] = 0.2f, g.life[1] = 0.6f;
    g.death[0] = g.death[1] = 0.1f;
    g.speed[0] = g.speed[1] = 1.0f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    int most = 0;
    for (int frame = 0; frame < 120; ++frame) {
        // Moving the object by 0.05 a frame spreads the points of emission along x, so the strip
        // does not grow from a single spot.
        object->pst_GlobalMatrix->T.x = 0.05f * static_cast<float>(frame);
        Frame(object);
        most = std::max(most, static_cast<int>(Slot(object).uw_NbLive));
        ExpectStripConsistent(Slot(object));
        // A fatal assertion inside the helper returns only from the helper. Without this test the
        // loop would go on over a list already known to be broken.
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(most, 8) << "the strip grew";
    EXPECT_GT(m_device->Count("DrawTriangles"), 0u) << "and was drawn";
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

// A strip that outgrows its run moves to a larger one for itself alone; when
// the pool has no larger run it keeps the run it has.
TEST_F(PagUpdateTest, AGrowingStripKeepsItsOwnCapacityAndItsRunWhenThePoolIsFull) {
    // 600 a second is 10 particles a frame, so four frames ask for 40 and overrun the 16 places in
    // the second one.
    PagWriter::Generator g = Still(16, 600.0f);
    g.renderKind = 2;
    g.stripGrowth = 1;
    OBJ_tdst_GameObject_* grower = Make(g);
    OBJ_tdst_GameObject_* other = Make(g);
    ASSERT_NE(grower, nullptr);
    ASSERT_NE(other, nullptr);
    // The other generator must hold its own run before the grower expands. Its capacity and
    // address are noted here as the values that must not change.
    Frame(other);
    const int32_t otherCapacity = Slot(other).l_Capacity;
    PAG_tdst_P_* const otherRun = Slot(other).dst_Particles;
    for (int k = 0; k < 4; ++k) Frame(grower);
    EXPECT_GT(Slot(grower).l_Capacity, 16) << "grown past its record's maximum";
    EXPECT_LE(Slot(grower).uw_NbLive, Slot(grower).l_Capacity);
    EXPECT_EQ(Slot(other).l_Capacity, otherCapacity) << "another generator's run is not resized";
    EXPECT_EQ(Slot(other).dst_Particles, otherRun);
    ExpectStripConsistent(Slot(grower));

    // Every section taken: the next growth finds no run.
    std::vector<PAG_tdst_P_*> taken;
    while (PAG_tdst_P_* run = PAG_Pool_GetHandleForParticles(PAG_C_SectionParticles)) taken.push_back(run);
    const int32_t capacity = Slot(grower).l_Capacity;
    PAG_tdst_P_* const run = Slot(grower).dst_Particles;
    Frame(grower);
    EXPECT_EQ(Slot(grower).l_Capacity, capacity) << "the old capacity kept";
    EXPECT_EQ(Slot(grower).dst_Particles, run) << "and the old run";
    EXPECT_LE(Slot(grower).uw_NbLive, capacity);
    ExpectStripConsistent(Slot(grower));
    // The runs taken to exhaust the pool have to go back before the test ends, since TearDown
    // expects every word of the section maps to be zero.
    for (PAG_tdst_P_* p : taken) PAG_Pool_ReleaseHandle(p, PAG_C_SectionParticles);
}

// A one-shot generator stays until it has emitted: only the end of its
// first particles frees it.
TEST_F(PagUpdateTest, AOneShotGeneratorIsNotFreedBeforeItsFirstEmission) {
    PagWriter::Generator g = Still(16, 0.0f);
    g.flags2 = PAG_C_Flag2_OneShot;
    // A life of 0.05 s is three steps, so the ten frames run later leave ample time for the
    // particles to end and the generator to be released.
    g.life[0] = g.life[1] = 0.05f;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(Buffers(object)->ul_RuntimeFlags & PAG_C_Runtime_Active, 0u);
    // Its run reserved ahead of the first emission, as a reset leaves it.
    PAG_AllocateOneGenerator(PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0);
    ASSERT_NE(Slot(object).dst_Particles, nullptr);
    for (int k = 0; k < 5; ++k) Frame(object);
    // A slot id other than 0 means that the slot is still in use. With a rate of 0 the five frames
    // emit nothing, so having no live particles must not be taken for having finished.
    EXPECT_NE(Slot(object).l_Id, 0) << "nothing emitted yet: kept";
    EXPECT_NE(Buffers(object)->ul_RuntimeFlags & PAG_C_Runtime_Active, 0u);
    PAG_Generate(object, PAG_pst_GetGameObjectParticleGenerator(object), Buffers(object), 0.0f, 2);
    ASSERT_EQ(Slot(object).uw_NbLive, 2);
    for (int k = 0; k < 10; ++k) Frame(object);
    EXPECT_EQ(Slot(object).l_Id, 0) << "its particles gone: freed";
    EXPECT_EQ(Buffers(object)->ul_RuntimeFlags & PAG_C_Runtime_Active, 0u) << "and made inactive";
}

// In slow mode the time counted toward the next frame is spent: the frame
// steps at the same pace whether the units come from the update count or
// from an animation rate.
TEST_F(PagUpdateTest, SlowFramesStepAtOnePaceWhateverCountsTheUnits) {
    std::vector<uint32_t> paces[2];
    // A rate of 60 a second over steps of 1/60 s gives one unit per update, the same as counting
    // updates, which is what the rate of 0 selects. The two sequences must therefore be equal.
    const uint8_t rates[2] = {0, 60};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(int(rates[c]));
        PagWriter::Generator g = Still(16, 0.0f);
        g.columns = 4, g.rows = 4;
        g.flags2 = PAG_C_Flag2_LoopFrames;
        g.frameSpeed = g.frameSpeedMax = -6;  // halved: one frame every 3 units
        g.animRate = rates[c];
        OBJ_tdst_GameObject_* object = Make(g);
        ASSERT_NE(object, nullptr);
        PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
        PAG_Generate(object, r, Buffers(object), 0.0f, 1);
        const PAG_tdst_P_& p = Slot(object).dst_Particles[0];
        // A slow speed is stored as the high bit plus a magnitude, not as a two's complement
        // number: -6 is halved to 3 and becomes 0x83, where a plain -3 would be 0xFD.
        ASSERT_EQ(static_cast<uint8_t>(p.c_FrameSpeed), 0x83u);
        // 24 updates at one frame every 3 units advance about 8 frames, half of the 16 available,
        // so looping does not enter into the comparison.
        for (int k = 0; k < 24; ++k) {
            paces[c].push_back((p.ul_State & PAG_C_P_FrameMask) >> PAG_C_P_FrameShift);
            PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
        }
    }
    EXPECT_EQ(paces[0], paces[1]);
    // Steps at regular intervals: the frame is a staircase of equal treads.
    std::vector<int> steps;
    for (size_t k = 1; k < paces[0].size(); ++k)
        if (paces[0][k] != paces[0][k - 1]) steps.push_back(int(k));
    ASSERT_GE(steps.size(), 3u);
    // Each gap is compared with the first one, so this checks that the pace is regular and not
    // that it has a particular length. At least three changes are needed to have two gaps.
    for (size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k] - steps[k - 1], steps[1] - steps[0]);
}

// Friction scales a particle's speed once a step, after gravity, only when
// the generator asks for it; the position moves by the speed of before.
TEST_F(PagUpdateTest, FrictionScalesTheSpeedEachStepAfterGravity) {
    // Builds a fresh object for each call and returns a copy of its particle, so results can be
    // compared side by side. The check on the object is an EXPECT because a fatal assertion cannot
    // be used in a function that returns a value.
    const auto run = [&](uint32_t flags, float friction, const MATH_tdst_Vector_& gravity, int steps) {
        PagWriter::Generator g = Still(16, 0.0f);
        g.flags = flags;
        g.friction = friction;
        g.gravity[0] = gravity.x, g.gravity[1] = gravity.y, g.gravity[2] = gravity.z;
        OBJ_tdst_GameObject_* object = Make(g);
        EXPECT_NE(object, nullptr);
        PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
        PAG_Generate(object, r, Buffers(object), 0.0f, 1);
        PAG_tdst_P_& p = Slot(object).dst_Particles[0];
        // Position and speed are overwritten after the emission, so the results depend only on the
        // steps and not on what the emission chose.
        p.st_Pos = {0, 0, 0};
        p.st_Speed = {6, 0, 0};
        for (int k = 0; k < steps; ++k) PAG_Update(object, r, Buffers(object), PAG_C_Step, false);
        return p;
    };
    const PAG_tdst_P_ one = run(PAG_C_Flag_Friction, 0.5f, {0, 0, 0}, 1);
    EXPECT_FLOAT_EQ(one.st_Speed.x, 3.0f);
    EXPECT_FLOAT_EQ(one.st_Pos.x, 6.0f / 60.0f) << "moved before the friction";
    const PAG_tdst_P_ two = run(PAG_C_Flag_Friction, 0.5f, {0, 0, 0}, 2);
    EXPECT_FLOAT_EQ(two.st_Speed.x, 1.5f);
    // The first step moves by 6/60 and halves the speed to 3, and the second moves by 3/60 and
    // halves it to 1.5. Friction applied before the move would give 4.5/60 instead of 9/60.
    EXPECT_FLOAT_EQ(two.st_Pos.x, 9.0f / 60.0f);
    EXPECT_FLOAT_EQ(run(0, 0.5f, {0, 0, 0}, 2).st_Speed.x, 6.0f) << "without the flag the friction is not applied";
    // Under gravity: the speed gained in the step is scaled too.
    const PAG_tdst_P_ free = run(0, 1.0f, {0, 0, -10}, 1);
    const PAG_tdst_P_ braked = run(PAG_C_Flag_Friction, 0.25f, {0, 0, -10}, 1);
    // Guards the comparison below: if gravity had done nothing, both speeds would be zero and the
    // scaling would seem to hold.
    ASSERT_LT(free.st_Speed.z, 0.0f);
    EXPECT_FLOAT_EQ(braked.st_Speed.z, 0.25f * free.st_Speed.z);
    EXPECT_FLOAT_EQ(braked.st_Speed.x, 1.5f);
}

// A removed particle's place takes the last live particle with everything
// that goes with it (its colours and its extra record); the others stay.
TEST_F(PagUpdateTest, TheLastParticleMovesWithItsArraysIntoARemovedOnesPlace) {
    PagWriter::Generator g = Still(16, 0.0f);
    // These two flags bring in the optional arrays, four colours and one extra record per
    // particle, which run parallel to the particles and must be moved along with them.
    g.flags2 = PAG_C_Flag2_ColorStorage | PAG_C_Flag2_Damper;
    OBJ_tdst_GameObject_* object = Make(g);
    ASSERT_NE(object, nullptr);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    PAG_Generate(object, r, Buffers(object), 0.0f, 4);
    PAG_tdst_Generator_& slot = Slot(object);
    ASSERT_EQ(slot.uw_NbLive, 4);
    ASSERT_NE(slot.pul_Colors, nullptr);
    ASSERT_NE(slot.dst_Extra, nullptr);
    for (int i = 0; i < 4; ++i) {
        slot.dst_Particles[i].st_Pos = {float(i), 0, 0};
        // Each value encodes the particle it was written for, so particle 3 has colours 0x300 to
        // 0x303 and extra colour 0xA3. An array left behind by a move shows up at once.
        for (int c = 0; c < 4; ++c) slot.pul_Colors[4 * i + c] = 0x100u * uint32_t(i) + uint32_t(c);
        slot.dst_Extra[i].ul_Color = 0xA0u + uint32_t(i);
        slot.dst_Extra[i].f_Spin = 10.0f * float(i);
    }
    PAG_RemoveParticle(&slot, 1);
    ASSERT_EQ(slot.uw_NbLive, 3);
    // Removing index 1 of four copies particle 3 into the gap, giving the order 0, 3, 2. An index
    // therefore does not keep naming the same particle across a removal.
    const int expected[3] = {0, 3, 2};  // the place each holds now took this particle
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int was = expected[i];
        EXPECT_EQ(slot.dst_Particles[i].st_Pos.x, float(was));
        for (int c = 0; c < 4; ++c) EXPECT_EQ(slot.pul_Colors[4 * i + c], 0x100u * uint32_t(was) + uint32_t(c));
        EXPECT_EQ(slot.dst_Extra[i].ul_Color, 0xA0u + uint32_t(was));
        EXPECT_EQ(slot.dst_Extra[i].f_Spin, 10.0f * float(was));
    }
    PAG_RemoveParticle(&slot, 2);  // the last one: nothing moves
    ASSERT_EQ(slot.uw_NbLive, 2);
    EXPECT_EQ(slot.dst_Particles[1].st_Pos.x, 3.0f);
    EXPECT_EQ(slot.dst_Extra[1].ul_Color, 0xA3u);
}

// An emission never makes more particles than the generator has room for
// beside its live ones, whatever it asks for: the count stops at the
// capacity and the particles of the generator after it in the pool are
// never written over.
TEST_F(PagUpdateTest, AnEmissionIsClampedByTheLiveParticlesAndLeavesTheNextGeneratorAlone) {
    OBJ_tdst_GameObject_* object = Make(Still(16, 0.0f));
    OBJ_tdst_GameObject_* neighbour = Make(Still(16, 0.0f));
    ASSERT_NE(object, nullptr);
    ASSERT_NE(neighbour, nullptr);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    PAG_tdst_Struct_* nr = PAG_pst_GetGameObjectParticleGenerator(neighbour);
    // Both generators take their runs of the pool; the neighbour fills its own.
    PAG_Generate(object, r, Buffers(object), 0.0f, 1);
    PAG_Generate(neighbour, nr, Buffers(neighbour), 0.0f, 16);
    PAG_tdst_Generator_& near = Slot(neighbour);
    ASSERT_EQ(near.uw_NbLive, 16);
    // The copy spans the neighbour's whole capacity, all of it live, so a stray write anywhere in
    // its run is found by the byte comparison.
    std::vector<PAG_tdst_P_> kept(near.dst_Particles, near.dst_Particles + near.l_Capacity);
    PAG_tdst_Generator_& slot = Slot(object);
    const int32_t capacity = slot.l_Capacity;
    ASSERT_GT(capacity, 0);
    struct Case {
        int32_t live, asked;
    } cases[] = {{0, 1}, {0, 40}, {10, 5}, {10, 6}, {10, 7}, {15, 3}, {capacity, 1}, {capacity, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.live << " live, " << c.asked << " asked");
        // Setting the count to zero empties the generator but keeps its run, so each case starts
        // from the same memory next to the same neighbour.
        slot.uw_NbLive = 0;
        if (c.live > 0) PAG_Generate(object, r, Buffers(object), 0.0f, c.live);
        ASSERT_EQ(slot.uw_NbLive, std::min(c.live, capacity));
        PAG_Generate(object, r, Buffers(object), 0.0f, c.asked);
        EXPECT_EQ(slot.uw_NbLive, std::min(c.live + c.asked, capacity));
        EXPECT_EQ(near.uw_NbLive, 16);
        EXPECT_EQ(std::memcmp(kept.data(), near.dst_Particles, kept.size() * sizeof(PAG_tdst_P_)), 0)
            << "the next generator's particles were written over";
    }
    // A limited budget pays only for what the room left let out.
    slot.uw_NbLive = 0;
    PAG_Generate(object, r, Buffers(object), 0.0f, capacity - 2);
    // The flag and the budget are set after the filling burst, so those particles are not charged
    // to it and the budget enters the last emission at exactly 10.
    slot.ul_Flags |= PAG_C_Flag_LimitedBudget;
    slot.l_Budget = 10;
    Buffers(object)->f_CurrentRate = 6000.0f;  // 100 wanted in a frame
    // A count of 0 leaves the number to rate times elapsed time: 6000 times 1/60 is 100. The room
    // cuts this to 2, and only then is the budget charged, from 10 to 8. Charging before the cut
    // would have used it up.
    PAG_Generate(object, r, Buffers(object), 1.0f / 60.0f, 0);
    EXPECT_EQ(slot.uw_NbLive, capacity);
    EXPECT_EQ(slot.l_Budget, 8) << "two made, two paid for";
}

}  // namespace
}  // namespace gfxtest
