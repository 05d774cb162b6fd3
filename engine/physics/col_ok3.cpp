// The triangle box tree of indexed-triangle cobs (col.h): a flat list of
// boxes, each listing per element the triangles that touch it, built by
// halving boxes of more than 75 triangles. Main thread (resolution after
// load).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/mem.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"
#include "engine/physics/col_vec.h"
#include "engine/world/object/obj.h"

using namespace colv;

// Splits the triangles of one geometry into a flat array of boxes, so that a query can pass over
// whole groups of faces. COL_OK3_Build picks the geometry, COL_OK3_BuildGeometry hangs a root box
// with the triangles on it, COL_OK3_SubdivideBox replaces a box in place by its children, and
// COL_OK3_Optimize drops empty boxes and tightens the rest. A triangle goes into each child it
// touches, so it can be listed in several boxes. A split may move the box array, so no box pointer
// may be kept across one. The variable here counts those reallocations.
uint32_t COL_OK3_Realloc = 0;

namespace {

// ---- triangle against box: the triangle-cube overlap test, with the cube
// ---- generalised to a box; points are offsets from the box centre, h the
// ---- half extents.

constexpr float kEps = 1e-5f;

// Each bit names one face plane that the point lies beyond; 0 means inside. The comparisons are
// strict, so a point exactly on a face counts as inside. With h = (1, 1, 1), the point (2, 0, -3)
// gives 0x01 | 0x20 = 0x21.
uint32_t FacePlane(const V& p, const V& h) {
    uint32_t code = 0;
    if (p.x > h.x) code |= 0x01;
    if (p.x < -h.x) code |= 0x02;
    if (p.y > h.y) code |= 0x04;
    if (p.y < -h.y) code |= 0x08;
    if (p.z > h.z) code |= 0x10;
    if (p.z < -h.z) code |= 0x20;
    return code;
}

// Each plane leans on one of the twelve box edges, since h.x + h.y is the largest x + y found
// within the box. With h = (1, 1, 1), the point (1.5, 0.9, 0) gives 2.4 > 2 and sets 0x001.
uint32_t Bevel2D(const V& p, const V& h) {
    uint32_t code = 0;
    const float xy = h.x + h.y, xz = h.x + h.z, yz = h.y + h.z;
    if (p.x + p.y > xy) code |= 0x001;
    if (p.x - p.y > xy) code |= 0x002;
    if (-p.x + p.y > xy) code |= 0x004;
    if (-p.x - p.y > xy) code |= 0x008;
    if (p.x + p.z > xz) code |= 0x010;
    if (p.x - p.z > xz) code |= 0x020;
    if (-p.x + p.z > xz) code |= 0x040;
    if (-p.x - p.z > xz) code |= 0x080;
    if (p.y + p.z > yz) code |= 0x100;
    if (p.y - p.z > yz) code |= 0x200;
    if (-p.y + p.z > yz) code |= 0x400;
    if (-p.y - p.z > yz) code |= 0x800;
    return code;
}

uint32_t Bevel3D(const V& p, const V& h) {
    uint32_t code = 0;
    const float s = h.x + h.y + h.z;
    if (p.x + p.y + p.z > s) code |= 0x01;
    if (p.x + p.y - p.z > s) code |= 0x02;
    if (p.x - p.y + p.z > s) code |= 0x04;
    if (p.x - p.y - p.z > s) code |= 0x08;
    if (-p.x + p.y + p.z > s) code |= 0x10;
    if (-p.x + p.y - p.z > s) code |= 0x20;
    if (-p.x - p.y + p.z > s) code |= 0x40;
    if (-p.x - p.y - p.z > s) code |= 0x80;
    return code;
}

// The point was computed to lie on one face, and rounding may leave it a hair outside; the mask
// leaves that face's own bit out. For the +x face the mask 0x3E is 0x3F without 0x01.
bool CheckPoint(const V& p1, const V& p2, float alpha, uint32_t mask, const V& h) {
    const V p = Add(p1, Scale(Sub(p2, p1), alpha));
    return (FacePlane(p, h) & mask) == 0;
}

// Whether the edge crosses a face of the box inside that face.
bool CheckLine(const V& p1, const V& p2, uint32_t diff, const V& h) {
    const V d = Sub(p2, p1);
    // The caller passes edges whose ends share no outside bit, so a bit set in diff means one end
    // is beyond that plane and the other is not; d.x is then not zero. With h.x = 1, p1.x = 3 and
    // p2.x = 0, alpha is -2 / -3, about 0.67.
    if ((diff & 0x01) && CheckPoint(p1, p2, (h.x - p1.x) / d.x, 0x3E, h)) return true;
    if ((diff & 0x02) && CheckPoint(p1, p2, (-h.x - p1.x) / d.x, 0x3D, h)) return true;
    if ((diff & 0x04) && CheckPoint(p1, p2, (h.y - p1.y) / d.y, 0x3B, h)) return true;
    if ((diff & 0x08) && CheckPoint(p1, p2, (-h.y - p1.y) / d.y, 0x37, h)) return true;
    if ((diff & 0x10) && CheckPoint(p1, p2, (h.z - p1.z) / d.z, 0x2F, h)) return true;
    if ((diff & 0x20) && CheckPoint(p1, p2, (-h.z - p1.z) / d.z, 0x1F, h)) return true;
    return false;
}

}  // namespace

