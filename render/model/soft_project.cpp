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

void SOFT_TransformAndProject(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in, int32_t count,
                              const CAM_tdst_Camera_* camera) {
    const Projection p = ProjectionOf(camera);
    const MATH_tdst_Matrix_* m =
        camera->pst_ObjectToCameraMatrix != nullptr ? camera->pst_ObjectToCameraMatrix : &MATH_gst_IdentityMatrix;
    for (int32_t i = 0; i < count; ++i) {
        MATH_tdst_Vector_ v;
        MATH_TransformVertex(&v, m, &in[i]);
        if (p.perspective && v.z <= 0.0f) {
            out[i].x = SOFT_Cf_OffScreen;
            out[i].y = SOFT_Cf_OffScreen;
            out[i].z = v.z;
            continue;
        }
        ProjectOne(&out[i], v.x, v.y, v.z, p);
    }
}
