// Names of a graph: the hash against zlib's CRC-32, ids of names a graph
// file carries (hashed by the writer), full tables, and the recognised
// properties found by their groups.
#include <zlib.h>

#include <cstring>
#include <string>

#include "engine/anim/tests/ag_test_support.h"

namespace {

using agtest::GraphTest;
namespace gw = GraphWriter;

// Checks how the names of a graph become ids: a name is hashed, the hash is looked for in a table,
// and its position there is the id. The expected hashes come from zlib, whose result is inverted
// at the end; the exclusive or with 0xFFFFFFFF takes that inversion back. The last argument of the
// id lookups decides whether a missing name is added (1) or only looked for (0). Mapping the
// recognised properties builds on the same tables, so groups and properties must be in place
// before it runs.
uint32_t ZlibHash(const char* text) {
    return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text)))) ^
           0xFFFFFFFFu;
}

TEST(GraphNames, HashIsTheUninvertedCrc32) {
    EXPECT_EQ(crc32(nullptr), 0u);
    // The usual check value of CRC-32 for these nine digits is 0xCBF43926; with all bits flipped
    // it is 0x340BC6D9.
    EXPECT_EQ(crc32("123456789"), 0x340BC6D9u);
    for (const char* name : {"", "a", "Animators", "BlendRealFreeze", "InterruptableAfter"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(crc32(name), ZlibHash(name));
    }
}

TEST(GraphNames, RecognisedNamesInTheirOrder) {
    EXPECT_STREQ(AG_RecognizedNames::GetName(AG_e_Unblockable), "Unblockable");
    EXPECT_STREQ(AG_RecognizedNames::GetName(AG_e_BlendPropressive), "BlendPropressive");
    EXPECT_STREQ(AG_RecognizedNames::GetName(AG_e_HeadTracking), "HeadTracking");
    // Indexes just past either end, 16 and -1, must give null and not read outside the table.
    EXPECT_EQ(AG_RecognizedNames::GetName(static_cast<eRecognizedProperties>(16)), nullptr);
    EXPECT_EQ(AG_RecognizedNames::GetName(static_cast<eRecognizedProperties>(-1)), nullptr);
}

// Ids follow the order in the file, so "Jump", the third name of its table, is 2. With adding
// allowed, a null name or a table number of 3 still gives -1.
TEST_F(GraphTest, LoadedNamesResolveToTheirIds) {
    StartGraphs();
    gw::Graph g;
    g.version = 6;
    for (const char* name : {"Idle", "Run", "Jump"}) g.AddEnumName(0, name);
    g.AddEnumName(2, "Animators");
    g.AddPropertyName(0, "BlendTime");
    g.AddPropertyName(0, "MirrorAnim");
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum0, "Jump", 0), 2);
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum0, "jump", 0), -1) << "names are hashed as written";
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnumGroups, "Animators", 0), 0);
    EXPECT_EQ(graph->GetPropertyId(0, "MirrorAnim", 0), 1);
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum0, nullptr, 1), -1);
    EXPECT_EQ(graph->GetDynamicEnumId(static_cast<eDynamicEnum>(3), "Idle", 1), -1);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(graph->ast_DynamicEnums[0].aul_Hashes[i], ZlibHash(std::vector<const char*>{"Idle", "Run", "Jump"}[i]));
    }
}

