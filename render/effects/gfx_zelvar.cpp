// The time effects: per mode a few phases (build-up 0.4 s, hold, fade
// 0.4 s, pulse 0.3 s) that switch and animate the pinch, colour diffusion,
// spiral blur, motion blur, zoom smooth and overlay after-effects; the
// colour overlay a look borrows is saved at its start and given back at
// its end. Main thread.
#include "render/effects/gfx_zelvar.h"

#include <cmath>
#include <cstring>

#include "engine/base/mem.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_local.h"
#include "render/model/gdi_aftereffects.h"

namespace {

using AE = GDI_AfterEffects;

// GFX_i_ZelvarEffects_Render takes one pending command, turns it into a phase change, then runs
// the function for the current mode, which writes after-effect parameters from the time spent in
// the phase. Those parameters and status bits are global state in GDI_AfterEffects, not part of
// the record, so whatever a look changes has to be put back by its fade or by
// GFX_ZelvarEffects_Destroy. The mode functions return 1 while they run and 0 once a fade or pulse
// has finished. Several rewind constants are tied to the 0.4 s build-up and must change along with
// it.
constexpr float kBuildUp = 0.4f;
constexpr float kPulse = 0.3f;
constexpr float kOverlayTarget = 170.0f;
constexpr float kSpiralMax = 351.8592f;
constexpr float kTwoPi = 6.2831853f;
// Sits just above the three colour bytes packed into the same word.
constexpr uint32_t kOverlayWasOn = 1u << 24;
constexpr float kDiffusionRestCount = 4.0f;

void On(uint32_t bits) { AE::m_status |= bits; }
void Off(uint32_t bits) { AE::m_status &= ~bits; }
void Frozen(uint32_t bits) { AE::m_ambianceFrozen = static_cast<int32_t>(static_cast<uint32_t>(AE::m_ambianceFrozen) | bits); }
void Thawed(uint32_t bits) { AE::m_ambianceFrozen = static_cast<int32_t>(static_cast<uint32_t>(AE::m_ambianceFrozen) & ~bits); }
void Set(uint32_t bit, uint32_t index, float value) { AE::SetParameter(bit, index, value); }
float Get(uint32_t bit, uint32_t index) { return AE::GetParameter(bit, index); }

// Parameter 5 goes to zero here, so callers that animate it must set it after this call, not
// before.
void PinchReset() {
    On(AE::Pinch);
    Frozen(AE::Pinch);
    Set(AE::Pinch, 0, 10.0f);
    for (uint32_t i = 1; i <= 5; ++i) Set(AE::Pinch, i, 0.0f);
    Set(AE::Pinch, 6, 0.5f);
    Set(AE::Pinch, 7, 1.0f);
    Set(AE::Pinch, 9, 255.0f);
}

// The time must restart with the phase, because each phase computes its look from time since its
// own start.
void NewPhase(GFX_tdst_ZelvarEffect_* e, int32_t phase) {
    e->l_Phase = phase;
    e->f_PhaseTime = 0.0f;
}

// Drops the fraction and keeps the low 8 bits, so a value out of range cannot spill into the byte
// next to it when packed: 200.7 gives 200 and 256 gives 0.
uint32_t Byte(float value) { return static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFF; }

// Packs parameters 0 to 2 into word A and 3 to 5 into word B, the first of each three in the
// highest byte. It must run before the look switches the overlay on, or the saved flag would
// record the look's own overlay.
void SaveOverlay(GFX_tdst_ZelvarEffect_* e) {
    const uint32_t on = (AE::m_status & AE::Overlay) != 0 ? kOverlayWasOn : 0;
    e->ul_SavedOverlayA = on | Byte(Get(AE::Overlay, 0)) << 16 | Byte(Get(AE::Overlay, 1)) << 8 | Byte(Get(AE::Overlay, 2));
    e->ul_SavedOverlayB = on | Byte(Get(AE::Overlay, 3)) << 16 | Byte(Get(AE::Overlay, 4)) << 8 | Byte(Get(AE::Overlay, 5));
}

void RestoreOverlayFlag(const GFX_tdst_ZelvarEffect_* e) {
    if ((e->ul_SavedOverlayA | e->ul_SavedOverlayB) & kOverlayWasOn) On(AE::Overlay);
    else Off(AE::Overlay);
}

// Saved overlay parameter i (0 to 5).
float Saved(const GFX_tdst_ZelvarEffect_* e, uint32_t i) {
    // Reverses the packing in SaveOverlay: i = 4 picks word B and a shift of 8, its middle byte.
    const uint32_t word = i < 3 ? e->ul_SavedOverlayA : e->ul_SavedOverlayB;
    return static_cast<float>((word >> (16 - 8 * (i % 3))) & 0xFF);
}

// A smooth bump that is 0 at the start, 1 at 0.15 s and 0 again at 0.3 s. The clamp catches a tiny
// negative from rounding.
float Pulse(float t) {
    const float c = 0.5f * (1.0f - std::cos(kTwoPi * t / kPulse));
    return c > 0.0f ? c : 0.0f;
}

// k blends from the saved overlay at 0 to the full look at 1, so the build-up passes it rising and
// the fade passes it falling. At k = 0.5 a saved value of 100 becomes 135 for red and 50 for the
// other channels.
void HasteLook(const GFX_tdst_ZelvarEffect_* e, float k, float extra) {
    Frozen(AE::ZoomSmooth | AE::Overlay);
    Set(AE::ZoomSmooth, 0, extra + 0.1f * k);
    for (uint32_t i = 0; i < 6; ++i) {
        const float a = Saved(e, i);
        // The red of both overlay colours rises, the rest falls away.
        Set(AE::Overlay, i, i % 3 == 0 ? a + (kOverlayTarget - a) * k : a * (1.0f - k));
    }
}

}  // namespace

