// The video interface on the virtual clock: retrace order and counting,
// presented frames, black output and PNG output.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/vi/vi.h"

namespace {

struct Seen {
    uint32_t preArg = 0, preCount = 0, postArg = 0, postCount = 0, calls = 0;
};
Seen g_seen;

void Pre(uint32_t count) {
    g_seen.preArg = count;
    g_seen.preCount = VIGetRetraceCount();
}
void Post(uint32_t count) {
    g_seen.postArg = count;
    g_seen.postCount = VIGetRetraceCount();
    ++g_seen.calls;
}

class VITest : public ::testing::Test {
protected:
    void SetUp() override {
        OSSetClockMode(OSClockMode::AutoAdvance, 0);
        g_seen = {};
    }
    void Start(VIHostConfig config) {
        config.source = VIRetraceSource::VirtualClock;
        VIHostSetConfig(config);
        VIInit();
        VIConfigure(&GXNtsc480IntDf);
    }
    void TearDown() override {
        VIHostShutdown();
        OSSetClockMode(OSClockMode::Real);
    }
    // A frame buffer of one colour, in the console's pixel layout.
    static std::vector<uint8_t> Filled(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> buffer(640u * 480u * 2u);
        const uint8_t pair[6] = {r, g, b, r, g, b};
        uint8_t yuyv[4];
        VIHostRgbToYuyv(pair, yuyv);
        for (size_t i = 0; i < buffer.size(); i += 4) std::copy(yuyv, yuyv + 4, &buffer[i]);
        return buffer;
    }
};

TEST_F(VITest, RetraceCountAdvancesBetweenTheTwoCallbacks) {
    Start({});
    VISetPreRetraceCallback(Pre);
    VISetPostRetraceCallback(Post);
    const OSTime before = OSGetTime();
    VIWaitForRetrace();
    VIWaitForRetrace();
    EXPECT_EQ(VIGetRetraceCount(), 2u);
    EXPECT_EQ(g_seen.calls, 2u);
    EXPECT_EQ(g_seen.preCount, 1u) << "the pre-retrace callback runs before the count moves";
    EXPECT_EQ(g_seen.postCount, 2u) << "the post-retrace callback sees the new count";
    EXPECT_EQ(g_seen.postArg, 2u);
    // Two retraces take two 60ths of a second of the virtual clock.
    EXPECT_EQ(OSGetTime() - before, 2 * (OS_TIMER_CLOCK / 60));
    // Moving the clock by a whole second fires sixty retraces at once.
    OSAdvanceVirtualClock(OS_TIMER_CLOCK);
    EXPECT_EQ(VIGetRetraceCount(), 62u);
}

TEST_F(VITest, FlushedBufferIsShownAtTheNextRetraceAndBlackHidesIt) {
    Start({});
    std::vector<uint8_t> red = Filled(255, 0, 0);
    VISetNextFrameBuffer(red.data());
    VISetBlack(0);
    VIWaitForRetrace();
    EXPECT_EQ(VIHostGetPresentedCount(), 0u) << "nothing is shown before VIFlush";
    VIFlush();
    VIWaitForRetrace();
    VIHostFrame frame = VIHostGetPresentedFrame();
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    EXPECT_FALSE(frame.black);
    for (uint32_t xy : {0u, 100u, 479u}) {
        SCOPED_TRACE(xy);
        const uint32_t p = frame.Pixel(xy, xy);
        EXPECT_GE(p >> 16, 252u);
        EXPECT_LE((p >> 8) & 0xFF, 3u);
        EXPECT_LE(p & 0xFF, 3u);
    }
    VISetBlack(1);
    VIFlush();
    VIWaitForRetrace();
    frame = VIHostGetPresentedFrame();
    EXPECT_TRUE(frame.black);
    EXPECT_EQ(frame.Pixel(10, 10), 0u);
    EXPECT_EQ(frame.sequence, 2u);
}

// Full-range YUV 4:2:2 of a pair of one colour, exactly, and back to within
// the rounding of the chroma (clamped for the purest colours).
TEST(VIConversionTest, KnownColoursConvertExactlyAndComeBack) {
    const struct {
        uint8_t rgb[3];
        uint8_t yuyv[4];
    } cases[] = {
        {{0, 0, 0}, {0, 128, 0, 128}},       {{255, 255, 255}, {255, 128, 255, 128}},
        {{128, 128, 128}, {128, 128, 128, 128}}, {{255, 0, 0}, {76, 85, 76, 255}},
        {{0, 255, 0}, {150, 44, 150, 21}},   {{0, 0, 255}, {29, 255, 29, 107}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.rgb, c.rgb + 3)));
        const uint8_t pair[6] = {c.rgb[0], c.rgb[1], c.rgb[2], c.rgb[0], c.rgb[1], c.rgb[2]};
        uint8_t yuyv[4];
        VIHostRgbToYuyv(pair, yuyv);
        EXPECT_EQ(std::vector<uint8_t>(yuyv, yuyv + 4), std::vector<uint8_t>(c.yuyv, c.yuyv + 4));
        const uint8_t rgba[8] = {c.rgb[0], c.rgb[1], c.rgb[2], 9, c.rgb[0], c.rgb[1], c.rgb[2], 9};
        uint8_t fromRow[4];
        VIHostRgbaRowToYuyv(rgba, 1, fromRow);
        EXPECT_EQ(std::vector<uint8_t>(fromRow, fromRow + 4), std::vector<uint8_t>(yuyv, yuyv + 4));
        uint8_t back[6];
        VIHostYuyvToRgb(yuyv, back);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c.rgb[k], 3) << "channel " << k;
    }
}