// Goes from cheap to costly: a vertex inside accepts, three vertices beyond one common plane
// reject, then the edges are tested against the faces, and last the box diagonals against the
// triangle. A vertex on the surface counts as touching.
bool COL_OK3_TriangleTouchBox(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* c,
                              const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max) {
    const V centre = Scale(Add(*min, *max), 0.5f);
    const V h = Scale(Sub(*max, *min), 0.5f);
    const V v1 = Sub(*a, centre), v2 = Sub(*b, centre), v3 = Sub(*c, centre);
    uint64_t t1 = FacePlane(v1, h), t2 = FacePlane(v2, h), t3 = FacePlane(v3, h);
    if (t1 == 0 || t2 == 0 || t3 == 0) return true;
    if ((t1 & t2 & t3) != 0) return false;
    // Face bits fill 0 to 5, edge bits 8 to 19 and corner bits 24 to 31, so the groups do not mix
    // and one AND checks them together.
    t1 |= uint64_t{Bevel2D(v1, h)} << 8;
    t2 |= uint64_t{Bevel2D(v2, h)} << 8;
    t3 |= uint64_t{Bevel2D(v3, h)} << 8;
    if ((t1 & t2 & t3) != 0) return false;
    t1 |= uint64_t{Bevel3D(v1, h)} << 24;
    t2 |= uint64_t{Bevel3D(v2, h)} << 24;
    t3 |= uint64_t{Bevel3D(v3, h)} << 24;
    if ((t1 & t2 & t3) != 0) return false;
    // An edge with both ends beyond one plane cannot reach the box. The skip also keeps
    // CheckLine's divisions from meeting a zero difference.
    if ((t1 & t2) == 0 && CheckLine(v1, v2, static_cast<uint32_t>(t1 | t2), h)) return true;
    if ((t1 & t3) == 0 && CheckLine(v1, v3, static_cast<uint32_t>(t1 | t3), h)) return true;
    if ((t2 & t3) == 0 && CheckLine(v2, v3, static_cast<uint32_t>(t2 | t3), h)) return true;
    // The triangle's plane against the four diagonals of the box.
    const V n = Cross(Sub(v2, v1), Sub(v3, v1));
    const float length = std::sqrt(Len2(n));
    if (!(length > 0.0f)) return false;
    const V unit = Scale(n, 1.0f / length);
    const float d = Dot(unit, v1);
    // Each vector runs from the centre to a corner, and s between -1 and 1 covers the whole
    // diagonal. A box that pokes through the inside of a large triangle meets neither a vertex nor
    // an edge, and is found here.
    const V diagonals[4] = {{h.x, h.y, h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, h.z}, {h.x, -h.y, -h.z}};
    for (const V& diagonal : diagonals) {
        const float denom = Dot(unit, diagonal);
        if (std::fabs(denom) <= kEps * std::sqrt(Len2(diagonal))) continue;
        const float s = d / denom;
        if (std::fabs(s) > 1.0f) continue;
        const V hit = Scale(diagonal, s);
        if (INT_PointInTriangle(&hit, &v1, &v2, &v3, &unit, nullptr)) return true;
    }
    return false;
}

