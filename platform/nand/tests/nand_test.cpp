// The console memory over a host folder: files round-trip, a write that is
// cut keeps the old file whole, injected results come back from the call
// they name, and paths cannot leave the root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nand/nand.h"

namespace {

class NandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/nand_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        ASSERT_TRUE(NANDHostSetRoot(root_.c_str()));
        NANDHostClearFaults();
        ASSERT_EQ(NANDInit(), NAND_RESULT_OK);
    }
    void TearDown() override {
        NANDHostClearFaults();
        std::filesystem::remove_all(root_);
    }

    void Put(const char* path, const std::vector<uint8_t>& bytes) {
        int32_t created = NANDCreate(path, NAND_PERM_OWNER_READ | NAND_PERM_OWNER_WRITE, 0);
        ASSERT_TRUE(created == NAND_RESULT_OK || created == NAND_RESULT_EXISTS);
        NANDFileInfo info;
        ASSERT_EQ(NANDOpen(path, &info, NAND_ACCESS_WRITE), NAND_RESULT_OK);
        ASSERT_EQ(NANDWrite(&info, bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
        ASSERT_EQ(NANDClose(&info), NAND_RESULT_OK);
    }
    std::vector<uint8_t> Get(const char* path) {
        NANDFileInfo info;
        if (NANDOpen(path, &info, NAND_ACCESS_READ) != NAND_RESULT_OK) return {};
        uint32_t length = 0;
        EXPECT_EQ(NANDGetLength(&info, &length), NAND_RESULT_OK);
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(NANDRead(&info, bytes.data(), length), int32_t(length));
        EXPECT_EQ(NANDClose(&info), NAND_RESULT_OK);
        return bytes;
    }

    std::string root_;
};

TEST_F(NandTest, CreateWriteReadDeleteAndMove) {
    std::vector<uint8_t> bytes(40000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    Put("SAVE", bytes);
    EXPECT_EQ(Get("SAVE"), bytes);
    EXPECT_EQ(NANDCreate("SAVE", NAND_PERM_OWNER_READ, 0), NAND_RESULT_EXISTS);

    // Relative paths are the home directory's.
    char home[NAND_MAX_PATH];
    ASSERT_EQ(NANDGetHomeDir(home), NAND_RESULT_OK);
    EXPECT_EQ(Get((std::string(home) + "/SAVE").c_str()), bytes);

    Put("/tmp/banner.bin", {1, 2, 3});
    EXPECT_EQ(NANDMove("/tmp/banner.bin", home), NAND_RESULT_OK);
    EXPECT_EQ(Get("banner.bin"), (std::vector<uint8_t>{1, 2, 3}));
    NANDFileInfo info;
    EXPECT_EQ(NANDOpen("/tmp/banner.bin", &info, NAND_ACCESS_READ), NAND_RESULT_NOEXISTS);

    EXPECT_EQ(NANDDelete("SAVE"), NAND_RESULT_OK);
    EXPECT_EQ(NANDDelete("SAVE"), NAND_RESULT_NOEXISTS);
    EXPECT_EQ(NANDOpen("SAVE", &info, NAND_ACCESS_READ), NAND_RESULT_NOEXISTS);
}

TEST_F(NandTest, WriteCutAtAnyPointKeepsThePreviousFileWhole) {
    std::vector<uint8_t> before(20000, 0xAA);
    std::vector<uint8_t> after(20000, 0x55);
    Put("SAVE", before);
    for (uint32_t cut : {0u, 1u, 4096u, 8191u, 19999u}) {
        SCOPED_TRACE(cut);
        NANDHostCutNextWriteAt(cut);
        NANDFileInfo info;
        ASSERT_EQ(NANDOpen("SAVE", &info, NAND_ACCESS_WRITE), NAND_RESULT_OK);
        EXPECT_EQ(NANDWrite(&info, after.data(), uint32_t(after.size())), int32_t(cut));
        EXPECT_EQ(NANDClose(&info), NAND_RESULT_CORRUPT);
        EXPECT_EQ(Get("SAVE"), before);
    }
    // Nothing is left beside the file once the close is done (the scratch
    // folder's mark aside).
    int files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_))
        files += entry.is_regular_file() && entry.path().filename() != ".nand-scratch" ? 1 : 0;
    EXPECT_EQ(files, 1);
    Put("SAVE", after);
    EXPECT_EQ(Get("SAVE"), after);
}

