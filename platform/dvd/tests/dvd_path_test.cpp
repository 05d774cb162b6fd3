// Disc paths: how they name files of the host folder, and that none of them
// reaches outside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/dvd/dvd.h"
#include "platform/dvd/tests/dvd_test_disc.h"

namespace {

// Checks which disc paths find a file, by mounting a small tree with links that lead out of it and
// looking at entry numbers, opens and reports together. The reports matter because a refused path
// and a missing one both give -1 and differ only in the message. The report hook appends to one
// global string under a lock, and tests clear it before the step they examine. The last test does
// without the fixture and mounts a folder at the bound and then one name over it.
std::mutex g_reportLock;
std::string g_reports;

void CaptureReport(const char* text) {
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_reports += text;
}

class DvdPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        disc_.Write("disc/Sound/Bin/AudioInfo.bin", dvdtest::Pattern(100, 1));
        disc_.Write("disc/AI2C_g.rel", dvdtest::Pattern(64, 2));
        disc_.Write("disc/HomeButton2/homeBtn_CHN.arc", dvdtest::Pattern(33, 3));
        disc_.Write("outside.bin", dvdtest::Pattern(10, 4));
        // The target is relative to the link's own folder and really exists, so a lookup that
        // followed links would find a file here.
        std::filesystem::create_symlink("../outside.bin", disc_.Root() + "/link.bin");
        std::filesystem::create_directory_symlink(disc_.Base(), disc_.Root() + "/linkdir");
        OSSetReportHook(&CaptureReport);
        ASSERT_TRUE(disc_.Mount());
        DVDInit();
        // Mounting reports the two links; cleared so that tests start with no text.
        g_reports.clear();
    }
    void TearDown() override {
        OSSetReportHook(nullptr);
        DVDHostSetRoot(nullptr);
    }
    dvdtest::TempDisc disc_;
};

TEST_F(DvdPathTest, PathsNameFilesOfTheRootAndNothingOutside) {
    enum class Want { File, Folder, Missing, Refused };
    struct Case {
        std::string path;
        Want want;
        uint32_t length;
        const char* why;
    };
    // An absolute host path: its leading slash is dropped and the rest is looked up under the
    // root, where it does not exist.
    const std::string hostOutside = disc_.Base() + "/outside.bin";
    const Case cases[] = {
        {"Sound/Bin/AudioInfo.bin", Want::File, 100, "as written on the host"},
        {"sound/bin/audioinfo.bin", Want::File, 100, "case of A-Z ignored"},
        {"/AI2C_g.rel", Want::File, 64, "a leading slash names the disc root"},
        {"HomeButton2//homeBtn_CHN.arc", Want::File, 33, "repeated slashes count as one"},
        {"./Sound/./Bin/AudioInfo.bin", Want::File, 100, "'.' components stay in place"},
        {"Sound/Bin", Want::Folder, 0, "a folder has an entry but does not open"},
        {"", Want::Folder, 0, "the empty path is the root folder"},
        {"missing.bin", Want::Missing, 0, "no such file"},
        {"../outside.bin", Want::Refused, 0, "parent of the root"},
        {"Sound/../../outside.bin", Want::Refused, 0, "climbs out through a folder"},
        {"Sound/../AI2C_g.rel", Want::Refused, 0, "any '..' is refused, even one that stays"},
        {"C:/AI2C_g.rel", Want::Refused, 0, "a drive"},
        {"Sound\\Bin\\AudioInfo.bin", Want::Refused, 0, "backslashes"},
        {std::string(256, 'a'), Want::Refused, 0, "longer than 255 characters"},
        {hostOutside, Want::Missing, 0, "a host path is looked up under the root"},
        {"link.bin", Want::Missing, 0, "links are not part of the disc"},
        {"linkdir/outside.bin", Want::Missing, 0, "nor linked folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared for each case, or one refusal would satisfy the check of the next.
        g_reports.clear();
        const int32_t entry = DVDConvertPathToEntrynum(c.path.c_str());
        DVDFileInfo info{};
        const BOOL opened = DVDOpen(c.path.c_str(), &info);
        switch (c.want) {
        case Want::File:
            EXPECT_GE(entry, 0);
            // Stops the test here, as the length and the close below need an open record.
            ASSERT_TRUE(opened);
            EXPECT_EQ(DVDGetLength(&info), c.length);
            EXPECT_TRUE(DVDClose(&info));
            break;
        case Want::Folder:
            EXPECT_GE(entry, 0);
            EXPECT_FALSE(opened);
            break;
        case Want::Missing:
            EXPECT_EQ(entry, -1);
            EXPECT_FALSE(opened);
            // Missing must stay silent; this is what tells it from Refused.
            EXPECT_EQ(g_reports.find("refused"), std::string::npos);
            break;
        case Want::Refused:
            EXPECT_EQ(entry, -1);
            EXPECT_FALSE(opened);
            EXPECT_NE(g_reports.find("refused path"), std::string::npos);
            break;
        }
    }
}

// A pipe in place of a file (a streamed song, a video) is no file of the
// disc: left out, and said once when the disc is listed.
TEST_F(DvdPathTest, APipeInPlaceOfAFileIsNamedAndLeftOut) {
    const std::string pipe = disc_.Root() + "/Sound/song.spk";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    g_reports.clear();
    // The table is listed only at mount, so the pipe made after SetUp needs a second mount to be
    // met.
    ASSERT_TRUE(disc_.Mount());
    EXPECT_NE(g_reports.find("DVD: \"" + pipe + "\" is not a regular file"), std::string::npos) << g_reports;
    EXPECT_EQ(DVDConvertPathToEntrynum("Sound/song.spk"), -1);
    DVDFileInfo info{};
    // With no entry the open ends at the lookup. Opening a pipe for reading would otherwise block
    // until something opened it for writing.
    EXPECT_FALSE(DVDOpen("Sound/song.spk", &info));
}

// With this tree the numbers are root 0, AI2C_g.rel 1, HomeButton2 2, its file 3, Sound 4, Bin 5
// and AudioInfo.bin 6. The links take no number.
TEST_F(DvdPathTest, EntryNumbersFollowSortedNamesAndFastOpenUsesThem) {
    EXPECT_EQ(DVDConvertPathToEntrynum("/"), 0);
    const int32_t a = DVDConvertPathToEntrynum("AI2C_g.rel");
    const int32_t h = DVDConvertPathToEntrynum("HomeButton2");
    const int32_t s = DVDConvertPathToEntrynum("Sound");
    EXPECT_LT(a, h);
    EXPECT_LT(h, s);
    // Depth first: a folder's first child comes right after the folder, before the next name
    // beside it.
    EXPECT_EQ(DVDConvertPathToEntrynum("HomeButton2/homeBtn_CHN.arc"), h + 1);

    DVDFileInfo info{};
    ASSERT_TRUE(DVDFastOpen(a, &info));
    EXPECT_EQ(info.length, 64u);
    EXPECT_TRUE(DVDClose(&info));
    // The first close cleared isOpen, so a second one is turned down.
    EXPECT_FALSE(DVDClose(&info));
    // Past the last entry, and below a negative one: both fail the range check in dvd_GetEntry.
    EXPECT_FALSE(DVDFastOpen(9999, &info));
    EXPECT_FALSE(DVDFastOpen(-1, &info));
}

TEST_F(DvdPathTest, WithoutADiscNothingOpensAndTheDriveSaysSo) {
    ASSERT_TRUE(DVDHostSetRoot(nullptr));
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_NO_DISK);
    EXPECT_FALSE(DVDIsDiskIdentified());
    DVDFileInfo info{};
    EXPECT_FALSE(DVDOpen("AI2C_g.rel", &info));
    // A file is no root. The failed mount must leave the drive without a disc.
    EXPECT_FALSE(DVDHostSetRoot((disc_.Base() + "/outside.bin").c_str()));
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_NO_DISK);
    ASSERT_TRUE(disc_.Mount());
    EXPECT_EQ(DVDGetDriveStatus(), DVD_STATE_END);
    EXPECT_TRUE(DVDIsDiskIdentified());
}

}  // namespace

