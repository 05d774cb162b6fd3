// Data directories over a temporary disc: separator normalisation, refused
// and repeated directories, the resolution order through the partial, their
// language, the master and its language directories, names that would leave
// the data roots, and the cut of a long result.
#include <string>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_file.h"
#include "sound/base/tests/snd_test_support.h"

namespace {

// Tests how data directories are registered and how a file name becomes a path, using small files
// on a temporary disc. SetUp writes the files, starts on that disc and initialises the directory
// data; each test then sets a master, partial directories and a language before it resolves names.
// The files are placed so that the path returned shows which directory was tried first. The
// directories and the device prefix are global state, so TearDown resets them.
class DataDirectoryTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        for (const char* name : {"B/fr/only_b_lang.bao", "A/both.bao", "M/both.bao", "M/fr/master_lang.bao"}) {
            m_disc.Write(name, {1, 2, 3});
        }
        StartWithDisc(m_disc.Root().c_str());
        SetVuskPluginDevicePrefix("game:");
        InitSndDataImpl();
    }
    void TearDown() override {
        DesInitSndDataImpl();
        SetVuskPluginDevicePrefix("");
        SoundBaseTest::TearDown();
    }
    static std::string Resolve(const std::string& name, uint32_t size = SND_C_DirectoryBytes) {
        // The 'x' filling keeps a buffer that was never written from passing as an empty result.
        // Returning c_str() cuts at the first zero, so size() counts the text and not the buffer.
        std::string out(size, 'x');
        SND_fn_vResolveFileName(name.c_str(), out.data(), size);
        return out.c_str();
    }
    sndtest::TempDisc m_disc;
};

TEST_F(DataDirectoryTest, DirectoriesAreNormalisedAndListedOnce) {
    EXPECT_STREQ(SND_fn_csGetMasterDirectory(), "./");
    SND_fn_vAddPartialDirectoryImpl("early/");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 1u) << "the master starts as ./";
    SND_fn_vSetMasterDirectoryImpl("M\\sub\\");
    EXPECT_STREQ(SND_fn_csGetMasterDirectory(), "M/sub/");
    SND_fn_vSetMasterDirectoryImpl("M/other");
    EXPECT_STREQ(SND_fn_csGetMasterDirectory(), "M/sub/") << "no final separator: ignored";
    SND_fn_vAddPartialDirectoryImpl("A/");
    SND_fn_vAddPartialDirectoryImpl("a\\");
    SND_fn_vAddPartialDirectoryImpl("m/SUB/");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 2u) << "a repeat in other letter case and the master are not listed";
    SND_fn_vSetCurrentLangDirectory("fr");
    SND_fn_vAddPartialDirectoryImpl("A/FR/");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 2u) << "a listed directory's language directory is known";
    EXPECT_TRUE(SND_fn_bIsDataDirectoryImpl("M/sub/fr/"));
    // Unlike M/other above, an empty master is accepted without a final separator.
    SND_fn_vSetMasterDirectoryImpl("");
    SND_fn_vAddPartialDirectoryImpl("late/");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 2u) << "nothing is added under an empty master";
    PurgeAllDirectoriesImpl();
    EXPECT_STREQ(SND_fn_csGetMasterDirectory(), "./");
    EXPECT_EQ(SND_fn_ulGetPartialDirectoryCount(), 0u);
}

TEST_F(DataDirectoryTest, NamesResolveInOrderAndStayInsideTheDataRoots) {
    SND_fn_vSetMasterDirectoryImpl("M/");
    SND_fn_vAddPartialDirectoryImpl("A/");
    SND_fn_vAddPartialDirectoryImpl("B/");
    SND_fn_vSetCurrentLangDirectory("fr");
    struct Case {
        const char* name;
        const char* resolved;
        const char* why;
    };
    // The first four names are searched for. The last three are refused and give an empty string,
    // which sets a refusal apart from a file that is merely not found.
    const Case cases[] = {
        {"only_b_lang.bao", "B/fr/only_b_lang.bao", "the second partial directory's language directory"},
        {"both.bao", "A/both.bao", "a partial directory before the master"},
        {"master_lang.bao", "M/fr/master_lang.bao", "the master's language directory last"},
        {"missing.bao", "missing.bao", "the bare name when no candidate exists"},
        {"../escape.bao", "", "a step out of the roots"},
        {"dvd:/escape.bao", "", "a drive"},
        {"\\\\host\\escape.bao", "", "a network path"},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.name), c.resolved) << c.why;
    SND_fn_vSetCurrentLangDirectory("");
    EXPECT_EQ(Resolve("only_b_lang.bao"), "only_b_lang.bao") << "without a language its directories are not tried";

    // No directory holds this name, so the bare name is the result. With its final zero it would
    // just fill 255 bytes, yet one character is still dropped.
    const std::string longName(254, 'n');
    EXPECT_EQ(Resolve(longName, 255).size(), 253u) << "a 254-character result in 255 bytes keeps 253";
}

}  // namespace
