// The critical sections: which hold a lock, re-entry, and exclusion between
// the main thread and a loader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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

TEST_F(CriticalSectionsTest, TheTablesTheKeyRecordTheInterfaceAndTheLoadingPassHoldALock) {
    for (int32_t i = 0; i < CriticalSections::Count; ++i) {
        SCOPED_TRACE(i);
        const CriticalSections::LockWrapper* section = CriticalSections::s_astAllCriticalSections[i];
        ASSERT_NE(section, nullptr);
        const bool locked = i == CriticalSections::ObjectTables || i == CriticalSections::KeyToAddress ||
                            i == CriticalSections::UserInterface || i == CriticalSections::LoadingPass;
        EXPECT_EQ(section->m_pLock != nullptr, locked);
        EXPECT_EQ(section->m_eType, locked ? CriticalSections::LockWrapper::Blocking
                                           : CriticalSections::LockWrapper::None);
    }
    CriticalSections::Shutdown();
    EXPECT_FALSE(CriticalSections::IsInitialized());
    CriticalSections::Initialize();
    EXPECT_TRUE(CriticalSections::IsInitialized());
}

// Every section without a lock, held by this thread, is entered twice and
// left by another thread at once. A section that excluded the other thread
// would keep it waiting: the test fails after a time limit instead of
// hanging, and lets the thread finish by leaving the sections.
TEST_F(CriticalSectionsTest, ASectionWithoutALockNeverBlocks) {
    std::vector<CriticalSections::CriticalSectionType> unlocked;
    for (int32_t i = 0; i < CriticalSections::Count; ++i) {
        if (CriticalSections::s_astAllCriticalSections[i]->m_pLock == nullptr) {
            unlocked.push_back(static_cast<CriticalSections::CriticalSectionType>(i));
        }
    }
    ASSERT_FALSE(unlocked.empty());
    for (CriticalSections::CriticalSectionType i : unlocked) CriticalSections::Enter(i);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread other([&] {
        for (CriticalSections::CriticalSectionType i : unlocked) {
            CriticalSections::Enter(i);
            CriticalSections::Enter(i);
            CriticalSections::Leave(i);
            CriticalSections::Leave(i);
        }
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    for (CriticalSections::CriticalSectionType i : unlocked) CriticalSections::Leave(i);
    other.join();
    EXPECT_TRUE(inTime) << "another thread waited for a section without a lock";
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
