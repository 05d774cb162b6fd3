// The script debug, language and string functions: trace lines as the log
// receives them, pooled lines, the trace switch, the bounded format
// results, and the string comparisons with null texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/math/mth.h"
#include "engine/testing/engine_memory.h"
#include "engine/world/text/language.h"
#include "script/library/ai_debug.h"
#include "script/library/ai_string.h"

namespace {

// The sink is a lambda without captures, so it can reach the lines only through a global. Each
// entry is the log id and a copy of the text, which stays valid when the caller reuses its buffer.
std::vector<std::pair<uint32_t, std::string>> g_lines;

// Each test runs with the log sink replaced by one that collects lines. The end of the test puts
// back the former sink and sets the trace switch to 1 and pooling to 0, because a test may leave
// both changed and they are global.
class DebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        m_previous = LOG_SetSink([](uint32_t id, eMSGSeverity, const char* text) { g_lines.emplace_back(id, text); });
    }
    void TearDown() override {
        LOG_SetSink(m_previous);
        AI_g_TraceDebugOutsideEditor = 1;
        AI_g_PoolDebug = 0;
    }
    // The id of each line is checked on the way, so a test that compares texts also proves that
    // they went to the trace log.
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& [id, text] : g_lines) {
            EXPECT_EQ(id, AI_Cul_TraceLogId);
            texts.push_back(text);
        }
        return texts;
    }
    LOG_tdpfn_Sink m_previous = nullptr;
};