bool COL_pst_OK3_GetTriangle(COL_tdst_IndexedTriangles_* geometry, uint32_t element, uint32_t triangle,
                             MATH_tdst_Vector_** a, MATH_tdst_Vector_** b, MATH_tdst_Vector_** c, int colMap) {
    // Only the collision map's form is kept: display meshes get no tree.
    if (colMap == 0 || geometry == nullptr || element >= geometry->ul_NbElements) return false;
    const COL_tdst_ElementIndexedTriangles_& e = geometry->dst_Element[element];
    if (triangle >= e.uw_NbTriangles) return false;
    const uint16_t* idx = e.dst_Triangle[triangle].auw_Index;
    *a = &geometry->dst_Point[idx[0]];
    *b = &geometry->dst_Point[idx[1]];
    *c = &geometry->dst_Point[idx[2]];
    return true;
}

uint32_t COL_OK3_GetNumberOfFacesInBox(const COL_tdst_OK3_Box_* box) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < box->ul_NbElements; ++i) n += box->pst_OK3_Element[i].uw_NbTriangles;
    return n;
}

namespace {

void FreeEntries(COL_tdst_OK3_Box_& box) {
    for (uint32_t i = 0; i < box.ul_NbElements; ++i) _MEM_Free(box.pst_OK3_Element[i].puw_Triangles);
    _MEM_Free(box.pst_OK3_Element);
    box.pst_OK3_Element = nullptr;
    box.ul_NbElements = 0;
}

// Bit 0x1 is z, 0x2 is y and 0x4 is x. Long axes go first: size (10, 4, 3) splits x alone, since
// 10 > 1.5 * 4. When no axis stands out, as in (4, 4, 3), those above their minimum size are
// split, here all three into eight children. A result of 0 means the box is too small to split.
uint32_t ChooseAxes(const V& size) {
    uint32_t axes = 0;
    if ((size.z > 1.5f * size.x || size.z > 1.5f * size.y) && size.z > 2.0f) axes |= 0x1;
    if ((size.y > 1.5f * size.x || size.y > 1.5f * size.z) && size.y > 1.0f) axes |= 0x2;
    if ((size.x > 1.5f * size.y || size.x > 1.5f * size.z) && size.x > 1.0f) axes |= 0x4;
    if (axes == 0) {
        if (size.z > 2.0f) axes |= 0x1;
        if (size.y > 1.0f) axes |= 0x2;
        if (size.x > 1.0f) axes |= 0x4;
    }
    return axes;
}

// Which bit of a child's number selects the lower half along z, y, x (0:
// the axis is not split).
void ChildBits(uint32_t axes, uint32_t bits[3]) {
    bits[0] = bits[1] = bits[2] = 0;
    switch (axes) {
        case 0x7: bits[0] = 0x4, bits[1] = 0x2, bits[2] = 0x1; break;
        case 0x3: bits[0] = 0x1, bits[1] = 0x2; break;
        // With z and x split, child 3 has both bits set and takes the lower half on both axes,
        // while child 0 takes the upper halves.
        case 0x5: bits[0] = 0x2, bits[2] = 0x1; break;
        case 0x6: bits[1] = 0x1, bits[2] = 0x2; break;
        case 0x1: bits[0] = 0x1; break;
        case 0x2: bits[1] = 0x1; break;
        case 0x4: bits[2] = 0x1; break;
        default: break;
    }
}

}  // namespace

