// The log's formatting and sink, string pools over good and bad data, and
// the bigfile header size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/bfheader.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/testing/engine_memory.h"
#include "engine/base/stringpool.h"

namespace {

// The text is copied into a string, so an entry outlives the sink call that delivered it.
struct Logged {
    uint32_t id;
    eMSGSeverity severity;
    std::string text;
};
// Global because the sink is a lambda without captures, passed as a plain function pointer. SetUp
// empties it so that each test sees only its own messages.
std::vector<Logged> g_log;

class LogTest : public EngineBaseMemoryTest {
protected:
    // The base fixture starts first and stops last. The sink and the swapper setting outlast a
    // single test, so their earlier values are kept and TearDown puts them back.
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        g_log.clear();
        m_previousSink = LOG_SetSink([](uint32_t id, eMSGSeverity severity, const char* text) {
            g_log.push_back({id, severity, text});
        });
        m_swapper = LOA_gb_SwapperActive;
        LOA_SetIsSwapperActive(1);
    }
    void TearDown() override {
        LOA_SetIsSwapperActive(m_swapper);
        LOG_SetSink(m_previousSink);
        EngineBaseMemoryTest::TearDown();
    }

private:
    LOG_tdpfn_Sink m_previousSink = nullptr;
    int32_t m_swapper = 0;
};

// A string pool's stored form: identifier, length (little-endian), strings.
std::vector<char> PoolData(uint32_t identifier, const std::string& strings, uint32_t claimed) {
    std::vector<char> data;
    // Lowest byte first: 0xC0FFEE is stored as EE FF C0 00.
    for (uint32_t word : {identifier, claimed})
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(word >> (8 * i)));
    data.insert(data.end(), strings.begin(), strings.end());
    return data;
}

}  // namespace

TEST_F(LogTest, MessagesAreFormattedIntoABoundedBuffer) {
    LOG_InitModule();
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].text, std::string(73, '*') + "\nEngine v279-44  Start - Console\n");

    LOG_Msg(1024, 2, "%s : Failed, %d", "ACT_UseInitialActionKit", 7);
    EXPECT_EQ(g_log.back().id, 1024u);
    EXPECT_EQ(g_log.back().severity, 2);
    EXPECT_EQ(g_log.back().text, "ACT_UseInitialActionKit : Failed, 7");

    // 5000 characters overrun the message buffer; the text is cut to its size less the terminator.
    const std::string huge(5000, 'x');
    LOG_Msg(1, 0, "%s", huge.c_str());
    EXPECT_EQ(g_log.back().text.size(), LOG_Cul_MessageSize - 1);
    // A second formatting pass would take "% s" in this text for a conversion and read an argument
    // that was not passed.
    LOG_Message(3, 3, nullptr, -1, 0, 0, "100% sure");
    EXPECT_EQ(g_log.back().text, "100% sure") << "the sink does not format again";
    EXPECT_EQ(LOG_MediaErrorHandler(), 0);
}

// Before any test or tool sets a sink, a logged failure reaches the console
// report, one line per message whether or not it ends in a newline.
TEST(LogDefaultSink, ReachesTheConsoleReport) {
    // LOG_SetSink returns the sink it replaces, so setting null and then restoring the result
    // reads the current sink without changing it.
    const LOG_tdpfn_Sink installed = LOG_SetSink(nullptr);
    LOG_SetSink(installed);
    EXPECT_EQ(installed, &LOG_ConsoleSink) << "the log starts at the console";
    memtest::ReportRecorder reports;
    LOG_Msg(0, 2, "BFArchive %s: %s\n", "a.bf", "cannot open");
    LOG_Msg(0, 2, "no newline %d", 7);
    // With a null sink the message is dropped, which is why the expected list has two lines and
    // not three.
    const LOG_tdpfn_Sink silent = LOG_SetSink(nullptr);
    LOG_Msg(0, 2, "discarded");
    LOG_SetSink(silent);
    const std::vector<std::string> expected = {"BFArchive a.bf: cannot open\n", "no newline 7\n"};
    EXPECT_EQ(reports.Seen(), expected);
}

