// The effect kind table: each kind's create, render and destroy, its
// initial node flags and its numbered parameters with the record fields they
// set. This table is the one place a kind registers; a kind without a
// Create cannot be made. Read-only.
#include <cstddef>

#include "render/effects/gfx_bar.h"
#include "render/effects/gfx_carte.h"
#include "render/effects/gfx_explode.h"
#include "render/effects/gfx_fade.h"
#include "render/effects/gfx_flare.h"
#include "render/effects/gfx_gao.h"
#include "render/effects/gfx_interface.h"
#include "render/effects/gfx_lightning.h"
#include "render/effects/gfx_line.h"
#include "render/effects/gfx_local.h"
#include "render/effects/gfx_pillar.h"
#include "render/effects/gfx_profiler.h"
#include "render/effects/gfx_ripple.h"
#include "render/effects/gfx_sand.h"
#include "render/effects/gfx_speed.h"
#include "render/effects/gfx_sun.h"
#include "render/effects/gfx_zelvar.h"

namespace {

// Builds a constant table that describes the effect kinds by number. One constexpr function per
// kind fills a descriptor with its callbacks, flags and parameter slots, Table picks the function
// for a kind number, and GFX_gast_Kinds stores the results so that the index is the kind. A
// parameter number is the kind times 1000 plus a base for its type, and its distance from the
// first number selects the slot. A slot is a 16-bit byte offset into the record, which may carry
// marker bits for a narrow field or for the kind's own setter, so record offsets must stay clear
// of those bits.
constexpr int16_t Offset(size_t offset) { return static_cast<int16_t>(offset); }
// Float numbers start at the kind times 1000. Kind 24 has its floats from 24000, its ints from
// 24100 and its vectors from 24200, so a hundred floats or a hundred ints fit before the next
// range begins.
constexpr int32_t Floats(int kind) { return kind * 1000; }
constexpr int32_t Ints(int kind) { return kind * 1000 + 100; }
constexpr int32_t Vectors(int kind) { return kind * 1000 + 200; }

#define GFX_F(type, field) Offset(offsetof(type, field))
// Steps by sizeof(float) whatever the field's type, so the colour, material and palette arrays
// that use it must have four-byte elements too.
#define GFX_FA(type, field, i) Offset(offsetof(type, field) + sizeof(float) * (i))

using Flare = GFX_tdst_Flare_;
using Simple = GFX_tdst_SimpleFlare_;
using Complex = GFX_tdst_ComplexFlare_;
// Points two bytes into ul_Flags and marks the slot as 16 bits wide. On a little-endian machine
// that is the upper half of the word, so setting this parameter leaves the lower half of the flags
// alone.
constexpr int16_t kFlareUpperFlags = static_cast<int16_t>(Offset(offsetof(Flare, ul_Flags) + 2) | GFX_Cw_Int16);

// Mixes offsets of the common flare record with offsets of the simple one. Both are applied to the
// same record, so the simple record must begin with the common fields.
constexpr GFX_tdst_Kind_ SimpleFlare() {
    GFX_tdst_Kind_ k{};
    k.pfn_Create = &GFX_Flare_CreateSimple;
    k.pfn_Render = &GFX_Flare_Render;
    k.l_ParamfFirst = Floats(GFX_Flare);
    k.l_ParamfNumber = 3;
    // The slot index is the public parameter number less the first one, so reordering these lines
    // would change what existing callers set.
    k.aw_ParamfOffset[0] = GFX_F(Flare, f_Size);
    k.aw_ParamfOffset[1] = GFX_F(Flare, f_FadeTime);
    k.aw_ParamfOffset[2] = GFX_F(Flare, f_SampleRadius);
    k.l_ParamiFirst = Ints(GFX_Flare);
    k.l_ParamiNumber = 4;
    k.aw_ParamiOffset[0] = kFlareUpperFlags;
    k.aw_ParamiOffset[1] = GFX_F(Flare, ul_Material);
    k.aw_ParamiOffset[2] = GFX_F(Simple, ul_Color);
    k.aw_ParamiOffset[3] = GFX_F(Simple, ul_HiddenColor);
    return k;
}

// Starts from the simple flare and replaces what differs. Render and the first numbers are kept,
// so a complex flare is set through the number range of GFX_Flare, not one of its own.
constexpr GFX_tdst_Kind_ ComplexFlare() {
    GFX_tdst_Kind_ k = SimpleFlare();
    k.pfn_Create = &GFX_Flare_CreateComplex;
    // Three common floats plus nine places and nine sizes. The fixed starts 3 and 12 below hold
    // for nine elements; another GFX_Ci_FlareElements would need new starts and counts.
    k.l_ParamfNumber = 21;
    for (int i = 0; i < GFX_Ci_FlareElements; ++i) {
        k.aw_ParamfOffset[3 + i] = GFX_FA(Complex, af_Place, i);
        k.aw_ParamfOffset[12 + i] = GFX_FA(Complex, af_Size, i);
        // Overwrites the two colour slots copied from the simple flare, whose fields the complex
        // record does not use. Element 4, for example, has its material in int slot 6 and its
        // colour in slot 15.
        k.aw_ParamiOffset[2 + i] = GFX_FA(Complex, aul_Material, i);
        k.aw_ParamiOffset[11 + i] = GFX_FA(Complex, aul_Color, i);
    }
    // Two common ints, nine materials and nine colours.
    k.l_ParamiNumber = 20;
    return k;
}

// The five phase values take the first five float numbers and f_Reserved the sixth, so the
// reserved one still occupies a number. There is no Destroy callback.
constexpr GFX_tdst_Kind_ Fade() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Fade_;
    k.pfn_Create = &GFX_Fade_Create;
    k.pfn_Render = &GFX_i_Fade_Render;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Fade);
    k.l_ParamfNumber = 6;
    for (int i = 0; i < 5; ++i) k.aw_ParamfOffset[i] = GFX_FA(R, af_Phase, i);
    k.aw_ParamfOffset[5] = GFX_F(R, f_Reserved);
    k.l_ParamiFirst = Ints(GFX_Fade);
    k.l_ParamiNumber = 2;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Color0);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Color1);
    return k;
}

