// After-effect parameters and the fixed order in which Before2D runs the
// effects the GX layer draws. Static state, main thread only.
#include "render/model/gdi_aftereffects.h"

#include <cmath>

#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_modules.h"

using AE = GDI_AfterEffects;

// Stores which full-screen effects are on and with what values, and passes those values to
// installed drawing callbacks around the 2-D pass. SetState switches bits and SetParameter writes
// values, finding the static behind a (bit, index) pair in kParameters; the two are independent,
// so a value may be set before or after its effect is switched on. Before2D flushes the glow list,
// then tests one effect after another and calls those that apply. Reset walks the same table, so
// the statics, the table and Reset must stay in step.
void (*AE::m_preBefore2D_CB)() = nullptr;
void (*AE::m_postBefore2D_CB)() = nullptr;
void (*AE::m_preAfter2D_CB)() = nullptr;
void (*AE::m_postAfter2D_CB)() = nullptr;
void (*AE::m_DepthBlur_CB)(float, float, float) = nullptr;
void (*AE::m_MotionBlur_CB)(float) = nullptr;
void (*AE::m_Blur_CB)(float) = nullptr;
void (*AE::m_MotionSmooth_CB)(float, float) = nullptr;
void (*AE::m_ZoomSmooth_CB)(float, float, float, int32_t) = nullptr;
void (*AE::m_RotateSmooth_CB)(float) = nullptr;
void (*AE::m_Remanence_CB)(float) = nullptr;
void (*AE::m_Brightness_CB)(float) = nullptr;
void (*AE::m_Contrast_CB)(float) = nullptr;
void (*AE::m_ColorBalance_CB)(float, float) = nullptr;
void (*AE::m_Pinch_CB)(float, float, float, float, float, float, float, float, float, float, float) = nullptr;
void (*AE::m_Monochromatic_CB)(float, float, float) = nullptr;
void (*AE::m_BigBlur_CB)(float, int32_t) = nullptr;
void (*AE::m_GodRay_CB)(float, MATH_tdst_Vector_&) = nullptr;
void (*AE::m_Glow_CB)(float, float, float) = nullptr;

// One bit per effect, and several may be set at once. A set bit alone draws nothing: Before2D also
// needs the effect's callback and, for many effects, a non-zero factor.
uint32_t AE::m_status = 0;
int32_t AE::m_ambianceFrozen = 0;
int32_t AE::m_ambianceInGameEdit = 0;

float AE::DepthBlur_ZStart = 0, AE::DepthBlur_ZEnd = 0, AE::DepthBlur_Factor = 0;
float AE::MotionBlur_Factor = 0;
float AE::Blur_Factor = 0;
float AE::MotionSmooth_FactorX = 0, AE::MotionSmooth_FactorY = 0;
float AE::ZoomSmooth_Factor = 0, AE::ZoomSmooth_XCenter = 0, AE::ZoomSmooth_YCenter = 0;
int32_t AE::ZoomSmooth_RotMode = 0;
float AE::RotateSmooth_Factor = 0;
float AE::Remanence_Factor = 0;
// Starts at 0.5, and Before2D has no zero test for it, so a stored 0 still reaches the callback.
// Reset has to name this default again after its zeroing loop.
float AE::Brightness_Factor = 0.5f;
float AE::Contrast_Factor = 0.5f;
uint8_t AE::Blur44_Mode = 0;
float AE::ColorBalance_Intensity = 0, AE::ColorBalance_Spectre = 0;
float AE::DepthBlurNear_Factor = 0;
float AE::Pinch_GridSize = 0, AE::Pinch_DX = 0, AE::Pinch_DY = 0, AE::Pinch_CenterOffsetX = 0,
      AE::Pinch_CenterOffsetY = 0, AE::Pinch_Amount = 0, AE::Pinch_Radius = 0, AE::Pinch_BoxSize = 0,
      AE::Pinch_Highlight = 0, AE::Pinch_Opacity = 0, AE::Pinch_ShowGrid = 0;
float AE::RadialBlur_Persistence = 0, AE::RadialBlur_Zoom = 0, AE::RadialBlur_UseMask = 0,
      AE::RadialBlur_Intensity = 0;
