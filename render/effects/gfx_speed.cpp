// The speed, table and water effects. The speed keeps its point in camera
// space from the last frame, so what it draws is the camera's own motion;
// the water keeps its trails packed and never past its array. Main thread.
#include "render/effects/gfx_speed.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi.h"
#include "render/model/light.h"

namespace {

// Each create function allocates a record and fills in its defaults, and the matching render reads
// that record back through node->p_Data. The renders share one path: reserve room with
// GFX_NeedGeom, fill the shared points, colours and UVs, then submit them with GFX_DrawScratch. A
// failed reservation skips the drawing and still returns 1. The speed alone returns 0, once its
// time is up or its stored point lies behind the camera. Water trails are also written from
// outside by setters that reach only the last one, so an add has to come before the values meant
// for it.
constexpr uint32_t kSpeedNoneYet = 0xFFFFFFFFu;
constexpr int kWaterAdd = 10102;

// The marker is compared as raw bits because all ones is a NaN as a float, and a NaN compares
// unequal even to itself.
bool SpeedHasPrevious(const GFX_tdst_Speed_* r) {
    uint32_t bits;
    std::memcpy(&bits, &r->st_PrevView.x, 4);
    return bits != kSpeedNoneYet;
}

// Null when there is no trail yet, which turns a setter called before the first add into a no-op.
GFX_tdst_WaterTrail_* LastTrail(GFX_tdst_Water2_* r) {
    return r->ul_Count != 0 && r->dst_Trails != nullptr ? &r->dst_Trails[r->ul_Count - 1] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Speed
// ---------------------------------------------------------------------------

void* GFX_Speed_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Speed_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Speed_), "GFX speed"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->f_Lifetime = 1.0f;
    r->f_Width = 1.0f;
    r->ul_Color = 0xFFFFFFFFu;
    std::memcpy(&r->st_PrevView.x, &kSpeedNoneYet, 4);
    return r;
}

int GFX_i_Speed_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Speed_*>(node->p_Data);
    // Time is taken off before the device check, so the effect ages even on frames that cannot
    // draw.
    r->f_Lifetime -= GFX_f_DT();
    if (r->f_Lifetime < 0.0f) return 0;
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return 1;
    CAM_tdst_Camera_& camera = device->st_Camera;
    const MATH_tdst_Vector_ pos{r->af_Pos[0], r->af_Pos[1], r->af_Pos[2]};
    MATH_tdst_Vector_ view;
    MATH_TransformVertex(&view, &camera.st_InverseMatrix, &pos);
    // The first render has nothing to join the point to, so it only records where the camera sees
    // it.
    if (!SpeedHasPrevious(r)) {
        r->st_PrevView = view;
        return 1;
    }
    if (r->st_PrevView.z < 0.0f) return 0;
    MATH_tdst_Vector_ old;
    // The old camera-space point goes back to world space through the current camera. With a
    // camera that has not moved it lands on pos again; with one that slid 1 unit to the right it
    // lands 1 unit right of pos, and the streak spans that gap.
    MATH_TransformVertex(&old, &camera.st_Matrix, &r->st_PrevView);
    const MATH_tdst_Vector_ d = GFX_Sub(pos, old);
    // Stored only after old is computed, or the streak would have no length, and before the
    // reservation, so a frame that fails to draw does not stretch the next streak.
    r->st_PrevView = view;
    if (!GFX_NeedGeom(4, 4, 2, 1)) return 1;
    GFX_SetUVs(GFX_gaf_SquareUVs, 4);
    // Perpendicular to both the streak and the line of sight, so the strip faces the camera. Half
    // the width goes to each side.
    const MATH_tdst_Vector_ n = GFX_Scale(GFX_Unit(GFX_Cross(d, GFX_Sub(pos, camera.st_Matrix.T))), r->f_Width / 2);
    MATH_tdst_Vector_* p = GFX_pst_Points();
    p[0] = GFX_Add(pos, n);
    p[1] = GFX_Add(old, n);
    p[2] = GFX_Sub(old, n);
    p[3] = GFX_Sub(pos, n);
    uint32_t* colours = GFX_pul_Colours();
    for (int c = 0; c < 4; ++c) colours[c] = r->ul_Color;
    GFX_SetSquares(1, false);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}

