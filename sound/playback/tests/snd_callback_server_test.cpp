// The small map, the callback server's registry and passes, the flyweight
// managers and the callback clients, driven by a counting test game.
#include <atomic>
#include <thread>
#include <vector>

#include "sound/playback/tests/snd_callback_test_support.h"

namespace {

using sndtest::TestGame;
using Vusk::CPosSpeedCallbackObject;
using Vusk::FlyweightManager;
using PosClient = Vusk::SingleCallbackClient<CPosSpeedCallbackObject>;

class CallbackServerTest : public sndtest::CallbackTest {
protected:
    // Calling it again for the same type swaps the functions and marks the type's shared objects.
    // Only the position function can be chosen; the speed function is the counting one in either
    // case.
    void InstallPosSpeed(void* type, Vusk::VectorFunction position = &TestGame::Position) {
        ASSERT_TRUE(Server().SetCallbacks<CPosSpeedCallbackObject>(
            type, Vusk::PosSpeedCallbackStruct{position, &TestGame::Speed}));
    }
};

TEST_F(CallbackServerTest, TheMapGrowsByTheGoldenRatioAndFindsEveryKeyAfter) {
    // The new capacity is the old one times 1.618, rounded up: 10 gives 16.18 and so 17, 256 gives
    // 414.2 and so 415. Even capacity 1 grows, to 2.
    const struct {
        uint32_t capacity;
        uint32_t grown;
    } cases[] = {{1, 2}, {10, 17}, {14, 23}, {23, 38}, {65, 106}, {256, 415}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        VuskFastMap<uint32_t, uint32_t> map(c.capacity);
        // One key more than fits, so the last insert causes exactly one growth. Each
        // InternalInsert in these map tests comes straight after a Find that missed the same key;
        // keep the two together and in that order.
        for (uint32_t k = 1; k <= c.capacity + 1; ++k) {
            ASSERT_EQ(map.Find(k), nullptr);
            ASSERT_NE(map.InternalInsert(k, k * 7), nullptr);
        }
        EXPECT_EQ(map.Capacity(), c.grown);
        // Looks up the keys from before and after the growth. The unsigned counter ends the loop
        // on reaching 0, before it could wrap.
        for (uint32_t k = c.capacity + 1; k >= 1; --k) {
            const uint32_t* value = map.Find(k);
            ASSERT_NE(value, nullptr) << k;
            EXPECT_EQ(*value, k * 7);
        }
    }
}

TEST_F(CallbackServerTest, RemovingMovesTheLastEntryAndRemembersTheMiss) {
    VuskFastMap<uint32_t, uint32_t> map(4);
    for (uint32_t k : {5u, 6u, 7u, 8u}) {
        map.Find(k);
        map.InternalInsert(k, k + 100);
    }
    // The entries 5, 6, 7, 8 become 5, 8, 7. Entry order is thus not insertion order once
    // something was removed, and code that removes while walking by index must look at the same
    // index again.
    map.Remove(6);
    ASSERT_EQ(map.Size(), 3u);
    EXPECT_EQ(map.Begin()[1].key, 8u) << "the last entry fills the hole";
    EXPECT_EQ(map.Find(6), nullptr);
    map.Remove(42);  // absent: nothing
    EXPECT_EQ(map.Size(), 3u);
    for (uint32_t k : {5u, 7u, 8u}) {
        ASSERT_NE(map.Find(k), nullptr);
        EXPECT_EQ(*map.Find(k), k + 100);
    }
    map.Remove(8);  // the last entry itself
    EXPECT_EQ(map.Find(8), nullptr);
    EXPECT_EQ(*map.Find(7), 107u);
}

TEST_F(CallbackServerTest, DynamicClientsShareOneObjectAndANonDynamicOneGetsItsOwn) {
    InstallPosSpeed(Type(1));
    const Vusk::Tuple2 key = Vusk::MakeTuple(Object(1), Object(2));
    PosClient first(Type(1)), second(Type(1)), third(Type(1));

    // The third argument chooses the mode: 1 takes the key's shared object, 0 a private one. With
    // 0 as the fourth argument a newly made object is read before the call returns.
    CPosSpeedCallbackObject* a = first.InitCallbackObject(0, key, 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Game().position, 1) << "a new object is read at once";
    CPosSpeedCallbackObject* b = second.InitCallbackObject(0, key, 1, 0);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(Game().position, 1) << "a shared object already holds data";
    CPosSpeedCallbackObject* c = third.InitCallbackObject(0, key, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->RefCount(), 1);
    EXPECT_EQ(Game().position, 2);
    EXPECT_TRUE(Server().IsRegistered(a));
    EXPECT_FALSE(Server().IsRegistered(c)) << "a private object is never registered";
    EXPECT_EQ(c->GetTypeId(), Type(1));

    // Each frame: every present function once per key; the private object
    // is left alone.
    for (int frame = 1; frame <= 3; ++frame) {
        // Both counters stand at 2 here, one read each for the shared and the private object when
        // they were made. A pass adds one to each for the shared key, however many clients hold
        // it, so frame 3 ends at 5.
        Server().ForceUpdateCallbackObjects();
        EXPECT_EQ(Game().position, 2 + frame);
        EXPECT_EQ(Game().speed, 2 + frame);
        a->GetPosition();
        b->GetSpeed();
        c->GetPosition();
        EXPECT_EQ(Game().position, 2 + frame) << "reads after the pass call nothing";
    }

    // New functions for the type: the shared object is marked, the private
    // one is not (it keeps its cached values).
    InstallPosSpeed(Type(1), &TestGame::OtherPosition);
    EXPECT_EQ(a->GetPosition()->x, -1.0f);
    EXPECT_EQ(c->GetPosition()->x, 1.0f);
}

TEST_F(CallbackServerTest, ReleasingTheLastHolderForgetsTheKeyEverywhere) {
    InstallPosSpeed(Type(1));
    // The manager belongs to the type, not to its objects, so this pointer is still good after the
    // last shared object has gone.
    FlyweightManager<CPosSpeedCallbackObject>* manager = Server().GetFlyweightManager<CPosSpeedCallbackObject>(Type(1));
    ASSERT_NE(manager, nullptr);
    const Vusk::Tuple2 key = Vusk::MakeTuple(Object(1), Object(2));
    {
        PosClient first(Type(1));
        {
            PosClient second(Type(1));
            ASSERT_NE(first.InitCallbackObject(0, key, 1, 0), nullptr);
            ASSERT_NE(second.InitCallbackObject(0, key, 1, 0), nullptr);
        }
        EXPECT_EQ(Server().KeyCount(), 1u) << "one holder left";
        EXPECT_EQ(manager->SharedObjectCount(), 1u);
        // Clears the change mark left by the registration, so that the mark seen after the block
        // can only come from the key being removed.
        Server().NotifyCallbackObjects();
        EXPECT_FALSE(Server().Changed()) << "the pass consumed the change mark";
    }
    EXPECT_EQ(Server().KeyCount(), 0u);
    EXPECT_TRUE(Server().Changed());
    EXPECT_EQ(manager->SharedObjectCount(), 0u);

    // The next shared request makes a new object, dirty and read at once.
    PosClient again(Type(1));
    ASSERT_NE(again.InitCallbackObject(0, key, 1, 1), nullptr);
    EXPECT_TRUE(again.Get()->IsDirty()) << "noRefresh leaves a new object dirty";
    // Still the single read of the first object: the new one has not called the game yet and will
    // do so when one of its values is asked for.
    EXPECT_EQ(Game().position, 1);
}

TEST_F(CallbackServerTest, ObjectsOfOneGameObjectAndTypeShareOneKeyAndGrowTheKeyMap) {
    InstallPosSpeed(Type(1));
    ASSERT_TRUE(Server().SetCallbacks<Vusk::OccObstCallbackObject>(Type(1), {&TestGame::OccObst}));
    std::vector<PosClient*> clients;
    for (uintptr_t n = 1; n <= 15; ++n) {
        clients.push_back(new PosClient(Type(1)));
        // The second half of the key is null and the game objects differ, so each client adds a
        // key of its own to the server.
        ASSERT_NE(clients.back()->InitCallbackObject(0, Vusk::MakeTuple(Object(n), nullptr), 1, 0), nullptr);
    }
    EXPECT_EQ(Server().KeyCount(), 15u);
    EXPECT_EQ(Server().KeyCapacity(), 23u) << "the 15th key grows the map from 14";
    Vusk::SingleCallbackClient<Vusk::OccObstCallbackObject> occ(Type(1));
    ASSERT_NE(occ.InitCallbackObject(0, Vusk::MakeTuple(Object(3), nullptr), 1, 0), nullptr);
    EXPECT_EQ(Server().KeyCount(), 15u) << "another kind of game object 3 joins its key";

    const int before = Game().position;
    Server().ForceUpdateCallbackObjects();
    EXPECT_EQ(Game().position, before + 15);
    // One call when the object was made and one in the pass. Sharing a key with a position object
    // does not stop either kind from being refreshed.
    EXPECT_EQ(Game().occObst, 2);
    for (PosClient* client : clients) delete client;
    // The key of game object 3 outlives its position client, because the occlusion object is still
    // registered under it.
    EXPECT_EQ(Server().KeyCount(), 1u);
}

TEST_F(CallbackServerTest, SetSharedDataMarksTheSharedObjectsOfAGrownManager) {
    InstallPosSpeed(Type(1));
    FlyweightManager<CPosSpeedCallbackObject>* manager = Server().GetFlyweightManager<CPosSpeedCallbackObject>(Type(1));
    ASSERT_NE(manager, nullptr);
    std::vector<SndVorn::RefCountedPtr<CPosSpeedCallbackObject>> held;
    // Held to the end of the test, since GetObject and UpdateUnsafe are called directly here
    // instead of through a client.
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
    for (uintptr_t n = 1; n <= 300; ++n) {
        held.push_back(manager->GetObject(Vusk::MakeTuple(Object(n), Object(1)), Vusk::eFlyweightShared));
        // New objects are born dirty. Updating each one makes it clean, so that the dirty check
        // after SetSharedData proves something.
        held.back()->UpdateUnsafe();
        ASSERT_FALSE(held.back()->IsDirty());
    }
    EXPECT_EQ(manager->SharedObjectCapacity(), 415u) << "256 grew to 415 on the 257th";
    // Key 7 already has a shared object. The private one exists beside it and does not replace it,
    // as the lookups below show.
    SndVorn::RefCountedPtr<CPosSpeedCallbackObject> mine =
        manager->GetObject(Vusk::MakeTuple(Object(7), Object(1)), Vusk::eFlyweightUnshared);
    mine->UpdateUnsafe();
    for (uintptr_t n = 1; n <= 300; ++n) {
        EXPECT_EQ(manager->GetObject(Vusk::MakeTuple(Object(n), Object(1)), Vusk::eFlyweightShared).GetPtr(),
                  held[n - 1].GetPtr());
    }
    // Exchanging the functions marks the shared objects but calls no game function; each object
    // reads again when it is next asked or updated.
    manager->SetSharedData({&TestGame::OtherPosition, nullptr});
    for (const auto& object : held) EXPECT_TRUE(object->IsDirty());
    EXPECT_FALSE(mine->IsDirty()) << "a private object is not marked";
    // Mode 2 is neither shared nor unshared, and the manager answers with null instead of falling
    // back to one of them.
    EXPECT_EQ(
        manager->GetObject(Vusk::MakeTuple(Object(1), Object(1)), static_cast<Vusk::FlyweightManagerMode>(2)).GetPtr(),
        nullptr);
    // Cleared by hand while the lock is still held. The lock is declared after the vector, so at
    // the end of the scope it would be released before the vector's destructor ran.
    held.clear();
    mine.Reset();
    EXPECT_EQ(manager->SharedObjectCount(), 0u);
}

TEST_F(CallbackServerTest, ModeChangesExchangePrivateCopiesAndTheSharedObject) {
    InstallPosSpeed(Type(1));
    const Vusk::Tuple2 key = Vusk::MakeTuple(Object(1), Object(2));
    PosClient user(Type(1)), other(Type(1));
    CPosSpeedCallbackObject* shared = user.InitCallbackObject(0, key, 1, 0);
    ASSERT_EQ(other.InitCallbackObject(0, key, 1, 0), shared);

    // Swaps the client's reference to the shared object for a private copy. The other client keeps
    // the shared object alive and registered, now with a count of 1.
    user.SetDynamic(0);
    CPosSpeedCallbackObject* copy = user.Get();
    ASSERT_NE(copy, shared);
    EXPECT_EQ(copy->GetPosition()->y, 2.0f) << "the copy carries the cached values";
    EXPECT_EQ(copy->GetTypeId(), Type(1));
    EXPECT_FALSE(copy->IsDirty()) << "turned off";
    EXPECT_EQ(shared->RefCount(), 1);
    EXPECT_TRUE(Server().IsRegistered(shared)) << "the other user's object stays";

    const int reads = Game().position;
    Server().ForceUpdateCallbackObjects();
    copy->GetPosition();
    EXPECT_EQ(Game().position, reads + 1) << "only the shared object refreshed";

    // The client gives up its private copy for the key's shared object, so the raw pointer in copy
    // must not be followed from here on.
    user.SetDynamic(1);
    EXPECT_EQ(user.Get(), shared) << "back to the key's shared object";
    EXPECT_EQ(shared->RefCount(), 2);
}

TEST_F(CallbackServerTest, UnknownTypesAndKindsAreRefused) {
    PosClient client(Type(9));
    // No table was ever installed for Type(9), so there is no manager to ask: the client returns
    // null and goes on holding nothing.
    EXPECT_EQ(client.InitCallbackObject(0, Vusk::MakeTuple(Object(1), nullptr), 1, 0), nullptr);
    EXPECT_EQ(client.Get(), nullptr);
    ASSERT_TRUE(Server().SetCallbacks<Vusk::RolloffCallbackObject>(Type(9), {&TestGame::Rolloff}));
    EXPECT_EQ(Server().GetFlyweightManager<CPosSpeedCallbackObject>(Type(9)), nullptr)
        << "the type knows another kind only";
    auto* rolloff = Server().GetFlyweightManager<Vusk::RolloffCallbackObject>(Type(9));
    ASSERT_NE(rolloff, nullptr);
    // A null function is a valid entry of a table. The manager's address must not change on
    // reinstalling, because clients and callers may still hold it.
    ASSERT_TRUE(Server().SetCallbacks<Vusk::RolloffCallbackObject>(Type(9), {nullptr}));
    EXPECT_EQ(Server().GetFlyweightManager<Vusk::RolloffCallbackObject>(Type(9)), rolloff)
        << "installing again keeps the manager and replaces its functions";
    EXPECT_EQ(rolloff->GetSharedData().pfnRolloff, nullptr);
    EXPECT_EQ(Vusk::TheFlyweightManagerFactory()->ManagerCount(), 1u);
    client.SetDynamic(1);  // no manager: nothing happens
    // Destroys the type's manager too, so the rolloff pointer is dead after this line.
    Server().DestroyType(Type(9));
    EXPECT_FALSE(Server().KnowsType(Type(9)));
    EXPECT_EQ(Vusk::TheFlyweightManagerFactory()->ManagerCount(), 0u);
}

TEST_F(CallbackServerTest, GrowableClientsAddNullSlotsAndPassThemOverInModeChanges) {
    using Flag = Vusk::MultiLayerActivationFlagCallbackObject;
    ASSERT_TRUE(Server().SetCallbacks<Flag>(Type(1), {nullptr}));
    Vusk::MultipleCallbackClient<Flag, int32_t, Vusk::McArrayTag> layers(Type(1));
    auto& slots = layers.GetStorage();
    ASSERT_NE(slots.Get(3), nullptr);
    EXPECT_EQ(slots.Count(), 4u) << "asking for index 3 makes four slots";
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
        auto shared =
            layers.GetFlyweightManager()->GetObject(Vusk::MakeTuple(Object(1), Object(2), 7u), Vusk::eFlyweightShared);
        // Register receives only the object, and the server's key is made of game object and type,
        // so the type id has to be set first.
        shared->SetTypeId(Type(1));
        ASSERT_TRUE(Server().Register(shared.GetPtr()));
        // The slot takes its own reference. When the block ends the local one goes, leaving the
        // slot as the last holder, which the key count of 0 further down relies on.
        ASSERT_TRUE(slots.Set(1, shared));
    }
    // Kept for the comparison only: SetDynamic below destroys the object it points to.
    Flag* shared = slots.At(1).GetPtr();
    layers.SetDynamic(0);
    EXPECT_NE(slots.At(1).GetPtr(), shared) << "a private copy took its place";
    EXPECT_FALSE(slots.At(0)) << "null slots are passed over";
    EXPECT_EQ(Server().KeyCount(), 0u) << "the shared object died with its last holder";

