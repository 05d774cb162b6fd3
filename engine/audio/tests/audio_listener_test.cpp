// The listener and the game-data callbacks: where the listener and a sound
// object are, how they move, their roll-off, speakers, switches and
// markers, and the pan a positioned sound takes around the listener.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/audio/audio_callbacks.h"
#include "engine/audio/audio_game_values.h"
#include "engine/audio/audio_microphone.h"
#include "engine/audio/audio_special.h"
#include "engine/audio/tests/audio_test_engine.h"
#include "platform/wpad/wpad.h"
#include "render/effects/pag.h"

namespace audiotest {
namespace {

// Gives the tests a short way to write a vector in place, both for object positions and for
// expected results.
MATH_tdst_Vector_ V(float x, float y, float z) { return {x, y, z}; }

// Compares component by component with the few-ulp tolerance of EXPECT_FLOAT_EQ, so interpolated
// positions need not match bit for bit. The reason goes into a scoped trace, which makes a failure
// name the case as well as the component.
void ExpectVector(const MATH_tdst_Vector_& v, MATH_tdst_Vector_ expected, const char* why = "") {
    SCOPED_TRACE(why);
    EXPECT_FLOAT_EQ(v.x, expected.x);
    EXPECT_FLOAT_EQ(v.y, expected.y);
    EXPECT_FLOAT_EQ(v.z, expected.z);
}
// The sound engine has its own vector type; it is copied into the game's so that both go through
// the same comparison.
void ExpectVector(const SND_tdstVectorFloat& v, MATH_tdst_Vector_ expected, const char* why = "") {
    ExpectVector(MATH_tdst_Vector_{v.x, v.y, v.z}, expected, why);
}

// Fixture for the listener tests: on top of the base engine it creates the microphone and the
// special audio properties, the two singletons the callbacks read. The script hooks point at this
// fixture's own actor array, so a test sets the main actors simply by writing to m_mainActors,
// even after SetUp has run.
class AudioListener : public AudioEngineTest {
protected:
    void SetUp() override {
        AudioEngineTest::SetUp();
        AUDIO_g_ScriptHooks = {m_mainActors, &RecordCallback};
        CMicrophone::CreateInstance();
        CSpecialAudioProperties::Create();
        // The recorder's state is static and would carry over from one test to the next, so each
        // test starts by emptying it.
        s_callbacks.clear();
        s_withCallback14 = nullptr;
    }
    // Undoes SetUp in reverse order. The hooks must be emptied because they hold the address of
    // m_mainActors, which dies with the fixture.
    void TearDown() override {
        CSpecialAudioProperties::Destroy();
        CMicrophone::DeleteInstance();
        AUDIO_g_ScriptHooks = {};
        AudioEngineTest::TearDown();
    }
    static CMicrophone& Micro() { return *CMicrophone::m_Instance; }
    static MATH_tdst_Vector_ Position() {
        // Starts from 9, 9, 9, a value no test expects as a position, so a GetPosition that wrote
        // nothing could not pass for the origin.
        MATH_tdst_Vector_ v{9, 9, 9};
        Micro().GetPosition(&v);
        return v;
    }
    // The scripts' callback runner: the object that has callback 14 answers 1.
    static int RecordCallback(OBJ_tdst_GameObject_* object, int callback, int) {
        // Records every call before answering, so objects that do not have callback 14 show up in
        // the list too.
        s_callbacks.push_back({object, callback});
        return object == s_withCallback14 ? 1 : 0;
    }
    struct Call {
        OBJ_tdst_GameObject_* object;
        int callback;
    };
    // Static because the hook is a plain function pointer and brings no fixture pointer along.
    static inline std::vector<Call> s_callbacks;
    static inline OBJ_tdst_GameObject_* s_withCallback14 = nullptr;
    // Main actors as the scripts would supply them; null entries stand for actors that are not
    // there.
    OBJ_tdst_GameObject_* m_mainActors[2] = {};
};

TEST_F(AudioListener, EachModePlacesTheListenerAsItsExampleSays) {
    TestObject a(V(4, 0, 0)), b(V(0, 0, 0)), origin(V(0, 0, 0)), two(V(2, 0, 0)), actor(V(0, 0, 2));
    m_mainActors[1] = &actor;

    Micro().SetMicrophoneMode(e_MicrophoneBetweenTwoObjects);
    // The factor weighs the first object: 0.25 * 4 + 0.75 * 0 = 1.
    Micro().SetPosition(&a, &b, 0.25f);
    ExpectVector(Position(), V(1, 0, 0));

    Micro().SetMicrophoneMode(e_MicrophoneTowardsMainActors);
    // The range point is the middle of the second object and the actor, ((2 + 0) / 2, 0, (0 + 2) /
    // 2) = (1, 0, 1). The listener then stands at 0.5 of the way from the first object to it,
    // (0.5, 0, 0.5). Only slot 1 holds an actor, so an empty slot 0 must not pull the average
    // towards the origin.
    Micro().SetPosition(&origin, &two, 0.5f);
    ExpectVector(Position(), V(0.5f, 0, 0.5f));
    ExpectVector(Micro().GetRangePoint(), V(1, 0, 1));

    Micro().SetMicrophoneMode(e_MicrophoneOnOneObject);
    Micro().SetPosition(&a, nullptr, 0.0f);
    ExpectVector(Position(), V(4, 0, 0));

    // The false makes the object inactive. The listener then reports the origin instead of 7, 7,
    // 7, while the last position keeps the 4, 0, 0 of the previous active object.
    TestObject asleep(V(7, 7, 7), false);
    Micro().SetPosition(&asleep, nullptr, 0.0f);
    ExpectVector(Position(), V(0, 0, 0));
    ExpectVector(Micro().GetLastPosition(), V(4, 0, 0), "an inactive object leaves the last position");

    Micro().SetMicrophoneMode(e_MicrophoneNone);
    // The object is active and at 4, 0, 0, so it is the mode alone that gives the origin here.
    Micro().SetPosition(&a, nullptr, 0.0f);
    ExpectVector(Position(), V(0, 0, 0), "mode 0 sits at the origin");
}

TEST_F(AudioListener, TheSecondObjectDefaultsToTheFirstMainActorAndADeletedOneFallsBackToIt) {
    TestObject a(V(4, 0, 0)), actor(V(0, 0, 0)), other(V(8, 0, 0));
    m_mainActors[0] = &actor;
    Micro().SetMicrophoneMode(e_MicrophoneBetweenTwoObjects);
    // With no second object given, slot 0 of the main actors steps in: halfway between 4 and 0 is
    // 2.
    Micro().SetPosition(&a, nullptr, 0.5f);
    EXPECT_EQ(Micro().GetSecondObject(), &actor);
    ExpectVector(Position(), V(2, 0, 0));
    // Gives the same object all three roles, second position object, orientation object and range
    // centre, so that one ClearReference has to release them all.
    Micro().SetPosition(&a, &other, 0.5f);
    Micro().SetOrientation(&other);
    Micro().SetRangeLimits(&other, 1.0f, 2.0f);
    // The range centre is recognised by the address of the object's translation, not by its
    // coordinates.
    EXPECT_TRUE(Micro().IsCurrentRangeInterest(&other.matrix.T));
    Micro().ClearReference(&other);
    EXPECT_EQ(Micro().GetSecondObject(), &actor);
    EXPECT_EQ(Micro().GetOrientationObject(), &actor);
    EXPECT_FALSE(Micro().IsCurrentRangeInterest(&other.matrix.T)) << "the range limits were reset";
    // The first position object has no substitute: it becomes null and the listener goes to the
    // origin, unlike the second object, which falls back to the actor.
    Micro().ClearReference(&a);
    EXPECT_EQ(Micro().GetPositionObject(), nullptr) << "a deleted position object is not read again";
    ExpectVector(Position(), V(0, 0, 0));
}

TEST_F(AudioListener, RangeLimitingKeepsTheListenerBetweenTheDistancesFromTheRangePoint) {
    TestObject centre(V(10, 0, 0)), near(V(11, 0, 0)), far(V(20, 0, 0)), within(V(12.5f, 0, 0));
    Micro().SetMicrophoneMode(e_MicrophoneOnOneObject);
    // Centre at x = 10 with distances 2 to 3, so along this axis the listener may stand from 12 to
    // 13. The limits are stored now but change nothing until limiting is turned on.
    Micro().SetRangeLimits(&centre, 2.0f, 3.0f);
    Micro().SetPosition(&near, nullptr, 0.0f);
    ExpectVector(Position(), V(11, 0, 0), "off until turned on");
    // No new SetPosition is needed: the object at 11 is only 1 away from the centre, so the next
    // read gives 12.
    Micro().SetRangeLimiting(true);
    ExpectVector(Position(), V(12, 0, 0), "pushed out to the minimum");
    // The object is 10 away from the centre; the direction is kept and the distance cut to 3,
    // which gives 13.
    Micro().SetPosition(&far, nullptr, 0.0f);
    ExpectVector(Position(), V(13, 0, 0), "pulled in to the maximum");
    // A distance of 2.5 lies inside the limits and passes through unchanged.
    Micro().SetPosition(&within, nullptr, 0.0f);
    ExpectVector(Position(), V(12.5f, 0, 0));
    // Without a centre object the range point is zero. If the origin counted as a real centre, the
    // object at 20 would be pulled in to 3.
    Micro().SetRangeLimits(nullptr, 2.0f, 3.0f);
    Micro().SetPosition(&far, nullptr, 0.0f);
    ExpectVector(Position(), V(20, 0, 0), "a zero range point limits nothing");
}

TEST_F(AudioListener, SpeedIsTheMovingObjectsVelocityHalvedBetweenTwoObjects) {
    TestObject a(V(4, 0, 0)), b(V(0, 0, 0));
    a.Moving(V(2, 0, 0));
    MATH_tdst_Vector_ speed{};
    Micro().SetMicrophoneMode(e_MicrophoneBetweenTwoObjects);
    // The factor 0.9 is chosen to show that it plays no part in the speed: weighing by it would
    // give 1.8, but the expected value is half of 2.
    Micro().SetPosition(&a, &b, 0.9f);
    Micro().GetSpeed(&speed);
    ExpectVector(speed, V(1, 0, 0));
    Micro().SetMicrophoneMode(e_MicrophoneOnOneObject);
    // Only the mode has changed since the last read; the first object is still set, and its
    // velocity now counts in full.
    Micro().GetSpeed(&speed);
    ExpectVector(speed, V(2, 0, 0));
    Micro().SetPosition(&b, nullptr, 0.0f);
    Micro().GetSpeed(&speed);
    ExpectVector(speed, V(0, 0, 0), "no dynamics");
}

TEST_F(AudioListener, OrientationIsTheNegatedRowsOrTheDefaultAxes) {
    MATH_tdst_Vector_ normal{}, tangent{};
    TestObject asleep(V(0, 0, 0), false);
    // An inactive object gives no usable matrix, so the default axes come back: normal +y and
    // tangent +x.
    Micro().SetOrientation(&asleep);
    Micro().GetNormal(&normal);
    Micro().GetTangeant(&tangent);
    ExpectVector(normal, V(0, 1, 0));
    ExpectVector(tangent, V(1, 0, 0));
    TestObject camera(V(0, 0, 0));
    camera.matrix.Ix = 0.0f, camera.matrix.Iy = 1.0f;   // first row
    camera.matrix.Jx = -1.0f, camera.matrix.Jy = 0.0f;  // second row
    // The normal is the negated second row, -(-1, 0, 0) = (1, 0, 0), and the tangent the negated
    // first row, -(0, 1, 0) = (0, -1, 0). Both differ from the defaults, so a fall-back would be
    // noticed.
    Micro().SetOrientation(&camera);
    Micro().GetNormal(&normal);
    Micro().GetTangeant(&tangent);
    ExpectVector(normal, V(1, 0, 0));
    ExpectVector(tangent, V(0, -1, 0));
}

TEST_F(AudioListener, AnObjectsPositionIsItsMatrixTranslationAndTheListenerAnswersForTheUnlocalised) {
    TestObject active(V(1.5f, -10, 2)), asleep(V(3, 3, 3), false);
    PAG_tdst_Generator_ generator{};
    generator.st_Matrix.T = V(5, 6, 7);
    SND_tdstVectorFloat out{};
    CVuskCallbacks::CallbackSoundObjectPOS(&active, nullptr, out);
    ExpectVector(out, active.matrix.T);
    // The inactive object stands at 3, 3, 3 but its sound is placed at the origin; its matrix is
    // not used.
    CVuskCallbacks::CallbackSoundObjectPOS(&asleep, nullptr, out);
    ExpectVector(out, V(0, 0, 0));
    // With a generator as user data, the generator's translation wins over the object's.
    CVuskCallbacks::CallbackSoundObjectPOS(&active, &generator, out);
    ExpectVector(out, V(5, 6, 7));
    Micro().SetMicrophoneMode(e_MicrophoneOnOneObject);
    Micro().SetPosition(&active, nullptr, 0.0f);
    // An unlocalised sound has no place of its own, so it takes the listener's position and ends
    // up right on top of it.
    CVuskCallbacks::CallbackSoundObjectPOS(K_Object_Unlocalized, nullptr, out);
    ExpectVector(out, active.matrix.T);
    CVuskCallbacks::CallbackMicrophonePOS(K_Object_Unlocalized, nullptr, out);
    ExpectVector(out, active.matrix.T);
    // Filled with a marker value, because the callback has no result and leaving the output
    // untouched is the behaviour under test.
    out = {9, 9, 9};
    CVuskCallbacks::CallbackMicrophonePOS(nullptr, nullptr, out);
    ExpectVector(out, V(9, 9, 9), "a null micro is left alone");
}

TEST_F(AudioListener, TheRollOffComesFromTheObjectsRecord) {
    TestObject carrier, bare, asleep(V(0, 0, 0), false);
    SSoundRolloff record;
    record.ul_ObjectId = 0x70000001;
    carrier.extended.pst_SoundRolloff = &record;
    // The inactive object carries a valid record as well, so it is its inactivity that makes the
    // callback answer 0, not a null record.
    asleep.extended.pst_SoundRolloff = &record;
    bare.object.pst_Extended = nullptr;
    struct Case {
        const char* what;
        void* object;
        void* userData;
        int32_t result;
        uint32_t id;
    };
    PAG_tdst_Generator_ generator{};
    // Besides the result, each row checks the id: it is written only together with result 1, and
    // otherwise keeps the 0x1234 put in beforehand.
    const Case cases[] = {
        {"the record's id", &carrier, nullptr, 1, 0x70000001},
        {"no extended part", &bare, nullptr, 0, 0x1234},
        {"not active", &asleep, nullptr, 0, 0x1234},
        {"the unlocalised object", K_Object_Unlocalized, nullptr, 0, 0x1234},
        {"a particle generator's sound", &carrier, &generator, 0, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t id = 0x1234;
        EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectRollOff(c.object, c.userData, id), c.result);
        EXPECT_EQ(id, c.id);
    }
    carrier.extended.pst_SoundRolloff = nullptr;
    uint32_t id = 0x1234;
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectRollOff(&carrier, nullptr, id), 0);
    EXPECT_EQ(id, 0x1234u) << "no record: the id untouched";
}

TEST_F(AudioListener, TheSpeakerMaskIsFourAfterRoutingToRemoteTwo) {
    TestObject dancer;
    uint32_t mask = 0;
    CVuskCallbacks::CallbackSoundObjectWiimoteSpeaker(&dancer, nullptr, 0x10000002, mask);
    EXPECT_EQ(mask, 15u) << "no configuration: every remote";
    // The mask has one bit for each remote, so remote 2 alone is 1 << 2 = 4, and 15 is all four
    // bits. The routing belongs to the pair of object and sound, which is why another sound id
    // still gives 15.
    CSpecialAudioProperties::SendSoundToWiimoteSpeaker(&dancer, 0x10000002, 2);
    CVuskCallbacks::CallbackSoundObjectWiimoteSpeaker(&dancer, nullptr, 0x10000002, mask);
    EXPECT_EQ(mask, 4u);
    CVuskCallbacks::CallbackSoundObjectWiimoteSpeaker(&dancer, nullptr, 0x10000003, mask);
    EXPECT_EQ(mask, 15u) << "another sound of the object";
}

TEST_F(AudioListener, ValuesWithoutPropertiesTakeTheirDefaults) {
    TestObject plain, asleep(V(0, 0, 0), false);
    // Each starts at a value other than its default, so an output left unwritten fails the check.
    float pitch = 0, pan = 0, volume = 1;
    CVuskCallbacks::CallbackSoundObjectExtraCoef(&plain, nullptr, 7, pitch, pan, volume);
    EXPECT_EQ(pitch, 1.0f);
    EXPECT_EQ(pan, 64.0f);
    EXPECT_EQ(volume, 0.0f);

    // The speaker volume is platform state shared with other tests, so it is saved here and put
    // back once both cases are read.
    const uint8_t saved = WPADGetSpeakerVolume();
    WPADSetSpeakerVolume(0);
    // Switch 0x3940 is answered from the remotes' speaker volume: volume 0 gives 0x3943 and volume
    // 40 gives 0x3942, without the game having set a value.
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectSwitch(&plain, nullptr, 0x3940), 0x3943);
    WPADSetSpeakerVolume(40);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectSwitch(&plain, nullptr, 0x3940), 0x3942);
    WPADSetSpeakerVolume(saved);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectSwitch(&plain, nullptr, 0x3941), -1);
    AUDIO_SetSwitchValue(0x3941, 2);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectSwitch(&plain, nullptr, 0x3941), 2) << "the game's own switch";
    // Game values are kept outside the fixture and would reach later tests if not forgotten here.
    AUDIO_ForgetGameValues();

    // Both objects get the same value, yet the inactive one reads 0. The value also belongs to its
    // parameter number: 3 was set, 4 reads the default.
    CSpecialAudioProperties::SetObjectMultiLayerValue(&plain, 3, 0.75f);
    CSpecialAudioProperties::SetObjectMultiLayerValue(&asleep, 3, 0.75f);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectMultiLayerParameter(&plain, nullptr, 3), 0.75f);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectMultiLayerParameter(&asleep, nullptr, 3), 0.0f);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectMultiLayerParameter(&plain, nullptr, 4), 0.0f);

    SND_tdstOccObstParam occlusion{};
    // A marker value: with no obstruction set, the callback must answer 0 and leave the structure
    // alone; once one is set, it writes 0 groups along with the obstruction.
    occlusion.ulNbOcclusionGroups = 5;
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectOccObst(&plain, nullptr, occlusion), 0);
    EXPECT_EQ(occlusion.ulNbOcclusionGroups, 5u) << "not written";
    CSpecialAudioProperties::SetSoundObstructionValueForObject(&plain, 0.4f);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectOccObst(&plain, nullptr, occlusion), 1);
    EXPECT_EQ(occlusion.ulNbOcclusionGroups, 0u);
    EXPECT_EQ(occlusion.fObstruction, 0.4f);

    // Filled with x so that a terminator that was not written would show in the comparison.
    // "Perso:" needs 7 of the 8 bytes; with size 6 there is room for 5 letters and the terminator.
    char text[8] = "xxxxxxx";
    CVuskCallbacks::CallbackObjectInfo(&plain, text, sizeof text);
    EXPECT_STREQ(text, "Perso:");
    CVuskCallbacks::CallbackObjectInfo(K_Object_Unlocalized, text, 6);
    EXPECT_STREQ(text, "Ghost") << "cut at the size, terminator included";
}

