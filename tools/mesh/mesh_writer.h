// The writer of mesh files (graphic resources of type 1): the list form
// (versions 4, 6, 7 and 14 as written here; any version below 15 reads the
// same way) and the buffer form (15, and 16 with the stitch table and
// buckets of a skinned mesh), each with its 8-byte resource header, in the
// ordinary form or the binary form of speed-mode bin files. Little-endian.
// Also the shapes the tests and the sample disc use: a box, a grid floor and
// a skinned figure. A host tool; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace MeshWriter {

using Bytes = std::vector<uint8_t>;
enum class Form { Ordinary, Binary };

constexpr uint32_t kNoKey = 0xFFFFFFFFu;
using Vec3 = std::array<float, 3>;
using Vec2 = std::array<float, 2>;

// An engine matrix as stored (68 bytes): rows I, J, K each with its scale
// column, the translation, w and the type word (0x2 translation, 0x4
// rotation).
struct Matrix {
    std::array<float, 12> rows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    Vec3 t = {0, 0, 0};
    float w = 1.0f;
    int32_t type = 0;
};
Matrix Translation(float x, float y, float z);
// A rotation of `radians` about the x axis, then the translation.
Matrix RotationX(float radians, const Vec3& t);

struct PonderationList {
    uint16_t bone = 0;
    Matrix bind;  // the bone's inverse bind pose
    std::vector<uint32_t> weights;
};

// Lists are named by the slot the reader puts them in (the file stores
// them last first, so slot i is written N - 1 - i).
struct Stitch {
    std::array<uint32_t, 3> lists = {0, 0, 0};
    std::array<float, 3> weights = {0, 0, 0};
};

struct Skin {
    uint16_t header = 0;
    std::vector<PonderationList> lists;
    std::vector<Stitch> stitches;  // versions 16 on
};

// A stitch bucket: up to 10 stitches and its triangles, each corner a
// vertex with the bucket slot (0 to 9) of its stitch.
struct Bucket {
    std::array<uint16_t, 10> stitches = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::vector<uint32_t> corners;
    std::vector<uint8_t> slots;  // one per corner
};

// Triangles as corners: each names a vertex whose position, normal, colour
// and UVs it uses.
struct Element {
    int32_t material = 0;
    std::vector<uint32_t> corners;
    std::vector<Bucket> buckets;  // skinned buffer form from version 16
};

struct Mesh {
    uint32_t version = 16;
    uint32_t flags = 0;
    uint32_t loadFlags = 0;  // 0x40: a platform block ends the record
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;     // none, or one per position
    std::vector<uint32_t> colours;  // engine words (red in the low byte)
    bool hasColours = true;         // list form: false writes the colour count only
    std::vector<Vec2> uvs;
    std::vector<Vec2> uvs1;
    uint32_t records = 0;     // list form, version 14: 16-byte records read past
    uint32_t compression = 0;  // buffer form: 0 floats, 1 16-bit, 2 8-bit
    std::vector<Element> elements;
    std::optional<Skin> skin;
    uint32_t companionKey = kNoKey;   // version 13 on, ordinary form
    std::vector<int32_t> platformMaterials;  // the platform block (binary form)
};

// The whole file: the resource header (type 1, the version) and the record.
Bytes WriteMesh(const Mesh& mesh, Form form);
// The companion file of a platform block (ordinary form): its end marker.
Bytes WritePlatformCompanion();

// A box centred on the origin, 24 vertices with outward normals, one colour
// per face (+x, -x, +y, -y, +z, -z), one element of 12 triangles.
Mesh Box(const Vec3& size, const std::array<uint32_t, 6>& faceColours);
// A square floor of cells x cells quads on z = 0 centred on the origin,
// each quad its own four vertices, the colours alternating like a board.
Mesh GridFloor(uint32_t cells, float size, uint32_t colourA, uint32_t colourB);
// A skinned column standing on z = 0: `bones` segments (1 to 5) of equal
// height, a square cross-section of the given width, one ponderation list
// per bone (bind pose: the segment's joint at height b x height / bones),
// a stitch per bone and one blending each joint's two bones evenly; one
// element of one bucket. Vertex colours darken from bottom to top.
Mesh Figure(uint32_t bones, float height, float width, uint32_t colour);
// The bone matrices of Figure's skeleton at rest, and with bone `bent`
// turned about x by `radians` at its joint (the bones above it follow).
std::vector<Matrix> FigurePose(uint32_t bones, float height, uint32_t bent, float radians);

// A limb of a skinned body: a tapered octagonal prism from `from` to `to`
// on its bone, which rests unturned at `joint`; its cross-section `size`,
// `mid` and `end` (width across the body, depth) at its start, middle and
// end. With a father bone (-1: none) the starting ring is shared half and
// half with it. Its vertices take `colour` and the texture's row `v`.
struct Limb {
    uint16_t bone = 0;
    int32_t parent = -1;
    Vec3 joint = {0, 0, 0};
    Vec3 from = {0, 0, 0};
    Vec3 to = {0, 0, 1};
    float v = 0.5f;
    Vec2 size = {0.1f, 0.1f};
    Vec2 mid = {0.1f, 0.1f};
    Vec2 end = {0.1f, 0.1f};
    uint32_t colour = 0xFFFFFFFF;
};
// A skinned body (version 16): one ponderation list per limb's bone, one
// element with one stitch bucket per limb. Null, with the reason, for a bone
// with two limbs, a father bone without a limb, a limb of no length, or no
// limb at all.
std::optional<Mesh> Body(const std::vector<Limb>& limbs, std::string* why);

// A manifest (format in tools/mesh/README.md): the meshes by key, or their
// files in one form.
[[nodiscard]] bool ReadMeshes(const std::string& path, std::vector<std::pair<uint32_t, Mesh>>* meshes,
                              std::string* error);
[[nodiscard]] bool ParseMeshes(const std::string& text, std::vector<std::pair<uint32_t, Mesh>>* meshes,
                               std::string* error);
[[nodiscard]] bool BuildFromManifest(const std::string& path, Form form,
                                     std::vector<std::pair<uint32_t, Bytes>>* files, std::string* error);
[[nodiscard]] bool ParseManifest(const std::string& text, Form form, std::vector<std::pair<uint32_t, Bytes>>* files,
                                 std::string* error);

}  // namespace MeshWriter
