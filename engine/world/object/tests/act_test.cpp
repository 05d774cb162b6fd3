// Action kits and actions loaded through the key references, and action
// switches: transitions, blends, phase, pending transitions, restarts.
#include <map>

#include "engine/world/object/act.h"
#include "engine/world/object/tests/world_test_support.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
using ObjWriter::Form;

// These tests build a small archive in memory, load one action kit from it by key, attach the kit
// to a single object and drive that object with action requests. The mixer and the animation calls
// are replaced by small fakes that keep the playing time and length in the first slot, so a test
// can set a phase by hand and read back what a switch made of it. StartKit has to run first in
// each test, because the kit, the object and the counters come from it. The transition tables
// written there decide what the later tests expect.
constexpr uint32_t kKit = 0x04000001;
constexpr uint32_t kActions[5] = {0x05000000, 0x05000001, 0x05000002, 0x05000003, 0x05000004};

// Track lists stand for animations of a length (frames): the marker of a
// list key carries its length in its low bits.
uintptr_t LoadList(uint32_t key) { return (uintptr_t{0x7B} << 32) | key; }
// Only the low 12 bits are read, so a length has to stay below 0x1000. Key 0x06000064 gives 100,
// and a null list gives 0. The marker is never followed as a pointer here.
uint32_t LengthOf(const EVE_tdst_ListTracks_* list) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list) & 0xFFF);
}

// Both counters live outside the fixture because the fake services are lambdas without captures.
// They outlast a test, so StartKit zeroes them.
int g_setTrackLists = 0;
int g_updates = 0;

// Only the first of the eight lists reaches the mixer, in slot 0; the tests read time and length
// from that slot alone.
void InstallMixer() {
    OBJ_g_Services.EVE_ul_CallbackLoadListTracks = &LoadList;
    OBJ_g_Services.SetTrackLists = [](AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_*,
                                      EVE_tdst_ListTracks_* const lists[8], int, int, int) {
        ++g_setTrackLists;
        mixer->pst_Slots[0].pst_ListTracks = lists[0];
        mixer->pst_Slots[0].p_TrackData = lists[0];
        mixer->pst_Slots[0].ul_Length = LengthOf(lists[0]);
        // Every new set of lists starts at frame 0. A nonzero time after a switch therefore proves
        // that the switch wrote the phase after it set the lists.
        mixer->pst_Slots[0].f_A = 0.0f;
    };
    // Either result pointer may be null, so a caller can ask for the time or the total alone.
    OBJ_g_Services.EVE_GetTracksTime = [](AMIX_tdst_Slot_* slot, int, float* time, float* total) {
        if (time != nullptr) *time = slot->f_A;
        if (total != nullptr) *total = static_cast<float>(slot->ul_Length);
    };
    OBJ_g_Services.EVE_SetTracksTime = [](AMIX_tdst_Slot_* slot, float time) { slot->f_A = time; };
    OBJ_g_Services.ANI_UpdateAnimation = [](OBJ_tdst_GameObject_*) { ++g_updates; };
}

ObjWriter::ActionItem Item(uint32_t length, float frequency) {
    ObjWriter::ActionItem item;
    // The length doubles as the low bits of the key, which LengthOf recovers: 100 becomes
    // 0x06000064.
    item.trackLists[0] = 0x06000000 | length;
    item.frequency = frequency;
    item.a = 0;
    item.c = 0x35;
    return item;
}

