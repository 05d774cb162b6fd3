// The grass patch tree: box unions, the rebuild from the patches (only when
// a field is duplicated) and the selection of visible patches with their
// level of detail. Main thread; the rebuild uses module state and must not
// run twice at once.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/world/object/obj_bv.h"
#include "render/effects/gra.h"
#include "render/model/cam.h"

GRA_GrassTree* g_GRA_CurrentTree = nullptr;
int sg_GRASort_SortAxis = 0;

namespace {

float GraAxis(const MATH_tdst_Vector_& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

float GraCentre(const GRA_GrassPatch& p, int axis) { return (GraAxis(p.box.min, axis) + GraAxis(p.box.max, axis)) * 0.5f; }

int SortLeaves(uint32_t a, uint32_t b) {
    const float ca = GraCentre(g_GRA_CurrentTree->patches[a], sg_GRASort_SortAxis);
    const float cb = GraCentre(g_GRA_CurrentTree->patches[b], sg_GRASort_SortAxis);
    return ca > cb ? 1 : ca < cb ? -1 : 0;
}

void BuildNodeRecursively(uint32_t node, uint32_t count, uint32_t* indices) {
    if (count == 0) return;
    GRA_GrassTree& tree = *g_GRA_CurrentTree;
    GRA_Box box;
    for (uint32_t i = 0; i < count; ++i) box.Add(tree.patches[indices[i]].box);
    tree.nodes[node].box = box;
    if (count == 1) {
        tree.nodes[node].first = static_cast<uint16_t>(indices[0]);
        tree.nodes[node].second = GRA_C_Leaf;
        return;
    }
    const MATH_tdst_Vector_ e = box.GetExtent();
    sg_GRASort_SortAxis = e.x >= e.y && e.x >= e.z ? 0 : e.y >= e.z ? 1 : 2;
    std::stable_sort(indices, indices + count, [](uint32_t a, uint32_t b) { return SortLeaves(a, b) < 0; });
    const uint32_t half = count / 2;
    const auto first = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes[node].first = static_cast<uint16_t>(first);
    tree.nodes.emplace_back();
    BuildNodeRecursively(first, half, indices);
    const auto second = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes[node].second = static_cast<uint16_t>(second);
    tree.nodes.emplace_back();
    BuildNodeRecursively(second, count - half, indices + half);
}

}  // namespace

int GRA_Box::IntersectsBoxSphereWithSphere(const MATH_tdst_Vector_& point, float radius) const {
    const MATH_tdst_Vector_ c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    const MATH_tdst_Vector_ e = GetExtent();
    const float own = 0.5f * std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    const float dx = point.x - c.x, dy = point.y - c.y, dz = point.z - c.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) < own + radius ? 1 : 0;
}

GRA_GrassTree::GRA_GrassTree(const GRA_GrassTree* source) {
    if (source == nullptr) return;
    patches = source->patches;
    nodes = source->nodes;
}

void GRA_GrassTree::Build() {
    g_GRA_CurrentTree = this;
    std::erase_if(patches, [](const GRA_GrassPatch& p) { return p.box.valid == 0; });
    nodes.clear();
    // Patch indices are 16-bit in the nodes; a tree past that keeps no node.
    if (patches.empty() || patches.size() >= GRA_C_Leaf) {
        g_GRA_CurrentTree = nullptr;
        return;
    }
    nodes.reserve(2 * patches.size());
    std::vector<uint32_t> indices(patches.size());
    std::iota(indices.begin(), indices.end(), 0u);
    nodes.emplace_back();
    BuildNodeRecursively(0, static_cast<uint32_t>(indices.size()), indices.data());
    g_GRA_CurrentTree = nullptr;
}

namespace {

// `inside`: an ancestor's box lay wholly inside the view, so this one does
// too and needs no test.
void Select(const GRA_GrassTree* tree, const GRA_PatternOptions* options, uint32_t index,
            const MATH_tdst_Matrix_* matrix, const CAM_tdst_Camera_* camera, std::vector<GRA_PatchToRender>* out,
            int32_t forcedLevel, bool inside) {
    const GRA_GrassNode& node = tree->nodes[index];
    if (!inside) {
        const MATH_tdst_Vector_& t = matrix->T;
        const MATH_tdst_Vector_ lo{node.box.min.x + t.x, node.box.min.y + t.y, node.box.min.z + t.z};
        const MATH_tdst_Vector_ hi{node.box.max.x + t.x, node.box.max.y + t.y, node.box.max.z + t.z};
        uint8_t near = 0;
        if (OBJ_CullingAABBox(&lo, &hi, &near) != 0) return;
        inside = near == 0;
    }
    if (node.second != GRA_C_Leaf) {
        Select(tree, options, node.first, matrix, camera, out, forcedLevel, inside);
        Select(tree, options, node.second, matrix, camera, out, forcedLevel, inside);
        return;
    }
    const MATH_tdst_Vector_ local{(node.box.min.x + node.box.max.x) * 0.5f, (node.box.min.y + node.box.max.y) * 0.5f,
                                  (node.box.min.z + node.box.max.z) * 0.5f};
    MATH_tdst_Vector_ centre;
    MATH_TransformVertex(&centre, matrix, &local);
    const MATH_tdst_Vector_& eye = camera->st_Matrix.T;
    const float dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A box, matrix or eye of no number (damaged data, a script's position)
    // has no distance: the patch is not drawn, and no comparison below
    // meets a NaN.
    if (!(distance == distance)) return;
    if (forcedLevel >= 0) {
        out->push_back({index, static_cast<float>(forcedLevel), distance});
        return;
    }
    const uint32_t n = options->levelCount;
    if (n == 0 || distance >= options->levels[n - 1].distance) return;
    // The last level's distance is past this one, so the walk stops there
    // at the latest; the bound holds for level distances of no number too.
    uint32_t i = 0;
    while (i + 1 < n && !(options->levels[i].distance > distance)) ++i;
    const float d0 = i == 0 ? 0.0f : options->levels[i - 1].distance;
    const float d1 = options->levels[i].distance;
    const float level = static_cast<float>(i) + (distance - d0) / (d1 - d0);
    if (level == level) out->push_back({index, level, distance});
}

}  // namespace

void GRA_GetGrassPatchesToRender(const GRA_GrassTree* tree, const GRA_PatternOptions* options, uint32_t index,
                                 const MATH_tdst_Matrix_* matrix, const CAM_tdst_Camera_* camera,
                                 std::vector<GRA_PatchToRender>* out, int32_t forcedLevel) {
    Select(tree, options, index, matrix, camera, out, forcedLevel, false);
}
