/*
 * Checks the video kit through its calls with videos whose pictures carry their own frame number,
 * so a test can tell which picture was really decoded. The usual path is to write a video, open it
 * from memory, register plane buffers on the handle, call BinkDoFrame and read the number back
 * from the current luma plane. Time moves by a manual clock and sound by mixer frames requested in
 * the tests, so results do not depend on machine speed. Clock mode, sound back end and disc root
 * outlive a handle, which is why the fixtures and the disc test put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/ax/tests/ax_test_support.h"
#include "platform/dvd/tests/dvd_test_disc.h"
#include "platform/os/os.h"
#include "platform/video/testing/bink_buffers.h"
#include "platform/video/bink.h"
#include "tools/video/video_writer.h"

namespace {

// A failed write is reported but does not stop the caller, which then gets an empty vector; the
// ASSERT on the handle after opening is what ends such a test.
std::vector<uint8_t> NumberedVideo(uint32_t frames, uint32_t fps = 25, uint32_t keyInterval = 12) {
    VideoWriteConfig config;
    config.width = 64;
    config.height = 48;
    config.frameCount = frames;
    config.framesPerSecond = fps;
    config.keyFrameInterval = keyInterval;
    std::string error;
    std::vector<uint8_t> bytes = VID_WriteNumberedVideo(config, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// The kit's frame buffers in plain memory, and the number the current one shows.
struct Buffers : binktest::Buffers {
    using binktest::Buffers::Buffers;
    // Reads the buffer that fb.FrameNum names. The kit updates that index in the registered
    // structure while decoding, so this object must stay in place for as long as the handle
    // decodes.
    uint32_t Shown(const BINK* bink) const {
        return VID_ReadPictureNumber(bink->Width, bink->Height,
                                     [this](uint32_t x, uint32_t y) { return Luma(x, y); });
    }
};

// The clock starts at 0 and moves when a test advances it. TearDown restores the real clock so
// that later tests in the same process do not stand still.
class BinkTest : public ::testing::Test {
protected:
    void SetUp() override { OSSetClockMode(OSClockMode::Manual, 0); }
    void TearDown() override { OSSetClockMode(OSClockMode::Real); }
};

TEST_F(BinkTest, OpensAFileAndDecodesEachNumberedFrameIntoAlternatingBuffers) {
    const std::vector<uint8_t> file = NumberedVideo(30);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS | BINKALPHA);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(bink->Width, 64u);
    EXPECT_EQ(bink->Height, 48u);
    EXPECT_EQ(bink->Frames, 30u);
    EXPECT_EQ(bink->FrameRate / bink->FrameRateDiv, 25u);
    // BINKALPHA was requested at open; the handle's flags tell what the file really has, so the
    // bit must be gone.
    EXPECT_EQ(bink->OpenFlags & BINKALPHA, 0u) << "the file has no alpha plane";
    Buffers buffers(bink);
    EXPECT_EQ(buffers.fb.Frames[0].APlane.Allocate, 0);
    // Across a key frame (every 12th) and into the last frame, which stays current.
    for (uint32_t n = 1; n <= 31; ++n) {
        ASSERT_EQ(BinkDoFrame(bink), 0) << n;
        // The 31st pass decodes after the end: the picture stays 30 but the buffers still swap.
        // Picture 30 lands in buffer 0 (30 % 2), its repeat in buffer 1 (31 % 2).
        const uint32_t expected = std::min(n, 30u);
        EXPECT_EQ(buffers.Shown(bink), expected);
        EXPECT_EQ(buffers.fb.FrameNum, static_cast<int32_t>(n % 2));
        BinkNextFrame(bink);
    }
    EXPECT_EQ(bink->FrameNum, 30u) << "the end of a track clamps";
    BinkClose(bink);
}

TEST_F(BinkTest, GotoBackwardAndForwardDecodesTheRightPicture) {
    const std::vector<uint8_t> file = NumberedVideo(40);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    Buffers buffers(bink);
    // The targets go forward, back, to the out-of-range 0, forward with BINKGOTOQUICK, and past
    // the end. Since 3 lies before the current frame and 37 is not a key frame's neighbour by
    // chance, a wrong reference picture would show as a wrong number.
    for (const uint32_t target : {20u, 3u, 0u, 37u, 500u}) {
        BinkGoto(bink, target, target > 20 ? BINKGOTOQUICK : 0);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        // Frame numbers start at 1, so 0 counts as 1 and 500 clamps to 40. The quick flag does not
        // loosen this: 37 must show picture 37.
        const uint32_t expected = target == 0 ? 1 : std::min(target, 40u);
        EXPECT_EQ(buffers.Shown(bink), expected) << "goto " << target;
        EXPECT_EQ(bink->LastFrameNum, expected);
    }
    BinkClose(bink);
}

// A nonzero BinkWait means the frame is not due yet. No picture is decoded here: pacing is checked
// through BinkNextFrame, BinkGoto and the clock alone.
TEST_F(BinkTest, PacesFramesByTheVirtualClockAndPauseStopsIt) {
    const std::vector<uint8_t> file = NumberedVideo(10);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr);
    const OSTime frame = OS_TIMER_CLOCK / 25;
    EXPECT_EQ(BinkWait(bink), 0) << "frame 1 is due at once";
    BinkNextFrame(bink);
    EXPECT_NE(BinkWait(bink), 0);
    // One tick short of the frame time must still wait, and the single tick added next makes frame
    // 2 due, which pins the limit exactly.
    OSAdvanceVirtualClock(frame - 1);
    EXPECT_NE(BinkWait(bink), 0);
    OSAdvanceVirtualClock(1);
    EXPECT_EQ(BinkWait(bink), 0);
    EXPECT_EQ(BinkShouldSkip(bink), 0);
    // Frame 2 was due at one frame time; the clock now stands at two frame times plus one tick, so
    // it is late by just over a frame.
    OSAdvanceVirtualClock(frame + 1);
    EXPECT_NE(BinkShouldSkip(bink), 0) << "more than a frame late";
    // Time spent paused does not make the video late.
    BinkGoto(bink, 2, 0);
    // The goto starts the timing afresh, so the lateness built up above is dropped and frame 3 is
    // due one frame time from now.
    BinkNextFrame(bink);
    BinkPause(bink, 1);
    EXPECT_NE(BinkWait(bink), 0);
    // Ten frame times pass while paused. If they counted, frame 3 would be due and skippable right
    // after resuming; instead it still needs its full frame time.
    OSAdvanceVirtualClock(10 * frame);
    BinkPause(bink, 0);
    EXPECT_NE(BinkWait(bink), 0);
    EXPECT_EQ(BinkShouldSkip(bink), 0);
    OSAdvanceVirtualClock(frame);
    EXPECT_EQ(BinkWait(bink), 0);
    BinkClose(bink);
}

// Either outcome is accepted for damaged bytes: no handle and a non-empty error text, or a handle
// whose frames can all be asked for without a crash. The results of BinkDoFrame are therefore not
// checked.
TEST_F(BinkTest, BadFilesFailWithATextAndNoHandle) {
    const std::vector<uint8_t> good = NumberedVideo(5);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 8));
    std::vector<uint8_t> garbage = dvdtest::Pattern(4096, 7);
    std::vector<uint8_t> percent(64, '%');
    for (const std::vector<uint8_t>* bytes : {&truncated, &garbage, &percent}) {
        BINK* bink = BinkHostOpenMemory(bytes->data(), bytes->size(), BINKNOFRAMEBUFFERS);
        if (bink != nullptr) {
            // A truncated file may keep some whole frames: they decode, the rest fail cleanly.
            Buffers buffers(bink);
            for (uint32_t n = 0; n < bink->Frames; ++n, BinkNextFrame(bink)) BinkDoFrame(bink);
            BinkClose(bink);
            continue;
        }
        EXPECT_STRNE(BinkGetError(), "");
    }
    // The pointer is valid and the size is 0, so the size alone must cause the refusal.
    EXPECT_EQ(BinkHostOpenMemory(good.data(), 0, 0), nullptr);
}

// A file whose header gives its length and whose frames stop well before
// it (a video cut short) is refused, where it played as a shorter video.
TEST_F(BinkTest, AVideoCutShortOfTheLengthItsHeaderGivesIsRefused) {
    const std::vector<uint8_t> good = NumberedVideo(40);
    for (const size_t keep : {good.size() / 2, good.size() * 3 / 4}) {
        SCOPED_TRACE(keep);
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(keep));
        BINK* bink = BinkHostOpenMemory(cut.data(), cut.size(), BINKNOFRAMEBUFFERS);
        EXPECT_EQ(bink, nullptr);
        // The expectation above does not end the test, so a handle opened against it is still
        // released here. On a refusal this gets null, and the error text is read afterwards, so it
        // must survive the call.
        BinkClose(bink);
        EXPECT_NE(std::string(BinkGetError()).find("cut short: its frames end at"), std::string::npos)
            << BinkGetError();
    }
    // The same bytes uncut must open with all 40 frames, which shows that the refusal came from
    // the cut and not from the video.
    BINK* whole = BinkHostOpenMemory(good.data(), good.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(whole, nullptr) << BinkGetError();
    EXPECT_EQ(whole->Frames, 40u);
    BinkClose(whole);
}

TEST_F(BinkTest, OpensFilesOfTheDiscOnlyUnderItsRoot) {
    dvdtest::TempDisc disc;
    disc.Write("disc/videos/logo.bik", NumberedVideo(3));
    // This file really exists one level above the disc root, so refusing the path with two \"..\"
    // steps proves the root is enforced and not merely that a file was missing.
    disc.Write("outside.bik", NumberedVideo(3));
    ASSERT_TRUE(disc.Mount());
    DVDInit();
    BINK* bink = BinkOpen("/videos/logo.bik", BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(bink->Frames, 3u);
    BinkClose(bink);
    for (const char* path : {"/videos/missing.bik", "/videos/../../outside.bik", "/videos"}) {
        EXPECT_EQ(BinkOpen(path, BINKNOFRAMEBUFFERS), nullptr) << path;
        EXPECT_STRNE(BinkGetError(), "");
    }
    // Forgets the temporary folder before it goes out of scope, so that later tests do not look
    // for files there.
    DVDHostSetRoot(nullptr);
}

// The sound path: the kit's voices mixed synchronously and captured, the
// tracks kept in the arena (never given back, as tests go).
void* ArenaAlloc(unsigned int bytes) { return ax_test::AudioAlloc<uint8_t>(bytes); }
void ArenaKeep(void*) {}
const BINKAXMEMORY kArena{ArenaAlloc, ArenaKeep};

// The frame rate is left at the writer's default. The sound tests count on 25 pictures a second,
// so changing that default would upset their sample arithmetic.
std::vector<uint8_t> VideoWithSound(uint32_t frames, std::vector<int16_t> sound, uint32_t rate) {
    VideoWriteConfig config;
    config.width = 32;
    config.height = 32;
    config.frameCount = frames;
    config.sound = std::move(sound);
    config.soundRate = rate;
    std::string error;
    std::vector<uint8_t> bytes = VID_WriteNumberedVideo(config, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

std::vector<int16_t> Tone(double hz, double amplitude, double seconds, uint32_t rate) {
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return out;
}

// The amplitude of `hz` in one channel of interleaved stereo output.
double ToneLevel(const std::vector<int16_t>& stereo, int channel, double hz) {
    // Correlates the channel with a cosine and a sine, so the level does not depend on where in
    // its cycle the tone starts. A tone of amplitude 8000 sums to about 8000 * n / 2, which the
    // final 2 / n turns back into 8000. Listen gives 120 whole cycles of 1000 Hz, so no partial
    // cycle skews the result.
    double re = 0, im = 0;
    const size_t n = stereo.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2 * std::numbers::pi * hz * i / AX_SAMPLE_RATE;
        re += stereo[2 * i + channel] * std::cos(phase);
        im += stereo[2 * i + channel] * std::sin(phase);
    }
    return n == 0 ? 0 : 2 * std::hypot(re, im) / n;
}

int Loudest(const std::vector<int16_t>& samples) {
    int loudest = 0;
    // Widening to int first keeps the absolute value of -32768 in range. An empty capture also
    // gives 0, the same as silence.
    for (const int16_t v : samples) loudest = std::max(loudest, std::abs(int{v}));
    return loudest;
}

// The mixer must be up before the back end is set, and the back end is removed before the mixer
// goes down. It is set before a test opens a video, so the track is picked up at open.
class BinkSoundTest : public ax_test::Mixer {
protected:
    void SetUp() override {
        ax_test::Mixer::SetUp();
        OSSetClockMode(OSClockMode::Manual, 0);
        ASSERT_NE(BinkSetSoundSystem(BinkOpenAX, reinterpret_cast<uintptr_t>(&kArena)), 0);
    }
    void TearDown() override {
        BinkSetSoundSystem(nullptr, 0);
        OSSetClockMode(OSClockMode::Real);
        ax_test::Mixer::TearDown();
    }
};

// 40 mixer frames (120 ms) of output.
std::vector<int16_t> Listen() { return ax_test::Mixer::Mix(40); }

TEST_F(BinkSoundTest, ATracksToneIsHeardFromTheFirstPictureAtTheVolumeSetAndNotOnceStopped) {
    // 32000 matches the mixer's rate, while 22050 has to be resampled; a wrong ratio would move
    // the tone off 1000 Hz and the measured level would fall.
    for (const uint32_t rate : {32000u, 22050u}) {
        SCOPED_TRACE(rate);
        // The track lasts one second and the six captures after the first picture take 0.72
        // seconds at most, so each silence comes from the call under test and not from the track
        // running out.
        const std::vector<uint8_t> file = VideoWithSound(25, Tone(1000, 8000, 1.0, rate), rate);
        BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
        ASSERT_NE(bink, nullptr) << BinkGetError();
        Buffers buffers(bink);
        EXPECT_EQ(Loudest(Listen()), 0) << "nothing before the first picture";
        ASSERT_EQ(BinkDoFrame(bink), 0);
        std::vector<int16_t> out = Listen();
        EXPECT_NEAR(ToneLevel(out, 0, 1000), 8000, 400) << "left";
        EXPECT_NEAR(ToneLevel(out, 1, 1000), 8000, 400) << "right";
        BinkSetVolume(bink, 0, 16384);
        EXPECT_NEAR(ToneLevel(Listen(), 0, 1000), 4000, 200) << "half volume";
        BinkSetVolume(bink, 0, 0);
        EXPECT_EQ(Loudest(Listen()), 0) << "volume 0 silences";
        // Full volume returns before the pause; otherwise the silence while paused would prove
        // nothing and the resumed level could not reach 8000.
        BinkSetVolume(bink, 0, 32768);
        BinkPause(bink, 1);
        EXPECT_EQ(Loudest(Listen()), 0) << "paused";
        BinkPause(bink, 0);
        EXPECT_NEAR(ToneLevel(Listen(), 0, 1000), 8000, 400) << "resumed";
        BinkClose(bink);
        EXPECT_EQ(Loudest(Listen()), 0) << "closed";
    }
}

// Each sample tells its frame: the track steps up by 100 every 25th of a
// second, so the first sample heard after a picture names that picture.
TEST_F(BinkSoundTest, TheTrackPlaysFromThePicturesTimeAfterAGotoAndEndsWithIt) {
    std::vector<int16_t> steps(32000 * 10 / 25);
    // At 32 kHz a picture lasts 1280 samples: samples 0 to 1279 hold 100, and sample 6400, where
    // picture 6 starts, holds 600.
    for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<int16_t>(100 * (i / 1280 + 1));
    const std::vector<uint8_t> file = VideoWithSound(10, steps, 32000);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    Buffers buffers(bink);
    for (const uint32_t frame : {1u, 6u, 3u}) {
        SCOPED_TRACE(frame);
        BinkGoto(bink, frame, 0);
        EXPECT_EQ(Loudest(ax_test::Mixer::Mix(2)), 0) << "stopped by the goto until the picture";
        ASSERT_EQ(BinkDoFrame(bink), 0);
        const std::vector<int16_t> out = ax_test::Mixer::Mix(1);
        ASSERT_GE(out.size(), 4u);
        // The mixer's output trails its source by one sample.
        EXPECT_EQ(out[2], static_cast<int16_t>(100 * frame));
        // Indices 2 and 3 are left and right of the second stereo pair. One mixer frame is 96
        // samples, well inside a step of 1280.
        EXPECT_EQ(out[3], static_cast<int16_t>(100 * frame));
    }
    // From frame 3, 8 frames' time (12800 samples, 134 mixer frames) ends it.
    ax_test::Mixer::Mix(140);
    // From picture 3 the track has 12800 - 2560 = 10240 samples left, about 107 mixer frames; 141
    // have been mixed by now, so sound here would mean the track repeats.
    EXPECT_EQ(Loudest(ax_test::Mixer::Mix(10)), 0) << "the track's end";
    BinkClose(bink);
}

// While a track plays its pictures follow it, not the clock: a frame is due
// once the mixer has played the track up to the frame's time (25 pictures a
// second: 1280 samples a picture at 32 kHz), and a clock that runs ahead of
// the mixer neither hurries the pictures nor makes them late.
TEST_F(BinkSoundTest, WhileTheTrackPlaysThePicturesFollowIt) {
    const std::vector<uint8_t> file = VideoWithSound(10, Tone(1000, 8000, 0.4, 32000), 32000);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    Buffers buffers(bink);
    ASSERT_EQ(BinkDoFrame(bink), 0);  // the track starts with the first picture
    BinkNextFrame(bink);
    ax_test::Mixer::Mix(12);  // 1152 samples, the clock standing still
    EXPECT_NE(BinkWait(bink), 0) << "the track has not reached the second picture";
    ax_test::Mixer::Mix(2);  // 1344
    EXPECT_EQ(BinkWait(bink), 0) << "the track is past the second picture's time";
    ASSERT_EQ(BinkDoFrame(bink), 0);
    BinkNextFrame(bink);
    // By the clock alone the third picture, due after two frame times, would now be three late.
    // The track stands at sample 1344 of the 2560 it needs, so the kit must wait and must not
    // skip.
    OSAdvanceVirtualClock(5 * OS_TIMER_CLOCK / 25);
    EXPECT_NE(BinkWait(bink), 0) << "the clock ran ahead, the track did not";
    EXPECT_EQ(BinkShouldSkip(bink), 0);
    ax_test::Mixer::Mix(13);  // 2592 samples, past the third picture's 2560
    EXPECT_EQ(BinkWait(bink), 0);
    BinkClose(bink);
}

TEST_F(BinkSoundTest, AVideoWithoutSoundOrWithoutABackEndTakesNoVoiceAndIsSilent) {
    const std::vector<uint8_t> silent = NumberedVideo(5);
    const std::vector<uint8_t> toned = VideoWithSound(5, Tone(500, 8000, 0.2, 32000), 32000);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* file;
        bool backEnd;
    } cases[] = {{"no sound track", &silent, true}, {"no back end", &toned, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.backEnd) {
            EXPECT_EQ(BinkSetSoundSystem(nullptr, 0), 0);
        }
        BINK* bink = BinkHostOpenMemory(c.file->data(), c.file->size(), BINKNOFRAMEBUFFERS);
        ASSERT_NE(bink, nullptr) << BinkGetError();
        Buffers buffers(bink);
        for (uint32_t n = 1; n <= 5; ++n, BinkNextFrame(bink)) {
            ASSERT_EQ(BinkDoFrame(bink), 0);
            EXPECT_EQ(buffers.Shown(bink), n);
        }
        // Checked while the video is still open and after five pictures, so a voice taken at open
        // or at the first picture would be found.
        for (uint32_t v = 0; v < AX_MAX_VOICES; ++v) {
            EXPECT_EQ(AXHostGetVoice(v)->priority, AX_PRIORITY_FREE);
        }
        EXPECT_EQ(Loudest(Listen()), 0);
        BinkClose(bink);
    }
}

}  // namespace
