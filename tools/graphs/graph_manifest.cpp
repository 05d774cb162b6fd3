// The manifest of graphfile: graph and fight-matrix blocks, one record per
// key (README.md).
#include <sstream>

#include "tools/graphs/graph_writer.h"
#include "tools/manifest/manifest_lines.h"

namespace GraphWriter {

namespace {

// The numbers of "name=a,b,c" (none when the word is missing).
bool List(const Manifest::Line& line, const char* name, std::vector<std::string>* out, std::string* why) {
    std::string text;
    // A missing word succeeds with an empty list, while a word with empty text fails. A trailing
    // comma adds no item: "1,2," gives two.
    out->clear();
    if (!line.Get(name, &text)) return true;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) out->push_back(item);
    if (out->empty()) *why = std::string("empty ") + name;
    return !out->empty();
}

bool Num(const std::string& text, uint32_t* out, std::string* why) {
    if (Manifest::Number(text, out)) return true;
    // Negative values are written as their two's complement.
    if (!text.empty() && text[0] == '-' && Manifest::Number(text.substr(1), out)) {
        *out = 0u - *out;
        // "-1" becomes 0xFFFFFFFF, which turns back into -1 where a caller casts the result to
        // int32_t.
        return true;
    }
    *why = "bad number " + text;
    return false;
}

bool Opt(const Manifest::Line& line, const char* name, uint32_t* out, std::string* why) {
    std::string text;
    // A missing word succeeds and leaves *out alone, so the caller's initial value is the default.
    return !line.Get(name, &text) || Num(text, out, why);
}

bool OptFloat(const Manifest::Line& line, const char* name, float* out, std::string* why) {
    std::string text;
    // As in Opt, a missing word keeps the value already in *out.
    if (!line.Get(name, &text) || Manifest::Float(text, out)) return true;
    *why = std::string("bad ") + name + "=" + text;
    return false;
}

// "props=id:value,..." into a group.
bool Properties(const Manifest::Line& line, Group* group, std::string* why) {
    std::vector<std::string> items;
    if (!List(line, "props", &items, why)) return false;
    for (const std::string& item : items) {
        const size_t colon = item.find(':');
        Property p;
        // The colon test comes first because substr(colon + 1) has no meaning without one. "3:0.5"
        // gives id 3 and value 0.5.
        if (colon == std::string::npos || !Num(item.substr(0, colon), &p.id, why) ||
            !Manifest::Float(item.substr(colon + 1), &p.value)) {
            *why = "bad property " + item;
            return false;
        }
        // Items before a bad one have already been added, so the group is to be dropped when this
        // returns false.
        group->properties.push_back(p);
    }
    return true;
}

// One block of the manifest while it is being read. The fight flag says which of graph and
// matrices is filled and later written; the other keeps its defaults.
struct Pending {
    uint32_t key = 0;
    bool fight = false;
    Graph graph;
    FightMatrixFile matrices;
};

// Applies one line to the open graph. Clips and poses are appended in manifest order, and bind and
// group lines attach to the latest clip, so the order of lines matters.
bool GraphLine(const Manifest::Line& line, Graph& g, std::string* why) {
    const std::string& c = line.command;
    if (c == "enum" || c == "property") {
        uint32_t table = 0;
        if (line.words.size() < 2 || !Num(line.words[0], &table, why) || table > 63) {
            *why = c + " needs a table below 64 and names";
            return false;
        }
        // A name's id is its position in the table, so the order of names counts and several lines
        // for one table continue the numbering. A repeated name takes another slot.
        for (size_t i = 1; i < line.words.size(); ++i) {
            if (c == "enum") {
                g.AddEnumName(table, line.words[i]);
            } else {
                g.AddPropertyName(table, line.words[i]);
            }
        }
        return true;
    }
    if (c == "recognised") {
        uint32_t group = 0, property = 0;
        if (line.words.size() != 2 || !Num(line.words[0], &group, why) || !Num(line.words[1], &property, why)) {
            *why = "recognised needs a group id and a property id";
            return false;
        }
        // The casts let a manifest write -1, which Num delivers as 0xFFFFFFFF.
        g.recognised.emplace_back(static_cast<int32_t>(group), static_cast<int32_t>(property));
        return true;
    }
    if (c == "clip") {
        Clip clip;
        if (!Opt(line, "id", &clip.id, why)) return false;
        line.Get("name", &clip.name);
        line.Get("short", &clip.shortName);
        // The bare word "related" only sets the flag; the related numbers keep the zeros of a new
        // Clip.
        for (const std::string& w : line.words) clip.hasRelated = clip.hasRelated || w == "related";
        g.clips.push_back(clip);
        return true;
    }
    if (c == "bind" || c == "group") {
        if (g.clips.empty()) {
            *why = c + " before a clip";
            return false;
        }
        // This reference holds for the current line only, since a later clip line may move the
        // vector's elements.
        Clip& clip = g.clips.back();
        if (c == "group") {
            Group group;
            // Cast to int32_t this is -1, the id a Group has by default.
            uint32_t id = 0xFFFFFFFFu;
            if (!Opt(line, "id", &id, why) || !Properties(line, &group, why)) return false;
            group.id = static_cast<int32_t>(id);
            clip.groups.push_back(group);
            return true;
        }
        TriggerBind bind;
        uint32_t high = 0, low = 0;
        std::vector<std::string> analogs;
        if (!Opt(line, "high", &high, why) || !Opt(line, "low", &low, why) || !List(line, "analog", &analogs, why))
            return false;
        // Only the low 8 bits are kept, so -1 is stored as 255.
        bind.high = static_cast<uint8_t>(high);
        bind.low = static_cast<uint8_t>(low);
        for (const std::string& item : analogs) {
            // An item is "key:value:f". In "5:2:0.5" the colons are at 1 and 3, which gives key 5,
            // value 2 and f 0.5. With one colon or none both searches return the same position,
            // and the item is refused.
            const size_t a = item.find(':'), b = item.rfind(':');
            uint32_t key = 0;
            Analog entry;
            if (a == b || !Num(item.substr(0, a), &key, why) || !Num(item.substr(a + 1, b - a - 1), &entry.value, why) ||
                !Manifest::Float(item.substr(b + 1), &entry.f)) {
                *why = "bad analog " + item;
                return false;
            }
            entry.key = static_cast<int32_t>(key);
            bind.analogs.push_back(entry);
        }
        clip.binds.push_back(bind);
        return true;
    }
    if (c == "pose") {
        Pose pose;
        uint32_t tag = 0, fight = 0, group = 0xFFFFFFFFu;
        if (!Opt(line, "tag", &tag, why) || !Opt(line, "fight", &fight, why) || !Opt(line, "group", &group, why) ||
            !Properties(line, &pose.group, why))
            return false;
        pose.tag = static_cast<uint16_t>(tag);
        pose.fightByte = static_cast<uint8_t>(fight);
        line.Get("name", &pose.name);
        std::string ignored;
        // The word group both gives the id and switches the group on. Without it the props are
        // still parsed, but WritePose leaves them out.
        pose.hasGroup = line.Get("group", &ignored);
        pose.group.id = static_cast<int32_t>(group);
        g.poses.push_back(pose);
        return true;
    }
    *why = "unknown command " + c;
    return false;
}

bool FightLine(const Manifest::Line& line, FightMatrixFile& f, std::string* why) {
    if (line.command != "matrix") {
        *why = "unknown command " + line.command;
        return false;
    }
    FightMatrix m;
    std::string name;
    line.Get("name", &name);
    // The name field has 8 bytes: longer names are cut, shorter ones end in zeros, and a name of
    // exactly 8 has no terminator.
    for (size_t i = 0; i < name.size() && i < sizeof(m.name); ++i) m.name[i] = name[i];
    std::vector<std::string> values;
    if (!List(line, "values", &values, why) || values.size() > 4) {
        // List may already have given its own reason, which must not be overwritten.
        if (why->empty()) *why = "values takes at most 4 numbers";
        return false;
    }
    // Values that are not listed stay 0.
    for (size_t i = 0; i < values.size(); ++i) {
        if (!Num(values[i], &m.values[i], why)) return false;
    }
    uint32_t a = 0, b = 0;
    if (!Opt(line, "a", &m.first[0], why) || !Opt(line, "b", &m.first[1], why) || !OptFloat(line, "f", &m.f, why) ||
        !Opt(line, "last", &m.last, why) || !Opt(line, "x", &a, why) || !Opt(line, "y", &b, why))
        return false;
    m.bytes[0] = static_cast<uint8_t>(a);
    m.bytes[1] = static_cast<uint8_t>(b);
    f.matrices.push_back(m);
    return true;
}

}  // namespace

