#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dvd/tests/dvd_test_disc.h"
#include "platform/os/os.h"
#include "platform/video/testing/bink_buffers.h"
#include "platform/video/bink.h"
#include "tools/video/video_writer.h"

namespace {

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
    uint32_t Shown(const BINK* bink) const {
        return VID_ReadPictureNumber(bink->Width, bink->Height,
                                     [this](uint32_t x, uint32_t y) { return Luma(x, y); });
    }
};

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
    EXPECT_EQ(bink->OpenFlags & BINKALPHA, 0u) << "the file has no alpha plane";
    Buffers buffers(bink);
    EXPECT_EQ(buffers.fb.Frames[0].APlane.Allocate, 0);
    // Across a key frame (every 12th) and into the last frame, which stays current.
    for (uint32_t n = 1; n <= 31; ++n) {
        ASSERT_EQ(BinkDoFrame(bink), 0) << n;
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
    for (const uint32_t target : {20u, 3u, 0u, 37u, 500u}) {
        BinkGoto(bink, target, target > 20 ? BINKGOTOQUICK : 0);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        const uint32_t expected = target == 0 ? 1 : std::min(target, 40u);
        EXPECT_EQ(buffers.Shown(bink), expected) << "goto " << target;
        EXPECT_EQ(bink->LastFrameNum, expected);
    }
    BinkClose(bink);
}

TEST_F(BinkTest, PacesFramesByTheVirtualClockAndPauseStopsIt) {
    const std::vector<uint8_t> file = NumberedVideo(10);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    ASSERT_NE(bink, nullptr);
    const OSTime frame = OS_TIMER_CLOCK / 25;
    EXPECT_EQ(BinkWait(bink), 0) << "frame 1 is due at once";
    BinkNextFrame(bink);
    EXPECT_NE(BinkWait(bink), 0);
    OSAdvanceVirtualClock(frame - 1);
    EXPECT_NE(BinkWait(bink), 0);
    OSAdvanceVirtualClock(1);
    EXPECT_EQ(BinkWait(bink), 0);
    EXPECT_EQ(BinkShouldSkip(bink), 0);
    OSAdvanceVirtualClock(frame + 1);
    EXPECT_NE(BinkShouldSkip(bink), 0) << "more than a frame late";
    // Time spent paused does not make the video late.
    BinkGoto(bink, 2, 0);
    BinkNextFrame(bink);
    BinkPause(bink, 1);
    EXPECT_NE(BinkWait(bink), 0);
    OSAdvanceVirtualClock(10 * frame);
    BinkPause(bink, 0);
    EXPECT_NE(BinkWait(bink), 0);
    EXPECT_EQ(BinkShouldSkip(bink), 0);
    OSAdvanceVirtualClock(frame);
    EXPECT_EQ(BinkWait(bink), 0);
    BinkClose(bink);
}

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
    EXPECT_EQ(BinkHostOpenMemory(good.data(), 0, 0), nullptr);
}

TEST_F(BinkTest, OpensFilesOfTheDiscOnlyUnderItsRoot) {
    dvdtest::TempDisc disc;
    disc.Write("disc/videos/logo.bik", NumberedVideo(3));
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
    DVDHostSetRoot(nullptr);
}

}  // namespace
