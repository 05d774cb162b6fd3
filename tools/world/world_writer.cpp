// World lists, world files and scenes (see world_writer.h).
#include <cstring>
#include <set>

#include "tools/world/world_writer.h"

namespace WorldWriter {
namespace {

// Puts the low byte first whatever the host's byte order: 0x11223344 goes out as 44 33 22 11.
void U32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the float's bits unchanged into an integer, so 1.0f goes out as 00 00 80 3F. memcpy
// avoids reading a float through an integer pointer, which the language leaves undefined.
void F32(Bytes* out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(out, v);
}

// Takes exactly n bytes and does not stop at a zero, so text must have n readable bytes. Tags are
// passed with 4 to leave out their terminator.
void Raw(Bytes* out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(text[i]));
}

void Matrix(Bytes* out, const ObjWriter::Matrix& m) {
    for (float f : m.rows) F32(out, f);
    for (float f : m.t) F32(out, f);
    F32(out, m.w);
    U32(out, static_cast<uint32_t>(m.type));
}

// Depth first, with a list ahead of the lists it names. The open set holds only the path from the
// root to here, so it breaks cycles but does not remove repeats: if A names B and C and both name
// D, the order is A B D C D, and a D that names A does not go back to it.
void Walk(const Scene& scene, uint32_t key, std::set<uint32_t>* open, std::vector<uint32_t>* order) {
    auto it = scene.lists.find(key);
    // A key without a list adds nothing, so each key in the order can be looked up in scene.lists.
    if (it == scene.lists.end()) return;
    order->push_back(key);
    open->insert(key);
    for (const ListEntry& e : it->second) {
        if (e.kind == EntryKind::List && open->count(e.key) == 0) Walk(scene, e.key, open, order);
    }
    // Closing the list lets a later sibling branch visit it again.
    open->erase(key);
}

// An object's mesh, material and light must be in the scene.
bool ObjectResourcesPresent(const Scene& scene, const SceneObject& o, std::string* error) {
    // Sets the message and returns false, so a check can report and fail in one statement.
    const auto lacks = [&](const char* what, uint32_t k) {
        *error = "object " + std::to_string(o.key) + " names " + what + " " + std::to_string(k) + " the scene lacks";
        return false;
    };
    const auto named = [](uint32_t k) { return k != kNoKey && k != 0; };
    const ObjWriter::GameObject& g = o.object;
    // All bits of the mask must be set; an object with only some of them has its mesh and material
    // keys ignored.
    if ((g.identity & kVisualIdentity) == kVisualIdentity) {
        const uint32_t mesh = g.visual.groKey, material = g.visual.materialKey;
        // A mesh may come from the ready-made resources or from the meshes still to be written,
        // while a material has one source.
        if (named(mesh) && scene.resources.count(mesh) == 0 && scene.meshes.count(mesh) == 0) return lacks("mesh", mesh);
        if (named(material) && scene.materials.count(material) == 0) return lacks("material", material);
    }
    const uint32_t light = g.extended.lightKey;
    // Needs both 0x2000 and 0x10: an identity of 0x2000 alone skips the light check.
    if ((g.identity & 0x2010) == 0x2010 && named(light) && scene.lights.count(light) == 0) return lacks("light", light);
    return true;
}

// One resolution of key references as the loader runs it, breadth first:
// a record is read from the bin when the queue reaches its key, unless an
// earlier one read it already; then the keys it names join the queue. Keys
// of records the world does not have (other files, absent ones) read
// nothing from the bin.
struct BinWalk {
    // The references and pointers are borrowed, so what they refer to must outlive the walk.
    const Scene& scene;
    uint32_t worldKey;
    const SceneWorld& sw;
    BigWriter::BinWriter* bin;
    // Keys already recorded in this world's bin. It is kept between calls to Run, so a later walk
    // does not repeat what an earlier one wrote.
    std::set<uint32_t>* inBin;
    // This set and the next one gather keys over all the worlds; AddScene uses them to decide
    // which meshes and materials still need a file.
    std::set<uint32_t>* streamedMeshes;
    std::set<uint32_t>* streamedMaterials;

