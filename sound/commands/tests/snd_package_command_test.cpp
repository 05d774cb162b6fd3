// The public package and atomic-object interfaces: packages loaded through
// commands, on the loading thread through the public object calls, and the
// public object handles' counts in the object handle repository.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sound/base/snd_object_handles.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/base/snd_project.h"
#include "sound/commands/snd_dataload_command.h"
#include "sound/commands/snd_package_command.h"
#include "tools/sndproject/sndproject_writer.h"

namespace {

using namespace sndtest;
using Vusk::Private::ObjManager;

constexpr uint32_t kA = 0x20000010, kB = 0x20000011;

// Guards g_calls, which the callback can fill from another thread. The tests read g_calls without
// the lock only after WaitForCalls has seen the last call they expect.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<void*, int32_t>> g_calls;

// Only records the call and wakes the waiting test; the checks are made on the test's thread, once
// the calls are in.
void Callback(void* handle, _SND_PackageLoadResult result) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.emplace_back(handle, result);
    g_changed.notify_all();
}

// Counts all calls since SetUp, not new ones, so a second wait must ask for 2. The predicate is
// tested before sleeping, so a callback that came earlier is not missed, and the time limit turns
// a lost callback into a failure instead of a hang.
bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20), [&] { return g_calls.size() >= count; });
}

// Adds the public interface on top of the package fixture: synchronous commands, a log of load
// callbacks, and an end that also removes the object handle repository.
class PublicInterfaceTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        Vusk::Private::DualScheduler()->SetExecutionMode(SND_EXECUTION_SYNCHRONOUS);
        std::lock_guard<std::mutex> guard(g_lock);
        g_calls.clear();
    }
    void TearDown() override {
        // A test stopped at an assertion leaves its data load and project up,
        // holding sound memory that the next test's start hands out again.
        (void)SND_fn_bDesInitDataLoadSnd();
        // A test that ran to its end may have unloaded the project itself, so the unload is made
        // only if the object is still there.
        if (SND_IsLoadedAtomicObject(SND_C_ProjectObjectId, false, false))
            (void)SND_UnloadAtomicObject(SND_C_ProjectObjectId);
        // The public handle repository goes before the base fixture takes down what lies beneath
        // it, and the scheduler goes last because the calls above still send commands.
        Vusk::SND_vDestroyObjectHandleRepository();
        PackageTest::TearDown();
        CDynamicSingleton<Vusk::Private::VuskDualScheduler>::DestroyInstance();
        SND_g_PublicAtomicInterface = {};
    }
    static Vusk::AsyncObjectHandleRepository& Handles() { return *Vusk::TheObjectHandleRepository(); }
};

TEST_F(PublicInterfaceTest, PackagesLoadThroughCommandsAndOnTheLoadingThread) {
    W::Event play{0x10000001, 1};
    // Ties the event to kA, so a loaded check that includes the resource needs both objects from
    // the package.
    play.resource = kA;
    W::PackageFile pk = Silences({kA});
    pk.objects.emplace_back(play.id, W::EventImage(play));
    WritePackage("a", pk, Silences({kB}));
    Remount();

    void* handle = SND_LoadPackageASync("a", &Callback);
    ASSERT_NE(handle, SND_C_InvalidPackageHandle);
    // Waiting for the first load to finish before asking again makes the second result certain to
    // be the already-loaded one.
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(SND_LoadPackageASync("a", &Callback), handle);
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(g_calls[0], std::make_pair(handle, int32_t{SND_PACKAGE_LOADED}));
    EXPECT_EQ(g_calls[1], std::make_pair(handle, int32_t{SND_PACKAGE_ALREADY_LOADED}));
    EXPECT_TRUE(SND_IsLoadedAtomicObject(play.id, true, false)) << "the event and its resource";
    EXPECT_EQ(Handles().Size(), 0u) << "the loading thread's public handles came and went";
    EXPECT_EQ(SND_LoadPackage("a"), handle) << "a synchronous load of a loaded package counts";
    // Two asynchronous loads and one synchronous load make 3. The load reported as already loaded
    // counted too, so three unloads are needed before the objects go, and a fourth finds no
    // package.
    EXPECT_EQ(Manager().GetPackageRefCount(handle), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SND_UnloadPackage(handle));
    EXPECT_EQ(Objects(), 0u);
    EXPECT_FALSE(SND_UnloadPackage(handle)) << "no package behind the handle";

    // Taken before the failing load, so the check compares with whatever names are there and needs
    // no fixed number.
    const uint32_t names = Manager().Handles().NameCount();
    EXPECT_EQ(SND_LoadPackage("missing"), SND_C_InvalidPackageHandle);
    EXPECT_EQ(Manager().Handles().NameCount(), names) << "the failed package's handle went";
}