class ActTest : public WorldTest {
protected:
    void StartKit() {
        ObjWriter::Action a0, a1, a2, a3;
        a0.items = {Item(100, 1.0f)};
        // Each row holds the requested action, the action to play for it, the flags and the blend
        // length. The third row sends a request for 2 through action 3 with a blend of 8; the
        // second goes straight to 1 without a blend.
        a0.items[0].transitions = {{0, 0, 0x50, 0}, {1, 1, 0x01, 0}, {2, 3, 0x02, 8}};
        a1.items = {Item(40, 2.0f)};
        // The self transition of action 1 has a blend of 4 but not bit 0x40; the restart test
        // depends on both.
        a1.items[0].transitions = {{1, 1, 0x10, 4}};
        a2.items = {Item(60, 1.0f)};
        a3.items = {Item(80, 1.0f)};
        BigWriter::ArchiveWriter archive;
        // Key 0 in the sixth place counts as an entry but loads no action.
        archive.AddFile(kKit, ObjWriter::WriteActionKit({kActions[0], kActions[1], kActions[2],
                                                         kActions[3], kActions[4], 0},
                                                        Form::Ordinary));
        const ObjWriter::Action* actions[4] = {&a0, &a1, &a2, &a3};
        for (int i = 0; i < 4; ++i) archive.AddFile(kActions[i], ObjWriter::WriteAction(*actions[i], Form::Ordinary));
        // A file of no bytes differs from key 0: it loads as an action with no items.
        archive.AddFile(kActions[4], {});
        Start(&archive);
        // The services must be in place before Resolve loads the kit, since the actions get their
        // track lists through them.
        InstallMixer();
        LOA_gb_SpeedMode = 0;
        g_setTrackLists = 0;
        g_updates = 0;
        g_bUseTransition = 1;
        m_kit = reinterpret_cast<ACT_st_ActionKit_*>(Resolve(kKit, &ACT_ul_ActionKitCallback));
        ASSERT_NE(m_kit, nullptr);
        m_object = OBJ_GameObject_Create(0x1002);
        // The pointer is stored directly, so the user count stays at the 0 the load left.
        R()->pst_ActionKit = m_kit;
    }
    // The object is null when StartKit stopped before creating it. The kit goes first because R()
    // reaches it through the object, and the transition switch is set back because one test turns
    // it off.
    void TearDown() override {
        if (m_object != nullptr) {
            ACT_FreeActionKit(&R()->pst_ActionKit, 0);
            OBJ_GameObject_Delete(m_object, 0);
        }
        g_bUseTransition = 1;
        WorldTest::TearDown();
    }
    ANI_st_GameObjectAnim* R() { return m_object->pst_Base->pst_GameObjectAnim; }
    // R and Slot follow the pointers again on each call, so a test sees the present lead animation
    // even after a switch.
    AMIX_tdst_Slot_& Slot() { return R()->pst_LeadAnim->st_Mixer.pst_Slots[0]; }
    ACT_st_ActionKit_* m_kit = nullptr;
    OBJ_tdst_GameObject_* m_object = nullptr;
};

TEST_F(ActTest, KitsAndActionsLoadWithTheirTransitionTables) {
    StartKit();
    ASSERT_EQ(m_kit->uw_NumberOfAction, 6);
    EXPECT_EQ(m_kit->uw_NbUsers, 0);
    EXPECT_EQ(m_kit->apst_Action[5], nullptr) << "key 0";
    ACT_st_Action_* a0 = m_kit->apst_Action[0];
    ASSERT_NE(a0, nullptr);
    ASSERT_EQ(a0->uc_NumberOfItems, 1);
    const ACT_st_ActionItem_& item = a0->ast_ActionItem[0];
    EXPECT_EQ(item.uc_Repeat, 1) << "a file 0 is stored as 1";
    EXPECT_EQ(item.uc_Flag, 0x35);
    EXPECT_EQ(LengthOf(item.apst_ListTracks[0]), 100u);
    EXPECT_EQ(item.apst_ListTracks[1], nullptr);
    EXPECT_EQ(item.pst_Shape, nullptr);
    // The arguments after the kit are the current action, its item and the requested action; this
    // finds the row {2, 3, 0x02, 8}.
    ACT_tdst_Transition_* t = ACT_pst_FindTransition(m_kit, 0, 0, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->uw_Action, 3);
    EXPECT_EQ(t->uc_Flag, 0x02);
    EXPECT_EQ(t->uc_Blend, 8);
    EXPECT_EQ(ACT_pst_FindTransition(m_kit, 0, 0, 3), nullptr);
    EXPECT_EQ(ACT_pst_FindTransition(m_kit, 0, 1, 1), nullptr) << "item past the count";
    EXPECT_EQ(ACT_pst_FindTransition(m_kit, 0xFFFF, 0, 1), nullptr);
    ASSERT_NE(m_kit->apst_Action[4], nullptr);
    EXPECT_EQ(m_kit->apst_Action[4]->uc_NumberOfItems, 0) << "an empty action file";
}

