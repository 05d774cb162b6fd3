// The object and text effects. The object effect moves its object for one
// draw and puts its position, visibility byte and status back; the text
// effect keeps its own letter corners (viewport fractions) and UVs, built
// once from the text visual through GFX_g_Hooks. Main thread.
#include "render/effects/gfx_gao.h"

#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/soft.h"

// Draws an object a second time at a borrowed place, and draws a string as coloured letter quads.
// The object effect overwrites its object's matrix translation and flags, renders, then restores
// them before returning. The text effect is created empty; a set call with the build index asks
// the hooks for the string and stores corners and UVs, and each render turns those into world
// points for the current camera. The hooks start out null, so they are tested before use and the
// work is skipped without them.
GFX_tdst_Hooks_ GFX_g_Hooks{};

namespace {

constexpr uint32_t kStatusDrawnAnyway = 0x2;
constexpr float kLetterDepth = 0.06f;
constexpr float kTextSeconds = 5.0f;
// The fade-in covers the first 0.2 seconds of the five.
constexpr float kFadeInEnd = 4.8f;
constexpr int kBuildLetters = 19100;
constexpr uint32_t kAlignCentre = 1, kAlignRight = 2, kAlignMiddle = 4, kAlignBottom = 8;

GRO_tdst_Visu_* GaoVisuOf(OBJ_tdst_GameObject_* o) {
    return o != nullptr && o->pst_Base != nullptr ? o->pst_Base->pst_Visu : nullptr;
}

// Zeroing the count marks the effect as having no letters, which both the render and the destroy
// test. It also runs when just one of the two arrays could be allocated.
void FreeLetters(GFX_tdst_Str_* r) {
    _MEM_Free(r->dst_Corners);
    _MEM_Free(r->dst_UVs);
    r->dst_Corners = nullptr;
    r->dst_UVs = nullptr;
    r->ul_Letters = 0;
}

}  // namespace

void* GFX_Gao_Create(OBJ_tdst_GameObject_* owner) {
    if (GaoVisuOf(owner) == nullptr) return nullptr;
    auto* r = static_cast<GFX_tdst_Gao_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Gao_), "GFX object effect"));
    if (r == nullptr) return nullptr;
    // The record is not cleared after allocation, so each of its three fields is set here.
    r->pst_Object = owner;
    r->f_Word = 0.0f;
    r->st_Pos = {1.0f, 1.0f, 1.0f};
    return r;
}

// Borrows the live object, so everything changed between the saves and the restores must be put
// back. The early return comes before the first change.
int GFX_Gao_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Gao_*>(node->p_Data);
    OBJ_tdst_GameObject_* o = r->pst_Object;
    if (o == nullptr || o->pst_GlobalMatrix == nullptr) return 1;
    const uint32_t status = o->ul_StatusAndControlFlags;
    const uint8_t visible = o->uc_LOD;
    const MATH_tdst_Vector_ position = o->pst_GlobalMatrix->T;
    o->ul_StatusAndControlFlags |= kStatusDrawnAnyway;
    // An object whose visibility byte is zero still gets drawn by this effect.
    if (visible == 0) o->uc_LOD = 1;
    MATH_tdst_Vector_& at = o->pst_GlobalMatrix->T;
    // The owner-relative flag wins when both flags are set. A screen point is in viewport
    // fractions: x of 0.5 in a viewport 640 wide at offset 0 becomes 320, with z as the depth.
    if (node->uw_Flags & GFX_Cuw_RelativeToOwner) {
        at = {at.x + r->st_Pos.x, at.y + r->st_Pos.y, at.z + r->st_Pos.z};
    } else if (node->uw_Flags & GFX_Cuw_ScreenPoint) {
        const GFX_tdst_Viewport_ v = GFX_st_Viewport();
        GFX_ScreenTo3D(&at, r->st_Pos.x * v.w + v.x, r->st_Pos.y * v.h + v.y, r->st_Pos.z);
    } else {
        at = r->st_Pos;
    }
    // Animated objects are drawn through the hook; without it, or without a visual, nothing is
    // drawn, but the restores below still run.
    if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0) {
        if (GaoVisuOf(o) != nullptr && GFX_g_Hooks.pfn_AnimatedRender != nullptr) GFX_g_Hooks.pfn_AnimatedRender(o);
    } else {
        GRO_Render(o);
    }
    o->pst_GlobalMatrix->T = position;
    o->uc_LOD = visible;
    o->ul_StatusAndControlFlags = status;
    return 1;
}

