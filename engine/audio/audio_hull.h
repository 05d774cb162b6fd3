// The reverb zone's floor plan: a zone drawn as a mesh is reduced once to a
// convex polygon in the horizontal x-y plane (a Graham scan over the mesh's
// vertices), and an actor is then tested against that polygon placed at the
// zone's position. Only x and y take part; the zone's rotation and scale do
// not. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct GEO_tdst_Object_;

struct SAudio_Vertex2D {
    float x, y;
};

class CAudioConvexHullBuilder {
public:
    // The hull of the mesh's vertices, counter-clockwise from the vertex with
    // the smallest y (the largest x among equals). The caller's previous
    // array (from _MEM_p_Alloc, or null) is freed and replaced. 0, with the
    // outputs unchanged, for no mesh, a mesh without vertices, or no memory.
    static int BuildConvexHull(int* count, SAudio_Vertex2D** hull, GEO_tdst_Object_* mesh);
    // 1 when the point lies strictly left of every edge of the hull moved to
    // the centre: a point on an edge or a corner is outside. 0 for an empty
    // or missing hull.
    static int IsVertexInsideHull(const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* centre, int count,
                                  const SAudio_Vertex2D* hull);

    // Positive when p lies left of the directed line from a to b.
    static float VertexAtLeft(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b, const MATH_tdst_Vector_* p);
    // The smallest y; among equal y the largest x; among duplicates the first.
    static MATH_tdst_Vector_ FindReferenceVertexForSorting(int count, const MATH_tdst_Vector_* vertices);
    // q's rank counter-clockwise around the reference, or -1 when q lies on
    // the ray towards a farther vertex (the reference itself included).
    static int FindVertexPositionInSortedArray(const MATH_tdst_Vector_* reference, const MATH_tdst_Vector_* q,
                                               int count, const MATH_tdst_Vector_* vertices);
    // The squared x-y distance.
    static float FindLineLength(const MATH_tdst_Vector_* a, const MATH_tdst_Vector_* b);
};
