// The universe's saved variables through the save manager's script areas:
// the packed form, texts cut to their room and to the string area, null
// texts, restored texts and the watched list, and areas that are refused.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/save/ino_sav.h"
#include "engine/testing/engine_memory.h"
#include "script/ai_types.h"
#include "script/library/ai_save.h"

// Builds a small universe instance by hand, packs its flagged variables into the save manager's
// areas and restores them, comparing raw words and text bytes. A variable's flag chooses the pair
// of areas: the slot's data and texts, or the global ones. The instance pointer, the save manager
// and the watched list are shared globals, so SetUp fills them before any script call and TearDown
// resets the pointer and the list. Texts live as 32-bit addresses in the value block and as
// offsets in the packed data.
extern AI_tdst_Instance_* AIW_gpst_UniverseInstance;

namespace {

constexpr int16_t kInt = 0;      // 4 bytes
constexpr int16_t kVector = 3;   // 12 bytes
constexpr int16_t kString = 4;
constexpr int16_t kProfile = AI_C_VarSaved;
// Variables with this flag go to the global areas through the Al variants of the calls.
constexpr int16_t kSecond = 0x400;
// Packed in place of an offset when a text is null. No offset into the text area can equal it, so
// a null text and an empty one stay distinct.
constexpr uint32_t kNull = 0xFFFFFFFFu;

// The number of dimensions sits in the top two bits and the total number of elements in the lower
// 30, so Shape(2, 6) is 0x80000006.
uint32_t Shape(uint32_t dimensions, uint32_t elements) { return dimensions << 30 | elements; }

class SaveVarsTest : public EngineBaseMemoryTest {
protected:
    void SetUp() override {
        EngineBaseMemoryTest::SetUp();
        m_values = static_cast<uint8_t*>(_MEM_p_Alloc(kValueBytes, "test"));
        std::memset(m_values, 0, kValueBytes);
        g_WatchStrings = new std::vector<char*>();
        m_model.pst_VarDes = &m_des;
        m_instance.pst_Model = &m_model;
        m_instance.puc_Values = m_values;
        AIW_gpst_UniverseInstance = &m_instance;
        // A recognisable filling, so that tests can tell bytes that were never written from packed
        // zeros.
        std::memset(INO_gst_SavManager.ac_SlotData, 0xEE, INO_Cul_SavDataSize);
        std::memset(INO_gst_SavManager.ac_GlobalData, 0xEE, INO_Cul_SavDataSize);
    }
    void TearDown() override {
        AIW_gpst_UniverseInstance = nullptr;
        // Restoring leaves the replaced texts to their owner: free every one.
        m_texts.insert(g_WatchStrings->begin(), g_WatchStrings->end());
        // The set removes duplicates: a text made by Text and still on the watched list is freed
        // once. Copies made by restoring are known only through the list, so it must be merged in
        // before it is deleted.
        for (char* s : m_texts) _MEM_Free(s);
        delete g_WatchStrings;
        g_WatchStrings = nullptr;
        _MEM_Free(m_values);
        EngineBaseMemoryTest::TearDown();
    }
    // The descriptors are kept in m_vars because m_des holds a bare pointer to them; a temporary
    // would be gone before the script call reads it.
    void Describe(std::vector<AI_tdst_VarInfo_> vars) {
        m_vars = std::move(vars);
        m_des.pst_Vars = m_vars.data();
        m_des.ul_NbVars = static_cast<uint32_t>(m_vars.size());
    }
    // The offset is in bytes and should be a multiple of four; numbers and text addresses alike
    // are read as one 32-bit word.
    uint32_t& Word(uint32_t offset) { return *reinterpret_cast<uint32_t*>(m_values + offset); }
    // The areas go into the save as they are: big-endian words.
    static uint32_t AreaWord(const uint8_t* area, uint32_t at) {
        const uint8_t* p = area + at;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    static void SetAreaWord(uint8_t* area, uint32_t at, uint32_t w) {
        // The highest byte goes first, with shifts of 24, 16, 8 and 0, the inverse of AreaWord.
        for (int i = 0; i < 4; ++i) area[at + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    }
    // A text of the engine's memory, watched or not.
    uint32_t Text(const std::string& text, bool watched = true) {
        char* s = static_cast<char*>(_MEM_p_Alloc(static_cast<uint32_t>(text.size() + 1), "test"));
        std::memcpy(s, text.c_str(), text.size() + 1);
        m_texts.insert(s);
        if (watched) g_WatchStrings->push_back(s);
        // A variable holds only 32 bits, so the address must fit in them for TextOf to lead back
        // to the same text.
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
    }
    static const char* TextOf(uint32_t word) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(word)); }
    static const char* Strings(int16_t flag) {
        return reinterpret_cast<const char*>(flag == kProfile ? INO_gst_SavManager.ac_SlotExtra
                                                              : INO_gst_SavManager.ac_GlobalExtra);
    }

