// The after-effects' frame machinery: the texture layout inside the shared
// block, the frame-buffer copies, the texture and colour quads, the brackets
// around the effects and their registration in GDI_AfterEffects.
#include "render/gx/gxi_afterfx.h"

#include <cmath>
#include <cstring>

#include "platform/gx/mtx.h"
#include "render/gx/gxi_err.h"
#include "render/gx/gxi_globals.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/gx/gxi_material.h"
#include "render/model/gdi_aftereffects.h"

// Cuts one shared memory block into overlapping texture regions and supplies the copy and draw
// steps that full-screen effects are built from. AfterFX_TextureInit computes the layout, binds
// descriptors to it and installs the callbacks, so g_pstAfterFXMemory must be set before it runs.
// In a frame, GXI_PreBefore2D saves the projection and loads a unit-square one, the effects copy
// the frame buffer into a region and draw it back as blended quads, and GXI_PostBefore2D restores
// the projection. A refused region has a null pointer, on which the copy and draw helpers return
// at once. Since regions share bytes, filling one texture can destroy another.
void* g_pstAfterFXMemory = nullptr;
GXI_AE_Layout g_AfterFXLayout;
GXTexObj g_AfterFXTextures[GXI_Cl_AfterFXTextureCount];
GXTexObj g_DOFTextures[GXI_Cl_DOFLevels];
// An entry is null when its level did not fit or there is no block, so effects test it before
// copying there.
void* g_DOFMemory[GXI_Cl_DOFLevels] = {};
GXTexObj g_DepthTexture;
void* g_DepthMemory = nullptr;
GXTexObj TextureObject;
// Effects set this just before the quads that need it and put it back to 0 afterwards; left set,
// later quads would ignore the alpha of their texture.
uint8_t g_bUseMask = 0;

