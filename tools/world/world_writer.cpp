// World lists, world files and scenes (see world_writer.h).
#include <cstring>
#include <set>

#include "tools/world/world_writer.h"

namespace WorldWriter {
namespace {

void U32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void F32(Bytes* out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(out, v);
}

void Raw(Bytes* out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(text[i]));
}

void Matrix(Bytes* out, const ObjWriter::Matrix& m) {
    for (float f : m.rows) F32(out, f);
    for (float f : m.t) F32(out, f);
    F32(out, m.w);
    U32(out, static_cast<uint32_t>(m.type));
}

void Walk(const Scene& scene, uint32_t key, std::set<uint32_t>* open, std::vector<uint32_t>* order) {
    auto it = scene.lists.find(key);
    if (it == scene.lists.end()) return;
    order->push_back(key);
    open->insert(key);
    for (const ListEntry& e : it->second) {
        if (e.kind == EntryKind::List && open->count(e.key) == 0) Walk(scene, e.key, open, order);
    }
    open->erase(key);
}

}  // namespace

Bytes WriteWorldList(const std::vector<ListEntry>& entries) {
    Bytes out;
    for (const ListEntry& e : entries) {
        U32(&out, e.key);
        Raw(&out, e.kind == EntryKind::World ? ".wow" : (e.kind == EntryKind::List ? ".wol" : ".txt"), 4);
    }
    return out;
}