void* GFX_Str_Create(OBJ_tdst_GameObject_* owner) {
    GRO_tdst_Visu_* visu = GaoVisuOf(owner);
    if (visu == nullptr || visu->pst_Object == nullptr || GRO_ul_Struct_GetType(visu->pst_Object) != GRO_Cul_Text)
        return nullptr;
    auto* r = static_cast<GFX_tdst_Str_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Str_), "GFX text effect"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->ul_TopColor = 0xFFFFFFFFu;
    r->ul_BottomColor = 0xFFFFFF00u;
    r->f_TimeLeft = kTextSeconds;
    r->pst_Object = owner;
    return r;
}

// Handles the build index and ignores others. The rectangle and glyph hooks are optional and
// tested where they are used; the other five are required.
void GFX_Str_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Str_*>(record);
    const GFX_tdst_Hooks_& h = GFX_g_Hooks;
    if (index != kBuildLetters || h.pfn_TextOf == nullptr || h.pfn_TextLength == nullptr || h.pfn_TextString == nullptr ||
        h.pfn_TextLetter == nullptr || h.pfn_TextSize == nullptr)
        return;
    void* text = h.pfn_TextOf(r->pst_Object);
    if (text == nullptr) return;
    // The old letters go before the new string is checked, so an unknown string number leaves the
    // effect empty.
    if (r->ul_Letters != 0) FreeLetters(r);
    const int32_t length = h.pfn_TextLength(text, value);
    GFX_tdst_TextString_ string{};
    if (length <= 0 || !h.pfn_TextString(text, value, &string)) return;
    const auto n = static_cast<uint32_t>(length);
    r->dst_Corners = static_cast<MATH_tdst_Vector_*>(_MEM_p_Alloc(4 * n * sizeof(MATH_tdst_Vector_), "GFX text corners"));
    r->dst_UVs = static_cast<float(*)[2]>(_MEM_p_Alloc(4 * n * sizeof(float[2]), "GFX text UVs"));
    if (r->dst_Corners == nullptr || r->dst_UVs == nullptr) {
        FreeLetters(r);
        return;
    }
    r->ul_Letters = n;
    float width = 1.0f, height = 1.0f;
    h.pfn_TextSize(text, &width, &height);
    // Every pixel value below is divided by these sizes, so zero or negative ones fall back to 1.
    if (width <= 0.0f) width = 1.0f;
    if (height <= 0.0f) height = 1.0f;
    float x = string.f_X, y = string.f_Y;
    if ((string.ul_Flags & (kAlignCentre | kAlignRight | kAlignMiddle | kAlignBottom)) != 0 && h.pfn_TextRect != nullptr) {
        MATH_tdst_Vector_ lo{}, hi{};
        h.pfn_TextRect(text, value, &lo, &hi);
        // The rectangle becomes viewport fractions before it shifts the string. For one from 0 to
        // 64 pixels in a width of 640, centring moves x left by 0.05 and right alignment by 0.1.
        const float x0 = lo.x / width, x1 = hi.x / width, y0 = lo.y / height, y1 = hi.y / height;
        const uint32_t horizontal = string.ul_Flags & 3, vertical = string.ul_Flags & 12;
        if (horizontal == kAlignCentre) x -= (x0 + x1) / 2;
        else if (horizontal == kAlignRight) x -= x1 - x0;
        if (vertical == kAlignMiddle) y -= (y0 + y1) / 2;
        else if (vertical == kAlignBottom) y -= y1 - y0;
    }
    for (uint32_t k = 0; k < n; ++k) {
        GFX_tdst_TextLetter_ letter{};
        float uv[4] = {0, 0, 0, 0};  // u left, u right, v bottom, v top
        // When the letter lookup fails, the zeroed letter gives a quad without area at the
        // string's place, so the count and the indexing stay whole.
        if (h.pfn_TextLetter(text, string.ul_First + k, &letter) && h.pfn_TextGlyph != nullptr)
            (void)h.pfn_TextGlyph(letter.l_Font, letter.ul_Code, uv);
        const float x0 = x + letter.f_X / width, y0 = y + letter.f_Y / height;
        const float w = letter.f_W / width, hh = letter.f_H / height;
        MATH_tdst_Vector_* c = r->dst_Corners + 4 * k;
        // The order is top left, bottom left, bottom right, top right, with y downward. The UVs
        // below and the top and bottom colours in GFX_i_Str_Render depend on it.
        c[0] = {x0, y0, kLetterDepth};
        c[1] = {x0, y0 + hh, kLetterDepth};
        c[2] = {x0 + w, y0 + hh, kLetterDepth};
        c[3] = {x0 + w, y0, kLetterDepth};
        float (*u)[2] = r->dst_UVs + 4 * k;
        u[0][0] = uv[0], u[0][1] = uv[3];
        u[1][0] = uv[0], u[1][1] = uv[2];
        u[2][0] = uv[1], u[2][1] = uv[2];
        u[3][0] = uv[1], u[3][1] = uv[3];
    }
}

