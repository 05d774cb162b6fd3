// A lit, textured cube in perspective, drawn the way the engine draws a mesh
// (indexed arrays, a display list of 8-bit indices, one hardware light, a
// texture modulated by the lit colour, depth test, hidden faces culled),
// compared with a stored picture. The golden is raw RGB (header "GXGOLD1",
// width, height as 16-bit little-endian, then the pixels). To regenerate it
// after an intended change:
//   GX_GOLDEN_UPDATE=1 build/test/platform/test_platform --gtest_filter='GXGolden*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gx/gx.h"

namespace {

constexpr uint16_t kWidth = 160, kHeight = 120;
const std::string kGoldenPath = std::string(GX_GOLDEN_DIR) + "/lit_cube.rgb";

struct CubeOptions {
    float lightX = 3.0f;
    uint16_t checkerA = 0xF800;  // RGB565 red
    GXTexWrapMode wrap = GX_REPEAT;
    bool wideVectors = true;
};

// 24 vertices (4 per face) with positions, normals and UVs in host-order arrays.
struct CubeMesh {
    float positions[24][3];
    float normals[24][3];
    float uvs[24][2];
    alignas(32) uint8_t list[160] = {};
    uint32_t listBytes = 0;
};

void BuildCube(CubeMesh& m) {
    const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int f = 0; f < 6; ++f) {
        const float* n = axes[f];
        float v[3] = {0, 1, 0};
        if (n[1] != 0) v[1] = 0, v[2] = 1;
        const float u[3] = {v[1] * n[2] - v[2] * n[1], v[2] * n[0] - v[0] * n[2], v[0] * n[1] - v[1] * n[0]};
        for (int k = 0; k < 4; ++k) {
            const int i = f * 4 + k;
            for (int c = 0; c < 3; ++c) {
                m.positions[i][c] = n[c] + corner[k][0] * u[c] + corner[k][1] * v[c];
                m.normals[i][c] = n[c];
            }
            m.uvs[i][0] = (corner[k][0] + 1) ;
            m.uvs[i][1] = (corner[k][1] + 1);
        }
    }
    // GX_TRIANGLES in format 0, 36 vertices of (position, normal, uv) indices.
    uint8_t* p = m.list;
    *p++ = 0x90;
    *p++ = 0;
    *p++ = 36;
    for (int f = 0; f < 6; ++f) {
        const int tri[6] = {0, 1, 2, 0, 2, 3};
        for (int k : tri) {
            const uint8_t index = static_cast<uint8_t>(f * 4 + k);
            *p++ = index;
            *p++ = index;
            *p++ = index;
        }
    }
    m.listBytes = static_cast<uint32_t>((p - m.list + 31) / 32 * 32);
}

