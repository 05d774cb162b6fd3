// Frame-buffer pixel conversion (full-range YUV 4:2:2, in integers) and PNG output of
// presented frames through libpng.
#include <png.h>

#include <cstdio>

#include "platform/vi/vi.h"

namespace {

// The conversion's weights in 1/65536; each row of the forward one sums to
// a whole (luma) or to zero (chroma), so that grey stays grey.
constexpr int kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int kUr = -11058, kUg = -21710, kUb = 32768;
constexpr int kVr = 32768, kVg = -27440, kVb = -5328;
constexpr int kRv = 91881, kGu = -22554, kGv = -46802, kBu = 116130;
static_assert(kYr + kYg + kYb == 65536 && kUr + kUg + kUb == 0 && kVr + kVg + kVb == 0);

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

namespace {

// One pair of pixels, `stride` bytes apart (3 for RGB, 4 for RGBA).
template <int kStride>
inline void PairToYuyv(const uint8_t* p, uint8_t* yuyv) {
    int u = 0, v = 0;
    for (int i = 0; i < 2; ++i) {
        const int r = p[i * kStride], g = p[i * kStride + 1], b = p[i * kStride + 2];
        yuyv[i * 2] = static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + 32768) >> 16);
        u += kUr * r + kUg * g + kUb * b;
        v += kVr * r + kVg * g + kVb * b;
    }
    // The pair shares one chroma sample: the mean of the two pixels', so the
    // sum is halved with the scale (a shift of 17) and 128 added twice over.
    constexpr int kOffset = (256 << 16) + (1 << 16);
    yuyv[1] = ClampByte((u + kOffset) >> 17);
    yuyv[3] = ClampByte((v + kOffset) >> 17);
}

}  // namespace

void VIHostRgbToYuyv(const uint8_t* rgbPair, uint8_t* yuyv) { PairToYuyv<3>(rgbPair, yuyv); }

void VIHostRgbaRowToYuyv(const uint8_t* rgba, uint32_t pairs, uint8_t* yuyv) {
    for (uint32_t i = 0; i < pairs; ++i) PairToYuyv<4>(rgba + i * 8, yuyv + i * 4);
}

void VIHostYuyvToRgb(const uint8_t* yuyv, uint8_t* rgbPair) {
    const int u = yuyv[1] - 128, v = yuyv[3] - 128;
    const int r = kRv * v, g = kGu * u + kGv * v, b = kBu * u;
    for (int i = 0; i < 2; ++i) {
        const int y = (yuyv[i * 2] << 16) + 32768;
        rgbPair[i * 3] = ClampByte((y + r) >> 16);
        rgbPair[i * 3 + 1] = ClampByte((y + g) >> 16);
        rgbPair[i * 3 + 2] = ClampByte((y + b) >> 16);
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
