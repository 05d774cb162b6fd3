// Waypoint networks made by the world-parts writer and the object writer:
// the network list, networks and link lists loaded through the key
// references (directly and in speed mode), link weights by the walk, the
// stop object, reinitialisation, and link lists that lie about their size.
#include <cmath>
#include <map>

#include "engine/world/object/tests/world_test_support.h"
#include "engine/world/way.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
namespace WP = WorldParts;

// Each of the eleven records has its own key: one network list, two networks, four waypoints and
// one link-list file per waypoint. The bin file that packs them together has a key apart from
// these.
constexpr uint32_t kList = 0x41000000;
constexpr uint32_t kNet1 = 0x41000001;
constexpr uint32_t kNet2 = 0x41000002;
constexpr uint32_t kObj[4] = {0x41000010, 0x41000011, 0x41000012, 0x41000013};  // A, B, C, D
constexpr uint32_t kLinks[4] = {0x41000020, 0x41000021, 0x41000022, 0x41000023};
constexpr uint32_t kBin = 0x4100000F;
// The positions give link lengths that are easy to check by hand: A to B is sqrt(9 + 16) = 5, B to
// C is 12, C to A is sqrt(9 + 16 + 144) = 13, and A to D is 2.
constexpr float kPos[4][3] = {{0, 0, 0}, {3, 4, 0}, {3, 4, 12}, {0, 0, -2}};

// The keys in the order the load callbacks ran (recorded after each one).
std::vector<uint32_t>* g_order = nullptr;
// Installed as a loader hook, so it takes no arguments and reaches the caller's vector through
// g_order; with g_order null it records nothing.
void RecordLoad() {
    if (g_order != nullptr) g_order->push_back(LOA_ul_GetCurrentKey());
}

class WayTest : public WorldTest {
protected:
    // Runs twice in tests that use StartFixture, once between the two sessions and once at the
    // end. Each pointer is therefore nulled after its release, so the second run does not free it
    // again. Objects and networks go before the module closes and the base fixture shuts down.
    void TearDown() override {
        for (OBJ_tdst_GameObject_*& o : m_objects) {
            if (o != nullptr) OBJ_GameObject_Delete(o, 0);
            o = nullptr;
        }
        WAY_RemoveAllNetworks(m_all);
        m_all = nullptr;
        WAY_CloseModule();
        BIG_g_Hooks.pfn_CheckConsoleReset = nullptr;
        g_order = nullptr;
        WorldTest::TearDown();
    }

    // Builds the same scene in either form, indexed by key. Only the network list and the game
    // objects depend on the form; networks and link lists have the same bytes in both.
    std::map<uint32_t, Bytes> Files(WP::Form wp, ObjWriter::Form ow) {
        std::map<uint32_t, Bytes> f;
        // The zero key and the repeated kNet1 are deliberate: four entries must still produce just
        // two networks.
        f[kList] = WP::WriteNetworkList({kNet1, 0, kNet1, kNet2}, wp);
        f[kNet1] = WP::WriteNetwork({kObj[0], 3, 0, 0});
        // The negative second word makes the last two words count: 7 and 9 are read back from this
        // network, while the first one, with 3 there, reads back -1 for both.
        f[kNet2] = WP::WriteNetwork({kObj[3], -2, 7, 9});
        for (int i = 0; i < 4; ++i) {
            ObjWriter::GameObject g;
            g.identity = 0x2000 | 0x40000;
            g.name = "waypoint";
            g.global.t = {kPos[i][0], kPos[i][1], kPos[i][2]};
            g.extended.waypointKey = kLinks[i];
            f[kObj[i]] = ObjWriter::WriteGameObject(g, ow);
        }
        // A belongs to both networks, and its second link in the first has no target. With B and C
        // below, the first network is a cycle, A to B to C to A, so the walk has to end although
        // its links lead back to the root.
        f[kLinks[0]] =
            WP::WriteLinkLists({{kNet1, {{10, kObj[1], 1, 0x100}, {11, WP::kNoKey, 2, 0}}},
                                {kNet2, {{20, kObj[3], 3, 0}}}});
        f[kLinks[1]] = WP::WriteLinkLists({{kNet1, {{30, kObj[2], 0, 0}, {31, kObj[0], 0, 0}}}});
        f[kLinks[2]] = WP::WriteLinkLists({{kNet1, {{50, kObj[0], 0, 0}}}});
        f[kLinks[3]] = WP::WriteLinkLists({{kNet2, {{40, kObj[0], 0, 0}}}});
        return f;
    }