// Every parameter is a plain offset, so no setter of its own is needed. ul_Flags is the first int
// here, ahead of the two colours.
constexpr GFX_tdst_Kind_ BorderFade() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_BorderFade_;
    k.pfn_Create = &GFX_BorderFade_Create;
    k.pfn_Render = &GFX_i_BorderFade_Render;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_BorderFade);
    k.l_ParamfNumber = 12;
    // The position in this list is the parameter number: f_Left is the first number, f_Delay the
    // first plus 4 and f_Thickness the first plus 11. New entries belong at the end, with the
    // array size, the count and the loop bound raised together.
    const int16_t floats[12] = {GFX_F(R, f_Left),   GFX_F(R, f_Top),     GFX_F(R, f_Right), GFX_F(R, f_Bottom),
                                GFX_F(R, f_Delay),  GFX_F(R, f_FadeIn),  GFX_F(R, f_FadeOut), GFX_F(R, f_InsetX),
                                GFX_F(R, f_InsetY), GFX_F(R, f_ArmX),    GFX_F(R, f_ArmY),  GFX_F(R, f_Thickness)};
    for (int i = 0; i < 12; ++i) k.aw_ParamfOffset[i] = floats[i];
    k.l_ParamiFirst = Ints(GFX_BorderFade);
    k.l_ParamiNumber = 3;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Flags);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_BorderColor);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_BracketColor);
    return k;
}

// Laid out like the fade, but with four phase values instead of five and a single colour.
constexpr GFX_tdst_Kind_ Diaphragm() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Diaphragm_;
    k.pfn_Create = &GFX_Diaphragm_Create;
    k.pfn_Render = &GFX_i_Diaphragm_Render;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Diaphragm);
    k.l_ParamfNumber = 4;
    for (int i = 0; i < 4; ++i) k.aw_ParamfOffset[i] = GFX_FA(R, af_Phase, i);
    k.l_ParamiFirst = Ints(GFX_Diaphragm);
    k.l_ParamiNumber = 1;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Color);
    return k;
}

// Unlike the two flare kinds above, this one has its own number range, its own render function and
// initial flags.
constexpr GFX_tdst_Kind_ AnotherFlare() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_AnotherFlare_;
    k.pfn_Create = &GFX_AnotherFlare_Create;
    k.pfn_Render = &GFX_i_AnotherFlare_Render;
    k.uw_InitialFlags = GFX_Cuw_Shown | GFX_Cuw_Pass0Transparent | GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_AnotherFlare);
    k.l_ParamfNumber = 3;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Width);
    k.aw_ParamfOffset[1] = GFX_F(R, f_StretchLimit);
    k.aw_ParamfOffset[2] = GFX_F(R, f_Length);
    k.l_ParamiFirst = Ints(GFX_AnotherFlare);
    k.l_ParamiNumber = 3;
    // Reserved fields sit on both sides of the colour, so the colour is the second int number, not
    // the first.
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Reserved0);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Color);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_Reserved1);
    return k;
}

// The three floats are numbered in the order fade in, hold, fade out. Unlike the plain fade, the
// node starts with GFX_Cuw_Shown set.
constexpr GFX_tdst_Kind_ TransitionFade() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_TransitionFade_;
    k.pfn_Create = &GFX_TransitionFade_Create;
    k.pfn_Render = &GFX_i_TransitionFade_Render;
    k.uw_InitialFlags = GFX_Cuw_Shown | GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_TransitionFade);
    k.l_ParamfNumber = 3;
    k.aw_ParamfOffset[0] = GFX_F(R, f_FadeIn);
    k.aw_ParamfOffset[1] = GFX_F(R, f_Hold);
    k.aw_ParamfOffset[2] = GFX_F(R, f_FadeOut);
    k.l_ParamiFirst = Ints(GFX_TransitionFade);
    k.l_ParamiNumber = 1;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Color);
    return k;
}

