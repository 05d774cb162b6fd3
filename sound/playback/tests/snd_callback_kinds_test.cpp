// The callback object kinds: which getter calls which game function, the
// post-processing rules (entry clamp, zero-answer resets, pitch, volume and
// pan from an event's words), and the micro object and manager.
#include <atomic>
#include <cmath>
#include <thread>

#include "sound/playback/tests/snd_callback_test_support.h"

namespace {

using sndtest::TestGame;

constexpr uint32_t kEventId = 0x10000042u;
// Static storage, because the object manager is handed this address in the pitch test while the
// rows rewrite the words in place. Word 0 carries the id, word 1 the kind, and words 3 to 5 the
// scales and offsets.
SND_tdstBlockEvent g_event;


class CallbackKindsTest : public sndtest::CallbackTest {
protected:
    // Installs the table on Type(1), then takes the server's lock and asks that kind's manager for
    // the key's shared object. A key that is still held gives back the same object with its cached
    // values, so a test that wants a fresh one lets go of the old one or changes the key. Make
    // itself never calls Register, which is why the tests below mark their objects by hand with
    // Notify.
    template <class X>
    SndVorn::RefCountedPtr<X> Make(const typename X::Key& key, const typename X::Record& table) {
        EXPECT_TRUE(Server().SetCallbacks<X>(Type(1), table));
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
        return Server().GetFlyweightManager<X>(Type(1))->GetObject(key, Vusk::eFlyweightShared);
    }
};

TEST_F(CallbackKindsTest, PitchVolumeAndPanFollowTheEventKindAndWords) {
    // The event is registered loaded; the second id is never loaded.
    const auto registered = Vusk::Private::ObjManager()->GetObjectInfoHandle(kEventId, &g_event);
    constexpr uint32_t kUnloadedId = kEventId + 1;
    struct Case {
        const char* why;
        uint32_t kind, w3, w4, w5;
        float pitch, pan, volume;
        SndReal expectedPitch, expectedVolume;
        uint8_t expectedPan;
    };
    const SndReal one = SND_C_RealOne;
    // Expected pitch and volume are 16.16 fixed point: 1.5 x 1.0 gives 0x18000. Kind 9 packs two
    // 8.8 halves in a word, scale above offset: 0x02000080 is 2.0 and 0.5, so a pitch of 1.0 gives
    // 2.5, or 0x28000, and 0x01004000 is 1.0 and 64, so a pan of 10 gives 74. The pan drops its
    // fraction, 64.5 to 64. What a kind does not derive keeps its starting value: pitch one,
    // volume 0, pan 64.
    const Case cases[] = {
        {"kind 5: pitch = coefficient x scale + offset", 5, 0x10000, 0, 0, 1.5f, 64.0f, 1.0f, 0x18000, 0, 64},
        {"kind 9 packs scale 1.0, offset 0 in word 3", 9, 0x01000000, 0, 0, 1.5f, 64.0f, 1.0f, 0x18000, 0, 64},
        {"kind 9 with words 3 and 5", 9, 0x02000080, 0, 0x01004000, 1.0f, 10.0f, 1.0f, 0x28000, 0, 74},
        {"kind 6: volume with an offset", 6, 0x10000, 0x20000, 0, 1.0f, 64.0f, 0.5f, one, 0x28000, 64},
        {"kind 7: pan in range", 7, 0x10000, 0, 0, 1.0f, 64.5f, 1.0f, one, 0, 64},
        {"kind 7: pan above 128 is 128", 7, 0x10000, 0, 0, 1.0f, 200.7f, 1.0f, one, 0, 128},
        {"kind 7: pan below 0 is 0", 7, 0x10000, 0, 0, 1.0f, -0.2f, 1.0f, one, 0, 0},
        {"kind 1 derives nothing", 1, 0x10000, 0x10000, 0x10000, 3.0f, 1.0f, 3.0f, one, 0, 64},
        {"a huge coefficient saturates", 5, 0x10000, 0, 0, 1e12f, 64.0f, 1.0f, 0x7FFFFFFF, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Wipes the previous row's words first. The event and the game's answers must both be in
        // place before the first getter below, since that read makes the one call and derives all
        // three values.
        g_event = {};
        g_event.aulWords[0] = kEventId;
        g_event.aulWords[1] = c.kind;
        g_event.aulWords[3] = c.w3;
        g_event.aulWords[4] = c.w4;
        g_event.aulWords[5] = c.w5;
        Game().pitch = c.pitch;
        Game().pan = c.pan;
        Game().volume = c.volume;
        // The key is the same in each row, yet each row gets a new object, because the previous
        // one lost its only holder at the end of the loop body. Were it kept, its cached values
        // would answer and the call count after the loop would fall short.
        auto object = Make<Vusk::PitchPanVolCallbackObject>(Vusk::MakeTuple(Object(1), Object(2), kEventId),
                                                            {&TestGame::ExtraCoef});
        ASSERT_TRUE(object);
        EXPECT_EQ(*object->Get_rPitch(), c.expectedPitch);
        EXPECT_EQ(*object->Get_rVol(), c.expectedVolume);
        EXPECT_EQ(*object->Get_ucPan(), c.expectedPan);
    }
    EXPECT_EQ(Game().extraCoef, static_cast<int>(std::size(cases))) << "one call per object, three reads each";

    // Without a loaded event the values stay as they were.
    Game().pitch = 2.0f;
    auto unloaded =
        Make<Vusk::PitchPanVolCallbackObject>(Vusk::MakeTuple(Object(5), Object(2), kUnloadedId), {&TestGame::ExtraCoef});
    EXPECT_EQ(*unloaded->Get_rPitch(), one);
    // The game function was called all the same: the raw 2.0 is stored, and only the step that
    // turns it into a pitch through the event's words is left out.
    EXPECT_EQ(unloaded->PitchCoefficient(), 2.0f);
}

TEST_F(CallbackKindsTest, MultitrackValuesAreFetchedPerGetterGroupAndPostProcessed) {
    // Set before the first getter, which caches the block. The game claims 20 entries where a
    // block holds 16, so a reader trusting the raw count would run four entries past the end.
    Game().mttEntries = 20;
    auto object = Make<Vusk::MTT3DCallbackObject>(Vusk::MakeTuple(Object(1), Object(2)),
                                                  {&TestGame::MttPos, &TestGame::MttOccObst, &TestGame::MttRolloff});
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->IsSetMttPos());
    EXPECT_TRUE(object->IsSetMttRolloff());
    EXPECT_EQ(object->GetMttPos()->ulNbEntries, 16u) << "20 entries are clamped to 16";
    EXPECT_EQ(Game().mttRolloff, 0) << "the position getter calls nothing else";
    // Either roll-off getter makes the call and stores both the answer and the block, so the one
    // that follows finds them cached and the order of the two does not matter.
    EXPECT_EQ(*object->GetRolloffReturn(), 1);
    const SND_tdstMultitrack3DRolloffParam* rolloff = object->GetRolloffParam();
    EXPECT_EQ(Game().mttRolloff, 1) << "answer and block come from one call";
    EXPECT_EQ(rolloff->entries[0].ulRolloff, 0x70000002u);
    EXPECT_EQ(rolloff->entries[1].ulRolloff, 0xFFFFFFFFu) << "untouched entries keep -1";

    EXPECT_EQ(object->GetOccObst()->entries[0].ulTrackId, 9u) << "an answer keeps the game's block";
    {
        // Notify marks the object by hand, under the server's lock. Without the mark the next
        // GetOccObst would return the cached block and the new answer would never be asked for.
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
        object->Notify();
    }
    // The game function still writes its block of 2 entries, with track 9 and obstruction 0.5 in
    // entry 0, before it returns 0. The values checked below can therefore only come from the
    // reset after the call: 16 entries, entry i naming track i, nothing obstructed.
    Game().mttOccAnswer = 0;
    const SND_tdstMultitrack3DOccObstParam* occ = object->GetOccObst();
    EXPECT_EQ(occ->ulNbEntries, 16u) << "a zero answer resets to the default block";
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(occ->entries[i].ulTrackId, i);
        EXPECT_EQ(occ->entries[i].occObst.fObstruction, 0.0f);
    }
    EXPECT_EQ(Game().mttOccObst, 2);
}