TEST_F(ActTest, SwitchesFollowTransitionsAndKeepThePhase) {
    StartKit();
    ACT_SetAction(m_object, 0, 0, nullptr);
    EXPECT_EQ(ACT_GetAction(m_object), 0);
    EXPECT_EQ(R()->uc_State & ANI_C_StatePlaying, ANI_C_StatePlaying);
    EXPECT_EQ(R()->uc_Repeat, 1);
    // The low four bits match those of the item's flag: 0x35 & 0x0F is 0x5.
    EXPECT_EQ(R()->pst_LeadAnim->uw_Flags & 0x0F, 0x5);
    EXPECT_EQ(R()->pst_LeadAnim->st_Mixer.f_Frequency, 1.0f);
    EXPECT_EQ(g_updates, 1);

    // The same action again without force keeps playing.
    Slot().f_A = 25.0f;
    ACT_SetAction(m_object, 0, 0, nullptr);
    EXPECT_EQ(R()->c_Restart, 0);
    EXPECT_EQ(g_setTrackLists, 1);

    // 0 -> 1 through a same-phase transition: a quarter of 40 frames.
    ACT_SetAction(m_object, 1, 0, nullptr);
    EXPECT_EQ(ACT_GetAction(m_object), 1);
    // Frame 25 of 100 is phase 0.25, and 0.25 x 40 is 10. The higher frequency of action 1 plays
    // no part in it.
    EXPECT_FLOAT_EQ(Slot().f_A, 10.0f);
    EXPECT_EQ(R()->pst_LeadAnim->st_Mixer.f_Frequency, 2.0f);
    EXPECT_EQ(R()->st_PendingTransition.uw_Action, ACT_C_NoAction) << "reached: no pending transition";
    EXPECT_EQ(R()->uw_TransitionDest, ACT_C_NoAction);
    EXPECT_EQ(R()->uc_State & ANI_C_StateBlending, 0);

    // Back to 0 (no transition from 1 to 0), then 0 -> 2 goes through 3 at
    // the mirrored phase with a blend.
    ACT_SetAction(m_object, 0, 0, nullptr);
    // The phase is set again because the switch back to 0 loaded new lists, which reset the time.
    Slot().f_A = 25.0f;
    ACT_SetAction(m_object, 2, 0, nullptr);
    EXPECT_EQ(ACT_GetAction(m_object), 3);
    EXPECT_FLOAT_EQ(Slot().f_A, 60.0f) << "(1 - 0.25) x 80";
    EXPECT_EQ(R()->uc_State & ANI_C_StateBlending, ANI_C_StateBlending);
    ASSERT_NE(R()->pst_BlendAnim, nullptr);
    EXPECT_EQ(R()->pst_BlendAnim->uc_BlendLength, 8);
    EXPECT_EQ(R()->pst_BlendAnim->uw_SrcAction, 0);
    EXPECT_EQ(R()->pst_BlendAnim->uc_TransitionFlags, 0x02);
    // Action 3 is only a stop on the way, so the pending transition names it while the destination
    // keeps the 2 that was asked for.
    EXPECT_EQ(R()->st_PendingTransition.uw_Action, 3);
    EXPECT_EQ(R()->uw_TransitionDest, 2);
    // Asking for 2 again while on the way there changes nothing but the pending transition.
    const int lists = g_setTrackLists;
    ACT_SetAction(m_object, 2, 0, nullptr);
    EXPECT_EQ(ACT_GetAction(m_object), 3);
    EXPECT_EQ(g_setTrackLists, lists);
    EXPECT_EQ(R()->st_PendingTransition.uw_Action, ACT_C_NoAction);
}

