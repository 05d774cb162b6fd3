// The identifier tables and the size rule of variables.
#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

// Checks two rules that rest on the tables AI_ResolveEnums sets up, which is why each test calls
// it first: an identifier gives its position in its own table, or 0 when unknown, and a variable's
// size follows from its type and count word.
TEST(ScriptTables, IdsTranslateToTheirPositionAndUnknownIdsToZero) {
    AI_ResolveEnums();
    struct Case {
        int32_t id;
        uint16_t index;
        const char* why;
    };
    const Case cases[] = {
        {1, 0, "first category"},     {31, 20, "end-of-array category"}, {0x20, 0, "first type"},
        {0x29, 7, "message type"},    {0x86, 27, "last type"},           {0x800, 0, "first keyword"},
        {0x834, 10, "second run"},    {0xAF0, 84, "last keyword"},       {0x230, 22, "field"},
        {0x234, 24, "last field"},    {0x15, 0, "in no table"},
        {31000, static_cast<uint16_t>(AI_gi_NbFunctions - 1), "last function"},
        {-3, 0, "negative"},          {40000, 0, "past the array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AI_uw_IdToIndex(c.id), c.index);
    }
}

TEST(ScriptTables, VariableSizeCountsDimensionWords) {
    AI_ResolveEnums();
    // The top two bits hold 3 dimensions and the rest 10 elements: 10 * 12 bytes plus 3 * 4 for
    // the dimension words gives 132.
    AI_tdst_VarInfo_ vector3d{0, (3u << 30) | 10u, 0, 0};
    EXPECT_EQ(AI_ul_VarSize(&vector3d, AI_uw_IdToIndex(0x25)), 132u);
    AI_tdst_VarInfo_ message{0, 2u, 0, 0};
    EXPECT_EQ(AI_ul_VarSize(&message, AI_uw_IdToIndex(0x29)), 104u);
    AI_tdst_VarInfo_ huge{0, 0x3FFFFFFFu, 0, 0};
    EXPECT_EQ(AI_ul_VarSize(&huge, AI_uw_IdToIndex(0x35)), 0x3FFFFFFFull * 124) << "no 32-bit wrap";
}

}  // namespace
}  // namespace aitest