// Has a Destroy callback but no setter callback.
constexpr GFX_tdst_Kind_ Zelvar() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_ZelvarEffect_;
    k.pfn_Create = &GFX_ZelvarEffects_Create;
    k.pfn_Render = &GFX_i_ZelvarEffects_Render;
    k.pfn_Destroy = &GFX_ZelvarEffects_Destroy;
    k.uw_InitialFlags = GFX_Cuw_Shown | GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Zelvar);
    k.l_ParamfNumber = 1;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Variation);
    k.l_ParamiFirst = Ints(GFX_Zelvar);
    k.l_ParamiNumber = 2;
    // The command has a plain offset, so setting it stores a word in the record and calls no code
    // of this kind.
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Command);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Mode);
    return k;
}

// Sets no initial flags, so the node does not get GFX_Cuw_Shown from here, unlike the interface
// kind.
constexpr GFX_tdst_Kind_ Bar() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Bar_;
    k.pfn_Create = &GFX_Bar_Create;
    k.pfn_Render = &GFX_i_Bar_Render;
    k.pfn_Destroy = &GFX_Bar_Destroy;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Bar);
    k.l_ParamfNumber = 6;
    // Four values for the rectangle come first, then fill and alpha as the fifth and sixth
    // numbers.
    const int16_t floats[6] = {GFX_F(R, f_Left),  GFX_F(R, f_Top),  GFX_F(R, f_Width),
                               GFX_F(R, f_Height), GFX_F(R, f_Fill), GFX_F(R, f_Alpha)};
    for (int i = 0; i < 6; ++i) k.aw_ParamfOffset[i] = floats[i];
    k.l_ParamiFirst = Ints(GFX_Bar);
    k.l_ParamiNumber = 2;
    k.aw_ParamiOffset[0] = GFX_F(R, l_MaterialA);
    k.aw_ParamiOffset[1] = GFX_F(R, l_MaterialB);
    return k;
}

// One float is the whole parameter set. The int and vector ranges are left at the descriptor's
// defaults, and so is b_ResultUsed, as for the flares, the sun and the line.
constexpr GFX_tdst_Kind_ Gao() {
    GFX_tdst_Kind_ k{};
    k.pfn_Create = &GFX_Gao_Create;
    k.pfn_Render = &GFX_Gao_Render;
    k.uw_InitialFlags = GFX_Cuw_Shown;
    k.l_ParamfFirst = Floats(GFX_Gao);
    k.l_ParamfNumber = 1;
    k.aw_ParamfOffset[0] = GFX_F(GFX_tdst_Gao_, f_Word);
    return k;
}

// Has no float parameters. The first int goes through GFX_Str_Seti, while the two colours are
// plain fields.
constexpr GFX_tdst_Kind_ Str() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Str_;
    k.pfn_Create = &GFX_Str_Create;
    k.pfn_Render = &GFX_i_Str_Render;
    k.pfn_Destroy = &GFX_Str_Destroy;
    k.pfn_Seti = &GFX_Str_Seti;
    k.uw_InitialFlags = GFX_Cuw_Shown | GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamiFirst = Ints(GFX_Str);
    k.l_ParamiNumber = 3;
    // The marker stands alone, with no offset, so the slot names no field and the work is left to
    // pfn_Seti. A kind that uses this in an int slot must also set that callback.
    k.aw_ParamiOffset[0] = GFX_Cw_Own;
    k.aw_ParamiOffset[1] = GFX_F(R, ul_TopColor);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_BottomColor);
    return k;
}

// Combines the slot forms: a run of floats, one int for its own setter, plain words and a byte.
constexpr GFX_tdst_Kind_ Sun() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Sun_;
    k.pfn_Create = &GFX_Sun_Create;
    k.pfn_Render = &GFX_Sun_Render;
    k.pfn_Seti = &GFX_Sun_Seti;
    k.uw_InitialFlags = GFX_Cuw_Shown;
    k.l_ParamfFirst = Floats(GFX_Sun);
    k.l_ParamfNumber = 14;
    // Treats fourteen float members as one array that begins at f_JitterA. They must stay adjacent
    // and in order in the record: the last number lands 13 * 4 = 52 bytes after f_JitterA, and a
    // member put between them would shift the rest.
    for (int i = 0; i < 14; ++i) k.aw_ParamfOffset[i] = GFX_FA(R, f_JitterA, i);
    k.l_ParamiFirst = Ints(GFX_Sun);
    k.l_ParamiNumber = 5;
    k.aw_ParamiOffset[0] = GFX_Cw_Own;
    k.aw_ParamiOffset[1] = GFX_F(R, ul_RayCount);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_Color);
    k.aw_ParamiOffset[3] = GFX_F(R, ul_Flags);
    // Neighbouring slots are whole words; the next one needs the 8-bit mark because uc_Hidden is a
    // single byte and a full word would run over the bytes behind it.
    k.aw_ParamiOffset[4] = static_cast<int16_t>(GFX_F(R, uc_Hidden) | GFX_Cw_Int8);
    return k;
}