TEST_F(AudioListener, AListenerHearsMainActorsAndUnplacedSoundsButNotInactiveObjects) {
    TestObject actor, asleep(V(0, 0, 0), false), other;
    m_mainActors[1] = &actor;
    PAG_tdst_Generator_ generator{};
    // The generator is looked at before the object's activity: the same inactive object is heard
    // with a generator and unheard without one.
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectLink(&asleep, &generator, nullptr), 1);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectLink(K_Object_Unlocalized, nullptr, nullptr), 1);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectLink(&asleep, nullptr, nullptr), 0);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectLink(&actor, nullptr, nullptr), 1);
    EXPECT_EQ(CVuskCallbacks::CallbackSoundObjectLink(&other, nullptr, nullptr), 1) << "no inaudible sectors";
}

TEST_F(AudioListener, AMarkerRunsCallbackFourteenOnItsObjectOnly) {
    TestObject dancer, other;
    s_withCallback14 = &dancer;
    // Five markers, of which three name no game object: the unlocalised constant, null and the
    // 32-bit all-ones pointer. They must be skipped before the callback runner gets them.
    const SND_tdstWaveMarkerOccurence markers[] = {
        {&dancer, nullptr, "beat", 1.0f, 0.01f, 2.0f, 3},
        {K_Object_Unlocalized, nullptr, "ghost", 1.0f, 0.0f, 2.0f, 0},
        {nullptr, nullptr, "generator", 1.0f, 0.0f, 2.0f, 0},
        {reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu}), nullptr, "ghost in 32 bits", 1.0f, 0.0f, 2.0f, 0},
        {&other, nullptr, "beat", 1.0f, 0.0f, 2.0f, 4},
    };
    // The dancer's callback answers 1 and the other's 0, and both are still called in order; the
    // answer does not end the loop.
    CVuskCallbacks::CallbackWaveMarkers(5, markers);
    ASSERT_EQ(s_callbacks.size(), 2u) << "the unlocalised and generator markers are skipped";
    EXPECT_EQ(s_callbacks[0].object, &dancer);
    EXPECT_EQ(s_callbacks[0].callback, 14);
    EXPECT_EQ(s_callbacks[1].object, &other);
}

