// Projection of camera-space points to screen coordinates on the processor,
// with a table reciprocal instead of a division; lens flares and sun rays
// test their visibility with it. Reads the math module's reciprocal table.
#include <bit>

#include "engine/base/math/mth_module.h"
#include "render/model/cam.h"
#include "render/model/soft.h"

float SOFT_f_TableInverse(float z) {
    const uint32_t bits = std::bit_cast<uint32_t>(z);
    // Unsigned arithmetic: the sign bit of z wraps into the result's.
    return std::bit_cast<float>(MATH_gl_TableInverse[(bits >> 13) & 0x3FF] - (bits & 0xFF800000u) +
                                0x7E800000u);
}

namespace {

struct Projection {
    float fx, fy, cx, cy;
    bool perspective;
};

Projection ProjectionOf(const CAM_tdst_Camera_* camera) {
    return {camera->f_FactorX, camera->f_FactorY, camera->f_CenterX, camera->f_CenterY,
            (camera->ul_Flags & CAM_Cul_Flags_Perspective) != 0};
}

inline void ProjectOne(MATH_tdst_Vector_* out, float x, float y, float z, const Projection& p) {
    const float inv = SOFT_f_TableInverse(z);
    if (p.perspective) {
        out->x = p.fx * (x * inv) + p.cx;
        out->y = p.cy - p.fy * (y * inv);
    } else {
        out->x = x * p.fx + p.cx;
        out->y = p.cy - y * p.fy;
    }
    out->z = inv;
}

}  // namespace

void SOFT_Project(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count,
                  const CAM_tdst_Camera_* camera) {
    const Projection p = ProjectionOf(camera);
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const MATH_tdst_Vector_ a = in[i], b = in[i + 1];
        ProjectOne(&out[i], a.x, a.y, a.z, p);
        ProjectOne(&out[i + 1], b.x, b.y, b.z, p);
    }
    if (i < count) {
        const MATH_tdst_Vector_ a = in[i];
        ProjectOne(&out[i], a.x, a.y, a.z, p);
    }
}

namespace {

// The transform matrix as the rows one point is multiplied by: the 3x3 part
// with the scale folded in (as MATH_TransformVertex applies it), then T.
struct Rows {
    float i[3], j[3], k[3], t[3];
};

Rows RowsOf(const MATH_tdst_Matrix_* m) {
    Rows r = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {m->T.x, m->T.y, m->T.z}};
    if (m->lType & MATH_Ci_Not33Identity) {
        const bool scaled = (m->lType & MATH_Ci_Scale) != 0;
        const float sx = scaled ? m->Sx : 1.0f, sy = scaled ? m->Sy : 1.0f, sz = scaled ? m->Sz : 1.0f;
        r.i[0] = m->Ix * sx, r.i[1] = m->Iy * sx, r.i[2] = m->Iz * sx;
        r.j[0] = m->Jx * sy, r.j[1] = m->Jy * sy, r.j[2] = m->Jz * sy;
        r.k[0] = m->Kx * sz, r.k[1] = m->Ky * sz, r.k[2] = m->Kz * sz;
    }
    return r;
}

template <bool Perspective>
void TransformAndProjectAll(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count, const Rows& m,
                            const Projection& p) {
    for (int32_t n = 0; n < count; ++n) {
        const float x = in[n].x, y = in[n].y, z = in[n].z;
        const float vx = x * m.i[0] + y * m.j[0] + z * m.k[0] + m.t[0];
        const float vy = x * m.i[1] + y * m.j[1] + z * m.k[1] + m.t[1];
        const float vz = x * m.i[2] + y * m.j[2] + z * m.k[2] + m.t[2];
        if (Perspective && vz <= 0.0f) {
            out[n].x = SOFT_Cf_OffScreen;
            out[n].y = SOFT_Cf_OffScreen;
            out[n].z = vz;
            continue;
        }
        ProjectOne(&out[n], vx, vy, vz, p);
    }
}

}  // namespace

void SOFT_TransformAndProject(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count,
                              const CAM_tdst_Camera_* camera) {
    const Projection p = ProjectionOf(camera);
    const Rows m = RowsOf(camera->pst_ObjectToCameraMatrix != nullptr ? camera->pst_ObjectToCameraMatrix
                                                                       : &MATH_gst_IdentityMatrix);
    if (p.perspective) TransformAndProjectAll<true>(out, in, count, m, p);
    else TransformAndProjectAll<false>(out, in, count, m, p);
}