// The first kind here with vector parameters: start, end and up direction, numbered from the kind
// times 1000 plus 200. It has no Destroy and sets no initial flags.
constexpr GFX_tdst_Kind_ Line() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Line_;
    k.pfn_Create = &GFX_Line_Create;
    k.pfn_Render = &GFX_Line_Render;
    k.l_ParamfFirst = Floats(GFX_Line);
    k.l_ParamfNumber = 2;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Width);
    k.aw_ParamfOffset[1] = GFX_F(R, f_Reserved);
    k.l_ParamiFirst = Ints(GFX_Line);
    k.l_ParamiNumber = 1;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Color);
    k.l_ParamvFirst = Vectors(GFX_Line);
    k.l_ParamvNumber = 3;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Start);
    k.aw_ParamvOffset[1] = GFX_F(R, st_End);
    k.aw_ParamvOffset[2] = GFX_F(R, st_Up);
    return k;
}

// Takes the same three vectors in the same order as the line, but in its own number range, and
// adds a Destroy callback.
constexpr GFX_tdst_Kind_ Lightning() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Lightning_;
    k.pfn_Create = &GFX_Lightning_Create;
    k.pfn_Render = &GFX_i_Lightning_Render;
    k.pfn_Destroy = &GFX_Lightning_Destroy;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Lightning);
    k.l_ParamfNumber = 6;
    // f_Elapsed is among the settable values, so a caller can move the effect's clock as well as
    // the times it is compared with. It is the third float number, before the grow, shrink and end
    // times.
    const int16_t floats[6] = {GFX_F(R, f_Width),    GFX_F(R, f_Amplitude),   GFX_F(R, f_Elapsed),
                               GFX_F(R, f_GrowTime), GFX_F(R, f_ShrinkStart), GFX_F(R, f_EndTime)};
    for (int i = 0; i < 6; ++i) k.aw_ParamfOffset[i] = floats[i];
    k.l_ParamiFirst = Ints(GFX_Lightning);
    k.l_ParamiNumber = 3;
    // A plain offset: a new point count changes this field alone, as no setter of this kind runs.
    k.aw_ParamiOffset[0] = GFX_F(R, ul_PointCount);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Flags);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_Color);
    k.l_ParamvFirst = Vectors(GFX_Lightning);
    k.l_ParamvNumber = 3;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Start);
    k.aw_ParamvOffset[1] = GFX_F(R, st_End);
    k.aw_ParamvOffset[2] = GFX_F(R, st_Up);
    return k;
}

// The first int goes through GFX_Ripple_Seti; the floats and both colours are plain fields. The
// initial flags match those of AnotherFlare.
constexpr GFX_tdst_Kind_ Ripple() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Ripple_;
    k.pfn_Create = &GFX_Ripple_Create;
    k.pfn_Render = &GFX_i_Ripple_Render;
    k.pfn_Destroy = &GFX_Ripple_Destroy;
    k.pfn_Seti = &GFX_Ripple_Seti;
    k.uw_InitialFlags = GFX_Cuw_Shown | GFX_Cuw_Pass0Transparent | GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Ripple);
    k.l_ParamfNumber = 4;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Life);
    k.aw_ParamfOffset[1] = GFX_F(R, f_Growth);
    k.aw_ParamfOffset[2] = GFX_F(R, f_Interval);
    k.aw_ParamfOffset[3] = GFX_F(R, f_Drift);
    k.l_ParamiFirst = Ints(GFX_Ripple);
    k.l_ParamiNumber = 3;
    k.aw_ParamiOffset[0] = GFX_Cw_Own;
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Color);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_EndColor);
    return k;
}