TEST_F(NandTest, InjectedResultsComeBackOnceFromTheirCall) {
    struct Case {
        NANDHostCall call;
        int32_t result;
    };
    const Case cases[] = {
        {NANDHostCall::Create, NAND_RESULT_MAXFILES},
        {NANDHostCall::Create, NAND_RESULT_MAXBLOCKS},
        {NANDHostCall::Open, NAND_RESULT_CORRUPT},
        {NANDHostCall::Check, NAND_RESULT_BUSY},
    };
    Put("SAVE", {9, 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        NANDHostFailNext(c.call, c.result);
        NANDFileInfo info;
        uint32_t answer = 0;
        int32_t got = c.call == NANDHostCall::Create ? NANDCreate("OTHER", NAND_PERM_OWNER_READ, 0)
                      : c.call == NANDHostCall::Open ? NANDOpen("SAVE", &info, NAND_ACCESS_READ)
                                                     : NANDCheck(1, 1, &answer);
        EXPECT_EQ(got, c.result);
    }
    EXPECT_EQ(Get("SAVE"), (std::vector<uint8_t>{9, 9}));

    NANDHostShortNextRead(1);
    NANDFileInfo info;
    ASSERT_EQ(NANDOpen("SAVE", &info, NAND_ACCESS_READ), NAND_RESULT_OK);
    uint8_t two[2];
    EXPECT_EQ(NANDRead(&info, two, 2), 1);
    EXPECT_EQ(NANDClose(&info), NAND_RESULT_OK);
}

TEST_F(NandTest, CheckReportsMissingRoomAndCreateRunsOutOfEntries) {
    uint32_t answer = 99;
    ASSERT_EQ(NANDCheck(13, 2, &answer), NAND_RESULT_OK);
    EXPECT_EQ(answer, 0u);
    NANDHostSetFree(12, 1);
    ASSERT_EQ(NANDCheck(13, 2, &answer), NAND_RESULT_OK);
    EXPECT_EQ(answer, NAND_CHECK_HOME_INSSPACE | NAND_CHECK_HOME_INSINODE);
    EXPECT_EQ(NANDCreate("A", NAND_PERM_OWNER_READ, 0), NAND_RESULT_OK);
    EXPECT_EQ(NANDCreate("B", NAND_PERM_OWNER_READ, 0), NAND_RESULT_MAXFILES);
}

TEST_F(NandTest, PathsThatLeaveTheRootOrAreTooLongAreRefused) {
    const char* bad[] = {"../escape", "/title/../../x", "a/./b", "", "a//b",
                         "0123456789012345678901234567890123456789012345678901234567890123456789"};
    for (const char* path : bad) {
        SCOPED_TRACE(path);
        EXPECT_EQ(NANDCreate(path, NAND_PERM_OWNER_READ, 0), NAND_RESULT_INVALID);
        NANDFileInfo info;
        EXPECT_EQ(NANDOpen(path, &info, NAND_ACCESS_READ), NAND_RESULT_INVALID);
    }
}

// Two programs writing one file: the second writer's copy never mixes with
// the first's. Whichever closes succeed, the file is then one whole content
// that some writer wrote, never a blend or a cut.
TEST_F(NandTest, TwoWritersOfOneFileNeverMixTheirCopies) {
    const std::vector<uint8_t> old(20000, 0x11);
    const std::vector<uint8_t> first(20000, 0xA1);
    const std::vector<uint8_t> second(10000, 0xB2);
    Put("SAVE", old);
    NANDFileInfo a;
    NANDFileInfo b;
    ASSERT_EQ(NANDOpen("SAVE", &a, NAND_ACCESS_WRITE), NAND_RESULT_OK);
    const int32_t openedB = NANDOpen("SAVE", &b, NAND_ACCESS_WRITE);
    EXPECT_TRUE(openedB == NAND_RESULT_OK || openedB == NAND_RESULT_BUSY) << openedB;
    EXPECT_EQ(NANDWrite(&a, first.data(), uint32_t(first.size())), int32_t(first.size()));
    if (openedB == NAND_RESULT_OK) {
        EXPECT_EQ(NANDWrite(&b, second.data(), uint32_t(second.size())), int32_t(second.size()));
    }
    EXPECT_EQ(NANDClose(&a), NAND_RESULT_OK);
    EXPECT_EQ(Get("SAVE"), first);
    if (openedB == NAND_RESULT_OK) {
        const int32_t closedB = NANDClose(&b);
        const std::vector<uint8_t> now = Get("SAVE");
        EXPECT_TRUE(closedB == NAND_RESULT_OK ? now == second : now == first) << closedB;
    }
    // A writer that comes after both is served as usual.
    Put("SAVE", old);
    EXPECT_EQ(Get("SAVE"), old);
}

// Paths under the console memory never pass through a link: a title folder
// that is a link to a folder elsewhere is refused at start, and a link made
// later (a folder or the file itself) is neither read, written, deleted nor
// replaced through; the files it points to are left as they were.
TEST(NandLinkTest, NothingUnderTheRootIsReachedThroughALink) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/nand_links_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path base = name;
    const fs::path outside = base / "outside";
    fs::create_directories(outside);
    const std::vector<uint8_t> theirs(300, 0x5A);
    auto writeOutside = [&] {
        FILE* file = std::fopen((outside / "SAVE").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(theirs.data(), 1, theirs.size(), file);
        std::fclose(file);
    };
    auto outsideIsIntact = [&] {
        std::vector<uint8_t> bytes(1000);
        FILE* file = std::fopen((outside / "SAVE").c_str(), "rb");
        if (file == nullptr) return false;
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        return bytes == theirs && !fs::exists(outside / "SAVE.aside");
    };
    writeOutside();

    // The title's data folder is a link when the program starts.
    const fs::path linked = base / "linked";
    fs::create_directories(linked / "title/00010000/515a4744");
    fs::create_directory_symlink(outside, linked / "title/00010000/515a4744/data");
    const char* why = "";
    EXPECT_FALSE(NANDHostSetRoot(linked.c_str(), &why));
    EXPECT_NE(std::string(why).find("link"), std::string::npos) << why;

    // A root that was sound at start, then given links.
    const fs::path root = base / "root";
    ASSERT_TRUE(NANDHostSetRoot(root.c_str()));
    NANDHostClearFaults();
    const fs::path home = root / "title/00010000/515a4744/data";
    fs::create_directory_symlink(outside, root / "elsewhere");
    fs::create_symlink(outside / "SAVE", home / "SAVE");
    const std::vector<uint8_t> ours(100, 0xC3);
    struct Case {
        const char* path;
        const char* why;
    };
    const Case cases[] = {
        {"SAVE", "the file is a link"},
        {"/elsewhere/SAVE", "a folder on the way is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NANDFileInfo info;
        EXPECT_NE(NANDOpen(c.path, &info, NAND_ACCESS_READ), NAND_RESULT_OK);
        EXPECT_NE(NANDOpen(c.path, &info, NAND_ACCESS_WRITE), NAND_RESULT_OK);
        EXPECT_NE(NANDCreate(c.path, NAND_PERM_OWNER_READ | NAND_PERM_OWNER_WRITE, 0), NAND_RESULT_OK);
        EXPECT_NE(NANDMove(c.path, "/tmp"), NAND_RESULT_OK);
        EXPECT_TRUE(outsideIsIntact());
    }
    NANDFileInfo info;
    EXPECT_NE(NANDCreate("/elsewhere/NEW", NAND_PERM_OWNER_READ | NAND_PERM_OWNER_WRITE, 0), NAND_RESULT_OK);
    EXPECT_FALSE(fs::exists(outside / "NEW"));
    EXPECT_NE(NANDDelete("/elsewhere/SAVE"), NAND_RESULT_OK);
    EXPECT_TRUE(outsideIsIntact());

    // The data folder swapped for a link while the program runs.
    fs::remove(home / "SAVE");
    fs::rename(home, root / "title/00010000/515a4744/gone");
    fs::create_directory_symlink(outside, home);
    EXPECT_NE(NANDOpen("SAVE", &info, NAND_ACCESS_WRITE), NAND_RESULT_OK);
    EXPECT_NE(NANDDelete("SAVE"), NAND_RESULT_OK);
    EXPECT_TRUE(outsideIsIntact());

    NANDHostClearFaults();
    fs::remove_all(base);
}

}  // namespace

// The scratch folder is emptied at start; only the program's own may be. A
// user's file there, a link to an outside folder, or a root whose 'tmp' is
// someone else's (as "/" would be) is refused and nothing is deleted.
TEST(NandScratchTest, OnlyTheProgramsOwnScratchFolderIsEmptied) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/nand_scratch_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path base = name;
    const fs::path outside = base / "outside";
    fs::create_directories(outside);
    auto write = [](const fs::path& path) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);
    };
    write(outside / "precious.txt");

    enum class Tmp { Missing, UserFile, LinkOutside, EmptyFolder, FileNotFolder };
    struct Case {
        const char* what;
        Tmp tmp;
        bool accepted;
    };
    const Case cases[] = {{"no tmp yet", Tmp::Missing, true},
                          {"a user's file in tmp", Tmp::UserFile, false},
                          {"tmp links to an outside folder", Tmp::LinkOutside, false},
                          {"an empty tmp left by an older run", Tmp::EmptyFolder, true},
                          {"tmp is a file", Tmp::FileNotFolder, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = base / ("root" + std::to_string(n++));
        fs::create_directories(root);
        if (c.tmp == Tmp::UserFile) {
            fs::create_directories(root / "tmp");
            write(root / "tmp" / "notes.txt");
        }
        if (c.tmp == Tmp::LinkOutside) fs::create_directory_symlink(outside, root / "tmp");
        if (c.tmp == Tmp::EmptyFolder) fs::create_directories(root / "tmp");
        if (c.tmp == Tmp::FileNotFolder) write(root / "tmp");
        const char* why = nullptr;
        EXPECT_EQ(NANDHostSetRoot(root.c_str(), &why), c.accepted) << why;
        if (!c.accepted) {
            EXPECT_NE(std::string(why), "");
            EXPECT_FALSE(fs::exists(root / "title"));
            continue;
        }
        // The program's own scratch file goes at start; the mark stays.
        write(root / "tmp" / "banner.bin");
        ASSERT_EQ(NANDInit(), NAND_RESULT_OK);
        EXPECT_FALSE(fs::exists(root / "tmp" / "banner.bin"));
        EXPECT_TRUE(NANDHostSetRoot(root.c_str()));
    }
    // Nothing the program did not make was deleted.
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(fs::exists(base / "root1" / "tmp" / "notes.txt"));
    // A folder swapped for a link after the check is not followed at start.
    const fs::path swapped = base / "root0";
    ASSERT_TRUE(NANDHostSetRoot(swapped.c_str()));
    std::FILE* mark = std::fopen((outside / ".nand-scratch").c_str(), "w");
    ASSERT_NE(mark, nullptr);
    std::fclose(mark);
    fs::remove_all(swapped / "tmp");
    fs::create_directory_symlink(outside, swapped / "tmp");
    EXPECT_EQ(NANDInit(), NAND_RESULT_OK);
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    fs::remove_all(base);
}

