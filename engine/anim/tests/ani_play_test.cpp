// The skeletal animation's play: the mixer's coefficients and tied
// frequencies, action chaining with the time left over, root-motion modes,
// blend easing and the differential pose pool, poses, and the bones pass.
#include <cmath>

#include "engine/anim/tests/ani_test_support.h"

namespace anitest {
namespace {

constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------------------
// The mixer
// ---------------------------------------------------------------------------

TEST_F(AniTest, CoefficientsLeaveSlotZeroTheRestAndTieFrequencies) {
    Rig rig = MakeRig(3, OBJ_C_IdentityFlag_Animix);
    ANI_tdst_Anim_* anim = ANI_AllocAnim(rig.owner);
    ASSERT_EQ(AMIX_ul_NumberOfSlots(&anim->st_Mixer), 8u);
    EVE_tdst_ListTracks_* lists[8] = {};
    lists[0] = Own(Load(Clip(30, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    lists[1] = Own(Load(Clip(60, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    lists[2] = Own(Load(Clip(30, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    lists[5] = Own(Load(Clip(30, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    AMIX_SetTrackLists(&anim->st_Mixer, rig.owner, lists, 0, 0, 0);
    AMIX_tdst_Slot_* slots = anim->st_Mixer.pst_Slots;

    AMIX_SetCoeff(&anim->st_Mixer, 2, 0.3f);
    AMIX_SetCoeff(&anim->st_Mixer, 5, 0.5f);
    EXPECT_NEAR(slots[0].f_A, 0.2f, 1e-6f);
    EXPECT_EQ(slots[5].ul_Flags & 0x10, 0u) << "the largest coefficient is the dominant slot";
    EXPECT_NE(slots[0].ul_Flags & 0x10, 0u);
    EXPECT_NE(slots[2].ul_Flags & 0x10, 0u);

    // Two clips of 30 and 60 frames at 0.5 each, mixer at 30: W = 45.
    AMIX_SetCoeff(&anim->st_Mixer, 2, 0.0f);
    AMIX_SetCoeff(&anim->st_Mixer, 5, 0.0f);
    AMIX_SetCoeff(&anim->st_Mixer, 1, 0.5f);
    AMIX_SetFrequency(&anim->st_Mixer, 30.0f);
    EXPECT_FLOAT_EQ(slots[0].f_A, 0.5f);
    EXPECT_FLOAT_EQ(AMIX_f_GetFrequency(&anim->st_Mixer, 0), 20.0f);
    EXPECT_FLOAT_EQ(AMIX_f_GetFrequency(&anim->st_Mixer, 1), 40.0f);
    EXPECT_FLOAT_EQ(AMIX_f_GetFrequency(&anim->st_Mixer, 8), 30.0f);

    AMIX_SetFrequency(&anim->st_Mixer, 0.0f);
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(AMIX_f_GetFrequency(&anim->st_Mixer, i), 0.0f) << int(i);

    // Over 1: slot 0 goes negative (playing clamps it).
    AMIX_SetCoeff(&anim->st_Mixer, 2, 0.8f);
    EXPECT_LT(slots[0].f_A, 0.0f);
    ANI_DestroyAnimation(anim);
}

TEST_F(AniTest, ASlotJoiningTakesSlotZerosPhase) {
    Rig rig = MakeRig(1, OBJ_C_IdentityFlag_Animix);
    ANI_tdst_Anim_* anim = ANI_AllocAnim(rig.owner);
    EVE_tdst_ListTracks_* lists[8] = {};
    lists[0] = Own(Load(Clip(30, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    lists[1] = Own(Load(Clip(60, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    AMIX_SetTrackLists(&anim->st_Mixer, rig.owner, lists, 0, 0, 0);
    AMIX_tdst_Slot_* slots = anim->st_Mixer.pst_Slots;
    {
        AMIX_SlotData d(slots[0]);
        EVE_SetTracksTime(&d, 10.0f / 60.0f);  // a third of slot 0's clip
    }
    slots[1].ul_Flags |= 0x20;  // stale: it has not played since the others moved
    AMIX_SetCoeff(&anim->st_Mixer, 1, 0.5f);
    EXPECT_NEAR(AMIX_f_SlotTrack0Time(slots[1]), 20.0f / 60.0f, 1e-5f) << "a third of slot 1's 60 frames";
    EXPECT_EQ(slots[1].ul_Flags & 0x20, 0u);

    // The same lists again with onlyIfChanged keep the slots' times.
    AMIX_SetTrackLists(&anim->st_Mixer, rig.owner, lists, 1, 1, 1);
    EXPECT_NEAR(AMIX_f_SlotTrack0Time(slots[1]), 20.0f / 60.0f, 1e-5f);
    ANI_DestroyAnimation(anim);
}

// The dominant slot: the largest coefficient of slots 1 to 7, the earlier
// slot on a tie, and slot 0 whenever what it is left is at least that.
TEST_F(AniTest, NormalisationTiesGoToTheEarlierSlotAndToSlotZero) {
    Rig rig = MakeRig(1, OBJ_C_IdentityFlag_Animix);
    ANI_tdst_Anim_* anim = ANI_AllocAnim(rig.owner);
    EVE_tdst_ListTracks_* lists[8] = {};
    for (int i = 0; i < 4; ++i) lists[i] = Own(Load(Clip(30, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    AMIX_SetTrackLists(&anim->st_Mixer, rig.owner, lists, 0, 0, 0);
    AMIX_tdst_Slot_* slots = anim->st_Mixer.pst_Slots;
    struct Case {
        const char* why;
        float coeffs[4];  // slots 1 to 3 set; slot 0 is what they leave
        int dominant;
    };
    const Case cases[] = {
        {"two equal largest: the earlier", {0, 0.4f, 0.4f, 0}, 1},
        {"equal, with a smaller one before them", {0, 0.125f, 0.375f, 0.375f}, 2},
        {"slot 0 left exactly the largest: slot 0", {0, 0.25f, 0.375f, 0}, 0},
        {"slot 0 left more than the others", {0, 0.25f, 0.25f, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AMIX_ResetAllCoeffs(&anim->st_Mixer);
        for (uint8_t i = 1; i < 4; ++i) AMIX_SetCoeff(&anim->st_Mixer, i, c.coeffs[i]);
        EXPECT_FLOAT_EQ(slots[0].f_A, 1.0f - c.coeffs[1] - c.coeffs[2] - c.coeffs[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ((slots[i].ul_Flags & 0x10) == 0, i == c.dominant) << "slot " << i;
    }
    ANI_DestroyAnimation(anim);
}

// A clip as a mixed slot plays it: the magic box moves by `move` over its
// frames, the second track holds nothing, and bone 0 turns about z from 0
// to `turn` radians (the first two tracks of a slot do not run with the
// bones).
tw::List MixedClip(uint16_t frames, tw::Vec move, float turn) {
    const float s = std::sin(turn / 2), c = std::cos(turn / 2);
    return ListOf({TrackOf({tw::PositionKey(frames, {0, 0, 0}), tw::PositionKey(0, move)}, 0x3),
                   TrackOf({tw::EmptyEvent(frames)}, 0x3),
                   TrackOf({tw::QuaternionKey(frames, {0, 0, 0, 1}, tw::Form::Portable),
                            tw::QuaternionKey(0, {0, 0, s, c}, tw::Form::Portable)},
                           0x3, 0)});
}

// Three clips played at once for one frame: each slot moves its magic box
// and turns bone 0 by its own amount; the root motion and the bone are
// their mix by the coefficients (0.5, 0.3 and 0.2), slot after slot.
TEST_F(AniTest, AThreeSlotAnimixMixesBonesAndRootMotionByItsCoefficients) {
    Rig rig = MakeRig(1, OBJ_C_IdentityFlag_Animix);
    ACT_st_ActionKit_* kit = GiveKit(rig, {{{Load(MixedClip(60, {6, 0, 0}, 0.6f), tw::Form::Portable), 1, 60.0f}}}, 0);
    ACT_st_ActionItem_& item = kit->apst_Action[0]->ast_ActionItem[0];
    item.apst_ListTracks[1] = Own(Load(MixedClip(60, {0, 6, 0}, 1.2f), tw::Form::Portable));
    item.apst_ListTracks[2] = Own(Load(MixedClip(60, {0, 0, 6}, 1.8f), tw::Form::Portable));
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    ASSERT_TRUE(ANI_b_AnimValid(rig.record->pst_LeadAnim));
    AMIX_cl_Animix* mixer = &rig.record->pst_LeadAnim->st_Mixer;
    ASSERT_EQ(AMIX_ul_NumberOfSlots(mixer), 8u);
    AMIX_SetCoeff(mixer, 1, 0.3f);
    AMIX_SetCoeff(mixer, 2, 0.2f);
    ASSERT_NEAR(mixer->pst_Slots[0].f_A, 0.5f, 1e-6f);

    // A sixth of every clip: slot moves of 1 along x, y and z, turns of
    // 0.1, 0.2 and 0.3.
    Frame(rig, 10.0f / 60.0f);
    const MATH_tdst_Vector_& t = rig.owner->pst_GlobalMatrix->T;
    EXPECT_NEAR(t.x, 0.5f, 1e-3f);
    EXPECT_NEAR(t.y, 0.3f, 1e-3f);
    EXPECT_NEAR(t.z, 0.2f, 1e-3f);
    EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 0.5f * 0.1f + 0.3f * 0.2f + 0.2f * 0.3f, 2e-3f);
}

// ---------------------------------------------------------------------------
// Actions, leftover time and root motion
// ---------------------------------------------------------------------------

TEST_F(AniTest, TwoItemKitRepeatsThenChainsWithTheTimeLeftOver) {
    Rig rig = MakeRig(3);
    // Item 0: 10 frames, played three times; item 1: 20 frames turning bone 2.
    GiveKit(rig, {{{Load(Clip(10, {1, 0, 0}, 1, 0.4f), tw::Form::Portable), 3, 60.0f},
                   {Load(Clip(20, {0, 2, 0}, 2, kPi / 2), tw::Form::Portable), 1, 60.0f}}});
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    ASSERT_TRUE(ANI_b_AnimValid(rig.record->pst_LeadAnim));
    EXPECT_EQ(rig.record->uc_Repeat, 3);

    // 35 frames in one step: three plays of item 0, then 5 frames of item 1.
    Frame(rig, 35.0f / 60.0f);
    EXPECT_EQ(rig.record->uc_CurrentItem, 1);
    AMIX_tdst_Slot_& slot = rig.record->pst_LeadAnim->st_Mixer.pst_Slots[0];
    EXPECT_NEAR(AMIX_f_SlotTrack0Time(slot), 5.0f / 60.0f, 1e-4f);
    // Bone 2 turned a quarter of its way (slerp at a quarter of 90 degrees).
    EXPECT_NEAR(AngleZ(&rig.bones[2]->pst_Base->pst_Hierarchy->st_LocalMatrix), kPi / 8, 2e-3f);
    // Root motion: three times 1 along x, then a quarter of item 1's 2 along y.
    EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.x, 3.0f, 1e-3f);
    EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.y, 0.5f, 1e-3f);

    // Past the last item with no item to continue with, the lead stops at its end.
    Frame(rig, 20.0f / 60.0f);
    EXPECT_NE(rig.record->pst_LeadAnim->uw_Flags & 0x80, 0);
}

TEST_F(AniTest, RootMotionModes) {
    struct Case {
        const char* why;
        uint8_t mode;
        bool dyna;
        bool moves;
    };
    const Case cases[] = {
        {"mode 0 without dynamics: the displacement moves the object", 0, false, true},
        {"mode 0 with dynamics: put back, the displacement goes to the dynamics", 0, true, false},
        {"mode 2: the displacement moves the object", 2, false, true},
        {"mode 6: the clip plays in place", 6, false, false},
        {"mode 6 with dynamics: in place too", 6, true, false},
    };
    // A dynamics record the object holds (its speed is the physics' own).
    OBJ_g_Services.DYN_pst_Dyna_Create = [] { return static_cast<DYN_tdst_Dyna_*>(_MEM_p_Alloc(64, "test")); };
    OBJ_g_Services.DYN_Dyna_Close = [](DYN_tdst_Dyna_* dyna) { _MEM_Free(dyna); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Rig rig = MakeRig(1, c.dyna ? OBJ_C_IdentityFlag_Dyna : 0);
        GiveKit(rig, {{{Load(Clip(60, {6, 0, 0}, 0, 1.0f), tw::Form::Portable), 1, 60.0f, c.mode}}}, 0);
        ACT_SetAction(rig.owner, 0, 1, nullptr);
        Frame(rig, 10.0f / 60.0f);
        EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.x, c.moves ? 1.0f : 0.0f, 1e-3f);
        // The bones follow the clip whatever the mode.
        EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 1.0f / 6, 2e-3f);
        if (!c.moves) {
            EXPECT_NEAR(OBJ_pst_GetFlashMatrix(rig.owner)->T.x, -1.0f, 1e-3f);
        }
    }
}

TEST_F(AniTest, ModeTwoFrequencyFollowsTheSpeed) {
    Rig rig = MakeRig(1);
    GiveKit(rig, {{{Load(Clip(60, {6, 0, 0}, 0, 1.0f), tw::Form::Portable), 1, 30.0f, 2}}}, 0);
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    MATH_tdst_Vector_ speed = {3, 0, 0};
    ANI_PlayGameObjectAnimation(rig.owner, rig.record, 1.0f / 60.0f, &speed);
    EXPECT_NEAR(ANI_GetFrequency(rig.owner, 0), 60.0f, 1e-2f);
    MATH_tdst_Vector_ still = {0, 0, 0};
    ANI_PlayGameObjectAnimation(rig.owner, rig.record, 1.0f / 60.0f, &still);
    EXPECT_FLOAT_EQ(ANI_GetFrequency(rig.owner, 0), 1.0f);
}

TEST_F(AniTest, AZeroFrequencyOrAFreezeStopsTheLead) {
    Rig rig = MakeRig(1);
    GiveKit(rig, {{{Load(Clip(60, {6, 0, 0}, 0, 1.0f), tw::Form::Portable), 1, 60.0f}}}, 0);
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    ANI_SetFrequency(rig.owner, 0, 0.0f);
    Frame(rig, 10.0f / 60.0f);
    EXPECT_EQ(rig.owner->pst_GlobalMatrix->T.x, 0.0f);
    ANI_SetFrequency(rig.owner, 0, 60.0f);
    rig.record->uc_Frozen = 1;
    Frame(rig, 10.0f / 60.0f);
    EXPECT_EQ(rig.owner->pst_GlobalMatrix->T.x, 0.0f);
}

// ---------------------------------------------------------------------------
// Blends and poses
// ---------------------------------------------------------------------------

TEST(AniEase, EaseInOutAndAlone) {
    struct Case {
        float c;
        int in, out;
        float expected;
    };
    const Case cases[] = {
        {0.25f, 1, 1, 0.125f}, {0.75f, 1, 1, 0.875f}, {1.5f, 1, 1, 1.5f},
        {0.5f, 1, 0, 0.25f},   {0.5f, 0, 1, 0.75f},   {0.3f, 0, 0, 0.3f},
    };
    for (const Case& k : cases) {
        float c = k.c;
        ANI_ComputeEaseInOutCoeff(c, k.in, k.out);
        EXPECT_FLOAT_EQ(c, k.expected) << k.c << " in " << k.in << " out " << k.out;
    }
}

TEST_F(AniTest, BlendLengthAndEasedCoefficient) {
    Rig rig = MakeRig(1);
    ANI_tdst_Anim_* blend = ANI_AllocAnim(rig.owner);
    blend->uc_BlendLength = 0;  // one frame
    EXPECT_FALSE(ANI_b_AdvanceBlend(rig.owner, blend, 1.0f / 60.0f, nullptr, nullptr, nullptr));
    blend->uc_BlendLength = 3 | 0x40 | 0x80;  // four frames, eased both ways
    blend->uw_Counter1 = 0;
    ASSERT_TRUE(ANI_b_AdvanceBlend(rig.owner, blend, 1.0f / 60.0f, nullptr, nullptr, nullptr));
    EXPECT_NEAR(blend->f_BlendCoeff, 0.125f, 1e-4f);
    ANI_DestroyAnimation(blend);
}

// A clip holding bone 0 turned by `turn` about z, its bone track after two
// magic-box tracks (those two do not run while a blend's bones play).
tw::List Hold(float turn) {
    const float s = std::sin(turn / 2), c = std::cos(turn / 2);
    return ListOf({TrackOf({tw::PositionKey(30, {0, 0, 0}), tw::PositionKey(0, {0, 0, 0})}, 0x3),
                   TrackOf({tw::EmptyEvent(30)}, 0x3),
                   TrackOf({tw::QuaternionKey(30, {0, 0, s, c}, tw::Form::Portable),
                            tw::QuaternionKey(0, {0, 0, s, c}, tw::Form::Portable)},
                           0x3, 0)});
}

TEST_F(AniTest, APlainBlendFadesTheOldPoseIntoTheLeads) {
    Rig rig = MakeRig(2);
    ACT_st_ActionKit_* kit = GiveKit(rig, {{{Load(Hold(0.0f), tw::Form::Portable), 1, 60.0f}},
                                           {{Load(Hold(1.0f), tw::Form::Portable), 1, 60.0f}}}, 0);
    ACT_SetAction(rig.owner, 1, 1, nullptr);
    // The outgoing animation holds action 0's pose and fades over ten frames.
    ANI_tdst_Anim_* blend = ANI_AllocAnim(rig.owner);
    AMIX_SetTrackLists(&blend->st_Mixer, rig.owner, kit->apst_Action[0]->ast_ActionItem[0].apst_ListTracks, 0, 0, 0);
    AMIX_SetFrequency(&blend->st_Mixer, 60.0f);
    blend->uc_BlendLength = 9;
    blend->uw_SrcAction = 0;
    rig.record->pst_BlendAnim = blend;
    rig.record->uc_State |= ANI_C_StateBlending;

    Frame(rig, 5.0f / 60.0f);
    EXPECT_NEAR(blend->f_BlendCoeff, 0.5f, 1e-4f);
    EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 0.5f, 2e-3f) << "half way between the two poses";
    Frame(rig, 5.0f / 60.0f);
    EXPECT_EQ(rig.record->uc_State & ANI_C_StateBlending, 0) << "its time used up, the blend stops";
    EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 1.0f, 2e-3f);
}

TEST_F(AniTest, EndSpeedOfARootMotion) {
    struct Case {
        const char* why;
        tw::List clip;
        float speed;
    };
    const Case cases[] = {
        {"the last two keys, 3 apart over 30 frames at 60", ListOf({TrackOf({tw::PositionKey(30, {0, 0, 0}), tw::PositionKey(0, {3, 0, 0})})}), 6.0f},
        {"an empty event last: the key is not the track's last", ListOf({TrackOf({tw::PositionKey(30, {0, 0, 0}), tw::PositionKey(10, {3, 0, 0}), tw::EmptyEvent(5)})}), 0.0f},
        {"a single key", ListOf({TrackOf({tw::PositionKey(30, {3, 0, 0})})}), 0.0f},
    };
    Rig rig = MakeRig(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ANI_tdst_Anim_* anim = ANI_AllocAnim(rig.owner);
        AMIX_Slot_SetTrackList(anim->st_Mixer.pst_Slots[0], Load(c.clip, tw::Form::Portable));
        anim->st_Mixer.f_Frequency = 60.0f;
        MATH_tdst_Vector_ v;
        ANI_GetEndSpeedOfMB(anim, &v);
        EXPECT_FLOAT_EQ(v.x, c.speed);
        EXPECT_EQ(v.y, 0.0f);
        AMIX_FreeSlots(&anim->st_Mixer, 0);
        _MEM_Free(anim);
    }
}

TEST_F(AniTest, TheFifthDifferentialBlendRunsAsARealFreeze) {
    std::vector<Rig> rigs;
    for (int i = 0; i < 5; ++i) {
        Rig rig = MakeRig(2);
        rig.record->pst_BlendAnim = ANI_AllocAnim(rig.owner);
        rig.record->pst_BlendAnim->uc_TransitionFlags = 0x20;
        rig.record->uc_State |= ANI_C_StateBlending;
        rigs.push_back(rig);
    }
    for (int i = 0; i < 5; ++i) {
        ANI_cl_Pose stack;
        int prepared = 0, first = 0;
        ANI_PrepareForRealFreezeBlend(rigs[i].owner, rigs[i].record, rigs[i].record->pst_Skeleton, stack, prepared, first);
        EXPECT_EQ(prepared, 1);
        EXPECT_EQ(first, i < 4 ? 1 : 0) << "blend " << i;
        EXPECT_EQ(rigs[i].record->pst_BlendAnim->po_DiffPose != nullptr, i < 4);
        if (i == 4) {
            EXPECT_EQ(stack.ul_Count, 2u) << "the fifth captured the bones on the stack";
        }
    }
    EXPECT_EQ(ANI_ul_DifferentialBlendPosesInUse(), 0xFu);
    ANI_cl_Pose* pose = static_cast<ANI_cl_Pose*>(rigs[0].record->pst_BlendAnim->po_DiffPose);
    ANI_CleanupRealFreezeBlend(rigs[0].owner, rigs[0].record);
    ANI_FreeDifferentialBlendPose(pose);
    EXPECT_EQ(ANI_ul_DifferentialBlendPosesInUse(), 0xEu) << "freeing twice changes nothing more";
    ANI_cl_Pose outside;
    ANI_FreeDifferentialBlendPose(&outside);
    EXPECT_EQ(ANI_ul_DifferentialBlendPosesInUse(), 0xEu);
    for (Rig& r : rigs) ANI_CleanupRealFreezeBlend(r.owner, r.record);
    EXPECT_EQ(ANI_ul_DifferentialBlendPosesInUse(), 0u);
}

// One frame of the two pose blends with known weights. Bone 0 stood at 0.6
// rad before the lead played and the lead put it at 1.0, a blend of 10
// frames 4 frames in, with a step of one frame. A real freeze mixes the new
// pose towards the old by 1 - step / (step + time left) = 6/7; a
// differential blend pre-applies the captured difference (-0.4) scaled by
// 1 - 4/10.
TEST_F(AniTest, RealFreezeAndDifferentialPosesWithKnownWeights) {
    struct Case {
        const char* why;
        uint8_t mode;
        float angle;
    };
    const Case cases[] = {
        {"real freeze", ANI_C_BlendRealFreeze, 1.0f - (6.0f / 7.0f) * 0.4f},
        {"differential", ANI_C_BlendDifferential, 1.0f - 0.6f * 0.4f},
    };
    const auto turn = [](Rig& rig, float angle) {
        MATH_tdst_Matrix_* local = &rig.bones[0]->pst_Base->pst_Hierarchy->st_LocalMatrix;
        MATH_SetIdentityMatrix(local);
        MATH_MakeRotationMatrix_ZAxis(local, angle, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Rig rig = MakeRig(1);
        rig.record->pst_BlendAnim = ANI_AllocAnim(rig.owner);
        rig.record->pst_BlendAnim->uc_TransitionFlags = c.mode;
        rig.record->uc_State |= ANI_C_StateBlending;
        turn(rig, 0.6f);
        ANI_cl_Pose stack;
        int prepared = 0, first = 0;
        ANI_PrepareForRealFreezeBlend(rig.owner, rig.record, rig.record->pst_Skeleton, stack, prepared, first);
        ASSERT_EQ(prepared, 1);
        turn(rig, 1.0f);
        ANI_PerformRealFreezeBlend(rig.owner, rig.record, rig.record->pst_Skeleton, stack, 10.0f / 60.0f,
                                   4.0f / 60.0f, 1.0f / 60.0f, first);
        EXPECT_NEAR(AngleZ(&rig.bones[0]->pst_Base->pst_Hierarchy->st_LocalMatrix), c.angle, 1e-3f);
        ANI_CleanupRealFreezeBlend(rig.owner, rig.record);
    }
}

// The blend's magic box, with the lead's at p = (2, 0, 0) and the blend's
// clip at q = (0, 1, 0) after its second step, at a blend coefficient of 0.25: the
// mixed position is p * 0.25 + q * 0.75; the object's flash moves by its
// distance from p and the blend's reference by its distance from q; the
// magic box itself is put back.
TEST_F(AniTest, TheBlendMagicBoxMixesThePositionsByTheBlendCoefficient) {
    Rig rig = MakeRig(1);
    ANI_tdst_Anim_* blend = ANI_AllocAnim(rig.owner);
    EVE_tdst_ListTracks_* lists[8] = {Own(Load(Clip(60, {0, 6, 0}, 0, 0.0f), tw::Form::Portable))};
    AMIX_SetTrackLists(&blend->st_Mixer, rig.owner, lists, 0, 0, 0);
    AMIX_SetFrequency(&blend->st_Mixer, 60.0f);
    MATH_SetIdentityMatrix(&blend->st_RefMatrix);
    blend->f_BlendCoeff = 0.25f;
    rig.record->pst_BlendAnim = blend;
    rig.record->uc_State |= ANI_C_StateBlending;
    // The clip's first half, from where the object stands: its start takes
    // the object's matrix as its reference. Then the flash and the
    // reference are put back at the origin.
    m_clock->SetDT(5.0f / 60.0f);
    (void)ANI_b_BlendMagicBox(rig.owner, rig.record, blend, 5.0f / 60.0f);
    MATH_SetIdentityMatrix(&blend->st_RefMatrix);
    MATH_SetIdentityMatrix(OBJ_pst_GetFlashMatrix(rig.owner));
    const MATH_tdst_Vector_ p = {2, 0, 0};
    MATH_SetTranslation(rig.owner->pst_GlobalMatrix, &p);

    (void)ANI_b_BlendMagicBox(rig.owner, rig.record, blend, 5.0f / 60.0f);
    const MATH_tdst_Vector_ x = {2 * 0.25f, 1 * 0.75f, 0};
    const MATH_tdst_Vector_& flash = OBJ_pst_GetFlashMatrix(rig.owner)->T;
    EXPECT_NEAR(flash.x, x.x - p.x, 1e-4f);
    EXPECT_NEAR(flash.y, x.y - p.y, 1e-4f);
    EXPECT_NEAR(blend->st_RefMatrix.T.x, x.x - 0.0f, 1e-4f);
    EXPECT_NEAR(blend->st_RefMatrix.T.y, x.y - 1.0f, 1e-4f);
    EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.x, p.x, 1e-6f) << "the magic box is put back";
    EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.y, p.y, 1e-6f);
}

// A mask animation over bone 0 of a character whose lead holds bone 0 at
// 0: fading in, its pose is mixed into the lead's by its weight; fully in,
// the lead leaves its bones alone; once its clip ends it gives the bones
// back and the mask is no longer in use.
TEST_F(AniTest, AMaskAnimationTakesItsBonesOverThenGivesThemBack) {
    Rig rig = MakeRig(2, OBJ_C_IdentityFlag_AnimMask);
    ANI_cl_Animask* mask = rig.record->pst_Animask;
    ASSERT_NE(mask, nullptr);
    GiveKit(rig, {{{Load(Hold(0.0f), tw::Form::Portable), 1, 60.0f}}}, 0);
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    ANI_tdst_MaskAnim_& m = mask->ast_Anims[0];
    AMIX_tdst_Slot_& slot = m.st_Anim.st_Mixer.pst_Slots[0];
    AMIX_Slot_SetTrackList(slot, Load(Hold(1.0f), tw::Form::Portable));  // 30 frames
    slot.f_Frequency = 60.0f;
    m.st_Anim.uw_Flags &= static_cast<uint16_t>(~0x80);
    m.uc_FadeIn = 10;
    m.aul_BoneMask[0] = 0x1;
    rig.record->uc_State |= 0x10;

    struct Step {
        float frames;
        float coeff;
        float angle;      // bone 0's, as the bones pass leaves it
        uint32_t taken;   // the bones the mask holds fully this frame
    };
    const Step steps[] = {
        {5, 0.5f, 0.5f, 0x0},   // half faded in: half way between the poses
        {10, 1.0f, 1.0f, 0x1},  // fully in: the mask's pose
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.frames);
        Frame(rig, st.frames / 60.0f);
        EXPECT_NEAR(m.f_MaskCoeff, st.coeff, 1e-4f);
        EXPECT_NEAR(AngleZ(rig.Gizmo(0)), st.angle, 2e-3f);
        EXPECT_EQ(mask->aul_CombinedMask[0], st.taken);
    }
    Frame(rig, 20.0f / 60.0f);  // past the clip's end
    EXPECT_TRUE(m.st_Anim.uw_Flags & 0x80) << "a mask animation plays once";
    EXPECT_EQ(m.aul_BoneMask[0], 0u);
    EXPECT_EQ(mask->aul_CombinedMask[0], 0u);
    EXPECT_EQ(rig.record->uc_State & 0x10, 0) << "the last mask animation ended";
    EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 0.0f, 2e-3f) << "the lead's pose again";
    Frame(rig, 5.0f / 60.0f);
    EXPECT_NEAR(AngleZ(rig.Gizmo(0)), 0.0f, 2e-3f);
    Own(slot.pst_ListTracks);
    EVE_DeleteListTracks(slot.pst_ListTracks);
    slot.pst_ListTracks = nullptr;
}

TEST_F(AniTest, MaskAnimationsFadeInHoldAndFadeOut) {
    ANI_cl_Animask* mask = ANI_pst_Animask_Create();
    ASSERT_NE(mask, nullptr);
    EXPECT_FALSE(ANI_Animask_HasAction(mask));
    ANI_tdst_MaskAnim_& m = mask->ast_Anims[0];
    AMIX_tdst_Slot_& slot = m.st_Anim.st_Mixer.pst_Slots[0];
    AMIX_Slot_SetTrackList(slot, Load(Clip(60, {0, 0, 0}, 0, 0.5f), tw::Form::Portable));
    slot.f_Frequency = 60.0f;
    m.st_Anim.uw_Flags &= static_cast<uint16_t>(~0x80);
    m.uc_FadeIn = 10;
    m.uc_FadeOut = 10;
    EXPECT_TRUE(ANI_Animask_HasAction(mask));
    struct Case {
        float frame;  // the clip's time before the frame's step of one frame
        float coeff;
        uint8_t state;
    };
    const Case cases[] = {{4, 0.5f, 1}, {30, 1.0f, 3}, {54, 0.5f, 2}, {60, 0.0f, 0}};
    for (const Case& c : cases) {
        {
            AMIX_SlotData d(slot);
            EVE_SetTracksTime(&d, c.frame / 60.0f);
        }
        ANI_Animask_UpdateBlendCoeff(mask);
        EXPECT_NEAR(m.f_MaskCoeff, c.coeff, 1e-4f) << c.frame;
        EXPECT_EQ(mask->auc_MaskState[0], c.state) << c.frame;
    }
    // Only the current one applies: the other is left as it was.
    mask->uc_OnlyCurrent = 1;
    ANI_Animask_SetCurrentMaskIndex(mask, 1);
    m.f_MaskCoeff = 0.25f;
    ANI_Animask_UpdateBlendCoeff(mask);
    EXPECT_EQ(m.f_MaskCoeff, 0.25f);
    Own(slot.pst_ListTracks);
    EVE_DeleteListTracks(slot.pst_ListTracks);
    slot.pst_ListTracks = nullptr;
    ANI_Animask_Destroy(mask);
}

TEST_F(AniTest, PosesOfSixtyFourBones) {
    Rig rig = MakeRig(64);
    for (uint32_t i = 0; i < 64; ++i) {
        MATH_tdst_Matrix_* local = &rig.bones[i]->pst_Base->pst_Hierarchy->st_LocalMatrix;
        const MATH_tdst_Quaternion_ q = {0, 0, std::sin(0.01f * i), std::cos(0.01f * i)};
        MATH_ConvertQuaternionToMatrix(local, &q);
    }
    ANI_cl_Pose pose;
    pose.GetFromBones(rig.owner, *rig.record->pst_Skeleton);
    ASSERT_EQ(pose.ul_Count, 64u);
    EXPECT_NEAR(pose.ast_Entries[63].q.z, std::sin(0.63f), 1e-5f);

    // Relative to itself: the identity in every entry; pre-applied, no change.
    ANI_cl_Pose relative = pose;
    relative.MakeRelativeToPose(pose);
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(std::fabs(relative.ast_Entries[i].q.w), 1.0f, 1e-5f) << i;
        EXPECT_NEAR(relative.ast_Entries[i].t.z, 0.0f, 1e-5f) << i;
    }
    ANI_cl_Pose again = pose;
    again.PreapplyScaledPose(relative, 0.6f);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_NEAR(again.ast_Entries[i].t.z, pose.ast_Entries[i].t.z, 1e-5f) << i;

    // A full weight copies the other pose, count included.
    ANI_cl_Pose small;
    small.ul_Count = 3;
    small.MixInPose(pose, 1.0f);
    EXPECT_EQ(small.ul_Count, 64u);

    // Written back: every bone's matrix in the owner's space follows.
    pose.StoreToBones(rig.owner, *rig.record->pst_Skeleton);
    ANI_OneBlendingAndBonesHierarchyCall(rig.owner);
    float sum = 0.0f;
    for (uint32_t i = 0; i < 64; ++i) sum += 0.02f * i;  // each quaternion's half angle is 0.01 i
    EXPECT_NEAR(AngleZ(rig.Gizmo(63)), std::remainder(sum, 2 * kPi), 1e-3f);

    uint32_t mask[2] = {0, 1u << 8};
    EXPECT_TRUE(ANI_b_GizmoInMask(40, mask));
    EXPECT_FALSE(ANI_b_GizmoInMask(8, mask));
    EXPECT_FALSE(ANI_b_GizmoInMask(64, mask));
}

// ---------------------------------------------------------------------------
// The bones pass
// ---------------------------------------------------------------------------

TEST_F(AniTest, BonesFollowTheirFatherChains) {
    Rig rig = MakeRig(3);
    const MATH_tdst_Vector_ at = {1, 2, 3};
    MATH_SetTranslation(rig.owner->pst_GlobalMatrix, &at);
    // Bone 1 turns a quarter about z: bone 2, a quarter unit above it, follows.
    const MATH_tdst_Quaternion_ q = {0, 0, std::sin(kPi / 4), std::cos(kPi / 4)};
    MATH_ConvertQuaternionToMatrix(&rig.bones[1]->pst_Base->pst_Hierarchy->st_LocalMatrix, &q);
    ANI_OneBlendingAndBonesHierarchyCall(rig.owner);
    EXPECT_NEAR(rig.Gizmo(2)->T.z, 0.5f, 1e-5f);
    EXPECT_NEAR(AngleZ(rig.Gizmo(2)), kPi / 2, 1e-5f);
    EXPECT_NEAR(rig.bones[2]->pst_GlobalMatrix->T.z, 3.5f, 1e-5f) << "world space is the owner's times the bone's";
    EXPECT_NEAR(rig.bones[2]->pst_GlobalMatrix->T.x, 1.0f, 1e-5f);

    // A bone whose father is outside the skeleton keeps its world place.
    OBJ_tdst_GameObject_* stranger = MakeObject(OBJ_C_IdentityFlag_Hierarchy);
    const MATH_tdst_Vector_ there = {5, 0, 0};
    MATH_SetTranslation(stranger->pst_GlobalMatrix, &there);
    rig.bones[2]->pst_Base->pst_Hierarchy->pst_Father = stranger;
    const MATH_tdst_Vector_ place = {4, 2, 3};
    MATH_SetTranslation(rig.bones[2]->pst_GlobalMatrix, &place);
    MATH_tdst_Matrix_ out;
    ANI_ComputeBoneMatrix(rig.bones[2], rig.owner, &out, 0);
    EXPECT_NEAR(out.T.x, 3.0f, 1e-5f);
    rig.bones[2]->pst_Base->pst_Hierarchy->pst_Father = rig.bones[1];
}

TEST_F(AniTest, ACharacterOnAnothersBoneWaitsForThatSkeleton) {
    Rig carrier = MakeRig(2);
    Rig rider = MakeRig(1, OBJ_C_IdentityFlag_Hierarchy);
    rider.owner->pst_Base->pst_Hierarchy->pst_Father = carrier.bones[1];
    MATH_SetIdentityMatrix(&rider.owner->pst_Base->pst_Hierarchy->st_LocalMatrix);
    const MATH_tdst_Vector_ at = {0, 7, 0};
    MATH_SetTranslation(carrier.owner->pst_GlobalMatrix, &at);
    // The rider comes first in the table: the pass still does the carrier's bones first.
    WOR_tdst_World_ world{};
    TAB_PFtable_Init(&world.st_EOT.st_Anims, 4, 0.1f);
    TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Anims, rider.owner, 0);
    TAB_PFtable_AddElemWithDataAndResize(&world.st_EOT.st_Anims, carrier.owner, 0);
    ANI_BlendingAndBonesHierarchyCall(&world);
    EXPECT_NEAR(rider.owner->pst_GlobalMatrix->T.y, 7.0f, 1e-5f);
    EXPECT_NEAR(rider.owner->pst_GlobalMatrix->T.z, 0.25f, 1e-5f);
    EXPECT_NEAR(rider.bones[0]->pst_GlobalMatrix->T.y, 7.0f, 1e-5f);
    TAB_PFtable_Close(&world.st_EOT.st_Anims);
}

TEST_F(AniTest, ReferencesOfBones) {
    Rig rig = MakeRig(2);
    EXPECT_EQ(ANI_pst_GetReference(rig.bones[1]), rig.owner);
    EXPECT_EQ(ANI_pst_GetReference(rig.owner), rig.owner);
    EXPECT_EQ(ANI_pst_GetReference(nullptr), nullptr);
    rig.bones[0]->pst_Base->pst_Hierarchy->pst_Father = nullptr;
    EXPECT_EQ(ANI_pst_GetReference(rig.bones[1]), rig.bones[1]) << "a broken chain gives the bone itself";
    rig.bones[0]->pst_Base->pst_Hierarchy->pst_Father = rig.owner;
}

TEST_F(AniTest, StopFreesTheAnimationsButKeepsTheSkeleton) {
    Rig rig = MakeRig(2);
    GiveKit(rig, {{{Load(Clip(60, {6, 0, 0}, 0, 1.0f), tw::Form::Portable), 1, 60.0f}}}, 0);
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    ASSERT_NE(rig.record->pst_LeadAnim, nullptr);
    ANI_Stop(rig.owner);
    EXPECT_EQ(rig.record->pst_LeadAnim, nullptr);
    EXPECT_EQ(rig.record->uc_State, 0);
    EXPECT_EQ(rig.record->pst_Skeleton->ul_NbElems, 2u);
    // The kit's lists survive: the action plays again.
    ACT_SetAction(rig.owner, 0, 1, nullptr);
    Frame(rig, 10.0f / 60.0f);
    EXPECT_NEAR(rig.owner->pst_GlobalMatrix->T.x, 1.0f, 1e-3f);
}

}  // namespace
}  // namespace anitest
