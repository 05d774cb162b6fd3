// Objects and their graphs: objects loaded from a bigfile through the key
// references share one graph, each holder counts, and the last release
// frees the graph, the manager and the fight-matrix database and makes the
// keys loadable again; names of the manager, the return to an initial
// graph; the fight-matrix file in its versions.
#include <cstring>

#include "engine/anim/ani.h"
#include "engine/anim/tests/ag_test_support.h"
#include "engine/base/math/bas.h"
#include "engine/world/object/act.h"
#include "engine/world/wor_load.h"

namespace {

using agtest::GraphTest;
namespace gw = GraphWriter;

// Checks how long animation graphs live, both when objects hold them through bigfile keys and when
// the manager and the fight-matrix database are called directly. The object tests write an archive
// in which objects name a graph and the graph names a fight-matrix file, load it in one
// resolution, then release the holders and compare counts. Manager, database and key table are
// shared state that the fixture expects to find gone at tear-down, so what a test loads it must
// also release. The other tests feed names, poses and hand-made fight-matrix bytes straight to
// those classes.
constexpr uint32_t kGraph = 0x61000001;
constexpr uint32_t kFight = 0x61000002;
constexpr uint32_t kKit = 0x04000001;

// Naming kFight here is what brings the fight-matrix file in with the graph. The pose byte 0x21
// differs from 0x05, the low byte of the default pose in Matrices, so a pose that lost its stored
// byte to the default would show.
gw::Graph SmallGraph() {
    gw::Graph g;
    g.fightMatrixKey = kFight;
    g.clips.resize(1);
    g.poses.resize(1);
    g.poses[0].fightByte = 0x21;
    return g;
}

// The matrix fields all hold different numbers, so a field read from the wrong place fails a
// check. The default pose 0x105 does not fit in a byte, which lets a test see the cut to 0x05. Two
// equal matrices are stored and the checks read the second, which comes out right only if the
// first was stepped over by the size its version has.
gw::FightMatrixFile Matrices(uint32_t version) {
    gw::FightMatrixFile f;
    f.version = version;
    f.defaultPose = 0x105;
    f.second = 9;
    f.extra = {1, 2, 3};
    gw::FightMatrix m;
    std::memcpy(m.name, "punch", 5);
    m.first[0] = 10;
    m.first[1] = 11;
    m.f = 0.5f;
    m.values[0] = 12;
    m.values[1] = 13;
    m.values[2] = 14;
    m.values[3] = 15;
    m.last = 16;
    m.bytes[0] = 17;
    m.bytes[1] = 18;
    f.matrices = {m, m};
    return f;
}

ObjWriter::GameObject Animated(uint32_t kitKey) {
    ObjWriter::GameObject g;
    g.identity = 0x1000 | 0x2;
    g.global = worldtest::WriterMatrix(1.0f);
    g.kitKey = kitKey;
    g.graphKey = kGraph;
    return g;
}

class ObjectGraphTest : public GraphTest {
protected:
    // Objects 0x01000001 on, one per kit key, all naming the graph.
    void StartWithObjects(const std::vector<uint32_t>& kits) {
        BigWriter::ArchiveWriter archive;
        for (size_t i = 0; i < kits.size(); ++i) {
            // LoadObjects computes the same keys from the index, so the base and the order must
            // stay equal in both places.
            archive.AddFile(0x01000001 + static_cast<uint32_t>(i),
                            ObjWriter::WriteGameObject(Animated(kits[i]), ObjWriter::Form::Ordinary));
        }
        archive.AddFile(kKit, ObjWriter::WriteActionKit({0}, ObjWriter::Form::Ordinary));
        archive.AddFile(kGraph, gw::Write(SmallGraph(), gw::Form::Portable));
        archive.AddFile(kFight, gw::Write(Matrices(3)));
        StartGraphs(&archive);
        // These objects are read with speed mode off, unlike the fixture's Load, which sets it to
        // 1 for graphs read from memory.
        LOA_gb_SpeedMode = 0;
    }
    // Loads the objects in one resolution; with `finish`, finishes and
    // attaches each as the world loader does (each attached object is a user
    // of its action kit).
    std::vector<OBJ_tdst_GameObject_*> LoadObjects(size_t count, bool finish = true) {
        m_session.Manager().BeforeLoading();
        // The vector has its full size before the first reference is made, because the loader is
        // given the address of each slot. Growing it before LOA_Resolve returns would leave those
        // addresses dangling.
        std::vector<uintptr_t> slots(count);
        for (size_t i = 0; i < count; ++i) {
            _LOA_MakeFileRef(0x01000001 + static_cast<uint32_t>(i), &slots[i], &OBJ_ul_GameObjectCallback,
                             LOA_C_ReportMissing, nullptr);
        }
        LOA_Resolve();
        std::vector<OBJ_tdst_GameObject_*> objects;
        for (uintptr_t slot : slots) {
            // An object that did not load leaves its slot at zero and is dropped, so the result
            // can be shorter than count. The tests assert the size before they index it.
            if (slot != 0) objects.push_back(reinterpret_cast<OBJ_tdst_GameObject_*>(slot));
        }
        if (finish) Finish(objects);
        return objects;
    }
    void Finish(const std::vector<OBJ_tdst_GameObject_*>& objects) {
        for (OBJ_tdst_GameObject_* object : objects) {
            WOR_World_JustAfterLoadObject(m_world, object, 0, 0);
            WOR_World_AttachGameObject(m_world, object, 0);
        }
    }
    static void Release(OBJ_tdst_GameObject_* object) {
        // The kit goes first because its pointer lives in the object's animation record, which
        // must still be there when the call is given its address.
        ACT_FreeActionKit(&object->pst_Base->pst_GameObjectAnim->pst_ActionKit, 0);
        OBJ_GameObject_Delete(object, 0);
    }
};

// Two objects hold the graph but the graph holds the database once, so the counts to expect are 2
// and 1. The first release only lowers the graph's count; the second brings it to zero and takes
// graph, manager and database together.
TEST_F(ObjectGraphTest, ObjectsShareOneGraphReleasedWithTheLast) {
    StartWithObjects({kKit, kKit});
    std::vector<OBJ_tdst_GameObject_*> objects = LoadObjects(2);
    ASSERT_EQ(objects.size(), 2u);
    AG_AnimGraph* graph = ANI_p_GetAnimGraph(objects[0]);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(ANI_p_GetAnimGraph(objects[1]), graph);
    EXPECT_TRUE(graph->IsLoaded());
    EXPECT_EQ(graph->l_RefCount, 2);
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr->GetCount(), 1u);
    EXPECT_EQ(graph->pst_Poses[0].uc_FightMatrix, 0x21);
    AG_FightMatrixDB* db = AG_FightMatrixDB::sp_FightMatrixDB;
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->ul_Loaded);
    EXPECT_EQ(db->ul_RefCount, 1u);
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kFight), reinterpret_cast<uintptr_t>(db));
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kGraph), reinterpret_cast<uintptr_t>(graph));

    Release(objects[0]);
    EXPECT_EQ(graph->l_RefCount, 1);
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr->GetCount(), 1u);
    Release(objects[1]);
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr, nullptr);
    EXPECT_EQ(AG_FightMatrixDB::sp_FightMatrixDB, nullptr);
    // A key still mapped to the freed graph would make the next load hand out a dead address,
    // which is why the key table is checked as well as the two singletons.
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kGraph), BAS_Cul_NotFound);
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kFight), BAS_Cul_NotFound);

    // The keys load again.
    objects = LoadObjects(1);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_NE(ANI_p_GetAnimGraph(objects[0]), nullptr);
    EXPECT_EQ(ANI_p_GetAnimGraph(objects[0])->l_RefCount, 1);
    EXPECT_NE(AG_FightMatrixDB::sp_FightMatrixDB, nullptr);
    Release(objects[0]);
}

