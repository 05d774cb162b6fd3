// The reverb zone's convex hull: ranks by angle around a reference vertex,
// then a Graham scan. The rank step compares every vertex with every other;
// it runs once per zone, when the zone first applies.
#include "engine/audio/audio_hull.h"

#include <vector>

#include "engine/base/mem.h"
#include "render/model/geo.h"

// Reduces a mesh to a convex polygon in x-y and tests points against it. The build copies the
// positions, takes the lowest vertex as reference, ranks the others by angle around it and scans
// them in that order, dropping each corner that does not turn left. The sign of the cross product
// in VertexAtLeft decides the ranks, the scan and the inside test, so all three depend on its
// convention. Corners are stored as the mesh has them, and the centre is added only when a point
// is tested.
float CAudioConvexHullBuilder::VertexAtLeft(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b,
                                           const MATH_tdst_Vector_* p) {
    return (b->x - a->x) * (p->y - a->y) - (p->x - a->x) * (b->y - a->y);
}

float CAudioConvexHullBuilder::FindLineLength(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b) {
    // No root is taken: the lengths are only compared with each other, and squares keep their
    // order.
    const float dx = b->x - a->x;
    const float dy = b->y - a->y;
    return dx * dx + dy * dy;
}

MATH_tdst_Vector_ CAudioConvexHullBuilder::FindReferenceVertexForSorting(int count,
                                                                        const MATH_tdst_Vector_* vertices) {
    int best = 0;
    for (int i = 1; i < count; ++i) {
        const MATH_tdst_Vector_& v = vertices[i];
        const MATH_tdst_Vector_& b = vertices[best];
        // With the lowest y and then the largest x, the other vertices lie at angles above 0 and
        // up to 180 degrees around the reference, so the sign test alone can order them.
        if (v.y < b.y || (v.y == b.y && v.x > b.x)) best = i;
    }
    return vertices[best];
}

int CAudioConvexHullBuilder::FindVertexPositionInSortedArray(const MATH_tdst_Vector_* reference,
                                                            const MATH_tdst_Vector_* q, int count,
                                                            const MATH_tdst_Vector_* vertices) {
    int rank = 0;
    for (int i = 0; i < count; ++i) {
        // Counts the vertices at a smaller angle than q. For the square (0,0), (2,0), (2,2), (0,2)
        // the reference is (2,0), and (2,2), (0,2), (0,0) get ranks 0, 1 and 2.
        const float left = VertexAtLeft(reference, &vertices[i], q);
        if (left > 0.0f) {
            ++rank;
        } else if (left == 0.0f && FindLineLength(reference, q) < FindLineLength(reference, &vertices[i])) {
            return -1;
        }
    }
    return rank;
}

int CAudioConvexHullBuilder::BuildConvexHull(int* count, SAudio_Vertex2D** hull, GEO_tdst_Object_* mesh) {
    if (count == nullptr || hull == nullptr || mesh == nullptr) return 0;
    const int n = static_cast<int>(mesh->o_VertexBuffer.GetNumPosition());
    if (n <= 0) return 0;
    // The ranked slots and the stack point into this array, so it must not grow or move until the
    // hull is copied out.
    std::vector<MATH_tdst_Vector_> vertices(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        float p[3];
        mesh->o_VertexBuffer.GetPositionCmpr(static_cast<uint32_t>(i), p);
        vertices[static_cast<size_t>(i)] = {p[0], p[1], p[2]};
    }
    const MATH_tdst_Vector_ reference = FindReferenceVertexForSorting(n, vertices.data());

    // Ranked slots; a later vertex of the same rank replaces an earlier one.
    std::vector<const MATH_tdst_Vector_*> sorted(static_cast<size_t>(n), nullptr);
    int last = 0;
    for (const MATH_tdst_Vector_& v : vertices) {
        const int rank = FindVertexPositionInSortedArray(&reference, &v, n, vertices.data());
        if (rank < 0) continue;
        // The rank is a safe index: q never counts itself, so it stays below n. Vertices sharing a
        // rank leave empty slots after it.
        sorted[static_cast<size_t>(rank)] = &v;
        if (rank > last) last = rank;
    }
    // The kept vertices first, in rank order.
    int kept = 0;
    for (int j = 0; j <= last; ++j) {
        // Packing in place works because kept never passes j, so no unread slot is overwritten.
        if (sorted[static_cast<size_t>(j)] != nullptr) sorted[static_cast<size_t>(kept++)] = sorted[static_cast<size_t>(j)];
    }

    std::vector<const MATH_tdst_Vector_*> stack;
    stack.reserve(static_cast<size_t>(kept) + 1);
    stack.push_back(&reference);
    // The smallest angle comes first, so the edge from the reference to this vertex is already on
    // the hull.
    if (kept > 0) stack.push_back(sorted[0]);
    for (int candidate = 1; candidate < kept;) {
        const MATH_tdst_Vector_* c = sorted[static_cast<size_t>(candidate)];
        // Strictly left, so a middle point on a straight edge is dropped too. After a pop the same
        // candidate is tried again: with (0,0), (4,4), (1,2) stacked, (0,4) gives -8 and pops
        // (1,2), then gives 16 against (4,4) and is pushed.
        if (VertexAtLeft(stack[stack.size() - 2], stack.back(), c) > 0.0f) {
            stack.push_back(c);
            ++candidate;
        } else if (stack.size() > 2) {
            stack.pop_back();
        } else {
            // Only positions that are not numbers get here (the ranks keep
            // every other candidate left of the first edge): the candidate
            // is dropped rather than popping the reference off the stack.
            ++candidate;
        }
    }

    const auto size = static_cast<uint32_t>(stack.size());
    auto* out = static_cast<SAudio_Vertex2D*>(_MEM_p_Alloc(size * sizeof(SAudio_Vertex2D), "audio hull"));
    if (out == nullptr) return 0;
    for (uint32_t i = 0; i < size; ++i) out[i] = {stack[i]->x, stack[i]->y};
    // Freed only once the new array exists, so a failed allocation leaves the caller's hull and
    // count matching.
    if (*hull != nullptr) _MEM_Free(*hull);
    *hull = out;
    *count = static_cast<int>(size);
    return 1;
}

int CAudioConvexHullBuilder::IsVertexInsideHull(const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* centre,
                                               int count, const SAudio_Vertex2D* hull) {
    if (point == nullptr || centre == nullptr || hull == nullptr || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const SAudio_Vertex2D& from = hull[i];
        // The remainder closes the polygon: with 4 corners the last edge runs from corner 3 to
        // corner 0.
        const SAudio_Vertex2D& to = hull[(i + 1) % count];
        const MATH_tdst_Vector_ a{centre->x + from.x, centre->y + from.y, 0.0f};
        const MATH_tdst_Vector_ b{centre->x + to.x, centre->y + to.y, 0.0f};
        // Written as a negated test so that a position that is not a number is outside. The
        // corners must run counter-clockwise. A hull of two corners holds no point, as its two
        // edges run opposite ways.
        if (!(VertexAtLeft(&a, &b, point) > 0.0f)) return 0;
    }
    return 1;
}