// Uses no record offsets at all: the five ints carry just the marker and go to GFX_Pillar_Seti.
constexpr GFX_tdst_Kind_ Pillar() {
    GFX_tdst_Kind_ k{};
    k.pfn_Create = &GFX_Pillar_Create;
    k.pfn_Render = &GFX_i_Pillar_Render;
    k.pfn_Destroy = &GFX_Pillar_Destroy;
    k.pfn_Seti = &GFX_Pillar_Seti;
    k.pfn_Setf = &GFX_Pillar_Setf;
    k.uw_InitialFlags = GFX_Cuw_Shown;
    k.b_ResultUsed = true;
    // Goes with the missing float range below: floats have a setter here but no first number,
    // count or slots. This is the one kind that sets this field, and also the one that sets
    // b_AddOnlyUnsorted.
    k.b_SetfTakesAll = true;
    k.b_AddOnlyUnsorted = true;
    k.l_ParamiFirst = Ints(GFX_Pillar);
    k.l_ParamiNumber = 5;
    for (int i = 0; i < 5; ++i) k.aw_ParamiOffset[i] = GFX_Cw_Own;
    return k;
}

// Floats and ints go to the kind's own setters, twenty numbers of each, while the seven vectors
// are plain offsets and need no pfn_Setv.
constexpr GFX_tdst_Kind_ Explode() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Explode_;
    k.pfn_Create = &GFX_Explode_Create;
    k.pfn_Render = &GFX_i_Explode_Render;
    k.pfn_Destroy = &GFX_Explode_Destroy;
    k.pfn_Seti = &GFX_Explode_Seti;
    k.pfn_Setf = &GFX_Explode_Setf;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Explode);
    k.l_ParamfNumber = 20;
    // Each of the twenty slots needs the marker. One left unmarked would read as a plain offset
    // into the record.
    for (int i = 0; i < 20; ++i) k.aw_ParamfOffset[i] = GFX_Cw_Own;
    k.l_ParamiFirst = Ints(GFX_Explode);
    k.l_ParamiNumber = 20;
    for (int i = 0; i < 20; ++i) k.aw_ParamiOffset[i] = GFX_Cw_Own;
    k.l_ParamvFirst = Vectors(GFX_Explode);
    k.l_ParamvNumber = 7;
    // The list order gives the vector numbers: the centre with its velocity and damping takes the
    // first three, and st_VelocityDamping is the first plus 6.
    const int16_t vectors[7] = {GFX_F(R, st_Centre),       GFX_F(R, st_CentreVelocity), GFX_F(R, st_CentreDamping),
                                GFX_F(R, st_Drift),        GFX_F(R, st_DirectionMin),   GFX_F(R, st_DirectionMax),
                                GFX_F(R, st_VelocityDamping)};
    for (int i = 0; i < 7; ++i) k.aw_ParamvOffset[i] = vectors[i];
    return k;
}

// Built from plain fields throughout, so it has a Destroy callback but no setters.
constexpr GFX_tdst_Kind_ Spark() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Spark_;
    k.pfn_Create = &GFX_Spark_Create;
    k.pfn_Render = &GFX_i_Spark_Render;
    k.pfn_Destroy = &GFX_Spark_Destroy;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Spark);
    k.l_ParamfNumber = 11;
    // Minimum and maximum are numbered side by side: speed at 1 and 2, life at 5 and 6, afterlife
    // at 9 and 10, counted from the first float number. No setter checks or orders a pair as it is
    // stored.
    const int16_t floats[11] = {GFX_F(R, f_Cone),         GFX_F(R, f_SpeedMin),     GFX_F(R, f_SpeedMax),
                                GFX_F(R, f_Damping),      GFX_F(R, f_MaxLength),    GFX_F(R, f_LifeMin),
                                GFX_F(R, f_LifeMax),      GFX_F(R, f_LengthFactor), GFX_F(R, f_Interval),
                                GFX_F(R, f_AfterlifeMin), GFX_F(R, f_AfterlifeMax)};
    for (int i = 0; i < 11; ++i) k.aw_ParamfOffset[i] = floats[i];
    k.l_ParamiFirst = Ints(GFX_Spark);
    k.l_ParamiNumber = 3;
    // Stored as a plain word, so changing the maximum runs no code of this kind.
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Max);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Color);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_Flags);
    k.l_ParamvFirst = Vectors(GFX_Spark);
    k.l_ParamvNumber = 3;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Pos);
    k.aw_ParamvOffset[1] = GFX_F(R, st_Direction);
    k.aw_ParamvOffset[2] = GFX_F(R, st_Acceleration);
    return k;
}

// As with the explosion, floats and ints go to the kind's setters and vectors are written by
// offset. The position and the two velocity bounds are therefore plain record fields.
constexpr GFX_tdst_Kind_ SandGenerator() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_SandGenerator_;
    k.pfn_Create = &GFX_SandGenerator_Create;
    k.pfn_Render = &GFX_i_SandGenerator_Render;
    k.pfn_Destroy = &GFX_SandGenerator_Destroy;
    k.pfn_Seti = &GFX_SandGenerator_Seti;
    k.pfn_Setf = &GFX_SandGenerator_Setf;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_SandGenerator);
    k.l_ParamfNumber = 6;
    for (int i = 0; i < 6; ++i) k.aw_ParamfOffset[i] = GFX_Cw_Own;
    k.l_ParamiFirst = Ints(GFX_SandGenerator);
    k.l_ParamiNumber = 3;
    for (int i = 0; i < 3; ++i) k.aw_ParamiOffset[i] = GFX_Cw_Own;
    k.l_ParamvFirst = Vectors(GFX_SandGenerator);
    k.l_ParamvNumber = 3;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Pos);
    k.aw_ParamvOffset[1] = GFX_F(R, st_VMin);
    k.aw_ParamvOffset[2] = GFX_F(R, st_VMax);
    return k;
}

