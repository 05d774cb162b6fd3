// The readable manifest of scenes (format in README.md).
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/audiodata/audiodata_writer.h"
#include "tools/collision/collision_writer.h"
#include "tools/font/font_writer.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/object/audio_writer.h"
#include "tools/object/effects_writer.h"
#include "tools/grass/gra_writer.h"
#include "tools/particles/pag_writer.h"
#include "tools/script/script_writer.h"
#include "tools/tracks/tracks_writer.h"
#include "tools/world/world_writer.h"

namespace WorldWriter {
namespace {

using Manifest::Number;

using Manifest::Floats;

// One manifest line in the layout the helpers here share: words[0] is the command, words[1] the
// key (a file name for meshes and looks), and from words[2] on come name=value settings in
// whatever order they were written. BuildFromManifest's apply step fills it from the reader's own
// line, so changing the layout means changing that step and the start index in Get together.
struct Line {
    std::vector<std::string> words;
    // Searches for the name with its equals sign, so Get("wave") does not stop at wavespeed=2:
    // "wave=" is compared with "waves" and differs. The first match wins when a word is given
    // twice. When the word is absent *value keeps what it held, and name= with nothing after it
    // counts as present with an empty text.
    bool Get(const std::string& name, std::string* value) const {
        for (size_t i = 2; i < words.size(); ++i) {
            if (words[i].rfind(name + "=", 0) == 0) {
                *value = words[i].substr(name.size() + 1);
                return true;
            }
        }
        return false;
    }
    // An absent word is a success that leaves *value alone, so the caller's initial value is the
    // default. False means the word was there but was no number: events=none gives "bad number for
    // events: none". Callers that must tell absent from given start from a value such as kNoKey
    // and compare afterwards.
    bool GetNumber(const std::string& name, uint32_t* value, std::string* error) const {
        std::string text;
        if (!Get(name, &text)) return true;
        if (Number(text, value)) return true;
        *error = "bad number for " + name + ": " + text;
        return false;
    }
};

// A bone trail (type 9): trail=<gizmo>,<width> draws a ribbon behind that
// gizmo of the object (an animated object's gizmo n is its bone n), through
// the object's material, with its option flags, ring exponent and period.
bool TrailWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    std::string text;
    // Without trail= the other trail words are not looked at, and the object is accepted as it is.
    // The wave, morph and audio helpers follow the same rule with their leading words.
    if (!line.Get("trail", &text)) return true;
    ObjWriter::Trail trail;
    float words[2];
    // The gizmo's range is tested before the cast below, as converting a float outside the
    // integer's range is undefined. Writing the tests as a negated comparison also refuses NaN,
    // which fails every ordering. A fraction is dropped by the cast: trail=8.7,0.25 names gizmo 8
    // with width 0.25.
    if (!Floats(text, words, 2) || !(words[0] >= 0.0f && words[0] < 65536.0f) || !(words[1] > 0.0f)) {
        *error = "trail=<gizmo>,<width above 0> expected";
        return false;
    }
    trail.entries.push_back({static_cast<uint32_t>(words[0]), words[1]});
    if (!line.GetNumber("trailflags", &trail.flags, error) || !line.GetNumber("trailaxis", &trail.axisMode, error) ||
        !line.GetNumber("trailexponent", &trail.exponent, error))
        return false;
    if (line.Get("trailperiod", &text) && !Manifest::Float(text, &trail.period)) {
        *error = "trailperiod=<seconds> expected";
        return false;
    }
    // Tested once after all the words are read, so one message serves both settings: trail=8,1
    // trailaxis=7 is refused with the text that begins with trailexponent=.
    if (trail.exponent < 2 || trail.exponent > 5 || trail.axisMode > 6) {
        *error = "trailexponent=<2 to 5> and trailaxis=<0 to 6> expected";
        return false;
    }
    ObjWriter::Modifier m;
    m.type = ObjWriter::kTrailType;
    // The trail is written once for each form and both records travel in the modifier, so a
    // setting added above reaches both outputs as long as it is stored in trail before this point.
    m.record = ObjWriter::WriteTrail(trail, ObjWriter::Form::Ordinary);
    m.binaryRecord = ObjWriter::WriteTrail(trail, ObjWriter::Form::Binary);
    // Bit 0x2000 announces the object's extended part, where the modifiers are. Each place here
    // that fills g.extended sets it too; the bit and the data have to go together, since the
    // loader reads by the identity bits.
    g->identity |= 0x2000;
    g->extended.modifiers.push_back(m);
    return true;
}

// Follows std::getline: an empty text gives no parts at all, "1,2," gives two parts because
// nothing follows the last separator, and "1,,2" gives three with an empty one in the middle.
// Callers that need at least one part must test for it themselves.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// A comma list of any length (at least one number).
bool FloatList(const std::string& text, std::vector<float>* out) {
    // Clearing first lets callers use one vector for several lists in a loop, as MorphWords does.
    // After a false return it may hold the numbers read before the bad one.
    out->clear();
    for (const std::string& part : Split(text, ',')) {
        float f = 0.0f;
        if (!Manifest::Float(part, &f)) return false;
        out->push_back(f);
    }
    return !out->empty();
}

// The wave modifier's words: wave=<flags> and its optional settings.
bool WaveWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    std::string text;
    if (!line.Get("wave", &text)) return true;
    ObjWriter::Wave wave;
    if (!Number(text, &wave.flags)) {
        *error = "wave=<flags> expected";
        return false;
    }
    // The pairs point straight at the wave's own arrays, so the loop below fills them in place,
    // and a range whose word is absent keeps the value the Wave was made with.
    const std::pair<const char*, std::array<float, 4>*> ranges[] = {
        {"waveamplitude", &wave.amplitude}, {"wavefrequency", &wave.frequency}, {"wavespeed", &wave.speed}};
    for (const auto& [name, range] : ranges) {
        if (!line.Get(name, &text)) continue;
        std::vector<float> v;
        // One number or four are taken, nothing between. wavespeed=2 becomes {2, 2, 1, 1}, a range
        // with equal ends and both noise values 1; wavespeed=1,3,0.5,2 is stored as written;
        // wavespeed=1,3 is refused.
        if (!FloatList(text, &v) || (v.size() != 1 && v.size() != 4)) {
            *error = std::string(name) + "=<min>[,<max>,<noise scale>,<noise rate>] expected";
            return false;
        }
        *range = v.size() == 1 ? std::array<float, 4>{v[0], v[0], 1.0f, 1.0f} : std::array<float, 4>{v[0], v[1], v[2], v[3]};
    }
    // Starts from the wave's own values so that leaving out wavecalm= writes them back unchanged
    // further down. The word sets both numbers or is refused.
    float calm[2] = {wave.calmSpeed, wave.smoothing};
    if (line.Get("wavecalm", &text) && !Floats(text, calm, 2)) {
        *error = "wavecalm=<speed>,<smoothing> expected";
        return false;
    }
    if (line.Get("waveripple", &text) && !Floats(text, wave.ripple.data(), 7)) {
        *error = "waveripple=<height>,<period>,<centre x>,<centre y>,<radius>,<ring width>,<wave number> expected";
        return false;
    }
    if (line.Get("wavephase", &text) && !Floats(text, &wave.phaseBase, 1)) {
        *error = "wavephase=<phase> expected";
        return false;
    }
    // Read as unsigned because GetNumber works on unsigned words; the cast below turns the default
    // 0xFFFFFFFF into -1.
    uint32_t element = 0xFFFFFFFFu;
    if (!line.GetNumber("waveelement", &element, error)) return false;
    wave.elementId = static_cast<int32_t>(element);
    wave.calmSpeed = calm[0];
    wave.smoothing = calm[1];
    g->identity |= 0x2000;
    g->extended.modifiers.push_back(ObjWriter::WaveModifier(wave));
    return true;
}