void RotationX(float a, float m[3][3]) {
    const float c = std::cos(a), s = std::sin(a);
    const float r[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    std::memcpy(m, r, sizeof r);
}
void RotationY(float a, float m[3][3]) {
    const float c = std::cos(a), s = std::sin(a);
    const float r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    std::memcpy(m, r, sizeof r);
}

// Draws the cube into the top-left 160 x 120 pixels and returns them as RGB.
std::vector<uint8_t> DrawCube(const CubeOptions& options) {
    GXHostConfig config;
    config.wideVectors = options.wideVectors;
    GXHostSetConfig(config);
    GXSetCopyClear({20, 24, 32, 255}, 0xFFFFFF);
    std::vector<uint8_t> xfb(640 * 480 * 2);
    GXSetDispCopySrc(0, 0, 640, 480);
    GXSetDispCopyDst(640, 480);
    GXCopyDisp(xfb.data(), GX_TRUE);

    static CubeMesh mesh;
    BuildCube(mesh);
    // Projection: 45 degrees vertically, 4:3, near 1, far 100.
    const float c = 1.0f / std::tan(0.3927f), n = 1.0f, f = 100.0f;
    const Mtx44 projection = {{c * 0.75f, 0, 0, 0}, {0, c, 0, 0},
                              {0, 0, -n / (f - n), -f * n / (f - n)}, {0, 0, -1, 0}};
    GXSetProjection(projection, GX_PERSPECTIVE);
    GXSetViewport(0, 0, kWidth, kHeight, 0, 1);
    GXSetScissor(0, 0, kWidth, kHeight);
    float rx[3][3], ry[3][3], r[3][3];
    RotationX(0.5f, rx);
    RotationY(0.7f, ry);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j];
    }
    Mtx modelView = {{r[0][0], r[0][1], r[0][2], 0}, {r[1][0], r[1][1], r[1][2], 0},
                     {r[2][0], r[2][1], r[2][2], -5.0f}};
    GXLoadPosMtxImm(modelView, GX_PNMTX0);
    GXLoadNrmMtxImm(modelView, GX_PNMTX0);  // a rotation: its own inverse transpose
    GXSetCurrentMtx(GX_PNMTX0);
    // The faces wind counter-clockwise seen from outside, clockwise on the
    // y-down screen after the projection flips y: GX's back faces.
    GXSetCullMode(GX_CULL_FRONT);
    GXSetZMode(GX_TRUE, GX_LEQUAL, GX_TRUE);

    GXLightObj light;
    GXInitLightPos(&light, options.lightX, 3.0f, 0.0f);
    GXInitLightColor(&light, {230, 220, 200, 255});
    GXInitLightAttn(&light, 1, 0, 0, 1, 0, 0);
    GXLoadLightObjImm(&light, GX_LIGHT0);
    GXSetNumChans(1);
    GXSetChanCtrl(GX_COLOR0A0, GX_TRUE, GX_SRC_REG, GX_SRC_REG, GX_LIGHT0, GX_DF_CLAMP, GX_AF_SPOT);
    GXSetChanAmbColor(GX_COLOR0A0, {40, 40, 60, 255});
    GXSetChanMatColor(GX_COLOR0A0, {255, 255, 255, 255});

    // An 8 x 8 RGB565 checker of 2 x 2 squares, repeated twice per face.
    static std::vector<uint8_t> texels;
    texels.assign(GXGetTexBufferSize(8, 8, GX_TF_RGB565, GX_FALSE, 0), 0);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint16_t v = ((x / 2 + y / 2) % 2 == 0) ? options.checkerA : 0xFFE0;
            const size_t at = ((y / 4) * 2 + x / 4) * 32 + ((y % 4) * 4 + x % 4) * 2;
            texels[at] = static_cast<uint8_t>(v >> 8);
            texels[at + 1] = static_cast<uint8_t>(v);
        }
    }
    GXTexObj texture;
    GXInitTexObj(&texture, texels.data(), 8, 8, GX_TF_RGB565, options.wrap, options.wrap, GX_FALSE);
    GXLoadTexObj(&texture, GX_TEXMAP0);
    GXSetNumTexGens(1);
    GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    GXSetNumTevStages(1);
    GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);

    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
    GXSetVtxDesc(GX_VA_NRM, GX_INDEX8);
    GXSetVtxDesc(GX_VA_TEX0, GX_INDEX8);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
    GXSetArray(GX_VA_POS, mesh.positions, 12);
    GXSetArray(GX_VA_NRM, mesh.normals, 12);
    GXSetArray(GX_VA_TEX0, mesh.uvs, 8);
    GXCallDisplayList(mesh.list, mesh.listBytes);

    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    for (uint16_t y = 0; y < kHeight; ++y) {
        for (uint16_t x = 0; x < kWidth; ++x) {
            uint32_t argb = 0;
            GXPeekARGB(x, y, &argb);
            uint8_t* p = &rgb[(size_t{y} * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(argb >> 16);
            p[1] = static_cast<uint8_t>(argb >> 8);
            p[2] = static_cast<uint8_t>(argb);
        }
    }
    return rgb;
}

bool ReadGolden(std::vector<uint8_t>& rgb) {
    std::ifstream in(kGoldenPath, std::ios::binary);
    char header[11] = {};
    if (!in.read(header, sizeof header) || std::memcmp(header, "GXGOLD1", 7) != 0) return false;
    const uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(header[7]) | static_cast<uint8_t>(header[8]) << 8);
    const uint16_t h = static_cast<uint16_t>(static_cast<uint8_t>(header[9]) | static_cast<uint8_t>(header[10]) << 8);
    if (w != kWidth || h != kHeight) return false;
    rgb.resize(size_t{w} * h * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())));
}

