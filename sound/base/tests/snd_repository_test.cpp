// The repositories: first keys and key wrap, counted entries, the request
// position rule (-1.0 not handed out yet, -2.0 ended, -3.0 read as -1.0),
// the null volume line, removal from the middle and growth.
#include <atomic>

#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

// Pins down how the sound repositories hand out keys, count holders and find entries again. Each
// test reaches the shared repository through R(), so keys and entries made in one test would be
// seen by the next; TearDown destroys the instance for that reason, and does so before the base
// class ends the sound memory. The tests rely on this fresh start: the literal keys 0 and 1 and
// the capacity of 512 hold for a new repository.
class RepositoryTest : public sndtest::SoundBaseTest {
protected:
    void TearDown() override {
        CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
        SoundBaseTest::TearDown();
    }
    static Vusk::VuskRepository& R() { return *Vusk::TheRepository(); }
};

TEST_F(RepositoryTest, KeysStartPerRepositoryAndWrapThroughTheNegativeValues) {
    EXPECT_EQ(R().m_SoundRequests.CreateRequestHandle(), 0);
    EXPECT_EQ(R().m_SoundRequests.CreateRequestHandle(), 1);
    EXPECT_EQ(R().m_ObjectTypes.CreateObjectType(), nullptr) << "the first object type is 0";
    EXPECT_EQ(R().m_VolumeLines.CreateVolumeLine(), reinterpret_cast<void*>(1));
    struct Case {
        int32_t counter;
        int32_t next;
    };
    // The new key is the counter's successor, and the step past the largest positive value goes to
    // INT32_MIN: a counter at 0 gives 1 and one at -2 gives -1.
    const Case cases[] = {{-1, 0}, {0, 1}, {0x7FFFFFFF, INT32_MIN}, {-2, -1}};
    for (const Case& c : cases) {
        std::atomic<int32_t> counter{c.counter};
        EXPECT_EQ(Vusk::AllocateRepositoryKey(counter), c.next) << c.counter;
    }
    std::atomic<int32_t> counter{-2};
    (void)Vusk::AllocateRepositoryKey(counter);
    EXPECT_EQ(Vusk::AllocateRepositoryKey(counter), 0) << "after -1 comes 0 again (the first-key exchange)";
}

TEST_F(RepositoryTest, RequestPositionsTellNotYetFromEnded) {
    Vusk::SoundRequestRepository& requests = R().m_SoundRequests;
    const int32_t handle = requests.CreateRequestHandle();
    float pos = 0.0f;
    EXPECT_EQ(requests.GetPos(handle, pos), 0);
    EXPECT_EQ(pos, 0.0f);
    EXPECT_EQ(requests.SetPos(handle, 1.5f), 0);
    EXPECT_EQ(requests.GetPos(handle, pos), 0);
    EXPECT_EQ(pos, 1.5f);
    EXPECT_EQ(requests.SetPos(handle, -3.0f), 0);
    EXPECT_EQ(requests.GetPos(handle, pos), 0);
    EXPECT_EQ(pos, -1.0f) << "-3.0 reads as -1.0";
    bool playing = false;
    EXPECT_EQ(requests.GetIsPlaying(handle, playing), 0);
    EXPECT_TRUE(playing);

    requests.CreateEntry(handle);  // a second holder
    requests.DecRefCount(handle);
    EXPECT_TRUE(requests.DoesEntryExist(handle)) << "counted twice, deleted once";
    requests.DecRefCount(handle);
    EXPECT_EQ(requests.GetPos(handle, pos), 1);
    EXPECT_EQ(pos, -2.0f) << "ended";
    // The call returns 1 for both absent keys, so the position alone tells them apart: key 0 was
    // handed out and has ended, key 5 lies beyond the keys given so far.
    EXPECT_EQ(requests.GetPos(handle + 5, pos), 1);
    EXPECT_EQ(pos, -1.0f) << "never handed out";
    EXPECT_EQ(requests.SetPos(handle, 2.0f), 1) << "a setter on an absent key changes nothing";
    // An absent request is no error here: the result stays 0 and the answer is in the flag.
    EXPECT_EQ(requests.GetIsPlaying(handle, playing), 0);
    EXPECT_FALSE(playing);
}

TEST_F(RepositoryTest, TheNullVolumeLineReadsZeroAndIgnoresWrites) {
    Vusk::VolumeLineRepository& lines = R().m_VolumeLines;
    // Starts at 5.0 so that the 0.0 read below must have been written by the call.
    float volume = 5.0f;
    EXPECT_EQ(lines.SetVolume(nullptr, 3.0f), 0);
    EXPECT_EQ(lines.GetVolume(nullptr, volume), 0);
    EXPECT_EQ(volume, 0.0f);
    void* line = lines.CreateVolumeLine();
    EXPECT_EQ(lines.SetVolume(line, -6.0f), 0);
    EXPECT_EQ(lines.GetVolume(line, volume), 0);
    EXPECT_EQ(volume, -6.0f);
}

TEST_F(RepositoryTest, RemovalFromTheMiddleAndGrowthKeepEveryKeyFindable) {
    Vusk::SoundRequestRepository& requests = R().m_SoundRequests;
    EXPECT_EQ(requests.Capacity(), 512u);
    for (int32_t i = 0; i < 513; ++i) ASSERT_EQ(requests.CreateRequestHandle(), i);
    EXPECT_EQ(requests.Capacity(), 829u) << "512 x 1.618 + 1";
    // Each entry gets its own key as position, so an entry found under the wrong key would show up
    // as a wrong number.
    for (int32_t i = 0; i < 513; ++i) ASSERT_EQ(requests.SetPos(i, static_cast<float>(i)), 0);
    requests.DecRefCount(100);  // the last entry moves into its place
    float pos = 0.0f;
    EXPECT_EQ(requests.GetPos(512, pos), 0);
    EXPECT_EQ(pos, 512.0f);
    EXPECT_EQ(requests.GetPos(100, pos), 1);
    EXPECT_EQ(requests.Size(), 512u);

    Vusk::GameObjectRepository& objects = R().m_GameObjects;
    int type = 0;
    int object = 0;
    objects.RegisterGameObject(&type, &object, true);
    // The two addresses together form the key; this second registration raises the count to 2
    // instead of adding an entry, so it takes two unregister calls to remove it.
    objects.RegisterGameObject(&type, &object, true);
    Vusk::GameObjectData data;
    EXPECT_EQ(objects.Get(&type, &object, data), 0);
    EXPECT_EQ(data.lRequestCount, 2);
    EXPECT_EQ(objects.UnregisterGameObject(&type, &object, true), 0);
    EXPECT_EQ(objects.UnregisterGameObject(&type, &object, true), 0);
    EXPECT_FALSE(objects.DoesEntryExist({&type, &object}));
}

}  // namespace
