// The writer of world lists (".wol") and world files (".wow", versions 0 to
// 7), in the ordinary form (with the fields only text data carries) or the
// binary form of speed-mode bin files, and of whole scenes: lists, worlds,
// their object lists and objects written into a bigfile, each file under its
// key (ordinary) or one bin file per list and per world holding the records
// in the order the loaders ask for them (binary). Little-endian. A host
// tool: the tests, the fuzzer and the benchmark are made with it. Not
// thread-safe; one writer per thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/bigfile/bigfile_writer.h"
#include "tools/material/material_writer.h"
#include "tools/mesh/mesh_writer.h"
#include "tools/object/object_writer.h"
#include "tools/tpl/tex_writer.h"

namespace WorldWriter {

using Bytes = std::vector<uint8_t>;
using Form = ObjWriter::Form;

constexpr uint32_t kNoKey = 0xFFFFFFFFu;
// An object with a visual: the base part and the visual record.
constexpr uint32_t kVisualIdentity = 0x1000 | 0x4000;
// The display flags the scene gives a visual: the engine's initial draw
// mask (meshes drawn, depth-tested, pre-lit).
constexpr uint32_t kVisualDrawFlags = 0x052A517D;

enum class EntryKind { World, List, Other };

struct ListEntry {
    uint32_t key = 0;
    EntryKind kind = EntryKind::World;
};

struct World {
    uint32_t version = 7;
    uint32_t fileWord = 0;          // versions 6 and 7
    uint32_t capacity = 64;
    std::string name;               // at most 59 characters are kept
    uint32_t inaudibleKey = kNoKey;
    ObjWriter::Matrix start;
    float focal = 0.9f;
    uint32_t backgroundColour = 0;
    uint32_t backgroundValid = 0;   // version 7
    uint32_t option = 0;
    uint32_t gridKeyA = kNoKey;
    uint32_t gridKeyB = kNoKey;
    uint32_t objectListKey = 0;
    uint32_t waypointsKey = kNoKey;
    uint32_t textKey = kNoKey;
};

Bytes WriteWorldList(const std::vector<ListEntry>& entries);
Bytes WriteWorld(const World& world, Form form);

struct SceneObject {
    uint32_t key = 0;
    ObjWriter::GameObject object;
};

// A record of the world's animated characters, in both forms, and the keys
// its load names (ObjWriter::References).
struct Record {
    uint32_t key = 0;
    Bytes ordinary;
    Bytes binary;
    std::vector<uint32_t> references;
};

struct SceneWorld {
    World world;                       // its objectListKey names the list below
    std::vector<SceneObject> objects;  // the object list, in order
    // The world's character records: action kits, actions, track lists
    // (streamed), skeleton groups, their object lists and bones, shapes,
    // skeleton information (files). In binary form the bin holds those the
    // world's load reaches, in the order it reads them; the others are
    // ordinary files read by key.
    std::vector<Record> streamed;
    std::vector<Record> files;
    // Texture and palette files the world's objects use: ordinary files, or
    // in binary form the world's texture section after its objects.
    std::vector<TexWriter::Entry> textures;
};

struct Scene {
    std::map<uint32_t, std::vector<ListEntry>> lists;
    std::map<uint32_t, SceneWorld> worlds;
    // Meshes the objects' visuals name by key.
    std::map<uint32_t, MeshWriter::Mesh> meshes;
    // Materials and lights the objects name by key.
    std::map<uint32_t, MatWriter::MultiTexture> materials;
    std::map<uint32_t, MatWriter::Light> lights;
    // Other graphic resources the visuals name (text visuals), by key.
    std::map<uint32_t, std::vector<uint8_t>> resources;
    // The ordinary form of those resources whose record differs between the
    // forms (grass fields carry editor samples there); `resources` holds
    // their binary form.
    std::map<uint32_t, std::vector<uint8_t>> ordinaryResources;
    // Files read by key on their own (font descriptors), in both forms.
    std::map<uint32_t, std::vector<uint8_t>> files;
    // Collision sets and instances, in both forms, with the keys their load
    // names (an instance names its set); an object's colinstance names one.
    std::map<uint32_t, Record> collision;
    // The descriptor file of each font texture: in binary form its record
    // follows the texture's content in the world's texture section, where
    // the texture loader reads it.
    std::map<uint32_t, uint32_t> fontDescriptors;
};

// The keys a list expands to, in the order the expansion reads the lists
// (the list, then each nested list, depth first), each list once.
std::vector<uint32_t> ListReadOrder(const Scene& scene, uint32_t listKey);

// Writes the scene into the archive. Ordinary: every list, world, object
// list, object, mesh and texture under its key. Binary: under each list key
// a bin file of the lists it reads; under each world key a bin file of the
// records its load reads, in the order the key references resolve (breadth
// first from the world: its object list, its objects, then what they name,
// each record once; then each animated object's shape, skeleton and
// skeleton information and what those name), and last its texture section
// (TexWriter::SpeedSection; an empty one is the end record alone). False (error set) when a bin cannot be built
// or an object is shared by two worlds in binary form (its record would
// be read once only), or an object names a mesh, material or light the
// scene lacks.
[[nodiscard]] bool AddScene(const Scene& scene, Form form, BigWriter::ArchiveWriter* archive, std::string* error);

// A scene from a text manifest (format in tools/world/README.md).
[[nodiscard]] bool BuildFromManifest(const std::string& path, Scene* scene, std::string* error);

}  // namespace WorldWriter
