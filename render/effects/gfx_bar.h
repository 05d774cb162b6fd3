// The bar (kind 23): screen-space interface pieces drawn with the material
// of the owner's visual: a gauge that fills upward, a plain quad, a quad cut
// at its fill level, a shaded panel, or a nine-slice dialog frame over the
// viewport with an optional dimmed backdrop. Main thread, screen pass.
#pragma once

#include <cstdint>

struct GFX_tdst_List_;
struct OBJ_tdst_GameObject_;

struct GFX_tdst_Bar_ {
    float f_Left, f_Top;       // 23000, 23001: viewport fractions
    float f_Width, f_Height;   // 23002, 23003
    float f_Fill;              // 23004
    float f_Alpha;             // 23005
    int32_t l_MaterialA;       // 23100: the background element's, or -1
    int32_t l_MaterialB;       // 23101: the fill element's, or a style code
    OBJ_tdst_GameObject_* pst_Owner;
};

// Style codes of material B.
constexpr int32_t GFX_Cl_Bar_None = -1;
constexpr int32_t GFX_Cl_Bar_SpecialBackground = -2;
constexpr int32_t GFX_Cl_Bar_DialogDimmed = -3;
constexpr int32_t GFX_Cl_Bar_Dialog = -4;

// Null without an owner that has a visual.
void* GFX_Bar_Create(OBJ_tdst_GameObject_* owner);
int GFX_i_Bar_Render(GFX_tdst_List_* node);
void GFX_Bar_Destroy(GFX_tdst_List_* node);
// The geometry builders write the scratch mesh in pixels (depth 1) and
// return their point count; the render turns the points into 3-D.
uint32_t GFX_ul_Bar_GeomStandard(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha);
uint32_t GFX_ul_Bar_GeomFixedQuad(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha);
uint32_t GFX_ul_Bar_GeomScalableQuad(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha);
uint32_t GFX_ul_Bar_GeomSpecialBackground(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha);
uint32_t GFX_ul_Bar_GeomDialogBoxBorder(const GFX_tdst_Bar_* bar, float x, float y, float w, float h, uint32_t alpha);
