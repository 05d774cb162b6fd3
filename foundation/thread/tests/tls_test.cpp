/*
 * Checks how Tls hands out slots and how its fixed pool of per-thread records is filled, reclaimed
 * and returned. Every test gets a new Tls, published through Tls::pRef because the thread bodies
 * capture nothing and find it there. Threads made with OSCreateThread leave their records behind
 * until a later request finds the pool empty, while host threads give theirs back on exit. The
 * tests tell the two apart by the free record count and by marks written into the values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/thread/tls.h"
#include "platform/os/os.h"

namespace {

using Vorn::LocalStorage;
using Vorn::Tls;

class TlsTest : public testing::Test {
protected:
    void SetUp() override {
        m_tls = std::make_unique<Tls>();
        Tls::pRef = m_tls.get();
        m_tls->Constructor();
    }
    void TearDown() override {
        m_tls->Destructor();
        Tls::pRef = nullptr;
    }

    // Runs `body` on `count` OS threads whose control blocks stay alive until
    // the test ends (their handles stay readable after the threads end).
    struct OsThreads {
        // Sized once and never grown: the OS threads run on these blocks, and their addresses
        // serve as thread ids, so the blocks must not move.
        std::vector<OSThread> blocks;
        explicit OsThreads(size_t count) : blocks(count) {}
        void Start(OSThreadFunc body, void* param) {
            for (OSThread& block : blocks) {
                // A failure here returns from Start only; the calling test goes on.
                ASSERT_TRUE(OSCreateThread(&block, body, param, nullptr, 0, 16, 0));
                OSResumeThread(&block);
            }
        }
        void JoinAll() {
            for (OSThread& block : blocks) OSJoinThread(&block, nullptr);
        }
    };

    std::unique_ptr<Tls> m_tls;
};

TEST_F(TlsTest, TheSlotPastTheLastOneIsRefusedAndAFreedSlotComesBackZeroed) {
    // Slots come out in rising order from 0 until all are taken.
    for (uint32_t i = 0; i < LocalStorage::kSlotCount; ++i) EXPECT_EQ(m_tls->Allocate(), i);
    EXPECT_EQ(m_tls->Allocate(), Tls::kNoSlot);

    LocalStorage* mine = m_tls->GetLocalStorage();
    ASSERT_NE(mine, nullptr);
    // Slot 5 is marked in two records, one of a live thread and one of an ended thread, to show
    // that reuse clears both.
    mine->values[5] = 99;
    // A second thread leaves its record behind with a value in slot 5.
    OsThreads other(1);
    other.Start([](void*) -> void* {
        Tls::pRef->GetLocalStorage()->values[5] = 123;
        return nullptr;
    }, nullptr);
    other.JoinAll();
    const auto otherId = reinterpret_cast<Vorn::ThreadId>(&other.blocks[0]);
    uintptr_t value = 0;
    ASSERT_TRUE(m_tls->GetValue(5, otherId, value));
    EXPECT_EQ(value, 123u);

    m_tls->Free(5);
    EXPECT_EQ(mine->values[5], 99u) << "Free leaves values until the slot is taken again";
    // The only free slot is 5, so it must come back, and taking it is what zeroes that value in
    // the records.
    EXPECT_EQ(m_tls->Allocate(), 5u);
    EXPECT_EQ(mine->values[5], 0u);
    ASSERT_TRUE(m_tls->GetValue(5, otherId, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(m_tls->Allocate(), Tls::kNoSlot);
}

TEST_F(TlsTest, GetValueOfAThreadWithoutARecordIsFalse) {
    OSThread never{};
    uintptr_t value = 7;
    // No record carries this id. A failed lookup leaves the output alone, so value is still 7 at
    // the end.
    EXPECT_FALSE(m_tls->GetValue(0, reinterpret_cast<Vorn::ThreadId>(&never), value));
    EXPECT_FALSE(m_tls->GetValue(LocalStorage::kSlotCount, Vorn::System::GetTID(), value));
    EXPECT_EQ(value, 7u);
}

TEST_F(TlsTest, RecordsOfEndedThreadsAreReclaimedAndReused) {
    // Exactly as many threads as records, and the main thread has not asked for one yet. The pool
    // therefore empties without any request finding it empty, and nothing is reclaimed early.
    OsThreads ended(Tls::kPoolSize);
    ended.Start([](void*) -> void* {
        LocalStorage* record = Tls::pRef->GetLocalStorage();
        // Each thread stores its own id, so a lookup that returned another thread's record would
        // show.
        if (record != nullptr) record->values[0] = Vorn::System::GetTID();
        return nullptr;
    }, nullptr);
    ended.JoinAll();
    EXPECT_EQ(m_tls->CountFreeRecords(), 0u);
    uintptr_t value = 0;
    for (OSThread& block : ended.blocks) {
        const auto id = reinterpret_cast<Vorn::ThreadId>(&block);
        ASSERT_TRUE(m_tls->GetValue(0, id, value)) << "records stay until reclaimed";
        EXPECT_EQ(value, id);
    }

    // The next thread finds no free record and reclaims every ended one.
    LocalStorage* fresh = m_tls->GetLocalStorage();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->values[0], 0u);
    // All the ended threads' records came back and the main thread took one of them.
    EXPECT_EQ(m_tls->CountFreeRecords(), Tls::kPoolSize - 1);
    for (OSThread& block : ended.blocks) {
        EXPECT_FALSE(m_tls->GetValue(0, reinterpret_cast<Vorn::ThreadId>(&block), value));
    }
}

struct Gate {
    OSSemaphore entered;
    OSSemaphore release;
    Gate() {
        // Both counts start at 0: entered counts the threads that have asked for a record, release
        // holds them alive until the test lets go.
        OSInitSemaphore(&entered, 0);
        OSInitSemaphore(&release, 0);
    }
};

TEST_F(TlsTest, NoRecordWhileSixteenLiveThreadsHoldThem) {
    Gate gate;
    OsThreads live(Tls::kPoolSize);
    live.Start([](void* param) -> void* {
        auto* g = static_cast<Gate*>(param);
        const bool got = Tls::pRef->GetLocalStorage() != nullptr;
        OSSignalSemaphore(&g->entered);
        OSWaitSemaphore(&g->release);
        // The outcome travels as the thread's result: null for success, the non-null param for
        // failure.
        return got ? nullptr : param;
    }, &gate);
    // Once every thread has reported in, all records belong to live threads, so the main thread's
    // request has nothing to reclaim.
    for (size_t i = 0; i < Tls::kPoolSize; ++i) OSWaitSemaphore(&gate.entered);
    EXPECT_EQ(m_tls->GetLocalStorage(), nullptr);
    for (size_t i = 0; i < Tls::kPoolSize; ++i) OSSignalSemaphore(&gate.release);
    for (OSThread& block : live.blocks) {
        // Starts non-null so that a join which stores no result fails the check.
        void* result = &gate;
        OSJoinThread(&block, &result);
        EXPECT_EQ(result, nullptr) << "every live thread got a record";
    }
    // The same request succeeds now, because the holders have ended and their records can be
    // reclaimed.
    EXPECT_NE(m_tls->GetLocalStorage(), nullptr);
}

TEST_F(TlsTest, HostThreadsGiveTheirRecordBackWhenTheyExit) {
    // Many more host threads than records, one after another: each must get
    // a record, and a zeroed one even when it reuses an ended thread's handle.
    for (int i = 0; i < 3 * static_cast<int>(Tls::kPoolSize); ++i) {
        SCOPED_TRACE(i);
        bool gotZeroedRecord = false;
        std::thread([&] {
            LocalStorage* record = Tls::pRef->GetLocalStorage();
            gotZeroedRecord = record != nullptr && record->values[2] == 0;
            // Leaves a mark that a later thread would see if a reused record were not cleared.
            if (record != nullptr) record->values[2] = 0xABCD;
        }).join();
        ASSERT_TRUE(gotZeroedRecord);
    }
    EXPECT_EQ(m_tls->CountFreeRecords(), Tls::kPoolSize);
}

TEST_F(TlsTest, AdoptingAnOwnRecordKeepsValuesAndReturnsThePoolRecord) {
    LocalStorage* pooled = m_tls->GetLocalStorage();
    ASSERT_NE(pooled, nullptr);
    pooled->values[3] = 7;
    pooled->values[11] = 8;
    EXPECT_EQ(m_tls->CountFreeRecords(), Tls::kPoolSize - 1);

    LocalStorage own;
    // The record carries this thread's id before it is handed over, as lookups go by that key.
    own.key = Vorn::System::GetTID();
    m_tls->AssignLocalStorage(&own);
    EXPECT_EQ(m_tls->GetLocalStorage(), &own);
    EXPECT_EQ(own.values[3], 7u);
    EXPECT_EQ(own.values[11], 8u);
    // The values moved into own, so the pool record is free again and the pool is full.
    EXPECT_EQ(m_tls->CountFreeRecords(), Tls::kPoolSize);

    // Own is a local variable, so it must leave the Tls before the test returns; TearDown still
    // works on the Tls afterwards.
    m_tls->RemoveLocalStorage(own.key);
    uintptr_t value = 0;
    EXPECT_FALSE(m_tls->GetValue(3, own.key, value));
    LocalStorage* again = m_tls->GetLocalStorage();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, &own);
    // The new pool record starts at zero, not with the 7 stored earlier.
    EXPECT_EQ(again->values[3], 0u);
}

}  // namespace