TEST_F(PublicInterfaceTest, PublicHandlesCountInTheRepositoryAndLoadsTakeTheirPrivateHandle) {
    {
        // The enclosing block ends the life of every handle before the final size check, which
        // needs their destructors to have run.
        SNDObjectHandle first = SND_GetAtomicObject(kA);
        EXPECT_EQ(Handles().GetCount(kA), 1);
        EXPECT_FALSE(ObjManager()->get(kA).IsLoaded()) << "getting a handle loads nothing";
        // The public repository and the object manager must agree on the index of an id; otherwise
        // a public handle would lead to another private object.
        const uint32_t entry = Handles().GetInternalIndex(kA);
        EXPECT_EQ(entry, ObjManager()->get(kA).GetIndex());

        SNDObjectHandle& self = first;
        // With a count of 1, an assignment that released the old id before taking the new one
        // would drop the entry to 0 and lose it. Going through a reference also keeps compilers
        // from warning about a plain self-assignment.
        first = self;
        EXPECT_EQ(Handles().GetCount(kA), 1) << "assigning a handle to itself counts nothing";
        {
            SNDObjectHandle second = SND_GetAtomicObject(kA);
            EXPECT_EQ(Handles().GetCount(kA), 2);
            // One count of kA is given up and one is taken, so the total stays 2; it returns to 1
            // when the second handle leaves its block.
            second = first;
            EXPECT_EQ(Handles().GetCount(kA), 2) << "the same id";
        }
        EXPECT_EQ(Handles().GetCount(kA), 1);

        // Held on the heap so that it can be freed straight after the load, while the object is
        // still in use.
        auto* image = new W::Bytes(Silence(kA));
        EXPECT_EQ(SND_LoadAtomicObject(first, kA, image->data(), static_cast<uint32_t>(image->size()), false),
                  SND_C_ResultOk);
        delete image;  // the command kept its own copy
        EXPECT_EQ(Handles().GetCount(kA), 1) << "the handle named the id already";
        EXPECT_TRUE(SND_IsLoadedAtomicObject(kA, false, false));

        const W::Bytes refused = W::AtomicImage(kB, 0x60000000, W::Bytes(10, 0));
        SNDObjectHandle other;
        // The load fails, yet the empty handle passed in comes back naming kB. Callers therefore
        // have to look at the result; a filled handle does not mean a loaded object.
        EXPECT_EQ(SND_LoadAtomicObject(other, kB, refused.data(), static_cast<uint32_t>(refused.size()), false),
                  SND_C_ResultFail);
        EXPECT_EQ(GetAtomicIdFromPublicObjectHandle(other), kB) << "the handle names the id anyway";
        EXPECT_FALSE(SND_IsLoadedAtomicObject(kB, false, false));

        EXPECT_EQ(SND_UnloadAtomicObject(kA), SND_C_ResultOk);
        EXPECT_FALSE(SND_IsLoadedAtomicObject(kA, false, false));
        EXPECT_EQ(SND_UnloadAtomicObject(0x12345678), SND_C_ResultFail) << "an id the registry does not know";
    }
    EXPECT_EQ(Handles().Size(), 0u) << "every entry went with its last handle";

    EXPECT_EQ(SND_fn_eGetAtomicLoadingPolicy(), SND_ATOMIC_LOADING_EXPLICIT);
    // The refused change must leave the policy alone, which is why it is read again afterwards.
    EXPECT_EQ(SND_fn_vSetAtomicLoadingPolicy(SND_ATOMIC_LOADING_LAZY), SND_C_ResultUnexpected);
    EXPECT_EQ(SND_fn_eGetAtomicLoadingPolicy(), SND_ATOMIC_LOADING_EXPLICIT);
}

// A project in package mode: its end unloads every package, clears the
// public handles and starts the package handles over.
TEST_F(PublicInterfaceTest, TheEndOfAPackageProjectUnloadsItsPackages) {
    WritePackage("a", Silences({kA}));
    Remount();
    SndProjectWriter::Project project;
    project.loadingMode = "PACKAGE";
    SndProjectWriter::Bytes bytes;
    std::string error;
    ASSERT_TRUE(SndProjectWriter::Build(project, &bytes, &error)) << error;
    const W::Bytes image = W::AtomicImage(SND_C_ProjectObjectId, W::kClassProject, bytes);
    SNDObjectHandle projectHandle;
    ASSERT_EQ(SND_LoadAtomicObject(projectHandle, SND_C_ProjectObjectId, image.data(),
                                   static_cast<uint32_t>(image.size()), false),
              SND_C_ResultOk);
    ASSERT_TRUE(SND_fn_bInitDataLoadSnd(projectHandle));
    void* handle = SND_LoadPackage("a");
    // The first package handle of a fresh manager is the number 1. The check after the project's
    // end relies on this: "b" can get 1 again only if the numbering started over.
    ASSERT_EQ(handle, reinterpret_cast<void*>(1));
    SNDObjectHandle object = SND_GetAtomicObject(kA);
    EXPECT_TRUE(SND_IsLoadedAtomicObject(kA, false, false));

    EXPECT_TRUE(SND_fn_bDesInitDataLoadSnd());
    EXPECT_FALSE(SND_IsLoadedAtomicObject(kA, false, false)) << "the package was unloaded";
    EXPECT_EQ(Manager().GetLoadedPackageCount(), 0u);
    // projectHandle and object are still in scope, so the entries are cleared even while handles
    // to them exist. Their destructors then run with those entries already gone.
    EXPECT_EQ(Handles().Size(), 0u) << "the public handles were cleared";
    EXPECT_EQ(Manager().Handles().CreatePackageHandleEntry("b"), reinterpret_cast<void*>(1)) << "handles start over";
    // Removes the entry made only for the numbering check above.
    Manager().Handles().DestroyPackageHandle(reinterpret_cast<void*>(1));
    // The project object was loaded on its own and not from a package, so the end of the project
    // leaves it loaded and it has to be unloaded separately.
    EXPECT_EQ(SND_UnloadAtomicObject(SND_C_ProjectObjectId), SND_C_ResultOk);
}

}  // namespace