    // Loads once directly to learn the order of the records, then writes
    // the bin file in that order and starts again over both.
    void StartFixture() {
        BigWriter::ArchiveWriter probe;
        for (auto& [key, bytes] : Files(WP::Form::Ordinary, ObjWriter::Form::Ordinary)) probe.AddFile(key, bytes);
        Start(&probe);
        WAY_InitModule();
        std::vector<uint32_t> order;
        // The hook writes into this local vector, so both the hook and g_order are cleared before
        // it goes out of scope.
        g_order = &order;
        BIG_g_Hooks.pfn_CheckConsoleReset = &RecordLoad;
        LOA_gb_SpeedMode = 0;
        m_all = reinterpret_cast<WAY_tdst_AllNetworks_*>(Resolve(kList, &WAY_ul_AllNetWorksCallback));
        BIG_g_Hooks.pfn_CheckConsoleReset = nullptr;
        g_order = nullptr;
        // Collects the probe session's objects so that the TearDown on the next line can delete
        // them.
        TakeObjects();
        TearDown();
        WorldTest::SetUp();

        BigWriter::ArchiveWriter archive;
        for (auto& [key, bytes] : Files(WP::Form::Ordinary, ObjWriter::Form::Ordinary)) archive.AddFile(key, bytes);
        std::map<uint32_t, Bytes> binary = Files(WP::Form::Binary, ObjWriter::Form::Binary);
        BigWriter::BinWriter bin(4096);
        // The records follow the recorded order, not the map's key order, in which the whole list
        // of waypoints would precede the link lists.
        for (uint32_t key : order) bin.AddRecord(key, binary[key]);
        std::string error;
        ASSERT_TRUE(archive.AddBin(kBin, bin, &error)) << error;
        ASSERT_EQ(order.size(), 11u) << "list, 2 networks, 4 waypoints, 4 link lists";
        // This archive holds the ordinary files and the bin file together, so Load can take either
        // road from one fixture.
        Start(&archive);
        WAY_InitModule();
    }

    // The bin is opened in both cases; LOA_gb_SpeedMode is what differs. The reference is only
    // filed at first and slot is filled by LOA_Resolve, so slot must be read after it and must
    // outlive it.
    void Load(bool speed) {
        LOA_gb_SpeedMode = speed ? 1 : 0;
        m_session.Manager().BeforeLoading();
        m_session.Manager().BeginSpeedMode(kBin);
        uintptr_t slot = 0;
        _LOA_MakeFileRef(kList, &slot, &WAY_ul_AllNetWorksCallback, LOA_C_ReportMissing, nullptr);
        LOA_Resolve();
        m_session.Manager().EndSpeedMode();
        m_all = reinterpret_cast<WAY_tdst_AllNetworks_*>(slot);
        TakeObjects();
    }
    // Finds the waypoints by key, since the network list reaches only the roots directly. A key
    // that was not loaded leaves a null entry, which TearDown skips.
    void TakeObjects() {
        for (int i = 0; i < 4; ++i) {
            const uintptr_t a = m_session.Manager().SearchAddressWithKey(kObj[i]);
            m_objects[i] = a == BAS_Cul_NotFound ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(a);
        }
    }
    // Returns null when the object has no link list for that network, so callers check before
    // indexing.
    WAY_tdst_Link_* Links(int object, WAY_tdst_Network_* network) {
        WAY_tdst_LinkList_* entry = WAY_pst_SearchLinkList(m_objects[object], network);
        return entry != nullptr ? entry->pst_Links : nullptr;
    }

    WAY_tdst_AllNetworks_* m_all = nullptr;
    OBJ_tdst_GameObject_* m_objects[4] = {};
};

