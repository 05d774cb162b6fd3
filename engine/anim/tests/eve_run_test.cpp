// Running event tracks and their time control: crossing events, ends,
// loops with their leftover time, gotos, bone levels of detail, time
// factors and the per-world pass.
#include "engine/anim/tests/eve_test_support.h"
#include "engine/world/object/eot.h"
#include "engine/world/wor.h"

namespace evetest {
namespace {

const MATH_tdst_Vector_& Position(OBJ_tdst_GameObject_* o) { return o->pst_GlobalMatrix->T; }

TEST_F(EveTest, TimeControl) {
    EVE_tdst_ListTracks_* list = Load(
        ListOf({TrackOf({tw::EmptyEvent(30), tw::EmptyEvent(30, tw::Label(6)), tw::EmptyEvent(30, tw::kGoto),
                         tw::EmptyEvent(30)})}),
        tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    EVE_tdst_Track_* track = &list->pst_AllTracks[0];
    struct SetCase {
        float time;
        uint16_t event;
        float inside;
    } sets[] = {
        {0.5f, 1, 0.0f},   // exactly the first event's end: the next event, entered
        {0.75f, 1, 0.25f},
        {9.0f, 3, 0.0f},   // past the end: the last event at 0
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.time);
        EVE_tdst_Params_ p{};
        EVE_SetTrackTime(track, &p, c.time);
        EXPECT_EQ(p.uw_CurrentEvent, c.event);
        EXPECT_FLOAT_EQ(p.f_Time, c.inside);
        EXPECT_EQ(p.uw_Flags & EVE_C_Params_Entered, EVE_C_Params_Entered);
    }
    struct SearchCase {
        float time;
        int32_t event;
        float left;
    } searches[] = {
        {0.49f, 1, 0.0f},   // within 1/60 s of the end: the next event
        {0.3f, 0, 0.3f},
        {1.7f, 3, 0.2f},
        {1.99f, 3, 0.5f},   // the last event's end
        {5.0f, 3, 0.5f},
    };
    for (const SearchCase& c : searches) {
        SCOPED_TRACE(c.time);
        float t = c.time;
        EXPECT_EQ(EVE_i_SearchTime(track, &t), c.event);
        EXPECT_NEAR(t, c.left, 1e-5f);
    }
    float start = -1.0f;
    EXPECT_EQ(EVE_i_SearchLabel(track, tw::Label(6), &start), 1);
    EXPECT_FLOAT_EQ(start, 0.5f);
    EXPECT_EQ(EVE_i_SearchLabel(track, 0, &start), 0) << "label 0: the first event without label or goto kind";
    EXPECT_EQ(EVE_i_SearchLabel(track, tw::Label(10), &start), -1);

    EVE_tdst_ListTracks_* wrap =
        Load(ListOf({TrackOf({tw::EmptyEvent(40000), tw::EmptyEvent(30000)})}), tw::Form::Portable);
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(EVE_GetTrackNumFrames(wrap, 0), 4464) << "the sum wraps at 16 bits";
}

TEST_F(EveTest, ADeltaCrossingSeveralEventsPlaysOnlyWhereItEnds) {
    OBJ_tdst_GameObject_* owner = MakeObject();
    EVE_tdst_Data_* data = Attach(owner, Load(ListOf({TrackOf({tw::PositionKey(6, {1, 0, 0}), tw::PositionKey(6, {2, 0, 0}),
                                                              tw::PositionKey(6, {3, 0, 0})})}),
                                              tw::Form::Portable));
    Run(owner, 0.25f);
    const EVE_tdst_Params_& p = data->pst_Params[0];
    EXPECT_EQ(p.uw_CurrentEvent, 2);
    EXPECT_NEAR(p.f_Time, 0.05f, 1e-6f);
    EXPECT_EQ(Position(owner).x, 3.0f) << "the last key of a non-looping track holds its value";

    // The frame that passes the end stops the track, after playing its last key.
    Run(owner, 0.2f);
    EXPECT_EQ(p.uw_Flags & EVE_C_Params_Running, 0);
    EXPECT_FLOAT_EQ(p.f_Time, 0.1f);

    // A zero delta: the current event acts once and nothing moves.
    EVE_ReinitData(data);
    owner->pst_GlobalMatrix->T = {9, 9, 9};
    Run(owner, 0.0f);
    EXPECT_EQ(Position(owner).x, 1.0f);
    EXPECT_EQ(p.uw_CurrentEvent, 0);
    EXPECT_EQ(p.f_Time, 0.0f);
    EXPECT_EQ(p.uw_Flags & EVE_C_Params_Entered, EVE_C_Params_Entered);
}

TEST_F(EveTest, ALoopingAnimationTrackReportsItsLeftoverTime) {
    struct Case {
        float factor;
        float delta;
        float reported;
    } cases[] = {
        {1.0f, 0.25f, 0.05f},
        {0.5f, 0.44f, 0.04f},  // 0.22 s scaled, 0.02 s left, reported in unscaled time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        OBJ_tdst_GameObject_* owner = MakeObject(OBJ_C_IdentityFlag_Anims);
        EVE_tdst_Data_* data = Attach(
            owner, Load(ListOf({TrackOf({tw::PositionKey(6, {0, 0, 0}), tw::PositionKey(6, {1, 0, 0})}, 0x3)}),
                        tw::Form::Portable));
        owner->pst_Extended->f_TimeFactor = c.factor;
        float left = -1.0f;
        EXPECT_TRUE(Run(owner, c.delta, &left));
        EXPECT_NEAR(left, c.reported, 1e-5f);
        EXPECT_EQ(data->pst_Params[0].uw_CurrentEvent, 1) << "left at the end of the last event";
        EXPECT_NEAR(data->pst_Params[0].f_Time, 0.1f, 1e-6f);
        EXPECT_NEAR(m_clock->GetDT(), c.delta * c.factor, 1e-6f) << "a list run leaves the step scaled";
    }
    // Without an animation the same track simply loops.
    OBJ_tdst_GameObject_* plain = MakeObject();
    EVE_tdst_Data_* data = Attach(
        plain, Load(ListOf({TrackOf({tw::PositionKey(6, {0, 0, 0}), tw::PositionKey(6, {1, 0, 0})}, 0x3)}),
                    tw::Form::Portable));
    EXPECT_FALSE(Run(plain, 0.25f));
    EXPECT_EQ(data->pst_Params[0].uw_CurrentEvent, 0);
    EXPECT_NEAR(data->pst_Params[0].f_Time, 0.05f, 1e-6f);
}

TEST_F(EveTest, GotoAndGotoAll) {
    OBJ_tdst_GameObject_* owner = MakeObject();
    // Track 0 goes back to its label; track 1 sends every track to the time
    // of its label 2 (0.1 s).
    EVE_tdst_Data_* data = Attach(
        owner,
        Load(ListOf({TrackOf({tw::EmptyEvent(6), tw::EmptyEvent(6, tw::Label(4)), tw::EmptyEvent(6, tw::kGoto | tw::Label(4)),
                              tw::EmptyEvent(6, tw::kGoto | tw::Label(8)), tw::EmptyEvent(6)}),
                     TrackOf({tw::EmptyEvent(6), tw::EmptyEvent(60, tw::Label(2)),
                              tw::EmptyEvent(6, tw::kGotoAll | tw::Label(2))}),
                     TrackOf({tw::EmptyEvent(6), tw::EmptyEvent(6), tw::EmptyEvent(600)})}),
             tw::Form::Portable));
    Run(owner, 0.25f);
    // The frame ends on the goto, which sends the track back to event 1.
    EXPECT_EQ(data->pst_Params[0].uw_CurrentEvent, 1);
    EXPECT_EQ(data->pst_Params[0].f_Time, 0.0f);

    // Track 1 reaches its goto-all: every track is put at 0.1 s and the list
    // runs again from its first track with the frame's step.
    Run(owner, 0.9f);
    EXPECT_EQ(data->pst_Params[1].uw_CurrentEvent, 1);
    EXPECT_NEAR(data->pst_Params[1].f_Time, 0.9f, 1e-5f);
    EXPECT_EQ(data->pst_Params[2].uw_CurrentEvent, 2);
    EXPECT_NEAR(data->pst_Params[2].f_Time, 0.8f, 1e-5f);

    // A goto to a label no event carries does nothing: the track moves on.
    EVE_tdst_Params_& p0 = data->pst_Params[0];
    p0 = {0.0f, 0, 0, 3, EVE_C_Params_Running};
    data->pst_Params[1].uw_Flags = 0;  // no goto-all this time
    Run(owner, 0.15f);
    EXPECT_EQ(p0.uw_CurrentEvent, 4);
}

// The frame in which a goto-all sends every track back to its label (0.1 s)
// runs the list again with the frame's step: the key track, after the
// goto-all's track, is at the label's time plus the step at the frame's
// end, and its key there has moved the object (its position is ten times
// its track's time).
TEST_F(EveTest, AKeyAtTheTargetOfAGotoAllActsInTheSameFrame) {
    OBJ_tdst_GameObject_* owner = MakeObject();
    EVE_tdst_Data_* data = Attach(
        owner, Load(ListOf({TrackOf({tw::EmptyEvent(6), tw::EmptyEvent(6, tw::Label(2)),
                                     tw::EmptyEvent(6, tw::kGotoAll | tw::Label(2))}),
                            TrackOf({tw::PositionKey(6, {0, 0, 0}), tw::PositionKey(6, {1, 0, 0}),
                                     tw::PositionKey(6, {2, 0, 0}), tw::PositionKey(600, {3, 0, 0})})}),
                    tw::Form::Portable));
    Run(owner, 0.15f);
    ASSERT_NEAR(owner->pst_GlobalMatrix->T.x, 1.5f, 1e-4f);
    Run(owner, 0.06f);  // the goto-all at 0.2 s: both tracks back to 0.1 s, then 0.06 s on
    float t0 = 0.0f, t1 = 0.0f;
    EVE_GetTracksTime(data, 0, &t0, nullptr);
    EVE_GetTracksTime(data, 1, &t1, nullptr);
    EXPECT_NEAR(t0, 0.16f, 1e-5f);
    EXPECT_NEAR(t1, 0.16f, 1e-5f);
    EXPECT_NEAR(owner->pst_GlobalMatrix->T.x, 1.6f, 1e-4f) << "the key played in the goto-all's frame";
}

TEST_F(EveTest, BoneTracksBelowTheLevelOfDetailWaitAndResynchronise) {
    OBJ_tdst_GameObject_* owner = MakeObject(OBJ_C_IdentityFlag_Anims);
    ASSERT_NE(owner->pst_Base->pst_GameObjectAnim, nullptr);
    auto bone = [](uint16_t lod) {
        return TrackOf({tw::PositionKey(6, {0, 0, 0}), tw::PositionKey(6, {0, 0, 0}), tw::PositionKey(60, {0, 0, 0})}, 0x1,
                       static_cast<uint16_t>(lod << 12));
    };
    EVE_tdst_Data_* data = Attach(owner, Load(ListOf({bone(2), bone(5), bone(9)}), tw::Form::Portable));
    owner->uc_LOD = 36;  // (36 * 5) >> 3 = 22: a limit of 5
    ASSERT_EQ(ANI_i_GetBonesLOD(owner), 5);
    Run(owner, 0.13f);
    EXPECT_EQ(data->pst_Params[2].uw_Flags & EVE_C_Params_LODSkipped, EVE_C_Params_LODSkipped);
    EXPECT_EQ(data->pst_Params[2].uw_CurrentEvent, 0);
    EXPECT_EQ(data->pst_Params[2].f_Time, 0.0f);
    EXPECT_EQ(data->pst_Params[1].uw_CurrentEvent, 1);

    owner->uc_LOD = 255;  // limit 15: the third track is put at track 0's time, then runs
    Run(owner, 0.04f);
    EXPECT_EQ(data->pst_Params[2].uw_Flags & EVE_C_Params_LODSkipped, 0);
    float t0 = 0.0f, t2 = 0.0f;
    EVE_GetTracksTime(data, 0, &t0, nullptr);
    EVE_GetTracksTime(data, 2, &t2, nullptr);
    EXPECT_NEAR(t0, 0.17f, 1e-5f);
    EXPECT_NEAR(t2, 0.21f, 1e-5f);

    // A culled object runs no bone track with a level.
    owner->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Visible;
    Run(owner, 0.05f);
    EXPECT_EQ(data->pst_Params[0].uw_Flags & EVE_C_Params_LODSkipped, EVE_C_Params_LODSkipped);
}

TEST_F(EveTest, ThePerWorldPassGivesEachObjectTheFramesStep) {
    WOR_tdst_World_* world = WOR_pst_World_Create();
    ASSERT_NE(world, nullptr);
    WOR_World_InitTables(world, 16);
    int32_t running = 0;
    EVE_gpi_EVERunning = &running;
    std::vector<EVE_tdst_Data_*> data;
    for (int i = 0; i < 3; ++i) {
        OBJ_tdst_GameObject_* o = MakeObject();
        data.push_back(Attach(o, Load(ListOf({TrackOf({tw::EmptyEvent(600)})}), tw::Form::Portable)));
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        o->pst_Extended->f_TimeFactor = 0.5f;
        TAB_PFtable_AddElemWithDataAndResize(&world->st_EOT.st_Events, o, o->ul_IdentityFlags);
    }
    m_objects[2]->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInactive;
    m_clock->SetDT(0.1f);
    running = 1;
    EVE_MainCall(world);
    running = 0;
    EXPECT_NEAR(data[0]->pst_Params[0].f_Time, 0.05f, 1e-6f);
    EXPECT_NEAR(data[1]->pst_Params[0].f_Time, 0.05f, 1e-6f) << "time factors do not compound";
    EXPECT_EQ(data[2]->pst_Params[0].f_Time, 0.0f) << "an inactive object does not run";
    EXPECT_FLOAT_EQ(m_clock->GetDT(), 0.1f);
    WOR_World_CloseTables(world);
    _MEM_Free(world);
}

TEST_F(EveTest, TracksThatConsumeNoTimeStop) {
    OBJ_tdst_GameObject_* owner = MakeObject();
    EVE_tdst_Data_* data = Attach(
        owner, Load(ListOf({TrackOf({tw::EmptyEvent(0, tw::Label(2)), tw::EmptyEvent(0, tw::kGoto | tw::Label(2))}),
                            TrackOf({tw::EmptyEvent(0), tw::EmptyEvent(0)}, 0x3),
                            TrackOf({tw::EmptyEvent(0, tw::Label(2)), tw::EmptyEvent(0, tw::kGotoAll | tw::Label(2))})}),
                    tw::Form::Portable));
    Run(owner, 0.1f);  // returns: no track circles for ever
    EXPECT_EQ(data->pst_Params[1].uw_Flags & EVE_C_Params_Running, EVE_C_Params_Running);
}

}  // namespace
}  // namespace evetest