namespace {

// There is a single set of saved values, so the two brackets must be called in pairs and cannot be
// nested.
float g_savedProjection[7] = {};
Mtx44 g_savedProjectionGlobals{};
GXProjectionType g_savedProjectionType = GX_ORTHOGRAPHIC;
uint8_t g_savedUseLocalAlpha = 0;

constexpr uint32_t Round32(uint32_t v) { return (v + 31u) & ~31u; }

enum class Filter { Default, Nearest, Linear };

struct Entry {
    int descriptor;
    uint32_t offset;
    uint32_t width, height;
    GXTexFmt format;
    Filter filter;
};

// Both tables are filled by GXI_AE_ComputeLayout and read by AfterFX_TextureInit, because a region
// itself records neither its format nor its filter.
GXTexFmt g_formats[GXI_Cl_AfterFXTextureCount];
Filter g_filters[GXI_Cl_AfterFXTextureCount];

// The byte count comes from GXGetTexBufferSize, which rounds up to whole tiles, so a 1 x 1 I8
// texture still takes 32 bytes. The end is computed in 64 bits, so a large offset cannot wrap
// round and appear to fit.
GXI_AE_Region Region(uint32_t offset, uint32_t width, uint32_t height, GXTexFmt format) {
    GXI_AE_Region r;
    r.offset = offset;
    r.width = static_cast<uint16_t>(width);
    r.height = static_cast<uint16_t>(height);
    r.bytes = GXGetTexBufferSize(r.width, r.height, format, GX_FALSE, 0);
    r.fits = uint64_t{offset} + r.bytes <= GXI_Cul_AfterFXMemoryBytes;
    return r;
}

// Filter::Default keeps the filtering that GXInitTexObj itself sets up. Clamping matters for quads
// whose coordinates run past 0 or 1: they repeat the edge texels instead of wrapping to the
// opposite side.
void InitDescriptor(GXTexObj* object, void* memory, uint16_t width, uint16_t height, GXTexFmt format,
                    Filter filter) {
    GXInitTexObj(object, memory, width, height, format, GX_CLAMP, GX_CLAMP, GX_FALSE);
    if (filter == Filter::Nearest) {
        GXInitTexObjLOD(object, GX_NEAR, GX_NEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    } else if (filter == Filter::Linear) {
        GXInitTexObjLOD(object, GX_LINEAR, GX_LINEAR, 0, 0, 0, GX_FALSE, GX_FALSE, GX_ANISO_1);
    }
}

// Turns a region into an address. The null result for a refused region is what later makes
// GXI_AE_HasTexture false and the copies do nothing.
uint8_t* Block(const GXI_AE_Region& r) {
    if (g_pstAfterFXMemory == nullptr || !r.fits) return nullptr;
    return static_cast<uint8_t*>(g_pstAfterFXMemory) + r.offset;
}

// No anti-aliasing sample pattern and no vertical filter during a copy.
constexpr uint8_t kNoSamples[12][2] = {{6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6},
                                       {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}};
// The weights add up to 64, which GX takes as a gain of one, so a copy keeps its brightness.
constexpr uint8_t kNoFilter[7] = {0, 0, 21, 22, 21, 0, 0};

// With lighting disabled the channel passes on the material register unchanged, so the material
// colour tints the quad and the ambient colour does not alter the pixels.
void ChannelFromRegisters(GXColor ambient, GXColor material) {
    GX_GXSetChanCtrl(GX_COLOR0A0, GX_FALSE, GX_SRC_REG, GX_SRC_REG, 0, GX_DF_CLAMP, GX_AF_NONE);
    GX_GXSetChanMatColor(GX_COLOR0A0, material);
    GX_GXSetChanAmbColor(GX_COLOR0A0, ambient);
}

}  // namespace

// Besides returning the layout, this writes g_formats and g_filters. Their contents do not depend
// on the frame size, so computing a layout for another size leaves them valid.
GXI_AE_Layout GXI_AE_ComputeLayout(uint32_t w, uint32_t h) {
    GXI_AE_Layout l;
    l.depth = Region(0, w, h, GX_TF_RGBA8);
    // The depth-of-field chain starts after the full-size RGBA8 region and a half-size RGBA8 one,
    // which keeps descriptors 0, 2 and 18 clear of it.
    uint32_t at = Round32(l.depth.bytes) + Round32(GXGetTexBufferSize(static_cast<uint16_t>(w / 2),
                                                                      static_cast<uint16_t>(h / 2), GX_TF_RGBA8,
                                                                      GX_FALSE, 0));
    float s = 1.0f;
    for (GXI_AE_Region& level : l.dof) {
        // The sizes are truncated: 640 wide gives 640, 473, 350 and 259. GXI_AE_DepthBlur repeats
        // the same multiplications by 0.74 to find its copy rectangles, so the factor must change
        // in both places together.
        level = Region(at, static_cast<uint32_t>(static_cast<float>(w) * s),
                       static_cast<uint32_t>(static_cast<float>(h) * s), GX_TF_RGB565);
        at += Round32(level.bytes);
        s *= 0.74f;
    }
    // These offsets overlap the depth-of-field chain on purpose of space. At 640 x 448, p2 is
    // 1433600, where level 0 also starts, and p4 is 2007040, exactly where it ends. Descriptors 0,
    // 18, 6 and 17 therefore stay usable while a scene is kept in level 0, but 21, 22 and 23 do
    // not.
    const uint32_t wh = w * h;
    const uint32_t p1 = Round32(wh * 4);
    const uint32_t p2 = p1 + Round32(wh);
    const uint32_t p3 = p2 + Round32(wh);
    const uint32_t p4 = p3 + Round32(wh);
    const uint32_t q = p4 + Round32((w / 4) * (h / 4) * 4);
    const uint32_t p6 = q + Round32((w / 8) * (h / 8) * 4);
    const uint32_t p7 = p6 + Round32((w / 16) * (h / 16) * 4);
    // Rows with the same offset are different views of the same bytes, such as 0 and 20 or 3, 6
    // and 7; a copy into one replaces what the others show. The array is indexed by the first
    // column, so the row order is free.
    const Entry entries[] = {
        {0, 0, w, h, GX_TF_RGBA8, Filter::Nearest},
        {20, 0, w, h, GX_TF_I8, Filter::Default},
        {18, p1, w / 2, h / 2, GX_TF_RGBA8, Filter::Default},
        {2, p1, w / 2, h / 2, GX_TF_RGBA8, Filter::Default},
        {21, p2, w / 2, h / 2, GX_TF_RGBA8, Filter::Nearest},
        {22, p2, w, h, GX_TF_I8, Filter::Default},
        {23, p3, w / 2, h / 2, GX_TF_RGBA8, Filter::Nearest},
        {7, p4, w / 2, h / 2, GX_TF_IA8, Filter::Default},
        {6, p4, w / 4, h / 4, GX_TF_RGBA8, Filter::Default},
        {3, p4, w / 4, h / 4, GX_TF_RGBA8, Filter::Default},
        {17, q, w / 8, h / 8, GX_TF_RGBA8, Filter::Default},
        {8, q, w / 8, h / 8, GX_TF_RGBA8, Filter::Default},
        {1, p6, w / 16, h / 16, GX_TF_RGBA8, Filter::Default},
        {4, p7, w / 32, h / 32, GX_TF_RGBA8, Filter::Default},
        {5, p7 + 4096, w / 64, h / 64, GX_TF_RGBA8, Filter::Default},
        {9, q, 128, 128, GX_TF_I8, Filter::Default},
        {10, q + 16384, 64, 64, GX_TF_I8, Filter::Default},
        {11, q + 20480, 32, 32, GX_TF_I8, Filter::Default},
        {12, q + 24576, 16, 16, GX_TF_I8, Filter::Default},
        {13, q + 24832, 8, 8, GX_TF_I8, Filter::Default},
        {14, q + 24896, 4, 4, GX_TF_I8, Filter::Default},
        {15, q + 24960, 2, 2, GX_TF_I8, Filter::Default},
        {16, q + 25024, 1, 1, GX_TF_I8, Filter::Default},
    };
    for (const Entry& e : entries) {
        l.textures[e.descriptor] = Region(e.offset, e.width, e.height, e.format);
        g_formats[e.descriptor] = e.format;
        g_filters[e.descriptor] = e.filter;
    }
    // Descriptor 19 shows the debug font's pixels, outside the block.
    l.textures[19] = GXI_AE_Region{0, 256 * 1024 / 2, 256, 1024, false};
    g_formats[19] = GX_TF_I4;
    g_filters[19] = Filter::Default;
    // Refused regions are counted too, so the end can lie past the block: at 640 x 528 the last
    // level ends at 3056512 although the block holds 2969600 bytes.
    for (const GXI_AE_Region* r : {&l.depth, &l.dof[0], &l.dof[1], &l.dof[2], &l.dof[3]})
        if (r->offset + r->bytes > l.end) l.end = r->offset + r->bytes;
    for (int i = 0; i < GXI_Cl_AfterFXTextureCount; ++i)
        if (i != 19 && l.textures[i].offset + l.textures[i].bytes > l.end)
            l.end = l.textures[i].offset + l.textures[i].bytes;
    return l;
}

// The layout has to be computed first, since that call also fills the format and filter tables
// used below. The callbacks are installed even when there is no block; the effects then find null
// textures and return.
void AfterFX_TextureInit() {
    GXI_AE_Layout& l = g_AfterFXLayout;
    l = GXI_AE_ComputeLayout(GXI_AE_Width(), GXI_AE_Height());
    g_DepthMemory = Block(l.depth);
    InitDescriptor(&g_DepthTexture, g_DepthMemory, l.depth.width, l.depth.height, GX_TF_RGBA8, Filter::Default);
    for (int i = 0; i < GXI_Cl_DOFLevels; ++i) {
        g_DOFMemory[i] = Block(l.dof[i]);
        InitDescriptor(&g_DOFTextures[i], g_DOFMemory[i], l.dof[i].width, l.dof[i].height, GX_TF_RGB565,
                       Filter::Linear);
    }
    for (int i = 0; i < GXI_Cl_AfterFXTextureCount; ++i) {
        const GXI_AE_Region& r = l.textures[i];
        // Descriptor 19 is bound to the font pixels directly, because Block would return null for
        // it.
        void* memory = i == 19 ? FontData : Block(r);
        InitDescriptor(&g_AfterFXTextures[i], memory, r.width, r.height, g_formats[i], g_filters[i]);
    }
    using AE = GDI_AfterEffects;
    AE::m_preBefore2D_CB = GXI_PreBefore2D;
    AE::m_postBefore2D_CB = GXI_PostBefore2D;
    AE::m_MotionBlur_CB = GXI_AE_MotionBlur;
    AE::m_Blur_CB = GXI_AE_SmoothBlur;
    AE::m_MotionSmooth_CB = GXI_AE_MotionSmooth;
    AE::m_ZoomSmooth_CB = GXI_AE_ZoomSmooth;
    AE::m_Remanence_CB = GXI_AE_Remanence;
    AE::m_Brightness_CB = GXI_AE_Brightness;
    AE::m_Contrast_CB = GXI_AE_Contrast;
    AE::m_ColorBalance_CB = GXI_AE_ColorBalance;
    AE::m_Monochromatic_CB = GXI_AE_Monochromatic;
    AE::m_BigBlur_CB = GXI_AE_BigBlur;
    AE::m_DepthBlur_CB = GXI_AE_DepthBlur;
    AE::m_GodRay_CB = GXI_AE_GodRay;
    AE::m_Glow_CB = GXI_AE_Glow;
}

void GXI_AfterFX_Init() { AfterFX_TextureInit(); }

// Only the callbacks are cleared. The descriptors and the block pointer keep their values, so
// AfterFX_TextureInit can install everything again later.
void GXI_AfterFX_Close() {
    using AE = GDI_AfterEffects;
    AE::m_preBefore2D_CB = AE::m_postBefore2D_CB = nullptr;
    AE::m_MotionBlur_CB = AE::m_Blur_CB = AE::m_Remanence_CB = AE::m_Brightness_CB = AE::m_Contrast_CB = nullptr;
    AE::m_MotionSmooth_CB = nullptr;
    AE::m_ZoomSmooth_CB = nullptr;
    AE::m_ColorBalance_CB = nullptr;
    AE::m_Monochromatic_CB = nullptr;
    AE::m_BigBlur_CB = nullptr;
    AE::m_DepthBlur_CB = nullptr;
    AE::m_GodRay_CB = nullptr;
    AE::m_Glow_CB = nullptr;
}

uint16_t GXI_AE_Width() { return static_cast<uint16_t>(FRAME_BUFFER_WIDTH); }
uint16_t GXI_AE_Height() { return static_cast<uint16_t>(FRAME_BUFFER_HEIGHT); }

// The range test comes first so that a bad index never reaches the array.
bool GXI_AE_HasTexture(int descriptor) {
    return descriptor >= 0 && descriptor < GXI_Cl_AfterFXTextureCount &&
           GXGetTexObjData(&g_AfterFXTextures[descriptor]) != nullptr;
}

// Gives the caller a second view of level 0 without filling it. The caller must copy a scene there
// first, and GXI_AE_DepthBlur overwrites the same bytes.
bool GXI_AE_SceneTexture(GXTexObj* texture) {
    if (g_DOFMemory[0] == nullptr) return false;
    InitDescriptor(texture, g_DOFMemory[0], GXI_AE_Width(), GXI_AE_Height(), GX_TF_RGB565, Filter::Linear);
    return true;
}

// ---- copies ----------------------------------------------------------------------

void GXI_AE_Copy(uint16_t x, uint16_t y, uint16_t width, uint16_t height, void* memory, uint16_t destWidth,
                 uint16_t destHeight, GXTexFmt format, GXBool mipmap) {
    if (memory == nullptr) return;
    GXSetCopyFilter(GX_FALSE, kNoSamples, GX_FALSE, kNoFilter);
    GXSetDither(GX_FALSE);
    GXSetTexCopySrc(x, y, width, height);
    GXSetTexCopyDst(destWidth, destHeight, format, mipmap);
    // GX_FALSE leaves the frame buffer uncleared, so effects can go on drawing over the picture
    // they just copied. The sync after it keeps later drawing from overtaking the copy.
    GXCopyTex(memory, GX_FALSE);
    GXPixModeSync();
}

// The destination size comes from the descriptor, so the caller picks a rectangle to match:
// descriptor 6 is a quarter of the frame wide and is filled from a half-size rectangle with mipmap
// on.
void GXI_AE_CopyTo(int descriptor, uint16_t x, uint16_t y, uint16_t width, uint16_t height, GXBool mipmap) {
    if (!GXI_AE_HasTexture(descriptor)) return;
    GXTexObj& t = g_AfterFXTextures[descriptor];
    GXI_AE_Copy(x, y, width, height, GXGetTexObjData(&t), GXGetTexObjWidth(&t), GXGetTexObjHeight(&t),
                static_cast<GXTexFmt>(GXGetTexObjFmt(&t)), mipmap);
}

// Called once after the last copy of an effect rather than after each one. Dither comes back on
// even when there is no video mode.
void GXI_AE_RestoreCopyFilter() {
    if (g_pst_mode != nullptr) GXI_FreeFX();
    GXSetDither(GX_TRUE);
}

// The size and format held in the texture object are ignored: its memory must have room for a full
// RGBA8 frame, 1146880 bytes at 640 x 448.
void GXI_AE_CopyFrameBufferToTexture(GXTexObj* texture) {
    if (texture == nullptr || GXGetTexObjData(texture) == nullptr || g_pst_mode == nullptr) return;
    GXI_AE_Copy(0, 0, GXI_AE_Width(), GXI_AE_Height(), GXGetTexObjData(texture), GXI_AE_Width(), GXI_AE_Height(),
                GX_TF_RGBA8, GX_FALSE);
    GXI_AE_RestoreCopyFilter();
}

// ---- quads ----------------------------------------------------------------------

void GXI_AE_SendTextureToFrameBuffer(GXTexObj* texture, GXBlendFactor source, GXBlendFactor destination,
                                     GXColor ambient, GXColor colour, int offsetX, int offsetY, float insetU,
                                     float insetV, float angle, float width, float height, int shiftUV) {
    if (texture == nullptr || GXGetTexObjData(texture) == nullptr) return;
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(1);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD0, GX_TEXMAP0, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_MODULATE);
    if (g_bUseMask == GXI_Cuc_UseMaskPassAlpha) {
        // This goes straight to GX and replaces the alpha half of the modulate setup, so it must
        // follow GX_GXSetTevOp, and g_bTevDirty records that the stage was changed.
        GXSetTevAlphaIn(GX_TEVSTAGE0, GX_CA_ZERO, GX_CA_ZERO, GX_CA_ZERO, GX_CA_RASA);
        g_bTevDirty = 1;
    }
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_TRUE);
    if (angle != 0.0f) {
        // Rotation about the texture's centre.
        const float c = std::cos(angle), s = std::sin(angle);
        // The last column keeps (0.5, 0.5) fixed. With an angle of a quarter turn, c is 0 and s is
        // 1, so the corner (0, 0) reads the texture at (1, 0).
        const float m[2][4] = {{c, -s, 0, 0.5f - 0.5f * c + 0.5f * s}, {s, c, 0, 0.5f - 0.5f * s - 0.5f * c}};
        GXLoadTexMtxImm(m, GX_TEXMTX0, GX_MTX2x4);
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_TEXMTX0);
    } else {
        GXSetTexCoordGen(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY);
    }
    GX_GXSetBlendMode(GX_BM_BLEND, source, destination, GX_LO_NOOP);
    GXI_AE_TexturedVertices();
    ChannelFromRegisters(ambient, colour);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXLoadTexObj(texture, GX_TEXMAP0);
    // The margins centre a smaller quad: a width of 0.5 gives mx = 0.25 and a quad from 0.25 to
    // 0.75. Pixel offsets become fractions of the frame, so 64 pixels of 640 move it by 0.1.
    const float mx = 0.5f - width / 2.0f, my = 0.5f - height / 2.0f;
    const float dx = static_cast<float>(offsetX) / FRAME_BUFFER_WIDTH;
    const float dy = static_cast<float>(offsetY) / FRAME_BUFFER_HEIGHT;
    // With shiftUV zero the insets trim both sides and enlarge the picture: 0.125 reads from 0.125
    // to 0.875. Otherwise the whole window slides, from 0.125 to 1.125, and clamping fills the
    // part past 1.
    const float sign = shiftUV != 0 ? 1.0f : -1.0f;
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(mx + dx, my + dy, 0);
    GXTexCoord2f32(insetU, insetV);
    GXPosition3f32(1 - mx + dx, my + dy, 0);
    GXTexCoord2f32(1 + sign * insetU, insetV);
    GXPosition3f32(1 - mx + dx, 1 - my + dy, 0);
    GXTexCoord2f32(1 + sign * insetU, 1 + sign * insetV);
    GXPosition3f32(mx + dx, 1 - my + dy, 0);
    GXTexCoord2f32(insetU, 1 + sign * insetV);
    GXEnd();
}