float AE::ColorDiffusion_UseAlphaMask = 0, AE::ColorDiffusion_BWDiffusion = 0,
      AE::ColorDiffusion_FirstReductionPower = 0, AE::ColorDiffusion_LowerCutOff = 0,
      AE::ColorDiffusion_ReductionFactor = 0, AE::ColorDiffusion_ColorScale = 0,
      AE::ColorDiffusion_UseFilterOnReduction = 0, AE::ColorDiffusion_FilterBoost = 0;
float AE::SmartBlur_Factor = 0;
float AE::SpiralBlur_XCenter = 0, AE::SpiralBlur_YCenter = 0, AE::SpiralBlur_AngleScale = 0,
      AE::SpiralBlur_AngleMax = 0, AE::SpiralBlur_UVAngleDelta = 0, AE::SpiralBlur_Persistence = 0,
      AE::SpiralBlur_UVZoom = 0, AE::SpiralBlur_AngleOffset = 0, AE::SpiralBlur_AngleOffsetSpeed = 0;
float AE::ColorBurn_Red = 0, AE::ColorBurn_Green = 0, AE::ColorBurn_Blue = 0;
float AE::Highlight_ColorRed = 0, AE::Highlight_ColorGreen = 0, AE::Highlight_ColorBlue = 0,
      AE::Highlight_Factor = 0;
float AE::Monochromatic_Amount = 0, AE::Monochromatic_ColHue = 0, AE::Monochromatic_ColSat = 0;
float AE::Colorize_ColorRed = 0, AE::Colorize_ColorGreen = 0, AE::Colorize_ColorBlue = 0;
float AE::Overlay_Color1Red = 0, AE::Overlay_Color1Green = 0, AE::Overlay_Color1Blue = 0,
      AE::Overlay_Color2Red = 0, AE::Overlay_Color2Green = 0, AE::Overlay_Color2Blue = 0;
float AE::BigBlur_Factor = 0;
// Stored as an integer, so SetParameter(BigBlur, 1, 0.9f) stores 0.
int32_t AE::BigBlur_HQ = 1;
float AE::GodRay_Factor = 0;
// The table lists this as three separate floats, indices 1 to 3 of GodRay, but the callback gets
// one vector by non-const reference, so a callback that writes to it changes the stored direction.
MATH_tdst_Vector_ AE::GodRay_LightDir = {0, 0, 0};
float AE::Glow_Spread = 16.0f, AE::Glow_AdditiveIntensity = 32.0f, AE::Glow_BlurKernel = 1.0f;