// A moving picture on the object's material: flashtex=<width>,<height> or
// videotex=<width>,<height>, with movieoption=<render option>.
bool MovieTexWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    const std::pair<const char*, uint32_t> kinds[] = {{"flashtex", ObjWriter::kFlashTexType},
                                                      {"videotex", ObjWriter::kVideoTexType}};
    // The two kinds are handled independently, so an object may carry both, the Flash one first in
    // its modifier list. movieoption= is read inside the loop and so applies to each of them; on a
    // line with neither kind it has no effect.
    for (const auto& [word, type] : kinds) {
        std::string text;
        if (!line.Get(word, &text)) continue;
        ObjWriter::MovieTex movie;
        float size[2];
        // A size below 1 is refused, as is a missing one: both flashtex=64 and videotex=0,32 end
        // here. The negated comparisons refuse NaN as well.
        if (!Floats(text, size, 2) || !(size[0] >= 1.0f) || !(size[1] >= 1.0f)) {
            *error = std::string(word) + "=<width>,<height> expected";
            return false;
        }
        movie.width = size[0];
        movie.height = size[1];
        if (!line.GetNumber("movieoption", &movie.renderOption, error)) return false;
        g->identity |= 0x2000;
        g->extended.modifiers.push_back(ObjWriter::MovieTexModifier(type, movie));
    }
    return true;
}

// The morphing modifier's words: morph=<point count>, its targets (each a
// run of <vertex>,<x>,<y>,<z>, targets apart by ';'), its channels (each
// <factor>,<progress>,<target>,..., apart by ';'), sweep and automatic play.
bool MorphWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    std::string text;
    if (!line.Get("morph", &text)) return true;
    ObjWriter::Morphing morph;
    if (!Number(text, &morph.pointCount)) {
        *error = "morph=<point count> expected";
        return false;
    }
    // Scratch space for both lists below; FloatList empties it for each part.
    std::vector<float> v;
    if (line.Get("morphtargets", &text)) {
        for (const std::string& part : Split(text, ';')) {
            // Each vertex takes four numbers, so the count must divide by four. The part
            // 3,0,0,1,5,0,1,0 gives indices 3 and 5 with offsets (0,0,1) and (0,1,0), which stay
            // paired by position. An empty part between two semicolons is refused, since FloatList
            // wants at least one number.
            if (!FloatList(part, &v) || v.size() % 4 != 0) {
                *error = "morphtargets=<vertex>,<x>,<y>,<z>,...;... expected";
                return false;
            }
            ObjWriter::MorphTarget target;
            for (size_t i = 0; i < v.size(); i += 4) {
                target.indices.push_back(static_cast<uint32_t>(v[i]));
                target.offsets.push_back({v[i + 1], v[i + 2], v[i + 3]});
            }
            morph.targets.push_back(target);
        }
    }
    if (line.Get("morphchannels", &text)) {
        for (const std::string& part : Split(text, ';')) {
            // The factor and progress are required, the targets are not. 0.5,1,0,2 gives factor
            // 0.5, progress 1 and the targets 0 and 2, which count the parts of morphtargets= from
            // zero.
            if (!FloatList(part, &v) || v.size() < 2) {
                *error = "morphchannels=<factor>,<progress>,<target>,...;... expected";
                return false;
            }
            ObjWriter::MorphChannel channel;
            channel.factor = v[0];
            channel.progress = v[1];
            for (size_t i = 2; i < v.size(); ++i) channel.targets.push_back(static_cast<uint32_t>(v[i]));
            morph.channels.push_back(channel);
        }
    }
    // Both values are stored below whether or not the word is given, so a line without morphsweep=
    // writes 0 and 0.
    float sweep[2] = {0.0f, 0.0f};
    if (line.Get("morphsweep", &text) && !Floats(text, sweep, 2)) {
        *error = "morphsweep=<period>,<softness> expected";
        return false;
    }
    if (line.Get("morphauto", &text) && !Floats(text, morph.automatic.data(), 4)) {
        *error = "morphauto=<min>,<max>,<noise rate>,<noise scale> expected";
        return false;
    }
    morph.sweepPeriod = sweep[0];
    morph.sweepSoftness = sweep[1];
    g->identity |= 0x2000;
    g->extended.modifiers.push_back(ObjWriter::MorphingModifier(morph));
    return true;
}

