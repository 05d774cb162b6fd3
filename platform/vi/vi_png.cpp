// Frame-buffer pixel conversion (full-range YUV 4:2:2, in integers) and PNG output of
// presented frames through libpng.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/os_file.h"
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

#if defined(__SSE2__)
namespace {

// Two pixels' 16-bit channels (r g b a r g b a) to one pair's Y0 U Y1 V
// before the final shift: the same sums as PairToYuyv. Weights of 32768 and
// more do not fit a 16-bit lane, so such a channel is read twice at half
// its weight.
inline __m128i PairSums(__m128i p) {
    const __m128i yWeights = _mm_setr_epi16(kYr, kYg / 2, kYb, kYg / 2, kYr, kYg / 2, kYb, kYg / 2);
    const __m128i uWeights = _mm_setr_epi16(kUr, kUg, kUb / 2, kUb / 2, kUr, kUg, kUb / 2, kUb / 2);
    const __m128i vWeights = _mm_setr_epi16(kVr / 2, kVr / 2, kVg, kVb, kVr / 2, kVr / 2, kVg, kVb);
    const __m128i rgbg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
    const __m128i rgbb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(2, 2, 1, 0)), _MM_SHUFFLE(2, 2, 1, 0));
    const __m128i rrgb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(2, 1, 0, 0)), _MM_SHUFFLE(2, 1, 0, 0));
    const __m128i y = _mm_madd_epi16(rgbg, yWeights);  // two halves per pixel
    const __m128i u = _mm_madd_epi16(rgbb, uWeights);
    const __m128i v = _mm_madd_epi16(rrgb, vWeights);
    // y0 y0 y1 y1, then u u v v summed over both pixels.
    const __m128i ys = _mm_add_epi32(y, _mm_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i uv = _mm_add_epi32(_mm_unpacklo_epi64(u, v), _mm_unpackhi_epi64(u, v));
    const __m128i uvs = _mm_add_epi32(uv, _mm_shuffle_epi32(uv, _MM_SHUFFLE(2, 3, 0, 1)));
    // Luma rounded at 1/65536; chroma halved first (the pair's mean), its
    // offset added, so that one shift by 16 finishes all four.
    const __m128i luma = _mm_add_epi32(ys, _mm_set1_epi32(32768));
    const __m128i chroma = _mm_srai_epi32(_mm_add_epi32(uvs, _mm_set1_epi32((256 << 16) + (1 << 16))), 1);
    const __m128i lo = _mm_unpacklo_epi32(luma, chroma);  // y0 u y0 u
    const __m128i hi = _mm_unpackhi_epi32(luma, chroma);  // y1 v y1 v
    return _mm_srai_epi32(_mm_unpacklo_epi64(lo, _mm_unpackhi_epi64(hi, hi)), 16);
}

}  // namespace
#endif

void VIHostRgbaRowToYuyv(const uint8_t* rgba, uint32_t pairs, uint8_t* yuyv) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four pairs at a time; the packs clamp to bytes as ClampByte does.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= pairs; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + i * 8));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + i * 8 + 16));
        const __m128i first = _mm_packs_epi32(PairSums(_mm_unpacklo_epi8(a, zero)), PairSums(_mm_unpackhi_epi8(a, zero)));
        const __m128i second = _mm_packs_epi32(PairSums(_mm_unpacklo_epi8(b, zero)), PairSums(_mm_unpackhi_epi8(b, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yuyv + i * 4), _mm_packus_epi16(first, second));
    }
#endif
    for (; i < pairs; ++i) PairToYuyv<4>(rgba + i * 8, yuyv + i * 4);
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

namespace {

// A hidden name for a picture on its way to `name`, new to this process.
std::string HiddenName(const char* name) {
    static std::atomic<uint32_t> serial{0};
    return std::string(".") + name + "." + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1)) +
           ".part";
}

// A file for one picture in the folder, made for this write alone. Without
// a name where the file system allows it, so that a write that fails (a full
// disk, a folder made read-only meanwhile) leaves nothing behind; else under
// a new hidden name (`*hidden`; O_EXCL: never a file that was there). -1,
// errno saying why, when none can be made.
int CreateFor(int folder, const char* name, std::string* hidden) {
    hidden->clear();
    const int unnamed = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // No such files here (an older kernel, a file system without them): the
    // hidden name stands for one.
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return unnamed;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *hidden = HiddenName(name);
        const int fd = openat(folder, hidden->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) hidden->clear();
            return fd;
        }
    }
    hidden->clear();
    return -1;
}

