// The readable manifest of the object writer (format in README.md).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/object/bone_writer.h"
#include "tools/object/effects_writer.h"
#include "tools/object/object_writer.h"

namespace ObjWriter {
namespace {

using Manifest::Float;
using Manifest::Floats;
using Manifest::Number;

// Appends one byte per pair of digits, so "7fA0" adds 0x7F and 0xA0. An odd length is refused
// before anything is added, but a bad pair leaves the bytes of the earlier pairs in out.
bool Hex(const std::string& text, Bytes* out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t v;
        // The prefix makes Number read the two digits as hexadecimal; two digits cannot exceed
        // 255, so the cast below loses nothing.
        if (!Number("0x" + text.substr(i, 2), &v)) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

using Manifest::Line;

// Turns manifest lines into records, one line at a time. Apply writes the one-line records at
// once, while object and action open a block whose lines fill m_object or m_action until end
// writes the result to m_out. m_in tells which handler gets the next line. Blocks do not nest:
// inside one, a new record's command is just an unknown field.
class Parser {
public:
    // Both pointers are borrowed and must outlive the parser. refs may be null, which turns off
    // the collecting of references; out may not.
    Parser(Form form, std::vector<std::pair<uint32_t, Bytes>>* out, std::map<uint32_t, std::vector<uint32_t>>* refs)
        : m_form(form), m_out(out), m_refs(refs) {}

    bool Run(std::istream& in, std::string* error) {
        if (!Manifest::ForEachLine(in, [this](const Line& line, std::string* why) { return Apply(line, why); },
                                   error)) {
            return false;
        }
        // A block's record is written by its end line, so a manifest that stops inside a block
        // would otherwise lose that record silently.
        if (m_in != None) {
            *error = "the last block has no end";
            return false;
        }
        return true;
    }

private:
    // None is the state between records. The last name is not plain Action because that enumerator
    // would hide the Action type that m_action needs.
    enum Block { None, Object, ActionBlock };

    // A missing option counts as success and leaves *out as it was, so the caller's initial value
    // is the default. False means the option was present but not a number, with *why filled in.
    bool U(const Line& l, const std::string& name, uint32_t* out, std::string* why) {
        std::string v;
        if (!l.Get(name, &v)) return true;
        if (!Number(v, out)) {
            *why = "bad number for " + name;
            return false;
        }
        return true;
    }
    // Demands exactly count words and appends their values, so callers pass an empty vector and
    // may then index it up to count without further checks.
    bool Values(const Line& l, size_t count, std::vector<float>* out, std::string* why) {
        if (l.words.size() != count) {
            *why = l.command + " takes " + std::to_string(count) + " numbers";
            return false;
        }
        for (const std::string& w : l.words) {
            float f;
            if (!Float(w, &f)) {
                *why = "bad number " + w;
                return false;
            }
            out->push_back(f);
        }
        return true;
    }

    // An open block takes the line first. Outside a block the key is checked before the command,
    // so an unknown command without a key is reported as a missing key.
    bool Apply(const Line& l, std::string* why) {
        if (m_in == Object) return ApplyObject(l, why);
        if (m_in == ActionBlock) return ApplyAction(l, why);
        uint32_t key = 0;
        if (l.words.empty() || !Number(l.words[0], &key)) {
            *why = "a record starts with its key";
            return false;
        }
        m_key = key;
        std::vector<uint32_t> keys;
        // Words after the key are read as keys for gol and kit alone, since other commands give
        // them another form, such as the shape's bone:canal:visual.
        for (size_t i = 1; i < l.words.size() && (l.command == "gol" || l.command == "kit"); ++i) {
            uint32_t k;
            if (!Number(l.words[i], &k)) {
                *why = "bad key " + l.words[i];
                return false;
            }
            keys.push_back(k);
        }
        if (l.command == "object") {
            // Starts from the defaults again, so no field of the previous object carries over into
            // this one.
            m_object = GameObject{};
            m_in = Object;
            return true;
        }
        if (l.command == "action") {
            m_action = Action{};
            uint32_t byte = 0;
            if (!U(l, "byte", &byte, why)) return false;
            m_action.actionByte = static_cast<uint8_t>(byte);
            m_in = ActionBlock;
            return true;
        }
        // Refer leaves out 0 and kNoKey, but the writers below get the list as it was given, with
        // those entries in place.
        if (l.command == "gol" || l.command == "kit") Refer(key, keys);
        if (l.command == "gol") {
            m_out->push_back({key, WriteObjectList(keys, m_form)});
            return true;
        }
        if (l.command == "kit") {
            m_out->push_back({key, WriteActionKit(keys, m_form)});
            return true;
        }
        if (l.command == "shape") {
            std::vector<ShapeEntry> entries;
            for (size_t i = 1; i < l.words.size(); ++i) {
                // The parts are read into 32-bit variables so that the range test sees the full
                // values before they are narrowed to bytes. "5:2:7" is bone 5, canal 2, visual 7.
                uint32_t bone, canal, visual;
                std::istringstream parts(l.words[i]);
                std::string a, b, c;
                // The third getline has no ':' delimiter and takes all that is left, so a fourth
                // part stays in c for Number to judge instead of being dropped.
                if (!std::getline(parts, a, ':') || !std::getline(parts, b, ':') || !std::getline(parts, c) ||
                    !Number(a, &bone) || !Number(b, &canal) || !Number(c, &visual) || bone >= 64 || canal > 255 ||
                    visual > 255) {
                    *why = "a shape entry is bone:canal:visual, the bone below 64";
                    return false;
                }
                entries.push_back({static_cast<uint8_t>(bone), static_cast<uint8_t>(canal), static_cast<uint8_t>(visual)});
            }
            m_out->push_back({key, WriteShape(entries)});
            return true;
        }
        if (l.command == "skeleton") {
            SkeletonInfo info;
            // U writes 32 bits and info.version has 16, so the value passes through a wider local
            // that starts at the default.
            uint32_t version = info.version;
            std::string text;
            if (!U(l, "version", &version, why)) return false;
            info.version = static_cast<uint16_t>(version);
            // Both options are comma-separated byte lists parsed alike; the name picks the vector
            // that takes the values. An absent option leaves its vector untouched.
            for (const char* name : {"mirror", "lod"}) {
                if (!l.Get(name, &text)) continue;
                std::istringstream values(text);
                std::string v;
                while (std::getline(values, v, ',')) {
                    uint32_t n;
                    if (!Number(v, &n) || n > 255) {
                        *why = std::string("bad ") + name + " value " + v;
                        return false;
                    }
                    (std::string(name) == "mirror" ? info.mirror : info.lod).push_back(static_cast<uint8_t>(n));
                }
            }
            m_out->push_back({key, WriteSkeletonInfo(info)});
            return true;
        }
        if (l.command == "group") {
            // Without list= the group is still written, with kNoKey as its list. Refer then drops
            // that key, and the group gets an entry with no references.
            uint32_t list = kNoKey;
            uint32_t flags = 0;
            if (!U(l, "list", &list, why) || !U(l, "flags", &flags, why)) return false;
            Refer(key, {list});
            m_out->push_back({key, WriteGroup(list, flags, m_form)});
            return true;
        }
        *why = "unknown command " + l.command;
        return false;
    }

    // Each line sets a field of m_object or appends to one of its lists, and nothing is written
    // before end. For a single field the last line wins; gizmos and modifiers pile up in line
    // order.
    bool ApplyObject(const Line& l, std::string* why) {
        GameObject& g = m_object;
        uint32_t v = 0;
        std::vector<float> f;
        // Shared by the fields that take a single number: it writes straight to the field and
        // refuses both missing and extra words.
        auto one = [&](uint32_t* out) {
            if (l.words.size() != 1 || !Number(l.words[0], out)) {
                *why = l.command + " takes one number";
                return false;
            }
            return true;
        };
        if (l.command == "end") {
            // The key comes from the line that opened the block, kept in m_key, because the end
            // line carries none. Going back to None lets Apply accept the next record.
            Refer(m_key, References(g));
            m_out->push_back({m_key, WriteGameObject(g, m_form)});
            m_in = None;
            return true;
        }
        if (l.command == "version") return one(&g.version);
        if (l.command == "identity") return one(&g.identity);
        if (l.command == "status") return one(&g.statusWord);
        if (l.command == "name") {
            g.name = l.words.empty() ? "" : l.words[0];
            return true;
        }
        if (l.command == "misc" || l.command == "visibility" || l.command == "lod" || l.command == "process") {
            if (!one(&v)) return false;
            // The outer test admits just these four commands, so the last branch can only be
            // process. The reference lets one assignment serve all four byte fields.
            uint8_t& slot = l.command == "misc"         ? g.misc
                            : l.command == "visibility" ? g.visibility
                            : l.command == "lod"        ? g.lod
                                                        : g.process;
            slot = static_cast<uint8_t>(v);
            return true;
        }
        if (l.command == "position") {
            if (!Values(l, 3, &f, why)) return false;
            // The type is set together with the translation; an object without a position line
            // keeps the defaults of both.
            g.global.t = {f[0], f[1], f[2]};
            g.global.type = 0x2;
            return true;
        }
        if (l.command == "box") {
            if (!Values(l, 6, &f, why)) return false;
            g.boxMin = {f[0], f[1], f[2]};
            g.boxMax = {f[3], f[4], f[5]};
            return true;
        }
        if (l.command == "visual") {
            // The chain stops at the first bad number, with *why set by U; options that are not
            // given keep their present values.
            return U(l, "gro", &g.visual.groKey, why) && U(l, "material", &g.visual.materialKey, why) &&
                   U(l, "flags", &g.visual.flags, why) && U(l, "texture", &g.visual.textureKey, why) &&
                   U(l, "draw", &g.visual.drawWord, why) && U(l, "ambient", &g.visual.ambientKey, why);
        }
        if (l.command == "father") {
            if (l.words.empty() || !Number(l.words[0], &g.fatherKey)) {
                *why = "father takes a key and the local position";
                return false;
            }
            // A line without the leading key, so that Values can count the three coordinates. It
            // keeps the command, which makes a wrong count read "father takes 3 numbers". A key
            // alone is accepted and leaves the local matrix as it is.
            Line rest{l.command, {l.words.begin() + 1, l.words.end()}};
            if (rest.words.empty()) return true;
            if (!Values(rest, 3, &f, why)) return false;
            g.local.t = {f[0], f[1], f[2]};
            g.local.type = 0x2;
            return true;
        }
        if (l.command == "kit") return one(&g.kitKey);
        if (l.command == "gizmo") {
            // A gizmo on a bone (identity 0x1200000): the bone object and its matrix.
            BoneGizmo b;
            if (!U(l, "object", &b.objectKey, why) || !U(l, "matrix", &b.matrixId, why)) return false;
            // This does not touch g.identity, so the bits named above have to come from the
            // identity line.
            g.boneGizmos.push_back(b);
            return true;
        }
        if (l.command == "anim") {
            // The default animation, shape, skeleton model and skeleton information.
            if (l.words.size() != 4) {
                *why = "anim takes four keys";
                return false;
            }
            for (size_t i = 0; i < 4; ++i) {
                if (!Number(l.words[i], &g.animWords[i])) {
                    *why = "bad key " + l.words[i];
                    return false;
                }
            }
            return true;
        }
        if (l.command == "extended") {
            // These two fields are narrower than the 32 bits U writes. The locals start from the
            // present values, so an option that is not given is cast back unchanged.
            uint32_t priority = g.extended.priority;
            uint32_t capacities = g.extended.capacities;
            if (!U(l, "priority", &priority, why) || !U(l, "capacities", &capacities, why) ||
                !U(l, "order", &g.extended.orderWord, why) || !U(l, "group", &g.extended.groupKey, why) ||
                !U(l, "instance", &g.extended.instanceKey, why)) {
                return false;
            }
            g.extended.priority = static_cast<uint8_t>(priority);
            g.extended.capacities = static_cast<uint16_t>(capacities);
            return true;
        }
        // The bone modifiers get the line first. A false return is an error in a line they
        // recognised, while bone says whether the line was theirs; if not, the tests below go on
        // with it.
        bool bone = false;
        if (!BoneModifierFromLine(l, &g.extended.modifiers, &bone, why)) return false;
        if (bone) return true;
        // The raw way in: the record's bytes are given in hexadecimal and stored without any check
        // of their content against the type. Without record= the modifier keeps the record it
        // starts with.
        if (l.command == "modifier") {
            Modifier m;
            std::string hex;
            if (!U(l, "type", &m.type, why) || !U(l, "flags", &m.fileFlags, why) ||
                !U(l, "mask", &m.targetMask, why))
                return false;
            if (l.Get("record", &hex) && !Hex(hex, &m.record)) {
                *why = "record takes hexadecimal bytes";
                return false;
            }
            g.extended.modifiers.push_back(m);
            return true;
        }
        if (l.command == "wind") {
            Wind w;
            // s refers into w, so what is parsed through it is part of the w handed to
            // WindModifier below.
            WindSource& s = w.source;
            if (!U(l, "version", &w.version, why) || !U(l, "sourceversion", &s.version, why) ||
                !U(l, "start", &w.startEvent, why) || !U(l, "stop", &w.stopEvent, why) ||
                !U(l, "noshelter", &s.noShelterTest, why) || !U(l, "follow", &s.followOwner, why)) {
                return false;
            }
            // Pairs each option name with the field it fills, so a new float option needs one more
            // row and no new code. An absent option keeps the field's default.
            const std::pair<const char*, float*> floats[] = {
                {"min", &s.minStrength},      {"max", &s.maxStrength},       {"ajitter", &s.amplitudeJitter},
                {"bias", &s.bias},            {"pjitter", &s.periodJitter},  {"freq", &s.frequency},
                {"width", &s.halfWidth},      {"depth", &s.halfDepth},       {"swing", &s.swingAmplitude},
                {"swingfreq", &s.swingFrequency}, {"near", &s.nearDistance}, {"far", &s.farDistance}};
            for (const auto& [name, slot] : floats) {
                std::string text;
                if (l.Get(name, &text) && !Float(text, slot)) {
                    *why = std::string("bad number for ") + name;
                    return false;
                }
            }
            g.extended.modifiers.push_back(WindModifier(w));
            return true;
        }
        if (l.command == "disturber") {
            Disturber d;
            if (!U(l, "version", &d.version, why) || !U(l, "random", &d.randomMode, why) ||
                !U(l, "particles", &d.particles, why) || !U(l, "grass", &d.grass, why))
                return false;
            // Checked before the floats are read and before anything is added, so a refused
            // version leaves the modifier list unchanged.
            if (d.version > 11) {
                *why = "disturber version is 0 to 11";
                return false;
            }
            // The particle values are told apart by index: pradius is 0, front 1, and so on to
            // sidemax at 6. Changing an index here moves the value to another place in the array.
            const std::pair<const char*, float*> floats[] = {
                {"factor", &d.strengthFactor}, {"amplitude", &d.randomAmplitude}, {"period", &d.randomPeriod},
                {"pradius", &d.particle[0]},   {"front", &d.particle[1]},         {"frontspin", &d.particle[2]},
                {"side", &d.particle[3]},      {"sidespin", &d.particle[4]},      {"sidemin", &d.particle[5]},
                {"sidemax", &d.particle[6]},   {"radius", &d.grassRadius},        {"bend", &d.grassValue4},
                {"lift", &d.grassHeight}};
            for (const auto& [name, slot] : floats) {
                std::string text;
                if (l.Get(name, &text) && !Float(text, slot)) {
                    *why = std::string("bad number for ") + name;
                    return false;
                }
            }
            g.extended.modifiers.push_back(DisturberModifier(d));
            return true;
        }
        if (l.command == "cfx") {
            // Builds a character effect with one group, holding at most one particle and one
            // alpha. Both parts are optional, and CharacterFx's default version is used.
            CharacterFx fx;
            CfxGroup group;
            if (!U(l, "group", &group.id, why)) return false;
            std::string text;
            if (l.Get("sparks", &text)) {
                CfxParticle p;
                // Sparks have id 1 and the flash id 2; the group's links name them by these ids,
                // so a definition and its link must agree.
                p.id = 1;
                // Read as a float because -1 is a legal canal and U yields unsigned numbers. The
                // cast below drops a fraction, so 2.7 becomes 2.
                float canal = -1.0f;
                if (!U(l, "sparks", &p.objectKey, why) || (l.Get("canal", &text) && !Float(text, &canal)) ||
                    !(canal >= -1.0f && canal < 256.0f) || (l.Get("offset", &text) && !Floats(text, p.offset.data(), 3))) {
                    *why = "cfx sparks=<particle object key> [canal=<-1 to 255>] [offset=<x>,<y>,<z>]";
                    return false;
                }
                p.canal = static_cast<int32_t>(canal);
                fx.particles.push_back(p);
                group.particles.push_back({p.id, 0.0f, 0.0f, 0});
            }
            if (l.Get("flash", &text)) {
                CfxAlpha a;
                a.id = 2;
                a.flags = 0x40;  // the layer's alpha byte
                float f[3];
                // Takes exactly start, end and seconds: flash=255,0,1.5 goes from 255 to 0 with a
                // duration of 1.5. The negated tests refuse NaN as well, and the range check comes
                // before the casts to integers.
                if (!Floats(text, f, 3) || !(f[0] >= 0.0f && f[0] <= 255.0f) || !(f[1] >= 0.0f && f[1] <= 255.0f) ||
                    !(f[2] >= 0.0f) || !U(l, "layer", &a.level, why)) {
                    *why = "cfx flash=<start 0-255>,<end 0-255>,<seconds> [layer=<n>]";
                    return false;
                }
                a.start = static_cast<int32_t>(f[0]);
                a.end = static_cast<int32_t>(f[1]);
                a.duration = f[2];
                fx.alphas.push_back(a);
                group.alphas.push_back({a.id, 0.0f, 0.0f, 0});
            }
            // push_back copies the group, so this has to come after the links are added; later
            // changes to group would not reach fx.
            fx.groups.push_back(group);
            Modifier m;
            m.type = kCharacterFxType;
            // The record becomes bytes here, not at end, so the form already matters at this line.
            m.record = WriteCharacterFx(fx, m_form);
            // An identity line replaces the whole word, so one that comes after cfx must include
            // this bit itself.
            g.identity |= 0x2000;  // modifiers live in the extended part
            g.extended.modifiers.push_back(m);
            return true;
        }
        if (l.command == "staticwind") {
            uint32_t source = kNoKey;
            if (!U(l, "source", &source, why)) return false;
            // The bit is added to misc, which a later misc line would overwrite as a whole; such a
            // line has to carry 0x10. A second staticwind replaces the first source.
            g.misc |= 0x10;
            g.extended.staticWind = WriteStaticWind(source);
            return true;
        }
        if (l.command == "sectoelement") {
            SectoElement e;
            if (!U(l, "version", &e.version, why) || !U(l, "kind", &e.kind, why) || !U(l, "flags", &e.flags, why) ||
                !U(l, "first", &e.firstKey, why) || !U(l, "second", &e.secondKey, why) ||
                !U(l, "firstdepth", &e.firstDepth, why) || !U(l, "seconddepth", &e.secondDepth, why)) {
                return false;
            }
            g.extended.modifiers.push_back(SectoElementModifier(e));
            return true;
        }
        *why = "unknown object field " + l.command;
        return false;
    }

    // Items are gathered in m_action in line order, and each transition joins the latest item, so
    // the order of lines carries meaning. As with objects, end writes the record and closes the
    // block.
    bool ApplyAction(const Line& l, std::string* why) {
        if (l.command == "end") {
            Refer(m_key, References(m_action));
            m_out->push_back({m_key, WriteAction(m_action, m_form)});
            m_in = None;
            return true;
        }
        if (l.command == "item") {
            if (m_action.items.size() == 255) {
                *why = "an action holds at most 255 items";
                return false;
            }
            ActionItem item;
            std::string text;
            // Wide copies of the narrow fields, since U writes 32 bits; they start at the item's
            // defaults, which an absent option therefore keeps.
            uint32_t a = item.a, c = item.c, word = item.word;
            if (l.Get("freq", &text) && !Float(text, &item.frequency)) {
                *why = "bad frequency";
                return false;
            }
            if (l.Get("lists", &text)) {
                std::istringstream keys(text);
                std::string k;
                // The index is tested before the read, so reading stops after eight keys and
                // trackLists is never overrun. With fewer, as in lists=5,9, the first two slots
                // are set and the rest keep their defaults.
                for (size_t i = 0; i < 8 && std::getline(keys, k, ','); ++i) {
                    if (!Number(k, &item.trackLists[i])) {
                        *why = "bad track-list key " + k;
                        return false;
                    }
                }
            }
            if (!U(l, "repeat", &a, why) || !U(l, "flag", &c, why) || !U(l, "word", &word, why) ||
                !U(l, "shape", &item.shapeKey, why)) {
                return false;
            }
            item.a = static_cast<uint8_t>(a);
            item.c = static_cast<uint8_t>(c);
            item.word = static_cast<uint16_t>(word);
            m_action.items.push_back(item);
            return true;
        }
        if (l.command == "transition") {
            // back() on an empty vector is undefined, so a transition before the first item has to
            // be refused here.
            if (m_action.items.empty()) {
                *why = "a transition belongs to the item before it";
                return false;
            }
            Transition t;
            // target starts from the transition's own default, whereas flags and blend start at 0
            // when they are not given.
            uint32_t target = t.target, flags = 0, blend = 0;
            if (!U(l, "to", &t.destination, why) || !U(l, "target", &target, why) || !U(l, "flags", &flags, why) ||
                !U(l, "blend", &blend, why)) {
                return false;
            }
            t.target = static_cast<uint16_t>(target);
            t.flags = static_cast<uint8_t>(flags);
            t.blend = static_cast<uint8_t>(blend);
            m_action.items.back().transitions.push_back(t);
            return true;
        }
        *why = "unknown action field " + l.command;
        return false;
    }

    // Adds the keys a record points to under the record's own key. The entry is created even if no
    // key is kept. 0 and kNoKey are skipped and duplicates stay: 7, 0, 7 gives 7, 7.
    void Refer(uint32_t key, const std::vector<uint32_t>& keys) {
        if (m_refs == nullptr) return;
        std::vector<uint32_t>& into = (*m_refs)[key];
        for (uint32_t k : keys) {
            if (k != 0 && k != kNoKey) into.push_back(k);
        }
    }

    Form m_form;
    std::vector<std::pair<uint32_t, Bytes>>* m_out;
    std::map<uint32_t, std::vector<uint32_t>>* m_refs;
    // Changes to a block at object or action, and back to None at end; Run relies on it to notice
    // a block left open.
    Block m_in = None;
    // Holds the key of the open block until its end line needs it.
    uint32_t m_key = 0;
    GameObject m_object;
    Action m_action;
};

}  // namespace

// Appends to *out without clearing it. On failure *error is set and *out may already hold the
// records that came before the bad line, so a caller should use it only when the result is true.
// Null references are allowed.
bool BuildFromManifest(const std::string& manifestPath, Form form, std::vector<std::pair<uint32_t, Bytes>>* out,
                       std::string* error, std::map<uint32_t, std::vector<uint32_t>>* references) {
    std::ifstream in(manifestPath);
    if (!in) {
        *error = "cannot open " + manifestPath;
        return false;
    }
    Parser parser(form, out, references);
    return parser.Run(in, error);
}

}  // namespace ObjWriter
