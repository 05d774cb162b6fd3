// Writes a sound project and reads its manifest.
#include "tools/sndproject/sndproject_writer.h"

#include <cstring>

#include "tools/manifest/manifest_lines.h"

namespace SndProjectWriter {

namespace {

// Turns a Project into one byte vector: a fixed description whose words sit at set offsets, then
// the blob the five tables grow into. ReadManifest sends each manifest line to Apply, which fills
// the Project; Build then stores it. Put32 overwrites bytes that exist, while Append32 extends the
// vector, so the description must have its full size before the first record is appended.
constexpr uint32_t kDescBytes = 244;
constexpr uint32_t kModeBytes = 128;

// Writes into bytes that must already exist, offset to offset + 3. The version 0x00220000 becomes
// 00 22 00 00.
void Put32(Bytes& out, uint32_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value >> 24);
    out[offset + 1] = static_cast<uint8_t>(value >> 16);
    out[offset + 2] = static_cast<uint8_t>(value >> 8);
    out[offset + 3] = static_cast<uint8_t>(value);
}
// Copies the bit pattern, since a cast would convert the number: 2.5 gives 0x40200000.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
// Grows the vector first, because Put32 doesn't extend it.
void Append32(Bytes& out, uint32_t value) {
    out.resize(out.size() + 4);
    Put32(out, static_cast<uint32_t>(out.size() - 4), value);
}

}  // namespace

// Assigns the output only at the end, so a refused project leaves the caller's bytes as they were.
bool Build(const Project& project, Bytes* out, std::string* error) {
    // The field needs room for a closing zero, so 127 characters fit and 128 do not.
    if (project.loadingMode.size() >= kModeBytes) {
        *error = "loading mode name longer than 127 characters";
        return false;
    }
    // The zero fill supplies the mode name's terminator and the value of the words not set below,
    // such as those at 136, 144 and 152 and from 212 to the end.
    Bytes bytes(kDescBytes, 0);
    Put32(bytes, 0, project.version);
    std::memcpy(bytes.data() + 4, project.loadingMode.data(), project.loadingMode.size());
    Put32(bytes, 132, project.localised ? 1 : 0);
    Put32(bytes, 140, static_cast<uint32_t>(project.maxStreams));
    Put32(bytes, 148, kDescBytes);  // the blob follows the description
    Put32(bytes, 156, static_cast<uint32_t>(project.prefetchLength));
    Put32(bytes, 160, project.obstructionSoftwareFilter);
    Put32(bytes, 164, Bits(project.cutoffFullObstruction));
    Put32(bytes, 168, Bits(project.cutoffNoObstruction));
    // Each table: its offset in the blob and its count, then its records.
    auto table = [&](uint32_t slot, size_t count, auto writeRecords) {
        // Taken before the records are written, so it marks where this table starts, counted from
        // the end of the description. An empty table gets the same offset as the one after it: one
        // reverb and no occlusions give occlusions and channels both offset 28.
        Put32(bytes, 172 + 8 * slot, static_cast<uint32_t>(bytes.size() - kDescBytes));
        Put32(bytes, 176 + 8 * slot, static_cast<uint32_t>(count));
        writeRecords();
    };
    table(0, project.reverbs.size(), [&] {
        for (const Reverb& r : project.reverbs) {
            // A reverb record is 28 bytes: the id and six words stored as given, with no
            // conversion.
            Append32(bytes, r.id);
            for (const uint32_t v : r.values) Append32(bytes, v);
        }
    });
    table(1, project.occlusions.size(), [&] {
        for (const Occlusion& o : project.occlusions) {
            Append32(bytes, o.id);
            Append32(bytes, o.softwareFilter);
            // The list order is the stored order. With the id, the filter and the flags, a record
            // takes 36 bytes.
            for (const float f : {o.attenuation, o.hwVolume, o.hwCutoff, o.bandCentre, o.bandWidth, o.bandVolume}) {
                Append32(bytes, Bits(f));
            }
            Append32(bytes, o.flags);
        }
    });
    table(2, project.channels.size(), [&] {
        for (const uint32_t id : project.channels) Append32(bytes, id);
    });
    table(3, project.textures.size(), [&] {
        for (const SoundTexture& t : project.textures) {
            Append32(bytes, t.id);
            Append32(bytes, t.resourceId);
            Append32(bytes, Bits(t.readRate));
            Append32(bytes, Bits(t.contactDuration));
        }
    });
    table(4, project.layers.size(), [&] {
        for (const Multilayer& l : project.layers) {
            Append32(bytes, l.id);
            Append32(bytes, Bits(l.defaultValue));
            // Each layer record has a third word, written as zero, which makes it 12 bytes.
            Append32(bytes, 0);
        }
    });
    *out = std::move(bytes);
    return true;
}

