/*
 * Reads the embedded frame buffer back as RGB and either stores it as a PNG or counts the pixels
 * that stray from the stored one.
 */
#include "render/gx/testing/gx_golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/gx/gx.h"
#include "platform/vi/vi.h"
#include "render/gx/gxi_init.h"
#include "tools/tpl/tpl_writer.h"

void GXTest_ExpectEfbGolden(const std::string& path, const char* updateVariable) {
    const uint32_t width = GXHostEfbWidth, height = static_cast<uint32_t>(FRAME_BUFFER_HEIGHT);
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    const uint8_t* efb = GXHostEfbColour();
    // The source has four bytes a pixel and the picture three, so alpha is dropped and never
    // compared.
    for (size_t i = 0; i < size_t{width} * height; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + static_cast<size_t>(c)] = efb[i * 4 + static_cast<size_t>(c)];
    if (std::getenv(updateVariable) != nullptr) {
        // A failed assertion leaves only this function; the calling test runs on.
        ASSERT_TRUE(VIHostWritePng(path, width, height, rgb.data()));
        return;
    }
    TplWriter::Image golden;
    std::string error;
    ASSERT_TRUE(TplWriter::ReadPng(path, &golden, &error)) << error;
    ASSERT_EQ(golden.width, width);
    ASSERT_EQ(golden.height, height);
    size_t differing = 0;
    for (size_t i = 0; i < size_t{width} * height; ++i)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(rgb[i * 3 + size_t(c)]) - int(golden.rgba[i * 4 + size_t(c)])) > 16) {
                ++differing;
                // A pixel counts once, however many of its channels differ.
                break;
            }
    // The division rounds down: 640 by 448 pixels allow 286.
    EXPECT_LE(differing, size_t{width} * height / 1000) << path << ": pixels unlike the golden";
}
