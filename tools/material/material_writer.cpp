// Material and light files (see material_writer.h).
#include "tools/material/material_writer.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_lines.h"

namespace MatWriter {
namespace {

// Shifting the bytes out lowest first makes the file little-endian on any host: 0x11223344 is
// stored as 44 33 22 11.
void U32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void U16(Bytes* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void F32(Bytes* out, float f) {
    // The float's bit pattern is copied unchanged. A cast would convert the value to an integer
    // instead.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(out, v);
}

}  // namespace

// The version decides which fields exist, and the ordinary form adds filler words that the binary
// form leaves out. The two conditions are independent, so a new field needs its place settled for
// both forms and for older versions.
Bytes WriteMultiTexture(const MultiTexture& m, Form form) {
    const bool text = form == Form::Ordinary;
    const uint32_t v = m.version;
    Bytes out;
    U32(&out, 5);
    U32(&out, v);
    if (text) U32(&out, 0);
    // Older ordinary files still hold a zero word here, while older binary files have nothing at
    // all.
    if (v >= 11) U32(&out, m.lightingColour);
    else if (text) U32(&out, 0);
    U32(&out, m.constantColour);
    // Version 8 and later store two fields here in either form. Before that, the ordinary form has
    // a single zero float.
    if (v >= 8) {
        U32(&out, m.secondColour);
        F32(&out, m.parameter);
    } else if (text) {
        F32(&out, 0.0f);
    }
    if (text) F32(&out, 0.0f);
    U32(&out, m.flags);
    // Layers are chained by flags instead of counted. This word says whether a first layer
    // follows, and each layer opens with a 16-bit flag saying whether another comes after it.
    // Three layers give 1 here, then 1, 1 and 0.
    U32(&out, m.layers.empty() ? 0 : 1);
    U32(&out, m.savedMask);
    if (v >= 2 && text) F32(&out, 0.0f);
    for (size_t i = 0; i < m.layers.size(); ++i) {
        const Layer& l = m.layers[i];
        U16(&out, i + 1 < m.layers.size() ? 1 : 0);
        // Before version 7 only the low 16 bits are kept. The alpha that Apply places at bits 8 to
        // 15 still fits.
        if (v >= 7) U32(&out, l.extendedFlags);
        else U16(&out, static_cast<uint16_t>(l.extendedFlags));
        U32(&out, l.flags);
        U32(&out, l.u);
        U32(&out, l.v);
        if (v >= 10) U32(&out, l.atlas);
        if (v >= 9) {
            out.push_back(l.byte);
            F32(&out, l.value);
            F32(&out, l.pivotU);
            F32(&out, l.pivotV);
        }
        if (v >= 3) U32(&out, l.motion);
        U32(&out, l.textureKey);
    }
    return out;
}

// The count precedes the keys, so an empty list is a 12-byte file and each key adds 4 bytes. There
// is no form argument because the layout does not vary.
Bytes WriteMulti(const std::vector<uint32_t>& subKeys) {
    Bytes out;
    U32(&out, 4);
    U32(&out, 1);
    U32(&out, static_cast<uint32_t>(subKeys.size()));
    for (uint32_t key : subKeys) U32(&out, key);
    return out;
}

Bytes WriteLight(const Light& l, Form form) {
    const bool text = form == Form::Ordinary;
    const uint32_t v = l.version;
    Bytes out;
    U32(&out, 2);
    U32(&out, v);
    U32(&out, l.flags);
    U32(&out, l.colour);
    // This filler and the one after the multiplier have different version limits: an ordinary
    // version 5 light carries both, version 4 only the later one and version 6 only this one.
    if (v > 4 && text) U32(&out, 0);
    if (v > 9) U32(&out, l.secondColour);
    F32(&out, l.nearRange);
    F32(&out, l.farRange);
    F32(&out, l.angleA);
    F32(&out, l.angleB);
    if (v > 0) F32(&out, l.multiplier);
    if (v >= 11) F32(&out, l.occlusionBlend);
    if (v < 6 && text) U32(&out, 0);
    // The low four bits of the flags are the light's type. Fog lists are written for type 3 alone,
    // so lists filled in on another type are dropped. Apply sets types 0, 1, 2 and 5, which means
    // manifest lights have no fog part.
    if ((l.flags & 0xF) == 3 && v >= 8) {
        U32(&out, static_cast<uint32_t>(l.fogLinks.size()));
        for (const Light::FogLink& link : l.fogLinks) {
            U32(&out, link.key);
            for (float f : link.vector) F32(&out, f);
            if (text) U32(&out, 0);
        }
        // Boxes came a version later than links, so a version 8 light ends after its links. Here
        // both lists are preceded by a count, even when empty.
        if (v >= 9) {
            U32(&out, static_cast<uint32_t>(l.fogBoxes.size()));
            for (const Light::FogBox& box : l.fogBoxes) {
                for (float f : box.minimum) F32(&out, f);
                for (float f : box.maximum) F32(&out, f);
                for (float f : box.matrix) F32(&out, f);
                U32(&out, static_cast<uint32_t>(box.type));
            }
        }
    }
    return out;
}

Bytes WriteTextureProjector(const TextureProjector& p) {
    Bytes out;
    U32(&out, 15);
    U32(&out, p.version);
    F32(&out, p.farDistance);
    F32(&out, p.nearDistance);
    F32(&out, p.angleH);
    F32(&out, p.angleV);
    for (float f : p.parameters) F32(&out, f);
    U32(&out, p.precomputed);
    U32(&out, p.option);
    U32(&out, 0);
    U32(&out, static_cast<uint32_t>(p.receivers.size()));
    for (const TextureProjector::Receiver& r : p.receivers) {
        // Both words are written for every receiver, even a skipped one, unlike WriteProjector,
        // which leaves out the key of a flagged receiver.
        U32(&out, r.skip);
        U32(&out, r.key);
        // Triangles follow only for a receiver that is not skipped and has a real key, in a
        // precomputed projector of version 2 or later. Otherwise the entry is just its two words
        // and any triangles it holds are left out.
        const bool stored = r.skip == 0 && r.key != 0 && r.key != kNoKey;
        if (!stored || p.version < 2 || p.precomputed == 0) continue;
        // The index buffer's serial form: version 2, usage, count, wide,
        // attributes (positions), strip; then the position indices.
        U32(&out, 2);
        U32(&out, 0);
        // This counts indices, not triangles: two triangles stored as six indices give 6 here and
        // 12 bytes of data after the 24-byte header.
        U32(&out, static_cast<uint32_t>(r.triangles.size()));
        U32(&out, 1);
        U32(&out, 1);
        U32(&out, 0);
        for (uint16_t i : r.triangles) {
            out.push_back(static_cast<uint8_t>(i));
            out.push_back(static_cast<uint8_t>(i >> 8));
        }
    }
    return out;
}

Bytes WriteProjector(const Projector& p) {
    // Version 0 is the shortest layout, eight words or 32 bytes: the two header words, four
    // floats, fileFloat and words[0]. Versions 1 and 2 insert fields between these or after them,
    // so the tests below must keep their order.
    const bool v1 = p.version >= 1, v2 = p.version >= 2;
    Bytes out;
    U32(&out, 13);
    U32(&out, p.version);
    if (v1) U32(&out, p.mode);
    F32(&out, p.farDistance);
    F32(&out, p.nearDistance);
    F32(&out, p.angleH);
    F32(&out, p.angleV);
    if (v1) {
        for (float f : p.extents) F32(&out, f);
        F32(&out, p.one[0]);
        F32(&out, p.one[1]);
        for (uint32_t o : p.options) U32(&out, o);
        F32(&out, p.halfDefault);
        F32(&out, p.last);
    }
    F32(&out, p.fileFloat);
    if (v1) {
        U32(&out, p.textureKeys[0]);
        U32(&out, p.textureKeys[1]);
        U32(&out, p.option7);
    }
    U32(&out, p.words[0]);
    if (v2) {
        U32(&out, p.words[1]);
        U32(&out, 0);
        U32(&out, static_cast<uint32_t>(p.receivers.size()));
        for (const Projector::Receiver& r : p.receivers) {
            U32(&out, r.flag);
            // A flagged receiver takes one word and a plain one two, so entries vary in size and
            // must be read in sequence.
            if (r.flag == 0) U32(&out, r.key);
        }
    }
    return out;
}

namespace {

using Manifest::Float;
using Manifest::Line;
using Manifest::Number;

// The constant false lets callers refuse in one expression, either as a direct return or after a
// failed parse with ||.
bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// An absent word counts as success and leaves *out alone, so whatever the caller put there
// beforehand is the default. Only a word that is present but malformed fails.
bool Word(const Line& line, const std::string& name, uint32_t* out, std::string* why) {
    std::string v;
    if (!line.Get(name, &v)) return true;
    return Number(v, out) || Fail(why, name + "=<number>");
}

bool Real(const Line& line, const std::string& name, float* out, std::string* why) {
    std::string v;
    if (!line.Get(name, &v)) return true;
    return Float(v, out) || Fail(why, name + "=<float>");
}

// Handles one manifest line and appends its result to look. The key must be the first word, while
// the named words after it can come in any order. Zero and kNoKey are refused for every command,
// before the command itself is examined.
bool Apply(const Line& line, Look* look, std::string* why) {
    uint32_t key = 0;
    if (line.words.empty() || !Number(line.words[0], &key) || key == 0 || key == kNoKey)
        return Fail(why, "'" + line.command + "' needs a key");
    if (line.command == "material") {
        MultiTexture m;
        uint32_t twoSided = 0;
        if (!Word(line, "lighting", &m.lightingColour, why) || !Word(line, "constant", &m.constantColour, why) ||
            !Word(line, "flags", &m.flags, why) || !Word(line, "twosided", &twoSided, why))
            return false;
        // The bit is only ever added, so twosided=0 does not clear an 0x800 given through flags.
        if (twoSided != 0) m.flags |= 0x800;
        look->materials.emplace_back(key, m);
        return true;
    }
    if (line.command == "layer") {
        // Layers attach to the last material read, so another material line closes the previous
        // one for good. Light and projector lines in between do no harm, since they go to other
        // lists.
        if (look->materials.empty() || look->materials.back().first != key)
            return Fail(why, "a layer follows its material's line, with the same key");
        Layer l;
        uint32_t blend = 0, source = 0, texcoord = 0, bits = 0x3, alpha = 0;
        if (!Word(line, "texture", &l.textureKey, why) || !Word(line, "blend", &blend, why) ||
            !Word(line, "alpha", &alpha, why) ||
            !Word(line, "source", &source, why) || !Word(line, "texcoord", &texcoord, why) ||
            !Word(line, "bits", &bits, why) || !Word(line, "motion", &l.motion, why) || !Word(line, "u", &l.u, why) ||
            !Word(line, "v", &l.v, why))
            return false;
        // The limits are checked before packing so that an oversized value is reported and cannot
        // spill into neighbouring bits.
        if (blend > 15 || source > 7 || texcoord > 15 || alpha > 255)
            return Fail(why, "blend=<0..15> source=<0..7> texcoord=<0..15> alpha=<0..255>");
        // The off bit (0x800) is the engine's to set; the layer's alpha is
        // the byte its extended flags carry at bits 8 to 15.
        l.flags = LayerFlags(blend, source, texcoord, bits & 0x0000F7FFu);
        // An alpha of 128 gives 0x8000. Without an alpha word the extended flags are 0.
        l.extendedFlags = alpha << 8;
        look->materials.back().second.layers.push_back(l);
        return true;
    }
    if (line.command == "light") {
        Light l;
        uint32_t type = 0;
        std::string v;
        if (line.Get("type", &v)) {
            if (v == "omni") type = 0;
            else if (v == "directional") type = 1;
            else if (v == "spot") type = 2;
            else if (v == "ambient") type = 5;
            else return Fail(why, "type=omni|directional|spot|ambient");
        }
        // Only the type bits are replaced, and the other default flags stay. A line without a type
        // word becomes omni, whatever type the default flags held.
        l.flags = (l.flags & ~0xFu) | type;
        uint32_t main = 0;
        // The angle word sets angleB alone, so angleA keeps its default.
        if (!Word(line, "colour", &l.colour, why) || !Real(line, "near", &l.nearRange, why) ||
            !Real(line, "far", &l.farRange, why) || !Real(line, "angle", &l.angleB, why) ||
            !Real(line, "occlusion", &l.occlusionBlend, why) || !Word(line, "main", &main, why))
            return false;
        if (!(l.farRange > 0.0f) || l.nearRange < 0.0f) return Fail(why, "light needs far above 0 and near from 0");
        // The blend moves a colour between its own value and the ground's:
        // outside 0..1 it would overshoot either.
        if (!(l.occlusionBlend >= 0.0f && l.occlusionBlend <= 1.0f)) return Fail(why, "occlusion is from 0 to 1");
        if (main > 1) return Fail(why, "main=0|1");
        // The world takes its first light marked main as the ambient of
        // the objects that no sector lights.
        if (main != 0) l.flags |= 0x10000;
        look->lights.emplace_back(key, l);
        return true;
    }
    if (line.command == "projector") {
        TextureProjector p;
        if (!Real(line, "far", &p.farDistance, why) || !Real(line, "near", &p.nearDistance, why) ||
            !Real(line, "hangle", &p.angleH, why) || !Real(line, "vangle", &p.angleV, why))
            return false;
        // The comparisons are negated so that a NaN distance or angle is refused as well. Equal
        // near and far distances also fail.
        if (!(p.farDistance > p.nearDistance) || !(p.angleH > 0.0f) || !(p.angleV > 0.0f) || !(p.angleV < 180.0f))
            return Fail(why, "projector needs far above near and angles between 0 and 180");
        look->projectors.emplace_back(key, p);
        return true;
    }
    return Fail(why, "unknown command '" + line.command + "'");
}

}  // namespace

// Lines are gathered in a local Look that replaces the caller's only once all of them are
// accepted, so a refused manifest leaves *look as it was. Text with no commands succeeds and
// yields an empty Look.
bool ParseLooks(const std::string& text, Look* look, std::string* error) {
    std::istringstream in(text);
    Look out;
    if (!Manifest::ForEachLine(in, [&](const Line& line, std::string* why) { return Apply(line, &out, why); }, error))
        return false;
    *look = std::move(out);
    return true;
}

bool ReadLooks(const std::string& path, Look* look, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    // The whole file is read before parsing, so ParseLooks serves text from memory and from disk
    // alike. An empty file gives an empty string and is accepted.
    std::stringstream text;
    text << in.rdbuf();
    if (ParseLooks(text.str(), look, error)) return true;
    *error = path + ": " + *error;
    return false;
}

}  // namespace MatWriter