    // The queue is a private copy that grows while it is read, hence the index: an insert may move
    // the storage and would invalidate iterators.
    void Run(std::vector<uint32_t> queue) {
        for (size_t i = 0; i < queue.size(); ++i) {
            const uint32_t k = queue[i];
            // Duplicates may enter the queue and are dropped here, when reached. This also ends
            // reference cycles.
            if (k == 0 || k == kNoKey || inBin->count(k) != 0) continue;
            std::vector<uint32_t> named;
            if (!Read(k, &named)) continue;
            inBin->insert(k);
            queue.insert(queue.end(), named.begin(), named.end());
        }
    }

    // Adds the record for k and fills named with the keys it refers to, or returns false with the
    // bin untouched. The order of the tests decides which source wins when a key is in several.
    bool Read(uint32_t k, std::vector<uint32_t>* named) {
        const Form form = Form::Binary;
        // The list is built from the world's objects, and their keys join the queue in that same
        // order.
        if (k == sw.world.objectListKey) {
            std::vector<uint32_t> keys;
            for (const SceneObject& o : sw.objects) keys.push_back(o.key);
            bin->AddRecord(k, ObjWriter::WriteObjectList(keys, form));
            *named = keys;
            return true;
        }
        // Only the object list is followed from here; the world's other keys are written in its
        // record but do not join the queue.
        if (k == worldKey) {
            bin->AddRecord(k, WriteWorld(sw.world, form));
            *named = {sw.world.objectListKey};
            return true;
        }
        for (const SceneObject& o : sw.objects) {
            if (o.key != k) continue;
            bin->AddRecord(k, ObjWriter::WriteGameObject(o.object, form));
            *named = ObjWriter::References(o.object);
            return true;
        }
        for (const std::vector<Record>* records : {&sw.streamed, &sw.files}) {
            for (const Record& r : *records) {
                if (r.key != k) continue;
                bin->AddRecord(k, r.binary);
                *named = r.references;
                return true;
            }
        }
        if (const auto record = scene.collision.find(k); record != scene.collision.end()) {
            bin->AddRecord(k, record->second.binary);
            *named = record->second.references;
            return true;
        }
        // Resources, meshes, materials and lights leave named empty, so the walk ends at them. A
        // key that is both a resource and a mesh is taken from here and is not marked as a
        // streamed mesh.
        if (const auto resource = scene.resources.find(k); resource != scene.resources.end()) {
            bin->AddRecord(k, resource->second);
            return true;
        }
        if (const auto mesh = scene.meshes.find(k); mesh != scene.meshes.end()) {
            bin->AddRecord(k, MeshWriter::WriteMesh(mesh->second, MeshWriter::Form::Binary));
            streamedMeshes->insert(k);
            return true;
        }
        if (const auto material = scene.materials.find(k); material != scene.materials.end()) {
            bin->AddRecord(k, MatWriter::WriteMultiTexture(material->second, MatWriter::Form::Binary));
            streamedMaterials->insert(k);
            return true;
        }
        if (const auto light = scene.lights.find(k); light != scene.lights.end()) {
            bin->AddRecord(k, MatWriter::WriteLight(light->second, MatWriter::Form::Binary));
            return true;
        }
        return false;
    }
};

}  // namespace

// Each entry takes eight bytes, the key and a four-character tag, with no count or end mark; no
// entries give empty output.
Bytes WriteWorldList(const std::vector<ListEntry>& entries) {
    Bytes out;
    for (const ListEntry& e : entries) {
        U32(&out, e.key);
        Raw(&out, e.kind == EntryKind::World ? ".wow" : (e.kind == EntryKind::List ? ".wol" : ".txt"), 4);
    }
    return out;
}