// The ints are mixed: the first and fourth go to GFX_Smoke_Seti, and the two colours between them
// are plain offsets. The floats and vectors need no setter.
constexpr GFX_tdst_Kind_ Smoke() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Smoke_;
    k.pfn_Create = &GFX_Smoke_Create;
    k.pfn_Render = &GFX_i_Smoke_Render;
    k.pfn_Destroy = &GFX_Smoke_Destroy;
    k.pfn_Seti = &GFX_Smoke_Seti;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Smoke);
    k.l_ParamfNumber = 4;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Lifetime);
    k.aw_ParamfOffset[1] = GFX_F(R, f_Damping);
    k.aw_ParamfOffset[2] = GFX_F(R, f_StartSize);
    k.aw_ParamfOffset[3] = GFX_F(R, f_EndSize);
    k.l_ParamiFirst = Ints(GFX_Smoke);
    k.l_ParamiNumber = 4;
    k.aw_ParamiOffset[0] = GFX_Cw_Own;
    k.aw_ParamiOffset[1] = GFX_F(R, ul_StartColor);
    k.aw_ParamiOffset[2] = GFX_F(R, ul_EndColor);
    k.aw_ParamiOffset[3] = GFX_Cw_Own;
    k.l_ParamvFirst = Vectors(GFX_Smoke);
    k.l_ParamvNumber = 2;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Pos);
    k.aw_ParamvOffset[1] = GFX_F(R, st_Vel);
    return k;
}

// Has no vector range, because the position is an array of three floats. Its coordinates take the
// first three float numbers and are set one at a time, with lifetime and width following at 3 and
// 4.
constexpr GFX_tdst_Kind_ Speed() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Speed_;
    k.pfn_Create = &GFX_Speed_Create;
    k.pfn_Render = &GFX_i_Speed_Render;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Speed);
    k.l_ParamfNumber = 5;
    for (int i = 0; i < 3; ++i) k.aw_ParamfOffset[i] = GFX_FA(R, af_Pos, i);
    k.aw_ParamfOffset[3] = GFX_F(R, f_Lifetime);
    k.aw_ParamfOffset[4] = GFX_F(R, f_Width);
    k.l_ParamiFirst = Ints(GFX_Speed);
    k.l_ParamiNumber = 1;
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Color);
    return k;
}

// Named apart from Table, the function below that picks a descriptor by kind number. This kind has
// no float parameters.
constexpr GFX_tdst_Kind_ TableKind() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Table_;
    k.pfn_Create = &GFX_Table_Create;
    k.pfn_Render = &GFX_i_Table_Render;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    k.l_ParamiFirst = Ints(GFX_Table);
    // Three narrow fields and eight palette entries, so the last palette entry is the first int
    // number plus 10.
    k.l_ParamiNumber = 11;
    // The three fields differ in width, so the marks must follow the record: 16 bits for uw_Word,
    // 8 bits for the row and column counts.
    k.aw_ParamiOffset[0] = static_cast<int16_t>(GFX_F(R, uw_Word) | GFX_Cw_Int16);
    k.aw_ParamiOffset[1] = static_cast<int16_t>(GFX_F(R, c_Rows) | GFX_Cw_Int8);
    k.aw_ParamiOffset[2] = static_cast<int16_t>(GFX_F(R, c_Columns) | GFX_Cw_Int8);
    for (int i = 0; i < 8; ++i) k.aw_ParamiOffset[3 + i] = GFX_FA(R, aul_Palette, i);
    k.l_ParamvFirst = Vectors(GFX_Table);
    k.l_ParamvNumber = 1;
    k.aw_ParamvOffset[0] = GFX_F(R, st_Origin);
    return k;
}

