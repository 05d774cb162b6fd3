// The per-object sound properties: speakers, extra coefficients, multilayer
// and obstruction values, the extra pitch's ramp, and the roll-off records
// as the object code uses them.
#include <gtest/gtest.h>

#include "engine/audio/audio_special.h"
#include "engine/base/loa/loa_read.h"
#include "engine/testing/bigfile_session.h"
#include "tools/object/object_writer.h"

namespace {

using P = CSpecialAudioProperties;

// Each test gets a running session and a fresh instance of the properties, because the static
// calls on P share state that would otherwise carry over from one test to the next. Tests set
// values through P, read them back for object a, and use object b or another sound to show that an
// entry reaches no further than its key.
class SpecialAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_session.Start(nullptr));
        LOA_SetIsSwapperActive(1);
        P::Create();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order. The ramp test has already called Destroy by this point,
        // so a second call must be harmless.
        P::Destroy();
        m_session.Stop();
    }
    static std::array<bool, 4> Speakers(const OBJ_tdst_GameObject_* object, uint32_t sound) {
        // Starts all false, so a true in the result was written by the call. Index i stands for
        // remote i, 0 to 3.
        std::array<bool, 4> r{};
        P::GetWiimoteSpeakerConfigForSound(object, sound, r.data());
        return r;
    }
    BigfileSession m_session;
    // Only their addresses key the tables.
    OBJ_tdst_GameObject_* const a = reinterpret_cast<OBJ_tdst_GameObject_*>(0x1000);
    // A made-up address like a's, so neither pointer may ever be dereferenced.
    OBJ_tdst_GameObject_* const b = reinterpret_cast<OBJ_tdst_GameObject_*>(0x2000);
};