void* GFX_ZelvarEffects_Create(OBJ_tdst_GameObject_*) {
    void* p = _MEM_p_Alloc(sizeof(GFX_tdst_ZelvarEffect_), "GFX time effects");
    if (p != nullptr) std::memset(p, 0, sizeof(GFX_tdst_ZelvarEffect_));
    return p;
}

int GFX_i_ZelvarEffects_Render(GFX_tdst_List_* node) {
    auto* e = static_cast<GFX_tdst_ZelvarEffect_*>(node->p_Data);
    const uint32_t mode = e->ul_Mode;
    switch (e->ul_Command) {
    case GFX_ZLV_Start:
        if (mode == GFX_ZLV_Rewind) {
            PinchReset();
            Frozen(AE::SpiralBlur);
            Set(AE::SpiralBlur, 5, 0.0f);
            NewPhase(e, GFX_ZLV_BuildUp);
        } else if (mode == GFX_ZLV_SlowMotion) {
            NewPhase(e, GFX_ZLV_BuildUp);
            SaveOverlay(e);
            On(AE::MotionBlur | AE::Overlay);
        } else if (mode == GFX_ZLV_Haste) {
            NewPhase(e, GFX_ZLV_BuildUp);
            On(AE::ZoomSmooth);
            SaveOverlay(e);
            On(AE::Overlay);
        }
        break;
    case GFX_ZLV_Release:
        // A release goes straight to the fade, whichever phase was running.
        if (mode <= GFX_ZLV_Haste) NewPhase(e, GFX_ZLV_Fade);
        break;
    case GFX_ZLV_Flash:
        // A flash already under way is left to finish; a second command does not restart its
        // clock.
        if (mode == GFX_ZLV_Haste && (e->ul_HasteFlags & GFX_Cul_ZLV_Flashing) == 0) {
            e->ul_HasteFlags |= GFX_Cul_ZLV_Flashing;
            e->f_FlashTime = 0.0f;
        }
        break;
    case GFX_ZLV_ColourKick:
        if (mode == GFX_ZLV_Haste) e->ul_HasteFlags |= GFX_Cul_ZLV_KickPending;
        break;
    case GFX_ZLV_Pulse:
        if (mode == GFX_ZLV_Rewind) {
            PinchReset();
            NewPhase(e, GFX_ZLV_Pulsing);
        } else if (mode == GFX_ZLV_SlowMotion) {
            PinchReset();
            // The slow motion function has no pulsing phase, so the pulse is handed to the rewind
            // one. This is why the second switch reads e->ul_Mode again instead of the copy taken
            // at the top.
            e->ul_Mode = GFX_ZLV_Rewind;
            NewPhase(e, GFX_ZLV_Pulsing);
        } else if (mode == GFX_ZLV_Haste) {
            On(AE::ZoomSmooth);
            NewPhase(e, GFX_ZLV_Pulsing);
        }
        break;
    default: break;
    }
    // Commands are one-shot: without this, a start would restart the build-up at every render.
    e->ul_Command = GFX_ZLV_None;
    int result = 1;
    switch (e->ul_Mode) {
    case GFX_ZLV_Rewind: result = GFX_ZLV_DoRewindEffect(e); break;
    case GFX_ZLV_SlowMotion: result = GFX_ZLV_DoSlowMotionEffect(e); break;
    case GFX_ZLV_Haste: result = GFX_ZLV_DoHasteEffect(e); break;
    default: break;
    }
    // Advanced after the mode function, so a phase entered by a command is first drawn at time 0.
    e->f_PhaseTime += GFX_f_DT();
    return result;
}