// Uses offsets into two different structures: R is the effect's record and T a trail it holds. The
// marker tells them apart.
constexpr GFX_tdst_Kind_ Water() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Water2_;
    using T = GFX_tdst_WaterTrail_;
    k.pfn_Create = &GFX_Water2_Create;
    k.pfn_Render = &GFX_i_Water2_Render;
    k.pfn_Destroy = &GFX_Water2_Destroy;
    k.pfn_Seti = &GFX_Water2_Seti;
    k.pfn_Setf = &GFX_Water2_Setf;
    k.pfn_Setv = &GFX_Water2_Setv;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    // The trail's members: the own setters write the last trail.
    constexpr auto Own = [](int16_t offset) { return static_cast<int16_t>(offset | GFX_Cw_Own); };
    k.l_ParamfFirst = Floats(GFX_Water);
    k.l_ParamfNumber = 4;
    // The offset is counted from the start of a trail, and the marker sends the write to
    // GFX_Water2_Setf. Without the marker the same offset would be applied to the effect's record
    // and hit an unrelated field.
    k.aw_ParamfOffset[0] = Own(GFX_F(T, f_Lifetime));
    k.aw_ParamfOffset[1] = Own(GFX_F(T, f_StartWidth));
    k.aw_ParamfOffset[2] = Own(GFX_F(T, f_EndWidth));
    k.aw_ParamfOffset[3] = Own(GFX_F(T, f_SideFactor));
    k.l_ParamiFirst = Ints(GFX_Water);
    k.l_ParamiNumber = 4;
    // These two are the plain fields of the effect's own record. The next slot has the marker and
    // no offset, and the colour after it belongs to a trail again.
    k.aw_ParamiOffset[0] = GFX_F(R, ul_Capacity);
    k.aw_ParamiOffset[1] = GFX_F(R, ul_Word);
    k.aw_ParamiOffset[2] = GFX_Cw_Own;
    k.aw_ParamiOffset[3] = Own(GFX_F(T, ul_Color));
    k.l_ParamvFirst = Vectors(GFX_Water);
    k.l_ParamvNumber = 2;
    k.aw_ParamvOffset[0] = Own(GFX_F(T, st_Pos));
    k.aw_ParamvOffset[1] = Own(GFX_F(T, st_Vel));
    return k;
}

// Has the widest range of parameters here, with own setters for floats, ints and vectors.
constexpr GFX_tdst_Kind_ Profiler() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Profiler_;
    k.pfn_Create = &GFX_Profiler_Create;
    k.pfn_Render = &GFX_i_Profiler_Render;
    k.pfn_Destroy = &GFX_Profiler_Destroy;
    k.pfn_Seti = &GFX_Profiler_Seti;
    k.pfn_Setf = &GFX_Profiler_Setf;
    k.pfn_Setv = &GFX_Profiler_Setv;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Profiler);
    k.l_ParamfNumber = 20;
    for (int i = 0; i < 20; ++i) k.aw_ParamfOffset[i] = GFX_Cw_Own;
    k.l_ParamiFirst = Ints(GFX_Profiler);
    k.l_ParamiNumber = 20;
    for (int i = 0; i < 20; ++i) k.aw_ParamiOffset[i] = GFX_Cw_Own;
    k.l_ParamvFirst = Vectors(GFX_Profiler);
    k.l_ParamvNumber = 10;
    // The first five vectors are plain fields of the record and bypass GFX_Profiler_Setv; numbers
    // 5 to 9 after the first go through it. The two loops must together cover the ten slots
    // counted above.
    const int16_t frame[5] = {GFX_F(R, st_X), GFX_F(R, st_Y), GFX_F(R, st_T), GFX_F(R, st_Origin), GFX_F(R, st_Damping)};
    for (int i = 0; i < 5; ++i) k.aw_ParamvOffset[i] = frame[i];
    for (int i = 5; i < 10; ++i) k.aw_ParamvOffset[i] = GFX_Cw_Own;
    return k;
}

// Exposes no item through a parameter number. The slots hold owned pointers, which
// GFX_Interface_AddItem fills, so they must not be given offsets here.
constexpr GFX_tdst_Kind_ Interface() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Interface_;
    k.pfn_Create = &GFX_Interface_Create;
    k.pfn_Render = &GFX_i_Interface_Render;
    k.pfn_Destroy = &GFX_Interface_Destroy;
    k.uw_InitialFlags = GFX_Cuw_Shown;
    // The render function returns 1 on every path, and GFX_Cuw_FreeWhenFinished is not among the
    // initial flags.
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Interface);
    k.l_ParamfNumber = 2;
    k.aw_ParamfOffset[0] = GFX_FA(R, af_Reserved, 0);
    k.aw_ParamfOffset[1] = GFX_FA(R, af_Reserved, 1);
    return k;
}

// Registers a full set of callbacks although its Create returns null. The kind is therefore
// listed, unlike a number that falls to the default case of Table, and an add fails when Create is
// called.
constexpr GFX_tdst_Kind_ Desintegrate() {
    GFX_tdst_Kind_ k{};
    k.pfn_Create = &GFX_Desintegrate_Create;
    k.pfn_Render = &GFX_i_Desintegrate_Render;
    k.pfn_Destroy = &GFX_Desintegrate_Destroy;
    k.uw_InitialFlags = GFX_Cuw_FreeWhenFinished;
    k.b_ResultUsed = true;
    // Seven float parameters with no record to write: never reached, as
    // no desintegrate effect is ever made.
    k.l_ParamfFirst = Floats(GFX_Desintegrate);
    // With a count of zero there are no slots to fill, so none is given an offset.
    k.l_ParamfNumber = 0;
    return k;
}