TEST_F(VITest, PresentedFrameIsTheBufferAsItWasAtItsRetrace) {
    Start({});
    std::vector<uint8_t> buffer = Filled(255, 0, 0);
    VISetNextFrameBuffer(buffer.data());
    VISetBlack(0);
    VIFlush();
    VIWaitForRetrace();
    // The program draws the next picture into the shown buffer's memory.
    const std::vector<uint8_t> blue = Filled(0, 0, 255);
    std::copy(blue.begin(), blue.end(), buffer.begin());
    const VIHostFrame frame = VIHostGetPresentedFrame();
    EXPECT_EQ(frame.sequence, 1u);
    EXPECT_GE(frame.Pixel(20, 20) >> 16, 252u) << "still the red of the retrace";
    EXPECT_LE(frame.Pixel(20, 20) & 0xFF, 3u);
    EXPECT_GT(VIHostGetRetraceNanoseconds(), 0u);
}

TEST_F(VITest, EveryNthPresentedFrameIsWrittenAsPng) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vi_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    VIHostConfig config;
    config.pngFolder = folder.string();
    config.pngEveryNth = 2;
    Start(config);
    std::vector<uint8_t> green = Filled(0, 255, 0);
    VISetBlack(0);
    for (int i = 0; i < 5; ++i) {
        VISetNextFrameBuffer(green.data());
        VIFlush();
        VIWaitForRetrace();
    }
    EXPECT_EQ(VIHostGetPresentedCount(), 5u);
    for (const char* name : {"frame_000001.png", "frame_000003.png", "frame_000005.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(folder / name));
        EXPECT_GT(std::filesystem::file_size(folder / name), 8u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "frame_000002.png"));
    std::filesystem::remove_all(folder);
}

std::vector<std::string> g_reports;
void RecordReport(const char* text) { g_reports.emplace_back(text); }

