// The object manager: load and reference counting, entry recycling and
// iteration, soft and hard reloads keeping the index, run-time ids, the
// refused 256th load, and the soft-reload byte ranges.
#include <cstdlib>
#include <map>
#include <vector>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_objects.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

using Vusk::Private::ObjectHandle;
using Vusk::Private::ObjectInfoHandle;
using Vusk::Private::ObjectManager;
using Vusk::Private::ObjManager;

// A test record: the id and a value; a reload may change the value in place.
struct Record {
    // Bytes 0 to 3. No declared range covers them, so a fresh record with another id could not be
    // soft reloaded.
    uint32_t id;
    // Bytes 4 to 7, exactly the range {4, 8} that SoftReload declares as free to change.
    uint32_t value;
    // Bytes 8 to 11, past that range: a change here makes SoftReload refuse and forces a hard
    // reload.
    uint32_t layout;
};

// Plays the part of the object factory. The loader table takes plain function pointers, so the
// callbacks are static and reach their shared state through Get().
struct TestLoader {
    static TestLoader& Get() {
        static TestLoader loader;
        return loader;
    }
    std::map<uint32_t, Record> disc;  // what a load of the id gives
    int loads = 0;
    // One entry per Unload call, in call order, so back() is the reason given for the latest one.
    std::vector<ObjectManagerUnloadType> unloads;

    // An unknown id returns null before the counter moves, so loads counts only loads that gave a
    // record. The result is a heap copy: a later edit of disc does not reach a loaded object until
    // it is reloaded.
    static void* Load(uint32_t id, const void*, uint32_t, uint32_t* userData) {
        auto it = Get().disc.find(id);
        if (it == Get().disc.end()) return nullptr;
        ++Get().loads;
        *userData = SND_C_ObjectClassSoundData;
        return new Record(it->second);
    }
    // The type is recorded first, for records that are not owned too. Only then is the record
    // deleted, and only if this loader allocated it: the run-time test registers records that live
    // on its stack.
    static void Unload(uint32_t, void* record, uint32_t userData, ObjectManagerUnloadType type) {
        Get().unloads.push_back(type);
        if (userData != SND_C_UserDataNotOwnedSoundData) delete static_cast<Record*>(record);
    }
    // The check runs before anything is written, so a refusal leaves the current record as it was.
    // When it passes, the whole record is copied into the existing storage, which is why pointers
    // to it stay valid.
    static bool SoftReload(uint32_t, void* current, uint32_t, const void* fresh, uint32_t) {
        const _SND_tdstValidDataAddress value{4, 8};
        if (!IsSoftReloadPossible(current, fresh, sizeof(Record), &value, 1)) return false;
        *static_cast<Record*>(current) = *static_cast<const Record*>(fresh);
        return true;
    }
};

class ObjectManagerTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // The loader is one static object for the whole program, so a blank one is assigned here
        // to keep loads and disc contents of an earlier test out of this one.
        TestLoader::Get() = TestLoader();
        SND_g_ObjectLoader = {&TestLoader::Load, &TestLoader::Unload, &TestLoader::SoftReload, nullptr, nullptr};
    }
    void TearDown() override {
        // The manager goes while the test loader is still installed, so that any record it gives
        // up now reaches the Unload that matches its allocation. Only then is the atomic loader
        // put back.
        ObjectManager::ReleaseInstance();
        SND_g_ObjectLoader = SND_C_AtomicObjectLoader;
        SoundBaseTest::TearDown();
    }
    static TestLoader& Disc() { return TestLoader::Get(); }
    // Walks the manager with its own iterator, so the ids come in the iterator's order and not in
    // the order of the calls that made them.
    static std::vector<uint32_t> LiveIds() {
        std::vector<uint32_t> ids;
        for (auto it = ObjManager()->begin(); it != ObjManager()->end(); ++it) ids.push_back(it.GetObjectId());
        return ids;
    }
};

TEST_F(ObjectManagerTest, UnknownIdsMakeEmptyEntriesThatGoWithTheirLastReference) {
    ObjectManager& m = *ObjManager();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(LiveIds().empty());
    EXPECT_FALSE(m.GetObjectHandle(SND_C_NullObjectId)) << "the null id has no entry";
    {
        const ObjectInfoHandle a = m.GetObjectHandle(0x10);
        const ObjectInfoHandle b = m.GetObjectHandle(0x20);
        const ObjectInfoHandle c = m.GetObjectHandle(0x30);
        EXPECT_EQ(a.GetInternalIndex(), 1u);
        EXPECT_EQ(m.size(), 3u);
        EXPECT_FALSE(a.IsLoaded());
        const ObjectInfoHandle again = m.GetObjectHandleNoCreate(0x20);
        EXPECT_TRUE(again == b);
        // Two handles point at 0x20 here, b and again: the look-up without creation adds a
        // reference just as the creating one does.
        EXPECT_EQ(b.GetRefCount(), 2u);
    }
    EXPECT_EQ(m.size(), 0u) << "every entry was recycled with its last reference";
    EXPECT_FALSE(m.GetObjectHandleNoCreate(0x20));
    // The handles above are destroyed in reverse order: again, c, b, then a. The index of a, 1, is
    // therefore the last one freed and the first one handed out.
    const ObjectInfoHandle keep = m.GetObjectHandle(0x40);
    EXPECT_EQ(keep.GetInternalIndex(), 1u) << "the most recently freed index is reused first";
    {
        const ObjectInfoHandle gone = m.GetObjectHandle(0x50);
        const ObjectInfoHandle last = m.GetObjectHandle(0x60);
    }
    // Of the two handles just destroyed, gone went last, so its index is the one reused here and
    // the index of last stays free.
    const ObjectInfoHandle tail = m.GetObjectHandle(0x70);
    EXPECT_EQ(LiveIds(), (std::vector<uint32_t>{0x40, 0x70})) << "iteration skips the free indexes";
    EXPECT_EQ(m.get(0x70).GetIndex(), tail.GetInternalIndex());
    EXPECT_TRUE(m.get(0x50) == m.end());
}

