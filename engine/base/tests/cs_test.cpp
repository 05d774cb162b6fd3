// The critical sections: which hold a lock, re-entry, and exclusion between
// the main thread and a loader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/base/cs.h"
#include "engine/testing/engine_memory.h"
#include "platform/os/os.h"

namespace {

class CriticalSectionsTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        CriticalSections::Initialize();
    }
    void TearDown() override {
        CriticalSections::Shutdown();
        EngineBaseMemoryTest::TearDown();
    }
};

void SpinYield() {
    for (int i = 0; i < 20000; ++i) OSYieldThread();
}

}  // namespace

TEST_F(CriticalSectionsTest, TheTablesTheKeyRecordAndTheLoadingPassHoldALock) {
    for (int32_t i = 0; i < CriticalSections::Count; ++i) {
        SCOPED_TRACE(i);
        const CriticalSections::LockWrapper* section = CriticalSections::s_astAllCriticalSections[i];
        ASSERT_NE(section, nullptr);
        const bool locked = i == CriticalSections::ObjectTables || i == CriticalSections::KeyToAddress ||
                            i == CriticalSections::LoadingPass;
        EXPECT_EQ(section->m_pLock != nullptr, locked);
        EXPECT_EQ(section->m_eType, locked ? CriticalSections::LockWrapper::Blocking
                                           : CriticalSections::LockWrapper::None);
    }
    CriticalSections::Shutdown();
    EXPECT_FALSE(CriticalSections::IsInitialized());
    CriticalSections::Initialize();
    EXPECT_TRUE(CriticalSections::IsInitialized());
}

TEST_F(CriticalSectionsTest, ASectionWithoutALockNeverBlocks) {
    CriticalSections::AutoSection held(CriticalSections::ScriptRuntime);
    std::thread other([] {
        CriticalSections::Enter(CriticalSections::ScriptRuntime);
        CriticalSections::Enter(CriticalSections::Visibility);
        CriticalSections::Enter(CriticalSections::Visibility);
        CriticalSections::Leave(CriticalSections::Visibility);
        CriticalSections::Leave(CriticalSections::Visibility);
        CriticalSections::Leave(CriticalSections::ScriptRuntime);
    });
    other.join();  // would hang if section 0 excluded the other thread
}

TEST_F(CriticalSectionsTest, NestedEntriesReleaseOnlyAtTheLastLeave) {
    std::atomic<bool> acquired{false};
    CriticalSections::Enter(CriticalSections::ObjectTables);
    CriticalSections::Enter(CriticalSections::ObjectTables);
    CriticalSections::Leave(CriticalSections::ObjectTables);
    std::thread loader([&] {
        CriticalSections::AutoSection section(CriticalSections::ObjectTables);
        acquired = true;
    });
    SpinYield();
    EXPECT_FALSE(acquired.load()) << "one Leave of two keeps the section held";
    CriticalSections::Leave(CriticalSections::ObjectTables);
    loader.join();
    EXPECT_TRUE(acquired.load());
}

// The bigfile manager's key <-> address record is used from any thread:
// its section excludes a second thread until the holder leaves.
TEST_F(CriticalSectionsTest, TheKeyRecordExcludesAnotherThread) {
    std::atomic<bool> acquired{false};
    CriticalSections::Enter(CriticalSections::KeyToAddress);
    std::thread other([&] {
        CriticalSections::AutoSection section(CriticalSections::KeyToAddress);
        acquired = true;
    });
    SpinYield();
    EXPECT_FALSE(acquired.load()) << "section 2 is held by the main thread";
    CriticalSections::Leave(CriticalSections::KeyToAddress);
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST_F(CriticalSectionsTest, TheMainThreadWaitsForALoadingPassToEnd) {
    std::atomic<bool> inPass{false};
    std::atomic<bool> passDone{false};
    std::thread loader([&] {
        CriticalSections::AutoSection pass(CriticalSections::LoadingPass);
        inPass = true;
        SpinYield();
        passDone = true;
    });
    while (!inPass.load()) OSYieldThread();
    CriticalSections::Enter(CriticalSections::LoadingPass);
    EXPECT_TRUE(passDone.load()) << "entered only once the pass left the section";
    CriticalSections::Leave(CriticalSections::LoadingPass);
    loader.join();
}