Bytes WriteWorld(const World& w, Form form) {
    const bool text = form == Form::Ordinary;
    Bytes out;
    Raw(&out, ".wow", 4);
    U32(&out, w.version);
    if (w.version == 6 || w.version == 7) U32(&out, w.fileWord);
    U32(&out, w.capacity);
    if (text) U32(&out, 0);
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

std::vector<uint32_t> ListReadOrder(const Scene& scene, uint32_t listKey) {
    std::vector<uint32_t> order;
    std::set<uint32_t> open;
    Walk(scene, listKey, &open, &order);
    return order;
}

bool AddScene(const Scene& scene, Form form, BigWriter::ArchiveWriter* archive, std::string* error) {
    if (form == Form::Ordinary) {
        for (const auto& [key, entries] : scene.lists) archive->AddFile(key, WriteWorldList(entries));
        for (const auto& [key, sw] : scene.worlds) {
            archive->AddFile(key, WriteWorld(sw.world, form));
            std::vector<uint32_t> keys;
            for (const SceneObject& o : sw.objects) keys.push_back(o.key);
            archive->AddFile(sw.world.objectListKey, ObjWriter::WriteObjectList(keys, form));
            for (const SceneObject& o : sw.objects) archive->AddFile(o.key, ObjWriter::WriteGameObject(o.object, form));
            for (const TexWriter::Entry& t : sw.textures) archive->AddFile(t.key, t.normal);
            for (const Record& r : sw.streamed) archive->AddFile(r.key, r.ordinary);
            for (const Record& r : sw.files) archive->AddFile(r.key, r.ordinary);
        }
        for (const auto& [key, mesh] : scene.meshes) archive->AddFile(key, MeshWriter::WriteMesh(mesh, MeshWriter::Form::Ordinary));
        for (const auto& [key, m] : scene.materials) archive->AddFile(key, MatWriter::WriteMultiTexture(m, MatWriter::Form::Ordinary));
        for (const auto& [key, l] : scene.lights) archive->AddFile(key, MatWriter::WriteLight(l, MatWriter::Form::Ordinary));
        for (const auto& [key, bytes] : scene.resources) archive->AddFile(key, bytes);
        for (const auto& [key, bytes] : scene.files) archive->AddFile(key, bytes);
        return true;
    }
    for (const auto& [key, bytes] : scene.files) archive->AddFile(key, bytes);
    std::set<uint32_t> seen;
    for (const auto& [key, sw] : scene.worlds) {
        for (const SceneObject& o : sw.objects) {
            if (!seen.insert(o.key).second) {
                *error = "object " + std::to_string(o.key) + " is in two worlds: a bin file would read it once";
                return false;
            }
        }
    }
    for (const auto& [key, entries] : scene.lists) {
        BigWriter::BinWriter bin;
        for (const uint32_t list : ListReadOrder(scene, key)) bin.AddRecord(list, WriteWorldList(scene.lists.at(list)));
        if (!archive->AddBin(key, bin, error)) return false;
    }
    std::set<uint32_t> streamedMeshes, streamedMaterials;
    for (const auto& [key, sw] : scene.worlds) {
        BigWriter::BinWriter bin;
        bin.AddRecord(key, WriteWorld(sw.world, form));
        std::vector<uint32_t> keys;
        for (const SceneObject& o : sw.objects) keys.push_back(o.key);
        bin.AddRecord(sw.world.objectListKey, ObjWriter::WriteObjectList(keys, form));
        for (const SceneObject& o : sw.objects) bin.AddRecord(o.key, ObjWriter::WriteGameObject(o.object, form));
        std::set<uint32_t> written;
        const auto lacks = [&](const SceneObject& o, const char* what, uint32_t k) {
            *error = "object " + std::to_string(o.key) + " names " + what + " " + std::to_string(k) + " the scene lacks";
            return false;
        };
        // The key references resolve breadth first: an object's own
        // references (its mesh and material, then its action kit and graph,
        // then its light) in object order, then what those records name in
        // turn. A record out of that order makes the bin skip ahead to find
        // it and starves every later reference, the textures' too.
        std::map<uint32_t, const Record*> characters;
        for (const Record& r : sw.streamed) characters.emplace(r.key, &r);
        for (const SceneObject& o : sw.objects) {
            const bool visual = (o.object.identity & kVisualIdentity) == kVisualIdentity;
            const uint32_t mesh = o.object.visual.groKey, material = o.object.visual.materialKey;
            if (visual && mesh != kNoKey && mesh != 0 && written.insert(mesh).second) {
                if (const auto resource = scene.resources.find(mesh); resource != scene.resources.end()) {
                    bin.AddRecord(mesh, resource->second);
                } else {
                    const auto found = scene.meshes.find(mesh);
                    if (found == scene.meshes.end()) return lacks(o, "mesh", mesh);
                    bin.AddRecord(mesh, MeshWriter::WriteMesh(found->second, MeshWriter::Form::Binary));
                    streamedMeshes.insert(mesh);
                }
            }
            if (visual && material != kNoKey && material != 0 && written.insert(material).second) {
                const auto found = scene.materials.find(material);
                if (found == scene.materials.end()) return lacks(o, "material", material);
                bin.AddRecord(material, MatWriter::WriteMultiTexture(found->second, MatWriter::Form::Binary));
                streamedMaterials.insert(material);
            }
            for (const uint32_t k : {o.object.kitKey, o.object.graphKey}) {
                const auto found = characters.find(k);
                if (found != characters.end() && written.insert(k).second) bin.AddRecord(k, found->second->binary);
            }
            const uint32_t light = o.object.extended.lightKey;
            if ((o.object.identity & 0x2010) == 0x2010 && light != kNoKey && light != 0 && written.insert(light).second) {
                const auto found = scene.lights.find(light);
                if (found == scene.lights.end()) return lacks(o, "light", light);
                bin.AddRecord(light, MatWriter::WriteLight(found->second, MatWriter::Form::Binary));
            }
        }
        for (const Record& r : sw.streamed) {
            if (written.count(r.key) == 0) bin.AddRecord(r.key, r.binary);
        }
        std::set<uint32_t> texturesSeen;
        for (const auto& [textureKey, bytes] : TexWriter::SpeedSection(sw.textures)) {
            bin.AddRecord(textureKey, bytes);
            // The second record of a texture is its content.
            const auto font = scene.fontDescriptors.find(textureKey);
            if (!texturesSeen.insert(textureKey).second && font != scene.fontDescriptors.end()) {
                const auto file = scene.files.find(font->second);
                if (file != scene.files.end()) bin.AddRecord(font->second, file->second);
            }
        }
        for (const Record& r : sw.files) archive->AddFile(r.key, r.ordinary);
        if (!archive->AddBin(key, bin, error)) return false;
    }
    // Meshes and materials that only the characters' files name (a bone's
    // skin) are read by key once the world is loaded.
    for (const auto& [key, mesh] : scene.meshes) {
        if (streamedMeshes.count(key) == 0) archive->AddFile(key, MeshWriter::WriteMesh(mesh, MeshWriter::Form::Ordinary));
    }
    for (const auto& [key, m] : scene.materials) {
        if (streamedMaterials.count(key) == 0)
            archive->AddFile(key, MatWriter::WriteMultiTexture(m, MatWriter::Form::Ordinary));
    }
    return true;
}

}  // namespace WorldWriter
