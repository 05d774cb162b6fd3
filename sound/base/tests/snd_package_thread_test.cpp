// The package loading thread: asynchronous loads and their callbacks, a
// failed load, loading with the thread off, and the shutdown that drops
// loads not yet started. Callbacks run on the loading thread; the test waits
// for them on a condition with a time limit.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sound/base/tests/snd_package_test_support.h"

namespace {

using namespace sndtest;

// Queues package loads with a callback that writes each handle and result into one process-wide
// Calls object, then compares that record with the manager's reference, object and pending counts.
// The tests and the loading thread meet in Calls: its mutex guards the record, and its condition
// wakes whichever side is waiting. Setting hold before a load turns the callback into a gate,
// which lets the shutdown test stop the loading thread at a known point.
constexpr uint32_t kA = 0x20000010;

struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<void*, int32_t>> seen;
    // While set, the callback holds the loading thread until released.
    bool hold = false;
    bool holding = false;

    static Calls& Get() {
        static Calls calls;
        return calls;
    }
    // Records the call and wakes the test before waiting. The wait gives up the lock, so WaitFor
    // and Seen still work while the loading thread is parked here. The time limit frees the thread
    // even if a failed test never clears hold.
    static void Callback(void* handle, _SND_PackageLoadResult result) {
        Calls& c = Get();
        std::unique_lock<std::mutex> guard(c.lock);
        c.seen.emplace_back(handle, result);
        c.holding = c.hold;
        c.changed.notify_all();
        c.changed.wait_for(guard, std::chrono::seconds(20), [&] { return !c.hold; });
        c.holding = false;
    }
    // False on a time-out. The count is a minimum and is checked before sleeping, so callbacks
    // that came earlier are counted too.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.size() >= count; });
    }
    std::vector<std::pair<void*, int32_t>> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        seen.clear();
        hold = false;
        holding = false;
    }
};

class PackageThreadTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        // Calls outlives the fixture, so a record or a hold left by the previous test has to be
        // cleared before any load is queued.
        Calls::Get().Reset();
        WritePackage("a", Silences({kA}));
        Remount();
    }
    // Gives 0 when the load is queued and 1 when the thread is off. The handle must exist first,
    // since the queued load and its callback carry it.
    static int32_t LoadAsync(const char* name, void** handle) {
        *handle = Manager().Handles().CreatePackageHandleEntry(name);
        return Manager().LoadPackageAsyncImpl(*handle, name, &Calls::Callback);
    }
};

TEST_F(PackageThreadTest, AnAsynchronousLoadCallsBackLoadedThenAlreadyLoaded) {
    const uint32_t before = Objects();
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(LoadAsync("a", &first), 0);
    ASSERT_EQ(LoadAsync("a", &second), 0);
    ASSERT_TRUE(Calls::Get().WaitFor(2));
    EXPECT_EQ(first, second);
    const auto seen = Calls::Get().Seen();
    EXPECT_EQ(seen[0], std::make_pair(first, int32_t{SND_PACKAGE_LOADED}));
    EXPECT_EQ(seen[1], std::make_pair(first, int32_t{SND_PACKAGE_ALREADY_LOADED}));
    EXPECT_EQ(Manager().GetPackageRefCount(first), 2);
    EXPECT_TRUE(IsLoaded(kA));
    EXPECT_EQ(Manager().GetPendingCount(), 0u);

    // The two loads share one handle with a count of 2, so it takes two unloads before the object
    // count falls back.
    EXPECT_EQ(Manager().UnloadPackageImpl(first), 1);
    EXPECT_EQ(Manager().UnloadPackageImpl(first), 1);
    EXPECT_EQ(Objects(), before);
}

TEST_F(PackageThreadTest, AFailedLoadCallsBackZeroAndItsHandleGoesWithTheUnload) {
    void* handle = nullptr;
    ASSERT_EQ(LoadAsync("missing", &handle), 0);
    ASSERT_TRUE(Calls::Get().WaitFor(1));
    EXPECT_EQ(Calls::Get().Seen()[0], std::make_pair(handle, int32_t{SND_PACKAGE_LOAD_FAILED}));
    EXPECT_EQ(Objects(), 0u);
    EXPECT_EQ(Manager().Handles().NameCount(), 1u) << "a failed load keeps its handle";
    EXPECT_EQ(Manager().UnloadPackageImpl(handle), 0);
    EXPECT_EQ(Manager().Handles().NameCount(), 0u);
}

TEST_F(PackageThreadTest, WithoutTheThreadAnAsynchronousLoadIsDroppedWithoutACallback) {
    SND_fn_vSetUseASyncLoadingThread(false);
    void* handle = nullptr;
    EXPECT_EQ(LoadAsync("a", &handle), 1);
    EXPECT_EQ(Manager().Handles().NameCount(), 0u) << "the handle is destroyed at once";
    EXPECT_EQ(Manager().GetPendingCount(), 0u);
    EXPECT_TRUE(Calls::Get().Seen().empty());
    EXPECT_FALSE(IsLoaded(kA));
}

TEST_F(PackageThreadTest, LoadsQueuedAtShutdownGetNoCallback) {
    WritePackage("b", Silences({0x20000011}));
    WritePackage("c", Silences({0x20000012}));
    Remount();
    Calls::Get().hold = true;
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(LoadAsync("a", &a), 0);
    // The callback keeps the lock from recording until its wait, so once this returns the thread
    // is parked and b and c must stay queued.
    ASSERT_TRUE(Calls::Get().WaitFor(1)) << "the thread is inside a's callback";
    ASSERT_EQ(LoadAsync("b", &b), 0);
    ASSERT_EQ(LoadAsync("c", &c), 0);
    EXPECT_EQ(Manager().GetPendingCount(), 2u);

    // The shutdown waits for the thread, which the callback holds until the
    // stop is asked for.
    SND_PackageManager* manager = &Manager();
    // StopThread would block the test itself, which still has to clear hold, so it runs on a
    // thread of its own.
    std::thread shutdown([manager] { manager->StopThread(); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!manager->IsStopRequested() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    {
        // Clearing hold before the stop is requested would let the loading thread go on to b.
        std::lock_guard<std::mutex> guard(Calls::Get().lock);
        Calls::Get().hold = false;
    }
    Calls::Get().changed.notify_all();
    shutdown.join();
    manager->ClearPendingLoadPackages();
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    EXPECT_EQ(Calls::Get().Seen().size(), 1u) << "b and c were dropped without a callback";
    EXPECT_FALSE(IsLoaded(0x20000011) || IsLoaded(0x20000012));
    EXPECT_EQ(manager->UnloadPackageImpl(a), 1);
}

}  // namespace