// Gives the whole picture, written without a name, a hidden name in its
// folder, from which it is renamed over its own. False, errno saying why.
bool LinkHidden(int fd, int folder, const char* name, std::string* hidden) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        *hidden = HiddenName(name);
        // Through the process's own view of its descriptors; where that is
        // not mounted, by the descriptor itself (which needs a privilege).
        if (linkat(AT_FDCWD, self.c_str(), folder, hidden->c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", folder, hidden->c_str(), AT_EMPTY_PATH) == 0)) {
            return true;
        }
        if (errno != EEXIST) break;
    }
    hidden->clear();
    return false;
}

// Removes the hidden name of a picture that will not be put at its own; a
// line says so when even that fails (the folder no longer takes changes).
void Forget(int folder, const std::string& hidden, const std::string& shown) {
    if (hidden.empty() || unlinkat(folder, hidden.c_str(), 0) == 0) return;
    const int error = errno;
    const size_t slash = shown.rfind('/');
    const std::string where = slash == std::string::npos ? hidden : shown.substr(0, slash + 1) + hidden;
    OSReport("VI: the unfinished picture %s could not be removed (%s)\n", OSHostQuoted(where).c_str(),
             std::strerror(error));
}

// The picture's bytes into an open file; false when libpng gave up.
bool EncodePng(FILE* file, uint32_t width, uint32_t height, const uint8_t* rgb) {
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
    return ok;
}

}  // namespace

bool VIHostWritePngIn(int folder, const char* name, const std::string& shown, uint32_t width, uint32_t height,
                      const uint8_t* rgb, bool* refused) {
    assert(std::strchr(name, '/') == nullptr && "VIHostWritePngIn: a name in the folder, not a path");
    if (refused != nullptr) *refused = false;
    const std::string quoted = OSHostQuoted(shown);
    std::string hidden;
    const int fd = CreateFor(folder, name, &hidden);
    if (fd < 0) {
        OSReport("VI: cannot write frame %s (%s)\n", quoted.c_str(), std::strerror(errno));
        return false;
    }
    // A file without a name is linked by its descriptor, kept past the close.
    const int keep = hidden.empty() ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    FILE* file = fdopen(fd, "wb");
    bool ok = file != nullptr && EncodePng(file, width, height, rgb);
    if (file == nullptr) close(fd);
    else if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        if (keep >= 0) close(keep);
        Forget(folder, hidden, shown);
        OSReport("VI: writing frame %s failed\n", quoted.c_str());
        return false;
    }
    if (hidden.empty()) {
        const bool linked = keep >= 0 && LinkHidden(keep, folder, name, &hidden);
        const int error = errno;
        if (keep >= 0) close(keep);
        if (!linked) {
            OSReport("VI: cannot write frame %s (%s)\n", quoted.c_str(), std::strerror(error));
            return false;
        }
    }
    // A FIFO, a device or a folder put at the name is the user's, not an
    // earlier picture: it is left as it is.
    struct stat st {};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        Forget(folder, hidden, shown);
        if (refused != nullptr) *refused = true;
        OSReport("VI: frame %s is not written: it is %s, not a regular file; the pictures go on\n", quoted.c_str(),
                 OSHostKindOf(st.st_mode));
        return false;
    }
    // Renamed into place: a regular file at the name by then (a hard link
    // to another file too) is replaced, never written through, and the name
    // never holds half a picture.
    if (renameat(folder, hidden.c_str(), folder, name) != 0) {
        const int error = errno;
        Forget(folder, hidden, shown);
        OSReport("VI: cannot write frame %s (%s)\n", quoted.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

bool VIHostWritePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb, bool* refused) {
    if (refused != nullptr) *refused = false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        OSReport("VI: cannot write frame %s (%s)\n", OSHostQuoted(path).c_str(), std::strerror(errno));
        return false;
    }
    const bool written = VIHostWritePngIn(fd, name.c_str(), path, width, height, rgb, refused);
    close(fd);
    return written;
}
