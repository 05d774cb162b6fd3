// The screen-covering kinds: a timed fade between two colours, bands that
// frame an inner rectangle (with corner brackets), an iris of eight blades
// and the transition fade the scripts put between scenes. Their records
// start zeroed; scripts set them by parameter number. Main thread, inside
// the screen pass of the sorted list.
#include "render/effects/gfx_fade.h"

#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/light.h"

namespace {

// Draws four effects over the screen, each timed by the elapsed time in its record. The fade and
// the transition send one rectangle straight to the device; the border and the diaphragm lay out
// screen points, place them at a fixed depth and draw them through the shared scratch mesh. The
// fade, the diaphragm and the transition end when their phases are over, the border only through
// its fade-out.
constexpr float kFadeReserved = 0.055f;
constexpr float kBorderDepth = 0.1f;
constexpr float kDiaphragmDepth = 0.055f;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRectangleOpaque = 0;
constexpr uint32_t kRectangleBlended = 1;
// The depth compare goes too: the screen stage has just cleared the depth,
// and these depths (0.1, 0.055) lie before this host camera's near plane,
// where every compare would fail.
constexpr uint32_t kCleared = GFX_Cul_MaskLighting | GFX_Cul_MaskAmbient | GFX_Cul_MaskDepthTest;

template <typename T>
void* Zeroed(const char* tag) {
    void* p = _MEM_p_Alloc(sizeof(T), tag);
    if (p != nullptr) std::memset(p, 0, sizeof(T));
    return p;
}

// The phase holding time t and the time into it; -1 past the last phase
// (a time equal to a phase's length is still inside it).
int Walk(const float* phases, int count, float* t) {
    for (int i = 0; i < count; ++i) {
        // With phase lengths 1 and 0.5, a time of 1.2 gives phase 1 and leaves 0.2 in t.
        if (*t <= phases[i]) return i;
        *t -= phases[i];
    }
    return -1;
}

// A phase of no length counts as complete, which also avoids a division by zero.
float Ratio(float t, float d) { return d > 0.0f ? t / d : 1.0f; }

void FullScreen(uint32_t colour, uint32_t flags) {
    if (GDInterface* device = GFX_pst_Device()) device->DrawRectangle(0.0f, 0.0f, 1.0f, 1.0f, colour, flags);
}

// Quad (a, b, c, d) as triangles (a, b, c) and (c, d, a) with UVs 0 to 3.
void Quad(uint32_t element, uint32_t triangle, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    GFX_SetTriangle(element, triangle, a, b, c, 0, 1, 2);
    GFX_SetTriangle(element, triangle + 1, c, d, a, 2, 3, 0);
}

void CornerUVs() {
    static constexpr float kUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GEO_tdst_UV_* uv = GFX_pst_UVs();
    for (int i = 0; i < 4; ++i) uv[i] = {kUV[i][0], kUV[i][1]};
}

// Screen points to 3-D with one colour.
void Place(const float (*screen)[2], uint32_t count, float depth, uint32_t colour) {
    MATH_tdst_Vector_* points = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    for (uint32_t i = 0; i < count; ++i) {
        GFX_ScreenTo3D(&points[i], screen[i][0], screen[i][1], depth);
        colours[i] = colour;
    }
}

void Draw() {
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(kCleared);
}

void Brackets(const GFX_tdst_BorderFade_& r, float left, float top, float right, float bottom) {
    // Four brackets of six points and four triangles. The border bands must already be drawn,
    // since this reuses their mesh.
    if (!GFX_NeedGeom(24, 4, 16, 1)) return;
    CornerUVs();
    const float corners[4][2] = {{left + r.f_InsetX, top + r.f_InsetY},
                                 {right - r.f_InsetX, top + r.f_InsetY},
                                 {right - r.f_InsetX, bottom - r.f_InsetY},
                                 {left + r.f_InsetX, bottom - r.f_InsetY}};
    // The mirrored brackets turn their arms toward the rectangle's inside.
    const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    float screen[24][2];
    for (int k = 0; k < 4; ++k) {
        const float x0 = corners[k][0], y0 = corners[k][1], sx = signs[k][0], sy = signs[k][1];
        // An L as it stands at the top left: point 0 is the outer corner, 3 the inner elbow, 1 and
        // 2 end the horizontal arm, 4 and 5 the vertical one. The arms meet along the line from 0
        // to 3. At the top right the sign -1 takes an arm of 40 from x 600 to 560.
        const float shape[6][2] = {{0, 0}, {r.f_ArmX, 0}, {r.f_ArmX, r.f_Thickness}, {r.f_Thickness, r.f_Thickness},
                                   {r.f_Thickness, r.f_ArmY}, {0, r.f_ArmY}};
        for (int p = 0; p < 6; ++p) {
            screen[6 * k + p][0] = x0 + sx * shape[p][0];
            screen[6 * k + p][1] = y0 + sy * shape[p][1];
        }
        const auto b = static_cast<uint16_t>(6 * k);
        const uint32_t t = 4 * static_cast<uint32_t>(k);
        GFX_SetTriangle(0, t, b, b + 1, b + 3, 0, 1, 2);
        GFX_SetTriangle(0, t + 1, b + 1, b + 2, b + 3, 0, 1, 2);
        GFX_SetTriangle(0, t + 2, b, b + 3, b + 5, 0, 1, 2);
        GFX_SetTriangle(0, t + 3, b + 3, b + 4, b + 5, 0, 1, 2);
    }
    Place(screen, 24, kBorderDepth, r.ul_BracketColor);
    Draw();
}

}  // namespace

