// Frame-buffer pixel conversion (full-range YUV 4:2:2) and PNG output of
// presented frames through libpng.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/vi/vi.h"

namespace {

uint8_t ClampByte(float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

void VIHostRgbToYuyv(const uint8_t* rgbPair, uint8_t* yuyv) {
    float u = 0.0f, v = 0.0f;
    for (int i = 0; i < 2; ++i) {
        const float r = rgbPair[i * 3], g = rgbPair[i * 3 + 1], b = rgbPair[i * 3 + 2];
        yuyv[i * 2] = ClampByte(0.299f * r + 0.587f * g + 0.114f * b);
        u += -0.168736f * r - 0.331264f * g + 0.5f * b;
        v += 0.5f * r - 0.418688f * g - 0.081312f * b;
    }
    // The pair shares one chroma sample: the mean of the two pixels'.
    yuyv[1] = ClampByte(u * 0.5f + 128.0f);
    yuyv[3] = ClampByte(v * 0.5f + 128.0f);
}

void VIHostYuyvToRgb(const uint8_t* yuyv, uint8_t* rgbPair) {
    const float u = yuyv[1] - 128.0f, v = yuyv[3] - 128.0f;
    for (int i = 0; i < 2; ++i) {
        const float y = yuyv[i * 2];
        rgbPair[i * 3] = ClampByte(y + 1.402f * v);
        rgbPair[i * 3 + 1] = ClampByte(y - 0.344136f * u - 0.714136f * v);
        rgbPair[i * 3 + 2] = ClampByte(y + 1.772f * u);
    }
}

bool VIHostWritePng(const std::string& path, uint32_t width, uint32_t height,
                    const uint8_t* rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        OSReport("VI: cannot write frame '%s'\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = png != nullptr && info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
    if (ok) {
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) {
            png_write_row(png, const_cast<uint8_t*>(rgb + static_cast<size_t>(y) * width * 3));
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (std::fclose(file) != 0) ok = false;
    if (!ok) OSReport("VI: writing frame '%s' failed\n", path.c_str());
    return ok;
}