namespace {

// A folder that holds more than a disc can (the host's root or a home
// folder given by mistake) is refused once its names pass the bound, with
// one line that says so, instead of being listed to the end.
TEST(DvdMount, AFolderHoldingMoreThanADiscCanIsRefused) {
    dvdtest::TempDisc disc;
    const std::string root = disc.Root();
    // Makes an empty file named by its number and says whether that worked; the mount counts
    // names, not bytes.
    auto touch = [&](uint32_t i) {
        const std::string path = root + "/f" + std::to_string(i);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr) std::fclose(file);
        return file != nullptr;
    };
    // Makes f0 to f16382, which is 16383 files; the folder "sub" brings the tree to exactly 16384
    // names.
    for (uint32_t i = 0; i + 1 < DVD_HOST_MAX_NAMES; ++i) ASSERT_TRUE(touch(i));
    std::filesystem::create_directory(root + "/sub");
    std::string reports;
    OSSetReportHook(&CaptureReport);
    g_reports.clear();
    EXPECT_TRUE(DVDHostSetRoot(root.c_str())) << "a disc of exactly the bound mounts";
    EXPECT_GE(DVDConvertPathToEntrynum("sub"), 0);

    // Name number 16385. The file is f16384, which the loop did not make, so it adds a name
    // instead of rewriting one.
    ASSERT_TRUE(touch(DVD_HOST_MAX_NAMES));
    g_reports.clear();
    EXPECT_FALSE(DVDHostSetRoot(root.c_str()));
    // f0 was found in the mount before, so this also shows that the old table is gone.
    EXPECT_LT(DVDConvertPathToEntrynum("f0"), 0) << "a refused folder leaves no disc";
    {
        std::lock_guard<std::mutex> guard(g_reportLock);
        reports = g_reports;
    }
    OSSetReportHook(nullptr);
    EXPECT_NE(reports.find("more than 16384 files and folders"), std::string::npos) << reports;
    // No fixture cleans up here, so the test unmounts by itself.
    DVDHostSetRoot(nullptr);
}

}  // namespace