int GFX_ZLV_DoRewindEffect(GFX_tdst_ZelvarEffect_* e) {
    // Centred so that a variation of 0.5 adds nothing, while 1.0 adds 0.015 to the pinch and 7.5
    // to the diffusion.
    const float v = e->f_Variation - 0.5f;
    if (e->l_Phase == GFX_ZLV_Pulsing) {
        if (e->f_PhaseTime > kPulse) {
            Off(AE::Pinch);
            Thawed(AE::Pinch);
            return 0;
        }
        const float c = Pulse(e->f_PhaseTime);
        Frozen(AE::Pinch);
        Set(AE::Pinch, 5, 0.3f * c);
        Set(AE::Pinch, 9, 200.0f * c);
        return 1;
    }
    if (e->l_Phase == GFX_ZLV_BuildUp) {
        Frozen(AE::ColorDiffusion | AE::Pinch | AE::SpiralBlur);
        // Parameter 7 is counted down one per render before the animation begins. From its resting
        // 4 that takes four renders, and the phase clock is reset on the last so that the waiting
        // does not eat into the build-up.
        const auto n = static_cast<int32_t>(Get(AE::ColorDiffusion, 7));
        On(AE::ColorDiffusion);
        if (n > 0) {
            Set(AE::ColorDiffusion, 7, static_cast<float>(n - 1));
            if (n == 1) e->f_PhaseTime = 0.0f;
            return 1;
        }
        const float t = e->f_PhaseTime;
        if (t < kBuildUp) {
            PinchReset();
            Set(AE::ColorDiffusion, 0, 0.0f);
            // The slopes reach the hold values at 0.4 s: 0.75 gives a pinch of 0.3, 112.5 a
            // diffusion of 45 and 450 a spiral value of 180. Changing kBuildUp alone would make
            // the look jump on entering the hold.
            e->f_Pinch = 0.75f * t + 0.03f * v;
            e->f_Diffusion = 112.5f * t + 15.0f * v;
            Set(AE::Pinch, 5, e->f_Pinch);
            Set(AE::ColorDiffusion, 5, e->f_Diffusion);
            Set(AE::SpiralBlur, 3, kSpiralMax);
            Set(AE::SpiralBlur, 5, 450.0f * t);
            return 1;
        }
        // Falls through into the hold below in the same frame, with its clock at 0.
        NewPhase(e, GFX_ZLV_Hold);
        Set(AE::SpiralBlur, 3, kSpiralMax);
        Set(AE::SpiralBlur, 5, 180.0f);
    }
    if (e->l_Phase == GFX_ZLV_Hold) {
        const float t = e->f_PhaseTime;
        PinchReset();
        Frozen(AE::ColorDiffusion | AE::Pinch | AE::SpiralBlur);
        // At time 0 both sines are 0, so this continues from where the build-up ended. The results
        // are kept in the record because the fade scales down from the last ones.
        e->f_Pinch = 0.3f + 0.15f * std::sin(5.0f * t) + 0.03f * v;
        e->f_Diffusion = 45.0f + 10.0f * std::sin(3.0f * t) + 15.0f * v;
        e->f_SpiralAngle = 6.2832f * std::sin(0.25f * t);
        Set(AE::Pinch, 5, e->f_Pinch);
        Set(AE::ColorDiffusion, 5, e->f_Diffusion);
        Set(AE::SpiralBlur, 7, e->f_SpiralAngle);
        return 1;
    }
    if (e->l_Phase == GFX_ZLV_Fade) {
        const float t = e->f_PhaseTime;
        PinchReset();
        Frozen(AE::ColorDiffusion | AE::Pinch | AE::SpiralBlur);
        // Falls from 1 to 0 over 0.4 s. At 0.1 s it is 0.75, so the spiral value is 135.
        const float k = 1.0f - 2.5f * t;
        // A release before any diffusion was built up makes the product 0 and ends the fade at
        // once.
        if (k * e->f_Diffusion <= 0.0f || t > kBuildUp) {
            Thawed(AE::Pinch | AE::ColorDiffusion | AE::SpiralBlur);
            Set(AE::ColorDiffusion, 0, 1.0f);
            Set(AE::ColorDiffusion, 5, 128.0f);
            Off(AE::Pinch | AE::SpiralBlur);
            const auto n = static_cast<int32_t>(Get(AE::ColorDiffusion, 7));
            // The countdown of the build-up is undone one step per render, and 0 is returned only
            // once parameter 7 reads 4 again. This 4 has to stay equal to kDiffusionRestCount.
            // Diffusion stays switched on meanwhile, and the destroy function turns it off.
            if (n == 4) return 0;
            Set(AE::ColorDiffusion, 7, static_cast<float>(n + 1));
            return 1;
        }
        Set(AE::Pinch, 5, k * e->f_Pinch);
        Set(AE::ColorDiffusion, 5, k * e->f_Diffusion);
        Set(AE::SpiralBlur, 5, 180.0f * k);
    }
    return 1;
}

