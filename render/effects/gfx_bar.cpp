// Bars: the owner's material on pieces placed by viewport fractions. The
// builders lay the points out in pixels at depth 1; the render turns them
// into 3-D with the flat conversion, fades the material's marked layers by
// the bar's alpha for the draw, and puts them back. Main thread.
#include "render/effects/gfx_bar.h"

#include <algorithm>
#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

namespace {

// Put stores this as z in each point, and the render hands it on to GFX_ScreenTo3D as the depth.
constexpr float kDepth = 1.0f;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kStateBits = 0x8 | 0x4;
constexpr uint32_t kBarCleared = GFX_Cul_MaskDepthTest | GFX_Cul_MaskFog | GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting;
constexpr int kMaxTreatedLayers = 4;
constexpr uint32_t kFadedBlendMode = 2;

// Gives null for a null owner, a missing visual flag or a missing base, so callers only need to
// test the result.
GRO_tdst_Visu_* VisuOf(OBJ_tdst_GameObject_* o) {
    if (o == nullptr || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || o->pst_Base == nullptr) return nullptr;
    return o->pst_Base->pst_Visu;
}

// Clamps before the cast, since converting a negative float to an unsigned integer is undefined in
// C++. The fraction is cut, not rounded: 0.5 gives 127.5 and so 127.
uint32_t AlphaByte(float alpha) {
    if (alpha <= 0.0f) return 0;
    if (alpha >= 1.0f) return 255;
    return static_cast<uint32_t>(255.0f * alpha);
}

struct Point {
    float x, y;
};

// Writes without a bounds check, so a builder must have reserved the scratch mesh first.
void Put(uint32_t i, Point p, uint32_t colour) {
    GFX_pst_Points()[i] = {p.x, p.y, kDepth};
    GFX_pul_Colours()[i] = colour;
}
void UV(uint32_t i, float u, float v) { GFX_pst_UVs()[i] = {u, v}; }
// A triangle whose UV numbers are its point numbers.
void Tri(uint32_t element, uint32_t t, uint16_t a, uint16_t b, uint16_t c) { GFX_SetTriangle(element, t, a, b, c, a, b, c); }

// The layers a bar fades: blend mode 2 bound to the layer alpha, at most
// four in all; the 5-bit level in bits 11 to 15 of each one's second word.
struct SavedLayers {
    // Entry i of both arrays belongs together, and only the first `count` entries hold values.
    MAT_tdst_MTLevel_* layers[kMaxTreatedLayers];
    uint32_t levels[kMaxTreatedLayers];
    int count = 0;
};

// Appends to `saved` without resetting it, so two calls for one bar share the limit of four
// layers.
void Treat(GRO_tdst_Struct_* material, float alpha, SavedLayers* saved) {
    if (material == nullptr || MAT_ul_Type(material) != GRO_Cul_MaterialMultiTexture) return;
    auto* m = reinterpret_cast<MAT_tdst_MultiTexture_*>(material);
    for (MAT_tdst_MTLevel_* layer = m->pst_FirstLevel; !MAT_b_LayerEnd(layer) && saved->count < kMaxTreatedLayers;
         layer = layer->pst_NextLevel) {
        if (MAT_ul_BlendMode(layer->ul_LayerFlags) != kFadedBlendMode || (layer->ul_LayerFlags & MAT_Cul_LF_LayerAlpha) == 0)
            continue;
        const uint32_t level = (layer->ul_Flags >> 11) & 0x1F;
        saved->layers[saved->count] = layer;
        saved->levels[saved->count++] = level;
        // The level shrinks in proportion and is cut to a whole number: level 31 at alpha 0.5
        // gives 15. The mask keeps the result within its five bits so that it cannot spill into
        // the neighbouring flags.
        const auto faded = static_cast<uint32_t>(alpha * static_cast<float>(level)) & 0x1F;
        layer->ul_Flags = (layer->ul_Flags & ~(0x1Fu << 11)) | faded << 11;
    }
}

void ModifyMaterials(GFX_tdst_Bar_* bar, GRO_tdst_Struct_* material, SavedLayers* saved) {
    // An opaque bar leaves `saved` empty, which makes the later Restore a loop over nothing.
    if (bar->f_Alpha >= 1.0f || material == nullptr) return;
    if (MAT_ul_Type(material) == GRO_Cul_MaterialMulti) {
        auto* multi = reinterpret_cast<MAT_tdst_Multi_*>(material);
        const int32_t n = multi->l_NumberOfSubMaterials;
        if (n <= 0 || multi->dpst_SubMaterial == nullptr) return;
        // The modulo wraps an index past the end of the table: index 5 with three sub-materials
        // picks number 2. The none value and the style codes are negative, so the test keeps them
        // away from the table.
        if (bar->l_MaterialA > 0) Treat(&multi->dpst_SubMaterial[bar->l_MaterialA % n]->st_Id, bar->f_Alpha, saved);
        // With equal indices a second call would read the level already lowered by the first one,
        // then save and fade that.
        if (bar->l_MaterialB > 0 && bar->l_MaterialB != bar->l_MaterialA)
            Treat(&multi->dpst_SubMaterial[bar->l_MaterialB % n]->st_Id, bar->f_Alpha, saved);
    } else {
        Treat(material, bar->f_Alpha, saved);
    }
}

// Rewrites only the level bits, so the other flags in the word keep the value they have after the
// draw.
void Restore(const SavedLayers& saved) {
    for (int i = 0; i < saved.count; ++i)
        saved.layers[i]->ul_Flags = (saved.layers[i]->ul_Flags & ~(0x1Fu << 11)) | saved.levels[i] << 11;
}

// Points run top left, bottom left, top right, bottom right, and the two triangles share the edge
// from 1 to 2. `u` is the texture coordinate at the right edge, which lets a caller cut the
// picture instead of squeezing it.
void Quad(float x, float y, float w, float h, float u, uint32_t colour, int32_t material) {
    if (!GFX_NeedGeom(4, 4, 2, 1)) return;
    Put(0, {x, y}, colour);
    Put(1, {x, y + h}, colour);
    Put(2, {x + w, y}, colour);
    Put(3, {x + w, y + h}, colour);
    UV(0, 0, 1);
    UV(1, 0, 0);
    UV(2, u, 1);
    UV(3, u, 0);
    Tri(0, 0, 0, 1, 2);
    Tri(0, 1, 1, 2, 3);
    GFX_SetMaterialId(0, static_cast<int16_t>(material));
}

}  // namespace