// This must match what the quads send, a position and then a coordinate for each vertex; any other
// enabled attribute would make GX misread the vertex stream.
void GXI_AE_TexturedVertices() {
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
}

// Sends vertices only. The caller must already have set the vertex layout, the texture stages and
// the blend.
void GXI_AE_ScreenQuad(float right, float bottom, float u0, float v0, float u1, float v1) {
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(0, 0, -0.5f);
    GXTexCoord2f32(u0, v0);
    GXPosition3f32(right, 0, -0.5f);
    GXTexCoord2f32(u1, v0);
    GXPosition3f32(right, bottom, -0.5f);
    GXTexCoord2f32(u1, v1);
    GXPosition3f32(0, bottom, -0.5f);
    GXTexCoord2f32(u0, v1);
    GXEnd();
}

// The colour serves as both ambient and material, with no inset or rotation.
void GXI_AE_DrawTexture(GXTexObj* texture, GXBlendFactor source, GXBlendFactor destination, GXColor colour,
                        int offsetX, int offsetY) {
    GXI_AE_SendTextureToFrameBuffer(texture, source, destination, colour, colour, offsetX, offsetY, 0, 0, 0, 1, 1, 0);
}

// The caller must have copied the frame into descriptor 0 and set g_bUseMask, so that these alphas
// alone weigh the taps.
void GXI_AE_CrossTaps(float d) {
    const uint16_t w = GXI_AE_Width(), h = GXI_AE_Height();
    const auto pixels = [](float f, uint16_t size) { return static_cast<int>(f * static_cast<float>(size)); };
    const struct {
        int x, y;
        // Each tap keeps 1 - alpha of what lies below it. The first is drawn whole, then keeps
        // about 1/2, 2/3 and 3/4 under the next three, which leaves 1/4. Offsets truncate towards
        // zero, so d = 0.02 at 640 wide moves 12 pixels either way.
        uint8_t alpha;
    } taps[4] = {{pixels(-d, w), 0, 255}, {0, pixels(d, h), 128}, {pixels(d, w), 0, 85}, {0, pixels(-d, h), 64}};
    for (const auto& t : taps) {
        GXI_AE_SendTextureToFrameBuffer(&g_AfterFXTextures[0], GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_WHITE,
                                        GXColor{255, 255, 255, t.alpha}, t.x, t.y, 0, 0, 0, 1, 1, 0);
    }
}