TEST_F(CallbackKindsTest, OcclusionResetsOnAZeroAnswerAndReadsOncePerMark) {
    for (int32_t answer : {1, 0}) {
        SCOPED_TRACE(answer);
        TestGame::Reset();
        Game().occObstAnswer = answer;
        // The answer also picks the key, Object(2) for 1 and Object(1) for 0, so the two rounds
        // cannot share an object.
        auto object =
            Make<Vusk::OccObstCallbackObject>(Vusk::MakeTuple(Object(1 + answer), Object(2)), {&TestGame::OccObst});
        // The pointer leads into the object's own record and is read after the second getter call.
        // On a zero answer the reset covers the group count and the obstruction, 3 and 0.75
        // becoming 0, but not the group array, so a reader has to go by the count.
        const SND_tdstOccObstParam* record = object->GetOccObst();
        object->GetOccObst();
        EXPECT_EQ(Game().occObst, 1) << "a second read calls nothing";
        EXPECT_EQ(record->ulNbOcclusionGroups, answer != 0 ? 3u : 0u);
        EXPECT_EQ(record->fObstruction, answer != 0 ? 0.75f : 0.0f);
        EXPECT_EQ(record->aulOcclusionGroups[0], 0xABCDu) << "the groups stay as the game wrote them";
        {
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
            object->Notify();
        }
        object->GetOccObst();
        EXPECT_EQ(Game().occObst, 2) << "after a mark the next read calls again";
    }
}

