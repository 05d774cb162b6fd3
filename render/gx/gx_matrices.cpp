// The GX device's matrices: the engine's world-to-view matrix as GX position
// matrix 0 (view space scaled by 20, y and z negated), the camera's
// projection, viewport and scissor, and texture-coordinate generation.
// Main thread only.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/gx/mtx.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"

namespace {

// One engine unit becomes 20 GX view units. SetLight takes light positions through the position
// matrix, so they follow this value, but it multiplies an omni light's range by its own literal
// 20: the two must change together.
constexpr float kViewScale = 20.0f;
constexpr uint32_t kDrawMaskNormals = 0x20;
constexpr uint32_t kDrawMaskNoNormals = 0x40;
constexpr uint32_t kDrawMaskFlip = 0x2000;
constexpr uint32_t kDrawMaskMirror = 0x8000;
constexpr float kTableRatioDefault = 1.0f;

// Engine matrix rows: I, J, K (with the scale column S) and the translation.
void EngineRows(const MATH_tdst_Matrix_& m, float rows[3][3], float t[3], float s[3]) {
    // The scale column is handed out as stored, without testing lType. SetViewMatrix uses it only
    // when the scale bit is set, while SetTexGen sends it on as ordinary matrix terms.
    const float r[3][3] = {{m.Ix, m.Iy, m.Iz}, {m.Jx, m.Jy, m.Jz}, {m.Kx, m.Ky, m.Kz}};
    std::memcpy(rows, r, sizeof r);
    t[0] = m.T.x;
    t[1] = m.T.y;
    t[2] = m.T.z;
    s[0] = m.Sx;
    s[1] = m.Sy;
    s[2] = m.Sz;
}

}  // namespace

// Inverse transpose of the 3x3 part (the normal matrix), translation 0.
void GXI_InverseTranspose(const Mtx in, Mtx out) {
    const float a = in[0][0], b = in[0][1], c = in[0][2];
    const float d = in[1][0], e = in[1][1], f = in[1][2];
    const float g = in[2][0], h = in[2][1], i = in[2][2];
    // The inverse is the transposed cofactor matrix over the determinant, so its transpose is the
    // cofactor matrix itself over the determinant, with no swap of rows and columns. For a uniform
    // scale of 20 each diagonal cofactor is 400, the determinant is 8000 and the result is 0.05.
    // The whole input is read before the first write, so in and out may be the same matrix.
    const float cof[3][3] = {{e * i - f * h, f * g - d * i, d * h - e * g},
                             {c * h - b * i, a * i - c * g, b * g - a * h},
                             {b * f - c * e, c * d - a * f, a * e - b * d}};
    const float det = a * cof[0][0] + b * cof[0][1] + c * cof[0][2];
    // A flattened matrix (determinant exactly 0) yields an all-zero normal matrix instead of a
    // division by zero.
    const float inv = det != 0.0f ? 1.0f / det : 0.0f;
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) out[r][col] = cof[r][col] * inv;
        out[r][3] = 0.0f;
    }
}