    Vusk::MultipleCallbackClient<Flag, uint32_t, Vusk::McMapTag> parameters(Type(1), 2);
    // The array form would make 100 slots for index 99, while the map form adds a single entry
    // whose pointer is null.
    ASSERT_NE(parameters.GetStorage().Get(99), nullptr);
    EXPECT_EQ(parameters.GetStorage().Count(), 1u) << "a missing key is added, empty";
}

// Under ThreadSanitizer: holders on another thread drop the last references
// of shared objects without the lock while this thread asks the manager.
TEST_F(CallbackServerTest, LastReferencesDroppedOnAnotherThreadLeaveTheManagerWhole) {
    InstallPosSpeed(Type(1));
    FlyweightManager<CPosSpeedCallbackObject>* manager = Server().GetFlyweightManager<CPosSpeedCallbackObject>(Type(1));
    ASSERT_NE(manager, nullptr);
    std::vector<SndVorn::RefCountedPtr<CPosSpeedCallbackObject>> held;
    {
        // The lock covers the building of the objects and is given back before the dropper starts.
        // The vector is not resized after that; the thread only empties its elements.
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
        for (uintptr_t n = 1; n <= 100; ++n) {
            held.push_back(manager->GetObject(Vusk::MakeTuple(Object(n), nullptr), Vusk::eFlyweightShared));
        }
    }
    std::thread dropper([&] {
        for (auto& object : held) object.Reset();
    });
    for (int i = 0; i < 200; ++i) {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
        // Object(1000) is not among the dropped keys, so this thread makes and destroys an object
        // of its own in each round while the other thread's removals go on. The pointer is
        // declared after the lock and is therefore released while the lock is held.
        auto mine = manager->GetObject(Vusk::MakeTuple(Object(1000), nullptr), Vusk::eFlyweightShared);
        ASSERT_TRUE(mine);
    }
    dropper.join();
    EXPECT_EQ(manager->SharedObjectCount(), 0u);
}