// ---------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------

void* GFX_Table_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Table_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Table_), "GFX table"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    // A new table is a full 8 by 8 grid of white cells, each 0.1 of the viewport, so it covers 0.8
    // of the width and height from the top left corner.
    r->c_Rows = r->c_Columns = GFX_Ci_TableMax;
    for (int i = 0; i < GFX_Ci_TableMax; ++i) {
        r->aul_Palette[i] = 0xFFFFFFFFu;
        r->af_RowHeight[i] = r->af_ColumnWidth[i] = 0.1f;
    }
    return r;
}

int GFX_i_Table_Render(GFX_tdst_List_* node) {
    const auto* r = static_cast<const GFX_tdst_Table_*>(node->p_Data);
    // Counts from a script past the grid are held to it.
    const int rows = r->c_Rows < 0 ? 0 : (r->c_Rows > GFX_Ci_TableMax ? GFX_Ci_TableMax : r->c_Rows);
    const int columns = r->c_Columns < 0 ? 0 : (r->c_Columns > GFX_Ci_TableMax ? GFX_Ci_TableMax : r->c_Columns);
    // A full grid is 64 cells, hence 256 points and 128 triangles. Cells share no points, since
    // each has its own colour.
    const auto cells = static_cast<uint32_t>(rows * columns);
    if (cells == 0 || !GFX_NeedGeom(4 * cells, 4, 2 * cells, 1)) return 1;
    GFX_SetUVs(GFX_gaf_SquareUVs, 4);
    const GFX_tdst_Viewport_ vp = GFX_st_Viewport();
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    uint32_t k = 0;
    float y = r->st_Origin.y;
    for (int i = 0; i < rows; ++i) {
        const float y1 = y + r->af_RowHeight[i];
        float x = r->st_Origin.x;
        for (int j = 0; j < columns; ++j, ++k) {
            const float x1 = x + r->af_ColumnWidth[j];
            // Edges are running sums of the sizes: from an origin of 0.2 with widths of 0.1,
            // column 0 spans 0.2 to 0.3 and column 1 spans 0.3 to 0.4.
            const float corners[4][2] = {{x, y}, {x1, y}, {x1, y1}, {x, y1}};
            for (int c = 0; c < 4; ++c) {
                GFX_ScreenTo3D(&p[4 * k + c], corners[c][0] * vp.w + vp.x, corners[c][1] * vp.h + vp.y, r->st_Origin.z);
                // The mask keeps any cell value, even a negative one, inside the eight palette
                // entries.
                colours[4 * k + c] = r->aul_Palette[r->ac_Cell[i][j] & 7];
            }
            x = x1;
        }
        y = y1;
    }
    GFX_SetSquares(cells, false);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}

// ---------------------------------------------------------------------------
// Water
// ---------------------------------------------------------------------------

void* GFX_Water2_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Water2_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Water2_), "GFX water"));
    if (r != nullptr) std::memset(r, 0, sizeof *r);
    return r;
}

void GFX_Water2_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Water2_*>(node->p_Data);
    _MEM_Free(r->dst_Trails);
    r->dst_Trails = nullptr;
    r->ul_Count = r->ul_Allocated = 0;
}

void GFX_Water2_Seti(void* record, int index, int offset, int value) {
    auto* r = static_cast<GFX_tdst_Water2_*>(record);
    if (index == kWaterAdd) {
        // The array follows a capacity changed since it was made; the
        // trails past a smaller one go with it.
        if (r->ul_Allocated != r->ul_Capacity) {
            auto* grown = static_cast<GFX_tdst_WaterTrail_*>(
                _MEM_p_Realloc(r->dst_Trails, r->ul_Capacity * static_cast<uint32_t>(sizeof(GFX_tdst_WaterTrail_))));
            // On failure the old array and its recorded size stay as they were, so the next add
            // tries again. A capacity of 0 is no failure: it leaves a null array and no trails.
            if (grown == nullptr && r->ul_Capacity != 0) return;
            r->dst_Trails = r->ul_Capacity != 0 ? grown : nullptr;
            r->ul_Allocated = r->ul_Capacity;
            if (r->ul_Count > r->ul_Allocated) r->ul_Count = r->ul_Allocated;
        }
        // With room left a zeroed trail is appended. When full, the last trail keeps its values
        // and only its age restarts, ready for the setters to overwrite.
        if (r->ul_Count < r->ul_Allocated) std::memset(&r->dst_Trails[r->ul_Count++], 0, sizeof(GFX_tdst_WaterTrail_));
        if (GFX_tdst_WaterTrail_* last = LastTrail(r)) last->f_Age = 0.0f;
        return;
    }
    if (GFX_tdst_WaterTrail_* last = LastTrail(r)) std::memcpy(reinterpret_cast<char*>(last) + offset, &value, 4);
}

