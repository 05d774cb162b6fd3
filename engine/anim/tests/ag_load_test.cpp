// Graph files of every version in both forms, written by the graph writer
// and compared field by field with what was written; refused calls and
// versions, pools sized from the header, and files that do not hold.
#include <cstring>

#include "engine/anim/tests/ag_test_support.h"

namespace {

using agtest::GraphTest;
namespace gw = GraphWriter;

// A graph that uses every record kind: two clips (trigger binds with analog
// entries, groups of properties, related clips), two poses (one with a
// group), both index tables, the lookup and small tables, names and
// recognised properties.
gw::Graph RichGraph(uint32_t version) {
    // The values differ from field to field, so a field read from the wrong place fails its
    // comparison in ExpectRichGraph. A value changed here has to be changed there too.
    gw::Graph g;
    g.version = version;
    g.fightMatrixKey = 0x62000002;
    g.values[0] = 1.5f;
    g.values[1] = -2.0f;
    g.AddEnumName(0, "Stand");
    g.AddEnumName(2, "Animators");
    g.AddEnumName(2, "Physic");
    g.AddPropertyName(0, "BlendTime");
    g.AddPropertyName(1, "NoGravity");
    g.AddPropertyName(15, "Last");
    // Runs from 100 to 125, so the last entry checks that the whole table was read.
    for (uint16_t i = 0; i < 26; ++i) g.firstSmall[i] = static_cast<uint16_t>(100 + i);
    for (uint16_t i = 0; i < 9; ++i) g.secondSmall[i] = static_cast<uint16_t>(200 + i);
    gw::Clip idle;
    idle.id = 0x11;
    idle.name = "idle animation";
    idle.shortName = "idle";
    idle.value = -7;
    idle.firstByte = 0x1F3;  // only its low byte is kept
    idle.floats[0] = 0.25f;
    // Two bytes are given for a one-byte field: 0x1234 is expected back as 0x34.
    idle.secondByte = 0x1234;
    idle.receive = {{-3, 0xABCD}};
    idle.afterReceive = 9;
    idle.shorts[2] = 33;
    idle.f = 4.5f;
    idle.u32 = 77;
    idle.u16[1] = 5;
    gw::TriggerBind first;
    first.high = 0xA1;
    first.low = 0xB2;
    // Sets the top and bottom bits of the last word, so a lost or shifted bit is noticed.
    first.bits[3][1] = 0x80000001u;
    first.analogs = {{-5, 1, 0.5f}, {8, 2, 1.5f}};
    // The second bind is all defaults, which makes a chain of two and tests a bind without analog
    // entries.
    idle.binds = {first, gw::TriggerBind{}};
    idle.groupValue = 0x55;
    // The second group has no properties; it must load with a null property array, not an empty
    // allocation.
    idle.groups = {gw::Group{0, 0x0102030405060708ull, {{0, 0.75f}, {3, -1.0f}}}, gw::Group{1, 0, {}}};
    idle.hasRelated = true;
    idle.related[0] = -1;
    idle.related[31] = 12;
    idle.relatedBytes[5] = 0xEE;
    idle.last = 0x00019999;  // the low 16 bits are kept
    gw::Clip walk;
    walk.id = 0x22;
    walk.name = "walk";
    walk.shortName = "walk";
    g.clips = {idle, walk};
    gw::Pose guard;
    guard.tag = 4;
    guard.first = 6;
    guard.second = 8;
    guard.name = "guard";
    guard.fightByte = 3;
    guard.value = 0x99;
    guard.hasGroup = true;
    guard.group = gw::Group{2, 7, {{1, 2.0f}}};
    gw::Pose plain;
    plain.tag = 5;
    g.poses = {guard, plain};
    g.firstIndex = {1, 2, 3};
    g.secondIndex = {9};
    // Only the first and last entries are written; those between keep the default, which
    // ExpectRichGraph checks as 0xFFFF at index 1.
    g.lookup[0] = 1;
    g.lookup[1999] = 0;
    // Five pairs, with an unused one in the middle, so a reader that stopped at -1 would lose the
    // last two.
    g.recognised = {{1, 0}, {2, 0}, {-1, -1}, {1, 1}, {0, 0}};
    return g;
}

// Follows the links to the null at the end, so it counts the records really chained and not a
// count stored in the clip.
int ChainLength(const DfTagClip& clip) {
    int n = 0;
    for (const DfTriggerBind* b = clip.pst_FirstTriggerBind; b != nullptr; b = b->pst_Next) ++n;
    return n;
}

// Compares a loaded graph with RichGraph. The version decides what to expect for fields that older
// files do not carry: those must hold their defaults, not the values given to the writer.
void ExpectRichGraph(AG_AnimGraph* graph, uint32_t v) {
    EXPECT_TRUE(graph->IsLoaded());
    EXPECT_EQ(graph->ul_FightMatrixKey, 0x62000002u);
    EXPECT_EQ(graph->af_Values[0], 1.5f);
    EXPECT_EQ(graph->af_Values[1], -2.0f);
    EXPECT_EQ(graph->ast_DynamicEnums[2].ul_Count, 2u);
    EXPECT_EQ(graph->ast_DynamicEnums[2].aul_Hashes[1], gw::NameHash("Physic"));
    // Below version 4 the file has 16 registers, so register 15 is the last.
    EXPECT_EQ(graph->ast_PropertyRegisters[15].aul_Hashes[0], gw::NameHash("Last"));
    EXPECT_EQ(graph->auw_FirstSmall[25], 125);
    EXPECT_EQ(graph->auw_SecondSmall[8], 208);

    // A failed ASSERT leaves only this helper, not the test that called it. The counts are
    // asserted because the lines below index by them.
    ASSERT_EQ(graph->uw_NbClips, 2);
    ASSERT_EQ(graph->uw_ClipCapacity, 2);
    const DfTagClip& idle = graph->pst_Clips[0];
    EXPECT_EQ(idle.pst_Graph, graph);
    EXPECT_EQ(idle.ul_ClipId, 0x11u);
    // Compares exactly four characters, so it does not depend on a terminator in the fixed-size
    // name.
    EXPECT_EQ(std::string(idle.ac_ShortName, 4), "idle");
    EXPECT_EQ(idle.w_Value, -7);
    EXPECT_EQ(idle.uc_FirstByte, 0xF3);
    EXPECT_EQ(idle.af_Values[0], 0.25f);
    EXPECT_EQ(idle.uc_SecondByte, 0x34);
    // Below version 4 four receive infos are in the file; the first is kept.
    EXPECT_EQ(idle.st_ReceiveInfo.w_Value, -3);
    EXPECT_EQ(idle.st_ReceiveInfo.ul_Value, 0xABCDu);
    EXPECT_EQ(idle.uc_AfterReceive, 9);
    EXPECT_EQ(idle.aw_Values[2], 33);
    EXPECT_EQ(idle.f_Value, 4.5f);
    // These two fields are in the file from version 2 on; before that they stay 0.
    EXPECT_EQ(idle.ul_Value, v >= 2 ? 77u : 0u);
    EXPECT_EQ(idle.auw_Values[1], v >= 2 ? 5 : 0);
    ASSERT_EQ(ChainLength(idle), 2);
    const DfTriggerBind& bind = *idle.pst_FirstTriggerBind;
    // The high half comes from 0xA1 and the low half from 0xB2. Version 0 does not carry the low
    // part, which leaves 0x00A10000.
    EXPECT_EQ(bind.ul_Packed, v >= 1 ? 0x00A100B2u : 0x00A10000u);
    EXPECT_EQ(bind.ast_Bits[3].aul_Words[1], 0x80000001u);
    auto& analog = const_cast<DfTriggerBind&>(bind).map_Analog;
    ASSERT_EQ(analog.Size(), 2u);
    // The entry was written as key -5, integer 1, float 0.5, so this also covers a negative key.
    EXPECT_EQ(analog.Find(-5)->second.f_Value, 0.5f);
    EXPECT_EQ(analog.Find(8)->second.ul_Value, 2u);
    EXPECT_EQ(idle.ul_GroupValue, 0x55u);
    ASSERT_EQ(idle.ul_NbGroups, 2u);
    EXPECT_EQ(idle.dpst_Groups[0]->ull_Value, 0x0102030405060708ull);
    ASSERT_EQ(idle.dpst_Groups[0]->ul_NbProperties, 2u);
    EXPECT_EQ(idle.dpst_Groups[0]->dpst_Properties[1]->ul_PropertyId, 3u);
    EXPECT_EQ(idle.dpst_Groups[0]->dpst_Properties[1]->f_Value, -1.0f);
    EXPECT_EQ(idle.dpst_Groups[1]->l_GroupId, 1);
    EXPECT_EQ(idle.dpst_Groups[1]->dpst_Properties, nullptr);
    ASSERT_NE(idle.pst_RelatedClips, nullptr);
    EXPECT_EQ(idle.pst_RelatedClips->aw_Clips[0], -1);
    EXPECT_EQ(idle.pst_RelatedClips->aw_Clips[31], 12);
    EXPECT_EQ(idle.pst_RelatedClips->auc_Bytes[5], 0xEE);
    // Written as 0x00019999; the upper half is dropped.
    EXPECT_EQ(idle.uw_LastValue, 0x9999);
    const DfTagClip& walk = graph->pst_Clips[1];
    EXPECT_EQ(walk.ul_ClipId, 0x22u);
    EXPECT_EQ(walk.pst_RelatedClips, nullptr) << "a clear flag reads no related clips";
    EXPECT_EQ(walk.pst_FirstTriggerBind, nullptr);

    ASSERT_EQ(graph->uw_NbPoses, 2);
    const DfTagPose& guard = graph->pst_Poses[0];
    EXPECT_EQ(guard.pst_Graph, graph);
    EXPECT_EQ(guard.uw_TagId, 4);
    EXPECT_EQ(guard.uw_First, 6);
    EXPECT_EQ(guard.uw_Second, 8);
    EXPECT_EQ(guard.uc_FightMatrix, 3);
    EXPECT_EQ(guard.ul_Value, 0x99u);
    ASSERT_NE(guard.pst_Group, nullptr);
    EXPECT_EQ(guard.pst_Group->l_GroupId, 2);
    EXPECT_EQ(guard.pst_Group->dpst_Properties[0]->f_Value, 2.0f);
    EXPECT_EQ(graph->pst_Poses[1].pst_Group, nullptr);

    ASSERT_EQ(graph->ul_NbFirstIndex, 3u);
    EXPECT_EQ(graph->puw_FirstIndex[2], 3);
    ASSERT_EQ(graph->uw_NbSecondIndex, 1);
    EXPECT_EQ(graph->puw_SecondIndex[0], 9);
    EXPECT_EQ(graph->auw_Lookup[0], 1);
    // An entry the writer was not given stays at 0xFFFF, which tells it apart from the real 0 at
    // index 1999.
    EXPECT_EQ(graph->auw_Lookup[1], 0xFFFF);
    EXPECT_EQ(graph->auw_Lookup[1999], 0);

    // Version 7 on: the file's own five; 2 to 6: thirteen; below 2: none.
    const int carried = v >= 7 ? 5 : (v >= 2 ? 13 : 0);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The first five groups are expected in every version that carries the table; the other
        // slots are -1, as are all 16 below version 2. The index is used only when i is below 5.
        const int32_t group = i < 5 && carried > 0 ? std::vector<int32_t>{1, 2, -1, 1, 0}[i] : -1;
        EXPECT_EQ(graph->ast_Recognized[i].l_GroupId, group);
    }
}

