/*
 * Links the renderer to the playback layer through a global table of two functions, one that
 * converts a request's parameters and one that sends the theme callbacks. Installing and removing
 * both change the table under the tool lock, so a pass holding that lock sees it whole. A
 * conversion goes through a temporary private parameter block, whose volume and pan are then split
 * into left and right.
 */
#include "sound/playback/snd_renderer_hooks.h"

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_sound_param.h"
#include "sound/playback/snd_theme_ext.h"

namespace {

// Nothing is sent when Peek finds no ThemeExt.
void SendThemeCallbacks() {
    if (ThemeExt* theme = CDynamicSingleton<ThemeExt>::Peek()) theme->SendCallback();
}

}  // namespace

void SND_fn_vSndParToHwParam(const _SoundParam* param, uint32_t positionFormat, SND_tdstHwVoiceParam* out) {
    // With either pointer null, out is left untouched, so the caller cannot count on it being
    // filled.
    if (param == nullptr || out == nullptr) return;
    // Hardware voices are given a pan or a pan with surround, never an angle.
    auto format = positionFormat == SND_POSITION_PAN_SURROUND ? SND_POSITION_PAN_SURROUND : SND_POSITION_PAN;
    _PrivateSoundParam priv{};
    SND_fn_vSndParToPrivSndPar(param, &priv, format);
    SND_fn_vVolPanToVolLR(priv.rVolume, priv.Pan(), &out->rVolumeLeft, &out->rVolumeRight);
    // The surround byte is taken only when that format was asked for; a plain pan gives 0.
    out->ucFrontBack = format == SND_POSITION_PAN_SURROUND ? priv.Surround() : 0;
    out->rPitch = priv.rPitch;
    out->lPositionFormat = static_cast<int32_t>(format);
    out->ulObjectType = param->aulIds[SND_C_SoundParamObjectTypeWord];
    for (uint32_t i = 0; i < 5; ++i) out->aulIds[i] = param->aulIds[i];
    out->fObstruction = param->stOccObst.fObstruction;
}

// The output stream thread reads the hooks in its pass, under the tool lock.
void SND_fn_vInstallRendererHooks() {
    EnterCriticalSectionTool_();
    SND_g_RendererHooks.ToHwParam = SND_fn_vSndParToHwParam;
    SND_g_RendererHooks.SendThemeCallbacks = SendThemeCallbacks;
    QuitCriticalSectionTool_();
}

void SND_fn_vRemoveRendererHooks() {
    EnterCriticalSectionTool_();
    SND_g_RendererHooks = SND_tdstRendererHooks{};
    QuitCriticalSectionTool_();
}