// An object that counts its marks and, on its first one, can register
// another object under a new key, as a game function might mid-pass.
class MarkCounter final : public Vusk::CallbackObjectHelper<1> {
public:
    MarkCounter(void* gameObject, void* type) : CallbackObjectHelper<1>(gameObject, nullptr) { SetTypeId(type); }
    void SetDirty() override {
        CallbackObjectHelper<1>::SetDirty();
        ++marks;
        // The count goes up before the test, so a later pass cannot register the object again.
        // This runs in the middle of the server's walk over its keys, and the new key changes the
        // map being walked.
        if (onFirstMark != nullptr && marks == 1) Vusk::TheCallbackServer()->Register(onFirstMark);
    }
    void UpdateSelf() override {}
    int marks = 0;
    // Not owned: the test keeps the object alive through a counted pointer of its own.
    MarkCounter* onFirstMark = nullptr;
};

TEST_F(CallbackServerTest, AKeyAddedDuringAMarkingPassRestartsTheWalkAndEveryObjectIsMarkedOnce) {
    std::vector<SndVorn::RefCountedPtr<MarkCounter>> objects;
    for (uintptr_t n = 1; n <= 6; ++n) {
        // n % 3 + 1 gives game objects 2, 3, 1, 2, 3, 1, hence two objects under each of three
        // keys.
        objects.emplace_back(VuskExt::Memory::New<MarkCounter>(Object(n % 3 + 1), Type(1)));
    }
    SndVorn::RefCountedPtr<MarkCounter> late(VuskExt::Memory::New<MarkCounter>(Object(50), Type(1)));
    // This object is of game object 3, the second key to be registered, and is itself the second
    // object of that key, so the map changes partway through the set-up of three keys.
    objects[4]->onFirstMark = late.GetPtr();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Server().Register(objects[i].GetPtr()));
    ASSERT_TRUE(Server().Register(objects[0].GetPtr())) << "again: no change";
    EXPECT_EQ(Server().KeyCount(), 3u) << "six objects of three game objects";

    // A plain restart would mark again what was reached before the new key came. The counts of 1
    // below show that a restarted walk passes over objects already marked in this pass.
    Server().NotifyCallbackObjects();
    EXPECT_EQ(Server().KeyCount(), 4u);
    for (const auto& object : objects) EXPECT_EQ(object->marks, 1);
    EXPECT_EQ(late->marks, 1) << "the key registered mid-pass is marked too";

    Server().NotifyCallbackObjects();
    EXPECT_EQ(objects[0]->marks, 2) << "the next pass marks again";
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
    objects.clear();
    late.Reset();
    EXPECT_EQ(Server().KeyCount(), 0u);
}