// The values of an ambiance set: flags from `flagsWord`, then
// ambmono=<strength>,<hue>,<saturation>, ambcontrast=, ambbrightness=,
// ambcolorize=<colour>, ambcolourburn=<colour>, ambsmartblur=<percent>.
bool AmbianceSetWords(const Line& line, const std::string& text, ObjWriter::AmbianceSet* set, std::string* error) {
    // Serves both the zone and the pocket. It takes the flags as text, because each has its own
    // leading word, but reads the remaining values from the line by fixed names; an object with
    // ambiance= and ambiancepocket= therefore gives both sets the same amb... values.
    uint32_t flags = 0;
    // The limit is tested on the 32-bit value before it is narrowed, so 0x10000 is refused instead
    // of turning into 0.
    if (!Number(text, &flags) || flags > 0xFFFF) {
        *error = "ambiance flags (a 16-bit word) expected";
        return false;
    }
    set->flags = static_cast<uint16_t>(flags);
    std::string value;
    if (line.Get("ambmono", &value)) {
        float mono[3];
        if (!Floats(value, mono, 3)) {
            *error = "ambmono=<strength>,<hue>,<saturation> expected";
            return false;
        }
        set->monoStrength = mono[0];
        // Hue and saturation are stored as whole words, the strength as a float:
        // ambmono=0.5,120,30.9 keeps 0.5, 120 and 30.
        set->monoWords56 = {static_cast<uint32_t>(mono[1]), static_cast<uint32_t>(mono[2])};
    }
    if ((line.Get("ambcontrast", &value) && !Floats(value, &set->contrast, 1)) ||
        (line.Get("ambbrightness", &value) && !Floats(value, &set->brightness, 1))) {
        *error = "ambcontrast=<value> and ambbrightness=<value> expected";
        return false;
    }
    // The chain stops at the first bad number, so the error names the earliest faulty word of the
    // three. Absent words pass and leave the set's own values.
    return line.GetNumber("ambcolorize", &set->colorize, error) &&
           line.GetNumber("ambcolourburn", &set->colourBurn, error) &&
           line.GetNumber("ambsmartblur", &set->smartBlur, error);
}

// The ambiance words: a zone (ambiance=<flags>, amblinks=<key>,...), a
// linker (ambiancelinker=<axis 0-2>) and a pocket
// (ambiancepocket=<flags>, pocketrange=<near>,<far>, pocketreference=<key>).
bool AmbianceWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    std::string text;
    // The zone, linker and pocket are separate tests and not alternatives: one object may have all
    // three, and they are added in this order whatever the order of the words on the line.
    if (line.Get("ambiance", &text)) {
        ObjWriter::Ambiance zone;
        if (!AmbianceSetWords(line, text, &zone.set, error)) return false;
        // Reuses text, which is possible only because the zone's flags have already been read from
        // it. The linked keys are stored as given, with no check that such objects exist in the
        // scene.
        if (line.Get("amblinks", &text)) {
            for (const std::string& part : Split(text, ',')) {
                uint32_t key = 0;
                if (!Number(part, &key)) {
                    *error = "amblinks=<key>,... expected";
                    return false;
                }
                zone.links.push_back(key);
            }
        }
        g->identity |= 0x2000;
        g->extended.modifiers.push_back({ObjWriter::kAmbianceType, 0, 0, ObjWriter::WriteAmbiance(zone), {}});
    }
    if (line.Get("ambiancelinker", &text)) {
        ObjWriter::AmbianceLinker linker;
        uint32_t axis = 0;
        if (!Number(text, &axis) || axis > 2) {
            *error = "ambiancelinker=<axis 0, 1 or 2> expected";
            return false;
        }
        linker.axis = static_cast<uint8_t>(axis);
        g->identity |= 0x2000;
        g->extended.modifiers.push_back(
            {ObjWriter::kAmbianceLinkerType, 0, 0, ObjWriter::WriteAmbianceLinker(linker), {}});
    }
    if (line.Get("ambiancepocket", &text)) {
        ObjWriter::AmbiancePocket pocket;
        if (!AmbianceSetWords(line, text, &pocket.set, error)) return false;
        // Near comes first here, the reverse of shadowrange=: pocketrange=2,10 means near 2 and
        // far 10. Without the word the pocket's own distances are written back.
        float range[2] = {pocket.nearDistance, pocket.farDistance};
        if (line.Get("pocketrange", &text) && !Floats(text, range, 2)) {
            *error = "pocketrange=<near>,<far> expected";
            return false;
        }
        pocket.nearDistance = range[0];
        pocket.farDistance = range[1];
        if (!line.GetNumber("pocketreference", &pocket.referenceKey, error)) return false;
        g->identity |= 0x2000;
        g->extended.modifiers.push_back(
            {ObjWriter::kAmbiancePocketType, 0, 0, ObjWriter::WriteAmbiancePocket(pocket), {}});
    }
    return true;
}

// Event ids apart by commas, each a play message of audio type 13.
bool SoundMessages(const std::string& text, std::vector<ObjWriter::SoundMessage>* out) {
    // Ids are added to *out as they parse, so after a failure it holds the ones before the bad id.
    // AudioWords then refuses the whole object, so the partial list goes nowhere. The text
    // 0x10,0x11 gives {0x10, 1, 13} and {0x11, 1, 13}.
    for (const std::string& part : Split(text, ',')) {
        uint32_t id = 0;
        if (!Number(part, &id)) return false;
        out->push_back({id, 1, 13});
    }
    return true;
}