// Every vertex takes its colour from the material register, so only positions are sent and the
// texture attributes must be switched off first.
void GXI_AE_SendColorQuadToFrameBuffer(GXColor colour, GXBlendMode mode, GXBlendFactor source,
                                       GXBlendFactor destination, GXLogicOp operation) {
    GX_GXSetCullMode(GX_CULL_NONE);
    GX_GXSetNumChans(1);
    GX_GXSetNumTexGens(0);
    GX_GXSetNumTevStages(1);
    GX_GXSetTevOrder(GX_TEVSTAGE0, GX_TEXCOORD_NULL, GX_TEXMAP_NULL, GX_COLOR0A0);
    GX_GXSetTevOp(GX_TEVSTAGE0, GX_PASSCLR);
    GX_GXSetBlendMode(mode, source, destination, operation);
    GX_GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GX_GXSetVtxDesc(GX_VA_NRM, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_CLR0, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX0, GX_NONE);
    GX_GXSetVtxDesc(GX_VA_TEX1, GX_NONE);
    GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    ChannelFromRegisters(GX_WHITE, colour);
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GX_GXSetAlphaCompare(GX_ALWAYS, 0, GX_AOP_AND, GX_ALWAYS, 0);
    GX_GXSetZCompLoc(GX_TRUE);
    GXBegin(GX_QUADS, GX_VTXFMT0, 4);
    GXPosition3f32(0, 0, 0);
    GXPosition3f32(1, 0, 0);
    GXPosition3f32(1, 1, 0);
    GXPosition3f32(0, 1, 0);
    GXEnd();
}