void GFX_Water2_Setf(void* record, int, int offset, float value) {
    if (GFX_tdst_WaterTrail_* last = LastTrail(static_cast<GFX_tdst_Water2_*>(record)))
        std::memcpy(reinterpret_cast<char*>(last) + offset, &value, 4);
}

void GFX_Water2_Setv(void* record, int, int offset, const MATH_tdst_Vector_& value) {
    if (GFX_tdst_WaterTrail_* last = LastTrail(static_cast<GFX_tdst_Water2_*>(record)))
        std::memcpy(reinterpret_cast<char*>(last) + offset, &value, 12);
}

int GFX_i_Water2_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Water2_*>(node->p_Data);
    if (r->ul_Count == 0) return 1;
    const uint32_t n = r->ul_Count;
    if (!GFX_NeedGeom(3 * n, 3, n, 1)) return 1;
    static constexpr float kUV[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    GFX_SetUVs(kUV, 3);
    const float dt = GFX_f_DT();
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    uint32_t k = 0;
    for (uint32_t i = 0; i < r->ul_Count;) {
        GFX_tdst_WaterTrail_& w = r->dst_Trails[i];
        // A zero lifetime counts as fully aged, which avoids the division and gives the end width
        // and the faded colour.
        const float t = w.f_Lifetime != 0.0f ? w.f_Age / w.f_Lifetime : 1.0f;
        const uint32_t c = LIGHT_ul_Interpol2Colors(w.ul_Color, 0, t);
        w.st_Pos.x += w.st_Vel.x * dt;
        w.st_Pos.y += w.st_Vel.y * dt;
        const float width = w.f_StartWidth + t * (w.f_EndWidth - w.f_StartWidth);
        const float speed = std::sqrt(GFX_Dot(w.st_Vel, w.st_Vel));
        // Points against the motion and is as long as the current width. A trail at rest gets a
        // zero vector, so its triangle collapses to a point instead of dividing by zero.
        const MATH_tdst_Vector_ back = speed > 0.0f ? GFX_Scale(w.st_Vel, -width / speed) : MATH_tdst_Vector_{0, 0, 0};
        const MATH_tdst_Vector_ side = GFX_Scale(GFX_Cross(back, {0, 0, 1}), w.f_SideFactor);
        MATH_tdst_Vector_* q = p + 3 * k;
        // With velocity (3,0,0), width 2 and side factor 0.5, back is (-2,0,0) and side is
        // (0,1,0). The corners are then pos+(1,1,0), pos+(-1,1,0) and pos+(-1,0,0).
        q[0] = GFX_Add(GFX_Sub(w.st_Pos, GFX_Scale(back, 0.5f)), side);
        q[1] = GFX_Add(q[0], back);
        q[2] = GFX_Sub(q[1], side);
        colours[3 * k] = colours[3 * k + 1] = colours[3 * k + 2] = c;
        const auto v = static_cast<uint16_t>(3 * k);
        GFX_SetTriangle(0, k, v, v + 1, v + 2, 0, 1, 2);
        ++k;
        w.f_Age += dt;
        // A dead trail has already been drawn this frame. The last one takes its slot and i stays
        // put, so the moved trail is still handled: with three trails and the first dying, the
        // order is 0, 2, 1, and k ends at 3, the number reserved.
        if (w.f_Age > w.f_Lifetime) {
            --r->ul_Count;
            if (i < r->ul_Count) w = r->dst_Trails[r->ul_Count];
        } else {
            ++i;
        }
    }
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(0);
    return 1;
}