TEST_F(WayTest, NetworksAndLinksLoadAndWeighThemselves) {
    StartFixture();
    for (bool speed : {false, true}) {
        SCOPED_TRACE(speed ? "speed mode" : "direct");
        // The same call precedes the final measurement, so both byte counts are taken in the same
        // loader state.
        m_session.Manager().BeforeLoading();
        const uint32_t before = BytesInUse();
        Load(speed);
        ASSERT_NE(m_all, nullptr);
        ASSERT_EQ(m_all->ul_Num, 2) << "keys 5, 0, 5, 7 queue two networks";
        WAY_tdst_Network_* net1 = m_all->ppst_AllNetworks[0];
        WAY_tdst_Network_* net2 = m_all->ppst_AllNetworks[1];
        ASSERT_NE(net1, nullptr);
        ASSERT_NE(net2, nullptr);
        for (OBJ_tdst_GameObject_* o : m_objects) ASSERT_NE(o, nullptr);
        EXPECT_EQ(net1->pst_Root, m_objects[0]);
        EXPECT_EQ(net1->ul_Flags, 3);
        EXPECT_EQ(net1->l_Word1, -1);
        EXPECT_EQ(net1->l_Word2, -1);
        EXPECT_EQ(net2->pst_Root, m_objects[3]);
        EXPECT_EQ(net2->l_Word1, 7);
        EXPECT_EQ(net2->l_Word2, 9);

        WAY_tdst_LinkList_* a1 = WAY_pst_SearchLinkList(m_objects[0], net1);
        ASSERT_NE(a1, nullptr);
        ASSERT_EQ(a1->l_NbLinks, 2);
        EXPECT_EQ(a1->pst_Links[0].pst_Next, m_objects[1]);
        EXPECT_EQ(a1->pst_Links[0].uw_Value, 10);
        EXPECT_EQ(a1->pst_Links[0].uw_InitValue, 10);
        EXPECT_EQ(a1->pst_Links[0].uc_Byte, 1);
        EXPECT_EQ(a1->pst_Links[0].uw_Word, 0x100);
        EXPECT_EQ(a1->pst_Links[1].pst_Next, nullptr) << "target key 0xFFFFFFFF";
        EXPECT_EQ(WAY_pst_SearchLinkList(m_objects[1], net2), nullptr);
        EXPECT_EQ(WAY_pst_SearchLinkList(nullptr, net1), nullptr);

        // The world borrows the networks just for the walk. The pointer is cleared afterwards
        // because the test frees the list itself.
        m_world->pst_AllNetworks = m_all;
        WAY_ComputePoundNetworks(m_world);
        m_world->pst_AllNetworks = nullptr;
        struct Weight {
            int from;
            WAY_tdst_Network_* network;
            int link;
            float weight;
        };
        // Each weight is the distance between the two ends, as with C to A, 13. A's link without a
        // target stays at 0.
        const Weight weights[] = {
            {0, net1, 0, 5.0f}, {0, net1, 1, 0.0f}, {1, net1, 0, 12.0f}, {1, net1, 1, 5.0f},
            {2, net1, 0, 13.0f}, {0, net2, 0, 2.0f}, {3, net2, 0, 2.0f},
        };
        for (const Weight& w : weights) {
            SCOPED_TRACE(testing::Message() << "object " << w.from << " link " << w.link);
            WAY_tdst_Link_* links = Links(w.from, w.network);
            ASSERT_NE(links, nullptr);
            EXPECT_NEAR(links[w.link].f_Pound, w.weight, 1e-5f);
        }

        // Everything is released inside the loop so that the speed-mode round starts without the
        // direct round's objects, and the byte count can return to its starting value.
        for (OBJ_tdst_GameObject_*& o : m_objects) {
            OBJ_GameObject_Delete(o, 0);
            o = nullptr;
        }
        WAY_RemoveAllNetworks(m_all);
        m_all = nullptr;
        m_session.Manager().BeforeLoading();
        EXPECT_EQ(BytesInUse(), before) << "links, networks and the list are freed with their owners";
    }
}