// The children are built aside and replace the parent only when all of them are complete; on a
// failure they are freed and the parent's lists stay as they were. Returns 1 when split, and the
// first child then sits at index.
int COL_OK3_SubdivideBox(COL_tdst_IndexedTriangles_* geometry, uint32_t index, const uint32_t* axisChoice, int colMap) {
    COL_tdst_OK3_* tree = geometry != nullptr ? geometry->pst_OK3 : nullptr;
    if (tree == nullptr || index >= tree->ul_NumBox) return 0;
    // A copy, because the array may move below; it still points at the parent's lists, which are
    // freed through it at the end.
    COL_tdst_OK3_Box_ parent = tree->pst_OK3_Boxes[index];
    const V size = Sub(parent.st_Max, parent.st_Min);
    const uint32_t axes = (axisChoice != nullptr ? *axisChoice : ChooseAxes(size)) & 0x7;
    if (axes == 0) return 0;
    const uint32_t children = 1u << ((axes & 1) + ((axes >> 1) & 1) + ((axes >> 2) & 1));
    const uint32_t oldCount = tree->ul_NumBox;
    const uint32_t newCount = oldCount + children;
    const uint32_t capacity = tree->ul_Capacity > oldCount ? tree->ul_Capacity : oldCount;
    if (newCount % COL_C_OK3_BoxStep <= children || newCount > capacity) {
        auto* grown = static_cast<COL_tdst_OK3_Box_*>(
            _MEM_p_Realloc(tree->pst_OK3_Boxes, (newCount + COL_C_OK3_BoxStep) * sizeof(COL_tdst_OK3_Box_)));
        if (grown == nullptr) return 0;
        // Stored at once, since the old block may be gone. If a later allocation fails, the tree
        // just keeps a larger array with the same count.
        tree->pst_OK3_Boxes = grown;
        tree->ul_Capacity = newCount + COL_C_OK3_BoxStep;
        ++COL_OK3_Realloc;
    }
    std::vector<COL_tdst_OK3_Box_> made(children);
    std::vector<uint16_t> scratch;
    scratch.reserve(65536);
    uint32_t bits[3];
    ChildBits(axes, bits);
    const V half = Scale(size, 0.5f);
    for (uint32_t c = 0; c < children; ++c) {
        COL_tdst_OK3_Box_& child = made[c];
        child = COL_tdst_OK3_Box_{parent.st_Min, parent.st_Max, 0, nullptr};
        // Axis order z, y, x against the bit table.
        for (int k = 0; k < 3; ++k) {
            if (bits[k] == 0) continue;
            const int axis = 2 - k;
            const float lo = Axis(parent.st_Min, axis), mid = lo + Axis(half, axis);
            // Both halves include the middle plane, so a triangle lying in it goes to both
            // children. For a range of 0 to 8 the halves are 0 to 4 and 4 to 8.
            if ((c & bits[k]) != 0) {
                AxisRef(child.st_Max, axis) = mid;
            } else {
                AxisRef(child.st_Min, axis) = mid;
            }
        }
        if (parent.ul_NbElements == 0) continue;
        child.pst_OK3_Element = static_cast<COL_tdst_OK3_Element_*>(
            COL_p_AllocZero(parent.ul_NbElements * static_cast<uint32_t>(sizeof(COL_tdst_OK3_Element_))));
        if (child.pst_OK3_Element == nullptr) {
            for (uint32_t k = 0; k <= c; ++k) FreeEntries(made[k]);
            return 0;
        }
        // Set only after the table exists. The table is zero-filled, so FreeEntries can walk all
        // of it even when a later list fails.
        child.ul_NbElements = parent.ul_NbElements;
        for (uint32_t e = 0; e < parent.ul_NbElements; ++e) {
            const COL_tdst_OK3_Element_& from = parent.pst_OK3_Element[e];
            COL_tdst_OK3_Element_& to = child.pst_OK3_Element[e];
            to.uw_Element = from.uw_Element;
            scratch.clear();
            for (uint32_t i = 0; i < from.uw_NbTriangles; ++i) {
                MATH_tdst_Vector_ *a, *b, *t3;
                if (!COL_pst_OK3_GetTriangle(geometry, from.uw_Element, from.puw_Triangles[i], &a, &b, &t3, colMap))
                    continue;
                if (COL_OK3_TriangleTouchBox(a, b, t3, &child.st_Min, &child.st_Max))
                    scratch.push_back(from.puw_Triangles[i]);
            }
            if (scratch.empty()) continue;
            to.puw_Triangles = static_cast<uint16_t*>(_MEM_p_Alloc(static_cast<uint32_t>(scratch.size() * 2), "COL::OK3"));
            if (to.puw_Triangles == nullptr) {
                for (uint32_t k = 0; k <= c; ++k) FreeEntries(made[k]);
                return 0;
            }
            std::memcpy(to.puw_Triangles, scratch.data(), scratch.size() * 2);
            to.uw_NbTriangles = static_cast<uint16_t>(scratch.size());
        }
    }
    FreeEntries(parent);
    COL_tdst_OK3_Box_* boxes = tree->pst_OK3_Boxes;
    // The children take the parent's place; the boxes after it move up
    // behind them; the last slot is left empty for the clean-up.
    std::memmove(&boxes[index + children], &boxes[index + 1], (oldCount - index - 1) * sizeof(COL_tdst_OK3_Box_));
    std::copy(made.begin(), made.end(), &boxes[index]);
    // With 5 boxes, index 1 and 4 children, boxes 2 to 4 move to 5 to 7, the children fill 1 to 4,
    // and slot 8 is this empty one.
    boxes[newCount - 1] = COL_tdst_OK3_Box_{{0, 0, 0}, {0, 0, 0}, 0, nullptr};
    tree->ul_NumBox = newCount;
    return 1;
}