TEST_F(CallbackKindsTest, RollOffSwitchAndAbsentFunctions) {
    auto rolloff = Make<Vusk::RolloffCallbackObject>(Vusk::MakeTuple(Object(1), Object(2)), {&TestGame::Rolloff});
    EXPECT_TRUE(rolloff->IsSetRolloff());
    // The return value and the roll-off come from the same call, whichever is asked for first,
    // hence the count of 1 after both.
    EXPECT_EQ(*rolloff->GetReturnValue(), 1);
    EXPECT_EQ(*rolloff->GetRolloff(), 0x70000001u);
    EXPECT_EQ(Game().rolloff, 1);

    // The third part of the key is handed to the game function as its id, and the test game
    // answers ten times that: 7 gives 70. The second read comes from the cache.
    auto sw = Make<Vusk::SwitchCallbackObject>(Vusk::MakeTuple(Object(1), Object(2), 7u), {&TestGame::Switch});
    EXPECT_EQ(*sw->GetSwitchValue(), 70);
    EXPECT_EQ(*sw->GetSwitchValue(), 70);
    EXPECT_EQ(Game().switchValue, 1);

    // A type that gave no roll-off function: the users test IsSet; a read
    // regardless leaves the value as made instead of calling a null function.
    auto none = Make<Vusk::RolloffCallbackObject>(Vusk::MakeTuple(Object(3), Object(2)), {nullptr});
    // Make has put the empty table on Type(1) as a whole, so checks that need the first object's
    // function belong above this point.
    EXPECT_FALSE(none->IsSetRolloff());
    EXPECT_EQ(*none->GetRolloff(), 0xFFFFFFFFu);
}

TEST_F(CallbackKindsTest, MicroNormalsAndTangentsAreNormalisedOutsideTheirBand) {
    // The norm is an estimate, not the true length: the larger part plus half the smaller, so {3,
    // 4, 0} gives 4 + 1.5 = 5.5 where the length is 5, and the divided vector comes out about 0.91
    // long. A norm near one, such as 0.6 + 0.3 = 0.9, leaves the vector untouched, while 0.5 and 2
    // cause a division. A zero vector has no direction and becomes {1, 0, 0}, with 65536 as its
    // norm.
    const struct {
        SND_tdstVectorFloat in;
        SND_tdstVectorFloat out;
        float norm;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 65536.0f},
        {{0, 0, 2}, {0, 0, 1}, 2.0f},
        {{0, 0, 0.5f}, {0, 0, 1}, 0.5f},
        {{0.6f, 0.6f, 0}, {0.6f, 0.6f, 0}, 0.9f},
        {{3, 4, 0}, {3 / 5.5f, 4 / 5.5f, 0}, 5.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
        // A copy, since NormalizeVector changes its argument in place and returns the norm it
        // found beforehand.
        SND_tdstVectorFloat v = c.in;
        EXPECT_FLOAT_EQ(Vusk::MicroCallbackObject::NormalizeVector(v), c.norm);
        EXPECT_FLOAT_EQ(v.x, c.out.x);
        EXPECT_FLOAT_EQ(v.y, c.out.y);
        EXPECT_FLOAT_EQ(v.z, c.out.z);
    }
    EXPECT_NEAR(cases[4].out.x, 0.5454545f, 1e-6f);
    EXPECT_NEAR(cases[4].out.y, 0.7272727f, 1e-6f);
}

class MicroManagerTest : public sndtest::CallbackTest {
protected:
    // The micro functions go under the null type. Position and speed share one test function, as
    // do normal and tangent, so one full read of a micro adds two to each of the two counters.
    static void InstallMicroFunctions() {
        ASSERT_TRUE(Server().SetCallbacks<Vusk::MicroCallbackObject>(
            nullptr, SND_tdstAllRetSoundMicro{&TestGame::MicroPosition, &TestGame::MicroPosition,
                                              &TestGame::MicroNormal, &TestGame::MicroNormal}));
    }
    static Vusk::MicroManager& Manager() { return *Vusk::TheMicroManager(); }
};

