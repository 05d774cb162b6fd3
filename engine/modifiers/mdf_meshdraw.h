// Draws a triangle list built on the processor by a modifier (beams, trails)
// through the current display device: the list is copied into the caller's
// vertex and index buffers and drawn with a material, or with its vertex
// colours alone without one. Main thread, inside the world render.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/geo.h"

struct GRO_tdst_Struct_;
struct OBJ_tdst_GameObject_;

struct MDF_tdst_MeshSource_ {
    const MATH_tdst_Vector_* points;
    uint32_t pointCount;
    const GEO_tdst_UV_* uvs;
    uint32_t uvCount;
    const uint32_t* colours;  // one per point; null: opaque white
    const GEO_tdst_IndexedTriangle_* triangles;
    uint32_t triangleCount;
};

// False when the buffers could not be had or there is no device; the mesh
// keeps its buffers for the next frame.
bool MDF_DrawMesh(GEO_tdst_Object_* mesh, GEO_tdst_ElementIndexedTriangles_* element, const MDF_tdst_MeshSource_& source,
                  GRO_tdst_Struct_* material, OBJ_tdst_GameObject_* object);