TEST_F(WayTest, TheWalkStopsAtTheStopObjectAndReinitRestoresLinks) {
    StartFixture();
    Load(false);
    ASSERT_NE(m_all, nullptr);
    WAY_tdst_Network_* net1 = m_all->ppst_AllNetworks[0];
    // The walk starts at the root A, weighs A to B as 5 and stops on reaching B, so the links of B
    // and C keep their loaded weight of 0.
    WAY_ComputePoundOneNetworkForObj(net1, m_objects[1]);
    EXPECT_NEAR(Links(0, net1)[0].f_Pound, 5.0f, 1e-5f);
    EXPECT_EQ(Links(1, net1)[0].f_Pound, 0.0f) << "the walk returned at the stop object";
    EXPECT_EQ(Links(2, net1)[0].f_Pound, 0.0f);

    WAY_tdst_Struct_* links = m_objects[0]->pst_Extended->pst_Links_Way;
    // Spoils a value on one link and a byte on the other; reinitialising must bring back the 10
    // and the 2 written in A's file.
    links->pst_AllLinks[0].pst_Links[0].uw_Value = 99;
    links->pst_AllLinks[0].pst_Links[1].uc_Byte = 77;
    WAY_ReinitLinks(links, 0);
    EXPECT_EQ(links->pst_AllLinks[0].pst_Links[0].uw_Value, 10);
    EXPECT_EQ(links->pst_AllLinks[0].pst_Links[1].uc_Byte, 2);
}

TEST_F(WayTest, MalformedFilesQueueNothing) {
    Bytes lying = WP::WriteLinkLists({{kNet1, {{1, kObj[1], 0, 0}}}});
    lying[0] = 2;  // two entries, one present
    Bytes cut = WP::WriteLinkLists({{kNet1, {{1, kObj[1], 0, 0}, {2, kObj[2], 0, 0}}}});
    // Cuts into the last link, so the counts are truthful but the final record is incomplete.
    cut.resize(cut.size() - 3);
    Bytes huge = WP::WriteLinkLists({{kNet1, {}}});
    // The entry count fills bytes 0 to 3, the network key 4 to 7 and the link count 8 to 11, so
    // byte 11 is the count's highest byte in little-endian order.
    huge[11] = 0xFF;  // a link count of 0xFF000000 with no links
    BigWriter::ArchiveWriter archive;
    archive.AddFile(0x42000001, lying);
    archive.AddFile(0x42000002, cut);
    archive.AddFile(0x42000003, huge);
    archive.AddFile(0x42000004, Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // network word -1, nothing after
    archive.AddFile(0x42000005, Bytes{});
    Start(&archive);
    WAY_InitModule();
    LOA_gb_SpeedMode = 0;
    m_session.Manager().BeforeLoading();
    const uint32_t before = BytesInUse();
    for (uint32_t key : {0x42000001u, 0x42000002u, 0x42000003u}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Resolve(key, &WAY_ul_AllLinkListsCallback), 0u);
        // A rejected file must leave no trace: a reference filed before the size check would still
        // be pending here, and a leaked block would show in the byte count.
        EXPECT_EQ(LOA_i_PendingCount(), 0) << "no reference was filed";
        EXPECT_EQ(BytesInUse(), before);
    }
    EXPECT_EQ(Resolve(0x42000004, &WAY_ul_NetWorkCallback), 0u) << "a negative word needs three more words";
    // An empty file differs from a missing one: it gives a real record with a zero count and a
    // null table, which the test must free, while the absent key below gives 0.
    auto* empty = reinterpret_cast<WAY_tdst_AllNetworks_*>(Resolve(0x42000005, &WAY_ul_AllNetWorksCallback));
    ASSERT_NE(empty, nullptr) << "an empty list is an empty record";
    EXPECT_EQ(empty->ul_Num, 0);
    EXPECT_EQ(empty->ppst_AllNetworks, nullptr);
    WAY_RemoveAllNetworks(empty);
    EXPECT_EQ(Resolve(0x42000009, &WAY_ul_AllNetWorksCallback), 0u) << "no file, no record";
}

}  // namespace