// The listener on a camera that looks along +y with its right along +x:
// a sound to its right is louder on the right, one to its left on the left,
// and the roll-off record of the object quietens it with the distance.
TEST_F(AudioListener, APositionedSoundPansAroundTheListener) {
    TestObject camera(V(0, 0, 0));
    camera.matrix.Ix = -1.0f;  // the tangent is the negated first row: +x
    camera.matrix.Jy = -1.0f;  // the normal, +y
    Micro().SetMicrophoneMode(e_MicrophoneOnOneObject);
    Micro().SetPosition(&camera, nullptr, 0.0f);
    // Orientation is set apart from the position; without it the listener would hear along the
    // default axes whatever the camera's matrix says.
    Micro().SetOrientation(&camera);
    void* const type = CVuskInterface::CreateMasterAudioType(0, nullptr);
    // Both stand sqrt(9 + 9), about 4.24, from the listener, so the roll-off takes the same amount
    // from each and the two measurements can be compared.
    TestObject right(V(3, 3, 0)), left(V(-3, 3, 0));

    ASSERT_NE(CVuskInterface::SendRequestSoundId(kTone, &right, type, 0.0f, nullptr), -1);
    const Levels toRight = Listen();
    // Listening once more with the result thrown away lets the rest of the first sound run out, so
    // it does not add to the second measurement.
    CVuskInterface::StopAllSounds(0.0f);
    (void)Listen();
    ASSERT_NE(CVuskInterface::SendRequestSoundId(kTone, &left, type, 0.0f, nullptr), -1);
    const Levels toLeft = Listen();
    // The far side may still carry some sound; the test asks only that the near side is at least
    // half as loud again.
    EXPECT_GT(toRight.right, 1.5 * toRight.left);
    EXPECT_GT(toLeft.left, 1.5 * toLeft.right);
    EXPECT_NEAR(toRight.right / toLeft.left, 1.0, 0.05) << "mirror images";
}

}  // namespace
}  // namespace audiotest