TEST_F(DebugTest, EachTraceWritesItsFormatThenEndsTheLine) {
    // Static: the capture-free trace calls below reach them through statics.
    static MATH_tdst_Vector_ v = {1.0f, -2.5f, 0.125f};
    static char label[] = "hits";
    static char percent[] = "100%d %s done";
    // There is no object at this address. The trace prints the pointer itself and must not read
    // through it.
    auto* object = reinterpret_cast<OBJ_tdst_GameObject_*>(uintptr_t{0x1234ABCD});
    struct Case {
        void (*trace)();
        const char* text;
    };
    static MATH_tdst_Vector_* s_v;
    static char* s_label;
    static char* s_percent;
    static OBJ_tdst_GameObject_* s_object;
    s_v = &v, s_label = label, s_percent = percent, s_object = object;
    // The colour arguments leave no mark in the text. -1 prints as 4294967295 because its 32 bits
    // are read as unsigned, and the text with percent signs comes back unchanged, so it is not
    // used as a format. A null string prints as NULL, a null object as None.
    const Case cases[] = {
        {[] { AI_EvalFunc_DbgTraceInt_C(-3); }, "-3"},
        {[] { AI_EvalFunc_DbgTraceUIntColor_C(-1, 5); }, "4294967295"},
        {[] { AI_EvalFunc_DbgTraceIntString_C(4, s_label); }, "[4] hits"},
        {[] { AI_EvalFunc_DbgTraceFloat_C(0.5f); }, "0.500000"},
        {[] { AI_EvalFunc_DbgTraceFloatString_C(2.0f, s_label); }, "[2.000000] hits"},
        {[] { AI_EvalFunc_DbgTraceVector_C(s_v); }, "(1.00000,-2.50000,0.12500)"},
        {[] { AI_EvalFunc_DbgTraceString_C(s_percent); }, "100%d %s done"},
        {[] { AI_EvalFunc_DbgTraceStringColor_C(nullptr, 1); }, "NULL"},
        {[] { AI_EvalFunc_DbgTraceObject_C(s_object); }, "NameNotCompiled (0X1234ABCD)"},
        {[] { AI_EvalFunc_DbgTraceObjectColor_C(nullptr, 2); }, "None"},
        {[] { AI_EvalFunc_DbgTraceObjectString_C(nullptr, s_label); }, "[None] hits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_lines.clear();
        c.trace();
        // The text and the line end reach the sink as two separate writes.
        EXPECT_EQ(Texts(), (std::vector<std::string>{c.text, "\n"}));
    }
}

TEST_F(DebugTest, PooledTracesShareOneLineAndTheSwitchSilencesEverything) {
    AI_EvalFunc_DbgPool_C();
    AI_EvalFunc_DbgTraceInt_C(1);
    AI_EvalFunc_DbgTraceInt_C(2);
    AI_EvalFunc_DbgTraceInt_C(3);
    AI_EvalFunc_DbgFlush_C();
    // While pooling is on, the traces leave out their line ends, and the flush writes a single one
    // for all three.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"1", "2", "3", "\n"}));

    g_lines.clear();
    AI_g_TraceDebugOutsideEditor = 0;
    AI_EvalFunc_DbgPool_C();
    // The 0 also shows that the earlier flush had ended pooling.
    EXPECT_EQ(AI_g_PoolDebug, 0) << "pooling is not switched on either";
    // Pooling is forced on by hand, since the pool call refuses while the switch is off. The flush
    // must then leave it at 1 and write nothing.
    AI_g_PoolDebug = 1;
    AI_EvalFunc_DbgFlush_C();
    EXPECT_EQ(AI_g_PoolDebug, 1);
    AI_EvalFunc_DbgTraceInt_C(1);
    AI_EvalFunc_DbgTraceString_C(nullptr);
    EXPECT_TRUE(g_lines.empty());
    char text[] = "%s";
    AI_EvalFunc_DbgWarning_C(reinterpret_cast<OBJ_tdst_GameObject_*>(uintptr_t{0x10}), text, 3);
    // The text "%s" appears as it is, the third argument does not show, and no line end follows.
    // The address is padded to eight digits.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"(0X00000010) - %s"})) << "warnings ignore the switch";
}

TEST_F(DebugTest, FormatResultsAreBoundedAndOverwrittenByTheNextCall) {
    char ab[] = "ab";
    char* first = AI_EvalFunc_DbgFormatStrInt_C(ab, 7);
    EXPECT_STREQ(first, "ab7");
    // Both calls return the same buffer, so the first result changes from ab7 to ab8 under its
    // holder. A caller that needs a result longer must copy it.
    EXPECT_EQ(AI_EvalFunc_DbgFormatStrInt_C(ab, 8), first);
    EXPECT_STREQ(first, "ab8");
    EXPECT_STREQ(AI_EvalFunc_DbgFormatStrFloat_C(ab, 1.0f / 3.0f), "ab0.333");
    EXPECT_STREQ(AI_EvalFunc_DbgFormatStrObj_C(ab, nullptr), "abNone");
    std::string longText(700, 'q');
    // The two texts make 702 characters and are cut to 511, which with the terminator fills 512
    // bytes. The integer and object forms below cut at 255.
    EXPECT_EQ(std::string(AI_EvalFunc_DbgFormatStrStr_C(ab, longText.data())).size(), 511u);
    EXPECT_EQ(std::string(AI_EvalFunc_DbgFormatStrInt_C(longText.data(), 1)).size(), 255u);
    EXPECT_EQ(std::string(AI_EvalFunc_DbgFormatStrObj_C(longText.data(), nullptr)).size(), 255u);
    // Formatted debug text is bounded too where it is not kept.
    AI_EvalFunc_DbgError_C(nullptr, longText.data());
    // The error call above may have logged lines of its own, so the list is emptied before the
    // count is checked.
    g_lines.clear();
    std::string huge(5000, 'w');
    AI_EvalFunc_DbgTraceString_C(huge.data());
    // This must stop the test on failure, because the next line reads the first entry. The 5000
    // characters are cut to 2047, and the line end is still written.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].second.size(), 2047u);
}

// Texts are compared by content: abc and abc2 are separate arrays yet equal, and the prefix ab is
// not equal to abc. Null equals only null, not the empty text, although the length of null is 0.
TEST(StringTest, NullTextsAndEquality) {
    char empty[] = "", abc[] = "abc", abd[] = "abd", abc2[] = "abc", ab[] = "ab";
    struct Case {
        char* a;
        char* b;
        int32_t equal;
    };
    for (const Case& c : {Case{nullptr, nullptr, 1}, Case{nullptr, empty, 0}, Case{empty, nullptr, 0},
                          Case{abc, abc2, 1}, Case{abc, abd, 0}, Case{abc, ab, 0}, Case{empty, empty, 1}}) {
        // The message puts in the word null itself, since a null char pointer must not be
        // streamed.
        EXPECT_EQ(AI_EvalFunc_STRING_IsEqualTo_C(c.a, c.b), c.equal)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(AI_EvalFunc_STRING_GetLength_C(nullptr), 0);
    EXPECT_EQ(AI_EvalFunc_STRING_GetLength_C(abc), 3);
    EXPECT_EQ(AI_EvalFunc_Language_GetCount_C(), 8);
}

class LanguageTest : public EngineBaseMemoryTest {};

// Before Initialize there is no territory and the answer is 0. The loop therefore ends with
// language 0 after 2 and 5, so that this 0 must come from the territory and cannot be a value left
// from before.
TEST_F(LanguageTest, TheCurrentTextLanguageFollowsTheTerritorysLocale) {
    EXPECT_EQ(AI_EvalFunc_Language_GetCurrent_C(), 0) << "no territory yet";
    Language::Initialize();
    Language::CTerritory* territory = Language::GetCurrentTerritory();
    ASSERT_NE(territory, nullptr);
    for (uint32_t language : {2u, 5u, 0u}) {
        ASSERT_EQ(territory->SetCurrentLanguage(language), 1);
        EXPECT_EQ(AI_EvalFunc_Language_GetCurrent_C(), static_cast<int32_t>(language));
    }
    EXPECT_EQ(AI_EvalFunc_Language_GetCount_C(), 8);
    // The territory is global, and the first check of this test needs it to be absent when the
    // test is repeated in one run.
    Language::Shutdown();
}

}  // namespace