void* GFX_Bar_Create(OBJ_tdst_GameObject_* owner) {
    if (VisuOf(owner) == nullptr) return nullptr;
    auto* bar = static_cast<GFX_tdst_Bar_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Bar_), "GFX bar"));
    if (bar == nullptr) return nullptr;
    std::memset(bar, 0, sizeof *bar);
    // Zero would be a valid material index, so both materials must be set to none for a new bar to
    // draw nothing. Alpha likewise needs 1, because the cleared record would be fully transparent.
    bar->f_Alpha = 1.0f;
    bar->l_MaterialA = bar->l_MaterialB = GFX_Cl_Bar_None;
    bar->pst_Owner = owner;
    return bar;
}

void GFX_Bar_Destroy(GFX_tdst_List_*) {}

// Element 0 is the whole background with material A, and element 1 the filled part with material
// B. Points 4 and 5 lie on the fill line, 6 and 7 a tenth of the height below it. With y 100, h 50
// and fill 0.6, the line is at 120, the soft strip ends at 125 and the bottom is 150.
uint32_t GFX_ul_Bar_GeomStandard(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha) {
    if (!GFX_NeedGeomEx(8, 8, 2, 6, 1) || !GFX_NeedGeomExElem(0, 2) || !GFX_NeedGeomExElem(1, 4)) return 0;
    const float f = bar->f_Fill;
    const uint32_t c = alpha << 24 | kGrey;
    const Point points[8] = {{x, y + h},     {x + w, y + h},     {x, y},
                             {x + w, y},     {x, y + h * (1 - f)}, {x + w, y + h * (1 - f)},
                             {x, y + h * (1 - f + 0.1f)}, {x + w, y + h * (1 - f + 0.1f)}};
    // The two points on the fill line have a zero alpha byte, so the vertex alpha falls to nothing
    // over the top strip.
    for (uint32_t i = 0; i < 8; ++i) Put(i, points[i], i == 4 || i == 5 ? kGrey : c);
    // U follows the height, from 0 at the bottom to 1 at the top. Using the fill itself as U
    // uncovers the texture as the gauge rises instead of stretching it.
    const float uvs[8][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {f, 1}, {f, 0}, {f - 0.1f, 1}, {f - 0.1f, 0}};
    for (uint32_t i = 0; i < 8; ++i) UV(i, uvs[i][0], uvs[i][1]);
    Tri(0, 0, 0, 1, 2);
    Tri(0, 1, 1, 2, 3);
    Tri(1, 0, 0, 1, 6);
    Tri(1, 1, 1, 6, 7);
    Tri(1, 2, 6, 7, 4);
    Tri(1, 3, 7, 4, 5);
    GFX_SetMaterialId(0, static_cast<int16_t>(bar->l_MaterialA));
    GFX_SetMaterialId(1, static_cast<int16_t>(bar->l_MaterialB));
    return 8;
}