TEST_F(LogTest, StringPoolLoadsAndLooksUp) {
    // The explicit count of 7 keeps the embedded zeros; without it the string would end at the
    // first one and hold only "ab". "cde" therefore starts at offset 3.
    std::vector<char> data = PoolData(0xC0FFEE, std::string("ab\0cde\0", 7), 7);
    // One byte beyond the announced strings: the load gets 16 bytes, uses 8 + 7, and must stop the
    // cursor here.
    data.push_back('!');
    char* cursor = data.data();
    Tools_StringPool pool;
    ASSERT_TRUE(pool.Load(&cursor, uint32_t(data.size())));
    EXPECT_EQ(*cursor, '!') << "the cursor is past the strings";
    EXPECT_EQ(pool.GetIdentifier(), 0xC0FFEEu);
    EXPECT_EQ(pool.GetCapacity(), 7u);
    EXPECT_STREQ(pool.GetString(0), "ab");
    EXPECT_STREQ(pool.GetString(3), "cde");
    // Offsets need not fall on the start of a string; 4 gives the tail of "cde".
    EXPECT_STREQ(pool.GetString(4), "de");
    EXPECT_EQ(pool.GetString(7), nullptr) << "an offset equal to the length";

    EXPECT_FALSE(pool.ResizeBuffer(7));
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.back().text,
              "Tools_StringPool::ResizeBuffer, failed, cannot resize to a size smaller than the "
              "current use\n");
    EXPECT_EQ(g_log.back().severity, 2);
    EXPECT_STREQ(pool.GetString(3), "cde") << "a failed resize keeps the pool";

    ASSERT_TRUE(pool.ResizeBuffer(64));
    EXPECT_EQ(pool.GetCapacity(), 64u);
    EXPECT_EQ(pool.GetLength(), 7u);
    EXPECT_STREQ(pool.GetString(3), "cde");
    // Only the length is reset, so the lookup fails while the capacity stays at 64.
    pool.Flush();
    EXPECT_EQ(pool.GetString(0), nullptr);
    EXPECT_EQ(pool.GetCapacity(), 64u);
    ASSERT_TRUE(pool.ResizeBuffer(0));
    EXPECT_EQ(pool.GetCapacity(), 0u);
}

TEST_F(LogTest, StringPoolRefusesDataThatDoesNotFit) {
    struct Case {
        const char* why;
        std::string strings;
        uint32_t claimed;
        uint32_t size;  // 0: the data's own size
        bool loads;
    } cases[] = {
        {"length 0: no buffer", "", 0, 0, true},
        {"length beyond the data", "abc", 1000, 0, false},
        {"length near 4 GiB", "abc", 0xFFFFFFFFu, 0, false},
        {"shorter than a header", "", 0, 7, false},
        {"last string unterminated", "abc", 3, 0, true},
    };
    // Each case has a fresh pool, so a refused load must leave the length at its initial 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<char> data = PoolData(5, c.strings, c.claimed);
        char* cursor = data.data();
        Tools_StringPool pool;
        // The size of 7 overrides the data's real 8 bytes, so the header check refuses it before
        // anything is read.
        const bool loaded = pool.Load(&cursor, c.size ? c.size : uint32_t(data.size()));
        EXPECT_EQ(loaded, c.loads);
        if (!loaded) {
            EXPECT_EQ(cursor, data.data());
            EXPECT_EQ(pool.GetLength(), 0u);
        }
        if (c.claimed == 0) {
            EXPECT_EQ(pool.GetString(0), nullptr);
        }
        // For the unterminated "abc" this comparison depends on the zero byte that the pool keeps
        // past its capacity.
        if (c.loads && c.claimed) {
            EXPECT_STREQ(pool.GetString(0), c.strings.c_str());
        }
    }
}

TEST(BigfileHeader, SizeCountsTheEndEntry) {
    // The list is pairs of 4-byte words, and 0xFFFFFFFF opens the end entry. Three pairs of 8
    // bytes give 24; the pair of 99s after the end is not counted.
    const uint32_t list[] = {1, 10, 2, 20, 0xFFFFFFFFu, 0, 99, 99};
    EXPECT_EQ(HEAderBFFile::GetHeaderSize(list, sizeof list), 24u);
    EXPECT_EQ(HEAderBFFile::GetHeaderSize(list + 4, 8), 8u) << "only the end entry";
    EXPECT_EQ(HEAderBFFile::GetHeaderSize(list, 16), 0u) << "no end entry in the data";
    // One byte short of the whole end entry, so it does not count as found.
    EXPECT_EQ(HEAderBFFile::GetHeaderSize(list, 23), 0u);
    EXPECT_EQ(HEAderBFFile::GetHeaderSize(list, 0), 0u);
}