bool BuildFromManifest(const std::string& path, Form form, std::vector<std::pair<uint32_t, Bytes>>* records,
                       std::string* error) {
    // Blocks are collected here and written after the whole manifest has been read, so a faulty
    // line leaves *records untouched.
    std::vector<Pending> pending;
    bool open = false;
    auto apply = [&](const Manifest::Line& line, std::string* why) -> bool {
        const std::string& c = line.command;
        if (c == "graph" || c == "fight") {
            Pending p;
            p.fight = c == "fight";
            // The test of open comes first, so a nested block is reported as such even when its
            // key is bad too. Num's own message wins over the general one.
            if (open || line.words.empty() || !Num(line.words[0], &p.key, why)) {
                if (why->empty()) *why = open ? c + " inside a block" : c + " needs a key";
                return false;
            }
            if (p.fight) {
                std::vector<std::string> extra;
                if (!Opt(line, "version", &p.matrices.version, why) ||
                    !Opt(line, "default", &p.matrices.defaultPose, why) ||
                    !Opt(line, "second", &p.matrices.second, why) || !List(line, "extra", &extra, why))
                    return false;
                for (const std::string& item : extra) {
                    uint32_t value = 0;
                    if (!Num(item, &value, why)) return false;
                    p.matrices.extra.push_back(value);
                }
            } else if (!Opt(line, "version", &p.graph.version, why) ||
                       !Opt(line, "fight", &p.graph.fightMatrixKey, why)) {
                return false;
            }
            // One limit serves both kinds of block. A version of -1 arrives as 0xFFFFFFFF and is
            // refused here as well.
            if ((p.fight ? p.matrices.version : p.graph.version) > 8) {
                *why = "version above 8";
                return false;
            }
            pending.push_back(std::move(p));
            open = true;
            return true;
        }
        if (!open) {
            *why = c + " outside a block";
            return false;
        }
        if (c == "end") {
            // The finished block stays in pending; closing it only makes the next line start a new
            // one.
            open = false;
            return true;
        }
        // There is a last element here, because open becomes true only after a push.
        Pending& p = pending.back();
        return p.fight ? FightLine(line, p.matrices, why) : GraphLine(line, p.graph, why);
    };
    if (!Manifest::ForEachLineOfFile(path, apply, error)) return false;
    if (open) {
        *error = "the last block has no end";
        return false;
    }
    // Records are appended in manifest order, and blocks with the same key are not merged. The
    // form affects graphs only.
    for (const Pending& p : pending) records->emplace_back(p.key, p.fight ? Write(p.matrices) : Write(p.graph, form));
    return true;
}

}  // namespace GraphWriter
