// The engine camera: initial values, side planes, fitting to the screen
// format, camera and inverse matrices and the screen <-> space conversions.
// Main thread (the device camera is fitted at every frame begin).
#include <cmath>
#include <limits>

#include "engine/base/math/mth_module.h"
#include "render/model/cam.h"
#include "render/model/soft.h"

// Turns camera settings and a screen size into a pixel viewport and projection factors, then uses
// them to carry points between screen and space. Initial values come first, after which the fit
// derives size, factors and centre from the viewport fractions, and the conversions read those
// results, so they need a fitted camera. Nothing recomputes by itself: a new field of vision needs
// both the planes and the fit again, and a new camera matrix needs its inverse rebuilt. All state
// lives in the camera passed in.
const float GDI_gaf_ScreenRatio[8] = {1.0f, 1.0f, 0.75f, 0.5625f, 0.875f, 0.81f, 0.7f, 0.66667f};

namespace {

// Truncation toward zero, as the console's conversion does: out-of-range
// values saturate and NaN gives 0 (a zero aspect factor must not make the
// conversion undefined).
int32_t Truncate(float value) {
    if (!(value == value)) return 0;
    // The float literal rounds to 2^31, so every float below it fits in an int32_t and the cast
    // further down stays defined.
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void ClearedIdentity(MATH_tdst_Matrix_* m) {
    MATH_SetIdentityMatrix(m);
    m->lType &= ~MATH_Ci_Not33Identity;
}

}  // namespace

// Width, height and centre are not set here; they come from CAM_AssignCameraToDevice. The inverse
// matrix stays identity until CAM_Inverse runs.
void CAM_Engine_Init(CAM_tdst_Camera_* camera) {
    camera->ul_Flags = CAM_Cul_Flags_Perspective;
    camera->f_NearPlane = 1.0f;
    camera->f_FarPlane = 500000.0f;
    camera->f_FieldOfVision = 1.5707964f;
    camera->f_AspectFactor = 1.0f;
    camera->f_IsoSize = 10.0f;
    camera->f_IsoZoom = 1.0f;
    camera->f_FactorX = 1.0f;  // 1 / tan(pi/4)
    camera->f_FactorY = 1.0f;
    // The whole screen until a world's view sets its fractions.
    camera->f_ViewportWidth = 1.0f;
    camera->f_ViewportHeight = 1.0f;
    camera->f_ViewportRatio = 1.0f;
    ClearedIdentity(&camera->st_Matrix);
    ClearedIdentity(&camera->st_InverseMatrix);
    ClearedIdentity(&camera->st_ProjectionMatrix);
    const MATH_tdst_Vector_ i = {1.0f, 0.0f, 0.0f}, j = {0.0f, 0.0f, -1.0f}, k = {0.0f, 1.0f, 0.0f};
    MATH_Set33Matrix(&camera->st_Matrix, &i, &j, &k);
    camera->st_Matrix.T = {0.0f, -20.0f, 2.0f};
    // Writing T directly leaves the type word alone, so the bits that describe the contents are
    // added by hand.
    camera->st_Matrix.lType |= MATH_Ci_Translation | MATH_Ci_Rotation;
    CAM_Engine_ComputePlans(camera);
}

// Both pairs of planes use the same half angle; aspect and viewport play no part. At 90 degrees s
// and c are both 0.7071, and a point straight ahead, (0, 0, z), gives a positive dot product of s
// * z with all four normals.
void CAM_Engine_ComputePlans(CAM_tdst_Camera_* camera) {
    if ((camera->ul_Flags & CAM_Cul_Flags_Perspective) == 0) {
        camera->st_NormPlaneUp = {0.0f, 1.0f, 0.0f};
        camera->st_NormPlaneDown = {0.0f, -1.0f, 0.0f};
        camera->st_NormPlaneLeft = {-1.0f, 0.0f, 0.0f};
        camera->st_NormPlaneRight = {1.0f, 0.0f, 0.0f};
        return;
    }
    const float half = camera->f_FieldOfVision * 0.5f;
    const float s = fOptSin(half), c = fOptCos(half);
    camera->st_NormPlaneUp = {0.0f, c, s};
    camera->st_NormPlaneDown = {0.0f, -c, s};
    camera->st_NormPlaneLeft = {-c, 0.0f, s};
    camera->st_NormPlaneRight = {c, 0.0f, s};
}

void CAM_AssignCameraToDevice(const GDI_tdst_ScreenFormat_* format, CAM_tdst_Camera_* camera,
                              int32_t width, int32_t height) {
    const bool perspective = (camera->ul_Flags & CAM_Cul_Flags_Perspective) != 0;
    float e;
    // Without perspective the ratio is 1. Mode 0 and modes outside the table take the custom
    // ratio, which also keeps the index in bounds.
    if (!perspective) e = GDI_gaf_ScreenRatio[1];
    else if (format->l_ScreenRatioConst >= 1 && format->l_ScreenRatioConst <= 7)
        e = GDI_gaf_ScreenRatio[format->l_ScreenRatioConst];
    else e = format->f_ScreenYoverX;
    // Height over width in pixels. Only e, without the aspect and pixel factors, goes into the
    // projection factors below.
    const float r = camera->f_AspectFactor * format->f_PixelYoverX * e;

    const bool fitInside = (format->ul_Flags & GDI_Cul_SFF_FitInside) != 0;
    const bool fill = (format->ul_Flags & GDI_Cul_SFF_Fill) != 0;
    const bool heightBased = (format->ul_Flags & GDI_Cul_SFF_HeightBased) != 0;
    int32_t w, h;
    if (heightBased) {
        w = Truncate(static_cast<float>(height) / r);
        h = height;
        // Height-based 16:9 on 640 x 480 gives w = 480 / 0.5625 = 853. Fit-inside then falls back
        // to the full width, 640 x 360; fill would keep 853 x 480, wider than the screen. With
        // neither flag the first result stands.
        if ((fitInside && w > width) || (fill && w < width)) {
            w = width;
            h = Truncate(static_cast<float>(width) * r);
        }
    } else {
        w = width;
        h = Truncate(static_cast<float>(width) * r);
        if ((fitInside && h > height) || (fill && h < height)) {
            h = height;
            w = Truncate(static_cast<float>(height) / r);
        }
    }

    // Halving as integers and doubling again keeps the size even: 853 becomes 426, then 852.
    const int32_t hw = Truncate(static_cast<float>(w) * camera->f_ViewportWidth) / 2;
    const int32_t hh = Truncate(static_cast<float>(h) * camera->f_ViewportHeight) / 2;
    camera->f_Width = static_cast<float>(2 * hw);
    camera->f_Height = static_cast<float>(2 * hh);

    const float fhw = static_cast<float>(hw), fhh = static_cast<float>(hh);
    if (perspective) {
        const float g = 1.0f / std::tan(camera->f_FieldOfVision * 0.5f);
        if (heightBased) {
            // Dividing by the 16:9 ratio makes the field of vision the horizontal angle of a 16:9
            // picture. Narrower screens keep the vertical extent and lose width: at 90 degrees,
            // 640 x 480 with e = 0.75 gives 426.67 for both factors.
            const float g2 = g / 0.5625f;
            camera->f_FactorX = g2 * fhw * e;
            camera->f_FactorY = g2 * fhh;
        } else {
            camera->f_FactorX = g * fhw;
            camera->f_FactorY = g * fhh / e;
        }
    } else {
        // Units from the centre to the viewport edge, vertically if height-based, else
        // horizontally. Size 10 and zoom 1 on 480 rows give 240 / 10 = 24 pixels per unit. It must
        // not be zero.
        const float o = camera->f_IsoSize * camera->f_IsoZoom;
        if (heightBased) {
            camera->f_FactorX = fhw * e / o;
            camera->f_FactorY = fhh / o;
        } else {
            camera->f_FactorX = fhw / o;
            camera->f_FactorY = fhh / (e * o);
        }
    }
    camera->f_CenterX = static_cast<float>(width / 2);
    camera->f_CenterY = static_cast<float>(height / 2);
}

// The world matrix must not be the camera's own st_Matrix, since row J is overwritten before it is
// read for row K. Call CAM_Inverse afterwards.
void CAM_SetCameraMatrix(CAM_tdst_Camera_* camera, const MATH_tdst_Matrix_* world) {
    MATH_tdst_Matrix_* m = &camera->st_Matrix;
    m->Ix = -world->Ix, m->Iy = -world->Iy, m->Iz = -world->Iz, m->Sx = 0.0f;
    m->Jx = world->Kx, m->Jy = world->Ky, m->Jz = world->Kz, m->Sy = 0.0f;
    m->Kx = -world->Jx, m->Ky = -world->Jy, m->Kz = -world->Jz, m->Sz = 0.0f;
    m->T = world->T;
    m->w = 1.0f;
    // The type is computed on a copy: the computation orthonormalises the
    // rows it is given, and a camera matrix is a reflection of the object's.
    MATH_tdst_Matrix_ probe = *m;
    m->lType = MATH_l_CalculateCorrectType(&probe);
}

// Transposes the rows instead of solving for the inverse, which holds only while they are
// orthonormal; a reflection is fine, a scale is not. The new translation is the negated old one
// turned by the transposed rows.
void CAM_Inverse(CAM_tdst_Camera_* camera) {
    const MATH_tdst_Matrix_& c = camera->st_Matrix;
    MATH_tdst_Matrix_* inv = &camera->st_InverseMatrix;
    inv->Ix = c.Ix, inv->Iy = c.Jx, inv->Iz = c.Kx, inv->Sx = 0.0f;
    inv->Jx = c.Iy, inv->Jy = c.Jy, inv->Jz = c.Ky, inv->Sy = 0.0f;
    inv->Kx = c.Iz, inv->Ky = c.Jz, inv->Kz = c.Kz, inv->Sz = 0.0f;
    inv->w = 1.0f;
    inv->lType = MATH_Ci_Translation | MATH_Ci_Rotation;
    MATH_tdst_Vector_ negT;
    MATH_NegVector(&negT, &c.T);
    MATH_TransformVector(&inv->T, inv, &negT);
}

// Only stores the fractions; the pixel size changes at the next CAM_AssignCameraToDevice. The
// height fraction must not be zero.
void CAM_ResizeViewport(CAM_tdst_Camera_* camera, float widthFraction, float heightFraction) {
    camera->f_ViewportWidth = widthFraction;
    camera->f_ViewportHeight = heightFraction;
    camera->f_ViewportRatio = widthFraction / heightFraction;
}

void CAM_3Dto2D(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* screen, const MATH_tdst_Vector_* world) {
    MATH_tdst_Vector_ p;
    SOFT_TransformAndProject(&p, world, 1, camera);
    // Tested before the scaling below, which would turn the marker into an ordinary-looking
    // coordinate.
    if (p.x == SOFT_Cf_OffScreen || p.y == SOFT_Cf_OffScreen) {
        *screen = {SOFT_Cf_OffScreen, SOFT_Cf_OffScreen, SOFT_Cf_OffScreen};
        return;
    }
    screen->x = 0.5f + (p.x - camera->f_CenterX) / camera->f_Width;
    screen->y = 0.5f + (camera->f_CenterY - p.y) / camera->f_Height;
    screen->z = p.z;
}

// Undoes the projection, with z as camera-space depth. With centre 320 and factor 320, x = 480 at
// depth 10 gives 5. Without perspective, depth does not affect x and y.
void CAM_2Dto3DCamera(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* screen) {
    const float z = screen->z;
    if (camera->ul_Flags & CAM_Cul_Flags_Perspective) {
        *out = {(screen->x - camera->f_CenterX) * z / camera->f_FactorX,
                (camera->f_CenterY - screen->y) * z / camera->f_FactorY, z};
    } else {
        *out = {(screen->x - camera->f_CenterX) / camera->f_FactorX,
                (camera->f_CenterY - screen->y) / camera->f_FactorY, z};
    }
}

void CAM_2Dto3D(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* screen) {
    const float z = screen->z;
    MATH_tdst_Vector_ c;
    if (camera->ul_Flags & CAM_Cul_Flags_Perspective) {
        c = {(screen->x - camera->f_CenterX) * z / camera->f_FactorX,
             (screen->y - camera->f_CenterY) * z / camera->f_FactorY, z};
    } else {
        c = {(screen->x - camera->f_CenterX) / camera->f_FactorX,
             (screen->y - camera->f_CenterY) / camera->f_FactorY, z};
    }
    // A vertex transform, so the camera's position is added as well as its rotation.
    MATH_TransformVertex(out, &camera->st_Matrix, &c);
}

void CAM_2Dto3DCamera2(CAM_tdst_Camera_* camera, MATH_tdst_Vector_* out, const MATH_tdst_Vector_* screen) {
    if ((camera->ul_Flags & CAM_Cul_Flags_Perspective) == 0) {
        CAM_2Dto3DCamera(camera, out, screen);
        return;
    }
    const float z = screen->z;
    // The offsets shift the screen point before the centre is subtracted, so their effect in space
    // grows with depth.
    const float x = screen->x + static_cast<float>(camera->l_ViewportOffsetX);
    const float y = screen->y + static_cast<float>(camera->l_ViewportOffsetY);
    *out = {(x - camera->f_CenterX) * z / camera->f_FactorX,
            (camera->f_CenterY - y) * z / camera->f_FactorY, z};
}