// Under ThreadSanitizer: one thread runs marking passes while another
// registers and releases objects of new keys.
TEST_F(CallbackServerTest, MarkingPassesRunBesideRegistrations) {
    InstallPosSpeed(Type(1));
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (uintptr_t n = 1; n <= 200; ++n) {
            PosClient client(Type(1));
            // The last argument leaves the object dirty and unread, so the check below holds
            // whether or not a marking pass got to it first.
            ASSERT_NE(client.InitCallbackObject(0, Vusk::MakeTuple(Object(n), nullptr), 1, 1), nullptr);
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
            EXPECT_TRUE(client.Get()->IsDirty());
        }
        done.store(true);
    });
    PosClient stays(Type(1));
    // A key beyond the registrar's 1 to 200. The object is read at once and so starts clean, which
    // makes its first dirty check depend on a pass.
    CPosSpeedCallbackObject* object = stays.InitCallbackObject(0, Vusk::MakeTuple(Object(1000), nullptr), 1, 0);
    ASSERT_NE(object, nullptr);
    int passes = 0;
    while (!done.load() || passes == 0) {
        Server().NotifyCallbackObjects();
        {
            SndVorn::AutoLock<SndVorn::BlockingLock> lock(Server().GetLock());
            EXPECT_TRUE(object->IsDirty()) << "every pass marks the key that stays";
            // Makes the object clean again, so that the next round's check needs a mark from the
            // next pass.
            object->UpdateUnsafe();
        }
        ++passes;
    }
    registrar.join();
    EXPECT_EQ(Server().KeyCount(), 1u);
}

}  // namespace
