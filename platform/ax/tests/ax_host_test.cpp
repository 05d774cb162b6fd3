// The mixer around its voices: the frame callback, the reverb on auxiliary A
// and its memory, the remotes' 6 kHz feed, the WAV file and the mixing thread
// on the virtual clock.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ax/tests/ax_test_support.h"
#include "platform/os/tests/os_child_test_support.h"

namespace {

using ax_test::AudioAlloc;
using ax_test::Mixer;

int g_allocs = 0, g_frees = 0;
void* CountingAlloc(uint32_t size) {
    ++g_allocs;
    return std::malloc(size);
}
void CountingFree(void* p) {
    ++g_frees;
    std::free(p);
}

TEST_F(Mixer, ReverbOnAuxAAllocatesThroughTheHooksAndLeavesATail) {
    AXFX_REVERBHI reverb{nullptr, 2.0f, 0.02f, 0.5f, 0.3f, 1.0f, 0.2f};
    EXPECT_FALSE(AXFXReverbHiInit(&reverb)) << "no hooks, no memory";
    g_allocs = g_frees = 0;
    AXFXSetHooks(CountingAlloc, CountingFree);
    ASSERT_TRUE(AXFXReverbHiInit(&reverb));
    EXPECT_EQ(g_allocs, 1);
    AXRegisterAuxACallback(AXFXReverbHiCallback, &reverb);

    int16_t* burst = AudioAlloc<int16_t>(960);
    for (int i = 0; i < 960; ++i) burst[i] = static_cast<int16_t>(i % 7 == 0 ? 20000 : -3000);
    AXVPB* v = PcmVoice(burst, 960, false);
    AXPBMIX mix{};
    mix.vAuxAL = mix.vAuxAR = 0x8000;  // heard only through the reverb
    AXSetVoiceMix(v, &mix);
    std::vector<int16_t> out = Mix(200);  // 0.6 s
    auto energy = [&](size_t fromFrame, size_t toFrame) {
        double sum = 0;
        for (size_t i = fromFrame * 192; i < toFrame * 192; ++i) sum += double(out[i]) * out[i];
        return sum;
    };
    // The burst lasts 10 frames; the reverb still sounds long after, and
    // decays.
    EXPECT_GT(energy(100, 120), 0.0);
    EXPECT_GT(energy(20, 60), energy(150, 190));

    reverb.time = 0.1f;
    EXPECT_TRUE(AXFXReverbHiSettings(&reverb));
    EXPECT_EQ(g_allocs, 1) << "settings never allocate";
    AXRegisterAuxACallback(nullptr, nullptr);
    AXFXReverbHiShutdown(&reverb);
    EXPECT_EQ(g_frees, 1);
    EXPECT_EQ(reverb.state, nullptr);
}

TEST_F(Mixer, RemotesGetTheirMixAtSixKilohertz) {
    int16_t* dc = AudioAlloc<int16_t>(512);
    for (int i = 0; i < 512; ++i) dc[i] = 8000;
    AXVPB* v = PcmVoice(dc, 512, true);
    AXPBMIX none{};
    AXSetVoiceMix(v, &none);
    AXPBRMTMIX rmt{};
    rmt.vMain2 = 0x8000;
    rmt.vAux2 = 0x2000;
    AXSetVoiceRmtMix(v, &rmt);
    AXSetVoiceRmtOn(v, 1);
    std::vector<int16_t> main = Mix(3);  // 54 remote samples
    EXPECT_EQ(std::count(main.begin(), main.end(), 0), static_cast<long>(main.size()));
    int16_t block[40];
    ASSERT_EQ(AXRmtGetSamples(2, block, 40), 40u);
    EXPECT_EQ(block[39], 10000);  // main plus a quarter on the remote's aux
    ASSERT_EQ(AXRmtGetSamples(0, block, 40), 40u);
    EXPECT_EQ(block[39], 0);
    AXRmtAdvancePtr(40);
    EXPECT_EQ(AXRmtGetSamples(2, block, 40), 0u) << "only 14 samples are left";
    Mix(2);
    EXPECT_EQ(AXRmtGetSamples(2, block, 40), 40u);
}

TEST_F(Mixer, TheWavFileHoldsEveryFrameMixed) {
    const ax_test::OwnFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("run.wav");
    Start(SC_SOUND_MODE_STEREO, path);
    static int frames = 0;
    frames = 0;
    AXRegisterCallback([] { ++frames; });
    int16_t* tone = AudioAlloc<int16_t>(320);
    for (int i = 0; i < 320; ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * i / 32.0));
    AXVPB* v = PcmVoice(tone, 320, true);
    AXPBMIX mix{.vL = 0x8000, .vR = 0x6000};
    AXSetVoiceMix(v, &mix);
    std::vector<int16_t> captured = Mix(50);
    EXPECT_EQ(frames, 50);
    AXQuit();
    EXPECT_FALSE(AXHostSoundFileFailed());

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 44 + captured.size() * 2);
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t{file[at + i]} << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 32000u);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(le(40, 4), captured.size() * 2);
    EXPECT_EQ(std::memcmp(file.data() + 44, captured.data(), captured.size() * 2), 0);
}

std::vector<std::string> g_axLines;
void KeepLine(const char* text) { g_axLines.emplace_back(text); }

// The lines said that hold `text`.
std::vector<std::string> LinesHolding(const char* text) {
    std::vector<std::string> lines;
    for (const std::string& l : g_axLines)
        if (l.find(text) != std::string::npos) lines.push_back(l);
    return lines;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + size_t(i)];
    return v;
}

