// The sun: rays laid out in pairs around the circle with the C library's
// random numbers, nine depth samples a frame (the centre and one toward
// each eighth of the circle) and a brightness per eighth that follows them,
// smoothly in time while the sun stands still and by distance while it
// moves. Main thread.
#include "render/effects/gfx_sun.h"

#include <cmath>
#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "platform/os/crt.h"
#include "render/effects/gfx_local.h"
#include "render/gx/gxi_request.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/soft.h"

namespace {

// Rays are laid out once and kept, while their colours are worked out again at each render. A
// render places the centre, tests it and eight points around it against the depth buffer, eases
// the eight sector brightnesses toward what was seen, and tints each ray from the two sectors it
// lies between. ul_History, af_Brightness and st_PrevPos carry state from one frame to the next,
// so the result depends on earlier renders as well as on the current view. Changes to jitter,
// length or width show only after GFX_Sun_ComputeRay has run again.
constexpr float kSunPi = 3.14159265f;
constexpr float kEighth = kSunPi / 4;
constexpr uint32_t kCentreBit = 0x100;
constexpr uint32_t kAllNine = 0x1FF;
constexpr uint32_t kSunCleared = GFX_Cul_MaskDepthTest | GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting;

float Rand01() { return static_cast<float>(crt::rand()) / static_cast<float>(crt::RAND_MAX_VALUE); }

// Each ray takes three random numbers, for angle, length and width in that order. The angle
// becomes a sector and a fraction toward the next: 1.0 radian divided by an eighth of a circle is
// 1.273, so sector 1, next sector 2, fraction 0.273. The sine and cosine are stored so that
// rendering needs no trigonometry.
void LayRay(GFX_tdst_SunRay_& ray, float angle, float jitter, float lengthMin, float lengthMax, float widthMin,
            float widthMax) {
    angle += jitter * (2.0f * Rand01() - 1.0f);
    // The first pair sits at angle 0, so its jitter can go negative, and a negative value must not
    // reach the unsigned conversion below.
    if (angle < 0.0f) angle += 2.0f * kSunPi;
    ray.f_Length = lengthMin + Rand01() * (lengthMax - lengthMin);
    ray.f_Width = widthMin + Rand01() * (widthMax - widthMin);
    const auto whole = static_cast<uint32_t>(angle / kEighth);
    ray.uc_Sector = static_cast<uint8_t>(whole % GFX_Ci_SunSectors);
    ray.uc_NextSector = static_cast<uint8_t>((ray.uc_Sector + 1) % GFX_Ci_SunSectors);
    ray.f_Fraction = angle / kEighth - static_cast<float>(ray.uc_Sector);
    ray.f_Cos = fOptCos(angle);
    ray.f_Sin = fOptSin(angle);
}

// Without the absolute flag only the direction from the camera to st_Pos matters. With the camera
// at the origin, st_Pos at (0,0,200) and a distance of 10, the centre is (0,0,10). If the two
// coincide, the centre is the camera position itself.
MATH_tdst_Vector_ Centre(const GFX_tdst_Sun_* sun, const CAM_tdst_Camera_& camera) {
    if (sun->ul_Flags & GFX_Cul_Sun_Absolute) return sun->st_Pos;
    const MATH_tdst_Vector_ c = camera.st_Matrix.T;
    MATH_tdst_Vector_ d{sun->st_Pos.x - c.x, sun->st_Pos.y - c.y, sun->st_Pos.z - c.z};
    const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (n > 0.0f) d = {d.x / n, d.y / n, d.z / n};
    return {c.x + d.x * sun->f_Distance, c.y + d.y * sun->f_Distance, c.z + d.z * sun->f_Distance};
}

// The nine samples into the history; false when the sun is behind the camera.
bool Sample(GFX_tdst_Sun_* sun, GDInterface* device, const MATH_tdst_Vector_& centre) {
    // Makes room for this frame's bits and moves the last frame's up. A set bit means hidden.
    sun->ul_History <<= 16;
    if (sun->uc_Hidden != 0) {
        // A sun hidden by its owner reports all nine samples hidden but still returns true, so the
        // caller goes on and fades the rays out instead of cutting them off.
        sun->ul_History |= kAllNine;
        return true;
    }
    CAM_tdst_Camera_& camera = device->st_Camera;
    MATH_tdst_Vector_ at;
    MATH_TransformVertex(&at, &camera.st_InverseMatrix, &centre);
    MATH_tdst_Vector_ screen;
    SOFT_Project(&screen, &at, 1, &camera);
    if (at.z <= 0.0f || screen.x == SOFT_Cf_OffScreen) {
        sun->ul_History |= kAllNine;
        sun->ul_Flags |= GFX_Cul_Sun_Behind;
        return false;
    }
    sun->ul_Flags &= ~GFX_Cul_Sun_Behind;
    const float depth = at.z;
    if (!GFX_b_SampleVisible(screen, depth)) sun->ul_History |= kCentreBit;
    // These are steps from one sample to the next, not offsets from the centre. They add up to
    // (1,0), (0.7,0.7), (0,1), (-0.7,0.7), (-1,0) and so on, so bit k stands for the direction k
    // times 45 degrees. Reordering them would break the match with the ray sectors.
    static constexpr float kSteps[8][2] = {{1, 0},     {-0.3f, 0.7f},  {-0.7f, 0.3f}, {-0.7f, -0.3f},
                                           {-0.3f, -0.7f}, {0.3f, -0.7f}, {0.7f, -0.3f}, {0.7f, 0.3f}};
    for (uint32_t k = 0; k < 8; ++k) {
        at.x += sun->f_SampleRadius * kSteps[k][0];
        at.y += sun->f_SampleRadius * kSteps[k][1];
        SOFT_Project(&screen, &at, 1, &camera);
        // Only x and y moved, so the centre's depth holds for every sample.
        if (!GFX_b_SampleVisible(screen, depth)) sun->ul_History |= 1u << k;
    }
    return true;
}

}  // namespace

