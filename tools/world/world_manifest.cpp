// The readable manifest of scenes (format in README.md).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/collision/collision_writer.h"
#include "tools/font/font_writer.h"
#include "tools/manifest/manifest_lines.h"
#include "tools/grass/gra_writer.h"
#include "tools/particles/pag_writer.h"
#include "tools/script/script_writer.h"
#include "tools/tracks/tracks_writer.h"
#include "tools/world/world_writer.h"

namespace WorldWriter {
namespace {

using Manifest::Number;

bool Floats(const std::string& text, float* out, int n) {
    std::stringstream in(text);
    std::string part;
    for (int i = 0; i < n; ++i) {
        if (!std::getline(in, part, ',') || !Manifest::Float(part, &out[i])) return false;
    }
    return !std::getline(in, part, ',');
}

struct Line {
    std::vector<std::string> words;
    bool Get(const std::string& name, std::string* value) const {
        for (size_t i = 2; i < words.size(); ++i) {
            if (words[i].rfind(name + "=", 0) == 0) {
                *value = words[i].substr(name.size() + 1);
                return true;
            }
        }
        return false;
    }
    bool GetNumber(const std::string& name, uint32_t* value, std::string* error) const {
        std::string text;
        if (!Get(name, &text)) return true;
        if (Number(text, value)) return true;
        *error = "bad number for " + name + ": " + text;
        return false;
    }
};

ObjWriter::GameObject PlainObject(uint32_t identity) {
    ObjWriter::GameObject g;
    g.identity = identity;
    return g;
}

bool ObjectLine(const Line& line, uint32_t key, Scene* scene, std::string* error) {
    uint32_t world = 0, identity = 0, father = kNoKey;
    std::string text;
    if (!line.Get("world", &text) || !Number(text, &world) || scene->worlds.count(world) == 0) {
        *error = "object needs world=<key of a world above>";
        return false;
    }
    if (!line.GetNumber("identity", &identity, error) || !line.GetNumber("father", &father, error)) return false;
    ObjWriter::GameObject g = PlainObject(identity);
    if (father != kNoKey) {
        g.identity |= 0x1000 | 0x400000;
        g.fatherKey = father;
    }
    // The level-of-detail byte it loads with: what an object the visibility
    // pass never sees (one without a visual) keeps as its "drawn" byte.
    uint32_t lod = 0;
    if (!line.GetNumber("lod", &lod, error)) return false;
    if (lod > 255) {
        *error = "lod=<0 to 255> expected";
        return false;
    }
    g.lod = static_cast<uint8_t>(lod);
    uint32_t visual = kNoKey;
    if (!line.GetNumber("visual", &visual, error)) return false;
    uint32_t texture = kNoKey;
    if (!line.GetNumber("texture", &texture, error)) return false;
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
    if (events != kNoKey) {
        g.identity |= 0x2000 | 0x2000000;
        g.extended.eventsKey = events;
    }
    if (script != kNoKey) {
        g.identity |= 0x2000 | 0x20;
        g.extended.instanceKey = script;
    }
    if (line.Get("personalities", &text)) {
        std::stringstream in(text);
        std::string part;
        uint32_t personality = 0;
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
    if (texture != kNoKey) {
        // The texture the object's visual names (listed when it loads).
        g.visual.textureKey = texture;
    }
    // An animated object: its action kit and the keys of its default
    // animation, shape, skeleton group and skeleton information.
    uint32_t kit = 0;
    if (!line.GetNumber("kit", &kit, error)) return false;
    if (kit != 0) g.kitKey = kit;
    if (line.Get("anim", &text)) {
        std::stringstream in(text);
        std::string part;
        for (uint32_t& word : g.animWords) {
            if (!std::getline(in, part, ',') || !Number(part, &word)) {
                *error = "anim=<animation>,<shape>,<skeleton group>,<skeleton information> expected";
                return false;
            }
        }
    }
    if (kit != 0 || line.Get("anim", &text)) g.identity |= 0x1000 | 0x2 | 0x4000000;
    // Collision: colmap=mesh gives the object a collision map that names no
    // cob, which the engine builds from the object's visual mesh when the
    // object's references resolve.
    if (line.Get("colmap", &text)) {
        if (text != "mesh") {
            *error = "colmap=mesh expected";
            return false;
        }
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
        if (text != "draw" && !Number(text, &shadow.textureKey)) {
            *error = "shadow=<texture key> or shadow=draw expected";
            return false;
        }
        if (!line.GetNumber("shadowflags", &shadow.flags, error) ||
            !line.GetNumber("shadowcolour", &shadow.colour, error))
            return false;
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
    if (line.Get("position", &text)) {
        float p[3];
        if (!Floats(text, p, 3)) {
            *error = "position=<x>,<y>,<z> expected";
            return false;
        }
        g.global.t = {p[0], p[1], p[2]};
    }
    if (line.Get("box", &text)) {
        // The bounding box around the pivot, in the object's axes: what the
        // broad phase files it by, and projections and shadows measure it by.
        float b[6];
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
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) g.global.rows[static_cast<size_t>(r * 4 + c)] = a[r * 3 + c];
        g.global.type |= 0x2 | 0x4;  // translation and rotation
    }
    scene->worlds[world].objects.push_back({key, g});
    return true;
}

// The records of an object-writer or track-writer manifest in both forms,
// with the keys each record's load names.
bool ReadRecords(const std::string& path, bool tracks, std::vector<Record>* out, std::string* error) {
    std::vector<std::pair<uint32_t, Bytes>> ordinary, binary;
    std::map<uint32_t, std::vector<uint32_t>> references;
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
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool BuildFromManifest(const std::string& path, Scene* scene, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    auto apply = [&](const Manifest::Line& read, std::string* refusal) {
        Line line;
        line.words.push_back(read.command);
        line.words.insert(line.words.end(), read.words.begin(), read.words.end());
        const std::string& command = line.words[0];
        uint32_t key = 0;
        std::string text;
        std::string fault;
        if (command != "meshes" && command != "looks" && (line.words.size() < 2 || !Number(line.words[1], &key))) {
            fault = "a key must follow the command";
        } else if (command == "list") {
            std::vector<ListEntry>& entries = scene->lists[key];
            for (size_t i = 2; i < line.words.size() && fault.empty(); ++i) {
                const std::string& w = line.words[i];
                ListEntry e;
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
                scene->worlds[key].world = w;
            }
        } else if (command == "meshes") {
            std::vector<std::pair<uint32_t, MeshWriter::Mesh>> meshes;
            if (line.words.size() != 2 || !MeshWriter::ReadMeshes(FolderOf(path) + line.words[1], &meshes, &fault)) {
                if (fault.empty()) fault = "meshes <mesh manifest>";
            } else {
                for (auto& [key, mesh] : meshes) scene->meshes[key] = std::move(mesh);
            }
        } else if (command == "looks") {
            MatWriter::Look look;
            if (line.words.size() != 2 || !MatWriter::ReadLooks(FolderOf(path) + line.words[1], &look, &fault)) {
                if (fault.empty()) fault = "looks <material and light manifest>";
            } else {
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
                std::vector<Record>& into = command == "streamed" ? sw.streamed : sw.files;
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
        } else if (command == "colset") {
            // colset <key> sphere=<x>,<y>,<z>,<radius>: a collision set of one
            // sphere zone that collides with maps, named by activation entry 0.
            float sphere[4];
            if (!line.Get("sphere", &text) || !Floats(text, sphere, 4) || !(sphere[3] > 0.0f)) {
                fault = "colset needs sphere=<x>,<y>,<z>,<radius> (radius above 0)";
            } else {
                ColWriter::ColSet set;
                set.activation.fill(255);
                set.activation[0] = 0;
                ColWriter::Zone zone;
                zone.shape.a = {sphere[0], sphere[1], sphere[2]};
                zone.shape.radius = sphere[3];
                set.zones.push_back(zone);
                scene->collision[key] = {key, ColWriter::WriteColSet(set, ColWriter::Form::Ordinary),
                                         ColWriter::WriteColSet(set, ColWriter::Form::Binary), {}};
            }
        } else if (command == "colinstance") {
            // colinstance <key> set=<set key>: an instance whose one zone slot
            // is the set's zone 0.
            uint32_t setKey = kNoKey;
            if (!line.GetNumber("set", &setKey, &fault)) {
            } else if (scene->collision.count(setKey) == 0) {
                fault = "colinstance needs set=<key of a colset above>";
            } else {
                ColWriter::Instance instance;
                instance.setKey = setKey;
                instance.zones = 1;
                instance.shared = 1;
                instance.indices = {0};
                scene->collision[key] = {key, ColWriter::WriteInstance(instance, ColWriter::Form::Ordinary),
                                         ColWriter::WriteInstance(instance, ColWriter::Form::Binary), {setKey}};
            }
        } else if (command == "grass") {
            // grass <key> [word=value ...]: a grass field's record
            // (tools/grass/README.md) for an object's visual=.
            GraWriter::Field field;
            const std::vector<std::string> words(line.words.begin() + 2, line.words.end());
            if (GraWriter::FromWords(words, &field, &fault)) {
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
                scene->worlds[key].textures.push_back({texture, FontWriter::TextureFile(font, descriptor, TexWriter::Form::Normal),
                                                       FontWriter::TextureFile(font, descriptor, TexWriter::Form::Speed)});
                scene->files[descriptor] = FontWriter::WriteDescriptor(font.descriptor);
                scene->fontDescriptors[texture] = descriptor;
            }
        } else if (command == "objects") {
            uint32_t count = 0;
            if (!line.GetNumber("count", &count, &fault)) {
            } else {
                for (uint32_t i = 0; i < count && fault.empty(); ++i) (void)ObjectLine(line, key + i, scene, &fault);
            }
        } else {
            fault = "unknown command " + command;
        }
        *refusal = fault;
        return fault.empty();
    };
    return Manifest::ForEachLine(in, apply, error, path + ":");
}

}  // namespace WorldWriter