// Cuts the box down to the bounds of its triangles and does not enlarge it: a box from 0 to 10
// whose triangles span -5 to 4 becomes 0 to 4. The box must hold a triangle, or the start values
// would turn it inside out.
void COL_OK3_OptimizeBoxBV(COL_tdst_OK3_Box_* box, COL_tdst_IndexedTriangles_* geometry, int colMap) {
    V lo{1000000.0f, 1000000.0f, 1000000.0f}, hi{-1000000.0f, -1000000.0f, -1000000.0f};
    for (uint32_t e = 0; e < box->ul_NbElements; ++e) {
        const COL_tdst_OK3_Element_& entry = box->pst_OK3_Element[e];
        for (uint32_t i = 0; i < entry.uw_NbTriangles; ++i) {
            MATH_tdst_Vector_* p[3];
            if (!COL_pst_OK3_GetTriangle(geometry, entry.uw_Element, entry.puw_Triangles[i], &p[0], &p[1], &p[2], colMap))
                continue;
            for (const MATH_tdst_Vector_* v : p) {
                lo = {fMin(lo.x, v->x), fMin(lo.y, v->y), fMin(lo.z, v->z)};
                hi = {fMax(hi.x, v->x), fMax(hi.y, v->y), fMax(hi.z, v->z)};
            }
        }
    }
    box->st_Min = {fMax(box->st_Min.x, lo.x), fMax(box->st_Min.y, lo.y), fMax(box->st_Min.z, lo.z)};
    box->st_Max = {fMin(box->st_Max.x, hi.x), fMin(box->st_Max.y, hi.y), fMin(box->st_Max.z, hi.z)};
}

// Runs after the last split. Entries are packed first, then boxes, and the bounds come last so
// that each remaining box has triangles to measure.
void COL_OK3_Optimize(COL_tdst_OK3_* tree, COL_tdst_IndexedTriangles_* geometry, int colMap) {
    if (tree == nullptr) return;
    for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
        COL_tdst_OK3_Box_& box = tree->pst_OK3_Boxes[b];
        uint32_t kept = 0;
        for (uint32_t e = 0; e < box.ul_NbElements; ++e) {
            if (box.pst_OK3_Element[e].uw_NbTriangles == 0) {
                _MEM_Free(box.pst_OK3_Element[e].puw_Triangles);
                continue;
            }
            box.pst_OK3_Element[kept++] = box.pst_OK3_Element[e];
        }
        box.ul_NbElements = kept;
        if (kept == 0) {
            _MEM_Free(box.pst_OK3_Element);
            box.pst_OK3_Element = nullptr;
        }
    }
    uint32_t kept = 0;
    for (uint32_t b = 0; b < tree->ul_NumBox; ++b) {
        if (tree->pst_OK3_Boxes[b].pst_OK3_Element == nullptr) continue;
        tree->pst_OK3_Boxes[kept++] = tree->pst_OK3_Boxes[b];
    }
    tree->ul_NumBox = kept;
    for (uint32_t b = 0; b < tree->ul_NumBox; ++b) COL_OK3_OptimizeBoxBV(&tree->pst_OK3_Boxes[b], geometry, colMap);
}