void* GFX_Fade_Create(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_Fade_*>(Zeroed<GFX_tdst_Fade_>("GFX fade"));
    if (r != nullptr) r->f_Reserved = kFadeReserved;
    return r;
}
void* GFX_BorderFade_Create(OBJ_tdst_GameObject_*) { return Zeroed<GFX_tdst_BorderFade_>("GFX border fade"); }
void* GFX_Diaphragm_Create(OBJ_tdst_GameObject_*) { return Zeroed<GFX_tdst_Diaphragm_>("GFX diaphragm"); }
void* GFX_TransitionFade_Create(OBJ_tdst_GameObject_*) { return Zeroed<GFX_tdst_TransitionFade_>("GFX transition"); }

// Phases 0 and 4 show the first colour, 2 the second, and 1 and 3 blend between them. With lengths
// 1, 2, 1, 2, 1 an elapsed 4.5 is 0.5 into phase 3 and gives factor 0.75. Time is added after
// drawing, so the first frame shows time 0.
int GFX_i_Fade_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Fade_*>(node->p_Data);
    float t = r->f_Elapsed;
    const int phase = Walk(r->af_Phase, 5, &t);
    if (phase < 0) return 0;
    float factor = 0.0f;
    if (phase == 1) factor = Ratio(t, r->af_Phase[1]);
    else if (phase == 2) factor = 1.0f;
    else if (phase == 3) factor = 1.0f - Ratio(t, r->af_Phase[3]);
    FullScreen(LIGHT_ul_Interpol2Colors(r->ul_Color0, r->ul_Color1, factor), kRectangleOpaque);
    r->f_Elapsed += GFX_f_DT();
    return 1;
}

int GFX_i_BorderFade_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_BorderFade_*>(node->p_Data);
    const GFX_tdst_Viewport_ v = GFX_st_Viewport();
    const float L = v.x, T = v.y, R = v.x + v.w, B = v.y + v.h;
    // Converted once, in place: clearing the flags keeps the next frame from scaling the results
    // again, so new fractions need their flag set anew. Centring comes second and reads left and
    // top as width and height: in a 640 by 480 viewport at the origin, fractions of 0.5 become 320
    // and 240, then 160 to 480 by 120 to 360.
    if (r->ul_Flags & (GFX_Cul_Border_Fractions | GFX_Cul_Border_Centred)) {
        if (r->ul_Flags & GFX_Cul_Border_Fractions) {
            r->f_Left = L + r->f_Left * (R - L);
            r->f_Right = L + r->f_Right * (R - L);
            r->f_Top = T + r->f_Top * (B - T);
            r->f_Bottom = T + r->f_Bottom * (B - T);
        }
        if (r->ul_Flags & GFX_Cul_Border_Centred) {
            const float w = r->f_Left, h = r->f_Top;
            r->f_Left = (L + R - w) / 2;
            r->f_Right = (L + R + w) / 2;
            r->f_Top = (T + B - h) / 2;
            r->f_Bottom = (T + B + h) / 2;
        }
        r->ul_Flags &= ~(GFX_Cul_Border_Fractions | GFX_Cul_Border_Centred);
    }
    // Share of the way from the viewport's edges to the rectangle: at 0 the bands have no width,
    // at 0.5 a left edge of 100 stands at 50 in a viewport starting at 0.
    float e = 1.0f;
    // The fade-out wins if both flags are set. f_Elapsed serves both and is held at 0 between
    // fades, so a later fade-out starts at its beginning. A length of 0 leaves its branch before
    // the division.
    if (r->ul_Flags & GFX_Cul_Border_FadeOut) {
        r->f_Elapsed += GFX_f_DT();
        if (r->f_Elapsed >= r->f_FadeOut) return 0;
        e = 1.0f - r->f_Elapsed / r->f_FadeOut;
    } else if (r->ul_Flags & GFX_Cul_Border_FadeIn) {
        r->f_Elapsed += GFX_f_DT();
        if (r->f_Elapsed < r->f_Delay) return 1;
        if (r->f_Elapsed < r->f_Delay + r->f_FadeIn) {
            e = (r->f_Elapsed - r->f_Delay) / r->f_FadeIn;
        } else {
            r->ul_Flags &= ~GFX_Cul_Border_FadeIn;
            r->f_Elapsed = 0.0f;
        }
    } else {
        r->f_Elapsed = 0.0f;
    }
    float left = r->f_Left, top = r->f_Top, right = r->f_Right, bottom = r->f_Bottom;
    if (e != 1.0f) {
        left = L + e * (left - L);
        right = R + e * (right - R);
        top = T + e * (top - T);
        bottom = B + e * (bottom - B);
    }
    if (GFX_NeedGeom(12, 4, 8, 1)) {
        CornerUVs();
        // Points 0 to 3 are the viewport's corners, 4 to 7 the rectangle's, and 8 to 11 carry its
        // left and right edges to the top and bottom. The side bands take the full height and the
        // other two fit between them, so no area is covered twice.
        const float screen[12][2] = {{L, T},       {R, T},        {R, B},        {L, B},
                                     {left, top},  {right, top},  {right, bottom}, {left, bottom},
                                     {left, T},    {right, T},    {right, B},    {left, B}};
        Place(screen, 12, kBorderDepth, r->ul_BorderColor);
        Quad(0, 0, 0, 8, 11, 3);
        Quad(0, 2, 8, 9, 5, 4);
        Quad(0, 4, 9, 1, 2, 10);
        Quad(0, 6, 7, 6, 10, 11);
        Draw();
    }
    if (r->ul_Flags & GFX_Cul_Border_Brackets) Brackets(*r, left, top, right, bottom);
    return 1;
}