// An object left without a kit still holds the graph: releasing it first
// must not free the graph the other object uses.
TEST_F(ObjectGraphTest, HoldersWithoutAKitCountToo) {
    StartWithObjects({kKit, kKit});
    std::vector<OBJ_tdst_GameObject_*> objects = LoadObjects(2, false);
    ASSERT_EQ(objects.size(), 2u);
    // The kit stays the other object's.
    objects[0]->pst_Base->pst_GameObjectAnim->pst_ActionKit = nullptr;
    // Attaching counts a user of the kit, so the pointer is cleared before this call. Cleared
    // afterwards, the first object's use would never be given back.
    Finish(objects);
    AG_AnimGraph* graph = ANI_p_GetAnimGraph(objects[1]);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(ANI_p_GetAnimGraph(objects[0]), graph);
    EXPECT_EQ(graph->l_RefCount, 2);
    // Release passes a null kit pointer for this object, so it is the deletion of the object that
    // must lower the graph's count from 2 to 1.
    Release(objects[0]);
    ASSERT_NE(AG_AnimGraphMgr::s_AnimGraphMgr, nullptr);
    EXPECT_EQ(graph->l_RefCount, 1);
    EXPECT_TRUE(graph->IsLoaded());
    Release(objects[1]);
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr, nullptr);
}

