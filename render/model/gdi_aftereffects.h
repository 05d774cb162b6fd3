// The platform-independent front of the full-screen after-effects: which
// effects are on, their parameters addressed by (effect bit, index), and the
// two hooks around the 2-D pass. The GX layer installs the drawing callbacks;
// ambiance modifiers, time effects and scripts switch effects and set
// parameters. Static state, main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

class GDI_AfterEffects {
public:
    // Effect bits of m_status.
    static constexpr uint32_t DepthBlur = 0x1;
    static constexpr uint32_t MotionBlur = 0x2;
    static constexpr uint32_t Blur = 0x4;
    static constexpr uint32_t MotionSmooth = 0x8;
    static constexpr uint32_t ZoomSmooth = 0x10;
    static constexpr uint32_t RotateSmooth = 0x20;
    static constexpr uint32_t Remanence = 0x40;
    static constexpr uint32_t Brightness = 0x80;
    static constexpr uint32_t Contrast = 0x100;
    static constexpr uint32_t Blur44 = 0x200;
    static constexpr uint32_t ColorBalance = 0x400;
    static constexpr uint32_t DepthBlurNear = 0x800;
    static constexpr uint32_t Pinch = 0x2000;
    static constexpr uint32_t RadialBlur = 0x4000;
    static constexpr uint32_t ColorDiffusion = 0x8000;
    static constexpr uint32_t SmartBlur = 0x10000;
    static constexpr uint32_t SpiralBlur = 0x40000;
    static constexpr uint32_t ColorBurn = 0x80000;
    static constexpr uint32_t Highlight = 0x100000;
    static constexpr uint32_t Monochromatic = 0x200000;
    static constexpr uint32_t Colorize = 0x400000;
    static constexpr uint32_t Overlay = 0x800000;
    static constexpr uint32_t BigBlur = 0x4000000;
    static constexpr uint32_t GodRay = 0x8000000;
    static constexpr uint32_t Glow = 0x10000000;

    // Clears the bits, then sets them again when on.
    static void SetState(uint32_t bits, bool on);
    // Stores a listed parameter (integers truncated toward zero); an
    // unlisted pair changes nothing.
    static void SetParameter(uint32_t bit, uint32_t index, float value);
    // A listed, readable parameter; 0.0 for any other pair.
    static float GetParameter(uint32_t bit, uint32_t index);
    // Around the 2-D pass: the glow list, then the effects in fixed order.
    static void Before2D();
    static void After2D();
    // Every static back to its initial value, callbacks removed.
    static void Reset();

    // Callbacks, null until the GX after-effects install them.
    static void (*m_preBefore2D_CB)();
    static void (*m_postBefore2D_CB)();
    static void (*m_preAfter2D_CB)();
    static void (*m_postAfter2D_CB)();
    static void (*m_DepthBlur_CB)(float zStart, float zEnd, float factor);
    static void (*m_MotionBlur_CB)(float factor);
    static void (*m_Blur_CB)(float factor);
    static void (*m_MotionSmooth_CB)(float factorX, float factorY);
    static void (*m_ZoomSmooth_CB)(float factor, float xCenter, float yCenter, int32_t rotMode);
    static void (*m_RotateSmooth_CB)(float factor);
    static void (*m_Remanence_CB)(float factor);
    static void (*m_Brightness_CB)(float factor);
    static void (*m_Contrast_CB)(float factor);
    static void (*m_ColorBalance_CB)(float intensity, float spectre);
    static void (*m_Pinch_CB)(float gridSize, float dx, float dy, float centerOffsetX, float centerOffsetY,
                              float amount, float radius, float boxSize, float highlight, float opacity,
                              float showGrid);
    static void (*m_Monochromatic_CB)(float amount, float colHue, float colSat);
    static void (*m_BigBlur_CB)(float factor, int32_t hq);
    static void (*m_GodRay_CB)(float factor, MATH_tdst_Vector_& lightDir);
    static void (*m_Glow_CB)(float spread, float additiveIntensity, float blurKernel);

    static uint32_t m_status;
    static int32_t m_ambianceFrozen;
    static int32_t m_ambianceInGameEdit;

    static float DepthBlur_ZStart, DepthBlur_ZEnd, DepthBlur_Factor;
    static float MotionBlur_Factor;
    static float Blur_Factor;
    static float MotionSmooth_FactorX, MotionSmooth_FactorY;
    static float ZoomSmooth_Factor, ZoomSmooth_XCenter, ZoomSmooth_YCenter;
    static int32_t ZoomSmooth_RotMode;
    static float RotateSmooth_Factor;
    static float Remanence_Factor;
    static float Brightness_Factor;
    static float Contrast_Factor;
    static uint8_t Blur44_Mode;
    static float ColorBalance_Intensity, ColorBalance_Spectre;
    static float DepthBlurNear_Factor;
    static float Pinch_GridSize, Pinch_DX, Pinch_DY, Pinch_CenterOffsetX, Pinch_CenterOffsetY, Pinch_Amount,
        Pinch_Radius, Pinch_BoxSize, Pinch_Highlight, Pinch_Opacity, Pinch_ShowGrid;
    static float RadialBlur_Persistence, RadialBlur_Zoom, RadialBlur_UseMask, RadialBlur_Intensity;
    static float ColorDiffusion_UseAlphaMask, ColorDiffusion_BWDiffusion, ColorDiffusion_FirstReductionPower,
        ColorDiffusion_LowerCutOff, ColorDiffusion_ReductionFactor, ColorDiffusion_ColorScale,
        ColorDiffusion_UseFilterOnReduction, ColorDiffusion_FilterBoost;
    static float SmartBlur_Factor;
    static float SpiralBlur_XCenter, SpiralBlur_YCenter, SpiralBlur_AngleScale, SpiralBlur_AngleMax,
        SpiralBlur_UVAngleDelta, SpiralBlur_Persistence, SpiralBlur_UVZoom, SpiralBlur_AngleOffset,
        SpiralBlur_AngleOffsetSpeed;
    static float ColorBurn_Red, ColorBurn_Green, ColorBurn_Blue;
    static float Highlight_ColorRed, Highlight_ColorGreen, Highlight_ColorBlue, Highlight_Factor;
    static float Monochromatic_Amount, Monochromatic_ColHue, Monochromatic_ColSat;
    static float Colorize_ColorRed, Colorize_ColorGreen, Colorize_ColorBlue;
    static float Overlay_Color1Red, Overlay_Color1Green, Overlay_Color1Blue, Overlay_Color2Red,
        Overlay_Color2Green, Overlay_Color2Blue;
    static float BigBlur_Factor;
    static int32_t BigBlur_HQ;
    static float GodRay_Factor;
    static MATH_tdst_Vector_ GodRay_LightDir;
    static float Glow_Spread, Glow_AdditiveIntensity, Glow_BlurKernel;
};