// Returns true only when a tree now hangs on the geometry. Overwrites pst_OK3, so an older tree
// has to be freed beforehand. Few faces, or an extent under 2 on every axis, give no tree.
bool COL_OK3_BuildGeometry(COL_tdst_IndexedTriangles_* t) {
    if (t == nullptr || t->ul_NbFaces < COL_C_OK3_MaxFacesInBox || t->ul_NbPoints == 0) return false;
    V lo = t->dst_Point[0], hi = t->dst_Point[0];
    for (uint32_t i = 1; i < t->ul_NbPoints; ++i) {
        const V& p = t->dst_Point[i];
        lo = {fMin(lo.x, p.x), fMin(lo.y, p.y), fMin(lo.z, p.z)};
        hi = {fMax(hi.x, p.x), fMax(hi.y, p.y), fMax(hi.z, p.z)};
    }
    const V extent = Sub(hi, lo);
    if (extent.x < 2.0f && extent.y < 2.0f && extent.z < 2.0f) return false;
    auto* tree = static_cast<COL_tdst_OK3_*>(COL_p_AllocZero(sizeof(COL_tdst_OK3_)));
    if (tree == nullptr) return false;
    tree->pst_OK3_Boxes = static_cast<COL_tdst_OK3_Box_*>(
        COL_p_AllocZero(COL_C_OK3_BoxStep * static_cast<uint32_t>(sizeof(COL_tdst_OK3_Box_))));
    if (tree->pst_OK3_Boxes == nullptr) {
        _MEM_Free(tree);
        return false;
    }
    tree->ul_Capacity = COL_C_OK3_BoxStep;
    tree->ul_NumBox = 1;
    // COL_OK3_SubdivideBox finds the tree through the geometry, so this must come before the first
    // split.
    t->pst_OK3 = tree;
    COL_tdst_OK3_Box_& root = tree->pst_OK3_Boxes[0];
    root.st_Min = lo;
    root.st_Max = hi;
    if (t->ul_NbElements > 0) {
        root.pst_OK3_Element = static_cast<COL_tdst_OK3_Element_*>(
            COL_p_AllocZero(t->ul_NbElements * static_cast<uint32_t>(sizeof(COL_tdst_OK3_Element_))));
        if (root.pst_OK3_Element == nullptr) {
            COL_OK3_Free(tree);
            t->pst_OK3 = nullptr;
            return false;
        }
        root.ul_NbElements = t->ul_NbElements;
    }
    for (uint32_t e = 0; e < t->ul_NbElements; ++e) {
        COL_tdst_OK3_Element_& entry = root.pst_OK3_Element[e];
        const uint16_t n = t->dst_Element[e].uw_NbTriangles;
        entry.uw_Element = static_cast<uint16_t>(e);
        entry.uw_NbTriangles = n;
        if (n == 0) continue;
        entry.puw_Triangles = static_cast<uint16_t*>(_MEM_p_Alloc(n * 2u, "COL::OK3"));
        if (entry.puw_Triangles == nullptr) {
            entry.uw_NbTriangles = 0;
            continue;
        }
        for (uint16_t i = 0; i < n; ++i) entry.puw_Triangles[i] = i;
    }
    // Faces that each cover every child (large, or piled on one spot) stay
    // above the count at every level: only the boxes' size would end the
    // splitting, after exponentially many boxes. The tree stops growing at a
    // bound real geometry stays far below; its boxes hold more faces then.
    uint64_t faces = 0;
    for (uint32_t e = 0; e < t->ul_NbElements; ++e) faces += t->dst_Element[e].uw_NbTriangles;
    const uint64_t maxBoxes = std::max<uint64_t>(COL_C_OK3_MaxBoxesAtLeast, COL_C_OK3_MaxBoxesPerFace * faces);
    COL_OK3_SubdivideBox(t, 0, nullptr, 1);
    // Each split adds at most 8 slots, the spare one included, hence the + 8.
    for (uint32_t b = 0; b < tree->ul_NumBox && tree->ul_NumBox + 8 <= maxBoxes; ++b) {
        if (COL_OK3_GetNumberOfFacesInBox(&tree->pst_OK3_Boxes[b]) > COL_C_OK3_MaxFacesInBox &&
            COL_OK3_SubdivideBox(t, b, nullptr, 1) != 0) {
            // Looks at the same index again, as the first child now sits there. At b = 0 the
            // unsigned value wraps and the loop's ++b brings it back to 0.
            --b;
        }
    }
    COL_OK3_Optimize(tree, t, 1);
    return true;
}

// Serves the object's first cob when it is of the triangle kind. An existing tree is kept unless
// rebuild is set.
void COL_OK3_Build(OBJ_tdst_GameObject_* object, int colMap, int rebuild) {
    if (colMap == 0 || object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ColMap) == 0) return;
    COL_tdst_ColMap_* map = COL_pst_GetColMap(object);
    if (map == nullptr || map->uc_NbOfCob == 0 || map->dpst_Cob[0] == nullptr) return;
    COL_tdst_Cob_* cob = map->dpst_Cob[0];
    if (cob->uc_Type != COL_C_Cob_Triangles || cob->pst_TriangleCob == nullptr) return;
    COL_tdst_IndexedTriangles_* t = cob->pst_TriangleCob;
    cob->uc_Flags &= static_cast<uint8_t>(~COL_C_Cob_OK3);
    if (rebuild != 0 && t->pst_OK3 != nullptr) {
        COL_OK3_Free(t->pst_OK3);
        t->pst_OK3 = nullptr;
    }
    if (t->pst_OK3 != nullptr || COL_OK3_BuildGeometry(t)) cob->uc_Flags |= COL_C_Cob_OK3;
}
