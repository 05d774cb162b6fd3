// The line: the nearest point of the segment to the camera gives the
// direction across the ribbon, so the ribbon always shows its face.
#include "render/effects/gfx_line.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"

// Crosses the axis with the direction from the camera to the nearest point, giving a vector square
// to both, then scales it to width. For a segment from (0, 0, 0) to (10, 0, 0), a camera at (5,
// -4, 0) and width 0.1, the result is (0, 0, 0.1).
MATH_tdst_Vector_ GFX_st_FacingHalfWidth(const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& end,
                                         const MATH_tdst_Vector_& up, const MATH_tdst_Vector_& camera, float width) {
    const MATH_tdst_Vector_ A = GFX_Sub(end, start);
    const float aa = GFX_Dot(A, A);
    // The guard keeps a segment of no length from dividing by zero; its nearest point is then the
    // start.
    const float m = aa > 0.0f ? GFX_Dot(GFX_Sub(camera, start), A) / aa : 0.0f;
    const MATH_tdst_Vector_ Q = m < 0.0f ? start : (m > 1.0f ? end : GFX_Add(start, GFX_Scale(A, m)));
    const MATH_tdst_Vector_ toQ = GFX_Sub(Q, camera);
    const MATH_tdst_Vector_ n = GFX_Cross(A, toQ);
    const float length = std::sqrt(GFX_Dot(n, n));
    // The cross product vanishes when the segment has no length or the camera lies on its line. up
    // is not normalised, so its length scales the width here.
    if (length == 0.0f) return GFX_Scale(up, width);
    return GFX_Scale(n, width / length);
}

void* GFX_Line_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Line_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Line_), "GFX line"));
    if (r == nullptr) return nullptr;
    *r = {{-10, 0, 0}, {10, 10, 0}, {0, 0, 1}, 0.1f, 0xFFFFFFFFu, 0.0f};
    return r;
}

int GFX_Line_Render(GFX_tdst_List_* node) {
    const auto* r = static_cast<const GFX_tdst_Line_*>(node->p_Data);
    GDInterface* device = GFX_pst_Device();
    // Without a device or room in the scratch mesh the frame is skipped, yet the result is still
    // 1, as the line has no end time.
    if (device == nullptr || !GFX_NeedGeom(4, 4, 2, 1)) return 1;
    const MATH_tdst_Vector_ W =
        GFX_st_FacingHalfWidth(r->st_Start, r->st_End, r->st_Up, device->st_Camera.st_Matrix.T, r->f_Width);
    MATH_tdst_Vector_* p = GFX_pst_Points();
    // The corners go round the ribbon, so triangles (0, 1, 2) and (2, 3, 0) share a diagonal; the
    // UVs below follow the same order.
    p[0] = GFX_Add(r->st_Start, W);
    p[1] = GFX_Sub(r->st_Start, W);
    p[2] = GFX_Sub(r->st_End, W);
    p[3] = GFX_Add(r->st_End, W);
    static constexpr float kUV[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    GFX_SetUVs(kUV, 4);
    uint32_t* colours = GFX_pul_Colours();
    for (int i = 0; i < 4; ++i) colours[i] = r->ul_Color;
    GFX_SetTriangle(0, 0, 0, 1, 2, 0, 1, 2);
    GFX_SetTriangle(0, 1, 2, 3, 0, 2, 3, 0);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