TEST_F(ObjectGraphTest, ObjectsReachTheirGraphOnlyWithTheAnimationBit) {
    StartWithObjects({kKit});
    std::vector<OBJ_tdst_GameObject_*> objects = LoadObjects(1);
    ASSERT_EQ(objects.size(), 1u);
    OBJ_tdst_GameObject_* o = objects[0];
    AG_AnimGraph* graph = ANI_p_GetAnimGraph(o);
    ASSERT_NE(graph, nullptr);
    // Only the flag changes and the record keeps its graph, so the null answers come from the flag
    // test. The service table's entry has to agree with the direct call.
    o->ul_IdentityFlags &= ~OBJ_C_IdentityFlag_Anims;
    EXPECT_EQ(ANI_p_GetAnimGraph(o), nullptr);
    EXPECT_EQ(OBJ_g_Services.ANI_p_GetAnimGraph(o), nullptr);
    o->ul_IdentityFlags |= OBJ_C_IdentityFlag_Anims;
    EXPECT_EQ(ANI_p_GetAnimGraph(nullptr), nullptr);

    // Without an initial graph the return changes nothing.
    AG_UseInitialAnimGraph(o);
    EXPECT_EQ(ANI_p_GetAnimGraph(o), graph);
    EXPECT_EQ(graph->l_RefCount, 1);

    // With one, the current graph is released and the initial one is
    // current; the object's driver is reset and told before and after.
    static std::vector<int> s_told;
    // The list is static because a member function of a local struct cannot use the automatic
    // variables around it. It is cleared since it would keep its entries if the test ran again in
    // the same process.
    s_told.clear();
    struct Driver : AGI_Driver {
        void OnInitialAnimGraph(bool done) override { s_told.push_back(done ? 1 : 0); }
    } driver;
    driver.uw_B = 3;
    driver.ul_Reset = 0;
    o->pst_Base->pst_GameObjectAnim->pst_AGIDriver = &driver;
    AG_AnimGraph* initial = NewGraph();
    // This one reference passes to the object in the switch. With the count at 1, the Release at
    // the end of the test frees the initial graph and, as it is the last one, the manager too.
    initial->l_RefCount = 1;
    o->pst_Base->pst_GameObjectAnim->p_InitialAnimGraph = initial;
    AG_UseInitialAnimGraph(o);
    // The driver lives on this test's stack, so the object must let go of it before it is deleted
    // or the test returns.
    o->pst_Base->pst_GameObjectAnim->pst_AGIDriver = nullptr;
    EXPECT_EQ(s_told, (std::vector<int>{0, 1}));
    EXPECT_EQ(driver.uw_B, 0xFFFF);
    EXPECT_EQ(driver.ul_Reset, 1u);
    EXPECT_EQ(ANI_p_GetAnimGraph(o), initial);
    EXPECT_EQ(o->pst_Base->pst_GameObjectAnim->p_InitialAnimGraph, nullptr);
    EXPECT_EQ(m_session.Manager().SearchAddressWithKey(kGraph), BAS_Cul_NotFound) << "the loaded graph went";
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr->GetCount(), 1u);
    // The object now owns the initial graph. Left on the fixture's list, it would be destroyed a
    // second time at tear-down.
    Destroyed(initial);
    Release(o);
    EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr, nullptr);

    AG_UseInitialAnimGraph(nullptr);
    EXPECT_EQ(agtest::Log().back(), "AG_UseInitialAnimGraph : Game object does not have an animgraph\n");
}