TEST_F(ActTest, RestartsTheDefaultTransitionAndTheSwitchOff) {
    StartKit();
    ACT_SetAction(m_object, 1, 0, nullptr);
    // Force alone: the self transition of 1 lacks 0x40, so no blend.
    ACT_SetAction(m_object, 1, 1, nullptr);
    EXPECT_EQ(R()->uc_State & ANI_C_StateBlending, 0);
    EXPECT_EQ(R()->c_Restart, 1);
    // Bit 31 restarts through it.
    ACT_SetAction(m_object, static_cast<int32_t>(1u | ACT_C_Action_Restart), 0, nullptr);
    EXPECT_EQ(R()->uc_State & ANI_C_StateBlending, ANI_C_StateBlending);
    EXPECT_EQ(R()->pst_BlendAnim->uc_BlendLength, 4);
    // Bit 29 sets the mode flag; a request out of the kit changes nothing else.
    ACT_SetAction(m_object, static_cast<int32_t>(9u | ACT_C_Action_FlagMode), 1, nullptr);
    EXPECT_EQ(R()->uc_AnimFlags & ANI_C_FlagMode, ANI_C_FlagMode);
    // The kit has 6 entries, so 9 is out of range and action 1 stays current even though the
    // request is forced.
    EXPECT_EQ(ACT_GetAction(m_object), 1);
    // With transitions off no transition or blend is used.
    g_bUseTransition = 0;
    ACT_SetAction(m_object, 0, 0, nullptr);
    Slot().f_A = 50.0f;
    ACT_SetAction(m_object, 2, 0, nullptr);
    // With transitions on, frame 50 of 100 would have led to action 3 at (1 - 0.5) x 80 = 40. Here
    // the request goes straight to 2 and starts at frame 0.
    EXPECT_EQ(ACT_GetAction(m_object), 2);
    EXPECT_EQ(R()->uc_State & ANI_C_StateBlending, 0);
    EXPECT_EQ(Slot().f_A, 0.0f);
    // An action without items stops the play.
    ACT_SetAction(m_object, 4, 0, nullptr);
    EXPECT_EQ(R()->uc_State & ANI_C_StatePlaying, 0);
    ACT_SetAction(m_object, 5, 0, nullptr);
    // Entry 5 is the one with key 0, so there is no action to point to; the count below still
    // includes it.
    EXPECT_EQ(R()->pst_CurrentAction, nullptr);
    EXPECT_EQ(ACT_GetActionCount(m_object), 6);
    EXPECT_EQ(ACT_HasKit(m_object), 1);
}

TEST_F(ActTest, ReleasesFollowTheUserCounts) {
    StartKit();
    // The load leaves the count at 0, so two users are set by hand to tell a release that keeps
    // the kit from one that frees it.
    m_kit->uw_NbUsers = 2;
    ACT_st_ActionKit_* second = m_kit;
    ACT_FreeActionKit(&second, 0);
    // The caller's pointer is cleared even when the kit lives on, which is why the release goes
    // through a copy and m_kit stays usable.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(m_kit->uw_NbUsers, 1) << "still used";
    // This drops the last user. From here on m_kit must not be read; the check below looks the kit
    // up by its key.
    ACT_FreeActionKit(&R()->pst_ActionKit, 0);
    EXPECT_EQ(R()->pst_ActionKit, nullptr);
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kKit), BAS_Cul_NotFound) << "its bigfile address is dropped";
    // An empty kit file gives a kit of no action: every request is out of range.
    ACT_st_ActionKit_* empty = ACT_pst_ActionKit_Load(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->uw_NumberOfAction, 0);
    // The object now holds the empty kit, so TearDown releases it.
    R()->pst_ActionKit = empty;
    ACT_SetAction(m_object, 0, 1, nullptr);
    EXPECT_EQ(R()->pst_CurrentAction, nullptr);
    // A transition block cut short refuses the action.
    ObjWriter::Action a;
    a.items = {Item(10, 1.0f)};
    a.items[0].transitions = {{1, 1, 0, 0}, {2, 2, 0, 0}};
    const Bytes bytes = ObjWriter::WriteAction(a, Form::Ordinary);
    // One byte less cuts the second transition row. The same bytes at full length load just below,
    // so the missing byte alone causes the refusal.
    EXPECT_EQ(ACT_pst_Action_Load(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()) - 1),
              nullptr);
    ACT_st_Action_* whole = ACT_pst_Action_Load(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(whole, nullptr);
    ACT_FreeAction(&whole, 0);
    EXPECT_EQ(whole, nullptr);
}

}  // namespace