TEST_F(ObjectManagerTest, OnlyTheLoadCountLoadsAndUnloads) {
    Disc().disc[0x10] = {0x10, 1, 0};
    ObjectManager& m = *ObjManager();
    {
        // The entry exists while ref lives, but holds no record, and it goes at the end of this
        // block.
        const ObjectHandle<Record> ref(m.GetObjectHandle(0x10));
        EXPECT_EQ(ref.GetNativePtr(), nullptr) << "a reference never loads";
        EXPECT_EQ(Disc().loads, 0);
    }
    {
        const ObjectInfoHandle first = m.LoadObject(0x10, nullptr, 0);
        const ObjectInfoHandle second = m.LoadObject(0x10, nullptr, 0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.GetLoadCount(), 2u);
        EXPECT_EQ(Disc().loads, 1) << "one factory load for two loads";
        EXPECT_EQ(first.GetUserData(), SND_C_ObjectClassSoundData);
        // The load count falls from 2 to 1, so the record must survive this call; the next one
        // takes it to 0 and frees it.
        EXPECT_EQ(m.UnloadObject(0x10), SND_C_ResultOk);
        EXPECT_NE(first.GetObjectInternal(), nullptr) << "still loaded once";
        EXPECT_EQ(m.UnloadObject(0x10), SND_C_ResultOk);
        EXPECT_EQ(first.GetObjectInternal(), nullptr);
        // Two UnloadObject calls reach the loader as a single unload, the one that brought the
        // count to zero.
        EXPECT_EQ(Disc().unloads, std::vector<ObjectManagerUnloadType>{OBJECT_UNLOAD_ORDINARY});
        // The entry still exists because first and second refer to it, hence a different result
        // from the one below, where the id itself is no longer known.
        EXPECT_EQ(m.UnloadObject(0x10), SND_C_ResultUnexpected) << "held by a handle, no load left";
    }
    EXPECT_EQ(m.UnloadObject(0x10), SND_C_ResultUnknownObject) << "the entry went with the handles";
    EXPECT_FALSE(m.LoadObject(0x99, nullptr, 0)) << "the factory cannot load it";
    EXPECT_EQ(m.size(), 0u) << "a failed load of an unknown id leaves no entry";
}

TEST_F(ObjectManagerTest, TheNullHandleCountsAsLoadedAndReloadsNothing) {
    const ObjectInfoHandle null;
    EXPECT_TRUE(null.IsLoaded());
    EXPECT_EQ(null.Reload(), SND_C_ResultNothingDone);
    // For an entry without a record the handle's Reload answers that nothing was done, while the
    // manager's ReloadObject on the same id answers Ok. Only an id without an entry is an error.
    const ObjectInfoHandle empty = ObjManager()->GetObjectHandle(0x10);
    EXPECT_EQ(empty.Reload(), SND_C_ResultNothingDone) << "not loaded";
    EXPECT_EQ(ObjManager()->ReloadObject(0x10, nullptr, 0), SND_C_ResultOk) << "nothing to reload";
    EXPECT_EQ(ObjManager()->ReloadObject(0x11, nullptr, 0), SND_C_ResultUnknownObject);
}