void WriteGolden(const std::vector<uint8_t>& rgb) {
    std::ofstream out(kGoldenPath, std::ios::binary | std::ios::trunc);
    const char header[11] = {'G', 'X', 'G', 'O', 'L', 'D', '1', static_cast<char>(kWidth & 0xFF),
                             static_cast<char>(kWidth >> 8), static_cast<char>(kHeight & 0xFF),
                             static_cast<char>(kHeight >> 8)};
    out.write(header, sizeof header);
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// Pixels with a channel more than 2 away from the golden: rounding of a
// different compiler may move a few edge pixels, a real change moves many.
size_t DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        bool differs = false;
        for (int k = 0; k < 3; ++k) differs |= std::abs(a[i + k] - b[i + k]) > 2;
        n += differs;
    }
    return n;
}

constexpr size_t kAllowedPixels = kWidth * kHeight / 1000;

TEST(GXGoldenTest, LitTexturedCubeMatchesItsGolden) {
    const std::vector<uint8_t> picture = DrawCube({});
    if (std::getenv("GX_GOLDEN_UPDATE") != nullptr) {
        WriteGolden(picture);
        GTEST_SKIP() << "golden written to " << kGoldenPath;
    }
    std::vector<uint8_t> golden;
    ASSERT_TRUE(ReadGolden(golden)) << "no golden at " << kGoldenPath
                                    << "; regenerate it with GX_GOLDEN_UPDATE=1";
    EXPECT_LE(DifferingPixels(picture, golden), kAllowedPixels);
    // The cube is really there: lit faces differ from the clear colour.
    std::vector<uint8_t> cleared(picture.size());
    for (size_t i = 0; i < cleared.size(); i += 3) {
        cleared[i] = 20;
        cleared[i + 1] = 24;
        cleared[i + 2] = 32;
    }
    EXPECT_GT(DifferingPixels(picture, cleared), 3000u);

    // The comparison catches real changes: a moved light or another texel colour.
    CubeOptions movedLight;
    movedLight.lightX = -3.0f;
    EXPECT_GT(DifferingPixels(DrawCube(movedLight), golden), kAllowedPixels);
    CubeOptions otherTexture;
    otherTexture.checkerA = 0x001F;
    EXPECT_GT(DifferingPixels(DrawCube(otherTexture), golden), kAllowedPixels);
}

TEST(GXGoldenTest, WideAndPlainLoopsDrawTheSamePicture) {
    // The loops built for wide vector units against the plain ones, with the
    // texture repeated (sizes that mask), clamped and mirrored (sizes that
    // do not): byte for byte. On a processor without such units both
    // pictures come from the plain loops.
    for (const GXTexWrapMode wrap : {GX_REPEAT, GX_CLAMP, GX_MIRROR}) {
        CubeOptions wide, plain;
        wide.wrap = plain.wrap = wrap;
        plain.wideVectors = false;
        const std::vector<uint8_t> picture = DrawCube(wide);
        EXPECT_TRUE(picture == DrawCube(plain)) << "wrap mode " << wrap;
        // The other modes really read other texels than repeating does.
        if (wrap != GX_REPEAT) {
            EXPECT_GT(DifferingPixels(picture, DrawCube({})), 100u) << "wrap mode " << wrap;
        }
    }
}

}  // namespace