int GFX_i_Str_Render(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Str_*>(node->p_Data);
    if (r->ul_Letters == 0) return 1;
    // Time runs once letters exist, and returning 0 reports that it has run out.
    r->f_TimeLeft -= GFX_f_DT();
    if (r->f_TimeLeft < 0.0f) return 0;
    // With 4.9 seconds left this gives 5 * 0.1 = 0.5; at 4.8 it reaches 1 and stays there.
    const float a = r->f_TimeLeft > kFadeInEnd ? 5.0f * (kTextSeconds - r->f_TimeLeft) : 1.0f;
    const uint32_t top = COLOR_ul_Blend(0, r->ul_TopColor, a), bottom = COLOR_ul_Blend(0, r->ul_BottomColor, a);
    const uint32_t n = r->ul_Letters;
    if (!GFX_NeedGeom(4 * n, 4 * n, 2 * n, 1)) return 1;
    const GFX_tdst_Viewport_ v = GFX_st_Viewport();
    MATH_tdst_Vector_* points = GFX_pst_Points();
    GEO_tdst_UV_* uvs = GFX_pst_UVs();
    uint32_t* colours = GFX_pul_Colours();
    for (uint32_t i = 0; i < 4 * n; ++i) {
        const MATH_tdst_Vector_& c = r->dst_Corners[i];
        // The world points are worked out again each frame, so the text stays fixed on screen
        // while the camera moves.
        GFX_ScreenTo3D(&points[i], c.x * v.w + v.x, c.y * v.h + v.y, c.z);
        uvs[i] = {r->dst_UVs[i][0], r->dst_UVs[i][1]};
        colours[i] = (i % 4 == 0 || i % 4 == 3) ? top : bottom;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const auto b = static_cast<uint16_t>(4 * k);
        GFX_SetTriangle(0, 2 * k, b, b + 1, b + 2, b, b + 1, b + 2);
        GFX_SetTriangle(0, 2 * k + 1, b + 2, b + 3, b, b + 2, b + 3, b);
    }
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskLighting | GFX_Cul_MaskAmbient);
    return 1;
}

// Frees the two letter arrays; the record itself is not freed here.
void GFX_Str_Destroy(GFX_tdst_List_* node) {
    auto* r = static_cast<GFX_tdst_Str_*>(node->p_Data);
    if (r->ul_Letters != 0) FreeLetters(r);
}