// A picture is due at a name where something else was put during the run: a
// hard link to another file (the save) is replaced and the file keeps its
// bytes; a FIFO (with a reader, so that a write into it would not wait but
// show) or a link is passed over with a line, and the later pictures go on.
TEST_F(VITest, APictureNeverWritesIntoWhatWasPutAtItsName) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vi_race_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "nand");
    const fs::path save = folder / "nand" / "save";
    std::ofstream(save) << "the best score";
    fs::create_hard_link(save, folder / "frame_000002.png");
    ASSERT_EQ(mkfifo((folder / "frame_000003.png").c_str(), 0644), 0);
    const int reader = open((folder / "frame_000003.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink(save, folder / "frame_000004.png");
    VIHostConfig config;
    config.pngFolder = folder.string();
    Start(config);
    g_reports.clear();
    OSSetReportHook(&RecordReport);
    std::vector<uint8_t> green = Filled(0, 255, 0);
    VISetBlack(0);
    for (int i = 0; i < 5; ++i) {
        VISetNextFrameBuffer(green.data());
        VIFlush();
        VIWaitForRetrace();
    }
    OSSetReportHook(nullptr);
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "bytes were written into the FIFO";
    close(reader);
    std::ifstream in(save);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the best score");
    EXPECT_EQ(fs::hard_link_count(save), 1u);
    std::ifstream picture(folder / "frame_000002.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picture), {}).substr(0, 4), "\x89PNG");
    EXPECT_TRUE(fs::is_fifo(folder / "frame_000003.png"));
    EXPECT_TRUE(fs::is_symlink(folder / "frame_000004.png"));
    EXPECT_TRUE(fs::exists(folder / "frame_000005.png")) << "the pictures go on";
    EXPECT_TRUE(VIHostPngFailed()) << "the run knows two pictures are missing";
    const auto said = [](const char* name) {
        return std::count_if(g_reports.begin(), g_reports.end(), [name](const std::string& line) {
            return line.find(name) != std::string::npos && line.find("not a regular file") != std::string::npos;
        });
    };
    EXPECT_EQ(said("frame_000003.png\" is not written: it is a FIFO"), 1);
    EXPECT_EQ(said("frame_000004.png\" is not written: it is a link"), 1);
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        EXPECT_EQ(e.path().filename().string().rfind('.', 0), std::string::npos) << "left behind: " << e.path();
    }
    fs::remove_all(folder);
}


// The pictures go into the folder held from the configuration on: that
// folder moved away and a link put at its name to another folder, or
// another folder handed to hold, the pictures follow the folder, never the
// name.
TEST_F(VITest, PicturesGoIntoTheFolderHeldWhateverItsNameReachesLater) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vi_held_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* f : {"pictures", "elsewhere", "handed"}) fs::create_directories(root / f);
    VIHostConfig config;
    config.pngFolder = (root / "pictures").string();
    Start(config);
    std::vector<uint8_t> green = Filled(0, 255, 0);
    VISetBlack(0);
    const auto present = [&green] {
        VISetNextFrameBuffer(green.data());
        VIFlush();
        VIWaitForRetrace();
    };
    present();
    fs::rename(root / "pictures", root / "moved");
    fs::create_directory_symlink(root / "elsewhere", root / "pictures");
    present();
    const int handed = open((root / "handed").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(handed, 0);
    VIHostHoldPngFolder(handed);
    close(handed);
    present();
    EXPECT_TRUE(fs::exists(root / "moved" / "frame_000001.png"));
    EXPECT_TRUE(fs::exists(root / "moved" / "frame_000002.png")) << "the folder held, moved away";
    EXPECT_TRUE(fs::exists(root / "handed" / "frame_000003.png"));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere")) << "nothing through the name";
    EXPECT_FALSE(VIHostPngFailed());
    fs::remove_all(root);
}