namespace {

// Storage type of the static behind a Parameter's void pointer. It must match the static's real
// type, because SetParameter, GetParameter and Reset cast by it: Float on a uint8_t would write
// four bytes over one.
enum class Kind { Float, Int, Byte };

// One (bit, index) pair of the parameter store.
struct Parameter {
    uint32_t bit;
    // Indices need not be contiguous: ZoomSmooth uses 0, 2, 3 and 7, so its index 1 counts as
    // unlisted.
    uint32_t index;
    Kind kind;
    void* value;
    bool readable;  // GetParameter answers it
};

// Each (bit, index) pair may appear only once, since Find returns the first match and would never
// reach a second. A new entry is picked up by SetParameter, GetParameter and Reset with no further
// code, unless its start value is not zero; Reset then needs a line for it.
const Parameter kParameters[] = {
    {AE::DepthBlur, 0, Kind::Float, &AE::DepthBlur_ZStart, true},
    {AE::DepthBlur, 1, Kind::Float, &AE::DepthBlur_ZEnd, true},
    {AE::DepthBlur, 2, Kind::Float, &AE::DepthBlur_Factor, true},
    {AE::MotionBlur, 0, Kind::Float, &AE::MotionBlur_Factor, true},
    {AE::Blur, 0, Kind::Float, &AE::Blur_Factor, true},
    {AE::MotionSmooth, 0, Kind::Float, &AE::MotionSmooth_FactorX, true},
    {AE::MotionSmooth, 1, Kind::Float, &AE::MotionSmooth_FactorY, true},
    {AE::ZoomSmooth, 0, Kind::Float, &AE::ZoomSmooth_Factor, true},
    {AE::ZoomSmooth, 2, Kind::Float, &AE::ZoomSmooth_XCenter, false},
    {AE::ZoomSmooth, 3, Kind::Float, &AE::ZoomSmooth_YCenter, false},
    {AE::ZoomSmooth, 7, Kind::Int, &AE::ZoomSmooth_RotMode, false},
    {AE::RotateSmooth, 0, Kind::Float, &AE::RotateSmooth_Factor, true},
    {AE::Remanence, 0, Kind::Float, &AE::Remanence_Factor, true},
    {AE::Brightness, 0, Kind::Float, &AE::Brightness_Factor, true},
    {AE::Contrast, 0, Kind::Float, &AE::Contrast_Factor, true},
    {AE::Blur44, 0, Kind::Byte, &AE::Blur44_Mode, true},
    {AE::ColorBalance, 0, Kind::Float, &AE::ColorBalance_Intensity, true},
    {AE::ColorBalance, 1, Kind::Float, &AE::ColorBalance_Spectre, true},
    {AE::DepthBlurNear, 0, Kind::Float, &AE::DepthBlurNear_Factor, true},
    {AE::Pinch, 0, Kind::Float, &AE::Pinch_GridSize, true},
    {AE::Pinch, 1, Kind::Float, &AE::Pinch_DX, true},
    {AE::Pinch, 2, Kind::Float, &AE::Pinch_DY, true},
    {AE::Pinch, 3, Kind::Float, &AE::Pinch_CenterOffsetX, true},
    {AE::Pinch, 4, Kind::Float, &AE::Pinch_CenterOffsetY, true},
    {AE::Pinch, 5, Kind::Float, &AE::Pinch_Amount, true},
    {AE::Pinch, 6, Kind::Float, &AE::Pinch_Radius, true},
    {AE::Pinch, 7, Kind::Float, &AE::Pinch_BoxSize, true},
    {AE::Pinch, 8, Kind::Float, &AE::Pinch_Highlight, true},
    {AE::Pinch, 9, Kind::Float, &AE::Pinch_Opacity, true},
    {AE::Pinch, 10, Kind::Float, &AE::Pinch_ShowGrid, true},
    {AE::RadialBlur, 0, Kind::Float, &AE::RadialBlur_Persistence, true},
    {AE::RadialBlur, 1, Kind::Float, &AE::RadialBlur_Zoom, true},
    {AE::RadialBlur, 2, Kind::Float, &AE::RadialBlur_UseMask, true},
    {AE::RadialBlur, 3, Kind::Float, &AE::RadialBlur_Intensity, true},
    {AE::ColorDiffusion, 0, Kind::Float, &AE::ColorDiffusion_UseAlphaMask, true},
    {AE::ColorDiffusion, 1, Kind::Float, &AE::ColorDiffusion_BWDiffusion, true},
    {AE::ColorDiffusion, 2, Kind::Float, &AE::ColorDiffusion_FirstReductionPower, true},
    {AE::ColorDiffusion, 3, Kind::Float, &AE::ColorDiffusion_LowerCutOff, true},
    {AE::ColorDiffusion, 4, Kind::Float, &AE::ColorDiffusion_ReductionFactor, true},
    {AE::ColorDiffusion, 5, Kind::Float, &AE::ColorDiffusion_ColorScale, true},
    {AE::ColorDiffusion, 6, Kind::Float, &AE::ColorDiffusion_UseFilterOnReduction, true},
    {AE::ColorDiffusion, 7, Kind::Float, &AE::ColorDiffusion_FilterBoost, true},
    {AE::SmartBlur, 0, Kind::Float, &AE::SmartBlur_Factor, true},
    {AE::SpiralBlur, 0, Kind::Float, &AE::SpiralBlur_XCenter, true},
    {AE::SpiralBlur, 1, Kind::Float, &AE::SpiralBlur_YCenter, true},
    {AE::SpiralBlur, 2, Kind::Float, &AE::SpiralBlur_AngleScale, true},
    {AE::SpiralBlur, 3, Kind::Float, &AE::SpiralBlur_AngleMax, true},
    {AE::SpiralBlur, 4, Kind::Float, &AE::SpiralBlur_UVAngleDelta, true},
    {AE::SpiralBlur, 5, Kind::Float, &AE::SpiralBlur_Persistence, true},
    {AE::SpiralBlur, 6, Kind::Float, &AE::SpiralBlur_UVZoom, true},
    {AE::SpiralBlur, 7, Kind::Float, &AE::SpiralBlur_AngleOffset, true},
    {AE::SpiralBlur, 8, Kind::Float, &AE::SpiralBlur_AngleOffsetSpeed, true},
    {AE::ColorBurn, 0, Kind::Float, &AE::ColorBurn_Red, true},
    {AE::ColorBurn, 1, Kind::Float, &AE::ColorBurn_Green, true},
    {AE::ColorBurn, 2, Kind::Float, &AE::ColorBurn_Blue, true},
    {AE::Highlight, 0, Kind::Float, &AE::Highlight_ColorRed, true},
    {AE::Highlight, 1, Kind::Float, &AE::Highlight_ColorGreen, true},
    {AE::Highlight, 2, Kind::Float, &AE::Highlight_ColorBlue, true},
    {AE::Highlight, 3, Kind::Float, &AE::Highlight_Factor, true},
    {AE::Monochromatic, 0, Kind::Float, &AE::Monochromatic_Amount, true},
    {AE::Monochromatic, 1, Kind::Float, &AE::Monochromatic_ColHue, true},
    {AE::Monochromatic, 2, Kind::Float, &AE::Monochromatic_ColSat, true},
    {AE::Colorize, 0, Kind::Float, &AE::Colorize_ColorRed, true},
    {AE::Colorize, 1, Kind::Float, &AE::Colorize_ColorGreen, true},
    {AE::Colorize, 2, Kind::Float, &AE::Colorize_ColorBlue, true},
    {AE::Overlay, 0, Kind::Float, &AE::Overlay_Color1Red, true},
    {AE::Overlay, 1, Kind::Float, &AE::Overlay_Color1Green, true},
    {AE::Overlay, 2, Kind::Float, &AE::Overlay_Color1Blue, true},
    {AE::Overlay, 3, Kind::Float, &AE::Overlay_Color2Red, true},
    {AE::Overlay, 4, Kind::Float, &AE::Overlay_Color2Green, true},
    {AE::Overlay, 5, Kind::Float, &AE::Overlay_Color2Blue, true},
    {AE::BigBlur, 0, Kind::Float, &AE::BigBlur_Factor, true},
    {AE::BigBlur, 1, Kind::Int, &AE::BigBlur_HQ, false},
    {AE::GodRay, 0, Kind::Float, &AE::GodRay_Factor, true},
    {AE::GodRay, 1, Kind::Float, &AE::GodRay_LightDir.x, true},
    {AE::GodRay, 2, Kind::Float, &AE::GodRay_LightDir.y, true},
    {AE::GodRay, 3, Kind::Float, &AE::GodRay_LightDir.z, true},
    {AE::Glow, 0, Kind::Float, &AE::Glow_Spread, true},
    {AE::Glow, 1, Kind::Float, &AE::Glow_AdditiveIntensity, true},
    {AE::Glow, 2, Kind::Float, &AE::Glow_BlurKernel, true},
};

const Parameter* Find(uint32_t bit, uint32_t index) {
    // The bit is compared for equality, not masked, so a combination such as 0x3 (DepthBlur with
    // MotionBlur) matches no entry.
    for (const Parameter& p : kParameters)
        if (p.bit == bit && p.index == index) return &p;
    return nullptr;
}

// Truncation toward zero that stays defined for any float: out-of-range
// values saturate, NaN gives 0.
int64_t Truncate(float value, int64_t low, int64_t high) {
    // NaN is the one value not equal to itself. It has to be caught here, because both range tests
    // below are false for it and would let it through to the integer cast, which is undefined for
    // NaN.
    if (!(value == value)) return 0;
    // Double holds INT32_MAX exactly, while float would round 2147483647 up to 2147483648 and
    // shift the upper limit.
    const double t = std::trunc(static_cast<double>(value));
    // The limits are tested before the cast so that it sees only values in range; infinities end
    // here too. With limits 0 and 255, 2.9 gives 2, 300 gives 255 and -1 gives 0; with the int32_t
    // limits, 3e9 gives 2147483647.
    if (t <= static_cast<double>(low)) return low;
    if (t >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(t);
}

}  // namespace

void GDI_AfterEffects::SetState(uint32_t bits, bool on) {
    // Bits outside the argument keep their state: from 0x6, SetState(0x4, false) leaves 0x2, and
    // SetState(0x5, true) gives 0x7.
    m_status &= ~bits;
    if (on) m_status |= bits;
}

// Writes through the entry's pointer, converting by its kind. It neither looks at readable nor
// touches m_status, so entries that GetParameter refuses can still be written, and an effect that
// is off stays off until SetState.
void GDI_AfterEffects::SetParameter(uint32_t bit, uint32_t index, float value) {
    const Parameter* p = Find(bit, index);
    if (p == nullptr) return;
    switch (p->kind) {
        case Kind::Float: *static_cast<float*>(p->value) = value; break;
        case Kind::Int:
            *static_cast<int32_t*>(p->value) =
                static_cast<int32_t>(Truncate(value, INT32_MIN, INT32_MAX));
            break;
        // Saturating at 0 and 255 keeps the narrowing from wrapping: 256 is stored as 255, not as
        // 0.
        case Kind::Byte: *static_cast<uint8_t*>(p->value) = static_cast<uint8_t>(Truncate(value, 0, 255)); break;
    }
}

float GDI_AfterEffects::GetParameter(uint32_t bit, uint32_t index) {
    const Parameter* p = Find(bit, index);
    // An unlisted pair and a write-only one both give 0.0, which is also a legal stored value, so
    // the caller cannot tell the cases apart. ZoomSmooth index 2, for example, reads 0.0 whatever
    // ZoomSmooth_XCenter holds.
    if (p == nullptr || !p->readable) return 0.0f;
    switch (p->kind) {
        case Kind::Float: return *static_cast<const float*>(p->value);
        case Kind::Int: return static_cast<float>(*static_cast<const int32_t*>(p->value));
        case Kind::Byte: return static_cast<float>(*static_cast<const uint8_t*>(p->value));
    }
    return 0.0f;
}

void GDI_AfterEffects::Before2D() {
    // Runs ahead of even the pre hook and without looking at the Glow bit, so the list is emptied
    // also while the effect is off. The result is 1 only when the list was drawn, and it gates the
    // Glow callback below.
    const int glowDrawn = DrawListManager::s_Instance != nullptr ? DrawListManager::s_Instance->FlushGlow() : 0;
    const auto on = [](uint32_t bit) { return (m_status & bit) != 0; };
    if (m_preBefore2D_CB) m_preBefore2D_CB();
    AE_DrawTorchLight();
    // The usual test: bit set, factor non-zero, callback installed. The callbacks fire in the
    // order of these lines, whatever order the bits were set in.
    if (on(MotionBlur) && MotionBlur_Factor != 0.0f && m_MotionBlur_CB) m_MotionBlur_CB(MotionBlur_Factor);
    // There is no zero test here, nor for Brightness, Contrast and DepthBlur: while the bit is
    // set, the callback also gets zero values.
    if (on(ColorBalance) && m_ColorBalance_CB) m_ColorBalance_CB(ColorBalance_Intensity, ColorBalance_Spectre);
    // One non-zero axis is enough, so factors 0 and 0.5 still draw.
    if (on(MotionSmooth) && (MotionSmooth_FactorX != 0.0f || MotionSmooth_FactorY != 0.0f) && m_MotionSmooth_CB)
        m_MotionSmooth_CB(MotionSmooth_FactorX, MotionSmooth_FactorY);
    if (on(GodRay) && GodRay_Factor != 0.0f && m_GodRay_CB) m_GodRay_CB(GodRay_Factor, GodRay_LightDir);
    if (on(Monochromatic) && Monochromatic_Amount != 0.0f && m_Monochromatic_CB)
        m_Monochromatic_CB(Monochromatic_Amount, Monochromatic_ColHue, Monochromatic_ColSat);
    // Tied to the flush at the top instead of to a factor: with the bit on but no glow list drawn,
    // the callback is skipped.
    if (on(Glow) && glowDrawn && m_Glow_CB) m_Glow_CB(Glow_Spread, Glow_AdditiveIntensity, Glow_BlurKernel);
    if (on(Blur) && Blur_Factor != 0.0f && m_Blur_CB) m_Blur_CB(Blur_Factor);
    if (on(Brightness) && m_Brightness_CB) m_Brightness_CB(Brightness_Factor);
    if (on(Contrast) && m_Contrast_CB) m_Contrast_CB(Contrast_Factor);
    if (on(Remanence) && Remanence_Factor != 0.0f && m_Remanence_CB) m_Remanence_CB(Remanence_Factor);
    if (on(BigBlur) && BigBlur_Factor != 0.0f && m_BigBlur_CB) m_BigBlur_CB(BigBlur_Factor, BigBlur_HQ);
    // Pinch_Amount alone decides whether the effect runs; the other ten values are passed on
    // untested.
    if (on(Pinch) && Pinch_Amount != 0.0f && m_Pinch_CB)
        m_Pinch_CB(Pinch_GridSize, Pinch_DX, Pinch_DY, Pinch_CenterOffsetX, Pinch_CenterOffsetY, Pinch_Amount,
                   Pinch_Radius, Pinch_BoxSize, Pinch_Highlight, Pinch_Opacity, Pinch_ShowGrid);
    if (on(ZoomSmooth) && ZoomSmooth_Factor != 0.0f && m_ZoomSmooth_CB)
        m_ZoomSmooth_CB(ZoomSmooth_Factor, ZoomSmooth_XCenter, ZoomSmooth_YCenter, ZoomSmooth_RotMode);
    if (on(DepthBlur) && m_DepthBlur_CB) m_DepthBlur_CB(DepthBlur_ZStart, DepthBlur_ZEnd, DepthBlur_Factor);
    if (on(RotateSmooth) && RotateSmooth_Factor != 0.0f && m_RotateSmooth_CB) m_RotateSmooth_CB(RotateSmooth_Factor);
    if (m_postBefore2D_CB) m_postBefore2D_CB();
}

// Runs the two hooks back to back; no effect is dispatched between them and m_status is not read.
void GDI_AfterEffects::After2D() {
    if (m_preAfter2D_CB) m_preAfter2D_CB();
    if (m_postAfter2D_CB) m_postAfter2D_CB();
}

void GDI_AfterEffects::Reset() {
    m_preBefore2D_CB = m_postBefore2D_CB = m_preAfter2D_CB = m_postAfter2D_CB = nullptr;
    m_DepthBlur_CB = nullptr;
    // One chain works because these six pointers share a signature; a callback with other
    // arguments needs its own line. New callbacks must be added here by hand, as the table below
    // covers parameters only.
    m_MotionBlur_CB = m_Blur_CB = m_RotateSmooth_CB = m_Remanence_CB = m_Brightness_CB = m_Contrast_CB = nullptr;
    m_MotionSmooth_CB = nullptr;
    m_ZoomSmooth_CB = nullptr;
    m_ColorBalance_CB = nullptr;
    m_Pinch_CB = nullptr;
    m_Monochromatic_CB = nullptr;
    m_Glow_CB = nullptr;
    m_BigBlur_CB = nullptr;
    m_GodRay_CB = nullptr;
    m_status = 0;
    m_ambianceFrozen = m_ambianceInGameEdit = 0;
    // Zeroes each listed parameter, the write-only ones included.
    for (const Parameter& p : kParameters) {
        switch (p.kind) {
            case Kind::Float: *static_cast<float*>(p.value) = 0.0f; break;
            case Kind::Int: *static_cast<int32_t*>(p.value) = 0; break;
            case Kind::Byte: *static_cast<uint8_t*>(p.value) = 0; break;
        }
    }
    // These lines must follow the loop, which has just zeroed the same statics. They repeat the
    // initialisers at the top, so a new default has to be changed in both places.
    Brightness_Factor = 0.5f;
    Contrast_Factor = 0.5f;
    BigBlur_HQ = 1;
    Glow_Spread = 16.0f;
    Glow_AdditiveIntensity = 32.0f;
    Glow_BlurKernel = 1.0f;
}