void GXInterface::SetViewMatrix(MATH_tdst_Matrix_* matrix) {
    if (matrix == nullptr) return;
    float rows[3][3], t[3], s[3];
    EngineRows(*matrix, rows, t, s);
    float scale[3] = {kViewScale, kViewScale, kViewScale};
    if ((matrix->lType & MATH_Ci_Scale) != 0) {
        for (int i = 0; i < 3; ++i) scale[i] = kViewScale * s[i];
    }
    // Written in place because SetLight reads this copy to bring lights into view space. Clear's
    // quad paths leave the identity in it, so the view matrix has to be set again after them and
    // before any light.
    Mtx& out = gs_st_Globals.st_CurrentPosMtx;
    const bool unscaled = (ul_CurrentObjectFlags & GDI_Cul_OF_ViewUnscaled) != 0;
    for (int r = 0; r < 3; ++r) {
        const float sign = unscaled || r == 0 ? 1.0f : -1.0f;
        // Engine rows become GX columns, so scale[c] stretches the object's own axis c, while the
        // sign turns a whole view row. The translation takes only the factor 20, not the object's
        // scale: T = (1, 2, 3) gives a last column of (20, -40, -60). With the unscaled flag,
        // signs, the factor 20 and the object's own scale are all dropped.
        for (int c = 0; c < 3; ++c) out[r][c] = sign * rows[c][r] * (unscaled ? 1.0f : scale[c]);
        out[r][3] = sign * t[r] * (unscaled ? 1.0f : kViewScale);
    }
    GXLoadPosMtxImm(out, GX_PNMTX0);

    // The no-normals bit wins over the normals bit. On this return GX keeps the normal matrix
    // loaded earlier.
    if ((ul_CurrentDrawMask & kDrawMaskNormals) == 0 || (ul_CurrentDrawMask & kDrawMaskNoNormals) != 0) {
        return;
    }
    // The mirror bit also toggles the flip, so the two bits together cancel the reversal. Flip
    // alone negates all three object axes, mirror alone gives (1, -1, -1), and both give (-1, 1,
    // 1).
    bool f = (ul_CurrentDrawMask & kDrawMaskFlip) != 0;
    bool g = false;
    if ((ul_CurrentDrawMask & kDrawMaskMirror) != 0) {
        f = !f;
        g = true;
    }
    Mtx normal;
    if (f || g) {
        float diag[3] = {1, 1, 1};
        if (f && g) diag[1] = diag[2] = -1;
        else if (g) diag[0] = -1;
        else diag[0] = diag[1] = diag[2] = -1;
        Mtx flipped;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) flipped[r][c] = out[r][c] * diag[c];
            flipped[r][3] = out[r][3];
        }
        GXI_InverseTranspose(flipped, normal);
    } else {
        GXI_InverseTranspose(out, normal);
    }
    GXLoadNrmMtxImm(normal, GX_PNMTX0);
}