uint32_t GFX_ul_Bar_GeomFixedQuad(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha) {
    Quad(x, y, w, h, 1.0f, alpha << 24 | kGrey, bar->l_MaterialA);
    return 4;
}

// Width and U shrink together from a fixed left edge: fill 0.25 on a width of 200 draws 50 pixels
// showing the first quarter of the texture.
uint32_t GFX_ul_Bar_GeomScalableQuad(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha) {
    Quad(x, y, w * bar->f_Fill, h, bar->f_Fill, alpha << 24 | kGrey, bar->l_MaterialB);
    return 4;
}

uint32_t GFX_ul_Bar_GeomSpecialBackground(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha) {
    if (!GFX_NeedGeomEx(12, 12, 1, 10, 1)) return 0;
    static constexpr float kRows[6] = {0.0f, 0.05f, 0.3f, 0.7f, 0.95f, 1.0f};
    // Each V is 0.8 minus 0.6 times the row position, for example 0.8 - 0.6 * 0.3 = 0.62, so the
    // uneven rows do not distort the texture. They only place the shading steps.
    static constexpr float kV[6] = {0.8f, 0.77f, 0.62f, 0.38f, 0.23f, 0.2f};
    static constexpr uint32_t kShade[6] = {0x000000, 0x3E3E3E, 0xFFFFFF, 0xFFFFFF, 0x3E3E3E, 0x000000};
    for (uint32_t r = 0; r < 6; ++r) {
        const uint32_t c = alpha << 24 | kShade[r];
        Put(2 * r, {x, y + kRows[r] * h}, c);
        Put(2 * r + 1, {x + w, y + kRows[r] * h}, c);
        UV(2 * r, 0.2f, kV[r]);
        UV(2 * r + 1, 0.8f, kV[r]);
    }
    // `k` is both a triangle number and the left point of a row, so five steps give the ten
    // triangles reserved above.
    for (uint16_t k = 0; k <= 8; k += 2) {
        Tri(0, k, k + 1, k, k + 3);
        Tri(0, k + 1u, k, k + 3, k + 2);
    }
    GFX_SetMaterialId(0, static_cast<int16_t>(bar->l_MaterialA));
    return 12;
}

// Takes the whole viewport and centres the frame in it by the bar's width and height; left and top
// are not used. For a 640 by 480 viewport at 0, 0 and both sizes 0.5, x0 is 160, x1 192, y0 120
// and y1 152. The maximum stops a size above 1 at the viewport's edge.
uint32_t GFX_ul_Bar_GeomDialogBoxBorder(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha) {
    if (!GFX_NeedGeomEx(16, 4, 1, 18, 1)) return 0;
    const float x0 = std::max(x, x + w * (1 - bar->f_Width) / 2), x1 = x0 + 0.05f * w;
    const float y0 = std::max(y, y + h * (1 - bar->f_Height) / 2), y1 = y0 + 0.066667f * h;
    const float xs[4] = {x0, x1, (2 * x + w) - x1, (2 * x + w) - x0};
    const float ys[4] = {y0, y1, (2 * y + h) - y1, (2 * y + h) - y0};
    const uint32_t c = alpha << 24 | kGrey;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t k = 0; k < 4; ++k) Put(4 * r + k, {xs[k], ys[r]}, c);
    UV(0, 0, 1);
    UV(1, 1, 1);
    UV(2, 0, 0);
    UV(3, 1, 0);
    // Each row holds three point numbers, then three UV numbers. They differ because sixteen
    // points share four UVs: outer corners use 0, the other points on the top and bottom edges 1,
    // those on the sides 2 and the inner four 3. One corner picture is thus mirrored into all four
    // corners.
    static constexpr uint16_t kTriangles[18][6] = {
        {0, 4, 1, 0, 2, 1},    {4, 1, 5, 2, 1, 3},    {1, 5, 2, 1, 3, 1},    {5, 2, 6, 3, 1, 3},
        {2, 6, 3, 1, 3, 0},    {6, 3, 7, 3, 0, 2},    {4, 8, 5, 2, 2, 3},    {8, 5, 9, 2, 3, 3},
        {5, 9, 6, 3, 3, 3},    {9, 6, 10, 3, 3, 3},   {6, 10, 7, 3, 3, 2},   {10, 7, 11, 3, 2, 2},
        {8, 12, 9, 2, 0, 3},   {12, 9, 13, 0, 3, 1},  {9, 13, 10, 3, 1, 3},  {13, 10, 14, 1, 3, 1},
        {10, 14, 11, 3, 1, 2}, {14, 11, 15, 1, 2, 0}};
    for (uint32_t t = 0; t < 18; ++t) {
        const uint16_t* q = kTriangles[t];
        GFX_SetTriangle(0, t, q[0], q[1], q[2], q[3], q[4], q[5]);
    }
    GFX_SetMaterialId(0, static_cast<int16_t>(bar->l_MaterialA));
    return 16;
}