TEST_F(GraphTest, ManagerFindsGraphsByName) {
    StartGraphs();
    AG_AnimGraph* graph = NewGraph();
    char address[16];
    // A graph created without a name is called after the low 32 bits of its own address, as eight
    // hex digits.
    std::snprintf(address, sizeof(address), "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(graph)));
    EXPECT_STREQ(graph->ac_Name, address);
    graph->SetName("ElevenChars");
    EXPECT_STREQ(graph->ac_Name, "ElevenChars");
    // Twelve characters are one too many: the call logs the refusal and the earlier name stays. A
    // null name also changes nothing.
    graph->SetName("TwelveCharsX");
    EXPECT_STREQ(graph->ac_Name, "ElevenChars");
    EXPECT_EQ(agtest::Log().back(),
              "AG_AnimGraph, TwelveCharsX is an invalid name! Maximum length for name is 11\n");
    graph->SetName(nullptr);
    EXPECT_STREQ(graph->ac_Name, "ElevenChars");

    AG_AnimGraphMgr* manager = AG_AnimGraphMgr::Get();
    // Creating under a name already listed returns the existing graph, whatever the case of the
    // letters, so the count of 2 below is made up of graph and other alone.
    EXPECT_EQ(manager->CreateAnimGraph("elevenCHARS"), graph);
    EXPECT_EQ(manager->GetAnimGraph("elevenchars"), graph);
    AG_AnimGraph* other = manager->CreateAnimGraph(nullptr);
    EXPECT_NE(other, graph);
    EXPECT_EQ(manager->GetCount(), 2u);

    // A graph the manager does not list is not deleted by it.
    EXPECT_EQ(manager->RemoveAnimGraph(other), 1);
    // The second removal returns 0 because the first took the graph off the list. DestroyAnimGraph
    // then leaves it alone as well, so the test has to end it by hand.
    EXPECT_EQ(manager->RemoveAnimGraph(other), 0);
    manager->DestroyAnimGraph(other);
    EXPECT_EQ(manager->GetCount(), 1u);
    // The destructor is called explicitly and the block handed to _MEM_Free, since other was made
    // through the manager directly and is not on the fixture's list to free.
    other->~AG_AnimGraph();
    _MEM_Free(other);
}

TEST_F(GraphTest, FightMatrixFilesOfEachVersion) {
    StartGraphs();
    struct Case {
        uint32_t version;
        uint32_t second;  // -1 below version 3
        float f;          // absent in version 0
        uint32_t third;   // the pair of version 3 on
    } cases[] = {{0, 0xFFFFFFFFu, 0.0f, 0}, {2, 0xFFFFFFFFu, 0.5f, 0}, {3, 9, 0.5f, 14}};
    AG_AnimGraph* holder = NewGraph();  // keeps the database alive
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        AG_FightMatrixDB* db = AG_FightMatrixDB::Get();
        // A loaded database refuses another file, so each round has to empty it first. The refusal
        // itself is checked at the end of the round.
        db->Unload();
        gw::FightMatrixFile file = Matrices(c.version);
        file.extra = {1, 2, 3, 4};  // the fourth is read and dropped
        gw::Bytes bytes = gw::Write(file);
        std::vector<char> copy(bytes.begin(), bytes.end());
        ASSERT_EQ(db->LoadBin(copy.data(), copy.size()), AG_e_LoadOk);
        EXPECT_EQ(db->ul_Version, c.version);
        EXPECT_EQ(db->ul_DefaultPose, 0x105u);
        EXPECT_EQ(db->ul_SecondValue, c.second);
        EXPECT_EQ(db->aul_Extra[2], 3u);
        ASSERT_EQ(db->ul_NbMatrices, 2u);
        // Older versions store shorter records: version 0 has no float and versions below 3 lack
        // the last pair, which then reads as 0. The later fields must still come out as 16 and 18,
        // so the reader has to skip exactly what is absent.
        const AG_FightMatrix& m = db->pst_Matrices[1];
        EXPECT_EQ(std::string(m.ac_Name), "punch");
        EXPECT_EQ(m.aul_First[1], 11u);
        EXPECT_EQ(m.f_Value, c.f);
        EXPECT_EQ(m.aul_Values[1], 13u);
        EXPECT_EQ(m.aul_Values[2], c.third);
        EXPECT_EQ(m.ul_Last, 16u);
        EXPECT_EQ(m.auc_Bytes[1], 18);
        EXPECT_EQ(db->LoadBin(copy.data(), copy.size()), AG_e_LoadRefused) << "a loaded database keeps its file";
    }
    // Poses take the default pose byte's low byte.
    gw::Graph g;
    g.poses.resize(1);
    AG_AnimGraph* graph = NewGraph();
    graph->uw_PoseCapacity = 0;
    EXPECT_EQ(graph->CreatePose(3), nullptr) << "no pose array: the first pose, none";
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    // Unloading resets the pose's byte from the database, where the last round left the version 3
    // file loaded: 0x105 cut to a byte is 0x05.
    graph->pst_Poses[0].UnLoad();
    EXPECT_EQ(graph->pst_Poses[0].uc_FightMatrix, 0x05);

    // A file that does not hold leaves the database as it was.
    gw::Bytes cut = gw::Write(Matrices(3));
    // Ten bytes end the file early, so the load must report truncation and leave the database not
    // loaded, free to take another file.
    cut.resize(10);
    std::vector<char> copy(cut.begin(), cut.end());
    AG_FightMatrixDB* db = AG_FightMatrixDB::Get();
    db->Unload();
    EXPECT_EQ(db->LoadBin(copy.data(), copy.size()), AG_e_LoadTruncated);
    EXPECT_FALSE(db->ul_Loaded);
    gw::FightMatrixFile huge = Matrices(3);
    huge.matrices.clear();
    gw::Bytes claim = gw::Write(huge);
    // Byte 4 is the low byte of the matrix count, so 0 becomes 255. The count has to be refused
    // against the size of the file, leaving no matrix array behind.
    claim[4] = 0xFF;  // a count of 255 matrices in a file holding none
    copy.assign(claim.begin(), claim.end());
    EXPECT_EQ(db->LoadBin(copy.data(), copy.size()), AG_e_LoadBadCount);
    EXPECT_EQ(db->pst_Matrices, nullptr);
    (void)holder;
}

// Creating a graph is enough to create the database, even with no file in it; a reset pose then
// gets 0xFF in place of a default. The database counts graphs, so a second graph raises its count
// to 2.
TEST_F(GraphTest, PosesMadeBeforeAnyFightMatricesTakeAllOnes) {
    StartGraphs();
    gw::Graph g;
    g.poses.resize(1);
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    graph->pst_Poses[0].UnLoad();
    EXPECT_EQ(graph->pst_Poses[0].uc_FightMatrix, 0xFF);
    EXPECT_EQ(graph->pst_Poses[0].ul_Value, 2u);
    EXPECT_EQ(AG_FightMatrixDB::sp_FightMatrixDB->ul_RefCount, 1u);
    AG_AnimGraph* second = NewGraph();
    EXPECT_EQ(AG_FightMatrixDB::sp_FightMatrixDB->ul_RefCount, 2u);
    (void)second;
}

}  // namespace