    static constexpr uint32_t kValueBytes = 512;
    uint8_t* m_values = nullptr;
    std::vector<AI_tdst_VarInfo_> m_vars;
    std::set<char*> m_texts;
    AI_tdst_VarDes_ m_des{};
    AI_tdst_Model_ m_model{};
    AI_tdst_Instance_ m_instance{};
};

TEST_F(SaveVarsTest, FlaggedVariablesRoundTripAndKeepTheirDimensions) {
    // The first field is the byte offset in the value block, header words included: 4 + (2 + 6) *
    // 4 = 36, then 36 + (1 + 3) * 4 = 52.
    Describe({{0, Shape(0, 1), kInt, kProfile},
              {4, Shape(2, 6), kInt, kProfile},       // 2 x 3: two header words, then 6 ints
              {36, Shape(1, 3), kString, kProfile},    // header word, then 3 texts
              {52, Shape(0, 1), kInt, 0},              // not saved
              {56, Shape(0, 1), kString, kProfile},
              {60, Shape(0, 1), kVector, kProfile}});
    Word(0) = 7;
    Word(4) = 2;
    Word(8) = 3;
    for (uint32_t i = 0; i < 6; ++i) Word(12 + 4 * i) = 100 + i;
    Word(36) = 3;
    Word(40) = Text("alpha");
    Word(44) = 0;
    Word(48) = Text(std::string(50, 'x'));
    Word(52) = 9;
    Word(56) = Text("omega");
    Word(60) = 1, Word(64) = 2, Word(68) = 3;
    AI_EvalFunc_SAVEValidate_C();

    const uint8_t* data = INO_gst_SavManager.ac_SlotData;
    // Headers are packed along with the elements and the unsaved 9 is left out. The texts become
    // offsets: "alpha" at 0 takes 6 bytes, the cut one at 6 takes 40, and "omega" starts at 46.
    const uint32_t packed[] = {7, 2, 3, 100, 101, 102, 103, 104, 105, 3, 0, kNull, 6, 46, 1, 2, 3};
    for (uint32_t i = 0; i < std::size(packed); ++i) EXPECT_EQ(AreaWord(data, 4 * i), packed[i]) << "word " << i;
    EXPECT_EQ(data[4 * std::size(packed)], 0xEE) << "nothing past the packed form";
    EXPECT_STREQ(Strings(kProfile), "alpha");
    EXPECT_EQ(std::string(Strings(kProfile) + 6), std::string(39, 'x')) << "39 characters and the terminator";
    EXPECT_STREQ(Strings(kProfile) + 46, "omega") << "the next variable's text follows";

    // The game changes everything; restoring brings the saved values back.
    const uint32_t previousFirst = Word(40);
    Word(0) = 0;
    Word(4) = 5;  // the variable's own dimensions stay
    for (uint32_t i = 0; i < 6; ++i) Word(12 + 4 * i) = 0;
    // Gives the null element a value, so that only a real restore can make it null again.
    Word(44) = Text("was null", false);
    Word(52) = 10;
    // Kept off the watched list on purpose: its successor has no entry to take over and must be
    // added.
    Word(56) = Text("not watched", false);
    Word(60) = Word(64) = Word(68) = 0;
    const size_t watched = g_WatchStrings->size();
    AI_EvalFunc_SAVEUnvalidate_C();

    EXPECT_EQ(Word(0), 7u);
    EXPECT_EQ(Word(4), 5u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Word(12 + 4 * i), 100 + i);
    EXPECT_STREQ(TextOf(Word(40)), "alpha");
    // The old text has not been freed, so a different address proves a new allocation.
    EXPECT_NE(Word(40), previousFirst) << "a copy of its own";
    EXPECT_EQ(Word(44), 0u) << "a text that was null is null again";
    EXPECT_EQ(TextOf(Word(48)), std::string(39, 'x'));
    EXPECT_EQ(Word(52), 10u) << "not saved, not restored";
    EXPECT_STREQ(TextOf(Word(56)), "omega");
    EXPECT_EQ(Word(68), 3u);
    // Two restored texts took their predecessors' places in the list; the
    // one whose predecessor was not watched joined it.
    EXPECT_EQ(g_WatchStrings->size(), watched + 1);
    for (uint32_t at : {40u, 48u, 56u}) {
        EXPECT_NE(std::find(g_WatchStrings->begin(), g_WatchStrings->end(), TextOf(Word(at))), g_WatchStrings->end());
    }
}

TEST_F(SaveVarsTest, TextsThatReachTheEndOfTheStringAreaAreCut) {
    Describe({{0, Shape(0, 24), kString, kSecond}});
    Word(0) = Text("ab");                                              // 0..2
    // Each takes 40 bytes with its terminator: 3 + 19 * 40 = 763.
    for (uint32_t i = 1; i < 20; ++i) Word(4 * i) = Text(std::string(39, char('a' + i)));  // to 763
    Word(80) = Text(std::string(45, 'T'));  // 763 + 40 crosses 800: 36 characters and byte 799
    // After the cut only the terminator at byte 799 is left, so every later text, "again"
    // included, is packed as offset 799 and comes back empty.
    Word(84) = Text("late");
    Word(88) = Text("");
    Word(92) = Text("again");
    AI_EvalFunc_SAVEValidateAl_C();
    const uint8_t* data = INO_gst_SavManager.ac_GlobalData;
    // These variables have no header words, so element 20 lies at byte 80 in the packed data as
    // well as in the values.
    EXPECT_EQ(AreaWord(data, 80), 763u);
    EXPECT_EQ(std::string(Strings(kSecond) + 763), std::string(36, 'T'));
    for (uint32_t at : {84u, 88u, 92u}) EXPECT_EQ(AreaWord(data, at), 799u) << "later texts are empty at the end";
    EXPECT_EQ(Strings(kSecond)[799], '\0');
    // Clears the addresses so that the texts read below must come from the saved area; the
    // originals are still in m_texts to be freed.
    for (uint32_t i = 0; i < 24; ++i) Word(4 * i) = 0;
    AI_EvalFunc_SAVEUnvalidateAl_C();
    EXPECT_STREQ(TextOf(Word(0)), "ab");
    EXPECT_EQ(TextOf(Word(80)), std::string(36, 'T'));
    EXPECT_STREQ(TextOf(Word(84)), "");
}

TEST_F(SaveVarsTest, ADamagedOrOversizedAreaChangesNothing) {
    Describe({{0, Shape(0, 1), kInt, kProfile}, {4, Shape(0, 2), kString, kProfile}});
    Word(0) = 1;
    Word(4) = Text("keep");
    Word(8) = Text("me");
    AI_EvalFunc_SAVEValidate_C();
    uint8_t* data = INO_gst_SavManager.ac_SlotData;
    char* strings = reinterpret_cast<char*>(INO_gst_SavManager.ac_SlotExtra);
    struct Damage {
        const char* what;
        uint32_t offset;
        bool unterminated;
    };
    for (const Damage& d : {Damage{"an offset past the area", 800, false},
                            Damage{"a text with no end", 790, true}}) {
        SCOPED_TRACE(d.what);
        const uint32_t keep[3] = {Word(0), Word(4), Word(8)};
        // Byte 8 is the third packed word, the offset of the last text. The damage sits at the
        // very end, so the area has to be checked in full before the first variable is changed.
        SetAreaWord(data, 8, d.offset);
        // Fills bytes 790 to 799, leaving no terminator between the offset and the end of the
        // area.
        if (d.unterminated) std::memset(strings + 790, 'z', 10);
        // Differs from the saved 1, so a partial restore would show.
        Word(0) = 2;
        AI_EvalFunc_SAVEUnvalidate_C();
        EXPECT_EQ(Word(0), 2u) << "the earlier variable is not restored either";
        EXPECT_EQ(Word(4), keep[1]);
        EXPECT_EQ(Word(8), keep[2]);
        Word(0) = keep[0];
    }
    // A description whose packed form does not fit the block is not written.
    Describe({{0, Shape(0, 1), kInt, kProfile}, {4, Shape(0, INO_Cul_SavDataSize / 4), kInt, kProfile}});
    // The second variable alone fills the block and the first adds four more bytes. The filling is
    // renewed because the area still holds the earlier packed data.
    std::memset(data, 0xEE, INO_Cul_SavDataSize);
    AI_EvalFunc_SAVEValidate_C();
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(SaveVarsTest, ReplaceSwapsTheFirstMatchOnly) {
    char a[] = "a", b[] = "b", c[] = "c";
    g_WatchStrings->assign({a, b, a});
    EXPECT_EQ(replace(a, c), 1);
    // Entries are matched by address, and the second a stays where it is.
    EXPECT_EQ(*g_WatchStrings, (std::vector<char*>{c, b, a}));
    EXPECT_EQ(replace(nullptr, c), 0);
    EXPECT_EQ(replace(c + 1, a), 0);
    // The entries are arrays on the stack, while TearDown frees whatever the list still holds, so
    // it must be emptied here.
    g_WatchStrings->clear();
}

}  // namespace