int GFX_i_Bar_Render(GFX_tdst_List_* node) {
    auto* bar = static_cast<GFX_tdst_Bar_*>(node->p_Data);
    GDInterface* device = GFX_pst_Device();
    GRO_tdst_Visu_* visu = VisuOf(bar->pst_Owner);
    if (device == nullptr || visu == nullptr || GFX_gpst_GO == nullptr) return 1;
    GRO_tdst_Struct_* material = visu->pst_Material;
    // Written on each render that gets here, since bars can have different owners and so different
    // materials.
    GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = material;
    const GFX_tdst_Viewport_ v = GFX_st_Viewport();
    const float x = v.x + bar->f_Left * v.w, y = v.y + bar->f_Top * v.h, w = bar->f_Width * v.w, h = bar->f_Height * v.h;
    const uint32_t alpha = AlphaByte(bar->f_Alpha);
    const int32_t a = bar->l_MaterialA, b = bar->l_MaterialB;
    uint32_t points = 0;
    // The style codes also differ from none, so they must be tested before the standard case,
    // which would take them for material numbers.
    if (a != GFX_Cl_Bar_None && b == GFX_Cl_Bar_SpecialBackground) {
        points = GFX_ul_Bar_GeomSpecialBackground(bar, x, y, w, h, alpha);
    } else if (a != GFX_Cl_Bar_None && (b == GFX_Cl_Bar_DialogDimmed || b == GFX_Cl_Bar_Dialog)) {
        // Drawn before the frame, at half the bar's alpha: 255 gives 127.
        if (b == GFX_Cl_Bar_DialogDimmed) device->DrawRectangle(0, 0, 1, 1, (alpha / 2) << 24, 1);
        points = GFX_ul_Bar_GeomDialogBoxBorder(bar, v.x, v.y, v.w, v.h, alpha);
    } else if (a != GFX_Cl_Bar_None && b != GFX_Cl_Bar_None) {
        points = GFX_ul_Bar_GeomStandard(bar, x, y, w, h, alpha);
    } else if (a != GFX_Cl_Bar_None) {
        points = GFX_ul_Bar_GeomFixedQuad(bar, x, y, w, h, alpha);
    } else if (b != GFX_Cl_Bar_None) {
        points = GFX_ul_Bar_GeomScalableQuad(bar, x, y, w, h, alpha);
    }
    if (points == 0) return 1;
    // The pixels become 3-D points with the flat conversion.
    const uint32_t savedFlags = device->st_Camera.ul_Flags;
    // Perspective is off only for the conversion, and the saved flags return before the draw.
    device->st_Camera.ul_Flags &= ~CAM_Cul_Flags_Perspective;
    MATH_tdst_Vector_* p = GFX_pst_Points();
    for (uint32_t i = 0; i < points; ++i) GFX_ScreenTo3D(&p[i], p[i].x, p[i].y, p[i].z);
    device->st_Camera.ul_Flags = savedFlags;
    SavedLayers saved;
    // The fade is written into the owner's material itself, so the order must stay save and fade,
    // draw, restore.
    ModifyMaterials(bar, material, &saved);
    const uint32_t savedState = device->ul_CurrentObjectFlags;
    device->ul_CurrentObjectFlags |= kStateBits;
    GFX_DrawScratch(kBarCleared);
    device->ul_CurrentObjectFlags = savedState;
    Restore(saved);
    return 1;
}