namespace {

// A console memory whose home folder cannot be reached is refused with what
// stands on the way: a link, a file, or a folder its user may not open (as
// another user's data folder of mode 000 is; run as nobody when the tests
// run as root, who opens it all the same). Nothing is made in it.
TEST(NandRootTest, AHomeFolderThatCannotBeReachedIsSaidAsWhatStandsOnTheWay) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/nand_root_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path base = name;
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(base / "outside");
    struct Case {
        const char* what;
        const char* folder;  // the one made into what the case says
        void (*make)(const fs::path& at, const fs::path& outside);
        const char* why;
        bool ordinaryUser;
    };
    const Case cases[] = {
        {"a link", "title/00010000", [](const fs::path& at, const fs::path& outside) {
             fs::create_directory_symlink(outside, at);
         }, "its home folder cannot be reached: 'title/00010000' on the way is a link, not a folder", false},
        {"a file", "title/00010000/515a4744", [](const fs::path& at, const fs::path&) {
             std::FILE* f = std::fopen(at.c_str(), "w");
             if (f != nullptr) std::fclose(f);
         }, "its home folder cannot be reached: 'title/00010000/515a4744' on the way is a file, not a folder", false},
        {"a FIFO", "title", [](const fs::path& at, const fs::path&) { mkfifo(at.c_str(), 0600); },
         "its home folder cannot be reached: 'title' on the way is a FIFO, not a folder", false},
        {"a data folder of mode 000", "title/00010000/515a4744/data", [](const fs::path& at, const fs::path&) {
             fs::create_directories(at);
             fs::permissions(at, fs::perms::none);
         }, "its home folder cannot be reached: no permission to open the folder "
            "'title/00010000/515a4744/data' on the way", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = base / ("root" + std::to_string(n++));
        fs::create_directories((root / c.folder).parent_path());
        c.make(root / c.folder, base / "outside");
        const auto refused = [&]() -> std::string {
            const char* why = nullptr;
            if (NANDHostSetRoot(root.c_str(), &why)) return "accepted";
            if (std::string(why) != c.why) return std::string("said: ") + why;
            if (fs::exists(root / "tmp")) return "made its scratch folder";
            return "";
        };
        if (c.ordinaryUser && geteuid() == 0) {
            EXPECT_EXIT(
                {
                    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
                    const std::string wrong = refused();
                    std::fputs(wrong.c_str(), stderr);
                    _exit(wrong.empty() ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "^$");
        } else {
            EXPECT_EQ(refused(), "");
        }
    }
    std::error_code ec;
    for (int i = 0; i < n; ++i) {
        fs::permissions(base / ("root" + std::to_string(i)) / "title/00010000/515a4744/data", fs::perms::owner_all,
                        ec);
    }
    fs::remove_all(base);
}

}  // namespace
