// Flares and the directional flare: camera-facing quads in world space. A
// flare with its depth test on reads the depth buffer at its light (one,
// four or nine samples, through the device's pixel-read request), fades out
// over its fade time while hidden and pops back when seen again; a dying
// flare removes itself once faded. Main thread.
#include "render/effects/gfx_flare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/gx/gxi_request.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/soft.h"

namespace {

// Turns flare records into camera-facing quads through the shared scratch mesh. A create function
// fills a record; the render function then works out the light's place, settles whether it is
// hidden, moves the fade on and draws one square or a chain of them. The depth test runs either
// inside that render call or earlier through GFX_Flare_Test, which leaves its answer in a flag for
// the next render. Flag bits and f_Visibility in the record carry the fade from frame to frame.
// The directional flare shares the quad drawing but has no fade or depth test of its own here.
constexpr uint32_t kInitialFlags = 0x0100000E;
constexpr float kJumpSquared = 0.2f;
// Before its first depth test a flare has no previous place: no distance to
// it passes the jump test.
const MATH_tdst_Vector_ kNoPosition{std::nanf(""), std::nanf(""), std::nanf("")};
constexpr uint32_t kRequestReadDepth = GXI_Cul_Request_ReadPixel;
// Squares are drawn without the depth test because the flare settles its own visibility; a test
// per pixel would cut the glare where it overlaps nearby geometry.
constexpr uint32_t kFlareCleared = GFX_Cul_MaskDepthTest | GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting;

// Places along the line from the light through the middle of the view: 0 is the light, 0.5 the
// middle, 1 the mirrored point, and a negative place lies beyond the light.
constexpr float kPlaces[GFX_Ci_FlareElements] = {-0.15f, 0.0f, 0.25f, 0.4f, 0.5f, 0.625f, 0.7f, 0.8f, 1.0f};
constexpr float kSizes[GFX_Ci_FlareElements] = {0.06f, 0.15f, 0.3f, 0.07f, 0.06f, 0.11f, 0.03f, 0.06f, 0.04f};
constexpr uint32_t kMaterials[GFX_Ci_FlareElements] = {3, 2, 1, 3, 0, 4, 4, 4, 4};
constexpr uint32_t kColours[GFX_Ci_FlareElements] = {0xFF009999, 0xFF006666, 0xFF005050, 0xFF005050, 0xFF005050,
                                                     0xFF008080, 0xFF009999, 0xFF006666, 0xFF003333};

bool OwnerVisible(const GFX_tdst_List_* node) { return node->pst_Owner == nullptr || node->pst_Owner->uc_LOD != 0; }

MATH_tdst_Vector_ Add(MATH_tdst_Vector_ a, MATH_tdst_Vector_ b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
MATH_tdst_Vector_ Sub(MATH_tdst_Vector_ a, MATH_tdst_Vector_ b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
MATH_tdst_Vector_ Scale(MATH_tdst_Vector_ a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(MATH_tdst_Vector_ a, MATH_tdst_Vector_ b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
MATH_tdst_Vector_ Cross(MATH_tdst_Vector_ a, MATH_tdst_Vector_ b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
MATH_tdst_Vector_ Unit(MATH_tdst_Vector_ a) {
    const float n = std::sqrt(Dot(a, a));
    return n > 0.0f ? Scale(a, 1.0f / n) : a;
}

// Adds the owner's translation alone, so the owner's rotation does not turn st_Pos. st_Offset is
// left out; callers add it where the drawn place is wanted.
MATH_tdst_Vector_ AbsolutePosition(const GFX_tdst_List_* node, const GFX_tdst_Flare_* flare) {
    MATH_tdst_Vector_ p = flare->st_Pos;
    if ((node->uw_Flags & GFX_Cuw_RelativeToOwner) && node->pst_Owner != nullptr &&
        node->pst_Owner->pst_GlobalMatrix != nullptr)
        p = Add(p, node->pst_Owner->pst_GlobalMatrix->T);
    return p;
}

// Setting the flag together with zero visibility skips the fade: the render's hidden branch then
// finds nothing left to count down.
void HideAtOnce(GFX_tdst_Flare_* flare) {
    flare->ul_Flags |= GFX_Cul_Flare_Hidden;
    flare->f_Visibility = 0.0f;
}

void QuadUVs() {
    static constexpr float kUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GEO_tdst_UV_* uv = GFX_pst_UVs();
    for (int i = 0; i < 4; ++i) uv[i] = {kUV[i][0], kUV[i][1]};
    GFX_SetTriangle(0, 0, 0, 1, 2, 0, 1, 2);
    GFX_SetTriangle(0, 1, 2, 3, 0, 2, 3, 0);
}

// One quad of four corners in one colour, drawn with the mask losing `cleared`.
void DrawQuad(const MATH_tdst_Vector_ (&corners)[4], uint32_t colour, uint32_t material, uint32_t cleared) {
    if (!GFX_NeedGeom(4, 4, 2, 1)) return;
    QuadUVs();
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* c = GFX_pul_Colours();
    for (int i = 0; i < 4; ++i) {
        p[i] = corners[i];
        c[i] = colour;
    }
    GFX_SetMaterialId(0, static_cast<int16_t>(material));
    GFX_DrawScratch(cleared);
}

// With a = s(X - Y) and b = s(X + Y) the corners come out at (-s,-s), (s,-s), (s,s) and (-s,s)
// along X and Y, a square of side 2s.
void DrawSquare(MATH_tdst_Vector_ centre, MATH_tdst_Vector_ a, MATH_tdst_Vector_ b, uint32_t colour, uint32_t material) {
    DrawQuad({Sub(centre, b), Add(centre, a), Add(centre, b), Sub(centre, a)}, colour, material, kFlareCleared);
}

}  // namespace

void* GFX_Flare_CreateSimple(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_SimpleFlare_*>(_MEM_p_Alloc(sizeof(GFX_tdst_SimpleFlare_), "GFX flare"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->st_Head.f_Size = 0.5f;
    // These flags include the hidden one, and visibility is still zero, so a depth-tested flare
    // draws nothing until a test has found its light.
    r->st_Head.ul_Flags = kInitialFlags;
    r->st_Head.f_FadeTime = 3.0f;
    r->st_Head.f_SampleRadius = 0.1f;
    r->st_Head.st_PrevPos = kNoPosition;
    r->ul_Color = 0xFFFFFFFFu;
    return r;
}

void* GFX_Flare_CreateComplex(OBJ_tdst_GameObject_*) {
    auto* r = static_cast<GFX_tdst_ComplexFlare_*>(_MEM_p_Alloc(sizeof(GFX_tdst_ComplexFlare_), "GFX flare"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->st_Head.f_Size = 0.5f;
    // The complex flag tells GFX_Flare_Render which record layout follows the shared head, so it
    // must match the type allocated here.
    r->st_Head.ul_Flags = kInitialFlags | GFX_Cul_Flare_Complex;
    r->st_Head.f_FadeTime = 3.0f;
    r->st_Head.f_SampleRadius = 0.1f;
    r->st_Head.st_PrevPos = kNoPosition;
    std::memcpy(r->af_Place, kPlaces, sizeof kPlaces);
    std::memcpy(r->af_Size, kSizes, sizeof kSizes);
    std::memcpy(r->aul_Material, kMaterials, sizeof kMaterials);
    std::memcpy(r->aul_Color, kColours, sizeof kColours);
    return r;
}

// Returns 1 for hidden and 0 for visible, also 0 without a device. A jump or a place off the
// screen hides at once; otherwise the depth buffer decides and the caller runs the fade.
int GFX_i_Flare_TestDepth(GFX_tdst_Flare_* flare, const MATH_tdst_Vector_* absolute) {
    GDInterface* device = GFX_pst_Device();
    if (device == nullptr) return 0;
    if ((flare->ul_Flags & GFX_Cul_Flare_NoJumpTest) == 0) {
        const MATH_tdst_Vector_ d = Sub(flare->st_PrevPos, *absolute);
        if (Dot(d, d) > kJumpSquared) {
            // The new place is stored before leaving, so the next test measures from here. A light
            // that moves further than the limit between tests stays hidden until it slows down.
            flare->st_PrevPos = *absolute;
            HideAtOnce(flare);
            return 1;
        }
    }
    flare->st_PrevPos = *absolute;
    CAM_tdst_Camera_& camera = device->st_Camera;
    const MATH_tdst_Matrix_* savedMatrix = camera.pst_ObjectToCameraMatrix;
    // The point is already in world space, so the projection must use the world-to-camera matrix
    // in place of whatever object matrix the camera points to. The old pointer is put back
    // straight after.
    camera.pst_ObjectToCameraMatrix = &camera.st_InverseMatrix;
    const MATH_tdst_Vector_ drawn = Add(*absolute, flare->st_Offset);
    MATH_tdst_Vector_ screen;
    SOFT_TransformAndProject(&screen, &drawn, 1, &camera);
    camera.pst_ObjectToCameraMatrix = savedMatrix;
    if (screen.x == SOFT_Cf_OffScreen) {
        HideAtOnce(flare);
        return 1;
    }
    MATH_tdst_Vector_ light;
    // The compared depth belongs to the light itself, without st_Offset, while the samples are
    // taken around the offset place where the flare is drawn.
    MATH_TransformVertex(&light, &camera.st_InverseMatrix, absolute);
    const float depth = light.z;
    const uint32_t samples = flare->ul_Flags & GFX_Cul_Flare_SampleMask;
    if (samples == 0) {
        if (!GFX_b_SampleVisible(screen, depth)) return 1;
        flare->f_VisibleFraction = 1.0f;
        return 0;
    }
    // Steps add up from sample to sample. The four end at the corners of a square of half a radius
    // each way; the nine walk a three by three grid row by row, turning back in the middle row:
    // (-1,-1), (0,-1), (1,-1), (1,0), (0,0) and so on to (1,1).
    static constexpr float kFour[4][2] = {{-0.5f, -0.5f}, {1, 0}, {0, 1}, {-1, 0}};
    static constexpr float kNine[9][2] = {{-1, -1}, {1, 0}, {1, 0}, {0, 1}, {-1, 0}, {-1, 0}, {0, 1}, {1, 0}, {1, 0}};
    const bool four = samples == GFX_Cul_Flare_FourSamples;
    const float (*steps)[2] = four ? kFour : kNine;
    const int count = four ? 4 : 9;
    // Nine shares add up to 0.9999, so f_VisibleFraction stays just under 1 even when every one of
    // the nine samples passes.
    const float share = four ? 0.25f : 0.1111f;
    MATH_tdst_Vector_ at;
    // Stepping in camera space keeps the sample spacing in world units, so the pattern shrinks on
    // screen as the light moves away.
    MATH_TransformVertex(&at, &camera.st_InverseMatrix, &drawn);
    flare->f_VisibleFraction = 0.0f;
    for (int i = 0; i < count; ++i) {
        at.x += flare->f_SampleRadius * steps[i][0];
        at.y += flare->f_SampleRadius * steps[i][1];
        MATH_tdst_Vector_ sample;
        SOFT_Project(&sample, &at, 1, &camera);
        if (GFX_b_SampleVisible(sample, depth)) flare->f_VisibleFraction += share;
    }
    // One visible sample is enough to keep the flare. The sum starts at zero and grows by positive
    // shares, so the exact comparison holds.
    return flare->f_VisibleFraction == 0.0f ? 1 : 0;
}

// Stores the answer for a later GFX_Flare_Render, which reads the flag when the device has
// deferred flare tests on. The fade itself is not advanced here.
void GFX_Flare_Test(GFX_tdst_List_* node) {
    auto* flare = static_cast<GFX_tdst_Flare_*>(node->p_Data);
    if ((flare->ul_Flags & GFX_Cul_Flare_DepthTest) == 0 || !OwnerVisible(node)) return;
    const MATH_tdst_Vector_ absolute = AbsolutePosition(node, flare);
    if (GFX_i_Flare_TestDepth(flare, &absolute) != 0) flare->ul_Flags |= GFX_Cul_Flare_DeferredHidden;
    else flare->ul_Flags &= ~GFX_Cul_Flare_DeferredHidden;
}

int GFX_Flare_Render(GFX_tdst_List_* node) {
    auto* flare = static_cast<GFX_tdst_Flare_*>(node->p_Data);
    GDInterface* device = GFX_pst_Device();
    if (!OwnerVisible(node)) {
        HideAtOnce(flare);
        return 1;
    }
    const MATH_tdst_Vector_ absolute = AbsolutePosition(node, flare);
    if ((flare->ul_Flags & GFX_Cul_Flare_DepthTest) == 0) {
        flare->ul_Flags &= ~GFX_Cul_Flare_Hidden;
        flare->f_Visibility = 1.0f;
    } else {
        // In deferred mode the result is the one GFX_Flare_Test left behind, so no depth is read
        // during this draw.
        const bool deferred = device != nullptr && (device->ul_DisplayFlags & GDI_Cul_DF_LensFlareTests) != 0;
        const bool hidden = deferred ? (flare->ul_Flags & GFX_Cul_Flare_DeferredHidden) != 0
                                     : GFX_i_Flare_TestDepth(flare, &absolute) != 0;
        if (hidden) {
            if ((flare->ul_Flags & GFX_Cul_Flare_Hidden) == 0) {
                flare->ul_Flags |= GFX_Cul_Flare_Hidden;
                // The first hidden frame still draws at full strength and later frames count down.
                // With a fade time of 3 and frames of 0.05 seconds each frame takes off about
                // 0.0167, so the flare is gone after some 60 frames. A zero fade time ends it in
                // this frame.
                flare->f_Visibility = flare->f_FadeTime == 0.0f ? 0.0f : 1.0f;
            } else if (flare->f_FadeTime > 0.0f) {
                flare->f_Visibility -= GFX_f_DT() / flare->f_FadeTime;
            } else {
                flare->f_Visibility = 0.0f;
            }
            if (flare->f_Visibility <= 0.0f) {
                // The node is not touched after the removal; the return follows directly.
                if ((flare->ul_Flags & GFX_Cul_Flare_Dying) && GFX_ppst_CurrentList != nullptr)
                    GFX_Del(GFX_ppst_CurrentList, node->uw_Id);
                return 1;
            }
        } else if (flare->ul_Flags & GFX_Cul_Flare_Hidden) {
            flare->ul_Flags &= ~GFX_Cul_Flare_Hidden;
            flare->f_Visibility = 1.0f;
        }
    }
    // Checked after the fade, so hidden flares keep counting down without a device.
    if (device == nullptr) return 1;
    float s = flare->f_Size * 0.2f;
    if (flare->ul_Flags & GFX_Cul_Flare_SizeFollows) s *= flare->f_Visibility;
    const MATH_tdst_Matrix_& m = device->st_Camera.st_Matrix;
    const MATH_tdst_Vector_ c = m.T, X{m.Ix, m.Iy, m.Iz}, Y{m.Jx, m.Jy, m.Jz}, z{m.Kx, m.Ky, m.Kz};
    MATH_tdst_Vector_ P = Add(absolute, flare->st_Offset);
    const float d = Dot(Sub(P, c), z);
    // Moves the centre along its line of sight to the plane one unit in front of the camera, which
    // keeps its place on screen.
    if (d != 0.0f) P = Add(c, Scale(Sub(P, c), 1.0f / d));
    // On that plane a world-sized square must shrink with distance: s of 0.1 at depth 5 becomes
    // 0.02. Without the flag the flare keeps one size on screen.
    if ((flare->ul_Flags & GFX_Cul_Flare_WorldSize) && d != 0.0f) s /= d;
    const MATH_tdst_Vector_ a = Scale(Sub(X, Y), s), b = Scale(Add(X, Y), s);
    const bool fading = (flare->ul_Flags & GFX_Cul_Flare_ColourFollows) && flare->f_Visibility < 1.0f;
    if ((flare->ul_Flags & GFX_Cul_Flare_Complex) == 0) {
        // The cast relies on st_Head being the first member of both records.
        const auto* simple = reinterpret_cast<const GFX_tdst_SimpleFlare_*>(flare);
        const uint32_t colour =
            fading ? LIGHT_ul_Interpol2Colors(simple->ul_HiddenColor, simple->ul_Color, flare->f_Visibility) : simple->ul_Color;
        DrawSquare(P, a, b, colour, flare->ul_Material);
        return 1;
    }
    const auto* complex = reinterpret_cast<const GFX_tdst_ComplexFlare_*>(flare);
    // Twice the way from the light to the view axis, so place 0.5 lands on the axis and place 1 on
    // the light's mirror image.
    const MATH_tdst_Vector_ D = Scale(Sub(Add(c, z), P), 2.0f);
    for (int k = 0; k < GFX_Ci_FlareElements; ++k) {
        const uint32_t colour =
            fading ? LIGHT_ul_Interpol2Colors(0, complex->aul_Color[k], flare->f_Visibility) : complex->aul_Color[k];
        DrawSquare(Add(P, Scale(D, complex->af_Place[k])), Scale(a, complex->af_Size[k]), Scale(b, complex->af_Size[k]),
                   colour, complex->aul_Material[k]);
    }
    return 1;
}

void* GFX_AnotherFlare_Create(OBJ_tdst_GameObject_* owner) {
    auto* r = static_cast<GFX_tdst_AnotherFlare_*>(_MEM_p_Alloc(sizeof(GFX_tdst_AnotherFlare_), "GFX streak"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    // Without an owner matrix the position and direction stay zero from the memset.
    if (owner != nullptr && owner->pst_GlobalMatrix != nullptr) {
        const MATH_tdst_Matrix_& m = *owner->pst_GlobalMatrix;
        r->st_Pos = m.T;
        r->st_Dir = {-m.Jx, -m.Jy, -m.Jz};
    }
    r->f_Width = 1.0f;
    r->f_StretchLimit = 0.8f;
    r->ul_Color = 0xFFFFFFFFu;
    return r;
}

int GFX_i_AnotherFlare_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_AnotherFlare_*>(node->p_Data);
    GDInterface* device = GFX_pst_Device();
    if (!OwnerVisible(node) || device == nullptr) return 1;
    const MATH_tdst_Vector_ E = Unit(Sub(r->st_Pos, device->st_Camera.st_Matrix.T));
    const MATH_tdst_Vector_ u = r->st_Dir;
    // Seen exactly along its direction the cross product is zero, Unit returns it unchanged and
    // the quad collapses to no area.
    const MATH_tdst_Vector_ S = Scale(Unit(Cross(u, E)), r->f_Width);
    MATH_tdst_Vector_ U = Cross(u, S), U2 = Scale(U, -1.0f);
    // For a unit direction, -1 (pointing at the camera) gives 0 and -0.5 gives 0.5; from -0.2
    // upward the default limit of 0.8 holds.
    const float f = std::min(1.0f + Dot(u, E), r->f_StretchLimit);
    const MATH_tdst_Vector_ L = Scale(u, f * r->f_Length), W = Scale(u, f * r->f_Width);
    // The corner on the camera's side loses L again, so it stays beside st_Pos while the far
    // corner is pushed out by L and W. With a positive width U faces the camera and the second
    // branch runs; a negative width swaps the sides.
    if (Dot(U, E) > 0.0f) {
        U = Add(U, W);
        U2 = Sub(U2, L);
    } else {
        U2 = Add(U2, W);
        U = Sub(U, L);
    }
    const MATH_tdst_Vector_ C = Add(r->st_Pos, L);
    // The depth test bit is not cleared here, unlike for the squares.
    DrawQuad({Add(C, S), Add(C, U), Sub(C, S), Add(C, U2)}, r->ul_Color, 0, GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
