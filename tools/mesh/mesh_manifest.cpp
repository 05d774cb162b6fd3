// The readable manifest of the mesh writer (format in README.md): one shape
// a line, each written under its key.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/mesh/mesh_writer.h"

namespace MeshWriter {
namespace {

using Manifest::Float;
using Manifest::Line;
using Manifest::Number;

// A word "name=v1,v2,..." of exactly `count` values that `parse` accepts.
template <class T, class Parse>
bool List(const Line& line, const std::string& name, size_t count, T* out, Parse parse) {
    std::string v;
    if (!line.Get(name, &v)) return false;
    std::istringstream in(v);
    std::string part;
    size_t n = 0;
    while (std::getline(in, part, ',')) {
        // The count is tested before the parse, so a surplus value cannot write past the end of
        // `out`: with count 3, a fourth part fails at n = 3. Values read before a failure stay in
        // `out`, so a caller must drop its target when this returns false.
        if (n >= count || !parse(part, &out[n])) return false;
        ++n;
    }
    // Too few values fail here: "size=1,2" for a box ends with n = 2 against a count of 3.
    return n == count;
}

bool Numbers(const Line& line, const std::string& name, size_t count, uint32_t* out) {
    return List(line, name, count, out, [](const std::string& t, uint32_t* v) { return Number(t, v); });
}

// Sizes: floats above 0.
bool Floats(const Line& line, const std::string& name, size_t count, float* out) {
    // The sign test runs only once the parse has succeeded, so it never looks at an unset value.
    // Written as "above 0" it also turns down a NaN, for which every comparison is false.
    return List(line, name, count, out, [](const std::string& t, float* v) { return Float(t, v) && *v > 0.0f; });
}

// Returns false in every case, so that a check can set its message and leave in one return
// statement.
bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// Points: any floats.
bool Point(const Line& line, const std::string& name, Vec3* out) {
    return List(line, name, 3, out->data(), [](const std::string& t, float* v) { return Float(t, v); });
}

// A body's limbs gather under its key until the manifest ends.
struct Bodies {
    // The place is an index, not a pointer, because the mesh vector reallocates as later lines add
    // to it. Entries are only appended, so an index stays right until ParseMeshes uses it.
    std::vector<std::pair<size_t, std::vector<Limb>>> limbs;  // the body's place in the meshes, its limbs
    // Looks the key up through the meshes, but only at the places bodies hold, so the key of a box
    // or grid gives null. The pointer returned lasts only until another body line grows the list;
    // ApplyLimb uses it within its own line.
    std::vector<Limb>* Find(const std::vector<std::pair<uint32_t, Mesh>>& meshes, uint32_t key) {
        for (auto& [at, list] : limbs)
            if (meshes[at].first == key) return &list;
        return nullptr;
    }
};

bool ApplyLimb(const Line& line, uint32_t key, const std::vector<std::pair<uint32_t, Mesh>>& meshes, Bodies& bodies,
               std::string* why) {
    std::vector<Limb>* body = bodies.Find(meshes, key);
    if (body == nullptr) return Fail(why, "limb names no body above it");
    Limb limb;
    uint32_t bone = 0, parent = 0;
    std::string v;
    if (!line.Get("bone", &v) || !Number(v, &bone) || bone > 63) return Fail(why, "limb needs bone=<0..63>");
    // The cast loses nothing, as the check above holds the bone to 63.
    limb.bone = static_cast<uint16_t>(bone);
    if (line.Get("parent", &v)) {
        // Only the range and the limb's own bone are checked here. Whether the father has a limb
        // is left to Body, which runs after the last line, so a limb may name a father that is
        // declared further down.
        if (!Number(v, &parent) || parent > 63 || parent == bone) return Fail(why, "parent=<0..63>, not the limb's own bone");
        limb.parent = static_cast<int32_t>(parent);
    }
    if (!Point(line, "from", &limb.from) || !Point(line, "to", &limb.to))
        return Fail(why, "limb needs from=<x>,<y>,<z> and to=<x>,<y>,<z>");
    // The joint falls back to the limb's start. It has to be set before the next line, which
    // overwrites it only when the manifest gives the word; a word that is present but malformed is
    // an error, not a fallback.
    limb.joint = limb.from;
    if (line.Get("joint", &v) && !Point(line, "joint", &limb.joint)) return Fail(why, "joint=<x>,<y>,<z>");
    if (line.Get("v", &v) && (!Float(v, &limb.v) || limb.v < 0.0f || limb.v > 1.0f)) return Fail(why, "v=<0..1>");
    if (!Floats(line, "size", 2, limb.size.data())) return Fail(why, "limb needs size=<width>,<depth> (above 0)");
    // With neither mid= nor end= the limb keeps one cross-section along its whole length. This
    // must follow the reading of size= and precede the two optional words.
    limb.mid = limb.end = limb.size;
    if (line.Get("mid", &v) && !Floats(line, "mid", 2, limb.mid.data())) return Fail(why, "mid=<width>,<depth> (above 0)");
    if (line.Get("end", &v) && !Floats(line, "end", 2, limb.end.data())) return Fail(why, "end=<width>,<depth> (above 0)");
    if (!line.Get("colour", &v) || !Number(v, &limb.colour)) return Fail(why, "limb needs colour=<word>");
    body->push_back(limb);
    return true;
}

bool Apply(const Line& line, std::vector<std::pair<uint32_t, Mesh>>* meshes, Bodies& bodies, std::string* why) {
    uint32_t key = 0;
    // 0 and kNoKey are refused as keys, for every command.
    if (line.words.empty() || !Number(line.words[0], &key) || key == 0 || key == kNoKey)
        return Fail(why, "'" + line.command + "' needs a key");
    // A limb leaves before a mesh is made: its key is that of its body, and it adds no entry of
    // its own.
    if (line.command == "limb") return ApplyLimb(line, key, *meshes, bodies, why);
    Mesh mesh;
    if (line.command == "body") {
        for (const auto& [other, unused] : *meshes)
            if (other == key) return Fail(why, "a second mesh under one key");
        std::string v;
        if (line.Get("version", &v)) return Fail(why, "a body is version 16");
        // The current size is the index this body gets from the append at the end of the method.
        // Nothing can fail in between, since a version word has already been refused, so index and
        // entry always go together. The mesh appended there is an empty placeholder that keeps the
        // body's place in the manifest's order.
        bodies.limbs.emplace_back(meshes->size(), std::vector<Limb>{});
    } else if (line.command == "box") {
        float size[3];
        uint32_t colours[6];
        if (!Floats(line, "size", 3, size)) return Fail(why, "box needs size=<x>,<y>,<z> (above 0)");
        if (!Numbers(line, "colours", 6, colours)) return Fail(why, "box needs colours= with six colour words");
        mesh = Box({size[0], size[1], size[2]}, {colours[0], colours[1], colours[2], colours[3], colours[4], colours[5]});
    } else if (line.command == "grid") {
        uint32_t cells = 0, colours[2];
        float size = 0;
        std::string v;
        // The upper limit also keeps the corners within 16-bit indices: 64 x 64 cells of 4 corners
        // make 16384.
        if (!line.Get("cells", &v) || !Number(v, &cells) || cells == 0 || cells > 64)
            return Fail(why, "grid needs cells=<1..64>");
        if (!Floats(line, "size", 1, &size)) return Fail(why, "grid needs size=<s> (above 0)");
        if (!Numbers(line, "colours", 2, colours)) return Fail(why, "grid needs colours=<a>,<b>");
        mesh = GridFloor(cells, size, colours[0], colours[1]);
        // A lightmap spread once over the floor, as its picture is.
        if (line.Get("lightmap", &v)) {
            if (v != "on") return Fail(why, "grid takes lightmap=on");
            mesh.uvs1 = mesh.uvs;
        }
    } else if (line.command == "figure") {
        uint32_t bones = 0, colour = 0;
        float height = 0, width = 0;
        std::string v;
        if (!line.Get("bones", &v) || !Number(v, &bones) || bones == 0 || bones > 5)
            return Fail(why, "figure needs bones=<1..5>");
        if (!Floats(line, "height", 1, &height) || !Floats(line, "width", 1, &width))
            return Fail(why, "figure needs height=<h> and width=<w> (above 0)");
        if (!line.Get("colour", &v) || !Number(v, &colour)) return Fail(why, "figure needs colour=<word>");
        mesh = Figure(bones, height, width, colour);
    } else {
        return Fail(why, "unknown command '" + line.command + "'");
    }
    std::string v;
    // Without this word the shape's own version stands: 15 from Box and GridFloor, 16 from Figure.
    // A version below 15 makes WriteMesh choose the list form in place of the buffer form.
    if (line.Get("version", &v)) {
        uint32_t version = 0;
        // A skinned figure keeps its stitch buckets only from version 16.
        if (!Number(v, &version) || version > 16 || (mesh.skin && version < 16))
            return Fail(why, "version=<0..16> (a figure needs 16)");
        mesh.version = version;
    }
    // Reached only when every check has passed, so a refused line leaves no entry behind.
    meshes->emplace_back(key, std::move(mesh));
    return true;
}

}  // namespace

// Works in two passes: the lines first, then the bodies from their gathered limbs. Everything is
// built in a local vector, so `*meshes` is untouched on failure.
bool ParseMeshes(const std::string& text, std::vector<std::pair<uint32_t, Mesh>>* meshes, std::string* error) {
    std::istringstream in(text);
    std::vector<std::pair<uint32_t, Mesh>> out;
    Bodies bodies;
    if (!Manifest::ForEachLine(in, [&](const Line& line, std::string* why) { return Apply(line, &out, bodies, why); },
                               error))
        return false;
    // A body can be built only now, because its limbs may stand between other lines and in any
    // order. One that gathered no limbs fails in Body.
    for (const auto& [at, limbs] : bodies.limbs) {
        std::string why;
        std::optional<Mesh> body = Body(limbs, &why);
        if (!body) {
            char key[16];
            std::snprintf(key, sizeof key, "0x%08X", out[at].first);
            *error = std::string("body ") + key + ": " + why;
            return false;
        }
        // Only the mesh is replaced; the key set by the body line stays.
        out[at].second = std::move(*body);
    }
    *meshes = std::move(out);
    return true;
}

bool ReadMeshes(const std::string& path, std::vector<std::pair<uint32_t, Mesh>>* meshes, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    // An empty file sets the fail bit on `text`, which does no harm: str() still gives an empty
    // string, and that is parsed like any other manifest.
    text << in.rdbuf();
    if (ParseMeshes(text.str(), meshes, error)) return true;
    *error = path + ": " + *error;
    return false;
}

namespace {
// Clears the list first, so that it ends up with this manifest's files alone, in manifest order.
void WriteAll(const std::vector<std::pair<uint32_t, Mesh>>& meshes, Form form,
              std::vector<std::pair<uint32_t, Bytes>>* files) {
    files->clear();
    for (const auto& [key, mesh] : meshes) files->emplace_back(key, WriteMesh(mesh, form));
}
}  // namespace

// Takes the manifest's text itself, where BuildFromManifest takes a path. In both, `files` is
// touched only after the whole manifest has parsed.
bool ParseManifest(const std::string& text, Form form, std::vector<std::pair<uint32_t, Bytes>>* files,
                   std::string* error) {
    std::vector<std::pair<uint32_t, Mesh>> meshes;
    if (!ParseMeshes(text, &meshes, error)) return false;
    WriteAll(meshes, form, files);
    return true;
}

bool BuildFromManifest(const std::string& path, Form form, std::vector<std::pair<uint32_t, Bytes>>* files,
                       std::string* error) {
    std::vector<std::pair<uint32_t, Mesh>> meshes;
    if (!ReadMeshes(path, &meshes, error)) return false;
    WriteAll(meshes, form, files);
    return true;
}

}  // namespace MeshWriter
