// The grass field record writer (gra_writer.h).
#include "tools/grass/gra_writer.h"

#include <algorithm>

#include "tools/manifest/byte_writer.h"
#include "tools/manifest/manifest_lines.h"

namespace GraWriter {

namespace {

// WriteFile puts this number and the version in front of the record. WriteRecord emits neither, so
// a bare record makes sense only to a reader that is told its version some other way.
constexpr uint32_t kGrassType = 14;

void Vector(Manifest::ByteWriter& out, const float* v) {
    for (int i = 0; i < 3; ++i) out.F32(v[i]);
}

// Appends the node for patches first to first + count - 1, then its whole subtree, and returns the
// node's index. The count must be at least 1, since halving zero would recurse without end. Three
// patches give node 0 over all of them, node 1 as the leaf of patch 0, node 2 over patches 1 and
// 2, and nodes 3 and 4 as their leaves.
uint32_t NodesBelow(Field* f, uint32_t first, uint32_t count) {
    const auto index = static_cast<uint32_t>(f->nodes.size());
    // The slot is taken before the recursion so that a parent comes before its children. The node
    // itself is filled in a local and stored by index at the end, because the recursive calls grow
    // the vector and would invalidate a reference into it.
    f->nodes.emplace_back();
    Node n;
    // The box starts from a real patch, not from zeros, which would stretch the box of a distant
    // group back to the origin.
    for (int a = 0; a < 3; ++a) {
        n.min[a] = f->patches[first].min[a];
        n.max[a] = f->patches[first].max[a];
    }
    for (uint32_t p = first; p < first + count; ++p) {
        for (int a = 0; a < 3; ++a) {
            n.min[a] = std::min(n.min[a], f->patches[p].min[a]);
            n.max[a] = std::max(n.max[a], f->patches[p].max[a]);
        }
    }
    // 0xFFFF in second marks a leaf, and first is then a patch index instead of a node index.
    // Indices have 16 bits and n patches make 2n - 1 nodes: 4096 patches need 8191.
    if (count == 1) {
        n.first = static_cast<uint16_t>(first);
        n.second = 0xFFFF;
    } else {
        // An odd count gives the extra patch to the second half, so 5 splits into 2 and 3. With a
        // count of 2 or more neither half is empty.
        const uint32_t half = count / 2;
        n.first = static_cast<uint16_t>(NodesBelow(f, first, half));
        n.second = static_cast<uint16_t>(NodesBelow(f, first + half, count - half));
    }
    f->nodes[index] = n;
    return index;
}

}  // namespace

Patch::Patch() {
    SetSamples(32, 32, 32, 32, 0);
    for (auto& column : normal)
        for (auto& n : column) n[0] = 0.0f, n[1] = 0.0f, n[2] = 1.0f;
}

void Patch::SetSamples(uint32_t red, uint32_t green, uint32_t blue, uint32_t size, uint32_t height) {
    // Red sits in the lowest bits and height in the top byte. Values too large for their field are
    // masked, not clamped, so a red of 64 becomes 0. The constructor's 32, 32, 32, 32, 0 packs to
    // 0x00820820.
    const uint32_t word = (red & 63) | ((green & 63) << 6) | ((blue & 63) << 12) | ((size & 63) << 18) | ((height & 255) << 24);
    for (auto& column : w0)
        for (uint32_t& w : column) w = word;
}

void Patch::SetCells(uint32_t density, uint32_t kinds) {
    // Only the second byte changes, so height overrides already in the cells stay. Density 15 with
    // kinds 3 gives 0xF3.
    for (auto& column : cells)
        for (auto& cell : column) cell[1] = static_cast<uint8_t>(((density & 15) << 4) | (kinds & 15));
}

void BuildNodes(Field* f) {
    // Nodes copy the patch boxes and refer to patches by index, so this has to run again after
    // patches are moved, added or removed. An empty field ends up with no nodes.
    f->nodes.clear();
    if (!f->patches.empty()) (void)NodesBelow(f, 0, static_cast<uint32_t>(f->patches.size()));
}

Field Flat(uint32_t nx, uint32_t ny, float size, float depth, const Patch& model) {
    Field f;
    for (uint32_t y = 0; y < ny; ++y) {
        for (uint32_t x = 0; x < nx; ++x) {
            Patch p = model;
            // Patches are stored row by row, x fastest. With size 4, the patch at x 2, y 1 spans 8
            // to 12 in x and 4 to 8 in y.
            p.min[0] = static_cast<float>(x) * size, p.min[1] = static_cast<float>(y) * size, p.min[2] = 0.0f;
            p.max[0] = p.min[0] + size, p.max[1] = p.min[1] + size, p.max[2] = depth;
            f.patches.push_back(p);
        }
    }
    BuildNodes(&f);
    return f;
}

std::vector<uint8_t> WriteRecord(const Field& f, uint32_t version, Form form) {
    Manifest::ByteWriter out;
    out.U32(f.flags);
    out.U32(f.countA);
    out.U32(f.countB);
    out.U32(f.countC);
    out.F32(f.parameter1);
    // Each version test adds fields at the exact place that version has them. Nothing in the
    // record names its fields, so a wrong order or a missed test shifts everything after it.
    if (version >= 4) {
        for (float p : f.parameters) out.F32(p);
        out.U32(f.colour);
        for (float p : f.parameters2) out.F32(p);
    }
    // All four kinds are written whether used or not, and no count precedes them.
    for (const Kind& k : f.kinds) {
        out.U32(k.key);
        out.U32(k.flags);
        out.F32(k.width);
        if (version >= 2) out.F32(k.height);
        if (version >= 3) out.F32(k.sizeVariation);
        out.F32(k.probability);
        if (version >= 4) out.F32(k.parameter);
    }
    out.U32(f.seed);
    // The level count comes before the three version 3 floats, while the levels themselves follow
    // them.
    out.U32(static_cast<uint32_t>(f.levels.size()));
    if (version >= 3) {
        out.F32(f.jitter);
        out.F32(f.widthVariation);
        out.F32(f.heightVariation);
    }
    for (const auto& [distance, count] : f.levels) {
        out.F32(distance);
        out.U32(count);
    }
    Vector(out, f.reference);
    out.U32(static_cast<uint32_t>(f.nodes.size()));
    for (const Node& n : f.nodes) {
        out.U16(n.first);
        out.U16(n.second);
        Vector(out, n.min);
        Vector(out, n.max);
    }
    out.U32(static_cast<uint32_t>(f.patches.size()));
    for (const Patch& p : f.patches) {
        Vector(out, p.min);
        Vector(out, p.max);
        for (int x = 0; x < 17; ++x) {
            for (int y = 0; y < 17; ++y) {
                out.U32(p.w0[x][y]);
                if (version >= 5) {
                    // From version 5 a normal takes one word instead of three floats, a signed
                    // byte per axis. 1.0 becomes 127 and -1.0 becomes 0x81, so straight up is
                    // 0x007F0000. Components must stay within -1 to 1 to fit the byte.
                    const auto b = [](float c) { return static_cast<uint32_t>(static_cast<uint8_t>(static_cast<int8_t>(c * 127.0f))); };
                    out.U32(b(p.normal[x][y][0]) | (b(p.normal[x][y][1]) << 8) | (b(p.normal[x][y][2]) << 16));
                } else {
                    Vector(out, p.normal[x][y]);
                }
            }
        }
        for (const auto& column : p.cells)
            for (const auto& cell : column) {
                out.U8(cell[0]);
                out.U8(cell[1]);
            }
        if (form == Form::Editor) {
            // u32, f32, three u32 and a vector per sample; the reader keeps none.
            for (int s = 0; s < 289; ++s) {
                out.U32(static_cast<uint32_t>(s));
                out.F32(0.0f);
                for (int w = 0; w < 3; ++w) out.U32(0);
                const float up[3] = {0, 0, 1};
                Vector(out, up);
            }
        }
    }
    return out.Data();
}

std::vector<uint8_t> WriteFile(const Field& f, uint32_t version, Form form) {
    Manifest::ByteWriter out;
    out.U32(kGrassType);
    out.U32(version);
    std::vector<uint8_t> bytes = out.Data();
    const std::vector<uint8_t> record = WriteRecord(f, version, form);
    bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

bool FromWords(const std::vector<std::string>& words, Field* out, std::string* why) {
    Manifest::Line line;
    line.words = words;
    Manifest::Fields fields(line, why);
    // This check comes first because the getters below look words up by name and would pass over a
    // misspelt one in silence.
    if (!fields.OnlyKnown({"patchesx", "patchesy", "size", "depth", "height", "mesh", "mesh2", "width", "tall",
                           "density", "colour", "seed", "count", "kindflags", "sway", "wind", "jitter"}))
        return false;
    uint32_t nx = 1, ny = 1, height = 0, mesh = 0, mesh2 = 0, density = 15, colour = 0x4C9A3A, seed = 1, count = 120,
             kindFlags = 4;
    float size = 4.0f, depth = 1.0f, width = 1.0f, tall = 1.0f, sway = 1.0f, wind = 10.0f, jitter = 0.8f;
    // An absent word leaves its default in place. The chain stops at the first malformed value, so
    // why describes that one.
    const bool ok = fields.Number("patchesx", &nx, false) && fields.Number("patchesy", &ny, false) &&
                    fields.Float("size", &size) && fields.Float("depth", &depth) && fields.Number("height", &height, false) &&
                    fields.Number("mesh", &mesh, false) && fields.Number("mesh2", &mesh2, false) &&
                    fields.Float("width", &width) && fields.Float("tall", &tall) && fields.Number("density", &density, false) &&
                    fields.Number("colour", &colour, false) && fields.Number("seed", &seed, false) &&
                    fields.Number("count", &count, false) && fields.Number("kindflags", &kindFlags, false) &&
                    fields.Float("sway", &sway) && fields.Float("wind", &wind) && fields.Float("jitter", &jitter);
    if (!ok) return false;
    // Writing the size test as a negation also refuses NaN, which strtof accepts as input.
    if (nx == 0 || ny == 0 || nx * ny > 4096 || density > 15 || height > 255 || count == 0 || count > 16384 ||
        !(size > 0.0f)) {
        *why = "patchesx and patchesy are 1 or more (at most 4096 patches), size above 0, density at most 15, height at "
               "most 255, count 1 to 16384";
        return false;
    }
    Patch model;
    // Colours are given as 8-bit RGB; samples keep 6 bits a channel.
    model.SetSamples(((colour >> 16) & 255) >> 2, ((colour >> 8) & 255) >> 2, (colour & 255) >> 2, 63, height);
    // The second kind is allowed in the cells only when mesh2 names a mesh: mask 3 is kinds 0 and
    // 1, mask 1 is kind 0 alone.
    model.SetCells(density, mesh2 != 0 ? 3 : 1);
    Field f = Flat(nx, ny, size, depth, model);
    f.kinds[0].key = mesh;
    f.kinds[1].key = mesh2;
    for (Kind& k : f.kinds) {
        k.flags = kindFlags;
        k.width = width;
        k.height = tall;
    }
    f.seed = seed;
    f.jitter = jitter;
    f.parameters[0] = sway;
    f.parameters[2] = wind;
    uint32_t n = count;
    f.levels.clear();
    // Each level is 20 further out with half the count, rounded down, until the count reaches zero
    // or there are eight levels. A count of 120 gives 120, 60, 30, 15, 7, 3 and 1 at distances 20
    // to 140; 16384 stops at the cap with 128 at 160.
    for (float distance = 20.0f; n > 0 && f.levels.size() < 8; distance += 20.0f, n /= 2) f.levels.push_back({distance, n});
    *out = f;
    return true;
}

}  // namespace GraWriter