void GXInterface::SetProjectionMatrix(CAM_tdst_Camera_* camera) {
    if (camera == nullptr) return;
    const float nearZ = camera->f_NearPlane / kViewScale * kViewScale;
    const float farZ = camera->f_FarPlane / kViewScale * kViewScale;
    const bool perspective = (camera->ul_Flags & CAM_Cul_Flags_Perspective) != 0;
    const int32_t mode = st_ScreenFormat.l_ScreenRatioConst;
    float tableRatio = kTableRatioDefault;
    if (perspective) {
        tableRatio = mode >= 1 && mode <= 7 ? GDI_gaf_ScreenRatio[mode] : st_ScreenFormat.f_ScreenYoverX;
    }
    // Height over width of the fitted picture, in pixels: a width of 640 at 0.75 gives a height of
    // 480.
    const float fitting = tableRatio * camera->f_AspectFactor * st_ScreenFormat.f_PixelYoverX;
    const float screenW = static_cast<float>(l_ScreenWidth), screenH = static_cast<float>(l_ScreenHeight);
    float fitW, fitH;
    const uint32_t sf = st_ScreenFormat.ul_Flags;
    if ((sf & GDI_Cul_SFF_HeightBased) != 0) {
        fitH = screenH;
        fitW = fitting != 0.0f ? fitH / fitting : screenW;
        // FitInside shrinks a picture that is too wide, Fill enlarges one that is too narrow, and
        // without either flag the width stays as derived. On a 640x480 screen with fitting 0.5625
        // the width comes to 853.3, and FitInside turns that into 640x360.
        if (((sf & GDI_Cul_SFF_FitInside) != 0 && fitW > screenW) ||
            ((sf & GDI_Cul_SFF_Fill) != 0 && fitW < screenW)) {
            fitW = screenW;
            fitH = fitW * fitting;
        }
    } else {
        fitW = screenW;
        fitH = fitW * fitting;
        if (((sf & GDI_Cul_SFF_FitInside) != 0 && fitH > screenH) ||
            ((sf & GDI_Cul_SFF_Fill) != 0 && fitH < screenH)) {
            fitH = screenH;
            fitW = fitting != 0.0f ? fitH / fitting : screenW;
        }
    }
    fitW = std::trunc(fitW);
    fitH = std::trunc(fitH);
    if (camera->f_ViewportWidth == 0.0f) {
        CAM_ResizeViewport(camera, 1.0f, 1.0f);
        camera->f_ViewportLeft = camera->f_ViewportTop = 0.0f;
    }
    // Left and top come in as fractions of the fitted picture and are stored back as screen
    // pixels, so a repeat call needs them set as fractions again. A 640x360 picture on a 640x480
    // screen with top 0 gives y = 60.
    const float x = camera->f_ViewportLeft * fitW + (screenW - fitW) / 2;
    const float y = camera->f_ViewportTop * fitH + (screenH - fitH) / 2;
    const float w = camera->f_ViewportWidth * fitW, h = camera->f_ViewportHeight * fitH;
    camera->f_ViewportLeft = x;
    camera->f_ViewportTop = y;
    // One full side is enough: a strip of full width but half height still takes the whole frame
    // buffer.
    const bool full = camera->f_ViewportWidth == 1.0f || camera->f_ViewportHeight == 1.0f;
    if (full) {
        ul_ScissorWidth = static_cast<uint32_t>(FRAME_BUFFER_WIDTH);
        ul_ScissorHeight = static_cast<uint32_t>(FRAME_BUFFER_HEIGHT);
        l_ScissorInset = 0;
    } else {
        ul_ScissorWidth = static_cast<uint32_t>(w);
        ul_ScissorHeight = static_cast<uint32_t>(h);
        l_ScissorInset = 1;
    }
    // The GX viewport starts at the origin whatever x and y came to, so a partial picture lands in
    // the top left corner. Clear uses the scissor size and the inset flag to lift the inset and
    // put it back.
    GX_GXSetViewport(0, 0, static_cast<float>(ul_ScissorWidth), static_cast<float>(ul_ScissorHeight), 0, 1);
    if (l_ScissorInset != 0) SetInsetScissor();
    else GXSetScissor(0, 0, ul_ScissorWidth, ul_ScissorHeight);

    Mtx44 gx{};
    if (perspective) {
        // The scales the camera was fitted with (CAM_AssignCameraToDevice),
        // over the pixels the picture spans: the device's screen when full,
        // the viewport otherwise. The software projection uses the same
        // scales, so both put a point on the same pixel.
        float c = 1.0f / std::tan(camera->f_FieldOfVision / 2.0f);
        const float spanW = full ? screenW : w, spanH = full ? screenH : h;
        const float shareW = camera->f_Width > 0.0f && spanW > 0.0f ? camera->f_Width / spanW : 1.0f;
        const float shareH = camera->f_Height > 0.0f && spanH > 0.0f ? camera->f_Height / spanH : 1.0f;
        if ((sf & GDI_Cul_SFF_HeightBased) != 0) {
            c /= 0.5625f;
            gx[0][0] = c * tableRatio * shareW;
            gx[1][1] = c * shareH;
        } else {
            // With a field of vision of 90 degrees c is 1, so a ratio of 0.75 and shares of 1 give
            // 1 across and 1.333 down.
            gx[0][0] = c * shareW;
            gx[1][1] = (tableRatio != 0.0f ? c / tableRatio : c) * shareH;
        }
        // The position matrix turns the camera's y (up) downwards: the full
        // screen turns it back, so that up is up as the software projection
        // has it; a partial viewport (a texture's corner) keeps it turned.
        if (full) gx[1][1] = -gx[1][1];
        // With w = -z, a point at distance d gets depth near/far - near/d. For near 1 and far 100
        // that runs from -0.99 at the near plane to 0 at the far plane. A far plane of 0 drops the
        // first term, so depth only approaches 0 with distance.
        gx[3][2] = -1.0f;
        gx[2][3] = -nearZ;
        gx[3][3] = 0.0f;
        gx[2][2] = farZ != 0.0f ? -nearZ / farZ : 0.0f;
        MATH_tdst_Matrix_& p = camera->st_ProjectionMatrix;
        // The copy must end just before lType, whose other bits have to survive. The camera
        // receives the matrix in GX layout, and only in this branch: an orthographic camera's
        // stored matrix is left as it was.
        static_assert(offsetof(MATH_tdst_Matrix_, lType) == sizeof(Mtx44));
        std::memcpy(&p, gx, sizeof(Mtx44));
        p.lType &= ~0x3C;
        GXI_LoadProjection(gx, GX_PERSPECTIVE);
    } else {
        const float s = camera->f_IsoSize * camera->f_IsoZoom;
        if ((sf & GDI_Cul_SFF_HeightBased) != 0) {
            // Here k is width over height. A zero IsoSize shows the unit square centred and
            // widened: a ratio of 0.75 gives x from -0.167 to 1.167. Otherwise the depth range
            // reaches farZ to both sides of the camera and the near plane is not used.
            const float k = st_ScreenFormat.f_ScreenYoverX != 0.0f ? 1.0f / st_ScreenFormat.f_ScreenYoverX : 1.0f;
            if (camera->f_IsoSize == 0.0f) C_MTXOrtho(gx, 1, 0, (1 - k) / 2, (1 + k) / 2, -nearZ, -farZ);
            else C_MTXOrtho(gx, s, -s, -s * k, s * k, farZ, -farZ);
        } else {
            // Here the width stays whole and k shortens the height: 0.75 shows y from 0.125 to
            // 0.875 of the unit square.
            const float k = st_ScreenFormat.f_ScreenYoverX;
            if (camera->f_IsoSize == 0.0f) C_MTXOrtho(gx, (1 + k) / 2, (1 - k) / 2, 0, 1, -nearZ, -farZ);
            else C_MTXOrtho(gx, -s * k, s * k, -s, s, farZ, -farZ);
        }
        GXI_LoadProjection(gx, GX_ORTHOGRAPHIC);
    }
}