// Fields go out in a fixed order, and the version and form decide which optional words appear. For
// the same world the ordinary form is 56 bytes longer than the binary one from version 4 on, and
// 52 below that, all of them zeros.
Bytes WriteWorld(const World& w, Form form) {
    const bool text = form == Form::Ordinary;
    Bytes out;
    Raw(&out, ".wow", 4);
    U32(&out, w.version);
    if (w.version == 6 || w.version == 7) U32(&out, w.fileWord);
    U32(&out, w.capacity);
    if (text) U32(&out, 0);
    // The zeroed buffer and the limit of 59 characters keep the field at 60 bytes with a final
    // zero; a 70-character name loses its last 11.
    char name[60] = {};
    std::strncpy(name, w.name.c_str(), sizeof(name) - 1);
    Raw(&out, name, sizeof(name));
    U32(&out, w.inaudibleKey);
    Matrix(&out, w.start);
    F32(&out, w.focal);
    U32(&out, w.backgroundColour);
    if (w.version == 7) U32(&out, w.backgroundValid);
    if (text && w.version >= 4) U32(&out, 0);
    if (text) U32(&out, 0);
    U32(&out, w.option);
    if (text) {
        // Growing the vector appends 40 zero bytes after what is already written.
        out.resize(out.size() + 36 + 4, 0);
        U32(&out, 0);
    }
    U32(&out, w.gridKeyA);
    U32(&out, w.gridKeyB);
    U32(&out, w.objectListKey);
    U32(&out, w.waypointsKey);
    U32(&out, w.textKey);
    return out;
}

// The root comes first and a list may appear more than once; an unknown root gives an empty order.
std::vector<uint32_t> ListReadOrder(const Scene& scene, uint32_t listKey) {
    std::vector<uint32_t> order;
    std::set<uint32_t> open;
    Walk(scene, listKey, &open, &order);
    return order;
}

