// The record pools: ring and segment geometry, the fallback from the ring to
// the segments and back, the spare segment's hysteresis, and the static
// command pools with their collector and shared lock.
#include "sound/commands/snd_pool.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "foundation/memory/mem_poison.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/commands/snd_async_scheduler.h"
#include "sound/commands/snd_atomic_command.h"
#include "sound/commands/snd_package_command.h"
#include "sound/commands/snd_static_pool.h"

namespace {

using Vusk::VuskPool;
using Vusk::VuskStaticPool;
using Vusk::Private::StaticPoolCollector;

struct PoolRecord {
    uint64_t words[3];
};

// With this limit the segment maximum is simply the value divided by the record count, rounded
// down, and no segment is made in advance.
constexpr uint32_t kNoPoolLimit = 0xFFFFFFFFu;

// The static pools give their memory back before the sound memory ends, also
// after a failed test.
class SoundPoolTest : public sndtest::SoundBaseTest {
protected:
    void TearDown() override {
        StaticPoolCollector::Instance().DestroyAllStaticPools();
        SoundBaseTest::TearDown();
    }
};

// Takes n records; none may be null.
template <class Pool>
std::vector<PoolRecord*> TakeRecords(Pool& pool, uint32_t n) {
    std::vector<PoolRecord*> out;
    for (uint32_t i = 0; i < n; ++i) {
        PoolRecord* record = pool.Allocate();
        // EXPECT lets the loop go on, so the vector has n entries even when one of them is null.
        EXPECT_NE(record, nullptr) << "record " << i;
        out.push_back(record);
    }
    return out;
}

// Records handed out by the segment side: all places in the attached segments minus the free ones.
// One segment of 65 with 64 free gives 1.
template <class Pool>
uint32_t SegmentRecordsOut(const Pool& pool) {
    return pool.GetSegmentCount() * pool.GetPerSegment() - pool.GetFreeCount();
}

TEST_F(SoundPoolTest, GeometryFollowsCountLimitAndGrowth) {
    struct Case {
        const char* why;
        uint32_t count, limit;
        // The ring is the count rounded up to a power of two, while a segment holds the exact
        // count. The threshold is 60 percent of a segment, rounded down: 64 gives 38.4, so 38, and
        // 1536 gives 921.6, so 921.
        uint32_t ring, perSegment, maxSegments, made, threshold;
    };
    // A finite limit bounds the segments only and is rounded up to whole ones, with the first made
    // at once: 100 with segments of 64 needs two, giving 128 places. The ring keeps its full size
    // in every row, even at limit 0.
    const Case cases[] = {
        {"count 32 stays a power of two", 32, kNoPoolLimit, 32, 32, kNoPoolLimit / 32, 0, 19},
        {"count 64", 64, kNoPoolLimit, 64, 64, kNoPoolLimit / 64, 0, 38},
        {"count 65 rounds the ring up", 65, kNoPoolLimit, 128, 65, kNoPoolLimit / 65, 0, 39},
        {"count 128", 128, kNoPoolLimit, 128, 128, kNoPoolLimit / 128, 0, 76},
        {"the queue's node pool", 1536, kNoPoolLimit, 2048, 1536, kNoPoolLimit / 1536, 0, 921},
        {"limit 100 rounds up to 128: two segments, one made", 64, 100, 64, 64, 2, 1, 38},
        {"limit 64: one segment, made at once", 64, 64, 64, 64, 1, 1, 38},
        {"limit 10 rounds up to one whole segment", 64, 10, 64, 64, 1, 1, 38},
        {"limit 0: a segment of no records", 64, 0, 64, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        VuskPool<PoolRecord> pool(nullptr, c.count, c.limit, 0.33f);
        EXPECT_EQ(pool.GetRingSize(), c.ring);
        EXPECT_TRUE(pool.HasRing());
        EXPECT_EQ(pool.CountFreeRingSlots(), c.ring);
        EXPECT_EQ(pool.GetPerSegment(), c.perSegment);
        EXPECT_EQ(pool.GetMaxSegments(), c.maxSegments);
        EXPECT_EQ(pool.GetSegmentCount(), c.made) << "an unlimited pool makes nothing before the ring runs out";
        EXPECT_EQ(pool.GetReleaseThreshold(), c.threshold);
        EXPECT_EQ(pool.GetStride() % 8, 0u) << "segment records start on 8-byte boundaries";
    }
}

TEST_F(SoundPoolTest, TheRingServesFirstThenSegmentsOfCountRecords) {
    VuskPool<PoolRecord> pool(nullptr, 65, kNoPoolLimit, 0.33f);
    // A count of 65 gives a ring of 128, so this takes exactly every ring slot and the next record
    // must come from elsewhere.
    std::vector<PoolRecord*> records = TakeRecords(pool, 128);
    for (PoolRecord* r : records) EXPECT_TRUE(pool.IsRingRecord(r));
    EXPECT_EQ(pool.GetSegmentCount(), 0u);
    EXPECT_EQ(std::set<PoolRecord*>(records.begin(), records.end()).size(), 128u) << "no slot handed out twice";

    PoolRecord* beyond = pool.Allocate();
    ASSERT_NE(beyond, nullptr);
    EXPECT_FALSE(pool.IsRingRecord(beyond)) << "the 129th comes from a segment";
    EXPECT_EQ(pool.GetSegmentCount(), 1u);
    EXPECT_EQ(pool.GetFreeCount(), 64u) << "a segment of 65 records, one of them out";
    // An allocation reserves a ring place before it learns that the ring is full. If the
    // reservation were not given back, this would read 129 and the ring would seem fuller than it
    // is from then on.
    EXPECT_EQ(pool.GetRingInUse(), 128u) << "the fallback gave its ring reservation back";

    // A segment record goes back to its segment even with ring slots free.
    pool.Free(records[0]);
    EXPECT_EQ(pool.CountFreeRingSlots(), 1u);
    pool.Free(beyond);
    EXPECT_EQ(pool.CountFreeRingSlots(), 1u);
    EXPECT_EQ(pool.GetSegmentCount(), 0u) << "the emptied segment is kept as the spare";
    EXPECT_TRUE(pool.HasSpare());

    // The freed ring slot serves again, then the spare is re-attached before
    // any new memory is asked for.
    records[0] = pool.Allocate();
    EXPECT_TRUE(pool.IsRingRecord(records[0]));
    PoolRecord* again = pool.Allocate();
    EXPECT_FALSE(pool.IsRingRecord(again));
    EXPECT_FALSE(pool.HasSpare());
    EXPECT_EQ(pool.GetSegmentCount(), 1u);
    pool.Free(again);
    // records[0] was replaced by the slot taken again, so this frees each ring record exactly
    // once.
    for (PoolRecord* r : records) pool.Free(r);
    EXPECT_EQ(pool.CountFreeRingSlots(), 128u);
    EXPECT_EQ(pool.GetRingInUse(), 0u);
}

// A record back in the ring or in a segment is poisoned for AddressSanitizer
// until it is handed out again.
TEST_F(SoundPoolTest, FreeRecordsArePoisonedOnBothSides) {
    if (!Vorn::kMemPoisoning) GTEST_SKIP() << "built without AddressSanitizer";
    // Counts poisoned bytes instead of testing one, so a record poisoned only in part fails both
    // the check for 0 and the check for the full size. It asks about the addresses and never reads
    // the record itself.
    auto poisoned = [](const PoolRecord* r) {
        uint32_t n = 0;
        for (size_t i = 0; i < sizeof(PoolRecord); ++i) {
            n += Vorn::MemIsPoisoned(reinterpret_cast<const char*>(r) + i);
        }
        return n;
    };
    // A count of 2 gives a ring of two, so three records cover both sides: two from the ring and
    // one from a segment.
    VuskPool<PoolRecord> pool(nullptr, 2, kNoPoolLimit, 0.33f);
    std::vector<PoolRecord*> records = TakeRecords(pool, 3);
    ASSERT_TRUE(pool.IsRingRecord(records[0]) && pool.IsRingRecord(records[1]));
    ASSERT_FALSE(pool.IsRingRecord(records[2]));
    for (PoolRecord* r : records) EXPECT_EQ(poisoned(r), 0u);
    for (PoolRecord* r : records) pool.Free(r);
    // The third record's segment is now empty but kept as the spare, so its memory still belongs
    // to the pool and can be asked about.
    for (PoolRecord* r : records) EXPECT_EQ(poisoned(r), sizeof(PoolRecord));
    std::vector<PoolRecord*> again = TakeRecords(pool, 3);
    for (PoolRecord* r : again) EXPECT_EQ(poisoned(r), 0u);
    for (PoolRecord* r : again) pool.Free(r);
}

TEST_F(SoundPoolTest, FallbacksDoNotShrinkTheRing) {
    VuskPool<PoolRecord> pool(nullptr, 4, kNoPoolLimit, 0.33f);
    // These four stay out during the loop, so each allocation in it tries a full ring first and
    // then falls back.
    std::vector<PoolRecord*> ring = TakeRecords(pool, 4);
    // Many allocations served by the segment side, each given back.
    for (int i = 0; i < 20; ++i) {
        PoolRecord* r = pool.Allocate();
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(pool.IsRingRecord(r));
        pool.Free(r);
    }
    for (PoolRecord* r : ring) pool.Free(r);
    std::vector<PoolRecord*> again = TakeRecords(pool, 4);
    for (PoolRecord* r : again) EXPECT_TRUE(pool.IsRingRecord(r)) << "every ring slot is still reachable";
    for (PoolRecord* r : again) pool.Free(r);
}

TEST_F(SoundPoolTest, FiniteLimitsRefuseWhenTheSegmentsAreOut) {
    {
        SCOPED_TRACE("limit 64: ring of 64, then one segment of 64, then null");
        VuskPool<PoolRecord> pool(nullptr, 64, 64, 0.33f);
        // The limit does not include the ring: 64 ring slots plus one segment of 64 give 128
        // records before the first refusal.
        std::vector<PoolRecord*> records = TakeRecords(pool, 128);
        EXPECT_EQ(pool.Allocate(), nullptr);
        EXPECT_EQ(pool.GetSegmentCount(), 1u) << "a refusal leaves the pool as it was";
        // The last record taken came from the segment, so its place is what serves the next
        // allocation while the ring is still full.
        pool.Free(records.back());
        records.pop_back();
        PoolRecord* r = pool.Allocate();
        EXPECT_NE(r, nullptr) << "a record given back serves again";
        records.push_back(r);
        for (PoolRecord* x : records) pool.Free(x);
    }
    {
        SCOPED_TRACE("limit 0: only the ring serves");
        // At limit 0 the single segment has no records, so the two ring slots are all there is and
        // the third request gets null.
        VuskPool<PoolRecord> pool(nullptr, 2, 0, 0.0f);
        std::vector<PoolRecord*> records = TakeRecords(pool, 2);
        EXPECT_EQ(pool.Allocate(), nullptr);
        for (PoolRecord* x : records) pool.Free(x);
    }
}

TEST_F(SoundPoolTest, TheSpareIsReleasedOnlyPastSixtyPercentFree) {
    // Two segments of 64 behind a ring of 64: the first one emptied becomes
    // the spare; the other releases it once it holds 39 free records.
    VuskPool<PoolRecord> pool(nullptr, 64, kNoPoolLimit, 0.33f);
    // The ring stays fully taken until the end, which forces every other record in this test into
    // a segment and keeps the counts below about segments only.
    std::vector<PoolRecord*> ring = TakeRecords(pool, 64);
    std::vector<PoolRecord*> first = TakeRecords(pool, 64);
    // The first segment is already full, so these 64 fill a second one; each vector therefore
    // matches one segment.
    std::vector<PoolRecord*> second = TakeRecords(pool, 64);
    ASSERT_EQ(pool.GetSegmentCount(), 2u);
    for (PoolRecord* r : first) pool.Free(r);
    EXPECT_TRUE(pool.HasSpare());
    EXPECT_EQ(pool.GetSegmentCount(), 1u) << "the spare is not counted";

    // 60 percent of 64 is 38.4, cut to 38, and the spare goes only when the free count is above
    // that. Freeing indices 0 to 37 reaches 38 and keeps it; index 38 makes 39 and releases it.
    for (uint32_t i = 0; i < 38; ++i) pool.Free(second[i]);
    EXPECT_TRUE(pool.HasSpare()) << "38 free records keep the spare";
    pool.Free(second[38]);
    EXPECT_FALSE(pool.HasSpare()) << "39 free records release it";
    // The remaining 25 records bring the free count to 64. With no spare left at this point, the
    // emptied segment takes that place instead of being released.
    for (uint32_t i = 39; i < 64; ++i) pool.Free(second[i]);
    EXPECT_TRUE(pool.HasSpare()) << "the emptied segment is the new spare";
    EXPECT_EQ(pool.GetSegmentCount(), 0u);
    for (PoolRecord* r : ring) pool.Free(r);
}

// A static pool of its own: registered while it lives, like the command
// classes' pools.
TEST_F(SoundPoolTest, AStaticPoolOf65GetsItsRingFromTheCollectorAndA129thFromASegment) {
    StaticPoolCollector& collector = StaticPoolCollector::Instance();
    // Other static pools in the program are registered already, so the count is compared with this
    // value, which is also the index the new pool gets.
    const uint32_t before = collector.GetCount();
    {
        VuskStaticPool<PoolRecord> pool("AddSoundObjectTypeCommand_POOLS", 65, kNoPoolLimit, 0.33f);
        ASSERT_EQ(collector.GetCount(), before + 1);
        EXPECT_EQ(collector.GetPool(before), &pool) << "registered last";
        EXPECT_FALSE(pool.HasRing()) << "nothing is allocated before the engine starts";

        // Works on every registered pool, not just this one; the fixture's TearDown gives all of
        // them back, even if the test stops early.
        collector.CreateAllStaticPools();
        EXPECT_EQ(pool.CountFreeRingSlots(), 128u);
        std::vector<PoolRecord*> records = TakeRecords(pool, 129);
        EXPECT_FALSE(pool.IsRingRecord(records.back()));
        EXPECT_EQ(pool.GetSegmentCount(), 1u);
        EXPECT_EQ(SegmentRecordsOut(pool), 1u);
        // All records go back before the pools are destroyed, since DestroyAllStaticPools takes
        // away the memory they lie in.
        for (PoolRecord* r : records) pool.Free(r);
        // Takes the pool's memory but not its registration. The pool leaves the list only when its
        // destructor runs at the end of the block.
        collector.DestroyAllStaticPools();
        EXPECT_FALSE(pool.HasRing());
        EXPECT_FALSE(pool.HasSpare()) << "shutdown releases the spare too";
    }
    EXPECT_EQ(collector.GetCount(), before) << "a pool that ends leaves the list";
}

TEST_F(SoundPoolTest, DestroyThenCreateGivesEveryStaticPoolAFreshRing) {
    StaticPoolCollector& collector = StaticPoolCollector::Instance();
    // A copy of the list in order, so the later comparison catches a pool that moved as well as
    // one that was lost.
    std::vector<Vusk::Private::BaseStaticPoolInterface*> registered;
    for (uint32_t i = 0; i < collector.GetCount(); ++i) registered.push_back(collector.GetPool(i));
    // The transport's own pooled classes are among them.
    auto& sync = Vusk::Private::VuskAsyncScheduler::SynchronizeCommand::PoolInstance;
    auto& packages = Vusk::Private::LoadUnloadPackageCommand::PoolInstance;
    // The pools have different types, so they are compared as plain addresses. This matches only
    // while the interface part lies at the very start of each pool object.
    for (const void* pool : {static_cast<const void*>(&sync), static_cast<const void*>(&packages),
                             static_cast<const void*>(&Vusk::Private::LoadAtomicObjectCommand::PoolInstance)}) {
        EXPECT_NE(std::find(registered.begin(), registered.end(), pool), registered.end());
    }

    collector.CreateAllStaticPools();
    EXPECT_EQ(sync.GetRingSize(), 128u);
    EXPECT_EQ(packages.GetRingSize(), 32u);
    // The 33rd package command out at once comes from a segment of 32.
    std::vector<void*> taken;
    // The first 32 use up the ring, so the last one is the first record to come from a segment.
    for (int i = 0; i < 33; ++i) taken.push_back(Vusk::Private::LoadUnloadPackageCommand::Allocate());
    EXPECT_FALSE(packages.IsRingRecord(taken.back()));
    EXPECT_EQ(packages.GetPerSegment(), 32u);
    EXPECT_EQ(packages.GetSegmentCount(), 1u);
    for (void* p : taken) Vusk::Private::LoadUnloadPackageCommand::Free(static_cast<Vusk::Private::VuskCommand*>(p));

    // The records are all back, so the segment is now the spare. The checks after this expect the
    // destroy and create to leave neither a segment nor a spare, only a full ring.
    collector.DestroyAllStaticPools();
    collector.CreateAllStaticPools();
    ASSERT_EQ(collector.GetCount(), registered.size()) << "the registration list is unchanged";
    for (uint32_t i = 0; i < collector.GetCount(); ++i) EXPECT_EQ(collector.GetPool(i), registered[i]);
    EXPECT_EQ(sync.CountFreeRingSlots(), 128u);
    EXPECT_EQ(packages.CountFreeRingSlots(), 32u);
    EXPECT_EQ(packages.GetSegmentCount(), 0u);
    EXPECT_FALSE(packages.HasSpare());
    collector.DestroyAllStaticPools();
}

TEST_F(SoundPoolTest, TheCollectorRefusesPastItsLastPlace) {
    StaticPoolCollector& collector = StaticPoolCollector::Instance();
    const uint32_t before = collector.GetCount();
    std::vector<std::unique_ptr<VuskStaticPool<PoolRecord>>> pools;
    // Makes one pool more than there are free places, so the last one is refused whatever number
    // was registered before.
    for (uint32_t i = before; i < StaticPoolCollector::kMaxPools + 1; ++i) {
        // The collector keeps pointers to the pools, so each is allocated on its own; pools stored
        // directly in the vector would move as it grows.
        pools.push_back(std::make_unique<VuskStaticPool<PoolRecord>>("extra", 4, kNoPoolLimit, 0.33f));
    }
    EXPECT_EQ(collector.GetCount(), StaticPoolCollector::kMaxPools);
    collector.CreateAllStaticPools();
    EXPECT_FALSE(pools.back()->HasRing()) << "the pool left out gets no ring";
    PoolRecord* r = pools.back()->Allocate();
    EXPECT_NE(r, nullptr) << "yet it still serves, from segments";
    pools.back()->Free(r);
    collector.DestroyAllStaticPools();
    // The pools end before the count is checked, because their destructors take them off the list.
    // The refused pool ends too and must not remove another pool's entry.
    pools.clear();
    EXPECT_EQ(collector.GetCount(), before);
}

}  // namespace
