// The synthesis resource's image: the disk record, then the filter's
// coefficients and the modes as big-endian floats (README.md, "Synthesis").
#include <cstring>

#include "tools/sndpackage/sndpackage_local.h"

namespace SndPackageWriter {

namespace {

// Copies the float's bits through memcpy, which keeps the pattern as it is without breaking the
// aliasing rules a pointer cast would; 1.0f comes out as 0x3F800000.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

Bytes SynthesisImage(const Synthesis& s) {
    // The record starts zeroed, so offsets with no put below, such as 0x10 and 0x18, go out as 0.
    Bytes p(128, 0);
    auto put = [&](uint32_t byte, uint32_t v) { PutBe(p, byte, v); };
    put(0x00, s.id);
    put(0x04, 9);
    put(0x08, s.localised ? 1 : 0);
    put(0x0C, 0);  // the tables follow the record
    put(0x14, static_cast<uint32_t>(s.volume));
    put(0x1C, s.impactNoise ? 1 : 0);
    put(0x20, s.rollingFilter ? 1 : 0);
    put(0x28, s.userEffects ? 1 : 0);
    put(0x2C, FloatBits(s.resonatorGain));
    put(0x30, FloatBits(s.contactTime));
    put(0x34, FloatBits(s.rollingGain));
    put(0x38, FloatBits(s.scrapingGain));
    put(0x3C, FloatBits(s.noiseGain));
    put(0x40, FloatBits(s.noiseDecay));
    put(0x44, FloatBits(s.noiseFilterGain));
    put(0x48, s.cutOffLow);
    put(0x4C, s.cutOffHigh);
    put(0x50, static_cast<uint32_t>(s.modes.size()));
    put(0x54, static_cast<uint32_t>(s.coefficients.size()));
    put(0x58, s.channels);
    put(0x5C, s.rate);
    // These appends land behind the 128-byte record, coefficients first. The counts at 0x50 and
    // 0x54 tell where one table ends: with 5 coefficients the modes start at 128 + 20 = 148, three
    // floats each.
    for (const float c : s.coefficients) AppendBe(p, FloatBits(c));
    for (const Synthesis::Mode& m : s.modes) {
        AppendBe(p, FloatBits(m.frequency));
        AppendBe(p, FloatBits(m.amplitude));
        AppendBe(p, FloatBits(m.decay));
    }
    return AtomicImage(s.id, kClassResource, p);
}

}  // namespace SndPackageWriter
