// Arithmetic on packed 32-bit colours (red in the low byte, alpha in the
// high byte) for particles, texts and effects. Pure functions.
#include <bit>
#include <cstdint>

#include "render/model/soft.h"

namespace {

inline uint32_t ByteOf(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// a + t(b - a), truncated toward zero.
inline int32_t Lerp(uint32_t a, uint32_t b, float t) {
    return static_cast<int32_t>(static_cast<float>(a) +
                                t * (static_cast<float>(b) - static_cast<float>(a)));
}

}  // namespace

uint32_t COLOR_ul_Blend(uint32_t a, uint32_t b, float t) {
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result += static_cast<uint32_t>(Lerp(ByteOf(a, shift), ByteOf(b, shift), t)) << shift;
    return result;
}

uint32_t COLOR_ul_BlendAlpha(uint32_t a, uint32_t b, float t) {
    const uint32_t alpha = static_cast<uint32_t>(Lerp(ByteOf(a, 24), ByteOf(b, 24), t));
    return (a & 0x00FFFFFFu) | (alpha << 24);
}

uint32_t COLOR_ul_ComputeComplementAlpha(uint32_t a, uint32_t b) {
    const uint32_t aAlpha = ByteOf(a, 24);
    const uint32_t bAlpha = ByteOf(b, 24);
    uint32_t alpha;
    if (bAlpha == 255) {
        // Nothing laid over an opaque alpha changes it; the limit of the
        // formula below as b's alpha nears 255.
        alpha = aAlpha == 255 ? 255 : 0;
    } else {
        const float x = static_cast<float>(bAlpha) / 255.0f;
        const float f = (static_cast<float>(aAlpha) / 255.0f - x) / (1.0f - x) * 255.0f;
        // Below b's alpha no overlay can reach a's: the nearest is none.
        alpha = f <= 0.0f ? 0 : f >= 255.0f ? 255 : static_cast<uint32_t>(f);
    }
    return (a & 0x00FFFFFFu) | (alpha << 24);
}

uint32_t COLOR_ul_Mul(uint32_t colour, float factor) {
    if (factor >= 0.98f) return colour;
    if (factor <= 0.02f) return 0;
    // Near 49,152 one float step is 1/256: the low mantissa byte is the
    // factor in 256ths, rounded to nearest.
    float sum = 32768.0f + factor;
    sum = sum + 16384.0f;
    const uint32_t k = std::bit_cast<uint32_t>(sum) & 0xFF;
    uint32_t result = 0;
    if (k & 0x80) result += (colour & 0xFEFEFEFEu) >> 1;
    if (k & 0x40) result += (colour & 0xFCFCFCFCu) >> 2;
    if (k & 0x20) result += (colour & 0xF8F8F8F8u) >> 3;
    if (k & 0x10) result += (colour & 0xF0F0F0F0u) >> 4;
    if (k & 0x08) result += (colour & 0xE0E0E0E0u) >> 5;
    return result;
}

namespace {

unsigned char Channel(double m1, double m2, double angle) {
    if (angle < 0.0) angle += 360.0;
    else if (angle > 360.0) angle -= 360.0;
    double value;
    if (angle < 60.0) value = m1 + (m2 - m1) * angle / 60.0;
    else if (angle < 180.0) value = m2;
    else if (angle < 240.0) value = m1 + (m2 - m1) * (240.0 - angle) / 60.0;
    else value = m1;
    return static_cast<unsigned char>(value);
}

}  // namespace

void COLOR_HLS_to_RGB(double hue, double lightness, double saturation, unsigned char* red,
                      unsigned char* green, unsigned char* blue) {
    const double s = 1.0 - saturation;
    if (s == 0.0) {
        *red = *green = *blue = static_cast<unsigned char>(lightness);
        return;
    }
    const double m2 = lightness <= 0.5 ? lightness * (1.0 + s) : lightness + s - lightness * s;
    const double m1 = 2.0 * lightness - m2;
    const double h = hue * 360.0;
    *red = Channel(m1, m2, h + 120.0);
    *green = Channel(m1, m2, h);
    *blue = Channel(m1, m2, h - 120.0);
}