// ---- brackets -------------------------------------------------------------------

void GXI_PreBefore2D() {
    GXI_Swap();
    g_savedUseLocalAlpha = gs_st_Globals.l_LayerAlphaSwitch != 0 ? 1 : 0;
    gs_st_Globals.l_LayerAlphaSwitch = 0;
    GXI_set_fog(0);
    for (uint32_t stage = 0; stage < 8; ++stage)
        GX_GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP0, GX_TEV_SWAP0);
    GX_GXSetColorUpdate(GX_TRUE);
    GX_GXSetAlphaUpdate(GX_FALSE);
    // The projection is held twice, in the GX state and in gs_st_Globals, and both copies are
    // saved so that they still agree after GXI_PostBefore2D.
    GXGetProjectionv(g_savedProjection);
    std::memcpy(g_savedProjectionGlobals, gs_st_Globals.st_Projection, sizeof(Mtx44));
    g_savedProjectionType = gs_st_Globals.e_ProjectionType;
    GXI_LoadProjection(gs_st_Globals.st_UnitOrtho, GX_ORTHOGRAPHIC);
    GXLoadPosMtxImm(gs_st_Globals.st_Identity, GX_PNMTX0);
    GX_GXSetCurrentMtx(GX_PNMTX0);
    // The texture memory is rewritten by frame-buffer copies, so texels cached from earlier
    // contents must be dropped.
    GXInvalidateTexAll();
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
}