// The audio words: a sound zone (soundzone=<entry radius>,<exit radius>,
// spheres about the pivot, soundentry=<event>,..., soundexit=<event>,...,
// soundzoneflags=<word>), a reverb zone (reverbzone=<type 0-28>) over the
// object's mesh and box, and a sound bank (soundbank=<key of a bank>).
bool AudioWords(const Line& line, ObjWriter::GameObject* g, std::string* error) {
    std::string text;
    if (line.Get("soundzone", &text)) {
        ObjWriter::SoundZone zone;
        float radii[2];
        std::string entry, exit;
        // Equal radii are accepted and an exit sphere inside the entry sphere is not:
        // soundzone=2,2 passes, soundzone=3,2 is refused.
        if (!Floats(text, radii, 2) || !(radii[0] > 0.0f) || radii[1] < radii[0]) {
            *error = "soundzone=<entry radius>,<exit radius> expected (the exit at least the entry)";
            return false;
        }
        if ((line.Get("soundentry", &entry) && !SoundMessages(entry, &zone.entry)) ||
            (line.Get("soundexit", &exit) && !SoundMessages(exit, &zone.exit))) {
            *error = "soundentry=<event>,... and soundexit=<event>,... expected";
            return false;
        }
        if (!line.GetNumber("soundzoneflags", &zone.flags, error)) return false;
        // Shape 2 is the sphere: the first three numbers are its centre, zero for the pivot, and
        // the fourth its radius. soundzone=2,3 gives {0,0,0,2,0,0} for entry and {0,0,0,3,0,0} for
        // exit.
        zone.entryZone = {2, {0, 0, 0, radii[0], 0, 0}};
        zone.exitZone = {2, {0, 0, 0, radii[1], 0, 0}};
        g->identity |= 0x2000;
        g->extended.modifiers.push_back({ObjWriter::kSoundZoneType, 0, 0, ObjWriter::WriteSoundZone(zone), {}});
    }
    if (line.Get("reverbzone", &text)) {
        uint32_t type = 0;
        if (!Number(text, &type) || type > 28) {
            *error = "reverbzone=<reverb type 0 to 28> expected";
            return false;
        }
        g->identity |= 0x2000;
        g->extended.modifiers.push_back(
            {ObjWriter::kReverbZoneType, 0, 0, ObjWriter::WriteReverbZone({1, type, {}}), {}});
    }
    if (line.Get("soundbank", &text)) {
        uint32_t key = 0;
        // Zero and kNoKey are refused because neither can name a bank. Whether a soundbank line
        // defines the key is not tested, so that line may come later in the manifest.
        if (!Number(text, &key) || key == 0 || key == ObjWriter::kNoKey) {
            *error = "soundbank=<key of a bank> expected";
            return false;
        }
        g->identity |= 0x2000;
        // The last list names the bank's key as a reference of the modifier. ObjWriter::References
        // then returns it ahead of the object's event tracks, which is the order the tests expect;
        // without it the bank would be named only inside the record's bytes.
        g->extended.modifiers.push_back(
            {ObjWriter::kSoundBankType, 0, 0, ObjWriter::WriteSoundBank(true, key), {}, {key}});
    }
    return true;
}

// The starting point for an object line. The identity= word supplies the first bits, and the words
// that follow only add bits to it, so a bit given by hand is not cleared again.
ObjWriter::GameObject PlainObject(uint32_t identity) {
    ObjWriter::GameObject g;
    g.identity = identity;
    return g;
}