TEST_F(MicroManagerTest, EachMicroHasOneSharedObjectRefreshedByTheFramePass) {
    EXPECT_FALSE(Manager().RegisterMicroHandle(Object(1))) << "no micro functions installed yet";
    InstallMicroFunctions();
    ASSERT_TRUE(Manager().RegisterMicroHandle(Object(1)));
    ASSERT_TRUE(Manager().RegisterMicroHandle(Object(2)));
    // Registering a handle again succeeds but adds no second reference, which the count of 2
    // further down depends on.
    ASSERT_TRUE(Manager().RegisterMicroHandle(Object(1)));
    auto first = Manager().GetMicroCallbackObject(Object(1));
    auto second = Manager().GetMicroCallbackObject(Object(2));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.GetPtr(), second.GetPtr());
    EXPECT_EQ(first->RefCount(), 2) << "the map keeps one reference, this test the other";
    EXPECT_EQ(Game().microPosition, 0) << "registration reads nothing";

    // Twice unit length and set before the pass, so the 1.0 read back for normal and tangent shows
    // that the pass normalised them.
    Game().microNormalAnswer = {0, 0, 2};
    Server().ForceUpdateCallbackObjects();
    EXPECT_EQ(Game().microPosition, 4) << "position and speed of two micros";
    const int calls = Game().microPosition + Game().microNormal;
    for (int read = 0; read < 2; ++read) {
        // A zero vector put through NormalizeVector would come back with x = 1, so the 0 here
        // shows that the position took another path.
        EXPECT_EQ(first->GetPosition()->x, 0.0f) << "a position is never normalised";
        EXPECT_EQ(first->GetSpeed()->z, 0.0f);
        EXPECT_EQ(first->GetNormal()->z, 1.0f);
        EXPECT_EQ(first->GetTangeant()->z, 1.0f);
    }
    EXPECT_EQ(Game().microPosition + Game().microNormal, calls) << "reads after the pass call nothing";

    EXPECT_FALSE(Manager().GetMicroCallbackObject(Object(3))) << "never registered";
    // Takes away the map's reference only. The object stays alive, and its key stays in the
    // server, until the test lets go as well; after that the key of Object(2) is the one left.
    Manager().UnregisterMicroHandle(Object(1));
    EXPECT_FALSE(Manager().GetMicroCallbackObject(Object(1)));
    EXPECT_EQ(first->RefCount(), 1) << "only this test holds it now";
    first.Reset();
    EXPECT_EQ(Server().KeyCount(), 1u) << "the dead micro left the server";
}

TEST_F(MicroManagerTest, ANonDynamicMicroGetsAPrivateObjectReadOnce) {
    InstallMicroFunctions();
    // Has to come before the registration, which picks between a shared and a private object. A
    // private one is read on the spot, as no frame pass will reach it later.
    Server().MarkAsNonDynamic(nullptr, Object(5), true);
    ASSERT_TRUE(Manager().RegisterMicroHandle(Object(5)));
    auto object = Manager().GetMicroCallbackObject(Object(5));
    ASSERT_TRUE(object) << "readers never meet a null object";
    EXPECT_FALSE(Server().IsRegistered(object.GetPtr()));
    EXPECT_EQ(Game().microNormal, 2) << "normal and tangent read at registration";
    EXPECT_EQ(object->GetTangeant()->z, 1.0f);
    Server().ForceUpdateCallbackObjects();
    object->GetNormal();
    EXPECT_EQ(Game().microNormal, 2) << "never refreshed";
}

// Under ThreadSanitizer: readers of the micro map while another thread
// registers micros and makes the map grow.
TEST_F(MicroManagerTest, ReadsOfTheMicroMapAreSafeWhileItGrows) {
    InstallMicroFunctions();
    // Registered before the thread starts, so a lookup that misses during the loop can only mean
    // that growth lost an entry.
    ASSERT_TRUE(Manager().RegisterMicroHandle(Object(1)));
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (uintptr_t n = 2; n <= 100; ++n) EXPECT_TRUE(Manager().RegisterMicroHandle(Object(n)));
        done.store(true);
    });
    int reads = 0;
    // The second condition forces at least one lookup even when the registrar finishes before this
    // thread gets going.
    while (!done.load() || reads == 0) {
        auto object = Manager().GetMicroCallbackObject(Object(1));
        ASSERT_TRUE(object);
        {
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
            object.Reset();
        }
        ++reads;
    }
    registrar.join();
    EXPECT_TRUE(Manager().GetMicroCallbackObject(Object(100)));
}

}  // namespace