// Puts back the projection, its type and the layer alpha switch. The position matrix, fog and
// depth mode stay as they were set for the effects, so later drawing has to set its own.
void GXI_PostBefore2D() {
    GX_GXSetAlphaUpdate(GX_FALSE);
    for (uint32_t stage = 0; stage < 8; ++stage)
        GX_GXSetTevSwapMode(static_cast<GXTevStageID>(stage), GX_TEV_SWAP2, GX_TEV_SWAP0);
    gs_st_Globals.l_LayerAlphaSwitch = g_savedUseLocalAlpha;
    GXSetProjectionv(g_savedProjection);
    std::memcpy(gs_st_Globals.st_Projection, g_savedProjectionGlobals, sizeof(Mtx44));
    gs_st_Globals.e_ProjectionType = g_savedProjectionType;
}

// ---- torch light ----------------------------------------------------------------

float GetViewportRatio() {
    float v[6];
    GXGetViewportv(v);
    return v[3] != 0.0f ? v[2] / v[3] : 0.0f;
}

// The pixels must already be in the RGBA8 tile order that GetPtrPixel addresses, and must outlive
// TextureObject, which refers to them in place. The flush writes them from the processor's cache
// to memory, where the graphics chip reads them.
void CreateTexture(unsigned long width, unsigned long height, unsigned char* pixels) {
    DCFlushRange(pixels, static_cast<uint32_t>(width * height * 4));
    InitDescriptor(&TextureObject, pixels, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                   GX_TF_RGBA8, Filter::Linear);
}

// RGBA8 is stored in 4 x 4 tiles of 64 bytes, with alpha and red pairs in the first 32 and green
// and blue in the last 32. The result points at the alpha and red pair; green and blue lie 32
// bytes further. For width 64, x = 5 and y = 6, the tile is 17 and the offset 1088 + 18 = 1106.
// The width must be a multiple of 4.
unsigned char* GetPtrPixel(unsigned char* pixels, unsigned short width, unsigned short, unsigned short x,
                           unsigned short y) {
    return pixels + ((width / 4) * (y / 4) + x / 4) * 64 + ((y % 4) * 4 + x % 4) * 2;
}

// Black with full alpha leaves the mask's alpha as the blend weight: 0 keeps the picture and 255
// turns it black. This needs g_bUseMask at 0.
void DisplayAlphaScreen(unsigned long) {
    GX_GXSetZMode(GX_FALSE, GX_ALWAYS, GX_FALSE);
    GXI_AE_SendTextureToFrameBuffer(&TextureObject, GX_BL_SRCALPHA, GX_BL_INVSRCALPHA, GX_BLACK,
                                    GXColor{0, 0, 0, 255}, 0, 0, 0, 0, 0, 1, 1, 0);
}