// Builds the object in a local copy, reading the words in a fixed order, and adds it to its world
// in the last step. A return in the middle thus leaves the scene as it was, even when modifiers
// were already added to the copy. Each false return has set *error. Words that nothing here looks
// up are passed over without a message.
bool ObjectLine(const Line& line, uint32_t key, Scene* scene, std::string* error) {
    uint32_t world = 0, identity = 0, father = kNoKey;
    std::string text;
    // The world must already be in the scene, so its line has to come before those of its objects.
    // This test also makes the plain lookup at the end find an existing world instead of creating
    // one.
    if (!line.Get("world", &text) || !Number(text, &world) || scene->worlds.count(world) == 0) {
        *error = "object needs world=<key of a world above>";
        return false;
    }
    if (!line.GetNumber("identity", &identity, error) || !line.GetNumber("father", &father, error)) return false;
    ObjWriter::GameObject g = PlainObject(identity);
    // The father is stored by key alone and is not looked up, so it may be described further down.
    // Bit 0x1000 is shared: an animated object and one with dynamics set it too.
    if (father != kNoKey) {
        g.identity |= 0x1000 | 0x400000;
        g.fatherKey = father;
    }
    // The level-of-detail byte it loads with: what an object the visibility
    // pass never sees (one without a visual) keeps as its "drawn" byte.
    uint32_t lod = 0;
    if (!line.GetNumber("lod", &lod, error)) return false;
    // Tested before the value is narrowed to a byte, where 256 would become 0.
    if (lod > 255) {
        *error = "lod=<0 to 255> expected";
        return false;
    }
    g.lod = static_cast<uint8_t>(lod);
    uint32_t visual = kNoKey;
    if (!line.GetNumber("visual", &visual, error)) return false;
    uint32_t texture = kNoKey;
    if (!line.GetNumber("texture", &texture, error)) return false;
    // A texture alone is enough to give the object a visual, as is a material below. The flags set
    // here are settled further down, once draw= has been read.
    if (visual != kNoKey || texture != kNoKey) {
        g.identity |= kVisualIdentity;
        g.visual.flags = kVisualDrawFlags;
    }
    uint32_t material = kNoKey, light = kNoKey, draw = kVisualDrawFlags;
    if (!line.GetNumber("material", &material, error) || !line.GetNumber("light", &light, error) ||
        !line.GetNumber("draw", &draw, error))
        return false;
    if (material != kNoKey) {
        g.identity |= kVisualIdentity;
        g.visual.materialKey = material;
    }
    // Compares against the whole mask, because kVisualIdentity counts only when all its bits are
    // set. This also covers a visual asked for through identity=. On an object without one, draw=
    // changes nothing.
    if ((g.identity & kVisualIdentity) == kVisualIdentity) g.visual.flags = draw;
    if (light != kNoKey) {
        // A light object: the light in its extended part.
        g.identity |= 0x2000 | 0x10;
        g.extended.lightKey = light;
    }
    // Its event tracks (a track list) and its script: an instance and up
    // to three personalities, all in the extended part.
    uint32_t events = kNoKey, script = kNoKey;
    if (!line.GetNumber("events", &events, error) || !line.GetNumber("script", &script, error)) return false;
    // Event tracks and the script have a bit each besides the extended one: 0x2000000 for the
    // tracks and 0x20 for the script. An object with events= alone ends with 0x2000 and 0x2000000
    // but not 0x20.
    if (events != kNoKey) {
        g.identity |= 0x2000 | 0x2000000;
        g.extended.eventsKey = events;
    }
    if (script != kNoKey) {
        g.identity |= 0x2000 | 0x20;
        g.extended.instanceKey = script;
    }
    // Its sound roll-off: the sound engine takes the id as the roll-off of
    // the object's positioned sounds.
    uint32_t rolloff = kNoKey;
    if (!line.GetNumber("rolloff", &rolloff, error)) return false;
    if (rolloff != kNoKey) {
        g.identity |= 0x2000 | 0x20000000;
        g.extended.soundRolloff = ObjWriter::WriteSoundRolloff(0, rolloff);
    }
    if (line.Get("personalities", &text)) {
        std::stringstream in(text);
        std::string part;
        uint32_t personality = 0;
        // Keys are collected first and counted afterwards, so a bad key is reported before a wrong
        // count: four good keys fail with the one-to-three message, 0x1,x with the other. An empty
        // personalities= gives no keys and fails the count.
        while (std::getline(in, part, ',')) {
            if (!Number(part, &personality)) {
                *error = "personalities=<key>[,<key>...] expected";
                return false;
            }
            g.extended.personalities.push_back(personality);
        }
        if (g.extended.personalities.empty() || g.extended.personalities.size() > 3) {
            *error = "personalities names one to three keys";
            return false;
        }
        g.identity |= 0x2000;
        g.extended.aiDataFlags |= 0x1;
    }
    // A wind source: a steady wind of that strength along the object's +y,
    // felt everywhere; and an object feeling the wind of such a source.
    if (line.Get("wind", &text)) {
        ObjWriter::Wind w;
        if (!Manifest::Float(text, &w.source.minStrength)) {
            *error = "wind=<strength> expected";
            return false;
        }
        // Equal minimum and maximum make the wind steady, so a change to one of them has to be
        // made to both.
        w.source.maxStrength = w.source.minStrength;
        w.source.farDistance = 1000.0f;
        w.source.halfWidth = w.source.halfDepth = 1000.0f;
        w.source.noShelterTest = 1;
        g.identity |= 0x2000;
        g.extended.modifiers.push_back(ObjWriter::WindModifier(w));
    }
    uint32_t windSource = kNoKey;
    if (!line.GetNumber("staticwind", &windSource, error)) return false;
    if (windSource != kNoKey) {
        // The source's key goes into a field of its own and not into a modifier, and bit 0x10 of
        // misc goes with it. The source is not looked up here.
        g.identity |= 0x2000;
        g.misc |= 0x10;
        g.extended.staticWind = ObjWriter::WriteStaticWind(windSource);
    }
    // A visibility sector over the object's box: the objects in it are culled
    // through it, and the lightmapped scenery it holds lights what stands on it.
    if (line.Get("sector", &text)) {
        if (text != "on") {
            *error = "sector=on expected";
            return false;
        }
        g.identity |= 0x2000;
        g.extended.modifiers.push_back(ObjWriter::SectoElementModifier(ObjWriter::SectoElement{}));
    }
    // A disturber: the object bends the grass within this radius as it moves.
    if (line.Get("disturber", &text)) {
        ObjWriter::Disturber d;
        d.grass = 1;
        if (!Manifest::Float(text, &d.grassRadius) || !(d.grassRadius > 0.0f)) {
            *error = "disturber=<grass radius above 0> expected";
            return false;
        }
        g.identity |= 0x2000;
        g.extended.modifiers.push_back(ObjWriter::DisturberModifier(d));
    }
    if (visual != kNoKey) g.visual.groKey = visual;
    // The visual's own vertex colours, drawn in place of its mesh's.
    if (line.Get("colours", &text)) {
        // The colours are parsed before the test for a visual, so a bad colour word is the first
        // thing reported. That test has to stay below the visual, texture and material words, as
        // any of them can provide the visual that the colours need.
        for (const std::string& part : Split(text, ',')) {
            uint32_t colour = 0;
            if (!Number(part, &colour)) {
                *error = "colours=<colour word>,... expected";
                return false;
            }
            g.visual.colours.push_back(colour);
        }
        if ((g.identity & kVisualIdentity) != kVisualIdentity) {
            *error = "colours= needs a visual";
            return false;
        }
    }
    if (texture != kNoKey) {
        // The texture the object's visual names (listed when it loads).
        g.visual.textureKey = texture;
    }
    // An animated object: its action kit and the keys of its default
    // animation, shape, skeleton group and skeleton information.
    uint32_t kit = 0;
    // Here 0 stands for no kit, unlike most keys of this method, which use kNoKey for absent.
    if (!line.GetNumber("kit", &kit, error)) return false;
    if (kit != 0) g.kitKey = kit;
    if (line.Get("anim", &text)) {
        std::stringstream in(text);
        std::string part;
        // Asks for one part for each word of animWords, so a short list is refused when getline
        // runs out. Text after the last word needed is not looked at.
        for (uint32_t& word : g.animWords) {
            if (!std::getline(in, part, ',') || !Number(part, &word)) {
                *error = "anim=<animation>,<shape>,<skeleton group>,<skeleton information> expected";
                return false;
            }
        }
    }
    // Either word alone makes the object an animated one, so anim= without kit= sets the same
    // bits.
    if (kit != 0 || line.Get("anim", &text)) g.identity |= 0x1000 | 0x2 | 0x4000000;
    // Collision: colmap=mesh gives the object a collision map that names no
    // cob, which the engine builds from the object's visual mesh when the
    // object's references resolve.
    if (line.Get("colmap", &text)) {
        if (text != "mesh") {
            *error = "colmap=mesh expected";
            return false;
        }
        // Bit 0x100 stands for the map and 0x200, further down, for the collision instance. An
        // object may have both; the status bit they share is simply set twice.
        g.identity |= 0x2000 | 0x100;
        g.collisionMapKey = kNoKey;
        // The loader registers a keyed map with the broad phase; one built
        // from the mesh has no key, so the record asks for it.
        g.statusWord |= 0x80;
    }
    // Dynamics (the loader's default part) and a collision instance by key.
    if (line.Get("dynamics", &text)) {
        if (text != "on") {
            *error = "dynamics=on expected";
            return false;
        }
        g.identity |= 0x1000 | 0x4;
    }
    uint32_t instance = kNoKey;
    if (!line.GetNumber("colinstance", &instance, error)) return false;
    if (instance != kNoKey) {
        // An actor: in the broad phase, moving, with a detection list.
        g.identity |= 0x2000 | 0x200;
        g.collisionInstanceKey = instance;
        g.statusWord |= 0x80 | 0x100000;
    }
    // A projected shadow: the shadow modifier, throwing the texture of that
    // key, or (shadow=draw) a picture of the object it draws each frame.
    if (line.Get("shadow", &text)) {
        ObjWriter::Shadow shadow;
        // With shadow=draw the texture key keeps the value the Shadow was made with, and that is
        // all that tells the two kinds apart here. Other text has to be a number.
        if (text != "draw" && !Number(text, &shadow.textureKey)) {
            *error = "shadow=<texture key> or shadow=draw expected";
            return false;
        }
        if (!line.GetNumber("shadowflags", &shadow.flags, error) ||
            !line.GetNumber("shadowcolour", &shadow.colour, error))
            return false;
        // Far comes first, matching the order of shadowrange=: 10,2 means far 10 and near 2.
        // Swapping either this list or the two assignments below alone would exchange the
        // distances.
        float distances[2] = {shadow.farDistance, shadow.nearDistance};
        if (line.Get("shadowoffset", &text) && !Floats(text, shadow.offset.data(), 3)) {
            *error = "shadowoffset=<x>,<y>,<z> expected";
            return false;
        }
        if (line.Get("shadowrange", &text) && !Floats(text, distances, 2)) {
            *error = "shadowrange=<far>,<near> expected";
            return false;
        }
        shadow.farDistance = distances[0];
        shadow.nearDistance = distances[1];
        g.identity |= 0x2000;
        g.extended.modifiers.push_back(ObjWriter::ShadowModifier(shadow));
    }
    // The order of these calls, after the wind, sector, disturber and shadow above, fixes the
    // order of the object's modifiers whatever the order of its words. The audio test reads
    // modifiers by index, so moving a call can change what is written. Each helper returns true at
    // once when its leading word is absent.
    if (!TrailWords(line, &g, error)) return false;
    if (!WaveWords(line, &g, error) || !MorphWords(line, &g, error) || !AmbianceWords(line, &g, error)) return false;
    if (!AudioWords(line, &g, error)) return false;
    if (!MovieTexWords(line, &g, error)) return false;
    if (line.Get("position", &text)) {
        float p[3];
        if (!Floats(text, p, 3)) {
            *error = "position=<x>,<y>,<z> expected";
            return false;
        }
        // Sets the translation only; the matrix's type word is touched by axes= and not by
        // position=.
        g.global.t = {p[0], p[1], p[2]};
    }
    if (line.Get("box", &text)) {
        // The bounding box around the pivot, in the object's axes: what the
        // broad phase files it by, and projections and shadows measure it by.
        float b[6];
        // Each minimum may equal its maximum, so a flat box is accepted; a minimum above its
        // maximum is refused on any axis.
        if (!Floats(text, b, 6) || b[0] > b[3] || b[1] > b[4] || b[2] > b[5]) {
            *error = "box=<min x>,<min y>,<min z>,<max x>,<max y>,<max z> expected";
            return false;
        }
        g.boxMin = {b[0], b[1], b[2]};
        g.boxMax = {b[3], b[4], b[5]};
    }
    if (line.Get("axes", &text)) {
        // The matrix's rows: its x, y and z axes in world space.
        float a[9];
        if (!Floats(text, a, 9)) {
            *error = "axes=<x axis>,<y axis>,<z axis> (nine numbers) expected";
            return false;
        }
        // Nine packed numbers go into rows four wide, so the source steps by 3 and the target by
        // 4: for r = 1, c = 2, a[5] lands in rows[6]. The fourth number of each row is left alone,
        // and the axes are stored as given, without being brought to unit length.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) g.global.rows[static_cast<size_t>(r * 4 + c)] = a[r * 3 + c];
        g.global.type |= 0x2 | 0x4;  // translation and rotation
    }
    // Objects are kept in manifest order and a key is not compared with earlier ones, so a
    // repeated key adds a second object.
    scene->worlds[world].objects.push_back({key, g});
    return true;
}