TEST_F(SpecialAudioTest, ASoundPlaysOnEveryRemoteUntilSentToOne) {
    const std::array<bool, 4> all{true, true, true, true};
    EXPECT_EQ(Speakers(a, 7), all);
    P::SendSoundToWiimoteSpeaker(a, 7, 2);
    EXPECT_EQ(Speakers(a, 7), (std::array<bool, 4>{false, false, true, false}));
    // A second send replaces the first: remote 2 falls silent instead of playing along with remote
    // 0.
    P::SendSoundToWiimoteSpeaker(a, 7, 0);
    EXPECT_EQ(Speakers(a, 7), (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(Speakers(a, 8), all) << "another sound";
    EXPECT_EQ(Speakers(b, 7), all) << "another object";
    // Valid remotes are 0 to 3. One past the end must keep the earlier choice of remote 0, not
    // fall back to all four.
    P::SendSoundToWiimoteSpeaker(a, 7, 4);
    EXPECT_EQ(Speakers(a, 7), (std::array<bool, 4>{true, false, false, false})) << "remote 4 changes nothing";
    P::ResetWiimoteSpeakerConfigsForActor(a);
    EXPECT_EQ(Speakers(a, 7), all);
}

TEST_F(SpecialAudioTest, ExtraCoefficientsForTheSoundElseForEverySound) {
    float f = 0, s = 0, t = 0;
    EXPECT_FALSE(P::bGetSoundExtraCoeffValues(a, 5, &f, &s, &t));
    // The order of the three adds matters. Sound 5 must keep its own 1, 2, 3 although a general
    // entry is added after it, and sound 6 must get 4, 5, 6 and not the older 0.1, 0.2, 0.3.
    P::AddSoundExtraCoeffValues(a, AUDIO_Cul_AnySound, 0.1f, 0.2f, 0.3f);
    P::AddSoundExtraCoeffValues(a, 5, 1.0f, 2.0f, 3.0f);
    P::AddSoundExtraCoeffValues(a, AUDIO_Cul_AnySound, 4.0f, 5.0f, 6.0f);
    ASSERT_TRUE(P::bGetSoundExtraCoeffValues(a, 5, &f, &s, &t));
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(s, 2.0f);
    EXPECT_EQ(t, 3.0f);
    ASSERT_TRUE(P::bGetSoundExtraCoeffValues(a, 6, &f, &s, &t));
    EXPECT_EQ(f, 4.0f) << "the last entry for every sound";
    EXPECT_EQ(t, 6.0f);
    EXPECT_FALSE(P::bGetSoundExtraCoeffValues(b, 5, &f, &s, &t));
    // Has to drop the general entries too, or sound 5 would still be answered with 4, 5, 6.
    P::RemoveExtraCoeffValuesForObject(a);
    EXPECT_FALSE(P::bGetSoundExtraCoeffValues(a, 5, &f, &s, &t));
}

TEST_F(SpecialAudioTest, MultilayerAndObstructionValuesAnswerOnlyForObjectsWithAnEntry) {
    float value = -1;
    bool flag = true;
    EXPECT_FALSE(P::bGetObjectMultiLayerValue(a, 1, &value));
    EXPECT_FALSE(P::bGetObjectMultiLayerFlag(a, 1, &flag));
    P::SetObjectMultiLayerValue(a, 1, 0.75f);
    P::SetObjectMultiLayerValue(a, 2, 0.0f);
    // The flag follows the value: 0.75 gives true, 0.0 gives false. Parameter 3 is never set, yet
    // it succeeds with 0 because the object has an entry for other parameters.
    struct Case {
        uint32_t parameter;
        float value;
        bool flag;
    } cases[] = {{1, 0.75f, true}, {2, 0.0f, false}, {3, 0.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        ASSERT_TRUE(P::bGetObjectMultiLayerValue(a, c.parameter, &value));
        EXPECT_EQ(value, c.value);
        ASSERT_TRUE(P::bGetObjectMultiLayerFlag(a, c.parameter, &flag));
        EXPECT_EQ(flag, c.flag);
    }
    // Object a already has multilayer values here, so this shows that obstruction is kept apart
    // from them.
    EXPECT_FALSE(P::bGetSoundObstructionValueForObject(a, &value));
    P::SetSoundObstructionValueForObject(a, 0.5f);
    ASSERT_TRUE(P::bGetSoundObstructionValueForObject(a, &value));
    EXPECT_EQ(value, 0.5f);
    P::RemoveMultiLayerValuesForObject(a);
    P::RemoveSoundObstructionValueForObject(a);
    EXPECT_FALSE(P::bGetObjectMultiLayerValue(a, 1, &value));
    EXPECT_FALSE(P::bGetSoundObstructionValueForObject(a, &value));
}

// From a settled 1.0 towards 0.5 over half a second, in 60ths; a ramp of no
// duration ends at the next update; nothing before the instance exists.
TEST_F(SpecialAudioTest, TheExtraPitchRampsToItsTarget) {
    EXPECT_EQ(P::GetExtraPitch(), 1.0f);
    P::SetExtraPitch(0.5f, 0.5f);
    // Setting a target leaves the current pitch alone; only UpdateExtraPitch moves it.
    EXPECT_EQ(P::GetExtraPitch(), 1.0f);
    // 15 updates of 1/60 s make 0.25 s, half the ramp, so the pitch is 1.0 - 0.5 * 0.5 = 0.75. The
    // tolerance absorbs the rounding of the summed steps.
    for (int frame = 0; frame < 15; ++frame) P::UpdateExtraPitch(1.0f / 60.0f);
    EXPECT_NEAR(P::GetExtraPitch(), 0.75f, 1e-5f);
    for (int frame = 0; frame < 15; ++frame) P::UpdateExtraPitch(1.0f / 60.0f);
    EXPECT_NEAR(P::GetExtraPitch(), 0.5f, 1e-5f);
    // Another half second past the end must not overshoot, and the pitch must now equal the target
    // exactly.
    for (int frame = 0; frame < 30; ++frame) P::UpdateExtraPitch(1.0f / 60.0f);
    EXPECT_EQ(P::GetExtraPitch(), 0.5f) << "stays";
    P::SetExtraPitch(1.0f, 0.0f);
    EXPECT_EQ(P::GetExtraPitch(), 0.5f);
    P::UpdateExtraPitch(1.0f / 60.0f);
    EXPECT_EQ(P::GetExtraPitch(), 1.0f);

    P::Destroy();
    // With an instance, this target would be reached at the next update. Reading 1.0 and not 0.25
    // shows both calls were ignored.
    P::SetExtraPitch(0.25f, 0.0f);
    P::UpdateExtraPitch(1.0f);
    EXPECT_EQ(P::GetExtraPitch(), 1.0f) << "before the instance";
}

// The record from an object's file, its copy and its release; a file that
// ends within the record is refused (more than available).
TEST_F(SpecialAudioTest, RolloffRecordsAreReadCopiedAndFreed) {
    ObjWriter::Bytes file = ObjWriter::WriteSoundRolloff(7, 0x70000001);
    ASSERT_EQ(file.size(), AUDIO_Cul_SoundRolloffBytes);
    SSoundRolloff* record = nullptr;
    // The last argument is the number of bytes available, and the result is the number the record
    // takes up.
    EXPECT_EQ(P::LoadSoundRolloff(&record, reinterpret_cast<char*>(file.data()), 12), 12u);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ul_FirstValue, 7u);
    EXPECT_EQ(record->ul_ObjectId, 0x70000001u);
    SSoundRolloff* copy = nullptr;
    P::DuplicateSoundRolloff(record, &copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, record) << "a copy of its own";
    EXPECT_EQ(copy->ul_ObjectId, 0x70000001u);
    // Takes the pointer's address so it can null it. The copy must stay readable afterwards, as it
    // shares nothing with the original.
    P::FreeSoundRolloff(&record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(copy->ul_ObjectId, 0x70000001u);
    P::FreeSoundRolloff(&copy);
    P::FreeSoundRolloff(&copy);  // nothing left: nothing done

    P::CreateSoundRolloff(&record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ul_FirstValue, 0u);
    EXPECT_EQ(record->ul_ObjectId, 0xFFFFFFFFu);
    P::FreeSoundRolloff(&record);

    // One byte short of the 12 needed. The caller recognises the failure by a result larger than
    // the size it passed, and the pointer, null since the last free, stays null.
    EXPECT_GT(P::LoadSoundRolloff(&record, reinterpret_cast<char*>(file.data()), 11), 11u);
    EXPECT_EQ(record, nullptr);
}

}  // namespace