// The floats are plain fields, the vectors go to GFX_Carte_Setv, and the ints are split between
// GFX_Carte_Seti and the record.
constexpr GFX_tdst_Kind_ Carte() {
    GFX_tdst_Kind_ k{};
    using R = GFX_tdst_Carte_;
    k.pfn_Create = &GFX_Carte_Create;
    k.pfn_Render = &GFX_i_Carte_Render;
    k.pfn_Destroy = &GFX_Carte_Destroy;
    k.pfn_Seti = &GFX_Carte_Seti;
    k.pfn_Setv = &GFX_Carte_Setv;
    k.b_ResultUsed = true;
    k.l_ParamfFirst = Floats(GFX_Carte);
    k.l_ParamfNumber = 4;
    k.aw_ParamfOffset[0] = GFX_F(R, f_Zoom);
    k.aw_ParamfOffset[1] = GFX_F(R, f_BlinkPeriod);
    k.aw_ParamfOffset[2] = GFX_F(R, f_FadeTime);
    k.aw_ParamfOffset[3] = GFX_F(R, f_FadeTimer);
    k.l_ParamiFirst = Ints(GFX_Carte);
    k.l_ParamiNumber = 6;
    // The first three ints belong to the setter; the zone mask is a plain word, and the last two
    // are single bytes that need the 8-bit mark.
    for (int i = 0; i < 3; ++i) k.aw_ParamiOffset[i] = GFX_Cw_Own;
    k.aw_ParamiOffset[3] = GFX_F(R, ul_ZoneMask);
    k.aw_ParamiOffset[4] = static_cast<int16_t>(GFX_F(R, uc_CornerRotation) | GFX_Cw_Int8);
    k.aw_ParamiOffset[5] = static_cast<int16_t>(GFX_F(R, uc_BlinkZone) | GFX_Cw_Int8);
    k.l_ParamvFirst = Vectors(GFX_Carte);
    k.l_ParamvNumber = 7;
    for (int i = 0; i < 7; ++i) k.aw_ParamvOffset[i] = GFX_Cw_Own;
    return k;
}

// Maps a kind number to its descriptor at compile time. The order of the cases has no effect, but
// a new kind needs a case here, or its entry stays a default one.
constexpr GFX_tdst_Kind_ Table(int kind) {
    switch (kind) {
    case GFX_Line: return Line();
    case GFX_Lightning: return Lightning();
    case GFX_Ripple: return Ripple();
    case GFX_Explode: return Explode();
    case GFX_Spark: return Spark();
    case GFX_SandGenerator: return SandGenerator();
    case GFX_Smoke: return Smoke();
    case GFX_Speed: return Speed();
    case GFX_Table: return TableKind();
    case GFX_Water: return Water();
    case GFX_Profiler: return Profiler();
    case GFX_Interface: return Interface();
    case GFX_Carte: return Carte();
    case GFX_Desintegrate: return Desintegrate();
    case GFX_Pillar: return Pillar();
    case GFX_Flare: return SimpleFlare();
    case GFX_ComplexFlare: return ComplexFlare();
    case GFX_Fade: return Fade();
    case GFX_BorderFade: return BorderFade();
    case GFX_Diaphragm: return Diaphragm();
    case GFX_AnotherFlare: return AnotherFlare();
    case GFX_Gao: return Gao();
    case GFX_Sun: return Sun();
    case GFX_Str: return Str();
    case GFX_Bar: return Bar();
    case GFX_TransitionFade: return TransitionFade();
    case GFX_Zelvar: return Zelvar();
    // Gives a number without a case a default descriptor, so the table has no gaps. The 27 cases
    // cannot cover the 28 numbers asked for below, so at least one entry comes from here.
    default: return GFX_tdst_Kind_{};
    }
}

#undef GFX_F
#undef GFX_FA

}  // namespace

// The argument must equal the position, because the table is indexed by kind number. A kind
// numbered 28 or above needs another Table call at the end; fewer calls than GFX_KindEnd would
// still compile and leave the last entries default, while more would not compile.
const GFX_tdst_Kind_ GFX_gast_Kinds[GFX_KindEnd] = {
    Table(0),  Table(1),  Table(2),  Table(3),  Table(4),  Table(5),  Table(6),  Table(7),  Table(8),  Table(9),
    Table(10), Table(11), Table(12), Table(13), Table(14), Table(15), Table(16), Table(17), Table(18), Table(19),
    Table(20), Table(21), Table(22), Table(23), Table(24), Table(25), Table(26), Table(27)};