int GFX_ZLV_DoSlowMotionEffect(GFX_tdst_ZelvarEffect_* e) {
    // Scales the blur and moves all six overlay values from their saved levels toward 170. At k =
    // 0.75 the blur is 0.525 and a saved 100 becomes 152.5.
    const auto look = [e](float k) {
        Set(AE::MotionBlur, 0, 0.7f * k);
        for (uint32_t i = 0; i < 6; ++i) Set(AE::Overlay, i, Saved(e, i) + (kOverlayTarget - Saved(e, i)) * k);
    };
    if (e->l_Phase == GFX_ZLV_BuildUp) {
        Frozen(AE::MotionBlur | AE::Overlay);
        const float k = e->f_PhaseTime / kBuildUp;
        if (k < 1.0f) {
            look(k);
            return 1;
        }
        look(1.0f);
        NewPhase(e, GFX_ZLV_Hold);
    }
    // Nothing is rewritten here: the build-up set the full look on its last step, and the
    // parameters keep it.
    if (e->l_Phase == GFX_ZLV_Hold) return 1;
    if (e->l_Phase == GFX_ZLV_Fade) {
        const float k = 1.0f - e->f_PhaseTime / kBuildUp;
        if (k > 0.0f) {
            look(k);
            return 1;
        }
        Off(AE::MotionBlur);
        Thawed(AE::MotionBlur | AE::Overlay);
        RestoreOverlayFlag(e);
        return 0;
    }
    return 1;
}