// A table is filled to its limit, ids 0 to 63 in the order of adding. The 65th name is refused
// with a log line and the count stays 64. Property group 31 is the last one accepted; 32 is
// refused by its number before any name is looked for.
TEST_F(GraphTest, TablesHoldSixtyFourNames) {
    StartGraphs();
    AG_AnimGraph* graph = NewGraph();
    for (int i = 0; i < 64; ++i) {
        const std::string name = "name" + std::to_string(i);
        ASSERT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum1, name.c_str(), 1), i);
        ASSERT_EQ(graph->GetPropertyId(31, name.c_str(), 1), i);
    }
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum1, "name7", 1), 7) << "found again, not added";
    EXPECT_EQ(graph->ast_DynamicEnums[1].ul_Count, 64u);
    EXPECT_EQ(graph->GetDynamicEnumId(AG_e_DynamicEnum1, "one more", 1), -1);
    EXPECT_EQ(agtest::Log().back(),
              "AG_AnimGraph::GetDynamicEnumId, max id definition reach for the eDynamicEnum 1, contact a coder!\n");
    EXPECT_EQ(graph->GetPropertyId(31, "one more", 1), -1);
    EXPECT_EQ(agtest::Log().back(),
              "AG_AnimGraph::GetPropertyId, Unable to add more properties in the group. Property name='one more'\n");
    EXPECT_EQ(graph->GetPropertyId(32, "Any", 1), -1);
    EXPECT_EQ(agtest::Log().back(), "AG_AnimGraph::GetPropertyId, Invalid group id. Property name='Any'\n");
    EXPECT_EQ(graph->ast_DynamicEnums[1].ul_Count, 64u);
}

TEST_F(GraphTest, RecognisedPropertiesAreFoundThroughTheirGroups) {
    StartGraphs();
    AG_AnimGraph* graph = NewGraph();
    // Groups 0 to 4 are named; "Physic" is missing.
    for (const char* group : {"System", "Animators", "AttackInfo", "Interruption", "Condition"}) {
        graph->GetDynamicEnumId(AG_e_DynamicEnumGroups, group, 1);
    }
    // "Spare" takes id 0 in group 1, which moves HeadTracking to 1 and BlendTime to 2. A mapping
    // that assumed fixed positions would fail here.
    graph->GetPropertyId(1, "Spare", 1);
    graph->GetPropertyId(1, "HeadTracking", 1);
    graph->GetPropertyId(1, "BlendTime", 1);
    graph->GetPropertyId(0, "EntryPoint", 1);
    // Emptied so that the total at the end counts only lines written by the mapping.
    agtest::Log().clear();
    graph->MapRecognizedProperties();
    struct Case {
        eRecognizedProperties which;
        int group;
        int property;
    } cases[] = {
        {AG_e_HeadTracking, 1, 1},     {AG_e_BlendTime, 1, 2},       {AG_e_EntryPoint, 0, 0},
        {AG_e_BlendFreeze, 1, -1},     {AG_e_Unblockable, 2, -1},    {AG_e_NoGravity, -1, -1},
        {AG_e_DynamicSpeed, -1, -1},   {AG_e_TimeBeforeNext, 4, -1}, {AG_e_InterruptableAfter, 3, -1},
    };
    // A missing group gives -1 for both ids. A missing property in a group that exists keeps the
    // group's id and gives -1 for the property, without adding it.
    for (const Case& c : cases) {
        SCOPED_TRACE(AG_RecognizedNames::GetName(c.which));
        EXPECT_EQ(graph->ast_Recognized[c.which].l_GroupId, c.group);
        EXPECT_EQ(graph->ast_Recognized[c.which].l_PropertyId, c.property);
    }
    // The line comes once for each property of the missing group, here NoGravity and DynamicSpeed.
    // Properties missing from an existing group log nothing, so these two lines are the whole log.
    EXPECT_EQ(CountLogged("AG_AnimGraph::MapRecognizedProperties, Group Physic do not exist\n"), 2);
    EXPECT_EQ(agtest::Log().size(), 2u);
}

TEST_F(GraphTest, ClipsWithoutEventsGiveNone) {
    StartGraphs();
    gw::Graph g;
    g.clips.resize(1);
    AG_AnimGraph* graph = NewGraph();
    ASSERT_EQ(Load(graph, gw::Write(g, gw::Form::Portable)), AG_e_LoadOk);
    // With no events even position 0 is out of range, and the largest unsigned value must not wrap
    // round into a valid index.
    for (unsigned int position : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(graph->pst_Clips[0].GetEvent(position), nullptr);
    graph->pst_Clips[0].DeleteAllEvents();
    EXPECT_EQ(graph->pst_Clips[0].uw_NbEvents, 0);
}

}  // namespace
