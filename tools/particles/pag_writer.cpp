// The particle generator record writer: field order and version rules
// mirror the reader in render/effects (pag_load.cpp).
#include "tools/particles/pag_writer.h"

#include "tools/manifest/byte_writer.h"
#include "tools/manifest/manifest_lines.h"

namespace PagWriter {

namespace {

// Serialises a particle generator into the byte layout that one format version expects, and builds
// a generator from text words. The layout has no tags or field lengths, so a reader finds each
// field by position alone, and the version tests and flag bits here must match the reader's
// exactly. FromWords fills a Generator, WriteFile puts the resource header in front, and
// WriteRecord emits the body. Fields that a version lacks are dropped silently.
constexpr uint32_t kParticleType = 11;
// These three bits of flags2 each add fields to the record, so setting one also changes the length
// and shifts whatever follows.
constexpr uint32_t kColorsB = 0x200000;
constexpr uint32_t kRateFollowsFade = 0x800;
constexpr uint32_t kCurveMode = 0x08000000;

void Pair(Manifest::ByteWriter& w, const float v[2]) {
    w.F32(v[0]);
    w.F32(v[1]);
}

// The count comes first because nothing marks the end of a curve; an empty curve is just a zero
// count.
void WriteCurve(Manifest::ByteWriter& w, const Curve& c) {
    w.U16(static_cast<uint32_t>(c.keys.size()));
    for (const auto& [time, value] : c.keys) {
        w.F32(time);
        w.F32(value);
    }
}

}  // namespace

// Two versions steer the layout. From 21 on, v equals passed; below 21, v is recordVersion, which
// is also stored after the maximum. With passed 20 and recordVersion 16, the fields tested against
// v stop at those of version 16. The tail from the curves onward tests passed instead, so a high
// recordVersion under a low passed never brings those fields in.
std::vector<uint8_t> WriteRecord(const Generator& g, uint32_t passed, uint32_t recordVersion) {
    Manifest::ByteWriter w;
    w.U32(static_cast<uint32_t>(g.maximum));
    const uint32_t v = passed < 21 ? recordVersion : passed;
    if (passed < 21) w.U32(recordVersion);
    w.U32(g.flags);
    if (v >= 20) w.U32(g.flags2);
    // Below 20 the word is not in the file, so its bits count as clear here; otherwise optional
    // fields would follow with nothing in the record to announce them.
    const uint32_t flags2 = v >= 20 ? g.flags2 : 0;
    w.U8(g.shape);
    w.U8(g.speedKind);
    const uint8_t render = v >= 37 ? g.renderKind : ((g.flags & 0x10000000u) ? 1 : 0);
    if (v >= 37) w.U8(g.renderKind);
    if (v >= 29) {
        w.F32(g.offset[0]);
        w.F32(g.offset[1]);
    }
    // The third offset component is in every version; the first two precede it only from 29.
    w.F32(g.offset[2]);
    if (v >= 30) {
        w.F32(g.floorSpin);
        w.F32(g.ceilingSpin);
        w.F32(g.spinFriction);
    }
    for (float s : g.shapeSize) w.F32(s);
    if (v >= 36) {
        Pair(w, g.emission);
        Pair(w, g.frequency);
        Pair(w, g.pause);
    } else {
        // Before 36 there is a single rate, so the second frequency value, the emission and the
        // pause are lost.
        w.F32(g.frequency[0]);
    }
    Pair(w, g.speed);
    if (v >= 26) w.F32(g.inheritFactor);
    if (v >= 27) w.F32(g.windFactor);
    Pair(w, g.spread);
    Pair(w, g.width);
    Pair(w, g.height);
    if (v >= 31) Pair(w, g.stretch);
    if (v >= 32) w.F32(g.flutterPeriodMin);
    Pair(w, g.life);
    Pair(w, g.death);
    Pair(w, g.birth);
    for (float f : g.gravity) w.F32(f);
    w.F32(g.friction);
    w.F32(g.deathGrowth);
    for (uint32_t c : g.colours) w.U32(c);
    if (flags2 & kColorsB) {
        for (uint32_t c : g.coloursB) w.U32(c);
    }
    w.F32(g.floorHeight);
    w.F32(g.floorBounce);
    w.F32(g.ceilingHeight);
    w.F32(g.ceilingBounce);
    for (float f : g.rotation) w.F32(f);
    w.U8(g.columns);
    w.U8(g.rows);
    // The cast keeps the bit pattern: -1 is stored as 255.
    w.U8(static_cast<uint8_t>(g.frameSpeed));
    if (v >= 47) w.U8(static_cast<uint8_t>(g.frameSpeedMax));
    if (v >= 42) w.U8(g.mirror);
    w.U32(g.emitterKey);
    if (v >= 49) {
        w.U32(g.trailKey);
        w.U16(g.trailThreshold);
    }
    w.U32(g.deathStartKey);
    w.U16(g.deathStartCount);
    w.U32(g.deathKeys[0]);
    w.U16(g.deathThresholds[0]);
    if (v >= 16) {
        w.U32(g.deathKeys[1]);
        w.U16(g.deathThresholds[1]);
    }
    if (v >= 37 && render == 1) {
        w.U32(g.modelKey);
        w.U8(g.modelFlags);
        if (v >= 38) {
            w.U8(g.animParam);
            Pair(w, g.paramRates);
        }
        if (v >= 40) Pair(w, g.scale);
    }
    if (v >= 37 && render == 2) {
        if (v >= 39) w.U8(static_cast<uint8_t>(g.stripMode));
        // Version 45 alone stores this as one byte, so 300 would become 44; from 46 it takes four
        // bytes.
        if (v == 45) w.U8(static_cast<uint8_t>(g.growingSegment));
        else if (v >= 46) w.U32(static_cast<uint32_t>(g.growingSegment));
        if (v >= 46) w.U32(g.stripExtra);
        if (v >= 48) w.U8(g.stripGrowth);
    }
    // Versions 14 to 36 store the model key here whatever the render kind; from 37 it moves into
    // the block for render kind 1 above.
    if (v >= 14 && v < 37) w.U32(g.modelKey);
    if (v >= 15) {
        for (float f : g.rotation2) w.F32(f);
        for (float f : g.rotation3) w.F32(f);
    }
    if (v >= 17) {
        w.U8(g.axisA);
        w.U8(g.axisB);
    }
    if (v >= 18) w.U32(g.soundEvent);
    if (v >= 19) w.U32(static_cast<uint32_t>(g.slots));
    if (v >= 47) w.U8(g.animRate);
    if (v >= 22) {
        w.U8(g.attractorKind);
        if (v >= 28) w.U32(g.attractorKey);
        for (int k = 0; k < 5; ++k) w.F32(g.attractor[k]);
        if (v >= 23) w.F32(g.attractor[5]);
        for (float f : g.attractorPoint) w.F32(f);
    }
    if (v >= 24) {
        for (float f : g.damper) w.F32(f);
    }
    if (v >= 25) Pair(w, g.pushLimits);
    if (flags2 & kRateFollowsFade) w.F32(g.rateFloor);
    const bool curves = (flags2 & kCurveMode) != 0;
    if (passed > 32 && curves) {
        Pair(w, g.curveLife);
        // Seven curves go here and the eighth follows its variant byte from 34, so version 33 ends
        // its curves after the seventh.
        for (int c = 0; c < 7; ++c) WriteCurve(w, g.curves[c]);
    }
    if (passed > 33 && curves) {
        w.U8(g.curveVariants);
        WriteCurve(w, g.curves[7]);
    }
    if (passed >= 35) {
        for (float f : g.emissionAngles) w.F32(f);
    }
    if (passed >= 40) Pair(w, g.startDelay);
    if (passed >= 41) {
        w.U32(static_cast<uint32_t>(g.zGroupOrder));
        w.U32(static_cast<uint32_t>(g.zGroupId));
    }
    if (passed >= 44) Pair(w, g.pivot);
    return std::move(w.Data());
}

// The passed version goes into the header as well as into WriteRecord, so the header names the
// layout that was really used.
std::vector<uint8_t> WriteFile(const Generator& g, uint32_t passed, uint32_t recordVersion) {
    Manifest::ByteWriter w;
    w.U32(kParticleType);
    w.U32(passed);
    std::vector<uint8_t> file = std::move(w.Data());
    const std::vector<uint8_t> record = WriteRecord(g, passed, recordVersion);
    file.insert(file.end(), record.begin(), record.end());
    return file;
}

bool FromWords(const std::vector<std::string>& words, Generator* out, std::string* why) {
    Manifest::Line line;
    line.words = words;
    Manifest::Fields f(line, why);
    if (!f.OnlyKnown({"max", "flags", "flags2", "shape", "speedkind", "size", "rate", "speedmin", "speedmax",
                      "spread", "width", "lifemin", "lifemax", "death", "gravity", "friction", "colour", "endcolour",
                      "birthcolour", "deathcolour", "columns", "rows", "framespeed", "anglex", "budget"}))
        return false;
    // Filled apart from *out, which is assigned only after the last check, so a failed call leaves
    // the caller's generator untouched.
    Generator g;
    // The colours start from the generator's defaults, because all four are written back below
    // whether or not a word changed them.
    uint32_t maximum = 32, shape = 0, speedKind = 0, colour = g.colours[1], end = g.colours[2], birth = g.colours[0],
             death = g.colours[3], columns = 1, rows = 1;
    float rate = 10, frameSpeed = 0, width = 0.1f, gravity = 0, death_s = 0, size = 0;
    bool ok = f.Number("max", &maximum, false) && f.Number("flags", &g.flags, false) &&
              f.Number("flags2", &g.flags2, false) && f.Number("shape", &shape, false) &&
              f.Number("speedkind", &speedKind, false) && f.Float("size", &size) && f.Float("rate", &rate) &&
              f.Float("speedmin", &g.speed[0]) && f.Float("speedmax", &g.speed[1]) && f.Float("spread", &g.spread[0]) &&
              f.Float("width", &width) && f.Float("lifemin", &g.life[0]) && f.Float("lifemax", &g.life[1]) &&
              f.Float("death", &death_s) && f.Float("gravity", &gravity) && f.Float("friction", &g.friction) &&
              f.Number("colour", &colour, false) && f.Number("endcolour", &end, false) &&
              f.Number("birthcolour", &birth, false) && f.Number("deathcolour", &death, false) &&
              f.Number("columns", &columns, false) && f.Number("rows", &rows, false) &&
              f.Float("framespeed", &frameSpeed) && f.Float("anglex", &g.emissionAngles[0]);
    if (!ok) return false;
    // The negated comparisons also reject NaN, which fails every ordering test. They must come
    // before the cast to int, which is undefined for values out of its range. The last test
    // refuses fractions: 2.5 casts to 2 and differs. These limits also make the narrowing casts
    // below lossless.
    if (maximum > 500 || shape > 11 || speedKind > 4 || columns > 255 || rows > 255 || !(frameSpeed >= -128.0f) ||
        !(frameSpeed <= 127.0f) || frameSpeed != static_cast<float>(static_cast<int>(frameSpeed))) {
        *why = "max is at most 500, shape 11, speedkind 4, columns and rows 255, framespeed a whole number -128 to 127";
        return false;
    }
    g.maximum = static_cast<int32_t>(maximum);
    g.shape = static_cast<uint8_t>(shape);
    g.speedKind = static_cast<uint8_t>(speedKind);
    g.shapeSize[0] = g.shapeSize[1] = g.shapeSize[2] = size;
    // One word sets both ends of the range, giving a fixed rate; width, death and spread are
    // doubled up likewise.
    g.frequency[0] = g.frequency[1] = rate;
    g.spread[1] = g.spread[0];
    g.width[0] = g.width[1] = g.height[0] = g.height[1] = width;
    g.death[0] = g.death[1] = death_s;
    g.gravity[2] = gravity;
    g.colours[0] = birth, g.colours[1] = colour, g.colours[2] = end, g.colours[3] = death;
    g.columns = static_cast<uint8_t>(columns);
    g.rows = static_cast<uint8_t>(rows);
    // Versions from 47 write a minimum and a maximum, so both get the same speed.
    g.frameSpeed = g.frameSpeedMax = static_cast<int8_t>(frameSpeed);
    *out = g;
    return true;
}

}  // namespace PagWriter
