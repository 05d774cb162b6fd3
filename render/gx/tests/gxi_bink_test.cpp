// Video frames drawn from the kit's planes through the TEV: the numbered
// pictures of the video writer come out with their number and their ground
// colour converted from YUV, and the opacity rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gx/gx.h"
#include "platform/os/os.h"
#include "platform/video/bink.h"
#include "render/gx/gxi_bink.h"
#include "render/gx/gxi_hwstates.h"
#include "tools/video/video_writer.h"

namespace {

uint32_t Peek(uint32_t x, uint32_t y) {
    uint32_t argb = 0;
    GXPeekARGB(static_cast<uint16_t>(x), static_cast<uint16_t>(y), &argb);
    return argb;
}
int Red(uint32_t argb) { return static_cast<int>(argb >> 16 & 255); }
int Green(uint32_t argb) { return static_cast<int>(argb >> 8 & 255); }
int Blue(uint32_t argb) { return static_cast<int>(argb & 255); }

class BinkTexturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        GXHostSetConfig({GXHostBackEnd::Raster});
        GXI_HW_States_Init();
        GXSetViewport(0, 0, 640, 448, 0, 1);
        GXSetScissor(0, 0, 640, 448);
        GX_GXSetCullMode(GX_CULL_NONE);  // as the player's callers leave it
        VideoWriteConfig config;
        config.width = 64;
        config.height = 48;
        config.frameCount = 5;
        std::string error;
        file_ = VID_WriteNumberedVideo(config, &error);
        ASSERT_FALSE(file_.empty()) << error;
        bink_ = BinkHostOpenMemory(file_.data(), file_.size(), BINKNOFRAMEBUFFERS | BINKALPHA);
        ASSERT_NE(bink_, nullptr) << BinkGetError();
        BinkGetFrameBuffersInfo(bink_, &set_.bink_buffers);
        set_.width = bink_->Width;
        set_.height = bink_->Height;
    }
    void TearDown() override {
        Free_Bink_textures(&set_);
        BinkClose(bink_);
        RADSetMemory(nullptr, nullptr);
    }
    void Decode(uint32_t frame) {
        BinkGoto(bink_, frame, 0);
        ASSERT_EQ(BinkDoFrame(bink_), 0);
        SyncBinkTextures(&set_);
    }
    // As the player draws: the texture cache forgets the planes the kit rewrote.
    void Draw(float alpha) {
        GXInvalidateTexAll();
        Draw_Bink_Tex_InScene(&set_, 0, 0, 0, 640, 448, 0, alpha);
        GXI_BinkRestoreHRS(&g_GXI_HW_States);
        GXDrawDone();
    }
    uint32_t ShownNumber() const {
        return VID_ReadPictureNumber(640, 448, [](uint32_t x, uint32_t y) { return Green(Peek(x, y)); });
    }
    std::vector<uint8_t> file_;
    BINK* bink_ = nullptr;
    BINKTEXTURESET set_{};
};

TEST_F(BinkTexturesTest, EachFrameIsDrawnWithItsNumberAndItsColoursConverted) {
    ASSERT_NE(Create_Bink_textures(&set_), 0u);
    EXPECT_EQ(set_.bink_buffers.Frames[0].APlane.Buffer, nullptr) << "no alpha plane, no space for one";
    // Luma 64 x 48 and two chroma planes of 32 x 24, each rounded up to 128 bytes.
    EXPECT_EQ(set_.framesize, 64u * 48 + 2 * 768u);
    BinkRegisterFrameBuffers(bink_, &set_.bink_buffers);
    for (const uint32_t n : {1u, 4u, 2u}) {
        Decode(n);
        Draw(1.0f);
        EXPECT_EQ(ShownNumber(), n);
        // The ground below the digits: Y 80 with the frame's own chroma.
        const double y = 1.164 * (80 - 16);
        const double cb = 64 + (n * 37) % 128 - 128.0, cr = 64 + (n * 71) % 128 - 128.0;
        const uint32_t ground = Peek(20, 440);
        EXPECT_NEAR(Red(ground), std::clamp(y + 1.596 * cr, 0.0, 255.0), 8) << n;
        EXPECT_NEAR(Green(ground), std::clamp(y - 0.391 * cb - 0.813 * cr, 0.0, 255.0), 8) << n;
        EXPECT_NEAR(Blue(ground), std::clamp(y + 2.018 * cb, 0.0, 255.0), 8) << n;
        EXPECT_EQ(set_.drawing[set_.bink_buffers.FrameNum], 1) << "the drawn buffer counts as in use";
    }
}

TEST_F(BinkTexturesTest, NearlyTransparentDrawsNothingAndNearlyOpaqueReplaces) {
    ASSERT_NE(Create_Bink_textures(&set_), 0u);
    BinkRegisterFrameBuffers(bink_, &set_.bink_buffers);
    Decode(3);
    Draw(1.0f);
    ASSERT_EQ(ShownNumber(), 3u);
    const uint32_t before = Peek(20, 440);
    Decode(5);
    Draw(0.005f);
    EXPECT_EQ(ShownNumber(), 3u);
    EXPECT_EQ(Peek(20, 440), before);
    Draw(0.995f);
    EXPECT_EQ(ShownNumber(), 5u);
    // Half opacity lands between the two frames' grounds.
    Decode(3);
    Draw(0.5f);
    const int mixed = Blue(Peek(20, 440));
    Decode(5);
    Draw(1.0f);
    const int five = Blue(Peek(20, 440));
    EXPECT_NEAR(mixed, (Blue(before) + five) / 2, 12);
}

TEST_F(BinkTexturesTest, AFailedAllocationLeavesTheSetWithoutABlock) {
    RADSetMemory([](unsigned long) -> void* { return nullptr; }, [](void*) {});
    EXPECT_EQ(Create_Bink_textures(&set_), 0u);
    EXPECT_EQ(set_.base_ptr, nullptr);
    EXPECT_EQ(set_.totalsize, 0u);
    Draw(1.0f);  // draws nothing rather than reading through null planes
    RADSetMemory(nullptr, nullptr);
    EXPECT_NE(Create_Bink_textures(&set_), 0u);
    EXPECT_NE(set_.base_ptr, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set_.base_ptr) % 128, 0u);
}

}  // namespace
