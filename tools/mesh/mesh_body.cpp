// A skinned body of limbs: each limb a tapered octagonal prism along its
// bone, on a stitch bucket of its own, its joint ring
// shared with the father bone so that the joint bends smoothly.
#include <cmath>
#include <map>

#include "tools/mesh/mesh_writer.h"

namespace MeshWriter {

namespace {

constexpr uint32_t kSides = 8;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
Vec3 Scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec3 Normalised(const Vec3& v) {
    const float l = Length(v);
    return l > 0.0f ? Scaled(v, 1.0f / l) : Vec3{0, 0, 1};
}

// Two axes across the limb: `across` keeps as close to x (the body's width)
// as the limb allows, so that a limb's width runs across the body.
void CrossAxes(const Vec3& axis, Vec3* across, Vec3* deep) {
    Vec3 side = {1, 0, 0};
    if (std::fabs(axis[0]) > 0.9f) side = {0, 1, 0};
    const float along = side[0] * axis[0] + side[1] * axis[1] + side[2] * axis[2];
    *across = Normalised(Sub(side, Scaled(axis, along)));
    *deep = Cross(axis, *across);
}

}  // namespace

std::optional<Mesh> Body(const std::vector<Limb>& limbs, std::string* why) {
    Mesh m;
    m.version = 16;
    Skin skin;
    // One ponderation list per bone, its bind pose the inverse of the bone's
    // rest matrix: the bones rest unturned at their joints.
    std::map<uint16_t, uint32_t> listOf;
    for (const Limb& limb : limbs) {
        if (listOf.count(limb.bone) != 0) {
            *why = "bone " + std::to_string(limb.bone) + " has two limbs";
            return std::nullopt;
        }
        listOf[limb.bone] = static_cast<uint32_t>(skin.lists.size());
        PonderationList list;
        list.bone = limb.bone;
        list.bind = Translation(-limb.joint[0], -limb.joint[1], -limb.joint[2]);
        list.weights = {1};
        skin.lists.push_back(list);
    }
    Element element;
    for (const Limb& limb : limbs) {
        if (limb.parent >= 0 && listOf.count(static_cast<uint16_t>(limb.parent)) == 0) {
            *why = "the father bone " + std::to_string(limb.parent) + " of bone " + std::to_string(limb.bone) +
                   " has no limb";
            return std::nullopt;
        }
        const Vec3 span = Sub(limb.to, limb.from);
        if (Length(span) <= 0.0f) {
            *why = "the limb of bone " + std::to_string(limb.bone) + " has no length";
            return std::nullopt;
        }
        const Vec3 axis = Normalised(span);
        Vec3 across, deep;
        CrossAxes(axis, &across, &deep);

        Bucket bucket;
        const auto own = static_cast<uint16_t>(skin.stitches.size());
        skin.stitches.push_back({{listOf[limb.bone], 0, 0}, {1, 0, 0}});
        bucket.stitches[0] = own;
        uint8_t jointSlot = 0;
        if (limb.parent >= 0) {
            skin.stitches.push_back(
                {{listOf[limb.bone], listOf[static_cast<uint16_t>(limb.parent)], 0}, {0.5f, 0.5f, 0}});
            bucket.stitches[1] = static_cast<uint16_t>(own + 1);
            jointSlot = 1;
        }
        // Rings at the joint, the middle and the end; a centre at each end
        // closes the limb.
        const Vec2 sizes[3] = {limb.size, limb.mid, limb.end};
        const uint8_t slots[3] = {jointSlot, 0, 0};
        const auto first = static_cast<uint32_t>(m.positions.size());
        for (uint32_t ring = 0; ring < 3; ++ring) {
            const Vec3 centre = {limb.from[0] + 0.5f * span[0] * ring, limb.from[1] + 0.5f * span[1] * ring,
                                 limb.from[2] + 0.5f * span[2] * ring};
            for (uint32_t k = 0; k < kSides; ++k) {
                const float a = (static_cast<float>(k) + 0.5f) * 6.2831853f / kSides;
                const float cu = std::cos(a), su = std::sin(a);
                const Vec3 out = {across[0] * cu * sizes[ring][0] + deep[0] * su * sizes[ring][1],
                                  across[1] * cu * sizes[ring][0] + deep[1] * su * sizes[ring][1],
                                  across[2] * cu * sizes[ring][0] + deep[2] * su * sizes[ring][1]};
                m.positions.push_back({centre[0] + 0.5f * out[0], centre[1] + 0.5f * out[1], centre[2] + 0.5f * out[2]});
                m.normals.push_back(Normalised(out));
                m.colours.push_back(limb.colour);
                m.uvs.push_back({static_cast<float>(k) / kSides, limb.v});
            }
        }
        const uint32_t bottom = static_cast<uint32_t>(m.positions.size());
        for (const Vec3& p : {limb.from, limb.to}) {
            m.positions.push_back(p);
            m.normals.push_back(p == limb.from ? Scaled(axis, -1.0f) : axis);
            m.colours.push_back(limb.colour);
            m.uvs.push_back({0.5f, limb.v});
        }
        const auto slotOf = [&](uint32_t v) -> uint8_t {
            if (v == bottom) return jointSlot;
            if (v > bottom) return 0;
            return slots[(v - first) / kSides];
        };
        const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
            for (uint32_t v : {a, b, c}) {
                bucket.corners.push_back(v);
                bucket.slots.push_back(slotOf(v));
            }
        };
        // Counter-clockwise seen from outside: the sides run round the axis
        // from `across` towards `deep`, so a side's outward face has the
        // axis on its left.
        for (uint32_t ring = 0; ring < 2; ++ring) {
            for (uint32_t k = 0; k < kSides; ++k) {
                const uint32_t k1 = (k + 1) % kSides;
                const uint32_t a = first + ring * kSides + k, b = first + ring * kSides + k1;
                const uint32_t c = b + kSides, d = a + kSides;
                triangle(a, b, c);
                triangle(a, c, d);
            }
        }
        for (uint32_t k = 0; k < kSides; ++k) {
            const uint32_t k1 = (k + 1) % kSides;
            triangle(bottom, first + k1, first + k);
            triangle(bottom + 1, first + 2 * kSides + k, first + 2 * kSides + k1);
        }
        element.corners.insert(element.corners.end(), bucket.corners.begin(), bucket.corners.end());
        element.buckets.push_back(bucket);
    }
    if (element.buckets.empty()) {
        *why = "a body needs at least one limb";
        return std::nullopt;
    }
    if (element.buckets.size() > 255) {
        *why = "a body has at most 255 limbs";
        return std::nullopt;
    }
    m.elements.push_back(element);
    m.skin = skin;
    return m;
}

}  // namespace MeshWriter