int GFX_ZLV_DoHasteEffect(GFX_tdst_ZelvarEffect_* e) {
    float extra = 0.0f;
    if (e->ul_HasteFlags & GFX_Cul_ZLV_Flashing) {
        const float f = e->f_FlashTime;
        // Ramps up to 0.6 in 0.15 s and back to 0 at 0.3 s, so 0.075 s and 0.225 s both give 0.3.
        // It is added to the zoom in the build-up, hold and fade, but not in a pulse.
        if (f < 0.15f) extra = 0.6f * f / 0.15f;
        else if (f > 0.3f) e->ul_HasteFlags &= ~GFX_Cul_ZLV_Flashing;
        else extra = 0.6f * (2.0f - f / 0.15f);
        e->f_FlashTime += GFX_f_DT();
    }
    // The kick lasts a single frame. The flag is cleared here, so the next render takes the other
    // branch and puts the diffusion values back.
    if (e->ul_HasteFlags & GFX_Cul_ZLV_KickPending) {
        Frozen(AE::ColorDiffusion);
        Set(AE::ColorDiffusion, 0, 0.0f);
        Set(AE::ColorDiffusion, 7, 2.0f);
        e->ul_HasteFlags &= ~GFX_Cul_ZLV_KickPending;
    } else {
        Thawed(AE::ColorDiffusion);
        Set(AE::ColorDiffusion, 0, 1.0f);
        Set(AE::ColorDiffusion, 7, kDiffusionRestCount);
    }
    if (e->l_Phase == GFX_ZLV_Pulsing) {
        if (e->f_PhaseTime > kPulse) {
            Off(AE::ZoomSmooth);
            Thawed(AE::ZoomSmooth);
            return 0;
        }
        Frozen(AE::ZoomSmooth);
        // Peaks at 0.1, the same zoom the hold uses without a flash.
        Set(AE::ZoomSmooth, 0, 0.1f * Pulse(e->f_PhaseTime));
        return 1;
    }
    if (e->l_Phase == GFX_ZLV_BuildUp) {
        const float k = e->f_PhaseTime / kBuildUp;
        if (k < 1.0f) {
            HasteLook(e, k, extra);
            return 1;
        }
        HasteLook(e, 1.0f, extra);
        NewPhase(e, GFX_ZLV_Hold);
    }
    if (e->l_Phase == GFX_ZLV_Hold) {
        Frozen(AE::ZoomSmooth | AE::Overlay);
        // Written at each render, unlike the slow motion hold, because a flash may be changing the
        // zoom.
        Set(AE::ZoomSmooth, 0, 0.1f + extra);
        const float held[6] = {kOverlayTarget, 0, 0, kOverlayTarget, 0, 0};
        for (uint32_t i = 0; i < 6; ++i) Set(AE::Overlay, i, held[i]);
        return 1;
    }
    if (e->l_Phase == GFX_ZLV_Fade) {
        // Runs the build-up look backwards over the same 0.4 s: after 0.1 s, k is 0.75.
        const float k = 1.0f - e->f_PhaseTime / kBuildUp;
        if (k > 0.0f) {
            HasteLook(e, k, extra);
            return 1;
        }
        Off(AE::ZoomSmooth);
        Thawed(AE::Overlay | AE::ZoomSmooth);
        RestoreOverlayFlag(e);
        return 0;
    }
    return 1;
}

// Covers an effect removed in the middle of a phase, when no fade has tidied up. What it puts back
// depends on the mode at that moment.
void GFX_ZelvarEffects_Destroy(GFX_tdst_List_* node) {
    const auto* e = static_cast<const GFX_tdst_ZelvarEffect_*>(node->p_Data);
    if (e->ul_Mode == GFX_ZLV_Rewind) {
        Off(AE::Pinch | AE::ColorDiffusion | AE::SpiralBlur);
        Thawed(AE::Pinch | AE::ColorDiffusion | AE::SpiralBlur);
        // The same resting values the rewind fade ends on, here set in one go instead of over
        // several renders.
        Set(AE::ColorDiffusion, 0, 1.0f);
        Set(AE::ColorDiffusion, 5, 128.0f);
        Set(AE::ColorDiffusion, 7, kDiffusionRestCount);
    } else if (e->ul_Mode == GFX_ZLV_SlowMotion) {
        Off(AE::MotionBlur);
        RestoreOverlayFlag(e);
    } else if (e->ul_Mode == GFX_ZLV_Haste) {
        Off(AE::ZoomSmooth);
        RestoreOverlayFlag(e);
        // Puts the exact saved values back, so an effect destroyed during its hold does not leave
        // the overlay at the red look.
        for (uint32_t i = 0; i < 6; ++i) Set(AE::Overlay, i, Saved(e, i));
    }
}