void GXInterface::SetTexGen(GDI_TexGenSource source, MATH_tdst_Matrix_* matrix) {
    const int32_t kind = static_cast<int32_t>(source);
    // An unknown source leaves both the current generation and l_TexGenFlag untouched.
    if (kind < 0 || kind > 2) return;
    const uint32_t texMatrix = matrix != nullptr ? GX_TEXMTX0 : GX_IDENTITY;
    if (matrix != nullptr) {
        // Transpose of the upper 3x4 part; the third row is the fourth column.
        float rows[3][3], t[3], s[3];
        EngineRows(*matrix, rows, t, s);
        float m[3][4] = {{rows[0][0], rows[1][0], rows[2][0], t[0]},
                         {rows[0][1], rows[1][1], rows[2][1], t[1]},
                         {s[0], s[1], s[2], matrix->w}};
        // Source 0 sends just the first two rows. The other sources also send the third, which
        // yields the divisor of a projected coordinate: scales of 0 with w = 1 make it a plain
        // affine mapping.
        GXLoadTexMtxImm(m, GX_TEXMTX0, kind == 0 ? GX_MTX2x4 : GX_MTX3x4);
    }
    switch (kind) {
    case 0:
        GXSetTexCoordGen2(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, texMatrix, GX_FALSE, GX_PTIDENTITY);
        l_TexGenFlag = 0;
        break;
    case 1:
        GXSetTexCoordGen2(GX_TEXCOORD0, GX_TG_MTX3x4, GX_TG_POS, texMatrix, GX_FALSE, GX_PTIDENTITY);
        // Nonzero means the coordinates come from the position or normal, not from the vertex's
        // own texture coordinates.
        l_TexGenFlag = 1;
        break;
    default:
        GXSetTexCoordGen2(GX_TEXCOORD0, GX_TG_MTX3x4, GX_TG_NRM, texMatrix, GX_FALSE, GX_PTIDENTITY);
        l_TexGenFlag = 1;
        break;
    }
}