TEST_F(ObjectManagerTest, ReloadsKeepTheIndexAndASoftReloadKeepsTheAddress) {
    Disc().disc[0x10] = {0x10, 1, 0};
    ObjectManager& m = *ObjManager();
    const ObjectInfoHandle loaded = m.LoadObject(0x10, nullptr, 0);
    // Both handles refer to one entry, so view sees whatever record the entry holds after each
    // reload.
    const ObjectHandle<Record> view(loaded);
    const Record* before = view.GetNativePtr();

    Disc().disc[0x10].value = 2;  // inside the range a soft reload may change
    EXPECT_EQ(m.ReloadObject(0x10, nullptr, 0), SND_C_ResultOk);
    EXPECT_EQ(view.GetNativePtr(), before);
    EXPECT_EQ(view->value, 2u);
    // The reload loaded a second copy, took its bytes over into the old record and then discarded
    // the copy, so the unload concerns the new record and not the one in use.
    EXPECT_EQ(Disc().unloads.back(), OBJECT_UNLOAD_DISCARD_NEW_COPY);

    Disc().disc[0x10].layout = 9;  // outside it: a new record
    EXPECT_EQ(loaded.Reload(), SND_C_ResultOk);
    EXPECT_EQ(view->layout, 9u);
    EXPECT_EQ(view.GetInternalIndex(), loaded.GetInternalIndex());
    // SoftReload refused because bytes 8 to 11 differ, so this time the old record was the one
    // unloaded. The handles stay good because they hold the index and not the address.
    EXPECT_EQ(Disc().unloads.back(), OBJECT_UNLOAD_REPLACED_COPY);
    EXPECT_EQ(loaded.GetLoadCount(), 1u);

    Disc().disc.erase(0x10);
    EXPECT_EQ(m.ReloadObject(0x10, nullptr, 0), SND_C_ResultFail);
    EXPECT_EQ(view.GetNativePtr(), nullptr) << "a failed reload leaves it unloaded";
    EXPECT_EQ(loaded.GetLoadCount(), 1u) << "with its counts unchanged";
    // The count of 1 outlives the failed reload, so the owner of the load still has to give it
    // back and gets Ok for it.
    EXPECT_EQ(m.UnloadObject(0x10), SND_C_ResultOk);
}

TEST_F(ObjectManagerTest, RunTimeObjectsTakeIdsInOrderAndGoWithTheirLastReference) {
    // Both records are declared before the handles and so are destroyed after them: the manager
    // keeps their addresses and does not copy them.
    Record a{0, 0, 0};
    Record b{0, 0, 0};
    // Not const, unlike second, because the test releases it by hand below.
    ObjectInfoHandle first = ObjManager()->CreateObjectInternal(&a, SND_C_UserDataNotOwnedSoundData);
    const ObjectInfoHandle second = ObjManager()->CreateObjectInternal(&b, SND_C_UserDataNotOwnedSoundData);
    EXPECT_EQ(first.GetObjectId(), 0x80000000u);
    EXPECT_EQ(second.GetObjectId(), 0x80000001u);
    EXPECT_EQ(first.GetObjectInternal(), &a);
    EXPECT_TRUE(Disc().unloads.empty());
    first.Release();
    EXPECT_EQ(Disc().unloads.size(), 1u) << "registered with a record but never loaded: unloaded with its reference";
    EXPECT_EQ(ObjManager()->size(), 1u);
}

TEST_F(ObjectManagerTest, The256thLoadIsRefusedInsteadOfWrapping) {
    Disc().disc[0x10] = {0x10, 1, 0};
    std::vector<ObjectInfoHandle> held;
    // Each turn adds one load and one handle, which takes the load count to 255, the largest value
    // it accepts.
    for (int i = 0; i < 255; ++i) held.push_back(ObjManager()->LoadObject(0x10, nullptr, 0));
    EXPECT_EQ(held.back().GetLoadCount(), 255u);
    EXPECT_FALSE(ObjManager()->LoadObject(0x10, nullptr, 0));
    EXPECT_EQ(held.back().GetLoadCount(), 255u);
    EXPECT_NE(held.back().GetObjectInternal(), nullptr) << "the object in use stays loaded";
    // The refused load added nothing, so exactly 255 unloads succeed. The handles in held keep the
    // entry alive, which allows the look at the empty record afterwards.
    for (int i = 0; i < 255; ++i) EXPECT_EQ(ObjManager()->UnloadObject(0x10), SND_C_ResultOk);
    EXPECT_EQ(held.back().GetObjectInternal(), nullptr);
}

TEST(SoftReloadRangesTest, OnlyDifferencesInsideTheRangesAreAllowed) {
    const uint8_t old[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        // Index of the byte to alter; 8 lies past the record and means that no byte is altered.
        uint8_t changedAt;
        uint32_t rangeCount;
        bool possible;
        const char* why;
    };
    // Each pair is a start and an end that is not included: {2, 4} covers bytes 2 and 3, and {6,
    // 7} covers byte 6 alone. That is why a change at 4 or 7 is refused.
    const _SND_tdstValidDataAddress ranges[] = {{2, 4}, {6, 7}};
    const Case cases[] = {
        {8, 0, true, "identical records with no ranges"},
        {0, 0, false, "any difference with no ranges"},
        {2, 2, true, "the start of a range is inside"},
        {3, 2, true, "inside the first range"},
        {4, 2, false, "the end of a range is outside"},
        {6, 2, true, "inside the second range"},
        {7, 2, false, "past the second range"},
    };
    for (const Case& c : cases) {
        uint8_t fresh[8];
        std::copy(std::begin(old), std::end(old), fresh);
        // Flipping all eight bits makes the byte differ whatever its value was; byte 4, for
        // example, goes from 5 to 0xFA.
        if (c.changedAt < 8) fresh[c.changedAt] ^= 0xFF;
        EXPECT_EQ(IsSoftReloadPossible(old, fresh, 8, ranges, c.rangeCount), c.possible) << c.why;
    }
}

}  // namespace