namespace {

// Handles one line by its command. The checks are chained with &&, so the first one to fail
// supplies the reason and the later ones don't run. Commands that add a record fill a local one
// and push it only when the whole line was good.
bool Apply(const Manifest::Line& line, Project* p, std::string* why) {
    Manifest::Fields f(line, why);
    uint32_t number = 0;
    if (line.command == "project") {
        // The locals start from the current values, so a word missing from the line keeps its
        // setting: without streams= the count stays at 4.
        uint32_t localised = p->localised ? 1 : 0;
        uint32_t streams = static_cast<uint32_t>(p->maxStreams);
        uint32_t prefetch = static_cast<uint32_t>(p->prefetchLength);
        const bool ok = f.OnlyKnown({"version", "mode", "localised", "streams", "prefetch"}) &&
                        f.Number("version", &p->version, false) && f.Text("mode", &p->loadingMode) &&
                        f.Number("localised", &localised, false) && f.Number("streams", &streams, false) &&
                        f.Number("prefetch", &prefetch, false);
        // Any non-zero number counts as true, and Build stores it as 1.
        p->localised = localised != 0;
        p->maxStreams = static_cast<int32_t>(streams);
        p->prefetchLength = static_cast<int32_t>(prefetch);
        return ok;
    }
    if (line.command == "obstruction") {
        return f.OnlyKnown({"software", "full", "none"}) && f.Number("software", &p->obstructionSoftwareFilter, false) &&
               f.Float("full", &p->cutoffFullObstruction) && f.Float("none", &p->cutoffNoObstruction);
    }
    if (line.command == "reverb") {
        Reverb r;
        // The words map to values[0] to values[5] in this order, which is also the stored order.
        // Only the id is required; the others stay zero when absent.
        const bool ok = f.OnlyKnown({"id", "time", "predelay", "coloration", "damping", "mix", "crosstalk"}) &&
                        f.Number("id", &r.id, true) && f.Number("time", &r.values[0], false) &&
                        f.Number("predelay", &r.values[1], false) && f.Number("coloration", &r.values[2], false) &&
                        f.Number("damping", &r.values[3], false) && f.Number("mix", &r.values[4], false) &&
                        f.Number("crosstalk", &r.values[5], false);
        if (ok) p->reverbs.push_back(r);
        return ok;
    }
    if (line.command == "occlusion") {
        Occlusion o;
        const bool ok =
            f.OnlyKnown({"id", "software", "attenuation", "volume", "cutoff", "centre", "width", "bandvolume", "flags"}) &&
            f.Number("id", &o.id, true) && f.Number("software", &o.softwareFilter, false) &&
            f.Float("attenuation", &o.attenuation) && f.Float("volume", &o.hwVolume) && f.Float("cutoff", &o.hwCutoff) &&
            f.Float("centre", &o.bandCentre) && f.Float("width", &o.bandWidth) && f.Float("bandvolume", &o.bandVolume) &&
            f.Number("flags", &o.flags, false);
        if (ok) p->occlusions.push_back(o);
        return ok;
    }
    if (line.command == "channel") {
        const bool ok = f.OnlyKnown({"id"}) && f.Number("id", &number, true);
        if (ok) p->channels.push_back(number);
        return ok;
    }
    if (line.command == "texture") {
        SoundTexture t;
        const bool ok = f.OnlyKnown({"id", "resource", "rate", "contact"}) && f.Number("id", &t.id, true) &&
                        f.Number("resource", &t.resourceId, true) && f.Float("rate", &t.readRate) &&
                        f.Float("contact", &t.contactDuration);
        if (ok) p->textures.push_back(t);
        return ok;
    }
    if (line.command == "layer") {
        Multilayer l;
        const bool ok = f.OnlyKnown({"id", "default"}) && f.Number("id", &l.id, true) && f.Float("default", &l.defaultValue);
        if (ok) p->layers.push_back(l);
        return ok;
    }
    *why = "unknown command " + line.command;
    return false;
}

}  // namespace

// Adds to the project it is given without clearing it first. Lines accepted before a failing one
// remain in it.
bool ReadManifest(std::istream& in, Project* project, std::string* error) {
    return Manifest::ForEachLine(
        in, [&](const Manifest::Line& line, std::string* why) { return Apply(line, project, why); }, error);
}

}  // namespace SndProjectWriter