// Nine versions in two forms make 18 cases, and each loads the same graph object twice to show
// that unloading leaves nothing over.
TEST_F(GraphTest, EveryVersionLoadsInBothForms) {
    StartGraphs();
    for (uint32_t v = 0; v <= 8; ++v) {
        for (gw::Form form : {gw::Form::Portable, gw::Form::Binary}) {
            SCOPED_TRACE(::testing::Message() << "version " << v << (form == gw::Form::Binary ? " binary" : ""));
            AG_AnimGraph* graph = NewGraph();
            ASSERT_EQ(Load(graph, gw::Write(RichGraph(v), form), form), AG_e_LoadOk);
            ExpectRichGraph(graph, v);
            // Unloaded, the graph is empty and takes a file again.
            graph->UnLoadBank();
            EXPECT_FALSE(graph->IsLoaded());
            EXPECT_EQ(graph->uw_NbClips, 0);
            EXPECT_EQ(graph->pst_Clips, nullptr);
            EXPECT_EQ(graph->ast_DynamicEnums[2].ul_Count, 0u);
            EXPECT_EQ(graph->ast_Recognized[0].l_GroupId, -1);
            ASSERT_EQ(Load(graph, gw::Write(RichGraph(v), form), form), AG_e_LoadOk);
            ExpectRichGraph(graph, v);
        }
    }
    // No load above may log anything. The message calls front() only when the check fails, so an
    // empty log is not read.
    EXPECT_TRUE(agtest::Log().empty()) << agtest::Log().front();
}