// The records of an object-writer or track-writer manifest in both forms,
// with the keys each record's load names.
bool ReadRecords(const std::string& path, bool tracks, std::vector<Record>* out, std::string* error) {
    // The manifest is read twice, once for each form, and the results are paired by position. This
    // relies on both passes giving the records in the same order; the key is taken from the
    // ordinary list.
    std::vector<std::pair<uint32_t, Bytes>> ordinary, binary;
    std::map<uint32_t, std::vector<uint32_t>> references;
    // The second pass runs only when the first succeeded, so *error comes from the pass that
    // failed and *out is still untouched. References are gathered in the object writer's ordinary
    // pass; track records get an empty list from the lookup below.
    const bool read =
        tracks ? TrackWriter::BuildFromManifest(path, TrackWriter::Form::Portable, &ordinary, error) &&
                     TrackWriter::BuildFromManifest(path, TrackWriter::Form::Binary, &binary, error)
               : ObjWriter::BuildFromManifest(path, ObjWriter::Form::Ordinary, &ordinary, error, &references) &&
                     ObjWriter::BuildFromManifest(path, ObjWriter::Form::Binary, &binary, error);
    if (!read) return false;
    for (size_t i = 0; i < ordinary.size() && i < binary.size(); ++i) {
        const uint32_t key = ordinary[i].first;
        out->push_back({key, std::move(ordinary[i].second), std::move(binary[i].second), references[key]});
    }
    return true;
}

}  // namespace

