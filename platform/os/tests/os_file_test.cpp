// Opening the run's outputs: only a regular file of the output's own is
// written, a refused one keeps every byte, and no open waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os/os_file.h"
#include "platform/os/tests/os_child_test_support.h"

namespace {

namespace fs = std::filesystem;
using ostest::ExitWithin;

// A path that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed before the next statement looks at the
// file.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Each test works in a fresh folder that holds one file, "save". The kept files are registered
// without a handle, outside the fixture, so they are forgotten on both sides of a test.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and
        // root_ takes it only afterwards.
        std::string pattern = ::testing::TempDir() + "os_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        WriteAll(Path("save"), "the best score");
        OSHostForgetKeptFiles();
    }
    void TearDown() override {
        OSHostForgetKeptFiles();
        fs::remove_all(root_);
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    std::string root_;
};

TEST_F(OutputFileTest, OnlyARegularFileOfItsOwnIsOpenedAndARefusedOneKeepsItsBytes) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(Path("read-fifo").c_str(), 0644), 0);
    fs::create_directory(Path("folder"));
    fs::create_symlink(Path("save"), Path("link"));
    fs::create_symlink(Path("not-yet"), Path("dangling"));
    // To stat this is a regular file like "save" itself; only the link count of 2 tells that the
    // bytes have a second name.
    fs::create_hard_link(Path("save"), Path("hard"));
    WriteAll(Path("kept"), "an input");
    struct stat kept {};
    ASSERT_EQ(stat(Path("kept").c_str(), &kept), 0);
    // The file is kept by device and inode, not by path. The reason given here is what the "kept"
    // case looks for in the refusal.
    OSHostKeepFromOutputs(kept.st_dev, kept.st_ino, "it is the recording +input= plays");
    // A reader on the second FIFO: its open would not wait, and is refused
    // by what it is.
    const int reader = open(Path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK a FIFO opens for reading even though it has no writer yet.
    ASSERT_GE(reader, 0);

    struct Case {
        const char* name;
        const char* why;  // empty: opened
    };
    const Case cases[] = {
        {"fifo", "a FIFO"},
        {"read-fifo", "a FIFO"},
        {"folder", "a folder"},
        {"link", "a link"},
        {"dangling", "a link"},
        {"hard", "another name"},
        {"kept", "+input="},
        {"new", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        // The result tells what went wrong: 1 is the wrong decision, 2 a refusal for another
        // reason, 3 a failed write or close.
        const int code = ExitWithin(10, [&] {
            int fd = -1;
            std::string why;
            const bool opened = OSHostOpenOutputFile(path.c_str(), "+wav=", &fd, &why);
            // Only "new" has an empty why, so it alone must open; for "fifo" the right side is
            // false and an opened file returns 1.
            if (opened != (*c.why == 0)) return 1;
            if (!opened) return why.find(c.why) != std::string::npos ? 0 : 2;
            return write(fd, "sound", 5) == 5 && close(fd) == 0 ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "-1: the open waited";
    }
    // The reader stays open through all the cases; without it "read-fifo" would be the same case
    // as "fifo".
    close(reader);
    EXPECT_EQ(ReadAll(Path("save")), "the best score");
    EXPECT_EQ(ReadAll(Path("kept")), "an input");
    EXPECT_FALSE(fs::exists(Path("not-yet"))) << "nothing is made through a link";
    EXPECT_EQ(ReadAll(Path("new")), "sound");

    int fd = -1;
    std::string why;
    EXPECT_FALSE(OSHostOpenOutputFile("/dev/null", "+wav=", &fd, &why));
    EXPECT_NE(why.find("a character device"), std::string::npos) << why;
    EXPECT_EQ(fd, -1);
}

// A file an earlier run wrote is emptied and written again; while one output
// holds it, a second output by any name is refused, until it is let go.
TEST_F(OutputFileTest, AnOutputsOwnFileIsReplacedAndNotOpenedTwice) {
    WriteAll(Path("out"), "an earlier run's sound, longer than this one's");
    int first = -1;
    std::string why;
    ASSERT_TRUE(OSHostOpenOutputFile(Path("out").c_str(), "+wav=", &first, &why)) << why;
    // Three bytes go over a much longer text, so reading back exactly "now" shows that the open
    // emptied the file.
    ASSERT_EQ(write(first, "now", 3), 3);
    int second = -1;
    EXPECT_FALSE(OSHostOpenOutputFile(Path("out").c_str(), "+record=", &second, &why));
    // The refusal names the option that holds the file, not the "+record=" that asked for it.
    EXPECT_NE(why.find("+wav="), std::string::npos) << why;
    EXPECT_EQ(ReadAll(Path("out")), "now");
    // Released while the descriptor is still open, since after close its number may be given to
    // another file.
    OSHostReleaseOutputFile(first);
    close(first);
    ASSERT_TRUE(OSHostOpenOutputFile(Path("out").c_str(), "+record=", &second, &why)) << why;
    OSHostReleaseOutputFile(second);
    close(second);
    EXPECT_EQ(ReadAll(Path("out")), "");
}

}  // namespace