// A sound file that stops taking bytes (a full device, or a file-size limit
// reached after some frames) is reported once, and the mixer says it failed.
// What was kept plays: its header counts the whole sample frames the file
// holds, the number the line gives, and they are the sound mixed first. A
// limit below the header's size, as a disk full from the start, leaves the
// file empty, and the line says so.
TEST_F(Mixer, AShortWriteOfTheWavFileKeepsWhatWasWrittenPlayable) {
    const ax_test::OwnFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("limited.wav");
    struct Case {
        rlim_t sizeLimit;
        const char* says;
    };
    const Case cases[] = {{10, "could not be written (a full disk?); it is left empty"},
                          {20002, "could not be written whole (a full disk?); "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeLimit);
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit limit = before;
        limit.rlim_cur = c.sizeLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        g_axLines.clear();
        OSSetReportHook(&KeepLine);
        Start(SC_SOUND_MODE_STEREO, path);
        const std::vector<int16_t> mixed = Mix(200);
        AXQuit();
        OSSetReportHook(nullptr);
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &previous, nullptr);
        EXPECT_TRUE(AXHostSoundFileFailed());
        ASSERT_EQ(LinesHolding("could not be").size(), 1u);
        const std::string line = LinesHolding("could not be").front();
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        const std::vector<uint8_t> file = FileBytes(path);
        if (c.sizeLimit < 44) {
            EXPECT_EQ(file.size(), 0u);
            continue;
        }
        ASSERT_GE(file.size(), 44u);
        ASSERT_LE(file.size(), c.sizeLimit);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(file, 4), file.size() - 8);
        EXPECT_EQ(Le32(file, 40), file.size() - 44);
        EXPECT_EQ((file.size() - 44) % 4, 0u) << "whole sample frames";
        EXPECT_GT(file.size(), c.sizeLimit - 4) << "all that reached the file";
        EXPECT_NE(line.find(std::to_string(file.size() - 44) + " bytes of sound kept"), std::string::npos) << line;
        ASSERT_LE(file.size() - 44, mixed.size() * 2);
        EXPECT_EQ(std::memcmp(file.data() + 44, mixed.data(), file.size() - 44), 0);
    }
}

TEST(AXHost, AWavPathThatCannotBeCreatedIsRefused) {
    EXPECT_FALSE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .wavPath = "/nonexistent/folder/out.wav"}));
    AXHostSetConfig({.clock = AXHostClock::Synchronous});
}

// The sound file is opened once, when it is chosen, and that file is the one
// the mixer writes: a hard link to the save put at its name before the mixer
// starts is not written through. At the end the name no longer reaches the
// sound: said in one line, and the file is not whole at its name.
TEST(AXHost, TheSoundFileChosenIsTheOneWritten) {
    namespace fs = std::filesystem;
    const ax_test::OwnFolder own;
    ASSERT_TRUE(own.Ok());
    const fs::path folder = own.Path("");
    std::ofstream(folder / "save") << "the best score";
    const std::string wav = (folder / "run.wav").string();
    ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .wavPath = wav}));
    fs::rename(wav, folder / "chosen.wav");
    fs::create_hard_link(folder / "save", wav);
    g_axLines.clear();
    OSSetReportHook(&KeepLine);
    AXInit();
    AXHostMixFrames(10);
    AXQuit();
    OSSetReportHook(nullptr);
    EXPECT_TRUE(AXHostSoundFileFailed());
    EXPECT_EQ(LinesHolding("no longer names the sound file the run wrote").size(), 1u);
    AXHostSetConfig({.clock = AXHostClock::Synchronous});
    std::ifstream in(folder / "save");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the best score");
    EXPECT_EQ(fs::file_size(folder / "chosen.wav"), 44u + 10u * AX_FRAME_SAMPLES * 4u);
}

// What is not a regular file of its own is never opened as the sound file:
// a FIFO without a reader (its open would wait for ever), a device, a link,
// a file with another name. Each is refused at once and keeps its bytes.
TEST(AXHost, ASoundFileThatIsNotARegularFileOfItsOwnIsRefusedAtOnce) {
    namespace fs = std::filesystem;
    const ax_test::OwnFolder own;
    ASSERT_TRUE(own.Ok());
    const fs::path folder = own.Path("");
    std::ofstream(folder / "save") << "the best score";
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    fs::create_hard_link(folder / "save", folder / "hard");
    fs::create_symlink(folder / "save", folder / "link");
    for (const std::string& path : {(folder / "fifo").string(), std::string("/dev/full"), (folder / "hard").string(),
                                   (folder / "link").string()}) {
        SCOPED_TRACE(path);
        const int code = ostest::ExitWithin(
            10, [&] { return AXHostSetConfig({.clock = AXHostClock::Synchronous, .wavPath = path}) ? 1 : 0; });
        EXPECT_NE(code, -1) << "the sound file's open waited";
        EXPECT_EQ(code, 0) << "not refused";
    }
    std::ifstream in(folder / "save");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the best score");
}

TEST(AXHost, TheMixingThreadFollowsTheVirtualClock) {
    OSInit();
    OSSetClockMode(OSClockMode::Manual, 0);
    ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Thread, .capture = true}));
    static std::atomic<int> frames{0};
    frames = 0;
    AXInit();
    AXRegisterCallback([] { ++frames; });
    // 30 ms of virtual time: ten frames, whenever the thread gets to them.
    OSAdvanceVirtualClock(OSMillisecondsToTicks(30));
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.load() < 10 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    AXQuit();
    EXPECT_EQ(frames.load(), 10);
    EXPECT_EQ(AXHostTakeOutput().size(), 10u * AX_FRAME_SAMPLES * 2);
    OSSetClockMode(OSClockMode::Real);
    AXHostSetConfig({.clock = AXHostClock::Synchronous});
}

}  // namespace