TEST_F(GraphTest, RefusedCallsAndVersionsSayWhy) {
    StartGraphs();
    AG_AnimGraph* graph = NewGraph();
    graph->SetName("hero");
    // The content is that of version 8 and only the number is raised, so the version alone can
    // cause the refusal.
    gw::Graph nine = RichGraph(8);
    nine.version = 9;
    ASSERT_EQ(Load(graph, gw::Write(nine, gw::Form::Portable)), AG_e_LoadVersion);
    EXPECT_EQ(agtest::Log().back(),
              "AG_AnimGraph::LoadBinary, The AnimGraph hero is in a unsupported version format\n");
    // The refused file must leave no trace, not even the key from its header.
    EXPECT_FALSE(graph->IsLoaded());
    EXPECT_EQ(graph->uw_NbClips, 0);
    EXPECT_EQ(graph->ul_FightMatrixKey, 0u);

    // Gives the second case a real address, so its size of 0 is the only fault; the first case
    // pairs a null buffer with a size of 4.
    char byte = 0;
    struct Case {
        const char* why;
        char* buffer;
        unsigned long size;
        const char* message;
    } cases[] = {
        {"no buffer", nullptr, 4, "AG_AnimGraph::LoadBinary, in_Buffer Null!"},
        {"no bytes", &byte, 0, "AG_AnimGraph::LoadBinary, in_Size of 0 bytes!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(graph->LoadBinary(c.buffer, c.size), AG_e_LoadRefused);
        EXPECT_EQ(agtest::Log().back(), c.message);
    }
    ASSERT_EQ(Load(graph, gw::Write(RichGraph(8), gw::Form::Portable)), AG_e_LoadOk);
    // The second file is valid but of another version, so had any of it been taken, the version 8
    // comparison below would fail.
    EXPECT_EQ(Load(graph, gw::Write(RichGraph(3), gw::Form::Portable)), AG_e_LoadRefused);
    EXPECT_EQ(agtest::Log().back(), "AG_AnimGraph::LoadBinary, Already loaded!");
    ExpectRichGraph(graph, 8);
}

// The pools take their sizes from the header: never fewer than 2 records,
// and a record the pool cannot give is read and dropped, so what follows
// it stays in place.
TEST_F(GraphTest, PoolsAreSizedByTheHeader) {
    StartGraphs();
    gw::Graph g = RichGraph(8);
    g.explicitPools = true;
    // All four requests lie below the minimum of 2, so each pool must come out with 2 records.
    const uint32_t pools[4] = {0, 1, 0, 1};
    std::copy(std::begin(pools), std::end(pools), g.pools);
    // Clearing these groups, and the pose's properties below, keeps the other pools within two
    // records, so only the trigger binds run out.
    g.clips[0].groups.clear();
    g.clips[0].binds.resize(3);
    // The bind that gets no record has an analog entry, so the reader must also consume its
    // variable-length part to stay in step.
    g.clips[0].binds[2].analogs = {{4, 4, 4.0f}};
    g.poses[0].group.properties.clear();
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    EXPECT_EQ(graph->st_TriggerBindPool.GetPerSegment(), 2u);
    EXPECT_EQ(graph->st_RelatedClipsPool.GetPerSegment(), 2u);
    EXPECT_EQ(graph->st_GroupPropertiesPool.GetPerSegment(), 2u);
    EXPECT_EQ(graph->st_PropertyPool.GetPerSegment(), 2u);
    // One segment shows that the pool did not grow to fit the third bind.
    EXPECT_EQ(graph->st_TriggerBindPool.GetSegmentCount(), 1u);
    EXPECT_EQ(ChainLength(graph->pst_Clips[0]), 2) << "the third bind had no record left";
    EXPECT_TRUE(Logged("AG_AnimGraph::CreateTriggerBind, failed to create more TriggerButton"));
    // The next clip, the first pose and the end of the lookup table all come after the dropped
    // bind, so correct values here show that nothing shifted.
    EXPECT_EQ(graph->pst_Clips[1].ul_ClipId, 0x22u);
    EXPECT_EQ(graph->pst_Poses[0].uw_TagId, 4);
    EXPECT_EQ(graph->auw_Lookup[1999], 0);
}

TEST_F(GraphTest, RepeatedAnalogKeysKeepTheLastValues) {
    StartGraphs();
    gw::Graph g = RichGraph(5);
    g.clips[1].binds = {gw::TriggerBind{}};
    // Key 7 appears first with 1 and last with 2, and key 3 lies between them; three entries
    // become two and key 7 ends with the later pair.
    g.clips[1].binds[0].analogs = {{7, 1, 1.0f}, {3, 5, 5.0f}, {7, 2, 2.0f}};
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    auto& map = graph->pst_Clips[1].pst_FirstTriggerBind->map_Analog;
    ASSERT_EQ(map.Size(), 2u);
    EXPECT_EQ(map.Find(7)->second.ul_Value, 2u);
    EXPECT_EQ(map.Find(7)->second.f_Value, 2.0f);
}

// Tables larger than the graph keeps are read and their excess dropped:
// what follows them still lands where it belongs.
TEST_F(GraphTest, TablesBeyondTheGraphsCapacityAreDropped) {
    StartGraphs();
    gw::Graph g = RichGraph(8);
    g.enums.resize(5);
    g.enums[4] = {gw::NameHash("extra")};
    // The graph keeps 26 of these 30 and 9 of the 12 in the second table; the added entries are
    // all 7.
    g.firstSmall.resize(30, 7);
    g.secondSmall.resize(12, 7);
    g.registers.resize(34);
    // A second receive info follows the first; the checks below expect the first to be kept and
    // the byte after both to be read correctly.
    g.clips[0].receive.push_back({5, 5});
    g.clips[0].shortName = "a much longer short name";
    // Entries 5 to 19 become {9, 9}. Slot 15, the last one the graph has, must therefore hold 9,
    // and the four beyond it are dropped.
    g.recognised.resize(20, {9, 9});
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    // Of the long name, the first eight characters must be there.
    EXPECT_EQ(std::string(graph->pst_Clips[0].ac_ShortName, 8), "a much l");
    EXPECT_EQ(graph->pst_Clips[0].st_ReceiveInfo.w_Value, -3);
    EXPECT_EQ(graph->pst_Clips[0].uc_AfterReceive, 9);
    EXPECT_EQ(graph->ast_Recognized[15].l_GroupId, 9);
    EXPECT_EQ(graph->pst_Poses[0].uw_TagId, 4);
    EXPECT_EQ(graph->auw_Lookup[1999], 0);
}

// Every cut of a valid file and counts that claim more than the file holds
// are refused whole; the graph stays empty and takes a good file after.
TEST_F(GraphTest, FilesThatDoNotHoldAreRefusedWhole) {
    StartGraphs();
    AG_AnimGraph* graph = NewGraph();
    const gw::Bytes whole = gw::Write(RichGraph(8), gw::Form::Portable);
    // Tries each length up to 700 and within the last 64 bytes, where single fields matter, and
    // every 97th between them to keep the test short.
    for (size_t cut = 1; cut < whole.size(); cut += (cut < 700 || cut > whole.size() - 64) ? 1 : 97) {
        const gw::Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const AG_tden_LoadResult_ result = Load(graph, part);
        // Either result is right: a cut can fall inside a field, or leave a count that promises
        // more than the remaining bytes.
        ASSERT_TRUE(result == AG_e_LoadTruncated || result == AG_e_LoadBadCount) << "cut at " << cut;
        // The same graph takes each cut in turn, so anything left by one failure would be seen
        // here or disturb the next load.
        ASSERT_FALSE(graph->IsLoaded());
        ASSERT_EQ(graph->pst_Clips, nullptr);
        ASSERT_EQ(graph->ul_FightMatrixKey, 0u) << "cut at " << cut;
    }
    // Each edit spoils one count of an otherwise good graph, so the refusal can be traced to that
    // count.
    struct Case {
        const char* why;
        void (*edit)(gw::Graph&);
    } cases[] = {
        {"an enumeration holding 65 names", [](gw::Graph& g) { g.enums[1].assign(65, 1); }},
        {"a register holding 65 names", [](gw::Graph& g) { g.registers[3].assign(65, 1); }},
        {"65,535 clips", [](gw::Graph& g) { g.clips.resize(0xFFFF); }},
        {"a first index table larger than the file", [](gw::Graph& g) { g.firstIndex.resize(40000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        gw::Graph g = RichGraph(8);
        c.edit(g);
        gw::Bytes bytes = gw::Write(g, gw::Form::Portable);
        // Claims beyond the file: keep the header and cut the body short.
        if (bytes.size() > 20000) bytes.resize(20000);
        // 65,535 clips or 40,000 index entries cannot fit in 20,000 bytes even at one byte each.
        // The result has to be a bad count, not a truncated file, so the count is judged before
        // its records are read.
        EXPECT_EQ(Load(graph, bytes), AG_e_LoadBadCount);
        EXPECT_FALSE(graph->IsLoaded());
        EXPECT_EQ(graph->pst_Clips, nullptr);
    }
    // After all the refusals, the untouched bytes must still load into the same graph.
    ASSERT_EQ(Load(graph, whole), AG_e_LoadOk);
    ExpectRichGraph(graph, 8);
}

// The command's manifest: the sample builds both files, which load; a bad
// line is refused with its number.
TEST_F(GraphTest, TheSampleManifestBuildsFilesThatLoad) {
    StartGraphs();
    std::vector<std::pair<uint32_t, gw::Bytes>> records;
    std::string error;
    ASSERT_TRUE(gw::BuildFromManifest(AG_SAMPLE_MANIFEST, gw::Form::Binary, &records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    // The graph comes first and the fight matrices second; the key the graph holds, 0x62000002, is
    // one above its own.
    EXPECT_EQ(records[0].first, 0x62000001u);
    AG_AnimGraph* graph = NewGraph();
    // The form has to be the one the manifest was built with, or the bytes would be read in the
    // wrong layout.
    ASSERT_EQ(Load(graph, records[0].second, gw::Form::Binary), AG_e_LoadOk);
    EXPECT_EQ(graph->ul_FightMatrixKey, 0x62000002u);
    ASSERT_EQ(graph->uw_NbClips, 2);
    EXPECT_EQ(graph->pst_Clips[0].pst_FirstTriggerBind->map_Analog.Find(3)->second.f_Value, 0.5f);
    EXPECT_NE(graph->pst_Clips[0].pst_RelatedClips, nullptr);
    EXPECT_EQ(graph->pst_Poses[0].pst_Group->l_GroupId, 1);
    // Names are numbered from 0 in the order they were added, so the second one gives 1.
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnumGroups, "Physic", 0), 1);
    // LoadBin takes a char buffer, so the record's bytes are copied into one.
    std::vector<char> fight(records[1].second.begin(), records[1].second.end());
    ASSERT_EQ(AG_FightMatrixDB::Get()->LoadBin(fight.data(), fight.size()), AG_e_LoadOk);
    EXPECT_EQ(AG_FightMatrixDB::Get()->ul_SecondValue, 9u);
    EXPECT_EQ(AG_FightMatrixDB::Get()->pst_Matrices[0].f_Value, 0.5f);

    const std::string bad = m_root + "/bad.manifest";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // builder opens it.
    std::ofstream(bad) << "graph 1\nclip id=1\nbind analog=7\nend\n";
    records.clear();
    EXPECT_FALSE(gw::BuildFromManifest(bad, gw::Form::Portable, &records, &error));
    // The analog entry is on the third line of the text, after the graph and clip lines, so lines
    // are counted from 1.
    EXPECT_EQ(error, "line 3: bad analog 7");
    EXPECT_TRUE(records.empty());
}

}  // namespace