int GFX_i_Diaphragm_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Diaphragm_*>(node->p_Data);
    r->f_Elapsed += GFX_f_DT();
    float t = r->f_Elapsed;
    const int phase = Walk(r->af_Phase, 4, &t);
    if (phase < 0) return 0;
    float f = 0.0f;
    if (phase == 1) f = Ratio(t, r->af_Phase[1]);
    else if (phase == 2) f = 1.0f;
    else if (phase == 3) f = 1.0f - Ratio(t, r->af_Phase[3]);
    if (!GFX_NeedGeom(32, 4, 16, 1)) return 1;
    CornerUVs();
    const GFX_tdst_Viewport_ v = GFX_st_Viewport();
    const float cx = v.x + v.w / 2, cy = v.y + v.h / 2;
    // Half the diagonal, 400 for 640 by 480, so the circle of hinges encloses the viewport.
    const float r0 = fOptSqrt(v.w * v.w + v.h * v.h) / 2;
    const float a = f * kPi / 2;
    float screen[32][2];
    // Blades are squares of side r0 hinged at eight points on the circle. The first, hinged 400
    // right of the centre, spans 400 to 800 sideways when open, outside the view; after a quarter
    // turn it spans 0 to 400 and touches the centre, so the eight together close the opening.
    for (int k = 0; k < 8; ++k) {
        const float angle = static_cast<float>(k) * kPi / 4;
        const float px = cx + r0 * fOptCos(angle), py = cy + r0 * fOptSin(angle);
        const float dx = r0 * fOptCos(angle - a), dy = r0 * fOptSin(angle - a);
        const float nx = r0 * fOptSin(angle - a), ny = -r0 * fOptCos(angle - a);
        const float blade[4][2] = {{px, py}, {px + dx, py + dy}, {px + dx + nx, py + dy + ny}, {px + nx, py + ny}};
        std::memcpy(screen[4 * k], blade, sizeof blade);
        const auto b = static_cast<uint16_t>(4 * k);
        GFX_SetTriangle(0, 2 * static_cast<uint32_t>(k), b, b + 1, b + 2, 0, 1, 2);
        GFX_SetTriangle(0, 2 * static_cast<uint32_t>(k) + 1, b + 2, b + 3, b, 2, 3, 0);
    }
    Place(screen, 32, kDiaphragmDepth, r->ul_Color);
    Draw();
    return 1;
}

int GFX_i_TransitionFade_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_TransitionFade_*>(node->p_Data);
    const float t = r->f_Elapsed, i = r->f_FadeIn, h = r->f_Hold, o = r->f_FadeOut;
    uint32_t alpha;
    int result = 1;
    // A zero fade-in or fade-out leaves its range empty, so neither division meets a zero. With
    // lengths 0.5, 1 and 0.5, time 1.75 is halfway through the fade-out and gives alpha 127.
    if (t < i) {
        alpha = static_cast<uint32_t>(255.0f * t / i);
    } else if (t <= i + h) {
        alpha = 255;
    } else if (t < i + h + o) {
        alpha = static_cast<uint32_t>(255.0f * (1.0f - (t - i - h) / o));
    } else {
        // The last frame: a cut to the colour stays on it once more, a
        // fade-out without a fade-in shows nothing, else nothing is drawn.
        if (o == 0.0f) alpha = 255;
        else if (i == 0.0f) alpha = 0;
        else return 0;
        result = 0;
    }
    r->ul_Color = (r->ul_Color & 0x00FFFFFFu) | (alpha << 24);
    FullScreen(r->ul_Color, kRectangleBlended);
    // This clock runs on GFX_f_RealDT while the other three kinds use GFX_f_DT.
    r->f_Elapsed += GFX_f_RealDT();
    return result;
}
