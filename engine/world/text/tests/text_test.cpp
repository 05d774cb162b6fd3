// Languages and world text banks: the locale table, every console language
// code, binarised keys, the shared reference-counted texts, and world text
// files made by the world-parts writer loaded directly and in speed mode
// with every string in place.
#include <cstring>
#include <map>

#include "engine/world/object/tests/world_test_support.h"
#include "engine/world/text/text.h"
#include "platform/sc/sc.h"
#include "tools/worldparts/worldparts_writer.h"

namespace {

using worldtest::Bytes;
using worldtest::WorldTest;
namespace WP = WorldParts;

// Checks the language tables, the binarised keys, the shared text table and whole world banks,
// using archives that the tests build themselves. A test first calls Start, or StartBanks which
// does so for it, then sets the console language and then calls Text::Initialize. That order
// matters because the language is read once, during Initialize; changing it later takes a Shutdown
// and a new Initialize. The fixture saves the host settings and puts them back after shutting the
// text module down, so a test may end with the module still running. TextBankTest adds two French
// worlds that share one text.
class TextTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The settings belong to the whole host process, so a language set by one test would carry
        // over into the next without this copy.
        m_savedSettings = SCHostGetSettings();
    }
    void TearDown() override {
        // Some tests have already called Shutdown when this runs, so a second call in a row must
        // do no harm.
        Text::Shutdown();
        SCHostSetSettings(m_savedSettings);
        WorldTest::TearDown();
    }
    // Replaces the language alone and keeps the other host settings. It has no effect on a running
    // text module until the next Text::Initialize.
    static void SetConsoleLanguage(uint8_t code) {
        SCHostSettings s = SCHostGetSettings();
        s.language = code;
        SCHostSetSettings(s);
    }
    SCHostSettings m_savedSettings;
};

TEST_F(TextTest, TheLocaleTableAndTheTerritory) {
    Start();
    Text::Initialize();
    struct Row {
        const char* name;
        uint32_t text, audio, bank;
    };
    // Only French and Japanese have an audio language of their own; the other rows use 0. Japanese
    // has text language 6 but bank language 0, so it looks for the same world text files as
    // English.
    const Row rows[] = {
        {"WW_English", 0, 0, 0}, {"WW_French", 1, 1, 1}, {"WW_Spanish", 2, 0, 2}, {"WW_Italian", 3, 0, 3},
        {"WW_German", 4, 0, 4},  {"WW_Dutch", 5, 0, 5},  {"WW_Japanese", 6, 6, 0},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Language::CLocale* locale = Language::GetLocale(i);
        ASSERT_NE(locale, nullptr);
        EXPECT_STREQ(locale->GetName(), rows[i].name);
        EXPECT_EQ(locale->GetTextLanguage(), rows[i].text);
        EXPECT_EQ(locale->GetAudioLanguage(), rows[i].audio);
        EXPECT_EQ(locale->GetTextBankLanguage(), rows[i].bank);
    }
    // 7 is valid as a language slot but not as a locale, since there are eight slots and seven
    // locales.
    EXPECT_EQ(Language::GetLocale(7), nullptr);
    EXPECT_EQ(Language::SetLocale(7, nullptr), 0);
    EXPECT_EQ(Language::GetTerritory(1), nullptr);
    EXPECT_EQ(Language::SetCurrentTerritory(1), 0);
    EXPECT_EQ(Language::SetCurrentTerritory(0), 1);

    Language::CTerritory* territory = Language::GetCurrentTerritory();
    ASSERT_NE(territory, nullptr);
    EXPECT_EQ(territory->GetLocaleIndex(7), 0u) << "slot 7 has no locale of its own";
    EXPECT_EQ(territory->SetCurrentLanguage(territory->GetCurrentLanguage()), 0) << "already current";
    EXPECT_EQ(territory->SetCurrentLanguage(8), 0);
    EXPECT_EQ(territory->SetLocale(8, 0), 0);
    // Slot 7 is accepted as the current language. Its locale index is still 0, so the lookup ends
    // at locale 0 and not at null.
    EXPECT_EQ(territory->SetCurrentLanguage(Language::e_Slot7), 1);
    EXPECT_STREQ(territory->GetCurrentLocale()->GetName(), "WW_English");

    // Values outside 1 to 6 give the English name, so slot 7 and the largest 32-bit value are
    // tried as well as 0.
    const std::pair<uint32_t, const char*> names[] = {
        {0, "ENGLISH"}, {1, "FRENCH"}, {2, "SPANISH"}, {3, "ITALIAN"}, {4, "GERMAN"},
        {5, "DUTCH"},   {6, "JAPANESE"}, {7, "ENGLISH"}, {0xFFFFFFFFu, "ENGLISH"},
    };
    for (const auto& [language, name] : names) EXPECT_STREQ(Language::GetLanguageName(language), name) << language;
}