// The ordinary form stores each item as its own file and returns without the checks made below.
// The other form packs lists and worlds into bins and can fail; files added before a failure stay
// in the archive.
bool AddScene(const Scene& scene, Form form, BigWriter::ArchiveWriter* archive, std::string* error) {
    if (form == Form::Ordinary) {
        for (const auto& [key, entries] : scene.lists) archive->AddFile(key, WriteWorldList(entries));
        for (const auto& [key, sw] : scene.worlds) {
            archive->AddFile(key, WriteWorld(sw.world, form));
            std::vector<uint32_t> keys;
            for (const SceneObject& o : sw.objects) keys.push_back(o.key);
            // Stored under the key the world's own record carries, which ties the world to its
            // objects.
            archive->AddFile(sw.world.objectListKey, ObjWriter::WriteObjectList(keys, form));
            for (const SceneObject& o : sw.objects) archive->AddFile(o.key, ObjWriter::WriteGameObject(o.object, form));
            for (const TexWriter::Entry& t : sw.textures) archive->AddFile(t.key, t.normal);
            for (const Record& r : sw.streamed) archive->AddFile(r.key, r.ordinary);
            for (const Record& r : sw.files) archive->AddFile(r.key, r.ordinary);
        }
        for (const auto& [key, mesh] : scene.meshes) archive->AddFile(key, MeshWriter::WriteMesh(mesh, MeshWriter::Form::Ordinary));
        for (const auto& [key, m] : scene.materials) archive->AddFile(key, MatWriter::WriteMultiTexture(m, MatWriter::Form::Ordinary));
        for (const auto& [key, l] : scene.lights) archive->AddFile(key, MatWriter::WriteLight(l, MatWriter::Form::Ordinary));
        // A resource with a separate ordinary version uses that; otherwise the same bytes serve
        // both forms.
        for (const auto& [key, bytes] : scene.resources) {
            const auto ordinary = scene.ordinaryResources.find(key);
            archive->AddFile(key, ordinary != scene.ordinaryResources.end() ? ordinary->second : bytes);
        }
        for (const auto& [key, record] : scene.collision) archive->AddFile(key, record.ordinary);
        for (const auto& [key, bytes] : scene.files) archive->AddFile(key, bytes);
        return true;
    }
    for (const auto& [key, bytes] : scene.files) archive->AddFile(key, bytes);
    std::set<uint32_t> seen;
    for (const auto& [key, sw] : scene.worlds) {
        for (const SceneObject& o : sw.objects) {
            // The set spans all worlds, and the check runs before a bin is built. A key repeated
            // inside one world stops here too.
            if (!seen.insert(o.key).second) {
                *error = "object " + std::to_string(o.key) + " is in two worlds: a bin file would read it once";
                return false;
            }
        }
    }
    for (const auto& [key, entries] : scene.lists) {
        BigWriter::BinWriter bin;
        // Each list gets its own bin, starting with itself and followed by the lists below it,
        // repeats included.
        for (const uint32_t list : ListReadOrder(scene, key)) bin.AddRecord(list, WriteWorldList(scene.lists.at(list)));
        if (!archive->AddBin(key, bin, error)) return false;
    }
    std::set<uint32_t> streamedMeshes, streamedMaterials;
    for (const auto& [key, sw] : scene.worlds) {
        // Checked before the walk because BinWalk passes over a missing key without an error.
        for (const SceneObject& o : sw.objects) {
            if (!ObjectResourcesPresent(scene, o, error)) return false;
        }
        BigWriter::BinWriter bin;
        // Starts empty for each world, so a mesh used by two worlds is recorded in both bins.
        std::set<uint32_t> inBin;
        BinWalk walk{scene, key, sw, &bin, &inBin, &streamedMeshes, &streamedMaterials};
        // The world's load resolves the world and all it names; then each
        // animated object, in the list's order, resolves its shape,
        // skeleton and skeleton information, then its own animation when it
        // has no action kit.
        walk.Run({key});
        for (const SceneObject& o : sw.objects) {
            const ObjWriter::GameObject& g = o.object;
            // Needs 0x1000 and 0x2 both set and 0x4000 clear: 0x1002 goes on, while 0x1000 and
            // 0x5002 are skipped.
            if ((g.identity & 0x1002) != 0x1002 || (g.identity & 0x4000) != 0) continue;
            walk.Run({g.animWords[1], g.animWords[2], g.animWords[3]});
            // A separate walk, so everything reached from the three keys above is recorded before
            // the animation.
            if (g.kitKey == 0 || g.kitKey == kNoKey) walk.Run({g.animWords[0]});
        }
        std::set<uint32_t> texturesSeen;
        for (const auto& [textureKey, bytes] : TexWriter::SpeedSection(sw.textures)) {
            bin.AddRecord(textureKey, bytes);
            // The second record of a texture is its content.
            const auto font = scene.fontDescriptors.find(textureKey);
            // The insert fails from a texture's second record on. For a texture with a font
            // descriptor, the font's file then follows directly: texture, texture, font file.
            if (!texturesSeen.insert(textureKey).second && font != scene.fontDescriptors.end()) {
                const auto file = scene.files.find(font->second);
                if (file != scene.files.end()) bin.AddRecord(font->second, file->second);
            }
        }
        // The characters' records no reference of the load reaches are
        // read by key later.
        for (const std::vector<Record>* records : {&sw.streamed, &sw.files}) {
            for (const Record& r : *records) {
                // Must come after all the walks, when inBin is complete. These go out in ordinary
                // form because they stand outside the bin.
                if (inBin.count(r.key) == 0) archive->AddFile(r.key, r.ordinary);
            }
        }
        if (!archive->AddBin(key, bin, error)) return false;
    }
    // Meshes and materials no world's load reads from its bin are read by
    // key.
    for (const auto& [key, mesh] : scene.meshes) {
        // One world's bin holding the mesh is enough to leave out the file, so this waits until
        // every world has been walked.
        if (streamedMeshes.count(key) == 0) archive->AddFile(key, MeshWriter::WriteMesh(mesh, MeshWriter::Form::Ordinary));
    }
    for (const auto& [key, m] : scene.materials) {
        if (streamedMaterials.count(key) == 0)
            archive->AddFile(key, MatWriter::WriteMultiTexture(m, MatWriter::Form::Ordinary));
    }
    return true;
}

}  // namespace WorldWriter