void* GFX_Sun_Create(OBJ_tdst_GameObject_*) {
    auto* sun = static_cast<GFX_tdst_Sun_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Sun_), "GFX sun"));
    if (sun == nullptr) return nullptr;
    std::memset(sun, 0, sizeof *sun);
    sun->f_JitterA = 0.2f;
    sun->f_LengthAMin = 10.0f, sun->f_LengthAMax = 15.0f;
    sun->f_WidthAMin = 1.0f, sun->f_WidthAMax = 2.0f;
    sun->f_JitterB = 0.2f;
    sun->f_LengthBMin = 2.0f, sun->f_LengthBMax = 4.0f;
    sun->f_WidthBMin = 2.0f, sun->f_WidthBMax = 3.0f;
    sun->f_BaseFactor = 3.0f;
    sun->f_SampleRadius = 1.0f;
    sun->f_FadeTime = 0.1f;
    sun->f_Distance = 10.0f;
    sun->ul_RayCount = 32;
    sun->ul_Color = 0xFFFFFFFFu;
    sun->ul_Flags = GFX_Cul_Sun_Absolute | GFX_Cul_Sun_DepthTest;
    // A depth-tested sun starts dark and brightens as its samples come in.
    const float start = (sun->ul_Flags & GFX_Cul_Sun_DepthTest) ? 0.0f : 1.0f;
    for (float& b : sun->af_Brightness) b = start;
    // Has to follow the defaults above, which it reads.
    GFX_Sun_ComputeRay(sun);
    return sun;
}

void GFX_Sun_Seti(void* record, int index, int, int) {
    if (index == 18100) GFX_Sun_ComputeRay(static_cast<GFX_tdst_Sun_*>(record));
}

void GFX_Sun_ComputeRay(GFX_tdst_Sun_* sun) {
    // Rays come in pairs of one A and one B, so an odd count loses one: 33 becomes 32, which is 16
    // pairs set 22.5 degrees apart before jitter.
    sun->ul_RayCount &= ~1u;
    if (sun->ul_RayCount > GFX_Cul_SunMaxRays) sun->ul_RayCount = GFX_Cul_SunMaxRays;
    const uint32_t pairs = sun->ul_RayCount / 2;
    for (uint32_t p = 0; p < pairs; ++p) {
        const float a = static_cast<float>(p) * 2.0f * kSunPi / static_cast<float>(pairs);
        LayRay(sun->ast_Rays[2 * p], a, sun->f_JitterA, sun->f_LengthAMin, sun->f_LengthAMax, sun->f_WidthAMin,
               sun->f_WidthAMax);
        LayRay(sun->ast_Rays[2 * p + 1], a, sun->f_JitterB, sun->f_LengthBMin, sun->f_LengthBMax, sun->f_WidthBMin,
               sun->f_WidthBMax);
    }
}