// A picture that cannot be written leaves nothing behind but what was there:
// not at its name, nor under a hidden name beside it. The disk fills (a size
// limit stands for it) while it is written; or, as an ordinary user in a
// shared folder (sticky, as /tmp is), it cannot replace another user's file
// at its name. Each runs in a child: the limit and the user are the
// process's.
TEST(VIPngTest, APictureThatCannotBeWrittenLeavesNothingBehind) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vi_unwritten_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Noise: it does not compress to fit under the limit.
    std::vector<uint8_t> rgb(640u * 480u * 3u);
    uint32_t seed = 12345;
    for (uint8_t& b : rgb) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    struct Case {
        const char* what;
        bool ordinaryUser;
        rlim_t sizeLimit;  // 0: none
        bool anothersFile;  // root's picture at the name, in a sticky folder open to all
    };
    const Case cases[] = {
        {"the disk fills while it is written", false, 20000, false},
        {"another user's file at its name in a sticky folder", true, 0, true},
    };
    std::string leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root / (c.ordinaryUser ? "shared" : "full");
        fs::create_directories(folder);
        if (c.anothersFile) {
            std::ofstream(folder / "frame_000001.png") << "another user's picture";
            fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
            fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
        }
        if (c.ordinaryUser && geteuid() != 0) {
            leftOut += std::string(c.what) + "; ";
            continue;
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            if (c.sizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
            if (c.ordinaryUser && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                _exit(11);
            const std::string path = (folder / "frame_000001.png").string();
            _exit(VIHostWritePng(path, 640, 480, rgb.data()) ? 12 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: the child could not be set up; 12: the picture was written";
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
        EXPECT_EQ(left, c.anothersFile ? std::vector<std::string>{"frame_000001.png"} : std::vector<std::string>{});
        if (c.anothersFile) {
            std::ifstream in(folder / "frame_000001.png");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another user's picture");
        }
    }
    fs::remove_all(root);
    if (!leftOut.empty()) GTEST_SKIP() << "not root here, so no other user's file; left out: " << leftOut;
}

// Waits (real time, bounded) until the window thread has shown `frames`.
bool WindowShows(uint32_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (VIHostGetWindowFrameCount() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(VITest, WindowShowsPresentedFramesOrTheRunGoesOnWithoutOne) {
    // SDL's dummy video driver stands for a display; an unknown driver for
    // a host without one.
    for (const char* driver : {"dummy", "no-such-display"}) {
        SCOPED_TRACE(driver);
        ::setenv("SDL_VIDEODRIVER", driver, 1);
        g_reports.clear();
        OSSetReportHook(RecordReport);
        VIHostConfig config;
        config.window = true;
        Start(config);
        std::vector<uint8_t> blue = Filled(0, 0, 255);
        VISetBlack(0);
        for (int i = 0; i < 3; ++i) {
            VISetNextFrameBuffer(blue.data());
            VIFlush();
            VIWaitForRetrace();
        }
        EXPECT_EQ(VIHostGetPresentedCount(), 3u);
        EXPECT_GE(VIHostGetPresentedFrame().Pixel(10, 10) & 0xFF, 250u);
        if (std::string(driver) == "dummy") {
            EXPECT_TRUE(WindowShows(1));
            EXPECT_TRUE(VIHostIsWindowOpen());
        }
        VIHostShutdown();
        OSSetReportHook(nullptr);
        EXPECT_FALSE(VIHostIsWindowOpen());
        if (std::string(driver) != "dummy") {
            ASSERT_EQ(g_reports.size(), 1u);
            EXPECT_EQ(g_reports[0].rfind("VI: no display for the window", 0), 0u) << g_reports[0];
        }
    }
    ::unsetenv("SDL_VIDEODRIVER");
}

std::atomic<int> g_powerPresses{0};

// Without a display SDL falls back to a window nobody sees: one line says
// so and no window is made. A window that is closed presses power.
TEST_F(VITest, NoDisplayIsToldAndClosingTheWindowPressesPower) {
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = ::getenv(name);
        saved.push_back({name, v != nullptr ? v : "", v != nullptr});
        ::unsetenv(name);
    }
    g_reports.clear();
    OSSetReportHook(RecordReport);
    VIHostConfig config;
    config.window = true;
    Start(config);
    VIHostShutdown();  // joins the window thread, which decided at its start
    OSSetReportHook(nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].rfind("VI: no display for the window", 0), 0u) << g_reports[0];

    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_powerPresses = 0;
    OSPowerCallback previous = OSSetPowerCallback([] { ++g_powerPresses; });
    Start(config);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !VIHostIsWindowOpen() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(VIHostIsWindowOpen());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         g_powerPresses.load() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_EQ(g_powerPresses.load(), 1);
    VIHostShutdown();
    OSSetPowerCallback(previous);
    for (const Saved& v : saved) {
        if (v.set) ::setenv(v.name, v.value.c_str(), 1);
        else ::unsetenv(v.name);
    }
}

TEST_F(VITest, ManualSourceFiresOnlyOnRequest) {
    VIHostConfig config;
    config.source = VIRetraceSource::Manual;
    VIHostSetConfig(config);
    VIInit();
    OSAdvanceVirtualClock(OS_TIMER_CLOCK);
    EXPECT_EQ(VIGetRetraceCount(), 0u);
    VIHostRetrace();
    EXPECT_EQ(VIGetRetraceCount(), 1u);
}

TEST(VIThreadTest, RetraceThreadFollowsTheManualClock) {
    OSSetClockMode(OSClockMode::Manual, 0);
    VIHostSetConfig({});  // the retrace thread
    VIInit();
    VISetPostRetraceCallback(Post);
    g_seen = {};
    // Move the clock only once the thread sleeps toward its first retrace.
    while (OSGetVirtualSleeperCount() == 0) OSYieldThread();
    OSAdvanceVirtualClock(OS_TIMER_CLOCK / 60);
    while (VIGetRetraceCount() == 0) OSYieldThread();
    EXPECT_EQ(VIGetRetraceCount(), 1u);
    VIHostShutdown();
    OSSetClockMode(OSClockMode::Real);
    EXPECT_EQ(g_seen.calls, 1u);
}

// Shutting down right after a retrace catches the thread between its stop
// check and its next sleep: the shutdown must still get it out.
TEST(VIThreadTest, ShutdownRightAfterARetraceReturnsOnTheManualClock) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        OSSetClockMode(OSClockMode::Manual, 0);
        VIHostSetConfig({});
        VIInit();
        while (OSGetVirtualSleeperCount() == 0) OSYieldThread();
        OSAdvanceVirtualClock(OS_TIMER_CLOCK / 60);
        while (VIGetRetraceCount() == 0) OSYieldThread();
        VIHostShutdown();
        OSSetClockMode(OSClockMode::Real);
        ASSERT_EQ(VIGetRetraceCount(), 0u);  // shutdown resets the count
    }
}

}  // namespace