TEST_F(TextTest, EveryConsoleCodeSelectsItsLanguageAndLocale) {
    Start();
    struct Case {
        uint8_t code;
        uint32_t language;
        const char* locale;
        uint32_t binarized;  // of the world text key 0x12345
    };
    // The last column is the key with the flag 0x00080000 and the bank language plus one, shifted
    // left by 20. For German the bank language is 4: 5 << 20 is 0x00500000, and with the flag and
    // 0x00012345 this makes 0x00592345. Japanese and English share a value because both use bank
    // language 0.
    const Case cases[] = {
        {SC_LANG_JAPANESE, 6, "WW_Japanese", 0x00192345},
        {SC_LANG_ENGLISH, 0, "WW_English", 0x00192345},
        {SC_LANG_GERMAN, 4, "WW_German", 0x00592345},
        {SC_LANG_FRENCH, 1, "WW_French", 0x00292345},
        {SC_LANG_SPANISH, 2, "WW_Spanish", 0x00392345},
        {SC_LANG_ITALIAN, 3, "WW_Italian", 0x00492345},
        {SC_LANG_DUTCH, 5, "WW_Dutch", 0x00692345},
        {7, 0, "WW_English", 0x00192345},    // simplified Chinese
        {8, 0, "WW_English", 0x00192345},    // traditional Chinese
        {9, 0, "WW_English", 0x00192345},    // Korean
        {255, 0, "WW_English", 0x00192345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // Must come before Initialize, and each pass ends in Shutdown, so that every case detects
        // its language afresh.
        SetConsoleLanguage(c.code);
        Text::Initialize();
        Language::CTerritory* territory = Language::GetCurrentTerritory();
        ASSERT_NE(territory, nullptr);
        EXPECT_EQ(territory->GetCurrentLanguage(), c.language);
        ASSERT_NE(territory->GetCurrentLocale(), nullptr);
        EXPECT_STREQ(territory->GetCurrentLocale()->GetName(), c.locale);
        EXPECT_EQ(Text::ConvertKeyToBinarizedForm(0x12345), c.binarized);
        // The writer tool computes the key with its own function. Both must agree, or the game
        // would look for world text under keys the tool never wrote.
        EXPECT_EQ(WP::BinarizedTextKey(0x12345, territory->GetCurrentLocale()->GetTextBankLanguage()), c.binarized);
        Text::Shutdown();
    }
    EXPECT_EQ(Text::ConvertKeyToBinarizedForm(0x12345), 0x00192345u) << "no territory: bank language 0";

    // Every code the console can report: the six listed, English for the rest.
    const char* const localeOf[7] = {"WW_English", "WW_French", "WW_Spanish", "WW_Italian",
                                     "WW_German",  "WW_Dutch",  "WW_Japanese"};
    for (uint32_t code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        SetConsoleLanguage(uint8_t(code));
        Text::Initialize();
        constexpr uint32_t kListed[5] = {4, 1, 2, 3, 5};  // codes 2 to 6
        // Code 0 gives Japanese, codes 2 to 6 index the table from 0, and code 1 and everything
        // from 7 up give English. Code 3, for example, reads kListed[1], which is 1, so the locale
        // must be WW_French.
        const uint32_t want = code == 0 ? 6 : code >= 2 && code <= 6 ? kListed[code - 2] : 0;
        ASSERT_EQ(Language::GetCurrentTerritory()->GetCurrentLanguage(), want);
        ASSERT_STREQ(Language::GetCurrentTerritory()->GetCurrentLocale()->GetName(), localeOf[want]);
        Text::Shutdown();
    }
}

TEST_F(TextTest, SharedTextsAreCountedAndReleased) {
    Start();
    Text::Initialize();
    Text::CTextList* list = Text::g_pclTextList;
    // The first request creates the text with a count of 1; the second finds it by key and raises
    // the count to 2 without adding an entry.
    Text::CText* a = list->RequestReference(0x500);
    Text::CText* b = list->RequestReference(0x500);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    EXPECT_EQ(list->RequestReference(Text::C_NoKey), nullptr);
    // Appended at index 1, behind the text for 0x500, so that the removal below has a last element
    // to move.
    Text::CText* c = list->RequestReference(0x501);
    // Takes the count from 2 to 1, so the text stays in the list.
    list->ReleaseReference(a);
    EXPECT_EQ(list->GetCount(), 2u);
    list->ReleaseReference(a);
    ASSERT_EQ(list->GetCount(), 1u) << "the second release deletes it";
    EXPECT_EQ(list->Get(0), c) << "the last moved into its place";
    list->ReleaseReference(nullptr);

    // The font configuration's entries are freed with their strings.
    Text::COneTextList* one = new Text::COneTextList(2);
    // Every block comes from the engine heap because the list frees each one there. The two
    // strings match the language count of 2 given to the list, which is how many pointers it will
    // free.
    auto* entry = static_cast<Text::_TEXT_tdst_OneText*>(_MEM_p_Alloc(sizeof(Text::_TEXT_tdst_OneText), "test"));
    entry->sz_Name = static_cast<char*>(_MEM_p_Alloc(8, "test"));
    entry->dsz_Strings = static_cast<char**>(_MEM_p_Alloc(2 * sizeof(char*), "test"));
    entry->dsz_Strings[0] = static_cast<char*>(_MEM_p_Alloc(8, "test"));
    entry->dsz_Strings[1] = static_cast<char*>(_MEM_p_Alloc(8, "test"));
    ASSERT_TRUE(one->Add(entry));
    delete one;
    // Text c still holds a reference here. Clearing the text list deletes it whatever its count,
    // so the byte comparison must wait for Shutdown.
    Text::Shutdown();
    EXPECT_EQ(BytesInUse(), m_startBytes);
}

// Two worlds' text files (French): world 1 has texts 0x700 and 0x701,
// world 2 shares 0x701 and has 0x702 whose strings file is malformed.
class TextBankTest : public TextTest {
protected:
    static constexpr uint32_t kWorld1 = 0x00012345;
    static constexpr uint32_t kWorld2 = 0x00012346;
    // No file is written for this world, so loading it must give no bank.
    static constexpr uint32_t kAbsent = 0x00012347;
    static constexpr uint32_t kStrings[3] = {0x51000000, 0x51000001, 0x51000002};
    // Must match language=1 in the manifest, as it forms the keys under which the tests look for
    // the two text files.
    static constexpr uint32_t kFrench = 1;

    std::vector<std::pair<uint32_t, Bytes>> Files() {
        // Both worlds name 0x701 with the same strings file, which makes it the shared text.
        // String 40 is empty on purpose. The strings file 0x51000002 is referenced here but not
        // defined; it is added by hand below.
        const std::string manifest =
            "worldtext 0x12345 language=1 0x700=0x51000000 0x701=0x51000001\n"
            "worldtext 0x12346 language=1 0x701=0x51000001 0x702=0x51000002\n"
            "strings 0x51000000\n"
            "s 1 Bonjour\n"
            "s 2 Danse avec nous\n"
            "s 40 \n"
            "end\n"
            "strings 0x51000001\n"
            "s 7 Score parfait\n"
            "end\n";
        std::vector<std::pair<uint32_t, Bytes>> files;
        std::string error;
        // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function
        // that returns void.
        EXPECT_TRUE(WP::BuildFromText(manifest, WP::Form::Ordinary, &files, &error)) << error;
        Bytes bad = WP::WriteTextStrings({{3, "x"}});
        // With one entry, the count is at byte 0, the id at 4, the offset at 8 and the data at 12.
        // The data is just "x" and its zero, two bytes, so offset 9 falls outside it.
        bad[8] = 9;  // the string's offset past its data
        files.emplace_back(kStrings[2], bad);
        return files;
    }

    // Builds the archive first, since Start receives it, and selects French before Initialize so
    // that the runtime forms the same keys as bin1 and bin2.
    void StartBanks() {
        BigWriter::ArchiveWriter archive;
        std::vector<std::pair<uint32_t, Bytes>> files = Files();
        std::map<uint32_t, Bytes> byKey(files.begin(), files.end());
        const uint32_t bin1 = WP::BinarizedTextKey(kWorld1, kFrench);
        const uint32_t bin2 = WP::BinarizedTextKey(kWorld2, kFrench);
        for (auto& [key, bytes] : files) {
            // The text files themselves live in their bin files.
            if (key != bin1 && key != bin2) archive.AddFile(key, bytes);
        }
        // Each world's bin file, stored under its binarised key, holds its
        // text file and then its strings files, as the references ask.
        const std::pair<uint32_t, std::vector<uint32_t>> bins[] = {{bin1, {bin1, kStrings[0], kStrings[1]}},
                                                                    {bin2, {bin2, kStrings[1], kStrings[2]}}};
        // The strings of the shared text are written into both bins, so each world's bin is
        // complete by itself.
        for (const auto& [binKey, records] : bins) {
            BigWriter::BinWriter bin(4096);
            for (uint32_t key : records) bin.AddRecord(key, byKey[key]);
            std::string error;
            ASSERT_TRUE(archive.AddBin(binKey, bin, &error)) << error;
        }
        m_direct = byKey;
        Start(&archive);
        SetConsoleLanguage(SC_LANG_FRENCH);
        Text::Initialize();
    }

    std::map<uint32_t, Bytes> m_direct;
};

TEST_F(TextBankTest, BanksLoadWithEveryStringAndShareTheirTexts) {
    StartBanks();
    // Speed mode reads the bin files; direct mode would need the plain
    // files under the same keys, which the archive does not have.
    LOA_gb_SpeedMode = 1;
    m_session.Manager().BeforeLoading();
    // Taken after Initialize, so the empty lists and the locales are part of the baseline and only
    // what loading adds is measured.
    const uint32_t before = BytesInUse();

    Text::QueueWorldTXTForLoading(0);
    EXPECT_EQ(Text::g_pclKeyList->GetCount(), 0u) << "key 0 is not queued";
    // Unlike key 0, this key is queued; it is dropped only when the queue is loaded.
    Text::QueueWorldTXTForLoading(Text::C_NoKey);
    Text::QueueWorldTXTForLoading(kAbsent);
    Text::QueueWorldTXTForLoading(kWorld1);
    Text::QueueWorldTXTForLoading(kWorld2);
    // The queue does not look for duplicates, so this makes the fifth entry. At load time the bank
    // is found already present and no second one is built.
    Text::QueueWorldTXTForLoading(kWorld1);
    EXPECT_EQ(Text::g_pclKeyList->GetCount(), 5u);
    Text::LoadQueuedWorldTXTs();
    EXPECT_EQ(Text::g_pclKeyList->GetCount(), 0u);
    ASSERT_EQ(Text::g_pclWorldList->GetCount(), 2u) << "no bank for -1 nor for a world without a file";

    Text::CWorld* w1 = Text::g_pclWorldList->Get(0);
    Text::CWorld* w2 = Text::g_pclWorldList->Get(1);
    EXPECT_EQ(w1->GetKey(), kWorld1) << "keyed by the plain key";
    EXPECT_EQ(w2->GetKey(), kWorld2);
    ASSERT_EQ(w1->GetCount(), 2u);
    ASSERT_EQ(w2->GetCount(), 2u);
    // Texts keep the order of the entries in the world text file: 0x700, then 0x701.
    Text::CText* hello = w1->Get(0);
    Text::CText* shared = w1->Get(1);
    EXPECT_EQ(w2->Get(0), shared);
    // One reference for each bank that holds it.
    EXPECT_EQ(shared->GetReferenceCount(), 2);
    // 0x700, 0x701 and 0x702: the text with the malformed strings file still takes its place in
    // the table.
    EXPECT_EQ(Text::g_pclTextList->GetCount(), 3u);
    struct Want {
        Text::CText* text;
        uint32_t index;
        uint32_t id;
        const char* string;
    };
    // The empty string of id 40 must remain an entry of its own and not be skipped.
    const Want wants[] = {{hello, 0, 1, "Bonjour"}, {hello, 1, 2, "Danse avec nous"}, {hello, 2, 40, ""},
                          {shared, 0, 7, "Score parfait"}};
    EXPECT_EQ(hello->GetKey(), 0x700u);
    ASSERT_EQ(hello->GetCount(), 3u);
    ASSERT_EQ(shared->GetCount(), 1u);
    for (const Want& w : wants) {
        SCOPED_TRACE(w.string);
        EXPECT_EQ(w.text->Get(w.index)->ul_Id, w.id);
        EXPECT_STREQ(w.text->Get(w.index)->sz_String, w.string);
    }
    EXPECT_EQ(w2->Get(1)->GetCount(), 0u) << "a malformed strings file gives a text without strings";

    EXPECT_EQ(Text::g_pclWorldList->Load(kWorld1), w1) << "a loaded bank is returned again";
    // Text 0x700 had only this bank's reference and is deleted. The shared text goes from 2 to 1
    // and keeps its strings for world 2.
    Text::UnloadWorldTXT(kWorld1);
    ASSERT_EQ(Text::g_pclWorldList->GetCount(), 1u);
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    EXPECT_STREQ(shared->Get(0)->sz_String, "Score parfait");
    EXPECT_EQ(Text::g_pclWorldList->Unload(kWorld1), 0);
    EXPECT_EQ(Text::g_pclWorldList->Unload(Text::C_NoKey), 0);
    Text::UnloadWorldTXT(kWorld2);
    EXPECT_EQ(Text::g_pclTextList->GetCount(), 0u);
    // Repeats the call made before the baseline was taken, so both byte counts follow the same
    // step.
    m_session.Manager().BeforeLoading();
    EXPECT_EQ(BytesInUse(), before) << "banks, texts and their strings are freed";
}

TEST_F(TextBankTest, DirectReadsUseTheSameBinarisedKey) {
    // Without speed mode the text file is read directly under the
    // binarised key.
    BigWriter::ArchiveWriter archive;
    // Here the world text files are added as plain files under their binarised keys, with no bins
    // at all.
    for (auto& [key, bytes] : Files()) archive.AddFile(key, bytes);
    Start(&archive);
    SetConsoleLanguage(SC_LANG_FRENCH);
    Text::Initialize();
    LOA_gb_SpeedMode = 0;
    m_session.Manager().BeforeLoading();
    Text::CWorld* bank = Text::g_pclWorldList->Load(kWorld1);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->GetCount(), 2u);
    EXPECT_STREQ(bank->Get(0)->Get(1)->sz_String, "Danse avec nous");
    // Another language looks for another file: none here.
    Text::Shutdown();
    // German turns the world key into 0x00592345, while the archive only has the French
    // 0x00292345.
    SetConsoleLanguage(SC_LANG_GERMAN);
    Text::Initialize();
    EXPECT_EQ(Text::g_pclWorldList->Load(kWorld1), nullptr);
    // A failed load must not leave an empty bank in the list.
    EXPECT_EQ(Text::g_pclWorldList->GetCount(), 0u);
}

}  // namespace