// The folder of the manifest, for the paths it names.
std::string FolderOf(const std::string& path) {
    // Keeps the slash so that a file name can be appended directly: scenes/town.txt gives scenes/,
    // and town.txt gives an empty text, which leaves the name relative to the working directory.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Adds what the manifest describes to *scene, one line at a time. The scene is not emptied first,
// and after a failure it may keep what earlier lines added, so callers should use it only when the
// result is true. Lines are applied in order: object, textures, streamed, files and font lines
// need their world above them, and a colinstance needs its colset.
bool BuildFromManifest(const std::string& path, Scene* scene, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    // Applies one line. An empty fault means success, so each branch reports a refusal by filling
    // it, and results of helpers that fill it themselves can be dropped. The empty branches after
    // a chain of GetNumber calls are deliberate ends: the failing call has already stored its
    // message.
    auto apply = [&](const Manifest::Line& read, std::string* refusal) {
        Line line;
        line.words.push_back(read.command);
        line.words.insert(line.words.end(), read.words.begin(), read.words.end());
        const std::string& command = line.words[0];
        uint32_t key = 0;
        std::string text;
        std::string fault;
        // meshes and looks name a file where the others have a key. Passing this test guarantees
        // at least two words, which the branches taking words from begin() + 2 depend on. An
        // unknown command without a key gets this message; one with a key reaches the end of the
        // chain.
        if (command != "meshes" && command != "looks" && (line.words.size() < 2 || !Number(line.words[1], &key))) {
            fault = "a key must follow the command";
        } else if (command == "list") {
            // The lookup creates the list, so a list line with a key alone makes an empty one, and
            // a second line with the same key adds to the first.
            std::vector<ListEntry>& entries = scene->lists[key];
            for (size_t i = 2; i < line.words.size() && fault.empty(); ++i) {
                const std::string& w = line.words[i];
                ListEntry e;
                // Five characters are the least an entry can have: three letters, the colon and
                // one digit. For wow:0x2, w[3] is the colon and substr(4) is 0x2. The kind is
                // looked at afterwards, so bad:0x3 passes here and is refused as an unknown kind.
                if (w.size() < 5 || w[3] != ':' || !Number(w.substr(4), &e.key)) {
                    fault = "list entries are wow:<key> or wol:<key>";
                } else if (w.compare(0, 3, "wow") == 0) {
                    e.kind = EntryKind::World;
                } else if (w.compare(0, 3, "wol") == 0) {
                    e.kind = EntryKind::List;
                } else {
                    fault = "unknown entry kind in " + w;
                }
                entries.push_back(e);
            }
        } else if (command == "world") {
            World w;
            w.name = "world";
            if (line.Get("name", &text)) w.name = text;
            if (!line.GetNumber("objects", &w.objectListKey, &fault) ||
                !line.GetNumber("version", &w.version, &fault) ||
                !line.GetNumber("colour", &w.backgroundColour, &fault) ||
                !line.GetNumber("valid", &w.backgroundValid, &fault) ||
                !line.GetNumber("option", &w.option, &fault) ||
                !line.GetNumber("capacity", &w.capacity, &fault)) {
            } else if (w.objectListKey == 0) {
                fault = "world needs objects=<object-list key>";
            } else if (w.version > 7) {
                fault = "world versions are 0 to 7";
            } else {
                // Replaces only the world's own settings. Should the key be described again, the
                // objects, textures and records already gathered under it stay.
                scene->worlds[key].world = w;
            }
        } else if (command == "meshes") {
            std::vector<std::pair<uint32_t, MeshWriter::Mesh>> meshes;
            if (line.words.size() != 2 || !MeshWriter::ReadMeshes(FolderOf(path) + line.words[1], &meshes, &fault)) {
                // The usage text is for a wrong number of words; a message left by the mesh reader
                // is more exact and is kept. The looks branch does the same.
                if (fault.empty()) fault = "meshes <mesh manifest>";
            } else {
                for (auto& [key, mesh] : meshes) scene->meshes[key] = std::move(mesh);
            }
        } else if (command == "looks") {
            MatWriter::Look look;
            if (line.words.size() != 2 || !MatWriter::ReadLooks(FolderOf(path) + line.words[1], &look, &fault)) {
                if (fault.empty()) fault = "looks <material and light manifest>";
            } else {
                // A looks file fills three places: materials and lights stay as structures the
                // scene holds by key, while projectors are written to bytes at once and join the
                // resources. An entry with a key already present replaces the earlier one.
                for (auto& [k, m] : look.materials) scene->materials[k] = m;
                for (auto& [k, l] : look.lights) scene->lights[k] = l;
                for (auto& [k, t] : look.projectors) scene->resources[k] = MatWriter::WriteTextureProjector(t);
            }
        } else if (command == "object") {
            (void)ObjectLine(line, key, scene, &fault);
        } else if (command == "instance") {
            // instance <key> model=<key> [vars=<key>]: a script instance an
            // object's script= names; read with the world that names it.
            uint32_t model = 0, vars = 0;
            // vars= may be left out and is then written as 0. With model=0x0E0000E0 alone the
            // record is the bytes E0 00 00 0E followed by four zeros.
            if (!line.GetNumber("model", &model, &fault) || !line.GetNumber("vars", &vars, &fault)) {
            } else if (model == 0 || model == kNoKey) {
                fault = "instance needs model=<key of a script model>";
            } else {
                scene->resources[key] = ScriptWriter::WriteInstance(model, vars);
            }
        } else if (command == "textures") {
            // textures <world key> <manifest>: the texture writer's manifest,
            // relative to this one.
            if (scene->worlds.count(key) == 0 || line.words.size() < 3) {
                fault = "textures needs the key of a world above and a texture manifest";
            } else {
                const size_t slash = path.find_last_of('/');
                const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
                std::vector<TexWriter::Entry> entries;
                if (!TexWriter::ReadManifest(folder + line.words[2], &entries, &fault)) {
                } else {
                    auto& textures = scene->worlds[key].textures;
                    // Appended, so several textures lines for one world add up, and they share the
                    // list with the textures of font lines.
                    textures.insert(textures.end(), entries.begin(), entries.end());
                }
            }
        } else if (command == "streamed" || command == "files") {
            // streamed|files <world key> [objects=<object manifest>] [tracks=<track manifest>]:
            // records of the world's characters (README.md), relative to this manifest.
            if (scene->worlds.count(key) == 0) {
                fault = command + " needs the key of a world above";
            } else {
                SceneWorld& sw = scene->worlds[key];
                // The two commands differ only in the list that receives the records; reading is
                // the same.
                std::vector<Record>& into = command == "streamed" ? sw.streamed : sw.files;
                // Objects are read before tracks when a line gives both, so their records come
                // first. If the objects fail, the tracks are not read and the first message
                // stands. With neither word the line is accepted and adds nothing.
                if (line.Get("objects", &text) && !ReadRecords(FolderOf(path) + text, false, &into, &fault)) {
                } else if (line.Get("tracks", &text)) {
                    (void)ReadRecords(FolderOf(path) + text, true, &into, &fault);
                }
            }
        } else if (command == "text") {
            // text <key> letters=<n>: a text visual's record.
            uint32_t letters = 0;
            if (line.GetNumber("letters", &letters, &fault)) scene->resources[key] = ObjWriter::WriteTextVisual(letters);
        } else if (command == "particles") {
            // particles <key> [word=value ...]: a particle generator's
            // record (tools/particles/README.md) for an object's visual=.
            PagWriter::Generator generator;
            const std::vector<std::string> words(line.words.begin() + 2, line.words.end());
            if (PagWriter::FromWords(words, &generator, &fault))
                scene->resources[key] = PagWriter::WriteFile(generator, PagWriter::kLatestVersion);
        } else if (command == "soundbank") {
            // soundbank <key> events=<id>:<audio type>,...: a sound bank whose
            // entry n is the nth event (an object's soundbank= names it).
            AudioDataWriter::Bytes bank;
            std::vector<AudioDataWriter::BankEvent> events;
            if (line.Get("events", &text)) {
                for (const std::string& part : Split(text, ',')) {
                    const size_t colon = part.find(':');
                    uint32_t id = 0, type = 0;
                    // The colon is tested first, as the substr calls need its position.
                    // 0x10000002:13 splits into the id and type 13; a type of 0 or 32 is refused.
                    if (colon == std::string::npos || !Number(part.substr(0, colon), &id) ||
                        !Number(part.substr(colon + 1), &type) || type < 1 || type > 31) {
                        fault = "soundbank events are <event id>:<audio type 1 to 31>";
                        break;
                    }
                    events.push_back(AudioDataWriter::Event(id, static_cast<int32_t>(type)));
                }
            }
            // Tests fault first so that the message about a malformed event is not replaced by the
            // one about missing events.
            if (fault.empty() && events.empty()) fault = "soundbank needs events=<event id>:<audio type>,...";
            if (fault.empty()) scene->resources[key] = AudioDataWriter::BankImage("bank", events);
        } else if (command == "colset") {
            // colset <key> sphere=<x>,<y>,<z>,<radius>: a collision set of one
            // sphere zone that collides with maps, named by activation entry 0.
            float sphere[4];
            if (!line.Get("sphere", &text) || !Floats(text, sphere, 4) || !(sphere[3] > 0.0f)) {
                fault = "colset needs sphere=<x>,<y>,<z>,<radius> (radius above 0)";
            } else {
                ColWriter::ColSet set;
                // Fills all activation entries with 255 and then points entry 0 at zone 0, the
                // only zone the set gets.
                set.activation.fill(255);
                set.activation[0] = 0;
                ColWriter::Zone zone;
                zone.shape.a = {sphere[0], sphere[1], sphere[2]};
                zone.shape.radius = sphere[3];
                set.zones.push_back(zone);
                // Sets and instances share this map, so each needs a key of its own: a later line
                // with the same key replaces the earlier record. The empty list at the end says
                // that a set refers to nothing else.
                scene->collision[key] = {key, ColWriter::WriteColSet(set, ColWriter::Form::Ordinary),
                                         ColWriter::WriteColSet(set, ColWriter::Form::Binary), {}};
            }
        } else if (command == "colinstance") {
            // colinstance <key> set=<set key>: an instance whose one zone slot
            // is the set's zone 0.
            uint32_t setKey = kNoKey;
            if (!line.GetNumber("set", &setKey, &fault)) {
            } else if (scene->collision.count(setKey) == 0) {
                // A missing set= arrives here as kNoKey, which normally names no record, so one
                // message covers both an absent and an unknown set.
                fault = "colinstance needs set=<key of a colset above>";
            } else {
                ColWriter::Instance instance;
                instance.setKey = setKey;
                instance.zones = 1;
                instance.shared = 1;
                instance.indices = {0};
                // The set's key is both written in the record and listed as its reference, which
                // is how the scene knows that the instance needs the set.
                scene->collision[key] = {key, ColWriter::WriteInstance(instance, ColWriter::Form::Ordinary),
                                         ColWriter::WriteInstance(instance, ColWriter::Form::Binary), {setKey}};
            }
        } else if (command == "grass") {
            // grass <key> [word=value ...]: a grass field's record
            // (tools/grass/README.md) for an object's visual=.
            GraWriter::Field field;
            const std::vector<std::string> words(line.words.begin() + 2, line.words.end());
            if (GraWriter::FromWords(words, &field, &fault)) {
                // Both forms are kept because their sizes differ: the editor form has 289 samples
                // of 32 bytes, 9,248 in all, for each patch, so a field of two patches is 18,496
                // bytes longer there. Resources hold the binary form.
                scene->resources[key] = GraWriter::WriteFile(field, GraWriter::kLatestVersion, GraWriter::Form::Binary);
                scene->ordinaryResources[key] =
                    GraWriter::WriteFile(field, GraWriter::kLatestVersion, GraWriter::Form::Editor);
            }
        } else if (command == "font") {
            // font <world key> texture=<key> descriptor=<key> size=<pixels>
            // width=<texels> height=<texels>: DejaVu Sans rendered into a font
            // texture of the world and its descriptor file.
            uint32_t texture = kNoKey, descriptor = kNoKey, size = 0, width = 0, height = 0;
            FontWriter::Font font;
            if (scene->worlds.count(key) == 0) {
                fault = "font needs the key of a world above";
            } else if (!line.GetNumber("texture", &texture, &fault) || !line.GetNumber("descriptor", &descriptor, &fault) ||
                       !line.GetNumber("size", &size, &fault) || !line.GetNumber("width", &width, &fault) ||
                       !line.GetNumber("height", &height, &fault)) {
            } else if (texture == kNoKey || descriptor == kNoKey || size == 0 || width == 0 || height == 0 ||
                       width > 1024 || height > 1024) {
                fault = "font needs texture=, descriptor=, size=, width= and height= (at most 1024)";
            } else if (FontWriter::RenderTrueType(FontWriter::kDejaVuSans, size, width, height, 32, 255, &font, &fault)) {
                // One font line feeds three places that must agree: the texture in both forms in
                // the world, the descriptor among the scene's files under its own key, and the
                // link from texture key to descriptor key. The descriptor's key is also passed to
                // the texture writer.
                scene->worlds[key].textures.push_back({texture, FontWriter::TextureFile(font, descriptor, TexWriter::Form::Normal),
                                                       FontWriter::TextureFile(font, descriptor, TexWriter::Form::Speed)});
                scene->files[descriptor] = FontWriter::WriteDescriptor(font.descriptor);
                scene->fontDescriptors[texture] = descriptor;
            }
        } else if (command == "objects") {
            uint32_t count = 0;
            if (!line.GetNumber("count", &count, &fault)) {
            } else {
                // Applies the same words under consecutive keys: objects 0x100 count=3 adds 0x100,
                // 0x101 and 0x102, all with the same position and settings. As the words are the
                // same each time, a faulty one stops the loop on its first turn, before an object
                // is added. Without count= nothing is added and the other words are not read.
                for (uint32_t i = 0; i < count && fault.empty(); ++i) (void)ObjectLine(line, key + i, scene, &fault);
            }
        } else {
            fault = "unknown command " + command;
        }
        *refusal = fault;
        return fault.empty();
    };
    // The path and colon go in front of each message, which the reader completes with the line
    // number, so a refusal reads as path:2: and then the reason.
    return Manifest::ForEachLine(in, apply, error, path + ":");
}

}  // namespace WorldWriter
