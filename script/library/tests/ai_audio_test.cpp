// The script audio functions: messages by their group, master types and
// fade times, sound banks carried by objects, and what the functions that
// wait for the audio layer do before it has started (the library's tests
// run without a sound engine).
#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_microphone.h"
#include "engine/audio/audio_mixer.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "script/library/ai_audio.h"
#include "foundation/testing/recorders.h"
#include "script/library/tests/ai_library_rig.h"
#include "tools/audiodata/audiodata_writer.h"

namespace libtest {
namespace {

using AudioFunctionsTest = LibraryTest;

// The groups are not one range of numbers each: 26 to 28 are group 4, yet 29 and 30 return to
// group 3. Numbers outside the table, such as -1 and 1000, answer 0, which is also the group of
// real messages like 2 and 7, so a 0 alone does not tell a caller that the number was unknown.
TEST(AudioInfoTest, EveryMessageHasItsGroupAndNumbersOutsideTheTableHaveNone) {
    struct Case {
        int32_t message;
        int32_t group;
    };
    const Case cases[] = {{0, 0},  {1, 1},  {2, 0},  {7, 0},  {8, 1},  {9, 5},  {10, 5}, {13, 0}, {14, 1},
                          {15, 1}, {16, 2}, {18, 2}, {19, 3}, {25, 3}, {26, 4}, {27, 4}, {28, 4}, {29, 3},
                          {30, 3}, {31, 0}, {-1, 0}, {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(CAudioInfo::GetMessageType(c.message), c.group);
    }
}

TEST_F(AudioFunctionsTest, FadeDurationsAreStoredForMasterTypesZeroToSixOnly) {
    // The fade times are kept per master type outside the fixture, so the old values are read
    // first and put back by the last call; otherwise later tests would see 1.5 and 2.5.
    const float pause = CAudioInfo::GetMasterType_PauseFadeOutTime(3);
    const float resume = CAudioInfo::GetMasterType_ResumeFadeInTime(3);
    EXPECT_EQ(AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(3, 1.5f, 2.5f), 1);
    EXPECT_EQ(CAudioInfo::GetMasterType_PauseFadeOutTime(3), 1.5f);
    EXPECT_EQ(CAudioInfo::GetMasterType_ResumeFadeInTime(3), 2.5f);
    EXPECT_EQ(CAudioInfo::GetMasterType_VolumeInterpTime(3), 1.0f) << "the constant times stay";
    // 7 is the first number past the last type, and 1 << 30 stands for an index far outside the
    // table. Both must be refused before anything is written.
    for (int type : {-1, 7, 1 << 30}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(type, 9.0f, 9.0f), 0);
    }
    // 9.0 was passed only in the refused calls, so finding it under a type would mean that one of
    // them stored its value after all.
    for (int type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) {
        EXPECT_NE(CAudioInfo::GetMasterType_PauseFadeOutTime(type), 9.0f) << type;
    }
    (void)AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(3, pause, resume);
}

// Three objects separate the ways a lookup can fail: the carrier has a modifier with a bank, bare
// has a modifier whose bank stays null, and player has no modifier. The cases where no event is
// found answer K_SoundEventId_None, and the send functions turn that into -1.
TEST_F(AudioFunctionsTest, ABankEventIsFoundByIndexOnTheObjectThatCarriesTheBank) {
    OBJ_tdst_GameObject_* player = Make(OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_GameObject_* carrier = Make(OBJ_C_IdentityFlag_ExtendedObject);
    OBJ_tdst_GameObject_* bare = Make(OBJ_C_IdentityFlag_ExtendedObject);
    // Slot 1 is present but names no event; slot 2 is empty.
    namespace W = AudioDataWriter;
    const W::Bytes file = W::BankImage("bank", {W::Event(0x10000002u, 13), W::Event(K_SoundEventId_None, 13), W::Empty()});
    CAudioBank bank(CAudioBank::kDefaultSlots);
    // Load answers the number of bytes it took, so equality with the file size means the whole
    // image was accepted.
    ASSERT_EQ(bank.Load(reinterpret_cast<const char*>(file.data()), static_cast<uint32_t>(file.size())), file.size());
    auto* modifier = new MDF_SoundBank(carrier);
    MDF_Modifier_AddToGameObject(carrier, modifier);
    auto* empty = new MDF_SoundBank(bare);
    MDF_Modifier_AddToGameObject(bare, empty);

    struct Case {
        OBJ_tdst_GameObject_* object;
        int index;
        uint32_t id;
        const char* why;
    };
    const Case cases[] = {
        {carrier, 0, 0x10000002u, "the bank's first event"},
        {carrier, 1, K_SoundEventId_None, "an event that names none"},
        {carrier, 2, K_SoundEventId_None, "an empty slot"},
        {carrier, 3, K_SoundEventId_None, "an index past the bank"},
        {carrier, -1, K_SoundEventId_None, "a negative index"},
        {bare, 0, K_SoundEventId_None, "a sound-bank modifier without a bank"},
        {player, 0, K_SoundEventId_None, "no sound-bank modifier"},
        {nullptr, 0, K_SoundEventId_None, "no object"},
    };
    // The bank is lent to the modifier only now. It is a local of this test, so the pointer must
    // be cleared again before the modifier is deleted.
    modifier->pst_AudioBank = &bank;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AI_EvalFunc_AUDIO_GetSoundBankEventId_C(c.object, c.index), c.id);
        // The player sends while the bank is looked up on the third argument. With the carrier and
        // index 0 the event is found although the player has no bank.
        const int sent = AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(player, c.index, c.object);
        // Without a sound engine the manager refuses the play with 0; -1 is
        // this function's own refusal.
        EXPECT_EQ(sent, c.id == K_SoundEventId_None ? -1 : 0);
        // The short form names just one object and must give the same answer as the long one, also
        // for a null object.
        EXPECT_EQ(AI_EvalFunc_AUDIO_SendSoundBankEvent_C(c.object, c.index), sent);
    }
    // The bank is the test's own: the modifier gives back no reference.
    modifier->pst_AudioBank = nullptr;
    // Each modifier is taken off its object before it is deleted, so the object's list does not
    // keep a pointer to freed memory.
    MDF_Modifier_DelInGameObject(carrier, modifier);
    MDF_Modifier_DelInGameObject(bare, empty);
    delete modifier;
    delete empty;
}

TEST_F(AudioFunctionsTest, BeforeTheAudioLayerStartsTheFunctionsThatWaitForItDoNothing) {
    // The expectations below hold only without a running audio layer, so the test stops here if
    // one is active.
    ASSERT_FALSE(CAudioManager::IsActive());
    // The volume starts full so that the later call with 0.25 would have something to change. Full
    // volume is set as 1.0 but reads back as 0.0, so the two functions do not use the same scale.
    CAudioMixer::SetAIVolume(2, 1.0f);
    OBJ_tdst_GameObject_* object = Make(0);
    // This function refuses with -1, while the global messages and the volume change below answer
    // 0.
    EXPECT_EQ(AI_EvalFunc_AUDIO_AnimSendMessage_C(object, static_cast<eAudioManager_Message>(1),
                                                  static_cast<eAudioType>(13), 0x10000002u),
              -1);
    // By the group table, 25 and 29 are of group 3 and 26 to 28 of group 4, so both groups are
    // tried.
    for (int message : {25, 26, 27, 28, 29}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(AI_EvalFunc_AUDIO_SendGlobalMessage_C(static_cast<eAudioManager_Message>(message), 0.5f), 0);
    }
    AI_EvalFunc_AUDIO_SetAudioTypeVolume_C(2, 0.25f);
    AI_EvalFunc_AUDIO_CreateVolumePresets_C(3);
    AI_EvalFunc_AUDIO_SetMicrophoneMode_C(2, object, object, 4.0f);
    AI_EvalFunc_AUDIO_SetMicroOrientation_C(object);
    EXPECT_EQ(CAudioMixer::GetAIVolume(2), 0.0f) << "still full volume";
    EXPECT_EQ(CAudioMixer::GetPresetCount(), 0);
    EXPECT_EQ(CMicrophone::m_Instance, nullptr);
    EXPECT_EQ(AI_EvalFunc_AUDIO_ChangeVolumeOfEvent_C(1, 0.5f, 1.0f), 0);
    // A message of a group without parameters (0 and 3) is not sent.
    EXPECT_EQ(AI_EvalFunc_AUDIO_SendMessage_C(2, 13, 1, object, 0, 0.0f), 0);
    // Message 2 above is of group 0 and 25 is of group 3.
    EXPECT_EQ(AI_EvalFunc_AUDIO_SendMessage_C(25, 13, 1, object, 0, 0.0f), 0);
}

TEST_F(AudioFunctionsTest, ASpeakerOutsideZeroToThreeIsRefusedWithALine) {
    OBJ_tdst_GameObject_* object = Make(0);
    struct Case {
        int speaker;
        bool refused;
    };
    // The cases sit on both edges of the range: 0 and 3 are accepted, -1 and 4 are the nearest
    // refused numbers.
    const Case cases[] = {{0, false}, {3, false}, {4, true}, {-1, true}, {1 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        // A new recorder for each case keeps a line reported for one speaker from being counted
        // for the next.
        memtest::ReportRecorder report;
        AI_EvalFunc_AUDIO_SendSoundToWiimoteSpeaker_C(object, 1, c.speaker);
        EXPECT_EQ(report.Saw("is not one of 0 to 3"), c.refused);
    }
}

}  // namespace
}  // namespace libtest
