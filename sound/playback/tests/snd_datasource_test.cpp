// Data sources: refresh only when dirty, each manager told once (lowest
// address first) when the source dies, copies start with nothing, and the
// counted pointer's reference rules.
#include "sound/playback/snd_datasource.h"

#include <vector>

#include "sound/base/tests/snd_test_support.h"

namespace {

// The template argument is the number of dirty bits, so a new source starts with the mask 0x07,
// binary 111.
class Source final : public Vusk::DataSourceHelper<3> {
public:
    void UpdateSelf() override { ++updates; }
    int updates = 0;
};

// Notes only which manager was told and in what order, without touching the source, which is being
// destroyed at that moment. The vector is held by reference and has to outlive the source.
class Recorder final : public Vusk::IDataSourceManager {
public:
    explicit Recorder(std::vector<const Recorder*>& order) : m_order(order) {}
    void Detach(const Vusk::CDataSource*) override { m_order.push_back(this); }

private:
    std::vector<const Recorder*>& m_order;
};

using DataSourceTest = sndtest::SoundBaseTest;

TEST_F(DataSourceTest, UpdateRunsOnlyWhenDirtyAndLeavesTheSourceClean) {
    Source source;
    EXPECT_EQ(source.DirtyBits(), 0x07) << "born dirty, three bits";
    EXPECT_TRUE(source.Update());
    EXPECT_EQ(source.updates, 1);
    EXPECT_FALSE(source.IsDirty());
    EXPECT_FALSE(source.Update());
    EXPECT_EQ(source.updates, 1);
    source.Notify();
    EXPECT_TRUE(source.Update());
    EXPECT_EQ(source.updates, 2);
}

TEST_F(DataSourceTest, ManagersHearOfTheDeathOnceInAddressOrderAndCopiesStartBare) {
    std::vector<const Recorder*> order;
    // An array fixes the address order. Registering 2, 0 and then 2 again makes the order of calls
    // differ from the order of addresses, and the repeat is accepted without adding a third entry.
    Recorder managers[3] = {Recorder(order), Recorder(order), Recorder(order)};
    {
        Source source;
        EXPECT_TRUE(source.RegisterManager(&managers[2]));
        EXPECT_TRUE(source.RegisterManager(&managers[0]));
        EXPECT_TRUE(source.RegisterManager(&managers[2]));
        EXPECT_EQ(source.ManagerCount(), 2u);
        // Raises the count so that the copy's 0 shows it was not copied.
        source.AddRef();
        source.UnsetDirty();

        Source copy(source);
        EXPECT_EQ(copy.RefCount(), 0);
        EXPECT_EQ(copy.ManagerCount(), 0u);
        EXPECT_FALSE(copy.IsDirty()) << "the mask is copied";
    }
    // The copy died first and told nobody, having no managers; the two entries come from the
    // original.
    EXPECT_EQ(order, (std::vector<const Recorder*>{&managers[0], &managers[2]}));
}

TEST_F(DataSourceTest, TheLastCountedReferenceDestroysTheSource) {
    std::vector<const Recorder*> order;
    Recorder manager(order);
    SndVorn::RefCountedPtr<Source> first(VuskExt::Memory::New<Source>());
    ASSERT_TRUE(first);
    first->RegisterManager(&manager);
    {
        SndVorn::RefCountedPtr<Source> second(first);
        EXPECT_EQ(first->RefCount(), 2);
        second = first;  // the object it already holds
        EXPECT_EQ(first->RefCount(), 2);
        const SndVorn::RefCountedPtr<Source>& itself = second;
        // Assigning a pointer to itself must leave the count at 2; a release without a matching
        // new reference would show up as 1.
        second = itself;
        EXPECT_EQ(first->RefCount(), 2);
    }
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_TRUE(order.empty());
    first.Reset();
    EXPECT_EQ(order.size(), 1u) << "destroyed, and its manager told";
}

}  // namespace