int GFX_Sun_Render(GFX_tdst_List_* node) {
    auto* sun = static_cast<GFX_tdst_Sun_*>(node->p_Data);
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return 1;
    const MATH_tdst_Vector_ P = Centre(sun, device->st_Camera);
    if (((sun->ul_Flags & GFX_Cul_Sun_DepthTest) != 0 || sun->uc_Hidden != 0) && !Sample(sun, device, P)) return 1;
    const uint32_t n = sun->ul_RayCount;
    const bool centreHidden = (sun->ul_History & kCentreBit) != 0;
    // Adding 8 before the modulo lets sector 0 ask for its neighbour -1 and get sector 7.
    const auto seen = [sun](int k) { return (sun->ul_History & (1u << ((k + 8) % 8))) == 0 ? 1.0f : 0.0f; };
    int visibleSectors = 0;
    for (int k = 0; k < 8; ++k) visibleSectors += static_cast<int>(seen(k));
    const MATH_tdst_Vector_ d{P.x - sun->st_PrevPos.x, P.y - sun->st_PrevPos.y, P.z - sun->st_PrevPos.z};
    const float moved = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Movement drives the change only while the sun is partly covered. Fully visible, fully hidden
    // or still, it fades by time.
    const bool byTime = moved == 0.0f || visibleSectors == 8 || visibleSectors == 0;
    uint32_t colours[GFX_Ci_SunSectors];
    bool any = false;
    for (int k = 0; k < 8; ++k) {
        // A sector weighs twice as much as each neighbour. Visible itself with one neighbour
        // hidden, it aims at 0.75, or at 0.375 when the centre is hidden too.
        const float target = (centreHidden ? 0.5f : 1.0f) * 0.25f * (2.0f * seen(k) + seen(k - 1) + seen(k + 1));
        float& b = sun->af_Brightness[k];
        // With a fade time of 0.1, a 0.02 s frame covers 0.2 of the remaining gap. When moving, a
        // shift of a quarter of the sample radius covers 0.25 of it.
        const float rate = byTime ? (sun->f_FadeTime > 0.0f ? GFX_f_DT() / sun->f_FadeTime : 1.0f)
                                  : (sun->f_SampleRadius > 0.0f ? moved / sun->f_SampleRadius : 1.0f);
        b += (target - b) * rate;
        // A long frame or a big jump gives a rate above 1, which overshoots the target, so the
        // result is clamped.
        b = b < 0.0f ? 0.0f : (b > 1.0f ? 1.0f : b);
        colours[k] = LIGHT_ul_Interpol2Colors(0, sun->ul_Color, b);
        any = any || colours[k] != 0;
    }
    // Updated before the early return, so frames that draw nothing do not add up to one large
    // movement later.
    sun->st_PrevPos = P;
    if (!any || n == 0 || !GFX_NeedGeom(3 * n, 3, n, 1)) return 1;
    GEO_tdst_UV_* uv = GFX_pst_UVs();
    uv[0] = {0.5f, 0.0f};
    uv[1] = {0.0f, 1.0f};
    uv[2] = {1.0f, 1.0f};
    const MATH_tdst_Matrix_& m = device->st_Camera.st_Matrix;
    const MATH_tdst_Vector_ X{m.Ix, m.Iy, m.Iz}, Y{m.Jx, m.Jy, m.Jz};
    MATH_tdst_Vector_* points = GFX_pst_Points();
    uint32_t* pointColours = GFX_pul_Colours();
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const GFX_tdst_SunRay_& ray = sun->ast_Rays[i];
        const uint32_t colour = LIGHT_ul_Interpol2Colors(colours[ray.uc_Sector], colours[ray.uc_NextSector], ray.f_Fraction);
        if (colour == 0) continue;
        const float rl = ray.f_Length, qw = ray.f_Width;
        const MATH_tdst_Vector_ R{(X.x * ray.f_Cos + Y.x * ray.f_Sin) * rl, (X.y * ray.f_Cos + Y.y * ray.f_Sin) * rl,
                                  (X.z * ray.f_Cos + Y.z * ray.f_Sin) * rl};
        const MATH_tdst_Vector_ Q{(X.x * ray.f_Sin - Y.x * ray.f_Cos) * qw, (X.y * ray.f_Sin - Y.y * ray.f_Cos) * qw,
                                  (X.z * ray.f_Sin - Y.z * ray.f_Cos) * qw};
        // The tip lies one ray length on the far side of the centre and the base lies f_BaseFactor
        // lengths out along the ray. For length 10, width 1, factor 3 and angle 0, the tip is at
        // P-10X and the base corners are at P+30X+Y and P+30X-Y.
        const MATH_tdst_Vector_ B{P.x + R.x * sun->f_BaseFactor, P.y + R.y * sun->f_BaseFactor, P.z + R.z * sun->f_BaseFactor};
        const uint32_t at = 3 * drawn;
        points[at] = {P.x - R.x, P.y - R.y, P.z - R.z};
        points[at + 1] = {B.x - Q.x, B.y - Q.y, B.z - Q.z};
        points[at + 2] = {B.x + Q.x, B.y + Q.y, B.z + Q.z};
        pointColours[at] = pointColours[at + 1] = pointColours[at + 2] = colour;
        GFX_SetTriangle(0, drawn, static_cast<uint16_t>(at), static_cast<uint16_t>(at + 1), static_cast<uint16_t>(at + 2),
                        0, 1, 2);
        ++drawn;
    }
    if (drawn == 0) return 1;
    // Room was reserved for n triangles, but black rays were skipped and the rest packed at the
    // front, so only the ones written are submitted.
    GFX_gpst_Geo->dst_Element[0].l_NbTriangles = static_cast<int16_t>(drawn);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(kSunCleared);
    return 1;
}
